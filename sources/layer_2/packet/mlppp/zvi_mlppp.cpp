/*
 * The multilink PPP system: creation, the feature callbacks, the receive
 * FIFO and the commit (see zvi_mlppp.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/mlppp/zvi_mlppp"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_port_group.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/mlppp/zvi_mlppp_parts.h"

namespace zvi::mp::sys {

// Sets up a chip's single multilink PPP system, in stages that share one record in the chip's
// registry slot. Both public creates lead to ZVI_MpSystemCreate, which installs a zeroed record
// and lets fill check the config and store its sizes. The feature callbacks write options into
// that record, and ZVI_FifoAllocMpRx adds the receive FIFO once a TGU has been set.
// ZVI_MpSystemCommit then turns the stored sizes into chip memory and pools and hands the areas'
// bus addresses to the hardware, so it must come after the FIFO step.
constexpr ZV_U32 kFeatureMp = 34, kFeatureMcmp = 86;
constexpr ZV_U32 kFeatureBoundA = 52, kFeatureBoundB = 72, kFeatureBoundC = 33, kFeatureTptMode = 66;
constexpr ZV_U32 kBoundTpt = 84, kBoundPlain = 32;
constexpr ZV_U32 kMaxMode = 4;
constexpr ZV_U32 kPortHolder = 39;          /* the multilink port's limit entry */
constexpr ZV_U32 kIwLimitWord = 12;         /* half-word offset 24 */
constexpr ZV_U32 kTdiKindMlppp = 1;
constexpr ZV_U32 kRxFifoKind = 24;
constexpr ZV_U32 kFifoMax = 0xFFFF;
constexpr ZV_U32 kSeqEntryBytes = 5;        /* one valid byte and one descriptor word per entry */
constexpr ZV_U32 kBdBytes = 16, kBdAlign = 16;

bool offered(ZV_U32 chip, ZV_U32 feature) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, feature) != 0; }

// Works on a half-built record too: it came from calloc, so tables that fill never reached are
// null, which std::free accepts.
void record_free(ZVI_mp_system *s)
{
    if (!s)
        return;
    ZVI_PoolRelease(&s->seq_pool);
    ZVI_PoolRelease(&s->bd_pool);
    ZVI_PoolRelease(&s->buffer_pool);
    std::free(s->links);
    std::free(s->member_of);
    std::free(s);
}

/* Steps 5-11 of a create on the installed record. */
ZV_status fill(const zvi::Site &site, ZV_U32 chip, ZVI_mp_system &s, const ZV_mp &c, ZV_U32 classes)
{
    s.mode = c.mode;
    if (c.mode > kMaxMode || c.max_bundles == 0)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The tighter bound applies only when all three features are offered together: 84 bundles with
    // the TPT mode feature, 32 without it, so 40 bundles pass in the first case and fail in the
    // second. On other chips only the slot count below limits them.
    if (offered(chip, kFeatureBoundA) && offered(chip, kFeatureBoundB) && offered(chip, kFeatureBoundC)) {
        const ZV_U32 bound = offered(chip, kFeatureTptMode) ? kBoundTpt : kBoundPlain;
        if (c.max_bundles > bound)
            return zvi::raise(site, ZV_ERR_CONFIG);
    }
    /* The registry holds 256 bundle entries and the link-id table 512 ids. */
    if (c.max_bundles > ZVI_MP_BUNDLE_SLOTS)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (c.max_links == 0 || c.max_links > ZVI_MP_LINK_IDS)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The divider is used as a divisor for timeout_base below, so zero must be refused here.
    if (c.clock_divider == 0)
        return zvi::raise(site, ZV_ERR_CONFIG);
    s.max_bundles = c.max_bundles;
    s.max_links = c.max_links;
    s.links = static_cast<ZVI_mp_link_slot *>(std::calloc(c.max_links, sizeof(ZVI_mp_link_slot)));
    // One entry more than ZVI_DEVICE_LAST, so that this value is itself a valid index.
    s.member_of = static_cast<ZV_U16 *>(std::calloc(ZVI_DEVICE_LAST + 1, sizeof(ZV_U16)));
    if (!s.links || !s.member_of)
        return zvi::raise(site, ZV_ERR_MP_LINK_REG_ALLOC_FAILED);
    // Chains the slots into a free list by index, with -1 as the end. Three links give next values
    // 1, 2 and -1, with head 0 and tail 2. The zero check on max_links above keeps the tail from
    // wrapping.
    for (ZV_U32 i = 0; i < c.max_links; i++)
        s.links[i].next = i + 1 < c.max_links ? static_cast<ZV_S32>(i + 1) : -1;
    s.free_head = 0;
    s.free_tail = c.max_links - 1;

    s.classes = classes;
    s.buffer_size = c.buffer_size;
    s.num_buffers = c.num_buffers;
    s.num_bds = c.num_bds;
    s.iw_bkgnd = c.iw_bkgnd;
    if (c.iw_bkgnd != 1)
        return zvi::raise(site, ZV_ERR_MP_REQUIRES_IW_BKGND);
    if (ZV_status st = zvi::module_call<&ZVI_service_ops::iw_bkgnd_task_enable>(
            zvi::unconfigured(site, "ZVI_IwBkgndTaskEnable", ZV_ERR_ZDRV), chip);
        ZV_ERROR_P(st))
        return st;
    // ZVI_FifoAllocMpRx returns an error for as long as this mark is in place, so a TGU must be
    // assigned before it runs.
    s.head.tgu = ZVI_MP_TGU_UNSET;
    s.max_seq_bds = c.max_seq_bds;
    std::memset(s.slots, 0, sizeof s.slots);
    // A clock rate of 1000000 with a divider of 100 gives 1000000 / 800 = 1250.
    s.timeout_base = c.clock_rate / (ZV_U32{c.clock_divider} * 8u);

    ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    if (!limits)
        return zvi::raise(site, ZV_ERR_ZDRV);
    for (ZV_U32 k = 0; k < ZV_MP_IW_LIMITS; k++)
        limits[kPortHolder].word[kIwLimitWord + k] = c.iw_limits[k];
    return ZVI_PacketConfigureTdiDevice(chip, kTdiKindMlppp);
}

/* An area of `bytes` on `vbus`, cleared. */
bool area(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bytes, ZVI_mp_area &out)
{
    // On failure the function returns false with out untouched; out is written only once the
    // memory has been obtained and cleared.
    const uintptr_t host = ZVI_host_malloc(chip, vbus, bytes, kAlign);
    if (!host)
        return false;
    // Clears whole 32-bit words, so bytes should be a multiple of 4: a size of 10 would have only
    // its first 8 bytes cleared.
    for (ZV_U32 w = 0; w < bytes / 4; w++)
        zvl_be_store32(host + 4 * w, 0);
    out.host = host;
    out.bytes = bytes;
    out.bus = bus_of(chip, vbus, host);
    return true;
}

} // namespace zvi::mp::sys

namespace ms = zvi::mp::sys;

extern "C" {

ZV_handle ZVI_MpSystemCreate(ZV_U32 chip, const ZV_mp *config, ZV_U32 classes)
{
    const zvi::Site site = ZVI_SITE;
    // The multiclass create passes through here as well, so it needs this feature in addition to
    // its own.
    if (!ms::offered(chip, ms::kFeatureMp))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return zvi::raise(site, ZV_ERR_ZDRV);
    using zvi::mp::kVbusBuffers, zvi::mp::kVbusFbp, zvi::mp::kVbusFbpData, zvi::mp::kVbusState;
    // Virtual buses can map to different memory buses. The FBP parameters must share a bus with
    // the multilink state, and the FBP data must share one with the buffers, so a map that splits
    // either pair is refused before anything is allocated.
    if (ZVI_MemoryBusOfVirtualBus(map, kVbusFbp) != ZVI_MemoryBusOfVirtualBus(map, kVbusState))
        return zvi::raise(site, ZV_ERR_MP_FBP_PARAM_AND_MLPPP_STATE_BUS_MISMATCH);
    if (ZVI_MemoryBusOfVirtualBus(map, kVbusFbpData) != ZVI_MemoryBusOfVirtualBus(map, kVbusBuffers))
        return zvi::raise(site, ZV_ERR_MP_FBP_DATA_AND_MLPPP_BUFFER_BUS_MISMATCH);
    // A chip holds one system, and this test comes before the install so that an existing record
    // is not replaced.
    if (zvi::mp::system_of(chip))
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    auto *s = static_cast<ZVI_mp_system *>(std::calloc(1, sizeof(ZVI_mp_system)));
    if (!s)
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    // The record is installed before fill runs. If the install itself fails, the record is still
    // owned here and is freed directly.
    if (ZV_status st = zvi::install<zvi::slot::Mlppp>(site, chip, s); ZV_ERROR_P(st)) {
        ms::record_free(s);
        return st;
    }
    if (ZV_status st = ms::fill(site, chip, *s, *config, classes); ZV_ERROR_P(st)) {
        /* A failed create leaves no system: a corrected one may follow. */
        (void)zvi::install<zvi::slot::Mlppp>(site, chip, nullptr);
        // The slot has been emptied first, so a lookup cannot return the record once it is freed.
        ms::record_free(s);
        return st;
    }
    return zvi::handle_make(ZVI_HANDLE_MISC, 5, chip, ZVI_RES_MLPPP);
}

ZV_handle ZV_MpSystemCreate(ZV_U32 chip, ZV_mp *config)
{
    const zvi::Site site = ZVI_SITE;
    /* a chip the driver cannot have; one it has not brought up is the
       registry state's answer */
    if (chip > ZVI_HANDLE_CHIP_MASK)
        return zvi::raise(site, ZV_ERR_ZELVANE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::BeforeSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    // A plain system is a system with one class, for which the commit picks smaller memory sizes.
    return ZVI_MpSystemCreate(chip, config, 1);
}

ZV_handle ZV_McmpSystemCreate(ZV_U32 chip, ZV_mcmp_system *config)
{
    const zvi::Site site = ZVI_SITE;
    /* a chip the driver cannot have; one it has not brought up is the
       registry state's answer */
    if (chip > ZVI_HANDLE_CHIP_MASK)
        return zvi::raise(site, ZV_ERR_ZELVANE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The class count and the feature are tested before the registry call, so their errors take
    // precedence over a wrong phase.
    if (config->num_classes < 1 || config->num_classes > ZVI_MP_MAX_CLASSES)
        return zvi::raise(site, ZV_ERR_MP_BAD_MCMP_NUM_CLASSES);
    if (!ms::offered(chip, ms::kFeatureMcmp))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    zvi::RegistryCall call(site, zvi::Phase::BeforeSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_MpSystemCreate(chip, &config->mp, config->num_classes);
}

ZV_status ZVI_FeatureInitMpSystemMpSingleLink(ZV_handle handle, void *record)
{
    ZVI_mp_system *s = zvi::mp::system_of(zvi::handle_chip(handle));
    if (!s)
        return ZVI_ERROR(ZV_ERR_MLPPP_UNINITIALIZED);
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto *r = static_cast<const ZV_feature_mp_single_link *>(record);
    // Index 0 is the transmit side and index 1 the receive side.
    s->single_link[0] = r->tx;
    s->single_link[1] = r->rx;
    return ZV_OK;
}

ZV_status ZVI_FeatureInitMpSystemHighPerformance(ZV_handle handle, void *record)
{
    ZVI_mp_system *s = zvi::mp::system_of(zvi::handle_chip(handle));
    if (!s)
        return ZVI_ERROR(ZV_ERR_MLPPP_UNINITIALIZED);
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    s->high_performance = static_cast<const ZV_feature_mp_high_performance *>(record)->enable;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocMpRx(ZV_U32 chip, void *, const ZVI_memory_map *map)
{
    ZVI_mp_system *s = zvi::mp::system_of(chip);
    // No system means no FIFO to allocate, which counts as success here, while the commit treats
    // it as an error.
    if (!s)
        return ZV_OK;
    ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(chip);
    if (!map || !tgu || s->head.tgu == ZVI_MP_TGU_UNSET)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 fifo = 0;
    if (ZV_status st = ZVI_AllocFifoForTguBus(chip, nullptr, zvi::mp::kVbusState, &fifo); ZV_ERROR_P(st))
        return st;
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, zvi::mp::kVbusState);
    if (ZV_status st = ZVI_ZmmFifoAllocate(chip, bus, fifo, 0, 0, 0, ms::kFifoMax, ms::kRxFifoKind, 0); ZV_ERROR_P(st))
        return st;
    // Kept for the commit, which writes it into the first byte of the state area.
    s->head.rx_fifo = static_cast<ZV_U8>(fifo);
    const ZV_U32 t = s->head.tgu;
    ZV_U32 mux = 0;
    if (ZV_status st = ZVI_HwTguBusFifoRmux(t, bus, fifo, &mux); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_HwTguRmuxSet(tgu, t, mux); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_HwTguThreadZmmSet(tgu, t, 0, fifo); ZV_ERROR_P(st))
        return st;
    // The thread is enabled last, after its mux and FIFO are set, so that it does not start on a
    // partial setup.
    return ZVI_HwTguEnabledSet(tgu, t, 1);
}

ZV_status ZVI_MpSystemCommit(ZV_U32 chip)
{
    using namespace zvi::mp;
    ZVI_mp_system *sp = system_of(chip);
    if (!sp)
        return ZVI_ERROR(ZV_ERR_MLPPP_UNINITIALIZED);
    ZVI_mp_system &s = *sp;
    s.high_performance = 1;
    const ZV_U32 K = s.classes, B = s.max_bundles, L = s.max_links;
    // With one class the area grows with the number of bundles; with more it depends on the number
    // of classes alone.
    const ZV_U32 hp_bundles = K == 1 ? B * kRecordBytes : K * kHpClassBytes;
    const ZV_U32 hp_sequence = K * kHpSequenceBytes;
    // A single class drops the records of bundles that cannot exist: with 512 link ids and 100
    // bundles, 412 records are left out. With two or more classes the full regions are kept.
    const ZV_U32 state = K * kClassRegion + 4 - (K < 2 ? (ZVI_MP_LINK_IDS - B) * kRecordBytes : 0);
    // The full table of each class, less one set of records for the ids above max_links: 500 links
    // out of 512 save 12 records in total, not 12 per class.
    const ZV_U32 links = K * kLinkTableBytes - (ZVI_MP_LINK_IDS - L) * kLinkRecordBytes;
    if (!ms::area(chip, kVbusHpBundles, hp_bundles, s.hp_bundles) ||
        !ms::area(chip, kVbusHpSequence, hp_sequence, s.hp_sequence) || !ms::area(chip, kVbusState, state, s.state))
        return ZVI_ERROR(ZV_ERR_MP_BUNDLES_ALLOCATION);
    // Both addresses point into the state area and are not allocations of their own, so they must
    // not be freed separately.
    s.link_counters = s.state.host + kLinkCounters;
    s.bundle_records = s.state.host + kBundleRecords;
    if (!ms::area(chip, kVbusHpBundles, links, s.link_area))
        return ZVI_ERROR(ZV_ERR_MP_LINKS_ALLOCATION);
    if (!ms::area(chip, kVbusBuffers, kPrefixBytes, s.prefix))
        return ZVI_ERROR(ZV_ERR_MP_MCMP_PREFIX_ALLOCATION);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U32 state_bank = ZVI_MemoryVbankOfVirtualBus(map, kVbusState);
    const ZV_U32 buffer_bank = ZVI_MemoryVbankOfVirtualBus(map, kVbusBuffers);
    // One sequence entry for each bundle and class: 10 bundles, 4 classes and max_seq_bds of 64
    // give 40 entries of 320 bytes.
    if (ZV_status st = ZVI_PoolCreate(&s.seq_pool, state_bank, B * K, ms::kSeqEntryBytes * s.max_seq_bds, kAlign);
        ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_PoolCreate(&s.bd_pool, state_bank, s.num_bds, ms::kBdBytes, ms::kBdAlign); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_PoolCreate(&s.buffer_pool, buffer_bank, s.num_buffers, s.buffer_size, kAlign);
        ZV_ERROR_P(st))
        return st;
    ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    for (ZV_U32 n = 0; n < B; n++)
        if (ZV_status st = ZVI_TptAllocateMlppp(tpt, n); ZV_ERROR_P(st))
            return st;
    // This must follow the allocation of the state area, since area() clears it to zero.
    zvl_be_store8(s.state.host, s.head.rx_fifo);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The hardware is given bus addresses; the host addresses of the same areas serve only the
    // driver's own accesses.
    const std::pair<ZV_U32, ZV_U32> bases[] = {{kTaState, s.state.bus},
                                               {kTaLinks, s.link_area.bus},
                                               {kTaPrefix, s.prefix.bus},
                                               {kTaHpBundles, s.hp_bundles.bus},
                                               {kTaHpSequence, s.hp_sequence.bus}};
    for (const auto &[k, bus] : bases)
        if (ZV_status st = ZVI_TaResBSet(ta, k, bus); ZV_ERROR_P(st))
            return st;
    // Set only when every step above has succeeded.
    s.committed = 1;
    return ZV_OK;
}

// Zero means there is no system, since both public creates pass at least one class.
ZV_U32 ZVI_MpMcmpClassesGet(ZV_U32 chip)
{
    const ZVI_mp_system *s = zvi::mp::system_of(chip);
    return s ? s->classes : 0;
}

// Zero cannot be the size of a created system, because fill refuses max_bundles of 0; it tells the
// caller that the chip has none.
ZV_U32 ZVI_MpBundlesGet(ZV_U32 chip)
{
    const ZVI_mp_system *s = zvi::mp::system_of(chip);
    return s ? s->max_bundles : 0;
}

void ZVI_MlpppDisplay(void) {}
void ZVI_MlpppsDisplay(void) {}
void ZVI_MlpppBundleDisplay(void) {}

} // extern "C"
