// The 10-gigabit PHY set-up over the board FPGA's MDIO master.
#include "board_fixture.h"

namespace board_test {
namespace {

using zsim::BoardFpga;
using Frame = BoardFpga::MdioFrame;
using PhyWrite = BoardFpga::PhyWrite;

class BoardPhy : public BoardTest {};

/* The set-up sequence of one PHY, as far as its values are known: the
   program words between the first and last four are left out of `known`. */
struct Sequence {
    // The two vectors run in parallel: known[i] says whether the value of writes[i] may be
    // compared. Port, device and register are compared for each entry.
    std::vector<PhyWrite> writes;
    std::vector<bool> known;
};

// Builds the sequence expected for one PHY address: 1 + 9 + 280 + 4 = 294 register writes, all to
// device 1.
Sequence setup(unsigned port)
{
    Sequence s;
    // Appends to both vectors at once, which keeps their lengths and indexes in step.
    auto add = [&](std::uint16_t reg, std::uint16_t value, bool known = true) {
        s.writes.push_back({port, 1, reg, value});
        s.known.push_back(known);
    };
    add(0x0000, 0xA040);
    for (auto [r, v] : {std::pair<std::uint16_t, std::uint16_t>{0xC017, 0xFEB0}, {0xC013, 0xF341}, {0xC210, 0x8000},
                        {0xC210, 0x8100}, {0xC210, 0x8000}, {0xC210, 0x0000}, {0xC003, 0x0181}, {0xC010, 0x448A},
                        {0xC04A, 0x5200}})
        add(r, v);
    const std::uint16_t head[] = {0x20C5, 0x3C05, 0x6536, 0x2FE4};
    const std::uint16_t tail[] = {0xDFFD, 0x000A, 0x1002, 0x0000};
    // Program words go to consecutive registers 0xCC00 to 0xCD17. Indexes 0 to 3 take the head,
    // 276 to 279 the tail, and those in between a placeholder 0 marked as not known.
    for (unsigned i = 0; i < 280; i++) {
        const std::uint16_t reg = static_cast<std::uint16_t>(0xCC00 + i);
        if (i < 4)
            add(reg, head[i]);
        else if (i >= 276)
            add(reg, tail[i - 276]);
        else
            add(reg, 0, false);
    }
    for (auto [r, v] : {std::pair<std::uint16_t, std::uint16_t>{0xCA00, 0x0080}, {0xCA12, 0x0000}, {0xC323, 0x4619},
                        {0xC323, 0x4659}})
        add(r, v);
    return s;
}

TEST_F(BoardPhy, OneRegisterWriteIsAnAddressFrameThenAWriteFrame)
{
    (void)fpga_host();
    ZVX_FpgaMatchRegSet(0);
    // Needs the open window, as it goes over the bus. The low bytes are set to ones to show that
    // the driver replaces them while 0xAB survives.
    chip.reg_write(BOARD, kFpga + 0x38, 0xAB00FFFF); /* the top byte is kept */
    chip.clear_writes();

    ASSERT_EQ(ZV_OK, ZVX_PhyAel2005Write(2, 1, 0xC010, 0x1234));

    // The first frame carries the register number, the second the value. Each 16-bit number is
    // split: 0x1234 puts 0x34 into the second word and 0x12 into the top byte of the third.
    const std::vector<Frame> frames = {{0xAB002200, 0x01001000, 0xC0000000}, {0xAB000200, 0x01003400, 0x12000000}};
    EXPECT_EQ(frames, fpga().mdio_frames());
    EXPECT_EQ((std::vector<PhyWrite>{{2, 1, 0xC010, 0x1234}}), fpga().phy_writes());
    EXPECT_EQ(0x1234, fpga().phy_register(2, 1, 0xC010));

    /* The window is opened first and again by every wait around a start. */
    std::vector<Access> log = {fpga_open()};
    // Seven entries per frame: the three words, then the start byte set to 1 and back to 0, each
    // after a fresh window opening.
    for (const Frame &f : frames)
        log.insert(log.end(), {fpga32(0x38, f.word0), fpga32(0x3C, f.word1), fpga32(0x40, f.word2), fpga_open(),
                               fpga8(0x4C, 1), fpga_open(), fpga8(0x4C, 0)});
    EXPECT_TRUE(logs_equal(log, chip.writes()));
    EXPECT_EQ(0u, fpga().mdio_overruns());
}

TEST_F(BoardPhy, EachInterfaceGetsTheWholeSetUpOnItsPortAddress)
{
    // Interface 36 maps to port address 1 and 37 to 2. The SFP byte follows the revision, not the
    // port: 37 gives 0x0C with revision 0x10 but 0x08 with 0x20.
    for (const auto &[interface, port, revision, sfp] :
         {std::tuple<ZV_U16, unsigned, std::uint8_t, std::uint8_t>{36, 1, 0x00, 0x08}, {37, 2, 0x10, 0x0C},
          {37, 2, 0x20, 0x08}}) {
        SCOPED_TRACE(interface);
        zsim::install_and_reset();
        fpga().set_revision(revision);

        ASSERT_EQ(ZV_OK, ZVX_BoardXgiConfig(0, interface));

        EXPECT_EQ(sfp, fpga_reg(0x1C));
        const Sequence expected = setup(port);
        const std::vector<PhyWrite> &got = fpga().phy_writes();
        ASSERT_EQ(294u, expected.writes.size());
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(expected.writes.size(), got.size());
        for (std::size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected.writes[i].port, got[i].port);
            EXPECT_EQ(expected.writes[i].device, got[i].device);
            EXPECT_EQ(expected.writes[i].reg, got[i].reg);
            if (expected.known[i]) {
                EXPECT_EQ(expected.writes[i].value, got[i].value);
            }
        }
        // Two frames, address and write, for each register write: 588 in all.
        EXPECT_EQ(2 * 294u, fpga().mdio_frames().size());
        EXPECT_EQ(0u, fpga().mdio_overruns());
        EXPECT_EQ(0u, fpga().lost_writes());
        // At least 40 microseconds per register write plus four waits of a millisecond, 15760 in
        // total.
        EXPECT_GE(chip.elapsed_us(), 294 * 40u + 4 * 1000u);
    }
}

TEST_F(BoardPhy, AnUnknownInterfaceFailsAfterTheSfpWrite)
{
    EXPECT_EQ(error(ZV_ERR_CONFIG), ZVX_BoardXgiConfig(0, 35));
    // The SFP register is written before the interface number is examined, so this write remains
    // although the call fails.
    EXPECT_TRUE(logs_equal({fpga_open(), fpga8(0x1C, 0x08)}, chip.writes()));
    EXPECT_TRUE(fpga().mdio_frames().empty());
    ASSERT_EQ(1u, raised.size());
    EXPECT_EQ("ZVX_BoardPhyAel2005Config", raised[0].function);
    EXPECT_EQ(error(ZV_ERR_ZELVANE), ZVX_BoardXgiConfig(1, 36));
}

TEST_F(BoardPhy, AStuckMdioMasterEndsTheSetUpWithItsStartByteSet)
{
    fpga().mdio().never();
    EXPECT_EQ(error(ZV_ERR_ZDRV), ZVX_BoardXgiConfig(0, 36));
    // The very first address frame never completes, and the set-up stops there instead of trying
    // the remaining writes.
    EXPECT_EQ(1u, fpga().mdio_frames().size());
    // The start byte goes back to 0 only after a successful wait, so a timeout leaves it at 1.
    EXPECT_EQ(1, fpga_reg(0x4C));
    EXPECT_TRUE(fpga().mdio_busy());
    EXPECT_GE(chip.elapsed_us(), 10000u);
    // Raised once, by the polling function; the callers above it only return the status.
    ASSERT_EQ(1u, raised.size());
    EXPECT_EQ("../board/zeb_common/zvx_board_shared", raised[0].file);
    EXPECT_EQ("ZVX_Ael2005PollWriteOkBit", raised[0].function);
}

TEST_F(BoardPhy, TheMasterHasAThousandPollsToFinishAFrame)
{
    // Both sides of the limit: an answer at poll 1000 still counts, one at poll 1001 comes too
    // late.
    for (const auto &[polls, status] : {std::pair<unsigned, ZV_status>{1000, ZV_OK}, {1001, error(ZV_ERR_ZDRV)}}) {
        SCOPED_TRACE(polls);
        zsim::install_and_reset();
        fpga().mdio().answer_after(polls);
        EXPECT_EQ(status, ZVX_PhyAel2005Write(1, 1, 0x0000, 0xA040));
    }
}

} // namespace
} // namespace board_test
