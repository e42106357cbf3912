// Routing systems and route flows through the real routing module: the
// system's handle, its LPM slice and build, the default treatment, refused
// creates, and route flows as a table of modes, modifies and counters.
#define ZVI_SOURCE "../tests/iw_routing/test_routing_systems"
#include "iw_routing/routing_fixture.h"

#include <vector>

#include "iw/classifier/zvi_iw_lpm.h"

namespace {

class RoutingSystems : public RoutingTest {
protected:
    static ZVI_iw_general_flow_block &v4_routes(ZV_handle s) { return ZVI_IwRoutingEntry(s)->ipv4.flows; }
    static ZVI_iw_general_flow_block &v6_routes(ZV_handle s) { return ZVI_IwRoutingEntry(s)->ipv6.flows; }
    static ZV_U32 free_length(const ZVI_iw_general_flow_block &b)
    {
        ZV_U32 n = 0;
        for (ZV_S32 i = b.head; i >= 0 && n < 64; i = b.entries[i].next_free)
            n++;
        return n;
    }
    static ZV_U16 committed(ZV_handle a) { return agg_entry(a).committed_uses; }
    static ZV_U16 pending(ZV_handle a) { return agg_entry(a).pending_uses; }

    static ZV_flow_route_ipv4 route(ZV_handle agg, ZV_U32 dst, ZV_U32 mask, ZV_U8 mode = 1)
    {
        return ZV_flow_route_ipv4{agg, dst, mask, mode};
    }
    /* The first-level entry a 32-bit key reaches (12 bits). */
    static ZV_U16 first_level_result(ZV_handle s, ZV_U32 key)
    {
        ZVI_lpm_trie t{};
        EXPECT_EQ(ZV_OK, ZVI_IwRouteIPv4Trie(0, zvi::handle_index(s), &t));
        return zvl_be_load16(t.table + (key >> 20) * 8u + 6);
    }
};

TEST_F(RoutingSystems, CreateLaysTheSliceAndTheBuildNeedsTheDefault)
{
    ASSERT_TRUE(up());
    const ZV_handle s = routing(ipv4_lpm());
    ASSERT_EQ(0x40000000u, s) << std::hex << s;
    ZVI_lpm_trie t{};
    ASSERT_EQ(ZV_OK, ZVI_IwRouteIPv4Trie(0, 0, &t));
    for (ZV_U32 i = 0; i < ZVI_LPM_FIRST_LEVEL_32; i++)
        ASSERT_EQ(ZVI_ROUTE_LPM_FLAGS, zvl_be_load16(t.table + i * 8u + 4)) << i;
    EXPECT_EQ(0x40000001u, routing(ipv4_lpm()));

    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_MUST_SPECIFY_DEFAULT_LPM_TREATMENT), ZV_IwSystemBuild(s));
        EXPECT_EQ(code(ZV_ERR_BAD_L3_PROTOCOL), ZV_IwSystemSpecifyDefault(s, 0x34000020u, 7));
        EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_IwSystemSpecifyDefault(s, 0x38000020u, 21));
    }
    const ZV_handle a = agg4();
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG, zvi::handle_class(a)) << std::hex << a;
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, a, ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_TRUE(v4_routes(s).flags & ZVI_ROUTE_TABLE_BUILT);
    EXPECT_EQ(zvi::handle_index(a), first_level_result(s, 0x0A000001u)) << "the default answers every key";
    /* The tree is laid once: a later default does not rebuild it. */
    const ZV_handle b = agg4();
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, b, ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(zvi::handle_index(a), first_level_result(s, 0x0A000001u));
}

TEST_F(RoutingSystems, ARefusedCreateGivesItsIndexBack)
{
    ASSERT_TRUE(up());
    const ZV_U32 before = pool_length(routing_pool());
    ZV_iw_sys_routing c = ipv4_lpm();
    c.ipv4_sys_info = nullptr;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_IW_IPV4_SYS_INFO_UNINITIALIZED), routing(c));
    EXPECT_EQ(before, pool_length(routing_pool()));
    c = ipv4_lpm(ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_MPLS);
    c.mpls_sys_info = nullptr;
    EXPECT_EQ(code(ZV_ERR_IW_MPLS_SYS_INFO_UNINITIALIZED), routing(c));
    EXPECT_EQ(before, pool_length(routing_pool()));
    /* The index the refusals gave back is the next create's. */
    EXPECT_EQ(0x40000000u, routing(ipv4_lpm()));
    EXPECT_EQ(0x40000001u, routing(ipv4_lpm()));
    EXPECT_EQ(code(ZV_ERR_NO_FREE_IW_SYS), routing(ipv4_lpm()));
}

TEST_F(RoutingSystems, DeleteGivesEverythingBackAndTheIndexIsTakenAgain)
{
    ASSERT_TRUE(up());
    const ZV_handle s = routing(ipv4_lpm(ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_IPV6));
    ASSERT_EQ(0x40000000u, s);
    const ZV_handle a = agg4();
    ZV_flow_route_ipv4 r = route(a, 0x0A000000u, 0xFF000000u);
    const ZV_handle f = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r);
    ASSERT_EQ(0x30000000u, f) << std::hex << f;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZV_IwSystemDelete(s));
    }
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f));
    ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(s));
    /* the index goes back at the tail of the free list */
    EXPECT_EQ(0x40000001u, routing(ipv4_lpm()));
    EXPECT_EQ(0x40000000u, routing(ipv4_lpm()));
}

TEST_F(RoutingSystems, RouteFlowsAsATable)
{
    ASSERT_TRUE(up());
    const ZV_handle s = routing(ipv4_lpm());
    const ZV_handle a = agg4(), b = agg4(), c = agg4();
    ZVI_iw_general_flow_block &t = v4_routes(s);

    /* mode 0 is taken as 1 and written back; 3 is no mode */
    ZV_flow_route_ipv4 r0 = route(a, 0x0A000000u, 0xFF000000u, 0);
    const ZV_handle f0 = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r0);
    ASSERT_EQ(0x30000000u, f0) << std::hex << f0;
    EXPECT_EQ(ZV_ROUTE_FORWARD, r0.process_mode);
    EXPECT_EQ(f0, ZV_IwFlowRouteGet(s, 0x0A000000u, 0xFF000000u));
    EXPECT_EQ(1u, pending(a));
    EXPECT_EQ(0u, committed(a));
    const ZV_U32 free_before = free_length(t);
    {
        zdrv_test::ErrorCapture errors;
        ZV_flow_route_ipv4 bad = route(a, 0x0B000000u, 0xFF000000u, 3);
        EXPECT_EQ(code(ZV_ERR_INVALID_PROCESS_MODE), ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &bad));
        bad = route(0x38000020u, 0x0B000000u, 0xFF000000u, 1);
        EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &bad));
        EXPECT_EQ(free_before, free_length(t)) << "a refused create takes no entry";
        /* not yet in the tree */
        ZV_flow_route_ipv4 to_b = route(b, 0x0A000000u, 0xFF000000u);
        EXPECT_EQ(code(ZV_ERR_IW_FLOW_NOT_ACTIVE),
                  ZV_IwFlowModify(s, f0, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_ROUTE_CMD_AGGREGATION, &to_b));
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowRouteGet(s, 0x0B000000u, 0xFF000000u));
    }
    ZV_flow_route_ipv4 r1 = route(a, 0x0B000000u, 0xFF000000u, ZV_ROUTE_NO_AGG);
    const ZV_handle f1 = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r1);
    ASSERT_EQ(0x30000001u, f1);

    /* the build installs them */
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, c, ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(ZVI_IW_FLOW_IN_USE | ZVI_IW_FLOW_WRITTEN, t.entries[0].state);
    EXPECT_EQ(1u, committed(a));
    EXPECT_EQ(0u, pending(a));

    /* mode 0 (now): the tree and the counters change at once */
    ZV_flow_route_ipv4 to_b = route(b, 0x0A000000u, 0xFF000000u);
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f0, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_ROUTE_CMD_AGGREGATION, &to_b));
    EXPECT_EQ(0u, committed(a));
    EXPECT_EQ(1u, committed(b));
    EXPECT_EQ(b, t.entries[0].committed);

    /* mode 1 (at the build): pending until then */
    ZV_flow_route_ipv4 to_c = route(c, 0x0A000000u, 0xFF000000u);
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f0, ZV_IW_FLOW_UPDATE_DEFERRED, ZV_ROUTE_CMD_AGGREGATION, &to_c));
    EXPECT_EQ(1u, committed(b));
    EXPECT_EQ(1u, pending(c));
    EXPECT_TRUE(t.entries[0].state & ZVI_IW_FLOW_AGG_PENDING);
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(0u, committed(b));
    EXPECT_EQ(1u, committed(c));
    EXPECT_EQ(0u, pending(c));

    /* a new destination through mode 1 moves the key the build installs */
    ZV_flow_route_ipv4 moved = route(c, 0x0C000000u, 0xFF000000u);
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f0, ZV_IW_FLOW_UPDATE_DEFERRED, ZV_ROUTE_CMD_DESTINATION, &moved));
    EXPECT_EQ(f0, ZV_IwFlowRouteGet(s, 0x0C000000u, 0xFF000000u)) << "the requested key";
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(0x0C000000u, static_cast<const ZVI_route_info_ipv4 *>(t.entries[0].specific)->inst_dst);

    /* the last free entry, then none */
    std::vector<ZV_handle> more;
    for (ZV_U32 i = 2; i < 8; i++) {
        ZV_flow_route_ipv4 r = route(a, (0x10u + i) << 24, 0xFF000000u);
        more.push_back(ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r));
        ASSERT_EQ(ZVI_HANDLE_IW_FLOW, zvi::handle_class(more.back())) << i;
    }
    EXPECT_EQ(0u, free_length(t));
    ZV_flow_route_ipv4 one_more = route(a, 0x20000000u, 0xFF000000u);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_NO_FREE_FLOW), ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &one_more));
    EXPECT_EQ(6u, pending(a));
}

TEST_F(RoutingSystems, Ipv6AddressModeZeroKeepsTheFirstEightBytes)
{
    ASSERT_TRUE(up());
    v6_.ipv6_option = 0; /* a host-route hash for the full-address route */
    const ZV_handle s = routing(ipv4_lpm(ZV_IW_ROUTING_IPV6));
    ASSERT_EQ(0x40000000u, s) << std::hex << s;
    const ZV_handle a = agg6();
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG, zvi::handle_class(a)) << std::hex << a;
    ZV_flow_route_ipv6 r{};
    r.flow_agg = a;
    r.address_mode = 0;
    for (ZV_U32 k = 0; k < 16; k++)
        r.dst_address[k] = static_cast<ZV_U8>(0x20 + k);
    std::memset(r.dst_mask, 0xFF, 4);
    const ZV_handle f = ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &r);
    ASSERT_EQ(0x30100000u, f) << std::hex << f;
    const auto &i = *static_cast<const ZVI_route_info_ipv6 *>(v6_routes(s).entries[0].specific);
    EXPECT_EQ(0x20u, i.dst[0]);
    EXPECT_EQ(0x27u, i.dst[7]);
    for (ZV_U32 k = 8; k < 16; k++)
        EXPECT_EQ(0u, i.dst[k]) << k;
    r.address_mode = ZV_ROUTE_IPV6_FULL_ADDRESS;
    const ZV_handle g = ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &r);
    ASSERT_EQ(0x30100001u, g);
    const auto &j = *static_cast<const ZVI_route_info_ipv6 *>(v6_routes(s).entries[1].specific);
    EXPECT_EQ(0x2Fu, j.dst[15]);
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, a, ZV_IW_DEFAULT_IPV6));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(2u, agg_entry(a).committed_uses);
}

TEST_F(RoutingSystems, RouteEnableAndDisableTakeTheRouteOutOfTheTree)
{
    ASSERT_TRUE(up());
    const ZV_handle s = routing(ipv4_lpm());
    const ZV_handle a = agg4(), d = agg4();
    ZV_flow_route_ipv4 r = route(a, 0x0A000000u, 0xFF000000u);
    const ZV_handle f = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r);
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, d, ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(zvi::handle_index(a), first_level_result(s, 0x0A100000u));
    ASSERT_EQ(ZV_OK, ZV_IwFlowDisable(s, f));
    EXPECT_EQ(zvi::handle_index(d), first_level_result(s, 0x0A100000u));
    ASSERT_EQ(ZV_OK, ZV_IwFlowEnable(s, f));
    EXPECT_EQ(zvi::handle_index(a), first_level_result(s, 0x0A100000u));
}

/* A write-through move the tree cannot take (four nodes, and a full-length
   key needs more below the first level) is refused with the tree's
   ZV_ERR_HANDLE and changes nothing: the flow still answers for its old key,
   its new key is free for another flow, the tree still sends the old key to
   the old aggregation, the counters stay, and a later deferred change
   installs from the old key. */
TEST_F(RoutingSystems, AWriteThroughMoveTheTreeCannotTakeChangesNothing)
{
    ASSERT_TRUE(up(24, false, [](zvdps::ImageBuilder &, ZV_iw_global &iw) {
        iw.lpm_ipv4_size = 4;
        iw.lpm_ipv6_size = 4;
    }));
    v6_.ipv6_option = 0;
    const ZV_handle s = routing(ipv4_lpm(ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_IPV6));
    ASSERT_EQ(0x40000000u, s) << std::hex << s;
    const ZV_handle a = agg4(), b = agg4(), d = agg4(), a6 = agg6(), b6 = agg6();
    ZV_flow_route_ipv4 r10 = route(a, 0x0A000000u, 0xFF000000u);
    const ZV_handle f = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r10);
    ASSERT_EQ(0x30000000u, f) << std::hex << f;
    ZV_flow_route_ipv6 p10{};
    p10.flow_agg = a6;
    p10.dst_address[0] = 0x0A;
    p10.dst_mask[0] = 0xFF;
    const ZV_handle g = ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &p10);
    ASSERT_EQ(0x30100000u, g) << std::hex << g;
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, d, ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, a6, ZV_IW_DEFAULT_IPV6));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));

    ZVI_lpm_trie t{};
    ASSERT_EQ(ZV_OK, ZVI_IwRouteIPv4Trie(0, zvi::handle_index(s), &t));
    const auto first_level = [&] {
        const auto *p = reinterpret_cast<const ZV_U8 *>(t.table);
        return std::vector<ZV_U8>(p, p + ZVI_LPM_TABLE_BYTES);
    };
    const std::vector<ZV_U8> level_before = first_level();

    ZV_flow_route_ipv4 host = route(b, 0x0B010203u, 0xFFFFFFFFu);
    ZV_flow_route_ipv6 p11{};
    p11.flow_agg = b6;
    std::memset(p11.dst_address, 0x0B, 8);
    std::memset(p11.dst_mask, 0xFF, 8);
    const ZV_U32 key_bits = ZV_ROUTE_CMD_DESTINATION | ZV_ROUTE_CMD_MASK | ZV_ROUTE_CMD_AGGREGATION;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowModify(s, f, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, key_bits, &host));
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowModify(s, g, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, key_bits, &p11));
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowRouteGet(s, 0x0B010203u, 0xFFFFFFFFu)) << "the new key is not the flow's";
    }
    EXPECT_EQ(f, ZV_IwFlowRouteGet(s, 0x0A000000u, 0xFF000000u));
    EXPECT_TRUE(level_before == first_level()) << "the tree's chip words are as they were";
    EXPECT_EQ(zvi::handle_index(a), first_level_result(s, 0x0A100000u));
    EXPECT_EQ(1u, committed(a));
    EXPECT_EQ(0u, committed(b));
    EXPECT_EQ(0u, pending(b));
    EXPECT_EQ(1u, committed(a6));
    EXPECT_EQ(0u, committed(b6));

    /* the keys the refused moves asked for belong to nobody */
    ZV_flow_route_ipv4 other = route(d, 0x0B010203u, 0xFFFFFFFFu);
    const ZV_handle h = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &other);
    EXPECT_EQ(ZVI_HANDLE_IW_FLOW, zvi::handle_class(h)) << std::hex << h;
    p11.flow_agg = a6;
    const ZV_handle h6 = ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &p11);
    EXPECT_EQ(ZVI_HANDLE_IW_FLOW, zvi::handle_class(h6)) << std::hex << h6;
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, h));
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, h6));

    /* a deferred change of aggregation alone installs the old key */
    ZV_flow_route_ipv4 to_b = route(b, 0x0A000000u, 0xFF000000u);
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f, ZV_IW_FLOW_UPDATE_DEFERRED, ZV_ROUTE_CMD_AGGREGATION, &to_b));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(zvi::handle_index(b), first_level_result(s, 0x0A100000u));
    EXPECT_EQ(f, ZV_IwFlowRouteGet(s, 0x0A000000u, 0xFF000000u));
    EXPECT_EQ(1u, committed(b));
}

/* The tree routes a prefix to one flow: a second flow of a prefix that a
   live flow asks for or has installed is refused before it takes an entry,
   by create or by a key modify, so that deleting either never takes the
   prefix from under the other, and every flow and the system still delete. */
TEST_F(RoutingSystems, APrefixBelongsToOneFlow)
{
    ASSERT_TRUE(up());
    v6_.ipv6_option = 0; /* a host-route hash for the full-address routes */
    const ZV_handle s = routing(ipv4_lpm(ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_IPV6));
    ASSERT_EQ(0x40000000u, s) << std::hex << s;
    const ZV_handle a = agg4(), b = agg4(), d = agg4(), a6 = agg6();
    ZVI_iw_general_flow_block &t4 = v4_routes(s), &t6 = v6_routes(s);

    ZV_flow_route_ipv4 r0 = route(a, 0x0A000000u, 0xFF000000u);
    const ZV_handle f0 = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r0);
    ASSERT_EQ(0x30000000u, f0) << std::hex << f0;
    ZV_flow_route_ipv4 r1 = route(b, 0x0A000000u, 0xFFFF0000u);
    const ZV_handle f1 = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r1);
    ASSERT_EQ(0x30000001u, f1) << std::hex << f1;
    const ZV_U32 free4 = free_length(t4);
    {
        zdrv_test::ErrorCapture errors;
        /* the same prefix, also written with host bits under the mask */
        for (ZV_U32 dst : {0x0A000000u, 0x0A010203u}) {
            ZV_flow_route_ipv4 again = route(b, dst, 0xFF000000u);
            EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR), ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &again)) << std::hex << dst;
        }
        EXPECT_EQ(free4, free_length(t4)) << "no entry taken";
    }
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, d, ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, a6, ZV_IW_DEFAULT_IPV6));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    {
        zdrv_test::ErrorCapture errors;
        ZV_flow_route_ipv4 onto = route(b, 0x0A000000u, 0xFF000000u);
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR),
                  ZV_IwFlowModify(s, f1, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_ROUTE_CMD_MASK, &onto));
        EXPECT_EQ(f1, ZV_IwFlowRouteGet(s, 0x0A000000u, 0xFFFF0000u)) << "the key it had";
    }
    /* a flow may name its own prefix again */
    ZV_flow_route_ipv4 same = route(b, 0x0A000000u, 0xFFFF0000u);
    EXPECT_EQ(ZV_OK, ZV_IwFlowModify(s, f1, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_ROUTE_CMD_DESTINATION, &same));

    /* IPv6: prefixes of the first 8 bytes, and host routes of all 16 */
    ZV_flow_route_ipv6 p6{};
    p6.flow_agg = a6;
    p6.dst_address[0] = 0x20;
    p6.dst_address[1] = 0x01;
    std::memset(p6.dst_mask, 0xFF, 2);
    ASSERT_EQ(0x30100000u, ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &p6));
    ZV_flow_route_ipv6 h6 = p6;
    h6.address_mode = ZV_ROUTE_IPV6_FULL_ADDRESS;
    h6.dst_address[15] = 1;
    std::memset(h6.dst_mask, 0xFF, 8);
    const ZV_handle g6 = ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &h6);
    ASSERT_EQ(0x30100001u, g6) << std::hex << g6;
    ZV_flow_route_ipv6 other_host = h6;
    other_host.dst_address[15] = 2;
    ASSERT_EQ(0x30100002u, ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &other_host));
    const ZV_U32 free6 = free_length(t6);
    {
        zdrv_test::ErrorCapture errors;
        ZV_flow_route_ipv6 again = p6;
        again.dst_address[5] = 0x77; /* under a /16 mask: the same prefix */
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR), ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &again));
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR), ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &h6));
        EXPECT_EQ(free6, free_length(t6));
    }

    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(zvi::handle_index(a), first_level_result(s, 0x0A800000u));
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f1));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(zvi::handle_index(a), first_level_result(s, 0x0A000000u)) << "the /8 keeps routing";
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f0));
    for (ZV_U32 k = 0; k < 3; k++)
        ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, 0x30100000u + k)) << k;
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(s));
}

/* A prefix is another flow's to take once its flow lets it go: moved away
   at once, moved by a deferred modify once the build has installed the new
   one, or deleted; a refused move keeps the flow's own prefix. IPv4 and IPv6
   keys never meet, even with the same leading bytes. */
TEST_F(RoutingSystems, APrefixIsFreeOnceItsFlowLetsItGo)
{
    ASSERT_TRUE(up());
    v6_.ipv6_option = 0;
    const ZV_handle s = routing(ipv4_lpm(ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_IPV6));
    ASSERT_EQ(0x40000000u, s) << std::hex << s;
    const ZV_handle a = agg4(), d = agg4(), a6 = agg6();
    constexpr ZV_U32 k8 = 0xFF000000u;
    const auto add4 = [&](ZV_U32 dst) {
        ZV_flow_route_ipv4 r = route(a, dst, k8);
        return ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r);
    };
    const auto move4 = [&](ZV_handle f, ZV_U32 mode, ZV_U32 dst) {
        ZV_flow_route_ipv4 r = route(a, dst, k8);
        return ZV_IwFlowModify(s, f, mode, ZV_ROUTE_CMD_DESTINATION, &r);
    };
    const ZV_handle f0 = add4(0x0A000000u), f1 = add4(0x0B000000u);
    ASSERT_EQ(0x30000000u, f0) << std::hex << f0;
    ASSERT_EQ(0x30000001u, f1) << std::hex << f1;
    /* the same leading bytes as an IPv6 /8 */
    ZV_flow_route_ipv6 p6{};
    p6.flow_agg = a6;
    p6.dst_address[0] = 0x0A;
    p6.dst_mask[0] = 0xFF;
    const ZV_handle g0 = ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &p6);
    ASSERT_EQ(0x30100000u, g0) << std::hex << g0;
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, d, ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, a6, ZV_IW_DEFAULT_IPV6));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));

    /* at once: 10/8 -> 12/8 */
    ASSERT_EQ(ZV_OK, move4(f0, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, 0x0C000000u));
    ZV_handle f2 = 0;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR), add4(0x0C000000u)) << "the prefix moved to";
        f2 = add4(0x0A000000u);
        EXPECT_EQ(0x30000002u, f2) << std::hex << f2 << " the prefix moved from";
        /* refused: 12/8 -> 10/8 (f2's); f0 keeps 12/8 */
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR), move4(f0, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, 0x0A000000u));
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR), add4(0x0C000000u)) << "after a refused move";
    }

    /* deferred: 11/8 -> 13/8; 11/8 stays in the tree until the build */
    ASSERT_EQ(ZV_OK, move4(f1, ZV_IW_FLOW_UPDATE_DEFERRED, 0x0D000000u));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR), add4(0x0D000000u));
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR), add4(0x0B000000u)) << "still installed";
    }
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    const ZV_handle f3 = add4(0x0B000000u);
    EXPECT_EQ(0x30000003u, f3) << std::hex << f3;

    /* a delete lets its prefix go */
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f2));
    const ZV_handle f4 = add4(0x0A000000u);
    EXPECT_EQ(0x30000004u, f4) << std::hex << f4;

    /* IPv6 at once: 0a00::/8 -> 0b00::/8, and back to 0a00::/8 by another flow */
    ZV_flow_route_ipv6 to = p6;
    to.dst_address[0] = 0x0B;
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, g0, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_ROUTE_CMD_DESTINATION, &to));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR), ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &to));
    }
    const ZV_handle g1 = ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &p6);
    EXPECT_EQ(0x30100001u, g1) << std::hex << g1;

    for (ZV_handle f : {f0, f1, f3, f4, g0, g1})
        ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f)) << std::hex << f;
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(s));
}

/* A deleted route's prefix stays in the tree until the next build takes it
   out, so another flow may not move onto it at once before then: the build's
   erase would leave that flow routing nowhere. After the build it may. */
TEST_F(RoutingSystems, ADeletedRoutesPrefixIsHeldUntilTheBuildTakesItOut)
{
    ASSERT_TRUE(up());
    v6_.ipv6_option = 0;
    const ZV_handle s = routing(ipv4_lpm(ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_IPV6));
    ASSERT_EQ(0x40000000u, s) << std::hex << s;
    const ZV_handle a = agg4(), b = agg4(), d = agg4(), a6 = agg6();
    ZV_flow_route_ipv4 r10 = route(a, 0x0A000000u, 0xFF000000u), r11 = route(b, 0x0B000000u, 0xFF000000u);
    const ZV_handle f0 = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r10), f1 = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r11);
    ASSERT_EQ(0x30000001u, f1) << std::hex << f1;
    ZV_flow_route_ipv6 p10{}, p11{};
    p10.flow_agg = p11.flow_agg = a6;
    p10.dst_address[0] = 0x0A;
    p11.dst_address[0] = 0x0B;
    p10.dst_mask[0] = p11.dst_mask[0] = 0xFF;
    const ZV_handle g0 = ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &p10), g1 = ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &p11);
    ASSERT_EQ(0x30100001u, g1) << std::hex << g1;
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, d, ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, a6, ZV_IW_DEFAULT_IPV6));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));

    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f0));
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, g0));
    ZV_flow_route_ipv4 to10 = route(b, 0x0A000000u, 0xFF000000u);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR),
                  ZV_IwFlowModify(s, f1, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_ROUTE_CMD_DESTINATION, &to10));
        EXPECT_EQ(code(ZV_ERR_IW_LPM_ERROR),
                  ZV_IwFlowModify(s, g1, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_ROUTE_CMD_DESTINATION, &p10));
    }
    /* the refused move left f1 where it was */
    EXPECT_EQ(zvi::handle_index(b), first_level_result(s, 0x0B100000u));

    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(zvi::handle_index(d), first_level_result(s, 0x0A100000u));
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f1, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_ROUTE_CMD_DESTINATION, &to10));
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, g1, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_ROUTE_CMD_DESTINATION, &p10));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(zvi::handle_index(b), first_level_result(s, 0x0A100000u));
    EXPECT_EQ(zvi::handle_index(d), first_level_result(s, 0x0B100000u));
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f1));
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, g1));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(s));
}

/* A /0 route stands in front of the system's default while it lives; its
   delete gives the keys back to the default. */
TEST_F(RoutingSystems, AZeroLengthRouteCoversEveryOtherKey)
{
    ASSERT_TRUE(up());
    const ZV_handle s = routing(ipv4_lpm());
    const ZV_handle a = agg4(), z = agg4(), d = agg4();
    ZV_flow_route_ipv4 r8 = route(a, 0x0A000000u, 0xFF000000u);
    ASSERT_EQ(0x30000000u, ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r8));
    ZV_flow_route_ipv4 r0 = route(z, 0x0B000000u, 0);
    const ZV_handle f0 = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r0);
    ASSERT_EQ(0x30000001u, f0) << std::hex << f0;
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, d, ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(zvi::handle_index(z), first_level_result(s, 0xC0A80000u));
    EXPECT_EQ(zvi::handle_index(a), first_level_result(s, 0x0A100000u));
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f0));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(zvi::handle_index(d), first_level_result(s, 0xC0A80000u));
    EXPECT_EQ(zvi::handle_index(a), first_level_result(s, 0x0A100000u));
}

} // namespace
