/*
 * Software host receive queues and the descriptor-chain helpers that every
 * chain receive shares.
 *
 * The firmware hands some frames to the host as chains of free-buffer-pool
 * descriptors (ZVI_fbp_bd, virtual bus 15) behind an anchor: a descriptor
 * the host still owns, whose link word leads to the next frame. Taking a
 * frame gives its buffers to the application, puts a fresh buffer of the
 * right pool on each descriptor (refilling: +4 the new buffer, +8 bits 17-16
 * its bus) and returns the descriptors to the ZMM FIFOs that own them.
 *
 * A software receive queue is a block of 32-byte entries in virtual bus 15's
 * bank, one per PHY (or bonding group):
 *
 *     +0 u32 waiting count   frames the firmware queued and the host has not taken
 *     +4 u16 value           +6 u16 0
 *     +8 u32 first anchor    offset of the entry's first anchor descriptor
 *     +12 20 bytes 0
 *
 * and a host table of one u32 per entry: the offset of its current anchor.
 *
 * Invariants:
 *  1. Between receives an entry's anchor is the last descriptor taken (or,
 *     with matrix chaining, the first descriptor of the last frame taken); it
 *     keeps its fresh buffer and goes back when the next frame is taken.
 *  2. The waiting count is changed only by the ZMM's atomic decrement,
 *     descriptors go back only through ZMM FIFO puts.
 *  3. A failed return of a descriptor gives the fresh buffer it got back to
 *     its pool first.
 */
#ifndef ZVI_SW_QUEUE_H
#define ZVI_SW_QUEUE_H

#include <stdint.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "zdrv_data_unit.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_SW_QUEUE_ENTRY_BYTES 32u
#define ZVI_SW_QUEUE_MAX 255u /* entries of one queue */

/* The pool that owns a descriptor's buffer (word +8 of the descriptor) for a
   queue node, and its handle: a weighted node's pool on the descriptor's bus;
   a hierarchical node's pool whose L3 group has the low four bits the
   descriptor's FIFO field carries (a pool without a group matches nothing);
   any other node's own pool.
   @return ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE when no pool of a weighted
           (15) or hierarchical (14) node matches
   @return ZV_ERR_ZDRV for a node without a pool */
ZV_status ZVI_GetAdjPoolFromBd(ZV_U32 info, const ZVI_qnode_record *qnode, ZVI_npool **pool, ZV_handle *handle);

/* The pool of a descriptor taken from a chain behind an anchor (IW host
   channels, matrix pairs). Its FIFO field names the ZMM FIFO it goes back
   to, so on a hierarchical (14) node it names the pool's FIFO-linked ring,
   not the pool's FBP group as the pool's FBP descriptors do; every other
   kind as ZVI_GetAdjPoolFromBd.
   @return ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE when no ring of a
           hierarchical node is that FIFO; ZVI_GetAdjPoolFromBd's statuses */
ZV_status ZVI_GetChainPoolFromBd(ZV_U32 info, const ZVI_qnode_record *qnode, ZVI_npool **pool, ZV_handle *handle);

/* Builds a queue of `count` entries: each takes its anchor descriptor from
   `fifo` (on virtual bus 15's bus); the firmware learns the block's address
   through thread-arbiter base register ta_index + 5.
   @return ZV_ERR_ZDRV before ZV_DriverInit
   @return ZV_ERR_SW_QUEUE_ALLOCATION for count 0 or above 255, or when the
           block or the anchor table cannot be had
   @return the FIFO's status when it runs dry
   On failure nothing is kept: block, table and descriptors go back. */
ZV_status ZVI_SwHostReceiveQueueAlloc(ZV_U32 chip, ZV_U32 count, ZV_U32 ta_index, ZV_U8 fifo, ZV_U16 value,
                                      uintptr_t *host_out, ZV_U32 *bus_out, ZV_U32 **anchors_out);

/* Takes one frame from one queue entry: count_address / count_bus name the
   entry's waiting count, *anchor holds its current anchor offset.
   @return ZV_OK (also with used 0 when the refill pool is dry)
   @return ZV_ERR_HST_NO_DATA_TO_GET (status value) when nothing is queued
   @return ZV_ERR_UNIMPLEMENTED on a hierarchical (14) queue node
   @return ZV_ERR_HST_ADJUNCT_POOL_EMPTY, ZV_ERR_HST_PARTUAL_PACKET,
           ZV_ERR_HST_INSUFFICIENT_SEGMENTS_IN_DATA_UNIT, ZV_ERR_ZDRV, the
           ZMM's statuses */
ZV_status ZVI_SwQueueHostReceive(ZV_U32 chip, const ZVI_memory_map *map, ZV_U32 vbus, ZV_U32 count_address,
                                 ZV_U8 count_bus, ZV_U32 *anchor, ZV_data_unit *du, ZV_handle qnode);

/* Fills segments 1 and later of a matrix-chained frame whose first segment
   the caller filled, from the paired descriptor at `offset` on; the frame's
   remaining descriptors are dropped when it cannot be taken whole.
   @return ZV_OK, ZV_ERR_HST_ADJUNCT_POOL_EMPTY, ZV_ERR_HST_PARTUAL_PACKET,
           ZV_ERR_HST_INSUFFICIENT_SEGMENTS_IN_DATA_UNIT, ZV_ERR_ZDRV, the
           ZMM's statuses */
ZV_status ZVI_SwQueueMatrixIwHostReceive(ZV_U32 chip, const ZVI_memory_map *map, uintptr_t base, ZV_U32 fifo,
                                         ZV_data_unit *du, const ZVI_qnode_record *qnode, ZV_U32 offset,
                                         ZVI_npool *pool);

#ifdef __cplusplus
}

namespace zvi::fbp {

/* A descriptor's refill: +4 the new buffer, +8 with bits 17-16 = its pool's
   bus and bit 31 cleared. */
void refill(uintptr_t bd, ZV_U32 buffer, const ZVI_npool &pool);
/* Reset: +8 reduced to bits 21-16, +12 cleared. */
void reset(uintptr_t bd);
/* Puts the descriptor back on the FIFO its +8 names (link cleared). */
ZV_status give_back(ZV_U32 chip, ZV_U8 zmm, uintptr_t base, ZV_U32 offset);
/* Whether the rest of a frame from `from` on (by link words, up to a last
   bit or a zero link) names only descriptors of the buffer memory, none
   twice (a link to the descriptor itself included) and never `kept` (0:
   none). Read only; the walk ends on a corrupted chain too. */
bool frame_rest_sound(ZV_U32 chip, uintptr_t base, ZV_U32 from, ZV_U32 kept);

} // namespace zvi::fbp
#endif

#endif
