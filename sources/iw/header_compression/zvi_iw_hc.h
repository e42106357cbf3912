/*
 * The generic header-compression layer of a chip: one host record
 * (ZVI_comp_record, resource entry 79, zvi::slot::Iphc) with four tables of
 * host entries (compression groups, decompression groups, context pools,
 * classifiers), and the chip tables the firmware finds through thread-arbiter
 * base registers 218 (decompression groups), 219 (compression groups), 220
 * (classifier records) and 210 (the first classifier hash table).
 *
 *   ZV_SysInit, interworking global init (module position iw_compression):
 *     phase 0  ZVI_IphcAllocate, ZVI_IwGlobalCompTableInit   host record and tables
 *     phase 1  ZVI_IwCompTableAlloc                           chip tables, TA shadows
 *
 * Invariants:
 *  1. The record is installed only once it is allocated, and serves the
 *     public calls once its chip tables are laid out; a chip without it (no
 *     compression limits, or an initialisation that failed) answers every
 *     public call of the layer with ZV_ERR_IW_GLOBAL_UNDEFINED.
 *  2. Each table is a free list of indices threaded through its entries'
 *     link words (-1 ends it): a create takes the head, a delete appends at
 *     the tail. An index is on its list exactly while its entry is not in use.
 *  3. Every index a handle carries is bounded by its table's count and its
 *     entry's in-use mark before the entry is read; every CID is bounded by
 *     its range before a slot of a pool's blocks is reached.
 *  4. A create runs every check before it takes an index or writes a pool
 *     or chip record; one that fails afterwards (memory) gives back all it took.
 *  5. Pools and classifiers live until driver release; a pool's context
 *     kind is fixed by its first group.
 *
 * The chip records are declared once below (zvi::hc), in the layout of
 * their tables.
 */
#ifndef ZVI_IW_HC_H
#define ZVI_IW_HC_H

#include <stdint.h>

#include "core/hash/zvi_new_hash_table.h"
#include "zdrv_iw.h"
#include "zdrv_iw_comp.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Feature of the layer's firmware. */
#define ZVI_HC_FEATURE 50u

/* Handle subtypes of class 30 (interworking objects). */
#define ZVI_HC_SUB_COMP_GROUP 3u
#define ZVI_HC_SUB_DECOMP_GROUP 4u
#define ZVI_HC_SUB_CLASSIFIER 5u
#define ZVI_HC_SUB_POOL 6u

/* Sizes of the chip records. */
#define ZVI_HC_COMP_GROUP_SIZE 32u
#define ZVI_HC_DECOMP_GROUP_SIZE 16u
#define ZVI_HC_CLASSIFIER_SIZE 128u
#define ZVI_HC_CONTEXT_SIZE 144u
#define ZVI_HC_TIMESTAMP_SIZE 4u
#define ZVI_HC_STATS_SLOT 16u
#define ZVI_HC_DECOMP_STATS_FIRST 2u /* two group slots before the contexts' */
#define ZVI_HC_AUTO_CID_STATUS_WORDS 8u

/* Virtual buses. */
#define ZVI_HC_BUS_CONTEXTS 23u
#define ZVI_HC_BUS_STATISTICS 11u
#define ZVI_HC_BUS_TABLES 24u
#define ZVI_HC_BUS_HASH 21u

/* Thread-arbiter base registers. */
#define ZVI_HC_TA_HASH 210u
#define ZVI_HC_TA_DECOMP_GROUPS 218u
#define ZVI_HC_TA_COMP_GROUPS 219u
#define ZVI_HC_TA_CLASSIFIERS 220u

/* Interworking memory free lists of the classifier hashes' nodes and blocks. */
#define ZVI_HC_FREE_LIST_NODES 14u
#define ZVI_HC_FREE_LIST_BLOCKS 15u

#define ZVI_HC_LIST_END (-1)

/* Pool flags. */
#define ZVI_HC_POOL_IN_USE 0x1u
#define ZVI_HC_POOL_BOUND 0x2u

/* A pool's context kind, fixed by its first group. */
#define ZVI_HC_KIND_NONE 0u
#define ZVI_HC_KIND_COMP 1u
#define ZVI_HC_KIND_DECOMP 2u

typedef struct ZVI_comp_group_entry {
    ZV_U32 in_use;
    ZV_S32 link;             /* free-list link */
    ZV_U8 mode;
    ZV_U8 classifier_enable;
    ZV_U8 refresh_count;
    ZV_U16 first_cid;
    ZV_U16 last_cid;
    ZV_U32 refresh_period;   /* microseconds */
    ZV_handle pool;
} ZVI_comp_group_entry;

typedef struct ZVI_decomp_group_entry {
    ZV_U32 in_use;
    ZV_S32 link;
    ZV_U16 first_cid;
    ZV_U16 last_cid;
    ZV_handle pool;
} ZVI_decomp_group_entry;

typedef struct ZVI_comp_pool_entry {
    ZV_U32 flags;             /* ZVI_HC_POOL_* */
    ZV_S32 link;
    ZV_U8 kind;               /* ZVI_HC_KIND_* */
    ZV_U32 count;             /* contexts */
    ZV_U16 first_cid;         /* the range the (last) bound group gave the pool */
    ZV_U16 last_cid;
    ZV_U32 contexts;          /* chip address of the context block */
    uintptr_t contexts_host;
    ZV_U32 timestamps;
    uintptr_t timestamps_host;
    ZV_U32 statistics;
    uintptr_t statistics_host;
    ZV_U32 *user_words;       /* one per context: what the decompression event hands over */
    ZV_handle group;          /* the bound compression group */
    ZV_U32 auto_cid_mode;     /* non-zero in automatic CID collection mode (no pool enters it yet) */
    ZV_U32 command_data;      /* data word of the pool's automatic CID host commands */
    uintptr_t status_area;    /* host view of its eight-word status area */
} ZVI_comp_pool_entry;

/* A key description as kept for key building: the pairs, then the end pair. */
#define ZVI_HC_DESCRIPTION_BYTES (2u * (ZV_IW_COMP_KEY_PAIRS + 1u))

typedef struct ZVI_comp_classifier_entry {
    ZV_U32 in_use;
    ZV_S32 link;
    ZV_U32 key_length;        /* sum of the pair lengths + 2 */
    ZVI_hash_holder *hash;    /* the classifier's own table */
    ZV_U32 record;            /* chip address of its classifier record */
    uintptr_t record_host;
    ZV_U8 description[ZVI_HC_DESCRIPTION_BYTES];
    ZV_handle group;          /* the bound compression group, 0 until one names it */
} ZVI_comp_classifier_entry;

/* One table of host entries. */
typedef struct ZVI_comp_list {
    ZV_U32 initialised;
    ZV_S32 head;
    ZV_S32 tail;
    ZV_U32 count;
} ZVI_comp_list;

typedef struct ZVI_iphc_module {
    ZV_U32 ready;             /* 1 once the chip tables are laid out: the public calls' record */
    ZV_U16 comp_group_count;
    ZV_U16 decomp_group_count;
    ZV_U16 classifier_count;
    ZV_U32 comp_table;        /* chip tables: address and host view */
    uintptr_t comp_table_host;
    ZV_U32 decomp_table;
    uintptr_t decomp_table_host;
    ZV_U32 classifier_hash_base;
    ZV_U32 classifier_table;
    uintptr_t classifier_table_host;
    ZVI_hash_holder *hashes;  /* the classifiers' tables, one block */
    ZVI_comp_list comp_groups;
    ZVI_comp_group_entry *comp_group;
    ZVI_comp_list decomp_groups;
    ZVI_decomp_group_entry *decomp_group;
    ZVI_comp_list pools;
    ZVI_comp_pool_entry *pool;
    ZVI_comp_list classifiers;
    ZVI_comp_classifier_entry *classifier;
} ZVI_comp_record;

/* ---- system initialisation ------------------------------------------------------- */

/* The chip's record, replacing one of an earlier initialisation.
   @return ZV_ERR_MEMORY_ALLOCATION (no record installed) */
ZV_status ZVI_IphcAllocate(ZV_U32 chip);
/* The host tables from the limits the configuration points to.
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE, ZV_ERR_ZDRV without the record
   @return ZV_ERR_IW_COMP_GROUPS_REG_ALLOC_FAILED, ZV_ERR_POOL_REG_ALLOC_FAILED,
           ZV_ERR_IW_COMP_CLASSIFIER_REG_ALLOC_FAILED */
ZV_status ZVI_IwGlobalCompTableInit(ZV_U32 chip, const ZV_iw_global *iw_global);
/* The chip tables and their thread-arbiter shadows.
   @return ZV_ERR_ZDRV without the record, ZV_ERR_DPS_FEATURE_UNAVAILABLE
   @return ZV_ERR_IW_SYS_REG_ALLOC_FAILED, ZV_ERR_IW_COMP_HASH_ALLOCATION */
ZV_status ZVI_IwCompTableAlloc(ZV_U32 chip);
/* Frees the chip's record and host tables (driver release). */
void ZVI_IwCompRelease(ZV_U32 chip);

/* ---- classifiers ------------------------------------------------------------------- */

/* The classifier hashes' parameters: 65,536 entries of 64 bytes, key at 4,
   data at 60. The chip's tables are made from a copy holding the chip's
   free lists 14 and 15; each table's own copy then takes its classifier's
   key length. */
extern const ZVI_hash_params ZVI_IwCompClassifierHashParams;

/* Checks a description and copies it into the chip slot at `slot` and into
   the entry: *sum the sum of its lengths.
   @return ZV_ERR_CONFIG for a length byte with bit 7 set, more than eight
           pairs, or a key (sum + 2) above 48 bytes; nothing written then */
ZV_status ZVI_IwCompClassInsertDktEntry(ZVI_comp_classifier_entry *entry, uintptr_t slot, const ZV_U8 *description,
                                        ZV_U32 *sum);
/* The key of a flow: the prefix (high byte first), then the described bytes
   of its header.
   @return ZV_ERR_ZDRV for a key beyond 48 bytes */
ZV_status ZVI_IwCompClassifierMakeKey(const ZVI_comp_classifier_entry *entry, const ZV_iw_comp_classifier_entry *flow,
                                      ZV_U8 *key, ZV_U16 prefix);
/* CRC-32 of the key (MSB first, 0x04C11DB7, from 0, no complement) into
   *crc; the low 16 bits. */
ZV_U32 ZVI_IwCompHashFunction_Level1(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *crc);
/* The key's last byte & 7; 0 for no key. */
ZV_U32 ZVI_IwCompHashFunction_Level2(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *context);

/* ---- events --------------------------------------------------------------------------- */

/* A decompression event of group `group` and CID `cid`: the context's user
   word (signal context: nothing locked, raised or allocated).
   @return ZV_ERR_HANDLE (not raised) for no record, a group out of range or
           not in use, a CID outside its range */
ZV_status ZVI_IwCompContextTag(ZV_U32 chip, ZV_U32 group, ZV_U32 cid, ZV_U32 *tag);

#ifdef __cplusplus
}

#include "zvl_access.h"

/* The chip records of the layer: big-endian, the words the host writes. */
namespace zvi::hc {

/* Compression group, 32 bytes at table + index x 32 (TA 219). Bytes 20-31 the firmware's. */
namespace comp_group {
struct Word0 : zvl::Reg<Word0, 0> {          /* flags, classifier, refresh (RW) */
    static constexpr Field mode0_option{31, 1};   /* mode 0 with mode0_option 1 */
    static constexpr Field flag_b6{30, 1};
    static constexpr Field flag_b5{29, 1};
    static constexpr Field auto_cid{28, 1};       /* the pool's automatic CID mode */
    static constexpr Field flag_b3{27, 1};
    static constexpr Field classifier_enable{26, 1};
    static constexpr Field flag_b1{25, 1};
    static constexpr Field mode{24, 1};
    static constexpr Field classifier{16, 8};     /* classifier index, 0 without */
    static constexpr Field refresh_count{8, 8};
    static constexpr Field refresh_units{0, 8};   /* period in 2^24 time-stamp ticks, at least 1 */
};
static_assert(Word0::pack(Word0::mode(1), Word0::classifier(3), Word0::refresh_units(1)) == 0x01030001u);
struct Word1 : zvl::Reg<Word1, 4> {          /* lookup and extension bits (RW) */
    static constexpr Field lookup{16, 16};        /* classifier index, or lookup_value without */
    static constexpr Field ext_b7{15, 1};         /* with a classifier only */
    static constexpr Field ext_b6{14, 1};
    static constexpr Field zero{0, 8};            /* byte 7 */
};
static_assert(Word1::pack(Word1::lookup(0x1234), Word1::ext_b7(1)) == 0x12348000u);
struct ContextBase : zvl::Reg<ContextBase, 8> {};     /* pool contexts - first CID x 144 (RW) */
struct TimestampBase : zvl::Reg<TimestampBase, 12> {}; /* pool time stamps - first CID x 4 (RW) */
struct StatisticsBase : zvl::Reg<StatisticsBase, 16> {}; /* pool statistics - first CID x 16 (RW) */
} // namespace comp_group

/* Decompression group, 16 bytes at table + index x 16 (TA 218). */
namespace decomp_group {
struct Word0 : zvl::Reg<Word0, 0> {          /* flags, bytes 2-3 zero (RW) */
    static constexpr Field mode0_option{31, 1};   /* mode 0 with mode0_option_d */
    static constexpr Field flag_b14{30, 1};
    static constexpr Field flag_b13{29, 1};
    static constexpr Field flag_b11{27, 1};
    static constexpr Field mode{26, 1};
    static constexpr Field flag_b8{24, 1};
    static constexpr Field flag_b7{23, 1};
    static constexpr Field flag_b6{22, 1};
};
static_assert(Word0::pack(Word0::mode0_option(1), Word0::mode(1), Word0::flag_b6(1)) == 0x84400000u);
struct Range : zvl::Reg<Range, 4> {          /* CID range (RW) */
    static constexpr Field last_cid{16, 16};
    static constexpr Field first_cid{0, 16};
};
struct ContextBase : zvl::Reg<ContextBase, 8> {};       /* pool contexts - first CID x 144 (RW) */
struct StatisticsBase : zvl::Reg<StatisticsBase, 12> {}; /* pool statistics - first CID x 16 (RW) */
} // namespace decomp_group

/* A context, 144 bytes per CID of a pool; the host writes these, the rest
   is the firmware's. */
namespace context {
struct Word0 : zvl::Reg<Word0, 0> {          /* flags (RW) */
    static constexpr Field refresh{28, 1};        /* compression: refresh 1 */
    static constexpr Field large_cid{26, 1};      /* compression: the pool's last CID above 255 */
    static constexpr Field flag_b1{25, 1};        /* compression: ctx_flag_b1 */
    static constexpr Field flag_b0{24, 1};        /* compression: ctx_flag_b0 */
    static constexpr Field dflag_b5{29, 1};       /* decompression: dctx_flag_b5 */
    static constexpr Field aggregation{28, 1};    /* decompression: a flow aggregation is given */
    static constexpr Field byte1{16, 8};          /* 0 */
    static constexpr Field aggregation_index{0, 16}; /* decompression: its index */
};
struct Clear : zvl::Reg<Clear, 4, zvl::RW, 3> {};      /* bytes 4-15, 0 (RW) */
struct Word4 : zvl::Reg<Word4, 16> {         /* (RW) */
    static constexpr Field byte17{16, 8};         /* 1; bytes 16, 18, 19 are 0 */
};
static_assert(Word4::pack(Word4::byte17(1)) == 0x00010000u);
struct State24 : zvl::Reg<State24, 24> {     /* (RW) */
    static constexpr Field state{24, 8};          /* byte 24: cleared by invalidation */
};
struct State64 : zvl::Reg<State64, 64> {     /* (RW) */
    static constexpr Field state{24, 8};          /* byte 64: cleared by invalidation */
};
} // namespace context

/* A classifier record, 128 bytes (TA 220): six 16-byte key-description
   slots of byte pairs {length, offset}, bit 7 marking the last length. */
namespace classifier {
constexpr ZV_U32 kSlotBytes = 16;
constexpr ZV_U8 kLastPair = 0x80;
/* The slot of the description pointer at offset 4k of ZV_iw_comp_classifier. */
constexpr ZV_U32 kSlotOffset[6] = {16, 0, 48, 32, 64, 80};
} // namespace classifier

/* Automatic CID status area: eight words. */
namespace auto_cid {
struct Running : zvl::Reg<Running, 0, zvl::RO> {    /* written by the firmware */
    static constexpr Field running{24, 8};           /* byte 0: non-zero while a collection runs */
};
struct Word4 : zvl::Reg<Word4, 16, zvl::RO> {
    static constexpr Field counter{16, 16};
    static constexpr Field value{0, 16};
};
struct Word5 : zvl::Reg<Word5, 20, zvl::RO> {};
struct Word6 : zvl::Reg<Word6, 24, zvl::RO> {};
struct Word7 : zvl::Reg<Word7, 28, zvl::RO> {};
} // namespace auto_cid

/* The hash entry of a classifier flow: data word = 0x00020000 | CID. */
constexpr ZV_U32 kHashEntryStored = 0x00020000u;

} // namespace zvi::hc

#endif

#endif
