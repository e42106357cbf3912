// Transmit channels of packet-scheduled ATM devices: their FTDs (see
// zvi_atm_ftd.h).
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_channel"
#include "core/zvi_status.h"

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_enet_packet.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_packet_tables.h"
#include "layer_2/atm/core/zvi_atm_ftd.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "zvl_access.h"

namespace {

using Ops = ZVI_enet_packet_ops;

/* The enabled bit the scheduler keeps, and the host's transmit-off bit. */
constexpr ZV_U32 kStateHalf = 6, kOffHalf = 48;
constexpr ZV_U16 kEnabledBit = 0x80, kOffBit = 0x80;
constexpr ZV_U32 kCirEirShaping = 3;
constexpr ZV_U32 kDisableAtm = 0x10;

const Ops *packet_ops()
{
    const Ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::enet_packet>([&](const Ops *o) {
        found = o;
        return false;
    });
    return found;
}

ZV_status unconfigured(const char *name) { return zvi::unconfigured(ZVI_SITE, name, ZV_ERR_ZDRV_MODULE_UNINITIALIZED)(); }

} // namespace

extern "C" {

uintptr_t ZVI_AtmFtdHost(ZV_U32 chip, ZV_U32 ftd)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    return map && ftd ? ZVI_MemoryOffsetOfVirtualBus(map, ZVI_FTD_VBUS) + ftd : 0;
}

ZV_status ZVI_AtmChannelCreateTxPacket(ZVI_atm_create *c)
{
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    ZVI_atm_device &d = *c->device;
    /* The shared, TQ-indexed FTD of an enhanced-QoS device is not laid out for ATM channels. */
    if (c->multi_priority)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    if (p.shaping_type == ZV_ATM_SHAPING_HI_SPEED)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    const Ops *ops = packet_ops();
    if (!ops || !ops->ftd_get || !ops->ftd_populate || !ops->cw_map)
        return unconfigured("ZVI_GetFTD");
    const ZV_U32 ftd = ops->ftd_get(c->record, static_cast<ZV_U16>(p.protocol), static_cast<ZV_U8>(p.shaping_type));
    if (ftd == 0)
        return ZVI_ERROR(ZV_ERR_FTD);
    ctx.ftd = ftd;
    ZV_U32 wheel = 0, wheel2 = 0;
    if (p.shaping_type >= ZV_ATM_SHAPING_CBR && p.shaping_type <= ZV_ATM_SHAPING_UBR_PLUS)
        if (ZV_status s = ops->cw_map(c->chip, &wheel, &wheel2, p.calendar_selector); ZV_ERROR_P(s))
            return s;
    ZV_U16 flags = 0, queue = 0;
    if (ZV_status s = ZVI_TqIndexFind(c->chip, &d, p.tq, 0xFFFFu, 0, &flags, &queue); ZV_ERROR_P(s))
        return s;
    /* The rate-limit mark of the device is kept in its global TCPT entry: the FTD's flag stays 0. */
    return ops->ftd_populate(c->chip, &d.head.device, ZVI_AtmFtdHost(c->chip, ftd), static_cast<ZV_U16>(p.index),
                             c->record, 0, queue / 4u, wheel, wheel2, flags, static_cast<ZV_U8>(p.shaping_type),
                             static_cast<const ZV_U32 *>(p.shaping), zvi::handle_index(d.head.device.port) & 0x3FFFFu,
                             static_cast<ZV_U16>(d.head.device.type), 0);
}

void ZVI_AtmChannelFtdRelease(ZV_U32, ZVI_channel_record *record, ZVI_atm_channel *context)
{
    if (!context || context->ftd == 0)
        return;
    if (const Ops *ops = packet_ops(); ops && ops->ftd_free && record)
        ops->ftd_free(record, context->protocol);
    context->ftd = 0;
}

ZV_U32 ZVI_AtmChannelFtdEnabled(ZV_U32 chip, const ZVI_atm_channel *context)
{
    const uintptr_t f = context ? ZVI_AtmFtdHost(chip, context->ftd) : 0;
    return f && (zvl_be_load16(f + kStateHalf) & kEnabledBit) ? 1u : 0u;
}

ZV_status ZVI_AtmChannelFtdEnable(ZV_U32 chip, ZVI_channel_record *record, const ZVI_atm_channel *context)
{
    const uintptr_t f = context ? ZVI_AtmFtdHost(chip, context->ftd) : 0;
    if (!f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZVI_AtmChannelFtdEnabled(chip, context))
        return ZVI_ERROR(ZV_ERR_CH_ALREADY_ENABLED);
    const Ops *ops = packet_ops();
    if (!ops || !ops->ftd_tx_enable)
        return unconfigured("ZVI_IssueFtdTxEnable");
    zvl_be_store16(f + kOffHalf, static_cast<ZV_U16>(zvl_be_load16(f + kOffHalf) & ~kOffBit));
    return ops->ftd_tx_enable(chip, ZVI_MemoryMapGet(chip), record, context->ftd);
}

ZV_status ZVI_AtmChannelFtdDisable(ZV_U32 chip, ZVI_channel_record *record, const ZVI_atm_channel *context)
{
    const uintptr_t f = context ? ZVI_AtmFtdHost(chip, context->ftd) : 0;
    if (!f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if ((context->protocol_word & ZVI_ATM_PW_SHAPING) == kCirEirShaping) {
        const Ops *ops = packet_ops();
        if (!ops || !ops->ftd_tx_disable)
            return unconfigured("ZVI_IssueFtdTxDisable");
        return ops->ftd_tx_disable(chip, ZVI_MemoryMapGet(chip), record, kDisableAtm, context->ftd, 0, 0xFFFFFFFFu);
    }
    if (!ZVI_AtmChannelFtdEnabled(chip, context))
        return ZVI_ERROR(ZV_ERR_CH_ALREADY_DISABLED);
    zvl_be_store16(f + kOffHalf, static_cast<ZV_U16>(zvl_be_load16(f + kOffHalf) | kOffBit));
    return ZV_OK;
}

} // extern "C"
