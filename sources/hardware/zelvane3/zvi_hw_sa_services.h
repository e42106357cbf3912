/*
 * Device and port services of the serial arbiter: what the rest of the
 * driver changes on a device's or port's serial-arbiter side once the
 * serials are allocated. Each service finds the device's ZVI_sa_device (its
 * CFU entries) or the port's receive AA entry and hands the work to the CFU
 * (zvi_hw_cfu.h) or the agent arbiter.
 *
 *   system commands 0-4   ZVI_HwBufferSizeSet, ZVI_HwSetSmartDropThresholds,
 *                         ZVI_HwSetAutoPauseThresholds, ZVI_HwSetDevicePriority,
 *                         ZVI_HwSetPortPriority (records in zdrv_sa_services.h)
 *   device state          ZVI_SaDeviceStateSet (CFU ports on and off)
 *   user-defined words    of CFU entries and internal-switch agents
 *   PCE                   binding of a receive entry, PCE out of bypass
 *   statistics            of devices and multi-class devices
 *   displays
 *
 * Ports with CFU entries have API port index 0-3 (UPI), 20-35 (Ethernet),
 * 36-37 (XGI) or 39; device state and statistics leave other devices alone
 * (ZV_OK, nothing read or written).
 *
 * A transmit-buffer count set before commit (command 0) is kept in the
 * device record (tx_buffers) and copied into the device's ZVI_sa_device when
 * the serials are allocated; after commit the count cannot change.
 *
 * Everything here runs under the registry lock of the public call that leads
 * here (ZV_SysCommand, device enable and disable, the statistics calls).
 * Nothing is rolled back on failure.
 */
#ifndef ZVI_HW_SA_SERVICES_H
#define ZVI_HW_SA_SERVICES_H

#include <stdint.h>

#include "core/zvi_device.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "zdrv_sa_services.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Directions of ZVI_SaDeviceStateSet. */
#define ZVI_SA_STATE_RX 0u
#define ZVI_SA_STATE_TX 1u
#define ZVI_SA_STATE_BOTH 2u

/* Port word of the EFM-bonding group devices. */
#define ZVI_SA_EFM_GROUP_PORT 46u

/* PCE binding of a receive entry. */
typedef struct ZVI_sa_pce_binding {
    ZV_U32 user_defined[ZVI_CFU_PCE_WORDS];
    ZV_U16 parser_start;
    ZV_U16 set_index;
    ZV_U8 priority;
    ZV_U8 mode_selector; /* 0: PCE mode 0, 1: PCE mode 3 */
} ZVI_sa_pce_binding;

/* ---- entry access --------------------------------------------------------- */

/* The device's CFU entries.
   @return ZV_ERR_DEVICE when the device has no ZVI_sa_device (or no such entry) */
ZV_status ZVI_SaCfuTxEntryGet(const ZVI_device_record *device, ZVI_cfu_tx_entry **entry);
ZV_status ZVI_SaCfuRxEntryGet(const ZVI_device_record *device, ZVI_cfu_rx_entry **entry);
ZV_status ZVI_SaCfuTxPhyIndexGet(const ZVI_device_record *device, ZV_U16 *phy);
ZV_status ZVI_SaCfuTxSerialIndexGet(const ZVI_device_record *device, ZV_U8 *serial);
/* The receive entry's CFU port of device entry device_index.
   @return ZV_ERR_DEVICE (no device or no ZVI_sa_device) */
ZV_status ZVI_SaDeviceRxGetInterfaceIndex(ZV_U32 chip, ZV_U32 device_index, ZV_U32 *index);
/* Receive CFU ports handed out so far.
   @return ZV_ERR_ZDRV for a chip without CFU */
ZV_status ZVI_SaDeviceRxGetInterfacesNumber(ZV_U32 chip, ZV_U32 *count);

/* ---- system commands 0-4 ---------------------------------------------------- */

/* Command 0: the device's transmit buffers (0 = the default), kept in the
   device record until the serials are allocated.
   @return ZV_ERR_CONFIG (no record), ZV_ERR_HANDLE (not a device handle)
   @return ZV_ERR_TX_BUFFERS_MODIFY_AFTER_ALLOC after system commit
   @return ZV_ERR_DEVICE (no such device) */
ZV_status ZVI_HwBufferSizeSet(const ZV_syscmd_tx_buff_size *params);
/* Commands 1 and 2, on the port's receive agent.
   @return ZV_ERR_CONFIG (no record; mode above 3; smart drop: priority 8 or
           more; a threshold above the CFU's receive buffers; pause: a set
           threshold above them)
   @return ZV_ERR_HANDLE (not a port handle), ZV_ERR_UNSUPPORTED (not an
           Ethernet or UPI port), ZV_ERR_SA_UNINITIALIZED (no SA record or
           CFU), ZV_ERR_SERIAL_NOT_ALLOC (no receive agent) */
ZV_status ZVI_HwSetSmartDropThresholds(const ZV_syscmd_smart_drop_params *params);
ZV_status ZVI_HwSetAutoPauseThresholds(const ZV_syscmd_pause_params *params);
/* Command 3: the drop priority of a device's receive port.
   @return ZV_ERR_CONFIG (no record, priority 8 or more)
   @return ZV_ERR_HANDLE (neither a device nor a one-stream UPI port)
   @return ZV_ERR_ZDRV (no port device, ZVI_sa_device or receive entry)
   @return ZV_ERR_SA_UNINITIALIZED, and the CFU's errors */
ZV_status ZVI_HwSetDevicePriority(const ZV_syscmd_device_priority_params *params);
/* Command 4: the priority profile of the port's receive agent.
   @return ZV_ERR_CONFIG (no record, priority above 15, threshold above 8191)
   @return ZV_ERR_HANDLE, ZV_ERR_UNSUPPORTED, ZV_ERR_SA_UNINITIALIZED,
           ZV_ERR_SERIAL_NOT_ALLOC, and the CFU's errors */
ZV_status ZVI_HwSetPortPriority(const ZV_syscmd_port_priority_params *params);
/* Smart drop of a port's receive agent on or off.
   @return ZV_ERR_SA_UNINITIALIZED, ZV_ERR_UNIMPLEMENTED (port without
           receive serial), ZV_ERR_SERIAL_NOT_ALLOC */
ZV_status ZVI_SaSmartDropEnable(ZV_handle port_handle, ZV_U32 enable);

/* ---- ports and devices -------------------------------------------------------- */

/* Switches a device's CFU ports: direction 0 receive, 1 transmit, 2 both.
   Transmit disable of a device of class 4, subtypes 10-13 drains the port
   first (graceful disable); receive acts on device types 3, 4 and 60 only.
   @return ZV_ERR_DEVICE (no ZVI_sa_device), ZV_ERR_UNIMPLEMENTED (receive
           on a port without table base), ZV_ERR_SA_UNINITIALIZED, and the
           first error of the CFU */
ZV_status ZVI_SaDeviceStateSet(ZV_U32 chip, ZVI_device_record *device, ZV_U32 direction, ZV_U32 enable);
/* Takes the CFU's PCE out of bypass. @return ZV_ERR_SA_UNINITIALIZED */
ZV_status ZVI_SaPceEnable(ZV_U32 chip);

/* ---- user-defined words --------------------------------------------------------- */

/* The transmit entry's user-defined word; before commit the host copy.
   @return ZV_ERR_DEVICE, ZV_ERR_CFU_ENTRY_WRONG_STATE, ZV_ERR_ZDRV */
ZV_status ZVI_SaDeviceTxUDGet(ZV_U32 chip, ZV_U32 device_index, ZV_U32 *word);
ZV_status ZVI_SaDeviceTxUDSet(ZV_U32 chip, ZVI_device_record *device, const ZV_U32 *word);
/* The receive entry's user-defined word (both read it). */
ZV_status ZVI_SaDeviceRxUDGet(ZV_U32 chip, ZV_U32 device_index, ZV_U32 *words);
ZV_status ZVI_SaDeviceRxPceUDGet(ZV_U32 chip, ZV_U32 device_index, ZV_U32 *words);
/* Sets it on entry, or on the device's receive entry when entry is NULL. */
ZV_status ZVI_SaDeviceRxUDSet(ZV_U32 chip, ZVI_device_record *device, const ZV_U32 *words, ZVI_cfu_rx_entry *entry);
/* Sets it on entry and, after commit, writes the entry to the chip. */
ZV_status ZVI_SaDeviceSpecificCFUEntryUDSet(ZV_U32 chip, const ZV_U32 *words, ZVI_cfu_rx_entry *entry);
/* The internal-switch agent word of a multi-class class device:
   (class byte << 10) | (PHY index & 0xFF) | ((tag word << 2) & 0xF800);
   written to the chip after commit.
   @return ZV_ERR_DEVICE, ZV_ERR_CFU_ENTRY_WRONG_STATE, ZV_ERR_SA_UNINITIALIZED */
ZV_status ZVI_SaIntswEntryUDSet(ZV_U32 chip, ZVI_device_record *class_device);
/* ZVI_HwEnetPhyIndexGet: zvi_hw_enet_common.h. */
/* Word 0 of the internal-switch record of the receive AA entry that a
   configured internal-switch transmit entry names.
   @return ZV_ERR_CFU_ENTRY_WRONG_STATE */
ZV_status ZVI_CfuIntswAgentEntryUDSet(ZVI_cfu_tx_entry *tx_entry, const ZV_U32 *word);

/* ---- PCE ------------------------------------------------------------------------------- */

/* Binds a device's receive entry to the PCE; after commit writes the port.
   @return ZV_ERR_DEVICE, ZV_ERR_CONFIG (mode selector above 1), the CFU's errors */
ZV_status ZVI_SaDeviceRxPceBind(ZV_U32 chip, ZV_U32 device_index, const ZVI_sa_pce_binding *binding);
/* The receive entry's PCE-connected flag: set to 1; read (0 and ZV_OK when
   the handle names no device). */
ZV_status ZVI_SaDeviceRxSetPceaWorkaround(ZV_U32 chip, ZV_U32 device_index);
ZV_status ZVI_SaDeviceRxGetPceaWorkaround(ZV_U32 chip, ZV_handle device_handle, ZV_U8 *flag);

/* ---- statistics ----------------------------------------------------------------------------- */

/* Transmit and receive counters of a device into one record. */
ZV_status ZVI_SaDeviceStatistics(ZV_U32 chip, ZV_U32 device_index, ZVI_cfu_port_statistics *record);
/* Clears the receive counters, and the transmit counters unless the device
   is an Ethernet device on a multi-class port. */
ZV_status ZVI_SaDeviceStatisticsReset(ZV_U32 chip, ZV_U32 device_index, ZVI_cfu_port_statistics *record);
/* The transmit counters of a class device. */
ZV_status ZVI_SaMultiClassDeviceStatistics(ZV_U32 chip, ZVI_device_record *class_device,
                                           ZVI_cfu_port_statistics *record);
/* The transmit and internal-switch counters of an internal-switch class,
   written only when both reads succeed. */
ZV_status ZVI_SaIntswMultiClassDeviceStatistics(ZV_U32 chip, ZVI_device_record *class_device,
                                                ZVI_cfu_intsw_port_statistics *record);
/* record: a ZVI_cfu_intsw_port_statistics for a class whose transmit entry
   has an internal-switch record, else a ZVI_cfu_port_statistics. */
ZV_status ZVI_SaMultiClassDeviceStatisticsReset(ZV_U32 chip, ZVI_device_record *class_device, void *record);
/* Sum of the classes' transmit counters and the physical device's receive
   counters.
   @return ZV_ERR_ENET_DEV_UNINITIALIZED, ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED */
ZV_status ZVI_SaTotalMultiClassDevStatistics(ZV_U32 chip, ZV_U32 device_index, ZVI_cfu_port_statistics *record);

/* ---- displays ----------------------------------------------------------------------------------- */

ZV_status ZVI_SaDeviceDisplay(ZV_U32 chip, const ZVI_device_record *device, ZV_U32 level, ZV_U32 no_tx);
/* @return ZV_ERR_SERIAL_NOT_ALLOC when the port has no AA entry */
ZV_status ZVI_SaPortDisplay(ZV_U32 chip, ZV_U32 port, ZV_U32 level);

#ifdef __cplusplus
}
#endif

#endif
