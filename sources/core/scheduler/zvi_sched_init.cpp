/*
 * System-init hooks of the scheduling module; see zvi_sched_init.h.
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_sched_init"
#include "core/zvi_status.h"

#include "core/scheduler/zvi_sched_init.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_registry_slots.h"

extern "C" {

ZV_status ZVI_ZelcoreTsInit(ZV_U32 chip)
{
    auto *record = static_cast<ZVI_zc_ts_record *>(ZVI_SysRecordInstall(chip, ZVI_RES_ZC_TS, sizeof(ZVI_zc_ts_record)));
    if (!record)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return zvi::install<zvi::slot::ZcTs>(ZVI_SITE, chip, record); /* and the chip block's copy */
}

ZV_status ZVI_TptInitialize(ZV_U32 chip)
{
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_TPT, sizeof(ZVI_tpt_record)))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return ZV_OK;
}

} // extern "C"
