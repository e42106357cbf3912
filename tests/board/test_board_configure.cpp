// The board FPGA, the PLL, board configurations, clock-recovery selections
// and external-card windows, against the simulated board.
#include <climits>

#include "board_fixture.h"

namespace board_test {
namespace {

using zsim::BoardFpga;
using Pll = BoardFpga::PllWrite;

// The 23 PLL writes that both revisions share, in the order they must arrive. Registers 0x64 and
// 0x68 appear twice: 0x64 goes to 0x08, 0x68 is cleared, then 0x64 returns to 0, so sorting the
// list or dropping repeats would change the sequence.
const std::vector<Pll> kMode0 = {
    {0x1D, 0x00}, {0x1E, 0x00}, {0x1F, 0x02}, {0x20, 0x00}, {0x65, 0x04}, {0x67, 0x35}, {0x68, 0x0C}, {0x69, 0x06},
    {0x6A, 0x12}, {0x6B, 0x37}, {0x6C, 0x06}, {0x6D, 0x99}, {0x6E, 0x06}, {0x6F, 0x7F}, {0x70, 0x01}, {0x64, 0x08},
    {0x68, 0x00}, {0x64, 0x00}, {0x44, 0x00}, {0x52, 0x11}, {0x57, 0x00}, {0x5C, 0x00}, {0x60, 0xA3}};

// Builds the full mode 0 list by appending the revision's own writes and then the closing 0x7E
// write. Revision A gives 23 + 2 + 1 = 26 writes, revision B 23 + 4 + 1 = 28.
std::vector<Pll> mode0(bool revision_b)
{
    // Works on a copy, so the shared table stays the same for later calls.
    std::vector<Pll> w = kMode0;
    if (revision_b)
        w.insert(w.end(), {{0x4A, 0xD4}, {0x4B, 0x30}, {0x51, 0x5F}, {0x61, 0x31}});
    else
        w.insert(w.end(), {{0x51, 0x4F}, {0x61, 0x33}});
    w.push_back({0x7E, 0x00});
    return w;
}

class BoardConfigure : public BoardTest {};

/* ---- ZVX_BoardConfigure ------------------------------------------------------ */

TEST_F(BoardConfigure, Configuration11WritesPllPadsPinsSerdesMuxAndFpgaInOrder)
{
    // SetUp runs once per test, not once per pass, so each pass reinstalls the simulator itself.
    // Otherwise the second revision would be compared against a log that still held the first
    // one's writes.
    for (const bool revision_b : {false, true}) {
        SCOPED_TRACE(revision_b ? "revision B" : "revision A");
        zsim::install_and_reset();
        // Bit 5 of the revision register tells the two apart: 0x20 has it set, 0x00 has it clear.
        fpga().set_revision(revision_b ? 0x20 : 0x00);

        ASSERT_EQ(ZV_OK, ZVX_BoardConfigure(0, ZVX_CONFIGURE_2UPI_1XGI_10SGMII));

        const std::vector<Pll> pll = mode0(revision_b);
        // The count is pinned with literal numbers because the next check compares with the same
        // helper that built the list.
        EXPECT_EQ(revision_b ? 28u : 26u, pll.size());
        // Compares the frames as the simulated PLL decoded them; the serial bits behind them are
        // checked in the full log below.
        EXPECT_EQ(pll, fpga().pll_log());
        EXPECT_EQ(0u, fpga().pll_bad_frames());

        // Mode 0 starts by taking register 0x08 to 0 and back to 1, which resets the PLL. These
        // three writes share one window opening, whereas each PLL frame after them opens the
        // window again.
        std::vector<Access> log = {fpga_open(), fpga8(0x08, 0), fpga8(0x08, 1), fpga8(0x30, 0x08)};
        // One frame expands to 34 log entries: the window, two start writes, two per bit for 7
        // register and 8 value bits, and one stop write.
        for (const Pll &w : pll)
            add_pll_frame(log, w.reg, w.value);
        // Pad registers from 0x80 to 0x238 inclusive, 111 words with the same value.
        for (std::uint32_t off = 0x80; off <= 0x238; off += 4)
            log.push_back(pinmux(off, 0x00920092));
        // Pin words at offsets 0x00 to 0x6C. Only words 13, 26 and 27 (offsets 0x34, 0x68 and
        // 0x6C) differ from the 0x44444444 pattern.
        for (unsigned i = 0; i < 28; i++) {
            const std::uint32_t v = i == 13 ? 0xFF444444 : i == 26 ? 0x44FFFFFF : i == 27 ? 0xFFFFFF00 : 0x44444444;
            log.push_back(pinmux(4 * i, v));
        }
        log.push_back(serdes(0x00, 0x0000091B));
        log.push_back(serdes(0x04, 0x7FFF071C));
        // The FPGA multiplexers come last: control register 0x1A first, then multiplexer A at
        // 0x12. Multiplexer B at 0x14 gets no write in this configuration.
        log.push_back(fpga_open());
        log.push_back(fpga8(0x1A, 0));
        log.push_back(fpga8(0x12, 0));
        EXPECT_TRUE(logs_equal(log, chip.writes()));

        EXPECT_EQ(11u, current_configuration);
        // A write sent while the FPGA's window is shut is counted as lost, so zero here shows that
        // each FPGA access came after an opening.
        EXPECT_EQ(0u, fpga().lost_writes());
        EXPECT_EQ(0u, pinmux_model().reserved_writes());
        EXPECT_TRUE(raised.empty());
    }
}

TEST_F(BoardConfigure, RefusedNumbersWriteNothingAndKeepTheConfiguration)
{
    // Starts from 11 rather than the 0 left by SetUp, so a refused call that cleared the current
    // configuration would be noticed.
    current_configuration = 11;
    // The gaps between the accepted numbers, values just past the end, and the largest unsigned
    // value.
    for (ZV_U32 n : {2u, 3u, 14u, 15u, 16u, 21u, 22u, 31u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        // Cleared on each pass so that the count of one below belongs to this number alone.
        raised.clear();
        EXPECT_EQ(error(ZV_ERR_BOARD_CONFIGURATION), ZVX_BoardConfigure(0, n));
        // The write log is not cleared between passes, so it has to stay empty across the whole
        // loop.
        EXPECT_TRUE(chip.writes().empty());
        EXPECT_EQ(11u, current_configuration);
        ASSERT_EQ(1u, raised.size());
        EXPECT_EQ("../board/zeb_zelvane3/zvx_board_functions", raised[0].file);
        EXPECT_EQ("ZVX_BoardConfigure", raised[0].function);
    }
}

TEST_F(BoardConfigure, EveryAcceptedNumberSetsItsMultiplexersAndBecomesCurrent)
{
    /* mux A / mux B after the call; -1: left as it was (0x5A). */
    struct Case {
        ZV_U32 n;
        // Register 0x1A. Configurations 8 and 19 leave it at 0xFF, 12 ends with 0x03, and the
        // others clear it.
        std::uint8_t control; /* from 0xFF */
        // Registers 0x12 (A) and 0x14 (B), held as int so that -1 can mark a multiplexer the call
        // must not touch.
        int mux_a;
        int mux_b;
        // The two serdes multiplexer words, at offsets 0 and 4 of the serdes block.
        std::uint32_t serdes_mux0, serdes_mux1;
    };
    // Sixteen accepted numbers. Together with the refused list of the previous test they cover 0
    // to 22 without a gap, so a new configuration has to move from that list to this table.
    const Case cases[] = {
        {0, 0x00, 0, -1, 0x0000091B, 0x7FFF071C},   {1, 0x00, 7, -1, 0x00FFF91B, 0x7FFF071C},
        {4, 0x00, 0, -1, 0x08000249, 0x7FFF04D3},   {5, 0x00, 1, -1, 0x00000F3B, 0x7FFF071C},
        {6, 0x00, 7, -1, 0x00000FFF, 0x7FFF071C},   {7, 0x00, 1, -1, 0x00000FFF, 0x7FFF071C},
        {8, 0xFF, -1, -1, 0x000009FF, 0x7FFF071C},  {9, 0x00, 7, -1, 0x0000091B, 0x7FFF071C},
        {10, 0x00, 1, -1, 0x0000091B, 0x7FFF071C},  {11, 0x00, 0, -1, 0x0000091B, 0x7FFF071C},
        {12, 0x03, 0, 0x1B, 0x0000091B, 0x7FFF071C}, {13, 0x00, 0, -1, 0, 0},
        {17, 0x00, 7, -1, 0x0000091B, 0x7FFF071C},  {18, 0x00, 0, 0x18, 0x00FFFF3F, 0x7FFF071C},
        {19, 0xFF, -1, -1, 0x00000249, 0x7FFF071C}, {20, 0x00, 0, 7, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        zsim::install_and_reset();
        // Non-zero starting values make a write of 0 visible. 0x5A is not a result of any row, so
        // finding it afterwards means the multiplexer was left alone.
        set_fpga8(0x1A, 0xFF);
        set_fpga8(0x12, 0x5A);
        set_fpga8(0x14, 0x5A);
        ASSERT_EQ(ZV_OK, ZVX_BoardConfigure(0, c.n));
        EXPECT_EQ(c.n, current_configuration);
        EXPECT_EQ(c.control, fpga_reg(0x1A));
        // A negative entry turns into the starting value. Number 8, for example, has -1 for both
        // and expects 0x5A in 0x12 and in 0x14.
        EXPECT_EQ(c.mux_a < 0 ? 0x5A : c.mux_a, fpga_reg(0x12));
        EXPECT_EQ(c.mux_b < 0 ? 0x5A : c.mux_b, fpga_reg(0x14));
        EXPECT_EQ(c.serdes_mux0, chip.peek(REGISTERS, kSerdes + 0));
        EXPECT_EQ(c.serdes_mux1, chip.peek(REGISTERS, kSerdes + 4));
        // The PLL sequence does not depend on the configuration number. The revision is not set
        // here, and the shorter revision A list is expected.
        EXPECT_EQ(mode0(false), fpga().pll_log());
    }
}

TEST_F(BoardConfigure, PinRecordsZeroAndFourAreCopied)
{
    for (const ZV_U32 n : {0u, 4u}) {
        SCOPED_TRACE(n);
        zsim::install_and_reset();
        ASSERT_EQ(ZV_OK, ZVX_BoardConfigure(0, n));
        // Words 0 to 25 are uniform in both records; the last two, at 0x68 and 0x6C, are checked
        // on their own below.
        for (unsigned i = 0; i < 26; i++)
            EXPECT_EQ(n == 0 ? 0xFFFFFFFFu : 0x44444444u, pinmux_model().at(4 * i));
        EXPECT_EQ(n == 0 ? 0xFF111111u : 0x44111111u, pinmux_model().at(0x68));
        EXPECT_EQ(n == 0 ? 0xFFFF0000u : 0xFFFF7700u, pinmux_model().at(0x6C));
    }
}

TEST_F(BoardConfigure, AFailingStepLeavesTheStepsBeforeItAndTheConfiguration)
{
    // Differs from the requested 0, so the check below can tell a kept configuration from one
    // recorded too early.
    current_configuration = 11;
    // A completed configuration 0 would clear this register, so 0xFF at the end proves the FPGA
    // step was never reached.
    set_fpga8(0x1A, 0xFF);
    serdes_model().single_ready(0).never(); /* configuration 0 brings up single serdes 0 first */

    EXPECT_EQ(error(ZV_ERR_SERDES_INIT), ZVX_BoardConfigure(0, 0));

    EXPECT_EQ(11u, current_configuration);
    EXPECT_EQ(mode0(false), fpga().pll_log());                 /* PLL done */
    EXPECT_EQ(0x00920092u, pinmux_model().at(0x238));          /* pads done */
    EXPECT_EQ(0xFFFFFFFFu, pinmux_model().at(0));              /* pins done */
    EXPECT_TRUE(chip.writes_to(REGISTERS, kSerdes + 0).empty()); /* serdes mux not set */
    EXPECT_EQ(0xFF, fpga_reg(0x1A));                           /* FPGA not touched */
    // One failure only, raised by the serdes function. ZVX_BoardConfigure passes the status on
    // without raising a second one.
    ASSERT_EQ(1u, raised.size());
    EXPECT_EQ("ZVX_SerdesSetSingleLane", raised[0].function);
}

TEST_F(BoardConfigure, OnlyChipZeroHasABoard)
{
    EXPECT_EQ(error(ZV_ERR_ZELVANE), ZVX_BoardConfigure(1, 11));
    EXPECT_EQ(error(ZV_ERR_ZELVANE), ZVX_FpgaUpdateMux(2, 11));
    // Has to come before the last call, since that one is accepted and writes to the board.
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_EQ(0u, current_configuration);
    /* Only the low byte of the chip index counts. */
    EXPECT_EQ(ZV_OK, ZVX_FpgaUpdateMux(0x100, 11));
}

TEST_F(BoardConfigure, FpgaUpdateMuxRefusesTheNumbersWithoutASetting)
{
    // The same gaps that ZVX_BoardConfigure refuses, so the two functions must be changed together
    // when a number is added.
    for (ZV_U32 n : {2u, 3u, 14u, 15u, 16u, 21u, 1000u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(error(ZV_ERR_BOARD_CONFIGURATION), ZVX_FpgaUpdateMux(0, n));
    }
    // Checked once after the loop; as nothing clears the log, it covers each of the numbers above.
    EXPECT_TRUE(chip.writes().empty());
}

/* ---- the FPGA window ------------------------------------------------------------ */

TEST_F(BoardConfigure, TheFpgaAnswersOnlyOnceItsWindowIsOpen)
{
    (void)fpga_host();
    // Goes over the bus as a driver access would, unlike set_fpga8, which bypasses the window.
    // With the window still shut the value is lost and counted.
    chip.reg_write(BOARD, kFpga + 0x12, 7, 1);
    EXPECT_EQ(1u, fpga().lost_writes());
    EXPECT_FALSE(fpga().decoded());

    ZVX_FpgaMatchRegSet(0);
    EXPECT_TRUE(fpga().decoded());
    EXPECT_EQ(0x1F101007u, windows().match(1)); /* the same register through the board window */
    // Repeats the write that was lost before; the only difference is the opening in between.
    chip.reg_write(BOARD, kFpga + 0x12, 7, 1);
    EXPECT_EQ(7, fpga_reg(0x12));

    // Drops the opening and the write above, so the check shows that chip 1 causes no write of its
    // own.
    chip.clear_writes();
    ZVX_FpgaMatchRegSet(1);
    EXPECT_TRUE(chip.writes().empty());
}

/* ---- PLL ---------------------------------------------------------------------- */

TEST_F(BoardConfigure, PllModesWriteTheirRegistersInOrder)
{
    struct Case {
        ZV_U32 mode;
        std::vector<Pll> writes;
    };
    // Modes 1 to 3 change one or two registers, while mode 4 loads 32. Comparing whole vectors
    // checks order and count as well as values.
    const Case cases[] = {
        {1, {{0x51, 0x7F}}},
        {2, {{0x1E, 0x02}, {0x51, 0x7F}}},
        {3, {{0x1F, 0x00}, {0x51, 0x7F}}},
        {4, {{0x1D, 0x06}, {0x1F, 0x00}, {0x20, 0x01}, {0x2C, 0x00}, {0x2D, 0x00}, {0x38, 0xD4}, {0x39, 0x30},
             {0x4A, 0xD4}, {0x4B, 0x30}, {0x51, 0x7F}, {0x52, 0x11}, {0x65, 0x09}, {0x67, 0xE2}, {0x68, 0x04},
             {0x69, 0x0F}, {0x6A, 0x2D}, {0x6B, 0xC4}, {0x6C, 0x07}, {0x6D, 0x3F}, {0x6E, 0x08}, {0x6F, 0xFF},
             {0x70, 0x00}, {0x71, 0xC4}, {0x72, 0x09}, {0x73, 0x07}, {0x74, 0x17}, {0x75, 0xC4}, {0x76, 0x07},
             {0x77, 0x3F}, {0x78, 0x08}, {0x79, 0x7F}, {0x7A, 0x01}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        zsim::install_and_reset();
        EXPECT_EQ(ZV_OK, ZVX_BoardZarlinkPllConfig(0, c.mode));
        EXPECT_EQ(c.writes, fpga().pll_log());
        EXPECT_EQ(0u, fpga().pll_bad_frames());
        EXPECT_TRUE(chip.writes_to(BOARD, kFpga + 0x08).empty()); /* only mode 0 resets the PLL */
    }
}

TEST_F(BoardConfigure, AWrongPllModeWarnsAndFailsWithoutWriting)
{
    // Standard output is captured only around the call. The status is kept and checked afterwards,
    // because a failure message printed during the capture would end up in the captured text.
    testing::internal::CaptureStdout();
    const ZV_status s = ZVX_BoardZarlinkPllConfig(0, 7);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(error(ZV_ERR_BOARD_CONFIGURATION), s);
    // The message is matched whole, with its leading newline, both dashed lines and the mode
    // number in brackets.
    const std::string dashes(53, '-');
    EXPECT_EQ("\n" + dashes + "\n- Warning! Wrong configuration for Zarlink PLL!(7) -\n" + dashes + "\n", out);
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(BoardConfigure, APllRegisterWriteIsOneSerialFrameOfAtLeastTwoAndAHalfMilliseconds)
{
    // The register goes out as 7 bits and the value as 8, highest bit first. Each bit takes two
    // writes: a 1 is sent as 0x09 then 0x0B, a 0 as 0x08 then 0x0A.
    ZVX_BoardWriteZarlinkPllReg(0, 0x55, 0xA6);
    std::vector<Access> log;
    add_pll_frame(log, 0x55, 0xA6);
    EXPECT_TRUE(logs_equal(log, chip.writes()));
    EXPECT_EQ((std::vector<Pll>{{0x55, 0xA6}}), fpga().pll_log());
    // Only a lower bound on simulated time, so longer delays in the driver still pass.
    EXPECT_GE(chip.elapsed_us(), 2500u);
}

TEST_F(BoardConfigure, FreeRunOffsetsAreClampedTo28BitsAndWrittenLeastSignificantFirst)
{
    struct Case {
        ZV_S32 offset;
        std::uint8_t bytes[4];
    };
    // The limits are 0x07FFFFFF and -0x08000000; 0x10000000 and INT_MIN lie outside and come out
    // as those limits. The low limit is expected with 0x08 as its top byte, which has the same low
    // 28 bits as 0xF8000000.
    const Case cases[] = {
        {0x10000000, {0xFF, 0xFF, 0xFF, 0x07}}, {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x07FFFFFF, {0xFF, 0xFF, 0xFF, 0x07}}, {-0x07FFFFFF, {0x01, 0x00, 0x00, 0xF8}},
        {-0x08000000, {0x00, 0x00, 0x00, 0x08}}, {INT_MIN, {0x00, 0x00, 0x00, 0x08}},
        {0x00123456, {0x56, 0x34, 0x12, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        zsim::install_and_reset();
        ZVX_BoardWriteZarlinkPll1FreeRunFreqOffset(0, c.offset);
        // The four bytes go to registers 0x65 to 0x68 between setting and clearing 0x64. For
        // 0x00123456 they are 0x56, 0x34, 0x12 and 0x00.
        const std::vector<Pll> expected = {{0x64, 0x01},       {0x65, c.bytes[0]}, {0x66, c.bytes[1]},
                                           {0x67, c.bytes[2]}, {0x68, c.bytes[3]}, {0x64, 0x00}};
        EXPECT_EQ(expected, fpga().pll_log());
    }
}

/* ---- other FPGA controls ----------------------------------------------------------- */

TEST_F(BoardConfigure, SfpTransmitControlChangesTheSelectedBitsBySenseAndRevision)
{
    struct Case {
        std::uint8_t mode;
        ZV_U32 sfp;
        std::uint8_t revision; /* register 0x22 */
        std::uint8_t before, after;
    };
    // The mask does not map straight onto register bits: 0x1 selects bit 0, 0x2 bit 2, 0x4 bit 3
    // and 0x8 bit 1. In mode 1 bit 3 is set and bit 0 is cleared, and only bit 2 changes sense
    // with the revision.
    const Case cases[] = {
        {1, 0xF, 0x10, 0x00, 0x0C}, /* revision field 1: bit 2 set in mode 1 */
        {0, 0xF, 0x10, 0x0F, 0x03},
        {1, 0x2, 0x00, 0x04, 0x00}, /* other revisions: the opposite sense */
        {2, 0x2, 0x20, 0x00, 0x04},
        {1, 0x1, 0x00, 0xFF, 0xFE},
        {1, 0x4, 0x00, 0x00, 0x08},
        {3, 0x8, 0x00, 0x00, 0x02},
        {1, 0x0, 0x00, 0xA5, 0xA5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " sfp " << c.sfp << " revision "
                                        << int(c.revision));
        zsim::install_and_reset();
        fpga().set_revision(c.revision);
        set_fpga8(0x1C, c.before);
        EXPECT_EQ(ZV_OK, ZVX_SfpTxEnable(0, c.mode, c.sfp));
        EXPECT_EQ(c.after, fpga_reg(0x1C));
        // Exactly one register write per call, even for an empty mask, where the old 0xA5 is
        // written back.
        EXPECT_TRUE(logs_equal({fpga_open(), fpga8(0x1C, c.after)}, chip.writes()));
    }
}

TEST_F(BoardConfigure, ResetsRebootAndFirmwareStartPulseTheirBits)
{
    // Bit 1 is already clear, yet the first write is still expected: the pulse is 0x05 then 0x07,
    // with the other bits kept.
    set_fpga8(0x1A, 0x05);
    ZVX_Qbx8HwReset(0);
    EXPECT_TRUE(logs_equal({fpga_open(), fpga8(0x1A, 0x05), fpga8(0x1A, 0x07)}, chip.writes()));

    chip.clear_writes();
    ZVX_Reboot();
    EXPECT_TRUE(logs_equal({fpga_open(), fpga8(0x02, 1)}, chip.writes()));

    chip.clear_writes();
    // All ones, so that the cleared bits show: bit 7 in the first register, bits 8 and 9 in the
    // second.
    chip.poke(REGISTERS, 0x10E00, 0xFFFFFFFF);
    chip.poke(REGISTERS, 0x10E04, 0xFFFFFFFF);
    // Here bit 0 is pulsed low and high again while bit 1 stays set, giving 0x02 then 0x03.
    set_fpga8(0x1A, 0x03);
    ZVX_FpgaFirmwareInitializationStart(0);
    EXPECT_TRUE(logs_equal({{REGISTERS, 0x10E00, 4, 0xFFFFFF7F}, {REGISTERS, 0x10E04, 4, 0xFFFFFCFF}, fpga_open(),
                            fpga8(0x1A, 0x02), fpga8(0x1A, 0x03)},
                           chip.writes()));
}

TEST_F(BoardConfigure, RevisionIsBitFiveOfTheCallersFpgaBlock)
{
    const auto *block = reinterpret_cast<const ZV_U8 *>(fpga_host());
    ZVX_FpgaMatchRegSet(0);
    // 0x30 adds a neighbouring bit and 0xDF sets all bits but bit 5, so a test of the whole byte
    // or of another bit would fail.
    for (const auto &[reg, rev] : {std::pair<std::uint8_t, ZV_U32>{0x20, 1}, {0x30, 1}, {0x10, 0}, {0xDF, 0}}) {
        fpga().set_revision(reg);
        // 7 is neither possible answer, so a call that stores nothing is caught.
        ZV_U32 revision = 7;
        EXPECT_EQ(ZV_OK, ZVX_BoardRevisionGet(0, block, &revision));
        EXPECT_EQ(rev, revision);
    }
    ZV_U32 revision;
    EXPECT_EQ(error(ZV_ERR_NULL_PTR), ZVX_BoardRevisionGet(0, nullptr, &revision));
    EXPECT_EQ(error(ZV_ERR_NULL_PTR), ZVX_BoardRevisionGet(0, block, nullptr));
}

/* ---- clock recovery ---------------------------------------------------------------- */

TEST_F(BoardConfigure, ClockRecoverySelectionsGoToTheirRegisters)
{
    // The registers do not follow the ids in a regular way: 21 goes to 0x16, between 16 at 0x54
    // and 22 at 0x58.
    const std::pair<ZV_U32, std::uint32_t> ids[] = {{14, 0x50}, {15, 0x52}, {16, 0x54}, {21, 0x16}, {22, 0x58}};
    for (const auto &[id, reg] : ids) {
        SCOPED_TRACE(id);
        chip.clear_writes();
        // A different value for each id, for example 0x4E for 14 and 0x56 for 22.
        const ZV_U8 value = static_cast<ZV_U8>(0x40 + id);
        EXPECT_EQ(ZV_OK, ZVX_CrBoardConfiguration(0, id, &value));
        EXPECT_TRUE(logs_equal({fpga_open(), fpga8(reg, value)}, chip.writes()));
    }
    chip.clear_writes();
    const ZV_U8 value = 1;
    // The direct neighbours of the accepted ranges 14 to 16 and 21 to 22, and zero.
    for (ZV_U32 id : {0u, 13u, 17u, 20u, 23u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error(ZV_ERR_BOARD_CONFIGURATION), ZVX_CrBoardConfiguration(0, id, &value));
    }
    EXPECT_EQ(error(ZV_ERR_NULL_PTR), ZVX_CrBoardConfiguration(0, 14, nullptr));
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(BoardConfigure, DirectSelectionStoresUseTheCallersFpgaBlock)
{
    auto *block = reinterpret_cast<ZV_U8 *>(fpga_host());
    // These functions receive only a block pointer and a value, with no chip index, so the caller
    // has to open the window first.
    ZVX_FpgaMatchRegSet(0);
    const std::pair<ZV_status (*)(ZV_U8 *, const ZV_U8 *), std::uint32_t> stores[] = {
        {ZVX_ConfigBrgMux, 0x50},   {ZVX_ConfigPpsAndFclkSelect, 0x52}, {ZVX_ConfigSmaDirection, 0x54},
        {ZVX_ConfigPllSource, 0x58}, {ZVX_ConfigMux3Reg, 0x16}};
    ZV_U8 value = 0x21;
    for (const auto &[store, reg] : stores) {
        SCOPED_TRACE(reg);
        EXPECT_EQ(ZV_OK, store(block, &value));
        EXPECT_EQ(value, fpga_reg(reg));
        EXPECT_EQ(error(ZV_ERR_NULL_PTR), store(nullptr, &value));
        EXPECT_EQ(error(ZV_ERR_NULL_PTR), store(block, nullptr));
        // Changes the value for the next register, so each store is checked with its own number.
        value++;
    }
}

class CrPinConfig : public BoardTest {
protected:
    /* A valid selection: p1 = {20, 0, 1, 5}, p4.b0 = 28, p5 = {30, 33}. */
    ZV_U32 p[5] = {0x14000105, 0, 0, 0x0000001C, 0x1E210000};
    ZV_status run() { return ZVX_CrBoardPinConfig(0, p[0], p[1], p[2], p[3], p[4]); }
    static void set(ZV_U32 &word, unsigned byte, ZV_U8 v)
    {
        // Byte 0 is the least significant: putting 4 into byte 1 of 0x14000105 gives 0x14000405.
        // The cast to an unsigned word keeps a shift into byte 3 out of the sign bit.
        word = (word & ~(0xFFu << (8 * byte))) | (ZV_U32(v) << (8 * byte));
    }
};

TEST_F(CrPinConfig, EncodesAWholeSelectionAndWritesItInOrder)
{
    p[0] = 0x15000206; /* PPS/FCLK 0x10, BRG mux 0x08 | bit 0 */
    p[1] = 0x0A000D00; /* SMA direction 0x11, then bit 2 */
    p[2] = 0x0F000000; /* PPS/FCLK bit 2, SMA bit 1 */
    p[3] = 0x001A1A1D; /* PLL source 0x10; mux 3 = 2 | 1 */
    p[4] = 0x20220000; /* PLL source bits 3 and 0 */
    ASSERT_EQ(ZV_OK, run());
    // Contributions to one register are ORed together: SMA direction is 0x11 | 0x04 | 0x02 = 0x17
    // and PLL source 0x10 | 0x08 | 0x01 = 0x19. The window is opened again before each of the five
    // writes.
    EXPECT_TRUE(logs_equal({fpga_open(), fpga8(0x50, 0x09), fpga_open(), fpga8(0x52, 0x14), fpga_open(),
                            fpga8(0x54, 0x17), fpga_open(), fpga8(0x58, 0x19), fpga_open(), fpga8(0x16, 0x03)},
                           chip.writes()));
}

TEST_F(CrPinConfig, Mux3AndTheOtherEncodings)
{
    struct Case {
        unsigned word, byte;
        ZV_U8 value;
        std::uint32_t reg;
        std::uint8_t expected;
    };
    // Each row changes one byte of the valid selection and checks one whole register. Selector 12
    // in p2.b2 has two rows because it affects both 0x52 and 0x54.
    const Case cases[] = {
        {3, 3, 25, 0x16, 0x04},  {3, 2, 26, 0x16, 0x02}, {3, 1, 26, 0x16, 0x01}, {0, 1, 4, 0x50, 0x18},
        {0, 0, 8, 0x50, 0x03},   {0, 3, 23, 0x52, 0x30}, {0, 3, 0, 0x54, 0x01},  {1, 3, 11, 0x54, 0x09},
        {1, 2, 12, 0x52, 0x01},  {1, 2, 12, 0x54, 0x09}, {1, 1, 14, 0x54, 0x03}, {2, 1, 18, 0x52, 0x08},
        {2, 0, 19, 0x52, 0x0C},  {4, 3, 31, 0x58, 0x04}, {4, 2, 35, 0x58, 0x02}, {3, 0, 29, 0x58, 0x10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "p" << c.word + 1 << ".b" << c.byte << " = " << int(c.value));
        zsim::install_and_reset();
        // set changes the fixture's words in place, so the valid selection is restored before each
        // case.
        p[0] = 0x14000105, p[1] = 0, p[2] = 0, p[3] = 0x1C, p[4] = 0x1E210000;
        set(p[c.word], c.byte, c.value);
        ASSERT_EQ(ZV_OK, run());
        EXPECT_EQ(c.expected, fpga_reg(c.reg));
    }
}

TEST_F(CrPinConfig, ConflictsAndUnknownSelectorsWriteNothing)
{
    // One byte replaced in the valid selection. A row of the table applies all its changes before
    // a single call, which is how two clashing selectors are combined.
    struct Change {
        unsigned word, byte;
        ZV_U8 value;
    };
    const std::vector<std::vector<Change>> refused = {
        {{0, 1, 0}, {0, 0, 0}, {0, 3, 0}, {3, 0, 0}, {4, 3, 0}, {4, 2, 0}}, /* every selector 0 */
        {{3, 0, 0}},                                                        /* p4.b0 must be 28 or 29 */
        {{4, 3, 0}},
        {{4, 2, 36}},
        {{0, 1, 5}},
        {{0, 0, 9}},
        {{0, 2, 8}},
        {{1, 0, 15}},
        {{0, 2, 9}, {1, 3, 10}},
        {{1, 3, 11}, {1, 2, 12}},
        {{0, 0, 7}, {1, 3, 11}},
        {{0, 0, 7}, {1, 2, 12}},
        {{1, 1, 13}, {1, 0, 16}},
        {{1, 1, 14}, {2, 3, 15}},
        {{2, 1, 18}, {2, 0, 19}},
        {{2, 0, 19}, {2, 2, 17}},
    };
    for (std::size_t i = 0; i < refused.size(); i++) {
        SCOPED_TRACE(i);
        zsim::install_and_reset();
        p[0] = 0x14000105, p[1] = 0, p[2] = 0, p[3] = 0x1C, p[4] = 0x1E210000;
        for (const Change &c : refused[i])
            set(p[c.word], c.byte, c.value);
        EXPECT_EQ(error(ZV_ERR_BOARD_CONFIGURATION), run());
        // An empty log means the whole selection is checked before the first register is written,
        // so a refusal leaves no half-applied routing.
        EXPECT_TRUE(chip.writes().empty());
    }
    /* Each half of a conflict alone is accepted. */
    for (const Change &c : {Change{0, 0, 7}, Change{1, 3, 11}, Change{2, 2, 17}, Change{0, 2, 9}}) {
        zsim::install_and_reset();
        p[0] = 0x14000105, p[1] = 0, p[2] = 0, p[3] = 0x1C, p[4] = 0x1E210000;
        set(p[c.word], c.byte, c.value);
        EXPECT_EQ(ZV_OK, run());
    }
}

/* ---- external cards ------------------------------------------------------------------ */

TEST_F(BoardConfigure, ExternalCardsOpenTheirWindowsThroughTheirBus)
{
    struct Case {
        ZV_U32 card, variant;
        std::vector<Access> writes;
    };
    // The same window registers reached over two buses: cards 0 and 2 use the register window,
    // card 1 the board window after its pin writes.
    const auto reg = [](std::uint32_t off, std::uint32_t v) { return Access{REGISTERS, kWindows + off, 4, v}; };
    const auto brd = [](std::uint32_t off, std::uint32_t v) { return Access{BOARD, kWindows + off, 4, v}; };
    // Window n has its match word at 8 * n and its mask at 8 * n + 4. The mask is written first
    // and the match last; variant 1 also clears window 0 beforehand.
    const Case cases[] = {
        {0, 0, {reg(0x14, 0xFFF04F18), reg(0x10, 0x1F201007)}},
        {0, 1, {reg(0x00, 0), reg(0x04, 0), reg(0x1C, 0xFFF04F18), reg(0x18, 0x1F401007)}},
        {1, 0,
         {pinmux(0xA0, 0x800000), pinmux(0xB8, 0x800000), pinmux(0xB8, 0x800080), brd(0x14, 0xFFF04F18),
          brd(0x10, 0x1F201007)}},
        {1, 1,
         {pinmux(0x200, 0x1F009F), pinmux(0x1E8, 0x1F009F), pinmux(0x1E8, 0x9F009F), brd(0x00, 0), brd(0x04, 0),
          brd(0x1C, 0xFFF04F18), brd(0x18, 0x1F401007)}},
        {1, 2, {pinmux(0x1F4, 0x800000), pinmux(0x134, 0x800000), pinmux(0x130, 0x80)}},
        {2, 0, {reg(0x14, 0xFFF05F18), reg(0x10, 0x1F202007)}},
        {2, 1, {reg(0x00, 0), reg(0x04, 0), reg(0x1C, 0xFFF05F18), reg(0x18, 0x1F202007)}},
        {0, 2, {}},
        {3, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "card " << c.card << " variant " << c.variant);
        zsim::install_and_reset();
        // Gives window 0 a non-zero match, so the check below can see that variant 1 clears it and
        // variant 0 keeps it.
        chip.poke(REGISTERS, kWindows, 0x12345678);
        ZV_U32 out = 0;
        EXPECT_EQ(ZV_OK, ZVX_BoardExtCardInit(c.card, c.variant, &out));
        EXPECT_EQ(0xFFFFFFFFu, out);
        EXPECT_TRUE(logs_equal(c.writes, chip.writes()));
        // Leaves out the rows with an empty list, where back() would be undefined, and card 1
        // variant 2, whose writes are all pin settings.
        if (c.variant < 2 && c.card < 3) { /* one set of registers, whichever way in */
            const unsigned w = 2 + c.variant;
            EXPECT_EQ(c.writes.back().value, windows().match(w));
            EXPECT_EQ(c.writes[c.writes.size() - 2].value, windows().mask(w));
            EXPECT_EQ(c.variant == 1 ? 0u : 0x12345678u, windows().match(0));
        }
    }
}

TEST_F(BoardConfigure, ExternalCardOneWithAnUnknownPullDownSetFailsUnchanged)
{
    ZV_U32 out = 0;
    // The output word is set to 0xFFFFFFFF even when the call fails, so a caller must go by the
    // status and not by that word.
    EXPECT_EQ(error(ZV_ERR_CONFIG), ZVX_BoardExtCardInit(1, 3, &out));
    EXPECT_EQ(0xFFFFFFFFu, out);
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_EQ(error(ZV_ERR_NULL_PTR), ZVX_BoardExtCardInit(0, 0, nullptr));
}

} // namespace
} // namespace board_test
