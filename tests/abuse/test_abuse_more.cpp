// Bad input on the objects of the full road that test_abuse.cpp leaves out
// (G.bond, EFM bonding, PTP, PDCP, the PWE3 egress hash, the ZMUX
// transparent device's test hooks and entry checks), on the bonding road, in
// the phases of test_abuse.cpp:
//
//   before init    the handles of a road released earlier
//   after init     the same handles, their objects not made yet
//   after commit   zero, another class's, another chip's handle, a NULL
//                  record where the call needs one
//   after release  the road's handles gone stale
//
// Every row must answer an error (never ZV_OK for what did not happen), not
// crash and leave the registry lock free; the statuses named are the calls'
// own answers for that case. Then the creates' refusals and the deletes of
// what is in use, and modifies of enabled objects, each followed by a call
// that shows the object still works.
#define ZVI_SOURCE "../tests/abuse/test_abuse_more"
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "abuse_rows.h"

namespace abuse_more {

using namespace zdrv_abuse;

// Short form for rows that name a status without a constant of its own. It is constexpr and
// applies the same ZV_STATUS_OF as the constants below, so both forms can stand side by side in a
// row.
constexpr ZV_U32 st(ZV_U32 code) { return ZV_STATUS_OF(code); }
// Expected for a NULL record by the G.bond link add and by the EFM calls that take a
// configuration. The statistics calls do not share it; where a row names a status for them, it is
// a different one.
constexpr ZV_U32 kConfig = ZV_STATUS_OF(ZV_ERR_CONFIG);
// The EFM bonding rows expect this module-level status where comparable G.bond and PDCP rows name
// kState or leave the place at 0, so the three families cannot share one set of expectations.
constexpr ZV_U32 kEfmModule = ZV_STATUS_OF(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
// The PTP calls have handle errors of their own, one for a port and one for a clock domain, so
// their rows name these two where most other families name kHandle.
constexpr ZV_U32 kPtpPort = ZV_STATUS_OF(ZV_ERR_PTP_PORT_HANDLE);
constexpr ZV_U32 kPtpDomain = ZV_STATUS_OF(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE);
// Expected by the PWE3 egress hash rows when the aggregation handle is the bad one. When the
// channel is the bad one, the answer is ZV_ERR_CHANNEL, which shows which of the two arguments was
// refused.
constexpr ZV_U32 kNotPwe3 = ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);

// Gives the rows that every_phase runs. A row holds the call's name, a lambda that picks the
// handle under test out of H, and a lambda that makes the call with a handle s put in that place.
// A flag then says whether the row has a NULL record case, and the expected statuses follow, the
// one for the NULL record last. A call with two handles gets two rows, so that a bad value is
// tried in either place while the other argument comes from h.
const std::vector<Call> &calls()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The lambdas capture nothing: all they need from a road arrives through H, which lets
    // one table serve handles of an old, a live and a released road.
    static const std::vector<Call> table = {
        /* ---- G.bond ---- */
        {"ZV_GbondAtmGroupModify", [](const H &h) { return h.gbond_group; },
         [](ZV_handle s, const H &, bool n) {
             // This row stops after the flag and names no statuses, so it relies on the defaults
             // of Call. The rows of the ZMUX test hooks further down do the same.
             ZV_gbond_atm_group g{0, 1000, 0, {}, nullptr, 0};
             return ZV_GbondAtmGroupModify(s, ZV_GBOND_GROUP_TIMEOUT, rec(g, n));
         },
         true},
        {"ZV_GbondAtmGroupStatistics", [](const H &h) { return h.gbond_group; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_atm_gbond_group g{};
             return ZV_GbondAtmGroupStatistics(s, rec(g, n));
         },
         true, 0, kHandle, 0, st(ZV_ERR_INIT)},
        {"ZV_GbondAtmGroupStatisticsReset", [](const H &h) { return h.gbond_group; },
         [](ZV_handle s, const H &, bool n) {
             // The reset answers a NULL record with ZV_ERR_STATISTICS, the plain read above it
             // with ZV_ERR_INIT. The G.bond link pair is split the same way, whereas the EFM link
             // calls use ZV_ERR_STATISTICS for both, so do not level these values.
             ZV_stats_atm_gbond_group g{};
             return ZV_GbondAtmGroupStatisticsReset(s, rec(g, n));
         },
         true, 0, 0, 0, st(ZV_ERR_STATISTICS)},
        {"ZV_GbondAtmLinkAdd (group)", [](const H &h) { return h.gbond_group; },
         [](ZV_handle s, const H &h, bool n) {
             // The PHY is one past kGbondPhy because the road's own link holds kGbondPhy, and
             // adding there again answers ZV_ERR_GBOND_LINK_IS_ALREADY_USED. With a free PHY, that
             // refusal cannot hide the one the row is after.
             ZV_gbond_atm_link l{78, h.host_qnode, 0, 0, {}};
             return ZV_GbondAtmLinkAdd(s, h.upi_atm_port, FullRoad::kGbondPhy + 1, rec(l, n));
         },
         true, 0, kHandle, kState, kConfig},
        {"ZV_GbondAtmLinkAdd (port)", [](const H &h) { return h.upi_atm_port; },
         [](ZV_handle s, const H &h, bool) {
             // Here s stands in for the port and the group is the one from h. The record is real
             // in this row, since the NULL case of the same call is already covered by the group
             // row above.
             ZV_gbond_atm_link l{78, h.host_qnode, 0, 0, {}};
             return ZV_GbondAtmLinkAdd(h.gbond_group, s, FullRoad::kGbondPhy + 1, &l);
         },
         false, 0, st(ZV_ERR_PORT), kState},
        {"ZV_GbondAtmLinkModify", [](const H &h) { return h.gbond_link; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_gbond_atm_link l{77, h.host_qnode, 0, 0, {}};
             return ZV_GbondAtmLinkModify(s, ZV_GBOND_LINK_LINK_OPTION, rec(l, n));
         },
         true},
        {"ZV_GbondAtmLinkInhibit", [](const H &h) { return h.gbond_link; },
         [](ZV_handle s, const H &, bool) { return ZV_GbondAtmLinkInhibit(s, 2); }, false},
        {"ZV_GbondAtmLinkUninhibit", [](const H &h) { return h.gbond_link; },
         [](ZV_handle s, const H &, bool) { return ZV_GbondAtmLinkUninhibit(s, 2); }, false},
        {"ZV_GbondAtmLinkStatistics", [](const H &h) { return h.gbond_link; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_atm_gbond_link l{};
             return ZV_GbondAtmLinkStatistics(s, rec(l, n));
         },
         true, 0, 0, 0, st(ZV_ERR_INIT)},
        {"ZV_GbondAtmLinkStatisticsReset", [](const H &h) { return h.gbond_link; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_atm_gbond_link l{};
             return ZV_GbondAtmLinkStatisticsReset(s, rec(l, n));
         },
         true, 0, 0, 0, st(ZV_ERR_STATISTICS)},

        /* ---- EFM bonding ---- */
        {"ZV_EfmBondingGroupModify", [](const H &h) { return h.efm_group; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U8 flag = 1;
             return ZV_EfmBondingGroupModify(s, ZV_EFM_BONDING_GROUP_MOD_FLAG, rec(flag, n));
         },
         true, kState, kHandle, kEfmModule, kConfig},
        {"ZV_EfmBondingGroupStatistics", [](const H &h) { return h.efm_group; },
         [](ZV_handle s, const H &, bool n) {
             ZV_efm_bonding_group_stats g{};
             return ZV_EfmBondingGroupStatistics(s, rec(g, n));
         },
         true, kState, kHandle, kEfmModule},
        /* a NULL record is a valid reset: the chip block alone is cleared */
        {"ZV_EfmBondingGroupStatisticsReset", [](const H &h) { return h.efm_group; },
         [](ZV_handle s, const H &, bool) { return ZV_EfmBondingGroupStatisticsReset(s, nullptr); }, false, kState,
         kHandle, kEfmModule},
        {"ZV_EfmBondingLinkAdd (group)", [](const H &h) { return h.efm_group; },
         [](ZV_handle s, const H &h, bool n) {
             // The device is already a link of the road, and a plain add on it answers
             // ZV_ERR_EFM_BONDING_LINK_ALREADY_EXISTS. This row still expects kConfig for a NULL
             // record, so it also pins down that the record is looked at before the device is
             // found in use.
             ZV_efm_bonding_link l{0, 0, 0, 0, ZV_EFM_BONDING_LINK_DISABLED, 0};
             return ZV_EfmBondingLinkAdd(s, h.efm_devices[0], rec(l, n));
         },
         true, kState, kHandle, kEfmModule, kConfig},
        {"ZV_EfmBondingLinkAdd (device)", [](const H &h) { return h.efm_devices[1]; },
         [](ZV_handle s, const H &h, bool) {
             ZV_efm_bonding_link l{0, 0, 0, 0, ZV_EFM_BONDING_LINK_DISABLED, 0};
             return ZV_EfmBondingLinkAdd(h.efm_group, s, &l);
         },
         false, kState, kHandle, kEfmModule},
        {"ZV_EfmBondingLinkEnable", [](const H &h) { return h.efm_links[0]; },
         [](ZV_handle s, const H &, bool) { return ZV_EfmBondingLinkEnable(s); }, false, kState, kHandle, kEfmModule},
        {"ZV_EfmBondingLinkDisable", [](const H &h) { return h.efm_links[0]; },
         [](ZV_handle s, const H &, bool) { return ZV_EfmBondingLinkDisable(s); }, false, kState, kHandle, kEfmModule},
        {"ZV_EfmBondingLinkModify", [](const H &h) { return h.efm_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_efm_bonding_link l{0, 0, 0, 0, ZV_EFM_BONDING_LINK_DISABLED, 0};
             return ZV_EfmBondingLinkModify(s, ZV_EFM_BONDING_LINK_MOD_FLAG, rec(l, n));
         },
         true, kState, kHandle, kEfmModule, kConfig},
        {"ZV_EfmBondingLinkStatistics", [](const H &h) { return h.efm_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_efm_bonding_upi_link_stats l{};
             return ZV_EfmBondingLinkStatistics(s, rec(l, n));
         },
         true, kState, kHandle, kEfmModule, st(ZV_ERR_STATISTICS)},
        {"ZV_EfmBondingLinkStatisticsReset", [](const H &h) { return h.efm_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_efm_bonding_upi_link_stats l{};
             return ZV_EfmBondingLinkStatisticsReset(s, rec(l, n));
         },
         true, kState, kHandle, kEfmModule, st(ZV_ERR_STATISTICS)},

        /* ---- PTP ---- */
        {"ZV_PtpPortModify", [](const H &h) { return h.ptp_port; },
         [](ZV_handle s, const H &h, bool n) {
             // The domain and the channels come from h and are the same handles the create test
             // uses for a port that is accepted. That leaves s, or the NULL record, as the thing
             // to refuse.
             ZV_ptp_port p{ZV_PTP_MASTER, 0, h.ptp_domain, h.enet_tx, h.host_rx, h.host_rx, h.enet_rx, 0, 0};
             return ZV_PtpPortModify(s, rec(p, n), 0x1);
         },
         true, 0, kPtpPort, 0, st(ZV_ERR_PTP_NULL_CONFIG)},
        {"ZV_PtpStatistics", [](const H &h) { return h.ptp_port; },
         [](ZV_handle s, const H &, bool n) {
             ZV_ptp_port_stats p{};
             return ZV_PtpStatistics(s, rec(p, n));
         },
         true, 0, kPtpPort, 0},
        {"ZV_PTPTSRead", [](const H &h) { return h.ptp_domain; },
         [](ZV_handle s, const H &, bool n) {
             // All three outputs turn NULL together when n is set. The row therefore shows that a
             // call without outputs is refused, not which of the pointers is checked.
             ZV_U16 hi = 0;
             ZV_U32 lo = 0, ns = 0;
             return ZV_PTPTSRead(s, rec(hi, n), rec(lo, n), rec(ns, n));
         },
         true, 0, kPtpDomain, 0},
        {"ZV_PTPTimestampControl", [](const H &h) { return h.ptp_domain; },
         [](ZV_handle s, const H &, bool) { return ZV_PTPTimestampControl(s, 1, 0, 0, 0); }, false, 0, kPtpDomain, 0},
        {"ZV_PTPTimestampControlDone", [](const H &h) { return h.ptp_domain; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 done = 0;
             return ZV_PTPTimestampControlDone(s, rec(done, n));
         },
         true, 0, kPtpDomain, 0, st(ZV_ERR_PTP_NULL_PTR)},
        {"ZV_PTPDCODividerSet", [](const H &h) { return h.ptp_domain; },
         [](ZV_handle s, const H &, bool) { return ZV_PTPDCODividerSet(s, 2, 0); }, false, 0, kPtpDomain, 0},
        /* goes straight to the unit's registers: a stale handle of the
           right class is no refusal of its own */
        {"ZV_PTPTSMatchMaskSet", [](const H &h) { return h.ptp_domain; },
         [](ZV_handle s, const H &, bool) { return ZV_PTPTSMatchMaskSet(s, 0, 0, 0, 0, 0, 0); }, false, 0, kPtpDomain, 0, 0, false},

        /* ---- PDCP ---- */
        {"ZV_PdcpCountGet", [](const H &h) { return h.pdcp_agg; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 c = 0;
             return ZV_PdcpCountGet(s, rec(c, n));
         },
         true, kState, kHandle, 0},
        {"ZV_PdcpUplinkExpectedCountGet", [](const H &h) { return h.pdcp_agg; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U32 c = 0;
             return ZV_PdcpUplinkExpectedCountGet(s, rec(c, n));
         },
         true, kState, kHandle, 0},
        {"ZV_PdcpX2RecentSequenceNumberGet", [](const H &h) { return h.pdcp_agg; },
         [](ZV_handle s, const H &, bool n) {
             ZV_U16 c = 0;
             return ZV_PdcpX2RecentSequenceNumberGet(s, rec(c, n));
         },
         true, kState, kHandle, 0},
        {"ZV_PdcpUplinkPdcpStatusReport", [](const H &h) { return h.pdcp_agg; },
         [](ZV_handle s, const H &, bool) {
             // The report is a real one of four zero words, and the row's flag is false, so a NULL
             // report is not tried for this call.
             static const ZV_U32 report[4] = {};
             return ZV_PdcpUplinkPdcpStatusReport(s, report);
         },
         false, 0, kHandle, 0},
        {"ZV_IwGtpPdcpGroupStatsRetrieve", [](const H &h) { return h.pdcp_stats_group; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iw_pdcp_group_stats g{};
             return ZV_IwGtpPdcpGroupStatsRetrieve(s, ZV_IW_FLOW_AGG_PDCP, rec(g, n));
         },
         true, kState, kHandle, kState},

        /* ---- ZMUX transparent device: the test hooks of its counters ---- */
        {"ZV_ZmuxTransStatisticsDebug", [](const H &h) { return h.zmux_device; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_zmux_trans z{};
             return ZV_ZmuxTransStatisticsDebug(s, rec(z, n));
         },
         true},
        {"ZV_TransPwe3ChannelTxStatisticsDebug", [](const H &h) { return h.zmux_device; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_zmux_trans_pwe3_tx z{};
             return ZV_TransPwe3ChannelTxStatisticsDebug(s, rec(z, n));
         },
         true},
        {"ZV_TransPwe3ChannelRxStatisticsDebug", [](const H &h) { return h.zmux_device; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_zmux_trans_pwe3_rx z{};
             return ZV_TransPwe3ChannelRxStatisticsDebug(s, rec(z, n));
         },
         true},

        /* ---- PWE3 egress hash ---- */
        {"ZV_Pwe3EgressHashMemberAdd (aggregation)", [](const H &h) { return h.pwe3_agg; },
         [](ZV_handle s, const H &h, bool n) {
             // The same values 1, 40, 7 are added with good handles in the live check of the first
             // test and must succeed there. The record is thus known to be valid, and a refusal in
             // this row has to come from the handle or the NULL record.
             ZV_pwe3_hash_member m{1, 40, 7};
             return ZV_Pwe3EgressHashMemberAdd(s, h.aal0_tx, rec(m, n));
         },
         true, kState, kNotPwe3, 0},
        {"ZV_Pwe3EgressHashMemberAdd (channel)", [](const H &h) { return h.aal0_tx; },
         [](ZV_handle s, const H &h, bool) {
             // The roles are swapped against the row above: the aggregation is taken from h and s
             // takes the place of the channel, which has its own error status.
             ZV_pwe3_hash_member m{1, 40, 7};
             return ZV_Pwe3EgressHashMemberAdd(h.pwe3_agg, s, &m);
         },
         false, kState, st(ZV_ERR_CHANNEL), 0},
        {"ZV_Pwe3EgressHashMemberDelete", [](const H &h) { return h.pwe3_agg; },
         [](ZV_handle s, const H &, bool n) {
             ZV_pwe3_hash_member m{1, 40, 0};
             return ZV_Pwe3EgressHashMemberDelete(s, rec(m, n));
         },
         true, kState, kNotPwe3, 0},
    };
    return table;
}

/* EFM bonding is on the bonding road (a chip carries it or multilink
   Frame Relay), which carries every other object of these rows too. */
class AbuseMore : public Abuse {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and the variant chosen after it, before a test body
        // touches road(). The tests that call road() directly depend on this choice, as they do
        // not name a variant themselves.
        Abuse::SetUp();
        use(FullRoad::Variant::Bonding);
    }
};

TEST_F(AbuseMore, EveryCallRefusesBadHandlesAndRecordsInEveryPhase)
{
    // The lambda receives the live road's handles and reads or changes one object of several
    // families. A row that was refused but still damaged or removed its object would show up here
    // as an answer other than ZV_OK.
    every_phase(calls(), FullRoad::Variant::Bonding, {}, [](const H &live) {
        /* The objects still answer. */
        ZV_stats_atm_gbond_link gl{};
        EXPECT_EQ(ZV_OK, ZV_GbondAtmLinkStatistics(live.gbond_link, &gl));
        ZV_efm_bonding_group_stats eg{};
        EXPECT_EQ(ZV_OK, ZV_EfmBondingGroupStatistics(live.efm_group, &eg));
        ZV_ptp_port_stats ps{};
        EXPECT_EQ(ZV_OK, ZV_PtpStatistics(live.ptp_port, &ps));
        ZV_U32 count = 99;
        EXPECT_EQ(ZV_OK, ZV_PdcpCountGet(live.pdcp_agg, &count));
        ZV_iw_pdcp_group_stats gs{};
        EXPECT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsRetrieve(live.pdcp_stats_group, ZV_IW_FLOW_AGG_PDCP, &gs));
        ZV_pwe3_hash_member m{1, 40, 7};
        // This one changes state rather than reading it: the member that the table's rows failed
        // to add must now go in.
        EXPECT_EQ(ZV_OK, ZV_Pwe3EgressHashMemberAdd(live.pwe3_agg, live.aal0_tx, &m));
    });
}

/* The creates that take a chip rather than a handle: their refusals on the
   live road and in the phase they do not belong to. */
TEST_F(AbuseMore, CreatesRefuseBadRecordsAndTheWrongPhase)
{
    // The road is taken only as far as init, because the first two creates must meet an
    // initialised chip that is not committed. The steps prepare, commit and build follow later, in
    // that order.
    ASSERT_TRUE(road().init());
    // A record that is valid in form, so that the refusal before the commit is about the phase.
    // The NULL record is tried separately after the commit.
    const ZV_gbond_atm_group group{0, 1000, 0, {}, nullptr, 0};
    check({
        {"G.bond group before the commit", ZV_GbondAtmGroupCreate(0, &group), kState},
        {"GTP/PDCP statistics group before the commit", ZV_IwGtpPdcpGroupStatsCreate(0), kState},
    });
    ASSERT_TRUE(road().prepare());
    ASSERT_TRUE(road().commit());
    ASSERT_TRUE(road().build());
    // Taken after build, since the rows below need handles of objects that exist by then.
    const H &h = road().h;
    // The good record that the port rows start from. It stays unchanged and is used as it is at
    // the end of the test, where the create must succeed.
    ZV_ptp_port port{ZV_PTP_MASTER, 1, h.ptp_domain, h.enet_tx, h.host_rx, h.host_rx, h.enet_rx, 0, 0};
    // Copies the good port, lets tweak spoil one field of the copy and tries the create. Each row
    // starts from a fresh copy, so a spoiled field does not leak into the next one. The tweak is a
    // plain function pointer, so its lambda cannot capture; it gets the handles as its second
    // parameter instead.
    auto with = [&](void (*tweak)(ZV_ptp_port &, const H &)) {
        ZV_ptp_port p = port;
        tweak(p, h);
        return ZV_PtpPortCreate(0, &p);
    };
    // Describes a clock domain under an id that the road's own domain already holds, which is the
    // one thing the row below expects to be refused.
    ZV_ptp_clock_domain domain{ZV_PTP_CLOCK_DCO, 0, 125000000, 8000, 1, 0, 2, 0, 125000000};
    ZV_efm_bonding_link link{0, 0, 0, 0, ZV_EFM_BONDING_LINK_DISABLED, 0};
    // Shared by two rows that differ in the PHY argument: 128 must be refused as a PHY, kGbondPhy
    // as one already in use.
    ZV_gbond_atm_link glink{79, h.host_qnode, 0, 0, {}};
    // The entries of a braced list are evaluated in the order written, and all of them before
    // check is entered. A create that wrongly succeeded would thus still be in place for the rows
    // after it.
    check({
        {"G.bond group, NULL record", ZV_GbondAtmGroupCreate(0, nullptr), kConfig},
        {"G.bond system after the commit", ZV_GbondAtmSystemCreate(0, nullptr), kAnyError},
        {"G.bond link on PHY 128", ZV_GbondAtmLinkAdd(h.gbond_group, h.upi_atm_port, 128, &glink), st(ZV_ERR_PHY)},
        {"G.bond link on a used PHY", ZV_GbondAtmLinkAdd(h.gbond_group, h.upi_atm_port, FullRoad::kGbondPhy, &glink),
         st(ZV_ERR_GBOND_LINK_IS_ALREADY_USED)},
        {"EFM group, NULL record", ZV_EfmBondingGroupCreate(0, nullptr), kConfig},
        {"EFM link on a device that is a link", ZV_EfmBondingLinkAdd(h.efm_group, h.efm_devices[0], &link),
         st(ZV_ERR_EFM_BONDING_LINK_ALREADY_EXISTS)},
        {"EFM link on a device of another chip", ZV_EfmBondingLinkAdd(h.efm_group, other_chip(h.efm_devices[1]), &link),
         st(ZV_ERR_DEVICE)},
        {"GTP/PDCP statistics system after the commit", ZV_IwGtpPdcpGroupStatsSystemCreate(0, 2), kState},
        {"PTP clock domain, NULL record", ZV_PtpClockDomainCreate(0, nullptr), st(ZV_ERR_PTP_NULL_CONFIG)},
        {"PTP clock domain of an id in use", ZV_PtpClockDomainCreate(0, &domain), st(ZV_ERR_PTP_CLOCK_DOMAIN_ID)},
        {"PTP port, NULL record", ZV_PtpPortCreate(0, nullptr), st(ZV_ERR_PTP_NULL_CONFIG)},
        {"PTP port of type 4", with([](ZV_ptp_port &p, const H &) { p.type = 4; }), st(ZV_ERR_PTP_PORT_PARAM_TYPE)},
        {"PTP port with a port as its domain", with([](ZV_ptp_port &p, const H &x) { p.clock_domain = x.ptp_port; }),
         st(ZV_ERR_PTP_PORT_PARAM_CLOCK_DOMAIN_HANDLE)},
        {"PTP port transmitting on a receive channel",
         with([](ZV_ptp_port &p, const H &x) { p.tx_channel = x.enet_rx; }), st(ZV_ERR_PTP_PORT_PARAM_TX_HANDLE)},
        {"PTP port receiving on a transmit channel",
         with([](ZV_ptp_port &p, const H &x) { p.rx_channel = x.enet_tx; }), st(ZV_ERR_PTP_PORT_PARAM_RX_HANDLE)},
        {"PTP port whose host channel sends", with([](ZV_ptp_port &p, const H &x) { p.rx_host_channel = x.host_tx; }),
         st(ZV_ERR_PTP_PORT_PARAM_RX_HOST_HANDLE)},
        {"PTP port offset of a second", with([](ZV_ptp_port &p, const H &) { p.tx_offset = 1000000000; }),
         st(ZV_ERR_PTP_CONST_OFFSET)},
    });
    /* the ZMUX entry checks: another chip, a device past the port's, NULL
       records; the checks name a status only for an entry that differs
       (ZV_ERR_ZDRV), none for such input, so any error is the answer */
    const ZV_zmux_trans_pwe3_device shape{3, 24, 48, 48};
    // Starts zeroed, then takes 24 slots and a payload of 48, values that also stand in shape. The
    // two records stay the same for all rows; what a row spoils is the chip, the device number or
    // one of the pointers.
    ZV_ch_trans_pwe3 pw{};
    pw.num_slots = 24;
    pw.payload_size = 48;
    pw.jitter_buffer_size = 4;
    check({
        {"RCPT check on chip 1", ZV_ZmuxTransRcptInitCheck(1, 0, 0, &shape, &pw), kAnyError},
        {"RCPT check of device 4096", ZV_ZmuxTransRcptInitCheck(0, 4096, 0, &shape, &pw), kAnyError},
        {"RCPT check, NULL device record", ZV_ZmuxTransRcptInitCheck(0, 0, 0, nullptr, &pw), kAnyError},
        {"RCPT check, NULL channel record", ZV_ZmuxTransRcptInitCheck(0, 0, 0, &shape, nullptr), kAnyError},
        {"TCPT check on chip 1", ZV_ZmuxTransTcptInitCheck(1, 0, 0, 0, 0, 0, &shape, 0, &pw), kAnyError},
        {"TCPT check of device 4096", ZV_ZmuxTransTcptInitCheck(0, 4096, 0, 0, 0, 0, &shape, 0, &pw), kAnyError},
        {"TCPT check, NULL device record", ZV_ZmuxTransTcptInitCheck(0, 0, 0, 0, 0, 0, nullptr, 0, &pw), kAnyError},
        {"TCPT check, NULL channel record", ZV_ZmuxTransTcptInitCheck(0, 0, 0, 0, 0, 0, &shape, 0, nullptr),
         kAnyError},
    });
    /* nothing was taken: a valid call still works */
    EXPECT_FALSE(ZV_ERROR_P(ZV_IwGtpPdcpGroupStatsCreate(0)));
    // Uses the untouched record behind the spoiled copies. Success shows two things: the refused
    // creates used up no port, and each of them was refused for its spoiled field and not for
    // something all of them share.
    EXPECT_FALSE(ZV_ERROR_P(ZV_PtpPortCreate(0, &port)));
    // The handles returned by the two creates above are not kept, so the release has to bring the
    // chip down with a group and a port it was not told about.
    ASSERT_TRUE(road().release());
}

TEST_F(AbuseMore, DeletesOfWhatIsInUseAndDoubleDeletes)
{
    // No phase is under test here, so the road is brought up in one step.
    ASSERT_TRUE(road().up());
    const H &h = road().h;
    // Made before the first delete, so that the check at the end covers the blocks of the deletes
    // as well as those of the release.
    zdrv_test::HostBlockWatch watch;
    // The order of the rows is the test. The calls run top to bottom, and each family goes from a
    // refused delete of the owner, through its parts, to the owner itself. The clock domain, for
    // example, is refused while its port exists, is deleted after the port, and answers
    // UNINITIALIZED the second time. For EFM, link 1 is enabled first, so its delete is refused
    // and it stays behind together with the group, while link 0 goes.
    check({
        {"ZV_GbondAtmGroupDelete with a link", ZV_GbondAtmGroupDelete(h.gbond_group),
         st(ZV_ERR_GBOND_BUNDLE_LINKS_EXIST)},
        {"ZV_GbondAtmLinkDelete", ZV_GbondAtmLinkDelete(h.gbond_link), ZV_OK},
        {"ZV_GbondAtmLinkDelete again", ZV_GbondAtmLinkDelete(h.gbond_link), kAnyError},
        {"ZV_GbondAtmGroupDelete", ZV_GbondAtmGroupDelete(h.gbond_group), ZV_OK},
        {"ZV_GbondAtmGroupDelete again", ZV_GbondAtmGroupDelete(h.gbond_group), kAnyError},
        {"ZV_EfmBondingGroupDelete with links", ZV_EfmBondingGroupDelete(h.efm_group),
         st(ZV_ERR_EFM_BONDING_GROUP_LINKS_EXIST)},
        {"ZV_EfmBondingLinkEnable", ZV_EfmBondingLinkEnable(h.efm_links[1]), ZV_OK},
        {"ZV_EfmBondingLinkDelete of an enabled link", ZV_EfmBondingLinkDelete(h.efm_links[1]),
         st(ZV_ERR_EFM_BONDING_LINK_NOT_DISABLED)},
        {"ZV_EfmBondingLinkDelete", ZV_EfmBondingLinkDelete(h.efm_links[0]), ZV_OK},
        {"ZV_EfmBondingLinkDelete again", ZV_EfmBondingLinkDelete(h.efm_links[0]), kAnyError},
        {"ZV_PtpClockDomainDelete with a port", ZV_PtpClockDomainDelete(h.ptp_domain),
         st(ZV_ERR_PTP_CLOCK_DOMAIN_USED_BY_PTP_PORTS)},
        {"ZV_PtpPortDelete", ZV_PtpPortDelete(h.ptp_port), ZV_OK},
        {"ZV_PtpPortDelete again", ZV_PtpPortDelete(h.ptp_port), st(ZV_ERR_PTP_PORT_UNINITIALIZED)},
        {"ZV_PtpClockDomainDelete", ZV_PtpClockDomainDelete(h.ptp_domain), ZV_OK},
        {"ZV_PtpClockDomainDelete again", ZV_PtpClockDomainDelete(h.ptp_domain),
         st(ZV_ERR_PTP_CLOCK_DOMAIN_UNINITIALIZED)},
        {"ZV_IwGtpPdcpGroupStatsDelete", ZV_IwGtpPdcpGroupStatsDelete(h.pdcp_stats_group), ZV_OK},
        {"ZV_IwGtpPdcpGroupStatsDelete again", ZV_IwGtpPdcpGroupStatsDelete(h.pdcp_stats_group), kHandle},
    });
    /* what is left still works */
    ZV_efm_bonding_upi_link_stats ls{};
    // Link 1 is the one whose delete was refused above, so it must still answer, although link 0
    // of the same group is gone.
    EXPECT_EQ(ZV_OK, ZV_EfmBondingLinkStatistics(h.efm_links[1], &ls));
    // Runs the road with the G.bond, PTP and statistics group objects already deleted, then
    // releases it in that state. Neither step may depend on them.
    ASSERT_TRUE(road().run());
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    // kept() gives its findings as text, so an empty string means nothing was left and a failure
    // prints what was.
    EXPECT_EQ("", watch.kept()) << "host blocks kept after the deletes and the release";
}

/* Modifies that need their object disabled, made on the enabled object:
   each must answer the named refusal and leave the object working. */
TEST_F(AbuseMore, ModifiesOfEnabledObjects)
{
    ASSERT_TRUE(road().up());
    ASSERT_TRUE(road().run()); /* the Ethernet device and its channels enabled */
    const H &h = road().h;
    using Step = std::function<ZV_status()>;
    // One modify that must be refused, with the calls around it. The loop uses the members in the
    // order enable, modify, works. The steps are std::function so that an empty one can be told
    // apart and skipped.
    struct Case {
        const char *what;
        Step enable;   /* makes the object enabled; empty: it is already */
        Step modify;
        ZV_U32 expected;
        Step works;    /* a call the object still answers with ZV_OK */
    };
    // Both the VC group record and the AAL5 record below hold the address of this variable, so it
    // has to be declared before them and stay in scope until the loop is done.
    ZV_atm_shaping_unshaped unshaped{1};
    const ZV_atm_vc_group vc{ZV_ATM_SHAPING_UNSHAPED, &unshaped, 0, 0};
    ZV_U32 vc_state = 0;
    // Has to be acceptable as it stands: the multicast case sends it twice, first to be refused
    // and then, with the member disabled, to be taken.
    ZV_iw_mc_member member{};
    member.txfunc = h.agg_host;
    member.member_option = 1;
    ZV_device_mp_bundle bundle{};
    bundle.device_info = 0xB0;
    bundle.seq_bds = 16;
    bundle.max_rx_unit = 1500;
    bundle.long_seq = 1;
    bundle.timeout_rate = 1000;
    bundle.max_sdu = 1600;
    bundle.qnode = h.iw_qnode;
    bundle.gap_size = 64;
    ZV_stats_mp_bundle bundle_stats{};
    ZV_pppmux_tx_group mux{};
    mux.bundle = h.mp_bundle;
    mux.max_subframe = 64;
    mux.max_mux_frame = 512;
    mux.qnode = h.iw_qnode;
    ZV_stats_pppmux_tx mux_stats{};
    // The time-stamp types travel in this extension, which the device record reaches through a
    // pointer. It must therefore outlive the modify call that is handed the address of enet.
    ZV_device_enet_ex ts{};
    ts.rx_ts_type = ts.tx_ts_type = 3;
    ZV_device_enet enet{};
    enet.extended = &ts;
    ZV_ptp_port_stats ptp_stats{};
    ZV_ch_aal5 aal5{};
    aal5.vpi = 0, aal5.vci = 40;
    aal5.max_sdu = 1500;
    aal5.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    aal5.shaping = &unshaped;
    aal5.hier_group = ZV_ATM_NO_HIER_GROUP;
    ZV_iw_tx_binding_cesop binding{};
    binding.tx_start_threshold = 4;
    binding.switchover_threshold = 9;
    binding.jitter_max_threshold = 6;
    binding.in_sync_threshold = 3;
    binding.out_of_sync_threshold = 5;
    ZV_U32 slots = 0, map = 0;
    ZV_device_zmux_trans zmux{3, 24, 48, 48, 0};
    ZV_stats_zmux_trans zmux_stats{};

    // The lambdas capture by reference, so they use the records above as they are when the loop
    // runs. The cases are not independent. Mask 4 on the VC group relies on the case before it
    // having enabled the group, and its last step shows that mask 0x40000000 is accepted while
    // enabled. The first AAL5 case ends by disabling the channel, so that the second can enable it
    // again.
    const Case cases[] = {
        {"VC group, shaping (mask 1)", [&] { return ZV_VcGroupEnable(h.vc_group); },
         [&] { return ZV_VcGroupModify(h.vc_group, 0x1, &vc); }, st(ZV_ERR_VC_GROUP_NOT_DISABLED),
         [&] { return ZV_VcGroupStatus(h.vc_group, 0, &vc_state); }},
        {"VC group, mask 4", {}, [&] { return ZV_VcGroupModify(h.vc_group, 0x4, &vc); },
         st(ZV_ERR_VC_GROUP_NOT_DISABLED), [&] { return ZV_VcGroupModify(h.vc_group, 0x40000000, &vc); }},
        {"multicast member, command 1", {}, /* the road enables it */
         [&] { return ZV_IwMcMemberModify(h.mc_group, h.mc_member, 0x1, &member); },
         st(ZV_ERR_IW_MC_MEMBER_NOT_DISABLED),
         [&] {
             /* disabled, the same modify goes through */
             const ZV_status s = ZV_IwMcMemberDisable(h.mc_group, h.mc_member);
             // A failed disable is returned as it is, so the report shows its status. If both
             // calls succeed, the refusal before was due to the enabled state alone, as the
             // command and the record are the same.
             return s != ZV_OK ? s : ZV_IwMcMemberModify(h.mc_group, h.mc_member, 0x1, &member);
         }},
        {"multilink PPP bundle, a transmit flag with a link sending",
         [&] {
             // The refusal needs a link that is sending, not just an enabled bundle, so the bundle
             // is enabled first and then one of its links. The first failure becomes the status of
             // the whole step.
             const ZV_status s = ZV_MpBundleEnable(h.mp_bundle, ZV_MP_TX);
             return s != ZV_OK ? s : ZV_MpLinkEnable(h.mp_bundle, h.mp_devices[0], ZV_MP_TX);
         },
         [&] { return ZV_MpBundleModify(h.mp_bundle, 0x10000, &bundle); }, st(ZV_ERR_MP_BUNDLE_NOT_DISABLED),
         [&] { return ZV_MpBundleStatistics(h.mp_bundle, &bundle_stats); }},
        {"PPPmux transmit group, flag 0x40", [&] { return ZV_PPPMuxTxGroupEnable(h.pppmux_tx); },
         [&] { return ZV_PPPMuxTxGroupModify(h.pppmux_tx, 0x40, &mux); }, st(ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE),
         [&] { return ZV_PPPMuxTxGroupStatistics(h.pppmux_tx, &mux_stats); }},
        {"Ethernet device, time-stamp types", {},
         [&] { return ZV_DeviceModify(h.enet_device, ZV_ENET_MOD_TS_TYPES, &enet); }, st(ZV_ERR_DEVICE_NOT_DISABLED),
         [&] { return ZV_PtpStatistics(h.ptp_port, &ptp_stats); }},
        {"AAL5 receive channel, a forced command", [&] { return ZV_ChannelEnable(h.aal5_rx); },
         [&] { return ZV_ChannelModify(h.aal5_rx, 0x80000001u, &aal5); }, st(ZV_ERR_CH_MOD_CHANNEL_NOT_DISABLED),
         [&] { return ZV_ChannelDisable(h.aal5_rx); }},
        {"AAL5 receive channel, an unforced command", [&] { return ZV_ChannelEnable(h.aal5_rx); },
         [&] { return ZV_ChannelModify(h.aal5_rx, 0x1, &aal5); }, st(ZV_ERR_CH_NOT_DISABLED),
         [&] { return ZV_ChannelDisable(h.aal5_rx); }},
        {"CESoP transmit binding", [&] { return ZV_ChannelEnable(h.pw_tx); },
         [&] { return ZV_IwTxBindingModify(h.pw_tx, 0x1000, ZV_IW_TX_BINDING_CESOP, &binding); },
         st(ZV_ERR_CH_NOT_DISABLED), [&] { return ZV_TransChannelGetSlots(h.pw_tx, &slots, &map); }},
        {"ZMUX transparent device, its data-unit sizes", [&] { return ZV_DeviceEnable(h.zmux_device, ZV_DIRECTION_BOTH); },
         [&] { return ZV_DeviceModify(h.zmux_device, 0x1, &zmux); }, st(ZV_ERR_DEVICE_NOT_DISABLED),
         [&] { return ZV_ZmuxTransStatisticsDebug(h.zmux_device, &zmux_stats); }},
    };
    for (const Case &c : cases) {
        // An empty step means the object is enabled already, by the road or by the case before.
        if (c.enable) {
            // Fatal on purpose: with the object still disabled, the modify below would no longer
            // test what its case describes.
            ASSERT_EQ(hex(ZV_OK), hex(c.enable())) << c.what << ": enable";
        }
        // Both sides pass through hex, so a mismatch prints the two statuses in the same form.
        EXPECT_EQ(hex(c.expected), hex(c.modify())) << c.what;
        // Asked between the refused modify and the next call, so that a lock left held is reported
        // against the modify.
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << c.what;
        EXPECT_EQ(hex(ZV_OK), hex(c.works())) << c.what << ": still works";
    }
    // Several objects, among them the VC group, the PPPmux group and the ZMUX device, are still
    // enabled at this point. The release must succeed all the same and leave the registry
    // consistent.
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
}

} // namespace abuse_more
