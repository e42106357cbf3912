/*
 * Protection switching aggregations (flow aggregation type 29): the nodes
 * of a protection tree (public records: zdrv_iw_protection.h).
 *
 * FIWT record of a node (64 bytes; the common fields the core's image
 * fills are not named):
 *
 *    0  u16 x 2  the paths' aggregation indices        28  u32 path 0 data A
 *    8  u32      flags (below)                         32  u32 path 1 data A
 *   16  u32      path 0 data B                         36  u32 node data
 *   20  u32      path 1 data B                         44  u8 x 2 priority-map indices, u16 0
 *   24  u32      common; bit 24 level 1, bit 25 level 2 48  u16 x 2 policer indices
 *   52  u16 value_2, u16 value_1, u16 value_3, u16 edit word, u16 type word (62 not written)
 *
 * Invariants:
 *  1. A path aggregation's ref_count is the number of nodes naming it as a
 *     path; it never goes below 0.
 *  2. A node's level is fixed at its create; its ps_hierarchy (bit 0 1+1 at
 *     level 0, bit 1 1+1 at level 1) is computed once, at its create.
 *  3. Every check of a create or modify precedes its FIWT write and its use
 *     counts.
 */
#ifndef ZVI_IW_PROTECTION_H
#define ZVI_IW_PROTECTION_H

#include <stdint.h>

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_iw_protection.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_PROTECTION_TYPE 29u
#define ZVI_PROTECTION_KIND_CODE 24u /* the FIWT type code of a node */

ZV_status ZVI_IwProtectionSwitchFlowAggregationCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *image,
                                                      const ZV_iw_agg_protection_switch *config);
ZV_status ZVI_IwProtectionSwitchFlowAggregationModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *image,
                                                      ZVI_fiwt_image *spare, ZVI_fiwt_image *spare2, void *config,
                                                      ZVI_common_fiwt *common, ZV_U32 high, ZV_U32 low);
ZV_status ZVI_IwProtectionSwitchFlowAggregationDelete(ZV_handle aggregation);
/* Statistics kind 14 from the node's FIWST (32 bytes) and GT_FIWST
   (8 bytes) records into a ZV_iw_protection_switch_flow_stats. ZV_OK. */
ZV_status ZVI_IwProtectionSwitchFlowAggregationStatistics(uintptr_t fiwst, uintptr_t gt_fiwst,
                                                          ZV_iw_protection_switch_flow_stats *stats);
/* The node's fields of the image and its entry: the create's (`create`,
   both words all ones) or a modify's (the fields the words name; all ones
   there is still a modify, which keeps the level and lowers the replaced
   paths' use). `aggregation` is the node's handle: the holder of its
   policers' names. */
ZV_status ZVI_IwProtectionSwitchSpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 high, ZV_U32 low,
                                               const ZV_iw_agg_protection_switch *config, ZVI_fiwt_image *image,
                                               ZVI_iw_flow_agg_entry *entry, bool create, ZV_handle aggregation);
void ZVI_IwProtectionSwitchEgressVlanRuleConfig(const ZV_protection_switch_egress_vlan_rule *rule,
                                                ZVI_fiwt_image *image);
/* 1 when the aggregation is a node whose tree is 1+1 at level 0 or 1, else
   0 (also for other handles). */
ZV_U32 ZVI_IsIwProtectionHierarchy1Plus1(ZV_handle aggregation);

/* Position iw_flow_agg_type: type 29. */
const ZVI_flow_agg_type_ops *ZVI_IwProtectionFlowAggType(ZV_U32 type);

#ifdef __cplusplus
}
#endif

#endif
