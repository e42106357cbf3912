// "freq": the five buses' frequencies from their clock synthesisers, a
// change's dividers by the reduction of f / 10 and its four register writes,
// and the requests refused before any register is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogue_fixture.h"
#include "zsim_bus_clocks.h"

namespace freq_tests {

// Sends freq commands to a simulated chip and compares the printed text, the clock blocks' words
// and the log of register writes. A frequency is 10 / (PRD + 1) * (PFD + 1) in integer arithmetic,
// so tests can set dividers and expect a figure, or ask for a figure and expect dividers.
// clock_writes filters the log down to the clock blocks, which lets the status and refusal tests
// show that nothing there was written.
class ZeltoolsFreq : public ZeltoolsDialogueTest {
protected:
    zsim::BusClocks &clocks() { return chip.block<zsim::BusClocks>(); }

    /* Register writes into the clock blocks since the log was cleared. */
    std::vector<zsim::Access> clock_writes() const
    {
        std::vector<zsim::Access> w;
        for (const zsim::Access &a : const_cast<zsim::Chip &>(chip).writes())
            if (a.bus == zsim::REGISTERS && a.offset >= zsim::BusClocks::kBase &&
                a.offset < zsim::BusClocks::kBase + zsim::BusClocks::kBuses * zsim::BusClocks::kStride)
                w.push_back(a);
        return w;
    }
};

TEST_F(ZeltoolsFreq, StatusShowsEveryBusInOrder)
{
    // PRD 1 and PFD 24 give 10 / 2 * 25 = 125 Mhz.
    clocks().set_dividers(1, 1, 24);
    clocks().set_dividers(3, 2, 29);
    EXPECT_EQ(ZV_OK, call("freq status"));
    EXPECT_EQ("bus  PARAMETER\t: 200 Mhz\n"
              "bus  PACKET\t: 125 Mhz\n"
              "bus  INTERNAL\t: 250 Mhz\n"
              "bus  MIPS\t: 90 Mhz\n" /* 10 / 3 is 3 */
              "bus  INTERNAL\t: 250 Mhz\n\n",
              take());
    EXPECT_TRUE(clock_writes().empty());
}

TEST_F(ZeltoolsFreq, AChangeReducesTheFractionAndWritesTheBlock)
{
    // PFD + 1 over PRD + 1 stands for mhz / 10: 125 / 10 becomes 25 / 2, so PRD is 1 and PFD 24. 2
    // Mhz is expected as 2 / 10, giving 9 and 1.
    struct Case {
        unsigned mhz, prd, pfd;
    } cases[] = {{100, 0, 9}, {125, 1, 24}, {133, 9, 132}, {1, 9, 0}, {2, 9, 1}, {250, 0, 24}, {15, 1, 2},
                 {81920, 0, 8191}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mhz);
        chip.poke(zsim::REGISTERS, 0xFD00, 0x80000002);
        chip.poke(zsim::REGISTERS, 0xFD04, 0xFFFFFFFF); /* bits 31-23 and 15-13 are kept */
        chip.poke(zsim::REGISTERS, 0xFD08, 0xABCDEFFF);
        const std::size_t before = const_cast<zsim::Chip &>(chip).writes().size();
        EXPECT_EQ(ZV_OK, call("freq change 2 " + std::to_string(c.mhz)));
        EXPECT_EQ(c.prd, (clocks().config(2) >> 16) & 0x3F);
        EXPECT_EQ(c.pfd, clocks().config(2) & 0x1FFF);
        // PRD goes into bits 21-16 and PFD into bits 12-0, and bit 22 is set. For 125 Mhz the word
        // becomes 0xFFC1E018.
        EXPECT_EQ(0xFF80E000u | (c.prd << 16) | c.pfd | 0x400000u, clocks().config(2));
        // The low 12 bits take half of PFD, rounded down, and the upper bits stay: 24 gives
        // 0xABCDE00C.
        EXPECT_EQ(0xABCDE000u | (c.pfd >> 1), clocks().divider(2));
        EXPECT_EQ(0x80000002u, clocks().control(2)); /* bit 0 set for the change, then cleared */
        const std::vector<zsim::Access> &w = const_cast<zsim::Chip &>(chip).writes();
        // Stops the test unless exactly four writes were logged, since the lines below index them.
        // The order is fixed: control with bit 0 set, the divider word, the configuration word,
        // control again.
        ASSERT_EQ(before + 4, w.size());
        EXPECT_EQ(0xFD00u, w[before].offset);
        EXPECT_EQ(0x80000003u, w[before].value);
        EXPECT_EQ(0xFD08u, w[before + 1].offset);
        EXPECT_EQ(0xFD04u, w[before + 2].offset);
        EXPECT_EQ(0xFD00u, w[before + 3].offset);
        EXPECT_EQ("\n", take());
    }
    EXPECT_EQ(200u, clocks().mhz(0)); /* the other blocks keep their power-on words */
}

TEST_F(ZeltoolsFreq, TheDividerChoosesTheBlock)
{
    // The third number picks the block in place of the bus number, so block 3 changes and block 0
    // keeps its 200 Mhz.
    EXPECT_EQ(ZV_OK, call("freq change 0 100 3"));
    EXPECT_EQ(100u, clocks().mhz(3));
    EXPECT_EQ(200u, clocks().mhz(0));
}

TEST_F(ZeltoolsFreq, RequestsThatNameNoBlockOrFrequencyAreRefusedUntouched)
{
    // The limit is on the divider and not on the frequency: 8193 / 10 can't be reduced and needs
    // PFD 8192, one more than 13 bits hold, while 81920 above reduces to 8192 / 1 and fits.
    struct Case {
        const char *line;
        const char *status;
        const char *message;
    } cases[] = {
        {"freq change 5 100", "ZV_ERR_OUT_OF_RANGE", "ERROR: Invalid bus number 5 (0-4)\n"},
        {"freq change 4294967295 100", "ZV_ERR_OUT_OF_RANGE", "ERROR: Invalid bus number 4294967295 (0-4)\n"},
        {"freq change 0 0", "ZV_ERR_OUT_OF_RANGE", "ERROR: Invalid frequency 0 Mhz\n"},
        {"freq change 0 8193", "ZV_ERR_OUT_OF_RANGE", "ERROR: Invalid frequency 8193 Mhz\n"}, /* PFD 8192 */
        {"freq change 0 4000000000", "ZV_ERR_OUT_OF_RANGE", "ERROR: Invalid frequency 4000000000 Mhz\n"},
        {"freq change 0 100 5", "ZV_ERR_OUT_OF_RANGE", "ERROR: Invalid divider 5: there are clock blocks 0-4 only\n"},
        {"freq", "ZV_ERR_OUT_OF_RANGE", "ERROR: freq needs change or status\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.status, status_name(call(c.line)));
        EXPECT_EQ(c.message, take());
    }
    // A missing frequency is caught while the arguments are parsed, so the message differs from
    // those in the table.
    EXPECT_EQ("ZV_ERR_OUT_OF_RANGE", status_name(call("freq change 1")));
    EXPECT_NE(std::string::npos, take().find("ERROR: Parsing Failed"));
    EXPECT_TRUE(clock_writes().empty());
    EXPECT_EQ(ZV_OK, call("freq -sh"));
    EXPECT_NE(std::string::npos, take().find("changes the bus frequency."));
}

} // namespace freq_tests
