/*
 * The per-chip timing record of the time-stamp counter.
 *
 * Invariants:
 *  1. One record per chip, created at driver init and installed in the chip's
 *     registry block; freed at driver release.
 *  2. tick_period is the length of one tick in microseconds as a 32-bit binary
 *     fraction; it can hold only ticks shorter than a microsecond.
 */
#ifndef ZVI_TIMING_H
#define ZVI_TIMING_H

#include "zdrv_time.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_timing {
    ZV_U16 prescaler;   /* time-stamp prescaler; 1 at creation */
    ZV_U16 frozen;      /* 1 once the values have been read or written */
    ZV_U32 tick_rate;   /* ticks per second: processor clock / prescaler */
    ZV_U32 tick_period; /* microseconds per tick, 0.32 fixed point */
    ZV_U32 clock;       /* processor clock in Hz */
} ZVI_timing;

/* Creates and installs the chip's timing record; ZV_ERR_TS_ALLOCATION. */
ZV_status ZVI_TimingCreate(ZV_U32 chip, ZV_U32 clock);

/* prescaler = the record's time-stamp prescaler; the first read freezes the
   timing settings. ZV_ERR_TS_UNINITIALIZED for a NULL record. */
ZV_status ZVI_TimingReadPrescaler(ZVI_timing *record, ZV_U32 *prescaler);

/* Makes sure that at least `delay` counter units (before the prescaler) have
   passed since chip 0's counter read `start`: waits the rest, or, when the
   application asked for strict delays, refuses to wait.
   @return ZV_ERR_INSUFFICIENT_DELAY when strict delays are asked for and the
           delay has not passed
   @return ZV_ERR_ZDRV before driver init
   @return ZV_ERR_TS_UNINITIALIZED without the chip's timing record
   @return ZV_ERR_TS_TIMER_DISABLED when the counter stops during the wait
   @return the failure of the counter read */
ZV_status ZVI_DelayTimestampCheck(ZV_U32 chip, ZV_time start, ZV_U32 delay);

#ifdef __cplusplus
}
#endif

#endif
