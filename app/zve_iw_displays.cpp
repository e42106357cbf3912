/*
 * Displays of the bridge's interworking objects: bridge-port and flow
 * statistics and the forwarding table.
 */
#include <cstdio>

#include "zve_app.h"
#include "zdrv_iw_flow.h"

namespace {
const char kEquals58[] = "==========================================================";
}

void ZVE_DisplayFlowAggStats(ZV_handle aggregation)
{
    ZV_iw_flow_stats s{};
    (void)ZV_IwFlowStatistics(aggregation, ZV_IW_STAT_FLOW_AGG, &s);
    std::printf("\nAggregation flow statistics of flow (%d) (%x)\n", static_cast<int>(aggregation & 0xFFF),
                static_cast<unsigned>(aggregation));
    std::puts(kEquals58);
    std::printf("Forward Packet:          %08x%08x\n", s.forward_packets[0], s.forward_packets[1]);
    std::printf("FBP Drop Packets:        %08x%08x\n", s.fbp_drop_packets[0], s.fbp_drop_packets[1]);
    std::printf("MTU Drop Packets:        %08x%08x\n", s.mtu_drop_packets[0], s.mtu_drop_packets[1]);
    std::printf("TTL Drop Packets:        %08x%08x\n", s.ttl_drop_packets[0], s.ttl_drop_packets[1]);
    std::printf("TX Queue Drop Packets:   %08x%08x\n", s.tx_queue_drop_packets[0], s.tx_queue_drop_packets[1]);
    std::printf("MPLS Drop:               %08x%08x\n", s.mpls_drop[0], s.mpls_drop[1]);
    std::printf("Denied Packets:          %08x%08x\n", s.denied_packets[0], s.denied_packets[1]);
    std::printf("Group Filtered Packets:  %08x%08x\n", s.group_filtered_packets[0], s.group_filtered_packets[1]);
    std::printf("Forwarded Bytes:         %08x%08x\n", s.forwarded_bytes[0], s.forwarded_bytes[1]);
    std::printf("Gtp Bad Headers:         %08x%08x\n", s.gtp_bad_headers[0], s.gtp_bad_headers[1]);
    std::printf("Bad Policer Packets:     %08x%08x\n", s.bad_policer_packets[0], s.bad_policer_packets[1]);
    std::printf("\n");
}

int ZVE_DisplayForwardingRule(ZV_l2_forward *rule)
{
    for (ZV_U8 b : rule->mac)
        std::printf("%.2x", b);
    std::printf("\t");
    std::printf("0x%x\t", rule->vlan);
    std::printf("0x%x\t", rule->bport_tag);
    std::printf("0x%x\t", static_cast<unsigned>(rule->aggregation));
    std::printf(rule->hit_flag == 1 ? "On\t" : "Off\t");
    std::printf(rule->static_flag == 1 ? "On\t" : "Off\t");
    std::printf(rule->aux_flag == 1 ? "On\t" : "Off\t");
    switch (rule->forward_type) {
    case 0: std::printf("PASS\t"); break;
    case 1: std::printf("DENY\t"); break;
    case 2: std::printf("DIRECT\t"); break;
    case 3: std::printf("RES MC\t"); break;
    case 4: std::printf("SVL\t"); break;
    default: std::printf("(%d)\t", rule->forward_type); break;
    }
    switch (rule->address_type) {
    case 2: std::printf("UnkMC"); break;
    case 1: std::printf("UnkUC"); break;
    default: std::printf("Off"); break;
    }
    return std::printf("\n");
}
