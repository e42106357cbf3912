/*
 * The time service: chip 0's time-stamp counter and the conversion of
 * counter differences into microseconds.
 *
 * The counter is the thread arbiter's free-running time stamp (register block
 * window + 0x1000: high word at + 0xF84, low word at + 0xF88). The 32-bit
 * reading is the low word. A tick lasts the chip's time-stamp period: 0.32
 * fixed-point microseconds, floor(prescaler * 10^6 * 2^32 / clock in Hz),
 * kept in chip 0's timing record.
 *
 * Everything here runs under the caller's registry lock.
 */
#ifndef ZVI_SERVICE_H
#define ZVI_SERVICE_H

#include "zdrv_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A 64-bit reading, high word first. */
typedef struct ZVI_time64 {
    ZV_U32 high;
    ZV_U32 low;
} ZVI_time64;

/* Chip 0's 32-bit counter. *out is untouched on failure.
   @return the register window's failure */
ZV_status ZVI_TimeRead(ZV_time *out);

/* Chip 0's 64-bit counter, read consistently across a low-word wrap.
   @return the register window's failure (*out untouched) */
ZV_status ZVI_Time64Read(ZVI_time64 *out);

/* *out = floor(((end - start) mod 2^32) * period / 2^32) microseconds.
   @return the failure of the time-stamp period read (*out untouched) */
ZV_status ZVI_TimeDelta(ZV_U32 *out, ZV_time end, ZV_time start);

/* *out = {0, low 32 bits of floor((end - start) * period / 2^32)}.
   @return the failure of the time-stamp period read (*out untouched) */
ZV_status ZVI_Time64Delta(ZVI_time64 *out, const ZVI_time64 *end, const ZVI_time64 *start);

#ifdef __cplusplus
}
#endif

#endif
