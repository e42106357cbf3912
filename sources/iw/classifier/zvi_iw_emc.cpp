/*
 * The EMC build of a system and the write-through of single rules' actions
 * into their hash entries. Invariants: zvi_iw_emc.h.
 *
 * Build of one system (ZVI_IwSystemCreateEmc):
 *
 *     removal list:  each deleted rule's key out of the hash, its written
 *                    references dropped, the copy freed
 *     rule list:     each waiting rule's entry image (key, action word,
 *                    extended result) looked up first, then inserted whole;
 *                    a laid rule leaves the list, one whose key is taken
 *                    (or whose key cannot be built) stays on it
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_dfc"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_emc.h"

#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/classifier/zvi_iw_dfc_parser.h"
#include "iw/classifier/zvi_iw_class_rule.h"
#include "iw/core/zvi_iw_system.h"
#include "core/hash/zvi_new_hash_table.h"
#include "zvl_access.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr ZV_U32 kEmcIpv6Filter = 2;

/* 2 for the IPv6 filters of a routing system, else 1. */
ZV_U32 which_of(ZV_handle system, ZV_handle filter)
{
    return zvi::handle_subtype(system) == ZVI_IW_SYSTEM_ROUTING && zvi::handle_subtype(filter) == kEmcIpv6Filter
               ? 2u
               : 1u;
}

static_assert(ZVI_DFC_RULE_BUILT == ZVI_CLASS_RULE_BUILT && ZVI_DFC_RULE_CHANGED == ZVI_CLASS_RULE_NEW &&
              ZVI_DFC_RULE_DELETED == ZVI_CLASS_RULE_DELETED && ZVI_DFC_RULE_DISABLED == ZVI_CLASS_RULE_DISABLED);
static_assert(ZVI_DFC_TYPE_EMC == ZVI_CLASS_KIND_EMC && ZVI_DFC_TYPE_MFC == ZVI_CLASS_KIND_MFC &&
              ZVI_DFC_TYPE_EXTENDED == ZVI_CLASS_KIND_EXTENDED);
static_assert(ZVI_EMC_ENTRY_BYTES == ZVI_CLASS_RULE_IMAGE);
static_assert(sizeof(ZV_dfc_flow_info) == 3 * sizeof(ZV_U32));

/* What the EMC classifier reads and writes of a rule. */
namespace rule {

ZV_U32 kinds(const ZVI_iw_class_flow &r) { return r.filter_kind; }
bool extended(const ZVI_iw_class_flow &r) { return (r.filter_kind & ZVI_DFC_TYPE_EXTENDED) != 0; }
ZV_handle filter(const ZVI_iw_class_flow &r) { return r.filter_info.filter; }

/* The key part of a rule: its filter and the two port handles after it. */
void key_part(const ZVI_iw_class_flow &r, ZV_U32 part[3])
{
    part[0] = r.filter_info.filter;
    part[1] = r.filter_info.words[0];
    part[2] = r.filter_info.words[1];
}

ZVI_dfc_action_source action_source(const ZVI_iw_class_flow &r)
{
    ZVI_dfc_action_source s{};
    s.state = r.state;
    s.bits = r.action_bits;
    s.wred = r.wred;
    s.priority_value = r.priority_value;
    s.priority_mode = r.priority_mode;
    s.priority_type = r.priority_field_type;
    s.aggregation = r.written_agg;
    s.policer = r.written_policer;
    s.indirect = r.written_indirect;
    s.filter_mask = r.filter_mask;
    s.prefix_remark = r.prefix_remark;
    /* the address in order: the word's bytes from the most significant, then
       the half's */
    for (int i = 0; i < 4; ++i)
        s.mac[i] = ZV_U8(r.mac_word >> (24 - 8 * i));
    s.mac[4] = ZV_U8(r.mac_half >> 8);
    s.mac[5] = ZV_U8(r.mac_half);
    s.mpls_pop_mode = r.mpls_pop;
    s.statistics = r.stats;
    /* byte 0 (most significant) the maintenance-domain level, byte 1 the flag */
    s.statistics_level = ZV_U8(r.stats_word >> 24);
    s.statistics_flag = ZV_U8(r.stats_word >> 16);
    s.action17 = r.action_17;
    return s;
}

/* Rules waiting for the hash, in order; `laid` says which leave the list. */
template <typename F> void walk_waiting(ZVI_iw_class_flow_block &b, F laid)
{
    for (ZVI_iw_class_flow *r = b.emc_head, *next = nullptr; r != nullptr; r = next) {
        next = r->next;
        if (!laid(*r))
            continue;
        if (r->prev)
            r->prev->next = r->next;
        else
            b.emc_head = r->next;
        if (r->next)
            r->next->prev = r->prev;
        else
            b.emc_tail = r->prev;
        r->next = r->prev = nullptr;
    }
}

/* The copies of deleted rules, each handed to `take` and then freed. */
template <typename F> void drain_removed(ZVI_iw_class_flow_block &b, F take)
{
    ZVI_iw_class_flow *c = b.emc_removal;
    b.emc_removal = nullptr;
    while (c != nullptr) {
        ZVI_iw_class_flow *next = c->next;
        take(*c);
        ZVI_IwClassRuleCopyFree(c);
        c = next;
    }
}

} // namespace rule

/* The EMC hash of one of a system's DFCs; NULL when it has none. */
ZVI_hash_holder *hash_of(ZV_handle system, ZV_U32 which)
{
    ZVI_dfc_filter_block *block = nullptr;
    if (ZVI_RegistryIwDfcFilterBlockGet(&block, system, which) != ZV_OK)
        return nullptr;
    return block->emc;
}

/* Every DFC the build lays rules into has its hash: a bridging or NAT
   system's one DFC; of a routing system, each DFC it classifies by that holds
   exact-match filters (either family may be the only one).
   @return ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED */
ZV_status hashes_present(ZV_handle system)
{
    if (zvi::handle_subtype(system) != ZVI_IW_SYSTEM_ROUTING) {
        if (hash_of(system, 1) == nullptr)
            return ZVI_ERROR(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED);
        return ZV_OK;
    }
    bool any = false;
    for (ZV_U32 which = 1; which <= 2; ++which) {
        const ZVI_dfc_filter_block *block = ZVI_DfcFilterBlockFind(system, which);
        if (block == nullptr || !(block->kinds & ZVI_DFC_TYPE_EMC))
            continue; /* a family without a DFC, or without exact-match filters */
        if (block->emc == nullptr)
            return ZVI_ERROR(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED);
        any = true;
    }
    return any ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED);
}

/* Key bytes that make two entries of a filter the same rule: an extended
   filter's last four entry bytes are its result, not its key. */
ZV_U32 compared_bytes(bool extended) { return extended ? ZVI_EMC_EXTENDED_KEY_BYTES : ZVI_EMC_KEY_BYTES; }

/* The hash as the firmware reads it: the entry whose first `compare` key
   bytes equal key's, through bucket, block and list. */
bool find_entry(ZVI_hash_holder *h, const ZV_U8 *key, ZV_U32 compare, uintptr_t *entry)
{
    const ZVI_hash_params &p = *h->params;
    auto word = [h](uintptr_t a) { return ZVI_HashNewReadLongPtr(h, a); };
    auto half = [h](uintptr_t a) { return zvl_be_load16(ZVI_HashHostAddress(h, a)); };
    auto empty = [&](uintptr_t e, ZV_U32 mask) {
        return half(e + p.empty_state.offset) == p.empty_state.value && (word(e + p.link_offset) & mask) == 0;
    };
    auto pointer = [&](uintptr_t e, ZV_U32 mask) {
        return (word(e + p.link_offset) & mask) != 0 || half(e + p.pointer_state.offset) == p.pointer_state.value;
    };
    auto same = [&](uintptr_t e) {
        const uintptr_t at = ZVI_HashHostAddress(h, e + p.key_offset);
        for (ZV_U32 i = 0; i < compare; ++i)
            if (zvl_be_load8(at + i) != key[i])
                return false;
        return true;
    };
    ZV_U32 context = 0;
    const ZV_U32 i = p.level1_hash(key, &p, &context) & ((1u << (p.size_code + 5)) - 1u);
    const ZV_U32 s = p.level2_hash(key, &p, &context) & 7u;
    uintptr_t at = (h->base & p.base_mask) + uintptr_t{i} * p.entry_size;
    if (empty(at, p.base_mask))
        return false;
    if (pointer(at, p.base_mask)) {
        at = (word(at + p.link_offset) & p.link_mask) + uintptr_t{s} * p.entry_size;
        if (empty(at, p.link_mask))
            return false;
        if (pointer(at, p.link_mask)) {
            for (uintptr_t n = word(at + p.link_offset) & p.link_mask; n != 0;
                 n = word(n + p.link_offset) & p.link_mask)
                if (same(n)) {
                    *entry = n;
                    return true;
                }
            return false;
        }
    }
    if (!same(at))
        return false;
    *entry = at;
    return true;
}

/* The 40 bytes of a chip entry into an image. */
void read_entry(ZVI_hash_holder *h, uintptr_t entry, ZV_U8 image[ZVI_EMC_ENTRY_BYTES])
{
    const uintptr_t host = ZVI_HashHostAddress(h, entry);
    for (ZV_U32 i = 0; i < ZVI_EMC_ENTRY_BYTES; ++i)
        image[i] = zvl_be_load8(host + i);
}

void store_be32(ZV_U8 *p, ZV_U32 v)
{
    p[0] = ZV_U8(v >> 24);
    p[1] = ZV_U8(v >> 16);
    p[2] = ZV_U8(v >> 8);
    p[3] = ZV_U8(v);
}

/* The code field and operand (and extended result) of a rule at build. */
ZV_status encode(ZV_handle system, const ZVI_iw_class_flow &r, ZV_U32 *word, ZV_U32 *extended)
{
    ZV_U32 code = 0, operand = 0, high = 0, low = 0;
    if (rule::extended(r)) {
        if (ZV_status s = ZVI_DfcRuleExtendedActionCntrModify(&operand, &code, &high, &low, &r, system);
            ZV_ERROR_P(s))
            return s;
    } else {
        const ZVI_dfc_action_source source = rule::action_source(r);
        if (ZV_status s = ZVI_DfcBasicAction(zvi::handle_subtype(system), &source, &code, &operand); ZV_ERROR_P(s))
            return s;
    }
    *word = ZVI_EmcActionWord(code, operand);
    *extended = (high << 16) | (low & 0xFFFFu);
    return ZV_OK;
}

/* Lays one rule into its hash. ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH when
   its key is taken (nothing written). */
ZV_status lay(ZV_handle system, ZVI_iw_class_flow &r)
{
    r.action_index = 0;
    const bool extended = rule::extended(r);
    ZVI_hash_holder *h = hash_of(system, which_of(system, rule::filter(r)));
    if (h == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 word = 0, result = 0;
    if (ZV_status s = encode(system, r, &word, &result); ZV_ERROR_P(s))
        return s;

    ZV_U8 image[ZVI_EMC_ENTRY_BYTES];
    ZV_U32 part[3];
    rule::key_part(r, part);
    if (ZV_status s = ZVI_DfcGenerateHashEntry(system, part, r.text, image, compared_bytes(extended)); ZV_ERROR_P(s))
        return s;
    store_be32(image + ZVI_EMC_ACTION_OFFSET, word);
    if (extended)
        store_be32(image + ZVI_EMC_EXTENDED_OFFSET, result);

    /* The key is looked up first, over the bytes that make it this filter's
       key: an extended filter's entry ends with its result, which the
       engine's own compare would take for key bytes. */
    const ZV_U8 *key = image + ZVI_EMC_KEY_OFFSET;
    uintptr_t entry = 0;
    if (find_entry(h, key, compared_bytes(extended), &entry))
        return ZVI_ERROR(ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH);
    /* The whole entry goes in at once, result included, so the firmware never
       meets it half written. */
    ZV_U32 outcome = 0;
    if (ZV_status s = ZVI_HashInsertEntry(h, key, &word, &outcome, &entry, 1); ZV_ERROR_P(s))
        return s;
    if (outcome != ZVI_HASH_OUTCOME_PLACED)
        return ZVI_ERROR(ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH);
    read_entry(h, entry, r.image);
    r.state = (r.state | ZVI_DFC_RULE_BUILT) & ~(ZVI_DFC_RULE_DELETED | ZVI_DFC_RULE_CHANGED);
    return ZV_OK;
}

/* The chip entry of a laid rule, found by its image's key. */
bool entry_of_image(ZVI_hash_holder *h, const ZVI_iw_class_flow &r, uintptr_t *entry)
{
    return find_entry(h, r.image + ZVI_EMC_KEY_OFFSET, compared_bytes(rule::extended(r)), entry);
}

/* The same, raised: a write-through never inserts. */
ZV_status emc_entry_of(ZVI_hash_holder *h, const ZVI_iw_class_flow &r, uintptr_t *entry)
{
    if (!entry_of_image(h, r, entry))
        return ZVI_ERROR(ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_IwSystemCreateEmc(ZV_handle system, ZV_U32)
{
    ZVI_iw_class_flow_block *rules = nullptr;
    if (ZV_status s = ZVI_IwClassBlockGet(system, &rules); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = hashes_present(system); ZV_ERROR_P(s))
        return s;

    ZV_status result = ZV_OK;
    auto note = [&result](ZV_status s) {
        if (result == ZV_OK)
            result = s;
    };

    /* Deleted rules leave the hash first, so a rule added again with the same
       key finds its place free. */
    rule::drain_removed(*rules, [&](ZVI_iw_class_flow &copy) {
        const ZV_handle filter = rule::filter(copy);
        if (zvi::handle_class(filter) != ZVI_HANDLE_CLASS_FILTER)
            return;
        ZVI_hash_holder *h = hash_of(system, which_of(system, filter));
        if (h == nullptr) {
            note(ZVI_ERROR(ZV_ERR_ZDRV));
            return;
        }
        ZV_U32 outcome = 0;
        uintptr_t entry = 0;
        if (entry_of_image(h, copy, &entry)) {
            /* removed by the entry's own key, which the image mirrors */
            ZV_U8 now[ZVI_EMC_ENTRY_BYTES];
            read_entry(h, entry, now);
            (void)ZVI_HashRemoveEntry(h, now + ZVI_EMC_KEY_OFFSET, &outcome);
        }
        if (outcome == ZVI_HASH_OUTCOME_REMOVED)
            ZVI_IwClassRuleWrittenRelease(&copy);
        else
            note(ZVI_ERROR(ZV_INVALID_IW_EMC_FLOW_DEL_IN_HASH));
    });

    /* A laid rule leaves the list; a duplicate waits on it until its key is
       free; a rule whose key cannot be made stops the build and waits with
       the rules after it. */
    ZV_status stop = ZV_OK;
    rule::walk_waiting(*rules, [&](ZVI_iw_class_flow &r) -> bool {
        if (stop != ZV_OK)
            return false;
        const ZV_status s = lay(system, r);
        if (s == ZV_OK)
            return true;
        if (s == ZV_STATUS_OF(ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH))
            note(s);
        else
            stop = s;
        return false;
    });
    return stop != ZV_OK ? stop : result;
}

ZV_status ZVI_DfcRuleActionEntryModify(ZV_handle system, ZV_U32 index, ZV_U32 table_kind, ZV_U32 code,
                                       ZV_U32 operand, ZV_U32 operand2, ZV_U32 operand3,
                                       struct ZVI_iw_class_flow *rule)
{
    if (rule == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (rule::kinds(*rule) & ZVI_DFC_TYPE_EMC)
        return ZVI_EmcRuleActionEntryModify(system, table_kind, code, operand, rule,
                                            which_of(system, rule::filter(*rule)));
    return zvi::module_call<&ZVI_service_ops::iw_mfc_action_entry>(zvi::raising(ZVI_SITE, ZV_ERR_UNIMPLEMENTED),
                                                                  system, index, table_kind, code, operand,
                                                                  operand2, operand3, rule);
}

ZV_status ZVI_EmcRuleActionEntryModify(ZV_handle system, ZV_U32 table_kind, ZV_U32 code, ZV_U32 operand,
                                       struct ZVI_iw_class_flow *rule, ZV_U32 which)
{
    if (rule == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_hash_holder *h = hash_of(system, which);
    if (h == nullptr)
        return ZVI_ERROR(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED);
    uintptr_t entry = 0;
    if (ZV_status s = emc_entry_of(h, *rule, &entry); ZV_ERROR_P(s))
        return s;
    const uintptr_t host = ZVI_HashHostAddress(h, entry) + ZVI_EMC_ACTION_OFFSET;
    const ZV_U32 current = zvl_be_load32(host);
    const ZV_U32 field = current >> 16;
    ZV_U32 new_code = 0, new_operand = 0;
    if (table_kind == ZVI_DFC_TABLE_KIND_WRED) {
        new_code = ((code * 32u) | (field & 0x1Fu)) & 0xFFFFu;
        new_operand = current & 0xFFFFu;
    } else {
        new_code = (code | (field & 0xFFE0u)) & 0xFFFFu;
        new_operand = operand & 0xFFFFu;
    }
    const ZV_U32 word = ZVI_EmcActionWord(new_code, new_operand);
    zvl_be_store32(host, word);
    store_be32(rule->image + ZVI_EMC_ACTION_OFFSET,
               new_operand == 255 ? ZVI_EmcActionWord(new_code, 0) : word);
    return ZV_OK;
}

ZV_status ZVI_DfcRuleExtendedActionCntrModify(ZV_U32 *operand, ZV_U32 *code, ZV_U32 *high, ZV_U32 *low,
                                              const struct ZVI_iw_class_flow *rule, ZV_handle system)
{
    if (rule == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_dfc_action_source source = rule::action_source(*rule);
    if (source.bits & ZVI_DFC_ACTION_PHS) {
        ZV_U16 value = 0;
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_phsi_index>(
                zvi::raising(ZVI_SITE, ZV_ERR_IW_FLOW_AGG_PHS_UNITIALIZED), source.aggregation,
                ZV_U32(rule->phs_written), &value);
            ZV_ERROR_P(s))
            return s;
        source.phs_value = value;
    }
    return ZVI_DfcExtendedAction(zvi::handle_subtype(system), &source, code, operand, high, low);
}

ZV_status ZVI_DfcRuleExtendedResultModify(ZV_handle system, ZV_U32 high, ZV_U32 low,
                                          struct ZVI_iw_class_flow *rule)
{
    if (rule == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 kinds = rule::kinds(*rule);
    if (!(kinds & ZVI_DFC_TYPE_EXTENDED))
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_ACTION_TYPE);
    const ZV_handle filter = rule::filter(*rule);
    if (kinds & ZVI_DFC_TYPE_EMC) {
        const ZV_U32 which = zvi::handle_subtype(system) == ZVI_IW_SYSTEM_ROUTING ? zvi::handle_subtype(filter) : 1u;
        return ZVI_EmcRuleExtendedResultModify(high, low, system, which, rule);
    }
    if (kinds & ZVI_DFC_TYPE_MFC)
        return zvi::module_call<&ZVI_service_ops::iw_mfc_extended_result>(
            zvi::raising(ZVI_SITE, ZV_ERR_UNIMPLEMENTED), system, high, low, rule);
    return ZVI_ERROR(ZV_INVALID_IW_CLASS_ACTION_TYPE);
}

ZV_status ZVI_EmcRuleExtendedResultModify(ZV_U32 high, ZV_U32 low, ZV_handle system, ZV_U32 which,
                                          struct ZVI_iw_class_flow *rule)
{
    if (rule == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 kinds = rule::kinds(*rule);
    if ((kinds & (ZVI_DFC_TYPE_EMC | ZVI_DFC_TYPE_EXTENDED)) != (ZVI_DFC_TYPE_EMC | ZVI_DFC_TYPE_EXTENDED))
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_ACTION_TYPE);
    ZVI_hash_holder *h = hash_of(system, which);
    if (h == nullptr)
        return ZVI_ERROR(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED);
    uintptr_t entry = 0;
    if (ZV_status s = emc_entry_of(h, *rule, &entry); ZV_ERROR_P(s))
        return s;
    const ZV_U32 result = (high << 16) | (low & 0xFFFFu);
    zvl_be_store32(ZVI_HashHostAddress(h, entry) + ZVI_EMC_EXTENDED_OFFSET, result);
    store_be32(rule->image + ZVI_EMC_EXTENDED_OFFSET, result);
    return ZV_OK;
}

} // extern "C"
