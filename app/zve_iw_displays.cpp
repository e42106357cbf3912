/*
 * Displays of the bridge's interworking objects: bridge-port and flow
 * statistics and the forwarding table.
 */
#include <cstdio>

#include "zve_app.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_port.h"

namespace {
// The text is 58 characters long. The unnamed namespace keeps it private to this file, so the
// menu's file can define its own array of the same name without a clash at link time.
const char kEquals58[] = "==========================================================";
}

// Each counter is a pair of 32-bit words printed as one 16-digit hexadecimal number, with element
// 0 as the upper half: {0x1, 0x2a} shows as 000000010000002a. The %08x padding is what keeps the
// halves aligned; without it that value would read 12a.
void ZVE_DisplayIWPortStats(ZV_handle bport)
{
    ZV_bport_stats s{};
    std::puts("\nIW Port Statistics of Port ");
    std::puts(kEquals58);
    // An error here does not come back: ZVE_TerminateOnErrorL prints the text, releases the driver
    // and exits with 1. The heading is already out by then, so it precedes the abort message.
    ZVE_TerminateOnErrorL(ZV_IwPortStatistics(bport, &s), "ZV_IwPortStatistics()");
    std::printf("\n");
    std::printf("rx_valid_packets :                %08x%08x\n", s.rx_valid_packets[0], s.rx_valid_packets[1]);
    std::printf("discard_vlan_acceptable_filter :  %08x%08x\n", s.discard_vlan_acceptable_filter[0],
                s.discard_vlan_acceptable_filter[1]);
    std::printf("discard_ingress_filter :          %08x%08x\n", s.discard_ingress_filter[0], s.discard_ingress_filter[1]);
    std::printf("discard_bridge_classifier :       %08x%08x\n", s.discard_bridge_classifier[0],
                s.discard_bridge_classifier[1]);
    std::printf("discard_unk_macsa :               %08x%08x\n", s.discard_unk_macsa[0], s.discard_unk_macsa[1]);
    std::printf("deny_mac_sa :                     %08x%08x\n", s.deny_mac_sa[0], s.deny_mac_sa[1]);
    std::printf("deny_mac_da :                     %08x%08x\n", s.deny_mac_da[0], s.deny_mac_da[1]);
    std::printf("rx_bc_valid_packets :             %08x%08x\n", s.rx_bc_valid_packets[0], s.rx_bc_valid_packets[1]);
    std::printf("rx_mc_valid_packets :             %08x%08x\n", s.rx_mc_valid_packets[0], s.rx_mc_valid_packets[1]);
    std::printf("forwarded_uc_packets :            %08x%08x\n", s.forwarded_uc_packets[0], s.forwarded_uc_packets[1]);
    std::printf("forwarded_bc_packets :            %08x%08x\n", s.forwarded_bc_packets[0], s.forwarded_bc_packets[1]);
    std::printf("forwarded_mc_packets :            %08x%08x\n", s.forwarded_mc_packets[0], s.forwarded_mc_packets[1]);
    std::printf("protocol_error :                  %08x%08x\n", s.protocol_error[0], s.protocol_error[1]);
    // Only filters that have discarded something get a line. Both halves are tested because a
    // count such as {1, 0} has a zero lower half and must still be shown.
    for (int i = 0; i < 32; i++)
        if (s.discard_dfc_filter[i][0] != 0 || s.discard_dfc_filter[i][1] != 0)
            std::printf("discard_dfc_filter %02d:            %08x%08x\n", i, s.discard_dfc_filter[i][0],
                        s.discard_dfc_filter[i][1]);
    std::printf("\n");
}

// The status is dropped and the structure starts zeroed, so a call that fills nothing in shows
// zeros, where the bridge-port display would end the program.
void ZVE_DisplayFlowAggStats(ZV_handle aggregation)
{
    ZV_iw_flow_stats s{};
    (void)ZV_IwFlowStatistics(aggregation, ZV_IW_STAT_FLOW_AGG, &s);
    // The flow is shown twice: the low 12 bits of the handle in decimal, then the whole handle in
    // hexadecimal. Handle 0x12345 gives (837) (12345), as 0x345 is 837.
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

// Prints one row whose tab-separated fields follow the column order of the heading in
// ZVE_ShowForwardingRules, so a change to one needs the same change in the other. The rule is read
// without a check and must not be null.
int ZVE_DisplayForwardingRule(ZV_l2_forward *rule)
{
    // The bytes run together as two digits each, with no separator: 00 00 00 0a 00 07 prints as
    // 0000000a0007.
    for (ZV_U8 b : rule->mac)
        std::printf("%.2x", b);
    std::printf("\t");
    std::printf("0x%x\t", rule->vlan);
    std::printf("0x%x\t", rule->bport_tag);
    std::printf("0x%x\t", static_cast<unsigned>(rule->aggregation));
    // Only the value 1 counts as On in these three columns; 0 and every other value show Off.
    std::printf(rule->hit_flag == 1 ? "On\t" : "Off\t");
    std::printf(rule->static_flag == 1 ? "On\t" : "Off\t");
    std::printf(rule->aux_flag == 1 ? "On\t" : "Off\t");
    // A type outside 0 to 4 is still shown, as its number in brackets, for example (7), so the row
    // keeps its columns.
    switch (rule->forward_type) {
    case 0: std::printf("PASS\t"); break;
    case 1: std::printf("DENY\t"); break;
    case 2: std::printf("DIRECT\t"); break;
    case 3: std::printf("RES MC\t"); break;
    case 4: std::printf("SVL\t"); break;
    default: std::printf("(%d)\t", rule->forward_type); break;
    }
    // Only 1 and 2 have names here; 0 and the rest fall to Off. This is the last column, hence no
    // tab.
    switch (rule->address_type) {
    case 2: std::printf("UnkMC"); break;
    case 1: std::printf("UnkUC"); break;
    default: std::printf("Off"); break;
    }
    // The result is that of this last print alone: 1 for the newline, or a negative value if the
    // output fails.
    return std::printf("\n");
}
