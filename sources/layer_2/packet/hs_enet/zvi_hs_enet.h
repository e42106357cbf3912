/*
 * HSPI-attached Ethernet devices: every fast (flow mode 2) and hierarchical
 * (flow mode 3) Ethernet device is made here, with its FMU flow device. On
 * a chip without the L2PI its receive side is an HSPI RCPT entry and its
 * transmit side an HSPI TCPT entry of Ethernet port group 10, laid out at
 * system commit by the port commit below (which the MAC port commit of this
 * chip does not call: it has no high-speed interface).
 *
 * Receive word of a device's RCPT entry (offset 12):
 *   0xC0000000 | 0x00200000 | memory bus of virtual bus 15
 *   | receive pool bus << 2 | receive pool bus << 26 | receive option 4 << 15
 *   | further receive byte << 20 | 0x00400000 when the receive flag word is 1
 *   | filter bits (option 1: 1 -> 0x4000, 2 -> 0x5000; option 2: 1 -> 0x2000,
 *     2 -> 0x2800); bit 17 cleared without firmware feature 149.
 *
 * Invariants:
 *  1. The HSPI tables of group 10 are sized for every PHY the group
 *     numbered, not for the first port's devices, and no entry is written
 *     beyond them (ZV_ERR_PHY).
 *  2. A device create that fails leaves the chip's HSPI Ethernet flag as it
 *     was.
 *  3. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_HS_ENET_H
#define ZVI_HS_ENET_H

#include <stdint.h>

#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_resource_table;
struct ZVI_port_group;

#define ZVI_HS_ENET_FEATURE_FAST_FLOW 170u /* HSPI fast-flow TCPT marks */
#define ZVI_HS_ENET_SLOT_DONE 0xFFFFu      /* slot word: the port's tables are committed */

/* The device create of every fast or hierarchical Ethernet device (type 3,
   or 16 for G.999): the port's hardware device create, then the FMU flow
   device (hierarchical: mixed flow over the port's interface mode; fast: one
   FIFO group for the configuration's transmit channels). A device re-created
   by the G.999 swap (swap mark) keeps both; only its handle, HSPI mark and
   chip are written again.
   @return the device handle
   @return ZV_ERR_ZDRV without the chip's HSPI record or an empty hardware
           slot; the hardware and FMU creates' failures */
ZV_handle ZVI_HsEnetDeviceCreate(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                                 struct ZVI_device_record *device, ZVI_enet_port_record *port_record, ZV_U32 type);

/* The HSPI tables of one port at system commit: the RCPT commit, then the
   TCPT entries of the port's devices, statistics and L2IWT, and the port's
   thread-arbiter bases. *slot (port id + 1287 on entry) becomes 0xFFFF once
   the port is committed here (or the chip has no HSPI Ethernet device).
   @return ZV_OK (also for a slot word outside 1307-1436, or a port whose
           devices are committed elsewhere); the allocators' and FMU's errors */
ZV_status ZVI_HsEnetPortCommit(ZV_U32 chip, struct ZVI_resource_table *table, ZV_U32 *slot, ZV_U32 port,
                               ZV_U32 count);

/* The RCPT entries of the port's devices in the group; a new RCPT gets the
   group's software host receive queues.
   @return ZV_ERR_ENET_BAD_FILTERMODE, ZV_ERR_DEDICATED_RX_HWQ_NOT_AVAILABLE
           (no receive queue node bound), ZV_ERR_DIRECT_QUEUED_DEVICE_HOSTQ_FIFO_UNAVAILABLE,
           the allocators' errors */
ZV_status ZVI_HsEnetRcptCommit(ZV_U32 chip, struct ZVI_resource_table *table, ZV_U32 port, ZV_U32 count,
                               struct ZVI_port_group *group);

/* The device's receive word (above).
   @return ZV_ERR_ENET_BAD_FILTERMODE for a filter option above 2 */
ZV_status ZVI_HsEnetRxWord(ZV_U32 chip, const struct ZVI_device_record *device, ZV_U32 pool_bus, ZV_U32 *word);

/* Bit 5 of byte 23 of the device's RCPT entry takes its timestamp enable.
   @return ZV_ERR_PHY when the group has no RCPT entry for the device */
ZV_status ZVI_HsEnetRcptRxTSSet(ZV_U32 chip, struct ZVI_device_record *device);

/* ZV_HostCommand 5 (ZV_cmd_hs_enet_tx_restart): the device's HSPI TCPT entry
   handed to ZVI_HspiDeviceTxRestart.
   @return ZV_ERR_CMD_BAD_PARAM for a handle of no Ethernet device;
           ZV_ERR_PHY without its TCPT entry; the restart's status */
ZV_status ZVI_HsEnetHostCmdTxRestart(void *record);

#ifdef __cplusplus
}
#endif

#endif
