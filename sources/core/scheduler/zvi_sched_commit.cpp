/*
 * The engine time-stamp step of the system commit; see zvi_sched_commit.h.
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_sched_commit"
#include "core/zvi_status.h"

#include "core/scheduler/zvi_sched_commit.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"

extern "C" {

ZV_status ZVI_ZelcoreTsCommit(ZV_U32 chip)
{
    if (!zvi::find<zvi::slot::ZcTs>(chip))
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    return ZV_OK;
}

} // extern "C"
