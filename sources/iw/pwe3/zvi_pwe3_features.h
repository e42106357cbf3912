/*
 * Features of pseudowire emulation and timing (CESoP, iTDM, PWE3 hash) and
 * the PTP module init, as ZV_FeatureInit and ZV_ModuleInit reach them.
 *
 * Until those modules are built: CESoP answers
 * ZV_ERR_DPS_FEATURE_UNAVAILABLE, iTDM and the PWE3 hash ZV_ERR_ZDRV, and the
 * PTP module init installs nothing (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_PWE3_FEATURES_H
#define ZVI_PWE3_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_IwCesopInit(ZV_U32 chip, void *record);    /* feature 15 */
ZV_status ZVI_IwItdmInit(ZV_U32 chip, void *record);     /* feature 28 */
ZV_status ZVI_IwPwe3HashInit(ZV_U32 chip, void *record); /* feature 30 */
ZV_status ZVI_PtpModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
