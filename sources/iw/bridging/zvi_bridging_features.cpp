/*
 * The congestion module init (see zvi_bridging_features.h).
 */
#define ZVI_SOURCE "../../sources/iw/bridging/zvi_bridging_features"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_bridging_features.h"

extern "C" ZV_status ZVI_CongestionModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
