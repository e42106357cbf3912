/*
 * Stand-ins for the module's operations until it is built (see zvi_zmux_features.h).
 */
#define ZVI_SOURCE "../../sources/layer_1/upi/zvi_zmux_features"
#include "core/zvi_status.h"

#include "layer_1/upi/zvi_zmux_features.h"

extern "C" {

ZV_status ZVI_ZmuxPeripheralInit(ZV_handle, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }

} // extern "C"
