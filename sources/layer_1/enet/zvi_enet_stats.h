/*
 * ZV_DeviceStatistics and ZV_DeviceStatisticsReset of Ethernet devices:
 * one ZV_stats_enet record from the MAC's counters of the device's PHY
 * (0-42, or the 10-gigabit counters), the packet interface's counters when
 * the chip uses it (44-53, 54-56 for a G.999 main device) and the serial
 * arbiter's device counters (57-62; 41 onward on a 10-gigabit port).
 *
 *   read    packet interface, MAC, serial arbiter: each adds into the
 *           record's running totals (a failure leaves the counters read
 *           before it updated)
 *   reset   packet-interface entries, record, MAC counters, serial arbiter
 */
#ifndef ZVI_ENET_STATS_H
#define ZVI_ENET_STATS_H

#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @return ZV_ERR_ZDRV without the registry lock
   @return ZV_ERR_STATISTICS for a null record (nothing read)
   @return ZV_ERR_ENET_DEV_UNINITIALIZED when the handle names no created
           Ethernet device (nothing changed)
   @return the register window's and the three sources' failures */
ZV_status ZVI_EnetStatistics(ZV_handle device, void *record);
/* Device handles and class devices (class 24, subtypes 60, 61).
   @return as ZVI_EnetStatistics
   @return ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED for a class handle without the
           chip's multi-class table */
ZV_status ZVI_EnetStatisticsReset(ZV_handle device, void *record);

#ifdef __cplusplus
}
#endif

#endif
