/*
 * The policer module init (see zvi_sched_features.h).
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_sched_features"
#include "core/zvi_status.h"

#include "core/scheduler/zvi_sched_features.h"

extern "C" ZV_status ZVI_PolicerModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
