/*
 * Chip records of the interworking core; see zvi_iw_init.h.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_init"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/system/zvi_sys_init.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "iw/core/zvi_iw_init.h"
#include "iw/core/zvi_registry_iw.h"

extern "C" {

ZV_status ZVI_IwGapSizeInit(ZV_U32 chip)
{
    auto *gap = static_cast<ZVI_iw_gap_size *>(ZVI_SysRecordInstall(chip, ZVI_RES_IW_GAP_SIZE, sizeof(ZVI_iw_gap_size)));
    if (!gap)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // One answer selects both the alignment and the offset limit, so the values cannot mix: 512
    // goes with 252, 256 with 128.
    const bool wide = ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_IW_FEATURE_WIDE_GAP) != 0;
    gap->alignment = wide ? 512 : 256;
    gap->second = 32;
    gap->max_data_offset = wide ? 252 : 128;
    return ZV_OK;
}

ZV_status ZVI_IwPortExtTableAllocate(ZV_U32 chip, ZV_U32 ports)
{
    uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    // Checked before the allocation, because without the base block there would be nowhere to
    // record the table.
    if (bases == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    ZV_U32 bus = 0;
    uintptr_t host = 0;
    if (ZV_status s = ZVI_HwIwPortExtTableAlloc(chip, ports, &bus, &host); ZV_ERROR_P(s))
        return s;
    // The bus address and the host address take neighbouring places and are stored only after
    // success, so a failed allocation leaves the earlier pair unchanged.
    bases[ZVI_IW_BASE_IW_PORT_EXT] = bus;
    bases[ZVI_IW_BASE_IW_PORT_EXT + 1] = host;
    return ZV_OK;
}

} // extern "C"
