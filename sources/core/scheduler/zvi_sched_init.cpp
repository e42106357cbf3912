/*
 * System-init hooks of the scheduling module; see zvi_sched_init.h.
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_sched_init"
#include "core/zvi_status.h"

#include "core/scheduler/zvi_sched_init.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_registry_slots.h"

extern "C" {

// Installs one record per scheduler at system init; both hooks use the ZVI_scheduler layout but
// separate resource entries, so neither replaces the other's record, and a null install result
// becomes ZV_ERR_SCHED_REG_ALLOC_FAILED.
ZV_status ZVI_SchedulerInitialize(ZV_U32 chip)
{
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_SCHEDULER, sizeof(ZVI_scheduler)))
        return ZVI_ERROR(ZV_ERR_SCHED_REG_ALLOC_FAILED);
    return ZV_OK;
}

ZV_status ZVI_MqSchedulerInitialize(ZV_U32 chip)
{
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_MQ_SCHEDULER, sizeof(ZVI_scheduler)))
        return ZVI_ERROR(ZV_ERR_SCHED_REG_ALLOC_FAILED);
    return ZV_OK;
}

} // extern "C"
