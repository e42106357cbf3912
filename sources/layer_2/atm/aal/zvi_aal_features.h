/*
 * Features, peripherals and modules of ATM adaptation (AAL2, CES, G.bond)
 * that ZV_FeatureInit, ZV_SysPeripheralInit and ZV_ModuleInit reach.
 *
 * Until ATM adaptation is built nothing here has a module to act on: the
 * feature inits answer as for a chip without an ATM global record
 * (ZV_ERR_ZDRV), the CES peripheral init checks its port and then answers
 * the same, and the G.bond module init installs nothing and says so
 * (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_AAL_FEATURES_H
#define ZVI_AAL_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_FeatureInitAal2(ZV_U32 chip, void *record);                       /* feature 6 */
ZV_status ZVI_FeatureInitCidSssar(ZV_U32 chip, void *record);                   /* feature 10 */
ZV_status ZVI_FeatureInitQnodeAal2(ZV_U32 chip, ZV_U32 type, void *record);     /* features 11, 22 */
ZV_status ZVI_FeatureInitAal2Channel(ZV_U32 chip, ZV_U32 type, void *record);   /* feature 23 */

/* Peripheral types 0-2 of a CES port.
   @return ZV_ERR_PORT for a port handle of a class other than 3 or 25, or of
           a subtype other than 1 (UTOPIA) or 2 (TDM) */
ZV_status ZVI_CesPeripheralInit(ZV_handle port, ZV_U32 type, void *record);

ZV_status ZVI_GbondAtmModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
