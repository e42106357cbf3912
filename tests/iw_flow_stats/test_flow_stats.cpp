// Flow and rule statistics: the running 64-bit totals of an aggregation's
// counters (statistics types 0, 1, 14), the flow-rule statistics table and
// its entries (type 9), and the refusals of both public calls.
#include <cstring>

#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "support/error_capture.h"
#include "zdrv_iw_flow.h"
#include "zvl_platform.h"

namespace {

// Fixture for flow and rule statistics. Its helpers give the address of an aggregation's counters
// on chip 0, so a test can write them as the hardware would and compare what the public calls
// return.
class FlowStats : public FlowAggTest {
protected:
    ::testing::AssertionResult up_with_rule_stats(ZV_U16 max)
    {
        // The feature and the maximum number of rule entries must be in the configuration before
        // ZV_SysInit. There is no commit here: a test that reads rule counters has to commit
        // itself, and one can still look at the state before it.
        without_feature(188);
        iw_config_ = bridgedemo_iw();
        iw_config_.feature_flags |= ZV_IW_FEATURE_FLOW_RULE_STATS;
        iw_config_.max_flow_rule_stats = max;
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    // Counter records lie in index order, so the address is the table's base plus the index times
    // the record size: for index 32 and the 32-byte FIWST record, 1024 bytes in. The size has to
    // match the table named by base.
    static uintptr_t record(ZV_handle agg, ZV_U32 base, ZV_U32 size)
    {
        return ZVI_RegistryIwGlobalIwBasesGet(0)[base + 1] + zvi::handle_index(agg) * size;
    }
    static uintptr_t fiwst(ZV_handle agg) { return record(agg, ZVI_IW_BASE_FIWST, 32); }
    static uintptr_t gt_fiwst(ZV_handle agg) { return record(agg, ZVI_IW_BASE_GT_FIWST, 8); }
    static uintptr_t flow_stat(ZV_handle agg) { return record(agg, ZVI_IW_BASE_FLOW_STAT, 64); }

    static ZVI_iw_indexed_block &rule_block() { return zvi::find<zvi::slot::IwGlobal>(0)->iw_flow_rule_stat_block; }
    // Totals are pairs of 32-bit words with the high word first: {1, 0x10} is 0x100000010.
    static uint64_t value(const ZV_U32 c[2]) { return (uint64_t{c[0]} << 32) | c[1]; }
};

// The caller's record holds the running total, and its low bits are the last reading. A new
// reading below them means one wrap, so the same record has to be passed to each call; a fresh one
// would lose the history.
TEST_F(FlowStats, NarrowCountersExtendAcrossWraps)
{
    ASSERT_TRUE(up(10));
    const ZV_handle agg = create_hq(hq());
    ASSERT_EQ(0x34600020u, agg);
    ZV_iw_flow_stats s{};

    /* 16-bit FBP drops 0xFFF0 then 0x0005; 32-bit forwards 0xFFFFFFF0 then 0x10. */
    zvl_be_store16(fiwst(agg) + 4, 0xFFF0);
    zvl_be_store32(gt_fiwst(agg), 0xFFFFFFF0u);
    zvl_be_store32(gt_fiwst(agg) + 4, 1000);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(agg, ZV_IW_STAT_FLOW_AGG, &s));
    EXPECT_EQ(0xFFF0u, value(s.fbp_drop_packets));
    EXPECT_EQ(0xFFFFFFF0u, value(s.forward_packets));

    zvl_be_store16(fiwst(agg) + 4, 0x0005);
    zvl_be_store32(gt_fiwst(agg), 0x10);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(agg, ZV_IW_STAT_FLOW_AGG, &s));
    // 0x0005 is below the earlier 0xFFF0, so 0x10000 is added: 0x10005. The 32-bit counter wraps
    // the same way, from 0xFFFFFFF0 to 0x10, and gives 0x100000010.
    EXPECT_EQ(0x10005u, value(s.fbp_drop_packets));
    EXPECT_EQ(0x100000010u, value(s.forward_packets));
    EXPECT_EQ(1000u, value(s.forwarded_bytes)); /* unchanged counter: no wrap */

    /* The 16-bit carry reaches the high word. */
    ZV_iw_flow_stats t{};
    // The low 16 bits are 0xFFF0 and the new reading is 3. The total goes to 0xFFFF0000 + 0x10000
    // + 3 = 0x100000003, past the low word.
    t.mtu_drop_packets[1] = 0xFFFFFFF0u;
    zvl_be_store16(fiwst(agg) + 6, 0x0003);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(agg, ZV_IW_STAT_FLOW_AGG, &t));
    EXPECT_EQ(0x100000003u, value(t.mtu_drop_packets));
}

// Runs on two local buffers without bringing the driver up, since ZVI_FlowStatistics takes the
// record addresses as arguments and the aggregation type as a plain number.
TEST_F(FlowStats, GeneralCountersFollowTheAggregationType)
{
    /* FIWST offsets 20-28 hold MPLS drops or the bridging counters. */
    ZV_U8 fiwst_rec[32] = {}, gt[8] = {};
    const uintptr_t f = reinterpret_cast<uintptr_t>(fiwst_rec), g = reinterpret_cast<uintptr_t>(gt);
    // Each halfword holds its own offset, so an expected value names the place it was read from:
    // 24 means FIWST bytes 24 and 25.
    for (ZV_U32 off = 4; off < 32; off += 2)
        zvl_be_store16(f + off, static_cast<ZV_U16>(off));
    struct Case {
        ZV_U32 type;
        uint64_t mpls, c12, c13;
    } cases[] = {
        {ZV_IW_FLOW_AGG_MPLS, 24, 0, 7},     /* 13-15 left as they were */
        {ZV_IW_FLOW_AGG_BRIDGING, 0, 24, 20},
        {ZV_IW_FLOW_AGG_BRIDGING_HOST, 0, 24, 20},
        {ZV_IW_FLOW_AGG_HOST_QUEUE, 0, 0, 7},
    };
    for (const Case &c : cases) {
        ZV_iw_flow_stats s{};
        // The 7 shows what happens to counters that do not apply to the type. The MPLS drops and
        // counter 12 are set to 0, while counter 13 keeps its 7.
        s.mpls_drop[1] = s.bridging_counter_12[1] = s.bridging_counter_13[1] = 7;
        ZVI_FlowStatistics(c.type, f, g, &s);
        EXPECT_EQ(c.mpls, value(s.mpls_drop)) << c.type;
        EXPECT_EQ(c.c12, value(s.bridging_counter_12)) << c.type;
        EXPECT_EQ(c.c13, value(s.bridging_counter_13)) << c.type;
        // These three come from the same offsets, 4, 26 and 18, whatever the aggregation type.
        EXPECT_EQ(4u, value(s.fbp_drop_packets));
        EXPECT_EQ(26u, value(s.denied_packets));
        EXPECT_EQ(18u, value(s.bad_policer_packets));
    }
}

TEST_F(FlowStats, FlowStatRecordWordsGoToTheirCounters)
{
    ASSERT_TRUE(up(10));
    const ZV_handle agg = create_hq(hq());
    const uintptr_t r = flow_stat(agg);
    // Each word is its offset plus 0x100, so a word sent to the wrong counter shows up:
    // forwarded_bytes must read 0x118, the word at byte 0x18. The added 0x100 keeps the word at
    // offset 0 from being zero.
    for (ZV_U32 off = 0; off < 64; off += 4)
        zvl_be_store32(r + off, 0x100 + off);
    ZV_iw_flow_stats s{};
    s.forward_packets[0] = 5; /* counter 1 is copied: its high word becomes 0 */
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(agg, ZV_IW_STAT_FLOW, &s));
    EXPECT_EQ(0x100u, value(s.forward_packets));
    EXPECT_EQ(0x110u, value(s.ttl_drop_packets));
    EXPECT_EQ(0x114u, value(s.bridging_counter_12));
    EXPECT_EQ(0x118u, value(s.forwarded_bytes));
    EXPECT_EQ(0x11Cu, value(s.bridging_counter_13));
    EXPECT_EQ(0x120u, value(s.fbp_drop_packets));
    EXPECT_EQ(0x124u, value(s.mtu_drop_packets));
    EXPECT_EQ(0x128u, value(s.bad_policer_packets));
    EXPECT_EQ(0x12Cu, value(s.tx_queue_drop_packets));
    EXPECT_EQ(0x130u, value(s.denied_packets));
    EXPECT_EQ(0x134u, value(s.group_filtered_packets));
    EXPECT_EQ(0x138u, value(s.mpls_drop));
    EXPECT_EQ(0x13Cu, value(s.gtp_bad_headers));
    EXPECT_EQ(0u, value(s.bridging_counter_14)); /* words 4-12 are not read */

    // No word of this record feeds counter 14, so the reset has to leave the caller's value in it.
    s.bridging_counter_14[1] = 9;
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(agg, ZV_IW_STAT_FLOW, &s));
    EXPECT_EQ(0u, value(s.gtp_bad_headers));
    EXPECT_EQ(9u, value(s.bridging_counter_14)); /* the reset clears the 13 counters it fills */
    /* The counter words are cleared; words 4-12, which no counter reads, are
       the enhanced-statistics entry's three congestion thresholds and stay. */
    for (ZV_U32 off = 0; off < 64; off += 4)
        EXPECT_EQ(off >= 4 && off <= 12 ? 0x100 + off : 0u, zvl_be_load32(r + off)) << off;
}

// A general reset has to stop counting, let updates in progress finish, clear the counters and put
// word 6 back. The two passes start with counting off and on; a reset that simply set the bit at
// the end would switch counting on in the first.
TEST_F(FlowStats, GeneralResetKeepsTheCountingBitAsFound)
{
    ASSERT_TRUE(up(10));
    const ZV_handle agg = create_hq(hq());
    const uintptr_t entry = fiwt(zvi::handle_index(agg));
    namespace fw = zvi::fiwt;
    for (ZV_U32 bit0 : {0u, 1u}) {
        // Bit 16 is the counting bit. Bit 19 is set as well, so a restore that rebuilt the word
        // from the counting bit alone would be noticed.
        const ZV_U32 before = (fw::Word6::load(entry) & ~(1u << 16)) | (1u << 19) | (bit0 << 16);
        fw::Word6::store(entry, before);
        zvl_be_store16(fiwst(agg) + 26, 77);
        zvl_be_store32(gt_fiwst(agg), 88);
        ZV_iw_flow_stats s{};
        s.bridging_counter_15[1] = 3;
        ZV_U32 t0[2] = {}, t1[2] = {};
        ASSERT_EQ(ZV_OK, ZVL_TimestampGet(t0));
        ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(agg, ZV_IW_STAT_FLOW_AGG, &s));
        ASSERT_EQ(ZV_OK, ZVL_TimestampGet(t1));
        /* the counting bit was held clear while the firmware finished its updates */
        EXPECT_GE((t1[0] - t0[0]) * 1000000ull + t1[1] - t0[1], 100u);
        EXPECT_EQ(before, fw::Word6::load(entry)) << bit0;
        EXPECT_EQ(0u, zvl_be_load16(fiwst(agg) + 26));
        EXPECT_EQ(0u, zvl_be_load32(gt_fiwst(agg)));
        EXPECT_EQ(0u, value(s.bridging_counter_15));
    }
    /* Type 14 resets the same way; its read belongs to protection switching. */
    zvl_be_store32(gt_fiwst(agg), 5);
    ZV_iw_flow_stats s{};
    EXPECT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(agg, ZV_IW_STAT_PROTECTION_SWITCHING, &s));
    EXPECT_EQ(0u, zvl_be_load32(gt_fiwst(agg)));
}

// Each case goes through both the read and the reset, which must refuse it, mostly with the same
// code. The PDCP tester type is where they differ: the read objects to the handle, while the reset
// answers as it does for the unknown type 16.
TEST_F(FlowStats, RefusalsOfTheStatisticsCalls)
{
    ASSERT_TRUE(up_with_rule_stats(2));
    const ZV_handle agg = create_hq(hq());
    ZV_iw_flow_stats s{};
    zdrv_test::ErrorCapture errors;
    struct Case {
        ZV_handle h;
        ZV_U32 type;
        void *record;
        ZV_status read, reset;
    } cases[] = {
        {agg, 16, &s, code(ZV_ERR_PROTOCOL), code(ZV_ERR_PROTOCOL)},
        {agg, ZV_IW_STAT_FLOW_RULE, &s, code(ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE),
         code(ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE)},
        {agg, ZV_IW_STAT_ENET_OAM_LM, &s, code(ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE),
         code(ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE)},
        {0x78100000u, ZV_IW_STAT_FLOW, &s, code(ZV_ERR_HANDLE), code(ZV_ERR_HANDLE)}, /* class 30, subtype 1 */
        {0x40200000u, ZV_IW_STAT_FLOW, &s, code(ZV_ERR_HANDLE), code(ZV_ERR_HANDLE)}, /* a system */
        {agg, ZV_IW_STAT_FLOW, nullptr, code(ZV_ERR_CONFIG), code(ZV_ERR_CONFIG)},
        {agg + 1, ZV_IW_STAT_FLOW_AGG, &s, code(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED),
         code(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED)},
        {0x34603FFFu, ZV_IW_STAT_FLOW, &s, code(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED),
         code(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED)}, /* far outside the pool */
        {agg, ZV_IW_STAT_BFD, &s, code(ZV_ERR_ZDRV_MODULE_UNINITIALIZED), code(ZV_ERR_ZDRV_MODULE_UNINITIALIZED)},
        {agg, ZV_IW_STAT_PDCP_TESTER, &s, code(ZV_ERR_HANDLE), code(ZV_ERR_PROTOCOL)}, /* not a tester */
        {agg, ZV_IW_STAT_CESOP_TDM_PSN, &s, code(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), /* not a CESoP aggregation */
         code(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE)},
    };
    // agg + 1 is an index that was never created, and 0x34603FFF has index 16383, so the calls
    // have to refuse by index before they touch a counter record.
    for (const Case &c : cases) {
        EXPECT_EQ(c.read, ZV_IwFlowStatistics(c.h, c.type, c.record)) << std::hex << c.h << " " << c.type;
        EXPECT_EQ(c.reset, ZV_IwFlowStatisticsReset(c.h, c.type, c.record)) << std::hex << c.h << " " << c.type;
    }
}

// Follows two entries, the configured maximum, through creation, commit, counting and deletion.
// Creating takes only an index and works before the commit; the counters themselves exist once the
// commit has made the chip table.
TEST_F(FlowStats, RuleStatisticsEntriesLiveFromCreateToDelete)
{
    ASSERT_TRUE(up_with_rule_stats(2));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_BAD_IW_STAT_TYPE), ZV_IwFlowStatisticsTableCreate(0, 2));
    EXPECT_EQ(code(ZV_ERR_ZDRV_MODULE_UNINITIALIZED), ZV_IwFlowStatisticsTableCreate(0, ZV_IW_FLOW_STAT_TABLE_ENET_OAM));
    const ZV_handle a = ZV_IwFlowStatisticsTableCreate(0, ZV_IW_FLOW_STAT_TABLE_RULE);
    const ZV_handle b = ZV_IwFlowStatisticsTableCreate(0, ZV_IW_FLOW_STAT_TABLE_RULE);
    EXPECT_EQ(0x78000000u, a);
    EXPECT_EQ(0x78000001u, b);
    EXPECT_EQ(code(ZV_ERR_IW_NO_FREE_FLOW_STAT_HANDLE), ZV_IwFlowStatisticsTableCreate(0, 0));

    /* No counters before the commit makes the chip table. */
    ZV_iw_flow_rule_stats r{};
    EXPECT_EQ(code(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwFlowStatistics(a, ZV_IW_STAT_FLOW_RULE, &r));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_iw_indexed_block &t = rule_block();
    ASSERT_NE(0u, t.bus);
    // An entry is 8 bytes, two 32-bit counters, so + 8 is entry 1, the one behind handle b. The
    // address can be formed only after the commit has set the table's bus address.
    const uintptr_t at = t.host_offset + t.bus + 8;
    zvl_be_store32(at, 0xFFFFFFFFu);
    zvl_be_store32(at + 4, 7);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(b, ZV_IW_STAT_FLOW_RULE, &r));
    zvl_be_store32(at, 2);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(b, ZV_IW_STAT_FLOW_RULE, &r));
    // The first counter goes from 0xFFFFFFFF to 2 and so carries once, giving 0x100000002. The
    // second still reads 7, and an equal reading is not taken for a wrap.
    EXPECT_EQ(0x100000002u, value(r.counter_1));
    EXPECT_EQ(7u, value(r.counter_2));
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(b, ZV_IW_STAT_FLOW_RULE, &r));
    EXPECT_EQ(0u, value(r.counter_1));
    EXPECT_EQ(0u, zvl_be_load32(at));

    /* A used entry stays; a free one is refused; an index goes back at the tail. */
    rule_block().entries[0].uses = 1;
    EXPECT_EQ(code(ZV_ERR_DFC_RULES_NOT_DELETED_FOR_THIS_STAT_HANDLE), ZV_IwFlowStatisticsTableDelete(a, 0));
    rule_block().entries[0].uses = 0;
    // A nonzero value is planted so that the clearing done by the delete can be seen. The two
    // refused deletes in between must leave the entry in place, or the valid one would fail.
    zvl_be_store32(at, 5);
    EXPECT_EQ(code(ZV_ERR_BAD_IW_STAT_TYPE), ZV_IwFlowStatisticsTableDelete(b, 3));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowStatisticsTableDelete(b, ZV_IW_FLOW_STAT_TABLE_ENET_OAM));
    EXPECT_EQ(ZV_OK, ZV_IwFlowStatisticsTableDelete(b, 0));
    EXPECT_EQ(0u, zvl_be_load32(at)); /* counters cleared on the way out */
    // Refusing the second delete also keeps the index from being put on the free list twice, which
    // would hand one entry to two owners.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowStatisticsTableDelete(b, 0));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowStatistics(b, ZV_IW_STAT_FLOW_RULE, &r));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowStatisticsTableDelete(0x78000005u, 0)); /* beyond the maximum */
    EXPECT_EQ(ZV_OK, ZV_IwFlowStatisticsTableDelete(a, 0));
    // b was deleted before a, so it is handed out first: freed indexes are reused in the order
    // they came back, not lowest first.
    EXPECT_EQ(b, ZV_IwFlowStatisticsTableCreate(0, 0));
    EXPECT_EQ(a, ZV_IwFlowStatisticsTableCreate(0, 0));
}

} // namespace
