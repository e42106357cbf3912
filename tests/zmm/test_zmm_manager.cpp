// The FIFO manager (system init), the FIFO register reset (driver release),
// the search for free runs, the corruption-protection registers and the
// event-queue helpers.
#define ZVI_SOURCE "../tests/zmm/test_zmm_manager"
#include <gtest/gtest.h>

#include <vector>

#include "core/zvi_registry_slots.h"
#include "zmm_fixture.h"

namespace {

using Zmm = zsim::Zmm;

class Manager : public ZmmTest {};

// SetUp has already run ZVI_FifoInitialize(0), so this test reads the table that call left behind
// and then changes it through the allocator.
TEST_F(Manager, InitializeRecordsEveryZmmsFifos)
{
    const ZVI_fifo_manager *m = manager();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(4u * kFifoCount, m->total);
    for (ZV_U32 z = 0; z < 4; z++) {
        SCOPED_TRACE(z);
        EXPECT_EQ(kFifoCount, m->count[z]);
        // The table has 64 slots per ZMM but only 48 are backed by FIFOs. Slots 0 to 47 must start
        // free and 48 to 63 must be marked absent, which keeps them out of the free counts below.
        for (ZV_U32 f = 0; f < 64; f++)
            EXPECT_EQ(f < kFifoCount ? ZVI_FIFO_STATE_FREE : ZVI_FIFO_STATE_ABSENT, m->entries[z][f].state);
    }
    ZV_U32 free[4] = {};
    ASSERT_EQ(ZV_OK, ZVI_FifoInventory(m, free));
    EXPECT_EQ((std::vector<ZV_U32>{48, 48, 48, 48}), std::vector<ZV_U32>(free, free + 4));

    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, 2, 0, 0, 0, 0, 0xFFFF, 7, 0));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, 2, 56, 0, 0, 0, 0xFFFF, 7, 0)); /* absent, by number */
    // FIFO 0 was free and FIFO 56 was absent, so two successful allocations lower ZMM 2's free
    // count by one only, from 48 to 47.
    ASSERT_EQ(ZV_OK, ZVI_FifoInventory(m, free));
    EXPECT_EQ(47u, free[2]);
    EXPECT_EQ(1u, ZVI_FifoBusy(m, 2, 0));
    EXPECT_EQ(0u, ZVI_FifoBusy(m, 2, 1));
    // Busy is also the answer for what cannot be handed out at all: an absent slot, a FIFO number
    // past 63 and a ZMM number past 3. A caller that tests for 0 therefore needs no range check of
    // its own.
    EXPECT_EQ(1u, ZVI_FifoBusy(m, 2, 50)); /* absent */
    EXPECT_EQ(1u, ZVI_FifoBusy(m, 2, 64)); /* outside the table */
    EXPECT_EQ(1u, ZVI_FifoBusy(m, 4, 0));
    EXPECT_EQ(4u, ZVI_HwZmmFifosRequired(0));
}

TEST_F(Manager, InitializeFailsCleanly)
{
    /* Chip 1 has no capability record: nothing is installed. */
    EXPECT_EQ(zmm_status_of(ZV_ERR_CAPABILITY), ZVI_FifoInitialize(1));
    EXPECT_EQ(nullptr, manager(1));
    ZV_U32 free[4];
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZDRV), ZVI_FifoInventory(nullptr, free));

    // The same call succeeded in SetUp under ZVI_STATE_DRIVER_INIT, so the lock state alone makes
    // it fail here.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZDRV), ZVI_FifoInitialize(0));
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
}

/* ---- the FIFO register reset ------------------------------------------------------ */

class Reset : public ZmmTest {
protected:
    // Differs from every max value in the case table, so a register that still reads 0x1111 was
    // not written by the reset.
    static constexpr ZV_U32 kSentinel = 0x1111;
    // Chosen apart from the reset values, which are all ones for FER and zero for FFR, so a
    // skipped flag register can be told from a reset one.
    static constexpr ZV_U32 kFer = 0x12345678, kFfr = 0x9ABCDEF0;

    // Fills all 64 possible FIFOs, not just the 48 present, so that a reset running past its last
    // FIFO shows up. The write log is emptied at the end, leaving only the driver's own writes for
    // the checks.
    void fill_sentinels()
    {
        for (ZV_U32 z = 0; z < 4; z++) {
            for (ZV_U32 f = 0; f < 64; f++)
                model().set_reg(z, Zmm::kMax + 4 * f, kSentinel);
            for (ZV_U32 r = 0; r < 2; r++) {
                model().set_reg(z, Zmm::kFer + 4 * r, kFer);
                model().set_reg(z, Zmm::kFfr + 4 * r, kFfr);
            }
        }
        chip.clear_writes();
    }
    ZV_U32 max_of(ZV_U32 z, ZV_U32 f) { return model().reg(z, Zmm::kMax + 4 * f); }
};

TEST_F(Reset, EachCaseResetsItsFifosWithItsOwnMax)
{
    struct Case {
        const char *name;
        ZV_U32 chip, usage;
        ZV_U8 os_bus;
        int absent;           /* ZMM without capability 8, or -1 */
        ZV_U32 max[4];        /* 0: the ZMM is not written at all */
        bool flags[4];        /* FER and FFR reset */
        ZV_U32 fifos;         /* FIFOs reset */
        int board;            /* the ZMM whose FIFOs 13 and 48 are kept, or -1 */
    };
    // Bus 5 stands for no operating-system Ethernet. In the SED rows one ZMM gets 0xFFFD, keeps
    // its flag registers and keeps FIFOs 13 and 48, while the others get 0xFEEE. Without a bus
    // that role falls to ZMM 1, and to ZMM 0 when ZMM 1 is absent.
    const Case cases[] = {
        {"other chip", 1, 0, 5, -1, {0xFFEE, 0xFFEE, 0xFFEE, 0xFFEE}, {true, true, true, true}, 32, -1},
        {"chip 0", 0, 0, 5, -1, {0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE}, {true, true, true, true}, 48, -1},
        {"chip 0, ZMM 3 absent", 0, 0, 5, 3, {0xFFFE, 0xFFFE, 0xFFFE, 0}, {true, true, true, false}, 48, -1},
        {"SED on bus 1", 0, 1, 1, -1, {0xFEEE, 0xFFFD, 0xFEEE, 0xFEEE}, {true, false, true, true}, 48, 1},
        {"SED on bus 2", 0, 1, 2, -1, {0xFEEE, 0xFEEE, 0xFFFD, 0xFEEE}, {true, true, false, true}, 48, 2},
        {"SED, no bus: ZMM 1", 0, 1, 5, -1, {0xFEEE, 0xFFFD, 0xFEEE, 0xFEEE}, {true, false, true, true}, 48, 1},
        {"SED, no bus, ZMM 1 absent: ZMM 0", 0, 1, 5, 1, {0xFFFD, 0, 0xFEEE, 0xFEEE}, {false, false, true, true}, 48,
         0},
    };
    // The first row resets chip 1, which is left alone as long as it has no capability record.
    // Both chips share one register window, so model() shows the writes of either.
    bring_up(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from sentinels again, because the one before has overwritten the
        // registers.
        fill_sentinels();
        ZVI_RegistryGlobalLockGet()->os_enet_usage = c.usage;
        ZVI_RegistryGlobalLockGet()->os_enet_bus = c.os_bus;
        if (c.absent >= 0) {
            ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(c.chip, ZVI_CAP_BUS_AVAILABLE, c.absent, 0));
        }

        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoInitialize(c.chip));

        for (ZV_U32 z = 0; z < 4; z++) {
            SCOPED_TRACE(z);
            // An absent ZMM must see no register access of any kind, so the log is checked instead
            // of the register values.
            if (!c.max[z]) {
                EXPECT_TRUE(writes_to_zmm(z).empty());
                continue;
            }
            // Checks both edges of the range. With 48 FIFOs, FIFO 47 must hold the new max and
            // FIFO 48 must still hold the sentinel; for chip 1 the edges are 31 and 32.
            EXPECT_EQ(c.max[z], max_of(z, 0));
            EXPECT_EQ(c.max[z], max_of(z, c.fifos - 1));
            EXPECT_EQ(kSentinel, max_of(z, c.fifos));
            const bool kept = static_cast<int>(z) == c.board;
            EXPECT_EQ(kept ? kSentinel : c.max[z], max_of(z, 13));
            // Samples one word of each pair: the second FER word and the first FFR word.
            EXPECT_EQ(c.flags[z] ? 0xFFFFFFFFu : kFer, model().reg(z, Zmm::kFer + 4));
            EXPECT_EQ(c.flags[z] ? 0u : kFfr, model().reg(z, Zmm::kFfr));
        }
        // Gives the ZMM back, since the capability record outlives the case and the next row
        // expects all four unless it says otherwise.
        if (c.absent >= 0) {
            ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(c.chip, ZVI_CAP_BUS_AVAILABLE, c.absent, 1));
        }
    }
    EXPECT_TRUE(raised().empty());
}

TEST_F(Reset, AFifoIsResetCounterEndStartThenMax)
{
    fill_sentinels();
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoInitialize(0));
    std::vector<ZV_U32> order;
    // Keeps offsets 0x014, 0x114, 0x214 and 0x314, which is the place of FIFO 5 (4 * 5 = 20) in
    // each 0x100-byte bank below 0x400. The log is in write order, so the vector shows the
    // sequence.
    for (const zsim::Access &a : writes_to_zmm(0))
        if (a.offset % 0x100 == 4 * 5 && a.offset < 0x400)
            order.push_back(a.offset);
    EXPECT_EQ((std::vector<ZV_U32>{Zmm::kCounter + 20, Zmm::kEnd + 20, Zmm::kStart + 20, Zmm::kMax + 20}), order);
}

TEST_F(Reset, ShadowsAreResetWithCapability3)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HOSTCMD_ZMM, 1));
    // Both shadows are seeded with something other than their reset value, so the checks pass only
    // if the reset touches them.
    zvi_fer_shadow[3] = 0;
    zvi_ffr_shadow[5] = 0xFF;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoInitialize(0));
    EXPECT_EQ(0xFFFFFFFFu, zvi_fer_shadow[3]);
    EXPECT_EQ(0u, zvi_ffr_shadow[5]);
}

TEST_F(Reset, AChipNeverSystemInitialisedIsLeftAlone)
{
    // Returns ZV_OK, unlike ZVI_FifoInitialize, which reports a capability error for this same
    // chip.
    EXPECT_EQ(ZV_OK, ZVI_ZmmFifoInitialize(1));
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_TRUE(raised().empty());
}

/* ---- the search for free runs -------------------------------------------------------- */

class BlockFind : public ZmmTest {};

TEST_F(BlockFind, CandidatesFollowTheAlignmentLimitAndPreference)
{
    struct Case {
        const char *name;
        std::vector<ZV_U32> free; /* every other FIFO of ZMM 0 is taken */
        ZV_U32 first, last, n, prefer;
        // When nothing is found both outputs must be 0, not left as they were.
        ZV_U32 found, index;
    };
    // Both ends are included: range(4, 7) gives 4, 5, 6, 7.
    const auto range = [](ZV_U32 a, ZV_U32 b) {
        std::vector<ZV_U32> r;
        for (ZV_U32 f = a; f <= b; f++)
            r.push_back(f);
        return r;
    };
    // For a run of 4 with first 1, the search starts at 4; with preference it tries 8, then 12,
    // then the general pass. A single FIFO with preference is looked for in 8 to 14 first, so 9
    // wins over 3, while 15 is reached only afterwards. The limit covers the whole run: 12 to 15
    // does not fit when last is 14.
    const Case cases[] = {
        {"start rounded up to 4", range(0, 47), 1, 15, 4, 0, 1, 4},
        {"runs start at multiples of 4 only", range(1, 4), 1, 15, 4, 0, 0, 0},
        {"preferred 8 first", range(0, 47), 1, 15, 4, 1, 1, 8},
        {"preferred 12 next", range(12, 15), 1, 15, 4, 1, 1, 12},
        {"then the general pass", range(4, 7), 1, 15, 4, 1, 1, 4},
        {"limit: last 14 ends before 12", range(12, 15), 0, 14, 4, 0, 0, 0},
        {"single: 8-14 preferred", {3, 9}, 0, 20, 1, 1, 1, 9},
        {"single: without preference", {3, 9}, 0, 20, 1, 0, 1, 3},
        {"single: 15 only in the general pass", {15, 16}, 0, 20, 1, 1, 1, 15},
        {"single: before first", {2}, 3, 20, 1, 0, 0, 0},
        {"absent FIFOs are not free", {}, 40, 100, 4, 0, 0, 0},
        {"none", {}, 0, 63, 1, 1, 0, 0},
        {"n 0", range(0, 47), 0, 47, 0, 0, 0, 0},
    };
    ZVI_fifo_manager *m = manager();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The table is rebuilt per case: every present FIFO is taken, then only the listed ones
        // are freed.
        for (ZV_U32 f = 0; f < 64; f++)
            m->entries[0][f].state = f < kFifoCount ? ZVI_FIFO_STATE_ALLOCATED : ZVI_FIFO_STATE_ABSENT;
        for (ZV_U32 f : c.free)
            m->entries[0][f].state = ZVI_FIFO_STATE_FREE;
        // Seeded with 9 and 9, a pair no row expects, so an output the search fails to write is
        // noticed.
        ZV_U32 found = 9, index = 9;
        ZVI_FifoBlockFind(c.first, c.last, m, 0, &found, &index, c.n, c.prefer);
        EXPECT_EQ(c.found, found);
        EXPECT_EQ(c.index, index);
    }
}

TEST_F(BlockFind, NeverLooksPastTheTable)
{
    ZVI_fifo_manager *m = manager();
    for (ZV_U32 f = 0; f < 64; f++)
        m->entries[1][f].state = f >= 60 ? ZVI_FIFO_STATE_FREE : ZVI_FIFO_STATE_ALLOCATED;
    ZV_U32 found = 0, index = 0;
    // The limit lies far beyond the table, so the search has to stop at FIFO 63 by itself. 60 to
    // 63 is the last run of 4 that fits.
    ZVI_FifoBlockFind(0, 0xFFFFFFFE, m, 1, &found, &index, 4, 0);
    EXPECT_EQ(1u, found);
    EXPECT_EQ(60u, index);
    ZVI_FifoBlockFind(0, 0xFFFFFFFE, m, 1, &found, &index, 8, 0); /* 56-63: 56-59 taken */
    EXPECT_EQ(0u, found);
    // FIFOs 62 and 63 are both free and 62 is even, yet no pair is found: the start is rounded up
    // to more than a multiple of 2.
    ZVI_FifoBlockFind(62, 0xFFFFFFFE, m, 1, &found, &index, 2, 0); /* starts at 64 */
    EXPECT_EQ(0u, found);
    ZVI_FifoBlockFind(0, 63, m, 4, &found, &index, 1, 0); /* no such ZMM */
    EXPECT_EQ(0u, found);
    ZVI_FifoBlockFind(0, 63, nullptr, 1, &found, &index, 1, 0);
    EXPECT_EQ(0u, found);
}

/* ---- corruption protection and event-queue helpers ------------------------------------ */

class ZmmRegisters : public ZmmTest {
protected:
    // The map SetUp installed for chip 0, so a change made through this pointer is seen by the
    // driver code under test.
    ZVI_memory_map *map() { return zvi::find<zvi::slot::Memory>(0); }
};

TEST_F(ZmmRegisters, ProtectionIsWrittenForFifos8To15OfTheFreeBufferBus)
{
    struct Case {
        ZV_U8 vbus15_bus, zmm;
        ZV_U32 f;
        bool written;
    };
    // The rows probe both edges of the range, 7 and 8, 15 and 16, and then the bus condition with
    // a FIFO inside it.
    const Case cases[] = {
        {1, 1, 8, true}, {1, 1, 15, true}, {1, 1, 7, false}, {1, 1, 16, false},
        {1, 0, 8, false} /* not the bus of virtual bus 15 */, {0, 0, 12, true},
        {2, 2, 8, false} /* ZMMs 2 and 3 have no protection */,
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.f);
        map()->bus_of_vbus[15] = c.vbus15_bus;
        chip.clear_writes();
        // The two addresses are 0x2000 bytes apart. The registers count in units of 16 bytes, so
        // the size comes out as 0x2000 >> 4 = 0x200.
        const ZV_U32 start = bus_address(c.zmm, 0x1000), end = bus_address(c.zmm, 0x3000);
        ASSERT_EQ(ZV_OK, ZVI_HwZmmFifoCorruptionProtectionSet(0, c.zmm, c.f, start, end));
        const auto w = writes_to_zmm(c.zmm);
        if (!c.written) {
            EXPECT_TRUE(w.empty());
            continue;
        }
        ASSERT_EQ(2u, w.size());
        EXPECT_EQ(Zmm::kProtectStart + 4 * c.f, w[0].offset);
        EXPECT_EQ(start >> 4, w[0].value);
        EXPECT_EQ(Zmm::kProtectSize + 4 * c.f, w[1].offset);
        EXPECT_EQ(0x200u, w[1].value);
    }
}

TEST_F(ZmmRegisters, EventQueueCurrentPointerAndOverrunClear)
{
    model().set_reg(2, Zmm::kIqCurrent + 12, 0x1D000F00);
    ZV_U32 current = 0;
    ZVI_HwZmmIrqCurrentGet(0, 2, 3, &current);
    EXPECT_EQ(0x1D000F00u, current);
    // There are four queues, 0 to 3. Asking for queue 4 must leave the caller's variable alone,
    // hence the marker 7.
    current = 7;
    ZVI_HwZmmIrqCurrentGet(0, 2, 4, &current);
    EXPECT_EQ(7u, current);
    ZVI_HwZmmIrqCurrentGet(0, 2, 3, nullptr);

    // Queue 3 is cleared by writing its bit, 1 << 3 = 8. The call for queue 4 must write nothing,
    // so the log holds a single entry.
    ZVI_HwZmmClearQueueOverrun(0, 2, 3);
    ZVI_HwZmmClearQueueOverrun(0, 2, 4);
    const auto w = writes_to_zmm(2);
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(Zmm::kOverrunClear, w[0].offset);
    EXPECT_EQ(8u, w[0].value);
}

} // namespace
