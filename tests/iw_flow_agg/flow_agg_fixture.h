// A chip through ZV_SysInit with an interworking configuration whose
// aggregation pools a test chooses (bridgedemo's otherwise), and builders of
// the host-queue, GTP and inter-system records.
//
//     class MyTest : public FlowAggTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up(10));
//         ZV_handle h = create_hq(hq());
//     }
#ifndef FLOW_AGG_FIXTURE_H
#define FLOW_AGG_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_registry_iw.h"
#include "system/system_fixture.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

class FlowAggTest : public SystemTest {
protected:
    /* A target the binding accepts without computing anything. */
    static constexpr ZV_handle kPlainTarget = 0xBC000000u; /* class 47 */
    static constexpr ZV_U32 kHostQueue = 6, kGtp = 10, kInterSystem = 18;

    static ZV_status code(ZV_U32 c) { return ZV_STATUS_OF(c); }

    /* Firmware without feature f (188: no extra first-pool aggregation). */
    void without_feature(unsigned f)
    {
        zvdps::ImageBuilder b = zvdps::standin();
        b.feature(f, false);
        image_ = b.image();
        pc_table_ = b.pc_table();
    }

    /* System init with `max_aggs` and `max_ext_aggs` (feature 188 withdrawn,
       so the first pool holds exactly max_aggs); `fr_tx_stats` 1 keeps the
       aggregations' Frame Relay transmit counters. */
    ::testing::AssertionResult up(ZV_U16 max_aggs, ZV_U32 max_ext_aggs = 0, ZV_U8 ext_fiwt = 1, ZV_U8 fr_tx_stats = 0)
    {
        without_feature(188);
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = max_aggs;
        iw_config_.max_ext_aggs = max_ext_aggs;
        iw_config_.ext_fiwt_enable = ext_fiwt;
        iw_config_.fr_tx_stats_enable = fr_tx_stats;
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    static ZV_iw_agg_hq hq(ZV_U8 index = ZV_IW_AGG_HQ_INDEX_POOL)
    {
        ZV_iw_agg_hq r{};
        r.tag = 0x51;
        r.txfunc = kPlainTarget;
        r.hq_index = index;
        r.mtu = 1536;
        r.fbp_drop_threshold = 0x80;
        return r;
    }

    /* GTP version 1 over IPv4 with sequence numbers, UDP and GTP header. */
    static ZV_iw_agg_gtp gtp()
    {
        ZV_iw_agg_gtp r{};
        r.tag = 0x61;
        r.txfunc = kPlainTarget;
        r.gtp_version = 1;
        r.sequence_number_mode = 1;
        r.header_mode = 1;
        r.mtu = 1500;
        const ZV_U8 ip[20] = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
        std::memcpy(r.ip_header, ip, sizeof ip);
        const ZV_U8 udp[8] = {0x08, 0x68, 0x08, 0x68, 0, 0, 0, 0};
        std::memcpy(r.udp_header, udp, sizeof udp);
        const ZV_U8 g[12] = {0x32, 0xFF, 0, 0, 0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0, 0};
        std::memcpy(r.gtp_header, g, sizeof g);
        return r;
    }

    ZV_handle create_hq(ZV_iw_agg_hq r) { return ZV_IwFlowAggregationCreate(0, kHostQueue, &r); }
    ZV_handle create_gtp(ZV_iw_agg_gtp r) { return ZV_IwFlowAggregationCreate(0, kGtp, &r); }

    static ZVI_iw_flow_agg_entry *entry(ZV_handle h) { return ZVI_IwFlowAggEntry(h); }
    static uintptr_t fiwt(ZV_U32 index) { return ZVI_IwFiwtEntryAddress(0, index); }

    ZV_U32 free_first()
    {
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZV_IwFlowAggPoolStats(0, &n, nullptr));
        return n;
    }
    ZV_U32 free_second()
    {
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZV_IwFlowAggPoolStats(0, nullptr, &n));
        return n;
    }
};

#endif
