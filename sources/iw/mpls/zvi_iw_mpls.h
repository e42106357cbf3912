/*
 * MPLS interworking: MPLS systems (interworking system type 3) and the MPLS
 * part of routing systems, their label tables, MPLS flows (flow type 3),
 * MPLS flow aggregations (type 3), the MPLS feature and the MPLS receive
 * binding. Public records: zdrv_iw_mpls.h.
 *
 * Label table (chip memory, 8 KB per slot at the IW base block's MPLS table
 * base): 1024 descriptors of 8 bytes, indexed by label bits 10-19:
 *
 *   u16 high  the largest label bits 0-9 present   (empty: high < low)
 *   u16 low   the smallest
 *   u32       offset of the descriptor's label block from the label-list
 *             pool's base (0: no block)
 *
 * A label L is found when low <= (L & 0x3FF) <= high; its 4-byte entry lies
 * at block + ((L & 0x3FF) - low) x 4: u16 mode word (mode value << 5, or 2
 * for a label without a flow or whose flow discards), u16 flow value (the
 * index of the flow's aggregation).
 *
 * Slot of a system's table: a routing system's index; an MPLS system's
 * index, plus the number of routing systems when routing systems have MPLS
 * tables too (IW mode 0x800).
 *
 *   table written empty (create) --first build: ranges, flows, blocks--> built
 *   built --flows' labels set and changed (build, modify)--> built
 *
 * Invariants:
 *  1. A descriptor has a block exactly while its offset is non-zero; every
 *     block a descriptor holds came from the label-list pool and goes back
 *     to it once, when the descriptors return to empty.
 *  2. A build that runs out of blocks (or finds a range wider than a block)
 *     leaves every descriptor empty, every block back in the pool and the
 *     table not built.
 *  3. A label or range bound above 0xFFFFF never reaches the table.
 *  4. A refused system or flow create gives back everything it took.
 */
#ifndef ZVI_IW_MPLS_H
#define ZVI_IW_MPLS_H

#include <stdint.h>

#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv_iw_mpls.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_MPLS_DESCRIPTORS 1024u
#define ZVI_MPLS_TABLE_BYTES 8192u
#define ZVI_MPLS_DESCRIPTOR_BYTES 8u
#define ZVI_MPLS_LABEL_ENTRY_BYTES 4u
#define ZVI_MPLS_MODE_NO_FLOW 2u       /* mode word of a label without a flow, or whose flow discards */
#define ZVI_MPLS_RANGE_WALK_LIMIT 1024u /* range entries read before the end entry must have come */
#define ZVI_MPLS_TABLE_BUILT 0x2u      /* MPLS flow table flags: the label table is laid out */

/* An MPLS flow's type-specific record. */
typedef struct ZVI_mpls_info {
    ZV_U32 label;          /* requested */
    ZV_U8 mode;            /* mode value (low byte) */
    ZV_U8 discard;
    ZV_U32 inst_label;     /* installed */
} ZVI_mpls_info;

/* The MPLS part of a system: an MPLS system's, or a routing system's. */
typedef struct ZVI_iw_mpls_part {
    ZV_U16 max_flows;
    ZV_mpls_label_range *ranges; /* a copy, its end entry included */
    ZVI_iw_general_flow_block flows;
} ZVI_iw_mpls_part;

/* An MPLS system's entry. */
typedef struct ZVI_iw_mpls_system {
    ZVI_iw_system_entry head;
    ZV_U32 cleared[2];
    ZV_U8 buffer_gap;
    ZVI_iw_mpls_part part;
} ZVI_iw_mpls_system;

/* A label entry to write (ZVI_MplsLabelSet, ZVI_MplsLabelModify). */
typedef struct ZVI_mpls_label_record {
    ZV_handle aggregation; /* its index is the flow value */
    ZV_U16 mode;
    ZV_U32 label;
    ZV_U8 discard;         /* set: mode word 2, flow value 0 */
} ZVI_mpls_label_record;

ZV_U32 ZVI_IwMplsPropSize(void);

/* The MPLS part of an MPLS system, or of a routing system that has one;
   NULL otherwise. */
ZVI_iw_mpls_part *ZVI_IwMplsPart(ZV_handle system);
/* The host address of a system's label table (its slot's 8 KB), 0 without. */
uintptr_t ZVI_IwMplsLabelTable(ZV_handle system);

/* The worker of ZV_IwSystemCreate (chip, 3, config): the handle word is
   written before anything can fail.
   @return ZV_ERR_CONFIG (no ranges), ZV_ERR_NO_FREE_IW_SYS (also in *system),
           ZV_ERR_UNIMPLEMENTED (label mode), ZV_ERR_FREE_GENERAL_REG_ALLOC_FAILED,
           ZV_ERR_MPLS_REG_ALLOC_FAILED, ZV_ERR_MEMORY_ALLOCATION,
           ZV_ERR_IW_MPLS_ALLOCATION (no label table); a refused create gives
           back the index and everything it took */
ZV_status ZVI_IwMplsSystemCreate(ZV_handle *system, ZV_U32 chip, ZV_U32 type, const ZV_iw_sys_mpls *config);
/* The MPLS part of a routing system (its create, with the MPLS bit).
   @return ZV_ERR_IW_MPLS_SYS_INFO_UNINITIALIZED and the refusals above */
ZV_status ZVI_IwRouteMplsSystemCreate(ZV_handle system, const void *routing_config);
/* An MPLS flow table of n entries. */
ZV_status ZVI_IwMplsFlowInitialize(ZVI_iw_general_flow_block *table, ZV_U32 max_flows);
/* Frees what an MPLS part keeps on the host. */
void ZVI_IwMplsPartRelease(ZVI_iw_mpls_part *part);
/* Gives the label blocks of a system's table back and writes every
   descriptor empty. */
void ZVI_IwMplsTableRelease(ZV_handle system);

/* The build callback of MPLS systems, also run by the routing build.
   @return ZV_ERR_IW_MPLS_LABEL_RANGES_EXCEEDS_LLST_TABLE, ZV_ERR_CONFIG,
           ZV_ERR_IW_MPLS_ALLOCATION, the flow list's refusals */
ZV_status ZVI_CreateMplsFeatures(ZV_handle system);

/* Writes a label entry. @return ZV_ERR_IW_FLOW_INVALID_MPLS_LABEL for a label
   above 0xFFFFF or outside its descriptor's range, ZV_ERR_IW_MPLS_ALLOCATION */
ZV_status ZVI_MplsLabelSet(ZV_handle system, const ZVI_mpls_label_record *record);
/* Writes the new entry; when the label changes, the old one becomes mode 2
   first. */
ZV_status ZVI_MplsLabelModify(ZV_handle system, const ZVI_mpls_label_record *old_record,
                              const ZVI_mpls_label_record *new_record);

/* Create (flow 255, mode 255, mask all ones) or modify of an MPLS flow; the
   core's enable and disable pass command 8 with a word 1 (disable) or 0.
   @return the flow handle on create, else the flow handle or the refusal */
ZV_handle ZVI_IwMplsFlowModify(ZV_handle system, ZV_handle flow, ZV_U32 type, ZV_U32 mode, ZV_U32 command,
                               void *rule);
/* Position iw_flow_type: flow type 3. */
const ZVI_iw_flow_type_ops *ZVI_IwMplsFlowType(ZV_U32 type);

/* MPLS aggregations (type 3). */
ZV_status ZVI_IwMplsSpecificShadow(const ZV_iw_agg_mpls *config, ZVI_fiwt_image *fiwt);
ZV_status ZVI_IwMplsFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                  ZVI_fiwt_image *enhanced, const ZV_iw_agg_mpls *config, ZV_U32 command);
ZV_status ZVI_IwMplsFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                  ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                  ZV_U32 binding_command, ZV_U32 command);
const ZVI_flow_agg_type_ops *ZVI_IwMplsFlowAggType(ZV_U32 type);

/* ZV_FeatureInit type 3 (aggregation, ZV_iw_mpls_cpp).
   @return ZV_ERR_CONFIG, ZV_ERR_HANDLE, ZV_ERR_IW_FLOW_AGG_UNINITIALIZED,
           ZV_ERR_FEATURE_IW_FLOW_AGG_MPLS_CPP_INVALID_AGG */
ZV_status ZVI_IwMplsCppWrite(ZV_handle aggregation, const ZV_iw_mpls_cpp *record);

/* The MPLS receive binding's image.
   @return ZV_ERR_BAD_ENCAP_MODE, ZV_ERR_BAD_L3_PROTOCOL, the gap refusals */
ZV_status ZVI_IwMplsRxBindingCreate(ZV_handle rx, ZV_U32 queue_value, ZV_U32 system_index, ZV_U32 chip,
                                    ZV_U32 value_4_7, ZV_U32 value_0_1, ZV_U8 *gap, ZV_U16 image[8], ZV_U32 mask,
                                    const ZV_rx_binding_mpls *config);
/* Position iw_mpls_rx_bind. */
ZV_status ZVI_IwMplsRxBind(ZVI_iw_rx_bind *bind);

/* Prints the system's maximum flows and buffer gap. */
void ZVI_IwMplsSystemDisplay(ZV_U32 indent, ZV_handle system);

/* The family operations of MPLS systems. */
extern const ZVI_iw_system_type_ops ZVI_IwMplsSystemType;

#ifdef __cplusplus
}
#endif

#endif
