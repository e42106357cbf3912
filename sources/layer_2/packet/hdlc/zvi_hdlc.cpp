/*
 * The HDLC tables of a port group (see zvi_hdlc.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/hdlc/zvi_hdlc"
#include "core/zvi_status.h"

#include <algorithm>

#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_pkt_record.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "zvl_access.h"

namespace {

using namespace zvi::serial;

// Lays out the HDLC tables of a port group in chip memory and enters their bus addresses in the
// group's thread-arbiter page. The commit allocates first, marks the receive entries as having no
// channel, and only then enters the addresses. The statistics clear later finds its entry in the
// table that the commit recorded in the serial group.
constexpr ZV_U32 kRcptVbus = 14, kStatsVbus = 11;
constexpr ZV_U32 kRcptNoChannel = 0x2A; /* offset of the entry's channel halfword */
constexpr ZV_U32 kTdmGroup = 9;

/* Multichannel devices or the MFR module keep statistics of their own on the TDM group. */
bool tdm_shared(ZV_U32 chip, const ZVI_packet_global &g)
{
    return zvi::pkt::mch_flags(chip) != 0 || zvi::pkt::mfr_flags(g) != 0;
}

} // namespace

extern "C" {

ZV_status ZVI_SysHdlcInit(ZV_U32) { return ZV_OK; }

ZV_status ZVI_HdlcCommit(ZV_U32 chip, ZV_U32 g, ZV_U32 allocate)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    ZVI_packet_global *pg = zvi::find<zvi::slot::PacketGlobal>(chip);
    if (!groups || !pg || g >= ZVI_PORT_GROUPS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_port_group &group = groups[g];
    ZVI_serial_group &t = pg->serial[g];
    const ZV_U32 tcpt_count = group.tx_phys, rx_count = group.rx_phys, tx_count = group.tx_channels;
    // The page is resolved before the first allocation, so a group without one fails with nothing
    // laid out.
    const auto page = ta_page(site, chip, g);
    if (!page)
        return page.status();

    if (allocate) {
        if (ZV_status s = ZVI_PktGlobalTcptAlloc(chip, tcpt_count, &group, 0); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_PktL2iwtAlloc(chip, rx_count, &group); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_PktQatAlloc(chip, tx_count, &group); ZV_ERROR_P(s))
            return s;
    }
    if (ZV_status s = table_alloc(site, chip, t.hdlc_rcpt, kRcptVbus, rx_count, ZVI_HDLC_RCPT_BYTES,
                                  ZVI_HDLC_RCPT_BYTES, true, ZV_ERR_HDLC_RCPT_ALLOCATION);
        ZV_ERROR_P(s))
        return s;
    // The mark has to be written entry by entry because it is not zero. The index is widened
    // before the multiplication; entry 2, for example, has its mark at 2 x 64 + 0x2A = 0xAA.
    for (ZV_U32 i = 0; i < rx_count; i++)
        zvl_be_store16(t.hdlc_rcpt.host + uintptr_t{i} * ZVI_HDLC_RCPT_BYTES + kRcptNoChannel,
                       ZVI_HDLC_RCPT_NO_CHANNEL);
    // One table serves both directions, so the larger count sizes it: 4 transmit and 6 receive
    // PHYs give 6 entries.
    const ZV_U32 stats_count = std::max(tcpt_count, rx_count);
    if (ZV_status s = table_alloc(site, chip, t.hdlc_stats, kStatsVbus, stats_count, ZVI_HDLC_STATS_BYTES,
                                  ZVI_HDLC_STATS_BYTES, true, ZV_ERR_HDLC_STATS_ALLOCATION);
        ZV_ERROR_P(s))
        return s;

    const ZV_U32 p = page.value();
    // These three buses are entered under the same condition as their allocation above, so this
    // commit enters only addresses of tables it laid out itself.
    if (allocate) {
        if (ZV_status s = ta_enter(site, chip, p, kTaGlobalTcpt, group.gtcpt_pkt_bus); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ta_enter(site, chip, p, kTaL2iwt, group.l2iwt_bus); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ta_enter(site, chip, p, kTaQat, group.qat_bus); ZV_ERROR_P(s))
            return s;
    }
    if (ZV_status s = ta_enter(site, chip, p, kTaHdlcRcpt, t.hdlc_rcpt.bus); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ta_enter(site, chip, p, kTaHdlcStats, t.hdlc_stats.bus); ZV_ERROR_P(s))
        return s;

    // The TDM table comes last and is optional: for the other groups, or when the TDM group is
    // shared, the commit is complete here.
    if (g != kTdmGroup || tdm_shared(chip, *pg))
        return ZV_OK;
    if (ZV_status s = table_alloc(site, chip, t.tdm_stats, kStatsVbus, stats_count, ZVI_HDLC_TDM_STATS_BYTES,
                                  ZVI_HDLC_TDM_STATS_BYTES, true, ZV_ERR_HDLC_TDI_STATS_ALLOCATION);
        ZV_ERROR_P(s))
        return s;
    return ta_enter(site, chip, p, kTaTdmStats, t.tdm_stats.bus);
}

ZV_status ZVI_HdlcDeviceClearStatistics(ZV_U32 chip, ZV_U32 index, ZV_U32 g, ZVI_device_record *device)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_serial_device *d = device_of(device);
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // A device that keeps no statistics succeeds before the table is looked up, so it needs no
    // valid index.
    if (d->tx_stats != 1 && d->rx_stats != 1)
        return ZV_OK;
    const ZVI_serial_group *t = group_tables(chip, g);
    const uintptr_t e = t ? zvi::table_entry(t->hdlc_stats, index, ZVI_HDLC_STATS_BYTES) : 0;
    if (!e)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The whole 64-byte entry is cleared, even when only one of the two statistics flags is set.
    clear(e, ZVI_HDLC_STATS_BYTES);
    return ZV_OK;
}

} // extern "C"
