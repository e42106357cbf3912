/*
 * ATM devices on UTOPIA/POS-PHY (UPI) ports and ZMUX interfaces: the
 * configuration record ZV_DeviceCreate, ZV_DeviceAlloc and ZV_DeviceModify
 * take for device types 0, 6 and 14, its modify bits, the statistics bundles
 * of an ATM port and the statistics of a ZMUX interface.
 *
 * Statistics records keep 64-bit totals as two u32 halves, high half first;
 * a read adds what the chip counted since the previous read, so pass the
 * same record to every read and zero it before the first.
 */
#ifndef ZDRV_UPI_ATM_H
#define ZDRV_UPI_ATM_H

#include "zdrv_atm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An ATM device on one PHY (type 0 ATM, 6 the ATM device of an IMA link, 14
   an ATM device without hierarchical shaping). Nothing is kept pointing into
   the record except hier_shaping_table. */
typedef struct ZV_device_upi_atm {
    ZV_U32 tx_param;          /* with tx_bit_rate: non-zero marks the PHY as transmitting */
    ZV_U32 tx_bit_rate;       /* the rate of the device's rate limit (at least 32) */
    ZV_U8 tx_slave_address;   /* on a slave transmit side: below 64 */
    ZV_U8 shaping_mode;       /* 0 none, 1 and 2 hierarchical, 3 member of the port's bonding group */
    ZV_U16 shaping_param;
    const ZV_U16 *hier_shaping_table; /* shaping mode 1: the keys, ended by 0xFFFF */
    ZV_U32 rx_param;          /* non-zero: the PHY receives */
    const ZV_vp_vc_block *vp_vc_blocks; /* ended by {0xFFFF, 0, ..}; the first entry always counts */
    ZV_U8 rx_slave_address;   /* on a slave receive side: below 64 */
    ZV_U16 zmux_value;
    ZV_U8 zmux_field_a;       /* ZMUX interfaces: 0 or 1 */
    ZV_U8 zmux_field_b;       /* ZMUX interfaces: 255 for none */
    ZV_U16 zmux_field_c;
    ZV_U16 rto_period;        /* reassembly time-outs: least milliseconds between two host scans */
} ZV_device_upi_atm;

/* An ATM device on a ZMUX interface is configured with the same record; it
   needs both slave addresses 0 and no VP/VC list. */
typedef ZV_device_upi_atm ZV_device_zmux_atm;

/* ZV_DeviceModify bits of an UPI ATM device. */
#define ZV_UPI_ATM_MOD_TX 0x0001u            /* ZMUX devices: tx_param and tx_bit_rate */
#define ZV_UPI_ATM_MOD_HIER_TABLE 0x0010u    /* a new hierarchical shaping table */
#define ZV_UPI_ATM_MOD_VP_VC 0x0040u         /* a new VP/VC list */
#define ZV_UPI_ATM_MOD_IDLE_FORMAT 0x0100u   /* ZMUX devices: the idle-cell format */
#define ZV_UPI_ATM_MOD_RATE 0x0200u          /* a new rate for the rate limit */
#define ZV_UPI_ATM_MOD_ZMUX_FIELD_A 0x8000u  /* ZMUX devices: zmux_field_a */
#define ZV_UPI_ATM_MOD_REFUSED 0x00ADu       /* 0x01, 0x04, 0x08, 0x20, 0x80: not offered */

/* The counters of one statistics bundle. */
typedef struct ZV_stats_bundle_atm {
    ZV_U32 rx_total[2];       /* rx_counter_0 + rx_counter_1 */
    ZV_U32 rx_counter_1[2];
    ZV_U32 rx_counter_2[2];
    ZV_U32 rx_counter_3[2];
    ZV_U32 rx_counter_4[2];
    ZV_U32 tx_total[2];       /* tx_counter_0 + tx_counter_1 */
    ZV_U32 tx_counter_1[2];
    ZV_U32 tx_counter_2[2];
    ZV_U32 rx_counter_0[2];
    ZV_U32 tx_counter_0[2];
} ZV_stats_bundle_atm;

/* What ZV_BundleStatisticsAssign assigns: a device or IMA group (transmit)
   or an ATM receive channel (receive); the key serves transmit assignments. */
typedef struct ZV_bundle_assign {
    ZV_handle object;
    ZV_U16 key;
} ZV_bundle_assign;

#define ZV_BUNDLE_TX 0u
#define ZV_BUNDLE_RX 1u
#define ZV_BUNDLE_NONE 0xFFFFu   /* the bundle of an assignment that removes the object from its bundle */
#define ZV_BUNDLES_MAX 255u

/* The statistics of a ZMUX interface. */
typedef struct ZV_stats_zmux {
    ZV_U32 counter[5][2];
} ZV_stats_zmux;

/* Sizes the port's table of `bundles` statistics bundles (0 turns bundle
   counting off); between ZV_DriverInit and ZV_SysCommit.
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_ZDRV after ZV_SysCommit or without an ATM module
   @return ZV_ERR_HANDLE for a handle that is no port
   @return ZV_ERR_BUNDLE_TABLE_SIZE for 256 bundles or more */
ZV_status ZV_BundleStatisticsCreate(ZV_handle port, ZV_U32 bundles);
/* Counts the object in bundle `bundle` from now on (direction ZV_BUNDLE_TX
   or ZV_BUNDLE_RX; other directions do nothing); ZV_BUNDLE_NONE removes it.
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_HANDLE, ZV_ERR_DEVICE, ZV_ERR_ZDRV, ZV_ERR_CONFIG, ZV_ERR_MODE
   @return ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED for a bundle outside the port's table */
ZV_status ZV_BundleStatisticsAssign(const ZV_bundle_assign *assign, ZV_U8 direction, ZV_U16 bundle);
/* Adds the chip's counters of the bundle into `statistics`.
   @return ZV_ERR_HANDLE for a handle that is no port or IMA group
   @return ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED without a table or for a bundle outside it
   @return ZV_ERR_STATISTICS for a NULL record */
ZV_status ZV_BundleStatisticsGet(ZV_handle port, ZV_U32 bundle, ZV_stats_bundle_atm *statistics);
/* Clears the chip's receive (direction 1) or transmit (else) counters of the
   bundle; the caller zeroes its own record.
   @return ZV_ERR_HANDLE, ZV_ERR_CONFIG without a table,
           ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED for a bundle outside it */
ZV_status ZV_BundleStatisticsClear(ZV_handle port, ZV_U32 direction, ZV_U32 bundle);

/* Adds the ZMUX interface's counters into `statistics`; after ZV_SysCommit.
   @return ZV_ERR_STATISTICS for a NULL record
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_ZMUX_PORT_NOT_INIT for a port that is no ZMUX interface
   @return ZV_ERR_CONFIG when the interface keeps no counters */
ZV_status ZV_ZmuxPortStatistics(ZV_stats_zmux *statistics, ZV_handle port);

#ifdef __cplusplus
}
static_assert(sizeof(ZV_stats_bundle_atm) == 80, "ZV_stats_bundle_atm");
static_assert(sizeof(ZV_stats_zmux) == 40, "ZV_stats_zmux");
static_assert(sizeof(ZV_bundle_assign) == 8, "ZV_bundle_assign");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_device_upi_atm) == 36, "ZV_device_upi_atm on a 32-bit host");
#endif
#endif

#endif
