/*
 * Ethernet ports and devices: the protocol side. The records are
 * ZVI_enet_port_record (hardware/zelvane3/zvi_hw_enet_port.h) and the
 * Ethernet part of the device record (core/zvi_device_enet.h); the public
 * configuration records are in zdrv_enet.h.
 *
 * Port handles: chip << 18 | 0x0C300000 | id (class 3, subtype 3).
 * Devices of flow mode 2 (fast) and 3 (hierarchical) take their handle from
 * the HSPI-attached device create; others chip << 18 | 0x10000000 | entry |
 * subtype << 20.
 *
 * Every call runs under the registry lock its public call took.
 */
#ifndef ZVI_ENET_H
#define ZVI_ENET_H

#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_port.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_registry_resource_entry;
struct ZVI_resource_table;
struct ZVI_alloc_context;
struct ZVI_channel_record;
struct ZV_data_unit;

/* ---- ports -------------------------------------------------------------- */

/* ZV_PortCreate of identifiers 20-37: the port handle or the error. */
ZV_handle ZVI_EnetPortCreate(ZV_U32 chip, ZV_U32 port, void *config, struct ZVI_registry_resource_entry *entry);
/* Port operation slot 0 (config: ZV_port_enet). */
ZV_status ZVI_EnetPortModify(ZV_U32 chip, ZV_U32 port, struct ZVI_registry_resource_entry *entry, ZV_U32 mask,
                             void *config);
/* Direction 0 receive, 1 transmit, 2 both. */
ZV_status ZVI_EnetPortEnable(ZV_handle port, ZV_U32 direction);
ZV_status ZVI_EnetPortDisable(ZV_handle port, ZV_U32 direction);
/* The port step of the system commit. */
ZV_status ZVI_PortCommitEnet(ZV_U32 chip);
/* One MAC port's hardware commit (the road without L2PI). */
ZV_status ZVI_EnetPortCommit(ZV_U32 chip, ZV_U32 port, ZV_U32 flag);
/* The last Ethernet step of the system commit. */
ZV_status ZVI_EthernetFinalCommit(ZV_U32 chip);
/* 1 when the port exists (outputs filled where given), else 0 (outputs
   untouched); 0 as well without the registry lock. gigabit: interface mode
   in 0, 2, 3, 6-9, 12, 14-16; mode13: mode 13. */
ZV_U32 ZVI_EnetPortModeGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *gigabit, ZV_U32 *mode13, ZV_U32 *interface_mode,
                           ZV_U32 *iw_bkgnd);
/* The transmit-queue FIFOs of the MAC ports (resource allocation). */
ZV_status ZVI_EnetTqFifoAlloc(struct ZVI_alloc_context *a);

/* ---- devices ------------------------------------------------------------ */

/* ZV_DeviceCreate of types 3 and 16 (config: ZV_device_enet or
   ZV_device_enet_g999); the device handle or the error. */
ZV_handle ZVI_EnetDeviceCreate(ZV_U32 chip, ZV_handle port, ZV_U32 number, void *config,
                               ZVI_device_record *device, ZVI_port_head *port_record, ZV_U32 type);
/* A type-3 create on an occupied slot of a G.999 port: the G.999 device
   becomes an Ethernet device. */
ZV_handle ZVI_EnetSwapG999DeviceCreate(ZV_U32 chip, ZV_handle port, ZV_U32 number, void *config,
                                       struct ZVI_registry_resource_entry *entry, ZVI_port_head *port_record,
                                       ZV_U32 type);
/* Device operation slots 3 and 4. */
ZV_status ZVI_EnetDeviceEnable(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 direction);
ZV_status ZVI_EnetDeviceDisable(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 direction);
/* The device step of the system commit for entry `index` (and, with modify
   1, after a modify). */
ZV_status ZVI_EnetDeviceCommit(ZV_U32 chip, struct ZVI_resource_table *table, ZV_U32 index, ZV_U32 modify);
ZV_status ZVI_EnetDeviceCommit_SolutionL2pi(ZVI_device_record *device, ZV_U32 multi_class, ZV_U32 class_group,
                                            ZV_U32 class_index, ZV_U32 chip);


/* The sa.enet_devs_num operation: the Ethernet device summary of the chip
   into the cleared record (ZVI_enet_devs_num in core/zvi_port.h).
   @return ZV_ERR_ZDRV without the lock (nothing filled) */
ZV_status ZVI_EnetDevsNum(ZV_U32 chip, ZVI_enet_devs_num *summary);
/* Host receive on a channel of a fast or hierarchical Ethernet device (the
   enet_receive position): one frame from the device's entry (at its PHY
   number) of port group 10's receive queue, its buffers given fresh ones
   from the queue node's pool (ZVI_SwQueueHostReceive). With the L2PI the
   queue is the group's host-queue table and the read position the device's
   rx_position word (the host-queue descriptor its receive channel took);
   otherwise the group's software receive queue and its anchor word of the
   device.
   @return ZV_ERR_ZDRV for a class or virtual device (class 24), a missing
           device record, memory map or port group
   @return ZV_ERR_PHY when the group has no queue entry for the device
   @return ZV_ERR_HST_NO_DATA_TO_GET (status value) when nothing waits; the
           software receive queue's statuses */
ZV_status ZVI_EnetInfoByChannelGet(ZV_handle channel, struct ZV_data_unit *unit, ZV_handle qnode,
                                   struct ZVI_channel_record *record);

#ifdef __cplusplus
}
#endif

#endif
