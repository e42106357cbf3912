/*
 * LPM tables, their prefix flows and the LPM first levels (see zvi_iw_lpm.h).
 *
 * A table index is free (on the classifier's free list), created (record
 * flags bit 1) or reserved (indices 1 .. routing systems - 1, never handed
 * out). A prefix flow record is free or in use; an in-use record names its
 * table and holds one committed use of its aggregation.
 *
 *     free --ZV_IwLpmTableCreate / bridging create--> created
 *     created --ZV_IwLpmTableDelete (no class filter, no flow)--> free
 *
 * Invariants:
 *  1. Only a created index is modified, deleted or given flows; a failed
 *     create leaves its index free and not created.
 *  2. A table's flow count is the number of in-use flow records naming it.
 *  3. A prefix flow is in its table's trie exactly while its record is in use.
 *  4. An in-use flow record is in the flow block's key index under the hash
 *     of its table and prefix (which no modify changes); a given-back one is
 *     not.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_lpm"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_lpm.h"

#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_registry_iw.h"

namespace {

constexpr ZV_U32 kFeatureLpm = 44;
constexpr ZV_U32 kTableCreated = 0x2;
/* the first-level default result is the default aggregation's index (a
   mode of data without pass gives result 0: the chip names no aggregation) */
constexpr ZV_U32 kTableDefaultNamed = 0x4;
constexpr ZV_U32 kAggregationClass = ZVI_HANDLE_IW_FLOW_AGG;
constexpr ZV_U32 kProtectionType = 29;
constexpr ZV_U32 kMaskAggregation = 0x1;
constexpr ZV_U32 kMaskMode = 0x8;
constexpr ZV_U32 kRegisterMode = 1;
constexpr ZV_U32 kWriteThrough = 0;
constexpr ZV_U32 kModeNeedsAggregation = ZV_IW_LPM_MODE_PASS | ZV_IW_LPM_MODE_B7;
constexpr ZV_U32 kHostAreaPerLevel = 2 * ZVI_LPM_TABLE_BYTES;
constexpr ZV_U32 kHostAreaPerLevel64 = 2 * ZVI_LPM_TABLE_BYTES_64;

ZVI_classifier *classifier_of(ZV_U32 chip)
{
    ZVI_registry_chip *b = ZVI_RegistryChipBlockGet(chip);
    return b ? b->classifier : nullptr;
}

/* Process mode: 0 is taken as pass. */
ZV_U8 effective_mode(ZV_U8 mode) { return mode ? mode : ZV_IW_LPM_MODE_PASS; }

/* @return ZV_ERR_INVALID_PROCESS_MODE unless the mode is one the firmware takes */
ZV_status check_mode(ZV_U32 m)
{
    const ZV_U32 any = ZV_IW_LPM_MODE_PASS | ZV_IW_LPM_MODE_B1 | ZV_IW_LPM_MODE_DATA | ZV_IW_LPM_MODE_B7;
    if (!(m & any))
        return ZVI_ERROR(ZV_ERR_INVALID_PROCESS_MODE);
    if ((m & ZV_IW_LPM_MODE_B1) && (m & (ZV_IW_LPM_MODE_PASS | ZV_IW_LPM_MODE_DATA | ZV_IW_LPM_MODE_B7)))
        return ZVI_ERROR(ZV_ERR_INVALID_PROCESS_MODE);
    if ((m & ZV_IW_LPM_MODE_DATA) && !(m & kModeNeedsAggregation))
        return ZVI_ERROR(ZV_ERR_INVALID_PROCESS_MODE);
    return ZV_OK;
}

/* A protection aggregation of a 1+1 hierarchy may not be pointed at
   directly. Protection aggregations are made by the routing family's
   module; until it is built no aggregation of that type exists, so a
   handle of that type names none and is refused as one. */
ZV_status check_protection(ZV_handle aggregation)
{
    if (zvi::handle_class(aggregation) != kAggregationClass || zvi::handle_subtype(aggregation) != kProtectionType)
        return ZV_OK;
    if (!ZVI_IwFlowAggEntryInUse(aggregation))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_1_PLUS_1_CANT_BE_POINTED_DIRECTLY);
}

/* The result a prefix or default leads to: the aggregation's index, 0 for a
   data pointer without pass. */
ZV_U16 result_of(ZV_handle aggregation, ZV_U32 mode)
{
    if ((mode & ZV_IW_LPM_MODE_DATA) && !(mode & ZV_IW_LPM_MODE_PASS))
        return 0;
    return static_cast<ZV_U16>(aggregation & 0xFFFF);
}

/* The created table of a decoded handle, NULL when the index is not one. */
ZVI_lpm_table_record *created_table(ZV_U32 chip, ZV_U32 index)
{
    ZVI_classifier *c = classifier_of(chip);
    if (!c || !c->initialised || index == 0 || index >= c->count || !(c->tables[index].flags & kTableCreated))
        return nullptr;
    return &c->tables[index];
}

/* A table handle's created record (class 30 subtype 2 checked by the caller). */
ZVI_lpm_table_record *created_table(ZV_handle table)
{
    const auto h = zvi::decode(table, zvi::class_set(ZVI_HANDLE_IW_OBJECT));
    if (!h || h->subtype != ZVI_LPM_TABLE_SUBTYPE)
        return nullptr;
    return created_table(h->chip, h->index);
}

/* Index back at the tail of the table free list. */
void give_table(ZVI_classifier &c, ZV_U32 index)
{
    c.links[index] = -1;
    if (c.tail < 0)
        c.head = static_cast<ZV_S32>(index);
    else
        c.links[c.tail] = static_cast<ZV_S32>(index);
    c.tail = static_cast<ZV_S32>(index);
}

ZVI_lpm_flow_block *flow_block_of(ZV_U32 chip)
{
    ZVI_classifier *c = classifier_of(chip);
    return c ? c->lpm_flows : nullptr;
}

void give_flow(ZVI_lpm_flow_block &b, ZV_U32 index)
{
    ZVI_KeyIndexClear(&b.keys, index);
    ZVI_lpm_flow_record &r = b.flows[index];
    r.flags = 0;
    r.next = -1;
    r.aggregation = r.data = r.table = 0;
    if (b.tail < 0)
        b.head = static_cast<ZV_S32>(index);
    else
        b.flows[b.tail].next = static_cast<ZV_S32>(index);
    b.tail = static_cast<ZV_S32>(index);
}

/* The aggregation a default result names: the default's handle when the
   result is its index, nothing for a result of 0 (data without pass). */
std::optional<zvi::names::Object> default_name(ZV_handle aggregation, ZV_U16 result)
{
    return result != 0 ? zvi::iw::names::name_of(aggregation, kAggregationClass) : std::nullopt;
}

/* The aggregation a created table's default names now. */
std::optional<zvi::names::Object> kept_default(const ZVI_lpm_table_record &r)
{
    if (!(r.flags & kTableDefaultNamed))
        return std::nullopt;
    return zvi::iw::names::name_of(r.default_aggregation, kAggregationClass);
}

/* A default the table will name must be a live aggregation. */
ZV_status default_live(ZV_handle aggregation, ZV_U16 result)
{
    if (default_name(aggregation, result) && !zvi::iw::names::live(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    return ZV_OK;
}

void use_add(ZV_handle aggregation, int delta)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (!e)
        return;
    if (delta > 0)
        e->committed_uses++;
    else if (e->committed_uses > 0)
        e->committed_uses--;
}

ZVI_lpm_prefix prefix_of(const ZVI_lpm_prefix_record &p, ZV_handle aggregation, ZV_U32 data)
{
    ZVI_lpm_prefix x{};
    x.key_high = p.address;
    x.mask_high = p.mask;
    x.result = result_of(aggregation, p.process_mode);
    x.flags = ZVI_LpmResultFlags(p.process_mode);
    x.data = (p.process_mode & ZV_IW_LPM_MODE_DATA) ? data : 0;
    return x;
}

/* The first levels of one geometry: chip area, host area, node pool. */
ZV_status first_levels(ZV_U32 chip, ZVI_iw_global_record *record, ZV_U32 base_word, ZV_U32 levels, ZV_U32 below,
                       ZV_U32 chip_bytes, ZV_U32 host_bytes, ZV_U32 slots, ZV_U32 nodes, uintptr_t *host_area)
{
    /* Without routing systems the first index is 1. The firmware finds index
       i at base + i levels, so the unused levels below the first are
       allocated too: the base is then an address of the bus (a base below
       its allocation could lie outside the bus the TA registers name). */
    const uint64_t size = uint64_t{levels + below} * chip_bytes;
    if (levels == 0 || size > UINT32_MAX)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    const uintptr_t host = ZVI_host_malloc(chip, ZVI_LPM_VBUS, ZV_U32(size), 8);
    if (!host)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    (void)ZVI_memclr(host, ZV_U32(size));
    auto *area = static_cast<ZV_U8 *>(std::calloc(levels + below, host_bytes));
    if (!area)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    if (!ZVI_LpmTreesMake(chip)) {
        std::free(area);
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    }
    *host_area = reinterpret_cast<uintptr_t>(area);
    record->iw_bases[base_word] = ZVI_get_zelbus_from_host(chip, ZVI_LPM_VBUS, host);
    record->iw_bases[base_word + 1] = host;
    record->iw_bases[base_word + 2] = *host_area;
    if (nodes == 0)
        return ZV_OK;
    return ZVI_LpmNodePoolCreate(chip, slots, nodes, 0, 0);
}

} // namespace

extern "C" {

/* ---- first levels ---------------------------------------------------------- */

ZV_status ZVI_IwLpmIPv4Alloc(ZV_U32 chip, ZVI_iw_global_record *record)
{
    const ZV_U32 routing = record->iw_max.routing_systems;
    const ZV_U32 levels = routing + record->iw_max.lpm_bridging_limit;
    const ZV_U32 below = routing ? 0 : 1;
    uintptr_t area = 0;
    const ZV_status s = first_levels(chip, record, ZVI_IW_BASE_LPM_IPV4, levels, below, ZVI_LPM_TABLE_BYTES,
                                     kHostAreaPerLevel, ZVI_LPM_NODE_32, record->iw_max.lpm_ipv4_size, &area);
    /* A host area made before a later step failed is still recorded, so the
       release frees it. */
    if (area) {
        ZVI_lpm_trees *t = ZVI_LpmTrees(chip);
        t->ipv4_host_area = area;
        t->ipv4_first = below;
        t->ipv4_levels = levels;
    }
    return s;
}

ZV_status ZVI_IwLpmIPv6Alloc(ZV_U32 chip, ZVI_iw_global_record *record)
{
    const ZV_U32 levels = record->iw_max.routing_systems;
    uintptr_t area = 0;
    const ZV_status s = first_levels(chip, record, ZVI_IW_BASE_LPM_IPV6, levels, 0, ZVI_LPM_TABLE_BYTES_64,
                                     kHostAreaPerLevel64, ZVI_LPM_NODE_64, record->iw_max.lpm_ipv6_size, &area);
    if (area) {
        ZVI_lpm_trees *t = ZVI_LpmTrees(chip);
        t->ipv6_host_area = area;
        t->ipv6_levels = levels;
    }
    return s;
}

ZV_status ZVI_LpmTableTrie(ZV_U32 chip, ZV_U32 index, ZVI_lpm_trie *out)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    ZVI_lpm_trees *t = ZVI_LpmTrees(chip);
    if (!bases || !t || !bases[ZVI_IW_BASE_LPM_IPV4 + 1] || !t->ipv4_levels)
        return ZVI_ERROR(ZV_ERR_IW_LPM_NOT_ALLOCATED);
    if (index < t->ipv4_first || index - t->ipv4_first >= t->ipv4_levels)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    const uintptr_t area = t->ipv4_host_area + uintptr_t{index} * kHostAreaPerLevel;
    out->chip = chip;
    out->key_bits = 32;
    out->table = bases[ZVI_IW_BASE_LPM_IPV4 + 1] + uintptr_t{index} * ZVI_LPM_TABLE_BYTES;
    out->companions = reinterpret_cast<ZVI_lpm_companion *>(area);
    out->entries = reinterpret_cast<ZVI_lpm_entry *>(out->companions + ZVI_LPM_FIRST_LEVEL_32);
    return ZV_OK;
}

void ZVI_IwLpmRelease(ZV_U32 chip)
{
    if (ZVI_classifier *c = classifier_of(chip); c && c->lpm_flows) {
        std::free(c->lpm_flows->flows);
        std::free(c->lpm_flows->prefixes);
        ZVI_KeyIndexRelease(&c->lpm_flows->keys);
        std::free(c->lpm_flows);
        c->lpm_flows = nullptr;
    }
    ZVI_lpm_trees *t = ZVI_LpmTrees(chip);
    if (!t)
        return;
    for (ZVI_lpm_pool &p : t->pools)
        std::free(p.blocks);
    if (t->ipv4_levels)
        std::free(reinterpret_cast<void *>(t->ipv4_host_area));
    if (t->ipv6_levels)
        std::free(reinterpret_cast<void *>(t->ipv6_host_area));
    std::free(t);
    (void)zvi::install<zvi::slot::LpmTrees>(ZVI_SITE, chip, nullptr);
}

/* ---- tables ----------------------------------------------------------------- */

ZV_status ZVI_IwLpmTableCreate(ZV_U32 chip, ZV_handle table, const ZV_iw_ipv4_lpm_dfc *config)
{
    const ZV_U32 index = zvi::handle_index(table);
    ZVI_classifier *c = classifier_of(chip);
    if (!c || !c->initialised || index == 0 || index >= c->count)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    ZVI_lpm_table_record &r = c->tables[index];
    ZVI_lpm_trie trie{};
    if (ZV_status s = ZVI_LpmTableTrie(chip, index, &trie); ZV_ERROR_P(s))
        return s;
    const ZV_U8 mode = effective_mode(config->process_mode);
    const ZV_U16 result = result_of(config->default_aggregation, mode);
    zvi::names::Retarget name(chip, zvi::names::of_handle(table), std::nullopt,
                              default_name(config->default_aggregation, result));
    if (ZV_status s = default_live(config->default_aggregation, result); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = name.take(ZVI_SITE); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_InitTree(&trie, result, mode, config->data); ZV_ERROR_P(s))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    r.flags = (r.flags & ~kTableDefaultNamed) | kTableCreated | (result != 0 ? kTableDefaultNamed : 0);
    r.default_aggregation = config->default_aggregation;
    r.flows = 0;
    name.keep();
    return ZV_OK;
}

ZV_handle ZV_IwLpmTableCreate(ZV_U32 chip, ZV_U32 unused, ZV_iw_ipv4_lpm_dfc *config)
{
    (void)unused;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureLpm))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (!bases || (!bases[ZVI_IW_BASE_LPM_IPV4] && !bases[ZVI_IW_BASE_LPM_IPV4 + 1]))
        return ZVI_ERROR(ZV_ERR_IW_LPM_NOT_ALLOCATED);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    config->process_mode = effective_mode(config->process_mode);
    if (ZV_status s = check_mode(config->process_mode); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = check_protection(config->default_aggregation); ZV_ERROR_P(s))
        return s;
    if (zvi::handle_class(config->default_aggregation) != kAggregationClass &&
        (config->process_mode & kModeNeedsAggregation))
        return ZVI_ERROR(ZV_ERR_MUST_SPECIFY_DEFAULT_LPM_TREATMENT);
    return ZVI_IwLpmTableTake(chip, 1, config);
}

ZV_handle ZVI_IwLpmTableTake(ZV_U32 chip, ZV_U8 api_created, const ZV_iw_ipv4_lpm_dfc *config)
{
    ZVI_classifier *c = classifier_of(chip);
    if (!c || !c->initialised || c->head < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IW_LPM_DFC);
    const ZV_U32 index = static_cast<ZV_U32>(c->head);
    c->head = c->links[index];
    if (c->head < 0)
        c->tail = -1;
    const ZV_handle table = zvi::handle_make(ZVI_HANDLE_IW_OBJECT, ZVI_LPM_TABLE_SUBTYPE, chip, index);
    c->tables[index].api_created = api_created;
    if (ZV_status s = ZVI_IwLpmTableCreate(chip, table, config); ZV_ERROR_P(s)) {
        ZVI_IwLpmTableGive(table);
        return s;
    }
    return table;
}

void ZVI_IwLpmTableGive(ZV_handle table)
{
    ZVI_classifier *c = classifier_of(zvi::handle_chip(table));
    const ZV_U32 index = zvi::handle_index(table);
    if (!c || !c->initialised || index == 0 || index >= c->count)
        return;
    (void)zvi::names::drop_all(zvi::handle_chip(table), zvi::names::of_handle(table)); /* its default */
    c->tables[index].flags &= ~kTableCreated;
    c->tables[index].api_created = 0;
    give_table(*c, index);
}

ZV_U32 ZVI_IwLpmTableCreated(ZV_handle table) { return created_table(table) ? 1u : 0u; }

ZV_status ZVI_IwLpmTableDfcUse(ZV_handle table, ZV_S32 delta)
{
    ZVI_lpm_table_record *r = created_table(table);
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (delta > 0)
        r->dfc_users++;
    else if (r->dfc_users > 0)
        r->dfc_users--;
    return ZV_OK;
}

ZV_U32 ZVI_IwLpmTableUsers(ZV_handle table)
{
    const ZVI_lpm_table_record *r = created_table(table);
    return r ? r->flows + r->dfc_users : 0;
}

} // extern "C"

namespace {

/* Modify and delete: the created table a handle names, under the lock. */
template <typename Work> ZV_status with_table(const zvi::Site &site, ZV_handle table, Work &&work)
{
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    const auto h = zvi::decode(site, table, zvi::class_set(ZVI_HANDLE_IW_OBJECT), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    ZVI_lpm_table_record *r = h->subtype == ZVI_LPM_TABLE_SUBTYPE ? created_table(h->chip, h->index) : nullptr;
    if (!r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    return work(*r, *h);
}

} // namespace

extern "C" {

ZV_status ZV_IwLpmTableModify(ZV_handle table, ZV_U32 mode, ZV_iw_ipv4_lpm_dfc *config)
{
    const zvi::Site site = ZVI_SITE;
    if (mode != kRegisterMode)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    return with_table(site, table, [&](ZVI_lpm_table_record &r, const zvi::Handle &h) {
        if (!config)
            return zvi::raise(site, ZV_ERR_CONFIG);
        if (config->process_mode == 0)
            config->process_mode = ZV_IW_LPM_MODE_PASS;
        else if (ZV_status s = check_mode(config->process_mode); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = check_protection(config->default_aggregation); ZV_ERROR_P(s))
            return s;
        if (zvi::handle_class(config->default_aggregation) != kAggregationClass &&
            (config->process_mode & kModeNeedsAggregation))
            return zvi::raise(site, ZV_ERR_MUST_SPECIFY_DEFAULT_LPM_TREATMENT);
        ZVI_lpm_trie trie{};
        if (ZV_status s = ZVI_LpmTableTrie(h.chip, h.index, &trie); ZV_ERROR_P(s))
            return s;
        const ZV_U16 result = result_of(config->default_aggregation, config->process_mode);
        const ZV_U16 flags = ZVI_LpmResultFlags(config->process_mode);
        const ZVI_lpm_companion &d = trie.companions[0];
        if (d.result == result && (d.flags & 0x1F) == flags)
            return zvi::raise(site, ZV_ERR_IW_LPM_ERROR);
        const ZV_U32 data = (config->process_mode & ZV_IW_LPM_MODE_DATA) ? config->data : 0;
        zvi::names::Retarget name(h.chip, zvi::names::of_handle(table),
                                  kept_default(r),
                                  default_name(config->default_aggregation, result));
        if (ZV_status s = default_live(config->default_aggregation, result); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = name.take(site); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_IwSetDefaultAction(&trie, result, flags, data); ZV_ERROR_P(s))
            return s;
        r.default_aggregation = config->default_aggregation;
        r.flags = (r.flags & ~kTableDefaultNamed) | (result != 0 ? kTableDefaultNamed : 0);
        name.keep();
        return ZV_status{ZV_OK};
    });
}

ZV_status ZV_IwLpmTableDelete(ZV_handle table)
{
    const zvi::Site site = ZVI_SITE;
    return with_table(site, table, [&](ZVI_lpm_table_record &r, const zvi::Handle &h) {
        if (r.dfc_users)
            return zvi::raise(site, ZV_ERR_IW_LPM_DFC_IN_USE);
        if (r.flows)
            return zvi::raise(site, ZV_ERR_IW_FLOWS_NOT_RELEASED);
        /* a bridging system's own table goes with its system */
        if (ZV_status s = zvi::iw::names::unnamed(site, h.chip, zvi::names::of_handle(table), ZV_ERR_IW_LPM_DFC_IN_USE);
            ZV_ERROR_P(s))
            return s;
        ZVI_IwLpmTableGive(zvi::handle_make(ZVI_HANDLE_IW_OBJECT, ZVI_LPM_TABLE_SUBTYPE, h.chip, h.index));
        return ZV_status{ZV_OK};
    });
}

/* ---- prefix flows ------------------------------------------------------------- */

ZV_status ZVI_IwLpmDfcIPv4Initialize(ZVI_lpm_flow_block *block, ZV_U32 flows)
{
    if (flows == 0)
        return ZV_OK;
    if (flows >= ZVI_LPM_MAX_FLOWS)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    block->flows = static_cast<ZVI_lpm_flow_record *>(std::calloc(flows, sizeof(ZVI_lpm_flow_record)));
    if (!block->flows)
        return ZVI_ERROR(ZV_ERR_FREE_GENERAL_REG_ALLOC_FAILED);
    block->prefixes = static_cast<ZVI_lpm_prefix_record *>(std::calloc(flows, sizeof(ZVI_lpm_prefix_record)));
    if (!block->prefixes || !ZVI_KeyIndexInit(&block->keys, flows)) {
        std::free(block->flows);
        std::free(block->prefixes);
        block->flows = nullptr;
        block->prefixes = nullptr;
        return ZVI_ERROR(ZV_ERR_ROUTE_REG_ALLOC_FAILED);
    }
    for (ZV_U32 i = 0; i < flows; i++) {
        block->flows[i].prefix = &block->prefixes[i];
        block->flows[i].next = i + 1 < flows ? static_cast<ZV_S32>(i + 1) : -1;
    }
    block->head = 0;
    block->tail = static_cast<ZV_S32>(flows - 1);
    block->count = flows;
    block->initialised = 1;
    return ZV_OK;
}

} // extern "C"

namespace {

/* The checks and the trie work of a create or modify. */
[[gnu::noinline]] ZV_status ZVI_IwLpmDfcIpv4FlowModifyInternal(ZV_U32 chip, ZV_U32 table_index, ZVI_lpm_flow_record &f, bool create, ZV_U32 mode,
                               ZV_U32 mask, ZV_iw_lpm_flow &cfg, bool api_table)
{
    cfg.process_mode = effective_mode(cfg.process_mode);
    /* The prefix record as it will be: it is stored only once every check
       has passed, so a refused modify leaves the flow's mode as it was. */
    ZVI_lpm_prefix_record p = *f.prefix;
    if (mask & kMaskMode) {
        if (ZV_status s = check_mode(cfg.process_mode); ZV_ERROR_P(s))
            return s;
        p.process_mode = cfg.process_mode;
    }
    if ((mask & (kMaskAggregation | kMaskMode)) && (p.process_mode & kModeNeedsAggregation)) {
        if (zvi::handle_class(cfg.aggregation) != kAggregationClass || zvi::handle_chip(cfg.aggregation) != chip ||
            !ZVI_IwFlowAggEntryInUse(cfg.aggregation))
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
        if (api_table && zvi::handle_subtype(cfg.aggregation) == ZVI_FLOW_AGG_TYPE_GENERIC)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
        if (ZV_status s = check_protection(cfg.aggregation); ZV_ERROR_P(s))
            return s;
    }
    ZVI_lpm_trie trie{};
    if (ZV_status s = ZVI_LpmTableTrie(chip, table_index, &trie); ZV_ERROR_P(s))
        return s;
    if (create) {
        /* Only the prefix's own bits are kept. */
        p.mask = cfg.mask;
        p.address = cfg.address & cfg.mask;
        const ZVI_lpm_prefix x = prefix_of(p, cfg.aggregation, cfg.data);
        if (ZV_status s = ZVI_LpmNodeInsert(&trie, &x); ZV_ERROR_P(s))
            return s;
        *f.prefix = p;
        f.aggregation = cfg.aggregation;
        f.data = cfg.data;
        use_add(f.aggregation, +1);
        f.flags |= ZVI_LPM_FLOW_CHANGED;
        return ZV_OK;
    }
    if (!(mask & kMaskAggregation)) {
        *f.prefix = p;
        return ZV_OK;
    }
    if (!(p.process_mode & kModeNeedsAggregation))
        return ZVI_ERROR(ZV_ERR_IW_LPM_FLOW_PROCESS_MODE_PASS_DISABLED);
    if (mode != kWriteThrough)
        return ZVI_ERROR(ZV_ERR_IW_NOT_WRITE_THROUGH_COMMAND);
    if (cfg.aggregation == f.aggregation) {
        *f.prefix = p;
        return ZV_OK;
    }
    const ZVI_lpm_prefix x = prefix_of(p, cfg.aggregation, f.data);
    if (ZV_status s = ZVI_LpmNodeInsert(&trie, &x); ZV_ERROR_P(s))
        return s;
    *f.prefix = p;
    use_add(f.aggregation, -1);
    use_add(cfg.aggregation, +1);
    f.aggregation = cfg.aggregation;
    return ZV_OK;
}

ZV_U32 prefix_hash(ZV_handle table, ZV_U32 address, ZV_U32 mask)
{
    const ZV_U32 words[3] = {table, address, mask};
    return ZVI_KeyIndexHash(words, 3);
}

/* Whether a flow of the table (enabled or not) holds the prefix. */
bool prefix_held(const ZVI_lpm_flow_block &b, ZV_handle table, ZV_U32 address, ZV_U32 mask)
{
    return zvi::key_index_any(b.keys, prefix_hash(table, address, mask), [&](ZV_U32 i) {
        if (i >= b.count)
            return false;
        const ZVI_lpm_flow_record &o = b.flows[i];
        return (o.flags & ZVI_LPM_FLOW_IN_USE) && o.table == table && o.prefix && o.prefix->mask == mask &&
               o.prefix->address == address;
    });
}

/* The in-use record of a flow handle of this table, else NULL. */
ZVI_lpm_flow_record *flow_of(ZVI_lpm_flow_block *b, ZV_handle table, ZV_handle flow, ZV_U32 *index)
{
    const auto h = zvi::decode(flow, zvi::class_set(ZVI_HANDLE_IW_FLOW));
    if (!b || !b->initialised || !h || h->chip != zvi::handle_chip(table) || (h->subtype != 8 && h->subtype != 9) ||
        h->index >= b->count)
        return nullptr;
    *index = h->index;
    return &b->flows[h->index];
}

} // namespace

extern "C" {

ZV_handle ZVI_IwLpmDfcIPv4FlowModify(ZV_handle table, ZV_handle flow, ZV_U32 type, ZV_U32 mode, ZV_U32 mask,
                                     void *config)
{
    if (zvi::handle_class(table) != ZVI_HANDLE_IW_OBJECT || zvi::handle_subtype(table) != ZVI_LPM_TABLE_SUBTYPE)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    ZVI_lpm_table_record *t = created_table(table);
    if (!t)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    auto &cfg = *static_cast<ZV_iw_lpm_flow *>(config);
    const ZV_U32 chip = zvi::handle_chip(table), table_index = zvi::handle_index(table);
    ZVI_lpm_flow_block *b = flow_block_of(chip);
    const bool create = flow == 0; /* a modify names the flow it changes */
    ZV_U32 index = 0;
    ZVI_lpm_flow_record *f = nullptr;
    if (create) {
        if (type != 8 && type != 9)
            return ZVI_ERROR(ZV_ERR_BAD_FLOW_TYPE);
        if (!b || !b->initialised)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_UNINITIALIZED);
        if (b->head < 0)
            return ZVI_ERROR(ZV_ERR_NO_FREE_FLOW);
        /* The trie holds a prefix once: a second flow of it would take the
           first one's result over, and the first delete would take it out
           from under the second. */
        if (prefix_held(*b, table, cfg.address & cfg.mask, cfg.mask))
            return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
        index = static_cast<ZV_U32>(b->head);
        f = &b->flows[index];
        b->head = f->next;
        if (b->head < 0)
            b->tail = -1;
        f->next = -1;
        f->flags = ZVI_LPM_FLOW_IN_USE;
        f->table = table;
        t->flows++;
    } else {
        f = flow_of(b, table, flow, &index);
        if (!f || !(f->flags & ZVI_LPM_FLOW_IN_USE) || f->table != table)
            return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    if (ZV_status s = ZVI_IwLpmDfcIpv4FlowModifyInternal(chip, table_index, *f, create, mode, mask, cfg, t->api_created == 1);
        ZV_ERROR_P(s)) {
        if (create) {
            give_flow(*b, index);
            t->flows--;
        }
        return s;
    }
    if (create)
        ZVI_KeyIndexSet(&b->keys, index, prefix_hash(table, f->prefix->address, f->prefix->mask));
    return create ? zvi::handle_make(ZVI_HANDLE_IW_FLOW, type, chip, index) : ZV_status{ZV_OK};
}

ZV_status ZVI_IwLpmDfcIPv4FlowDelete(ZV_handle table, ZV_handle flow)
{
    ZVI_lpm_table_record *t = created_table(table);
    if (!t)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(table);
    ZVI_lpm_flow_block *b = flow_block_of(chip);
    ZV_U32 index = 0;
    ZVI_lpm_flow_record *f = flow_of(b, table, flow, &index);
    if (!f)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!(f->flags & ZVI_LPM_FLOW_IN_USE))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_UNINITIALIZED);
    if (f->table != table)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!(f->flags & ZVI_LPM_FLOW_DISABLED)) {
        ZVI_lpm_trie trie{};
        if (ZV_status s = ZVI_LpmTableTrie(chip, zvi::handle_index(table), &trie); ZV_ERROR_P(s))
            return s;
        const ZVI_lpm_prefix x = prefix_of(*f->prefix, f->aggregation, f->data);
        if (ZV_ERROR_P(ZVI_LpmNodeRemove(&trie, &x)))
            return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    }
    use_add(f->aggregation, -1);
    give_flow(*b, index);
    if (t->flows)
        t->flows--;
    return ZV_OK;
}

} // extern "C"
