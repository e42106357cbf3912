/*
 * The ZMUX interface of a chip: a UPI port of mode 7, 8, 15 or 18 that is a
 * multiplexed bus to external framers, every (framer device, PHY) pair one
 * line. The chip's ZMUX record holds the ATM and packet device-number pools
 * and the port lookup table the firmware finds a line's protocol and driver
 * device in; the devices on the interface are written into that table.
 *
 *   ZV_PortCreate (ZMUX mode) --> ZVI_ZmuxPortCreate: record, both pools
 *   ZV_SysPeripheralInit (3)  --> ZVI_ZmuxPeripheralInit: peripheral block address
 *   ZV_SysCommit (ports)      --> ZVI_ZmuxCommit: lookup table (all 0x000000FF), TA words,
 *                                 peripheral and statistics blocks
 *                (after TPT)  --> ZVI_DeviceCommitZmux: every device into the table
 *   ZV_DeviceCreate           --> number taken; after the commit ZVI_ZmuxDeviceCreate
 *   ZV_DeviceEnable/Disable   --> ZVI_ZmuxDeviceEnable / ZVI_ZmuxDeviceDisable (protocol byte)
 *   ZV_DeviceModify           --> ZVI_ZmuxDeviceModify (ATM devices), before the device's own
 *   ZV_DeviceDelete           --> ZVI_ZmuxDeviceDelete: entry released, number back at the pool's tail
 *
 * Lookup entry (big-endian u32, index framer device << 11 | PHY): bits 31-16
 * device number, 15 in use, 14-9 ATM lookup bits, 8 ZMUX id bit 25, 7-0
 * protocol (0 ATM, 1 Frame Relay, 3 HDLC/PPP, 4 transparent, 5 device type
 * 6, 255 unused or disabled).
 *
 * Invariants:
 *  1. A chip has one ZMUX record at most: a second ZMUX-mode port is refused
 *     (ZV_ERR_DUPLICATE) before anything is allocated.
 *  2. Both free lists start full and in order and take numbers at the head,
 *     give them back at the tail; a number is on its list or in one device.
 *     A create refused after its take puts the number back at the head, so
 *     the list is as the refusal found it.
 *  3. Entries are touched only once the table exists (after the commit);
 *     before it a delete only gives the number back.
 *  4. Everything runs under the registry lock of the public call, except
 *     ZV_ZmuxPortStatistics, which takes it itself.
 */
#ifndef ZVI_UPI_ZMUX_H
#define ZVI_UPI_ZMUX_H

#include <stdint.h>

#include "core/zvi_port.h"
#include "zdrv_upi.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_registry_resource_entry;

#define ZVI_ZMUX_LOOKUP_ENTRIES 16384u
#define ZVI_ZMUX_ENTRY_UNUSED 0x000000FFu
#define ZVI_ZMUX_ENTRY_BUSY 0x8000u
#define ZVI_ZMUX_POOL_END 0xFFFFu
#define ZVI_ZMUX_PROTO_ATM 0u
#define ZVI_ZMUX_PROTO_FR 1u
#define ZVI_ZMUX_PROTO_HDLC 3u
#define ZVI_ZMUX_PROTO_TRANS 4u
#define ZVI_ZMUX_PROTO_TYPE6 5u
#define ZVI_ZMUX_PROTO_NONE 0xFFu

/* A free list of device numbers: head and tail (ZVI_ZMUX_POOL_END: empty)
   and one link per number (ZVI_ZMUX_POOL_END: the last). */
typedef struct ZVI_zmux_pool {
    ZV_U32 head;
    ZV_U32 tail;
    ZV_U32 count;
    ZV_U32 *link;
} ZVI_zmux_pool;

/* The chip's ZMUX record (the registry's ZMUX slot). */
typedef struct ZVI_zmux_device {
    ZVI_zmux_pool atm;
    ZVI_zmux_pool packet;
    ZV_U32 table_bus;      /* the port lookup table, from the commit on */
    uintptr_t table;
    ZV_U32 peripheral;     /* chip address of the peripheral block; 0: none yet */
    ZV_U32 stats_bus;      /* PHY statistics block of an interface without ATM devices */
    uintptr_t stats;
    ZV_U16 packet_devices; /* port limit 16 */
    ZV_U16 atm_devices;    /* port limit 8 */
    ZV_U16 port;
} ZVI_zmux_record;

/* ---- the port ---- */

/* @return ZV_ERR_DUPLICATE (the chip has its ZMUX interface), ZV_ERR_ZDRV,
           ZV_ERR_DEVICE (counts above 2,048 / 128, or 8,064 / 336 with
           firmware feature 140), ZV_ERR_MEMORY_ALLOCATION, the packet
           scheduler's failure for the extension's maximum SDU */
ZV_status ZVI_ZmuxPortCreate(ZV_U32 chip, ZV_U32 port, ZV_port_upi_zmux_ext *extension);
/* Undoes ZVI_ZmuxPortCreate (a port create that failed later). */
void ZVI_ZmuxPortRemove(ZV_U32 chip, ZV_U32 port);
/* Driver release: the record and its lists. */
void ZVI_ZmuxRelease(ZV_U32 chip);
/* @return ZV_OK without a ZMUX record; ZV_ERR_ZMUX_PORT_NOT_INIT without
           devices; ZV_ERR_MEMORY_ALLOCATION, ZV_ERR_PHY_STATS_ALLOCATION */
ZV_status ZVI_ZmuxCommit(ZV_U32 chip);
/* @return ZV_ERR_ZMUX_PORT_NOT_INIT without a ZMUX record; ZV_ERR_CONFIG for a NULL record */
ZV_status ZVI_ZmuxPeripheralInit(ZV_handle port, void *record);
/* The chip's ZMUX record, NULL without one. */
ZVI_zmux_record *ZVI_ZmuxRecord(ZV_U32 chip);
/* The port operations of a ZMUX-mode port. */
void ZVI_ZmuxPortOpsSet(ZVI_port_ops *ops);

/* ---- device numbers ---- */

/* @return ZV_ERR_DEVICE when the pool is empty */
ZV_status ZVI_ZmuxPoolTake(ZVI_zmux_pool *pool, ZV_U32 *number);
void ZVI_ZmuxPoolGive(ZVI_zmux_pool *pool, ZV_U32 number);
/* Undoes the last take of `number` (a refused create): back at the head. */
void ZVI_ZmuxPoolReturn(ZVI_zmux_pool *pool, ZV_U32 number);

/* ---- lookup entries ---- */

/* Every entry of a table of `entries` unused (0x000000FF). */
void ZVI_ZmuxLookupTableFill(uintptr_t table, ZV_U32 entries);
ZV_status ZVI_ZmuxPortLookupEntryGet(ZV_U32 chip, ZV_U32 phy, ZV_U32 device, uintptr_t *entry);
/* The entry of a line of a set-up ZMUX port. @return ZV_ERR_ZMUX_PORT_NOT_INIT when there is none */
ZV_status ZVI_ZmuxPortLookupEntryFind(ZV_U32 chip, ZV_U32 phy, ZV_U32 device, uintptr_t *entry);
ZV_status ZVI_ZmuxPortLookupEntryCreate(uintptr_t entry, ZV_U32 number, ZV_U32 low, ZV_U32 byte1, ZV_U32 protocol);
void ZVI_ZmuxPortLookupEntryUpdate(uintptr_t entry, ZV_U32 bits, ZV_U32 set);
ZV_U32 ZVI_ZmuxPortLookupEntryBusy(uintptr_t entry);
void ZVI_ZmuxPortLookupEntryClear(uintptr_t entry);
void ZVI_ZmuxPortLookupEntryDisplay(uintptr_t entry, ZV_U32 indent);
void ZVI_ZmuxPhyAndDeviceGet(ZV_U32 zmux_id, ZV_U32 *phy, ZV_U32 *device);
/* A multilink Frame Relay link's entry: op 0 check (ZV_ERR_MFR_ZMUX_PORT_DUPLICATE in use), 1 claim for link
   `number`, 2 clear. @return ZV_ERR_ZMUX_PORT_NOT_INIT before the commit made the table */
ZV_status ZVI_ZmuxMfrLinkEntry(ZV_U32 chip, ZV_U32 zmux_id, ZV_U32 op, ZV_U32 number);
/* A transparent device's entry of line (phy, device): the zmux_trans_entry service's operations.
   @return ZV_ERR_ZMUX_PORT_NOT_INIT before the commit made the table, ZV_ERR_DUPLICATE (claim of an entry in use) */
ZV_status ZVI_ZmuxTransEntry(ZV_U32 chip, ZV_U32 phy, ZV_U32 device, ZV_U32 op, ZV_U32 number, ZV_U32 bits);

/* ---- devices ---- */

/* A device's line into the lookup table: an ATM device after its transmit
   set-up, an HDLC or Frame Relay device after the packet layer set it up
   under its number (its ZMUX PHY).
   @return ZV_ERR_DUPLICATE (entry in use), ZV_ERR_DEVICE_NOT_DISABLED, ZV_ERR_DEVICE
           (a type the interface does not carry), ZV_ERR_CONFIG (a line outside the table),
           the set-ups' failures */
ZV_status ZVI_ZmuxDeviceCreate(ZV_U32 chip, struct ZVI_device_record *device);
ZV_status ZVI_DeviceCommitZmux(ZV_U32 chip);
/* @return ZV_ERR_ZMUX_DEVICE_ALREADY_ENABLED, ZV_ERR_PROTOCOL */
ZV_status ZVI_ZmuxDeviceEnable(ZV_U32 chip, struct ZVI_device_record *device);
/* @return ZV_ERR_DEVICE_ALREADY_DISABLED, ZV_ERR_PROTOCOL (entry unchanged) */
ZV_status ZVI_ZmuxDeviceDisable(ZV_U32 chip, struct ZVI_device_record *device);
/* ATM devices: 0x1 tx_param and tx_bit_rate into the device, 0x10 a new
   hierarchical shaping table (shaping mode 1: bit 30 of the ZMUX id), 0x8000
   ZMUX id bit 25 and entry bit 8, 0x100 the idle format.
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before the commit,
           ZV_ERR_HIERARCHICAL_SHAPING_DISABLED, the shaping unit's failures */
ZV_status ZVI_ZmuxDeviceModify(struct ZVI_registry_resource_entry *slot, ZV_U32 mask, ZV_U32 type, void *config);
/* The entry's in-use bits cleared, the number back at its pool's tail; a
   hierarchically shaped ATM device also frees its shaping resources and
   clears its TPT entry.
   @return ZV_ERR_DUPLICATE for an entry not in use */
ZV_status ZVI_ZmuxDeviceDelete(ZV_U32 chip, struct ZVI_device_record *device);
/* @return ZV_ERR_CONFIG */
ZV_status ZVI_ZmuxAtmDeviceParam(ZV_U32 chip, const void *config);
ZV_status ZVI_ZmuxFrDeviceParam(ZV_U32 chip, const void *config);

#ifdef __cplusplus
}
#endif

#endif
