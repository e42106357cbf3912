/*
 * The set-up steps of the interworking sub-modules (see zvi_iw_init_parts.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_init_parts.h"

#include "iw/classifier/zvi_iw_lpm.h"
#include "iw/classifier/zvi_iw_mfc_system.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "core/zvi_handle.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_iw_global.h"
#include "iw/core/zvi_iw_init.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

// Builds the host records, index free lists and chip tables of the interworking sub-modules.
// Policers, flow-rule statistics and indirect actions take two stages: the initialise step puts
// limits into the global record, and the commit step reads them back, takes cleared chip memory
// and hands its bus address to ZVI_TaResBSet. Ports and the v1 congestion table take their chip
// memory in one call. Steps that need the base words or the UPPT block fail when the lookup finds
// none, while the commits return ZV_OK without the global record.
constexpr ZV_U32 kPolicerEntry = 64;
constexpr ZV_U32 kPolicerBus = 23;
constexpr ZV_U32 kPolicerTa = 221;
constexpr ZV_U32 kPolicerTimestampPeriod = 2500; /* software time stamps the policers start */
constexpr ZV_U32 kTcm16Table = 256;
constexpr ZV_U32 kTcm64Table = 1024;
constexpr ZV_U32 kFlowRuleStatEntry = 8;
constexpr ZV_U32 kFlowRuleStatBus = 25;
constexpr ZV_U32 kFlowRuleStatTa = 217;
constexpr ZV_U32 kIndirectActionEntry = 16;
constexpr ZV_U32 kIndirectActionBus = 21;
constexpr ZV_U32 kIndirectActionTa = 224;
constexpr ZV_U32 kCongV1Bus = 17;
constexpr ZV_U32 kCongV1Ta = 200;
constexpr ZV_U32 kPortStatsBus = 26;
constexpr ZV_U32 kPortCounterBus = 25;

ZVI_ta_record *ta(ZV_U32 chip) { return zvi::find<zvi::slot::Ta>(chip); }

/* A cleared chip block on a virtual bus: its host address, 0 when none. */
uintptr_t chip_block(ZV_U32 chip, ZV_U32 vbus, uint64_t size, ZV_U32 align)
{
    // The size arrives as 64 bits so that a large product is caught here instead of being cut
    // down: 44,739,243 entries of 96 bytes are 4,294,967,328 bytes, which would become 32 in the
    // 32-bit allocator argument. A refused size looks to the caller like a failed allocation.
    if (size == 0 || size > UINT32_MAX)
        return 0;
    const uintptr_t host = ZVI_host_malloc(chip, vbus, ZV_U32(size), align);
    if (host)
        (void)ZVI_memclr(host, ZV_U32(size));
    return host;
}

/* Indices 0 .. max - 1 of an indexed block free in order. */
ZV_status indexed_initialize(ZVI_iw_indexed_block &b, ZV_U32 max, bool on, ZV_status failure)
{
    // The old array is freed first, so the block must be zeroed or come from an earlier run. The
    // maximum is kept even when the mode is off; the list then stays empty with both ends -1.
    std::free(b.entries);
    b = ZVI_iw_indexed_block{-1, -1, static_cast<ZV_U16>(max), nullptr, 0, 0};
    if (!on || max == 0)
        return ZV_OK;
    b.entries = static_cast<ZVI_iw_indexed_entry *>(std::calloc(max, sizeof(ZVI_iw_indexed_entry)));
    if (!b.entries)
        return ZVI_ERROR(failure);
    // With max 4 the links read 1, 2, 3, -1, head is 0 and tail is 3. Index 0 is a usable entry
    // here, unlike in the port, UPPT, policer and LPM lists.
    for (ZV_U32 i = 0; i < max; i++)
        b.entries[i].next = i + 1 < max ? static_cast<ZV_S32>(i + 1) : -1;
    b.head = 0;
    b.tail = static_cast<ZV_S32>(max - 1);
    return ZV_OK;
}

// Sizes the chip table from the maximum stored at initialisation, with the entry size as
// alignment: 1000 flow-rule statistics of 8 bytes take 8000 bytes.
ZV_status indexed_commit(ZV_U32 chip, ZVI_iw_indexed_block &b, ZV_U32 entry, ZV_U32 vbus, ZV_U32 ta_base,
                         ZV_status failure)
{
    const uintptr_t host = chip_block(chip, vbus, uint64_t{b.max} * entry, entry);
    if (!host)
        return ZVI_ERROR(failure);
    b.bus = ZVI_get_zelbus_from_host(chip, vbus, host);
    // Keeps the distance between the two views of the table, so a bus address plus this offset
    // gives the host address.
    b.host_offset = host - b.bus;
    return ZVI_TaResBSet(ta(chip), ta_base, b.bus);
}

/* Free-list nodes 0 .. count - 1 of one size of colour tables. */
ZV_status tcm_nodes(ZVI_iw_tcm_tables &t, ZV_U16 count)
{
    t.count = count;
    if (count == 0)
        return ZV_OK;
    t.nodes = static_cast<ZVI_tcm_table_node *>(std::calloc(count, sizeof(ZVI_tcm_table_node)));
    if (!t.nodes)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_REG_ALLOC_FAILED);
    for (ZV_U32 i = 0; i < count; i++)
        t.nodes[i].next = i + 1 < count ? static_cast<ZV_S32>(i + 1) : -1;
    t.head = 0;
    t.tail = count - 1;
    t.ready = 1;
    return ZV_OK;
}

// Relies on tcm_nodes having set the count: 10 tables of 256 bytes take 2560 bytes. With a count
// of zero, host and bus keep the zeros ZVI_IwPolicerCommit gave them.
ZV_status tcm_area(ZV_U32 chip, ZVI_iw_tcm_tables &t, ZV_U32 table_size)
{
    if (t.count == 0)
        return ZV_OK;
    const uintptr_t host = chip_block(chip, kPolicerBus, uint64_t{t.count} * table_size, 16);
    if (!host)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_ALLOCATION);
    t.host = host;
    t.bus = ZVI_get_zelbus_from_host(chip, kPolicerBus, host);
    return ZV_OK;
}

// Frees the three host arrays and nulls their pointers, so a second call does nothing. It must run
// before the block is overwritten, or the arrays are lost.
void init_policer_release(ZVI_iw_policer_block &p)
{
    std::free(p.policers);
    std::free(p.tables_16.nodes);
    std::free(p.tables_64.nodes);
    p.policers = nullptr;
    p.tables_16.nodes = p.tables_64.nodes = nullptr;
}

// Gives a reference so that callers can both read and replace the chip's pointer. The fallback for
// a chip without a registry block is static because the reference outlives the call.
ZVI_classifier *&classifier_slot(ZV_U32 chip)
{
    static ZVI_classifier *none = nullptr;
    ZVI_registry_chip *block = ZVI_RegistryChipBlockGet(chip);
    return block ? block->classifier : none;
}

// ZVI_IwLpmRelease runs while the classifier record is still in its slot. The slot is nulled after
// the frees, so a repeated call skips them.
void lpm_release(ZV_U32 chip)
{
    ZVI_IwLpmRelease(chip);
    ZVI_classifier *&slot = classifier_slot(chip);
    if (slot) {
        std::free(slot->tables);
        std::free(slot->links);
        std::free(slot);
        slot = nullptr;
    }
}

} // namespace

extern "C" {

// Links free entries through their binding field, which a created aggregation reuses for its
// target, so an entry must leave the list before binding is overwritten. With count 8 and first 2,
// head is 2, the links run from 3 to 7 and end in -1, and entries 0 and 1 stay outside the list.
ZV_status ZVI_IwFiwtInitialize(ZVI_flow_agg_pool *pool, ZV_U32 count, ZV_U32 first)
{
    std::free(pool->entries);
    *pool = ZVI_flow_agg_pool{0, -1, -1, nullptr};
    if (count == 0)
        return ZV_OK;
    pool->entries = static_cast<ZVI_iw_flow_agg_entry *>(std::calloc(count, sizeof(ZVI_iw_flow_agg_entry)));
    if (!pool->entries)
        return ZVI_ERROR(ZV_ERR_FIWT_REG_ALLOC_FAILED);
    for (ZV_U32 i = first; i < count; i++) {
        pool->entries[i].binding = i + 1 < count ? static_cast<ZV_S32>(i + 1) : -1;
        if (pool->head < 0)
            pool->head = static_cast<ZV_S32>(i);
        pool->tail = static_cast<ZV_S32>(i);
    }
    // Set even when first is at or past count: the pool then exists, but its list is empty with
    // both ends -1.
    pool->initialised = 1;
    return ZV_OK;
}

ZV_status ZVI_IwPortInitialize(ZV_U32 chip, ZV_U32 count)
{
    uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (!bases)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    ZVI_iw_port_list *list = zvi::find<zvi::slot::IwPorts>(chip);
    // The list record is made once per chip; later calls keep it and replace its contents.
    if (!list) {
        list = static_cast<ZVI_iw_port_list *>(std::calloc(1, sizeof(ZVI_iw_port_list)));
        if (!list)
            return ZVI_ERROR(ZV_ERR_BPORT_REG_ALLOC_FAILED);
        (void)zvi::install<zvi::slot::IwPorts>(ZVI_SITE, chip, list);
    }
    std::free(list->entries);
    *list = ZVI_iw_port_list{0, 0xFFFFFFFFu, 0xFFFFFFFFu, static_cast<ZV_U16>(count), nullptr};
    if (count == 0) {
        // Having no ports is a valid set-up: the list counts as initialised, and the base words
        // and chip tables are left alone.
        list->initialised = 1;
        return ZV_OK;
    }
    list->entries = static_cast<ZVI_iw_port_entry *>(std::calloc(count, sizeof(ZVI_iw_port_entry)));
    if (!list->entries)
        return ZVI_ERROR(ZV_ERR_BPORT_REG_ALLOC_FAILED);
    // Index 0 stays out of the list, so a count of 4 frees 1, 2 and 3, and a count of 1 leaves the
    // list empty. 0xFFFFFFFF ends the chain.
    for (ZV_U32 i = 1; i < count; i++) {
        list->entries[i].next_free = i + 1 < count ? i + 1 : 0xFFFFFFFFu;
        if (list->head == 0xFFFFFFFFu)
            list->head = i;
        list->tail = i;
    }
    const uintptr_t stats = chip_block(chip, kPortStatsBus, uint64_t{count} * ZVI_IW_PORT_STATS_ENTRY,
                                       ZVI_IW_PORT_STATS_ENTRY);
    // Skipped when the statistics table failed; a zero from either allocation ends the step with
    // initialised still 0.
    const uintptr_t counters = stats ? chip_block(chip, kPortCounterBus, uint64_t{count} * ZVI_IW_PORT_COUNTER_ENTRY,
                                                  ZVI_IW_PORT_COUNTER_ENTRY)
                                     : 0;
    if (!stats || !counters)
        return ZVI_ERROR(ZV_ERR_IW_PORT_STATISTICS_ALLOCATION);
    // Each table fills two neighbouring base words, the bus address first and the host address
    // after it.
    bases[ZVI_IW_BASE_IW_PORT_STATISTICS] = ZVI_get_zelbus_from_host(chip, kPortStatsBus, stats);
    bases[ZVI_IW_BASE_IW_PORT_STATISTICS + 1] = stats;
    bases[ZVI_IW_BASE_IW_PORT_COUNTERS] = ZVI_get_zelbus_from_host(chip, kPortCounterBus, counters);
    bases[ZVI_IW_BASE_IW_PORT_COUNTERS + 1] = counters;
    if (ZV_status s = ZVI_IwPortExtTableAllocate(chip, count); ZV_ERROR_P(s))
        return s;
    list->initialised = 1;
    return ZV_OK;
}

// The slot is emptied right after the old record is freed, so a failed allocation leaves no
// pointer to freed memory behind. ZVI_MfcAllocate keeps the same order.
ZV_status ZVI_DfcAllocate(ZV_U32 chip)
{
    std::free(zvi::find<zvi::slot::Dfc>(chip));
    (void)zvi::install<zvi::slot::Dfc>(ZVI_SITE, chip, nullptr);
    auto *d = static_cast<ZVI_dfc_module *>(ZVI_dirty_malloc(sizeof(ZVI_dfc_module)));
    if (!d)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    std::memset(d, 0, sizeof *d);
    return zvi::install<zvi::slot::Dfc>(ZVI_SITE, chip, d);
}

ZV_status ZVI_MfcAllocate(ZV_U32 chip)
{
    if (ZVI_mfc_module *old = zvi::find<zvi::slot::Mfc>(chip)) {
        ZVI_PoolRelease(&old->pool);
        std::free(old->build_area);
        std::free(old);
    }
    (void)zvi::install<zvi::slot::Mfc>(ZVI_SITE, chip, nullptr);
    auto *m = static_cast<ZVI_mfc_module *>(ZVI_dirty_malloc(sizeof(ZVI_mfc_module)));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    std::memset(m, 0, sizeof *m);
    return zvi::install<zvi::slot::Mfc>(ZVI_SITE, chip, m);
}

ZV_status ZVI_IwUpptInitialize(ZV_U32 chip, ZV_U32 count)
{
    // Tested before the block is touched, so a refused count leaves the existing list in place.
    if (count > ZVI_IW_UPPT_MAX)
        return ZVI_ERROR(ZV_INVALID_IW_PROGRAMMABLE_FILTERS_EXCEEDED);
    ZVI_iw_uppt_block *b = ZVI_RegistryIwUpptBlockGet(chip);
    if (!b)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    std::free(b->entries);
    *b = ZVI_iw_uppt_block{0, 0xFFFF, 0xFFFF, static_cast<ZV_U16>(count), nullptr};
    if (count == 0)
        return ZV_OK;
    // One entry more than count, because the indices start at 1. A count of 256 gives 257 entries,
    // of which 1 to 255 go into the list.
    b->entries = static_cast<ZVI_iw_uppt_entry *>(std::calloc(count + 1, sizeof(ZVI_iw_uppt_entry)));
    if (!b->entries)
        return ZVI_ERROR(ZV_ERR_UPPT_REG_ALLOC_FAILED);
    /* A filter names its entry by one byte of its DFCT entry: entry 256
       would read as entry 0, so the list hands out 1..255 at most. */
    const ZV_U32 usable = count < ZVI_IW_UPPT_NAMED ? count : ZVI_IW_UPPT_NAMED;
    for (ZV_U32 i = 1; i <= usable; i++)
        b->entries[i].next = static_cast<ZV_U16>(i < usable ? i + 1 : 0xFFFF);
    b->head = 1;
    b->tail = static_cast<ZV_U16>(usable);
    b->initialised = 1;
    return ZV_OK;
}

ZV_status ZVI_IwPolicerInitialize(ZV_U32 chip, ZVI_iw_global_record *record, const ZV_iw_global *config)
{
    ZVI_iw_policer_block &p = record->iw_policer_block;
    init_policer_release(p);
    p = ZVI_iw_policer_block{};
    p.head = p.tail = -1;
    p.tables_16.head = p.tables_16.tail = p.tables_64.head = p.tables_64.tail = -1;
    if (config->policer_mode == 1 || config->policer_mode == 2) {
        ZV_U32 count = config->max_policers;
        // Zero means the count is derived from the aggregation limits, with no firmware feature
        // needed; a count set in the configuration must pass the feature check.
        if (count == 0)
            count = ZV_U32{record->iw_max.max_aggs} + record->iw_max.max_ext_aggs + ZVI_FLOW_AGG_RESERVED;
        else if (ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_IW_FEATURE_POLICERS) == 0)
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        /* All aggregation indices fit 18 bits; a policer count of that size is
           kept as the 16-bit limit would wrap it: the largest 16-bit count. */
        p.count = static_cast<ZV_U16>(count > 0xFFFFu ? 0xFFFFu : count);
        p.tables_16.count = config->policer_param_a;
        p.tables_64.count = config->policer_param_b;
        /* The policers meter against the software time stamps. */
        if (!ZVI_SwTimestampIsInitialized(chip)) {
            const ZV_feature_sw_timestamp ts{kPolicerTimestampPeriod};
            // A failure here returns before the mode bits below are set.
            if (ZV_status s = ZVI_SwTimestampInit(chip << ZVI_HANDLE_CHIP_SHIFT, &ts); ZV_ERROR_P(s))
                return s;
        }
    }
    // Mode 1 becomes 4 and mode 2 becomes 8; the OR leaves the other mode bits as they were.
    record->iw_modes |= ZV_U32{config->policer_mode} << 2;
    return ZV_OK;
}

ZV_status ZVI_IwPolicerCommit(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g)
        return ZV_OK;
    ZVI_iw_policer_block &p = g->iw_policer_block;
    // The counts are taken out before the block is zeroed, since the rebuild below needs them from
    // ZVI_IwPolicerInitialize.
    const ZV_U16 t16 = p.tables_16.count, t64 = p.tables_64.count;
    init_policer_release(p);
    const ZV_U16 count = p.count;
    p = ZVI_iw_policer_block{};
    p.head = p.tail = -1;
    p.count = count;
    p.tables_16.head = p.tables_16.tail = p.tables_64.head = p.tables_64.tail = -1;
    // One record per policer and per colour table, plus index 0, which is never put on the list:
    // 100 policers with 4 and 2 tables give 107 records, of which 1 to 106 are free.
    const ZV_U32 n = ZV_U32{count} + t16 + t64 + 1;
    p.policers = static_cast<ZVI_iw_policer *>(std::calloc(n, sizeof(ZVI_iw_policer)));
    if (!p.policers)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_REG_ALLOC_FAILED);
    for (ZV_U32 i = 1; i < n; i++) {
        p.policers[i].next = i + 1 < n ? static_cast<ZV_S32>(i + 1) : -1;
        if (p.head < 0)
            p.head = static_cast<ZV_S32>(i);
        p.tail = static_cast<ZV_S32>(i);
    }
    p.initialised = 1;
    if (ZV_status s = tcm_nodes(p.tables_16, t16); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = tcm_nodes(p.tables_64, t64); ZV_ERROR_P(s))
        return s;
    uintptr_t *bases = g->iw_bases;
    // Zeroed first so that, with policers off, the closing ZVI_TaResBSet writes 0 and not an
    // address from an earlier commit.
    bases[ZVI_IW_BASE_POLICER_ENTRIES] = bases[ZVI_IW_BASE_POLICER_ENTRIES + 1] = 0;
    if (g->iw_modes & ZVI_IW_MODE_POLICER) {
        const uintptr_t host = chip_block(chip, kPolicerBus, uint64_t{n} * kPolicerEntry, kPolicerEntry);
        if (!host)
            return ZVI_ERROR(ZV_ERR_IW_POLICER_ALLOCATION);
        bases[ZVI_IW_BASE_POLICER_ENTRIES] = ZVI_get_zelbus_from_host(chip, kPolicerBus, host);
        bases[ZVI_IW_BASE_POLICER_ENTRIES + 1] = host;
        if (ZV_status s = tcm_area(chip, p.tables_16, kTcm16Table); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = tcm_area(chip, p.tables_64, kTcm64Table); ZV_ERROR_P(s))
            return s;
    }
    return ZVI_TaResBSet(ta(chip), kPolicerTa, ZV_U32(bases[ZVI_IW_BASE_POLICER_ENTRIES]));
}

ZV_status ZVI_IwLpmInitialize(ZV_U32 chip, ZV_U32 reserved, ZV_U32 tables, ZV_U32 flows, ZV_U32 options)
{
    lpm_release(chip);
    if (!(options == 1 || (options & ZV_IW_LPM_IPV4)))
        reserved = 0;
    // Zero tables is an error only with the DFC option; otherwise the chip is left without a
    // classifier record.
    if (tables == 0)
        return (options & ZV_IW_LPM_DFC) ? ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION) : ZV_status{ZV_OK};
    const ZV_U32 total = tables + reserved;
    if (total >= ZVI_IW_LPM_MAX_TABLES)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    ZVI_classifier *&slot = classifier_slot(chip);
    auto *c = static_cast<ZVI_classifier *>(std::calloc(1, sizeof(ZVI_classifier)));
    if (!c)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    // Stored before its arrays exist, so that after a failure below the next lpm_release finds the
    // partly built record. Until the end is reached, initialised stays 0.
    slot = c;
    c->head = c->tail = -1;
    c->flows = flows;
    /* Index i uses record i - 1 when nothing is reserved; index 0 is never
       handed out, so the records and links cover indices 0 .. total. */
    c->count = reserved ? total : tables + 1;
    c->tables = static_cast<ZVI_lpm_table_record *>(std::calloc(c->count, sizeof(ZVI_lpm_table_record)));
    c->links = static_cast<ZV_S32 *>(std::calloc(c->count, sizeof(ZV_S32)));
    if (!c->tables || !c->links)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    c->lpm_flows = static_cast<ZVI_lpm_flow_block *>(std::calloc(1, sizeof(ZVI_lpm_flow_block)));
    if (!c->lpm_flows)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    if (ZV_status s = ZVI_IwLpmDfcIPv4Initialize(c->lpm_flows, flows); ZV_ERROR_P(s))
        return s;
    // With 4 tables and 3 reserved, total is 7 and the chain first covers 1 to 6; the second loop
    // then moves head to 3, leaving 3 to 6, the 4 tables asked for. With none reserved, the chain
    // is simply 1 to 4.
    const ZV_U32 last = reserved ? total - 1 : tables;
    for (ZV_U32 i = 1; i <= last; i++) {
        c->links[i] = i < last ? static_cast<ZV_S32>(i + 1) : -1;
        if (c->head < 0)
            c->head = static_cast<ZV_S32>(i);
        c->tail = static_cast<ZV_S32>(i);
    }
    /* Indices 1 .. reserved - 1 stay with the bridging systems' own tables. */
    for (ZV_U32 i = 1; i < reserved && c->head >= 0; i++) {
        c->head = c->links[c->head];
        if (c->head < 0)
            c->tail = -1;
    }
    c->initialised = 1;
    return ZV_OK;
}

ZV_status ZVI_IwFlowRuleStatInitialize(ZVI_iw_global_record *record, ZV_U32 max, ZV_U32 modes)
{
    if (max & 0x8000u)
        return ZVI_ERROR(ZV_ERR_ILLEGAL_MAX_FLOW_RULE_STAT);
    return indexed_initialize(record->iw_flow_rule_stat_block, max, (modes & ZVI_IW_MODE_FLOW_RULE_STATS) != 0,
                              ZV_ERR_IW_FLOW_RULE_STAT_ALLOCATION);
}

ZV_status ZVI_IwFlowRuleStatCommit(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    // Returns before ZVI_TaResBSet, so without the record, the mode or entries the TA word is not
    // written.
    if (!g || !(g->iw_modes & ZVI_IW_MODE_FLOW_RULE_STATS) || g->iw_flow_rule_stat_block.max == 0)
        return ZV_OK;
    return indexed_commit(chip, g->iw_flow_rule_stat_block, kFlowRuleStatEntry, kFlowRuleStatBus, kFlowRuleStatTa,
                          ZV_ERR_IW_FLOW_RULE_STAT_ALLOCATION);
}

ZV_status ZVI_IwDfcIndirectActionInitialize(ZVI_iw_global_record *record, ZV_U32 max, ZV_U32 modes)
{
    return indexed_initialize(record->iw_indirect_action_block, max, (modes & ZVI_IW_MODE_INDIRECT_ACTIONS) != 0,
                              ZV_ERR_IW_INDIRECT_ACTION_ALLOCATION);
}

ZV_status ZVI_IwDfcIndirectActionTableCommit(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g || !(g->iw_modes & ZVI_IW_MODE_INDIRECT_ACTIONS) || g->iw_indirect_action_block.max == 0)
        return ZV_OK;
    return indexed_commit(chip, g->iw_indirect_action_block, kIndirectActionEntry, kIndirectActionBus,
                          kIndirectActionTa, ZV_ERR_IW_INDIRECT_ACTION_ALLOCATION);
}

ZV_status ZVI_CongestionV1Allocate(ZV_U32 chip)
{
    uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (!bases)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    const uintptr_t host = chip_block(chip, kCongV1Bus, ZVI_CONG_V1_TABLE, 8);
    if (!host)
        return ZVI_ERROR(ZV_ERR_IW_CONG_PT_ALLOCATION);
    const ZV_U32 bus = ZVI_get_zelbus_from_host(chip, kCongV1Bus, host);
    bases[ZVI_IW_BASE_CONGESTION_V1] = bus;
    bases[ZVI_IW_BASE_CONGESTION_V1 + 1] = host;
    return ZVI_TaResBSet(ta(chip), kCongV1Ta, bus);
}

// Nulls each pointer it frees, because the initialise steps free the old array first and would
// otherwise free it twice. The record itself stays with the caller.
void ZVI_IwInitPartsRelease(ZVI_iw_global_record *record)
{
    init_policer_release(record->iw_policer_block);
    std::free(record->iw_uppt_block.entries);
    record->iw_uppt_block.entries = nullptr;
    std::free(record->iw_flow_rule_stat_block.entries);
    record->iw_flow_rule_stat_block.entries = nullptr;
    std::free(record->iw_indirect_action_block.entries);
    record->iw_indirect_action_block.entries = nullptr;
}

void ZVI_IwClassifierRecordsRelease(ZV_U32 chip)
{
    lpm_release(chip);
    ZVI_MfcRelease(chip);
    if (ZVI_mfc_module *m = zvi::find<zvi::slot::Mfc>(chip)) {
        ZVI_PoolRelease(&m->pool);
        std::free(m->build_area);
        std::free(m->routing_active);
        std::free(m->bridging_active);
        std::free(m);
        (void)zvi::install<zvi::slot::Mfc>(ZVI_SITE, chip, nullptr);
    }
    // A chip without a DFC record needs no test, as free accepts null.
    std::free(zvi::find<zvi::slot::Dfc>(chip));
    (void)zvi::install<zvi::slot::Dfc>(ZVI_SITE, chip, nullptr);
}

} // extern "C"
