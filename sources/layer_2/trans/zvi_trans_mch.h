/*
 * The multichannel kind of transparent devices (modes 8 and 9): the parent
 * of the multichannel HDLC and Frame Relay devices of the packet module,
 * which reads it through the services below (core/system/zvi_mch_trans.h).
 * Its channel entries are one pool per multiframe 0 and 1 sized by the
 * larger of the port's transmit and receive limits, so a TSAT index is
 * never handed out twice on a line.
 */
#ifndef ZVI_TRANS_MCH_H
#define ZVI_TRANS_MCH_H

#include "layer_2/trans/zvi_trans.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The extension's checks, the pools, and the device's share of the
   multichannel global record (before the commit) or its commit (after).
   @return ZV_ERR_CONFIG, ZV_ERR_MCH_NUM_FLAGS, ZV_ERR_MCH_PROTOCOL_INVALID,
           ZV_ERR_MCH_OPMODE_INVALID, ZV_ERR_MCH_TX_AND_RX_DEVICES_ALLOCATION,
           ZV_ERR_MCH_DEVICES_OVERFLOW; every failure frees the pools */
ZV_status ZVI_DeviceCreateTdiTransMch(ZV_U32 chip, ZVI_tdi_trans_device *d, const ZV_device_tdm_trans_mch *x);
/* The channel entries and the port's TGPT and RGPT entries.
   @return ZV_ERR_ZDRV (no line base), ZV_ERR_CONFIG (no area) */
ZV_status ZVI_DeviceCommitTransMch(ZV_U32 chip, ZVI_tdi_trans_device *d);
/* Commands 0x80 (number of flags) and 0x100 (TGPT high byte); others do nothing. */
ZV_status ZVI_DeviceModifyTransMch(ZV_U32 chip, ZVI_tdi_trans_device *d, ZV_U32 command,
                                   const ZV_device_tdm_trans_mch *x);
ZV_status ZVI_DeviceDeleteTdiTransMch(ZV_U32 chip, ZVI_tdi_trans_device *d);
/* The DLCI table of the port's Frame Relay multichannel devices (direct kind).
   @return ZV_ERR_MC_FR_DLCI_LOOKUP_ALLOCATION */
ZV_status ZVI_TransMchDlciCommit(ZV_U32 chip, ZVI_tdi_trans_device *head, ZV_U8 lookup, ZV_U32 dlcis, ZV_U32 rx);
/* The DLCI table given back (a later step of the device commit failed). */
void ZVI_TransMchDlciRelease(ZV_U32 chip, ZVI_tdi_trans_device *head);
/* The multichannel commit with the tables this module owns. */
ZV_status ZVI_TransMchCommit(ZV_U32 chip);

/* The services the packet module's multichannel devices read. */
ZV_status ZVI_TransMchParent(ZV_U32 chip, ZV_U32 index, ZVI_mch_parent *parent);
ZV_status ZVI_TransMchTsatGet(ZV_U32 chip, ZV_U32 index, ZV_U32 frame_bit, ZV_U32 *tsat);
ZV_status ZVI_TransMchTsatFree(ZV_U32 chip, ZV_U32 index, ZV_U32 frame_bit, ZV_U32 tsat);
ZV_status ZVI_TransMchMapSlots(ZV_U32 chip, ZV_U32 index, ZV_U32 n, const ZV_U32 *slots, ZVI_tmr_info **nodes,
                               ZV_U32 *count, ZV_U32 *mask);

#ifdef __cplusplus
}
#endif

#endif
