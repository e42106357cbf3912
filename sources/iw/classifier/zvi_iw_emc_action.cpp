/*
 * The encoding of a classifier rule's actions into the 32-bit action word of
 * its chip entry and, for filters that allow extended actions, the 32-bit
 * extended result. Pure functions of the rule's fields: the EMC build, the
 * write-through calls and the multi-field build share them.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_dfc"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_emc.h"

#include "core/zvi_handle.h"
#include "iw/core/zvi_iw_system.h"

namespace {

// This bit combines with another action and ends up as bit 0 of the action code. The base codes
// are even to leave that bit free.
constexpr ZV_U32 kModifier = ZVI_DFC_ACTION_MODIFIER;

enum class Family { Bridging, Routing, Other };

// NAT systems are encoded as routing. The basic action gives Other an empty result, while the
// extended action refuses it.
Family family_of(ZV_U32 system_type)
{
    switch (system_type) {
    case ZVI_IW_SYSTEM_BRIDGING_1:
    case ZVI_IW_SYSTEM_BRIDGING_2:
        return Family::Bridging;
    case ZVI_IW_SYSTEM_ROUTING:
    case ZVI_IW_SYSTEM_NAT:
        return Family::Routing;
    default:
        return Family::Other;
    }
}

/* The operand of a handle: its low 16 bits. */
constexpr ZV_U32 action_low16(ZV_U32 v) { return v & 0xFFFFu; }

} // namespace

extern "C" {

// Mode bit 0x2 keeps 15 bits of the value and sets 0x8000. Mode bit 0x1 ORs in the unmasked value
// plus flags from the type, so callers cut the result to 16 bits. With neither bit the operand is
// 0, and on an error it is not written.
ZV_status ZVI_DfcPriorityOperand(ZV_U32 value, ZV_U8 mode, ZV_U8 type, ZV_U32 *operand)
{
    ZV_U32 op = 0;
    if (mode & 0x2u)
        op = (value & 0x7FFFu) | 0x8000u;
    // For mode 1, type 0x5 and value 3 the result is 3 | 0x800 | 0x2000 | 0x200 = 0x2A03.
    if (mode & 0x1u) {
        op |= value;
        if (type & (0x01u | 0x10u))
            op |= 0x800u;
        if (type & (0x02u | 0x20u))
            op |= 0x400u;
        if (type & (0x10u | 0x20u))
            op |= 0x200u;
        if (type & 0x4u)
            op |= 0x2000u;
        if (type & 0x8u)
            op |= 0x4000u;
        // With type bit 0x4 or 0x8 set, 0x2 is refused and 0x1 adds 0x200 on top of the 0x800 set
        // above.
        if (type & (0x4u | 0x8u)) {
            if (type & 0x2u)
                return ZVI_ERROR(ZV_INVALID_IW_CLASS_PRIORITY_FIELD);
            if (type & 0x1u)
                op |= 0x200u;
        }
    }
    *operand = op;
    return ZV_OK;
}

// Both outputs are cleared first, so a combination with no basic encoding returns ZV_OK with
// zeros. Callers cannot tell it from a real zero by the status.
ZV_status ZVI_DfcBasicAction(ZV_U32 system_type, const ZVI_dfc_action_source *source, ZV_U32 *code,
                             ZV_U32 *operand)
{
    *code = 0;
    *operand = 0;
    const Family family = family_of(system_type);
    if (family == Family::Other)
        return ZV_OK;
    const bool routing = family == Family::Routing;
    // The wred value starts at bit 5, above the base code: wred 3 with a policer and the modifier
    // gives 96 + 8 + 1 = 105.
    const ZV_U32 w = ZV_U32(source->wred) * 32u;
    const ZV_U32 bits = source->bits;
    const ZV_U32 plus = (bits & kModifier) ? 1u : 0u;

    // A disabled rule takes this code whatever its other actions are. Bridging leaves wred out
    // here, routing keeps it.
    if ((source->state & ZVI_DFC_RULE_DISABLED) || bits == ZVI_DFC_ACTION_1) {
        *code = routing ? w + 2 : 2;
        return ZV_OK;
    }
    switch (bits) {
    case ZVI_DFC_ACTION_FORWARD:
    case ZVI_DFC_ACTION_FORWARD | kModifier:
        *code = w + 6 + plus;
        *operand = action_low16(source->aggregation);
        return ZV_OK;
    // A routing rule without actions is encoded like a plain forward, while a bridging one keeps
    // the zeros.
    case 0:
        if (routing) {
            *code = w + 6;
            *operand = action_low16(source->aggregation);
        }
        return ZV_OK;
    case ZVI_DFC_ACTION_PRIORITY:
    case ZVI_DFC_ACTION_PRIORITY | kModifier: {
        ZV_U32 op = 0;
        if (ZV_status s = ZVI_DfcPriorityOperand(source->priority_value, source->priority_mode,
                                                 source->priority_type, &op);
            ZV_ERROR_P(s))
            return s;
        *code = w + 4 + plus;
        *operand = action_low16(op);
        return ZV_OK;
    }
    case ZVI_DFC_ACTION_POLICER:
    case ZVI_DFC_ACTION_POLICER | kModifier:
        *code = w + 8 + plus;
        *operand = action_low16(source->policer);
        return ZV_OK;
    // Only bridging systems encode this action here; a routing rule gets zeros and ZV_OK.
    case ZVI_DFC_ACTION_INDIRECT:
    case ZVI_DFC_ACTION_INDIRECT | kModifier:
        if (!routing) {
            *code = w + 26 + plus;
            *operand = action_low16(source->indirect);
        }
        return ZV_OK;
    case ZVI_DFC_ACTION_6:
        *code = w;
        return ZV_OK;
    case kModifier:
    case kModifier | ZVI_DFC_ACTION_6:
        *code = w + 1;
        return ZV_OK;
    default:
        return ZV_OK;
    }
}

// Operands are gathered first, then the action combination selects the code and which operands go
// into the three 16-bit fields. The outputs are written only on success.
ZV_status ZVI_DfcExtendedAction(ZV_U32 system_type, const ZVI_dfc_action_source *source, ZV_U32 *code_out,
                                ZV_U32 *operand_out, ZV_U32 *high_out, ZV_U32 *low_out)
{
    if (family_of(system_type) == Family::Other)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    const ZV_U32 bits = source->bits;

    // This is the default operand; cases that need the field for something else replace it.
    ZV_U32 o = 0;
    if (bits & (ZVI_DFC_ACTION_PHS | ZVI_DFC_ACTION_FORWARD))
        o = action_low16(source->aggregation);
    if ((bits & ZVI_DFC_ACTION_FORWARD) && (bits & ZVI_DFC_ACTION_PREFIX_REMARK) && source->aggregation == 0)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    // With a prefix remark the priority is merged into the remark's upper half instead, so g stays
    // 0.
    ZV_U32 g = 0;
    if ((bits & ZVI_DFC_ACTION_PRIORITY) && !(bits & ZVI_DFC_ACTION_PREFIX_REMARK)) {
        if (ZV_status s = ZVI_DfcPriorityOperand(source->priority_value, source->priority_mode,
                                                 source->priority_type, &g);
            ZV_ERROR_P(s))
            return s;
        g = action_low16(g);
    }
    const ZV_U32 p = (bits & ZVI_DFC_ACTION_POLICER) ? action_low16(source->policer) : 0;
    const ZV_U32 i = (bits & ZVI_DFC_ACTION_INDIRECT) ? action_low16(source->indirect) : 0;
    ZV_U32 remark_high = 0, remark_low = 0;
    if (bits & ZVI_DFC_ACTION_PREFIX_REMARK) {
        remark_high = source->prefix_remark >> 16;
        if (bits & ZVI_DFC_ACTION_PRIORITY) {
            if (!(source->priority_mode & 0x2u))
                return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
            if (source->priority_value > 63)
                return ZVI_ERROR(ZV_INVALID_IW_CLASS_PRIORITY_VALUE);
            // The priority sits in bits 8 to 13, which is why 63 is the limit: priority 5 adds
            // 0x8000 | 0x500 = 0x8500.
            remark_high = (source->prefix_remark >> 16) | 0x8000u | (source->priority_value << 8);
        }
        remark_low = action_low16(source->prefix_remark);
    }
    ZV_U32 stats = 0;
    if (source->statistics != 0) {
        // Index 5 with flag 1, the STATS_16 action and level 2 gives 0x5C005, later split into
        // high 0x5 and low 0xC005.
        stats = zvi::handle_index(source->statistics) | 0x4000u;
        if (bits & ZVI_DFC_ACTION_STATS_16)
            stats |= 0x10000u;
        if (source->statistics_flag == 1)
            stats |= 0x8000u;
        stats |= ZV_U32(source->statistics_level) << 17;
    }

    ZV_U32 code = 0, operand = o, high = 0, low = 0;
    // The modifier is masked out so one case serves both forms; it is put back after the switch.
    switch (bits & ~kModifier) {
    case 0x1:
        code = 2;
        break;
    case 0x2:
        code = 6;
        break;
    case 0x4: {
        ZV_U32 op = 0;
        if (ZV_status s = ZVI_DfcPriorityOperand(source->priority_value, source->priority_mode,
                                                 source->priority_type, &op);
            ZV_ERROR_P(s))
            return s;
        code = 4;
        operand = action_low16(op);
        break;
    }
    // These values combine at least two of the bits 2, 4 and 8 and share one code. An operand
    // whose action is not selected is already 0.
    case 6:
    case 10:
    case 12:
    case 14:
        code = 10;
        high = p;
        low = g;
        break;
    case 8:
        code = 8;
        operand = p;
        break;
    case 16:
        code = 0;
        break;
    case 64:
    case 68:
        code = 12;
        high = source->phs_value;
        low = g;
        break;
    case 128:
    case 130:
    case 132:
    case 134:
        code = 24;
        high = remark_high;
        low = remark_low;
        break;
    case 256:
    case 258:
        code = 146;
        high = source->filter_mask >> 16;
        low = action_low16(source->filter_mask);
        break;
    case 512:
        code = 20;
        // The six address bytes fill the three fields in order, the earlier byte of each pair in
        // the upper half.
        operand = ZV_U32(source->mac[0]) << 8 | source->mac[1];
        high = ZV_U32(source->mac[2]) << 8 | source->mac[3];
        low = ZV_U32(source->mac[4]) << 8 | source->mac[5];
        break;
    case 1024:
        // The pop mode takes the bit positions wred uses elsewhere: mode 1 gives 54.
        code = ZV_U32(source->mpls_pop_mode) * 32u + 22u;
        operand = 0;
        break;
    case 2048:
        code = 26;
        operand = i;
        break;
    case 4096:
    case 4098:
    case 8192:
    case 8194:
        code = 28;
        high = stats >> 16;
        low = action_low16(stats);
        break;
    case 16384:
    case 16386:
        // The value starts at bit 8, so 2 gives 594. The form with a filter mask below adds 128 to
        // the base.
        code = ZV_U32(source->action17) * 256u + 82u;
        break;
    case 16640:
    case 16642:
        code = ZV_U32(source->action17) * 256u + 210u;
        high = source->filter_mask >> 16;
        low = action_low16(source->filter_mask);
        break;
    // An empty action set is an error here, unlike in the basic encoding.
    case 0:
        if (bits & kModifier) { /* the bare modifier */
            code = 0;
            break;
        }
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    default:
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    }
    if (bits & kModifier)
        code |= 1u;
    // The codes of these actions already use bits from 5 upwards or carry their own value there,
    // so ORing in wred would corrupt them.
    if (!(bits & (ZVI_DFC_ACTION_FILTER_MASK | ZVI_DFC_ACTION_MAC_REPLACE | ZVI_DFC_ACTION_MPLS_POP |
                  ZVI_DFC_ACTION_17)))
        code |= ZV_U32(source->wred) * 32u;
    // Each output pointer may be null when the caller does not need that part.
    if (code_out)
        *code_out = code;
    if (operand_out)
        *operand_out = action_low16(operand);
    if (high_out)
        *high_out = action_low16(high);
    if (low_out)
        *low_out = action_low16(low);
    return ZV_OK;
}

// Builds the two words directly from an index placed at bit 5: type 2 with index 3 gives 102. The
// value is stored without masking, and an unknown type leaves out untouched.
ZV_status ZVI_IwSystemDfcCreateFlowAction(ZV_U32 type, ZV_U32 value, ZV_U32 index, ZV_U32 out[2])
{
    switch (type) {
    case 1:
        out[0] = index * 32u + 2u;
        out[1] = 0;
        return ZV_OK;
    case 2:
        out[0] = index * 32u + 6u;
        out[1] = value;
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_ACTION_TYPE);
    }
}

} // extern "C"
