// Bad input on the calls of the transparent PWE3 and ZMUX transparent test
// aids, the PWE3 egress hash, clock recovery and its DCOs, header
// compression, payload header suppression, WiMAX transport readers and IP
// fragmentation, in each phase of the driver's life (see abuse_rows.h).
//
// Calls on a handle go through every_phase(). Calls that name a chip in
// place of a handle (clock recovery, the ZMUX table checks, the system
// creates) get rows of their own: the chip before init and after release,
// a chip the road does not bring up, a chip beyond the last one, and NULL
// for their record. Objects the road does not make (the header-compression
// support system and a layer-3 aggregation, a WiMAX transport aggregation,
// a PWE3 aggregation) are made on the live road, and the refusals their
// calls name for a live object are checked there. The road has no ZMUX
// transparent device: its test aids get a device of a TDM port.
#define ZVI_SOURCE "../tests/abuse/test_abuse_tdm_hc"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "abuse_rows.h"
#include "core/zvi_capability.h"

namespace abuse_tdm_hc {

using namespace zdrv_abuse;

// Adds nothing to the shared fixture; it gives these tests a suite of their own, while road(),
// use(), every_phase() and check() are inherited or come from the shared header.
class AbuseTdmHc : public Abuse {};

// Rows and steps compare whole statuses, so a bare ZV_ERR_ code has to pass through here first.
// kHandle, kState and kAnyError are used as they stand and must not be wrapped again.
constexpr ZV_U32 st(ZV_U32 code) { return ZV_STATUS_OF(code); }
constexpr ZV_U32 kAggHandle = ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
constexpr ZV_U32 kCl3 = 32; /* the layer-3 compression aggregation type */
// Used both to open the compressor in still_answer() and to ask for its statistics. The two have
// to agree for the statistics step there to answer ZV_OK.
constexpr ZV_U32 kRohcProfile = 0x20;

/* A create's answer as a status: ZV_OK when it gave a handle. */
ZV_U32 made(ZV_handle h) { return ZV_ERROR_P(h) || h == 0 ? h : ZV_U32{ZV_OK}; }

// Each entry holds a name, a function that picks the subject handle out of the road's handles, the
// call itself, and whether the call takes a record that can be replaced by NULL. The call receives
// the subject apart from the road's handles, so the same lambda can be run with a good, stale or
// wrong handle. Names serve as keys for call() and must stay unique, since a second entry of the
// same name would never be found.
const std::vector<Call> &calls()
{
    // Static, because live_rows() stores the addresses of entries in its rows. A table rebuilt on
    // each call would leave those pointers dangling.
    static const std::vector<Call> table = {
        /* ---- test aids of ZMUX transparent devices (the road's transparent
           device is on a TDM port: it is no ZMUX device in any phase) ---- */
        {"ZV_TransPwe3ChannelTxStatisticsDebug", [](const H &h) { return h.trans_device; },
         [](ZV_handle s, const H &, bool n) {
             // Records live on the lambda's stack and start zeroed, so a row carries nothing over
             // from the row before it. The flag n decides whether the call sees the record or
             // NULL.
             ZV_stats_zmux_trans_pwe3_tx r{};
             return ZV_TransPwe3ChannelTxStatisticsDebug(s, rec(r, n));
         },
         true},
        {"ZV_TransPwe3ChannelRxStatisticsDebug", [](const H &h) { return h.trans_device; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_zmux_trans_pwe3_rx r{};
             return ZV_TransPwe3ChannelRxStatisticsDebug(s, rec(r, n));
         },
         true},
        {"ZV_ZmuxTransStatisticsDebug", [](const H &h) { return h.trans_device; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_zmux_trans r{};
             return ZV_ZmuxTransStatisticsDebug(s, rec(r, n));
         },
         true},

        /* ---- PWE3 egress hash: the subject is a CESoP aggregation, which is
           no PWE3 aggregation; the channel an AAL0 transmit channel ---- */
        {"ZV_Pwe3EgressHashMemberAdd", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_pwe3_hash_member m{};
             m.vpi = 0, m.vci = 40, m.member = 1;
             // Only the subject and the record vary. The channel stays the road's own AAL0
             // transmit channel, so that the aggregation is what gets refused.
             return ZV_Pwe3EgressHashMemberAdd(s, h.aal0_tx, rec(m, n));
         },
         true, kAggHandle, kAggHandle},
        {"ZV_Pwe3EgressHashMemberDelete", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool n) {
             ZV_pwe3_hash_member m{};
             // Names the same vpi 0 and vci 40 as the add row and leaves member at zero.
             m.vpi = 0, m.vci = 40;
             return ZV_Pwe3EgressHashMemberDelete(s, rec(m, n));
         },
         true, kAggHandle, kAggHandle},

        /* ---- header-compression aggregation statistics: the subject is an
           aggregation of another kind ---- */
        {"ZV_HcCL3RohcStatistics", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool n) {
             ZV_hc_cl3_rohc_statistics r{};
             return ZV_HcCL3RohcStatistics(s, kRohcProfile, rec(r, n));
         },
         true},
        {"ZV_HcDL3RohcStatistics", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool n) {
             ZV_hc_dl3_rohc_statistics r{};
             return ZV_HcDL3RohcStatistics(s, kRohcProfile, rec(r, n));
         },
         true},
        {"ZV_HcCL3IphcStatistics", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool n) {
             ZV_hc_cl3_iphc_statistics r{};
             return ZV_HcCL3IphcStatistics(s, 0, rec(r, n));
         },
         true},
        {"ZV_HcDL3IphcStatistics", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool n) {
             ZV_hc_dl3_iphc_statistics r{};
             return ZV_HcDL3IphcStatistics(s, 0, rec(r, n));
         },
         true},

        /* ---- ROHC objects ---- */
        {"ZV_RohcCompressorDelete", [](const H &h) { return h.hc_compressor; },
         [](ZV_handle s, const H &, bool) { return ZV_RohcCompressorDelete(s); }, false, 0, kHandle},
        {"ZV_RohcDecompressorDelete", [](const H &h) { return h.hc_decompressor; },
         [](ZV_handle s, const H &, bool) { return ZV_RohcDecompressorDelete(s); }, false, 0, kHandle},

        /* ---- WiMAX transport readers: the subject is an aggregation of
           another type ---- */
        {"ZV_HandoverStatus", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 v = 0;
             return ZV_HandoverStatus(s, 0, rec(v, n));
         },
         true, 0, kHandle},
        {"ZV_IwMcGreSequenceNumber", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 v = 0;
             return ZV_IwMcGreSequenceNumber(s, rec(v, n));
         },
         true, 0, kHandle},

        /* ---- payload header suppression: the subject is an aggregation of
           another type ---- */
        {"ZV_PhsAdd", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool n) {
             // The rule carries pointers to these bytes, not the bytes themselves. Being static,
             // they outlive the call whatever becomes of the pointers.
             static const ZV_U8 field[4] = {1, 2, 3, 4}, mask[1] = {0xF0};
             ZV_phs_rule r{1, 4, 0, field, mask};
             // The chip comes first and is fixed at 0; the handle under test is the second
             // argument, here and in ZV_PhsDelete.
             return ZV_PhsAdd(0, s, rec(r, n));
         },
         true, 0, kHandle},
        {"ZV_PhsDelete", [](const H &h) { return h.psn2tdm; },
         [](ZV_handle s, const H &, bool) { return ZV_PhsDelete(0, s, 1); }, false, 0, kHandle},

        /* ---- IP fragmentation and reassembly ---- */
        {"ZV_IwIpFragGroupModify", [](const H &h) { return h.frag_group; },
         [](ZV_handle s, const H &h, bool n) {
             // 88 is 11 x 8, which satisfies the rule that a fragment size is a multiple of eight.
             // The record is therefore good, and a refusal has to come from the handle, the phase
             // or a NULL in its place.
             ZV_iw_ip_frag_group f{h.iw_qnode, 88, 64};
             return ZV_IwIpFragGroupModify(s, ZV_IP_FRAG_CMD_FRAGMENT_SIZE, rec(f, n));
         },
         true, 0, kHandle},
        {"ZV_IwIpDefragGroupCreate", [](const H &h) { return h.ip_frag; },
         [](ZV_handle s, const H &h, bool n) {
             // Built from the road's own context pool, hash pool and queue node, and aimed at the
             // aggregation the road keeps for reassembly. A row that swaps the subject leaves
             // these other handles as the road made them.
             ZV_iw_ip_defrag_group d{h.defrag_context, h.defrag_hash, h.iw_qnode, 1, 64, 2, 2, 1500, 0};
             // Creates return either a handle or an error in one value. ZV_status() brings that
             // down to a status, so that creates fit the same table as calls that return a status
             // directly.
             return ZV_status(ZV_IwIpDefragGroupCreate(s, h.ipv4_defrag_agg, rec(d, n)));
         },
         true, kState, kHandle},
        {"ZV_IwIpDefragGroupDelete", [](const H &h) { return h.defrag_group; },
         [](ZV_handle s, const H &, bool) { return ZV_IwIpDefragGroupDelete(s); }, false, kState},
        {"ZV_IwIpDefragHashPoolCreate", [](const H &h) { return h.ip_frag; },
         [](ZV_handle s, const H &, bool n) {
             // Size 6 gets past the value check: on the live road it is answered with kState,
             // while size 5 is answered with ZV_ERR_CONFIG in still_answer().
             ZV_iw_ip_defrag_hash c{6};
             return ZV_status(ZV_IwIpDefragHashPoolCreate(s, rec(c, n)));
         },
         true, 0, kHandle},
        {"ZV_IwIpDefragContextPoolCreate", [](const H &h) { return h.ip_frag; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iw_ip_defrag_context c{4};
             return ZV_status(ZV_IwIpDefragContextPoolCreate(s, rec(c, n)));
         },
         true, 0, kHandle},
    };
    return table;
}

// Finds a table entry by its exact name, taking the first match. The reference points into the
// static table, so its address can be kept in a row.
const Call &call(const char *name)
{
    for (const Call &c : calls())
        if (std::strcmp(c.name, name) == 0)
            return c;
    // A misspelt name throws and fails the test, where a skipped row would let it pass with less
    // covered.
    throw std::logic_error(name);
}

/* Refusals named for the road's live objects, and the objects the road does
   not make, made here on the live road with the refusals of their calls. */
void live_rows(const H &h, std::vector<Row> &rows)
{
    // Rows hold the call, the phase label, the description, the subject, whether the record is
    // NULL, and the expected status, in that order.
    const char *p = "after commit";
    // The subject is a live handle of the right kind, which leaves the NULL record as the only
    // thing wrong.
    rows.push_back({&call("ZV_IwIpFragGroupModify"), p, "NULL record", h.frag_group, true, st(ZV_ERR_CONFIG)});
    // Together with the next row this fixes an order of checks. With a good record the answer is
    // kState, because the pools can't be created after the commit; with NULL it is ZV_ERR_CONFIG.
    // So the record is looked at before the commit is. The context pool rows show the same.
    rows.push_back({&call("ZV_IwIpDefragHashPoolCreate"), p, "live system, after the commit", h.ip_frag, false, kState});
    rows.push_back({&call("ZV_IwIpDefragHashPoolCreate"), p, "NULL record", h.ip_frag, true, st(ZV_ERR_CONFIG)});
    rows.push_back({&call("ZV_IwIpDefragContextPoolCreate"), p, "live system, after the commit", h.ip_frag, false, kState});
    rows.push_back({&call("ZV_IwIpDefragContextPoolCreate"), p, "NULL record", h.ip_frag, true, st(ZV_ERR_CONFIG)});
    // The CESoP aggregation is a live handle, so this and the next three rows show that the type
    // of the aggregation is checked and not merely whether the handle exists.
    rows.push_back({&call("ZV_PhsAdd"), p, "CESoP aggregation", h.psn2tdm, false, kHandle});
    rows.push_back({&call("ZV_PhsDelete"), p, "CESoP aggregation", h.psn2tdm, false, kHandle});
    rows.push_back({&call("ZV_HandoverStatus"), p, "CESoP aggregation", h.psn2tdm, false, kHandle});
    rows.push_back({&call("ZV_IwMcGreSequenceNumber"), p, "CESoP aggregation", h.psn2tdm, false, kHandle});
}

// Runs direct calls on the live road and collects what they answered. Each call is made while its
// step is being pushed, and check() at the end only compares. The order of the push_back lines is
// therefore the order of the calls, and a step may depend on what an earlier one did to the
// driver.
void still_answer(const H &h)
{
    std::vector<Answer> steps;
    /* IP fragmentation: the values and commands a live group refuses */
    {
        // 100 is 12 x 8 + 4, so it breaks the multiple-of-eight rule while the rest of the record
        // is good.
        ZV_iw_ip_frag_group f{h.iw_qnode, 100, 64};
        steps.push_back({"ZV_IwIpFragGroupModify, fragment size 100",
                         ZV_IwIpFragGroupModify(h.frag_group, ZV_IP_FRAG_CMD_FRAGMENT_SIZE, &f),
                         st(ZV_ERR_IP_FRAG_SIZE_MUST_BE_MULTIPLE_OF_EIGHT)});
        // The size is put right before the command is made wrong, so that the next refusal can
        // come only from command 2.
        f.fragment_size = 88;
        steps.push_back({"ZV_IwIpFragGroupModify, command 2", ZV_IwIpFragGroupModify(h.frag_group, 2, &f),
                         st(ZV_ERR_UNSUPPORTED_COMMAND)});
        // The same record with the known command is accepted, which shows that the two refusals
        // before it came from the size and the command and not from the group or the queue node.
        steps.push_back({"ZV_IwIpFragGroupModify, fragment size 88",
                         ZV_IwIpFragGroupModify(h.frag_group, ZV_IP_FRAG_CMD_FRAGMENT_SIZE, &f), ZV_OK});
        ZV_iw_ip_defrag_hash hash{5};
        steps.push_back({"ZV_IwIpDefragHashPoolCreate, size 5", ZV_IwIpDefragHashPoolCreate(h.ip_frag, &hash),
                         st(ZV_ERR_CONFIG)});
        // The same values as in the table's create row, but aimed at ipv4_agg, which is already in
        // use for fragmentation. The refusal names that use, not the record.
        ZV_iw_ip_defrag_group d{h.defrag_context, h.defrag_hash, h.iw_qnode, 1, 64, 2, 2, 1500, 0};
        steps.push_back({"ZV_IwIpDefragGroupCreate on an aggregation that fragments",
                         ZV_IwIpDefragGroupCreate(h.ip_frag, h.ipv4_agg, &d),
                         st(ZV_ERR_IP_FRAG_FLOW_AGG_ALREADY_USED)});
        // Deletes the road's reassembly group for good. The second delete gets a code of its own,
        // not kHandle, so the handle is still recognised. Steps that need a live defrag_group have
        // to go above this one.
        steps.push_back({"ZV_IwIpDefragGroupDelete", ZV_IwIpDefragGroupDelete(h.defrag_group), ZV_OK});
        steps.push_back({"ZV_IwIpDefragGroupDelete again", ZV_IwIpDefragGroupDelete(h.defrag_group),
                         st(ZV_ERR_IP_DEFRAG_GROUP_ALREADY_DELETED)});
    }
    /* ROHC: restart tests the phase only; the debug copy needs a system handle */
    {
        steps.push_back({"ZV_RohcCompressorRestart", ZV_RohcCompressorRestart(h.hc_compressor), ZV_OK});
        ZV_U32 area[192] = {};
        steps.push_back({"ZV_RohcDebug", ZV_RohcDebug(h.hc_system, area), ZV_OK});
        // Three ways to miss the system handle: zero, a live object of the same subsystem, and a
        // live object of another class. The buffer is good in all three, so kHandle can only be
        // about the handle.
        steps.push_back({"ZV_RohcDebug, zero handle", ZV_RohcDebug(0, area), kHandle});
        steps.push_back({"ZV_RohcDebug, a compressor", ZV_RohcDebug(h.hc_compressor, area), kHandle});
        steps.push_back({"ZV_RohcDebug, handle of another class", ZV_RohcDebug(h.host_qnode, area), kHandle});
        // kAnyError asks for a refusal without fixing its code. It is used below wherever the
        // exact code is not part of what is tested.
        steps.push_back({"ZV_RohcDebug, NULL buffer", ZV_RohcDebug(h.hc_system, nullptr), kAnyError});
    }
    /* header compression: the support system and a layer-3 compression
       aggregation of one ROHC compressor */
    ZV_handle cl3 = 0;
    {
        const ZV_hc_system sys{1};
        const ZV_handle support = ZV_HcSystemCreate(0, &sys);
        // made() turns the returned handle into ZV_OK so that it can be compared. The second
        // create is compared raw: it must answer ZV_OK itself, and a fresh handle would fail the
        // step.
        steps.push_back({"ZV_HcSystemCreate", made(support), ZV_OK});
        steps.push_back({"ZV_HcSystemCreate again", ZV_HcSystemCreate(0, &sys), ZV_OK});
        ZV_rohc_compressor comp{};
        comp.profiles = kRohcProfile;
        comp.max_cid = 1;
        ZV_iw_agg_hc_cl3 a{};
        a.tag = 0x32;
        a.hc_mode = ZV_HC_MODE_ROHC;
        a.txfunc = h.enet_tx;
        a.hc_system = h.hc_system;
        // hc_config points to the configurations and num_hc says how many there are, so a single
        // local structure does for one compressor. It has to stay in scope until the create has
        // returned.
        a.hc_config = &comp;
        a.num_hc = 1;
        cl3 = ZV_IwFlowAggregationCreate(0, kCl3, &a);
        steps.push_back({"layer-3 compression aggregation", made(cl3), ZV_OK});
        ZV_hc_cl3_rohc_statistics c{};
        ZV_hc_dl3_rohc_statistics d{};
        steps.push_back({"ZV_HcCL3RohcStatistics", ZV_HcCL3RohcStatistics(cl3, kRohcProfile, &c), ZV_OK});
        // The handle and the record are those of the step before, which succeeded, so only the
        // profile value can be at fault.
        steps.push_back({"ZV_HcCL3RohcStatistics, profile 0x300", ZV_HcCL3RohcStatistics(cl3, 0x300, &c),
                         st(ZV_ERR_ROHC_INVALID_PROFILE)});
        steps.push_back({"ZV_HcCL3RohcStatistics, NULL record", ZV_HcCL3RohcStatistics(cl3, kRohcProfile, nullptr),
                         kAnyError});
        // The aggregation is live and the record good, but this call reads the decompression side.
        // The IPHC step below makes the same point about the mode: hc_mode was set to ROHC.
        steps.push_back({"ZV_HcDL3RohcStatistics of a compression aggregation",
                         ZV_HcDL3RohcStatistics(cl3, kRohcProfile, &d), kAnyError});
        ZV_hc_cl3_iphc_statistics i{};
        steps.push_back({"ZV_HcCL3IphcStatistics of a ROHC aggregation", ZV_HcCL3IphcStatistics(cl3, 0, &i),
                         kAnyError});
    }
    /* WiMAX transport readers and header suppression on an aggregation of
       type 22 without suppression */
    {
        ZV_iw_agg_wimax_transport w{};
        w.tag = 0x22;
        w.txfunc = h.enet_tx;
        w.mtu = 1500;
        w.encap_mode = 1; /* no IP or GRE template */
        const ZV_handle agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_WIMAX_TRANSPORT, &w);
        steps.push_back({"WiMAX transport aggregation", made(agg), ZV_OK});
        ZV_U32 v = 7;
        // Selector 0 is the one that gets an answer; the next step shows 1 refused as
        // unimplemented on the same aggregation.
        steps.push_back({"ZV_HandoverStatus", ZV_HandoverStatus(agg, 0, &v), ZV_OK});
        steps.push_back({"ZV_HandoverStatus, selector 1", ZV_HandoverStatus(agg, 1, &v), st(ZV_ERR_UNIMPLEMENTED)});
        steps.push_back({"ZV_IwMcGreSequenceNumber", ZV_IwMcGreSequenceNumber(agg, &v), ZV_OK});
        // Sized for the longest rule used below. With a mask of one bit for each field byte, 65
        // bytes need 65 bits, which is 9 bytes once rounded up. The size 65 step thus never
        // describes memory beyond these arrays.
        static const ZV_U8 field[65] = {}, mask[9] = {};
        // Size 4 is acceptable, so this rule gets as far as the aggregation and is refused there
        // for having no suppression.
        ZV_phs_rule r{1, 4, 0, field, mask};
        steps.push_back({"ZV_PhsAdd, no suppression on the aggregation", ZV_PhsAdd(0, agg, &r),
                         st(ZV_ERR_PHS_FLOW_AGG_INCOMPATIBLE)});
        // The aggregation is the same one that was just refused as incompatible, yet the expected
        // answer is now ZV_ERR_CONFIG. The size is therefore checked before the aggregation's
        // suppression setting.
        r.size = 65;
        steps.push_back({"ZV_PhsAdd, size 65", ZV_PhsAdd(0, agg, &r), st(ZV_ERR_CONFIG)});
        steps.push_back({"ZV_PhsDelete, no suppression on the aggregation", ZV_PhsDelete(0, agg, 1),
                         st(ZV_ERR_PHS_FLOW_AGG_INCOMPATIBLE)});
    }
    /* the PWE3 egress hash on a PWE3 aggregation toward the packet network */
    {
        ZV_iw_agg_pwe3 a{};
        a.tag = 0x19;
        a.txfunc = h.enet_tx;
        a.mtu = 1536;
        a.prefix_length = 14;
        const ZV_handle pwe3 = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PWE3, &a);
        steps.push_back({"PWE3 aggregation", made(pwe3), ZV_OK});
        ZV_pwe3_hash_member m{};
        m.vpi = 0, m.vci = 40, m.member = 1;
        // pw_tx is a live transmit channel of the wrong kind. Along with the zero channel below it
        // shows that the channel is checked once the aggregation has been accepted, whereas the
        // table rows stop at the aggregation.
        steps.push_back({"ZV_Pwe3EgressHashMemberAdd, a PWE3 transparent channel",
                         ZV_Pwe3EgressHashMemberAdd(pwe3, h.pw_tx, &m), st(ZV_ERR_CHANNEL)});
        steps.push_back({"ZV_Pwe3EgressHashMemberAdd, zero channel", ZV_Pwe3EgressHashMemberAdd(pwe3, 0, &m),
                         st(ZV_ERR_CHANNEL)});
        // Uses the AAL0 channel, so that neither the aggregation nor the channel can cause the
        // refusal and only the NULL member is left.
        steps.push_back({"ZV_Pwe3EgressHashMemberAdd, NULL member", ZV_Pwe3EgressHashMemberAdd(pwe3, h.aal0_tx, nullptr),
                         kAnyError});
        steps.push_back({"ZV_Pwe3EgressHashMemberDelete, NULL member", ZV_Pwe3EgressHashMemberDelete(pwe3, nullptr),
                         kAnyError});
    }
    // No step above deletes the three aggregations made here, so they are still present when the
    // road goes on to its next phase.
    check(steps);
}

TEST_F(AbuseTdmHc, TdmAndCompressionCallsRefuseBadHandlesAndRecordsInEveryPhase)
{
    // live_rows adds rows with exact refusals to those derived from the table, and still_answer
    // makes its calls directly. Both get the handles of the Main road.
    every_phase(calls(), FullRoad::Variant::Main, live_rows, still_answer);
}

/* ---- the calls that name a chip -------------------------------------------------------------- */

/* A call on chip `chip`; `null_record` asks for NULL in place of its record. */
ZV_tdi_dco_params dco_params()
{
    // A parameter set the checks accept, used as the base for the bad cases, which each spoil one
    // field. The nominal pair agrees with the divisor arithmetic in the chip test: 100,000,000 /
    // (2 x 2,048,000) is 24.4140625, the integer part less one is 23, and 0.4140625 x 2^32 is
    // 0x6A000000.
    ZV_tdi_dco_params p{};
    p.dco_id = 1, p.mode = 1, p.nominal_integer = 23, p.nominal_fraction = 0x6A000000u;
    return p;
}

const std::vector<ChipCall> &chip_calls()
{
    // Static for the same reason as the table in calls(): chip rows keep pointers to the entries.
    // The lambdas take the chip number and the NULL flag, and the bool after them says whether a
    // NULL row makes sense for the call.
    static const std::vector<ChipCall> table = {
        {"ZV_ClockRecDcoDirectInit",
         [](ZV_U32 c, bool n) {
             ZV_tdi_dco_params p = dco_params();
             ZV_tdi_dco_global_params g{0, 0};
             // Only the DCO parameters are swapped for NULL. The global record stays good, and its
             // own NULL case is a separate step with the capability switched on.
             return ZV_ClockRecDcoDirectInit(c, rec(p, n), &g);
         },
         true},
        /* a NULL record is no error on a chip without the global DCO set-up
           (the road's), which answers at once */
        {"ZV_ClockRecDcoGlobalDirectInit",
         [](ZV_U32 c, bool) {
             const ZV_tdi_dco_global_params g{0, 0};
             return ZV_ClockRecDcoGlobalDirectInit(c, &g);
         },
         false},
        {"ZV_ClockRecTdiDcoHwRegRead",
         [](ZV_U32 c, bool n) {
             ZV_clock_rec_tdi_dco_hw_reg r{};
             // Interface 1 lies within the 0 to 3 that the road's TDM registry accepts, so a
             // refusal in these rows is about the chip or the record.
             return ZV_ClockRecTdiDcoHwRegRead(c, 1, ZV_CESOP_PORT_IF_TDM, rec(r, n));
         },
         true},
        {"ZV_ClockRecStatistics",
         [](ZV_U32 c, bool n) {
             ZV_clock_rec_stats r{};
             return ZV_ClockRecStatistics(c, 1, rec(r, n), ZV_CESOP_PORT_IF_TDM);
         },
         true},
        {"ZV_ClockRecStatisticsReset",
         [](ZV_U32 c, bool) { return ZV_ClockRecStatisticsReset(c, 1, ZV_CESOP_PORT_IF_TDM); }, false},
        /* the road has no ZMUX transparent device: no entry to compare */
        {"ZV_ZmuxTransRcptInitCheck",
         [](ZV_U32 c, bool n) {
             const ZV_zmux_trans_pwe3_device d{0, 0, 32, 32};
             ZV_ch_trans_pwe3 ch{};
             ch.payload_size = 32;
             // The device record is always given; NULL replaces only the channel record. The
             // transmit check below does the same.
             return ZV_ZmuxTransRcptInitCheck(c, 0, 0, &d, n ? nullptr : &ch);
         },
         true},
        {"ZV_ZmuxTransTcptInitCheck",
         [](ZV_U32 c, bool n) {
             const ZV_zmux_trans_pwe3_device d{0, 0, 32, 32};
             ZV_ch_trans_pwe3 ch{};
             ch.payload_size = 32;
             return ZV_ZmuxTransTcptInitCheck(c, 0, 0, 0, 0, 0, &d, 0, n ? nullptr : &ch);
         },
         true},
        {"ZV_RohcSystemCreate",
         [](ZV_U32 c, bool n) {
             ZV_rohc_system r{};
             r.profiles = 0xFFFF;
             r.num_compressors = r.num_decompressors = 1;
             r.num_compression_contexts = r.num_decompression_contexts = 8;
             return ZV_status(ZV_RohcSystemCreate(c, rec(r, n)));
         },
         true, kState},
        {"ZV_IphcSystemCreate",
         [](ZV_U32 c, bool n) {
             const ZV_iphc_system r{1, 1, 8, 8};
             return ZV_status(ZV_IphcSystemCreate(c, n ? nullptr : &r));
         },
         true, kState},
        {"ZV_HcSystemCreate",
         [](ZV_U32 c, bool n) {
             const ZV_hc_system r{1};
             // Carries no kState, unlike the other system creates in this table. A repeated create
             // of this system on the live road answers ZV_OK, as still_answer() shows.
             return ZV_status(ZV_HcSystemCreate(c, n ? nullptr : &r));
         },
         true},
        {"ZV_PhsSystemCreate",
         [](ZV_U32 c, bool n) {
             const ZV_phs_system r{2, 2, 1, 16};
             return ZV_status(ZV_PhsSystemCreate(c, n ? nullptr : &r));
         },
         true, kState},
        {"ZV_IwIpFragmentationSystemCreate",
         [](ZV_U32 c, bool n) {
             const ZV_iw_ip_fragmentation_system r{1, 1, 1, 1, 0};
             return ZV_status(ZV_IwIpFragmentationSystemCreate(c, n ? nullptr : &r));
         },
         true, kState},
    };
    return table;
}

// The counterpart of call() for the chip table, with the same first match and the same throw on an
// unknown name. Besides filling rows, the ITDM test uses it to run an entry directly.
const ChipCall &chip_call(const char *name)
{
    for (const ChipCall &c : chip_calls())
        if (std::strcmp(c.name, name) == 0)
            return c;
    throw std::logic_error(name);
}

TEST_F(AbuseTdmHc, CallsOnAChipRefuseBadChipsAndRecordsInEveryPhase)
{
    ASSERT_TRUE(road().up());
    ASSERT_TRUE(road().release());
    // Has to run before the simulator is reset below, because the reset replaces the released
    // state with that of a driver which was never initialised.
    run_chip_rows("after release", chip_phase_rows(chip_calls()));
    zsim::install_and_reset();
    run_chip_rows("before init", chip_phase_rows(chip_calls()));

    // A second road, because the fixture's own was released above. This test has to release it
    // itself at the end.
    FullRoad again;
    ASSERT_TRUE(again.up());
    std::vector<ChipRow> rows;
    // Twelve calls with two bad chips each make 24 rows, and the ten that take a record add a NULL
    // row, which makes 34; seven rows with exact codes follow. Here 0 as the expected status means
    // that no particular code is named: ZV_PhsSystemCreate on chip 4 appears with 0 in this loop
    // and with ZV_ERR_ZELVANE below.
    for (const ChipCall &c : chip_calls()) {
        rows.push_back({&c, "chip 1, not brought up", 1, false, 0});
        rows.push_back({&c, "chip 4, beyond the last", 4, false, 0});
        if (c.record)
            rows.push_back({&c, "NULL record", 0, true, 0});
    }
    /* the system creates of the live road's chip */
    rows.push_back({&chip_call("ZV_RohcSystemCreate"), "a second system", 0, false, st(ZV_ERR_ROHC_SYSTEM_EXISTS)});
    // These three rows show the order of checks. On chip 0 a good record gives kState and NULL
    // gives ZV_ERR_CONFIG, so the record is judged before the commit. The fragmentation system
    // below behaves alike.
    rows.push_back({&chip_call("ZV_PhsSystemCreate"), "after the commit", 0, false, kState});
    rows.push_back({&chip_call("ZV_PhsSystemCreate"), "chip 4", 4, false, st(ZV_ERR_ZELVANE)});
    rows.push_back({&chip_call("ZV_PhsSystemCreate"), "NULL record", 0, true, st(ZV_ERR_CONFIG)});
    rows.push_back({&chip_call("ZV_IwIpFragmentationSystemCreate"), "after the commit", 0, false, kState});
    rows.push_back({&chip_call("ZV_IwIpFragmentationSystemCreate"), "chip 4", 4, false, st(ZV_ERR_ZELVANE)});
    rows.push_back({&chip_call("ZV_IwIpFragmentationSystemCreate"), "NULL record", 0, true, st(ZV_ERR_CONFIG)});
    run_chip_rows("after commit", rows);

    /* clock recovery of the road's TDM interface: 4 interfaces */
    std::vector<Answer> steps;
    ZV_U32 integer = 0, fraction = 0, limit = 0;
    // The expected result follows from 100,000,000 / (2 x 1,544,000) = 32.38342. The integer part
    // less one is 31, and the rest, 74/193 of 2^32, is 1646775025 or 0x6227CAF1.
    steps.push_back({"ZV_ClockRecDcoDivisorCalc, T1", ZV_ClockRecDcoDivisorCalc(1544000, 100000000, 100, &integer,
                                                                                &fraction, &limit),
                     ZV_OK});
    // Compared on the spot, because the later calls are handed the same output variables and
    // check() sees statuses only.
    EXPECT_EQ(31u, integer);
    EXPECT_EQ(0x6227CAF1u, fraction);
    // 1,544,500 leaves 500 when divided by 1000, and the frequency has to be a whole number of
    // kHz.
    steps.push_back({"ZV_ClockRecDcoDivisorCalc, 1,544,500 Hz",
                     ZV_ClockRecDcoDivisorCalc(1544500, 100000000, 100, &integer, &fraction, &limit),
                     st(ZV_ERR_CONFIG_FREQ_MODULO_1000)});
    steps.push_back({"ZV_ClockRecDcoDivisorCalc, NULL limit",
                     ZV_ClockRecDcoDivisorCalc(1544000, 100000000, 100, &integer, &fraction, nullptr), kAnyError});
    steps.push_back({"ZV_ClockRecDcoHwRegistersGet", ZV_ClockRecDcoHwRegistersGet(), ZV_OK});
    const ZV_tdi_dco_global_params global{0, 0};
    // One bad field per case: bad() spoils a single member of an otherwise good parameter set, and
    // code is the bare error, wrapped by st() where the step is pushed.
    const struct {
        const char *what;
        void (*bad)(ZV_tdi_dco_params &);
        ZV_U32 code;
    } dco_cases[] = {
        {"dco_id 16", [](ZV_tdi_dco_params &p) { p.dco_id = 16; }, ZV_ERR_CLOCK_REC_DCO_ID},
        {"mode 2", [](ZV_tdi_dco_params &p) { p.mode = 2; }, ZV_ERR_CLOCK_REC_DCO_MODE},
        {"framed 2", [](ZV_tdi_dco_params &p) { p.framed = 2; }, ZV_ERR_CLOCK_REC_DCO_FRAMED},
        {"sync_mode 2", [](ZV_tdi_dco_params &p) { p.sync_mode = 2; }, ZV_ERR_CLOCK_REC_DCO_SYNC_MODE},
        {"sync_active_mode 2", [](ZV_tdi_dco_params &p) { p.sync_active_mode = 2; },
         ZV_ERR_CLOCK_REC_DCO_SYNC_ACTIVE_MODE},
    };
    for (const auto &c : dco_cases) {
        // A fresh copy for each case, so that the field spoiled by one case can't cause the
        // refusal expected of the next.
        ZV_tdi_dco_params p = dco_params();
        c.bad(p);
        steps.push_back({std::string("ZV_ClockRecDcoDirectInit, ") + c.what, ZV_ClockRecDcoDirectInit(0, &p, &global),
                         st(c.code)});
    }
    // Answers ZV_OK although the record is NULL, since nothing is read while the capability is
    // off. This step must stay above the line that switches the capability on, where the same call
    // is refused.
    steps.push_back({"ZV_ClockRecDcoGlobalDirectInit without the global DCO set-up, NULL record",
                     ZV_ClockRecDcoGlobalDirectInit(0, nullptr), ZV_OK});
    /* a chip with the global DCO set-up checks the global values first */
    EXPECT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_GLOBAL_DCO_INIT, 1));
    {
        // Each global record has one value out of range and the other at zero, so the code tells
        // which of the two was refused.
        const ZV_tdi_dco_global_params delay{4, 0}, selection{0, 6};
        const ZV_tdi_dco_params p = dco_params();
        steps.push_back({"ZV_ClockRecDcoGlobalDirectInit, sync_delay 4", ZV_ClockRecDcoGlobalDirectInit(0, &delay),
                         st(ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY)});
        steps.push_back({"ZV_ClockRecDcoGlobalDirectInit, clock_selection 6",
                         ZV_ClockRecDcoGlobalDirectInit(0, &selection), st(ZV_ERR_CLOCK_REC_DCO_CLK_SOURCE)});
        steps.push_back({"ZV_ClockRecDcoGlobalDirectInit, NULL record", ZV_ClockRecDcoGlobalDirectInit(0, nullptr),
                         kAnyError});
        // The DCO parameters are good here. The refusal shows that the direct init also checks the
        // global record when the chip has the capability.
        steps.push_back({"ZV_ClockRecDcoDirectInit, global sync_delay 4", ZV_ClockRecDcoDirectInit(0, &p, &delay),
                         st(ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY)});
        steps.push_back({"ZV_ClockRecDcoDirectInit, global clock_selection 6",
                         ZV_ClockRecDcoDirectInit(0, &p, &selection), st(ZV_ERR_CLOCK_REC_DCO_CLK_SOURCE)});
        steps.push_back({"ZV_ClockRecDcoDirectInit, NULL global record", ZV_ClockRecDcoDirectInit(0, &p, nullptr),
                         kAnyError});
    }
    // Puts the chip back as the road had it, so that the remaining steps and the release don't run
    // with a capability the road was not brought up with.
    EXPECT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_GLOBAL_DCO_INIT, 0));
    ZV_clock_rec_tdi_dco_hw_reg regs{};
    // Four interfaces are numbered 0 to 3, so 4 is the first one out of range.
    steps.push_back({"ZV_ClockRecTdiDcoHwRegRead, interface 4 of 4",
                     ZV_ClockRecTdiDcoHwRegRead(0, 4, ZV_CESOP_PORT_IF_TDM, &regs), st(ZV_ERR_CLOCK_REC_IF_ID_INVALID)});
    // Interface 1 is accepted for TDM, so the refusal here comes from the framer side having no
    // registry and not from the number.
    steps.push_back({"ZV_ClockRecTdiDcoHwRegRead, framer interface (no registry)",
                     ZV_ClockRecTdiDcoHwRegRead(0, 1, ZV_CESOP_PORT_IF_FRAMER, &regs),
                     st(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED)});
    ZV_clock_rec_stats stats{};
    steps.push_back({"ZV_ClockRecStatistics", ZV_ClockRecStatistics(0, 1, &stats, ZV_CESOP_PORT_IF_TDM), ZV_OK});
    steps.push_back({"ZV_ClockRecStatistics, interface 4 of 4",
                     ZV_ClockRecStatistics(0, 4, &stats, ZV_CESOP_PORT_IF_TDM), st(ZV_ERR_CLOCK_REC_IF_ID_INVALID)});
    steps.push_back({"ZV_ClockRecStatistics, framer interface (no registry)",
                     ZV_ClockRecStatistics(0, 1, &stats, ZV_CESOP_PORT_IF_FRAMER),
                     st(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED)});
    steps.push_back({"ZV_ClockRecStatisticsReset, interface 4 of 4",
                     ZV_ClockRecStatisticsReset(0, 4, ZV_CESOP_PORT_IF_TDM), st(ZV_ERR_CLOCK_REC_IF_ID_INVALID)});
    steps.push_back({"ZV_ClockRecStatisticsReset, framer interface (no registry)",
                     ZV_ClockRecStatisticsReset(0, 1, ZV_CESOP_PORT_IF_FRAMER),
                     st(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED)});
    steps.push_back({"ZV_ClockRecStatisticsReset", ZV_ClockRecStatisticsReset(0, 1, ZV_CESOP_PORT_IF_TDM), ZV_OK});
    // The answers were gathered while the road was up, so this only compares them; a mismatch
    // reported here does not undo any call.
    check(steps);
    // The release is explicit so that its result is tested, and the registry is examined only
    // after it.
    ASSERT_TRUE(again.release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
}

/* The calls whose phase is checked before anything of the chip is looked
   at: the road's handles after release and before the next init. ROHC
   compressor restart checks the phase and nothing else. */
TEST_F(AbuseTdmHc, PhaseAnswersOutsideTheDriversLife)
{
    ASSERT_TRUE(road().up());
    // A copy and not a reference: the handle values are needed after the release, when they are
    // stale.
    const H h = road().h;
    ASSERT_TRUE(road().release());
    for (const char *phase : {"after release", "before init"}) {
        // Both records hold the sizes used in the table, so kState can't be mistaken for a
        // complaint about a value.
        const ZV_iw_ip_defrag_hash hash{6};
        const ZV_iw_ip_defrag_context context{4};
        check({
            {std::string("ZV_RohcCompressorRestart, ") + phase, ZV_RohcCompressorRestart(h.hc_compressor), kState},
            {std::string("ZV_IwIpDefragHashPoolCreate, ") + phase, ZV_IwIpDefragHashPoolCreate(h.ip_frag, &hash),
             kState},
            {std::string("ZV_IwIpDefragContextPoolCreate, ") + phase,
             ZV_IwIpDefragContextPoolCreate(h.ip_frag, &context), kState},
        });
        // Turns the released state of the first pass into the "before init" state of the second.
        // Moved to the top of the loop, it would make the first pass run on a reset simulator too.
        zsim::install_and_reset();
    }
}

/* The IPHC debug call does nothing and answers ZV_OK, on any handle. */
TEST_F(AbuseTdmHc, IphcDebugDoesNothingOnTheItdmRoad)
{
    // The variant has to be chosen before the road is brought up.
    use(FullRoad::Variant::Itdm);
    ASSERT_TRUE(road().up());
    const H &h = road().h;
    ZV_U32 area[192];
    // A known pattern makes a write visible: four bytes of 0x5A read back as 0x5A5A5A5A, whereas a
    // zeroed buffer could not show that zeros had been copied in.
    std::memset(area, 0x5A, sizeof area);
    EXPECT_EQ(ZV_OK, ZV_IphcDebug(h.hc_system, area));
    EXPECT_EQ(0x5A5A5A5Au, area[0]) << "nothing copied";
    EXPECT_EQ(ZV_OK, ZV_IphcDebug(0, nullptr));
    // Confirms that the debug calls returned without leaving the registry locked.
    EXPECT_TRUE(zdrv_test::registry_lock_free());
    // The ITDM road already has its IPHC system, so a good record on chip 0 is refused as a second
    // one. Both sides go through hex() so that a mismatch prints as readable status codes.
    EXPECT_EQ(hex(ZV_STATUS_OF(ZV_ERR_IPHC_SYSTEM_EXISTS)), hex(chip_call("ZV_IphcSystemCreate").run(0, false)));
    ASSERT_TRUE(road().release());
}

} // namespace abuse_tdm_hc
