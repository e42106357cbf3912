/*
 * Longest-prefix match: the multibit trie every LPM lookup of the
 * interworking module uses, the LPM tables built on it and their prefix
 * flows (flow types 8 and 9).
 *
 * Geometry (key as a 64-bit value {high, low}; a 32-bit key is the high word):
 *
 *     key     first level          node               levels end at bit
 *     32      4,096 entries (12)   16 entries (4)     12 16 20 24 28 32
 *     64      65,536 entries (16)  256 entries (8)    16 24 32 40 48 56 64
 *
 * Each level keeps, per entry, a chip entry (8 bytes, big-endian: child bus
 * address or data pointer, flags, result) and a host companion record
 * {result, flags, covering length, data}. The companions double as the
 * level's heap of prefixes ending inside it: record 0 is the level's default,
 * a prefix of k bits into the level (1 <= k < stride) sits in record
 * 2^k - 1 + its top k slot bits. Prefixes are pushed to the leaves, so a
 * lookup never backtracks.
 *
 * Invariants:
 *  1. Below the first level a node is never changed in place: an operation
 *     builds copies, writes each copy whole into chip memory, and only then
 *     points the parent at it; the one switch visible to the firmware is a
 *     single 8-byte entry store (first level, in place).
 *  2. Every node an operation needs is counted before anything is changed:
 *     an operation that would run out of nodes fails with nothing changed.
 *  3. Replaced nodes go back to their delayed-reuse free list only after the
 *     first-level switch, so no node reachable from the first level is ever
 *     on a free list.
 *  4. A slot's covering length is the length of the longest prefix that
 *     covers the whole slot and ends at or above its level (0: the default).
 *
 * Nodes come from a pool made with the LPM first level (vbus 21): every
 * node's chip block is queued on free list 1 (16 entries) or 2 (256 entries)
 * and its host block (companions, host entries) is found from the chip
 * address.
 */
#ifndef ZVI_IW_LPM_H
#define ZVI_IW_LPM_H

#include <stdint.h>

#include "core/utility/zvi_key_index.h"
#include "iw/core/zvi_iw.h"
#include "zdrv_iw.h"
#include "zdrv_iw_lpm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_LPM_VBUS 21u
#define ZVI_LPM_TABLE_SUBTYPE 2u
#define ZVI_LPM_KIND_TABLE 21u          /* ZVI_InitTree: 4,096 first-level entries */
#define ZVI_LPM_FIRST_LEVEL_32 4096u
#define ZVI_LPM_FIRST_LEVEL_64 65536u
#define ZVI_LPM_NODE_32 16u
#define ZVI_LPM_NODE_64 256u
#define ZVI_LPM_TABLE_BYTES 32768u      /* one 32-bit first level in chip memory */
#define ZVI_LPM_TABLE_BYTES_64 524288u
#define ZVI_LPM_MAX_FLOWS 0x40000u

/* Entry flags. */
#define ZVI_LPM_FLAG_RESULT 0x40u       /* a result entry (no child) */
#define ZVI_LPM_FLAG_DATA 0x100u        /* a result of kind 10: the pointer is its data */
#define ZVI_LPM_FLAG_KEPT 0xF0A0u       /* bits 15-12, 7 and 5 kept when an entry is rewritten */
#define ZVI_LPM_KIND_DATA 20u           /* kind 10 in bits 4-1 */
#define ZVI_LPM_KIND_PASS 6u            /* kind 3 */

/* An entry as the driver keeps it (host order). */
typedef struct ZVI_lpm_entry {
    ZV_U32 pointer; /* child bus address, or a kind-10 result's data pointer */
    ZV_U16 flags;
    ZV_U16 result;  /* the flow aggregation's index */
} ZVI_lpm_entry;

/* An entry's companion record (also a heap record). */
typedef struct ZVI_lpm_companion {
    ZV_U16 result;
    ZV_U8 flags;    /* low byte of the entry flags; 0: an empty heap record */
    ZV_U8 covering;
    ZV_U32 data;
} ZVI_lpm_companion;

/* One trie: its first level (the nodes below are found through it). */
typedef struct ZVI_lpm_trie {
    ZV_U32 chip;
    ZV_U32 key_bits;                /* 32 or 64 */
    uintptr_t table;                /* host address of the chip's first-level table */
    ZVI_lpm_companion *companions;  /* first-level companion records */
    ZVI_lpm_entry *entries;         /* host copy of the first-level table */
} ZVI_lpm_trie;

/* A prefix and what it leads to. */
typedef struct ZVI_lpm_prefix {
    ZV_U32 key_high;
    ZV_U32 key_low;
    ZV_U32 mask_high;
    ZV_U32 mask_low;
    ZV_U16 result;
    ZV_U16 flags;                   /* result flags (ZVI_LpmResultFlags) */
    ZV_U32 data;
} ZVI_lpm_prefix;

/* A node pool: `count` nodes of `slots` entries, their chip blocks
   contiguous on vbus 21 (or, for a pool made by a caller, any memory with
   its own bus numbering). */
typedef struct ZVI_lpm_pool {
    ZV_U32 slots;
    ZV_U32 count;
    ZV_U32 bus;            /* bus address of node 0's chip block */
    uintptr_t chip_host;   /* host address of node 0's chip block */
    ZV_U8 *blocks;         /* host blocks: companions then host entries, per node */
    ZV_U32 list_type;      /* free list 1 or 2 */
} ZVI_lpm_pool;

/* A chip's LPM trees: both node pools, the 64-bit first levels' host area
   and the node counters. */
typedef struct ZVI_lpm_trees {
    ZVI_lpm_pool pools[2];     /* [0] 16-entry nodes, [1] 256-entry nodes */
    uintptr_t ipv4_host_area;  /* index 0's companions then host copy, 65,536 bytes per index */
    uintptr_t ipv6_host_area;  /* 1 MiB per index */
    ZV_U32 ipv4_first;         /* first index with a first level (1 without routing systems) */
    ZV_U32 ipv4_levels;        /* first levels made */
    ZV_U32 ipv6_levels;
    ZV_U32 trees_allocated;
    ZV_U32 trees_freed;
} ZVI_lpm_trees;

/* An LPM-DFC flow record. */
typedef struct ZVI_lpm_flow_record {
    ZV_U32 flags;          /* 0x1 in use, 0x200 disabled, 0x1000 new or changed */
    ZV_S32 next;           /* next free index, -1 ends */
    ZV_U32 aggregation;
    struct ZVI_lpm_prefix_record *prefix;
    ZV_U32 data;
    ZV_U32 table;          /* the table the flow belongs to */
} ZVI_lpm_flow_record;

typedef struct ZVI_lpm_prefix_record {
    ZV_U32 address;
    ZV_U32 mask;
    ZV_U8 process_mode;
    ZV_U8 pad[7];
} ZVI_lpm_prefix_record;

/* The chip's LPM-DFC flows. */
typedef struct ZVI_lpm_flow_block {
    ZV_U32 initialised;
    ZV_S32 head;           /* -1 when empty */
    ZV_S32 tail;
    ZV_U32 count;
    ZVI_lpm_flow_record *flows;
    ZVI_lpm_prefix_record *prefixes;
    ZVI_key_index keys;    /* slot i: flow i's table and prefix, while it is in use */
} ZVI_lpm_flow_block;

#define ZVI_LPM_FLOW_IN_USE 0x1u
#define ZVI_LPM_FLOW_DISABLED 0x200u
#define ZVI_LPM_FLOW_CHANGED 0x1000u

/* ---- the trie ------------------------------------------------------------ */

/* The entry flags of a result for a process mode (without 0x40 / 0x100). */
ZV_U16 ZVI_LpmResultFlags(ZV_U32 options);
/* 64 minus the trailing zero bits of {high, low} (0 for a zero mask). */
ZV_U32 ZVI_ConvertMaskToPrefix(ZV_U32 mask_high, ZV_U32 mask_low);

/* Fills a first level with its default (every entry a result) and copies it
   to its host copy. With option bit 2 but not bit 0 the result is 0; without
   bit 2 the data is 0. */
ZV_status ZVI_InitTree(const ZVI_lpm_trie *trie, ZV_U16 result, ZV_U32 options, ZV_U32 data);

/* Insert or remove a prefix.
   @return ZV_ERR_IW_LPM_ERROR for a mask that is not contiguous, a zero mask,
           a key wider than the trie, a removal of a prefix not in the trie, or
           too few free nodes (nothing changed)
   @return the free list's error */
ZV_status ZVI_LpmNodeInsert(const ZVI_lpm_trie *trie, const ZVI_lpm_prefix *prefix);
ZV_status ZVI_LpmNodeRemove(const ZVI_lpm_trie *trie, const ZVI_lpm_prefix *prefix);

/* A new default (result, flags, data) over every slot only the default covers.
   @return ZV_ERR_IW_LPM_ERROR when too few nodes are free (nothing changed) */
ZV_status ZVI_IwSetDefaultAction(const ZVI_lpm_trie *trie, ZV_U16 result, ZV_U16 flags, ZV_U32 data);

/* The first level of LPM table (or IPv4 route system) `index`, 32-bit keys.
   @return ZV_ERR_IW_LPM_NOT_ALLOCATED without the chip's LPM area */
ZV_status ZVI_LpmTableTrie(ZV_U32 chip, ZV_U32 index, ZVI_lpm_trie *out);

/* Host view of a node by its bus address (NULL when not a node of the chip's
   pools): its companions; its host entries follow them. */
ZVI_lpm_companion *ZVI_LpmNodeCompanions(ZV_U32 chip, ZV_U32 slots, ZV_U32 bus);
/* Host address of a node's chip block, 0 when not a node. */
uintptr_t ZVI_ReadLongPtrAdaptor(ZV_U32 chip, ZV_U32 slots, ZV_U32 bus);

/* The chip's node pool of `slots`-entry nodes: `count` nodes queued on their
   free list. With chip_host 0 the chip blocks are taken on vbus 21.
   @return ZV_ERR_IW_LPM_ALLOCATION */
ZV_status ZVI_LpmNodePoolCreate(ZV_U32 chip, ZV_U32 slots, ZV_U32 count, uintptr_t chip_host, ZV_U32 bus);

/* The chip's trees record (its registry slot), NULL when none. */
ZVI_lpm_trees *ZVI_LpmTrees(ZV_U32 chip);
/* The chip's trees record, made and installed when there is none yet; NULL
   for a chip the driver does not have or without host memory. */
ZVI_lpm_trees *ZVI_LpmTreesMake(ZV_U32 chip);

/* The IPv4 and IPv6 LPM first levels at system init and their node pools
   (sized by the IPv4 / IPv6 LPM sizes), recorded in the base block.
   @return ZV_ERR_IW_LPM_ALLOCATION */
ZV_status ZVI_IwLpmIPv4Alloc(ZV_U32 chip, ZVI_iw_global_record *record);
ZV_status ZVI_IwLpmIPv6Alloc(ZV_U32 chip, ZVI_iw_global_record *record);

/* ---- routes: insert by handle, modify, IPv6 host routes ---------------------- */

struct ZVI_hash_holder;
struct ZVI_lpm_host_counts; /* host routes per /64 prefix (zvi_iw_lpm_routes.cpp) */

/* A route of a routing system's IPv6 trie (kind 1). A host route names the
   whole address and goes to the system's host-route hash; its /64 slot in
   the trie points at the hash while it holds host routes. */
typedef struct ZVI_lpm_ipv6_route {
    ZV_U32 aggregation; /* class 13 */
    ZV_U32 host;        /* 1: a host route */
    ZV_U32 address[4];  /* most significant word first */
    ZV_U32 mask_high;   /* prefix routes: contiguous over address words 0-1 */
    ZV_U32 mask_low;
    ZV_U8 options;      /* process mode; the data pointer of bit 2 is not kept */
} ZVI_lpm_ipv6_route;

/* What kind-1 routes work on: a routing system's IPv6 trie and its
   host-route hash (made by ZVI_LpmHashInit, freed by ZVI_LpmHashRelease). */
typedef struct ZVI_lpm_ipv6_system {
    ZVI_lpm_trie trie;               /* 64-bit keys */
    ZV_S32 hash_size_code;           /* -1: no host-route hash; 0-15: 2^(code + 5) buckets */
    struct ZVI_hash_holder *hash;
    ZV_U32 hash_word;                /* the hash's first word: its base | size code */
    struct ZVI_lpm_host_counts *counts;
} ZVI_lpm_ipv6_system;

#define ZVI_LPM_KIND_IPV4 0u
#define ZVI_LPM_KIND_IPV6 1u
#define ZVI_LPM_HASH_ENTRY 32u

/* The host-route hash of an IPv6 routing system, on vbus 21 with the
   two-level hash free lists (8 nodes, 9 blocks). Size code -1: none (ZV_OK).
   @return ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED for a code above 15 or a failed create
   @return ZV_ERR_ZDRV without the chip's free lists */
ZV_status ZVI_LpmHashInit(ZV_U32 chip, ZVI_lpm_ipv6_system *system);
void ZVI_LpmHashRelease(ZVI_lpm_ipv6_system *system);
/* One host route in or out of the hash alone (entry: key at 8, {flags, result}
   at 4, byte 31 set to 1 once placed).
   @return ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED without a hash
   @return ZV_INVALID_IW_LPM_FLOW_EXISTS_IN_HASH for an address already there
   @return ZV_INVALID_IW_EMC_FLOW_DEL_IN_HASH for an address not there
   @return the hash engine's allocation errors */
ZV_status ZVI_LPMHashInsert(ZVI_lpm_ipv6_system *system, const ZV_U32 address[4], ZV_U16 result, ZV_U16 flags);
ZV_status ZVI_LPMHashRemove(ZVI_lpm_ipv6_system *system, const ZV_U32 address[4]);

/* A host route in the hash and its /64 slot marked (the first of the /64),
   or out of both (the slot goes back to a result entry with the last).
   @return ZVI_LPMHashInsert's / ZVI_LPMHashRemove's errors
   @return ZV_ERR_IW_LPM_ERROR when the trie has too few free nodes (nothing changed) */
ZV_status ZVI_LpmHostRouteInsert(ZVI_lpm_ipv6_system *system, const ZV_U32 address[4], ZV_U16 result, ZV_U16 flags);
ZV_status ZVI_LpmHostRouteRemove(ZVI_lpm_ipv6_system *system, const ZV_U32 address[4]);
/* The trie step of the above: the /64 slot of key {high, low} points at the
   hash word (made with the nodes above it as needed), or, hash_word 0, goes
   back to a result entry (nodes left empty freed).
   @return ZV_ERR_IW_LPM_ERROR for a trie of 32-bit keys or too few nodes
           (nothing changed) */
ZV_status ZVI_LpmHostSlotSet(const ZVI_lpm_trie *trie, ZV_U32 key_high, ZV_U32 key_low, ZV_U32 hash_word);
/* Host routes under a /64 (0 without a hash). */
ZV_U32 ZVI_LpmHostRouteCount(const ZVI_lpm_ipv6_system *system, ZV_U32 key_high, ZV_U32 key_low);

/* A route into a trie. Kind 0: the 32-bit trie of the handle's index (an LPM
   table or an IPv4 route system), route a ZV_iw_lpm_flow (its data kept with
   option bit 2); kind 1: the IPv6 trie and hash of `ipv6`, route a
   ZVI_lpm_ipv6_route. The result is the aggregation's index, 0 with option
   bit 2 without bit 0.
   @return ZV_ERR_IW_FLOW_INVALID for another kind
   @return ZV_ERR_IW_LPM_ERROR for a trie that cannot take it (nothing changed)
   @return the host-route hash's errors */
ZV_status ZVI_LpmNodeInsertByHandle(ZV_handle handle, ZV_U32 kind, const void *route, ZVI_lpm_ipv6_system *ipv6);
/* A route moved or changed: the new one goes in before the old one comes
   out, so a refused modify leaves the old route in place. Option 0 is taken
   as pass. An unchanged prefix (or host address) only takes the new result.
   @return ZV_ERR_HANDLE when the new route cannot go in (nothing changed)
   @return ZV_ERR_IW_LPM_ERROR when the old route is not in the trie (the new
           one is taken out again) */
ZV_status ZVI_LpmNodeModify(ZV_handle handle, ZV_U32 kind, const void *new_route, const void *old_route,
                            ZVI_lpm_ipv6_system *ipv6);

/* ---- LPM tables and flows --------------------------------------------------- */

/* Marks the table's record, stores its default and fills its first level;
   also called by the bridging create for a system's own table.
   @return ZV_ERR_IW_LPM_ERROR, ZV_ERR_IW_LPM_NOT_ALLOCATED */
ZV_status ZVI_IwLpmTableCreate(ZV_U32 chip, ZV_handle table, const ZV_iw_ipv4_lpm_dfc *config);

/* Takes the head of the chip's table free list and makes its table
   (api_created 1 for ZV_IwLpmTableCreate, 0 for a bridging system's own);
   on a refusal the index goes back to the tail.
   @return the table handle, ZV_ERR_NO_FREE_IW_LPM_DFC, or the create's error */
ZV_handle ZVI_IwLpmTableTake(ZV_U32 chip, ZV_U8 api_created, const ZV_iw_ipv4_lpm_dfc *config);
/* A table taken by a create that is then refused goes back, not created. */
void ZVI_IwLpmTableGive(ZV_handle table);

/* 1 when `table` names a created table, else 0. */
ZV_U32 ZVI_IwLpmTableCreated(ZV_handle table);
/* A class filter's use of a table as its LPM field: delta +1 when the filter
   takes the table, -1 when it lets it go (never below 0). A table with users
   is not deleted.
   @return ZV_ERR_HANDLE when `table` is not a created table */
ZV_status ZVI_IwLpmTableDfcUse(ZV_handle table, ZV_S32 delta);
/* The prefix flows and class filters of a created table together (0 for
   another handle). */
ZV_U32 ZVI_IwLpmTableUsers(ZV_handle table);

/* Builds the chip's LPM-DFC flow records (0 flows: nothing).
   @return ZV_ERR_IW_LPM_ERROR for 0x40000 flows or more,
           ZV_ERR_FREE_GENERAL_REG_ALLOC_FAILED, ZV_ERR_ROUTE_REG_ALLOC_FAILED */
ZV_status ZVI_IwLpmDfcIPv4Initialize(ZVI_lpm_flow_block *block, ZV_U32 flows);

/* Create (flow 0) or modify of a prefix flow of a table
   (flow types 8 and 9, config ZV_iw_lpm_flow). Runs under the caller's lock.
   @return the flow handle on create, ZV_OK on modify, or the error */
ZV_handle ZVI_IwLpmDfcIPv4FlowModify(ZV_handle table, ZV_handle flow, ZV_U32 type, ZV_U32 mode, ZV_U32 mask,
                                     void *config);
/* Deletes a prefix flow of a table. Runs under the caller's lock.
   @return ZV_ERR_HANDLE for a flow of another table or chip,
           ZV_ERR_IW_FLOW_UNINITIALIZED for a flow not in use,
           ZV_ERR_IW_LPM_ERROR */
ZV_status ZVI_IwLpmDfcIPv4FlowDelete(ZV_handle table, ZV_handle flow);

/* Frees the chip's LPM host records (driver release). */
void ZVI_IwLpmRelease(ZV_U32 chip);

#ifdef __cplusplus
static_assert(sizeof(ZVI_lpm_entry) == 8, "ZVI_lpm_entry");
static_assert(sizeof(ZVI_lpm_companion) == 8, "ZVI_lpm_companion");
static_assert(sizeof(ZVI_lpm_prefix_record) == 16, "ZVI_lpm_prefix_record");
static_assert(sizeof(ZVI_lpm_ipv6_route) == 36, "ZVI_lpm_ipv6_route");
static_assert(sizeof(void *) != 4 || sizeof(ZVI_lpm_flow_record) == 24, "ZVI_lpm_flow_record");
}
#endif

#endif
