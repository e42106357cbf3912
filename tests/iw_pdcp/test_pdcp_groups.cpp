// GTP/PDCP statistics groups: the system, group handles, the members that
// GTP and PDCP aggregations bring, and the counters with their differences.
#include "iw_pdcp/pdcp_fixture.h"

#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw.h"

namespace {

// Follows statistics groups from the creation of their system to the reading of their counters.
// The group system has to be created before the commit and single groups after it, which the
// bring-up helper takes care of for most tests. Aggregations that name a group raise its member
// count, and a group with members cannot be deleted. The tests set the counters directly in the
// table's host memory, and compare the driver's totals, differences and elapsed time with them.
class PdcpGroups : public PdcpTest {
protected:
    /* init, a system of `count` groups, the PDCP system, the commit. */
    ::testing::AssertionResult groups_up(ZV_U32 count)
    {
        if (auto r = init(); !r)
            return r;
        // This must come before the commit, which closes the system create with a registry state
        // error.
        if (ZV_status s = ZV_IwGtpPdcpGroupStatsSystemCreate(0, count); s != ZV_OK)
            return ::testing::AssertionFailure() << "system " << std::hex << s;
        const ZV_pdcp_system sys{32, qnode_, qnode_};
        if (ZV_status s = ZV_PdcpSystemCreate(0, &sys); s != ZV_OK)
            return ::testing::AssertionFailure() << "PDCP " << std::hex << s;
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    static ZVI_iw_gtp_pdcp_group_stats *block() { return zvi::find<zvi::slot::IwGlobal>(0)->gtp_pdcp_group_stats; }
    static uintptr_t counters(ZV_handle g)
    {
        // The index is taken from the handle without a check against the group count, so pass only
        // handles within it.
        return block()->table_host + uintptr_t{zvi::handle_index(g)} * ZVI_GTP_PDCP_GROUP_BYTES;
    }
    static ZV_U32 members(ZV_handle g) { return block()->groups[zvi::handle_index(g)].members; }
};

TEST_F(PdcpGroups, SystemOnceBeforeTheCommit)
{
    ASSERT_TRUE(init());
    EXPECT_EQ(code(ZV_ERR_ZELVANE), ZV_IwGtpPdcpGroupStatsSystemCreate(4, 2));
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwGtpPdcpGroupStatsSystemCreate(0, 0x10000)); /* taken as 16 bits: 0 */
    ASSERT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsSystemCreate(0, 2));
    EXPECT_EQ(code(ZV_ERR_GTP_PDCP_GROUP_STATS_SYSTEM_ALREADY_CREATED), ZV_IwGtpPdcpGroupStatsSystemCreate(0, 2));
    EXPECT_EQ(code(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwGtpPdcpGroupStatsCreate(0)); /* before the commit */
    ASSERT_TRUE(commit());
    EXPECT_EQ(block()->table, ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), ZVI_GTP_PDCP_GROUP_TA) & ~7u); /* less its bus code */
    EXPECT_EQ(code(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwGtpPdcpGroupStatsSystemCreate(0, 2));
}

// A handle is 0xAC000000 plus the group's index. With two groups the third create fails, and a
// deleted index is handed out again.
TEST_F(PdcpGroups, HandlesFromTheFreeList)
{
    ASSERT_TRUE(groups_up(2));
    zvl_be_store32(counters(0xAC000000u), 0x55); /* a leftover the create clears */
    EXPECT_EQ(0xAC000000u, ZV_IwGtpPdcpGroupStatsCreate(0));
    EXPECT_EQ(0u, zvl_be_load32(counters(0xAC000000u)));
    EXPECT_EQ(0xAC000001u, ZV_IwGtpPdcpGroupStatsCreate(0));
    EXPECT_EQ(code(ZV_ERR_NO_GTP_PDCP_GROUP_STATS), ZV_IwGtpPdcpGroupStatsCreate(0));
    EXPECT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsDelete(0xAC000000u));
    EXPECT_EQ(0xAC000000u, ZV_IwGtpPdcpGroupStatsCreate(0));
    ZV_iw_gtp_group_stats s{};
    // The first handle has index 2, one past the last group; the other two differ from a valid
    // handle in their upper bits.
    for (ZV_handle bad : {0xAC000002u, 0xAC100000u, 0xB0000000u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwGtpPdcpGroupStatsDelete(bad));
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwGtpPdcpGroupStatsRetrieve(bad, 0, &s));
    }
}

TEST_F(PdcpGroups, NamedGroupsStayUntilTheAggregationLeaves)
{
    ASSERT_TRUE(groups_up(2));
    const ZV_handle g0 = ZV_IwGtpPdcpGroupStatsCreate(0), g1 = ZV_IwGtpPdcpGroupStatsCreate(0);
    ZV_iw_agg_pdcp r = pdcp();
    r.group_stats_a = g0;
    const ZV_handle h = create_pdcp(r);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // Only 0x80 of the two masked bits is set while group A is named and group B is left at zero.
    EXPECT_EQ(0x0080u, fiwt_half(h, 16) & 0xC0);
    EXPECT_EQ(0u, fiwt_half(h, 56));
    ZV_iw_agg_gtp t = gtp();
    t.group_stats_a = g0;
    t.group_stats_b = g1;
    const ZV_handle gtp_agg = create_gtp(t);
    ASSERT_FALSE(ZV_ERROR_P(gtp_agg));
    // Both aggregations name g0, which makes two members; only the GTP one names g1.
    EXPECT_EQ(2u, members(g0));
    EXPECT_EQ(1u, members(g1));
    EXPECT_EQ(code(ZV_ERR_GTP_PDCP_GROUP_STATS_FLOW_AGGS_NOT_DELETED), ZV_IwGtpPdcpGroupStatsDelete(g0));

    // Deleting the GTP aggregation leaves both of its groups: g0 drops from 2 to 1 and g1 from 1
    // to 0. The modify below then moves the last member, giving 0 and 1.
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(gtp_agg));
    r.group_stats_a = g1; /* the PDCP aggregation moves to the other group */
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZV_PDCP_CMD_GROUP_A, &r));
    // The halfword at byte 56 holds the index of group A, so it goes from 0 to 1 with the move.
    EXPECT_EQ(1u, fiwt_half(h, 56));
    EXPECT_EQ(0u, members(g0));
    EXPECT_EQ(1u, members(g1));
    EXPECT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsDelete(g0));
    EXPECT_EQ(code(ZV_ERR_GTP_PDCP_GROUP_STATS_FLOW_AGGS_NOT_DELETED), ZV_IwGtpPdcpGroupStatsDelete(g1));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    EXPECT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsDelete(g1));

    /* a GTP aggregation naming a group past the count joins nothing */
    t.group_stats_a = 0xAC000007u;
    // Zero names no group. It also replaces the handle of the deleted g1, so the index past the
    // count is the only cause of the error.
    t.group_stats_b = 0;
    EXPECT_EQ(code(ZV_ERR_ZDRV), create_gtp(t));
}

TEST_F(PdcpGroups, RetrieveReportsDifferencesAndTime)
{
    ASSERT_TRUE(groups_up(1));
    const ZV_handle g = ZV_IwGtpPdcpGroupStatsCreate(0);
    const uintptr_t c = counters(g);
    for (ZV_U32 k = 0; k < 5; k++)
        zvl_be_store32(c + 4 * k, 0x100 * (k + 1));
    // Set just below the 32-bit limit so that the next reading wraps.
    zvl_be_store32(c + 4, 0xFFFFFFF0u);
    ZV_iw_pdcp_group_stats s{};
    s.difference[0] = 0xAAAA;
    s.elapsed[1] = 0xBBBB;
    ASSERT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsRetrieve(g, ZV_GTP_PDCP_GROUP_STATS_PDCP, &s));
    EXPECT_EQ(0x100u, s.counter[0][1]);
    EXPECT_EQ(0x500u, s.counter[4][1]);
    EXPECT_EQ(0xAAAAu, s.difference[0]); /* the caller's until a second read */
    EXPECT_EQ(0u, s.elapsed[1]);

    zvl_be_store32(c, 0x180);
    zvl_be_store32(c + 4, 0x10); /* wrapped */
    (void)ZVL_Delay(50);
    ASSERT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsRetrieve(g, ZV_GTP_PDCP_GROUP_STATS_PDCP, &s));
    EXPECT_EQ(0x80u, s.difference[0]);
    // 0x10 minus 0xFFFFFFF0 is 0x20 modulo 2^32. Added to the old total this gives 0x100000010,
    // hence a high word of 1 and a low word of 0x10 below.
    EXPECT_EQ(0x20u, s.difference[1]);
    EXPECT_EQ(0u, s.difference[2]);
    EXPECT_EQ(1u, s.counter[1][0]); /* the 64-bit total carried */
    EXPECT_EQ(0x10u, s.counter[1][1]);
    EXPECT_EQ(0u, s.elapsed[0]);
    EXPECT_GE(s.elapsed[1], 50u);

    /* a GTP read: four counters, its own record layout */
    ZV_iw_gtp_group_stats t{};
    // The word goes from 0x400 to 0x410. The record passed in is new and zeroed, yet the
    // difference is 0x10 and not 0x410: the previous reading is kept with the group, not in the
    // caller's record, and PDCP and GTP reads share it.
    zvl_be_store32(c + 12, 0x410);
    ASSERT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsRetrieve(g, 10, &t));
    EXPECT_EQ(0x10u, t.difference[3]);
    EXPECT_EQ(0x410u, t.counter[3][1]);
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), ZV_IwGtpPdcpGroupStatsRetrieve(g, 10, nullptr));
}

// A remove at zero and an add at 0xFFFF are refused and do not wrap. A wrap to zero would let a
// group be deleted while aggregations still name it.
TEST_F(PdcpGroups, MembershipNeverWraps)
{
    ASSERT_TRUE(groups_up(1));
    const ZV_handle g = ZV_IwGtpPdcpGroupStatsCreate(0);
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZVI_IwGtpPdcpGroupStatsRemove(g));
    // Written directly, since reaching the limit through real aggregations would take 65,535
    // joins.
    block()->groups[0].members = 0xFFFF;
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZVI_IwGtpPdcpGroupStatsAdd(g));
    EXPECT_EQ(0xFFFFu, members(g));
    // Index 1 is past the end of a one-group system, and the internal add checks that itself.
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZVI_IwGtpPdcpGroupStatsAdd(0xAC000001u));
}

} // namespace
