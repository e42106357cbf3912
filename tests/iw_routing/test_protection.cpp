// Protection switching nodes (aggregation type 29) through the real modules:
// which aggregation a node of each level may name as a path, 1+1 trees and
// their pairing at the root, and the use counts of the paths.
#define ZVI_SOURCE "../tests/iw_routing/test_protection"
#include "iw_routing/routing_fixture.h"

#include <vector>

#include "iw/protection/zvi_iw_protection.h"
#include "zdrv_iw_protection.h"

namespace {

class Protection : public RoutingTest {
protected:
    /* A generic aggregation laid by hand, as its create leaves it (its
       output, a bound channel or an engine object, is no concern here). */
    static ZV_handle generic()
    {
        const ZV_handle h = ZVI_GetFlowAggHandle(0, 0, ZV_IW_FLOW_AGG_GENERIC);
        EXPECT_FALSE(ZV_ERROR_P(h));
        ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
        e->state = ZVI_FLOW_AGG_STATE_IN_USE;
        e->type = ZV_IW_FLOW_AGG_GENERIC;
        e->handle = h;
        e->binding = -1;
        return h;
    }
    static ZV_handle node(ZV_U8 level, ZV_handle a, ZV_handle b, ZV_U8 configuration = ZV_IW_PROTECTION_ONE_ACTIVE)
    {
        ZV_iw_agg_protection_switch c{};
        c.tag = 0x29;
        c.node_level = level;
        c.configuration = configuration;
        c.path[0].flow_agg = a;
        c.path[1].flow_agg = b;
        return ZV_IwFlowAggregationCreate(0, 29, &c);
    }
    static bool is_agg(ZV_handle h) { return zvi::handle_class(h) == ZVI_HANDLE_IW_FLOW_AGG; }
    static ZV_U16 uses(ZV_handle h) { return agg_entry(h).service.ref_count; }
};

/* A node names generic aggregations at level 2 only, and protection nodes
   exactly one level below its own. */
TEST_F(Protection, PathsPairWithTheLevelBelow)
{
    ASSERT_TRUE(up(48));
    const ZV_handle g1 = generic(), g2 = generic();
    ASSERT_TRUE(is_agg(g1) && is_agg(g2)) << std::hex << g1 << " " << g2;
    const ZV_handle l2a = node(2, g1, g2), l2b = node(2, g2, g1);
    ASSERT_TRUE(is_agg(l2a) && is_agg(l2b)) << std::hex << l2a << " " << l2b;
    const ZV_handle l1a = node(1, l2a, l2b), l1b = node(1, l2b, l2a);
    ASSERT_TRUE(is_agg(l1a) && is_agg(l1b)) << std::hex << l1a << " " << l1b;

    struct Case {
        const char *what;
        ZV_U8 level;
        ZV_handle a, b;
        ZV_U8 configuration;
        ZV_U32 error;
    };
    const ZV_handle routed = agg4();
    const std::vector<Case> cases = {
        {"level 0 over level 1", 0, l1a, l1b, ZV_IW_PROTECTION_ONE_ACTIVE, ZV_OK},
        {"level 0 over level 2", 0, l2a, l2b, ZV_IW_PROTECTION_ONE_ACTIVE, ZV_ERR_IW_PROTECTION_SWITCH_INVALID_NODE_LEVEL},
        {"level 0 over generic", 0, g1, g2, ZV_IW_PROTECTION_ONE_ACTIVE, ZV_ERR_IW_PROTECTION_SWITCH_INVALID_NODE_LEVEL},
        {"level 1 over level 1", 1, l1a, l1b, ZV_IW_PROTECTION_ONE_ACTIVE, ZV_ERR_IW_PROTECTION_SWITCH_INVALID_NODE_LEVEL},
        {"level 1 over generic", 1, g1, g2, ZV_IW_PROTECTION_ONE_ACTIVE, ZV_ERR_IW_PROTECTION_SWITCH_INVALID_NODE_LEVEL},
        {"level 2 over level 2", 2, l2a, l2b, ZV_IW_PROTECTION_ONE_ACTIVE, ZV_ERR_IW_PROTECTION_SWITCH_INVALID_NODE_LEVEL},
        {"level 2 over a routing aggregation", 2, routed, g2, ZV_IW_PROTECTION_ONE_ACTIVE,
         ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"1+1 at level 2", 2, g1, g2, ZV_IW_PROTECTION_1_PLUS_1, ZV_ERR_IW_PROTECTION_SWITCH_INVALID_SECTION_CONFIGURATION},
        {"level 3", 3, g1, g2, ZV_IW_PROTECTION_ONE_ACTIVE, ZV_ERR_IW_PROTECTION_SWITCH_INVALID_NODE_LEVEL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZV_U32 free_before = free_aggs();
        const ZV_U16 uses_a = uses(c.a), uses_b = uses(c.b);
        zdrv_test::ErrorCapture errors;
        const ZV_handle h = node(c.level, c.a, c.b, c.configuration);
        if (c.error == ZV_OK) {
            ASSERT_TRUE(is_agg(h)) << std::hex << h;
            EXPECT_EQ(uses_a + 1, uses(c.a));
            ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
            EXPECT_EQ(uses_a, uses(c.a));
            continue;
        }
        EXPECT_EQ(code(c.error), h);
        EXPECT_EQ(free_before, free_aggs()) << "a refused node keeps no aggregation";
        EXPECT_EQ(uses_a, uses(c.a)) << "nor a use of its paths";
        EXPECT_EQ(uses_b, uses(c.b));
    }
}

/* A 1+1 node below the root makes the root's paths a 1+1 pair: both or
   neither; the root of such a tree is marked for the lookups that refuse
   to point at it. */
TEST_F(Protection, OnePlusOneTreesPairAtTheRoot)
{
    ASSERT_TRUE(up(48));
    const ZV_handle g1 = generic(), g2 = generic();
    const ZV_handle l2a = node(2, g1, g2), l2b = node(2, g2, g1);
    const ZV_handle plus = node(1, l2a, l2b, ZV_IW_PROTECTION_1_PLUS_1);
    const ZV_handle plus2 = node(1, l2b, l2a, ZV_IW_PROTECTION_1_PLUS_1);
    const ZV_handle single = node(1, l2a, l2b);
    ASSERT_TRUE(is_agg(plus) && is_agg(plus2) && is_agg(single));
    EXPECT_EQ(1u, ZVI_IsIwProtectionHierarchy1Plus1(plus));
    EXPECT_EQ(0u, ZVI_IsIwProtectionHierarchy1Plus1(single));

    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_PROTECTION_SWITCH_UNMATCHED_LSP_CONFIGURATION), node(0, plus, single));
    }
    const ZV_handle root = node(0, plus, plus2);
    ASSERT_TRUE(is_agg(root)) << std::hex << root;
    EXPECT_EQ(1u, ZVI_IsIwProtectionHierarchy1Plus1(root));
    const ZV_handle plain_root = node(0, single, single);
    ASSERT_TRUE(is_agg(plain_root)) << std::hex << plain_root;
    EXPECT_EQ(0u, ZVI_IsIwProtectionHierarchy1Plus1(plain_root));
    EXPECT_EQ(2u, uses(single));

    /* a path of a root moves only to a node of the same kind */
    ZV_iw_agg_protection_switch m{};
    m.path[0].flow_agg = plus;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_IW_PROTECTION_SWITCH_CONFIGURATION_MISMATCH_PREVIUOS),
              ZV_IwFlowAggregationModifyCmd(plain_root, ZV_IW_PROTECTION_CMD_PATH_0, 0, &m));
    EXPECT_EQ(2u, uses(single));
    EXPECT_EQ(1u, uses(plus));
}

/* A node's counters: statistics type 1 reads its general counters as for
   any aggregation type but 19 and 22, type 14 its protection counters. */
TEST_F(Protection, ANodesGeneralCountersAreReadAsType1)
{
    ASSERT_TRUE(up(48));
    const ZV_handle g1 = generic(), g2 = generic();
    const ZV_handle n = node(2, g1, g2);
    ASSERT_TRUE(is_agg(n)) << std::hex << n;
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(0);
    const uintptr_t fiwst = bases[ZVI_IW_BASE_FIWST + 1] + 32 * zvi::handle_index(n);
    const uintptr_t gt = bases[ZVI_IW_BASE_GT_FIWST + 1] + 8 * zvi::handle_index(n);
    zvl_be_store32(gt, 100);      /* forward packets */
    zvl_be_store32(gt + 4, 6400); /* forwarded bytes */
    zvl_be_store16(fiwst + 4, 3); /* FBP drops */
    zvl_be_store16(fiwst + 26, 5); /* denied */
    ZV_iw_flow_stats general{};
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(n, ZV_IW_STAT_FLOW_AGG, &general));
    EXPECT_EQ(100u, general.forward_packets[1]);
    EXPECT_EQ(6400u, general.forwarded_bytes[1]);
    EXPECT_EQ(3u, general.fbp_drop_packets[1]);
    EXPECT_EQ(5u, general.denied_packets[1]);
    ZV_iw_protection_switch_flow_stats own{};
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(n, ZV_IW_STAT_PROTECTION_SWITCHING, &own));
    EXPECT_EQ(100u, own.forwarded_packets[1]);
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(n));
}

} // namespace
