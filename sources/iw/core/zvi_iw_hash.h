/*
 * The interworking's hash tables (the engine: core/hash/zvi_hash_table.h):
 * a bridging system's forwarding and member-set tables, whose learned
 * addresses count against their bridge ports' limits, the PWE3 egress hash,
 * an Ethernet device's MAC table and a Frame Relay device's DLCI tables, and
 * the MAC forwarding entries of ZV_IwMacAddressInsert and its siblings.
 *
 * Invariants (beside the engine's):
 *  1. A forwarding entry inserted (mode 1) counts one against the bridge
 *     port its result names, and a removed one (mode 5) one less; an update
 *     that moves an entry to another port moves the count. A port at its
 *     limit refuses a new entry with ZV_ERR_BPORT_MAX_MAC before the table
 *     changes, and its counter entry's full bit is set while it is there.
 *  2. Callers hold the registry lock.
 */
#ifndef ZVI_IW_HASH_H
#define ZVI_IW_HASH_H

#include <stdint.h>

#include "core/hash/zvi_hash_table.h"
#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bit 15 of the half-word at byte 28 of a bridge port's 32-byte counter
   entry: the port holds as many forwarding entries as its limit. */
#define ZVI_HASH_PORT_FULL_OFFSET 28u
#define ZVI_HASH_PORT_FULL_BIT 0x8000u
#define ZVI_HASH_PORT_COUNTER_ENTRY 32u

/* The key record of a Frame Relay DLCI. */
typedef struct ZVI_fr_hash_param {
    ZV_U32 key_word; /* key0 */
    ZV_U16 key_half; /* key2 */
    ZV_U16 result;
    ZV_U16 value;    /* tag */
} ZVI_fr_hash_param;

/* ---- what the lookups read of the device records ---------------------------
   A device handle's owner is the device's registry record (its resource
   entry's object): an Ethernet device (type 3) or class device (type 60)
   gives the receive hash its commit made (core/zvi_device_enet.h); a Frame
   Relay device gives the DLCI hash its packet module keeps for it. */

/* ---- finding the table ------------------------------------------------------ */

/* The table, kind, bucket and slot of a key for a handle (see the source for
   the class/subtype rules).
   @return ZV_ERR_HANDLE for a class without interworking tables (ATM ports,
           IMA and bonding groups find theirs in layer_2/atm/core/zvi_atm_hash.h),
           a device subtype outside 5-13 and 24, or a flow aggregation subtype
           other than 19
   @return ZV_ERR_ZDRV when there is no table for the handle and mode, or no
           owner record */
ZV_status ZVI_GetHashParams(ZV_handle handle, const ZVI_hash_entry *key, uintptr_t *table, ZV_U32 *kind,
                            ZV_U32 *bucket, ZV_U32 *slot, ZV_U32 mode, void *owner);
/* A Frame Relay device's DLCI table and mask (subtype 22: its second pair),
   owner its device record.
   @return ZV_ERR_ZDRV without a device record, or for a device without a
           DLCI hash (another lookup mode, a port group without the hash) */
ZV_status ZVI_GetDlciHashPtr(ZV_handle handle, void *owner, ZVI_hash_table_ref *out);

/* ---- workers ----------------------------------------------------------------- */

/* Insert, update or search (mode) in the table of a bridging system (class
   17), a PWE3 flow aggregation or a device. *entry is set to 0 first; a
   search hit gives the matching entry's host address there.
   @return ZV_OK after an insert or update
   @return search: (tag << 16) | result on a hit, else 0 (0xFFFF in kind 1);
           callers test *entry
   @return ZV_ERR_BPORT_MAX_MAC when the key's bridge port is at its limit
   @return ZV_ERR_CONFIG for a bridge port without its learned-MAC record
   @return ZV_ERR_CH_ALREADY_CREATED when mode 131 finds an active entry
   @return ZV_ERR_IW_MACLOOKUP_ALLOCATION when no level-2 block or node can be had
   @return the errors of ZVI_GetHashParams and of the free lists */
ZV_status ZVI_IwMacAddressInsert(ZV_handle handle, const ZVI_hash_entry *key, ZV_U32 mode, uintptr_t *entry,
                                 void *owner);
/* Removes a key.
   @return ZV_ERR_NOT_EXIST_IN_HASH when it is absent
   @return ZV_ERR_INCONSISTENT_HASH_TABLE when a bucket counting 2 has no
           occupied slot to pop
   @return ZV_ERR_CONFIG, and the errors of ZVI_GetHashParams and of the free lists */
ZV_status ZVI_IwMacAddressRemove(ZV_handle handle, const ZVI_hash_entry *key, ZV_U32 mode, void *owner);

/* ---- circuit users --------------------------------------------------------------- */

/* Insert (update non-zero: mode 3) or create (update 0: mode 131, which
   refuses an active entry) of a key of the PWE3 egress hash, through a
   PWE3 flow aggregation (class 13).
   @return ZV_ERR_ZDRV for another class
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without the interworking global record */
ZV_status ZVI_IwPwe3HashEntryInsert(ZV_handle aggregation, const ZVI_atm_hash_param *param, ZV_U32 update);
/* Remove (mode 6); an absent key is ZV_OK. */
ZV_status ZVI_IwPwe3HashEntryRemove(ZV_handle aggregation, const ZVI_atm_hash_param *param);
/* Frame Relay DLCI insert (mode 7) and remove (mode 8) on a device. */
ZV_status ZVI_FrHashEntryInsert(ZV_handle device, const ZVI_fr_hash_param *param);
ZV_status ZVI_FrHashEntryRemove(ZV_handle device, const ZVI_fr_hash_param *param);

/* ---- MAC forwarding entries -------------------------------------------------------- */

/* Search of a bridging system's forwarding table for the rule's MAC and VLAN
   (flags bit 7: the VLAN field carries the address type, as in insert). The
   caller holds the registry lock. *entry: the matching entry's host address
   or 0.
   @return the search word of ZVI_IwMacAddressInsert
   @return ZV_ERR_HANDLE for a handle that is not a bridging system's (or no
           system record)
   @return ZV_ERR_BROADCAST_MAC_EXPECTED (flags bit 7) as in insert */
ZV_status ZVI_IwMacAddressFind(ZV_handle system, const ZV_l2_forward *rule, uintptr_t *entry, ZV_U32 flags);

#define ZVI_MAC_FIND_ADDRESS_TYPE 0x80u

#ifdef __cplusplus
}
#endif

#endif
