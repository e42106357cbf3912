/*
 * CFU entries of devices: every device of a UPI, Ethernet or XGI port gets a
 * CFU receive entry and a CFU transmit entry, configured from the device, its
 * port and the firmware entry points (each entry gets its program-counter
 * profile here). The serial-arbiter side of a device record is its
 * ZVI_sa_device.
 *
 * CFU serial and PHY of a device on API port p:
 *
 *   UPI 0-3          serial p + 1                          PHY = device PHY
 *   Ethernet 20-35   serial 5 + 14 x Zelwire block + PHY   PHY 0
 *   XGI 36, 37       serial 2p + 45 (117, 119)             PHY 0
 *   39               serial 0                              PHY 0
 *
 * Other CFU serials: 118 and 120 (second receive of XGI 36, 37),
 * 17 + 14 x block + (p - 20) % 2 (second receive of an Ethernet port),
 * 116 (EFM bonding), 122 (scheduler), 123 (link aggregation).
 *
 * Life cycle: ZVI_sa_device records are made at serial allocation during the
 * system commit (zvi_hw_sa_alloc.cpp), zeroed but for tx_buffers, which is
 * taken from the device record (a count set before commit). They and their
 * entries live until the driver is released. The profile re-derivation after
 * a G.999 swap, the time-of-day input and the receive ZMM FIFO bytes may be
 * changed before or after commit; after commit they are written to the chip.
 *
 * Everything here runs under the registry lock.
 */
#ifndef ZVI_HW_SA_DEVICE_H
#define ZVI_HW_SA_DEVICE_H

#include "core/zvi_device.h"
#include "core/zvi_port.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include <stddef.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_aa_entry;

/* The serial-arbiter side of a device: made at serial allocation, held by the
   device record (ZVI_device_record.sa_device). */
typedef struct ZVI_sa_device {
    ZV_U16 tx_buffers;                 /* transmit buffers to request; 0 = the default */
    ZVI_cfu_rx_entry *rx_entry;        /* the device's CFU receive entry */
    ZVI_cfu_tx_entry *tx_entry;        /* the device's CFU transmit entry */
} ZVI_sa_device;

/* Directions of ZVI_SaDeviceCreate. */
#define ZVI_SA_DEVICE_RX 0u
#define ZVI_SA_DEVICE_TX 1u
#define ZVI_SA_DEVICE_BOTH 2u

/* Device types that the serial arbiter tests. */
#define ZVI_DEVICE_TYPE_UPI_PORT 15u  /* made by the serial arbiter for a one-stream UPI port */
#define ZVI_DEVICE_TYPE_ATM 4u
#define ZVI_DEVICE_TYPE_CLASS 60u     /* multi-class class device */
#define ZVI_DEVICE_TYPE_INTSW_CLASS 61u /* internal-switch class device */

#define ZVI_SA_TOD_NONE 511u

/* ---- ports, as their modules describe them ----------------------------------- */

/* The parameters of API port `port`: cleared, then filled by every module
   that knows the port (their sa.port operations, in table order).
   @return 1 when one of them created the port, else 0 */
ZV_U32 ZVI_SaPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *params);

/* Ethernet device numbers of a port and the L2PI PB path: see
   zvi_hw_enet_common.h (included below). */
/* *block = (port - 20) / 2, the port's Zelwire MAC block; returns 0. */
ZV_U32 ZVI_HwZelwireNumGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *block);

/* Makes a zeroed ZVI_sa_device for a device record and attaches it (its
   tx_buffers taken from the record's tx_buffers). The SA record owns it.
   @return ZV_ERR_RESOURCE_ALLOCATION (reported as ZVI_SaDeviceAllocate);
           the device keeps what it held */
ZV_status ZVI_SaDeviceAllocate(ZVI_sa_registry *record, ZVI_device_record *device, ZVI_sa_device **out);

/* Zeroed host memory owned by the SA record (freed with it); NULL when none. */
void *ZVI_SaOwnedAlloc(ZVI_sa_registry *record, size_t size);
/* Test knob (defined in test builds, ZDRV_TEST_HOOKS): the next `successes`
   owned allocations succeed, then all fail; -1 switches failures off. */
void ZVI_SaOwnedTestFailAfter(ZV_S32 successes);

/* CFU serial and PHY of a device from its port (table above).
   @return ZV_ERR_UNIMPLEMENTED for a port outside 0-3, 20-37, 39
   @return the Zelwire block's failure */
ZV_status ZVI_SaCfuSerialPhyConvert(ZV_U32 chip, const ZVI_device_record *device, ZV_U32 *serial, ZV_U32 *phy);

/* Creates and configures the device's CFU entries: direction 0 receive, 1
   transmit, 2 both. Outputs may be NULL for the direction not made. Ports
   other than 0-3, 20-37 and 39 are left alone (ZV_OK, outputs untouched).
   The transmit buffers are the device's ZVI_sa_device tx_buffers, or the
   default when 0 (or when the device has no ZVI_sa_device).
   @return ZV_ERR_ZDRV without SA record or for a missing UPI port
   @return ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED when the transmit FIFO would
           hold no buffer (a PB-path device whose PB buffer word is 0)
   @return the errors of the CFU and profile operations unchanged */
ZV_status ZVI_SaDeviceCreate(ZV_U32 chip, ZVI_device_record *device, ZV_U32 direction, ZVI_cfu_rx_entry **rx_entry,
                             ZVI_cfu_tx_entry **tx_entry);

/* Fill a configuration; with reconfigure set the profiles are looked up
   instead of installed. The transmit build also fills the profile of the
   internal-switch record that the configuration carries (intsw_reference,
   set by the caller before).
   @return ZV_ERR_ZDRV (UPI port that does not answer), ZV_ERR_UNIMPLEMENTED
           (other port), and the profile operations' errors */
ZV_status ZVI_SaCfuRxEntryConfigBuild(ZV_U32 chip, ZVI_sa_registry *record, const ZVI_device_record *device,
                                      ZVI_cfu_rx_entry_config *config, ZV_U32 reconfigure);
ZV_status ZVI_SaCfuTxEntryConfigBuild(ZV_U32 chip, ZVI_sa_registry *record, const ZVI_device_record *device,
                                      ZVI_cfu_tx_entry_config *config, ZV_U32 reconfigure);

/* Default number of transmit buffers of a device on API port `port`. */
ZV_U16 ZVI_SaCfuTxBuffersDefaultGet(ZV_U32 chip, ZV_U32 port, const ZVI_device_record *device,
                                    ZV_U32 class_device);

/* Ethernet (plain-operation modes, not G.999) and XGI devices off the PB
   path: sets the transmit entry's active-request flag and adds du_size + 1
   to the buffers. Always ZV_OK. */
ZV_status ZVI_SaCfuTxEntryActiveRequestsWorkaroundAlloc(ZV_U32 chip, ZV_U32 port, const ZVI_device_record *device,
                                                        ZVI_cfu_tx_entry *tx_entry,
                                                        ZVI_cfu_tx_entry_config *config, ZV_U32 *buffers);

/* The class transmit entries of a multi-class device (same_device and
   rx_agent are not used; callers pass the physical device twice).
   @return ZV_ERR_ZDRV without multi-class block or registry
   @return ZV_ERR_RESOURCE_ALLOCATION for a ZVI_sa_device or an
           internal-switch record, and the CFU, AA and profile errors */
ZV_status ZVI_SaEnetMultiClassAlloc(ZV_U32 chip, ZVI_sa_registry *record, ZVI_resource_table *entries,
                                    ZVI_registry_resource_entry *device_entry, ZVI_device_record *device,
                                    ZVI_device_record *same_device, struct ZVI_aa_entry *rx_agent,
                                    struct ZVI_aa_entry *tx_agent, struct ZVI_aa_entry *intsw_agent,
                                    ZV_U32 g999_shared);

/* Re-derives the profiles of a device's entries after a G.999/Ethernet swap
   and commits the CFU.
   @return ZV_ERR_ZDRV (no device, no registry), ZV_ERR_CFU_ENTRY_NOT_FOUND,
           and the profile and CFU errors */
ZV_status ZVI_CommitPctAfterG999EnetSwap(ZV_U32 chip, ZVI_registry *registry, ZV_handle device_handle);

/* Sets the time-of-day input of the device's transmit entry (511 = none;
   any other value clears its wait entry).
   @return ZV_ERR_ZDRV (no SA record), ZV_ERR_DEVICE (no ZVI_sa_device or
           no transmit entry), the CFU errors */
ZV_status ZVI_HwDeviceTodSet(ZV_U32 chip, ZVI_device_record *device, ZV_U32 source_type, ZV_U32 value);

/* Sets the zmm and zmm_fifo bytes of a serial's receive-agent configuration.
   @return ZV_ERR_SERIAL_NOT_ALLOC (serial above 118, or no entry) */
ZV_status ZVI_SaSerialRxRuvFifoSet(ZV_U32 chip, ZV_U32 serial, ZV_U8 first, ZV_U8 second);

#ifdef __cplusplus
}
#endif

#endif
