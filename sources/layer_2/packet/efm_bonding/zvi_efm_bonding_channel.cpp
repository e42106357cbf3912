/*
 * The channels of a group over UPI links: its receive channel (the
 * receive side's), its transmit channels (zvi_efm_bonding_txch.cpp) and
 * the channel operations that pick a side by the channel's class (see
 * zvi_efm_bonding.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/efm_bonding/zvi_efm_bonding"
#include "core/zvi_status.h"

#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"

#include "core/zvi_channel.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_parts.h"

using namespace zvi::efm;

namespace {

// The family operations take the handle out of the channel reference and pass it on, so for
// enable, disable and modify the side is chosen by the handle's class in the exported functions
// further down, not by the reference's tx flag.
ZV_status family_enable(const ZVI_channel_ref *c) { return ZVI_EfmBondingChannelEnable(c->handle); }
ZV_status family_disable(const ZVI_channel_ref *c) { return ZVI_EfmBondingChannelDisable(c->handle); }
ZV_status family_modify(const ZVI_channel_ref *c, ZV_U32 command, void *config)
{
    return ZVI_EfmBondingChannelModify(c->handle, command, static_cast<const ZV_ch_efm_bonding *>(config));
}
/* A transmit channel is disabled from its disable on; a receive channel
   once the firmware confirmed its stop. */
ZV_U32 family_is_disabled(const ZVI_channel_ref *c, ZV_U32 *, ZV_U32 *)
{
    // The transmit query answers "enabled", so its result is inverted here.
    if (c->tx)
        return ZVI_EfmBondingTxChannelIsEnabled(c->handle) ? 0u : 1u;
    // The query returns a status type, so just the exact value 1 counts as disabled; 0 and an
    // error code both read as "not disabled".
    return ZVI_EfmBondingChannelIsDisabled(c->handle) == 1 ? 1u : 0u;
}
/* ZV_ChannelDelete: the group's part; the generic delete then gives the
   record back and takes the channel off the group device's count. */
ZV_status family_remove(const ZVI_channel_ref *c)
{
    ZVI_efm_module *m = ZVI_EfmModule(zvi::handle_chip(c->handle));
    // The group is found through the record's device. A reference without a record ends in the
    // channel error before anything is released.
    ZVI_efm_group *g = c->record ? group_of(m, c->record->device) : nullptr;
    if (!g)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    // The release variants are called here, not the delete ones that ZVI_EfmBondingChannelDelete
    // uses, because the generic delete still has to return the record itself.
    const ZV_status s =
        c->tx ? ZVI_EfmBondingTxChannelRelease(c->handle) : ZVI_EfmBondingRxChannelRelease(c->handle);
    if (ZV_ERROR_P(s))
        return s;
    // The count drops only after a successful release, and the test keeps it from going below 0.
    if (g->channels)
        g->channels--;
    return ZV_OK;
}
/* ZV_HostReceive on the group's receive channel: its software queue. */
ZV_status family_host_receive(const ZVI_channel_ref *c, ZV_data_unit *du, ZV_U32)
{
    // The software queue belongs to the receive side, so a transmit channel is refused.
    if (c->tx)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    return ZVI_EfmBondingRxHostReceive(c->handle, du);
}
/* ZV_ChannelCreate on a group device. */
ZV_status group_channel_create(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                               ZV_U32, void *config)
{
    return ZVI_EfmBondingChannelCreate(channel, tag, device, qnode, direction,
                                       static_cast<const ZV_ch_efm_bonding *>(config));
}
/* The receive binding's entry: the group's L2IWT entry. */
ZV_status family_l2iwt(const ZVI_channel_ref *c, uintptr_t *entry)
{
    return ZVI_EfmBondingRxChannelGetL2IWT(c->handle, entry);
}

} // namespace

extern "C" {

// The create entry is null because these channels are made through channel_create of the group
// family below, which has the group device at hand.
const ZVI_channel_family ZVI_EfmBondingChannelFamily = {
    .name = "EFM bonding group channel",
    .types = ZVI_TYPE_BIT(ZVI_CH_L2_CODE),
    .flags = 0,
    .create = nullptr,
    .enable = family_enable,
    .disable = family_disable,
    .modify = family_modify,
    .remove = family_remove,
    .statistics = nullptr,
    .statistics_reset = nullptr,
    .qdepth = nullptr,
    .move = nullptr,
    .is_disabled = family_is_disabled,
    .l2iwt = family_l2iwt,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = family_host_receive,
    .named = nullptr,
};

// Channel creation is the one operation this family supplies. It routes a create on a group device
// to ZVI_EfmBondingChannelCreate.
const ZVI_device_family ZVI_EfmBondingGroupFamily = {
    .name = "EFM bonding group",
    .port_kinds = 0,
    .types = 0,
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = 0,
    .record_size = 0,
    .create = nullptr,
    .alloc = nullptr,
    .commit = nullptr,
    .enable = nullptr,
    .disable = nullptr,
    .modify = nullptr,
    .remove = nullptr,
    .statistics = nullptr,
    .statistics_reset = nullptr,
    .flush = nullptr,
    .count = nullptr,
    .display = nullptr,
    .channel_create = group_channel_create,
    .channel_allocate = nullptr,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

// Direction 0 makes the receive channel, any other value a transmit channel. The handle is written
// to out as the last step, so a failed create leaves the caller's variable untouched.
ZV_status ZVI_EfmBondingChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle group, ZV_handle qnode,
                                      ZV_U32 direction, const ZV_ch_efm_bonding *config)
{
    if (!ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (!out)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = zvi::handle_chip(group);
    ZVI_efm_module *m = ZVI_EfmModule(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    ZVI_efm_group *g = group_of(m, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZV_handle channel = 0;
    if (direction != 0) {
        if (ZV_status s = ZVI_EfmBondingTxChannelCreate(chip, m, g, qnode, config, &channel); ZV_ERROR_P(s))
            return s;
        // The slot is addressed by the index part of the new handle. If the chip has no channel
        // block or no slots, the tag is dropped without an error and the create still succeeds.
        if (ZVI_channel_block *b = zvi::find<zvi::slot::TxChannels>(chip); b && b->slots)
            b->slots[zvi::handle_index(channel)].tag = tag;
        // Counted once the channel exists; family_remove and ZVI_EfmBondingChannelDelete take it
        // off again.
        g->channels++;
        *out = channel;
        return ZV_OK;
    }
    if (ZV_status s = ZVI_EfmBondingRxChannelCreate(chip, m, g, qnode, config, &channel); ZV_ERROR_P(s))
        return s;
    if (ZVI_channel_block *b = zvi::find<zvi::slot::RxChannels>(chip); b && b->slots)
        b->slots[zvi::handle_index(channel)].tag = tag;
    // The receive tag is kept in the group as well as in the slot; a transmit tag goes to its slot
    // alone.
    g->rx_tag = tag;
    g->channels++;
    *out = channel;
    return ZV_OK;
}

// Enable, disable and modify share one pattern: the transmit class is tested first, then a handle
// that is not of the receive class is refused with the handle error.
ZV_status ZVI_EfmBondingChannelEnable(ZV_handle channel)
{
    if (zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL)
        return ZVI_EfmBondingTxChannelEnable(channel);
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_EfmBondingRxChannelEnable(channel);
}

ZV_status ZVI_EfmBondingChannelDisable(ZV_handle channel)
{
    if (zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL)
        return ZVI_EfmBondingTxChannelDisable(channel);
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_EfmBondingRxChannelDisable(channel);
}

ZV_status ZVI_EfmBondingChannelModify(ZV_handle channel, ZV_U32 command, const ZV_ch_efm_bonding *config)
{
    if (zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL)
        return ZVI_EfmBondingTxChannelModify(zvi::handle_chip(channel), channel, command, config);
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_EfmBondingRxChannelModify(channel, command, config);
}

// The answer is a yes/no value carried in a status type. A handle that is not a receive channel
// yields 0, so a transmit channel reads as not disabled here; family_is_disabled asks the transmit
// side separately.
ZV_status ZVI_EfmBondingChannelIsDisabled(ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return 0;
    return ZVI_EfmBondingRxChannelIsDisabled(channel);
}

ZV_status ZVI_EfmBondingChannelDelete(ZV_handle channel)
{
    ZVI_efm_module *m = ZVI_EfmModule(zvi::handle_chip(channel));
    if (zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL) {
        // The record and its group are looked up before the delete, because the record may no
        // longer describe this channel afterwards.
        const ZVI_channel_record *r = ZVI_EfmBondingTxChannelRecord(channel);
        // A missing record does not stop the delete. It leaves the group null, so no count
        // changes, and the delete call decides the result.
        ZVI_efm_group *g = r ? group_of(m, r->device) : nullptr;
        if (ZV_status s = ZVI_EfmBondingTxChannelDelete(channel); ZV_ERROR_P(s))
            return s;
        if (g && g->channels)
            g->channels--;
        return ZV_OK;
    }
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The receive record is found by chip and index alone, so its stored handle is compared with
    // the one given. Without that, a stale handle could lower the count of the group whose channel
    // now holds the slot.
    const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
    ZVI_efm_group *g = r && r->handle == channel ? group_of(m, r->device) : nullptr;
    if (ZV_status s = ZVI_EfmBondingRxChannelDelete(channel); ZV_ERROR_P(s))
        return s;
    if (g && g->channels)
        g->channels--;
    return ZV_OK;
}

} // extern "C"
