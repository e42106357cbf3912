/*
 * Descriptor-chain senders: Frame Relay channels (appended behind the
 * channel's queue tail), interworking host channels (put on the interworking
 * transmit FIFO of the frame's priority, then the doorbell), fast channels
 * and device queues (handed to a hardware queue).
 *
 * Every sender runs in three steps, so that a failure leaves nothing behind
 * (invariants 1 and 3 of zvi_host_send.h):
 *
 *   check   segments, pools, gap rule, priority, queue node: nothing taken
 *   take    n descriptors from the FIFO, held together by their link words;
 *           a failed get gives every one back untouched
 *   fill    the chain format below, each descriptor's previous buffer given
 *           to the exchange pool; then the hand-over. A failed hand-over
 *           takes as many buffers back from the exchange pool, gives them to
 *           the descriptors and returns the descriptors to their FIFO: the
 *           application's buffers stay the application's.
 *
 * Chain format of n segments: n = 1, one descriptor (+8 ready, last, bus,
 * FIFO, size; +12 the protocol word). n > 1: a header carrying segment 0
 * (+8 bit 29 and the frame's size, +12 the distance to descriptor 1 in
 * 16-byte units, bit 11 when it lies below, ORed with segment 0's size,
 * link 0), then descriptors 1..n-1 linked through +0, the last with bit 28
 * and link 0; descriptor 1 carries the protocol word in +12.
 */
#define ZVI_SOURCE "../sources/core/host_io/zvi_host_io"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_host_rows.h"
#include "core/host_io/zvi_host_send.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_port.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"

namespace {

using namespace zvi::fbp;

constexpr ZV_U32 kReady = 0x80000000u;
constexpr ZV_U32 kInterrupt = 0x40000000u;
constexpr ZV_U32 kHeader = 0x20000000u;
constexpr ZV_U32 kLast = 0x10000000u;
constexpr ZV_U32 kHeaderFirstMax = 2047; /* segment 0's size shares +12 with the direction bit above it */
constexpr ZV_U32 kCapHwCmdFifo = 79;      /* device-queue sends may use the Ethernet command FIFO */
constexpr ZV_U32 kClassSubtype = 60;      /* a class device of a multi-class port */
constexpr ZV_U32 kIntswClassSubtype = 61; /* its internal-switching form */

/* Virtual bus 15: its ZMM and the host address of offset 0. */
struct Fbp {
    ZV_U32 chip;
    ZV_U8 zmm;
    uintptr_t base;
    static Fbp of(ZV_U32 chip)
    {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
        return {chip, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP), ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP)};
    }
    uintptr_t host(ZV_U32 offset) const { return base + offset; }
};

/* The buffer exchange: a descriptor's previous buffer goes to the exchange
   pool. A descriptor that never carried one of the pool's buffers (fresh
   from the commit, or filled from another pool) has nothing to give back,
   and a send that works raises nothing for it. */
void exchange_old(ZVI_npool *exchange, uintptr_t bd)
{
    const ZV_U32 old = Buffer::load(bd);
    if (ZVI_NpoolHolds(exchange, old))
        (void)ZVI_NpoolFree(exchange, old);
}

/* Gives `count` descriptors linked from `first` back to `fifo`, each link
   read before its put. ZV_OK, or ZV_ERR_ZDRV for a put that failed. */
ZV_status give_back(const Fbp &f, ZV_U32 fifo, ZV_U32 first, ZV_U32 count)
{
    ZV_status status = ZV_OK;
    ZV_U32 offset = first;
    for (ZV_U32 k = 0; k < count && offset != 0; k++) {
        const ZV_U32 next = Link::load(f.host(offset));
        if (ZVI_ZmmFifoPut(f.chip, f.zmm, fifo, offset, 0, 0) != ZV_OK && status == ZV_OK)
            status = ZVI_ERROR(ZV_ERR_ZDRV);
        offset = next;
    }
    return status;
}

/* Takes n descriptors from `fifo`, linked through +0 from *first; on a
   failure every descriptor taken goes back and the FIFO's status (a null
   descriptor: null_code) is returned. */
ZV_status take(const Fbp &f, ZV_U32 fifo, ZV_U32 n, ZV_U32 *first, ZV_U32 null_code)
{
    ZV_U32 previous = 0;
    for (ZV_U32 i = 0; i < n; i++) {
        ZV_U32 offset = 0;
        ZV_status s = ZVI_ZmmFifoGet(f.chip, f.zmm, fifo, &offset);
        if (s == ZV_OK && offset == 0)
            s = ZVI_ERROR(null_code);
        if (s != ZV_OK) {
            if (ZV_status g = give_back(f, fifo, *first, i); g != ZV_OK)
                return g;
            return s;
        }
        if (i == 0)
            *first = offset;
        else
            Link::store(f.host(previous), offset);
        previous = offset;
    }
    return ZV_OK;
}

/* After a failed hand-over: each descriptor gets a buffer of the exchange
   pool again (the pool got n back when they were filled) and goes back to
   its FIFO. The hand-over's status unless the undo itself fails. */
ZV_status undo(const Fbp &f, ZV_U32 fifo, ZV_U32 first, ZV_U32 second, ZV_U32 n, ZVI_npool *exchange,
               ZV_status failure)
{
    ZV_U32 offset = first;
    for (ZV_U32 k = 0; k < n && offset != 0; k++) {
        const uintptr_t bd = f.host(offset);
        /* The header's link is 0: its successor is the paired descriptor. */
        const ZV_U32 next = k == 0 && n > 1 ? second : Link::load(bd);
        Buffer::store(bd, ZVI_NpoolAlloc(exchange));
        Info::store(bd, Info::put(Info::load(bd), Info::busy(0), Info::matrix_first(0), Info::last(0)));
        if (ZVI_ZmmFifoPut(f.chip, f.zmm, fifo, offset, 0, 0) != ZV_OK)
            failure = ZVI_ERROR(ZV_ERR_ZDRV);
        offset = next;
    }
    return failure;
}

/* +12 of a header: the distance to its paired descriptor. */
bool pair_word(ZV_U32 header, ZV_U32 second, ZV_U32 *out)
{
    const bool below = second < header;
    const ZV_U32 distance = (below ? header - second : second - header) / 16u;
    if (distance > 0xFFFFFu)
        return false;
    *out = Pair::pack(Pair::distance(distance), Pair::below(below ? 1 : 0));
    return true;
}

/* The gap rule: the data must begin within the first G bytes of its
   G-aligned block. */
bool in_gap(ZV_U32 bus, ZV_S32 displacement, ZV_U32 gap)
{
    return gap == 0 || (ZV_S64)(bus & (gap - 1)) + displacement < (ZV_S64)gap;
}

ZV_U32 bus_of(const ZVI_npool *pool, const ZV_data_segment *seg, bool displacement)
{
    return (ZV_U32)((uintptr_t)seg->data + (displacement ? (intptr_t)seg->displacement : 0) - pool->host_offset);
}

ZVI_npool *live_pool(ZV_U32 chip, const ZV_data_segment *seg)
{
    ZVI_npool *p = ZVI_PoolSlotGet(seg->pool);
    return p && zvi::handle_chip(seg->pool) == chip ? p : nullptr;
}

bool alike(const ZVI_npool *a, const ZVI_npool *b) { return a->vbank == b->vbank && a->entry_size == b->entry_size; }

bool matrix(ZV_U32 chip) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_DPS_FEATURE_MATRIX) == 1; }

ZV_U32 gap_size(ZV_U32 chip)
{
    const ZVI_iw_gap_size *g = zvi::find<zvi::slot::IwGapSize>(chip);
    return g ? g->alignment : 0;
}

/* The segments of a unit: followed by their links (ring and chain senders)
   or read as consecutive records (fast and device-queue sends). */
struct Segments {
    ZV_data_segment *first;
    bool consecutive;
    ZV_data_segment *at(ZV_data_segment *seg, ZV_U32 i) const { return consecutive ? first + i : seg; }
    ZV_data_segment *next(ZV_data_segment *seg) const { return consecutive ? seg + 1 : seg->next; }
};

/* Where the gap rule applies: Frame Relay chains test every segment, the
   interworking sender the first; hardware-queue sends have no gap. */
enum class Gap { None, First, All };

/* The checks every chain sender makes before it takes anything: data,
   live pools, segment 0 small enough for a header, and the gap rule. */
ZV_status check_chain(const zvi::Site &site, ZV_U32 chip, const ZV_data_unit *du, const Segments &segs, Gap rule,
                      bool displacement)
{
    const ZV_U32 n = du->used;
    const ZV_U32 gap = gap_size(chip);
    ZV_data_segment *seg = segs.first;
    for (ZV_U32 i = 0; i < n; i++, seg = segs.next(seg)) {
        if (!seg || !seg->data)
            return zvi::raise(site, ZV_ERR_HST_INVALID_INPUT);
        const ZVI_npool *p = live_pool(chip, seg);
        if (!p)
            return zvi::raise(site, ZV_ERR_POOL);
        if (i == 0 && n > 1 && seg->size > kHeaderFirstMax)
            return zvi::raise(site, ZV_ERR_HST_INVALID_INPUT);
        if ((rule == Gap::All || (rule == Gap::First && i == 0)) && !in_gap(bus_of(p, seg, false), displacement ? seg->displacement : 0, gap))
            return zvi::raise(site, ZV_ERR_HST_IW_DU_INVALID_DISPLACEMENT_OR_OFFSET);
    }
    return ZV_OK;
}

/* What a chain's descriptors get beyond the common format. */
struct Words {
    ZV_U32 bus, fifo;
    bool displacement;          /* +4 = data + displacement (else data alone) */
    ZV_U32 first_info;          /* +8 of descriptor 0 (header or single) */
    ZV_U32 first_pair;          /* +12 of a single descriptor; descriptor 1's +12 in a chain */
    ZV_U32 others_extra;        /* ORed into +8 of descriptors 1.. */
    ZV_U32 later_pair;          /* +12 of descriptors 2.. */
    bool header_keeps_pair_bits; /* HSPI: the header's +12 = first_pair without bit 11 | distance | size */
};

/* Fills the taken chain from `first` (invariant: links from take()). The
   exchange pool gets each descriptor's previous buffer. *second gets
   descriptor 1's offset (0 for one descriptor). */
ZV_status fill(const Fbp &f, ZV_U32 first, ZV_data_unit *du, const Segments &segs, const Words &w,
               ZVI_npool *exchange, ZV_U32 *second)
{
    const ZV_U32 n = du->used;
    ZV_U32 offset = first;
    *second = 0;
    ZV_data_segment *seg = segs.first;
    for (ZV_U32 i = 0; i < n; i++, seg = segs.next(seg)) {
        const uintptr_t bd = f.host(offset);
        const ZV_U32 next = i + 1 < n ? Link::load(bd) : 0;
        const ZVI_npool *p = live_pool(f.chip, seg);
        exchange_old(exchange, bd);
        Buffer::store(bd, bus_of(p, seg, w.displacement));
        if (i == 0) {
            ZV_U32 pair = w.first_pair;
            if (n > 1) {
                ZV_U32 distance = 0;
                if (!pair_word(offset, next, &distance))
                    return ZVI_ERROR(ZV_ERR_ZDRV);
                pair = (w.header_keeps_pair_bits ? (w.first_pair & ~(Pair::below.mask())) : 0u) | distance |
                       (seg->size & Pair::first_length.mask());
                Link::store(bd, 0);
                *second = next;
            } else {
                Link::store(bd, 0);
            }
            Info::store(bd, w.first_info);
            Pair::store(bd, pair);
        } else {
            ZV_U32 info = kReady | Info::pack(Info::bus(w.bus), Info::fifo(w.fifo), Info::length(seg->size)) |
                          w.others_extra;
            if (i == n - 1)
                info |= kLast;
            Info::store(bd, info);
            Pair::store(bd, i == 1 ? w.first_pair : w.later_pair);
            Link::store(bd, next);
        }
        offset = next;
    }
    return ZV_OK;
}

/* The exchange pool and FIFO a queue node gives the first segment. */
ZV_status node_pool(const zvi::Site &site, const ZVI_qnode_record *node, const ZV_data_segment *seg0,
                    ZVI_npool **pool, ZV_U32 *fifo)
{
    switch (node->kind) {
    case ZVI_QNODE_KIND_IW:
        *pool = node->pool;
        *fifo = node->fifo;
        break;
    case ZVI_QNODE_KIND_IW_HIER: {
        /* The exchange descriptors come from the matching pool's ring: the
           ZMM FIFO its FIFO-linked descriptors were put on at the commit. */
        const ZVI_qnode_hier &h = node->body.hier;
        ZVI_npool *match = nullptr;
        ZV_U32 f = 0;
        bool found = false;
        for (int g = (int)(h.groups > 2 ? 2 : h.groups) - 1; g >= 0 && !found; g--) {
            const ZV_U32 count = h.group[g].count < ZVI_QNODE_POOLS ? h.group[g].count : ZVI_QNODE_POOLS;
            for (int k = (int)count - 1; k >= 0; k--) {
                match = h.group[g].data_slot[k];
                if (match && match->handle == seg0->pool) {
                    f = h.group[g].ring_fifo[k];
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            f = 0;
        *pool = match;
        *fifo = f;
        break;
    }
    case ZVI_QNODE_KIND_IW_WEIGHTED:
        /* The pool is the one that owns the first descriptor's buffer
           (found once the descriptor is taken). */
        *pool = nullptr;
        *fifo = node->fifo;
        break;
    default:
        return zvi::raise(site, ZV_ERR_QNODE);
    }
    if (node->kind != ZVI_QNODE_KIND_IW_WEIGHTED && !*pool)
        return zvi::raise(site, ZV_ERR_QNODE);
    return ZV_OK;
}

/* Kind 15: the node's pool whose blocks hold the buffer at bus address `buffer`. */
ZVI_npool *owner_pool(const ZVI_qnode_record *node, ZV_U32 buffer)
{
    const ZVI_qnode_weighted &w = node->body.weighted;
    const ZV_U32 count = w.count < ZVI_QNODE_POOLS ? w.count : ZVI_QNODE_POOLS;
    for (ZV_U32 k = 0; k < count; k++) {
        ZVI_npool *p = w.slot[k];
        if (p && buffer >= p->base && (uint64_t)buffer < (uint64_t)p->base + (uint64_t)(p->count + 1) * p->block_size)
            return p;
    }
    return nullptr;
}

/* The transmit-completion counter of a fast or device-queue device: the
   frame that brings it to 0 asks for an interrupt and reloads it. */
bool count_frame(ZVI_device_record *d)
{
    if (d->tx_int_counter == 0)
        return false;
    if (--d->tx_int_counter != 0)
        return false;
    d->tx_int_counter = (ZV_U8)(d->tx_int_interval / 2 + 1);
    return true;
}

ZV_status iw_tx_block(ZV_U32 chip, ZVI_iw_tx_block *out, const zvi::Site &site)
{
    return zvi::host_rows::call<&ZVI_service_ops::iw_tx_channels>(
        [&site] { return zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED); }, chip, out);
}

} // namespace

extern "C" {

/* Frame Relay chains (with a header for n > 1, or plain for MFR). */
static ZV_status send_direct(const zvi::Site &site, ZV_U32 chip, uintptr_t tail, ZVI_npool *fbp_pool, ZV_U32 fifo,
                             ZV_data_unit *du, ZV_U32 protocol, uintptr_t *tail_out, bool mfr)
{
    const ZV_U32 n = du->used;
    if (n == 0)
        return ZV_OK;
    if (du->segments < n || !du->segment)
        return zvi::raise(site, ZV_ERR_HST_INVALID_INPUT);
    if (!fbp_pool || !tail)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const Segments segs{du->segment, false};
    if (ZV_status s = check_chain(site, chip, du, segs, Gap::All, true); s != ZV_OK)
        return s;
    const ZVI_npool *seg_pool = live_pool(chip, du->segment);
    if (!alike(seg_pool, fbp_pool))
        return zvi::raise(site, ZV_ERR_DATA_UNIT_INCOMPATIBLE);
    if (!mfr && n > 1 && !matrix(chip))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    const Fbp f = Fbp::of(chip);
    ZV_U32 first = 0;
    if (ZV_status s = take(f, fifo, n, &first, ZV_ERR_ZMM_FIFO_GET); s != ZV_OK)
        return s;
    const ZV_U32 bus = fbp_pool->bus;
    ZVI_npool *exchange = ZVI_PoolSlotGet(du->segment->pool);
    ZV_U32 second = 0, last = first;
    if (mfr || n == 1) {
        /* A plain linked chain: descriptor 0 carries the protocol word. */
        ZV_U32 offset = first;
        ZV_data_segment *seg = du->segment;
        for (ZV_U32 i = 0; i < n; i++, seg = seg->next) {
            const uintptr_t bd = f.host(offset);
            const ZV_U32 next = i + 1 < n ? Link::load(bd) : 0;
            exchange_old(exchange, bd);
            Buffer::store(bd, bus_of(live_pool(chip, seg), seg, true));
            Info::store(bd, kReady | (i == n - 1 ? kLast : 0u) |
                                Info::pack(Info::bus(bus), Info::fifo(fifo), Info::length(seg->size)));
            Pair::store(bd, i == 0 ? protocol : 0u);
            Link::store(bd, next);
            last = offset;
            offset = next;
        }
    } else {
        const Words w{bus, fifo, true,
                      kReady | kHeader | Info::pack(Info::bus(bus), Info::fifo(fifo), Info::length(du->size)),
                      protocol, 0, 0, false};
        if (ZV_status s = fill(f, first, du, segs, w, exchange, &second); s != ZV_OK)
            return undo(f, fifo, first, second, n, exchange, s);
    }
    /* The firmware sees the frame once the old tail links to it. */
    zvi::bd::handover_fence();
    Link::store(tail, first);
    *tail_out = f.host(mfr ? last : first);
    return ZV_OK;
}

ZV_status ZVI_SendFrameDirect(ZV_U32 chip, uintptr_t tail, ZVI_npool *fbp_pool, ZV_U32 fifo, ZV_data_unit *du,
                              ZV_U32 protocol, uintptr_t *tail_out)
{
    return send_direct(ZVI_SITE, chip, tail, fbp_pool, fifo, du, protocol, tail_out, false);
}

ZV_status ZVI_MfrSendFrameDirect(ZV_U32 chip, uintptr_t tail, ZVI_npool *fbp_pool, ZV_U32 fifo, ZV_data_unit *du,
                                 ZV_U32 protocol, uintptr_t *tail_out)
{
    return send_direct(ZVI_SITE, chip, tail, fbp_pool, fifo, du, protocol, tail_out, true);
}

ZV_status ZVI_SendFrameIw(ZV_U32 chip, ZV_U32 tag, ZVI_qnode_record *node, ZV_data_unit *du, ZV_U32 ready_flag,
                          ZV_U32 port_mode, ZV_U32 port_word)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 n = du->used;
    if (n == 0)
        return ZV_OK;
    if (du->segments < n || !du->segment)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    if (n > 1 && !matrix(chip))
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    ZVI_iw_tx_block block{};
    if (ZV_status s = iw_tx_block(chip, &block, site); s != ZV_OK)
        return s;
    if (block.count == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 priority = du->control >> 28;
    if (priority >= ZVI_HST_IW_PRIORITIES)
        return ZVI_ERROR(ZV_ERR_INVALID_PRIORITY);
    ZVI_npool *exchange = nullptr;
    ZV_U32 fifo = 0;
    if (ZV_status s = node_pool(site, node, du->segment, &exchange, &fifo); s != ZV_OK)
        return s;
    const Segments segs{du->segment, false};
    if (ZV_status s = check_chain(site, chip, du, segs, Gap::First, true); s != ZV_OK)
        return s;
    const ZVI_npool *seg_pool = live_pool(chip, du->segment);
    const ZVI_iw_gap_size *gap = zvi::find<zvi::slot::IwGapSize>(chip);
    const ZV_U32 headroom = gap ? gap->second : 0;
    if (exchange) {
        if (!alike(exchange, seg_pool))
            return ZVI_ERROR(ZV_ERR_DATA_UNIT_INCOMPATIBLE);
        if (exchange->data_offset < headroom)
            return ZVI_ERROR(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE);
    }
    const Fbp f = Fbp::of(chip);
    ZV_U32 first = 0;
    if (ZV_status s = take(f, fifo, n, &first, ZV_ERR_ZMM_FIFO_GET); s != ZV_OK)
        return s;
    if (!exchange) {
        exchange = owner_pool(node, Buffer::load(f.host(first)));
        ZV_status refused = ZV_OK;
        if (!exchange)
            refused = ZVI_ERROR(ZV_ERR_QNODE);
        else if (exchange->data_offset < headroom)
            refused = ZVI_ERROR(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE);
        if (refused != ZV_OK) {
            const ZV_status g = give_back(f, fifo, first, n);
            return g != ZV_OK ? g : refused;
        }
    }
    const ZV_U32 control = du->control;
    const ZV_U32 bus = seg_pool->bus;
    ZV_U32 info = (ready_flag == 1 ? kReady : 0u) | (control & 0x0A000000u) |
                  ((control & 0x04000000u) ? (kLast | 0x01000000u) : 0u) |
                  Info::pack(Info::bus(bus), Info::fifo(fifo), Info::length(du->size));
    if (n > 1)
        info |= kHeader;
    ZV_U32 pair = (tag << 16) | (control & 0xFFFFu);
    if ((control & 0xFFFFu) == 0 && (control & 0x02000000u) && (port_mode == 1 || port_mode == 2))
        pair |= port_word;
    const Words w{bus, fifo, true, info, pair, 0, 0, false};
    ZV_U32 second = 0;
    if (ZV_status s = fill(f, first, du, segs, w, exchange, &second); s != ZV_OK)
        return undo(f, fifo, first, second, n, exchange, s);
    zvi::bd::handover_fence();
    if (ZV_status s = ZVI_ZmmFifoPut(chip, f.zmm, block.first_fifo + priority, first, 0, 0); s != ZV_OK)
        return undo(f, fifo, first, second, n, exchange, s);
    /* The frame is queued: from here its buffers are the firmware's. A
       doorbell that fails is told apart from a frame that was refused, so
       that the caller does not free buffers the firmware is sending. */
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (ZVI_ZmmFifoPut(chip, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_DOORBELL), block.doorbell_fifo, block.doorbell, 0,
                       0) != ZV_OK)
        return zvi::raise(site, ZV_ERR_ZMM_HOST_CMD_FAILED);
    return ZV_OK;
}

/* The chain of a fast or device-queue send: segments as consecutive
   records, +4 without the displacement, +8 accumulating tag1, the interrupt
   bit and the size fields. */
static ZV_status hw_chain(const zvi::Site &site, ZV_U32 chip, ZV_data_unit *du, ZV_U32 fifo, ZV_U32 bus,
                          ZVI_npool *exchange, const ZVI_qnode_record *node, ZV_U32 tag1, ZV_U32 tag2,
                          bool interrupt, ZV_U32 null_code, ZV_U32 *first_out, ZV_U32 *second_out,
                          ZVI_npool **exchange_out)
{
    const ZV_U32 n = du->used;
    const Fbp f = Fbp::of(chip);
    ZV_U32 first = 0;
    if (ZV_status s = take(f, fifo, n, &first, null_code); s != ZV_OK)
        return s;
    if (!exchange) {
        exchange = owner_pool(node, Buffer::load(f.host(first)));
        if (!exchange) {
            const ZV_status g = give_back(f, fifo, first, n);
            return g != ZV_OK ? g : zvi::raise(site, ZV_ERR_QNODE);
        }
    }
    const bool irq = interrupt || (du->control & kInterrupt);
    const ZV_U32 base = tag1 | kReady | kLast | Info::pack(Info::bus(bus), Info::fifo(fifo)) | (irq ? kInterrupt : 0u);
    ZV_U32 header = base | (du->size & 0xFFFFu);
    if (n > 1)
        header = (header & ~kLast) | kHeader;
    const Segments segs{du->segment, true};
    /* Descriptors 1.. accumulate tag1 too, with their own size, bit 29 and
       (but on the last) bit 28 cleared. */
    const ZV_U32 others = (tag1 & ~(kHeader | kLast | 0xFFFFu)) | (irq ? kInterrupt : 0u);
    const Words w{bus, fifo, false, header, tag2, others, tag2, true};
    ZV_U32 second = 0;
    if (ZV_status s = fill(f, first, du, segs, w, exchange, &second); s != ZV_OK)
        return undo(f, fifo, first, second, n, exchange, s);
    *first_out = first;
    *second_out = second;
    *exchange_out = exchange;
    return ZV_OK;
}

ZV_status ZVI_HspiHostSend(ZV_handle channel, ZV_data_unit *du, ZV_U32 tag1, ZV_U32 tag2)
{
    const zvi::Site site = ZVI_SITE;
    if (!du)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    const ZV_U32 n = du->used;
    if (n == 0)
        return ZV_OK;
    const ZV_U32 chip = zvi::handle_chip(channel);
    if (du->segments < n || !du->segment || (n > 1 && !matrix(chip)))
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    if (du->type != ZV_DATA_TYPE_AAL5 && du->type != ZV_DATA_TYPE_ENET && du->type != ZV_DATA_TYPE_HDLC)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    ZVI_channel_record *ch = h ? zvi::find<zvi::slot::TxChannel>(h->chip, h->index) : nullptr;
    if (!ch)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_handle device = ch->device;
    if (zvi::handle_class(device) == ZVI_HANDLE_DEVICE_2) {
        const ZV_U32 sub = zvi::handle_subtype(device);
        if (sub != kClassSubtype && sub != kIntswClassSubtype)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        /* A class device's frames go out on its physical device's queues;
           without the multi-class row there is none. */
        const zvi::ChipContext c = zvi::ChipContext::of(chip);
        const ZVI_class_block *row = c ? zvi::device::class_row(c, zvi::handle_index(device)) : nullptr;
        device = row ? row->physical : 0;
    }
    const auto dh = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    if (!dh)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_device_record *d = zvi::find<zvi::slot::Device>(chip, dh->index);
    if (!d)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 queue = 0, offset = 0;
    bool counted = false;
    if (d->flow_mode == 3) {
        if (ZV_status s = zvi::host_rows::call<&ZVI_service_ops::hw_channel_fifo_num>(
                [&site] { return zvi::raise(site, ZV_ERR_UNIMPLEMENTED); }, channel, &queue);
            s != ZV_OK)
            return s;
    } else {
        if (d->type != 3 && d->type != 4 && d->flow_mode != 2)
            return ZVI_ERROR(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED);
        counted = d->type == 3 || d->type == 4;
        queue = d->hw_queue;
        offset = ch->host.tx.queue_offset;
    }
    if (zvi::handle_class(ch->qnode) != ZVI_HANDLE_QNODE)
        return ZVI_ERROR(ZV_ERR_QNODE);
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(ch->qnode);
    if (!node || !(node->in_use & ZVI_QNODE_IN_USE))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_npool *exchange = nullptr;
    ZV_U32 fifo = 0;
    if (ZV_status s = node_pool(site, node, du->segment, &exchange, &fifo); s != ZV_OK)
        return s;
    const Segments segs{du->segment, true};
    if (ZV_status s = check_chain(site, chip, du, segs, Gap::None, false); s != ZV_OK)
        return s;
    const ZVI_npool *seg_pool = live_pool(chip, du->segment);
    const ZV_U8 saved_counter = d->tx_int_counter;
    const bool irq = counted && count_frame(d);
    ZV_U32 first = 0, second = 0;
    if (ZV_status s = hw_chain(site, chip, du, fifo, seg_pool->bus, exchange, node, tag1, tag2, irq,
                               ZV_ERR_ZMM_FIFO_GET, &first, &second, &exchange);
        s != ZV_OK) {
        d->tx_int_counter = saved_counter;
        return s;
    }
    const Fbp f = Fbp::of(chip);
    ZV_status s;
    if (ZVI_ChannelIsFastByRes(ch))
        s = zvi::host_rows::call<&ZVI_service_ops::hw_cmd_fifo_put>(
            [&site] { return zvi::raise(site, ZV_ERR_UNIMPLEMENTED); }, chip, (ZV_U32)f.zmm, offset + queue, first,
            channel, (ZV_U32)du->size);
    else
        s = zvi::host_rows::call<&ZVI_service_ops::hw_cmd_sw_put>(
            [&site] { return zvi::raise(site, ZV_ERR_UNIMPLEMENTED); }, first, channel, fifo);
    if (s != ZV_OK) {
        d->tx_int_counter = saved_counter;
        return undo(f, fifo, first, second, n, exchange, s);
    }
    return ZV_OK;
}

ZV_status ZV_HostSendDirect(ZV_handle device, ZV_U32 queue, ZV_handle qnode, ZV_data_unit *du)
{
    const zvi::Site site = ZVI_SITE;
    if (!du || du->used > du->segments || !du->segment || du->type != ZV_DATA_TYPE_IW)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    for (ZV_U32 i = 0; i < du->used; i++)
        if (!du->segment[i].data)
            return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    for (ZV_U32 i = 0; i < du->used; i++)
        if (zvi::handle_class(du->segment[i].pool) != ZVI_HANDLE_POOL)
            return ZVI_ERROR(ZV_ERR_POOL);
    if (zvi::handle_class(device) != ZVI_HANDLE_DEVICE)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 n = du->used;
    if (n == 0)
        return ZV_OK;
    const ZV_U32 chip = zvi::handle_chip(device);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip);
    if (!call)
        return call.status();
    if (n > 1 && !matrix(chip))
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    if (zvi::handle_class(qnode) != ZVI_HANDLE_QNODE)
        return ZVI_ERROR(ZV_ERR_QNODE);
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    if (!node || !(node->in_use & ZVI_QNODE_IN_USE) || !node->pool)
        return ZVI_ERROR(ZV_ERR_QNODE);
    const Segments segs{du->segment, true};
    if (ZV_status s = check_chain(site, chip, du, segs, Gap::None, false); s != ZV_OK)
        return s;
    ZVI_npool *last_pool = live_pool(chip, &du->segment[n - 1]);
    if (!alike(node->pool, last_pool))
        return ZVI_ERROR(ZV_ERR_DATA_UNIT_INCOMPATIBLE);
    const auto dh = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    ZVI_device_record *d = dh ? zvi::find<zvi::slot::Device>(chip, dh->index) : nullptr;
    if (!d)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool hspi = d->type == 4;
    if (hspi) {
        if (queue >= 8)
            return ZVI_ERROR(ZV_ERR_INVALID_PRIORITY);
    } else {
        if (d->type != 3 && d->flow_mode != 2)
            return ZVI_ERROR(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED);
        if (queue >= 4)
            return ZVI_ERROR(ZV_ERR_INVALID_PRIORITY);
    }
    ZV_U32 cmd_fifo = 0;
    if (hspi)
        if (ZV_status s = ZVI_CapabilityRead(chip, kCapHwCmdFifo, &cmd_fifo); s != ZV_OK)
            return s;
    const ZV_U8 saved_counter = d->tx_int_counter;
    const bool irq = count_frame(d) && !hspi;
    const ZV_U32 fifo = node->fifo;
    ZV_U32 first = 0, second = 0;
    ZVI_npool *exchange = last_pool;
    /* A null descriptor on the node's FIFO is the driver's fault, not an empty FIFO. */
    if (ZV_status s = hw_chain(site, chip, du, fifo, node->pool->bus, last_pool, node, 0, 0, irq, ZV_ERR_ZDRV, &first,
                               &second, &exchange);
        s != ZV_OK) {
        d->tx_int_counter = saved_counter;
        return s;
    }
    const Fbp f = Fbp::of(chip);
    ZV_status s;
    if (hspi && cmd_fifo)
        s = zvi::host_rows::call<&ZVI_service_ops::hw_cmd_fifo_put>(
            [&site] { return zvi::raise(site, ZV_ERR_UNIMPLEMENTED); }, chip, (ZV_U32)f.zmm, queue + d->hw_queue,
            first, device, (ZV_U32)du->size);
    else
        s = ZVI_ZmmFifoPut(chip, f.zmm, queue + d->hw_queue, first, f.host(first), 1);
    if (s != ZV_OK) {
        d->tx_int_counter = saved_counter;
        return undo(f, fifo, first, second, n, exchange, s);
    }
    return ZV_OK;
}

} // extern "C"
