/*
 * Frame Relay channel statistics: the chip's 32- and 16-bit counters added
 * into the application's 64-bit totals (see zvi_fr_channel.h).
 *
 * A total keeps its high half first. A 32-bit counter replaces the low word
 * and carries one into the high word when it went below the previous low
 * word; a 16-bit counter replaces the low 16 bits and adds 0x10000 when it
 * went below the previous low 16 bits. The record is the reference for the
 * wrap: the application passes the same record to every read.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/fr/zvi_fr_channel"
#include "core/zvi_status.h"

#include <cstring>

#include "core/system/zvi_modules.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/core/zvi_serial_bundle.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "layer_2/packet/fr/zvi_fr_channel.h"
#include "layer_2/packet/fr/zvi_fr_parts.h"
#include "zdrv_mfr.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kIwModeFrTxStats = 0x2;

/* Where each counter lies in its entry and how wide it is. */
struct Counter {
    ZV_U8 offset;
    ZV_U8 bits;
};
constexpr Counter kRxCounters[ZV_STATS_FR_RX_COUNTERS] = {{0x00, 32}, {0x04, 32}, {0x08, 32}, {0x0C, 32},
                                                          {0x10, 32}, {0x14, 32}, {0x18, 16}, {0x1A, 16},
                                                          {0x1C, 16}, {0x20, 16}, {0x28, 16}, {0x2C, 16}};
constexpr Counter kTxCounters[ZV_STATS_FR_TX_COUNTERS] = {{0x00, 32}, {0x04, 32}, {0x08, 32}, {0x0C, 32},
                                                          {0x10, 32}, {0x14, 32}, {0x1C, 16}};

template <size_t N> void widen(uintptr_t entry, const Counter (&layout)[N], ZV_U32 (*totals)[2])
{
    for (size_t k = 0; k < N; k++) {
        const uintptr_t at = entry + layout[k].offset;
        if (layout[k].bits == 32)
            zvi::counter_fold32(totals[k], zvl_be_load32(at));
        else
            zvi::counter_fold16(totals[k], zvl_be_load16(at));
    }
}

} // namespace

extern "C" {

ZV_status ZVI_FrTxChannelStatistics(uintptr_t entry, ZV_stats_fr_tx *statistics)
{
    widen(entry, kTxCounters, statistics->counter);
    return ZV_OK;
}

ZV_status ZVI_FrChannelStatistics(ZV_handle channel, void *statistics)
{
    const zvi::Site site = ZVI_SITE;
    if (!statistics)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    ZVI_channel_record *r = zvi::fr::record_of(channel);
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZVI_serial_group *t = zvi::serial::group_tables(chip, zvi::fr::group_of(*r));
    const bool tx = zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL;
    const bool mfr = ZVI_FrChannelContext(r)->mfr != 0;
    const ZVI_serial_bundle_ops *ops = mfr ? zvi::serial::bundle_ops() : nullptr;
    if (tx) {
        const uintptr_t e = t ? zvi::table_entry(t->fr_tx_stats, r->queue_index, ZVI_FR_TX_STATS_BYTES) : 0;
        /* A bundle's channels count in the multilink records (8 transmit,
           19 receive counters). */
        if (mfr)
            return ops && ops->tx_statistics && e
                       ? ops->tx_statistics(e, static_cast<ZV_stats_mfr_ch_fr_tx *>(statistics))
                       : zvi::raise(site, ZV_ERR_ZDRV);
        auto *rec = static_cast<ZV_stats_fr_tx *>(statistics);
        if (!e)
            return zvi::raise(site, ZV_ERR_ZDRV);
        return ZVI_FrTxChannelStatistics(e, rec);
    }
    if (mfr)
        return ops && ops->rx_statistics
                   ? ops->rx_statistics(chip, r, static_cast<ZV_stats_mfr_ch_fr_rx *>(statistics))
                   : zvi::raise(site, ZV_ERR_ZDRV);
    auto *rec = static_cast<ZV_stats_fr_rx *>(statistics);
    const uintptr_t e = t ? zvi::table_entry(t->fr_rx_stats, r->queue_index, ZVI_FR_RX_STATS_BYTES) : 0;
    if (!e)
        return zvi::raise(site, ZV_ERR_ZDRV);
    widen(e, kRxCounters, rec->counter);
    return ZV_OK;
}

ZV_status ZVI_FrTxFlowL2Statistics(ZV_handle aggregation, ZV_stats_fr_tx *statistics)
{
    const zvi::Site site = ZVI_SITE;
    if (!statistics)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    const ZV_U32 chip = zvi::handle_chip(aggregation);
    if (!zvi::module_value<&ZVI_channel_service_ops::iw_modes_check>(0, chip, kIwModeFrTxStats))
        return zvi::raise(site, ZV_ERR_IW_FR_TX_STATS_UNDEFINED);
    ZV_handle output = 0;
    if (ZV_status s = zvi::module_call<&ZVI_channel_service_ops::iw_flow_agg_output>(
            zvi::unconfigured(site, "ZVI_IwFlowAggregationGetBinding", ZV_ERR_HANDLE), aggregation, &output);
        ZV_ERROR_P(s))
        return s;
    if (zvi::handle_class(output) != ZVI_HANDLE_TX_CHANNEL || zvi::handle_subtype(output) != ZVI_CH_FR)
        return zvi::raise(site, ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
    uintptr_t entry = 0;
    if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_fr_tx_stats>(
            zvi::unconfigured(site, "ZVI_RegistryIwGlobalIwBasesGet", ZV_ERR_IW_FR_TX_STATS_UNDEFINED), chip,
            zvi::handle_index(aggregation), &entry);
        ZV_ERROR_P(s))
        return s;
    ZVI_channel_record *r = zvi::fr::record_of(output);
    if (r && ZVI_FrChannelContext(r)->mfr) {
        const ZVI_serial_bundle_ops *ops = zvi::serial::bundle_ops();
        if (!ops || !ops->tx_statistics)
            return zvi::raise(site, ZV_ERR_ZDRV);
        /* The flow's record has the plain Frame Relay counters: the first
           seven of the multilink ones. */
        ZV_stats_mfr_ch_fr_tx all{};
        std::memcpy(all.counter, statistics->counter, sizeof statistics->counter);
        const ZV_status s = ops->tx_statistics(entry, &all);
        std::memcpy(statistics->counter, all.counter, sizeof statistics->counter);
        return s;
    }
    return ZVI_FrTxChannelStatistics(entry, statistics);
}

} // extern "C"
