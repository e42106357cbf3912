/*
 * Queueing and scheduling features (see zvi_sched_features.h).
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_sched_features"
#include "core/zvi_status.h"

#include "core/scheduler/zvi_sched_features.h"
#include "core/zvi_registry.h"
#include "core/zvi_timing.h"

namespace {

constexpr ZV_U32 chip_of(ZV_U32 word) { return (word >> 18) & 3u; }

} // namespace

extern "C" {

ZV_status ZVI_TimingWrite(ZV_U32 chip_word, void *)
{
    const ZVI_registry_chip *block = ZVI_RegistryChipBlockGet(chip_of(chip_word));
    if (!block || !block->timing)
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    return ZVI_ERROR(ZV_ERR_TS_NOT_CHANGED);
}

ZV_status ZVI_SwTimestampInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeaturelInitPsu(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitAsuCdvtMode(ZV_U32 chip_word, void *)
{
    if (chip_of(chip_word) >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_ExternalZelcoreTimestampConfig(ZV_U32 chip_word, void *)
{
    if (chip_of(chip_word) >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    const ZVI_registry_chip *block = ZVI_RegistryChipBlockGet(chip_of(chip_word));
    if (!block || !block->zc_ts)
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_FmuSetAlphaRange(ZV_U32, ZV_U32) { return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE); }

ZV_status ZVI_PolicerModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
