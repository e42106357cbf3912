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
// calls() lists what a test's recorders (in service positions of the real
// rows) saw; the records the generic layer allocates are the driver's.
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

/* What port() makes a port's configuration of: the UPI mode and
   characteristics, or (Ethernet identifiers) the Ethernet flow and interface modes. */
struct PortConfig {
    ZV_U8 flow_mode = 2;   /* Ethernet: 2 fast, 3 hierarchical */
    ZV_U8 interface_mode = 12; /* Ethernet: mode 12 (PHY 0); 4 (SMII) PHYs 0-3, on odd ports 21-31 PHYs 0-7 */
    ZV_U8 upi_mode = 0;    /* UPI */
    ZV_U32 upi_characteristics = 0; /* UPI: both sides' (ZV_UPI_MULTI_PHY ...) */
    ZV_U8 zmux_mode = 0;
    ZV_U8 no_atm_pos = 0;
};

/* What device() makes an Ethernet device's configuration of (other ports'
   devices take their real configurations, e.g. tdm_hdlc_config()). */
struct DeviceConfig {
    ZV_U8 flow_mode = 0;   /* unused: an Ethernet device takes its port's */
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

/* The calls a test's recorders saw, in order. */
inline std::vector<std::string> &calls()
{
    static std::vector<std::string> v;
    return v;
}
inline void saw(const std::string &s) { calls().push_back(s); }

inline std::string hex(ZV_U32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

using zdrv_test::AddedFamilies;

} // namespace objects_test

class ObjectsTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        objects_test::calls().clear();
    }
    void TearDown() override
    {
        enet_added_.reset();
        SystemTest::TearDown();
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


    ZVI_registry_resource_entry &entry(ZV_U32 k) { return *ZVI_RegistryResourceEntryGet(0, k); }
    ZVI_device_record *record(ZV_U32 k) { return static_cast<ZVI_device_record *>(entry(k).object); }
    ZVI_enet_port_record *enet_port(ZV_U32 id) { return zvi::enet::port_record(0, id); }
    ZVI_port_limit *limits() { return zvi::find<zvi::slot::PortLimit>(0); }
    ZVI_port_group *groups() { return zvi::find<zvi::slot::PortGroup>(0); }
    ZVI_channel_block &rx() { return reg().chips[0].rx_channels; }
    ZVI_channel_block &tx() { return reg().chips[0].tx_channels; }

    static ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }
    std::vector<std::string> &calls() { return objects_test::calls(); }

    std::optional<objects_test::AddedFamilies> enet_added_;
    std::deque<ZV_port_upi> upi_port_configs_;
    std::deque<ZV_port_tdm> tdm_port_configs_;
    std::deque<ZV_device_tdm_hdlc> tdm_hdlc_configs_;
    /* A POS device of a UPI port. */
    ZV_device_upi_pos upi_pos_{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 7, 8, 9, {0, 0, 1, 1}, 0};
    ZV_tdm_slot_range tdm_hdlc_range_{8, 15};
    ZV_port_atm_limits upi_atm_limits_{};
    ZV_port_pkt_limits upi_pkt_limits_{4, 4, 0, 0, 0};
    ZV_port_upi_atm_ext upi_atm_{0, ZVI_UPI_DEFAULT_CLOCK, &upi_atm_limits_, 0, 0, 1, 0};
    ZV_port_upi_packet_ext upi_packet_{0, 0, &upi_pkt_limits_};
    ZV_port_upi_iw_ext upi_iw_{0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};
    ZV_tdm_slotgroup tdm_groups_[2] = {{1, 24}, {0, 0}};
    std::deque<ZV_port_enet> enet_port_configs_;
    std::deque<objects_test::DeviceConfig> device_configs_;
    std::deque<ZV_device_enet> enet_device_configs_;
    std::deque<ZVI_enet_device_record> planted_devices_;
};

#endif
