// CRC-8, bit helpers, fixed-point arithmetic and the integer sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/utility/zvi_utility.h"

namespace {

// Tests the arithmetic helpers, mostly against values that can be worked out by hand and, for the
// divisions and the sort, against 64-bit arithmetic and std::sort on random input. The generators
// have fixed seeds, so a failure repeats on the next run. Much of the weight lies on the edges:
// zero divisors, quotients that do not fit 32 bits, lengths that wrap and inputs full of equal
// elements. The sort is tested whole through sorted() and then by its pivot and partition steps.
const ZV_U8 kCrc8Digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc8, TableIsTheGeneratorMsbFirst)
{
    for (unsigned i = 0; i < 256; i++) {
        // Bits shifted above bit 7 stay in v but do no harm: the test looks at 0x80 alone and the
        // comparison masks the rest. Entry 1 shifts up to 0x80 in seven steps, and the eighth
        // leaves 0x07.
        unsigned v = i;
        for (int k = 0; k < 8; k++)
            v = (v & 0x80) ? ((v << 1) ^ 0x07) : (v << 1);
        ASSERT_EQ(crc8_tabl[i], v & 0xFF) << "entry " << i;
    }
}

TEST(Crc8, CheckValueAndLengthModulo256)
{
    EXPECT_EQ(ZVI_Crc8P8210(kCrc8Digits, 9), 0xF4);
    EXPECT_EQ(ZVI_Crc8P8210(kCrc8Digits, 0), 0);
    /* The length counts modulo 256: 256 bytes are no bytes, 265 are nine. */
    std::vector<ZV_U8> long_data(300, 0xA5);
    std::copy(std::begin(kCrc8Digits), std::end(kCrc8Digits), long_data.begin());
    EXPECT_EQ(ZVI_Crc8P8210(long_data.data(), 256), 0);
    EXPECT_EQ(ZVI_Crc8P8210(long_data.data(), 256 + 9), 0xF4);
    // The CRC starts from 0, so a single byte yields its own table entry.
    EXPECT_EQ(ZVI_Crc8P8210(kCrc8Digits, 1), crc8_tabl[static_cast<unsigned char>('1')]);
}

TEST(Bits, Ffs8Log2Align)
{
    // The result is the index of the lowest set bit, and 255 means that there is none. 0x1A8 has
    // the low byte 0xA8, binary 10101000, hence 3.
    EXPECT_EQ(ZVI_Ffs8(0), 255u);
    EXPECT_EQ(ZVI_Ffs8(0x100), 255u); /* only the low byte counts */
    EXPECT_EQ(ZVI_Ffs8(1), 0u);
    EXPECT_EQ(ZVI_Ffs8(0x80), 7u);
    EXPECT_EQ(ZVI_Ffs8(0x1A8), 3u);

    struct Log {
        ZV_S32 v, log;
    };
    // The logarithm is rounded down, and zero and negative values give -1.
    for (const Log &c : {Log{0, -1}, Log{-5, -1}, Log{INT32_MIN, -1}, Log{1, 0}, Log{2, 1}, Log{3, 1}, Log{7, 2},
                         Log{1024, 10}, Log{1025, 10}, Log{INT32_MAX, 30}})
        EXPECT_EQ(ZVI_Log2(c.v), c.log) << c.v;

    struct Align {
        ZV_U32 v, aligned;
    };
    // Values round up to a power of two and powers stay as they are. Above 2^31 the next power
    // does not fit 32 bits, so the result is 0.
    for (const Align &c : {Align{0, 0}, Align{1, 1}, Align{2, 2}, Align{3, 4}, Align{5, 8}, Align{4096, 4096},
                           Align{4097, 8192}, Align{0x80000000u, 0x80000000u}, Align{0x80000001u, 0},
                           Align{0xFFFFFFFFu, 0}})
        EXPECT_EQ(ZVI_Align(c.v), c.aligned) << c.v;
}

TEST(FixedPoint, MulDiv32)
{
    struct Case {
        ZV_U32 a, b, c, result;
    };
    // The product is held in full before the division: 0x80000000 * 4 is 2^33, which over 3 gives
    // 2863311530. The result 0xFFFFFFFF is ambiguous, since it marks saturation and a zero divisor
    // but is also a true quotient in the sixth row.
    const Case cases[] = {
        {3000, 1000000, 7, 428571428},
        {0x80000000u, 4, 2, 0xFFFFFFFFu},        /* quotient 2^32: does not fit */
        {0x80000000u, 4, 1, 0xFFFFFFFFu},
        {0x80000000u, 4, 3, 2863311530u},
        {0x80000000u, 4, 4, 0x80000000u},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFEu},
        {5, 6, 0, 0xFFFFFFFFu},                  /* zero divisor */
        {0, 6, 0, 0xFFFFFFFFu},
        {0, 0xFFFFFFFFu, 1, 0},
        {7, 3, 2, 10},                           /* floor */
        {450000000u, 1000, 1000000, 450000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zvi_32x32_32(c.a, c.b, c.c), c.result) << c.a << " * " << c.b << " / " << c.c;
}

TEST(FixedPoint, MulDiv32AgainstWideArithmetic)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        // Shifting b and c right by 0 to 31 bits mixes small and large operands, so that quotients
        // which fit and quotients which saturate both turn up. A divisor can become 0, which the
        // next line maps to all ones.
        const ZV_U32 a = rng(), b = rng() >> (rng() % 32), c = rng() >> (rng() % 32);
        const ZV_U64 exact = c ? (static_cast<ZV_U64>(a) * b) / c : ~ZV_U64{0};
        const ZV_U32 want = exact > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ZV_U32>(exact);
        ASSERT_EQ(zvi_32x32_32(a, b, c), want) << a << " " << b << " " << c;
    }
}

TEST(FixedPoint, MulDiv64By32KeepsTheThreeTerms)
{
    /* hi = 0: just the 32-bit form. */
    EXPECT_EQ(zvi_64x32_32(0, 3000, 1000000, 7), 428571428u);
    /* 2^32 * 3 / 3 = 2^32, kept to 32 bits: f(0) + f(1) + 1 * f(2^32 - 1) = 0 + 1 + 0xFFFFFFFF = 0. */
    EXPECT_EQ(zvi_64x32_32(1, 0, 3, 3), 0u);
    /* (2^32 + 10) * 1 / 2: f(10) + f(1) + 1 * f(0xFFFFFFFF) = 5 + 0 + 0x7FFFFFFF. */
    EXPECT_EQ(zvi_64x32_32(1, 10, 1, 2), 0x80000004u);
    /* A term that saturates stays saturated in the sum. */
    EXPECT_EQ(zvi_64x32_32(2, 0, 3, 2), 3u + 2u * 0xFFFFFFFFu); /* f(2) = 3, f(2^32 - 1) saturates */
}

TEST(FixedPoint, MulDivBy64BitDivisor)
{
    // The last two arguments are the high and low halves of the divisor. With 1 and 0 it is 2^32,
    // so the result is the upper half of the product.
    EXPECT_EQ(zvi_32x32_64(3000, 1000000, 0, 7), 428571428u);
    EXPECT_EQ(zvi_32x32_64(0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0), 0xFFFFFFFEu);
    EXPECT_EQ(zvi_32x32_64(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(zvi_32x32_64(0x80000000u, 4, 0, 2), 0xFFFFFFFFu); /* 2^32 */
    EXPECT_EQ(zvi_32x32_64(0x80000000u, 4, 0, 3), 2863311530u);
    EXPECT_EQ(zvi_32x32_64(0x80000000u, 4, 0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(zvi_32x32_64(0x80000000u, 4, 0, 4), 0x80000000u);
    EXPECT_EQ(zvi_32x32_64(5, 6, 0, 0), 0xFFFFFFFFu); /* zero divisor: no trap */
}

TEST(FixedPoint, LongDivideIsTheBinaryFraction)
{
    // The result is a * 2^32 / b rounded down, which fits 32 bits only while a is below b.
    EXPECT_EQ(zvi_long_divide(1, 3), 0x55555555u);
    EXPECT_EQ(zvi_long_divide(2, 3), 0xAAAAAAAAu);
    EXPECT_EQ(zvi_long_divide(1, 2), 0x80000000u);
    EXPECT_EQ(zvi_long_divide(0, 7), 0u);
    EXPECT_EQ(zvi_long_divide(0x7FFFFFFFu, 0x80000000u), 0xFFFFFFFEu);
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; i++) {
        // Keeps b between 1 and 2^31 and a below b, so the modulo has no zero divisor and the
        // expected quotient fits.
        const ZV_U32 b = (rng() & 0x7FFFFFFFu) + 1, a = rng() % b;
        ASSERT_EQ(zvi_long_divide(a, b), static_cast<ZV_U32>((static_cast<ZV_U64>(a) << 32) / b)) << a << "/" << b;
    }
}

std::vector<ZV_S32> sorted(std::vector<ZV_S32> v)
{
    // The second pointer is the last element, not one past it, so v must not be empty. Taking v by
    // value leaves the caller's vector unsorted.
    ZVI_QuickSort(v.data(), v.data() + v.size() - 1);
    return v;
}

TEST(QuickSort, SortsInPlace)
{
    EXPECT_EQ(sorted({3, -1, 3, 0}), (std::vector<ZV_S32>{-1, 0, 3, 3}));
    EXPECT_EQ(sorted({5, 5, 5}), (std::vector<ZV_S32>{5, 5, 5}));
    EXPECT_EQ(sorted({42}), (std::vector<ZV_S32>{42}));
    EXPECT_EQ(sorted({2, 1}), (std::vector<ZV_S32>{1, 2}));
    EXPECT_EQ(sorted({INT32_MAX, INT32_MIN, 0, -1}), (std::vector<ZV_S32>{INT32_MIN, -1, 0, INT32_MAX}));
    EXPECT_EQ(sorted({1, 1, 1, 1, 0}), (std::vector<ZV_S32>{0, 1, 1, 1, 1}));

    std::mt19937 rng(3);
    for (int round = 0; round < 300; round++) {
        std::vector<ZV_S32> v(1 + rng() % 200);
        // Every third round draws only -1, 0 and 1, which fills the vector with duplicates; the
        // others use nearly the full 32-bit range.
        const ZV_U32 spread = round % 3 == 0 ? 3 : 0xFFFFFFFFu;
        for (auto &x : v)
            x = static_cast<ZV_S32>(rng() % spread) - (spread == 3 ? 1 : 0);
        auto want = v;
        std::sort(want.begin(), want.end());
        ASSERT_EQ(sorted(v), want);
    }
    /* Sorted and reversed runs of many elements keep the recursion shallow. */
    std::vector<ZV_S32> big(100000);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<ZV_S32>(big.size() - i);
    auto want = big;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted(big), want);
}

TEST(QuickSort, PivotAndPartition)
{
    ZV_S32 pivot = 0;
    std::vector<ZV_S32> same = {4, 4, 4, 4};
    // A return of 0 says that all elements are equal, so nothing is left to sort; a single element
    // counts as such.
    EXPECT_EQ(ZVI_FindPivot(same.data(), same.data() + 3, &pivot), 0);
    std::vector<ZV_S32> one = {9};
    EXPECT_EQ(ZVI_FindPivot(one.data(), one.data(), &pivot), 0);

    /* Samples 1, 3, 2 (first, middle, last): low 1 < mid 2, pivot 2. */
    std::vector<ZV_S32> v = {1, 5, 3, 0, 2};
    ASSERT_EQ(ZVI_FindPivot(v.data(), v.data() + 4, &pivot), 1);
    EXPECT_EQ(pivot, 2);
    // The split is the first element of the upper part. Only 1 and 0 are below the pivot 2, so it
    // lies at index 2.
    ZV_S32 *split = ZVI_Partition(v.data(), v.data() + 4, pivot);
    for (ZV_S32 *p = v.data(); p < split; p++)
        EXPECT_LT(*p, pivot);
    for (ZV_S32 *p = split; p <= v.data() + 4; p++)
        EXPECT_GE(*p, pivot);
    EXPECT_EQ(split - v.data(), 2);

    /* Equal samples, a larger element elsewhere: that element is the pivot. */
    std::vector<ZV_S32> w = {7, 9, 7, 7, 7};
    ASSERT_EQ(ZVI_FindPivot(w.data(), w.data() + 4, &pivot), 1);
    EXPECT_EQ(pivot, 9);
    /* Equal samples, a smaller element elsewhere: the samples' value. */
    std::vector<ZV_S32> x = {7, 3, 7, 7, 7};
    // Choosing 3 would leave the lower part empty; with 7 the 3 goes below and the four sevens
    // stay above, so both parts shrink.
    ASSERT_EQ(ZVI_FindPivot(x.data(), x.data() + 4, &pivot), 1);
    EXPECT_EQ(pivot, 7);
}

} // namespace
