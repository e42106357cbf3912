/*
 * The multi-field classifier (MFC): the chip tables that let the firmware
 * find, for a frame's key, the first rule in list order that matches every
 * field, and the host-side build that computes them.
 *
 * The key is cut into 16 chunks of 16 bits (8-bit chunks hold 0..255). Each
 * chunk value maps to an equivalence class of the chunk (the set of rules the
 * value satisfies); four chunk classes give a group class by table lookup;
 * two group classes give a combination class (16-chunk form) or, in the
 * 8-chunk form, the first matching rule directly; two combination classes
 * give the rule. The rule number indexes the rule action table.
 *
 *   MFCPT entry (128 bytes, virtual bus 24)
 *     +-- level-0 block of each group: the four chunks' tables back to back
 *     +-- group tables 0..3
 *     +-- combination tables 0, 1 (16-chunk form)
 *     +-- rule table (8- or 16-chunk form)
 *   system MFC entry: {switch marker, MFCPT index, rule action table}
 *
 * Rule numbers: rules 0..r-1 the ordered rules, r the default rule (matches
 * every key), n = r + 1 the filler rule of unused rule-table positions.
 *
 * Invariants:
 *  1. A chunk value outside [low, high] of its chunk belongs to class 0, and
 *     class 0 of every chunk holds the default rule alone (or covers every
 *     value when low = 0 and high is the chunk's maximum).
 *  2. Every class contains the default rule, so every intersection has a
 *     lowest rule.
 *  3. The system entry always points at a complete set of tables: a new set
 *     is built in the spare's MFCPT entry and switched in with the four-write
 *     sequence; the old set is freed only 100 us later.
 *  4. A failed build changes nothing the chip or the next build relies on:
 *     the kept rule points, the rules' numbers, marks and use counts move
 *     only once the new tables are in service.
 *  5. The build uses module-wide scratch and runs under the registry lock:
 *     one build at a time.
 */
#ifndef ZVI_IW_MFC_H
#define ZVI_IW_MFC_H

#include <stdint.h>

#include "iw/classifier/zvi_iw_mfc_parser.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "zdrv_time.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_MFC_CHUNKS 16u
#define ZVI_MFC_GROUPS 4u
#define ZVI_MFC_CLASS_LISTS 22u          /* 16 chunks, 4 groups, 2 combinations */
#define ZVI_MFC_LIST_GROUP 16u           /* class list / hash table of group 0 */
#define ZVI_MFC_LIST_COMBINATION 20u     /* class list / hash table of combination 0 */
#define ZVI_MFC_HASH_TABLES 23u
#define ZVI_MFC_HASH_BUCKETS 1024u
#define ZVI_MFC_MAX_BLOCKS 1024u         /* pool blocks one build may take */
#define ZVI_MFC_BLOCK 0x28000u           /* 163,840 bytes */
#define ZVI_MFC_AREA 0x1400000u          /* 20 MiB build area */
#define ZVI_MFC_MAX_POINTS 70000u        /* points per rule-point array */
#define ZVI_MFC_LABELS 65536u
#define ZVI_MFC_MAX_RULES 65534u         /* ordered rules: labels and numbers stay below 0xFFFF */
#define ZVI_MFC_NO_LABEL 0xFFFFu         /* a label the merge drops */
#define ZVI_MFC_L0_STAGING 262144u       /* u16 entries of one group's level-0 block */
#define ZVI_MFC_TIMERS 24u
#define ZVI_MFC_PHASES 12u
#define ZVI_MFC_TABLE_VBUS 22u
#define ZVI_MFCPT_ENTRY 128u
#define ZVI_MFC_SWITCH_MARKER 0x8000u
#define ZVI_MFC_SWITCH_WAIT_US 100u

/* Build phases whose blocks the memory manager records. */
enum {
    ZVI_MFC_PHASE_PARSE = 0,
    ZVI_MFC_PHASE_L0 = 1,     /* + group: level-0 chunks of groups 0..3 */
    ZVI_MFC_PHASE_GROUP = 5,  /* + group: group tables 0..3 */
    ZVI_MFC_PHASE_COMBINE = 9 /* combination and rule tables */
};

/* ---- bit sets and classes ----------------------------------------------------- */

#define ZVI_BITSET_SPARSE 8u

/* A set of rule numbers. state 0: empty; < 0: sparse, -state numbers in
   ascending order in `bits`; > 0: dense in `data` (made by setting bits: the
   number of set bits; made by intersection: the number of nonzero words when
   above 8, else the number of set bits, then above 8). Equal sets made the
   same way have equal states and representations. */
typedef struct ZVI_BitSet {
    ZV_U32 capacity;  /* bits */
    ZV_U32 words;     /* 32-bit words of data */
    ZV_U32 *data;     /* dense form only */
    ZV_S32 state;
    ZV_U16 bits[ZVI_BITSET_SPARSE];
} ZVI_BitSet;

/* An equivalence class: a set and its number in its list. */
typedef struct ZVI_EquivClass {
    ZVI_BitSet *set;
    ZV_U16 number;
    struct ZVI_EquivClass *next;   /* next class of the list */
    struct ZVI_EquivClass *tail;   /* the list's last class (in its first class) */
    struct ZVI_EquivClass *hnext;  /* next class of the hash bucket */
    struct ZVI_EquivClass *htail;  /* the bucket's last class (in its first class) */
} ZVI_EquivClass;

/* ---- rule points --------------------------------------------------------------- */

typedef struct ZVI_mfc_rule_point {
    ZV_U16 label;
    ZV_U16 value;
} ZVI_mfc_rule_point;

typedef enum ZVI_mfc_end_point_type { ZVI_MFC_START_POINT = 0, ZVI_MFC_END_POINT = 1 } ZVI_mfc_end_point_type;

typedef struct ZVI_mfc_point_part {
    ZV_U32 start_count;
    ZVI_mfc_rule_point *start;
    ZV_U32 end_count;
    ZVI_mfc_rule_point *end;
} ZVI_mfc_point_part;

/* The rule points of one class block, kept from build to build: the new
   parts receive the points of the rules parsed in this build, the kept parts
   hold the merged, sorted points of every rule as of the last good build. */
typedef struct ZVI_mfc_rule_point_arrays {
    ZV_U32 capacity;                          /* points per array */
    ZVI_mfc_point_part fresh[ZVI_MFC_CHUNKS]; /* new parts */
    ZVI_mfc_point_part kept[ZVI_MFC_CHUNKS];
} ZVI_mfc_rule_point_arrays;

/* ---- the build record ------------------------------------------------------- */

/* The build pool's bookkeeping. */
typedef struct ZVI_mfc_memory {
    void *blocks[ZVI_MFC_MAX_BLOCKS]; /* blocks taken in this build (NULL once given back) */
    ZV_U32 limit;
    ZV_U8 *current;
    ZV_U32 remaining;
    ZV_U32 taken;                     /* blocks taken */
    ZV_U32 phase_taken;               /* blocks taken in the current phase */
    ZV_U32 max_phase;                 /* highest per-phase count */
    ZV_U32 phase_start[ZVI_MFC_PHASES];
    ZV_U32 phase_end[ZVI_MFC_PHASES];
    void *area;                       /* the build area, or NULL */
    ZVI_linked_pool *pool;            /* the block pool when there is no area */
    ZV_U32 used;                      /* bytes handed out in this build */
    ZV_U32 peak;                      /* most bytes held at once */
} ZVI_mfc_memory;

typedef struct ZVI_mfc_holder {
    ZVI_EquivClass *lists[ZVI_MFC_CLASS_LISTS]; /* first class of each list */
    ZVI_EquivClass *hash[ZVI_MFC_HASH_TABLES][ZVI_MFC_HASH_BUCKETS];
    void *action_list;                          /* n entries of 4 or 8 bytes */
    ZVI_mfc_memory memory;
    ZV_U32 phase_blocks[ZVI_MFC_PHASES];
    ZV_U32 group_size[ZVI_MFC_GROUPS];          /* entries of the group tables */
    ZV_U32 combination_size[2];
    ZV_U32 rule_size;
    ZV_U16 high[ZVI_MFC_CHUNKS];                /* largest point value per chunk */
    ZV_U16 low[ZVI_MFC_CHUNKS];
    ZV_U32 rules;                               /* n: ordered rules + the default */
    ZVI_mfc_rule_point_arrays *points;
    ZV_U16 *labels;
    ZV_U32 hash_table;                          /* table in use */
    ZV_U32 next_class;
    ZV_U32 classes[ZVI_MFC_CLASS_LISTS];        /* class counts */
    ZV_U32 extended;                            /* 8-byte action entries */
} ZVI_mfc_holder;

/* One rule as the build sees it (the class block's rule records are read
   into this by the system build). */
typedef struct ZVI_mfc_rule_source {
    ZV_U32 count;        /* r ordered rules */
    const ZV_U8 *fresh;  /* per rule: 1 = parse its text (new), 0 = its points are kept */
    /* Records the points of rule `rule` (count: the default rule) under
       info->label; default_flag 1 for the default rule. */
    ZV_status (*parse)(void *context, ZV_U32 rule, ZVI_parser_info *info, ZV_U32 default_flag);
    void *context;
} ZVI_mfc_rule_source;

/* What one rule-set build writes besides the MFCPT entry. */
typedef struct ZVI_mfc_build_result {
    ZV_U32 action_table; /* bus address of the rule action table (virtual bus 22) */
} ZVI_mfc_build_result;

/* The static scratch of the build. */
extern ZVI_mfc_holder mfc_holder;
extern ZVI_mfc_holder *g_mfc_holder;
extern ZV_U16 label_array[ZVI_MFC_LABELS];
extern ZV_U16 fiwt_array[ZVI_MFC_LABELS];
extern ZV_U16 cntr_array[ZVI_MFC_LABELS];
extern ZV_U16 first_ext_result_array[ZVI_MFC_LABELS];
extern ZV_U16 second_ext_result_array[ZVI_MFC_LABELS];

/* ---- build memory -------------------------------------------------------------- */

/* Resets the record for a build from `area` (20 MiB, preferred) or `pool`. */
void ZVI_IwMfcInit(ZVI_mfc_holder *h, void *area, ZVI_linked_pool *pool);
void ZVI_IwMfcInitMemoryParams(ZVI_mfc_holder *h, void *area, ZVI_linked_pool *pool);
/* size rounded up to 8 bytes from the current block; NULL for a NULL record,
   an exhausted pool, or a request of a block or more. */
void *ZVI_MfcMalloc(ZVI_mfc_holder *h, ZV_U32 size);
/* Gives back every block taken in this build. */
void ZVI_MfcFree(ZVI_mfc_holder *h);
/* Gives back the blocks a phase filled, all but the last when keep_last is
   0 (allocation went on in it), never the current one; nothing with an area. */
void ZVI_MfcFreeInternal(ZVI_mfc_holder *h, ZV_U32 phase, ZV_U32 keep_last);
void ZVI_MfcPhaseStart(ZVI_mfc_holder *h, ZV_U32 phase);
void ZVI_MfcPhaseEnd(ZVI_mfc_holder *h, ZV_U32 phase);
void ZVI_MfcMemClr(void *address, ZV_U32 length);
ZV_U32 ZVI_GetMaxNumOfMemUnits(const ZVI_mfc_holder *h);
void ZVI_SetMaxNumOfMemUnits(ZVI_mfc_holder *h);
ZV_U32 ZVI_GetCurrentMaxNumOfRules(const ZVI_mfc_holder *h);
void ZVI_SetCurrentMaxNumOfRules(ZVI_mfc_holder *h, ZV_U32 rules);
ZV_U32 ZVI_GetNumberOfClassesOfField(ZVI_EquivClass *const lists[], ZV_U32 chunk);

/* ---- bit sets ------------------------------------------------------------------- */

/* @return ZV_ERR_REGISTRY_ALLOCATION */
ZV_status ZVI_BsNew(ZVI_mfc_holder *h, ZVI_BitSet **set, ZV_U32 bits, ZV_U8 fill);
/* @return ZV_ERR_NULL_PTR, ZV_ERR_IW_MFC_EQ_CLASS_ALLOCATION */
ZV_status ZVI_BsClone(ZVI_mfc_holder *h, const ZVI_BitSet *set, ZVI_BitSet *copy);
ZV_U32 ZVI_BsSetBit(ZVI_BitSet *set, ZV_U32 bit, ZV_U32 value);
ZV_U32 ZVI_BsTestBit(const ZVI_BitSet *set, ZV_U32 bit);
/* result must be a dense set with room for the smaller operand's words. */
void ZVI_BsAnd(ZVI_BitSet *result, const ZVI_BitSet *a, const ZVI_BitSet *b);
ZV_U32 ZVI_BsAndTestBit(const ZVI_BitSet *a, const ZVI_BitSet *b, ZV_U32 *bit);
ZV_U32 ZVI_BsIsEqual(const ZVI_BitSet *a, const ZVI_BitSet *b);
void ZVI_Mfc_Memset(void *address, ZV_U8 byte, ZV_U32 length);

/* ---- classes and hashing -------------------------------------------------------- */

ZV_U32 ZVI_UpdateCrc10ByBytes(ZV_U32 seed, const ZV_U32 *words, ZV_U32 bytes);
ZV_U32 ZVI_MfcHashGetKey1(const ZVI_BitSet *set);
ZV_U32 ZVI_MfcHashFunc1(void);
/* @return ZV_ERR_IW_MFC_EQ_CLASS_ALLOCATION */
ZV_status ZVI_NewEqClassForHash(ZVI_mfc_holder *h, const ZVI_BitSet *set, ZV_U32 bucket, ZV_U32 list,
                                ZVI_EquivClass **out);
/* 0: found, 1: created, else an error status. */
ZV_status ZVI_MfcHashFindIfExistsElseInsert(ZVI_mfc_holder *h, ZV_U32 key, const ZVI_BitSet *set, ZV_U32 bucket,
                                            ZV_U32 list, ZVI_EquivClass **out);
/* The class of a set in list `list`, hashed in the record's current table;
   a NULL set answers ZV_OK with *out NULL. */
ZV_status ZVI_FindClass(ZVI_mfc_holder *h, const ZVI_BitSet *set, ZV_U32 list, ZVI_EquivClass **out);

/* ---- rule points ----------------------------------------------------------------- */

/* min(3 x capacity + 3, 70,000) points per array; NULL when any array cannot
   be had (nothing kept). */
ZVI_mfc_rule_point_arrays *ZVI_IwMfcRulePointArraysAllocate(ZV_U32 rule_capacity);
void ZVI_IwMfcRulePointArraysFree(ZVI_mfc_rule_point_arrays *arrays);
/* Appends a point to the chunk's new part.
   @return ZV_ERR_IW_MFC_INSUFFICIENT_RULE_POINTS when the part is full,
   ZV_ERR_ZDRV without a build record or for a chunk above 15 */
ZV_status ZVI_InsertNewPoint(ZV_U32 kind, ZV_U32 value, ZV_U32 label, ZV_U32 chunk);
/* Stable sorts by value: 8-bit values, and 16-bit values in two passes. */
void ZVI_SortRulePoint(const ZVI_mfc_rule_point *points, ZVI_mfc_rule_point *out, ZV_U32 count);
void ZVI_SortRulePoint16(const ZVI_mfc_rule_point *points, ZVI_mfc_rule_point *out, ZV_U32 count);
/* Merges kept (first on equal values) and sorted new points, relabelled
   through the map, dropping ZVI_MFC_NO_LABEL; returns the merged count. */
ZV_U32 ZVI_DeleteMergeRulePoint(const ZV_U16 *labels, const ZVI_mfc_rule_point *fresh, ZV_U32 fresh_count,
                                const ZVI_mfc_rule_point *kept, ZV_U32 kept_count, ZVI_mfc_rule_point *out);

/* ---- the table build ----------------------------------------------------------- */

/* Phase 0 of chunk k: merge, classes, and its table at `staging` (room for
   M + 1 entries); low and high into the MFCPT entry's chunk slot. */
ZV_status ZVI_BuildEquivClass_Phase0(ZVI_mfc_holder *h, ZV_U32 chunk, ZV_U16 *staging, uintptr_t entry,
                                     ZV_U32 maximum, ZV_U32 *classes);
/* The group, combination and rule tables, written big-endian at the table's
   host address. */
ZV_status ZVI_BuildEquivClassPhaseJ(ZVI_mfc_holder *h, ZV_U32 group, ZV_U32 *classes, uintptr_t table);
ZV_status ZVI_BuildL2Base(ZVI_mfc_holder *h, uintptr_t table, ZV_U32 *classes, ZV_U32 index);
ZV_status ZVI_BuildRuleBase8fields(ZVI_mfc_holder *h, uintptr_t table);
ZV_status ZVI_BuildRuleBase16fields(ZVI_mfc_holder *h, uintptr_t table);
/* Entries of a group table: the last index the chunk classes reach + 1, and
   the three strides s0, s1, s2; 0 when a stride passes 2^31. */
uint64_t ZVI_MfcGroupTableEntries(const ZV_U32 counts[4], ZV_U32 strides[3]);

/* Labels, the action list and the parse of the new rules and the default
   rule (action words and values from cntr_array / fiwt_array and, extended,
   the extended result arrays). */
ZV_status ZVI_BuildListOfPointsForEachField(ZVI_mfc_holder *h, const ZVI_mfc_rule_source *source);
ZV_status ZVI_BuildLevel0Chunks(ZVI_mfc_holder *h, ZV_U32 chip, uintptr_t entry, ZV_U32 first_chunk);
ZV_status ZVI_BuildRuleActionTable(ZVI_mfc_holder *h, ZV_U32 chip, ZV_U32 *table);
/* Builds every table of one rule set into the MFCPT entry at host address
   `entry` (its chunk codes already written). On failure the tables made so
   far are freed and the entry cleared; the kept rule points are untouched. */
ZV_status ZVI_BuildMfcTables(ZVI_mfc_holder *h, ZV_U32 chip, const ZVI_mfc_rule_source *source, uintptr_t entry,
                             ZVI_mfc_build_result *result);
/* Numbers the ordered rules 0, 1, ...: labels[old] = new number for every
   rule that kept its points (old[i] its number of the last build;
   ZVI_MFC_NEW_RULE for a new rule). Removed rules' labels must already be
   ZVI_MFC_NO_LABEL: an old rule whose number does not follow from the rules
   before it (out of order, or neither kept nor removed) fails with ZV_ERR_ZDRV. */
#define ZVI_MFC_NEW_RULE 0xFFFFFFFFu
ZV_status ZVI_MfcRenumber(const ZV_U32 *old, ZV_U32 count, ZV_U16 *labels);
/* Makes the merged rule points of the last good build the kept parts (after
   the switch). */
void ZVI_MfcCommitPoints(ZVI_mfc_rule_point_arrays *arrays);
/* Drops the points a failed build left in the new parts. */
void ZVI_MfcDropNewPoints(ZVI_mfc_rule_point_arrays *arrays);

/* ---- chip tables ---------------------------------------------------------------- */

/* The chip address to host address of a virtual-bus-22 table. */
uintptr_t ZVI_MfcTableHost(ZV_U32 chip, ZV_U32 bus);
/* Frees the tables of an MFCPT entry and clears it.
   @return ZV_ERR_NULL_PTR for a NULL entry, a free failure (entry kept) */
ZV_status ZVI_MfcDeleteAll(ZV_U32 chip, uintptr_t entry, ZVI_mfc_holder *h);
ZV_status ZVI_MfcDeleteRuleActionPtr(ZV_U32 table, ZV_U32 chip);
/* Writes the chunk codes of a filter's fields into an MFCPT entry (offset 6
   and 70). @return ZV_ERR_IW_MFC_FIELD_NOT_SUPPORTED,
   ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_MFC_FLOW, the filter lookup's error */
ZV_status ZVI_DfcInitMfcKey(ZV_handle system, uintptr_t entry, ZV_handle filter);
/* The chunk codes of a field list (15 ids, id 3 the MFC marker first, 0 ends)
   into codes[16]; *chunks the chunks the fields use. */
ZV_status ZVI_MfcChunkCodes(const ZV_U8 fields[15], const ZV_U8 *user_sizes, ZV_U32 user_fields,
                            ZV_U32 src_prefix, ZV_U32 dst_prefix, ZV_U8 codes[16], ZV_U32 *chunks);

/* ---- profiling ------------------------------------------------------------------- */

typedef struct ZVI_mfc_timer {
    const char *name;
    ZV_U32 depth;
    ZV_U32 count;
    ZV_time start;
    ZV_U32 total; /* microseconds */
} ZVI_mfc_timer;

extern ZVI_mfc_timer zvi_mfc_times[ZVI_MFC_TIMERS];
void ZVI_MfcZeroTimes(void);
void ZVI_MfcStartTime(ZV_U32 timer);
void ZVI_MfcStopTime(ZV_U32 timer);

/* ---- diagnostics (through the driver's dump lines) --------------------------------- */

/* Per timer: indent by depth, name, total microseconds, count. */
void ZVI_MfcPrintTimes(void);
/* "-------------title------------ (count)", then "label value" in hex. */
void ZVI_PrintRulePoint(const char *title, const ZVI_mfc_rule_point *points, ZV_U32 count);
/* "title (n entries)", then the u16 entries of a chip table at a host
   address, eight to a line after their index. */
void ZVI_DumpTable(const char *title, uintptr_t table, ZV_U32 entries);
/* One line: the set's form, state and members. */
void ZVI_DumpBitMap(const char *title, const ZVI_BitSet *set);
/* The tables of an MFCPT entry (host address) as the firmware walks them:
   the entry's words, each chunk's level-0 table, the group, combination and
   rule tables. @return ZV_ERR_NULL_PTR for a NULL entry */
ZV_status ZVI_DumpMfcTables(ZV_U32 chip, uintptr_t entry);
/* Exchanges classes a and b of a class list: afterwards the class numbered
   a holds the set b held and the other way round; the list stays in number
   order. @return ZV_ERR_NULL_PTR, ZV_ERR_IW_MFC_OUT_OF_RANGE when a number is
   not in the list */
ZV_status ZVI_SwpEQClasses(ZVI_mfc_holder *h, ZV_U32 list, ZV_U32 a, ZV_U32 b);

#ifdef __cplusplus
}
#endif

#endif
