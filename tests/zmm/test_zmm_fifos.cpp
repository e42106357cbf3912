// FIFO allocation, put, get, group get and state against the ZMM model's
// queues in chip memory; the board-support FIFOs of SED mode.
#define ZVI_SOURCE "../tests/zmm/test_zmm_fifos"
#include <gtest/gtest.h>

#include <vector>

#include "zmm_fixture.h"

namespace {

using Zmm = zsim::Zmm;

// Everything here runs on chip 0 and ZMM 1. The driver calls are checked against three things: the
// manager's table entry, the register writes the chip logged, and the queue the model keeps in
// chip memory.
class Fifo : public ZmmTest {
protected:
    // It is not 0, so a call that loses its ZMM number would reach other registers and another row
    // of the manager's table.
    static constexpr ZV_U8 kZmm = 1;

    /* An empty FIFO as most modules allocate it. */
    void allocate_empty(ZV_U32 f, ZV_U32 max = 0xFFFF)
    {
        // Start, end and count of 0 mean that no chain is handed over. The owner 7 is relied on by
        // the conflict test. A failed ASSERT in a helper only leaves the helper, so the calling
        // test still runs on.
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, kZmm, f, 0, 0, 0, max, 7, 0));
    }

    /* n buffers of 64 bytes from `offset` on bus 1, their word 0 dirty. */
    std::vector<ZV_U32> buffers(ZV_U32 n, ZV_U32 offset = 0x10000)
    {
        std::vector<ZV_U32> r;
        for (ZV_U32 i = 0; i < n; i++) {
            // The step of 64 keeps each address a multiple of 8, which the put demands. Three
            // buffers from 0x10000 lie at 0x10000, 0x10040 and 0x10080.
            r.push_back(bus_address(kZmm, offset + 64 * i));
            // The mark tells the outcomes for word 0 apart: 0 means cleared, a bus address means
            // linked to a next element, and 0xDEAD0000 | i means untouched.
            chip.set_mem32(kZmm, r.back(), 0xDEAD0000u | i);
        }
        return r;
    }

    // Empties the FIFO by getting until a get fails. Any failure ends the loop, not just an empty
    // FIFO, so callers compare the whole list to notice an early stop.
    std::vector<ZV_U32> drain(ZV_U32 f)
    {
        std::vector<ZV_U32> r;
        ZV_U32 e = 0;
        while (ZVI_ZmmFifoGet(0, kZmm, f, &e) == ZV_OK)
            r.push_back(e);
        return r;
    }

    // Empty flags, one bit per FIFO and 32 to a register: FIFO f is bit f & 31 of register f >> 5.
    // ffr() reads the full flags in the same layout.
    ZV_U32 fer(ZV_U32 r) { return model().reg(kZmm, Zmm::kFer + 4 * r); }
    ZV_U32 ffr(ZV_U32 r) { return model().reg(kZmm, Zmm::kFfr + 4 * r); }
};

TEST_F(Fifo, AllocateClaimsTheEntryAndProgramsTheRegistersInOrder)
{
    // All the arguments differ from each other, so two values written to each other's registers
    // would show.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, kZmm, 12, 0x20000100, 0x20000400, 3, 16, 14, 0x1234));
    const ZVI_fifo_entry &e = manager()->entries[kZmm][12];
    EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, e.state);
    EXPECT_EQ(14u, e.owner);
    EXPECT_EQ(0x1234u, e.parameter);

    const auto w = writes_to_zmm(kZmm);
    // Only the first four writes are pinned. Further ones, such as those for the flags, may
    // follow.
    ASSERT_GE(w.size(), 4u);
    const ZV_U32 order[] = {Zmm::kStart, Zmm::kEnd, Zmm::kCounter, Zmm::kMax};
    const ZV_U32 values[] = {0x20000100, 0x20000400, 3, 16};
    for (int i = 0; i < 4; i++) {
        // Each FIFO has a 4-byte register in each bank, so FIFO 12 is 48 bytes past the bank's
        // base.
        EXPECT_EQ(order[i] + 4 * 12, w[i].offset);
        EXPECT_EQ(values[i], w[i].value);
    }
}

TEST_F(Fifo, AllocateSetsTheFlagsOfTheFifo)
{
    struct Case {
        ZV_U32 f, count, max;
        bool empty, full; /* the flags afterwards */
    };
    // A FIFO is empty when its count is 0 and full when the count equals the maximum, so 0 of 0 is
    // both at once. FIFOs 3 to 5 use the first flag register, 37 and 38 the second.
    const Case cases[] = {
        {3, 5, 5, false, true},  {4, 0, 0xFFFF, true, false}, {5, 2, 8, false, false},
        {37, 5, 5, false, true}, {38, 0, 0, true, true},
    };
    /* As the chip leaves them after a reset: all empty, none full. */
    for (ZV_U32 r = 0; r < 2; r++) {
        model().set_reg(kZmm, Zmm::kFer + 4 * r, 0xFFFFFFFF);
        model().set_reg(kZmm, Zmm::kFfr + 4 * r, 0);
    }
    ZV_U32 chain = bus_address(kZmm, 0x8000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.f);
        // Taken anew for each case, because the cases before it have already changed flags in the
        // same registers.
        const ZV_U32 fer_before[] = {fer(0), fer(1)}, ffr_before[] = {ffr(0), ffr(1)};
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, kZmm, c.f, chain, chain, c.count, c.max, 7, 0));
        // FIFO 37 gives r = 1 and bit 5, a mask of 0x20.
        const ZV_U32 r = c.f >> 5, bit = 1u << (c.f & 31);
        EXPECT_EQ(c.empty, (fer(r) & bit) != 0);
        EXPECT_EQ(c.full, (ffr(r) & bit) != 0);
        /* No other FIFO's flag moves. */
        EXPECT_EQ(fer_before[r] & ~bit, fer(r) & ~bit);
        EXPECT_EQ(ffr_before[r] & ~bit, ffr(r) & ~bit);
        // The flag register that does not hold this FIFO must not change at all.
        EXPECT_EQ(fer_before[1 - r], fer(1 - r));
    }
}

TEST_F(Fifo, FlagsComeFromTheShadowsWithCapability3)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HOSTCMD_ZMM, 1));
    model().set_reg(kZmm, Zmm::kFer + 4, 0x12345678); /* the register is not read */
    model().set_reg(kZmm, Zmm::kFfr + 4, 0x12345678);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, kZmm, 33, 0x20000000, 0x20000000, 4, 4, 7, 0));
    // FIFO 33 is bit 1 of register 1. A count of 4 with a maximum of 4 is full and not empty, so
    // the empty flags go from 0xFFFFFFFF to 0xFFFFFFFD and the full flags from 0 to 2. Starting
    // from the register's 0x12345678 would give other values.
    EXPECT_EQ(0xFFFFFFFDu, fer(1));
    EXPECT_EQ(0x00000002u, ffr(1));
    // The shadows hold two words per ZMM, so ZMM 1 with register 1 is index 3. They must follow
    // what was written, since the next change starts from them.
    EXPECT_EQ(0xFFFFFFFDu, zvi_fer_shadow[kZmm * 2 + 1]);
    EXPECT_EQ(0x00000002u, zvi_ffr_shadow[kZmm * 2 + 1]);
    // Puts the shadows back to all empty and none full, so that FIFO 33's bits do not carry over
    // to a later user of these arrays.
    zvi_fer_shadow[kZmm * 2 + 1] = 0xFFFFFFFFu;
    zvi_ffr_shadow[kZmm * 2 + 1] = 0;
}

TEST_F(Fifo, SecondAllocateIsAConflictAndLeavesTheRegisters)
{
    allocate_empty(20);
    chip.clear_writes();
    // Owner and maximum differ from the first claim (3 and 9 against 7 and 0xFFFF), so the checks
    // below would show a partial overwrite.
    EXPECT_EQ(zmm_status_of(ZV_ERR_RESOURCE_CONFLICT),
              ZVI_ZmmFifoAllocate(0, kZmm, 20, 0x20000040, 0x20000040, 1, 9, 3, 5));
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_EQ(7u, manager()->entries[kZmm][20].owner);
    EXPECT_EQ(0xFFFFu, model().reg(kZmm, Zmm::kMax + 4 * 20));
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("ZVI_ZmmFifoAllocate", raised()[0].function);
}

TEST_F(Fifo, ElementsComeOutInTheOrderTheyWentIn)
{
    allocate_empty(6);
    const auto in = buffers(5);
    for (ZV_U32 e : in)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 6, e, host(kZmm, e), 1));
    EXPECT_EQ(in, model().elements(kZmm, 6)); /* linked through word 0 */
    EXPECT_EQ(in[1], chip.mem32(kZmm, in[0]));
    // The command word carries the FIFO number but not the element, so five puts give five equal
    // words: 0x40000000 | 6 << 20 is 0x40600000, plus the busy bit. The allocation issued no
    // command of its own.
    EXPECT_EQ(std::vector<ZV_U32>(5, 0x40000000u | 6u << 20 | ZVI_ZMM_CMD_BUSY), commands_to(kZmm));

    ZV_U32 count = 0;
    // Asking for the state must not disturb the queue here, as the drain below still expects the
    // original order. With ZVI_CAP_READ_FIFO_COUNTER set, the head would move to the tail.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoState(0, kZmm, 6, &count));
    EXPECT_EQ(5u, count);
    EXPECT_EQ(in, drain(6));
    EXPECT_EQ(0u, model().reg(kZmm, Zmm::kCounter + 4 * 6));
    EXPECT_NE(0u, fer(0) & 1u << 6); /* empty again */
}

TEST_F(Fifo, GetTakesFromAChainGivenAtAllocation)
{
    /* A pool's buffers linked through word 0, handed to the FIFO at once. */
    const auto chain = buffers(3, 0x20000);
    // Only the first two are linked. The last keeps its dirty word 0xDEAD0002, which does no harm
    // because the count of 3 bounds the chain and the next put overwrites that word.
    for (int i = 0; i < 2; i++)
        chip.set_mem32(kZmm, chain[i], chain[i + 1]);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, kZmm, 10, chain[0], chain[2], 3, 0xFFFF, 7, 0));
    const ZV_U32 extra = bus_address(kZmm, 0x30000);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 10, extra, 0, 0));
    EXPECT_EQ(extra, chip.mem32(kZmm, chain[2])); /* behind the old tail */
    EXPECT_EQ((std::vector<ZV_U32>{chain[0], chain[1], chain[2], extra}), drain(10));
}

TEST_F(Fifo, ClearLinkZeroesWordZeroBeforeThePut)
{
    allocate_empty(11);
    const auto e = buffers(2);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 11, e[0], host(kZmm, e[0]), 1));
    // This has to be checked before the second put, which links e[1] behind e[0] by writing its
    // address into this very word.
    EXPECT_EQ(0u, chip.mem32(kZmm, e[0]));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 11, e[1], host(kZmm, e[1]), 0));
    EXPECT_EQ(0xDEAD0001u, chip.mem32(kZmm, e[1])); /* left as it was */
    /* clear_link without a host address clears nothing and still puts. */
    const auto more = buffers(1, 0x11000);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 11, more[0], 0, 1));
    EXPECT_EQ(3u, model().elements(kZmm, 11).size());
}

/* Whenever a host address is given, its word is read back once before the
   put (with or without clear_link); without one nothing is read. The count
   is the difference to a put without a host address. */
TEST_F(Fifo, AGivenHostAddressIsReadBackOnce)
{
    allocate_empty(12);
    const auto e = buffers(3);
    const auto reads_of = [&](ZV_U32 element, uintptr_t host_address, ZV_U32 clear_link) {
        const zsim::BusCounts before = chip.bus_counts();
        // EXPECT, not ASSERT: ASSERT returns without a value, which does not compile in a lambda
        // that returns a count.
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 12, element, host_address, clear_link));
        return chip.bus_counts().since(before).memory_reads();
    };
    const std::uint64_t bare = reads_of(e[0], 0, 0);
    EXPECT_EQ(bare + 1, reads_of(e[1], host(kZmm, e[1]), 0));
    EXPECT_EQ(bare + 1, reads_of(e[2], host(kZmm, e[2]), 1));
}

TEST_F(Fifo, ElementNotAMultipleOf8IssuesNoCommand)
{
    allocate_empty(2);
    chip.clear_writes();
    // 0x1004 is aligned to a word but not to 8 bytes, so a check for multiples of 4 alone would
    // let it through.
    for (ZV_U32 offset : {0x1004u, 0x1001u, 0x1002u}) {
        SCOPED_TRACE(offset);
        const ZV_U32 e = bus_address(kZmm, offset);
        // Rounding down to a word gives the link that would be cleared: 0x1001 and 0x1002 both
        // give 0x1000.
        chip.set_mem32(kZmm, e & ~3u, 0x55555555);
        EXPECT_EQ(zmm_status_of(ZV_ERR_ZDRV), ZVI_ZmmFifoPut(0, kZmm, 2, e, host(kZmm, e & ~3u), 1));
        EXPECT_EQ(0x55555555u, chip.mem32(kZmm, e & ~3u)); /* link not cleared either */
    }
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_EQ(0u, model().executed(kZmm));
}

TEST_F(Fifo, FullAndEmptyAreReported)
{
    // With a maximum of 2, the third put is the first to be refused.
    allocate_empty(30, 2);
    const auto e = buffers(3);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 30, e[0], 0, 0));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 30, e[1], 0, 0));
    EXPECT_NE(0u, ffr(0) & 1u << 30);
    // Dropped here so that the count of one below belongs to the refused put alone.
    raised().clear();
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_ZmmFifoPut(0, kZmm, 30, e[2], 0, 0));
    EXPECT_EQ((std::vector<ZV_U32>{e[0], e[1]}), model().elements(kZmm, 30));
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("ZVI_ZmmFifoPut", raised()[0].function);

    EXPECT_EQ((std::vector<ZV_U32>{e[0], e[1]}), drain(30));
    ZV_U32 element = 0xABCDEF;
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_GET), ZVI_ZmmFifoGet(0, kZmm, 30, &element));
    EXPECT_EQ(0xABCDEFu, element); /* not written */

    /* The knobs: a FIFO with room that refuses, one with elements that has none to give. */
    allocate_empty(31);
    // e[2] is free to use, since FIFO 30 refused it.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 31, e[2], 0, 0));
    model().force_full(kZmm, 31, true);
    model().force_empty(kZmm, 31, true);
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_ZmmFifoPut(0, kZmm, 31, e[0], 0, 0));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_GET), ZVI_ZmmFifoGet(0, kZmm, 31, &element));
    EXPECT_EQ(std::vector<ZV_U32>{e[2]}, model().elements(kZmm, 31));
}

TEST_F(Fifo, AnElementOutsideTheBusIsRefusedNotLost)
{
    allocate_empty(29);
    const auto e = buffers(1);
    raised().clear();
    // 0xFFFFFFF8 is a multiple of 8, so it passes the alignment check and is refused as a put
    // error, not as ZV_ERR_ZDRV.
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_ZmmFifoPut(0, kZmm, 29, 0xFFFFFFF8u, 0, 0));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_ZmmFifoPutHostCmd(0, kZmm, 29, 0xFFFFFFF8u));
    EXPECT_TRUE(model().elements(kZmm, 29).empty());
    // The refusals must leave the FIFO usable: a good element still goes in and is the only one
    // there.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 29, e[0], 0, 0));
    EXPECT_EQ(std::vector<ZV_U32>{e[0]}, model().elements(kZmm, 29));
}

TEST_F(Fifo, FifosNeverAllocatedOrOutsideTheTableAreRefused)
{
    ZV_U32 element = 0;
    const ZV_U32 e = bus_address(kZmm, 0x1000);
    struct Case {
        ZV_U8 zmm;
        ZV_U32 f;
        ZV_U32 put, get; /* codes */
    };
    // The same unusable FIFO is reported differently by direction: a put fails as a put, a get as
    // uninitialized. 64 is the first number past the table and 4 the first ZMM past the buses, and
    // there both directions agree.
    const Case cases[] = {
        {kZmm, 0, ZV_ERR_ZMM_FIFO_PUT, ZV_ERR_ZMM_FIFO_UNINITIALIZED},  /* free */
        {kZmm, 50, ZV_ERR_ZMM_FIFO_PUT, ZV_ERR_ZMM_FIFO_UNINITIALIZED}, /* absent */
        {kZmm, 64, ZV_ERR_OUT_OF_RANGE, ZV_ERR_OUT_OF_RANGE},
        {4, 0, ZV_ERR_BAD_BUS_NUMBER, ZV_ERR_BAD_BUS_NUMBER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(zmm_status_of(c.put), ZVI_ZmmFifoPut(0, c.zmm, c.f, e, 0, 0));
        EXPECT_EQ(zmm_status_of(c.get), ZVI_ZmmFifoGet(0, c.zmm, c.f, &element));
        EXPECT_EQ(zmm_status_of(c.get), ZVI_ZmmFifoGroupGet(0, c.zmm, c.f, &element));
    }
    EXPECT_EQ(zmm_status_of(ZV_ERR_OUT_OF_RANGE), ZVI_ZmmFifoPutHostCmd(0, kZmm, 64, e));
    EXPECT_TRUE(chip.writes().empty());

    /* Before system init there is no manager: nothing was ever allocated. */
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_ZmmFifoPut(1, kZmm, 0, e, 0, 0));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_UNINITIALIZED), ZVI_ZmmFifoGet(1, kZmm, 0, &element));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZDRV), ZVI_ZmmFifoAllocate(1, kZmm, 0, 0, 0, 0, 0xFFFF, 7, 0));
}

/* The FIFO services under the names the interworking code calls them by:
   the claim the iTDM receive thread makes (FIFO 3 of unit 0, start, end and
   counter 0, maximum 0xFFFF, owner 28), and the put that gives an element
   back with its link word cleared. */
TEST_F(Fifo, ServiceNamesClaimAndPutAsTheZmmServices)
{
    ASSERT_EQ(ZV_OK, ZVI_RuvFifoAllocate(0, 0, 3, 0, 0, 0, 0xFFFF, 28, 0));
    const ZVI_fifo_entry &e = manager()->entries[0][3];
    EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, e.state);
    EXPECT_EQ(28u, e.owner);
    EXPECT_EQ(0xFFFFu, model().reg(0, Zmm::kMax + 4 * 3));
    chip.clear_writes();
    // A repeat with identical arguments and the same owner is still a conflict, so a claim cannot
    // simply be made twice.
    EXPECT_EQ(zmm_status_of(ZV_ERR_RESOURCE_CONFLICT), ZVI_RuvFifoAllocate(0, 0, 3, 0, 0, 0, 0xFFFF, 28, 0));
    EXPECT_TRUE(chip.writes().empty());

    allocate_empty(13);
    const auto b = buffers(2);
    ASSERT_EQ(ZV_OK, ZVI_RuvFifoPut(0, kZmm, 13, b[0], host(kZmm, b[0]), 1));
    EXPECT_EQ(0u, chip.mem32(kZmm, b[0])); /* the link, cleared before the put */
    ASSERT_EQ(ZV_OK, ZVI_RuvFifoPut(0, kZmm, 13, b[1], host(kZmm, b[1]), 0));
    EXPECT_EQ(0xDEAD0001u, chip.mem32(kZmm, b[1]));
    EXPECT_EQ((std::vector<ZV_U32>{b[0], b[1]}), drain(13));

    /* Refusals: a FIFO not set up, an element not a multiple of 8; a unit or
       bus number the chip cannot have does not wrap onto another one. */
    chip.clear_writes();
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_RuvFifoPut(0, kZmm, 14, b[0], 0, 0));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZDRV), ZVI_RuvFifoPut(0, kZmm, 13, b[0] + 4, 0, 0));
    // In 8 bits, 256 + 1 would become 1 and the 256 below would become 0, both real buses. The
    // number has to be checked before it is narrowed.
    EXPECT_EQ(zmm_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_RuvFifoPut(0, 256 + kZmm, 13, b[0], 0, 0));
    EXPECT_EQ(zmm_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_RuvFifoAllocate(0, 256, 4, 0, 0, 0, 0xFFFF, 28, 0));
    EXPECT_NE(ZVI_FIFO_STATE_ALLOCATED, manager()->entries[0][4].state);
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(Fifo, GroupGetTakesFromTheGroupOfFour)
{
    for (ZV_U32 f = 16; f < 20; f++)
        allocate_empty(f);
    const auto e = buffers(2);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 18, e[0], 0, 0));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 19, e[1], 0, 0));
    chip.clear_writes();
    ZV_U32 element = 0;
    // Any member names its group: f >> 2 is 4 for 16 to 19, so the command is 0x30000000 | 4 <<
    // 22, or 0x31000000. FIFO 17 is itself empty, yet the call returns the element of FIFO 18,
    // then the next call that of FIFO 19.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGroupGet(0, kZmm, 17, &element));
    EXPECT_EQ(0x30000000u | 4u << 22 | ZVI_ZMM_CMD_BUSY, commands_to(kZmm).at(0));
    EXPECT_EQ(e[0], element);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGroupGet(0, kZmm, 16, &element));
    EXPECT_EQ(e[1], element);
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_GET), ZVI_ZmmFifoGroupGet(0, kZmm, 19, &element));
}

TEST_F(Fifo, StateByCommandPutsTheElementBackAtTheTail)
{
    allocate_empty(40);
    const auto e = buffers(3);
    for (ZV_U32 x : e)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, kZmm, 40, x, 0, 0));

    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_READ_FIFO_COUNTER, 1));
    chip.clear_writes();
    ZV_U32 count = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoState(0, kZmm, 40, &count));
    // The count includes the element that was taken out and put back.
    EXPECT_EQ(3u, count);
    const ZV_U32 get = 0x38000000u | 40u << 20, put = 0x40000000u | 40u << 20;
    // One get and one put: 0x3A800000 and 0x42800000, each with the busy bit.
    EXPECT_EQ((std::vector<ZV_U32>{get | ZVI_ZMM_CMD_BUSY, put | ZVI_ZMM_CMD_BUSY}), commands_to(kZmm));
    EXPECT_EQ((std::vector<ZV_U32>{e[1], e[2], e[0]}), model().elements(kZmm, 40));

    /* Empty: count 0 and nothing put back. */
    allocate_empty(41);
    chip.clear_writes();
    count = 9;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoState(0, kZmm, 41, &count));
    EXPECT_EQ(0u, count);
    // The get alone, which finds nothing.
    EXPECT_EQ(1u, commands_to(kZmm).size());

    /* The element cannot go back. */
    model().force_full(kZmm, 40, true);
    // The get has already succeeded by then, so the caller sees the error of the put that follows
    // it.
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_ZmmFifoState(0, kZmm, 40, &count));
}

/* ---- SED mode ------------------------------------------------------------------- */

class SedFifo : public ZmmTest {
protected:
    // Sets the bus first and then builds the FIFO table again, because the initialization is what
    // turns os_enet_bus into held entries. The setting is shared by all chips, while the table is
    // rebuilt for one chip only.
    void rebuild(ZV_U32 chip_index, ZV_U8 os_bus)
    {
        ZVI_RegistryGlobalLockGet()->os_enet_bus = os_bus;
        ASSERT_EQ(ZV_OK, ZVI_FifoInitialize(chip_index));
    }
};

TEST_F(SedFifo, BoardSupportFifosAreHeldAndRefused)
{
    rebuild(0, 1);
    for (ZV_U32 f : {13u, 48u}) {
        SCOPED_TRACE(f);
        const ZVI_fifo_entry &entry = manager()->entries[1][f];
        EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, entry.state);
        EXPECT_EQ(ZVI_FIFO_OWNER_BSP, entry.owner);
        ZV_U32 element = 0;
        EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_IN_USE_BY_BSP), ZVI_ZmmFifoPut(0, 1, f, bus_address(1, 0x100), 0, 0));
        EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_IN_USE_BY_BSP), ZVI_ZmmFifoGet(0, 1, f, &element));
        EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_FIFO_IN_USE_BY_BSP), ZVI_ZmmFifoGroupGet(0, 1, f, &element));
        EXPECT_EQ(zmm_status_of(ZV_ERR_RESOURCE_CONFLICT), ZVI_ZmmFifoAllocate(0, 1, f, 0, 0, 0, 0xFFFF, 7, 0));
    }
    // The log was not cleared after the rebuild, so this covers the rebuild as well as the
    // refusals.
    EXPECT_TRUE(chip.writes().empty());
    /* The same FIFOs of the other buses are the driver's. */
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, manager()->entries[0][13].state);
    // FIFO 48 is absent on an ordinary bus, so on the operating system's bus it is held although
    // the driver could not have allocated it.
    EXPECT_EQ(ZVI_FIFO_STATE_ABSENT, manager()->entries[0][48].state);
}

TEST_F(SedFifo, OnlyChip0SharesFifosWithTheOperatingSystem)
{
    bring_up(1);
    // The same bus number that held FIFOs 13 and 48 on chip 0 holds nothing on chip 1.
    rebuild(1, 1);
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, manager(1)->entries[1][13].state);
    EXPECT_EQ(ZVI_FIFO_STATE_ABSENT, manager(1)->entries[1][48].state);
    // The buses are 0 to 3, so 5 matches none of them and even chip 0 keeps its FIFOs.
    rebuild(0, 5);
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, manager(0)->entries[1][13].state);
}

} // namespace
