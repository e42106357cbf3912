/*
 * The congestion module init of the bridging subsystem, as ZV_ModuleInit
 * reaches it. Until the congestion module is built it installs nothing and
 * says so (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_BRIDGING_FEATURES_H
#define ZVI_BRIDGING_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_CongestionModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
