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
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm_ftd.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "layer_2/atm/gbond/zvi_gbond.h"
#include "layer_2/atm/upi/zvi_upi_atm.h"
#include "zvl_access.h"

namespace {

using Ops = ZVI_enet_packet_ops;

/* The enabled bit the scheduler keeps, and the host's transmit-off bit. */
constexpr ZV_U32 kStateHalf = 6, kOffHalf = 48;
constexpr ZV_U16 kEnabledBit = 0x80, kOffBit = 0x80;
constexpr ZV_U32 kCirEirShaping = 3;
constexpr ZV_U32 kDisableAtm = 0x10;
constexpr ZV_U8 kEqosShaping = 4;        /* the packet FTD lists' enhanced-QoS blocks */
constexpr ZV_U32 kSharedSlots = 8;
constexpr ZV_U32 kSharedSlotBytes = 64;
/* An extended (UBR+) FTD: the PCR component's FTD directly behind the main one. */
constexpr ZV_U32 kSecondFtd = 64;
/* The queue and control half-words of an FTD and the control bits a TQ lookup gives. */
constexpr ZV_U32 kQueueWord = 4, kSlotBits = 3;
constexpr ZV_U32 kTqControl = 0xC000u | ZVI_CTD_FLAG_TQ | ZVI_CTD_FLAG_UPI;

const Ops *packet_ops()
{
    const Ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::enet_packet>([&](const Ops *o) {
        found = o;
        return false;
    });
    return found;
}

/* The FTD's rate-limit flag: a rate-limited device's own FTD follows the
   device's limit (the channels of a multi-priority device share its block).
   A bonding group keeps the limit in force in its own device record. */
ZV_U8 rate_limited(ZVI_atm_device &d)
{
    if (d.multi_priority_ftd)
        return 0;
    if (zvi::handle_class(d.head.device.handle) == ZVI_HANDLE_BONDING_GROUP)
        return reinterpret_cast<const ZVI_gbond_group_device &>(d).rate_limit != 0 ? 1 : 0;
    const ZVI_upi_atm_device *u = ZVI_UpiAtmDevice(&d.head.device);
    return u && u->rate_limit != 0 ? 1 : 0;
}

ZV_status unconfigured(const char *name) { return zvi::unconfigured(ZVI_SITE, name, ZV_ERR_ZDRV_MODULE_UNINITIALIZED)(); }

} // namespace

extern "C" {

uintptr_t ZVI_AtmFtdHost(ZV_U32 chip, ZV_U32 ftd)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    return map && ftd && ftd != ZVI_ATM_NO_FTD ? ZVI_MemoryOffsetOfVirtualBus(map, ZVI_FTD_VBUS) + ftd : 0;
}

uintptr_t ZVI_AtmChannelTxEntry(ZV_U32 chip, ZV_U32 index, const ZVI_atm_channel *context)
{
    if (context && context->ftd) {
        const uintptr_t f = ZVI_AtmFtdHost(chip, context->ftd);
        return f ? f + ZVI_ATM_FTD_TCPT_OFFSET : 0;
    }
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    /* T + 1 - F entries: the channel numbers above them have none. */
    if (!atm || !atm->tcpt.host || index >= atm->tx_channels + 1u - atm->no_tcpt)
        return 0;
    return atm->tcpt.host + uintptr_t{index} * zvi::atm_cpt::kEntryBytes;
}

ZV_status ZVI_AtmChannelCreateTxPacket(ZVI_atm_create *c)
{
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    ZVI_atm_device &d = *c->device;
    const Ops *ops = packet_ops();
    if (c->multi_priority) {
        if (p.shaping_type != ZV_ATM_SHAPING_HI_SPEED)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
        /* Eight slots: a higher queue would name memory past the block. */
        if (p.tq >= kSharedSlots)
            return ZVI_ERROR(ZV_ERR_BAD_TRANSMIT_QUEUE);
        if (d.priority_map & (1u << p.tq))
            return ZVI_ERROR(ZV_ERR_CH_ALREADY_CREATED);
    } else if (p.shaping_type == ZV_ATM_SHAPING_HI_SPEED) {
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    }
    if (!ops || !ops->ftd_get || !ops->ftd_populate || !ops->cw_map)
        return unconfigured("ZVI_GetFTD");
    ZV_U32 ftd = 0;
    if (c->multi_priority) {
        ZV_U32 &block = d.head.device.eqos_block;
        if (block == 0) {
            block = ops->ftd_get(c->record, static_cast<ZV_U16>(p.protocol), kEqosShaping);
            if (block == 0)
                return ZVI_ERROR(ZV_ERR_FTD);
            c->took_shared_ftd = 1;
            if (ZVI_upi_atm_device *u = ZVI_UpiAtmDevice(&d.head.device))
                u->eqos_tx_channel = block;
        }
        ftd = block + kSharedSlotBytes * p.tq;
        ctx.ftd_shared = 1;
    } else {
        ftd = ops->ftd_get(c->record, static_cast<ZV_U16>(p.protocol), static_cast<ZV_U8>(p.shaping_type));
        if (ftd == 0)
            return ZVI_ERROR(ZV_ERR_FTD);
    }
    ctx.ftd = ftd;
    ctx.ftd2 = ZVI_ATM_NO_FTD;
    /* A UBR+ FTD comes as a pair: the PCR component is the FTD behind it,
       on the wheel and TQ the shaping record names for it. */
    if (!c->multi_priority && p.shaping_type == ZV_ATM_SHAPING_UBR_PLUS) {
        const auto *u = static_cast<const ZV_atm_shaping_ubr_plus *>(p.shaping);
        ctx.ftd2 = ftd + kSecondFtd;
        ctx.ubr_second_selector = u->pcr_calendar_selector;
        ctx.ubr_second_tq = u->pcr_tq_index;
    }
    ZV_U32 wheel = 0, wheel2 = 0;
    if (p.shaping_type >= ZV_ATM_SHAPING_CBR && p.shaping_type <= ZV_ATM_SHAPING_UBR_PLUS)
        if (ZV_status s = ops->cw_map(c->chip, &wheel, &wheel2, p.calendar_selector); ZV_ERROR_P(s))
            return s;
    ZV_U16 flags = 0, queue = 0;
    if (ZV_status s = ZVI_TqIndexFind(c->chip, &d, p.tq, 0xFFFFu, 0, &flags, &queue); ZV_ERROR_P(s))
        return s;
    /* The port number is the device's port id: a group device has no port
       and names itself, as in its channels' state words. */
    return ops->ftd_populate(c->chip, &d.head.device, ZVI_AtmFtdHost(c->chip, ftd), static_cast<ZV_U16>(p.index),
                             c->record, 0, queue / 4u, wheel, wheel2, flags, static_cast<ZV_U8>(p.shaping_type),
                             static_cast<const ZV_U32 *>(p.shaping), c->port_id & 0x3FFFFu,
                             static_cast<ZV_U16>(d.head.device.type), rate_limited(d));
}

void ZVI_AtmChannelFtdRelease(ZV_U32, ZVI_channel_record *record, ZVI_atm_channel *context)
{
    if (!context || context->ftd == 0)
        return;
    if (!context->ftd_shared)
        if (const Ops *ops = packet_ops(); ops && ops->ftd_free && record)
            ops->ftd_free(record, context->protocol);
    context->ftd = 0;
    context->ftd2 = ZVI_ATM_NO_FTD;
    context->ftd_shared = 0;
}

void ZVI_AtmChannelFtdGiveBack(ZVI_atm_create *c)
{
    if (!c->took_shared_ftd || !c->device)
        return;
    c->took_shared_ftd = 0;
    if (c->context)
        c->context->ftd = 0, c->context->ftd2 = ZVI_ATM_NO_FTD, c->context->ftd_shared = 0;
    ZV_U32 &block = c->device->head.device.eqos_block;
    if (const Ops *ops = packet_ops(); ops && ops->eqos_block_free)
        ops->eqos_block_free(c->chip, block);
    if (ZVI_upi_atm_device *u = ZVI_UpiAtmDevice(&c->device->head.device); u && u->eqos_tx_channel == block)
        u->eqos_tx_channel = 0;
    block = 0;
}

void ZVI_AtmSharedFtdRelease(ZV_U32 chip, ZVI_atm_device *device)
{
    if (!device || !device->multi_priority_ftd || device->priority_map != 0 || device->head.device.eqos_block == 0)
        return;
    ZVI_upi_atm_device *u = ZVI_UpiAtmDevice(&device->head.device);
    /* The device's enhanced-QoS TPT entry serves the block: it stays. */
    if (u && u->eqos_enabled)
        return;
    ZV_U32 &block = device->head.device.eqos_block;
    if (const Ops *ops = packet_ops(); ops && ops->eqos_block_free)
        ops->eqos_block_free(chip, block);
    if (u && u->eqos_tx_channel == block)
        u->eqos_tx_channel = 0;
    block = 0;
}

ZV_status ZVI_AtmChannelFtdShapingModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_channel_record *record,
                                         ZVI_atm_channel *context, const void *shaping, ZV_U32 type,
                                         ZV_U32 selector)
{
    const uintptr_t f = context ? ZVI_AtmFtdHost(chip, context->ftd) : 0;
    if (!f || !device || !record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const Ops *ops = packet_ops();
    if (!ops || !ops->ftd_populate || !ops->cw_map)
        return unconfigured("ZVI_PktShapingModify");
    ZV_U32 wheel = 0, wheel2 = 0;
    if (type >= ZV_ATM_SHAPING_CBR && type <= ZV_ATM_SHAPING_UBR_PLUS)
        if (ZV_status s = ops->cw_map(chip, &wheel, &wheel2, static_cast<ZV_U8>(selector)); ZV_ERROR_P(s))
            return s;
    ZV_U16 flags = 0, queue = 0;
    if (ZV_status s = ZVI_TqIndexFind(chip, device, context->tq, 0xFFFFu, 0, &flags, &queue); ZV_ERROR_P(s))
        return s;
    /* The same port id the create gave: the device's port's, or a group
       device's own. */
    const ZV_status s =
        ops->ftd_populate(chip, &device->head.device, f, static_cast<ZV_U16>(zvi::handle_index(context->handle)),
                          record, 0, queue / 4u, wheel, wheel2, flags, static_cast<ZV_U8>(type),
                          static_cast<const ZV_U32 *>(shaping), ZVI_AtmChannelPortId(device) & 0x3FFFFu,
                          static_cast<ZV_U16>(device->head.device.type), rate_limited(*device));
    /* The second FTD now serves the new record's PCR TQ. */
    if (!ZV_ERROR_P(s) && type == ZV_ATM_SHAPING_UBR_PLUS && shaping)
        context->ubr_second_tq = static_cast<const ZV_atm_shaping_ubr_plus *>(shaping)->pcr_tq_index;
    return s;
}

ZV_status ZVI_AtmChannelFtdTqModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_channel_record *record,
                                    const ZVI_atm_channel *context, ZV_U32 tq, ZV_U32 second_tq)
{
    const uintptr_t f = context ? ZVI_AtmFtdHost(chip, context->ftd) : 0;
    if (!f || !device || !record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The queue as the create filled it: the ATM TQ lookup's queue in bits
       15-2 of the queue half-word (the wheel slot below it stays) and its
       TQ bits in the control half-word. */
    const auto requeue = [&](uintptr_t ftd, ZV_U32 queue_tq) -> ZV_status {
        ZV_U16 flags = 0, queue = 0;
        if (ZV_status s = ZVI_TqIndexFind(chip, device, queue_tq, 0xFFFFu, 0, &flags, &queue); ZV_ERROR_P(s))
            return s;
        const ZV_U32 word = zvl_be_load32(ftd + kQueueWord);
        const ZV_U32 slot = (word >> 16) & kSlotBits;
        const ZV_U32 control = (word & 0xFFFFu & ~kTqControl) | (flags & kTqControl);
        zvl_be_store32(ftd + kQueueWord, ((ZV_U32{queue} / 4u) << 2 | slot) << 16 | control);
        return ZV_OK;
    };
    if (const uintptr_t second = ZVI_AtmFtdHost(chip, context->ftd2))
        if (ZV_status s = requeue(second, second_tq); ZV_ERROR_P(s))
            return s;
    return requeue(f, tq);
}

ZV_U32 ZVI_AtmChannelFtdEnabled(ZV_U32 chip, const ZVI_atm_channel *context)
{
    const uintptr_t f = context ? ZVI_AtmFtdHost(chip, context->ftd) : 0;
    if (!f)
        return 0;
    const auto enabled = [](uintptr_t at) { return (zvl_be_load16(at + kStateHalf) & kEnabledBit) != 0; };
    /* A UBR+ channel runs while either of its FTDs does: the scheduler may
       still serve the main FTD when the PCR one has stopped. */
    if ((context->protocol_word & ZVI_ATM_PW_SHAPING) == kCirEirShaping)
        if (const uintptr_t second = ZVI_AtmFtdHost(chip, context->ftd2); second && enabled(second))
            return 1;
    return enabled(f) ? 1u : 0u;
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
