/*
 * Shared routines of the driver core: the CRC-32 table of the registry and the
 * CRCs over it, a CRC-8, bit helpers, the fixed-point arithmetic with which
 * rates and periods are converted without floating point, and an in-place
 * sort of 32-bit integers.
 *
 * Invariants:
 *  1. Only the CRC-32 table (in the registry) is state; it is built once per
 *     system init, before any lookup uses it, and never changes afterwards.
 *  2. The fixed-point helpers never divide by zero: a quotient that cannot be
 *     formed (zero divisor, more than 32 bits) saturates to 0xFFFFFFFF.
 */
#ifndef ZVI_UTILITY_H
#define ZVI_UTILITY_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_CRC32_POLYNOMIAL 0x04C11DB7u
#define ZVI_CRC8_POLYNOMIAL 0x07u

/* ---- CRC ------------------------------------------------------------------ */

/* Builds the registry's CRC-32 table (MSB first, polynomial 0x04C11DB7) unless
   it is built already.
   @return ZV_OK
   @return ZV_ERR_ZDRV when there is no registry (nothing is built) */
ZV_status ZVI_GenerateCrc32Table(void);

/* CRC-32 of n bytes over the registry's table, from `initial`, without
   reflection or final inversion (initial 0xFFFFFFFF: CRC-32/MPEG-2). The table
   must have been built. */
ZV_U32 ZVI_GetCrc32(ZV_U32 initial, const ZV_U8 *data, ZV_U32 n);

/* CRC-8 (polynomial 0x07, MSB first, initial 0) of the first n mod 256 bytes. */
ZV_U8 ZVI_Crc8P8210(const ZV_U8 *data, ZV_U32 n);

/* The constant CRC-8 table: entry i is the CRC-8 of the byte i. */
extern const ZV_U8 crc8_tabl[256];

/* ---- bits ----------------------------------------------------------------- */

/* Index 0-7 of the lowest set bit of the low byte of v; 255 when it is 0. */
ZV_U32 ZVI_Ffs8(ZV_U32 v);

/* floor(log2 v) for v >= 1; -1 for v <= 0. */
ZV_S32 ZVI_Log2(ZV_S32 v);

/* The smallest power of two >= v; 0 for v = 0 and for v above 2^31. */
ZV_U32 ZVI_Align(ZV_U32 v);

/* ---- fixed point (unsigned 32-bit) ---------------------------------------- */

/* floor(a * b / c) over the exact 64-bit product; 0xFFFFFFFF when the
   quotient does not fit in 32 bits (always for c = 0). */
ZV_U32 zvi_32x32_32(ZV_U32 a, ZV_U32 b, ZV_U32 c);

/* (hi:lo) * b / c kept to 32 bits: f(lo) + f(hi) + hi * f(0xFFFFFFFF) modulo
   2^32, f(x) = zvi_32x32_32(x, b, c). */
ZV_U32 zvi_64x32_32(ZV_U32 hi, ZV_U32 lo, ZV_U32 b, ZV_U32 c);

/* floor(a * b / (d_hi:d_lo)); 0xFFFFFFFF when the quotient exceeds 32 bits or
   the divisor is 0. */
ZV_U32 zvi_32x32_64(ZV_U32 a, ZV_U32 b, ZV_U32 d_hi, ZV_U32 d_lo);

/* floor(a * 2^32 / b): the 32-bit binary fraction a / b for a < b (exact for
   b <= 2^31). */
ZV_U32 zvi_long_divide(ZV_U32 a, ZV_U32 b);

/* ---- sorting -------------------------------------------------------------- */

/* Sorts first .. last (inclusive, last >= first) ascending in place; not
   stable. */
void ZVI_QuickSort(ZV_S32 *first, ZV_S32 *last);

/* 1 and a pivot with at least one element of the range below it and one at or
   above it; 0 when all elements are equal (nothing to sort). */
ZV_S32 ZVI_FindPivot(ZV_S32 *first, ZV_S32 *last, ZV_S32 *pivot);

/* Partitions first .. last around pivot (which must come from ZVI_FindPivot):
   returns the first element of the upper part; everything before it is below
   the pivot, everything from it on is at or above. */
ZV_S32 *ZVI_Partition(ZV_S32 *first, ZV_S32 *last, ZV_S32 pivot);

#ifdef __cplusplus
}
#endif

#endif
