/*
 * The bridge's objects after the system commit: shaping groups of the
 * hierarchical device, host channels and host termination, each Ethernet
 * port's bridge port, channels, bindings and flow aggregations; then the
 * event callbacks, the static forwarding rules, the system build and the
 * enabling of the data path.
 */
#include <cstdio>
#include <cstring>

#include "zve_app.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_channel.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_fdb.h"
#include "zdrv_policer.h"

namespace {

/* WFQ parameters of every shaped object: {10000, 0}. */
ZV_U32 shaping_params[2] = {10000, 0};

// Returned by value, yet it stays valid because params points at the file-level shaping_params
// array and not at a local. Every group and Ethernet channel therefore shares one set of WFQ
// numbers, and a change to that array reaches all records filled afterwards.
ZV_shaping_group_type_packet shaping_group(ZV_U8 level, ZV_handle block, ZV_U16 index)
{
    ZV_shaping_group_type_packet g{};
    g.level = level;
    g.shaping_type = ZV_FMU_SHAPING_WFQ;
    g.params = shaping_params;
    g.fifos = 8;
    g.block = block;
    g.index_in_block = index;
    g.mode = 0;
    return g;
}

// One record layout serves both receive and transmit channels, so each carries the rx_ and the tx_
// fields. The tx_tq argument is the one field that varies, and only the hierarchical transmit
// channels pass anything but 0.
ZV_ch_enet enet_channel(ZV_U8 tq)
{
    ZV_ch_enet ch{};
    ch.intmode = 1;
    ch.iwmode = 1;
    ch.mode_bit = 0;
    ch.pq_block = 0;
    ch.pq_index = 0;
    ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ;
    ch.tx_shaping_params = shaping_params;
    ch.rx_limit = 2048;
    ch.tx_cwid = 128;
    ch.tx_tq = tq;
    ch.rx_word = 10;
    ch.rx_flag = 0;
    return ch;
}

} // namespace

// The shaping block has to exist before the group, whose record names it by handle. The create
// calls return either a handle or an error status in the same value, which is why the handle
// itself goes to terminate_on_error before it is used.
void ZVE_CreateL1FMUGroups()
{
    l1_shaping_block = ZV_ShapingBlockCreate(0, 0, 1, 8);
    terminate_on_error(l1_shaping_block, "ZV_ShapingBlockCreate");
    ZV_shaping_group_type_packet g = shaping_group(0, l1_shaping_block, 0);
    l1_group_hier = ZV_ShapingGroupCreate(dev_hier_enet, 0, &g);
    terminate_on_error(l1_group_hier, "ZV_ShapingGroupCreate l1_hier");
    terminate_on_error(ZV_ShapingGroupEnable(l1_group_hier), "ZV_ShapingGroupEnable l1_hier");
}

// Both groups are children of l1_group_hier, so the level 1 step must have run. Unlike level 1,
// they pass 0 as the block and differ only in their index, 0 or 1. The hierarchical transmit
// channels later hang below them.
void ZVE_CreateL2FMUGroups()
{
    for (ZV_U16 index = 0; index < 2; index++) {
        ZV_shaping_group_type_packet g = shaping_group(1, 0, index);
        l2_group_hier[index] = ZV_ShapingGroupCreate(l1_group_hier, 0, &g);
        terminate_on_error(l2_group_hier[index], "ZV_ShapingGroupCreate l2_hier");
        terminate_on_error(ZV_ShapingGroupEnable(l2_group_hier[index]), "ZV_ShapingGroupEnable l2_hier");
    }
}

void ZVE_CreateHostIwRxChannel()
{
    // Static because the channel record holds only a pointer to this binding; the storage stays
    // valid after the function returns.
    static ZV_tx_binding binding{0, 0, 0, 0, 255, nullptr};
    ZV_ch_iw_rx ch{0, 0, 0, &binding};
    rx_host_channel = ZV_ChannelCreate(0, dev_host, iw_qnode, 0, 26, &ch);
    terminate_on_error(rx_host_channel, "ZV_ChannelCreate RX Host channel");
}

// The record names bport_host, so this step must follow ZVE_CreateIwBportHost, while the receive
// channel has to come before it: the host aggregation sends to that channel and the bridge port
// needs the aggregation.
void ZVE_CreateHostIwTxChannel()
{
    ZV_ch_iw_tx ch{iw_sys, 0, 0xFFFF, bport_host, 0};
    tx_host_channel = ZV_ChannelCreate(0, dev_host, iw_qnode, 1, 26, &ch);
    terminate_on_error(tx_host_channel, "ZV_ChannelCreate TX Host channel");
}

// The same record is passed for both directions; the call's other arguments tell receive from
// transmit. Both channels sit directly on the device, with no shaping group between.
void ZVE_CreateFastEnetRxTxChannel()
{
    ZV_ch_enet ch = enet_channel(0);
    rx_gbe_channel = ZV_ChannelCreate(34, dev_enet, iw_qnode, 0, 22, &ch);
    terminate_on_error(rx_gbe_channel, "ZV_Channel_Create() Fast RX");
    tx_gbe_channel = ZV_ChannelCreate(17, dev_enet, iw_qnode, 1, 22, &ch);
    terminate_on_error(tx_gbe_channel, "ZV_Channel_Create() Fast TX");
}

// One receive channel sits on the device itself, while the eight transmit channels sit on the
// level 2 shaping groups, four to a group. For example, tx_gbe_hier_channel[1][2] belongs to
// l2_group_hier[1] and has tx_tq 2.
void ZVE_CreateHierHWEnetRxTxChannel()
{
    ZV_ch_enet rx = enet_channel(0);
    rx_gbe_hier_channel = ZV_ChannelCreate(34, dev_hier_enet, iw_qnode, 0, 22, &rx);
    terminate_on_error(rx_gbe_hier_channel, "ZV_Channel_Create() Gige Hierarchical RX");
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++) {
            ZV_ch_enet tx = enet_channel(static_cast<ZV_U8>(j));
            tx_gbe_hier_channel[i][j] = ZV_ChannelCreate(17, l2_group_hier[i], iw_qnode, 1, 22, &tx);
            terminate_on_error(tx_gbe_hier_channel[i][j], "ZV_Channel_Create() Gige Hierarchical TX");
        }
}

namespace {

/* A bridging aggregation as the road makes them: the small fields shared by
   the port aggregations, statistics on, MTU 1536. */
ZV_iw_agg_bridging port_aggregation(ZV_handle txfunc, ZV_handle bport, bool header_insertion)
{
    ZV_iw_agg_bridging agg{};
    // Reads the counter without advancing it. The creating routine increments it once at its end,
    // so all aggregations made in one routine share a tag.
    agg.tag = agg_tag_counter;
    agg.txfunc = txfunc;
    agg.iw_port = bport;
    agg.extraction_allowed = 0;
    agg.header_insertion = header_insertion ? 1 : 0;
    agg.fbp_drop_threshold = 1;
    agg.interruptqueue = 1;
    agg.time_stamp = 0;
    agg.intmode = 0;
    agg.statmode = 1;
    agg.mtu = 1536;
    return agg;
}

} // namespace

void ZVE_CreateHostTermFlowAgg()
{
    ZV_iw_agg_bridging agg{};
    agg.tag = agg_tag_counter;
    agg.txfunc = rx_host_channel;
    // No input port yet: the host bridge port needs agg_host as its flow aggregation, so neither
    // can name the other at creation. ZVE_CreateIwBportHost fills this in afterwards.
    agg.iw_port = 0;
    agg.fbp_drop_threshold = 0;
    agg.interruptqueue = 1;
    agg.time_stamp = 0;
    agg.intmode = 1;
    agg.statmode = 1;
    agg.mtu = 1536;
    agg_host = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING_HOST, &agg);
    terminate_on_error(agg_host, "ZVE_CreateHostTermIwFlowAgg() Host");
    // On the road, if the counter starts at n, the host aggregation has tag n, the nine fast
    // Ethernet ones share n+1 and the eight hierarchical ones share n+2.
    agg_tag_counter++;
}

// Makes nine aggregations that all send to the one fast transmit channel and replace the
// destination MAC. They differ only in the address written: agg_enet[i] uses host_dst_mac with i
// added to its last byte.
void ZVE_CreateFastEnetFlowAgg()
{
    ZV_iw_agg_bridging agg = port_aggregation(tx_gbe_channel, bport_enet, true);
    agg.mac_replacement = ZV_IW_MAC_REPLACE_DESTINATION;
    std::memcpy(agg.destination_mac, host_dst_mac, sizeof agg.destination_mac);
    for (int i = 0; i < 8; i++) {
        agg_enet[i] = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &agg);
        terminate_on_error(agg_enet[i], "ZVE_CreateEnetIwFlowAgg() Fast Enet");
        // Only the last byte moves, with no carry into the byte before it. The eight addresses
        // stay consecutive as long as host_dst_mac ends in 0xF8 or less.
        agg.destination_mac[5]++;
    }
    // The loop leaves the last byte eight too high, so the address is copied afresh; the ninth
    // aggregation writes host_dst_mac unchanged.
    std::memcpy(agg.destination_mac, host_dst_mac, sizeof agg.destination_mac);
    agg_enet_change_mac = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &agg);
    terminate_on_error(agg_enet_change_mac, "ZVE_CreateEnetIwFlowAgg Replace MAC()");
    agg_tag_counter++;
}

// Each aggregation is tied to its own transmit channel, so choosing an aggregation also chooses
// the shaping group and tx_tq. These leave mac_replacement at zero from the value initialization
// and ask for no header insertion.
void ZVE_CreateHierEnetFlowAgg()
{
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++) {
            ZV_iw_agg_bridging agg = port_aggregation(tx_gbe_hier_channel[i][j], bport_hier_enet, false);
            agg_hier_enet[i][j] = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &agg);
            terminate_on_error(agg_hier_enet[i][j], "ZVE_CreateEnetIwFlowAgg Hierarchical()");
        }
    agg_tag_counter++;
}

namespace {

// Ties a receive channel to the bridge port its frames enter by, so both must already exist. The
// mru equals the mtu of the aggregations, 1536; change the two together. The result is checked but
// not stored.
void rx_binding(ZV_handle channel, ZV_handle input_bport, const char *text)
{
    ZV_rx_binding_bridging rxb{};
    rxb.encapsulation_mode = 0;
    rxb.mru = 1536;
    rxb.input_bport = input_bport;
    rxb.pce_interface = 0;
    terminate_on_error(ZV_IwRxBindingCreate(channel, iw_sys, iw_qnode, &rxb), text);
}

void tx_binding(ZV_handle channel, const char *text)
{
    ZV_tx_binding txb{};
    txb.statistics = 0;
    txb.single_flow = 1;
    txb.max_threshold = 255;
    terminate_on_error(ZV_IwTxBindingCreate(channel, 0, &txb), text);
}

} // namespace

// Runs after the bridge port and channel steps, since an unset handle would be bound otherwise.
void ZVE_CreateFastEnetRxTxBinding()
{
    rx_binding(rx_gbe_channel, bport_enet, "ZVE_CreateIwSysEnetRxBinding() rx_binding_enet Fast");
    tx_binding(tx_gbe_channel, "ZV_IwTxBindingCreate Fast");
}

void ZVE_CreateHierEnetRxTxBinding()
{
    rx_binding(rx_gbe_hier_channel, bport_hier_enet, "ZVE_CreateIwSysEnetRxBinding() rx_binding_enet Hier");
    for (auto &row : tx_gbe_hier_channel)
        for (ZV_handle ch : row)
            tx_binding(ch, "ZV_IwTxBindingCreate Hier");
}

namespace {

// Every bridge port gets agg_host as its flow aggregation, so ZVE_CreateHostTermFlowAgg must come
// first. The tag is more than a label: static forwarding rules refer to a port by it, not by its
// handle.
ZV_handle bridge_port(ZV_U32 tag, const char *text)
{
    ZV_bridge_port bport{};
    bport.tag = tag;
    bport.flow_agg = agg_host;
    bport.learning = 0;
    bport.bport_option_a = 1;
    bport.default_vlan = 1;
    bport.max_mac_addresses = 2000;
    bport.port_group = 4095;
    bport.group_filter_mode = 0;
    bport.bport_option_d = 2;
    bport.port_word = 1;
    const ZV_handle h = ZV_IwPortCreate(iw_sys, &bport);
    terminate_on_error(h, text);
    return h;
}

} // namespace

// Closes the circle left open by ZVE_CreateHostTermFlowAgg. Only iw_port is filled in the modify
// record, because the command selects that single field.
void ZVE_CreateIwBportHost()
{
    bport_host = bridge_port(13, " ZVE_CreateIwBportHost ");
    /* The host aggregation names the host bridge port as its input port. */
    ZV_iw_agg_bridging agg{};
    agg.iw_port = bport_host;
    terminate_on_error(ZV_IwFlowAggregationModify(agg_host, 0, 0, ZV_IW_FLOW_AGG_CMD_IW_PORT, &agg),
                       "ZV_IwFlowAggregationModify");
}

// Tag 12 must match the bport_tag that ZVE_SetStaticForwardRules gives the fast port's rules.
void ZVE_CreateFastEnetIwBport() { bport_enet = bridge_port(12, " ZVE_CreateIwBportEnet Fast"); }

// Tag 14 is likewise repeated in the hierarchical port's forwarding rules.
void ZVE_CreateHierEnetIwBport() { bport_hier_enet = bridge_port(14, " ZVE_CreateIwBportEnet Hierarchical"); }

// The casts hide the real signatures from the compiler, so changing the parameters of either
// callback will not be caught here. ZVE_ShowForwardingRules prints its rows through the first one,
// so it must be registered before that display is used.
void ZVE_RegisterEventCallbacks()
{
    terminate_on_error(ZV_ControlRegister(ZV_FORWARD_RULE_FIND_ALL, reinterpret_cast<ZV_callback>(ZVE_DisplayForwardingRule)),
                       "ZV_ControlRegister ZV_FORWARD_RULE_FIND_ALL ");
    terminate_on_error(ZV_ControlRegister(ZV_EVENT_RX_INDICATE, reinterpret_cast<ZV_callback>(ZVE_Receive_HostData_IRQ)),
                       "ZV_ControlRegister ZV_EVENT_RX_INDICATE ");
}

// Inserts 17 static entries on VLAN 1: eight for the fast port, one for the MAC-changing
// aggregation and eight for the hierarchical port. One record is reused throughout, so a field not
// reassigned keeps its value from the previous block.
void ZVE_SetStaticForwardRules()
{
    ZV_l2_forward rule{};
    rule.vlan = 1;
    rule.static_flag = 1;
    rule.hit_flag = 0;
    rule.forward_type = ZV_L2_FORWARD_PASS;
    rule.aux_flag = 0;
    rule.address_type = 0;

    std::memcpy(rule.mac, enet_dst_mac, sizeof rule.mac);
    rule.bport_tag = 12;
    // Pairs address and aggregation by index: a frame to enet_dst_mac plus 3 in the last byte
    // takes agg_enet[3], which rewrites the destination to host_dst_mac plus 3.
    for (int i = 0; i < 8; i++) {
        rule.aggregation = agg_enet[i];
        terminate_on_error(ZV_IwMacAddressInsert(iw_sys, &rule), "ZV_IwMacAddressInsert() to Enet");
        rule.mac[5]++;
    }

    std::memcpy(rule.mac, enet_change_dst_mac, sizeof rule.mac);
    // bport_tag is still 12 here, as this aggregation also belongs to the fast port.
    rule.aggregation = agg_enet_change_mac;
    terminate_on_error(ZV_IwMacAddressInsert(iw_sys, &rule), "ZV_IwMacAddressInsert() to Enet with change of MAC");

    std::memcpy(rule.mac, hier_enet_dst_mac, sizeof rule.mac);
    rule.bport_tag = 14;
    // The last byte grows by 4*i + j over the base address, so agg_hier_enet[1][2] is reached at
    // hier_enet_dst_mac plus 6.
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++) {
            rule.aggregation = agg_hier_enet[i][j];
            terminate_on_error(ZV_IwMacAddressInsert(iw_sys, &rule), "ZV_IwMacAddressInsert() -> HierarchicalEnet");
            rule.mac[5]++;
        }
}

void ZVE_BuildSystem() { terminate_on_error(ZV_IwSystemBuild(iw_sys), "ZV_IwSystemBuild"); }

// On each port the transmit channels are enabled before the receive channel, and ports and devices
// come last, so the way out is in place before frames can arrive.
void ZVE_EnableSystem()
{
    terminate_on_error(ZV_SysPsuEnable(0), "ZV_SysPsuEnable()");
    terminate_on_error(ZV_ChannelEnable(tx_gbe_channel), "ZV_ChannelEnable() tx_gbe");
    terminate_on_error(ZV_ChannelEnable(rx_gbe_channel), "ZV_ChannelEnable() rx_gbe");
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++)
            terminate_on_error(ZV_ChannelEnable(tx_gbe_hier_channel[i][j]), "ZV_ChannelEnable() tx_gbe");
    terminate_on_error(ZV_ChannelEnable(rx_gbe_hier_channel), "ZV_ChannelEnable() rx_gbe");
    terminate_on_error(ZV_PortEnable(port_enet, 2), "ZV_PortEnable FastEnet");
    terminate_on_error(ZV_DeviceEnable(dev_enet, 2), "ZV_DeviceEnable FastEnet");
    terminate_on_error(ZV_PortEnable(port_hier_enet, 2), "ZV_PortEnable HierEnet");
    terminate_on_error(ZV_DeviceEnable(dev_hier_enet, 2), "ZV_DeviceEnable HierEnet");
}

/* ---- routines the road does not call ------------------------------------------------ */

void ZVE_AddBasicFilters()
{
    ZV_classification_filter filter{};
    filter.fields = 0x40000000;
    filter.no_match_action = 2;
    filter.type = 1;
    filter.field_ids[0] = 29;
    filter.field_ids[1] = 73;
    filter.src_prefix_length = 24;
    emc_filter_handle = ZV_IwClassFilterAdd(iw_sys, &filter);
    terminate_on_error(emc_filter_handle, "ZV_IwClassFilterAdd");
}

// Needs the handle from ZVE_AddBasicFilters. The action's filter is assigned in its own statement
// because a static initializer runs once, while a second call must pick up the current handle.
void ZVE_AddBasicRules()
{
    static char rule_text[300] = "10.0/0.0;0.2/0.0;";
    static ZV_dfc_flow_info action{};
    action.filter = emc_filter_handle;
    ZV_flow_class_rule rule{};
    rule.rule = rule_text;
    rule.filter_info = &action;
    rule.match_action = 1;
    flow_rule_handle[0] = ZV_IwFlowAdd(iw_sys, ZV_FLOW_CLASS_RULE, &rule);
    terminate_on_error(flow_rule_handle[0], "ZV_IwFlowAdd - Basic Rules");
}

void ZVE_LearningIST()
{
    /* The addresses the data path learned become static entries. */
    ZV_l2_forward entries[100];
    ZV_U32 count = 0;
    terminate_on_error(ZV_IwLearningQueueService(iw_sys, entries, 100, &count), "ZVE_LearningEvent()");
    // The second bound keeps the loop inside the array even if the reported count exceeds its 100
    // entries.
    for (ZV_U32 i = 0; i < count && i < 100; i++) {
        entries[i].static_flag = 1;
        entries[i].hit_flag = 0;
        terminate_on_error(ZV_IwMacAddressInsert(iw_sys, &entries[i]), "ZVE_LearningEvent()");
    }
}

void ZVE_CreateDedicatedFlowAgg()
{
    for (int i = 0; i < 3; i++) {
        ZV_iw_agg_bridging agg = port_aggregation(rx_host_channel, bport_host, true);
        // Gives the three aggregations the indexes 7, 8 and 9. The tag counter is not advanced
        // here, so they share whatever tag is current.
        agg.reserved_index = static_cast<ZV_U8>(7 + i);
        flow_agg_dedicated[i] = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &agg);
        terminate_on_error(flow_agg_dedicated[i], "ZV_IwFlowAggregationCreate");
    }
}

// The host aggregation joins sets 1 to 8, agg_enet[k] joins set k+1 and all hierarchical
// aggregations join set 1. Set 4 thus holds agg_host and agg_enet[3], while set 1 holds ten
// members.
void ZVE_MemeberSetFill()
{
    const auto add = [](ZV_handle aggregation, ZV_U16 member_set, const char *text) {
        ZV_agg_learning_rule member{aggregation, member_set};
        terminate_on_error(ZV_IwFlowAdd(iw_sys, ZV_FLOW_AGG_MEMBER_SET, &member), text);
    };
    for (ZV_U16 set = 1; set <= 8; set++)
        add(agg_host, set, "ZV_IwFlowAdd() ZVE_MemeberSetFill Host");
    for (ZV_U16 k = 0; k < 8; k++)
        add(agg_enet[k], static_cast<ZV_U16>(k + 1), "ZV_IwFlowAdd() ZVE_MemeberSetFill Enet");
    for (auto &row : agg_hier_enet)
        for (ZV_handle agg : row)
            add(agg, 1, "ZV_IwFlowAdd() ZVE_MemeberSetFill Hierarchical Enet");
}

void ZVE_CreateSchedulingUnit()
{
    // The array is passed without a length; the ZV_CW_TYPE_END entry marks where it stops and must
    // remain last.
    const ZV_calendar_wheel wheels[2] = {{1, 128, 10000000u, 100000000u}, {ZV_CW_TYPE_END, 0, 0, 0}};
    terminate_on_error(ZV_SysSchedulerCreate(0, wheels), "ZV_SysSchedulerCreate()");
    std::puts("PSU_MODE On");
    ZV_feature_psu psu{0, 8, 2048, 0};
    terminate_on_error(ZV_FeatureInit(0, 24, &psu), "ZV_FeatureInit-PSU");
}

void ZVE_PolicerInit()
{
    static ZV_policer_limits_v1 limits{1, 0, 0};
    static ZV_policer_limits_atm none{0, 0};
    ZV_module_policer cfg{nullptr, &limits, &none, 0};
    terminate_on_error(ZV_ModuleInit(0, ZVI_PolicerModuleInit, &cfg), "ZV_ModuleInit Policer");
}

/* ---- the road ------------------------------------------------------------------------ */

const ZVE_road_step ZVE_post_commit_road[] = {
    {"ZVE_CreateL1FMUGroups", ZVE_CreateL1FMUGroups},
    {"ZVE_CreateL2FMUGroups", ZVE_CreateL2FMUGroups},
    {"ZVE_CreateHostIwRxChannel", ZVE_CreateHostIwRxChannel},
    {"ZVE_CreateHostTermFlowAgg", ZVE_CreateHostTermFlowAgg},
    {"ZVE_CreateIwBportHost", ZVE_CreateIwBportHost},
    {"ZVE_CreateHostIwTxChannel", ZVE_CreateHostIwTxChannel},
    {"ZVE_CreateFastEnetIwBport", ZVE_CreateFastEnetIwBport},
    {"ZVE_CreateFastEnetRxTxChannel", ZVE_CreateFastEnetRxTxChannel},
    {"ZVE_CreateFastEnetRxTxBinding", ZVE_CreateFastEnetRxTxBinding},
    {"ZVE_CreateFastEnetFlowAgg", ZVE_CreateFastEnetFlowAgg},
    {"ZVE_CreateHierEnetIwBport", ZVE_CreateHierEnetIwBport},
    {"ZVE_CreateHierHWEnetRxTxChannel", ZVE_CreateHierHWEnetRxTxChannel},
    {"ZVE_CreateHierEnetRxTxBinding", ZVE_CreateHierEnetRxTxBinding},
    {"ZVE_CreateHierEnetFlowAgg", ZVE_CreateHierEnetFlowAgg},
    {"ZVE_RegisterEventCallbacks", ZVE_RegisterEventCallbacks},
    {"ZVE_SetStaticForwardRules", ZVE_SetStaticForwardRules},
    {"ZVE_BuildSystem", ZVE_BuildSystem},
    {"ZVE_EnableSystem", ZVE_EnableSystem},
};
// Computed here because the header declares the array without a bound, so other translation units
// cannot apply sizeof to it.
const std::size_t ZVE_post_commit_road_steps = sizeof ZVE_post_commit_road / sizeof ZVE_post_commit_road[0];

// Runs the table strictly from top to bottom, and that order is the dependency order: steps read
// handles that earlier ones stored. No status is returned, since a failing step ends the process
// through terminate_on_error.
void ZVE_PostCommit()
{
    for (const ZVE_road_step &step : ZVE_post_commit_road)
        step.run();
}
