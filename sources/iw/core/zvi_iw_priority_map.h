/*
 * Priority maps, drop thresholds and the smaller aggregation options: the
 * chip's DSCP maps and VLAN priority maps, the scaling of free-buffer-pool
 * drop thresholds, the port-group filter fields an aggregation takes over
 * from its input bridge port, prefix-remarking offsets and the length of the
 * layer-2 header an aggregation puts in front of a frame.
 *
 * Map life cycle (one map index, per table):
 *
 *     free (on the list) --ZV_IwPriorityMapCreate--> in use --ZV_IwPriorityMapDelete--> free
 *              ^                  | writer refuses the entries
 *              +------------------+ (index back at the head, as before)
 *
 * Invariants:
 *  1. A map index is on its free list exactly while its host entry's
 *     in-use word is 0; index 0 is never a map. Modify and delete refuse an
 *     index outside the table or a free one, so no index reaches a list
 *     twice.
 *  2. Freed indices go to the tail: reused after every index free before.
 *  3. A VLAN map's 16 entries of a free map read {4, 0}; a free DSCP map's
 *     64 words read 0 (once it was deleted).
 */
#ifndef ZVI_IW_PRIORITY_MAP_H
#define ZVI_IW_PRIORITY_MAP_H

#include <stdint.h>

#include "zdrv_iw_priority_map.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DSCPMT_MAP_BYTES 256u  /* 64 words per DSCP map */
#define ZVI_VPMT_MAP_BYTES 64u     /* 16 entries of two 16-bit words per VLAN map */
#define ZVI_VPMT_FREE_ENTRY 0x00040000u
#define ZVI_IW_MAP_IN_USE 1u       /* the map entry's word0 while its index is a map */

/* Writes the 64 DSCP-map words at host address `table` from `entries` of
   map type 1 or 3 (`command` is not used).
   @return ZV_INVALID_IW_DSCPMT_VLAN_PRIORITY_VALUE for a type-1 priority of
           8 or more (the words before it are written)
   @return ZV_INVALID_PRIORITY_MAP_TYPE for other types */
ZV_status ZVI_IwDscpPriorityMapModify(uintptr_t table, ZV_U32 type, ZV_U32 command, const void *entries);

/* Writes the 16 entries of the VLAN map at host address `table`: entries
   0-7 from `first`, 8-15 from `second` (8 records each); `mode` is not
   used. Always ZV_OK. */
ZV_status ZVI_IwVlanPriorityMapModify(uintptr_t table, ZV_U32 mode, const ZV_priority_vpmt_entry *first,
                                      const ZV_priority_vpmt_entry *second);

/* Scales a drop threshold in buffers to the FIWT's unit (8 buffers when a
   pool holds up to 0x7FFFF buffers).
   @return ZV_ERR_IW_FBP_DROP_THRESHOLD_SIZE_TOO_BIG above the pool maximum
           (*value unchanged) */
ZV_status ZVI_IwFbpDropThreshConfig(ZV_U32 *value);
/* The threshold in buffers of a 16-bit FIWT field. */
void ZVI_IwFBPDropThreshGet(ZV_U32 *out, ZV_U16 field);
/* The 16-bit FIWT field of a configured (scaled) value. */
void ZVI_IwFBPDropThreshSet(ZV_U16 *field, ZV_U32 value);

/* The layer-2 header length in bytes of an aggregation: with the prefix
   mode bit set, the prefix word's most significant byte when `mode` has bit
   11 and the firmware offers the long-prefix feature, else its least
   significant byte; with it clear, the least significant byte for IPv6
   routing aggregations, else 0. */
ZV_U32 ZVI_IwFlowAggL2HeaderLengthGet(ZV_U32 chip, ZV_U32 prefix_mode, ZV_U32 ipv6_routing, ZV_U32 mode,
                                      ZV_U32 prefix_word);

#define ZVI_PREFIX_REMARK_OFFSETS 4u
#define ZVI_PREFIX_REMARK_NONE 0xFFu
#define ZVI_PREFIX_REMARK_MAX_OFFSET 252u

/* Writes the prefix-remark word of `count` offsets (each 0-252 or 0xFF,
   none) into the type's place of the 64-byte FIWT image `fiwt` (chip
   layout): type 0 word 15, types 1 and 2 word 14, type 24 the 16-bit fields
   at bytes 6 and 14; count 0 clears the enable and writes the all-0xFF
   word. The enable is set before the checks: a refused call leaves it set
   in the image, which its caller discards.
   @return ZV_ERR_NOT_IMPLEMENTED for other types with offsets
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE without prefix remarking in the firmware
   @return ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_LIMIT_EXCEEDED for more than 4 offsets
   @return ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_OFFSET_EXCEEDS_PREFIX_SIZE above 252
   @return ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_VLAN_PT_REMARK_AND_PREFIX_MASK_2
           for a third offset with VLAN remarking
   @return ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_DSCP_AND_PREFIX_MASK_3 for a
           fourth offset with DSCP remarking */
ZV_status ZVI_IwSetPrefixRemarking(ZV_U32 chip, ZV_U32 type, ZV_U8 *fiwt, ZV_U32 count, ZV_U32 vlan_remark,
                                   ZV_U32 dscp_remark, const ZV_U8 *offsets);

#ifdef __cplusplus
}
#endif

#endif
