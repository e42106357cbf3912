/*
 * Stand-ins for the module's operations until it is built (see zvi_trans_features.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/trans/zvi_trans_features"
#include "core/zvi_status.h"

#include "layer_2/trans/zvi_trans_features.h"

extern "C" {

ZV_status ZVI_TdmSwitchInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }

} // extern "C"
