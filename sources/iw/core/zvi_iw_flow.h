/*
 * Flows of interworking systems: the general flow tables with their free,
 * scheduled and removal lists, the dispatch of the flow API to the worker of
 * each flow type, the scheduled build that writes queued flows into the
 * chip, and the flow and rule statistics.
 *
 * A general flow entry (routes, MPLS flows, member-set flows) goes:
 *
 *   free --add (0x1 | 0x1000, queued 0x2000)--> in use
 *   in use --build: written, pending aggregation committed--> 0x2
 *   0x2 --deferred modify (0x800 / 0x1000, queued again)--> build --> 0x2
 *   any --delete (0x400; copy on the removal list when 0x2 or 0x200)--> free
 *   0x400 --build removes the copy from the chip--> flag cleared
 *
 * Invariants:
 *  1. An entry is on its block's scheduled list exactly while it has 0x2000;
 *     an append of a queued entry changes nothing, and a delete unlinks it,
 *     so the list never holds an entry twice or a deleted one.
 *  2. A removal-list node is a whole copy of a deleted entry with its own
 *     type-specific record; its `origin` points back at the entry, and it
 *     keeps the committed aggregation's use until the build drops it.
 *  3. Every aggregation handle an entry holds is counted once: the
 *     committed one in the aggregation's committed uses, the pending one in
 *     its pending uses.
 *  4. Everything here runs under the registry lock of the public call.
 */
#ifndef ZVI_IW_FLOW_H
#define ZVI_IW_FLOW_H

#include <stdint.h>

#include "zdrv_iw_flow.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* General flow flags. */
#define ZVI_IW_FLOW_IN_USE 0x0001u
#define ZVI_IW_FLOW_WRITTEN 0x0002u
#define ZVI_IW_FLOW_DISABLED 0x200u
#define ZVI_IW_FLOW_DELETED 0x400u
#define ZVI_IW_FLOW_CHANGED 0x800u
#define ZVI_IW_FLOW_AGG_PENDING 0x1000u
#define ZVI_IW_FLOW_QUEUED 0x2000u
#define ZVI_IW_FLOW_NEW (ZVI_IW_FLOW_IN_USE | ZVI_IW_FLOW_AGG_PENDING) /* 0x1001: a create */

/* Flow kinds of the general tables. */
#define ZVI_IW_FLOW_KIND_IPV4 1u /* also the one table of bridging and NAT systems */
#define ZVI_IW_FLOW_KIND_IPV6 2u
#define ZVI_IW_FLOW_KIND_MPLS 3u

#define ZVI_IW_FLOW_UPDATE_CREATE 255u /* the update mode a create passes */

/* A general flow entry, one per flow index. */
typedef struct ZVI_iw_flow_entry {
    ZV_S32 next_free;             /* free list: next free index, -1 ends it */
    ZV_U32 state;                 /* flags ZVI_IW_FLOW_* */
    ZV_U32 worker;                /* the worker's own word */
    ZV_handle committed;          /* aggregation written in the chip; one committed use */
    ZV_handle pending;            /* aggregation set by a create or modify, not yet written; one pending use */
    ZV_S32 sched_next;            /* scheduled list, -1 ends it */
    ZV_S32 sched_prev;
    void *specific;               /* the type-specific record */
    struct ZVI_iw_flow_entry *removal_next; /* copies on the removal list */
    struct ZVI_iw_flow_entry *origin;       /* a copy's entry */
} ZVI_iw_flow_entry;
typedef ZVI_iw_flow_entry ZVI_iw_general_flow;

#define ZVI_IW_FLOW_SIDE_RECORD 8u /* bytes of a flow's type-specific record in the block */

/* The general flow block of a system and flow kind. */
typedef struct ZVI_iw_general_flow_block {
    ZV_U32 flags;                 /* bit 0: flows of this kind are enabled on the system */
    ZV_S32 head;                  /* free list, -1 when empty */
    ZV_S32 tail;
    ZVI_iw_general_flow *entries;
    ZV_S32 scheduled_head;        /* waiting for the next build, -1 when none */
    ZV_S32 scheduled_tail;
    ZVI_iw_general_flow *removal_head; /* copies of deleted flows, NULL when none */
    ZV_U16 capacity;              /* entries */
    void *side;                   /* capacity x 8-byte type-specific records */
} ZVI_iw_general_flow_block;

#define ZVI_IW_FLOW_BLOCK_ENABLED 0x1u

#ifdef __cplusplus
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVI_iw_general_flow) == 40, "ZVI_iw_general_flow on a 32-bit host");
#endif
#endif

/* What the flow API needs of a flow type served outside the interworking
   core (module position iw_flow_type); an empty slot answers
   ZV_ERR_UNIMPLEMENTED. */
typedef struct ZVI_iw_flow_type_ops {
    /* create when `flow` is 0 (command all ones, mode 255), else a modify of `flow`, whose
       mask is never all ones; the handle on create */
    ZV_handle (*modify)(ZV_handle flow, ZV_handle system, ZV_U32 type, ZV_U32 mode, ZV_U32 command, void *config);
    /* the flow leaves its tables (and the chip at the next build) */
    ZV_status (*remove)(ZV_handle system, ZV_handle flow);
    /* queues a flow for the next build, before `before` when it is not 0; NULL: the general lists */
    ZV_status (*schedule)(ZV_handle system, ZV_handle flow, ZV_handle before);
    /* general flows of systems other than bridging, at the build (ZVI_FlowsListBuild) and at enable and
       disable (ZVI_IwFlowEnable): a flow out of the chip (a deleted copy, or a flow being disabled), and a
       flow into it (inserted, or rewritten when written already; written flows are marked 0x2 and lose
       0x800). NULL: the chip holds nothing of the type */
    ZV_status (*erase)(ZV_handle system, ZVI_iw_general_flow *flow);
    ZV_status (*write)(ZV_handle system, ZVI_iw_general_flow *flow);
    /* bytes of the type-specific record a general delete copies with its flow (0: ZVI_IW_FLOW_SIDE_RECORD) */
    ZV_U32 record_size;
} ZVI_iw_flow_type_ops;

/* ---- flows -------------------------------------------------------------------- */

/* The dispatcher. `flow` 0 asks for a create; a modify (a flow named) has
   its mask checked against the type's row, an all-ones mask standing for
   every field of the row; then the worker of `type`.
   @return the flow handle on create; a status or the handle on modify;
   ZV_ERR_UNSUPPORTED_COMMAND, ZV_ERR_BAD_FLOW_TYPE */
ZV_handle ZVI_IwFlowModify(ZV_handle flow, ZV_handle system, ZV_U32 type, ZV_U32 mode, ZV_U32 command,
                           void *config);

/* Appends a flow to its scheduled list (types 4, 5: nothing).
   @return ZV_ERR_FLOW_TYPE_INCOMPATIBLE for types 8 and above */
ZV_status ZVI_ScheduledListAdd(ZV_handle system, ZV_handle flow);
/* Places a new flow before `before` (general flows: appended).
   @return ZV_ERR_FLOW_TYPE_INCOMPATIBLE for types 8 and above */
ZV_status ZVI_ScheduledListInsert(ZV_handle system, ZV_handle flow, ZV_handle before);

/* The general entry of a flow (index bounded, in use or not).
   @return ZV_ERR_FLOW_TYPE_INCOMPATIBLE for a kind the system has no table of
   @return ZV_ERR_HANDLE for an index outside the table
   @return ZV_ERR_UNIMPLEMENTED for system types without general flows */
ZV_status ZVI_IwFlowGet(ZV_handle system, ZV_handle flow, ZVI_iw_general_flow **out);
/* The general flow block of a system's flow kind (enabled or not).
   @return ZV_ERR_FLOW_TYPE_INCOMPATIBLE when the system keeps none */
ZV_status ZVI_IwFlowBlockGet(ZV_handle system, ZV_U32 kind, ZVI_iw_general_flow_block **out);
/* The committed aggregation's index of a flow (types 0-5, 7; switching
   flows, types 4 and 5, from their system's own table).
   @return ZV_ERR_BAD_FLOW_TYPE for other types, ZV_ERR_FLOW_TYPE_INCOMPATIBLE
           for a system that keeps no flow of the type, ZV_ERR_HANDLE for an
           index beyond its table, ZV_ERR_IW_FLOW_UNINITIALIZED for a free
           switching flow */
ZV_status ZVI_GetFiwtIndex(ZV_U32 index, ZV_handle system, ZV_U32 type, ZV_U32 *out);

/* The general flow kind of a flow type (0 for none). */
ZV_U32 ZVI_IwFlowKind(ZV_U32 type);

/* Lays out a general flow block of `capacity` entries with 8-byte side
   records, all free and linked in ascending order, the block enabled.
   @return `entries_failure` / `side_failure` without host memory (nothing kept) */
ZV_status ZVI_IwGeneralFlowInitialize(ZVI_iw_general_flow_block *block, ZV_U32 capacity, ZV_status entries_failure,
                                      ZV_status side_failure);
/* The same with type-specific records of `record_size` bytes (zeroed). */
ZV_status ZVI_IwGeneralFlowInitializeSized(ZVI_iw_general_flow_block *block, ZV_U32 capacity, ZV_U32 record_size,
                                           ZV_status entries_failure, ZV_status side_failure);
/* Frees a block's arrays and the copies still on its removal list. */
void ZVI_IwGeneralFlowRelease(ZVI_iw_general_flow_block *block);

/* ---- scheduled build ------------------------------------------------------------ */

/* Writes the removals and the queued flows of one kind into the chip at
   the system's build. @return ZV_OK or the first error */
ZV_status ZVI_FlowsListBuild(ZV_handle system, ZV_U32 kind);

/* ---- statistics ------------------------------------------------------------------- */

/* The general aggregation counters (statistics type 1) of an aggregation of
   `type` from its FIWST and GT_FIWST records (host addresses). */
void ZVI_FlowStatistics(ZV_U32 type, uintptr_t fiwst, uintptr_t gt_fiwst, ZV_iw_flow_stats *stats);

/* A flow-rule statistics entry (class 30, subtype 0) read and reset.
   @return ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE for another handle */
ZV_status ZVI_IwFlowClassRuleStatistics(ZV_handle handle, ZV_iw_flow_rule_stats *stats);
ZV_status ZVI_IwFlowClassRuleStatisticsReset(ZV_handle handle, ZV_iw_flow_rule_stats *stats);
/* A loss-measurement entry (class 30, subtype 9) read and reset. */
ZV_status ZVI_IwFlowClassRuleEnetOamLmStatistics(ZV_handle handle, ZV_iw_flow_rule_enet_oam_stats *stats);
ZV_status ZVI_IwFlowClassRuleEnetOamLmStatisticsReset(ZV_handle handle, ZV_iw_flow_rule_enet_oam_stats *stats);

struct ZVI_iw_indexed_block;
/* Takes / gives back an entry of a statistics table. */
ZV_handle ZVI_IwFlowClassRuleStatCreate(ZV_U32 chip, ZV_U32 table);
ZV_status ZVI_IwFlowClassRuleStatDelete(ZV_handle handle, struct ZVI_iw_indexed_block *block);

/* A 32-bit chip counter merged into a running 64-bit total (two words,
   high first); 16-bit counters: ZVI_IwStat16Merge (zvi_iw_stat.h). */
void ZVI_IwStat32Extend(ZV_U32 total[2], ZV_U32 counter);

#ifdef __cplusplus
}
#endif

#endif
