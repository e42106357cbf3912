// Pin multiplexing, the serdes bring-ups, their multiplexer and the lanes of
// the Ethernet ports, against the simulated board.
#include "board_fixture.h"

namespace board_test {
namespace {

class BoardSerdes : public BoardTest {
protected:
    // Puts the board into configuration 11 and then empties the write log and the list of raised
    // errors, so that a test's comparisons see just what its own calls cause. It returns void
    // because ASSERT_EQ can be used only in functions that do.
    void configure_11()
    {
        ASSERT_EQ(ZV_OK, ZVX_BoardConfigure(0, ZVX_CONFIGURE_2UPI_1XGI_10SGMII));
        chip.clear_writes();
        raised.clear();
    }
};

/* The writes of a rate-0 single-lane bring-up of serdes s. */
std::vector<Access> single_rate0(unsigned s, std::uint32_t final_s1)
{
    // The two control registers of a single serdes lie 8 bytes after those of the one before it,
    // and its page lies 0x400 further on. For s = 1 that gives s0 = 0x18, s1 = 0x1C and a first
    // page write at 0x584.
    const std::uint32_t s0 = 0x10 + 8 * s, s1 = s0 + 4, page = 0x400 * s;
    // The order counts, because the log is compared entry by entry. Bit 0 of s1 goes on, off and
    // on again before the page is filled, and s1 is written once more at the very end with the
    // value that also carries the lane bit.
    return {serdes(s1, 0x5001),          serdes(s1, 0x5000),          serdes(s1, 0x5001),
            serdes(page + 0x184, 0x9641), serdes(page + 0x188, 0x2352), serdes(page + 0x18C, 0xA600),
            serdes(page + 0x30C, 0x0B0F), serdes(page + 0x484, 0x8300), serdes(page + 0x480, 0x808A),
            serdes(page + 0x48C, 0x0200), serdes(s0, 0x1C002),        serdes(s1, final_s1)};
}

/* ---- the test application's road ------------------------------------------------ */

TEST_F(BoardSerdes, Port26ComesUpOnSingleOneWithItsLaneAndPort27OnSingleZeroWithout)
{
    configure_11();

    ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, 26, 1));
    // The final word tells the lane state: 0x95801 is 0x15801 with bit 0x80000 added. Port 26 asks
    // for its lane and gets the bit, port 27 below does not.
    EXPECT_TRUE(logs_equal(single_rate0(1, 0x95801), chip.writes()));
    EXPECT_TRUE(serdes_model().single_up(1));
    EXPECT_TRUE(serdes_model().single_lane_enabled(1));
    EXPECT_EQ(1, serdes_loopback_mode[1]);

    // Without this the second comparison would also find the twelve writes of serdes 1.
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, 27, 0));
    EXPECT_TRUE(logs_equal(single_rate0(0, 0x15801), chip.writes()));
    EXPECT_TRUE(serdes_model().single_up(0));
    EXPECT_FALSE(serdes_model().single_lane_enabled(0));
    EXPECT_EQ(0, serdes_loopback_mode[0]);
    // Bringing up single 0 must leave the mask of single 1 as port 26 set it.
    EXPECT_EQ(1, serdes_loopback_mode[1]);
    EXPECT_TRUE(raised.empty());
}

TEST_F(BoardSerdes, PortsWithoutASerdesAreRefusedWithTheMasksUnchanged)
{
    configure_11();
    // A mask that is not zero shows a wrong clearing as well as a wrong setting; with zeros
    // everywhere, a refusal that cleared a mask would go unnoticed.
    serdes_loopback_mode[3] = 0x05;
    // The list includes the neighbours of the ports that other tests here bring up: 21 and 28
    // stand on either side of 22 to 27, and 37 follows 36. 0xFFFF is the largest value the port
    // type holds.
    for (ZV_U16 port : {0, 19, 20, 21, 28, 29, 30, 31, 37, 38, 0xFFFF}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(error(ZV_ERR_CONFIG), ZVX_BoardSerdesInit(0, port, 1));
    }
    EXPECT_TRUE(chip.writes().empty());
    const ZV_U8 masks[5] = {0, 0, 0, 0x05, 0};
    EXPECT_EQ(0, memcmp(masks, serdes_loopback_mode, sizeof masks));
}

TEST_F(BoardSerdes, Port36BringsUpEveryLaneOfQuadTwoAtRateOne)
{
    configure_11();
    ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, 36, 1));

    // Bit 0x10000 goes on, off and on, as bit 0 does for a single serdes. Rate 1 shows in bit
    // 0x80000: these words are 0xD0000 and 0xC0000, where rate 0 has 0x50000 and 0x40000.
    std::vector<Access> log = {serdes(0x20, 0xD0000), serdes(0x20, 0xC0000), serdes(0x20, 0xD0000),
                               serdes(0x988, 0x5E0A), serdes(0x984, 0x9ED5), serdes(0x980, 0x009C),
                               serdes(0x98C, 0xAA00)};
    const std::uint32_t lane0 = 0xA00;
    // Lane 0 gets offsets 0x10 and 0x14 first, while the other lanes get them last. The values are
    // the same, but the log is ordered, so lane 0 cannot share the loop below.
    for (auto [off, v] : {std::pair<std::uint32_t, std::uint32_t>{0x10, 0x830C}, {0x14, 0x8000}, {0x00, 0x3882},
                          {0x04, 0x726B}, {0x0C, 0x0F14}})
        log.push_back(serdes(lane0 + off, v));
    // The lane pages are 0x80 apart, so lanes 1 to 3 start at 0xA80, 0xB00 and 0xB80.
    for (std::uint32_t lane = 1; lane < 4; lane++)
        for (auto [off, v] : {std::pair<std::uint32_t, std::uint32_t>{0x00, 0x3882}, {0x04, 0x726B}, {0x0C, 0x0F14},
                              {0x10, 0x830C}, {0x14, 0x8000}})
            log.push_back(serdes(lane0 + 0x80 * lane + off, v));
    // The four lane registers are 0x24, 0x28, 0x2C and 0x30. Bit 0x80 is set in each of them
    // because port 36 takes the whole quad, which is also why the mask below is 0x0F.
    for (std::uint32_t k = 0; k < 4; k++)
        log.push_back(serdes(0x24 + 4 * k, 0x7638080));
    EXPECT_TRUE(logs_equal(log, chip.writes()));
    EXPECT_TRUE(serdes_model().quad_up(2));
    EXPECT_EQ(0xFu, serdes_model().quad_lanes(2));
    EXPECT_EQ(0x0F, serdes_loopback_mode[2]);
}

TEST_F(BoardSerdes, LanesOfQuadThreeFollowTheirPorts)
{
    configure_11();
    ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, 22, 1));
    // The control word of a quad is at 0x20 + 24 * (q - 2), which is 0x38 for quad 3; its lane
    // registers follow directly at 0x3C to 0x48.
    const std::uint32_t r0 = 0x38;
    std::vector<Access> log = {serdes(r0, 0x50000), serdes(r0, 0x40000), serdes(r0, 0x50000)};
    // At rate 0 the lane registers are written in two rounds: first one common value to all four,
    // then the final value of each. Two loops are needed, since the rounds do not interleave.
    for (std::uint32_t k = 0; k < 4; k++)
        log.push_back(serdes(r0 + 4 + 4 * k, 0x1600000));
    // Port 22 is lane 0, so only the first register carries the lane bit 0x80.
    for (std::uint32_t k = 0; k < 4; k++)
        log.push_back(serdes(r0 + 4 + 4 * k, k == 0 ? 0x5638080 : 0x5638000));
    EXPECT_TRUE(logs_equal(log, chip.writes()));

    // Port 23 is lane 2. Its bit joins the one port 22 left behind: 0x01 | 0x04 = 0x05.
    ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, 23, 1));
    EXPECT_EQ(0x05, serdes_loopback_mode[3]);
    EXPECT_EQ(0x05u, serdes_model().quad_lanes(3));

    // Switching a port off clears its own bit and no other, so 0x05 becomes 0x04 and lane 2 stays
    // enabled.
    ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, 22, 0));
    EXPECT_EQ(0x04, serdes_loopback_mode[3]);
    EXPECT_EQ(0x04u, serdes_model().quad_lanes(3));

    ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, 24, 1)); /* lane 1 */
    // Bit 3 was already clear, so this call must change nothing in the mask. Together with lane 1
    // from the line before, 0x04 | 0x02 = 0x06 remains.
    ASSERT_EQ(ZV_OK, ZVX_BoardSerdesInit(0, 25, 2)); /* lane 3; any mode but 1 disables */
    EXPECT_EQ(0x06, serdes_loopback_mode[3]);
    EXPECT_TRUE(serdes_model().quad_up(3));
}

TEST_F(BoardSerdes, ASerdesThatNeverComesUpFailsAndKeepsItsLaneMask)
{
    configure_11();
    serdes_loopback_mode[1] = 0;
    // Lane 2 starts out enabled, so the 0x05 expected after the failure shows both the new bit of
    // port 22 and the survival of the old one.
    serdes_loopback_mode[3] = 0x04;
    serdes_model().single_ready(1).never();
    serdes_model().quad_ready(3).never();

    /* The lane registers were written with the new lane before the serdes
       failed to come up: the mask says so, and the failure is returned. */
    EXPECT_EQ(error(ZV_ERR_SERDES_INIT), ZVX_BoardSerdesInit(0, 26, 1));
    EXPECT_EQ(1, serdes_loopback_mode[1]);
    EXPECT_TRUE(serdes_model().single_lane_enabled(1));
    EXPECT_EQ(error(ZV_ERR_SERDES_INIT), ZVX_BoardSerdesInit(0, 22, 1));
    EXPECT_EQ(0x05, serdes_loopback_mode[3]);
    EXPECT_EQ(0x05u, serdes_model().quad_lanes(3));
    // Each failure waits for its polls to run out, which takes simulated time. The check is a
    // lower bound of 1 ms for each of the two.
    EXPECT_GE(chip.elapsed_us(), 2 * 1000u);

    // ZVX_BoardSerdesInit hands the failure on without raising it a second time; otherwise there
    // would be four entries here.
    ASSERT_EQ(2u, raised.size()); /* raised once each, where found */
    EXPECT_EQ("../board/zeb_zelvane3/zvx_serdes", raised[0].file);
    EXPECT_EQ("ZVX_SerdesSetSingleLane", raised[0].function);
    EXPECT_EQ("ZVX_SerdesSetQuadLane", raised[1].function);
}

TEST_F(BoardSerdes, ASerdesHasTenPollsToComeUp)
{
    struct Case {
        unsigned polls;
        ZV_status status;
    };
    // The tenth poll is the last that counts: an answer at poll 10 still succeeds, one at poll 11
    // comes too late. The first case covers a serdes that is ready at once.
    for (const Case &c : {Case{1, ZV_OK}, Case{10, ZV_OK}, Case{11, error(ZV_ERR_SERDES_INIT)}}) {
        SCOPED_TRACE(c.polls);
        // Each case starts from a fresh board, so a serdes brought up in the case before cannot
        // answer for this one. The delays are set after the reset for the same reason.
        zsim::install_and_reset();
        serdes_model().single_ready(0).answer_after(c.polls);
        serdes_model().quad_ready(4).answer_after(c.polls);
        EXPECT_EQ(c.status, ZVX_SerdesSetSingleLane(0, 0, 1, 1));
        EXPECT_EQ(c.status, ZVX_SerdesSetQuadLane(0, 4, 0, 0x3));
    }
}

TEST_F(BoardSerdes, BadSerdesAndRatesAreRefusedBeforeAnyWrite)
{
    struct Case {
        bool quad;
        ZV_U32 serdes, rate;
        ZV_U32 code;
    };
    // Quads are numbered 2 to 4 and singles 0 and 1, so quad 1 and single 2 are both illegal. Quad
    // 9 with rate 2 is wrong twice and answers with the serdes error, which shows that the number
    // is checked before the rate.
    const Case cases[] = {
        {true, 5, 0, ZV_ERR_SERDES_ILLEGAL}, {true, 0, 0, ZV_ERR_SERDES_ILLEGAL}, {true, 1, 1, ZV_ERR_SERDES_ILLEGAL},
        {true, 2, 2, ZV_ERR_SERDES_RATE},    {true, 9, 2, ZV_ERR_SERDES_ILLEGAL}, {false, 2, 0, ZV_ERR_SERDES_ILLEGAL},
        {false, 0, 2, ZV_ERR_SERDES_RATE},   {false, 1, 0xFFFFFFFF, ZV_ERR_SERDES_RATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.quad ? "quad " : "single ") << c.serdes << " rate " << c.rate);
        const ZV_status s = c.quad ? ZVX_SerdesSetQuadLane(0, c.serdes, c.rate, 0xF)
                                   : ZVX_SerdesSetSingleLane(0, c.serdes, c.rate, 1);
        EXPECT_EQ(error(c.code), s);
    }
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(BoardSerdes, EachConfigurationBringsUpItsSerdesWithLanesOffThenSetsTheMux)
{
    /* rate of single 0 and 1, quad 2, 3, 4; -1: not brought up */
    struct Case {
        // The two singles share the first rate because a configuration brings up both or neither.
        // The mux words are written in every row, also where no serdes comes up.
        ZV_U32 n;
        int rates[4];
        std::uint32_t mux0, mux1;
    };
    const Case cases[] = {
        {0, {0, 1, 0, 0}, 0x0000091B, 0x7FFF071C},     {1, {0, 1, 0, 0}, 0x00FFF91B, 0x7FFF071C},
        {2, {-1, -1, -1, -1}, 0, 0},                   {3, {-1, -1, -1, -1}, 0, 0},
        {4, {1, 1, 1, 1}, 0x08000249, 0x7FFF04D3},     {5, {0, 1, 0, 0}, 0x00000F3B, 0x7FFF071C},
        {6, {0, 1, 0, 0}, 0x00000FFF, 0x7FFF071C},     {7, {0, 1, 0, 0}, 0x00000FFF, 0x7FFF071C},
        {8, {0, 1, 0, 0}, 0x000009FF, 0x7FFF071C},     {9, {0, 1, 0, 0}, 0x0000091B, 0x7FFF071C},
        {10, {0, 1, 0, 0}, 0x0000091B, 0x7FFF071C},    {11, {-1, -1, -1, -1}, 0x0000091B, 0x7FFF071C},
        {12, {-1, -1, -1, -1}, 0x0000091B, 0x7FFF071C}, {13, {-1, -1, -1, -1}, 0, 0},
        {14, {-1, -1, -1, -1}, 0, 0},                  {15, {-1, -1, -1, -1}, 0, 0},
        {16, {-1, -1, -1, -1}, 0x00FFFFFF, 0x7FFF04FF}, {17, {0, -1, -1, 1}, 0x0000091B, 0x7FFF071C},
        {18, {-1, -1, -1, -1}, 0x00FFFF3F, 0x7FFF071C}, {19, {0, -1, 1, 0}, 0x00000249, 0x7FFF071C},
        {20, {0, 1, 1, 0}, 0, 0},                      {21, {-1, -1, -1, -1}, 0, 0},
        {22, {-1, -1, -1, -1}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        zsim::install_and_reset();
        // Leaves an old value in the first mux register. The write expected at the end is exactly
        // mux0, so the register has to be replaced and not merged with what it held.
        chip.poke(REGISTERS, kSerdes + 0, 0xDEAD);
        ASSERT_EQ(ZV_OK, ZVX_SerDesSet(0, c.n));

        /* Which serdes came up, in which order, at which rate, lanes off. */
        std::vector<std::uint32_t> first_writes;
        for (const Access &a : chip.writes()) {
            const std::uint32_t off = a.offset - kSerdes;
            // These are the registers each bring-up writes first: 0x14 and 0x1C for the singles,
            // 0x20, 0x38 and 0x50 for the quads. Repeated writes to one of them count once, so a
            // single's closing write to the same register adds no second entry.
            const bool start = off == 0x14 || off == 0x1C || off == 0x20 || off == 0x38 || off == 0x50;
            if (start && (first_writes.empty() || first_writes.back() != off))
                first_writes.push_back(off);
        }
        std::vector<std::uint32_t> expected_order;
        if (c.rates[0] >= 0)
            expected_order = {0x14, 0x1C};
        // Quads follow the singles in rising order: q = 0, 1, 2 gives 0x20, 0x38, 0x50.
        for (unsigned q = 0; q < 3; q++)
            if (c.rates[1 + q] >= 0)
                expected_order.push_back(0x20 + 24 * q);
        EXPECT_EQ(expected_order, first_writes);
        for (unsigned s = 0; s < 2; s++) {
            EXPECT_EQ(c.rates[0] >= 0, serdes_model().single_up(s));
            if (c.rates[0] >= 0) {
                // The first write to the control register tells the rate, 0xF001 for rate 1 and
                // 0x5001 for rate 0. Later writes to the same register carry other values, hence
                // the index 0.
                EXPECT_EQ(c.rates[0] ? 0xF001u : 0x5001u, chip.writes_to(REGISTERS, kSerdes + 0x14 + 8 * s)[0].value);
                EXPECT_FALSE(serdes_model().single_lane_enabled(s));
            }
        }
        for (unsigned q = 2; q <= 4; q++) {
            // Index 0 belongs to both singles, so quad 2 is found at index 1 and quad 4 at index
            // 3.
            const int rate = c.rates[q - 1];
            EXPECT_EQ(rate >= 0, serdes_model().quad_up(q));
            if (rate >= 0) {
                EXPECT_EQ(rate ? 0xD0000u : 0x50000u,
                          chip.writes_to(REGISTERS, kSerdes + 0x20 + 24 * (q - 2))[0].value);
                EXPECT_EQ(0u, serdes_model().quad_lanes(q));
            }
        }
        const std::vector<Access> &w = chip.writes();
        // Guards the index below: size() is unsigned, and with fewer than two writes the
        // subtraction would wrap around.
        ASSERT_GE(w.size(), 2u);
        // The mux words must be the last two writes, after every serdes of the row has come up.
        EXPECT_TRUE(same(serdes(0, c.mux0), w[w.size() - 2]));
        EXPECT_TRUE(same(serdes(4, c.mux1), w.back()));
    }
}

TEST_F(BoardSerdes, NumbersBeyondTheTablesAreRefusedBeforeAnyWrite)
{
    // Row 22 is the last one in the table, so 23 is the first number that must be refused.
    EXPECT_EQ(error(ZV_ERR_BOARD_CONFIGURATION), ZVX_SerDesSet(0, 23));
    EXPECT_EQ(error(ZV_ERR_BOARD_CONFIGURATION), ZVX_SetSerdesMux(0, 100));
    EXPECT_EQ(error(ZV_ERR_BOARD_CONFIGURATION), ZVX_PinMuxSet(0, 23));
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(BoardSerdes, OnlyChipZeroHasSerdesAndPins)
{
    configure_11();
    EXPECT_EQ(error(ZV_ERR_ZELVANE), ZVX_BoardSerdesInit(1, 26, 1));
    // The refusal comes before the lane mask is updated; the mask of single 1 still has the value
    // configuration 11 left.
    EXPECT_EQ(0, serdes_loopback_mode[1]);
    EXPECT_EQ(error(ZV_ERR_ZELVANE), ZVX_PinMuxPadControlSet(3));
    EXPECT_EQ(ZVX_NO_ADDRESS, ZVX_SerdesBaseGet(1));
    EXPECT_TRUE(chip.writes().empty());
    // The argument 0x100 still yields the pin base in the mapping of chip zero, at 0x8000. The
    // serdes base lies 0x280 above it.
    EXPECT_EQ(chip.mapped_at(REGISTERS) + 0x8000, ZVX_PinmuxBaseGet(0x100));
    EXPECT_EQ(chip.mapped_at(REGISTERS) + 0x8280, ZVX_SerdesBaseGet(0));
}

/* ---- pin multiplexing ------------------------------------------------------------ */

TEST_F(BoardSerdes, RefusedConfigurationsHaveNoPinFunctions)
{
    for (ZV_U32 n : {2u, 3u, 14u, 15u, 16u, 21u, 22u}) {
        SCOPED_TRACE(n);
        zsim::install_and_reset();
        ASSERT_EQ(ZV_OK, ZVX_PinMuxSet(0, n));
        std::vector<Access> log;
        // Such a configuration is answered with ZV_OK, and its 28 words, offsets 0x00 to 0x6C, are
        // written as zero and not skipped.
        for (std::uint32_t i = 0; i < 28; i++)
            log.push_back(pinmux(4 * i, 0));
        EXPECT_TRUE(logs_equal(log, chip.writes()));
    }
}

TEST_F(BoardSerdes, UpiLevelsCoverTheirInterfacesWords)
{
    ASSERT_EQ(ZV_OK, ZVX_PinMuxUpiLevelModify(0, 1, 0x4000));
    std::vector<Access> log;
    // Interface 1 owns the words 0x34 to 0x68, fourteen of them, and level 0x4000 puts a 5 into
    // every four-bit field. Interface 0 below owns the thirteen words before that, where level 0
    // gives 4.
    for (std::uint32_t off = 0x34; off <= 0x68; off += 4)
        log.push_back(pinmux(off, 0x55555555));
    EXPECT_EQ(14u, log.size());
    EXPECT_TRUE(logs_equal(log, chip.writes()));

    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVX_PinMuxUpiLevelModify(0, 0, 0));
    log.clear();
    for (std::uint32_t off = 0x00; off <= 0x30; off += 4)
        log.push_back(pinmux(off, 0x44444444));
    EXPECT_TRUE(logs_equal(log, chip.writes()));

    chip.clear_writes();
    // Only the levels 0 and 0x4000 are tried with success here. A level of 1, or an interface
    // number of 2, is refused with nothing written.
    EXPECT_EQ(error(ZV_ERR_UNSUPPORTED), ZVX_PinMuxUpiLevelModify(0, 0, 1));
    EXPECT_EQ(error(ZV_ERR_UNSUPPORTED), ZVX_PinMuxUpiLevelModify(0, 2, 0));
    EXPECT_EQ(error(ZV_ERR_UNSUPPORTED), ZVX_PinMuxUpiLevelModify(0, 2, 0x4001));
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(BoardSerdes, ManagementPinsDriveStrengthAndPullDowns)
{
    // Four different bytes show which one each port replaces: port 2 puts 0x11 into the lowest
    // byte of word 0x30, port 3 into bits 16 to 23 of word 0x34. The other three bytes must
    // survive.
    chip.poke(REGISTERS, kPinmux + 0x30, 0xAABBCCDD);
    chip.poke(REGISTERS, kPinmux + 0x34, 0xAABBCCDD);
    EXPECT_EQ(ZV_OK, ZVX_PinMuxSetMgmtZelwire(0, 2));
    EXPECT_EQ(ZV_OK, ZVX_PinMuxSetMgmtZelwire(0, 3));
    EXPECT_EQ(0xAABBCC11u, pinmux_model().at(0x30));
    EXPECT_EQ(0xAA11CCDDu, pinmux_model().at(0x34));

    chip.clear_writes();
    for (ZV_U32 port : {0u, 1u, 4u}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(error(ZV_ERR_ZDRV), ZVX_PinMuxSetMgmtZelwire(0, port));
    }
    EXPECT_EQ(error(ZV_ERR_CONFIG), ZVX_PinMuxPullDownSet(0, 3));
    EXPECT_TRUE(chip.writes().empty());

    // The old value must vanish completely, as the word is written as plain zero.
    chip.poke(REGISTERS, kPinmux + 0x80, 0x12345678);
    EXPECT_EQ(ZV_OK, ZVX_PinMuxTdiDriveStrength(0));
    EXPECT_TRUE(logs_equal({pinmux(0x80, 0), pinmux(0x220, 0)}, chip.writes()));

    // The bit already set here must stay: 0x1 | 0x80 = 0x81. A plain write would leave 0x80.
    chip.poke(REGISTERS, kPinmux + 0x130, 0x1);
    ASSERT_EQ(ZV_OK, ZVX_PinMuxPullDownSet(0, 2));
    EXPECT_EQ(0x800000u, pinmux_model().at(0x1F4));
    EXPECT_EQ(0x800000u, pinmux_model().at(0x134));
    EXPECT_EQ(0x81u, pinmux_model().at(0x130));
}

} // namespace
} // namespace board_test
