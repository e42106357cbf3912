/*
 * The FMU's free-buffer-pool (FBP) hierarchy: 4 FBP L1 groups, 16 FBP L2
 * groups and 64 FBP L3 groups. An L3 group holds one pool, a FIFO of buffer
 * descriptors in chip memory reached through an FMU base; L2 groups choose
 * among up to four L3 groups, L1 groups among up to four L2 groups, each by
 * strict priority (select mode 0) or weighted round robin (1). The
 * interworking FIFO allocation builds it at system commit.
 *
 * Index ranges: FBP L1 group p owns the L2 groups (3 - p) x 4 .. + 3; L2
 * group e owns the L3 groups e x 4 .. + 3; a standalone L3 group taken with
 * selector s lies in (3 - s) x 16 .. + 15.
 *
 * Invariants:
 *  1. L1 groups are taken in order 0-3 and never returned; no group is
 *     deleted.
 *  2. The children of a group share one select mode, fixed by the first
 *     child; a strict L1 group never takes a weighted child.
 *  3. A create refuses a bad select mode, parent or sibling mode before it
 *     takes a group, so a refused create leaves nothing taken.
 *  4. A WRR weight is no rate: writing one counts no timer use.
 *  5. A pool is attached only inside the mapping of its bus's base; a base
 *     that gets a further area on its bus is widened over all of them.
 *
 * Register windows (FMU block + 0x000, 0x040, 0x080):
 *
 *   FBP L1  +0x00..0x0C child maps of L1 0-3 (bit l2), +0x10/+0x14 fields
 *           (l1 << 4 | field), +0x18 group empty (bit l1)
 *   FBP L2  +0x00/+0x04 fields (l2 << 3 | field), +0x08 group empty (bit l2)
 *   FBP L3  +0x00/+0x04 fields (l3 << 4 | field), +0x08, +0x0C group empty
 *           (bit l3 & 31 of word l3 >> 5)
 */
#ifndef ZVI_HW_FMU_FBP_H
#define ZVI_HW_FMU_FBP_H

#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_FBP_L1_GROUPS 4u
#define ZVI_FBP_L2_GROUPS 16u
#define ZVI_FBP_L3_GROUPS 64u
#define ZVI_FBP_CHILDREN 4u
#define ZVI_FBP_NO_PARENT 255u     /* parent argument of a standalone group */
#define ZVI_FBP_STANDALONE_L3 16u  /* `parent` of a standalone L3 group */
#define ZVI_FBP_STRICT 0u
#define ZVI_FBP_WRR 1u
#define ZVI_FBP_WRR_TIMER 255u     /* `timer` of a weighted L1 or L2 group (no timer) */
#define ZVI_FBP_LIMIT 511u         /* credit limit the groups are given */
#define ZVI_FBP_BD_SIZE 16u        /* bytes of a pool descriptor */
#define ZVI_FBP_BUSES 4u

typedef struct ZVI_fmu_fbp_l1_group {
    ZV_U8 allocated;
    ZV_U8 select_mode;          /* 0 strict, 1 WRR */
    ZV_U16 weight;              /* WRR only */
    ZV_U16 timer;               /* 255 for WRR */
    ZV_U32 link_word;           /* 0; its low byte is bit 10 of the group register */
    ZV_U8 increment_index;      /* 0 */
    ZV_U16 child_count;         /* L2 children */
    ZV_U32 child_select_mode;   /* 0 strict, 1 WRR; fixed by the first child */
} ZVI_fmu_fbp_l1_group;

typedef struct ZVI_fmu_fbp_l2_group {
    ZV_U8 allocated;
    ZV_U8 select_mode;
    ZV_U16 weight;
    ZV_U16 timer;               /* 255 for WRR */
    ZV_U32 link_word;           /* 0; its low byte is bit 19 of the group register */
    ZV_U8 increment_index;
    ZV_U16 parent;              /* parent L1; 0 when standalone */
    ZV_U16 child_count;         /* L3 children */
    ZV_U32 child_select_mode;
} ZVI_fmu_fbp_l2_group;

typedef struct ZVI_fmu_fbp_l3_group {
    ZV_U8 allocated;
    ZV_U8 select_mode;
    ZV_U16 weight;
    ZV_U16 timer;               /* 0 for WRR */
    ZV_U32 standalone;          /* 1 without a parent L2 group */
    ZV_U8 increment_index;
    ZV_U16 parent;              /* parent L2; 16 when standalone */
} ZVI_fmu_fbp_l3_group;

/* One per chip, hung on the FMU state (ZVI_fmu_state::fbp); zeroed at creation. */
typedef struct ZVI_fmu_fbp_state {
    ZVI_fmu_fbp_l1_group l1[ZVI_FBP_L1_GROUPS];
    ZVI_fmu_fbp_l2_group l2[ZVI_FBP_L2_GROUPS];
    ZVI_fmu_fbp_l3_group l3[ZVI_FBP_L3_GROUPS];
    ZV_U16 next_l1;             /* L1 groups taken so far */
    ZV_U16 l2_count;            /* L2 groups taken */
} ZVI_fmu_fbp_state;

/* ---- system init ------------------------------------------------------------------ */

/* The FBP state on `state` and the FBP registers' reset values.
   @return ZV_ERR_RESOURCE_ALLOCATION; ZV_ERR_ZDRV without a register window */
ZV_status ZVI_FmuFbpResourceInit(ZV_U32 chip, ZVI_fmu_state *state);
void ZVI_FmuFbpL1GCRInit(ZVI_fmu_state *state);
void ZVI_FmuFbpL1RInit(ZVI_fmu_state *state);
void ZVI_FmuFbpL2RInit(ZVI_fmu_state *state);
void ZVI_FmuFbpL3RInit(ZVI_fmu_state *state);
void ZVI_FmuFbpGroupEmptyInit(ZVI_fmu_state *state);

/* ---- groups (system commit) --------------------------------------------------------- */

/* The creates take the next L1 group, the lowest free L2 group of the
   selector's range, the lowest free L3 group of the parent's (or the
   selector's) range. `weight` designates the WRR weight (select mode 1).
   @return ZV_ERR_BAD_SELECTION_METHOD for a select mode other than 0 and 1
   @return ZV_ERR_CANT_CREATE_L1_STRICT_L2_SHAPED for a first WRR child of a strict L1
   @return ZV_ERR_SHAPING_GROUP_TYPE_INCONSISTENCY for a child whose mode differs from its siblings'
   @return ZV_ERR_FMU_L1/L2/L3_GROUP_ALLOCATION when the range is full (or the selector beyond 3)
   @return ZV_ERR_ZDRV for a parent out of range, no FMU state or no weight for WRR */
ZV_status ZVI_FmuFbpL1GroupCreate(ZV_U32 chip, ZV_U8 select_mode, const ZV_U32 *weight, ZV_U32 *l1);
ZV_status ZVI_FmuFbpL2GroupCreate(ZV_U32 chip, ZV_U8 selector, ZV_U8 select_mode, const ZV_U32 *weight,
                                  ZV_U16 parent, ZV_U32 *l2);
ZV_status ZVI_FmuFbpL3GroupCreate(ZV_U32 chip, ZV_U8 selector, ZV_U8 select_mode, const ZV_U32 *weight,
                                  ZV_U16 parent, ZV_U32 *l3);
/* A group's credit, limit and rate from its record.
   @return ZV_ERR_ZDRV for a group out of range or not allocated, or no FMU state */
ZV_status ZVI_FmuFbpL1GroupSet(ZV_U32 chip, ZV_U32 l1);
ZV_status ZVI_FmuFbpL2GroupSet(ZV_U32 chip, ZV_U32 l2);
ZV_status ZVI_FmuFbpL3GroupSet(ZV_U32 chip, ZV_U32 l3);
ZV_status ZVI_FmuFbpL1GroupAlloc(ZVI_fmu_state *state, ZV_U32 *l1);
ZV_status ZVI_FmuFbpL2GroupAlloc(ZVI_fmu_state *state, ZV_U8 selector, ZV_U32 *l2);
ZV_status ZVI_FmuFbpL3GroupAlloc(ZVI_fmu_state *state, ZV_U8 selector, ZV_U16 parent, ZV_U8 select_mode,
                                 const ZV_U32 *weight, ZV_U32 *l3);
/* NULL for an index beyond the level or a chip without FBP state. */
ZVI_fmu_fbp_l1_group *ZVI_ResFmuFbpL1GroupGet(ZVI_fmu_state *state, ZV_U32 index);
ZVI_fmu_fbp_l2_group *ZVI_ResFmuFbpL2GroupGet(ZVI_fmu_state *state, ZV_U32 index);
ZVI_fmu_fbp_l3_group *ZVI_ResFmuFbpL3GroupGet(ZVI_fmu_state *state, ZV_U32 index);

/* ---- register writers (level 1, 2, 3; slot 1 min, any other max) -------------------- */

ZV_status ZVI_HwFmuFbpGroupCreditSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot, ZV_U16 credit);
ZV_status ZVI_HwFmuFbpGroupCreditLimitSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot,
                                          ZV_U32 limit, ZV_U8 byte_shape, ZV_U8 index);
/* Slot 1 carries the WRR weight and counts no timer, nor does an L1 group's
   other slot, which only clears the rate; an L2 or L3 max rate counts one
   use of its timer. @return ZV_ERR_ZDRV for a timer beyond 135 */
ZV_status ZVI_HwFmuFbpGroupRateSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot, ZV_U16 timer,
                                   ZV_U16 divider);
ZV_status ZVI_HwFmuFbpL1SelectModeSet(ZVI_fmu_state *state, ZV_U32 l1, ZV_U32 mode);
ZV_status ZVI_HwFmuFbpL2SelectModeSet(ZVI_fmu_state *state, ZV_U32 l2, ZV_U32 mode);
ZV_status ZVI_HwFmuFbpL1GRSet(ZVI_fmu_state *state, ZV_U32 l1, ZV_U32 link);
ZV_status ZVI_HwFmuFbpL2GRSet(ZVI_fmu_state *state, ZV_U32 l2, ZV_U32 link, ZV_U32 parent_given, ZV_U32 parent);
ZV_status ZVI_HwFmuFbpL3GRSet(ZVI_fmu_state *state, ZV_U32 l3);
ZV_status ZVI_HwFmuFbpL1GCRSet(ZVI_fmu_state *state, ZV_U32 l1, ZV_U32 l2, ZV_U32 set);

/* ---- pools and their descriptor areas -------------------------------------------------- */

/* Attaches the pool [start, end] of `count` buffers on `bus` to an L3 group:
   start and end relative to the bus's base in 8-byte units, both base
   selects on that base, the group no longer empty.
   @return ZV_ERR_NO_FMU_BASE_SET when the bus has no base or the pool lies
           outside its mapping; ZV_ERR_ZDRV for an L3 group beyond 63 */
ZV_status ZVI_HwFmuFbpAttachFifoToLayer3g(ZV_U32 chip, ZV_U32 bus, ZV_U32 l3, ZV_U32 start, ZV_U32 end,
                                          ZV_U32 count);
/* The L1 group's buffer total; the group no longer empty. */
ZV_status ZVI_HwFmuFbpL1eL1cSet(ZV_U32 chip, ZV_U32 l1, ZV_U32 total);
/* Per bus 0-3 with counts[b] buffers: a chain of counts[b] 16-byte
   descriptors and one ending descriptor on bank 0 of the bus, its address in
   addresses[b], mapped through the bus's base; then, for a second count, a
   cleared area on virtual bus 15 behind a base of its own (bus 0).
   @return ZV_ERR_ZDRV without registry; ZV_ERR_FMU_BASE_TOO_BIG above 4 MB;
           ZV_ERR_POOL / ZV_ERR_MEMORY_ALLOCATION without chip memory for a bus
           area / the second area; ZV_ERR_NO_FREE_FMU_BASES */
ZV_status ZVI_HwFmuFbpHierqBdBaseMalloc(ZV_U32 chip, const ZV_U32 counts[4], ZV_U32 addresses[4], ZV_U32 *second,
                                        ZV_U32 second_count);
/* Maps each bus's area (sizes[b] bytes at addresses[b]) through the bus's
   base, taking one for a bus without; a base that maps an area already is
   widened over both (sizes[b] becomes the widened extent).
   @return ZV_ERR_NO_FREE_FMU_BASES; ZV_ERR_FMU_BASE_TOO_BIG when the widened
           mapping would pass 4 MB; ZV_ERR_ZDRV without FMU state */
ZV_status ZVI_HwFmuFbpConnectBasesToBuses(ZV_U32 chip, const ZV_U32 addresses[4], ZV_U32 sizes[4]);
/* The buffer counter of an L3 group (bits 18-0 of its field 2), or the
   error status: ZV_ERR_ZDRV without FMU state or for a group beyond 63. */
ZV_U32 ZVI_HwFmuFbpL3counterGet(ZV_U32 chip, ZV_U32 l3);
/* The queue-node status of a hierarchical queue's pool: the L3 group that
   the interworking allocation recorded for the pool (the FIFO byte of its
   position in the node, 255 while it has none) and that group's counter;
   counter 0 and L3 255 for a pool no hierarchical node lists or without a
   group. @return the counter read's failure */
ZV_status ZVI_FmuFbpPoolCounterGet(ZV_U32 chip, ZV_handle pool, ZV_U32 *counter, ZV_U32 *l3);

#ifdef __cplusplus
}

#include "hardware/zelvane3/zvi_hw_fmu_reg.h"

namespace zvi::fmu::fbp {

/* Window offsets (from each window). */
inline constexpr Pair kL1Fields{0x10, 0x14};
inline constexpr Pair kL2Fields{0x00, 0x04};
inline constexpr Pair kL3Fields{0x00, 0x04};
struct L1ChildMap : zvl::Reg<L1ChildMap, 0x00, zvl::RW, 4> {}; /* bit l2 per child (RW) */
struct L1Empty : zvl::Reg<L1Empty, 0x18> {};                   /* bit l1: empty (RW) */
struct L2Empty : zvl::Reg<L2Empty, 0x08> {};                   /* bit l2: empty (RW) */
struct L3Empty : zvl::Reg<L3Empty, 0x08, zvl::RW, 2> {};       /* bit l3 & 31 of word l3 >> 5 (RW) */

/* L1 fields 0-4. */
struct L1Group : zvl::Reg<L1Group, 0x0> {      /* field 0 */
    static constexpr Field arbitration{0, 8};  /* 0xFF at create */
    static constexpr Field select{8, 2};       /* select mode among the L2 children */
    static constexpr Field link{10, 1};        /* from `link_word` */
};
static_assert(L1Group::pack(L1Group::link(1), L1Group::select(1), L1Group::arbitration(0xFF)) == 0x5FFu);
inline constexpr ZV_U32 kL1Group = 0, kL1Total = 1, kL1Credit = 2, kL1Rate = 3, kL1Limit = 4, kL1Fields_n = 5;

/* L2 fields 0-6. */
struct L2Group : zvl::Reg<L2Group, 0x0> {      /* field 0 */
    static constexpr Field reset{0, 4};        /* 15 at init */
    static constexpr Field parent{16, 2};      /* parent L1 */
    static constexpr Field parent_enable{18, 1};
    static constexpr Field link{19, 1};        /* from `link_word` */
    static constexpr Field select{20, 3};      /* select mode among the L3 children */
};
static_assert(L2Group::pack(L2Group::select(1), L2Group::parent_enable(1), L2Group::parent(3)) == 0x170000u);
inline constexpr ZV_U32 kL2Group = 0, kL2MinRate = 1, kL2MinCredit = 2, kL2MinLimit = 3, kL2MaxRate = 4,
                        kL2MaxCredit = 5, kL2MaxLimit = 6, kL2Fields_n = 7;

/* L3 fields 0-14 (3-5, 10 and 14 only cleared). */
struct L3Pointer : zvl::Reg<L3Pointer, 0x0> {  /* fields 0, 1 (start, end), 2 (buffer counter) */
    static constexpr Field value{0, 19};       /* 8-byte units from the base; counter: buffers */
};
struct L3Bases : zvl::Reg<L3Bases, 0x0> {      /* field 6 */
    static constexpr Field start{0, 3};        /* base start select */
    static constexpr Field end{3, 3};          /* base end select */
};
static_assert(L3Bases::pack(L3Bases::end(5), L3Bases::start(5)) == 0x2Du);
inline constexpr ZV_U32 kL3Start = 0, kL3End = 1, kL3Counter = 2, kL3Bases = 6, kL3MinRate = 7, kL3MinCredit = 8,
                        kL3MinLimit = 9, kL3MaxRate = 11, kL3MaxCredit = 12, kL3MaxLimit = 13, kL3Fields_n = 15;

/* Every level. */
struct Credit : zvl::Reg<Credit, 0x0> {
    static constexpr Field credit{0, 18};
};
struct Limit : zvl::Reg<Limit, 0x0> {
    static constexpr Field limit{0, 9};
    static constexpr Field index{9, 3};        /* shaping-default index */
    static constexpr Field byte_shape{12, 1};  /* 0 cells */
};
static_assert(Limit::pack(Limit::byte_shape(0), Limit::index(2), Limit::limit(511)) == 0x5FFu);
struct Rate : zvl::Reg<Rate, 0x0> {
    static constexpr Field divider{0, 8};
    static constexpr Field load{8, 8};
    static constexpr Field timer{16, 8};
    static constexpr Field l1_rate{0, 24};     /* L1 field 3: bits 31-24 kept */
};

} // namespace zvi::fmu::fbp
#endif

#endif
