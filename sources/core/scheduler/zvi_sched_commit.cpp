/*
 * The engine time-stamp step of the system commit; see zvi_sched_commit.h.
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_sched_commit"
#include "core/zvi_status.h"

#include "core/scheduler/zvi_sched_commit.h"
#include "core/zvi_registry.h"

extern "C" {

ZV_status ZVI_ZelcoreTsCommit(ZV_U32 chip)
{
    const ZVI_registry_chip *block = ZVI_RegistryChipBlockGet(chip);
    if (!block || !block->zc_ts)
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    return ZV_OK;
}

} // extern "C"
