/*
 * The Ethernet device family: Ethernet (type 3) and G.999 (type 16) devices
 * of the Ethernet ports 20-35 and the 10-gigabit ports 36 and 37, as the
 * generic device calls reach them (core/zvi_family.h).
 *
 * Invariants:
 *  1. A device's transmit side opens only once it has an FMU time-of-day
 *     source (a hierarchical device remembers the request, and its L1 group
 *     enable opens it); an Ethernet device running as G.999 does not open it
 *     here at all.
 *  2. A swap between the Ethernet and G.999 forms that a second create
 *     prepared runs at the next enable, before anything else of it.
 *  3. ZV_DeviceModify reaches the device's modify (zvi_enet_modify.h) with
 *     the device's entry and its chip's table.
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet_family"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/zvi_device.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_1/enet/zvi_enet.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_1/enet/zvi_enet_family.h"
#include "layer_1/enet/zvi_enet_modify.h"
#include "layer_1/enet/zvi_enet_multi_class.h"
#include "layer_1/enet/zvi_enet_stats.h"
#include "layer_1/enet/zvi_enet_packet_calls.h"

namespace pkt = zvi::enet::pkt; /* the packet channels' services (zvi_enet_packet_calls.h) */

namespace {

constexpr ZV_U32 kHspiEnetSelector = 4;

ZV_handle create(const ZVI_device_create_args *a)
{
    if (a->existing)
        return ZVI_EnetSwapG999DeviceCreate(a->chip, a->port, a->phy, a->config, a->entry, a->port_record, a->type);
    zvi::device_record<ZVI_enet_device_record>(a->record)->swap_pending = 0;
    return ZVI_EnetDeviceCreate(a->chip, a->port, a->phy, a->config, a->record, a->port_record, a->type);
}

/* Invariant 1. */
bool tx_waits_for_tod(ZVI_device_record &r)
{
    const bool tod = zvi::module_value<&ZVI_service_ops::device_tod_available>(0, &r) != 0;
    return !tod || (r.type == ZVI_DEV_ENET && zvi::device_record<ZVI_enet_device_record>(&r)->g999);
}

ZV_status enable(const ZVI_device_ref *d, ZV_U32 direction)
{
    ZVI_device_record &r = *d->record;
    const ZV_U32 subtype = zvi::handle_subtype(d->handle);
    if ((subtype == ZVI_DEVSUB_ENET || subtype == ZVI_DEVSUB_G999) &&
        zvi::device_record<ZVI_enet_device_record>(&r)->swap_pending == 1) {
        const ZV_U32 target = subtype == ZVI_DEVSUB_ENET ? ZVI_DEV_ENET : ZVI_DEV_G999; /* invariant 2 */
        if (ZV_status s = ZVI_DeviceG999AndEnetSwap(ZVI_RegistryGlobalLockGet(), target, &r, d->handle);
            ZV_ERROR_P(s))
            return s;
    }
    if (!(r.multi_phy & ZVI_MULTI_PHY_ZMUX)) {
        if (tx_waits_for_tod(r)) {
            if (r.flow_mode == 3)
                r.tx_pending = 1; /* opened by the L1 group enable once the source exists */
        } else if (ZV_status s = ZVI_SaDeviceStateSet(d->chip, &r, ZVI_SA_STATE_TX, 1); ZV_ERROR_P(s)) {
            return s;
        }
        if (ZV_status s = ZVI_SaDeviceStateSet(d->chip, &r, ZVI_SA_STATE_RX, 1); ZV_ERROR_P(s))
            return s;
    }
    return ZVI_EnetDeviceEnable(d->chip, d->entry, direction);
}

ZV_status disable(const ZVI_device_ref *d, ZV_U32 direction)
{
    if (!(d->record->multi_phy & ZVI_MULTI_PHY_ZMUX))
        if (ZV_status s = ZVI_SaDeviceStateSet(d->chip, d->record, direction, 0); ZV_ERROR_P(s))
            return s;
    return ZVI_EnetDeviceDisable(d->chip, d->entry, direction);
}

/* The device stage of the system commit: every Ethernet and 10-gigabit entry. */
ZV_status commit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    for (ZV_U32 index = ZVI_ENET_DEVICE_ENTRY_FIRST; index <= ZVI_DEVICE_XGI + ZVI_PORT_XGI_LAST; index++)
        if (ZV_status s = ZVI_EnetDeviceCommit(chip, c ? &c.resources() : nullptr, index, 0); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

/* Transmit channels come from the group's free chain; a receive channel
   sits at the record of the device's (or its class device's) PHY. */
ZV_status channel_allocate(ZVI_device_record *record, ZV_U32 class_device, ZV_U32 direction, ZV_U32 base,
                           ZVI_channel_slot *slots, ZVI_channel_group *group, ZV_U32 *index)
{
    const ZV_handle h = (class_device != 0 && class_device != 0xFFFFFFFFu) ? class_device : record->handle;
    return ZVI_HwEnetChannelAllocate(record, h, direction != 0, base, slots, group, index);
}

ZV_status statistics(const ZVI_device_ref *d, void *record) { return ZVI_EnetStatistics(d->handle, record); }

ZV_status modify(const ZVI_device_ref *d, ZV_U32 flags, void *config)
{
    const zvi::ChipContext c = zvi::ChipContext::of(d->chip);
    if (!c || !d->entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_EnetDeviceModify(d->chip, &c.resources(), d->entry, zvi::handle_index(d->handle), flags, config);
}

ZV_status statistics_reset(const ZVI_device_ref *d, void *record)
{
    return ZVI_EnetStatisticsReset(d->handle, record);
}

/* The device's HSPI buffer, or the transmit FIFOs its allocation took
   (ZVI_EnetTqFifoAlloc), on the bus it took them on. A device that took none
   (every fast or hierarchical device, one made after the allocation) queues
   nothing in them: the FIFOs its port's number names are free or another
   owner's (a UPI device's), and it has nothing to flush there. */
ZV_status flush(const ZVI_device_ref *d)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_device_record &r = *d->record;
    if (zvi::handle_subtype(d->handle) == ZVI_DEVSUB_G999)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (zvi::module_value<&ZVI_service_ops::hspi_mode>(0, d->chip) == 1 &&
        zvi::device_record<ZVI_enet_device_record>(&r)->hspi_mode == 1)
        return zvi::module_call<&ZVI_service_ops::hspi_buffer_flush>(ZV_status{ZV_OK}, d->chip, ZV_U32{r.hw_queue},
                                                                    kHspiEnetSelector);
    const ZVI_enet_device_record &e = *zvi::device_record<ZVI_enet_device_record>(&r);
    if (e.tq_fifo_bus == 0)
        return ZV_OK;
    return zvi::module_call<&ZVI_service_ops::psu_hw_tq_flush_on_bus>(ZV_status{ZV_OK}, d->chip,
                                                                     ZV_U32{e.tq_fifo_bus - 1u}, e.tq_fifo);
}

} // namespace

extern "C" {

const ZVI_device_family ZVI_EnetDeviceFamily = {
    .name = "Ethernet",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_ENET) | ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_XGI),
    .types = ZVI_TYPE_BIT(ZVI_DEV_ENET) | ZVI_TYPE_BIT(ZVI_DEV_G999),
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_ENET,
    .record_size = sizeof(ZVI_enet_device_record),
    .create = create,
    .alloc = nullptr,
    .commit = commit,
    .enable = enable,
    .disable = disable,
    .modify = modify,
    .remove = nullptr,
    .statistics = statistics,
    .statistics_reset = statistics_reset,
    .flush = flush,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = channel_allocate,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

} // extern "C"

/* ---- the Ethernet channel family ---------------------------------------------- */

namespace {

ZV_status channel_create(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                         ZV_U32 type, void *config)
{
    if (zvi::handle_class(device) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(device) == ZVI_DEV_INTSW_CLASS)
        return ZVI_EnetIntswChannelCreate(channel, tag, device, qnode, direction, type, config);
    return ZVI_EnetChannelCreate(channel, tag, device, qnode, direction, type, config);
}

ZV_status channel_enable(const ZVI_channel_ref *c) { return pkt::channel_enable(c->handle); }
ZV_status channel_disable(const ZVI_channel_ref *c) { return ZVI_EnetChannelDisable(c->handle); }

ZV_status channel_modify(const ZVI_channel_ref *c, ZV_U32 command, void *config)
{
    return ZVI_EnetChannelModify(c->handle, c->record, command, config);
}

ZV_status channel_remove(const ZVI_channel_ref *c) { return ZVI_EnetChannelDelete(c->handle, c->record, c->tx); }

ZV_status channel_qdepth(const ZVI_channel_ref *c, ZV_U32 *depth) { return ZVI_EnetChannelQDepth(c->handle, depth); }

ZV_status channel_move(const ZVI_channel_ref *c, ZV_handle destination)
{
    return ZVI_EnetChannelMove(destination, c->handle, c->record);
}

ZV_U32 channel_is_disabled(const ZVI_channel_ref *c, ZV_U32 *a, ZV_U32 *b)
{
    return ZVI_EnetChannelIsDisabled(c->handle, c->record, a, b);
}

/* The device entry of the receive channel's device (ZVI_ChannelSwQueueForce
   checked that it holds a record). */
ZV_status channel_sw_queue_force(const ZVI_channel_ref *c, ZV_U32 argument)
{
    const zvi::ChipContext chip = zvi::ChipContext::of(c->chip);
    return ZVI_EnetChannelSwQueueForce(c->chip, &chip.entry(zvi::handle_index(c->record->device)), argument);
}

/* A frame of a fast or hierarchical device's channel, from its port group's
   receive queue. */
ZV_status channel_host_receive(const ZVI_channel_ref *c, ZV_data_unit *du, ZV_U32 hspi)
{
    return ZVI_EnetInfoByChannelGet(c->handle, du, static_cast<ZV_handle>(hspi), c->record);
}

} // namespace

extern "C" {

const ZVI_channel_family ZVI_EnetChannelFamily = {
    .name = "Ethernet",
    .types = ZVI_TYPE_BIT(ZVI_CH_ENET) | ZVI_TYPE_BIT(ZVI_CH_INTSW_ENET),
    .flags = 0,
    .create = channel_create,
    .enable = channel_enable,
    .disable = channel_disable,
    .modify = channel_modify,
    .remove = channel_remove,
    .statistics = nullptr,
    .statistics_reset = nullptr,
    .qdepth = channel_qdepth,
    .move = channel_move,
    .is_disabled = channel_is_disabled,
    .l2iwt = nullptr,
    .sw_queue_force = channel_sw_queue_force,
    .host_send = nullptr,
    .host_receive = channel_host_receive,
    .named = nullptr,
};

ZV_status ZVI_DeviceG999AndEnetSwap(ZVI_registry *registry, ZV_U32 target, ZVI_device_record *record,
                                    ZV_handle device)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(device);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_class_table *table = c ? c.find<zvi::slot::EnetMultiClass>() : nullptr;
    if (!table)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_enet_device_record *e = zvi::device_record<ZVI_enet_device_record>(record);
    e->swap_pending = 0;
    if (target == ZVI_DEV_ENET) {
        const ZV_U32 port = zvi::handle_index(record->port);
        ZVI_port_head *p = port <= ZVI_PORT_XGI_LAST ? c.find<zvi::slot::Port>(port) : nullptr;
        if (!p)
            return zvi::raise(site, ZV_ERR_PORT);
        if (port < ZVI_PORT_ENET_FIRST || table->block[port - ZVI_CLASS_PORT_FIRST].physical == 0)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (table->block[port - ZVI_CLASS_PORT_FIRST].g999_streams != 0)
            return zvi::raise(site, ZV_ERR_ENET_G999_STREAMS_SHOULD_BE_DELETED_PRIOR_SWAPPING_TO_ENET);
        e->g999 = e->g999_tx = 0;
        p->swap_word = 0;
    } else {
        e->g999 = e->g999_tx = 1;
    }
    for (ZV_U32 n = 0; n < ZVI_RegistryGlobalLockNZelvanes(); n++)
        if (ZV_status s = ZVI_CommitPctAfterG999EnetSwap(n, registry, device); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

} // extern "C"
