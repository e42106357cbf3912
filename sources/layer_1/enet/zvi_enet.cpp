/*
 * Ethernet ports and devices (see zvi_enet.h).
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet"
#include "layer_1/enet/zvi_enet.h"

#include "core/zvi_status.h"

extern "C" {

ZV_handle ZVI_EnetPortCreate(ZV_U32, ZV_U32, void *, ZVI_registry_resource_entry *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}
ZV_status ZVI_EnetPortModify(ZV_U32, ZV_U32, ZVI_registry_resource_entry *, ZV_U32, void *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}
ZV_status ZVI_EnetPortEnable(ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_EnetPortDisable(ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_PortCommitEnet(ZV_U32) { return ZV_OK; }
ZV_status ZVI_EnetPortCommit(ZV_U32, ZV_U32, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_EthernetFinalCommit(ZV_U32) { return ZV_OK; }
ZV_U32 ZVI_EnetPortModeGet(ZV_U32, ZV_U32, ZV_U32 *, ZV_U32 *, ZV_U32 *, ZV_U32 *) { return 0; }
ZV_status ZVI_EnetTqFifoAlloc(ZVI_alloc_context *) { return ZV_OK; }

ZV_handle ZVI_EnetDeviceCreate(ZV_U32, ZV_handle, ZV_U32, void *, ZVI_device_record *, ZVI_port_head *, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}
ZV_handle ZVI_EnetSwapG999DeviceCreate(ZV_U32, ZV_handle, ZV_U32, void *, ZVI_registry_resource_entry *,
                                       ZVI_port_head *, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}
ZV_status ZVI_EnetDeviceEnable(ZV_U32, ZVI_registry_resource_entry *, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_EnetDeviceDisable(ZV_U32, ZVI_registry_resource_entry *, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_EnetDeviceCommit(ZV_U32, ZVI_resource_table *, ZV_U32, ZV_U32) { return ZV_OK; }
ZV_status ZVI_EnetDeviceCommit_SolutionL2pi(ZVI_device_record *, ZV_U32, ZV_U32, ZV_U32, ZV_U32) { return ZV_OK; }
ZV_status ZVI_EnetDevsNum(ZV_U32, ZVI_enet_devs_num *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_EnetInfoByChannelGet(ZV_handle, ZV_data_unit *, ZV_U32, ZVI_channel_record *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

} // extern "C"
