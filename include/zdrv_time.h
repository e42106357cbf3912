/*
 * Time stamps and clock set-up.
 *
 * The chip's thread arbiter runs a free-running time-stamp counter (the
 * processor clock divided by the time-stamp prescaler). ZV_TimeRead reads
 * chip 0's counter; ZV_TimeDelta turns two readings into microseconds. The
 * clock calls configure a baud-rate generator as a system clock and the
 * Synchronous Ethernet clock selectors.
 */
#ifndef ZDRV_TIME_H
#define ZDRV_TIME_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A 32-bit reading of the time-stamp counter, in counter ticks. */
typedef ZV_U32 ZV_time;

/* Chip 0's time-stamp counter; 0 before ZV_DriverInit, after a failed commit
   or when the counter cannot be read. Reports nothing. */
ZV_time ZV_TimeRead(void);

/* Microseconds between two readings (end taken after start), rounded down;
   right across one counter wrap. 0 when the driver has no timing record
   (before ZV_DriverInit). */
ZV_U32 ZV_TimeDelta(ZV_time end, ZV_time start);

/* Claims baud-rate generator `index` (0-4: generators 1-5, 5-9: generators
   6-10) of a chip as a system clock of `source` divided by `divider`. The
   generator is written at ZV_SysCommit. Once claimed it stays claimed, also
   when a later check fails.
   Sources: 0 and 1 any generator; 2 and 3 generators 1-5 only; 4 and 5
   generators 6-10 only.
   @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE outside driver init .. system commit
   @return ZV_ERR_ZELVANE_UNINITIALIZED for a chip ZV_SysInit has not prepared
   @return ZV_ERR_OUT_OF_RANGE for an index above 9
   @return ZV_ERR_BRG_UNAVAILABLE when the generator is in use or kept by the board
   @return ZV_ERR_CLOCK_DIVIDER_MUST_BE_EVEN, ZV_ERR_CLOCK_DIVIDER_OUT_OF_RANGE
           (divider above 65,535 on this chip)
   @return ZV_ERR_BRG_CLOCK_SOURCE_ILLEGAL_FOR_BRG_6_TO_10 for source 2 or 3 on
           generators 6-10, ZV_ERR_BRG_CLOCK_SOURCE_ILLEGAL_FOR_BRG_1_TO_5 for
           source 4 or 5 on generators 1-5, ZV_ERR_BAD_BRG_SRC for source 6 or more */
ZV_status ZV_SysClockCreate(ZV_U32 chip, ZV_U32 index, ZV_U32 source, ZV_U32 divider);

/* Synchronous Ethernet: the clock-output selector record. */
typedef struct ZV_sync_eth_config {
    ZV_U8 output;    /* 0 or 1: the first or second clock output */
    ZV_U8 serdes;    /* serdes lane whose recovered clock is sent out */
    ZV_U16 divider;
    ZV_U8 enable;
} ZV_sync_eth_config;

/* Selects the time-stamp clock source of a chip (0 or 1; only the low byte
   of source counts).
   @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit (or after a failed commit)
   @return ZV_ERR_OUT_OF_RANGE for a source above 1
   @return ZV_ERR_ZELVANE, ZV_ERR_RIF_BUS_UNINITIALIZED for a chip without registers */
ZV_status ZV_SyncEthTimeStampSourceSelect(ZV_U32 chip, ZV_U32 source);

/* Sends the recovered clock of a serdes lane, divided, to clock output 0 or 1.
   @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit (or after a failed commit)
   @return ZV_ERR_NULL_PTR when config is NULL
   @return ZV_ERR_RESOURCE_ALLOCATION for a serdes above the chip's serdes
           count, or serdes 6 or 7
   @return ZV_ERR_OUT_OF_RANGE for an output other than 0 and 1
   @return the capability read's failure for a chip ZV_SysInit has not prepared */
ZV_status ZV_SyncEthSerdesClockOutSelect(ZV_U32 chip, const ZV_sync_eth_config *config);

/* ZV_FeatureInit feature 1: the chip's time-stamp prescaler (the counter
   ticks at the processor clock / prescaler). Only the low 16 bits count; it
   must be 1 or more and leave ticks shorter than a microsecond (below the
   processor clock in MHz). Taken only while nothing has read the tick rate. */
typedef struct ZV_feature_ts_prescaler {
    ZV_U32 prescaler;
} ZV_feature_ts_prescaler;

/* ZV_FeatureInit feature 8: software time stamps, advanced by the firmware
   every `period` microseconds (1 or more). */
typedef struct ZV_feature_sw_timestamp {
    ZV_U32 period;
} ZV_feature_sw_timestamp;

/* ZV_FeatureInit feature 33: the time-stamp source (0-7) of the engines,
   written to the chip at ZV_SysCommit. */
typedef struct ZV_feature_external_zelcore_ts_params {
    ZV_U8 source;
} ZV_feature_external_zelcore_ts_params;

#ifdef __cplusplus
}
#endif

#endif
