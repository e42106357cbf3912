/*
 * The CFU transmit side's FMU request, filed during the resource allocation:
 * the FMU gives it an L1 group at commit, and a transmit port that is
 * disabled gracefully drains into that group's input.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_cfu_alloc"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "zv_errors.h"

extern "C" {

ZV_status ZVI_FifoAllocCfuTx(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_sa_registry *sa = c ? c.find<zvi::slot::Sa>() : nullptr;
    ZVI_cfu *cfu = sa ? ZVI_SaCfuResourcesGet(sa) : nullptr;
    if (!cfu || !cfu->tx)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto *request = static_cast<ZVI_fmu_device *>(ZVI_dirty_malloc(sizeof(ZVI_fmu_device)));
    if (!request)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    std::memset(request, 0, sizeof *request);
    if (ZV_status s = ZVI_FmuGroupAllocRequest(chip, request, ZVI_FMU_REQUEST_L1); ZV_ERROR_P(s)) {
        std::free(request);
        return s;
    }
    /* A request of an earlier resource allocation is no longer filed anywhere. */
    std::free(cfu->tx->fmu_request);
    cfu->tx->fmu_request = request;
    return ZV_OK;
}

} // extern "C"
