/*
 * HDLC channels after their create: the firmware's "stopped?" question,
 * disable, modify, move and delete (see zvi_hdlc_channel.h).
 *
 *   created, running (transmit entry bit 7 at 0x06)
 *     --ZVI_HdlcChannelDisable--> stop requested (state bit 1 clear)
 *   stop requested --firmware--> stopped (bit 7 clear)
 *   any --ZVI_HdlcChannelDelete--> released: descriptors back to their FIFOs
 *        (checked walk), ring, FTD, the device's channel, the shaping group
 *
 * A modify that must change a running transmit channel's FTD stops it first
 * (PSU disable with redirect) and leaves it stopped.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/hdlc/zvi_hdlc_channel"
#include "core/zvi_status.h"

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/objects/zvi_objects_init.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_enet_host_cmd.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "layer_2/packet/core/zvi_bd_walk.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/core/zvi_pkt_tx.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/core/zvi_serial_bundle.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "layer_2/packet/hdlc/zvi_hdlc_parts.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

using zvi::hdlc::kNone;
using zvi::hdlc::present;

// Modify commands carrying a bit of this mask need a transmit channel with its own FTD, and they
// stop it first if it runs.
constexpr ZV_U32 kHdlcTxOnly = ZV_CH_HDLC_MOD_TX_ONLY;
constexpr ZV_U32 kHdlcFlowZeroPolls = 5000; /* the host-command bound: 5,000 polls of 1 us */
// Device indexes 1949 to 2204, 256 of them, are bundle links: the delete of their transmit channel
// is also reported through the bundle operations.
constexpr ZV_U32 kHdlcMlpppFirst = 1949, kHdlcMlpppLast = 2204;
constexpr ZV_U32 kHdlcMlpppPort = 39;
// A modify takes a new wheel id from this range; with a value outside it the channel keeps the
// wheel it has, and no error is raised.
constexpr ZV_U32 kHdlcWheelIdFirst = 0x80, kHdlcWheelIdLast = 0x87;
constexpr ZV_U16 kHdlcMixedControl = 0x4800;
constexpr ZV_U32 kHdlcBdMulticast = 0x02000000u, kHdlcBdSecondary = 0x20000000u;
// Bytes 0x18 up to 0x40 are ten 32-bit words, the part of an FTD that is carried over unchanged
// when a channel gets a new one.
constexpr ZV_U32 kHdlcEntryBytes = 0x40, kHdlcEntryTail = 0x18;

ZVI_channel_ftd &ftds(ZVI_channel_record &r) { return r.ftd_set[ZVI_CH_FTD_PKT]; }

ZV_U32 shaping_of(const ZVI_channel_record &r) { return r.packet_mode & ZVI_PKT_FLAGS_SHAPING; }

// A zero entry address counts as not running, so callers can pass the result of a failed lookup
// straight in.
bool hdlc_running(uintptr_t entry) { return entry && zvi::hdlc_tx::Control::enabled.load(entry) != 0; }

/* The channel record of a handle. */
ZVI_channel_record *hdlc_record(const zvi::ChipContext &c, ZV_handle channel)
{
    // Either direction is decoded here and the class then picks the table. A handle that names
    // another chip is refused, since its index would hit an unrelated record of this one.
    const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    if (!h || h->chip != c.index())
        return nullptr;
    return h->cls == ZVI_HANDLE_TX_CHANNEL ? c.find<zvi::slot::TxChannel>(h->index)
                                           : c.find<zvi::slot::RxChannel>(h->index);
}

/* The flow-mode-0 stop: the request bits, then the firmware's clearing of
   bit 7 at 0x06, bounded. */
ZV_status stop_device_entry(const zvi::Site &site, uintptr_t entry)
{
    using namespace zvi::hdlc_tx;
    // The enable bit is set before the stop is asked for, so a zero read below is the firmware's
    // answer to this request, even on an entry that was already idle.
    Control::enabled.update(entry, 1);
    Mode::stop.update(entry, 1);
    for (ZV_U32 poll = 0; poll < kHdlcFlowZeroPolls; poll++) {
        if (!Control::enabled.load(entry))
            return ZV_OK;
        ZVL_Delay(1);
    }
    // The loop delays after each failed read, so this last read catches an entry that the firmware
    // cleared during the final microsecond.
    return Control::enabled.load(entry) ? zvi::raise(site, ZV_ERR_CH_NOT_DISABLED) : ZV_status{ZV_OK};
}

/* Copies the protocol words 0x18-0x3F of one FTD to another. */
void copy_tail(uintptr_t from, uintptr_t to)
{
    // Goes word by word through the big-endian accessors, from 0x18 to 0x3C inclusive.
    for (ZV_U32 off = kHdlcEntryTail; off < kHdlcEntryBytes; off += 4)
        zvl_be_store32(to + off, zvl_be_load32(from + off));
}

/* The shaping modify of a flow-mode-1 channel: the new FTD is taken before
   the old one goes back, and populated; the protocol words follow it. */
ZV_status modify_ftd(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r, ZVI_serial_device &d,
                     const ZV_ch_hdlc &cfg)
{
    // Refused on both sides, before anything is taken: a device whose FTD is shared cannot give
    // one channel its own here, and a private one cannot become shared.
    if (zvi::hdlc::shared_ftd(d) || cfg.tx_shaping_type == ZV_CH_HDLC_SHAPING_SHARED)
        return zvi::raise(site, ZV_ERR_BAD_SHAPING_TYPE);
    // A copy, not a reference: ZVI_GetFTD works on the record itself, and the old numbers are
    // needed later, either to restore them or to free them.
    const ZVI_channel_ftd old = ftds(r);
    const ZV_U32 ftd = ZVI_GetFTD(&r, ZVI_CH_HDLC, cfg.tx_shaping_type);
    if (ftd == 0)
        return zvi::raise(site, ZV_ERR_FTD);
    // The way back for each failure after the new FTD is taken: ZVI_FreeFTD frees what the record
    // names, which is the new one at this point, and only then does the record get its old FTD
    // back. Swapping the two steps would free the FTD the channel still uses.
    const auto keep_old = [&](ZV_status s) {
        ZVI_FreeFTD(&r, ZVI_CH_HDLC);
        ftds(r) = old;
        return s;
    };
    const uintptr_t host = zvi::hdlc::ftd_host(c, ftd);
    ZV_U32 wslot = 0, wheel = 0;
    // Shaping types 1 to 3 need a slot and a wheel, found from the record's wheel id; for other
    // types both go into the new FTD as zero.
    if (cfg.tx_shaping_type >= 1 && cfg.tx_shaping_type <= 3)
        if (ZV_status s = ZVI_MapPktChToCw(c.index(), &wslot, &wheel, r.wheel_id); ZV_ERROR_P(s))
            return keep_old(s);
    if (ZV_status s = ZVI_PktTqCheck(cfg.tx_shaping_type, r.tx_queue, &d.head); ZV_ERROR_P(s))
        return keep_old(s);
    const ZV_U32 port = zvi::handle_index(d.head.port);
    // The conversion works in place on this copy, so the record keeps the channel's own queue
    // number for later modifies and for the delete.
    ZV_U32 tq = r.tx_queue;
    ZV_U16 control = 0;
    if (ZV_status s = ZVI_PktConvertTq(c.index(), nullptr, &tq, &control, &d.head, port); ZV_ERROR_P(s))
        return keep_old(s);
    if (ZV_status s = ZVI_PopulateFtd(c.index(), &d.head, host, r.queue_index, &r, d.tx_max_sdu, tq, wslot, wheel,
                                      control, cfg.tx_shaping_type,
                                      static_cast<const ZV_U32 *>(cfg.tx_shaping_params), port, d.head.type, 0);
        ZV_ERROR_P(s))
        return keep_old(s);
    // Must come after the populate, whose values in these words it replaces, and before the old
    // FTD is freed, since it is read here. An interrupt mode changed by the same modify was
    // written to the old FTD and reaches the new one this way.
    copy_tail(zvi::hdlc::ftd_host(c, old.ftd), host);
    // The live record already names the new FTD, so a throwaway copy naming the old one is handed
    // to ZVI_FreeFTD; passing the record itself would free the new one.
    ZVI_channel_record gone = r;
    gone.ftd_set[ZVI_CH_FTD_PKT] = old;
    ZVI_FreeFTD(&gone, ZVI_CH_HDLC);
    return ZV_OK;
}

/* The shaping modify of a hierarchical channel. */
ZV_status modify_mixed(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r,
                       ZVI_serial_device &d, const ZV_ch_hdlc &cfg, bool running)
{
    // The caller stops a running channel for a transmit-only command or for shaping as the sole
    // command. Shaping combined with, say, the interrupt mode and no transmit-only bit arrives
    // here still running and is refused.
    if (running)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_hdlc_channel *ctx = ZVI_HdlcChannelContext(&r);
    // Mode 0 is a hardware-mode group: the shaping is a property of the channel's FMU FIFO, so the
    // FTD is left alone.
    if (ZVI_FmuL2GroupModeGet(r.shaping_group) == 0)
        return ZVI_HwFastFlowChannelModify(&ctx->fmu, cfg.tx_shaping_type, cfg.tx_shaping_params);
    if (cfg.tx_cwid >= kHdlcWheelIdFirst && cfg.tx_cwid <= kHdlcWheelIdLast)
        r.wheel_id = cfg.tx_cwid;
    // Under a software-mode group a modify can change the parameters of the shaping but not its
    // type.
    if (cfg.tx_shaping_type != shaping_of(r))
        return zvi::raise(site, ZV_ERR_BAD_SHAPING_TYPE);
    ZV_U32 wslot = 0, wheel = 0;
    if (cfg.tx_shaping_type == 2 || cfg.tx_shaping_type == 3)
        if (ZV_status s = ZVI_MapPktChToCw(c.index(), &wslot, &wheel, r.wheel_id); ZV_ERROR_P(s))
            return s;
    // The mixed FTD is populated again in place, unlike in modify_ftd, so its number and its
    // extension stay the same and there is nothing to give back.
    const ZV_U32 ftd = ftds(r).ftd;
    if (!present(ftd))
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    // The FTD wants an absolute FIFO number, while the record holds the queue within its group.
    // With 8 FIFOs a group, group 5 and queue 3 give 8 * 5 + 3 = 43.
    const ZV_U32 queue = ZVI_FmuFifoGroupSizeGet() * zvi::handle_index(r.shaping_group) + r.tx_queue;
    return ZVI_PopulateMixedFtd(c.index(), zvi::hdlc::ftd_host(c, ftd), r.queue_index, &r, d.tx_max_sdu, queue, wslot,
                                wheel, kHdlcMixedControl, cfg.tx_shaping_type,
                                static_cast<const ZV_U32 *>(cfg.tx_shaping_params), d.head.type, r.shaping_group, 1);
}

/* The transmit descriptors of a deleted channel. */
ZV_status release_tx_descriptors(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r,
                                 ZVI_serial_device &d, uintptr_t entry, ZV_U32 direct, ZV_U32 a, ZV_U32 b)
{
    using namespace zvi::hdlc_tx;
    // Chooses between three owners of what is still queued: a descriptor chain named by the entry,
    // a ring of the bundle code, or the channel's own host ring. The chain is tested first, so the
    // direct arguments do not matter when there is one.
    ZVI_hdlc_channel *ctx = ZVI_HdlcChannelContext(&r);
    const ZV_U32 flow = d.head.flow_mode;
    const bool sw_group = flow == 3 && r.shaping_group && ZVI_FmuL2GroupModeGet(r.shaping_group) == 1;
    ZV_U32 first = 0;
    bool chain = false, clear_first = false;
    // A mixed FTD under a software-mode group keeps its chain in the head word; the other chained
    // entries keep theirs in the ring word. The same word is written back below if the walk stops
    // early.
    if (sw_group) {
        chain = true;
        first = Head::load(entry);
        clear_first = Group::mixed_bit7.load(entry) == 0;
    } else if (Flags::iw.load(entry) && flow != 2) {
        chain = true;
        first = Ring::load(entry);
        clear_first = Flags::not_fixed.load(entry) == 0;
    }
    if (chain) {
        // A chained entry is expected to name a descriptor even when nothing waits, so zero means
        // the entry is not in the state its flags claim.
        if (first == 0)
            return zvi::raise(site, ZV_ERR_MODE);
        const auto bus = zvi::serial::bd_bus(site, c.index());
        if (!bus)
            return bus.status();
        /* The rule for the chain's first descriptor is for the one the
           firmware stopped at, not for one an interrupted delete left the
           word naming (r.walk): that one goes back as it stands. */
        const bool retry = r.walk.from != 0 && first == r.walk.from;
        // A fresh delete starts with empty walk state. A repeated one keeps it, because the walk
        // goes on from what the record remembers.
        if (!retry)
            r.walk = ZVI_channel_walk{};
        // Takes the secondary and multicast bits out of the first descriptor before the walk reads
        // it, for example 0x22000010 becomes 0x00000010. The address is checked against the
        // descriptor memory first, since it comes from a word the firmware writes.
        if (clear_first && !retry && bus->holds(first)) {
            const uintptr_t bd = bus->at(first);
            zvi::fbp::Info::store(bd, zvi::fbp::Info::load(bd) & ~(kHdlcBdSecondary | kHdlcBdMulticast));
        }
        ctx->descriptor = 0;
        const ZV_status st =
            zvi::serial::bd_walk(site, bus.value(), first, zvi::serial::BdWalk{false, 0, true}, nullptr, &r.walk);
        // An interrupted walk leaves the descriptor it stopped at in r.walk.from. Storing it in
        // the entry makes the next delete start there and recognise itself as a retry, instead of
        // returning the earlier descriptors a second time.
        if (r.walk.from != 0) {
            if (sw_group)
                Head::store(entry, r.walk.from);
            else
                Ring::store(entry, r.walk.from);
        }
        return st;
    }
    // A direct link's ring belongs to the bundle code, so that code deletes it, and without its
    // operations the delete fails.
    if (direct) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        if (!ops || !ops->link_ring_delete)
            return zvi::raise(site, ZV_ERR_ZDRV);
        return ops->link_ring_delete(&r, a, b);
    }
    // The ring is taken out of the context before it is deleted, so a later
    // ZVI_HdlcChannelsRelease finds no pointer and does not delete it again.
    ZVI_ind_ring ring{};
    ring.tx = ctx->host.tx.ring;
    ctx->host.tx.ring = nullptr;
    return ZVI_IndRingDelete(&ring, ZVI_RING_TX);
}

} // namespace

namespace zvi::hdlc {

void move_queue(uintptr_t queue_half, ZV_handle target)
{
    // Keeps the queue's place within its group and the two low bits, and swaps the group. With 8
    // FIFOs a group, 0x00AE holds FIFO 43 and low bits 2; 43 % 8 is place 3, so a move to group 6
    // gives FIFO 51 and the word 0x00CE. The FIFO number has 14 bits of room.
    const ZV_U32 size = ZVI_FmuFifoGroupSizeGet();
    const ZV_U16 old = zvl_be_load16(queue_half);
    const ZV_U32 fifo = size * handle_index(target) + (ZV_U32{old} >> 2) % size;
    zvl_be_store16(queue_half, static_cast<ZV_U16>((fifo << 2) | (old & 3u)));
}

uintptr_t tx_entry(const ChipContext &c, const ZVI_channel_record &r, const ZVI_serial_device &d)
{
    // A channel with its own FTD is controlled there, and one without it in its device's entry of
    // the global table. Callers test the result for zero before they write through it.
    const ZV_U32 ftd = r.ftd_set[ZVI_CH_FTD_PKT].ftd;
    if (present(ftd))
        return ftd_host(c, ftd);
    return ZVI_PktGlobalTcptEntry(c.index(), group_of(r), &d.head);
}

// Stops a transmit channel and returns only once its entries read as stopped. Modify, move and
// delete call this before they change or free what the firmware reads.
ZV_status stop_and_wait(const Site &site, const ChipContext &c, ZVI_channel_record &r, ZV_U32 code)
{
    // The check of the command below reads its parameter area, so without one the stop is refused
    // before it is issued.
    const ZVI_host_cmd_record *hc = c.find<slot::HostCmd>();
    if (!hc || !hc->param_host)
        return raise(site, ZV_ERR_ZDRV);
    const ZVI_channel_ftd &f = r.ftd_set[ZVI_CH_FTD_PKT];
    if (ZV_status s = ZVI_IssueFtdTxDisable(c.index(), c.find<slot::Memory>(), &r, code, f.ftd, 1,
                                            present(f.extension) ? f.extension : kNone);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_PsuTxHostCmdCheck(hc->param_host); ZV_ERROR_P(s))
        return s;
    // The completed command is not taken as proof: the enable bits of the FTD and of its extension
    // are read again, and one that is still set fails the stop.
    ZV_U32 a = kNone, b = kNone;
    if (!ZVI_HdlcChannelIsDisabled(r.handle, &r, &a, &b))
        return raise(site, ZV_ERR_CH_NOT_DISABLED);
    // Cleared only now, so a failed stop leaves the record saying enabled.
    r.state &= ~ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

} // namespace zvi::hdlc

extern "C" {

// Answers 1 for stopped and 0 for running. A missing record or an unknown chip also answers 0, so
// callers treat a channel they cannot look at as one that still runs.
ZV_U32 ZVI_HdlcChannelIsDisabled(ZV_handle channel, ZVI_channel_record *r, ZV_U32 *ftd_out, ZV_U32 *extension_out)
{
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (!c || !r)
        return 0;
    // For a receive channel the record's state bit decides; no hardware entry is read.
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return (r->state & ZVI_CH_STATE_ENABLED) ? 0 : 1;
    const ZVI_serial_device *d = zvi::hdlc::device_of(c, r->device);
    const uintptr_t entry = d ? zvi::hdlc::tx_entry(c, *r, *d) : 0;
    ZV_U32 result = 1;
    // The outputs are written only for the parts found running, so callers preset them to kNone.
    if (hdlc_running(entry)) {
        if (ftd_out)
            *ftd_out = r->ftd_set[ZVI_CH_FTD_PKT].ftd;
        result = 0;
    }
    // A second FTD has its own enable bit and can outlast the first, so the channel counts as
    // stopped only when both are clear.
    const ZV_U32 extension = r->ftd_set[ZVI_CH_FTD_PKT].extension;
    if (present(extension) && hdlc_running(zvi::hdlc::ftd_host(c, extension))) {
        if (extension_out)
            *extension_out = extension;
        result = 0;
    }
    return result;
}

// Asks for the stop. With an FTD, success means that the request was made, and
// ZVI_HdlcChannelIsDisabled tells when the firmware has acted on it; a channel in its device's
// entry is waited for here. A receive channel is refused.
ZV_status ZVI_HdlcChannelDisable(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(channel) == ZVI_HANDLE_RX_CHANNEL)
        return zvi::raise(site, ZV_ERR_PKT_RX_DISABLE_NOT_ALLOWED);
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    ZVI_channel_record *r = c ? hdlc_record(c, channel) : nullptr;
    if (!r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_serial_device *d = zvi::hdlc::device_of(c, r->device);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);

    // A fast channel is disabled at its FMU FIFO rather than in a descriptor entry. If that fails,
    // the state bit stays set and nothing is flushed.
    if (ZVI_ChannelIsFastByRes(r)) {
        const ZV_status s =
            d->head.flow_mode == 3 ? ZVI_HwMixedFlowChannelDisable(channel) : ZVI_HwFastFlowChannelDisable(channel);
        if (ZV_ERROR_P(s))
            return s;
        /* Each flush names its own channel and FIFO. */
        ZVI_enet_host_cmd flush{};
        flush.channel = channel;
        flush.fifo = ZVI_HwChannelFifoNumGet(channel);
        // Cleared before the flush, because the FIFO is disabled by now even if the flush fails.
        r->state &= ~ZVI_CH_STATE_ENABLED;
        return ZVI_HwEnetHostCmdFifoFlush(&flush);
    }
    const ZVI_channel_ftd &f = ftds(*r);
    // No FTD of its own: the stop goes through the device's entry, and the state bit is cleared
    // after the firmware has answered.
    if (!present(f.ftd)) {
        const uintptr_t entry = zvi::hdlc::tx_entry(c, *r, *d);
        if (!entry)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status s = stop_device_entry(site, entry); ZV_ERROR_P(s))
            return s;
        r->state &= ~ZVI_CH_STATE_ENABLED;
        return ZV_OK;
    }
    const uintptr_t host = zvi::hdlc::ftd_host(c, f.ftd);
    if (d->head.flow_mode == 3) {
        // Read before the stop is requested, since the firmware may clear the bits right after it.
        // The second half's bit is read from the same FTD, and either half running counts.
        const bool was = hdlc_running(host) || (present(f.extension) && zvi::hdlc_tx::Word9::second_enabled.load(host));
        zvi::hdlc_tx::Group::stop.update(host, 1);
        r->state &= ~ZVI_CH_STATE_ENABLED;
        // A channel that was already stopped gets an error, but its stop bit and its state have
        // been written all the same.
        return was ? ZV_status{ZV_OK} : zvi::raise(site, ZV_ERR_CH_ALREADY_DISABLED);
    }
    // One stop bit in the FTD is enough for shaping types other than CIR/EIR; those channels go
    // through the PSU command below.
    if (shaping_of(*r) != ZVI_PKT_SHAPING_CIR_EIR) {
        const bool was = hdlc_running(host);
        zvi::hdlc_tx::Mode::stop.update(host, 1);
        r->state &= ~ZVI_CH_STATE_ENABLED;
        return was ? ZV_status{ZV_OK} : zvi::raise(site, ZV_ERR_CH_ALREADY_DISABLED);
    }
    // Unlike in stop_and_wait, the entry is not read back after the command, so the state bit
    // records a requested stop and not a confirmed one.
    if (ZV_status s = ZVI_IssueFtdTxDisable(c.index(), c.find<zvi::slot::Memory>(), r, ZVI_PSU_TX_DISABLE_HDLC, f.ftd,
                                            0, kNone);
        ZV_ERROR_P(s))
        return s;
    r->state &= ~ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

// Applies the command bits in a fixed order: checks, stop if needed, interrupt mode, shaping,
// queue. Receive channels and transmit channels without an FTD take their own shorter paths and
// return early. A channel stopped here is not started again.
ZV_status ZVI_HdlcChannelModify(ZV_handle channel, ZVI_channel_record *r, ZV_U32 command, const ZV_ch_hdlc *cfg)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (!c || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const bool tx = zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL;
    const bool has_ftd = present(ftds(*r).ftd);
    if ((command & kHdlcTxOnly) && (!tx || !has_ftd))
        return zvi::raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
    if (!cfg)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_serial_device *d = zvi::hdlc::device_of(c, r->device);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);

    if (!tx) {
        const ZVI_serial_group *t = zvi::serial::group_tables(c.index(), zvi::hdlc::group_of(*r));
        // A group without tables or a failed lookup gives zero, which is refused before the
        // updates below write to the entry.
        const uintptr_t e = t ? zvi::table_entry(t->hdlc_rcpt, r->queue_index, ZVI_HDLC_RCPT_BYTES) : 0;
        if (!e)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (command & ZV_CH_HDLC_MOD_INTMODE)
            zvi::hdlc_rx::Mode::intmode.update(e, cfg->intmode & 1u);
        // The limit is kept in the context as well as in the entry, because
        // ZVI_HdlcRxChannelIwBind zeroes the entry's limit when a binding ends and restores it
        // from the context at the next one.
        if (command & ZV_CH_HDLC_MOD_RX_LIMIT) {
            ZVI_HdlcChannelContext(r)->rx_limit = cfg->rx_limit;
            zvi::hdlc_rx::Mode::limit.update(e, cfg->rx_limit);
        }
        return ZV_OK;
    }
    if (!has_ftd && (d->head.flow_mode == 2 || d->head.flow_mode == 3)) {
        /* An FMU channel without a descriptor of its own (fast, or
           hierarchical under a hardware-mode group): its shaping is its FMU
           FIFO's, its interrupt mode its own record's. */
        if (command & ZV_CH_HDLC_MOD_SHAPING) {
            // A hierarchical channel has to be disabled by the caller first; a fast one, flow mode
            // 2, can be changed while it runs.
            if (d->head.flow_mode == 3 && (r->state & ZVI_CH_STATE_ENABLED))
                return zvi::raise(site, ZV_ERR_ZDRV);
            if (ZV_status s = ZVI_HwFastFlowChannelModify(&ZVI_HdlcChannelContext(r)->fmu, cfg->tx_shaping_type,
                                                          cfg->tx_shaping_params);
                ZV_ERROR_P(s))
                return s;
            // Recorded after the hardware has taken the change, so a refused one leaves the record
            // describing the shaping in force.
            r->packet_mode =
                (r->packet_mode & ~ZVI_PKT_FLAGS_SHAPING) | (cfg->tx_shaping_type & ZVI_PKT_FLAGS_SHAPING);
            if (ZV_status p = ZVI_PacketChannelShapingParamsSave(r, cfg->tx_shaping_params); ZV_ERROR_P(p))
                return p;
        }
        // Bit 1 of the mode word mirrors the interrupt mode and its other bits are kept: 0x0005
        // with intmode 1 becomes 0x0007. Only the lowest bit of intmode counts.
        if (command & ZV_CH_HDLC_MOD_INTMODE)
            r->mode_word = static_cast<ZV_U16>((r->mode_word & ~2u) | (cfg->intmode & 1u) << 1);
        return ZV_OK;
    }
    if (!has_ftd) {
        /* A flow-mode-0 channel: only its interrupt bit, in its device's entry. */
        if (command & ZV_CH_HDLC_MOD_SHAPING)
            return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
        if (command & ZV_CH_HDLC_MOD_INTMODE) {
            const uintptr_t entry = zvi::hdlc::tx_entry(c, *r, *d);
            if (!entry)
                return zvi::raise(site, ZV_ERR_ZDRV);
            zvi::hdlc_tx::Mode::intmode.update(entry, cfg->intmode & 1u);
            r->mode_word = static_cast<ZV_U16>((r->mode_word & ~2u) | (cfg->intmode & 1u) << 1);
        }
        return ZV_OK;
    }
    const ZV_U32 flow = d->head.flow_mode;
    /* A queue change is checked before the channel is stopped, so a refused
       one leaves it as it was: past a shaping group's FIFOs the mixed FTD
       would name another group's FIFO, past the device's eight queue types
       there is no queue to name. */
    if (command & ZV_CH_HDLC_MOD_TQ) {
        // Queue numbers start at zero, so the count itself is already out of range: with 8 queues,
        // 7 is the last one accepted.
        const ZV_U32 queues = flow == 3 ? ZVI_FmuFifoGroupSizeGet() : ZVI_TQ_TYPES;
        if (cfg->tx_tq >= queues)
            return zvi::raise(site, ZV_ERR_BAD_TRANSMIT_QUEUE);
        /* On an FMU-queued UTOPIA/POS-PHY port a queue past the port
           mode's queues would name the next PHY's FIFO. */
        if (flow == 1)
            if (ZV_status s = zvi::hdlc::upi_queue_check(c.index(), *d, cfg->tx_tq); ZV_ERROR_P(s))
                return s;
    }
    ZV_U32 a = kNone, b = kNone;
    bool running = !ZVI_HdlcChannelIsDisabled(channel, r, &a, &b);
    // An interrupt mode or queue change that carries no transmit-only bit leaves a running channel
    // running.
    if (((command & kHdlcTxOnly) || command == ZV_CH_HDLC_MOD_SHAPING) && running) {
        const ZV_U32 code = flow == 3 ? ZVI_PSU_TX_DISABLE_HIER : ZVI_PSU_TX_DISABLE_HDLC;
        if (ZV_status s = zvi::hdlc::stop_and_wait(site, c, *r, code); ZV_ERROR_P(s))
            return s;
        running = false;
    }
    const uintptr_t host = zvi::hdlc::ftd_host(c, ftds(*r).ftd);
    // Done before the shaping because a flow-mode-1 shaping change replaces this FTD and copies
    // its words from 0x18 on, the interrupt mode's among them, into the new one.
    if (command & ZV_CH_HDLC_MOD_INTMODE) {
        /* A mixed FTD's u16 at 0x30 is its second half's QAT index: the
           interrupt mode of a channel over a software-mode group is kept
           where the FMU set-up keeps it, its device's record. */
        if (flow == 3)
            d->head.if_mode = static_cast<ZV_U8>(cfg->intmode & 1u);
        else
            zvi::hdlc_tx::Mode::intmode.update(host, cfg->intmode & 1u);
        r->mode_word = static_cast<ZV_U16>((r->mode_word & ~2u) | (cfg->intmode & 1u) << 1);
    }
    if (command & ZV_CH_HDLC_MOD_SHAPING) {
        ZV_status s;
        // The flow mode decides where the shaping lives: 1 takes a new FTD, 2 changes the FMU
        // FIFO, 3 rewrites the mixed FTD in place.
        switch (flow) {
        case 1:
            s = modify_ftd(site, c, *r, *d, *cfg);
            break;
        case 2:
            s = ZVI_HwFastFlowChannelModify(&ZVI_HdlcChannelContext(r)->fmu, cfg->tx_shaping_type,
                                            cfg->tx_shaping_params);
            break;
        case 3:
            s = modify_mixed(site, c, *r, *d, *cfg, running);
            break;
        default:
            s = zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
            break;
        }
        if (ZV_ERROR_P(s))
            return s;
        r->packet_mode = (r->packet_mode & ~ZVI_PKT_FLAGS_SHAPING) | (cfg->tx_shaping_type & ZVI_PKT_FLAGS_SHAPING);
        if (ZV_status p = ZVI_PacketChannelShapingParamsSave(r, cfg->tx_shaping_params); ZV_ERROR_P(p))
            return p;
    }
    if (command & ZV_CH_HDLC_MOD_TQ) {
        // Looked up again, since the shaping step may have given the channel another FTD; the
        // address taken earlier would then be that of a freed one.
        const uintptr_t ftd = zvi::hdlc::ftd_host(c, ftds(*r).ftd);
        const ZV_status s = flow == 3 ? ZVI_PktMixTqModify(c.index(), r, ftd, cfg->tx_tq, cfg->tx_shaping_params,
                                                           r->shaping_group)
                                      : ZVI_PktTqModify(c.index(), &d->head, r, ftd, cfg->tx_tq);
        if (ZV_ERROR_P(s))
            return s;
        // Updated last. The shaping step above still populates with the old queue number, and this
        // step then moves the FTD to the new one.
        r->tx_queue = cfg->tx_tq;
    }
    return ZV_OK;
}

// Moves a hierarchical transmit channel to another shaping group at the same place within it. A
// running channel is stopped for the move and stays stopped.
ZV_status ZVI_HdlcChannelMove(ZV_handle group, ZV_handle channel, ZVI_channel_record *r)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL || !c || !r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_serial_device *d = zvi::hdlc::device_of(c, r->device);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (d->head.flow_mode != 3 || zvi::handle_class(group) != ZVI_HANDLE_SHAPING_GROUP)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    // Both groups have to be in mode 1: under a hardware-mode group there is no FTD whose queue
    // words could be rewritten.
    const ZV_U32 mode = ZVI_FmuL2GroupModeGet(group);
    if (mode != 1)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (mode != ZVI_FmuL2GroupModeGet(r->shaping_group))
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    if (!ZVI_ShapingGroupIsValid(group))
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZVI_channel_ftd &f = ftds(*r);
    if (!present(f.ftd))
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U32 a = kNone, b = kNone;
    if (!ZVI_HdlcChannelIsDisabled(channel, r, &a, &b))
        if (ZV_status s = zvi::hdlc::stop_and_wait(site, c, *r, ZVI_PSU_TX_DISABLE_HIER); ZV_ERROR_P(s))
            return s;
    // Kept because the record is overwritten next, and the release of the old group needs its
    // handle.
    const ZV_handle old = r->shaping_group;
    r->shaping_group = group;
    // The FMU part of the context holds its own copy of the group, which has to agree with the
    // record's.
    ZVI_HdlcChannelContext(r)->fmu.shaping_group = group;
    if (ZV_status s = ZVI_HwShapingGroupAssignChannel(group); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwShapingGroupReleaseChannel(old, channel); ZV_ERROR_P(s))
        return s;
    const uintptr_t host = zvi::hdlc::ftd_host(c, f.ftd);
    // The two halves of a mixed FTD lie 0x20 bytes apart, and each has its own queue word. Both
    // have to follow, or the second half would go on naming a FIFO of the old group.
    zvi::hdlc::move_queue(host + 0x04, group);
    if (present(f.extension))
        zvi::hdlc::move_queue(host + 0x24, group);
    return ZV_OK;
}

// Direction 0 deletes the receive side, other values the transmit side. Steps that can fail part
// way return before the device or the FTD is let go, so the same delete can be called again and go
// on.
ZV_status ZVI_HdlcChannelDelete(ZVI_channel_record *r, ZV_U16 direction, ZV_U16, ZV_U32 chip, ZV_U32 direct,
                                ZV_U32 direct_a, ZV_U32 direct_b)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_serial_device *d = zvi::hdlc::device_of(c, r->device);
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);

    if (direction == 0) {
        // Marks the receive entry as having no channel; devices on port 39 skip this. A missing
        // entry is passed over, so it does not hold up the rest of the delete.
        if (zvi::handle_index(d->head.port) != kHdlcMlpppPort) {
            const ZVI_serial_group *t = zvi::serial::group_tables(chip, zvi::hdlc::group_of(*r));
            if (const uintptr_t e = t ? zvi::table_entry(t->hdlc_rcpt, r->queue_index, ZVI_HDLC_RCPT_BYTES) : 0)
                zvi::hdlc_rx::Channel::none.update(e, ZVI_HDLC_RCPT_NO_CHANNEL);
        }
        if (d->head.type != ZVI_DEV_HSPOS_SERIAL) {
            ZVI_ind_ring ring{};
            ring.rx = reinterpret_cast<ZVI_host_rx_ring *>(r->host_io.ring);
            // Cleared before the ring is deleted, so ZVI_HdlcChannelsRelease does not find it and
            // delete it a second time.
            r->host_io.ring = 0;
            (void)ZVI_IndRingDelete(&ring, ZVI_RING_RX);
        } else if (ZVI_hdlc_channel *ctx = ZVI_HdlcChannelContext(r); ctx->descriptor != 0) {
            /* A high-speed POS channel on the L2PI took the descriptor its
               host queue starts at (and the firmware chains behind it):
               back to the FIFOs the descriptors name, through the checked
               walk. The host receive keeps the word on its anchor: the
               descriptor it holds with a fresh buffer of the pool, whose
               frame (a matrix frame's pair and the rest behind it) it gave
               back already. The anchor goes back alone, then what waits
               behind it. */
            const auto bus = zvi::serial::bd_bus(site, chip);
            if (!bus)
                return bus.status();
            /* (A descriptor an interrupted delete left the word naming goes
               back as it stands.) */
            const bool retry = r->walk.from != 0 && ctx->descriptor == r->walk.from;
            if (!retry)
                r->walk = ZVI_channel_walk{};
            // Without its matrix-first and multicast flags the anchor is returned as a single
            // descriptor. On a retry the word names another descriptor, whose flags still hold.
            if (!retry && bus->holds(ctx->descriptor))
                zvi::fbp::Info::update(bus->at(ctx->descriptor), zvi::fbp::Info::matrix_first(0),
                                       zvi::fbp::Info::multicast(0));
            if (ZV_status s =
                    zvi::serial::bd_walk(site, bus.value(), ctx->descriptor, {false, 0, true}, nullptr, &r->walk);
                ZV_ERROR_P(s)) {
                // The context takes over the descriptor the walk stopped at, which is how the next
                // delete recognises a retry. The device keeps its channel until the walk succeeds.
                if (r->walk.from != 0)
                    ctx->descriptor = r->walk.from;
                return s;
            }
            ctx->descriptor = 0;
        }
        d->rx_channel = ZVI_SERIAL_NO_CHANNEL;
        // A high-speed POS device keeps the receive channel in its head as well, and both have to
        // be reset.
        if (d->head.type == ZVI_DEV_HSPOS_SERIAL)
            d->head.rx_channel = ZVI_SERIAL_NO_CHANNEL;
        return ZV_OK;
    }

    ZVI_channel_ftd &f = ftds(*r);
    const ZV_U32 flow = d->head.flow_mode;
    /* A channel under a hardware-mode group (or a fast one) has only its
       FMU FIFO: no descriptor entry to walk, nor one to find. */
    const bool hw_group = flow == 3 && r->shaping_group && ZVI_FmuL2GroupModeGet(r->shaping_group) == 0;
    const uintptr_t entry = !hw_group && flow != 2 ? zvi::hdlc::tx_entry(c, *r, *d) : 0;
    if (!hw_group && flow != 2 && !entry)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U32 a = kNone, b = kNone;
    // The firmware must be off the FTD before its descriptors go back to their FIFOs; otherwise it
    // could send from ones already given to someone else.
    if (present(f.ftd) && !ZVI_HdlcChannelIsDisabled(r->handle, r, &a, &b)) {
        const ZV_U32 code = flow == 3 ? ZVI_PSU_TX_DISABLE_HIER : ZVI_PSU_TX_DISABLE_HDLC;
        if (ZV_status s = zvi::hdlc::stop_and_wait(site, c, *r, code); ZV_ERROR_P(s))
            return s;
    }
    const bool fast = ZVI_ChannelIsFastByRes(r) != 0;
    if (fast)
        if (ZV_status s = ZVI_HwFastFlowChannelDelete(r->handle); ZV_ERROR_P(s))
            return s;
    // Comes before the FTD is freed, since the entry names the chain. An error returns here with
    // the FTD still held, so a repeated delete can go on from it.
    if (!hw_group && flow != 2)
        if (ZV_status s = release_tx_descriptors(site, c, *r, *d, entry, direct, direct_a, direct_b); ZV_ERROR_P(s))
            return s;

    if (!present(f.ftd)) {
        d->tx_channel = ZVI_SERIAL_NO_CHANNEL;
    } else if (zvi::hdlc::shared_ftd(*d)) {
        // A shared FTD stays with the device, and the channel just gives up its queue bit: queue 3
        // turns a mask of 0x0F into 0x07.
        d->head.eqos_mask = static_cast<ZV_U8>(d->head.eqos_mask & ~(1u << (r->tx_queue & 7u)));
    } else if (flow == 3) {
        ZVI_FreeMixedFTD(r, ZVI_CH_HDLC);
    } else {
        ZVI_FreeFTD(r, ZVI_CH_HDLC);
    }
    // Without this the record would still name a freed FTD, and present() would accept it.
    f = ZVI_channel_ftd{kNone, kNone, nullptr};
    const ZV_U32 device_index = zvi::handle_index(r->device);
    // The bundle code is told after the FTD has been released; if its operations are not there,
    // the step is skipped.
    if (device_index >= kHdlcMlpppFirst && device_index <= kHdlcMlpppLast)
        if (const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops(); ops && ops->link_deleted)
            ops->link_deleted(chip, r);
    // Last, because the group's mode was needed above to choose the entry and the chain. Its
    // status becomes the result of the delete.
    if (flow == 3 && r->shaping_group)
        return ZVI_HwShapingGroupReleaseChannel(r->shaping_group, r->handle);
    return ZV_OK;
}

// Deletes the host rings that a chip's channels still hold. It stops no channel and frees no FTD
// or descriptor chain, and an unknown chip is a no-op.
void ZVI_HdlcChannelsRelease(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return;
    for (const bool tx : {false, true}) {
        const ZVI_channel_block &block = tx ? c.block().tx_channels : c.block().rx_channels;
        for (ZV_U32 i = 0; block.slots && i < block.count; i++) {
            ZVI_channel_record *r = &block.slots[i].record;
            ZVI_serial_device *d = zvi::hdlc::device_of(c, r->device);
            // Skips slots whose device is not found, and high-speed POS devices, whose receive
            // side holds a descriptor chain instead of a ring.
            if (!d || d->head.type == ZVI_DEV_HSPOS_SERIAL)
                continue;
            ZVI_ind_ring ring{};
            // The device has to name this very channel, so a record left over from an earlier
            // channel of the device does not release a ring.
            if (!tx && d->rx_channel == r->handle && r->host_io.ring) {
                ring.rx = reinterpret_cast<ZVI_host_rx_ring *>(r->host_io.ring);
                r->host_io.ring = 0;
                (void)ZVI_IndRingDelete(&ring, ZVI_RING_RX);
            } else if (tx && d->tx_channel == r->handle) {
                ZVI_hdlc_channel *ctx = ZVI_HdlcChannelContext(r);
                // Null after a delete has already taken the ring.
                if (!ctx->host.tx.ring)
                    continue;
                ring.tx = ctx->host.tx.ring;
                ctx->host.tx.ring = nullptr;
                (void)ZVI_IndRingDelete(&ring, ZVI_RING_TX);
            }
        }
    }
}

// Finds the L2IWT entry of a receive channel and, if asked, its receive entry. Both outputs are
// zeroed before the later checks, so those failures leave no stale address behind.
ZV_status ZVI_HdlcRxChannelL2iwt(ZV_U32 chip, const ZVI_channel_record *r, uintptr_t *entry, uintptr_t *rcpt)
{
    const zvi::Site site = ZVI_SITE;
    if (!r || !entry)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *entry = 0;
    if (rcpt)
        *rcpt = 0;
    /* Only a channel on its PHY's receive entry owns the PHY's L2IWT entry:
       a high-speed POS channel's entries are its interface's, and a bundle
       channel's index is the bundle's, not a PHY of the group. */
    if (!(r->state & ZVI_HDLC_CH_OWNS_ENTRY))
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    const ZV_U32 g = zvi::hdlc::group_of(*r);
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const ZVI_serial_group *t = zvi::serial::group_tables(chip, g);
    const uintptr_t receive = t ? zvi::table_entry(t->hdlc_rcpt, r->queue_index, ZVI_HDLC_RCPT_BYTES) : 0;
    // The index is checked against the size of the group's table before the address is formed as
    // base plus index times entry size, so index 0 gives the base itself.
    if (!groups || g >= ZVI_PORT_GROUPS || groups[g].l2iwt == 0 || r->queue_index >= groups[g].l2iwt_entries ||
        receive == 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *entry = groups[g].l2iwt + uintptr_t{r->queue_index} * ZVI_L2IWT_ENTRY_BYTES;
    if (rcpt)
        *rcpt = receive;
    return ZV_OK;
}

// Ties a receive channel to an interworking FIFO, or with join 0 unties it. Calling it again with
// another FIFO replaces the binding.
ZV_status ZVI_HdlcRxChannelIwBind(ZV_handle channel, ZV_U32 join, ZV_U16 buffer_size, ZV_U32 fifo)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(channel);
    ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(chip, zvi::handle_index(channel));
    // The record has to carry this same handle; a matching index alone could belong to a later
    // channel in the same slot.
    if (!r || zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || r->handle != channel)
        return zvi::raise(site, ZV_ERR_HANDLE);
    uintptr_t entry = 0, rcpt = 0;
    // Also the gate for the channel type: one that does not own its PHY's entry is refused here,
    // for join and for untie alike.
    if (ZV_status s = ZVI_HdlcRxChannelL2iwt(chip, r, &entry, &rcpt); ZV_ERROR_P(s))
        return s;
    using namespace zvi::hdlc_rx;
    if (!join) {
        // Only the entry's limit is zeroed. The configured value stays in the context for the next
        // join.
        Mode::limit.update(rcpt, 0);
        return ZV_OK;
    }
    Channel::iw_buffer.update(rcpt, buffer_size);
    Mode::limit.update(rcpt, ZVI_HdlcChannelContext(r)->rx_limit);
    /* Set, not merged: a binding through another queue node names its FIFO alone. */
    Mode::iw_fifo.update(rcpt, fifo);
    ZVI_MpLinkIwBufferSizeSet(r->device, buffer_size);
    return ZV_OK;
}

} // extern "C"
