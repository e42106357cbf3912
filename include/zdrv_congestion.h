/*
 * Congestion profiles: how the firmware drops frames of an interworking
 * transmit queue as it fills (weighted random early detection between two
 * thresholds, or a tail drop at one).
 *
 * The application starts the congestion module on a chip between
 * ZV_DriverInit and ZV_SysCommit:
 *
 *     ZV_module_congestion m = {5000};
 *     ZV_ModuleInit(chip_word, ZVI_CongestionModuleInit, &m);
 *
 * The commit lays out the profile table: version 1 (2,048 entries, at most
 * the configured count usable) or, on chips whose FMU takes the second
 * format, version 2 (the configured count of entries, each with four
 * firmware counters). Profiles are then set by number; a set rewrites the
 * whole entry. Without the module a version-1 table exists only when the
 * interworking configuration names its 2,048 profiles (congestion_profiles).
 *
 * Every call takes the registry lock for its length.
 */
#ifndef ZDRV_CONGESTION_H
#define ZDRV_CONGESTION_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module's configuration: only the profile count is read. */
typedef struct ZV_module_congestion {
    ZV_U16 profiles;
} ZV_module_congestion;

typedef enum ZV_congestion_type {
    ZV_CONGESTION_V1 = 0, /* takes a ZV_cong_profile_entry_v1 */
    ZV_CONGESTION_V2 = 1  /* takes a ZV_cong_profile_entry_v2; the only kind with statistics */
} ZV_congestion_type;

/* Drop probability of a version-1 profile: the percent form (bit 31 and a
   percentage 1-100) or the divisor form (a power of two n: 1/n). */
#define ZV_CONG_DROP_PERCENT 0x80000000u

typedef struct ZV_cong_profile_entry_v1 {
    ZV_U32 max_threshold;    /* below 0x80000 */
    ZV_U32 min_threshold;    /* below 0x80000; maximum - minimum 0 or a power of two */
    ZV_U32 drop_probability; /* ZV_CONG_DROP_PERCENT | percentage, or n */
    ZV_U8 tail_drop;         /* non-zero: drop everything above the maximum, no slope */
} ZV_cong_profile_entry_v1;

typedef enum ZV_cong_v2_mode {
    ZV_CONG_V2_WRED = 0,         /* between the thresholds, both scaled by 1/256 */
    ZV_CONG_V2_SCALED = 1,       /* one threshold, the maximum, scaled by 1/256 */
    ZV_CONG_V2_UNSCALED = 3      /* one threshold, the maximum, as given */
} ZV_cong_v2_mode;

typedef struct ZV_cong_profile_entry_v2 {
    ZV_U8 mode;              /* ZV_cong_v2_mode */
    ZV_U8 flag;              /* non-zero sets the entry's flag bit */
    ZV_U16 drop_probability; /* 0-10000, units of 0.01 % (WRED only) */
    ZV_U32 max_threshold;
    ZV_U32 min_threshold;    /* WRED only */
} ZV_cong_profile_entry_v2;

/* Running totals of a version-2 profile's four firmware counters, each as
   two halves, high first. Keep the record between reads; zero it before
   the first. */
typedef struct ZV_cong_profile_stats {
    ZV_U32 counter[4][2];
} ZV_cong_profile_stats;

#ifdef __cplusplus
static_assert(sizeof(ZV_module_congestion) == 2, "ZV_module_congestion");
static_assert(sizeof(ZV_cong_profile_entry_v1) == 16, "ZV_cong_profile_entry_v1");
static_assert(sizeof(ZV_cong_profile_entry_v2) == 12, "ZV_cong_profile_entry_v2");
static_assert(sizeof(ZV_cong_profile_stats) == 32, "ZV_cong_profile_stats");
#endif

/* The init function handed to ZV_ModuleInit (chip in bits 19-18 of the
   chip word).
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_CONFIG without a configuration
   @return ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED for a second init
   @return ZV_ERR_CONGESTION_MODULE_ALLOCATION when host memory is short
           (nothing installed) */
ZV_status ZVI_CongestionModuleInit(ZV_U32 chip_word, void *configuration);

/* Sets profile `entry` of the kind's table from `record`.
   @return ZV_ERR_CONGESTION_TYPE for a kind above 1, or a version-1 set on
           a chip whose table is version 2
   @return ZV_ERR_CONFIG without a record
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_CONGESTION_REGISTRY_UNDEFINED when the kind has no table
           (no module for version 2, a module of 0 profiles, or before the
           table is laid out)
   @return ZV_ERR_CONG_PROF_TABLE_ENTRY / ZV_ERR_CONGESTION_V2_MAXIMUM_EXCEEDED
           for an entry at or above the kind's profile count
   @return ZV_ERR_IW_GLOBAL_UNDEFINED (version 1) without interworking
   @return the encoding's refusal of the record (version 1:
           ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE,
           ZV_ERR_CONG_PROF_MAXT_MINUS_MINT_MUST_BE_POWER_OF_TWO,
           ZV_ERR_CONG_PROF_DROP_PROB_CANNOT_BE_MORE_THAN_100,
           ZV_ERR_CONG_PROF_DROP_PROB; version 2:
           ZV_ERR_CONGESTION_MINT_MORE_THAN_MAXT,
           ZV_ERR_CONG_PROF_V2_DROP_FIELD_CANNOT_BE_MORE_THAN_10000,
           ZV_ERR_CONGESTION_TOO_LARGE_THRESHOLD, ZV_ERR_CONGESTION_WRONG_MODE);
           the entry is then unchanged */
ZV_status ZV_CongestionProfileEntrySet(ZV_U32 chip, ZV_U32 kind, ZV_U32 entry, const void *record);

/* Merges the version-2 profile's counters into `stats` (running totals).
   @return ZV_ERR_CONGESTION_TYPE for a kind other than 1
   @return ZV_ERR_CONFIG without a record
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_ZDRV without the congestion module
   @return ZV_ERR_CONGESTION_REGISTRY_UNDEFINED without version-2 profiles
           or before the commit
   @return ZV_ERR_CONGESTION_V2_MAXIMUM_EXCEEDED for an entry at or above the count */
ZV_status ZV_CongestionProfileStatistics(ZV_U32 chip, ZV_U32 kind, ZV_U32 entry, ZV_cong_profile_stats *stats);

/* Clears the profile's counters in chip memory and `stats` (when given),
   so that the next read starts from zero. The statuses of
   ZV_CongestionProfileStatistics. */
ZV_status ZV_CongestionProfileStatisticsReset(ZV_U32 chip, ZV_U32 kind, ZV_U32 entry, ZV_cong_profile_stats *stats);

/* Prints nothing; ZV_OK. */
ZV_status ZV_CongestionProfileEntryDisplay(ZV_U32 chip, ZV_U32 kind, ZV_U32 entry);

#ifdef __cplusplus
}
#endif

#endif
