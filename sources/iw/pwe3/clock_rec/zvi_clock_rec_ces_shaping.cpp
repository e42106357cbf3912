/*
 * CES shaping (see zvi_clock_rec_dco.h): circuit-emulation packets that a
 * socket framer hands to an Ethernet transmit channel leave at their nominal
 * rate, measured against the differential reference clock. A CES-shaping
 * calendar wheel, driven by that clock, paces each shaped channel through a
 * 32-byte FTD:
 *
 *    0 linked FTD (0)            4 FIFO << 2 | wheel slot   6 control 0x4A00 (bit 7 TxE: firmware)
 *    8 next-stage FIFO          10 flow code (ZMUX PHY)    12 pace counter (firmware)
 *   16 residue << 16 | initial offset << 8 | log2 clocks per slot
 *   20 range << 24 | nominal delta timestamp (24 bits)
 *   24 QAT pointer             28 first data buffer
 *
 * The flow code doubles as the channel's index into the CES-shaping
 * statistics table once its pseudowire is bound.
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_clock_rec"
#include "core/zvi_status.h"

#include "iw/pwe3/clock_rec/zvi_clock_rec_dco.h"

#include <cstddef>
#include <cstdio>

#include "core/memory/zvi_memory.h"
#include "core/zvi_packet_tables.h"
#include "core/scheduler/zvi_sched.h"
#include "core/system/zvi_cesop.h"
#include "core/system/zvi_enet_packet.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "zdrv_enet.h"
#include "zvl_access.h"

/* Helpers and definitions sit in the file's own namespace: the folder is compiled as one unit. */
namespace zvi::clock_rec_ces {

constexpr ZV_U32 kFramer = 1;
constexpr ZV_U32 kCesFlag = ZVI_PKT_FLAGS_CES_SHAPING;
constexpr ZV_U32 kNone = 0xFFFFFFFFu;
constexpr ZV_U16 kFtdKind = 22;         /* the Ethernet channels' FTDs */
constexpr ZV_U16 kControl = 0x4A00;
constexpr ZV_U32 kFtdBytes = 32;
constexpr ZV_U32 kMinShapingType = 5;
constexpr ZV_U32 kGroupSoftware = 2;    /* the Ethernet create's group modes: 0 none, 1 hardware, 2 software */
constexpr ZV_U32 kTxFuncFastAndQat = 9;
constexpr ZV_U32 kMplsCascade = 24;     /* transmit-channel subtype that cannot carry shaped packets */
constexpr ZV_U32 kPpm = 100;
constexpr ZV_U32 kCapacityMargin = 100;
constexpr ZV_U32 kStatsEntry = 16;
constexpr ZV_U32 kStatsVbus = 11;
constexpr ZV_U32 kTaStats = 421;
constexpr ZV_U32 kServiceRate[4] = {1544000, 2048000, 44736000, 34368000};
constexpr ZV_U32 kStatsOffsets[6] = {0, 2, 4, 6, 8, 12};

namespace ftd {
constexpr ZV_U32 kFifoSlot = 4, kControlOff = 6, kNext = 8, kFlowCode = 10, kPace = 12, kWheel = 16, kDelta = 20,
                 kQat = 24, kData = 28;
}

const ZVI_enet_packet_ops *packet_ops()
{
    const ZVI_enet_packet_ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::enet_packet>([&](const ZVI_enet_packet_ops *o) {
        found = o;
        return false;
    });
    return found;
}

const ZVI_pwe3_channel_ops *pwe3_ops()
{
    const ZVI_pwe3_channel_ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::pwe3_channel>([&](const ZVI_pwe3_channel_ops *o) {
        found = o;
        return false;
    });
    return found;
}

ZVI_channel_record *tx_record(ZV_handle channel)
{
    return zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
}

bool shaped(const ZVI_channel_record &r) { return (r.packet_mode & kCesFlag) != 0; }

/* The host address of a shaped channel's FTD; 0 when it has none. */
uintptr_t ftd_host(ZV_U32 chip, const ZVI_channel_record &r)
{
    const ZV_U32 f = r.ftd_set[ZVI_CH_FTD_PKT].ftd;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (f == kNone || f == 0 || !map)
        return 0;
    return ZVI_MemoryOffsetOfVirtualBus(map, ZVI_FTD_VBUS) + f;
}

/* The wheel of a channel, which must be a CES-shaping wheel with its device. */
ZV_status ces_wheel(const zvi::Site &site, ZV_U32 chip, ZV_U8 id, ZVI_cw_group **group, ZV_U32 *index)
{
    if (ZV_status s = ZVI_FindPSUSchedCW(chip, id, group, index); ZV_ERROR_P(s))
        return s;
    if ((*group)->ces != 1 || !(*group)->ces_block)
        return zvi::raise(site, ZV_ERR_CES_SHAPING_CW_NOT_INIT_PROPERLY);
    return ZV_OK;
}

/* The shaped channel bound to a CESoP aggregation, or nothing (*record NULL) when the aggregation's transmit
   function is not a CES-shaped transmit channel. */
ZV_status shaped_channel_of(const zvi::Site &site, ZV_handle aggregation, ZVI_channel_record **record)
{
    *record = nullptr;
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (!e)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!(e->state & 1u))
        return zvi::raise(site, ZV_ERR_ZDRV);
    const auto txfunc = static_cast<ZV_handle>(e->binding);
    if (e->binding == -1 || zvi::handle_class(txfunc) != ZVI_HANDLE_TX_CHANNEL)
        return ZV_OK;
    ZVI_channel_record *r = tx_record(txfunc);
    if (!r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (shaped(*r))
        *record = r;
    return ZV_OK;
}

/* The QAT pointer of a shaped transmit channel's FTD: its port group's QAT base + its QAT index x 32. A port
   group without a QAT (a port that does not shape CES traffic) has no entry to name: ZV_ERR_CONFIG. */
ZV_status shaped_qat(const zvi::Site &site, ZV_U32 chip, ZV_handle txfunc, ZV_U32 *pointer)
{
    ZV_U32 group_index = 0;
    if (ZV_status s = ZVI_ChannelPortGroupIndexGet(&group_index, txfunc); ZV_ERROR_P(s))
        return s;
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!groups || group_index >= ZVI_PORT_GROUPS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (groups[group_index].qat_bus == 0)
        return zvi::raise(site, ZV_ERR_CONFIG);
    *pointer = groups[group_index].qat_bus + ZVI_ChannelGetQatIndex(txfunc) * 32u;
    return ZV_OK;
}

/* What the receive binding writes into a shaped channel's FTD, with every check of its steps 2 to 7 made
   (in their order) and nothing written. */
struct ShapedBinding {
    uintptr_t ftd;
    ZV_U32 nominal, range, qat, flow_code;
};

ZV_status shaped_binding(const zvi::Site &site, ZV_U32 chip, ZV_handle aggregation, ZV_handle channel,
                         ZV_handle qnode, ShapedBinding *out)
{
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const ZVI_pwe3_channel_ops *pw = pwe3_ops();
    if (!e || !pw || !pw->view)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* 2. the shaped transmit channel */
    const auto txfunc = static_cast<ZV_handle>(e->binding);
    if (e->binding == -1 || zvi::handle_class(txfunc) != ZVI_HANDLE_TX_CHANNEL)
        return zvi::raise(site, ZV_ERR_CES_SHAPING_IW_TX_FUNC);
    if (zvi::handle_subtype(txfunc) == kMplsCascade)
        return zvi::raise(site, ZV_ERR_CES_SHAPING_IW_TX_FUNC_MPLS_CASCADING_NOT_SUPPORTED);
    ZVI_channel_record *r = tx_record(txfunc);
    if (!r || !shaped(*r))
        return zvi::raise(site, ZV_ERR_CES_SHAPING_IW_TX_FUNC);
    ZVI_clock_rec_registry *reg = ZVI_ClockRecRegistryGet(chip, kFramer);
    if (!reg)
        return zvi::raise(site, ZV_ERR_CES_SHAPING_CLOCK_REC_REGISTRY_FOR_QBX_UNDEFINED);
    /* 3. the pseudowire's ZMUX PHY */
    ZVI_pwe3_channel_view ch{};
    if (ZV_status s = pw->view(channel, &ch); ZV_ERROR_P(s))
        return s;
    /* 4. */
    if (qnode != reg->ces_shaping_qnode)
        return zvi::raise(site, ZV_ERR_CES_SHAPING_RX_FLOW_AND_TXFUNC_QNODE_MISMATCH);
    /* 5. */
    ZV_U32 nominal = 0, range = 0;
    if (ZV_status s = ZVI_ClockRecDetlaTSCalculate(reg->diff_ref_clock, ch.line_type, ch.payload_size, kPpm, &nominal,
                                                   &range);
        ZV_ERROR_P(s))
        return s;
    /* 6. */
    const uintptr_t f = ftd_host(chip, *r);
    if (!f)
        return zvi::raise(site, ZV_ERR_CES_SHAPING_FTDS_CONFLICT);
    ZV_U32 qat = 0;
    if (ZV_status s = shaped_qat(site, chip, txfunc, &qat); ZV_ERROR_P(s))
        return s;
    /* 7. the wheel must hold the channel's slowest rate */
    ZVI_cw_group *wheel = nullptr;
    ZV_U32 index = 0;
    if (ZV_status s = ces_wheel(site, chip, r->wheel_id, &wheel, &index); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CesShapingWheelCapacityCheck(wheel->slots[index], nominal, reg->ces_shaping_ts_clks_log2);
        ZV_ERROR_P(s))
        return s;
    *out = ShapedBinding{f, nominal, range, qat, ch.qat_index};
    return ZV_OK;
}

/* The statistics entry of a shaped channel (its flow code); 0 when CES shaping is off. */
ZV_status stats_entry(const zvi::Site &site, ZV_handle aggregation, uintptr_t *entry)
{
    *entry = 0;
    ZVI_channel_record *r = nullptr;
    if (ZV_status s = shaped_channel_of(site, aggregation, &r); ZV_ERROR_P(s) || !r)
        return s;
    const ZV_U32 chip = zvi::handle_chip(aggregation);
    ZVI_clock_rec_registry *reg = ZVI_ClockRecRegistryGet(chip, kFramer);
    if (!reg)
        return zvi::raise(site, ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    if (!reg->ces_shaping_enabled || reg->host_ces_shaping_stats_base == 0)
        return ZV_OK;
    const uintptr_t f = ftd_host(chip, *r);
    const ZV_U32 phy = f ? zvl_be_load16(f + ftd::kFlowCode) : kNone;
    const ZV_U32 devices = zvi::module_value<&ZVI_service_ops::zmux_trans_devices>(ZV_U32{0}, chip);
    if (phy >= devices) /* only a ZMUX PHY of the chip names an entry: nothing to read before the binding */
        return ZV_OK;
    *entry = reg->host_ces_shaping_stats_base + uintptr_t{kStatsEntry} * phy;
    return ZV_OK;
}

extern "C" {

ZV_status ZVI_CesShapingWheelValues(ZV_U32 diff_ref_clock, ZV_U16 *log2, ZV_U8 *offset)
{
    const auto x = static_cast<ZV_U32>(ZV_U64{diff_ref_clock} * 500u / 1000000000u);
    if (x == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG); /* 80,000 / 0 */
    ZV_U16 l = 0;
    while ((ZV_U64{1} << l) < x)
        l++;
    *log2 = l;
    *offset = static_cast<ZV_U8>(80000u >> l);
    return ZV_OK;
}

ZV_status ZVI_CesShapingWheelCapacityCheck(ZV_U32 slots, ZV_U32 nominal, ZV_U32 log2)
{
    if (slots < (nominal >> (log2 & 31u)) + kCapacityMargin)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_CW_SIZE_OR_MIN_CH_RATE);
    return ZV_OK;
}

ZV_status ZVI_ClockRecDetlaTSCalculate(ZV_U32 clock, ZV_U32 line_type, ZV_U32 payload, ZV_U32 ppm, ZV_U32 *nominal,
                                       ZV_U32 *range)
{
    if (line_type > 3)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U64 n = ZV_U64{payload} * 8u * (clock / 1000u) / (kServiceRate[line_type] / 1000u);
    *nominal = static_cast<ZV_U32>(n);
    *range = static_cast<ZV_U32>(ZV_U64{*nominal} * ppm / (1000000u + ZV_U64{ppm}));
    return ZV_OK;
}

ZV_status ZVI_CesShapingCheck(const void *config, ZV_U32 direction, ZV_U32 l2pi, ZV_handle qnode, ZV_U8 wheel,
                              ZV_U32 flow_mode, ZV_U32 group_mode, ZV_U32 iw_mode)
{
    (void)qnode;
    (void)wheel;
    const auto *c = static_cast<const ZV_ch_enet *>(config);
    if (!c)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if ((c->tx_shaping_type & ~ZV_U32{ZV_CH_ENET_SHAPING_CES}) < kMinShapingType)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_UNSUPPORTED_SHAPING);
    if (direction != 1)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_TX_CHANNEL_ONLY);
    if (!l2pi)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_L2PI_ONLY);
    if (flow_mode != 2 && flow_mode != 3)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_FAST_OR_HIERARCHICAL_FLOWMODE_ONLY);
    if (group_mode == kGroupSoftware)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_HW_MODE_CHANNEL_ONLY);
    if (iw_mode != 1)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_IW_MODE_ONLY);
    return ZV_OK;
}

ZV_status ZVI_CesShapingChannelInit(ZV_U32 chip, const void *config, ZVI_device_record *device,
                                    ZVI_channel_record *record, ZV_U32 bd, ZV_U32 slot, ZV_handle group,
                                    ZV_handle qnode)
{
    (void)device;
    const zvi::Site site = ZVI_SITE;
    const auto *c = static_cast<const ZV_ch_enet *>(config);
    if (!c || !record)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 held = record->ftd_set[ZVI_CH_FTD_PKT].ftd;
    if (held != kNone && held != 0)
        return zvi::raise(site, ZV_ERR_CES_SHAPING_FTDS_CONFLICT);
    /* Every check before the FTD is taken (invariant 3). */
    ZV_U32 next = 0;
    if (group == 0) {
        if (!record->fmu || record->fmu->fifo == ZVI_FMU_NO_L3)
            return zvi::raise(site, ZV_ERR_ZDRV);
        next = record->fmu->fifo;
    } else {
        ZV_U32 word = 0, flags = 0;
        if (ZV_status s = ZVI_HwMixedFlowNextFwStageSet(group, &word, &flags); ZV_ERROR_P(s))
            return s;
        next = (word & ZVI_FMU_FWD_FIFO) + slot;
    }
    ZVI_cw_group *wheel = nullptr;
    ZV_U32 index = 0;
    if (ZV_status s = ces_wheel(site, chip, c->tx_cwid, &wheel, &index); ZV_ERROR_P(s))
        return s;
    ZVI_clock_rec_registry *reg = ZVI_ClockRecRegistryGet(chip, kFramer);
    if (!reg)
        return zvi::raise(site, ZV_ERR_CES_SHAPING_CLOCK_REC_REGISTRY_FOR_QBX_UNDEFINED);
    const ZVI_enet_packet_ops *ops = packet_ops();
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!ops || !ops->ftd_get || !map)
        return zvi::raise(site, ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    const ZV_U32 taken = ops->ftd_get(record, kFtdKind, static_cast<ZV_U8>(c->tx_shaping_type & 0x7Fu));
    if (taken == 0)
        return zvi::raise(site, ZV_ERR_FTD);
    const uintptr_t f = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_FTD_VBUS) + taken;
    (void)ZVI_memclr(f, kFtdBytes);
    record->wheel_id = c->tx_cwid;
    zvl_be_store32(f, 0);
    zvl_be_store16(f + ftd::kFifoSlot, static_cast<ZV_U16>((wheel->ces_block->fifo & 0x3FFFu) << 2 | (index & 3u)));
    zvl_be_store16(f + ftd::kControlOff, kControl);
    zvl_be_store16(f + ftd::kNext, static_cast<ZV_U16>(next));
    zvl_be_store32(f + ftd::kWheel, ZV_U32{reg->ces_shaping_initial_offset} << 8 | (reg->ces_shaping_ts_clks_log2 & 0xFFu));
    zvl_be_store32(f + ftd::kData, bd);
    reg->ces_shaping_qnode = qnode;
    return ZV_OK;
}

ZV_status ZVI_CesShapingChannel_P(ZV_handle channel, ZV_U32 *is_shaped)
{
    *is_shaped = 0;
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return ZV_OK;
    const ZVI_channel_record *r = tx_record(channel);
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *is_shaped = shaped(*r) ? 1u : 0u;
    return ZV_OK;
}

ZV_status ZVI_CesShapingIwTxBindingCheck(ZV_handle channel, ZV_U32 type)
{
    if (type != kTxFuncFastAndQat)
        return ZV_OK;
    ZV_U32 is_shaped = 0;
    if (ZV_status s = ZVI_CesShapingChannel_P(channel, &is_shaped); ZV_ERROR_P(s))
        return s;
    return is_shaped ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_CES_SHAPING_IW_TX_FUNC);
}

ZV_status ZVI_CesShapingCWConfig(ZV_U32 chip, ZV_U32 *divisor, ZV_U32 *input, ZV_U32 brg)
{
    ZVI_clock_rec_registry *reg = ZVI_ClockRecRegistryGet(chip, kFramer);
    if (!reg)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_CLOCK_REC_REGISTRY_FOR_QBX_UNDEFINED);
    if (brg >= 5)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_BRG_ALLOC);
    *divisor = ZV_U32{1} << (reg->ces_shaping_ts_clks_log2 & 31u);
    *input = 1;
    return ZV_OK;
}

ZV_status ZVI_CesShapingCWDeviceInit(ZV_U32 chip, ZVI_device_record *device)
{
    if (!device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_SaDeviceStateSet(chip, device, ZVI_SA_STATE_TX, 1); ZV_ERROR_P(s))
        return s;
    ZVI_clock_rec_registry *reg = ZVI_ClockRecRegistryGet(chip, kFramer);
    if (!reg)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_CLOCK_REC_REGISTRY_FOR_QBX_UNDEFINED);
    /* the wheel's device is the first member of its CES block */
    static_assert(offsetof(ZVI_ces_block, device) == 0);
    const auto *block = reinterpret_cast<const ZVI_ces_block *>(device);
    const ZV_U32 word = ZV_U32{reg->ces_shaping_device_value} << 16 | (block->fifo & 0xFFFFu);
    return ZVI_SaDeviceTxUDSet(chip, device, &word);
}

ZV_status ZVI_CesShapingRxBinding(ZV_U32 chip, ZV_handle aggregation, ZV_handle channel, ZV_handle qnode)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_pwe3_channel_ops *pw = pwe3_ops();
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (!e || !pw || !pw->set_timing || !pw->zmux_delta_ts)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* 1. the PWE3 receive channel's delta-timestamp timing, then its timing */
    if (ZV_status s = pw->zmux_delta_ts(channel); ZV_ERROR_P(s))
        return s;
    const ZV_U32 timing_index = (e->circuit_words[0] >> 2) & 0x7FFu;
    if (ZV_status s = pw->set_timing(channel, 0, timing_index, 1, 1); ZV_ERROR_P(s))
        return s;
    ShapedBinding b{};
    if (ZV_status s = shaped_binding(site, chip, aggregation, channel, qnode, &b); ZV_ERROR_P(s))
        return s;
    zvl_be_store32(b.ftd + ftd::kDelta, (b.range & 0xFFu) << 24 | (b.nominal & 0xFFFFFFu));
    zvl_be_store32(b.ftd + ftd::kQat, b.qat);
    zvl_be_store16(b.ftd + ftd::kFlowCode, static_cast<ZV_U16>(b.flow_code));
    return ZV_OK;
}

ZV_status ZVI_CesShapingRxBindingCheck(ZV_handle aggregation, ZV_handle channel, ZV_handle qnode, ZV_U32 *is_shaped)
{
    const zvi::Site site = ZVI_SITE;
    *is_shaped = 0;
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (!e)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const auto txfunc = static_cast<ZV_handle>(e->binding);
    if (e->binding == -1 || zvi::handle_class(txfunc) != ZVI_HANDLE_TX_CHANNEL)
        return ZV_OK;
    /* An unshaped channel has no FTD to complete: nothing of its port group is asked. */
    const ZVI_channel_record *r = tx_record(txfunc);
    if (!r || !shaped(*r))
        return ZV_OK;
    /* Everything the completion of the FTD needs is asked here, before the binding changes anything: the
       binding does not look at the completion's status, so a refusal found there would leave a binding made
       toward a channel that is never paced, answered with success. */
    ShapedBinding b{};
    if (ZV_status s = shaped_binding(site, zvi::handle_chip(aggregation), aggregation, channel, qnode, &b);
        ZV_ERROR_P(s))
        return s;
    *is_shaped = 1;
    return ZV_OK;
}

ZV_status ZVI_ClockRecCESShapingStats(ZV_handle aggregation, ZV_clock_rec_ces_shping_stats *stats)
{
    uintptr_t entry = 0;
    if (ZV_status s = stats_entry(ZVI_SITE, aggregation, &entry); ZV_ERROR_P(s) || entry == 0)
        return s;
    for (ZV_U32 k = 0; k < 6; k++)
        ZVI_ClockRecCounterExtend16(stats->counter[k], zvl_be_load16(entry + kStatsOffsets[k]));
    return ZV_OK;
}

ZV_status ZVI_ClockRecCESShapingStatsReset(ZV_handle aggregation)
{
    uintptr_t entry = 0;
    if (ZV_status s = stats_entry(ZVI_SITE, aggregation, &entry); ZV_ERROR_P(s) || entry == 0)
        return s;
    (void)ZVI_memclr(entry, kStatsEntry);
    return ZV_OK;
}

ZV_status ZVI_ClockRecCesShapingInit(ZVI_clock_rec_registry *reg, const ZV_clock_rec_ces_shaping *c)
{
    if (!c || c->enable != 1)
        return ZV_OK; /* the mode is not looked at */
    if (c->mode < 2 || c->mode > 5)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_BRGIN);
    ZV_U16 log2 = 0;
    ZV_U8 offset = 0;
    /* without the clocks record the reference clock is 0, refused with the same code */
    if (ZV_status s = ZVI_CesShapingWheelValues(reg->diff_ref_clock, &log2, &offset); ZV_ERROR_P(s))
        return s;
    reg->ces_shaping_enabled = 1;
    reg->ces_shaping_device_value = c->device_value;
    reg->ces_shaping_brg_input_mode = (c->mode == 2 || c->mode == 4) ? 1 : 2;
    reg->ces_shaping_ts_clks_log2 = log2;
    reg->ces_shaping_initial_offset = offset;
    return ZV_OK;
}

ZV_status ZVI_ClockRecCesShapingCommit(ZV_U32 chip, ZVI_clock_rec_registry *reg)
{
    if (!reg || !reg->ces_shaping_enabled)
        return ZV_OK;
    const ZV_U32 devices = zvi::module_value<&ZVI_service_ops::zmux_trans_devices>(ZV_U32{0}, chip);
    const ZV_U32 bytes = (devices ? devices : 1u) * kStatsEntry;
    const uintptr_t h = ZVI_host_malloc(chip, kStatsVbus, bytes, kStatsEntry);
    if (!h)
        return ZVI_ERROR(ZV_ERR_CES_SHAPING_STATS_ALLOCATION);
    (void)ZVI_memclr(h, bytes);
    reg->host_ces_shaping_stats_base = h;
    reg->ces_shaping_stats_base = ZVI_get_zelbus_from_host(chip, kStatsVbus, h);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_TaResBSet(ta, kTaStats, reg->ces_shaping_stats_base);
}

void ZVI_ClockRecCESShapingChannelDisplay(ZV_handle channel)
{
    const ZVI_channel_record *r = zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL ? tx_record(channel) : nullptr;
    if (!r || !shaped(*r)) {
        (void)ZVI_ERROR(ZV_ERR_HANDLE);
        return;
    }
    const uintptr_t f = ftd_host(zvi::handle_chip(channel), *r);
    if (!f)
        return;
    char text[ZVI_DUMP_LINE_SIZE];
    auto line = [&](const char *format, ZV_U32 value) {
        std::snprintf(text, sizeof text, format, value);
        ZVI_DumpString(text);
    };
    const ZV_U16 fifo_slot = zvl_be_load16(f + ftd::kFifoSlot), control = zvl_be_load16(f + ftd::kControlOff);
    const ZV_U32 w16 = zvl_be_load32(f + ftd::kWheel), w20 = zvl_be_load32(f + ftd::kDelta);
    line("linked FTD address:           0x%08x\n", zvl_be_load32(f));
    line("Calander Wheel:               %d\n", fifo_slot & 3u);
    line("CES shaping fifo:             %d\n", fifo_slot >> 2);
    line("TxE:                          %d\n", (control >> 7) & 1u);
    line("next stage fifo:              %d\n", zvl_be_load16(f + ftd::kNext));
    line("flow_code:                    %d\n", zvl_be_load16(f + ftd::kFlowCode));
    line("pace_counter:                 %d\n", zvl_be_load32(f + ftd::kPace));
    line("residue :                     %d\n", (w16 >> 16) & 0xFFu);
    line("init_offset :                 %d\n", (w16 >> 8) & 0xFFu);
    line("ts_clks_per_slot:             %d\n", ZV_U32{1} << (w16 & 31u));
    line("nominal_delta_ts:             %d\n", w20 & 0xFFFFFFu);
    line("ts_range :                    %d\n", w20 >> 24);
    line("qat_ptr:                      0x%08x\n", zvl_be_load32(f + ftd::kQat));
    line("data_buffer_ptr:              0x%08x\n", zvl_be_load32(f + ftd::kData));
}

} // extern "C"

} // namespace zvi::clock_rec_ces
