/*
 * Entry points of the packet interfaces, the Ethernet host commands and the
 * multi-class ports that the Ethernet port and device code calls.
 */
#ifndef ZVI_ENET_CALLS_H
#define ZVI_ENET_CALLS_H

#include "core/zvi_device.h"
#include "core/zvi_port_group.h"
#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The device create of fast and hierarchical Ethernet devices (HSPI-attached
   devices): the device handle or the error. */
ZV_handle ZVI_HsEnetDeviceCreate(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                                 ZVI_device_record *device, ZVI_enet_port_record *record,
                                 ZV_U32 type);
/* The receive-timestamp bit of a device's RCPT entry. */
ZV_status ZVI_HsEnetRcptRxTSSet(ZV_U32 chip, ZVI_device_record *device);
/* L2PI: the Ethernet port group's tables at commit (chip, group, 2, 2,
   transmit PHYs, receive PHYs, thread-arbiter base, shaping flag, G.999 flag). */
ZV_status ZVI_L2piPortCommit(ZV_U32 chip, ZVI_port_group *group, ZV_U32 a, ZV_U32 b, ZV_U32 tx, ZV_U32 rx,
                             ZV_U32 ta_base, ZV_U32 shaping, ZV_U32 g999);
ZV_status ZVI_L2piTcptCreate(ZVI_device_record *device);
ZV_status ZVI_L2piRcptUpdate(ZV_handle device, ZVI_device_record *record);
ZV_status ZVI_10GLongPktUpdatePhynum(ZVI_device_record *device);
/* Multi-class initialisation of a port that gets a G.999 device. */
ZV_status ZVI_EnetMultiClassPortInit(ZV_U32 chip, ZVI_enet_port_record *record, ZV_handle port, ZV_handle device,
                                     ZV_U32 rx_channels, ZV_U32 flag);

#ifdef __cplusplus
}
#endif

#endif
