/*
 * The GPE module init (see zvi_iw_features.h).
 */
#define ZVI_SOURCE "../../sources/iw/core/zvi_iw_features"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_features.h"

extern "C" ZV_status ZVI_GpeModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
