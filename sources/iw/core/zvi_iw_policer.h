/*
 * Interworking (V1) policers: 64-byte token-bucket entries in chip memory
 * (virtual bus 23, thread-arbiter base 221) with their host records, and the
 * colour tables of the three-colour (TCM) policers. The counts are set at
 * system init (ZVI_IwPolicerInitialize) or by the policer module's V1 limits
 * (ZVI_IwPolicerSetLimits); the records, lists and chip areas are made once
 * by the commit (ZVI_IwPolicerCommit, zvi_iw_init_parts.h).
 *
 *   free --create (plain: policer; TCM: policer + colour table)--> in use
 *   in use --modify (command mask)--> in use
 *   in use --delete (no rule names it)--> free (counters cleared)
 *
 * Invariants:
 *  1. Entry 0 is never handed out; a handle names entries 1 .. N - 1 only.
 *  2. A host record is free exactly when its link is -1 or a free index; an
 *     entry in use holds ZVI_IW_POLICER_IN_USE(subtype), so a handle whose
 *     index or subtype does not name an entry in use is refused and no index
 *     reaches a free list twice.
 *  3. Lists take at the head and give back at the tail; a create that fails
 *     puts back what it took at the head, so the lists are as they were.
 *  4. Every check of a create or modify (rates, buckets, ratio, every colour
 *     table entry and action) runs before the first chip write: a refused
 *     call leaves the chip entry, its colour table and the host record's
 *     remembered rates as they were.
 *  5. The driver writes only its own fields of an entry; the firmware's
 *     (words 0-8 after the create, the mode word's bits 7 and 4-0, the
 *     counters) are kept by read-merge-write.
 *  6. Everything runs under the registry lock: the public calls take it, the
 *     generic policer calls and the flow-aggregation code hold it.
 */
#ifndef ZVI_IW_POLICER_H
#define ZVI_IW_POLICER_H

#include <stdint.h>

#include "core/zvi_policer.h"
#include "zdrv_iw_qos.h"
#include "zdrv_policer.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_POLICER_ENTRY 64u
#define ZVI_IW_POLICER_SUBTYPE_PLAIN 1u
#define ZVI_IW_POLICER_SUBTYPE_TCM16 2u
#define ZVI_IW_POLICER_SUBTYPE_TCM64 3u
#define ZVI_IW_POLICER_IN_USE(subtype) (-1 - (ZV_S32)(subtype)) /* link word of an entry in use */
#define ZVI_IW_POLICER_RATE_MIN 100u
#define ZVI_IW_POLICER_CMD_ALL 0xFFFFFFFFu
#define ZVI_IW_POLICER_CMD_OWNER 0x2000000u /* nothing but the owner value */

/* The policer module's V1 limits: P, T16 and T64 replace the counts of the
   interworking configuration (before ZV_SysCommit) and the software time
   stamps are started.
   @return ZV_ERR_CONFIG for NULL limits
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without the interworking global record
   @return ZV_ERR_IW_MODES_POLICER_DISABLE when policer mode is 0
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE without firmware feature 42
   @return ZV_ERR_INCORRECT_REGISTRY_STATE once the policers are committed
   @return the failure of the software time-stamp init */
ZV_status ZVI_IwPolicerSetLimits(ZV_U32 chip, const ZV_policer_limits_v1 *limits);

/* Gives back what the chip's last ZVI_IwPolicerSetLimits replaced (the three
   counts, and the software time stamps when it started them) while the
   policers are not committed; nothing when no limits were taken since. */
void ZVI_IwPolicerLimitsGiveBack(ZV_U32 chip);

/* The policer module's V1 position: the limits taken, then the V1 kind's
   create, delete, modify, statistics, statistics reset and display filled
   into *ops. Statuses of ZVI_IwPolicerSetLimits (ops untouched then).
   NULL limits and NULL ops: the limits given back (ZVI_IwPolicerLimitsGiveBack),
   ZV_OK. */
ZV_status ZVI_IwPolicerV1Kind(ZV_U32 chip, const ZV_policer_limits_v1 *limits, ZVI_policer_type_ops *ops);

/* The V1 kind's operations (registry lock held by the caller). config is a
   ZV_policer_v1, the statistics record a ZV_stats_policer_v1; the statuses
   are those of the public calls (zdrv_iw_qos.h). */
ZV_handle ZVI_V1PolicerCreate(ZV_U32 chip, void *config);
ZV_status ZVI_V1PolicerDelete(ZV_handle policer);
ZV_status ZVI_V1PolicerModify(ZV_handle policer, ZV_U32 command, void *config);
ZV_status ZVI_V1PolicerStatistics(ZV_handle policer, void *statistics);
/* Clears the chip counters and statistics area; the caller's record stays. */
ZV_status ZVI_V1PolicerStatisticsReset(ZV_handle policer);
/* Prints nothing. */
void ZVI_IwPolicerDisplay(ZV_U32 level, ZV_handle policer);

/* The private policer of a flow aggregation (registry lock held by the
   flow-aggregation code): a plain policer whose entry carries `owner` (the
   aggregation's input interworking port index).
   @return the policer handle (subtype 1)
   @return ZV_ERR_CONFIG for a NULL configuration
   @return ZV_ERR_IW_TCM_POLICER_CONFIG_NOT_SUPPORTED_BY_FLOW_AGG for a TCM mode
   @return ZV_ERR_NO_FREE_IW_POLICER, and the refusals of a create */
ZV_handle ZVI_IwFlowAggPolicerCreate(ZV_U32 chip, ZV_U32 owner, const ZV_policer_v1 *config);
/* Rewrites the fields `command` names and the owner value; command
   ZVI_IW_POLICER_CMD_OWNER rewrites the owner value alone (config unread).
   @return ZV_ERR_HANDLE for a handle that is not a plain policer in use
   @return ZV_ERR_IW_TCM_POLICER_CONFIG_NOT_SUPPORTED_BY_FLOW_AGG for a TCM mode
   @return the refusals of a modify */
ZV_status ZVI_IwFlowAggPolicerModify(ZV_handle policer, ZV_U32 owner, ZV_U32 command, const ZV_policer_v1 *config);
/* The aggregation's delete: the counters and statistics area cleared, the
   policer appended to the free list.
   @return ZV_ERR_HANDLE for a handle that is not a plain policer in use
   @return ZV_ERR_IW_POLICER_IN_USE while a rule names it */
ZV_status ZVI_IwFlowAggPolicerDelete(ZV_handle policer);

/* The two rule counts of a policer in use (class 36, subtypes 1-3): [0]
   rules whose written side names it, [1] their pending side; NULL for any
   other handle. Raises nothing (registry lock held by the caller). */
ZV_U32 *ZVI_IwPolicerRuleUses(ZV_handle policer);

/* Copies a staged 64-byte image (16 host-order words) into chip entry
   `index` under the command mask: with all ones the firmware words 0, 4 and
   8 are cleared and every driver field written; otherwise only the fields the
   mask names, the TCM bit and the owner value. The chip's mode bits 7 and
   4-0 and its counters are kept. ZV_OK; ZV_ERR_IW_POLICER_ALLOCATION when the
   chip has no policer area or the index lies beyond it. */
ZV_status ZVI_IwPolicerMemoryWrite(ZV_U32 chip, ZV_U32 kind, ZV_U32 command, ZV_U32 index, const ZV_U32 *staged);

#ifdef __cplusplus
}

#include "zvl_access.h"

/* The policer chip entry, word by word (big-endian, 64 bytes). */
namespace zvi::iw_policer {

struct State0 : zvl::Reg<State0, 0> {};  /* firmware state; 0 at create */
struct State1 : zvl::Reg<State1, 4> {};  /* firmware state; 0 at create */
struct State2 : zvl::Reg<State2, 8> {};  /* firmware state; 0 at create */
struct Mode : zvl::Reg<Mode, 12> {       /* the 16-bit mode word (bits 31-16); bits 15-0 not the driver's */
    static constexpr Field two_rate{31, 1};   /* kinds 1 and 2 */
    static constexpr Field action{28, 3};     /* action code of the mode value */
    static constexpr Field option{26, 2};     /* the configuration's option bits */
    static constexpr Field table_mode{25, 1}; /* colour-table (TCM) mode value */
    static constexpr Field coupling{24, 1};   /* kind 2 */
    static constexpr Field firmware7{23, 1};  /* the firmware's */
    static constexpr Field tcm{22, 1};        /* the chip runs TCM policers */
    static constexpr Field table_64{21, 1};   /* a 64-entry colour table */
    static constexpr Field firmware4_0{16, 5}; /* the firmware's */
};
static_assert(Mode::pack(Mode::two_rate(1), Mode::action(5), Mode::table_mode(1), Mode::tcm(1)) == 0xD2400000u);
struct CommittedInterval : zvl::Reg<CommittedInterval, 16> {}; /* two-rate kinds: clock * 512 / CIR */
struct ExcessInterval : zvl::Reg<ExcessInterval, 20> {};       /* two-rate: clock * 512 / EIR; single: / CIR */
struct CommittedBucket : zvl::Reg<CommittedBucket, 24> {};     /* two-rate kinds: CBS * k */
struct ExcessBucket : zvl::Reg<ExcessBucket, 28> {};           /* two-rate: EBS * k; single: CBS * k */
struct ColorTable : zvl::Reg<ColorTable, 32> {};               /* chip address of the colour table */
struct Owner : zvl::Reg<Owner, 36> {
    static constexpr Field owner{16, 16}; /* an aggregation's input interworking port index; else 0 */
    static constexpr Field ratio{0, 16};  /* kind 2: CIR / EIR, 8.8 fixed point */
};
static_assert(Owner::pack(Owner::owner(3), Owner::ratio(0x0100)) == 0x00030100u);
struct CounterA : zvl::Reg<CounterA, 40, zvl::RO> {}; /* frame counter A (firmware) */
struct CounterB : zvl::Reg<CounterB, 44, zvl::RO> {}; /* frame counter B (firmware) */
struct Statistics : zvl::Reg<Statistics, 48, zvl::RO, 4> {}; /* cleared with the counters */

constexpr ZV_U32 kCountersOffset = CounterA::offset;
constexpr ZV_U32 kCountersBytes = 24; /* counters A, B and the first two statistics words */

/* A colour table entry (16 bytes). */
struct Flags : zvl::Reg<Flags, 0> {
    static constexpr Fields result{24, 8, 3, -8}; /* action flag bytes of the green, yellow, red result */
    static constexpr Field input{0, 8};           /* 0x80 green, 0x40 yellow, 0 red */
};
static_assert(Flags::pack(Flags::result[0](0x80), Flags::result[2](0x44), Flags::input(0x40)) == 0x80004440u);
struct Action : zvl::Reg<Action, 4, zvl::RW, 3> {
    static constexpr Field vlan_priority{29, 3};
    static constexpr Field value{16, 13};
    static constexpr Field remark{8, 8};
    static constexpr Field result{0, 8};
};

} // namespace zvi::iw_policer
#endif

#endif
