/*
 * IW global statistics of a port (see zvi_iw_stat.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_stat.h"

#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "iw/core/zvi_iw_bundle.h"
#include "iw/core/zvi_iw_tables.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

// Reads and clears the interworking counters of a port, and hands reads of a statistics bundle to
// the bundle code. Both public calls go through one dispatcher, which checks the handle class,
// takes the registry call and decodes the handle before a port worker runs. Each worker first
// resolves the port's table entry, then merges it into the caller's totals or clears it. Totals
// live only in the caller's structure, so the same structure has to be passed from read to read.
constexpr ZV_U32 kNoEntry = 0xFFFFFFFFu;

/* The host address of the port's entry; 0 with *status set when none. */
uintptr_t stat_entry_of(ZV_U32 chip, ZV_U32 port, ZV_status *status)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (!bases) {
        *status = ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
        return 0;
    }
    if (!bases[ZVI_IW_BASE_SERST + 1]) {
        *status = ZVI_ERROR(ZV_ERR_ZDRV);
        return 0;
    }
    // Preset so that a lookup that succeeds without storing an id is refused below instead of
    // indexing the table.
    ZV_U32 id = kNoEntry;
    if (ZV_status s = ZVI_HwDeviceIwGlobalStatisticsOffset(port, chip, &id); ZV_ERROR_P(s)) {
        *status = s;
        return 0;
    }
    if (id == kNoEntry || id >= ZVI_IW_SERST_ENTRIES) {
        *status = ZVI_ERROR(ZV_ERR_ZDRV);
        return 0;
    }
    return bases[ZVI_IW_BASE_SERST + 1] + id * ZVI_IW_SERST_ENTRY;
}

ZV_status port_statistics_call(ZV_handle handle, ZV_iw_global_stats *stats, bool reset)
{
    const ZV_U32 cls = zvi::handle_class(handle);
    if (cls != ZVI_HANDLE_PORT && cls != ZVI_HANDLE_STATS_BUNDLE)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    const auto decoded = zvi::decode(ZVI_SITE, handle, zvi::class_set(cls), 0, ZV_ERR_HANDLE);
    if (!decoded)
        return decoded.status();
    // A port reset may omit the structure; a read needs somewhere to merge into.
    if (!stats && !reset)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (cls == ZVI_HANDLE_STATS_BUNDLE) {
        /* A bundle's counters are reset only by its next create. */
        if (reset)
            return ZVI_ERROR(ZV_ERR_PROTOCOL);
        if (!ZVI_RegistryIwGlobalIwBasesGet(decoded->chip))
            return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
        // For a bundle handle the caller's pointer must really address a bundle statistics
        // structure, despite the parameter's type.
        return ZVI_IwBundleStatistics(handle, reinterpret_cast<ZV_iw_statistics_bundle_stats *>(stats));
    }
    return reset ? ZVI_IwGlobalStatisticsReset(decoded->chip, decoded->index, stats)
                 : ZVI_IwGlobalStatistics(decoded->chip, decoded->index, stats);
}

} // namespace

extern "C" {

// The total's low 16 bits double as the previous reading, so one wrap per call can be detected.
// With total {0, 0x1FFF0} and counter 5, 5 is below 0xFFF0, giving {0, 0x20005}; an equal counter
// adds nothing.
void ZVI_IwStat16Merge(ZV_U32 total[2], ZV_U16 counter)
{
    uint64_t v = (uint64_t{total[0]} << 32) | total[1];
    const ZV_U16 previous = static_cast<ZV_U16>(v);
    v = (v & ~uint64_t{0xFFFF}) | counter;
    if (counter < previous)
        v += 0x10000;
    total[0] = static_cast<ZV_U32>(v >> 32);
    total[1] = static_cast<ZV_U32>(v);
}

ZV_status ZVI_IwGlobalStatistics(ZV_U32 chip, ZV_U32 port, ZV_iw_global_stats *stats)
{
    ZV_status s = ZV_OK;
    const uintptr_t e = stat_entry_of(chip, port, &s);
    if (!e)
        return s;
    ZVI_IwStat16Merge(stats->denied_packets, zvl_be_load16(e + ZVI_IW_STAT_DENIED));
    ZVI_IwStat16Merge(stats->bg_fbp_underrun, zvl_be_load16(e + ZVI_IW_STAT_BG_FBP_UNDERRUN));
    ZVI_IwStat16Merge(stats->counter_3, zvl_be_load16(e + ZVI_IW_STAT_COUNTER_3));
    stats->counter_4[0] = 0;
    stats->counter_4[1] = zvl_be_load32(e + ZVI_IW_STAT_COUNTER_4);
    return ZV_OK;
}

ZV_status ZVI_IwGlobalStatisticsReset(ZV_U32 chip, ZV_U32 port, ZV_iw_global_stats *stats)
{
    ZV_status s = ZV_OK;
    const uintptr_t e = stat_entry_of(chip, port, &s);
    if (!e)
        return s;
    // Totals and chip entry restart together: a total kept at 500 against a cleared counter now
    // reading 3 would gain a false 65,536.
    if (stats)
        std::memset(stats, 0, sizeof *stats);
    (void)ZVI_memclr(e, ZVI_IW_SERST_ENTRY);
    return ZV_OK;
}

ZV_status ZV_IwStatistics(ZV_handle handle, ZV_iw_global_stats *stats)
{
    return port_statistics_call(handle, stats, false);
}

ZV_status ZV_IwStatisticsReset(ZV_handle handle, ZV_iw_global_stats *stats)
{
    return port_statistics_call(handle, stats, true);
}

} // extern "C"
