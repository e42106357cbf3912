// CRC tables, bit helpers, fixed-point arithmetic and the integer sort.
#define ZVI_SOURCE "../sources/core/utility/zvi_utility"
#include "core/utility/zvi_utility.h"

#include <bit>
#include <utility>

#include "core/zvi_registry.h"
#include "core/zvi_status.h"

extern "C" {

/* Entry i: the byte i shifted through x^8 + x^2 + x + 1, MSB first. */
const ZV_U8 crc8_tabl[256] = {
    0x00, 0x07, 0x0E, 0x09, 0x1C, 0x1B, 0x12, 0x15, 0x38, 0x3F, 0x36, 0x31, 0x24, 0x23, 0x2A, 0x2D,
    0x70, 0x77, 0x7E, 0x79, 0x6C, 0x6B, 0x62, 0x65, 0x48, 0x4F, 0x46, 0x41, 0x54, 0x53, 0x5A, 0x5D,
    0xE0, 0xE7, 0xEE, 0xE9, 0xFC, 0xFB, 0xF2, 0xF5, 0xD8, 0xDF, 0xD6, 0xD1, 0xC4, 0xC3, 0xCA, 0xCD,
    0x90, 0x97, 0x9E, 0x99, 0x8C, 0x8B, 0x82, 0x85, 0xA8, 0xAF, 0xA6, 0xA1, 0xB4, 0xB3, 0xBA, 0xBD,
    0xC7, 0xC0, 0xC9, 0xCE, 0xDB, 0xDC, 0xD5, 0xD2, 0xFF, 0xF8, 0xF1, 0xF6, 0xE3, 0xE4, 0xED, 0xEA,
    0xB7, 0xB0, 0xB9, 0xBE, 0xAB, 0xAC, 0xA5, 0xA2, 0x8F, 0x88, 0x81, 0x86, 0x93, 0x94, 0x9D, 0x9A,
    0x27, 0x20, 0x29, 0x2E, 0x3B, 0x3C, 0x35, 0x32, 0x1F, 0x18, 0x11, 0x16, 0x03, 0x04, 0x0D, 0x0A,
    0x57, 0x50, 0x59, 0x5E, 0x4B, 0x4C, 0x45, 0x42, 0x6F, 0x68, 0x61, 0x66, 0x73, 0x74, 0x7D, 0x7A,
    0x89, 0x8E, 0x87, 0x80, 0x95, 0x92, 0x9B, 0x9C, 0xB1, 0xB6, 0xBF, 0xB8, 0xAD, 0xAA, 0xA3, 0xA4,
    0xF9, 0xFE, 0xF7, 0xF0, 0xE5, 0xE2, 0xEB, 0xEC, 0xC1, 0xC6, 0xCF, 0xC8, 0xDD, 0xDA, 0xD3, 0xD4,
    0x69, 0x6E, 0x67, 0x60, 0x75, 0x72, 0x7B, 0x7C, 0x51, 0x56, 0x5F, 0x58, 0x4D, 0x4A, 0x43, 0x44,
    0x19, 0x1E, 0x17, 0x10, 0x05, 0x02, 0x0B, 0x0C, 0x21, 0x26, 0x2F, 0x28, 0x3D, 0x3A, 0x33, 0x34,
    0x4E, 0x49, 0x40, 0x47, 0x52, 0x55, 0x5C, 0x5B, 0x76, 0x71, 0x78, 0x7F, 0x6A, 0x6D, 0x64, 0x63,
    0x3E, 0x39, 0x30, 0x37, 0x22, 0x25, 0x2C, 0x2B, 0x06, 0x01, 0x08, 0x0F, 0x1A, 0x1D, 0x14, 0x13,
    0xAE, 0xA9, 0xA0, 0xA7, 0xB2, 0xB5, 0xBC, 0xBB, 0x96, 0x91, 0x98, 0x9F, 0x8A, 0x8D, 0x84, 0x83,
    0xDE, 0xD9, 0xD0, 0xD7, 0xC2, 0xC5, 0xCC, 0xCB, 0xE6, 0xE1, 0xE8, 0xEF, 0xFA, 0xFD, 0xF4, 0xF3,
};

/* ---- CRC ------------------------------------------------------------------ */

ZV_status ZVI_GenerateCrc32Table(void)
{
    ZVI_registry *reg = ZVI_RegistryGlobalLockGet();
    if (!reg)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (reg->crc32_ready)
        return ZV_OK;
    for (ZV_U32 i = 0; i < ZVI_CRC32_ENTRIES; i++) {
        // The byte starts at the top of the register and is shifted out bit by bit. For i = 1,
        // seven shifts give 0x80000000, and the eighth drops that bit and leaves the polynomial,
        // 0x04C11DB7.
        ZV_U32 v = i << 24;
        for (int k = 0; k < 8; k++)
            v = (v & 0x80000000u) ? ((v << 1) ^ ZVI_CRC32_POLYNOMIAL) : (v << 1);
        reg->crc32_table[i] = v;
    }
    // Set after the last entry, because the early return above takes the flag to mean a complete
    // table.
    reg->crc32_ready = 1;
    return ZV_OK;
}

ZV_U8 ZVI_Crc8P8210(const ZV_U8 *data, ZV_U32 n)
{
    ZV_U8 crc = 0;
    // The length is cut to its low byte: n = 256 reads nothing and returns 0, and n = 257 reads
    // one byte.
    for (ZV_U32 i = 0; i < (n & 0xFFu); i++)
        crc = crc8_tabl[crc ^ data[i]];
    return crc;
}

/* ---- bits ----------------------------------------------------------------- */

ZV_U32 ZVI_Ffs8(ZV_U32 v)
{
    // Bits above the low byte are ignored, so 0x100 gives 255 just as 0 does, while 0x18 gives 3.
    const ZV_U32 low = v & 0xFFu;
    return low ? static_cast<ZV_U32>(std::countr_zero(low)) : 255u;
}

ZV_S32 ZVI_Log2(ZV_S32 v)
{
    if (v <= 0)
        return -1;
    // For v = 10 there are 28 leading zeros, which gives 3.
    return 31 - std::countl_zero(static_cast<ZV_U32>(v));
}

ZV_U32 ZVI_Align(ZV_U32 v)
{
    // std::bit_ceil is undefined when the result does not fit the type, hence the upper bound; for
    // 0 it would return 1. Otherwise 5 gives 8, and 8 stays 8.
    if (v == 0 || v > 0x80000000u)
        return 0;
    return std::bit_ceil(v);
}

/* ---- fixed point ---------------------------------------------------------- */

ZV_U32 zvi_32x32_32(ZV_U32 a, ZV_U32 b, ZV_U32 c)
{
    // Widened before multiplying so that no bits are lost. With a = 0x80000000 and b = 4 the upper
    // word is 2: c = 2 saturates, as the quotient would be 2^32, while c = 3 gives 2863311530.
    const ZV_U64 product = static_cast<ZV_U64>(a) * b;
    /* The quotient fits in 32 bits exactly when the upper word is below c
       (which also rules out c = 0). */
    if (static_cast<ZV_U32>(product >> 32) >= c)
        return 0xFFFFFFFFu;
    return static_cast<ZV_U32>(product / c);
}

ZV_U32 zvi_64x32_32(ZV_U32 hi, ZV_U32 lo, ZV_U32 b, ZV_U32 c)
{
    // Rests on hi * 2^32 = hi * 0xFFFFFFFF + hi. Each term is rounded down on its own, so the sum
    // can fall short of the exact quotient: hi = 1, lo = 0, b = 1, c = 2 gives 0x7FFFFFFF, not
    // 0x80000000.
    return zvi_32x32_32(lo, b, c) + zvi_32x32_32(hi, b, c) + hi * zvi_32x32_32(0xFFFFFFFFu, b, c);
}

ZV_U32 zvi_32x32_64(ZV_U32 a, ZV_U32 b, ZV_U32 d_hi, ZV_U32 d_lo)
{
    const ZV_U64 divisor = (static_cast<ZV_U64>(d_hi) << 32) | d_lo;
    if (divisor == 0)
        return 0xFFFFFFFFu;
    const ZV_U64 quotient = static_cast<ZV_U64>(a) * b / divisor;
    return quotient > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ZV_U32>(quotient);
}

ZV_U32 zvi_long_divide(ZV_U32 a, ZV_U32 b)
{
    // Binary long division, one quotient bit per step, highest first. With a < b the doubled
    // remainder stays below 2b, so one subtraction per step is enough, and b <= 2^31 keeps the
    // doubling within 32 bits. For a = 1, b = 2 the first step yields 1 and the rest 0, giving
    // 0x80000000.
    ZV_U32 remainder = a << 1;
    ZV_U32 quotient = 0;
    for (int step = 0; step < 32; step++) {
        ZV_U32 bit = 0;
        if (remainder >= b) {
            remainder -= b;
            bit = 1;
        }
        quotient = (quotient << 1) | bit;
        remainder <<= 1;
    }
    return quotient;
}

/* ---- sorting -------------------------------------------------------------- */

ZV_S32 ZVI_FindPivot(ZV_S32 *first, ZV_S32 *last, ZV_S32 *pivot)
{
    // The three compare-and-swap steps below order the samples, which are copies; the range itself
    // is not changed.
    ZV_S32 low = *first, mid = first[(last - first) / 2], high = *last;
    if (low > mid)
        std::swap(low, mid);
    if (mid > high)
        std::swap(mid, high);
    if (low > mid)
        std::swap(low, mid);

    // The pivot must be above some element, so the middle sample serves only if the low one is
    // smaller. Samples 4, 4, 9 fall through to the next test and give 9.
    if (low < mid) {
        *pivot = mid;
        return 1;
    }
    if (mid < high) {
        *pivot = high;
        return 1;
    }
    /* The three samples are equal: look for any element that differs. */
    for (ZV_S32 *p = first + 1; p <= last; p++) {
        // The larger of the two differing values is taken, so the smaller one lies below the
        // pivot. A range of one element skips this loop and returns 0.
        if (*p != *first) {
            *pivot = *p > *first ? *p : *first;
            return 1;
        }
    }
    return 0;
}

ZV_S32 *ZVI_Partition(ZV_S32 *first, ZV_S32 *last, ZV_S32 pivot)
{
    ZV_S32 *i = first, *j = last;
    /* The pivot has an element below it and one at or above it, so both scans
       stop inside the range. */
    while (j >= i) {
        while (*i < pivot)
            i++;
        while (*j >= pivot)
            j--;
        // The scans cannot stop on the same element, since one wants a value at or above the pivot
        // and the other a value below it. For 5 1 4 2 with pivot 2, i stops at 5 and j at 1; the
        // swap gives 1 5 4 2, the scans cross, and the upper part starts at 5.
        if (i < j) {
            std::swap(*i, *j);
            i++;
            j--;
        }
    }
    return i;
}

void ZVI_QuickSort(ZV_S32 *first, ZV_S32 *last)
{
    /* Recurse into the shorter part and loop on the longer one, so the depth
       stays logarithmic whatever the input. */
    for (;;) {
        ZV_S32 pivot;
        // Ends the recursion: 0 covers a single element as well as a range of equal ones.
        if (!ZVI_FindPivot(first, last, &pivot))
            return;
        // The pivot guarantees both parts at least one element, so each pass works on a shorter
        // range and no empty one is passed on.
        ZV_S32 *split = ZVI_Partition(first, last, pivot);
        if (split - first < last - split + 1) {
            ZVI_QuickSort(first, split - 1);
            first = split;
        } else {
            ZVI_QuickSort(split, last);
            last = split - 1;
        }
    }
}

} // extern "C"
