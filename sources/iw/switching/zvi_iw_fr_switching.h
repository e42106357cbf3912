/*
 * Frame Relay and PPP switching (public records: zdrv_iw_switching.h):
 * switching systems (interworking system types 4, 5, 7 and 17), switching
 * flows (flow types 4 and 5, on systems of types 4, 5 and 7), Frame Relay
 * switching aggregations (type 5), switching aggregations (types 4 and 7)
 * and PPP switching aggregations (type 17, whose record is converted into a
 * switching record first), ZV_IwFlowAggConnect, the switching receive
 * binding and the LCP forwarding of PPP-switching channels.
 *
 * A switching system's flows are 16-byte host records of its own table
 * (not general flows): state 1 while in use, the free ones linked in index
 * order; a flow in use holds one committed use of its aggregation.
 *
 *   free --create--> in use (one use of flow_agg) --delete--> free (use dropped)
 *                      |  modify of flow_agg: the use moves to the new one
 *
 * FIWT places of the switching aggregations (besides the common ones):
 *
 *   word 8   bit 4, 9 connect (Frame Relay); 5 fr_bit5; 6 fr_bit6, PPP Cisco HDLC 2;
 *            7-9 fr_header_mode, PPP bit 7 Cisco HDLC, 8 acfc, 9 pfc;
 *            18-19 length update; 23 flag_23; 25 prefix continues in the extended record
 *   word 20  bits 16-23 word20_value, 24-31 top_byte_value
 *   h-w 4    port_value (port_value_mode 2)       h-w 14  header_handle
 *   h-w 24   bit 10: a header handle              h-w 54, word 56: the connect partner and value
 *   h-w 60, 62  Frame Relay values
 *
 * Invariants:
 *  1. A refused system create gives back its index and its flow storage;
 *     its handle word holds the refusal.
 *  2. A prefix longer than the record holds (68 bytes) is refused before
 *     any copy, also before a PPP record is converted.
 *  3. A modify that disabled the aggregation enables it again on every
 *     return.
 */
#ifndef ZVI_IW_FR_SWITCHING_H
#define ZVI_IW_FR_SWITCHING_H

#include <stdint.h>

#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv_iw_switching.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_SWITCH_FLOW_IN_USE 0x1u
#define ZVI_SWITCH_FLOW_DELETED 0x400u
#define ZVI_SWITCH_NONE (-1)

/* A switching flow (16 bytes of host memory). */
typedef struct ZVI_iw_switch_flow {
    ZV_U32 word;
    ZV_U32 state;        /* ZVI_SWITCH_FLOW_IN_USE */
    ZV_S32 next_free;
    ZV_handle flow_agg;  /* the aggregation it holds a use of */
} ZVI_iw_switch_flow;

/* A switching system's entry. */
typedef struct ZVI_iw_switching_system {
    ZVI_iw_system_entry head;
    ZV_U32 cleared;
    ZV_U32 initialised;          /* 1 when flows were allocated */
    ZV_S32 first_free;           /* ZVI_SWITCH_NONE: no free flow */
    ZV_S32 last_free;
    ZV_U32 cleared_words[4];
    ZVI_iw_switch_flow *flows;
    ZV_U16 max_flows;
    ZV_U16 max_flows_copy;
    ZV_U8 buffer_gap;
} ZVI_iw_switching_system;

ZV_U32 ZVI_IwSwitchPropSize(void);
/* The entry of a switching system handle (types 4, 5, 7, 17), NULL otherwise. */
ZVI_iw_switching_system *ZVI_IwSwitchEntry(ZV_handle system);

/* The worker of ZV_IwSystemCreate (chip, 4, 5, 7 or 17, config); the handle
   word is written before anything can fail.
   @return ZV_ERR_NO_FREE_IW_SYS (also in *system), ZV_ERR_SW_REG_ALLOC_FAILED;
           a refused create gives back its index */
ZV_status ZVI_IwSwitchSystemCreate(ZV_handle *system, ZV_U32 chip, ZV_U32 type, const ZV_iw_sys_fr_switching *config);
/* Prints the system's maximum flows and buffer gap. */
void ZVI_IwSwitchSystemDisplay(ZV_U32 indent, ZV_handle system);

/* Create (`create`: the add's call) or modify of a switching flow; a modify
   whose mask names every field stays a modify.
   @return the flow handle, or ZV_ERR_FLOW_TYPE_INCOMPATIBLE (system type 17),
           ZV_ERR_HANDLE, ZV_ERR_IW_FLOW_AGG_UNSUPPORTED (generic aggregation),
           ZV_ERR_NO_FREE_FLOW */
ZV_handle ZVI_IwSwitchFlowModify(ZV_handle flow, ZV_handle system, ZV_U32 type, ZV_U32 command,
                                 const ZV_flow_fr_sw *rule, bool create);
/* ZV_IwFlowDelete of a switching flow: its use dropped, its index at the
   tail of the free list. @return ZV_ERR_HANDLE, ZV_ERR_IW_FLOW_UNINITIALIZED,
   ZV_ERR_ZDRV (the aggregation holds no use) */
ZV_status ZVI_IwSwitchFlowDelete(ZV_handle system, ZV_handle flow);
/* Position iw_flow_type: flow types 4 and 5. */
const ZVI_iw_flow_type_ops *ZVI_IwSwitchFlowType(ZV_U32 type);

/* Frame Relay switching aggregations (type 5). */
ZV_status ZVI_IwSwitchingFrSpecificShadow(ZV_U32 command, const ZV_iw_agg_fr_switching *config,
                                          ZVI_fiwt_image *fiwt);
ZV_status ZVI_IwSwitchFrFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                      ZVI_fiwt_image *enhanced, const ZV_iw_agg_fr_switching *config,
                                      ZV_U32 command);
ZV_status ZVI_IwSwitchFrFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                      ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                      ZV_U32 binding_command, ZV_U32 command);

/* Switching aggregations (types 4, 7) and PPP switching (17). `ppp` is the
   caller's type-17 record (NULL for 4 and 7); `config` the switching record.
   @return ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE, ZV_ERR_INVALID_IW_DYN_LENGTH_UPDATE_MODE,
           ZV_ERR_IW_CANNOT_ENABLE_PFC_ACFC_WITH_CISCO_HDLC, ZV_ERR_IW_CISCO_HDLC_INCORRECT_PARAMETER,
           ZV_ERR_CONFIG (a header handle of an IW object of subtype 3),
           ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED, the binding's refusals */
ZV_status ZVI_IwSwitchingSpecificShadow(ZV_U32 type, ZV_U32 command, const ZV_iw_agg_switching *config,
                                        const ZV_iw_agg_ppp_switching *ppp, ZVI_fiwt_image *fiwt,
                                        ZVI_fiwt_image *ext, ZV_U32 *extension, bool create);
ZV_status ZVI_IwSwitchFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                    ZVI_fiwt_image *enhanced, const ZV_iw_agg_switching *config, ZV_U32 type,
                                    const ZV_iw_agg_ppp_switching *ppp, ZV_U32 command);
ZV_status ZVI_IwSwitchFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                    ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                    ZV_U32 binding_command, ZV_U32 command);
/* The switching record a type-17 record stands for. @return
   ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE (prefix above 68, nothing copied) */
ZV_status ZVI_IwPppSwConfigConvert(const ZV_iw_agg_ppp_switching *ppp, ZV_iw_agg_switching *out);
/* Position iw_flow_agg_type: types 4, 5, 7 and 17. */
const ZVI_flow_agg_type_ops *ZVI_IwSwitchFlowAggType(ZV_U32 type);

/* Connects aggregation X to Y: X's word 8 bits 4 and 9 by the mode, word 56
   the value, half-word 54 Y's index. */
ZV_status ZVI_IwConnectFlows(ZV_U32 mode, ZV_U32 value, ZV_handle aggregation, ZV_handle partner);

/* The switching receive binding's image (eight half-words) and gap. `table`
   is the receive channel's entry of its port group's table (32 bytes): the
   channels without an L2IWT entry (types 0, 10 and 18) get their words there.
   @return ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE, ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED,
           ZV_ERR_IW_CANNOT_ENABLE_PFC_ACFC_WITH_CISCO_HDLC,
           ZV_ERR_IW_CISCO_HDLC_INCORRECT_PARAMETER, ZV_ERR_BAD_ENCAP_MODE, the PWE3
           binding's refusals (a PWE3 aggregation), ZV_ERR_ZDRV for a channel of
           type 0, 10 or 18 without its entry, the CID module's refusals */
ZV_status ZVI_IwSwitchRxBindingCreate(ZV_handle rx, ZV_U32 queue_value, ZV_U32 system_index, ZV_U32 system_type,
                                      ZV_U32 chip, ZV_U32 value_4_7, ZV_U32 value_0_1, ZV_U8 *gap, ZV_U16 image[8],
                                      ZV_U32 mask, uintptr_t table, const void *config);
/* Position iw_switching_rx_bind. */
ZV_status ZVI_IwSwitchingRxBind(ZVI_iw_rx_bind *bind);

/* ZV_FeatureInit (receive channel of type 21, 21, ZV_feature_iw_pppsw_rx_lcp_forwarding):
   the channel's L2IWT half-word 12 takes the LCP aggregation's index.
   @return ZV_ERR_HANDLE, ZV_ERR_CONFIG, ZV_ERR_DPS_FEATURE_UNAVAILABLE (feature 111),
           the L2IWT lookup's refusals */
ZV_status ZVI_FeatureInitPPPSwLcpForwarding(ZV_handle channel, const ZV_feature_iw_pppsw_rx_lcp_forwarding *record);

/* The family operations of switching systems. */
extern const ZVI_iw_system_type_ops ZVI_IwSwitchSystemType;

#ifdef __cplusplus
}
#endif

#endif
