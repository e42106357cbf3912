// Queue records at system init, rings and IQ registers at system commit, and
// the failures of both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_queue_fixture.h"
#include "zdrv_event_queue.h"

namespace {

using Zmm = zsim::Zmm;

// Adds nothing to the fixture, so a test starts with an initialised chip and no queue records;
// build() or init() has to come first wherever records are read.
class Commit : public EventQueueTest {};

// Builds the two rows of four queues one after the other on the same chip, so the second pass also
// shows that a new init and commit replace the records and IQ registers of the first.
TEST_F(Commit, RingsAreLaidOutWithTheirMarksAndProgrammedIntoTheZmm)
{
    // The mode follows from both numbers: 1 (interrupt) needs entries and a rate, while a rate of
    // 0 or an empty queue gives 2 (polled), as {0, 5} shows.
    struct Case {
        ZV_U16 entries, rate;
        ZV_U32 mode;
        // Every rate-th entry is marked: 8 entries at rate 3 mark 3 and 6, and the remaining two
        // get none. A rate above the size acts as the size, so 4 entries at rate 9 mark entry 4.
        std::vector<ZV_U32> marked; /* 1-based */
    };
    /* Four queues per commit, the cases in rows of four. */
    const std::vector<Case> cases = {
        {8, 3, 1, {3, 6}}, {8, 0, 2, {}},    {0, 0, 2, {}},       {4, 9, 1, {4}},
        {0, 5, 2, {}},     {1, 1, 1, {1}},   {5, 5, 1, {5}},      {6, 2, 1, {2, 4, 6}},
    };
    const ZV_U32 bus = ring_bus();
    for (size_t row = 0; row < cases.size(); row += 4) {
        ZV_int_queue_table t{};
        for (ZV_U32 q = 0; q < 4; q++)
            t.queue[q] = {cases[row + q].entries, cases[row + q].rate};
        chip.clear_writes();
        ASSERT_TRUE(build(t));
        for (ZV_U32 q = 0; q < 4; q++) {
            const Case &c = cases[row + q];
            SCOPED_TRACE(testing::Message() << "entries " << c.entries << " rate " << c.rate);
            const ZVI_event_queue &r = records()[q];
            // A queue of no entries still gets a ring of one slot, so start and last are valid
            // addresses and equal.
            const ZV_U32 count = c.entries ? c.entries : 1;
            EXPECT_EQ(c.mode, r.mode);
            EXPECT_EQ(0u, r.start % 8);
            // last is the address of the final entry, not the end of the ring: 8 entries of 8
            // bytes put it at start + 56.
            EXPECT_EQ(r.start + (count - 1) * 8, r.last);
            EXPECT_EQ(r.start, r.current);
            // The record keeps the numbers of the table as given, 0 entries and rate 9 included;
            // the adjusted values show only in the ring and the mode.
            EXPECT_EQ(c.entries, r.entries);
            EXPECT_EQ(c.rate, r.rate);
            EXPECT_EQ(0u, r.overrun_count);
            EXPECT_EQ(0u, r.resync);
            for (ZV_U32 i = 0; i < count; i++) {
                bool mark = false;
                for (ZV_U32 m : c.marked)
                    mark |= m == i + 1;
                // The single slot of an empty queue carries the valid bit (0x80000000) and the
                // mark (0x40000000) together. Slots of a real ring must start without the valid
                // bit, or the service would take them for posted events.
                const ZV_U32 expected = c.entries == 0 ? 0xC0000000u : (mark ? 0x40000000u : 0u);
                EXPECT_EQ(expected, entry(q, i)) << "entry " << i + 1;
                EXPECT_EQ(0u, entry(q, i, 1));
            }
            EXPECT_EQ(r.start, zmm().reg(bus, Zmm::kIqStart + 4 * q));
            EXPECT_EQ(r.start, zmm().reg(bus, Zmm::kIqCurrent + 4 * q));
            EXPECT_EQ(r.last, zmm().reg(bus, Zmm::kIqEnd + 4 * q));
            EXPECT_EQ(bus, queues().bus_of(q));
        }
        /* The rings do not overlap. */
        for (ZV_U32 a = 0; a < 4; a++)
            for (ZV_U32 b = a + 1; b < 4; b++)
                EXPECT_TRUE(records()[a].last < records()[b].start || records()[b].last < records()[a].start);
    }
}

// The order matters: a queue's ring addresses are in the ZMM before the mode register routes the
// queue to that bus.
TEST_F(Commit, RegistersAreWrittenQueueByQueueStartCurrentEndThenMode)
{
    // Init runs before the write log is cleared, so what is compared below comes from the commit
    // alone.
    ASSERT_EQ(ZV_OK, init({{4, 2}, {4, 2}, {4, 2}, {4, 2}}));
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_EventQueueCommit(0));
    const ZV_U32 zmm_block = Zmm::kBase + ring_bus() * Zmm::kStride;
    std::vector<ZV_U32> offsets;
    // Ring entries are written through the packet bus and would mix with the register writes, so
    // only the latter are kept.
    for (const zsim::Access &a : chip.writes())
        if (a.bus == zsim::REGISTERS)
            offsets.push_back(a.offset);
    // Four writes for each of four queues, 16 in all. The comparison is exact, so an extra,
    // missing or regrouped register write fails it.
    std::vector<ZV_U32> expected;
    for (ZV_U32 q = 0; q < 4; q++)
        for (ZV_U32 off : {zmm_block + Zmm::kIqStart + 4 * q, zmm_block + Zmm::kIqCurrent + 4 * q,
                           zmm_block + Zmm::kIqEnd + 4 * q, zsim::EventQueues::kBase + zsim::EventQueues::kMode})
            expected.push_back(off);
    EXPECT_EQ(expected, offsets);
}

// The commit succeeds although queue 3 is passed over: its table row asks for 4 entries at rate 1,
// yet it gets no ring and the reserved mode.
TEST_F(Commit, ChipZeroInSedModeLeavesQueueThreeToTheBoardSupport)
{
    reg().os_enet_usage = 1;
    // The mode register has three bits per queue, so queue 3 owns bits 9 to 11 and 0xE00 is bus 7
    // there. The commits of queues 0 to 2 rewrite the same register and must preserve it.
    queues().set_reg(zsim::EventQueues::kMode, 0xE00); /* queue 3's field: must stay */
    ASSERT_TRUE(build(table({{4, 1}, {4, 1}, {4, 1}, {4, 1}})));
    const ZVI_event_queue &q3 = records()[3];
    EXPECT_EQ(ZVI_EVENT_QUEUE_MODE_RESERVED, q3.mode);
    EXPECT_EQ(0u, q3.start);
    EXPECT_EQ(0u, q3.last);
    // Offset 12 is queue 3's start register, 4 bytes per queue.
    EXPECT_EQ(0u, zmm().reg(ring_bus(), Zmm::kIqStart + 12));
    EXPECT_EQ(7u, queues().bus_of(3));
    for (ZV_U32 q = 0; q < 3; q++) {
        EXPECT_EQ(ZVI_EVENT_QUEUE_MODE_INTERRUPT, records()[q].mode);
        EXPECT_EQ(ring_bus(), queues().bus_of(q));
    }
}

TEST_F(Commit, InitCopiesTheTableAndReplacesEarlierRecords)
{
    ASSERT_EQ(ZV_OK, init({{16, 4}, {2, 0}}));
    ZVI_event_queue *first = records();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(16u, first[0].entries);
    EXPECT_EQ(4u, first[0].rate);
    EXPECT_EQ(2u, first[1].entries);
    // Rows the initializer list leaves out are zero, so queues 2 and 3 have no entries.
    EXPECT_EQ(0u, first[3].entries);
    EXPECT_EQ(0u, first[0].mode); /* commit decides it */
    /* A second init gives the first records back (the sanitizer sees a leak
       otherwise). */
    ASSERT_EQ(ZV_OK, init({{3, 3}}));
    EXPECT_EQ(3u, records()[0].entries);
}

// The order of the calls is part of the test: raised() lists one report per failing call, and the
// indexes below count them from 0.
TEST_F(Commit, Failures)
{
    /* No records: a chip without a configuration table cannot commit. */
    EXPECT_EQ(queue_status_of(ZV_ERR_INT_QUEUE_NOT_INITIALIZED), ZVI_EventQueueCommit(0));
    EXPECT_EQ(queue_status_of(ZV_ERR_INT_QUEUE_NOT_INITIALIZED), ZVI_EventQueueDump(0));
    EXPECT_EQ(queue_status_of(ZV_ERR_NULL_PTR), ZVI_SysEventQueueInit(0, nullptr));
    const ZV_int_queue_table t = table({{4, 1}});
    EXPECT_EQ(queue_status_of(ZV_ERR_ZELVANE), ZVI_SysEventQueueInit(1, &t));
    EXPECT_EQ(queue_status_of(ZV_ERR_ZDRV), ZVI_EventQueueCommit(1));
    EXPECT_EQ(queue_status_of(ZV_ERR_ZDRV), ZVI_HwInterruptQueueBusWrite(0, 4, 1));
    EXPECT_EQ(queue_status_of(ZV_ERR_NOT_IMPLEMENTED), ZV_EventQueueFlush());
    ASSERT_EQ(7u, raised().size());
    EXPECT_EQ(kIntSource, raised()[0].file);
    EXPECT_EQ("ZVI_EventQueueCommit", raised()[0].function);
    EXPECT_EQ("ZVI_EventQueueDump", raised()[1].function);
    EXPECT_EQ("../../sources/hardware/zelvane3/zvi_hw_interrupt", raised()[5].file);
    EXPECT_EQ("ZV_EventQueueFlush", raised()[6].function);

    // With records in place the dump succeeds even though no commit has built a ring.
    ASSERT_EQ(ZV_OK, ZVI_SysEventQueueInit(0, &t));
    EXPECT_EQ(ZV_OK, ZVI_EventQueueDump(0));
}

TEST_F(Commit, RingAllocationFailureKeepsTheQueuesBuiltBefore)
{
    ASSERT_EQ(ZV_OK, init({{4, 1}, {4, 1}, {4, 1}, {4, 1}}));
    // The first two ring allocations succeed and the third fails, which stops the commit at queue
    // 2.
    fail_vbus(kVbus, 2);
    raised().clear();
    EXPECT_EQ(queue_status_of(ZV_ERR_INT_QUEUE_ALLOCATION), ZVI_EventQueueCommit(0));
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ(kIntSource, raised()[0].file);
    for (ZV_U32 q = 0; q < 4; q++) {
        SCOPED_TRACE(q);
        const bool built = q < 2;
        // Queues 2 and 3 keep mode 0 from init, which tells a queue never built from a reserved
        // one.
        EXPECT_EQ(built ? ZVI_EVENT_QUEUE_MODE_INTERRUPT : 0u, records()[q].mode);
        EXPECT_EQ(built, records()[q].start != 0);
        // For the unbuilt queues both sides are 0: their start registers were not programmed.
        EXPECT_EQ(records()[q].start, zmm().reg(ring_bus(), Zmm::kIqStart + 4 * q));
    }
}

TEST_F(Commit, VirtualBusFourWithoutABankOrWithoutAZmm)
{
    struct Case {
        ZV_U8 bus;
        ZV_U32 code;
    };
    // Bus 5 has no bank behind it, while bus 4 passes that check and fails for want of a ZMM,
    // hence the two codes.
    const Case cases[] = {{5, ZV_ERR_INT_QUEUE_INVALID_VBANK}, {4, ZV_ERR_BAD_BUS_NUMBER}};
    const ZV_int_queue_table t = table({{4, 1}});
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.bus));
        Table vbuses = default_table();
        vbuses[kVbus] = ZV_bus_bank{c.bus, 0};
        ASSERT_EQ(ZV_OK, ZVI_MemoryVirtualBusesSet(map(), vbuses.data()));
        ASSERT_EQ(ZV_OK, ZVI_SysEventQueueInit(0, &t));
        chip.clear_writes();
        EXPECT_EQ(queue_status_of(c.code), ZVI_EventQueueCommit(0));
        // Both checks come before the first write, so a refused commit leaves ring memory and
        // registers untouched.
        EXPECT_TRUE(chip.writes().empty());
        EXPECT_EQ(0u, records()[0].start);
    }
    /* Dump validates the bank only. */
    Table vbuses = default_table();
    vbuses[kVbus] = ZV_bus_bank{5, 0};
    ASSERT_EQ(ZV_OK, ZVI_MemoryVirtualBusesSet(map(), vbuses.data()));
    EXPECT_EQ(queue_status_of(ZV_ERR_INT_QUEUE_INVALID_VBANK), ZVI_EventQueueDump(0));
}

} // namespace
