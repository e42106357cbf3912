/*
 * The ATM core's operations (see zvi_atm_module.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/atm/core/zvi_atm_module"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_module.h"

#include "core/features/zvi_dps.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_bd_hooks.h"

namespace {

/* The turnaround table, when the chip's ATM record has turnaround on. */
ZV_status dps_global(ZV_U32 chip, ZVI_dps_global_sources *sources)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (atm && (atm->modes & ZVI_ATM_MODE_TURNAROUND))
        sources->atm_turnaround = atm->turnaround_table;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_FeatureInitAtmTurnaround(ZV_U32 chip_word, ZV_U32 type, void *record)
{
    (void)type, (void)record;
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_DPS_FEATURE_ATM_TURNAROUND))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    atm->modes |= ZVI_ATM_MODE_TURNAROUND;
    return ZV_OK;
}

extern const ZVI_module_ops ZVI_AtmModule = zvi::module_record("atm", [](ZVI_module_ops &m) {
    m.commit.dps_global = dps_global;
    m.features.atm_turnaround = ZVI_FeatureInitAtmTurnaround;
    m.services.bd_hooks = &ZVI_AtmBdHooks;
});

} // extern "C"
