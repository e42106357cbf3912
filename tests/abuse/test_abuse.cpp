// Bad input on the objects of the full road, one row per call and kind of bad
// input, in each phase of the driver's life:
//
//   before init    the handles of a road released earlier
//   after init     the same handles, their objects not made yet
//   after commit   zero, another class's, another chip's handle, a NULL
//                  record where the call needs one
//   after release  the road's handles gone stale
//
// Every row must answer an error (never ZV_OK for what did not happen), not
// crash and leave the registry lock free; the statuses named below are the
// calls' own answers for that case. After the rows the live objects still
// answer, a run of deletes shows double deletes and deletes of what is in use,
// and the road releases with nothing kept.
#define ZVI_SOURCE "../tests/abuse/test_abuse"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abuse_rows.h"

namespace {

using namespace zdrv_abuse;

/* What the clock-recovery calls answer for a handle that is no CESoP aggregation. */
constexpr ZV_U32 kMasterAgg = ZV_STATUS_OF(ZV_ERR_CLOCK_REC_MASTER_FLOW_AGG);

// Builds a group record for ZV_ImaGroupCreate with its fields filled in, so that a row failing on
// a bad handle or a NULL pointer is not failing on an empty configuration as well.
ZV_ima_group ima_group_config()
{
    // Braces zero the whole record first, so a member not assigned below goes to the driver as
    // zero and not as stack content.
    ZV_ima_group c{};
    c.ima_id = 8;
    c.frame_length = 2;
    c.version = 1;
    c.tx_clock = 1;
    c.min_tx_links = c.min_rx_links = 1;
    c.alpha = 2, c.beta = 2, c.gamma = 1;
    // 220 sits in the upper 16 bits and the lower 16 bits are zero, which makes the stored value
    // 14417920.
    c.cell_period = 220u << 16;
    c.frame_time = 28160;
    c.max_delay = 20;
    // Static because the record is returned by value and carries only a pointer to this device. A
    // local would be gone by the time the caller hands the record to the driver. All callers share
    // the one device record.
    static ZV_ima_atm_device device{0, 0, 0, 1, 0, 0};
    c.atm_device = &device;
    return c;
}

// The table for the main road. An entry holds the name to report, a function that picks the handle
// under test out of H, the call itself, whether a NULL record must be refused, and the statuses
// expected in particular cases, the last being the one for a handle of another class. A new driver
// call is covered by adding an entry here.
const std::vector<Call> &calls()
{
    // Built once, on the first call, and constant afterwards. Rows may therefore keep pointers to
    // entries, as the iTDM test does with its own table, without a reallocation moving them.
    static const std::vector<Call> table = {
        /* ---- IMA ---- */
        {"ZV_ImaGroupCreate", [](const H &h) { return h.ima_system; },
         [](ZV_handle s, const H &, bool n) {
             // The pattern for entries with a record: s is the handle under test and n asks for a
             // NULL in place of the record. A row spoils one of the two and leaves the other good,
             // so the error it gets can be put down to that one input. The record is made anew for
             // each call, so nothing carries over between rows.
             ZV_ima_group c = ima_group_config();
             return ZV_ImaGroupCreate(s, rec(c, n));
         },
         true, 0, kHandle}, /* after driver init: the system's answer */
        {"ZV_ImaGroupStartup", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &, bool) { return ZV_ImaGroupStartup(s); }, false, kState, kHandle},
        {"ZV_ImaGroupRestart", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &, bool) { return ZV_ImaGroupRestart(s); }, false, kState, kHandle},
        {"ZV_ImaGroupInhibit", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &h, bool) { return ZV_ImaGroupInhibit(h.ima_system, s); }, false, kState, 0},
        {"ZV_ImaGroupTestEnd", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &, bool) { return ZV_ImaGroupTestEnd(s); }, false, kState, kHandle},
        {"ZV_ImaGroupTest", [](const H &h) { return h.ima_links[0]; },
         [](ZV_handle s, const H &h, bool) { return ZV_ImaGroupTest(h.ima_group, s, 0x55); }, false, kState, 0},
        {"ZV_ImaGroupEventEnable", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &, bool) { return ZV_ImaGroupEventEnable(s, 0); }, false, kState, kHandle},
        {"ZV_ImaGroupState", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &, bool n) {
             ZV_ima_group_state_info i{};
             return ZV_ImaGroupState(s, rec(i, n));
         },
         true, kState, kHandle},
        {"ZV_ImaGroupStatistics", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &, bool n) {
             ZV_ima_group_statistics i{};
             return ZV_ImaGroupStatistics(s, rec(i, n));
         },
         true, kState, kHandle},
        {"ZV_ImaGroupIcp", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &, bool n) {
             // Takes two records, yet its flag below is false, unlike the other calls that fill a
             // record. A NULL here is thus not counted as input the call has to refuse. If n is
             // set, both pointers become NULL together.
             ZV_ima_icp_cell rx{}, tx{};
             return ZV_ImaGroupIcp(s, rec(rx, n), rec(tx, n), 0);
         },
         false, kState, kHandle},
        {"ZV_ImaGroupHandle", [](const H &h) { return h.ima_system; },
         [](ZV_handle s, const H &, bool n) {
             // The handle under test is the system, and the group is asked for by index 0. The
             // result is a handle, passed through rec like any other output.
             ZV_handle g = 0;
             return ZV_ImaGroupHandle(s, 0, rec(g, n));
         },
         true, kState, kHandle},
        {"ZV_ImaLinkInhibit", [](const H &h) { return h.ima_links[0]; },
         [](ZV_handle s, const H &h, bool) { return ZV_ImaLinkInhibit(h.ima_group, s); }, false, kState, kHandle},
        {"ZV_ImaLinkSetDefect", [](const H &h) { return h.ima_links[0]; },
         [](ZV_handle s, const H &, bool) { return ZV_ImaLinkSetDefect(s, 0); }, false, kState, kHandle},
        {"ZV_ImaLinkState", [](const H &h) { return h.ima_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_ima_link_state_info i{};
             return ZV_ImaLinkState(s, rec(i, n));
         },
         true, kState, kHandle},
        {"ZV_ImaLinkStatistics", [](const H &h) { return h.ima_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_ima_link_statistics i{};
             return ZV_ImaLinkStatistics(s, rec(i, n));
         },
         true, kState, kHandle},
        {"ZV_ImaLinkIcp", [](const H &h) { return h.ima_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_ima_icp_cell c{};
             return ZV_ImaLinkIcp(s, rec(c, n));
         },
         true, kState, kHandle},
        {"ZV_ImaLinkDsSearch", [](const H &h) { return h.ima_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             // ds search hands back its count through a plain integer, so the integer takes the
             // place of the record and is the pointer that goes NULL.
             ZV_U32 count = 0;
             return ZV_ImaLinkDsSearch(s, 0, rec(count, n));
         },
         true, kState, kHandle},

        /* ---- multilink Frame Relay ---- */
        {"ZV_MfrBundleInhibit", [](const H &h) { return h.mfr_bundle; },
         [](ZV_handle s, const H &, bool) { return ZV_MfrBundleInhibit(s, 2); }, false},
        {"ZV_MfrBundleState", [](const H &h) { return h.mfr_bundle; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 state = 0;
             return ZV_MfrBundleState(s, rec(state, n));
         },
         true},
        {"ZV_MfrLinkInhibit", [](const H &h) { return h.mfr_links[0]; },
         [](ZV_handle s, const H &, bool) { return ZV_MfrLinkInhibit(s, 2); }, false},
        {"ZV_MfrLinkState", [](const H &h) { return h.mfr_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 state = 0;
             return ZV_MfrLinkState(s, rec(state, n));
         },
         true},
        {"ZV_MfrLinkStatistics", [](const H &h) { return h.mfr_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_mfr_link st{};
             return ZV_MfrLinkStatistics(s, rec(st, n));
         },
         true},

        /* ---- multilink PPP and PPPmux ---- */
        {"ZV_MpBundleEnable", [](const H &h) { return h.mp_bundle; },
         [](ZV_handle s, const H &, bool) { return ZV_MpBundleEnable(s, 2); }, false},
        {"ZV_MpBundleState", [](const H &h) { return h.mp_bundle; },
         [](ZV_handle s, const H &, bool n) {
             ZV_mp_bundle_state st{};
             return ZV_MpBundleState(s, rec(st, n));
         },
         true},
        {"ZV_MpBundleStatistics", [](const H &h) { return h.mp_bundle; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_mp_bundle st{};
             return ZV_MpBundleStatistics(s, rec(st, n));
         },
         true},
        {"ZV_MpLinkEnable", [](const H &h) { return h.mp_devices[0]; },
         [](ZV_handle s, const H &h, bool) { return ZV_MpLinkEnable(h.mp_bundle, s, 2); }, false},
        {"ZV_MpLinkStatistics", [](const H &h) { return h.mp_devices[0]; },
         [](ZV_handle s, const H &h, bool n) {
             // A member link is named by its bundle and its device. Only the device comes from the
             // row; the bundle is taken from h, so on a live road it is good and the refusal must
             // come from s.
             ZV_stats_mp_link st{};
             return ZV_MpLinkStatistics(h.mp_bundle, s, rec(st, n));
         },
         true},
        {"ZV_PPPMuxTxGroupEnable", [](const H &h) { return h.pppmux_tx; },
         [](ZV_handle s, const H &, bool) { return ZV_PPPMuxTxGroupEnable(s); }, false},
        {"ZV_PPPMuxTxGroupStatistics", [](const H &h) { return h.pppmux_tx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_pppmux_tx st{};
             return ZV_PPPMuxTxGroupStatistics(s, rec(st, n));
         },
         true},
        {"ZV_PPPMuxRxGroupEnable", [](const H &h) { return h.pppmux_rx; },
         [](ZV_handle s, const H &, bool) { return ZV_PPPMuxRxGroupEnable(s); }, false},
        {"ZV_PPPMuxRxGroupStatistics", [](const H &h) { return h.pppmux_rx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_pppmux_rx st{};
             return ZV_PPPMuxRxGroupStatistics(s, rec(st, n));
         },
         true},

        /* ---- ATM ---- */
        {"ZV_VcGroupEnable", [](const H &h) { return h.vc_group; },
         [](ZV_handle s, const H &, bool) { return ZV_VcGroupEnable(s); }, false},
        {"ZV_VcGroupStatus", [](const H &h) { return h.vc_group; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 v = 0;
             return ZV_VcGroupStatus(s, 0, rec(v, n));
         },
         true},
        {"ZV_VcGroupFlush", [](const H &h) { return h.vc_group; },
         [](ZV_handle s, const H &, bool) { return ZV_VcGroupFlush(s); }, false},
        {"ZV_UpcTableStatistics", [](const H &h) { return h.upc_table; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_policer_atm st{};
             return ZV_UpcTableStatistics(s, rec(st, n));
         },
         true},
        {"ZV_UpcTableAttach", [](const H &h) { return h.aal5_tx; },
         [](ZV_handle s, const H &h, bool) { return ZV_UpcTableAttach(s, h.upc_table); }, false},
        {"ZV_ChannelStatisticsExtension", [](const H &h) { return h.aal5_rx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_atm_extension st{};
             return ZV_ChannelStatisticsExtension(s, rec(st, n));
         },
         true},
        {"ZV_OamState", [](const H &h) { return h.oam_rx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U16 st = 0;
             return ZV_OamState(s, rec(st, n));
         },
         true},
        {"ZV_Aal0GroupMemberAdd", [](const H &h) { return h.aal0_group; },
         [](ZV_handle s, const H &h, bool n) {
             // The address part hangs off the member record by pointer. It lives in the same scope
             // as the call, so it outlasts it, and n takes away only the outer record, never this
             // inner pointer.
             ZV_aal0_group_member_vpivci v{};
             v.vpi = 0, v.vci = 47, v.count = 1;
             ZV_aal0_group_member m{};
             m.vpivci = &v;
             return ZV_Aal0GroupMemberAdd(s, h.atm_device, rec(m, n));
         },
         true},
        {"ZV_CesChannelState", [](const H &h) { return h.aal1_rx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 st = 0;
             return ZV_CesChannelState(s, rec(st, n));
         },
         true},
        {"ZV_CidStatistics", [](const H &h) { return h.cid; },
         [](ZV_handle s, const H &, bool n) {
             // The counters are a bare array, so the NULL is chosen by hand: the call takes a
             // pointer to the first word, which the array turns into by itself, where the address
             // of the array would have another type.
             ZV_U32 st[32] = {};
             return ZV_CidStatistics(s, n ? nullptr : st);
         },
         true},
        {"ZV_CidConfigThresholds", [](const H &h) { return h.cid; },
         [](ZV_handle s, const H &, bool) { return ZV_CidConfigThresholds(s, 1, 2); }, false},

        /* ---- multicast ---- */
        {"ZV_IwMcGroupEnable", [](const H &h) { return h.mc_group; },
         [](ZV_handle s, const H &, bool) { return ZV_IwMcGroupEnable(s); }, false},
        {"ZV_IwMcStatistics", [](const H &h) { return h.mc_group; },
         [](ZV_handle s, const H &, bool) { return ZV_IwMcStatistics(s); }, false},
        {"ZV_IwMcStatisticsReset", [](const H &h) { return h.mc_group; },
         [](ZV_handle s, const H &, bool) { return ZV_IwMcStatisticsReset(s); }, false},
        {"ZV_IwMcMemberAdd", [](const H &h) { return h.mc_group; },
         [](ZV_handle s, const H &h, bool n) {
             // The member is filled in with the Ethernet aggregation of the same road. On the
             // committed road that handle is live, which leaves the group handle or the NULL
             // record as the one thing wrong.
             ZV_iw_mc_member m{};
             m.txfunc = h.agg_enet;
             m.member_option = 1;
             return ZV_IwMcMemberAdd(s, rec(m, n));
         },
         true},
        {"ZV_IwMcMemberEnable", [](const H &h) { return h.mc_member; },
         [](ZV_handle s, const H &h, bool) { return ZV_IwMcMemberEnable(h.mc_group, s); }, false},
        {"ZV_IwMcMemberStatistics", [](const H &h) { return h.mc_member; },
         [](ZV_handle s, const H &h, bool n) {
             // The member is the handle under test and its group comes from h. The source address
             // calls further on pair the member with h.bridge in the same way.
             ZV_iw_mc_member_stats st{};
             return ZV_IwMcMemberStatistics(h.mc_group, s, rec(st, n));
         },
         true},
        {"ZV_IwMcMemberSrcIpAdd", [](const H &h) { return h.mc_member; },
         [](ZV_handle s, const H &h, bool) { return ZV_IwMcMemberSrcIpAdd(h.bridge, s, 0x0A000001u); }, false},
        {"ZV_IwMcMemberSrcIpDelete", [](const H &h) { return h.mc_member; },
         [](ZV_handle s, const H &h, bool) { return ZV_IwMcMemberSrcIpDelete(h.bridge, s, 0x0A000001u); }, false},

        /* ---- IP fragmentation ---- */
        {"ZV_IwIpFragGroupStatistics", [](const H &h) { return h.frag_group; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_iw_ip_frag_group st{};
             return ZV_IwIpFragGroupStatistics(s, rec(st, n));
         },
         true},
        {"ZV_IwIpDefragGroupStatistics", [](const H &h) { return h.defrag_group; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_iw_ip_defrag_group st{};
             return ZV_IwIpDefragGroupStatistics(s, rec(st, n));
         },
         true},
        {"ZV_IwIpDefragTimeoutScan", [](const H &h) { return h.defrag_hash; },
         [](ZV_handle s, const H &, bool) { return ZV_IwIpDefragTimeoutScan(s); }, false},
        {"ZV_IwIpFragGroupCreate", [](const H &h) { return h.ip_frag; },
         [](ZV_handle s, const H &h, bool n) {
             // Both the queue node in the record and the defragmentation aggregation passed beside
             // it come from h, so on a live road just the first argument or the missing record is
             // bad.
             ZV_iw_ip_frag_group f{h.iw_qnode, 96, 64};
             return ZV_IwIpFragGroupCreate(s, h.ipv4_defrag_agg, rec(f, n));
         },
         true},

        /* ---- NAT ---- */
        {"ZV_IwNatSessionGetInfo", [](const H &h) { return h.nat_session; },
         [](ZV_handle s, const H &h, bool n) {
             // Sessions are looked up under their NAT object, so h.nat goes along unchanged while
             // s varies.
             ZV_iw_nat_session_info i{};
             return ZV_IwNatSessionGetInfo(h.nat, s, rec(i, n));
         },
         true},
        {"ZV_IwNatSessionManage", [](const H &h) { return h.nat; },
         [](ZV_handle s, const H &, bool) { return ZV_IwNatSessionManage(s); }, false},

        /* ---- transparent TDM, PWE3, CESoP clock recovery ---- */
        {"ZV_TransChannelGetSlots", [](const H &h) { return h.pw_tx; },
         [](ZV_handle s, const H &, bool n) {
             // Two outputs, made NULL together when n is set. The row shows that the pair is
             // refused, not which of the two pointers was noticed.
             ZV_U32 slots = 0, map = 0;
             return ZV_TransChannelGetSlots(s, rec(slots, n), rec(map, n));
         },
         true, kState, kHandle},
        {"ZV_CasFrameRead", [](const H &) { return ZV_handle{0x0C200000u | FullRoad::kTransPort}; },
         [](ZV_handle s, const H &, bool n) {
             // The subject here is computed from a constant and the road's port number, not read
             // from H. It is therefore the same number in every phase, whatever the road's other
             // handles are. The frame buffer is 32 bytes, for reading and writing alike.
             ZV_U8 frame[32] = {};
             return ZV_CasFrameRead(s, 0, 0, 0, n ? nullptr : frame);
         },
         true},
        {"ZV_CasFrameWrite", [](const H &) { return ZV_handle{0x0C200000u | FullRoad::kTransPort}; },
         [](ZV_handle s, const H &, bool n) {
             const ZV_U8 frame[32] = {};
             return ZV_CasFrameWrite(s, 0, 0, 0, n ? nullptr : frame);
         },
         true},
        {"ZV_CesopClockRecEnable", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool) { return ZV_CesopClockRecEnable(s); }, false, 0, kMasterAgg},
        {"ZV_CesopClockRecDisable", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool) { return ZV_CesopClockRecDisable(s); }, false, 0, kMasterAgg},
        {"ZV_CesopClockRecCommand", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool) { return ZV_CesopClockRecCommand(s, 0); }, false, 0, kMasterAgg},
        {"ZV_CesopClockRecStateGet", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool n) {
             // The clock recovery entries work on the h.psn2tdm aggregation, and for a handle of
             // another class they expect kMasterAgg in place of the general handle error.
             ZV_clock_rec_state st{};
             return ZV_CesopClockRecStateGet(s, rec(st, n));
         },
         true, 0, kMasterAgg},
        {"ZV_CesopClockRecHoldoverForce", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool) { return ZV_CesopClockRecHoldoverForce(s, 0); }, false, 0, kMasterAgg},
        {"ZV_CesopClockRecMasterSwap", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &h, bool) { return ZV_CesopClockRecMasterSwap(s, h.tdm2psn); }, false, 0, kMasterAgg},
        {"ZV_CesopSendLastCas", [](const H &h) { return h.pw_rx; },
         [](ZV_handle s, const H &h, bool) { return ZV_CesopSendLastCas(s, h.psn2tdm); }, false, kState, kHandle},

        /* ---- ROHC header compression ---- */
        {"ZV_RohcCompressorCreate", [](const H &h) { return h.hc_system; },
         [](ZV_handle s, const H &, bool n) {
             // Profile 0x20 is also the one the statistics entries below ask for, so the two
             // should change together. A create call returns a handle, or its error in the
             // handle's place, hence the cast to a status around the result.
             ZV_rohc_compressor c{};
             c.profiles = 0x20;
             c.max_cid = 1;
             return ZV_status(ZV_RohcCompressorCreate(s, rec(c, n)));
         },
         true, 0, kHandle},
        {"ZV_RohcDecompressorCreate", [](const H &h) { return h.hc_system; },
         [](ZV_handle s, const H &, bool n) {
             ZV_rohc_decompressor d{};
             d.profiles = 0x20;
             d.max_cid = 1;
             return ZV_status(ZV_RohcDecompressorCreate(s, rec(d, n)));
         },
         true, 0, kHandle},
        {"ZV_RohcCompressorStatistics", [](const H &h) { return h.hc_compressor; },
         [](ZV_handle s, const H &, bool n) {
             // Five words for ROHC, where the IPHC calls in the other table get three. Keep each
             // buffer at the size its call fills, or a successful call would write past the end.
             ZV_U32 counters[5] = {};
             return ZV_RohcCompressorStatistics(s, 0x20, n ? nullptr : counters);
         },
         true},
        {"ZV_RohcDecompressorStatistics", [](const H &h) { return h.hc_decompressor; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 counters[5] = {};
             return ZV_RohcDecompressorStatistics(s, 0x20, n ? nullptr : counters);
         },
         true},

        /* ---- the generic calls on the ATM and TDM kinds ---- */
        {"ZV_ChannelEnable (AAL5)", [](const H &h) { return h.aal5_tx; },
         [](ZV_handle s, const H &, bool) { return ZV_ChannelEnable(s); }, false},
        {"ZV_ChannelEnable (AAL1)", [](const H &h) { return h.aal1_tx; },
         [](ZV_handle s, const H &, bool) { return ZV_ChannelEnable(s); }, false},
        {"ZV_ChannelEnable (HDLC)", [](const H &h) { return h.mp_rx[0]; },
         [](ZV_handle s, const H &, bool) { return ZV_ChannelEnable(s); }, false},
        {"ZV_ChannelDisable (AAL2)", [](const H &h) { return h.aal2_tx; },
         [](ZV_handle s, const H &, bool) { return ZV_ChannelDisable(s); }, false},
        {"ZV_ChannelDelete (AAL0)", [](const H &h) { return h.aal0_rx; },
         [](ZV_handle s, const H &, bool) { return ZV_ChannelDelete(s); }, false},
        {"ZV_ChannelStatistics (OAM)", [](const H &h) { return h.oam_rx; },
         [](ZV_handle s, const H &, bool n) {
             // The generic statistics calls get a plain block of 64 words in place of a record
             // type of their own, again with the NULL chosen by hand because it is an array.
             ZV_U32 st[64] = {};
             return ZV_ChannelStatistics(s, n ? nullptr : st);
         },
         true},
        {"ZV_DeviceStatistics (ATM)", [](const H &h) { return h.atm_device; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 st[64] = {};
             return ZV_DeviceStatistics(s, n ? nullptr : st);
         },
         true},
        {"ZV_DeviceDisable (ATM)", [](const H &h) { return h.atm_device; },
         [](ZV_handle s, const H &, bool) { return ZV_DeviceDisable(s, 2); }, false},
        {"ZV_DeviceEnable (ATM)", [](const H &h) { return h.ima_devices[0]; },
         [](ZV_handle s, const H &, bool) { return ZV_DeviceEnable(s, 2); }, false},
        {"ZV_DeviceEnable (HDLC)", [](const H &h) { return h.mp_devices[1]; },
         [](ZV_handle s, const H &, bool) { return ZV_DeviceEnable(s, 2); }, false},
    };
    return table;
}

/* The calls of the iTDM road's own objects: iTDM and IPHC. The flow calls
   name their own answer for a handle that is no flow; nothing waits and
   nothing failed on a fresh flow. */
constexpr ZV_U32 kFlowHandle = ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_HANDLE);

// The table for the iTDM road. The order of the entries matters: the test below picks entries 1, 3
// and 4 by number for its extra rows, which are the command parse, the discard and the ingress
// recover. Put new entries after those, or change the numbers there too.
const std::vector<Call> &itdm_calls()
{
    static const std::vector<Call> table = {
        {"ZV_IwItdmFlowModify", [](const H &h) { return h.itdm_flow; },
         [](ZV_handle s, const H &, bool n) {
             // The command word 0x1 goes with the context value. It must not be zero, since a
             // modify without a command has an error of its own, which the test checks separately.
             ZV_iw_itdm_egress_flow f{};
             f.context = 0xBEEF;
             return ZV_IwItdmFlowModify(s, 0x1, rec(f, n));
         },
         true, 0, kFlowHandle},
        {"ZV_IwItdmReliableCommandParse", [](const H &h) { return h.itdm_flow; },
         [](ZV_handle s, const H &, bool n) {
             // Four outputs of two widths, all replaced by NULL together when n is set.
             ZV_U32 op = 0, value = 0;
             ZV_U16 location = 0, second = 0;
             return ZV_IwItdmReliableCommandParse(s, rec(op, n), rec(value, n), rec(location, n), rec(second, n));
         },
         true, 0, kFlowHandle},
        {"ZV_IwItdmCmdPending", [](const H &h) { return h.itdm_flow; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 pending = 0;
             return ZV_IwItdmCmdPending(s, rec(pending, n));
         },
         true, 0, kFlowHandle},
        {"ZV_IwItdmDiscardPendingCommand", [](const H &h) { return h.itdm_flow; },
         [](ZV_handle s, const H &, bool) { return ZV_IwItdmDiscardPendingCommand(s); }, false, 0, kFlowHandle},
        {"ZV_IwItdmIngressCommandRecover", [](const H &h) { return h.itdm_in; },
         [](ZV_handle s, const H &, bool) { return ZV_IwItdmIngressCommandRecover(s); }, false},
        {"ZV_IwItdmFlowDelete", [](const H &h) { return h.itdm_flow; },
         [](ZV_handle s, const H &, bool) { return ZV_IwItdmFlowDelete(s); }, false, 0, kFlowHandle},

        /* IPHC header compression, which this road has in place of ROHC */
        {"ZV_IphcCompressorCreate", [](const H &h) { return h.hc_system; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iphc_compressor c{0, 0, 1, 0, 0, 0};
             return ZV_status(ZV_IphcCompressorCreate(s, rec(c, n)));
         },
         true, 0, kHandle},
        {"ZV_IphcDecompressorCreate", [](const H &h) { return h.hc_system; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iphc_decompressor d{1, 0};
             return ZV_status(ZV_IphcDecompressorCreate(s, rec(d, n)));
         },
         true, 0, kHandle},
        {"ZV_IphcCompressorStatistics", [](const H &h) { return h.hc_compressor; },
         [](ZV_handle s, const H &, bool n) {
             // Three words are enough for the IPHC counters; the second argument is 0 here, where
             // the ROHC calls pass a profile.
             ZV_U32 counters[3] = {};
             return ZV_IphcCompressorStatistics(s, 0, n ? nullptr : counters);
         },
         true},
        {"ZV_IphcDecompressorStatistics", [](const H &h) { return h.hc_decompressor; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 counters[3] = {};
             return ZV_IphcDecompressorStatistics(s, 0, n ? nullptr : counters);
         },
         true},
        {"ZV_IphcCompressorDelete", [](const H &h) { return h.hc_compressor; },
         [](ZV_handle s, const H &, bool) { return ZV_IphcCompressorDelete(s); }, false, 0, kHandle},
        {"ZV_IphcDecompressorDelete", [](const H &h) { return h.hc_decompressor; },
         [](ZV_handle s, const H &, bool) { return ZV_IphcDecompressorDelete(s); }, false, 0, kHandle},
    };
    return table;
}

TEST_F(Abuse, EveryCallRefusesBadHandlesAndRecordsInEveryPhase)
{
    // The rows run first and the function given here afterwards, on live handles. It asks one or
    // more objects of several families for statistics or state, so damage done by a refused call
    // shows up as a live object that no longer answers.
    every_phase(calls(), FullRoad::Variant::Main, {}, [](const H &live) {
        ZV_ima_group_statistics gs{};
        EXPECT_EQ(ZV_OK, ZV_ImaGroupStatistics(live.ima_group, &gs));
        ZV_stats_mfr_link ls{};
        EXPECT_EQ(ZV_OK, ZV_MfrLinkStatistics(live.mfr_links[0], &ls));
        ZV_stats_mp_bundle bs{};
        EXPECT_EQ(ZV_OK, ZV_MpBundleStatistics(live.mp_bundle, &bs));
        ZV_stats_pppmux_tx ts{};
        EXPECT_EQ(ZV_OK, ZV_PPPMuxTxGroupStatistics(live.pppmux_tx, &ts));
        ZV_U32 vs = 0;
        EXPECT_EQ(ZV_OK, ZV_VcGroupStatus(live.vc_group, 0, &vs));
        ZV_U32 slots = 0, map = 0;
        EXPECT_EQ(ZV_OK, ZV_TransChannelGetSlots(live.pw_tx, &slots, &map));
        EXPECT_EQ(1u, slots) << "the PWE3 channel's one slot";
        // Slots count from the top bit. Slot 0 is 0x80000000, and three places to the right gives
        // slot 3, 0x10000000. One bit set agrees with the single slot expected above.
        EXPECT_EQ(0x10000000u, map) << "slot 3 of the device's 32-slot run";
        ZV_clock_rec_state cr{};
        EXPECT_EQ(ZV_OK, ZV_CesopClockRecStateGet(live.psn2tdm, &cr));
    });
}

// Deletes objects out of the middle of a live road, each a second time as well, then lets the road
// release what is left. The release has to cope with handles the test has already used up.
TEST_F(Abuse, DeletesOfWhatIsInUseAndDoubleDeletes)
{
    ASSERT_TRUE(road().up());
    // A reference is enough here, as the handles are last read before the release.
    const H &h = road().h;
    zdrv_test::HostBlockWatch watch;
    // Each delete runs while its entry is being put together, so the order of the push_back lines
    // is the order the driver sees. The answers are only collected here and compared later by
    // check, so a wrong one does not keep the following deletes from running.
    std::vector<Answer> steps;
    // Nothing has removed the member links yet, so the bundle has to refuse with this exact
    // status. It stays in place and is left to the road's release.
    steps.push_back({"ZV_MpBundleDelete with member links", ZV_MpBundleDelete(h.mp_bundle),
                     ZV_STATUS_OF(ZV_ERR_MP_LINKS_NOT_DELETED)});
    steps.push_back({"ZV_PPPMuxTxGroupDelete", ZV_PPPMuxTxGroupDelete(h.pppmux_tx), ZV_OK});
    // For the repeats the test asks for some error and not a particular one. What matters is that
    // the second delete does not answer ZV_OK.
    steps.push_back({"ZV_PPPMuxTxGroupDelete again", ZV_PPPMuxTxGroupDelete(h.pppmux_tx), kAnyError});
    // Only link 1 goes; link 0 stays with its bundle for the release to deal with.
    steps.push_back({"ZV_MfrLinkDelete", ZV_MfrLinkDelete(h.mfr_links[1]), ZV_OK});
    steps.push_back({"ZV_MfrLinkDelete again", ZV_MfrLinkDelete(h.mfr_links[1]), kAnyError});
    steps.push_back({"ZV_CidDelete", ZV_CidDelete(h.cid), ZV_OK});
    steps.push_back({"ZV_CidDelete again", ZV_CidDelete(h.cid), kAnyError});
    steps.push_back({"ZV_IwIpFragGroupDelete", ZV_IwIpFragGroupDelete(h.frag_group), ZV_OK});
    steps.push_back({"ZV_IwIpFragGroupDelete again", ZV_IwIpFragGroupDelete(h.frag_group), kAnyError});
    // The member must go while its group is still there, because the group handle is part of the
    // call. The same holds for the NAT session below.
    steps.push_back({"ZV_IwMcMemberDelete", ZV_IwMcMemberDelete(h.mc_group, h.mc_member), ZV_OK});
    steps.push_back({"ZV_IwMcMemberDelete again", ZV_IwMcMemberDelete(h.mc_group, h.mc_member), kAnyError});
    steps.push_back({"ZV_IwNatSessionDelete", ZV_IwNatSessionDelete(h.nat, h.nat_session), ZV_OK});
    steps.push_back({"ZV_IwNatSessionDelete again", ZV_IwNatSessionDelete(h.nat, h.nat_session), kAnyError});
    // IMA is taken down from the inside out: a link, then the group, then the system, since each
    // delete names the parent as well. Link 0 is not deleted here, and the group delete is still
    // expected to succeed, unlike the multilink PPP bundle above.
    steps.push_back({"ZV_ImaLinkDelete", ZV_ImaLinkDelete(h.ima_group, h.ima_links[1]), ZV_OK});
    steps.push_back({"ZV_ImaLinkDelete again", ZV_ImaLinkDelete(h.ima_group, h.ima_links[1]), kAnyError});
    steps.push_back({"ZV_ImaGroupDelete", ZV_ImaGroupDelete(h.ima_system, h.ima_group), ZV_OK});
    steps.push_back({"ZV_ImaGroupDelete again", ZV_ImaGroupDelete(h.ima_system, h.ima_group), kAnyError});
    steps.push_back({"ZV_ImaSystemDelete", ZV_ImaSystemDelete(h.ima_system), ZV_OK});
    // With the system gone its repeat has a definite answer, so this one is named where the other
    // repeats accept any error.
    steps.push_back({"ZV_ImaSystemDelete again", ZV_ImaSystemDelete(h.ima_system),
                     ZV_STATUS_OF(ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED)});
    check(steps);
    ASSERT_TRUE(road().run());
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    // Read after the release on purpose: before it, the blocks of the objects that are still alive
    // would count as kept.
    EXPECT_EQ("", watch.kept()) << "host blocks kept after the deletes and the release";
}

// Runs the iTDM table through the phases by hand, because extra rows on the live flow belong
// between the table and the deletes. The phases do not run in the order of the driver's life: a
// road must have been up and released before there are stale handles to try.
TEST_F(Abuse, ItdmCallsOnTheItdmRoad)
{
    // Picks the variant before the road is first touched, so that up() builds the iTDM objects.
    use(FullRoad::Variant::Itdm);
    ASSERT_TRUE(road().up());
    // A copy, not a reference. The handles are used long after this road is released: first as
    // stale ones, then as the live handles of the second road.
    const H live = road().h;
    ASSERT_TRUE(road().release());
    run(stale_rows("after release", live, itdm_calls()), live);
    // Puts the simulation back to its starting state, so the same stale handles now meet a driver
    // that has not been initialized.
    zsim::install_and_reset();
    run(stale_rows("before init", live, itdm_calls()), live);

    FullRoad again(FullRoad::Variant::Itdm);
    ASSERT_TRUE(again.up());
    // Everything below uses the first road's handles on the second road. That holds only if both
    // builds gave out the same handles, so a difference ends the test here.
    ASSERT_EQ(0, std::memcmp(&live, &again.h, sizeof live));
    std::vector<Row> rows;
    for (const Call &c : itdm_calls()) {
        const ZV_handle s = c.subject(live);
        // Each entry gives three bad handle rows, and one more if it needs a record. With 12
        // entries, 7 of them with a record, that makes 43 rows, and the four added below bring it
        // to 47. A last value of 0 names no particular status.
        rows.push_back({&c, "after commit", "zero handle", 0, false, 0});
        // A queue node is a real, live object, but of a class none of these calls accepts. That
        // tests the class check and not just the lookup.
        rows.push_back({&c, "after commit", "handle of another class", live.host_qnode, false, c.wrong_class});
        rows.push_back({&c, "after commit", "handle of another chip", other_chip(s), false, 0});
        // The only table row with a good handle, so the NULL must be what is refused. The delete
        // entries have no record and so get bad handles only, which keeps the flow alive for the
        // rows below.
        if (c.record)
            rows.push_back({&c, "after commit", "NULL record", s, true, 0});
    }
    /* the live flow: nothing received, nothing of ours failed */
    const ZV_U32 cleared = ZV_STATUS_OF(ZV_ERR_IW_ITDM_CMD_BIT_IS_CLEARED);
    // Good handles from here on: the refusal is about state, not input. Parse and discard both
    // need a waiting command, and a fresh flow has none.
    rows.push_back({&itdm_calls()[1], "after commit", "nothing waiting", live.itdm_flow, false, cleared});
    rows.push_back({&itdm_calls()[3], "after commit", "nothing waiting", live.itdm_flow, false, cleared});
    rows.push_back({&itdm_calls()[4], "after commit", "no failed announcement", live.itdm_in, false,
                    ZV_STATUS_OF(ZV_ERR_IW_ITDM_CMD_FAILED_BIT_IS_CLEARED)});
    // A live handle of the right class but the wrong kind of aggregation, which has its own
    // status, unlike the queue node above.
    rows.push_back({&itdm_calls()[4], "after commit", "a CESoP aggregation", live.psn2tdm, false,
                    ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_AGG)});
    run(rows, live);

    // The entries of a braced list are evaluated from left to right, so the modify and create
    // cases run while the flow is alive and the deletes come last. The lambdas called on the spot
    // give a case room to fill a record inside the list.
    check({
        {"modify, no command", [&] {
             ZV_iw_itdm_egress_flow f{};
             return ZV_IwItdmFlowModify(live.itdm_flow, 0, &f);
         }(), ZV_STATUS_OF(ZV_ERR_IW_ITDM_INVALID_COMMAND)},
        {"modify, NULL record", ZV_IwItdmFlowModify(live.itdm_flow, 0x1, nullptr), ZV_STATUS_OF(ZV_ERR_CONFIG)},
        {"modify, flow id without a MIFL table", [&] {
             ZV_iw_itdm_egress_flow f{};
             // One past the flow id the road uses, so the modify asks for an id that has no table
             // behind it. Command 0x2 goes with the flow id, as 0x1 goes with the context.
             f.flow_id = FullRoad::kItdmFlowId + 1;
             return ZV_IwItdmFlowModify(live.itdm_flow, 0x2, &f);
         }(), ZV_STATUS_OF(ZV_ERR_IW_ITDM_MIFL_NOT_USED)},
        {"create, type 13", [&] {
             // The id, the thresholds and both aggregations are filled in from the live road, so
             // that type 13 is what the create call objects to. Its error comes back where the
             // handle would be.
             ZV_iw_itdm_egress_flow f{};
             f.flow_id = FullRoad::kItdmFlowId;
             f.maxt_tx_threshold = 9, f.tx_threshold = 3;
             f.ingress_flow_agg = live.itdm_in, f.egress_flow_agg = live.itdm_out;
             return ZV_status(ZV_IwItdmFlowCreate(0, 13, &f));
         }(), ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_CONFIG_TYPE)},
        {"IPHC compressor restart", ZV_IphcCompressorRestart(live.hc_compressor), ZV_OK},
        {"IPHC decompressor delete", ZV_IphcDecompressorDelete(live.hc_decompressor), ZV_OK},
        {"delete", ZV_IwItdmFlowDelete(live.itdm_flow), ZV_OK},
        {"delete again", ZV_IwItdmFlowDelete(live.itdm_flow), kAnyError},
    });
    // The flow and the decompressor are already deleted at this point, and the release must still
    // succeed.
    ASSERT_TRUE(again.release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
}

/* The LRM bits answer 255 for whatever is not a live PWE3 transmit channel,
   in place of a status. */
TEST_F(Abuse, LrmBitsOfWhatIsNoPwe3TransmitChannel)
{
    ASSERT_TRUE(road().up());
    // Copied because the transmit channel's handle is tried once more after the release.
    const H h = road().h;
    const struct {
        const char *what;
        ZV_handle channel;
    } rows[] = {
        {"zero handle", 0},
        {"receive channel", h.pw_rx},
        {"queue node", h.host_qnode},
        {"handle of another chip", other_chip(h.pw_tx)},
    };
    for (const auto &r : rows) {
        // 255 is a value and not a status, so these answers are compared directly and not through
        // the row machinery used elsewhere.
        EXPECT_EQ(255u, ZV_CesopLrmBitsGet(r.channel)) << r.what;
        // Checked after each row, so a refusal that returned with the lock still held is reported
        // against the handle that caused it.
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << r.what;
    }
    // The counterpart to the rows above: without it, a call that answered 255 for everything would
    // pass.
    EXPECT_NE(255u, ZV_CesopLrmBitsGet(h.pw_tx)) << "the live transmit channel";
    ASSERT_TRUE(road().release());
    EXPECT_EQ(255u, ZV_CesopLrmBitsGet(h.pw_tx)) << "after release";
}

// Group create takes a chip number and no handle, so the tables have no stale handle to try on it.
// Here it is called on either side of the driver's life instead.
TEST_F(Abuse, MulticastGroupCreateOutsideTheDriversLife)
{
    ZV_iw_mc_group c{};
    // The group record is all zero, yet the registry state is the error expected, so the state has
    // to be reported ahead of any complaint about the contents. Both sides go through hex to make
    // a mismatch readable.
    EXPECT_EQ(hex(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE)), hex(ZV_IwMcGroupCreate(0, &c))) << "before init";
    // Only init and release, with no objects made in between: the second check needs a driver that
    // has been up, not a full road.
    ASSERT_TRUE(road().init());
    ASSERT_TRUE(road().release());
    EXPECT_EQ(hex(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE)), hex(ZV_IwMcGroupCreate(0, &c))) << "after release";
}

} // namespace
