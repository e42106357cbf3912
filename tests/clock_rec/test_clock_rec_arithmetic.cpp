// The integer arithmetic of clock recovery: the shift-subtract 32.32
// division against plain wide division, the DCO divisors of the four line
// rates and the service clocks between samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "support/error_capture.h"

namespace {

ZV_status cr_arith_code(ZV_U32 c) { return ZV_STATUS_OF(c); }

TEST(ClockRecArithmetic, DivisionMatchesWideDivision)
{
    std::mt19937_64 rng(70);
    zdrv_test::ErrorCapture quiet;
    for (int k = 0; k < 2000; k++) {
        const ZV_U32 dividend = static_cast<ZV_U32>(rng());
        /* small, 32-bit and full 64-bit divisors, including ones whose remainder reaches bit 63 */
        const ZV_U64 divisor = k % 3 == 0 ? (rng() >> 40) + 1 : k % 3 == 1 ? (rng() >> 32) + 1 : rng() | (1ull << 63);
        ZV_U32 integer = 0, fraction = 0;
        ASSERT_EQ(ZV_OK, ZVI_ClockRec64BitDivisionCalculation(dividend, divisor, &integer, &fraction));
        const ZV_U64 wide = (ZV_U64{dividend} << 32) / divisor; /* the 32.32 quotient, truncated */
        ASSERT_EQ(wide, ZV_U64{integer} << 32 | fraction) << dividend << " / " << divisor;
#ifdef __SIZEOF_INT128__
        ZV_U32 i96 = 0, f1 = 0, f2 = 0;
        ASSERT_EQ(ZV_OK, ZVI_ClockRec96BitDivisionCalculation(dividend, divisor, &i96, &f1, &f2));
        const unsigned __int128 q = (static_cast<unsigned __int128>(dividend) << 64) / divisor;
        ASSERT_EQ(static_cast<ZV_U64>(q >> 64), ZV_U64{i96}) << dividend << " / " << divisor;
        ASSERT_EQ(static_cast<ZV_U64>(q), ZV_U64{f1} << 32 | f2) << dividend << " / " << divisor;
#endif
    }
    ZV_U32 i = 0, f = 0;
    EXPECT_EQ(cr_arith_code(ZV_ERR_CONFIG), ZVI_ClockRec64BitDivisionCalculation(5, 0, &i, &f));
}

TEST(ClockRecArithmetic, DcoDivisorsOfTheFourRates)
{
    struct Case {
        ZV_U32 service, reference, integer, fraction, limit;
    };
    /* the stored T1 default's deviation is one above what the truncating calculation gives */
    const Case cases[] = {
        {1544000, 100000000, 31, 0x6227CAF1u, clock_rec_default_t1_freq.divisor_dev - 1},
        {2048000, 100000000, 23, 0x6A000000u, 0x00A00418u},
        {44736000, 400000000, 3, 0x787DFC56u, 0x001D4D4Bu},
        {34368000, 400000000, 4, 0xD1C206ACu, 0x00262440u},
    };
    const ZV_clock_rec_freq *defaults[] = {&clock_rec_default_t1_freq, &clock_rec_default_e1_freq,
                                           &clock_rec_default_ds3_freq, &clock_rec_default_e3_freq};
    for (ZV_U32 k = 0; k < 4; k++) {
        const Case &c = cases[k];
        ZV_U32 i = 0, f = 0, l = 0;
        ASSERT_EQ(ZV_OK, ZVI_ClockRecDcoDivisorCalc(c.service, c.reference, 100, &i, &f, &l, nullptr, k));
        EXPECT_EQ(c.integer, i) << c.service;
        EXPECT_EQ(c.fraction, f) << c.service;
        EXPECT_EQ(c.limit, l) << c.service;
        EXPECT_EQ(c.integer << 24, defaults[k]->divisor_int);
        EXPECT_EQ(c.fraction, defaults[k]->divisor_frac);
    }
    zdrv_test::ErrorCapture quiet;
    ZV_U32 i = 7, f = 7, l = 7;
    EXPECT_EQ(cr_arith_code(ZV_ERR_CONFIG_FREQ_MODULO_1000),
              ZVI_ClockRecDcoDivisorCalc(1544500, 100000000, 100, &i, &f, &l, nullptr, 0));
    EXPECT_EQ(cr_arith_code(ZV_ERR_CONFIG_FREQ_MODULO_1000),
              ZVI_ClockRecDcoDivisorCalc(1544000, 100000500, 100, &i, &f, &l, nullptr, 0));
    EXPECT_EQ(7u, i); /* nothing stored */
}

TEST(ClockRecArithmetic, SocketDivisorIsTheRatioOfTheReferenceToTheLineRate)
{
    ZVI_clock_rec_registry socket{};
    socket.kind = ZVI_CLOCK_REC_SOCKET;
    ZV_U32 i = 0, f = 0, l = 0;
    /* the service clock given is ignored: the line type's rate is taken */
    ASSERT_EQ(ZV_OK, ZVI_ClockRecDcoDivisorCalc(0, 100000000, 0, &i, &f, &l, &socket, 1));
    EXPECT_EQ(48u, i); /* 100,000,000 / 2,048,000 = 48.828125, no decrement */
    EXPECT_EQ(0xD4000000u, f);
    ZV_U32 di = 0, dev = 0;
    ASSERT_EQ(ZV_OK, ZVI_ClockRec64BitDivisionCalculation(100000 * 100, ZV_U64{999900} * 2048, &di, &dev));
    EXPECT_EQ(dev, l);
}

TEST(ClockRecArithmetic, ServiceClocksBetweenSamples)
{
    struct Case {
        ZV_U32 payload, framed, slots, line, expect;
    };
    const Case cases[] = {
        {256, 0, 0, 1, 2048},     /* unframed: payload x 8 */
        {192, 1, 24, 0, 1544},    /* framed T1: 8 frames of 193 */
        {256, 1, 32, 1, 2048},    /* framed E1: 8 frames of 256 */
        {256, 1, 0, 3, 2064},     /* framed E3: 2048 bits plus one per 128 */
        {100, 1, 0, 2, 0},        /* framed DS3: 800 bits is not a multiple of 84 */
        {32, 1, 0, 0, 0},         /* framed T1 without slots gives nothing rather than dividing by 0 */
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expect, ZVI_ClockRecNumServiceClockBetweenSamplesCalculate(c.payload, c.framed, c.slots, c.line))
            << c.payload << " " << c.line;
}

} // namespace
