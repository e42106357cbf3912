/*
 * The multilink row (see zvi_mlppp_module.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mlppp/zvi_mlppp_module"
#include "core/zvi_status.h"

#include "layer_2/packet/mlppp/zvi_mlppp_module.h"

#include <cstdlib>

#include "core/zvi_channel.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_serial_bundle.h"
#include "layer_2/packet/mfr/zvi_mfr.h"
#include "layer_2/packet/mfr/zvi_mfr_module.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"
#include "layer_2/packet/pppmux/zvi_pppmux.h"

namespace {

ZV_status single_link(ZV_U32 chip, ZV_U32, void *record) { return ZVI_FeatureInitMpSystemMpSingleLink(chip, record); }
ZV_status high_performance(ZV_U32 chip, ZV_U32, void *record)
{
    return ZVI_FeatureInitMpSystemHighPerformance(chip, record);
}

ZV_status mp_rx_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocMpRx(a->chip, nullptr, a->memory); }
ZV_status pppmux_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocPPPMux(a->chip, a->free_fifos); }

/* Driver release, while the channel records stand: the rings of the
   members still joined, which only their transmit channels' records hold. */
void link_rings_release(ZV_U32 chip)
{
    ZVI_mp_system *s = zvi::find<zvi::slot::Mlppp>(chip);
    if (!s)
        return;
    for (ZV_U32 n = 0; n < ZVI_MP_BUNDLE_SLOTS; n++)
        if (ZVI_mlppp_bundle *b = ZVI_MpBundleOf(chip, n))
            for (ZV_handle ch : b->link_channel)
                if (ch != ZVI_MP_NONE)
                    if (ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(chip, zvi::handle_index(ch)))
                        if (r->host_io.ring)
                            (void)ZVI_BdRingDirectDeleteMp(&r->host_io.ring, &s->bd_pool, &s->buffer_pool, chip);
}

/* Driver release: the bundles, the system, then PPPmux. */
void records_release(ZV_U32 chip)
{
    ZVI_PppMuxRelease(chip);
    ZVI_mp_system *s = zvi::find<zvi::slot::Mlppp>(chip);
    if (!s)
        return;
    for (ZV_U32 n = 0; n < ZVI_MP_BUNDLE_SLOTS; n++) {
        ZVI_mlppp_bundle *b = ZVI_MpBundleOf(chip, n);
        if (!b)
            continue;
        const zvi::ChipContext c = zvi::ChipContext::of(chip);
        c.entry(ZVI_RES_MLPPP_BUNDLE_FIRST + n).object = nullptr;
        c.entry(ZVI_RES_MLPPP_BUNDLE_FIRST + n).state = 0;
        std::free(b);
    }
    (void)zvi::install<zvi::slot::Mlppp>(ZVI_SITE, chip, nullptr);
    ZVI_PoolRelease(&s->seq_pool);
    ZVI_PoolRelease(&s->bd_pool);
    ZVI_PoolRelease(&s->buffer_pool);
    std::free(s->links);
    std::free(s->member_of);
    std::free(s);
}

void (*mfr_release)(ZV_U32) = nullptr;

/* Both multilink modules' chip records go at release. */
void release_both(ZV_U32 chip)
{
    if (mfr_release != nullptr)
        mfr_release(chip);
    records_release(chip);
}

} // namespace

/* The multilink row: multilink Frame Relay's slots and multilink PPP's, with
   one serial-bundle record holding the Frame Relay channels of an MFR bundle
   and the rings of the PPP member links. */
extern const ZVI_module_ops ZVI_MlpppModule = zvi::module_record("multilink", [](ZVI_module_ops &m) {
    ZVI_MfrModuleFill(m);
    mfr_release = m.release.chip_records;
    static ZVI_serial_bundle_ops both = ZVI_MfrSerialBundleOps;
    both.link_ring_create = ZVI_MlpppSerialBundle.link_ring_create;
    both.link_ring_delete = ZVI_MlpppSerialBundle.link_ring_delete;
    both.link_deleted = ZVI_MlpppSerialBundle.link_deleted;
    m.features.mp_single_link = single_link;
    m.features.mp_high_performance = high_performance;
    m.alloc.mp_rx_fifo = mp_rx_fifo;
    m.alloc.pppmux_fifo = pppmux_fifo;
    m.commit.pkt_pppmux = ZVI_PppMuxSysCommit;
    m.services.mp_system_commit = ZVI_MpSystemCommit;
    m.services.mp_bundles = ZVI_MpBundlesGet;
    m.services.pppmux_check_l2_host_send = ZVI_PppmuxCheckL2HostSend;
    m.services.serial_bundle = &both;
    m.events.mlppp_bundle_tag = ZVI_MpBundleTag;
    m.release.chip_records = release_both;
    m.release.chip_channels = link_rings_release;
    m.display.mlppps = [](ZV_U32, ZV_U32) { ZVI_MlpppsDisplay(); };
});
