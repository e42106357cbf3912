/*
 * ZV_HostCommand's Ethernet commands: 0 receive restart, 1 transmit pause,
 * 2 and 3 half-duplex flow control on and off, 4 transmit restart of a
 * channel whose port group the firmware stopped, 10 and 11 FIFO put and
 * flush through the
 * Ethernet host-command mailbox (hardware/zelvane3/zvi_hw_enet_host_cmd.h).
 * They run under ZV_HostCommand's registry lock, after the system commit.
 */
#ifndef ZVI_ENET_HOST_CMD_H
#define ZVI_ENET_HOST_CMD_H

#include "zdrv_host_cmd.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records: the handle of an Ethernet port (class 3) or device (class 4), or
   ZV_cmd_enet_pause.
   @return ZV_ERR_CMD_BAD_PARAM for a handle of another class
   @return ZV_ERR_UNSUPPORTED for every receive restart (this chip has none),
           and half-duplex flow control on a 10-gigabit port
   @return the MAC's failures (ZV_ERR_ZDRV for a port without a record) */
ZV_status ZVI_EnetHostCmdRxRestart(void *record);
ZV_status ZVI_EnetHostCmdTxPause(void *record);
ZV_status ZVI_EnetHostCmdHalfduplexFC(void *record, ZV_U32 command);
/* The firmware's Ethernet command (top byte 0x22) for the port and PHY a
   port handle (its first PHY) or an Ethernet device handle names:
   0x22000000 | command << 16 | the TGU control base of the Ethernet thread
   arbiter base, with data word PHY << 8 | polling address << 16 | data |
   the TGU serial field of the port's serial. ZVI_EnetHostCmd sends data 0;
   the flag is not used.
   @return ZV_ERR_ZDRV without the registry lock
   @return ZV_ERR_CMD_BAD_PARAM for a handle of another class, a port that
           is not an Ethernet port or a device that is not an Ethernet device
   @return the serial lookup's and ZVI_HostCommand's failures */
ZV_status ZVI_EnetHostCmdInternal(ZV_handle handle, ZV_U32 command, ZV_U32 data, ZV_U32 flag);
ZV_status ZVI_EnetHostCmd(void *record, ZV_U32 command, ZV_U32 flag);
/* ZV_cmd_enet_tx_restart: restarts the transmission of the channel's port
   group. A group stopped between frames (ZVI_PG_TX_CLEAN_STOP) only has its
   stop cleared; otherwise the channel's ring is drained, from its oldest
   unrecovered descriptor, up to the first frame the chip still owns whole,
   into the unit's segments (pool, buffer start, displacement 0; used of
   them), and the drained descriptors lose the chip's ownership. The stop is
   cleared only when the ring ends up at a frame boundary.
   @return ZV_ERR_ZDRV without the registry lock
   @return ZV_ERR_CMD_BAD_PARAM for a handle that is not an Ethernet transmit
           channel, or a unit that is not an Ethernet unit with segments
   @return ZV_ERR_HST_INVALID_CHANNEL for a channel not created
   @return ZV_ERR_CMD_TX_RESTART_NOT_REQUIRED when the group is not stopped
           (nothing changed)
   @return ZV_ERR_CMD_FRAGMENT_NOT_FLUSHED when the segments ran out inside
           the frame (what was taken is reported; the group stays stopped) */
ZV_status ZVI_EnetHostCmdTxRestart(void *record);
/* ZV_cmd_hspi_fifo records.
   @return ZVI_HwEnetHostCommands' statuses */
ZV_status ZVI_EnetHostCmdFifoPut(void *record);
ZV_status ZVI_EnetHostCmdFifoFlush(void *record);

#ifdef __cplusplus
}
#endif

#endif
