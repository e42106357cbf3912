/*
 * Stand-ins for the module's operations until it is built (see zvi_pwe3_features.h).
 */
#define ZVI_SOURCE "../../sources/iw/pwe3/zvi_pwe3_features"
#include "core/zvi_status.h"

#include "iw/pwe3/zvi_pwe3_features.h"

extern "C" {

ZV_status ZVI_IwCesopInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE); }
ZV_status ZVI_IwItdmInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_IwPwe3HashInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_PtpModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
