/*
 * Payload header suppression: per chip two pools of 80-byte rule entries
 * (uplink, downlink) and a pool of uplink PHSI tables in chip memory
 * (virtual bus 29), the attachment of a WiMAX transport aggregation, its
 * rules, and the classifier rules' use counts of each PHSI.
 *
 * Life cycle:
 *   ZV_PhsSystemCreate (before commit)  module record and host free lists
 *   ZVI_PhsCommit (system commit)       the rule tables and the table area
 *   ZVI_PhsTransInit (type-22 create)   an attachment (and an uplink table)
 *   ZV_PhsAdd / ZV_PhsDelete            rule entries taken and given back
 *   ZVI_PhsTransDelete (aggregation delete, only when no PHSI holds a rule)
 *
 * Invariants:
 *  1. A rule becomes visible to the firmware when its table slot is written,
 *     last; a deleted rule's byte 0 is cleared before its entry can be taken
 *     again.
 *  2. Every free list is walked only through indices below its array's
 *     count; -1 ends it.
 *  3. An attachment's PHSI items are read only below highest PHSI + 1.
 */
#ifndef ZVI_PHS_H
#define ZVI_PHS_H

#include <stdint.h>

#include "zdrv_phs.h"
#include "zv_types.h"

#define ZVI_PHS_VBUS 29u
#define ZVI_PHS_RULE_BYTES 80u
#define ZVI_PHS_NONE (-1)
#define ZVI_PHS_ITEM_USED 0x8000u
#define ZVI_PHS_COUNT_MAX 0xFFFFu

/* One rule entry's or table's host record. */
typedef struct ZVI_phs_link {
    ZV_U32 in_use;
    ZV_S32 next;
} ZVI_phs_link;

/* A pool of rule entries: its free list and the chip table. */
typedef struct ZVI_phs_pool {
    ZV_U16 count;
    ZV_U8 ready;
    ZV_S32 head, tail;
    ZVI_phs_link *records;
    ZV_U32 table;           /* chip address */
    uintptr_t table_host;
} ZVI_phs_pool;

/* An uplink PHSI table. */
typedef struct ZVI_phs_table {
    ZV_U8 flags;            /* bit 0: the table is refused */
    ZV_S32 next;
    ZV_handle owner;
    ZV_U32 address;         /* chip address of its slice */
    uintptr_t host;
} ZVI_phs_table;

/* A PHSI of one aggregation. */
typedef struct ZVI_phs_item {
    ZV_U16 state;           /* ZVI_PHS_ITEM_USED: the PHSI holds a rule */
    ZV_U16 rule;            /* index of its rule entry in the direction's pool */
    ZV_U16 uses[2];         /* classifier rules using it: kind 1, other kinds */
} ZVI_phs_item;

/* The PHS of one WiMAX transport aggregation (its host entry's phs_context). */
typedef struct ZVI_phs_attachment {
    ZV_U8 highest;
    ZV_U8 direction;        /* ZV_PHS_UPLINK, else downlink */
    ZV_U16 table;           /* uplink: index of its PHSI table */
    ZVI_phs_item *items;    /* highest + 1 */
    struct ZVI_phs_attachment *prev, *next; /* the module's attachments, freed with it */
} ZVI_phs_attachment;

/* The chip's module record (registry slot Phs). */
struct ZVI_phs_module {
    ZVI_phs_pool dl;
    ZVI_phs_pool ul;
    ZV_U16 tables;          /* uplink PHSI tables */
    ZV_U16 entries;         /* PHSIs per table */
    ZV_U8 tables_ready;
    ZV_S32 table_head, table_tail;
    ZVI_phs_table *table_records;
    ZV_U32 area;            /* chip address of the table area */
    uintptr_t area_host;
    ZVI_phs_attachment *attachments;
};

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_iw_flow_agg_entry;

/* @return ZV_ERR_PHS_ALLOCATION; ZV_OK without a module */
ZV_status ZVI_PhsCommit(ZV_U32 chip);
/* Attaches PHS to aggregation `handle`: *attachment (NULL for direction 0)
   and the table address the FIWT names.
   @return ZV_ERR_PHS_SYSTEM_UNINITIALIZED, ZV_ERR_PHS_NO_UL_RULES,
           ZV_ERR_PHS_NO_DL_RULES, ZV_ERR_FLOW_AGG_PHS_ALLOC, ZV_ERR_NO_FREE_PHS,
           ZV_ERR_ZDRV (a refused table) */
ZV_status ZVI_PhsTransInit(ZV_U32 chip, ZVI_phs_attachment **attachment, ZV_U32 highest, ZV_U32 direction,
                           ZV_U32 *table, ZV_handle handle);
/* Detaches PHS from an aggregation being deleted; the entry's context is
   cleared. @return ZV_ERR_PHS_SYSTEM_UNINITIALIZED, ZV_ERR_IW_FLOW_AGG_PHS_NOT_EMPTY */
ZV_status ZVI_PhsTransDelete(ZV_handle aggregation, struct ZVI_iw_flow_agg_entry *entry);
/* The rule index of PHSI `phsi` of an aggregation.
   @return ZV_ERR_IW_FLOW_AGG_UNINITIALIZED, ZV_ERR_IW_FLOW_AGG_PHS_UNITIALIZED,
           ZV_ERR_IW_FLOW_AGG_PHS_OUT_OF_RANGE, ZV_ERR_IW_FLOW_AGG_PHS_NOT_INITIALIZED */
ZV_status ZVI_GetPhsiIndex(ZV_handle aggregation, ZV_U32 phsi, ZV_U16 *rule);
/* Classifier use counts of a PHSI (kind 1, any other kind).
   @return the errors of ZVI_GetPhsiIndex but the last,
           ZV_ERR_IW_FLOW_AGG_PHS_MAX_DFC_RULES_REACHED (increment at 0xFFFF),
           ZV_ERR_ZDRV (decrement of 0) */
ZV_status ZVI_IncPhsiIndexCount(struct ZVI_iw_flow_agg_entry *entry, ZV_U32 phsi, ZV_U32 kind);
ZV_status ZVI_DecPhsiIndexCount(struct ZVI_iw_flow_agg_entry *entry, ZV_U32 phsi, ZV_U32 kind);
/* ZV_IW_STAT_PHS from the aggregation's 32-byte and 8-byte counter blocks. */
ZV_status ZVI_IwPhsFlowStatistics(uintptr_t fiwst, uintptr_t gt_fiwst, ZV_iw_flow_stats_phs *stats);
ZV_status ZVI_IwPhsFlowStatisticsReset(ZV_handle aggregation, ZV_iw_flow_stats_phs *stats);
/* The statistics workers by type (ZV_IW_STAT_PHS), NULL for other types. */
ZV_status (*ZVI_IwPhsFlowStatisticsType(ZV_U32 type, ZV_U32 reset))(ZV_handle, void *);
/* Driver release: the module record and its host arrays. */
void ZVI_PhsRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
