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

#ifdef __cplusplus
}
#endif

#endif
