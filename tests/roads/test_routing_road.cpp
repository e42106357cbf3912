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
//
// The variations are orders an application may choose and objects it may
// combine: the system deleted while it still holds its flows (refused, then
// deleted once they are gone); the default aggregation deleted before the
// system that names it (refused, then deleted after the system); an
// aggregation whose output is the routing system itself, entering at a
// routing port; and a host transmit channel sending into the system through
// a routing port, while which neither the system nor the port is deleted;
// the built system's route moved at once to another aggregation and another
// prefix, and the system's delete tried before the build that takes its
// deleted flows out (refused, then deleted after the build); a fragment the
// firmware still holds when the last reassembly group goes.
#include <gtest/gtest.h>

#include <string>

#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "iw/ip_fragmentation/zvi_iw_ip_frag.h"
#include "roads/road_counts.h"
#include "support/full_road.h"
#include "zsim_zmm.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

enum class RoutingVariation {
    Straight,
    FlowsLeftAtTheSystemDelete,
    DefaultDeletedBeforeItsSystem,
    AggregationTowardTheSystem,
    HostChannelIntoTheSystem,
    FlowsChangedOnTheBuiltSystem,
    FragmentHeldAtTheReassemblyDelete
};

struct RoutingRow {
    const char *name;
    RoutingVariation variation;
};

class RoutingRoad : public zdrv_roads::CommittedRoad<>, public ::testing::WithParamInterface<RoutingRow> {
protected:
    /* What the firmware does with the first fragment of a datagram: a
       context from the reassembly context pool's FIFO, hashed into a bucket,
       holding the fragment's buffer, a free-buffer descriptor of the group's
       queue node. The delete of the last reassembly group gives both back. */
    static void hold_fragment(const zdrv_test::FullRoad::Handles &r)
    {
        ZVI_ip_frag_module *m = zvi::find<zvi::slot::IpFrag>(0);
        ASSERT_NE(nullptr, m);
        const ZVI_ip_defrag_context_pool &pool = m->contexts.records[zvi::handle_index(r.defrag_context)];
        const ZVI_ip_defrag_hash_pool &hash = m->hashes.records[zvi::handle_index(r.defrag_hash)];
        const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(r.iw_qnode);
        ASSERT_NE(nullptr, node);
        ASSERT_LT(node->fifo, 16u) << "the context keeps the FIFO in four bits";
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        zsim::Zmm &zmm = zsim::Chip::instance().block<zsim::Zmm>();
        ZV_U32 context = 0, buffer = 0;
        ASSERT_TRUE(zmm.take(ZVI_MemoryBusOfVirtualBus(map, ZVI_IP_FRAG_VBUS), pool.fifo, context));
        ASSERT_TRUE(zmm.take(ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP), node->fifo, buffer));
        const uintptr_t host = pool.host + (context - pool.address);
        zvl_be_store32(host, 0); /* the bucket's last context */
        zvl_be_store8(host + 9, static_cast<ZV_U8>(node->fifo << 2));
        zvl_be_store32(host + 32, buffer);
        zvl_be_store32(hash.bucket_host + 9 * 4, context);
    }

    void play(zdrv_roads::Log &log, RoutingVariation v)
    {
        using V = RoutingVariation;
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        EXPECT_TRUE(road().build(Family::Services, log.answer()));
        const zdrv_test::FullRoad::Handles &r = road().h;

        ZV_iw_ipv4_sys_info v4{ZV_IW_ROUTING_LPM, 8, nullptr};
        ZV_mpls_label_range ranges[2] = {{1000, 1100}, {0, ZV_MPLS_LABEL_RANGE_END}};
        ZV_iw_mpls_sys_info mpls{8, ranges};
        ZV_iw_sys_routing config{};
        config.buffer_gap = 64;
        config.max_iw_ports = 2;
        config.routing_modes = ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_MPLS;
        config.ipv4_sys_info = &v4;
        config.mpls_sys_info = &mpls;
        const ZV_handle routing = log.made("routing system", ZV_IwSystemCreate(0, 0 /* routing */, &config));

        /* an aggregation of its own as the default, so that only the system
           names it (the road's routing aggregation also carries a group) */
        ZV_handle fallback = 0;
        if (v == V::DefaultDeletedBeforeItsSystem) {
            ZV_iw_agg_ipv4_routing a{};
            a.tag = 0x43;
            a.txfunc = r.enet_tx;
            a.mtu = 1500;
            a.header_flags = 0x2;
            fallback = log.made("default aggregation",
                                ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV4_ROUTING_B, &a));
        }
        ZV_handle port = 0, into_system = 0, host_tx = 0;
        if (v == V::AggregationTowardTheSystem || v == V::HostChannelIntoTheSystem) {
            ZV_iw_route_port p{};
            p.tag = 0x30;
            p.forwarding_mode = 1; /* LPM */
            port = log.made("routing port", ZV_IwPortCreate(routing, &p));
        }
        if (v == V::AggregationTowardTheSystem) {
            ZV_iw_agg_ipv4_routing a{};
            a.tag = 0x44;
            a.txfunc = routing;
            a.iw_port = port;
            a.mtu = 1500;
            a.header_flags = 0x2;
            into_system = log.made("aggregation into the routing system",
                                   ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV4_ROUTING_B, &a));
        }
        if (v == V::HostChannelIntoTheSystem) {
            ZV_ch_iw_tx ch{routing, 0, ZV_IW_CH_NUMBER_AUTO, port, 0};
            host_tx = log.made("host transmit channel into the routing system",
                               ZV_ChannelCreate(0, r.host_device, r.iw_qnode, 1, ZV_CHANNEL_IW_HOST, &ch));
        }

        ZV_flow_route_ipv4 route{r.ipv4_agg, 0x0A000000u, 0xFF000000u, 1};
        const ZV_handle route_flow = log.made("IPv4 route", ZV_IwFlowAdd(routing, ZV_FLOW_IPV4_ROUTE, &route));
        ZV_flow_mpls label{r.ipv4_agg, 3, 1000, 0};
        const ZV_handle label_flow = log.made("MPLS label flow", ZV_IwFlowAdd(routing, ZV_FLOW_MPLS_LABEL, &label));
        log("default IPv4 treatment",
            ZV_IwSystemSpecifyDefault(routing, fallback ? fallback : r.ipv4_agg, ZV_IW_DEFAULT_IPV4));
        log("routing system build", ZV_IwSystemBuild(routing));
        EXPECT_EQ(route_flow, ZV_IwFlowRouteGet(routing, 0x0A000000u, 0xFF000000u));
        /* the group and its member start enabled */
        log("multicast member disable", ZV_IwMcMemberDisable(r.mc_group, r.mc_member));
        log("multicast group disable", ZV_IwMcGroupDisable(r.mc_group));
        log("multicast group enable", ZV_IwMcGroupEnable(r.mc_group));
        log("multicast member enable", ZV_IwMcMemberEnable(r.mc_group, r.mc_member));

        if (v == V::FlowsChangedOnTheBuiltSystem) {
            /* the running system's route moved at once to the other
               aggregation, then to another prefix */
            ZV_flow_route_ipv4 moved{r.ipv4_defrag_agg, 0, 0, 0};
            log("route moved to another aggregation",
                ZV_IwFlowModify(routing, route_flow, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_ROUTE_CMD_AGGREGATION, &moved));
            moved.dst_address = 0x0B000000u;
            moved.dst_mask = 0xFF000000u;
            log("route moved to another prefix",
                ZV_IwFlowModify(routing, route_flow, ZV_IW_FLOW_UPDATE_WRITE_THROUGH,
                                ZV_ROUTE_CMD_DESTINATION | ZV_ROUTE_CMD_MASK, &moved));
            EXPECT_EQ(route_flow, ZV_IwFlowRouteGet(routing, 0x0B000000u, 0xFF000000u));
        }
        if (v == V::FlowsLeftAtTheSystemDelete)
            log.refused("routing system delete while it holds its flows",
                        ZV_STATUS_OF(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZV_IwSystemDelete(routing));
        log("MPLS label flow delete", ZV_IwFlowDelete(routing, label_flow));
        log("IPv4 route delete", ZV_IwFlowDelete(routing, route_flow));
        if (v == V::FlowsChangedOnTheBuiltSystem)
            /* deleted flows leave the chip at the next build: until then the
               system still holds them */
            log.refused("routing system delete before the build takes its flows out",
                        ZV_STATUS_OF(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZV_IwSystemDelete(routing));
        log("routing system build without them", ZV_IwSystemBuild(routing));

        if (host_tx) {
            log.refused("routing system delete while a host channel sends into it",
                        ZV_STATUS_OF(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZV_IwSystemDelete(routing));
            log.refused("routing port delete while a host channel enters at it",
                        ZV_STATUS_OF(ZV_ERR_IW_PORT_NOT_EMPTY), ZV_IwPortDelete(port));
            log("host transmit channel delete", ZV_ChannelDelete(host_tx));
        }
        if (into_system)
            log("aggregation into the routing system delete", ZV_IwFlowAggregationDelete(into_system));
        if (port)
            log("routing port delete", ZV_IwPortDelete(port));
        if (fallback)
            log.refused("default aggregation delete while the system names it",
                        ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(fallback));
        if (v == V::FragmentHeldAtTheReassemblyDelete)
            hold_fragment(r);
        /* the system names its default aggregation: it goes first */
        log("routing system delete", ZV_IwSystemDelete(routing));
        if (fallback)
            log("default aggregation delete", ZV_IwFlowAggregationDelete(fallback));
        EXPECT_TRUE(road().tear_down(Family::Services, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    }
};

TEST_P(RoutingRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    const RoutingVariation v = GetParam().variation;
    zdrv_roads::play_twice([this, v](zdrv_roads::Log &log) { play(log, v); });
}

const RoutingRow kRoutingRows[] = {
    {"Straight", RoutingVariation::Straight},
    {"FlowsLeftAtTheSystemDelete", RoutingVariation::FlowsLeftAtTheSystemDelete},
    {"DefaultDeletedBeforeItsSystem", RoutingVariation::DefaultDeletedBeforeItsSystem},
    {"AggregationTowardTheSystem", RoutingVariation::AggregationTowardTheSystem},
    {"HostChannelIntoTheSystem", RoutingVariation::HostChannelIntoTheSystem},
    {"FlowsChangedOnTheBuiltSystem", RoutingVariation::FlowsChangedOnTheBuiltSystem},
    {"FragmentHeldAtTheReassemblyDelete", RoutingVariation::FragmentHeldAtTheReassemblyDelete},
};

INSTANTIATE_TEST_SUITE_P(Rows, RoutingRoad, ::testing::ValuesIn(kRoutingRows),
                         [](const ::testing::TestParamInfo<RoutingRow> &i) { return std::string(i.param.name); });

} // namespace
