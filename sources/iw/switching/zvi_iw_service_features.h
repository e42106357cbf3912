/*
 * Features of the interworking service systems (MPLS, PPP switching) that
 * ZV_FeatureInit reaches.
 *
 * Until those systems are built: the MPLS CPP feature answers ZV_ERR_ZDRV
 * (no interworking module to write it), the PPP-switching LCP forwarding
 * ZV_ERR_DPS_FEATURE_UNAVAILABLE (the feature is not offered).
 */
#ifndef ZVI_IW_SERVICE_FEATURES_H
#define ZVI_IW_SERVICE_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_IwMplsCppWrite(ZV_U32 chip, void *record);                /* feature 3 */
ZV_status ZVI_FeatureInitPPPSwLcpForwarding(ZV_U32 chip, void *record); /* feature 21 */

#ifdef __cplusplus
}
#endif

#endif
