/*
 * ATM core features (see zvi_atm_features.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/atm/core/zvi_atm_features"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/zvi_registry.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_features.h"

namespace {

/* The chip of a handle-shaped chip word. */
constexpr ZV_U32 chip_of(ZV_U32 word) { return (word >> 18) & 3u; }

} // namespace

extern "C" {

/* No ATM module exists to take these features yet: each answers as for a
   chip without an ATM global record. */
ZV_status ZVI_OamFmInitialize(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_Aal0CppWrite(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitAtmModes(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitAtmLimits(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitMqUbrPlus(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitAtmHierShapingMode(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitAtmEnhancedQoS(ZV_U32) { return ZVI_ERROR(ZV_ERR_ZDRV); }

ZV_status ZVI_FeatureInitAtmTurnaround(ZV_U32 chip_word, ZV_U32 mode)
{
    (void)mode;
    const ZV_U32 chip = chip_of(chip_word);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_DPS_FEATURE_ATM_TURNAROUND))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    auto *atm = static_cast<ZVI_atm_record *>(ZVI_RegistryAtm(chip));
    if (!atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    atm->modes |= ZVI_ATM_MODE_TURNAROUND;
    return ZV_OK;
}

} // extern "C"
