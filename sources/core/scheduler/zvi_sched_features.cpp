/*
 * Queueing and scheduling features (see zvi_sched_features.h).
 *
 * A feature's chip word carries the chip where a handle does (bits 19-18);
 * zvi::handle_chip reads it.
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_sched_features"
#include "core/zvi_status.h"

#include "core/scheduler/zvi_sched_features.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_timing.h"

extern "C" {

ZV_status ZVI_TimingWrite(ZV_U32 chip_word, void *)
{
    if (!zvi::find<zvi::slot::Timing>(zvi::handle_chip(chip_word)))
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    return ZVI_ERROR(ZV_ERR_TS_NOT_CHANGED);
}

ZV_status ZVI_SwTimestampInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeaturelInitPsu(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitAsuCdvtMode(ZV_U32 chip_word, void *)
{
    if (ZV_status s = zvi::chip_check(ZVI_SITE, zvi::handle_chip(chip_word)); ZV_ERROR_P(s))
        return s;
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_ExternalZelcoreTimestampConfig(ZV_U32 chip_word, void *)
{
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (ZV_status s = zvi::chip_check(ZVI_SITE, chip); ZV_ERROR_P(s))
        return s;
    if (!zvi::find<zvi::slot::ZcTs>(chip))
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_FmuSetAlphaRange(ZV_U32, ZV_U32) { return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE); }

ZV_status ZVI_PolicerModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
