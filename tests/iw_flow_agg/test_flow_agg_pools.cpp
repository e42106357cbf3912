// Flow aggregation pools, the create dispatcher, the common part and the
// life cycle: enable, disable, delete.
#define ZVI_SOURCE "../tests/iw_flow_agg/test_flow_agg_pools"
#include <utility>
#include <vector>

#include "flow_agg_fixture.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_nat.h"

namespace {

using namespace zvi::fiwt;

// Handles in these tests carry the class in the top six bits, the aggregation type from bit 20 up
// and the index at the bottom: 0x34600020 is class 13, type 6, index 32. Create returns its error
// status in place of a handle, so the tests compare both against the same return value.
class FlowAggPools : public FlowAggTest {};

TEST_F(FlowAggPools, FirstPoolHandsOutFromThirtyTwoUntilEmpty)
{
    ASSERT_TRUE(up(10));
    const ZV_handle first = create_hq(hq());
    EXPECT_EQ(0x34600020u, first);
    for (ZV_U32 i = 1; i < 10; i++)
        EXPECT_EQ(0x34600020u + i, create_hq(hq())) << i;

    const ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(0);
    // A copy of 42 entries covers the 32 reserved indices and the 10 of the pool, so the
    // comparison below shows that the refused create changed no entry at all.
    const std::vector<ZVI_iw_flow_agg_entry> before(pools[0].entries, pools[0].entries + 42);
    EXPECT_EQ(code(ZV_ERR_NO_FREE_FIWT), create_hq(hq()));
    // An empty free list has -1 at both ends; a tail left at the last index would let a later
    // delete link behind an entry that is in use.
    EXPECT_EQ(-1, pools[0].head);
    EXPECT_EQ(-1, pools[0].tail);
    EXPECT_EQ(0, std::memcmp(before.data(), pools[0].entries, before.size() * sizeof before[0]));
    EXPECT_EQ(0u, free_first());
}

TEST_F(FlowAggPools, WithForty_FirstHostQueueHandleIs0x34600020)
{
    iw_config_ = bridgedemo_iw(); /* 40, plus one with feature 188 */
    // This starts the system directly, since up() would withdraw feature 188 and with it the extra
    // aggregation: 40 + 1 - 1 taken leaves 40 free.
    ASSERT_TRUE(sys_init(default_context()));
    EXPECT_EQ(0x34600020u, create_hq(hq()));
    EXPECT_EQ(40u, free_first());
}

TEST_F(FlowAggPools, PoolSelectors)
{
    // The first pool alone exists here, because max_ext_aggs defaults to 0.
    ASSERT_TRUE(up(4));
    struct Case {
        ZV_U32 selector;
        ZV_status expect;
    } cases[] = {
        {1, code(ZV_ERR_INCORRECT_REGISTRY_STATE)}, /* no second pool */
        {2, code(ZV_ERR_CONFIG)},
        {0x100, 0x34600020u}, /* only the low byte counts */
    };
    for (const Case &c : cases) {
        ZV_iw_agg_hq r = hq();
        r.pool_selector = c.selector;
        EXPECT_EQ(c.expect, create_hq(r)) << c.selector;
    }
    // Of the three creates only selector 0x100 succeeded, as its low byte is 0, the first pool: 4
    // - 1 = 3. The two refused ones took nothing.
    EXPECT_EQ(3u, free_first());
}

TEST_F(FlowAggPools, SecondPoolFollowsTheFirst)
{
    ASSERT_TRUE(up(4, 3));
    ZV_iw_agg_hq r = hq();
    r.pool_selector = 1;
    const ZV_handle h = create_hq(r);
    EXPECT_EQ(0x38600024u, h); /* class 14, index 4 + 32 */
    EXPECT_EQ(2u, free_second());
    // The two pools are counted apart: a create from the second leaves all 4 of the first free.
    EXPECT_EQ(4u, free_first());
    // Delete gets no selector; the handle alone, of class 14, leads the index back to the second
    // pool.
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    EXPECT_EQ(3u, free_second());
}

TEST_F(FlowAggPools, FreedIndicesComeBackInFreeingOrderAfterTheOthers)
{
    // Twelve indices are 32 to 43. Ten creates leave 42 and 43 on the list, and deletes append at
    // the tail, so the order is 42, 43, then 40 and 35 as they were freed, not sorted.
    ASSERT_TRUE(up(12));
    std::vector<ZV_handle> h;
    for (ZV_U32 i = 0; i < 10; i++)
        h.push_back(create_hq(hq()));
    ASSERT_EQ(0x34600029u, h.back());
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(0x34600028u)); /* 40 */
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(0x34600023u)); /* 35 */
    const ZV_U32 expect[] = {42, 43, 40, 35};
    for (ZV_U32 index : expect)
        EXPECT_EQ(0x34600000u | index, create_hq(hq()));
}

TEST_F(FlowAggPools, AnIndexGoesBackOnlyOnce)
{
    ASSERT_TRUE(up(4));
    const ZV_handle h = create_hq(hq());
    ASSERT_EQ(0x34600021u - 1, h);
    // A second aggregation stays in use at index 33, so the wrong-type handle below meets a live
    // entry and not a free one. After the delete, 4 - 2 + 1 = 3 are free.
    EXPECT_EQ(0x34600021u, create_hq(hq()));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    EXPECT_EQ(3u, free_first());
    // The calls run while the array is initialised, in the order written, and the loop only
    // compares the results. 36 is one past the last index of this pool, 32 + 4 - 1 = 35;
    // 0x34A00021 names type 10 at index 33, which belongs to type 6.
    struct Call {
        const char *name;
        ZV_status status;
    } calls[] = {
        {"delete", ZV_IwFlowAggregationDelete(h)},
        {"enable", ZV_IwFlowAggregationEnable(h)},
        {"disable", ZV_IwFlowAggregationDisable(h)},
        {"beyond the pool", ZV_IwFlowAggregationDelete(0x34600000u | 36)},
        {"another type's handle", ZV_IwFlowAggregationDelete(0x34A00021u)},
        {"free by hand", ZVI_FreeFlowAggHandle(0, h)},
    };
    for (const Call &c : calls)
        EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED), c.status) << c.name;
    // Had a second delete or the free by hand put the index back again, the count would be above 3
    // and two creates could receive the same index.
    EXPECT_EQ(3u, free_first());
    ZV_iw_agg_inter_system cfg{};
    ZV_U32 binding = 0;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED), ZV_IwFlowAggregationModifyCmd(h, 0, 1, &cfg));
    // This query answers with the invalid-handle status where the calls above say uninitialized,
    // and it also writes the status into the output, so a caller who reads only the binding still
    // sees an error.
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZVI_IwFlowAggregationGetBinding(h, &binding));
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), binding);
}

TEST_F(FlowAggPools, PoolStatisticsAndDisplayCountWhatIsFree)
{
    ASSERT_TRUE(up(16));
    // Starting from 99 shows that the 0 for the absent second pool is really written.
    ZV_U32 a = 99, b = 99;
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggPoolStats(0, &a, &b));
    EXPECT_EQ(16u, a);
    EXPECT_EQ(0u, b);
    // Each output may be null, which free_first() and free_second() rely on to ask for one count
    // at a time.
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggPoolStats(0, nullptr, nullptr));
}

/* ---- the dispatcher -------------------------------------------------------------- */

class FlowAggDispatch : public FlowAggTest {};

TEST_F(FlowAggDispatch, TypesRefusedOrAcceptedBeforeAnyIndex)
{
    ASSERT_TRUE(up(4));
    ZV_iw_agg_hq any = hq();
    ZV_iw_agg_inter_system to_routing{};
    to_routing.txfunc = 0x40000000u; /* class 16 subtype 0: a routing system */
    ZV_iw_agg_nat no_session{};      /* names no NAT session */
    // The expected values are not all statuses: types 15 and 16 answer with an all-ones handle.
    struct Case {
        ZV_U32 type;
        void *config;
        ZV_handle expect;
    } cases[] = {
        {2, nullptr, code(ZV_ERR_CONFIG)},
        {11, &any, code(ZV_ERR_FEATURE_DEPRECATED)},
        {36, &any, code(ZV_ERR_INVALID_IW_TYPE)},
        {15, &any, 0xFFFFFFFFu},
        {16, &any, 0xFFFFFFFFu},
        {18, &to_routing, code(ZV_ERR_HANDLE)},
        {8, &no_session, code(ZV_ERR_HANDLE)}, /* NAT: the index taken goes back */
        {23, &any, code(ZV_ERR_ZDRV_MODULE_UNINITIALIZED)}, /* BFD without its module */
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expect, ZV_IwFlowAggregationCreate(0, c.type, c.config)) << c.type;
    // All four indices are still free, so no refusal leaks one, whether it came before or after an
    // index was taken.
    EXPECT_EQ(4u, free_first());
}

// The parameter is a pair of aggregation type and the firmware feature that type needs.
class FlowAggFeature : public FlowAggTest, public ::testing::WithParamInterface<std::pair<ZV_U32, ZV_U32>> {};

TEST_P(FlowAggFeature, EachTypeNeedsItsFeature)
{
    const auto [type, feature] = GetParam();
    // up() must not follow this call: it rebuilds the image without 188 only, which would bring
    // the feature under test back.
    without_feature(feature);
    iw_config_ = bridgedemo_iw();
    ASSERT_TRUE(sys_init(default_context()));
    ZV_iw_agg_gtp any = gtp(); /* the feature is tested before the record is read */
    EXPECT_EQ(code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_IwFlowAggregationCreate(0, type, &any));
    // Feature 188 is still present here, so the untouched pool holds 40 + 1.
    EXPECT_EQ(41u, free_first());
}

// Host queue (6) needs feature 41, GTP (10) needs 75 and inter-system (18) needs 35.
INSTANTIATE_TEST_SUITE_P(Types, FlowAggFeature,
                         ::testing::Values(std::pair{6u, 41u}, std::pair{10u, 75u}, std::pair{18u, 35u}));

/* A bridging aggregation that names reserved index 7 takes that index, never
   one from the free list, and only once; after its delete the index is free
   for the other bridging type. */
TEST_F(FlowAggDispatch, AReservedIndexIsTakenByNumberOnly)
{
    ASSERT_TRUE(up(4));
    ZV_iw_agg_bridging any{};
    any.tag = 0x21;
    any.txfunc = kPlainTarget;
    any.mtu = 1536;
    any.fbp_drop_threshold = 0x80;
    any.reserved_index = 7;
    EXPECT_EQ(0x34200007u, ZV_IwFlowAggregationCreate(0, 2, &any));
    EXPECT_EQ(code(ZV_ERR_DUPLICATE), ZV_IwFlowAggregationCreate(0, 2, &any));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(0x34200007u));
    EXPECT_EQ(4u, free_first()); /* never on the list */
    EXPECT_EQ(0x34100007u, ZV_IwFlowAggregationCreate(0, 1, &any));
    // The pool still starts at 32: taking and freeing index 7 did not disturb the list.
    EXPECT_EQ(0x34600020u, create_hq(hq()));
}

/* ---- the common part ------------------------------------------------------------- */

class FlowAggCommon : public FlowAggTest {
protected:
    // Runs the common part alone for a host queue. The record is passed by value, so a case cannot
    // be altered by the call, while the policer state goes through the caller's pointer so that a
    // test can check it afterwards.
    ZV_status common(ZVI_common_fiwt c, ZV_U8 *state, ZV_U32 command = ZVI_FLOW_AGG_ALL)
    {
        ZV_U32 policer = 0;
        return ZVI_IwFlowAggDpsCommonSet(0, kHostQueue, &image_out, &enhanced_out, &c, nullptr, state, &policer,
                                         nullptr, command);
    }
    // These outlive a single call, so tests that loop over cases clear image_out before each one;
    // otherwise a bit could be left from the case before.
    ZVI_fiwt_image image_out{}, enhanced_out{};
};

TEST_F(FlowAggCommon, StatisticsNeedFlowStatistics)
{
    without_feature(188);
    iw_config_ = bridgedemo_iw();
    // With flow statistics off in the system configuration, a record that asks for a statmode is
    // refused as a whole.
    iw_config_.fiwst_enable = 0;
    ASSERT_TRUE(sys_init(default_context()));
    ZV_iw_agg_hq r = hq();
    r.statmode = 1;
    EXPECT_EQ(code(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE), create_hq(r));
    /* Without the mode bits in the command the modes are left out instead. */
    ZVI_common_fiwt c{};
    c.statmode = 1;
    c.iwft = 1;
    ZV_U8 state = 0;
    // The command names only the MTU. The type code is still written, but statmode is dropped
    // without an error.
    EXPECT_EQ(ZV_OK, common(c, &state, ZV_IW_FLOW_AGG_CMD_MTU));
    EXPECT_EQ(1u, Word6::iwft.get(image_out.w));
    EXPECT_EQ(0u, Word6::statmode.get(image_out.w));
}

TEST_F(FlowAggCommon, ImageCarriesTheCommonFields)
{
    ASSERT_TRUE(up(4));
    ZVI_common_fiwt c{};
    c.iw_modes = ZVI_IW_MODE_FIWST;
    c.iwft = 11;
    c.statmode = 1;
    c.intmode = 1;
    c.err_pkt_mode = 1;
    c.timestamp_mode = 1;
    c.interruptqueue = 7;
    c.ov_pool_mode = 1;
    c.prefix_mode = 1;
    c.prefix_length = 20;
    c.mtu = 1500;
    c.fbp_drop_threshold = 0x7FFFF;
    c.specific_length = 40; /* never more than 36 bytes */
    // The 36 bytes fill words 7 to 15, four to a word with the first byte highest, so word 7 is
    // 0x01020304 and word 15, the last, ends with byte 36 (0x24). The length of 40 is cut to fit.
    for (ZV_U32 k = 0; k < 36; k++)
        c.specific[k] = static_cast<ZV_U8>(k + 1);
    ZV_U8 state = 0;
    ASSERT_EQ(ZV_OK, common(c, &state));
    EXPECT_EQ(0x04200000u, image_out.w[2]);          /* bits 26 and 21 */
    EXPECT_EQ(20u, image_out.w[5]);
    EXPECT_EQ(0x05DCu, Word4::mtu.get(image_out.w));
    EXPECT_EQ(0x58DBu, Word6::type_mode.get(image_out.w)); /* 11 << 11 | 0xDB */
    // The division rounds down: 524287 / 8 gives 65535, the largest value of the field.
    EXPECT_EQ(0xFFFFu, Word6::fbp_drop_threshold.get(image_out.w)); /* 0x7FFFF in units of 8 */
    EXPECT_EQ(0x01020304u, image_out.w[7]);
    EXPECT_EQ(0x21222324u, image_out.w[15]);
}

TEST_F(FlowAggCommon, CongestionThresholdsStayBelow2To28)
{
    ASSERT_TRUE(up(4));
    // 0x0FFFFFFF is the largest accepted value and 0x10000000 the first refused. The last case has
    // a small threshold but no mode bit in the record, which is refused with a different status.
    struct Case {
        ZV_U32 threshold, modes;
        ZV_status expect;
    } cases[] = {
        {0x0FFFFFFF, ZVI_IW_MODE_FLOW_STAT, ZV_OK},
        {0x10000000, ZVI_IW_MODE_FLOW_STAT, code(ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE)},
        {0x100, 0, code(ZV_ERR_IW_MODES_ENHANCED_STAT_OR_FR_STAT_DISABLE)},
    };
    for (const Case &k : cases) {
        ZVI_common_fiwt c{};
        c.iw_modes = k.modes;
        c.cong_thresh_mode = 1;
        c.cong_thresh[0] = 1;
        c.cong_thresh[2] = k.threshold;
        image_out = enhanced_out = {};
        ZV_U8 state = 0;
        EXPECT_EQ(k.expect, common(c, &state)) << std::hex << k.threshold;
        if (k.expect == ZV_OK) {
            // Threshold 2 lands in word 3 of the enhanced image, and the enhanced bit is set in
            // the first image along with it.
            EXPECT_EQ(k.threshold, enhanced_out.w[3]);
            EXPECT_EQ(1u, Word6::enhanced.get(image_out.w));
        }
    }
}

TEST_F(FlowAggCommon, PolicerStatesDoNotSwitchDirectly)
{
    ASSERT_TRUE(up(4)); /* policer mode 1 */
    // States 1 and 2 are reached from 0 only, so a change between them takes two commands. A
    // refused request must leave the state as it was, which the last column checks.
    struct Case {
        ZV_U8 state, requested;
        ZV_U32 type;
        ZV_status expect;
        ZV_U8 after;
    } cases[] = {
        {1, 2, kHostQueue, code(ZV_ERR_IW_POLICER_BAD_MODE), 1},
        {2, 1, kHostQueue, code(ZV_ERR_IW_POLICER_BAD_MODE), 2},
        {0, 2, kHostQueue, ZV_OK, 2},
        {0, 2, kGtp, code(ZV_ERR_IW_POLICER_BAD_MODE), 0}, /* GTP cannot police elsewhere */
        {2, 0, kHostQueue, ZV_OK, 0},
        {0, 3, kHostQueue, code(ZV_ERR_IW_POLICER_BAD_MODE), 0},
    };
    for (const Case &k : cases) {
        ZVI_common_fiwt c{};
        c.policer_enable = k.requested;
        ZV_U8 state = k.state;
        ZV_U32 policer = 0;
        image_out = {};
        // Called directly because the cases vary the type, which common() fixes to a host queue.
        EXPECT_EQ(k.expect, ZVI_IwFlowAggDpsCommonSet(0, k.type, &image_out, &enhanced_out, &c, nullptr, &state,
                                                      &policer, nullptr, ZV_IW_FLOW_AGG_CMD_POLICER_ENABLE))
            << int(k.state) << "->" << int(k.requested);
        EXPECT_EQ(k.after, state);
        // Even when state 2 is accepted, the policer bit of the image stays 0: policing happens
        // elsewhere.
        EXPECT_EQ(0u, Mode::policer.get(image_out.w));
    }
}

TEST_F(FlowAggCommon, ExternalPolicingNeedsThePolicerModes)
{
    iw_config_ = bridgedemo_iw();
    // The same request, 0 to 2 on a host queue, is accepted with policer mode 1; only the
    // configuration makes it fail here.
    iw_config_.policer_mode = 0;
    ASSERT_TRUE(sys_init(default_context()));
    ZV_iw_agg_hq r = hq();
    r.policer_enable = 2;
    EXPECT_EQ(code(ZV_ERR_IW_MODES_POLICER_DISABLE), create_hq(r));
}

/* ---- life cycle ------------------------------------------------------------------ */

class FlowAggLife : public FlowAggTest {};

TEST_F(FlowAggLife, DisableAndEnableMoveTheTypeCode)
{
    ASSERT_TRUE(up(4));
    const ZV_handle h = create_hq(hq());
    ASSERT_EQ(0x34600020u, h);
    const uintptr_t e = fiwt(32);
    EXPECT_EQ(1u, Word6::iwft.load(e));
    // Enable and disable differ when repeated: enabling an enabled aggregation is an error,
    // disabling a disabled one succeeds.
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_ENABLE_FAILED), ZV_IwFlowAggregationEnable(h));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDisable(h));
    EXPECT_EQ(0u, Word6::iwft.load(e));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDisable(h));
    /* While disabled by the user, internal enables leave it alone. */
    EXPECT_EQ(ZV_OK, ZVI_IwFlowAggEnable(h, entry(h)->state, e));
    EXPECT_EQ(0u, Word6::iwft.load(e));
    // Only the user's own enable ends a user's disable; it writes code 1 for the host queue again.
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationEnable(h));
    EXPECT_EQ(1u, Word6::iwft.load(e));
    /* Another code in the FIWT is not the one to disable. */
    Word6::iwft.update(e, 3);
    // Disable compares the code with the one the type should have, here 1, and refuses on finding
    // 3.
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_DISABLE_FAILED), ZV_IwFlowAggregationDisable(h));
}

TEST_F(FlowAggLife, TypesWithoutACodeGetBackTheOneTheyHad)
{
    ASSERT_TRUE(up(4));
    /* An aggregation of type 26 as its creator left it: code 3 written. */
    const ZV_handle h = 0x35A00021u;
    // The entry is filled by hand, without a create. Index 33 therefore stays on the free list,
    // which does no harm as long as this test creates nothing.
    ZVI_iw_flow_agg_entry *e = entry(h);
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->type = 26;
    const uintptr_t f = fiwt(33);
    Word6::iwft.update(f, 3);
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDisable(h));
    EXPECT_EQ(0u, Word6::iwft.load(f));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationEnable(h));
    // The type itself yields no code, so enable has to bring back the one that was in place before
    // the disable.
    EXPECT_EQ(3u, Word6::iwft.load(f)); /* not the all-ones 31 */
}

TEST_F(FlowAggLife, DeleteRefusesWhileUsed)
{
    ASSERT_TRUE(up(4));
    const ZV_handle h = create_hq(hq());
    ZVI_iw_flow_agg_entry *e = entry(h);
    // Each counter is raised alone and put back to 0, so every refusal has a single cause.
    // References from PCE results have their own status.
    struct Case {
        ZV_U16 ZVI_iw_flow_agg_entry::*field;
        ZV_status expect;
    } cases[] = {
        {&ZVI_iw_flow_agg_entry::committed_uses, code(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY)},
        {&ZVI_iw_flow_agg_entry::pending_uses, code(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY)},
        {&ZVI_iw_flow_agg_entry::pce_refs, code(ZV_ERR_IW_FLOW_AGG_USED_BY_PCE_RESULTS)},
    };
    for (const Case &c : cases) {
        e->*c.field = 1;
        EXPECT_EQ(c.expect, ZV_IwFlowAggregationDelete(h));
        e->*c.field = 0;
    }
    e->use_mark = 1;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(h));
    e->use_mark = 0;
    // The refused deletes gave nothing back: 3 of 4 are free until the one that succeeds.
    EXPECT_EQ(3u, free_first());
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    EXPECT_EQ(4u, free_first());
    // The record asked for a threshold of 0x80, so 0xFFFF shows that delete rewrote the FIWT entry
    // and did not merely free the index.
    EXPECT_EQ(0xFFFFu, Word6::fbp_drop_threshold.load(fiwt(32)));
    EXPECT_EQ(0u, Mode::ov_pool_mode.load(fiwt(32)));
}

TEST_F(FlowAggLife, HandlesOfOtherClassesAreRefused)
{
    ASSERT_TRUE(up(4));
    ZV_iw_agg_hq r = hq();
    // These are classes 16, 36 and 63, neither of the aggregation classes 13 and 14, so the class
    // is refused before any entry is looked up.
    for (ZV_handle h : {0x40200000u, 0x90100001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowAggregationDelete(h));
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowAggregationEnable(h));
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowAggregationModifyCmd(h, 0, 0, &r));
    }
    // Nothing was created at index 32, yet the answer is a configuration error and not the
    // uninitialized status: the arguments are judged before the entry.
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwFlowAggregationModify(0x34600020u, 0, 0, 0x2000000, nullptr));
}

TEST_F(FlowAggLife, DenyAggregationDropsWithoutATypeCode)
{
    ASSERT_TRUE(up(4));
    // This entry is in place right after system init, with no create. Type code 0 is also what a
    // disabled aggregation has, and word 4 is wholly 0, its MTU included.
    const uintptr_t e = fiwt(ZVI_FLOW_AGG_DENY_INDEX);
    EXPECT_EQ(0u, Word6::iwft.load(e));
    EXPECT_EQ(0xFFFFu, Word6::fbp_drop_threshold.load(e));
    EXPECT_EQ(0u, Word4::load(e));
}

} // namespace
