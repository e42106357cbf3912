// Transparent devices of TDM ports on the simulated chip through the real
// module table: the chip up with virtual buses 6 and 7 on the internal bus
// (the CAS frame area and the channel entries), TDM ports of 8-slot map
// entries with transparent limits, and the configurations of the kinds.
//
//     class MyTest : public TransTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());
//         ASSERT_TRUE(port(5, 4));                       // 32 slots
//         ZV_device_tdm_trans c = ces(3, {{0, 31}});
//         ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, 2, &c));
//         ASSERT_TRUE(commit());
//     }
#ifndef TRANS_FIXTURE_H
#define TRANS_FIXTURE_H

#include <deque>
#include <initializer_list>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "layer_2/trans/zvi_trans.h"
#include "tdm_ports/tdm_fixture.h"
#include "zdrv_device.h"
#include "zdrv_mch.h"
#include "zdrv_trans.h"
#include "zvl_access.h"

class TransTest : public TdmTest {
protected:
    ZV_context default_context() override
    {
        ZV_context ctx = TdmTest::default_context();
        ctx.bus_bank[6] = ZV_bus_bank{2, 0};
        ctx.bus_bank[7] = ZV_bus_bank{2, 0};
        return ctx;
    }

    /* TDM port `id` of `entries` map entries of 8 slots, transparent limits
       tx/rx per multiframe (the first `frames` multiframes), optionally
       unchannelised or with the interworking background task. */
    bool port(ZV_U32 id, ZV_U16 entries, ZV_U16 tx = 4, ZV_U16 rx = 4, ZV_U32 frames = 4, ZV_U8 ttm = 0,
              ZV_U8 iw = 0)
    {
        ZV_port_tdm c = config({{entries, 8}, {0, 0}});
        for (ZV_U32 m = 0; m < frames && m < 4; m++)
            c.trans_limits.tx[m] = tx, c.trans_limits.rx[m] = rx;
        c.ttm = ttm;
        c.iw_bkgnd = iw;
        return ZV_PortCreate(0, id, &c) == handle(id);
    }

    /* A CES-kind configuration (mode, slot ranges, multiframes, CAS modes). */
    ZV_device_tdm_trans ces(ZV_U8 mode, std::initializer_list<ZV_tdm_slot_range> r, ZV_U8 multiframes = 0,
                            ZV_U8 tx_cas = 0, ZV_U8 rx_cas = 0)
    {
        ranges_.emplace_back(r);
        ZV_device_tdm_trans_ces &x = ext_.emplace_back();
        x.tx_bus = 1, x.tx_global_bus = 1, x.rx_bus = 1, x.rx_second_bus = 2;
        x.tx_cas_mode = tx_cas, x.rx_cas_mode = rx_cas, x.rx_option_byte = 1;
        ZV_device_tdm_trans c{};
        c.n_ranges = static_cast<ZV_U16>(ranges_.back().size());
        c.ranges = ranges_.back().data();
        c.multiframes = multiframes;
        c.mode = mode;
        c.rx_cas_frames = 16;
        c.extension = &x;
        return c;
    }

    static ZV_handle device_handle(ZV_U32 port) { return 0x11600000u | (port + 1287); }
    static ZV_handle alloc_device_handle(ZV_U32 port) { return 0x69600000u | (port + 1287); }
    ZVI_tdi_trans_device *dev(ZV_U32 port) { return ZVI_RegistryDeviceTransGet(0, port + 1287); }
    ZVI_trans_global &global() { return *ZVI_TransGlobal(0); }
    static ZV_U32 word(uintptr_t at, ZV_U32 k) { return zvl_be_load32(at + 4 * k); }

    std::deque<ZV_device_tdm_trans_ces> ext_;
    std::vector<std::vector<ZV_tdm_slot_range>> ranges_;
};

#endif
