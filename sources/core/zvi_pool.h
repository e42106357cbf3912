/*
 * Buffer pools: numbered pools (ZV_PoolCreate and friends, one slot per pool
 * in the chip's pool block) and linked pools (embedded in modules' records).
 *
 * Numbered pool of n blocks in chip memory, n + 1 blocks one stride apart:
 *
 *     base                                   base + n * stride
 *     | block 0 | block 1 | ... | block n-1 | block n |
 *        ^link     ^link                       ^link = 0   (tail)
 *
 * Each block's link word sits at block start + data offset rounded up to 4
 * (the data start handed out). A free block's link word holds the bus address
 * of the next free block's link word; the last one holds 0. Blocks are taken
 * at the head and given back at the tail (first in, first out). The tail block
 * is never handed out, so while blocks are out the head and the tail are
 * different blocks and taking and giving back never touch the same link word.
 *
 * Pool slot life cycle (chip's pool block, built at ZV_SysInit):
 *
 *     free (in the chain of free slots) --ZV_PoolCreate--> in use (handle set)
 *     in use --(only a failed chip-memory allocation)--> free, at the chain's tail
 *
 * Invariants:
 *  1. A slot in use holds its own handle; a free slot holds 0 there. A handle
 *     is honoured only when its chip, slot index and that stored handle agree,
 *     so a stale, forged or foreign handle never reaches a slot.
 *  2. A slot in use that owns chip memory has `initialised` bit 0 set; then
 *     head and tail are link-word addresses inside [base, base + (count + 1)
 *     * block_size), and the list is empty when head == tail.
 *  3. Link words live in chip memory (big-endian) and are read and written at
 *     uncached_base + bus address; pointers given to the application are
 *     host_offset + bus address.
 *  4. Everything here runs under the registry lock that the public call holds.
 *  5. Every block of a pool with chip memory has a taken mark in host memory
 *     (`taken`, one bit per block, count + 1 of them): set while the block is
 *     handed out, clear while it is on the free list. A block comes back only
 *     when its mark is set, so a block given back twice, or one never handed
 *     out (the tail, the head), is refused and the list stays whole.
 *  6. A head is checked against the pool's own bank window first (`check_base`
 *     and `check_span`, taken at create): one range compare per take. Only a
 *     head outside it (a link word overwritten) is looked up among all banks.
 *
 * Host addresses are uintptr_t (the bank offsets, u32 words on the 32-bit
 * host, are uintptr_t here); block_size is kept whole (u32).
 */
#ifndef ZVI_POOL_H
#define ZVI_POOL_H

#include <stdint.h>

#include "core/zvi_registry.h"
#include "zdrv_pool.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_POOL_TYPES 7u
#define ZVI_POOL_SLOT_NONE 0xFFFFFFFFu /* end of the chain of free slots */
#define ZVI_POOL_INITIALISED 0x1u      /* `initialised`: memory and chain built */
#define ZVI_POOL_RING_VBUS 19u         /* type 5 takes the bank of this virtual bus */

/* Blocks a pool takes back that lie outside its own area: the buffers of the
   descriptor rings of a queue node over the pool, which a host send exchanges
   for the application's and a host receive hands to the application. Block j
   of the run is at base + j * block_size; its taken marks follow the pool's
   own from first_index on. */
typedef struct ZVI_pool_run {
    ZV_U32 base;
    ZV_U32 count;
    ZV_U32 first_index;
} ZVI_pool_run;

/* A pool slot (ZVI_npool). */
typedef struct ZVI_npool {
    ZV_U32 initialised;      /* bit 0: chip memory and chain built (types 0-5) */
    ZV_U32 next_slot;        /* next slot in the chain of free slots; ZVI_POOL_SLOT_NONE at its end */
    ZV_U8 type;              /* 0-6 */
    ZV_U8 bus;               /* 0 for type 5 */
    ZV_U8 vbank;
    ZV_U32 count;            /* blocks that can be handed out (type 6: descriptors - reserve) */
    ZV_U32 free;             /* blocks on the free list (type 6: descriptors) */
    ZV_U32 block_size;       /* stride between blocks */
    ZV_U16 entry_size;       /* buffer size (types 0-1); 16, 64 or 96 (rings, type 6) */
    ZV_U16 entries;          /* 1, or entries per ring */
    ZV_U16 data_offset;      /* types 0-1 only */
    ZV_U32 head;             /* bus address of the first free block's link word */
    ZV_U32 tail;             /* bus address of the last block's link word */
    ZV_U32 previous_head;    /* the head handed out last (for the diagnosis) */
    ZV_U32 block_mask;       /* ~(G - 1) for type 1, else 0 */
    uintptr_t uncached_base; /* link words are at uncached_base + bus address */
    uintptr_t host_offset;   /* the application's pointer is host_offset + bus address */
    ZV_U32 lendable;         /* types 0-1: buffers not yet promised to descriptor pools */
    ZV_handle parent;        /* type 6: the parent pool */
    ZV_U32 reserve;          /* type 6 */
    ZV_handle handle;        /* the pool's own handle; 0 while the slot is free */
    ZV_U32 base;             /* bus address of block 0 (types 0-5) */
    ZV_U8 *taken;            /* host bitmap: bit i set while block i is handed out */
    ZV_U32 check_base;       /* bus address of the pool's bank (its uncached window) */
    ZV_U32 check_span;       /* bytes of that window; 0: every head is looked up among all banks */
    ZV_U8 block_shift;       /* log2 of block_size when it is a power of two, else 0xFF */
    ZVI_pool_run *runs;      /* adopted runs (ZVI_NpoolAdopt), host memory */
    ZV_U32 n_runs;
    ZV_U32 marks;            /* taken marks: count + 1 own blocks, then the runs' */
} ZVI_npool;

/* A linked pool, embedded in a module's record. Its blocks' first words hold
   the bus address of the next block (0 in the last). Those words lie in chip
   memory beside data the firmware writes, so which blocks are handed out is
   kept in host memory (`out`): a link to a block already out is a cycle back
   into the list's past and is never followed, and only a block that is out
   comes back. The owner zeroes the record before the first ZVI_PoolCreate and
   gives the map back with ZVI_PoolRelease when the record goes. */
typedef struct ZVI_linked_pool {
    ZV_U32 word0;            /* left alone by the pool operations */
    ZV_U32 word1;            /* left alone by the pool operations */
    ZV_U32 free;
    uintptr_t head;          /* host address of the first free block */
    uintptr_t tail;          /* host address of the last block */
    uintptr_t host_offset;
    uintptr_t uncached_offset;
    ZV_U32 first;            /* bus address of block 0 */
    ZV_U32 stride;           /* bytes from one block to the next */
    ZV_U32 blocks;           /* blocks laid out: count + 1 */
    ZV_U8 *out;              /* host bitmap: bit i set while block i is handed out */
} ZVI_linked_pool;

/* ---- the chip's pool block -------------------------------------------------- */

/* Builds the slot array of block->max cleared slots (ZV_SysInit, after it has
   stored the context's number of pools in block->max) and chains every slot
   index 0, 1, ..., max - 1 as free. An array left from before is given back
   (with the slots' taken marks).
   @return ZV_ERR_POOL_REG_ALLOC_FAILED when host memory runs out */
ZV_status ZVI_PoolBlockInitialize(ZVI_object_block *block);
/* Gives the slot array and the slots' taken marks back and clears the block
   (driver release). */
void ZVI_PoolBlockRelease(ZVI_object_block *block);

/* ZV_PoolCreate's work under the caller's registry lock (a queue-node
   create that makes its own pool): 0 and *handle, or the error code of
   ZV_PoolCreate, nothing raised and nothing taken. */
ZV_U32 ZVI_PoolCreateLocked(ZV_U32 chip, ZV_U32 type, const void *config, ZV_handle *handle);

/* The slot of a live pool: class 9, a chip with a pool block, a slot index
   below its size and a slot in use under that very handle; else NULL. */
ZVI_npool *ZVI_PoolSlotGet(ZV_handle pool);

/* ---- numbered pools (the caller holds the registry lock) ---------------------- */

/* Bus address of a free block, or 0 when the pool is empty. When the head
   about to be handed out does not lie in chip memory, its link word was
   overwritten: prints the diagnosis and ends the process (exit status 1). */
ZV_U32 ZVI_NpoolAlloc(ZVI_npool *slot);
/* The same without the check: the block's host address (host_offset + bus
   address), or 0 when the pool is empty. */
uintptr_t ZVI_CpoolAlloc(ZVI_npool *slot);
/* Gives back the block that bus address names: for a host buffer pool with
   data offset 0 and for an interworking buffer pool any address inside a
   block names that block; for the others it must be the block's data start.
   @return ZV_ERR_INVALID_ITEM when it names no block of the pool, or a block
           that is on the free list (never handed out, or given back already);
           nothing changes */
ZV_status ZVI_NpoolFree(ZVI_npool *slot, ZV_U32 address);
/* Whether ZVI_NpoolFree would take the block at a bus address back (a
   taken block of the pool), asked without raising anything. */
bool ZVI_NpoolHolds(const ZVI_npool *slot, ZV_U32 address);
/* The bus address of the start of the block, the pool's own or one of an
   adopted run, that holds bus address a (any byte of it), asked without
   raising anything; false when no block of the pool holds it. */
bool ZVI_NpoolBlockStart(const ZVI_npool *slot, ZV_U32 address, ZV_U32 *start);
/* Makes the pool the owner of n blocks of its block size at bus address base,
   all handed out (they sit in a descriptor ring): giving one back puts it on
   the free list like the pool's own. For interworking and host buffer pools.
   @return ZV_ERR_INVALID_POOL for another pool type or a run that overlaps
           the pool's blocks or another run; ZV_ERR_MEMORY_ALLOCATION when
           host memory runs out; nothing changes */
ZV_status ZVI_NpoolAdopt(ZVI_npool *slot, ZV_U32 base, ZV_U32 n);
/* Appends a bus address at the tail unchanged; the new free count, or 0 for a
   handle that is not a live pool with blocks, or an address that is not the
   link word of a block handed out. */
ZV_U32 ZVI_PoolHandleFree(ZV_handle pool, ZV_U32 address);

/* The pool lines of the handles display. */
void ZVI_PoolsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_PoolDisplay(void);

/* ---- linked pools --------------------------------------------------------------- */

/* Lays out count + 1 blocks of size bytes, rounded up to a multiple of align
   (0 counts as 1), in one allocation of virtual bank vbank, and chains them.
   A map left from an earlier create of the record is given back first.
   @return ZV_ERR_POOL when the memory (chip or host) cannot be had, or a
           block cannot hold its link word */
ZV_status ZVI_PoolCreate(ZVI_linked_pool *pool, ZV_U32 vbank, ZV_U32 count, ZV_U32 size, ZV_U32 align);
/* Gives the pool's host map back (the chip memory goes with the driver's);
   the pool then hands nothing out and takes nothing back. */
void ZVI_PoolRelease(ZVI_linked_pool *pool);
/* The host address of a free block, or NULL when the pool is empty. The link
   word that becomes the new head lives in chip memory beside data the
   firmware writes: one that names no block of the pool, the head itself, or
   a block already handed out, is refused (ZV_ERR_ZDRV raised, NULL, nothing
   taken). */
void *ZVI_PoolAlloc(ZVI_linked_pool *pool);
/* Appends the block at the tail; the new free count. A pointer that is no
   block of the pool, or a block not handed out (the tail, one on the free
   list, one given back already), is refused (ZV_ERR_ZDRV raised, nothing
   written, the count unchanged). */
ZV_U32 ZVI_PoolFree(ZVI_linked_pool *pool, void *block);

#ifdef __cplusplus
}
#endif

#endif
