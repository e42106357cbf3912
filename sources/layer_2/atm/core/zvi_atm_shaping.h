/*
 * ATM shaping: a channel's traffic contract turned into the scheduler values
 * its CTD carries (increments in slots with an 8-bit fraction, cells per
 * slot, burst tolerance, CDVT limit, polling exponent, flags), the TPT index
 * of its transmit queue, and the same for a multi-queue's QTD.
 *
 * All arithmetic is integer: 32-bit divisions and 64-bit products as the
 * scheduler expects them; products that could pass 32 bits are formed in 64.
 */
#ifndef ZVI_ATM_SHAPING_H
#define ZVI_ATM_SHAPING_H

#include "core/scheduler/zvi_sched.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "zdrv_atm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CTD flag bits (the half-word at CTD byte 6). */
#define ZVI_CTD_FLAG_CPS_MASK 0x7u      /* cells per slot - 1 */
#define ZVI_CTD_FLAG_DUAL_BUCKET 0x40u  /* VBR */
#define ZVI_CTD_FLAG_ACTIVE 0x80u       /* kept by the firmware */
#define ZVI_CTD_FLAG_AUTO_DEACT 0x100u
#define ZVI_CTD_FLAG_WEIGHTED 0x200u
#define ZVI_CTD_FLAG_UPI 0x800u         /* UPI device or hierarchical group queue */
#define ZVI_CTD_FLAG_TQ 0x2000u         /* TQ index not 0 */
#define ZVI_CTD_TQ_SHIFT 14u
#define ZVI_ATM_MODE_WORD_AUTO_DEACT 0x4u /* the channel's mode word: auto-deactivate */

/* Cells-per-slot modes. */
#define ZVI_CPS_ONE 0u      /* one cell per slot */
#define ZVI_CPS_COMPUTED 1u /* up to 8, from the rate */
#define ZVI_CPS_KEEP 2u     /* the value given */

/* One rate on one wheel. *cps is read in mode 2; written unless kind is 3.
   *cdvt_limit is written only with cdvt_limit_flag 1.
   @return ZV_ERR_ZDRV without a registry; ZVI_FindMinMaxRate's failure;
           ZV_ERR_RATE_OUT_OF_RANGE above the wheel's maximum, below its minimum
           without clamp, for 0, or above the slot rate in mode 0;
           ZV_ERR_BAD_SHAPING_PARAMS for a mode other than 0-2;
           ZV_ERR_CDVT_TOO_LOW_FOR_THIS_PCR */
ZV_status ZVI_AsuConvertRate(const ZVI_scheduler *scheduler, ZV_U32 wheel, ZV_U32 rate, ZV_U32 cdvt, ZV_U32 slot_rate,
                             ZV_U32 ignored, ZV_U32 k_high, ZV_U32 k_low, ZV_U32 cps_mode, ZV_U32 max_increment,
                             ZV_U32 limit_by_second, ZV_U32 second_rate, ZV_U32 clamp, ZV_U16 *increment,
                             ZV_U8 *fraction, ZV_U32 *cps, ZV_U32 cdvt_limit_flag, ZV_U16 *cdvt_limit,
                             ZV_U32 kind);

/* A channel's shaping record of `type` on `wheel`.
   @return the errors of ZVI_AsuConvertRate and ZVI_FindSchedRate,
           ZV_ERR_ILLEGAL_ASU_WEIGHT, ZV_ERR_BAD_SHAPING_PARAMS,
           ZV_ERR_BAD_SHAPING_TYPE, ZV_ERR_AUTODEACTIVATE_PROHIBITED,
           ZV_ERR_UBRPLUS_MCR_GREATER_THAN_PCR,
           ZV_ERR_UBRPLUS_MCR_POLLING_GREATER_THAN_PCR_POLLING */
ZV_status ZVI_CalcAtmShapingParams(const ZVI_scheduler *scheduler, ZV_U32 wheel, ZV_U32 type, const void *record,
                                   ZV_U32 wheel2, ZV_U32 cps_mode, ZV_U16 *flags, ZV_U32 *rate_word,
                                   ZV_U8 no_auto_deactivate, ZV_U32 second, ZV_U16 *pcr_increment,
                                   ZV_U16 *scr_increment, ZV_U16 *exponent, ZV_U16 *limit_high, ZV_U16 *cdvt_limit,
                                   ZV_U16 *mode_word, ZV_U32 *burst);

/* The TPT index of the device's TQ, into *queue (x 4) and *flags (TQ bits).
   @return ZV_ERR_ZDRV, ZV_ERR_BAD_TRANSMIT_QUEUE, ZV_ERR_BAD_SHAPING_GROUP,
           ZV_ERR_CONFIG (VC-group device without an ATM module) */
ZV_status ZVI_TqIndexFind(ZV_U32 chip, ZVI_atm_device *device, ZV_U32 tq, ZV_U32 hier_group, ZV_U32 second,
                          ZV_U16 *flags, ZV_U16 *queue);

/* A multi-queue's QTD on the multi-queue scheduler's wheel. */
ZV_status ZVI_CalcQtdShapingParams(const ZVI_scheduler *mq_scheduler, ZV_U32 wheel, ZV_U32 ignored,
                                   const ZV_atm_mq_shaping_pcr *record, ZV_U32 wheel2, ZV_U8 *fraction,
                                   ZV_U16 *increment, ZV_U16 *cdvt_limit);

/* The wheel of a calendar selector (both outputs the same wheel).
   @return ZV_ERR_SCHED_NOT_INITIALIZED, ZV_ERR_CW_NOT_FOUND */
ZV_status ZVI_MapAtmChToCw(ZV_U32 chip, ZV_U32 *wheel, ZV_U32 *wheel2, ZV_U32 selector);
ZV_status ZVI_MapMqShapedChToCw(ZV_U32 chip, ZV_U32 *wheel, ZV_U32 *wheel2, ZV_U32 selector);

/* The slot rate of the ATM wheel group serving the selector's wheel; 0 none. */
ZV_U32 ZVI_AtmScheduledRate(ZV_U32 chip, ZV_U32 selector);

#ifdef __cplusplus
}
#endif

#endif
