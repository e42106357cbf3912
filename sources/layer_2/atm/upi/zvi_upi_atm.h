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

/* The record of an ATM device of this family; NULL for another. */
ZVI_upi_atm_device *ZVI_UpiAtmDevice(struct ZVI_device_record *device);
/* The port's cell timers from four rates (bit/s) and its clock (Hz). Always ZV_OK. */
ZV_status ZVI_DeviceCommitUpiAtmHw(ZV_U32 chip, const ZV_U32 *rates, ZV_U32 port, ZV_U32 clock);
ZVI_upi_cell_timers ZVI_UpiAtmCellTimers(ZV_U32 chip, ZV_U32 port);
/* The VCRT blocks of the port's receiving devices (PHYs 0 to rx_span).
   @return ZV_ERR_ZDRV without the ATM record or the port's VPRT, the VCRT errors */
ZV_status ZVI_DeviceCommitUpiAtmDps(ZV_U32 chip, ZV_U32 port, ZV_U32 rx_span, ZV_U32 first_slot);
/* @return ZV_ERR_DEVICE_ALREADY_ENABLED, ZV_ERR_ATM_TX_CHANNEL_UNINITIALIZED, the TPT's */
ZV_status ZVI_DeviceEnableUpiAtm(ZV_U32 chip, ZVI_upi_atm_device *device);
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
} // namespace zvi::upi_atm
#endif

#endif
