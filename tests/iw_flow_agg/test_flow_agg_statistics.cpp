// ZV_ChannelStatistics of a flow-aggregation handle on the driver's own
// module table: the interworking core names the aggregation's output, and
// only an aggregation into a Frame Relay transmit channel has statistics
// there, widened by the packet module's Frame Relay channels from the
// aggregation's own counters in the interworking tables. The aggregation's
// output is laid as a binding to such a channel would leave it.
#define ZVI_SOURCE "../tests/iw_flow_agg/test_flow_agg_statistics"
#include <cstring>
#include <functional>

#include "core/zvi_handle.h"
#include "flow_agg_fixture.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "support/error_capture.h"
#include "zdrv_channel.h"
#include "zdrv_mfr.h"
#include "zdrv_serial.h"
#include "zvl_access.h"

namespace {

class FlowAggStatistics : public FlowAggTest {
protected:
    /* The 32-byte Frame Relay transmit counters of aggregation h. */
    static uintptr_t counters(ZV_handle h)
    {
        const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(0);
        return bases[ZVI_IW_BASE_FR_TX_STATS + 1] + 32u * zvi::handle_index(h);
    }
    const ZV_handle fr_tx_ = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_FR, 0, 3);
};

TEST_F(FlowAggStatistics, OnlyAnAggregationIntoFrameRelayHasChannelStatistics)
{
    ASSERT_TRUE(up(10, 4, 1, 1));
    const ZV_handle first = create_hq(hq());
    ASSERT_FALSE(ZV_ERROR_P(first)) << std::hex << first;
    ZV_iw_agg_hq r = hq();
    r.pool_selector = 1; /* the second table */
    const ZV_handle second = create_hq(r);
    ASSERT_FALSE(ZV_ERROR_P(second)) << std::hex << second;
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG_2, zvi::handle_class(second));
    ASSERT_TRUE(commit()) << std::hex << status();

    const ZV_handle aal5_tx = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_AAL5, 0, 3);
    const ZV_handle not_created = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, kHostQueue, 0, zvi::handle_index(first) + 1);
    /* Each aggregation's counters: the first's 32-bit counter 1 and the
       second's 16-bit counter 7 hold distinct values, so a read of the
       wrong entry shows. */
    zvl_be_store32(counters(first), 0x11);
    zvl_be_store16(counters(second) + 0x1C, 0x22);
    struct Case {
        const char *what;
        ZV_handle aggregation;
        std::function<void()> lay;
        ZV_status expect;
        ZV_U32 counter1, counter7; /* low words after the call */
    };
    const Case cases[] = {
        {"bound to its plain target", first, [] {}, code(ZV_ERR_HANDLE), 0, 0},
        {"not bound yet", first, [&] { entry(first)->binding = -1; }, code(ZV_ERR_HANDLE), 0, 0},
        {"into an ATM channel", first, [&] { entry(first)->binding = static_cast<ZV_S32>(aal5_tx); },
         code(ZV_ERR_HANDLE), 0, 0},
        {"into Frame Relay", first, [&] { entry(first)->binding = static_cast<ZV_S32>(fr_tx_); }, ZV_OK, 0x11, 0},
        {"of the second table into Frame Relay", second,
         [&] { entry(second)->binding = static_cast<ZV_S32>(fr_tx_); }, ZV_OK, 0, 0x22},
        {"an index no aggregation holds", not_created, [] {}, code(ZV_ERR_HANDLE), 0, 0},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.lay();
        ZV_stats_fr_tx stats{};
        EXPECT_EQ(c.expect, ZV_ChannelStatistics(c.aggregation, &stats));
        EXPECT_EQ(c.counter1, stats.counter[0][1]);
        EXPECT_EQ(c.counter7, stats.counter[6][1]);
    }

    /* The record keeps its values between reads: a wrapped 32-bit counter carries. */
    ZV_stats_fr_tx kept{};
    zvl_be_store32(counters(first), 0xFFFFFFF0u);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(first, &kept));
    zvl_be_store32(counters(first), 0x10);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(first, &kept));
    EXPECT_EQ(1u, kept.counter[0][0]);
    EXPECT_EQ(0x10u, kept.counter[0][1]);

    for (ZV_handle h : {first, second})
        entry(h)->binding = static_cast<ZV_S32>(kPlainTarget); /* what the binding made */
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(second));
    const ZV_stats_fr_tx before = kept;
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_ChannelStatistics(second, &kept)) << "a deleted aggregation";
    EXPECT_EQ(0, std::memcmp(&before, &kept, sizeof kept)) << "the record unchanged";
}

/* Without the interworking Frame Relay counters an aggregation into Frame
   Relay has none to read; a null record is refused before anything. */
TEST_F(FlowAggStatistics, FrameRelayCountersMustBeKept)
{
    ASSERT_TRUE(up(10));
    const ZV_handle first = create_hq(hq());
    ASSERT_FALSE(ZV_ERROR_P(first)) << std::hex << first;
    ASSERT_TRUE(commit()) << std::hex << status();
    entry(first)->binding = static_cast<ZV_S32>(fr_tx_);
    zdrv_test::ErrorCapture errors;
    ZV_stats_fr_tx stats{};
    EXPECT_EQ(code(ZV_ERR_IW_FR_TX_STATS_UNDEFINED), ZV_ChannelStatistics(first, &stats));
    EXPECT_EQ(code(ZV_ERR_STATISTICS), ZV_ChannelStatistics(first, nullptr));
    ZV_stats_mfr_ch_fr_tx debug{};
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZV_MfrTxChannelStatisticsDebug(first, &debug)) << "nor a self-test of them";
    entry(first)->binding = static_cast<ZV_S32>(kPlainTarget);
}

/* The multilink Frame Relay transmit self-test of a flow writes 17 to 24
   into that flow's eight counters (not a neighbour's) and reports them. */
TEST_F(FlowAggStatistics, MultilinkSelfTestOfAFlowsCounters)
{
    ASSERT_TRUE(up(10, 0, 1, 1));
    const ZV_handle first = create_hq(hq());
    const ZV_handle next = create_hq(hq());
    ASSERT_FALSE(ZV_ERROR_P(first) || ZV_ERROR_P(next));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_stats_mfr_ch_fr_tx stats{};
    ASSERT_EQ(ZV_OK, ZV_MfrTxChannelStatisticsDebug(next, &stats));
    for (ZV_U32 k = 0; k < 8; k++) {
        EXPECT_EQ(17 + k, zvl_be_load32(counters(next) + 4 * k)) << k;
        EXPECT_EQ(0u, zvl_be_load32(counters(first) + 4 * k)) << k;
        EXPECT_EQ(0u, stats.counter[k][0]);
        EXPECT_EQ(17 + k, stats.counter[k][1]);
    }
}

} // namespace
