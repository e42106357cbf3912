/*
 * Ethernet channels after their create: modify (interrupt mode, transmit
 * shaping, traffic queue), move to another software-mode shaping group,
 * queue depth, and the forced software queueing of a device's receive side.
 *
 * Invariants:
 *  1. Anything that rewrites a transmit descriptor the firmware may be
 *     reading (bits 0x8000FFFF and a shaping-only modify, a move) runs on a
 *     stopped channel: an active FTD channel is stopped first (redirecting
 *     PSU disable, then its completion); an enabled FMU channel, which no
 *     PSU command stops, is refused with ZV_ERR_CH_NOT_DISABLED.
 *  2. A channel never names an FTD it gave back: a flow-mode-1 shaping
 *     change returns the old FTD and records "none" before it asks for the
 *     new one, so a failure leaves no FTD for a later delete to free twice.
 *  3. A move changes the channel's group (record, FMU part, group counts)
 *     and the FIFO part of its queue words together; the calendar-wheel slot
 *     and the FIFO's place in its group stay.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/enet/zvi_enet_channel"
#include "core/zvi_status.h"

#include <array>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_services.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_1/enet/zvi_enet_channel_desc.h"
#include "zvl_access.h"
#include "layer_1/enet/zvi_enet_packet_calls.h"

namespace pkt = zvi::enet::pkt; /* the packet channels' services (zvi_enet_packet_calls.h) */

namespace {

using namespace zvi::enet_desc;
using zvi::enet::kNone;
using zvi::enet::Owner;
using zvi::enet::present;
using CM = ZVI_channel_service_ops;

constexpr ZV_U32 kModInterrupt = ZV_CH_ENET_MOD_INTMODE;
constexpr ZV_U32 kModShaping = ZV_CH_ENET_MOD_SHAPING;
constexpr ZV_U32 kModQueue = ZV_CH_ENET_MOD_TQ;
constexpr ZV_U32 kModFtdOnly = ZV_CH_ENET_MOD_FTD_ONLY;
constexpr ZV_U16 kModeInterrupt = 0x2u;     /* mode word bit 1 */
constexpr ZV_U8 kWheelFirst = 0x80, kWheelLast = 0x87;
constexpr ZV_U16 kMixedControl = 0x4800;
constexpr ZV_U32 kSwGroup = 1;              /* L2 group mode: software */
constexpr ZV_U8 kFlowFtd = 1, kFlowFast = 2, kFlowHier = 3;
constexpr ZV_U32 kFlagQatEntry = 0x8u;      /* interworking flags bit 3: the channel has a QAT entry */
/* The create's descriptor words, from the word at 24 to the u16 at 48:
   carried into a new FTD when a shaping change replaces the old one. */
constexpr ZV_U32 kCreateWordsFrom = 24, kCreateWords = 7;

bool modify_fmu_channel(const ZVI_channel_record &r) { return (r.packet_mode & ZVI_PKT_FLAGS_FMU_CHANNEL) != 0; }
ZVI_channel_ftd &modify_ftd_of(ZVI_channel_record &r) { return r.ftd_set[ZVI_CH_FTD_PKT]; }

/* Stops an active channel before its descriptor changes (invariant 1). */
ZV_status stopped(const zvi::Site &site, const zvi::ChipContext &c, ZV_handle channel, ZVI_channel_record &r,
                  const Owner &o)
{
    ZV_U32 ftd = kNone, extension = kNone;
    const ZV_U32 disabled = ZVI_EnetChannelIsDisabled(channel, &r, &ftd, &extension);
    if (ZV_ERROR_P(disabled))
        return disabled;
    if (disabled == 1)
        return ZV_OK;
    if (modify_fmu_channel(r))
        return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
    return zvi::enet::stop_and_wait(site, c, channel, r, o, ftd, extension);
}

/* A new FTD for a flow-mode-1 channel whose shaping type changes. */
ZV_status replace_ftd(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r, const Owner &o,
                      ZV_U8 type, const ZV_U32 *params)
{
    ZVI_channel_ftd &f = modify_ftd_of(r);
    std::array<ZV_U32, kCreateWords> words{};
    if (present(f.ftd))
        ZVI_MEM_ARRAY_GET(words.data(), zvi::enet::ftd_host(c, f.ftd) + kCreateWordsFrom, kCreateWords);
    pkt::ftd_free(&r, ZVI_CH_ENET);
    f.ftd = f.extension = kNone; /* invariant 2 */
    const ZV_U32 ftd = pkt::ftd_get(&r, ZVI_CH_ENET, type);
    if (ftd == 0)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    const uintptr_t host = zvi::enet::ftd_host(c, ftd);
    ZVI_memcpy_pc_to_win(host + kCreateWordsFrom, words.data(), kCreateWords * 4);

    ZV_U32 slot = 0, wheel = 0;
    if (type == ZVI_PKT_SHAPING_RATE)
        if (ZV_status s = pkt::cw_map(c.index(), &slot, &wheel, r.wheel_id); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = pkt::tq_check(type, r.tx_queue, o.main); ZV_ERROR_P(s))
        return s;
    const ZV_U32 port = zvi::handle_index(o.main->port);
    ZV_U32 tq = r.tx_queue;
    ZV_U16 control = 0;
    if (ZV_status s = pkt::tq_convert(c.index(), nullptr, &tq, &control, o.main, port); ZV_ERROR_P(s))
        return s;
    const ZV_U16 max_sdu = zvi::device_record<ZVI_enet_device_record>(o.main)->enet.max_sdu;
    return pkt::ftd_populate(c.index(), o.main, host, r.queue_index, &r, max_sdu, tq, slot, wheel, control,
                             type, params, port, o.main->type, 0);
}

/* A hierarchical channel on a software-mode group: its mixed FTD again. */
ZV_status repopulate_mixed(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r, const Owner &o,
                           const ZV_ch_enet &cfg)
{
    if (cfg.tx_cwid >= kWheelFirst && cfg.tx_cwid <= kWheelLast)
        r.wheel_id = cfg.tx_cwid;
    if (cfg.tx_shaping_type != (r.packet_mode & ZVI_PKT_FLAGS_SHAPING))
        return zvi::raise(site, ZV_ERR_BAD_SHAPING_TYPE);
    ZV_U32 slot = 0, wheel = 0;
    if (cfg.tx_shaping_type == ZVI_PKT_SHAPING_RATE_BURST || cfg.tx_shaping_type == ZVI_PKT_SHAPING_CIR_EIR)
        if (ZV_status s = pkt::cw_map(c.index(), &slot, &wheel, r.wheel_id); ZV_ERROR_P(s))
            return s;
    const ZV_U32 fifo = ZVI_FmuFifoGroupSizeGet() * zvi::handle_index(r.shaping_group) + r.tx_queue;
    const ZVI_channel_ftd &f = modify_ftd_of(r);
    if (!present(f.ftd))
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    const ZV_U16 max_sdu = zvi::device_record<ZVI_enet_device_record>(o.main)->enet.max_sdu;
    return pkt::mixed_ftd_populate(c.index(), zvi::enet::ftd_host(c, f.ftd), r.queue_index, &r, max_sdu,
                                   fifo, slot, wheel, kMixedControl, cfg.tx_shaping_type,
                                   static_cast<const ZV_U32 *>(cfg.tx_shaping_params), o.main->type, r.shaping_group,
                                   1);
}

/* A hierarchical channel's mixed FTD holds no interrupt mode (its u16 at 48
   is the second half's QAT index): the mode is where the FMU mixed-flow
   set-up keeps it for all the device's hierarchical channels, the device's
   record and, without the L2PI, its port group's per-PHY word (bit 6). */
void mixed_intmode_keep(const zvi::ChipContext &c, ZVI_device_record &d, ZV_U32 mode)
{
    d.if_mode = static_cast<ZV_U8>(mode);
    if (zvi::module_value<&CM::l2pi_used>(0, c.index()) != 0)
        return;
    const ZV_U32 port = zvi::handle_index(d.port);
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    if (!groups || port >= ZVI_PORT_LIMIT_HOLDERS || ZVI_pg_pkt[port] >= ZVI_PORT_GROUPS ||
        d.phy >= ZVI_PORT_GROUP_PHY_WORDS)
        return;
    ZV_U16 &word = groups[ZVI_pg_pkt[port]].phy_word[d.phy];
    word = static_cast<ZV_U16>((word & ~(1u << 6)) | mode << 6);
}

ZV_status modify_shaping(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r, const Owner &o,
                         const ZV_ch_enet &cfg)
{
    const auto *params = static_cast<const ZV_U32 *>(cfg.tx_shaping_params);
    ZV_status s;
    switch (o.main->flow_mode) {
    case kFlowFast:
        if (!r.fmu)
            return zvi::raise(site, ZV_ERR_ZDRV);
        s = ZVI_HwFastFlowChannelModify(r.fmu, cfg.tx_shaping_type, cfg.tx_shaping_params);
        break;
    case kFlowHier:
        if (r.state & ZVI_CH_STATE_ENABLED)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZVI_FmuL2GroupModeGet(r.shaping_group) == kSwGroup)
            s = repopulate_mixed(site, c, r, o, cfg);
        else if (!r.fmu)
            return zvi::raise(site, ZV_ERR_ZDRV);
        else
            s = ZVI_HwFastFlowChannelModify(r.fmu, cfg.tx_shaping_type, cfg.tx_shaping_params);
        break;
    case kFlowFtd:
        s = replace_ftd(site, c, r, o, cfg.tx_shaping_type, params);
        break;
    default:
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    }
    if (ZV_ERROR_P(s))
        return s;
    r.packet_mode = (r.packet_mode & ~ZVI_PKT_FLAGS_SHAPING) | (cfg.tx_shaping_type & ZVI_PKT_FLAGS_SHAPING);
    return pkt::shaping_params_save(&r, params);
}

} // namespace

extern "C" {

ZV_status ZVI_EnetChannelModify(ZV_handle channel, ZVI_channel_record *r, ZV_U32 command, void *config)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (!c || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const auto *cfg = static_cast<const ZV_ch_enet *>(config);
    const bool tx = zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL;
    const bool has_ftd = present(modify_ftd_of(*r).ftd);
    if ((command & kModFtdOnly) && (!tx || !has_ftd))
        return zvi::raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
    if (!cfg)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const auto owner = zvi::enet::owner_of(site, c, r->device);
    if (!owner)
        return owner.status();
    const Owner &o = owner.value();

    const ZV_U16 interrupt = (cfg->intmode & 1u) ? kModeInterrupt : 0;
    if (!tx) {
        if (command & kModInterrupt)
            r->mode_word = static_cast<ZV_U16>((r->mode_word & ~kModeInterrupt) | interrupt);
        return ZV_OK;
    }
    /* The create's bound, checked before the channel is stopped so that a
       refused change leaves it running: a queue past the device's transmit
       channels would name another group's FIFO. */
    if ((command & kModQueue) && present(modify_ftd_of(*r).ftd) &&
        cfg->tx_tq >= zvi::device_record<ZVI_enet_device_record>(o.main)->enet.tx_channels)
        return zvi::raise(site, ZV_ERR_ENET_CH_TX_TQ_OVERFLOW);
    if ((command & kModFtdOnly) || command == kModShaping)
        if (ZV_status s = stopped(site, c, channel, *r, o); ZV_ERROR_P(s))
            return s;

    if (command & kModInterrupt) {
        const bool feature = ZVI_DpsFeatureCheckStatus(c.index(), 1, o.main->port, ZVI_HwHspiType()) != 0;
        if (feature && o.entry && (o.entry->state & ZVI_DEVICE_STATE_ENABLED))
            return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
        /* A channel without a descriptor of its own (a fast channel) keeps
           its interrupt mode in its device's transmit flags only. */
        if (o.main->flow_mode == kFlowHier && has_ftd)
            mixed_intmode_keep(c, *o.main, cfg->intmode & 1u);
        else if (const uintptr_t desc = zvi::enet::descriptor(c, *r, o); desc != 0)
            Request::interrupt.update(desc, cfg->intmode & 1u);
        r->mode_word = static_cast<ZV_U16>((r->mode_word & ~kModeInterrupt) | interrupt);
    }
    if (command & kModShaping)
        if (ZV_status s = modify_shaping(site, c, *r, o, *cfg); ZV_ERROR_P(s))
            return s;
    if ((command & kModQueue) && present(modify_ftd_of(*r).ftd)) {
        ZV_status s;
        if (o.main->flow_mode == kFlowHier) {
            s = pkt::mix_tq_modify(c.index(), r, zvi::enet::ftd_host(c, modify_ftd_of(*r).ftd), cfg->tx_tq,
                                   cfg->tx_shaping_params, r->shaping_group);
            if (!ZV_ERROR_P(s))
                r->tx_queue = cfg->tx_tq;
        } else {
            s = pkt::tq_modify(c.index(), o.main, r, zvi::enet::ftd_host(c, modify_ftd_of(*r).ftd), cfg->tx_tq);
            if (!ZV_ERROR_P(s))
                r->tx_queue = cfg->tx_tq;
        }
        if (ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_EnetChannelMove(ZV_handle group, ZV_handle channel, ZVI_channel_record *r)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL || !c || !r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const auto owner = zvi::enet::owner_of(site, c, r->device);
    if (!owner)
        return owner.status();
    const Owner &o = owner.value();
    if (!o.entry || !(o.entry->state & ZVI_DEVICE_STATE_CREATED))
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (o.main->flow_mode != kFlowHier || zvi::handle_class(group) != ZVI_HANDLE_SHAPING_GROUP)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    if (ZVI_FmuL2GroupModeGet(group) != kSwGroup)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (ZVI_FmuL2GroupModeGet(r->shaping_group) != kSwGroup)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    /* A group of the channel's own device only: the FIFO it names must lie
       under the device's hierarchy. */
    if (!ZVI_ShapingGroupIsValid(group) || ZVI_FmuL2GroupDeviceHandleGet(group) != o.main->handle)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZVI_channel_ftd &f = modify_ftd_of(*r);
    if (!present(f.ftd) || !c.find<zvi::slot::Memory>())
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    if (ZV_status s = stopped(site, c, channel, *r, o); ZV_ERROR_P(s))
        return s;

    const ZV_handle old = r->shaping_group;
    if (ZV_status s = ZVI_HwShapingGroupAssignChannel(group); ZV_ERROR_P(s))
        return s;
    (void)ZVI_HwShapingGroupReleaseChannel(old, channel); /* counts a valid group: cannot fail after the assign */
    r->shaping_group = group;

    const ZV_U32 size = ZVI_FmuFifoGroupSizeGet();
    const ZV_U32 base = size * zvi::handle_index(group);
    const uintptr_t host = zvi::enet::ftd_host(c, f.ftd);
    const ZV_U32 fifo = base + Queue::fifo.load(host) % size;
    Queue::fifo.update(host, fifo);
    if (present(f.extension))
        SecondQueue::fifo.update(host, base + SecondQueue::fifo.load(host) % size);
    if (r->fmu) {
        r->fmu->shaping_group = group;
        r->fmu->fifo = fifo;
    }
    return ZV_OK;
}

ZV_status ZVI_EnetChannelQDepth(ZV_handle channel, ZV_U32 *depth)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, channel, zvi::class_set(ZVI_HANDLE_TX_CHANNEL), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    const zvi::ChipContext c = zvi::ChipContext::of(h->chip);
    ZVI_channel_record *r = c ? c.find<zvi::slot::TxChannel>(h->index) : nullptr;
    if (!r || !depth)
        return zvi::raise(site, r ? ZV_ERR_NULL_PTR : ZV_ERR_HANDLE);
    /* A channel whose transmit binding gave it a QAT entry (its
       interworking flags say so) is counted there, whatever serves it; a
       port group's having a QAT says nothing of one channel. */
    if (!modify_fmu_channel(*r) || (r->flags & kFlagQatEntry))
        return zvi::module_call<&CM::iw_qat_counter_get>(
            zvi::unconfigured(site, "ZVI_IwQatCounterGet", ZV_ERR_UNIMPLEMENTED), h->chip, channel, depth);
    const auto owner = zvi::enet::owner_of(site, c, r->device);
    if (!owner)
        return owner.status();
    return ZVI_HwFlowChannelQDepth(channel, r, depth, owner.value().main->flow_mode);
}

ZV_status ZVI_EnetChannelSwQueueForce(ZV_U32 chip, ZVI_registry_resource_entry *device, ZV_U32 force)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_device_record *d = zvi::entry_record<zvi::slot::Device>(device);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const ZV_U32 port = zvi::handle_index(d->port);
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    uintptr_t entry = 0;
    if (groups && port < ZVI_PORT_LIMIT_HOLDERS && ZVI_pg_pkt[port] < ZVI_PORT_GROUPS)
        entry = zvi::table_entry(groups[ZVI_pg_pkt[port]].hspi_rcpt, d->phy, ZVI_HSPI_RCPT_BYTES);
    if (entry == 0)
        return zvi::raise(site, ZV_ERR_PHY);
    return pkt::hspi_rx_modify(entry, d, ZVI_HSPI_RX_IW, 0, 0, force ? 1 : 0, 0, 0, 0, 0, nullptr, 0);
}

} // extern "C"
