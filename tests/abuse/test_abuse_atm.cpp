// Bad input on the ATM calls of the full road (ATM core, ABR, OAM, AAL0
// groups, cell switching, SRTS, AAL1/CES, AAL2 and IMA), one row per call and
// kind of bad input, in each phase of the driver's life: the road's handles
// after its release, before the next init and after it; then on the road
// brought up again a zero handle, another class's, another chip's and NULL
// for the record, and the refusals the calls name for their live objects.
//
// Calls whose subject is a chip rather than an object have a table of their
// own: a zero handle is chip 0 there, a live chip. The road keeps no ABR
// channel (its ATM records leave ABR off), so the ABR calls are given ABR
// handles that name no channel. The road's objects are joined by a receive
// PM table made on top of it.
#define ZVI_SOURCE "../tests/abuse/test_abuse_atm"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abuse_rows.h"

namespace {

using namespace zdrv_abuse;

// Lets the tables below give an expected answer as a ZV_ERR code and still compare it with what a
// call returns, which is a status. It is constexpr, so it costs nothing inside the static tables.
constexpr ZV_U32 atmab_st(ZV_U32 e) { return ZV_STATUS_OF(e); }

/* ABR handles of chip 0 that name no channel: class 22 (receive), 23 (transmit). */
constexpr ZV_handle kAtmabAbrRx = 0x58000000u, kAtmabAbrTx = 0x5C000000u;
/* A transparent receive channel handle of chip 0 (class 1, subtype 23) that
   names no channel: the road's transparent line carries PWE3 channels. */
constexpr ZV_handle kAtmabTransRx = 0x05700005u;

/* Objects made on top of the road after its build, the same on every road. */
struct AtmabExtra {
    // Stays 0 until atmab_make_extra has succeeded once. It is kept apart from H because H holds
    // the handles the road makes itself, while this table is made by the tests after the road is
    // up.
    ZV_handle pm_rx = 0;
};
// Shared at namespace scope because the lambdas in the call tables capture nothing and get only
// the handle, H and the NULL flag as arguments. Each atmab_make_extra overwrites it. The rows
// after release, before init and after init therefore use the first road's handle, and the rows
// after commit use the second road's.
AtmabExtra atmab_extra;

::testing::AssertionResult atmab_make_extra()
{
    // A block size of 1024 is one the driver takes. The live rows use the same record with 0x8000
    // to get the refusal, so the two must stay on opposite sides of the limit.
    const ZV_atm_pm_rx rx{1024};
    const ZV_handle t = ZV_PmTableCreate(0, 0, &rx);
    // A create call answers a handle or an error in the same word, so the result has to be tested
    // before it is stored. On failure atmab_extra keeps its earlier value and the caller's
    // ASSERT_TRUE stops the test.
    if (ZV_ERROR_P(t))
        return ::testing::AssertionFailure() << "receive PM table: " << hex(t);
    atmab_extra.pm_rx = t;
    return ::testing::AssertionSuccess();
}

// Builds a sound system record for the create calls. A row that wants a refusal changes one field
// of the returned copy, such as tick_period, so that no other field can be the cause of the
// answer.
ZV_ima_system atmab_ima_system()
{
    // Static storage keeps the two device modes alive after the return, so a pointer to them
    // inside the returned record would still be good when the caller passes it on. All callers
    // share this one array, so it must not be changed for a single row.
    static ZV_ima_atm_device modes[2] = {{0, 0, 0, 1, 0, 0}, {255, 255, 0, 0, 0, 0}};
    return zdrv_test::road_ima_system(modes);
}

// Gives all six alarm settings as ZV_IMA_NONE. The link calls that use it are tested for their
// handle and for a NULL record, so the alarm values only have to be there and be neutral.
ZV_ima_link_alarm atmab_alarm()
{
    return ZV_ima_link_alarm{ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE};
}

/* The calls on a handle of an object (or of the system that makes one). */
const std::vector<Call> &atmab_calls()
{
    // Each entry gives the name, a function that picks the sound handle, the call itself, whether
    // it has a record that can be NULL, the answer expected outside the driver's life, and the
    // answer to a handle of another class. An answer of 0 names no particular status. The table is
    // static because rows keep pointers to its entries; a local vector would leave them dangling.
    static const std::vector<Call> table = {
        /* ---- turnaround ---- */
        {"ZV_AtmTurnaroundEnable", [](const H &h) { return h.aal5_rx; },
         [](ZV_handle s, const H &, bool n) {
             // The record is sound and is built anew for each run, so a refusal comes from the
             // handle, from the phase, or from the NULL that the flag n puts in the record's
             // place.
             ZV_atm_turnaround t{1, 0, 60};
             return ZV_AtmTurnaroundEnable(s, rec(t, n));
         },
         true, kState, kHandle},
        {"ZV_AtmTurnaroundDisable", [](const H &h) { return h.aal5_rx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_atm_turnaround t{1, 0, 60};
             return ZV_AtmTurnaroundDisable(s, rec(t, n));
         },
         true, kState, kHandle},
        /* a handle names its chip in bits 19-18: any handle of chip 0 is
           chip 0, where the road has not switched turnaround on */
        {"ZV_AtmTurnaroundGlobalEnable", [](const H &h) { return h.atm_device; },
         [](ZV_handle s, const H &, bool) { return ZV_AtmTurnaroundGlobalEnable(s); }, false, kState, 0},
        {"ZV_AtmTurnaroundGlobalDisable", [](const H &h) { return h.atm_device; },
         [](ZV_handle s, const H &, bool) { return ZV_AtmTurnaroundGlobalDisable(s); }, false, kState, 0},

        /* ---- OAM performance monitoring ---- */
        {"ZV_PmTableDelete", [](const H &) { return atmab_extra.pm_rx; },
         [](ZV_handle s, const H &, bool) { return ZV_PmTableDelete(s); }, false, 0, kHandle},
        {"ZV_PmTableStatistics", [](const H &) { return atmab_extra.pm_rx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_pm_rx st{};
             return ZV_PmTableStatistics(s, n ? nullptr : &st);
         },
         true, kState, kHandle},
        {"ZV_PmEnable", [](const H &h) { return h.aal5_rx; },
         [](ZV_handle s, const H &, bool) { return ZV_PmEnable(s, atmab_extra.pm_rx); }, false, kState, kHandle},
        {"ZV_PmDisable", [](const H &h) { return h.aal5_rx; },
         [](ZV_handle s, const H &, bool) { return ZV_PmDisable(s, atmab_extra.pm_rx); }, false, kState, kHandle},

        /* ---- reassembly time-outs ---- */
        {"ZV_ScanReassemblyTimeout", [](const H &h) { return h.atm_device; },
         [](ZV_handle s, const H &, bool) { return ZV_ScanReassemblyTimeout(s, 5); }, false, kState, kHandle},

        /* ---- UPC tables ---- */
        {"ZV_UpcTableModify", [](const H &h) { return h.upc_table; },
         [](ZV_handle s, const H &, bool n) {
             // The modified values differ from those used to create tables here (2000 in place of
             // 1000), so this would be a real change if a bad handle were taken for a live table.
             ZV_atm_upc_cbr c{2000, 50, 1, 1, 0};
             return ZV_UpcTableModify(s, 0, n ? nullptr : &c);
         },
         true, kState, atmab_st(ZV_ERR_UPCT)},
        {"ZV_UpcTableDelete", [](const H &h) { return h.upc_table; },
         [](ZV_handle s, const H &, bool) { return ZV_UpcTableDelete(s); }, false, 0, kHandle},
        {"ZV_UpcTableDetach", [](const H &h) { return h.aal5_rx; },
         [](ZV_handle s, const H &, bool) { return ZV_UpcTableDetach(s); }, false, 0, atmab_st(ZV_ERR_CHANNEL)},

        /* ---- VC groups ---- */
        {"ZV_VcGroupCreate", [](const H &h) { return h.atm_device; },
         [](ZV_handle s, const H &, bool n) {
             // The group record holds only a pointer to its shaping parameters, so these need
             // storage of their own that lives at least as long as the call. The record's type
             // field must match what is pointed to.
             static ZV_atm_shaping_unshaped unshaped{1};
             ZV_atm_vc_group c{ZV_ATM_SHAPING_UNSHAPED, &unshaped, 0, 0};
             // The create call answers a handle or an error, so its result goes through ZV_status
             // to be compared in the same column as the calls that answer a status directly.
             return ZV_status(ZV_VcGroupCreate(s, rec(c, n)));
         },
         true, kState, atmab_st(ZV_ERR_DEVICE)},
        {"ZV_VcGroupModify", [](const H &h) { return h.vc_group; },
         [](ZV_handle s, const H &, bool n) {
             static ZV_atm_shaping_unshaped unshaped{1};
             ZV_atm_vc_group c{ZV_ATM_SHAPING_UNSHAPED, &unshaped, 0, 0};
             return ZV_VcGroupModify(s, ZV_VC_GROUP_MOD_SHAPING, rec(c, n));
         },
         true, kState, kHandle},
        {"ZV_VcGroupDisable", [](const H &h) { return h.vc_group; },
         [](ZV_handle s, const H &, bool) { return ZV_VcGroupDisable(s); }, false, kState, kHandle},
        {"ZV_VcGroupDelete", [](const H &h) { return h.vc_group; },
         [](ZV_handle s, const H &, bool) { return ZV_VcGroupDelete(s); }, false, kState, kHandle},

        /* ---- ABR ---- */
        {"ZV_AbrChannelCreate", [](const H &h) { return h.aal5_tx; },
         [](ZV_handle s, const H &, bool n) {
             // The unnamed fields stay zero. The rates are kept in order, with the initial rate of
             // 500 between the minimum of 100 and the peak of 1000, so that the rates give no
             // reason of their own for a refusal.
             ZV_tx_abr_sd c{};
             c.nrm = 32, c.mcr = 100, c.pcr = 1000, c.initial_rate = 500;
             return ZV_status(ZV_AbrChannelCreate(s, 1, rec(c, n)));
         },
         true, kState, 0},
        {"ZV_AbrChannelConnect", [](const H &) { return kAtmabAbrRx; },
         [](ZV_handle s, const H &, bool n) {
             // This call takes its channels inside the record, so the handle under test is placed
             // there and not in the first argument. In the NULL record row the handle therefore
             // never reaches the driver at all.
             ZV_abr_sd_ch_connection c{s, kAtmabAbrTx};
             return ZV_AbrChannelConnect(0, rec(c, n));
         },
         true, kState, 0},
        {"ZV_AbrChannelModify", [](const H &) { return kAtmabAbrRx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_rx_abr_sd c{1, 0, 1, 0, 0};
             return ZV_AbrChannelModify(s, 0x10000000u, rec(c, n));
         },
         true, kState, kHandle},
        {"ZV_AbrChannelStatistics", [](const H &) { return kAtmabAbrRx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_abr_rx st{};
             return ZV_AbrChannelStatistics(s, rec(st, n));
         },
         true, kState, kHandle},
        {"ZV_AbrChannelDelete", [](const H &) { return kAtmabAbrRx; },
         [](ZV_handle s, const H &, bool) { return ZV_AbrChannelDelete(s); }, false, kState, kHandle},
        {"ZV_AbrEnable", [](const H &) { return kAtmabAbrRx; },
         [](ZV_handle s, const H &, bool) { return ZV_AbrEnable(s, kAtmabAbrTx); }, false, kState, kHandle},
        {"ZV_AbrDisable", [](const H &) { return kAtmabAbrRx; },
         [](ZV_handle s, const H &, bool) { return ZV_AbrDisable(s, kAtmabAbrTx); }, false, kState, kHandle},
        {"ZV_AbrChannelRate", [](const H &h) { return h.aal5_tx; },
         [](ZV_handle s, const H &, bool n) {
             // The call writes its answer through a pointer, so the NULL row takes away the place
             // for the result rather than an input. The same pattern serves the statistics calls
             // and the CDV call.
             ZV_U32 rate = 0;
             return ZV_AbrChannelRate(s, rec(rate, n));
         },
         true, kState, kHandle},

        /* ---- OAM fault management ---- */
        {"ZV_OamSendEnable", [](const H &h) { return h.aal5_tx; },
         [](ZV_handle s, const H &, bool) { return ZV_OamSendEnable(s, 0, 0x80000000u); }, false, kState,
         atmab_st(ZV_ERR_CHANNEL)},
        {"ZV_OamSendDisable", [](const H &h) { return h.aal5_tx; },
         [](ZV_handle s, const H &, bool) { return ZV_OamSendDisable(s); }, false, kState, atmab_st(ZV_ERR_CHANNEL)},

        /* ---- AAL0 groups ---- */
        {"ZV_Aal0GroupMemberDelete", [](const H &h) { return h.aal0_group; },
         [](ZV_handle s, const H &h, bool n) {
             // VPI 0, VCI 43 is a member the road's group really has:
             // DoubleDeletesAndChangesOfWhatIsEnabled deletes it once with ZV_OK. A refusal here
             // is thus not for a missing member. The member record only points to v, so v must
             // stay in scope until the call returns.
             ZV_aal0_group_member_vpivci v{};
             v.vpi = 0, v.vci = 43, v.count = 1;
             ZV_aal0_group_member m{};
             m.vpivci = &v;
             return ZV_Aal0GroupMemberDelete(s, h.atm_device, rec(m, n));
         },
         true, 0, kHandle},
        {"ZV_Aal0GroupMemberStatistics", [](const H &h) { return h.aal0_group; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_aal0_group_member_vpivci v{};
             v.vpi = 0, v.vci = 43, v.count = 1;
             ZV_aal0_group_member m{};
             m.vpivci = &v;
             ZV_stats_aal0_rx_member st{};
             // The NULL row takes away the statistics here and always gives the member. The reset
             // call below does the opposite, and its NULL statistics have a live row of their own.
             return ZV_Aal0GroupMemberStatistics(s, h.atm_device, &m, rec(st, n));
         },
         true, 0, kHandle},
        {"ZV_Aal0GroupMemberStatisticsReset", [](const H &h) { return h.aal0_group; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_aal0_group_member_vpivci v{};
             v.vpi = 0, v.vci = 43, v.count = 1;
             ZV_aal0_group_member m{};
             m.vpivci = &v;
             ZV_stats_aal0_rx_member st{};
             // The member is what becomes NULL here. The statistics record stays valid, so the two
             // pointer arguments are never bad together and an answer can be put down to one of
             // them.
             return ZV_Aal0GroupMemberStatisticsReset(s, h.atm_device, rec(m, n), &st);
         },
         true, 0, kHandle},

        /* ---- cell switching: the road's queue nodes are of other kinds ---- */
        {"ZV_QNodeModify", [](const H &h) { return h.atm_qnode; },
         [](ZV_handle s, const H &, bool n) {
             // The subject is a live queue node, yet not of the kind this record describes. The
             // handle of another class used after the commit is a queue node too, which is why the
             // expected answer there is ZV_ERR_QNODE and not kHandle.
             ZV_qnode_atmsw c{};
             return ZV_QNodeModify(s, 0x8000u, rec(c, n));
         },
         true, 0, atmab_st(ZV_ERR_QNODE)},

        /* ---- AAL1 circuit emulation ---- */
        {"ZV_CesChannelCreate", [](const H &h) { return h.aal1_tx; },
         [](ZV_handle s, const H &h, bool n) {
             // The second channel, kAtmabTransRx, names nothing: 0x05700005 has class 1 in its top
             // six bits, 23 in the next six, chip 0 in bits 19-18 and index 5. With a sound first
             // handle the call would still be refused, so no row here can build a CES channel by
             // accident.
             ZV_ch_ces c{};
             c.ring_length = 8;
             return ZV_CesChannelCreate(s, kAtmabTransRx, h.ces_qnode, rec(c, n));
         },
         true, kState, atmab_st(ZV_ERR_CES_CHANNEL)},
        {"ZV_CesChannelModify", [](const H &h) { return h.aal1_tx; },
         [](ZV_handle s, const H &, bool n) {
             // Uses the same absent transparent channel as the create call. A handle of another
             // class must be answered with ZV_ERR_CES_CHANNEL, which shows that the pair of
             // channels is judged as a pair and not by the general handle check.
             ZV_ch_ces c{};
             c.ring_length = 8;
             return ZV_CesChannelModify(s, kAtmabTransRx, 0x8000u, rec(c, n));
         },
         true, kState, atmab_st(ZV_ERR_CES_CHANNEL)},
        {"ZV_CesChannelGetCDV", [](const H &h) { return h.aal1_tx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_S16 cdv = 0;
             return ZV_CesChannelGetCDV(s, rec(cdv, n));
         },
         true, kState, 0},

        /* ---- AAL2 CIDs ---- */
        {"ZV_CidCreate", [](const H &h) { return h.cid_group; },
         [](ZV_handle s, const H &h, bool) {
             // The fifth value is 0, which means the CID uses the group's queue; ZV_CidGroupCreate
             // below sets it to 1 for a queue of its own. The flag n is ignored, so no NULL row
             // may be asked for here.
             ZV_cid_cps c{0, 0, 0x21, 0, 0, 0, 0};
             return ZV_status(ZV_CidCreate(s, h.cid_qnode, h.cps_qnode, ZV_CID_CPS, 20, &c));
         },
         false /* a CPS CID on a group takes the group's queue, not a record */, kState, 0},
        {"ZV_CidGroupCreate", [](const H &h) { return h.aal2_tx; },
         [](ZV_handle s, const H &h, bool n) {
             // With 0 as the fifth value the answer on the live road would be
             // ZV_ERR_AAL2_TXQUEUE_ALREADY_INITIALIZED, because the road's group has built that
             // queue. Asking for a separate queue keeps that refusal out of these rows.
             ZV_cid_cps c{0, 0, 0x21, 0, 1, 0, 0}; /* a queue of its own */
             return ZV_status(ZV_CidGroupCreate(s, h.cid_qnode, h.cps_qnode, ZV_CID_CPS, n ? nullptr : &c));
         },
         true, 0, 0},
        {"ZV_CidGroupDelete", [](const H &h) { return h.cid_group; },
         [](ZV_handle s, const H &, bool) { return ZV_CidGroupDelete(s); }, false, kState, 0},

        /* ---- IMA ---- */
        {"ZV_ImaSystemExtend", [](const H &h) { return h.ima_system; },
         [](ZV_handle s, const H &, bool n) {
             // Port interface 5 is in range, so on the committed road the record itself is fine
             // and only the state is wrong. The live rows use 20 for the range check.
             ZV_ima_system_extend e{5, 2};
             return ZV_ImaSystemExtend(s, rec(e, n));
         },
         true, 0, kHandle},
        {"ZV_ImaEvent", [](const H &h) { return h.ima_system; },
         [](ZV_handle s, const H &, bool n) {
             ZV_ima_event e{0};
             return ZV_ImaEvent(s, rec(e, n));
         },
         true, kState, kHandle},
        {"ZV_ImaGroupTranslateLinkSet", [](const H &h) { return h.ima_system; },
         [](ZV_handle s, const H &, bool n) {
             // One flag turns both output pointers to NULL at once. The link set 0x3 has two bits
             // set, and out has 32 places, enough for each bit of a 32-bit set.
             ZV_U32 count = 0, out[32] = {};
             return ZV_ImaGroupTranslateLinkSet(s, 0, 0x3, 1, rec(count, n), n ? nullptr : out);
         },
         true, kState, kHandle},
        {"ZV_ImaGroupLasr", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &h, bool) { return ZV_ImaGroupLasr(h.ima_system, s, 0x1, 1); }, false, kState,
         kHandle},
        {"ZV_ImaGroupModifyScci", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &, bool) { return ZV_ImaGroupModifyScci(s, 0x12); }, false, kState, kHandle},
        {"ZV_ImaGroupReconfigure", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &, bool n) {
             // The fill has to come before flags is cleared, since memset writes over the whole
             // record, the zeroes of the initialiser included. The result is all ones in each
             // field but flags.
             ZV_ima_group_reconfig c{};
             std::memset(&c, 0xFF, sizeof c);
             c.flags = 0;
             return ZV_ImaGroupReconfigure(s, rec(c, n));
         },
         true, kState, kHandle},
        /* the record is optional: NULL clears only the group's counts */
        {"ZV_ImaGroupStatisticsReset", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &, bool) {
             ZV_ima_group_statistics st{};
             return ZV_ImaGroupStatisticsReset(s, &st);
         },
         false, kState, kHandle},
        {"ZV_ImaGroupUninhibit", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &h, bool) { return ZV_ImaGroupUninhibit(h.ima_system, s); }, false, kState,
         kHandle},
        {"ZV_ImaLinkAdd", [](const H &h) { return h.ima_group; },
         [](ZV_handle s, const H &h, bool n) {
             // The same IMA device is given for both directions, with any link ID allowed. The
             // record is sound, so the rows turn on the group handle and on NULL.
             ZV_ima_link l{2, ZV_IMA_LINK_ID_ANY, atmab_alarm()};
             return ZV_status(ZV_ImaLinkAdd(s, h.ima_devices[1], h.ima_devices[1], rec(l, n)));
         },
         true, kState, kHandle},
        {"ZV_ImaLinkReconfigure", [](const H &h) { return h.ima_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_ima_link_alarm a = atmab_alarm();
             return ZV_ImaLinkReconfigure(s, rec(a, n));
         },
         true, kState, kHandle},
        {"ZV_ImaLinkStatisticsReset", [](const H &h) { return h.ima_links[0]; },
         [](ZV_handle s, const H &, bool) {
             // The record is optional here as well, so the entry asks for no NULL row. The end of
             // atm_every_phase passes nullptr to this call on a live link and expects ZV_OK.
             ZV_ima_link_statistics st{};
             return ZV_ImaLinkStatisticsReset(s, &st);
         },
         false, kState, kHandle},
        {"ZV_ImaLinkUninhibit", [](const H &h) { return h.ima_links[0]; },
         [](ZV_handle s, const H &h, bool) { return ZV_ImaLinkUninhibit(h.ima_group, s); }, false, kState, kHandle},
    };
    return table;
}

/* The calls whose subject is a chip: `s` is the chip's number (0, the
   road's; 1, a chip the road does not bring up). A zero handle is chip 0
   here, so these have rows of their own. */
struct AtmabChipCall {
    // Reuses Call so that stale_rows can handle these entries like the others. Its subject
    // function returns 0, which is chip 0, and its last field goes unused after the commit, where
    // the chip rows are made by hand.
    Call call;
    ZV_U32 after_init; /* expected after driver init; kLegal: a sound call then */
};
// Marks an entry to be left out of the rows after init. It is compared with after_init and never
// with an answer, so it must not equal a status some entry expects, or that entry's row would
// vanish without a word.
constexpr ZV_U32 kAtmabLegal = 1;

// The rows made in atm_every_phase hold pointers to the Call inside each entry, so the table must
// stay static and unchanged while they are in use.
const std::vector<AtmabChipCall> &atmab_chip_calls()
{
    static const std::vector<AtmabChipCall> table = {
        {{"ZV_UpcTableCreate", [](const H &) { return ZV_handle{0}; },
          [](ZV_handle s, const H &, bool n) {
              ZV_atm_upc_cbr c{1000, 50, 0, 0, 0};
              return ZV_status(ZV_UpcTableCreate(s, 0, n ? nullptr : &c));
          },
          true, kState, 0},
         0 /* its tables exist from the commit on */},
        {{"ZV_PmTableCreate", [](const H &) { return ZV_handle{0}; },
          [](ZV_handle s, const H &, bool n) {
              // This call is sound as soon as the driver is up, hence kAtmabLegal. A row after
              // init would make a table instead of being refused, and would add an object to the
              // road whose handles are compared later.
              const ZV_atm_pm_rx rx{1024};
              return ZV_status(ZV_PmTableCreate(s, 0, n ? nullptr : &rx));
          },
          true, kState, 0},
         kAtmabLegal},
        {{"ZV_CalendarWheelTimeoutInit", [](const H &) { return ZV_handle{0}; },
          [](ZV_handle s, const H &, bool) { return ZV_CalendarWheelTimeoutInit(s, 16, 0, 0); }, false, 0, 0},
         atmab_st(ZV_ERR_RAS_TIMEOUT) /* granularity 0 */},
        {{"ZV_TguRasTimeoutInitTimeout", [](const H &) { return ZV_handle{0}; },
          [](ZV_handle s, const H &, bool) { return ZV_TguRasTimeoutInitTimeout(s, 2000, 5000, 20, 0); }, false, 0,
          0},
         atmab_st(ZV_ERR_PORT) /* port 20 */},
        {{"ZV_OamGlobalGenerationEnable", [](const H &) { return ZV_handle{0}; },
          [](ZV_handle s, const H &, bool) { return ZV_OamGlobalGenerationEnable(ZV_U32(s) << 18); }, false, kState,
          0},
         kState},
        {{"ZV_OamGlobalGenerationDisable", [](const H &) { return ZV_handle{0}; },
          [](ZV_handle s, const H &, bool) { return ZV_OamGlobalGenerationDisable(ZV_U32(s) << 18); }, false, kState,
          0},
         kState},
        {{"ZV_OamFmModify", [](const H &) { return ZV_handle{0}; },
          [](ZV_handle s, const H &, bool n) {
              ZV_feature_oam_fm f{};
              for (ZV_U32 &p : f.parameter)
                  p = 0x11110000u;
              f.options = 1;
              // This call takes its chip in handle form, with the number in bits 19-18, so the
              // plain chip number is shifted into place: chip 0 stays 0 and chip 1 becomes
              // 0x40000. Passed unshifted, 1 would still mean chip 0.
              return ZV_OamFmModify(ZV_U32(s) << 18, 1, rec(f, n));
          },
          /* the chip before the state: no chip exists outside the driver's life */
          true, atmab_st(ZV_ERR_ZELVANE), 0},
         kState},
        {{"ZV_OamStateQuery", [](const H &) { return ZV_handle{0}; },
          [](ZV_handle s, const H &, bool n) {
              // Kind 0 is a kind the call knows, so after init the answer is about the state. The
              // live rows ask for kind 4 to be refused for the kind itself.
              ZV_oam_fm_query q{0, {}};
              return ZV_OamStateQuery(s, rec(q, n));
          },
          true, kState, 0},
         kState},
        {{"ZV_ImaSystemCreate", [](const H &) { return ZV_handle{0}; },
          [](ZV_handle s, const H &, bool n) {
              ZV_ima_system c = atmab_ima_system();
              return ZV_status(ZV_ImaSystemCreate(s, rec(c, n)));
          },
          true, kState, 0},
         kAtmabLegal},
    };
    return table;
}

/* Rows on the live road where a call names its refusal of a live object or
   of a value out of its range. */
void atmab_live_rows(const H &h, std::vector<Row> &rows)
{
    // Joins a call from the list below to one input, one subject and one answer. Several entries
    // may share a call: "ZV_OamSendEnable (mask 0)" runs once on a transmit and once on a receive
    // channel, with different answers.
    struct Named {
        // Must match a name in own letter for letter, as the lookup compares the text.
        const char *call;
        const char *input;
        ZV_handle subject;
        ZV_U32 expected;
    };
    // Leaves the subject function null and asks for no NULL record, because each row brings its
    // own handle. These calls must therefore not be passed to stale_rows or to the loop over
    // atmab_calls, which need a subject function.
    const auto mk = [](const char *name, ZV_U32 (*run)(ZV_handle, const H &, bool)) {
        return Call{name, nullptr, run, false};
    };
    // Static because the rows point into it and are run after this function has returned. The
    // lambdas turn into plain function pointers, so they can capture nothing and must read what
    // they need from s, H or atmab_extra.
    static const std::vector<Call> own = {
        mk("ZV_AtmTurnaroundEnable", [](ZV_handle s, const H &, bool) {
             ZV_atm_turnaround t{1, 0, 60};
             return ZV_AtmTurnaroundEnable(s, &t);
         }),
        mk("ZV_AtmTurnaroundDisable", [](ZV_handle s, const H &, bool) {
             ZV_atm_turnaround t{1, 0, 60};
             return ZV_AtmTurnaroundDisable(s, &t);
         }),
        mk("ZV_AtmTurnaroundGlobalEnable", [](ZV_handle s, const H &, bool) { return ZV_AtmTurnaroundGlobalEnable(s); }),
        mk("ZV_PmTableStatistics", [](ZV_handle s, const H &, bool) { return ZV_PmTableStatistics(s, nullptr); }),
        mk("ZV_PmDisable", [](ZV_handle s, const H &, bool) { return ZV_PmDisable(s, atmab_extra.pm_rx); }),
        mk("ZV_ScanReassemblyTimeout", [](ZV_handle s, const H &, bool) { return ZV_ScanReassemblyTimeout(s, 5); }),
        mk("ZV_UpcTableModify (mode 19)", [](ZV_handle s, const H &, bool) {
             ZV_atm_upc_cbr c{1000, 50, 1, 1, 0};
             return ZV_UpcTableModify(s, 19, &c);
         }),
        mk("ZV_UpcTableModify (PCR 0)", [](ZV_handle s, const H &, bool) {
             ZV_atm_upc_cbr c{0, 50, 1, 1, 0};
             return ZV_UpcTableModify(s, 0, &c);
         }),
        mk("ZV_VcGroupCreate (VBR)", [](ZV_handle s, const H &, bool) {
             // The shaping type says VBR while the parameters are those of an unshaped group. The
             // call must refuse the type before it reads the parameters as VBR ones, which would
             // be longer or differently laid out data.
             static ZV_atm_shaping_unshaped unshaped{1};
             ZV_atm_vc_group c{ZV_ATM_SHAPING_VBR, &unshaped, 0, 0};
             return ZV_status(ZV_VcGroupCreate(s, &c));
         }),
        mk("ZV_VcGroupModify (mask 4)", [](ZV_handle s, const H &, bool) {
             static ZV_atm_shaping_unshaped unshaped{1};
             ZV_atm_vc_group c{ZV_ATM_SHAPING_UNSHAPED, &unshaped, 0, 0};
             return ZV_VcGroupModify(s, 0x4, &c);
         }),
        mk("ZV_AbrChannelCreate (type 1)", [](ZV_handle s, const H &, bool) {
             ZV_tx_abr_sd c{};
             c.nrm = 32, c.mcr = 100, c.pcr = 1000, c.initial_rate = 500;
             return ZV_status(ZV_AbrChannelCreate(s, 1, &c));
         }),
        mk("ZV_AbrChannelCreate (type 0)", [](ZV_handle s, const H &, bool) {
             // The same record as for type 1, so the type is the sole difference. Type 0 is
             // answered with ZV_ERR_ABR_NOT_SET although ABR is also off on the chip, so the type
             // is checked before the chip's setting.
             ZV_tx_abr_sd c{};
             c.nrm = 32, c.mcr = 100, c.pcr = 1000, c.initial_rate = 500;
             return ZV_status(ZV_AbrChannelCreate(s, 0, &c));
         }),
        mk("ZV_AbrChannelRate", [](ZV_handle s, const H &, bool) {
             ZV_U32 rate = 0;
             return ZV_AbrChannelRate(s, &rate);
         }),
        mk("ZV_OamSendEnable (mask bit 18, type 0)", [](ZV_handle s, const H &, bool) { return ZV_OamSendEnable(s, 0, 0x00040000u); }),
        mk("ZV_OamSendEnable (mask 0)", [](ZV_handle s, const H &, bool) { return ZV_OamSendEnable(s, 1, 0); }),
        mk("ZV_OamSendDisable", [](ZV_handle s, const H &, bool) { return ZV_OamSendDisable(s); }),
        mk("ZV_Aal0GroupMemberDelete (no such member)", [](ZV_handle s, const H &h, bool) {
             // Only the VCI is wrong: the group has 43 and is asked for 99. Handle, device and
             // kind are sound, which leaves the missing member as the reason.
             ZV_aal0_group_member_vpivci v{};
             v.vpi = 0, v.vci = 99, v.count = 1;
             ZV_aal0_group_member m{};
             m.vpivci = &v;
             return ZV_Aal0GroupMemberDelete(s, h.atm_device, &m);
         }),
        mk("ZV_Aal0GroupMemberDelete (kind 1)", [](ZV_handle s, const H &h, bool) {
             // Names the member that exists, VCI 43, with kind 1 in place of 0. A refusal here
             // keeps that member in the group for the rows that follow.
             ZV_aal0_group_member_vpivci v{};
             v.vpi = 0, v.vci = 43, v.count = 1;
             ZV_aal0_group_member m{};
             m.kind = 1;
             m.vpivci = &v;
             return ZV_Aal0GroupMemberDelete(s, h.atm_device, &m);
         }),
        mk("ZV_Aal0GroupMemberDelete (a channel for the device)", [](ZV_handle s, const H &h, bool) {
             // Puts a live receive channel where the device belongs. The handle is valid in
             // itself, so the driver has to check its class and not merely whether it names an
             // object.
             ZV_aal0_group_member_vpivci v{};
             v.vpi = 0, v.vci = 43, v.count = 1;
             ZV_aal0_group_member m{};
             m.vpivci = &v;
             return ZV_Aal0GroupMemberDelete(s, h.aal5_rx, &m);
         }),
        mk("ZV_Aal0GroupMemberStatisticsReset (NULL statistics)", [](ZV_handle s, const H &h, bool) {
             ZV_aal0_group_member_vpivci v{};
             v.vpi = 0, v.vci = 43, v.count = 1;
             ZV_aal0_group_member m{};
             m.vpivci = &v;
             return ZV_Aal0GroupMemberStatisticsReset(s, h.atm_device, &m, nullptr);
         }),
        mk("ZV_CesChannelCreate (two receive channels)", [](ZV_handle s, const H &h, bool) {
             // The body equals that of "no transparent channel" below; the subjects make the
             // difference. An AAL1 receive channel gives two receive channels and
             // ZV_ERR_CES_CHANNEL, while the AAL1 transmit channel gets past that check and fails
             // on the absent channel.
             ZV_ch_ces c{};
             c.ring_length = 8;
             return ZV_CesChannelCreate(s, kAtmabTransRx, h.ces_qnode, &c);
         }),
        mk("ZV_CesChannelCreate (not a CES queue node)", [](ZV_handle s, const H &h, bool) {
             // The transparent channel is absent here too, yet the expected answer is
             // ZV_ERR_QNODE. This fixes the order of the checks: the pairing of the channels, then
             // the queue node, then whether the transparent channel exists.
             ZV_ch_ces c{};
             c.ring_length = 8;
             return ZV_CesChannelCreate(s, kAtmabTransRx, h.atm_qnode, &c);
         }),
        mk("ZV_CesChannelCreate (no transparent channel)", [](ZV_handle s, const H &h, bool) {
             ZV_ch_ces c{};
             c.ring_length = 8;
             return ZV_CesChannelCreate(s, kAtmabTransRx, h.ces_qnode, &c);
         }),
        mk("ZV_CesChannelGetCDV (no CES channel)", [](ZV_handle s, const H &, bool) {
             ZV_S16 cdv = 0;
             return ZV_CesChannelGetCDV(s, &cdv);
         }),
        mk("ZV_CidCreate (type 5)", [](ZV_handle s, const H &h, bool) {
             ZV_cid_cps c{0, 0, 0x21, 0, 0, 0, 0};
             return ZV_status(ZV_CidCreate(s, h.cid_qnode, h.cps_qnode, 5, 20, &c));
         }),
        mk("ZV_CidCreate (queue nodes swapped)", [](ZV_handle s, const H &h, bool) {
             ZV_cid_cps c{0, 0, 0x21, 0, 0, 0, 0};
             return ZV_status(ZV_CidCreate(s, h.cps_qnode, h.cid_qnode, ZV_CID_CPS, 20, &c));
         }),
        mk("ZV_CidGroupCreate (a receive channel)", [](ZV_handle s, const H &h, bool) {
             // Asks for a separate queue, so the queue already built by the road's group cannot be
             // the reason. What is left is the direction of the channel, answered with
             // ZV_ERR_MODE.
             ZV_cid_cps c{0, 0, 0x21, 0, 1, 0, 0}; /* a queue of its own */
             return ZV_status(ZV_CidGroupCreate(s, h.cid_qnode, h.cps_qnode, ZV_CID_CPS, &c));
         }),
        mk("ZV_CidGroupCreate (the road group's queue)", [](ZV_handle s, const H &h, bool) {
             ZV_cid_cps c{0, 0, 0x21, 0, 0, 0, 0};
             return ZV_status(ZV_CidGroupCreate(s, h.cid_qnode, h.cps_qnode, ZV_CID_CPS, &c));
         }),
        mk("ZV_ImaSystemExtend (after the commit)", [](ZV_handle s, const H &, bool) {
             ZV_ima_system_extend e{5, 2};
             return ZV_ImaSystemExtend(s, &e);
         }),
        mk("ZV_ImaSystemExtend (NULL record)", [](ZV_handle s, const H &, bool) { return ZV_ImaSystemExtend(s, nullptr); }),
        mk("ZV_ImaSystemExtend (port interface 20)", [](ZV_handle s, const H &, bool) {
             // The road is already committed, so a sound record would get kState. ZV_ERR_CONFIG is
             // expected here and for NULL, which means the record is checked before the state.
             ZV_ima_system_extend e{20, 2};
             return ZV_ImaSystemExtend(s, &e);
         }),
        mk("ZV_ImaGroupTranslateLinkSet (kind 2)", [](ZV_handle s, const H &, bool) {
             ZV_U32 count = 0, out[32] = {};
             return ZV_ImaGroupTranslateLinkSet(s, 0, 0x3, 2, &count, out);
         }),
        mk("ZV_ImaGroupTranslateLinkSet (group 200)", [](ZV_handle s, const H &, bool) {
             ZV_U32 count = 0, out[32] = {};
             return ZV_ImaGroupTranslateLinkSet(s, 200, 0x3, 1, &count, out);
         }),
        mk("ZV_ImaGroupModifyScci (0x100)", [](ZV_handle s, const H &, bool) { return ZV_ImaGroupModifyScci(s, 0x100); }),
        mk("ZV_UpcTableCreate (mode 19)", [](ZV_handle s, const H &, bool) {
             ZV_atm_upc_cbr c{1000, 50, 0, 0, 0};
             return ZV_status(ZV_UpcTableCreate(s, 19, &c));
         }),
        mk("ZV_UpcTableCreate (PCR 0)", [](ZV_handle s, const H &, bool) {
             ZV_atm_upc_cbr c{0, 50, 0, 0, 0};
             return ZV_status(ZV_UpcTableCreate(s, 0, &c));
         }),
        mk("ZV_PmTableCreate (direction 2)", [](ZV_handle s, const H &, bool) {
             const ZV_atm_pm_rx rx{1024};
             return ZV_status(ZV_PmTableCreate(s, 2, &rx));
         }),
        mk("ZV_PmTableCreate (block size 0x8000)", [](ZV_handle s, const H &, bool) {
             // 0x8000 is 32768, against the 1024 that atmab_make_extra uses with success. Chip and
             // direction are the same in both, so the size is the one thing refused.
             const ZV_atm_pm_rx rx{0x8000};
             return ZV_status(ZV_PmTableCreate(s, 0, &rx));
         }),
        mk("ZV_OamFmModify (NULL record)", [](ZV_handle s, const H &, bool) { return ZV_OamFmModify(ZV_U32(s) << 18, 1, nullptr); }),
        mk("ZV_OamFmModify (queue 4)", [](ZV_handle s, const H &, bool) {
             // The mask selects the queue field, so the value 4 is really looked at. With a mask
             // that leaves the queue out, the bad value could pass unnoticed.
             ZV_feature_oam_fm f{};
             f.queue = 4;
             return ZV_OamFmModify(ZV_U32(s) << 18, ZV_OAM_FM_MODIFY_QUEUE, &f);
         }),
        mk("ZV_OamStateQuery (kind 4)", [](ZV_handle s, const H &, bool) {
             ZV_oam_fm_query q{4, {}};
             return ZV_OamStateQuery(s, &q);
         }),
        mk("ZV_ImaSystemCreate (after the commit)", [](ZV_handle s, const H &, bool) {
             ZV_ima_system c = atmab_ima_system();
             return ZV_status(ZV_ImaSystemCreate(s, &c));
         }),
        mk("ZV_ImaSystemCreate (chip 4)", [](ZV_handle, const H &, bool) {
             // Ignores the subject and passes 4 itself. A chip number has two bits in a handle,
             // which gives 0 to 3, so 4 is the first number past them.
             ZV_ima_system c = atmab_ima_system();
             return ZV_status(ZV_ImaSystemCreate(4, &c));
         }),
        mk("ZV_ImaSystemCreate (NULL record)", [](ZV_handle s, const H &, bool) { return ZV_status(ZV_ImaSystemCreate(s, nullptr)); }),
        mk("ZV_ImaSystemCreate (tick 30 ms)", [](ZV_handle s, const H &, bool) {
             // The period is refused on a committed road where a sound record gets kState, so this
             // value is judged before the state. The change is made to a local copy and does not
             // reach the other rows.
             ZV_ima_system c = atmab_ima_system();
             c.tick_period = 30;
             return ZV_status(ZV_ImaSystemCreate(s, &c));
         }),
        mk("ZV_CalendarWheelTimeoutInit (granularity 0)", [](ZV_handle s, const H &, bool) { return ZV_CalendarWheelTimeoutInit(s, 16, 1000, 0); }),
        mk("ZV_TguRasTimeoutInitTimeout (port 20)", [](ZV_handle s, const H &, bool) { return ZV_TguRasTimeoutInitTimeout(s, 2000, 5000, 20, 0); }),
        mk("ZV_TguRasTimeoutInitTimeout (port 39)", [](ZV_handle s, const H &, bool) { return ZV_TguRasTimeoutInitTimeout(s, 2000, 5000, 39, 0); }),
    };
    // Finds a call by its text, first match wins, so names in own have to be unique. It needs no
    // capture because own is static.
    auto call = [](const char *name) -> const Call * {
        for (const Call &c : own)
            if (std::strcmp(c.name, name) == 0)
                return &c;
        // ASSERT macros return void and cannot be used in a function that returns a value, so a
        // wrong name is recorded with ADD_FAILURE. The first call is then returned to keep the
        // row's pointer valid, and the test fails even if that row passes.
        ADD_FAILURE() << "no live call " << name;
        return &own.front();
    };
    // Built afresh on each call because it reads the live handles. The entries also fix the order
    // of checks: "ZV_OamSendEnable (mask 0)" on a receive channel must answer ZV_ERR_CHANNEL
    // although its mask is wrong as well.
    const Named named[] = {
        /* the road never switches turnaround on */
        {"ZV_AtmTurnaroundEnable", "turnaround not switched on", h.aal5_rx, atmab_st(ZV_ERR_FEATURE_UNINITIALIZED)},
        {"ZV_AtmTurnaroundDisable", "turnaround not switched on", h.aal5_rx, atmab_st(ZV_ERR_FEATURE_UNINITIALIZED)},
        {"ZV_AtmTurnaroundGlobalEnable", "turnaround not switched on", h.atm_device,
         atmab_st(ZV_ERR_FEATURE_UNINITIALIZED)},
        {"ZV_PmTableStatistics", "NULL statistics", atmab_extra.pm_rx, atmab_st(ZV_ERR_STATISTICS)},
        {"ZV_PmDisable", "an OAM receive channel", h.oam_rx, atmab_st(ZV_ERR_PROTOCOL)},
        /* the road's ATM modes keep time stamps off */
        {"ZV_ScanReassemblyTimeout", "time stamps off", h.atm_device, atmab_st(ZV_ERR_ATM_MODES_TIMESTAMP_DISABLE)},
        {"ZV_UpcTableModify (mode 19)", "police mode 19", h.upc_table, atmab_st(ZV_ERR_BAD_POLICEMODE)},
        {"ZV_UpcTableModify (PCR 0)", "a rate of 0", h.upc_table, 0},
        {"ZV_VcGroupCreate (VBR)", "shaping type 2", h.atm_device, atmab_st(ZV_ERR_BAD_SHAPING_TYPE)},
        {"ZV_VcGroupModify (mask 4)", "mask 4 on a disabled group", h.vc_group,
         atmab_st(ZV_ERR_VC_GROUP_MOD_INVALID_COMMAND)},
        /* the road's ATM records leave ABR off */
        {"ZV_AbrChannelCreate (type 0)", "type 0", h.aal5_tx, atmab_st(ZV_ERR_ABR_NOT_SET)},
        {"ZV_AbrChannelCreate (type 1)", "ABR off", h.aal5_tx, atmab_st(ZV_ERR_ABR_NOT_SET_IN_ATM_GLOBAL)},
        {"ZV_AbrChannelRate", "an AAL1 channel", h.aal1_tx, atmab_st(ZV_ERR_PROTOCOL)},
        {"ZV_AbrChannelRate", "an unshaped channel", h.aal5_tx, atmab_st(ZV_ERR_BAD_SHAPING_TYPE)},
        {"ZV_OamSendEnable (mask bit 18, type 0)", "mask bit 18 with type 0", h.aal5_tx, atmab_st(ZV_ERR_CONFIG)},
        {"ZV_OamSendEnable (mask 0)", "mask 0", h.aal5_tx, atmab_st(ZV_ERR_CONFIG)},
        {"ZV_OamSendEnable (mask 0)", "a receive channel", h.aal5_rx, atmab_st(ZV_ERR_CHANNEL)},
        {"ZV_OamSendDisable", "a channel never enabled", h.aal5_tx, atmab_st(ZV_ERR_CHANNEL)},
        {"ZV_Aal0GroupMemberDelete (no such member)", "VCI 99", h.aal0_group,
         atmab_st(ZV_ERR_AAL0_GROUP_MEMBER_MISSING)},
        {"ZV_Aal0GroupMemberDelete (kind 1)", "kind 1", h.aal0_group, atmab_st(ZV_ERR_AAL0_GROUP_TYPE)},
        {"ZV_Aal0GroupMemberDelete (a channel for the device)", "a channel for the device", h.aal0_group,
         kHandle},
        {"ZV_Aal0GroupMemberStatisticsReset (NULL statistics)", "NULL statistics", h.aal0_group,
         atmab_st(ZV_ERR_STATISTICS)},
        {"ZV_CesChannelCreate (two receive channels)", "AAL1 receive with transparent receive", h.aal1_rx,
         atmab_st(ZV_ERR_CES_CHANNEL)},
        {"ZV_CesChannelCreate (not a CES queue node)", "a host queue node", h.aal1_tx, atmab_st(ZV_ERR_QNODE)},
        {"ZV_CesChannelCreate (no transparent channel)", "a transparent channel not made", h.aal1_tx,
         atmab_st(ZV_ERR_CHANNEL)},
        {"ZV_CesChannelGetCDV (no CES channel)", "no CDV cell", h.aal1_tx, atmab_st(ZV_ERR_CHANNEL)},
        {"ZV_CidCreate (type 5)", "type 5", h.cid_group, atmab_st(ZV_ERR_PROTOCOL)},
        {"ZV_CidCreate (queue nodes swapped)", "queue nodes swapped", h.cid_group, atmab_st(ZV_ERR_QNODE)},
        {"ZV_CidGroupCreate (a receive channel)", "a receive channel", h.aal2_rx, atmab_st(ZV_ERR_MODE)},
        {"ZV_CidGroupCreate (the road group's queue)", "a queue already built", h.aal2_tx,
         atmab_st(ZV_ERR_AAL2_TXQUEUE_ALREADY_INITIALIZED)},
        {"ZV_ImaSystemExtend (after the commit)", "after the commit", h.ima_system, kState},
        {"ZV_ImaSystemExtend (NULL record)", "NULL record", h.ima_system, atmab_st(ZV_ERR_CONFIG)},
        {"ZV_ImaSystemExtend (port interface 20)", "port interface 20", h.ima_system, atmab_st(ZV_ERR_CONFIG)},
        {"ZV_ImaGroupTranslateLinkSet (kind 2)", "kind 2", h.ima_system, atmab_st(ZV_ERR_CMD_UNKNOWN)},
        {"ZV_ImaGroupTranslateLinkSet (group 200)", "group 200", h.ima_system, atmab_st(ZV_ERR_IMA_ILLEGAL_N_GROUPS)},
        {"ZV_ImaGroupModifyScci (0x100)", "value 0x100", h.ima_group, atmab_st(ZV_ERR_IMA_INVALID_SCCI_MODIFIER)},
        /* the chip calls: subject 0 is chip 0 */
        {"ZV_UpcTableCreate (mode 19)", "police mode 19", 0, atmab_st(ZV_ERR_BAD_POLICEMODE)},
        {"ZV_UpcTableCreate (PCR 0)", "a rate of 0", 0, 0},
        {"ZV_PmTableCreate (direction 2)", "direction 2", 0, atmab_st(ZV_ERR_MODE)},
        {"ZV_PmTableCreate (block size 0x8000)", "block size 0x8000", 0, atmab_st(ZV_ERR_CONFIG)},
        {"ZV_OamFmModify (NULL record)", "NULL record", 0, atmab_st(ZV_ERR_CONFIG)},
        {"ZV_OamFmModify (queue 4)", "queue 4", 0, atmab_st(ZV_ERR_CONFIG)},
        {"ZV_OamStateQuery (kind 4)", "kind 4", 0, atmab_st(ZV_ERR_CONFIG)},
        {"ZV_ImaSystemCreate (after the commit)", "after the commit", 0, kState},
        {"ZV_ImaSystemCreate (chip 4)", "chip 4", 0, atmab_st(ZV_ERR_ZELVANE)},
        {"ZV_ImaSystemCreate (NULL record)", "NULL record", 0, atmab_st(ZV_ERR_CONFIG)},
        {"ZV_ImaSystemCreate (tick 30 ms)", "tick 30 ms", 0, atmab_st(ZV_ERR_IMA_SYSTEM_INVALID_TICK_PERIOD)},
        {"ZV_CalendarWheelTimeoutInit (granularity 0)", "granularity 0", 0, atmab_st(ZV_ERR_RAS_TIMEOUT)},
        {"ZV_TguRasTimeoutInitTimeout (port 20)", "port 20", 0, atmab_st(ZV_ERR_PORT)},
        {"ZV_TguRasTimeoutInitTimeout (port 39)", "port 39", 0, atmab_st(ZV_ERR_PORT)},
    };
    // The false says that no pointer is to be replaced by NULL; the rows about NULL pass nullptr
    // inside their own lambdas. The rows are added to those already in the vector.
    for (const Named &r : named)
        rows.push_back({call(r.call), "after commit", r.input, r.subject, false, r.expected});
}

class AtmAbuse : public Abuse {
protected:
    /* The phases of every_phase, with the road's extra objects made on each
       road and the chip calls in their own rows. */
    void atm_every_phase()
    {
        const std::vector<Call> &table = atmab_calls();
        ASSERT_TRUE(road().up());
        ASSERT_TRUE(atmab_make_extra());
        // A copy and not a reference, since the handles are needed after the road is released.
        // From here on live stands for stale handles until the second road gives them their
        // meaning back.
        const H live = road().h;
        ASSERT_TRUE(road().release());

        // Copies the Call out of each chip entry because stale_rows takes a plain vector of calls.
        // The vector must outlive the runs, as the rows may refer to its entries.
        std::vector<Call> chip;
        for (const AtmabChipCall &c : atmab_chip_calls())
            chip.push_back(c.call);
        // The order matters: "after release" needs the state left by the road just taken down, and
        // the reset for "before init" wipes that state. Handles and calls are the same in both
        // phases.
        for (const char *phase : {"after release", "before init"}) {
            // Compares the text, as comparing the two pointers would depend on whether the
            // compiler merges equal literals. The reset comes before the rows of its phase run.
            if (std::strcmp(phase, "before init") == 0)
                zsim::install_and_reset();
            run(stale_rows(phase, live, table), live);
            run(stale_rows(phase, live, chip), live);
        }
        EXPECT_TRUE(zdrv_test::registry_consistent());

        // A second road, brought up step by step instead of with up(), so that the rows can run
        // between init and commit. At that point the driver is alive but the old handles name
        // nothing.
        FullRoad again;
        ASSERT_TRUE(again.init());
        // The chip calls are left out here. Chip 0 is live after init, so some of them would
        // succeed and the others have answers of their own, given in after_init.
        run(stale_rows("after init", live, table), live);
        std::vector<Row> rows;
        for (const AtmabChipCall &c : atmab_chip_calls())
            if (c.after_init != kAtmabLegal)
                rows.push_back({&c.call, "after init", "chip 0", 0, false, c.after_init});
        run(rows, live);
        // The three steps have to run in this order, and the extra table is made last, as on the
        // first road. A different order could hand out different handles.
        ASSERT_TRUE(again.prepare());
        ASSERT_TRUE(again.commit());
        ASSERT_TRUE(again.build());
        ASSERT_TRUE(atmab_make_extra());
        // The rows below use live on the second road, which is right only if both roads were given
        // the same handles. If they differed, a row meant for a live object would test a stale
        // one. The check covers H and not atmab_extra, which was refreshed just above.
        ASSERT_EQ(0, std::memcmp(&live, &again.h, sizeof live));

        // Clears the rows after init, which have already run; without this they would run again on
        // the committed road with answers that no longer hold.
        rows.clear();
        for (const Call &c : table) {
            // The sound handle serves two of the rows: changed to another chip, and unchanged with
            // a NULL record. A call with a record thus gets four rows, such as
            // ZV_AtmTurnaroundEnable, and one without gets three, such as ZV_PmTableDelete.
            const ZV_handle s = c.subject(live);
            rows.push_back({&c, "after commit", "zero handle", 0, false, 0});
            // The host queue node is a live object, so a lookup that ignores the class would find
            // something. What the driver must answer differs from call to call and comes from the
            // table.
            rows.push_back({&c, "after commit", "handle of another class", live.host_qnode, false, c.wrong_class});
            rows.push_back({&c, "after commit", "handle of another chip", other_chip(s), false, 0});
            if (c.record)
                rows.push_back({&c, "after commit", "NULL record", s, true, 0});
        }
        for (const AtmabChipCall &c : atmab_chip_calls()) {
            // Chip 1 has a number within range but was never initialised. There is no zero handle
            // row here because 0 is the live chip.
            rows.push_back({&c.call, "after commit", "a chip not brought up", 1, false, 0});
            if (c.call.record)
                rows.push_back({&c.call, "after commit", "NULL record", 0, true, 0});
        }
        // Added last, so in the list the calls that could change an object with sound input come
        // after the plain handle rows.
        atmab_live_rows(live, rows);
        run(rows, live);

        /* the live objects still answer */
        ZV_stats_pm_rx pm{};
        // The calls from here on use sound input on the objects the rows aimed at. They show that
        // the refusals left these objects in place and working, which the statuses alone cannot
        // show.
        EXPECT_EQ(ZV_OK, ZV_PmTableStatistics(atmab_extra.pm_rx, &pm));
        ZV_S16 cdv = 0;
        // An error is the right answer here: the road has no CES channel, and this confirms that
        // the refused ZV_CesChannelCreate rows left none behind.
        EXPECT_TRUE(ZV_ERROR_P(ZV_CesChannelGetCDV(live.aal1_tx, &cdv)));
        // Disable comes first and enable second, so both directions are tried and generation is
        // left switched on for the release.
        EXPECT_EQ(ZV_OK, ZV_OamGlobalGenerationDisable(0));
        EXPECT_EQ(ZV_OK, ZV_OamGlobalGenerationEnable(0));
        EXPECT_EQ(ZV_OK, ZV_UpcTableDetach(live.aal5_rx));
        ZV_ima_group_statistics gs{};
        EXPECT_EQ(ZV_OK, ZV_ImaGroupStatisticsReset(live.ima_group, &gs));
        // Passes nullptr on purpose, while the group call above passes a record. Together they
        // show that the reset works with and without a place for the counts.
        EXPECT_EQ(ZV_OK, ZV_ImaLinkStatisticsReset(live.ima_links[0], nullptr));
        ASSERT_TRUE(again.release());
        EXPECT_TRUE(zdrv_test::registry_consistent());
    }
};

TEST_F(AtmAbuse, EveryAtmCallRefusesBadHandlesAndRecordsInEveryPhase)
{
    atm_every_phase();
}

/* Deletes twice, deletes and modifies of what is enabled, on the live road. */
TEST_F(AtmAbuse, DoubleDeletesAndChangesOfWhatIsEnabled)
{
    ASSERT_TRUE(road().up());
    ASSERT_TRUE(atmab_make_extra());
    const H &h = road().h;
    static ZV_atm_shaping_unshaped unshaped{1};
    const ZV_atm_vc_group unshaped_group{ZV_ATM_SHAPING_UNSHAPED, &unshaped, 0, 0};
    // Each call runs at the moment its step is added, so the order of the lines is the test
    // itself. The answers are compared together by check further down, and a wrong step does not
    // stop the later ones.
    std::vector<Answer> steps;
    const ZV_atm_upc_cbr cbr{1000, 50, 0, 0, 0};
    const ZV_handle upc = ZV_UpcTableCreate(0, 0, &cbr);
    // A good handle is not equal to ZV_OK, so success is first turned into that status. On an
    // error the real status is kept and appears in the failure.
    steps.push_back({"ZV_UpcTableCreate", ZV_ERROR_P(upc) ? ZV_status(upc) : ZV_status(ZV_OK), ZV_OK});
    steps.push_back({"ZV_UpcTableDelete", ZV_UpcTableDelete(upc), ZV_OK});
    // The handle has just been freed, so the second delete must fail, but the step does not fix
    // which error it gives. The other repeated deletes do the same, apart from the AAL0 member.
    steps.push_back({"ZV_UpcTableDelete again", ZV_UpcTableDelete(upc), kAnyError});
    steps.push_back({"ZV_PmTableDelete", ZV_PmTableDelete(atmab_extra.pm_rx), ZV_OK});
    steps.push_back({"ZV_PmTableDelete again", ZV_PmTableDelete(atmab_extra.pm_rx), kAnyError});

    // The four steps after this one depend on the group being enabled. If this call failed, the
    // expected ZV_ERR_VC_GROUP_NOT_DISABLED answers would fail too, so look at this step first.
    steps.push_back({"ZV_VcGroupEnable", ZV_VcGroupEnable(h.vc_group), ZV_OK});
    steps.push_back({"ZV_VcGroupModify shaping, enabled", ZV_VcGroupModify(h.vc_group, ZV_VC_GROUP_MOD_SHAPING, &unshaped_group),
                     ZV_STATUS_OF(ZV_ERR_VC_GROUP_NOT_DISABLED)});
    // The same mask gets ZV_ERR_VC_GROUP_MOD_INVALID_COMMAND on a disabled group in the live rows.
    // Here the enabled state is answered first, so the state is checked before the mask.
    steps.push_back({"ZV_VcGroupModify mask 4, enabled", ZV_VcGroupModify(h.vc_group, 0x4, &unshaped_group),
                     ZV_STATUS_OF(ZV_ERR_VC_GROUP_NOT_DISABLED)});
    // Changing the shaping on the fly is the one modification that an enabled group accepts here.
    // The record is the one refused two steps earlier, so the mask alone makes the difference.
    steps.push_back({"ZV_VcGroupModify shaping on the fly, enabled",
                     ZV_VcGroupModify(h.vc_group, ZV_VC_GROUP_MOD_SHAPING_ON_FLY, &unshaped_group), ZV_OK});
    steps.push_back({"ZV_VcGroupDelete, enabled", ZV_VcGroupDelete(h.vc_group), ZV_STATUS_OF(ZV_ERR_VC_GROUP_NOT_DISABLED)});
    // The refused delete must have left the group in place for this to answer ZV_OK. It also
    // returns the group to the disabled state it had before these steps.
    steps.push_back({"ZV_VcGroupDisable", ZV_VcGroupDisable(h.vc_group), ZV_OK});
    // Uses a new group for the double delete, so the road's own group stays for the release to
    // take down.
    const ZV_handle group = ZV_VcGroupCreate(h.atm_device, &unshaped_group);
    steps.push_back({"ZV_VcGroupCreate", ZV_ERROR_P(group) ? ZV_status(group) : ZV_status(ZV_OK), ZV_OK});
    steps.push_back({"ZV_VcGroupDelete", ZV_VcGroupDelete(group), ZV_OK});
    steps.push_back({"ZV_VcGroupDelete again", ZV_VcGroupDelete(group), kAnyError});

    steps.push_back({"ZV_CidGroupDelete", ZV_CidGroupDelete(h.cid_group), ZV_OK});
    steps.push_back({"ZV_CidGroupDelete again", ZV_CidGroupDelete(h.cid_group), kAnyError});

    ZV_aal0_group_member_vpivci v{};
    v.vpi = 0, v.vci = 43, v.count = 1;
    ZV_aal0_group_member m{};
    m.vpivci = &v;
    steps.push_back({"ZV_Aal0GroupMemberDelete", ZV_Aal0GroupMemberDelete(h.aal0_group, h.atm_device, &m), ZV_OK});
    // Unlike the other second deletes this has an exact answer. The group itself still exists and
    // only its member is gone, so the call gets as far as looking for VCI 43.
    steps.push_back({"ZV_Aal0GroupMemberDelete again", ZV_Aal0GroupMemberDelete(h.aal0_group, h.atm_device, &m),
                     ZV_STATUS_OF(ZV_ERR_AAL0_GROUP_MEMBER_MISSING)});
    check(steps);
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
}

/* The calls that answer a value in place of a status: the VC group key and
   the host CAS indication. */
TEST_F(AtmAbuse, ValueCallsOfWhatIsNoGroupOrChannel)
{
    ASSERT_TRUE(road().up());
    // A copy, because the aal1_rx handle is used once more after the release.
    const H h = road().h;
    // The key is the low 16 bits of the handle moved by half their range. With low bits of 3 it is
    // 3 - 0x8000, which wraps to 0x8003, or 32771.
    EXPECT_EQ((h.vc_group - 0x8000u) & 0xFFFFu, ZV_VcGroupIndex(h.vc_group));
    // Holds when the low 16 bits of the handle are below 0x8000, since the shift then lands in the
    // upper half. It ties the formula above to the range of keys, 32768 and up.
    EXPECT_LE(32768u, ZV_VcGroupIndex(h.vc_group));
    const struct {
        const char *what;
        ZV_handle handle;
    } others[] = {
        {"zero handle", 0},
        {"a channel", h.aal5_tx},
        {"a queue node", h.host_qnode},
        {"a UPC table", h.upc_table},
    };
    for (const auto &o : others) {
        // These calls have no status to return, so a bad handle is answered with a fixed value:
        // 0xFFFE for the key and 0 for the indication.
        EXPECT_EQ(0xFFFEu, ZV_VcGroupIndex(o.handle)) << o.what;
        EXPECT_EQ(0u, ZV_HostCasUpdated(o.handle)) << o.what;
        // Checked after each handle, so that a return path that keeps the registry lock is
        // reported with the input that took it. Without this, a later call could hang instead.
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << o.what;
    }
    EXPECT_EQ(0u, ZV_HostCasUpdated(other_chip(h.aal1_rx))) << "handle of another chip";
    // Here the handle is sound and the channel is live, yet the answer is the same 0 as for a bad
    // handle. A caller cannot tell the two apart by the value.
    EXPECT_EQ(0u, ZV_HostCasUpdated(h.aal1_rx)) << "a structured channel without host CAS";
    EXPECT_TRUE(zdrv_test::registry_lock_free());
    ASSERT_TRUE(road().release());
    EXPECT_EQ(0u, ZV_HostCasUpdated(h.aal1_rx)) << "after release";
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

/* SRTS devices: the port handle is taken as it stands (bits 17-0 its index),
   with no phase of its own. The road has a ZMUX transparent device, so after
   it is made the calls take their ZMUX form: a device below the ZMUX PHY
   count (the ZMUX port's four transparent devices), on a UPI port only. */
TEST_F(AtmAbuse, SrtsDevicesOutOfRange)
{
    const ZV_U32 kDevice = ZV_STATUS_OF(ZV_ERR_SRTS_DEVICE);
    // In bits, the top six hold 3, the next six hold 1, bits 19-18 hold chip 0 and the rest index
    // 0. It is written out by hand because the calls take it as it stands.
    const ZV_handle upi0 = 0x0C100000u; /* port class, UPI subtype, index 0 */
    ZV_U32 value = 0;
    EXPECT_TRUE(ZV_ERROR_P(ZV_SrtsDeviceSet(upi0, 4, 1))) << "before init";
    EXPECT_TRUE(ZV_ERROR_P(ZV_SrtsDeviceGet(upi0, 4, &value))) << "before init";
    EXPECT_TRUE(zdrv_test::registry_lock_free());
    ASSERT_TRUE(road().init());
    // The driver is up but the ZMUX transparent device does not exist yet, so the ordinary form
    // applies. Device 3 is refused here and accepted after the build, which shows the change of
    // form.
    EXPECT_EQ(hex(kDevice), hex(ZV_SrtsDeviceGet(upi0, 4, &value))) << "before the commit";
    EXPECT_EQ(hex(kDevice), hex(ZV_SrtsDeviceSet(upi0, 3, 1))) << "ordinary form, device 3";
    EXPECT_EQ(hex(kDevice), hex(ZV_SrtsDeviceSet(upi0, 20, 1))) << "ordinary form, device 20";
    ASSERT_TRUE(road().prepare());
    ASSERT_TRUE(road().commit());
    ASSERT_TRUE(road().build());
    // The calls run while this array is being filled, from top to bottom as braces guarantee, and
    // the loop below only compares the stored answers. A new entry must therefore fit the state
    // left by those above it.
    const struct {
        const char *what;
        ZV_status got;
        ZV_U32 expected; /* 0: any error */
    } rows[] = {
        {"set device 4 of 4", ZV_SrtsDeviceSet(upi0, 4, 1), kDevice},
        {"get device 4 of 4", ZV_SrtsDeviceGet(upi0, 4, &value), kDevice},
        {"set device 3 of 4", ZV_SrtsDeviceSet(upi0, 3, 1), ZV_OK},
        {"get into NULL", ZV_SrtsDeviceGet(upi0, 0, nullptr), 0},
        {"set on TDM port 16", ZV_SrtsDeviceSet(road().h.atm_port, 0, 1), ZV_STATUS_OF(ZV_ERR_PORT)},
        {"set on another chip", ZV_SrtsDeviceSet(other_chip(upi0), 0, 1), 0},
    };
    for (const auto &r : rows) {
        if (r.expected || r.got == ZV_OK)
            EXPECT_EQ(hex(r.expected), hex(r.got)) << r.what;
        else
            EXPECT_TRUE(ZV_ERROR_P(r.got)) << r.what << " answered " << hex(r.got);
    }
    EXPECT_TRUE(zdrv_test::registry_lock_free());
    ASSERT_TRUE(road().release());
    // Repeats the call that succeeded on the built road, so the release is what makes it fail. The
    // lock is checked once more, because this path ends early without a chip.
    EXPECT_TRUE(ZV_ERROR_P(ZV_SrtsDeviceSet(upi0, 3, 1))) << "after release";
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

} // namespace
