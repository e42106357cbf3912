// The TGU control word and its builders, the receive-mux checks, and the
// run-time register paths: enable, disable, TCR3, request counters.
#include <gtest/gtest.h>

#include <functional>

#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "memory/memory_fixture.h"
#include "tgu_fixture.h"

namespace {

using Tgu = zsim::Tgu;

// Two layers are tested here. The setters change only the entry in memory, while enable, disable,
// the TCR3 update and the direct helpers reach the registers. Comparing tgu().entry with reg()
// therefore shows which layer a call touched.
class Registers : public TguTest {
protected:
    // Reads the simulated register itself, so the result does not depend on the driver's own
    // accessors.
    ZV_U32 reg(ZV_U32 t, ZV_U32 word_offset) { return chip.peek(zsim::REGISTERS, Tgu::reg(t, word_offset)); }
};

/* ---- the control word ------------------------------------------------------- */

TEST_F(Registers, ThreadModeSetOrsTheFieldsIntoTheEntry)
{
    // The fields are added to what the word already holds, so the 0x45 set beforehand must still
    // be there afterwards.
    ZVI_tgu_entry &e = tgu().entry[5];
    e.control = 0x00000045; /* a low field set before */
    ASSERT_EQ(ZV_OK, ZVI_HwTguThreadModeSet(&tgu(), 5, 1, 2, 12, 1, 2, 0x9A, 0xC));
    /* enable | mode 2 | flag | top C | ZMM (2*4+3) | source 12 | entry 9A | low 45 */
    EXPECT_EQ(0x80000000u | (2u << 29) | (1u << 28) | (0xCu << 24) | (0xBu << 20) | (12u << 16) | (0x9Au << 8) | 0x45u,
              e.control);
    // The call names no unit: the 0xB in bits 31-28 follows from unit 2 in the control word, so
    // the mode has to be set first. The 1 becomes bit 6, and with FIFO 7 the low byte is 0x47.
    ASSERT_EQ(ZV_OK, ZVI_HwTguThreadZmmSet(&tgu(), 5, 1, 7));
    EXPECT_EQ(0xB0000047u, e.thread);
    // The thread word is replaced, not ORed; otherwise bit 6 and the old FIFO number would remain.
    ASSERT_EQ(ZV_OK, ZVI_HwTguThreadZmmSet(&tgu(), 5, 0, 3));
    EXPECT_EQ(0xB0000003u, e.thread);
}

/* Binding a timer thread to a FIFO of a memory unit: bits 31-28 carry that
   unit's request code (unit * 4 + 3, as in the mode word), the FIFO sits in
   the low bits, and the unit never shows up as the empty flag (bit 6). */
TEST_F(Registers, ThreadFifoBindingNamesTheUnitNotTheEmptyFlag)
{
    struct Case {
        ZV_U32 t, unit, fifo;
        ZV_U32 thread; /* the entry's thread word afterwards */
    };
    // For the last case, unit 3 gives 3 * 4 + 3 = 15, the leading F, and FIFO 47 is 0x2F. Even
    // this highest FIFO stays below bit 6.
    const Case cases[] = {
        {3, 0, 3, 0x30000003u},  /* the interworking receive thread: unit 0, FIFO 3 */
        {4, 0, 1, 0x30000001u},
        {7, 1, 2, 0x70000002u},
        {8, 3, 47, 0xF000002Fu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        ZVI_tgu_entry &e = tgu().entry[c.t];
        ASSERT_EQ(ZV_OK, ZVI_HwTguThreadModeSet(&tgu(), c.t, 1, 2, 11, 1, c.unit, 0x47, 0));
        ASSERT_EQ(ZV_OK, ZVI_HwTguThreadRuvSet(&tgu(), c.t, c.unit, c.fifo));
        EXPECT_EQ(c.thread, e.thread);
        EXPECT_EQ(0u, e.thread & 0x40u);
    }

    /* Refused calls leave the entry as it was. */
    ZVI_tgu_entry &e = tgu().entry[8];
    // Entry 8 still holds the word of the last case, so a refused call that wrote anything would
    // change 0xF000002F. TGU 16 and unit 4 are each one past the last valid number.
    EXPECT_EQ(tgu_status_of(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX), ZVI_HwTguThreadRuvSet(&tgu(), 16, 0, 3));
    EXPECT_EQ(tgu_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_HwTguThreadRuvSet(&tgu(), 8, 4, 3));
    EXPECT_EQ(0xF000002Fu, e.thread);
}

TEST_F(Registers, SmallFieldSetters)
{
    ZVI_tgu_entry &e = tgu().entry[9];
    // Mode 2 is needed for the next call, since source 13 is a FIFO source.
    e.control = (2u << 29) | (3u << 16) | 0xC0;
    // The source field in bits 19-16 is replaced: had 13 been ORed onto 3, the result would be 15.
    ASSERT_EQ(ZV_OK, ZVI_HwTguRmuxSet(&tgu(), 9, 13));
    EXPECT_EQ((2u << 29) | (13u << 16) | 0xC0, e.control);
    // Puts the TGU's own index into the low bits, turning 0xC0 into 0xC9.
    ASSERT_EQ(ZV_OK, ZVI_HwTguAddrSet(&tgu(), 9));
    EXPECT_EQ((2u << 29) | (13u << 16) | 0xC9, e.control);
    ZV_U32 on = 7;
    // Any nonzero value enables: 5 sets just bit 31, and the getter gives back 1.
    ASSERT_EQ(ZV_OK, ZVI_HwTguEnabledSet(&tgu(), 9, 5));
    ASSERT_EQ(ZV_OK, ZVI_HwTguEnabledGet(&tgu(), 9, &on));
    EXPECT_EQ(1u, on);
    ASSERT_EQ(ZV_OK, ZVI_HwTguEnabledSet(&tgu(), 9, 0));
    ASSERT_EQ(ZV_OK, ZVI_HwTguEnabledGet(&tgu(), 9, &on));
    EXPECT_EQ(0u, on);
    // Switching on and off again must leave mode, source and address as they were.
    EXPECT_EQ((2u << 29) | (13u << 16) | 0xC9, e.control);
}

TEST_F(Registers, FifoSourceNeedsModeTwoAndChangesNothingOtherwise)
{
    ZVI_tgu_entry &e = tgu().entry[2];
    // Source 11 with mode 1 is refused before anything is stored, so the control word stays 0.
    EXPECT_EQ(tgu_status_of(ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE), ZVI_HwTguThreadModeSet(&tgu(), 2, 1, 1, 11, 0, 0, 1, 0));
    EXPECT_EQ(0u, e.control);
    e.control = 1u << 29; /* mode 1 */
    EXPECT_EQ(tgu_status_of(ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE), ZVI_HwTguRmuxSet(&tgu(), 2, 10));
    EXPECT_EQ(1u << 29, e.control);
    /* Sources outside 10-13 take any mode. */
    EXPECT_EQ(ZV_OK, ZVI_HwTguRmuxSet(&tgu(), 2, 14));
    // The direct form works on the address of a word, so an ordinary field of the entry can take
    // the register's place and show that a refused call writes nothing.
    const uintptr_t word = reinterpret_cast<uintptr_t>(&e.spare);
    e.spare = 0x12345678;
    EXPECT_EQ(tgu_status_of(ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE), ZVI_HwTguThreadModeDirectSet(word, 1, 3, 13, 0, 0, 0, 0, 0));
    EXPECT_EQ(0x12345678u, e.spare);
}

TEST_F(Registers, ReceiveMuxSourcesAndTheirBounds)
{
    // The three kinds share one range of sources: a BRG keeps its index (9 gives 9), a bus FIFO
    // gives 10 plus the bus (bus 3 gives 13), and an external source gives 14 plus its index (1
    // gives 15). The FIFO number is checked but does not change the source.
    struct Case {
        const char *name;
        std::function<ZV_status(ZV_U32 *)> call;
        ZV_U32 code;   /* 0: OK */
        ZV_U32 source; /* when OK */
    } cases[] = {
        {"brg 9", [](ZV_U32 *s) { return ZVI_HwTguBrgRmux(15, 9, s); }, 0, 9},
        {"brg 10", [](ZV_U32 *s) { return ZVI_HwTguBrgRmux(0, 10, s); }, ZV_ERR_TGU_RMUX_BAD_BRG_INDEX, 0},
        {"brg tgu 16", [](ZV_U32 *s) { return ZVI_HwTguBrgRmux(16, 0, s); }, ZV_ERR_TGU_RMUX_BAD_TGU_INDEX, 0},
        {"bus 3 fifo 47", [](ZV_U32 *s) { return ZVI_HwTguBusFifoRmux(0, 3, 47, s); }, 0, 13},
        {"bus 0", [](ZV_U32 *s) { return ZVI_HwTguBusFifoRmux(1, 0, 0, s); }, 0, 10},
        {"bus 4", [](ZV_U32 *s) { return ZVI_HwTguBusFifoRmux(1, 4, 0, s); }, ZV_ERR_TGU_RMUX_BAD_BUS_INDEX, 0},
        {"fifo 48", [](ZV_U32 *s) { return ZVI_HwTguBusFifoRmux(1, 0, 48, s); }, ZV_ERR_TGU_RMUX_BAD_FIFO_INDEX, 0},
        {"fifo tgu 16", [](ZV_U32 *s) { return ZVI_HwTguBusFifoRmux(16, 0, 0, s); }, ZV_ERR_TGU_RMUX_BAD_TGU_INDEX, 0},
        {"ext 1", [](ZV_U32 *s) { return ZVI_HwTguExtRmux(3, 1, s); }, 0, 15},
        {"ext 2", [](ZV_U32 *s) { return ZVI_HwTguExtRmux(3, 2, s); }, ZV_ERR_TGU_RMUX_BAD_EXT_INDEX, 0},
        {"ext tgu 99", [](ZV_U32 *s) { return ZVI_HwTguExtRmux(99, 0, s); }, ZV_ERR_TGU_RMUX_BAD_TGU_INDEX, 0},
        {"mode set tgu 16",
         [](ZV_U32 *) { return ZVI_HwTguThreadModeSet(&tgu(), 16, 0, 0, 0, 0, 0, 0, 0); },
         ZV_ERR_TGU_RMUX_BAD_TGU_INDEX, 0},
    };
    for (const Case &c : cases) {
        // 0xEE lies outside the source range, so finding it afterwards proves that a refused call
        // left the output alone.
        ZV_U32 source = 0xEE;
        const ZV_status s = c.call(&source);
        if (c.code == 0) {
            EXPECT_EQ(ZV_OK, s) << c.name;
            EXPECT_EQ(c.source, source) << c.name;
        } else {
            EXPECT_EQ(tgu_status_of(c.code), s) << c.name;
            EXPECT_EQ(0xEEu, source) << c.name;
        }
    }
}

TEST_F(Registers, SerialIdWordAndControlBase)
{
    // The id goes into bits 24 and up, and bit 23 is set whatever the id: 3 gives 0x03000000 plus
    // 0x00800000.
    EXPECT_EQ(0x03800000u, ZVI_TguTcr2SerialId(3));
    EXPECT_EQ(0x00800000u, ZVI_TguTcr2SerialId(0));
    EXPECT_EQ(0x600000u, ZVI_HwTguControlBase(12, 99));
}

/* ---- registers at run time ---------------------------------------------------- */

TEST_F(Registers, EnableWritesTheControlWordAndForAFifoSourceTheThreadWord)
{
    // The mode is built with the enable bit off, so the bit seen in the register later comes from
    // ZVI_HwTguEnable.
    ASSERT_EQ(ZV_OK, ZVI_HwTguThreadModeSet(&tgu(), 6, 0, 2, 10, 1, 0, 0x21, 0));
    ASSERT_EQ(ZV_OK, ZVI_HwTguThreadZmmSet(&tgu(), 6, 1, 4));
    ASSERT_EQ(ZV_OK, ZVI_HwTguEnable(0, &tgu(), 6));
    EXPECT_EQ(tgu().entry[6].control, reg(6, Tgu::kControl));
    EXPECT_EQ(0x80000000u, reg(6, Tgu::kControl) & 0x80000000u);
    // Unit 0 has request code 3, the leading digit; 0x44 is bit 6 plus FIFO 4.
    EXPECT_EQ(0x30000044u, reg(6, Tgu::kThread));

    // Disabling clears the bit in the entry as well as in the register, so the two stay equal.
    ASSERT_EQ(ZV_OK, ZVI_HwTguDisable(0, &tgu(), 6));
    EXPECT_EQ(0u, reg(6, Tgu::kControl) & 0x80000000u);
    EXPECT_EQ(tgu().entry[6].control, reg(6, Tgu::kControl));

    /* A BRG-paced TGU: only the control word. */
    chip.clear_writes();
    // Source 3 is a BRG, which has no FIFO binding, so enabling must not write the thread word.
    ASSERT_EQ(ZV_OK, ZVI_HwTguThreadModeSet(&tgu(), 7, 0, 0, 3, 0, 3, 0x11, 0));
    ASSERT_EQ(ZV_OK, ZVI_HwTguEnable(0, &tgu(), 7));
    ASSERT_EQ(1u, chip.writes().size());
    EXPECT_EQ(Tgu::reg(7, Tgu::kControl), chip.writes()[0].offset);
}

TEST_F(Registers, WithoutTheRegisterWindowOnlyTheEntryChanges)
{
    ASSERT_EQ(ZV_OK, ZVI_HwTguThreadModeSet(&tgu(), 1, 0, 0, 3, 0, 3, 0x11, 0));
    ZVI_register_base *rb = zvi::find<zvi::slot::RegisterBase>(0);
    ASSERT_NE(nullptr, rb);
    // With the window marked invalid, both calls report the error, yet the entry has already
    // changed. A caller that sees this error cannot assume that the entry still has its old state.
    rb->valid = 0;
    EXPECT_EQ(tgu_status_of(ZV_ERR_RIF_BUS_UNINITIALIZED), ZVI_HwTguEnable(0, &tgu(), 1));
    EXPECT_EQ(0x80000000u, tgu().entry[1].control & 0x80000000u);
    EXPECT_EQ(tgu_status_of(ZV_ERR_RIF_BUS_UNINITIALIZED), ZVI_HwTguDisable(0, &tgu(), 1));
    EXPECT_EQ(0u, tgu().entry[1].control & 0x80000000u);
    rb->valid = 1;
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(Registers, DirectHelpersOfDriverRelease)
{
    const uintptr_t window = ZVL_RegBaseGet(0);
    chip.poke(zsim::REGISTERS, Tgu::reg(3, Tgu::kControl), 0xF1234567);
    // Only bit 31 goes: 0xF1234567 becomes 0x71234567.
    ZVI_HwTguDisableDirect(ZVI_HwTguControlRegister(window, 3));
    EXPECT_EQ(0x71234567u, reg(3, Tgu::kControl));
    // Unlike the setter for entries, this one overwrites the whole word: nothing of 0x71234567 is
    // left. What remains is the request code 3 of unit 0 in bits 23-20 and the low field 0x3F.
    ASSERT_EQ(ZV_OK, ZVI_HwTguThreadModeDirectSet(ZVI_HwTguControlRegister(window, 3), 0, 0, 0, 0, 0, 0, 0x3F, 0));
    EXPECT_EQ(0x0030003Fu, reg(3, Tgu::kControl));
}

TEST_F(Registers, Tcr3IsRewrittenOnlyForItsOwners)
{
    tgu().entry[4].owner = ZVI_TGU_OWNER_TCR3;
    tgu().entry[4].tcr3 = 0xCAFE;
    tgu().entry[5].owner = 8;
    tgu().entry[5].tcr3 = 0xBEEF;
    // 0x104 is cut to 0x04, so this reaches TGU 4, whose owner is the one that permits the write.
    ASSERT_EQ(ZV_OK, ZVI_TguSetTcr3(0, 0x104)); /* only the low byte counts */
    EXPECT_EQ(0xCAFEu, reg(4, Tgu::kTcr3));
    // TGU 5 belongs to another owner and 16 is out of range; both get the same error, and the
    // register of TGU 5 stays 0.
    EXPECT_EQ(tgu_status_of(ZV_ERR_ZDRV), ZVI_TguSetTcr3(0, 5));
    EXPECT_EQ(tgu_status_of(ZV_ERR_ZDRV), ZVI_TguSetTcr3(0, 16));
    EXPECT_EQ(0u, reg(5, Tgu::kTcr3));
    // This comes last because tgu() has no record to refer to afterwards.
    ZVI_TguRelease(0);
    EXPECT_EQ(tgu_status_of(ZV_ERR_ZDRV), ZVI_TguSetTcr3(0, 4));
}

/* ---- request counters ---------------------------------------------------------- */

TEST_F(Registers, RequestCounterDrainsAsTimePasses)
{
    model().set_requests(2, 40); /* 10 us each by default */
    ZV_U32 n = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwTguRequestCounterGet(0, 2, &n));
    EXPECT_EQ(40u, n);
    const auto before = chip.elapsed_us();
    ASSERT_EQ(ZV_OK, ZVI_HwTguCheckTransmittFinished(0, 2));
    const auto waited = chip.elapsed_us() - before;
    // 40 requests of 10 us each need at least 400 us; the upper bound leaves room for the polling.
    EXPECT_GE(waited, 400u);
    EXPECT_LT(waited, 1000u);
    EXPECT_EQ(0u, model().requests(2));
}

TEST_F(Registers, RequestCounterAlreadyZeroAnswersAtOnce)
{
    const auto before = chip.elapsed_us();
    ASSERT_EQ(ZV_OK, ZVI_HwTguCheckTransmittFinished(0, 0));
    // A counter of zero must end the wait at the first look, without running into the timeout.
    EXPECT_LT(chip.elapsed_us() - before, 100u);
}

TEST_F(Registers, RequestCounterThatNeverDrainsGivesUpAfterOneSecond)
{
    // The counter is kept from falling, so only the time limit can end the wait.
    model().drain(9).never();
    model().set_requests(9, 3);
    // Each clock read moves time on by 5 us, so one second passes in about 200,000 reads.
    chip.set_cycles_per_read(chip.layout().clock_hz / 1000000u * 5); /* 5 us per clock read */
    const auto before = chip.elapsed_us();
    EXPECT_EQ(tgu_status_of(ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE), ZVI_HwTguCheckTransmittFinished(0, 9));
    const auto waited = chip.elapsed_us() - before;
    EXPECT_GE(waited, 999900u);
    EXPECT_LT(waited, 1100000u);
    // Giving up does not clear the counter; the three requests are still pending.
    EXPECT_EQ(3u, model().requests(9));
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("ZVI_HwTguCheckTransmittFinished", raised()[0].function);
}

TEST_F(Registers, RequestCounterOfABadTgu)
{
    ZV_U32 n = 0;
    EXPECT_EQ(tgu_status_of(ZV_ERR_TGU_RMUX_BAD_TGU_INDEX), ZVI_HwTguRequestCounterGet(0, 16, &n));
}

/* ---- a FIFO for a TGU ------------------------------------------------------------ */

class TguFifo : public MemoryTest {};

TEST_F(TguFifo, FirstUnallocatedFifoOfTheVirtualBusZmm)
{
    // Bus 5 in the table makes virtual bus 30 lead nowhere, which the last check relies on.
    Table table = default_table();
    table[30] = ZV_bus_bank{5, 0}; /* no bus */
    ASSERT_TRUE(bring_up(table));
    ASSERT_EQ(ZV_OK, ZVI_CapabilityCreate(0));
    ASSERT_EQ(ZV_OK, ZVI_CapabilityPlatform(0));
    ASSERT_EQ(ZV_OK, ZVI_CapabilityHwDevice(0));
    ASSERT_EQ(ZV_OK, ZVI_FifoInitialize(0));
    ZV_U32 fifo = 99;
    // Virtual bus 7 leads to memory unit 1, the unit on which the FIFOs are allocated below.
    ASSERT_EQ(ZV_OK, ZVI_AllocFifoForTguBus(0, nullptr, 7, &fifo)); /* virtual bus 7: packet bus */
    EXPECT_EQ(0u, fifo);
    // With FIFOs 0, 1 and 2 taken, the search must answer 3.
    for (ZV_U32 f = 0; f < 3; f++)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, 1, f, 0, 0, 0, 64, 3, 0));
    ASSERT_EQ(ZV_OK, ZVI_AllocFifoForTguBus(0, nullptr, 7, &fifo));
    EXPECT_EQ(3u, fifo);
    /* Not claimed: asked again, the same answer. */
    ASSERT_EQ(ZV_OK, ZVI_AllocFifoForTguBus(0, nullptr, 7, &fifo));
    EXPECT_EQ(3u, fifo);
    // This takes the remaining FIFOs, 3 to 47, so that all 48 of the unit are in use.
    for (ZV_U32 f = 3; f < 48; f++)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, 1, f, 0, 0, 0, 64, 3, 0));
    // The output is reset to a number that is no FIFO, to show that the failing call does not
    // write it.
    fifo = 99;
    EXPECT_EQ(tgu_status_of(ZV_ERR_INSUFFICIENT_FIFOS), ZVI_AllocFifoForTguBus(0, nullptr, 7, &fifo));
    EXPECT_EQ(99u, fifo);
    /* A virtual bus without a bus. */
    EXPECT_EQ(tgu_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_AllocFifoForTguBus(0, nullptr, 30, &fifo));
}

} // namespace
