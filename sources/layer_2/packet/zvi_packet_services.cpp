/*
 * 10-gigabit long-packet instances, as far as the serial arbiter asks.
 */
#define ZVI_SOURCE "../../sources/layer_2/packet/zvi_packet_services"
#include "core/zvi_status.h"

#include "layer_2/packet/zvi_packet_services.h"
#include "zv_errors.h"

extern "C" {

ZV_status ZVI_10GLongPacketRegistryGet(ZV_U32, ZV_U32, ZV_U8 *, ZV_U8 *, ZV_U8 *)
{
    /* No long-packet record exists until the packet layer does. */
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

} // extern "C"
