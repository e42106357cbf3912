/*
 * Generic priority mapping tables (GPMT): for a frame's priority (0-15) and
 * colour (0-2), the enqueuing priority, a 16-bit mapped value and up to four
 * priority-field rewrites of its headers. Generic flow aggregations name a
 * table by its handle.
 *
 * The interworking configuration reserves gpmt_tables tables (feature flag
 * ZV_IW_FEATURE_GPMT, at most 256) on chips that offer them; ZV_SysCommit
 * lays them out, and tables are then created (for good: there is no delete)
 * and modified.
 *
 * Every call takes the registry lock for its length.
 */
#ifndef ZDRV_IW_GPMT_H
#define ZDRV_IW_GPMT_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_IW_GPMT_PRIORITIES 16u
#define ZV_IW_GPMT_COLORS 3u

/* Entry flags. */
#define ZV_IW_GPMT_ENQUEUE_PRIORITY 0x1u /* required */
#define ZV_IW_GPMT_PREFIX_REMARKING 0x2u
#define ZV_IW_GPMT_MAPPED_VALUE 0x4u

/* Prefix-remarking types: the slot a type may take and its largest value
   (types 1-3 any slot, 1 up to 15, 2 and 3 up to 7; 4-6 slot 1; 7-9 slot
   2; 10-13 slot 4). */
typedef enum ZV_iw_gpmt_prefix_remarking_type {
    ZV_IW_GPMT_REMARK_NONE = 0,
    ZV_IW_GPMT_REMARK_MAX = 13
} ZV_iw_gpmt_prefix_remarking_type;

typedef struct ZV_iw_gpmt_entry {
    ZV_U32 flags;              /* ZV_IW_GPMT_* */
    ZV_U8 remark_types[4];     /* slots 1-4; 0: empty */
    ZV_U8 remark_values[4];
    ZV_U8 enqueue_priority;
    ZV_U16 mapped_value;
} ZV_iw_gpmt_entry;

/* A table: priority p, colour c at entries[p * 3 + c]; the first
   `priorities` priorities are used (1-16). */
typedef struct ZV_iw_gpmt {
    ZV_iw_gpmt_entry entries[ZV_IW_GPMT_PRIORITIES * ZV_IW_GPMT_COLORS];
    ZV_U8 priorities;
} ZV_iw_gpmt;

#ifdef __cplusplus
static_assert(sizeof(ZV_iw_gpmt_entry) == 16, "ZV_iw_gpmt_entry");
static_assert(sizeof(ZV_iw_gpmt) == 772, "ZV_iw_gpmt");
#endif

/* A table filled from `config` (chip in bits 19-18 of the chip word).
   @return the handle 0x78800000 | chip << 18 | table index
   @return ZV_ERR_CONFIG without a configuration, or for an entry's flags above 7
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_IW_GPMT_RESOURCES_NOT_ALLOCATED on a chip without tables
   @return ZV_ERR_IW_GPMT_FREE_TABLE_LIST_NOT_ALLOCATED before ZV_SysCommit
   @return ZV_ERR_NO_FREE_IW_GPMT when every table is taken
   @return the entry checks' refusals (ZV_ERR_IW_GPMT_PRIORITY_ENTRIES_*,
           ZV_ERR_IW_GPMT_ENQUEUING_PRIORITY_VALUE_UNINITIALIZED,
           ZV_ERR_IW_GPMT_PROFILE_ILLEGAL_TYPE / _VALUE); the table then
           stays free */
ZV_handle ZV_IwGenericPriorityMapCreate(ZV_U32 chip_word, const ZV_iw_gpmt *config);

/* Rewrites the entries of the priorities whose bit is set in `mask`.
   @return ZV_ERR_IW_GPMT_INVALID_HANDLE for another handle, or a table not
           created
   @return ZV_ERR_ZDRV on a chip without tables
   @return ZV_ERR_IW_GPMT_FREE_TABLE_LIST_NOT_ALLOCATED before ZV_SysCommit
   @return otherwise as the create; a refused modify leaves the table as it was */
ZV_status ZV_IwGenericPriorityMapModify(ZV_handle gpmt, ZV_U16 mask, const ZV_iw_gpmt *config);

#ifdef __cplusplus
}
#endif

#endif
