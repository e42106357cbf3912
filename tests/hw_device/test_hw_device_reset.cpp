// The host-bus reset of driver release on the simulated chip: engines to
// mode 7, write-1-to-clear status words, the TRS idle wait (100 x 100 us),
// the reset pulse with block 39 kept, and the time-stamp prescaler.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/zvi_registry_slots.h"
#include "hw_device_fixture.h"
#include "zsim_ta.h"

namespace {

using S = zsim::HostBusMonitors;
using U = zsim::HostBusStatus;

// Writes are counted per offset as well as reading values back, so a test can tell a register that
// was left alone from one that was written and ended up with the same value.
class ZelbusReset : public HwDeviceTest {
protected:
    zsim::ThreadArbiter &ta() { return chip.block<zsim::ThreadArbiter>(); }

    /* Writes that went to a register. */
    size_t writes_to(ZV_U32 offset) { return chip.writes_to(zsim::REGISTERS, offset).size(); }

    /* Every status word with every bit set, as after a storm of bus errors. */
    void raise_everything()
    {
        for (ZV_U32 w : S::kStatusWord)
            monitors().raise_status(w, 0xFFFFFFFF);
        monitors().raise_status(S::kStatusA0, 0xFFFFFFFF);
        status().raise_status(U::kStatusA1, 0xFFFFFFFF);
        status().raise_status(U::kStatusB, 0xFFFFFFFF);
    }
};

TEST_F(ZelbusReset, StatusBitsAreClearedByWritingThemBack)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_DEVICE_ID, 4));
    raise_everything();
    ASSERT_EQ(ZV_OK, ZVI_HwZelbusReset(0));
    // A mask does double duty: it is the value the driver must write and the set of bits that must
    // then read 0. A mask of 0 means no write at all.
    struct Case {
        ZV_U32 offset;
        ZV_U32 bits; /* the bits the reset clears */
    } cases[] = {
        {S::kStatusWord[S::BUS0], 0xB0000000}, {S::kStatusWord[S::BUS1], 0xB0000000},
        {S::kStatusWord[S::BUS2], 0xA0000000}, {S::kStatusWord[S::BUS3], 0xB0000000},
        {S::kStatusWord[S::RIF], 0xA0000000},  {S::kStatusWord[S::RIF2], 0xA0000000},
        {U::kStatusB, 0xF8000000},
        /* Revision 4: the status blocks of id 37 are left alone. */
        {S::kStatusA0, 0}, {U::kStatusA1, 0},
    };
    for (const Case &c : cases) {
        // Writing 1 clears a bit and writing 0 keeps it: 0xFFFFFFFF with 0xB0000000 written reads
        // 0x4FFFFFFF.
        EXPECT_EQ(0xFFFFFFFFu & ~c.bits, peek(c.offset)) << std::hex << c.offset;
        const auto w = chip.writes_to(zsim::REGISTERS, c.offset);
        ASSERT_EQ(c.bits ? 1u : 0u, w.size()) << std::hex << c.offset;
        if (c.bits) {
            // The write must carry just the handled bits. Writing back the whole word as read
            // would also clear the other conditions.
            EXPECT_EQ(c.bits, w[0].value) << std::hex << c.offset;
        }
    }
}

TEST_F(ZelbusReset, StatusBlocksOfIdThirtySevenOnRevisionsTwoAndThree)
{
    for (ZV_U32 revision : {2u, 3u}) {
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_DEVICE_ID, revision));
        // Raised again on each pass, since the reset of revision 2 has already cleared bits 30-28
        // that revision 3 is to clear.
        raise_everything();
        ASSERT_EQ(ZV_OK, ZVI_HwZelbusReset(0));
        EXPECT_EQ(0x8FFFFFFFu, peek(S::kStatusA0)) << revision;
        EXPECT_EQ(0x8FFFFFFFu, peek(U::kStatusA1)) << revision;
    }
}

TEST_F(ZelbusReset, MonitorsOfAbsentZmmsAreNotTouched)
{
    zmm_absent(0);
    zmm_absent(2); /* bus 2's monitor is cleared in any case */
    raise_everything();
    ASSERT_EQ(ZV_OK, ZVI_HwZelbusReset(0));
    EXPECT_EQ(0xFFFFFFFFu, peek(S::kStatusWord[S::BUS0]));
    // 0x5FFFFFFF is all ones without 0xA0000000, so bus 2 was cleared although its ZMM is absent,
    // while bus 0 keeps every bit.
    EXPECT_EQ(0x5FFFFFFFu, peek(S::kStatusWord[S::BUS2]));
    EXPECT_EQ(0u, writes_to(S::kStatusWord[S::BUS0]));
}

TEST_F(ZelbusReset, AStickyBitIsWrittenAThousandTimesAndTheResetGoesOn)
{
    monitors().raise_status(S::kStatusWord[S::BUS1], 0x20000000);
    // The stuck bit survives being written back, so the clearing loop runs to its bound of 1000
    // writes. The pulse must still follow, with ZV_OK and no error raised.
    monitors().stick(S::kStatusWord[S::BUS1], 0x20000000);
    ASSERT_EQ(ZV_OK, ZVI_HwZelbusReset(0));
    EXPECT_EQ(1000u, writes_to(S::kStatusWord[S::BUS1]));
    EXPECT_EQ(1u, monitors().pulses());
    EXPECT_TRUE(raised().empty());
}

TEST_F(ZelbusReset, EnginesGoToModeSevenAndThePrescalerIsCleared)
{
    // Four groups are seeded but the limit below is 3, so the one at 0x670C shows where the loop
    // stops. Mode 7 sits in bits 15-13: 0x12340001 becomes 0x1234E001, other bits kept.
    for (ZV_U32 g = 0; g < 4; g++)
        poke(0x640C + 0x100 * g, 0x12340001);
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_ZELHIVE_LIMIT, 3));
    ASSERT_EQ(ZV_OK, ZVI_HwZelbusReset(0));
    for (ZV_U32 g = 0; g < 3; g++)
        EXPECT_EQ(0x1234E001u, peek(0x640C + 0x100 * g)) << g;
    EXPECT_EQ(0x12340001u, peek(0x670C)); /* a fourth group the chip does not have */
    ASSERT_EQ(1u, writes_to(0x1F80));
    EXPECT_EQ(0u, chip.writes_to(zsim::REGISTERS, 0x1F80)[0].value);
}

TEST_F(ZelbusReset, BlockThirtyNineReadsTheSameAcrossThePulse)
{
    const std::vector<ZV_U32> kept = {0, 1, 5, 6, 8, 9, 13, 14, 16, 17, 18, 19, 21, 22};
    // The value carries its own index, so a word put back in the wrong place fails too.
    for (ZV_U32 i = 0; i < 24; i++)
        poke(U::kSaved + 4 * i, 0xA5000000u | i);
    ASSERT_EQ(ZV_OK, ZVI_HwZelbusReset(0));
    EXPECT_EQ(1u, monitors().pulses());
    EXPECT_FALSE(monitors().in_reset());
    // The pulse is two writes, 4 to assert and 0 to release; without the second the block would
    // stay in reset.
    const auto pulse = chip.writes_to(zsim::REGISTERS, S::kResetControl);
    ASSERT_EQ(2u, pulse.size());
    EXPECT_EQ(4u, pulse[0].value);
    EXPECT_EQ(0u, pulse[1].value);
    for (ZV_U32 i = 0; i < 24; i++) {
        const bool is_kept = std::find(kept.begin(), kept.end(), i) != kept.end();
        /* The pulse clears the block; the driver puts back the words it keeps. */
        EXPECT_EQ(is_kept ? 0xA5000000u | i : 0u, status().saved_word(i)) << i;
    }
}

TEST_F(ZelbusReset, BusyTrssGetAHundredPassesOfAHundredMicroseconds)
{
    ta().hold_busy(17); /* never goes idle */
    const auto before = chip.elapsed_us();
    ASSERT_EQ(ZV_OK, ZVI_HwZelbusReset(0));
    const auto waited = chip.elapsed_us() - before;
    // 100 passes of 100 us make 10000 us; the upper bound leaves under 1000 us for the other
    // delays of the reset. Running out of passes is not an error, and the pulse still happens.
    EXPECT_GE(waited, 10000u);
    EXPECT_LT(waited, 11000u);
    EXPECT_EQ(1u, monitors().pulses());
    EXPECT_TRUE(raised().empty());
}

TEST_F(ZelbusReset, TrssThatGoIdleEndTheWaitEarly)
{
    ta().idle(3).answer_after(4);
    ta().hold_busy(3);
    ta().set_idle_code(zsim::ThreadArbiter::kIdleF);
    const auto before = chip.elapsed_us();
    ASSERT_EQ(ZV_OK, ZVI_HwZelbusReset(0));
    const auto waited = chip.elapsed_us() - before;
    // Four passes of 100 us give the lower bound; staying under 1000 us shows the remaining passes
    // were skipped.
    EXPECT_GE(waited, 400u);
    EXPECT_LT(waited, 1000u);
}

TEST_F(ZelbusReset, OnlyTheWindowsFailureIsReported)
{
    ZVI_register_base *rb = zvi::find<zvi::slot::RegisterBase>(0);
    ASSERT_NE(nullptr, rb);
    // An invalid register window makes the call fail before any pulse. The flag is put back at
    // once, so that later register access through the driver works again.
    rb->valid = 0;
    EXPECT_EQ(hw_device_status_of(ZV_ERR_RIF_BUS_UNINITIALIZED), ZVI_HwZelbusReset(0));
    rb->valid = 1;
    EXPECT_EQ(0u, monitors().pulses());
}

TEST_F(ZelbusReset, DriverReleaseResetsTheHostBus)
{
    // Bit 31 is the only one raised and lies within the mask 0xA0000000, so the word reads 0 after
    // the release.
    monitors().raise_status(S::kStatusWord[S::RIF], 0x80000000);
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    EXPECT_EQ(1u, monitors().pulses());
    EXPECT_EQ(0u, peek(S::kStatusWord[S::RIF]));
}

} // namespace
