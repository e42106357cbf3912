/*
 * Transmit channels of multi-queue (MQ) blocks: up to eight AAL0 or AAL5
 * channels, one per level of the block, share one CTD block that the ATM
 * scheduler serves for all of them; a shaped multi-queue (kind 5) gives each
 * level its own 24-byte entry of a shared QTD.
 *
 *   first channel:  takes the block's CTD (48-byte block for shaping types
 *                   0-2, 128-byte block for UBR+ and high speed), populates
 *                   it and records its shaping in the block
 *   later channels: must shape exactly as the first; share the CTD
 *   every channel:  its CTD extension word, and on a shaped multi-queue its
 *                   QTD entry (the QTD taken by whichever channel needs it first)
 *   enable:         the first channel to enable the block hands its CTDs over;
 *                   later enables answer at once
 *   disable:        any channel takes the CTDs back and marks the block disabled
 *   delete:         the last channel of the block gives the CTD (and QTD) back
 *
 * Invariants:
 *  1. The block's CTD word is non-zero exactly while the chip's MQ state
 *     holds its CTD node; the same for the QTD.
 *  2. A create that fails gives back only what it took: the CTD of a first
 *     channel, a QTD it took, nothing of a block it shared.
 *  3. The shaping a block records is the first channel's, copied by length
 *     of type (1, 12, 20, 28, 12 bytes), and changes only by a shaping modify.
 */
#ifndef ZVI_ATM_MQ_H
#define ZVI_ATM_MQ_H

#include <stdint.h>

#include "layer_2/atm/core/zvi_atm_channel.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_mq_block;

/* The block's flags bit the ATM channels keep: its CTDs are handed over. */
#define ZVI_ATM_MQ_ENABLED 0x2u
/* A CTD block of UBR+ or high speed: its further CTD slots. */
#define ZVI_ATM_MQ_SLOT2 64u
#define ZVI_ATM_MQ_SLOT3 96u

/* What the ATM channels keep of an MQ block. */
typedef struct ZVI_atm_mq {
    ZVI_atm_desc_node *ctd;   /* the block's CTD node; NULL: none (invariant 1) */
    ZVI_atm_desc_node *qtd;   /* its QTD node (shaped multi-queues) */
    ZV_U8 calendar_selector;  /* the first channel's shaping (invariant 3) */
    ZV_U8 tq;
    ZV_U8 shaping_type;
    ZV_U8 shaping[28];
    ZV_handle abr;            /* the ABR channel bound to the block; 0 none */
} ZVI_atm_mq;

/* The bytes of a shaping record of `type` that a block compares and keeps; 0 for an unknown type. */
ZV_U32 ZVI_AtmMqShapingBytes(ZV_U32 type);

/* The ATM state of the block `mq` names, made on first use; NULL without the
   chip's MQ blocks. *block (when given) gets the block's record. */
ZVI_atm_mq *ZVI_AtmMqState(ZV_U32 chip, ZV_handle mq, struct ZVI_mq_block **block);

/* The MQ part of the transmit set-up (the channel's CTD or share of it, its
   extension word, its QTD entry).
   @return ZV_ERR_SHAPING_INCONSISTENCY_WITH_MQ, ZV_ERR_CTD,
           ZV_ERR_MQ_HI_SPEED_COMPONENT_LIMIT_EXCEEDED, ZV_ERR_BAD_MQ_SHAPING_PARAMS,
           ZV_ERR_NO_FREE_QTD, ZV_ERR_HANDLE, the wheels' and populations' errors */
ZV_status ZVI_AtmChannelCreateTxMq(ZVI_atm_create *c, ZV_U32 hier_group);

/* Gives back what a failed create of an MQ channel took (invariant 2). */
void ZVI_AtmMqCreateGiveBack(ZVI_atm_create *c);

/* A deleted MQ channel: when no other channel of its block exists, the
   block's CTD and QTD go back to their lists and the block's words clear. */
void ZVI_AtmMqChannelRelease(ZV_U32 chip, ZV_handle channel, ZVI_atm_channel *context);

/* The chip offsets of an MQ channel's CTDs as its block holds them: the
   block's first CTD, then the slots at 64 and 96 in use (UBR+ and high
   speed); one for the other shaping types. @return how many */
ZV_U32 ZVI_AtmMqCtds(ZV_U32 chip, const ZVI_atm_channel *context, ZV_U32 offsets[3]);

/* 1 when the block is marked enabled; the mark set or cleared. */
ZV_U32 ZVI_AtmMqEnabled(ZV_U32 chip, ZV_handle mq);
void ZVI_AtmMqEnabledSet(ZV_U32 chip, ZV_handle mq, ZV_U32 on);

/* The shaping modify of an MQ channel: the block's CTDs recomputed and its
   recorded shaping replaced.
   @return ZV_ERR_ZDRV (not AAL0/AAL5, unknown type, no block CTD), the CTD modify's errors */
ZV_status ZVI_AtmMqShapingModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_atm_channel *context, const void *shaping,
                                 ZV_U32 type, ZV_U32 cps_mode, ZV_U32 no_auto_deactivate, ZV_U32 on_the_fly);

#ifdef __cplusplus
}
#endif

#endif
