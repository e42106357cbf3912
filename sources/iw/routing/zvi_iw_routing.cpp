/*
 * Routing systems: create, the address-family parts, the build, the LPM
 * memory, the default aggregations, the route lookup by key and the family
 * operations (see zvi_iw_routing.h).
 *
 *   free index --ZVI_IwRouteSystemCreate (parts: route tables, LPM flags,
 *               DFC, MPLS part)--> created (head bit 0, set by the core)
 *   created --ZV_IwSystemSpecifyDefault--> default named (read at build)
 *   created --build: first levels laid out once per family (built bit),
 *             flows listed--> built
 *   created --delete (no bound function, flow, class rule)--> free index
 */
#define ZVI_SOURCE "../sources/iw/routing/zvi_iw_routing"
#include "core/zvi_status.h"

#include "iw/routing/zvi_iw_routing.h"

#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/hash/zvi_new_hash_table.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/classifier/zvi_iw_class_rule.h"
#include "iw/classifier/zvi_iw_emc.h"
#include "iw/classifier/zvi_iw_mfc_system.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_tables.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace {

// The three feature numbers are tested through feature(): LPM and DFC in part_create when the
// family asks for them, IPv6 in ZVI_IwRouteSystemCreate. A feature that is off refuses the whole
// create.
constexpr ZV_U32 kFeatureLpm = 44;
constexpr ZV_U32 kFeatureDfc = 61;
constexpr ZV_U32 kFeatureIpv6 = 146;
constexpr ZV_U32 kModeIpv6Alloc = 0x400; /* IW modes: IPv6 tables allocated */
constexpr ZV_U32 kModeMplsAlloc = ZVI_IW_MODE_MPLS_ROUTING;
constexpr ZV_U32 kDfcMfc = 0x2;          /* a DFC block's kinds: an MFC filter */
constexpr ZV_U32 kDfcEmc = 0x1;          /* an EMC filter */
constexpr ZV_U32 kFlagsOffset = 4;       /* a first-level entry's flags half-word */
// These values name a family wherever a DFC is addressed. dfc_block compares the low byte with 2
// and takes any other value as IPv4.
constexpr ZV_U32 kIpv4Which = 1, kIpv6Which = 2;
// A command with a bit outside this mask is refused by modify before anything is read from its
// configuration.
constexpr ZV_U32 kModifyAllowed = ZV_IW_SYSTEM_MODIFY_GAP | ZV_IW_SYSTEM_MODIFY_IPV6 | ZV_IW_SYSTEM_MODIFY_IPV4;
constexpr ZV_U32 kSysInfoDfcOption = 0x4; /* SYS_INFO DFCT word bit 2 */

ZVI_iw_system_tables *tables_of(ZV_U32 chip) { return zvi::find<zvi::slot::IwSystems>(chip); }

// Zero without a limits record, so the test index >= routing_count(chip) then refuses every index,
// 0 included.
ZV_U32 routing_count(ZV_U32 chip)
{
    const ZVI_iw_max *m = ZVI_RegistryIwGlobalIwMaxGet(chip);
    return m ? m->routing_systems : 0;
}

bool feature(ZV_U32 chip, ZV_U32 f) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, f) != 0; }

bool part_on(const ZVI_iw_routing_system &e, ZV_U32 bit) { return (e.routing_modes & bit) != 0; }
bool lpm_on(const ZVI_route_part &p) { return (p.lpm_flags & ZV_IW_ROUTING_LPM) != 0; }
bool dfc_on(const ZVI_route_part &p) { return (p.lpm_flags & ZV_IW_ROUTING_DFC) != 0; }

/* A DFC block's host storage (its filters and exact-match hash). At driver
   release the hash's chip memory goes with the driver's. */
void dfc_release(ZVI_dfc_filter_block &b, bool chip_memory_too)
{
    // The filters are plain heap memory; free accepts null, so a block that was never set up
    // passes through here unharmed.
    std::free(b.filters);
    if (ZVI_hash_holder *h = b.emc) {
        if (!chip_memory_too)
            h->bus = ZVI_HASH_BUS_HOST_OWNED;
        (void)ZVI_HashDelete(h);
    }
    // Clearing the block drops both pointers, so a second release frees nothing twice and later
    // tests of dfc.filters see no DFC.
    b = ZVI_dfc_filter_block{};
}

/* Everything an entry keeps on the host. */
void entry_release(ZVI_iw_routing_system &e, bool chip_memory_too)
{
    // Flow tables, key indexes, hashes, MPLS part, class rules, port shadows and receive functions
    // are released here, but the pool index and the handle are not: index_back does that for undo.
    ZVI_IwGeneralFlowRelease(&e.ipv4.flows);
    ZVI_IwGeneralFlowRelease(&e.ipv6.flows);
    ZVI_KeyIndexRelease(&e.ipv4.keys);
    ZVI_KeyIndexRelease(&e.ipv6.keys);
    dfc_release(e.ipv4.dfc, chip_memory_too);
    dfc_release(e.ipv6.dfc, chip_memory_too);
    // The bus has to be changed before ZVI_LpmHashRelease, which gets only the IPv6 LPM record and
    // so can learn from the hash alone that its chip memory is not to be given back.
    if (!chip_memory_too && e.ipv6_lpm.hash)
        e.ipv6_lpm.hash->bus = ZVI_HASH_BUS_HOST_OWNED;
    ZVI_LpmHashRelease(&e.ipv6_lpm);
    ZVI_IwMplsPartRelease(&e.mpls);
    ZVI_IwClassRelease(&e.classes);
    std::free(e.ports.shadows);
    e.ports.shadows = nullptr;
    ZVI_IwSystemRxFuncsFree(&e.head);
}

/* An entry with nothing in it: every flow table empty (no free, scheduled
   or removal list) until its part is created. */
ZVI_iw_routing_system fresh_entry()
{
    // List ends are flow indexes, so the zeros of value initialisation would name flow 0; -1
    // stands for an empty list. removal_head stays zero, which table_empty reads as empty.
    ZVI_iw_routing_system e{};
    for (ZVI_iw_general_flow_block *b : {&e.ipv4.flows, &e.ipv6.flows, &e.mpls.flows})
        b->head = b->tail = b->scheduled_head = b->scheduled_tail = -1;
    return e;
}

/* Index back at the head of the pool: the next create takes it again. */
void index_back(ZVI_iw_system_pool &pool, ZV_U32 index)
{
    // With the pool's head at 5, giving back index 3 clears its handle, links 3 to 5 and makes 3
    // the head. In an exhausted pool the tail is negative, and the index becomes head and tail at
    // once.
    pool.handles[index].handle = 0;
    pool.handles[index].link = pool.head;
    pool.head = static_cast<ZV_S32>(index);
    if (pool.tail < 0)
        pool.tail = pool.head;
}

/* The first levels of one system (IPv6: 64-bit keys). */
ZV_status ipv6_trie(ZV_U32 chip, ZV_U32 index, ZVI_lpm_trie *out)
{
    // Both the chip's table address and the host area must exist, since every trie handed out has
    // its first level in the chip and a copy of it on the host.
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    ZVI_lpm_trees *t = ZVI_LpmTrees(chip);
    if (!bases || !t || !bases[ZVI_IW_BASE_LPM_IPV6 + 1] || !t->ipv6_host_area)
        return ZVI_ERROR(ZV_ERR_IW_LPM_NOT_ALLOCATED);
    if (index >= t->ipv6_levels)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    // Each system owns two table sizes of host memory but one of chip memory: index 3 starts 6
    // tables into the host area and, below, 3 tables into the chip's area.
    const uintptr_t area = t->ipv6_host_area + uintptr_t{index} * 2u * ZVI_LPM_TABLE_BYTES_64;
    out->chip = chip;
    out->key_bits = 64;
    out->table = bases[ZVI_IW_BASE_LPM_IPV6 + 1] + uintptr_t{index} * ZVI_LPM_TABLE_BYTES_64;
    out->companions = reinterpret_cast<ZVI_lpm_companion *>(area);
    // The companions take the first ZVI_LPM_FIRST_LEVEL_64 elements of the slice and the entries
    // start right behind them, so this pointer depends on the size of ZVI_lpm_companion.
    out->entries = reinterpret_cast<ZVI_lpm_entry *>(out->companions + ZVI_LPM_FIRST_LEVEL_64);
    return ZV_OK;
}

/* Every first-level entry of a fresh slice gets the flags of an empty
   result, in the chip and in its host copy. */
void mark_slice(const ZVI_lpm_trie &trie, ZV_U32 entries)
{
    // Only the half-word at byte 4 of each entry is written: entry 2 is reached at table + 2 *
    // sizeof(ZVI_lpm_entry) + 4. The chip gets it big-endian, the host copy in host order, and
    // both must hold the same value.
    for (ZV_U32 i = 0; i < entries; i++) {
        zvl_be_store16(trie.table + uintptr_t{i} * sizeof(ZVI_lpm_entry) + kFlagsOffset, ZVI_ROUTE_LPM_FLAGS);
        trie.entries[i].flags = ZVI_ROUTE_LPM_FLAGS;
    }
}

/* The part of an address family at create. */
ZV_status part_create(ZV_handle system, ZVI_route_part &part, bool ipv6, ZV_U8 lpm_flags, ZV_U16 max_flows,
                      ZV_U32 option, const ZV_dfc_sys_info *dfc_info)
{
    // An error may leave this function with some of the tables already allocated. It frees nothing
    // itself: the refuse step of ZVI_IwRouteSystemCreate runs undo on the entry.
    const ZV_U32 chip = zvi::handle_chip(system), index = zvi::handle_index(system);
    ZVI_iw_routing_system &e = *ZVI_IwRoutingEntry(system);
    // While this value stands, the build of a family with LPM is refused in features(), so a
    // default has to be named between create and build.
    part.default_agg = ZVI_ROUTE_NO_DEFAULT;
    part.max_flows = max_flows;
    part.lpm_flags = lpm_flags;
    part.ipv6_option = ipv6 ? option : 0;
    if (lpm_flags & ZV_IW_ROUTING_LPM) {
        if (!feature(chip, kFeatureLpm))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        // The first level is located before any host table is allocated. Whatever the reason for a
        // failure, an index out of range included, the caller gets ZV_ERR_IW_LPM_NOT_ALLOCATED.
        ZVI_lpm_trie trie{};
        if (ZV_status s = ipv6 ? ipv6_trie(chip, index, &trie) : ZVI_IwRouteIPv4Trie(chip, index, &trie);
            ZV_ERROR_P(s))
            return ZVI_ERROR(ZV_ERR_IW_LPM_NOT_ALLOCATED);
        if (ZV_status s = ipv6 ? ZVI_IwRouteIPv6Initialize(&part.flows, max_flows)
                               : ZVI_IwRouteIPv4Initialize(&part.flows, max_flows);
            ZV_ERROR_P(s))
            return s;
        /* two keys a flow: the one it asks for and the one it has installed */
        if (!ZVI_KeyIndexInit(&part.keys, 2u * max_flows))
            return ZVI_ERROR(ZV_ERR_ROUTE_REG_ALLOC_FAILED);
        // The fresh flags go in at create, before ZVI_InitTree lays out the level at the build.
        // The count must be the family's own first-level size, as the two tries differ in length.
        mark_slice(trie, ipv6 ? ZVI_LPM_FIRST_LEVEL_64 : ZVI_LPM_FIRST_LEVEL_32);
        // IPv6 keeps its trie in the entry, next to the hash that ZVI_LpmHashInit sets up; the
        // IPv4 trie is worked out again from chip and index when needed. The IPv6 option serves as
        // the hash's size code here.
        if (ipv6) {
            e.ipv6_lpm = ZVI_lpm_ipv6_system{};
            e.ipv6_lpm.trie = trie;
            e.ipv6_lpm.hash_size_code = static_cast<ZV_S32>(option);
            if (ZV_status s = ZVI_LpmHashInit(chip, &e.ipv6_lpm); ZV_ERROR_P(s))
                return s;
        }
    } else if (ZV_status s = ipv6 ? ZVI_IwRouteIPv6Initialize(&part.flows, 0) : ZVI_IwRouteIPv4Initialize(&part.flows, 0);
               ZV_ERROR_P(s)) {
        // Without LPM the flow table is still initialised, with room for 0 flows, whatever
        // max_flows was asked for; part.max_flows keeps the requested number.
        return s;
    }
    // DFC does not depend on LPM: a part may have either, both or neither.
    if (lpm_flags & ZV_IW_ROUTING_DFC) {
        part.dfc = ZVI_dfc_filter_block{};
        if (!feature(chip, kFeatureDfc))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        /* the part's copy of the DFC information: zero words without one */
        ZV_dfc_sys_info info{};
        if (dfc_info)
            info = *dfc_info;
        if (ZV_status s = ZVI_DfcInit(system, &info, ipv6 ? kIpv6Which : kIpv4Which); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* A family's features at the build: the first level once, then the flows
   created before it. */
ZV_status features(ZV_handle system, bool ipv6)
{
    // This can run more than once for a system: the built bit guards the first level alone, while
    // the flows are listed on every run.
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_route_part &part = ipv6 ? e->ipv6 : e->ipv4;
    // A family without LPM has no first level, so there is nothing to build and no default is
    // asked for.
    if (!lpm_on(part))
        return ZV_OK;
    const ZV_U32 chip = zvi::handle_chip(system), index = zvi::handle_index(system);
    if (!(part.flows.flags & ZVI_ROUTE_TABLE_BUILT)) {
        // The default becomes the result of the whole first level, so the level cannot be laid out
        // before one is named.
        if (part.default_agg == ZVI_ROUTE_NO_DEFAULT)
            return ZVI_ERROR(ZV_ERR_MUST_SPECIFY_DEFAULT_LPM_TREATMENT);
        ZVI_lpm_trie trie{};
        if (ZV_status s = ipv6 ? ipv6_trie(chip, index, &trie) : ZVI_IwRouteIPv4Trie(chip, index, &trie);
            ZV_ERROR_P(s))
            return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
        /* the aggregation's index, whichever pool it is of */
        const ZV_U16 result = static_cast<ZV_U16>(part.default_agg & 0xFFFFu);
        // Only the low 16 bits of the aggregation's handle go into the tree: a handle ending in
        // 0x0007 gives result 7.
        if (ZV_ERROR_P(ZVI_InitTree(&trie, result, ZV_IW_LPM_MODE_PASS, 0)))
            return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
        // The entry's copy is replaced only after ZVI_InitTree has worked on the trie, so what the
        // entry keeps is the trie as that call left it.
        if (ipv6)
            e->ipv6_lpm.trie = trie;
    }
    if (ZV_status s = ZVI_FlowsListBuild(system, ipv6 ? ZVI_IW_FLOW_KIND_IPV6 : ZVI_IW_FLOW_KIND_IPV4); ZV_ERROR_P(s))
        return s;
    // Set last, so a failure while listing the flows leaves the bit clear and the next build lays
    // out the first level again before it lists them.
    part.flows.flags |= ZVI_ROUTE_TABLE_BUILT;
    return ZV_OK;
}

/* ---- family operations -------------------------------------------------------------- */

ZVI_iw_system_entry *head(ZV_handle system)
{
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    return e ? &e->head : nullptr;
}

ZV_status create(ZV_handle *system, ZV_U32 chip, ZV_U32 type, void *config)
{
    return ZVI_IwRouteSystemCreate(system, chip, type, static_cast<const ZV_iw_sys_routing *>(config));
}

void undo(ZV_handle system)
{
    // This has to cope with an entry at any stage of create, so each part is tested before it is
    // taken down. The order matters: the DFC and MPLS calls get only the system's handle and need
    // the entry and its pool slot intact, so the entry is cleared after them and the index
    // returned last.
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    ZVI_iw_system_tables *t = tables_of(zvi::handle_chip(system));
    if (!e || !t)
        return;
    for (ZV_U32 which : {kIpv4Which, kIpv6Which})
        if ((which == kIpv4Which ? e->ipv4 : e->ipv6).dfc.filters)
            (void)ZVI_IwDfcDelete(system, which);
    if (e->mpls.ranges)
        ZVI_IwMplsTableRelease(system);
    entry_release(*e, true);
    *e = fresh_entry();
    // Last, because it clears the handle in the pool slot, and dfc_block refuses a system whose
    // slot no longer holds its handle.
    index_back(t->routing_pool, zvi::handle_index(system));
}

ZV_status block(ZV_handle system, void **out, ZV_U32 kind)
{
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    switch (kind) {
    case ZVI_IW_FLOW_KIND_IPV4:
        *out = &e->ipv4.flows;
        break;
    case ZVI_IW_FLOW_KIND_IPV6:
        *out = &e->ipv6.flows;
        break;
    // Any other kind gets the MPLS table here; flow_block is the one that refuses unknown kinds
    // before it calls this.
    default:
        *out = &e->mpls.flows;
        break;
    }
    return ZV_OK;
}

ZV_status flow_block(ZV_handle system, ZV_U32 kind, ZVI_iw_general_flow_block **out)
{
    // Checked here because block() has no error for an unknown kind and would hand back the MPLS
    // table.
    if (kind != ZVI_IW_FLOW_KIND_IPV4 && kind != ZVI_IW_FLOW_KIND_IPV6 && kind != ZVI_IW_FLOW_KIND_MPLS)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    void *b = nullptr;
    if (ZV_status s = block(system, &b, kind); ZV_ERROR_P(s))
        return s;
    *out = static_cast<ZVI_iw_general_flow_block *>(b);
    return ZV_OK;
}

ZV_status class_block(ZV_handle system, void **out)
{
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = &e->classes;
    return ZV_OK;
}

/* The system's DFC of `which`: from the first step of its create, its
   index holds its handle. */
ZV_status dfc_block(ZV_handle system, ZV_U32 which, ZVI_dfc_filter_block **out, ZV_U32 *slot)
{
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    const ZVI_iw_system_tables *t = tables_of(zvi::handle_chip(system));
    // The whole handle is compared with the one in the pool slot, so a handle whose index was
    // given back is refused even though its entry can still be reached.
    if (!e || !t || !t->routing_pool.handles || t->routing_pool.handles[zvi::handle_index(system)].handle != system)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = (which & 0xFFu) == kIpv6Which ? &e->ipv6.dfc : &e->ipv4.dfc;
    *slot = zvi::handle_index(system);
    return ZV_OK;
}

/* Bits 0x40 / 0x20: the option bit of the IPv4 / IPv6 DFC entry (SYS_INFO
   words 5 and 13, bit 2) from word 2 of the part's DFC information. */
ZV_status dfc_option(ZV_handle system, const ZVI_iw_routing_system &e, const ZV_iw_sys_routing &c, bool ipv6,
                     ZV_U32 apply)
{
    const ZV_dfc_sys_info *info = nullptr;
    if (ipv6) {
        // The part must be on and its DFC information supplied. These checks come before the test
        // of apply, so a call with apply zero reports the same refusals without touching the chip.
        if (!part_on(e, ZV_IW_ROUTING_IPV6) || !c.ipv6_sys_info || !c.ipv6_sys_info->dfc_info)
            return ZVI_ERROR(ZV_ERR_BAD_L3_PROTOCOL);
        info = c.ipv6_sys_info->dfc_info;
    } else {
        if (!part_on(e, ZV_IW_ROUTING_IPV4) || !c.ipv4_sys_info || !c.ipv4_sys_info->dfc_info)
            return ZVI_ERROR(ZV_ERR_BAD_L3_PROTOCOL);
        info = c.ipv4_sys_info->dfc_info;
    }
    if (!apply)
        return ZV_OK;
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(system));
    // Without a SYS_INFO address there is no word to change, and the call succeeds with nothing
    // written.
    if (!bases || !bases[ZVI_IW_BASE_SYS_INFO + 1])
        return ZV_OK;
    // Words are 4 bytes: for index 2 the IPv4 word lies at two entries plus 20 bytes, the IPv6
    // word at two entries plus 52.
    const uintptr_t word = bases[ZVI_IW_BASE_SYS_INFO + 1] + uintptr_t{zvi::handle_index(system)} * ZVI_IW_SYS_INFO_ENTRY +
                           (ipv6 ? 13u : 5u) * 4u;
    const ZV_U32 old = zvl_be_load32(word);
    // Only a word2 of exactly 1 sets the bit; 0, 2 or anything else clears it. The other 31 bits
    // are written back as read.
    zvl_be_store32(word, info->word2 == 1 ? old | kSysInfoDfcOption : old & ~kSysInfoDfcOption);
    return ZV_OK;
}

ZV_status modify(ZV_handle system, ZV_U32 command, const void *config, ZV_U32 apply, ZV_U8 *gap)
{
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (command & ~kModifyAllowed)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    // The gap goes back to the caller on every accepted command, even when the command has no gap
    // bit or apply is zero. e->buffer_gap itself changes only with both.
    const auto &c = *static_cast<const ZV_iw_sys_routing *>(config);
    *gap = c.buffer_gap;
    // Each family is checked and, with apply set, written before the next is looked at. The new
    // gap is stored only once both have passed.
    if (command & ZV_IW_SYSTEM_MODIFY_IPV4)
        if (ZV_status s = dfc_option(system, *e, c, false, apply); ZV_ERROR_P(s))
            return s;
    if (command & ZV_IW_SYSTEM_MODIFY_IPV6)
        if (ZV_status s = dfc_option(system, *e, c, true, apply); ZV_ERROR_P(s))
            return s;
    if (apply && (command & ZV_IW_SYSTEM_MODIFY_GAP))
        e->buffer_gap = c.buffer_gap;
    return ZV_OK;
}

bool table_empty(const ZVI_iw_general_flow_block &b)
{
    // The two lists mark emptiness differently: -1 for the scheduled list, zero for the removal
    // list. A flow waiting on either keeps the system from being deleted.
    if (b.scheduled_head >= 0 || b.removal_head)
        return false;
    // A table without an entries array has no flows and counts as empty, whatever its capacity
    // says.
    for (ZV_U32 i = 0; b.entries && i < b.capacity; i++)
        if (b.entries[i].state & ZVI_IW_FLOW_IN_USE)
            return false;
    return true;
}

ZV_status remove(ZV_handle system)
{
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // All three flow tables and the class rules are checked before anything is released, so a
    // refusal for one of these leaves the system as it was. Parts that were never created pass as
    // empty.
    for (const ZVI_iw_general_flow_block *b : {&e->ipv4.flows, &e->ipv6.flows, &e->mpls.flows})
        if (!table_empty(*b))
            return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_EMPTY);
    if (ZV_status s = ZVI_IwClassEmpty(&e->classes); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 which : {kIpv4Which, kIpv6Which}) {
        ZVI_route_part &p = which == kIpv4Which ? e->ipv4 : e->ipv6;
        if (!p.dfc.filters)
            continue;
        // The DFC goes before the MFC filters of the same family are freed. Either call can fail,
        // and the delete then stops with the entry still in place.
        if (ZV_status s = ZVI_IwDfcDelete(system, which); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_MfcFreeAll(system, which); ZV_ERROR_P(s))
            return s;
    }
    if (e->mpls.ranges)
        ZVI_IwMplsTableRelease(system);
    const ZVI_iw_port_table ports = e->ports; /* the core releases the port table */
    // entry_release frees e->ports.shadows, so the table is taken out of the entry first;
    // otherwise the copy put back at the end would point to freed memory.
    e->ports = ZVI_iw_port_table{};
    entry_release(*e, true);
    *e = fresh_entry();
    // Goes in after fresh_entry(), which would wipe it. Unlike undo, this function leaves the
    // index in use: it does not call index_back.
    e->ports = ports;
    return ZV_OK;
}

void release(void *entries, ZV_U32 count)
{
    auto *e = static_cast<ZVI_iw_routing_system *>(entries);
    // False because the chip memory of the hashes is not given back one by one here; only host
    // storage is freed.
    for (ZV_U32 i = 0; i < count; i++)
        entry_release(e[i], false);
}

} // namespace

extern "C" {

// The functions named here have internal linkage, so other code reaches them through this table.
// flow_fiwt_index is null, so it must be tested before it is called.
const ZVI_iw_system_type_ops ZVI_IwRoutingSystemType = {
    .entry_size = sizeof(ZVI_iw_routing_system),
    .create = create,
    .undo = undo,
    .head = head,
    .block = block,
    .flow_block = flow_block,
    .class_block = class_block,
    .dfc_block = dfc_block,
    .modify = modify,
    .remove = remove,
    .release = release,
    .flow_fiwt_index = nullptr,
};

// Class, subtype and index range are checked, but not whether the system exists: a free slot in
// range gives its entry too. Create relies on that, since the created bit is not yet set while the
// parts are made. Callers that need a finished system test head.state themselves.
ZVI_iw_routing_system *ZVI_IwRoutingEntry(ZV_handle system)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM || zvi::handle_subtype(system) != ZVI_IW_SYSTEM_ROUTING)
        return nullptr;
    const ZV_U32 chip = zvi::handle_chip(system), index = zvi::handle_index(system);
    ZVI_iw_system_tables *t = tables_of(chip);
    if (!t || !t->routing || index >= routing_count(chip))
        return nullptr;
    return &static_cast<ZVI_iw_routing_system *>(t->routing)[index];
}

ZV_U32 ZVI_IwRoutePropSize(void) { return sizeof(ZVI_iw_routing_system); }

ZV_status ZVI_IwRouteSystemCreate(ZV_handle *system, ZV_U32 chip, ZV_U32 type, const ZV_iw_sys_routing *config)
{
    ZVI_iw_system_tables *t = tables_of(chip);
    ZV_U32 index = 0;
    // A chip without a routing table reports the same error as one whose indexes are all taken.
    const ZV_status taken =
        t && t->routing ? ZVI_IwSystemIndexTake(&t->routing_pool, &index) : ZVI_ERROR(ZV_ERR_NO_FREE_IW_SYS);
    // The error is also stored in *system, so a caller that looks only at the handle sees it.
    if (ZV_ERROR_P(taken)) {
        *system = taken;
        return taken;
    }
    *system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, type, chip, index);
    // The handle enters the pool slot before the parts are created because ZVI_DfcInit runs during
    // the create, and dfc_block accepts only a system whose slot holds its handle.
    t->routing_pool.handles[index].handle = *system;
    ZVI_iw_routing_system &e = static_cast<ZVI_iw_routing_system *>(t->routing)[index];
    // Clears whatever an earlier user of the index left, and sets the list heads to -1 so that
    // undo finds a valid entry even if the first check below fails.
    e = fresh_entry();
    e.routing_modes = static_cast<ZV_U8>(config->routing_modes);
    e.buffer_gap = config->buffer_gap;
    e.max_class_rules = config->max_class_rules;
    // Both families are set, including one that is not switched on, so a family without a part
    // never shows 0 as its default.
    e.ipv4.default_agg = e.ipv6.default_agg = ZVI_ROUTE_NO_DEFAULT;
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    e.lpm_present = bases && (bases[ZVI_IW_BASE_LPM_IPV4 + 1] || bases[ZVI_IW_BASE_LPM_IPV6 + 1]) ? 1 : 0;
    // The build function travels with the entry: it is called with the system's handle once the
    // default aggregations have been named.
    e.head.build = ZVI_CreateRoutingFeatures;

    /* Everything taken from here is given back with the index. */
    const auto refuse = [&](ZV_status s) {
        // Only failures after the index is taken may come this way, since undo gives an index
        // back.
        undo(*system);
        return s;
    };
    if (part_on(e, ZV_IW_ROUTING_MPLS) && !ZVI_RegistryIwModesCheck(chip, kModeMplsAlloc))
        return refuse(ZVI_ERROR(ZV_ERR_IW_MODES_MPLS_ALLOC_DISABLE));
    if (part_on(e, ZV_IW_ROUTING_IPV6)) {
        if (!ZVI_RegistryIwModesCheck(chip, kModeIpv6Alloc))
            return refuse(ZVI_ERROR(ZV_ERR_IW_MODES_IPV6_ALLOC_DISABLE));
        if (!feature(chip, kFeatureIpv6))
            return refuse(ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE));
    }
    // DFC counts only for a family that is switched on and has its information. Missing
    // information is not refused here but by the family's own create below.
    const bool ipv4_dfc = part_on(e, ZV_IW_ROUTING_IPV4) && config->ipv4_sys_info &&
                          (config->ipv4_sys_info->lpm_flags & ZV_IW_ROUTING_DFC);
    const bool ipv6_dfc = part_on(e, ZV_IW_ROUTING_IPV6) && config->ipv6_sys_info &&
                          (config->ipv6_sys_info->lpm_flags & ZV_IW_ROUTING_DFC);
    // Class rules are what a DFC works with, so a DFC with room for 0 rules is refused.
    if ((ipv4_dfc || ipv6_dfc) && config->max_class_rules == 0)
        return refuse(ZVI_ERROR(ZV_ERR_IW_MAX_CLASS_RULES));
    // Without DFC in either family the rule table is initialised for 0 rules: a max_class_rules of
    // 16 is kept in the entry but reserves nothing.
    if (ZV_status s = ZVI_IwClassInitialize(&e.classes, ipv4_dfc || ipv6_dfc ? config->max_class_rules : 0);
        ZV_ERROR_P(s))
        return refuse(s);
    // The entry already has its modes, handle and class table when the parts are made, since each
    // part looks the entry up again from the handle.
    if (part_on(e, ZV_IW_ROUTING_IPV4))
        if (ZV_status s = ZVI_IwRouteIPv4SystemCreate(*system, config); ZV_ERROR_P(s))
            return refuse(s);
    if (part_on(e, ZV_IW_ROUTING_IPV6))
        if (ZV_status s = ZVI_IwRouteIPv6SystemCreate(*system, config); ZV_ERROR_P(s))
            return refuse(s);
    if (part_on(e, ZV_IW_ROUTING_MPLS))
        if (ZV_status s = ZVI_IwRouteMplsSystemCreate(*system, config); ZV_ERROR_P(s))
            return refuse(s);
    return ZV_OK;
}

ZV_status ZVI_IwRouteIPv4SystemCreate(ZV_handle system, const ZV_iw_sys_routing *config)
{
    const ZV_iw_ipv4_sys_info *info = config->ipv4_sys_info;
    if (!info)
        return ZVI_ERROR(ZV_ERR_IW_IPV4_SYS_INFO_UNINITIALIZED);
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return part_create(system, e->ipv4, false, info->lpm_flags, info->max_flows, 0, info->dfc_info);
}

ZV_status ZVI_IwRouteIPv6SystemCreate(ZV_handle system, const ZV_iw_sys_routing *config)
{
    const ZV_iw_ipv6_sys_info *info = config->ipv6_sys_info;
    if (!info)
        return ZVI_ERROR(ZV_ERR_IW_IPV6_SYS_INFO_UNINITIALIZED);
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return part_create(system, e->ipv6, true, info->lpm_flags, info->max_flows, info->ipv6_option, info->dfc_info);
}

ZV_status ZVI_IwRouteIPv4Initialize(ZVI_iw_general_flow_block *table, ZV_U32 max_flows)
{
    // The IPv4 and IPv6 versions differ only in the size of the route record kept for each flow,
    // so a table must be initialised by the function of its own family.
    return ZVI_IwGeneralFlowInitializeSized(table, max_flows, sizeof(ZVI_route_info_ipv4),
                                            ZV_ERR_FREE_GENERAL_REG_ALLOC_FAILED, ZV_ERR_ROUTE_REG_ALLOC_FAILED);
}

ZV_status ZVI_IwRouteIPv6Initialize(ZVI_iw_general_flow_block *table, ZV_U32 max_flows)
{
    return ZVI_IwGeneralFlowInitializeSized(table, max_flows, sizeof(ZVI_route_info_ipv6),
                                            ZV_ERR_FREE_GENERAL_REG_ALLOC_FAILED, ZV_ERR_ROUTE_REG_ALLOC_FAILED);
}

ZV_status ZVI_CreateRoutingFeatures(ZV_handle system)
{
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool ipv4 = part_on(*e, ZV_IW_ROUTING_IPV4), ipv6 = part_on(*e, ZV_IW_ROUTING_IPV6);
    const bool ipv4_dfc = ipv4 && dfc_on(e->ipv4), ipv6_dfc = ipv6 && dfc_on(e->ipv6);
    // DFC comes first: filters are created, then the DFC entries are updated to use them. Any
    // error returns at once and leaves what was built before it.
    if (ipv4_dfc || ipv6_dfc) {
        if (ipv4_dfc && (e->ipv4.dfc.kinds & kDfcMfc))
            if (ZV_status s = ZVI_IwSystemCreateMfc(system, 0, e->ipv4.dfc.mfc_filter); ZV_ERROR_P(s))
                return s;
        if (ipv6_dfc && (e->ipv6.dfc.kinds & kDfcMfc))
            if (ZV_status s = ZVI_IwSystemCreateMfc(system, 0, e->ipv6.dfc.mfc_filter); ZV_ERROR_P(s))
                return s;
        // The EMC filter is made once for the system even if both families ask for it, while MFC
        // filters are made per family with that family's mfc_filter value.
        if ((ipv4_dfc && (e->ipv4.dfc.kinds & kDfcEmc)) || (ipv6_dfc && (e->ipv6.dfc.kinds & kDfcEmc)))
            if (ZV_status s = ZVI_IwSystemCreateEmc(system, 0); ZV_ERROR_P(s))
                return s;
        // The filters must exist by now, as this step updates the DFC for the ones created above.
        if (ipv4_dfc)
            if (ZV_status s = ZVI_IwSystemUpdateDfcFilters(system, kIpv4Which); ZV_ERROR_P(s))
                return s;
        if (ipv6_dfc)
            if (ZV_status s = ZVI_IwSystemUpdateDfcFilters(system, kIpv6Which); ZV_ERROR_P(s))
                return s;
        // Set only after every DFC step succeeded, and not at all for a system without DFC.
        e->classes.flags |= ZVI_IW_CLASS_BUILT;
    }
    if (ipv4)
        if (ZV_status s = ZVI_CreateIPv4SysRoutingFeatures(system); ZV_ERROR_P(s))
            return s;
    if (ipv6)
        if (ZV_status s = ZVI_CreateIPv6SysRoutingFeatures(system); ZV_ERROR_P(s))
            return s;
    // MPLS is last, and its status is the result of the build.
    if (part_on(*e, ZV_IW_ROUTING_MPLS))
        return ZVI_CreateMplsFeatures(system);
    return ZV_OK;
}

ZV_status ZVI_CreateIPv4SysRoutingFeatures(ZV_handle system) { return features(system, false); }

ZV_status ZVI_CreateIPv6SysRoutingFeatures(ZV_handle system) { return features(system, true); }

ZV_status ZVI_IwRouteIPv4Trie(ZV_U32 chip, ZV_U32 index, ZVI_lpm_trie *out)
{
    // Keeps the index inside the number of routing systems before ZVI_LpmTableTrie uses it; IPv6
    // checks against ipv6_levels instead.
    if (index >= routing_count(chip))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    return ZVI_LpmTableTrie(chip, index, out);
}

ZV_status ZVI_IwRouteIPv6Trie(ZV_U32 chip, ZV_U32 index, ZVI_lpm_trie *out) { return ipv6_trie(chip, index, out); }

ZV_status ZVI_IwRouteIPv4LpmInit(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    return ZVI_IwLpmIPv4Alloc(chip, g);
}

ZV_status ZVI_IwRouteIPv6LPMInit(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    return ZVI_IwLpmIPv6Alloc(chip, g);
}

ZV_status ZVI_IwRouteInitLpmPool(ZV_U32 chip, ZV_U32 slots, ZV_U32 nodes)
{
    // Whatever the pool reports, callers see the single LPM allocation error.
    if (ZV_ERROR_P(ZVI_LpmNodePoolCreate(chip, slots, nodes, 0, 0)))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    return ZV_OK;
}

ZV_status ZVI_IwRoutingOptions(ZV_U32 chip, ZV_handle system, ZV_U8 *options)
{
    const ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    // The chip must be the one in the handle, and the system must be fully created; an entry still
    // being made is refused.
    if (!e || zvi::handle_chip(system) != chip || !(e->head.state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The caller provides at least three bytes: the modes, then the IPv4 and IPv6 LPM flags. A
    // family without a part shows 0.
    options[0] = e->routing_modes;
    options[1] = e->ipv4.lpm_flags;
    options[2] = e->ipv6.lpm_flags;
    return ZV_OK;
}

ZV_status ZVI_IwRoutingNextHop(ZV_U32 chip, ZV_handle system, ZV_U32 *index)
{
    const ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    // A next hop to another system needs an IPv4 part with LPM there, because the lookup goes on
    // in that system's first level, found by its index.
    if (!e || zvi::handle_chip(system) != chip || !(e->head.state & ZVI_IW_SYSTEM_CREATED) ||
        !part_on(*e, ZV_IW_ROUTING_IPV4) || !lpm_on(e->ipv4))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_NEXT_HOP);
    *index = zvi::handle_index(system);
    return ZV_OK;
}

/* ---- public calls ----------------------------------------------------------------------- */

ZV_status ZV_IwSystemSpecifyDefault(ZV_handle system, ZV_handle aggregation, ZV_U32 selector)
{
    if (zvi::handle_subtype(system) != ZVI_IW_SYSTEM_ROUTING || zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_INVALID_IW_SYSTEM_TYPE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    // Only the handle's class is checked here; whether the aggregation exists is left to the store
    // at the end.
    if (zvi::handle_class(aggregation) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e || !(e->head.state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_INITIALIZED);
    ZV_U32 *field = nullptr;
    // Only the low byte of the selector counts, so 0x100 added to a valid value selects the same
    // family.
    switch (selector & 0xFFu) {
    case ZV_IW_DEFAULT_IPV4:
        field = &e->ipv4.default_agg;
        break;
    case ZV_IW_DEFAULT_IPV6:
        field = &e->ipv6.default_agg;
        break;
    default:
        return ZVI_ERROR(ZV_ERR_BAD_L3_PROTOCOL);
    }
    /* The build makes the default the first level's result for every address
       no route matches, and nothing takes it back short of another default or
       the system's delete: the system names it until then. */
    return zvi::iw::names::store(ZVI_SITE, zvi::handle_chip(system), zvi::names::of_handle(system), *field,
                                 aggregation, ZVI_HANDLE_IW_FLOW_AGG, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
}

ZV_handle ZV_IwFlowRouteGet(ZV_handle system, ZV_U32 destination, ZV_U32 mask)
{
    // The return type carries either a flow handle or a status, so callers must test the result
    // for an error before using it as a handle.
    if (zvi::handle_subtype(system) != ZVI_IW_SYSTEM_ROUTING || zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    const ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    // The enabled flag has to be tested before the scan, which reads b.entries without a null
    // check.
    if (!e || !(e->ipv4.flows.flags & ZVI_IW_FLOW_BLOCK_ENABLED))
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    const ZVI_iw_general_flow_block &b = e->ipv4.flows;
    // A linear scan up to the table's capacity, not its fill, so a miss costs a pass over every
    // slot.
    for (ZV_U32 i = 0; i < b.capacity; i++) {
        const ZVI_iw_general_flow &f = b.entries[i];
        const auto *info = static_cast<const ZVI_route_info_ipv4 *>(f.specific);
        // The in-use test comes first so that the record of a free slot is not read. Both words
        // must match exactly; this is no longest-prefix search: with a route 0x0A000000, mask
        // 0xFF000000, asking for 0x0A010203 finds nothing even though the route covers it.
        if ((f.state & ZVI_IW_FLOW_IN_USE) && info->dst == destination && info->mask == mask)
            return zvi::handle_make(ZVI_HANDLE_IW_FLOW, ZV_FLOW_IPV4_ROUTE, zvi::handle_chip(system), i);
    }
    return ZVI_ERROR(ZV_ERR_HANDLE);
}

} // extern "C"
