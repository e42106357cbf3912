// IPv4 routing with MPLS and multicast, as an application plays it on a
// committed chip whose IP fragmentation system and multicast queue node
// were made before the commit: the Ethernet and host objects the routes lead
// to, a routing aggregation with a fragmentation group and one with a
// reassembly group, a multicast group with a member and its aggregation, an
// IPv4 LPM routing system with its MPLS part whose default is the routing
// aggregation, an IPv4 route and an MPLS label flow, the system built; then
// the flows deleted and the system built again, and everything deleted in
// reverse (the routing system before the aggregation it names as its
// default). Played twice in one process: the second round
// answers as the first did, and after each every FIFO, pool, bank and heap
// count is back.
#include <gtest/gtest.h>

#include "roads/road_counts.h"
#include "support/full_road.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

class RoutingRoad : public zdrv_roads::CommittedRoad<> {
protected:
    void play(zdrv_roads::Log &log)
    {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        EXPECT_TRUE(road().build(Family::Services, log.answer()));
        const zdrv_test::FullRoad::Handles &r = road().h;

        ZV_iw_ipv4_sys_info v4{ZV_IW_ROUTING_LPM, 8, nullptr};
        ZV_mpls_label_range ranges[2] = {{1000, 1100}, {0, ZV_MPLS_LABEL_RANGE_END}};
        ZV_iw_mpls_sys_info mpls{8, ranges};
        ZV_iw_sys_routing config{};
        config.buffer_gap = 64;
        config.routing_modes = ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_MPLS;
        config.ipv4_sys_info = &v4;
        config.mpls_sys_info = &mpls;
        const ZV_handle routing = log.made("routing system", ZV_IwSystemCreate(0, 0 /* routing */, &config));
        ZV_flow_route_ipv4 route{r.ipv4_agg, 0x0A000000u, 0xFF000000u, 1};
        const ZV_handle route_flow = log.made("IPv4 route", ZV_IwFlowAdd(routing, ZV_FLOW_IPV4_ROUTE, &route));
        ZV_flow_mpls label{r.ipv4_agg, 3, 1000, 0};
        const ZV_handle label_flow = log.made("MPLS label flow", ZV_IwFlowAdd(routing, ZV_FLOW_MPLS_LABEL, &label));
        log("default IPv4 treatment", ZV_IwSystemSpecifyDefault(routing, r.ipv4_agg, ZV_IW_DEFAULT_IPV4));
        log("routing system build", ZV_IwSystemBuild(routing));
        EXPECT_EQ(route_flow, ZV_IwFlowRouteGet(routing, 0x0A000000u, 0xFF000000u));
        /* the group and its member start enabled */
        log("multicast member disable", ZV_IwMcMemberDisable(r.mc_group, r.mc_member));
        log("multicast group disable", ZV_IwMcGroupDisable(r.mc_group));
        log("multicast group enable", ZV_IwMcGroupEnable(r.mc_group));
        log("multicast member enable", ZV_IwMcMemberEnable(r.mc_group, r.mc_member));

        log("MPLS label flow delete", ZV_IwFlowDelete(routing, label_flow));
        log("IPv4 route delete", ZV_IwFlowDelete(routing, route_flow));
        log("routing system build without them", ZV_IwSystemBuild(routing));
        /* the system names the aggregation as its default: it goes first */
        log("routing system delete", ZV_IwSystemDelete(routing));
        EXPECT_TRUE(road().tear_down(Family::Services, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    }
};

TEST_F(RoutingRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    zdrv_roads::play_twice([this](zdrv_roads::Log &log) { play(log); });
}

} // namespace
