// The FMU register writers on the simulated block: what each leaves in the
// tables, the read-modify-write sequence through a window, the FIFO busy
// wait, and the refusals of indices beyond a level.
#include <gtest/gtest.h>

#include "fmu_fixture.h"

namespace {

using zsim::Fmu;

// Calls the register writers one at a time on the simulated FMU and reads the chip's tables back
// through model(). Several tests first seed a register or bitmap, so that a writer touching
// neighbouring bits shows up. The writers share the driver state in fmu(), which supplies the
// table sizes, the mask maps and the timer use counts. Each register table is reached through an
// index window, so the order of accesses counts, and one test checks that order entry by entry.
class FmuWritersTest : public FmuTest {
protected:
    void SetUp() override
    {
        FmuTest::SetUp();
        ASSERT_TRUE(up()) << std::hex << status();
    }
    ZV_U32 l3_count() const { return zvi::fmu::state_of(0)->l3_count; }
};

TEST_F(FmuWritersTest, InitLeavesEmptyGroupsAndNoChildren)
{
    // 304 groups at 16 to a word make 19 words. Three bitmaps give 57 writes, and dividing by 3
    // brings back 19.
    EXPECT_EQ(304u / 16, model().data_writes(Fmu::L1Bitmaps) / 3); /* three L1 bitmaps of 19 words */
    for (ZV_U32 w = 0; w < 19; w++) {
        EXPECT_EQ(0xFFFFFFFFu, model().l1_bitmap(0x00, w)) << w; /* empty */
        EXPECT_EQ(0u, model().l1_bitmap(0x20, w));
    }
    EXPECT_EQ(0xFFFFFFFFu, model().l3_bitmap(0x000, l3_count() / 16 - 1));
    EXPECT_EQ(0u, model().l3_bitmap(0x400, 0));
    // Initialisation writes every field of every group exactly once: 7 fields for an L2 group and
    // 15 for a FIFO. The child map takes one word per 32 L2 groups for each of the 304 L1 groups.
    EXPECT_EQ(ZV_U32{fmu().l2_count} * 7, model().data_writes(Fmu::L2Fields));
    EXPECT_EQ(ZV_U32{l3_count()} * 15, model().data_writes(Fmu::L3Fields));
    EXPECT_EQ(304u * (fmu().l2_count / 32), model().data_writes(Fmu::ChildMap));
    EXPECT_EQ(0u, model().global(0x114)); /* general mode */
    EXPECT_EQ(ZVI_FMU_NO_BASE, fmu().atm_ctd_base);
    EXPECT_EQ(5, fmu().l3[l3_count() - 1].shaping_type);
    EXPECT_EQ(1, fmu().l3[0].units);
}

TEST_F(FmuWritersTest, ActiveRateSetsFieldBitAndTimerUse)
{
    // Timer 62 is 0x3E and lands in bits 16 to 23, and divider 3 shows in both low bytes. An
    // active rate also sets the group's bitmap bit and counts the timer as used.
    ASSERT_EQ(ZV_OK, ZVI_HwFmuGroupRateSet(&fmu(), 17, ZVI_FMU_L1, ZVI_FMU_SLOT_MAX, 62, 3));
    EXPECT_EQ(0x3E0303u, model().l1_field(17, 6));
    EXPECT_EQ(1u << 1, model().l1_bitmap(0x40, 1)); /* group 17: bit 1 of word 1 */
    EXPECT_EQ(1u, fmu().timer_use[62]);

    // Bitmap words hold 16 FIFOs, so FIFO 33 is bit 1 of word 2. Timer 130 is 0x82 in the field.
    ASSERT_EQ(ZV_OK, ZVI_HwFmuGroupRateSet(&fmu(), 33, ZVI_FMU_L3, ZVI_FMU_SLOT_MIN, 130, 0));
    EXPECT_EQ(0x820000u, model().l3_field(33, 7));
    EXPECT_EQ(1u << 1, model().l3_bitmap(0xC00, 2));
}

TEST_F(FmuWritersTest, InactiveRateAndWeightClearTheDividerBit)
{
    // All 16 bits are set beforehand, so the check can tell clearing bit 5 alone from clearing the
    // whole word.
    model().set(Fmu::L2Bitmaps, 0x80 | 0, 0xFFFF);
    model().set(Fmu::L2Fields, 5 << 3 | 4, 0x12345678);
    // A rate needs both a timer and a divider, and either one missing makes it inactive. Timer 40
    // is passed in the second round but not counted as used, because no rate runs on it.
    for (auto [timer, divider] : {std::pair{ZVI_FMU_NO_TIMER, 3u}, std::pair{40u, ZVI_FMU_NO_DIVIDER}}) {
        ASSERT_EQ(ZV_OK, ZVI_HwFmuGroupRateSet(&fmu(), 5, ZVI_FMU_L2, ZVI_FMU_SLOT_MAX, timer, divider));
        EXPECT_EQ(0u, model().l2_field(5, 4));
        EXPECT_EQ(0xFFFFu & ~(1u << 5), model().l2_bitmap(0x80, 0));
    }
    EXPECT_EQ(0u, fmu().timer_use[40]);

    model().set(Fmu::L1Bitmaps, 0x20, 0x8);
    // In the weight slot the last argument is a plain weight and not a divider: 10000 goes to the
    // register as it is, and the group's bit 3 is cleared.
    ASSERT_EQ(ZV_OK, ZVI_HwFmuGroupRateSet(&fmu(), 3, ZVI_FMU_L1, ZVI_FMU_SLOT_WEIGHT, ZVI_FMU_NO_TIMER, 10000));
    EXPECT_EQ(10000u, model().l1_field(3, 3)); /* the weight, unchanged */
    EXPECT_EQ(0u, model().l1_bitmap(0x20, 0));
}

TEST_F(FmuWritersTest, ReadModifyWriteGoesThroughTheWindowInOrder)
{
    const ZV_U32 w = Fmu::kL1 + 0x08, data = Fmu::kL1 + 0x0C;
    model().set(Fmu::L1Fields, 9 << 4, 0x0000ABCD);
    // The log is cleared after seeding, so it holds only the accesses of the call under test.
    model().clear_log();
    ASSERT_EQ(ZV_OK, ZVI_HwFmuL1GRSet(&fmu(), 9, 1, 2));
    // The index is written and read back before the data is touched, and again before the data is
    // written. The low half 0xABCD survives, since the writer changes only its own bits in the
    // upper half.
    const std::vector<Fmu::Entry> expected = {
        {w, 4, true, 9 << 4},    {w, 4, false, 9 << 4},           {data, 4, false, 0xABCD},
        {w, 4, true, 9 << 4},    {w, 4, false, 9 << 4},           {data, 4, true, 0x0180ABCD},
    };
    EXPECT_EQ(expected, model().log());
}

TEST_F(FmuWritersTest, MarkEmptyWritesOnlyTheGroupsByte)
{
    // Word 2 covers FIFOs 32 to 47. The low byte belongs to group 4 and has to keep 0x5A while
    // group 5's byte becomes 0xFF.
    model().set(Fmu::L3Bitmaps, 2, 0x005A);
    model().set(Fmu::L3Bitmaps, 3, 0);
    ASSERT_EQ(ZV_OK, ZVI_HwFmuL2GRSet(&fmu(), 5, 1, 1, 300, 7, 1));
    EXPECT_EQ(0xFF5Au, model().l3_bitmap(0x000, 2)); /* FIFOs 40-47: bits 8-15 */
    const ZV_U32 mode = model().l2_field(5, 0);
    EXPECT_EQ(0x3F2C0000u, mode & 0xFFFF0000u);
    EXPECT_EQ((300u << 16) | (1u << 25), model().l2_field(5, 3));
    EXPECT_EQ((300u << 16) | (1u << 25), model().l2_field(5, 6));

    ASSERT_EQ(ZV_OK, ZVI_HwFmuL2GRSet(&fmu(), 6, 0, 0, 0, 0, 1));
    EXPECT_EQ(0x00FFu, model().l3_bitmap(0x000, 3)); /* an even group takes the low byte */
}

TEST_F(FmuWritersTest, CreditLeavesTheLimitBitsBesideIt)
{
    // Seeds a limit of 0x1FF with increment 1 in bits 9 to 11. The credit call must replace the
    // increment with 5 and keep the limit; the limit call then does the reverse.
    model().set(Fmu::L3Fields, 12 << 4 | 13, 0x000001FF | (1u << 9));
    ASSERT_EQ(ZV_OK, ZVI_HwFmuGroupCreditSet(&fmu(), 12, ZVI_FMU_L3, ZVI_FMU_SLOT_MAX, 1, 0, 5));
    EXPECT_EQ(1u, model().l3_field(12, 12));
    EXPECT_EQ(0x1FFu | (5u << 9), model().l3_field(12, 13)); /* cells: bit 12 clear */
    // Limits count units of 2048 bytes, rounded up, so 2049 bytes become 2 units.
    ASSERT_EQ(ZV_OK, ZVI_HwFmuGroupCreditLimitSet(&fmu(), 12, ZVI_FMU_L3, ZVI_FMU_SLOT_MAX, 2049, 1));
    EXPECT_EQ(2u | (5u << 9), model().l3_field(12, 13));
}

TEST_F(FmuWritersTest, MaskMapIsTenWords)
{
    fmu().mask_map[3][0] = 1;
    // 304 groups need nine full words and half of a tenth. The last word therefore uses 16 bits
    // only, for groups 288 to 303.
    fmu().mask_map[3][9] = 0xFFFF;
    const std::size_t before = model().data_writes(Fmu::MaskMap);
    ASSERT_EQ(ZV_OK, ZVI_HwFmuFML1MXSet(&fmu(), 3));
    EXPECT_EQ(10u, model().data_writes(Fmu::MaskMap) - before);
    EXPECT_EQ(1u, model().mask_map(3, 0));
    EXPECT_EQ(0xFFFFu, model().mask_map(3, 9));
    ASSERT_EQ(ZV_OK, ZVI_HwFmuFML1MSet(&fmu(), 15, 3));
    EXPECT_EQ(3u << 30, model().mask_select());
}

TEST_F(FmuWritersTest, BaseFindSkipsBusZeroBasesWithoutOffset)
{
    ZV_U32 index = 99;
    ASSERT_EQ(ZV_OK, ZVI_HwFmuBaseFind(&index, 0, 0));
    EXPECT_EQ(8u, index); /* all bases select bus 0, none has an offset */
    // An unset base also reads as bus 0, so a base on that bus counts as found only once it has an
    // offset.
    ASSERT_EQ(ZV_OK, ZVI_HwFmuFMBXAndFMOXSet(&fmu(), 2, 0x1000, 0x40));
    ASSERT_EQ(ZV_OK, ZVI_HwFmuBaseFind(&index, 0, 0));
    EXPECT_EQ(2u, index);
    ASSERT_EQ(ZV_OK, ZVI_HwFmuBaseBusSet(0, 5, 3));
    ASSERT_EQ(ZV_OK, ZVI_HwFmuBaseFind(&index, 0, 3));
    EXPECT_EQ(5u, index);
    // Each base has a three-bit bus field, so base 5 starts at bit 15.
    EXPECT_EQ(3u << 15, model().global(0x114));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuBaseFind(&index, 0, 4));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuBaseBusSet(0, 8, 0));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuBaseBusSet(0, 0, 5));
}

TEST_F(FmuWritersTest, PutDisableWaitsForAnIdleFifo)
{
    model().idle().answer_after(3);
    model().hold_busy(40);
    const std::uint64_t t0 = chip.elapsed_us();
    ASSERT_EQ(ZV_OK, ZVI_HwFmuL3GRPutDisableSet(&fmu(), 40, 1));
    EXPECT_EQ(0x100u, model().l3_field(40, 6));
    EXPECT_GE(chip.elapsed_us() - t0, 200u); /* two busy polls, 100 us after each */
    EXPECT_LT(chip.elapsed_us() - t0, 300u);
    ASSERT_EQ(ZV_OK, ZVI_HwFmuL3GRPutDisableSet(&fmu(), 40, 0));
    EXPECT_EQ(0u, model().l3_field(40, 6));
}

TEST_F(FmuWritersTest, AFifoThatNeverGoesIdleIsDisabledAfterTheLastPollWithoutAReport)
{
    model().idle().never();
    model().hold_busy(41);
    zdrv_test::ErrorCapture errors;
    const std::uint64_t t0 = chip.elapsed_us();
    // Running out of polls is not treated as a failure: the FIFO is still put-disabled and the
    // status is ZV_OK, so a caller cannot tell from it that the FIFO stayed busy.
    EXPECT_EQ(ZV_OK, ZVI_HwFmuL3GRPutDisableSet(&fmu(), 41, 1));
    EXPECT_TRUE(errors.all().empty());
    EXPECT_EQ(0x1C0u, model().l3_field(41, 6)); /* put disabled, busy bits as the chip holds them */
    /* 5000 busy polls, no more: each a read (1 us on the model) and 100 us after it. */
    EXPECT_GE(chip.elapsed_us() - t0, 5000u * 100u);
    EXPECT_LE(chip.elapsed_us() - t0, 5000u * 101u);
}

TEST_F(FmuWritersTest, IndicesBeyondALevelAreRefusedWithoutAWrite)
{
    zdrv_test::ErrorCapture errors;
    // The total is compared again at the end. Index window writes go to the chip too, so a range
    // check has to come before the window is even selected.
    const std::size_t writes = chip.writes().size();
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuGroupRateSet(&fmu(), 304, ZVI_FMU_L1, 1, 0, 0));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuGroupCreditSet(&fmu(), fmu().l2_count, ZVI_FMU_L2, 1, 0, 1, 0));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuGroupCreditLimitSet(&fmu(), l3_count(), ZVI_FMU_L3, 1, 0, 1));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuL1GRSet(&fmu(), 304, 0, 0));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuL2GRSet(&fmu(), fmu().l2_count, 0, 0, 0, 0, 0));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuL3GRSet(&fmu(), l3_count(), 0, 0));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuL3GRPutDisableSet(&fmu(), l3_count(), 1));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuL1GCRSet(&fmu(), 304, 0, 1));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuFML1MXSet(&fmu(), 16));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuDropModeSet(&fmu(), 0, 1, 0, 16));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFmuFMBXAndFMOXSet(&fmu(), 0, 0x20000000u, 0));
    EXPECT_EQ(writes, chip.writes().size());
}

TEST_F(FmuWritersTest, DropModeWritesSizeOrWeights)
{
    // With the first flag set, the drop settings go to field 5 and the FIFO's bitmap bit is set.
    // With it clear, the size goes to field 4 and the bit is cleared. FIFO 17 is bit 1 of word 1.
    ASSERT_EQ(ZV_OK, ZVI_HwFmuDropModeSet(&fmu(), 17, 1, 0, 4));
    EXPECT_EQ((486u << 4) | 4u, model().l3_field(17, 5));
    EXPECT_EQ(1u << 1, model().l3_bitmap(0x400, 1));
    ASSERT_EQ(ZV_OK, ZVI_HwFmuDropModeSet(&fmu(), 17, 0, 0x7FFFFFF, 0));
    EXPECT_EQ(0x7FFFFFFu, model().l3_field(17, 4));
    EXPECT_EQ(0u, model().l3_bitmap(0x400, 1));
}

TEST_F(FmuWritersTest, ChildMapBitOfTheGroup)
{
    // L2 group 37 is bit 5 of word 1 in the child map of L1 group 7, since 37 = 32 + 5.
    ASSERT_EQ(ZV_OK, ZVI_HwFmuL1GCRSet(&fmu(), 7, 37, 1));
    EXPECT_EQ(1u << 5, model().child_map(7, 1));
    ASSERT_EQ(ZV_OK, ZVI_HwFmuL1GCRSet(&fmu(), 7, 37, 0));
    EXPECT_EQ(0u, model().child_map(7, 1));
}

} // namespace
