// The interrupt controller's readers, the mode register and the display.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "event_queue_fixture.h"

namespace {

using Intc = zsim::EventQueues;

// Tests the register readers directly, without building queues: register words are set in the chip
// model and the driver's answers compared.
class Controller : public EventQueueTest {
protected:
    // Picks the writes that fall in the controller's register block. The subtraction is unsigned,
    // so an offset below the base wraps to a huge number and one comparison covers both ends.
    std::vector<zsim::Access> controller_writes()
    {
        std::vector<zsim::Access> r;
        for (const zsim::Access &a : chip.writes())
            if (a.bus == zsim::REGISTERS && a.offset - Intc::kBase < 4 * Intc::kWords)
                r.push_back(a);
        return r;
    }
};

TEST_F(Controller, QueueBitsAreReadAndOnlyEventsGetAcknowledges)
{
    // Service bits sit at 20 + queue and overrun bits at 14 + queue, so queues 3 and 1 give
    // 0xA00000 and 0x28000. The low 0x123 belongs to neither and must be masked out.
    queues().set_reg(Intc::kHigh, 0x00A28123u); /* service 3, 1; overrun 3, 1; other bits */
    queues().set_reg(Intc::kLow, 0xFFFC0005u);
    chip.clear_writes();
    EXPECT_EQ(0xA00000u, ZVI_HwInterruptQueueEventGet(0));
    EXPECT_EQ(0x28000u, ZVI_HwInterruptQueueOverrunGet(0));
    // Starting from 9 shows that both results are written, not left as they were.
    ZV_U32 pending = 9, events = 9;
    ZVI_HwInterruptSystemEventsGet(0, &pending, &events);
    // pending is a flag and not a count: two event bits are set in 5, yet it is 1. The upper bits
    // of the low word, 0xFFFC0000, do not count as events.
    EXPECT_EQ(1u, pending);
    EXPECT_EQ(5u, events);
    EXPECT_TRUE(controller_writes().empty()); /* nothing acknowledged so far */

    ZV_U32 overrun = 0, service = 0;
    ZVI_HwInterruptQueueEventsGet(0, &overrun, &service);
    EXPECT_EQ(0x28000u, overrun);
    EXPECT_EQ(0xA00000u, service);
    ASSERT_EQ(1u, controller_writes().size());
    EXPECT_EQ(Intc::kBase + Intc::kHigh, controller_writes()[0].offset);
    // The acknowledge writes back the whole word as read, other bits included, and the register
    // clears the bits written as 1. A caller must therefore use the returned masks, since a second
    // read finds nothing.
    EXPECT_EQ(0x00A28123u, controller_writes()[0].value);
    EXPECT_EQ(0u, queues().reg(Intc::kHigh));

    /* Nothing pending: nothing written back. */
    chip.clear_writes();
    ZVI_HwInterruptQueueEventsGet(0, &overrun, &service);
    EXPECT_EQ(0u, overrun);
    EXPECT_EQ(0u, service);
    EXPECT_TRUE(controller_writes().empty());
    queues().set_reg(Intc::kLow, 0xFFFC0000u);
    ZVI_HwInterruptSystemEventsGet(0, &pending, &events);
    EXPECT_EQ(0u, pending);
    EXPECT_EQ(0u, events);
}

// A reader that cannot reach the registers looks the same as one with nothing pending: zero bits
// and no error raised.
TEST_F(Controller, ReadersAnswerNoBitsWithoutAWindowAndReportNothing)
{
    // All bits are set so that a zero can only come from the missing window.
    queues().set_reg(Intc::kHigh, 0xFFFFFFFFu);
    reg().chips[0].register_base.valid = 0;
    EXPECT_EQ(0u, ZVI_HwInterruptQueueEventGet(0));
    EXPECT_EQ(0u, ZVI_HwInterruptQueueOverrunGet(0));
    EXPECT_EQ(0u, ZVI_HwInterruptQueueEventGet(3)); /* beyond the chip count */
    // Nonzero starting values show that the outputs are cleared on this path too.
    ZV_U32 overrun = 1, service = 1, pending = 1, events = 1;
    ZVI_HwInterruptQueueEventsGet(0, &overrun, &service);
    ZVI_HwInterruptSystemEventsGet(0, &pending, &events);
    EXPECT_EQ(0u, overrun | service | pending | events);
    reg().chips[0].register_base.valid = 1;
    EXPECT_TRUE(raised().empty());
}

TEST_F(Controller, Constants)
{
    // The host values are queue 0's bits, 20 for service and 14 for overrun; the masks for all
    // queues cover four bits from the same positions.
    EXPECT_EQ(0x100000u, ZVI_HwInterruptQueueHostGet());
    EXPECT_EQ(0x4000u, ZVI_HwInterruptQueueOverrunHostGet());
    EXPECT_EQ(31u, ZVI_HwInterruptBusErrorMask());
    EXPECT_EQ(1u, ZVI_HwInterruptQueueBusCheck(0, 3));
    EXPECT_EQ(0xF00000u, ZVI_HwInterruptQueueAllServiceMask());
    EXPECT_EQ(0x3C000u, ZVI_HwInterruptQueueAllOverrunMask());
}

TEST_F(Controller, BusWriteChangesOnlyItsQueuesField)
{
    // Each queue's field starts at bit 3 * q. For queue 1 and bus 2, 0xFFFFFFFF loses 0x38 and
    // gains 0x10, giving 0xFFFFFFD7. Bus 9 is not refused but cut to 1, so queue 2 gets 0x40.
    struct Case {
        ZV_U32 q, bus, before, after;
    };
    const Case cases[] = {
        {0, 3, 0xFFFFFFF8u, 0xFFFFFFFBu},
        {1, 2, 0xFFFFFFFFu, 0xFFFFFFD7u},
        {3, 5, 0x00000000u, 0x00000A00u},
        {2, 9, 0x00000000u, 0x00000040u}, /* three bits of the bus */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.q);
        queues().set_reg(Intc::kMode, c.before);
        ASSERT_EQ(ZV_OK, ZVI_HwInterruptQueueBusWrite(0, c.q, c.bus));
        EXPECT_EQ(c.after, queues().reg(Intc::kMode));
    }
    chip.clear_writes();
    // Only the queue number is checked, and before the register is touched.
    EXPECT_EQ(queue_status_of(ZV_ERR_ZDRV), ZVI_HwInterruptQueueBusWrite(0, 4, 1));
    EXPECT_TRUE(controller_writes().empty());
}

TEST_F(Controller, DisplayPrintsTheWordsInItsOrder)
{
    // Each word holds its own index in the low bits, so a printed value tells which register was
    // read.
    for (ZV_U32 i = 0; i < Intc::kWords; i++)
        queues().set_reg(4 * i, 0xA0000000u + i);
    testing::internal::CaptureStdout();
    ZVI_HwInterruptDisplay(1, 0);
    const std::string out = testing::internal::GetCapturedStdout();

    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Word indexes in the order they are printed: the mode register (23) comes first, and the PIN
    // words (17 to 21) come before the EXT words (12 to 16).
    const ZV_U32 order[] = {23, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 17, 18, 19, 20, 21, 12, 13, 14, 15, 16, 22};
    // Indexed by register word, not by printed line, so a line's name is names[order[k]].
    const char *names[] = {"Interrupt register low",    "Interrupt register high",  "Interrupt MIPS0 mask low",
                           "Interrupt MIPS0 mask high", "Interrupt MIPS0 int low",  "Interrupt MIPS0 int high",
                           "Interrupt MIPS0 first",     "Interrupt MIPS1 mask low", "Interrupt MIPS1 mask high",
                           "Interrupt MIPS1 int low",   "Interrupt MIPS1 int high", "Interrupt MIPS1 first",
                           "Interrupt EXT mask low",    "Interrupt EXT mask high",  "Interrupt EXT int low",
                           "Interrupt EXT int high",    "Interrupt EXT first",      "Interrupt PIN mask low",
                           "Interrupt PIN mask high",   "Interrupt PIN int low",    "Interrupt PIN int high",
                           "Interrupt PIN first",       "SW Interrupt register",    "Interrupt mode register"};
    // One title and 24 registers; an additional blank line would break the count.
    ASSERT_EQ(25u, lines.size()) << out;
    EXPECT_NE(std::string::npos, lines[0].find("Zelvane Interrupt Controller Registers"));
    for (ZV_U32 k = 0; k < 24; k++) {
        SCOPED_TRACE(k);
        const std::string &line = lines[k + 1];
        EXPECT_NE(std::string::npos, line.find(std::string(names[order[k]]) + ":")) << line;
        std::ostringstream value;
        // The first register line must hold a0000017, word 23 in hex.
        value << std::hex << (0xA0000000u + order[k]);
        EXPECT_NE(std::string::npos, line.find(value.str())) << line;
        /* Printed one level deeper than the title. */
        EXPECT_GT(line.find_first_not_of(' '), lines[0].find_first_not_of(' '));
    }

    /* Without a window: nothing. */
    reg().chips[0].register_base.valid = 0;
    // Not even the title is printed in this case.
    testing::internal::CaptureStdout();
    ZVI_HwInterruptDisplay(1, 0);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    reg().chips[0].register_base.valid = 1;
}

} // namespace
