// The table of the module table: every phase position and service of the
// module rows and every family verb, with the module that must serve it or
// the reason it stays empty. It fails when a built module leaves a position
// or verb empty that it must serve, when a position listed as waiting for a
// module is served (the reason went stale: list the module that serves it),
// and when a record gains a slot this table does not list.
//
// A new subsystem moves its positions and verbs from WAITS to SERVED here.
#define ZVI_SOURCE "../tests/modules/test_module_coverage"
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "core/system/zvi_enet_packet.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_family.h"
#include "layer_2/atm/gbond/zvi_gbond.h"

namespace {

// What a table row claims about its slot, key or verb. The checks treat Waits and Empty alike:
// both must be unfilled. They differ for the status page test, which collects the reasons of Waits
// rows only, so marking a slot Waits also means that docs/status.md has to name what it waits for.
enum class Need {
    Served, /* the rows listed fill it, and no other */
    Waits,  /* no row fills it: the module that will serve it is not built yet */
    Empty,  /* no row fills it: empty by design */
};

using Filled = bool (*)(const ZVI_module_ops &);

// One slot of one module record with the claim made about it. The macros below build it by
// position, so a change in the order of the members has to be made in them too. rows is left empty
// unless need is Served, and why is null when it is.
struct Position {
    // The member of ZVI_module_ops that holds the slot, as text. EverySlotIsListed compares this
    // text with names such as "init" or "channel_services" to count the lines of a record.
    const char *record;
    const char *name;
    // Asks one module row whether it fills this slot; the test calls it once for each row that
    // exists.
    Filled filled;
    Need need;
    // A slot may be served by several modules, as services.bd_hooks is by four. The check wants
    // this list and the rows that fill the slot to agree in both directions.
    std::vector<ZVI_module_id> rows; /* Served */
    // Printed when a row fills the slot after all. For Waits, its quoted part is also the name
    // looked up in docs/status.md.
    const char *why;                 /* Waits, Empty */
};

// Names the slot as a member, so a slot that is renamed or removed breaks the build here, while
// one that is added is found by EverySlotIsListed. The lambda captures nothing, which is what lets
// it convert to the plain function pointer Filled.
#define SLOT_FILLED(rec, slot) [](const ZVI_module_ops &m) { return m.rec.slot != nullptr; }
// The module list comes in as __VA_ARGS__ because braces do not protect commas from the
// preprocessor: {ZVI_MODULE_AAL, ZVI_MODULE_TRANS} arrives as two arguments and is joined again in
// front of the final nullptr.
#define SERVED(rec, slot, ...) Position{#rec, #slot, SLOT_FILLED(rec, slot), Need::Served, __VA_ARGS__, nullptr}
// why must be a string literal, since it is joined to the literals around it: a why of "X" is
// stored as waits for "X", and waited_for() takes the quoted part out again.
#define WAITS(rec, slot, why) Position{#rec, #slot, SLOT_FILLED(rec, slot), Need::Waits, {}, "waits for \"" why "\""}
// why is kept as written. It is shown when a row fills the slot, and it is not collected for the
// status page.
#define EMPTY(rec, slot, why) Position{#rec, #slot, SLOT_FILLED(rec, slot), Need::Empty, {}, why}

// The expected module table, one line per slot, grouped by record. Three tests share it: one
// compares each line with the module rows, one counts the lines per record, one collects the Waits
// reasons. They go by the record text of a line and not by its place, so a line may be put
// anywhere in the list.
const std::vector<Position> &positions()
{
    // Built on the first call and kept until the program ends, so the reference handed out stays
    // valid and later calls reuse the same list.
    static const std::vector<Position> all = {
        /* init */
        SERVED(init, atm, {ZVI_MODULE_ATM}),
        SERVED(init, packet_global, {ZVI_MODULE_PACKET}),
        SERVED(init, iw_free_lists, {ZVI_MODULE_IW}),
        SERVED(init, iw_global, {ZVI_MODULE_IW}),
        SERVED(init, iw_compression, {ZVI_MODULE_HC}),
        SERVED(init, iw_multicast, {ZVI_MODULE_MULTICAST}),
        SERVED(init, iw_gap_size, {ZVI_MODULE_IW}),
        SERVED(init, hdlc, {ZVI_MODULE_PACKET}),
        SERVED(init, hspi, {ZVI_MODULE_PACKET}),
        SERVED(init, mch_global, {ZVI_MODULE_PACKET}),
        SERVED(init, free_lists, {ZVI_MODULE_IW}),
        SERVED(init, refused, {ZVI_MODULE_IW, ZVI_MODULE_MULTICAST, ZVI_MODULE_HC}),
        /* alloc */
        SERVED(alloc, mfr_fifos, {ZVI_MODULE_MLPPP}),
        SERVED(alloc, mfr_tgu, {ZVI_MODULE_MLPPP}),
        SERVED(alloc, itdm_fifos, {ZVI_MODULE_PWE3}),
        SERVED(alloc, itdm_tgu, {ZVI_MODULE_PWE3}),
        SERVED(alloc, long_pkt_fifos, {ZVI_MODULE_PACKET}),
        SERVED(alloc, long_pkt_tgu, {ZVI_MODULE_PACKET}),
        SERVED(alloc, iw_host_tx, {ZVI_MODULE_IW}),
        SERVED(alloc, iw_bkgnd_tgu, {ZVI_MODULE_IW}),
        SERVED(alloc, mch_tgu, {ZVI_MODULE_PACKET}),
        SERVED(alloc, oam_fm_tgu, {ZVI_MODULE_ATM}),
        SERVED(alloc, sw_ts_tgu, {ZVI_MODULE_QUEUEING}),
        SERVED(alloc, bpressure_tgu, {ZVI_MODULE_BRIDGING}),
        SERVED(alloc, ras_timeout_tgu, {ZVI_MODULE_ATM}),
        SERVED(alloc, token_tgu, {ZVI_MODULE_QUEUEING}),
        SERVED(alloc, ms_timer_tgu, {ZVI_MODULE_QUEUEING}),
        SERVED(alloc, upi_tq_fifo, {ZVI_MODULE_UPI}),
        SERVED(alloc, cfu_tx_fifo, {ZVI_MODULE_QUEUEING}),
        SERVED(alloc, l2_bkgnd_fifo, {ZVI_MODULE_IW}),
        SERVED(alloc, enet_tq_fifo, {ZVI_MODULE_ENET}),
        SERVED(alloc, iw_bkgnd_fifo, {ZVI_MODULE_IW}),
        SERVED(alloc, mp_rx_fifo, {ZVI_MODULE_MLPPP}),
        SERVED(alloc, iw_overflow_fifo, {ZVI_MODULE_IW}),
        SERVED(alloc, mch_fifo, {ZVI_MODULE_PACKET}),
        SERVED(alloc, tdm_x3_fifo, {ZVI_MODULE_PACKET}),
        SERVED(alloc, cw_config, {ZVI_MODULE_QUEUEING}),
        SERVED(alloc, token_fifo, {ZVI_MODULE_QUEUEING}),
        SERVED(alloc, hspi_tq_fifo, {ZVI_MODULE_UPI}),
        SERVED(alloc, log_iw_fifo, {ZVI_MODULE_BRIDGING}),
        SERVED(alloc, iwgp_bkgnd_fifo, {ZVI_MODULE_IW}),
        SERVED(alloc, iw_fifo, {ZVI_MODULE_IW}),
        SERVED(alloc, hspi_rx_fifo, {ZVI_MODULE_PACKET}),
        SERVED(alloc, iw_host_tx_fifo, {ZVI_MODULE_IW}),
        SERVED(alloc, pppmux_fifo, {ZVI_MODULE_MLPPP}),
        SERVED(alloc, atm_switch_fifo, {ZVI_MODULE_ATM}),
        SERVED(alloc, fr_host_fifo, {ZVI_MODULE_PACKET}),
        SERVED(alloc, aal2_switch_fifo, {ZVI_MODULE_AAL}),
        SERVED(alloc, ip_defrag_fifo, {ZVI_MODULE_PDCP}),
        SERVED(alloc, token_fbp, {ZVI_MODULE_QUEUEING}),
        SERVED(alloc, token_commit, {ZVI_MODULE_QUEUEING}),
        SERVED(alloc, pdcp_fbps, {ZVI_MODULE_PDCP}),
        /* commit */
        SERVED(commit, channels, {ZVI_MODULE_OBJECTS}),
        SERVED(commit, sys_abr_channels, {ZVI_MODULE_ATM}),
        SERVED(commit, pq_pools, {ZVI_MODULE_OBJECTS}),
        SERVED(commit, mq_pools, {ZVI_MODULE_OBJECTS}),
        SERVED(commit, aal1_channels, {ZVI_MODULE_AAL}),
        SERVED(commit, channel_blocks, {ZVI_MODULE_OBJECTS}),
        SERVED(commit, atm, {ZVI_MODULE_ATM, ZVI_MODULE_AAL}),
        SERVED(commit, abr_channels, {ZVI_MODULE_ATM}),
        SERVED(commit, pkt, {ZVI_MODULE_PACKET}),
        SERVED(commit, pkt_fr, {ZVI_MODULE_PACKET}),
        SERVED(commit, pkt_hdlc, {ZVI_MODULE_PACKET}),
        SERVED(commit, pkt_mfr, {ZVI_MODULE_MLPPP}),
        SERVED(commit, pkt_pppmux, {ZVI_MODULE_MLPPP}),
        SERVED(commit, hspos, {ZVI_MODULE_PACKET}),
        SERVED(commit, trans, {ZVI_MODULE_AAL, ZVI_MODULE_TRANS}),
        SERVED(commit, iw, {ZVI_MODULE_IW}),
        SERVED(commit, iw_cesop, {ZVI_MODULE_PWE3}),
        SERVED(commit, iw_itdm, {ZVI_MODULE_PWE3}),
        SERVED(commit, iw_ip_frag, {ZVI_MODULE_PDCP}),
        SERVED(commit, iw_pwe3_hash, {ZVI_MODULE_PWE3}),
        SERVED(commit, iw_gtp_pdcp_stats, {ZVI_MODULE_PDCP}),
        SERVED(commit, phs, {ZVI_MODULE_PHS}),
        SERVED(commit, ms_timer, {ZVI_MODULE_QUEUEING}),
        SERVED(commit, sched, {ZVI_MODULE_QUEUEING}),
        SERVED(commit, ports, {ZVI_MODULE_OBJECTS}),
        SERVED(commit, mii_mgmt, {ZVI_MODULE_ENET}),
        SERVED(commit, devices, {ZVI_MODULE_OBJECTS}),
        SERVED(commit, enet_final, {ZVI_MODULE_ENET}),
        SERVED(commit, tpt, {ZVI_MODULE_QUEUEING}),
        SERVED(commit, atm_hier_tpt_entries, {ZVI_MODULE_ATM}),
        SERVED(commit, zmux, {ZVI_MODULE_UPI}),
        SERVED(commit, iw_priority_map, {ZVI_MODULE_IW}),
        SERVED(commit, sw_ts, {ZVI_MODULE_QUEUEING}),
        SERVED(commit, dps_global, {ZVI_MODULE_ATM, ZVI_MODULE_PDCP}),
        SERVED(commit, sgmii_an_mode, {ZVI_MODULE_ENET}),
        SERVED(commit, sgmii_an_proceed, {ZVI_MODULE_ENET}),
        /* sa */
        SERVED(sa, port, {ZVI_MODULE_ENET, ZVI_MODULE_UPI, ZVI_MODULE_TDI, ZVI_MODULE_PACKET}),
        SERVED(sa, cesop_socket_mode, {ZVI_MODULE_PWE3}),
        SERVED(sa, long_packet_tgu, {ZVI_MODULE_PACKET}),
        SERVED(sa, host_port_tgu, {ZVI_MODULE_IW}),
        SERVED(sa, upi_level_type, {ZVI_MODULE_UPI}),
        SERVED(sa, enet_devs_num, {ZVI_MODULE_ENET}),
        SERVED(sa, upi_device_cfu, {ZVI_MODULE_ATM, ZVI_MODULE_PACKET}),
        /* display */
        SERVED(display, ports, {ZVI_MODULE_OBJECTS}),
        SERVED(display, devices, {ZVI_MODULE_OBJECTS}),
        SERVED(display, qnodes, {ZVI_MODULE_OBJECTS}),
        SERVED(display, cid_groups, {ZVI_MODULE_AAL}),
        SERVED(display, cids, {ZVI_MODULE_AAL}),
        SERVED(display, upcts, {ZVI_MODULE_ATM}),
        SERVED(display, pmts, {ZVI_MODULE_ATM}),
        SERVED(display, mlppps, {ZVI_MODULE_MLPPP}),
        SERVED(display, iw_pqs, {ZVI_MODULE_OBJECTS}),
        SERVED(display, iw_mqs, {ZVI_MODULE_OBJECTS}),
        SERVED(display, iw_flows, {ZVI_MODULE_IW}),
        SERVED(display, iw_aggregations, {ZVI_MODULE_IW}),
        SERVED(display, iw_systems, {ZVI_MODULE_IW}),
        SERVED(display, iw_wreds, {ZVI_MODULE_IW}),
        SERVED(display, iw_bridge_ports, {ZVI_MODULE_BRIDGING}),
        SERVED(display, vpmts, {ZVI_MODULE_BRIDGING}),
        SERVED(display, imas, {ZVI_MODULE_IMA}),
        SERVED(display, bus_error, {ZVI_MODULE_ZELTOOLS}),
        SERVED(display, trace_init, {ZVI_MODULE_ZELTOOLS}),
        /* features */
        SERVED(features, oam_fm, {ZVI_MODULE_ATM}),
        SERVED(features, timing, {ZVI_MODULE_QUEUEING}),
        SERVED(features, aal0_cpp, {ZVI_MODULE_ATM}),
        SERVED(features, iw_mpls_cpp, {ZVI_MODULE_SWITCHING}),
        SERVED(features, atm_modes, {ZVI_MODULE_ATM}),
        SERVED(features, atm_limits, {ZVI_MODULE_ATM}),
        SERVED(features, aal2, {ZVI_MODULE_AAL}),
        SERVED(features, sw_timestamp, {ZVI_MODULE_QUEUEING}),
        SERVED(features, psu, {ZVI_MODULE_QUEUEING, ZVI_MODULE_PACKET}),
        SERVED(features, cid_sssar, {ZVI_MODULE_AAL}),
        SERVED(features, qnode_aal2, {ZVI_MODULE_AAL}),
        SERVED(features, atm_turnaround, {ZVI_MODULE_ATM}),
        SERVED(features, mq_ubr_plus, {ZVI_MODULE_ATM}),
        SERVED(features, cesop, {ZVI_MODULE_PWE3}),
        SERVED(features, mp_single_link, {ZVI_MODULE_MLPPP}),
        SERVED(features, mp_high_performance, {ZVI_MODULE_MLPPP}),
        SERVED(features, asu_cdvt, {ZVI_MODULE_QUEUEING}),
        SERVED(features, mc_tx_fifo, {ZVI_MODULE_PACKET}),
        SERVED(features, atm_hier_shaping, {ZVI_MODULE_ATM}),
        SERVED(features, ppp_sw_lcp, {ZVI_MODULE_SWITCHING}),
        SERVED(features, aal2_channel, {ZVI_MODULE_AAL}),
        SERVED(features, device_rate_limit, {ZVI_MODULE_OBJECTS}),
        SERVED(features, pkt_enhanced_qos, {ZVI_MODULE_PACKET}),
        SERVED(features, atm_enhanced_qos, {ZVI_MODULE_ATM}),
        SERVED(features, itdm, {ZVI_MODULE_PWE3}),
        SERVED(features, tdm_switch, {ZVI_MODULE_TRANS}),
        SERVED(features, pwe3_hash, {ZVI_MODULE_PWE3}),
        SERVED(features, iw_mbc, {ZVI_MODULE_IW}),
        SERVED(features, ext_zelcore_ts, {ZVI_MODULE_QUEUEING}),
        SERVED(features, ces_peripheral, {ZVI_MODULE_AAL}),
        SERVED(features, zmux_peripheral, {ZVI_MODULE_UPI}),
        SERVED(features, alpha_range, {ZVI_MODULE_QUEUEING}),
        SERVED(features, config_get, {ZVI_MODULE_MULTICAST}),
        SERVED(features, v1_policer, {ZVI_MODULE_IW}),
        SERVED(features, atm_policer, {ZVI_MODULE_ATM}),
        /* release */
        SERVED(release, chip_channels, {ZVI_MODULE_PACKET, ZVI_MODULE_MLPPP}),
        SERVED(release, chip_storage,
               {ZVI_MODULE_OBJECTS, ZVI_MODULE_QUEUEING, ZVI_MODULE_ENET, ZVI_MODULE_ATM, ZVI_MODULE_PACKET,
                ZVI_MODULE_IW, ZVI_MODULE_MULTICAST, ZVI_MODULE_ROUTING}),
        SERVED(release, chip_records, {ZVI_MODULE_OBJECTS, ZVI_MODULE_QUEUEING, ZVI_MODULE_ENET, ZVI_MODULE_UPI, ZVI_MODULE_TDI,
                                        ZVI_MODULE_ATM, ZVI_MODULE_IMA, ZVI_MODULE_PACKET, ZVI_MODULE_MLPPP, ZVI_MODULE_TRANS,
                                        ZVI_MODULE_IW, ZVI_MODULE_BRIDGING, ZVI_MODULE_PDCP, ZVI_MODULE_PHS, ZVI_MODULE_HC}),
        /* events */
        SERVED(events, enet_rx_restart, {ZVI_MODULE_ENET}),
        SERVED(events, enet_tx_pause, {ZVI_MODULE_ENET}),
        SERVED(events, enet_halfduplex_fc, {ZVI_MODULE_ENET}),
        SERVED(events, enet_tx_restart, {ZVI_MODULE_ENET}),
        SERVED(events, hs_enet_tx_restart, {ZVI_MODULE_PACKET}),
        SERVED(events, sched_rounding, {ZVI_MODULE_QUEUEING}),
        SERVED(events, atmsw_oam_e2e, {ZVI_MODULE_ATM}),
        SERVED(events, hspi_fifo_put, {ZVI_MODULE_ENET}),
        SERVED(events, hspi_fifo_flush, {ZVI_MODULE_ENET}),
        SERVED(events, wimax_handover, {ZVI_MODULE_PHS}),
        SERVED(events, pdcp_handover, {ZVI_MODULE_PDCP}),
        SERVED(events, gtp_handover, {ZVI_MODULE_IW}),
        SERVED(events, pdcp_tester, {ZVI_MODULE_PDCP}),
        SERVED(events, trans_event_channel, {ZVI_MODULE_TRANS}),
        SERVED(events, mlppp_bundle_tag, {ZVI_MODULE_MLPPP}),
        SERVED(events, fa_tag, {ZVI_MODULE_IW}),
        SERVED(events, bridging_system_tag, {ZVI_MODULE_BRIDGING}),
        SERVED(events, hc_context_tag, {ZVI_MODULE_HC}),
        SERVED(events, mfr_event, {ZVI_MODULE_MLPPP}),
        SERVED(events, itdm_event, {ZVI_MODULE_PWE3}),
        SERVED(events, cesop_event, {ZVI_MODULE_PWE3}),
        EMPTY(events, iw_oam_event, "its optional module (interworking Ethernet OAM, message queue, BFD) is installed by no Part"),
        EMPTY(events, message_queue_event, "its optional module (interworking Ethernet OAM, message queue, BFD) is installed by no Part"),
        SERVED(events, clock_rec_event, {ZVI_MODULE_PWE3}),
        EMPTY(events, bfd_event, "its optional module (interworking Ethernet OAM, message queue, BFD) is installed by no Part"),
        /* services */
        SERVED(services, iw_port_statistics_reset, {ZVI_MODULE_IW}),
        SERVED(services, iw_max_flow_aggregation, {ZVI_MODULE_IW}),
        SERVED(services, iw_fiwt_base, {ZVI_MODULE_IW}),
        SERVED(services, iw_device_enable_check, {ZVI_MODULE_IW}),
        SERVED(services, device_tod_available, {ZVI_MODULE_QUEUEING}),
        SERVED(services, tpt_allocate_tdi, {ZVI_MODULE_QUEUEING}),
        SERVED(services, tpt_allocate_upi, {ZVI_MODULE_QUEUEING}),
        SERVED(services, tpt_index_pkt, {ZVI_MODULE_QUEUEING}),
        SERVED(services, tpt_index_atm, {ZVI_MODULE_QUEUEING}),
        SERVED(services, psu_sw_tq_flush, {ZVI_MODULE_QUEUEING}),
        SERVED(services, psu_hw_tq_flush_on_bus, {ZVI_MODULE_QUEUEING}),
        SERVED(services, asu_sw_tq_flush, {ZVI_MODULE_QUEUEING}),
        SERVED(services, hier_tq_flush, {ZVI_MODULE_QUEUEING}),
        SERVED(services, pkt_gftd_flush, {ZVI_MODULE_PACKET}),
        SERVED(services, hspi_buffer_flush, {ZVI_MODULE_PACKET}),
        SERVED(services, hspi_mode, {ZVI_MODULE_PACKET}),
        SERVED(services, pkt_tq_type_copy, {ZVI_MODULE_PACKET}),
        SERVED(services, packet_port_phys, {ZVI_MODULE_PACKET}),
        SERVED(services, mfr_tx_channels, {ZVI_MODULE_MLPPP}),
        SERVED(services, mfr_rx_channels, {ZVI_MODULE_MLPPP}),
        SERVED(services, mp_system_commit, {ZVI_MODULE_MLPPP}),
        SERVED(services, ima_system_commit, {ZVI_MODULE_IMA}),
        SERVED(services, trans_ces_channels_exist, {ZVI_MODULE_TRANS}),
        SERVED(services, zmux_trans_channels, {ZVI_MODULE_TRANS}),
        SERVED(services, zmux_phys, {ZVI_MODULE_TRANS}),
        SERVED(services, bd_hooks, {ZVI_MODULE_ATM, ZVI_MODULE_AAL, ZVI_MODULE_PACKET, ZVI_MODULE_TRANS}),
        SERVED(services, iw_mc_buffers_free, {ZVI_MODULE_MULTICAST}),
        SERVED(services, iw_mc_group_attach, {ZVI_MODULE_MULTICAST}),
        SERVED(services, mfr_link_send, {ZVI_MODULE_MLPPP}),
        SERVED(services, mfr_channel, {ZVI_MODULE_MLPPP}),
        SERVED(services, mfr_bundle_psu_command, {ZVI_MODULE_MLPPP}),
        SERVED(services, pppmux_check_l2_host_send, {ZVI_MODULE_MLPPP}),
        SERVED(services, packet_over_shaping_group, {ZVI_MODULE_PACKET}),
        SERVED(services, ftd_tx_enable, {ZVI_MODULE_PACKET}),
        SERVED(services, ctd_tx_enable, {ZVI_MODULE_ATM}),
        SERVED(services, enet_cell_limit, {ZVI_MODULE_ENET}),
        SERVED(services, hw_cmd_fifo_put, {ZVI_MODULE_ENET}),
        SERVED(services, hw_cmd_sw_put, {ZVI_MODULE_ENET}),
        SERVED(services, hw_channel_fifo_num, {ZVI_MODULE_QUEUEING}),
        SERVED(services, iw_tx_channels, {ZVI_MODULE_IW}),
        SERVED(services, iw_port_flow_agg, {ZVI_MODULE_IW}),
        SERVED(services, iw_routing_port_table, {ZVI_MODULE_ROUTING}),
        SERVED(services, iw_routing_port_modify, {ZVI_MODULE_ROUTING}),
        SERVED(services, iw_protection_1plus1, {ZVI_MODULE_ROUTING}),
        SERVED(services, iw_ip_frag_wred_index, {ZVI_MODULE_PDCP}),
        SERVED(services, iw_ip_frag_group_check, {ZVI_MODULE_PDCP}),
        SERVED(services, aal2_tx_cid, {ZVI_MODULE_AAL}),
        SERVED(services, rx_aal0_oam_report, {ZVI_MODULE_ATM}),
        SERVED(services, cid_rx, {ZVI_MODULE_AAL}),
        SERVED(services, aal2_cid_iw, {ZVI_MODULE_AAL}),
        SERVED(services, aal2_cid_bind_enable, {ZVI_MODULE_AAL}),
        SERVED(services, aal2_cid_tx, {ZVI_MODULE_AAL}),
        SERVED(services, aal2_cid_tx_mark, {ZVI_MODULE_AAL}),
        SERVED(services, mfr_link_receive, {ZVI_MODULE_MLPPP}),
        SERVED(services, upi_port_mode, {ZVI_MODULE_UPI}),
        SERVED(services, upi_port_fbp_flag, {ZVI_MODULE_UPI}),
        SERVED(services, upi_port_extension, {ZVI_MODULE_UPI}),
        SERVED(services, packet_configure_upi, {ZVI_MODULE_PACKET}),
        SERVED(services, packet_configure_hash, {ZVI_MODULE_PACKET}),
        SERVED(services, hspi_upi_port, {ZVI_MODULE_PACKET}),
        SERVED(services, hspos_l2pi_device_commit, {ZVI_MODULE_PACKET}),
        SERVED(services, fr_create_rgpt, {ZVI_MODULE_PACKET}),
        SERVED(services, mfr_dummy_device, {ZVI_MODULE_MLPPP}),
        SERVED(services, mfr_device_create, {ZVI_MODULE_MLPPP}),
        SERVED(services, zmux_link_entry, {ZVI_MODULE_UPI}),
        SERVED(services, zmux_trans_entry, {ZVI_MODULE_UPI}),
        SERVED(services, upi_ces_peripheral, {ZVI_MODULE_UPI}),
        SERVED(services, upi_ces_parameters, {ZVI_MODULE_UPI}),
        SERVED(services, trans_ces_peripheral, {ZVI_MODULE_TRANS}),
        SERVED(services, serial_bundle, {ZVI_MODULE_MLPPP}),
        SERVED(services, fr_dlci_hash, {ZVI_MODULE_PACKET}),
        SERVED(services, port_dlci_hash_set, {ZVI_MODULE_TDI}),
        SERVED(services, iw_fr_tx_stats, {ZVI_MODULE_IW}),
        SERVED(services, enet_rx_channel_offset, {ZVI_MODULE_ENET}),
        SERVED(services, iw_rx, {ZVI_MODULE_IW}),
        SERVED(services, iw_bkgnd_task_enable, {ZVI_MODULE_IW}),
        SERVED(services, ces_shaping_cw_config, {ZVI_MODULE_PWE3}),
        SERVED(services, ces_shaping_cw_device_init, {ZVI_MODULE_PWE3}),
        SERVED(services, clock_rec_dco_init, {ZVI_MODULE_PWE3}),
        SERVED(services, clock_rec_dco_clear, {ZVI_MODULE_PWE3}),
        SERVED(services, mp_bundles, {ZVI_MODULE_MLPPP}),
        SERVED(services, mfr_reserved_phys, {ZVI_MODULE_MLPPP}),
        SERVED(services, mch_phy_additions, {ZVI_MODULE_PACKET}),
        SERVED(services, mch_parent, {ZVI_MODULE_TRANS}),
        SERVED(services, mch_tsat_get, {ZVI_MODULE_TRANS}),
        SERVED(services, mch_tsat_free, {ZVI_MODULE_TRANS}),
        SERVED(services, mch_map_slots, {ZVI_MODULE_TRANS}),
        SERVED(services, mch_line_reserve, {ZVI_MODULE_PACKET}),
        SERVED(services, mch_line_base, {ZVI_MODULE_PACKET}),
        SERVED(services, mch_commit, {ZVI_MODULE_PACKET}),
        SERVED(services, atm_tq_index_find, {ZVI_MODULE_ATM}),
        SERVED(services, long_pkt_registry_get, {ZVI_MODULE_PACKET}),
        SERVED(services, long_pkt_registry_set_tgu, {ZVI_MODULE_PACKET}),
        SERVED(services, long_pkt_registry_set_fifo, {ZVI_MODULE_PACKET}),
        SERVED(services, ftd_free_head, {ZVI_MODULE_PACKET}),
        SERVED(services, enet_packet, {ZVI_MODULE_PACKET}),
        SERVED(services, iw_flow_agg_type,
               {ZVI_MODULE_IW, ZVI_MODULE_BRIDGING, ZVI_MODULE_ROUTING, ZVI_MODULE_SWITCHING, ZVI_MODULE_MULTICAST,
                ZVI_MODULE_PWE3, ZVI_MODULE_PDCP, ZVI_MODULE_PHS, ZVI_MODULE_HC}),
        SERVED(services, iw_tx_binding_fast_create, {ZVI_MODULE_IW}),
        SERVED(services, enet_efm_link_channel_create, {ZVI_MODULE_ENET}),
        SERVED(services, enet_g999_stream_get, {ZVI_MODULE_ENET}),
        SERVED(services, enet_efm_g999_link_create, {ZVI_MODULE_ENET}),
        SERVED(services, iw_pq_ch_allocate, {ZVI_MODULE_IW}),
        SERVED(services, iw_mq_ch_allocate, {ZVI_MODULE_IW}),
        SERVED(services, iw_mq_queue_base, {ZVI_MODULE_IW}),
        SERVED(services, iw_flow_statistics, {ZVI_MODULE_PWE3, ZVI_MODULE_PDCP, ZVI_MODULE_PHS, ZVI_MODULE_HC}),
        SERVED(services, iw_group_stats_add, {ZVI_MODULE_PDCP}),
        SERVED(services, iw_group_stats_remove, {ZVI_MODULE_PDCP}),
        SERVED(services, iw_phs_trans_delete, {ZVI_MODULE_PHS}),
        SERVED(services, iw_nat_monitor_queue_create, {ZVI_MODULE_ROUTING}),
        SERVED(services, iw_nat_monitor_queue_delete, {ZVI_MODULE_ROUTING}),
        SERVED(services, iw_routing_next_hop, {ZVI_MODULE_ROUTING}),
        SERVED(services, iw_routing_options, {ZVI_MODULE_ROUTING}),
        SERVED(services, iw_pdcp_flow_agg_delete, {ZVI_MODULE_PDCP}),
        SERVED(services, iw_flow_aggs_let_go, {ZVI_MODULE_PDCP}),
        SERVED(services, iw_flow_type, {ZVI_MODULE_ROUTING, ZVI_MODULE_SWITCHING, ZVI_MODULE_CLASS_RULES}),
        SERVED(services, iw_system_type, {ZVI_MODULE_ROUTING, ZVI_MODULE_SWITCHING, ZVI_MODULE_PWE3}),
        SERVED(services, iw_phs_index_use, {ZVI_MODULE_PHS}),
        SERVED(services, ces_shaping_check, {ZVI_MODULE_PWE3}),
        SERVED(services, ces_shaping_channel_init, {ZVI_MODULE_PWE3}),
        SERVED(services, iw_routing_rx_bind, {ZVI_MODULE_ROUTING}),
        SERVED(services, iw_mpls_rx_bind, {ZVI_MODULE_SWITCHING}),
        SERVED(services, iw_switching_rx_bind, {ZVI_MODULE_SWITCHING}),
        SERVED(services, iw_cesop_rx_bind, {ZVI_MODULE_PWE3}),
        SERVED(services, iw_itdm_rx_bind, {ZVI_MODULE_PWE3}),
        SERVED(services, iw_cesop_tx_bind, {ZVI_MODULE_PWE3}),
        SERVED(services, iw_cesop_tx_modify, {ZVI_MODULE_PWE3}),
        SERVED(services, pwe3_channel, {ZVI_MODULE_TRANS}),
        SERVED(services, iw_itdm_tx_bind, {ZVI_MODULE_PWE3}),
        SERVED(services, iw_itdm_tx_modify, {ZVI_MODULE_PWE3}),
        SERVED(services, itdm_initialized, {ZVI_MODULE_PWE3}),
        SERVED(services, itdm_record, {ZVI_MODULE_PWE3}),
        SERVED(services, itdm_channel_update, {ZVI_MODULE_TRANS}),
        SERVED(services, iw_pwe3_aal0_tcpt_update, {ZVI_MODULE_PWE3}),
        SERVED(services, atm_pwe3_channel, {ZVI_MODULE_ATM}),
        SERVED(services, iw_cesop_pwe3_table, {ZVI_MODULE_PWE3}),
        SERVED(services, ces_tx_binding_check, {ZVI_MODULE_PWE3}),
        SERVED(services, iw_mfc_action_entry, {ZVI_MODULE_MFC}),
        SERVED(services, iw_mfc_extended_result, {ZVI_MODULE_MFC}),
        SERVED(services, iw_phsi_index, {ZVI_MODULE_PHS}),
        SERVED(services, enet_channel_generic_default, {ZVI_MODULE_ENET}),
        SERVED(services, enet_channel_pce, {ZVI_MODULE_ENET}),
        SERVED(services, hspi_in_use, {ZVI_MODULE_PACKET}),
        SERVED(services, upi_l2_bkgnd, {ZVI_MODULE_UPI}),
        SERVED(services, upi_l2_bkgnd_first, {ZVI_MODULE_UPI}),
        SERVED(services, upi_reg_config, {ZVI_MODULE_UPI}),
        SERVED(services, upi_device_switch, {ZVI_MODULE_UPI}),
        SERVED(services, upi_pkt_device_part, {ZVI_MODULE_PACKET}),
        SERVED(services, upi_pkt_commit, {ZVI_MODULE_PACKET}),
        SERVED(services, upi_pos_tx_enable, {ZVI_MODULE_PACKET}),
        SERVED(services, upi_per_phy_pos_tx_enable, {ZVI_MODULE_PACKET}),
        SERVED(services, upi_fr_range_lookup, {ZVI_MODULE_PACKET}),
        SERVED(services, upi_fr_lookup_byte, {ZVI_MODULE_PACKET}),
        SERVED(services, zmux_pkt_device_setup, {ZVI_MODULE_PACKET}),
        SERVED(services, pkt_global_tcpt_alloc, {ZVI_MODULE_PACKET}),
        SERVED(services, upi_atm_device_part, {ZVI_MODULE_ATM}),
        SERVED(services, upi_atm_hw_commit, {ZVI_MODULE_ATM}),
        SERVED(services, upi_atm_fw_commit, {ZVI_MODULE_ATM}),
        SERVED(services, upi_atm_rx_check, {ZVI_MODULE_ATM}),
        SERVED(services, upi_atm_tx_enable, {ZVI_MODULE_ATM}),
        SERVED(services, upi_atm_zmux_setup, {ZVI_MODULE_ATM}),
        SERVED(services, upi_atm_zmux_tx, {ZVI_MODULE_ATM}),
        SERVED(services, atm_phy_stats, {ZVI_MODULE_ATM}),
        SERVED(services, upi_per_phy_device, {ZVI_MODULE_ATM}),
        SERVED(services, upi_per_phy_switch, {ZVI_MODULE_ATM}),
        SERVED(services, upi_per_phy_atm, {ZVI_MODULE_ATM}),
        SERVED(services, upi_per_phy_pkt, {ZVI_MODULE_ATM}),
        SERVED(services, upi_per_phy_remove, {ZVI_MODULE_ATM}),
        SERVED(services, upi_per_phy_pos, {ZVI_MODULE_PACKET}),
        SERVED(services, zmux_trans_init, {ZVI_MODULE_TRANS}),
        SERVED(services, zmux_trans_commit, {ZVI_MODULE_TRANS}),
        SERVED(services, zmux_trans_devices, {ZVI_MODULE_TRANS}),
        /* channel_services */
        SERVED(channel_services, iw_pq_counter_decrement, {ZVI_MODULE_IW}),
        SERVED(channel_services, iw_wred_entry_free, {ZVI_MODULE_IW}),
        SERVED(channel_services, iw_bundle_channel_delete, {ZVI_MODULE_BRIDGING}),
        SERVED(channel_services, iw_qat_counter_get, {ZVI_MODULE_IW}),
        SERVED(channel_services, iw_flow_agg_output, {ZVI_MODULE_IW}),
        SERVED(channel_services, iw_modes_check, {ZVI_MODULE_IW}),
        SERVED(channel_services, iw_modes_set, {ZVI_MODULE_IW}),
        SERVED(channel_services, iw_overflow_set, {ZVI_MODULE_IW}),
        SERVED(channel_services, mch_device_handle, {ZVI_MODULE_PACKET}),
        SERVED(channel_services, over_shaping_group, {ZVI_MODULE_PACKET}),
        SERVED(channel_services, upi_secondary_l2, {ZVI_MODULE_UPI}),
        SERVED(channel_services, hspi_qnode_fbp_set, {ZVI_MODULE_PACKET}),
        SERVED(channel_services, enet_channel_enable, {ZVI_MODULE_ENET}),
        SERVED(channel_services, fr_channel_enable, {ZVI_MODULE_PACKET}),
        SERVED(channel_services, enet_intsw_channel_verify, {ZVI_MODULE_ENET}),
        SERVED(channel_services, fr_rx_iw_update, {ZVI_MODULE_PACKET}),
        SERVED(channel_services, hdlc_rx_iw_bind, {ZVI_MODULE_PACKET}),
        SERVED(channel_services, mfr_tx_channel_clear_gchd, {ZVI_MODULE_MLPPP}),
        SERVED(channel_services, atm_brute_force_disable, {ZVI_MODULE_ATM}),
        SERVED(channel_services, atm_tx_underrun, {ZVI_MODULE_ATM}),
        SERVED(channel_services, atm_tx_queue_words, {ZVI_MODULE_ATM}),
        SERVED(channel_services, atm_qnode_counts, {ZVI_MODULE_ATM}),
        SERVED(channel_services, aal2_qdepth, {ZVI_MODULE_AAL}),
        SERVED(channel_services, aal2_max_qdepth, {ZVI_MODULE_AAL}),
        SERVED(channel_services, ces_qnode_create, {ZVI_MODULE_AAL}),
        SERVED(channel_services, ces_qnode_params, {ZVI_MODULE_AAL}),
        SERVED(channel_services, trans_ces_channel, {ZVI_MODULE_TRANS}),
        SERVED(channel_services, ima_device_subtype, {ZVI_MODULE_IMA}),
        SERVED(channel_services, mfr_device_handle, {ZVI_MODULE_MLPPP}),
        SERVED(channel_services, bonding_group_subtype, {ZVI_MODULE_ATM}),
        SERVED(channel_services, fmu_l2_group_device, {ZVI_MODULE_QUEUEING}),
        SERVED(channel_services, fmu_hw_info, {ZVI_MODULE_QUEUEING}),
        SERVED(channel_services, fmu_fbp_l3_counter, {ZVI_MODULE_QUEUEING}),
        SERVED(channel_services, pkt_fmu_mode_set, {ZVI_MODULE_PACKET}),
        SERVED(channel_services, atm_fmu_mode_set, {ZVI_MODULE_ATM}),
        SERVED(channel_services, pkt_fmu_channel_mode_set, {ZVI_MODULE_PACKET}),
        SERVED(channel_services, atm_fmu_channel_mode_set, {ZVI_MODULE_ATM}),
        SERVED(channel_services, pkt_channel_ftd_init, {ZVI_MODULE_PACKET}),
        SERVED(channel_services, l2pi_used, {ZVI_MODULE_PACKET}),
        SERVED(channel_services, l2pi_tx_status_set, {ZVI_MODULE_PACKET}),
    };
    return all;
}

/* Every slot of every record is a pointer: the records' sizes say how many
   slots each has, so a slot added without a line here is found. */
template <typename Record> constexpr size_t slots_of() { return sizeof(Record) / sizeof(void *); }
// The slot count is a size divided by the size of a pointer, so it holds only while the records
// consist of pointers. With 8-byte pointers, a record of 56 bytes has 7 slots. For the two records
// named here an exact division is checked at compile time.
static_assert(sizeof(ZVI_service_ops) % sizeof(void *) == 0 && sizeof(ZVI_commit_ops) % sizeof(void *) == 0);

// A readable name for a failure message. A row that is missing or has no name gives its number
// instead, such as "row 7", so the checks can still report on a module that is listed but has no
// row.
std::string row_name(ZV_U32 id)
{
    const ZVI_module_ops *m = ZVI_Module(static_cast<ZVI_module_id>(id));
    return m && m->name ? m->name : "row " + std::to_string(id);
}

// For each listed slot, collects the module rows that fill it and compares them with the claim.
// The checks are EXPECTs, so one run reports the mismatches of the whole table, and the trace
// gives the slot, such as services.bd_hooks.
TEST(ModuleCoverage, EveryPositionHasItsServerOrItsReason)
{
    for (const Position &p : positions()) {
        SCOPED_TRACE(std::string(p.record) + "." + p.name);
        // The numbers of the rows that fill this slot, gathered anew for each position before the
        // claim is looked at, because both branches below need them.
        std::set<ZV_U32> filling;
        // Every id below ZVI_MODULES is asked, not just the listed ones; that is how a module
        // serving a slot it is not listed for comes to light. The null test has to come before
        // p.filled, which takes a reference to the row.
        for (ZV_U32 id = 0; id < ZVI_MODULES; id++)
            if (const ZVI_module_ops *m = ZVI_Module(static_cast<ZVI_module_id>(id)); m && p.filled(*m))
                filling.insert(id);
        // Served needs the two sets to be equal, checked in both directions so that each module
        // out of place gets its own message. If services.mfr_channel, listed for ZVI_MODULE_MLPPP,
        // were filled by ZVI_MODULE_PACKET instead, both loops would report: the first the empty
        // row, the second the unlisted one.
        if (p.need == Need::Served) {
            // As a set, the order of the list and a module named twice in it make no difference.
            const std::set<ZV_U32> listed(p.rows.begin(), p.rows.end());
            // Fails for a listed module whose row leaves the slot null, and also for one that has
            // no row, since neither gets into filling.
            for (ZV_U32 id : listed)
                EXPECT_TRUE(filling.count(id)) << row_name(id) << " must serve it and leaves it empty";
            // The other direction: a module that fills the slot without being listed. Moving a
            // slot to another module, or letting a second one serve it, therefore means editing
            // its line in positions().
            for (ZV_U32 id : filling)
                EXPECT_TRUE(listed.count(id)) << row_name(id) << " serves it: list it";
        } else {
            // Waits and Empty end here: a row that fills the slot is a failure by itself, one for
            // each module, printed with the reason that no longer holds. With filling empty the
            // loop does not run and the position passes.
            for (ZV_U32 id : filling)
                ADD_FAILURE() << "listed as empty (" << p.why << ") but " << row_name(id)
                              << " serves it: list it as SERVED";
        }
    }
}

// Guards the table against falling behind the records: the slots a record has, worked out from its
// size, must equal the lines that name it in positions(). Empty positions count like served ones;
// the events record has 25 lines, 22 served and 3 empty. A line entered twice also throws the
// count off.
TEST(ModuleCoverage, EverySlotIsListed)
{
    // Counts the lines whose record text matches. The names passed below have to be the member
    // names that the macros turn into text; a name that matches nothing counts 0 and fails against
    // a record that has slots.
    const auto count = [](const char *record) {
        size_t n = 0;
        // The comparison is made on a std::string, because comparing two const char pointers would
        // compare addresses. Its bool result adds 1 or 0 to n.
        for (const Position &p : positions())
            n += std::string(p.record) == record;
        return n;
    };
    // ZVI_init_ops has 12 lines above, so with 8-byte pointers the record has to be 96 bytes. A
    // thirteenth slot makes it 104 bytes, and the test fails with 13 against 12 until the slot
    // gets its line.
    EXPECT_EQ(slots_of<ZVI_init_ops>(), count("init"));
    EXPECT_EQ(slots_of<ZVI_alloc_ops>(), count("alloc"));
    EXPECT_EQ(slots_of<ZVI_commit_ops>(), count("commit"));
    EXPECT_EQ(slots_of<ZVI_sa_ops>(), count("sa"));
    EXPECT_EQ(slots_of<ZVI_display_ops>(), count("display"));
    EXPECT_EQ(slots_of<ZVI_features_ops>(), count("features"));
    // Three lines, although chip_records alone is filled by 15 modules: this counts slots, not the
    // modules that fill them.
    EXPECT_EQ(slots_of<ZVI_release_ops>(), count("release"));
    EXPECT_EQ(slots_of<ZVI_event_ops>(), count("events"));
    EXPECT_EQ(slots_of<ZVI_service_ops>(), count("services"));
    // The test knows only the records named in these ten comparisons, so a record added to
    // ZVI_module_ops needs a comparison here as well as its lines in positions().
    EXPECT_EQ(slots_of<ZVI_channel_service_ops>(), count("channel_services"));
}

/* The packet row's record of the services the Ethernet layer is built on:
   every operation filled (each is called by the Ethernet channels or
   devices; an empty one would give its not-configured answer on a chip that
   has both modules). */
TEST(ModuleCoverage, PacketServesEveryEthernetOperation)
{
    // Lets the code below treat the record as a plain array of pointers, with an array that has
    // the record's exact size.
    static_assert(sizeof(ZVI_enet_packet_ops) % sizeof(void *) == 0, "a record of pointers only");
    const ZVI_module_ops *packet = ZVI_Module(ZVI_MODULE_PACKET);
    // ASSERT here and on the next line, since both pointers are followed afterwards; a null one
    // ends the test instead of crashing it.
    ASSERT_NE(nullptr, packet);
    ASSERT_NE(nullptr, packet->services.enet_packet);
    // One element per operation, taken from the record's size, so an operation added to the record
    // is checked without a change here.
    void *ops[slots_of<ZVI_enet_packet_ops>()];
    // The members are reached by place and not by name: copying the bytes into void pointers needs
    // no knowledge of their types. sizeof ops equals the size of the record by the assertion
    // above, so the copy stays inside both.
    std::memcpy(ops, packet->services.enet_packet, sizeof ops);
    // The index printed is the operation's place in the record counted from 0, so "operation 3" is
    // the fourth member declared.
    for (size_t i = 0; i < slots_of<ZVI_enet_packet_ops>(); i++)
        EXPECT_NE(nullptr, ops[i]) << "operation " << i << " of ZVI_enet_packet_ops";
}

/* ---- families ------------------------------------------------------------------ */

/* A family key: who must serve it, or why none does. */
struct Key {
    // Shown as the trace of a failure; it plays no part in the lookup, so several keys may carry
    // the same text.
    const char *what;
    // The result of the lookup made while the row is built. Being a const void pointer, it holds
    // port, device and channel families alike; it is compared by address and not followed.
    const void *family; /* resolved now */
    Need need;
    // The record the lookup has to return: the same object, not one with equal contents. Several
    // keys may expect one record, as the UPI ATM types do.
    const void *expect; /* Served: the family */
    const char *why;
};

/* A verb of a served family: filled, or why it stays empty. */
struct Verb {
    // Built by the macros from the expression and the verb, such as *enet.create, so a failure
    // tells the table as well as the verb.
    const char *what;
    // Read from the family record while the table is built, so the family pointer must have passed
    // its null check before that point.
    bool filled;
    Need need;
    const char *why;
};

// f is put in parentheses because callers pass expressions such as *enet, where a bare .verb would
// bind before the star. Only null or not null is recorded: a verb that points to a different
// function still counts as served.
#define VERB_SERVED(f, verb) Verb{#f "." #verb, (f).verb != nullptr, Need::Served, nullptr}
// Quotes the name in the same way as WAITS, so that waited_for() can read the reasons of positions
// and of verbs alike. Here too why must be a literal.
#define VERB_WAITS(f, verb, why) Verb{#f "." #verb, (f).verb != nullptr, Need::Waits, "waits for \"" why "\""}
// why may be a variable here, as it is with kept and makers further down, since nothing is joined
// to it.
#define VERB_EMPTY(f, verb, why) Verb{#f "." #verb, (f).verb != nullptr, Need::Empty, why}

/* While set, the family lists below are read for what they wait for (the
   status page's test) instead of being checked. */
std::set<std::string> *g_waiting = nullptr;

/* The subsystem a reason names: the quoted name of "waits for \"X\"", or the
   reason itself. */
std::string waited_for(const char *why)
{
    // A null reason becomes an empty string, as a std::string must not be built from a null
    // pointer.
    const std::string w = why ? why : "";
    // The first and the last quote. In waits for "X" they stand at 10 and 12, so the result is the
    // one character at 11.
    const size_t a = w.find('"'), b = w.rfind('"');
    // Without a quote, or with a single one, where a equals b, there is no quoted part and the
    // whole text is taken as the name.
    return a != std::string::npos && b > a ? w.substr(a + 1, b - a - 1) : w;
}

// Works in two ways. While g_waiting is set nothing is compared: the reasons of the Waits rows go
// into that set and the function returns. Otherwise each key's family is compared with its claim.
// That lets the status page test and the family tests run the same lists, with no second copy to
// keep in step.
void check(const std::vector<Key> &keys)
{
    // Taken only during the status page test, which sets the pointer around its three calls and
    // clears it after them.
    if (g_waiting) {
        for (const Key &k : keys)
            if (k.need == Need::Waits)
                g_waiting->insert(waited_for(k.why));
        return;
    }
    // Served compares addresses, so a lookup that gives another family fails even if that family
    // fills the same verbs. For the other two claims the lookup has to give null.
    for (const Key &k : keys) {
        SCOPED_TRACE(k.what);
        if (k.need == Need::Served)
            EXPECT_EQ(k.expect, k.family) << "its family must serve it";
        else
            EXPECT_EQ(nullptr, k.family) << "listed as empty (" << k.why << ") but a family serves it";
    }
}

// The overload for verbs, with the same two ways of working. The type of the row picks it: the
// named Verb vectors come here, and the braced lists of five-field rows go to the Key overload, as
// Verb has only four members.
void check(const std::vector<Verb> &verbs)
{
    // Returning before the loop below keeps the status page test to its own question: a verb that
    // is out of place is reported by the family tests and not a second time there.
    if (g_waiting) {
        for (const Verb &v : verbs)
            if (v.need == Need::Waits)
                g_waiting->insert(waited_for(v.why));
        return;
    }
    // A failing verb does not stop the loop, so one run shows the mismatches of the whole family.
    // Nothing is called or followed here; filled already holds the answer.
    for (const Verb &v : verbs) {
        SCOPED_TRACE(v.what);
        if (v.need == Need::Served)
            EXPECT_TRUE(v.filled) << "the family must serve it";
        else
            EXPECT_FALSE(v.filled) << "listed as empty (" << v.why << ") but the family serves it";
    }
}

// The tables go through the registry's lookup by port kind, so they test what the registry
// resolves and not what a module row claims. Callers check the result for null before they use it.
const ZVI_port_family *port_family(ZV_U32 kind) { return zvi::family::port(kind); }
// Devices are looked up by port kind and device type together, since one type can be served by
// different families: ZVI_DEV_HDLC gives the POS family on a UPI port and the serial family on a
// TDI port.
const ZVI_device_family *device_family(ZV_U32 kind, ZV_U32 type) { return zvi::family::device_for_create(kind, type); }

/* The number of verbs of each family record: its size past the fields that
   come before the first verb. */
constexpr size_t port_verbs = (sizeof(ZVI_port_family) - offsetof(ZVI_port_family, create)) / sizeof(void *);
// Verbs run from `create` to the last member; the 64-bit type mask makes the records 8-aligned, so on a
// 32-bit host the size holds a padding word after the last verb: count to the last member and refuse one
// added after it.
constexpr size_t verbs_until(size_t first, size_t last)
{
    // last is the offset of the last verb, so one pointer is added to take that verb in. If create
    // stood at offset 24 and record_of at 152, with 8-byte pointers, (152 + 8 - 24) / 8 would give
    // 17.
    return (last + sizeof(void *) - first) / sizeof(void *);
}
// Tells at compile time whether the member at offset last is followed by nothing but padding.
// verbs_until() counts up to a named member, so something has to notice when that member stops
// being the last.
template <typename F> constexpr bool nothing_after(size_t last)
{
    // What is left behind the last verb must be smaller than the record's alignment. With 8-byte
    // pointers and record_of at 152, a size of 160 leaves 0 and passes, while one more pointer
    // makes it 168, leaves 8 and fails.
    return sizeof(F) - last - sizeof(void *) < alignof(F);
}
// The count rests on the order of declaration: create has to stay the first verb and record_of the
// last. A verb added between them raises the number, and the size check of each device table below
// then fails until that table lists the verb.
constexpr size_t device_verbs =
    verbs_until(offsetof(ZVI_device_family, create), offsetof(ZVI_device_family, record_of));
// The same rule for channels, with named as the last verb. The channel tables below have 15 rows
// each.
constexpr size_t channel_verbs =
    verbs_until(offsetof(ZVI_channel_family, create), offsetof(ZVI_channel_family, named));
// Stops the build, and not only the test, when a member is put behind record_of, which the count
// above would leave out.
static_assert(nothing_after<ZVI_device_family>(offsetof(ZVI_device_family, record_of)),
              "a device family member after record_of: list it in the verb tables below");
// The same guard for channels. If another verb becomes the last one, its name has to replace named
// both here and in channel_verbs.
static_assert(nothing_after<ZVI_channel_family>(offsetof(ZVI_channel_family, named)),
              "a channel family member after named: list it in the verb tables below");

// Checks the port families: first which record each port kind resolves to, then which verbs the
// three records fill. It is a function and not a test body because the status page test runs it
// too, to collect reasons. It returns void, as ASSERT needs, and a failed ASSERT leaves this
// function only, not the test that called it.
void port_families()
{
    const ZVI_port_family *enet = port_family(ZVI_PORT_KIND_ENET);
    const ZVI_port_family *upi = port_family(ZVI_PORT_KIND_UPI);
    const ZVI_port_family *tdi = port_family(ZVI_PORT_KIND_TDI);
    // The verb macros below follow these three pointers while the tables are built, so a missing
    // family has to end the function first.
    ASSERT_NE(nullptr, enet);
    ASSERT_NE(nullptr, upi);
    ASSERT_NE(nullptr, tdi);
    // The 10-gigabit kind is looked up separately and has to give the very record of the Ethernet
    // kind, which is why its verbs need no table of their own.
    check({
        {"UPI ports", port_family(ZVI_PORT_KIND_UPI), Need::Served, upi, nullptr},
        {"TDI ports", port_family(ZVI_PORT_KIND_TDI), Need::Served, tdi, nullptr},
        {"Ethernet ports", port_family(ZVI_PORT_KIND_ENET), Need::Served, enet, nullptr},
        {"10-gigabit ports", port_family(ZVI_PORT_KIND_XGI), Need::Served, enet, nullptr},
    });
    // Five of the eight verbs are filled for Ethernet, and discard_short_frame is filled in this
    // table alone. A null verb is a claim as well: giving Ethernet an alloc would fail here until
    // its row is changed to VERB_SERVED.
    const std::vector<Verb> verbs = {
        VERB_SERVED(*enet, create),
        VERB_EMPTY(*enet, alloc, "ZV_PortAlloc takes TDM ports only"),
        VERB_SERVED(*enet, commit),
        VERB_EMPTY(*enet, commit_after_systems, "only ZMUX interfaces commit after the systems"),
        VERB_SERVED(*enet, enable),
        VERB_SERVED(*enet, disable),
        VERB_SERVED(*enet, discard_short_frame),
        VERB_EMPTY(*enet, packet_phys, "Ethernet ports count one PHY in the packet layout"),
    };
    // Compares the rows with the number of verbs the record has. A verb added to ZVI_port_family
    // makes it 9 against 8 here and in the two tables below, so each port family has to say
    // whether it serves the verb. The comparison stands outside check() and so runs in the
    // collecting mode too.
    EXPECT_EQ(port_verbs, verbs.size()) << "a port family verb this table does not list";
    check(verbs);
    // UPI fills six verbs. It has what Ethernet has apart from discard_short_frame, and adds
    // commit_after_systems and packet_phys, which are null for the two other families.
    const std::vector<Verb> upi_verbs = {
        VERB_SERVED(*upi, create),
        VERB_EMPTY(*upi, alloc, "ZV_PortAlloc takes TDM ports only"),
        VERB_SERVED(*upi, commit),
        VERB_SERVED(*upi, commit_after_systems),
        VERB_SERVED(*upi, enable),
        VERB_SERVED(*upi, disable),
        VERB_EMPTY(*upi, discard_short_frame, "only Ethernet ports discard short frames"),
        VERB_SERVED(*upi, packet_phys),
    };
    EXPECT_EQ(port_verbs, upi_verbs.size()) << "a port family verb this table does not list";
    check(upi_verbs);
    // TDM is the one port family with alloc filled, and create, alloc and commit are all it has:
    // lines open and close through their devices, so enable and disable have to stay null.
    const std::vector<Verb> tdi_verbs = {
        VERB_SERVED(*tdi, create),
        VERB_SERVED(*tdi, alloc),
        VERB_SERVED(*tdi, commit),
        VERB_EMPTY(*tdi, commit_after_systems, "only ZMUX interfaces commit after the systems"),
        VERB_EMPTY(*tdi, enable, "a TDM line opens with its devices"),
        VERB_EMPTY(*tdi, disable, "a TDM line closes with its devices"),
        VERB_EMPTY(*tdi, discard_short_frame, "only Ethernet ports discard short frames"),
        VERB_EMPTY(*tdi, packet_phys, "TDM lines count in the packet layout by their devices"),
    };
    EXPECT_EQ(port_verbs, tdi_verbs.size()) << "a port family verb this table does not list";
    check(tdi_verbs);
}

// Checks the device families. They are found in several ways: by port kind and device type, by
// handle type and subtype, by searching the registered list, and from a module row's own list. A
// family is asserted to be present before a table reads its verbs, and that order has to be kept.
// A failed ASSERT also skips the tables after it.
void device_families()
{
    // The Ethernet type on the Ethernet kind stands for the whole family; the keys below check
    // that G.999 devices and the 10-gigabit kind resolve to the same record.
    const ZVI_device_family *enet = device_family(ZVI_PORT_KIND_ENET, ZVI_DEV_ENET);
    // HDLC and Frame Relay devices of TDM lines share one family, resolved here through the HDLC
    // type and checked for the Frame Relay type in the keys.
    const ZVI_device_family *tdi_serial = device_family(ZVI_PORT_KIND_TDI, ZVI_DEV_HDLC);
    const ZVI_device_family *tdi_atm = device_family(ZVI_PORT_KIND_TDI, ZVI_DEV_ATM);
    // Devices made on another device are looked up with ZVI_PORT_KIND_DEVICE in place of a port's
    // kind. Class devices and multichannel devices both come this way and are told apart by their
    // type.
    const ZVI_device_family *classes = device_family(ZVI_PORT_KIND_DEVICE, ZVI_DEV_CLASS);
    ASSERT_NE(nullptr, enet);
    ASSERT_NE(nullptr, tdi_serial);
    ASSERT_NE(nullptr, tdi_atm);
    ASSERT_NE(nullptr, classes);
    const ZVI_device_family *upi_atm = device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_ATM);
    ASSERT_NE(nullptr, upi_atm);
    const ZVI_device_family *mch = device_family(ZVI_PORT_KIND_DEVICE, ZVI_DEV_MC_HDLC);
    ASSERT_NE(nullptr, mch);
    // On a UPI port the HDLC type leads to the POS family, while high-speed POS has a type and a
    // family of its own, with a separate verb table below.
    const ZVI_device_family *pos = device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_HDLC);
    const ZVI_device_family *hspos = device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_HSPOS);
    ASSERT_NE(nullptr, pos);
    ASSERT_NE(nullptr, hspos);
    // The transparent type is served by two families, picked by the port kind: this one for TDM
    // lines and zmux_trans for UPI. Their tables differ in alloc, commit, count, display, phy and
    // record_of, so one cannot stand for the other.
    const ZVI_device_family *tdi_trans = device_family(ZVI_PORT_KIND_TDI, ZVI_DEV_TRANS);
    ASSERT_NE(nullptr, tdi_trans);
    const ZVI_device_family *zmux_trans = device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_TRANS);
    ASSERT_NE(nullptr, zmux_trans);
    // IMA groups have no create verb behind a port kind and type, so they are found by handle. The
    // lookup takes the handle type and a subtype, here 4; the key below asks with subtype 0 and
    // has to get this same record.
    const ZVI_device_family *ima_groups = zvi::family::device_for_handle(ZVI_HANDLE_IMA_GROUP, 4);
    ASSERT_NE(nullptr, ima_groups);
    // Several types lead to one record: the three ATM types of UPI, HDLC and Frame Relay on the
    // same port kind, the two multichannel types and the two class types. The bonding groups are
    // compared with their named records instead of an earlier lookup: subtypes 0 and 1 have to
    // give ZVI_GbondGroupDeviceFamily, 5 and 6 ZVI_GbondPacketGroupDeviceFamily.
    check({
        {"UPI ATM", device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_ATM), Need::Served, upi_atm, nullptr},
        {"UPI ATM without TPT", device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_ATM_NO_TPT), Need::Served, upi_atm,
         nullptr},
        {"UPI ATM type 14", device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_ATM_UPI), Need::Served, upi_atm, nullptr},
        {"POS HDLC", device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_HDLC), Need::Served, pos, nullptr},
        {"UPI Frame Relay", device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_FR), Need::Served, pos, nullptr},
        {"HS-POS", device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_HSPOS), Need::Served, hspos, nullptr},
        {"ZMUX transparent", device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_TRANS), Need::Served, zmux_trans, nullptr},
        {"TDI ATM", device_family(ZVI_PORT_KIND_TDI, ZVI_DEV_ATM), Need::Served, tdi_atm, nullptr},
        {"TDI ATM without TPT", device_family(ZVI_PORT_KIND_TDI, ZVI_DEV_ATM_NO_TPT), Need::Served, tdi_atm, nullptr},
        {"TDI HDLC", device_family(ZVI_PORT_KIND_TDI, ZVI_DEV_HDLC), Need::Served, tdi_serial, nullptr},
        {"TDI Frame Relay", device_family(ZVI_PORT_KIND_TDI, ZVI_DEV_FR), Need::Served, tdi_serial, nullptr},
        {"TDI transparent", device_family(ZVI_PORT_KIND_TDI, ZVI_DEV_TRANS), Need::Served, tdi_trans, nullptr},
        {"Ethernet", device_family(ZVI_PORT_KIND_ENET, ZVI_DEV_ENET), Need::Served, enet, nullptr},
        {"G.999", device_family(ZVI_PORT_KIND_ENET, ZVI_DEV_G999), Need::Served, enet, nullptr},
        {"10-gigabit Ethernet", device_family(ZVI_PORT_KIND_XGI, ZVI_DEV_ENET), Need::Served, enet, nullptr},
        {"10-gigabit G.999", device_family(ZVI_PORT_KIND_XGI, ZVI_DEV_G999), Need::Served, enet, nullptr},
        {"multichannel HDLC", device_family(ZVI_PORT_KIND_DEVICE, ZVI_DEV_MC_HDLC), Need::Served, mch, nullptr},
        {"multichannel Frame Relay", device_family(ZVI_PORT_KIND_DEVICE, ZVI_DEV_MC_FR), Need::Served, mch, nullptr},
        {"multi-class class devices", device_family(ZVI_PORT_KIND_DEVICE, ZVI_DEV_CLASS), Need::Served, classes,
         nullptr},
        {"internal-switching class devices", device_family(ZVI_PORT_KIND_DEVICE, ZVI_DEV_INTSW_CLASS), Need::Served,
         classes, nullptr},
        {"ZMUX transparent devices by handle", zvi::family::device_for_handle(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_ZMUX_TRANS),
         Need::Served, zmux_trans, nullptr},
        {"IMA groups by handle", zvi::family::device_for_handle(ZVI_HANDLE_IMA_GROUP, 0), Need::Served, ima_groups,
         nullptr},
        {"G.bond groups by handle", zvi::family::device_for_handle(ZVI_HANDLE_BONDING_GROUP, 0), Need::Served,
         &ZVI_GbondGroupDeviceFamily, nullptr},
        {"G.bond groups of UPI port 2 by handle", zvi::family::device_for_handle(ZVI_HANDLE_BONDING_GROUP, 1),
         Need::Served, &ZVI_GbondGroupDeviceFamily, nullptr},
        {"G.bond groups of a packet-scheduled UPI port 1 by handle",
         zvi::family::device_for_handle(ZVI_HANDLE_BONDING_GROUP, 5), Need::Served, &ZVI_GbondPacketGroupDeviceFamily,
         nullptr},
        {"G.bond groups of a packet-scheduled UPI port 2 by handle",
         zvi::family::device_for_handle(ZVI_HANDLE_BONDING_GROUP, 6), Need::Served, &ZVI_GbondPacketGroupDeviceFamily,
         nullptr},
    });
    // Ethernet fills 9 of the 17 device verbs, and this is the one device table with
    // channel_allocate filled. The reasons of the 8 others are printed if a verb gets filled, so
    // they should tell a reader where the work is done instead.
    const std::vector<Verb> verbs = {
        VERB_SERVED(*enet, create),
        VERB_EMPTY(*enet, alloc, "ZV_DeviceAlloc takes no Ethernet device"),
        VERB_SERVED(*enet, commit),
        VERB_SERVED(*enet, enable),
        VERB_SERVED(*enet, disable),
        VERB_SERVED(*enet, modify),
        VERB_EMPTY(*enet, remove, "Ethernet devices have no delete"),
        VERB_SERVED(*enet, statistics),
        VERB_SERVED(*enet, statistics_reset),
        VERB_SERVED(*enet, flush),
        VERB_EMPTY(*enet, count, "Ethernet devices are counted in their entries"),
        VERB_EMPTY(*enet, display, "Ethernet devices are listed with their entries"),
        VERB_EMPTY(*enet, channel_create, "Ethernet channels are made by their channel family"),
        VERB_SERVED(*enet, channel_allocate),
        VERB_EMPTY(*enet, rate_limit, "the rate-limit feature takes UPI HDLC and ATM devices only"),
        VERB_EMPTY(*enet, phy, "the head's PHY"),
        VERB_EMPTY(*enet, record_of, "Ethernet devices keep their records in their entries"),
    };
    // 17 rows against 17 verbs. A verb added to ZVI_device_family needs a row in every device
    // table of this function, served or with its reason, as each table is followed by this check.
    EXPECT_EQ(device_verbs, verbs.size()) << "a device family verb this table does not list";
    check(verbs);
    // The reason given for three verbs of the next table: count, display and record_of.
    const char *kept = "class devices are kept in the chip's class table";
    // Compared with Ethernet, class devices have remove filled but neither modify, flush nor
    // channel_allocate: a class can be deleted by itself, while its queues and channel records go
    // with its main device.
    const std::vector<Verb> class_verbs = {
        VERB_SERVED(*classes, create),
        VERB_EMPTY(*classes, alloc, "ZV_DeviceAlloc takes no class device"),
        VERB_SERVED(*classes, commit),
        VERB_SERVED(*classes, enable),
        VERB_SERVED(*classes, disable),
        VERB_EMPTY(*classes, modify, "class devices are not modified"),
        VERB_SERVED(*classes, remove),
        VERB_SERVED(*classes, statistics),
        VERB_SERVED(*classes, statistics_reset),
        VERB_EMPTY(*classes, flush, "a class's queues are flushed through its main device"),
        VERB_EMPTY(*classes, count, kept),
        VERB_EMPTY(*classes, display, kept),
        VERB_EMPTY(*classes, channel_create, "class channels are made by the Ethernet channel family"),
        VERB_EMPTY(*classes, channel_allocate, "class channels take their main device's records"),
        VERB_EMPTY(*classes, rate_limit, "the rate-limit feature takes UPI HDLC and ATM devices only"),
        VERB_EMPTY(*classes, phy, "the head's PHY"),
        VERB_EMPTY(*classes, record_of, kept),
    };
    EXPECT_EQ(device_verbs, class_verbs.size()) << "a device family verb this table does not list";
    check(class_verbs);

    /* The UPI row's commit of the devices of its ports (they are made by the UPI device families). */
    const ZVI_device_family *upi = nullptr;
    // Looks for the registered family that has the commit of the UPI row's first device family.
    // The UPI lookups by kind and type above give the ATM, packet and transparent families
    // instead. Finding it here also shows that the row's family got into the registry. If two
    // families shared that commit, the later one would be kept.
    for (const ZVI_device_family *f : zvi::family::devices())
        if (f->commit == ZVI_Module(ZVI_MODULE_UPI)->families.devices[0]->commit)
            upi = f;
    // Null here means that the loop met no registered family with that commit; the stage and the
    // table below could then not be read.
    ASSERT_NE(nullptr, upi);
    // commit_stage is a field and not a verb, so no verb table covers it. It is checked here
    // because commit is the one thing this family does.
    EXPECT_EQ(ZVI_DEVICE_COMMIT_UPI, upi->commit_stage);
    const char *makers = "the UPI device families create, switch and keep the devices";
    // commit is the single filled verb. The other 16 are null and share the reason in makers,
    // because the devices themselves resolve to upi_atm, pos, hspos or zmux_trans.
    const std::vector<Verb> upi_verbs = {
        VERB_EMPTY(*upi, create, makers),
        VERB_EMPTY(*upi, alloc, makers),
        VERB_SERVED(*upi, commit),
        VERB_EMPTY(*upi, enable, makers),
        VERB_EMPTY(*upi, disable, makers),
        VERB_EMPTY(*upi, modify, makers),
        VERB_EMPTY(*upi, remove, makers),
        VERB_EMPTY(*upi, statistics, makers),
        VERB_EMPTY(*upi, statistics_reset, makers),
        VERB_EMPTY(*upi, flush, makers),
        VERB_EMPTY(*upi, count, makers),
        VERB_EMPTY(*upi, display, makers),
        VERB_EMPTY(*upi, channel_create, makers),
        VERB_EMPTY(*upi, channel_allocate, makers),
        VERB_EMPTY(*upi, rate_limit, makers),
        VERB_EMPTY(*upi, phy, makers),
        VERB_EMPTY(*upi, record_of, makers),
    };
    // A family with one filled verb still lists all 17, so a verb added to the record has to be
    // decided for it as for the others.
    EXPECT_EQ(device_verbs, upi_verbs.size()) << "a device family verb this table does not list";
    check(upi_verbs);

    /* The HDLC and Frame Relay devices of TDM lines (the packet row). */
    const std::vector<Verb> tdi_serial_verbs = {
        VERB_SERVED(*tdi_serial, create),
        VERB_SERVED(*tdi_serial, alloc),
        VERB_SERVED(*tdi_serial, commit),
        VERB_SERVED(*tdi_serial, enable),
        VERB_SERVED(*tdi_serial, disable),
        VERB_SERVED(*tdi_serial, modify),
        VERB_SERVED(*tdi_serial, remove),
        VERB_SERVED(*tdi_serial, statistics),
        VERB_EMPTY(*tdi_serial, statistics_reset, "TDM HDLC and Frame Relay line counters have no reset"),
        VERB_SERVED(*tdi_serial, flush),
        VERB_EMPTY(*tdi_serial, count, "the devices are counted in their entries"),
        VERB_EMPTY(*tdi_serial, display, "the devices are listed with their entries"),
        VERB_EMPTY(*tdi_serial, channel_create, "HDLC and Frame Relay channels are made by their channel families"),
        VERB_EMPTY(*tdi_serial, channel_allocate, "no hierarchical channels"),
        VERB_EMPTY(*tdi_serial, rate_limit, "the rate-limit feature takes UPI HDLC and ATM devices only"),
        VERB_EMPTY(*tdi_serial, phy, "the head's PHY: the line"),
        VERB_EMPTY(*tdi_serial, record_of, "the records are in their entries"),
    };
    // Of the rows above, 9 are served and 8 empty. Of the two families that take HDLC and Frame
    // Relay types on a port, this is the one with alloc and commit filled; the POS table below has
    // both null.
    EXPECT_EQ(device_verbs, tdi_serial_verbs.size()) << "a device family verb this table does not list";
    check(tdi_serial_verbs);

    /* The multichannel HDLC and Frame Relay devices on transparent devices (the packet row). */
    const std::vector<Verb> mch_verbs = {
        VERB_SERVED(*mch, create),
        VERB_EMPTY(*mch, alloc, "ZV_DeviceAlloc takes no device made on a device"),
        VERB_EMPTY(*mch, commit, "the transparent commit runs the multichannel commit"),
        VERB_SERVED(*mch, enable),
        VERB_SERVED(*mch, disable),
        VERB_SERVED(*mch, modify),
        VERB_SERVED(*mch, remove),
        VERB_SERVED(*mch, statistics),
        VERB_EMPTY(*mch, statistics_reset, "the counters are the TDM lines' own, which no device reset clears"),
        VERB_SERVED(*mch, flush),
        VERB_EMPTY(*mch, count, "the devices are counted in their entries"),
        VERB_EMPTY(*mch, display, "the devices are listed with their entries"),
        VERB_EMPTY(*mch, channel_create, "HDLC and Frame Relay channels are made by their channel families"),
        VERB_EMPTY(*mch, channel_allocate, "no hierarchical channels"),
        VERB_EMPTY(*mch, rate_limit, "the rate-limit feature takes UPI HDLC and ATM devices only"),
        VERB_EMPTY(*mch, phy, "the head's PHY: the channel index"),
        VERB_EMPTY(*mch, record_of, "the records are in their entries"),
    };
    // The multichannel table above fills 7 verbs and leaves commit null, as its devices are laid
    // out during the transparent commit. Giving the family a commit of its own would fail here and
    // ask for a new row.
    EXPECT_EQ(device_verbs, mch_verbs.size()) << "a device family verb this table does not list";
    check(mch_verbs);

    /* The transparent devices of TDM lines (the transparent row). */
    const std::vector<Verb> tdi_trans_verbs = {
        VERB_SERVED(*tdi_trans, create),
        VERB_SERVED(*tdi_trans, alloc),
        VERB_SERVED(*tdi_trans, commit),
        VERB_SERVED(*tdi_trans, enable),
        VERB_SERVED(*tdi_trans, disable),
        VERB_SERVED(*tdi_trans, modify),
        VERB_SERVED(*tdi_trans, remove),
        VERB_SERVED(*tdi_trans, statistics),
        VERB_EMPTY(*tdi_trans, statistics_reset, "the line counters are folded by each read; no reset"),
        VERB_EMPTY(*tdi_trans, flush, "transparent devices have no transmit queues"),
        VERB_EMPTY(*tdi_trans, count, "the devices are counted in their entries"),
        VERB_EMPTY(*tdi_trans, display, "the devices are listed with their entries"),
        VERB_EMPTY(*tdi_trans, channel_create, "transparent channels are made by their channel family"),
        VERB_EMPTY(*tdi_trans, channel_allocate, "no hierarchical channels"),
        VERB_EMPTY(*tdi_trans, rate_limit, "the rate-limit feature takes UPI HDLC and ATM devices only"),
        VERB_EMPTY(*tdi_trans, phy, "the head's PHY"),
        VERB_EMPTY(*tdi_trans, record_of, "the records are in their entries"),
    };
    // Among the device tables with create, alloc, commit and remove all filled, the one above is
    // the one where flush is null: the serial and ATM devices of TDM lines have queues to flush,
    // transparent ones do not.
    EXPECT_EQ(device_verbs, tdi_trans_verbs.size()) << "a device family verb this table does not list";
    check(tdi_trans_verbs);
    // The one device table with count, display and phy filled; record_of is filled as well. Where
    // the TDM table above says that the records are in the device entries, these devices sit in
    // the registry that the ZMUX port's commit lays out, so the family itself has to count, list
    // and find them.
    const std::vector<Verb> zmux_trans_verbs = {
        VERB_SERVED(*zmux_trans, create),
        VERB_EMPTY(*zmux_trans, alloc, "ZMUX transparent devices are made after the commit only"),
        VERB_EMPTY(*zmux_trans, commit, "the registry is laid out by the ZMUX port's commit"),
        VERB_SERVED(*zmux_trans, enable),
        VERB_SERVED(*zmux_trans, disable),
        VERB_SERVED(*zmux_trans, modify),
        VERB_SERVED(*zmux_trans, remove),
        VERB_SERVED(*zmux_trans, statistics),
        VERB_EMPTY(*zmux_trans, statistics_reset, "the counters are folded by each read; no reset"),
        VERB_EMPTY(*zmux_trans, flush, "transparent devices have no transmit queues"),
        VERB_SERVED(*zmux_trans, count),
        VERB_SERVED(*zmux_trans, display),
        VERB_EMPTY(*zmux_trans, channel_create, "transparent channels are made by their channel family"),
        VERB_EMPTY(*zmux_trans, channel_allocate, "no hierarchical channels"),
        VERB_EMPTY(*zmux_trans, rate_limit, "the rate-limit feature takes UPI HDLC and ATM devices only"),
        VERB_SERVED(*zmux_trans, phy),
        VERB_SERVED(*zmux_trans, record_of),
    };
    EXPECT_EQ(device_verbs, zmux_trans_verbs.size()) << "a device family verb this table does not list";
    check(zmux_trans_verbs);

    /* The ATM devices of TDM lines (the ATM row). */
    const std::vector<Verb> tdi_atm_verbs = {
        VERB_SERVED(*tdi_atm, create),
        VERB_SERVED(*tdi_atm, alloc),
        VERB_SERVED(*tdi_atm, commit),
        VERB_SERVED(*tdi_atm, enable),
        VERB_SERVED(*tdi_atm, disable),
        VERB_SERVED(*tdi_atm, modify),
        VERB_SERVED(*tdi_atm, remove),
        VERB_SERVED(*tdi_atm, statistics),
        VERB_SERVED(*tdi_atm, statistics_reset),
        VERB_SERVED(*tdi_atm, flush),
        VERB_EMPTY(*tdi_atm, count, "the devices are counted in their entries"),
        VERB_EMPTY(*tdi_atm, display, "the devices are listed with their entries"),
        VERB_EMPTY(*tdi_atm, channel_create, "ATM channels are made by their channel families"),
        VERB_EMPTY(*tdi_atm, channel_allocate, "no hierarchical channels"),
        VERB_EMPTY(*tdi_atm, rate_limit, "the rate-limit feature takes UPI HDLC and ATM devices only"),
        VERB_EMPTY(*tdi_atm, phy, "the head's PHY: the line"),
        VERB_EMPTY(*tdi_atm, record_of, "the records are in their entries"),
    };
    // 10 of the 17 are served: the verbs of the HDLC and Frame Relay devices of TDM lines, with
    // statistics_reset added.
    EXPECT_EQ(device_verbs, tdi_atm_verbs.size()) << "a device family verb this table does not list";
    check(tdi_atm_verbs);

    /* The ATM devices of UPI ports and ZMUX interfaces (the ATM row). */
    const ZVI_device_family *upi_atm_family = device_family(ZVI_PORT_KIND_UPI, ZVI_DEV_ATM);
    // The same lookup as upi_atm above, under a name that stands next to its table. The name is
    // what the trace of a failure prints, as in *upi_atm_family.commit.
    ASSERT_NE(nullptr, upi_atm_family);
    // commit and remove are null here and filled for the ATM devices of TDM lines: the UPI port
    // commits these devices through services of the ATM row and not through this verb. rate_limit
    // is filled only here and in the POS table, which matches the reason the other tables give for
    // leaving it empty.
    const std::vector<Verb> upi_atm_verbs = {
        VERB_SERVED(*upi_atm_family, create),
        VERB_SERVED(*upi_atm_family, alloc),
        VERB_EMPTY(*upi_atm_family, commit, "the UPI port commits its ATM devices through the ATM row's services"),
        VERB_SERVED(*upi_atm_family, enable),
        VERB_SERVED(*upi_atm_family, disable),
        VERB_SERVED(*upi_atm_family, modify),
        VERB_EMPTY(*upi_atm_family, remove, "a UPI ATM device's entry keeps its record; ZMUX devices leave by the port"),
        VERB_SERVED(*upi_atm_family, statistics),
        VERB_SERVED(*upi_atm_family, statistics_reset),
        VERB_SERVED(*upi_atm_family, flush),
        VERB_EMPTY(*upi_atm_family, count, "the devices are counted in their entries"),
        VERB_EMPTY(*upi_atm_family, display, "the devices are listed with their entries"),
        VERB_EMPTY(*upi_atm_family, channel_create, "ATM channels are made by their channel families"),
        VERB_EMPTY(*upi_atm_family, channel_allocate, "no hierarchical channels"),
        VERB_SERVED(*upi_atm_family, rate_limit),
        VERB_EMPTY(*upi_atm_family, phy, "the head's PHY (its ZMUX PHY on a ZMUX interface)"),
        VERB_EMPTY(*upi_atm_family, record_of, "the records are in their entries"),
    };
    EXPECT_EQ(device_verbs, upi_atm_verbs.size()) << "a device family verb this table does not list";
    check(upi_atm_verbs);

    /* The IMA group devices (the IMA row), found by their handles. */
    const ZVI_device_family *ima = zvi::family::device_for_handle(ZVI_HANDLE_IMA_GROUP, 4);
    // Asked with subtype 4 like ima_groups above, so the table describes the same record that the
    // key with subtype 0 has to match.
    ASSERT_NE(nullptr, ima);
    // Groups are made and deleted by calls of their own, so five verbs are filled: modify,
    // statistics, statistics_reset, flush and record_of. With enable and disable null, a group is
    // not switched on or off through the device family.
    const std::vector<Verb> ima_verbs = {
        VERB_EMPTY(*ima, create, "ZV_ImaGroupCreate makes them"),
        VERB_EMPTY(*ima, alloc, "groups are made after the commit"),
        VERB_EMPTY(*ima, commit, "the IMA system's commit lays out the groups"),
        VERB_EMPTY(*ima, enable, "a group runs through its links and the engine commands"),
        VERB_EMPTY(*ima, disable, "a group runs through its links and the engine commands"),
        VERB_SERVED(*ima, modify),
        VERB_EMPTY(*ima, remove, "ZV_ImaGroupDelete removes them"),
        VERB_SERVED(*ima, statistics),
        VERB_SERVED(*ima, statistics_reset),
        VERB_SERVED(*ima, flush),
        VERB_EMPTY(*ima, count, "groups are counted by the IMA system"),
        VERB_EMPTY(*ima, display, "the IMA systems' display"),
        VERB_EMPTY(*ima, channel_create, "ATM channels are made by their channel families"),
        VERB_EMPTY(*ima, channel_allocate, "no hierarchical channels"),
        VERB_EMPTY(*ima, rate_limit, "the rate-limit feature takes UPI HDLC and ATM devices only"),
        VERB_EMPTY(*ima, phy, "the head's PHY: the group's PHY"),
        VERB_SERVED(*ima, record_of),
    };
    EXPECT_EQ(device_verbs, ima_verbs.size()) << "a device family verb this table does not list";
    check(ima_verbs);

    /* The G.bond group devices (the ATM row), found by their handles: those
       of an ATM-scheduled and of a packet-scheduled bonding port. */
    for (const ZVI_device_family *each : {&ZVI_GbondGroupDeviceFamily, &ZVI_GbondPacketGroupDeviceFamily}) {
        // Both passes print their verbs as gbond.create and so on, so the family's name in this
        // trace is what tells the two apart.
        SCOPED_TRACE(each->name);
        // A reference gives the macros a plain name to print, the same in both passes.
        const ZVI_device_family &gbond = *each;
        // Both families have to fill the same two verbs, flush and record_of, and leave 15 null,
        // since create, modify, delete and statistics of a group are calls of their own. The table
        // is built inside the loop because the macros read the verbs of the family in hand at that
        // moment.
        const std::vector<Verb> gbond_verbs = {
            VERB_EMPTY(gbond, create, "ZV_GbondAtmGroupCreate makes them"),
            VERB_EMPTY(gbond, alloc, "groups are made after the commit"),
            VERB_EMPTY(gbond, commit, "the G.bond system's commit lays out the groups"),
            VERB_EMPTY(gbond, enable, "a group runs through its links"),
            VERB_EMPTY(gbond, disable, "a group runs through its links"),
            VERB_EMPTY(gbond, modify, "ZV_GbondAtmGroupModify modifies them"),
            VERB_EMPTY(gbond, remove, "ZV_GbondAtmGroupDelete removes them"),
            VERB_EMPTY(gbond, statistics, "ZV_GbondAtmGroupStatistics reads them"),
            VERB_EMPTY(gbond, statistics_reset, "ZV_GbondAtmGroupStatisticsReset clears them"),
            VERB_SERVED(gbond, flush),
            VERB_EMPTY(gbond, count, "groups are counted by the G.bond system"),
            VERB_EMPTY(gbond, display, "the G.bond system keeps its groups"),
            VERB_EMPTY(gbond, channel_create, "ATM channels are made by their channel families"),
            VERB_EMPTY(gbond, channel_allocate, "no hierarchical channels"),
            VERB_EMPTY(gbond, rate_limit, "the group rate limit is the G.bond record's slot"),
            VERB_EMPTY(gbond, phy, "the head's PHY: the group's virtual UPI PHY"),
            VERB_SERVED(gbond, record_of),
        };
        EXPECT_EQ(device_verbs, gbond_verbs.size()) << "a device family verb this table does not list";
        check(gbond_verbs);
    }

    /* The packet devices of UPI ports (the packet row): POS (HDLC, Frame Relay) and high-speed POS. */
    const char *by_port = "the UPI port commits its packet devices through the packet row's service";
    // Compared with the HDLC table of TDM lines, statistics_reset and rate_limit are filled here.
    // remove counts as served although only some POS devices can be deleted: the row speaks of the
    // family record, and which devices the function accepts is not tested here.
    const std::vector<Verb> pos_verbs = {
        VERB_SERVED(*pos, create),
        VERB_EMPTY(*pos, alloc, "ZV_DeviceAlloc takes UPI ATM devices only"),
        VERB_EMPTY(*pos, commit, by_port),
        VERB_SERVED(*pos, enable),
        VERB_SERVED(*pos, disable),
        VERB_SERVED(*pos, modify),
        VERB_SERVED(*pos, remove), /* the POS devices of per-PHY ports; other POS devices have no delete */
        VERB_SERVED(*pos, statistics),
        VERB_SERVED(*pos, statistics_reset),
        VERB_SERVED(*pos, flush),
        VERB_EMPTY(*pos, count, "POS devices are counted in their entries"),
        VERB_EMPTY(*pos, display, "POS devices are listed with their entries"),
        VERB_EMPTY(*pos, channel_create, "HDLC and Frame Relay channels are made by their channel families"),
        VERB_EMPTY(*pos, channel_allocate, "POS devices have no hierarchical channels"),
        VERB_SERVED(*pos, rate_limit),
        VERB_EMPTY(*pos, phy, "the head's PHY"),
        VERB_EMPTY(*pos, record_of, "POS devices keep their records in their entries"),
    };
    EXPECT_EQ(device_verbs, pos_verbs.size()) << "a device family verb this table does not list";
    check(pos_verbs);
    // High-speed POS fills 7 verbs. They are those of POS without remove and rate_limit, so the
    // two families stay separate records even though both take packet devices of UPI ports.
    const std::vector<Verb> hspos_verbs = {
        VERB_SERVED(*hspos, create),
        VERB_EMPTY(*hspos, alloc, "ZV_DeviceAlloc takes UPI ATM devices only"),
        VERB_EMPTY(*hspos, commit, "the high-speed POS commit and the UPI port commit lay out their tables"),
        VERB_SERVED(*hspos, enable),
        VERB_SERVED(*hspos, disable),
        VERB_SERVED(*hspos, modify),
        VERB_EMPTY(*hspos, remove, "the generic delete keeps the record for the next create"),
        VERB_SERVED(*hspos, statistics),
        VERB_SERVED(*hspos, statistics_reset),
        VERB_SERVED(*hspos, flush),
        VERB_EMPTY(*hspos, count, "high-speed POS devices are counted in their entries"),
        VERB_EMPTY(*hspos, display, "high-speed POS devices are listed with their entries"),
        VERB_EMPTY(*hspos, channel_create, "their receive channel is made by the HDLC channel family"),
        VERB_EMPTY(*hspos, channel_allocate, "high-speed POS devices have no hierarchical channels"),
        VERB_EMPTY(*hspos, rate_limit, "the rate-limit feature takes UPI HDLC and ATM devices only"),
        VERB_EMPTY(*hspos, phy, "the head's PHY"),
        VERB_EMPTY(*hspos, record_of, "high-speed POS devices keep their records in their entries"),
    };
    EXPECT_EQ(device_verbs, hspos_verbs.size()) << "a device family verb this table does not list";
    check(hspos_verbs);

    /* The multilink Frame Relay bundle devices (the multilink row), made through its device-create service. */
    const ZVI_module_ops *multilink = ZVI_Module(ZVI_MODULE_MLPPP);
    // Tested from left to right, so each pointer is known not to be null before the next one is
    // read through it: the row, its list of device families, the first entry.
    ASSERT_TRUE(multilink && multilink->families.devices && multilink->families.devices[0]);
    // Taken from the row itself and by place: the bundle family has to stay first in that list, or
    // the table below would be read against another one.
    const ZVI_device_family *mfr = multilink->families.devices[0];
    // The reason given for both create and alloc in the next table.
    const char *made = "the bundle's record is made at commit and created through the multilink service";
    // create and alloc are null, yet enable, disable, modify and remove are filled: bundles are
    // made outside the family's verbs but are run through them. This is also the one device table
    // with channel_create filled; the others leave channels to channel families or have reasons of
    // their own.
    const std::vector<Verb> mfr_verbs = {
        VERB_EMPTY(*mfr, create, made),
        VERB_EMPTY(*mfr, alloc, made),
        VERB_EMPTY(*mfr, commit, "the multilink commit lays out the bundles' tables"),
        VERB_SERVED(*mfr, enable),
        VERB_SERVED(*mfr, disable),
        VERB_SERVED(*mfr, modify),
        VERB_SERVED(*mfr, remove),
        VERB_SERVED(*mfr, statistics),
        VERB_EMPTY(*mfr, statistics_reset, "bundle counters have no reset"),
        VERB_SERVED(*mfr, flush),
        VERB_EMPTY(*mfr, count, "bundle devices are counted in their entries"),
        VERB_EMPTY(*mfr, display, "bundle devices are listed with their entries"),
        VERB_SERVED(*mfr, channel_create),
        VERB_EMPTY(*mfr, channel_allocate, "bundle devices have no hierarchical channels"),
        VERB_EMPTY(*mfr, rate_limit, "the rate-limit feature takes UPI HDLC and ATM devices only"),
        VERB_EMPTY(*mfr, phy, "the head's PHY: the bundle index"),
        VERB_EMPTY(*mfr, record_of, "the records are in their entries"),
    };
    EXPECT_EQ(device_verbs, mfr_verbs.size()) << "a device family verb this table does not list";
    check(mfr_verbs);
}

// Checks the channel families: 13 lookups, then the keys of types that have to share or reach a
// family, then one table of 15 verbs for each of the 13. The tables stand in one list because the
// size check and the verb check are the same for all, while the device tables are built one by one
// next to their lookups.
void channel_families()
{
    const ZVI_channel_family *enet = zvi::family::channel(ZVI_CH_ENET);
    const ZVI_channel_family *host = zvi::family::channel(ZVI_CH_IW_HOST);
    const ZVI_channel_family *log = zvi::family::channel(ZVI_CH_IW_LOG);
    const ZVI_channel_family *hdlc = zvi::family::channel(ZVI_CH_HDLC);
    const ZVI_channel_family *fr = zvi::family::channel(ZVI_CH_FR);
    // AAL5 stands for this family. AAL0, AAL1 and OAM are asked for in the keys below and have to
    // give the same record, so the ATM verb table covers all four types.
    const ZVI_channel_family *atm = zvi::family::channel(ZVI_CH_AAL5);
    const ZVI_channel_family *trans = zvi::family::channel(ZVI_CH_TRANS);
    const ZVI_channel_family *atmsw = zvi::family::channel(ZV_CHANNEL_ATM_SWITCHING);
    const ZVI_channel_family *pwe3 = zvi::family::channel(ZVI_CH_PWE3_TRANS);
    // AAL2 CPS has a family apart from the other AAL types. Its table leaves qdepth, host_send and
    // host_receive null, because queues and traffic belong to the CIDs of the channel.
    const ZVI_channel_family *aal2 = zvi::family::channel(ZVI_CH_AAL2_CPS);
    const ZVI_channel_family *itdm = zvi::family::channel(ZVI_CH_ITDM);
    const ZVI_channel_family *tdmsw = zvi::family::channel(ZVI_CH_TDM_SWITCH);
    // ZVI_CH_L2_CODE leads to the family of bonding group channels. Its table is the one channel
    // table with create null, since these channels are made through the group device; the verbs
    // for running and removing them are filled.
    const ZVI_channel_family *efm = zvi::family::channel(ZVI_CH_L2_CODE);
    // One assertion covers the 13 pointers, as the list below reads the verbs of all of them while
    // it is being built.
    ASSERT_TRUE(enet && host && log && hdlc && fr && atm && trans && atmsw && pwe3 && aal2 && itdm && tdmsw && efm);
    // Sharing is the main point of this list: AAL0, AAL1, AAL5 and OAM have to give one record,
    // and the two ATM switching types another. A type that is moved to a family of its own fails
    // here and then needs a verb table too.
    check({
        {"channel type", zvi::family::channel(ZVI_CH_AAL0), Need::Served, atm, nullptr},
        {"channel type", zvi::family::channel(ZVI_CH_AAL1), Need::Served, atm, nullptr},
        {"channel type", zvi::family::channel(ZVI_CH_AAL2_CPS), Need::Served, aal2, nullptr},
        {"channel type", zvi::family::channel(ZVI_CH_AAL5), Need::Served, atm, nullptr},
        {"channel type", zvi::family::channel(ZVI_CH_OAM), Need::Served, atm, nullptr},
        {"channel type", zvi::family::channel(ZVI_CH_TRANS), Need::Served, trans, nullptr},
        {"channel type", zvi::family::channel(ZVI_CH_ITDM), Need::Served, itdm, nullptr},
        {"channel type", zvi::family::channel(ZVI_CH_TDM_SWITCH), Need::Served, tdmsw, nullptr},
        {"channel type", zvi::family::channel(ZVI_CH_PWE3_TRANS), Need::Served, pwe3, nullptr},
        {"channel type", zvi::family::channel(ZV_CHANNEL_ATM_SWITCHING), Need::Served, atmsw, nullptr},
        {"channel type", zvi::family::channel(ZV_CHANNEL_ATM_SWITCHING_2), Need::Served, atmsw, nullptr},
        {"channel type", zvi::family::channel(ZVI_CH_L2_CODE), Need::Served, efm, nullptr},
    });
    // One inner list per family, in any order, as the loop below treats them alike. sw_queue_force
    // is filled for Ethernet alone, named for AAL2, ATM and ATM switching, and move for Ethernet,
    // HDLC, AAL2 and ATM. host_send is null in all 13, so code that uses it has to be ready for
    // that. A new family needs a lookup, a place in the assertion above and a list here.
    const std::vector<std::vector<Verb>> verbs = {
        {
            VERB_SERVED(*trans, create),
            VERB_SERVED(*trans, enable),
            VERB_SERVED(*trans, disable),
            VERB_SERVED(*trans, modify),
            VERB_SERVED(*trans, remove),
            VERB_SERVED(*trans, statistics),
            VERB_SERVED(*trans, statistics_reset),
            VERB_EMPTY(*trans, qdepth, "transparent channels have no queue"),
            VERB_EMPTY(*trans, move, "transparent channels do not move"),
            VERB_SERVED(*trans, is_disabled),
            VERB_EMPTY(*trans, l2iwt, "transparent channels have no L2IWT entry"),
            VERB_EMPTY(*trans, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*trans, host_send, "the generic send by data-unit type"),
            VERB_EMPTY(*trans, host_receive, "the generic receive of the channel's ring"),
            VERB_EMPTY(*trans, named, "only interworking objects name its channels"),
        },
        {
            VERB_SERVED(*pwe3, create),
            VERB_SERVED(*pwe3, enable),
            VERB_SERVED(*pwe3, disable),
            VERB_SERVED(*pwe3, modify),
            VERB_SERVED(*pwe3, remove),
            VERB_SERVED(*pwe3, statistics),
            VERB_SERVED(*pwe3, statistics_reset),
            VERB_SERVED(*pwe3, qdepth),
            VERB_EMPTY(*pwe3, move, "PWE3 channels do not move"),
            VERB_SERVED(*pwe3, is_disabled),
            VERB_EMPTY(*pwe3, l2iwt, "their L2IWT entries are CESoP's, reached by port and TSAT"),
            VERB_EMPTY(*pwe3, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*pwe3, host_send, "PWE3 channels carry no host frames"),
            VERB_EMPTY(*pwe3, host_receive, "PWE3 channels carry no host frames"),
            VERB_EMPTY(*pwe3, named, "only interworking objects name its channels"),
        },
        {
            VERB_SERVED(*itdm, create),
            VERB_SERVED(*itdm, enable),
            VERB_SERVED(*itdm, disable),
            VERB_SERVED(*itdm, modify),
            VERB_SERVED(*itdm, remove),
            VERB_EMPTY(*itdm, statistics, "iTDM counts per flow and aggregation"),
            VERB_EMPTY(*itdm, statistics_reset, "iTDM counts per flow and aggregation"),
            VERB_EMPTY(*itdm, qdepth, "iTDM channels have no queue"),
            VERB_EMPTY(*itdm, move, "iTDM channels do not move"),
            VERB_SERVED(*itdm, is_disabled),
            VERB_EMPTY(*itdm, l2iwt, "iTDM channels have no L2IWT entry"),
            VERB_EMPTY(*itdm, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*itdm, host_send, "iTDM channels carry no host frames"),
            VERB_EMPTY(*itdm, host_receive, "iTDM channels carry no host frames"),
            VERB_EMPTY(*itdm, named, "only interworking objects name its channels"),
        },
        {
            VERB_SERVED(*tdmsw, create),
            VERB_SERVED(*tdmsw, enable),
            VERB_SERVED(*tdmsw, disable),
            VERB_EMPTY(*tdmsw, modify, "the generic modify refuses TDM-switch channels"),
            VERB_SERVED(*tdmsw, remove),
            VERB_SERVED(*tdmsw, statistics),
            VERB_SERVED(*tdmsw, statistics_reset),
            VERB_EMPTY(*tdmsw, qdepth, "TDM-switch channels have no queue"),
            VERB_EMPTY(*tdmsw, move, "TDM-switch channels do not move"),
            VERB_SERVED(*tdmsw, is_disabled),
            VERB_EMPTY(*tdmsw, l2iwt, "TDM-switch channels have no L2IWT entry"),
            VERB_EMPTY(*tdmsw, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*tdmsw, host_send, "TDM-switch channels carry no host frames"),
            VERB_EMPTY(*tdmsw, host_receive, "TDM-switch channels carry no host frames"),
            VERB_EMPTY(*tdmsw, named, "only interworking objects name its channels"),
        },
        {
            VERB_SERVED(*enet, create),
            VERB_SERVED(*enet, enable),
            VERB_SERVED(*enet, disable),
            VERB_SERVED(*enet, modify),
            VERB_SERVED(*enet, remove),
            VERB_EMPTY(*enet, statistics, "Ethernet channels have no channel statistics"),
            VERB_EMPTY(*enet, statistics_reset, "Ethernet channels have no channel statistics"),
            VERB_SERVED(*enet, qdepth),
            VERB_SERVED(*enet, move),
            VERB_SERVED(*enet, is_disabled),
            VERB_EMPTY(*enet, l2iwt, "Ethernet channels' entries are found by their port group"),
            VERB_SERVED(*enet, sw_queue_force),
            VERB_EMPTY(*enet, host_send, "the generic send by data-unit type"),
            VERB_SERVED(*enet, host_receive),
            VERB_EMPTY(*enet, named, "only interworking objects name its channels"),
        },
        {
            VERB_SERVED(*host, create),
            VERB_EMPTY(*host, enable, "the firmware serves the channel from its create: ZV_ERR_PROTOCOL"),
            VERB_EMPTY(*host, disable, "the firmware serves the channel from its create: ZV_ERR_PROTOCOL"),
            VERB_SERVED(*host, modify),
            VERB_SERVED(*host, remove),
            VERB_EMPTY(*host, statistics, "host channels have no channel statistics"),
            VERB_EMPTY(*host, statistics_reset, "host channels have no channel statistics"),
            VERB_EMPTY(*host, qdepth, "the queue-address-table count of interworking channels"),
            VERB_EMPTY(*host, move, "host channels do not move"),
            VERB_EMPTY(*host, is_disabled, "host channels are never disabled by the firmware"),
            VERB_EMPTY(*host, l2iwt, "the channel's entry is its HIIT entry"),
            VERB_EMPTY(*host, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*host, host_send, "the generic interworking send"),
            VERB_EMPTY(*host, host_receive, "the generic interworking receive"),
            VERB_EMPTY(*host, named, "only interworking objects name its channels"),
        },
        {
            VERB_SERVED(*log, create),
            VERB_SERVED(*log, enable),
            VERB_SERVED(*log, disable),
            VERB_EMPTY(*log, modify, "the log channel has no modify"),
            VERB_EMPTY(*log, remove, "the log channel has no delete"),
            VERB_EMPTY(*log, statistics, "the log channel has no statistics"),
            VERB_EMPTY(*log, statistics_reset, "the log channel has no statistics"),
            VERB_EMPTY(*log, qdepth, "the queue-address-table count of interworking channels"),
            VERB_EMPTY(*log, move, "the log channel does not move"),
            VERB_EMPTY(*log, is_disabled, "the log channel is never disabled by the firmware"),
            VERB_EMPTY(*log, l2iwt, "the log channel has no L2IWT entry"),
            VERB_EMPTY(*log, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*log, host_send, "the log channel only receives"),
            VERB_EMPTY(*log, host_receive, "the generic log receive"),
            VERB_EMPTY(*log, named, "only interworking objects name its channels"),
        },
        {
            VERB_SERVED(*hdlc, create),
            VERB_SERVED(*hdlc, enable),
            VERB_SERVED(*hdlc, disable),
            VERB_SERVED(*hdlc, modify),
            VERB_SERVED(*hdlc, remove),
            VERB_EMPTY(*hdlc, statistics, "HDLC channels have no channel statistics"),
            VERB_EMPTY(*hdlc, statistics_reset, "HDLC channels have no channel statistics"),
            VERB_EMPTY(*hdlc, qdepth, "the queue-address-table count"),
            VERB_SERVED(*hdlc, move),
            VERB_SERVED(*hdlc, is_disabled),
            VERB_SERVED(*hdlc, l2iwt),
            VERB_EMPTY(*hdlc, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*hdlc, host_send, "the generic send by data-unit type"),
            VERB_SERVED(*hdlc, host_receive),
            VERB_EMPTY(*hdlc, named, "only interworking objects name its channels"),
        },
        {
            VERB_SERVED(*aal2, create),
            VERB_SERVED(*aal2, enable),
            VERB_SERVED(*aal2, disable),
            VERB_SERVED(*aal2, modify),
            VERB_SERVED(*aal2, remove),
            VERB_SERVED(*aal2, statistics),
            VERB_SERVED(*aal2, statistics_reset),
            VERB_EMPTY(*aal2, qdepth, "a CPS channel's queues are its CIDs'"),
            VERB_SERVED(*aal2, move),
            VERB_SERVED(*aal2, is_disabled),
            VERB_EMPTY(*aal2, l2iwt, "AAL2 channels have no L2IWT entry"),
            VERB_EMPTY(*aal2, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*aal2, host_send, "CPS channels send through their CIDs"),
            VERB_EMPTY(*aal2, host_receive, "CPS channels receive through their CIDs"),
            VERB_SERVED(*aal2, named),
        },
        {
            VERB_SERVED(*atm, create),
            VERB_SERVED(*atm, enable),
            VERB_SERVED(*atm, disable),
            VERB_SERVED(*atm, modify),
            VERB_SERVED(*atm, remove),
            VERB_SERVED(*atm, statistics),
            VERB_SERVED(*atm, statistics_reset),
            VERB_EMPTY(*atm, qdepth, "the queue-address-table count of interworking channels"),
            VERB_SERVED(*atm, move),
            VERB_SERVED(*atm, is_disabled),
            VERB_SERVED(*atm, l2iwt),
            VERB_EMPTY(*atm, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*atm, host_send, "the generic send by data-unit type (rings)"),
            VERB_EMPTY(*atm, host_receive, "the generic receive by data-unit type (rings)"),
            VERB_SERVED(*atm, named),
        },
        {
            VERB_SERVED(*atmsw, create),
            VERB_SERVED(*atmsw, enable),
            VERB_SERVED(*atmsw, disable),
            VERB_SERVED(*atmsw, modify),
            VERB_SERVED(*atmsw, remove),
            VERB_SERVED(*atmsw, statistics),
            VERB_SERVED(*atmsw, statistics_reset),
            VERB_SERVED(*atmsw, qdepth),
            VERB_EMPTY(*atmsw, move, "switched channels stay on their queue's device"),
            VERB_SERVED(*atmsw, is_disabled),
            VERB_EMPTY(*atmsw, l2iwt, "ATM channels' entries are found by their port group"),
            VERB_EMPTY(*atmsw, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*atmsw, host_send, "switched cells never reach the host"),
            VERB_EMPTY(*atmsw, host_receive, "switched cells never reach the host"),
            VERB_SERVED(*atmsw, named),
        },
        {
            VERB_SERVED(*fr, create),
            VERB_SERVED(*fr, enable),
            VERB_SERVED(*fr, disable),
            VERB_SERVED(*fr, modify),
            VERB_SERVED(*fr, remove),
            VERB_SERVED(*fr, statistics),
            VERB_EMPTY(*fr, statistics_reset, "Frame Relay channels have no statistics reset"),
            VERB_EMPTY(*fr, qdepth, "the queue-address-table count"),
            VERB_EMPTY(*fr, move, "Frame Relay channels do not move"),
            VERB_SERVED(*fr, is_disabled),
            VERB_SERVED(*fr, l2iwt),
            VERB_EMPTY(*fr, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*fr, host_send, "the generic send by data-unit type (direct chains)"),
            VERB_EMPTY(*fr, host_receive, "the generic receive by data-unit type (direct chains)"),
            VERB_EMPTY(*fr, named, "only interworking objects name its channels"),
        },
        {
            VERB_EMPTY(*efm, create, "a bonding group's channels are made by the group device's channel create"),
            VERB_SERVED(*efm, enable),
            VERB_SERVED(*efm, disable),
            VERB_SERVED(*efm, modify),
            VERB_SERVED(*efm, remove),
            VERB_EMPTY(*efm, statistics, "bonding group channels have no statistics"),
            VERB_EMPTY(*efm, statistics_reset, "bonding group channels have no statistics"),
            VERB_EMPTY(*efm, qdepth, "the queue-address-table count"),
            VERB_EMPTY(*efm, move, "bonding group channels do not move"),
            VERB_SERVED(*efm, is_disabled),
            VERB_SERVED(*efm, l2iwt),
            VERB_EMPTY(*efm, sw_queue_force, "Ethernet channels only"),
            VERB_EMPTY(*efm, host_send, "the generic send by data-unit type"),
            VERB_SERVED(*efm, host_receive),
            VERB_EMPTY(*efm, named, "only interworking objects name its channels"),
        },
    };
    // The lists already hold what the records contained when they were built; the loop only
    // compares, and a family that fails does not keep the next one from being checked.
    for (const auto &family : verbs) {
        // A verb added to ZVI_channel_family makes this 16 against 15 for each of the 13 lists, so
        // every family has to state whether it serves the new verb.
        EXPECT_EQ(channel_verbs, family.size()) << "a channel family verb this table does not list";
        // The trace inside check() prints the variable of the family with the verb, such as
        // *hdlc.move, which tells the list a failure belongs to.
        check(family);
    }
}

// The three family tests run their functions with g_waiting null, so check() compares. Keeping
// them apart means that a failed ASSERT in one sort of family does not hide the results of the
// other two.
TEST(ModuleCoverage, PortFamilies) { port_families(); }
TEST(ModuleCoverage, DeviceFamilies) { device_families(); }
TEST(ModuleCoverage, ChannelFamilies) { channel_families(); }

/* docs/status.md names, in its "not yet" rows, exactly the subsystems that
   empty positions, family keys and verbs wait for. */
TEST(ModuleCoverage, StatusPageNamesWhatEveryEmptyPositionWaitsFor)
{
    // The names the tables wait for, gathered from the positions here and from keys and verbs by
    // the three calls below. It is a set, as one subsystem may be waited for by many slots and
    // needs to be on the page once.
    std::set<std::string> waiting;
    // The positions are read directly, since they do not pass through check() as the family lists
    // do.
    for (const Position &p : positions())
        if (p.need == Need::Waits)
            waiting.insert(waited_for(p.why));
    // From here on check() only collects. The size checks and ASSERTs in the three functions still
    // run, because they stand outside it, so a missing family shows up in this test too.
    g_waiting = &waiting;
    port_families();
    device_families();
    channel_families();
    // Has to be cleared before the test ends: waiting is a local set, so a later check() would
    // write to an object that is gone, and would compare nothing. Nothing between setting and
    // clearing returns from this test, as an ASSERT that fails inside one of the three functions
    // only leaves that function.
    g_waiting = nullptr;

    // ZDRV_SOURCE_ROOT has to be a string literal, since it is joined to the path at compile time,
    // here and in the message below.
    std::ifstream page(ZDRV_SOURCE_ROOT "/docs/status.md");
    // A page that cannot be opened ends the test. Read on, it would look like a page that lists
    // nothing, which agrees with tables that wait for nothing.
    ASSERT_TRUE(page.good()) << ZDRV_SOURCE_ROOT "/docs/status.md";
    std::set<std::string> listed;
    // The page is read line by line, so a row of its table has to stand on one line to be found.
    for (std::string line; std::getline(page, line);) {
        // Takes only lines that begin as a table row and have a cell of exactly "not yet" with one
        // space on each side. Prose that mentions the words is passed over, and so is a row with
        // other spacing.
        if (line.rfind("| ", 0) != 0 || line.find("| not yet |") == std::string::npos)
            continue;
        // Collects each quoted name of the row. In "X", "Y" the quotes stand at 0, 2, 5 and 7: the
        // first pass takes X and moves a to 2, and the next search, from 3, finds the opening
        // quote at 5. A row without quotes adds nothing.
        for (size_t a = line.find('"'); a != std::string::npos; a = line.find('"', a + 1)) {
            const size_t b = line.find('"', a + 1);
            // A last quote without a partner ends the row; names taken before it are kept.
            if (b == std::string::npos)
                break;
            // The text between the quotes without the quotes themselves, the same form that
            // waited_for() gives, so the two sets can be compared as plain strings.
            listed.insert(line.substr(a + 1, b - a - 1));
            // Steps to the closing quote, which the next search would otherwise take for an
            // opening one.
            a = b;
        }
    }
    // One direction: a name the tables wait for has to be on the page, spelled and capitalized in
    // the same way.
    for (const std::string &w : waiting)
        EXPECT_TRUE(listed.count(w)) << "docs/status.md has no \"not yet\" row naming \"" << w << "\"";
    // The other direction catches a row left on the page after its subsystem was built. As no row
    // in the tables above is marked Waits, a "not yet" row with a quoted name fails here.
    for (const std::string &l : listed)
        EXPECT_TRUE(waiting.count(l)) << "docs/status.md says \"" << l << "\" is waited for, but no position waits for it";
}

} // namespace
