/*
 * Transparent devices of a ZMUX interface (device type 2 on a UPI port in
 * ZMUX mode, one per framer line) and their transparent channels (type 23):
 * the configuration of ZV_DeviceCreate and ZV_DeviceModify, the statistics
 * record, and the statistics test hook.
 *
 * The port's ZMUX extension (ZV_port_upi_zmux_ext) sets them up: flag 0x8
 * (circuit emulation over ZMUX: every device names its DS1 line) or 0x10
 * (CAS entries), the device count and the DS1 line count. Devices are made
 * after the system commit: ZV_DeviceCreate(port, device number << 11 | PHY,
 * 2, &config) answers 0x11900000 | chip << 18 | table index.
 *
 * A device carries one transparent channel per direction; a channel takes
 * the whole line (slot count of the configuration) on a CES queue node.
 *
 * Statistics counters are 64 bits wide, kept as two u32 halves, high half
 * first; keep the record between reads and zero it before the first.
 */
#ifndef ZDRV_ZMUX_TRANS_H
#define ZDRV_ZMUX_TRANS_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZV_device_zmux_trans {
    ZV_U8 mode;     /* 0, 1, 3, 4, 5, 7, 8, 9, 12, 13: bit 0 framed, bit 1 CAS (3, 7), bits 2-3 line type;
                       0 and 4 are unframed */
    ZV_U8 option;   /* frames per multiframe: 1 on unframed lines; 24 (1-24 slots) or 16 (1-32 slots) */
    ZV_U8 tx_size;  /* 2-64 */
    ZV_U8 rx_size;  /* 2-64 */
    ZV_U16 ds1;     /* the DS1 line (below the port's DS1 line count, when it has one) */
} ZV_device_zmux_trans;

/* ZV_DeviceModify command bits (of a disabled device without channels). */
#define ZV_ZMUX_TRANS_MODIFY_MODE 0x1u
#define ZV_ZMUX_TRANS_MODIFY_OPTION 0x2u
#define ZV_ZMUX_TRANS_MODIFY_TX_SIZE 0x4u
#define ZV_ZMUX_TRANS_MODIFY_RX_SIZE 0x8u

/* ZV_ChannelModify command bit of a transmit channel on a ZMUX device: the
   transmit high option (the TDM ports' channels use ZV_TRANS_CH_MODIFY_TX_HIGH). */
#define ZV_ZMUX_TRANS_CH_MODIFY_TX_HIGH 0x100000u

/* ZV_DeviceStatistics: the device's two counters. */
typedef struct ZV_stats_zmux_trans {
    ZV_U32 counter[2][2];
} ZV_stats_zmux_trans;

/* Test hook: writes 81 and 82 into the device's two chip counters and the
   record's. @return ZV_ERR_DEVICE (no such device), ZV_ERR_STATISTICS (NULL record) */
ZV_status ZV_ZmuxTransStatisticsDebug(ZV_handle device, ZV_stats_zmux_trans *record);

#ifdef __cplusplus
static_assert(sizeof(ZV_device_zmux_trans) == 6, "ZV_device_zmux_trans");
static_assert(sizeof(ZV_stats_zmux_trans) == 16, "ZV_stats_zmux_trans");
}
#endif

#endif
