/*
 * The two-level hash engine: exact-match tables of any entry layout, shared
 * by the LPM, DFC exact-match, header-compression classifier and NAT session
 * tables.
 *
 * A parameter record describes one table kind (entry size, key and data
 * offsets, the state half-word and its empty and pointer values, the counter,
 * the link masks, the two hash functions, the allocator of the host-memory
 * buses and the free lists that recycle blocks and nodes). The engine keeps a
 * private copy per table:
 *
 *     level 1   2^(size_code + 5) entries, index = level1_hash(key)
 *        |      empty | stored | pointer (link to a block, counter = keys below)
 *     level 2   8 entries, slot = level2_hash(key)
 *        |      empty | stored | pointer (link to a list, counter = nodes)
 *     list      entries linked through their link word, 0 ends the list
 *
 * A bucket goes empty -> stored -> pointer (block of two) and back to stored
 * when its counter returns from 2 (the remaining key is folded up and the
 * block released); a slot goes empty -> stored -> list and back the same way.
 *
 * Invariants:
 *  1. An existing key is never overwritten: insert answers 0x200000 (same
 *     data) or 168 (other data) and leaves the entry as it is.
 *  2. A refused insert (no block or node) leaves the table unchanged.
 *  3. Addresses handed in and out are table addresses: bus addresses on a
 *     chip bus (host address = address + offset); on the host-memory buses 34
 *     and 65 host addresses, which on hosts wider than 32 bits are kept as
 *     32-bit link values that the holder maps to host addresses (a link word
 *     has 32 bits).
 *  4. Blocks and nodes of chip-memory tables go back to the table's free
 *     lists, so they are handed out again only after the lists' delay.
 *  5. A new entry gets its data first, then its key from the end to the
 *     start (the bytes past the last whole word, last first, then the whole
 *     words from the last to the first), so the key's first bytes land last;
 *     an entry copy writes the word holding the state half-word last.
 *  6. Blocks and nodes come from the free lists or the bus's allocator (on
 *     wide hosts the link map of a host-memory table grows only when more
 *     blocks and nodes are live than ever before).
 *  7. Callers hold the registry lock.
 *
 * A table in chip memory made by ZVI_HashCreate keeps a host copy of what
 * the engine wrote of its level-1 array and of its live blocks and nodes:
 * every chip-memory read crosses the chip's bus, and the driver is the only
 * writer of a table's links, counters and keys. A look-up walks the copy and
 * reads of the chip only the state half-word of the entry where it ends
 * (its users set it themselves: the LPM marks an entry placed); data words,
 * which users and the firmware write, and the link bits outside link_mask
 * are always read from the chip. An entry not known to the copy (placed
 * with write 0, whose caller writes the stored bytes itself) is read from
 * the chip once when the engine next reaches it. The copy takes the level-1
 * array's size and one entry's size per live block slot and node; it goes
 * with the table; when host memory for it cannot be had the engine reads the
 * chip as without it, with the same outcomes.
 */
#ifndef ZVI_NEW_HASH_TABLE_H
#define ZVI_NEW_HASH_TABLE_H

#include <stdint.h>

#include "core/zvi_registry.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Outcomes of insert and remove. */
#define ZVI_HASH_OUTCOME_PLACED 854u          /* the key was placed in a new entry */
#define ZVI_HASH_OUTCOME_SAME_DATA 0x200000u  /* the key exists with the given data */
#define ZVI_HASH_OUTCOME_OTHER_DATA 168u      /* the key exists with other data */
#define ZVI_HASH_OUTCOME_REMOVED 0xB7000u     /* the key was removed */
#define ZVI_HASH_OUTCOME_ABSENT 0x148C00u     /* remove: the key is absent */

/* Host-memory buses: memory from the parameter record's allocator. */
#define ZVI_HASH_BUS_HOST 34u
#define ZVI_HASH_BUS_HOST_OWNED 65u /* the level-1 array belongs to its owner */

/* Table kinds (`usage`). */
#define ZVI_HASH_USAGE_DFC 1u
#define ZVI_HASH_USAGE_NAT 2u
#define ZVI_HASH_USAGE_HC 3u
#define ZVI_HASH_USAGE_LPM 4u  /* folds mark the destination valid (state 1) */
#define ZVI_HASH_USAGE_KEY_FIRST 6u /* folds write the key before the data */
#define ZVI_HASH_USAGE_RECORD_SIZE 8u

struct ZVI_hash_params;

/* level1_hash: an index below 2^(size_code + 5); level2_hash: a slot 0-7.
   The level-1 function may leave a value in *context for the level-2
   function, which computes from the key alone when *context is 0. Given a
   non-zero context the level-2 function answers from it and does nothing
   else: the engine then asks it only for keys whose bucket points to a
   block (or takes a second key), and asks it at once after a level-1 answer
   that leaves the context 0. */
typedef ZV_U32 (*ZVI_hash_fn)(const ZV_U8 *key, const struct ZVI_hash_params *params, ZV_U32 *context);
/* The host-memory buses' allocator: a host address, 0 when none. */
typedef uintptr_t (*ZVI_hash_alloc_fn)(ZV_U32 size, ZV_U32 bus, ZV_U32 alignment);
typedef void (*ZVI_hash_free_fn)(uintptr_t address);

/* A state half-word: where it lies in an entry and the value it takes. */
typedef struct ZVI_hash_state {
    ZV_U16 offset;
    ZV_U16 value;
} ZVI_hash_state;

typedef struct ZVI_hash_params {
    ZV_U32 size_code;         /* level 1: 2^(size_code + 5) entries */
    ZV_U32 entry_size;        /* bytes, a multiple of 4 */
    ZV_U32 key_size;
    ZV_U32 data_size;         /* written and cleared in whole words */
    ZV_U32 key_offset;
    ZV_U32 data_offset;
    ZVI_hash_state empty_state;
    ZVI_hash_state pointer_state;
    ZV_U16 count_offset;      /* counter of pointer entries (u16) */
    ZV_U16 count_unused;
    ZV_U32 link_offset;       /* 0 in every instance */
    ZV_U32 link_mask;         /* address bits of level-2 and node links */
    ZV_U32 base_mask;         /* address bits of the base and of level-1 links */
    ZVI_hash_fn level1_hash;
    ZVI_hash_fn level2_hash;
    ZVI_hash_alloc_fn alloc_fn;
    ZVI_hash_free_fn free_fn;
    ZVI_mem_free_list *node_free_list;  /* recycles nodes */
    ZVI_mem_free_list *block_free_list; /* recycles level-2 blocks */
    ZV_U32 usage;
    void *usage_record;       /* DFC: 8 bytes the hash functions read (copied) */
} ZVI_hash_params;

/* One table. */
typedef struct ZVI_hash_holder {
    uintptr_t base;           /* level-1 array (table address); bits outside base_mask are the user's */
    ZVI_hash_params *params;  /* the engine's private copy */
    ZV_U32 chip;
    ZV_U16 bus;               /* virtual bus, or 34 / 65 */
    uintptr_t offset;         /* the bus's host offset (0 on the host-memory buses) */
    void *links;              /* host-memory buses on wide hosts: link values -> host addresses */
    void *shadow;             /* chip-memory tables: the host's copy of the structure (see below); NULL none */
} ZVI_hash_holder;

/* ---- tables --------------------------------------------------------------- */

/* A table on a virtual bus (or host-memory bus 34 / 65), cleared and marked
   empty; NULL when any allocation fails (nothing is kept). */
ZVI_hash_holder *ZVI_HashCreate(const ZVI_hash_params *params, ZV_U32 bus, ZV_U32 chip);
/* count tables of one shape in one block; holder i's base is block + i x the
   table size. NULL when an allocation fails. These tables live as long as
   their owner: ZVI_HashDelete is not for them. */
ZVI_hash_holder *ZVI_HashCreateHc(const ZVI_hash_params *params, ZV_U32 bus, ZV_U32 chip, ZV_U32 count);
/* Frees the table (its level-1 array; bus 65 leaves it to its owner) and the
   holder. Blocks and nodes still in the table are not walked.
   @return ZVI_host_free's status on a chip bus, else ZV_OK */
ZV_status ZVI_HashDelete(ZVI_hash_holder *holder);

/* Places or finds a key. With write non-zero a new entry receives the key
   and the data (data_size bytes as big-endian words); with write 0 the key
   is placed but nothing is written into the new entry.
   @return ZV_OK with *outcome (854, 0x200000 or 168) and *entry
   @return ZV_ERR_HASH_ALLOCATION when no block or node can be had
   @return the free lists' errors */
ZV_status ZVI_HashInsertEntry(ZVI_hash_holder *holder, const ZV_U8 *key, const ZV_U32 *data, ZV_U32 *outcome,
                              uintptr_t *entry, ZV_U32 write);
/* The entry of an existing key; the table is not changed.
   @return ZV_ERR_NOT_EXIST_IN_HASH when the key is absent */
ZV_status ZVI_HashGetEntryPtr(ZVI_hash_holder *holder, const ZV_U8 *key, uintptr_t *entry);
/* Removes a key: *outcome 0xB7000, or 0x148C00 with ZV_ERR_NOT_EXIST_IN_HASH. */
ZV_status ZVI_HashRemoveEntry(ZVI_hash_holder *holder, const ZV_U8 *key, ZV_U32 *outcome);

/* Memory of a table's bus: a table address, 0 when none. */
uintptr_t ZVI_HashMalloc(ZVI_hash_holder *holder, ZV_U32 size, ZV_U32 alignment);
void ZVI_HashMemClr(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 length);
/* The host address of a table address. */
uintptr_t ZVI_HashHostAddress(const ZVI_hash_holder *holder, uintptr_t address);

/* ---- entry access (table addresses) ---------------------------------------- */

void ZVI_HashWriteKey(ZVI_hash_holder *holder, uintptr_t entry, const ZV_U8 *key);
void ZVI_HashWriteData(ZVI_hash_holder *holder, uintptr_t entry, const ZV_U32 *data);
void ZVI_HashClearData(ZVI_hash_holder *holder, uintptr_t entry);
void ZVI_HashCopyEntry(ZVI_hash_holder *holder, uintptr_t destination, uintptr_t source);
void ZVI_HashWriteEntry(ZVI_hash_holder *holder, uintptr_t source, uintptr_t destination);
void ZVI_HashClearEntry(ZVI_hash_holder *holder, uintptr_t entry);
uintptr_t ZVI_HashGetKey(ZVI_hash_holder *holder, uintptr_t entry);
uintptr_t ZVI_HashGetData(ZVI_hash_holder *holder, uintptr_t entry);
uintptr_t ZVI_HashGetPtrWithOffset(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 i);
uintptr_t ZVI_HashGetHighLevelPtrWithOffset(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 i);
ZV_boolean ZVI_HashIsEntryValid(ZVI_hash_holder *holder, uintptr_t entry);
ZV_boolean ZVI_HashHighLevelIsEntryValid(ZVI_hash_holder *holder, uintptr_t entry);
ZV_boolean ZVI_HashIsCollision(ZVI_hash_holder *holder, uintptr_t entry);
ZV_boolean ZVI_HashHighLevelIsCollision(ZVI_hash_holder *holder, uintptr_t entry);
void ZVI_HashMarkValid(ZVI_hash_holder *holder, uintptr_t entry);
void ZVI_HashMarkNonValid(ZVI_hash_holder *holder, uintptr_t entry);
void ZVI_HashMarkCollision(ZVI_hash_holder *holder, uintptr_t entry);
void ZVI_HashSetEntryCount(ZVI_hash_holder *holder, uintptr_t entry, ZV_U16 count);
ZV_U16 ZVI_HashGetEntryCount(ZVI_hash_holder *holder, uintptr_t entry);
void ZVI_HashCleanEntryCount(ZVI_hash_holder *holder, uintptr_t entry);
void ZVI_InitEntryCount(ZVI_hash_holder *holder, uintptr_t entry);
void ZVI_HashIncreaseEntryCount(ZVI_hash_holder *holder, uintptr_t entry);
void ZVI_HashDecreaseEntryCount(ZVI_hash_holder *holder, uintptr_t entry);
/* 1 when the first length bytes of the entry equal key (1 for length 0). */
ZV_boolean ZVI_HashIsMatch(ZVI_hash_holder *holder, uintptr_t entry, const ZV_U8 *key, ZV_U32 length);
ZV_U8 ZVI_HashNewReadByte(uintptr_t host);
ZV_U16 ZVI_HashNewReadShort(uintptr_t host);
ZV_U32 ZVI_HashNewReadLong(uintptr_t host);
void ZVI_HashNewWriteByte(uintptr_t host, ZV_U8 value);
void ZVI_HashNewWriteShort(uintptr_t host, ZV_U16 value);
void ZVI_HashNewWriteLong(uintptr_t host, ZV_U32 value);
/* The word at a table address; address 0 reads 0 and writes nothing. */
ZV_U32 ZVI_HashNewReadLongPtr(ZVI_hash_holder *holder, uintptr_t address);
void ZVI_HashNewWriteLongPtr(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 value);
void ZVI_HashClearNextPtr(ZVI_hash_holder *holder, uintptr_t address);
/* The link bits outside link_mask: read, write back (keeping the bits
   inside), copy from one entry to another. */
ZV_U32 ZVI_HashSaveNextPtrBits(ZVI_hash_holder *holder, uintptr_t entry);
void ZVI_HashRestoreNextPtrBits(ZVI_hash_holder *holder, uintptr_t entry, ZV_U32 bits);
void ZVI_HashCopyNextPtrBits(ZVI_hash_holder *holder, uintptr_t destination, uintptr_t source);
/* n / 2 and n / 4; 0 when n is not a multiple. */
ZV_U32 ZVI_HashGetSizeInWords(ZV_U32 n);
ZV_U32 ZVI_HashGetSizeInLongs(ZV_U32 n);
ZV_status ZVI_HashDumpEntry(ZVI_hash_holder *holder, uintptr_t entry);

/* ---- steps of insert and remove ------------------------------------------------ */

/* Walks a list from a level-2 head: *found, the matching node in *node and
   its predecessor as the result (the head for the first node); without a
   match the last node (or the head of an empty list). */
uintptr_t ZVI_HashSearchLinkList(ZVI_hash_holder *holder, uintptr_t head, const ZV_U8 *key, uintptr_t *node,
                                 ZV_boolean *found);
/* Two cleared nodes.
   @return ZV_ERR_HASH_ALLOCATION (nothing kept) */
ZV_status ZVI_HashCreateLinkList(ZVI_hash_holder *holder, uintptr_t *node1, uintptr_t *node2);
/* The first of the eight slots of a block that is not empty.
   @return ZV_ERR_NOT_EXIST_IN_HASH when all are */
ZV_status ZVI_HashFindSingleEntryInLevel2(ZVI_hash_holder *holder, uintptr_t block, uintptr_t *entry);
/* A node's key and data into its list head / a slot's into its bucket (the
   latter checks that the slot holds an entry: ZV_ERR_NOT_EXIST_IN_HASH). */
ZV_status ZVI_HashFoldLinkedList2ToLevel2Entry(ZVI_hash_holder *holder, uintptr_t source, uintptr_t destination);
ZV_status ZVI_HashFoldLevel2ToLevel1Entry(ZVI_hash_holder *holder, uintptr_t source, uintptr_t destination);

/* ---- CRC ---------------------------------------------------------------------- */

/* CRC-32 of n bytes over the registry's table from `initial`, no reflection
   or final inversion; the level-1 and level-2 hash functions use it. */
ZV_U32 ZVI_GetCrc32(ZV_U32 initial, const ZV_U8 *data, ZV_U32 n);

#ifdef __cplusplus
}
#endif

#endif
