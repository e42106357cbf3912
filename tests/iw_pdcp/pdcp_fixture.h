// A chip with interworking (extended FIWT on), firmware feature 188 kept, a
// buffer pool and an interworking queue node, and, once up() ran, a PDCP
// system and the commit; builders of PDCP and tester records.
//
//     class MyTest : public PdcpTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());
//         ZV_handle h = create_pdcp(pdcp(ZV_PDCP_MODE_UPLINK));
//     }
#ifndef PDCP_FIXTURE_H
#define PDCP_FIXTURE_H

#include "core/scheduler/zvi_sw_ts.h"
#include "core/zvi_node.h"
#include "core/zvi_timing.h"
#include "iw/pdcp/zvi_iw_pdcp.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "zdrv_host_cmd.h"
#include "zdrv_iw_flow.h"
#include "zdrv_pdcp.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_system.h"
#include "zdrv_time.h"
#include "zsim_pdcp.h"
#include "zsim_tgu.h"

class PdcpTest : public FlowAggTest {
protected:
    static constexpr ZV_U32 kPdcp = 25, kTester = 26;

    /* System init (max_aggs first-pool aggregations, one more for feature
       188), a pool and a queue node; with `slow_clock` a 400 MHz chip whose
       time stamps tick at 200 MHz. */
    ::testing::AssertionResult init(ZV_U16 max_aggs = 8, ZV_U32 max_ext_aggs = 0, bool slow_clock = false)
    {
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = max_aggs;
        iw_config_.max_ext_aggs = max_ext_aggs;
        iw_config_.ext_fiwt_enable = 1;
        if (slow_clock)
            chip.layout().clock_hz = 400000000;
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        if (slow_clock) {
            ZV_feature_ts_prescaler p{2};
            if (ZV_status s = ZV_FeatureInit(0, ZV_FEATURE_TIMING, &p); s != ZV_OK)
                return ::testing::AssertionFailure() << "prescaler " << std::hex << s;
        }
        ZV_pool_buffer_data d{4, 0, 128, 0, 3, 0};
        pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
        ZV_qnode_iwq q{0, 10, pool_};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        if (ZV_ERROR_P(pool_) || ZV_ERROR_P(qnode_))
            return ::testing::AssertionFailure() << "pool or queue node " << std::hex << qnode_;
        return ::testing::AssertionSuccess();
    }

    /* init, ZV_PdcpSystemCreate with `buffers` (0: none made), the commit. */
    ::testing::AssertionResult up(ZV_U32 buffers = 32, ZV_U16 max_aggs = 8, ZV_U32 max_ext_aggs = 0)
    {
        if (auto r = init(max_aggs, max_ext_aggs); !r)
            return r;
        if (buffers) {
            const ZV_pdcp_system s{buffers, qnode_, qnode_};
            if (ZV_status st = ZV_PdcpSystemCreate(0, &s); st != ZV_OK)
                return ::testing::AssertionFailure() << "ZV_PdcpSystemCreate " << std::hex << st;
        }
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    ZV_iw_agg_pdcp pdcp(ZV_U32 mode = 0)
    {
        ho_.qnode = qnode_;
        ho_.window_guard = 4;
        ZV_iw_agg_pdcp r{};
        r.tag = 0x71;
        r.txfunc = kPlainTarget;
        r.mtu = 1500;
        r.mode = mode;
        r.handover = &ho_;
        return r;
    }
    ZV_iw_agg_pdcp_tester tester(ZV_U32 mode = 0)
    {
        ZV_iw_agg_pdcp_tester r{};
        r.tag = 0x72;
        r.txfunc = kPlainTarget;
        r.mtu = 1500;
        r.mode = mode;
        r.qnode = qnode_;
        return r;
    }
    ZV_handle create_pdcp(ZV_iw_agg_pdcp r) { return ZV_IwFlowAggregationCreate(0, kPdcp, &r); }
    ZV_handle create_tester(ZV_iw_agg_pdcp_tester r) { return ZV_IwFlowAggregationCreate(0, kTester, &r); }

    static ZVI_pdcp_record *record() { return zvi::find<zvi::slot::Pdcp>(0); }
    static uintptr_t ext_of(ZV_handle h) { return ZVI_RegistryGetDpsExtFiwt(h); }
    static uintptr_t fiwt_of(ZV_handle h) { return ZVI_RegistryGetDpsFiwt(h); }
    static ZV_U32 header(ZV_U32 word) { return zvl_be_load32(record()->list_header + 4 * word); }
    static ZV_U32 fiwt_word(ZV_handle h, ZV_U32 byte) { return zvl_be_load32(fiwt_of(h) + byte); }
    static ZV_U32 fiwt_half(ZV_handle h, ZV_U32 byte) { return zvl_be_load16(fiwt_of(h) + byte); }
    static ZV_U32 ext_word(ZV_handle h, ZV_U32 byte) { return zvl_be_load32(ext_of(h) + byte); }
    static ZV_U32 ext_half(ZV_handle h, ZV_U32 byte) { return zvl_be_load16(ext_of(h) + byte); }

    /* The free lists as ZVI_PdcpSystemStatusQuery counts them: {release chain, buffers, entries}. */
    std::array<ZV_U32, 3> lists()
    {
        std::array<ZV_U32, 3> n{};
        EXPECT_EQ(ZV_OK, ZVI_PdcpSystemStatusQuery(0, &n[0], &n[1], &n[2]));
        return n;
    }

    zsim::Pdcp &firmware() { return chip.block<zsim::Pdcp>(); }

    ZV_iw_agg_pdcp_ho_ext ho_{};
    ZV_handle pool_ = 0, qnode_ = 0;
};

#endif
