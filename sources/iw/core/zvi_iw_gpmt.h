/*
 * Generic priority mapping tables (public calls in zdrv_iw_gpmt.h).
 *
 *   system init (feature flag, capability 86): the count reserved
 *   --ZVI_IwGenericPriorityMapCommit--> free-index LIFO and chip tables (TA 417)
 *   --ZV_IwGenericPriorityMapCreate--> a table in use, for good
 *
 * Invariants:
 *  1. Table t, priority p, colour c is the 16-byte entry at
 *     t x 1024 + p x 64 + c x 16; colour 3 is never written.
 *  2. Every entry a call writes is checked first: a refused create or
 *     modify writes nothing (and a refused create gives its index back).
 *  3. Only tables handed out by a create can be modified.
 */
#ifndef ZVI_IW_GPMT_H
#define ZVI_IW_GPMT_H

#include <stdint.h>

#include "zdrv_iw_gpmt.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_GPMT_MAX_TABLES 256u
#define ZVI_GPMT_TABLE_BYTES 1024u
#define ZVI_GPMT_VBUS 54u
#define ZVI_GPMT_TA 417u

typedef struct ZVI_iw_gpmt_resources {
    ZV_U16 tables;        /* T */
    ZV_U16 entries;       /* 64 x T */
    ZV_U32 *free;         /* LIFO of free table indices (T slots), NULL before the commit */
    ZV_U32 free_count;
    ZV_U8 *taken;         /* per table: 1 once created */
    ZV_U32 bus;           /* the chip tables */
    uintptr_t host;
} ZVI_iw_gpmt_resources;

/* The GPMT block of the interworking global record. */
typedef struct ZVI_iw_gpmt_block {
    ZV_U32 word0;
    ZV_U32 enabled;                    /* 1 when at least one table is configured */
    ZVI_iw_gpmt_resources *resources;
} ZVI_iw_gpmt_block;

/* System init: the count reserved (nothing on a chip whose capability 86 is 0).
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without interworking
   @return ZV_ERR_IW_GPMT_RESOURCES_ALLOCATION when host memory is short
   @return ZV_ERR_IW_GPMT_MAPPING_TABLES_MAXIMUM_EXCEEDED above 256 tables */
ZV_status ZVI_IwGenericPriorityMapInitialize(ZV_U32 chip, ZV_U32 tables);

/* System commit: the LIFO and the chip tables.
   @return ZV_ERR_IW_GPMT_INDICES_ALLOCATION / ZV_ERR_IW_GPMT_PARAMS_ALLOCATION */
ZV_status ZVI_IwGenericPriorityMapCommit(ZV_U32 chip);

ZV_U32 ZVI_IwGenericPriorityMapIsEnable(ZV_U32 chip);
ZVI_iw_gpmt_resources *ZVI_IwGenericPriorityMapResourcesGet(ZV_U32 chip);

/* The entries of table `index` for the priorities of `mask`, checked first. */
ZV_status ZVI_IwGenericPriorityMapTableSet(ZV_U32 chip, ZV_U32 index, ZV_U16 mask, ZVI_iw_gpmt_resources *r,
                                           const ZV_iw_gpmt *config);
ZV_status ZVI_IwGenericPriorityMapCheckConfiguration(const ZV_iw_gpmt_entry *entry);
void ZVI_IwGenericPriorityMapEntrySet(ZV_U32 chip, ZV_U32 index, ZV_U32 priority, ZV_U32 color,
                                      const ZVI_iw_gpmt_resources *r, const ZV_iw_gpmt_entry *entry);

/* Driver release: the block and its resources. */
void ZVI_IwGenericPriorityMapRelease(struct ZVI_iw_gpmt_block *block);

#ifdef __cplusplus
}
#endif

#endif
