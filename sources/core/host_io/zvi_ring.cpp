/*
 * Indirect and direct descriptor rings: creation, deletion and the receive
 * buffer exchange. The formats and the invariants are in core/host_io/zvi_bd.h.
 */
#define ZVI_SOURCE "../sources/core/host_io/zvi_host_io"
#include "core/zvi_status.h"

#include <stdlib.h>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_pool.h"
#include "zvl_access.h"

/* The application's records keep their sizes on the 32-bit target. */
static_assert(sizeof(void *) != 4 || sizeof(ZV_data_unit) == 28);
static_assert(sizeof(void *) != 4 || sizeof(ZV_data_segment) == 20);
static_assert(sizeof(ZVI_bd_pair) == 8 && sizeof(ZVI_bd_shadow) == 12);

namespace {

using namespace zvi::bd;

/* Bus address of descriptor (entry) i of a block, stride bytes apart. */
constexpr ZV_U32 link_of(ZV_U32 block, ZV_U32 stride, ZV_U32 i, ZV_U32 size)
{
    return block + stride * ((i + 1) % size);
}
static_assert(link_of(0x1000, 16, 0, 8) == 0x1010 && link_of(0x1000, 16, 7, 8) == 0x1000);

/* The interrupt bit of receive descriptor i: every N-th from 0, and the last
   one when N is at least the ring size. */
constexpr bool interrupt_at(ZV_U32 i, ZV_U32 interval, ZV_U32 size)
{
    if (interval == 0)
        return false;
    return i % interval == 0 || (interval >= size && i == size - 1);
}
static_assert(interrupt_at(0, 4, 8) && interrupt_at(4, 4, 8) && !interrupt_at(7, 4, 8));
static_assert(interrupt_at(0, 8, 8) && interrupt_at(7, 8, 8) && !interrupt_at(3, 8, 8));
static_assert(!interrupt_at(0, 0, 8));

uintptr_t host_of(const ZVI_npool &pool, ZV_U32 bus) { return pool.uncached_base + bus; }
ZV_U32 bus_of(const ZVI_npool &pool, uintptr_t host) { return (ZV_U32)(host - pool.uncached_base); }

/* A descriptor's buffer back to its pool; a pool that refuses it keeps
   nothing of it (the refusal is raised by the pool). */
void give_back(ZVI_npool *pool, ZV_U32 bus)
{
    if (pool && bus != 0)
        (void)ZVI_NpoolFree(pool, bus);
}

/* Receive descriptors 0..n-1 of a block back: their buffers, then the block. */
void undo_rx(ZVI_npool *descriptor_pool, ZVI_npool *buffer_pool, ZV_U32 block, ZV_U32 n)
{
    const uintptr_t host = host_of(*descriptor_pool, block);
    for (ZV_U32 i = 0; i < n; i++)
        give_back(buffer_pool, Buffer::load(host + i * ZVI_BD_BYTES));
    give_back(descriptor_pool, block);
}

/* The ring builders answer 0 or the code of their failure; their public
   caller raises it under its own name. */
ZV_U32 tx_create(ZVI_host_ring **out, ZVI_npool *pool, ZV_U32 block, ZV_U32 size, ZV_U32 control,
                    ZV_U32 protocol)
{
    const uintptr_t host = host_of(*pool, block);
    for (ZV_U32 i = 0; i < size; i++) {
        const uintptr_t bd = host + i * ZVI_BD_BYTES;
        Link::store(bd, link_of(block, ZVI_BD_BYTES, i, size));
        Control::store(bd, control);
        Protocol::store(bd, protocol);
        Buffer::store(bd, 0);
    }
    /* The shadows live behind the record, in the same allocation. */
    auto *ring = static_cast<ZVI_host_ring *>(
        ZVI_dirty_malloc(sizeof(ZVI_host_ring) + (size_t)size * sizeof(ZVI_bd_shadow)));
    if (!ring) {
        give_back(pool, block);
        return ZV_ERR_MEMORY_ALLOCATION;
    }
    ring->descriptors = host;
    ring->descriptor_pool = pool;
    ring->last_control = 0;
    ring->put = 0;
    ring->recovery = 0;
    ring->size = (ZV_U16)size;
    ring->free = (ZV_U16)size;
    ring->protocol = 0;
    ring->shadows = reinterpret_cast<ZVI_bd_shadow *>(ring + 1);
    ring->pool_seen = 0;
    ring->pool_slot = nullptr;
    *out = ring;
    return 0;
}

ZV_U32 rx_create(ZVI_host_rx_ring **out, ZVI_npool *pool, ZVI_npool *buffers, ZV_handle buffers_handle,
                    ZV_U32 block, ZV_U32 size, ZV_U32 control, ZV_U32 protocol, ZV_U32 interval)
{
    const uintptr_t host = host_of(*pool, block);
    for (ZV_U32 i = 0; i < size; i++) {
        const uintptr_t bd = host + i * ZVI_BD_BYTES;
        const ZV_U32 buffer = ZVI_NpoolAlloc(buffers);
        if (buffer == 0) {
            undo_rx(pool, buffers, block, i);
            return ZV_ERR_NO_FREE_BUFFER;
        }
        Link::store(bd, link_of(block, ZVI_BD_BYTES, i, size));
        Protocol::store(bd, protocol);
        Buffer::store(bd, buffer);
        Control::store(bd, interrupt_at(i, interval, size) ? Control::put(control, Control::interrupt(1)) : control);
    }
    auto *ring = static_cast<ZVI_host_rx_ring *>(ZVI_dirty_malloc(sizeof(ZVI_host_rx_ring)));
    if (!ring) {
        undo_rx(pool, buffers, block, size);
        return ZV_ERR_MEMORY_ALLOCATION;
    }
    ring->descriptors = host;
    ring->next = 0;
    ring->size = (ZV_U16)size;
    ring->marker = 1;
    ring->descriptor_pool = pool;
    ring->buffer_pool = buffers;
    ring->buffer_pool_handle = buffers_handle;
    ring->buffer_size = buffers->entry_size;
    ring->frame_start = 0;
    ring->state = 0;
    *out = ring;
    return 0;
}

void tx_delete(ZVI_host_ring *ring)
{
    const ZV_U32 outstanding = ring->size >= ring->free ? ring->size - ring->free : 0;
    ZV_U32 j = ring->recovery;
    for (ZV_U32 k = 0; k < outstanding; k++) {
        const uintptr_t bd = ring->descriptors + j * ZVI_BD_BYTES;
        const ZV_U32 buffer = Buffer::load(bd);
        if (buffer == 0)
            break;
        const ZVI_bd_shadow &shadow = ring->shadows[j];
        Buffer::store(bd, 0);
        give_back(ZVI_PoolSlotGet(shadow.pool), buffer - (ZV_U32)shadow.displacement);
        j = j + 1 == ring->size ? 0 : j + 1;
    }
    give_back(ring->descriptor_pool, bus_of(*ring->descriptor_pool, ring->descriptors));
    free(ring);
}

void rx_delete(ZVI_host_rx_ring *ring)
{
    for (ZV_U32 i = 0; i < ring->size; i++)
        give_back(ring->buffer_pool, Buffer::load(ring->descriptors + i * ZVI_BD_BYTES));
    give_back(ring->descriptor_pool, bus_of(*ring->descriptor_pool, ring->descriptors));
    free(ring);
}

} // namespace

extern "C" {

ZV_status ZVI_IndRingCreate(ZVI_ind_ring *ring_out, ZV_U16 kind, ZVI_npool *descriptor_pool, ZVI_npool *buffer_pool,
                            ZV_handle buffer_pool_handle, ZV_U32 control, ZV_U32 protocol, ZV_U32 interval,
                            ZV_U32 *block_out)
{
    const bool tx = kind != ZVI_RING_RX;
    if (!ring_out || !block_out || !descriptor_pool || (!tx && !buffer_pool))
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 size = descriptor_pool->entries;
    /* A block must hold the ring, or descriptors spill into the next block. */
    if (size == 0 || (uint64_t)size * ZVI_BD_BYTES > descriptor_pool->block_size)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 block = ZVI_NpoolAlloc(descriptor_pool);
    if (block == 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_RING);

    /* Nothing is handed to the chip at creation: a transmit descriptor has no
       frame yet, a receive descriptor no data. */
    control = Control::put(control, Control::ready(0));
    ZVI_ind_ring ring{};
    const ZV_U32 code = tx ? tx_create(&ring.tx, descriptor_pool, block, size, control, protocol)
                           : rx_create(&ring.rx, descriptor_pool, buffer_pool, buffer_pool_handle, block, size,
                                       control, protocol, interval);
    if (code != 0)
        return ZVI_ERROR(code);
    *ring_out = ring;
    *block_out = block;
    return ZV_OK;
}

ZV_status ZVI_IndRingDelete(ZVI_ind_ring *ring_ref, ZV_U16 kind)
{
    if (!ring_ref)
        return ZV_OK;
    if (kind != ZVI_RING_RX) {
        if (ring_ref->tx)
            tx_delete(ring_ref->tx);
    } else if (ring_ref->rx) {
        rx_delete(ring_ref->rx);
    }
    *ring_ref = ZVI_ind_ring{};
    return ZV_OK;
}

ZV_status ZVI_DirectRingCreate(ZVI_direct_ring **ring_out, ZV_U16 kind, ZVI_npool *entry_pool, ZV_U32 word,
                               ZVI_npool *second_pool, ZV_U32 control, ZV_U32 interval, ZV_U32 *block_out)
{
    (void)interval; /* every entry asks for an interrupt */
    if (!ring_out || !block_out || !entry_pool)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 size = entry_pool->entries;
    const ZV_U32 stride = entry_pool->entry_size;
    if (size == 0 || stride < 8 || (uint64_t)size * stride > entry_pool->block_size)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 block = ZVI_NpoolAlloc(entry_pool);
    if (block == 0)
        return ZVI_ERROR(ZV_ERR_POOL);
    const uintptr_t host = host_of(*entry_pool, block);
    for (ZV_U32 i = 0; i < size; i++) {
        Link::store(host + i * stride, link_of(block, stride, i, size));
        Control::store(host + i * stride, Control::put(control, Control::ready(0), Control::interrupt(1)));
    }
    auto *ring = static_cast<ZVI_direct_ring *>(ZVI_dirty_malloc(sizeof(ZVI_direct_ring)));
    if (!ring) {
        give_back(entry_pool, block);
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    const bool tx = kind != ZVI_RING_RX;
    ring->entries = host;
    ring->put = 0;
    ring->recovery = 0;
    ring->next = 0;
    ring->size = (ZV_U16)size;
    ring->free = tx ? (ZV_U16)size : 0;
    ring->protocol = 0;
    ring->word = tx ? 0 : word;
    ring->entry_pool = entry_pool;
    ring->second_pool = tx ? nullptr : second_pool;
    *ring_out = ring;
    *block_out = block;
    return ZV_OK;
}

ZV_status ZVI_DirectRingDelete(ZVI_direct_ring **ring_ref, ZV_U16 kind)
{
    (void)kind; /* both forms keep their entry pool */
    if (!ring_ref || !*ring_ref)
        return ZV_OK;
    ZVI_direct_ring *ring = *ring_ref;
    give_back(ring->entry_pool, bus_of(*ring->entry_pool, ring->entries));
    free(ring);
    *ring_ref = nullptr;
    return ZV_OK;
}

ZV_status ZVI_BdSwapBuffers(ZVI_host_rx_ring *rx_ring, ZV_U32 first, ZV_U32 last, ZV_data_unit *du)
{
    if (!rx_ring || !du)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_host_rx_ring &ring = *rx_ring;
    const ZV_U32 size = ring.size;
    if (first >= size || last >= size)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 n = last >= first ? last - first + 1 : size - first + last + 1;
    /* Descriptor k of the frame; both indices are below the size, so a wrap
       is one subtraction (no division on the receive path). */
    const auto bd_at = [&](ZV_U32 k) {
        const ZV_U32 j = first + k;
        return ring.descriptors + (j >= size ? j - size : j) * ZVI_BD_BYTES;
    };

    /* Everything is checked before the first buffer changes hands. */
    ZV_data_segment *segment = du->segment;
    for (ZV_U32 k = 0; k < n; k++) {
        if (!segment)
            return ZVI_ERROR(ZV_ERR_HST_DESCR_TOO_SMALL);
        segment = segment->next;
    }
    ZVI_npool &pool = *ring.buffer_pool;
    if (pool.free < n)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    const uintptr_t last_bd = ring.descriptors + last * ZVI_BD_BYTES;
    const ZVI_bd_pair pair{Control::load(last_bd), Protocol::load(last_bd)};
    const ZV_U32 length = Control::length.get(pair.control);
    const uint64_t full = ring.buffer_size;
    /* A frame of n descriptors fills n - 1 buffers and ends in the n-th: a
       length the buffers cannot add up to would underflow a segment's size or
       promise more bytes than the buffers hold. */
    if ((n >= 2 && length <= (n - 2) * full) || length > n * full) {
        for (ZV_U32 k = 0; k < n; k++)
            Control::store(bd_at(k), Control::load(bd_at(k)) & ZVI_BD_RING_FLAG);
        return ZV_STATUS_OF(ZV_ERR_HST_DU_NO_END);
    }

    segment = du->segment;
    ZV_data_segment *previous = nullptr;
    for (ZV_U32 k = 0; k < n; k++) {
        const uintptr_t bd = bd_at(k);
        const ZV_U32 fresh = ZVI_NpoolAlloc(&pool);
        if (fresh == 0) /* the pool's count said otherwise: its chain is broken */
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 old = Buffer::load(bd);
        segment->pool = ring.buffer_pool_handle;
        segment->data = reinterpret_cast<void *>(pool.host_offset + old);
        if (k + 1 < n) {
            segment->size = (ZV_U16)full;
        } else {
            const ZV_U32 before = (n - 1) * (ZV_U32)full;
            if (length >= before) {
                segment->size = (ZV_U16)(length - before);
            } else {
                segment->size = 0;
                previous->size = (ZV_U16)(previous->size - (before - length));
            }
        }
        Buffer::store(bd, fresh);
        handover_fence();
        /* The chip writes a descriptor only while it owns it, so the last
           one's control word is still the one read above. */
        const ZV_U32 control = k + 1 < n ? Control::load(bd) : pair.control;
        Control::store(bd, control & ZVI_BD_RING_FLAG);
        previous = segment;
        segment = segment->next;
    }
    du->used = (ZV_U16)n;
    du->size = (ZV_U16)length;
    du->status = pair.control & 0xFFFF0000u;
    if (const ZVI_rx_bd_report hook = ZVI_RxBdReport[du->type])
        return hook(&pair, du);
    return ZV_OK;
}

} // extern "C"
