/*
 * iTDM devices and channels (type 24) of TDM ports: the device kind's checks
 * and its entries in the iTDM tables, the channels' configuration, their
 * binding to a flow, and the back end that turns enable and delete into CPT
 * words and commands on the flow's command entry.
 *
 *   ZV_ChannelCreate(device, type 24)  slot map, counted on the device
 *   iTDM receive binding               bound to a TDM-to-packet aggregation's flow
 *   iTDM transmit binding              bound to a flow
 *   ZV_ChannelEnable                   a CPT of (port, frame) for the flow, or a
 *                                      place in the MTSM block of the CPT the flow
 *                                      has there; its channel-table locations,
 *                                      the command
 *   ZV_ChannelDisable                  slots down, the binding bit cleared
 *   ZV_ChannelModify (location)        the channel's locations move; one other
 *                                      channel found there is displaced (deleted)
 *   ZV_ChannelDelete                   locations and CPT or block entry back,
 *                                      the remove command
 *
 * The iTDM record belongs to the PWE3 row; this row reaches it through
 * services.itdm_record (core/system/zvi_itdm.h).
 */
#ifndef ZVI_TRANS_ITDM_H
#define ZVI_TRANS_ITDM_H

#include "core/system/zvi_itdm.h"
#include "zdrv_itdm.h"
#include "zdrv_trans.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_tdi_trans_device;

/* Control byte of an iTDM channel. */
#define ZVI_ITDM_CH_ZMUX 0x1u
#define ZVI_ITDM_CH_TDM 0x2u
#define ZVI_ITDM_CH_RX_BOUND 0x4u
#define ZVI_ITDM_CH_TX_BOUND 0x8u

extern const struct ZVI_channel_family ZVI_TransItdmChannelFamily;

/* The chip's iTDM record (NULL without iTDM). */
ZVI_itdm_core *ZVI_ItdmRecord(ZV_U32 chip);

/* An iTDM device's checks at create. @return ZV_ERR_ITDM_ILLEGAL_OPMODE,
   ZV_ERR_ITDM_ILLEGAL_INTERRUPT_QUEUE, ZV_ERR_ITDM_TDM_PORT_OUT_OF_RANGE,
   ZV_ERR_ITDM_FEATURE_MAX_FLOWS_CONFIG, ZV_ERR_ITDM_FEATURE_MULTI_FRAME_CONFIG */
ZV_status ZVI_DeviceCreateTdiTransCesItdm(ZV_U32 chip, struct ZVI_tdi_trans_device *device,
                                          const ZV_device_tdm_trans_itdm *config);
/* The device's TDM-table entry and slot-table row marks. @return ZV_ERR_ZDRV
   before the iTDM tables, ZV_ERR_ITDM_FEATURE_MAX_TDM_CONFIG */
ZV_status ZVI_DeviceCommitTransCesItdm(ZV_U32 chip, struct ZVI_tdi_trans_device *device, ZV_U32 multiframes);
ZV_status ZVI_DeviceDeleteTdiTransCesItdm(ZV_U32 chip);

/* services.itdm_channel_update: a receive binding (aggregation and its flow)
   or a transmit binding (the flow) of an iTDM channel; `create` 0 modifies a
   receive binding made before (ZV_ERR_IW_CHANNEL_NOT_BOUND without one;
   aggregation 0 keeps the bound one). */
ZV_status ZVI_TransItdmChannelUpdate(ZV_handle channel, ZV_handle qnode, ZV_handle aggregation, ZV_handle flow,
                                     ZV_U32 create);

/* The channels' displays: an iTDM channel has nothing of its own to show
   (its tables are the flow's). */
void ZVI_TransItdmRxChannelDisplay(struct ZVI_channel_record *record);
void ZVI_TransItdmTxChannelDisplay(struct ZVI_channel_record *record);

#ifdef __cplusplus
}
#endif

#endif
