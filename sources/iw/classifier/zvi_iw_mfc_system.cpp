/*
 * The MFC tables of a system: the build that brings them up to date with the
 * system's classifier rules and switches the system to them, their release
 * at system delete, and the write-through of one rule's action entry.
 *
 *   system MFC entry E (in service)          spare entry (the table's extra)
 *     {marker, MFCPT index i, action table}    {-, MFCPT index j, -}
 *   build: tables into MFCPT j; E <- {0x8000, new table, j, 0}; spare <- i;
 *          100 us later the tables of MFCPT i and the old action table go.
 *
 * Invariants: zvi_iw_mfc.h. Besides:
 *  1. Per system and rule list, the rule point arrays and the number of
 *     action entries of the table in service are kept here; an action write
 *     beyond that table is refused.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_mfc"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_mfc.h"
#include "iw/classifier/zvi_iw_mfc_system.h"
#include "iw/classifier/zvi_iw_class_rule.h"

#include "core/memory/zvi_heap.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/classifier/zvi_iw_dfc_parser.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"
#include "zvl_platform.h"

#include <cstring>
#include <map>

namespace {

/* System MFC entry words. */
constexpr ZV_U32 kMarker = 8;  /* u16: 0x8000 while the entry is rewritten */
constexpr ZV_U32 kIndex = 10;  /* u16: MFCPT index */
constexpr ZV_U32 kActions = 12; /* u32: rule action table, 0 without tables */

constexpr ZV_U32 kChangeIpv4 = 0x200u; /* class block: IPv4, bridging and NAT rules changed */
constexpr ZV_U32 kChangeIpv6 = 0x800u;

/* What is kept per system and rule list between builds. */
struct ListState {
    ZVI_mfc_rule_point_arrays *points = nullptr;
    ZV_U32 entries = 0; /* action entries of the table in service (n + 1) */
};
std::map<uint64_t, ListState> g_lists;

uint64_t list_key(ZV_handle system, ZV_U32 which)
{
    return (uint64_t{zvi::handle_chip(system)} << 40) | (uint64_t{zvi::handle_subtype(system)} << 32) |
           (uint64_t{zvi::handle_index(system)} << 2) | (which & 3u);
}

bool bridging(ZV_U32 subtype) { return subtype == ZVI_IW_SYSTEM_BRIDGING_1 || subtype == ZVI_IW_SYSTEM_BRIDGING_2; }

/* The default rule's text, a whole build's scratch. */
char default_string[ZVI_DFC_DEFAULT_RULE_TEXT];

/* The rules a build parses: none yet beyond the default rule. */
struct DefaultOnly {
    ZV_handle system;
    ZV_handle filter;
    ZV_U32 which;
};

ZV_status parse_default(void *context, ZV_U32, ZVI_parser_info *info, ZV_U32 default_flag)
{
    const auto *c = static_cast<const DefaultOnly *>(context);
    if (c->filter == 0) { /* no filter: every chunk matches every value */
        info->chunk = 0;
        return ZVI_MfcFillRemainingChunks(info, 0);
    }
    if (ZV_status s = ZVI_DfcGenerateDefaultStringRule(c->system, c->filter, default_string); ZV_ERROR_P(s))
        return s;
    info->system = c->system;
    info->which = static_cast<ZV_U8>(c->which);
    const ZV_U32 part[3] = {c->filter, 0, 0};
    return ZVI_MfcStringRuleParse(g_mfc_holder, c->system, part, default_flag, default_string, info, nullptr,
                                  c->which);
}

} // namespace

extern "C" {

ZV_U16 ZVI_MfcPriorityWord(ZV_U16 value, ZV_U8 mode, ZV_U8 type)
{
    ZV_U32 w = 0;
    if (mode & 2u)
        w = value | 0x8000u;
    if (mode & 1u) {
        w |= value;
        if (type & 0x11u)
            w |= 0x800u;
        if (type & 0x22u)
            w |= 0x400u;
        if (type & 0x30u)
            w |= 0x200u;
        if (type & 0x04u)
            w |= 0x2000u;
        if (type & 0x08u)
            w |= 0x4000u;
        if ((type & 0x0Cu) && (type & 0x01u))
            w |= 0x200u;
    }
    return static_cast<ZV_U16>(w);
}

ZV_status ZVI_MfcBasicAction(ZV_U32 system_type, const ZVI_mfc_action_input *in, ZV_U16 *word, ZV_U16 *value)
{
    if (in == nullptr || word == nullptr || value == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 w = ZV_U32{in->wred} << 5;
    auto put = [&](ZV_U32 wd, ZV_U32 v) {
        *word = static_cast<ZV_U16>(wd);
        *value = static_cast<ZV_U16>(v);
        return ZV_status{ZV_OK};
    };
    const ZV_U16 priority = ZVI_MfcPriorityWord(in->priority_value, in->priority_mode, in->priority_type);
    if (bridging(system_type)) {
        if (in->disabled)
            return put(2, 0);
        switch (in->bits) {
        case 0x1: return put(2, 0);
        case 0x2: return put(w | 6, in->aggregation);
        case 0x4: return put(w | 4, priority);
        case 0x8: return put(w | 8, in->policer);
        case 0x800: return put(w | 26, in->indirect);
        case 0x10: return put(w, 0);
        default: return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
        }
    }
    if (in->disabled)
        return put(w | 2, 0);
    switch (in->bits) {
    case 0x0: case 0x2: return put(w | 6, in->aggregation);
    case 0x4: return put(w | 4, priority);
    case 0x1: return put(w | 2, 0);
    case 0x8: return put(w | 8, in->policer);
    case 0x10: case 0x20: return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    default: return put(0, 0);
    }
}

ZV_status ZVI_MfcSystemEntries(ZV_handle system, ZV_U32 which, uintptr_t *entry, uintptr_t *spare)
{
    if (entry == nullptr || spare == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 subtype = zvi::handle_subtype(system);
    if (subtype == ZVI_IW_SYSTEM_ROUTING || subtype == ZVI_IW_SYSTEM_NAT)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); /* routing and NAT systems are not part of this driver yet */
    if (!bridging(subtype))
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    (void)which;
    const ZV_U32 chip = zvi::handle_chip(system);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (bases == nullptr || max == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (zvi::handle_index(system) >= max->bridging_systems || bases[ZVI_IW_BASE_MAC_LOOKUP + 1] == 0)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *entry = bases[ZVI_IW_BASE_MAC_LOOKUP + 1] + uintptr_t{zvi::handle_index(system)} * ZVI_IW_MFC_SYSTEM_ENTRY;
    *spare = bases[ZVI_IW_BASE_MAC_LOOKUP + 2];
    return ZV_OK;
}

ZV_status ZVI_MfcEntryOfIndex(ZV_U32 chip, ZV_U32 index, uintptr_t *entry)
{
    const ZVI_mfc_module *mfc = zvi::find<zvi::slot::Mfc>(chip);
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (mfc == nullptr || mfc->mfcpt_host == 0 || max == nullptr || entry == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    /* K + 8 x D entries, D = 2 only with IPv6 lists: bounded by the largest
       table the layout can have made */
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    const ZV_U32 d = g != nullptr && (g->iw_modes & ZVI_IW_MODE_DFC_DOUBLE) ? 2u : 1u;
    const ZV_U32 count = (ZV_U32{max->routing_systems} + max->nat_systems + max->bridging_systems) * 4u * d + 8u * d;
    if (index >= count)
        return ZVI_ERROR(ZV_ERR_IW_MFC_OUT_OF_RANGE);
    *entry = mfc->mfcpt_host + uintptr_t{index} * ZVI_MFCPT_ENTRY;
    return ZV_OK;
}

ZV_status ZVI_MfcSwitch(ZV_U32 chip, uintptr_t entry, uintptr_t spare, ZV_U32 action_table)
{
    const ZV_U16 old_index = zvl_be_load16(entry + kIndex);
    const ZV_U32 old_table = zvl_be_load32(entry + kActions);
    const ZV_U16 new_index = zvl_be_load16(spare + kIndex);
    /* the firmware sees the marker, then a complete new pair, then no marker */
    zvl_be_store16(entry + kMarker, ZVI_MFC_SWITCH_MARKER);
    zvl_be_store32(entry + kActions, action_table);
    zvl_be_store16(entry + kIndex, new_index);
    zvl_be_store16(entry + kMarker, 0);
    zvl_be_store16(spare + kIndex, old_index);
    if (old_table == 0) /* the first tables: nothing to give back */
        return ZV_OK;
    if (ZV_status s = ZVL_Delay(ZVI_MFC_SWITCH_WAIT_US); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_MfcDeleteRuleActionPtr(old_table, chip); ZV_ERROR_P(s))
        return s;
    uintptr_t old_entry = 0;
    if (ZV_status s = ZVI_MfcEntryOfIndex(chip, old_index, &old_entry); ZV_ERROR_P(s))
        return s;
    return ZVI_MfcDeleteAll(chip, old_entry, &mfc_holder);
}

ZV_status ZVI_IwSystemCreateMfc(ZV_handle system, ZV_U32 mode, ZV_handle filter)
{
    (void)mode;
    ZVI_MfcZeroTimes();
    ZVI_MfcStartTime(0);
    const ZV_U32 chip = zvi::handle_chip(system);
    const ZV_U32 subtype = zvi::handle_subtype(system);
    const ZV_U32 which = zvi::handle_subtype(filter) == 2 ? 2u : 1u;
    ZVI_mfc_module *mfc = zvi::find<zvi::slot::Mfc>(chip);
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (mfc == nullptr || max == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (subtype == ZVI_IW_SYSTEM_ROUTING || subtype == ZVI_IW_SYSTEM_NAT)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    if (!bridging(subtype))
        return ZVI_ERROR(ZV_ERR_BAD_CLASSIFICATION_MODE);
    if (mfc->bridging_active == nullptr) {
        const std::size_t count = std::size_t{max->bridging_systems} + max->switching_systems;
        mfc->bridging_active = static_cast<ZV_U16 *>(ZVI_dirty_malloc(count * 2 + 2));
        if (mfc->bridging_active == nullptr)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        std::memset(mfc->bridging_active, 0, count * 2 + 2);
    }
    ZV_U16 &active = mfc->bridging_active[zvi::handle_index(system)];
    void *block_out = nullptr;
    if (ZV_status s = ZVI_IwGetClassBlock(system, &block_out); ZV_ERROR_P(s))
        return s;
    auto *block = static_cast<ZVI_iw_class_block *>(block_out);
    if (block == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (block->capacity > ZVI_MFC_MAX_RULES)
        return ZVI_ERROR(ZV_ERR_IW_MAX_MFC_RULES_NUMBER);
    ListState &list = g_lists[list_key(system, which)];
    if (list.points == nullptr) {
        list.points = ZVI_IwMfcRulePointArraysAllocate(block->capacity);
        if (list.points == nullptr)
            return ZVI_ERROR(ZV_ERR_IW_MFC_RULE_POINTS_ALLOCATION);
    }
    const ZV_U32 change = which == 2 ? kChangeIpv6 : kChangeIpv4;
    if ((block->flags & change) == 0) { /* nothing changed in this list */
        ZVI_MfcStopTime(0);
        return ZV_OK;
    }
    /* classifier rules of the ordered list are laid in by the rule records'
       own build step, which this driver does not have yet */
    if (ZVI_IwClassRulesWaiting(block))
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);

    ZVI_IwMfcInit(&mfc_holder, mfc->build_area, mfc->build_area != nullptr ? nullptr : &mfc->pool);
    mfc_holder.points = list.points;
    mfc_holder.labels = label_array;
    std::memset(label_array, 0, (std::size_t{block->capacity} + 1) * sizeof label_array[0]);
    std::memset(fiwt_array, 0, (std::size_t{block->capacity} + 1) * sizeof fiwt_array[0]);
    std::memset(cntr_array, 0, (std::size_t{block->capacity} + 1) * sizeof cntr_array[0]);

    uintptr_t e = 0, spare = 0;
    if (ZV_status s = ZVI_MfcSystemEntries(system, which, &e, &spare); ZV_ERROR_P(s))
        return s;
    const uintptr_t target_words = active ? spare : e;
    uintptr_t target = 0;
    if (ZV_status s = ZVI_MfcEntryOfIndex(chip, zvl_be_load16(target_words + kIndex), &target); ZV_ERROR_P(s))
        return s;
    /* a spare entry left with tables by an earlier failure is cleared first */
    if (ZV_status s = ZVI_MfcDeleteAll(chip, target, &mfc_holder); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_DfcInitMfcKey(system, target, filter); ZV_ERROR_P(s))
        return s;

    DefaultOnly context{system, filter, which};
    const ZVI_mfc_rule_source source{0, nullptr, parse_default, &context};
    ZVI_mfc_build_result result{};
    if (ZV_status s = ZVI_BuildMfcTables(&mfc_holder, chip, &source, target, &result); ZV_ERROR_P(s))
        return s;
    if (active) {
        if (ZV_status s = ZVI_MfcSwitch(chip, e, spare, result.action_table); ZV_ERROR_P(s)) {
            ZVI_MfcCommitPoints(list.points); /* the new tables are in service */
            list.entries = mfc_holder.rules + 1;
            return s;
        }
    } else {
        zvl_be_store32(e + kActions, result.action_table);
    }
    ZVI_MfcCommitPoints(list.points);
    list.entries = mfc_holder.rules + 1;
    active = 1;
    block->flags &= ~change;
    ZVI_MfcStopTime(0);
    return ZV_OK;
}

void ZVI_MfcRelease(ZV_U32 chip)
{
    for (auto it = g_lists.begin(); it != g_lists.end();) {
        if ((it->first >> 40) != chip) {
            ++it;
            continue;
        }
        ZVI_IwMfcRulePointArraysFree(it->second.points);
        it = g_lists.erase(it);
    }
}

ZV_status ZVI_MfcRuleActionTableBaseGet(ZV_handle system, ZV_U32 which, uintptr_t *table)
{
    if (table == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    uintptr_t e = 0, spare = 0;
    if (ZV_status s = ZVI_MfcSystemEntries(system, which & 0xFFu, &e, &spare); ZV_ERROR_P(s))
        return s;
    *table = ZVI_MfcTableHost(zvi::handle_chip(system), zvl_be_load32(e + kActions));
    return ZV_OK;
}

ZV_status ZVI_MfcFreeAll(ZV_handle system, ZV_U32 which)
{
    const ZVI_mfc_module *mfc = zvi::find<zvi::slot::Mfc>(zvi::handle_chip(system));
    if (mfc == nullptr || mfc->mfcpt_host == 0) /* no MFC on this chip: nothing was built */
        return ZV_OK;
    uintptr_t e = 0, spare = 0;
    if (ZV_status s = ZVI_MfcSystemEntries(system, which & 0xFFu, &e, &spare); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(system);
    if (const ZV_U32 table = zvl_be_load32(e + kActions); table != 0) {
        uintptr_t entry = 0;
        if (ZV_status s = ZVI_MfcEntryOfIndex(chip, zvl_be_load16(e + kIndex), &entry); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_MfcDeleteAll(chip, entry, &mfc_holder); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_MfcDeleteRuleActionPtr(table, chip); ZV_ERROR_P(s))
            return s;
        zvl_be_store32(e + kActions, 0);
    }
    /* the system's rule points and active flag go with it */
    const auto it = g_lists.find(list_key(system, (which & 0xFFu) == 2 ? 2u : 1u));
    if (it != g_lists.end()) {
        ZVI_IwMfcRulePointArraysFree(it->second.points);
        g_lists.erase(it);
    }
    if (ZVI_mfc_module *mfc = zvi::find<zvi::slot::Mfc>(chip); mfc != nullptr && mfc->bridging_active != nullptr)
        mfc->bridging_active[zvi::handle_index(system)] = 0;
    return ZV_OK;
}

ZV_status ZVI_MfcActionEntryWrite(uintptr_t table, ZV_U32 entries, ZV_U32 rule, ZV_U32 selector, ZV_U32 code,
                                  ZV_U32 value, ZV_U32 first, ZV_U32 second, ZV_U32 kind)
{
    /* only the ordered rules' entries of the table in service: the default
       and filler entries are the build's */
    if (table == 0 || entries < 2 || rule >= entries - 2)
        return ZVI_ERROR(ZV_ERR_IW_MFC_OUT_OF_RANGE);
    if (kind & ZVI_MFC_KIND_EXTENDED) {
        const uintptr_t at = table + 8u * rule;
        zvl_be_store16(at, static_cast<ZV_U16>(code));
        zvl_be_store16(at + 2, static_cast<ZV_U16>(value));
        zvl_be_store16(at + 4, static_cast<ZV_U16>(first));
        zvl_be_store16(at + 6, static_cast<ZV_U16>(second));
        return ZV_OK;
    }
    const uintptr_t at = table + 4u * rule;
    const ZV_U16 word = zvl_be_load16(at);
    if ((selector & 0xFFFFu) == 0xFFE0u) { /* the parameter alone */
        zvl_be_store16(at, static_cast<ZV_U16>((code << 5) | (word & 0x1Fu)));
        return ZV_OK;
    }
    if (code & 1u)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    zvl_be_store16(at + 2, static_cast<ZV_U16>(value));
    zvl_be_store16(at, static_cast<ZV_U16>((word & 0xFFE0u) | code));
    return ZV_OK;
}

ZV_status ZVI_MfcRuleActionEntryModify(ZV_handle system, ZV_U32 rule, ZV_U32 selector, ZV_U32 code, ZV_U32 value,
                                       ZV_U32 which, ZV_U32 first, ZV_U32 second, ZV_U32 kind)
{
    uintptr_t table = 0;
    if (ZV_status s = ZVI_MfcRuleActionTableBaseGet(system, which, &table); ZV_ERROR_P(s))
        return s;
    const auto it = g_lists.find(list_key(system, (which & 0xFFu) == 2 ? 2u : 1u));
    return ZVI_MfcActionEntryWrite(table, it != g_lists.end() ? it->second.entries : 0, rule, selector, code, value,
                                   first, second, kind);
}

ZV_status ZVI_MfcRuleExtendedResultModify(ZV_U32 first, ZV_U32 second, ZV_handle system, ZV_U32 which, ZV_U32 rule,
                                          ZV_U32 kind)
{
    if ((kind & (ZVI_MFC_KIND_MFC | ZVI_MFC_KIND_EXTENDED)) != (ZVI_MFC_KIND_MFC | ZVI_MFC_KIND_EXTENDED))
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_ACTION_TYPE);
    uintptr_t table = 0;
    if (ZV_status s = ZVI_MfcRuleActionTableBaseGet(system, which, &table); ZV_ERROR_P(s))
        return s;
    const auto it = g_lists.find(list_key(system, (which & 0xFFu) == 2 ? 2u : 1u));
    if (table == 0 || it == g_lists.end() || rule + 2 >= it->second.entries)
        return ZVI_ERROR(ZV_ERR_IW_MFC_OUT_OF_RANGE);
    zvl_be_store16(table + 8u * rule + 4, static_cast<ZV_U16>(first));
    zvl_be_store16(table + 8u * rule + 6, static_cast<ZV_U16>(second));
    return ZV_OK;
}

} // extern "C"
