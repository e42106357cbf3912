/*
 * The 10-gigabit ports (see zvi_hw_xgi.h): not built yet.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_xgi"
#include "hardware/zelvane3/zvi_hw_xgi.h"

#include "core/zvi_status.h"

extern "C" {

ZV_status ZVI_HwXgiPortCreate(ZV_U32, ZV_U32, const ZV_port_enet *, ZVI_enet_port_record *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}
ZV_status ZVI_HwXgiDeviceCreate(ZV_handle, ZV_U32, const ZV_device_enet *, ZVI_device_record *,
                                ZVI_enet_port_record *, ZVI_resource_table *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}
ZV_status ZVI_HwXgiEnablePause(ZV_handle, ZV_U8) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_HwXgiTxPause(ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_HwXgiStatistics(ZV_handle, uintptr_t, ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_HwXgiStatisticsReset(ZV_handle, uintptr_t, ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_HwXgiCommitFinal(ZV_U32) { return ZV_OK; }
ZV_U32 ZVI_HwXgiDiscardShortFrame(void) { return 1; }

} // extern "C"
