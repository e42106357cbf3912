/*
 * Ethernet channels after their create: enable, the firmware's "stopped?"
 * question, disable, delete, and the release of interworking BD chains.
 *
 *   created (state bit 0)
 *     --ZVI_EnetChannelEnable (receive; fast: with the FMU FIFO's start)--> enabled (bit 1)
 *     --ZVI_PktChannelEnable (FTD channels: the PSU transmit enable)------> enabled
 *   enabled --ZVI_EnetChannelDisable--> disable requested (bit 1 clear):
 *            FMU FIFO disabled and flushed, or the descriptor's stop request set
 *   disable requested --firmware--> inactive (descriptor active bit clear)
 *   inactive --ZVI_EnetChannelDelete--> released (BDs, ring, FTD or FIFO,
 *            the device's receive or transmit slot, the free transmit count)
 *
 * Invariants:
 *  1. A delete releases nothing until the channel is known to be stopped:
 *     an enabled receive or FMU channel, and an FTD channel the firmware
 *     keeps active after a redirecting disable, are refused with
 *     ZV_ERR_CH_NOT_DISABLED and keep everything they hold.
 *  2. A BD chain is walked twice: first checked (every offset a BD of
 *     virtual bus 15's memory, no chain longer than the BDs there, no
 *     cycle), then given back. A chain that fails the check gives nothing
 *     back, so no BD ever reaches a FIFO twice.
 *  3. A BD's next offset is read before the BD goes back to its FIFO (the
 *     put clears its link, and the BD may be taken again at once).
 *  4. Every descriptor is reached through the channel's own FTD, or its own
 *     device's TCPT entry in the device's packet port group (the group the
 *     create wrote).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/enet/zvi_enet_channel"
#include "core/zvi_status.h"


#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_shared_buffer.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/objects/zvi_objects_init.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_enet_mac.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_1/enet/zvi_enet_channel_desc.h"
#include "layer_1/enet/zvi_enet_multi_class.h"
#include "zvl_access.h"
#include "layer_1/enet/zvi_enet_packet_calls.h"

namespace pkt = zvi::enet::pkt; /* the packet channels' services (zvi_enet_packet_calls.h) */

namespace {

using namespace zvi::enet_desc;
using zvi::enet::kNone;
using zvi::enet::Owner;
using zvi::enet::present;
using CM = ZVI_channel_service_ops;

constexpr ZV_U32 kFlagQatMark = 0x2u;     /* interworking flags: mark the QAT entry on an FMU disable */
constexpr ZV_U32 kQatWord7 = 0x1C;        /* QAT entry: the word holding the u16 at 30 */
constexpr ZV_U32 kQatDisabled = 0x20u;    /* u16 at 30 bit 5 */
constexpr ZV_U32 kBdBytes = 16;
constexpr ZV_U32 kShapingCirEir = 3;
constexpr ZV_U32 kMultiClassFirst = ZVI_DEV_CLASS, kMultiClassLast = ZVI_DEV_INTSW_CLASS;
constexpr ZV_U32 kG999Subtype = ZVI_DEVSUB_G999;

bool fmu_channel(const ZVI_channel_record &r) { return (r.packet_mode & ZVI_PKT_FLAGS_FMU_CHANNEL) != 0; }
ZV_U32 shaping_type(const ZVI_channel_record &r) { return r.packet_mode & ZVI_PKT_FLAGS_SHAPING; }
ZVI_channel_ftd &ftd_of(ZVI_channel_record &r) { return r.ftd_set[ZVI_CH_FTD_PKT]; }

ZVI_channel_record *record_of(const zvi::ChipContext &c, const zvi::Handle &h)
{
    return h.cls == ZVI_HANDLE_TX_CHANNEL ? c.find<zvi::slot::TxChannel>(h.index)
                                          : c.find<zvi::slot::RxChannel>(h.index);
}

/* ---- interworking BD chains ---------------------------------------------------------------- */

/* Virtual bus 15 as the BD walk sees it. */
struct BdBus {
    ZV_U32 chip;
    ZV_U8 zmm;      /* the ZMM of its bus */
    uintptr_t host; /* host address of bus address 0 */
    ZV_U32 base;    /* its memory: bus addresses base .. end - 1 */
    ZV_U32 end;

    bool holds(ZV_U32 offset) const
    {
        return offset >= base && offset < end && end - offset >= kBdBytes && (offset & 7u) == 0;
    }
    ZV_U32 capacity() const { return (end - base) / kBdBytes; }
    uintptr_t at(ZV_U32 offset) const { return host + offset; }
};

zvi::Result<BdBus> bd_bus(const zvi::Site &site, ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 vbank = ZVI_MemoryVbankOfVirtualBus(map, ZVI_VBUS_FBP);
    const ZVI_vbank *bank = vbank ? ZVI_RegistryVBank(vbank) : nullptr;
    if (!map || !bank || bank->end <= bank->base)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    return BdBus{chip, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP), ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP),
                 bank->base, bank->end};
}

/* Where a BD's sub-chain starts. */
ZV_U32 sub_chain(const BdBus &bus, ZV_U32 offset)
{
    const ZV_U32 pair = zvi::fbp::Pair::load(bus.at(offset));
    const ZV_U32 distance = zvi::fbp::Pair::distance.get(pair) * kBdBytes;
    return zvi::fbp::Pair::below.get(pair) ? offset - distance : offset + distance;
}

/* The BD after `offset` in its chain: 0 at the end. A sub-chain also ends at
   a BD marked last. */
ZV_U32 next_of(const BdBus &bus, ZV_U32 offset, bool sub)
{
    const uintptr_t bd = bus.at(offset);
    if (sub && zvi::fbp::Info::last.load(bd))
        return 0;
    return zvi::fbp::Link::load(bd);
}

/* Where the sub-chain of main BD `at` starts: at its pair, or, for the BD
   an interrupted release stopped at, where that release stopped in it; 0:
   none (or none left). */
struct SubChain {
    const BdBus &bus;
    ZVI_channel_walk resume; /* {0, 0}: a release from the chain's start */
    ZV_U32 of(ZV_U32 at) const
    {
        if (ZV_U32 sub = 0; zvi::channels::walk_resumes_sub(resume, at, &sub))
            return sub;
        return zvi::fbp::Info::matrix_first.load(bus.at(at)) ? sub_chain(bus, at) : 0;
    }
};

/* Checks one chain (and, for the main chain, every sub-chain): offsets in
   the bus, at most `budget` BDs in all, no cycle (Brent: the walker is
   compared with a mark that jumps ahead at powers of two, so a cycle is met
   within twice its length). */
bool chain_sound(const BdBus &bus, ZV_U32 first, ZV_U32 &budget, const SubChain *main)
{
    const bool sub = main == nullptr;
    ZV_U32 at = first, mark = first, power = 1, steps = 0;
    for (;;) {
        if (!bus.holds(at) || budget == 0)
            return false;
        budget--;
        if (main)
            if (const ZV_U32 s = main->of(at); s != 0 && !chain_sound(bus, s, budget, nullptr))
                return false;
        const ZV_U32 next = next_of(bus, at, sub);
        if (next == 0)
            return true;
        if (next == mark)
            return false;
        if (++steps == power) {
            mark = next;
            power *= 2;
            steps = 0;
        }
        at = next;
    }
}

/* One BD back where it belongs: busy cleared, then the multicast free list
   (multicast buffers, unless `own_fifo`) or its ZMM FIFO. */
ZV_status give_back(const zvi::Site &site, const BdBus &bus, ZV_U32 offset, bool own_fifo)
{
    using zvi::fbp::Info;
    const uintptr_t bd = bus.at(offset);
    const ZV_U32 info = Info::put(Info::load(bd), Info::busy(0));
    Info::store(bd, info);
    if (!own_fifo && Info::multicast.get(info))
        return zvi::module_call<&ZVI_service_ops::iw_mc_buffers_free>(
            zvi::unconfigured(site, "ZVI_IwMcBuffersFree", ZV_ERR_ZDRV), bus.chip, bd, Info::fifo.get(info),
            Info::bus.get(info));
    return ZVI_ZmmFifoPut(bus.chip, bus.zmm, Info::fifo.get(info), offset, bd, 1);
}

/* Every BD of a sound chain in the order it goes back, with whether it goes
   to its own FIFO (a BD heading a sub-chain does), its link and the main BD
   it belongs to; `each` ends the walk at its first refusal. */
template <typename Each> ZV_status each_bd(const BdBus &bus, ZV_U32 first, const SubChain &subs, Each &&each)
{
    for (ZV_U32 at = first; at != 0;) {
        const ZV_U32 next = next_of(bus, at, false);
        const bool heads = zvi::fbp::Info::matrix_first.load(bus.at(at)) != 0;
        for (ZV_U32 s = subs.of(at); s != 0;) {
            const ZV_U32 after = next_of(bus, s, true);
            if (ZV_status st = each(s, false, zvi::fbp::Link::load(bus.at(s)), at); ZV_ERROR_P(st))
                return st;
            s = after;
        }
        if (ZV_status st = each(at, heads, next, at); ZV_ERROR_P(st))
            return st;
        at = next;
    }
    return ZV_OK;
}

/* The chain from `first` back (resumed where `stopped` says when it names
   `first`); a put a full FIFO still refuses leaves the BD as it was (its
   link, which the put cleared, restored) and *stopped where the release
   stopped (the main BD not given back, where its sub-chain goes on). */
ZV_status release_chain(const zvi::Site &site, const BdBus &bus, ZV_U32 first, const SubChain &subs,
                        ZVI_channel_walk *stopped)
{
    using zvi::fbp::Info;
    /* A FIFO number no put would take, or a multicast copy whose shared
       buffer the release would refuse, refuses the chain before anything
       goes back; `met` counts the descriptors and copies given back before
       each one (a descriptor of two chains refuses the chain). */
    zvi::fbp::WalkMet met;
    const auto give_back_sound = [&](ZV_U32 offset, bool own_fifo, ZV_U32, ZV_U32) -> ZV_status {
        const uintptr_t bd = bus.at(offset);
        const ZV_U32 info = Info::load(bd);
        const bool released = !own_fifo && Info::multicast.get(info);
        return zvi::fbp::give_back_sound(bus.chip, bd, offset, Info::fifo.get(info), released ? 1 : 0, met);
    };
    if (ZV_status st = each_bd(bus, first, subs, give_back_sound); ZV_ERROR_P(st))
        return st;
    return each_bd(bus, first, subs, [&](ZV_U32 offset, bool own_fifo, ZV_U32 link, ZV_U32 main) {
        const ZV_status put = give_back(site, bus, offset, own_fifo);
        if (ZV_ERROR_P(put)) {
            zvi::fbp::Link::store(bus.at(offset), link);
            if (stopped)
                *stopped = zvi::channels::walk_stopped(main, offset, subs.of(main), subs.resume);
        }
        return put;
    });
}

/* ZVI_ReleaseAllIwBds with where a release a full FIFO interrupted stopped:
   on the way in, when it names `first`, the release goes on from there; on
   the way out {0, 0}, or where this one stopped. */
ZV_status release_iw_bds(ZV_U32 chip, ZV_U32 first_bd, ZVI_channel_walk *stopped)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_ReleaseAllIwBds", static_cast<ZV_U32>(__LINE__)};
    const ZVI_channel_walk resume =
        stopped && first_bd != 0 && stopped->from == first_bd ? *stopped : ZVI_channel_walk{};
    if (stopped)
        *stopped = ZVI_channel_walk{};
    if (first_bd == 0)
        return ZV_OK;
    const auto bus = bd_bus(site, chip);
    if (!bus)
        return bus.status();
    const SubChain subs{bus.value(), resume};
    ZV_U32 budget = bus.value().capacity();
    if (!chain_sound(bus.value(), first_bd, budget, &subs))
        return zvi::raise(site, ZV_ERR_ZDRV);
    return release_chain(site, bus.value(), first_bd, subs, stopped);
}

/* ---- devices and descriptors --------------------------------------------------------------- */

bool created(const Owner &o) { return o.entry && (o.entry->state & ZVI_DEVICE_STATE_CREATED); }
bool hierarchical(const Owner &o) { return o.main->flow_mode == 3; }

/* The mixed FTD's second half is in use. */
bool second_half(const ZVI_channel_record &r) { return present(r.ftd_set[ZVI_CH_FTD_PKT].extension); }

/* The FMU disable: mark the QAT entry, stop the FIFO. */
ZV_status fmu_stop(const zvi::Site &site, ZV_handle channel, const ZVI_channel_record &r, const Owner &o)
{
    if (r.flags & kFlagQatMark) {
        void *qat = ZVI_RegistryChannelGetQat(channel);
        if (!qat)
            return zvi::raise(site, ZV_ERR_NULL_PTR);
        const uintptr_t e = reinterpret_cast<uintptr_t>(qat);
        zvl_be_store32(e + kQatWord7, zvl_be_load32(e + kQatWord7) | kQatDisabled);
    }
    return hierarchical(o) ? ZVI_HwMixedFlowChannelDisable(channel) : ZVI_HwFastFlowChannelDisable(channel);
}

/* And the flush of what its FIFO still holds. */
ZV_status fmu_flush(ZV_handle channel)
{
    ZVI_enet_host_cmd record{};
    record.channel = channel;
    record.fifo = ZVI_HwChannelFifoNumGet(channel);
    return ZVI_HwEnetHostCmdFifoFlush(&record);
}

/* The receive-channel slot a receive channel holds. */
ZV_handle &rx_slot(const Owner &o)
{
    return zvi::device_record<ZVI_enet_device_record>(o.class_device && o.g999 ? o.own : o.main)->enet.rx_channel;
}

ZV_status delete_receive(const zvi::ChipContext &c, ZVI_channel_record &r, const Owner &o)
{
    ZVI_enet_channel *ctx = ZVI_EnetChannelContext(&r);
    if (zvi::module_value<&CM::l2pi_used>(0, c.index()) && ctx->chain != 0) {
        /* The host-queue descriptor the create took is where the device's
           host receive starts reading; each receive moves that read
           position on, giving back the descriptors behind it. What the
           channel holds starts at the read position: the anchor the last
           receive left (a descriptor the host holds with a fresh buffer of
           the pool: a matrix frame's pair behind it went back already, so
           it goes back alone), then what waits behind it. */
        ZV_U32 &position = zvi::device_record<ZVI_enet_device_record>(o.own)->enet.rx_position;
        ZV_U32 &start = position != 0 ? position : ctx->chain;
        const ZV_U32 anchor = start;
        const zvi::Site site = ZVI_SITE;
        const auto bus = bd_bus(site, c.index());
        if (!bus)
            return bus.status();
        /* (A BD an interrupted delete left the word naming goes back as it stands.) */
        const bool retry = r.walk.from != 0 && anchor == r.walk.from;
        if (!retry)
            r.walk = ZVI_channel_walk{};
        if (!retry && bus.value().holds(anchor))
            zvi::fbp::Info::update(bus.value().at(anchor), zvi::fbp::Info::matrix_first(0),
                                   zvi::fbp::Info::multicast(0));
        if (ZV_status s = release_iw_bds(c.index(), anchor, &r.walk); ZV_ERROR_P(s)) {
            /* a put a full FIFO refused: the word names what is left */
            if (r.walk.from != 0)
                start = r.walk.from;
            return s;
        }
        ctx->chain = 0;
        position = 0;
    }
    rx_slot(o) = kNone;
    /* A PCE interface that holds the channel would be told here; the chip's
       PCE record has no release entry, so nothing holds one. */
    return ZV_OK;
}

/* Step 6 of a transmit delete: the BDs or ring, then the FTD or the device's slot. */
ZV_status delete_descriptors(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r, const Owner &o)
{
    ZVI_channel_ftd &f = ftd_of(r);
    ZVI_enet_channel *ctx = ZVI_EnetChannelContext(&r);
    const uintptr_t desc = zvi::enet::descriptor(c, r, o);
    if (desc == 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U32 first = 0;
    bool fixed = false;
    if (hierarchical(o)) {
        first = FirstBd::load(desc);
        fixed = MixedWord::no_fixed.load(desc) == 0;
    } else if (Pool::iw.load(desc)) {
        first = o.main->flow_mode == 2 ? 0 : Bd::load(desc);
        fixed = Pool::no_fixed.load(desc) == 0;
    } else {
        ZVI_ind_ring ring{};
        ring.tx = ctx->host.tx.ring;
        (void)ZVI_IndRingDelete(&ring, 1);
        ctx->host.tx.ring = nullptr;
    }
    if (first != 0) {
        const auto bus = bd_bus(site, c.index());
        if (!bus)
            return bus.status();
        if (!bus.value().holds(first))
            return zvi::raise(site, ZV_ERR_ZDRV);
        /* The rule for the chain's first BD is for the one the firmware
           stopped at, not for one an interrupted delete left the word
           naming (r.walk): that one goes back as it stands. */
        const bool retry = r.walk.from != 0 && first == r.walk.from;
        if (!retry)
            r.walk = ZVI_channel_walk{};
        if (fixed && !retry)
            zvi::fbp::Info::update(bus.value().at(first), zvi::fbp::Info::matrix_first(0),
                                   zvi::fbp::Info::multicast(0));
        if (ZV_status s = release_iw_bds(c.index(), first, &r.walk); ZV_ERROR_P(s)) {
            /* a put a full FIFO refused: the word names what is left */
            if (r.walk.from != 0) {
                if (hierarchical(o))
                    FirstBd::store(desc, r.walk.from);
                else
                    Bd::store(desc, r.walk.from);
            }
            return s;
        }
        ctx->first_bd = 0;
    }
    if (!present(f.ftd)) {
        zvi::device_record<ZVI_enet_device_record>(o.main)->enet.channel2 = kNone;
    } else {
        if (hierarchical(o))
            pkt::mixed_ftd_free(&r, ZVI_CH_ENET);
        else
            pkt::ftd_free(&r, ZVI_CH_ENET);
        f.ftd = f.extension = kNone; /* given back once only */
    }
    return ZV_OK;
}

/* A CES-shaped channel's own FTD and the first interworking BD its create
   took, which the FTD's data-buffer word names as the firmware's anchor: the
   chain from that anchor goes back, then the FTD, each once. A chain that is
   not sound refuses the delete with nothing given back; a put a full FIFO
   refuses leaves the word naming the BD not given back, and the retry goes
   on from there. */
ZV_status delete_ces_shaping(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r)
{
    ZVI_channel_ftd &f = ftd_of(r);
    if (!(r.packet_mode & ZVI_ENET_CH_CES) || !present(f.ftd))
        return ZV_OK;
    const uintptr_t ftd = zvi::enet::ftd_host(c, f.ftd);
    if (ftd == 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (const ZV_U32 first = CesData::load(ftd); first != 0) {
        const auto bus = bd_bus(site, c.index());
        if (!bus)
            return bus.status();
        if (!bus.value().holds(first))
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status s = release_iw_bds(c.index(), first, &r.walk); ZV_ERROR_P(s)) {
            if (r.walk.from != 0)
                CesData::store(ftd, r.walk.from);
            return s;
        }
        CesData::store(ftd, 0);
    }
    ZVI_EnetChannelContext(&r)->first_bd = 0;
    pkt::ftd_free(&r, ZVI_CH_ENET);
    f.ftd = f.extension = kNone; /* given back once only */
    return ZV_OK;
}

} // namespace

namespace zvi::enet {

Result<Owner> owner_of(const Site &site, const ChipContext &c, ZV_handle device)
{
    Owner o;
    ZV_handle main = device;
    const ZV_U32 sub = handle_subtype(device);
    if (handle_class(device) == ZVI_HANDLE_DEVICE_2 && sub >= kMultiClassFirst && sub <= kMultiClassLast) {
        const ZVI_class_block *row = zvi::device::class_row(c, handle_index(device));
        if (!row || row->physical == 0)
            return Failure{raise(site, ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED)};
        const auto h = decode(device, class_set(ZVI_HANDLE_DEVICE_2));
        o.own = h ? zvi::device::record(c, *h) : nullptr;
        o.class_device = true;
        main = row->physical;
    }
    const auto h = decode(main, class_set(ZVI_HANDLE_DEVICE) | class_set(ZVI_HANDLE_DEVICE_2));
    if (!h || h->chip != c.index() || !zvi::device::in_range(h->index))
        return Failure{raise(site, ZV_ERR_DEVICE)};
    o.entry = &c.entry(h->index);
    o.main = zvi::entry_record<zvi::slot::Device>(o.entry);
    if (!o.main || (o.class_device && !o.own))
        return Failure{raise(site, ZV_ERR_DEVICE)};
    if (!o.class_device)
        o.own = o.main;
    o.g999 = handle_subtype(main) == kG999Subtype || o.main->type == ZVI_DEV_G999;
    return o;
}

uintptr_t ftd_host(const ChipContext &c, ZV_U32 address)
{
    return ZVI_MemoryOffsetOfVirtualBus(c.find<slot::Memory>(), ZVI_FTD_VBUS) + address;
}

uintptr_t descriptor(const ChipContext &c, const ZVI_channel_record &r, const Owner &o)
{
    const ZV_U32 ftd = r.ftd_set[ZVI_CH_FTD_PKT].ftd;
    if (present(ftd))
        return c.find<slot::Memory>() ? ftd_host(c, ftd) : 0;
    const ZV_U32 port = handle_index(o.main->port);
    if (port >= ZVI_PORT_LIMIT_HOLDERS)
        return 0;
    return pkt::global_tcpt_entry(c.index(), ZVI_pg_pkt[port], o.own);
}

ZV_status stop_and_wait(const Site &site, const ChipContext &c, ZV_handle channel, ZVI_channel_record &r,
                        const Owner &o, ZV_U32 ftd, ZV_U32 extension)
{
    const ZVI_host_cmd_record *hc = c.find<slot::HostCmd>();
    if (!hc || !hc->param_host)
        return raise(site, ZV_ERR_ZDRV);
    const ZV_U32 code = o.main->flow_mode == 3 ? ZVI_PSU_TX_DISABLE_HIER : ZVI_PSU_TX_DISABLE_ENET;
    if (ZV_status s = pkt::ftd_tx_disable(c.index(), c.find<slot::Memory>(), &r, code, ftd, 1, extension);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = pkt::psu_tx_host_cmd_check(hc->param_host); ZV_ERROR_P(s))
        return s;
    ZV_U32 a = kNone, b = kNone;
    const ZV_U32 again = ZVI_EnetChannelIsDisabled(channel, &r, &a, &b);
    if (ZV_ERROR_P(again))
        return again;
    return again == 1 ? ZV_status(ZV_OK) : raise(site, ZV_ERR_CH_NOT_DISABLED);
}

} // namespace zvi::enet

extern "C" {

ZV_status ZVI_EnetChannelEnable(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    const zvi::ChipContext c = h ? zvi::ChipContext::of(h->chip) : zvi::ChipContext{};
    ZVI_channel_record *r = c ? record_of(c, *h) : nullptr;
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_CH_NOT_INITIALIZED);
    r->state |= ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

ZV_U32 ZVI_EnetChannelIsDisabled(ZV_handle channel, ZVI_channel_record *r, ZV_U32 *ftd_out, ZV_U32 *extension_out)
{
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return 1;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (!c || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const auto owner = zvi::enet::owner_of(site, c, r->device);
    if (!owner)
        return owner.status();
    const Owner &o = owner.value();
    if (fmu_channel(*r)) {
        if (r->state & ZVI_CH_STATE_ENABLED)
            return 0;
        return o.main->flow_mode == 2 ? ZVI_FastFlowIsDisabled(r->fmu, c.index()) : 1;
    }
    const ZVI_channel_ftd &f = ftd_of(*r);
    if (!present(f.ftd) || !c.find<zvi::slot::Memory>())
        return 1;
    const uintptr_t host = zvi::enet::ftd_host(c, f.ftd);
    ZV_U32 answer = 1;
    if (Queue::active.load(host)) {
        if (ftd_out)
            *ftd_out = f.ftd;
        answer = 0;
    }
    if (shaping_type(*r) == kShapingCirEir) {
        bool second;
        if (hierarchical(o))
            second = second_half(*r) ? SecondQueue::active.load(host) != 0 : Queue::active.load(host) != 0;
        else
            second = present(f.extension) && Queue::active.load(zvi::enet::ftd_host(c, f.extension)) != 0;
        if (second) {
            if (extension_out)
                *extension_out = f.extension;
            answer = 0;
        }
    }
    return answer;
}

ZV_status ZVI_EnetChannelDisable(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, channel, zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL),
                               0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    const zvi::ChipContext c = zvi::ChipContext::of(h->chip);
    ZVI_channel_record *r = c ? record_of(c, *h) : nullptr;
    if (!r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (h->cls == ZVI_HANDLE_RX_CHANNEL) {
        r->state &= ~ZVI_CH_STATE_ENABLED;
        return ZV_OK;
    }
    const auto owner = zvi::enet::owner_of(site, c, r->device);
    if (!owner)
        return owner.status();
    const Owner &o = owner.value();
    if (!created(o))
        return zvi::raise(site, ZV_ERR_DEVICE);

    ZV_status result = ZV_OK;
    const ZVI_channel_ftd &f = ftd_of(*r);
    if (fmu_channel(*r)) {
        if (ZV_status s = fmu_stop(site, channel, *r, o); ZV_ERROR_P(s))
            return s;
        result = fmu_flush(channel); /* the FIFO is stopped whatever the flush answers */
    } else if (!present(f.ftd)) {
        const uintptr_t e = zvi::enet::descriptor(c, *r, o);
        if (e == 0)
            return zvi::raise(site, ZV_ERR_ZDRV);
        Queue::active.update(e, 1);
        Request::stop.update(e, 1);
    } else if (!c.find<zvi::slot::Memory>()) {
        return zvi::raise(site, ZV_ERR_ZDRV);
    } else if (hierarchical(o)) {
        const uintptr_t host = zvi::enet::ftd_host(c, f.ftd);
        MixedWord::stop.update(host, 1);
        const bool active = Queue::active.load(host) || (second_half(*r) && SecondQueue::active.load(host));
        if (!active) {
            r->state &= ~ZVI_CH_STATE_ENABLED;
            return zvi::raise(site, ZV_ERR_CH_ALREADY_DISABLED);
        }
    } else if (shaping_type(*r) == kShapingCirEir) {
        if (ZV_status s = pkt::ftd_tx_disable(c.index(), c.find<zvi::slot::Memory>(), r, ZVI_PSU_TX_DISABLE_ENET,
                                              f.ftd, 0, kNone);
            ZV_ERROR_P(s))
            return s;
    } else {
        const uintptr_t host = zvi::enet::ftd_host(c, f.ftd);
        if (!Queue::active.load(host))
            return zvi::raise(site, ZV_ERR_CH_ALREADY_DISABLED);
        Request::stop.update(host, 1);
    }
    r->state &= ~ZVI_CH_STATE_ENABLED;
    return result;
}

ZV_status ZVI_EnetChannelDelete(ZV_handle channel, ZVI_channel_record *r, ZV_U32 tx)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (!c || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const auto owner = zvi::enet::owner_of(site, c, r->device);
    if (!owner)
        return owner.status();
    const Owner &o = owner.value();

    ZV_U32 ftd = kNone, extension = kNone;
    ZV_U32 disabled = ZVI_EnetChannelIsDisabled(channel, r, &ftd, &extension);
    if (ZV_ERROR_P(disabled))
        return disabled;
    /* A receive channel stops with its disable, which clears its enabled bit. */
    if (!tx && (r->state & ZVI_CH_STATE_ENABLED))
        disabled = 0;
    if (disabled != 1) {
        if (!tx || fmu_channel(*r))
            return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
        if (ZV_status s = zvi::enet::stop_and_wait(site, c, channel, *r, o, ftd, extension); ZV_ERROR_P(s))
            return s;
    }

    if (!tx)
        return delete_receive(c, *r, o);
    if (zvi::handle_class(r->device) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(r->device) == ZVI_DEV_INTSW_CLASS) {
        /* An internal-switching channel has no FMU FIFO of its own: nothing
           to delete there; both counts its create took go back. */
        ZVI_enet_class_record *cls = nullptr;
        if (ZV_status s = ZVI_EnetMultiClassGetDeviceData(ZVI_RegistryGlobalLockGet(), r->device, &cls); ZV_ERROR_P(s))
            return s;
        cls->intsw_tx++;
        r->state &= ~ZVI_CH_STATE_EXISTS;
        zvi::device_record<ZVI_enet_device_record>(o.main)->enet.tx_channels2++;
        return ZV_OK;
    }
    if (fmu_channel(*r)) {
        if (ZV_status s = delete_ces_shaping(site, c, *r); ZV_ERROR_P(s))
            return s;
        if (o.main->flow_mode == 2)
            ZVI_ResThresholdClear(channel);
        if (ZV_status s = ZVI_HwFastFlowChannelDelete(channel); ZV_ERROR_P(s))
            return s;
        r->state &= ~ZVI_CH_STATE_EXISTS;
    } else if (ZV_status s = delete_descriptors(site, c, *r, o); ZV_ERROR_P(s)) {
        return s;
    }
    zvi::device_record<ZVI_enet_device_record>(o.main)->enet.tx_channels2++; /* the free transmit-channel count */
    if (hierarchical(o) && r->shaping_group != 0)
        return ZVI_HwShapingGroupReleaseChannel(r->shaping_group, channel);
    return ZV_OK;
}

ZV_status ZVI_ReleaseAllIwBds(ZV_U32 chip, ZV_U32 first_bd) { return release_iw_bds(chip, first_bd, nullptr); }

} // extern "C"
