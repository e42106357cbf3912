// PDCP host commands (ZV_HostCommand 13): the handover buffers and entries
// they take, the data words by type, the uplink status report, and the
// statistics of PDCP aggregations.
#include "iw_pdcp/pdcp_fixture.h"

#include "core/memory/zvi_memory.h"
#include "iw/core/zvi_iw.h"

namespace {

// Checks the host command path of PDCP handover against a simulated firmware, then the
// per-aggregation statistics. Setup brings the system up through the commit and creates one PDCP
// aggregation, which the commands name by default. A test sends a command, then compares the
// return code, the command and data words the firmware received, and the counts of free buffers
// and entries. Commands that carry a payload or a record take an element from a list, and the
// firmware hands it back unless the test stops the returns. The statistics tests write raw
// counters into the tables in host memory and read them back through the flow statistics calls.
class PdcpCommands : public PdcpTest {
protected:
    void SetUp() override
    {
        PdcpTest::SetUp();
        ASSERT_TRUE(up());
        agg_ = create_pdcp(pdcp());
        ASSERT_FALSE(ZV_ERROR_P(agg_)) << std::hex << agg_;
    }
    ZV_status send(ZV_cmd_pdcp_ho c) { return ZV_HostCommand(ZV_CMD_PDCP_HO, &c); }
    // Fields other than the type and the aggregation stay zero, so payload, record and second
    // handle are null until a test sets them. The refusal cases rely on this.
    ZV_cmd_pdcp_ho command(ZV_U32 type)
    {
        ZV_cmd_pdcp_ho c{};
        c.type = type;
        c.aggregation = agg_;
        return c;
    }
    // Call this only after the firmware has received a command; with an empty list there is no
    // last element to refer to.
    const zsim::Pdcp::Command &last() { return firmware().commands().back(); }

    ZV_handle agg_ = 0;
};

// The commit makes 32 buffers but only 31 can be out at once: the 32nd send is refused while one
// buffer is still listed.
TEST_F(PdcpCommands, BuffersRunOutWhileTheFirmwareKeepsThem)
{
    firmware().returns().never();
    const ZV_U8 payload[3] = {0xA1, 0xB2, 0xC3};
    ZV_cmd_pdcp_ho c = command(ZV_PDCP_HO_CMD_BUFFER_3);
    c.parameter = 0x1234;
    c.length = sizeof payload;
    c.payload = payload;
    // Taken before the first send, because each send moves the head on. The offset from the bus 15
    // base is what the firmware gets as its data word.
    const ZV_U32 first = static_cast<ZV_U32>(record()->buffer_head - record()->vbus15_host_base);
    for (int k = 0; k < 31; k++)
        ASSERT_EQ(ZV_OK, send(c)) << k;
    EXPECT_EQ(code(ZV_ERR_PDCP_HO_OUT_OF_BUFFERS), send(c));
    EXPECT_EQ(1u, lists()[1]);
    EXPECT_EQ(31u, firmware().commands().size());
    // The command type sits at bit 20, so type 3 contributes 0x00300000, and the aggregation's
    // index fills the low bits.
    EXPECT_EQ(0x76300000u | zvi::handle_index(agg_), firmware().commands().front().command);
    EXPECT_EQ(first, firmware().commands().front().data);
    const uintptr_t b = record()->vbus15_host_base + first;
    // The first word linked the buffer to the next free one while it was listed; once sent, it
    // holds this address instead.
    EXPECT_EQ(record()->area + ZVI_PDCP_HEADER_OFFSET + 8, zvl_be_load32(b)); /* header word 2's address */
    // The parameter 0x1234 takes the high half of the word and the payload length, 3, the low
    // half.
    EXPECT_EQ(0x12340003u, zvl_be_load32(b + 4));
    // Payload bytes are packed from the top of the word down. Three bytes leave the lowest one
    // undefined by the payload, so it is masked out.
    EXPECT_EQ(0xA1B2C300u, zvl_be_load32(b + 8) & 0xFFFFFF00u);
}

// Forty sends are more than the 32 buffers, so they can all succeed only if returned buffers are
// used again. At the end the full 32 are back in the list.
TEST_F(PdcpCommands, BuffersComeBackFromTheFirmware)
{
    const ZV_U8 payload[1] = {7};
    ZV_cmd_pdcp_ho c = command(ZV_PDCP_HO_CMD_BUFFER_9);
    c.length = 1;
    c.payload = payload;
    for (int k = 0; k < 40; k++)
        ASSERT_EQ(ZV_OK, send(c)) << k;
    EXPECT_EQ(32u, lists()[1]);
}

/* A create after the commit keeps the count of the buffers the commit made
   (32): a free buffer whose link names the place of a 33rd is a corrupted
   chain, whatever count the later create asked for; nothing is sent. */
TEST_F(PdcpCommands, ACreateAfterTheCommitKeepsTheBuffersTheCommitMade)
{
    const ZV_pdcp_system more{64, qnode_, qnode_};
    ASSERT_EQ(ZV_OK, ZV_PdcpSystemCreate(0, &more));
    EXPECT_EQ((std::array<ZV_U32, 3>{1, 32, 32}), lists());
    ZVI_pdcp_record *r = record();
    const uintptr_t head = r->buffer_head;
    zvl_be_store32(head, r->buffers + 32 * ZVI_PDCP_BUFFER_BYTES);
    const ZV_U8 payload[1] = {7};
    ZV_cmd_pdcp_ho c = command(ZV_PDCP_HO_CMD_BUFFER_9);
    c.length = 1;
    c.payload = payload;
    EXPECT_EQ(code(ZV_ERR_ZDRV), send(c));
    // An unchanged head shows that the link is checked before the buffer is taken off the list.
    EXPECT_EQ(head, r->buffer_head);
    EXPECT_TRUE(firmware().commands().empty());
}

// The 26-byte and the 16-byte records draw on one list of 32 entries, so alternating the two kinds
// runs out after 31 sends, just as the buffers do.
TEST_F(PdcpCommands, EntriesOfBothKindsRunOut)
{
    firmware().returns().never();
    ZV_U8 record26[26], record16[16];
    for (ZV_U32 k = 0; k < 26; k++)
        record26[k] = static_cast<ZV_U8>(0x40 + k);
    for (ZV_U32 k = 0; k < 16; k++)
        record16[k] = static_cast<ZV_U8>(0x80 + k);
    for (int k = 0; k < 31; k++) {
        ZV_cmd_pdcp_ho c = command(k % 2 ? ZV_PDCP_HO_CMD_MODIFY : ZV_PDCP_HO_CMD_ENTRY);
        c.entry.record = k % 2 ? static_cast<const void *>(record16) : record26;
        ASSERT_EQ(ZV_OK, send(c)) << k;
    }
    ZV_cmd_pdcp_ho c = command(ZV_PDCP_HO_CMD_ENTRY);
    c.entry.record = record26;
    EXPECT_EQ(code(ZV_ERR_PDCP_HO_OUT_OF_BUFFERS), send(c));
    EXPECT_EQ(1u, lists()[2]);
    const auto &cmds = firmware().commands();
    const uintptr_t base = record()->vbus15_host_base;
    // The long record starts at byte 6 and its 26 bytes end at byte 31, right before the link word
    // at byte 32. Reading from byte 7 skips record byte 0x40 and finds 0x41 to 0x44.
    EXPECT_EQ(0x41424344u, zvl_be_load32(base + cmds[0].data + 6 + 1) & 0xFFFFFFFFu);
    // The short record starts at byte 0 of its entry, unlike the long one.
    EXPECT_EQ(0x80818283u, zvl_be_load32(base + cmds[1].data));
    EXPECT_EQ(record()->area + ZVI_PDCP_HEADER_OFFSET, zvl_be_load32(base + cmds[1].data + 32)); /* untouched */
}

TEST_F(PdcpCommands, DataWordsByType)
{
    const ZV_handle gtp_agg = create_gtp(gtp());
    ASSERT_FALSE(ZV_ERROR_P(gtp_agg));
    const ZV_U32 header = record()->area + ZVI_PDCP_HEADER_OFFSET;
    struct Case {
        ZV_U32 type;
        ZV_handle second;
        ZV_U32 data;
    };
    // Types 0, 6 and 13 send the index of the second aggregation, type 11 the address of header
    // word 3, type 17 the caller's value, and types 1, 18 and 19 a constant.
    const Case cases[] = {
        {0, gtp_agg, zvi::handle_index(gtp_agg)}, {1, 0, 0}, {6, gtp_agg, zvi::handle_index(gtp_agg)},
        {13, gtp_agg, zvi::handle_index(gtp_agg)}, {11, 0, header + 12}, {17, 0, 0xBEEF}, {18, 0, 0}, {19, 0, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.type);
        ZV_cmd_pdcp_ho c = command(k.type);
        c.second = k.second;
        // Set for every type, so that a value leaking into the data word of a type other than 17
        // would show.
        c.value = 0xBEEF;
        ASSERT_EQ(ZV_OK, send(c));
        // Types above 15 need a fifth bit: 17 shifted by 20 is 0x01100000, which reaches bit 24.
        EXPECT_EQ(ZVI_PDCP_COMMAND | k.type << 20 | zvi::handle_index(agg_), last().command);
        EXPECT_EQ(k.data, last().data);
    }
}

// Each case has a single fault, so the code it returns belongs to that fault. The closing checks
// show that no command went out and no list element was lost on the way.
TEST_F(PdcpCommands, RefusedWithNothingTaken)
{
    const ZV_handle tester_agg = create_tester(tester());
    ASSERT_FALSE(ZV_ERROR_P(tester_agg)) << std::hex << tester_agg;
    const ZV_handle hq_agg = create_hq(hq());
    ZV_U8 big[513] = {};
    struct Case {
        const char *what;
        ZV_cmd_pdcp_ho c;
        ZV_U32 code;
    };
    // Type 1 needs no second handle or payload, which leaves the aggregation's kind as the only
    // ground for refusal.
    ZV_cmd_pdcp_ho tester_cmd = command(1);
    tester_cmd.aggregation = tester_agg;
    ZV_cmd_pdcp_ho long_payload = command(ZV_PDCP_HO_CMD_BUFFER_4);
    long_payload.length = 513;
    long_payload.payload = big;
    ZV_cmd_pdcp_ho no_payload = command(ZV_PDCP_HO_CMD_BUFFER_4);
    no_payload.length = 4;
    ZV_cmd_pdcp_ho no_record = command(ZV_PDCP_HO_CMD_ENTRY);
    ZV_cmd_pdcp_ho not_gtp = command(ZV_PDCP_HO_CMD_GTP_6);
    not_gtp.second = hq_agg;
    const Case cases[] = {
        {"a tester aggregation", tester_cmd, ZV_ERR_HANDLE},
        {"type 20", command(20), ZV_ERR_CONFIG},
        {"513 payload bytes", long_payload, ZV_ERR_CONFIG},
        {"no payload", no_payload, ZV_ERR_CONFIG},
        {"no entry record", no_record, ZV_ERR_CONFIG},
        {"second handle not GTP", not_gtp, ZV_ERR_HANDLE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(code(k.code), send(k.c));
    }
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), ZV_HostCommand(ZV_CMD_PDCP_HO, nullptr));
    EXPECT_TRUE(firmware().commands().empty());
    EXPECT_EQ((std::array<ZV_U32, 3>{1, 32, 32}), lists());
}

// A command that gets no answer may still have reached the firmware, so its buffer is not put
// back: 31 of 32 remain. Reusing it could overwrite data that is being read.
TEST_F(PdcpCommands, AFailedCommandKeepsItsBuffer)
{
    chip.block<zsim::Tgu>().host_command().never();
    const ZV_U8 payload[1] = {1};
    ZV_cmd_pdcp_ho c = command(ZV_PDCP_HO_CMD_BUFFER_3);
    c.length = 1;
    c.payload = payload;
    EXPECT_EQ(code(ZV_ERR_HOST_CMD_FAILED), send(c));
    chip.block<zsim::Tgu>().host_command().answer_now();
    EXPECT_EQ(31u, lists()[1]); /* the firmware may read it still */
}

TEST_F(PdcpCommands, StatusReportOnVirtualBus3)
{
    const uintptr_t report = ZVI_host_malloc(0, 3, 64, 8);
    ASSERT_NE(0u, report);
    ASSERT_EQ(ZV_OK, ZV_PdcpUplinkPdcpStatusReport(agg_, reinterpret_cast<const void *>(report)));
    EXPECT_EQ(15u, last().type());
    // The firmware gets the report's offset from the start of virtual bus 3, not a host pointer.
    EXPECT_EQ(static_cast<ZV_U32>(report - ZVI_HostOfDriverAddress(0, 3, 0)), last().data);
    // A variable on the stack lies outside the bus memory and so has no such offset.
    const ZV_U32 outside = 0;
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_PdcpUplinkPdcpStatusReport(agg_, &outside));
    // The address is bad here too, yet the handle error is returned: the aggregation is checked
    // first.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_PdcpUplinkPdcpStatusReport(create_hq(hq()), &outside));
}

/* ---- statistics --------------------------------------------------------------------------- */

class PdcpStatistics : public PdcpCommands {
protected:
    uintptr_t fiwst(ZV_handle h)
    {
        return ZVI_RegistryIwGlobalIwBasesGet(0)[ZVI_IW_BASE_FIWST + 1] + uintptr_t{zvi::handle_index(h)} * 32;
    }
    uintptr_t gt(ZV_handle h)
    {
        return ZVI_RegistryIwGlobalIwBasesGet(0)[ZVI_IW_BASE_GT_FIWST + 1] + uintptr_t{zvi::handle_index(h)} * 8;
    }
    /* Counter at byte b of the 32-byte block = 0x100 + b; the 8-byte block's word 0 = 0x77777. */
    void fill(ZV_handle h)
    {
        for (ZV_U32 b = 0; b < 32; b += 2)
            zvl_be_store16(fiwst(h) + b, static_cast<ZV_U16>(0x100 + b));
        zvl_be_store32(gt(h), 0x77777);
    }
};

// Both directions have the same raw block but place some of it in different counters. Byte 16 goes
// to counter 7 on the downlink and 14 on the uplink; bytes 24 to 27 are one 32-bit counter, 11, on
// the downlink and two 16-bit ones, 16 and 17, on the uplink.
TEST_F(PdcpStatistics, CounterMapByDirection)
{
    ZV_iw_agg_pdcp r = pdcp(ZV_PDCP_MODE_UPLINK);
    const ZV_handle up_agg = create_pdcp(r);
    ASSERT_FALSE(ZV_ERROR_P(up_agg));
    fill(agg_);
    fill(up_agg);
    ZV_iw_pdcp_stats down{}, up{};
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(agg_, ZV_IW_STAT_PDCP, &down));
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(up_agg, ZV_IW_STAT_PDCP, &up));
    constexpr ZV_U32 N = 0; /* not written */
    constexpr ZV_U32 W = 0x77777;
    const ZV_U32 wide = 0x0118011A; /* the 32-bit word at byte 24 */
    // Each expected value names its source: 0x10A is the halfword at byte 10.
    const ZV_U32 expect_down[18] = {W, 0x104, 0x106, 0x10A, N, 0x108, 0x10E, 0x110, 0x112,
                                    N, 0x116, wide, 0x11C, N, N, N, N, N};
    const ZV_U32 expect_up[18] = {W, 0x104, 0x106, 0x10A, N, 0x108, 0x10E, N, 0x112,
                                  N, 0x116, N, N, N, 0x110, 0x11C, 0x118, 0x11A};
    for (ZV_U32 k = 0; k < 18; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(expect_down[k], down.counter[k][1]);
        EXPECT_EQ(expect_up[k], up.counter[k][1]);
    }
}

// From 0xFFF0 to 0x0005 is 0x15 steps modulo 0x10000, so the total becomes 0x10005 rather than
// falling back to 5.
TEST_F(PdcpStatistics, SixteenBitCountersWrapIntoTheTotal)
{
    ZV_iw_pdcp_stats s{};
    zvl_be_store16(fiwst(agg_) + 4, 0xFFF0);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(agg_, ZV_IW_STAT_PDCP, &s));
    zvl_be_store16(fiwst(agg_) + 4, 0x0005);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(agg_, ZV_IW_STAT_PDCP, &s));
    EXPECT_EQ(0u, s.counter[1][0]);
    EXPECT_EQ(0xFFF0u + 0x15, s.counter[1][1]);
}

TEST_F(PdcpStatistics, ResetClearsWithCountingHeldOff)
{
    fill(agg_);
    zvi::pdcp::fiwt::TypeMode::statmode.update(fiwt_of(agg_), 1);
    zvi::pdcp::fiwt::TypeMode::counting.update(fiwt_of(agg_), 1);
    ZV_iw_pdcp_stats s{};
    // A nonzero value in the caller's record shows that the reset clears it along with the tables.
    s.counter[3][1] = 9;
    const uint64_t t0 = chip.elapsed_us();
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(agg_, ZV_IW_STAT_PDCP, &s));
    // The reset includes a wait of at least 100 microseconds of chip time.
    EXPECT_GE(chip.elapsed_us() - t0, 100u);
    EXPECT_EQ(0u, s.counter[3][1]);
    EXPECT_EQ(0u, zvl_be_load32(fiwst(agg_) + 4));
    EXPECT_EQ(0u, zvl_be_load32(gt(agg_)));
    EXPECT_EQ(1u, zvi::pdcp::fiwt::TypeMode::counting.load(fiwt_of(agg_)));
    /* The bit is also the interrupt queue's low bit: a clear one stays clear. */
    zvi::pdcp::fiwt::TypeMode::counting.update(fiwt_of(agg_), 0);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(agg_, ZV_IW_STAT_PDCP, &s));
    EXPECT_EQ(0u, zvi::pdcp::fiwt::TypeMode::counting.load(fiwt_of(agg_)));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowStatistics(create_hq(hq()), ZV_IW_STAT_PDCP, &s));
    // A handle of the right kind without a created aggregation gets its own error, distinct from
    // that for an existing aggregation of another kind.
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED), ZV_IwFlowStatistics(agg_ + 1, ZV_IW_STAT_PDCP, &s));
}

} // namespace
