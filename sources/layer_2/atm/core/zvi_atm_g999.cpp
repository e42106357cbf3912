// ATM channels of G.999 streams (see zvi_atm_g999.h).
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_g999"
#include "layer_2/atm/core/zvi_atm_g999.h"

#include <string.h>

#include "core/system/zvi_enet_packet.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_enet_host_cmd.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "zdrv_shaping.h"

namespace {

constexpr ZV_U32 kShapingGroupL2 = 1;
// Stands for a config without a shaping type. ZVI_AtmG999Target starts from it, so a protocol
// other than AAL0 or AAL5 keeps it and is turned away when the handle is a shaping group.
constexpr ZV_U32 kNoShaping = 255;
constexpr ZV_U32 kClassSubtype = 60, kIntswClassSubtype = 61;
constexpr ZV_handle kNoGroup = 0xFFFFFFFFu;

/* The ATM records of a chip's G.999 streams, first made first. */
struct Stream {
    ZVI_atm_device atm;
    ZV_handle device;
    Stream *next;
};

// Returns a reference to the record's own g999 field seen as a list head, so assigning to the
// result changes the chip's list and not a copy.
Stream *&streams_of(ZVI_atm_record &atm) { return reinterpret_cast<Stream *&>(atm.g999); }

/* The record of an allocated class device (its family is set only then). */
ZVI_device_record *class_record(ZV_handle device)
{
    ZVI_device_record *r = ZVI_DeviceRecordGet(device);
    return r && r->family && zvi::enet_device(r) ? r : nullptr;
}

/* The bytes of the FMU shaping record a channel keeps, by type: the whole
   record of the type as this build lays it out (the context keeps 32). */
ZV_U32 shaping_bytes(ZV_U32 type)
{
    // A type without a case gives 0, which tells ZVI_AtmChannelShapingParamsSave to copy nothing
    // and to accept a null shaping pointer.
    switch (type) {
    case ZV_FMU_SHAPING_WFQ:
        return sizeof(ZV_fmu_shaping_wfq);
    case ZV_FMU_SHAPING_WRR:
        return sizeof(ZV_fmu_shaping_wrr);
    case ZV_FMU_SHAPING_CIR_EIR:
        return sizeof(ZV_fmu_shaping_cir_eir);
    case ZV_FMU_SHAPING_STRICT_AND_SHAPED:
        return sizeof(ZV_fmu_shaping_strict_and_shaped);
    default:
        return 0;
    }
}

} // namespace

extern "C" {

ZV_U32 ZVI_AtmG999Handle(ZV_handle device)
{
    const ZV_U32 sub = zvi::handle_subtype(device);
    return zvi::handle_class(device) == ZVI_HANDLE_DEVICE_2 && (sub == kClassSubtype || sub == kIntswClassSubtype)
               ? 1u
               : 0u;
}

// Finds the stream's record in the chip's list. With make set it also adds a missing one and fills
// in the lookup fields again, so a repeated call refreshes the same record. Null means no ATM
// record, a handle of another kind, no class device, or no memory.
ZVI_atm_device *ZVI_AtmG999Device(ZV_U32 chip, ZV_handle device, ZV_U32 make)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !ZVI_AtmG999Handle(device))
        return nullptr;
    Stream *&first = streams_of(*atm);
    Stream *s = first;
    while (s && s->device != device)
        s = s->next;
    // A plain lookup ends before the class device is examined, so it can still find a stream whose
    // device record is no longer allocated.
    if (!make)
        return s ? &s->atm : nullptr;
    const ZVI_device_record *r = class_record(device);
    if (!r)
        return nullptr;
    if (!s) {
        s = static_cast<Stream *>(ZVI_AtmHostAlloc(chip, 1, sizeof(Stream)));
        if (!s)
            return nullptr;
        s->device = device;
        s->next = first;
        // The head moves only after the allocation succeeded and next is set, so a failed make
        // leaves the list as it was.
        first = s;
    }
    /* The stream's lookups: hashed in the Ethernet ports' group, keyed by
       its class index; no VP, bypass or table lookup. */
    ZVI_atm_device &d = s->atm;
    // From here on new and found records are treated alike: port and phy are taken from the class
    // device's present record.
    d.head.device.handle = device;
    d.head.device.port = r->port;
    d.head.device.phy = r->phy;
    d.index = r->phy;
    d.port_index = zvi::handle_index(r->port);
    d.lookup_mode = ZVI_ATM_LOOKUP_HASH;
    d.lookup_group = ZVI_ATM_LOOKUP_ENET;
    d.shaping_mode = ZVI_ATM_SHAPING_FLAT;
    d.hier_group = ZVI_ATM_NO_HIER_GROUP;
    d.multi_class = 1;
    d.multi_class_index = static_cast<ZV_U16>(zvi::handle_index(device));
    return &d;
}

// G.999 handles are split off first because their ATM records live in the stream list, not in the
// device slot. The lookup passes make as 0, so a stream without a record yields null and none is
// created here.
ZVI_atm_device *ZVI_AtmDeviceOfHandle(ZV_U32 chip, ZV_handle device)
{
    if (ZVI_AtmG999Handle(device))
        return ZVI_AtmG999Device(chip, device, 0);
    ZVI_device_record *head = zvi::ChipContext::of(chip).find<zvi::slot::Device>(zvi::handle_index(device));
    // The type test must come before the conversion: only a slot holding an ATM device may be read
    // as a ZVI_atm_device.
    return head && ZVI_AtmDeviceType(head->type) ? zvi::device_record<ZVI_atm_device>(head) : nullptr;
}

// Resolves a class device or L2 shaping group handle to the device, group and physical entry a
// channel will use. A group is first replaced by the device under it, so the later checks cover
// both kinds of handle. The output is written only on success.
ZV_status ZVI_AtmG999Target(ZV_handle device, ZV_U32 direction, ZV_U32 protocol, const void *config,
                            ZVI_atm_g999_target *out)
{
    ZVI_atm_g999_target t{device, kNoGroup, 0, kNoShaping};
    ZV_U32 timestamp = 0;
    // The config is read for AAL0 and AAL5 only. For OAM it may be null, since the shaping type
    // and timestamp keep their defaults.
    if (protocol == ZVI_ATM_PROTO_AAL0) {
        const auto *a = static_cast<const ZV_ch_aal0 *>(config);
        t.shaping_type = a->shaping_type, timestamp = a->ras_timeout_enable;
    } else if (protocol == ZVI_ATM_PROTO_AAL5) {
        const auto *a = static_cast<const ZV_ch_aal5 *>(config);
        t.shaping_type = a->shaping_type, timestamp = a->ras_timestamp;
    }
    if (zvi::handle_class(device) == ZVI_HANDLE_SHAPING_GROUP) {
        const ZV_handle group = device;
        if (zvi::handle_subtype(group) != kShapingGroupL2)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_GROUP);
        /* The FMU queues transmit channels only: no reassembly to time. */
        if (timestamp)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        if (!ZVI_ShapingGroupIsValid(group))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (ZVI_FmuL2GroupModeGet(group) != 0)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_GROUP);
        // Without L3 shaping a group holds one channel: a count of 0 passes, a count of 1 is
        // refused. With L3 shaping enabled the count does not matter.
        if (ZVI_FmuL2GroupNumOfChannelsGet(group) != 0 && !ZVI_FmuL3ShapingIsEnabled())
            return ZVI_ERROR(ZV_ERR_MORE_THAN_ONE_CHANNEL_OVER_HW_SHAPING_GROUP);
        if (t.shaping_type == kNoShaping)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
        t.group = group;
        t.device = ZVI_FmuL2GroupDeviceHandleGet(group);
    }
    if (!ZVI_AtmG999Handle(t.device))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(t.device);
    const zvi::ChipContext cc = zvi::ChipContext::of(chip);
    // An invalid chip context gives a null row, so a bad chip and an unknown class index both end
    // in ZV_ERR_DEVICE below.
    const ZVI_class_block *row = cc ? zvi::device::class_row(cc, zvi::handle_index(t.device)) : nullptr;
    if (!zvi::find<zvi::slot::EnetMultiClass>(chip) || !row || !row->physical)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZVI_device_record *r = class_record(t.device);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (protocol != ZVI_ATM_PROTO_AAL0 && protocol != ZVI_ATM_PROTO_AAL5 && protocol != ZVI_ATM_PROTO_OAM)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    /* Only a stream that carries ATM has ATM cells to look up or send. */
    if (!zvi::enet_device(r)->enet.atm)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (direction == 0 && timestamp)
        return ZVI_ERROR(ZV_ERR_ATM_FMU_NOT_SUPPORTED);
    /* The class device's transmit side has no queue of its own: its
       channels join the L2 shaping groups the application built on it. */
    if (direction == 1 && t.group == kNoGroup)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    t.main = row->physical;
    *out = t;
    return ZV_OK;
}

/* A G.999 transmit channel's shaping into its context: the shaping type in
   the protocol word, no OAM transmit entry, and the FMU shaping record of
   the types that have one. */
static ZV_status ZVI_AtmChannelShapingParamsSave(ZVI_atm_channel &ctx, const ZV_ch_aal5 &config)
{
    const ZV_U32 type = config.shaping_type;
    ctx.protocol_word = (ctx.protocol_word & ~ZVI_ATM_PW_SHAPING) | (type & ZVI_ATM_PW_SHAPING);
    ctx.oam_tx_entry = ZVI_ATM_NO_OAM_ENTRY;
    if (const ZV_U32 bytes = shaping_bytes(type)) {
        // The protocol word and OAM entry are already changed when this error returns, so a
        // failure leaves the context partly written.
        if (!config.shaping)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        memcpy(ctx.fmu_shaping, config.shaping, bytes);
    }
    return ZV_OK;
}

// Saves the shaping first, then prepares the FMU part of the context, links it to the channel
// record and starts the channel in the group. The record points into the context, so the context
// must stay in place until ZVI_AtmG999TxDelete clears that pointer.
ZV_status ZVI_AtmG999TxCreate(ZVI_atm_create *c, const ZV_ch_aal5 *config, ZV_handle group)
{
    ZVI_atm_channel &ctx = *c->context;
    if (ZV_status s = ZVI_AtmChannelShapingParamsSave(ctx, *config); ZV_ERROR_P(s))
        return s;
    ctx.fmu.handle = ctx.handle;
    ctx.fmu.device = ctx.device;
    ctx.fmu.fifo = ZVI_FMU_NO_L3;
    ctx.fmu.descriptor = ZVI_FMU_NO_DESCRIPTOR;
    ctx.fmu_group = group;
    c->record->fmu = &ctx.fmu;
    const ZVI_fmu_channel_config fc{config->interrupt_mode, config->pq_block, config->shaping_type, config->shaping,
                                    config->calendar_selector, config->tq};
    if (ZV_status s = ZVI_HwMixedFlowChannelInit(group, &ctx.fmu, ZVI_CH_AAL5, &fc, nullptr); ZV_ERROR_P(s)) {
        // Undoes the link, so the record does not keep pointing into the context of a failed
        // create. The TQ, fast flag and group are set only after this point.
        c->record->fmu = nullptr;
        return s;
    }
    ctx.tq = config->tq;
    c->record->aal5_mode |= ZVI_CH_FAST;
    c->record->shaping_group = group;
    return ZV_OK;
}

ZV_status ZVI_AtmG999RxCreate(ZVI_atm_create *c)
{
    const ZVI_device_record *r = class_record(c->context->device);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZV_status s = ZV_OK;
    // Kept apart from the status, which starts as ZV_OK: without it, having no module with the
    // hook would look like success.
    bool served = false;
    (void)zvi::for_each_module<&ZVI_service_ops::enet_packet>([&](const ZVI_enet_packet_ops *o) {
        // Returning true moves on to the next module; the first one with the hook serves the call
        // and ends the walk, even if it fails.
        if (!o->g999_rspt_set)
            return true;
        s = o->g999_rspt_set(c->chip, r->phy, r);
        served = true;
        return false;
    });
    return served ? s : zvi::unconfigured(ZVI_SITE, "ZVI_L2piG999SetRspt", ZV_ERR_UNIMPLEMENTED)();
}

ZV_U32 ZVI_AtmG999Channel(const ZVI_atm_channel *context)
{
    return context && ZVI_AtmG999Handle(context->device) ? 1u : 0u;
}

ZV_status ZVI_AtmG999TxEnable(ZV_handle channel) { return ZVI_HwMixedFlowChannelEnable(channel); }

ZV_status ZVI_AtmG999TxDisable(ZV_handle channel)
{
    // The flush follows a successful disable only, so a channel that could not be stopped keeps
    // what is in its FIFO.
    if (ZV_status s = ZVI_HwMixedFlowChannelDisable(channel); ZV_ERROR_P(s))
        return s;
    ZVI_enet_host_cmd flush{};
    flush.channel = channel;
    flush.fifo = ZVI_HwChannelFifoNumGet(channel);
    return ZVI_HwEnetHostCmdFifoFlush(&flush);
}

ZV_U32 ZVI_AtmG999TxIsDisabled(ZV_handle channel, const ZVI_atm_channel *context)
{
    (void)context;
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
    // A channel without a record counts as disabled.
    return r && (r->state & ZVI_ATM_CH_ENABLED) ? 0u : 1u;
}

// Deletes the flow, then takes the channel out of its group, and only then clears what
// ZVI_AtmG999TxCreate set in the record. An error at either step returns with the FMU pointer and
// fast flag still in place, even if the flow is already gone.
ZV_status ZVI_AtmG999TxDelete(ZV_handle channel, ZVI_atm_channel *context, ZVI_channel_record *record)
{
    if (ZV_status s = ZVI_HwFastFlowChannelDelete(channel); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwShapingGroupReleaseChannel(context->fmu_group, channel); ZV_ERROR_P(s))
        return s;
    record->fmu = nullptr;
    record->aal5_mode &= ~ZVI_CH_FAST;
    return ZV_OK;
}

// The memcpy in ZVI_AtmChannelShapingParamsSave takes its length from the type and does not
// compare it with the destination, so growth of these records past the context's array has to stop
// the build.
static_assert(sizeof(ZV_fmu_shaping_cir_eir) <= sizeof(ZVI_atm_channel::fmu_shaping) &&
                  sizeof(ZV_fmu_shaping_strict_and_shaped) <= sizeof(ZVI_atm_channel::fmu_shaping),
              "the context keeps every FMU shaping record whole");

} // extern "C"
