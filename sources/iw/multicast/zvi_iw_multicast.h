/*
 * Multicast groups and members (zvi_iw_multicast.cpp) and multicast flow
 * aggregations, statistics and the release of replicated buffers
 * (zvi_iw_mc_flow_agg.cpp). Public records: zdrv_iw_multicast.h; the
 * chip's block: zvi_iw_multicast_features.h.
 *
 * Member record (chip memory, 24 bytes, big-endian), read by the firmware
 * while it changes, so a record is filled before it is linked (control word
 * and selector last) and unlinked before it is cleared:
 *
 *     0  next record's chip address (0 ends the chain)
 *     4  control word       6  edit size      7  encaps gap
 *     8  next-stage code    9  protection selector (4-7, else 0)
 *    10  IW port (low 16)  12  target word   16  statistics record address
 */
#ifndef ZVI_IW_MULTICAST_H
#define ZVI_IW_MULTICAST_H

#include <stdint.h>

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/multicast/zvi_iw_multicast_features.h"
#include "zdrv_iw.h"
#include "zdrv_iw_multicast.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_MC_RECORD_BYTES 24u
#define ZVI_MC_STATS_BASIC 12u
#define ZVI_MC_STATS_ENHANCED 44u
#define ZVI_MC_RECORD_VBUS 23u
#define ZVI_MC_STATS_VBUS 11u
#define ZVI_MC_GROUP_IN_USE 0x1u
#define ZVI_MC_GROUP_DISABLED 0x200u
#define ZVI_MC_MEMBER_IN_USE 0x1u
#define ZVI_MC_MEMBER_DISABLED 0x200u
#define ZVI_MC_MEMBER_GENERIC 0x800u
#define ZVI_MC_MEMBER_PROTECTION 0x1000u
#define ZVI_MC_FLOW_AGG_TYPE 9u
#define ZVI_MC_FLOW_AGG_TYPE_GENERIC 28u

/* Control word bits of a member record. */
#define ZVI_MC_CTL_BUS 0x0003u
#define ZVI_MC_CTL_PORT_FLAG 0x0004u
#define ZVI_MC_CTL_GENERIC 0x0008u
#define ZVI_MC_CTL_MODE_2 0x0010u
#define ZVI_MC_CTL_CHANNEL 0x0080u
#define ZVI_MC_CTL_SRC_IP_1 0x0100u
#define ZVI_MC_CTL_SRC_IP_2 0x0200u
#define ZVI_MC_CTL_QUEUE 0x0400u
#define ZVI_MC_CTL_OPTION 0x0800u
#define ZVI_MC_CTL_HOST 0x1000u
#define ZVI_MC_CTL_FMU 0x2000u
#define ZVI_MC_CTL_DISABLED 0x4000u
#define ZVI_MC_CTL_AGGREGATION 0x8000u

/* The member index of a member handle and the handle of an index. */
ZV_U32 ZVI_IwMcMemberIndex(ZV_handle member);
ZV_handle ZVI_IwMcMemberHandle(ZV_U32 chip, ZV_U32 index);

/* The chip's block, NULL without one. */
ZVI_iw_multicast_block *ZVI_IwMcBlock(ZV_U32 chip);
/* The record of a group handle in use, NULL otherwise. */
ZVI_iw_mc_group_record *ZVI_IwMcGroupInUse(ZV_handle group);

/* Position init.iw_multicast: the tables of the chip's block (max groups,
   max members, the enhanced member statistics byte).
   @return ZV_ERR_IW_MC_TOO_MANY_MEMBERS, ZV_ERR_IW_MC_GROUP_REG_ALLOC_FAILED,
           ZV_ERR_IW_MC_MEMBER_ALLOC_FAILED */
ZV_status ZVI_IwMcGroupsInitialize(ZV_U32 chip, const ZV_iw_global *config);
/* Driver release: the block's host tables (chip memory goes with its banks). */
void ZVI_IwMcRelease(ZV_U32 chip);

/* ---- aggregations (zvi_iw_mc_flow_agg.cpp) ------------------------------------------ */

/* Rewrites the chain head, max edit size and statistics bits of every
   attached aggregation's FIWT entry. @return ZV_ERR_IW_MC_GROUP_ATTACHED_FLOW_AGG
   (not raised) when none is attached, ZV_ERR_IW_MODES_ENHANCED_MC_MEMBER_STAT_DISABLED */
ZV_status ZVI_IwMcGroupUpdateFlowAggs(ZV_handle group);
/* Position iw_mc_group_attach (the FIWT binding of a type 9 or 28 aggregation). */
ZV_status ZVI_IwMcGroupFlowAggAttach(ZV_handle group, ZV_handle aggregation);
ZV_status ZVI_IwMcGroupFlowAggDetach(ZV_handle aggregation);
/* Position iw_flow_agg_type: types 9 and 28. */
const ZVI_flow_agg_type_ops *ZVI_IwMcFlowAggType(ZV_U32 type);
/* Position iw_mc_buffers_free. */
ZV_status ZVI_IwMcBuffersFree(ZV_U32 chip, uintptr_t bd, ZV_U32 fifo, ZV_U32 bus);

/* Tests only (defined in test builds, ZDRV_TEST_HOOKS): the aggregation
   update after `successes` more fails with `status` once (0: no failure). */
void ZVI_IwMcTestFailUpdate(ZV_U32 successes, ZV_status status);

#ifdef __cplusplus
}
#endif

#endif
