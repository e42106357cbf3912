/*
 * Stand-ins for the module's operations until it is built (see zvi_device_features.h).
 */
#define ZVI_SOURCE "../sources/core/zvi_device_features"
#include "core/zvi_status.h"

#include "core/zvi_device_features.h"

extern "C" {

ZV_status ZVI_FeatureInitDeviceRateLimit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE); }

} // extern "C"
