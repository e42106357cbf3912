/*
 * Statistics of the packet interface's per-PHY counters: the firmware counts
 * receive and transmit events of each PHY in small counters of 16 or 32 bits
 * in three tables of the Ethernet port group (receive 32-byte entries,
 * transmit 16-byte entries, G.999 16-byte entries); these functions add
 * them into the running 64-bit totals of the API statistics records
 * (zvi::stats, hardware/zelvane3/zvi_hw_enet_stats.h) and clear them.
 *
 * Entry fields read (byte offsets, big-endian):
 *   receive  32-bit at 0 and 20; 16-bit at 10, 12, 14, 16, 18, 26, 28, 30
 *   transmit 32-bit at 0; 16-bit at 6 and 8
 *   G.999    32-bit at 0 and 4; 16-bit at 8, 10, 12, 14
 * A device of flow mode 1 uses entry 0 of the receive and transmit tables;
 * the Ethernet device read always uses its PHY.
 *
 * Records are runs of 64-bit counters (high half first); "counter k" below
 * is the k-th of the record, from 0. Callers hold the registry lock.
 */
#ifndef ZVI_L2PI_STATS_H
#define ZVI_L2PI_STATS_H

#include <stdint.h>

#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_port_group;

/* Ten counters of an Ethernet device: counters 44-53 for a MAC port, 31-40
   for a 10-gigabit port. Receive 16-bit at 10 and 32-bit at 0 only with the
   device's receive-statistics option 1; transmit 16-bit at 8 and 32-bit at
   0 only with its transmit-statistics option 1 and no class devices.
   @return ZV_ERR_ENET_DEV_UNINITIALIZED when the handle names no device in
           use (nothing changed)
   @return ZV_ERR_ZDRV when the port group has no statistics tables or the
           PHY lies beyond them */
ZV_status ZVI_L2piEnetStatistics(ZV_handle device, ZV_stats_enet *record);
/* Clears a device's (types 3, 16 and 4) or a class device's receive and
   transmit entries.
   @return ZV_ERR_ENET_DEV_UNINITIALIZED for a device not in use
   @return ZV_ERR_ZDRV for another device type or without the tables */
ZV_status ZVI_L2piStatisticsReset(ZV_handle device, const struct ZVI_port_group *group, ZV_U32 phy);
/* A class device's transmit entry (host address) into its record: 32-bit at
   0 -> counter 3, 16-bit at 8 -> counter 2; an internal-switching class:
   32-bit at 0 -> counter 36, 16-bit at 6 -> counter 37. */
void ZVI_L2piEnetMultiClassTxStatistics(uintptr_t tx_entry, void *record);
void ZVI_IntswEnetMultiClassTxStatistics(uintptr_t tx_entry, void *record);
/* A G.999 stream's receive counters into counters 4-17 (in order: receive
   16-bit at 10, 32-bit at 0, 16-bit at 12, 14, 16, 32-bit at 20, 16-bit at
   18, 28; G.999 32-bit at 0, 4, 16-bit at 10, 12; the ATM receive entry's
   32-bit at 12 (counter 16, skipped without an ATM entry); G.999 16-bit at
   14). Entries by host address; atm_entry 0: none. */
void ZVI_L2piEnetG999RxStatistics(uintptr_t g999_entry, uintptr_t rx_entry, uintptr_t atm_entry, void *record);
/* The main G.999 device's G.999 entry of `phy`: 16-bit at 8, 10, 12 into
   counters 54-56; its reset clears the entry and the whole record.
   @return ZV_ERR_ZDRV without the G.999 table or beyond it */
ZV_status ZVI_L2piEnetG999MainRxStatistics(ZV_U32 chip, ZV_U32 phy, ZV_stats_enet *record);
ZV_status ZVI_L2piEnetG999MainRxStatisticsReset(ZV_U32 chip, ZV_U32 phy, ZV_stats_enet *record);
/* A high-speed POS device's first ten counters: receive 16-bit at 10 and
   32-bit at 0 (receive-statistics option 1 only), 16-bit at 12, 14, 32-bit
   at 20, 16-bit at 18, 26, 28, 30, transmit 32-bit at 0.
   @return as ZVI_L2piEnetStatistics */
ZV_status ZVI_L2piHsposStatistics(ZV_handle device, const struct ZVI_port_group *group, ZV_U32 phy, void *record);

#ifdef __cplusplus
}
#endif

#endif
