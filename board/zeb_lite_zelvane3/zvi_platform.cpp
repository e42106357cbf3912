// The reduced board's part of the chip capability record: a memory bus is
// available where the kernel maps it (the reduced board fits no packet bus).
#define ZVI_SOURCE "../board/zeb_lite_zelvane3/zvi_platform"
#include "core/zvi_capability.h"
#include "core/zvi_status.h"
#include "zvl_board.h"
#include "zvl_platform.h"

namespace {
constexpr ZV_U32 kChips = 4;
constexpr ZV_U32 kMemoryBuses = 4; /* parameter, packet, internal, host */
} // namespace

extern "C" ZV_status ZVI_CapabilityPlatform(ZV_U32 chip)
{
    if (chip >= kChips)
        return ZVI_ERROR(ZV_ERR_CAPABILITY_PLATFORM);
    for (ZV_U32 bus = 0; bus < kMemoryBuses; bus++) {
        const ZV_status status = ZVI_CapabilitySetIndexed(chip, ZVI_CAP_BUS_AVAILABLE, bus, 0);
        if (ZV_ERROR_P(status))
            return status;
    }
    ZVL_bus_mapping map[ZVL_BUSES];
    const ZV_status mapped = ZVL_BusesMapGet(map);
    if (ZV_ERROR_P(mapped))
        return mapped;
    for (const ZVL_bus_mapping &m : map) {
        if (m.bus >= kMemoryBuses)
            continue;
        const ZV_status status = ZVI_CapabilitySetIndexed(chip, ZVI_CAP_BUS_AVAILABLE, m.bus, m.size != 0 ? 1 : 0);
        if (ZV_ERROR_P(status))
            return status;
    }
    return ZV_OK;
}
