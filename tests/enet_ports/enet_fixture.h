// A chip through ZV_SysInit with a stand-in MAC block and a stand-in
// HSPI-attached device create, for the Ethernet port and device code:
//
//     class MyTest : public EnetTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());
//         ZV_port_enet cfg = bridgedemo_fast();
//         ZV_handle port = ZV_PortCreate(0, 26, &cfg);
//     }
//
// The stand-in MAC (the MAC entries the Ethernet code calls, defined here
// in place of the library's: the test links with the test's own first) fills the port record as the MAC port create does: interface mode
// and option, group, an image, the available PHYs of its mode and the
// hardware operations, which record their calls in `mac`. Each check can be
// made to fail with a chosen status. The stand-in device create of fast and
// hierarchical devices (in the packet row's services record, with the L2PI
// port commit) runs the port's hardware device create and answers the
// class-4 handle of the device's entry.
//
// Include this header from exactly one source of a test program.
#ifndef ENET_FIXTURE_H
#define ENET_FIXTURE_H

#ifndef ZVI_SOURCE
#define ZVI_SOURCE "tests/enet"
#endif

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_enet_packet.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_enet_mac.h"
#include "layer_1/enet/zvi_enet.h"
#include "layer_1/enet/zvi_enet_calls.h"
#include "layer_2/packet/zvi_packet_module.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_enet.h"
#include "zdrv_port.h"

/* What the stand-in MAC was asked, and what it answers. */
struct FakeMac {
    ZV_status conflicts = ZV_OK;   /* ZVI_HwEnetCheckPortConflicts */
    ZV_status sed = ZV_OK;         /* ZVI_HwEnetSedCheck */
    ZV_status port_create = ZV_OK; /* ZVI_HwEnetPortCreate, after its image is made */
    ZV_status device_create = ZV_OK;
    ZV_status device_enable = ZV_OK;
    bool install_ops = true;       /* false: the port create leaves the hardware operations empty */
    std::vector<std::string> calls; /* "name:port" or "name:port:argument" */
    ZV_U32 final_commits = 0;
    std::vector<ZV_U32> l2pi_commit; /* the last ZVI_L2piPortCommit's arguments after the group */
    ZV_U32 hs_creates = 0;
};
inline FakeMac mac;

inline ZV_U32 fake_phys(ZV_U32 mode, ZV_U32 group)
{
    if (group == 0)
        return (mode == 1 || mode == 4 || mode == 5) ? 0x00Fu : 0x001u;
    if (mode == 1)
        return 0x0F0u;
    if (mode == 4 || mode == 5)
        return 0xFF0u;
    return mode == 13 ? 0u : 0x010u;
}

inline std::string call_of(const char *name, ZV_U32 port, ZV_U32 arg)
{
    return std::string(name) + ":" + std::to_string(port) + ":" + std::to_string(arg);
}

inline ZV_status fake_port_modify(ZV_U32, ZV_U32 port, ZVI_enet_port_record *, ZV_U32 mask, const ZV_port_enet *)
{
    mac.calls.push_back(call_of("modify", port, mask));
    return ZV_OK;
}
inline ZV_status fake_port_commit(ZV_U32, uintptr_t, ZVI_enet_port_record *, ZV_U32 index, ZV_U32 flag)
{
    mac.calls.push_back(call_of("port_commit", index + 20, flag));
    return ZV_OK;
}
inline ZV_status fake_device_create(ZV_handle port, ZV_U32 number, const ZV_device_enet *, ZVI_device_record *d,
                                    ZVI_enet_port_record *r, ZVI_resource_table *)
{
    mac.calls.push_back(call_of("device_create", zvi::handle_index(port), number));
    if (mac.device_create != ZV_OK)
        return mac.device_create;
    const ZV_U32 phy = r->group ? number + 4 : number;
    ZVI_enet_device &e = zvi::device_record<ZVI_enet_device_record>(d)->enet;
    e.phy_index = phy;
    e.hw_created = 1;
    r->phys_in_use |= 1u << phy;
    return ZV_OK;
}
inline ZV_status fake_device_enable(ZV_U32, ZVI_registry_resource_entry *, ZV_U32 direction)
{
    mac.calls.push_back(call_of("device_enable", 0, direction));
    return mac.device_enable;
}
inline ZV_status fake_device_disable(ZV_U32, ZVI_registry_resource_entry *, ZV_U32 direction)
{
    mac.calls.push_back(call_of("device_disable", 0, direction));
    return ZV_OK;
}
inline ZV_status fake_device_commit(ZV_U32, ZVI_device_record *, ZV_U32 index, ZV_U32 modify)
{
    mac.calls.push_back(call_of("device_commit", index, modify));
    return ZV_OK;
}

extern "C" {

ZV_status ZVI_HwEnetCheckPortConflicts(ZV_U32, ZV_U32, ZV_U32) { return mac.conflicts; }
ZV_status ZVI_HwEnetSedCheck(ZV_U32, ZV_U32, ZV_U32) { return mac.sed; }
ZV_status ZVI_HwEnetPortCreate(ZV_U32, ZV_U32 port, const ZV_port_enet *cfg, ZVI_enet_port_record *r)
{
    r->interface_mode = cfg->interface_mode & 0x7F;
    r->interface_option = cfg->interface_mode >> 7;
    r->group = static_cast<ZV_U8>((port - 20) % 2);
    ZVI_HwEnetPortTodModeSet(r);
    r->image = static_cast<ZV_U32 *>(std::calloc(ZVI_ENET_IMAGE_WORDS, sizeof(ZV_U32)));
    if (mac.port_create != ZV_OK)
        return mac.port_create;
    r->available_phys = fake_phys(r->interface_mode, r->group);
    if (mac.install_ops)
        r->hw = ZVI_hw_port_ops{fake_port_modify,   fake_port_commit,    fake_device_create,
                                fake_device_enable, fake_device_disable, fake_device_commit};
    return ZV_OK;
}
ZV_status ZVI_HwZelwireCommitFinal(ZV_U32)
{
    mac.final_commits++;
    return ZV_OK;
}
ZV_status ZVI_HwZelwireGroupEnable(ZV_handle port, ZV_U32 direction, ZVI_enet_port_record *)
{
    mac.calls.push_back(call_of("group_enable", zvi::handle_index(port), direction));
    return ZV_OK;
}
ZV_status ZVI_HwZelwireGroupDisable(ZV_handle port, ZV_U32 direction, ZVI_enet_port_record *)
{
    mac.calls.push_back(call_of("group_disable", zvi::handle_index(port), direction));
    return ZV_OK;
}
} // extern "C"

/* The packet services' HSPI-attached device create and L2PI port commit,
   stood in for in the packet row's record (EnetTest). */
inline ZV_handle standin_hs_device_create(ZV_handle port, ZV_U32 number, const ZV_device_enet *cfg,
                                          ZVI_device_record *d, ZVI_enet_port_record *r, ZV_U32)
{
    mac.hs_creates++;
    if (r->hw.device_create)
        if (ZV_status s = r->hw.device_create(port, number, cfg, d, r, nullptr); ZV_ERROR_P(s))
            return s;
    const ZV_U32 id = zvi::handle_index(port);
    return zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DeviceHandleSubtype(ZVI_DEV_ENET, port), zvi::handle_chip(port),
                            ZVI_HwEnetDeviceIndexGet(id, number));
}
inline ZV_status standin_l2pi_port_commit(ZV_U32, ZVI_port_group *, ZV_U32 a, ZV_U32 b, ZV_U32 tx, ZV_U32 rx,
                                          ZV_U32 ta, ZV_U32 shaping, ZV_U32 g999)
{
    mac.l2pi_commit = {a, b, tx, rx, ta, shaping, g999};
    return ZV_OK;
}

class EnetTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        mac = FakeMac{};
        /* The Ethernet code's own roads, without the L2PI (whose road is
           tested with its tables in tests/l2pi). */
        packet_row_ = ZVI_PacketModule;
        packet_row_.channel_services.l2pi_used = nullptr;
        enet_packet_ = *ZVI_PacketModule.services.enet_packet;
        enet_packet_.hs_device_create = standin_hs_device_create;
        enet_packet_.l2pi_port_commit = standin_l2pi_port_commit;
        packet_row_.services.enet_packet = &enet_packet_;
        packet_guard_.emplace(ZVI_MODULE_PACKET, &packet_row_);
    }

    ZVI_module_ops packet_row_{};
    ZVI_enet_packet_ops enet_packet_{};
    std::optional<zvi::ModuleOverride> packet_guard_;

    bool up()
    {
        if (!sys_init(default_context()))
            return false;
        for (ZV_U32 f : {126u, 172u, 243u})
            feature(f, true);
        return true;
    }

    /* Withdraws (or offers again) firmware feature f on every engine group. */
    static void feature(ZV_U32 f, bool on)
    {
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
                if (r->feature_bitmap && r->bitmap_words > f / 32) {
                    if (on)
                        r->feature_bitmap[f / 32] |= 1u << (f % 32);
                    else
                        r->feature_bitmap[f / 32] &= ~(1u << (f % 32));
                }
    }

    /* bridgedemo's two ports: 26 fast (limits 1, 1, 0, 0, 255), 27
       hierarchical (limits 8, 8, 0, 0, 255), both in interface mode 12. */
    static ZV_port_enet bridgedemo_fast() { return ZV_port_enet{{1, 1, 0, 0, 255}, 2, 12, 0}; }
    static ZV_port_enet bridgedemo_hier() { return ZV_port_enet{{8, 8, 0, 0, 255}, 3, 12, 0}; }
    /* bridgedemo's device: tx channels, SDU 2048, speed 255, aa:..:aa, rate 0:1e9. */
    static ZV_device_enet bridgedemo_device(ZV_U16 tx)
    {
        ZV_device_enet d{};
        d.tx_channels = tx;
        d.max_sdu = 2048;
        d.operating_speed = 255;
        std::memset(d.mac_addr, 0xAA, sizeof d.mac_addr);
        d.max_tx_rate_high = 0;
        d.max_tx_rate_low = 1000000000u;
        return d;
    }

    static ZVI_registry_resource_entry &entry(ZV_U32 k) { return *ZVI_RegistryResourceEntryGet(0, k); }
    static ZVI_enet_port_record *port(ZV_U32 id) { return zvi::enet::port_record(0, id); }
    static ZVI_device_record *device(ZV_U32 index)
    {
        return static_cast<ZVI_device_record *>(entry(index).object);
    }
    /* The Ethernet record of the device in entry `index`. */
    static ZVI_enet_device_record *enet_record(ZV_U32 index)
    {
        return zvi::device_record<ZVI_enet_device_record>(device(index));
    }
    static ZVI_port_group &group10() { return zvi::find<zvi::slot::PortGroup>(0)[10]; }
    static ZVI_port_limit &limit(ZV_U32 id) { return zvi::find<zvi::slot::PortLimit>(0)[id]; }
};

#endif
