/*
 * Interworking hash tables: the lookup structure that the data path walks
 * for bridge forwarding and member sets, ATM VP/VC, Frame Relay DLCI, the
 * PWE3 egress hash and an Ethernet device's MAC table.
 *
 * One table, in chip memory on virtual bus 21, 16-byte big-endian entries:
 *
 *     level 1   2^n entries, bucket = CRC-32(8 key bytes) AND mask
 *        |      each: empty | stored entry | pointer (tag = pointer value)
 *        v
 *     level 2   block of 8 entries (128 bytes), slot = 3 key bits
 *        |      each: empty | stored entry | list head (tag = pointer value)
 *        v
 *     list      16-byte nodes linked by link bits 31-4, 0 ends the list
 *
 * A bucket moves empty -> stored (first key) -> pointer (second key, a
 * level-2 block of two) -> ... -> stored again when removals bring its count
 * from 2 back to 1 (the last key is popped up and the block freed). A slot
 * moves empty -> stored -> list head (two keys) and back the same way.
 *
 * Invariants:
 *  1. A pointer bucket's key0 is the occupancy mask of its block (bit n =
 *     slot n not empty) and its key1 the number of keys below it (>= 2); a
 *     list head's key1 is the number of its nodes (>= 2).
 *  2. In the MAC kinds (0 and 4) link bits 3-0 are entry flags and every
 *     link is masked with 0xFFFFFFF0 before it is followed; in kind 1 links
 *     are bare addresses.
 *  3. Level-2 blocks come from free list 4 and nodes from free list 5 (fresh
 *     chip memory when the list gives nothing) and go back to the same lists,
 *     so the firmware never sees a freed block reused at once.
 *  4. A refused call leaves the table and the bridge ports' learned-MAC
 *     counts as they were; a search that misses changes nothing at all. (An
 *     insert that runs out of chip memory part-way gives the pieces it took
 *     to their free lists.)
 *  5. Callers hold the registry lock; the firmware reads the tables while
 *     they change, so a new structure is built completely before the word
 *     that makes it reachable is written.
 */
#ifndef ZVI_HASH_TABLE_H
#define ZVI_HASH_TABLE_H

#include <stdint.h>

#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HASH_VBUS 21u
#define ZVI_HASH_ENTRY_SIZE 16u
#define ZVI_HASH_LEVEL2_SLOTS 8u
#define ZVI_HASH_BLOCK_SIZE (ZVI_HASH_LEVEL2_SLOTS * ZVI_HASH_ENTRY_SIZE)
#define ZVI_HASH_LINK_ADDRESS 0xFFFFFFF0u
#define ZVI_HASH_LINK_FLAGS 0x0000000Fu
#define ZVI_HASH_MAX_SIZE_CODE 15u

/* Entry flags (MAC kinds, link bits 3-0). */
#define ZVI_HASH_FLAG_ACTIVE 0x1u /* cleared by aging; entries found clear are removed */
#define ZVI_HASH_FLAG_STATIC 0x2u /* never aged */
#define ZVI_HASH_FLAG_AUX 0x4u

/* Lookup kinds. */
#define ZVI_HASH_KIND_BRIDGING 0u /* forwarding and member-set tables */
#define ZVI_HASH_KIND_CIRCUIT 1u  /* ATM VP/VC, Frame Relay DLCI, PWE3 egress */
#define ZVI_HASH_KIND_DEVICE 4u   /* an Ethernet device's MAC table */

/* Reserved tag values. */
#define ZVI_HASH_MAC_EMPTY 0x0000u
#define ZVI_HASH_MAC_POINTER 0x0001u
#define ZVI_HASH_CIRCUIT_EMPTY 0xFFFFu /* also the value that parks a circuit entry */
#define ZVI_HASH_CIRCUIT_POINTER 0xFFFEu

/* Worker modes (low 8 bits; bit 7 is the refuse-active flag of mode 131). */
#define ZVI_HASH_MODE_SEARCH 0u
#define ZVI_HASH_MODE_MAC_INSERT 1u    /* full key, bridge-port accounting */
#define ZVI_HASH_MODE_MEMBER_INSERT 2u /* short key */
#define ZVI_HASH_MODE_ATM_INSERT 3u
#define ZVI_HASH_MODE_MEMBER_REMOVE 4u /* short key */
#define ZVI_HASH_MODE_MAC_REMOVE 5u    /* full key, bridge-port accounting */
#define ZVI_HASH_MODE_ATM_REMOVE 6u
#define ZVI_HASH_MODE_FR_INSERT 7u
#define ZVI_HASH_MODE_FR_REMOVE 8u
#define ZVI_HASH_MODE_REFUSE_ACTIVE 0x80u
#define ZVI_HASH_MODE_ATM_CREATE (ZVI_HASH_MODE_ATM_INSERT | ZVI_HASH_MODE_REFUSE_ACTIVE) /* 131 */

/* Bit 15 of the half-word at byte 28 of a bridge port's 32-byte counter
   entry: the port holds as many forwarding entries as its limit. */
#define ZVI_HASH_PORT_FULL_OFFSET 28u
#define ZVI_HASH_PORT_FULL_BIT 0x8000u
#define ZVI_HASH_PORT_COUNTER_ENTRY 32u

/* An entry as a host record (the key record of every worker call). In chip
   memory the same fields lie big-endian at the same offsets. */
typedef struct ZVI_hash_entry {
    ZV_U32 link;   /*  0: next node / level-2 block (bits 31-4), flags (bits 3-0) */
    ZV_U32 key0;   /*  4: first key word; pointer bucket: occupancy mask */
    ZV_U16 key1;   /*  8: second key field; pointer / list head: count */
    ZV_U16 key2;   /* 10: third key field */
    ZV_U16 result; /* 12: stored result (bridge port index in the MAC kinds) */
    ZV_U16 tag;    /* 14: state marker or stored value */
} ZVI_hash_entry;

#define ZVI_HASH_OFF_LINK 0u
#define ZVI_HASH_OFF_KEY0 4u
#define ZVI_HASH_OFF_KEY1 8u
#define ZVI_HASH_OFF_KEY2 10u
#define ZVI_HASH_OFF_RESULT 12u
#define ZVI_HASH_OFF_TAG 14u

/* Caller records of the circuit users. */
typedef struct ZVI_atm_hash_param {
    ZV_U32 key_word; /* key0 */
    ZV_U16 key_ext;  /* key1: matched, not hashed */
    ZV_U16 key_half; /* key2 */
    ZV_U16 result;
    ZV_U16 value;    /* tag; 0xFFFF parks the entry */
} ZVI_atm_hash_param;

typedef struct ZVI_fr_hash_param {
    ZV_U32 key_word; /* key0 */
    ZV_U16 key_half; /* key2 */
    ZV_U16 result;
    ZV_U16 value;    /* tag */
} ZVI_fr_hash_param;

/* A table and its bucket mask. */
typedef struct ZVI_hash_table_ref {
    uintptr_t table; /* host address of entry 0; 0: none */
    ZV_U32 mask;
} ZVI_hash_table_ref;

/* ---- what the lookups read of records other subsystems own ---------------
   The ATM record's VP/VC tables (layer_2/atm/core/zvi_atm.h), the IMA
   system's table number (layer_2/atm/ima/zvi_ima.h) and the G.bond record's
   port interface (core/system/zvi_module_records.h) are read from the
   owners' own records. The device record's tables are not laid out yet:
   until they are, the lookups read them through this view. */

/* A device's registry record: an Ethernet device's type and MAC table, a
   Frame Relay device's DLCI table(s) and mask(s). */
typedef struct ZVI_hash_device_owner {
    ZV_U16 type;          /* 3 or 60: the device has a MAC table */
    uintptr_t mac_table;  /* 65,536 entries */
    uintptr_t dlci_table;
    ZV_U16 dlci_mask;
    uintptr_t dlci_table_2; /* devices of subtype 22 */
    ZV_U16 dlci_mask_2;
} ZVI_hash_device_owner;

#define ZVI_HASH_DEVICE_TYPE_ENET 3u
#define ZVI_HASH_DEVICE_TYPE_ENET_CLASS 60u

/* ---- table allocation and plain access ------------------------------------ */

/* count x 16 bytes aligned 16 on virtual bus 21, after building the CRC-32
   table; with clear non-zero every entry is cleared with tag 0.
   @return ZV_OK with the bus and host addresses
   @return ZV_ERR_MEMORY_ALLOCATION when there is no chip memory (or count is
           too large to address)
   @return ZV_ERR_ZDRV without a registry */
ZV_status ZVI_HashAllocate(ZV_U32 chip, ZV_U32 count, ZV_U32 *bus_address, uintptr_t *host_address, ZV_U32 clear);
/* count entries at a host address set to zero with `tag` (kind-1 users pass 0xFFFF). */
void ZVI_HashClear(uintptr_t host_address, ZV_U32 count, ZV_U16 tag);
/* Level-1 entries of a size code: 2^(code + 5) for 0-15, 0 above. */
ZV_U32 ZVI_HashEntriesGet(ZV_U32 size_code);
extern const ZV_U8 zvi_hash_size_power_of_two[ZVI_HASH_MAX_SIZE_CODE + 1];
ZV_U16 ZVI_HashReadShort(uintptr_t address);
ZV_U32 ZVI_HashReadLong(uintptr_t address);
/* The link word at a host address as a host address on virtual bus 21 (0
   stays 0; flags are kept). */
uintptr_t ZVI_HashReadLongPtr(ZV_U32 chip, uintptr_t address);

/* CRC-32 (0x04C11DB7, MSB first, initial 0, no final inversion) of 8 key
   bytes over the registry's table (built first when it is not). */
ZV_U32 ZVI_update_crc32(const ZV_U8 key[8]);

/* ---- finding the table ------------------------------------------------------ */

/* The table, kind, bucket and slot of a key for a handle (see the source for
   the class/subtype rules).
   @return ZV_ERR_HANDLE for a class without tables, a device subtype outside
           5-13 and 24, or a flow aggregation subtype other than 19
   @return ZV_ERR_ZDRV when there is no table for the handle and mode, or no
           owner record */
ZV_status ZVI_GetHashParams(ZV_handle handle, const ZVI_hash_entry *key, uintptr_t *table, ZV_U32 *kind,
                            ZV_U32 *bucket, ZV_U32 *slot, ZV_U32 mode, void *owner);
/* The VP/VC table of a port (class 3), IMA (class 20) or bonding-group
   (class 32) handle; 0 when none. */
uintptr_t ZVI_GetVpVcHashPtr(ZV_handle handle, ZV_U32 chip, void *atm_record);
/* A Frame Relay device's DLCI table and mask (subtype 22: its second pair).
   @return ZV_ERR_ZDRV without a device record */
ZV_status ZVI_GetDlciHashPtr(ZV_handle handle, void *owner, ZVI_hash_table_ref *out);

/* ---- workers ----------------------------------------------------------------- */

/* Insert, update or search (mode). *entry is set to 0 first; a search hit
   gives the matching entry's host address there.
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
/* Lowest occupied slot of a pointer bucket back into the bucket, block to
   free list 4.
   @return ZV_ERR_INCONSISTENT_HASH_TABLE when no slot bit is set */
ZV_status ZVI_IwPopToL2(ZV_U32 chip, uintptr_t bucket, ZV_U32 kind);

/* ---- circuit users --------------------------------------------------------------- */

/* Insert (update non-zero: mode 3) or create (update 0: mode 131, which
   refuses an active entry) of an ATM or PWE3 key. Owner: the interworking
   global record for class 13, the chip's ATM record for classes 3, 20, 32.
   @return ZV_ERR_ZDRV for another class or a missing owner
   @return ZV_ERR_IW_GLOBAL_UNDEFINED for class 13 without the record */
ZV_status ZVI_AtmHashEntryInsert(ZV_handle handle, const ZVI_atm_hash_param *param, ZV_U32 update);
/* Remove (mode 6); an absent key is ZV_OK. */
ZV_status ZVI_AtmHashEntryRemove(ZV_handle handle, const ZVI_atm_hash_param *param);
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
