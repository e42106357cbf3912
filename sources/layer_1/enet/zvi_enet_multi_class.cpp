/*
 * Multi-class Ethernet ports. Not built yet: the multi-class set-up of a
 * port that gets a G.999 device answers ZV_ERR_UNIMPLEMENTED, so such a
 * device create fails with a status.
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet_multi_class"
#include "core/zvi_status.h"

#include "layer_1/enet/zvi_enet_calls.h"

extern "C" {

ZV_status ZVI_EnetMultiClassPortInit(ZV_U32, ZVI_enet_port_record *, ZV_handle, ZV_handle, ZV_U32, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

} // extern "C"
