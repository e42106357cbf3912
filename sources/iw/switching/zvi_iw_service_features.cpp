/*
 * Stand-ins for the module's operations until it is built (see zvi_iw_service_features.h).
 */
#define ZVI_SOURCE "../../sources/iw/switching/zvi_iw_service_features"
#include "core/zvi_status.h"

#include "iw/switching/zvi_iw_service_features.h"

extern "C" {

ZV_status ZVI_IwMplsCppWrite(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitPPPSwLcpForwarding(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE); }

} // extern "C"
