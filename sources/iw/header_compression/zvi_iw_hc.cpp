/*
 * The generic header-compression layer: its record, host tables, chip
 * tables and context pools (see zvi_iw_hc.h).
 *
 * A context pool with n contexts owns three chip blocks, each cleared when
 * taken: n x 144 bytes of contexts and n x 4 of time stamps on virtual bus
 * 23, and (n + 2) x 16 bytes of statistics on virtual bus 11 (two group
 * slots, then one per context); and n host user words. Its kind (compression
 * or decompression) comes with its first group.
 */
#define ZVI_SOURCE "../sources/iw/header_compression/zvi_iw_hc"
#include "core/zvi_status.h"

#include "iw/header_compression/zvi_iw_hc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/header_compression/zvi_iw_hc_tables.h"

namespace zvi::hc::tables {

bool feature(ZV_U32 chip) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_HC_FEATURE) != 0; }

/* A zeroed array of count host entries, NULL when count is 0 or memory is short. */
template <typename Entry> Entry *entries_alloc(ZV_U32 count)
{
    return count ? static_cast<Entry *>(std::calloc(count, sizeof(Entry))) : nullptr;
}

/* A table of `count` entries threaded in order; false when memory is short. */
template <typename Entry> bool table_build(ZVI_comp_list &list, Entry *&entries, ZV_U32 count)
{
    // The list and pointer are reset before allocating, so a failure leaves a count of 0 and a
    // null array, which record_free can handle.
    list = ZVI_comp_list{0, ZVI_HC_LIST_END, ZVI_HC_LIST_END, 0};
    entries = nullptr;
    // A limit of 0 is a valid configuration: the table stays uninitialised with no entries, and
    // for pools a later create then answers ZV_ERR_IW_COMP_CONTEXT_POOL_BLOCK_UNINITIALIZED.
    if (count == 0)
        return true;
    entries = entries_alloc<Entry>(count);
    if (!entries)
        return false;
    list_build(list, entries, count);
    return true;
}

/* A cleared chip block of `size` bytes: its chip address and host view, or false. */
bool block(ZV_U32 chip, ZV_U32 vbus, uint64_t size, ZV_U32 align, ZV_U32 *address, uintptr_t *host)
{
    *address = 0;
    *host = 0;
    // Sizes arrive in 64 bits so that count x record size cannot wrap before this check. For
    // example, 33,554,432 contexts of 144 bytes need 4,831,838,208 bytes, which is refused here;
    // in 32 bits the product would wrap to 536,870,912 and pass. Size 0 fails too, so callers
    // whose table may be empty test the count first.
    if (size == 0 || size > UINT32_MAX)
        return false;
    const uintptr_t h = ZVI_host_malloc(chip, vbus, static_cast<ZV_U32>(size), align);
    if (!h)
        return false;
    (void)ZVI_memclr(h, static_cast<ZV_U32>(size));
    *host = h;
    *address = ZVI_get_zelbus_from_host(chip, vbus, h);
    return true;
}

void block_free(ZV_U32 chip, ZV_U32 vbus, uintptr_t host)
{
    // A host view of 0 marks a block that was not taken, which lets pool_undo run after a failure
    // at any step.
    if (host)
        (void)ZVI_host_free(chip, vbus, host);
}

/* Everything a pool took, given back; its index back at the head of the list. */
void pool_undo(ZV_U32 chip, ZVI_comp_record &r, ZV_U32 index)
{
    ZVI_comp_pool_entry &p = r.pool[index];
    block_free(chip, ZVI_HC_BUS_STATISTICS, p.statistics_host);
    block_free(chip, ZVI_HC_BUS_CONTEXTS, p.timestamps_host);
    block_free(chip, ZVI_HC_BUS_CONTEXTS, p.contexts_host);
    std::free(p.user_words);
    // The entry is cleared before its index goes back, because the free list runs through the
    // entries' link words; clearing afterwards would overwrite the link with 0, a valid index.
    p = ZVI_comp_pool_entry{};
    list_restore(r.pools, r.pool, index);
}

// Frees the host memory from the inside out: what entries own, then the arrays, then the record
// itself. It accepts a null record and one whose tables were only partly built, since the unset
// pointers are null from the clearing in ZVI_IphcAllocate.
void record_free(ZVI_comp_record *r)
{
    if (!r)
        return;
    if (r->pool)
        for (ZV_U32 i = 0; i < r->pools.count; i++)
            std::free(r->pool[i].user_words);
    // The params copies must go before the array that points to them. The loop bound is the same
    // classifier_count that ZVI_IwCompTableAlloc passed when it created the holders.
    if (r->hashes) {
        /* The classifiers' tables live in one chip block that goes with the
           chip's memory; only the holders' private parameter copies are ours. */
        for (ZV_U32 i = 0; i < r->classifier_count; i++)
            std::free(r->hashes[i].params);
        std::free(r->hashes);
    }
    std::free(r->comp_group);
    std::free(r->decomp_group);
    std::free(r->pool);
    std::free(r->classifier);
    std::free(r);
}

// Takes an index first and then fills its entry, so each failure after list_take must go through
// pool_undo to give the index back. Errors are returned in place of the handle. With n = 100 the
// blocks are 14,400 bytes of contexts, 400 of time stamps and 102 x 16 = 1,632 of statistics.
ZV_handle pool_create(const zvi::Site &site, ZV_U32 chip, ZV_U32 n)
{
    ZVI_comp_record *r = record_of(chip);
    if (!r)
        return zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (!r->pools.initialised)
        return zvi::raise(site, ZV_ERR_IW_COMP_CONTEXT_POOL_BLOCK_UNINITIALIZED);
    const ZV_S32 taken = list_take(r->pools, r->pool);
    if (taken == ZVI_HC_LIST_END)
        return zvi::raise(site, ZV_ERR_IW_NO_FREE_COMP_CONTEXT_POOL);
    const ZV_U32 index = static_cast<ZV_U32>(taken);
    ZVI_comp_pool_entry &p = r->pool[index];
    // Clearing the entry zeroes the host views and user_words, which pool_undo relies on to tell
    // what was taken, and sets the kind to ZVI_HC_KIND_NONE until a group binds the pool.
    p = ZVI_comp_pool_entry{};
    // The cleared link would be 0, which names entry 0, so the end mark is set explicitly.
    p.link = ZVI_HC_LIST_END;
    p.count = n;
    // The chain stops at the first failure and leaves the later members at 0. A pool of 0 contexts
    // already fails at the first block, and so ends in ZV_ERR_IW_COMP_CONTEXT_POOL_ALLOCATION.
    const bool ok =
        block(chip, ZVI_HC_BUS_CONTEXTS, uint64_t{n} * ZVI_HC_CONTEXT_SIZE, 16, &p.contexts, &p.contexts_host) &&
        block(chip, ZVI_HC_BUS_CONTEXTS, uint64_t{n} * ZVI_HC_TIMESTAMP_SIZE, 4, &p.timestamps, &p.timestamps_host) &&
        block(chip, ZVI_HC_BUS_STATISTICS, (uint64_t{n} + ZVI_HC_DECOMP_STATS_FIRST) * ZVI_HC_STATS_SLOT, 4,
              &p.statistics, &p.statistics_host) &&
        (p.user_words = static_cast<ZV_U32 *>(ZVI_dirty_malloc(sizeof(ZV_U32) * n))) != nullptr;
    if (!ok) {
        pool_undo(chip, *r, index);
        return zvi::raise(site, ZV_ERR_IW_COMP_CONTEXT_POOL_ALLOCATION);
    }
    // The in-use mark is set only once all four allocations have succeeded, so a partly built pool
    // never carries it.
    p.flags = ZVI_HC_POOL_IN_USE;
    return object_handle(ZVI_HC_SUB_POOL, chip, index);
}

} // namespace zvi::hc::tables

/* One name per file: the folder's sources share a translation unit. */
namespace hct = zvi::hc::tables;

extern "C" {

ZV_status ZVI_IphcAllocate(ZV_U32 chip)
{
    // The old record is freed and its slot emptied before the new allocation, so a failure below
    // leaves the chip without a record instead of with a pointer to freed memory.
    hct::record_free(zvi::find<zvi::slot::Iphc>(chip));
    (void)zvi::install<zvi::slot::Iphc>(ZVI_SITE, chip, nullptr);
    auto *r = static_cast<ZVI_comp_record *>(ZVI_dirty_malloc(sizeof(ZVI_comp_record)));
    if (!r)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    /* Every table starts empty; the tables' init fills them. */
    std::memset(r, 0, sizeof *r);
    // After the memset a head of 0 would name entry 0, so the four lists get explicit end marks.
    for (ZVI_comp_list *l : {&r->comp_groups, &r->decomp_groups, &r->pools, &r->classifiers})
        *l = ZVI_comp_list{0, ZVI_HC_LIST_END, ZVI_HC_LIST_END, 0};
    if (ZV_status s = zvi::install<zvi::slot::Iphc>(ZVI_SITE, chip, r); ZV_ERROR_P(s)) {
        // The slot did not accept the record, so it still belongs to this function and must be
        // freed here.
        std::free(r);
        return s;
    }
    return ZV_OK;
}

ZV_status ZVI_IwGlobalCompTableInit(ZV_U32 chip, const ZV_iw_global *iw_global)
{
    if (!hct::feature(chip))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    ZVI_comp_record *r = zvi::find<zvi::slot::Iphc>(chip);
    if (!r || !iw_global || !iw_global->compression_limits)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto &limits = *static_cast<const ZV_iw_compression_limits *>(iw_global->compression_limits);
    // The counts are kept in the record because phase 1 sizes the chip tables from them and no
    // longer sees the configuration.
    r->comp_group_count = limits.max_comp_groups;
    r->decomp_group_count = limits.max_decomp_groups;
    r->classifier_count = limits.max_classifiers;
    if (!hct::table_build(r->comp_groups, r->comp_group, limits.max_comp_groups))
        return ZVI_ERROR(ZV_ERR_IW_COMP_GROUPS_REG_ALLOC_FAILED);
    if (!hct::table_build(r->decomp_groups, r->decomp_group, limits.max_decomp_groups))
        return ZVI_ERROR(ZV_ERR_IW_COMP_GROUPS_REG_ALLOC_FAILED);
    // Compression and decompression pools share one table, sized by the sum of both limits: 4 and
    // 2 give six entries, and either kind may use any of them.
    if (!hct::table_build(r->pools, r->pool, ZV_U32{limits.max_comp_pools} + limits.max_decomp_pools))
        return ZVI_ERROR(ZV_ERR_POOL_REG_ALLOC_FAILED);
    if (!hct::table_build(r->classifiers, r->classifier, limits.max_classifiers))
        return ZVI_ERROR(ZV_ERR_IW_COMP_CLASSIFIER_REG_ALLOC_FAILED);
    return ZV_OK;
}

// Lays out the chip tables for the counts stored in phase 0, links each classifier entry to its
// hash table and chip record, and then passes the base addresses to the thread arbiter. A count of
// 0 skips its block, since hct::block refuses size 0.
ZV_status ZVI_IwCompTableAlloc(ZV_U32 chip)
{
    ZVI_comp_record *r = zvi::find<zvi::slot::Iphc>(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!hct::feature(chip))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (r->comp_group_count &&
        !hct::block(chip, ZVI_HC_BUS_TABLES, uint64_t{r->comp_group_count} * ZVI_HC_COMP_GROUP_SIZE, 32,
                    &r->comp_table, &r->comp_table_host))
        return ZVI_ERROR(ZV_ERR_IW_SYS_REG_ALLOC_FAILED);
    if (r->decomp_group_count &&
        !hct::block(chip, ZVI_HC_BUS_TABLES, uint64_t{r->decomp_group_count} * ZVI_HC_DECOMP_GROUP_SIZE, 16,
                    &r->decomp_table, &r->decomp_table_host))
        return ZVI_ERROR(ZV_ERR_IW_SYS_REG_ALLOC_FAILED);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (r->classifier_count) {
        const ZV_U32 n = r->classifier_count;
        if (!hct::block(chip, ZVI_HC_BUS_TABLES, uint64_t{n} * ZVI_HC_CLASSIFIER_SIZE, ZVI_HC_CLASSIFIER_SIZE,
                        &r->classifier_table, &r->classifier_table_host))
            return ZVI_ERROR(ZV_ERR_IW_COMP_HASH_ALLOCATION);
        ZVI_hash_params params = ZVI_IwCompClassifierHashParams;
        params.node_free_list = zvi::find<zvi::slot::FreeList>(chip, ZVI_HC_FREE_LIST_NODES);
        params.block_free_list = zvi::find<zvi::slot::FreeList>(chip, ZVI_HC_FREE_LIST_BLOCKS);
        r->hashes = ZVI_HashCreateHc(&params, ZVI_HC_BUS_HASH, chip, n);
        if (!r->hashes)
            return ZVI_ERROR(ZV_ERR_IW_COMP_HASH_ALLOCATION);
        // The holders come as one array, and the base of the first is the address later given to
        // the thread arbiter for all the hash tables.
        r->classifier_hash_base = static_cast<ZV_U32>(r->hashes[0].base);
        // Entries point into the hashes array, so it must live as long as they do. Records lie 128
        // bytes apart: classifier 3 has its record at classifier_table + 384.
        for (ZV_U32 i = 0; i < n; i++) {
            ZVI_comp_classifier_entry &c = r->classifier[i];
            c.hash = &r->hashes[i];
            c.record = r->classifier_table + i * ZVI_HC_CLASSIFIER_SIZE;
            c.record_host = r->classifier_table_host + uintptr_t{i} * ZVI_HC_CLASSIFIER_SIZE;
        }
    }
    // Both group bases are set even when a count is 0; the address passed is then 0 from the
    // cleared record. The classifier bases below are set only when classifiers exist.
    for (const auto &[k, v] : {std::pair{ZVI_HC_TA_DECOMP_GROUPS, r->decomp_table},
                               std::pair{ZVI_HC_TA_COMP_GROUPS, r->comp_table}})
        if (ZV_status s = ZVI_TaResBSet(ta, k, v); ZV_ERROR_P(s))
            return s;
    if (r->classifier_count)
        for (const auto &[k, v] : {std::pair{ZVI_HC_TA_CLASSIFIERS, r->classifier_table},
                                   std::pair{ZVI_HC_TA_HASH, r->classifier_hash_base}})
            if (ZV_status s = ZVI_TaResBSet(ta, k, v); ZV_ERROR_P(s))
                return s;
    // Set last, so an error at any earlier step leaves the record marked not ready for public
    // calls.
    r->ready = 1;
    return ZV_OK;
}

void ZVI_IwCompRelease(ZV_U32 chip)
{
    // Emptying the slot after the free makes a repeated release harmless, because record_free
    // returns at once on null.
    hct::record_free(zvi::find<zvi::slot::Iphc>(chip));
    (void)zvi::install<zvi::slot::Iphc>(ZVI_SITE, chip, nullptr);
}

ZV_handle ZV_IwCompPoolCreate(ZV_U32 chip, const ZV_iw_comp_context_pool *config)
{
    if (!hct::feature(chip))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The guard object stays in scope until the function returns, so the whole pool creation runs
    // under it; its own status is returned when the call is not admitted.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    return hct::pool_create(ZVI_SITE, chip, config->num_contexts);
}

} // extern "C"
