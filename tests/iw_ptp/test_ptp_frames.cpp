// The per-frame steps of PTP (transmit words, in-band command, returned
// timestamps and their correction, the FIWT binding), the timestamp-unit
// calls and PTP flow aggregations, on the fixture's committed chip.
#include "iw_ptp/ptp_fixture.h"

#include "core/system/zvi_module_records.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_tx_binding.h"
#include "iw/ptp/zvi_iw_ptp_flow_agg.h"
#include "zdrv_host_rx.h"
#include "zdrv_iw_flow_agg.h"
#include "zsim_global_ts.h"

namespace {

// Puts a bare error code into the full status form that the calls return, so both sides of a
// comparison have the same shape.
constexpr ZV_status frame_st(ZV_U32 code) { return ZV_STATUS_OF(code); }

// Creates a clock domain and a port through the public calls, then lets the tests reach the
// per-frame steps through the registered operation record. A test that restarts the module has to
// create its own domain and port, because these two handles belong to the released one.
class PtpFrames : public PtpTest {
protected:
    void SetUp() override
    {
        // The base step must come first: it plants the channels, starts the module and fills
        // domain_. The domain is then created before the port, because the port record carries the
        // domain's handle.
        PtpTest::SetUp();
        domain_handle_ = ZV_PtpClockDomainCreate(0, &domain_);
        ASSERT_FALSE(ZV_ERROR_P(domain_handle_));
        port_ = port(domain_handle_);
        port_handle_ = ZV_PtpPortCreate(0, &port_);
        ASSERT_FALSE(ZV_ERROR_P(port_handle_));
    }
    // Looks the record up on each call instead of keeping a pointer, so it also fits a module
    // started again in mid-test. The result is dereferenced unchecked, so the module must be
    // running.
    const ZVI_ptp_ops &ops() { return *zvi::find<zvi::slot::Ptp>(0); }
    /* Word B of a frame of `size` bytes with `control`, or the failure. */
    ZV_status adjust(ZV_U32 control, ZV_U16 size, ZV_U32 *b, Unit *keep = nullptr)
    {
        Unit u = unit(ZV_DATA_TYPE_ENET, {size});
        u.du.control = control;
        ZV_U32 a = 0;
        // One return value carries either the channel to send on or an error status, and
        // ZV_ERROR_P tells them apart.
        const ZV_handle h = ops().tx_adjust(port_handle_, &u.du, &a, b);
        // Copied after the adjust, because an in-band command is written into the frame itself,
        // and before the error return, so a refused unit is handed back too. The caller reads the
        // frame bytes through this copy once u has gone.
        if (keep)
            *keep = u;
        if (ZV_ERROR_P(h))
            return h;
        // Word A is the same for both logics and every accepted command here. EXPECT is used
        // because gtest's ASSERT macros need a function returning void.
        EXPECT_EQ(0x08000000u, a);
        EXPECT_EQ(tx_, h) << "the frame goes out on the port's transmit channel";
        return ZV_OK;
    }

    ZV_handle domain_handle_ = 0, port_handle_ = 0;
};

/* The operation record's display slot shows a domain and a port. */
TEST_F(PtpFrames, TheOperationRecordDisplaysDomainsAndPorts)
{
    // Fatal on failure, since the next lines call through this pointer.
    ASSERT_NE(nullptr, ops().display);
    testing::internal::CaptureStdout();
    ops().display(0, domain_handle_);
    ops().display(0, port_handle_);
    const std::string all = testing::internal::GetCapturedStdout();
    const std::size_t domain = all.find("PTP CLOCK DOMAIN - zdrv registry");
    ASSERT_NE(std::string::npos, domain);
    // The search starts where the domain's title was found, so the port's output must follow the
    // domain's.
    EXPECT_NE(std::string::npos, all.find("PTP PORT ENGINE - zdrv registry", domain));
}

TEST_F(PtpFrames, InternalTransmitWords)
{
    // Word B as expected has the offset in bits 23-16, loopback in bit 25, transmit in bit 24, the
    // loopback sequence in bits 15-12 and statistics in bit 8. Transmit at offset 44 gives
    // 0x08000000 + 0x01000000 + 0x002C0000 + 0x100 = 0x092C0100.
    struct Case {
        ZV_U32 control;
        ZV_U32 b;
    };
    /* Port 0, statistics on, Ethernet port 22 (2 << 26). */
    const Case cases[] = {
        {ZV_PTP_DU_TRANSMIT | 44, 0x08000000u | 1u << 24 | 44u << 16 | 1u << 8},
        {ZV_PTP_DU_LOOPBACK | 20, 0x08000000u | 1u << 25 | 20u << 16 | 1u << 12 | 1u << 8},
        {ZV_PTP_DU_LOOPBACK | ZV_PTP_DU_CHECKSUM, 0x08000000u | 1u << 25 | 2u << 12 | 1u << 8},
        {ZV_PTP_DU_TRANSMIT | ZV_PTP_DU_LOOPBACK, 0x08000000u | 3u << 24 | 3u << 12 | 1u << 8},
    };
    // The rows depend on their order: the port counts its loopback frames, so the three loopback
    // rows expect sequence 1, 2 and 3, while the transmit-only row takes no number. Moving or
    // adding a loopback row shifts those after it.
    for (const Case &c : cases) {
        ZV_U32 b = 0;
        ASSERT_EQ(ZV_OK, adjust(c.control, 100, &b)) << std::hex << c.control;
        EXPECT_EQ(c.b, b) << std::hex << c.control;
    }
    ZV_U32 b = 0;
    // With the internal logic the checksum command goes with loopback only. Combined with transmit
    // it is refused, and on its own it fails because neither transmit nor loopback is set.
    EXPECT_EQ(frame_st(ZV_ERR_PTP_COMMAND_CHECKSUM_AND_TX_NOT_SUPPORTED),
              adjust(ZV_PTP_DU_TRANSMIT | ZV_PTP_DU_CHECKSUM, 100, &b));
    EXPECT_EQ(frame_st(ZV_ERR_PTP_COMMAND_TX_OR_LBE_MUST_BE_SET), adjust(ZV_PTP_DU_CHECKSUM, 100, &b));
    /* The 10-byte timestamp must fit the frame. */
    EXPECT_EQ(ZV_OK, adjust(ZV_PTP_DU_TRANSMIT | 50, 60, &b));
    // 50 + 10 = 60 just fits the 60-byte frame, 51 + 10 = 61 does not.
    EXPECT_EQ(frame_st(ZV_ERR_PTP_TS_OFFSET_EXCEEDS_FRAME_LENGTH), adjust(ZV_PTP_DU_TRANSMIT | 51, 60, &b));
    ZV_U32 a = 0;
    EXPECT_EQ(frame_st(ZV_ERR_PTP_DATA_UNIT_NULL), ops().tx_adjust(port_handle_, nullptr, &a, &b));
    Unit u = unit(ZV_DATA_TYPE_ENET, {100});
    u.du.control = ZV_PTP_DU_TRANSMIT;
    // The control word and the frame are valid here, so only the handle, a domain's instead of a
    // port's, can cause the refusal.
    EXPECT_EQ(frame_st(ZV_ERR_PTP_PORT_HANDLE), ops().tx_adjust(domain_handle_, &u.du, &a, &b));
}

TEST_F(PtpFrames, LoopbackSequenceRunsOneToFifteen)
{
    // The sequence is a 4-bit field in word B that skips 0 when it wraps: after 15 comes 1. SetUp
    // creates a new port for each test, so the count starts at 1 here.
    std::vector<ZV_U32> seen;
    for (int k = 0; k < 16; k++) {
        ZV_U32 b = 0;
        ASSERT_EQ(ZV_OK, adjust(ZV_PTP_DU_LOOPBACK, 100, &b));
        seen.push_back((b >> 12) & 0xF);
    }
    EXPECT_EQ(1u, seen.front());
    EXPECT_EQ(15u, seen[14]);
    EXPECT_EQ(1u, seen[15]) << "the 16th frame starts over";
}

TEST_F(PtpFrames, HostSendOnAPortHandleGoesThroughTheAdjust)
{
    /* Refusals of the adjust come back from ZV_HostSend unchanged, nothing sent. */
    Unit u = unit(ZV_DATA_TYPE_ENET, {60});
    // The 10-byte timestamp would end at 51 + 10 = 61 in a 60-byte frame. The port handle stands
    // where a channel handle would, and the adjust's own error code shows that the send went
    // through it.
    u.du.control = ZV_PTP_DU_TRANSMIT | 51;
    EXPECT_EQ(frame_st(ZV_ERR_PTP_TS_OFFSET_EXCEEDS_FRAME_LENGTH), ZV_HostSend(port_handle_, &u.du));
    u.du.control = 0;
    EXPECT_EQ(frame_st(ZV_ERR_PTP_COMMAND_TX_OR_LBE_MUST_BE_SET), ZV_HostSend(port_handle_, &u.du));
}

TEST_F(PtpFrames, ExternalTransmitWordsAndInbandCommand)
{
    // Restarting releases the module that SetUp used, so a domain and a port are created anew and
    // port_handle_ is replaced; adjust() sends on whatever port_handle_ holds.
    ASSERT_EQ(ZV_OK, restart(false, ext_logic()));
    ZV_ptp_clock_domain d = domain_;
    d.clock_domain_id = 2;
    const ZV_handle dh = ZV_PtpClockDomainCreate(0, &d);
    ASSERT_EQ(0xA4100020u, dh);
    port_ = port(dh);
    // Must be cleared before the create: a port with statistics on is refused under an external
    // logic, as the last check of this test shows.
    port_.statistics = 0;
    port_handle_ = ZV_PtpPortCreate(0, &port_);
    ASSERT_FALSE(ZV_ERROR_P(port_handle_)) << std::hex << port_handle_;
    // The in-band command may start at offsets 48 to 116. These two lie just outside, and the
    // 200-byte frame is long enough that its length cannot be the cause.
    for (ZV_U32 offset : {47u, 117u}) {
        ZV_U32 b = 0;
        EXPECT_EQ(frame_st(ZV_ERR_PTP_DATA_UNIT_PKT_INBAND_OFFSET), adjust(ZV_PTP_DU_TRANSMIT | offset, 200, &b));
    }
    /* The 12 command bytes must fit the frame. */
    ZV_U32 b = 0;
    // 116 + 12 = 128, one byte more than the frame has. The next call uses a 128-byte frame and
    // passes.
    EXPECT_EQ(frame_st(ZV_ERR_PTP_DATA_UNIT_PKT_INBAND_OFFSET), adjust(ZV_PTP_DU_TRANSMIT | 116, 127, &b));
    Unit u;
    ASSERT_EQ(ZV_OK, adjust(ZV_PTP_DU_LOOPBACK | ZV_PTP_DU_CHECKSUM | 116, 128, &b, &u));
    EXPECT_EQ(1u | 1u << 6 | 1u << 7 | 116u << 8, b); /* bus type 1, port 0 */
    // The command lies in the frame's first segment at the offset given in the control word: a
    // 32-bit domain address, the 32-bit address of the loopback channel's queue entry, one byte of
    // settings and three zero bytes.
    const uintptr_t at = reinterpret_cast<uintptr_t>(u.seg[0].data) + 116;
    EXPECT_EQ(0x10000000u + 0x100, zvl_be_load32(at)) << "domain entry 0";
    EXPECT_EQ(loop_qat(), zvl_be_load32(at + 4));
    EXPECT_EQ(2u << 4 | 3u << 6, zvl_be_load8(at + 8));
    EXPECT_EQ(0u, zvl_be_load8(at + 9) | zvl_be_load8(at + 10) | zvl_be_load8(at + 11));
    // The lowest offset allowed, with the command ending exactly at the frame's end: 48 + 12 = 60.
    ASSERT_EQ(ZV_OK, adjust(ZV_PTP_DU_TRANSMIT | 48, 60, &b));
    /* Statistics need the internal logic. */
    ZV_ptp_port with = port(dh);
    // This record differs from the accepted one only in its statistics setting.
    EXPECT_EQ(frame_st(ZV_ERR_PTP_PORT_PARAM_STATMODE), ZV_PtpPortCreate(0, &with));
}

TEST_F(PtpFrames, OffsetCorrection)
{
    struct Case {
        ZV_U32 high, low, ns;
        ZV_S32 offset;
        ZV_U32 high_out, low_out, ns_out;
    };
    // The offset is subtracted from the timestamp. 10 s 100 ns less 200 ns borrows a second and
    // gives 9 s 999999900 ns; 60 ns less -999999950 is 1000000010 ns, which carries to 11 s 10 ns.
    // A result below zero becomes all zeros, as in the third row, and a carry out of the 48-bit
    // seconds wraps to zero, as in the last.
    const Case cases[] = {
        {0, 10, 100, 200, 0, 9, 999999900},
        {0, 10, 60, -999999950, 0, 11, 10},
        {0, 0, 100, 200, 0, 0, 0},
        {0, 10, 500, 200, 0, 10, 300},
        {0, 0xFFFFFFFFu, 999999999, -1, 1, 0, 0},   /* the carry reaches the upper seconds */
        {1, 0, 5, 10, 0, 0xFFFFFFFFu, 999999995},   /* the borrow too */
        {0xFFFF, 0xFFFFFFFFu, 999999999, -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ZV_ptp_data_return t{};
        t.seconds_high = c.high, t.seconds_low = c.low, t.nanoseconds = c.ns;
        // Corrects the record in place, so each case starts from a fresh one.
        ZVI_PtpOffsetCorrect(&t, c.offset);
        EXPECT_EQ(c.high_out, t.seconds_high) << c.low << " " << c.ns << " " << c.offset;
        EXPECT_EQ(c.low_out, t.seconds_low) << c.low << " " << c.ns << " " << c.offset;
        EXPECT_EQ(c.ns_out, t.nanoseconds) << c.low << " " << c.ns << " " << c.offset;
    }
}

TEST_F(PtpFrames, ReceivedTimestampFromTheDescriptor)
{
    /* Aggregation 32 in use, its FIWT naming port 0. */
    const ZV_handle agg = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 6, 0, 32);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(agg);
    const uintptr_t fiwt = ZVI_IwFiwtEntryAddress(0, 32);
    ASSERT_NE(nullptr, e);
    ASSERT_NE(0u, fiwt);
    // The whole entry is kept before its state is touched and written back at the end, because the
    // aggregation is planted here and not created through the driver.
    const ZVI_iw_flow_agg_entry saved = *e;
    e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
    // Byte 35 of the FIWT entry holds the index of the PTP port. The adjust follows it from the
    // flow to the port and so to that port's receive offset.
    zvl_be_store8(fiwt + 35, 0);
    ZV_ptp_port change = port_;
    // Only the receive offset is selected by the modify mask; the other port settings stay as
    // created.
    change.rx_offset = 200;
    ASSERT_EQ(ZV_OK, ZV_PtpPortModify(port_handle_, &change, ZV_PTP_PORT_MOD_RX_OFFSET));

    alignas(4) std::array<ZV_U8, 32> header{};
    const uintptr_t h = reinterpret_cast<uintptr_t>(header.data());
    // The header's first 16 bits name the flow, here aggregation 32; no other argument of the call
    // carries that number.
    zvl_be_store16(h, 32);
    /* 96 bits: seconds 0x0001:0000000A, 100 ns, sub-ns 0x1234. */
    zvl_be_store32(h + 16, 0x00010000u);
    // The fields straddle the words. The low seconds are the low half of the word at 16 and the
    // high half of this one, 0x0000000A; the nanoseconds are this word's low half and the next
    // word's high half, 0x00000064 = 100.
    zvl_be_store32(h + 20, 0x000A0000u);
    zvl_be_store32(h + 24, 0x00641234u);
    ZV_ptp_data_return ts{};
    ZV_iw_data_return ret{};
    ret.ptp = &ts;
    ASSERT_EQ(ZV_OK, ops().data_return_adjust(0, &ret, h, nullptr, 0, 1u << 10));
    EXPECT_EQ(ZV_PTP_RETURN_RECEIVED, ts.kind);
    EXPECT_EQ(port_handle_, ts.port);
    EXPECT_EQ(1u, ts.seconds_high);
    // 10 s 100 ns less the receive offset of 200 ns borrows one second. The upper seconds and the
    // sub-nanoseconds pass through unchanged.
    EXPECT_EQ(9u, ts.seconds_low);
    EXPECT_EQ(999999900u, ts.nanoseconds);
    EXPECT_EQ(0x1234u, ts.sub_nanoseconds);

    /* A port index beyond the module's, an aggregation not in use. */
    zvl_be_store8(fiwt + 35, 16);
    // The module was started with 16 ports, so valid indexes are 0 to 15 and 16 is the first one
    // refused.
    EXPECT_EQ(frame_st(ZV_ERR_PTP_PORT_HANDLE), ops().data_return_adjust(0, &ret, h, nullptr, 0, 0));
    e->state &= ~ZVI_FLOW_AGG_STATE_IN_USE;
    // The FIWT still holds the bad port index 16, so this code also shows that the aggregation's
    // state is checked before the port.
    EXPECT_EQ(frame_st(ZV_ERR_PTP_IW_FLOW_UNINITIALIZED), ops().data_return_adjust(0, &ret, h, nullptr, 0, 0));
    *e = saved;
}

TEST_F(PtpFrames, LoopbackTimestampFromTheFrame)
{
    ZV_ptp_port change = port_;
    // Subtracting this negative offset adds 999999950 ns: 60 ns becomes 1000000010 ns, so 10 s
    // turns into 11 s 10 ns.
    change.tx_offset = -999999950;
    ASSERT_EQ(ZV_OK, ZV_PtpPortModify(port_handle_, &change, ZV_PTP_PORT_MOD_TX_OFFSET));
    // The length sets the limit for the timestamp: at offset 40 it ends at byte 50 and is read, at
    // offset 55 it would end at 65 and is refused.
    Unit u = unit(ZV_DATA_TYPE_IW, {64});
    const uintptr_t data = reinterpret_cast<uintptr_t>(u.seg[0].data);
    // In the frame the timestamp is 10 bytes: 16 bits of upper seconds, 32 bits of lower seconds
    // and 32 bits of nanoseconds. There is no sub-nanosecond part, unlike in the receive
    // descriptor.
    zvl_be_store16(data + 40, 0);
    zvl_be_store32(data + 42, 10);
    zvl_be_store32(data + 46, 60);
    ZV_ptp_data_return ts{};
    ZV_iw_data_return ret{};
    ret.ptp = &ts;
    /* Internal logic: offset in status bits 23-16, port in bits 7-0. */
    ASSERT_EQ(ZV_OK, ops().data_return_adjust(0, &ret, 0, &u.du, 0, 40u << 16 | 0));
    EXPECT_EQ(ZV_PTP_RETURN_LOOPBACK, ts.kind);
    EXPECT_EQ(port_handle_, ts.port);
    EXPECT_EQ(11u, ts.seconds_low);
    EXPECT_EQ(10u, ts.nanoseconds);
    /* A timestamp reaching past the frame is not read. */
    EXPECT_EQ(frame_st(ZV_ERR_PTP_TS_OFFSET_EXCEEDS_FRAME_LENGTH),
              ops().data_return_adjust(0, &ret, 0, &u.du, 0, 55u << 16));
    /* Without a record to fill, nothing is read. */
    ret.ptp = nullptr;
    // Offset 255 lies far outside the 64-byte frame, so success here shows that the missing record
    // ends the call before the length check.
    EXPECT_EQ(ZV_OK, ops().data_return_adjust(0, &ret, 0, &u.du, 0, 255u << 16));
}

TEST_F(PtpFrames, FiwtBindingOfAHostQueueAggregation)
{
    // A local buffer takes the place of the FIWT entry, so the bytes the binding writes can be
    // read without an aggregation.
    std::array<ZV_U8, 64> entry{};
    const uintptr_t f = reinterpret_cast<uintptr_t>(entry.data());
    // Passed in as the PTP port and passed back as the port's host channel. A refused aggregation
    // type leaves it as it was.
    ZV_handle dest = port_handle_;
    ZV_U32 flags = 0;
    EXPECT_EQ(frame_st(ZV_ERR_PTP_IW_FLOW_AGG_ILL_TXFUNC), ops().fiwt_binding(&dest, &flags, f, 5));
    EXPECT_EQ(port_handle_, dest);
    ASSERT_EQ(ZV_OK, ops().fiwt_binding(&dest, &flags, f, ZVI_FLOW_AGG_TYPE_HOST_QUEUE));
    EXPECT_EQ(host_, dest);
    EXPECT_EQ(1u << 19, flags);
    EXPECT_EQ(0u, entry[35]);

    ASSERT_EQ(ZV_OK, restart(false, ext_logic()));
    ZV_ptp_clock_domain d = domain_;
    d.clock_domain_id = 0;
    const ZV_handle dh = ZV_PtpClockDomainCreate(0, &d);
    // The same settings are used for two ports. The first takes index 0 and the second index 1, so
    // the index written to the entry differs from the buffer's initial zero.
    ZV_ptp_port p = port(dh);
    p.statistics = 0;
    (void)ZV_PtpPortCreate(0, &p);
    dest = ZV_PtpPortCreate(0, &p); /* entry 1 */
    // Cleared so that bit 19 left by the earlier call cannot satisfy the check below.
    flags = 0;
    ASSERT_EQ(ZV_OK, ops().fiwt_binding(&dest, &flags, f, ZVI_FLOW_AGG_TYPE_HOST_QUEUE));
    EXPECT_EQ(host_, dest);
    EXPECT_EQ(1u + 0x80000u, flags);
    EXPECT_EQ(1u, entry[35]);
    EXPECT_EQ(2u | 3u << 2, entry[34]);
    // The address of domain entry 0, 0x10000000 + 0x100, the same one the in-band command carries
    // for a transmitted frame.
    EXPECT_EQ(0x10000100u, zvl_be_load32(f + 36));
    EXPECT_EQ(0x80000000u, zvl_be_load32(f + 40));
    // Compared with the module's own value, so the test does not repeat how the period is worked
    // out.
    EXPECT_EQ(module().domains[0].ts_period_low, zvl_be_load32(f + 28));
}

/* ---- the timestamp unit ------------------------------------------------------------------ */

using PtpUnitCalls = PtpFrames;

TEST_F(PtpUnitCalls, CallsReachTheDomainsUnit)
{
    auto &ts = chip.block<zsim::GlobalTimeStamp>();
    // The values are captured in unit 1 of the simulated chip, the unit the fixture's domain uses,
    // so reading them back shows that the domain handle selects the right unit.
    ts.set_captured(1, 0x12, 0x345678, 999);
    ZV_U16 high = 0;
    ZV_U32 low = 0, ns = 0;
    ASSERT_EQ(ZV_OK, ZV_PTPTSRead(domain_handle_, &high, &low, &ns));
    EXPECT_EQ(0x12u, high);
    EXPECT_EQ(0x345678u, low);
    EXPECT_EQ(999u, ns);
    ts.set_command_done(false);
    ASSERT_EQ(ZV_OK, ZV_PTPTimestampControl(domain_handle_, 2, 1, 2, 3));
    EXPECT_EQ(7u, ts.unit_word(1, zsim::GlobalTimeStamp::kCommand));
    // Starts at a value the call does not return, so a result left unwritten would show.
    ZV_U32 done = 5;
    ASSERT_EQ(ZV_OK, ZV_PTPTimestampControlDone(domain_handle_, &done));
    EXPECT_EQ(0u, done);
    ts.set_command_done(true);
    ASSERT_EQ(ZV_OK, ZV_PTPTimestampControl(domain_handle_, 1, 1, 2, 3));
    ASSERT_EQ(ZV_OK, ZV_PTPTimestampControlDone(domain_handle_, &done));
    EXPECT_EQ(1u, done);
    // A first value of 1 is accepted only with a second value of 0; with 2, even the largest
    // 32-bit second value is accepted.
    EXPECT_EQ(ZV_OK, ZV_PTPDCODividerSet(domain_handle_, 1, 0));
    EXPECT_EQ(ZV_OK, ZV_PTPDCODividerSet(domain_handle_, 2, 0xFFFFFFFFu));
    EXPECT_EQ(frame_st(ZV_ERR_PTP_DCO_VALUE), ZV_PTPDCODividerSet(domain_handle_, 1, 1));
    EXPECT_EQ(ZV_OK, ZV_PTPTSMatchMaskSet(domain_handle_, 1, 2, 3, 4, 5, 6));
}

TEST_F(PtpUnitCalls, Refusals)
{
    ZV_U32 done = 0;
    // Nanoseconds must stay below one second, so 1000000000 is the first value refused.
    EXPECT_EQ(frame_st(ZV_ERR_PTP_TS_NS_VALUE), ZV_PTPTimestampControl(domain_handle_, 1, 0, 0, 1000000000));
    EXPECT_EQ(frame_st(ZV_ERR_UNSUPPORTED_COMMAND), ZV_PTPTimestampControl(domain_handle_, 5, 0, 0, 0));
    EXPECT_EQ(frame_st(ZV_ERR_PTP_NULL_PTR), ZV_PTPTimestampControlDone(port_handle_, nullptr)) << "before the handle";
    // With a valid pointer the same port handle is refused, since the call wants a domain's
    // handle.
    EXPECT_EQ(frame_st(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE), ZV_PTPTimestampControlDone(port_handle_, &done));
    // This handle has the form of a domain's, but no domain was created for it.
    EXPECT_EQ(frame_st(ZV_ERR_PTP_CLOCK_DOMAIN_UNINITIALIZED), ZV_PTPDCODividerSet(0xA4100021u, 2, 0));
    /* Match and mask go straight to the unit: no domain entry needed. */
    EXPECT_EQ(ZV_OK, ZV_PTPTSMatchMaskSet(0xA4100021u, 1, 2, 3, 4, 5, 6));

    ASSERT_EQ(ZV_OK, restart(false, ext_logic()));
    ZV_U16 high = 0;
    ZV_U32 low = 0;
    const ZV_status no = frame_st(ZV_ERR_PTP_INTERNAL_HW_NOT_SUPPORTED);
    // The domain handle dates from before the restart, yet the answer concerns the logic: that
    // check comes before the handle is looked up.
    EXPECT_EQ(no, ZV_PTPTSRead(domain_handle_, &high, &low, &low));
    EXPECT_EQ(no, ZV_PTPTimestampControl(domain_handle_, 1, 0, 0, 0));
    EXPECT_EQ(no, ZV_PTPTimestampControlDone(domain_handle_, &done));
    EXPECT_EQ(no, ZV_PTPDCODividerSet(domain_handle_, 2, 0));
    EXPECT_EQ(no, ZV_PTPTSMatchMaskSet(domain_handle_, 1, 2, 3, 4, 5, 6));
}

TEST_F(PtpUnitCalls, SimulatedTimestampsInTheDebugArea)
{
    ZV_U32 address = 0;
    uintptr_t area = 0;
    ASSERT_EQ(ZV_OK, ZVI_DebugBaseAddrGet(0, &address, &area));
    ZV_ptp_hw_ts_sim_params p{3, 4099, 10, 1, 2, 3, 4};
    ASSERT_EQ(ZV_OK, ZV_PtpHwTsSimulate(0, &p));
    for (ZV_U32 n = 0; n < 3; n++) {
        // Records lie 4096 bytes apart from the rounded offset: 4099 becomes 4096, so the three
        // start at 4096, 8192 and 12288.
        const uintptr_t r = area + 4096 + 4096 * n; /* the offset's low bits dropped */
        // The first field grows by its start value with each record, 10, 20, 30, while the other
        // fields checked are the same in each.
        EXPECT_EQ(10u * (n + 1), zvl_be_load16(r)) << n;
        EXPECT_EQ(1u, zvl_be_load16(r + 8));
        EXPECT_EQ(4u, zvl_be_load16(r + 32));
    }
    // With offset 0 this many records need more bytes than the area has, whatever its size.
    p.count = ZVI_DebugDumpSizeGet() / 4096 + 2;
    p.offset = 0;
    EXPECT_EQ(frame_st(ZV_ERR_CONFIG), ZV_PtpHwTsSimulate(0, &p)) << "records beyond the area";
    EXPECT_EQ(frame_st(ZV_ERR_CONFIG), ZV_PtpHwTsSimulate(0, nullptr));

    /* The area's base is read back from the chip: a base that names no area
       inside its virtual bus's bank (none, outside it, or an area that runs
       past the bank's end) is refused before anything is written. */
    const uintptr_t regs = ZVI_TaRegBaseGet(ZVL_RegBaseGet(0));
    const ZVI_vbank *bank = ZVI_RegistryVBank(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_PTP_DEBUG_VBUS));
    ASSERT_NE(nullptr, bank);
    // The last bad base below leaves at most two pages before the bank's end, so it relies on the
    // area being larger than one page.
    ASSERT_LT(4096u, ZVI_DebugDumpSizeGet());
    // One record at offset 0 is a valid request, so the refusals below come from the base alone.
    // They carry another code than the parameter errors above.
    p = ZV_ptp_hw_ts_sim_params{1, 0, 10, 1, 2, 3, 4};
    for (ZV_U32 bad : {0u, 0xFFFFF000u, (bank->end - 4096u) & ~0xFFFu}) {
        ASSERT_EQ(ZV_OK, ZVI_TaRegisterBSet(regs, ZVI_PTP_DEBUG_TA, bad));
        EXPECT_EQ(frame_st(ZV_ERR_ZDRV), ZV_PtpHwTsSimulate(0, &p)) << std::hex << bad;
        EXPECT_EQ(frame_st(ZV_ERR_ZDRV), ZVI_DebugBaseAddrGet(0, &address, &area)) << std::hex << bad;
    }
}

/* ---- aggregations ----------------------------------------------------------------------- */

class PtpAggregations : public PtpFrames {
protected:
    void SetUp() override
    {
        PtpFrames::SetUp();
        /* the flow's interworking port, planted like the fixture's other objects: port 1 of a system */
        port_entry_ = ZVI_IwPortEntry(0, 1);
        // Checked before the entry is copied and overwritten. TearDown tests the same pointer,
        // because gtest runs it even after a fatal failure in SetUp.
        ASSERT_NE(nullptr, port_entry_);
        saved_port_ = *port_entry_;
        port_entry_->state = 1;
        port_entry_->system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 0);
        iw_port_ = zvi::handle_make(ZVI_HANDLE_IW_PORT, 0, 0, 1);
        // The entry must carry the same handle the aggregation record names as its input port.
        port_entry_->handle = iw_port_;
    }
    void TearDown() override
    {
        if (port_entry_)
            *port_entry_ = saved_port_;
        // The port entry is put back first, while the chip that holds it is still set up.
        PtpFrames::TearDown();
    }
    // A record that passes the checks, so a test can change one field and know the cause of a
    // refusal. Several values sit on a limit: the first delay is the largest 24-bit number and the
    // correction the lowest allowed.
    ZV_iw_agg_ptp agg() const
    {
        ZV_iw_agg_ptp a{};
        a.tag = 0x77;
        a.txfunc = tx_;
        a.iw_port = iw_port_;
        a.clock_domain = 1;
        a.domain_low_nibble = 5;
        a.delay_compensation_1 = 0xFFFFFF;
        a.delay_compensation_2 = 0x123456;
        a.correction_offset = -999999999;
        a.ptp_mode = 2;
        return a;
    }
    ZVI_iw_port_entry *port_entry_ = nullptr;
    ZVI_iw_port_entry saved_port_{};
    ZV_handle iw_port_ = 0;
};

TEST_F(PtpAggregations, RecordChecks)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(ZV_iw_agg_ptp &);
        ZV_U32 code;
    };
    const Case cases[] = {
        {"interrupt queue 4", [](ZV_iw_agg_ptp &a) { a.interrupt_queue = 4; }, ZV_ERR_IW_FLOW_AGG_INVALID_IRQT},
        {"ptp mode 3", [](ZV_iw_agg_ptp &a) { a.ptp_mode = 3; }, ZV_ERR_IW_PTP_FLOW_AGG_ILL_PTPMODE},
        {"domain 2", [](ZV_iw_agg_ptp &a) { a.clock_domain = 2; }, ZV_ERR_IW_PTP_FLOW_AGG_ILL_CLOCK_DOMAIN},
        {"udp checksum", [](ZV_iw_agg_ptp &a) { a.udp_checksum = 1; }, ZV_ERR_IW_PTP_FLOW_AGG_ILL_UDP_CHECKSUM},
        {"correction 1e9", [](ZV_iw_agg_ptp &a) { a.correction_offset = 1000000000; },
         ZV_ERR_IW_PTP_FLOW_AGG_ILL_DELAY_COMPENSATION},
        {"correction -1e9", [](ZV_iw_agg_ptp &a) { a.correction_offset = -1000000000; },
         ZV_ERR_IW_PTP_FLOW_AGG_ILL_DELAY_COMPENSATION},
        {"delay 2^24", [](ZV_iw_agg_ptp &a) { a.delay_compensation_2 = 0x1000000; },
         ZV_ERR_IW_PTP_FLOW_AGG_ILL_DELAY_COMPENSATION},
        {"domain checked before delay", [](ZV_iw_agg_ptp &a) { a.clock_domain = 2, a.delay_compensation_1 = ~0u; },
         ZV_ERR_IW_PTP_FLOW_AGG_ILL_CLOCK_DOMAIN},
        {"txfunc a receive channel", [](ZV_iw_agg_ptp &a) {
             // Same subtype and index as the fixture's transmit channel; only the handle class
             // differs. The HDLC case below changes only the subtype.
             a.txfunc = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_ENET, 0, 1); },
         ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC},
        {"txfunc an HDLC channel", [](ZV_iw_agg_ptp &a) {
             a.txfunc = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_HDLC, 0, 1); },
         ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC},
        {"no input port", [](ZV_iw_agg_ptp &a) { a.iw_port = 0; }, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh valid record. The check by itself and the public create
        // must give the same code, which shows that the create passes a refusal on unchanged.
        ZV_iw_agg_ptp a = agg();
        c.change(a);
        EXPECT_EQ(frame_st(c.code), ZVI_IwPtpFlowAggregationCheckParams(0, &a, ZVI_FLOW_AGG_ALL)) << c.what;
        EXPECT_EQ(frame_st(c.code), ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PTP, &a)) << c.what;
    }
    /* a channel whose transmit binding is WRED or ECN is no PTP output; plain, MCP and FMU tail drop are */
    for (const auto &[mode, code] : {std::pair{ZVI_TX_DROP_WRED, ZV_U32{ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC}},
                                     std::pair{ZVI_TX_DROP_ECNG, ZV_U32{ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC}},
                                     std::pair{ZVI_TX_DROP_MCP, ZV_U32{ZV_OK}},
                                     std::pair{ZVI_TX_DROP_FMU_TAILDROP, ZV_U32{ZV_OK}}}) {
        // The binding kind is read from the channel's record, not from the handle, so the same tx_
        // is accepted or refused according to this field.
        tx_record(kTx).drop_mode = static_cast<ZV_U8>(mode);
        ZV_iw_agg_ptp a = agg();
        EXPECT_EQ(code == ZV_OK ? ZV_status{ZV_OK} : frame_st(code),
                  ZVI_IwPtpFlowAggregationCheckParams(0, &a, ZV_IW_PTP_AGG_CMD_TXFUNC))
            << mode;
    }
    tx_record(kTx).drop_mode = ZVI_TX_DROP_PLAIN;
    ZV_iw_agg_ptp a = agg();
    // The upper limit. Since agg() holds the lower one, the correction may run from -999999999 to
    // 999999999, and one step further either way is refused above.
    a.correction_offset = 999999999;
    EXPECT_EQ(ZV_OK, ZVI_IwPtpFlowAggregationCheckParams(0, &a, ZVI_FLOW_AGG_ALL));
    /* A modify checks only what its mask selects. */
    a.ptp_mode = 3;
    EXPECT_EQ(frame_st(ZV_ERR_IW_PTP_FLOW_AGG_ILL_PTPMODE),
              ZVI_IwPtpFlowAggregationCheckParams(0, &a, ZV_IW_PTP_AGG_CMD_PTP_MODE));
    EXPECT_EQ(ZV_OK, ZVI_IwPtpFlowAggregationCheckParams(0, &a, ZV_IW_PTP_AGG_CMD_CLOCK_DOMAIN));
    a = agg();
    a.ext = 1;
    EXPECT_EQ(frame_st(ZV_ERR_IW_FLOW_AGG_INVALID_TYPE), ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PTP, &a));
}

TEST_F(PtpAggregations, FiwtBytesOfTheRecord)
{
    const ZV_iw_agg_ptp a = agg();
    ZVI_fiwt_image im{};
    ASSERT_EQ(ZV_OK, ZVI_IwPtpSpecificShadow(ZV_IW_FLOW_AGG_PTP, 0, ZVI_FLOW_AGG_ALL, &a, &im, nullptr));
    // The image holds 32-bit words whose highest byte comes first in the entry: byte 58 is bits
    // 15-8 of word 14. This matches the big-endian reads of the real entry.
    auto byte = [&](ZV_U32 n) { return (im.w[n / 4] >> (24 - 8 * (n % 4))) & 0xFF; };
    /* Domain 1, nibble 5, port 22. */
    EXPECT_EQ(0x8Bu, byte(56));
    EXPECT_EQ(0x00u, byte(57));
    EXPECT_EQ(0xD5u, byte(58));
    EXPECT_EQ(0x00u, byte(59));
    // The mode sits in bits 8-7 of this word, so mode 2 sets bit 8 and mode 1 would set bit 7; bit
    // 23 marks the aggregation as PTP.
    EXPECT_EQ(1u << 23 | 1u << 8, im.w[2]) << "PTP, mode 2";
    // The two 24-bit delays follow each other without padding, bytes 36-38 and 39-41, so the
    // second one crosses a word boundary.
    EXPECT_EQ((std::vector<ZV_U32>{0, 3, 0, 20, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56}),
              (std::vector<ZV_U32>{byte(32), byte(33), byte(34), byte(35), byte(36), byte(37), byte(38), byte(39),
                                   byte(40), byte(41)}));
    EXPECT_EQ(static_cast<ZV_U32>(-999999999), im.w[15]);
}

TEST_F(PtpAggregations, ServicesTableFifoWord)
{
    const uintptr_t word = service_entry(kEnetPort) + 4;
    // Filled with ones so that the update can be seen to replace the low 14 bits only and to keep
    // the rest of the word.
    zvl_be_store32(word, 0xFFFFFFFFu);
    ASSERT_EQ(ZV_OK, ZVI_IwPtpUpdateTsServicesTable(0, tx_));
    EXPECT_EQ(0xFFFFC000u | 103u, zvl_be_load32(word)); /* slot 3 + FIFO base 100 */
    /* An external logic has no table: no PTP aggregation. */
    ASSERT_EQ(ZV_OK, restart(false, ext_logic()));
    EXPECT_EQ(frame_st(ZV_ERR_PTP_INTERNAL_HW_NOT_SUPPORTED), ZVI_IwPtpUpdateTsServicesTable(0, tx_));
}

} // namespace

namespace {

TEST_F(PtpAggregations, CreateAndModifyThroughTheInterworkingCalls)
{
    ZV_iw_agg_ptp a = agg();
    const ZV_handle h = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PTP, &a);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(ZVI_HANDLE_IW_FLOW_AGG, zvi::handle_class(h));
    const uintptr_t f = ZVI_RegistryGetDpsFiwt(h);
    ASSERT_NE(0u, f);
    // Joins bytes 56 and 58, the same values the image test expects, now read from the entry the
    // create wrote.
    EXPECT_EQ(0x8BD5u, (ZV_U32{zvl_be_load8(f + 56)} << 8 | zvl_be_load8(f + 58)));
    EXPECT_EQ(static_cast<ZV_U32>(-999999999), zvl_be_load32(f + 60));
    EXPECT_NE(0u, zvl_be_load32(f + 8) & 1u << 23);
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(h);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(ZV_U32{ZV_IW_FLOW_AGG_PTP}, e->type);
    EXPECT_EQ(0x77u, e->tag);
    // The create also updates the timestamp services table for the output channel: slot 3 plus
    // FIFO base 100.
    EXPECT_EQ(103u, zvl_be_load32(service_entry(kEnetPort) + 4) & 0x3FFF);

    /* A modify of the correction only: a bad PTP mode outside the mask is not read. */
    a.correction_offset = 12345;
    a.ptp_mode = 3;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZV_IW_PTP_AGG_CMD_CORRECTION, &a));
    EXPECT_EQ(12345u, zvl_be_load32(f + 60));
    EXPECT_EQ(1u << 8, zvl_be_load32(f + 8) & (3u << 7)) << "the PTP mode as created";
    EXPECT_EQ(frame_st(ZV_ERR_IW_PTP_FLOW_AGG_ILL_PTPMODE),
              ZV_IwFlowAggregationModify(h, 0, 0, ZV_IW_PTP_AGG_CMD_PTP_MODE, &a));
    a.ptp_mode = 1;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZV_IW_PTP_AGG_CMD_PTP_MODE, &a));
    EXPECT_EQ(1u << 7, zvl_be_load32(f + 8) & (3u << 7));
    // Changing the mode alone rewrites its two bits and leaves the correction in place.
    EXPECT_EQ(12345u, zvl_be_load32(f + 60));
}

} // namespace

namespace {

/* A host-queue aggregation whose destination is a PTP port binds to the port's host channel. */
TEST_F(PtpFrames, HostQueueAggregationBindsThroughThePort)
{
    ZV_iw_agg_hq r{};
    r.tag = 0x51;
    // A PTP port stands where a channel is expected; the FIWT binding step replaces it with the
    // port's host channel.
    r.txfunc = port_handle_;
    r.hq_index = ZV_IW_AGG_HQ_INDEX_POOL;
    r.mtu = 1536;
    r.fbp_drop_threshold = 0x80;
    const ZV_handle h = ZV_IwFlowAggregationCreate(0, ZVI_FLOW_AGG_TYPE_HOST_QUEUE, &r);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const uintptr_t f = ZVI_RegistryGetDpsFiwt(h);
    EXPECT_EQ(0u, zvl_be_load8(f + 35)) << "the port's index";
    // Bit 19 is the flag the binding step returns, here found in the entry itself.
    EXPECT_NE(0u, zvl_be_load32(f + 8) & 1u << 19);
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
}

} // namespace
