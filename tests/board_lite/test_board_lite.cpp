// The reduced variant's board: its configurations, PLL, serdes, pins, PHY
// set-up and platform capability, against the simulated board. The write
// logs are compared whole.
#include <cerrno>
#include <cstring>

#include "board/board_fixture.h"
#include "core/zvi_capability.h"
#include "caps/caps_fixture.h"
#include "zvx_board_data.h"

namespace board_test {
namespace {

using zsim::BoardFpga;
using Pll = BoardFpga::PllWrite;

class LiteBoard : public BoardTest {
protected:
    // Runs the PLL set-up with standard output captured and returns the printed text. The status
    // goes out through the pointer, so that a test can check the warning and the answer of one and
    // the same call.
    std::string pll_output(ZV_U32 mode, ZV_status *status)
    {
        // The capture has to start before the call, and fetching the text below ends it.
        testing::internal::CaptureStdout();
        *status = ZVX_BoardZarlinkPllConfig(0, mode);
        return testing::internal::GetCapturedStdout();
    }
};

/* The PLL's base sequence, which every call runs whatever its mode. */
std::vector<Pll> pll_base(bool revision_b)
{
    // Pairs of register and value, in the order they are written. Some registers appear twice,
    // such as 100 with 8 and later 0, so the list cannot be sorted or reduced to final values.
    std::vector<Pll> w = {{31, 2},   {32, 0},   {101, 4}, {103, 53}, {104, 12}, {105, 6}, {106, 18},
                          {107, 55}, {108, 6},  {109, 153}, {110, 6}, {111, 127}, {112, 1}, {100, 8},
                          {104, 0},  {100, 0},  {68, 0},   {87, 0},   {92, 0},   {29, 38}};
    // The revisions part only here. Revision B also writes registers 74, 75 and 82, and gives 81
    // and 97 other values; register 96 gets 163 on both.
    if (revision_b)
        w.insert(w.end(), {{74, 212}, {75, 48}, {81, 127}, {82, 1}, {96, 163}, {97, 17}});
    else
        w.insert(w.end(), {{81, 79}, {96, 163}, {97, 51}});
    // Register 126 closes the sequence on either revision, so it stands after the branch.
    w.push_back({126, 0});
    return w;
}

/* What the base sequence writes on the board, frame by frame. */
std::vector<Access> pll_base_log(bool revision_b)
{
    // Four board writes come before the first frame: the window is opened, register 0x08 goes to 0
    // and then 1, and 0x30 gets 0x08. Each PLL pair then becomes a frame of its own.
    std::vector<Access> log = {fpga_open(), fpga8(0x08, 0), fpga8(0x08, 1), fpga8(0x30, 0x08)};
    for (const Pll &w : pll_base(revision_b))
        add_pll_frame(log, w.reg, w.value);
    return log;
}

/* Row 11 of the pin selectors: words 0-27, word 9 left out. */
void add_pins_11(std::vector<Access> &log)
{
    for (unsigned i = 0; i < 28; i++) {
        if (i == 9)
            continue;
        // Words 13, 26 and 27 hold fields with 0xF among the usual 4s; the other words are 4 in
        // every field. Word 9 is skipped above, so 27 writes are expected.
        const std::uint32_t v = i == 13 ? 0xFF444444 : i == 26 ? 0x44FFFFFF : i == 27 ? 0xFFFFFF00 : 0x44444444;
        log.push_back(pinmux(4 * i, v));
    }
}

/* A rate-0 single-lane bring-up of serdes s: 0x48C before 0x480. */
void add_single_rate0(std::vector<Access> &log, unsigned s, std::uint32_t final_s1)
{
    // For s = 1 the registers are 0x18 and 0x1C and the page starts at 0x400.
    const std::uint32_t s0 = 0x10 + 8 * s, s1 = s0 + 4, page = 0x400 * s;
    log.insert(log.end(), {serdes(s1, 0x5001), serdes(s1, 0x5000), serdes(s1, 0x5001), serdes(page + 0x184, 0x9641),
                           serdes(page + 0x188, 0x2352), serdes(page + 0x18C, 0xA600), serdes(page + 0x30C, 0x0B0F),
                           serdes(page + 0x484, 0x8300), serdes(page + 0x48C, 0x0200), serdes(page + 0x480, 0x808A),
                           serdes(s0, 0x1C002), serdes(s1, final_s1)});
}

/* A rate-0 bring-up of quad serdes 2 with lane bits `lanes`. */
void add_quad_rate0(std::vector<Access> &log, unsigned lanes)
{
    // Bit 0x10000 goes on, off and on before any lane register is touched.
    log.insert(log.end(), {serdes(0x20, 0x50000), serdes(0x20, 0x40000), serdes(0x20, 0x50000)});
    for (unsigned k = 0; k < 4; k++)
        log.push_back(serdes(0x24 + 4 * k, 0x1600000));
    // Bit k of the mask puts 0x80 into register 0x24 + 4 * k. A mask of 0x5, for example, gives
    // 0x5638080 at 0x24 and 0x2C and 0x5638000 at 0x28 and 0x30.
    for (unsigned k = 0; k < 4; k++)
        log.push_back(serdes(0x24 + 4 * k, ((lanes >> k) & 1) ? 0x5638080 : 0x5638000));
}

/* ---- configurations ------------------------------------------------------------- */

TEST_F(LiteBoard, Configuration11WritesPllPinsSerdesMuxAndFpgaInOrder)
{
    for (const bool revision_b : {false, true}) {
        SCOPED_TRACE(revision_b ? "revision B" : "other revision");
        // The reset comes first and the revision second, so that the revision chosen for this
        // round is the one the configuration reads.
        zsim::install_and_reset();
        fpga().set_revision(revision_b ? 0x20 : 0x00);

        ASSERT_EQ(ZV_OK, ZVX_BoardConfigure(0, 11));

        // The PLL is checked twice: here as the register writes the simulated board decoded from
        // the frames, and below as the raw bus writes in the full log.
        EXPECT_EQ(pll_base(revision_b), fpga().pll_log());
        std::vector<Access> log = pll_base_log(revision_b);
        add_pins_11(log); /* no pad controls on this board */
        // All serdes come up with their lanes off. ZVX_BoardSerdesInit turns lanes on later, port
        // by port, which is why both singles end in 0x15801 and the quad gets a mask of 0.
        add_single_rate0(log, 0, 0x15801);
        add_single_rate0(log, 1, 0x15801);
        add_quad_rate0(log, 0);
        // The mux words follow the bring-ups, and the FPGA multiplexers come last.
        log.push_back(serdes(0x00, 0x09489FFF));
        log.push_back(serdes(0x04, 0x00000FFF));
        log.insert(log.end(), {fpga_open(), fpga8(0x1A, 0), fpga8(0x12, 0), fpga8(0x14, 0)});
        EXPECT_TRUE(logs_equal(log, chip.writes()));
        EXPECT_EQ(11u, current_configuration);
        EXPECT_TRUE(raised.empty());
    }
}

TEST_F(LiteBoard, Configuration8SetsPinsAndMuxWithoutLanesOrFpgaMux)
{
    ASSERT_EQ(ZV_OK, ZVX_BoardConfigure(0, 8));
    std::vector<Access> log = pll_base_log(false);
    // The row has the same shape as the one for configuration 11, but with 1 in the fields that
    // hold 4 there, and without an exception at word 13.
    for (unsigned i = 0; i < 28; i++)
        if (i != 9)
            log.push_back(pinmux(4 * i, i == 26 ? 0x11FFFFFF : i == 27 ? 0xFFFFFF00 : 0x11111111));
    log.push_back(serdes(0x00, 0x09489FFF));
    log.push_back(serdes(0x04, 0x00000FFF));
    log.push_back(fpga_open()); /* the window opens; no multiplexer is written */
    EXPECT_TRUE(logs_equal(log, chip.writes()));
    EXPECT_EQ(8u, current_configuration);
}

TEST_F(LiteBoard, EveryAcceptedConfigurationSetsItsFpgaMultiplexers)
{
    struct Case {
        ZV_U32 n;
        std::vector<Access> fpga;
    };
    // The accepted numbers fall into groups by what they write to 0x12: 0, 7 or 1. Register 0x14
    // is written only in the group of 0 and 4, and configuration 8 writes no multiplexer at all.
    const Case cases[] = {
        {0, {fpga_open(), fpga8(0x1A, 0), fpga8(0x12, 0), fpga8(0x14, 0)}},
        {4, {fpga_open(), fpga8(0x1A, 0), fpga8(0x12, 0), fpga8(0x14, 0)}},
        {1, {fpga_open(), fpga8(0x1A, 0), fpga8(0x12, 7)}},
        {6, {fpga_open(), fpga8(0x1A, 0), fpga8(0x12, 7)}},
        {9, {fpga_open(), fpga8(0x1A, 0), fpga8(0x12, 7)}},
        {17, {fpga_open(), fpga8(0x1A, 0), fpga8(0x12, 7)}},
        {5, {fpga_open(), fpga8(0x1A, 0), fpga8(0x12, 1)}},
        {7, {fpga_open(), fpga8(0x1A, 0), fpga8(0x12, 1)}},
        {10, {fpga_open(), fpga8(0x1A, 0), fpga8(0x12, 1)}},
        {8, {fpga_open()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        zsim::install_and_reset();
        ASSERT_EQ(ZV_OK, ZVX_FpgaUpdateMux(0, c.n));
        EXPECT_TRUE(logs_equal(c.fpga, chip.writes()));
    }
}

TEST_F(LiteBoard, RefusedConfigurationsWriteNothingAndKeepTheConfiguration)
{
    // Starts from a known configuration, so that a refusal which stored its number, or reset the
    // old one, would show.
    current_configuration = 11;
    /* 12 passes the mask but its FPGA multiplexers are refused: refused
       before the PLL, the pins and the serdes are touched. */
    for (ZV_U32 n : {2u, 3u, 12u, 13u, 16u, 18u, 20u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(n);
        // Has to happen in every round, because the count below expects exactly the one error of
        // this round's ZVX_BoardConfigure.
        raised.clear();
        EXPECT_EQ(error(ZV_ERR_BOARD_CONFIGURATION), ZVX_BoardConfigure(0, n));
        EXPECT_TRUE(chip.writes().empty());
        EXPECT_EQ(11u, current_configuration);
        ASSERT_EQ(1u, raised.size());
        EXPECT_EQ("../board/zeb_lite_zelvane3/zvx_board_functions", raised[0].file);
        EXPECT_EQ("ZVX_BoardConfigure", raised[0].function);
        // The multiplexer call refuses the same numbers by itself. It runs after the raised errors
        // have been counted and so cannot disturb that check.
        EXPECT_EQ(error(ZV_ERR_BOARD_CONFIGURATION), ZVX_FpgaUpdateMux(0, n));
    }
}

TEST_F(LiteBoard, ASerdesThatNeverComesUpStopsTheConfiguration)
{
    current_configuration = 8;
    // Quad 2 is the last serdes of configuration 11. By then the PLL, the pins and both singles
    // are done, so only the steps after the serdes can be missing: the mux words, the FPGA
    // multiplexers and the new configuration number.
    serdes_model().quad_ready(2).never();
    EXPECT_EQ(error(ZV_ERR_SERDES_INIT), ZVX_BoardConfigure(0, 11));
    EXPECT_EQ(8u, current_configuration);
    EXPECT_TRUE(chip.writes_to(REGISTERS, kSerdes + 0x00).empty()); /* no mux words */
    EXPECT_TRUE(chip.writes_to(BOARD, kFpga + 0x12).empty());
}

/* ---- PLL ------------------------------------------------------------------------ */

TEST_F(LiteBoard, PllModesRunTheBaseSequenceAndThenTheirOwn)
{
    // `own` holds what a mode writes after the base sequence. A `code` of 0 stands for ZV_OK.
    struct Case {
        ZV_U32 mode;
        bool revision_b;
        std::vector<Pll> own;
        const char *warning;
        ZV_U32 code;
    };
    // Mode 4 rewrites many registers of the base sequence, for example 101 from 4 to 9, so its
    // writes must come after the base and in this order.
    const std::vector<Pll> mode4 = {
        {29, 6},    {31, 0},   {32, 1},   {44, 0},   {45, 0},    {56, 212}, {57, 48},   {74, 212},
        {75, 48},   {81, 127}, {82, 17},  {101, 9},  {103, 226}, {104, 4},  {105, 15},  {106, 45},
        {107, 196}, {108, 7},  {109, 63}, {110, 8},  {111, 255}, {112, 0},  {113, 196}, {114, 9},
        {115, 7},   {116, 23}, {117, 196}, {118, 7}, {119, 63},  {120, 8},  {121, 127}, {122, 1}};
    const char *revb = "Warning! APLL_125 configuration support should be added for REVB !\n";
    // The text is compared character by character, so it has to be spelled exactly as the board
    // code prints it.
    const char *wrong = "Warning! Worng configuration for Zarlink PLL!\n";
    // Modes 1 to 3 share their last two writes and differ in the first two. On revision B, modes 3
    // and 4 write nothing of their own: they print the warning and still answer ZV_OK, while mode
    // 5 prints the same warning and fails.
    const Case cases[] = {
        {0, false, {}, "", 0},
        {1, false, {{30, 0}, {29, 0}, {82, 17}, {81, 127}}, "", 0},
        {2, false, {{30, 2}, {29, 0}, {82, 17}, {81, 127}}, "", 0},
        {3, false, {{29, 0}, {31, 0}, {82, 17}, {81, 127}}, "", 0},
        {4, false, mode4, "", 0},
        {3, true, {}, revb, 0},
        {4, true, {}, revb, 0},
        {0, true, {}, "", 0},
        {5, false, {}, wrong, ZV_ERR_BOARD_CONFIGURATION},
        {5, true, {}, revb, ZV_ERR_BOARD_CONFIGURATION}, /* the revision-B warning comes first */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.revision_b ? " revision B" : ""));
        zsim::install_and_reset();
        fpga().set_revision(c.revision_b ? 0x20 : 0x00);
        ZV_status s;
        EXPECT_EQ(c.warning, pll_output(c.mode, &s));
        // ZV_status{ZV_OK} gives both branches of the conditional the same type.
        EXPECT_EQ(c.code ? error(c.code) : ZV_status{ZV_OK}, s);
        // The base sequence is expected even for the refused mode 5, since the mode is looked at
        // only after it has run.
        std::vector<Pll> expected = pll_base(c.revision_b);
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        EXPECT_EQ(expected, fpga().pll_log());
        EXPECT_EQ(0u, fpga().pll_bad_frames());
    }
}

/* ---- serdes ---------------------------------------------------------------------- */

class LiteSerdes : public LiteBoard {
protected:
    // Brings the board up with all lanes off and then empties both logs, so that each test
    // compares only the writes of its own calls.
    void configure_11()
    {
        ASSERT_EQ(ZV_OK, ZVX_BoardConfigure(0, 11));
        chip.clear_writes();
        raised.clear();
    }
};

TEST_F(LiteSerdes, TheTestApplicationsPortsComeUpOnTheSingleLanes)
{
    configure_11();
    ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, 28, 1));
    std::vector<Access> log;
    // Port 28 is single 0, and its final word contains the lane bit 0x80000; port 29 is single 1
    // and ends without it.
    add_single_rate0(log, 0, 0x95801);
    EXPECT_TRUE(logs_equal(log, chip.writes()));
    EXPECT_EQ(1, serdes_loopback_mode[0]);

    chip.clear_writes();
    // Set by hand, so that the 0 expected afterwards proves that the call clears the mask and does
    // not merely leave it alone.
    serdes_loopback_mode[1] = 1;
    ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, 29, 0));
    log.clear();
    add_single_rate0(log, 1, 0x15801);
    EXPECT_TRUE(logs_equal(log, chip.writes()));
    EXPECT_EQ(0, serdes_loopback_mode[1]);
    EXPECT_EQ(1, serdes_loopback_mode[0]);
}

TEST_F(LiteSerdes, QuadPortsSetTheirLaneBit)
{
    configure_11();
    // `after` is the whole mask once the step is done, and the steps build on each other: 0x1,
    // then 0x1 | 0x4 = 0x5, then 0xD, then 0xF. The last step passes 7, which is not 1 and so
    // disables: 0xF without bit 2 is 0xB.
    struct Case {
        ZV_U16 port;
        ZV_U32 on;
        ZV_U8 after;
    };
    /* Ports 30, 31, 20, 21 are lanes 0, 1, 2, 3 of the quad serdes. */
    for (const Case &c : {Case{30, 1, 0x1}, Case{20, 1, 0x5}, Case{21, 1, 0xD}, Case{31, 1, 0xF}, Case{20, 7, 0xB}}) {
        SCOPED_TRACE(c.port);
        chip.clear_writes();
        ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, c.port, c.on));
        EXPECT_EQ(c.after, serdes_loopback_mode[2]);
        std::vector<Access> log;
        // Each call repeats the full bring-up and writes all four lane registers from the mask.
        // The lanes enabled earlier stay on only because their bits are still in it.
        add_quad_rate0(log, c.after);
        EXPECT_TRUE(logs_equal(log, chip.writes()));
    }
}

TEST_F(LiteSerdes, PortsWithoutASerdesAndLanesThatNeverComeUp)
{
    configure_11();
    // Ports 22, 26, 27 and 36 have a serdes on the larger board but none here; 19, 22 and 32 are
    // the neighbours of the ports this board does serve.
    for (ZV_U16 port : {19, 22, 26, 27, 32, 36, 37, 38}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(error(ZV_ERR_CONFIG), ZVX_BoardSerdesInit(0, port, 1));
    }
    EXPECT_TRUE(chip.writes().empty());

    /* A lane that never comes up fails, and its loopback bit says what its
       lane register was written with. */
    serdes_model().quad_ready(2).never();
    serdes_model().single_ready(0).never();
    // Port 30 is lane 0 of the quad, so bit 0 is set in the mask although the call fails.
    EXPECT_EQ(error(ZV_ERR_SERDES_INIT), ZVX_BoardSerdesInit(0, 30, 1));
    EXPECT_EQ(1, serdes_loopback_mode[2]);
    EXPECT_EQ(error(ZV_ERR_SERDES_INIT), ZVX_BoardSerdesInit(0, 28, 1));
    EXPECT_EQ(1, serdes_loopback_mode[0]);

    /* Configuration 8 has no lane for the quad's ports 20 and 21. */
    ASSERT_EQ(ZV_OK, ZVX_BoardConfigure(0, 8));
    // The switch to configuration 8 succeeds even though two serdes still never answer, because
    // that configuration brings up none. The port then fails for its missing lane and not for the
    // silent serdes.
    EXPECT_EQ(error(ZV_ERR_CONFIG), ZVX_BoardSerdesInit(0, 20, 1));
}

TEST_F(LiteSerdes, OnlyTheBoardsSerdesAndRatesAreAccepted)
{
    struct Case {
        bool quad;
        ZV_U32 serdes, rate, code;
    };
    // This board has the singles 0 and 1 and only one quad, number 2, so 3 and 4 are refused here
    // although the larger board accepts them.
    const Case cases[] = {{true, 3, 0, ZV_ERR_SERDES_ILLEGAL}, {true, 4, 0, ZV_ERR_SERDES_ILLEGAL},
                          {true, 1, 0, ZV_ERR_SERDES_ILLEGAL}, {true, 2, 2, ZV_ERR_SERDES_RATE},
                          {false, 2, 0, ZV_ERR_SERDES_ILLEGAL}, {false, 0, 2, ZV_ERR_SERDES_RATE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.quad ? "quad " : "single ") << c.serdes << " rate " << c.rate);
        EXPECT_EQ(error(c.code), c.quad ? ZVX_SerdesSetQuadLane(0, c.serdes, c.rate, 0)
                                        : ZVX_SerdesSetSingleLane(0, c.serdes, c.rate, 0));
    }
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(LiteSerdes, QuadRateOneWritesEveryLanePageInOneOrder)
{
    ASSERT_EQ(ZV_OK, ZVX_SerdesSetQuadLane(0, 2, 1, 0x2));
    std::vector<Access> log = {serdes(0x20, 0xD0000), serdes(0x20, 0xC0000), serdes(0x20, 0xD0000),
                               serdes(0x988, 0x5E0A), serdes(0x984, 0x9ED5), serdes(0x980, 0x009C),
                               serdes(0x98C, 0xAA00)};
    // All four lane pages are written in the same order, lane 0 included. On the larger board lane
    // 0 has an order of its own, so the two logs cannot share one helper.
    for (std::uint32_t page : {0xA00u, 0xA80u, 0xB00u, 0xB80u})
        log.insert(log.end(), {serdes(page + 0x00, 0x3882), serdes(page + 0x04, 0x726B), serdes(page + 0x0C, 0x0F14),
                               serdes(page + 0x10, 0x830C), serdes(page + 0x14, 0x8000)});
    // The mask 0x2 names lane 1, so only register 0x28 carries the lane bit 0x80.
    for (unsigned k = 0; k < 4; k++)
        log.push_back(serdes(0x24 + 4 * k, k == 1 ? 0x7638080 : 0x7638000));
    EXPECT_TRUE(logs_equal(log, chip.writes()));
}

/* ---- pins, PHY and answers -------------------------------------------------------- */

TEST_F(LiteBoard, TdiDriveStrengthClearsFifteenWords)
{
    ASSERT_EQ(ZV_OK, ZVX_PinMuxTdiDriveStrength(0));
    std::vector<Access> log;
    // These are word numbers, hence the factor 4: word 32 is offset 0x80 and word 136 is 0x220.
    // They go in steps of three within two runs, 32 to 53 and 118 to 136.
    for (std::uint32_t w : {32, 35, 38, 41, 44, 47, 50, 53, 118, 121, 124, 127, 130, 133, 136})
        log.push_back(pinmux(4 * w, 0));
    EXPECT_TRUE(logs_equal(log, chip.writes()));
}

TEST_F(LiteBoard, ThePhySetUpWritesTenToTheSfpControlOnEveryRevision)
{
    for (const std::uint8_t revision : {0x00, 0x10, 0x20}) {
        SCOPED_TRACE(revision);
        zsim::install_and_reset();
        fpga().set_revision(revision);
        ASSERT_EQ(ZV_OK, ZVX_BoardPhyAel2005Config(0, 36));
        // The register reads 10 for each of the three revisions, so the value must not depend on
        // the one set above.
        EXPECT_EQ(10, fpga_reg(0x1C));
        const auto &w = fpga().phy_writes();
        ASSERT_EQ(294u, w.size());
        EXPECT_EQ(1u, w.front().port);
        EXPECT_EQ((BoardFpga::PhyWrite{1, 1, 0x0000, 0xA040}), w.front());
        // Index 14 holds address 0xCC04 and index 288 below holds 0xCD16. Both pairs are 274
        // apart, which fits a program written one word per address.
        EXPECT_EQ((BoardFpga::PhyWrite{1, 1, 0xCC04, 0x3CD4}), w[14]); /* the fifth program word */
        EXPECT_EQ((BoardFpga::PhyWrite{1, 1, 0xCD16, 0x1002}), w[288]);
        EXPECT_EQ((BoardFpga::PhyWrite{1, 1, 0xC323, 0x4659}), w.back());
    }
    zsim::install_and_reset();
    ASSERT_EQ(ZV_OK, ZVX_BoardPhyAel2005Config(0, 37));
    // Port 36 reaches the PHY at port 1 and port 37 the one at port 2.
    EXPECT_EQ(2u, fpga().phy_writes().front().port);

    zsim::install_and_reset();
    raised.clear();
    // Port 35 has no such PHY and is refused before the first PHY write, with one error raised.
    EXPECT_EQ(error(ZV_ERR_CONFIG), ZVX_BoardPhyAel2005Config(0, 35));
    EXPECT_TRUE(fpga().phy_writes().empty());
    ASSERT_EQ(1u, raised.size());
    EXPECT_EQ("../board/zeb_lite_zelvane3/zvx_board_functions", raised[0].file);
}

TEST_F(LiteBoard, BoardDataAndAnswers)
{
    EXPECT_STREQ("zeb_lite_zelvane3", zvi_board_data.name);
    EXPECT_EQ(0x800u, ZVX_BoardDeviceInfoGet());
    ZVX_FpgaFirmwareInitializationStart(0); /* nothing to start on this board */
    EXPECT_TRUE(chip.writes().empty());
}

/* ---- platform capability ------------------------------------------------------------ */

class LiteCapability : public RegistryTest {
protected:
    // The registry has to be set up by the base class before the capability record can be created
    // in it.
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_EQ(ZV_OK, ZVI_CapabilityCreate(0));
    }
    ZV_U32 bus_available(ZV_U32 bus)
    {
        // A start value that is neither 0 nor 1 keeps an output which was never written from
        // passing as an answer.
        ZV_U32 v = 0xDEADBEEF;
        EXPECT_EQ(ZV_OK, ZVI_CapabilityReadIndexed(0, ZVI_CAP_BUS_AVAILABLE, bus, &v));
        return v;
    }
};

TEST_F(LiteCapability, ABusIsAvailableWhereTheKernelMapsIt)
{
    zsim::install_and_reset();
    // Two buses are taken out of the simulated layout; the capability call has to find that out by
    // itself.
    chip.layout().bus[zsim::PACKET] = {false, 2, 0, 0};
    chip.layout().bus[zsim::INTERNAL] = {false, 3, 0, 0};
    // Every bus is first marked as available, so the zeros expected below can come only from
    // ZVI_CapabilityPlatform.
    for (ZV_U32 bus = 0; bus < 4; bus++)
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_BUS_AVAILABLE, bus, 1));
    ASSERT_EQ(ZV_OK, ZVI_CapabilityPlatform(0));
    EXPECT_EQ(1u, bus_available(0));
    EXPECT_EQ(0u, bus_available(1));
    EXPECT_EQ(0u, bus_available(2));
    EXPECT_EQ(1u, bus_available(3));

    EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_CAPABILITY_PLATFORM, ZVI_CapabilityPlatform(4));
}

TEST_F(LiteCapability, AFailingBusMapIsTheAnswerWithEveryBusCleared)
{
    zsim::install_and_reset();
    chip.fail_open(1, ENOENT);
    const ZV_status s = ZVI_CapabilityPlatform(0);
    EXPECT_TRUE(ZV_ERROR_P(s));
    // A failed call leaves each bus at 0, so that code which ignores the error still finds no bus
    // to use.
    for (ZV_U32 bus = 0; bus < 4; bus++)
        EXPECT_EQ(0u, bus_available(bus));
}

} // namespace
} // namespace board_test
