// IPv4 routing with MPLS and multicast, as an application plays it on a
// committed chip whose routing system (with its MPLS part), IP
// fragmentation system and multicast queue node were made before the
// commit: the Ethernet and host objects the routes lead to, a routing
// aggregation with a fragmentation group and one with a reassembly group, a
// multicast group with a member and its aggregation, an IPv4 route and an
// MPLS label flow, the system built; then everything deleted in reverse and
// the system built again. Played twice in one process: the second round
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

        ZV_flow_route_ipv4 route{r.ipv4_agg, 0x0A000000u, 0xFF000000u, 1};
        const ZV_handle route_flow = log.made("IPv4 route", ZV_IwFlowAdd(r.routing, ZV_FLOW_IPV4_ROUTE, &route));
        ZV_flow_mpls label{r.ipv4_agg, 3, 1000, 0};
        const ZV_handle label_flow = log.made("MPLS label flow", ZV_IwFlowAdd(r.routing, ZV_FLOW_MPLS_LABEL, &label));
        log("default IPv4 treatment", ZV_IwSystemSpecifyDefault(r.routing, r.ipv4_agg, ZV_IW_DEFAULT_IPV4));
        log("routing system build", ZV_IwSystemBuild(r.routing));
        EXPECT_EQ(route_flow, ZV_IwFlowRouteGet(r.routing, 0x0A000000u, 0xFF000000u));
        /* the group and its member start enabled */
        log("multicast member disable", ZV_IwMcMemberDisable(r.mc_group, r.mc_member));
        log("multicast group disable", ZV_IwMcGroupDisable(r.mc_group));
        log("multicast group enable", ZV_IwMcGroupEnable(r.mc_group));
        log("multicast member enable", ZV_IwMcMemberEnable(r.mc_group, r.mc_member));

        log("MPLS label flow delete", ZV_IwFlowDelete(r.routing, label_flow));
        log("IPv4 route delete", ZV_IwFlowDelete(r.routing, route_flow));
        log("routing system build without them", ZV_IwSystemBuild(r.routing));
        EXPECT_TRUE(road().tear_down(Family::Services, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    }
};

TEST_F(RoutingRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    zdrv_roads::play_twice([this](zdrv_roads::Log &log) { play(log); });
}

} // namespace
