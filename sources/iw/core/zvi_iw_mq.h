/*
 * Multi-queue (MQ) blocks: 8 consecutive transmit queues (levels) of an ATM
 * port, either a run of the port's own MQ run list (core/zvi_mq.h) or 8
 * priorities inside an existing PQ block (zvi_iw_pq.h).
 *
 *   free --ZV_IwMQBlockCreate--> allocated --ZV_IwMQBlockDelete--> free
 *                                  |  ZVI_IwMQChAllocate: a channel takes the
 *                                  |  queue of one level (record state 32)
 *                                  |  the ATM channel code sets the CTD while
 *                                  |  a channel uses the block
 *
 * Invariants:
 *  1. An entry is allocated exactly when its flags hold ZVI_MQ_ALLOCATED; the
 *     calls accept only handles of allocated entries.
 *  2. A create finds its free entry before it takes a run; a block inside a
 *     PQ block takes no run and gives none back.
 *  3. Levels run 0-7 for both kinds of block: a level never reaches a queue
 *     outside its block.
 */
#ifndef ZVI_IW_MQ_H
#define ZVI_IW_MQ_H

#include "core/zvi_mq.h"
#include "zdrv_iw_qos.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_MQ_LEVELS 8u
#define ZVI_IW_MQ_CH_STATE 32u          /* state word of a channel record on an MQ queue */
#define ZVI_IW_MQ_FEATURE_TYPES_4_5 143u /* firmware feature MQ types 4 and 5 need */
#define ZVI_IW_MQ_IMA_OWNER 80u         /* owner word of a block on the IMA port */

/* The queue base of the block (a block inside a PQ block: the PQ block's base
   + its offset, cut to 16 bits); *entry (when given) the block's entry. No
   checks: the handle is one the driver made and keeps. */
ZV_U16 ZVI_IwMQueueBase(ZV_handle mq_block, ZVI_mq_block **entry);

/* The queue of `level` of the MQ block for a transmit channel of `type`
   (registry lock held by the caller). Inside a PQ block: the PQ block's
   priority offset + level (ZVI_IwPQChAllocate); the record's state becomes 32.
   @return the transmit channel handle (class 2, subtype = type)
   @return ZV_ERR_HANDLE for a handle that names no allocated block
   @return ZV_ERR_INVALID_MQ_LEVEL for a level of 8 and up
   @return ZV_ERR_CHANNEL when the queue's record is in use
   @return the refusals of ZVI_IwPQChAllocate inside a PQ block */
ZV_handle ZVI_IwMQChAllocate(ZV_handle mq_block, ZV_U32 level, ZV_U32 chip, ZV_U32 type, ZV_handle device,
                             ZVI_channel_block **tx);

#ifdef __cplusplus
}
#endif

#endif
