/*
 * Priority-queue (PQ) pools: the runs of consecutive transmit channel records
 * that the interworking module's PQ blocks use as priority queues, and the
 * free list of PQ block records.
 *
 *   ZV_SysInit:   ZVI_PriorityQueueInit installs the chip's PQ record (cleared)
 *   ZV_SysCommit: ZVI_CreatePQPools, after the channel layout and before the
 *                 free lists are threaded, reserves each holder's runs at the
 *                 front of its transmit group's free range and builds the
 *                 block table
 *
 * Invariants:
 *  1. A chip whose limits ask for no priority blocks has no block table
 *     (NULL); readers go through that pointer.
 *  2. Runs are reserved once and never return to the channel groups; a run
 *     always lies inside its group's records ([first, limit) at the time).
 *  3. The block table holds at most 65,535 records, so its 16-bit links and
 *     the end marker 0xFFFF never meet.
 */
#ifndef ZVI_PQ_H
#define ZVI_PQ_H

#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_QUEUE_LIST_END 0xFFFFu /* end of a block table's free list */
#define ZVI_PQ_PROTOCOL_FREE 255u  /* protocol byte of a free PQ block record */

/* One PQ block record (16 bytes). */
typedef struct ZVI_pq_block {
    ZV_U32 head;     /* free-list head (record 0 only; 0 after the build) */
    ZV_U16 link;     /* next free record; ZVI_QUEUE_LIST_END ends the list; while allocated: holder * 2 + 1 for
                        a packet block, holder * 2 for an ATM block */
    ZV_U16 first;    /* first record of the block's run */
    ZV_U8 holder;    /* limit holder */
    ZV_U8 protocol;  /* ZVI_PQ_PROTOCOL_FREE while free, else the channel type given at the create */
    ZV_U8 kind;      /* the drop mode of the block's bound channels; ZVI_PQ_DROP_MODE_UNSET while none */
    ZV_U8 spare;
    ZV_U32 bound;    /* the block's channels that carry a transmit binding */
} ZVI_pq_block;

#define ZVI_PQ_DROP_MODE_UNSET 10u

/* The chip's PQ record (resource entry 68). A run pool is u16 entries: free
   count, total count, then `total` group-local first-record indexes. */
typedef struct ZVI_pq_record {
    ZV_U16 *storage;                         /* every pool's entries */
    ZV_U16 *atm_pool[ZVI_PORT_LIMIT_HOLDERS]; /* NULL: the holder has none */
    ZV_U16 *pkt_pool[ZVI_PORT_LIMIT_HOLDERS];
    ZVI_pq_block *blocks;                    /* NULL until the commit builds it */
    ZV_U32 block_count;
} ZVI_pq_record;

/* Installs the chip's PQ record, cleared.
   @return ZV_ERR_RESOURCE_ALLOCATION when host memory runs out */
ZV_status ZVI_PriorityQueueInit(ZV_U32 chip);

/* The PQ pools and block table of the chip from its port limits.
   @return ZV_ERR_POOL_MEM_ALLOC when host memory runs out
   @return ZV_ERR_PQPOOL_FULL when a holder's runs do not fit its transmit
           group, or the blocks exceed 65,535
   Storage allocated before a failure stays in the record. */
ZV_status ZVI_CreatePQPools(ZV_U32 chip, ZVI_channel_block *tx);

/* One holder's runs: `blocks` runs of `size` records at the front of the
   free range of transmit group `group` (group ZVI_PORT_GROUP_NONE or no
   blocks: no pool). The pool takes blocks + 2 entries at *cursor.
   @return ZV_ERR_PQPOOL_FULL when the runs do not fit */
ZV_status ZVI_AssignPriorityBlocks(ZV_U16 **pool, ZV_U32 group, ZV_U32 blocks, ZV_U32 size, ZVI_channel_block *tx,
                                   ZV_U16 **cursor);

/* Frees the pools and the block table (driver release). */
void ZVI_PriorityQueueRelease(ZV_U32 chip);

/* "PQBlocks allocated" (records in use), or "PQBlocks initialized" "no". */
void ZVI_IwPqsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_IwPqDisplay(ZV_U32 level, ZV_handle block);

#ifdef __cplusplus
}
#endif

#endif
