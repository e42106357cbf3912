// A chip after system init whose packet port groups, enhanced-QoS blocks and
// CIR/EIR reservation a test sets before it lays out the FTD area.
#ifndef FTD_FIXTURE_H
#define FTD_FIXTURE_H

#include <vector>

#include "core/features/zvi_dps_global.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "system/system_fixture.h"
#include "zvl_access.h"

class FtdTest : public SystemTest {
protected:
    static constexpr ZV_status status_of(ZV_U32 code) { return code == ZV_OK ? ZV_status{ZV_OK} : ZV_STATUS_OF(code); }

    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(restart());
    }
    /* A fresh driver and chip, up to where the packet commit runs: the
       firmware global block, whose parameter table the FTD area enters. */
    ::testing::AssertionResult restart()
    {
        if (ZVI_RegistryGlobalLockState() != ZVI_STATE_NONE)
            (void)ZV_DriverRelease();
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "sys_init " << std::hex << status();
        if (ZV_status s = ZVI_DpsGlobalCommit(0); s != ZV_OK)
            return ::testing::AssertionFailure() << "firmware globals " << std::hex << s;
        return ::testing::AssertionSuccess();
    }
    ZVI_packet_global &g() { return *ZVI_RegistryPacketGlobal(0); }
    ZVI_ftd_pool &pool() { return *ZVI_FtdPoolGet(0); }
    ZVI_port_group *groups() { return zvi::find<zvi::slot::PortGroup>(0); }

    /* S transmit channels spread over groups 5-13, B blocks, E pairs; then the layout. */
    ZV_status area(ZV_U32 s, ZV_U16 blocks, ZV_U16 pairs)
    {
        for (ZV_U32 k = 5; k <= 13; k++) {
            const ZV_U32 share = s > 0xFFFF ? 0xFFFF : s;
            groups()[k].tx_channels = static_cast<ZV_U16>(share);
            s -= share;
        }
        g().eqos_blocks = blocks;
        g().cir_eir_channels = pairs;
        return ZVI_PktFtdAreaCommit(0);
    }

    /* A list's entries from its head, as the chip links them (at most `limit`). */
    std::vector<ZV_U32> walk(const ZVI_ftd_list &l, size_t limit = 70000)
    {
        std::vector<ZV_U32> out;
        for (ZV_U32 a = l.head; a && out.size() < limit; a = zvl_be_load32(l.host_offset + a))
            out.push_back(a);
        return out;
    }

    /* A transmit channel record of chip 0. */
    static ZVI_channel_record channel()
    {
        ZVI_channel_record r{};
        r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ENET, 0, 5);
        for (ZVI_channel_ftd &s : r.ftd_set)
            s = ZVI_channel_ftd{ZVI_FTD_NONE, ZVI_FTD_NONE, nullptr};
        return r;
    }
    uintptr_t host(ZV_U32 address) { return pool().regular.host_offset + address; }
};

#endif
