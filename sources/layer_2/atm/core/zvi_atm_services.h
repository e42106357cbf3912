/*
 * Small services of the ATM core that the port, device and channel code
 * call: SRTS devices of UPI ports, the widening of a PHY's extended
 * statistics entry, an ATM device's transmit set-up and the thread-arbiter
 * base of an ATM port. Also the chip-memory allocation the ATM tables share.
 */
#ifndef ZVI_ATM_SERVICES_H
#define ZVI_ATM_SERVICES_H

#include <stdint.h>

#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_SRTS_VBUS 6u
#define ZVI_SRTS_FIRST_DEVICE 4u
#define ZVI_SRTS_LAST_DEVICE 19u
#define ZVI_SRTS_TABLE_BYTES 128u
#define ZVI_SRTS_ZMUX_ENTRY_BYTES 8u

/* What a PWE3 aggregation reads of an ATM channel (service atm_pwe3_channel, items as its comment numbers
   them). @return ZV_ERR_CHANNEL (no live ATM channel, no such entry), ZV_ERR_CONFIG (no ATM module record) */
ZV_status ZVI_AtmPwe3Channel(ZV_handle channel, ZV_U32 item, uintptr_t *value);

/* `size` bytes on a virtual bus, aligned: chip and host address; {0, 0} when
   there is no room (or size 0). */
ZVI_atm_table ZVI_AtmMemAlloc(ZV_U32 chip, ZV_U32 vbus, uint64_t size, ZV_U32 align);

/* The SRTS table of a port's record, from a preassigned chip address or a new
   block. @return ZV_ERR_SRTS_DEVICES_ALLOCATION, ZVI_Limits' failure */
ZV_status ZVI_SrtsDevicesCommit(ZV_U32 chip, const ZV_U32 *preassigned, ZVI_atm_srts *srts, void *memory);
ZV_status ZVI_ZmuxSrtsDevicesCommit(ZV_U32 chip, const ZV_U32 *preassigned, ZVI_atm_srts *srts, void *memory,
                                    ZV_U32 zmux_phys);
/* The ZMUX forms (zmux_phys: the interface's PHY count). */
ZV_status ZVI_ZmuxSrtsDeviceSet(ZV_U32 zmux_phys, ZV_handle port, ZV_U32 device, ZV_U32 value);
ZV_status ZVI_ZmuxSrtsDeviceGet(ZV_U32 zmux_phys, ZV_handle port, ZV_U32 device, ZV_U32 *value);

/* Adds a PHY's 64-byte extended statistics entry (host address) into the
   statistics block that starts at a ZV_stats_upi_atm's rx_cells. */
void ZVI_ExtPhyStatsGet(ZV_U32 *block, uintptr_t entry, ZV_U32 chip);

/* The TPT entry of an ATM device at enable or create.
   @return ZV_ERR_ZDRV, the hierarchical set-up's and the TPT's failures */
ZV_status ZVI_AtmDeviceTxSetup(ZV_U32 chip, ZV_U32 port_id, ZVI_atm_device *device, ZV_U32 phy, ZV_U32 group);

/* The thread-arbiter base of the port's tables.
   @return ZV_ERR_ZDRV for a port id no ATM port has (base unwritten) */
ZV_status ZVI_AtmPortTaBaseGet(ZV_U32 chip, ZV_U32 port_id, ZV_U32 *base);

#ifdef __cplusplus
}
#endif

#endif
