/*
 * Flow aggregation host entries, their pools, the common FIWT part and the
 * FIWT chip record.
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
 *  3. An index is on its pool's free list exactly while its entry's `state`
 *     bit 0 is clear; reserved indices (0-31) are never on a list. Every
 *     call that names an existing aggregation checks bit 0 first, so no
 *     index is freed twice.
 *  4. A create or modify builds the FIWT in host images (host-order words)
 *     and writes chip memory only after every check of the common part
 *     passed.
 *
 * Life of an index:
 *
 *     free --ZVI_GetFlowAggHandle--> taken --creator sets state bit 0--> in use
 *       ^            |                                                      |
 *       +--ZVI_FreeFlowAggHandle (failed create)      ZVI_IwFlowAggregationDelete
 *       +-------------------------------------------------------------------+
 *
 * Enabled while the FIWT type code (type_mode bits 15-11) is non-zero;
 * ZV_IwFlowAggregationDisable clears it and sets state bit 9, which keeps
 * every later internal enable from writing it back.
 */
#ifndef ZVI_IW_FLOW_AGGREGATION_H
#define ZVI_IW_FLOW_AGGREGATION_H

#include <stdint.h>

#include "zdrv_iw_bridging.h"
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
#define ZVI_FLOW_AGG_TYPE_INTSW 35u

#define ZVI_FLOW_AGG_STATE_DISABLED_BIT 9u
#define ZVI_FLOW_AGG_NO_CODE 0xFFu                 /* start of a type-code lookup */
#define ZVI_FLOW_AGG_NOT_RESERVED 0xFFFFFFFFu      /* index policy: from the pool */
#define ZVI_FLOW_AGG_SPECIFIC_MAX 36u              /* FIWT bytes 28-63 */
#define ZVI_FLOW_AGG_ALL 0xFFFFFFFFu               /* command mask of a create */

/* Aggregation types the core itself names. */
#define ZVI_FLOW_AGG_TYPE_HOST_QUEUE 6u
#define ZVI_FLOW_AGG_TYPE_GTP 10u
#define ZVI_FLOW_AGG_TYPE_DEPRECATED 11u
#define ZVI_FLOW_AGG_TYPE_PDCP 25u
#define ZVI_FLOW_AGG_TYPE_MPLS_LAYER2 24u
#define ZVI_FLOW_AGG_TYPE_BFD 23u
#define ZVI_FLOW_AGG_TYPES 36u

/* The deny aggregation: index 15, disabled (type code 0), made at init. */
#define ZVI_FLOW_AGG_DENY_INDEX 15u

/* Host-queue violation slots: the words at FIWT base - 4 .. - 24, 2 when free. */
#define ZVI_FLOW_AGG_HQ_SLOTS 6u
#define ZVI_FLOW_AGG_HQ_SLOT_FREE 2u

/* A 64-byte chip image built on the host: word w is bytes 4w..4w+3 of the
   chip record, in host order (written big-endian). */
typedef struct ZVI_fiwt_image {
    ZV_U32 w[16];
} ZVI_fiwt_image;

/* The fields every aggregation type shares, collected from the type's
   record before they go into the FIWT image. Zeroed by its builder. */
typedef struct ZVI_common_fiwt {
    ZV_U32 iw_modes;            /* copy of the chip's IW modes word (checks only) */
    ZV_U32 iw_port;             /* input interworking port handle */
    ZV_U32 specific_length;     /* bytes of `specific` (at most 36) */
    ZV_U32 tag;
    ZV_U32 txfunc;              /* output handle, bound by ZVI_IwFiwtBinding */
    const void *policer_config; /* valid when policer_enable is 1 */
    ZV_U32 fbp_drop_threshold;  /* in buffers, as the user gave it */
    ZV_U16 mtu;
    ZV_U32 cong_thresh[3];      /* valid when cong_thresh_mode is 1 */
    ZV_U8 iwft;                 /* the type's FIWT type code */
    ZV_U8 err_pkt_mode;
    ZV_U8 ov_pool_mode;
    ZV_U8 intmode;
    ZV_U8 timestamp_mode;
    ZV_U8 statmode;
    ZV_U8 interruptqueue;
    ZV_U8 cong_thresh_mode;
    ZV_U8 policer_enable;       /* 0 none, 1 private policer, 2 external */
    ZV_U8 specific[ZVI_FLOW_AGG_SPECIFIC_MAX];
    ZV_U8 prefix_length;
    ZV_U8 prefix_mode;
} ZVI_common_fiwt;

typedef ZV_status (*ZVI_flow_agg_delete_fn)(ZV_handle aggregation);
/* A type's modify operation: writes the chip from the images, normally
   through ZVI_IwFlowAggCommonModify. */
typedef ZV_status (*ZVI_flow_agg_modify_fn)(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                             ZVI_fiwt_image *ext, ZVI_fiwt_image *enhanced, void *config,
                                             ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command);

/* What ZV_IwFlowAggregationCreate needs of an aggregation type (module
   position iw_flow_agg_type). */
typedef struct ZVI_flow_agg_type_ops {
    /* copies the common fields of the type's record into `common` (iwft and
       iw_modes are already set); NULL: the type has none (shadow left empty) */
    ZV_status (*common)(const void *config, ZVI_common_fiwt *common);
    /* the index the record asks for: *reserved a reserved or fixed index, or
       ZVI_FLOW_AGG_NOT_RESERVED and *selector the pool selector; NULL: the
       creator takes its own index (it answers the handle through *aggregation) */
    ZV_status (*index)(ZV_U32 chip, ZV_U32 type, const void *config, ZV_U32 *selector, ZV_U32 *reserved);
    /* the creator: host entry, FIWT, binding; images zeroed and common part built */
    ZV_status (*create)(ZV_U32 chip, ZV_handle *aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                        ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common, ZV_U32 binding_command,
                        ZV_U32 command);
    /* ZV_IwFlowStatistics of statistics kind `kind` (1 general, or a kind of the type's own, 14 protection
       switching) of an aggregation of the type: the module's counters from the aggregation's FIWST (32 bytes)
       and GT_FIWST (8 bytes) records, host addresses, merged into the caller's record; NULL: kind 1 gives the
       general counters, other kinds ZV_ERR_UNIMPLEMENTED */
    ZV_status (*statistics)(ZV_handle aggregation, ZV_U32 kind, uintptr_t fiwst, uintptr_t gt_fiwst, void *stats);
} ZVI_flow_agg_type_ops;

/* Bridging and MPLS layer-2 aggregations: the record as last applied (its
   pointers cleared), from which a modify rebuilds the FIWT, and the feature
   word (bit 8 prefix remarking, 9 extraction allowed, 10 VLAN tag mode,
   11 policing, 12 priority mode, 13 MAC replacement). */
typedef struct ZVI_bridging_agg_area {
    ZV_U32 features;
    union {
        ZV_iw_agg_bridging bridging;
        ZV_iw_agg_mpls_l2 mpls;
    } applied;
} ZVI_bridging_agg_area;

/* What the modules of the service systems keep in an aggregation's entry
   (routing, MPLS, switching, protection switching). */
typedef struct ZVI_service_agg_area {
    ZV_U32 host_value;       /* routing, MPLS, switching */
    ZV_U32 host_value_2;
    ZV_U8 ecng_mode;         /* Frame Relay switching */
    ZV_U8 ps_hierarchy;      /* protection: bit 0 1+1 at node level 0, bit 1 at level 1 */
    ZV_U8 ps_node_level;
    ZV_U16 ref_count;        /* protection nodes using the aggregation as a path */
    ZV_handle ps_path[2];    /* protection: the node's two paths */
    ZV_handle ps_policer[2]; /* protection: the V2 policer each path polices through, 0: none */
    ZV_handle partner;       /* Frame Relay switching: the aggregation it is connected to, 0: none */
} ZVI_service_agg_area;

/* What a generic aggregation (type 27) keeps in its entry besides the
   policer handle of the common part. */
typedef struct ZVI_generic_agg_area {
    ZV_handle pecs;             /* the PECS handle, 0: none */
    ZV_handle pecs_global_info; /* the PECS global-information handle, 0: none */
    ZV_U8 pecs_needs_global;    /* 1: the PECS needs global information */
    ZV_handle policer;          /* the V2 policer it polices through, 0: none */
} ZVI_generic_agg_area;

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
    /* type-specific area */
    ZV_U8 use_mark;            /* non-zero while the type's own objects use the aggregation */
    ZV_U8 saved_iwft;          /* types without a code: the code the creator wrote, for enable */
    ZV_U8 hq_index;            /* host queue: the record's hq_index */
    ZV_U8 taken;               /* 1 from ZVI_GetFlowAggHandle until the index goes back */
    ZV_U32 hq_flags;           /* host queue: bits 18, 19, 21 from hq_mode */
    ZV_U32 group_stats[2];     /* GTP and PDCP: the two statistics group handles or 0 */
    ZV_U16 hc_param;           /* header-compression types: the record's first interworking parameter */
    ZVI_bridging_agg_area bridging; /* types 1, 2 and 24 (iw/bridging/zvi_iw_bridging_agg.h) */
    ZVI_service_agg_area service;   /* the service systems' types */
    ZVI_generic_agg_area generic;   /* type 27 */
} ZVI_iw_flow_agg_entry;

/* One pool of host entries. */
typedef struct ZVI_flow_agg_pool {
    ZV_U32 initialised;
    ZV_S32 head; /* -1 when the free list is empty */
    ZV_S32 tail;
    ZVI_iw_flow_agg_entry *entries;
} ZVI_flow_agg_pool;

/* ---- Pools and records ---------------------------------------------------- */

/* Takes an index from the selector's pool (0 first, 1 second; low byte) and
   answers its handle with the entry zeroed (not yet in use).
   @return ZV_ERR_CONFIG for another selector
   @return ZV_ERR_INCORRECT_REGISTRY_STATE when the pool does not exist
   @return ZV_ERR_NO_FREE_FIWT when it is empty (or the chip has no limits) */
ZV_handle ZVI_GetFlowAggHandle(ZV_U32 selector, ZV_U32 chip, ZV_U32 type);
/* Puts the handle's index back at the tail of the selector's pool.
   @return ZV_ERR_CONFIG, ZV_ERR_INCORRECT_REGISTRY_STATE as above
   @return ZV_ERR_IW_FLOW_AGG_UNINITIALIZED for an index outside the pool or
           already on its list */
ZV_status ZVI_FreeFlowAggHandle(ZV_U32 selector, ZV_handle aggregation);

/* The host entry of an aggregation handle (class 13 or 14, index inside its
   pool); NULL otherwise. In use or not. */
ZVI_iw_flow_agg_entry *ZVI_IwFlowAggEntry(ZV_handle aggregation);
/* The same, only while in use by an aggregation of the handle's type. */
ZVI_iw_flow_agg_entry *ZVI_IwFlowAggEntryInUse(ZV_handle aggregation);

/* Host address of the handle's FIWT entry (extended FIWT entry), 0 when the
   class is not 13 or 14 or the table does not exist. */
uintptr_t ZVI_RegistryGetDpsFiwt(ZV_handle aggregation);
uintptr_t ZVI_RegistryGetDpsExtFiwt(ZV_handle aggregation);
/* Host address of the chip's FIWT entry `index`, 0 without the table. */
uintptr_t ZVI_IwFiwtEntryAddress(ZV_U32 chip, ZV_U32 index);

/* The FIWT type code of the handle's type into *code; types without a code
   leave it unchanged. @return ZV_ERR_FEATURE_DEPRECATED for type 11 */
ZV_status ZVI_IwFlowAggSubtypeToFiwtIwft(ZV_U8 *code, ZV_handle aggregation);

/* Clears the aggregation's flow statistics records (IW mode bit 0) and its
   enhanced-statistics entry (IW mode bit 4). Always ZV_OK. */
ZV_status ZVI_IwFlowAggStatClear(ZV_U32 chip, ZV_handle aggregation);

/* Copies an image into a FIWT entry: the halfwords at 4, 6, 12, 14, 16, 18,
   24, 26, the words at 8 and 20, then `length` (at most 36) bytes from 28.
   Word 0 is never copied: only the binding writes it. */
void ZVI_IwFlowAggregationWrite(uintptr_t fiwt_entry, const ZVI_fiwt_image *image, ZV_U32 length);
/* Copies `length` (at most 64) bytes and zero-fills the rest of the entry. */
void ZVI_IwFlowAggregationExtWrite(uintptr_t ext_entry, const ZV_U8 *bytes, ZV_U32 length);

/* ---- Common part ----------------------------------------------------------- */

/* Checks the type's firmware feature, fills `common` from the type's record
   and writes the common fields into the images (ZVI_IwFlowAggDpsCommonSet).
   @return ZV_ERR_INVALID_IW_TYPE from type 36, ZV_ERR_FEATURE_DEPRECATED for 11
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE without the type's feature
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without the chip's IW module */
ZV_status ZVI_IwFlowAggCommonShadow(ZV_U32 chip, ZV_U32 type, void *config, ZVI_common_fiwt *common,
                                    ZVI_fiwt_image *fiwt, ZVI_fiwt_image *congestion_entry, ZV_U32 *iw_port_out,
                                    ZV_U8 *policer_state_io, ZV_U32 *policer_io, void *arg, ZV_U32 command);
/* Writes the common fields into the images and creates or modifies the
   aggregation's policer.
   @return ZV_ERR_IW_MODES_FLOW_STATS_DISABLE, ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE,
           ZV_ERR_IW_MODES_ENHANCED_STAT_OR_FR_STAT_DISABLE, ZV_ERR_IW_POLICER_BAD_MODE,
           ZV_ERR_IW_MODES_POLICER_DISABLE, the threshold and policer errors */
ZV_status ZVI_IwFlowAggDpsCommonSet(ZV_U32 chip, ZV_U32 type, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *congestion_entry,
                                    ZVI_common_fiwt *common, ZV_U32 *iw_port_out, ZV_U8 *policer_state_io,
                                    ZV_U32 *policer_io, void *arg, ZV_U32 command);
/* Fills `common` for the types that build their shadow themselves. */
ZV_status ZVI_IwFlowAggCommonPack(ZVI_common_fiwt *common, ZV_U32 tag, ZV_U32 txfunc, ZV_U8 iwft, ZV_U8 err_pkt_mode,
                                  ZV_U8 intmode, ZV_U8 timestamp_mode, ZV_U8 statmode, ZV_U8 interruptqueue,
                                  ZV_U8 ov_pool_mode, ZV_U16 mtu, const void *policer_config, ZV_U8 policer_enable,
                                  ZV_U8 cong_thresh_mode, const ZV_U32 *cong_thresh, ZV_U32 iw_modes, ZV_U32 iw_port,
                                  ZV_U32 fbp_drop_threshold, const ZV_U8 *specific, ZV_U8 prefix_length,
                                  ZV_U8 prefix_mode, ZV_U32 specific_length, ZV_U32 pool_selector);

/* ---- The API's workers ------------------------------------------------------ */

ZV_status ZVI_IwFlowAggregationModify(ZV_handle aggregation, ZV_U32 binding_command, ZV_U32 command, void *config);
ZV_status ZVI_IwFlowAggregationDelete(ZV_handle aggregation);
/* Enable and disable workers; `state` is the entry's state word (bit 9 set:
   nothing done).
   @return ZV_ERR_IW_FLOW_AGG_ENABLE_FAILED when a code is already written
   @return ZV_ERR_IW_FLOW_AGG_DISABLE_FAILED when the FIWT holds another code */
ZV_status ZVI_IwFlowAggEnable(ZV_handle aggregation, ZV_U32 state, uintptr_t fiwt_entry);
ZV_status ZVI_IwFlowAggDisable(ZV_handle aggregation, ZV_U32 state, uintptr_t fiwt_entry);

/* First-pool handles only, else ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE (GetBinding
   then also stores that status in *out). */
ZV_status ZVI_IwFlowAggregationGetBinding(ZV_handle aggregation, ZV_U32 *out);
ZV_status ZVI_IwFlowAggregationGetData(ZV_handle aggregation, ZV_U32 *index, ZV_U32 *binding);
/* The output an aggregation of either table is bound to (0xFFFFFFFF before
   its binding), for ZV_ChannelStatistics of an aggregation handle.
   @return ZV_ERR_HANDLE when the handle names no aggregation in use */
ZV_status ZVI_IwFlowAggOutput(ZV_handle aggregation, ZV_handle *output);
ZV_status ZVI_IwFlowAggregationGetFbpDropThreshold(ZV_handle aggregation, ZV_U32 *out);
/* The input bridge port of aggregation `index` goes (its delete): the entry,
   the record its modifies merge into and the FIWT name no port from now on. */
void ZVI_IwFlowAggInputPortClear(ZV_U32 chip, ZV_U32 index);
/* *out := 1 when the next stage is the host termination (code 7).
   @return ZV_ERR_HANDLE for other classes */
ZV_status ZVI_IwIsHostTermination(ZV_handle aggregation, ZV_U32 *out);

/* Prints the first pool. */
void ZVI_IwAggregationsDisplay(ZV_U32 level, ZV_U32 chip);

/* ---- Binding and next stage (iw/core/zvi_iw_binding*) ------------------------ */

/* The binding of an aggregation's FIWT to its output: ZVI_IwFiwtBindingCreate
   from a type's creator (every field, the create's checks), ZVI_IwFiwtBinding
   for an aggregation that exists (the fields its masks name). */
ZV_status ZVI_IwFiwtBinding(ZV_handle aggregation, ZV_U32 txfunc, ZV_U32 type, ZV_U32 chip, ZV_U32 binding_command,
                            ZV_U32 command);
ZV_status ZVI_IwFiwtBindingCreate(ZV_handle aggregation, ZV_U32 txfunc, ZV_U32 type, ZV_U32 chip);
ZV_status ZVI_IwFlowAggCommonModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                    ZVI_fiwt_image *enhanced, ZVI_common_fiwt *common, ZV_U32 binding_command,
                                    ZV_U32 command);
ZV_status ZVI_IwNextForwardingStage(ZV_handle handle, ZV_U32 *code);
ZV_status ZVI_HwWredGetQatIndex(ZV_U32 chip, ZV_handle handle, ZV_U32 *index);
ZV_status ZVI_IwSetHwWredEnque(ZV_handle handle, ZV_U32 chip, ZV_U32 on);

/* ---- Priority maps, thresholds, options (iw/core/zvi_iw_priority_map*,
        zvi_iw_port_group_filter*) ------------------------------------------- */

ZV_status ZVI_IwDscpPriorityMapModify(uintptr_t table_entry, ZV_U32 type, ZV_U32 command, const void *entries);
/* @return ZV_ERR_IW_FBP_DROP_THRESHOLD_SIZE_TOO_BIG above the pool maximum (value unchanged) */
ZV_status ZVI_IwFbpDropThreshConfig(ZV_U32 *value);
void ZVI_IwFBPDropThreshGet(ZV_U32 *out, ZV_U16 field);
void ZVI_IwFBPDropThreshSet(ZV_U16 *field, ZV_U32 value);
ZV_status ZVI_IwFlowAggIwPortGroupFilterSet(ZV_U32 type, ZV_U32 iw_port, ZVI_fiwt_image *fiwt);
ZV_U32 ZVI_IwFlowAggIsIwpGroupFilterSupported(ZV_U32 type);
ZV_status ZVI_IwSetPrefixRemarking(ZV_U32 chip, ZV_U32 type, ZVI_fiwt_image *fiwt, ZV_U32 count, ZV_U32 vlan_remark,
                                   ZV_U32 dscp_remark, const ZV_U8 *offsets);
ZV_U32 ZVI_IwFlowAggL2HeaderLengthGet(ZV_U32 chip, ZV_U32 prefix_mode, ZV_U32 is_ipv6_routing, ZV_U32 mode,
                                      ZV_U32 prefix_word);

/* ---- Host-queue, GTP, inter-system and deny aggregations -------------------- */

ZV_status ZVI_IwHqFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *enhanced,
                                void *config, ZV_U32 command);
ZV_status ZVI_IwHqFlowAggDelete(ZV_handle aggregation);
/* @return ZV_ERR_IW_FLOW_AGG_HOST_QUEUE_MODIFY_NOT_ALLOWED always */
ZV_status ZVI_IwHqFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                ZV_U32 binding_command, ZV_U32 command);
ZV_status ZVI_IwGtpFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *enhanced,
                                 void *config, ZV_U32 command);
ZV_status ZVI_IwGtpFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                 ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                 ZV_U32 binding_command, ZV_U32 command);
/* ZV_HostCommand 14: 0x7C000000 + index with (FBP number << 20 | value). */
ZV_status ZVI_IwGtpHostCommand(void *record);
ZV_status ZVI_IwInterSystemFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                         ZVI_fiwt_image *enhanced, void *config, ZV_U32 command);
ZV_status ZVI_IwInterSystemFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                         ZVI_fiwt_image *ext, ZVI_fiwt_image *enhanced, void *config,
                                         ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command);
ZV_status ZVI_IwInterSystemSpecificShadow(ZV_U32 chip, ZV_U32 command, void *config, ZVI_fiwt_image *fiwt);
/* The operations of the types the core serves (6, 10, 18), NULL for others. */
const ZVI_flow_agg_type_ops *ZVI_IwCoreFlowAggType(ZV_U32 type);
/* The operations of `type` from the first module row that serves it; NULL
   when none does. */
const ZVI_flow_agg_type_ops *ZVI_IwFlowAggTypeOps(ZV_U32 type);

#ifdef __cplusplus
}

#include "zvl_access.h"

/* The FIWT entry: 64 bytes at table base + index x 64, big-endian. */
namespace zvi::fiwt {

using zvl::Reg;
struct Output : Reg<Output, 0> {};                   /* next-stage descriptor (RW, the binding only) */
struct Word1 : Reg<Word1, 4> {                       /* type-specific halfwords (RW) */
    static constexpr Field hi{16, 16};               /* bytes 4-5 */
    static constexpr Field lo{0, 16};                /* bytes 6-7 */
};
struct Mode : Reg<Mode, 8> {                         /* flag word (RW: common, binding, type) */
    static constexpr Field fifo_target{27, 1};       /* binding: output is a FIFO */
    static constexpr Field ov_pool_mode{26, 1};      /* common */
    static constexpr Field gtp{25, 1};               /* GTP: header template in the extended entry */
    static constexpr Field policer{24, 1};           /* common: a private policer is attached */
    static constexpr Field gtp_priority{22, 8};      /* GTP: priority ORed in from bit 22 */
    static constexpr Field wred{22, 1};              /* binding: hardware WRED enqueue */
    static constexpr Field prefix_mode{21, 1};       /* common */
    static constexpr Field bus{16, 8};               /* binding: buses of the next stage */
    static constexpr Field chained{15, 1};           /* binding: next stage is an aggregation or system */
    static constexpr Field port_word{13, 1};         /* common: the input port's port word is 1 */
    static constexpr Field hq_txfunc{12, 1};         /* host queue: output of class 4, 10, 11, 13 or 16 */
    static constexpr Field hq_option_a{11, 1};       /* host queue */
    static constexpr Field hq_option_b{10, 1};       /* host queue; inter-system: port filter fields */
    static constexpr Field hq_option_c{9, 1};        /* host queue */
    static constexpr Field hq_option_d{8, 1};        /* host queue */
};
struct Word3 : Reg<Word3, 12> {                      /* (RW) */
    static constexpr Field iw_port_index{16, 16};    /* input port, or the policer's index (mode bit 24) */
    static constexpr Field type_specific{0, 16};     /* bytes 14-15 */
};
struct Word4 : Reg<Word4, 16> {                      /* (RW) */
    static constexpr Field system_flags{16, 16};     /* binding: options of the next system; GTP */
    static constexpr Field mtu{0, 16};               /* common; binding: default VLAN of a bridge port */
};
struct PrefixWord : Reg<PrefixWord, 20> {            /* (RW) */
    static constexpr Field type_specific{16, 16};
    static constexpr Field l2_protocol{8, 8};        /* binding: next stage's protocol code */
    static constexpr Field prefix_length{0, 8};      /* common */
};
struct Word6 : Reg<Word6, 24> {                      /* (RW) */
    static constexpr Field type_mode{16, 16};        /* the whole halfword */
    static constexpr Field iwft{27, 5};              /* type code, 0 = disabled */
    static constexpr Field err_pkt_mode{23, 1};
    static constexpr Field intmode{22, 1};
    static constexpr Field timestamp_mode{20, 1};
    static constexpr Field statmode{19, 1};
    static constexpr Field enhanced{18, 1};          /* enhanced-statistics entry in use */
    static constexpr Field interruptqueue{16, 2};
    static constexpr Field fbp_drop_threshold{0, 16}; /* scaled; 0xFFFF after delete */
};
struct Specific : Reg<Specific, 28, zvl::RW, 9> {};  /* type-specific words, bytes 28-63 (RW) */
struct Word14 : Reg<Word14, 56> {};                  /* host queue: NAT monitor queue (RW) */
struct Word15 : Reg<Word15, 60> {};                  /* host queue: next hop | 0x1000000 (RW) */

constexpr ZV_U32 kEntry = 64;
constexpr ZV_U32 kSpecificOffset = 28;

static_assert(Word6::pack(Word6::iwft(1), Word6::statmode(1), Word6::fbp_drop_threshold(0xFFFF)) == 0x0808FFFFu);
static_assert(Mode::pack(Mode::policer(1), Mode::prefix_mode(1), Mode::port_word(1)) == 0x01202000u);

} // namespace zvi::fiwt

/* The common fields that the pooled aggregation records carry under the same
   names: tag, output, interrupt queue, interrupt mode (not for pool
   selector 1), statistics, time stamp, overflow pool, drop threshold, MTU. */
template <class Record> void ZVI_CommonFiwtShared(const Record &r, ZVI_common_fiwt *c)
{
    c->tag = r.tag;
    c->txfunc = r.txfunc;
    c->interruptqueue = r.interruptqueue;
    if ((r.pool_selector & 0xFF) != 1)
        c->intmode = r.intmode;
    c->statmode = r.statmode;
    c->timestamp_mode = r.timestamp_mode;
    c->ov_pool_mode = r.ov_pool_mode;
    c->fbp_drop_threshold = r.fbp_drop_threshold;
    c->mtu = r.mtu;
}

/* The same fields with the interrupt mode whatever the pool selector. */
template <class Record> void ZVI_CommonFiwtAll(const Record &r, ZVI_common_fiwt *c)
{
    c->tag = r.tag;
    c->txfunc = r.txfunc;
    c->interruptqueue = r.interruptqueue;
    c->intmode = r.intmode;
    c->statmode = r.statmode;
    c->timestamp_mode = r.timestamp_mode;
    c->ov_pool_mode = r.ov_pool_mode;
    c->fbp_drop_threshold = r.fbp_drop_threshold;
    c->mtu = r.mtu;
}

/* The index policy of a record that names its pool: the record's pool
   selector, no reserved index. */
template <class Record>
ZV_status ZVI_FlowAggPoolIndex(ZV_U32, ZV_U32, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    *selector = static_cast<const Record *>(config)->pool_selector;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

namespace zvi {

/* Disables a flow aggregation for a rewrite and enables it again when the
   scope ends, whatever happened in between. */
class FlowAggDisabled {
public:
    FlowAggDisabled(ZV_handle h, ZVI_iw_flow_agg_entry &e, uintptr_t entry) : h_(h), e_(e), entry_(entry) {}
    FlowAggDisabled(const FlowAggDisabled &) = delete;
    FlowAggDisabled &operator=(const FlowAggDisabled &) = delete;
    ZV_status open()
    {
        if (ZV_status s = ZVI_IwFlowAggDisable(h_, e_.state, entry_); ZV_ERROR_P(s))
            return s;
        open_ = true;
        return ZV_OK;
    }
    /* Enables now and answers the enable's status. */
    ZV_status close()
    {
        if (!open_)
            return ZV_OK;
        open_ = false;
        return ZVI_IwFlowAggEnable(h_, e_.state, entry_);
    }
    ~FlowAggDisabled() { (void)close(); }

private:
    ZV_handle h_;
    ZVI_iw_flow_agg_entry &e_;
    uintptr_t entry_;
    bool open_ = false;
};

} // namespace zvi

/* Enhanced-statistics entry (64 bytes, IW mode bit 4): congestion thresholds. */
namespace zvi::fiwt_enhanced {
struct Threshold : zvl::Reg<Threshold, 4, zvl::RW, 3> {}; /* words 1-3: the three thresholds (RW) */
} // namespace zvi::fiwt_enhanced

#endif

#endif
