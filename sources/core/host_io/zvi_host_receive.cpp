/*
 * Host receive: ZV_HostReceive, its ring and chain paths, and
 * ZV_HostReceiveDirect (see zvi_host_receive.h).
 */
#define ZVI_SOURCE "../sources/core/host_io/zvi_host_io"
#include "core/zvi_status.h"
#include "core/zvi_family.h"

#include "core/host_io/zvi_host_receive.h"
#include "core/host_io/zvi_host_rows.h"

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_sw_queue.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"

#include <algorithm>

namespace {

using zvi::bd::Buffer;
using zvi::bd::Control;
using zvi::bd::handover_fence;
using zvi::bd::Protocol;

constexpr ZV_U32 kCellBytes = 52;
constexpr ZV_U32 kHspiPosFirst = 18, kHspiPosLast = 21; /* device subtypes of high-speed POS devices */

bool matrix_chaining(ZV_U32 chip) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_DPS_FEATURE_MATRIX) == 1; }

/* The host address of descriptor i of an indirect ring. */
uintptr_t bd_of(const ZVI_host_rx_ring &ring, ZV_U32 i) { return ring.descriptors + i * ZVI_BD_BYTES; }

/* Hands a receive descriptor back to the chip with the buffer it holds. */
void drop(const ZVI_host_rx_ring &ring, ZV_U32 i)
{
    const uintptr_t bd = bd_of(ring, i);
    Control::store(bd, Control::load(bd) & ZVI_BD_RING_FLAG);
}

ZV_status bd_hook(const ZVI_bd_pair &pair, ZV_data_unit *du)
{
    if (const ZVI_rx_bd_report hook = ZVI_RxBdReport[du->type])
        return hook(&pair, du);
    return ZV_OK;
}

/* Where a descriptor of virtual bus 15 goes back to: its FIFO's ZMM and the
   host address of offset 0. */
struct Fbp {
    ZV_U8 zmm;
    uintptr_t base;
};
Fbp fbp_of(ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    return {ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP), ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP)};
}

/* A direct Frame Relay frame is taken: `anchor` is the next frame's anchor,
   the count restarts and the channel's waiting-frame counter goes down. */
ZV_status direct_frame_taken(ZVI_channel_host_io *io, uintptr_t anchor)
{
    io->ring = anchor;
    io->fr_previous_anchor = anchor;
    io->fr_count = 0;
    const ZV_U32 counter_chip = zvi::handle_chip(io->fr_chip_handle);
    const ZV_U32 counter_vbus = io->fr_counter_vbus ? io->fr_counter_vbus : ZVI_VBUS_FR_COUNTERS;
    const ZV_U8 counter_zmm = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(counter_chip), counter_vbus);
    return ZVI_ZmmAtomicDecrement(counter_chip, counter_zmm, 1, io->fr_counter, nullptr);
}

/* Takes the n descriptors of a direct frame linked from `head`, the link of
   the anchor the channel holds, into the unit; `refilled(control)` is the
   word +8 a descriptor gets with its fresh buffer, and every put goes to
   `fifo`. A full FIFO can still refuse a put after every check passed. Each
   descriptor is refilled and handed over before the one ahead of it (the old
   anchor first) goes back, so whichever descriptor the host still holds when
   a put is refused is the anchor, its link (which the refused put cleared)
   naming the rest of the frame: nothing is given back twice or handed out
   twice. A refusal at the old anchor takes nothing; a later one hands over
   the frame's head, and the next call takes its rest as a frame of its own.
   The frame's last descriptor is the next anchor; the waiting count goes
   down once, with it. */
template <class Refilled>
ZV_status take_linked(ZV_U32 chip, const Fbp &fbp, ZVI_channel_host_io *io, ZV_data_unit *du, ZV_U32 head, ZV_U32 n,
                      ZV_U32 fifo, const Refilled &refilled)
{
    using namespace zvi::fbp;
    ZVI_npool &refill_pool = *io->fr_refill;
    const auto hold = [&](ZV_U32 anchor, ZV_status why) {
        io->ring = io->fr_previous_anchor = fbp.base + anchor;
        io->fr_count = 0;
        return why;
    };
    du->size = 0;
    du->used = 0;
    ZV_data_segment *segment = du->segment;
    ZV_U32 held = (ZV_U32)(io->fr_previous_anchor - fbp.base);
    ZV_status hooked = ZV_OK;
    ZV_U32 offset = head;
    for (ZV_U32 k = 0; k < n; k++, segment = segment->next) {
        if (!ZVI_FbpAreaHolds(chip, offset, ZVI_BD_BYTES))
            return hold(held, ZVI_ERROR(ZV_ERR_ZDRV)); /* the chain changed since it was counted */
        const uintptr_t bd = fbp.base + offset;
        const ZVI_bd_pair pair{Info::load(bd), Pair::load(bd)};
        const ZV_U32 fresh = ZVI_NpoolAlloc(&refill_pool);
        if (fresh == 0)
            return hold(held, ZVI_ERROR(ZV_ERR_ZDRV));
        const ZV_U32 old_buffer = zvi::fbp::Buffer::load(bd);
        const ZV_U32 following = Link::load(bd);
        Info::store(bd, refilled(pair.control));
        zvi::fbp::Buffer::store(bd, fresh);
        if (ZV_status s = ZVI_ZmmFifoPut(chip, fbp.zmm, fifo, held, fbp.base + held, 1); s != ZV_OK) {
            Link::store(fbp.base + held, offset);
            zvi::fbp::Buffer::store(bd, old_buffer);
            Info::store(bd, pair.control);
            (void)ZVI_NpoolFree(&refill_pool, fresh);
            return hold(held, s);
        }
        segment->data = reinterpret_cast<void *>(refill_pool.host_offset + old_buffer);
        segment->pool = io->fr_segment_pool;
        segment->size = (ZV_U16)Info::length.get(pair.control);
        du->size = (ZV_U16)(du->size + segment->size);
        du->used = (ZV_U16)(k + 1);
        held = offset;
        if (Info::last.get(pair.control)) {
            hooked = bd_hook(pair, du);
            break;
        }
        offset = following;
    }
    const ZV_status taken = direct_frame_taken(io, fbp.base + held);
    return ZV_ERROR_P(hooked) ? hooked : taken;
}

/* The buffer pool whose descriptors FIFO f of virtual bus 15's ZMM serves:
   the pool a queue node registered with the FIFO, or a pool registered
   itself. */
ZVI_npool *fifo_pool(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f)
{
    const ZVI_fifo_manager *m = zvi::find<zvi::slot::Fifo>(chip);
    if (!m || zmm >= ZVI_ZMMS || f >= ZVI_ZMM_FIFO_COUNT)
        return nullptr;
    const ZVI_fifo_entry &e = m->entries[zmm][f];
    if (e.state != ZVI_FIFO_STATE_ALLOCATED || e.parameter == 0)
        return nullptr;
    if (e.owner == ZVI_FIFO_OWNER_QNODE)
        return reinterpret_cast<const ZVI_qnode_record *>(e.parameter)->pool;
    if (e.owner == ZVI_FIFO_OWNER_POOL)
        return reinterpret_cast<ZVI_npool *>(e.parameter);
    return nullptr;
}

} // namespace

extern "C" {

ZV_status ZV_HostReceive(ZV_handle handle, ZV_data_unit *du)
{
    /* The state answers first: before the commit no unit is looked at. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    if (!du || du->segments == 0 || !du->segment)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    const ZV_data_segment *s = du->segment;
    for (ZV_U32 i = 1; i < du->segments; i++) {
        s = s->next;
        if (!s)
            return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    }
    return ZVI_HostReceive(handle, du);
}

ZV_status ZVI_HostReceive(ZV_handle handle, ZV_data_unit *du)
{
    ZV_U32 info = 0;
    if (du->type & ZV_DATA_TYPE_IW_INFO) {
        du->type &= ~ZV_DATA_TYPE_IW_INFO;
        info = 1;
    }
    const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL) |
                                           zvi::class_set(ZVI_HANDLE_CID_GROUP) | zvi::class_set(ZVI_HANDLE_RX_CID) |
                                           zvi::class_set(ZVI_HANDLE_MFR));
    if (!h)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = du->type;
    switch (h->cls) {
    case ZVI_HANDLE_RX_CHANNEL: {
        const ZV_U32 index = type == ZV_DATA_TYPE_AAL0_OAM ? 0 : h->index;
        ZVI_channel_record *record = zvi::find<zvi::slot::RxChannel>(h->chip, index);
        if (!record)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZVI_ChannelHandleStale(zvi::find<zvi::slot::RxChannel>(h->chip, h->index), handle))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (!(record->state & ZVI_CH_STATE_EXISTS))
            return ZVI_ERROR(ZV_ERR_CH_NOT_INITIALIZED);
        auto *ring = reinterpret_cast<ZVI_host_rx_ring *>(record->host_io.ring);
        const auto on_ring = [&](auto method) -> ZV_status {
            if (!ring)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            return method();
        };
        switch (type) {
        case ZV_DATA_TYPE_AAL0:
        case ZV_DATA_TYPE_AAL0_OAM:
        case ZV_DATA_TYPE_AAL1:
        case ZV_DATA_TYPE_TRANS:
            return on_ring([&] { return ZVI_ReceiveBuffer(ring, du, h->chip); });
        case ZV_DATA_TYPE_AAL5:
            return on_ring([&] { return ZVI_ReceiveFrame(ring, du); });
        /* A high-speed device's frames come in buffers of the queue node
           its channel was made with (the record's queue-node word). */
        case ZV_DATA_TYPE_ENET:
            return ZVI_HspiHostReceive(handle, du, record->qnode, record);
        case ZV_DATA_TYPE_HDLC: {
            const ZV_U32 device_subtype = zvi::handle_subtype(record->device);
            if (device_subtype >= kHspiPosFirst && device_subtype <= kHspiPosLast)
                return ZVI_HspiHostReceive(handle, du, record->qnode, record);
            return on_ring([&] { return ZVI_ReceiveFrame(ring, du); });
        }
        case ZV_DATA_TYPE_IW:
            return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
        case ZV_DATA_TYPE_FR: {
            if (!record->host_io.ring)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            ZV_U32 mfr = 0;
            (void)zvi::host_rows::each<&ZVI_service_ops::mfr_channel>([&](auto fn) {
                mfr = fn(record);
                return mfr == 0;
            });
            return mfr ? ZVI_MfrReceiveFrameDirect(h->chip, &record->host_io, du)
                       : ZVI_ReceiveFrameDirect(h->chip, &record->host_io, du);
        }
        case ZV_DATA_TYPE_NONE:
            if (h->subtype == ZVI_CH_IW_LOG)
                return ZVI_IwLoggingHostReceive(handle, du);
            return ZVI_ERROR(ZV_ERR_HANDLE);
        default: /* CID types come through CID groups; 13 and above are no types */
            return ZVI_ERROR(ZV_ERR_ZDRV);
        }
    }
    case ZVI_HANDLE_TX_CHANNEL:
        if (h->subtype != ZVI_CH_IW_HOST ||
            ZVI_ChannelHandleStale(zvi::find<zvi::slot::TxChannel>(h->chip, h->index), handle))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (type != ZV_DATA_TYPE_IW)
            return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
        return ZVI_HostReceiveIw(handle, info, du);
    case ZVI_HANDLE_CID_GROUP:
    case ZVI_HANDLE_RX_CID: {
        ZVI_cid_rx cid{};
        const ZV_status s = zvi::host_rows::call<&ZVI_service_ops::cid_rx>(zvi::raising(ZVI_SITE, ZV_ERR_ZDRV), h->chip,
                                                                           h->cls, h->index, &cid);
        if (s != ZV_OK)
            return s;
        if (h->cls == ZVI_HANDLE_RX_CID && !(cid.flags & 0x2u))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (type == ZV_DATA_TYPE_AAL2_CPS && cid.copies)
            return ZVI_ReceiveBufferCopy(cid.copies, du);
        if ((type == ZV_DATA_TYPE_AAL2_SSSAR || type == ZV_DATA_TYPE_AAL2_SSTED) && cid.frames)
            return ZVI_ReceiveFrame(cid.frames, du);
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    default: /* the multilink Frame Relay link */
        return zvi::host_rows::call<&ZVI_service_ops::mfr_link_receive>(zvi::raising(ZVI_SITE, ZV_ERR_HANDLE), handle,
                                                                    du);
    }
}

ZV_status ZVI_ReceiveFrame(ZVI_host_rx_ring *rx_ring, ZV_data_unit *du)
{
    ZVI_host_rx_ring &ring = *rx_ring;
    const ZV_U32 size = ring.size;
    du->used = 0;
    const ZV_U8 saved_state = ring.state;
    const ZV_U16 saved_start = ring.frame_start, saved_next = ring.next;
    ZV_U32 state = ring.state, start = ring.frame_start, next = ring.next, end = 0;
    ZV_U32 r = ZV_ERR_HST_NO_DATA_TO_GET; /* 0: a frame from start to end */
    const auto store = [&] {
        ring.state = (ZV_U8)state;
        ring.frame_start = (ZV_U16)start;
        ring.next = (ZV_U16)next;
    };
    if (state == ZVI_RX_SINGLE_PENDING) {
        end = start;
        state = ZVI_RX_IDLE;
        r = 0;
    } else {
        const auto drop_partial = [&](ZV_U32 current) {
            for (ZV_U32 i = start; i != current; i = (i + 1) % size)
                drop(ring, i);
            start = current;
        };
        bool stopped = false;
        /* Each step hands a descriptor on, so one turn of the ring is the most a scan can meet. */
        for (ZV_U32 steps = 0; steps <= size && !stopped; steps++) {
            const ZV_U32 control = Control::load(bd_of(ring, next));
            if (!(control & ZVI_BD_READY))
                break;
            const ZV_U32 code = 2 * Control::last.get(control) + Control::first.get(control);
            const ZV_U32 current = next;
            next = next + 1 == size ? 0 : next + 1;
            switch (state) {
            case ZVI_RX_IDLE:
                if (code == 1) {
                    start = current;
                    state = ZVI_RX_IN_FRAME;
                } else if (code == 3) {
                    start = end = current;
                    r = 0;
                    stopped = true;
                } else {
                    drop(ring, current);
                    r = ZV_ERR_HST_DU_NO_BEGINNING;
                    if (code == 0)
                        state = ZVI_RX_DISCARDING;
                }
                break;
            case ZVI_RX_IN_FRAME:
                if (code == 2) {
                    end = current;
                    r = 0;
                    state = ZVI_RX_IDLE;
                    stopped = true;
                } else if (code != 0) {
                    drop_partial(current);
                    r = ZV_ERR_HST_DU_NO_END;
                    if (code == 3)
                        state = ZVI_RX_SINGLE_PENDING;
                    stopped = true;
                }
                break;
            case ZVI_RX_DISCARDING:
                stopped = true;
                if (code == 0 || code == 2) {
                    drop(ring, current);
                    if (code == 2)
                        state = ZVI_RX_IDLE;
                } else {
                    start = current;
                    if (code == 1) {
                        state = ZVI_RX_IN_FRAME;
                    } else {
                        r = ZV_ERR_HST_DU_NO_BEGINNING_OR_END;
                        state = ZVI_RX_SINGLE_PENDING;
                    }
                }
                break;
            default: /* ZVI_RX_DISCARDING_CARRIED */
                if (code == 0) {
                    drop(ring, current);
                    stopped = true;
                } else if (code == 1) {
                    start = current;
                    state = ZVI_RX_IN_FRAME;
                } else if (code == 2) {
                    drop(ring, current);
                    state = ZVI_RX_IDLE;
                } else {
                    start = end = current;
                    r = 0;
                    state = ZVI_RX_IDLE;
                    stopped = true;
                }
                break;
            }
        }
        if (!stopped && state == ZVI_RX_DISCARDING)
            state = ZVI_RX_DISCARDING_CARRIED;
        if (r != 0) {
            store();
            return ZV_STATUS_OF(r);
        }
    }

    /* Delivery: nothing changes in the ring's state unless it completes. */
    const ZV_U32 n = end >= start ? end + 1 - start : size + 1 + end - start;
    const auto keep = [&](ZV_status why) {
        ring.state = saved_state;
        ring.frame_start = saved_start;
        ring.next = saved_next;
        return why;
    };
    if (!ring.buffer_pool || ring.buffer_pool->free < n)
        return keep(ZVI_ERROR(ZV_ERR_HST_INSUFFICIENT_BUFFERS_IN_POOL));
    ZV_U32 offered = 0;
    for (const ZV_data_segment *s = du->segment; s && offered < du->segments && offered < n; s = s->next)
        offered++;
    if (offered < n)
        return keep(ZVI_ERROR(ZV_ERR_HST_DESCR_TOO_SMALL));
    const ZV_status s = ZVI_BdSwapBuffers(&ring, start, end, du);
    if (s == ZV_STATUS_OF(ZV_ERR_HST_DU_NO_END)) {
        /* A length the frame's buffers cannot hold: the frame went back to
           the chip whole; assembly starts afresh behind it. */
        state = ZVI_RX_IDLE;
        du->used = 0;
    }
    store();
    return s;
}

ZV_status ZVI_ReceiveBuffer(ZVI_host_rx_ring *rx_ring, ZV_data_unit *du, ZV_U32 chip)
{
    ZVI_host_rx_ring &ring = *rx_ring;
    ZVI_npool *pool = ring.buffer_pool;
    ZV_U32 next = ring.next, taken = 0;
    ZV_data_segment *segment = du->segment;
    const ZV_U32 type = du->type;
    ZV_status status = ZV_OK;
    while (taken < du->segments && segment && pool) {
        const uintptr_t bd = bd_of(ring, next);
        const ZVI_bd_pair pair{Control::load(bd), Protocol::load(bd)};
        if (!(pair.control & ZVI_BD_READY))
            break;
        const ZV_U32 fresh = ZVI_NpoolAlloc(pool);
        if (fresh == 0)
            break;
        const ZV_U32 old = Buffer::load(bd);
        segment->pool = ring.buffer_pool_handle;
        segment->data = reinterpret_cast<void *>(pool->host_offset + old);
        segment->size =
            (ZV_U16)(type == ZV_DATA_TYPE_AAL0 || type == ZV_DATA_TYPE_AAL0_OAM ? kCellBytes
                                                                                 : Control::length.get(pair.control));
        Buffer::store(bd, fresh);
        handover_fence();
        Control::store(bd, type == ZV_DATA_TYPE_TRANS ? pair.control & 0x7FFFFFFFu : pair.control & 0x68000000u);
        du->status = pair.control & 0xFFFF0000u;
        du->size = segment->size;
        taken++;
        next = (next + 1) % ring.size;
        /* The cell is the application's now: an error of the hook ends the
           receive, but what was taken stays counted. */
        if (type == ZV_DATA_TYPE_AAL0_OAM)
            status = zvi::host_rows::call<&ZVI_service_ops::rx_aal0_oam_report>(ZV_status{ZV_OK}, &pair, segment, chip);
        else
            status = bd_hook(pair, du);
        if (ZV_ERROR_P(status))
            break;
        segment = segment->next;
    }
    du->used = (ZV_U16)taken;
    ring.next = (ZV_U16)next;
    if (ZV_ERROR_P(status))
        return status;
    if (taken == 0)
        return ZVI_ERROR(ZV_ERR_HST_NO_DATA_TO_GET);
    return ZV_OK;
}

namespace {

/* The bytes a copy out of a direct entry may fill: the entry's payload
   after its header, bounded by the copy buffer. */
ZV_U32 copy_room(const ZVI_npool &pool, ZV_U32 stride)
{
    const ZV_U32 payload = stride > ZVI_BDD_CPS_HEADER ? stride - ZVI_BDD_CPS_HEADER : 0u;
    const ZV_U32 buffer = pool.entry_size ? std::min<ZV_U32>(pool.entry_size, pool.block_size) : pool.block_size;
    return std::min<ZV_U32>({payload, buffer, 0xFFFFu});
}

} // namespace

ZV_status ZVI_ReceiveBufferCopy(ZVI_direct_ring *rx_ring, ZV_data_unit *du)
{
    ZVI_direct_ring &ring = *rx_ring;
    ZVI_npool *copy_pool = ring.second_pool;
    const ZV_U32 stride = ring.entry_pool ? ring.entry_pool->entry_size : 0;
    const ZVI_rx_bdd_report hook = ZVI_RxBddReport[du->type];
    ZV_U32 next = ring.next, taken = 0, sum = 0;
    ZV_data_segment *segment = du->segment;
    ZV_status status = ZV_OK;
    while (taken < du->segments && segment && copy_pool && stride) {
        const uintptr_t entry = ring.entries + next * stride;
        const ZV_U32 control = Control::load(entry);
        if (!(control & ZVI_BD_READY))
            break;
        const uintptr_t copy = ZVI_CpoolAlloc(copy_pool);
        if (copy == 0)
            break;
        segment->data = reinterpret_cast<void *>(copy);
        segment->pool = ring.word;
        /* A hook copies at most what both the entry and the buffer hold. */
        segment->size = hook ? (ZV_U16)copy_room(*copy_pool, stride) : 0;
        if (hook)
            status = hook(entry, segment);
        if (ZV_ERROR_P(status)) {
            (void)ZVI_NpoolFree(copy_pool, (ZV_U32)(copy - copy_pool->host_offset));
            break;
        }
        Control::store(entry, control & 0x60000000u);
        sum += segment->size;
        taken++;
        next = (next + 1) % ring.size;
        segment = segment->next;
    }
    du->used = (ZV_U16)taken;
    du->size = (ZV_U16)sum;
    ring.next = (ZV_U16)next;
    if (ZV_ERROR_P(status))
        return status;
    if (taken == 0)
        return ZVI_ERROR(ZV_ERR_HST_NO_DATA_TO_GET);
    return ZV_OK;
}

ZV_status ZVI_ReceiveFrameDirect(ZV_U32 chip, ZVI_channel_host_io *io, ZV_data_unit *du)
{
    using namespace zvi::fbp;
    if (!du || du->segments == 0 || !du->segment)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    if (!io->ring)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool matrix = matrix_chaining(chip);
    const Fbp fbp = fbp_of(chip);
    const ZV_U32 head = Link::load(io->ring);
    if (head == 0)
        return ZV_STATUS_OF(ZV_ERR_HST_NO_DATA_TO_GET);
    /* Every offset of the chain is the chip's: one that names no descriptor
       of the buffer memory is a corrupted word, refused before the host
       reads through it. */
    if (!ZVI_FbpAreaHolds(chip, head, ZVI_BD_BYTES))
        return ZVI_ERROR(ZV_ERR_ZDRV);

    /* Count the frame; a chain longer than the unit is not followed further. */
    const auto step = [&](uintptr_t bd, ZV_U32 k) -> ZV_U32 {
        if (matrix && k == 0 && Info::matrix_first.load(bd))
            return (ZV_U32)(ZVI_CalculateSecondBdAddress(bd, bd) - fbp.base);
        return Link::load(bd);
    };
    /* A chain that names the anchor or one of its own descriptors again is
       corrupted as much as a stray offset: refused before anything moves. */
    const ZV_U32 anchor_offset = io->fr_previous_anchor ? (ZV_U32)(io->fr_previous_anchor - fbp.base) : 0;
    if (head == anchor_offset)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvi::fbp::RepeatWatch watch(anchor_offset, head);
    ZV_U32 n = 0;
    for (ZV_U32 offset = head;;) {
        const uintptr_t bd = fbp.base + offset;
        n++;
        if (Info::last.load(bd))
            break;
        if (n > du->segments) {
            io->fr_count = 0;
            return ZVI_ERROR(ZV_ERR_HST_DESCR_TOO_SMALL);
        }
        offset = step(bd, n - 1);
        if (offset == 0) {
            io->fr_count = 0;
            return ZVI_ERROR(ZV_ERR_FRAME_WITH_NO_END);
        }
        if (!ZVI_FbpAreaHolds(chip, offset, ZVI_BD_BYTES) || watch.repeats(offset)) {
            io->fr_count = 0;
            return ZVI_ERROR(ZV_ERR_ZDRV);
        }
    }
    io->fr_count = n;
    if (n > du->segments) {
        io->fr_count = 0;
        return ZVI_ERROR(ZV_ERR_HST_DESCR_TOO_SMALL);
    }
    du->size = 0;
    if (!io->fr_previous_anchor || !io->fr_refill)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_npool &refill_pool = *io->fr_refill;
    /* Every fresh buffer is there before the first changes hands. */
    if (refill_pool.free < n) {
        du->used = 0;
        io->fr_count = 0;
        return ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);
    }

    const bool matrix_frame = matrix && Info::matrix_first.load(fbp.base + head);
    const ZV_U32 old_anchor = (ZV_U32)(io->fr_previous_anchor - fbp.base);
    /* The descriptors that go back: the old anchor and, of a linked frame,
       all but its last one (which stays as the anchor), of a matrix frame all
       but its first one (the anchor, whose link names the next frame), from
       its pair on. A FIFO no put takes refuses the frame before anything
       changes hands; it stays queued whole. */
    const ZV_U32 rest = matrix_frame && n > 1
                            ? (ZV_U32)(ZVI_CalculateSecondBdAddress(fbp.base + head, fbp.base + head) - fbp.base)
                            : head;
    {
        ZV_U32 at = old_anchor;
        for (ZV_U32 k = 0; k < n; k++) {
            if (ZV_status s = ZVI_ZmmFifoPutCheck(chip, fbp.zmm, io->fr_fifo, at); ZV_ERROR_P(s)) {
                io->fr_count = 0;
                return s;
            }
            at = k == 0 ? rest : Link::load(fbp.base + at);
        }
    }
    if (!matrix_frame)
        return take_linked(chip, fbp, io, du, head, n, io->fr_fifo, [&](ZV_U32) {
            return Info::pack(Info::fifo(io->fr_fifo), Info::bus(refill_pool.bus));
        });

    /* Every fresh buffer is taken, parked in the segments, before the old
       anchor goes back: a pool whose chain (links in chip memory) runs out
       before its free count does refuses the frame with nothing moved,
       rather than once the frame's descriptors are half refilled and held
       by nobody. */
    const auto unpark = [&](ZV_U32 parked) {
        ZV_data_segment *at = du->segment;
        for (ZV_U32 k = 0; k < parked; k++, at = at->next)
            (void)ZVI_NpoolFree(&refill_pool, (ZV_U32) reinterpret_cast<uintptr_t>(at->data));
        du->used = 0;
        io->fr_count = 0;
    };
    {
        ZV_data_segment *park = du->segment;
        for (ZV_U32 k = 0; k < n; k++, park = park->next) {
            const ZV_U32 fresh = ZVI_NpoolAlloc(&refill_pool);
            if (fresh == 0) {
                unpark(k);
                return ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);
            }
            park->data = reinterpret_cast<void *>((uintptr_t)fresh);
        }
    }
    /* A matrix frame's anchor is its first descriptor, and the next frame
       hangs off that one's link: the old anchor goes back first, before
       anything changes hands, so a FIFO that refuses it (full) leaves the
       frame queued whole behind it. Once it is back the frame is taken whole
       and the first descriptor is the anchor. A put of the rest refused after
       that (the FIFO filled meanwhile) ends the give-back there: the refused
       descriptor keeps its link (the put cleared it) to those behind it, and
       they stay with the host, refilled, never on the anchor chain. */
    if (ZV_status s = ZVI_ZmmFifoPut(chip, fbp.zmm, io->fr_fifo, old_anchor, io->fr_previous_anchor, 1);
        s != ZV_OK) {
        Link::store(io->fr_previous_anchor, head);
        unpark(n);
        return s;
    }
    io->ring = io->fr_previous_anchor = fbp.base + head;
    ZV_data_segment *segment = du->segment;
    ZV_status hooked = ZV_OK;
    du->used = 0;
    ZV_U32 offset = head;
    for (ZV_U32 k = 0; k < n; k++, segment = segment->next) {
        const uintptr_t bd = fbp.base + offset;
        const ZVI_bd_pair pair{Info::load(bd), Pair::load(bd)};
        const ZV_U32 fresh = (ZV_U32) reinterpret_cast<uintptr_t>(segment->data);
        const ZV_U16 size = (ZV_U16)(k == 0 ? Pair::first_length.get(pair.protocol) : Info::length.get(pair.control));
        segment->data = reinterpret_cast<void *>(refill_pool.host_offset + zvi::fbp::Buffer::load(bd));
        segment->pool = io->fr_segment_pool;
        segment->size = size;
        du->size = (ZV_U16)(du->size + size);
        const ZV_U32 following = step(bd, k);
        Info::store(bd, Info::pack(Info::fifo(io->fr_fifo), Info::bus(refill_pool.bus)));
        zvi::fbp::Buffer::store(bd, fresh);
        du->used = (ZV_U16)(k + 1);
        if (Info::last.get(pair.control)) {
            hooked = bd_hook(pair, du);
            break;
        }
        offset = following;
    }
    ZV_status put = ZV_OK;
    for (ZV_U32 k = 1, off = rest; k < n && off != 0; k++) {
        const ZV_U32 link = Link::load(fbp.base + off);
        put = ZVI_ZmmFifoPut(chip, fbp.zmm, io->fr_fifo, off, fbp.base + off, 1);
        if (put != ZV_OK) {
            Link::store(fbp.base + off, link);
            break;
        }
        off = link;
    }
    const ZV_status taken = direct_frame_taken(io, fbp.base + head);
    return put != ZV_OK ? put : ZV_ERROR_P(hooked) ? hooked : taken;
}

ZV_status ZVI_MfrReceiveFrameDirect(ZV_U32 chip, ZVI_channel_host_io *io, ZV_data_unit *du)
{
    using namespace zvi::fbp;
    if (!du || du->segments == 0 || !du->segment)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    if (!io->ring)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const Fbp fbp = fbp_of(chip);
    ZV_U32 offset = Link::load(io->ring);
    if (offset == 0)
        return ZV_STATUS_OF(ZV_ERR_HST_NO_DATA_TO_GET);
    /* As above: a chain offset outside the buffer memory is not followed,
       and the count starts again from the anchor. */
    if (!ZVI_FbpAreaHolds(chip, offset, ZVI_BD_BYTES)) {
        io->fr_count = 0;
        io->ring = io->fr_previous_anchor;
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    /* Count on from where the last call stopped; a frame without its end
       leaves the anchor on the last descriptor reached. A link back to the
       anchor or into the chain is refused as a stray one is. */
    const ZV_U32 anchor_offset = io->fr_previous_anchor ? (ZV_U32)(io->fr_previous_anchor - fbp.base) : 0;
    zvi::fbp::RepeatWatch watch(anchor_offset, offset);
    for (bool first = true;; first = false) {
        const uintptr_t bd = fbp.base + offset;
        if (offset == anchor_offset || (!first && watch.repeats(offset))) {
            io->fr_count = 0;
            io->ring = io->fr_previous_anchor;
            return ZVI_ERROR(ZV_ERR_ZDRV);
        }
        io->fr_count++;
        if (Info::last.load(bd))
            break;
        if (io->fr_count > du->segments)
            break;
        const ZV_U32 next = Link::load(bd);
        if (next == 0) {
            io->ring = bd;
            return ZVI_ERROR(ZV_ERR_FRAME_WITH_NO_END);
        }
        if (!ZVI_FbpAreaHolds(chip, next, ZVI_BD_BYTES)) {
            io->fr_count = 0;
            io->ring = io->fr_previous_anchor;
            return ZVI_ERROR(ZV_ERR_ZDRV);
        }
        offset = next;
    }
    const ZV_U32 n = io->fr_count;
    const auto restart = [&](ZV_status why) {
        io->fr_count = 0;
        io->ring = io->fr_previous_anchor;
        return why;
    };
    if (n > du->segments)
        return restart(ZVI_ERROR(ZV_ERR_HST_DESCR_TOO_SMALL));
    if (!io->fr_previous_anchor || !io->fr_refill)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_npool &refill_pool = *io->fr_refill;
    if (refill_pool.free < n) {
        du->used = 0;
        return restart(ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY));
    }
    const ZV_U32 head = Link::load(io->fr_previous_anchor);
    /* The puts go to the FIFO the frame's last descriptor names, a word the
       chip wrote: the old anchor's put and those of the frame's descriptors
       but the last must pass before a descriptor changes hands, else the
       frame stays queued as it is and the put's status answers. */
    ZV_U32 fifo = 0;
    {
        ZV_U32 at = head;
        for (ZV_U32 k = 1; k < n; k++) {
            if (!ZVI_FbpAreaHolds(chip, at, ZVI_BD_BYTES))
                return restart(ZVI_ERROR(ZV_ERR_ZDRV));
            at = Link::load(fbp.base + at);
        }
        if (!ZVI_FbpAreaHolds(chip, at, ZVI_BD_BYTES))
            return restart(ZVI_ERROR(ZV_ERR_ZDRV));
        fifo = Info::fifo.load(fbp.base + at);
        at = (ZV_U32)(io->fr_previous_anchor - fbp.base);
        for (ZV_U32 k = 0; k < n; k++) {
            if (ZV_status s = ZVI_ZmmFifoPutCheck(chip, fbp.zmm, fifo, at); ZV_ERROR_P(s))
                return restart(s);
            at = k == 0 ? head : Link::load(fbp.base + at);
        }
    }
    /* Each descriptor keeps the FIFO it names. */
    return take_linked(chip, fbp, io, du, head, n, fifo, [&](ZV_U32 control) {
        return Info::pack(Info::bus(refill_pool.bus)) | (control & 0x3C0000u);
    });
}

ZV_status ZVI_HspiHostReceive(ZV_handle handle, ZV_data_unit *du, ZV_U32 hspi, ZVI_channel_record *record)
{
    /* Ethernet frames of a channel family that hands them over itself: HDLC
       and Ethernet channels, and the channels of type 28 (a bonding group's). */
    const ZV_U32 type = zvi::handle_subtype(handle);
    if (type != ZVI_CH_HDLC && type != ZVI_CH_ENET && type != ZVI_CH_L2_CODE)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_channel_family *f = zvi::host_rows::channel_family(record, type);
    if (!f || !f->host_receive)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_channel_ref ref{zvi::handle_chip(handle), handle, 0, record};
    return f->host_receive(&ref, du, hspi);
}

ZV_status ZVI_HostReceiveBd(ZV_handle channel, ZV_U32 *offset)
{
    const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    ZVI_channel_record *record = h ? zvi::find<zvi::slot::TxChannel>(h->chip, h->index) : nullptr;
    if (!record)
        return ZVI_ERROR(ZV_ERR_INUSE);
    if (offset)
        *offset = (ZV_U32)(record->host_io.ring - fbp_of(h->chip).base);
    return ZV_OK;
}

ZV_status ZVI_RxBdReportAal1(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    (void)last;
    (void)du;
    return ZV_OK;
}

} // extern "C"

namespace {

/* The walk of a direct-queue frame: after its first descriptor, with matrix
   chaining, the paired descriptor when the first is a matrix first; after
   the second, the link word; after a later one, the paired descriptor once
   one from the third on was a matrix first; the link word in every other
   case and always without matrix chaining. */
struct DirectWalk {
    bool matrix;
    bool paired_on = false; /* a descriptor from the third on was a matrix first */

    /* The offset after descriptor i (host address bd, word +8 info); 0: none. */
    ZV_U32 next(uintptr_t bd, ZV_U32 info, ZV_U32 i, uintptr_t base)
    {
        using namespace zvi::fbp;
        const bool first_of_pair = Info::matrix_first.get(info) != 0;
        if (i >= 2 && first_of_pair)
            paired_on = true;
        const bool to_pair = matrix && ((i == 0 && first_of_pair) || (i >= 2 && paired_on));
        return to_pair ? (ZV_U32)(ZVI_CalculateSecondBdAddress(bd, bd) - base) : Link::load(bd);
    }
    /* Whether the call ends after a descriptor with this word +8. */
    bool ends(ZV_U32 info) const { return matrix && zvi::fbp::Info::last.get(info) != 0; }
};

/* How many descriptors a direct receive of `du` takes from `head` on, when
   every one of them is sound: each offset names a descriptor of the buffer
   memory and none is named twice. The offsets are words the chip wrote; a
   receive that followed a link back into its own frame would hand a fresh
   buffer out as received data and put one descriptor back twice. Read only,
   exact: the first kSeen offsets are kept, later ones are compared by
   walking again from the kSeen-th. 0 for an unsound walk, whose sound
   descriptors (*sound of them, in walk order from `head`) are distinct. */
ZV_U32 direct_frame_count(ZV_U32 chip, uintptr_t base, bool matrix, ZV_U32 head, const ZV_data_unit &du,
                          ZV_U32 *sound)
{
    using namespace zvi::fbp;
    constexpr ZV_U32 kSeen = 64;
    ZV_U32 seen[kSeen]{};
    DirectWalk walk{matrix}, walk_at_seen{matrix};
    ZV_U32 offset = head, at_seen = 0;
    const ZV_data_segment *segment = du.segment;
    const auto met_before = [&](ZV_U32 i) {
        for (ZV_U32 j = 0; j < i && j < kSeen; j++)
            if (seen[j] == offset)
                return true;
        DirectWalk again = walk_at_seen;
        for (ZV_U32 j = kSeen, o = at_seen; j < i; j++) {
            if (o == offset)
                return true;
            const uintptr_t bd = base + o;
            o = again.next(bd, Info::load(bd), j, base);
        }
        return false;
    };
    *sound = 0;
    for (ZV_U32 i = 0; i < du.segments && segment; i++, segment = segment->next) {
        if (!ZVI_FbpAreaHolds(chip, offset, ZVI_BD_BYTES) || met_before(i))
            return 0;
        if (i < kSeen)
            seen[i] = offset;
        if (i == kSeen) {
            at_seen = offset;
            walk_at_seen = walk;
        }
        *sound = i + 1;
        const uintptr_t bd = base + offset;
        const ZV_U32 info = Info::load(bd);
        const ZV_U32 next = walk.next(bd, info, i, base);
        if (walk.ends(info) || next == 0)
            break;
        offset = next;
    }
    return *sound;
}

/* Whether a put to FIFO f of the ZMM passes the manager's checks (those of
   ZVI_ZmmFifoPutCheck, asked without raising anything): the FIFO in range,
   allocated and not the board support's. */
bool put_takes(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f)
{
    const ZVI_fifo_manager *m = zvi::find<zvi::slot::Fifo>(chip);
    if (!m || zmm >= ZVI_ZMMS || f >= ZVI_ZMM_FIFO_COUNT)
        return false;
    const ZVI_fifo_entry &e = m->entries[zmm][f];
    return e.state == ZVI_FIFO_STATE_ALLOCATED && e.owner != ZVI_FIFO_OWNER_BSP;
}

/* Drops descriptors i to n - 1 of a direct-queue frame, the walk standing at
   descriptor i (`offset`): each goes back once to the FIFO its word +8
   names, with the buffer it holds. A descriptor whose FIFO no put takes
   cannot be given back anywhere: that number is the only home the chip
   names for it, so it stays out, and the caller's status says the frame
   was dropped. A put a full FIFO refuses leaves that descriptor out as well
   (the frame came off the direct queue, nothing can hold it for a retry);
   the others still go. Returns the first refused put's status. */
ZV_status drop_direct(ZV_U32 chip, uintptr_t base, ZV_U8 zmm, DirectWalk walk, ZV_U32 i, ZV_U32 offset, ZV_U32 n)
{
    using namespace zvi::fbp;
    ZV_status first = ZV_OK;
    for (; i < n; i++) {
        const uintptr_t bd = base + offset;
        const ZV_U32 info = Info::load(bd);
        const ZV_U32 next = walk.next(bd, info, i, base); /* before the put clears the link */
        const ZV_U32 fifo = Info::fifo.get(info);
        if (put_takes(chip, zmm, fifo)) {
            Info::store(bd, info & 0x3F0000u);
            if (ZV_status s = ZVI_ZmmFifoPut(chip, zmm, fifo, offset, bd, 1); s != ZV_OK && first == ZV_OK)
                first = s;
        }
        offset = next;
    }
    return first;
}

} // namespace

extern "C" {

ZV_status ZV_HostReceiveDirect(ZV_handle device, ZV_data_unit *du)
{
    using namespace zvi::fbp;
    if (!du || du->segments == 0 || !du->segment || du->type != ZV_DATA_TYPE_IW)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    /* The class here; the state answers before the chip: outside the
       committed driver no handle names a chip yet. */
    const auto h = zvi::decode_class(ZVI_SITE, device, zvi::class_set(ZVI_HANDLE_DEVICE), ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, h->chip, zvi::state_first);
    if (!call)
        return call.status();
    const ZV_U32 chip = h->chip;
    const ZVI_device_record *record = call.chip().find<zvi::slot::Device>(h->index);
    if (!record || (record->type != ZVI_DEV_ENET && record->type != ZVI_DEV_HSPOS))
        return ZVI_ERROR(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED);
    const bool matrix = matrix_chaining(chip);
    const Fbp fbp = fbp_of(chip);
    du->size = 0;
    du->used = 0;

    ZV_U32 offset = 0;
    if (ZV_status s = ZVI_ZmmFifoGet(chip, fbp.zmm, record->direct_fifo, &offset); s != ZV_OK)
        return s == ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_GET) ? ZVI_ERROR(ZV_ERR_HST_NO_DATA_TO_GET) : s;
    if (offset == 0)
        return ZVI_ERROR(ZV_ERR_HST_NO_DATA_TO_GET);
    /* A corrupted walk is refused before any descriptor changes: the frame is
       dropped, its sound descriptors going back once each with the buffers
       they hold, and nothing is taken from a pool or counted. */
    ZV_U32 sound = 0;
    const ZV_U32 count = direct_frame_count(chip, fbp.base, matrix, offset, *du, &sound);
    if (count == 0) {
        (void)drop_direct(chip, fbp.base, fbp.zmm, DirectWalk{matrix}, 0, offset, sound);
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    /* Each descriptor goes back to the FIFO its word +8 names and is refilled
       from the pool behind that FIFO; the number is the chip's. One that no
       put takes, or that no pool serves, drops the whole frame before any
       of it is handed over: the frame is already off the direct queue, and
       a frame cut there would lose its rest. */
    {
        ZV_U32 wanted[ZVI_ZMM_FIFO_COUNT]{}; /* fresh buffers the frame takes, by FIFO */
        DirectWalk check{matrix};
        for (ZV_U32 i = 0, off = offset; i < count; i++) {
            const uintptr_t bd = fbp.base + off;
            const ZV_U32 info = Info::load(bd);
            const ZV_U32 fifo = Info::fifo.get(info);
            if (!put_takes(chip, fbp.zmm, fifo) || !fifo_pool(chip, fbp.zmm, fifo)) {
                ZV_status why = ZVI_ZmmFifoPutCheck(chip, fbp.zmm, fifo, off);
                if (!ZV_ERROR_P(why))
                    why = ZVI_ERROR(ZV_ERR_ZDRV); /* a FIFO that serves no pool */
                (void)drop_direct(chip, fbp.base, fbp.zmm, DirectWalk{matrix}, 0, offset, count);
                return why;
            }
            wanted[fifo]++;
            off = check.next(bd, info, i, fbp.base);
        }
        /* A pool that cannot refill every descriptor it serves in the frame
           refuses the frame before any buffer changes hands: nothing is
           handed out, so the unit counts nothing and no buffer sits only in
           a segment the application is told is empty; each descriptor goes
           back with the buffer it holds. Several FIFOs may share a pool. */
        for (ZV_U32 f = 0; f < ZVI_ZMM_FIFO_COUNT; f++) {
            if (wanted[f] == 0)
                continue;
            const ZVI_npool *pool = fifo_pool(chip, fbp.zmm, f);
            ZV_U32 need = 0;
            for (ZV_U32 g = 0; g < ZVI_ZMM_FIFO_COUNT; g++)
                if (wanted[g] != 0 && fifo_pool(chip, fbp.zmm, g) == pool)
                    need += wanted[g];
            if (pool->free < need) {
                const ZV_status s = drop_direct(chip, fbp.base, fbp.zmm, DirectWalk{matrix}, 0, offset, count);
                return s != ZV_OK ? s : ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);
            }
        }
    }
    /* A put a full FIFO refuses leaves that descriptor out: nothing on the
       host can hold it for a retry. The call still goes on, so the rest of
       the frame is handed over and its descriptors go back; the first
       refusal answers, whatever the later puts do. */
    ZV_status refused = ZV_OK;
    DirectWalk walk{matrix};
    ZV_data_segment *segment = du->segment;
    for (ZV_U32 i = 0; i < count; i++, segment = segment->next) {
        const uintptr_t bd = fbp.base + offset;
        const ZV_U32 info = Info::load(bd);
        const ZV_U32 fifo = Info::fifo.get(info);
        ZVI_npool *pool = fifo_pool(chip, fbp.zmm, fifo);
        const ZV_U32 fresh = ZVI_NpoolAlloc(pool);
        if (fresh == 0) {
            /* The pool held fewer than it counted. This descriptor and the
               rest go back with their buffers; the buffers already handed
               over stay counted, since they now sit only in the segments. */
            const ZV_status s = drop_direct(chip, fbp.base, fbp.zmm, walk, i, offset, count);
            return s != ZV_OK ? s : ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);
        }
        const bool first_of_pair = Info::matrix_first.get(info) != 0;
        const ZV_U16 size = (ZV_U16)(matrix && first_of_pair ? Pair::first_length.load(bd) : Info::length.get(info));
        segment->data = reinterpret_cast<void *>(pool->host_offset + zvi::fbp::Buffer::load(bd));
        segment->pool = pool->handle;
        segment->size = size;
        du->size = (ZV_U16)(du->size + size);
        du->used++;
        const ZV_U32 next = walk.next(bd, info, i, fbp.base);
        zvi::fbp::Buffer::store(bd, fresh);
        Info::store(bd, info & 0x3F0000u);
        if (ZV_status s = ZVI_ZmmFifoPut(chip, fbp.zmm, fifo, offset, bd, 1); s != ZV_OK && refused == ZV_OK)
            refused = s;
        offset = next;
    }
    return refused;
}

} // extern "C"
