// Bad input on the multilink (PPP, multiclass PPP, PPPmux, Frame Relay),
// NAT, multicast, switching and routing calls, on the objects of the full
// road, one row per call and kind of bad input in each phase of the driver's
// life (see abuse_rows.h). Beside the handle rows, rows on the live objects
// where a call names its refusal (a value out of range, an object in use, a
// second delete), the system creates outside their window, and the NAT frame
// calls given frames with nothing in them.
#define ZVI_SOURCE "../tests/abuse/test_abuse_iw"
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "abuse_rows.h"
#include "core/features/zvi_limits.h"
#include "core/zvi_channel.h"
#include "core/zvi_registry_slots.h"
#include "zsim_serial.h"

namespace abuse_iw {

using namespace zdrv_abuse;

// Turns an error code into the status word that a call returns, so the tables can hold it as a
// plain ZV_U32 and compare it with handles and statuses alike. The name is short and global to the
// preprocessor, so it is undefined again before the namespace closes.
#define S(e) ZV_STATUS_OF(e)

/* The first multilink PPP line's port, where the road's bundle lives. */
constexpr ZV_handle mp_port() { return 0x0C200000u | FullRoad::kMpPorts[0]; }
// Made like mp_port(): the port number is ORed into the low bits of the base. k indexes
// FullRoad::kMfrPorts and is not checked, so it must stay inside that array.
constexpr ZV_handle mfr_port(int k) { return 0x0C200000u | FullRoad::kMfrPorts[k]; }

/* What the road does not make: a Frame Relay device on the multilink Frame
   Relay bundle with a receive and a transmit DLCI channel on it. Made on top
   of the road (after its build), the same handles each time. */
struct Extras {
    // All three fields are of one type, so the struct has no padding and the first test can
    // compare two of them with memcmp. A field of another type could bring in padding bytes and
    // break that comparison.
    ZV_handle mfr_device = 0, fr_rx = 0, fr_tx = 0;
};
// Filled by know_extras(). The tables read it through their subject functions when a row is made,
// not when the table is built, so a test must call know_extras() before it uses calls() or
// loose_calls(). The numbers stay here after the road is gone, which is what the stale rows need.
Extras g_extras;

::testing::AssertionResult make_extras(const H &h, Extras &e)
{
    // The arguments here are constants or come from the road's handles. The tests rely on that:
    // two roads built alike must give the same three handles.
    ZV_device_mfr_fr d{};
    d.tq_types[0] = d.tq_types[1] = d.tq_types[2] = d.tq_types[3] = 1;
    d.max_sdu = 1600;
    d.rx_qnode = h.fr_host_qnode;
    // The device comes first because both channels are created on its handle.
    e.mfr_device = ZV_DeviceCreate(h.mfr_bundle, 0, 12, &d);
    if (ZV_ERROR_P(e.mfr_device))
        return ::testing::AssertionFailure() << "Frame Relay device: " << hex(e.mfr_device);
    // One record serves both channels, so the two share DLCI 100. The receive create sees the
    // fields set so far; the transmit fields are added after it.
    ZV_ch_fr c{};
    c.dlci = 100;
    c.rx_queue_depth = 8;
    // The fourth argument is the direction: 0 here for receive, 1 below for transmit.
    e.fr_rx = ZV_ChannelCreate(5, e.mfr_device, h.fr_host_qnode, 0, ZVI_CH_FR, &c);
    if (ZV_ERROR_P(e.fr_rx))
        return ::testing::AssertionFailure() << "receive DLCI channel: " << hex(e.fr_rx);
    // Static, because the record carries a pointer to this array and not the values; the pointer
    // then stays good after this function returns.
    static ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    c.fragment_size = 256;
    c.tx_shaping_params = wfq;
    c.tx_tq = 1;
    e.fr_tx = ZV_ChannelCreate(6, e.mfr_device, h.fr_host_qnode, 1, ZVI_CH_FR, &c);
    if (ZV_ERROR_P(e.fr_tx))
        return ::testing::AssertionFailure() << "transmit DLCI channel: " << hex(e.fr_tx);
    return ::testing::AssertionSuccess();
}

/* The handles of the objects made on top of the road, for the stale rows:
   a road brought up and released once, before any other. */
::testing::AssertionResult know_extras()
{
    // One probe per process is enough, as the handles come out the same on each road. Later calls
    // return at once.
    static bool known = false;
    if (known)
        return ::testing::AssertionSuccess();
    // A road of its own, not the fixture's. It has to be down again before the test brings up
    // another one, so callers run this ahead of road().up().
    FullRoad probe;
    if (auto r = probe.up(); !r)
        return r;
    // Writes straight into g_extras, the one place the tables look.
    if (auto r = make_extras(probe.h, g_extras); !r)
        return r;
    if (auto r = probe.release(); !r)
        return r;
    // Set last, after the release has passed as well. If a step before it fails, the next test
    // tries again and does not go on with half-filled handles.
    known = true;
    return ::testing::AssertionSuccess();
}

// The road's own helper makes the record, so the rows start from the settings the road uses. A row
// then spoils one field, for example gap_size = 63, and the refusal can be put down to that field.
ZV_device_mp_bundle mp_bundle_config(const H &h) { return zdrv_test::road_mp_bundle(h.iw_qnode); }

// Wraps the plain bundle record. One class and a poll rate of 1 are the values the rows in
// odd_rows() replace with 0 and 3 to get their refusals.
ZV_device_mcmp_bundle mcmp_bundle_config(const H &h)
{
    ZV_device_mcmp_bundle c{};
    c.mp = mp_bundle_config(h);
    c.num_classes = 1;
    c.tx_poll_rate = 1;
    return c;
}

// Takes no handles, since nothing in the record points at an object of the road. The bundle and
// the device go to the link calls as arguments.
ZV_mp_link mp_link_config()
{
    ZV_mp_link l{};
    l.link_word = 0x1234;
    l.ring_bds = 2;
    return l;
}

// max_subframe (64) must not exceed max_mux_frame (512); the rows that set 513 go one past the
// larger value. timeout stays 0 from the initialiser, and one row sets it to 63 to be refused.
ZV_pppmux_tx_group tx_group_config(const H &h)
{
    ZV_pppmux_tx_group t{};
    t.bundle = h.mp_bundle;
    t.max_subframe = 64;
    t.max_mux_frame = 512;
    t.qnode = h.iw_qnode;
    t.tx_flag_a = 1;
    return t;
}

// The values are given by position, so they depend on the order of the fields in
// ZV_pppmux_rx_group. The 64 and 512 are the same subframe and mux frame sizes as in the transmit
// group.
ZV_pppmux_rx_group rx_group_config(const H &h) { return {h.mp_bundle, 64, 512, 0x33, 0x44, 1, 0, 1, 0}; }

// Both queue nodes are the road's fr_host_qnode, while the two adjunct pools are separate ones.
// The max_sdu of 1600 lies between the 63 and the 16321 that the rows below expect to be refused.
ZV_mfr_bundle mfr_bundle_config(const H &h)
{
    ZV_mfr_bundle b{};
    b.tx_qnode = h.fr_host_qnode;
    b.rx_qnode = h.fr_host_qnode;
    b.host_adjunct_pool = h.mfr_adjunct[0];
    b.iw_adjunct_pool = h.mfr_adjunct[1];
    b.max_sdu = 1600;
    return b;
}

ZV_mfr_link_tdm mfr_link_config()
{
    // Static, because the record is returned by value and holds the address of this range. An
    // automatic variable would leave the caller with a dangling pointer.
    static ZV_mfr_slot_range slots{0, 23};
    ZV_mfr_link_tdm l{};
    l.tag = 9;
    l.slot_range_count = 1;
    l.slot_ranges = &slots;
    l.hdlc_param_a = 2;
    l.max_tx_ctrl_frames = 2;
    l.rx_ctrl_word = 0x1234;
    return l;
}

// Used for modify calls on the live system and for create calls outside their window. The last
// part of SystemCreatesOutsideTheirWindow changes port_interface to 0, so as not to meet the
// road's own system.
ZV_mfr_system mfr_system_config()
{
    ZV_mfr_system m{};
    m.port_interface = 1;
    m.max_bundles = 2;
    m.max_links = 8;
    m.max_rx_channels = 10;
    m.max_tx_channels = 10;
    m.max_sdu = 1600;
    m.seq_table_size = 64;
    m.hash_size = 3;
    m.tlpt_code = 0x22;
    return m;
}

// The inside address ends in 06 and the road's session's in 05, so as it stands this record
// describes another host. The row about a port already taken overwrites both addresses to land on
// the road's session. Protocol 6 is TCP.
ZV_iw_nat_session nat_session_config()
{
    ZV_iw_nat_session n{};
    n.user_tag = 0x78;
    n.inside_ip = 0xC0A80106u;
    n.remote_ip = 0x08080404u;
    n.inside_port = 5001;
    n.remote_port = 80;
    n.source_network = 1;
    n.protocol = 6;
    n.binding_type = ZV_IW_NAT_SESSION_DYNAMIC;
    n.aging_timeout = 30;
    return n;
}

/* A data unit of one segment of zeros (no NAT prefix the firmware wrote). */
struct Frame {
    // Larger than the frame needs: displacement 32 plus size 64 makes 96 of the 128 bytes.
    alignas(8) ZV_U8 bytes[128] = {};
    ZV_data_segment segment{};
    ZV_data_unit unit{};
    // The unit points at the segment and the segment at the bytes of the same object. A copied
    // Frame would still point into the one it was copied from, so use a Frame where it was made
    // and do not copy it.
    Frame()
    {
        segment.size = 64;
        segment.displacement = 32;
        segment.data = bytes;
        unit.segment = &segment;
        unit.segments = 1;
        unit.used = 1;
        unit.size = 64;
    }
};

// A row holds the call's name, a function that picks the good subject handle out of the road, and
// a function that makes the call with whatever handle it is given. The flag after it is true where
// the call takes a record that can be replaced by NULL, and its lambda then uses n. The codes at
// the end are the refusals expected by name.
const std::vector<Call> &calls()
{
    static const std::vector<Call> table = {
        /* ---- multilink PPP bundles ---- */
        {"ZV_MpBundleModify", [](const H &h) { return h.mp_bundle; },
         [](ZV_handle s, const H &h, bool n) {
             // The record is built anew inside the lambda, so nothing a call writes into it can
             // reach the next row. The other rows with a record do the same.
             ZV_device_mp_bundle c = mp_bundle_config(h);
             return ZV_MpBundleModify(s, ZV_MP_BUNDLE_MODIFY_MAX_RX_UNIT, rec(c, n));
         },
         true, kState, kHandle},
        {"ZV_McmpBundleModify", [](const H &h) { return h.mp_bundle; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_device_mcmp_bundle c = mcmp_bundle_config(h);
             return ZV_McmpBundleModify(s, ZV_MP_BUNDLE_MODIFY_MAX_RX_UNIT, rec(c, n));
         },
         true, kState, kHandle},
        {"ZV_MpBundleDisable", [](const H &h) { return h.mp_bundle; },
         [](ZV_handle s, const H &, bool) { return ZV_MpBundleDisable(s, ZV_MP_BOTH); }, false, kState, 0},
        {"ZV_McmpBundleState", [](const H &h) { return h.mp_bundle; },
         [](ZV_handle s, const H &, bool n) {
             ZV_mp_bundle_state i{};
             return ZV_McmpBundleState(s, 0, rec(i, n));
         },
         true, kState, kHandle},
        {"ZV_McmpBundleStatistics", [](const H &h) { return h.mp_bundle; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_mp_bundle i{};
             return ZV_McmpBundleStatistics(s, 0, rec(i, n));
         },
         true, kState, kHandle},

        /* ---- multilink PPP links (the member device in place of the subject) ---- */
        {"ZV_MpLinkAdd", [](const H &h) { return h.mp_devices[0]; },
         [](ZV_handle s, const H &h, bool n) {
             // Here and in the link rows below, the bundle argument stays the road's and the bad
             // handle goes in as the member device.
             ZV_mp_link l = mp_link_config();
             return ZV_MpLinkAdd(h.mp_bundle, s, rec(l, n));
         },
         true, kState, 0},
        {"ZV_MpLinkInit", [](const H &h) { return h.mp_devices[0]; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_mp_link l = mp_link_config();
             return ZV_MpLinkInit(h.mp_bundle, s, rec(l, n));
         },
         true, kState, 0},
        {"ZV_MpLinkModify", [](const H &h) { return h.mp_devices[0]; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_mp_link l = mp_link_config();
             return ZV_MpLinkModify(h.mp_bundle, s, ZV_MP_LINK_MODIFY_LINK_WORD, rec(l, n));
         },
         true, kState, 0},
        {"ZV_McmpLinkModify", [](const H &h) { return h.mp_devices[0]; },
         [](ZV_handle s, const H &h, bool n) {
             // The class argument is 0, the one class number a one-class system has; odd_rows()
             // tries class 1. That leaves the device handle or the record as the bad input.
             ZV_mp_link l = mp_link_config();
             return ZV_McmpLinkModify(h.mp_bundle, s, 0, ZV_MP_LINK_MODIFY_LINK_WORD, rec(l, n));
         },
         true, kState, 0},
        {"ZV_MpLinkDisable", [](const H &h) { return h.mp_devices[0]; },
         [](ZV_handle s, const H &h, bool) { return ZV_MpLinkDisable(h.mp_bundle, s, ZV_MP_BOTH); }, false, kState,
         0},
        {"ZV_MpLinkDelete", [](const H &h) { return h.mp_devices[0]; },
         [](ZV_handle s, const H &h, bool) { return ZV_MpLinkDelete(h.mp_bundle, s); }, false, kState, 0},
        {"ZV_McmpLinkStatistics", [](const H &h) { return h.mp_devices[0]; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_stats_mp_link i{};
             return ZV_McmpLinkStatistics(h.mp_bundle, s, 0, rec(i, n));
         },
         true, kState, 0},

        /* ---- PPPmux groups ---- */
        {"ZV_PPPMuxTxGroupCreate", [](const H &h) { return h.pppmux_system; },
         [](ZV_handle s, const H &h, bool n) {
             // A create has no object of its own yet, so its subject is the system the group would
             // be made in. The receive group create below does the same.
             ZV_pppmux_tx_group t = tx_group_config(h);
             return ZV_PPPMuxTxGroupCreate(s, rec(t, n));
         },
         true, kState, kHandle},
        {"ZV_PPPMuxTxGroupModify", [](const H &h) { return h.pppmux_tx; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_pppmux_tx_group t = tx_group_config(h);
             return ZV_PPPMuxTxGroupModify(s, ZV_PPPMUX_TX_MODIFY_WORD_A, rec(t, n));
         },
         true, kState, kHandle},
        {"ZV_PPPMuxTxGroupDisable", [](const H &h) { return h.pppmux_tx; },
         [](ZV_handle s, const H &, bool) { return ZV_PPPMuxTxGroupDisable(s); }, false, kState, kHandle},
        {"ZV_PPPMuxRxGroupCreate", [](const H &h) { return h.pppmux_system; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_pppmux_rx_group r = rx_group_config(h);
             return ZV_PPPMuxRxGroupCreate(s, rec(r, n));
         },
         true, kState, kHandle},
        {"ZV_PPPMuxRxGroupModify", [](const H &h) { return h.pppmux_rx; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_pppmux_rx_group r = rx_group_config(h);
             return ZV_PPPMuxRxGroupModify(s, ZV_PPPMUX_RX_MODIFY_WORD_A, rec(r, n));
         },
         true, kState, kHandle},
        {"ZV_PPPMuxRxGroupDisable", [](const H &h) { return h.pppmux_rx; },
         [](ZV_handle s, const H &, bool) { return ZV_PPPMuxRxGroupDisable(s); }, false, kState, kHandle},
        {"ZV_PPPMuxRxGroupDelete", [](const H &h) { return h.pppmux_rx; },
         [](ZV_handle s, const H &, bool) { return ZV_PPPMuxRxGroupDelete(s); }, false, kState, kHandle},

        /* ---- multilink Frame Relay ---- */
        {"ZV_MfrSystemModify", [](const H &h) { return h.mfr_system; },
         [](ZV_handle s, const H &, bool n) {
             // The debug command is a valid one, so a refusal concerns the handle or the record.
             // odd_rows() covers a bad command separately.
             ZV_mfr_system m = mfr_system_config();
             return ZV_MfrSystemModify(s, ZV_MFR_SYSTEM_MODIFY_DEBUG, rec(m, n));
         },
         true, 0, kHandle},
        {"ZV_MfrSystemDelete", [](const H &h) { return h.mfr_system; },
         [](ZV_handle s, const H &, bool) { return ZV_MfrSystemDelete(s); }, false, kState, kHandle},
        {"ZV_MfrBundleCreate", [](const H &h) { return h.mfr_system; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_mfr_bundle b = mfr_bundle_config(h);
             return ZV_MfrBundleCreate(s, rec(b, n));
         },
         true, kState, S(ZV_ERR_MFR_SYSTEM)},
        {"ZV_MfrBundleModify", [](const H &h) { return h.mfr_bundle; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_mfr_bundle b = mfr_bundle_config(h);
             return ZV_MfrBundleModify(s, ZV_MFR_BUNDLE_MODIFY_MAX_SDU, rec(b, n));
         },
         true, kState, kHandle},
        {"ZV_MfrBundleDelete", [](const H &h) { return h.mfr_bundle; },
         [](ZV_handle s, const H &, bool) { return ZV_MfrBundleDelete(s); }, false, kState, kHandle},
        {"ZV_MfrBundleUninhibit", [](const H &h) { return h.mfr_bundle; },
         [](ZV_handle s, const H &, bool) { return ZV_MfrBundleUninhibit(s, ZV_MFR_DIRECTION_BOTH); }, false, kState,
         kHandle},
        {"ZV_MfrLinkAdd", [](const H &h) { return h.mfr_bundle; },
         [](ZV_handle s, const H &, bool n) {
             // The port is one of the road's own, so what the row spoils is the bundle handle or
             // the record.
             ZV_mfr_link_tdm l = mfr_link_config();
             return ZV_MfrLinkAdd(s, mfr_port(1), 0, rec(l, n));
         },
         true, kState, kHandle},
        {"ZV_MfrLinkModify", [](const H &h) { return h.mfr_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_mfr_link_tdm l = mfr_link_config();
             return ZV_MfrLinkModify(s, ZV_MFR_LINK_MODIFY_CTRL_FRAMES, rec(l, n));
         },
         true, 0, kHandle},
        {"ZV_MfrLinkUninhibit", [](const H &h) { return h.mfr_links[0]; },
         [](ZV_handle s, const H &, bool) { return ZV_MfrLinkUninhibit(s, ZV_MFR_DIRECTION_BOTH); }, false, 0,
         kHandle},
        {"ZV_MfrLinkStatisticsDebug", [](const H &h) { return h.mfr_links[0]; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_mfr_link i{};
             return ZV_MfrLinkStatisticsDebug(s, rec(i, n));
         },
         true, 0, kHandle},
        {"ZV_MfrDeviceStatisticsDebug", [](const H &) { return g_extras.mfr_device; },
         [](ZV_handle s, const H &, bool n) {
             // The road's handles hold no Frame Relay device, so the subject comes from g_extras.
             // The same goes for the receive channel in the next row.
             ZV_stats_mfr_dev_fr i{};
             return ZV_MfrDeviceStatisticsDebug(s, rec(i, n));
         },
         true},
        {"ZV_MfrRxChannelStatisticsDebug", [](const H &) { return g_extras.fr_rx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_mfr_ch_fr_rx i{};
             return ZV_MfrRxChannelStatisticsDebug(s, rec(i, n));
         },
         true},

        /* ---- NAT ---- */
        {"ZV_IwNatSessionCreate", [](const H &h) { return h.nat; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iw_nat_session c = nat_session_config();
             return ZV_IwNatSessionCreate(s, rec(c, n));
         },
         true},
        {"ZV_IwNatSessionModify", [](const H &h) { return h.nat_session; },
         [](ZV_handle s, const H &h, bool n) {
             // The subject is the session; the NAT system it belongs to stays the road's. The NULL
             // row takes away the record and leaves the command as it is.
             ZV_iw_nat_session c = nat_session_config();
             return ZV_IwNatSessionModify(h.nat, s, 0x100, rec(c, n));
         },
         true},
        {"ZV_IwNatIcmpDataUnitProcess", [](const H &h) { return h.nat; },
         [](ZV_handle s, const H &, bool n) {
             Frame f;
             return ZV_IwNatIcmpDataUnitProcess(s, rec(f.unit, n));
         },
         true},
        {"ZV_IwNatMonitorQueueService", [](const H &h) { return h.agg_host; },
         [](ZV_handle s, const H &, bool n) {
             // The entries are an array, so the lambda writes out the NULL choice itself instead
             // of going through rec(). count is still a good pointer in that row and matches the
             // array's 4 entries.
             ZV_iw_nat_monitor_entry e[4] = {};
             ZV_U32 count = 4;
             return ZV_IwNatMonitorQueueService(s, n ? nullptr : e, &count);
         },
         true, 0, kHandle},

        /* ---- multicast ---- */
        {"ZV_IwMcGroupModify", [](const H &h) { return h.mc_group; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_iw_mc_group g{};
             g.max_members = 8;
             g.qnode = h.mc_qnode;
             g.encaps_gap = 16;
             return ZV_IwMcGroupModify(s, ZV_IW_MC_GROUP_CMD_FLAGS, rec(g, n));
         },
         true, 0, kHandle},
        {"ZV_IwMcGroupDisable", [](const H &h) { return h.mc_group; },
         [](ZV_handle s, const H &, bool) { return ZV_IwMcGroupDisable(s); }, false, 0, kHandle},
        {"ZV_IwMcGroupDelete", [](const H &h) { return h.mc_group; },
         [](ZV_handle s, const H &, bool) { return ZV_IwMcGroupDelete(s); }, false, 0, kHandle},
        {"ZV_IwMcMemberModify", [](const H &h) { return h.mc_member; },
         [](ZV_handle s, const H &h, bool n) {
             // The member calls take the group first and the member second. The group stays good,
             // so the member is the handle under test.
             ZV_iw_mc_member m{};
             m.txfunc = h.agg_host;
             m.member_option = 1;
             return ZV_IwMcMemberModify(h.mc_group, s, ZV_IW_MC_MEMBER_CMD_OPTION, rec(m, n));
         },
         true, 0, kHandle},
        {"ZV_IwMcMemberDisable", [](const H &h) { return h.mc_member; },
         [](ZV_handle s, const H &h, bool) { return ZV_IwMcMemberDisable(h.mc_group, s); }, false, 0, kHandle},
        {"ZV_IwMcMemberStatisticsReset", [](const H &h) { return h.mc_member; },
         [](ZV_handle s, const H &h, bool n) {
             ZV_iw_mc_member_stats i{};
             return ZV_IwMcMemberStatisticsReset(h.mc_group, s, rec(i, n));
         },
         true, 0, kHandle},

        /* ---- switching: the first aggregation of the connection in place of the subject ---- */
        {"ZV_IwFlowAggConnect", [](const H &h) { return h.agg_host; },
         [](ZV_handle s, const H &h, bool n) {
             // The subject travels inside the record, not as an argument. A NULL record therefore
             // takes the handle away too, and that row tests the missing record alone.
             ZV_iw_agg_connection k{s, 1, h.agg_enet, 2};
             return ZV_IwFlowAggConnect(rec(k, n), ZV_IW_CONNECT_BOTH);
         },
         true, 0, kHandle},

        /* ---- routing ---- */
        {"ZV_IwSystemSpecifyDefault", [](const H &h) { return h.routing; },
         [](ZV_handle s, const H &h, bool) { return ZV_IwSystemSpecifyDefault(s, h.ipv4_agg, ZV_IW_DEFAULT_IPV4); },
         false},
        {"ZV_IwFlowRouteGet", [](const H &h) { return h.routing; },
         [](ZV_handle s, const H &, bool) { return ZV_U32(ZV_IwFlowRouteGet(s, 0x0A000000u, 0xFF000000u)); }, false},
    };
    return table;
}

/* Rows whose input differs from the table's record: a call of its own. */
struct Odd {
    // Shown with a failure, since the rows run in a loop and share one check. The row functions
    // capture nothing, which lets them be plain function pointers; they return ZV_U32 because some
    // calls answer with a handle and others with a status.
    const char *name;
    ZV_U32 (*run)(const H &h);
    ZV_U32 expected; /* 0: any error */
};

// The rows run in this order on one live road, and the checks after them use the same objects. A
// new row must be refused, or undo what it did, or it changes the ground for those that follow.
const std::vector<Odd> &odd_rows()
{
    static const std::vector<Odd> rows = {
        /* multilink PPP */
        {"ZV_MpBundleCreate, gap 63", [](const H &h) {
             // The port already carries the road's bundle, yet the row expects the gap error. So
             // the gap size has to be checked before the port's present use.
             ZV_device_mp_bundle c = mp_bundle_config(h);
             c.gap_size = 63;
             return ZV_U32(ZV_MpBundleCreate(mp_port(), &c));
         }, S(ZV_ERR_MP_BUNDLE_BUFFER_INSUFFICIENT_GAP_SIZE)},
        {"ZV_McmpBundleModify, no classes", [](const H &h) {
             // The command has to name the spoiled field: NUM_CLASSES here, TX_POLL_RATE in the
             // next row.
             ZV_device_mcmp_bundle c = mcmp_bundle_config(h);
             c.num_classes = 0;
             return ZV_U32(ZV_McmpBundleModify(h.mp_bundle, ZV_MP_BUNDLE_MODIFY_NUM_CLASSES, &c));
         }, S(ZV_ERR_MP_BAD_MCMP_NUM_CLASSES)},
        {"ZV_McmpBundleModify, poll rate 3", [](const H &h) {
             ZV_device_mcmp_bundle c = mcmp_bundle_config(h);
             c.tx_poll_rate = 3;
             return ZV_U32(ZV_McmpBundleModify(h.mp_bundle, ZV_MP_BUNDLE_MODIFY_TX_POLL_RATE, &c));
         }, S(ZV_ERR_MP_BAD_MCMP_TX_POLLING_RATE)},
        {"ZV_McmpBundleStatistics, class 1 of a one-class system", [](const H &h) {
             // Classes count from 0, so with one class the number 1 is the first one out of range.
             ZV_stats_mp_bundle i{};
             return ZV_U32(ZV_McmpBundleStatistics(h.mp_bundle, 1, &i));
         }, S(ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER)},
        {"ZV_McmpBundleStatistics, NULL record", [](const H &h) {
             // A missing statistics record is reported as ZV_ERR_STATISTICS, whereas a missing
             // configuration record, as for ZV_MpLinkModify below, is ZV_ERR_CONFIG.
             return ZV_U32(ZV_McmpBundleStatistics(h.mp_bundle, 0, nullptr));
         }, S(ZV_ERR_STATISTICS)},
        {"ZV_McmpLinkStatistics, class 1 of a one-class system", [](const H &h) {
             ZV_stats_mp_link i{};
             return ZV_U32(ZV_McmpLinkStatistics(h.mp_bundle, h.mp_devices[0], 1, &i));
         }, S(ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER)},
        {"ZV_McmpLinkStatistics, NULL record", [](const H &h) {
             return ZV_U32(ZV_McmpLinkStatistics(h.mp_bundle, h.mp_devices[0], 0, nullptr));
         }, S(ZV_ERR_STATISTICS)},
        {"ZV_McmpLinkModify, class 1 of a one-class system", [](const H &h) {
             ZV_mp_link l = mp_link_config();
             return ZV_U32(ZV_McmpLinkModify(h.mp_bundle, h.mp_devices[0], 1, ZV_MP_LINK_MODIFY_LINK_WORD, &l));
         }, S(ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER)},
        {"ZV_MpLinkModify, NULL record", [](const H &h) {
             return ZV_U32(ZV_MpLinkModify(h.mp_bundle, h.mp_devices[0], ZV_MP_LINK_MODIFY_LINK_WORD, nullptr));
         }, S(ZV_ERR_CONFIG)},
        {"ZV_MpLinkAdd, a device already in the bundle", [](const H &h) {
             // The road has put this device into the bundle already. The record is a good one, so
             // membership is what must be refused.
             ZV_mp_link l = mp_link_config();
             return ZV_U32(ZV_MpLinkAdd(h.mp_bundle, h.mp_devices[1], &l));
         }, S(ZV_ERR_MP_DEVICE_ALREADY_PART_OF_A_BUNDLE)},

        /* PPPmux */
        {"ZV_PPPMuxTxGroupCreate, timeout 63", [](const H &h) {
             ZV_pppmux_tx_group t = tx_group_config(h);
             t.timeout = 63;
             return ZV_U32(ZV_PPPMuxTxGroupCreate(h.pppmux_system, &t));
         }, S(ZV_ERR_PPPMUX_TX_INVALID_TIMEOUT_VALUE)},
        {"ZV_PPPMuxTxGroupCreate, subframe above the mux frame", [](const H &h) {
             // One above max_mux_frame: 513 against 512. The system and the bundle are live and
             // the timeout is unchanged.
             ZV_pppmux_tx_group t = tx_group_config(h);
             t.max_subframe = 513;
             return ZV_U32(ZV_PPPMuxTxGroupCreate(h.pppmux_system, &t));
         }, S(ZV_ERR_PPPMUX_INVALID_SUBFRAME_VALUE)},
        {"ZV_PPPMuxTxGroupModify, subframe above the mux frame", [](const H &h) {
             // The same bad pair as in the create, sent to a live group, so the modify path must
             // make the same comparison.
             ZV_pppmux_tx_group t = tx_group_config(h);
             t.max_subframe = 513;
             return ZV_U32(ZV_PPPMuxTxGroupModify(h.pppmux_tx, ZV_PPPMUX_TX_MODIFY_MAX_SUBFRAME, &t));
         }, S(ZV_ERR_PPPMUX_INVALID_SUBFRAME_VALUE)},
        {"ZV_PPPMuxTxGroupDisable, a group never enabled", [](const H &h) {
             // Depends on the road leaving its transmit group disabled. If the road came to enable
             // it, this call would succeed and the row would fail.
             return ZV_U32(ZV_PPPMuxTxGroupDisable(h.pppmux_tx));
         }, S(ZV_ERR_PPPMUX_GROUP_ALREADY_DISABLED)},
        {"ZV_PPPMuxRxGroupCreate, subframe above the mux frame", [](const H &h) {
             ZV_pppmux_rx_group r = rx_group_config(h);
             r.max_subframe = 513;
             return ZV_U32(ZV_PPPMuxRxGroupCreate(h.pppmux_system, &r));
         }, S(ZV_ERR_PPPMUX_INVALID_SUBFRAME_VALUE)},
        {"ZV_PPPMuxRxGroupModify, mux frame below the subframe", [](const H &h) {
             // The relation broken from the other side: the mux frame drops to 63 while the
             // subframe stays 64. The error now names the mux frame, the value this command
             // changes.
             ZV_pppmux_rx_group r = rx_group_config(h);
             r.max_mux_frame = 63;
             return ZV_U32(ZV_PPPMuxRxGroupModify(h.pppmux_rx, ZV_PPPMUX_RX_MODIFY_MAX_MUX_FRAME, &r));
         }, S(ZV_ERR_PPPMUX_INVALID_MUX_FRAME_VALUE)},

        /* multilink Frame Relay */
        {"ZV_MfrSystemModify, command 2", [](const H &h) {
             ZV_mfr_system m = mfr_system_config();
             return ZV_U32(ZV_MfrSystemModify(h.mfr_system, 2, &m));
         }, S(ZV_ERR_UNSUPPORTED_COMMAND)},
        {"ZV_MfrSystemModify, NULL record", [](const H &h) {
             return ZV_U32(ZV_MfrSystemModify(h.mfr_system, ZV_MFR_SYSTEM_MODIFY_DEBUG, nullptr));
         }, S(ZV_ERR_CONFIG)},
        {"ZV_MfrSystemDelete, a system with a bundle", [](const H &h) {
             // The refusal matters to the rows after it too, as they go on using this system and
             // its bundle.
             return ZV_U32(ZV_MfrSystemDelete(h.mfr_system));
         }, S(ZV_ERR_MFR_BUNDLE_EXISTS_IN_THE_SYSTEM)},
        {"ZV_MfrBundleCreate, max_sdu 16321", [](const H &h) {
             // Too large at create; the next row is too small at modify, with 63. Both answer the
             // general configuration error.
             ZV_mfr_bundle b = mfr_bundle_config(h);
             b.max_sdu = 16321;
             return ZV_U32(ZV_MfrBundleCreate(h.mfr_system, &b));
         }, S(ZV_ERR_CONFIG)},
        {"ZV_MfrBundleModify, max_sdu 63", [](const H &h) {
             ZV_mfr_bundle b = mfr_bundle_config(h);
             b.max_sdu = 63;
             return ZV_U32(ZV_MfrBundleModify(h.mfr_bundle, ZV_MFR_BUNDLE_MODIFY_MAX_SDU, &b));
         }, S(ZV_ERR_CONFIG)},
        {"ZV_MfrBundleDelete, a bundle with links and a device", [](const H &h) {
             return ZV_U32(ZV_MfrBundleDelete(h.mfr_bundle));
         }, S(ZV_ERR_MFR_BUNDLE_RESOURCES_NOT_DELETED)},
        {"ZV_MfrLinkAdd, a queue node for the port", [](const H &h) {
             // A live handle of the wrong kind in the port's place. The error must name the port,
             // not just a bad handle.
             ZV_mfr_link_tdm l = mfr_link_config();
             return ZV_U32(ZV_MfrLinkAdd(h.mfr_bundle, h.host_qnode, 0, &l));
         }, S(ZV_ERR_PORT)},
        {"ZV_MfrLinkUninhibit, direction 3", [](const H &h) {
             return ZV_U32(ZV_MfrLinkUninhibit(h.mfr_links[0], 3));
         }, S(ZV_ERR_DIRECTION)},

        /* NAT */
        {"ZV_IwNatIcmpDataUnitProcess, NULL data unit", [](const H &h) {
             return ZV_U32(ZV_IwNatIcmpDataUnitProcess(h.nat, nullptr));
         }, S(ZV_ERR_HST_INVALID_INPUT)},
        {"ZV_IwNatIcmpDataUnitProcess, a segment without data", [](const H &h) {
             // The unit and the segment are there and only the data pointer is missing, so the
             // check has to follow the chain down to the data.
             Frame f;
             f.segment.data = nullptr;
             return ZV_U32(ZV_IwNatIcmpDataUnitProcess(h.nat, &f.unit));
         }, S(ZV_ERR_HST_INVALID_INPUT)},
        {"ZV_IwNatIcmpDataUnitProcess, a prefix of kind 0", [](const H &h) {
             // With the data present the input check passes, and the zeros are read as a prefix of
             // kind 0. The answer changes from invalid input to a packet format error.
             Frame f;
             return ZV_U32(ZV_IwNatIcmpDataUnitProcess(h.nat, &f.unit));
         }, S(ZV_ERR_IW_NAT_PACKET_FORMAT)},
        {"ZV_IwNatMonitorQueueService, an aggregation without a queue", [](const H &h) {
             // The aggregation is live, so its handle is good. The refusal is about its
             // configuration, hence not the kHandle that the table expects for bad handles.
             ZV_iw_nat_monitor_entry e[4] = {};
             ZV_U32 count = 4;
             return ZV_U32(ZV_IwNatMonitorQueueService(h.agg_host, e, &count));
         }, S(ZV_ERR_IW_NAT_CONFIG)},
        {"ZV_IwNatSessionModify, the inside port of another session of the host", [](const H &h) {
             ZV_iw_nat_session c = nat_session_config();
             c.inside_ip = 0xC0A80105u; /* the road's session's host and peer, another port */
             c.remote_ip = 0x08080808u;
             // The second session takes inside port 5001 first. Moving the road's session to 5001
             // would then give two sessions with the same host, peer and port, and the modify must
             // refuse that.
             const ZV_handle other = ZV_IwNatSessionCreate(h.nat, &c);
             // If the helper session cannot be made, its error becomes the row's answer. It will
             // not match the expected code, and the failure message shows what went wrong.
             if (ZV_ERROR_P(other))
                 return ZV_U32(other);
             c.inside_port = 5001;
             // The answer is kept in a variable, as the helper session has to be deleted before
             // the row returns.
             const ZV_status got = ZV_IwNatSessionModify(h.nat, h.nat_session, 0x4, &c);
             // Deleted whatever the modify answered, so the rows after this one find the road's
             // sessions as they were. This is an EXPECT because gtest's ASSERT macros return
             // without a value and cannot stand in a function that returns one.
             EXPECT_EQ(ZV_OK, ZV_IwNatSessionDelete(h.nat, other));
             return ZV_U32(got);
         }, S(ZV_ERR_IW_NAT_SESSION_EXIST)},

        /* multicast */
        {"ZV_IwMcGroupModify, command 4", [](const H &h) {
             ZV_iw_mc_group g{};
             return ZV_U32(ZV_IwMcGroupModify(h.mc_group, 4, &g));
         }, S(ZV_ERR_UNSUPPORTED_COMMAND)},
        {"ZV_IwMcGroupModify, NULL record", [](const H &h) {
             return ZV_U32(ZV_IwMcGroupModify(h.mc_group, ZV_IW_MC_GROUP_CMD_FLAGS, nullptr));
         }, S(ZV_ERR_CONFIG)},
        {"ZV_IwMcGroupDelete, a group with an aggregation and a member", [](const H &h) {
             // The group holds both an aggregation and a member; the error names the aggregation,
             // so that check must come ahead of the one for members.
             return ZV_U32(ZV_IwMcGroupDelete(h.mc_group));
         }, S(ZV_ERR_IW_MC_GROUP_ATTACHED_FLOW_AGG)},
        {"ZV_IwMcMemberModify, command 256", [](const H &h) {
             ZV_iw_mc_member m{};
             return ZV_U32(ZV_IwMcMemberModify(h.mc_group, h.mc_member, 256, &m));
         }, S(ZV_ERR_UNSUPPORTED_COMMAND)},
        {"ZV_IwMcMemberStatisticsReset, a group without statistics", [](const H &h) {
             ZV_iw_mc_member_stats i{};
             return ZV_U32(ZV_IwMcMemberStatisticsReset(h.mc_group, h.mc_member, &i));
         }, S(ZV_ERR_IW_MC_MEMBER_STAT_DISABLE)},

        /* switching */
        {"ZV_IwFlowAggConnect, aggregations without ecng_mode", [](const H &h) {
             // Both aggregations are live and of the right kind, with the mode fields at 0 where
             // the table's row has 1 and 2. What is left to refuse is the aggregations' own
             // setting.
             ZV_iw_agg_connection k{h.agg_host, 0, h.agg_enet, 0};
             return ZV_U32(ZV_IwFlowAggConnect(&k, ZV_IW_CONNECT_BOTH));
         }, S(ZV_ERR_IW_AGG_ECNG_DISABLE)},

        /* routing */
        {"ZV_IwSystemSpecifyDefault, selector 22", [](const H &h) {
             return ZV_U32(ZV_IwSystemSpecifyDefault(h.routing, h.ipv4_agg, 22));
         }, S(ZV_ERR_BAD_L3_PROTOCOL)},
        {"ZV_IwSystemSpecifyDefault, a queue node for the aggregation", [](const H &h) {
             // The system and the selector are good, so the error must be the one for the
             // aggregation argument.
             return ZV_U32(ZV_IwSystemSpecifyDefault(h.routing, h.host_qnode, ZV_IW_DEFAULT_IPV4));
         }, S(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE)},
        {"ZV_IwSystemSpecifyDefault, a NAT system", [](const H &h) {
             // A live interworking system of the wrong type: the handle itself is good, and the
             // type check has to catch it.
             return ZV_U32(ZV_IwSystemSpecifyDefault(h.nat, h.ipv4_agg, ZV_IW_DEFAULT_IPV4));
         }, S(ZV_ERR_INVALID_IW_SYSTEM_TYPE)},
        {"ZV_IwFlowRouteGet, a NAT system", [](const H &h) {
             return ZV_U32(ZV_IwFlowRouteGet(h.nat, 0x0A000000u, 0xFF000000u));
         }, S(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},
        {"ZV_IwFlowRouteGet, a bridging system", [](const H &h) {
             return ZV_U32(ZV_IwFlowRouteGet(h.bridge, 0x0A000000u, 0xFF000000u));
         }, S(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},
        {"ZV_IwFlowRouteGet, no such route", [](const H &h) {
             // The same prefix and mask as in the two rows above, now on a routing system. Those
             // two must fail on the system's type before a lookup; this one gets as far as the
             // lookup and finds nothing.
             return ZV_U32(ZV_IwFlowRouteGet(h.routing, 0x0A000000u, 0xFF000000u));
         }, S(ZV_ERR_HANDLE)},
    };
    return rows;
}

void run_odd(const H &h)
{
    // The checks are EXPECTs, so one wrong answer does not hide those of the rows after it. Both
    // sides are compared as hex text to make a mismatch readable in the output.
    for (const Odd &r : odd_rows()) {
        const ZV_U32 got = r.run(h);
        if (r.expected)
            EXPECT_EQ(hex(r.expected), hex(got)) << r.name;
        else
            EXPECT_TRUE(ZV_ERROR_P(got)) << r.name << " answered " << hex(got);
        // Checked after each row, so that an error path which returns with the registry lock held
        // is pinned to the call that did it and does not show up as a hang later.
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << r.name;
    }
}

class AbuseIw : public Abuse {};

TEST_F(AbuseIw, EveryCallRefusesBadHandlesAndRecordsInEveryPhase)
{
    // First of all, since the table's subject functions read g_extras and the probe road must be
    // gone before another is brought up.
    ASSERT_TRUE(know_extras());
    every_phase(
        calls(), FullRoad::Variant::Main,
        [](const H &h, std::vector<Row> &) {
            // The rows use the handles in g_extras, but the live objects must exist on this road
            // as well. They are made again into a local record and compared.
            Extras again;
            ASSERT_TRUE(make_extras(h, again));
            // If the handles differed, the rows with a live subject would hit numbers that name
            // nothing, and would pass or fail for the wrong reason.
            ASSERT_EQ(0, std::memcmp(&again, &g_extras, sizeof again));
        },
        [](const H &h) {
            // The refusals come first and the good calls after them. That the good calls still
            // succeed shows that the objects came through the bad input and that these calls do
            // not simply refuse everything.
            run_odd(h);
            ZV_stats_mp_bundle bs{};
            EXPECT_EQ(ZV_OK, ZV_McmpBundleStatistics(h.mp_bundle, 0, &bs));
            ZV_stats_mfr_dev_fr ds{};
            EXPECT_EQ(ZV_OK, ZV_MfrDeviceStatisticsDebug(g_extras.mfr_device, &ds));
            ZV_stats_pppmux_rx rs{};
            EXPECT_EQ(ZV_OK, ZV_PPPMuxRxGroupStatistics(h.pppmux_rx, &rs));
            EXPECT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(h.routing, h.ipv4_agg, ZV_IW_DEFAULT_IPV4));
        });
}

/* Calls that take any handle of the chip where a subject goes: a bundle
   create reads only the chip of its port handle, and the transmit self-test
   counts any handle but a transmit channel's as an interworking flow. They
   get the stale rows, another chip's handle and a NULL record. */
const std::vector<Call> &loose_calls()
{
    // CallsThatTakeAnyHandleOfTheChip picks the first two entries by index for their named NULL
    // record error. Keep the two bundle creates at positions 0 and 1.
    static const std::vector<Call> table = {
        {"ZV_MpBundleCreate", [](const H &) { return mp_port(); },
         [](ZV_handle s, const H &h, bool n) {
             ZV_device_mp_bundle c = mp_bundle_config(h);
             return ZV_MpBundleCreate(s, rec(c, n));
         },
         true, kState},
        {"ZV_McmpBundleCreate", [](const H &) { return mp_port(); },
         [](ZV_handle s, const H &h, bool n) {
             ZV_device_mcmp_bundle c = mcmp_bundle_config(h);
             return ZV_McmpBundleCreate(s, rec(c, n));
         },
         true, kState},
        {"ZV_MfrTxChannelStatisticsDebug", [](const H &) { return g_extras.fr_tx; },
         [](ZV_handle s, const H &, bool n) {
             ZV_stats_mfr_ch_fr_tx i{};
             return ZV_MfrTxChannelStatisticsDebug(s, rec(i, n));
         },
         true},
    };
    return table;
}

// Goes through the phases by hand instead of through every_phase(), because these calls accept
// handles that the general rows count as bad.
TEST_F(AbuseIw, CallsThatTakeAnyHandleOfTheChip)
{
    ASSERT_TRUE(know_extras());
    ASSERT_TRUE(road().up());
    // A copy, not a reference: the handles are used long after this road has been released, as
    // stale ones.
    const H live = road().h;
    ASSERT_TRUE(road().release());
    run(stale_rows("after release", live, loose_calls()), live);
    // Puts the simulated chip back to its start, so the next rows meet a chip that has not been
    // initialised.
    zsim::install_and_reset();
    run(stale_rows("before init", live, loose_calls()), live);
    // A second road, taken through its steps one at a time so that rows can run between init and
    // the rest.
    FullRoad again;
    ASSERT_TRUE(again.init());
    run(stale_rows("after init", live, loose_calls()), live);
    ASSERT_TRUE(again.prepare());
    ASSERT_TRUE(again.commit());
    ASSERT_TRUE(again.build());
    // Made on the second road, so that the transmit channel the rows name is live, and so that the
    // good call at the end has a channel to read.
    Extras made;
    ASSERT_TRUE(make_extras(again.h, made));
    std::vector<Row> rows;
    for (const Call &c : loose_calls()) {
        // Expected 0 asks for a refusal without naming the code, as the three calls do not share
        // one.
        rows.push_back({&c, "after commit", "handle of another chip", other_chip(c.subject(live)), false, 0});
        rows.push_back({&c, "after commit", "NULL record", c.subject(live), true, 0});
    }
    // The loop above has already added this input for the two bundle creates with no code named.
    // These rows repeat it and pin the answer to ZV_ERR_CONFIG.
    rows.push_back({&loose_calls()[0], "after commit", "NULL record", mp_port(), true, S(ZV_ERR_CONFIG)});
    rows.push_back({&loose_calls()[1], "after commit", "NULL record", mp_port(), true, S(ZV_ERR_CONFIG)});
    run(rows, live);
    // The same call with a live transmit channel must succeed and fill in the record, so the
    // refusals above come from the input and not from the call.
    ZV_stats_mfr_ch_fr_tx tx{};
    EXPECT_EQ(ZV_OK, ZV_MfrTxChannelStatisticsDebug(made.fr_tx, &tx)) << "the live transmit channel";
    EXPECT_EQ(17u, tx.counter[0][1]);
    ASSERT_TRUE(again.release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
}

/* Deletes in use, disables and deletes done twice, on the live road; then
   the road runs and releases with nothing kept. */
TEST_F(AbuseIw, DoubleDisablesAndDeletes)
{
    // No extras are made here, so no Frame Relay device of theirs stands on the bundle when it is
    // deleted further down.
    ASSERT_TRUE(road().up());
    const H &h = road().h;
    /* the firmware stops a member link's transmit entry when asked: the
       simulated chip watches the TDM lines' transmit table for it, past the
       lines one entry per multilink bundle */
    ZV_U16 lines = 0;
    // Asked from the driver, not written as a constant, since the bundle entries start where the
    // line entries end.
    ASSERT_EQ(ZV_OK, ZVI_Limits(0, ZVI_LIMIT_TDI_PORTS, &lines));
    // Has to be in place before the first link is deleted. The 2 makes room for the bundles'
    // entries: with 32 lines, say, the number passed is 34.
    zsim::Chip::instance().block<zsim::SerialChannels>().watch_tcpt(
        zvi::find<zvi::slot::PortGroup>(0)[9].gtcpt_pkt_bus, lines + 2u);
    // Set up before the first delete and read after the release, so it covers the blocks handled
    // in both.
    zdrv_test::HostBlockWatch watch;
    // A call runs at the moment its row is pushed, so the order of these lines is the order of the
    // calls. check() compares the answers afterwards; a wrong answer does not stop the steps
    // behind it.
    std::vector<Answer> steps;
    steps.push_back({"ZV_IwMcMemberDisable", ZV_IwMcMemberDisable(h.mc_group, h.mc_member), ZV_OK});
    steps.push_back({"ZV_IwMcMemberDisable again", ZV_IwMcMemberDisable(h.mc_group, h.mc_member),
                     S(ZV_ERR_IW_MC_ALREADY_DISABLE)});
    steps.push_back({"ZV_IwMcGroupDisable", ZV_IwMcGroupDisable(h.mc_group), ZV_OK});
    steps.push_back({"ZV_IwMcGroupDisable again", ZV_IwMcGroupDisable(h.mc_group), S(ZV_ERR_IW_MC_ALREADY_DISABLE)});
    // The group is enabled just so that the delete has an active group to refuse. It then has to
    // be disabled before the real delete can pass.
    steps.push_back({"ZV_PPPMuxRxGroupEnable", ZV_PPPMuxRxGroupEnable(h.pppmux_rx), ZV_OK});
    steps.push_back({"ZV_PPPMuxRxGroupDelete while enabled", ZV_PPPMuxRxGroupDelete(h.pppmux_rx),
                     S(ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE)});
    steps.push_back({"ZV_PPPMuxRxGroupDisable", ZV_PPPMuxRxGroupDisable(h.pppmux_rx), ZV_OK});
    steps.push_back({"ZV_PPPMuxRxGroupDelete", ZV_PPPMuxRxGroupDelete(h.pppmux_rx), ZV_OK});
    // After a delete the handle names nothing, and the test does not fix which error says so. The
    // repeated disables above differ: their object still exists, so the exact code is expected.
    steps.push_back({"ZV_PPPMuxRxGroupDelete again", ZV_PPPMuxRxGroupDelete(h.pppmux_rx), kAnyError});
    // The second member link goes and the first stays in the bundle, so the release later meets a
    // bundle that has lost one of its links.
    steps.push_back({"ZV_MpLinkDelete", ZV_MpLinkDelete(h.mp_bundle, h.mp_devices[1]), ZV_OK});
    steps.push_back({"ZV_MpLinkDelete again", ZV_MpLinkDelete(h.mp_bundle, h.mp_devices[1]), kAnyError});
    steps.push_back({"ZV_MfrLinkDelete of a receive-active link", [&] {
                         // The link's receive side is opened first to give the delete a reason to
                         // refuse. If the opening fails, its status is returned instead and shows
                         // up as the mismatch.
                         ZV_status s = ZV_MfrLinkUninhibit(h.mfr_links[1], ZV_MFR_DIRECTION_RX);
                         return s != ZV_OK ? s : ZV_MfrLinkDelete(h.mfr_links[1]);
                     }(),
                     S(ZV_ERR_MFR_LINK_RX_UNINHIBITED)});
    // Links before the bundle and the bundle before the system: a bundle with links and a system
    // with a bundle are both refused, as odd_rows() shows. Inhibiting both directions closes the
    // receive side opened in the step before; the delete would be refused otherwise.
    for (const ZV_handle l : h.mfr_links) {
        steps.push_back({"ZV_MfrLinkInhibit", ZV_MfrLinkInhibit(l, ZV_MFR_DIRECTION_BOTH), ZV_OK});
        steps.push_back({"ZV_MfrLinkDelete", ZV_MfrLinkDelete(l), ZV_OK});
    }
    steps.push_back({"ZV_MfrBundleDelete", ZV_MfrBundleDelete(h.mfr_bundle), ZV_OK});
    steps.push_back({"ZV_MfrBundleDelete again", ZV_MfrBundleDelete(h.mfr_bundle), kAnyError});
    steps.push_back({"ZV_MfrSystemDelete", ZV_MfrSystemDelete(h.mfr_system), ZV_OK});
    steps.push_back({"ZV_MfrSystemDelete again", ZV_MfrSystemDelete(h.mfr_system), kAnyError});
    check(steps);
    // The release has to cope with objects that the steps above have already taken away.
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    EXPECT_EQ("", watch.kept()) << "host blocks kept after the deletes and the release";
}

/* The system creates take a chip: outside the window between driver init
   and the commit they name the registry state; a chip that is not there,
   a missing record and a class count out of range come first. */
TEST_F(AbuseIw, SystemCreatesOutsideTheirWindow)
{
    // Local to this test because these calls take a chip number and not a handle, which does not
    // fit the subject column of Call.
    struct Create {
        const char *name;
        ZV_U32 (*run)(ZV_U32 chip, bool null_record);
        /* what a chip above 3 and an out-of-window call answer; 0: any error */
        ZV_U32 bad_chip, out_of_window;
    };
    // The records are good ones, so the chip, the missing record or the phase is what gets
    // refused. The functions capture nothing and so can be kept as plain pointers.
    static const Create creates[] = {
        {"ZV_MpSystemCreate", [](ZV_U32 chip, bool n) {
             ZV_mp c{};
             c.max_bundles = 2, c.max_links = 3, c.iw_bkgnd = 1, c.clock_divider = 1;
             return ZV_U32(ZV_MpSystemCreate(chip, rec(c, n)));
         }, S(ZV_ERR_ZELVANE), kState},
        {"ZV_McmpSystemCreate", [](ZV_U32 chip, bool n) {
             ZV_mcmp_system c{};
             c.mp.max_bundles = 2, c.mp.max_links = 3, c.mp.iw_bkgnd = 1, c.mp.clock_divider = 1;
             c.num_classes = 2;
             return ZV_U32(ZV_McmpSystemCreate(chip, rec(c, n)));
         }, S(ZV_ERR_ZELVANE), 0 /* the firmware's feature is asked first */},
        {"ZV_PPPMuxSystemCreate", [](ZV_U32 chip, bool n) {
             ZV_pppmux_system x{4, 4, 0, {}};
             return ZV_U32(ZV_PPPMuxSystemCreate(chip, rec(x, n)));
         }, S(ZV_ERR_ZELVANE), kState},
        {"ZV_MfrSystemCreate", [](ZV_U32 chip, bool n) {
             // The chip field has two bits, so chip 4 cannot be sent as such: 4 << 18 sets bit 20
             // and leaves bits 19-18 at 0, which reads as chip 0. Chip 1, which is not there,
             // stands in for it.
             ZV_mfr_system m = mfr_system_config();
             /* the chip in bits 19-18, as in handles */
             return ZV_U32(ZV_MfrSystemCreate(chip > 3 ? 1u << 18 : chip << 18, rec(m, n)));
         }, S(ZV_ERR_ZELVANE), 0},
    };
    /* the multilink Frame Relay create names the state only after the commit */
    const auto rows = [&](const char *phase, bool committed) {
        // Three calls per create: a missing record on chip 0, a good record on a chip that is not
        // there, and good input at the wrong time. The first two must give the same answer in each
        // phase, which shows that they are checked ahead of the registry state.
        for (const Create &c : creates) {
            const std::string what = std::string(c.name) + ", " + phase;
            EXPECT_EQ(hex(S(ZV_ERR_CONFIG)), hex(c.run(0, true))) << what << ", NULL record";
            EXPECT_EQ(hex(c.bad_chip), hex(c.run(4, false))) << what << ", chip 4";
            // Once the commit is done, all four creates must name the state. Before init and after
            // the release two of them, with 0 in the table, may answer with another error.
            const ZV_U32 out = committed ? kState : c.out_of_window;
            const ZV_U32 got = c.run(0, false);
            if (out)
                EXPECT_EQ(hex(out), hex(got)) << what;
            else
                EXPECT_TRUE(ZV_ERROR_P(got)) << what << " answered " << hex(got);
            EXPECT_TRUE(zdrv_test::registry_lock_free()) << what;
        }
    };
    rows("before init", false);
    ASSERT_TRUE(road().up());
    rows("after commit", true);
    /* the class count is checked before anything else */
    for (const ZV_U32 classes : {0u, 17u}) {
        // The road is committed at this point, so a good record would be refused for its phase.
        // Getting the class error for 0 and 17 shows that the count is looked at earlier.
        ZV_mcmp_system c{};
        c.mp.max_bundles = 2, c.mp.max_links = 3, c.mp.iw_bkgnd = 1, c.mp.clock_divider = 1;
        c.num_classes = classes;
        EXPECT_EQ(hex(S(ZV_ERR_MP_BAD_MCMP_NUM_CLASSES)), hex(ZV_McmpSystemCreate(0, &c))) << classes << " classes";
    }
    ZV_mfr_system other = mfr_system_config();
    other.port_interface = 0; /* no system of this interface yet: only the phase is wrong */
    EXPECT_EQ(hex(kState), hex(ZV_MfrSystemCreate(0, &other))) << "ZV_MfrSystemCreate after the commit";
    ASSERT_TRUE(road().release());
    // With the road released the answers must be those from before init again.
    rows("after release", false);
}

/* The analysis takes no handle: a missing frame, first segment or data is
   refused; the analysis of the road's frames needs the firmware's prefix. */
TEST_F(AbuseIw, NatAnalysisOfFramesWithNothingInThem)
{
    // Takes the phase as text and makes its frames anew, so the same cases run once without a
    // driver and once on the live road.
    const auto rows = [](const char *phase) {
        ZV_iw_nat_analyze_info info{};
        Frame no_data;
        no_data.segment.data = nullptr;
        // Zeroed, so its segment pointer is NULL. Together with the NULL unit and the missing data
        // this covers the three pointers from the unit down to the bytes.
        ZV_data_unit no_segment{};
        const struct {
            const char *what;
            ZV_status got;
        } cases[] = {
            {"NULL data unit", ZV_IwNatDataUnitAnalyze(&info, nullptr)},
            {"no first segment", ZV_IwNatDataUnitAnalyze(&info, &no_segment)},
            {"a segment without data", ZV_IwNatDataUnitAnalyze(&info, &no_data.unit)},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(hex(S(ZV_ERR_HST_INVALID_INPUT)), hex(c.got)) << phase << ", " << c.what;
            EXPECT_TRUE(zdrv_test::registry_lock_free()) << phase << ", " << c.what;
        }
    };
    // These refusals must not need the driver: the input check comes before anything that init
    // sets up.
    rows("before init");
    ASSERT_TRUE(road().up());
    rows("after commit");
    Frame f;
    // The frame is whole here, so the missing result record is what has to be refused; the test
    // does not fix the code.
    EXPECT_TRUE(ZV_ERROR_P(ZV_IwNatDataUnitAnalyze(nullptr, &f.unit))) << "NULL record";
    EXPECT_TRUE(zdrv_test::registry_lock_free());
    ZV_iw_nat_analyze_info info{};
    // The same kind of frame that ZV_IwNatIcmpDataUnitProcess refuses with a packet format error.
    // The analysis accepts it, so the two calls differ on a prefix of zeros.
    EXPECT_EQ(ZV_OK, ZV_IwNatDataUnitAnalyze(&info, &f.unit)) << "a frame with a prefix of zeros";
    ASSERT_TRUE(road().release());
}

#undef S

} // namespace abuse_iw
