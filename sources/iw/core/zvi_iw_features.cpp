/*
 * Stand-ins for the module's operations until it is built (see zvi_iw_features.h).
 */
#define ZVI_SOURCE "../../sources/iw/core/zvi_iw_features"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_features.h"

extern "C" {

ZV_status ZVI_IwMbcFeatureInit(ZV_U32, void *record)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_GpeModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
