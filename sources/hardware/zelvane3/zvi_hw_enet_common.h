/*
 * Ethernet hardware common helpers: the arithmetic that numbers Ethernet
 * ports, devices, PHYs and class devices, and the dispatchers that send a
 * request to the MAC code (ports 20-35) or the 10-gigabit code (36, 37).
 *
 * Numbering:
 *   device number d (0-129) is resource entry 1307 + d;
 *   MAC port p, n-th device: d = (p - 20) + 16 n (below 128: 8 per port);
 *   10-gigabit port 36: d = 128, port 37: d = 129 (one device each);
 *   class slots per port pair: 48 (MAC), 256 (10-gigabit); a class-device
 *   handle's index is (p - 20) x 256 + slot;
 *   PHY numbers: positions in Ethernet port group 10, consecutive from 0,
 *   first the devices in entry order, then the class devices port by port in
 *   slot order; at most 255.
 * A 10-gigabit port handle is a port handle (class 3) of subtype 3 with an
 * index of 36 or more; every other handle goes to the MAC code.
 */
#ifndef ZVI_HW_ENET_COMMON_H
#define ZVI_HW_ENET_COMMON_H

#include <stdint.h>

#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_channel_slot;
struct ZVI_channel_group;
struct ZVI_resource_table;

#define ZVI_ENET_DEVICE_NUMBERS 130u /* device numbers 0-129 */
#define ZVI_ENET_MAX_PHYS 256u       /* PHY numbers stay below */
#define ZVI_ENET_PORT_GROUP 10u      /* the packet port group of every Ethernet port */

/* ---- index arithmetic --------------------------------------------------- */

/* First device number of a port: 36/37 give 128/129, others id - 20. */
ZV_U32 ZVI_HwEnetDeviceFirst(ZV_U32 port);
/* Exclusive bound of a port's device numbers: 36/37 give 129/130, others 128. */
ZV_U32 ZVI_HwEnetMaxDeviceNumber(ZV_U32 port);
/* Stride between device numbers of a port: 36/37 give 1, others 16. */
ZV_U32 ZVI_HwEnetDeviceOffset(ZV_U32 port);
/* Resource entry of a port's n-th device: 36/37 give id + 1399 whatever n,
   others id + 1287 + 16 n. */
ZV_U32 ZVI_HwEnetDeviceIndexGet(ZV_U32 port, ZV_U32 n);
/* Class slots of the port's pair: 256 for 36/37, else 48. */
ZV_U32 ZVI_HwEnetMultiClassNumGet(ZV_U32 port);

/* ---- dispatchers -------------------------------------------------------- */

/* The hardware device create of the port's kind (10-gigabit or MAC). */
ZV_status ZVI_HwHsEnetDeviceCreate(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                                   struct ZVI_device_record *device, ZVI_enet_port_record *record,
                                   struct ZVI_resource_table *table);
ZV_status ZVI_HwEnetEnablePause(ZV_handle port, ZV_U8 enable);
ZV_status ZVI_HwEnetTxPause(ZV_handle port, ZV_U32 value);
/* @return ZV_ERR_UNSUPPORTED for a 10-gigabit port handle */
ZV_status ZVI_HwEnetHalfduplexFC(ZV_handle handle, ZV_U32 value);
/* Statistics of a device by its port identifier (36/37: 10-gigabit). */
ZV_status ZVI_HwEnetStatistics(ZV_handle device, uintptr_t window, ZV_U32 port, void *record);
ZV_status ZVI_HwEnetStatisticsReset(ZV_handle device, uintptr_t window, ZV_U32 port, void *record);
/* Group enable / disable of a MAC port; ZV_OK without action for 36/37. */
ZV_status ZVI_HwEnetPortEnable(ZV_handle port, ZV_U32 direction, ZVI_enet_port_record *record);
ZV_status ZVI_HwEnetPortDisable(ZV_handle port, ZV_U32 direction, ZVI_enet_port_record *record);

/* ---- small services ----------------------------------------------------- */

/* Nothing to do on this chip (device shutdown of driver release). */
void ZVI_HwEnetDevicesDisable(ZV_U32 chip);
/* @return ZV_ERR_UNSUPPORTED always */
ZV_status ZVI_HwEnetRxRestart(void *record);
/* @return ZV_ERR_ENET_BAD_FLOWMODE for flow modes 0 and 1, else ZV_OK */
ZV_status ZVI_HwEnetFlowmodeCheck(ZV_U8 flowmode);
/* @return ZV_OK for interface modes 2, 7, 8, 12-17; else ZV_ERR_UNSUPPORTED */
ZV_status ZVI_HwEnetMultiClassPortCheck(const ZVI_enet_port_record *record);
/* 1 when the device's port has interface mode 13 or 17, is not a G.999
   port, and the device's PB-disable word is 0; else 0. */
ZV_boolean ZVI_HwL2piUsesPB(ZV_U32 chip, const struct ZVI_device_record *device);
/* Both outputs (each may be NULL) get the device's PHY number; a class
   device's comes from its class record.
   @return ZV_ERR_ZDRV with both outputs NULL, without a record, or when the
           second output is asked of a class device whose main device is not
           G.999-enabled */
ZV_status ZVI_HwEnetPhyIndexGet(ZV_handle device, ZV_U32 *first, ZV_U32 *second);
/* The channel record for a new Ethernet channel: from the group's free
   chain (free_chain 1) or the fixed record base + the device's PHY number.
   @return ZV_ERR_NO_FREE_CHANNEL when the chain is empty, the fixed record
           is in use or lies outside the group */
ZV_status ZVI_HwEnetChannelAllocate(struct ZVI_device_record *device, ZV_handle handle, ZV_U32 free_chain,
                                    ZV_U32 base, struct ZVI_channel_slot *table, struct ZVI_channel_group *group,
                                    ZV_U32 *slot);
/* Numbers the PHYs of Ethernet port group 10 (devices, then class devices).
   @return ZV_ERR_ENET_EXCEEDS_MAX_PHYS once 256 would be reached;
           ZV_ERR_ZDRV for a class record of another port */
ZV_status ZVI_HwEnetPortPgPhyAlloc(ZV_U32 chip, ZV_U32 unused);
/* First transmit FIFO of an even MAC port: 4 x id - 32 (the ones the
   transmit-queue allocation takes for the port's first device).
   @return ZV_ERR_ENET_PORT_UNSUPPORTED_HW_FIFO for an odd or other id */
ZV_status ZVI_HwEnetFifoStartGet(ZV_U32 port, ZV_U32 *first);

#ifdef __cplusplus
}
#endif

#endif
