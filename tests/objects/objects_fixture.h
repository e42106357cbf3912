// The driver objects on the simulated chip, on the real module table: port()
// makes UPI ports (identifiers 0-3) from a ZV_port_upi of the PortConfig's
// mode and characteristics over the fixture's extension records, TDI ports
// (4-19) from a ZV_port_tdm of one group of 24 slots, and Ethernet ports
// (20-35) from an Ethernet configuration; tdm_hdlc_config() and upi_pos_ are
// real HDLC and POS device configurations.
//
//     class MyTest : public ObjectsTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());                  // driver init + ZV_SysInit(0)
//         ZV_handle tdi = port(4);            // a TDI port through ZV_PortCreate
//         ZV_handle hdlc = ZV_DeviceCreate(tdi, 0, ZVI_DEV_HDLC, tdm_hdlc_config());
//         ASSERT_TRUE(commit());
//         ... the records, entries and registers the modules left ...
//     }
//
// stand_ins(), called before up(), puts stand-in UPI and TDI families with
// counting verbs in place of the rows' own (zvi::ModuleOverride): kept only
// for the ZMUX device numbering test, whose ports need the ATM module's
// set-up; calls() lists what the stand-ins (and a test's recorders) saw.
// Records the stand-ins make belong to the fixture and outlive the driver's
// release; the records the generic layer allocates are the driver's.
#ifndef OBJECTS_FIXTURE_H
#define OBJECTS_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/scheduler/zvi_asu.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_family.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "layer_1/enet/zvi_enet_family.h"
#include "layer_1/enet/zvi_enet_module.h"
#include "layer_1/enet/zvi_enet_sa.h"
#include "layer_1/tdi/zvi_tdi.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "support/added_families.h"
#include "system/system_fixture.h"
#include "zdrv_device.h"
#include "zdrv_enet.h"
#include "zdrv_port.h"
#include "zdrv_tdm.h"
#include "zdrv_upi.h"
#include "zdrv_upi_devices.h"

namespace objects_test {

/* What port() takes: a stand-in port create's configuration, or (Ethernet
   identifiers) what the Ethernet configuration is made of. */
struct PortConfig {
    ZV_U8 flow_mode = 2;   /* Ethernet: 2 fast, 3 hierarchical */
    ZV_U8 interface_mode = 12; /* Ethernet: mode 12 (PHY 0); 4 (SMII) PHYs 0-3, on odd ports 21-31 PHYs 0-7 */
    ZV_U8 upi_mode = 0;    /* UPI */
    ZV_U32 upi_characteristics = 0; /* UPI: both sides' (ZV_UPI_MULTI_PHY ...) */
    ZV_U8 zmux_mode = 0;
    ZV_U8 no_atm_pos = 0;
};

/* What device() takes: a stand-in device create's configuration, or
   (Ethernet ports) what the Ethernet device configuration is made of. */
struct DeviceConfig {
    ZV_U8 flow_mode = 0;   /* stand-ins only: an Ethernet device takes its port's */
    ZV_U32 rate_high = 0, rate_low = 0;
    ZV_U16 tx_channels = 1; /* Ethernet */
};

/* The Ethernet port configuration of a PortConfig: 8 transmit and receive
   channels. */
inline ZV_port_enet enet_port_config(const PortConfig &c)
{
    return ZV_port_enet{{8, 8, 0, 0, 255}, c.flow_mode, c.interface_mode, 0};
}
/* The Ethernet device configuration of a DeviceConfig. */
inline ZV_device_enet enet_device_config(const DeviceConfig &c)
{
    ZV_device_enet d{};
    d.tx_channels = c.tx_channels;
    d.max_sdu = 2048;
    d.operating_speed = ZV_ENET_SPEED_DEFAULT;
    std::memset(d.mac_addr, 0xAA, sizeof d.mac_addr);
    /* no rate given: no limit */
    const bool none = (c.rate_high | c.rate_low) == 0;
    d.max_tx_rate_high = none ? 0xFFFFFFFFu : c.rate_high;
    d.max_tx_rate_low = none ? 0xFFFFFFFFu : c.rate_low;
    return d;
}

/* The calls the stand-ins saw, in order. */
inline std::vector<std::string> &calls()
{
    static std::vector<std::string> v;
    return v;
}
inline void saw(const std::string &s) { calls().push_back(s); }

/* Answers the verbs give; set by a test, reset by the fixture. */
struct Answers {
    ZV_status op = ZV_OK;                 /* enable, disable, modify, delete of the stand-in devices */
    std::optional<ZV_status> device_create; /* replaces the handle of a device create */
};
inline Answers &answers()
{
    static Answers a;
    return a;
}

/* Records the stand-ins allocate (ports, and devices of the creates that allocate their own). */
struct Records {
    std::deque<ZVI_tdi_port_record> tdi;
    std::deque<ZVI_upi_port_record> upi;
    std::deque<ZVI_hdlc_device_record> hdlc; /* HDLC and Frame Relay devices */
    std::deque<ZVI_device_record> devices;   /* transparent devices */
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

/* ---- counting verbs ---------------------------------------------------------------------- */

inline ZV_status op_modify(const ZVI_device_ref *d, ZV_U32 flags, void *)
{
    saw("modify " + std::to_string(d->chip) + " " + std::to_string(zvi::handle_index(d->handle)) + " " +
        std::to_string(flags));
    return answers().op;
}
/* An EFM-bonding link's flush, as its installer hands it to the record. */
inline ZV_status op_flush(ZV_U32 word)
{
    saw("flush " + std::to_string(word));
    return answers().op;
}
inline ZV_status op_remove(const ZVI_device_ref *d)
{
    saw("delete " + hex(d->handle));
    return answers().op;
}
inline ZV_status op_enable(const ZVI_device_ref *, ZV_U32 direction)
{
    saw("enable " + std::to_string(direction));
    return answers().op;
}
inline ZV_status op_disable(const ZVI_device_ref *, ZV_U32 direction)
{
    saw("disable " + std::to_string(direction));
    return answers().op;
}
inline ZV_status trans_flush(const ZVI_device_ref *) { return ZV_OK; }
inline ZV_status port_modify(ZV_U32 chip, ZV_U32 port, ZVI_registry_resource_entry *, ZV_U32 flags, void *)
{
    saw("port modify " + std::to_string(chip) + " " + std::to_string(port) + " " + std::to_string(flags));
    return answers().op;
}

/* ---- the UPI port's own services ----------------------------------------------------------- */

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

inline constexpr ZVI_port_ops kPortOps = {.modify = port_modify,
                                          .per_phy_device = nullptr,
                                          .mclav_phy = nullptr,
                                          .zmux_number_take = nullptr,
                                          .zmux_atm_param = nullptr,
                                          .zmux_device_created = nullptr,
                                          .zmux_device_modify = nullptr,
                                          .zmux_device_delete = nullptr,
                                          .multi_flow_demand_mode_set = nullptr,
                                          .fifo_flush = nullptr};
inline constexpr ZVI_port_ops kUpiPortOps = {.modify = port_modify,
                                             .per_phy_device = per_phy_pos_atm,
                                             .mclav_phy = nullptr,
                                             .zmux_number_take = zmux_number,
                                             .zmux_atm_param = nullptr,
                                             .zmux_device_created = nullptr,
                                             .zmux_device_modify = nullptr,
                                             .zmux_device_delete = nullptr,
                                             .multi_flow_demand_mode_set = nullptr,
                                             .fifo_flush = nullptr};

/* ---- port creates ------------------------------------------------------------------------- */

inline const PortConfig &config_of(void *c) { return *static_cast<const PortConfig *>(c); }

template <typename Record> Record &place(std::deque<Record> &list, ZVI_registry_resource_entry *entry,
                                         const ZVI_port_ops *ops)
{
    Record &r = list.emplace_back();
    r.head.ops = ops;
    entry->object = &r;
    entry->state |= 1u;
    return r;
}

inline ZV_handle tdi_port_create(ZV_U32 chip, ZV_U32 port, void *, ZVI_registry_resource_entry *entry)
{
    saw("tdi port " + std::to_string(port));
    place(records()->tdi, entry, &kPortOps);
    return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_TDM, chip, port);
}

inline ZV_handle upi_port_create(ZV_U32 chip, ZV_U32 port, void *config, ZVI_registry_resource_entry *entry)
{
    saw("upi port " + std::to_string(port));
    ZVI_upi_port_record &r = place(records()->upi, entry, &kUpiPortOps);
    r.head.upi_mode = config_of(config).upi_mode;
    r.head.zmux_mode = config_of(config).zmux_mode;
    r.head.no_atm_pos = config_of(config).no_atm_pos;
    return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_UPI, chip, port);
}

inline ZV_handle tdi_port_alloc(ZV_U32 chip, ZV_U32 port, void *, ZVI_registry_resource_entry *entry)
{
    saw("tdi port alloc " + std::to_string(port));
    place(records()->tdi, entry, &kPortOps);
    return zvi::handle_make(ZVI_HANDLE_PORT_ALLOC, ZVI_PORT_SUBTYPE_TDM, chip, port);
}

/* ---- device creates --------------------------------------------------------------------- */

inline void fill(ZVI_device_record &r, ZV_U32 type, ZV_U32 phy, ZV_handle port, void *config)
{
    r.type = static_cast<ZV_U16>(type);
    r.phy = phy;
    r.port = port;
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

inline std::string address(const void *p) { return hex(static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(p))); }

/* A record the family allocates itself, in the entry, naming its family. */
inline ZVI_device_record &head_of(ZVI_device_record &r) { return r; }
inline ZVI_device_record &head_of(ZVI_hdlc_device_record &r) { return r.head; }
template <typename Record>
ZVI_device_record &own_record(std::deque<Record> &kept, const ZVI_device_create_args *a, const ZVI_device_family *f)
{
    ZVI_device_record &r = head_of(kept.emplace_back());
    r.family = f;
    a->entry->object = &r;
    a->entry->state = 1;
    return r;
}

inline ZV_handle tdi_atm_create(const ZVI_device_create_args *a)
{
    saw("tdi atm create " + hex(a->port) + " record " + address(a->record));
    fill(*a->record, a->type, 0, a->port, a->config);
    return made(ZVI_DEVSUB_TDI_ATM, a->port, ZVI_DEVICE_TDI_ATM + a->port_id);
}

inline ZV_handle tdi_atm_alloc(const ZVI_device_create_args *a)
{
    saw("tdi atm alloc " + hex(a->port) + " record " + address(a->record));
    fill(*a->record, a->type, 0, a->port, a->config);
    return zvi::handle_make(ZVI_HANDLE_DEVICE_ALLOC, ZVI_DEVSUB_TDI_ATM, a->chip, ZVI_DEVICE_TDI_ATM + a->port_id);
}

inline ZV_handle tdi_hdlc_create(const ZVI_device_create_args *a);
inline ZV_handle tdi_trans_create(const ZVI_device_create_args *a);
inline ZV_handle pos_create(const ZVI_device_create_args *a);

inline ZV_handle upi_atm_create(const ZVI_device_create_args *a)
{
    saw("upi atm create " + std::to_string(a->phy));
    fill(*a->record, a->type, a->phy, a->port, a->config);
    const ZV_U32 index = a->port_record->zmux_mode ? ZVI_DEVICE_ZMUX_ATM + a->record->zmux_phy
                                                   : ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * a->port_id + a->phy;
    return made(a->port_id, a->port, index);
}

inline ZV_handle upi_hspi_create(const ZVI_device_create_args *a)
{
    saw("hspi create " + std::to_string(a->phy));
    fill(*a->record, a->type, a->phy, a->port, a->config);
    return made(ZVI_DEVSUB_HSPOS + a->port_id, a->port, ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * a->port_id + a->phy);
}

/* ---- the stand-in families ------------------------------------------------------------------ */

/* A device family with the counting verbs. */
inline ZVI_device_family counting(const char *name, ZV_U32 kinds, uint64_t types, ZV_U8 stage, ZV_U32 record_size,
                                  ZV_handle (*create)(const ZVI_device_create_args *),
                                  ZV_status (*flush)(const ZVI_device_ref *))
{
    ZVI_device_family f{};
    f.name = name;
    f.port_kinds = kinds;
    f.types = types;
    f.commit_stage = stage;
    f.record_size = record_size;
    f.create = create;
    f.enable = op_enable;
    f.disable = op_disable;
    f.modify = op_modify;
    f.remove = op_remove;
    f.flush = flush;
    return f;
}

/* The families of the UPI and TDI stand-ins. A test may change their verbs
   (the tables keep the families' addresses); what they serve is fixed. */
struct Families {
    ZVI_port_family upi_port{}, tdi_port{};
    ZVI_device_family upi_atm, pos, hspos, zmux_trans, tdi_atm, tdi_hdlc, tdi_trans;
    const ZVI_port_family *upi_ports[2] = {&upi_port, nullptr};
    const ZVI_port_family *tdi_ports[2] = {&tdi_port, nullptr};
    const ZVI_device_family *upi_devices[5] = {&upi_atm, &pos, &hspos, &zmux_trans, nullptr};
    const ZVI_device_family *tdi_devices[4] = {&tdi_atm, &tdi_hdlc, &tdi_trans, nullptr};

    Families()
        : upi_atm(counting("UPI ATM stand-in", ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_UPI),
                           ZVI_TYPE_BIT(ZVI_DEV_ATM) | ZVI_TYPE_BIT(ZVI_DEV_ATM_NO_TPT) | ZVI_TYPE_BIT(ZVI_DEV_ATM_UPI),
                           ZVI_DEVICE_COMMIT_UPI, sizeof(ZVI_atm_device_head), upi_atm_create, ZVI_DeviceFlushAtm)),
          pos(counting("POS stand-in", ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_UPI),
                       ZVI_TYPE_BIT(ZVI_DEV_HDLC) | ZVI_TYPE_BIT(ZVI_DEV_FR), ZVI_DEVICE_COMMIT_NONE, 0, pos_create,
                       ZVI_DeviceFlushPacket)),
          hspos(counting("high-speed POS stand-in", ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_UPI), ZVI_TYPE_BIT(ZVI_DEV_HSPOS),
                         ZVI_DEVICE_COMMIT_NONE, sizeof(ZVI_hspos_device_record), upi_hspi_create, nullptr)),
          zmux_trans(counting("ZMUX transparent stand-in", ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_UPI),
                              ZVI_TYPE_BIT(ZVI_DEV_TRANS), ZVI_DEVICE_COMMIT_NONE, 0, nullptr, nullptr)),
          tdi_atm(counting("TDI ATM stand-in", ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_TDI),
                           ZVI_TYPE_BIT(ZVI_DEV_ATM) | ZVI_TYPE_BIT(ZVI_DEV_ATM_NO_TPT), ZVI_DEVICE_COMMIT_TDI_ATM,
                           sizeof(ZVI_atm_device_head), tdi_atm_create, ZVI_DeviceFlushAtm)),
          tdi_hdlc(counting("TDI HDLC stand-in", ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_TDI),
                            ZVI_TYPE_BIT(ZVI_DEV_HDLC) | ZVI_TYPE_BIT(ZVI_DEV_FR), ZVI_DEVICE_COMMIT_TDI_HDLC, 0,
                            tdi_hdlc_create, ZVI_DeviceFlushPacket)),
          tdi_trans(counting("TDI transparent stand-in", ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_TDI),
                             ZVI_TYPE_BIT(ZVI_DEV_TRANS), ZVI_DEVICE_COMMIT_TDI_TRANS, 0, tdi_trans_create,
                             trans_flush))
    {
        upi_port.name = "UPI stand-in";
        upi_port.port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_UPI);
        upi_port.create = upi_port_create;
        tdi_port.name = "TDI stand-in";
        tdi_port.port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_TDI);
        tdi_port.create = tdi_port_create;
        tdi_port.alloc = tdi_port_alloc;
        tdi_atm.alloc = tdi_atm_alloc;
        /* ZMUX transparent devices are kept by their module, found by handle */
        zmux_trans.handle_class = ZVI_HANDLE_DEVICE;
        zmux_trans.subtype_first = zmux_trans.subtype_last = ZVI_DEVSUB_ZMUX_TRANS;
    }
    Families(const Families &) = delete;
    Families &operator=(const Families &) = delete;

    /* The UPI and TDI rows as built (their serial-arbiter view of the ports)
       with the stand-in families. */
    ZVI_module_ops upi_row() const
    {
        ZVI_module_ops m = ZVI_Module(ZVI_MODULE_UPI) ? *ZVI_Module(ZVI_MODULE_UPI) : ZVI_module_ops{};
        m.name = "UPI stand-in";
        m.families.ports = upi_ports;
        m.families.devices = upi_devices;
        return m;
    }
    ZVI_module_ops tdi_row() const
    {
        ZVI_module_ops m = ZVI_Module(ZVI_MODULE_TDI) ? *ZVI_Module(ZVI_MODULE_TDI) : ZVI_module_ops{};
        m.name = "TDI stand-in";
        m.families.ports = tdi_ports;
        m.families.devices = tdi_devices;
        return m;
    }
};

inline ZV_handle tdi_hdlc_create(const ZVI_device_create_args *a)
{
    saw("tdi hdlc create " + std::to_string(a->index));
    ZVI_device_record &r = own_record(records()->hdlc, a, zvi::family::device_for_create(ZVI_PORT_KIND_TDI, a->type));
    fill(r, a->type, 0, a->port, a->config);
    return made(ZVI_DEVSUB_TDI_PKT, a->port, a->index);
}

inline ZV_handle tdi_trans_create(const ZVI_device_create_args *a)
{
    saw("tdi trans create " + std::to_string(a->index));
    ZVI_device_record &r =
        own_record(records()->devices, a, zvi::family::device_for_create(ZVI_PORT_KIND_TDI, ZVI_DEV_TRANS));
    fill(r, ZVI_DEV_TRANS, 0, a->port, a->config);
    return made(ZVI_DEVSUB_TDI_TRANS, a->port, a->index);
}

inline ZV_handle pos_create(const ZVI_device_create_args *a)
{
    saw("pos create " + std::to_string(a->phy) + " " + std::to_string(a->index) + " " + std::to_string(a->zmux_phy) +
        " " + std::to_string(a->zmux_device));
    ZVI_device_record &r = own_record(records()->hdlc, a, zvi::family::device_for_create(ZVI_PORT_KIND_UPI, a->type));
    fill(r, a->type, a->phy, a->port, a->config);
    return made(a->port_id + 5, a->port, a->index);
}

using zdrv_test::AddedFamilies;

} // namespace objects_test

class ObjectsTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        objects_test::calls().clear();
        objects_test::answers() = {};
        objects_test::records() = &records_;
    }

    /* The stand-in UPI and TDI families in place of the rows' own, for a
       test not yet moved to the real modules; called before up(). */
    void stand_ins()
    {
        stand_ins_ = true;
        upi_row_ = families_.upi_row();
        tdi_row_ = families_.tdi_row();
        upi_guard_.emplace(ZVI_MODULE_UPI, &upi_row_);
        tdi_guard_.emplace(ZVI_MODULE_TDI, &tdi_row_);
    }
    void TearDown() override
    {
        enet_added_.reset();
        tdi_guard_.reset();
        upi_guard_.reset();
        if (state() != ZVI_STATE_NONE) {
            /* The ATM record and the port records a test placed are the test's. */
            if (ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, ZVI_RES_ATM); e && e->object == &atm_)
                e->object = nullptr;
            for (ZVI_enet_port_record &r : planted_ports_)
                for (ZV_U32 id = ZVI_PORT_ENET_FIRST; id <= ZVI_PORT_XGI_LAST; id++)
                    if (ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, id); e && e->object == &r)
                        *e = ZVI_registry_resource_entry{};
        }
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

    static bool ethernet(ZV_U32 id) { return id >= ZVI_PORT_ENET_FIRST && id <= ZVI_PORT_XGI_LAST; }

    /* ZV_PortCreate on chip 0 with a configuration; fails the test on an error. */
    ZV_handle port(ZV_U32 id, objects_test::PortConfig config = {})
    {
        const ZV_handle h = ZV_PortCreate(0, id, port_config(id, config));
        EXPECT_FALSE(ZV_ERROR_P(h)) << "port " << id << ": " << std::hex << h;
        return h;
    }
    /* The configuration ZV_PortCreate of `id` takes (the fixture keeps it). */
    void *port_config(ZV_U32 id, objects_test::PortConfig config = {})
    {
        if (ethernet(id))
            return &enet_port_configs_.emplace_back(objects_test::enet_port_config(config));
        if (stand_ins_)
            return &port_configs_.emplace_back(config);
        if (id <= ZVI_PORT_UPI_LAST)
            return &upi_port_configs_.emplace_back(upi_port_config(config.upi_mode, config.upi_characteristics));
        return &tdm_port_configs_.emplace_back(tdm_port_config());
    }

    /* A UPI port of mode `mode` over the fixture's extension records. */
    ZV_port_upi upi_port_config(ZV_U8 mode, ZV_U32 characteristics = 0)
    {
        ZV_port_upi c{};
        c.upi_mode = mode;
        c.tx_characteristics = c.rx_characteristics = characteristics;
        c.atm_ext = &upi_atm_;
        c.packet_ext = &upi_packet_;
        c.iw_ext = &upi_iw_;
        return c;
    }
    /* A TDM port of one group of 24 slots. */
    ZV_port_tdm tdm_port_config()
    {
        ZV_port_tdm c{};
        c.slotgroups = tdm_groups_;
        c.pkt_limits = {8, 8, 0, 0, 1}; /* room for an HDLC device's channels */
        return c;
    }
    /* An HDLC device of a TDM port over slots 8-15 (the fixture keeps it). */
    ZV_device_tdm_hdlc *tdm_hdlc_config()
    {
        ZV_device_tdm_hdlc &c = tdm_hdlc_configs_.emplace_back();
        c.n_ranges = 1;
        c.ranges = &tdm_hdlc_range_;
        c.n_flags = 2, c.tx_mode = 1, c.max_sdu = 1536;
        return &c;
    }

    /* ZV_DeviceCreate; the status or handle as it comes. */
    ZV_handle try_device(ZV_handle port, ZV_U32 phy, ZV_U32 type, objects_test::DeviceConfig config = {})
    {
        return ZV_DeviceCreate(port, phy, type, device_config(port, config));
    }
    ZV_handle device(ZV_handle port, ZV_U32 phy, ZV_U32 type, objects_test::DeviceConfig config = {})
    {
        const ZV_handle h = try_device(port, phy, type, config);
        EXPECT_FALSE(ZV_ERROR_P(h)) << "device on " << std::hex << port << ": " << h;
        return h;
    }
    /* The configuration a device create on `port` takes (the fixture keeps it). */
    void *device_config(ZV_handle port, objects_test::DeviceConfig config = {})
    {
        if (zvi::handle_class(port) == ZVI_HANDLE_PORT && ethernet(zvi::handle_index(port)))
            return &enet_device_configs_.emplace_back(objects_test::enet_device_config(config));
        return &device_configs_.emplace_back(config);
    }

    /* A port record of Ethernet identifier `id` planted by hand, for a port
       whose hardware is not built (the 10-gigabit ports): flow mode 0, its
       devices made by `create` (the hardware half), 8 transmit channels. */
    ZV_handle plant_enet_port(ZV_U32 id,
                              ZV_status (*create)(ZV_handle, ZV_U32, const ZV_device_enet *, ZVI_device_record *,
                                                  ZVI_enet_port_record *, ZVI_resource_table *))
    {
        ZVI_enet_port_record &r = planted_ports_.emplace_back();
        r.port_kind = ZVI_ENET_PORT_KIND;
        r.tx_budget = 8;
        r.hw.device_create = create;
        entry(id).object = &r; /* word 0 untagged: the Ethernet module's release leaves it */
        entry(id).state = ZVI_ENET_PORT_CREATED;
        return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_ENET, 0, id);
    }

    /* An Ethernet device record planted by hand in the entry of `phy` on the
       Ethernet port `port`, as the Ethernet family's create leaves its
       generic fields (type, PHY, port, the port's flow mode, rate, handle,
       family), for tests of what hangs on devices rather than of the
       create. The record is the fixture's. */
    ZV_handle plant_enet_device(ZV_handle port, ZV_U32 phy, ZV_U32 rate_high = 0xFFFFFFFFu,
                                ZV_U32 rate_low = 0xFFFFFFFFu)
    {
        const ZV_U32 id = zvi::handle_index(port);
        const ZV_U32 k = id >= ZVI_PORT_XGI_FIRST ? ZVI_DEVICE_XGI + id : ZVI_DEVICE_ENET + id + 16 * phy;
        ZVI_device_record &r = planted_devices_.emplace_back().head;
        r.type = ZVI_DEV_ENET;
        r.phy = phy;
        r.port = port;
        const ZVI_enet_port_record *p = enet_port(id);
        r.flow_mode = p ? p->head.flow_mode : 0;
        r.rate_limit_high = rate_high;
        r.rate_limit_low = rate_low;
        r.family = &ZVI_EnetDeviceFamily;
        r.field_255 = 255;
        r.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DeviceHandleSubtype(ZVI_DEV_ENET, port), 0, k);
        entry(k).object = &r; /* word 0 untagged: not the generic layer's to free */
        entry(k).state = ZVI_DEVICE_STATE_NEW;
        return r.handle;
    }

    /* The Ethernet row as built with `family` listed after its own device
       families: a device family of the Ethernet module not built yet (the
       multi-class devices and G.999 streams). Held for the test. */
    void add_enet_device_family(const ZVI_device_family *family)
    {
        enet_added_.reset();
        enet_added_.emplace(ZVI_MODULE_ENET, std::initializer_list<const ZVI_device_family *>{family});
    }

    /* The chip's ATM module record: a placeholder the ATM creates ask for. */
    void atm_record() { ZVI_RegistryResourceEntryGet(0, ZVI_RES_ATM)->object = &atm_; }

    ZVI_registry_resource_entry &entry(ZV_U32 k) { return *ZVI_RegistryResourceEntryGet(0, k); }
    ZVI_device_record *record(ZV_U32 k) { return static_cast<ZVI_device_record *>(entry(k).object); }
    ZVI_enet_port_record *enet_port(ZV_U32 id) { return zvi::enet::port_record(0, id); }
    ZVI_port_limit *limits() { return zvi::find<zvi::slot::PortLimit>(0); }
    ZVI_port_group *groups() { return zvi::find<zvi::slot::PortGroup>(0); }
    ZVI_channel_block &rx() { return reg().chips[0].rx_channels; }
    ZVI_channel_block &tx() { return reg().chips[0].tx_channels; }
    objects_test::Families &families() { return families_; }

    static ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }
    std::vector<std::string> &calls() { return objects_test::calls(); }

    objects_test::Records records_;
    objects_test::Families families_;
    ZVI_module_ops upi_row_{}, tdi_row_{};
    std::optional<zvi::ModuleOverride> upi_guard_, tdi_guard_;
    std::optional<objects_test::AddedFamilies> enet_added_;
    std::deque<objects_test::PortConfig> port_configs_;
    std::deque<ZV_port_upi> upi_port_configs_;
    std::deque<ZV_port_tdm> tdm_port_configs_;
    std::deque<ZV_device_tdm_hdlc> tdm_hdlc_configs_;
    /* A POS device of a UPI port. */
    ZV_device_upi_pos upi_pos_{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 7, 8, 9, {0, 0, 1, 1}, 0};
    ZV_tdm_slot_range tdm_hdlc_range_{8, 15};
    bool stand_ins_ = false;
    ZV_port_atm_limits upi_atm_limits_{};
    ZV_port_pkt_limits upi_pkt_limits_{4, 4, 0, 0, 0};
    ZV_port_upi_atm_ext upi_atm_{0, ZVI_UPI_DEFAULT_CLOCK, &upi_atm_limits_, 0, 0, 1, 0};
    ZV_port_upi_packet_ext upi_packet_{0, 0, &upi_pkt_limits_};
    ZV_port_upi_iw_ext upi_iw_{0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};
    ZV_tdm_slotgroup tdm_groups_[2] = {{1, 24}, {0, 0}};
    std::deque<ZV_port_enet> enet_port_configs_;
    std::deque<objects_test::DeviceConfig> device_configs_;
    std::deque<ZV_device_enet> enet_device_configs_;
    std::deque<ZVI_enet_port_record> planted_ports_;
    std::deque<ZVI_enet_device_record> planted_devices_;
    ZVI_atm_record atm_{};
};

#endif
