/*
 * WiMAX transport aggregations (flow-aggregation type 22): the FIWT and
 * extended FIWT shadows of a configuration, create and modify, the general
 * statistics, the handover-complete host command and the two flag readers.
 *
 * Invariants:
 *  1. The caller's configuration is never written: the IPv4 template's
 *     checksum is computed on a copy.
 *  2. A modify checks everything (template length, extension table) before
 *     it disables the aggregation, and enables it again on every exit.
 *  3. The L2 template fits the FIWT: at most 30 bytes with PHS (the last
 *     six hold the PHS words), 36 without.
 */
#ifndef ZVI_IW_WIMAX_TRANSPORT_H
#define ZVI_IW_WIMAX_TRANSPORT_H

#include <stdint.h>

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_phs.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encapsulation flags: a GRE template is written, an IP template is
   written, the GRE header counts in the header length. */
#define ZVI_WIMAX_FLAG_GRE 0x1u
#define ZVI_WIMAX_FLAG_IP 0x2u
#define ZVI_WIMAX_FLAG_GRE_LENGTH 0x4u

#define ZVI_WIMAX_HANDOVER_COMMAND 0x6E000000u

/* `create` is said by the create alone: a modify whose mask names every
   field adds the template bits of its mask like any other modify. */
ZV_U32 ZVI_IwWimaxTGetEncapsulationFlag(ZV_U32 command, const ZV_iw_agg_wimax_transport *config, bool create);
/* @return ZV_ERR_INPUT_BPORT_HANDLE, ZV_ERR_HANDLE (priority map), ZV_ERR_CONFIG
           (an IP template of another version),
           ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE (L2 template) */
ZV_status ZVI_IwWimaxTSpecificShadow(ZV_U32 chip, ZV_U32 command, const ZV_iw_agg_wimax_transport *config,
                                     ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext, bool create);
ZV_status ZVI_IwWimaxTransportFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                            ZVI_fiwt_image *ext, const ZV_iw_agg_wimax_transport *config,
                                            ZV_U32 command);
ZV_status ZVI_IwWimaxTransportFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                            ZVI_fiwt_image *ext, ZVI_fiwt_image *enhanced, void *config,
                                            ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command);
/* The general counters of a type-22 aggregation from its 32-byte and 8-byte
   blocks. @return ZV_ERR_ZDRV without FIWT word 8 bit 25 (the rest updated) */
ZV_status ZVI_IwWimaxTransportFlowStatistics(ZV_handle aggregation, uintptr_t fiwst, uintptr_t gt_fiwst,
                                             ZV_iw_wimax_transport_stats *stats);
/* ZV_HostCommand type 12. */
ZV_status ZVI_IwWimaxTransportHandoverComplete(const ZV_cmd_wimax_transport_handover *record);
/* The type's operations for ZV_IwFlowAggregationCreate (NULL for other types). */
const ZVI_flow_agg_type_ops *ZVI_IwWimaxTransportFlowAggType(ZV_U32 type);

#ifdef __cplusplus
}
#endif

#endif
