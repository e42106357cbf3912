/*
 * Stand-ins for the module's operations until it is built (see zvi_packet_features.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/packet/zvi_packet_features"
#include "core/zvi_status.h"

#include "layer_2/packet/zvi_packet_features.h"

extern "C" {

ZV_status ZVI_FeatureInitMcTxFifo(ZV_U32, void *record)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_FeatureInitPktEnhancedQoS(ZV_U32) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitMpSystemMpSingleLink(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_MLPPP_UNINITIALIZED); }
ZV_status ZVI_FeatureInitMpSystemHighPerformance(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_MLPPP_UNINITIALIZED); }
ZV_status ZVI_EfmBondingModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_EfmBondingOverEnetModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
