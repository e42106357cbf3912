// The FMU's shaping arithmetic at 400 MHz: shaping defaults, periods to
// timers and dividers, increments, WRED weights, timer use counts, credit
// limits and select modes.
#include <gtest/gtest.h>

#include "fmu_fixture.h"
#include "zdrv_system.h"

namespace {

class FmuArithTest : public FmuTest {};

TEST_F(FmuArithTest, ShapingDefaultsFollowTheClockAndReachEveryLevel)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_U16 bsd[8] = {41, 950, 1859, 2768, 3677, 4586, 5495, 6404};
    const ZV_U16 csd[8] = {1, 18, 36, 53, 70, 87, 104, 121};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(bsd[i], fmu().bsd[i]) << i;
        EXPECT_EQ(csd[i], fmu().csd[i]) << i;
        for (ZV_U32 level : {0x000u, 0x040u, 0x080u}) /* L1, L2, L3 byte defaults: decrement 0 */
            EXPECT_EQ(bsd[i], model().global(level + 4 * i)) << i;
        for (ZV_U32 level : {0x020u, 0x060u, 0x0A0u})
            EXPECT_EQ(csd[i], model().global(level + 4 * i)) << i;
    }
    EXPECT_EQ(54u, std::count_if(fmu().primes, fmu().primes + 256, [](ZV_U32 p) { return p != 0; }));
    EXPECT_EQ(2u, fmu().primes[0]);
    EXPECT_EQ(251u, fmu().primes[53]);
    EXPECT_EQ(0u, fmu().primes[54]);
}

TEST_F(FmuArithTest, PeriodsGiveTimerAndDivider)
{
    ASSERT_TRUE(up());
    struct Case {
        ZV_U32 period, timer, divider;
    };
    const Case cases[] = {
        {2048, 0, 0},         {3040, 62, 0},       {3041, 62, 0}, /* rounded down to a multiple of 16 */
        {4096, 128, 0},       {8192, 128, 1},      {6117, 63, 1}, /* 2039 x 3: searched again as 6116 */
        {1048576, 128, 255},  {1048577, 128, 255}, {0x1000100, 133, 127},
        {0x8000000, 135, 255},
    };
    for (const Case &c : cases) {
        ZV_U32 g = 0, d = 0, timer = 0;
        ASSERT_EQ(ZV_OK, ZVI_FmuDividersGet(&fmu(), c.period, &g, &d)) << c.period;
        ASSERT_EQ(ZV_OK, ZVI_FmuGlobalDividerIndexGet(&g, &timer)) << c.period;
        EXPECT_EQ(c.timer, timer) << c.period;
        EXPECT_EQ(c.divider, d - 1) << c.period;
    }
    zdrv_test::ErrorCapture errors;
    ZV_U32 g = 0, d = 0;
    for (ZV_U32 p : {0u, 2047u, 0x8000001u})
        EXPECT_EQ(err(ZV_ERR_INVALID_RATE_SYSCLOCK_DEPENDED), ZVI_FmuDividersGet(&fmu(), p, &g, &d)) << p;
}

/* Whatever the period, the answer is a timer the chip has and a divider of
   1-256 whose product does not exceed it. */
TEST_F(FmuArithTest, EveryAnswerIsRepresentableAndNeverFaster)
{
    ASSERT_TRUE(up());
    for (ZV_U32 p = 2048; p <= 0x8000000; p += (p < 0x100000 ? 331 : 104729)) {
        ZV_U32 g = 0, d = 0, timer = 0;
        ASSERT_EQ(ZV_OK, ZVI_FmuDividersGet(&fmu(), p, &g, &d)) << p;
        ASSERT_GE(d, 1u);
        ASSERT_LE(d, 256u);
        ASSERT_LE(static_cast<ZV_U64>(g) * d, p) << p;
        ASSERT_EQ(ZV_OK, ZVI_FmuGlobalDividerIndexGet(&g, &timer)) << p << " G " << g;
        ASSERT_LT(timer, ZVI_FMU_TIMERS);
    }
}

TEST_F(FmuArithTest, RatesGiveIncrementsAndDividers)
{
    ASSERT_TRUE(up());
    ZV_U8 index = 9;
    ASSERT_EQ(ZV_OK, ZVI_FmuIncrementIndexGet(&fmu(), 1000000000ull, 1, &index));
    EXPECT_EQ(1, index); /* 640 bytes per 2048 cycles */
    ZV_U32 timer = 0, divider = 0;
    ASSERT_EQ(ZV_OK, ZVI_FmuDividersIndexGet(&fmu(), 1000000000ull, fmu().bsd[1] * 8u, &timer, &divider));
    EXPECT_EQ(62u, timer);
    EXPECT_EQ(0u, divider);
    for (ZV_U64 off : {0ull, ~0ull}) {
        ASSERT_EQ(ZV_OK, ZVI_FmuDividersIndexGet(&fmu(), off, 7600, &timer, &divider));
        EXPECT_EQ(ZVI_FMU_NO_TIMER, timer);
        EXPECT_EQ(ZVI_FMU_NO_DIVIDER, divider);
    }
    /* Only a rate of 0 has index 0 outright. All ones goes through the
       computation: its 64x32 product with 2048 over the 400 MHz clock asks
       for 2,749 bytes, the fourth default (an unlimited device's implicit
       group writes 0x17FF as its limit word). */
    ASSERT_EQ(ZV_OK, ZVI_FmuIncrementIndexGet(&fmu(), 0, 1, &index));
    EXPECT_EQ(0, index);
    ASSERT_EQ(ZV_OK, ZVI_FmuIncrementIndexGet(&fmu(), ~0ull, 1, &index));
    EXPECT_EQ(3, index);
    /* Beyond what the largest default carries: a refused rate, not a fault. */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_INVALID_RATE_SYSCLOCK_DEPENDED), ZVI_FmuIncrementIndexGet(&fmu(), 11000000000ull, 1, &index));
    EXPECT_EQ(err(ZV_ERR_INVALID_RATE_SYSCLOCK_DEPENDED), ZVI_FmuIncrementIndexGet(&fmu(), 11000000000ull, 0, &index));
    /* Too slow: the period passes 2^27 cycles. */
    EXPECT_EQ(err(ZV_ERR_INVALID_RATE_SYSCLOCK_DEPENDED),
              ZVI_FmuDividersIndexGet(&fmu(), 10, fmu().bsd[0] * 8u, &timer, &divider));
}

TEST_F(FmuArithTest, WredAlphaTwoAndRange)
{
    ASSERT_TRUE(up());
    const std::pair<ZV_U32, ZV_U32> alpha[] = {{1, 1023}, {4, 486}, {9, 19}, {0, 1}, {15, 1}};
    for (auto [a1, a2] : alpha)
        EXPECT_EQ(a2, ZVI_FmuWredAlpha2Calc(a1)) << a1;

    zdrv_test::ErrorCapture errors;
    for (ZV_U32 bad : {0u, 32u}) {
        ZV_syscmd_alpha_range r{bad};
        EXPECT_EQ(err(ZV_ERR_OUT_OF_RANGE), ZV_SysCommand(0, ZV_SYSCMD_ALPHA_RANGE, &r)) << bad;
    }
    ZV_syscmd_alpha_range r{31};
    ASSERT_EQ(ZV_OK, ZV_SysCommand(0, ZV_SYSCMD_ALPHA_RANGE, &r));
    const ZV_U32 mode = model().global(0x114);
    EXPECT_EQ(31u, mode >> 27);
    EXPECT_EQ(1u, (mode >> 25) & 1); /* auxiliary bit */
    EXPECT_EQ(0u, (mode >> 26) & 1); /* WRED mode */
}

TEST_F(FmuArithTest, ClockBelowOneMegahertzIsRefusedAtInit)
{
    chip.layout().clock_hz = 999999;
    zdrv_test::ErrorCapture errors;
    EXPECT_FALSE(up());
    EXPECT_EQ(1u, errors.count(ZV_ERR_ZDRV));
}

TEST_F(FmuArithTest, TimerUseCountsEnableOnFirstUseAndSaturate)
{
    ASSERT_TRUE(up());
    const auto enabled = [&](ZV_U32 t) { return (model().global(0x100 + 4 * (t >> 5)) >> (t & 31)) & 1u; };
    ASSERT_EQ(ZV_OK, ZVI_FmuTimerUpdate(&fmu(), 70, 1));
    EXPECT_EQ(1u, enabled(70));
    model().clear_log();
    ASSERT_EQ(ZV_OK, ZVI_FmuTimerUpdate(&fmu(), 70, 1));
    EXPECT_TRUE(model().log().empty()); /* a second use leaves the enable alone */
    EXPECT_EQ(2u, fmu().timer_use[70]);
    ASSERT_EQ(ZV_OK, ZVI_FmuTimerUpdate(&fmu(), 70, 0));
    ASSERT_EQ(ZV_OK, ZVI_FmuTimerUpdate(&fmu(), 70, 0));
    EXPECT_EQ(0u, enabled(70));

    /* A count at its top stays there: a wrap to 0 would switch off a timer in use. */
    ASSERT_EQ(ZV_OK, ZVI_FmuTimerUpdate(&fmu(), 135, 1));
    fmu().timer_use[135] = 0xFFFF;
    ASSERT_EQ(ZV_OK, ZVI_FmuTimerUpdate(&fmu(), 135, 1));
    EXPECT_EQ(0xFFFFu, fmu().timer_use[135]);
    EXPECT_EQ(1u, enabled(135));

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FmuTimerUpdate(&fmu(), 136, 1));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FmuTimerUpdate(&fmu(), 3, 0)); /* below 0 */
}

TEST_F(FmuArithTest, CreditLimitsInUnits)
{
    struct Case {
        ZV_U32 amount;
        ZV_U8 bytes;
        ZV_U32 units;
    };
    const Case cases[] = {{0, 1, 0}, {2048, 1, 1}, {2049, 1, 2}, {424, 0, 1}, {425, 0, 2}, {0xFFFFFFFF, 1, 511},
                          {0xFFFFFFFF, 0, 511}, {0x1E000, 1, 60}, {0x1E000, 0, 290}};
    for (const Case &c : cases)
        EXPECT_EQ(c.units, ZVI_HwFmuCreditLimitUnits(c.amount, c.bytes)) << c.amount << " " << int(c.bytes);
}

TEST_F(FmuArithTest, SelectModesByTypeAndLevel)
{
    const ZV_fmu_shaping_cir_eir plain{}, fixed{0, 0, 0, 0, 0, ZV_FMU_SHAPING_FIXED_PRIORITY};
    const ZV_fmu_shaping_strict_and_shaped one_wrr{7, nullptr, 0}, two_min_max{8, &plain, ZV_FMU_SHAPING_TWO_FIXED_FIFOS},
        bad_inner{9, nullptr, 0};
    struct Case {
        ZV_U32 level;
        ZV_U8 type;
        const void *params;
        ZV_U32 mode; /* 99: refused */
    };
    const Case cases[] = {{1, 5, nullptr, 0},     {2, 6, nullptr, 1},       {1, 7, nullptr, 1},
                          {1, 8, &plain, 2},      {2, 8, &fixed, 3},        {3, 9, &one_wrr, 6},
                          {3, 9, &two_min_max, 5}, {1, 9, &one_wrr, 99},    {2, 9, &one_wrr, 99},
                          {3, 9, &bad_inner, 99}, {1, 4, nullptr, 99},      {3, 10, nullptr, 99}};
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        ZV_U32 mode = 99;
        const ZV_status s = ZVI_FmuSelectModeValueGet(c.level, c.type, c.params, &mode);
        if (c.mode == 99)
            EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_TYPE), s) << c.level << " " << int(c.type);
        else
            EXPECT_EQ(c.mode, mode) << c.level << " " << int(c.type);
    }
}

} // namespace
