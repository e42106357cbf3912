/*
 * Chip counters carried into the 64-bit running totals the statistics calls
 * hand back (two words, high first).
 */
#ifndef ZVI_COUNTER_FOLD_H
#define ZVI_COUNTER_FOLD_H

#ifndef __cplusplus
#error "core/utility/zvi_counter_fold.h is C++ only"
#endif

#include "zv_types.h"

namespace zvi {

/* A 32-bit chip counter read now: a value below the low word last seen
   means the chip's counter wrapped once. */
inline void counter_fold32(ZV_U32 (&total)[2], ZV_U32 now)
{
    if (now < total[1])
        total[0]++;
    total[1] = now;
}

/* A 16-bit chip counter read now, into the low 16 bits: a value below the
   16 bits last seen carries into the bits above. */
inline void counter_fold16(ZV_U32 (&total)[2], ZV_U16 now)
{
    ZV_U64 value = (ZV_U64{total[0]} << 32) | total[1];
    const ZV_U32 low16 = total[1] & 0xFFFFu;
    value = (value & ~ZV_U64{0xFFFF}) | now;
    if (now < low16)
        value += 0x10000u;
    total[0] = static_cast<ZV_U32>(value >> 32), total[1] = static_cast<ZV_U32>(value);
}

} // namespace zvi

#endif
