/*
 * Chip-memory free lists with delayed reuse.
 *
 * Lookups (the hash tables, the LPM tries) take small chip blocks at run time
 * and give them back when entries go. A freed block may still be read by the
 * firmware for a while, so a list hands a block out again only once enough
 * others have been freed after it:
 *
 *     put -> [tail ... head] -> get        (first in, first out)
 *     get: count < threshold -> nothing (the caller allocates fresh memory)
 *          otherwise         -> the oldest block
 *
 * Invariants:
 *  1. `count` is the number of nodes from `head` to `tail`; both pointers are
 *     NULL exactly when the list is empty.
 *  2. With threshold T at least T - 1 freed blocks stay queued, so a block
 *     comes back only after T - 1 further blocks were freed after it.
 *  3. Nodes are host records taken from a node store shared by every list:
 *     a node comes back to the store on get and at release, and the store
 *     grows in slabs of nodes, so a put or a get allocates no host memory
 *     once the store holds as many nodes as were ever queued at once (plus
 *     up to 32 per thread: each thread keeps that many spare nodes of its
 *     own in front of the store, given back when the thread ends). The slabs
 *     stay until the process ends.
 *  4. Callers hold the registry lock (the node store has its own small lock,
 *     so lists given by callers need no more than that; a thread's own spare
 *     nodes need none).
 */
#ifndef ZVI_MEM_FREE_LIST_H
#define ZVI_MEM_FREE_LIST_H

#include "core/zvi_registry.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Free-list types of the registry that the lookups use. */
#define ZVI_IW_FREE_LIST_LPM16 1u
#define ZVI_IW_FREE_LIST_LPM256 2u
#define ZVI_IW_FREE_LIST_MAC_BLOCKS 4u   /* level-2 blocks of the MAC-address hashes */
#define ZVI_IW_FREE_LIST_MAC_NODES 5u    /* list nodes of the MAC-address hashes */
#define ZVI_IW_FREE_LIST_EMC_NODES 6u
#define ZVI_IW_FREE_LIST_EMC_BLOCKS 7u
#define ZVI_IW_FREE_LIST_HASH_NODES 8u   /* two-level hash tables: nodes */
#define ZVI_IW_FREE_LIST_HASH_BLOCKS 9u  /* two-level hash tables: level-2 blocks */
#define ZVI_IW_FREE_LIST_HC_NODES 14u
#define ZVI_IW_FREE_LIST_HC_BLOCKS 15u

/* One queued block. */
typedef struct ZVI_mem_free_list_node {
    ZV_U32 value; /* chip address of the freed block */
    struct ZVI_mem_free_list_node *next;
} ZVI_mem_free_list_node;

/* Appends a freed block's chip address at the tail of a list: the given list
   for type 0, else the chip's registry list of that type (1-15).
   @return ZV_OK
   @return ZV_ERR_IW_MEM_FREE_LIST_ALLOCATION when there is no host memory for
           the node (the block is not recorded)
   @return ZV_ERR_NULL_PTR for type 0 without a list
   @return the registry's error for a bad chip or type */
ZV_status ZVI_InsertPtrToList(ZV_U32 value, ZVI_mem_free_list *list, ZV_U32 chip, ZV_U32 type);
ZV_status ZVI_IwMemFreeListPut(ZV_U32 value, ZVI_mem_free_list *list, ZV_U32 chip, ZV_U32 type);

/* The oldest block of a list (chosen as for put) when it holds at least its
   threshold, else 0 in *out.
   @return ZV_OK
   @return ZV_ERR_ZDRV when the count says blocks are queued but none is
   @return ZV_ERR_NULL_PTR for type 0 without a list, or without out
   @return the registry's error for a bad chip or type */
ZV_status ZVI_IwMemFreeListGet(ZV_U32 *out, ZVI_mem_free_list *list, ZV_U32 chip, ZV_U32 type);

/* What the next get of a list would hand out, without taking it: 0 when
   that get would give nothing (a NULL list included). Lets a caller fetch
   the block into the host's caches ahead of the get; inline, as it is asked
   at every get of a hash table's blocks and nodes. */
static inline ZV_U32 ZVI_IwMemFreeListNext(const ZVI_mem_free_list *list)
{
    if (!list || list->count < list->threshold || !list->head)
        return 0;
    return ((const ZVI_mem_free_list_node *)list->head)->value;
}

/* Prints "List size = %d\n" and one "(%d) = 0x%08x\n" line per queued block. */
void ZVI_IwMemFreeListDump(ZV_U32 chip, ZV_U32 type);

/* Frees every node of a list and empties it (its threshold stays); used when
   the driver releases its storage. */
void ZVI_IwMemFreeListRelease(ZVI_mem_free_list *list);

/* Empties the chip's registry list of `type` (1-15) and sets its reuse
   threshold (system init).
   @return the registry's error for a bad chip or type */
ZV_status ZVI_IwMemFreeListThreshold(ZV_U32 chip, ZV_U32 type, ZV_U32 threshold);

#ifdef __cplusplus
}
#endif

#endif
