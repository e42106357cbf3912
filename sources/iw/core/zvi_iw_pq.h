/*
 * Priority-queue (PQ) blocks: a run of consecutive transmit queues of one
 * port, one queue per priority, taken from the port's run list of its
 * channel family (ATM for channel types 0-20, packet for 21 and up). The run
 * lists and the block table are laid out by the PQ pools at ZV_SysCommit
 * (core/zvi_pq.h); this module only takes from and returns to them.
 *
 *   free --ZV_IwPQBlockCreate--> allocated --ZV_IwPQBlockDelete--> free
 *                                  |  ZVI_IwPQChAllocate: a channel takes the
 *                                  |  queue of one priority (record state
 *                                  |  bit 2, its pq_counter = the block)
 *
 * Invariants:
 *  1. An entry is allocated exactly when its protocol byte is not
 *     ZVI_PQ_PROTOCOL_FREE; only allocated entries are named by a handle that
 *     the calls accept, so no entry reaches the free list twice.
 *  2. A create finds its free entry before it takes a run, so a failed create
 *     changes nothing; a delete gives the run back to the list it came from
 *     (the owner word), and only while no channel holds one of its queues.
 *  3. The bound count starts at 0 at the create; when the last bound channel
 *     goes the drop mode is unset again (ZVI_PQ_DROP_MODE_UNSET).
 *  4. Everything runs under the registry lock: the public calls take it, the
 *     internal services run under their callers'.
 */
#ifndef ZVI_IW_PQ_H
#define ZVI_IW_PQ_H

#include "core/zvi_pq.h"
#include "zdrv_iw_qos.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_PQ_CH_STATE 0x4u       /* state word of a channel record on a PQ queue (with the family << 26) */
#define ZVI_IW_PQ_ATM_TYPES 21u       /* channel types below: the ATM family */
#define ZVI_IW_PQ_IMA_PORT 40u        /* the IMA port's limit holder */
#define ZVI_IW_PQ_HOST_PORT 38u       /* the port of a device of subtype 17 */

/* The queue of `priority` of the PQ block for a transmit channel of `type`
   on `device` (registry lock held by the caller): the channel record's state
   becomes (family << 26) | 4 and its pq_counter the block handle; *tx (when
   given) the chip's transmit block.
   @return the transmit channel handle (class 2; subtype = type, 22 for type 31)
   @return ZV_ERR_HANDLE for a handle of another class, or one that names no
           allocated block
   @return ZV_ERR_DEVICE for a device handle that names no device
   @return ZV_ERR_PQBLOCK_AND_DEVICE_MISMATCH when the block's group is not the
           device's family (ATM blocks are group 0; a packet device's subtype,
           18 counted as 5 and 19 as 6)
   @return ZV_ERR_PQBLOCK_PQLEVEL_EXCEEDS_SIZE for a priority at or above the
           port's queues per block
   @return ZV_ERR_CHANNEL when the queue's record is in use */
ZV_handle ZVI_IwPQChAllocate(ZV_handle pq_block, ZV_U32 priority, ZV_U32 chip, ZV_U32 type, ZV_handle device,
                             ZVI_channel_block **tx);

/* The block's queue base and port (no checks: the handle is one the driver
   made and keeps). */
ZV_U16 ZVI_IwPQueueBase(ZV_handle pq_block);
ZV_U8 ZVI_IwPQueuePortIndex(ZV_handle pq_block);

/* A transmit binding of one of the block's channels (increment) and the
   delete of a bound channel (decrement; the last one unsets the drop mode).
   @return ZV_ERR_HANDLE for a handle that names no allocated block */
ZV_status ZVI_IwPQChCounterIncrement(ZV_handle pq_block);
ZV_status ZVI_IwPQChCounterDecrement(ZV_handle pq_block);

#ifdef __cplusplus
}

#include "core/zvi_result.h"

namespace zvi::iw_pq {

/* The allocated PQ block entry a handle names (class 10, bounded index),
   else ZV_ERR_HANDLE raised at `site`. */
Result<ZVI_pq_block *> entry(const Site &site, ZV_handle pq_block);

/* The port's queues per block of the entry's family. */
ZV_U32 size(ZV_U32 chip, const ZVI_pq_block &entry);
/* The transmit group whose records hold the entry's run: the port's ATM or
   packet group by the block's family. */
ZV_U32 group(const ZVI_pq_block &entry);

} // namespace zvi::iw_pq
#endif

#endif
