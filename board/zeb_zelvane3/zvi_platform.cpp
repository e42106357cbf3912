// The board's part of the chip capability record: the memory buses it
// populates.
#define ZVI_SOURCE "../board/zeb_zelvane3/zvi_platform"
#include "core/zvi_capability.h"
#include "zvl_board.h"
#include "core/zvi_status.h"

namespace {

constexpr ZV_U32 kChips = 4;
/* Parameter, packet, internal and host memory are all fitted. */
constexpr ZV_U32 kPopulatedBuses[] = {0, 1, 2, 3};

} // namespace

extern "C" ZV_status ZVI_CapabilityPlatform(ZV_U32 chip)
{
    if (chip >= kChips)
        return ZVI_ERROR(ZV_ERR_CAPABILITY_PLATFORM);
    for (ZV_U32 bus : kPopulatedBuses) {
        const ZV_status status = ZVI_CapabilitySetIndexed(chip, ZVI_CAP_BUS_AVAILABLE, bus, 1);
        if (ZV_ERROR_P(status))
            return status;
    }
    return ZV_OK;
}
