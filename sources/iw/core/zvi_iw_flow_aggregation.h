/*
 * Flow aggregation host entries and their pools.
 *
 * Every flow aggregation has a host entry (here) and a 64-byte chip record
 * (FIWT), both addressed by the low 18 bits of its handle. Indices 0-31 are
 * reserved and taken only by number; the first pool (class 13) holds
 * indices 32 to max_aggs + 31, the second (class 14) the indices after them.
 *
 * Invariants:
 *  1. Each pool's `entries` array is indexed by the aggregation index
 *     itself; the second pool's array spans the whole range and its entries
 *     below max_aggs + 32 are never used.
 *  2. The chip block's `fiwt` word holds the chip's two pools, first pool
 *     first (ZVI_flow_agg_pool[2]).
 */
#ifndef ZVI_IW_FLOW_AGGREGATION_H
#define ZVI_IW_FLOW_AGGREGATION_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_FLOW_AGG_RESERVED 32u
#define ZVI_FLOW_AGG_STATE_IN_USE 0x1u
#define ZVI_FLOW_AGG_STATE_DISABLED 0x200u
#define ZVI_FLOW_AGG_POOLS 2u

/* Aggregation types (handle bits 25-20) that other modules test. */
#define ZVI_FLOW_AGG_TYPE_INTER_SYSTEM 18u
#define ZVI_FLOW_AGG_TYPE_PWE3 19u
#define ZVI_FLOW_AGG_TYPE_GENERIC 27u

typedef ZV_status (*ZVI_flow_agg_delete_fn)(ZV_handle aggregation);
typedef ZV_status (*ZVI_flow_agg_modify_fn)(ZV_handle aggregation, ZV_U32 command, void *config);

/* A flow aggregation's host entry. */
typedef struct ZVI_iw_flow_agg_entry {
    ZV_U32 state;              /* bit 0 in use, bit 9 disabled */
    ZV_S32 binding;            /* free: next free index; in use: the bound target handle, -1 before */
    ZV_U32 type;               /* aggregation type (handle bits 25-20) */
    ZV_U16 committed_uses;
    ZV_U16 pending_uses;
    ZV_U32 fbp_drop_threshold;
    ZV_U16 mtu;
    ZV_U32 fiwt_mode;
    ZV_U32 fiwt_prefix_word;
    ZV_U32 iw_port;            /* input interworking port handle or 0 */
    ZV_U32 tag;
    ZV_U32 monitor_words[2];   /* host-queue type */
    ZV_U8 cong_thresh_set;
    ZV_U8 sys_bind_flags[2];
    ZV_U8 bp_in_list;          /* back-pressure marks */
    ZV_U8 bp_list;
    ZV_U16 bp_position;
    ZV_U32 circuit_words[2];   /* CESoP, iTDM and PWE3 types */
    void *phs_context;
    ZV_U8 option_byte;         /* bridging and IPv6 routing types */
    ZV_U8 policer_state;
    ZV_U16 pce_refs;
    ZV_U32 policer;
    ZV_U32 handle;
    ZVI_flow_agg_delete_fn delete_cb;
    ZVI_flow_agg_modify_fn modify_cb;
} ZVI_iw_flow_agg_entry;

/* One pool of host entries. */
typedef struct ZVI_flow_agg_pool {
    ZV_U32 initialised;
    ZV_S32 head; /* -1 when the free list is empty */
    ZV_S32 tail;
    ZVI_iw_flow_agg_entry *entries;
} ZVI_flow_agg_pool;

#ifdef __cplusplus
}
#endif

#endif
