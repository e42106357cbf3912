/*
 * Flow and rule statistics: running 64-bit totals of the chip's flow
 * aggregation and statistics-entry counters, and the statistics tables.
 *
 * A statistics-table entry:
 *
 *   free (on the table's free list) --create--> taken (word0 bit 0)
 *   taken --delete (no rule or indirect action uses it)--> counters cleared,
 *                                                          back at the tail
 *
 * Invariants:
 *  1. Chip counters are only ever narrowed copies; the 64-bit values live in
 *     the callers' records, extended on every read (a counter smaller than
 *     the low part read before has wrapped once).
 *  2. A statistics entry's counters are reached only with a handle of the
 *     table's class and subtype, an index below the table's maximum, an
 *     entry that is taken and a chip table made at commit.
 *  3. A reset of an aggregation whose FIWT has statmode set keeps the
 *     firmware's counting bit (type_mode bit 0) clear for 100 microseconds
 *     around the clearing, then puts it back as it found it.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_flow"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_generic_agg.h"
#include "iw/core/zvi_iw_flow.h"

#include <string.h>

#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_stat.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

constexpr ZV_U32 kFlowStatsObjectClass = ZVI_HANDLE_IW_OBJECT;
constexpr ZV_U32 kRuleStatSubtype = 0;
constexpr ZV_U32 kLmStatSubtype = 9;
constexpr ZV_U32 kTaken = 0x1u;         /* word0 of a statistics host entry */
constexpr ZV_U32 kStatEntry = 8;        /* two 32-bit counters */
constexpr ZV_U32 kFiwstEntry = 32;
constexpr ZV_U32 kGtFiwstEntry = 8;
constexpr ZV_U32 kFlowStatsFlowStatEntry = 64;
constexpr ZV_U32 kStatmodeDelay = 100;  /* microseconds */
constexpr ZV_U32 kFlowStatsCounters = 15;
constexpr ZV_U32 kFlowStatCounters = 13; /* what statistics type 0 fills */

/* FIWST record: 16-bit counters at these byte offsets. */
namespace fiwst {
constexpr ZV_U32 fbp = 4, mtu = 6, ttl = 8, tx_queue = 10, group_filtered = 12, gtp_bad = 14, bad_policer = 18,
                 bridging_13 = 20, bridging_14 = 22, mpls_or_12 = 24, denied = 26, bridging_15 = 28;
}
/* GT_FIWST record: 32-bit counters. */
namespace gt_fiwst {
constexpr ZV_U32 forward_packets = 0, forwarded_bytes = 4;
}

using Counter = ZV_U32[2];

Counter &counter(ZV_iw_flow_stats &s, ZV_U32 n) /* numbered from 1 */
{
    return reinterpret_cast<Counter *>(&s)[n - 1];
}

/* FLOW_STAT record: the word at byte offset `offset` feeds counter `to`. */
struct FlowStatWord {
    ZV_U32 offset;
    ZV_U32 to;
};
constexpr FlowStatWord kFlowStatWords[] = {{16, 4},  {20, 12}, {24, 9},  {28, 13}, {32, 2}, {36, 3},
                                           {40, 11}, {44, 5},  {48, 7},  {52, 8},  {56, 6}, {60, 10}};

bool aggregation_class(ZV_handle h)
{
    const ZV_U32 c = zvi::handle_class(h);
    return c == ZVI_HANDLE_IW_FLOW_AGG || c == ZVI_HANDLE_IW_FLOW_AGG_2;
}

bool stat_handle(ZV_handle h)
{
    if (aggregation_class(h) || zvi::handle_class(h) == ZVI_HANDLE_ITDM_FLOW)
        return true;
    const ZV_U32 sub = zvi::handle_subtype(h);
    return zvi::handle_class(h) == kFlowStatsObjectClass && (sub == kRuleStatSubtype || sub == kLmStatSubtype);
}

uintptr_t flow_stats_base_host(ZV_U32 chip, ZV_U32 word)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    return bases ? bases[word + 1] : 0;
}

/* The aggregation's host entry, in use. */
ZV_status aggregation_of(ZV_handle h, ZVI_iw_flow_agg_entry **out)
{
    *out = aggregation_class(h) ? ZVI_IwFlowAggEntryInUse(h) : nullptr;
    if (*out == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    return ZV_OK;
}

/* The host address of an aggregation's record in the statistics table at
   base word `word`, 0 when the table was not made. */
uintptr_t flow_stats_record_of(ZV_handle h, ZV_U32 word, ZV_U32 size)
{
    const uintptr_t b = flow_stats_base_host(zvi::handle_chip(h), word);
    return b ? b + uintptr_t{zvi::handle_index(h)} * size : 0;
}

ZV_status flow_stat_read(ZV_handle h, ZV_iw_flow_stats &s)
{
    ZVI_iw_flow_agg_entry *e = nullptr;
    if (ZV_status st = aggregation_of(h, &e); ZV_ERROR_P(st))
        return st;
    const uintptr_t r = flow_stats_record_of(h, ZVI_IW_BASE_FLOW_STAT, kFlowStatsFlowStatEntry);
    if (r == 0)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    counter(s, 1)[0] = 0;
    counter(s, 1)[1] = zvl_be_load32(r);
    for (const FlowStatWord &w : kFlowStatWords)
        ZVI_IwStat32Extend(counter(s, w.to), zvl_be_load32(r + w.offset));
    return ZV_OK;
}

ZV_status flow_stat_reset(ZV_handle h, ZV_iw_flow_stats &s)
{
    ZVI_iw_flow_agg_entry *e = nullptr;
    if (ZV_status st = aggregation_of(h, &e); ZV_ERROR_P(st))
        return st;
    const uintptr_t r = flow_stats_record_of(h, ZVI_IW_BASE_FLOW_STAT, kFlowStatsFlowStatEntry);
    if (r == 0)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    memset(&s, 0, kFlowStatCounters * sizeof(Counter));
    /* The counter words only: words 1-3 of the same 64 bytes are the
       enhanced-statistics entry's congestion thresholds. */
    zvl_be_store32(r, 0);
    for (const FlowStatWord &w : kFlowStatWords)
        zvl_be_store32(r + w.offset, 0);
    return ZV_OK;
}

/* Statistics types 1 and 14: type 1 reads the module's counters of PWE3 and
   WiMAX transport aggregations and the general ones of every other type
   (a protection node's among them); type 14 the module's counters. */
ZV_status general_read(ZV_handle h, ZV_U32 kind, void *stats)
{
    ZVI_iw_flow_agg_entry *e = nullptr;
    if (ZV_status st = aggregation_of(h, &e); ZV_ERROR_P(st))
        return st;
    const ZVI_flow_agg_type_ops *ops = ZVI_IwFlowAggTypeOps(e->type);
    const bool own_general = e->type == ZVI_FLOW_AGG_TYPE_PWE3 || e->type == ZV_IW_FLOW_AGG_WIMAX_TRANSPORT;
    const bool own = ops && ops->statistics && (kind != ZV_IW_STAT_FLOW_AGG || own_general);
    if (!own && (kind != ZV_IW_STAT_FLOW_AGG || own_general))
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); /* counted by a module not built */
    const uintptr_t fiwst = flow_stats_record_of(h, ZVI_IW_BASE_FIWST, kFiwstEntry);
    const uintptr_t gt = flow_stats_record_of(h, ZVI_IW_BASE_GT_FIWST, kGtFiwstEntry);
    if (fiwst == 0 || gt == 0)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    if (own)
        return ops->statistics(h, kind, fiwst, gt, stats);
    ZVI_FlowStatistics(e->type, fiwst, gt, static_cast<ZV_iw_flow_stats *>(stats));
    return ZV_OK;
}

/* Statistics types 1 and 14: the record, then the FIWST and GT_FIWST
   records, with the counting bit held clear when statmode is set. */
ZV_status general_reset(ZV_handle h, ZV_iw_flow_stats &s)
{
    ZVI_iw_flow_agg_entry *e = nullptr;
    if (ZV_status st = aggregation_of(h, &e); ZV_ERROR_P(st))
        return st;
    const uintptr_t fiwst = flow_stats_record_of(h, ZVI_IW_BASE_FIWST, kFiwstEntry);
    const uintptr_t gt = flow_stats_record_of(h, ZVI_IW_BASE_GT_FIWST, kGtFiwstEntry);
    if (fiwst == 0 || gt == 0)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    ZV_U32 counters = kFlowStatsCounters;
    if (e->type == ZVI_FLOW_AGG_TYPE_PWE3 || e->type == ZVI_FLOW_AGG_TYPE_GENERIC)
        counters = 13;
    else if (e->type == ZV_IW_FLOW_AGG_PROTECTION_SWITCHING)
        counters = 5;
    memset(&s, 0, counters * sizeof(Counter));

    namespace fw = zvi::fiwt;
    const uintptr_t entry = ZVI_IwFiwtEntryAddress(zvi::handle_chip(h), zvi::handle_index(h));
    const ZV_U32 word = entry ? fw::Word6::load(entry) : 0;
    const bool statmode = entry && fw::Word6::statmode.get(word);
    constexpr ZV_U32 kCounting = 1u << 16; /* type_mode bit 0 */
    if (statmode) {
        fw::Word6::store(entry, word & ~kCounting);
        (void)ZVL_Delay(kStatmodeDelay);
    }
    for (ZV_U32 off = 0; off < kFiwstEntry; off += 4)
        zvl_be_store32(fiwst + off, 0);
    for (ZV_U32 off = 0; off < kGtFiwstEntry; off += 4)
        zvl_be_store32(gt + off, 0);
    if (statmode)
        fw::Word6::store(entry, (fw::Word6::load(entry) & ~kCounting) | (word & kCounting));
    return ZV_OK;
}

/* The statistics table of a handle's subtype; the loss-measurement table
   belongs to the Ethernet OAM module. */
ZV_status table_of(ZV_U32 chip, ZV_U32 subtype, ZVI_iw_indexed_block **out)
{
    *out = nullptr;
    if (subtype == kLmStatSubtype) {
        const auto oam = zvi::get<zvi::slot::IwEnetOam>(ZVI_SITE, chip);
        if (!oam)
            return oam.status();
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); /* the module's record is not laid out yet */
    }
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (g == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    *out = &g->iw_flow_rule_stat_block;
    return ZV_OK;
}

/* The chip counters of a taken entry of a committed table. */
ZV_status stat_entry(ZV_handle h, ZV_U32 subtype, uintptr_t *counters)
{
    *counters = 0;
    if (zvi::handle_class(h) != kFlowStatsObjectClass || zvi::handle_subtype(h) != subtype)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE);
    ZVI_iw_indexed_block *b = nullptr;
    if (ZV_status s = table_of(zvi::handle_chip(h), subtype, &b); ZV_ERROR_P(s))
        return s;
    const ZV_U32 index = zvi::handle_index(h);
    if (b->entries == nullptr || index >= b->max || !(b->entries[index].word0 & kTaken))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (b->bus == 0)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    *counters = b->host_offset + b->bus + uintptr_t{index} * kStatEntry;
    return ZV_OK;
}

ZV_status pair_read(ZV_handle h, ZV_U32 subtype, ZV_U32 c1[2], ZV_U32 c2[2])
{
    uintptr_t at = 0;
    if (ZV_status s = stat_entry(h, subtype, &at); ZV_ERROR_P(s))
        return s;
    ZVI_IwStat32Extend(c1, zvl_be_load32(at));
    ZVI_IwStat32Extend(c2, zvl_be_load32(at + 4));
    return ZV_OK;
}

ZV_status pair_reset(ZV_handle h, ZV_U32 subtype, ZV_U32 c1[2], ZV_U32 c2[2])
{
    uintptr_t at = 0;
    if (ZV_status s = stat_entry(h, subtype, &at); ZV_ERROR_P(s))
        return s;
    c1[0] = c1[1] = c2[0] = c2[1] = 0;
    zvl_be_store32(at, 0);
    zvl_be_store32(at + 4, 0);
    return ZV_OK;
}

ZV_status bfd(ZV_U32 chip)
{
    if (zvi::find<zvi::slot::IwBfd>(chip) == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); /* the module's record is not laid out yet */
}

/* A generic aggregation's counters and the record cleared: the general reset
   clears exactly the thirteen counters of a generic aggregation. */
ZV_status ZVI_IwGenericFlowAggregationStatisticsReset(ZV_handle h, ZV_iw_generic_flow_stats *record)
{
    static_assert(sizeof(ZV_iw_generic_flow_stats) == 13 * sizeof(Counter));
    return general_reset(h, *reinterpret_cast<ZV_iw_flow_stats *>(record));
}

/* Type 13: a generic aggregation's thirteen counters. */
ZV_status generic_statistics(ZV_handle h, void *stats, bool reset)
{
    ZVI_iw_flow_agg_entry *e = nullptr;
    if (ZV_status st = aggregation_of(h, &e); ZV_ERROR_P(st))
        return st;
    if (e->type != ZVI_FLOW_AGG_TYPE_GENERIC)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    auto *record = static_cast<ZV_iw_generic_flow_stats *>(stats);
    if (reset)
        return ZVI_IwGenericFlowAggregationStatisticsReset(h, record);
    const uintptr_t fiwst = flow_stats_record_of(h, ZVI_IW_BASE_FIWST, kFiwstEntry);
    const uintptr_t gt = flow_stats_record_of(h, ZVI_IW_BASE_GT_FIWST, kGtFiwstEntry);
    if (fiwst == 0 || gt == 0)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    return ZVI_IwGenericFlowAggregationStatistics(fiwst, gt, record);
}

/* Counters a module keeps (CESoP, iTDM, PHS, PDCP, header compression): the
   worker of the first row that keeps the type. */
ZV_status module_statistics(ZV_handle h, ZV_U32 type, void *stats, bool reset)
{
    ZV_status (*worker)(ZV_handle, void *) = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::iw_flow_statistics>([&](auto fn) {
        worker = fn(type, reset ? 1u : 0u);
        return worker == nullptr;
    });
    if (!worker)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    return worker(h, stats);
}

ZV_status dispatch(ZV_handle h, ZV_U32 type, void *stats, bool reset)
{
    if (type >= ZV_IW_STAT_TYPES)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    auto &flow = *static_cast<ZV_iw_flow_stats *>(stats);
    switch (type) {
    case ZV_IW_STAT_FLOW:
        return reset ? flow_stat_reset(h, flow) : flow_stat_read(h, flow);
    case ZV_IW_STAT_FLOW_AGG:
    case ZV_IW_STAT_PROTECTION_SWITCHING:
        return reset ? general_reset(h, flow) : general_read(h, type, stats);
    case ZV_IW_STAT_BFD:
        return bfd(zvi::handle_chip(h));
    case ZV_IW_STAT_FLOW_RULE: {
        auto *r = static_cast<ZV_iw_flow_rule_stats *>(stats);
        return reset ? ZVI_IwFlowClassRuleStatisticsReset(h, r) : ZVI_IwFlowClassRuleStatistics(h, r);
    }
    case ZV_IW_STAT_ENET_OAM_LM: {
        auto *r = static_cast<ZV_iw_flow_rule_enet_oam_stats *>(stats);
        return reset ? ZVI_IwFlowClassRuleEnetOamLmStatisticsReset(h, r) : ZVI_IwFlowClassRuleEnetOamLmStatistics(h, r);
    }
    case ZV_IW_STAT_PDCP_TESTER: /* no reset: the tester's counters run on */
        return reset ? ZVI_ERROR(ZV_ERR_PROTOCOL) : module_statistics(h, type, stats, false);
    case ZV_IW_STAT_GENERIC_AGG:
        return generic_statistics(h, stats, reset);
    default:
        return module_statistics(h, type, stats, reset);
    }
}

ZV_status statistics_call(ZV_handle h, ZV_U32 type, void *stats, bool reset)
{
    if (!stat_handle(h))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (stats == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(h));
    if (!call)
        return call.status();
    return dispatch(h, type, stats, reset);
}

} // namespace

extern "C" {

void ZVI_IwStat32Extend(ZV_U32 total[2], ZV_U32 value)
{
    if (value < total[1])
        total[0]++;
    total[1] = value;
}

void ZVI_FlowStatistics(ZV_U32 type, uintptr_t fiwst_record, uintptr_t gt_record, ZV_iw_flow_stats *stats)
{
    ZV_iw_flow_stats &s = *stats;
    auto half = [&](ZV_U32 offset) { return zvl_be_load16(fiwst_record + offset); };
    ZVI_IwStat32Extend(s.forward_packets, zvl_be_load32(gt_record + gt_fiwst::forward_packets));
    ZVI_IwStat32Extend(s.forwarded_bytes, zvl_be_load32(gt_record + gt_fiwst::forwarded_bytes));
    ZVI_IwStat16Merge(s.fbp_drop_packets, half(fiwst::fbp));
    ZVI_IwStat16Merge(s.mtu_drop_packets, half(fiwst::mtu));
    ZVI_IwStat16Merge(s.ttl_drop_packets, half(fiwst::ttl));
    ZVI_IwStat16Merge(s.tx_queue_drop_packets, half(fiwst::tx_queue));
    ZVI_IwStat16Merge(s.group_filtered_packets, half(fiwst::group_filtered));
    ZVI_IwStat16Merge(s.gtp_bad_headers, half(fiwst::gtp_bad));
    ZVI_IwStat16Merge(s.bad_policer_packets, half(fiwst::bad_policer));
    ZVI_IwStat16Merge(s.denied_packets, half(fiwst::denied));
    auto zero = [](ZV_U32 c[2]) { c[0] = c[1] = 0; };
    if (type == ZV_IW_FLOW_AGG_MPLS) {
        ZVI_IwStat16Merge(s.mpls_drop, half(fiwst::mpls_or_12));
        zero(s.bridging_counter_12);
    } else if (type == ZV_IW_FLOW_AGG_BRIDGING_HOST || type == ZV_IW_FLOW_AGG_BRIDGING) {
        ZVI_IwStat16Merge(s.bridging_counter_12, half(fiwst::mpls_or_12));
        zero(s.mpls_drop);
        ZVI_IwStat16Merge(s.bridging_counter_13, half(fiwst::bridging_13));
        ZVI_IwStat16Merge(s.bridging_counter_14, half(fiwst::bridging_14));
        ZVI_IwStat16Merge(s.bridging_counter_15, half(fiwst::bridging_15));
    } else {
        zero(s.mpls_drop);
        zero(s.bridging_counter_12);
    }
}

ZV_status ZVI_IwFlowClassRuleStatistics(ZV_handle handle, ZV_iw_flow_rule_stats *stats)
{
    return pair_read(handle, kRuleStatSubtype, stats->counter_1, stats->counter_2);
}

ZV_status ZVI_IwFlowClassRuleStatisticsReset(ZV_handle handle, ZV_iw_flow_rule_stats *stats)
{
    return pair_reset(handle, kRuleStatSubtype, stats->counter_1, stats->counter_2);
}

ZV_status ZVI_IwFlowClassRuleEnetOamLmStatistics(ZV_handle handle, ZV_iw_flow_rule_enet_oam_stats *stats)
{
    return pair_read(handle, kLmStatSubtype, stats->counter_1, stats->counter_2);
}

ZV_status ZVI_IwFlowClassRuleEnetOamLmStatisticsReset(ZV_handle handle, ZV_iw_flow_rule_enet_oam_stats *stats)
{
    return pair_reset(handle, kLmStatSubtype, stats->counter_1, stats->counter_2);
}

ZV_handle ZVI_IwFlowClassRuleStatCreate(ZV_U32 chip, ZV_U32 table)
{
    if (table != ZV_IW_FLOW_STAT_TABLE_RULE && table != ZV_IW_FLOW_STAT_TABLE_ENET_OAM)
        return ZVI_ERROR(ZV_ERR_BAD_IW_STAT_TYPE);
    const ZV_U32 subtype = table == ZV_IW_FLOW_STAT_TABLE_RULE ? kRuleStatSubtype : kLmStatSubtype;
    ZVI_iw_indexed_block *b = nullptr;
    if (ZV_status s = table_of(chip, subtype, &b); ZV_ERROR_P(s))
        return s;
    if (b->entries == nullptr || b->head < 0)
        return ZVI_ERROR(ZV_ERR_IW_NO_FREE_FLOW_STAT_HANDLE);
    const ZV_U32 index = static_cast<ZV_U32>(b->head);
    ZVI_iw_indexed_entry &e = b->entries[index];
    b->head = e.next;
    if (b->head < 0)
        b->tail = -1;
    e.next = -1;
    e.uses = 0;
    e.word0 |= kTaken;
    return zvi::handle_make(kFlowStatsObjectClass, subtype, chip, index);
}

ZV_status ZVI_IwFlowClassRuleStatDelete(ZV_handle handle, ZVI_iw_indexed_block *block)
{
    const ZV_U32 index = zvi::handle_index(handle);
    if (block->entries == nullptr || index >= block->max || !(block->entries[index].word0 & kTaken))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_indexed_entry &e = block->entries[index];
    if (e.uses != 0)
        return ZVI_ERROR(ZV_ERR_DFC_RULES_NOT_DELETED_FOR_THIS_STAT_HANDLE);
    if (block->bus) {
        const uintptr_t at = block->host_offset + block->bus + uintptr_t{index} * kStatEntry;
        zvl_be_store32(at, 0);
        zvl_be_store32(at + 4, 0);
    }
    e.word0 &= ~kTaken;
    e.next = -1;
    if (block->tail < 0)
        block->head = static_cast<ZV_S32>(index);
    else
        block->entries[block->tail].next = static_cast<ZV_S32>(index);
    block->tail = static_cast<ZV_S32>(index);
    return ZV_OK;
}

/* ---- public calls ---------------------------------------------------------------- */

ZV_status ZV_IwFlowStatistics(ZV_handle handle, ZV_U32 type, void *stats)
{
    return statistics_call(handle, type, stats, false);
}

ZV_status ZV_IwFlowStatisticsReset(ZV_handle handle, ZV_U32 type, void *stats)
{
    return statistics_call(handle, type, stats, true);
}

ZV_handle ZV_IwFlowStatisticsTableCreate(ZV_U32 chip, ZV_U32 table)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    return ZVI_IwFlowClassRuleStatCreate(chip, table);
}

ZV_status ZV_IwFlowStatisticsTableDelete(ZV_handle handle, ZV_U32 table)
{
    if (table != ZV_IW_FLOW_STAT_TABLE_RULE && table != ZV_IW_FLOW_STAT_TABLE_ENET_OAM)
        return ZVI_ERROR(ZV_ERR_BAD_IW_STAT_TYPE);
    const ZV_U32 subtype = table == ZV_IW_FLOW_STAT_TABLE_RULE ? kRuleStatSubtype : kLmStatSubtype;
    if (zvi::handle_class(handle) != kFlowStatsObjectClass || zvi::handle_subtype(handle) != subtype)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(handle));
    if (!call)
        return call.status();
    ZVI_iw_indexed_block *b = nullptr;
    if (ZV_status s = table_of(zvi::handle_chip(handle), subtype, &b); ZV_ERROR_P(s))
        return s;
    return ZVI_IwFlowClassRuleStatDelete(handle, b);
}

} // extern "C"
