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

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_iw_priority_map.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DSCPMT_MAP_BYTES 256u  /* 64 words per DSCP map */
#define ZVI_VPMT_MAP_BYTES 64u     /* 16 entries of two 16-bit words per VLAN map */
#define ZVI_VPMT_FREE_ENTRY 0x00040000u
#define ZVI_IW_MAP_IN_USE 1u       /* the map entry's word0 while its index is a map */

/* The DSCP-map writer (ZVI_IwDscpPriorityMapModify: the 64 words at host
   address `table` from map type 1 or 3; a type-1 priority of 8 or more is
   refused with ZV_INVALID_IW_DSCPMT_VLAN_PRIORITY_VALUE after the words
   before it; other types ZV_INVALID_PRIORITY_MAP_TYPE), the drop-threshold
   scaling (ZVI_IwFbpDropThreshConfig/Get/Set: units of 8 buffers when a
   pool holds up to 0x7FFFF buffers), ZVI_IwSetPrefixRemarking and
   ZVI_IwFlowAggL2HeaderLengthGet are declared with the flow aggregations
   (iw/core/zvi_iw_flow_aggregation.h). */

/* Writes the 16 entries of the VLAN map at host address `table`: entries
   0-7 from `first`, 8-15 from `second` (8 records each); `mode` is not
   used. Always ZV_OK. */
ZV_status ZVI_IwVlanPriorityMapModify(uintptr_t table, ZV_U32 mode, const ZV_priority_vpmt_entry *first,
                                      const ZV_priority_vpmt_entry *second);

/* 1 when the handle names a priority map in use on its chip (a DSCP map
   for types 1 and 3, a VLAN map for 2 and 4), else 0. Raises nothing. */
ZV_U32 ZVI_IwPriorityMapLive(ZV_handle map);

#define ZVI_PREFIX_REMARK_OFFSETS 4u
#define ZVI_PREFIX_REMARK_NONE 0xFFu
#define ZVI_PREFIX_REMARK_MAX_OFFSET 252u

/* Prefix remarking: each offset o is stored as (o >> 1) | (o & 1) << 7;
   places without one hold 0xFF, the first offset most significant. The
   enable is set before the checks: a refused call leaves it set in the
   image, which its caller discards. */

#ifdef __cplusplus
}
#endif

#endif
