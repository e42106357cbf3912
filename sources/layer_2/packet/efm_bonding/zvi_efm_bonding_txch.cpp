/*
 * The transmit channel of a group over UPI links (see zvi_efm_bonding.h):
 * a type-28 record of port group 14 whose flow transmit descriptor queues
 * into the group's TPT entry, where the firmware fragments the frames over
 * the group's links.
 *
 *   create   record (or priority-queue slot), FTD, its queue in the group's
 *            TPT entry, a ring (host mode) or one held descriptor (IW mode),
 *            the descriptor's words 24-60
 *   enable   an IW channel must be bound; the FTD must not be transmitting
 *   disable  a request: the PSU command for CIR/EIR FTDs, else bit 7 of
 *            half-word 48 (the firmware stops and clears the FTD's mark)
 *   delete   only once the firmware no longer marks the FTD transmitting;
 *            the IW chain or the ring, then the FTD, go back
 *
 * Invariant: a record of this module holds the group's handle as device, a
 * state word of 0x38002B01 and its context in the protocol area; nothing
 * else hands out type-28 records of port group 14.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/efm_bonding/zvi_efm_bonding_txch"
#include "core/zvi_status.h"

#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"

#include <cstddef>
#include <cstdio>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_bd_walk.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/core/zvi_pkt_tx.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_parts.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "zvl_access.h"

using namespace zvi::efm;

namespace {

constexpr ZV_U32 kPortGroup = 14;
constexpr ZV_U32 kType = ZVI_CH_L2_CODE;
/* exists | port 43 in the device bits | port group 14 */
constexpr ZV_U32 kState = ZVI_CH_STATE_EXISTS | ZVI_EFM_PORT << ZVI_CH_STATE_DEVICE_SHIFT |
                          kPortGroup << ZVI_CH_STATE_GROUP_SHIFT;
static_assert(kState == 0x38002B01u);
constexpr ZV_U32 kVbusFbp = 15;
constexpr ZV_U32 kModTq = 0x1u, kModIntmode = 0x40000000u;
constexpr ZV_U32 kDisableCode = 18;
constexpr ZV_U32 kFlagBound = 0x1u; /* the record's flags: bound to an interworking system */

/* The descriptor's words are those of every packet transmit entry. */
namespace ftd = zvi::hdlc_tx;

/* The channel's part of the record's protocol area: the transmit head that
   host I/O reads (its ring, in host mode: the one place a send and a
   recovery look for a transmit channel's ring), then the channel's word. */
struct Area {
    ZVI_channel_host_tx host;
    ZV_U32 word;
};
static_assert(sizeof(Area) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS, "the context fits the protocol area");
static_assert(offsetof(Area, host) == 0, "host I/O reads the head first");

/* The channel's word, one byte each (from the low end): the flag byte (0x10
   | 1 when the group's transmit parameter is 0), the enabled mark, the
   shaping type. */
struct Context {
    static constexpr ZV_U32 kFlag = 0, kEnabled = 8, kShaping = 16;
    ZV_U32 &word;
    ZV_U8 get(ZV_U32 at) const { return static_cast<ZV_U8>(word >> at); }
    void set(ZV_U32 at, ZV_U8 v) { word = (word & ~(0xFFu << at)) | ZV_U32{v} << at; }
};

Area &area(ZVI_channel_record &r) { return *reinterpret_cast<Area *>(r.protocol); }
Context context(ZVI_channel_record &r) { return Context{area(r).word}; }

/* What the queue node gives the channel. */
struct NodePart {
    ZV_U32 data_bus, bd_bus, fifo, mode;
};

uintptr_t ftd_host(ZV_U32 chip, ZV_U32 ftd)
{
    return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), ZVI_FTD_VBUS) + ftd;
}

bool present(ZV_U32 ftd) { return ftd != 0 && ftd != ZVI_FTD_NONE; }

ZVI_channel_ftd &ftds(ZVI_channel_record &r) { return r.ftd_set[ZVI_CH_FTD_PKT]; }

/* The channel's record and group when the handle names one of the module's
   transmit channels. */
struct TxChannel {
    ZVI_efm_module *m = nullptr;
    ZVI_efm_group *g = nullptr;
    ZVI_channel_record *r = nullptr;
};

TxChannel tx_channel_of(ZV_handle channel)
{
    TxChannel t;
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL || zvi::handle_subtype(channel) != kType)
        return t;
    ZVI_efm_module *m = ZVI_EfmModule(zvi::handle_chip(channel));
    ZVI_channel_record *r =
        m ? zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel)) : nullptr;
    if (!r || r->handle != channel || r->state != kState)
        return t;
    ZVI_efm_group *g = group_of(m, r->device);
    if (!g)
        return t;
    return TxChannel{m, g, r};
}

/* The ring of a host-mode channel and the FTD go back. */
void give_back(ZVI_channel_record &r)
{
    if (ZVI_host_ring *tx = area(r).host.ring) {
        ZVI_ind_ring ring{};
        ring.tx = tx;
        area(r).host.ring = nullptr;
        (void)ZVI_IndRingDelete(&ring, ZVI_RING_TX);
    }
    ZVI_channel_ftd &f = ftds(r);
    if (present(f.ftd))
        ZVI_FreeFTD(&r, kType);
    f = ZVI_channel_ftd{ZVI_FTD_NONE, ZVI_FTD_NONE, nullptr};
}

/* An IW channel's descriptor chain (from word 40) back to its FIFOs, or
   multicast descriptors to the multicast release; a chain the walk refuses
   gives nothing back. A put a full FIFO refuses leaves word 40 naming what
   is left (r.walk keeps where the walk stopped), and the retry gives back
   only that, the descriptor the word names as it stands. */
ZV_status chain_back(const zvi::Site &site, ZV_U32 chip, ZVI_channel_record &r, uintptr_t e)
{
    const ZV_U32 first = ftd::Ring::load(e);
    if (first == 0)
        return zvi::raise(site, ZV_ERR_MODE);
    const auto bus = zvi::serial::bd_bus(site, chip);
    if (!bus)
        return bus.status();
    const bool retry = r.walk.from != 0 && first == r.walk.from;
    if (!retry)
        r.walk = ZVI_channel_walk{};
    if (!retry && !ftd::Flags::not_fixed.load(e) && bus->holds(first))
        zvi::fbp::Info::multicast.update(bus->at(first), 0);
    if (ZV_status s =
            zvi::serial::bd_walk(site, bus.value(), first, zvi::serial::BdWalk{false, 0, true}, nullptr, &r.walk);
        ZV_ERROR_P(s)) {
        if (r.walk.from != 0)
            ftd::Ring::store(e, r.walk.from);
        return s;
    }
    ftd::Ring::store(e, 0);
    return ZV_OK;
}

} // namespace

extern "C" {

ZVI_channel_record *ZVI_EfmBondingTxChannelRecord(ZV_handle channel) { return tx_channel_of(channel).r; }

ZV_status ZVI_EfmBondingTxChannelCreate(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_group *g, ZV_handle qnode,
                                        const ZV_ch_efm_bonding *config, ZV_handle *channel)
{
    const zvi::Site site = ZVI_SITE;
    /* 1-2: every check before anything is taken. */
    if (!m || !g)
        return zvi::raise(site, ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (!config || !channel)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_ch_efm_bonding &cfg = *config;
    ZVI_qnode_record *node = zvi::handle_class(qnode) == ZVI_HANDLE_QNODE ? ZVI_RegistryQnodeGet(qnode) : nullptr;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!node || !(node->in_use & 1u) || !map)
        return zvi::raise(site, ZV_ERR_QNODE);
    const ZV_U32 kind = zvi::handle_subtype(qnode);
    NodePart q{};
    if (kind == ZVI_QNODE_KIND_HOST && cfg.iwmode != 1)
        q = NodePart{node->body.host.buffer_bus, node->body.host.ring_bus, 0, node->body.host.flag};
    else if (kind == ZVI_QNODE_KIND_IW && cfg.iwmode == 1)
        q = NodePart{node->pool ? node->pool->bus : 0u, ZVI_MemoryBusOfVirtualBus(map, kVbusFbp), node->fifo,
                     node->body.iw.flag};
    else
        return zvi::raise(site, ZV_ERR_QNODE);
    /* The queue check records the queue's type in the group's context: a
       refused create puts the context back. */
    const ZVI_device_record saved = g->tx_head;
    if (ZV_status s = ZVI_PktTqCheck(cfg.tx_shaping_type, cfg.tx_queue, &g->tx_head); ZV_ERROR_P(s)) {
        g->tx_head = saved;
        return s;
    }

    /* 3. */
    ZVI_channel_block *block = nullptr;
    ZV_handle h;
    if (cfg.pq_block != 0)
        h = zvi::module_call<&ZVI_service_ops::iw_pq_ch_allocate>(
            zvi::unconfigured(site, "ZVI_IwPQChAllocate", ZV_ERR_UNIMPLEMENTED), ZV_handle{cfg.pq_block},
            ZV_U32{cfg.pq_param}, chip, kType, g->handle, &block);
    else
        h = ZVI_ChannelAllocate(g->handle, ZVI_CH_HIER_NONE, 1, kType, &block);
    if (ZV_ERROR_P(h)) {
        g->tx_head = saved;
        return h;
    }
    const ZV_U32 index = zvi::handle_index(h);
    if (!block || !block->slots || index >= block->count) {
        g->tx_head = saved;
        return zvi::raise(site, ZV_ERR_HANDLE);
    }
    *channel = h;
    ZVI_channel_slot &slot = block->slots[index];
    ZVI_channel_record &r = slot.record;

    /* 4. */
    const ZV_U32 base = block->group[kPortGroup].base;
    r.handle = h;
    r.device = g->handle;
    r.l2_protocol = static_cast<ZV_U16>(kType);
    r.queue_index = static_cast<ZV_U16>(index >= base ? index - base : 0);
    area(r) = Area{};
    r.host_io.ring = 0;
    r.ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ZVI_FTD_NONE, ZVI_FTD_NONE, nullptr};
    r.mode_word = static_cast<ZV_U16>((cfg.iwmode & 1u) << 11 | (cfg.intmode & 1u) << 1 | (q.mode & 3u) << 8 |
                                      (q.bd_bus & 3u) << 4 | (q.data_bus & 3u) << 6);
    Context ctx = context(r);
    ctx.set(Context::kFlag, static_cast<ZV_U8>(g->config.tx_param == 0 ? 0x11 : 0x10));
    ctx.set(Context::kShaping, cfg.tx_shaping_type);
    ZV_U32 held = 0; /* IW mode: the descriptor taken from the node's FIFO */
    auto fail = [&](ZV_status st) {
        if (held)
            (void)ZVI_ZmmFifoPut(chip, ZVI_MemoryBusOfVirtualBus(map, kVbusFbp), q.fifo, held,
                                 ZVI_MemoryOffsetOfVirtualBus(map, kVbusFbp) + held, 1);
        give_back(r);
        (void)ZVI_ChannelHandleFree(h);
        g->tx_head = saved;
        *channel = 0;
        return st;
    };

    /* 5. */
    const ZV_U32 ftd = ZVI_GetFTD(&r, kType, cfg.tx_shaping_type);
    if (ftd == 0)
        return fail(zvi::raise(site, ZV_ERR_FTD));
    const uintptr_t e = ftd_host(chip, ftd);
    r.wheel_id = cfg.cwid;
    r.tx_queue = cfg.tx_queue;
    r.packet_mode = (r.packet_mode & ~ZVI_PKT_FLAGS_SHAPING) | (cfg.tx_shaping_type & ZVI_PKT_FLAGS_SHAPING);
    ZV_U32 wslot = 0, wheel = 0;
    if (cfg.tx_shaping_type >= 1 && cfg.tx_shaping_type <= 3)
        if (ZV_status st = ZVI_MapPktChToCw(chip, &wslot, &wheel, cfg.cwid); ZV_ERROR_P(st))
            return fail(st);
    ZV_U32 tq = cfg.tx_queue;
    ZV_U16 control = 0;
    if (ZV_status st = ZVI_PktConvertTq(chip, nullptr, &tq, &control, &g->tx_head, ZVI_EFM_PORT); ZV_ERROR_P(st))
        return fail(st);
    if (ZV_status st = ZVI_PopulateFtd(chip, &g->tx_head, e, r.queue_index, &r, m->max_tx_sdu, tq, wslot, wheel,
                                       control, cfg.tx_shaping_type,
                                       static_cast<const ZV_U32 *>(cfg.tx_shaping_params), ZVI_EFM_PORT,
                                       g->tx_head.type, 0);
        ZV_ERROR_P(st))
        return fail(st);
    if (cfg.tx_shaping_params)
        if (ZV_status st = ZVI_PacketChannelShapingParamsSave(&r, cfg.tx_shaping_params); ZV_ERROR_P(st))
            return fail(st);

    /* 6. */
    ZV_U32 ring_bus = 0;
    if (cfg.iwmode == 1) {
        ZV_U32 bd = 0;
        if (!ZVI_PktTxDescriptorTake(chip, q.fifo, q.data_bus, &bd))
            return fail(zvi::raise(site, ZV_ERR_ZMM_FIFO_GET));
        ring_bus = held = bd;
    } else {
        ZVI_ind_ring ring{};
        if (ZV_status st = ZVI_IndRingCreate(&ring, ZVI_RING_TX, node->body.host.ring_slot, nullptr, 0, 0, 0, 0,
                                             &ring_bus);
            ZV_ERROR_P(st))
            return fail(st);
        area(r).host.ring = ring.tx;
    }

    /* 7. */
    ftd::Head::store(e, 0xFFFFFFFFu);
    ftd::Group::store(e, 0);
    ftd::Flags::store(e, (cfg.iwmode & 1u) << 22 | (q.bd_bus & 3u) | (q.fifo & 0xFFu) << 12 | (q.data_bus & 3u) << 2);
    ftd::Word9::store(e, 0);
    ftd::Ring::store(e, ring_bus);
    ftd::Word11::store(e, 0);
    ftd::Mode::store(e, ftd::Mode::pack(ftd::Mode::half((q.mode & 0x3Fu) | (cfg.intmode & 1u) << 6)));
    ftd::Word13::store(e, 0);
    ftd::Word14::store(e, 0);
    ftd::Word15::store(e, 0);
    r.state = kState;
    return ZV_OK;
}

ZV_status ZVI_EfmBondingTxChannelModify(ZV_U32 chip, ZV_handle channel, ZV_U32 flags, const ZV_ch_efm_bonding *config)
{
    const zvi::Site site = ZVI_SITE;
    const TxChannel t = tx_channel_of(channel);
    if (!t.r || zvi::handle_chip(channel) != chip)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (flags & ~(kModTq | kModIntmode))
        return zvi::raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_channel_record &r = *t.r;
    const uintptr_t e = ftd_host(chip, ftds(r).ftd);
    /* The queue first: its refusal leaves the interrupt mode as it was. */
    if (flags & kModTq) {
        if (ZV_status s = ZVI_PktTqModify(chip, &t.g->tx_head, &r, e, config->tx_queue); ZV_ERROR_P(s))
            return s;
        r.tx_queue = config->tx_queue;
    }
    if (flags & kModIntmode) {
        ftd::Mode::intmode.update(e, config->intmode & 1u);
        r.mode_word = static_cast<ZV_U16>((r.mode_word & ~2u) | (config->intmode & 1u) << 1);
    }
    return ZV_OK;
}

ZV_status ZVI_EfmBondingTxChannelEnable(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const TxChannel t = tx_channel_of(channel);
    if (!t.r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_channel_record &r = *t.r;
    if ((r.mode_word & 0x800u) && !(r.flags & kFlagBound))
        return zvi::raise(site, ZV_ERR_IW_CHANNEL_NOT_BOUND);
    const ZV_U32 chip = zvi::handle_chip(channel);
    const uintptr_t e = ftd_host(chip, ftds(r).ftd);
    if (ftd::Control::enabled.load(e))
        return zvi::raise(site, ZV_ERR_CH_ALREADY_ENABLED);
    ftd::Mode::stop.update(e, 0);
    if (ZV_status s = ZVI_IssueFtdTxEnable(chip, ZVI_MemoryMapGet(chip), &r, ftds(r).ftd); ZV_ERROR_P(s))
        return s;
    context(r).set(Context::kEnabled, 1);
    return ZV_OK;
}

ZV_U32 ZVI_EfmBondingTxChannelIsEnabled(ZV_handle channel)
{
    const TxChannel t = tx_channel_of(channel);
    return t.r && context(*t.r).get(Context::kEnabled) ? 1u : 0u;
}

ZV_status ZVI_EfmBondingTxChannelDisable(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const TxChannel t = tx_channel_of(channel);
    if (!t.r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_channel_record &r = *t.r;
    Context ctx = context(r);
    if (!ctx.get(Context::kEnabled))
        return zvi::raise(site, ZV_ERR_CH_ALREADY_DISABLED);
    const ZV_U32 chip = zvi::handle_chip(channel);
    const uintptr_t e = ftd_host(chip, ftds(r).ftd);
    if (ctx.get(Context::kShaping) == ZVI_PKT_SHAPING_CIR_EIR) {
        if (ZV_status s = ZVI_IssueFtdTxDisable(chip, ZVI_MemoryMapGet(chip), &r, kDisableCode, ftds(r).ftd, 0, 0);
            ZV_ERROR_P(s))
            return s;
    } else {
        if (!ftd::Control::enabled.load(e))
            return zvi::raise(site, ZV_ERR_CH_ALREADY_DISABLED);
        ftd::Mode::stop.update(e, 1);
    }
    ctx.set(Context::kEnabled, 0);
    return ZV_OK;
}

ZV_status ZVI_EfmBondingTxChannelDelete(ZV_handle channel)
{
    if (ZV_status s = ZVI_EfmBondingTxChannelRelease(channel); ZV_ERROR_P(s))
        return s;
    return ZVI_ChannelHandleFree(channel);
}

ZV_status ZVI_EfmBondingTxChannelRelease(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const TxChannel t = tx_channel_of(channel);
    if (!t.r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_channel_record &r = *t.r;
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZVI_channel_ftd &f = ftds(r);
    /* The firmware may still read a descriptor it marks transmitting. */
    for (ZV_U32 d : {f.ftd, f.extension})
        if (present(d) && ftd::Control::enabled.load(ftd_host(chip, d)))
            return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
    if (present(f.ftd) && ftd::Flags::iw.load(ftd_host(chip, f.ftd)))
        if (ZV_status s = chain_back(site, chip, r, ftd_host(chip, f.ftd)); ZV_ERROR_P(s))
            return s;
    give_back(r);
    return ZV_OK;
}

void ZVI_EfmBondingTxChannelDisplay(ZV_handle) {}

void ZVI_EfmBondingTxChannelsRelease(ZV_U32 chip)
{
    const ZVI_channel_block *tx = zvi::find<zvi::slot::TxChannels>(chip);
    for (ZV_U32 i = 0; tx && tx->slots && i < tx->count; i++) {
        ZVI_channel_record &r = tx->slots[i].record;
        if (r.state != kState || zvi::handle_subtype(r.handle) != kType)
            continue;
        if (ZVI_host_ring *held = area(r).host.ring) {
            ZVI_ind_ring ring{};
            ring.tx = held;
            area(r).host.ring = nullptr;
            (void)ZVI_IndRingDelete(&ring, ZVI_RING_TX);
        }
    }
}

} // extern "C"
