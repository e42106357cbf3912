/*
 * System-init hooks of the interworking core; see zvi_iw_init.h.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_init"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/system/zvi_sys_init.h"
#include "iw/core/zvi_iw_init.h"

extern "C" {

ZV_status ZVI_IwGlobalInit(ZV_U32 chip, const ZV_iw_global *config)
{
    (void)chip;
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return ZV_OK;
}

ZV_status ZVI_IwGapSizeInit(ZV_U32 chip)
{
    auto *gap = static_cast<ZVI_iw_gap_size *>(ZVI_SysRecordInstall(chip, ZVI_RES_IW_GAP_SIZE, sizeof(ZVI_iw_gap_size)));
    if (!gap)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const bool wide = ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_IW_FEATURE_WIDE_GAP) != 0;
    gap->alignment = wide ? 512 : 256;
    gap->second = 32;
    gap->max_data_offset = wide ? 252 : 128;
    return ZV_OK;
}

} // extern "C"
