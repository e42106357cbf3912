/*
 * The ATM core's row of the module table. So far: the turnaround feature
 * (types 12 and 13), whose whole effect is a bit of the ATM record's mode
 * word, and the turnaround table's word in the firmware global block.
 */
#ifndef ZVI_ATM_MODULE_H
#define ZVI_ATM_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DPS_FEATURE_ATM_TURNAROUND 83u

extern const ZVI_module_ops ZVI_AtmModule;

/* Features 12 (mode 0) and 13 (mode 1).
   @return ZV_ERR_ZELVANE for a chip word naming a chip that does not exist
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE without firmware feature 83
   @return ZV_ERR_ZDRV without an ATM record; else sets its turnaround bit */
ZV_status ZVI_FeatureInitAtmTurnaround(ZV_U32 chip, ZV_U32 type, void *record);

#ifdef __cplusplus
}
#endif

#endif
