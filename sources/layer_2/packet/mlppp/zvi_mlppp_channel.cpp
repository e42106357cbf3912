/*
 * Channels of multilink PPP bundles and the direct descriptor rings of the
 * member links (see zvi_mlppp.h).
 *
 *   bundle receive channel: one per bundle, an indirect receive ring of its
 *     host queue node; its ring in word 84 of class 0's record
 *   bundle transmit channel: flow mode 0 one, through the bundle's TCPT
 *     entry; flow mode 1 one per FTD (a multiclass bundle: per class)
 *   member ring: count 16-byte descriptors of the link descriptor pool, each
 *     with a link buffer; descriptor i links to descriptor i - 1 and the first
 *     to the last, so the firmware may start anywhere
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mlppp/zvi_mlppp_channel"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/host_io/zvi_bd.h"
#include "core/zvi_channel.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_registry_slots.h"
#include "core/scheduler/zvi_tpt.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/core/zvi_serial_bundle.h"
#include "layer_2/packet/mlppp/zvi_mlppp_parts.h"

namespace zvi::mp::channel {

constexpr ZV_U32 kGroup = 9;
constexpr ZV_U32 kPort = 39;              /* the multilink port in a channel's state word */
constexpr ZV_U32 kDirectKind = 1;
constexpr ZV_U32 kBdBytes = 16;

/* Direct descriptor words. */
constexpr ZV_U32 kBdNext = 0;    /* u32: bus address of the next descriptor (RW) */
constexpr ZV_U32 kBdStatus = 4;  /* u32 (RW) */
constexpr ZV_U32 kBdZero = 8;    /* u32 (W) */
constexpr ZV_U32 kBdBuffer = 12; /* u32: bus address of the buffer (RW) */

/* The transmit words of a bundle channel's entry (TCPT entry or FTD). */
constexpr ZV_U32 kTxHead = 24;   /* u32: -1 (W) */
constexpr ZV_U32 kTx28 = 28;     /* u32 (W) */
constexpr ZV_U32 kTxFlags = 32;  /* u32: IW << 22 | descriptor bus | FIFO << 12 | data bus << 2 (W) */
constexpr ZV_U32 kTx36 = 36;     /* u16 x 2 (W) */
constexpr ZV_U32 kTxRing = 40;   /* u32: ring or descriptor (W) */
constexpr ZV_U32 kTx44 = 44;     /* u32 (W) */
constexpr ZV_U32 kTxMode = 48;   /* u16: interrupt << 6 | prefix << 15 | class << 11 | mode value (W) */
constexpr ZV_U32 kTx50 = 50;     /* u16, then words 52, 56, 60 (W) */
constexpr ZV_U32 kTcptIndex = 16; /* flow mode 0: u32 the channel index (W) */
constexpr ZV_U32 kTcptHalf6 = 6;  /* u16: 128 (W) */

/* The ring record: its header, then per descriptor the host addresses of
   the descriptor and of the buffer the create gave it. The delete gives back
   what the record names: the chip's words are only checked against it. */
struct RingSlot {
    uintptr_t bd;
    uintptr_t buffer;
};
struct Ring {
    uintptr_t first_host;
    ZV_U32 first_bus;
    ZV_U16 zero[2];
    ZV_U16 count;
    ZV_U16 count2;
    RingSlot bd[1]; /* count entries */
};

Ring *ring_alloc(ZV_U32 count)
{
    return static_cast<Ring *>(std::calloc(1, sizeof(Ring) + (count ? count - 1 : 0) * sizeof(RingSlot)));
}

/* ---- the serial-bundle record's member-link slots ---- */

ZV_status link_ring_create(ZVI_channel_record *r, ZV_U32 count, ZV_U32, ZV_U32 *descriptor)
{
    const ZV_U32 chip = zvi::handle_chip(r->handle);
    ZVI_mp_system *s = system_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_MLPPP_UNINITIALIZED);
    return ZVI_BdRingDirectCreateMp(&r->host_io.ring, kDirectKind, count, 0, &s->bd_pool, &s->buffer_pool, chip,
                                    descriptor);
}

ZV_status link_ring_delete(ZVI_channel_record *r, ZV_U32, ZV_U32)
{
    const ZV_U32 chip = zvi::handle_chip(r->handle);
    ZVI_mp_system *s = system_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_MLPPP_UNINITIALIZED);
    return ZVI_BdRingDirectDeleteMp(&r->host_io.ring, &s->bd_pool, &s->buffer_pool, chip);
}

/* A bundle's transmit channel leaves its class's count: the class its
   create recorded, whatever its queue (flow mode 0 keeps none, and two
   classes may share one). */
void link_deleted(ZV_U32 chip, ZVI_channel_record *r)
{
    ZVI_mlppp_bundle *b = bundle_of(r->device);
    const ZVI_mp_system *s = system_of(chip);
    if (!b || !s || s->classes < 2 || r->mp_class >= ZVI_MP_MAX_CLASSES)
        return;
    if (b->cls[r->mp_class].tx_channels)
        b->cls[r->mp_class].tx_channels--;
}

/* The shaping type whose record names a second (excess) transmit queue. */
constexpr ZV_U32 kShapingCirEir = 3;
ZV_U8 excess_queue(const void *params)
{
    return reinterpret_cast<const ZV_U8 *>(static_cast<const ZV_U32 *>(params) + ZVI_SHP_EXCESS_IDS)[1];
}

/* What a bundle's receive index adds to its slot: half the distance from the
   TPT's multilink PPP base to its multilink Frame Relay base. */
ZV_S32 multilink_offset(ZV_U32 chip)
{
    const ZVI_tpt *t = zvi::find<zvi::slot::Tpt>(chip);
    if (!t || !t->base)
        return 0;
    return (static_cast<ZV_S32>(t->base[ZVI_TPT_SLOT_MFR]) - static_cast<ZV_S32>(t->base[ZVI_TPT_SLOT_MLPPP])) / 2;
}

/* The queue node's part of a bundle channel. */
struct NodePart {
    ZV_U32 data_bus = 0, bd_bus = 0, fifo = 0, mode = 0;
};

} // namespace zvi::mp::channel

namespace mc = zvi::mp::channel;

extern "C" {

/* Constant-initialised: the multilink row copies these slots while the
   module table is built. */
extern constinit const ZVI_serial_bundle_ops ZVI_MlpppSerialBundle = [] {
    ZVI_serial_bundle_ops o{};
    o.link_ring_create = mc::link_ring_create;
    o.link_ring_delete = mc::link_ring_delete;
    o.link_deleted = mc::link_deleted;
    return o;
}();

ZV_status ZVI_BdRingDirectCreateMp(uintptr_t *slot, ZV_U32 kind, ZV_U32 count, ZV_U32 status, ZVI_linked_pool *bds,
                                   ZVI_linked_pool *buffers, ZV_U32, ZV_U32 *first)
{
    using namespace zvi::mp;
    using namespace zvi::mp::channel;
    if (count == 0 || !slot || !bds || !buffers)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    Ring *ring = ring_alloc(count);
    if (!ring)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* An exhausted pool refuses the ring and gets back what it gave. */
    auto give_back = [&](ZV_U32 taken) {
        for (ZV_U32 i = 0; i < taken; i++) {
            (void)ZVI_PoolFree(buffers, reinterpret_cast<void *>(ring->bd[i].buffer));
            (void)ZVI_PoolFree(bds, reinterpret_cast<void *>(ring->bd[i].bd));
        }
        std::free(ring);
        return ZVI_ERROR(ZV_ERR_ZDRV);
    };
    ZV_U32 previous = 0;
    for (ZV_U32 i = 0; i < count; i++) {
        void *bd = ZVI_PoolAlloc(bds);
        if (!bd)
            return give_back(i);
        void *buffer = ZVI_PoolAlloc(buffers);
        if (!buffer) {
            (void)ZVI_PoolFree(bds, bd);
            return give_back(i);
        }
        const uintptr_t h = reinterpret_cast<uintptr_t>(bd);
        zvl_be_store32(h + kBdNext, previous);
        zvl_be_store32(h + kBdStatus, status);
        zvl_be_store32(h + kBdZero, 0);
        zvl_be_store32(h + kBdBuffer, pool_bus(*buffers, reinterpret_cast<uintptr_t>(buffer)));
        ring->bd[i] = RingSlot{h, reinterpret_cast<uintptr_t>(buffer)};
        previous = pool_bus(*bds, h);
    }
    /* Closed: the first links to the last. */
    zvl_be_store32(ring->bd[0].bd + kBdNext, previous);
    const ZV_U32 first_bus = pool_bus(*bds, ring->bd[0].bd);
    if (first)
        *first = first_bus;
    if (kind != kDirectKind)
        return give_back(count);
    ring->first_host = ring->bd[0].bd;
    ring->first_bus = first_bus;
    ring->count = ring->count2 = static_cast<ZV_U16>(count);
    *slot = reinterpret_cast<uintptr_t>(ring);
    return ZV_OK;
}

ZV_status ZVI_BdRingDirectDeleteMp(uintptr_t *slot, ZVI_linked_pool *bds, ZVI_linked_pool *buffers, ZV_U32)
{
    using namespace zvi::mp;
    using namespace zvi::mp::channel;
    if (!slot || !*slot || !bds || !buffers)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    Ring *ring = reinterpret_cast<Ring *>(*slot);
    const ZV_U32 count = ring->count;
    /* The chain's words are the firmware's: the walk follows it only through
       this ring's own descriptors, each once, and takes each buffer word only
       when it is the buffer the create gave that descriptor. Whatever the
       words say, what goes back to the pools is what the record names, each
       once: a broken chain answers ZV_ERR_ZDRV with nothing lost and nothing
       given back twice. */
    bool *seen = static_cast<bool *>(std::calloc(count ? count : 1, sizeof(bool)));
    if (!seen)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto index_of = [&](uintptr_t h) -> ZV_U32 {
        for (ZV_U32 i = 0; i < count; i++)
            if (ring->bd[i].bd == h)
                return i;
        return count;
    };
    ZV_status result = ZV_OK;
    uintptr_t at = ring->first_host;
    for (ZV_U32 n = 0; n < count; n++) {
        const ZV_U32 i = index_of(at);
        if (i == count || seen[i]) {
            result = ZVI_ERROR(ZV_ERR_ZDRV);
            break;
        }
        seen[i] = true;
        zvl_be_store32(at + kBdStatus, 0);
        zvl_be_store32(at + kBdZero, 0);
        const ZV_U32 buffer = zvl_be_load32(at + kBdBuffer);
        if (buffer == 0 || pool_host(*buffers, buffer) != ring->bd[i].buffer) {
            result = ZVI_ERROR(ZV_ERR_ZDRV);
            break;
        }
        zvl_be_store32(at + kBdBuffer, 0);
        const ZV_U32 next = zvl_be_load32(at + kBdNext);
        if (next == 0) {
            result = ZVI_ERROR(ZV_ERR_ZDRV);
            break;
        }
        at = pool_host(*bds, next);
    }
    for (ZV_U32 i = 0; i < count; i++) {
        (void)ZVI_PoolFree(buffers, reinterpret_cast<void *>(ring->bd[i].buffer));
        (void)ZVI_PoolFree(bds, reinterpret_cast<void *>(ring->bd[i].bd));
    }
    std::free(seen);
    std::free(ring);
    *slot = 0;
    return result;
}

ZV_status ZVI_MpChannelDelete(ZVI_channel_record *r, ZV_U32 tx)
{
    using namespace zvi::mp;
    using namespace zvi::mp::channel;
    const zvi::Site site = ZVI_SITE;
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_mlppp_bundle *b = bundle_of(r->device);
    const ZV_U32 chip = zvi::handle_chip(r->device);
    if (!b || !system_of(chip))
        return zvi::raise(site, ZV_ERR_DEVICE);
    ZVI_ind_ring ring{};
    if (!tx) {
        ring.rx = reinterpret_cast<ZVI_host_rx_ring *>(r->host_io.ring);
        r->host_io.ring = 0;
        if (ring.rx)
            (void)ZVI_IndRingDelete(&ring, ZVI_RING_RX);
        both32(b->cls[0], rec::kRxRing, 0);
        /* The control bits the create set go with the channel, so that a
           channel made again in another mode starts from none of them. */
        for (ZV_U32 k = 0; k < system_of(chip)->classes && k < ZVI_MP_MAX_CLASSES; k++) {
            const ZVI_mp_class &c = b->cls[k];
            const ZV_U16 ctl = zvl_be_load16(c.record + rec::kControl);
            both16(c, rec::kControl,
                   static_cast<ZV_U16>(ctl & ~(rec::kCtlRxNotIw | rec::kCtlRxIwBkgnd | rec::kCtlInterrupt | 0x0700u)));
        }
        if (b->rx_channel == r->handle)
            b->rx_channel = ZVI_MP_NONE;
        return ZV_OK;
    }
    ring.tx = r->host.tx.ring;
    r->host.tx.ring = nullptr;
    if (ring.tx)
        (void)ZVI_IndRingDelete(&ring, ZVI_RING_TX);
    if (r->ftd_set[ZVI_CH_FTD_PKT].ftd != ZVI_FTD_NONE)
        ZVI_FreeFTD(r, ZVI_CH_HDLC);
    r->ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ZVI_FTD_NONE, ZVI_FTD_NONE, nullptr};
    if (b->tx_channel == r->handle) {
        b->tx_channel = ZVI_MP_NONE;
        if (const uintptr_t entry = ZVI_PktGlobalTcptEntry(chip, kGroup, &b->head))
            zvl_be_store32(entry + kTxRing, 0);
    }
    link_deleted(chip, r);
    return ZV_OK;
}

ZV_status ZVI_MpChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle bundle, ZV_handle qnode, ZV_U32 direction,
                              ZV_U32 type, void *config)
{
    using namespace zvi::mp;
    using namespace zvi::mp::channel;
    const zvi::Site site = ZVI_SITE;
    /* 1. */
    const ZV_U32 kind = zvi::handle_subtype(qnode);
    if ((kind != ZVI_QNODE_KIND_HOST && kind != ZVI_QNODE_KIND_IW) || (kind == ZVI_QNODE_KIND_IW && direction != 1))
        return zvi::raise(site, ZV_ERR_QNODE);
    const ZV_U32 chip = zvi::handle_chip(bundle);
    ZVI_mp_system *sp = system_of(chip);
    if (!sp)
        return zvi::raise(site, ZV_ERR_MLPPP_UNINITIALIZED);
    ZVI_mlppp_bundle *bp = bundle_of(bundle);
    if (!bp)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (!config || !out)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (direction > 1)
        return zvi::raise(site, ZV_ERR_MODE);
    ZVI_mp_system &s = *sp;
    ZVI_mlppp_bundle &b = *bp;
    const ZV_ch_hdlc &cfg = *static_cast<const ZV_ch_hdlc *>(config);
    const bool tx = direction == 1;
    /* 2. */
    ZV_U32 cls = 0;
    if (tx && s.classes >= 2) {
        cls = static_cast<const ZV_ch_hdlc_mcmp *>(config)->cls;
        if (cls >= s.classes)
            return zvi::raise(site, ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER);
    }
    /* 3 (before anything is taken). */
    if (!tx && b.rx_channel != ZVI_MP_NONE)
        return zvi::raise(site, ZV_ERR_HDLC_CH_ALREADY_INITIALIZED);
    if (tx) {
        if (b.flow_mode > 1)
            return zvi::raise(site, ZV_ERR_HDLC_BAD_FLOWMODE);
        if (b.flow_mode == 0 && b.tx_channel != ZVI_MP_NONE)
            return zvi::raise(site, ZV_ERR_HDLC_CH_ALREADY_INITIALIZED);
        if (s.classes >= 2 && b.cls[cls].tx_channels && b.cls[cls].tx_queue != cfg.tx_tq)
            return zvi::raise(site, ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER);
        /* A committed-and-excess channel keeps both parts on one queue: the
           excess part's queue is byte 25 of the shaping record. */
        if (cfg.tx_shaping_type == kShapingCirEir &&
            (!cfg.tx_shaping_params || excess_queue(cfg.tx_shaping_params) != cfg.tx_tq))
            return zvi::raise(site, ZV_ERR_BAD_SHAPING_PARAMS);
    }
    /* 4. */
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!node || !(node->in_use & 1u) || !map)
        return zvi::raise(site, ZV_ERR_QNODE);
    NodePart q;
    if (kind == ZVI_QNODE_KIND_HOST) {
        if (tx && cfg.iwmode == 1)
            return zvi::raise(site, ZV_ERR_QNODE);
        q = NodePart{node->body.host.buffer_bus, node->body.host.ring_bus, 0, node->body.host.flag};
    } else {
        if (cfg.iwmode != 1)
            return zvi::raise(site, ZV_ERR_QNODE);
        q = NodePart{node->pool ? node->pool->bus : 0u, ZVI_MemoryBusOfVirtualBus(map, kVbusFbp), node->fifo,
                     node->body.iw.flag};
    }
    ZVI_channel_block *block = nullptr;
    ZV_handle h;
    if (tx && cfg.pq_block != 0)
        h = zvi::module_call<&ZVI_service_ops::iw_pq_ch_allocate>(
            zvi::unconfigured(site, "ZVI_IwPQChAllocate", ZV_ERR_UNIMPLEMENTED), cfg.pq_block, ZV_U32{cfg.pq_index},
            chip, type, bundle, &block);
    else
        h = ZVI_ChannelAllocate(bundle, ZVI_CH_HIER_NONE, static_cast<ZV_U16>(direction), static_cast<ZV_U16>(type),
                                &block);
    if (ZV_ERROR_P(h))
        return h;
    const ZV_U32 index = zvi::handle_index(h);
    if (!block || !block->slots || index >= block->count)
        return zvi::raise(site, ZV_ERR_HANDLE);
    *out = h;
    ZVI_channel_slot &slot = block->slots[index];
    ZVI_channel_record &r = slot.record;
    /* 5. */
    r.handle = h;
    r.device = bundle;
    r.host_io.ring = 0;
    r.ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ZVI_FTD_NONE, ZVI_FTD_NONE, nullptr};
    r.mode_word = static_cast<ZV_U16>((cfg.iwmode & 1u) << 11 | (cfg.intmode & 1u) << 1 | (cfg.mode_bit & 1u) |
                                      (q.mode & 3u) << 8 | (q.data_bus & 3u) << 6 | (q.bd_bus & 3u) << 4);
    if (!tx) {
        /* 6. */
        r.queue_index = static_cast<ZV_U16>(b.slot + multilink_offset(chip));
        r.mode_word = static_cast<ZV_U16>(r.mode_word | (b.iw_bkgnd & 1u) << 10);
        ZVI_ind_ring ring{};
        ZV_U32 first = 0;
        if (kind != ZVI_QNODE_KIND_HOST)
            return zvi::raise(site, ZV_ERR_QNODE);
        if (ZV_status st = ZVI_IndRingCreate(&ring, ZVI_RING_RX, node->body.host.ring_slot, node->body.host.buffer_slot,
                                             node->body.host.buffer_pool, ZV_U32{cfg.mode_bit & 1u} << 29, 0, 0, &first);
            ZV_ERROR_P(st))
            return st;
        r.host_io.ring = reinterpret_cast<uintptr_t>(ring.rx);
        b.rx_channel = h;
        both32(b.cls[0], rec::kRxRing, first);
        for (ZV_U32 k = 0; k < s.classes; k++) {
            const ZVI_mp_class &c = b.cls[k];
            both8(c, rec::kRxBuses, static_cast<ZV_U8>((q.data_bus & 3u) << 6 | (q.bd_bus & 3u) << 4));
            ZV_U16 ctl = zvl_be_load16(c.record + rec::kControl);
            if (cfg.iwmode != 1)
                ctl |= rec::kCtlRxNotIw;
            else if (b.iw_bkgnd == 1)
                ctl |= rec::kCtlRxIwBkgnd;
            /* The mode value is the two bits it has in the mode half-word:
               a wider node byte would reach bit 11, the single-link bit the
               links own, and stay there after the channel's delete. */
            if (cfg.intmode != 0)
                ctl = static_cast<ZV_U16>(ctl | rec::kCtlInterrupt | (q.mode & 0x3u) << 8);
            both16(c, rec::kControl, ctl);
        }
    } else {
        /* 7. */
        const ZV_U32 base = block->group[kGroup].base;
        r.queue_index = static_cast<ZV_U16>(index >= base ? index - base : 0);
        uintptr_t entry = 0;
        auto fail = [&](ZV_status st) {
            if (r.ftd_set[ZVI_CH_FTD_PKT].ftd != ZVI_FTD_NONE)
                ZVI_FreeFTD(&r, ZVI_CH_HDLC);
            r.ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ZVI_FTD_NONE, ZVI_FTD_NONE, nullptr};
            if (b.tx_channel == h)
                b.tx_channel = ZVI_MP_NONE;
            return st;
        };
        if (b.flow_mode == 1) {
            const ZV_U32 ftd = ZVI_GetFTD(&r, ZVI_CH_HDLC, cfg.tx_shaping_type);
            if (ftd == 0)
                return fail(zvi::raise(site, ZV_ERR_FTD));
            entry = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_FTD_VBUS) + ftd;
            r.wheel_id = cfg.tx_cwid;
            r.tx_queue = cfg.tx_tq;
            r.packet_mode |= cfg.tx_shaping_type & ZVI_PKT_FLAGS_SHAPING;
            ZV_U32 wslot = 0, wheel = 0;
            if (cfg.tx_shaping_type >= 1 && cfg.tx_shaping_type <= 3)
                if (ZV_status st = ZVI_MapPktChToCw(chip, &wslot, &wheel, cfg.tx_cwid); ZV_ERROR_P(st))
                    return fail(st);
            if (ZV_status st = ZVI_PktTqCheck(cfg.tx_shaping_type, cfg.tx_tq, &b.head); ZV_ERROR_P(st))
                return fail(st);
            ZV_U32 tq = cfg.tx_tq;
            ZV_U16 control = 0;
            if (ZV_status st = ZVI_PktConvertTq(chip, nullptr, &tq, &control, &b.head, b.head.phy); ZV_ERROR_P(st))
                return fail(st);
            if (ZV_status st = ZVI_PopulateFtd(chip, &b.head, entry, r.queue_index, &r, b.max_sdu, tq, wslot, wheel,
                                               control, cfg.tx_shaping_type,
                                               static_cast<const ZV_U32 *>(cfg.tx_shaping_params), b.head.phy,
                                               b.head.type, 0);
                ZV_ERROR_P(st))
                return fail(st);
        } else {
            entry = ZVI_PktGlobalTcptEntry(chip, kGroup, &b.head);
            if (!entry)
                return fail(zvi::raise(site, ZV_ERR_ZDRV));
            b.tx_channel = h;
            zvl_be_store32(entry + kTcptIndex, r.queue_index);
            zvl_be_store16(entry + kTcptHalf6, 128);
        }
        /* 8. */
        ZV_U32 ring_bus = 0;
        if (cfg.iwmode == 1) {
            ZV_U32 bd = 0;
            if (!ZVI_PktTxDescriptorTake(chip, q.fifo, q.data_bus, &bd))
                return fail(zvi::raise(site, ZV_ERR_ZMM_FIFO_GET));
            ring_bus = bd;
        } else {
            ZVI_ind_ring ring{};
            if (ZV_status st = ZVI_IndRingCreate(&ring, ZVI_RING_TX, node->body.host.ring_slot, nullptr, 0,
                                                 ZV_U32{cfg.mode_bit & 1u} << 29, 0, 0, &ring_bus);
                ZV_ERROR_P(st))
                return fail(st);
            /* where the host send and recovery take a transmit channel's ring */
            r.host.tx.ring = ring.tx;
        }
        /* 9. */
        const bool prefix = zvl_be_load8(b.prefix + cls * kPrefixClass) != 0;
        zvl_be_store32(entry + kTxHead, 0xFFFFFFFFu);
        zvl_be_store32(entry + kTx28, 0);
        zvl_be_store32(entry + kTxFlags, (cfg.iwmode & 1u) << 22 | (q.bd_bus & 3u) | (q.fifo & 0xFFu) << 12 |
                                             (q.data_bus & 3u) << 2);
        zvl_be_store16(entry + kTx36, 0);
        zvl_be_store16(entry + kTx36 + 2, 0);
        zvl_be_store32(entry + kTxRing, ring_bus);
        zvl_be_store32(entry + kTx44, 0);
        zvl_be_store16(entry + kTxMode, static_cast<ZV_U16>((cfg.intmode & 1u) << 6 | (prefix ? 0x8000u : 0u) |
                                                            (cls & 0xFu) << 11 | (q.mode & 0x3Fu)));
        zvl_be_store16(entry + kTx50, 0);
        for (ZV_U32 w : {52u, 56u, 60u})
            zvl_be_store32(entry + w, 0);
        r.mp_class = static_cast<ZV_U8>(cls);
        if (s.classes >= 2) {
            if (b.cls[cls].tx_channels == 0)
                b.cls[cls].tx_queue = cfg.tx_tq;
            b.cls[cls].tx_channels++;
        }
    }
    /* 10. */
    slot.tag = tag;
    r.state = ZVI_CH_STATE_EXISTS | kPort << ZVI_CH_STATE_DEVICE_SHIFT | ZVI_MP_BUNDLE_SUBTYPE << ZVI_CH_STATE_GROUP_SHIFT;
    return ZV_OK;
}

} // extern "C"
