/*
 * The TDM-switch feature of the transparent TDM channels, as ZV_FeatureInit
 * reaches it. Until the transparent TDM module is built it answers
 * ZV_ERR_ZDRV: there is no TDM-switch record to install.
 */
#ifndef ZVI_TRANS_FEATURES_H
#define ZVI_TRANS_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_TdmSwitchInit(ZV_U32 chip, void *record); /* feature 29 */

#ifdef __cplusplus
}
#endif

#endif
