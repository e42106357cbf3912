/*
 * EFM bonding over a G.999 stream: the stream's own FMU L1 and L2 groups
 * (committed rate from the stream's two shaping values), an Ethernet
 * transmit channel on the L2 group, its fast interworking transmit binding
 * and its enable (the enet_efm_g999_link_create service; the bonding code
 * learns a stream's main device, id and rate through enet_g999_stream_get).
 * The groups and the channel are Ethernet objects, so this part of the
 * links' shaping lives with the Ethernet channels; the rest is
 * hardware/zelvane3/zvi_hw_efm_bonding.
 *
 * EFM bonding over an Ethernet device: the link's class-0 transmit channel
 * (the enet_efm_link_channel_create service), a bare fast-flow FMU channel
 * on the device that the bonding code binds and enables itself.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_efm_bonding"
#include "core/zvi_status.h"

#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_efm_bonding.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_1/enet/zvi_enet_multi_class.h"
#include "layer_1/enet/zvi_enet_packet_calls.h"
#include "zdrv_enet.h"
#include "zdrv_shaping.h"

namespace {

constexpr ZV_U8 kEfmShapingCirEir = 8;
constexpr ZV_U8 kEfmProtocol = 22;
constexpr ZV_U16 kEfmFifos = 8;
constexpr ZV_U32 kEfmCommittedLimit = 80000;
constexpr ZV_U8 kEfmChannelShaping = 5;
/* The state word of a link's class-0 channel: created, the first group
   device's index in the port field, the device's subtype as its kind. */
constexpr ZV_U32 kLinkChannelState = 0x2F6D01u;
constexpr ZV_U32 kKindShift = 26;

} // namespace

extern "C" {

/* @return the FMU's, the channel create's, the binding's and the enable's
           refusals; what was made before a refusal stays (the link owns it:
           its groups are in the stream's shaping info, its channel where the
           link keeps it) */
ZV_status ZVI_HwEfmBondingOverG999CreateShapingGroupsOverStream(ZV_U32 chip, ZV_handle qnode, ZVI_efm_link *link,
                                                                 ZVI_enet_class_record *stream)
{
    if (!link || !stream || !link->channel)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_efm_shaping_info *info = stream->dev.efm_shaping;
    if (!info) {
        info = static_cast<ZVI_efm_shaping_info *>(ZVI_dirty_malloc(sizeof(ZVI_efm_shaping_info)));
        if (!info)
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        std::memset(info, 0, sizeof *info);
        info->kind = ZVI_EFM_SHAPING_KIND;
        info->l1 = ZVI_EFM_NO_L1;
        stream->dev.efm_shaping = info;
    }
    if (stream->dev.head.fmu) {
        info->saved_l1 = stream->dev.head.fmu->l1_group;
        info->saved_l2 = stream->dev.head.fmu->l2_group;
    }
    ZV_fmu_shaping_cir_eir cfg{};
    cfg.committed_rate = ZV_U64{stream->shaping[0]} << 32 | stream->shaping[1];
    cfg.committed_limit = kEfmCommittedLimit;
    const ZV_handle l1 = ZVI_FmuL1GroupCreate(link->device, kEfmShapingCirEir, &cfg, 0, 0, kEfmProtocol);
    if (ZV_ERROR_P(l1))
        return l1;
    /* From here the link's delete finds the groups to give back. */
    info->l1 = l1;
    info->l2 = 0;
    info->shaped = info->shaped2 = 1;
    if (ZV_status s = ZVI_FmuL1GroupEnable(l1); ZV_ERROR_P(s))
        return s;
    const ZV_handle l2 =
        ZVI_FmuL2GroupCreate(l1, kEfmShapingCirEir, &cfg, kEfmFifos, 0, 0, kEfmProtocol, 0);
    if (ZV_ERROR_P(l2))
        return l2;
    info->l2 = l2;
    if (ZV_status s = ZVI_FmuL2GroupEnable(l2); ZV_ERROR_P(s))
        return s;
    ZV_ch_enet ch{};
    ch.intmode = 0;
    ch.iwmode = 1;
    ch.tx_shaping_type = kEfmChannelShaping;
    ch.rx_flag = 1;
    ZV_handle channel = 0;
    if (ZV_status s = ZVI_EnetChannelCreate(&channel, 0, l2, qnode, 1, ZVI_CH_ENET, &ch); ZV_ERROR_P(s))
        return s;
    *link->channel = channel;
    if (ZV_status s = ZVI_DeviceAssignChannel(link->device, channel); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_tx_binding_fast_create>(
            zvi::unconfigured(ZVI_SITE, "ZVI_IwTxBindingFastCreate", ZV_ERR_UNIMPLEMENTED), channel, ZV_U32{0},
            ZV_U32{link->aggregation});
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = zvi::enet::pkt::channel_enable(channel); ZV_ERROR_P(s))
        return s;
    link->l3_group = static_cast<ZV_U16>(ZVI_FmuL3GroupIndexGet(channel));
    (void)chip;
    return ZV_OK;
}

/* @return ZV_ERR_DEVICE (not an Ethernet device of a port, or no free
           transmit channel), ZV_ERR_ZDRV; the allocation's, the FMU's and
           the assignment's refusals, with everything taken given back */
ZV_status ZVI_EnetEfmLinkChannelCreate(ZV_handle device, ZV_handle qnode, ZV_handle *channel)
{
    const auto dh = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    ZVI_device_record *d = dh ? ZVI_DeviceRecordGet(device) : nullptr;
    ZVI_enet_device_record *ed = zvi::enet_device(d);
    if (!ed || !channel)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (ed->enet.tx_channels2 == 0)
        return ZVI_ERROR(ZV_ERR_ENET_DEV_TX_CHANNELS_OVERFLOW);
    ZVI_channel_block *block = nullptr;
    const ZV_handle h = ZVI_EnetChannelAllocate(nullptr, device, 0, 1, ZVI_CH_ENET, 0, &block);
    if (ZV_ERROR_P(h))
        return h;
    const auto ch = zvi::decode(h, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    if (!ch || !block || !block->slots || ch->index >= block->count) {
        (void)ZVI_ChannelHandleFree(h);
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    ZVI_channel_record &r = block->slots[ch->index].record;
    ZVI_enet_channel *ctx = ZVI_EnetChannelContext(&r);
    std::memset(ctx, 0, sizeof *ctx);
    ctx->fmu.handle = h;
    ctx->fmu.device = device;
    ctx->fmu.fifo = ZVI_FMU_NO_L3;
    ctx->fmu.descriptor = ZVI_FMU_NO_DESCRIPTOR;
    r.handle = h;
    r.device = device;
    r.packet_mode = kEfmChannelShaping;
    r.ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ZVI_ENET_CH_NONE, ZVI_ENET_CH_NONE, nullptr};
    r.state |= kLinkChannelState | (dh->subtype & 0x3Fu) << kKindShift;
    zvi::enet::pkt::fmu_channel_mode_set(&r, 1);
    r.fmu = &ctx->fmu;
    const auto undo = [&](ZV_status s) {
        std::memset(ctx, 0, sizeof *ctx);
        r.fmu = nullptr;
        (void)ZVI_ChannelHandleFree(h);
        return s;
    };
    if (ZV_status s = ZVI_HwFastFlowChannelCreate(&ctx->fmu, device, kEfmChannelShaping, nullptr); ZV_ERROR_P(s))
        return undo(s);
    ed->enet.tx_channels2--;
    if (ZV_status s = ZVI_DeviceAssignChannel(device, h); ZV_ERROR_P(s)) {
        ed->enet.tx_channels2++;
        (void)ZVI_HwFastFlowChannelDelete(h);
        return undo(s);
    }
    r.qnode = qnode;
    *channel = h;
    return ZV_OK;
}

ZV_status ZVI_EnetG999StreamGet(ZV_handle stream, ZV_handle *main, ZV_U32 *stream_id, ZV_U64 *rate)
{
    ZVI_enet_class_record *r = nullptr;
    if (zvi::handle_subtype(stream) != ZVI_DEV_CLASS ||
        ZV_ERROR_P(ZVI_EnetMultiClassGetDeviceData(ZVI_RegistryGlobalLockGet(), stream, &r)) || !r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (main)
        *main = r->main;
    if (stream_id)
        *stream_id = r->stream_id;
    if (rate)
        *rate = ZV_U64{r->shaping[0]} << 32 | r->shaping[1];
    return ZV_OK;
}

ZV_status ZVI_EnetEfmG999LinkCreate(ZV_handle stream, ZV_handle qnode, ZV_handle aggregation, ZV_handle *channel)
{
    ZVI_enet_class_record *r = nullptr;
    if (!channel || zvi::handle_subtype(stream) != ZVI_DEV_CLASS ||
        ZV_ERROR_P(ZVI_EnetMultiClassGetDeviceData(ZVI_RegistryGlobalLockGet(), stream, &r)) || !r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZVI_efm_link link{};
    link.device = stream;
    link.aggregation = aggregation;
    link.channel = channel;
    return ZVI_HwEfmBondingOverG999CreateShapingGroupsOverStream(zvi::handle_chip(stream), qnode, &link, r);
}

} // extern "C"
