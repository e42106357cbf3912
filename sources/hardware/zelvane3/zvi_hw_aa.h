/*
 * The agent arbiter (AA): which TRSs may start work for each requesting agent
 * of the chip, and at which firmware entry point.
 *
 * Agents (the CFU's receive and transmit agents, the TDM interfaces, the
 * timing units) form 7 groups of 16; agent = group * 16 + index. Every agent
 * names, with a 4-bit rule number, one of the 16 rules of its group's polling
 * order; rule r (an STL entry) holds a 64-bit TRS mask and a TRS limit. The
 * program-counter table (PCT) holds for every serial-arbiter profile the entry
 * point of each engine group; the GMR switches the arbiter on.
 *
 * The driver's view is one ZVI_aa record per chip (held by the serial
 * arbiter) with one ZVI_aa_entry per serial. An entry moves
 *
 *   created --ZVI_AaEntryConfig-------> configured --+
 *      |                                             +--> ZVI_AaEntryCommit /
 *      +----ZVI_AaEntryAlloc /------> allocated -----+    ZVI_AaCommit
 *           ZVI_AaEntrySpecificAlloc
 *
 * (configured and allocated in either order). The arbiter is off from
 * ZVI_AaInitialize until ZVI_AaCommit enables it (when some group has a
 * polling order) and off again after ZVI_AaDecommit.
 *
 * Invariants:
 *  1. An entry has at most one agent block; its agents lie in the groups of
 *     the entry's type (table at ZVI_AaEntryAlloc).
 *  2. In every group low <= 16 and high >= 7: blocks from the bottom take
 *     indexes 0-15 upwards, blocks from the top indexes 15 down to 8, and the
 *     two never overlap. A group has at most 16 blocks, so a block's rule
 *     number fits the agents' 4-bit field.
 *  3. Groups get polling orders 0, 1, 2 ... in the order their first block is
 *     made; rule (order * 16 + block rule) is the block's STL entry.
 *  4. A TRS limit goes to the 6-bit STC field as min(limit - 1, 63): a larger
 *     value is saturated, never wrapped.
 *  5. Entries, blocks and the record live until the driver is released
 *     (ZVI_AaRelease); nothing is freed while the driver runs.
 *
 * Everything here runs under the registry lock of the call that leads here.
 */
#ifndef ZVI_HW_AA_H
#define ZVI_HW_AA_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- sizes ----------------------------------------------------------------- */

#define ZVI_AA_GROUPS 7u            /* agent groups 0-6 */
#define ZVI_AA_GROUP_AGENTS 16u     /* agents per group */
#define ZVI_AA_ORDER_NIBBLES 8u     /* nibbles of the group order map */
#define ZVI_AA_RULES 100u           /* STL/STC entries that are cleared and displayed */
#define ZVI_AA_PROFILES 96u         /* PCT and PTL rows */
#define ZVI_AA_ZELHIVES 4u          /* engine groups of a PCT row */
#define ZVI_AA_AGENT_COUNTS 100u    /* agent-count bytes (25 words) */
#define ZVI_AA_ENTRY_TYPES 5u       /* entry types 0-4 */
#define ZVI_AA_POLLING_NONE 255u    /* group without a polling order */
#define ZVI_AA_FROM_LOW 255u        /* ZVI_AaAgentBlockAllocate: start at the group's low mark */
#define ZVI_AA_PTL_DEFAULT 2048u    /* PTL word of every profile at creation */
#define ZVI_AA_STC_MAX 63u          /* largest value of the 6-bit TRS limit field */
#define ZVI_AA_GMR_MODE 3u          /* GMR mode field as the driver writes it */

/* Entry types. */
#define ZVI_AA_TYPE_CFU_RX 0u       /* groups 0-1: CFU receive serials */
#define ZVI_AA_TYPE_CFU_TX 1u       /* group 2: CFU transmit agents 0-15 = agents 32-47 */
#define ZVI_AA_TYPE_TDI 2u          /* groups 4-5 */
#define ZVI_AA_TYPE_TGU 3u          /* group 3 */
#define ZVI_AA_TYPE_SPARE 4u        /* group 6, no users */
#define ZVI_AA_CFU_TX_FIRST_AGENT 32u

/* Entry state bits. */
#define ZVI_AA_ENTRY_CREATED 0x01u
#define ZVI_AA_ENTRY_ALLOCATED 0x02u
#define ZVI_AA_ENTRY_CONFIGURED 0x04u

/* ---- register map (byte offsets from the AA block, window + 0x7000; the
   registers are zvi::aa below) ------------------------------------------------ */

#define ZVI_AA_REG_STL 0x000u
#define ZVI_AA_REG_PCT 0x400u
#define ZVI_AA_REG_STC 0x800u
#define ZVI_AA_REG_PTL 0xA00u
#define ZVI_AA_REG_AGENT_CNT 0xC00u
#define ZVI_AA_REG_GMR 0xD00u
#define ZVI_AA_REG_ZH_CNTS 0xD04u
#define ZVI_AA_REG_TRS_BUSY_MSB 0xD08u
#define ZVI_AA_REG_TRS_BUSY_LSB 0xD0Cu
#define ZVI_AA_REG_TRS_PRSCL 0xD10u
#define ZVI_AA_REG_TO_EVENT_MSB 0xD14u
#define ZVI_AA_REG_TO_EVENT_LSB 0xD18u
#define ZVI_AA_REG_TO_MASK_MSB 0xD1Cu
#define ZVI_AA_REG_TO_MASK_LSB 0xD20u
#define ZVI_AA_REG_AGENT_ADDR 0xD24u
#define ZVI_AA_REG_GROUP_STCL 0xD28u
#define ZVI_AA_REG_CFU_RX_AGENT_SW_EN 0xD80u

#define ZVI_AA_AGENT_COUNT_WORDS 25u /* four agent-count bytes a word */

/* ---- records --------------------------------------------------------------- */

struct ZVI_cfu;
struct ZVI_cfu_intsw_agent;

/* The agents of an entry: block_size agents from start_index on. */
typedef struct ZVI_aa_agent_block {
    ZV_U8 trs_rule_entry;            /* rule number of the block's agents in its group */
    ZV_U8 agent_group;               /* 0-6 */
    ZV_U8 start_index;               /* first agent = group * 16 + index */
    ZV_U8 block_size;                /* agents */
    struct ZVI_aa_agent_block *next; /* always NULL: an entry has one block */
} ZVI_aa_agent_block;

/* One serial's AA entry. */
typedef struct ZVI_aa_entry {
    ZV_U8 state;                     /* ZVI_AA_ENTRY_* bits */
    ZV_U8 index;                     /* number within its type; type 0: the CFU receive agent block */
    ZV_U32 type;                     /* 0-4 */
    ZV_U8 max_trs;                   /* TRS limit minus one */
    ZV_U32 trs_mask_high;            /* TRSs 63-32 (groups 3 and 2) */
    ZV_U32 trs_mask_low;             /* TRSs 31-0 (groups 1 and 0) */
    ZVI_aa_agent_block *block;       /* NULL until allocated */
    ZV_U8 blocks_count;              /* 1 after ZVI_AaEntryAlloc, else 0 (display only) */
    ZV_U32 intsw;                    /* 1: internal-switch receive entry */
    struct ZVI_cfu_intsw_agent *intsw_record; /* with intsw only */
    struct ZVI_aa_entry *next;
} ZVI_aa_entry;

/* Allocation marks of one agent group. */
typedef struct ZVI_aa_group {
    ZV_U8 low;           /* next free index from the bottom (0 at creation) */
    ZV_U8 high;          /* highest free index from the top (15 at creation) */
    ZV_U8 blocks;        /* blocks made in the group: the next block's rule number */
    ZV_U8 polling_order; /* ZVI_AA_POLLING_NONE until the first block */
} ZVI_aa_group;

/* The chip's agent arbiter. */
typedef struct ZVI_aa {
    uintptr_t registers;                          /* AA register block */
    ZV_U16 pct[ZVI_AA_ZELHIVES][ZVI_AA_PROFILES]; /* row g: entry point of engine group g; 0 = none */
    ZV_U16 ptl[ZVI_AA_PROFILES];                  /* PTL word per profile */
    ZVI_aa_group groups[ZVI_AA_GROUPS];
    ZV_U8 groups_ordered;                         /* groups with a polling order (next order) */
    ZV_U32 intsw_agents;                          /* bit per CFU receive agent of an internal-switch entry */
    ZVI_aa_entry *entries;                        /* newest first */
    ZV_U8 entry_count[ZVI_AA_ENTRY_TYPES];        /* per type: entries created */
} ZVI_aa;

/* A TRS limit and mask as the serial arbiter hands them over. */
typedef struct ZVI_aa_entry_config {
    ZV_U8 max_trs;        /* TRS limit minus one, at most 64 */
    ZV_U32 trs_mask_high; /* groups 3 and 2, as zvi::aa::StlHigh */
    ZV_U32 trs_mask_low;  /* groups 1 and 0, as zvi::aa::StlLow */
} ZVI_aa_entry_config;

/* ---- record operations -------------------------------------------------------- */

/* Creates the chip's record (groups unordered, PCT empty, PTL words 2048),
   clears rules 0-99 and writes the GMR disabled (mode 3).
   @return ZV_ERR_RESOURCE_ALLOCATION when the record cannot be allocated
   @return the register window's failure (nothing kept) */
ZV_status ZVI_AaInitialize(ZV_U32 chip, ZVI_aa **aa_out);

/* Frees the record with its entries, blocks and internal-switch records
   (driver release). NULL does nothing. */
void ZVI_AaRelease(ZVI_aa *aa);

/* A new entry of type (0-4), index = entries of its type so far; with intsw
   = 1 it carries an internal-switch record (word 0 cleared).
   @return ZV_ERR_ZDRV for a type of 5 or more, or a NULL argument
   @return ZV_ERR_RESOURCE_ALLOCATION (nothing kept) */
ZV_status ZVI_AaEntryCreate(ZVI_aa *aa, ZV_U32 type, ZVI_aa_entry **entry_out, ZV_U32 intsw);

/* A block of count agents in the first group of the entry's type that has
   room: type 0 groups 0-1, 1 group 2, 2 groups 4-5, 3 group 3, 4 group 6,
   other types group 0. From the bottom the block takes the group's low
   indexes; from the top (from_top != 0) it ends at the high mark and must
   start at index 8 or above.
   @return ZV_ERR_AA_ENTRY_ALLOCATION_FAILED when no group fits, or count is 0
   @return ZV_ERR_AA_ENTRY_WRONG_STATE when the entry already has its block
   @return ZV_ERR_RESOURCE_ALLOCATION for the block
   A failure leaves the entry unallocated and the group marks unchanged. */
ZV_status ZVI_AaEntryAlloc(ZVI_aa *aa, ZVI_aa_entry *entry, ZV_U32 count, ZV_U32 from_top);

/* The one agent given, which must lie in a group of the entry's type; the
   group marks are not changed.
   @return ZV_ERR_ZDRV for an agent outside the type's groups
   @return ZV_ERR_AA_ENTRY_WRONG_STATE, ZV_ERR_AA_ENTRY_ALLOCATION_FAILED,
           ZV_ERR_RESOURCE_ALLOCATION as for ZVI_AaEntryAlloc */
ZV_status ZVI_AaEntrySpecificAlloc(ZVI_aa *aa, ZVI_aa_entry *entry, ZV_U32 agent);

/* Makes a block of count agents in group, starting at agent `start` (or at
   the group's low mark for ZVI_AA_FROM_LOW); its rule number is the group's
   next, and a group without polling order gets the next one.
   @return ZV_ERR_ZDRV for a group of 7 or more
   @return ZV_ERR_AA_ENTRY_ALLOCATION_FAILED when the group has 16 blocks
   @return ZV_ERR_RESOURCE_ALLOCATION (nothing changed) */
ZV_status ZVI_AaAgentBlockAllocate(ZVI_aa *aa, ZV_U32 group, ZV_U32 count, ZV_U32 start,
                                   ZVI_aa_agent_block **block_out);

/* Copies the TRS limit and mask into the entry (state configured).
   @return ZV_ERR_TRS_LIMIT_TOO_HIGH when max_trs exceeds the 64 TRSs */
ZV_status ZVI_AaEntryConfig(ZVI_aa *aa, ZVI_aa_entry *entry, const ZVI_aa_entry_config *config);

/* Reads the entry's rule back from the chip: its TRS limit field and the
   four group masks (group 0 first). Either output may be NULL.
   @return ZV_ERR_AA_ENTRY_WRONG_STATE when the entry has no agent block */
ZV_status ZVI_AaEntryConfigGet(ZVI_aa *aa, ZVI_aa_entry *entry, ZV_U8 *limit_out, ZV_U16 masks_out[4]);

/* Writes the entry's rule (limit and mask) and, with agents != 0, its
   agents' rule numbers.
   @return ZV_ERR_AA_ENTRY_WRONG_STATE unless configured and allocated */
ZV_status ZVI_AaEntryCommit(ZVI_aa *aa, ZVI_aa_entry *entry, ZV_U32 agents);

/* System commit: every allocated and configured entry (with the CFU's
   internal-switch words of internal-switch entries), the PCT and PTL rows,
   the group order map and the GMR (enabled when some group has an order).
   @return the first failure of an entry commit or of the CFU */
ZV_status ZVI_AaCommit(ZV_U32 chip, ZVI_aa *aa, struct ZVI_cfu *cfu);

/* Clears rules 0-99 and the GMR of the chip whose register window is given. */
ZV_status ZVI_AaDecommit(uintptr_t window);

/* Stores a profile's entry points (pcs, and in mode 2 pcs2 at profile2) for
   each engine group of the chip; after system commit also writes the rows.
   profile2 < 0 or pcs2 NULL: no second profile.
   @return ZV_ERR_SA_PCT_FULL for NULL pcs, a profile of 96 or more, or an
           entry point that differs from a non-zero one already stored
           (nothing stored)
   @return the failure of the engine-group count */
ZV_status ZVI_AaProfilePcSet(ZV_U32 chip, ZVI_aa *aa, const ZV_U16 pcs[4], const ZV_U16 pcs2[4], ZV_U32 profile,
                             ZV_S32 profile2, ZV_U32 mode);

/* The agent field of a profile's PTL word in the record.
   @return ZV_ERR_ZDRV for a profile of 96 or more */
ZV_status ZVI_AaSpecificAgentPtlUpdate(ZV_U32 profile, ZV_U32 value, ZVI_aa *aa);

/* 32 for types 0 and 2, 16 for types 1 and 3, 0 otherwise. */
ZV_U32 ZVI_AaAgentsPerType(ZV_U32 type);

/* The group's low mark: agents taken from the bottom (0 for a bad group). */
ZV_U32 ZVI_AaUsedAgentsGet(ZVI_aa *aa, ZV_U32 group);

/* Doubles the entry's TRS limit field; at 63 and above it stays at 63 or its
   value (never wraps). */
void ZVI_AaDoubleTrsNumber(ZVI_aa_entry *entry);

/* {high word, low word} into four group masks, group 0 first. */
void ZVI_AaTrsMaskFill(ZV_U16 masks_out[4], const ZV_U32 words[2]);

/* ---- register accessors (base = the AA register block) ------------------------- */

uintptr_t ZVI_AaRegBaseGet(uintptr_t window);

/* Rule r: limit (saturated at 63) and words {high, low}. */
void ZVI_AaRegisterStlSet(uintptr_t base, ZV_U32 rule, ZV_U32 limit, const ZV_U32 words[2]);
/* Rule r: the limit field and four group masks; either output may be NULL. */
void ZVI_AaRegisterStlGet(uintptr_t base, ZV_U32 rule, ZV_U8 *limit_out, ZV_U16 masks_out[4]);
/* Profile p's two PCT words from four entry points; nothing for NULL base or pcs. */
void ZVI_AaRegisterPctSet(uintptr_t base, ZV_U32 profile, const ZV_U16 pcs[4]);
void ZVI_AaRegisterPctGet(uintptr_t base, ZV_U32 profile, ZV_U16 pcs_out[4]);
/* Profiles first to end - 1 from the record's PCT rows. */
void ZVI_AaRegPctBlockSet(ZV_U32 chip, uintptr_t base, const ZVI_aa *aa, ZV_U32 first, ZV_U32 end);
/* PTL words first to end - 1. */
void ZVI_AaRegPtlBlockSet(uintptr_t base, const ZV_U16 *ptl, ZV_U32 first, ZV_U32 end);
/* Profile p's PTL word: the priority mask and the count id; either output
   may be NULL. */
void ZVI_AaRegisterPtlGet(uintptr_t base, ZV_U32 profile, ZV_U8 *mask_out, ZV_U8 *count_id_out);
/* The GMR from its enable, groups and mode fields. */
void ZVI_AaRegisterGmrSet(uintptr_t base, ZV_U32 enable, ZV_U32 groups, ZV_U32 mode);
void ZVI_AaRegisterGmrGet(uintptr_t base, ZV_U8 *enable_out, ZV_U8 *groups_out, ZV_U8 *mode_out);
void ZVI_AaRegisterGmrWatchdogGet(uintptr_t base, ZV_U8 *flag23_out, ZV_U8 *flag22_out);
/* The GMR's enable bit. */
ZV_boolean ZVI_IsAaEnabled(uintptr_t base);
/* One agent's (0-15) rule number in the agent map of polling order `order`. */
void ZVI_AaRegisterAgentTrsSet(uintptr_t base, ZV_U32 order, ZV_U32 agent, ZV_U32 rule);
/* Nibble `group` (0-7) of the group order map. */
void ZVI_AaRegisterAgentGroupOrderSet(uintptr_t base, ZV_U32 group, ZV_U32 order, ZV_U32 valid);
void ZVI_AaRegisterGroupAgentMapGet(uintptr_t base, ZV_U32 *value_out);
void ZVI_AaRegisterGroupStclMapGet(uintptr_t base, ZV_U32 order, ZV_U32 *msb_out, ZV_U32 *lsb_out);
/* Agent a's count byte. */
ZV_U8 ZVI_AaRegisterSerCntsGet(uintptr_t base, ZV_U32 agent);
ZV_U32 ZVI_AaRegisterZhCntsGet(uintptr_t base);
/* Busy, time-out event and time-out mask pairs, MSB word first; nothing for NULL. */
void ZVI_AaRegisterTbsrGet(uintptr_t base, ZV_U32 words_out[2]);
void ZVI_AaRegisterToerGet(uintptr_t base, ZV_U32 words_out[2]);
void ZVI_AaRegisterTomrGet(uintptr_t base, ZV_U32 words_out[2]);
/* The two halves of the TRS prescaler register. */
void ZVI_AaRegisterTopcGet(uintptr_t base, ZV_U16 *high_out, ZV_U16 *low_out);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::aa {

/* ---- the AA registers, from its block (ZVI_AaRegBaseGet) ------------------------- */

/* Rule r (an STL entry): the TRS mask, TRSs 63-32 in the high word. */
struct StlHigh : zvl::Reg<StlHigh, ZVI_AA_REG_STL, zvl::RW, ZVI_AA_RULES, 8> { /* [r] TRSs 63-32 (RW) */
    static constexpr Field group2{0, 16};                                        /* TRSs 47-32 */
    static constexpr Field group3{16, 16};                                       /* TRSs 63-48 */
};
struct StlLow : zvl::Reg<StlLow, ZVI_AA_REG_STL + 4, zvl::RW, ZVI_AA_RULES, 8> { /* [r] TRSs 31-0 (RW) */
    static constexpr Field group0{0, 16};                                          /* TRSs 15-0 */
    static constexpr Field group1{16, 16};                                         /* TRSs 31-16 */
};
static_assert(StlHigh::at(3) == 0x018u && StlLow::at(3) == 0x01Cu);
static_assert(StlLow::pack(StlLow::group1(0x8000), StlLow::group0(3)) == 0x80000003u);
static_assert(StlHigh::pack(StlHigh::group3(0x00FF), StlHigh::group2(1)) == 0x00FF0001u);

/* Profile p's entry points: words 2p (engine groups 0, 1) and 2p + 1 (2, 3). */
struct Pct : zvl::Reg<Pct, ZVI_AA_REG_PCT, zvl::RW, 2 * ZVI_AA_PROFILES> { /* [2p + w] PCT word (RW) */
    static constexpr Field second{0, 16};                                   /* group 1 (word 0) or 3 (word 1) */
    static constexpr Field first{16, 16};                                   /* group 0 (word 0) or 2 (word 1) */
};
static_assert(Pct::at(2 * 5 + 1) == 0x42Cu && Pct::pack(Pct::first(0x12), Pct::second(0x34)) == 0x00120034u);

struct Stc : zvl::Reg<Stc, ZVI_AA_REG_STC, zvl::RW, ZVI_AA_RULES> { /* [r] rule r's TRS limit (RW) */
    static constexpr Field limit{0, 6};                              /* TRSs minus one, saturated at 63 */
};
static_assert(Stc::limit.mask() == ZVI_AA_STC_MAX);

/* The record keeps a copy of every PTL word (ZVI_aa::ptl). */
struct Ptl : zvl::Reg<Ptl, ZVI_AA_REG_PTL, zvl::RW, ZVI_AA_PROFILES> { /* [p] PTL word (RW) */
    static constexpr Field count_id{0, 8};                              /* count id */
    static constexpr Field agent{8, 2};                                 /* ZVI_AaSpecificAgentPtlUpdate */
    static constexpr Field priority_mask{10, 1};                        /* priority mask */
};
static_assert(Ptl::agent.put(ZVI_AA_PTL_DEFAULT, 3) == 0xB00u);

/* One byte per agent (read a byte at a time): agent 4w + j in byte j of word w. */
struct AgentCount : zvl::Reg<AgentCount, ZVI_AA_REG_AGENT_CNT, zvl::RO, ZVI_AA_AGENT_COUNT_WORDS> {};

struct Gmr : zvl::Reg<Gmr, ZVI_AA_REG_GMR> { /* general mode register (RW) */
    static constexpr Field watchdog22{22, 1}; /* watchdog flag (read only) */
    static constexpr Field watchdog23{23, 1}; /* watchdog flag (read only) */
    static constexpr Field mode{24, 2};       /* written ZVI_AA_GMR_MODE */
    static constexpr Field groups{28, 3};     /* polled groups minus one */
    static constexpr Field enable{31, 1};     /* the arbiter runs */
};
static_assert(Gmr::pack(Gmr::enable(1), Gmr::groups(3), Gmr::mode(ZVI_AA_GMR_MODE)) == 0xB3000000u);

struct ZhCounts : zvl::Reg<ZhCounts, ZVI_AA_REG_ZH_CNTS, zvl::RO> {};          /* engine-group counters */
struct TrsBusyMsb : zvl::Reg<TrsBusyMsb, ZVI_AA_REG_TRS_BUSY_MSB, zvl::RO> {}; /* busy TRSs 63-32 */
struct TrsBusyLsb : zvl::Reg<TrsBusyLsb, ZVI_AA_REG_TRS_BUSY_LSB, zvl::RO> {}; /* busy TRSs 31-0 */
struct TrsPrescaler : zvl::Reg<TrsPrescaler, ZVI_AA_REG_TRS_PRSCL, zvl::RO> {  /* TRS prescaler, two halves */
    static constexpr Field low{0, 16};
    static constexpr Field high{16, 16};
};
static_assert(TrsPrescaler::high.get(0xABCD1234u) == 0xABCDu && TrsPrescaler::low.get(0xABCD1234u) == 0x1234u);
struct ToEventMsb : zvl::Reg<ToEventMsb, ZVI_AA_REG_TO_EVENT_MSB, zvl::RO> {}; /* time-out events 63-32 */
struct ToEventLsb : zvl::Reg<ToEventLsb, ZVI_AA_REG_TO_EVENT_LSB, zvl::RO> {}; /* time-out events 31-0 */
struct ToMaskMsb : zvl::Reg<ToMaskMsb, ZVI_AA_REG_TO_MASK_MSB, zvl::RO> {};    /* time-out mask 63-32 */
struct ToMaskLsb : zvl::Reg<ToMaskLsb, ZVI_AA_REG_TO_MASK_LSB, zvl::RO> {};    /* time-out mask 31-0 */

/* The group order map: group g's nibble holds its polling order and a valid bit. */
struct AgentAddr : zvl::Reg<AgentAddr, ZVI_AA_REG_AGENT_ADDR> { /* group order map (RW) */
    static constexpr Fields order{0, 3, ZVI_AA_ORDER_NIBBLES, 4}; /* [g] polling order */
    static constexpr Fields valid{3, 1, ZVI_AA_ORDER_NIBBLES, 4}; /* [g] the group is polled */
};
static_assert(AgentAddr::pack(AgentAddr::valid[7](1), AgentAddr::order[7](4), AgentAddr::order[0](0)) == 0xC0000000u);

/* The rule numbers of the agents of the group polled at order o: agents 15-8
   in the first word, 7-0 in the second, agent i in nibble i mod 8. */
struct Stcl15to8 : zvl::Reg<Stcl15to8, ZVI_AA_REG_GROUP_STCL, zvl::RW, ZVI_AA_GROUPS, 8> { /* [o] (RW) */
    static constexpr Fields rule{0, 4, 8, 4};                                              /* [i mod 8] */
};
struct Stcl7to0 : zvl::Reg<Stcl7to0, ZVI_AA_REG_GROUP_STCL + 4, zvl::RW, ZVI_AA_GROUPS, 8> { /* [o] (RW) */
    static constexpr Fields rule{0, 4, 8, 4};                                                /* [i] */
};
static_assert(Stcl7to0::at(1) == 0xD34u && Stcl15to8::pack(Stcl15to8::rule[13 % 8](9)) == 0x00900000u);
static_assert(Stcl7to0::pack(Stcl7to0::rule[2](1), Stcl7to0::rule[3](1), Stcl7to0::rule[4](1)) == 0x00011100u);

struct CfuRxAgentSwEn : zvl::Reg<CfuRxAgentSwEn, ZVI_AA_REG_CFU_RX_AGENT_SW_EN> { /* (RW) */
    static constexpr Fields agent{0, 1, 32, 1}; /* [a] CFU receive agent a is an internal-switch agent */
};
static_assert(CfuRxAgentSwEn::pack(CfuRxAgentSwEn::agent[17](1)) == 0x20000u && CfuRxAgentSwEn::agent.well_formed());

/* Byte offsets of the repeated words above, as displays and tests name them. */
constexpr uint32_t stl_high(uint32_t rule) { return StlHigh::at(rule); }
constexpr uint32_t stl_low(uint32_t rule) { return StlLow::at(rule); }
constexpr uint32_t pct_word(uint32_t profile, uint32_t word) { return Pct::at(2 * profile + word); }
constexpr uint32_t stc(uint32_t rule) { return Stc::at(rule); }
constexpr uint32_t ptl(uint32_t profile) { return Ptl::at(profile); }
constexpr uint32_t stcl(uint32_t order, uint32_t word)
{
    return word == 0 ? Stcl15to8::at(order) : Stcl7to0::at(order);
}

} // namespace zvi::aa
#endif

#endif
