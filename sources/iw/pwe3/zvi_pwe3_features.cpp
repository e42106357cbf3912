/*
 * The PTP module init (see zvi_pwe3_features.h).
 */
#define ZVI_SOURCE "../../sources/iw/pwe3/zvi_pwe3_features"
#include "core/zvi_status.h"

#include "iw/pwe3/zvi_pwe3_features.h"

extern "C" ZV_status ZVI_PtpModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
