/*
 * The hash tables of 16-byte entries: the lookup structure that the data path
 * walks for bridge forwarding and member sets, ATM VP/VC, Frame Relay DLCI,
 * the PWE3 egress hash and an Ethernet device's MAC table. This is the
 * engine; each user finds its own table and builds its own keys (the
 * interworking bridging, PWE3 and device tables in iw/core/zvi_iw_hash.h, the
 * ATM VP/VC tables in layer_2/atm/core/zvi_atm_hash.h).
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
 *  4. A refused call leaves the table, and whatever its caller counts
 *     against the stored results (the bridge ports' learned-MAC counts), as
 *     they were; a search that misses changes nothing at all. (An insert that
 *     runs out of chip memory part-way gives the pieces it took to their free
 *     lists.)
 *  5. Callers hold the registry lock; the firmware reads the tables while
 *     they change, so a new structure is built completely before the word
 *     that makes it reachable is written.
 */
#ifndef ZVI_HASH_TABLE_H
#define ZVI_HASH_TABLE_H

#include <stdint.h>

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

/* The key record of the circuit users that key by VP/VC or a PWE3 label
   (the ATM tables and the PWE3 egress hash). */
typedef struct ZVI_atm_hash_param {
    ZV_U32 key_word; /* key0 */
    ZV_U16 key_ext;  /* key1: matched, not hashed */
    ZV_U16 key_half; /* key2 */
    ZV_U16 result;
    ZV_U16 value;    /* tag; 0xFFFF parks the entry */
} ZVI_atm_hash_param;

static inline ZVI_hash_entry ZVI_HashAtmKey(const ZVI_atm_hash_param *p)
{
    ZVI_hash_entry e = {0, p->key_word, p->key_ext, p->key_half, p->result, p->value};
    return e;
}

/* A table and its bucket mask. */
typedef struct ZVI_hash_table_ref {
    uintptr_t table; /* host address of entry 0; 0: none */
    ZV_U32 mask;
} ZVI_hash_table_ref;

/* A table found by its user: entry 0, bucket mask, the chip whose virtual
   bus 21 holds its blocks and nodes, and its kind. */
typedef struct ZVI_hash_place {
    ZVI_hash_table_ref ref;
    ZV_U32 chip;
    ZV_U32 kind;
} ZVI_hash_place;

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
/* A table's memory given back by its user (before or after it frees it):
   the host's copy of its entries goes (core/hash/zvi_hash_shadow.h). */
void ZVI_HashRelease(uintptr_t host_address, ZV_U32 count);
/* Host memory the copy of the tables holds, in bytes; all of it given back
   (the driver's release does this). */
uintptr_t ZVI_HashShadowBytes(void);
void ZVI_HashShadowRelease(void);
/* Level-1 entries of a size code: 2^(code + 5) for 0-15, 0 above. */
ZV_U32 ZVI_HashEntriesGet(ZV_U32 size_code);
extern const ZV_U8 zvi_hash_size_power_of_two[ZVI_HASH_MAX_SIZE_CODE + 1];
ZV_U16 ZVI_HashReadShort(uintptr_t address);
ZV_U32 ZVI_HashReadLong(uintptr_t address);
/* The link word at a host address as a host address on virtual bus 21 (0
   stays 0; flags are kept). The link is chip memory: one whose address
   bits name no 16-byte entry of the bus's bank answers 0, with ZV_ERR_ZDRV
   raised. */
uintptr_t ZVI_HashReadLongPtr(ZV_U32 chip, uintptr_t address);

/* CRC-32 (0x04C11DB7, MSB first, initial 0, no final inversion) of 8 key
   bytes over the registry's table (built first when it is not). */
ZV_U32 ZVI_update_crc32(const ZV_U8 key[8]);

/* ---- workers on a found table ------------------------------------------------- */

/* Insert, update or search (mode) in a table its user found, with nothing
   counted against the stored results (the bridge ports' accounting is the
   interworking's, iw/core/zvi_iw_hash.h). *entry is set to 0 first; a search
   hit gives the matching entry's host address there.
   @return ZV_OK after an insert or update
   @return search: (tag << 16) | result on a hit, else 0 (0xFFFF in kind 1);
           callers test *entry
   @return ZV_ERR_ZDRV for a place without a table
   @return ZV_ERR_CH_ALREADY_CREATED when mode 131 finds an active entry
   @return ZV_ERR_IW_MACLOOKUP_ALLOCATION when no level-2 block or node can be had
   @return the errors of the free lists */
ZV_status ZVI_HashPlaceInsert(const ZVI_hash_place *place, const ZVI_hash_entry *key, ZV_U32 mode,
                              uintptr_t *entry);
/* Removes a key from a table its user found.
   @return ZV_ERR_NOT_EXIST_IN_HASH when it is absent
   @return ZV_ERR_INCONSISTENT_HASH_TABLE when a bucket counting 2 has no
           occupied slot to pop
   @return ZV_ERR_ZDRV for a place without a table, and the errors of the free lists */
ZV_status ZVI_HashPlaceRemove(const ZVI_hash_place *place, const ZVI_hash_entry *key, ZV_U32 mode);
/* Lowest occupied slot of a pointer bucket back into the bucket, block to
   free list 4.
   @return ZV_ERR_INCONSISTENT_HASH_TABLE when no slot bit is set */
ZV_status ZVI_IwPopToL2(ZV_U32 chip, uintptr_t bucket, ZV_U32 kind);

#ifdef __cplusplus
}
#endif

#endif
