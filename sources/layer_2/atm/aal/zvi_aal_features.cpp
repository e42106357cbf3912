/*
 * The G.bond module init (see zvi_aal_features.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/atm/aal/zvi_aal_features"
#include "core/zvi_status.h"

#include "layer_2/atm/aal/zvi_aal_features.h"

extern "C" ZV_status ZVI_GbondAtmModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
