/*
 * The congestion module (registry resource entry 104): its record, the
 * profile setters of both table versions and their encodings.
 *
 * States of a chip's profile table:
 *
 *   none --IW init with congestion_profiles--> v1 (2,048 entries, loaded)
 *   none --ZV_ModuleInit(ZVI_CongestionModuleInit)--> module, no table
 *   module --ZV_SysCommit--> v1 table (module without version 2), or
 *                            v2 tables (profiles + statistics; any v1 table freed)
 *
 * Invariants:
 *  1. Words 23/24 of iw_bases and TA base 200 always name the table in use;
 *     IW mode 0x80000 is set exactly when one exists.
 *  2. A set never writes through a table that does not exist, and a failing
 *     set leaves its entry as it was (the 8 bytes are built first, then
 *     written).
 *  3. Once the table in use is version 2 only version-2 sets reach it.
 *  4. The module record is the driver's own: installed by the init, read
 *     through the registry slot, freed at driver release.
 */
#ifndef ZVI_CONGESTION_H
#define ZVI_CONGESTION_H

#include <stdint.h>

#include "core/system/zvi_module_records.h"
#include "zdrv_congestion.h"
#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_CONG_V1_PROFILES 2048u
#define ZVI_CONG_V1_BUS 17u
#define ZVI_CONG_V2_BUS 43u
#define ZVI_CONG_TA_PROFILES 200u
#define ZVI_CONG_TA_V2_STATS 409u
#define ZVI_CONG_ENTRY 8u
#define ZVI_CONG_V2_STATS_ENTRY 16u

typedef struct ZVI_congestion_v2_state {
    ZV_U16 count;          /* the configured count, not capped */
    ZV_U32 profiles_bus;   /* the profile table, 0 before the commit */
    uintptr_t profiles_host;
    ZV_U32 stats_bus;      /* the statistics table, 0 before the commit */
    uintptr_t stats_host;
} ZVI_congestion_v2_state;

struct ZVI_congestion_state;
typedef ZV_status (*ZVI_congestion_setter)(ZV_U32 chip, ZV_U32 entry, struct ZVI_congestion_state *state,
                                           const void *record);

typedef struct ZVI_congestion_state {
    ZV_U16 v1_count;                 /* min(count, 2048); 0 without a version-1 setter */
    ZVI_congestion_v2_state *v2;     /* NULL unless capability 34 is 1 or 2 */
    ZVI_congestion_setter set[2];    /* by ZV_congestion_type; NULL: none */
} ZVI_congestion_state;

/* The module record: the commit head the core calls, then the state. */
typedef struct ZVI_congestion_module {
    ZVI_commit_only_ops ops;
    ZVI_congestion_state *state;
} ZVI_congestion_module;

/* The module's commit: the version-1 table (with IW mode 0x80000 unset),
   then, with version-2 profiles, the version-2 tables in its place.
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without interworking
   @return ZV_ERR_IW_CONG_PT_ALLOCATION when chip memory is short */
ZV_status ZVI_CongestionCommit(ZV_U32 chip);

/* The module of the chip, NULL while none is installed. */
ZVI_congestion_module *ZVI_CongestionModule(ZV_U32 chip);

/* The two setters (kinds 0 and 1). */
ZV_status ZVI_CongestionProfileSetV1(ZV_U32 chip, ZV_U32 entry, ZVI_congestion_state *state, const void *record);
ZV_status ZVI_CongestionProfileSetV2(ZV_U32 chip, ZV_U32 entry, ZVI_congestion_state *state, const void *record);

/* Checks a version-1 record and writes its 8-byte entry at `address` (host).
   The statuses of the version-1 encoding (zdrv_congestion.h). */
ZV_status ZVI_V1CongestionProfileEntrySet(ZV_U32 chip, uintptr_t address, const ZV_cong_profile_entry_v1 *record);

/* Writes a version-2 entry in the layout of the chip's capability 34.
   @return ZV_ERR_ZDRV for a capability other than 1 and 2 */
ZV_status ZV_CongestionProfileV2RegSet(ZV_U32 chip, uintptr_t address, ZV_U32 min, ZV_U32 max, ZV_U32 drop,
                                       ZV_U32 wred, ZV_U32 flag, ZV_U32 bit7);

/* Loads all 2,048 version-1 entries from the configuration's
   congestion_profiles; stops at the first refused record and returns its
   status. */
ZV_status ZVI_IwGlobalV1CongestionTableInit(ZV_U32 chip, const ZV_iw_global *config);

/* Driver release: the chip's module record. */
void ZVI_CongestionRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
