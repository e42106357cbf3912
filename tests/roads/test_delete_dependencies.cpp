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

#include "iw/core/zvi_registry_iw.h"
#include "roads/road_counts.h"
#include "support/error_capture.h"
#include "support/full_road.h"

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
    {"LpmTableOfABridgingSystem", V::Main,
     [](const Handles &) {
         const ZVI_iw_bridging *b = ZVI_RegistryIwBridging(0, zvi::handle_index(g_bridge));
         return b ? ZV_IwLpmTableDelete(b->lpm_table) : ZV_STATUS_OF(ZV_ERR_HANDLE);
     },
     ZV_ERR_IW_LPM_DFC_IN_USE, {}, nullptr, [](const Handles &h) { return deps_bridge(h, true); }},

    /* ---- circuit emulation ---- */
    /* the receive pseudowire's entry names the TDM2PSN aggregation its binding gave it */
    {"Tdm2PsnAggregationNamedByABoundReceiveChannel", V::Main,
     [](const Handles &h) { return ZV_IwFlowAggregationDelete(h.tdm2psn); }, ZV_ERR_IW_FLOW_AGG_NOT_EMPTY,
     [](const Handles &h) { return ZV_ChannelDelete(h.pw_rx); }},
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

} // namespace
