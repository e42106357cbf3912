/*
 * The policer module init of queueing and scheduling, as applications pass it
 * to ZV_ModuleInit. Until the policer module is built it installs nothing and
 * says so (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_SCHED_FEATURES_H
#define ZVI_SCHED_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_PolicerModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
