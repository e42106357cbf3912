/*
 * The interworking MBC feature and the GPE module init of the interworking
 * core, as ZV_FeatureInit and ZV_ModuleInit reach them.
 *
 * Until the interworking core is built: the MBC feature refuses a missing
 * record (ZV_ERR_CONFIG) and otherwise answers ZV_ERR_ZDRV (no queue nodes
 * to record); the GPE module init installs nothing (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_IW_FEATURES_H
#define ZVI_IW_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_IwMbcFeatureInit(ZV_U32 chip, void *record); /* feature 31 */
ZV_status ZVI_GpeModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
