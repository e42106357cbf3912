/*
 * Generic (27) and internal-switching (35) flow aggregations: their checks,
 * the generic FIWT words (the specific shadow), the generic binding step,
 * the generic modify and statistics, and the default-aggregation checks of
 * device enable and receive-binding modify.
 *
 * Invariants:
 *  1. Every check of a create or modify runs before its first chip write.
 *  2. A modify that changes the PECS disables the aggregation around the
 *     rewrite and always enables it again, also when the rewrite fails.
 *  3. A GPMT handle is honoured only on a chip with tables, and only for a
 *     table the chip has.
 *  4. An internal-switching aggregation's entry is all zeros but its output
 *     word, and it cannot be modified.
 */
#ifndef ZVI_IW_GENERIC_AGG_H
#define ZVI_IW_GENERIC_AGG_H

#include <stdint.h>

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_iw_generic_agg.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The type table's operations of types 27 and 35. */
extern const ZVI_flow_agg_type_ops ZVI_IwGenericFlowAggOps;
extern const ZVI_flow_agg_type_ops ZVI_IwIntswFlowAggOps;

ZV_status ZVI_IwGenericFlowAggregationCheckParams(ZV_U32 chip, const ZV_iw_agg_generic *config,
                                                  ZV_U32 binding_command, ZV_U32 command);
ZV_status ZVI_IwGenericSpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 binding_command, ZV_U32 command,
                                      const ZV_iw_agg_generic *config, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                      ZVI_iw_flow_agg_entry *entry);
ZV_status ZVI_IwGenericFlowAggregationModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                             ZVI_fiwt_image *ext, ZVI_fiwt_image *enhanced, void *config,
                                             ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command);

/* The binding's generic step: `mode` bits 27, 28, 22 and 19 from the
   target, the output word of a PCE object.
   @return ZV_ERR_BAD_TX_BINDING_TYPE for a binding kind other than 0, 7, 8
   @return ZV_ERR_PCE_OBJECT_NOT_FOUND for a PCE object (no PCE module)
   @return ZV_ERR_ZDRV for another target class */
ZV_status ZVI_IwGenericFiwtBinding(ZV_handle target, ZV_U32 binding_mode, ZV_U32 *mode, ZV_U32 *output,
                                   ZV_U32 binding_command, ZV_U32 command);

/* The thirteen counters of the aggregation's FIWST and GT_FIWST entries
   (host addresses) merged into `stats` (the reset is the general one of
   ZV_IwFlowStatisticsReset, over thirteen counters). */
ZV_status ZVI_IwGenericFlowAggregationStatistics(uintptr_t fiwst, uintptr_t gt_fiwst, ZV_iw_generic_flow_stats *stats);

/* Default-aggregation checks. A first-pool generic aggregation may be the
   default aggregation of the IW port an Ethernet (22) or high-speed POS (21)
   receive channel is bound to only while the channel's enable byte is set
   (ZVI_enet_channel::generic_default; a high-speed POS channel keeps none).

   ZV_DeviceEnable (the iw_device_enable_check position), under its lock:
   Ethernet (subtypes 10-13) and high-speed POS (18, 19) devices of class 4
   whose receive channel is bound; any other device passes.
   @return ZV_ERR_HANDLE for a chip the driver does not have
   @return ZV_ERR_DEVICE for a device that is not registered
   @return ZV_ERR_IW_FLOW_AGG_UNSUPPORTED */
ZV_status ZVI_IwDeviceEnableDefaultFlowAggregationCheck(ZV_handle device);
/* ZV_IwRxBindingModify with the input-port bit, before the worker: the port
   a routing (fourth word) or bridging (third word) configuration names must
   be an IW port; the rule then applies to that port while the channel's
   device is not enabled. An MPLS binding names no port: the rule applies to
   the channel's current one. Other system types and other channels pass.
   @return ZV_ERR_HANDLE for a chip the driver does not have
   @return ZV_ERR_NULL_PTR without a configuration to read the port from
   @return ZV_ERR_INPUT_IWPORT_HANDLE, ZV_ERR_IW_FLOW_AGG_UNSUPPORTED */
ZV_status ZVI_IwRxBindingModifyDefaultFlowAggregationCheck(ZV_handle channel, ZV_handle system, const void *config);
/* The default flow aggregation of an IW port in use (the iw_port_flow_agg
   position: a host send on an IW host channel refuses a port whose default is
   a first-pool generic aggregation); 0 for anything else. */
ZV_handle ZVI_IwPortDefaultFlowAgg(ZV_U32 chip, ZV_handle port);


#ifdef __cplusplus
}
#endif

#endif
