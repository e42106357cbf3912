/*
 * The generic header-compression layer: per-CID compression and
 * decompression contexts that the firmware keeps in context pools, the
 * compression and decompression groups that bind a CID range of a pool, the
 * compression classifiers that map a flow to its CID, and the automatic CID
 * collection of a pool.
 *
 * The layer exists on a chip when its interworking configuration
 * (ZV_iw_global.compression_limits) points to a ZV_iw_compression_limits
 * record; ZV_SysInit then lays out its tables. Every call below answers
 * ZV_ERR_IW_GLOBAL_UNDEFINED on a chip without it, and needs firmware
 * feature 50 where it says so (ZV_ERR_DPS_FEATURE_UNAVAILABLE).
 *
 * Handles (class 30): compression group 0x78300000, decompression group
 * 0x78400000, classifier 0x78500000, context pool 0x78600000, each
 * | chip << 18 | index. Pools and classifiers live until ZV_DriverRelease.
 *
 * Statistics records keep each counter as a 64-bit total in two 32-bit
 * halves, high first; the caller passes the record back on the next read.
 */
#ifndef ZDRV_IW_COMP_H
#define ZDRV_IW_COMP_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The five table sizes of the layer, read once at ZV_SysInit. */
typedef struct ZV_iw_compression_limits {
    ZV_U16 max_comp_groups;   /* compression groups */
    ZV_U16 max_decomp_groups; /* decompression groups */
    ZV_U16 max_comp_pools;    /* first share of the context pools */
    ZV_U16 max_classifiers;   /* compression classifiers */
    ZV_U16 max_decomp_pools;  /* second share of the context pools */
} ZV_iw_compression_limits;

/* A context pool; creation reads num_contexts, ZV_IwCompPoolModify the rest. */
typedef struct ZV_iw_comp_context_pool {
    ZV_U16 num_contexts;      /* contexts (CIDs) of the pool */
    ZV_U16 auto_cid_contexts; /* automatic CID collection: contexts to use */
    ZV_U32 reserved;
    ZV_U32 auto_cid_period;   /* automatic CID collection: period in milliseconds */
} ZV_iw_comp_context_pool;

/* A compression group. Flag fields take 0 or 1. */
typedef struct ZV_iw_comp_group {
    ZV_U8 mode;              /* 0 or 1 */
    ZV_U8 mode0_option;      /* with mode 0: 1 sets flag bit 7 */
    ZV_U8 flag_b3;
    ZV_U8 classifier_enable; /* 1: the group uses `classifier` */
    ZV_handle classifier;    /* compression classifier */
    ZV_U8 flag_b1;
    ZV_U8 reserved1;
    ZV_U16 lookup_value;     /* the chip's lookup field without a classifier */
    ZV_U16 first_cid;
    ZV_U16 last_cid;
    ZV_handle context_pool;
    ZV_U8 refresh_count;
    ZV_U8 reserved2[3];
    ZV_U32 refresh_period;   /* microseconds */
    ZV_U8 flag_b6;
    ZV_U8 flag_b5;
    ZV_U8 ext_b7;            /* with a classifier only */
    ZV_U8 ext_b6;
} ZV_iw_comp_group;

/* ZV_IwCompGroupModify command bits. */
#define ZV_IW_COMP_GROUP_MODIFY_REFRESH_COUNT 0x1u
#define ZV_IW_COMP_GROUP_MODIFY_REFRESH_PERIOD 0x2u
#define ZV_IW_COMP_GROUP_MODIFY_EXT_B7 0x4u

/* A decompression group. Flag fields take 0 or 1. */
typedef struct ZV_iw_decomp_group {
    ZV_U8 mode;           /* 0 or 1 */
    ZV_U8 dflag_b8;
    ZV_U8 dflag_b14;
    ZV_U8 dflag_b13;
    ZV_U8 dflag_b11;
    ZV_U8 mode0_option_d; /* with mode 0: non-zero sets flag bit 15 */
    ZV_U16 first_cid;
    ZV_U16 last_cid;
    ZV_U16 reserved;
    ZV_handle context_pool;
    ZV_U8 dflag_b7;
    ZV_U8 dflag_b6;
} ZV_iw_decomp_group;

typedef struct ZV_iw_comp_context {
    ZV_U32 user_info; /* the application's word for this context */
    ZV_U8 ctx_flag_b0;
    ZV_U8 refresh;    /* 1: refreshed (the group needs a refresh count and period) */
    ZV_U8 ctx_flag_b1;
    ZV_U8 reserved;
    ZV_U16 cid;
} ZV_iw_comp_context;

typedef struct ZV_iw_decomp_context {
    ZV_U32 user_info;            /* handed to the decompression event callback */
    ZV_U8 dctx_flag_b5;
    ZV_U8 reserved[3];
    ZV_handle flow_aggregation;  /* 0 or a flow aggregation (class 13) */
    ZV_U16 cid;
} ZV_iw_decomp_context;

typedef struct ZV_iw_comp_comp_context_stats {
    ZV_U32 counter[4][2];
} ZV_iw_comp_comp_context_stats;

typedef struct ZV_iw_comp_decomp_context_stats {
    ZV_U32 counter[7][2]; /* six 16-bit chip counters, then a 32-bit one */
} ZV_iw_comp_decomp_context_stats;

typedef struct ZV_iw_comp_decomp_group_stats {
    ZV_U32 counter[8][2];
} ZV_iw_comp_decomp_group_stats;

/* A compression classifier: six key descriptions, one per lookup type; the
   first non-NULL one is used. A description is a list of byte pairs
   {length, offset}, each naming `length` header bytes from byte `offset`,
   ended by a pair whose length or offset byte is 0xFF. At most eight pairs,
   and the key (2 + the sum of the lengths) at most 48 bytes. */
typedef struct ZV_iw_comp_classifier {
    const ZV_U8 *lookup_keys[6];
} ZV_iw_comp_classifier;

#define ZV_IW_COMP_KEY_END 0xFFu
#define ZV_IW_COMP_KEY_PAIRS 8u
#define ZV_IW_COMP_KEY_MAX 48u

/* A flow of a classifier: the packet header its key is taken from, and its CID. */
typedef struct ZV_iw_comp_classifier_entry {
    ZV_U32 reserved;
    const ZV_U8 *header;
    ZV_U16 cid;
} ZV_iw_comp_classifier_entry;

typedef struct ZV_iw_comp_auto_cid_stats {
    ZV_U32 counter[5][2];
} ZV_iw_comp_auto_cid_stats;

/* ZV_IwCompPoolModify command bits: exactly one. */
#define ZV_IW_COMP_POOL_MODIFY_PERIOD 0x1u
#define ZV_IW_COMP_POOL_MODIFY_CONTEXTS 0x2u

/* ---- pools ---------------------------------------------------------------------- */

/* A context pool of num_contexts contexts (chip memory: 148 bytes per
   context on virtual bus 23, 16 bytes per context + 32 on virtual bus 11).
   @return the pool handle
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE, ZV_ERR_INCORRECT_REGISTRY_STATE,
           ZV_ERR_IW_GLOBAL_UNDEFINED, ZV_ERR_NULL_PTR
   @return ZV_ERR_IW_COMP_CONTEXT_POOL_BLOCK_UNINITIALIZED when both pool limits are 0
   @return ZV_ERR_IW_NO_FREE_COMP_CONTEXT_POOL when every pool is taken
   @return ZV_ERR_IW_COMP_CONTEXT_POOL_ALLOCATION when memory is short (the
           pool's index and blocks are given back) */
ZV_handle ZV_IwCompPoolCreate(ZV_U32 chip, const ZV_iw_comp_context_pool *config);

/* Automatic CID collection parameters of a pool in that mode (command: one
   of ZV_IW_COMP_POOL_MODIFY_*). No pool enters the mode yet.
   @return ZV_ERR_HANDLE for a handle not of a pool
   @return ZV_ERR_UNSUPPORTED_COMMAND for no or several command bits (before the lock)
   @return ZV_ERR_ZDRV for a pool not in use, ZV_ERR_CONFIG outside the mode
           or for a number of contexts of 0 or above the pool's
   @return the host command's failure */
ZV_status ZV_IwCompPoolModify(ZV_handle pool, ZV_U32 command, const ZV_iw_comp_context_pool *config);

/* ---- groups --------------------------------------------------------------------- */

/* Binds a CID range of a pool to a new compression group.
   @return the group handle
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE, ZV_ERR_INCORRECT_REGISTRY_STATE,
           ZV_ERR_IW_GLOBAL_UNDEFINED, ZV_ERR_NULL_PTR
   @return ZV_ERR_CONFIG for mode above 1, a pool already bound, a range
           larger than the pool, or a classifier asked for without a table
   @return ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED for no pool table or a
           pool not in use
   @return ZV_ERR_IW_NO_FREE_COMP_GROUP
   @return ZV_ERR_IW_COMP_CANNOT_MIX_COMP_DECOMP_CONTEXTS for a decompression pool
   @return ZV_ERR_IW_COMP_CLASSIFIER_UNINITIALIZED for a classifier not in use
   @return ZV_ERR_TS_UNINITIALIZED without the chip's time-stamp clock
   A refused create changes nothing. */
ZV_handle ZV_IwCompGroupCreate(ZV_U32 chip, const ZV_iw_comp_group *config);

/* Changes refresh_count, refresh_period and ext_b7 (ZV_IW_COMP_GROUP_MODIFY_*).
   @return ZV_ERR_HANDLE for a handle not of a compression group
   @return ZV_ERR_IW_COMP_GROUP_UNINITIALIZED for a group not in use */
ZV_status ZV_IwCompGroupModify(ZV_handle group, ZV_U32 command, const ZV_iw_comp_group *config);

/* @return ZV_ERR_HANDLE, ZV_ERR_IW_COMP_GROUP_UNINITIALIZED */
ZV_status ZV_IwCompGroupDelete(ZV_handle group);

/* Copies the time stamps of the pool's CIDs, first CID first.
   @return ZV_ERR_HANDLE, ZV_ERR_IW_COMP_GROUP_UNINITIALIZED, ZV_ERR_NULL_PTR */
ZV_status ZV_IwCompGroupTimestamps(ZV_handle group, ZV_U32 *buffer);

/* @return the group handle
   @return as ZV_IwCompGroupCreate; ZV_ERR_IW_NO_FREE_DECOMP_GROUP when every
           group is taken, ZV_ERR_IW_COMP_CANNOT_MIX_COMP_DECOMP_CONTEXTS for a
           compression pool */
ZV_handle ZV_IwDecompGroupCreate(ZV_U32 chip, const ZV_iw_decomp_group *config);

/* @return ZV_ERR_IW_INVALID_DECOMP_HANDLE, ZV_ERR_IW_DECOMP_GROUP_UNINITIALIZED */
ZV_status ZV_IwDecompGroupDelete(ZV_handle group);

/* @return ZV_ERR_IW_INVALID_DECOMP_HANDLE, ZV_ERR_IW_DECOMP_GROUP_UNINITIALIZED,
           ZV_ERR_NULL_PTR */
ZV_status ZV_IwDecompGroupStatistics(ZV_handle group, ZV_iw_comp_decomp_group_stats *stats);

/* ---- contexts -------------------------------------------------------------------- */

/* Initialises the context of config->cid in a pool.
   @return ZV_ERR_HANDLE for a handle not of a pool of this chip
   @return ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED for no pool table or a pool not in use
   @return ZV_ERR_IW_COMP_GROUP_REFRESH_VAL_UNINITIALIZED for refresh without
           the group's refresh count and period
   @return ZV_ERR_IW_COMP_CID_OUT_OF_RANGE for a CID outside the pool's range */
ZV_status ZV_IwCompContextInit(ZV_U32 chip, ZV_handle pool, const ZV_iw_comp_context *config);

/* Clears the state bytes of a context.
   @return ZV_ERR_HANDLE, ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED,
           ZV_ERR_IW_COMP_CID_OUT_OF_RANGE */
ZV_status ZV_IwCompContextInvalidate(ZV_handle pool, ZV_U32 cid);

/* @return ZV_ERR_IW_INVALID_COMP_HANDLE, ZV_ERR_IW_COMP_GROUP_UNINITIALIZED,
           ZV_ERR_IW_COMP_CID_OUT_OF_RANGE for a CID outside the group's range */
ZV_status ZV_IwCompContextStatistics(ZV_handle group, ZV_U32 cid, ZV_iw_comp_comp_context_stats *stats);

/* @return as ZV_IwCompContextInit; ZV_ERR_CONFIG for a flow aggregation not of class 13 */
ZV_status ZV_IwDecompContextInit(ZV_U32 chip, ZV_handle pool, const ZV_iw_decomp_context *config);

/* @return ZV_ERR_IW_INVALID_DECOMP_HANDLE, ZV_ERR_IW_DECOMP_GROUP_UNINITIALIZED,
           ZV_ERR_IW_COMP_CID_OUT_OF_RANGE */
ZV_status ZV_IwDecompContextStatistics(ZV_handle group, ZV_U32 cid, ZV_iw_comp_decomp_context_stats *stats);

/* ---- classifiers ------------------------------------------------------------------- */

/* @return the classifier handle
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE, ZV_ERR_INCORRECT_REGISTRY_STATE,
           ZV_ERR_IW_GLOBAL_UNDEFINED, ZV_ERR_NULL_PTR
   @return ZV_ERR_IW_NO_FREE_COMP_CLASSIFIER
   @return ZV_ERR_CONFIG for no description, a length byte with bit 7 set,
           more than eight pairs or a key longer than 48 bytes (the index is
           given back) */
ZV_handle ZV_IwCompClassifierCreate(ZV_U32 chip, const ZV_iw_comp_classifier *config);

/* Adds a flow: its key (the bound group's index, then the described header
   bytes) with its CID. A key already present keeps its first CID.
   @return ZV_ERR_HANDLE for a handle not of a classifier in use
   @return ZV_ERR_IW_COMP_CLASSIFIER_NOT_BOUND while no group names the classifier
   @return ZV_ERR_NULL_PTR, the hash insertion's failure */
ZV_status ZV_IwCompClassifierEntryInsert(ZV_handle classifier, const ZV_iw_comp_classifier_entry *entry);

/* @return as ZV_IwCompClassifierEntryInsert; ZV_ERR_NOT_EXIST_IN_HASH for an absent key */
ZV_status ZV_IwCompClassifierEntryDelete(ZV_handle classifier, const ZV_iw_comp_classifier_entry *entry);

/* ---- automatic CID collection --------------------------------------------------------- */

/* Starts (enable non-zero) or stops the collection over `count` CIDs (at most 0xFFFF).
   @return ZV_ERR_HANDLE, ZV_ERR_ZDRV for a pool not in use, ZV_ERR_CONFIG
           outside the mode, the host command's failure */
ZV_status ZV_IwCompAutoCidCollection(ZV_handle pool, ZV_U32 count, ZV_U32 enable);

/* @return ZV_OK when the collection has finished
   @return ZV_ERR_IW_COMP_AUTO_CID_COLLECTION_NOT_FINISHED while it runs
   @return as ZV_IwCompAutoCidCollection */
ZV_status ZV_IwCompAutoCidCollectionFinished(ZV_handle pool);

/* @return as ZV_IwCompAutoCidCollection; ZV_ERR_NULL_PTR */
ZV_status ZV_IwCompAutoCidStatistics(ZV_handle pool, ZV_iw_comp_auto_cid_stats *stats);

#ifdef __cplusplus
static_assert(sizeof(ZV_iw_compression_limits) == 10, "ZV_iw_compression_limits");
static_assert(sizeof(ZV_iw_comp_context_pool) == 12, "ZV_iw_comp_context_pool");
static_assert(sizeof(ZV_iw_comp_group) == 32, "ZV_iw_comp_group");
static_assert(sizeof(ZV_iw_decomp_group) == 20, "ZV_iw_decomp_group");
static_assert(sizeof(ZV_iw_comp_context) == 12, "ZV_iw_comp_context");
static_assert(sizeof(ZV_iw_decomp_context) == 16, "ZV_iw_decomp_context");
static_assert(sizeof(ZV_iw_comp_comp_context_stats) == 32, "ZV_iw_comp_comp_context_stats");
static_assert(sizeof(ZV_iw_comp_decomp_context_stats) == 56, "ZV_iw_comp_decomp_context_stats");
static_assert(sizeof(ZV_iw_comp_decomp_group_stats) == 64, "ZV_iw_comp_decomp_group_stats");
static_assert(sizeof(ZV_iw_comp_auto_cid_stats) == 40, "ZV_iw_comp_auto_cid_stats");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_iw_comp_classifier) == 24, "ZV_iw_comp_classifier on a 32-bit host");
static_assert(sizeof(ZV_iw_comp_classifier_entry) == 12, "ZV_iw_comp_classifier_entry on a 32-bit host");
#endif
}
#endif

#endif
