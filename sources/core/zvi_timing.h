/*
 * The chip's time-stamp clock and the engines' time-stamp source.
 *
 * The timing record (one per chip, in the chip's registry block) holds the
 * processor clock, the time-stamp prescaler and the values derived from them:
 * the tick rate every module uses to turn times into ticks, and the tick
 * period of the driver's time differences.
 *
 *   created (ZVI_TimingCreate, driver init): prescaler 1, open
 *      | ZV_FeatureInit 1 (ZVI_TimingWrite): prescaler set, frozen
 *      | any read of the tick rate or prescaler: frozen
 *      v
 *   frozen: the prescaler never changes again (ZV_ERR_TS_NOT_CHANGED)
 *
 * Invariants:
 *  1. One record per chip, created at driver init and freed at driver
 *     release; the values a reader gets are those of the frozen record, so
 *     every module that read the tick rate agrees with the hardware, which
 *     the thread-arbiter commit programs from the same record.
 *  2. A frozen record has prescaler >= 1 and, when the prescaler was written,
 *     prescaler x 1,000,000 below the processor clock: ticks are shorter than
 *     a microsecond, so the tick period (microseconds per tick, a 0.32
 *     binary fraction) and the ticks per microsecond of the delay check are
 *     both defined. A refused prescaler leaves the record open.
 *  3. The engine time-stamp record (resource entry 59, also in the chip block)
 *     exists from system init; its source select (0-7) is written to the
 *     global time-stamp register at system commit, only on chips with
 *     capability 11.
 */
#ifndef ZVI_TIMING_H
#define ZVI_TIMING_H

#include <stdint.h>

#include "zdrv_time.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_registry_chip;

typedef struct ZVI_timing {
    ZV_U16 prescaler;   /* time-stamp prescaler; 1 at creation */
    ZV_U16 frozen;      /* 1 once the values have been read or written */
    ZV_U32 tick_rate;   /* ticks per second: processor clock / prescaler */
    ZV_U32 tick_period; /* microseconds per tick, 0.32 fixed point */
    ZV_U32 clock;       /* processor clock in Hz */
} ZVI_timing;

/* The engine time-stamp record: the engines' time-stamp source (0-7). */
typedef struct ZVI_zc_ts_record {
    ZV_U32 source;
} ZVI_zc_ts_record;

/* The global time-stamp register: bits 23-21 source select, bit 20 strobe. */
#define ZVI_GLOBAL_TS_SOURCE_SHIFT 21u
#define ZVI_GLOBAL_TS_SOURCE_MASK 0x00E00000u
#define ZVI_GLOBAL_TS_STROBE 0x00100000u
#define ZVI_ZC_TS_SOURCES 8u
#define ZVI_CAPABILITY_EXTERNAL_ZC_TS 11u

/* Creates and installs the chip's timing record (driver init): prescaler 1,
   tick rate = clock, open. @return ZV_ERR_TS_ALLOCATION without host memory */
ZV_status ZVI_TimingCreate(ZV_U32 chip, ZV_U32 clock);

/* Freezes the record: tick rate = clock / prescaler, tick period =
   prescaler x 10^6 x 2^32 / clock (0 when ticks are a microsecond or longer). */
void ZVI_TimingFreeze(ZVI_timing *record);

/* ZV_FeatureInit feature 1: the chip (bits 19-18 of the chip word) gets the
   low 16 bits of the record's prescaler, and the platform's delays follow.
   @return ZV_ERR_ZDRV before driver init
   @return ZV_ERR_TS_UNINITIALIZED without the chip's timing record
   @return ZV_ERR_TS_NOT_CHANGED once the record is frozen (read or written)
   @return ZV_ERR_CONFIG for a NULL record, a prescaler of 0, or one of the
           processor clock in MHz or more (the record stays open) */
ZV_status ZVI_TimingWrite(ZV_U32 chip_word, const ZV_feature_ts_prescaler *record);

/* The chip's tick rate (ticks per second) and prescaler, from the chip's
   registry block (ZVI_RegistryChipBlockGet); the first read freezes.
   @return ZV_ERR_TS_UNINITIALIZED for a NULL block or one without a timing record */
ZV_status ZVI_TimingReadTsClock(struct ZVI_registry_chip *block, ZV_U32 *rate);
ZV_status ZVI_TimingReadPrescaler(struct ZVI_registry_chip *block, ZV_U32 *prescaler);

/* Chip 0's tick period (microseconds per tick, 0.32 fixed point).
   @return ZV_ERR_TS_UNINITIALIZED without chip 0's timing record */
ZV_status ZVI_TimingReadTsPeriod(ZV_U32 *period);

/* Makes sure that at least `delay` counter units (at prescaler 1) have passed
   since the counter read `start`: waits the rest, or, when the application
   asked for strict delays (feature 7), refuses to wait.
   @return ZV_ERR_INSUFFICIENT_DELAY when strict delays are asked for and the
           delay has not passed
   @return ZV_ERR_ZDRV before driver init
   @return ZV_ERR_TS_UNINITIALIZED without the chip's timing record
   @return ZV_ERR_TS_TIMER_DISABLED when the counter stops during the wait
   @return the failure of the counter read */
ZV_status ZVI_DelayTimestampCheck(ZV_U32 chip, ZV_time start, ZV_U32 delay);

/* ---- the engines' time-stamp source ------------------------------------------ */

/* System init: the chip's engine time-stamp record, source 0.
   @return ZV_ERR_RESOURCE_ALLOCATION without host memory */
ZV_status ZVI_ZelcoreTsInit(ZV_U32 chip);

/* ZV_FeatureInit feature 33 (chip in bits 19-18 of the chip word).
   @return ZV_ERR_ZELVANE on a chip without capability 11 (or no such chip)
   @return ZV_ERR_CONFIG for a NULL record or a source of 8 or more
   @return ZV_ERR_TS_UNINITIALIZED without the engine time-stamp record
   @return the capability read's failure */
ZV_status ZVI_ExternalZelcoreTimestampConfig(ZV_U32 chip_word, const ZV_feature_external_zelcore_ts_params *record);

/* System commit: on a chip with capability 11 the source goes into the global
   time-stamp register (other bits kept), written once with the strobe clear
   and once with it set. Nothing on a chip without it.
   @return ZV_ERR_TS_UNINITIALIZED without the engine time-stamp record
   @return the capability read's and the register window's failures */
ZV_status ZVI_ZelcoreTsCommit(ZV_U32 chip);

/* The global time-stamp register block of a register window. */
uintptr_t ZVI_GlobalTsRegBaseGet(uintptr_t window);

/* Writes `source` and then the strobe into the register at `reg` (other bits
   kept); answers the value written last. */
ZV_U32 ZVI_ZcTsSourceSet(uintptr_t reg, ZV_U32 source);

#ifdef __cplusplus
}
#endif

#endif
