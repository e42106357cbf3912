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
 * A rule list's rules, as one build sees them:
 *
 *   ordered list  new (not built)   parsed into fresh points under a new label
 *                 built             keeps its points; old number -> position
 *   removal list  copy of a deleted built rule: its old number's points dropped
 *
 * Invariants: zvi_iw_mfc.h. Besides:
 *  1. Per system and rule list, the rule point arrays and the number and
 *     form of the action entries of the table in service are kept here; an
 *     action write beyond that table, or of the other entry form, is refused.
 *  2. A built rule's action_index is its number in the table in service:
 *     rules take their new numbers, pending references, built mark and
 *     cleared change marks, and removed rules give up their uses and copies,
 *     only once the new tables are in service. Until then the build touches
 *     nothing but its scratch and the spare's MFCPT entry.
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
#include "iw/classifier/zvi_iw_emc.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_flow.h"
#include "zvl_access.h"
#include "zvl_platform.h"

#include <cstring>
#include <map>
#include <memory>
#include <new>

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
    ZV_U32 entries = 0;    /* action entries of the table in service (n + 1) */
    bool extended = false; /* its entries are 8 bytes */
};
std::map<uint64_t, ListState> g_lists;

uint64_t list_key(ZV_handle system, ZV_U32 which)
{
    return (uint64_t{zvi::handle_chip(system)} << 40) | (uint64_t{zvi::handle_subtype(system)} << 32) |
           (uint64_t{zvi::handle_index(system)} << 2) | (which & 3u);
}

bool bridging(ZV_U32 subtype) { return subtype == ZVI_IW_SYSTEM_BRIDGING_1 || subtype == ZVI_IW_SYSTEM_BRIDGING_2; }
bool routing_or_nat(ZV_U32 subtype) { return subtype == ZVI_IW_SYSTEM_ROUTING || subtype == ZVI_IW_SYSTEM_NAT; }

/* A routing or NAT system's slot in the SYS_INFO table (its module's; NAT
   slots follow the routing ones). */
ZV_status sys_info_slot(ZV_handle system, ZV_U32 which, ZV_U32 *slot)
{
    const ZVI_iw_system_type_ops *ops = ZVI_IwSystemTypeOps(zvi::handle_subtype(system));
    if (ops == nullptr || ops->dfc_block == nullptr)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); /* no module makes such systems */
    ZVI_dfc_filter_block *block = nullptr;
    return ops->dfc_block(system, which, &block, slot);
}

/* The default rule's text, a whole build's scratch. */
char default_string[ZVI_DFC_DEFAULT_RULE_TEXT];

/* One build's view of a rule list: the ordered rules in list order with
   their numbers of the last good build, and what the parse needs. */
struct Walk {
    ZV_handle system = 0;
    ZV_handle filter = 0;
    ZV_U32 which = 1;
    ZV_U32 count = 0;
    std::unique_ptr<ZVI_iw_class_flow *[]> rules;
    std::unique_ptr<ZV_U32[]> old;
    std::unique_ptr<ZV_U8[]> fresh;
};

/* Rule `rule` of the walk (count: the default rule) into points. */
ZV_status parse_rule(void *context, ZV_U32 rule, ZVI_parser_info *info, ZV_U32 default_flag)
{
    const auto *w = static_cast<const Walk *>(context);
    info->system = w->system;
    info->which = static_cast<ZV_U8>(w->which);
    if (rule < w->count) {
        const ZVI_iw_class_flow &r = *w->rules[rule];
        const ZV_U32 part[3] = {r.filter_info.filter, r.filter_info.words[0], r.filter_info.words[1]};
        return ZVI_MfcStringRuleParse(g_mfc_holder, w->system, part, default_flag, r.text, info, nullptr, w->which);
    }
    /* the default rule: the DFC's filter, else the last rule's */
    const ZV_handle filter = w->filter != 0 ? w->filter : w->count != 0 ? w->rules[w->count - 1]->filter_info.filter : 0;
    if (filter == 0) { /* no filter: every chunk matches every value */
        info->chunk = 0;
        return ZVI_MfcFillRemainingChunks(info, 0);
    }
    if (ZV_status s = ZVI_DfcGenerateDefaultStringRule(w->system, filter, default_string); ZV_ERROR_P(s))
        return s;
    const ZV_U32 part[3] = {filter, 0, 0};
    return ZVI_MfcStringRuleParse(g_mfc_holder, w->system, part, default_flag, default_string, info, nullptr,
                                  w->which);
}

/* The rule as its action entry will see it once the build is in service: a
   rule new or changed since the last build takes its pending references. */
ZVI_iw_class_flow as_built(const ZVI_iw_class_flow &r)
{
    ZVI_iw_class_flow b = r;
    if (r.state & ZVI_CLASS_RULE_NEW) {
        b.written_agg = r.pending_agg;
        b.written_policer = r.pending_policer;
        b.written_indirect = r.pending_indirect;
        b.phs_written = r.phs_pending;
    }
    return b;
}

/* Rule i's action entry into the build's arrays. */
ZV_status action_entry(ZV_handle system, ZV_U32 i, const ZVI_iw_class_flow &rule, bool extended)
{
    const ZVI_iw_class_flow r = as_built(rule);
    const bool disabled = (r.state & ZVI_CLASS_RULE_DISABLED) != 0;
    if (extended) {
        ZV_U32 code = ZVI_CLASS_CODE_1, operand = 0, high = 0, low = 0;
        /* a disabled rule stays disabled across rebuilds: the entry its
           disable wrote */
        if (!disabled)
            if (ZV_status s = ZVI_DfcRuleExtendedActionCntrModify(&operand, &code, &high, &low, &r, system);
                ZV_ERROR_P(s))
                return s;
        cntr_array[i] = static_cast<ZV_U16>(code);
        fiwt_array[i] = static_cast<ZV_U16>(operand);
        first_ext_result_array[i] = static_cast<ZV_U16>(high);
        second_ext_result_array[i] = static_cast<ZV_U16>(low);
        return ZV_OK;
    }
    ZVI_mfc_action_input in{};
    in.disabled = disabled ? 1u : 0u;
    in.bits = r.action_bits;
    in.wred = r.wred;
    in.priority_value = r.priority_value;
    in.priority_mode = r.priority_mode;
    in.priority_type = r.priority_field_type;
    in.aggregation = r.written_agg;
    in.policer = r.written_policer;
    in.indirect = r.written_indirect;
    return ZVI_MfcBasicAction(zvi::handle_subtype(system), &in, &cntr_array[i], &fiwt_array[i]);
}

/* Reads the rule list into the walk and the build's scratch: the labels of
   removed rules, the old numbers mapped to the new ones, every rule's action
   entry. Nothing outside the scratch changes. */
ZV_status read_list(Walk &w, ZVI_iw_class_flow *head, const ZVI_iw_class_flow *removal, ZV_U32 capacity,
                    bool *extended)
{
    for (const ZVI_iw_class_flow *c = removal; c != nullptr; c = c->next)
        if (zvi::handle_subtype(c->flow) == ZV_FLOW_CLASS_RULE)
            label_array[c->action_index & 0xFFFFu] = ZVI_MFC_NO_LABEL;
    ZV_U32 count = 0;
    for (const ZVI_iw_class_flow *r = head; r != nullptr; r = r->next)
        if (++count > capacity) /* a list longer than the block: broken links */
            return ZVI_ERROR(ZV_ERR_ZDRV);
    w.count = count;
    *extended = head != nullptr && (head->filter_kind & ZVI_CLASS_KIND_EXTENDED) != 0;
    if (count == 0)
        return ZV_OK;
    w.rules.reset(new (std::nothrow) ZVI_iw_class_flow *[count]);
    w.old.reset(new (std::nothrow) ZV_U32[count]);
    w.fresh.reset(new (std::nothrow) ZV_U8[count]);
    if (!w.rules || !w.old || !w.fresh)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    if (*extended) {
        std::memset(first_ext_result_array, 0, (std::size_t{capacity} + 1) * sizeof first_ext_result_array[0]);
        std::memset(second_ext_result_array, 0, (std::size_t{capacity} + 1) * sizeof second_ext_result_array[0]);
    }
    ZV_U32 i = 0;
    for (ZVI_iw_class_flow *r = head; r != nullptr; r = r->next, ++i) {
        /* a rule the chip does not hold yet is parsed; the others keep the
           points of their old number */
        const bool fresh = !(r->state & ZVI_CLASS_RULE_BUILT);
        w.rules[i] = r;
        w.fresh[i] = fresh ? 1 : 0;
        w.old[i] = fresh ? ZVI_MFC_NEW_RULE : (r->action_index & 0xFFFFu);
        if (ZV_status s = action_entry(w.system, i, *r, *extended); ZV_ERROR_P(s))
            return s;
    }
    return ZVI_MfcRenumber(w.old.get(), count, label_array);
}

/* What a build in service makes true of the rules: removed rules' uses
   dropped and their copies gone; every rule numbered by its position, its
   pending references written, marked built. */
void commit_list(const Walk &w, ZVI_iw_class_flow *&removal)
{
    for (ZVI_iw_class_flow *c = removal, *next = nullptr; c != nullptr; c = next) {
        next = c->next;
        if (zvi::handle_subtype(c->flow) == ZV_FLOW_CLASS_RULE)
            ZVI_IwClassRuleWrittenRelease(c);
        ZVI_IwClassRuleCopyFree(c);
    }
    removal = nullptr;
    for (ZV_U32 i = 0; i < w.count; ++i) {
        ZVI_iw_class_flow &r = *w.rules[i];
        r.action_index = i;
        if (r.state & ZVI_CLASS_RULE_NEW)
            ZVI_IwClassRulePendingCommit(&r);
        r.state = (r.state | ZVI_CLASS_RULE_BUILT) & ~(ZVI_CLASS_RULE_DELETED | ZVI_CLASS_RULE_NEW);
    }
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
    if (routing_or_nat(subtype)) {
        /* IPv4 (and NAT) at offset 0 of the SYS_INFO entry, IPv6 at 32; the
           table's extra entry is the spare */
        ZV_U32 slot = 0;
        if (ZV_status s = sys_info_slot(system, which, &slot); ZV_ERROR_P(s))
            return s;
        const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(system));
        if (bases == nullptr || bases[ZVI_IW_BASE_SYS_INFO + 1] == 0)
            return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
        const uintptr_t half = subtype == ZVI_IW_SYSTEM_ROUTING && (which & 0xFFu) == 2 ? 32u : 0u;
        *entry = bases[ZVI_IW_BASE_SYS_INFO + 1] + uintptr_t{slot} * ZVI_IW_MFC_SYSTEM_ENTRY + half;
        *spare = bases[ZVI_IW_BASE_SYS_INFO + 2] + half;
        return ZV_OK;
    }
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
    (void)mode; /* the extended encoding of bridging, routing and NAT rules does not depend on it */
    ZVI_MfcZeroTimes();
    ZVI_MfcStartTime(0);
    const ZV_U32 chip = zvi::handle_chip(system);
    const ZV_U32 subtype = zvi::handle_subtype(system);
    const ZV_U32 which = zvi::handle_subtype(filter) == 2 ? 2u : 1u;
    ZVI_mfc_module *mfc = zvi::find<zvi::slot::Mfc>(chip);
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (mfc == nullptr || max == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (!bridging(subtype) && !routing_or_nat(subtype))
        return ZVI_ERROR(ZV_ERR_BAD_CLASSIFICATION_MODE);
    ZV_U16 *&flags = bridging(subtype) ? mfc->bridging_active : mfc->routing_active;
    if (flags == nullptr) {
        const std::size_t count = bridging(subtype) ? std::size_t{max->bridging_systems} + max->switching_systems
                                                    : std::size_t{max->routing_systems} + max->nat_systems;
        flags = static_cast<ZV_U16 *>(ZVI_dirty_malloc(count * 2 + 2));
        if (flags == nullptr)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        std::memset(flags, 0, count * 2 + 2);
    }
    ZV_U32 slot = zvi::handle_index(system);
    if (routing_or_nat(subtype))
        if (ZV_status s = sys_info_slot(system, which, &slot); ZV_ERROR_P(s))
            return s;
    ZV_U16 &active = flags[slot];
    void *block_out = nullptr;
    if (ZV_status s = ZVI_IwGetClassBlock(system, &block_out); ZV_ERROR_P(s))
        return s;
    auto *block = static_cast<ZVI_iw_class_block *>(block_out);
    if (block == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (block->capacity > ZVI_MFC_MAX_RULES)
        return ZVI_ERROR(ZV_ERR_IW_MAX_MFC_RULES_NUMBER);
    ListState *listed = nullptr;
    if (ZV_status s = zvi::host_grow(ZVI_SITE, ZV_ERR_IW_MFC_RULE_POINTS_ALLOCATION,
                                     [&] { listed = &g_lists[list_key(system, which)]; });
        ZV_ERROR_P(s))
        return s;
    ListState &list = *listed;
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
    ZVI_iw_class_flow *&head = which == 2 ? block->ipv6_head : block->ipv4_head;
    ZVI_iw_class_flow *&removal = which == 2 ? block->ipv6_removal : block->ipv4_removal;

    /* Until the new tables are in service nothing but the build's scratch
       and the spare's tables changes: a failed build leaves the rules, their
       numbers and uses, the kept points and the chip as the tables in
       service know them. */
    ZVI_IwMfcInit(&mfc_holder, mfc->build_area, mfc->build_area != nullptr ? nullptr : &mfc->pool);
    mfc_holder.points = list.points;
    mfc_holder.labels = label_array;
    ZVI_MfcStartTime(1);
    std::memset(label_array, 0, (std::size_t{block->capacity} + 1) * sizeof label_array[0]);
    std::memset(fiwt_array, 0, (std::size_t{block->capacity} + 1) * sizeof fiwt_array[0]);
    std::memset(cntr_array, 0, (std::size_t{block->capacity} + 1) * sizeof cntr_array[0]);
    ZVI_MfcStopTime(1);

    uintptr_t e = 0, spare = 0;
    if (ZV_status s = ZVI_MfcSystemEntries(system, which, &e, &spare); ZV_ERROR_P(s))
        return s;
    const uintptr_t target_words = active ? spare : e;
    uintptr_t target = 0;
    if (ZV_status s = ZVI_MfcEntryOfIndex(chip, zvl_be_load16(target_words + kIndex), &target); ZV_ERROR_P(s))
        return s;

    Walk walk;
    walk.system = system;
    walk.filter = filter;
    walk.which = which;
    bool extended = false;
    ZVI_MfcStartTime(2);
    const ZV_status read = read_list(walk, head, removal, block->capacity, &extended);
    ZVI_MfcStopTime(2);
    if (ZV_ERROR_P(read))
        return read;

    /* a spare entry left with tables by an earlier failure is cleared first */
    if (ZV_status s = ZVI_MfcDeleteAll(chip, target, &mfc_holder); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_DfcInitMfcKey(system, target, filter); ZV_ERROR_P(s))
        return s;

    mfc_holder.extended = extended ? 1u : 0u;
    const ZVI_mfc_rule_source source{walk.count, walk.fresh.get(), parse_rule, &walk};
    ZVI_mfc_build_result result{};
    if (ZV_status s = ZVI_BuildMfcTables(&mfc_holder, chip, &source, target, &result); ZV_ERROR_P(s))
        return s;
    ZV_status switched = ZV_OK;
    if (active) {
        ZVI_MfcStartTime(19); /* "time_1": the switch to the new tables */
        switched = ZVI_MfcSwitch(chip, e, spare, result.action_table);
        ZVI_MfcStopTime(19);
    } else
        zvl_be_store32(e + kActions, result.action_table);

    /* the new tables are in service (a failure after the switch only left
       old memory behind): what the build decided now holds */
    commit_list(walk, removal);
    ZVI_MfcCommitPoints(list.points);
    list.entries = mfc_holder.rules + 1;
    list.extended = extended;
    active = 1;
    if (ZV_ERROR_P(switched))
        return switched; /* the change bit stays: the next build starts clean */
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
    ZVI_mfc_module *m = zvi::find<zvi::slot::Mfc>(chip);
    if (m == nullptr)
        return ZV_OK;
    if (bridging(zvi::handle_subtype(system))) {
        if (m->bridging_active != nullptr)
            m->bridging_active[zvi::handle_index(system)] = 0;
    } else if (m->routing_active != nullptr) {
        ZV_U32 slot = 0;
        if (!ZV_ERROR_P(sys_info_slot(system, which, &slot)))
            m->routing_active[slot] = 0;
    }
    return ZV_OK;
}

ZV_status ZVI_MfcActionEntryWrite(uintptr_t table, ZV_U32 entries, ZV_U32 rule, ZV_U32 selector, ZV_U32 code,
                                  ZV_U32 value, ZV_U32 first, ZV_U32 second, ZV_U32 kind)
{
    /* only the ordered rules' entries of the table in service: the default
       and filler entries are the build's */
    if (table == 0 || entries < 2 || rule >= entries - 2)
        return ZVI_ERROR(ZV_ERR_IW_MFC_OUT_OF_RANGE);
    const bool extended = (kind & ZVI_MFC_KIND_EXTENDED) != 0;
    const uintptr_t at = table + (extended ? 8u : 4u) * rule;
    const ZV_U16 word = zvl_be_load16(at);
    /* the parameter alone, in either form: a WRED change never touches the
       action it belongs to */
    if ((selector & 0xFFFFu) == 0xFFE0u) {
        zvl_be_store16(at, static_cast<ZV_U16>((code << 5) | (word & 0x1Fu)));
        return ZV_OK;
    }
    if (extended) {
        zvl_be_store16(at, static_cast<ZV_U16>(code));
        zvl_be_store16(at + 2, static_cast<ZV_U16>(value));
        zvl_be_store16(at + 4, static_cast<ZV_U16>(first));
        zvl_be_store16(at + 6, static_cast<ZV_U16>(second));
        return ZV_OK;
    }
    if (code & 1u)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    zvl_be_store16(at + 2, static_cast<ZV_U16>(value));
    zvl_be_store16(at, static_cast<ZV_U16>((word & 0xFFE0u) | code));
    return ZV_OK;
}

namespace {

/* The table in service of a system's rule list and what is known of it:
   its entries and form must fit the rule kind a write is for, or the write
   would land beside the entry. */
ZV_status table_in_service(ZV_handle system, ZV_U32 which, ZV_U32 kind, uintptr_t *table, ZV_U32 *entries)
{
    if (ZV_status s = ZVI_MfcRuleActionTableBaseGet(system, which, table); ZV_ERROR_P(s))
        return s;
    const auto it = g_lists.find(list_key(system, (which & 0xFFu) == 2 ? 2u : 1u));
    *entries = it != g_lists.end() ? it->second.entries : 0;
    if (*table != 0 && it != g_lists.end() && it->second.extended != ((kind & ZVI_MFC_KIND_EXTENDED) != 0))
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_ACTION_TYPE);
    return ZV_OK;
}

} // namespace

ZV_status ZVI_MfcRuleActionEntryModify(ZV_handle system, ZV_U32 rule, ZV_U32 selector, ZV_U32 code, ZV_U32 value,
                                       ZV_U32 which, ZV_U32 first, ZV_U32 second, ZV_U32 kind)
{
    uintptr_t table = 0;
    ZV_U32 entries = 0;
    if (ZV_status s = table_in_service(system, which, kind, &table, &entries); ZV_ERROR_P(s))
        return s;
    return ZVI_MfcActionEntryWrite(table, entries, rule, selector, code, value, first, second, kind);
}

ZV_status ZVI_MfcRuleExtendedResultModify(ZV_U32 first, ZV_U32 second, ZV_handle system, ZV_U32 which, ZV_U32 rule,
                                          ZV_U32 kind)
{
    if ((kind & (ZVI_MFC_KIND_MFC | ZVI_MFC_KIND_EXTENDED)) != (ZVI_MFC_KIND_MFC | ZVI_MFC_KIND_EXTENDED))
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_ACTION_TYPE);
    uintptr_t table = 0;
    ZV_U32 entries = 0;
    if (ZV_status s = table_in_service(system, which, kind, &table, &entries); ZV_ERROR_P(s))
        return s;
    if (table == 0 || entries < 2 || rule >= entries - 2)
        return ZVI_ERROR(ZV_ERR_IW_MFC_OUT_OF_RANGE);
    zvl_be_store16(table + 8u * rule + 4, static_cast<ZV_U16>(first));
    zvl_be_store16(table + 8u * rule + 6, static_cast<ZV_U16>(second));
    return ZV_OK;
}

/* ---- what the classifier-rule calls reach through the module table ---------------- */

namespace {

/* The rule list a rule's writes go to: a routing system's IPv6 rules have
   their own. */
ZV_U32 which_of(ZV_handle system, const ZVI_iw_class_flow &rule)
{
    return zvi::handle_subtype(system) == ZVI_IW_SYSTEM_ROUTING && zvi::handle_subtype(rule.filter_info.filter) == 2
               ? 2u
               : 1u;
}

} // namespace

ZV_status ZVI_MfcRuleActionWrite(ZV_handle system, ZV_U32, ZV_U32 kind, ZV_U32 code, ZV_U32 operand,
                                 ZV_U32 operand2, ZV_U32 operand3, struct ZVI_iw_class_flow *rule)
{
    if (rule == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    /* the rule's own number: the one the table in service gave it */
    return ZVI_MfcRuleActionEntryModify(system, rule->action_index & 0xFFFFu, kind, code, operand,
                                        which_of(system, *rule), operand2, operand3, rule->filter_kind);
}

ZV_status ZVI_MfcRuleResultWrite(ZV_handle system, ZV_U32 high, ZV_U32 low, struct ZVI_iw_class_flow *rule)
{
    if (rule == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return ZVI_MfcRuleExtendedResultModify(high, low, system, which_of(system, *rule), rule->action_index & 0xFFFFu,
                                           rule->filter_kind);
}

} // extern "C"
