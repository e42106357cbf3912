/*
 * Internal-switching Ethernet channels: the one transmit channel of an
 * internal-switching class device (class 24, subtype 61), which only names
 * a maximum data-unit size, and the check the interworking makes of such a
 * channel.
 *
 * Invariants:
 *  1. A class device has at most one such channel: its transmit count is 1
 *     after the class create and 0 while the channel exists.
 *  2. Every check that can refuse runs before the main device's free
 *     transmit count and the class's count are taken; a failure after gives
 *     both back and frees the record it took.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/enet/zvi_enet_channel"
#include "core/zvi_status.h"

#include <cstring>

#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_1/enet/zvi_enet_multi_class.h"
#include "layer_1/enet/zvi_enet_packet_calls.h"

namespace {

constexpr const char *kIntswCreate = "ZVI_EnetIntswChannelCreate";
constexpr ZV_U32 kSduAlignment = 512;

zvi::Site intsw_site(ZV_U32 line) { return zvi::Site{ZVI_SOURCE, kIntswCreate, line}; }
#define INTSW_ERROR(code) zvi::raise(intsw_site(static_cast<ZV_U32>(__LINE__)), (code))

} // namespace

extern "C" {

ZV_status ZVI_EnetIntswChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle, ZV_U32 direction,
                                     ZV_U32 type, void *config)
{
    if (!config)
        return INTSW_ERROR(ZV_ERR_CONFIG);
    if (!out)
        return INTSW_ERROR(ZV_ERR_NULL_PTR);
    if (direction != 1)
        return INTSW_ERROR(ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_CHANNEL_TYPE_UNSUPPORTED);
    const ZV_U16 sdu = static_cast<const ZV_ch_enet_internal_switching *>(config)->max_sdu;
    if (sdu % kSduAlignment != 0)
        return INTSW_ERROR(ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_CHANNEL_MAXSDU_UNALLIGNED);
    ZVI_enet_class_record *cls = nullptr;
    if (ZV_status s = ZVI_EnetMultiClassGetDeviceData(ZVI_RegistryGlobalLockGet(), device, &cls); ZV_ERROR_P(s))
        return s;
    ZVI_enet_device_record *main = zvi::enet_device(ZVI_DeviceRecordGet(cls->main));
    if (!main)
        return INTSW_ERROR(ZV_ERR_ZDRV);
    ZV_U32 phy = 0;
    if (ZV_status s = ZVI_HwEnetPhyIndexGet(device, &phy, nullptr); ZV_ERROR_P(s))
        return s;
    /* Invariant 1. */
    if (main->enet.tx_channels2 == 0 || cls->intsw_tx == 0)
        return INTSW_ERROR(ZV_ERR_ENET_CLASS_TX_CHANNELS_OVERFLOW);
    main->enet.tx_channels2--;
    cls->intsw_tx--;
    auto give_back = [&](ZV_status s) {
        main->enet.tx_channels2++;
        cls->intsw_tx++;
        return s;
    };

    ZVI_channel_block *block = nullptr;
    const ZV_handle h = ZVI_ChannelAllocate(cls->main, device, 1, static_cast<ZV_U16>(type), &block);
    if (ZV_ERROR_P(h))
        return give_back(h);
    const auto hd = zvi::decode(h, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    if (!hd || !block || !block->slots || hd->index >= block->count) {
        (void)ZVI_ChannelHandleFree(h);
        return give_back(INTSW_ERROR(ZV_ERR_ZDRV));
    }
    ZVI_channel_slot &slot = block->slots[hd->index];
    ZVI_channel_record &r = slot.record;
    r.flags = 0;
    r.handle = h;
    r.device = device;
    ZVI_enet_channel *ctx = ZVI_EnetChannelContext(&r);
    std::memset(ctx, 0, sizeof *ctx);
    ctx->fmu.handle = h;
    ctx->fmu.device = device;
    ctx->du_size = sdu;
    zvi::enet::pkt::fmu_channel_mode_set(&r, 1);
    if (ZV_status s = zvi::enet::pkt::intsw_tcpt_update(device, ctx->du_size); ZV_ERROR_P(s)) {
        (void)ZVI_ChannelHandleFree(h);
        return give_back(s);
    }
    cls->max_sdu = sdu;
    if (ZV_status s = ZVI_SaIntswEntryUDSet(zvi::handle_chip(device), &cls->dev.head); ZV_ERROR_P(s)) {
        (void)ZVI_ChannelHandleFree(h);
        return give_back(s);
    }
    slot.tag = tag;
    r.state |= ZVI_CH_STATE_EXISTS | zvi::handle_index(main->head.port) << 8 | ZV_U32{ZVI_DEV_INTSW_CLASS} << 26;
    (void)phy;
    *out = h;
    return ZV_OK;
}

ZV_status ZVI_EnetIntswChannelVerify(ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return 0;
    const auto h = zvi::decode(ZVI_SITE, channel, zvi::class_set(ZVI_HANDLE_TX_CHANNEL), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    const zvi::ChipContext c = zvi::ChipContext::of(h->chip);
    const ZVI_channel_block &b = c.block().tx_channels;
    if (!b.slots || h->index >= b.count || !(b.slots[h->index].record.state & ZVI_CH_STATE_EXISTS))
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    const ZV_handle d = b.slots[h->index].record.device;
    return zvi::handle_class(d) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(d) == ZVI_DEV_INTSW_CLASS ? 1 : 0;
}

} // extern "C"
