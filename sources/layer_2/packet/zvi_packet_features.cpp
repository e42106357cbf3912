/*
 * The EFM-bonding module inits (see zvi_packet_features.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/packet/zvi_packet_features"
#include "core/zvi_status.h"

#include "layer_2/packet/zvi_packet_features.h"

extern "C" {

ZV_status ZVI_EfmBondingModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_EfmBondingOverEnetModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
