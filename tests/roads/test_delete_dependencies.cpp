// Deletes of an object that another live object still names, on the full
// road (every subsystem up on one committed chip). Each row deletes the
// named object while its dependent lives: the delete is refused with its
// status and changes nothing (the dependent still answers, every count is as
// it was); once the dependent is gone the named object deletes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_registry_iw.h"
#include "roads/road_counts.h"
#include "roads/road_objects.h"
#include "roads/upi_atm_road.h"
#include "support/error_capture.h"
#include "support/full_road.h"
#include "zvl_access.h"

namespace {

using Handles = zdrv_test::FullRoad::Handles;

struct DependencyRow {
    const char *name;
    zdrv_test::FullRoad::Variant variant;
    /* the delete of the named object */
    std::function<ZV_status(const Handles &)> remove;
    /* its error code while the dependent lives; 0: refused, with a status
       no document gives (the sound form of a delete that would leave the
       dependent naming a freed object) */
    ZV_U32 refusal;
    /* what takes the dependents away, after which the named object's delete
       goes through; empty where the road's teardown of the whole family is
       another test's (the roads) */
    std::function<ZV_status(const Handles &)> remove_dependents = {};
    /* a fault of today's code, described: a delete that answers ZV_OK while
       the dependent lives skips the row with this text */
    const char *fault = nullptr;
    /* what makes the dependent name the object, where the road leaves it
       unnamed; run before the counts are taken */
    std::function<ZV_status(const Handles &)> arrange = {};
};

std::string PrintToString(const DependencyRow &r) { return r.name; }

class DeleteDependencies : public FullRoadTest, public ::testing::WithParamInterface<DependencyRow> {};

/* A phase's answer; when ZV_OK, it has raised nothing through the error callback. */
ZV_status heard(const char *phase, const std::function<ZV_status()> &run)
{
    zdrv_test::ErrorCapture raised;
    const ZV_status st = run();
    if (st == ZV_OK)
        for (const zdrv_test::RaisedError &e : raised)
            ADD_FAILURE() << phase << " answered ZV_OK yet raised " << ZV_ErrorString(e.code) << " in " << e.function
                          << " (" << e.file << ":" << e.line << ")";
    return st;
}

TEST_P(DeleteDependencies, RefusedWhileTheDependentLivesThenGoesThrough)
{
    const DependencyRow &row = GetParam();
    use(row.variant);
    ASSERT_TRUE(road().up());
    const Handles &h = road().h;
    if (row.arrange) {
        const ZV_status arranged = heard("arrange", [&] { return row.arrange(h); });
        ASSERT_EQ(ZV_status{ZV_OK}, arranged) << ZV_ErrorString(arranged);
    }
    const zdrv_roads::Counts before = zdrv_roads::Counts::take();

    const ZV_status refused = row.remove(h);
    if (row.fault && refused == ZV_OK)
        GTEST_SKIP() << row.fault;
    if (row.refusal) {
        EXPECT_EQ(ZV_STATUS_OF(row.refusal), refused) << ZV_ErrorString(refused);
    } else {
        EXPECT_TRUE(ZV_ERROR_P(refused)) << ZV_ErrorString(refused);
    }
    EXPECT_EQ("", zdrv_roads::Counts::take().differences(before)) << "a refused delete changes nothing";

    if (!row.remove_dependents)
        return;
    const ZV_status gone = heard("the dependents' removal", [&] { return row.remove_dependents(h); });
    ASSERT_EQ(ZV_status{ZV_OK}, gone) << ZV_ErrorString(gone);
    const ZV_status after = heard("the delete", [&] { return row.remove(h); });
    EXPECT_EQ(ZV_status{ZV_OK}, after) << ZV_ErrorString(after);
}

using V = zdrv_test::FullRoad::Variant;

/* Each step of `steps` in order; the first that fails ends them. */
ZV_status deps_all(std::initializer_list<std::function<ZV_status()>> steps)
{
    for (const auto &s : steps)
        if (ZV_status st = s(); st != ZV_OK)
            return st;
    return ZV_OK;
}

ZV_status deps_leave_bridge(const Handles &h)
{
    ZV_rx_binding_bridging rx{};
    rx.mru = 1536;
    rx.input_bport = h.bport_enet;
    return ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, ZV_IW_RX_BIND_MOD_LEAVE, &rx);
}

/* The host aggregation sends to the Ethernet transmit channel in place of
   the host receive channel. */
ZV_status deps_host_aggregation_elsewhere(const Handles &h)
{
    ZV_iw_agg_bridging a{};
    a.txfunc = h.enet_tx;
    return ZV_IwFlowAggregationModify(h.agg_host, 0, 0, ZV_IW_FLOW_AGG_CMD_TXFUNC, &a);
}

/* The routing system names the IPv4 routing aggregation as the default of
   `selector`; the aggregation's fragmentation group goes first, so that the
   default is all that still names it. */
ZV_status deps_routing_default(const Handles &h, ZV_U32 selector)
{
    return deps_all({[&] { return ZV_IwIpFragGroupDelete(h.frag_group); },
                     [&] { return ZV_IwSystemSpecifyDefault(h.routing, h.ipv4_agg, selector); }});
}

/* The LPM table a row makes (the road has none of its own); the row that
   makes it deletes it. */
ZV_handle g_lpm_table = 0;

/* An LPM table of the application's that sends every unmatched address to
   the IPv4 routing aggregation; its fragmentation group goes first, so that
   the table is all that still names it. */
ZV_status deps_lpm_default(const Handles &h)
{
    return deps_all({[&] { return ZV_IwIpFragGroupDelete(h.frag_group); },
                     [&] {
                         ZV_iw_ipv4_lpm_dfc c{ZV_IW_LPM_MODE_PASS, h.ipv4_agg, 0};
                         g_lpm_table = ZV_IwLpmTableCreate(0, 0, &c);
                         return ZV_ERROR_P(g_lpm_table) ? g_lpm_table : ZV_status{ZV_OK};
                     }});
}

/* Objects a row makes of its own (the road has none of their kind free of
   other names); the row that makes them deletes them. */
ZV_handle g_bridge = 0, g_port = 0, g_flow = 0, g_agg = 0;

/* A second bridging system (VLAN-aware, with a member set and, when asked,
   an LPM table of its own whose default is the road's host aggregation). */
ZV_status deps_bridge(const Handles &h, bool lpm)
{
    ZV_iw_bridging_lpm_info info{h.agg_host, 1};
    ZV_iw_sys_bridging c{};
    c.max_flows = 4;
    c.fdb_hash_size = 0;
    c.member_set_hash_size = 0;
    c.gap_size = 64;
    c.max_bridge_ports = 2;
    c.lpm = lpm ? 1 : 0;
    c.lpm_info = lpm ? &info : nullptr;
    g_bridge = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_BRIDGING_VLAN, &c);
    return ZV_ERROR_P(g_bridge) ? g_bridge : ZV_status{ZV_OK};
}

/* That system and a bridge port of it, sending to the host aggregation. */
ZV_status deps_bridge_port(const Handles &h)
{
    if (ZV_status s = deps_bridge(h, false); s != ZV_OK)
        return s;
    ZV_bridge_port p{};
    p.tag = 30;
    p.flow_agg = h.agg_host;
    p.default_vlan = 1;
    p.max_mac_addresses = 16;
    p.port_group = 4095;
    g_port = ZV_IwBridgingPortCreate(g_bridge, &p);
    return ZV_ERROR_P(g_port) ? g_port : ZV_status{ZV_OK};
}

/* A routing port of the road's routing system. */
ZV_status deps_routing_port(const Handles &h)
{
    ZV_iw_route_port c{};
    c.tag = 31;
    c.forwarding_mode = 1;
    g_port = ZV_IwPortCreate(h.routing, &c);
    return ZV_ERROR_P(g_port) ? g_port : ZV_status{ZV_OK};
}

/* The road's Ethernet receive channel, out of the bridge, bound to the
   routing system instead, entering at a routing port. */
ZV_status deps_routing_binding(const Handles &h)
{
    ZV_rx_binding_routing b{};
    b.l3_protocol = 0x1;
    return deps_all({[&] { return deps_routing_port(h); }, [&] { return deps_leave_bridge(h); },
                     [&] {
                         b.input_port = g_port;
                         return ZV_IwRxBindingCreate(h.enet_rx, h.routing, h.iw_qnode, &b);
                     }});
}

/* The channel out of the routing system's list, then deleted: its entry
   names the port until then. */
ZV_status deps_routing_unbind(const Handles &h)
{
    ZV_rx_binding_routing b{};
    b.l3_protocol = 0x1;
    b.input_port = g_port;
    return deps_all({[&] { return ZV_IwRxBindingModify(h.enet_rx, h.routing, h.iw_qnode, ZV_IW_RX_BIND_MOD_LEAVE, &b); },
                     [&] { return ZV_ChannelDelete(h.enet_rx); }});
}

/* ---- PDCP bearers ---- */

/* What a PDCP row makes of its own: a bearer, and the transmit channel it
   sends to; the row that makes them deletes them. */
ZV_handle g_pdcp_bearer = 0, g_pdcp_tx = 0;
ZV_iw_agg_pdcp_ho_ext g_pdcp_handover{};

/* A PDCP bearer of `mode` sending to `txfunc`, naming `compressor`. */
ZV_status deps_pdcp_bearer(const Handles &h, ZV_handle txfunc, ZV_U32 mode, ZV_handle compressor)
{
    ZV_iw_agg_pdcp a = zdrv_roads::pdcp_bearer(h, txfunc, mode, compressor, g_pdcp_handover);
    g_pdcp_bearer = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PDCP, &a);
    return ZV_ERROR_P(g_pdcp_bearer) ? g_pdcp_bearer : ZV_status{ZV_OK};
}

/* A second transmit channel of the road's Ethernet device, bound, and an
   uplink bearer sending to it. */
ZV_status deps_pdcp_channel(const Handles &h)
{
    g_pdcp_tx = zdrv_roads::spare_enet_tx(h);
    if (ZV_ERROR_P(g_pdcp_tx))
        return g_pdcp_tx;
    return deps_pdcp_bearer(h, g_pdcp_tx, ZV_PDCP_MODE_UPLINK, 0);
}

/* ---- service systems: protection, policers, multicast, switching, maps, NAT ---- */

ZV_handle g_agg2 = 0, g_node = 0, g_policer = 0, g_member = 0, g_map = 0, g_fr_system = 0;

/* An external V2 policer. */
ZV_status deps_v2_policer()
{
    ZV_policer_v2 c{};
    c.type = ZV_POLICER_V2_EXTERNAL;
    c.rate1 = 50000000;
    c.bucket1 = 0x1FF00;
    c.rate2 = 1000000;
    c.bucket2 = 0x10000;
    g_policer = ZV_PolicerCreate(0, ZV_POLICER_V2, &c);
    return ZV_ERROR_P(g_policer) ? g_policer : ZV_status{ZV_OK};
}

/* A plain V1 policer (the road's interworking block has room for one). */
ZV_status deps_v1_policer(ZV_handle &out)
{
    static ZV_policer_buckets_v1 buckets{2000, 3000, 1000};
    ZV_policer_v1 c{};
    c.buckets = &buckets;
    c.cir = 1000;
    c.mode = 8;
    out = ZV_IwPolicerCreate(0, &c);
    return ZV_ERROR_P(out) ? out : ZV_status{ZV_OK};
}

/* A bridging aggregation toward the Ethernet transmit channel, policed
   through the V1 policer `policer` (policer mode external), or, given 0,
   not policed. */
ZV_status deps_bridging_policed(const Handles &h, ZV_handle &out, ZV_handle policer)
{
    ZV_iw_agg_bridging a{};
    a.tag = 0x61;
    a.txfunc = h.enet_tx;
    a.mtu = 1536;
    a.policer_enable = policer ? ZV_IW_FLOW_AGG_POLICER_EXTERNAL : ZV_IW_FLOW_AGG_POLICER_NONE;
    a.policer = policer;
    out = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &a);
    return ZV_ERROR_P(out) ? out : ZV_status{ZV_OK};
}

/* An MPLS layer-2 aggregation without an input port toward the Ethernet
   transmit channel, policed through the V1 policer `policer`. */
ZV_status deps_mpls_l2_policed(const Handles &h, ZV_handle &out, ZV_handle policer)
{
    ZV_iw_agg_mpls_l2 a{};
    a.tag = 0x62;
    a.txfunc = h.enet_tx;
    a.iw_port = ZV_IW_BRIDGING_NO_IW_PORT;
    a.mtu = 1536;
    a.policer = policer;
    out = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_MPLS_LAYER2, &a);
    return ZV_ERROR_P(out) ? out : ZV_status{ZV_OK};
}

/* A generic aggregation entering at the row's routing port toward the
   Ethernet transmit channel, policed through `policer` (or not). */
ZV_status deps_generic(const Handles &h, ZV_handle &out, ZV_U32 tag, ZV_handle policer)
{
    ZV_iw_agg_generic g{};
    g.tag = tag;
    g.txfunc = h.enet_tx;
    g.iw_port = g_port;
    g.mtu = 1500;
    g.policer = policer;
    out = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_GENERIC, &g);
    return ZV_ERROR_P(out) ? out : ZV_status{ZV_OK};
}

/* A level-2 protection node over two generic aggregations, its first path
   policed through a V2 policer. */
ZV_status deps_protection_node(const Handles &h)
{
    return deps_all({[&] { return deps_routing_port(h); }, [&] { return deps_v2_policer(); },
                     [&] { return deps_generic(h, g_agg, 0x27, 0); }, [&] { return deps_generic(h, g_agg2, 0x28, 0); },
                     [&] {
                         ZV_iw_agg_protection_switch c{};
                         c.tag = 0x292;
                         c.node_level = 2;
                         c.path[0].flow_agg = g_agg;
                         c.path[1].flow_agg = g_agg2;
                         c.path[0].policer = g_policer;
                         g_node = ZV_IwFlowAggregationCreate(0, 29, &c);
                         return ZV_ERROR_P(g_node) ? g_node : ZV_status{ZV_OK};
                     }});
}

/* A routing aggregation toward the Ethernet transmit channel. */
ZV_status deps_routing_aggregation(const Handles &h, ZV_handle &out)
{
    ZV_iw_agg_ipv4_routing r{};
    r.tag = 0x43;
    r.txfunc = h.enet_tx;
    r.mtu = 1500;
    r.header_flags = 0x2;
    out = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV4_ROUTING_B, &r);
    return ZV_ERROR_P(out) ? out : ZV_status{ZV_OK};
}

/* A Frame Relay switching system and two of its aggregations toward the
   Ethernet transmit channel, the first connected to the second (`mode` of
   the connect: 2 one way, 1 both ways). */
ZV_status deps_fr_pair(const Handles &h, ZV_U32 mode)
{
    const auto fr = [&](ZV_handle &out, ZV_U32 tag) {
        ZV_iw_agg_fr_switching r{};
        r.tag = tag;
        r.txfunc = h.enet_tx;
        r.mtu = 1500;
        r.ecng_mode = 1;
        out = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_FR_SWITCHING, &r);
        return ZV_ERROR_P(out) ? out : ZV_status{ZV_OK};
    };
    return deps_all({[&] {
                         ZV_iw_sys_fr_switching c{4, 64};
                         g_fr_system = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_FR_SWITCHING, &c);
                         return ZV_ERROR_P(g_fr_system) ? g_fr_system : ZV_status{ZV_OK};
                     },
                     [&] { return fr(g_agg, 0x51); }, [&] { return fr(g_agg2, 0x52); },
                     [&] {
                         ZV_iw_agg_connection c{g_agg, 0xAAAA, g_agg2, 0xBBBB};
                         return ZV_IwFlowAggConnect(&c, mode);
                     }});
}

/* A NAT aggregation of the road's session, from the private side, toward
   the IPv4 routing aggregation. */
ZV_status deps_nat_aggregation(const Handles &h)
{
    ZV_iw_agg_nat a{};
    a.tag = 0x800;
    a.txfunc = h.ipv4_agg;
    a.session = h.nat_session;
    a.nat_system = h.nat;
    a.mtu = 1500;
    g_agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_NAT, &a);
    return ZV_ERROR_P(g_agg) ? g_agg : ZV_status{ZV_OK};
}

/* The road's Ethernet receive channel, out of the bridge, bound to the NAT
   system instead, entering at a NAT port that sends to the host
   aggregation. */
ZV_status deps_nat_binding(const Handles &h)
{
    ZV_rx_binding_routing b{};
    b.l3_protocol = 0x1;
    return deps_all({[&] {
                         ZV_iw_route_port p{};
                         p.tag = 0x31;
                         p.forwarding_mode = 4; /* fixed aggregation */
                         p.flow_agg = h.agg_host;
                         g_port = ZV_IwPortCreate(h.nat, &p);
                         return ZV_ERROR_P(g_port) ? g_port : ZV_status{ZV_OK};
                     },
                     [&] { return deps_leave_bridge(h); },
                     [&] {
                         b.input_port = g_port;
                         return ZV_IwRxBindingCreate(h.enet_rx, h.nat, h.iw_qnode, &b);
                     }});
}

ZV_status deps_nat_unbind(const Handles &h)
{
    ZV_rx_binding_routing b{};
    b.l3_protocol = 0x1;
    b.input_port = g_port;
    return deps_all({[&] { return ZV_IwRxBindingModify(h.enet_rx, h.nat, h.iw_qnode, ZV_IW_RX_BIND_MOD_LEAVE, &b); },
                     [&] { return ZV_ChannelDelete(h.enet_rx); }});
}

const DependencyRow kDependencyRows[] = {
    {"ChannelBoundToABridge", V::Main, [](const Handles &h) { return ZV_ChannelDelete(h.enet_rx); },
     ZV_ERR_IW_CHANNEL_BOUND, deps_leave_bridge},
    {"BridgeWithForwardingEntriesAndPorts", V::Main, [](const Handles &h) { return ZV_IwSystemDelete(h.bridge); },
     ZV_ERR_IW_SYSTEM_NOT_EMPTY},
    {"AggregationNamedByBridgePorts", V::Main,
     [](const Handles &h) { return ZV_IwFlowAggregationDelete(h.agg_host); }, ZV_ERR_IW_FLOW_AGG_NOT_EMPTY},
    {"BridgePortNamedByAForwardingEntry", V::Main, [](const Handles &h) { return ZV_IwPortDelete(h.bport_enet); },
     ZV_ERR_IW_PORT_NOT_EMPTY},
    {"BridgePortNamedByAHostTransmitChannel", V::Main, [](const Handles &h) { return ZV_IwPortDelete(h.bport_host); },
     ZV_ERR_IW_PORT_NOT_EMPTY},
    {"TransmitChannelNamedByAggregations", V::Main, [](const Handles &h) { return ZV_ChannelDelete(h.enet_tx); },
     ZV_ERR_IW_CHANNEL_BOUND},
    {"HostReceiveChannelNamedByAnAggregation", V::Main, [](const Handles &h) { return ZV_ChannelDelete(h.host_rx); },
     ZV_ERR_IW_CHANNEL_BOUND, deps_host_aggregation_elsewhere},
    {"VcGroupShapingAChannel", V::Main, [](const Handles &h) { return ZV_VcGroupDelete(h.vc_group); },
     ZV_ERR_CHANNEL_NOT_DELETED, [](const Handles &h) { return ZV_ChannelDelete(h.aal5_tx); }},
    {"UpcTableAttachedToAChannel", V::Main, [](const Handles &h) { return ZV_UpcTableDelete(h.upc_table); },
     ZV_ERR_IW_POLICER_IN_USE, [](const Handles &h) { return ZV_UpcTableDetach(h.aal5_rx); }},
    {"Aal2ChannelWithACidGroup", V::Main, [](const Handles &h) { return ZV_ChannelDelete(h.aal2_tx); },
     ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE, [](const Handles &h) { return ZV_CidGroupDelete(h.cid_group); }},
    {"MulticastGroupWithAnAggregationAndAMember", V::Main, [](const Handles &h) { return ZV_IwMcGroupDelete(h.mc_group); },
     ZV_ERR_IW_MC_GROUP_ATTACHED_FLOW_AGG,
     [](const Handles &h) {
         return deps_all({[&] { return ZV_IwFlowAggregationDelete(h.mc_agg); },
                          [&] {
                              /* with the aggregation gone the member still holds the group: the
                                 refusal, heard here, is the one awaited */
                              zdrv_test::ErrorCapture awaited;
                              const ZV_status st = ZV_IwMcGroupDelete(h.mc_group);
                              return st == ZV_STATUS_OF(ZV_ERR_IW_MC_GROUP_NOT_EMPTY) ? ZV_status{ZV_OK} : st;
                          },
                          [&] { return ZV_IwMcMemberDelete(h.mc_group, h.mc_member); }});
     }},
    {"AggregationTheIpv4DefaultOfARoutingSystem", V::Main,
     [](const Handles &h) { return ZV_IwFlowAggregationDelete(h.ipv4_agg); }, ZV_ERR_IW_FLOW_AGG_NOT_EMPTY,
     [](const Handles &h) { return ZV_IwSystemDelete(h.routing); }, nullptr,
     [](const Handles &h) { return deps_routing_default(h, ZV_IW_DEFAULT_IPV4); }},
    {"AggregationTheIpv6DefaultOfARoutingSystem", V::Main,
     [](const Handles &h) { return ZV_IwFlowAggregationDelete(h.ipv4_agg); }, ZV_ERR_IW_FLOW_AGG_NOT_EMPTY,
     /* another default in its place lets it go */
     [](const Handles &h) { return ZV_IwSystemSpecifyDefault(h.routing, h.ipv4_defrag_agg, ZV_IW_DEFAULT_IPV6); },
     nullptr, [](const Handles &h) { return deps_routing_default(h, ZV_IW_DEFAULT_IPV6); }},
    {"AggregationTheDefaultOfAnLpmTable", V::Main,
     [](const Handles &h) { return ZV_IwFlowAggregationDelete(h.ipv4_agg); }, ZV_ERR_IW_FLOW_AGG_NOT_EMPTY,
     [](const Handles &) { return ZV_IwLpmTableDelete(g_lpm_table); }, nullptr, deps_lpm_default},
    {"AggregationTheDefaultOfAnLpmTableUntilAModify", V::Main,
     [](const Handles &h) { return ZV_IwFlowAggregationDelete(h.ipv4_agg); }, ZV_ERR_IW_FLOW_AGG_NOT_EMPTY,
     /* another default in its place lets it go; the table stays */
     [](const Handles &h) {
         ZV_iw_ipv4_lpm_dfc c{ZV_IW_LPM_MODE_PASS, h.ipv4_defrag_agg, 0};
         return ZV_IwLpmTableModify(g_lpm_table, 1, &c);
     },
     nullptr, deps_lpm_default},
    {"AggregationWithAFragmentationGroup", V::Main,
     [](const Handles &h) { return ZV_IwFlowAggregationDelete(h.ipv4_agg); }, ZV_ERR_IW_FLOW_AGG_NOT_EMPTY,
     [](const Handles &h) { return ZV_IwIpFragGroupDelete(h.frag_group); }},
    {"ChannelNamedByACesopAggregation", V::Main, [](const Handles &h) { return ZV_ChannelDelete(h.pw_tx); },
     ZV_ERR_IW_CHANNEL_BOUND},
    {"ItdmIngressAggregationWithAnAttachedFlow", V::Itdm,
     [](const Handles &h) { return ZV_IwFlowAggregationDelete(h.itdm_in); }, ZV_ERR_IW_ITDM_FLOWS_EXIST,
     [](const Handles &h) { return ZV_IwItdmFlowDelete(h.itdm_flow); }},
    {"AtmDeviceWithChannels", V::Main, [](const Handles &h) { return ZV_DeviceDelete(h.atm_device); },
     ZV_ERR_CHANNEL_NOT_DELETED},
    {"TransparentDeviceWithChannels", V::Main, [](const Handles &h) { return ZV_DeviceDelete(h.trans_device); },
     ZV_ERR_CHANNEL_NOT_DELETED},
    {"ZmuxDeviceWithChannels", V::Main, [](const Handles &h) { return ZV_DeviceDelete(h.zmux_device); },
     ZV_ERR_ZMUX_TRANS_DEV_DELETE_CHANNELS_EXIST},
    {"MfrBundleWithLinks", V::Main, [](const Handles &h) { return ZV_MfrBundleDelete(h.mfr_bundle); },
     ZV_ERR_MFR_BUNDLE_RESOURCES_NOT_DELETED,
     [](const Handles &h) {
         return deps_all({[&] { return ZV_MfrLinkDelete(h.mfr_links[1]); }, [&] { return ZV_MfrLinkDelete(h.mfr_links[0]); }});
     }},
    {"MfrSystemWithABundle", V::Main, [](const Handles &h) { return ZV_MfrSystemDelete(h.mfr_system); },
     ZV_ERR_MFR_BUNDLE_EXISTS_IN_THE_SYSTEM},
    {"MpBundleWithLinks", V::Main, [](const Handles &h) { return ZV_MpBundleDelete(h.mp_bundle); },
     ZV_ERR_MP_LINKS_NOT_DELETED},
    {"EfmBondingGroupWithLinks", V::Bonding, [](const Handles &h) { return ZV_EfmBondingGroupDelete(h.efm_group); },
     ZV_ERR_EFM_BONDING_GROUP_LINKS_EXIST,
     [](const Handles &h) {
         return deps_all({[&] { return ZV_EfmBondingLinkDelete(h.efm_links[1]); },
                          [&] { return ZV_EfmBondingLinkDelete(h.efm_links[0]); }});
     }},
    {"GbondGroupWithALink", V::Bonding, [](const Handles &h) { return ZV_GbondAtmGroupDelete(h.gbond_group); },
     ZV_ERR_GBOND_BUNDLE_LINKS_EXIST, [](const Handles &h) { return ZV_GbondAtmLinkDelete(h.gbond_link); }},

    /* ---- interworking systems and ports ---- */
    {"BridgingSystemWithALivePort", V::Main, [](const Handles &) { return ZV_IwSystemDelete(g_bridge); },
     ZV_ERR_IW_SYSTEM_NOT_EMPTY, [](const Handles &) { return ZV_IwBridgingPortDelete(g_bridge, g_port); }, nullptr,
     deps_bridge_port},
    {"RoutingSystemWithALiveRoutingPort", V::Main, [](const Handles &h) { return ZV_IwSystemDelete(h.routing); },
     ZV_ERR_IW_SYSTEM_NOT_EMPTY, [](const Handles &) { return ZV_IwPortDelete(g_port); }, nullptr,
     deps_routing_port},
    {"BridgePortNamedByAMemberSetFlow", V::Main, [](const Handles &) { return ZV_IwBridgingPortDelete(g_bridge, g_port); },
     ZV_ERR_IW_PORT_NOT_EMPTY, [](const Handles &) { return ZV_IwFlowDelete(g_bridge, g_flow); }, nullptr,
     [](const Handles &h) {
         return deps_all({[&] { return deps_bridge_port(h); },
                          [&] {
                              ZV_bport_learning_rule r{g_port, 5, h.agg_host};
                              g_flow = ZV_IwFlowAdd(g_bridge, ZV_FLOW_BPORT_MEMBER_SET, &r);
                              return ZV_ERROR_P(g_flow) ? g_flow : ZV_status{ZV_OK};
                          }});
     }},
    {"BridgingSystemWhoseLpmTableHoldsAFlow", V::Main, [](const Handles &) { return ZV_IwSystemDelete(g_bridge); },
     ZV_ERR_IW_SYSTEM_NOT_EMPTY, [](const Handles &) { return ZV_IwFlowDelete(g_bridge, g_flow); }, nullptr,
     [](const Handles &h) {
         return deps_all({[&] { return deps_bridge(h, true); },
                          [&] {
                              ZV_iw_lpm_flow f{h.agg_host, 0x0A000000, 0xFF000000, 1, 0};
                              g_flow = ZV_IwFlowAdd(g_bridge, ZV_FLOW_LPM_PREFIX_BRIDGING, &f);
                              return ZV_ERROR_P(g_flow) ? g_flow : ZV_status{ZV_OK};
                          }});
     }},
    {"RoutingPortOfABoundReceiveChannel", V::Main, [](const Handles &) { return ZV_IwPortDelete(g_port); },
     ZV_ERR_IW_PORT_NOT_EMPTY, deps_routing_unbind, nullptr, deps_routing_binding},
    {"RoutingSystemOfABoundReceiveChannel", V::Main, [](const Handles &h) { return ZV_IwSystemDelete(h.routing); },
     ZV_ERR_IW_SYSTEM_NOT_EMPTY,
     [](const Handles &h) { return deps_all({[&] { return deps_routing_unbind(h); }, [&] { return ZV_IwPortDelete(g_port); }}); },
     nullptr, deps_routing_binding},
    {"RoutingPortAggregationsEnterAt", V::Main, [](const Handles &) { return ZV_IwPortDelete(g_port); },
     ZV_ERR_IW_PORT_NOT_EMPTY, [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); }, nullptr,
     [](const Handles &h) {
         return deps_all({[&] { return deps_routing_port(h); },
                          [&] {
                              ZV_iw_agg_ipv4_routing r{};
                              r.tag = 0x42;
                              r.txfunc = h.enet_tx;
                              r.iw_port = g_port;
                              r.mtu = 1500;
                              r.header_flags = 0x2;
                              g_agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV4_ROUTING_B, &r);
                              return ZV_ERROR_P(g_agg) ? g_agg : ZV_status{ZV_OK};
                          }});
     }},
    {"AggregationOfTheSecondTableFixedAtARoutingPort", V::Main,
     [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); }, ZV_ERR_IW_FLOW_AGG_NOT_EMPTY,
     /* the port's modify to another fixed aggregation lets it go; the port stays */
     [](const Handles &h) {
         ZV_iw_route_port c{};
         c.flow_agg = h.ipv4_agg;
         return ZV_IwPortModify(g_port, ZV_ROUTE_PORT_CMD_FLOW_AGG, &c);
     },
     nullptr,
     [](const Handles &h) {
         return deps_all({[&] {
                              /* pool selector 1: the second table (class 14), which an
                                 LPM-only port (mode 1) keeps as its fixed aggregation */
                              ZV_iw_agg_ipv4_routing r{};
                              r.pool_selector = 1;
                              r.tag = 0x44;
                              r.txfunc = h.enet_tx;
                              r.mtu = 1500;
                              r.header_flags = 0x2;
                              g_agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV4_ROUTING_B, &r);
                              return ZV_ERROR_P(g_agg) ? g_agg : ZV_status{ZV_OK};
                          },
                          [&] {
                              ZV_iw_route_port c{};
                              c.tag = 32;
                              c.forwarding_mode = 1;
                              c.flow_agg = g_agg;
                              g_port = ZV_IwPortCreate(h.routing, &c);
                              return ZV_ERROR_P(g_port) ? g_port : ZV_status{ZV_OK};
                          }});
     }},
    {"LpmTableOfABridgingSystem", V::Main,
     [](const Handles &) {
         const ZVI_iw_bridging *b = ZVI_RegistryIwBridging(0, zvi::handle_index(g_bridge));
         return b ? ZV_IwLpmTableDelete(b->lpm_table) : ZV_STATUS_OF(ZV_ERR_HANDLE);
     },
     ZV_ERR_IW_LPM_DFC_IN_USE, {}, nullptr, [](const Handles &h) { return deps_bridge(h, true); }},

    {"NatPortOfABoundReceiveChannel", V::Main, [](const Handles &) { return ZV_IwPortDelete(g_port); },
     ZV_ERR_IW_PORT_NOT_EMPTY, deps_nat_unbind, nullptr, deps_nat_binding},
    {"NatSystemOfABoundReceiveChannel", V::Main, [](const Handles &h) { return ZV_IwSystemDelete(h.nat); },
     ZV_ERR_IW_SYSTEM_NOT_EMPTY,
     [](const Handles &h) { return deps_all({[&] { return deps_nat_unbind(h); }, [&] { return ZV_IwPortDelete(g_port); }}); },
     nullptr, deps_nat_binding},

    /* ---- service systems ---- */
    /* the node counts its paths on their entries */
    {"ProtectionPathNamedByANode", V::Main, [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); },
     ZV_ERR_IW_FLOW_AGG_NOT_EMPTY, [](const Handles &) { return ZV_IwFlowAggregationDelete(g_node); }, nullptr,
     deps_protection_node},
    {"V2PolicerAProtectionPathPolicesThrough", V::Main, [](const Handles &) { return ZV_PolicerDelete(g_policer); }, 0,
     [](const Handles &) { return ZV_IwFlowAggregationDelete(g_node); }, nullptr, deps_protection_node},
    {"V2PolicerAGenericAggregationPolicesThrough", V::Main, [](const Handles &) { return ZV_PolicerDelete(g_policer); },
     0, [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); }, nullptr,
     [](const Handles &h) {
         return deps_all({[&] { return deps_routing_port(h); }, [&] { return deps_v2_policer(); },
                          [&] { return deps_generic(h, g_agg, 0x27, g_policer); }});
     }},
    {"V1PolicerABridgingAggregationPolicesThrough", V::Main,
     [](const Handles &) { return ZV_IwPolicerDelete(g_policer); }, ZV_ERR_IW_POLICER_IN_USE,
     [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); }, nullptr,
     [](const Handles &h) {
         return deps_all(
             {[&] { return deps_v1_policer(g_policer); }, [&] { return deps_bridging_policed(h, g_agg, g_policer); }});
     }},
    {"V1PolicerAnMplsLayer2AggregationPolicesThrough", V::Main,
     [](const Handles &) { return ZV_IwPolicerDelete(g_policer); }, ZV_ERR_IW_POLICER_IN_USE,
     [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); }, nullptr,
     [](const Handles &h) {
         return deps_all(
             {[&] { return deps_v1_policer(g_policer); }, [&] { return deps_mpls_l2_policed(h, g_agg, g_policer); }});
     }},
    {"AggregationAMulticastMemberCopiesTo", V::Main, [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); },
     ZV_ERR_IW_FLOW_AGG_MC_MEMBER_ATTACHED, [](const Handles &h) { return ZV_IwMcMemberDelete(h.mc_group, g_member); },
     nullptr,
     [](const Handles &h) {
         return deps_all({[&] { return deps_routing_aggregation(h, g_agg); },
                          [&] {
                              ZV_iw_mc_member m{};
                              m.txfunc = g_agg;
                              g_member = ZV_IwMcMemberAdd(h.mc_group, &m);
                              return ZV_ERROR_P(g_member) ? g_member : ZV_status{ZV_OK};
                          }});
     }},
    {"IwPortAMulticastMemberCopiesFrom", V::Main, [](const Handles &) { return ZV_IwPortDelete(g_port); },
     ZV_ERR_IW_PORT_NOT_EMPTY, [](const Handles &h) { return ZV_IwMcMemberDelete(h.mc_group, g_member); }, nullptr,
     [](const Handles &h) {
         return deps_all({[&] { return deps_routing_port(h); },
                          [&] {
                              ZV_iw_mc_member m{};
                              m.txfunc = h.enet_tx;
                              m.iw_port = g_port;
                              g_member = ZV_IwMcMemberAdd(h.mc_group, &m);
                              return ZV_ERROR_P(g_member) ? g_member : ZV_status{ZV_OK};
                          }});
     }},
    {"FrSwitchingAggregationItsPartnerIsConnectedTo", V::Main,
     [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg2); }, ZV_ERR_IW_FLOW_AGG_NOT_EMPTY,
     [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); }, nullptr,
     [](const Handles &h) { return deps_fr_pair(h, 2); }},
    {"DscpMapAnAggregationMapsThrough", V::Main, [](const Handles &) { return ZV_IwPriorityMapDelete(g_map); }, 0,
     [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); }, nullptr,
     [](const Handles &h) {
         ZV_iw_dscp_map_entry dm[64]{};
         for (ZV_U32 i = 0; i < 64; i++)
             dm[i] = ZV_iw_dscp_map_entry{0, static_cast<ZV_U8>(i), static_cast<ZV_U8>(i >> 3), 0};
         g_map = ZV_IwPriorityMapCreate(0, ZV_IW_PRIORITY_MAP_DSCP, dm);
         if (ZV_ERROR_P(g_map))
             return g_map;
         ZV_iw_agg_ipv6_routing r{};
         r.tag = 0x61;
         r.txfunc = h.enet_tx;
         r.mtu = 1500;
         r.dscp_map = g_map;
         g_agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV6_ROUTING, &r);
         return ZV_ERROR_P(g_agg) ? g_agg : ZV_status{ZV_OK};
     }},
    {"NatSessionNamedByANatAggregation", V::Main,
     [](const Handles &h) { return ZV_IwNatSessionDelete(h.nat, h.nat_session); }, 0,
     [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); }, nullptr, deps_nat_aggregation},
    /* its own session goes with it once no aggregation names it */
    {"NatSystemWhoseSessionANatAggregationNames", V::Main, [](const Handles &h) { return ZV_IwSystemDelete(h.nat); },
     ZV_ERR_IW_SYSTEM_NOT_EMPTY, [](const Handles &) { return ZV_IwFlowAggregationDelete(g_agg); }, nullptr,
     deps_nat_aggregation},

    /* ---- circuit emulation ---- */
    /* the receive pseudowire's entry names the TDM2PSN aggregation its binding gave it */
    {"Tdm2PsnAggregationNamedByABoundReceiveChannel", V::Main,
     [](const Handles &h) { return ZV_IwFlowAggregationDelete(h.tdm2psn); }, ZV_ERR_IW_FLOW_AGG_NOT_EMPTY,
     [](const Handles &h) { return ZV_ChannelDelete(h.pw_rx); }},

    /* ---- PDCP bearers ---- */
    /* a bearer names its channel until the firmware lets go of it: the
       bearer's delete hands it over, and the stand-in firmware links it into
       the release chain at once */
    {"TransmitChannelOfAPdcpBearer", V::Main, [](const Handles &) { return ZV_ChannelDelete(g_pdcp_tx); },
     ZV_ERR_IW_CHANNEL_BOUND, [](const Handles &) { return ZV_IwFlowAggregationDelete(g_pdcp_bearer); }, nullptr,
     deps_pdcp_channel},
    /* a downlink bearer's entry names its ROHC compressor */
    {"RohcCompressorNamedByAPdcpBearer", V::Main, [](const Handles &h) { return ZV_RohcCompressorDelete(h.hc_compressor); },
     ZV_ERR_ROHC_COMPRESSOR_IS_ATTACHED, [](const Handles &) { return ZV_IwFlowAggregationDelete(g_pdcp_bearer); },
     nullptr, [](const Handles &h) { return deps_pdcp_bearer(h, h.enet_tx, 0, h.hc_compressor); }},
};

INSTANTIATE_TEST_SUITE_P(Rows, DeleteDependencies, ::testing::ValuesIn(kDependencyRows),
                         [](const ::testing::TestParamInfo<DependencyRow> &i) { return std::string(i.param.name); });

/* ---- multilink PPP: a bundle its PPPmux groups name ---- */

const DependencyRow kMultilinkDependencyRows[] = {
    {"MpBundleWithEnabledPppMuxGroups", V::Main, [](const Handles &h) { return ZV_MpBundleDelete(h.mp_bundle); },
     ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE,
     [](const Handles &h) {
         return deps_all({[&] { return ZV_PPPMuxRxGroupDisable(h.pppmux_rx); },
                          [&] { return ZV_PPPMuxTxGroupDisable(h.pppmux_tx); },
                          [&] { return ZV_PPPMuxRxGroupDelete(h.pppmux_rx); },
                          [&] { return ZV_PPPMuxTxGroupDelete(h.pppmux_tx); }});
     },
     nullptr,
     /* the links go first, so that the groups, enabled, are all that still name it */
     [](const Handles &h) {
         return deps_all({[&] { return ZV_MpLinkDelete(h.mp_bundle, h.mp_devices[1]); },
                          [&] { return ZV_MpLinkDelete(h.mp_bundle, h.mp_devices[0]); },
                          [&] { return ZV_PPPMuxTxGroupEnable(h.pppmux_tx); },
                          [&] { return ZV_PPPMuxRxGroupEnable(h.pppmux_rx); }});
     }},
};

INSTANTIATE_TEST_SUITE_P(Multilink, DeleteDependencies, ::testing::ValuesIn(kMultilinkDependencyRows),
                         [](const ::testing::TestParamInfo<DependencyRow> &i) { return std::string(i.param.name); });

/* A receive binding lasts until its channel leaves the system's list; a
   binding made again after that names the input port it is given, and the
   port of the earlier binding is named by nothing of the channel's. */
class ReceiveBindingDependency : public FullRoadTest {};

TEST_F(ReceiveBindingDependency, ABindingMadeAgainAtAnotherPortLetsTheEarlierPortGo)
{
    ASSERT_TRUE(road().up());
    const Handles &h = road().h;
    /* the forwarding entry behind the Ethernet bridge port goes first, so
       that the channel's binding is all that named the port */
    ZV_l2_forward rule{};
    rule.vlan = 1;
    const ZV_U8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(rule.mac, mac, sizeof rule.mac);
    ASSERT_EQ(ZV_status{ZV_OK}, ZV_IwMacAddressRemove(h.bridge, &rule));
    const ZV_status bound = heard("the binding at a routing port", [&] { return deps_routing_binding(h); });
    ASSERT_EQ(ZV_status{ZV_OK}, bound) << ZV_ErrorString(bound);

    const ZV_status gone = heard("the earlier port's delete", [&] { return ZV_IwPortDelete(h.bport_enet); });
    EXPECT_EQ(ZV_status{ZV_OK}, gone) << ZV_ErrorString(gone);
    /* the port of the binding that lasts is still named */
    zdrv_test::ErrorCapture awaited;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_PORT_NOT_EMPTY), ZV_IwPortDelete(g_port));
}

/* A receive channel deleted after its binding: the channel made next on
   its record has no binding yet, and its first binding, at another port,
   raises nothing. */
TEST_F(ReceiveBindingDependency, AChannelMadeAgainStartsWithNoBinding)
{
    ASSERT_TRUE(road().up());
    const Handles &h = road().h;
    ASSERT_EQ(ZV_status{ZV_OK}, deps_leave_bridge(h));
    ASSERT_EQ(ZV_status{ZV_OK}, ZV_ChannelDelete(h.enet_rx));
    ZV_ch_enet ch{};
    ch.intmode = 1;
    ch.iwmode = 1;
    ch.rx_limit = 2048;
    ch.rx_word = 10;
    const ZV_handle again = ZV_ChannelCreate(34, h.enet_device, h.iw_qnode, 0, ZV_CHANNEL_ENET, &ch);
    ASSERT_FALSE(ZV_ERROR_P(again)) << ZV_ErrorString(again);
    ZV_rx_binding_bridging rx{};
    rx.mru = 1536;
    rx.input_bport = h.bport_host;
    const ZV_status bound = heard("the new channel's binding",
                                  [&] { return ZV_IwRxBindingCreate(again, h.bridge, h.iw_qnode, &rx); });
    EXPECT_EQ(ZV_status{ZV_OK}, bound) << ZV_ErrorString(bound);
}

/* A table whose process mode gives data without pass (bits 2 and 7) has the
   default result 0: its handle word names no aggregation on the chip, so
   the aggregation it was given still deletes, and the table deletes after. */
class LpmDefaultDependency : public FullRoadTest {};

TEST_F(LpmDefaultDependency, ATableOfDataWithoutPassDoesNotKeepTheAggregationItWasGiven)
{
    ASSERT_TRUE(road().up());
    const Handles &h = road().h;
    ASSERT_EQ(ZV_status{ZV_OK}, ZV_IwIpFragGroupDelete(h.frag_group));
    ZV_iw_ipv4_lpm_dfc c{ZV_IW_LPM_MODE_DATA | ZV_IW_LPM_MODE_B7, h.ipv4_agg, 0xDA7A};
    const ZV_handle table = ZV_IwLpmTableCreate(0, 0, &c);
    ASSERT_FALSE(ZV_ERROR_P(table)) << ZV_ErrorString(table);
    const ZV_status gone = ZV_IwFlowAggregationDelete(h.ipv4_agg);
    EXPECT_EQ(ZV_status{ZV_OK}, gone) << ZV_ErrorString(gone);
    EXPECT_EQ(ZV_status{ZV_OK}, ZV_IwLpmTableDelete(table));
}

/* ---- ATM objects that name each other, on ATM over UPI (UpiAtmRoad) ----

   Each row's arrange makes the named object and its dependents through the
   public calls; the named object's delete is refused while they live and
   changes nothing, and goes through once remove_dependents took them away. */

class AtmDeleteDependencies;

struct AtmDependencyRow {
    const char *name;
    std::function<ZV_status(AtmDeleteDependencies &)> arrange;
    std::function<ZV_status(AtmDeleteDependencies &)> remove;
    ZV_U32 refusal;
    std::function<ZV_status(AtmDeleteDependencies &)> remove_dependents;
};

std::string PrintToString(const AtmDependencyRow &r) { return r.name; }

class AtmDeleteDependencies : public zdrv_roads::UpiAtmRoad, public ::testing::WithParamInterface<AtmDependencyRow> {
public:
    /* what the rows make */
    ZV_handle tx = 0, rx = 0, abr_tx = 0, abr_rx = 0, group = 0, cid = 0, other_rx = 0;

    ZV_status made(ZV_handle &out, ZV_handle h) { return UpiAtmRoad::made(out, h); }
    ZV_status channel(ZV_handle &out, int device, ZV_handle qnode, ZV_U16 direction, ZV_U16 type, void *config)
    {
        return made(out, ZV_ChannelCreate(0x70, dev_[device], qnode, direction, type, config));
    }
    /* An AAL5 pair of the second hash device with an ABR pair on it, connected. */
    ZV_status abr_pair()
    {
        return deps_all({[&] { return channel(tx, kHash1, qnode_, 1, ZV_CHANNEL_AAL5, &cbr5(2, 41)); },
                         [&] { return channel(rx, kHash1, qnode_, 0, ZV_CHANNEL_AAL5, &aal5(2, 41)); },
                         [&] { return made(abr_rx, ZV_AbrChannelCreate(rx, ZV_ABR_SOURCE_DESTINATION, &abr_rx_)); },
                         [&] {
                             return made(abr_tx, ZV_AbrChannelCreate(tx, ZV_ABR_SOURCE_DESTINATION, &abr_tx_sd()));
                         },
                         [&] {
                             ZV_abr_sd_ch_connection pair{abr_rx, abr_tx};
                             return ZV_AbrChannelConnect(ZV_ABR_CONNECT_SD, &pair);
                         }});
    }
    /* A multicast switched receive channel of the second hash device and its
       transmit channel on the table device. */
    ZV_status multicast()
    {
        return deps_all(
            {[&] { return channel(rx, kHash1, sw_multicast_, 0, ZV_CHANNEL_ATM_SWITCHING, &atmsw(2, 72)); },
             [&] { return channel(tx, kTable, sw_multicast_, 1, ZV_CHANNEL_ATM_SWITCHING, &atmsw(2, 73, rx)); }});
    }
    /* The hash device's turnaround channel (rx) and an AAL5 receive channel
       whose cells it turns around (other_rx). */
    ZV_status turnaround()
    {
        return deps_all(
            {[&] { return channel(rx, kHash0, sw_unicast_, 0, ZV_CHANNEL_ATM_SWITCHING_2, &atmsw(0, 0)); },
             [&] { return channel(other_rx, kHash0, qnode_, 0, ZV_CHANNEL_AAL5, &aal5(1, 40)); },
             [&] { return ZV_AtmTurnaroundEnable(other_rx, &turn_); }});
    }
    /* A CPS transmit channel (tx) with a CID group on queue 3 and a CPS
       receive channel (rx) of the second hash device. */
    ZV_status cps()
    {
        return deps_all(
            {[&] { return channel(tx, kHash1, cid_qnode_, 1, ZV_CHANNEL_AAL2_CPS, &cps_tx(45)); },
             [&] { return channel(rx, kHash1, cid_qnode_, 0, ZV_CHANNEL_AAL2_CPS, &cps_rx(46)); },
             [&] { return made(group, ZV_CidGroupCreate(tx, cid_qnode_, cps_qnode_, ZV_CID_CPS, &cid_cps(3))); }});
    }
    /* An AAL2 switching receive channel (other_rx) feeding queue 3 of the CPS transmit channel. */
    ZV_status switching_channel()
    {
        return channel(other_rx, kHash1, aal2_sw_qnode_, 0, ZV_CHANNEL_AAL2_SWITCHING, &switching_rx(100, tx, 3));
    }
    /* A switched CID of the CPS receive channel into queue 3 of the transmit channel. */
    ZV_status switched_cid()
    {
        return made(cid, ZV_CidCreate(rx, cid_qnode_, aal2_sw_qnode_, ZV_CID_SW, 9, &cid_sw(tx, 3)));
    }

    ZV_atm_turnaround turn_{0x0003, 5, 100};
};

TEST_P(AtmDeleteDependencies, RefusedWhileTheDependentLivesThenGoesThrough)
{
    const AtmDependencyRow &row = GetParam();
    const ZV_status arranged = row.arrange(*this);
    ASSERT_EQ(ZV_status{ZV_OK}, arranged) << ZV_ErrorString(arranged);
    const zdrv_roads::Counts before = zdrv_roads::Counts::take();
    {
        zdrv_test::ErrorCapture quiet;
        const ZV_status refused = row.remove(*this);
        EXPECT_EQ(ZV_STATUS_OF(row.refusal), refused) << ZV_ErrorString(refused);
    }
    EXPECT_EQ("", zdrv_roads::Counts::take().differences(before)) << "a refused delete changes nothing";
    const ZV_status gone = row.remove_dependents(*this);
    ASSERT_EQ(ZV_status{ZV_OK}, gone) << ZV_ErrorString(gone);
    const ZV_status after = row.remove(*this);
    EXPECT_EQ(ZV_status{ZV_OK}, after) << ZV_ErrorString(after);
}

using Atm = AtmDeleteDependencies;

const AtmDependencyRow kAtmDependencyRows[] = {
    {"AtmChannelUnderAnAbrChannel", [](Atm &t) { return t.abr_pair(); },
     [](Atm &t) { return ZV_ChannelDelete(t.rx); }, ZV_ERR_CHANNEL_NOT_DELETED,
     [](Atm &t) { return deps_all({[&] { return ZV_AbrChannelDelete(t.abr_tx); },
                                   [&] { return ZV_AbrChannelDelete(t.abr_rx); }}); }},
    {"AbrChannelOfAnEnabledPair",
     [](Atm &t) { return deps_all({[&] { return t.abr_pair(); }, [&] { return ZV_AbrEnable(t.abr_rx, t.abr_tx); }}); },
     [](Atm &t) { return ZV_AbrChannelDelete(t.abr_tx); }, ZV_ERR_CH_NOT_DISABLED,
     [](Atm &t) { return ZV_AbrDisable(t.abr_rx, t.abr_tx); }},
    {"MulticastReceiveChannelUnderItsTransmitChannel", [](Atm &t) { return t.multicast(); },
     [](Atm &t) { return ZV_ChannelDelete(t.rx); }, ZV_ERR_CHANNEL_NOT_DELETED,
     [](Atm &t) { return ZV_ChannelDelete(t.tx); }},
    {"TurnaroundChannelNamedByAnEntry", [](Atm &t) { return t.turnaround(); },
     [](Atm &t) { return ZV_ChannelDelete(t.rx); }, ZV_ERR_CHANNEL_NOT_DELETED,
     [](Atm &t) { return ZV_AtmTurnaroundDisable(t.other_rx, &t.turn_); }},
    {"TurnaroundChannelNamedByAnEntryOfAChannelThatGoes", [](Atm &t) { return t.turnaround(); },
     [](Atm &t) { return ZV_ChannelDelete(t.rx); }, ZV_ERR_CHANNEL_NOT_DELETED,
     [](Atm &t) { return ZV_ChannelDelete(t.other_rx); }},
    {"CidGroupFedByASwitchingChannel",
     [](Atm &t) { return deps_all({[&] { return t.cps(); }, [&] { return t.switching_channel(); }}); },
     [](Atm &t) { return ZV_CidGroupDelete(t.group); }, ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE,
     [](Atm &t) { return ZV_ChannelDelete(t.other_rx); }},
    {"CidGroupFedByASwitchedCid",
     [](Atm &t) { return deps_all({[&] { return t.cps(); }, [&] { return t.switched_cid(); }}); },
     [](Atm &t) { return ZV_CidGroupDelete(t.group); }, ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE,
     [](Atm &t) { return ZV_CidDelete(t.cid); }},
    {"CpsChannelASwitchingChannelFeeds",
     [](Atm &t) { return deps_all({[&] { return t.cps(); }, [&] { return t.switching_channel(); }}); },
     [](Atm &t) { return ZV_ChannelDelete(t.tx); }, ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE,
     [](Atm &t) { return deps_all({[&] { return ZV_ChannelDelete(t.other_rx); },
                                   [&] { return ZV_CidGroupDelete(t.group); }}); }},
};

INSTANTIATE_TEST_SUITE_P(Rows, AtmDeleteDependencies, ::testing::ValuesIn(kAtmDependencyRows),
                         [](const ::testing::TestParamInfo<AtmDependencyRow> &i) { return std::string(i.param.name); });

/* ---- devices: an enabled ZMUX device, a deleted device's handle ---- */

/* A device of a TDM line deleted (the road's HDLC and Frame Relay devices
   have no channels): its record stays for a later create, its handle
   reaches nothing, so a second delete or an enable through it is refused
   and changes nothing. */
const DependencyRow kDeviceRows[] = {
    {"DeletedTdmHdlcDeviceDeletedAgain", V::Main, [](const Handles &h) { return ZV_DeviceDelete(h.hdlc_device); },
     ZV_ERR_DEVICE, {}, nullptr, [](const Handles &h) { return ZV_DeviceDelete(h.hdlc_device); }},
    {"DeletedTdmFrameRelayDeviceEnabled", V::Main, [](const Handles &h) { return ZV_DeviceEnable(h.fr_device, 2); },
     ZV_ERR_DEVICE, {}, nullptr, [](const Handles &h) { return ZV_DeviceDelete(h.fr_device); }},
};

INSTANTIATE_TEST_SUITE_P(DeviceRows, DeleteDependencies, ::testing::ValuesIn(kDeviceRows),
                         [](const ::testing::TestParamInfo<DependencyRow> &i) { return std::string(i.param.name); });

/* The road's ZMUX interface carries transparent lines only, so this pair
   has a chip of its own: UPI port 0 as a ZMUX port with an ATM device on a
   line, committed and enabled. The enabled line names its device: the
   delete is refused with ZV_ERR_DEVICE_NOT_DISABLED and changes nothing
   (the line still carries the device's number); disabled, the device goes,
   and the line takes a device again. */
class ZmuxDeviceDependency : public FullRoadTest {};

TEST_F(ZmuxDeviceDependency, AnEnabledDeviceIsNotDeletedFromUnderItsLine)
{
    ASSERT_TRUE(road().init());
    ZV_port_atm_limits al{};
    al.limit[0] = al.limit[1] = 8;
    al.limit[8] = 4;
    ZV_port_pkt_limits pl{4, 4, 0, 0, 4};
    ZV_port_upi_atm_ext ae{0, 50000000, &al, 0, 0, 1, 0};
    ZV_port_upi_packet_ext pe{0, 0, &pl};
    ZV_port_upi_iw_ext ie{0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};
    ZV_port_upi_zmux_ext ze{1536, 6, 0, 0};
    ZV_port_upi c{};
    c.upi_mode = 8;
    c.rx_characteristics = ZV_UPI_PARITY;
    c.atm_ext = &ae, c.packet_ext = &pe, c.iw_ext = &ie, c.zmux_ext = &ze;
    const ZV_handle port = ZV_PortCreate(0, 0, &c);
    ASSERT_FALSE(ZV_ERROR_P(port)) << ZV_ErrorString(port);
    ZV_device_upi_atm za{1000, 1000000, 0, 0, 0, nullptr, 1, nullptr, 0, 0, 0, 255, 0, 0};
    const ZV_U32 line = 2 * 2048 + 3; /* framer device 2, PHY 3 */
    const ZV_handle d = ZV_DeviceCreate(port, line, ZVI_DEV_ATM, &za);
    ASSERT_FALSE(ZV_ERROR_P(d)) << ZV_ErrorString(d);
    ASSERT_EQ(ZV_OK, ZV_SysCommit());
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 2));
    const zdrv_roads::Counts before = zdrv_roads::Counts::take();
    {
        zdrv_test::ErrorCapture quiet;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceDelete(d));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DUPLICATE), ZV_DeviceCreate(port, line, ZVI_DEV_ATM, &za))
            << "the line still carries the device";
    }
    EXPECT_EQ("", zdrv_roads::Counts::take().differences(before));
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(d, 2));
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(d));
    const ZV_handle again = ZV_DeviceCreate(port, line, ZVI_DEV_ATM, &za);
    EXPECT_FALSE(ZV_ERROR_P(again)) << ZV_ErrorString(again);
}

/* ---- what the service systems' names change besides the deletes ---- */

class ServiceNames : public FullRoadTest {
protected:
    void SetUp() override
    {
        FullRoadTest::SetUp();
        ASSERT_TRUE(road().up());
    }
    const Handles &h() { return road().h; }
    static ZV_U32 w32(ZV_handle agg, ZV_U32 offset) { return zvl_be_load32(ZVI_RegistryGetDpsFiwt(agg) + offset); }
    static ZV_U16 w16(ZV_handle agg, ZV_U32 offset) { return zvl_be_load16(ZVI_RegistryGetDpsFiwt(agg) + offset); }
};

/* Connected both ways, neither end could go first: either end deletes, and
   the other is left unconnected (word 8 bits 4 and 9, half-word 54 and word
   56 cleared), its other words as they were; it deletes in turn. */
TEST_F(ServiceNames, EitherEndOfATwoWayFrameRelayPairDeletesAndDisconnectsTheOther)
{
    for (const bool first_goes : {true, false}) {
        SCOPED_TRACE(first_goes ? "A first" : "B first");
        ASSERT_EQ(ZV_status{ZV_OK}, deps_fr_pair(h(), 4)); /* both ways, bits 4 and 9 */
        const ZV_handle gone = first_goes ? g_agg : g_agg2, stays = first_goes ? g_agg2 : g_agg;
        ASSERT_EQ(0x210u, w32(stays, 8) & 0x210u);
        ASSERT_EQ(gone & 0xFFFFu, w16(stays, 54));
        const ZV_U32 other = w32(stays, 8) & ~0x210u, value_60 = w32(stays, 60);
        EXPECT_EQ(ZV_status{ZV_OK}, heard("the first end's delete", [&] { return ZV_IwFlowAggregationDelete(gone); }));
        EXPECT_EQ(other, w32(stays, 8)) << "word 8: bits 4 and 9 cleared, the rest kept";
        EXPECT_EQ(0u, w16(stays, 54));
        EXPECT_EQ(0u, w32(stays, 56));
        EXPECT_EQ(value_60, w32(stays, 60));
        EXPECT_EQ(ZV_status{ZV_OK}, heard("the other end's delete", [&] { return ZV_IwFlowAggregationDelete(stays); }));
        EXPECT_EQ(ZV_status{ZV_OK}, ZV_IwSystemDelete(g_fr_system));
    }
}

/* A reconnect moves the name: B, which A left for C, deletes; C, which A
   now forwards to, does not. */
TEST_F(ServiceNames, AReconnectedAggregationLetsItsFormerPartnerGo)
{
    ASSERT_EQ(ZV_status{ZV_OK}, deps_fr_pair(h(), 2));
    ZV_iw_agg_fr_switching r{};
    r.tag = 0x53;
    r.txfunc = h().enet_tx;
    r.mtu = 1500;
    r.ecng_mode = 1;
    const ZV_handle c = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_FR_SWITCHING, &r);
    ASSERT_FALSE(ZV_ERROR_P(c));
    ZV_iw_agg_connection k{g_agg, 1, c, 0};
    ASSERT_EQ(ZV_status{ZV_OK}, ZV_IwFlowAggConnect(&k, 2));
    EXPECT_EQ(ZV_status{ZV_OK}, heard("the former partner's delete", [&] { return ZV_IwFlowAggregationDelete(g_agg2); }));
    {
        zdrv_test::ErrorCapture awaited;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(c));
    }
    EXPECT_EQ(ZV_status{ZV_OK}, ZV_IwFlowAggregationDelete(g_agg));
    EXPECT_EQ(ZV_status{ZV_OK}, ZV_IwFlowAggregationDelete(c));
}

/* An idle session whose NAT aggregation lives expires at the third pass
   (aging multiplier 10, timeout 30): without a callback the pass would
   delete it, which the aggregation refuses, so it stays active and every
   pass answers ZV_OK raising nothing; the first pass after the aggregation
   is gone deletes it. */
TEST_F(ServiceNames, AnExpiredSessionItsAggregationNamesStaysActiveUntilTheAggregationGoes)
{
    ASSERT_EQ(ZV_status{ZV_OK}, deps_nat_aggregation(h()));
    ZV_iw_nat_session_info info{};
    for (int pass = 1; pass <= 5; pass++) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(ZV_status{ZV_OK}, heard("the aging pass", [&] { return ZV_IwNatSessionManage(h().nat); }));
        EXPECT_EQ(ZV_status{ZV_OK}, ZV_IwNatSessionGetInfo(h().nat, h().nat_session, &info));
    }
    ASSERT_EQ(ZV_status{ZV_OK}, ZV_IwFlowAggregationDelete(g_agg));
    EXPECT_EQ(ZV_status{ZV_OK}, heard("the aging pass", [&] { return ZV_IwNatSessionManage(h().nat); }));
    zdrv_test::ErrorCapture awaited;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_NAT_SESSION_NOT_ACTIVE), ZV_IwNatSessionGetInfo(h().nat, h().nat_session, &info));
}

/* A create that would name a policer or a DSCP map that was deleted is
   refused with that object's handle status, and a modify that stops
   naming a policer lets it go. */
TEST_F(ServiceNames, NamesAreTakenOfLiveObjectsOnlyAndGoWithAModify)
{
    ASSERT_EQ(ZV_status{ZV_OK}, deps_protection_node(h()));
    ZV_iw_agg_protection_switch m{};
    {
        zdrv_test::ErrorCapture awaited;
        EXPECT_NE(ZV_status{ZV_OK}, ZV_PolicerDelete(g_policer));
    }
    ASSERT_EQ(ZV_status{ZV_OK}, ZV_IwFlowAggregationModifyCmd(g_node, ZV_IW_PROTECTION_CMD_POLICER_0, 0, &m));
    const ZV_handle dead_policer = g_policer;
    EXPECT_EQ(ZV_status{ZV_OK}, heard("the policer's delete", [&] { return ZV_PolicerDelete(dead_policer); }));

    ZV_handle dead_v1 = 0;
    ASSERT_EQ(ZV_status{ZV_OK}, deps_v1_policer(dead_v1));
    ASSERT_EQ(ZV_status{ZV_OK}, ZV_IwPolicerDelete(dead_v1));

    ZV_iw_dscp_map_entry dm[64]{};
    const ZV_handle dead_map = ZV_IwPriorityMapCreate(0, ZV_IW_PRIORITY_MAP_DSCP, dm);
    ASSERT_FALSE(ZV_ERROR_P(dead_map));
    ASSERT_EQ(ZV_status{ZV_OK}, ZV_IwPriorityMapDelete(dead_map));

    struct Case {
        const char *what;
        ZV_U32 refusal;
        std::function<ZV_handle()> create;
    };
    const Case cases[] = {
        {"protection path policed through a deleted policer", ZV_ERR_IW_POLICER_INVALID_HANDLE,
         [&] {
             ZV_iw_agg_protection_switch c{};
             c.node_level = 2;
             c.path[0].flow_agg = g_agg;
             c.path[1].flow_agg = g_agg2;
             c.path[1].policer = dead_policer;
             return ZV_IwFlowAggregationCreate(0, 29, &c);
         }},
        {"generic aggregation policed through a deleted policer", ZV_ERR_IW_POLICER_INVALID_HANDLE,
         [&] {
             ZV_handle g = 0;
             const ZV_status st = deps_generic(h(), g, 0x29, dead_policer);
             return st == ZV_OK ? g : st;
         }},
        {"bridging aggregation policed through a deleted V1 policer", ZV_ERR_IW_POLICER_INVALID_HANDLE,
         [&] {
             ZV_handle a = 0;
             const ZV_status st = deps_bridging_policed(h(), a, dead_v1);
             return st == ZV_OK ? a : st;
         }},
        {"MPLS layer-2 aggregation policed through a deleted V1 policer", ZV_ERR_IW_POLICER_INVALID_HANDLE,
         [&] {
             ZV_handle a = 0;
             const ZV_status st = deps_mpls_l2_policed(h(), a, dead_v1);
             return st == ZV_OK ? a : st;
         }},
        {"IPv6 aggregation mapping through a deleted DSCP map", ZV_ERR_IW_FLOW_AGG_INVALID_DSCPMT_HANDLE,
         [&] {
             ZV_iw_agg_ipv6_routing r{};
             r.txfunc = h().enet_tx;
             r.mtu = 1500;
             r.dscp_map = dead_map;
             return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV6_ROUTING, &r);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const zdrv_roads::Counts before = zdrv_roads::Counts::take();
        zdrv_test::ErrorCapture awaited;
        EXPECT_EQ(ZV_STATUS_OF(c.refusal), c.create());
        EXPECT_EQ("", zdrv_roads::Counts::take().differences(before)) << "a refused create leaves nothing behind";
    }
}

/* A bridging aggregation's modify moves its policer's name: taking the
   policer mode external through a policer, the aggregation holds it; going
   back to none, it lets it go. A modify naming a deleted policer is refused
   and keeps what it had. */
TEST_F(ServiceNames, ABridgingModifyMovesItsV1PolicersName)
{
    ZV_handle agg = 0, policer = 0;
    ASSERT_EQ(ZV_status{ZV_OK}, deps_bridging_policed(h(), agg, 0));
    ASSERT_EQ(ZV_status{ZV_OK}, deps_v1_policer(policer));
    const auto police = [&](ZV_U8 mode, ZV_handle through) {
        ZV_iw_agg_bridging a{};
        a.policer_enable = mode;
        a.policer = through;
        return ZV_IwFlowAggregationModify(agg, 0, 0, ZV_IW_FLOW_AGG_CMD_POLICER_ENABLE, &a);
    };
    ASSERT_EQ(ZV_status{ZV_OK}, police(ZV_IW_FLOW_AGG_POLICER_EXTERNAL, policer));
    {
        zdrv_test::ErrorCapture awaited;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_POLICER_IN_USE), ZV_IwPolicerDelete(policer));
    }
    ASSERT_EQ(ZV_status{ZV_OK}, police(ZV_IW_FLOW_AGG_POLICER_NONE, 0));
    EXPECT_EQ(ZV_status{ZV_OK}, heard("the policer's delete", [&] { return ZV_IwPolicerDelete(policer); }));
    {
        zdrv_test::ErrorCapture awaited;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_POLICER_INVALID_HANDLE), police(ZV_IW_FLOW_AGG_POLICER_EXTERNAL, policer));
    }
    EXPECT_EQ(ZV_status{ZV_OK}, heard("the aggregation's delete", [&] { return ZV_IwFlowAggregationDelete(agg); }));
}

} // namespace
