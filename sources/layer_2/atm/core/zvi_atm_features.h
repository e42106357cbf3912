/*
 * Features of the ATM core that ZV_FeatureInit switches on.
 *
 * Until the ATM core is built its features have no module to act on: each
 * answers as it does for a chip without an ATM global record (ZV_ERR_ZDRV),
 * or ZV_ERR_DPS_FEATURE_UNAVAILABLE when the firmware lacks the feature.
 * The turnaround feature, whose whole effect is a bit of the ATM record's
 * mode word, sets that bit when the record exists.
 */
#ifndef ZVI_ATM_FEATURES_H
#define ZVI_ATM_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DPS_FEATURE_ATM_TURNAROUND 83u

ZV_status ZVI_OamFmInitialize(ZV_U32 chip, void *record);            /* feature 0 */
ZV_status ZVI_Aal0CppWrite(ZV_U32 chip, void *record);               /* feature 2 */
ZV_status ZVI_FeatureInitAtmModes(ZV_U32 chip, void *record);        /* feature 4 */
ZV_status ZVI_FeatureInitAtmLimits(ZV_U32 chip, void *record);       /* feature 5 */
/* Features 12 (mode 0) and 13 (mode 1): ZV_ERR_ZELVANE for a chip that does
   not exist, ZV_ERR_DPS_FEATURE_UNAVAILABLE
   without firmware feature 83, ZV_ERR_ZDRV without an ATM record; else sets
   the record's turnaround mode bit. */
ZV_status ZVI_FeatureInitAtmTurnaround(ZV_U32 chip, ZV_U32 mode);
ZV_status ZVI_FeatureInitMqUbrPlus(ZV_U32 chip, void *record);       /* feature 14 */
ZV_status ZVI_FeatureInitAtmHierShapingMode(ZV_U32 chip, void *record); /* feature 20 */
ZV_status ZVI_FeatureInitAtmEnhancedQoS(ZV_U32 chip);                /* feature 27 */

#ifdef __cplusplus
}
#endif

#endif
