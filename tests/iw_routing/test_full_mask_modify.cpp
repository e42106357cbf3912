// A modify whose command mask names every field, on live objects of the
// routing, MPLS, switching and protection systems: it changes the object it
// names through the modify's own rules, takes no second entry, holds nothing
// extra, and the object and its system still delete afterwards.
#define ZVI_SOURCE "../tests/iw_routing/test_full_mask_modify"
#include "iw_routing/routing_fixture.h"

#include "iw/mpls/zvi_iw_mpls.h"
#include "iw/protection/zvi_iw_protection.h"
#include "iw/switching/zvi_iw_fr_switching.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_protection.h"
#include "zdrv_iw_switching.h"

namespace {

constexpr ZV_U32 kAll = 0xFFFFFFFFu;

class FullMaskModify : public RoutingTest {
protected:
    static ZV_U32 free_length(const ZVI_iw_general_flow_block &b)
    {
        ZV_U32 n = 0;
        for (ZV_S32 i = b.head; i >= 0 && n < 64; i = b.entries[i].next_free)
            n++;
        return n;
    }
    static bool is_agg(ZV_handle h) { return zvi::handle_class(h) == ZVI_HANDLE_IW_FLOW_AGG; }
};

/* IPv4 and IPv6 route flows: the all-ones modify (apply now) moves the
   installed key and aggregation of the named flow. */
TEST_F(FullMaskModify, RouteFlowsChangeTheNamedFlow)
{
    ASSERT_TRUE(up());
    v6_.ipv6_option = 0;
    const ZV_handle s = routing(ipv4_lpm(ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_IPV6));
    ASSERT_EQ(0x40000000u, s) << std::hex << s;
    const ZV_handle a = agg4(), b = agg4(), d = agg4(), a6 = agg6(), b6 = agg6();
    ZV_flow_route_ipv4 r4{a, 0x0A000000u, 0xFF000000u, 1};
    const ZV_handle f4 = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r4);
    ZV_flow_route_ipv6 r6{};
    r6.flow_agg = a6;
    r6.dst_address[0] = 0x20;
    std::memset(r6.dst_mask, 0xFF, 2);
    r6.process_mode = 1;
    const ZV_handle f6 = ZV_IwFlowAdd(s, ZV_FLOW_IPV6_ROUTE, &r6);
    ASSERT_EQ(0x30000000u, f4) << std::hex << f4;
    ASSERT_EQ(0x30100000u, f6) << std::hex << f6;
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, d, ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(s, a6, ZV_IW_DEFAULT_IPV6));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    ZVI_iw_routing_system &e = *ZVI_IwRoutingEntry(s);
    const ZV_U32 free4 = free_length(e.ipv4.flows), free6 = free_length(e.ipv6.flows);

    ZV_flow_route_ipv4 m4{b, 0x0B000000u, 0xFF000000u, 1};
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f4, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, kAll, &m4));
    EXPECT_EQ(free4, free_length(e.ipv4.flows)) << "no second route entry";
    EXPECT_EQ(f4, ZV_IwFlowRouteGet(s, 0x0B000000u, 0xFF000000u));
    EXPECT_EQ(b, e.ipv4.flows.entries[0].committed);
    EXPECT_EQ(0u, agg_entry(a).committed_uses);
    EXPECT_EQ(1u, agg_entry(b).committed_uses);
    EXPECT_EQ(0u, agg_entry(b).pending_uses);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowRouteGet(s, 0x0A000000u, 0xFF000000u)) << "the old key is gone";
    }

    ZV_flow_route_ipv6 m6 = r6;
    m6.flow_agg = b6;
    m6.dst_address[1] = 0x01;
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f6, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, kAll, &m6));
    EXPECT_EQ(free6, free_length(e.ipv6.flows));
    EXPECT_EQ(b6, e.ipv6.flows.entries[0].committed);
    EXPECT_EQ(0x01u, static_cast<const ZVI_route_info_ipv6 *>(e.ipv6.flows.entries[0].specific)->inst_dst[1]);

    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f4));
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f6));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s)); /* the tree lets the deleted routes go */
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(s)) << "nothing left in the system";
}

/* An MPLS flow: the all-ones modify moves the named flow's label. */
TEST_F(FullMaskModify, MplsFlowMovesItsLabel)
{
    ASSERT_TRUE(up());
    ZV_mpls_label_range ranges[] = {{0, ZV_MPLS_LABEL_RANGE_END}};
    ZV_iw_sys_mpls c{8, 64, 0, ranges};
    const ZV_handle s = ZV_IwSystemCreate(0, ZVI_IW_SYSTEM_MPLS, &c);
    ASSERT_FALSE(ZV_ERROR_P(s)) << std::hex << s;
    const ZV_handle a = agg4(), b = agg4();
    ZV_flow_mpls r{a, 3, 100, 0};
    const ZV_handle f = ZV_IwFlowAdd(s, ZV_FLOW_MPLS_LABEL, &r);
    ASSERT_FALSE(ZV_ERROR_P(f)) << std::hex << f;
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    ZVI_iw_general_flow_block &flows = ZVI_IwMplsPart(s)->flows;
    const ZV_U32 free_before = free_length(flows);

    ZV_flow_mpls m{b, 5, 100, 0};
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, kAll, &m));
    EXPECT_EQ(free_before, free_length(flows)) << "no second flow entry";
    EXPECT_EQ(b, flows.entries[zvi::handle_index(f)].committed);
    EXPECT_EQ(0u, agg_entry(a).committed_uses);
    EXPECT_EQ(1u, agg_entry(b).committed_uses);
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(s));
}

/* A routing port: the all-ones modify moves the tag (the old tag maps to no
   port, the new one to this port) and keeps the create-only options. */
TEST_F(FullMaskModify, RoutingPortMovesItsTag)
{
    ASSERT_TRUE(up());
    const ZV_handle s = routing(ipv4_lpm());
    ASSERT_EQ(0x40000000u, s) << std::hex << s;
    ZV_iw_route_port c{};
    c.tag = 5;
    c.forwarding_mode = 1;
    c.port_option = 1;
    c.port_option_flags = 0x3;
    const ZV_handle p = ZV_IwPortCreate(s, &c);
    ASSERT_EQ(ZVI_HANDLE_IW_PORT, zvi::handle_class(p)) << std::hex << p;
    const ZV_U16 *map = ZVI_RegistryIwGlobalIwPortTag2HGet(0);
    ASSERT_NE(nullptr, map);
    ASSERT_EQ(zvi::handle_index(p), map[5]);
    const ZVI_iw_port_entry *e = ZVI_IwPortEntry(0, zvi::handle_index(p));
    const auto *shadow = static_cast<const ZVI_iw_route_port_shadow *>(e->shadow);
    ASSERT_NE(nullptr, shadow);

    ZV_iw_route_port m = c;
    m.tag = 6;
    m.port_option = 0;
    m.port_option_flags = 0;
    ASSERT_EQ(ZV_OK, ZV_IwPortModify(p, kAll, &m));
    EXPECT_EQ(zvi::handle_index(p), map[6]);
    EXPECT_EQ(ZVI_IW_PORT_TAG_NONE, map[5]);
    EXPECT_EQ(1u, shadow->options[0]) << "port_option is the create's";
    EXPECT_EQ(0x3u, shadow->options[1]);
    ASSERT_EQ(ZV_OK, ZV_IwPortDelete(p));
    EXPECT_EQ(ZVI_IW_PORT_TAG_NONE, map[6]);
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(s));
}

/* A protection node: the all-ones modify replaces its paths with the
   modify's rules: the level stays the create's, the replaced paths lose the
   use the node held. */
TEST_F(FullMaskModify, ProtectionNodeKeepsItsLevelAndGivesUpReplacedPaths)
{
    ASSERT_TRUE(up(48));
    /* Level-2 nodes need generic aggregations below them; one laid by hand as
       its create leaves it (its output is no concern here). */
    const auto generic = [] {
        const ZV_handle h = ZVI_GetFlowAggHandle(0, 0, ZV_IW_FLOW_AGG_GENERIC);
        ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
        e->state = ZVI_FLOW_AGG_STATE_IN_USE;
        e->type = ZV_IW_FLOW_AGG_GENERIC;
        e->handle = h;
        e->binding = -1;
        return h;
    };
    const auto node = [](ZV_U8 level, ZV_handle a, ZV_handle b) {
        ZV_iw_agg_protection_switch c{};
        c.tag = 0x29;
        c.node_level = level;
        c.path[0].flow_agg = a;
        c.path[1].flow_agg = b;
        return ZV_IwFlowAggregationCreate(0, 29, &c);
    };
    const ZV_handle g1 = generic(), g2 = generic();
    const ZV_handle l2a = node(2, g1, g2), l2b = node(2, g2, g1), l2c = node(2, g1, g2), l2d = node(2, g2, g1);
    ASSERT_TRUE(is_agg(l2a) && is_agg(l2b) && is_agg(l2c) && is_agg(l2d));
    const ZV_handle n = node(1, l2a, l2b);
    ASSERT_TRUE(is_agg(n)) << std::hex << n;
    const auto uses = [](ZV_handle h) { return agg_entry(h).service.ref_count; };
    ASSERT_EQ(1u, uses(l2a));
    const ZV_U32 free_before = free_aggs();

    ZV_iw_agg_protection_switch m{};
    m.tag = 0x29;
    m.node_level = 2; /* a modify may not change it */
    m.path[0].flow_agg = l2c;
    m.path[1].flow_agg = l2d;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(n, kAll, kAll, &m));
    EXPECT_EQ(free_before, free_aggs());
    EXPECT_EQ(1u, agg_entry(n).service.ps_node_level);
    EXPECT_EQ(0u, uses(l2a));
    EXPECT_EQ(0u, uses(l2b));
    EXPECT_EQ(1u, uses(l2c));
    EXPECT_EQ(1u, uses(l2d));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(n));
    EXPECT_EQ(0u, uses(l2c));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(l2a)) << "a replaced path is free to go";
}

/* A switching flow: the all-ones modify moves the named flow to the new
   aggregation; the old one can then be deleted. */
TEST_F(FullMaskModify, SwitchingFlowMovesToTheNewAggregation)
{
    ASSERT_TRUE(up());
    ZV_iw_sys_fr_switching sys{4, 64};
    const ZV_handle s = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_FR_SWITCHING, &sys);
    ASSERT_FALSE(ZV_ERROR_P(s)) << std::hex << s;
    ZV_iw_agg_fr_switching r{};
    r.tag = 5;
    r.txfunc = kRtTarget;
    r.mtu = 1500;
    const ZV_handle a = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_FR_SWITCHING, &r);
    const ZV_handle b = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_FR_SWITCHING, &r);
    ASSERT_TRUE(is_agg(a) && is_agg(b));
    ZV_flow_fr_sw to_a{a}, to_b{b};
    const ZV_handle f = ZV_IwFlowAdd(s, ZV_FLOW_SWITCHING, &to_a);
    ASSERT_FALSE(ZV_ERROR_P(f)) << std::hex << f;
    const ZVI_iw_switching_system &e = *ZVI_IwSwitchEntry(s);
    const ZV_S32 first_free = e.first_free;

    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, kAll, &to_b));
    EXPECT_EQ(first_free, e.first_free) << "no second flow entry";
    EXPECT_EQ(b, e.flows[zvi::handle_index(f)].flow_agg);
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a)) << "the old aggregation holds no flow";
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(b));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(s));
}

/* The Frame Relay header-mode modify owns word-8 bits 7 and 8: a connection
   in mode 4 (bits 4 and 9) survives it, and bit 21 is not cleared on the
   chip. */
TEST_F(FullMaskModify, FrameRelayHeaderModeKeepsTheConnection)
{
    ASSERT_TRUE(up());
    ZV_iw_agg_fr_switching r{};
    r.tag = 5;
    r.txfunc = kRtTarget;
    r.mtu = 1500;
    r.ecng_mode = 2;
    /* a prefix sets bit 21 at create (header mode 0 leaves it) */
    r.prefix_length = 4;
    const ZV_handle a = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_FR_SWITCHING, &r);
    const ZV_handle b = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_FR_SWITCHING, &r);
    ASSERT_TRUE(is_agg(a) && is_agg(b));
    ZV_iw_agg_connection k{a, 0xA, b, 0xB};
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggConnect(&k, ZV_IW_CONNECT_BOTH_VALUES_4));
    const ZV_U32 connected = (1u << 4) | (1u << 9);
    ASSERT_EQ(connected, word(a, 8) & connected);
    const ZV_U32 bit21 = word(a, 8) & (1u << 21);
    ASSERT_EQ(1u << 21, bit21);

    struct Case {
        ZV_U8 mode;
        ZV_U32 bits_7_8;
    };
    for (const Case &c : {Case{2, 1u << 8}, Case{1, 1u << 7}, Case{3, (1u << 7) | (1u << 8)}, Case{0, 0}}) {
        ZV_iw_agg_fr_switching m = r;
        m.fr_header_mode = c.mode;
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_SWITCHING_CMD_LENGTH_UPDATE, &m)) << int(c.mode);
        EXPECT_EQ(c.bits_7_8, word(a, 8) & (3u << 7)) << int(c.mode);
        EXPECT_EQ(connected, word(a, 8) & connected) << int(c.mode);
        EXPECT_EQ(bit21, word(a, 8) & (1u << 21)) << int(c.mode);
    }
}

} // namespace
