// The driver objects on the simulated chip, with a stand-in for the line
// modules not built yet: a protocol module installed in the Ethernet row
// (zvi::ModuleOverride; the row's serial-arbiter operation and the channel
// bytes interworking reads are kept) whose
// port creates make the port records of their kind with a port operation
// record and device blocks of counting operations, and whose device creates
// fill the records they are given, as the port and device modules do.
//
//     class MyTest : public ObjectsTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());                  // driver init + ZV_SysInit(0), the stand-in installed
//         ZV_handle tdi = port(4);            // a TDI port through ZV_PortCreate
//         ZV_handle atm = device(tdi, 0, 0);  // its ATM device through ZV_DeviceCreate
//         ASSERT_TRUE(commit());
//         ... calls() lists what the stand-in was asked, in order ...
//     }
//
// Records the stand-in makes belong to the fixture and outlive the driver's
// release; the records the generic layer allocates are the driver's.
#ifndef OBJECTS_FIXTURE_H
#define OBJECTS_FIXTURE_H

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "layer_1/enet/zvi_enet_module.h"
#include "layer_1/enet/zvi_enet_sa.h"
#include "layer_1/tdi/zvi_tdi.h"
#include "layer_1/upi/zvi_upi.h"
#include "system/system_fixture.h"
#include "zdrv_device.h"
#include "zdrv_port.h"

namespace objects_test {

/* What a stand-in port create takes as its configuration. */
struct PortConfig {
    ZV_U8 flow_mode = 2;   /* Ethernet */
    ZV_U32 multi_class = 0;
    ZV_U8 upi_mode = 0;    /* UPI */
    ZV_U8 zmux_mode = 0;
    ZV_U8 no_atm_pos = 0;
};

/* What a stand-in device create takes. */
struct DeviceConfig {
    ZV_U8 flow_mode = 0;
    ZV_U32 rate_high = 0, rate_low = 0;
};

/* The calls the stand-in saw, in order. */
inline std::vector<std::string> &calls()
{
    static std::vector<std::string> v;
    return v;
}
inline void saw(const std::string &s) { calls().push_back(s); }

/* Answers the operations give; set by a test, reset by the fixture. */
struct Answers {
    ZV_status op = ZV_OK;                 /* enable, disable, modify, delete of the device blocks */
    std::optional<ZV_status> device_create; /* replaces the handle of a device create */
};
inline Answers &answers()
{
    static Answers a;
    return a;
}

/* Records the stand-in allocates (ports, and devices of the creates that allocate their own). */
struct Records {
    std::deque<ZVI_tdi_port_record> tdi;
    std::deque<ZVI_enet_port_record> enet;
    std::deque<ZVI_upi_port_record> upi;
    std::deque<ZVI_device_record> devices;
};
inline Records *&records()
{
    static Records *r = nullptr;
    return r;
}

inline std::string hex(ZV_U32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

/* ---- counting operations ---------------------------------------------------------- */

inline ZV_status op_modify(ZV_U32 chip, ZVI_resource_table *, ZVI_registry_resource_entry *, ZV_U32 index,
                           ZV_U32 flags, void *)
{
    saw("modify " + std::to_string(chip) + " " + std::to_string(index) + " " + std::to_string(flags));
    return answers().op;
}
inline ZV_status op_flush(ZV_U32 word)
{
    saw("flush " + std::to_string(word));
    return answers().op;
}
inline ZV_status op_remove(ZV_handle device)
{
    saw("delete " + hex(device));
    return answers().op;
}
inline ZV_status op_enable(ZV_U32, ZVI_registry_resource_entry *, ZV_U32 direction)
{
    saw("enable " + std::to_string(direction));
    return answers().op;
}
inline ZV_status op_disable(ZV_U32, ZVI_registry_resource_entry *, ZV_U32 direction)
{
    saw("disable " + std::to_string(direction));
    return answers().op;
}
inline ZV_handle op_virtual(ZV_handle parent, ZV_U32 type, void *)
{
    saw("virtual " + hex(parent) + " " + std::to_string(type));
    return zvi::handle_make(ZVI_HANDLE_DEVICE_2, type, zvi::handle_chip(parent), 4 * 256 + 1);
}
inline ZV_status port_modify(ZV_U32 chip, ZV_U32 port, ZVI_registry_resource_entry *, ZV_U32 flags, void *)
{
    saw("port modify " + std::to_string(chip) + " " + std::to_string(port) + " " + std::to_string(flags));
    return answers().op;
}

inline constexpr ZVI_device_ops kCounting = {op_modify, op_flush, op_remove, op_enable, op_disable, nullptr,
                                             op_virtual};
/* The Ethernet block as the Ethernet module fills it: no flush, no delete. */
inline constexpr ZVI_device_ops kEnetBlock = {op_modify, nullptr, nullptr, op_enable, op_disable, nullptr, op_virtual};
inline constexpr ZVI_port_ops kPortOps = {port_modify, nullptr, nullptr};

/* ---- port creates ------------------------------------------------------------------------- */

inline const PortConfig &config_of(void *c) { return *static_cast<const PortConfig *>(c); }

template <typename Record> Record &place(std::deque<Record> &list, ZVI_registry_resource_entry *entry)
{
    Record &r = list.emplace_back();
    r.head.ops = &kPortOps;
    entry->object = &r;
    entry->state |= 1u;
    return r;
}

inline ZV_handle tdi_port_create(ZV_U32 chip, ZV_U32 port, void *, ZVI_registry_resource_entry *entry)
{
    saw("tdi port " + std::to_string(port));
    ZVI_tdi_port_record &r = place(records()->tdi, entry);
    for (ZVI_device_ops &b : r.device_ops)
        b = kCounting;
    return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_TDM, chip, port);
}

inline ZV_handle enet_port_create(ZV_U32 chip, ZV_U32 port, void *config, ZVI_registry_resource_entry *entry)
{
    saw("enet port " + std::to_string(port));
    if (entry->state & 1u)
        return ZV_STATUS_OF(ZV_ERR_DUPLICATE);
    ZVI_enet_port_record &r = place(records()->enet, entry);
    r.head.flow_mode = config_of(config).flow_mode;
    r.head.multi_class = config_of(config).multi_class;
    r.head.device_ops = kEnetBlock;
    return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_ENET, chip, port);
}

inline ZV_handle upi_port_create(ZV_U32 chip, ZV_U32 port, void *config, ZVI_registry_resource_entry *entry)
{
    saw("upi port " + std::to_string(port));
    ZVI_upi_port_record &r = place(records()->upi, entry);
    r.head.upi_mode = config_of(config).upi_mode;
    r.head.zmux_mode = config_of(config).zmux_mode;
    r.head.no_atm_pos = config_of(config).no_atm_pos;
    for (ZVI_device_ops &b : r.device_ops)
        b = kCounting;
    return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_UPI, chip, port);
}

inline ZV_handle tdi_port_alloc(ZV_U32 chip, ZV_U32 port, void *, ZVI_registry_resource_entry *entry)
{
    saw("tdi port alloc " + std::to_string(port));
    ZVI_tdi_port_record &r = place(records()->tdi, entry);
    for (ZVI_device_ops &b : r.device_ops)
        b = kCounting;
    return zvi::handle_make(ZVI_HANDLE_PORT_ALLOC, ZVI_PORT_SUBTYPE_TDM, chip, port);
}

/* ---- device creates --------------------------------------------------------------------- */

inline void fill(ZVI_device_record &r, ZV_U32 type, ZV_U32 phy, ZV_handle port, const ZVI_device_ops *ops, void *config)
{
    r.type = static_cast<ZV_U16>(type);
    r.phy = phy;
    r.port = port;
    r.ops = ops;
    if (config) {
        r.flow_mode = static_cast<const DeviceConfig *>(config)->flow_mode;
        r.rate_limit_high = static_cast<const DeviceConfig *>(config)->rate_high;
        r.rate_limit_low = static_cast<const DeviceConfig *>(config)->rate_low;
    }
}

inline ZV_handle made(ZV_U32 subtype, ZV_handle port, ZV_U32 index)
{
    if (answers().device_create)
        return *answers().device_create;
    return zvi::handle_make(ZVI_HANDLE_DEVICE, subtype, zvi::handle_chip(port), index);
}

inline ZV_handle tdi_atm_create(ZV_U32, ZV_handle port, void *config, ZVI_device_record *r, ZVI_port_head *p,
                                ZV_U32 type)
{
    saw("tdi atm create " + hex(port) + " record " + hex(static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(r))));
    fill(*r, type, 0, port, &reinterpret_cast<ZVI_tdi_port_record *>(p)->device_ops[0], config);
    return made(ZVI_DEVSUB_TDI_ATM, port, ZVI_DEVICE_TDI_ATM + zvi::handle_index(port));
}

inline ZV_handle tdi_atm_alloc(ZV_U32, ZV_handle port, void *config, ZVI_device_record *r, ZVI_port_head *p,
                               ZV_U32 type)
{
    saw("tdi atm alloc " + hex(port) + " record " + hex(static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(r))));
    fill(*r, type, 0, port, &reinterpret_cast<ZVI_tdi_port_record *>(p)->device_ops[0], config);
    return zvi::handle_make(ZVI_HANDLE_DEVICE_ALLOC, ZVI_DEVSUB_TDI_ATM, zvi::handle_chip(port),
                            ZVI_DEVICE_TDI_ATM + zvi::handle_index(port));
}

inline ZV_handle tdi_hdlc_create(ZV_U32, ZV_handle port, ZV_U32 type, void *config, ZV_U32 index, ZVI_port_head *p,
                                 ZVI_registry_resource_entry *entry)
{
    saw("tdi hdlc create " + std::to_string(index));
    ZVI_device_record &r = records()->devices.emplace_back();
    fill(r, type, 0, port, &reinterpret_cast<ZVI_tdi_port_record *>(p)->device_ops[1], config);
    entry->object = &r;
    entry->state = 1;
    return made(ZVI_DEVSUB_TDI_PKT, port, index);
}

inline ZV_handle tdi_trans_create(ZV_U32, ZV_handle port, void *config, ZV_U32 index,
                                  ZVI_registry_resource_entry *entry, ZVI_port_head *p)
{
    saw("tdi trans create " + std::to_string(index));
    ZVI_device_record &r = records()->devices.emplace_back();
    fill(r, ZVI_DEV_TRANS, 0, port, &reinterpret_cast<ZVI_tdi_port_record *>(p)->device_ops[3], config);
    entry->object = &r;
    entry->state = 1;
    return made(ZVI_DEVSUB_TDI_TRANS, port, index);
}

inline ZV_handle enet_device_create(ZV_U32, ZV_handle port, ZV_U32 phy, void *config, ZVI_device_record *r,
                                    ZVI_port_head *p, ZV_U32 type)
{
    saw("enet device create " + std::to_string(phy));
    fill(*r, type, phy, port, &p->device_ops, config);
    r->flow_mode = p->flow_mode;
    const ZV_U32 id = zvi::handle_index(port);
    const ZV_U32 index = id >= 36 ? ZVI_DEVICE_XGI + id : ZVI_DEVICE_ENET + id + 16 * phy;
    return made(ZVI_DeviceHandleSubtype(type, port), port, index);
}

inline ZV_handle enet_swap_create(ZV_U32, ZV_handle, ZV_U32 phy, void *, ZVI_registry_resource_entry *entry,
                                  ZVI_port_head *, ZV_U32)
{
    saw("enet swap create " + std::to_string(phy));
    static_cast<ZVI_device_record *>(entry->object)->swap_pending = 1;
    return static_cast<ZVI_device_record *>(entry->object)->handle;
}

inline ZV_handle upi_atm_create(ZV_handle port, ZV_U32 phy, void *config, ZVI_device_record *r, ZVI_port_head *p,
                                ZV_U32 type)
{
    saw("upi atm create " + std::to_string(phy));
    fill(*r, type, phy, port, &reinterpret_cast<ZVI_upi_port_record *>(p)->device_ops[0], config);
    const ZV_U32 id = zvi::handle_index(port);
    const ZV_U32 index = p->zmux_mode ? ZVI_DEVICE_ZMUX_ATM + r->zmux_phy : ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * id + phy;
    return made(id, port, index);
}

inline ZV_handle pos_create(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config, ZV_U32 index, ZV_U32 zmux_phy,
                            ZV_U32 zmux_device, ZVI_port_head *p, ZVI_registry_resource_entry *entry)
{
    saw("pos create " + std::to_string(phy) + " " + std::to_string(index) + " " + std::to_string(zmux_phy) + " " +
        std::to_string(zmux_device));
    ZVI_device_record &r = records()->devices.emplace_back();
    fill(r, type, phy, port, &reinterpret_cast<ZVI_upi_port_record *>(p)->device_ops[1], config);
    entry->object = &r;
    entry->state = 1;
    return made(zvi::handle_index(port) + 5, port, index);
}

inline ZV_handle upi_hspi_create(ZV_handle port, ZV_U32 phy, void *config, ZVI_device_record *r, ZVI_port_head *p,
                                 ZV_U32 subtype, ZV_U32 type)
{
    saw("hspi create " + std::to_string(phy));
    fill(*r, type, phy, port, &reinterpret_cast<ZVI_upi_port_record *>(p)->device_ops[1], config);
    return made(subtype + zvi::handle_index(port), port, ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * zvi::handle_index(port) + phy);
}

inline ZV_handle per_phy_pos_atm(ZV_handle port, ZV_U32 phy, ZV_U32, void *, ZV_U32 create)
{
    saw("per phy " + std::to_string(phy) + " " + std::to_string(create));
    return zvi::handle_make(ZVI_HANDLE_DEVICE, 0, zvi::handle_chip(port), 4000 + phy);
}

inline ZV_status zmux_number(ZV_U32, ZV_U32 kind, ZV_U32 *n)
{
    static ZV_U32 next[2] = {7, 11};
    *n = next[kind]++;
    saw("zmux number " + std::to_string(kind) + " " + std::to_string(*n));
    return ZV_OK;
}

/* The stand-in's row: the Ethernet module's serial-arbiter view of its ports
   and the line creates (the Ethernet module's own creates, commits and
   channel choice stay out: these tests place records of their own). */
inline ZVI_module_ops line_module()
{
    ZVI_module_ops m{};
    m.sa.port = ZVI_EnetModule.sa.port;
    /* what interworking reads of the Ethernet channels these tests place */
    m.objects.enet_channel_generic_default = ZVI_EnetModule.objects.enet_channel_generic_default;
    m.objects.enet_channel_pce = ZVI_EnetModule.objects.enet_channel_pce;
    m.name = "line stand-in";
    m.line.tdi_port_create = tdi_port_create;
    m.line.enet_port_create = enet_port_create;
    m.line.upi_port_create = upi_port_create;
    m.line.tdi_port_alloc = tdi_port_alloc;
    m.line.tdi_atm_device_create = tdi_atm_create;
    m.line.tdi_atm_device_alloc = tdi_atm_alloc;
    m.line.tdi_hdlc_device_create = tdi_hdlc_create;
    m.line.enet_device_create = enet_device_create;
    m.line.enet_swap_g999_device_create = enet_swap_create;
    m.line.upi_atm_device_create = upi_atm_create;
    m.line.pos_device_create = pos_create;
    m.line.upi_hspi_device_create = upi_hspi_create;
    m.line.per_phy_pos_atm_device_create = per_phy_pos_atm;
    m.line.zmux_device_number_take = zmux_number;
    m.objects.tdi_trans_device_create = tdi_trans_create;
    return m;
}

} // namespace objects_test

class ObjectsTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        objects_test::calls().clear();
        objects_test::answers() = {};
        objects_test::records() = &records_;
        module_ = objects_test::line_module();
        guard_.emplace(ZVI_MODULE_ENET, &module_);
    }
    void TearDown() override
    {
        guard_.reset();
        /* The ATM record a test placed is the test's. */
        if (state() != ZVI_STATE_NONE)
            if (ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, ZVI_RES_ATM); e && e->object == &atm_)
                e->object = nullptr;
        SystemTest::TearDown();
        objects_test::records() = nullptr;
    }

    /* Driver init and ZV_SysInit(0) with the fixture's context; interworking
       with nothing configured, so the host port group keeps no channel
       limits and the channel layout is the tests' own. */
    bool up()
    {
        iw_config_ = ZV_iw_global{};
        return sys_init(default_context());
    }

    /* ZV_PortCreate on chip 0 with a configuration; fails the test on an error. */
    ZV_handle port(ZV_U32 id, objects_test::PortConfig config = {})
    {
        port_configs_.push_back(config);
        const ZV_handle h = ZV_PortCreate(0, id, &port_configs_.back());
        EXPECT_FALSE(ZV_ERROR_P(h)) << "port " << id << ": " << std::hex << h;
        return h;
    }

    /* ZV_DeviceCreate; the status or handle as it comes. */
    ZV_handle try_device(ZV_handle port, ZV_U32 phy, ZV_U32 type, objects_test::DeviceConfig config = {})
    {
        device_configs_.push_back(config);
        return ZV_DeviceCreate(port, phy, type, &device_configs_.back());
    }
    ZV_handle device(ZV_handle port, ZV_U32 phy, ZV_U32 type, objects_test::DeviceConfig config = {})
    {
        const ZV_handle h = try_device(port, phy, type, config);
        EXPECT_FALSE(ZV_ERROR_P(h)) << "device on " << std::hex << port << ": " << h;
        return h;
    }

    /* The chip's ATM module record: a placeholder the ATM creates ask for. */
    void atm_record() { ZVI_RegistryResourceEntryGet(0, ZVI_RES_ATM)->object = &atm_; }

    ZVI_registry_resource_entry &entry(ZV_U32 k) { return *ZVI_RegistryResourceEntryGet(0, k); }
    ZVI_device_record *record(ZV_U32 k) { return static_cast<ZVI_device_record *>(entry(k).object); }
    ZVI_port_limit *limits() { return zvi::find<zvi::slot::PortLimit>(0); }
    ZVI_port_group *groups() { return zvi::find<zvi::slot::PortGroup>(0); }
    ZVI_channel_block &rx() { return reg().chips[0].rx_channels; }
    ZVI_channel_block &tx() { return reg().chips[0].tx_channels; }

    static ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }
    std::vector<std::string> &calls() { return objects_test::calls(); }

    objects_test::Records records_;
    ZVI_module_ops module_{};
    std::optional<zvi::ModuleOverride> guard_;
    std::deque<objects_test::PortConfig> port_configs_;
    std::deque<objects_test::DeviceConfig> device_configs_;
    alignas(8) unsigned char atm_[64] = {};
};

#endif
