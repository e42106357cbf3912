// NAT and protection switching, as an application plays them on a committed
// chip whose Ethernet, host and service families are up (the NAT system
// with its first session, the routing system):
//   NAT: three more sessions (a UDP one of the same inside host, one of a
//   second host, a static one), NAT aggregations both ways for the first
//   session (out toward the routing aggregation, in toward the host
//   aggregation), a NAT port, aging passes while the aggregations live
//   (the idle dynamic sessions age out, the first stays for its
//   aggregations, the static one never ages);
//   protection: a routing port, two generic aggregations entering at it
//   toward the Ethernet transmit channel, two V2 policers, two level-2
//   nodes over the generic aggregations (the first policing both paths),
//   two 1+1 level-1 nodes over them and a root with an egress VLAN rule,
//   the root switched to its other path and the first node's first path
//   policed no more.
// On the way, the deletes an application may try too early are refused and
// change nothing: the session and the NAT system under the aggregations, a
// path under its nodes, a policer a path polices through, the routing port
// the generic aggregations enter at. Then everything goes in the order that
// works. Played twice in one process: the second round answers as the first
// did, every FIFO, pool, bank and heap count is back after each, and a call
// that answers ZV_OK raises nothing.
#include <gtest/gtest.h>

#include "roads/road_counts.h"
#include "support/full_road.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

class NatProtectionRoad : public zdrv_roads::CommittedRoad<> {
protected:
    static ZV_iw_nat_session nat_session(ZV_U32 inside, ZV_U16 port, ZV_U8 protocol)
    {
        ZV_iw_nat_session n{};
        n.user_tag = 0x78;
        n.inside_ip = inside;
        n.remote_ip = 0x08080808u;
        n.inside_port = port;
        n.remote_port = 80;
        n.source_network = 1;
        n.protocol = protocol;
        n.binding_type = ZV_IW_NAT_SESSION_DYNAMIC;
        n.aging_timeout = 30;
        return n;
    }

    /* A delete the round expects refused: its answer is held against the
       other round's. */
    static void refused(zdrv_roads::Log &log, const std::string &step, ZV_status st)
    {
        EXPECT_TRUE(ZV_ERROR_P(st)) << step << " went through";
        log.refused(step, st, st);
    }

    void play_nat(zdrv_roads::Log &log)
    {
        const zdrv_test::FullRoad::Handles &r = road().h;
        ZV_iw_nat_session udp = nat_session(0xC0A80105u, 5001, 17), second = nat_session(0xC0A80106u, 6000, 6);
        ZV_iw_nat_static_binding sb{0, 0x0A090909u, 1, 4444};
        ZV_iw_nat_session fixed = nat_session(0xC0A80107u, 7000, 17);
        fixed.binding_type = ZV_IW_NAT_SESSION_STATIC;
        fixed.static_binding = &sb;
        const ZV_handle s2 = log.made("UDP session, same inside host", ZV_IwNatSessionCreate(r.nat, &udp));
        const ZV_handle s3 = log.made("session of a second host", ZV_IwNatSessionCreate(r.nat, &second));
        const ZV_handle s4 = log.made("static session", ZV_IwNatSessionCreate(r.nat, &fixed));

        ZV_iw_route_port p{};
        p.tag = 0x31;
        p.forwarding_mode = 4; /* fixed aggregation */
        p.flow_agg = r.agg_host;
        const ZV_handle port = log.made("NAT port", ZV_IwPortCreate(r.nat, &p));

        ZV_iw_agg_nat a{};
        a.session = r.nat_session;
        a.nat_system = r.nat;
        a.aux_byte = 0x5A;
        a.mtu = 1500;
        a.tag = 0x800;
        a.txfunc = r.ipv4_agg;
        a.direction = 0;
        const ZV_handle out = log.made("outbound NAT aggregation", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_NAT, &a));
        a.tag = 0x801;
        a.txfunc = r.agg_host;
        a.direction = 1;
        const ZV_handle in = log.made("inbound NAT aggregation", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_NAT, &a));

        /* idle for three passes: the two dynamic sessions age out, the
           static one never ages, the first is expired but its aggregations
           keep it */
        for (int pass = 0; pass < 3; pass++)
            log("aging pass", ZV_IwNatSessionManage(r.nat));
        ZV_iw_nat_session_info info{};
        log("the expired session's info", ZV_IwNatSessionGetInfo(r.nat, r.nat_session, &info));
        log("the static session's info", ZV_IwNatSessionGetInfo(r.nat, s4, &info));
        for (const ZV_handle aged : {s2, s3})
            log.refused("an aged-out session's info", ZV_STATUS_OF(ZV_ERR_IW_NAT_SESSION_NOT_ACTIVE),
                        ZV_IwNatSessionGetInfo(r.nat, aged, &info));
        refused(log, "session delete under its aggregations", ZV_IwNatSessionDelete(r.nat, r.nat_session));
        log.refused("NAT system delete under the aggregations", ZV_STATUS_OF(ZV_ERR_IW_SYSTEM_NOT_EMPTY),
                    ZV_IwSystemDelete(r.nat));

        log("inbound NAT aggregation delete", ZV_IwFlowAggregationDelete(in));
        log("outbound NAT aggregation delete", ZV_IwFlowAggregationDelete(out));
        log("NAT port delete", ZV_IwPortDelete(port));
        log("static session delete", ZV_IwNatSessionDelete(r.nat, s4));
        /* the first session stays for the road's teardown, which deletes
           the system with it */
    }

    static ZV_iw_agg_protection_switch node(ZV_U8 level, ZV_handle a, ZV_handle b, ZV_U8 configuration)
    {
        ZV_iw_agg_protection_switch c{};
        c.tag = 0x290 + level;
        c.node_level = level;
        c.configuration = configuration;
        c.path[0].flow_agg = a;
        c.path[1].flow_agg = b;
        c.path[0].data_a[0] = 0xA0;
        c.path[1].data_b[0] = 0xD0;
        c.node_data[0] = 0x11;
        return c;
    }

    void play_protection(zdrv_roads::Log &log)
    {
        const zdrv_test::FullRoad::Handles &r = road().h;
        ZV_iw_route_port rp{};
        rp.tag = 0x30;
        rp.forwarding_mode = 1;
        const ZV_handle port = log.made("routing port", ZV_IwPortCreate(r.routing, &rp));
        ZV_iw_agg_generic g{};
        g.iw_port = port;
        g.tag = 0x27;
        g.txfunc = r.enet_tx;
        g.mtu = 1500;
        const ZV_handle g1 = log.made("generic aggregation 1", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_GENERIC, &g));
        g.tag = 0x28;
        const ZV_handle g2 = log.made("generic aggregation 2", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_GENERIC, &g));
        ZV_policer_v2 pv{};
        pv.type = ZV_POLICER_V2_EXTERNAL;
        pv.rate1 = 50000000;
        pv.bucket1 = 0x1FF00;
        pv.rate2 = 1000000;
        pv.bucket2 = 0x10000;
        pv.frame_length_correction = ZV_POLICER_FRM_LEN_CRCT_3;
        const ZV_handle p1 = log.made("V2 policer 1", ZV_PolicerCreate(0, ZV_POLICER_V2, &pv));
        pv.frame_length_correction = ZV_POLICER_FRM_LEN_CRCT_0;
        const ZV_handle p2 = log.made("V2 policer 2", ZV_PolicerCreate(0, ZV_POLICER_V2, &pv));

        ZV_iw_agg_protection_switch c = node(2, g1, g2, 0);
        c.state = 1;
        c.path[0].policer = p1;
        c.path[1].policer = p2;
        c.path[0].options = 0x3;
        const ZV_handle n2a = log.made("level-2 node A", ZV_IwFlowAggregationCreate(0, 29, &c));
        c = node(2, g2, g1, 0);
        const ZV_handle n2b = log.made("level-2 node B", ZV_IwFlowAggregationCreate(0, 29, &c));
        c = node(1, n2a, n2b, 1);
        const ZV_handle n1a = log.made("level-1 node A (1+1)", ZV_IwFlowAggregationCreate(0, 29, &c));
        c = node(1, n2b, n2a, 1);
        const ZV_handle n1b = log.made("level-1 node B (1+1)", ZV_IwFlowAggregationCreate(0, 29, &c));
        ZV_protection_switch_egress_vlan_rule vlan{{1, 2, 3, 0, 1, 2}, 1, 0x0123, 2, 3, 0x0456, 1, 0x0789};
        c = node(0, n1a, n1b, 0);
        c.cw_mode = 1;
        c.egress_vlan_rule = &vlan;
        const ZV_handle root = log.made("root", ZV_IwFlowAggregationCreate(0, 29, &c));

        /* the root switched to its other path; node A's first path policed no more */
        ZV_iw_agg_protection_switch m{};
        m.state = 1;
        log("root switched to path 1", ZV_IwFlowAggregationModifyCmd(root, ZV_IW_PROTECTION_CMD_STATE, 0, &m));
        m = ZV_iw_agg_protection_switch{};
        log("node A's first path unpoliced", ZV_IwFlowAggregationModifyCmd(n2a, ZV_IW_PROTECTION_CMD_POLICER_0, 0, &m));

        log.refused("a path deleted under its nodes", ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY),
                    ZV_IwFlowAggregationDelete(g1));
        log.refused("a level-2 node deleted under the level-1 nodes", ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY),
                    ZV_IwFlowAggregationDelete(n2a));
        refused(log, "a policer deleted while a path polices through it", ZV_PolicerDelete(p2));
        log.refused("the routing port deleted under the generic aggregations", ZV_STATUS_OF(ZV_ERR_IW_PORT_NOT_EMPTY),
                    ZV_IwPortDelete(port));
        log("the policer no path polices through any more deleted", ZV_PolicerDelete(p1));

        log("root delete", ZV_IwFlowAggregationDelete(root));
        log("level-1 node B delete", ZV_IwFlowAggregationDelete(n1b));
        log("level-1 node A delete", ZV_IwFlowAggregationDelete(n1a));
        log("level-2 node B delete", ZV_IwFlowAggregationDelete(n2b));
        log("level-2 node A delete", ZV_IwFlowAggregationDelete(n2a));
        log("V2 policer 2 delete", ZV_PolicerDelete(p2));
        log("generic aggregation 2 delete", ZV_IwFlowAggregationDelete(g2));
        log("generic aggregation 1 delete", ZV_IwFlowAggregationDelete(g1));
        log("routing port delete", ZV_IwPortDelete(port));
    }
};

TEST_F(NatProtectionRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    zdrv_roads::play_twice([this](zdrv_roads::Log &log) {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        EXPECT_TRUE(road().build(Family::Services, log.answer()));
        play_nat(log);
        play_protection(log);
        EXPECT_TRUE(road().tear_down(Family::Services, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    });
}

} // namespace
