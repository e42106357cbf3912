/*
 * Stand-ins for what the DCO, CES-shaping and statistics code of clock
 * recovery gives (declared in zvi_clock_rec.h), until that code lands.
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_clock_rec"
#include "core/zvi_status.h"

#include "iw/pwe3/clock_rec/zvi_clock_rec.h"

#include "core/memory/zvi_memory.h"

extern "C" {

ZV_status ZVI_ClockRecStatisticsReset(ZVI_clock_rec_registry *registry, ZV_U32 interface_id)
{
    const uintptr_t e = ZVI_ClockRecStatsEntry(registry, interface_id);
    if (!e)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    return ZVI_memclr(e, ZVI_CLOCK_REC_STATS_ENTRY);
}

ZV_status ZVI_ClockRecCesShapingInit(ZVI_clock_rec_registry *, const ZV_clock_rec_ces_shaping *) { return ZV_OK; }

ZV_status ZVI_ClockRecCesShapingCommit(ZV_U32, ZVI_clock_rec_registry *) { return ZV_OK; }

} // extern "C"
