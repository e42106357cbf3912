/*
 * Software host receive queues and the descriptor-chain helpers (see
 * zvi_sw_queue.h).
 */
#define ZVI_SOURCE "../sources/core/host_io/zvi_host_io"
#include "core/zvi_status.h"

#include "core/host_io/zvi_sw_queue.h"

#include <cstdlib>

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"

namespace zvi::fbp {

void refill(uintptr_t bd, ZV_U32 buffer, const ZVI_npool &pool)
{
    Buffer::store(bd, buffer);
    Info::store(bd, Info::put(Info::load(bd), Info::bus(pool.bus), Info::busy(0)));
}

void reset(uintptr_t bd)
{
    Info::store(bd, Info::load(bd) & 0x3F0000u);
    Pair::store(bd, 0);
}

ZV_status give_back(ZV_U32 chip, ZV_U8 zmm, uintptr_t base, ZV_U32 offset)
{
    const uintptr_t bd = base + offset;
    return ZVI_ZmmFifoPut(chip, zmm, Info::fifo.load(bd), offset, bd, 1);
}

bool frame_rest_sound(ZV_U32 chip, uintptr_t base, ZV_U32 from, ZV_U32 kept)
{
    if (from == kept || !ZVI_FbpAreaHolds(chip, from, ZVI_BD_BYTES))
        return false;
    RepeatWatch watch(kept, from);
    for (ZV_U32 at = from; !Info::last.load(base + at);) {
        const ZV_U32 next = Link::load(base + at);
        if (next == 0)
            return true;
        if (!ZVI_FbpAreaHolds(chip, next, ZVI_BD_BYTES) || watch.repeats(next))
            return false;
        at = next;
    }
    return true;
}

} // namespace zvi::fbp

namespace {

using namespace zvi::fbp;

/* The first pool of a weighted node with a free buffer, or NULL. */
ZVI_npool *weighted_refill(const ZVI_qnode_record &q)
{
    const ZVI_qnode_weighted &w = q.body.weighted;
    for (ZV_U32 i = 0; i < w.count && i < ZVI_QNODE_POOLS; i++)
        if (w.slot[i] && w.slot[i]->free != 0)
            return w.slot[i];
    return nullptr;
}

/* How many fresh buffers a receive on the node can take: the free buffers
   of its pools. */
ZV_U32 fresh_buffers(const ZVI_qnode_record &q)
{
    if (q.kind != ZVI_QNODE_KIND_IW_WEIGHTED)
        return q.pool ? q.pool->free : 0;
    ZV_U32 free = 0;
    const ZVI_qnode_weighted &w = q.body.weighted;
    for (ZV_U32 i = 0; i < w.count && i < ZVI_QNODE_POOLS; i++)
        if (w.slot[i])
            free += w.slot[i]->free;
    return free;
}

/* Where a chain receive takes its next fresh buffer: `fixed` for the other
   kinds (NULL when it is dry), the first weighted pool with free buffers. */
ZVI_npool *refill_pool(const ZVI_qnode_record &q, ZVI_npool *fixed)
{
    if (q.kind == ZVI_QNODE_KIND_IW_WEIGHTED)
        return weighted_refill(q);
    return fixed && fixed->free != 0 ? fixed : nullptr;
}

/* The steps of a drop walk after `from` (whose last bit is `last` and whose
   next is `next`): by link words up to a last bit, a zero link or a link to
   the descriptor itself. `step` sees each offset before its descriptor is
   read; the first answer other than ZV_OK ends the walk and is returned. */
template <typename Step>
ZV_status for_each_rest(uintptr_t base, ZV_U32 from, bool last, ZV_U32 next, Step step)
{
    for (ZV_U32 at = from; !last && next != 0 && next != at;) {
        if (ZV_status s = step(next); s != ZV_OK)
            return s;
        const uintptr_t bd = base + next;
        last = Info::last.load(bd) != 0;
        at = next;
        next = Link::load(bd);
    }
    return ZV_OK;
}

/* Whether the rest of a chain that a drop walk is about to follow is sound:
   a read-only pass over its steps finds every offset naming a descriptor of
   the buffer memory and none met twice, nor `kept`, the descriptor that
   stays with the host. The offsets are words the chip
   wrote: a drop that followed a corrupted one would read or write outside
   that memory, give a descriptor back twice or walk for ever. */
bool rest_sound(ZV_U32 chip, uintptr_t base, ZV_U32 from, bool last, ZV_U32 next, ZV_U32 kept)
{
    RepeatWatch watch(kept, from);
    return for_each_rest(base, from, last, next, [&](ZV_U32 offset) {
               return ZVI_FbpAreaHolds(chip, offset, ZVI_BD_BYTES) && !watch.repeats(offset)
                          ? ZV_status{ZV_OK}
                          : ZV_STATUS_OF(ZV_ERR_ZDRV);
           }) == ZV_OK;
}

/* Whether the descriptor at `offset` would go back: its put to the FIFO its
   word +8 names passes the put's own checks (the put's status otherwise). A
   walk asks it for every descriptor it will give back before the first goes,
   so a number the chip wrote wrong refuses the walk whole. */
ZV_status put_sound(ZV_U32 chip, ZV_U8 zmm, uintptr_t base, ZV_U32 offset)
{
    return ZVI_ZmmFifoPutCheck(chip, zmm, Info::fifo.load(base + offset), offset);
}

/* The same steps as rest_sound over a chain it found sound, asking
   put_sound for every descriptor met, `from` (unless it is `kept`) included. */
ZV_status rest_puts_sound(ZV_U32 chip, ZV_U8 zmm, uintptr_t base, ZV_U32 from, bool last, ZV_U32 next,
                          ZV_U32 kept)
{
    if (from != kept)
        if (ZV_status s = put_sound(chip, zmm, base, from); ZV_ERROR_P(s))
            return s;
    return for_each_rest(base, from, last, next,
                         [&](ZV_U32 offset) { return put_sound(chip, zmm, base, offset); });
}

/* A receive's steps through a chain, read-only: by links, but by the pair
   right after a matrix frame's first descriptor. */
struct FrameSteps {
    uintptr_t base;
    bool matrix;
    bool in_matrix = false;
    ZV_U32 taken = 0; /* descriptors of the matrix frame met so far */

    /* The descriptor after `at`; 0: the chain ends. */
    ZV_U32 next(ZV_U32 at) const
    {
        const uintptr_t bd = base + at;
        return matrix && in_matrix && taken == 1 ? (ZV_U32)(ZVI_CalculateSecondBdAddress(bd, bd) - base)
                                                 : Link::load(bd);
    }
    /* Steps onto `to`; answers whether it is its frame's last. */
    bool onto(ZV_U32 to)
    {
        const ZV_U32 info = Info::load(base + to);
        if (matrix && !in_matrix && Info::matrix_first.get(info)) {
            in_matrix = true;
            taken = 1;
        } else if (in_matrix) {
            taken++;
        }
        return Info::last.get(info) != 0;
    }
};

/* The walk a receive is about to make behind `anchor`, read-only: by links
   (by the pair right after a matrix frame's first descriptor) up to a last
   bit or a zero link. The links are the chip's words: every offset must name
   a descriptor of the buffer memory and none may come round again (the
   anchor itself included), else the receive would read outside that memory,
   give a descriptor back twice or hand a fresh buffer over as data. The
   frame is walked to its end even when the data unit holds less of it, so a
   cycle inside it is always met. */
bool walk_sound(ZV_U32 chip, uintptr_t base, ZV_U32 anchor, bool matrix)
{
    RepeatWatch watch(anchor, 0);
    FrameSteps steps{base, matrix};
    for (ZV_U32 at = anchor;;) {
        const ZV_U32 next = steps.next(at);
        if (next == 0)
            return true;
        if (!ZVI_FbpAreaHolds(chip, next, ZVI_BD_BYTES) || watch.repeats(next))
            return false;
        if (steps.onto(next))
            return true;
        at = next;
    }
}

/* How many descriptors a receive into `segments` segments takes behind
   `anchor`, read-only, over a chain walk_sound found sound: the next
   frame's (by the pair right after a matrix frame's first descriptor), up
   to its last descriptor or the end of the chain, at most `segments`. Each
   takes a fresh buffer. */
ZV_U32 frame_takes(uintptr_t base, ZV_U32 anchor, bool matrix, ZV_U32 segments)
{
    FrameSteps steps{base, matrix};
    ZV_U32 n = 0;
    for (ZV_U32 at = anchor; n < segments;) {
        const ZV_U32 next = steps.next(at);
        if (next == 0)
            break;
        n++;
        if (steps.onto(next))
            break;
        at = next;
    }
    return n;
}

/* Every descriptor the receive would give back, read-only, over a chain
   walk_sound found sound: the same steps as the receive for at most
   `segments` descriptors (and no more than `buffers` fresh buffers allow),
   the previous anchor going back at each step but the matrix frame's second,
   the frame's last at its end, and, for a matrix frame cut short, the rest
   of that frame but its first descriptor. A number no put would take
   answers the put's status before anything is taken, counted or given
   back. */
ZV_status receive_puts_sound(ZV_U32 chip, ZV_U8 zmm, uintptr_t base, ZV_U32 anchor, bool matrix, ZV_U32 segments,
                             ZV_U32 buffers)
{
    bool in_matrix = false;
    ZV_U32 first = 0, taken = 0, at = anchor;
    for (ZV_U32 n = 0; n < segments && n < buffers; n++) {
        const uintptr_t bd = base + at;
        const ZV_U32 next =
            matrix && in_matrix && taken == 1 ? (ZV_U32)(ZVI_CalculateSecondBdAddress(bd, bd) - base) : Link::load(bd);
        if (next == 0)
            break;
        const ZV_U32 info = Info::load(base + next);
        const bool matrix_first = matrix && !in_matrix && Info::matrix_first.get(info);
        if (!(in_matrix && taken == 1))
            if (ZV_status s = put_sound(chip, zmm, base, at); ZV_ERROR_P(s))
                return s;
        if (matrix_first) {
            in_matrix = true;
            first = next;
            taken = 1;
        } else if (in_matrix) {
            taken++;
        }
        at = next;
        if (Info::last.get(info))
            return in_matrix ? put_sound(chip, zmm, base, at) : ZV_status{ZV_OK};
    }
    if (!in_matrix)
        return ZV_OK;
    const uintptr_t bd = base + at;
    const ZV_U32 link = at == first ? (ZV_U32)(ZVI_CalculateSecondBdAddress(bd, bd) - base) : Link::load(bd);
    return rest_puts_sound(chip, zmm, base, at, Info::last.load(bd) != 0, link, first);
}

/* The chain of a matrix frame that cannot be taken whole goes back: from the
   last descriptor taken, each one stepped to is reset, each one stepped from
   returned (the frame's first one stays as the anchor), the frame's last one
   returned at the end. A descriptor's last bit and link are read before its
   reset clears them, as in drop_chain: the walk stops at the frame's last
   descriptor and never reaches the next frame's. A corrupted chain ahead is
   refused (ZV_ERR_ZDRV), and a FIFO number no put would take answers the
   put's status, before anything goes back. A put the FIFO still refuses
   (full) ends the drop with the chain from the refused descriptor on left
   whole (its link, which the put cleared, and the reset of the one after
   it undone). */
ZV_status drop_matrix_rest(ZV_U32 chip, ZV_U8 zmm, uintptr_t base, ZV_U32 first, ZV_U32 current)
{
    const uintptr_t taken = base + current;
    bool last = Info::last.load(taken) != 0;
    ZV_U32 link = current == first ? (ZV_U32)(ZVI_CalculateSecondBdAddress(taken, taken) - base) : Link::load(taken);
    if (!rest_sound(chip, base, current, last, link, first))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = rest_puts_sound(chip, zmm, base, current, last, link, first); ZV_ERROR_P(s))
        return s;
    while (!last) {
        const ZV_U32 next = link;
        if (next == 0 || next == current)
            break;
        const uintptr_t bd = base + next;
        const ZV_U32 info = Info::load(bd), pair = Pair::load(bd);
        last = Info::last.get(info) != 0;
        link = Link::load(bd);
        reset(bd);
        if (current != first)
            if (ZV_status s = give_back(chip, zmm, base, current); s != ZV_OK) {
                Link::store(base + current, next);
                Info::store(bd, info);
                Pair::store(bd, pair);
                return s;
            }
        current = next;
    }
    if (current != first)
        if (ZV_status s = give_back(chip, zmm, base, current); s != ZV_OK) {
            Link::store(base + current, link);
            return s;
        }
    return ZV_OK;
}

/* Resets and returns the descriptors of a chain from `offset` on, up to the
   one with the last bit, a zero link or a link to itself; a corrupted chain
   is refused (ZV_ERR_ZDRV), and a FIFO number no put would take answers the
   put's status, before anything goes back. A put the FIFO still refuses
   (full) ends the walk with the refused descriptor as it was, its link (the
   put cleared it) leading on to the rest. */
ZV_status drop_chain(ZV_U32 chip, ZV_U8 zmm, uintptr_t base, ZV_U32 offset)
{
    if (offset != 0) {
        if (!ZVI_FbpAreaHolds(chip, offset, ZVI_BD_BYTES))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const bool last = Info::last.load(base + offset) != 0;
        const ZV_U32 link = Link::load(base + offset);
        if (!rest_sound(chip, base, offset, last, link, 0))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = rest_puts_sound(chip, zmm, base, offset, last, link, 0); ZV_ERROR_P(s))
            return s;
    }
    while (offset != 0) {
        const uintptr_t bd = base + offset;
        const ZV_U32 info = Info::load(bd), pair = Pair::load(bd);
        const bool last = Info::last.get(info) != 0;
        const ZV_U32 link = Link::load(bd);
        reset(bd);
        if (ZV_status s = give_back(chip, zmm, base, offset); s != ZV_OK) {
            Link::store(bd, link);
            Info::store(bd, info);
            Pair::store(bd, pair);
            return s;
        }
        if (last || link == offset)
            break;
        offset = link;
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_GetAdjPoolFromBd(ZV_U32 info, const ZVI_qnode_record *qnode, ZVI_npool **pool, ZV_handle *handle)
{
    if (!qnode || !pool || !handle)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    switch (qnode->kind) {
    case ZVI_QNODE_KIND_IW_WEIGHTED: {
        const ZVI_qnode_weighted &w = qnode->body.weighted;
        for (ZV_U32 i = 0; i < w.count && i < ZVI_QNODE_POOLS; i++)
            if (w.slot[i] && w.slot[i]->bus == Info::bus.get(info)) {
                *pool = w.slot[i];
                *handle = w.pool[i];
                return ZV_OK;
            }
        return ZVI_ERROR(ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE);
    }
    case ZVI_QNODE_KIND_IW_HIER: {
        /* A hierarchical pool's descriptors carry the low four bits of its
           L3 group (0-63). A node's L3 groups all lie in one range of
           sixteen (those under one L1 group, or under one L2 group, or one
           standalone group), so the low bits tell its pools apart. */
        const ZVI_qnode_hier &h = qnode->body.hier;
        for (ZV_U32 g = 0; g < h.groups && g < 2; g++)
            for (ZV_U32 i = 0; i < h.group[g].count && i < ZVI_QNODE_POOLS; i++)
                if (h.group[g].fifo[i] != ZVI_QNODE_FIFO_NONE &&
                    Info::fifo.of(h.group[g].fifo[i]) == (info & Info::fifo.mask()) && h.group[g].data_slot[i]) {
                    *pool = h.group[g].data_slot[i];
                    *handle = h.group[g].bd_slot[i] ? h.group[g].bd_slot[i]->parent : h.group[g].bd_pool[i];
                    return ZV_OK;
                }
        return ZVI_ERROR(ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE);
    }
    default:
        if (!qnode->pool)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        *pool = qnode->pool;
        *handle = qnode->pool->handle;
        return ZV_OK;
    }
}

ZV_status ZVI_GetChainPoolFromBd(ZV_U32 info, const ZVI_qnode_record *qnode, ZVI_npool **pool, ZV_handle *handle)
{
    if (!qnode || qnode->kind != ZVI_QNODE_KIND_IW_HIER)
        return ZVI_GetAdjPoolFromBd(info, qnode, pool, handle);
    if (!pool || !handle)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_qnode_ring_pool ring{};
    if (!ZVI_QnodeHierRingPool(qnode, Info::fifo.get(info), &ring))
        return ZVI_ERROR(ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE);
    *pool = ring.data;
    *handle = ring.handle;
    return ZV_OK;
}

ZV_status ZVI_SwHostReceiveQueueAlloc(ZV_U32 chip, ZV_U32 count, ZV_U32 ta_index, ZV_U8 fifo, ZV_U16 value,
                                      uintptr_t *host_out, ZV_U32 *bus_out, ZV_U32 **anchors_out)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || !host_out || !anchors_out)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* Entries are numbered by an 8-bit counter in the firmware. */
    if (count == 0 || count > ZVI_SW_QUEUE_MAX)
        return ZVI_ERROR(ZV_ERR_SW_QUEUE_ALLOCATION);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);

    const uintptr_t host = ZVI_host_malloc(chip, ZVI_VBUS_FBP, count * ZVI_SW_QUEUE_ENTRY_BYTES, 32);
    if (host == 0)
        return ZVI_ERROR(ZV_ERR_SW_QUEUE_ALLOCATION);
    auto *anchors = static_cast<ZV_U32 *>(ZVI_dirty_malloc(count * sizeof(ZV_U32)));
    if (!anchors) {
        (void)ZVI_host_free(chip, ZVI_VBUS_FBP, host);
        return ZVI_ERROR(ZV_ERR_SW_QUEUE_ALLOCATION);
    }
    const auto undo = [&](ZV_U32 taken) {
        for (ZV_U32 k = 0; k < taken; k++)
            (void)give_back(chip, zmm, base, anchors[k]);
        free(anchors);
        (void)ZVI_host_free(chip, ZVI_VBUS_FBP, host);
    };
    for (ZV_U32 i = 0; i < count; i++) {
        ZV_U32 offset = 0;
        if (ZV_status s = ZVI_ZmmFifoGet(chip, zmm, fifo, &offset); s != ZV_OK) {
            undo(i);
            return s;
        }
        const uintptr_t entry = host + i * ZVI_SW_QUEUE_ENTRY_BYTES;
        zvl_be_store32(entry, 0);
        zvl_be_store32(entry + 4, (ZV_U32)value << 16);
        zvl_be_store32(entry + 8, offset);
        for (ZV_U32 w = 12; w < ZVI_SW_QUEUE_ENTRY_BYTES; w += 4)
            zvl_be_store32(entry + w, 0);
        anchors[i] = offset;
        Link::store(base + offset, 0);
    }
    const ZV_U32 bus_address = ZVI_get_zelbus_from_host(chip, ZVI_VBUS_FBP, host);
    if (ZVI_ta_record *ta = c.find<zvi::slot::Ta>())
        if (ZV_status s = ZVI_TaResBSet(ta, ta_index + 5, bus_address); ZV_ERROR_P(s)) {
            undo(count);
            return s;
        }
    *host_out = host;
    if (bus_out)
        *bus_out = bus_address | (zmm & 7u);
    *anchors_out = anchors;
    return ZV_OK;
}

ZV_status ZVI_SwQueueHostReceive(ZV_U32 chip, const ZVI_memory_map *map, ZV_U32 vbus, ZV_U32 count_address,
                                 ZV_U8 count_bus, ZV_U32 *anchor, ZV_data_unit *du, ZV_handle qnode)
{
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(qnode);
    if (!q || !anchor || !du || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (q->kind == ZVI_QNODE_KIND_IW_HIER)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    const bool matrix = ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_DPS_FEATURE_MATRIX) == 1;
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, vbus);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, vbus);

    du->used = 0;
    if (du->segments == 0)
        return matrix ? ZVI_ERROR(ZV_ERR_HST_INSUFFICIENT_SEGMENTS_IN_DATA_UNIT) : ZV_status{ZV_OK};
    du->size = 0;
    /* A corrupted chain is refused before anything is taken or counted. */
    if (*anchor != 0 && !walk_sound(chip, base, *anchor, matrix))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* So is a descriptor the receive would give back to a FIFO no put takes:
       nothing goes back, the frame stays queued behind the anchor. */
    if (*anchor != 0)
        if (ZV_status s = receive_puts_sound(chip, zmm, base, *anchor, matrix, du->segments, fresh_buffers(*q));
            ZV_ERROR_P(s))
            return s;
    /* A frame is handed over whole or not at all: refill pools that cannot
       refill every descriptor the unit takes of it refuse it, and the frame
       stays queued, taken and counted by a later receive (a frame cut where
       the pools ran dry would lose its tail or come out as two). */
    if (*anchor != 0)
        if (frame_takes(base, *anchor, matrix, du->segments) > fresh_buffers(*q))
            return ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);

    bool in_matrix = false; /* inside a matrix-chained frame */
    ZV_U32 first = 0;       /* its first descriptor */
    ZV_U32 taken = 0;       /* descriptors of that frame taken */
    /* A matrix frame cut short: its rest goes back, the anchor stays on its
       first descriptor. The next frame hangs off that descriptor's link, so
       the anchor goes back to it even when a full FIFO ends the drop (what
       the FIFO refused stays with the host, never on the anchor chain). */
    const auto cut = [&](ZV_status why) -> ZV_status {
        const ZV_status s = drop_matrix_rest(chip, zmm, base, first, *anchor);
        *anchor = first;
        return s != ZV_OK ? s : why;
    };
    ZV_data_segment *segment = du->segment;
    for (ZV_U32 n = 0; n < du->segments && segment; n++, segment = segment->next) {
        ZVI_npool *pool = refill_pool(*q, q->pool);
        if (!pool) {
            const ZV_status why = q->kind == ZVI_QNODE_KIND_IW_WEIGHTED ? ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY)
                                                                         : ZV_status{ZV_OK};
            return in_matrix ? cut(why) : why;
        }
        if (*anchor == 0)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 previous = *anchor;
        const uintptr_t anchor_bd = base + previous;
        const ZV_U32 next = matrix && in_matrix && taken == 1
                                ? (ZV_U32)(ZVI_CalculateSecondBdAddress(anchor_bd, anchor_bd) - base)
                                : Link::load(anchor_bd);
        if (next == 0) {
            if (du->used == 0)
                return ZV_STATUS_OF(ZV_ERR_HST_NO_DATA_TO_GET);
            if (!matrix)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            /* The chain ends inside a matrix frame: what was taken is the
               application's, the frame's descriptors go back as after a
               whole frame. */
            return in_matrix ? cut(ZVI_ERROR(ZV_ERR_HST_PARTUAL_PACKET)) : ZV_status{ZV_OK};
        }
        const uintptr_t bd = base + next;
        const ZV_U32 info = Info::load(bd);
        const bool matrix_first = matrix && !in_matrix && Info::matrix_first.get(info);
        const bool last = Info::last.get(info) != 0;

        ZVI_npool *owner = nullptr;
        ZV_handle owner_handle = 0;
        if (ZV_status s = ZVI_GetAdjPoolFromBd(info, q, &owner, &owner_handle); s != ZV_OK)
            return in_matrix ? cut(s) : s;
        /* The fresh buffer first: nothing moves when there is none. */
        const ZV_U32 fresh = ZVI_NpoolAlloc(pool);
        if (fresh == 0)
            return in_matrix ? cut(ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY))
                             : ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);

        const bool counted = !matrix || matrix_first || (!in_matrix && last);
        if (counted)
            if (ZV_status s = ZVI_ZmmAtomicDecrement(chip, count_bus, 0, count_address, nullptr); s != ZV_OK) {
                (void)ZVI_NpoolFree(pool, fresh);
                return s;
            }
        const ZV_U32 old_buffer = Buffer::load(bd);
        const ZV_U16 size = (ZV_U16)(matrix_first ? Pair::first_length.load(bd) : Info::length.get(info));
        refill(bd, fresh, *pool);

        /* Descriptors behind the anchor go back; a matrix frame's first one
           stays as the anchor until the next frame is taken. */
        const bool keep_previous = in_matrix && taken == 1;
        if (!keep_previous)
            if (ZV_status s = give_back(chip, zmm, base, previous); s != ZV_OK) {
                /* Nothing was taken: the anchor links the frame again (the
                   refused put cleared its link), the descriptor keeps its
                   frame buffer and stays counted as waiting. */
                Link::store(anchor_bd, next);
                Buffer::store(bd, old_buffer);
                Info::store(bd, info);
                (void)ZVI_NpoolFree(pool, fresh);
                if (counted)
                    (void)ZVI_ZmmAtomicIncrement(chip, count_bus, 0, count_address, nullptr);
                /* Inside a matrix frame the rest is dropped as for a frame
                   cut short, and the anchor goes back to the frame's first
                   descriptor, off which the next frame hangs. */
                return in_matrix ? cut(s) : s;
            }
        *anchor = next;
        segment->data = reinterpret_cast<void *>(owner->host_offset + old_buffer);
        segment->pool = owner_handle;
        segment->size = size;
        du->used++;
        du->size = (ZV_U16)(du->size + size);
        if (matrix_first) {
            in_matrix = true;
            first = next;
            taken = 1;
        } else if (in_matrix) {
            taken++;
        }
        if (last) {
            if (in_matrix) {
                /* The next frame hangs off the frame's first descriptor, so
                   the anchor goes back to it even when the FIFO refuses the
                   last one (which keeps its link; the put cleared it). */
                *anchor = first;
                const ZV_U32 link = Link::load(bd);
                if (ZV_status s = give_back(chip, zmm, base, next); s != ZV_OK) {
                    Link::store(bd, link);
                    return s;
                }
            }
            return ZV_OK;
        }
    }
    if (!matrix)
        return ZV_OK; /* the rest of the frame comes as a frame of its own */
    const ZV_status why = ZVI_ERROR(ZV_ERR_HST_INSUFFICIENT_SEGMENTS_IN_DATA_UNIT);
    return in_matrix ? cut(why) : why;
}

ZV_status ZVI_SwQueueMatrixIwHostReceive(ZV_U32 chip, const ZVI_memory_map *map, uintptr_t base, ZV_U32 fifo,
                                         ZV_data_unit *du, const ZVI_qnode_record *qnode, ZV_U32 offset,
                                         ZVI_npool *pool)
{
    (void)fifo; /* every descriptor goes back to the FIFO it names */
    if (!qnode || !du || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The links are the chip's words: a chain that leaves the buffer memory
       or names a descriptor twice is refused before anything is taken (a
       segment would get a fresh buffer as data, a descriptor would go back
       twice, or the walk would not end). */
    if (offset != 0 && !frame_rest_sound(chip, base, offset, 0))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
    /* Every descriptor of the rest goes back, taken or dropped: a FIFO
       number no put would take refuses the rest before any of it goes. */
    if (offset != 0)
        if (ZV_status s = rest_puts_sound(chip, zmm, base, offset, Info::last.load(base + offset) != 0,
                                          Link::load(base + offset), 0);
            ZV_ERROR_P(s))
            return s;
    ZV_data_segment *segment = du->segment ? du->segment->next : nullptr;
    ZV_U32 current = offset;
    for (ZV_U32 n = 1;; n++, segment = segment->next) {
        if (current == 0)
            return ZVI_ERROR(ZV_ERR_HST_PARTUAL_PACKET);
        if (n >= du->segments || !segment) {
            const ZV_status why = ZVI_ERROR(ZV_ERR_HST_INSUFFICIENT_SEGMENTS_IN_DATA_UNIT);
            const ZV_status s = drop_chain(chip, zmm, base, current);
            return s != ZV_OK ? s : why;
        }
        ZVI_npool *refill_from = refill_pool(*qnode, pool);
        if (!refill_from) {
            /* The rest of the frame is lost: never an OK. */
            const ZV_status why = ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);
            const ZV_status s = drop_chain(chip, zmm, base, current);
            return s != ZV_OK ? s : why;
        }
        const uintptr_t bd = base + current;
        const ZV_U32 info = Info::load(bd);
        ZVI_npool *owner = nullptr;
        ZV_handle owner_handle = 0;
        if (ZV_status s = ZVI_GetChainPoolFromBd(info, qnode, &owner, &owner_handle); s != ZV_OK) {
            const ZV_status d = drop_chain(chip, zmm, base, current);
            return d != ZV_OK ? d : s;
        }
        const ZV_U32 fresh = ZVI_NpoolAlloc(refill_from);
        if (fresh == 0) {
            const ZV_status why = ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);
            const ZV_status s = drop_chain(chip, zmm, base, current);
            return s != ZV_OK ? s : why;
        }
        const bool last = Info::last.get(info) != 0;
        const ZV_U32 link = Link::load(bd);
        const ZV_U32 old_buffer = Buffer::load(bd);
        const ZV_U32 pair = Pair::load(bd);
        refill(bd, fresh, *refill_from);
        reset(bd);
        if (ZV_status s = give_back(chip, zmm, base, current); s != ZV_OK) {
            /* The descriptor stays as it was, linked to the rest (the put
               cleared its link). */
            Link::store(bd, link);
            Pair::store(bd, pair);
            Buffer::store(bd, old_buffer);
            Info::store(bd, info);
            (void)ZVI_NpoolFree(refill_from, fresh);
            return s;
        }
        segment->data = reinterpret_cast<void *>(owner->host_offset + old_buffer);
        segment->pool = owner_handle;
        segment->size = (ZV_U16)Info::length.get(info);
        du->used++;
        du->size = (ZV_U16)(du->size + segment->size);
        if (last)
            return ZV_OK;
        current = link;
    }
}

} // extern "C"
