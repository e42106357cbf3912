/*
 * The device rate-limit feature of the generic device layer, as
 * ZV_FeatureInit reaches it. Until per-device rate limiting is built it
 * answers ZV_ERR_DPS_FEATURE_UNAVAILABLE, as for firmware without it.
 */
#ifndef ZVI_DEVICE_FEATURES_H
#define ZVI_DEVICE_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_FeatureInitDeviceRateLimit(ZV_U32 chip, void *record); /* feature 25 */

#ifdef __cplusplus
}
#endif

#endif
