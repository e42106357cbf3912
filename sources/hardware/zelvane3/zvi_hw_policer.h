/*
 * Hardware (V2) policers: the chip's token-bucket policers and their action
 * profiles, the implementation behind the V2 kind of the policer module
 * (core/zvi_policer.h), reached only through its V2 type block.
 *
 *   internal policer  16-byte entry in the policer block's internal RAM,
 *                     written through the block's index, rate and control
 *                     registers (in that order); numbers 0 .. internal - 1
 *   external policer  16-byte entry of a table on virtual bus 40; numbers
 *                     16384 + 0 .. 16384 + external - 1
 *   action profile    64-byte entry of a table on virtual bus 47: one part
 *                     per colour (0, 1, 2) at 0, 16, 32
 *   statistics        16-byte entry per policer number on virtual bus 40;
 *                     words 0 and 1 counted by the chip
 *
 * Life cycle (under the registry lock):
 *
 *   module init   ZVI_HwPolicerInitialize: limits checked, registry made,
 *                 V2 type block filled
 *   system commit ZVI_HwPolicerCommit: host entry arrays, free lists and the
 *                 chip tables (thread-arbiter bases 401 external, 402
 *                 action, 403 statistics)
 *   run time      create / modify / delete / statistics, actions
 *   release       ZVI_HwPolicerRegistryRelease (driver release, failed init)
 *
 * Invariants:
 *  1. An entry is on its free list exactly when it is not in use: a create
 *     takes it off and marks it, a delete unmarks it and puts it back once;
 *     a handle whose entry is not in use is refused, so a second delete
 *     never hands one entry out twice.
 *  2. A handle reaches an entry only through its chip's registry, its
 *     subtype (4 policer, 5 action) and a number inside the tables the
 *     commit built; anything else is ZV_ERR_HANDLE.
 *  3. A configuration the chip cannot hold (fields out of range, a rate
 *     that does not convert into a 5-bit exponent and a 10-bit mantissa) is
 *     refused before anything is taken or written.
 *  4. PCE reference counts stay within 0 .. 65,535; a policer or action
 *     with a count above 0 cannot be deleted.
 */
#ifndef ZVI_HW_POLICER_H
#define ZVI_HW_POLICER_H

#include <stdint.h>

#include "core/zvi_list.h"
#include "zdrv_policer.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HW_POLICER_EXT_MAX 0xC000u         /* external policers */
#define ZVI_HW_POLICER_INT_MAX 16384u          /* internal numbers stay below the external ones */
#define ZVI_HW_POLICER_ACTION_MAX 0xFFFFu
#define ZVI_HW_POLICER_PER_UNIT 8192u          /* internal policers per internal-RAM partition unit */
#define ZVI_HW_POLICER_ENTRY_SIZE 16u
#define ZVI_HW_POLICER_ACTION_SIZE 64u
#define ZVI_HW_POLICER_STATS_SIZE 16u
#define ZVI_HW_POLICER_VBUS 40u                /* external and statistics tables */
#define ZVI_HW_POLICER_ACTION_VBUS 47u
#define ZVI_HW_POLICER_TA_EXT 401u             /* thread-arbiter bases of the tables */
#define ZVI_HW_POLICER_TA_ACTION 402u
#define ZVI_HW_POLICER_TA_STATS 403u

/* A policer as the driver keeps it. The link is the free list's while the
   entry is free. */
typedef struct ZVI_hw_policer_entry {
    ZV_U32 link;
    ZV_U16 table_index; /* position in the internal or external table */
    ZV_policer_v2 config;
    ZV_U32 type;        /* 0 internal, 1 external: as created */
    ZV_U16 number;      /* the handle's index */
    ZV_U16 pce_count;
    ZV_U8 in_use;
} ZVI_hw_policer_entry;

typedef struct ZVI_hw_action_entry {
    ZV_U32 link;
    ZV_U32 reserved;
    ZV_policer_action config;
    ZV_U16 pce_count;
    ZV_U8 in_use;
} ZVI_hw_action_entry;

/* A table in chip memory. */
typedef struct ZVI_hw_policer_table {
    uintptr_t host;
    ZV_U32 chip; /* 0: none */
} ZVI_hw_policer_table;

/* One chip's hardware policers; the arrays, lists and tables are made by the
   commit (NULL / 0 before it). */
typedef struct ZVI_hw_policer_registry {
    uintptr_t regs;     /* host address of the policer register block */
    ZV_U32 capacity;    /* internal capacity of the chip */
    ZV_U32 int_count;
    ZV_U32 ext_count;
    ZV_U32 action_count;
    ZVI_hw_policer_entry *internal;
    ZVI_hw_policer_entry *external;
    ZVI_hw_action_entry *actions;
    ZVI_hw_policer_table ext_table;
    ZVI_hw_policer_table action_table;
    ZVI_hw_policer_table stats_table;
    ZVI_list_lifo *int_free;
    ZVI_list_lifo *ext_free;
    ZVI_list_lifo *action_free;
} ZVI_hw_policer_registry;

/* ---- life cycle ----------------------------------------------------------------------- */

/* Checks the limits, makes the chip's registry, links it from the module's
   V2 state and fills the V2 type block.
   @return ZV_ERR_POLICER_V2_INT_MAXIMUM_EXCEEDED for more internal policers
           than the chip's capacity, or than 16,384
   @return ZV_ERR_POLICER_V2_EXT_MAXIMUM_EXCEEDED above 49,152 external
   @return ZV_ERR_POLICER_ACTION_PROFILE_MAXIMUM_EXCEEDED above 65,535 actions
   @return ZV_ERR_CONFIG for policers without action profiles
   @return ZV_ERR_POLICER_REGISTRY_UNDEFINED without the module record
   @return ZV_ERR_ZDRV without module data or V2 state
   @return ZV_ERR_RESOURCE_ALLOCATION when host memory runs out
   @return the failures of the capacity read and the register window */
ZV_status ZVI_HwPolicerInitialize(ZV_U32 chip, ZV_U32 internal, ZV_U32 external, ZV_U32 actions);

/* V2 commit slot: the entry arrays and free lists, the chip tables cleared,
   their thread-arbiter bases.
   @return ZV_ERR_ZDRV without a registry
   @return ZV_ERR_POLICER_V2_INT_ALLOCATION, _EXT_ALLOCATION,
           ZV_ERR_POLICER_ACTION_PROFILE_ALLOCATION (host memory)
   @return ZV_ERR_POLICER_V2_EXT_TABLE_ALLOCATION,
           ZV_ERR_POLICER_ACTION_PROFILE_TABLE_ALLOCATION,
           ZV_ERR_POLICER_V2_STATS_TABLE_ALLOCATION (chip memory)
   @return a free list's failure */
ZV_status ZVI_HwPolicerCommit(ZV_U32 chip);

/* Frees the registry and every host record it holds (NULL: nothing). */
void ZVI_HwPolicerRegistryRelease(ZVI_hw_policer_registry *registry);

/* The chip's registry; NULL without module record, data, V2 state or registry. */
ZVI_hw_policer_registry *ZVI_HwPolicerResourcesGet(ZV_U32 chip);

/* The internal capacity: the internal-RAM policer partition x 8,192. */
ZV_status ZVI_HwMaxInternalHardwarePolicers(ZV_U32 chip, ZV_U32 *capacity);

/* 1 when the handle names a V2 policer or an action profile in use on its
   chip, else 0. Raises nothing. */
ZV_U32 ZVI_HwPolicerLive(ZV_handle handle);

/* 16384: the number of the first external policer. */
ZV_U32 ZVI_HwPolicerGetExtPolicerDpsOffset(void);

/* ---- V2 type block slots ------------------------------------------------------------- */

ZV_handle ZVI_HwPolicerCreate(ZV_U32 chip, void *config);
ZV_status ZVI_HwPolicerDelete(ZV_handle policer);
ZV_status ZVI_HwPolicerModify(ZV_handle policer, ZV_U32 command, void *config);
ZV_status ZVI_HwPolicerStatistics(ZV_handle policer, void *statistics);
ZV_status ZVI_HwPolicerStatisticsReset(ZV_handle policer);
void ZVI_HwPolicerDisplay(ZV_U32 level, ZV_handle policer);
ZV_handle ZVI_HwPolicerActionCreate(ZV_U32 chip, ZV_policer_action *action, ZV_U32 flag);
ZV_status ZVI_HwPolicerActionModify(ZV_handle action_handle, ZV_policer_action *action);
ZV_status ZVI_HwPolicerActionDelete(ZV_handle action_handle);
ZV_status ZVI_HwPolicerIncrementPceResCount(ZV_handle policer);
ZV_status ZVI_HwPolicerDecrementPceResCount(ZV_handle policer);
ZV_handle ZVI_HwPolicerGetPolicerActionHandle(ZV_handle policer);
ZV_status ZVI_HwPolicerActionIncrementPceResCount(ZV_handle action_handle);
ZV_status ZVI_HwPolicerActionDecrementPceResCount(ZV_handle action_handle);
ZV_status ZVI_HwPolicerGetFrameLengthCorrection(ZV_handle policer, ZV_U8 *value);

/* ---- helpers --------------------------------------------------------------------------- */

/* Every field in range, in a fixed order (method, mode select, action
   enable, buckets, action handle, frame-length correction, rates). A record
   with rate1 0 is rewritten in place: rate1 = rate2, bucket1 = 0.
   @return ZV_ERR_CONFIG for the first field out of range */
ZV_status ZVI_HwPolicerCheckConfiguration(ZV_policer_v2 *config);

/* The exponent (0-31) and mantissa (512-1023) of a rate at the system clock:
   rate = mantissa x clock / 2^(exponent + 3), the mantissa truncated. At most
   32 steps.
   @return ZV_ERR_CONFIG for a rate of 0 or of 2^29 or more, one whose
           exponent would exceed 31 or whose mantissa would exceed 1023 at
           exponent 0 (nothing written) */
ZV_status ZVI_HwPolicerCalculateRateRegs(ZV_U32 rate, ZV_U32 *exponent, ZV_U32 *mantissa);

/* The rate and control words of a checked configuration.
   @return ZV_ERR_CONFIG for a method of 6 or more, a mode select or action
           enable above 1, or a rate that does not convert */
ZV_status ZVI_HwPolicerControlBitsConfig(const ZV_policer_v2 *config, ZV_U32 *rate_word, ZV_U32 *control_word);

/* One colour part: mode, then slots 0-3 in order.
   @return ZV_ERR_CONFIG for a mode of 4 or more
   @return ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_TYPE, _ILLEGAL_VALUE */
ZV_status ZVI_HwPolicerActionCheckConfiguration(const ZV_policer_action_color_params *part);

/* The three words of a colour part's chip image (control/value/tag word,
   re-marking values, re-marking mask); flag 1 sets control bit 4. */
void ZVI_HwPolicerActionEncode(const ZV_policer_action_color_params *part, ZV_U32 flag, ZV_U32 words[3]);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::policer {

/* ---- the policer block (register-block id 30); an external table entry has
        the same rate and control words at the same offsets ------------------- */

struct Rate : zvl::Reg<Rate, 0x08, zvl::WO> { /* rate word (WO; entry: written by the driver) */
    static constexpr Field mantissa1{0, 10};    /* mantissa of rate 1 */
    static constexpr Field mantissa2{10, 10};   /* mantissa of rate 2; 0 for method 3 */
    static constexpr Field no_action{20, 1};    /* 1 when action_enable is 0 */
    static constexpr Field valid{21, 1};        /* always 1 */
};
static_assert(Rate::pack(Rate::mantissa1(512), Rate::mantissa2(655), Rate::no_action(1), Rate::valid(1)) ==
              0x3A3E00u);

struct Control : zvl::Reg<Control, 0x0C, zvl::WO> { /* control word (WO) */
    static constexpr Field mode{0, 3};               /* by method: 0-5 -> 7, 1, 0, 2, 3, 4 */
    static constexpr Field no_mode_select{3, 1};     /* 1 when mode_select is 0 */
    static constexpr Field exponent1{4, 5};
    static constexpr Field exponent2{9, 5};          /* 0 for method 3 */
    static constexpr Field bucket1{14, 9};           /* bucket1 >> 8 */
    static constexpr Field bucket2{23, 9};           /* bucket2 >> 8 */
};
static_assert(Control::pack(Control::mode(7), Control::no_mode_select(1), Control::exponent1(9),
                            Control::exponent2(15), Control::bucket1(0x1FF), Control::bucket2(0x100)) ==
              0x807FDE9Fu);

struct Index : zvl::Reg<Index, 0x3C, zvl::WO> {}; /* internal table index of the next rate/control writes */

/* ---- a statistics entry (chip memory, 16 bytes) ------------------------------------- */

struct Counter1 : zvl::Reg<Counter1, 0x0, zvl::RO> {}; /* counted by the chip */
struct Counter2 : zvl::Reg<Counter2, 0x4, zvl::RO> {}; /* counted by the chip */

/* ---- an action entry (chip memory, 64 bytes): colour parts 0-2 at 0, 16, 32 ---------- */

struct ColourControl : zvl::Reg<ColourControl, 0x0, zvl::RW, 3, 16> { /* control, value and tag */
    static constexpr Field tag{0, 16};
    static constexpr Field value{16, 8};      /* mode_value with mode bit 0, else 0 */
    static constexpr Field flag{28, 1};       /* the module's action_flag is 0 */
    static constexpr Field has_tag{29, 1};    /* tag is not 0 */
    static constexpr Field remark{30, 1};     /* mode bit 1: re-marking words in use */
    static constexpr Field set_value{31, 1};  /* mode bit 0 */
};
static_assert(ColourControl::pack(ColourControl::set_value(1), ColourControl::flag(1), ColourControl::value(0x2A),
                                  ColourControl::tag(0x1234)) == 0x902A1234u);
struct RemarkValues : zvl::Reg<RemarkValues, 0x4, zvl::RW, 3, 16> {}; /* 0 without re-marking */
struct RemarkMask : zvl::Reg<RemarkMask, 0x8, zvl::RW, 3, 16> {};     /* 0 without re-marking */

} // namespace zvi::policer
#endif

#endif
