/*
 * ATM devices on UTOPIA/POS-PHY ports and ZMUX interfaces (types 0, 6 and
 * 14): their record and family, the cell-rate timers and VC resolution
 * tables of the UPI device commit, the rate limit, the enhanced-QoS enable,
 * the device statistics and the statistics bundles of ATM ports.
 *
 *   ZV_DeviceCreate (UPI, 0/6/14) --> ZVI_DeviceCreateUpiAtm
 *   ZV_DeviceAlloc (UPI, 0)       --> ZVI_DeviceAllocUpiAtm: a record chained behind the slot's
 *   ZV_DeviceModify               --> ZVI_DeviceModifyUpiAtm
 *   ZV_FeatureInit type 25        --> ZVI_FeatureInitUpiAtmRateLimit
 *   ZV_SysCommit (UPI devices)    --> ZVI_DeviceCommitUpiAtmHw (cell timers), ZVI_DeviceCommitUpiAtmDps (VCRTs)
 *   ZV_PortEnable (transmit)      --> ZVI_DeviceEnableUpiAtm (enhanced QoS) or the transmit set-up
 *   ZV_DeviceStatistics(Reset)    --> ZVI_UpiAtmStatistics, ZVI_UpiAtmStatisticsReset
 *   ZV_BundleStatistics*          --> the port's bundle table (the ATM record's group of the port)
 *
 * The record is the ATM device (head first) the ATM core reads, then the
 * UPI hardware part, then the copy of the configuration. Pre-allocated
 * records hang behind the slot's record through atm.next; they and the
 * VP/VC copies live with the chip's ATM host memory until release.
 *
 * Invariants:
 *  1. The shaping and bonding checks run before the record or the port is
 *     changed; a VP/VC list is counted (at most 65,535 entries) before it is
 *     copied, and a modify keeps the old list when the new copy fails.
 *  2. Cell-timer rates of 1 to 423 bit/s (no whole cell per second) are
 *     unused, like 0 and 0xFFFFFFFF; no divider is computed from them.
 *  3. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_UPI_ATM_H
#define ZVI_UPI_ATM_H

#include <stddef.h>
#include <stdint.h>

#include "core/zvi_family.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "zdrv_line_stats.h"
#include "zdrv_upi_atm.h"
#include "zdrv_upi_devices.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_registry_resource_entry;

#define ZVI_UPI_ATM_STATS_BYTES 32u
#define ZVI_UPI_ATM_EXT_BYTES 64u
#define ZVI_UPI_ATM_BUNDLE_FIRST 257u /* bundle b: external entry 257 + b */

typedef struct ZVI_upi_atm_device {
    ZVI_atm_device atm;         /* index: the PHY (ZMUX: the device number); port_index: the UPI port */
    ZVI_upi_device_part part;   /* what the UPI hardware reads */
    ZV_U32 tx_param;
    ZV_U32 tx_bit_rate;
    ZV_U32 rx_word;             /* 0 */
    ZV_U32 rx_param;
    ZV_U8 port_byte;            /* the port's transmit-queue fast flag (0 for type 6) */
    ZV_U8 lookup_uni, lookup_hash, lookup_ext_header, port_byte5; /* the port's lookup bytes */
    ZV_U8 ranges_present;
    ZV_U16 shaping_param;
    ZV_U16 zmux_value;
    ZV_U32 vcrt_size;           /* bytes of the VCRT block, set at the commit */
    ZV_U32 rate_limit;          /* 0: no rate limit */
    ZV_U32 second_rate;
    ZV_U32 class_value;         /* its low byte: the enhanced-QoS priority */
    ZV_U32 eqos_tx_channel;     /* the enhanced-QoS transmit channel; 0: none yet */
    ZV_U8 eqos_enabled;         /* 1 once the enhanced-QoS entry is written */
} ZVI_upi_atm_device;

#ifdef __cplusplus
static_assert(offsetof(ZVI_upi_atm_device, atm) == 0, "the ATM record comes first");
#endif

/* The cell-rate timers of a port as the hardware commit wrote them. */
typedef struct ZVI_upi_cell_timers {
    ZV_U8 prescaler;            /* p - 1 */
    ZV_U8 divider[4];
} ZVI_upi_cell_timers;

extern const ZVI_device_family ZVI_UpiAtmDeviceFamily;

/* A device of a per-PHY UPI port (modes 11, 13, 14): the ATM record, the
   PHY's table entry (mode 11) and the PHY's records by kind. */
typedef struct ZVI_upi_per_phy_device {
    ZVI_upi_atm_device dev;     /* atm.next chains further records of the same kind */
    uintptr_t phy_entry;        /* mode 11: the PHY's 16-byte entry; 0 without a table */
    struct ZVI_upi_per_phy_device *first_atm;  /* the PHY's first ATM (type 0) record */
    struct ZVI_upi_per_phy_device *first_ima;  /* mode 11: its first IMA-link (type 6) record */
    struct ZVI_upi_per_phy_device *pos;        /* modes 13, 14: the PHY's first POS record */
    struct ZVI_upi_per_phy_device *next_pos;   /* further POS records of the PHY */
    struct ZVI_device_record *pos_record;      /* a POS record's HDLC device (the packet channels' record) */
    ZV_U8 rx_enabled, tx_enabled;
    ZV_U8 kind;                 /* modes 13, 14: 1 ATM, 3 ATM of a bonding port, 2 POS, 0 deleted */
} ZVI_upi_per_phy_device;

#ifdef __cplusplus
static_assert(offsetof(ZVI_upi_per_phy_device, dev) == 0, "the ATM record comes first");
#endif

extern const ZVI_device_family ZVI_UpiPerPhyDeviceFamily;

/* Mode 11: an ATM (type 0) or IMA-link (type 6) device of a PHY; create 0
   pre-allocates (before the commit), 1 creates; the handle.
   @return ZV_ERR_DEVICE, ZV_ERR_PHY (286 is the last PHY), ZV_ERR_DEVICE_ALREADY_CREATED,
           ZV_ERR_ALLOC_AFTER_SYSCOMMIT, ZV_ERR_CONFIG (no ATM module), ZV_ERR_DEVICE_NOT_CREATED,
           the ATM device create's refusals (the slot left as it was) */
ZV_handle ZVI_DeviceCreatePerPhyAtmIma(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config, ZV_U32 create);
/* @return ZV_ERR_DEVICE_NOT_CREATED, ZV_ERR_DIRECTION, ZV_ERR_DEVICE_ALREADY_ENABLED (entry unchanged) */
ZV_status ZVI_DeviceEnablePerPhyAtmIma(ZV_U32 chip, struct ZVI_registry_resource_entry *slot, ZV_U32 direction);
ZV_status ZVI_DeviceDisablePerPhyAtmIma(ZV_U32 chip, struct ZVI_registry_resource_entry *slot, ZV_U32 direction);
ZV_status ZVI_DeviceDeletePerPhyAtmIma(ZV_handle device);
/* Modes 13, 14: the ATM (type 0) or POS (type 1) device of a PHY, as above. */
ZV_handle ZVI_HwDeviceCreatePerPhyPosAtm(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config, ZV_U32 create);
/* The hardware half of a PHY's enable, disable and delete: the enabled
   bytes, the status-2 bits of the device's CFU ports (the PHY's kind while
   enabled, 0 once disabled or deleted), and at enable the PHY's ATM-over-POS
   bit.
   @return ZV_ERR_PHY (enable: an ATM PHY above 255 on a port that is not of
           level 3, refused before anything changes), ZV_ERR_DIRECTION
           (disable), and the status-2 writes' errors */
ZV_status ZVI_HwDeviceEnablePerPhyPosAtm(ZV_U32 chip, struct ZVI_device_record *device, ZVI_upi_per_phy_device *d,
                                         ZV_U32 direction);
ZV_status ZVI_HwDeviceDisablePerPhyPosAtm(ZV_U32 chip, struct ZVI_device_record *device, ZVI_upi_per_phy_device *d,
                                          ZV_U32 direction);
ZV_status ZVI_HwDeviceDeletePerPhyPosAtm(ZVI_upi_per_phy_device *d, ZV_U32 chip, struct ZVI_device_record *device);
/* The device's PHY bit in both ATM-over-POS runs of its port's registers
   (word PHY / 32 of each run of eight).
   @return ZV_ERR_PHY setting the bit of a PHY above 255 (nothing written;
           clearing it is ZV_OK) */
ZV_status ZVI_AtmOverPosRegisterSet(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 on);
/* @return ZV_ERR_DEVICE_NOT_CREATED, ZV_ERR_DEVICE_ALREADY_ENABLED, ZV_ERR_DIRECTION */
ZV_status ZVI_DeviceEnablePerPhyPosAtm(ZV_U32 chip, struct ZVI_registry_resource_entry *slot, ZV_U32 direction);
ZV_status ZVI_DeviceDisablePerPhyPosAtm(ZV_U32 chip, struct ZVI_registry_resource_entry *slot, ZV_U32 direction);
ZV_status ZVI_DeviceDeletePerPhyPosAtm(ZV_handle device);

/* The family's verbs (see zvi_upi_atm.cpp for each one's refusals). */
ZV_handle ZVI_DeviceCreateUpiAtm(const ZVI_device_create_args *a);
/* The ATM device of a PHY that may carry a POS device beside it (UPI modes 13, 14). */
ZV_handle ZVI_DeviceCreateUpiAtmOnPos(const ZVI_device_create_args *a);
ZV_handle ZVI_DeviceAllocUpiAtm(const ZVI_device_create_args *a);
ZV_status ZVI_DeviceModifyUpiAtm(const ZVI_device_ref *device, ZV_U32 mask, void *config);
ZV_status ZVI_FeatureInitUpiAtmRateLimit(const ZVI_device_ref *device, void *config);
ZV_status ZVI_UpiAtmStatistics(const ZVI_device_ref *device, void *statistics);
/* statistics NULL: only the chip's and the serial arbiter's counters are cleared */
ZV_status ZVI_UpiAtmStatisticsReset(const ZVI_device_ref *device, void *statistics);

/* Enable and disable of an ATM device of a UPI port (per-PHY ones too): the
   serial arbiter's sides of the device first, then the port's switch by its
   mode (the UPI row). The enable opens the transmit side, then the receive
   side, whatever the direction; the disable closes the sides of the
   direction. A ZMUX device has no serial-arbiter device of its own (the
   interface's one serial device carries every line): its lookup entry
   switches it.
   @return the serial arbiter's failures, then the switch's */
ZV_status ZVI_UpiAtmDeviceEnable(const ZVI_device_ref *device, ZV_U32 direction);
ZV_status ZVI_UpiAtmDeviceDisable(const ZVI_device_ref *device, ZV_U32 direction);
/* The record of an ATM device of this family; NULL for another. */
ZVI_upi_atm_device *ZVI_UpiAtmDevice(struct ZVI_device_record *device);
/* Driver release, before the device records go: the FMU records that the transmit-queue FIFO allocation
   hung on the ATM devices of the UPI ports (those of fast ports). */
void ZVI_UpiAtmDevicesRelease(ZV_U32 chip);
/* The port's cell timers from four rates (bit/s) and its clock (Hz). Always ZV_OK. */
ZV_status ZVI_DeviceCommitUpiAtmHw(ZV_U32 chip, const ZV_U32 *rates, ZV_U32 port, ZV_U32 clock);
ZVI_upi_cell_timers ZVI_UpiAtmCellTimers(ZV_U32 chip, ZV_U32 port);
/* The VCRT blocks of the port's receiving devices (PHYs 0 to rx_span).
   @return ZV_ERR_ZDRV without the ATM record or the port's VPRT, the VCRT errors */
ZV_status ZVI_DeviceCommitUpiAtmDps(ZV_U32 chip, ZV_U32 port, ZV_U32 rx_span, ZV_U32 first_slot);
/* @return ZV_ERR_DEVICE_ALREADY_ENABLED, ZV_ERR_ATM_TX_CHANNEL_UNINITIALIZED, the TPT's */
ZV_status ZVI_DeviceEnableUpiAtm(ZV_U32 chip, ZVI_upi_atm_device *device);
/* Adds PHY `phy` of UPI port `port`'s chip counters (its PHY statistics
   entry and, where the port keeps them, its external statistics) into
   `statistics`; a device with no serial of its own (a bonding group's PHY)
   has nothing more. @return ZV_ERR_ZDRV without the ATM record or for a
   port above 3 */
ZV_status ZVI_UpiAtmPhyStatistics(ZV_U32 chip, ZV_U32 port, ZV_U32 phy, ZV_stats_upi_atm *statistics);
/* Clears one PHY's chip counters (nothing before the commit).
   @return ZV_ERR_ZDRV for a port above 3, the host command's failures */
ZV_status ZVI_UpiAtmClearStatistics(ZV_U32 chip, ZV_U32 group, ZV_U32 phy);
/* Widens the five QBX counters (16-bit) and copies the status byte. */
void ZVI_QbxPhyStatsGet(ZV_U32 *area, uintptr_t entry);

#ifdef __cplusplus
}

struct ZVI_module_ops;
namespace zvi::upi_atm {
/* The row's services of UPI ATM devices (the ATM row's record). */
void fill(ZVI_module_ops &m);
/* ... and of the per-PHY devices. */
void fill_per_phy(ZVI_module_ops &m);
} // namespace zvi::upi_atm
#endif

#endif
