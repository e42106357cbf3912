/*
 * UTOPIA/POS-PHY (UPI) ports 0-3: create, the queries other code asks of a
 * port, commit, modify, enable and disable, and the bookkeeping of the PHYs
 * that every device create on a UPI port runs. The port record and the
 * hardware layer are in hardware/zelvane3/zvi_hw_upi.h.
 *
 *   ZV_PortCreate ---------> ZVI_PortCreateUpi: record, limit entry, ZMUX port
 *   ZV_SysCommit  (ports) -> ZVI_PortCommitUpi: validation, per-PHY ports
 *                 (FIFOs) -> ZVI_FifoAllocUpiTq, ZVI_FifoAllocHspiTq
 *                 (devices) -> ZVI_DeviceCommitUpi: devices, state machines, registers
 *   ZV_PortModify ---------> ZVI_PortModifyUpi: record, state machines, registers
 *   ZV_PortEnable/Disable -> ZVI_PortEnableUpi / ZVI_PortDisableUpi
 *
 * Invariants:
 *  1. A create that fails leaves the port's entry, its limit entry and the
 *     ZMUX module as they were: the record (with what it hung on it) is
 *     freed and a ZMUX port it made is removed.
 *  2. A modify that fails on a bit keeps the bits applied before it in the
 *     record and writes no register; a modify whose combination has no
 *     state-machine program fails before any register is written.
 *  3. The characteristics table is never written: a chip without
 *     capability 39 gets its receive state machine 119 (for 100) in the
 *     port's record.
 *  4. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_UPI_H
#define ZVI_UPI_H

#include "core/zvi_port.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "zdrv_upi.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_registry_resource_entry;
struct ZVI_resource_table;
struct ZVI_alloc_context;
struct ZVI_fifo_manager;

#define ZVI_UPI_DEFAULT_CLOCK 50000000u
#define ZVI_UPI_DEFAULT_LOOKUP 1u
#define ZVI_UPI_RX_SM_NO_CAP39 119u   /* in place of 100 without capability 39 */
#define ZVI_UPI_FIRST_ZMUX_PKT_SLOT 3565u

/* ---- create and queries (zvi_upi.cpp) ------------------------------------------ */

/* ZV_PortCreate of ports 0-3: the handle 0x0C100000 | chip << 18 | port.
   @return ZV_ERR_ZDRV, ZV_ERR_DUPLICATE, ZV_ERR_CONFIG and the refusals of the
           checks and services (see zvi_upi.cpp) */
ZV_handle ZVI_PortCreateUpi(ZV_U32 chip, ZV_U32 port, const ZV_port_upi *config,
                            struct ZVI_registry_resource_entry *entry);
/* 1 and the eight values (NULL outputs skipped) for a port that exists; 0
   and nothing written otherwise. */
ZV_U32 ZVI_UpiParamsGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *fbp, ZV_U32 *zmux, ZV_U32 *atm_devices, ZV_U32 *iw_bkgnd,
                        ZV_U32 *packet, ZV_U32 *tx_multi_phy, ZV_U32 *rx_sm, ZV_U32 *tx_sm);
/* The port's mode. @return ZV_ERR_ZDRV without a record */
ZV_status ZVI_UpiModeGet(ZV_handle port);
/* The level-3 flags of the port of a device: tx_level is the level, rx_level
   the type that the serial arbiter's UPI level bits compare with 1.
   @return ZV_ERR_PORT (port entry not in use), ZV_ERR_ZDRV (no record, or
           no registry for the chip) */
ZV_status ZVI_UpiLevelTypeGet(ZV_U32 chip, const struct ZVI_device_record *device, ZV_U8 *tx_level, ZV_U8 *rx_level);
ZV_U32 ZVI_UpiTaPageNumGet(ZV_U32 port);                  /* upi_bases[port] / 4 */
ZV_S32 ZVI_UpiEsePortGet(ZV_U32 chip);                    /* first port of mode 16 or 17; -1: none */
/* The circuit-emulation chip index and blocks; 255 and NULLs for no port. ZV_OK. */
ZV_status ZVI_UpiCesParameters(ZV_U32 chip, ZV_U32 port, ZV_U32 *ces_chip, ZV_U32 **block1, ZV_U32 **block0,
                               ZV_U32 **block2);
/* Kind 0 one word (block 0), 1 two words (block 1), other kinds one word (block 2).
   @return ZV_ERR_PORT (no such UPI port), ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_UpiCesPeripheralInit(ZV_handle port, ZV_U32 kind, const ZV_U32 *data);
ZV_U32 ZVI_UpiHdlcUsesFmu(ZV_U32 chip);                   /* capability 78 */
/* The device of one protocol in a device slot; NULL for an unused slot or
   another protocol. On ports of modes 11, 13 and 14 the ATM and packet
   devices are parts of the per-PHY device (mode 11 has no packet part). */
struct ZVI_device_record *ZVI_AtmDevice(const ZVI_upi_port_record *record, const struct ZVI_registry_resource_entry *slot);
struct ZVI_device_record *ZVI_PktDevice(const ZVI_upi_port_record *record, const struct ZVI_registry_resource_entry *slot);
struct ZVI_device_record *ZVI_FrDevice(const ZVI_upi_port_record *record, const struct ZVI_registry_resource_entry *slot);
/* CRC-32 on a packet port. @return ZV_ERR_PORT */
ZV_status ZVI_FeatureInitPosCrc(ZV_handle port);
/* @return ZV_ERR_HANDLE, ZV_ERR_CONFIG (rate 0), ZV_ERR_ZDRV (no record) */
ZV_status ZVI_FeatureInitUpiMaxTxBitRate(ZV_handle port, const ZV_U32 *rate);
/* Console lines "UPI_ERROR ..."; 0. */
ZV_U32 ZVI_UpiError(const char *text, const char *file, ZV_U32 line);
ZV_U32 ZVI_UpiError3(const char *text, const char *file, ZV_U32 line, ZV_U32 a, ZV_U32 b, const char *text2);

/* The sa.port operation: 1 and the port's parameters for a port whose entry
   is in use and has a record; 0 otherwise. */
ZV_U32 ZVI_UpiPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *params);
/* The record of port 0-3 when its entry is in use; NULL otherwise. */
ZVI_upi_port_record *ZVI_UpiPortRecord(ZV_U32 chip, ZV_U32 port);
/* Driver release: the records this module made, with what hangs on them. */
void ZVI_UpiPortsRelease(ZV_U32 chip);

/* ---- per-PHY ports, modes 11, 13, 14 (zvi_upi_per_phy.cpp) ---------------------- */

/* The per-PHY table: 16 bytes per PHY on virtual bus 13, cleared.
   @return ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_PortCreateUpiPerPhy(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);
/* Mode 11: the table's chip address into TA word page x 32 + 16; modes 13, 14: nothing. */
ZV_status ZVI_PortCommitUpiPerPhy(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);
ZV_status ZVI_PortCommitUpiPosAtm(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);

/* ---- commit, modify, enable, disable (zvi_upi_port.cpp) ------------------------ */

ZV_status ZVI_PortModifyUpi(ZV_U32 chip, ZV_U32 port, struct ZVI_registry_resource_entry *entry, ZV_U32 mask,
                            void *config);
ZV_status ZVI_PortCommitUpi(ZV_U32 chip);
ZV_status ZVI_DeviceCommitUpi(ZV_U32 chip);
/* @return ZV_ERR_DEVICE when the port does not exist; the device checks' */
ZV_status ZVI_PortEnableUpi(ZV_handle port, ZV_U32 direction);
ZV_status ZVI_PortDisableUpi(ZV_handle port, ZV_U32 direction);
/* The device enable and disable of the UPI device families, by the port's mode. */
ZV_status ZVI_DeviceEnableUpi(ZV_U32 chip, struct ZVI_registry_resource_entry *slot, ZV_U32 direction);
ZV_status ZVI_DeviceDisableUpi(ZV_U32 chip, struct ZVI_registry_resource_entry *slot, ZV_U32 direction);
/* A device's PHY on the port's sides.
   @return ZV_ERR_UPI_SINGLE_PHY_DEVICE_MUST_BE_ZERO, ZV_ERR_UPI_SLAVE_CONFIG,
           ZV_ERR_UPI_SLAVE_ADDR_TOO_LARGE */
ZV_status ZVI_UpiRegConfig(ZV_U32 phy, ZV_U32 flag, ZVI_upi_port_record *record, ZV_U32 tx, ZV_U32 rx,
                           ZV_U32 tx_slave_address, ZV_U32 rx_slave_address);
/* FIFO allocators of the resource allocation. */
ZV_status ZVI_FifoAllocUpiTq(ZV_U32 chip, struct ZVI_resource_table *table, struct ZVI_memory_map *memory);
/* @return ZV_ERR_ZDRV when a device of a free-buffer-pool port runs without demand mode */
ZV_status ZVI_FifoAllocHspiTq(ZV_U32 chip, ZV_U32 *free_fifos);
/* The host-queue FIFOs of the devices of free-buffer-pool ports while the
   HSPI is used: the first free FIFO of virtual bus 15's bus each, as deep as
   the device's queue depth, its number into the device's direct FIFO; the
   bus's free count lowered.
   @return ZV_ERR_DIRECT_QUEUED_DEVICE_HOSTQ_FIFO_UNAVAILABLE when the bus has none left */
ZV_status ZVI_FifoAllocHspiHostQ(ZV_U32 chip, ZV_U32 *free_fifos);
/* found 1 and index: the first run of `size` free FIFOs of row `row` from
   first on, stepping by size, below last rounded down to 8 (size 8) or 4,
   never past the row's 64 entries. */
void ZVI_FindHspiTqBlock(ZV_U32 first, ZV_U32 last, const struct ZVI_fifo_manager *table, ZV_U32 row, ZV_U32 *found,
                         ZV_U32 *index, ZV_U32 size);
/* The packet channels' PHY counts of a port (1 for a slave side, else its highest PHY + 1). */
ZV_U32 ZVI_UpiPacketPhys(ZV_U32 chip, ZV_U32 port, ZV_U16 *tx, ZV_U16 *rx);

#ifdef __cplusplus
}
#endif

#endif
