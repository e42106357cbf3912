/*
 * Buffer pools: equal blocks of chip memory handed out to the application.
 *
 * A pool is created between ZV_DriverInit (after ZV_SysInit of its chip) and
 * ZV_SysCommit; its blocks are taken and given back only after the commit.
 * Free blocks are kept first in, first out: a block given back is handed out
 * again after every block that was free before it.
 */
#ifndef ZDRV_POOL_H
#define ZDRV_POOL_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pool types (the subtype of the pool handle) and the record each takes. */
typedef enum ZV_pool_type {
    ZV_POOL_HOST_BUFFERS = 0,  /* ZV_pool_buffer_data: host buffers, blocks a multiple of 32 */
    ZV_POOL_IW_BUFFERS = 1,    /* ZV_pool_buffer_data: interworking buffers, blocks a multiple of
                                  the chip's interworking buffer alignment */
    ZV_POOL_RING_16 = 2,       /* ZV_pool_ring_data: rings of 16-byte descriptors */
    ZV_POOL_RING_64 = 3,       /* ZV_pool_ring_data: rings of 64-byte entries */
    ZV_POOL_RING_96 = 4,       /* ZV_pool_ring_data: rings of 96-byte entries */
    ZV_POOL_RING_16_VBUS19 = 5, /* ZV_pool_ring_data: 16-byte rings on virtual bus 19's bank
                                  (bus and bank ignored) */
    ZV_POOL_IW_BD = 6          /* ZV_pool_iw_bd: interworking descriptors (no chip memory) */
} ZV_pool_type;

/* Types 0 and 1. Each block is offset + size + pad bytes, rounded up. */
typedef struct ZV_pool_buffer_data {
    ZV_U32 num_buffers; /* blocks that can be out at once */
    ZV_U16 offset;      /* data offset: the handed-out pointer is this far into the block */
    ZV_U16 size;        /* buffer size */
    ZV_U16 pad;         /* trailing bytes */
    ZV_U8 bus;
    ZV_U8 bank;
} ZV_pool_buffer_data;

/* Types 2-5. Each block is one ring of ring_length entries. */
typedef struct ZV_pool_ring_data {
    ZV_U16 num_rings;
    ZV_U16 ring_length; /* entries per ring */
    ZV_U8 bus;
    ZV_U8 bank;
} ZV_pool_ring_data;

/* Type 6: descriptors lent against the buffers of an interworking buffer pool. */
typedef struct ZV_pool_iw_bd {
    ZV_U32 num_bds;     /* descriptors; taken from the parent's lendable buffers */
    ZV_handle parent_pool; /* an interworking buffer pool (type 1) of the same chip */
    ZV_U8 bus;          /* bank 0 of this bus */
    ZV_U32 reserve;     /* descriptors held back: num_bds - reserve can be handed out */
} ZV_pool_iw_bd;

/* Creates a pool of `type` on a chip from its record (config).
   @return the pool handle: class 9, subtype type, the chip and the slot index
   @return ZV_ERR_INCORRECT_REGISTRY_STATE outside driver init .. system commit
   @return ZV_ERR_ZELVANE_UNINITIALIZED for a chip ZV_SysInit has not prepared
   @return ZV_ERR_NULL_PTR when config is NULL
   @return ZV_ERR_NO_FREE_POOL when every pool slot of the chip is taken
   @return ZV_ERR_POOL_TYPE for a type above 6
   @return ZV_ERR_CONFIG for an interworking buffer pool whose offset exceeds
           the chip's largest interworking data offset
   @return ZV_ERR_POOL_SIZE when a block cannot hold its 4-byte link word
   @return ZV_ERR_ZMM_NUM_BUFFERS for a descriptor pool whose reserve is not
           below num_bds
   @return ZV_ERR_INVALID_POOL when a descriptor pool's parent is not a pool
   @return ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE when the parent is not an
           interworking buffer pool of the same chip
   @return ZV_ERR_INSUFFICIENT_BUFFERS_IN_POOL when the parent lends fewer
           buffers than num_bds
   @return ZV_ERR_POOL when the chip memory cannot be had
   A failed create takes nothing: no slot, no memory, no parent buffers. */
ZV_handle ZV_PoolCreate(ZV_U32 chip, ZV_U32 type, const void *config);

/* A block of the pool (the host address of its data), or NULL: for a handle
   that is not a live pool, before ZV_SysCommit, or when the pool is empty.
   Reports nothing. A pool whose free list the chip has overwritten stops the
   process with a diagnosis. */
void *ZV_PoolAlloc(ZV_handle pool);

/* Gives a block back; any pointer into a block of a host or interworking
   buffer pool names that block. Blocks move only after ZV_SysCommit.
   @return ZV_OK
   @return ZV_ERR_INVALID_POOL when pool is not a live pool with blocks
   @return ZV_ERR_INVALID_ITEM when buffer is NULL, does not name a block of
           the pool, or names a block that is free (never handed out, or
           given back already); nothing changes
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit, before
           ZV_SysCommit, after a failed commit and after ZV_DriverRelease */
ZV_status ZV_PoolFree(ZV_handle pool, void *buffer);

#ifdef __cplusplus
}
#endif

#endif
