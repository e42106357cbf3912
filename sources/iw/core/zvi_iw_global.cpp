/*
 * The interworking module of a chip (see zvi_iw_global.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_global.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_modules.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_port.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/bridging/zvi_iw_member_set.h"
#include "iw/core/zvi_congestion.h"
#include "iw/core/zvi_iw_bundle.h"
#include "iw/core/zvi_iw_gpmt.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_iw_tables.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "zvl_access.h"

namespace {

// Builds and tears down the interworking state of one chip: system pools, aggregation pools,
// limits, mode bits and the tables made by other parts. Initialization checks the whole
// configuration, releases whatever the chip had, and then makes each piece in an order where later
// steps read sizes and mode bits left in the global record by earlier ones. The pieces hang on
// per-chip registry slots, which is how release finds them, including after an initialization that
// stopped halfway. Release walks the systems while the record still exists, because the record
// holds their counts.
constexpr ZV_U32 kGlobalIndexMask = 0x3FFFFu;
constexpr ZV_U32 kIwBkgndWorkFifo = 4;
constexpr ZV_U32 kIwgpBkgndWorkFifo = 9;
constexpr ZV_U32 kGlobalInfoBus = 2;
constexpr ZV_U32 kGlobalInfoSize = 8;

// Any nonzero status counts as available, so callers can use the result as a plain condition.
bool feature(ZV_U32 chip, ZV_U32 f) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, f) != 0; }

// IPv4 lookup is requested either by the whole mode value being 1 or by its flag, so testing the
// flag alone would miss the first form.
bool lpm_ipv4(const ZV_iw_global &c) { return c.lpm_mode == 1 || (c.lpm_mode & ZV_IW_LPM_IPV4) != 0; }

/* The whole configuration is checked before anything is made; *max_aggs is
   the first pool's size after the feature-188 adjustment. */
ZV_status check(ZV_U32 chip, const ZV_iw_global &c, ZV_U32 *max_aggs)
{
    // Each lookup family that is switched on needs a nonzero size; a family that is off may have
    // 0.
    if ((lpm_ipv4(c) && c.lpm_ipv4_size == 0) || ((c.lpm_mode & ZV_IW_LPM_IPV6) && c.lpm_ipv6_size == 0) ||
        ((c.lpm_mode & ZV_IW_LPM_DFC) && c.lpm_dfc_size == 0))
        return ZVI_ERROR(ZV_ERR_IW_LPM_NO_FLOWS_ERROR);
    // Added in 64 bits because the initialization stores this sum in a 32-bit field. Sizes of
    // 0xFFFFFFFF and 1 would wrap to 0 there and are refused here, whichever lookup modes are on.
    if (uint64_t{c.lpm_dfc_size} + c.lpm_ipv4_size > UINT32_MAX)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Widened before adding, so the extra aggregation cannot wrap a narrow count to 0. The limits
    // below apply to the adjusted number.
    const ZV_U32 aggs = ZV_U32{c.max_aggs} + (feature(chip, ZVI_IW_FEATURE_EXTRA_AGG) ? 1u : 0u);
    if (aggs >= ZVI_IW_MAX_AGGS_LIMIT)
        return ZVI_ERROR(ZV_ERR_ILLEGAL_SIZE_OF_MAX_IW_AGGREGATION);
    // Reserved indices, first pool and second pool share one index space, so their sum must fit,
    // not each by itself.
    if (uint64_t{aggs} + c.max_ext_aggs + ZVI_FLOW_AGG_RESERVED > ZVI_IW_AGG_INDEX_SPACE)
        return ZVI_ERROR(ZV_ERR_ILLEGAL_SIZE_OF_MAX_IW_AGGREGATION);
    // One is added to this count before it is stored in 16 bits: 0xFFFE becomes 0xFFFF and fits,
    // while 0xFFFF would become 0.
    if (c.max_iw_ports >= 0xFFFFu)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The limit is tested with one bundle more than requested, and just when bundles are enabled.
    if (c.stat_bundles_enable == 1 && uint64_t{c.max_stat_bundles} + 1 > ZVI_IW_BUNDLE_INDEX_SPACE)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Either of two chip features is enough for flow-rule statistics, so this fails when both are
    // absent; the next two requests each depend on a single feature.
    if ((c.feature_flags & ZV_IW_FEATURE_FLOW_RULE_STATS) && !feature(chip, ZVI_IW_FEATURE_FLOW_RULE_STATS) &&
        !feature(chip, ZVI_IW_FEATURE_FLOW_RULE_STATS_B))
        return ZVI_ERROR(ZV_ERR_FEATURE_UNAVAILABLE);
    if ((c.feature_flags & ZV_IW_FEATURE_INDIRECT_ACTIONS) && !feature(chip, ZVI_IW_FEATURE_INDIRECT_ACTIONS))
        return ZVI_ERROR(ZV_ERR_FEATURE_UNAVAILABLE);
    if ((c.feature_flags & ZV_IW_FEATURE_BRIDGE_TIME_STAMP) && !feature(chip, ZVI_IW_FEATURE_BRIDGE_TIME_STAMP))
        return ZVI_ERROR(ZV_ERR_FEATURE_UNAVAILABLE);
    *max_aggs = aggs;
    return ZV_OK;
}

/* The chip's table of system pools and entries, made once. */
ZVI_iw_system_tables *system_tables(ZV_U32 chip)
{
    // An existing table is returned as it is, with its pools, so a second call does not lose them.
    if (ZVI_iw_system_tables *t = zvi::find<zvi::slot::IwSystems>(chip))
        return t;
    // Zero-filled, which makes each array pointer NULL until its pool is set up. NULL is returned
    // when memory runs out, and the caller turns that into an error.
    auto *t = static_cast<ZVI_iw_system_tables *>(std::calloc(1, sizeof(ZVI_iw_system_tables)));
    if (t)
        (void)zvi::install<zvi::slot::IwSystems>(ZVI_SITE, chip, t);
    return t;
}

// Frees a pool's handles and its entries and puts both back to the empty state. The array is taken
// by reference so the owner's pointer is cleared too, and a pool that was never set up is accepted
// because freeing NULL does nothing.
void pool_release(ZVI_iw_system_pool &pool, void *&array)
{
    std::free(pool.handles);
    std::free(array);
    pool = ZVI_iw_system_pool{0, -1, -1, nullptr};
    array = nullptr;
}

/* The entry size of a family a module row serves, `fallback` without one. */
ZV_U32 family_entry_size(ZV_U32 type, ZV_U32 fallback)
{
    // A module that serves the family may keep larger entries than the default, so its size wins
    // when it is nonzero.
    const ZVI_iw_system_type_ops *ops = ZVI_IwSystemTypeOps(type);
    return ops && ops->entry_size ? ops->entry_size : fallback;
}

/* The host storage a family's entries keep, given back by its module. */
void family_release(ZV_U32 type, void *entries, ZV_U32 count)
{
    // Must run before the array itself is freed, since the module reads the entries to find what
    // they hold. A family without a module, a release function or entries is skipped.
    const ZVI_iw_system_type_ops *ops = ZVI_IwSystemTypeOps(type);
    if (ops && ops->release && entries)
        ops->release(entries, count);
}

// Creates the five system pools from one table of rows, in order, stopping at the first failure.
// Pools made by then stay in the registered tables, where the release finds them.
ZV_status system_pools(ZV_U32 chip, const ZV_iw_global &c)
{
    ZVI_iw_system_tables *t = system_tables(chip);
    if (!t)
        return ZVI_ERROR(ZV_ERR_IW_SYS_REG_ALLOC_FAILED);
    // The bridging array has a typed pointer in the tables while the initializer takes a void
    // pointer, so it passes through this local.
    void *bridging = nullptr;
    // Each row gives the count, the first index, the pool, the place for its array and the entry
    // size. NAT starts at the number of routing systems, so the two families use separate index
    // ranges.
    const struct {
        ZV_U32 count, first;
        ZVI_iw_system_pool *pool;
        void **array;
        ZV_U32 size;
    } pools[] = {
        {c.max_routing_systems, 0, &t->routing_pool, &t->routing,
         family_entry_size(ZVI_IW_SYSTEM_ROUTING, ZVI_IW_ROUTE_PROP_SIZE)},
        {c.max_nat_systems, c.max_routing_systems, &t->nat_pool, &t->nat,
         family_entry_size(ZVI_IW_SYSTEM_NAT, ZVI_IW_NAT_PROP_SIZE)},
        {c.max_bridging_systems, 0, &t->bridging_pool, &bridging, sizeof(ZVI_iw_bridging_system)},
        {ZV_U32{c.max_switching_systems} + c.max_switching_systems_ext, 0, &t->switching_pool, &t->switching,
         family_entry_size(4, ZVI_IW_SWITCH_PROP_SIZE)},
        {c.max_mpls_systems, 0, &t->mpls_pool, &t->mpls, family_entry_size(ZVI_IW_SYSTEM_MPLS, ZVI_IW_MPLS_PROP_SIZE)},
    };
    for (const auto &p : pools) {
        if (ZV_status s = ZVI_IwSystemInitialize(p.count, p.first, p.pool, p.array, p.size); ZV_ERROR_P(s))
            return s;
        // Copied back inside the loop, not after it, so that a failure in a later row does not
        // lose the bridging array.
        if (p.array == &bridging)
            t->bridging = static_cast<ZVI_iw_bridging_system *>(bridging);
    }
    return ZV_OK;
}

/* Index free lists of the map tables: indices 1 .. count - 1 linked in order. */
template <typename Block> ZV_status map_list(Block &block, ZV_U32 count, ZV_status failure)
{
    // All ones marks an empty list or the end of one. Head and tail are set before anything can
    // fail, so the block is a valid empty list on each return path.
    block.head = block.tail = 0xFFFFFFFFu;
    block.entries = nullptr;
    // No entries is a valid request and leaves entries NULL.
    if (count == 0)
        return ZV_OK;
    block.entries = static_cast<ZVI_iw_map_entry *>(std::calloc(count, sizeof(ZVI_iw_map_entry)));
    if (!block.entries)
        return ZVI_ERROR(failure);
    // Index 0 is left out of the list. A count of 4 gives 1 -> 2 -> 3 -> end with head 1 and tail
    // 3; a count of 1 allocates one entry but leaves the list empty.
    for (ZV_U32 i = 1; i < count; i++) {
        block.entries[i].next = i + 1 < count ? i + 1 : 0xFFFFFFFFu;
        if (block.head == 0xFFFFFFFFu)
            block.head = i;
        block.tail = i;
    }
    return ZV_OK;
}

} // namespace

extern "C" {


// Sets up the module from a configuration. Calling it again replaces the old state. Steps that
// fail return their status without undoing earlier ones; what they made stays registered until
// ZVI_IwGlobalRelease or the next initialization clears it.
ZV_status ZVI_IwGlobalInit(ZV_U32 chip, const ZV_iw_global *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_iw_global &c = *config;
    ZV_U32 max_aggs = 0;
    // Done before the release below, so a refused configuration leaves the chip's present module
    // in place.
    if (ZV_status s = check(chip, c, &max_aggs); ZV_ERROR_P(s))
        return s;

    /* The record, installed first: every later step finds it in the registry. */
    ZVI_IwGlobalRelease(chip);
    // This allocator does not clear the memory, hence the memset that follows. Release frees
    // pointers found in the record, so stale values there would be fatal.
    auto *g = static_cast<ZVI_iw_global_record *>(ZVI_dirty_malloc(sizeof(ZVI_iw_global_record)));
    if (!g)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    std::memset(g, 0, sizeof *g);
    // The one failure where the record must be freed here: it did not get into the registry, so
    // release could not find it.
    if (ZV_status s = zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, chip, g); ZV_ERROR_P(s)) {
        std::free(g);
        return s;
    }
    ZVI_iw_max &m = g->iw_max;
    // IPv4 and DFC entries are counted in one total.
    m.lpm_ipv4_size = c.lpm_dfc_size + c.lpm_ipv4_size; /* checked to fit above */
    m.lpm_ipv6_size = c.lpm_ipv6_size;

    if (ZV_status s = system_pools(chip, c); ZV_ERROR_P(s))
        return s;

    // The four limits are applied together; the fourth is also the number of interworking transmit
    // channels recorded next.
    if (ZV_status s = ZVI_PortLimitSet(chip, c.host_port_limits[0], c.host_port_limits[1], c.host_port_limits[2],
                                       c.host_port_limits[3]);
        ZV_ERROR_P(s))
        return s;
    g->iw_tx_channels.count = c.host_port_limits[3];
    g->iw_tx_channels.numbers = c.host_ch_numbers;
    // Starts equal to the configured numbers, so allocation begins at the first of them.
    g->iw_tx_channels.next_number = c.host_ch_numbers;
    m.max_wred_stats = c.max_wred_stats;

    // The feature flag is passed as a yes or no for the second background part, next to the sizes
    // of both.
    if (ZV_status s = ZVI_IwBackgroundInit(chip, (c.feature_flags & ZV_IW_FEATURE_IWGP_BKGND) != 0,
                                           c.iw_bkgd_entries, c.iwgp_bkgd_entries);
        ZV_ERROR_P(s))
        return s;
    // Three steps with the same signature, run in this order; the first failure ends the
    // initialization.
    for (ZV_status (*step)(ZV_U32) : {ZVI_IwOverflowAllocate, ZVI_MfcAllocate, ZVI_DfcAllocate})
        if (ZV_status s = step(chip); ZV_ERROR_P(s))
            return s;

    m.routing_systems = c.max_routing_systems;
    m.bridging_systems = c.max_bridging_systems;
    // The basic and extended switching counts form one pool, as they do in system_pools, and the
    // total is what release uses to walk it.
    m.switching_systems = static_cast<ZV_U16>(c.max_switching_systems + c.max_switching_systems_ext);
    m.mpls_systems = c.max_mpls_systems;
    m.vlan_priority_maps = static_cast<ZV_U16>(c.max_vlan_priority_maps + 1);
    m.nat_systems = c.max_nat_systems;
    // The stored number is one more than configured; the check has ensured that it fits.
    m.iw_ports = static_cast<ZV_U16>(c.max_iw_ports + 1);
    m.dscp_maps = static_cast<ZV_U8>(c.max_dscp_maps + 1);
    // Starts as all ones, unlike the rest of the record, which starts as zeros.
    std::memset(g->iw_port_tag2h, 0xFF, sizeof g->iw_port_tag2h);
    g->iw_mpls_llst.lists = c.mpls_label_lists;
    g->iw_mpls_llst.list_words = c.mpls_label_list_size;

    // Mode bits accumulate in iw_modes from here on. Each is set before the step that reads it.
    if (c.congestion_profiles)
        g->iw_modes |= ZVI_IW_MODE_CONGESTION_V1;

    // The adjusted number from the check, with the extra aggregation if the chip has that feature.
    m.max_aggs = static_cast<ZV_U16>(max_aggs);
    m.max_ext_aggs = c.max_ext_aggs;
    m.uppt_entries = c.uppt_entries;
    // With DFC off, both values stay 0 from the cleared record and go to the lookup initialization
    // as 0.
    if (c.lpm_mode & ZV_IW_LPM_DFC) {
        m.lpm_bridging_limit = static_cast<ZV_U16>(c.lpm_bridging_limit);
        m.lpm_dfc_size = c.lpm_dfc_size;
    }

    ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(chip);
    if (!pools) {
        // Zero-filled, so if the first pool fails the second one's entries are NULL and release
        // can free both.
        pools = static_cast<ZVI_flow_agg_pool *>(std::calloc(ZVI_FLOW_AGG_POOLS, sizeof(ZVI_flow_agg_pool)));
        if (!pools)
            return ZVI_ERROR(ZV_ERR_FIWT_REG_ALLOC_FAILED);
        (void)zvi::install<zvi::slot::Fiwt>(ZVI_SITE, chip, pools);
    }
    // Aggregation indices are laid out in one row: the reserved ones from 0, then the first pool,
    // then the second. With 100 aggregations the first pool runs from ZVI_FLOW_AGG_RESERVED for
    // 100 indices, and the second starts right after it.
    const ZV_U32 first_end = max_aggs + ZVI_FLOW_AGG_RESERVED;
    if (ZV_status s = ZVI_IwFiwtInitialize(&pools[0], first_end, ZVI_FLOW_AGG_RESERVED); ZV_ERROR_P(s))
        return s;
    // Marked empty in case there are no extended aggregations: no indices and no entries to free.
    pools[1] = ZVI_flow_agg_pool{0, -1, -1, nullptr};
    if (c.max_ext_aggs > 0)
        if (ZV_status s = ZVI_IwFiwtInitialize(&pools[1], first_end + c.max_ext_aggs, first_end); ZV_ERROR_P(s))
            return s;

    if (ZV_status s = ZVI_IwUpptInitialize(chip, c.uppt_entries); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwPolicerInitialize(chip, g, &c); ZV_ERROR_P(s))
        return s;
    // Uses the bridging limit and DFC size from the record, not the configuration, so they are 0
    // when DFC is off.
    if (ZV_status s = ZVI_IwLpmInitialize(chip, c.max_routing_systems, m.lpm_bridging_limit, m.lpm_dfc_size,
                                          c.lpm_mode);
        ZV_ERROR_P(s))
        return s;

    // Set before the multicast call so that the bit is already in the record at that point.
    if (c.enhanced_mc_member_stats)
        g->iw_modes |= ZVI_IW_MODE_ENHANCED_MC_STATS;
    /* Multicast groups and members belong to the multicast module; with no
       module the chip has none to offer. Their refusals come before any
       chip table is laid out. */
    if (ZV_status s = zvi::module_call<&ZVI_init_ops::iw_multicast>(ZV_status{ZV_OK}, chip, config); ZV_ERROR_P(s))
        return s;
    // The table count comes from the configuration. Without this flag no map tables are made here.
    if (c.feature_flags & ZV_IW_FEATURE_GPMT)
        if (ZV_status s = ZVI_IwGenericPriorityMapInitialize(chip, c.gpmt_tables); ZV_ERROR_P(s))
            return s;
    /* The header-compression record and host tables; their chip tables
       follow in the memory allocation. */
    if (c.compression_limits)
        if (ZV_status s = zvi::module_call<&ZVI_init_ops::iw_compression>(
                zvi::raising(ZVI_SITE, ZV_ERR_UNIMPLEMENTED), chip, config, ZV_U32{0});
            ZV_ERROR_P(s))
            return s;

    // Lays out the tables from the sizes gathered in the record, so a new limit has to be stored
    // before this call.
    if (ZV_status s = ZVI_IwAlloc(chip, g, &c); ZV_ERROR_P(s))
        return s;

    // Follows the allocation, and just when profiles were given, matching the mode bit set
    // earlier.
    if (c.congestion_profiles)
        if (ZV_status s = ZVI_IwGlobalV1CongestionTableInit(chip, &c); ZV_ERROR_P(s))
            return s;

    if (c.feature_flags & ZV_IW_FEATURE_FLOW_RULE_STATS)
        g->iw_modes |= ZVI_IW_MODE_FLOW_RULE_STATS;
    // Called whether or not the feature was requested; the mode bits passed in tell it which, so
    // the bit is set first. Indirect actions below work the same way.
    if (ZV_status s = ZVI_IwFlowRuleStatInitialize(g, c.max_flow_rule_stats, g->iw_modes); ZV_ERROR_P(s))
        return s;
    if (c.feature_flags & ZV_IW_FEATURE_INDIRECT_ACTIONS)
        g->iw_modes |= ZVI_IW_MODE_INDIRECT_ACTIONS;
    if (ZV_status s = ZVI_IwDfcIndirectActionInitialize(g, c.max_indirect_actions, g->iw_modes); ZV_ERROR_P(s))
        return s;
    g->iw_bridge_time_stamp_info = ZVI_iw_bridge_time_stamp_info{};
    g->iw_logging_info = ZVI_iw_logging_info{};
    // The value and divider are taken over just when the feature is on; otherwise both stay
    // cleared.
    if (c.feature_flags & ZV_IW_FEATURE_BRIDGE_TIME_STAMP) {
        g->iw_modes |= ZVI_IW_MODE_BRIDGE_TIME_STAMP;
        g->iw_bridge_time_stamp_info.value = c.time_stamp_value;
        g->iw_bridge_time_stamp_info.divider = c.time_stamp_divider;
    }

    // Tests the adjusted count, so the extra aggregation alone is enough. With none at all there
    // would be no index to give the deny aggregation, and it is skipped.
    if (max_aggs != 0)
        if (ZV_status s = ZVI_IwDenyFlowAggregationCreate(chip); ZV_ERROR_P(s))
            return s;

    // The initialization ends with this mode off, even if a step above has set it.
    g->iw_modes &= ~ZVI_IW_MODE_CESOP;
    std::memset(g->tail_words, 0, sizeof g->tail_words);
    return ZV_OK;
}

// Returns the size of the whole index range: reserved, first and second pool together. A chip
// without a record gives 0, with a status that is still OK, so callers must look at the number.
ZV_status ZVI_IwGetMaxFlowAggregation(ZV_U32 chip, ZV_U32 *out)
{
    const ZVI_iw_max *m = ZVI_RegistryIwGlobalIwMaxGet(chip);
    *out = m ? ZV_U32{m->max_aggs} + m->max_ext_aggs + ZVI_FLOW_AGG_RESERVED : 0;
    return ZV_OK;
}

// Answers for the handle alone, by class and subtype, without a registry lookup; it does not tell
// whether the channel exists.
ZV_U32 ZVI_IwBufferChainingIsTxChannelSupported(ZV_handle handle)
{
    if (zvi::handle_class(handle) != ZVI_HANDLE_TX_CHANNEL)
        return 0;
    switch (zvi::handle_subtype(handle)) {
    case 0:
    case 5:
    case 21:
    case 22:
    case 27:
        return 1;
    default:
        return 0;
    }
}

// Copies the transmit-channel data from the global record. Without a record it fails and leaves
// the four outputs unwritten; the kind is a fixed 2.
ZV_status ZVI_ZelkiGetIwData(ZV_U32 chip, ZV_U32 *kind, ZV_U32 *first_fifo, ZV_U32 *tgu_fifo, ZV_U32 *hiit_control)
{
    const ZVI_iw_tx_channels *t = ZVI_RegistryIwTxChannelsGet(chip);
    if (!t)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    *kind = 2;
    *first_fifo = t->first_fifo;
    *tgu_fifo = t->fifo;
    *hiit_control = t->hiit_control;
    return ZV_OK;
}

// Frees the host side of everything the initialization made and empties the registry slots. It
// accepts a chip with nothing, or just a part of it, which is why the initialization can call it
// unconditionally. Systems go before the global record because their counts are read from it.
void ZVI_IwGlobalRelease(ZV_U32 chip)
{
    if (ZVI_iw_system_tables *t = zvi::find<zvi::slot::IwSystems>(chip)) {
        /* Systems never deleted still hold their host tables. */
        const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
        // Skipped when the bridging array or the record is absent, as after a failed
        // initialization. It walks all indices, not just systems in use, since a deleted system
        // can still hold tables.
        for (ZV_U32 i = 0; t->bridging && max && i < max->bridging_systems; i++) {
            ZVI_iw_bridging_system &e = t->bridging[i];
            // The handle is rebuilt from the index because the bridge ports are released by system
            // handle.
            ZVI_IwBPortRelease(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, ZVI_IW_SYSTEM_BRIDGING_1, chip, i));
            std::free(e.bridging.port_tx_table);
            /* kept across a delete for the next system of the index; its VLANs' member lists go with it */
            for (ZV_U32 v = 0; e.bridging.vlan_table && v < ZVI_IW_BRIDGING_VLANS; v++)
                ZVI_LinkedListFree(&static_cast<ZVI_iw_vlan_record *>(e.bridging.vlan_table)[v].members);
            std::free(e.bridging.vlan_table);
            // Flows and classes have their own release functions, which take the holder inside the
            // entry and not a single pointer to free.
            ZVI_IwBridgeFlowRelease(&e.flows);
            ZVI_IwClassRelease(&e.classes);
            std::free(e.bridging.dfc.filters); /* the DFC's filters and exact-match hash */
            if (ZVI_hash_holder *h = e.bridging.dfc.emc) {
                // Must be set before the delete, as it tells the hash code to treat the hash as
                // host memory.
                h->bus = ZVI_HASH_BUS_HOST_OWNED; /* its chip memory goes with the driver's */
                (void)ZVI_HashDelete(h);
            }
            // Clears the block so the freed filter and hash pointers do not remain in the entry.
            e.bridging.dfc = ZVI_dfc_filter_block{};
            /* and the receive functions still bound to them */
            for (ZVI_iw_rx_func **list : {&e.bridging.head.rx_channels, &e.bridging.head.rx_devices})
                while (ZVI_iw_rx_func *f = *list) {
                    *list = f->next;
                    std::free(f);
                }
        }
        // pool_release needs a void pointer by reference, so the typed bridging pointer is passed
        // through a local. The tables' own pointer goes away with the tables.
        void *bridging = t->bridging;
        // Modules give back what their entries hold while the arrays still exist; the arrays are
        // freed just below.
        if (const ZVI_iw_max *m = ZVI_RegistryIwGlobalIwMaxGet(chip)) {
            family_release(ZVI_IW_SYSTEM_ROUTING, t->routing, m->routing_systems);
            family_release(ZVI_IW_SYSTEM_NAT, t->nat, ZV_U32{m->routing_systems} + m->nat_systems);
            family_release(ZVI_IW_SYSTEM_MPLS, t->mpls, m->mpls_systems);
            family_release(4, t->switching, m->switching_systems);
        }
        // Each call frees the handle list and the entry array of one family; the tables that
        // contain the pools come last.
        pool_release(t->routing_pool, t->routing);
        pool_release(t->nat_pool, t->nat);
        pool_release(t->bridging_pool, bridging);
        pool_release(t->switching_pool, t->switching);
        pool_release(t->mpls_pool, t->mpls);
        std::free(t);
        (void)zvi::install<zvi::slot::IwSystems>(ZVI_SITE, chip, nullptr);
    }
    if (ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip)) {
        // These helpers work on members of the record, so they run before the record is freed.
        ZVI_IwInitPartsRelease(g);
        ZVI_PoolRelease(&g->iw_mpls_llst.pool);
        std::free(g->vpmt_block.entries);
        std::free(g->dscp_block.entries);
        // Runs before the bundle entries are freed below, since it works on the same block.
        ZVI_IwBundleRelease(&g->bundles);
        ZVI_IwGenericPriorityMapRelease(g->iw_gpmt_block);
        std::free(g->bundles.entries);
        std::free(g->pwe3_hash); /* its table is chip memory, which goes with the driver's */
        ZVI_IwCesopRelease(g->cesop);
        std::free(g->itdm);      /* its tables are chip memory too */
        std::free(g->gtp_pdcp_group_stats); /* the statistics groups, one allocation with their block */
        std::free(g);
        (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, chip, nullptr);
    }
    // Both entry arrays are freed before the pool array that points to them; a second pool never
    // filled has NULL entries.
    if (ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(chip)) {
        std::free(pools[0].entries);
        std::free(pools[1].entries);
        std::free(pools);
        (void)zvi::install<zvi::slot::Fiwt>(ZVI_SITE, chip, nullptr);
    }
    // The port list is made outside this function's counterpart above, yet it goes with the module
    // because its entries describe the module's ports.
    if (ZVI_iw_port_list *ports = zvi::find<zvi::slot::IwPorts>(chip)) {
        std::free(ports->entries);
        std::free(ports);
        (void)zvi::install<zvi::slot::IwPorts>(ZVI_SITE, chip, nullptr);
    }
    // No test is needed: an empty slot yields NULL, which free ignores, and clearing it again does
    // no harm.
    std::free(zvi::find<zvi::slot::IwBackground>(chip));
    (void)zvi::install<zvi::slot::IwBackground>(ZVI_SITE, chip, nullptr);
    std::free(zvi::find<zvi::slot::IwOverflow>(chip));
    (void)zvi::install<zvi::slot::IwOverflow>(ZVI_SITE, chip, nullptr);
    // Last, and outside any test, so it runs even when the chip had none of the other pieces.
    ZVI_IwClassifierRecordsRelease(chip);
}

} // extern "C"

/* map_list is used by the table layout through this file's helper. */
ZV_status ZVI_IwMapListInitialize(ZVI_iw_free_list *block, ZV_U32 count)
{
    // Gives code outside this file the list builder for this block type, with its own allocation
    // error. Index 0 stays out of the list, so count must be one more than the number of entries
    // wanted.
    return map_list(*block, count, ZV_ERR_VPMT_REG_ALLOC_FAILED);
}
// Builds the DSCP list and marks it ready. Index 0 is left out, as in the other map list.
ZV_status ZVI_IwDscpListInitialize(ZVI_iw_dscp_list *block, ZV_U32 count)
{
    // Cleared first, so a failed allocation leaves the block marked as not ready.
    block->initialised = 0;
    if (ZV_status s = map_list(*block, count, ZV_ERR_DSCPMT_REG_ALLOC_FAILED); ZV_ERROR_P(s))
        return s;
    // A count of 0 succeeds but leaves the mark at 0, so the status alone does not tell whether
    // there are entries.
    block->initialised = count ? 1 : 0;
    return ZV_OK;
}
