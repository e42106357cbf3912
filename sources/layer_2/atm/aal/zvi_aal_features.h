/*
 * The G.bond module init of ATM adaptation, as applications pass it to
 * ZV_ModuleInit. Until the G.bond module is built it installs nothing and
 * says so (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_AAL_FEATURES_H
#define ZVI_AAL_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_GbondAtmModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
