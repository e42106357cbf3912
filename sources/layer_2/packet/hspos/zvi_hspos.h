/*
 * The high-speed POS ports' tables at ZV_SysCommit and the statistics of
 * high-speed POS devices. Two solutions, chosen by whether the chip uses
 * the L2PI: with it, the L2PI lays out each high-speed POS port group and
 * every device gets its L2PI transmit entry at the UPI device commit;
 * without it, the HSPI tables are built here (RCPT, TCPT, statistics, L2IWT,
 * the software host receive queues, the fast-flow block) and entered in the
 * port's thread-arbiter base registers. Either way the finished high-speed
 * POS port group (UPI port + 18) is copied over the packet port group of the
 * same port (UPI port + 5), the record the packet layer reads.
 *
 *   ZV_SysCommit --"ZVI_HsposCommit"--> ZVI_HsposCommit
 *   UPI device commit (mode 2, L2PI) --> ZVI_HsposL2piDeviceCommit
 *   ZV_DeviceStatistics(Reset) on a high-speed POS device --> ZVI_UpiHsposStatistics,
 *                                                              ZVI_ResetUpiHsposStatistics
 *
 * Invariants:
 *  1. A port's receive control word and fast-flow argument are its own:
 *     nothing is carried from one PHY or one port to the next.
 *  2. A failing commit stops at the failing port; tables already laid out
 *     stay (the system commit fails as a whole).
 *  3. Everything runs under the registry lock of the system commit or the
 *     public call.
 */
#ifndef ZVI_HSPOS_H
#define ZVI_HSPOS_H

#include "zdrv_line_stats.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HSPOS_FEATURE_FAST_FLOW 170u /* fast-flow transmit entries of mixed-shaping ports */
#define ZVI_HSPOS_FAST_FLOW_VBUS 23u

/* @return ZV_ERR_DEDICATED_RX_HWQ_NOT_AVAILABLE (HSPI solution without the
           class-0 receive queue node), ZV_ERR_DPS_FEATURE_UNAVAILABLE,
           ZV_ERR_ENET_QAT_ALLOCATION, the tables' allocation failures */
ZV_status ZVI_HsposCommit(ZV_U32 chip);
/* The L2PI transmit entry of every device on PHYs 0 .. tx_phys - 1 of the
   port; the first error. */
ZV_status ZVI_HsposL2piDeviceCommit(ZV_U32 chip, ZV_U32 port, ZV_U32 tx_phys, ZV_U32 rx_phys);
/* @return ZV_ERR_STATISTICS (NULL record), ZV_ERR_DEVICE, ZV_ERR_ZDRV (no
           statistics entry), the L2PI's and the serial arbiter's failures */
ZV_status ZVI_UpiHsposStatistics(ZV_handle device, ZV_stats_upi_hspos *statistics);
ZV_status ZVI_ResetUpiHsposStatistics(ZV_handle device, ZV_stats_upi_hspos *statistics);

#ifdef __cplusplus
}
#endif

#endif
