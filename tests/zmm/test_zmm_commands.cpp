// The host-command routine (busy bit, order of the three words, time-outs,
// missing ZMMs), TRS images and the atomic operations on big-endian memory.
#define ZVI_SOURCE "../tests/zmm/test_zmm_commands"
#include <gtest/gtest.h>

#include <cstring>

#include "zmm_fixture.h"

namespace {

using Zmm = zsim::Zmm;

class HostCommand : public ZmmTest {
protected:
    /* A model with no command running on ZMM n, and empty logs. */
    void fresh(ZV_U32 n)
    {
        /* A fine clock, so that a 1 us wait costs about 1 us of virtual time. */
        chip.set_cycles_per_read(9);
        model().reset();
        model().set_reg(n, Zmm::kCommand, 0);
        chip.clear_writes();
        raised().clear();
    }
};

TEST_F(HostCommand, WritesDataAddressThenCommandWithBusyAndReadsTheResults)
{
    const ZV_U32 word = bus_address(2, 0x100);
    chip.set_mem32(2, word, 0x11112222);
    ZV_U32 command = ZVI_ZMM_CMD_SWAP, data = 0xCAFEF00D, address = word;
    ASSERT_EQ(ZV_OK, ZVI_ZmmHostCmdLocal(0, 2, &command, &data, &address));

    const auto w = writes_to_zmm(2);
    ASSERT_EQ(3u, w.size());
    EXPECT_EQ(Zmm::kData, w[0].offset);
    EXPECT_EQ(0xCAFEF00Du, w[0].value);
    EXPECT_EQ(Zmm::kAddress, w[1].offset);
    EXPECT_EQ(word, w[1].value);
    EXPECT_EQ(Zmm::kCommand, w[2].offset);
    EXPECT_EQ(ZVI_ZMM_CMD_SWAP | ZVI_ZMM_CMD_BUSY, w[2].value);

    EXPECT_EQ(ZVI_ZMM_CMD_SWAP, command); /* busy clear, result 0 */
    EXPECT_EQ(0x11112222u, data);
    EXPECT_EQ(word, address);
    EXPECT_EQ(0xCAFEF00Du, chip.mem32(2, word));
    EXPECT_EQ(1u, model().executed(2));
    EXPECT_TRUE(raised().empty());
}

/* The busy bit is polled at most 5,000 times 1 us apart, before and after. */
TEST_F(HostCommand, BusyBeforeTheCommandIsWaitedForUpToTheBound)
{
    struct Case {
        unsigned busy_polls; /* polls that still see the other command running */
        ZV_status expect;
    };
    const Case cases[] = {
        {0, ZV_OK}, {3, ZV_OK}, {5000, ZV_OK}, {5001, zmm_status_of(ZV_ERR_PREVIOUS_ZMM_HOST_CMD_FAILED)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.busy_polls);
        fresh(1);
        if (c.busy_polls) {
            model().previous(1).answer_after(c.busy_polls);
            model().busy_before(1);
        }
        const uint64_t before = chip.elapsed_us();
        EXPECT_EQ(c.expect, ZVI_ZmmTrsWrite(0, 1, 5, bus_address(1, 0x800)));
        const uint64_t waited = chip.elapsed_us() - before;
        EXPECT_GE(waited, std::min(c.busy_polls, 5000u));
        EXPECT_LE(waited, std::min(c.busy_polls, 5000u) * 21 / 20 + 2);
        if (c.expect == ZV_OK) {
            EXPECT_EQ(1u, model().executed(1));
        } else {
            EXPECT_TRUE(writes_to_zmm(1).empty()); /* nothing written */
            ASSERT_EQ(1u, raised().size());
            EXPECT_EQ(kSource, raised()[0].file);
            EXPECT_EQ("ZVI_ZmmHostCmdLocal", raised()[0].function);
        }
    }
}

TEST_F(HostCommand, BusyAfterTheCommandIsWaitedForUpToTheBound)
{
    ZV_U32 f = 9;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, 1, f, 0, 0, 0, 0xFFFF, 3, 0));
    struct Case {
        bool never;
        unsigned polls;
        ZV_status expect;
    };
    const Case cases[] = {{false, 1, ZV_OK},
                          {false, 5000, ZV_OK},
                          {false, 6000, zmm_status_of(ZV_ERR_ZMM_HOST_CMD_FAILED)},
                          {true, 0, zmm_status_of(ZV_ERR_ZMM_HOST_CMD_FAILED)}};
    ZV_U32 puts_done = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.polls);
        fresh(1);
        if (c.never)
            model().completion(1).never();
        else
            model().completion(1).answer_after(c.polls);
        const uint64_t before = chip.elapsed_us();
        const ZV_U32 element = bus_address(1, 0x1000 + 64 * puts_done);
        EXPECT_EQ(c.expect, ZVI_ZmmFifoPut(0, 1, f, element, 0, 0));
        const uint64_t waited = chip.elapsed_us() - before;
        const unsigned polls = std::min(c.polls ? c.polls : 5000u, 5000u);
        EXPECT_GE(waited, polls);
        EXPECT_LE(waited, polls * 21 / 20 + 2); /* about 5 ms at most */
        EXPECT_EQ(1u, commands_to(1).size()); /* written once, never retried */
        if (c.expect == ZV_OK) {
            puts_done++;
        } else {
            /* The put went nowhere: the error is raised once, where the
               busy bit was seen, and passed up unchanged. */
            ASSERT_EQ(1u, raised().size());
            EXPECT_EQ("ZVI_ZmmHostCmdLocal", raised()[0].function);
            EXPECT_EQ(static_cast<ZV_U32>(ZV_ERR_ZMM_HOST_CMD_FAILED), raised()[0].code);
        }
        if (c.never || c.polls > 5000) {
            EXPECT_EQ(0u, model().executed(1));
        }
    }
    EXPECT_EQ(puts_done, model().reg(1, Zmm::kCounter + 4 * f));
}

TEST_F(HostCommand, NoRegisterOfAMissingZmmIsWritten)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_BUS_AVAILABLE, 2, 0));
    chip.clear_writes();
    const ZV_U32 a = bus_address(2, 0x40);
    ZV_U32 mask = 1, result = 0;
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZDRV), ZVI_ZmmTrsWrite(0, 2, 0, a));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZDRV), ZVI_ZmmAtomicBitSet(0, 2, 1, a));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZDRV), ZVI_ZmmAtomicAndWithMask(0, 2, &mask, a));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZDRV), ZVI_ZmmAtomicSwap(0, 2, a, 5, &result));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZDRV), ZVI_ZmmFifoAllocate(0, 2, 4, 0, 0, 0, 0xFFFF, 3, 0));
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, manager()->entries[2][4].state); /* nothing claimed */
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_EQ(1u, mask);
    EXPECT_EQ(0u, result);

    /* A ZMM number beyond the four memory buses. */
    EXPECT_EQ(zmm_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_ZmmTrsWrite(0, 4, 0, a));
    EXPECT_EQ(zmm_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_ZmmFifoAllocate(0, 7, 4, 0, 0, 0, 0xFFFF, 3, 0));
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(HostCommand, UnmappedRegisterWindowIsReported)
{
    ZVI_RegistryChipBlockGet(1)->register_base.valid = 0;
    EXPECT_EQ(zmm_status_of(ZV_ERR_RIF_BUS_UNINITIALIZED), ZVI_ZmmTrsRead(1, 0, 0, bus_address(0, 0)));
    EXPECT_TRUE(chip.writes().empty());
}

/* ---- TRS images ---------------------------------------------------------------- */

class Trs : public ZmmTest {};

TEST_F(Trs, ImagesMoveBetweenChipMemoryAndTheTrs)
{
    const ZV_U32 image = bus_address(0, 0x2000), back = bus_address(0, 0x3000);
    for (ZV_U32 i = 0; i < 256; i++)
        chip.set_mem32(0, image + 4 * i, 0xA5000000u | i);
    ASSERT_EQ(ZV_OK, ZVI_ZmmTrsWrite(0, 0, 63, image));
    EXPECT_EQ(0x48000000u | 63u << 20 | ZVI_ZMM_CMD_BUSY, commands_to(0).at(0));
    EXPECT_EQ(0xA5000000u, model().trs_word(63, 0));
    EXPECT_EQ(0xA50000FFu, model().trs_word(63, 255));

    model().set_trs_word(63, 6, 63);
    ASSERT_EQ(ZV_OK, ZVI_ZmmTrsRead(0, 0, 63, back));
    EXPECT_EQ(0x50000000u | 63u << 20 | ZVI_ZMM_CMD_BUSY, commands_to(0).at(1));
    EXPECT_EQ(0xA5000005u, chip.mem32(0, back + 20));
    EXPECT_EQ(63u, chip.mem32(0, back + 24));
    EXPECT_EQ(0xA50000FFu, chip.mem32(0, back + 1020));
    EXPECT_EQ(0u, chip.mem32(0, back + 1024)); /* exactly 1,024 bytes */
}

TEST_F(Trs, MisalignedAddressOrTrsNumberIssuesNothing)
{
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED), ZVI_ZmmTrsWrite(0, 0, 1, bus_address(0, 0x2004)));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED), ZVI_ZmmTrsRead(0, 0, 1, bus_address(0, 0x2001)));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_HOST_CMD_INVALID_TRS_NUM), ZVI_ZmmTrsWrite(0, 0, 64, bus_address(0, 0x2000)));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_HOST_CMD_INVALID_TRS_NUM), ZVI_ZmmTrsRead(0, 0, 0xFFFFFFFF, bus_address(0, 0x2000)));
    EXPECT_TRUE(chip.writes().empty());
}

/* ---- atomics ------------------------------------------------------------------- */

class Atomic : public ZmmTest {};

/* The caller names a bit of a 32-bit word; the command names a bit of the
   8-byte-aligned double word, whose first word holds bits 63-32. */
TEST_F(Atomic, BitNumbersAreTranslatedToTheDoubleWord)
{
    struct Case {
        bool set;
        ZV_U32 bit, offset;       /* the caller's */
        ZV_U32 command, address;  /* what is issued (address as an offset) */
    };
    const Case cases[] = {
        {true, 3, 0x104, 0x10300000, 0x100},  {true, 3, 0x108, 0x12300000, 0x108},
        {true, 31, 0x10C, 0x11F00000, 0x108}, {true, 0, 0x110, 0x12000000, 0x110},
        {false, 3, 0x104, 0x18300000, 0x100}, {false, 31, 0x108, 0x1BF00000, 0x108},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        chip.clear_writes();
        const ZV_U32 word = bus_address(1, c.offset);
        chip.set_mem32(1, word, c.set ? 0 : 0xFFFFFFFF);
        chip.set_mem32(1, word ^ 4, c.set ? 0 : 0xFFFFFFFF); /* the other word of the pair */
        ASSERT_EQ(ZV_OK, c.set ? ZVI_ZmmAtomicBitSet(0, 1, c.bit, word) : ZVI_ZmmAtomicBitClear(0, 1, c.bit, word));
        const auto w = writes_to_zmm(1);
        ASSERT_EQ(3u, w.size());
        EXPECT_EQ(bus_address(1, c.address), w[1].value);
        EXPECT_EQ(c.command | ZVI_ZMM_CMD_BUSY, w[2].value);
        /* Read back as the chip stores it: only the named bit of the named word. */
        const ZV_U32 bit = 1u << c.bit;
        EXPECT_EQ(c.set ? bit : ~bit, chip.mem32(1, word));
        EXPECT_EQ(c.set ? 0u : 0xFFFFFFFFu, chip.mem32(1, word ^ 4));
    }
}

TEST_F(Atomic, MisalignedOrOutOfRangeIssuesNothing)
{
    ZV_U32 mask = 0xF;
    const ZV_U32 a = bus_address(1, 0x100);
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED), ZVI_ZmmAtomicBitSet(0, 1, 3, a + 2));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED), ZVI_ZmmAtomicBitClear(0, 1, 3, a + 1));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED), ZVI_ZmmAtomicAndWithMask(0, 1, &mask, a + 6));
    /* A bit above 31 would spill into the next word's numbering. */
    EXPECT_EQ(zmm_status_of(ZV_ERR_OUT_OF_RANGE), ZVI_ZmmAtomicBitSet(0, 1, 32, a));
    EXPECT_EQ(zmm_status_of(ZV_ERR_OUT_OF_RANGE), ZVI_ZmmAtomicBitClear(0, 1, 64, a + 4));
    EXPECT_EQ(0xFu, mask);
    EXPECT_TRUE(chip.writes().empty());
}

/* The atomic services under the names the interworking code calls them by:
   bit set 0x10000000 | bit << 20 and clear 0x18000000 | bit << 20 on the
   double word (bit + 32 for the word at the 8-byte boundary), and the add
   that hands back the counter as it was before. */
TEST_F(Atomic, ServiceNamesIssueTheZmmCommands)
{
    const ZV_U32 a = bus_address(1, 0x200);
    chip.set_mem32(1, a, 0);
    chip.set_mem32(1, a + 4, 0xFFFFFFFF);
    ASSERT_EQ(ZV_OK, ZVI_RuvAtomicBitSet(0, 1, 15, a));
    EXPECT_EQ(0x12F00000u | ZVI_ZMM_CMD_BUSY, commands_to(1).back());
    EXPECT_EQ(0x00008000u, chip.mem32(1, a));
    ASSERT_EQ(ZV_OK, ZVI_RuvAtomicBitClear(0, 1, 15, a + 4));
    EXPECT_EQ(0x18F00000u | ZVI_ZMM_CMD_BUSY, commands_to(1).back());
    EXPECT_EQ(0xFFFF7FFFu, chip.mem32(1, a + 4));
    EXPECT_EQ(0x00008000u, chip.mem32(1, a));

    chip.set_mem32(1, a, 0x00020001);
    ZV_U32 old = 0;
    ASSERT_EQ(ZV_OK, ZVI_RuvAtomicIncrement(0, 1, 4, a, &old));
    EXPECT_EQ(0x00020001u, old);
    EXPECT_EQ(0x00020002u, chip.mem32(1, a));

    chip.clear_writes();
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED), ZVI_RuvAtomicBitSet(0, 1, 3, a + 2));
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED), ZVI_RuvAtomicBitClear(0, 1, 3, a + 1));
    /* A bus number the chip cannot have does not wrap onto bus 1. */
    EXPECT_EQ(zmm_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_RuvAtomicBitSet(0, 257, 3, a));
    EXPECT_EQ(zmm_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_RuvAtomicIncrement(0, 257, 4, a, &old));
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_EQ(0x00020002u, chip.mem32(1, a));
}

TEST_F(Atomic, AndSwapIncrementAndDecrementWorkOnBigEndianMemory)
{
    const ZV_U32 a = bus_address(3, 0x400);
    chip.set_mem32(3, a, 0xF0F0F0F0);
    ZV_U32 mask = 0xFF00FF00;
    ASSERT_EQ(ZV_OK, ZVI_ZmmAtomicAndWithMask(0, 3, &mask, a));
    EXPECT_EQ(0xF000F000u, chip.mem32(3, a));
    EXPECT_EQ(0xF0F0F0F0u, mask); /* the data register's result */
    EXPECT_EQ(ZVI_ZMM_CMD_AND_MASK | ZVI_ZMM_CMD_BUSY, commands_to(3).back());

    ZV_U32 result = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmAtomicSwap(0, 3, a, 0x01020304, &result));
    EXPECT_EQ(0xF000F000u, result);
    EXPECT_EQ(0x01020304u, chip.mem32(3, a));
    ASSERT_EQ(ZV_OK, ZVI_ZmmAtomicSwap(0, 3, a, 7, nullptr));
    EXPECT_EQ(7u, chip.mem32(3, a));

    /* 32-bit counter; any size other than 1 selects it. */
    ASSERT_EQ(ZV_OK, ZVI_ZmmAtomicIncrement(0, 3, 4, a, &result));
    EXPECT_EQ(8u, chip.mem32(3, a));
    EXPECT_EQ(ZVI_ZMM_CMD_INCREMENT32 | ZVI_ZMM_CMD_BUSY, commands_to(3).back());
    ASSERT_EQ(ZV_OK, ZVI_ZmmAtomicDecrement(0, 3, 0, a, nullptr));
    EXPECT_EQ(ZVI_ZMM_CMD_DECREMENT32 | ZVI_ZMM_CMD_BUSY, commands_to(3).back());
    EXPECT_EQ(7u, chip.mem32(3, a));

    /* 16-bit counter in the second half-word: the first is left alone. */
    chip.set_mem32(3, a, 0x1234FFFF);
    ASSERT_EQ(ZV_OK, ZVI_ZmmAtomicIncrement(0, 3, 1, a + 2, &result));
    EXPECT_EQ(ZVI_ZMM_CMD_INCREMENT16 | ZVI_ZMM_CMD_BUSY, commands_to(3).back());
    EXPECT_EQ(0x12340000u, chip.mem32(3, a));
    EXPECT_EQ(0xFFFFu, result);
    ASSERT_EQ(ZV_OK, ZVI_ZmmAtomicDecrement(0, 3, 1, a, nullptr));
    EXPECT_EQ(ZVI_ZMM_CMD_DECREMENT16 | ZVI_ZMM_CMD_BUSY, commands_to(3).back());
    EXPECT_EQ(0x12330000u, chip.mem32(3, a));
}

TEST_F(Atomic, HalfWordFixAddressesTheCounterWord)
{
    const ZV_U32 a = bus_address(1, 0x200);
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HALFWORD_ZMM, 1));
    struct Case {
        ZV_U32 size, offset, issued;
    };
    const Case cases[] = {{1, 2, 0}, {1, 0, 0}, {1, 6, 4}, {4, 2, 2} /* 32-bit: unchanged */};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        chip.clear_writes();
        ASSERT_EQ(ZV_OK, ZVI_ZmmAtomicIncrement(0, 1, c.size, a + c.offset, nullptr));
        EXPECT_EQ(a + c.issued, writes_to_zmm(1).at(1).value);
    }
}

TEST_F(Atomic, DecrementAmountRepeatsAndStopsAtTheFirstFailure)
{
    const ZV_U32 a = bus_address(1, 0x300);
    chip.set_mem32(1, a, 10);
    ASSERT_EQ(ZV_OK, ZVI_ZmmAtomicDecrementAmount(0, 1, 4, a, 3));
    EXPECT_EQ(7u, chip.mem32(1, a));
    EXPECT_EQ(3u, commands_to(1).size());

    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_ZmmAtomicDecrementAmount(0, 1, 4, a, 0));
    EXPECT_TRUE(chip.writes().empty());

    /* The first command never completes: no second one is issued. */
    model().completion(1).never();
    EXPECT_EQ(zmm_status_of(ZV_ERR_ZMM_HOST_CMD_FAILED), ZVI_ZmmAtomicDecrementAmount(0, 1, 4, a, 3));
    EXPECT_EQ(1u, commands_to(1).size());
    EXPECT_EQ(7u, chip.mem32(1, a));
}

} // namespace
