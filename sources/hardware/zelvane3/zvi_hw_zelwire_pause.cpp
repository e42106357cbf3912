/*
 * Pause, half-duplex flow control and statistics of a MAC port. Not built
 * yet: each answers ZV_ERR_UNIMPLEMENTED, so an Ethernet host command or a
 * statistics read on a MAC port fails with a status instead of doing
 * nothing.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_zelwire"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_enet_mac.h"

extern "C" {

ZV_status ZVI_HwZelwireEnablePause(ZV_handle, ZV_U8) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_HwZelwireTxPause(ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_HwZelwireHalfduplexFC(ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_HwZelwireStatistics(ZV_handle, uintptr_t, ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_HwZelwireStatisticsReset(ZV_handle, uintptr_t, ZV_U32, void *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

} // extern "C"
