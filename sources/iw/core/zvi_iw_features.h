/*
 * The GPE module init of the interworking core, as applications pass it to
 * ZV_ModuleInit. Until the GPE module is built it installs nothing and says
 * so (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_IW_FEATURES_H
#define ZVI_IW_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_GpeModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
