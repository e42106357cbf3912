/*
 * Binding of a flow aggregation to its next forwarding stage (its
 * `txfunc`): a transmit channel, a device, a priority-queue block, an FMU
 * layer-2 group, another aggregation, an interworking system, a multicast
 * group or a PTP domain. The binding computes the FIWT's `output` word, the
 * binding bits of `mode`, the next stage's protocol code in `prefix_word`
 * and, for a system, its `system_flags`, `mtu` and `fbp_drop_threshold`.
 *
 *     unbound (binding -1) --creator's ZVI_IwFiwtBinding--> bound to txfunc
 *     bound --modify with command bit 21 (or an input-port change while
 *             bound to a bridging system)--> bound to the new txfunc
 *
 * Invariants:
 *  1. Every check runs before the first write: a refused binding leaves the
 *     FIWT entry, the host entry's `binding`, the target's hardware-WRED
 *     enqueue flag and the host channel's host-termination value as they
 *     were.
 *  2. A host channel keeps the host-termination value of the last
 *     aggregation bound to it; a host-queue aggregation binds only when the
 *     channel holds 0 or its own value.
 *  3. A type-21 aggregation disabled for its IP-fragmentation group update
 *     is enabled again whatever the update answered.
 *
 * Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_IW_BINDING_H
#define ZVI_IW_BINDING_H

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Next-stage protocol codes (FIWT prefix_word bits 15-8) the binding sets. */
#define ZVI_FIWT_L2PROTOCOL_HOST 7u       /* the interworking host channel */
#define ZVI_FIWT_L2PROTOCOL_DIRECT 8u     /* a direct-queued device, an FMU group of protocol 22 */
#define ZVI_FIWT_L2PROTOCOL_KIND4 9u      /* a device of kind 4, an FMU group of protocol 21 */
#define ZVI_FIWT_L2PROTOCOL_MC 0x0Cu      /* a multicast group */
#define ZVI_FIWT_L2PROTOCOL_HOST_DEV 22u  /* a kind-3 device of subtype 17 */
#define ZVI_FIWT_L2PROTOCOL_CHAIN 0x40u   /* OR the target aggregation's type code */
#define ZVI_FIWT_L2PROTOCOL_ROUTING 0x81u /* a routing or MPLS system */
#define ZVI_FIWT_L2PROTOCOL_BRIDGING 0x82u

/* Host-termination values a host-queue aggregation leaves in the host
   channel, by its host-queue mode (2, 4, 5). */
#define ZVI_HOST_TERMINATION_MODE_2 1u
#define ZVI_HOST_TERMINATION_MODE_4 4u
#define ZVI_HOST_TERMINATION_MODE_5 9u

/* Hardware-WRED enqueue state of a fast channel (ZVI_channel_record::wred_enqueue). */
#define ZVI_CH_WRED_ENQUEUE 0x1u
#define ZVI_CH_WRED_ENQUEUE_SET 0x2u
#define ZVI_CH_FLAGS2_QUEUE_ONLY 0x20000u /* second flag word bit 17 */

/* The functions are declared with the flow aggregations
   (iw/core/zvi_iw_flow_aggregation.h). What they answer:

   ZVI_IwFiwtBinding (aggregation, txfunc, type, chip, binding command,
   command; both masks -1 at create): ZV_OK without writing for the bound
   txfunc again with both masks -1, ZV_ERR_FLOW_INCOMPATIBLE_WITH_PREVIOUS
   for another one; ZV_ERR_HANDLE, ZV_ERR_CHANNEL, ZV_ERR_PROTOCOL,
   ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC, ZV_ERR_IW_CHANNEL_RX_FLOWAGG_NOT_MATCH,
   ZV_ERR_DEVICE_NOT_DIRECT_QUEUED, ZV_ERR_INUSE (class-8 objects),
   ZV_ERR_IW_FLOW_AGG_UNSUPPORTED, ZV_ERR_INPUT_IWPORT_HANDLE,
   ZV_ERR_INPUT_BPORT_HANDLE, ZV_ERR_PRESERVE_INPORT_PARAMS_TO_DIFF_SYSTEM_TYPES,
   ZV_ERR_FLOW_CONNECTS_WITH_BAD_HANDLE,
   ZV_ERR_TXFUNC_IS_SHAPING_BLOCK_WITH_SW_SHAPING_GROUP,
   ZV_ERR_INCOMPATIBLE_BINDING_MODE, ZV_ERR_PDCP_TXFUNC_MODIFY_FORBIDDEN and
   the IP-fragmentation group's answer, none of them writing (invariant 1);
   ZV_ERR_UNIMPLEMENTED for targets whose records are not built yet (PQ
   blocks, FMU groups with WRED, generic aggregations).

   ZVI_IwFlowAggCommonModify: the common FIWT fields under the command mask,
   then the binding (command bit 21, or an input-port change while bound to
   a bridging system); ZV_ERR_HANDLE without the entry, ZV_ERR_ZDRV for
   congestion thresholds without the enhanced-statistics image or a policer
   state outside 0-2, the enable, disable and binding errors.

   ZVI_IwNextForwardingStage: ZV_ERR_HANDLE for a class without a code (a
   second-pool aggregation included) or a missing record;
   ZV_ERR_DEVICE_NOT_DIRECT_QUEUED (*code 0) for a device that is not
   direct queued.

   ZVI_HwWredGetQatIndex: targets without a WRED queue leave *index
   unchanged; ZV_ERR_DEVICE_NOT_DIRECT_QUEUED, ZV_ERR_HANDLE.

   ZVI_IwSetHwWredEnque: ZV_ERR_HANDLE for an FMU group of another subtype
   than 3 or a missing channel; ZV_ERR_INCOMPATIBLE_BINDING_MODE for a fast
   Ethernet channel whose recorded flag differs. */

#ifdef __cplusplus
}
#endif

#endif
