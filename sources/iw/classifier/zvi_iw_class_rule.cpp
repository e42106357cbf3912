/*
 * Classifier rules: the class block, the rule records and their use counts
 * (see zvi_iw_class_rule.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_flow"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_class_rule.h"

#include <stdlib.h>
#include <string.h>

#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "iw/classifier/zvi_iw_dfc_indirect.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_policer.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_registry_iw.h"
#include "core/features/zvi_dps.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/classifier/zvi_iw_emc.h"
#include "zdrv_iw_flow.h"

namespace {

// Keeps the classifier rules of a system in a fixed slot array and takes them through create,
// schedule, modify and delete. A configuration is decoded and checked into a staged rule plus an
// Operands record, and the slot changes only after that. A rule names aggregations, policers and
// indirect actions on two sides, written and pending, with separate use counts: an exact-match
// rule uses the written side at once, a multi-field rule starts on the pending side until
// ZVI_IwClassRulePendingCommit moves it over. Schedule queues a created rule on an order list, and
// deleting a built rule leaves a copy on a removal list.
constexpr ZV_U32 kAllOnes = 0xFFFFFFFFu;
constexpr ZV_U32 kFilterClass = ZVI_HANDLE_CLASS_FILTER;
constexpr ZV_U32 kAggClass = ZVI_HANDLE_IW_FLOW_AGG;
constexpr ZV_U32 kObjectClass = ZVI_HANDLE_IW_OBJECT;
constexpr ZV_U32 kAggUnsupported = 27;  /* aggregation type no rule may forward to */
constexpr ZV_U32 kLmStatSubtype = 9;    /* Ethernet OAM loss-measurement entries */
constexpr ZV_U32 kPrefixRemarkFeature = 163;
constexpr ZV_U32 kMaxPopMode = 5;
constexpr ZV_U32 kMaxMdLevel = 7;
// Passed as the kind to the modules' PHS index counter, to tell the written use of an index from
// the pending one.
constexpr ZV_U32 kPhsWritten = 1, kPhsPending = 2;
constexpr ZV_U32 kIpv6Filter = 2;       /* filter handle subtype of an IPv6 DFC */

// The link is read before the node goes, because ZVI_IwClassRuleCopyFree releases the node
// together with its rule text.
void free_chain(ZVI_iw_class_flow *c)
{
    while (c) {
        ZVI_iw_class_flow *next = c->next;
        ZVI_IwClassRuleCopyFree(c);
        c = next;
    }
}

// Only the sign of the delta matters: a call moves the counter by one. A decrement at 0 leaves 0,
// since the counters are unsigned and would otherwise wrap to their largest value.
template <typename N> void count(N &n, ZV_S32 delta)
{
    if (delta > 0)
        n++;
    else if (n)
        n--;
}

/* ---- use counts ------------------------------------------------------------------- */

void agg_use(ZV_handle a, bool pending, ZV_S32 delta)
{
    // A zero handle, or one without an entry, counts nothing, so callers pass unset references
    // without testing them first.
    if (ZVI_iw_flow_agg_entry *e = a ? ZVI_IwFlowAggEntry(a) : nullptr)
        count(pending ? e->pending_uses : e->committed_uses, delta);
}

// An index is counted only when the action bits hold the PHS action and the aggregation has a PHS
// context. A drop must therefore be given the same aggregation, bits and index as the take, or the
// two do not cancel out.
void phs_use(ZV_handle a, ZV_U32 bits, ZV_U8 index, ZV_U32 kind, ZV_S32 delta)
{
    if (!a || !(bits & ZVI_CLASS_ACT_PHS))
        return;
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(a);
    if (e == nullptr || e->phs_context == nullptr)
        return;
    (void)zvi::for_each_module<&ZVI_service_ops::iw_phs_index_use>([&](auto fn) {
        fn(a, index, kind, delta);
        return true; /* every row that serves it */
    });
}

// Side 0 is the written count and side 1 the pending one, the same numbering
// ZVI_IwDfcIndirectActionUse is given.
void policer_use(ZV_handle p, ZV_U32 side, ZV_S32 delta)
{
    if (ZV_U32 *uses = p ? ZVI_IwPolicerRuleUses(p) : nullptr)
        count(uses[side], delta);
}

/* Statistics entries of extended actions 15 and 16 live in the Ethernet OAM
   module's table, which this driver does not build: no handle but 0 passes
   the check, so there is no use to count yet. */
void stats_use(ZV_handle, ZV_S32) {}

// Takes one use of each written reference. The rule's action bits must be final before the call,
// because the PHS use depends on them.
void take_written(ZVI_iw_class_flow &r)
{
    agg_use(r.written_agg, false, +1);
    phs_use(r.written_agg, r.action_bits, r.phs_written, kPhsWritten, +1);
    policer_use(r.written_policer, 0, +1);
    ZVI_IwDfcIndirectActionUse(r.written_indirect, 0, +1);
}

// Pending counterpart of take_written, for references that wait for the next build. Here too the
// action bits must be set first.
void take_pending(ZVI_iw_class_flow &r)
{
    agg_use(r.pending_agg, true, +1);
    phs_use(r.pending_agg, r.action_bits, r.phs_pending, kPhsPending, +1);
    policer_use(r.pending_policer, 1, +1);
    ZVI_IwDfcIndirectActionUse(r.pending_indirect, 1, +1);
}

// Gives the pending uses back and then zeroes the handles, so a second call on the same rule drops
// nothing. It must see the action bits the uses were taken with, which is why modify calls it on
// the stored rule and not on the staged one.
void drop_pending(ZVI_iw_class_flow &r)
{
    agg_use(r.pending_agg, true, -1);
    phs_use(r.pending_agg, r.action_bits, r.phs_pending, kPhsPending, -1);
    policer_use(r.pending_policer, 1, -1);
    ZVI_IwDfcIndirectActionUse(r.pending_indirect, 1, -1);
    r.pending_agg = r.pending_policer = r.pending_indirect = 0;
    r.phs_pending = 0;
}

/* ---- checks of the handles a rule names ----------------------------------------------------- */

ZV_status agg_check(ZV_handle system, ZV_handle a)
{
    if (zvi::handle_class(a) != kAggClass)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    if (zvi::handle_subtype(a) == kAggUnsupported)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
    /* A rule holds a use of what it names: only an aggregation in use on
       the system's chip can be named. */
    const ZVI_iw_flow_agg_entry *e =
        zvi::handle_chip(a) == zvi::handle_chip(system) ? ZVI_IwFlowAggEntryInUse(a) : nullptr;
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    /* A bridge hands frames on only to a bridge that tags them as it does:
       an inter-system aggregation's target is a VLAN-aware system (type 2)
       exactly when this system is. */
    const ZV_U32 type = zvi::handle_subtype(system);
    // The tagging rule concerns only the two bridging types; a routing or NAT system may name an
    // inter-system aggregation without this test.
    if ((type == ZVI_IW_SYSTEM_BRIDGING_1 || type == ZVI_IW_SYSTEM_BRIDGING_2) &&
        zvi::handle_subtype(a) == ZVI_FLOW_AGG_TYPE_INTER_SYSTEM) {
        // The binding is stored as a signed number with -1 for no target; an unbound aggregation
        // passes the test below.
        const auto target = static_cast<ZV_handle>(e->binding);
        ZV_U8 aware = 0;
        if (ZV_status s = ZVI_RegistryIwBridgingVlanAwareMode(system, &aware); ZV_ERROR_P(s))
            return s;
        // With awareness 1 a type 2 target passes and a type 1 target is refused; with awareness 0
        // it is the other way round. A target of another subtype is not judged here.
        if (e->binding != -1 && zvi::handle_class(target) == ZVI_HANDLE_IW_SYSTEM &&
            ((zvi::handle_subtype(target) == ZVI_IW_SYSTEM_BRIDGING_2 && aware != 1) ||
             (zvi::handle_subtype(target) == ZVI_IW_SYSTEM_BRIDGING_1 && aware != 0)))
            return ZVI_ERROR(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM);
    }
    return ZV_OK;
}

// Accepts policer subtypes 1 to 4 on the system's own chip. The counter lookup is the one
// policer_use makes later, so a policer that passes here has a counter to take the use in.
ZV_status policer_check(ZV_handle system, ZV_handle p)
{
    const ZV_U32 st = zvi::handle_subtype(p);
    if (zvi::handle_class(p) != ZVI_HANDLE_POLICER || st < 1 || st > 4 ||
        zvi::handle_chip(p) != zvi::handle_chip(system) || ZVI_IwPolicerRuleUses(p) == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_INVALID_HANDLE);
    return ZV_OK;
}

// The chip must match because only the low 16 bits of the handle go into the chip entry, and they
// do not say which chip was meant.
ZV_status indirect_check(ZV_handle system, ZV_handle i)
{
    if (zvi::handle_class(i) != kObjectClass || zvi::handle_subtype(i) != ZVI_DFC_INDIRECT_SUBTYPE ||
        zvi::handle_chip(i) != zvi::handle_chip(system))
        return ZVI_ERROR(ZV_ERR_IW_INDIRECT_ACTION_INVALID_HANDLE);
    return ZVI_IwDfcIndirectActionCheck(i);
}

ZV_status stats_check(ZV_handle h)
{
    if (h == 0)
        return ZV_OK;
    if (zvi::handle_class(h) != kObjectClass || zvi::handle_subtype(h) != kLmStatSubtype)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE);
    return ZVI_ERROR(ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE); /* no such entry without the OAM module */
}

ZV_status priority_check(ZV_U32 value, ZV_U8 mode, ZV_U8 type)
{
    // The limit of 7 applies only when mode bit 0 is set and the type has bit 2 or bit 3. Value 9
    // with mode 1 and type 4 is refused, while the same value with mode 0 passes.
    if ((mode & 0x1) && (type & 0xC) && value > 7)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_PRIORITY_VALUE);
    return ZV_OK;
}

/* The packed prefix-remark word of extended action 8. */
ZV_status prefix_remark(const ZV_U8 *p, ZV_U32 *out)
{
    // The shift is where the slot's four-bit value lands in the word; the flag marks the slot as
    // used, so that a remark to value 0 differs from no remark.
    struct Slot {
        ZV_U32 shift, flag;
    };
    // Slots 0 to 3 fill bits 23-20, 19-16, 11-8 and 3-0, with their flags in bits 15 to 12.
    constexpr Slot slots[4] = {{20, 0x8000}, {16, 0x4000}, {8, 0x2000}, {0, 0x1000}};
    ZV_U32 w = 0;
    for (ZV_U32 k = 0; k < 4; k++) {
        // The parameter bytes hold four masks first and then the four values in the same order.
        const ZV_U32 mask = p[k], value = p[4 + k];
        if (mask > 15 || value > 15)
            return ZVI_ERROR(ZV_ERR_IW_PREFIX_REMARK_VALUE_EXCEEDS_MAX_VAL);
        // A slot with mask 0 is left out of the word. The skip must come before the bit scan
        // below, because __builtin_ctz has no defined result for 0.
        if (mask == 0)
            continue;
        // The value is given right-aligned and is moved up to the lowest mask bit. Mask 12 gives
        // low 2 and a limit of 3: value 2 becomes 8, which in slot 0 adds 0x800000 and flag
        // 0x8000, while value 4 is refused.
        const ZV_U32 low = static_cast<ZV_U32>(__builtin_ctz(mask));
        if (value > (mask >> low))
            return ZVI_ERROR(ZV_ERR_IW_PREFIX_REMARK_VALUE_EXCEEDS_MASK_SIZE);
        w |= ((value << low) << slots[k].shift) | slots[k].flag;
    }
    // The priority and its flag 0x800 lie in bits 11-8, the bits of slot 2, so the two cannot be
    // used together. Priority 5 adds 0xD00.
    if (p[10]) { /* VLAN priority remark */
        if (p[2])
            return ZVI_ERROR(ZV_ERR_IW_PREFIX_REMARK_VLAN_PT_REMARK_AND_PREFIX_MASK_2);
        if (p[11] > 7)
            return ZVI_ERROR(ZV_ERR_IW_PREFIX_REMARK_VALUE_EXCEEDS_MASK_SIZE);
        w |= (ZV_U32{p[11]} << 8) | 0x800;
    }
    // The DSCP value takes bits 5-0 and so overlaps slot 3 in bits 3-0, hence the refusal when
    // mask 3 is set. Value 46 adds 0x2E and flag 0x80, together 0xAE.
    if (p[8]) { /* DSCP remark */
        if (p[3])
            return ZVI_ERROR(ZV_ERR_IW_PREFIX_REMARK_DSCP_AND_PREFIX_MASK_3);
        if (p[9] > 63)
            return ZVI_ERROR(ZV_ERR_IW_PREFIX_REMARK_VALUE_EXCEEDS_MASK_SIZE);
        w |= ZV_U32{p[9]} | 0x80;
    }
    *out = w;
    return ZV_OK;
}

// Reads four bytes with the highest first: 1, 2, 3, 4 give 0x01020304. Each shifted byte is
// widened before its shift, since a byte of 128 or more moved up 24 bits would overflow a signed
// int.
ZV_U32 be32(const ZV_U8 *b) { return ZV_U32{b[0]} << 24 | ZV_U32{b[1]} << 16 | ZV_U32{b[2]} << 8 | b[3]; }

/* ---- decoding a configuration -------------------------------------------------------- */

/* What a rule's configuration is decoded against. */
struct Context {
    ZV_handle system;
    ZV_U32 system_type;
    ZV_U32 filter_index; /* slot of the rule's filter */
    // True lets the list name the action types that a modify refuses.
    bool create;
    // Read for a modify only: a PHS forward is accepted there just in write-through mode.
    ZV_U32 mode;
    // The modify's command bits, read to see whether a statistics change was asked for. A create
    // fills in all ones.
    ZV_U32 command;
};

/* The operands read from a configuration: the side a rule takes. */
struct Operands {
    // Zero means that nothing is named. The aggregation comes from a plain or a PHS forward, the
    // PHS index from a PHS forward only. Nothing is counted while the handles sit here; the caller
    // takes the uses once all checks have passed.
    ZV_handle agg = 0, policer = 0, indirect = 0;
    ZV_U8 phs = 0;
};

/* Action bits of a match action (extended: the modifier only, the list adds the rest). */
ZV_status decode_action(ZV_U16 match, ZV_U32 *bits)
{
    // The low seven bits hold the action type, and the modifier flag is tested apart from them.
    const ZV_U32 type = match & 0x7Fu;
    const bool modifier = (match & ZV_CLASS_RULE_MODIFIER) != 0;
    ZV_U32 b = 0;
    switch (type) {
    case ZV_CLASS_RULE_ACTION_1: b = ZVI_CLASS_ACT_1; break;
    case ZV_CLASS_RULE_FORWARD: b = ZVI_CLASS_ACT_FORWARD; break;
    case ZV_CLASS_RULE_PRIORITY: b = ZVI_CLASS_ACT_PRIORITY; break;
    case ZV_CLASS_RULE_POLICER: b = ZVI_CLASS_ACT_POLICER; break;
    case ZV_CLASS_RULE_ACTION_6: b = ZVI_CLASS_ACT_6; break;
    case ZV_CLASS_RULE_EXTENDED: b = 0; break;
    case ZV_CLASS_RULE_INDIRECT: b = ZVI_CLASS_ACT_INDIRECT; break;
    // Type 0 is valid only together with the modifier and then yields the modifier bit alone.
    // Without it the case falls through to the refusal.
    case 0:
        if (modifier)
            break;
        [[fallthrough]];
    default:
        return ZVI_ERROR(ZV_INVALID_IW_DFC_OPERATION);
    }
    *bits = b | (modifier ? ZVI_CLASS_ACT_MODIFIER : 0u);
    return ZV_OK;
}

/* The extended-action list into `r` (its action bits, priority, remark,
   mask, MAC, pop mode, statistics, byte 17) and `ops`. */
ZV_status read_extended(const Context &c, const ZV_flow_class_rule &cfg, ZVI_iw_class_flow &r, Operands &ops)
{
    // A NAT system can hold classifier rules but no extended ones, so this list is shorter than
    // the one in rule_system.
    if (c.system_type != ZVI_IW_SYSTEM_ROUTING && c.system_type != ZVI_IW_SYSTEM_BRIDGING_1 &&
        c.system_type != ZVI_IW_SYSTEM_BRIDGING_2)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    // The filter must have been made for extended actions. On a create, read_filter therefore has
    // to run before this function, as it sets the kind tested here.
    if (!(r.filter_kind & ZVI_CLASS_KIND_EXTENDED))
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_TYPE);
    // The top byte of the operand word is the number of list entries, so a list has 1 to 255 of
    // them: 0x03000000 announces three.
    const ZV_U32 n = cfg.operand >> 24;
    if (n == 0)
        return ZVI_ERROR(ZV_INVALID_IW_NUM_OF_ACTIONS_IN_FLOW);
    if (cfg.ext_types == nullptr || cfg.ext_params == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // A filter mask may share a list only with a plain forward and action 17. A first pass over
    // the types settles this before anything is decoded, so the order of the entries does not
    // matter.
    bool mask_seen = false, other_seen = false;
    for (ZV_U32 k = 0; k < n; k++) {
        const ZV_U8 t = cfg.ext_types[k];
        if (t == ZV_CLASS_EXT_FILTER_MASK)
            mask_seen = true;
        else if (t != ZV_CLASS_EXT_FORWARD && t != ZV_CLASS_EXT_ACTION_17)
            other_seen = true;
    }
    if (mask_seen && other_seen)
        return ZVI_ERROR(ZV_INVALID_IW_DFC_OPERATION);
    const bool on_create = c.create;
    // Fields are filled entry by entry, and a refusal halfway leaves the earlier ones set; callers
    // therefore pass a staged rule, not the stored one. When two entries set the same field, the
    // later one stays.
    for (ZV_U32 k = 0; k < n; k++) {
        const ZV_class_ext_param &p = cfg.ext_params[k];
        const ZV_U8 t = cfg.ext_types[k];
        /* Types a modify cannot change: refused there. */
        auto create_only = [&]() { return on_create ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED); };
        switch (t) {
        case ZV_CLASS_EXT_FORWARD:
            if (ZV_status s = agg_check(c.system, p.words[0]); ZV_ERROR_P(s))
                return s;
            ops.agg = p.words[0];
            r.action_bits |= ZVI_CLASS_ACT_FORWARD;
            break;
        case ZV_CLASS_EXT_PHS_FORWARD:
            // The PHS index can be changed on an existing rule only when the chip is written at
            // once.
            if (!on_create && c.mode != ZV_IW_FLOW_UPDATE_WRITE_THROUGH)
                return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
            if (ZV_status s = agg_check(c.system, p.words[1]); ZV_ERROR_P(s))
                return s;
            ops.agg = p.words[1];
            ops.phs = p.bytes[0];
            r.action_bits |= ZVI_CLASS_ACT_PHS;
            break;
        case ZV_CLASS_EXT_PRIORITY:
            if (ZV_status s = create_only(); ZV_ERROR_P(s))
                return s;
            if (ZV_status s = priority_check(p.bytes[0], p.bytes[1], p.bytes[2]); ZV_ERROR_P(s))
                return s;
            r.priority_value = p.bytes[0];
            r.priority_mode = p.bytes[1];
            r.priority_field_type = p.bytes[2];
            r.action_bits |= ZVI_CLASS_ACT_PRIORITY;
            break;
        case ZV_CLASS_EXT_POLICER:
            if (ZV_status s = create_only(); ZV_ERROR_P(s))
                return s;
            if (ZV_status s = policer_check(c.system, p.words[0]); ZV_ERROR_P(s))
                return s;
            ops.policer = p.words[0];
            r.action_bits |= ZVI_CLASS_ACT_POLICER;
            break;
        case ZV_CLASS_EXT_PREFIX_REMARK:
            // The feature is tested before the create-only rule, so a modify on a chip without it
            // reports the missing feature and not the unsupported change.
            if (!ZVI_DpsFeatureCheckStatus(zvi::handle_chip(c.system), 0, 0, kPrefixRemarkFeature))
                return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
            if (ZV_status s = create_only(); ZV_ERROR_P(s))
                return s;
            if (ZV_status s = prefix_remark(p.bytes, &r.prefix_remark); ZV_ERROR_P(s))
                return s;
            r.action_bits |= ZVI_CLASS_ACT_PREFIX_REMARK;
            break;
        case ZV_CLASS_EXT_FILTER_MASK: {
            if (ZV_status s = create_only(); ZV_ERROR_P(s))
                return s;
            /* The mask names later filters; shifted to the rule's own filter,
               it may not reach bit 31. */
            const uint64_t shifted = uint64_t{p.words[0]} << c.filter_index;
            // The shift is done in 64 bits so that bits pushed past bit 31 are still seen. With
            // filter index 4, mask 0x07FFFFFF becomes 0x7FFFFFF0 and passes, while 0x08000000
            // reaches bit 31 and is refused. At index 0 nothing is shifted and the mask is taken
            // as given.
            if (c.filter_index > 0 && (shifted >> 31) != 0)
                return ZVI_ERROR(ZV_ERR_FLOW_RULE_FILTER_MASK_CAN_NOT_SKIP_PREVIOUS_FILTERS);
            r.filter_mask = static_cast<ZV_U32>(shifted);
            r.action_bits |= ZVI_CLASS_ACT_FILTER_MASK;
            break;
        }
        case ZV_CLASS_EXT_MAC_REPLACE:
            if (ZV_status s = create_only(); ZV_ERROR_P(s))
                return s;
            if (cfg.wred != 0)
                return ZVI_ERROR(ZV_ERR_IW_FLOW_RULE_MAC_REMARK_WITH_WRED_NOT_SUPPORTED);
            // The address is split into its first four and last two bytes: 00 11 22 33 44 55 is
            // kept as 0x00112233 and 0x4455.
            r.mac_word = be32(p.bytes);
            r.mac_half = static_cast<ZV_U16>(p.bytes[4] << 8 | p.bytes[5]);
            r.action_bits |= ZVI_CLASS_ACT_MAC_REPLACE;
            break;
        case ZV_CLASS_EXT_MPLS_POP:
            if (ZV_status s = create_only(); ZV_ERROR_P(s))
                return s;
            // Pop modes 0 to 5 are accepted.
            if (p.bytes[0] > kMaxPopMode)
                return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
            if (cfg.wred != 0)
                return ZVI_ERROR(ZV_ERR_IW_FLOW_RULE_MPLS_POP_WITH_WRED_NOT_SUPPORTED);
            r.mpls_pop = p.bytes[0];
            r.action_bits |= ZVI_CLASS_ACT_MPLS_POP;
            break;
        case ZV_CLASS_EXT_STATS:
        case ZV_CLASS_EXT_STATS_B:
            // On an existing rule, statistics change only through the statistics command. An
            // ordinary action change whose list contains them is refused.
            if (!on_create && !(c.command & ZV_CLASS_RULE_CMD_STATS))
                return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
            if (ZV_status s = stats_check(p.words[0]); ZV_ERROR_P(s))
                return s;
            // Byte 4 is the maintenance domain level, 0 to 7. It is checked before the four bytes
            // from it on are packed into one word.
            if (p.bytes[4] > kMaxMdLevel)
                return ZVI_ERROR(ZV_ERR_IW_ENET_OAM_INVALID_MD_LEVEL);
            r.stats = p.words[0];
            r.stats_word = be32(p.bytes + 4); /* byte 4 (MD level) in bits 31-24 */
            r.action_bits |= t == ZV_CLASS_EXT_STATS ? ZVI_CLASS_ACT_STATS : ZVI_CLASS_ACT_STATS_B;
            break;
        case ZV_CLASS_EXT_ACTION_17:
            if (ZV_status s = create_only(); ZV_ERROR_P(s))
                return s;
            r.action_17 = p.bytes[0];
            r.action_bits |= ZVI_CLASS_ACT_17;
            break;
        default:
            return ZVI_ERROR(ZV_INVALID_IW_DFC_OPERATION);
        }
    }
    return ZV_OK;
}

/* The operands of the simple action `bits` from the operand word. */
ZV_status read_simple(const Context &c, const ZV_flow_class_rule &cfg, ZV_U32 bits, ZVI_iw_class_flow &r,
                      Operands &ops)
{
    // Exactly one branch runs, the first whose bit is set. An action without an operand matches
    // none and leaves the staged rule and operands alone.
    if (bits & ZVI_CLASS_ACT_FORWARD) {
        if (ZV_status s = agg_check(c.system, cfg.operand); ZV_ERROR_P(s))
            return s;
        ops.agg = cfg.operand;
    } else if (bits & ZVI_CLASS_ACT_PRIORITY) {
        // The operand word packs the value in bits 31-24, the mode in 23-16 and the type in 15-8.
        // 0x05010400 means value 5, mode 1, type 4.
        const ZV_U32 value = cfg.operand >> 24;
        const auto mode = static_cast<ZV_U8>(cfg.operand >> 16), type = static_cast<ZV_U8>(cfg.operand >> 8);
        if (ZV_status s = priority_check(value, mode, type); ZV_ERROR_P(s))
            return s;
        r.priority_value = static_cast<ZV_U16>(value);
        r.priority_mode = mode;
        r.priority_field_type = type;
    } else if (bits & ZVI_CLASS_ACT_POLICER) {
        if (ZV_status s = policer_check(c.system, cfg.operand); ZV_ERROR_P(s))
            return s;
        ops.policer = cfg.operand;
    } else if (bits & ZVI_CLASS_ACT_INDIRECT) {
        if (ZV_status s = indirect_check(c.system, cfg.operand); ZV_ERROR_P(s))
            return s;
        ops.indirect = cfg.operand;
        // On this path the WRED setting comes along only with an indirect action; otherwise a
        // modify sets it through its own command bit.
        r.wred = cfg.wred;
    }
    return ZV_OK;
}

/* The match action and operands of a configuration into `r` and `ops`. */
ZV_status read_action(const Context &c, const ZV_flow_class_rule &cfg, ZVI_iw_class_flow &r, Operands &ops)
{
    ZV_U32 bits = 0;
    if (ZV_status s = decode_action(cfg.match_action, &bits); ZV_ERROR_P(s))
        return s;
    // Stored before the list is read, because read_extended adds its bits to these and the
    // modifier bit must survive.
    r.action_bits = bits;
    if ((cfg.match_action & 0x7Fu) == ZV_CLASS_RULE_EXTENDED)
        return read_extended(c, cfg, r, ops);
    return read_simple(c, cfg, bits, r, ops);
}

/* The filter a configuration names into `r`.
   @return ZV_INVALID_IW_CLASS_FILTER_NOT_EXISTS */
ZV_status read_filter(ZV_handle system, const ZV_flow_class_rule &cfg, ZVI_iw_class_flow &r, ZV_U32 *index)
{
    *index = 0;
    // A rule without a filter counts as a multi-field rule with filter index 0. Its filter handle
    // stays 0, so the ipv6 test places it among the IPv4 rules.
    if (cfg.filter_info == nullptr) {
        r.filter_kind = ZVI_CLASS_KIND_MFC;
        return ZV_OK;
    }
    const ZV_handle f = cfg.filter_info->filter;
    if (f == 0 || zvi::handle_class(f) != kFilterClass)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_NOT_EXISTS);
    ZVI_dfc_filter_block *block = nullptr;
    ZVI_dfc_filter *record = nullptr;
    if (ZV_ERROR_P(ZVI_DfcFilterOf(system, f, &block, &record)))
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_NOT_EXISTS);
    // The filter description is copied by value, so the rule does not depend on the caller's
    // structure afterwards.
    r.filter_info = *cfg.filter_info;
    // Only the three kind bits are kept from the filter's type; they later decide the side, the
    // list and the chip entry form of the rule.
    r.filter_kind = record->config.type & (ZVI_CLASS_KIND_EMC | ZVI_CLASS_KIND_MFC | ZVI_CLASS_KIND_EXTENDED);
    *index = record->index;
    return ZV_OK;
}

// Everything that is not an IPv6 filter, including no filter at all, is handled as IPv4.
bool ipv6(const ZVI_iw_class_flow &r) { return zvi::handle_subtype(r.filter_info.filter) == kIpv6Filter; }

// Set in the block flags when a multi-field rule is created, changed in deferred mode or deleted
// while built, so that the IPv4 and IPv6 sets are marked separately.
ZV_U32 change_bit(const ZVI_iw_class_flow &r) { return ipv6(r) ? ZVI_IW_CLASS_IPV6_CHANGED : ZVI_IW_CLASS_IPV4_CHANGED; }

/* ---- lists --------------------------------------------------------------------------- */

struct List {
    // Both members are references into the block, so list operations on a const List still move
    // the block's own head and tail.
    ZVI_iw_class_flow *&head;
    ZVI_iw_class_flow *&tail;
};

// For multi-field rules only. Exact-match rules are kept on the block's emc list, which callers
// build themselves.
List ordered(ZVI_iw_class_flow_block &b, const ZVI_iw_class_flow &r)
{
    return ipv6(r) ? List{b.ipv6_head, b.ipv6_tail} : List{b.ipv4_head, b.ipv4_tail};
}

// Needed for exact-match rules, which carry no queued flag: walking the list is how this code
// finds out whether one is on it.
bool on_list(const List &l, const ZVI_iw_class_flow *r)
{
    for (const ZVI_iw_class_flow *i = l.head; i; i = i->next)
        if (i == r)
            return true;
    return false;
}

void append(const List &l, ZVI_iw_class_flow &r)
{
    r.next = nullptr;
    r.prev = l.tail;
    if (l.tail)
        l.tail->next = &r;
    else
        l.head = &r;
    l.tail = &r;
}

// The rule must be on this very list. One with null links that is not on it would look like the
// sole node, and head and tail would both be cleared, losing the queued rules. Callers test the
// queued flag or on_list first.
void unlink(const List &l, ZVI_iw_class_flow &r)
{
    if (r.prev)
        r.prev->next = r.next;
    else
        l.head = r.next;
    if (r.next)
        r.next->prev = r.prev;
    else
        l.tail = r.prev;
    r.next = r.prev = nullptr;
}

// Freed slots go to the tail while create takes from the head, so a slot is reused only after the
// ones already free. An empty free list has -1 in both head and tail.
void free_list_append(ZVI_iw_class_flow_block &b, ZV_U32 index)
{
    b.entries[index].next_free = -1;
    if (b.tail < 0)
        b.head = static_cast<ZV_S32>(index);
    else
        b.entries[b.tail].next_free = static_cast<ZV_S32>(index);
    b.tail = static_cast<ZV_S32>(index);
}

ZV_status enabled_block(ZV_handle system, ZVI_iw_class_flow_block **b)
{
    if (ZV_status s = ZVI_IwClassBlockGet(system, b); ZV_ERROR_P(s))
        return s;
    // A block set up with capacity 0 has neither the flag nor entries, so create, modify, delete
    // and schedule are all refused on it.
    if (!((*b)->flags & ZVI_IW_CLASS_ENABLED) || (*b)->entries == nullptr)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    return ZV_OK;
}

bool rule_system(ZV_U32 type)
{
    return type == ZVI_IW_SYSTEM_ROUTING || type == ZVI_IW_SYSTEM_BRIDGING_1 || type == ZVI_IW_SYSTEM_BRIDGING_2 ||
           type == ZVI_IW_SYSTEM_NAT;
}

/* ---- create ---------------------------------------------------------------------------- */

ZV_handle create(ZV_handle system, const ZV_flow_class_rule &cfg)
{
    // Returns either the new flow handle or an error code in the same type. The rule is stored and
    // its references counted, but it is on no order list until ZVI_IwClassRuleSchedule is called.
    ZVI_iw_class_flow_block *b = nullptr;
    if (ZV_status s = enabled_block(system, &b); ZV_ERROR_P(s))
        return s;
    if (b->head < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_FLOW);

    /* Everything is checked on a staged rule before the index and any use
       is taken: a refused create leaves nothing behind. */
    ZVI_iw_class_flow r{};
    r.state = ZVI_CLASS_RULE_IN_USE;
    Context c{system, zvi::handle_subtype(system), 0, true, ZVI_IW_FLOW_UPDATE_CREATE, kAllOnes};
    // The filter goes first: reading the action needs the filter kind, and a filter mask needs the
    // filter's index.
    if (ZV_status s = read_filter(system, cfg, r, &c.filter_index); ZV_ERROR_P(s))
        return s;
    Operands ops;
    if (ZV_status s = read_action(c, cfg, r, ops); ZV_ERROR_P(s))
        return s;
    char *text = nullptr;
    if (cfg.rule) {
        const size_t n = strlen(cfg.rule);
        // The zeroed extra 16 bytes supply the terminator of the copied text. This allocation is
        // the last step that can fail, so no later path has to free it.
        text = static_cast<char *>(calloc(n + 16, 1));
        if (text == nullptr)
            return ZVI_ERROR(ZV_ERR_REGISTRY_ALLOCATION);
        memcpy(text, cfg.rule, n);
    }

    const ZV_U32 index = static_cast<ZV_U32>(b->head);
    b->head = b->entries[index].next_free;
    // Taking the last free slot must reset the tail as well. Otherwise the next freed slot would
    // be linked behind a slot in use, the head would stay at -1 and creates would go on failing.
    if (b->head < 0)
        b->tail = -1;
    r.next_free = -1;
    r.flow = zvi::handle_make(ZVI_HANDLE_IW_FLOW, ZV_FLOW_CLASS_RULE, zvi::handle_chip(system), index);
    r.text = text;
    // An exact-match rule counts its references as written from the start. A multi-field rule
    // holds them as pending until a build commits them, and so it also marks its set as changed.
    if (r.filter_kind & ZVI_CLASS_KIND_EMC) {
        r.written_agg = ops.agg;
        r.written_policer = ops.policer;
        r.written_indirect = ops.indirect;
        r.phs_written = ops.phs;
        take_written(r);
    } else {
        r.pending_agg = ops.agg;
        r.pending_policer = ops.policer;
        r.pending_indirect = ops.indirect;
        r.phs_pending = ops.phs;
        take_pending(r);
        b->flags |= change_bit(r);
    }
    stats_use(r.stats, +1);
    r.state |= ZVI_CLASS_RULE_NEW;
    // The whole slot is overwritten, which also clears the deleted mark and the links left by an
    // earlier rule in it.
    b->entries[index] = r;
    return r.flow;
}

/* ---- modify ------------------------------------------------------------------------------ */

ZV_U32 low16(ZV_handle h) { return h & 0xFFFFu; }

/* The code and operand of a simple action for the chip (second form with the modifier). */
ZV_status simple_code(const ZVI_iw_class_flow &r, const Operands &ops, ZV_U32 *code, ZV_U32 *operand)
{
    // The code with the modifier is the plain code plus one, so each pair of codes must stay
    // adjacent.
    const ZV_U32 m = (r.action_bits & ZVI_CLASS_ACT_MODIFIER) ? 1u : 0u;
    if (r.action_bits & ZVI_CLASS_ACT_FORWARD) {
        *code = ZVI_CLASS_CODE_FORWARD + m;
        *operand = low16(ops.agg);
    } else if (r.action_bits & ZVI_CLASS_ACT_PRIORITY) {
        *code = ZVI_CLASS_CODE_PRIORITY + m;
        return ZVI_DfcPriorityOperand(r.priority_value, r.priority_mode, r.priority_field_type, operand);
    } else if (r.action_bits & ZVI_CLASS_ACT_POLICER) {
        *code = ZVI_CLASS_CODE_POLICER + m;
        *operand = low16(ops.policer);
    } else if (r.action_bits & ZVI_CLASS_ACT_INDIRECT) {
        *code = ZVI_CLASS_CODE_INDIRECT + m;
        *operand = low16(ops.indirect);
    } else {
        *code = *operand = 0;
    }
    return ZV_OK;
}

// True for actions that name no aggregation, policer or indirect action. Modify then empties the
// staged operands, so the swap of references releases what the rule held before.
bool bare(ZV_U32 bits)
{
    return bits == ZVI_CLASS_ACT_1 || bits == ZVI_CLASS_ACT_6 || bits == ZVI_CLASS_ACT_MODIFIER ||
           bits == (ZVI_CLASS_ACT_6 | ZVI_CLASS_ACT_MODIFIER);
}

// Works in stages: decode into a staged rule and operands, write the chip if the mode and state
// allow it, move the use counts, then store the staged rule. A configuration refused while
// decoding leaves the stored rule and the counts as they were.
ZV_status modify(ZV_handle system, ZV_handle flow, ZV_U32 mode, ZV_U32 command, const ZV_flow_class_rule &cfg)
{
    ZVI_iw_class_flow_block *b = nullptr;
    if (ZV_status s = enabled_block(system, &b); ZV_ERROR_P(s))
        return s;
    ZVI_iw_class_flow *rule = nullptr;
    if (ZV_status s = ZVI_IwClassFlowGet(system, flow, &rule); ZV_ERROR_P(s))
        return s;
    // Only a rule that a build has put on the chip can be modified; one that was merely created or
    // scheduled is refused.
    if (!(rule->state & ZVI_CLASS_RULE_BUILT))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_NOT_ACTIVE);
    if (mode != ZV_IW_FLOW_UPDATE_WRITE_THROUGH && mode != ZV_IW_FLOW_UPDATE_DEFERRED)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const bool through = mode == ZV_IW_FLOW_UPDATE_WRITE_THROUGH;
    // Statistics words are written straight into the chip entry, so this command has no deferred
    // form.
    if ((command & ZV_CLASS_RULE_CMD_STATS) && !through)
        return ZVI_ERROR(ZV_ERR_IW_NOT_WRITE_THROUGH_COMMAND);
    const bool emc = (rule->filter_kind & ZVI_CLASS_KIND_EMC) != 0;
    /* An exact-match rule lives only in its hash entry: nothing to defer to. */
    if (emc && !through)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);

    /* Staged: the rule as it will be, and the references it will hold. */
    ZVI_iw_class_flow r = *rule;
    Context c{system, zvi::handle_subtype(system), 0, false, mode, command};
    ZVI_dfc_filter_block *fb = nullptr;
    ZVI_dfc_filter *fr = nullptr;
    if (rule->filter_info.filter && !ZV_ERROR_P(ZVI_DfcFilterOf(system, rule->filter_info.filter, &fb, &fr)))
        c.filter_index = fr->index;
    Operands ops;
    const bool pending_side = !emc;
    // The starting references come from the side this modify will store to: pending for a deferred
    // change, written for a write-through.
    ops.agg = pending_side && !through ? r.pending_agg : r.written_agg;
    ops.policer = pending_side && !through ? r.pending_policer : r.written_policer;
    ops.indirect = pending_side && !through ? r.pending_indirect : r.written_indirect;
    ops.phs = pending_side && !through ? r.phs_pending : r.phs_written;

    bool action_change = false, operand_change = false;
    ZV_U32 bits = r.action_bits;
    if (command & (ZV_CLASS_RULE_CMD_ACTION | ZV_CLASS_RULE_CMD_STATS)) {
        ZVI_iw_class_flow n = r;
        // The bits are cleared so that the new action does not inherit the old one's. Other fields
        // keep their old values unless the new action sets them.
        n.action_bits = 0;
        Operands fresh;
        if (ZV_status s = read_action(c, cfg, n, fresh); ZV_ERROR_P(s))
            return s;
        if (command & ZV_CLASS_RULE_CMD_STATS) {
            constexpr ZV_U32 kStats = ZVI_CLASS_ACT_STATS | ZVI_CLASS_ACT_STATS_B;
            // Both the present and the new action must have a statistics bit: the command
            // exchanges a statistics entry and does not add one to a rule without.
            if (!(r.action_bits & kStats) || !(n.action_bits & kStats))
                return ZVI_ERROR(ZV_INVALID_IW_CLASS_ACTION_TYPE);
            r.stats = n.stats;
            r.stats_word = n.stats_word;
            bits = n.action_bits;
        } else {
            r = n;
            bits = n.action_bits;
            ops = fresh; /* the new action's operands only */
            action_change = true;
            operand_change = true;
        }
    }
    // These three commands set an action without reading the configuration. They are applied in
    // this order, each over the result before it, so with several bits set the last one decides.
    if (command & ZV_CLASS_RULE_CMD_ACTION_1)
        bits = ZVI_CLASS_ACT_1, action_change = true;
    if (command & ZV_CLASS_RULE_CMD_ACTION_6)
        bits = ZVI_CLASS_ACT_6, action_change = true;
    if (command & ZV_CLASS_RULE_CMD_MODIFIER)
        bits = ZVI_CLASS_ACT_MODIFIER, action_change = true;
    r.action_bits = bits;
    // Skipped when the action command is given too, because reading the new action has already
    // read its operands.
    if ((command & ZV_CLASS_RULE_CMD_OPERAND) && !(command & ZV_CLASS_RULE_CMD_ACTION)) {
        if ((cfg.match_action & 0x7Fu) == ZV_CLASS_RULE_EXTENDED) {
            /* An extended list's operands are in its parameter records (the
               operand word holds the count): the forwarding ones change, the
               rule's other actions stay as they are. */
            ZVI_iw_class_flow scratch = r;
            // Starting from no bits, the scratch rule afterwards shows only what the list itself
            // names, so an old forward bit is not taken for a new operand.
            scratch.action_bits = 0;
            // Starts from the present operands, so a list with a plain forward changes the
            // aggregation and leaves the PHS index as it was.
            Operands fresh = ops;
            if (ZV_status s = read_extended(c, cfg, scratch, fresh); ZV_ERROR_P(s))
                return s;
            if (scratch.action_bits & (ZVI_CLASS_ACT_FORWARD | ZVI_CLASS_ACT_PHS)) {
                ops.agg = fresh.agg;
                ops.phs = fresh.phs;
                operand_change = true;
            }
        } else {
            if (ZV_status s = read_simple(c, cfg, bits, r, ops); ZV_ERROR_P(s))
                return s;
            // An action without an operand has nothing to rewrite, so the command then causes no
            // chip write by itself.
            operand_change = (bits & (ZVI_CLASS_ACT_FORWARD | ZVI_CLASS_ACT_PRIORITY | ZVI_CLASS_ACT_POLICER |
                                      ZVI_CLASS_ACT_INDIRECT)) != 0;
        }
    }
    // Uses the same packing as a simple priority action. The fields are stored in either case, but
    // the chip action is written again only if the rule's action includes a priority.
    if (command & ZV_CLASS_RULE_CMD_PRIORITY) {
        const ZV_U32 value = cfg.operand >> 24;
        const auto pm = static_cast<ZV_U8>(cfg.operand >> 16), pt = static_cast<ZV_U8>(cfg.operand >> 8);
        if (ZV_status s = priority_check(value, pm, pt); ZV_ERROR_P(s))
            return s;
        r.priority_value = static_cast<ZV_U16>(value);
        r.priority_mode = pm;
        r.priority_field_type = pt;
        operand_change = operand_change || (bits & ZVI_CLASS_ACT_PRIORITY);
    }
    if (command & ZV_CLASS_RULE_CMD_WRED)
        r.wred = cfg.wred;
    // A multi-field rule may take the modifier alone, or with action 6, only if its filter
    // supports extended actions.
    if (action_change && !emc && (bits == ZVI_CLASS_ACT_MODIFIER || bits == (ZVI_CLASS_ACT_6 | ZVI_CLASS_ACT_MODIFIER)) &&
        !(r.filter_kind & ZVI_CLASS_KIND_EXTENDED))
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    if (bare(bits))
        ops = Operands{};

    /* The chip writes: only a write-through of an enabled rule writes. */
    const bool write = through && !(rule->state & ZVI_CLASS_RULE_DISABLED);
    // The low 16 bits of the stored index address the rule's entry in the chip tables.
    const ZV_U32 index = r.action_index & 0xFFFFu;
    if (write && (operand_change || action_change)) {
        /* An extended entry carries its results beside the action: they are
           written again with it, never cleared by it. */
        ZV_U32 code = 0, operand = 0, high = 0, low = 0;
        ZVI_iw_class_flow probe = r;
        // The probe carries the new references in the written fields handed to the extended
        // encoder, while the staged and stored rules keep the old ones until the chip write has
        // succeeded.
        probe.written_agg = ops.agg, probe.written_policer = ops.policer, probe.written_indirect = ops.indirect;
        probe.phs_written = ops.phs;
        if (r.filter_kind & ZVI_CLASS_KIND_EXTENDED) {
            if (ZV_status s = ZVI_DfcRuleExtendedActionCntrModify(&operand, &code, &high, &low, &probe, system);
                ZV_ERROR_P(s))
                return s;
        } else if (bits == ZVI_CLASS_ACT_6) {
            code = ZVI_CLASS_CODE_6;
        } else if (bits == ZVI_CLASS_ACT_1) {
            code = ZVI_CLASS_CODE_1;
        } else if (bits == ZVI_CLASS_ACT_MODIFIER || bits == (ZVI_CLASS_ACT_6 | ZVI_CLASS_ACT_MODIFIER)) {
            code = ZVI_CLASS_CODE_MODIFIER;
        } else if (ZV_status s = simple_code(r, ops, &code, &operand); ZV_ERROR_P(s)) {
            return s;
        }
        if (ZV_status s = ZVI_DfcRuleActionEntryModify(system, index, ZVI_CLASS_TABLE_ACTION, code, operand, high, low, rule);
            ZV_ERROR_P(s))
            return s;
    }
    // The WRED setting is in a table of its own, so it needs a separate write even when the action
    // entry was written just above.
    if (write && (command & ZV_CLASS_RULE_CMD_WRED))
        if (ZV_status s = ZVI_DfcRuleActionEntryModify(system, index, ZVI_CLASS_TABLE_WRED, r.wred, 0, 0, 0, rule);
            ZV_ERROR_P(s))
            return s;
    if (command & ZV_CLASS_RULE_CMD_STATS) {
        ZV_U32 high = 0, low = 0;
        // Null for operand and code asks for the two result words only, since the action entry
        // itself stays as it is.
        if (ZV_status s = ZVI_DfcRuleExtendedActionCntrModify(nullptr, nullptr, &high, &low, &r, system); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_DfcRuleExtendedResultModify(system, high, low, rule); ZV_ERROR_P(s))
            return s;
        stats_use(rule->stats, -1);
        stats_use(r.stats, +1);
    }

    /* The references move. A disabled rule keeps them on its written side
       too: its chip entry waits for the enable, which writes the action
       from them. */
    if (through && (operand_change || action_change)) {
        // New uses are taken before the old ones are dropped, so a reference that stays the same
        // is not counted down to 0 in between: a count of 1 goes to 2 and back to 1.
        ZVI_iw_class_flow old = *rule;
        r.written_agg = ops.agg, r.written_policer = ops.policer, r.written_indirect = ops.indirect;
        r.phs_written = ops.phs;
        agg_use(r.written_agg, false, +1);
        phs_use(r.written_agg, r.action_bits, r.phs_written, kPhsWritten, +1);
        policer_use(r.written_policer, 0, +1);
        ZVI_IwDfcIndirectActionUse(r.written_indirect, 0, +1);
        /* The PHS index use goes with the aggregation it was taken on (a
           rule that held none drops none). */
        agg_use(old.written_agg, false, -1);
        phs_use(old.written_agg, old.action_bits, old.phs_written, kPhsWritten, -1);
        policer_use(old.written_policer, 0, -1);
        ZVI_IwDfcIndirectActionUse(old.written_indirect, 0, -1);
    } else if (!through) {
        /* A multi-field rule takes its new references at the next build. */
        drop_pending(*rule);
        // The written side is left alone, because the chip still holds it until the build. The old
        // pending uses were dropped with the old action bits; the new ones are taken with the new
        // bits.
        r.pending_agg = ops.agg, r.pending_policer = ops.policer, r.pending_indirect = ops.indirect;
        r.phs_pending = ops.phs;
        take_pending(r);
        b->flags |= change_bit(r);
        r.state |= ZVI_CLASS_RULE_NEW;
    }
    *rule = r;
    return ZV_OK;
}

} // namespace

extern "C" {

// Overwrites the block without freeing anything, so it must not be run on a block that still owns
// entries. Capacity 0 succeeds but leaves the block disabled.
ZV_status ZVI_IwClassInitialize(ZVI_iw_class_flow_block *block, ZV_U32 capacity)
{
    *block = ZVI_iw_class_flow_block{};
    block->flags = ZVI_IW_CLASS_FLAGS;
    block->head = block->tail = -1;
    block->capacity = static_cast<ZV_U16>(capacity);
    if (capacity == 0)
        return ZV_OK;
    auto *entries = static_cast<ZVI_iw_class_flow *>(calloc(capacity, sizeof(ZVI_iw_class_flow)));
    if (entries == nullptr)
        return ZVI_ERROR(ZV_ERR_CLASS_REG_ALLOC_FAILED);
    // Chains all slots into the free list in index order. Capacity 3 gives the links 1, 2 and -1,
    // with head 0 and tail 2.
    for (ZV_U32 i = 0; i < capacity; i++)
        entries[i].next_free = i + 1 < capacity ? static_cast<ZV_S32>(i + 1) : -1;
    block->entries = entries;
    block->head = 0;
    block->tail = static_cast<ZV_S32>(capacity - 1);
    block->flags |= ZVI_IW_CLASS_ENABLED;
    return ZV_OK;
}

// Rules on the order lists are slots of the array and go with it; the removal lists hold
// separately allocated copies and are freed one by one. A deleted built rule passed its text to
// its copy, so no text is freed twice.
void ZVI_IwClassRelease(ZVI_iw_class_flow_block *block)
{
    for (ZV_U32 i = 0; block->entries && i < block->capacity; i++)
        free(block->entries[i].text);
    free(block->entries);
    free_chain(block->ipv4_removal);
    free_chain(block->ipv6_removal);
    free_chain(block->emc_removal);
    // Saved before the reset so that the other flags, including the change marks, survive.
    // Dropping the enabled bit makes later rule calls fail.
    const ZV_U32 flags = block->flags & ~ZVI_IW_CLASS_ENABLED;
    *block = ZVI_iw_class_flow_block{};
    block->flags = flags;
    block->head = block->tail = -1;
}

// Nonzero while a rule is on an order list or a removal copy has not been taken off, which means
// there is work for a build.
ZV_U32 ZVI_IwClassRulesWaiting(const ZVI_iw_class_flow_block *b)
{
    return b->ipv4_head || b->ipv6_head || b->emc_head || b->ipv4_removal || b->ipv6_removal || b->emc_removal;
}

ZV_status ZVI_IwClassEmpty(const ZVI_iw_class_flow_block *b)
{
    if (ZVI_IwClassRulesWaiting(b))
        return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_EMPTY);
    // The lists alone are not enough: a rule that was created but not scheduled is on none of them
    // and shows up only as a slot in use.
    for (ZV_U32 i = 0; b->entries && i < b->capacity; i++)
        if (b->entries[i].state & ZVI_CLASS_RULE_IN_USE)
            return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_EMPTY);
    return ZV_OK;
}

ZV_status ZVI_IwClassBlockGet(ZV_handle system, ZVI_iw_class_flow_block **out)
{
    *out = nullptr;
    // The output is cleared before this test, so a caller that gets an error sees a null block.
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM || !rule_system(zvi::handle_subtype(system)))
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    void *block = nullptr;
    if (ZV_status s = ZVI_IwGetClassBlock(system, &block); ZV_ERROR_P(s))
        return s;
    if (block == nullptr)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE); /* a family no module lays out */
    *out = static_cast<ZVI_iw_class_flow_block *>(block);
    return ZV_OK;
}

ZV_status ZVI_IwClassFlowGet(ZV_handle system, ZV_handle flow, ZVI_iw_class_flow **out)
{
    *out = nullptr;
    // The handle must be a class rule on the system's chip, within the capacity, and its slot in
    // use. The handle holds no more than the slot index, so once a slot is reused an old handle
    // finds the new rule.
    if (zvi::handle_class(flow) != ZVI_HANDLE_IW_FLOW || zvi::handle_subtype(flow) != ZV_FLOW_CLASS_RULE ||
        zvi::handle_chip(flow) != zvi::handle_chip(system))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_class_flow_block *b = nullptr;
    if (ZV_status s = ZVI_IwClassBlockGet(system, &b); ZV_ERROR_P(s))
        return s;
    const ZV_U32 index = zvi::handle_index(flow);
    if (b->entries == nullptr || index >= b->capacity || !(b->entries[index].state & ZVI_CLASS_RULE_IN_USE))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = &b->entries[index];
    return ZV_OK;
}

ZV_handle ZVI_IwFlowClassRuleModify(ZV_handle system, ZV_handle flow, ZV_U32 mode, ZV_U32 command,
                                    const ZV_flow_class_rule *config)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM || !rule_system(zvi::handle_subtype(system)))
        return ZVI_ERROR(ZV_ERR_BAD_FLOW_TYPE);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Mode and command are ignored for a create, which always reads the full configuration.
    if (flow == 0) /* a create names no flow */
        return create(system, *config);
    if (ZV_status s = modify(system, flow, mode, command, *config); ZV_ERROR_P(s))
        return s;
    return flow;
}

ZV_status ZVI_IwFlowClassRuleDelete(ZV_handle system, ZV_handle flow)
{
    ZVI_iw_class_flow_block *b = nullptr;
    if (ZV_status s = enabled_block(system, &b); ZV_ERROR_P(s))
        return s;
    const ZV_U32 index = zvi::handle_index(flow);
    // A freed slot keeps its deleted mark until a create reuses it, so a second delete gets its
    // own error and not the general handle error from the lookup below.
    if (zvi::handle_chip(flow) == zvi::handle_chip(system) && index < b->capacity &&
        (b->entries[index].state & (ZVI_CLASS_RULE_DELETED | ZVI_CLASS_RULE_IN_USE)) == ZVI_CLASS_RULE_DELETED)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_ALREADY_DELETED);
    ZVI_iw_class_flow *rule = nullptr;
    if (ZV_status s = ZVI_IwClassFlowGet(system, flow, &rule); ZV_ERROR_P(s))
        return s;
    ZVI_iw_class_flow &r = *rule;
    const bool built = (r.state & ZVI_CLASS_RULE_BUILT) != 0;
    ZVI_iw_class_flow *copy = nullptr;
    // The copy is allocated before anything is changed, as it is the last step that can fail.
    if (built) {
        copy = static_cast<ZVI_iw_class_flow *>(malloc(sizeof(ZVI_iw_class_flow)));
        if (copy == nullptr)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_ALLOCATION);
    }
    /* From here nothing fails. */
    const List emc{b->emc_head, b->emc_tail};
    // An exact-match rule has no queued flag, so its list is searched; a multi-field rule is
    // recognised by its flag.
    if (on_list(emc, &r))
        unlink(emc, r);
    if (r.state & ZVI_CLASS_RULE_QUEUED)
        unlink(ordered(*b, r), r);
    // Done before the copy is made, so the copy holds no pending references that could be given
    // back a second time.
    drop_pending(r);
    if (copy) {
        /* The chip still holds the rule: the copy carries its written
           references to the build that takes it out. */
        *copy = r;
        copy->next = copy->prev = nullptr;
        copy->state &= ~ZVI_CLASS_RULE_QUEUED;
        // A reference to the block's list head, so the assignment below really changes the block.
        // Copies are pushed at the front, which puts the latest deletion first.
        ZVI_iw_class_flow *&removal =
            (r.filter_kind & ZVI_CLASS_KIND_EMC) ? b->emc_removal : ipv6(r) ? b->ipv6_removal : b->ipv4_removal;
        copy->next = removal;
        removal = copy;
        if (!(r.filter_kind & ZVI_CLASS_KIND_EMC))
            b->flags |= change_bit(r);
        r.text = nullptr; /* the copy's now */
        // Cleared without touching the counts: the uses now belong to the copy and end when the
        // copy's written references are released.
        r.written_agg = r.written_policer = r.written_indirect = 0;
        r.stats = 0;
    } else {
        // The chip does not hold this rule, so its references end here. An exact-match rule may
        // have written uses even now, because create takes them before a build.
        ZVI_IwClassRuleWrittenRelease(&r);
        free(r.text);
        r.text = nullptr;
    }
    r.next = r.prev = nullptr;
    // The deleted mark replaces the in-use, built and queued bits, which makes the handle invalid
    // for lookups before the slot joins the free list.
    r.state = (r.state | ZVI_CLASS_RULE_DELETED) & ~(ZVI_CLASS_RULE_IN_USE | ZVI_CLASS_RULE_BUILT | ZVI_CLASS_RULE_QUEUED);
    free_list_append(*b, index);
    return ZV_OK;
}

ZV_status ZVI_IwClassRuleSchedule(ZV_handle system, ZV_handle flow, ZV_handle before)
{
    ZVI_iw_class_flow_block *b = nullptr;
    if (ZV_status s = enabled_block(system, &b); ZV_ERROR_P(s))
        return s;
    ZVI_iw_class_flow *rule = nullptr;
    if (ZV_status s = ZVI_IwClassFlowGet(system, flow, &rule); ZV_ERROR_P(s))
        return s;
    ZVI_iw_class_flow *at = nullptr;
    if (before != 0) {
        if (ZV_status s = ZVI_IwClassFlowGet(system, before, &at); ZV_ERROR_P(s))
            return s;
        // The kinds of both rules are merged, so the test catches an exact-match rule paired with
        // a multi-field one whichever of the two comes first.
        const ZV_U32 k = at->filter_kind | rule->filter_kind;
        if ((k & ZVI_CLASS_KIND_EMC) && (k & ZVI_CLASS_KIND_MFC))
            return ZVI_ERROR(ZV_INVALID_IW_INSERT_FLOW_OF_DIFF_CLASS_TYPES);
    }
    // The exact-match list is not ordered by the caller: the place asked for is ignored, and
    // scheduling a rule that is already listed changes nothing.
    if (rule->filter_kind & ZVI_CLASS_KIND_EMC) {
        const List emc{b->emc_head, b->emc_tail};
        if (!on_list(emc, rule))
            append(emc, *rule);
        return ZV_OK;
    }
    const List l = ordered(*b, *rule);
    // A queued rule is taken out first, so scheduling it again moves it. With no place given it
    // goes to the end.
    if (rule->state & ZVI_CLASS_RULE_QUEUED)
        unlink(l, *rule);
    /* Only a queued rule of the same ordered list gives a place. */
    if (at && at != rule && (at->state & ZVI_CLASS_RULE_QUEUED) && ipv6(*at) == ipv6(*rule)) {
        // Links the rule in directly ahead of the named one; without a predecessor it becomes the
        // head. The tail needs no change, since a node always follows. In the other cases, such as
        // a named rule that is not queued, the rule goes to the end without an error.
        rule->next = at;
        rule->prev = at->prev;
        if (at->prev)
            at->prev->next = rule;
        else
            l.head = rule;
        at->prev = rule;
    } else {
        append(l, *rule);
    }
    rule->state |= ZVI_CLASS_RULE_QUEUED;
    return ZV_OK;
}

ZV_status ZVI_DfcRuleFlowAggEntryModify(ZV_handle system, ZV_U32 index, ZV_U32 table, ZV_U32 code,
                                        ZV_handle aggregation, ZVI_iw_class_flow *rule, ZV_U32, ZV_U32 action_bits,
                                        ZV_U32 mode)
{
    if (ZV_status s = agg_check(system, aggregation); ZV_ERROR_P(s))
        return s;
    // A deferred call or a disabled rule ends here with success after the aggregation check alone;
    // entry, references and counts stay unchanged.
    if (mode != ZV_IW_FLOW_UPDATE_WRITE_THROUGH || (rule->state & ZVI_CLASS_RULE_DISABLED))
        return ZV_OK;
    const ZV_U32 c = code + ((action_bits & ZVI_CLASS_ACT_MODIFIER) ? 1u : 0u);
    if (ZV_status s = ZVI_DfcRuleActionEntryModify(system, index, table, c, low16(aggregation), 0, 0, rule);
        ZV_ERROR_P(s))
        return s;
    // The new aggregation is counted before the old one is released, so pointing a rule at the
    // aggregation it already uses keeps the count above 0.
    agg_use(aggregation, false, +1);
    agg_use(rule->written_agg, false, -1);
    policer_use(rule->written_policer, 0, -1);
    ZVI_IwDfcIndirectActionUse(rule->written_indirect, 0, -1);
    rule->written_agg = aggregation;
    // The entry now forwards to the aggregation alone, so the policer and the indirect action
    // released above must not be named any longer, or a later release would drop them again.
    rule->written_policer = rule->written_indirect = 0;
    return ZV_OK;
}

// Ends the uses a rule or its removal copy has on the written side. The handles are zeroed so that
// a repeated call drops nothing; the action bits must still be in place for the PHS use.
void ZVI_IwClassRuleWrittenRelease(ZVI_iw_class_flow *r)
{
    agg_use(r->written_agg, false, -1);
    phs_use(r->written_agg, r->action_bits, r->phs_written, kPhsWritten, -1);
    policer_use(r->written_policer, 0, -1);
    ZVI_IwDfcIndirectActionUse(r->written_indirect, 0, -1);
    stats_use(r->stats, -1);
    r->written_agg = r->written_policer = r->written_indirect = 0;
    r->phs_written = 0;
    r->stats = 0;
}

// Makes the pending references the written ones. For an aggregation with one pending and no
// committed use, the counts become 0 and 1. The pending handles end as 0, so a second call without
// new pending references would leave the rule with no written ones either.
void ZVI_IwClassRulePendingCommit(ZVI_iw_class_flow *r)
{
    agg_use(r->written_agg, false, -1);
    phs_use(r->written_agg, r->action_bits, r->phs_written, kPhsWritten, -1);
    policer_use(r->written_policer, 0, -1);
    ZVI_IwDfcIndirectActionUse(r->written_indirect, 0, -1);
    r->written_agg = r->pending_agg;
    r->written_policer = r->pending_policer;
    r->written_indirect = r->pending_indirect;
    r->phs_written = r->phs_pending;
    agg_use(r->written_agg, false, +1);
    agg_use(r->written_agg, true, -1);
    phs_use(r->written_agg, r->action_bits, r->phs_written, kPhsWritten, +1);
    phs_use(r->written_agg, r->action_bits, r->phs_written, kPhsPending, -1);
    policer_use(r->written_policer, 0, +1);
    policer_use(r->written_policer, 1, -1);
    ZVI_IwDfcIndirectActionUse(r->written_indirect, 0, +1);
    ZVI_IwDfcIndirectActionUse(r->written_indirect, 1, -1);
    r->pending_agg = r->pending_policer = r->pending_indirect = 0;
    r->phs_pending = 0;
}

// Frees memory only. The uses a removal copy carries are not dropped here, so
// ZVI_IwClassRuleWrittenRelease has to come first. Null is accepted.
void ZVI_IwClassRuleCopyFree(ZVI_iw_class_flow *copy)
{
    if (copy == nullptr)
        return;
    free(copy->text);
    free(copy);
}

} // extern "C"
