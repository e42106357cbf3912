/*
 * Class filters and the DFCT writer: the translation of a filter's field
 * choice into the firmware's field list, its checks, add, modify, enable and
 * get, and the double-buffered update of the chip's filter table.
 *
 * A filter is built in a copy and put in its slot only once every check has
 * passed, so a refused add or register-mode modify leaves the DFC (and the
 * UPPT list) as it was.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_dfc_filter"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_dfc.h"

#include "core/features/zvi_dps.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "iw/classifier/zvi_iw_dfc_fields.h"
#include "iw/classifier/zvi_iw_lpm.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

#include <array>
#include <cstring>

namespace {

constexpr ZV_U32 kDfcFilterClass = ZVI_HANDLE_CLASS_FILTER;
constexpr ZV_U8 kExit = ZVI_DPS_FIELD_ID_EXIT_DFC;
constexpr ZV_U8 kDisabled = 1;
constexpr ZV_U8 kMfcMarker = ZVI_DPS_FIELD_ID_MFC;
constexpr ZV_U32 kLpmSubtype = 2;

/* The firmware field of each fields-mask bit, in the IPv4 and the IPv6 DFC
   (0: the bit is ignored; bit 30 is the field-id list). */
struct MaskBit {
    ZV_U8 ipv4, ipv6;
};
constexpr std::array<MaskBit, 32> kMaskFields = {{
    {27, 44}, {0, 45},  {54, 54}, {29, 51}, {28, 48}, {0, 49},  {55, 55}, {30, 52},
    {10, 10}, {11, 11}, {14, 14}, {15, 15}, {20, 20}, {21, 21}, {22, 22}, {56, 56},
    {57, 57}, {58, 58}, {59, 59}, {0, 53},  {16, 16}, {12, 12}, {23, 23}, {24, 24},
    {37, 46}, {40, 50}, {25, 25}, {26, 26}, {4, 4},   {35, 0},  {0, 0},   {0, 0},
}};

constexpr bool has_parameter_byte(ZV_U32 id) { return id == 4 || id == 35 || id == 46 || id == 50 || id == 91; }

constexpr ZV_U8 kLpmField = 91;

/* The LPM table a filter hands frames to (its field 91), 0 when none. */
ZV_handle lpm_table_of(const ZVI_dfc_filter &f)
{
    for (ZV_U32 i = 0; i < f.field_count && i < ZVI_DFC_FIELD_LIST; ++i)
        if (f.fields[i] == kLpmField)
            return f.config.lpm_table;
    return 0;
}

ZV_U8 no_match_code(ZV_U32 action)
{
    switch (action) {
    case 0: return 0x00;
    case 1: return 0x10;
    case 2: return 0x20;
    case 4: return 0x30;
    case 8: return 0x60;
    default: return 0xFF;
    }
}

/* The filter's no-match code for `action`; an MFC type cannot send
   unmatched frames on (action 2). */
ZV_status ZVI_ClassFilterCheckAndSetNoMatch(ZV_U32 action, ZV_U32 type, ZV_U8 &code)
{
    const ZV_U8 c = no_match_code(action);
    if (c == 0xFF || (action == 2 && (type & ZVI_DFC_TYPE_MFC)))
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_NO_MATCH_OPERATION);
    code = c;
    return ZV_OK;
}

/* A filter type: EMC (1, 5) or MFC (2, 6). */
ZV_status ZVI_ClassFilterCheckAndSetType(ZV_U32 type)
{
    if (type == 1 || type == 2 || type == 5 || type == 6)
        return ZV_OK;
    return ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_TYPE);
}

/* What a field check needs to know of the filter. */
struct FieldContext {
    ZV_U32 chip;
    bool routing;
    bool bridging;
    ZV_U32 which;
    ZV_U32 type;
    const ZV_classification_filter *config;
};

bool feature(ZV_U32 chip, ZV_U32 n) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, n) != 0; }

/* The per-field checks; ZV_OK or the refusal. */
ZV_status ZVI_IwClassFilterSetFields(const FieldContext &c, ZV_U32 id, const std::array<bool, ZVI_DFC_FIELD_IDS> &chosen)
{
    const bool mfc = (c.type & ZVI_DFC_TYPE_MFC) != 0;
    const bool ipv6 = c.which == 2;
    const ZV_U32 src = c.config->src_prefix_length, dst = c.config->dst_prefix_length;
    switch (id) {
    case 10: case 11: case 12: case 16: case 17: case 18: case 20: case 21: case 22: case 23: case 24: case 25:
    case 83:
        return c.routing ? ZVI_ERROR(ZV_INVALID_IW_FIELDS_TO_ROUTING_FILTER) : ZV_status{ZV_OK};
    case 19:
        if (mfc)
            return ZVI_ERROR(ZV_ERR_IW_MFC_FIELD_NOT_SUPPORTED);
        return c.routing ? ZVI_ERROR(ZV_INVALID_IW_FIELDS_TO_ROUTING_FILTER) : ZV_status{ZV_OK};
    case 27: case 28: case 29: case 30:
        return ipv6 ? ZVI_ERROR(ZV_ERR_IW_DFC_PROTOCOL_TYPE) : ZV_status{ZV_OK};
    case 31: case 32: case 33: case 34: case 36:
        if (c.routing)
            return ZVI_ERROR(ZV_INVALID_IW_FIELDS_TO_ROUTING_FILTER);
        if (ipv6)
            return ZVI_ERROR(ZV_ERR_IW_DFC_PROTOCOL_TYPE);
        return feature(c.chip, 184) ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    case 35:
        if (!feature(c.chip, 184))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        return ipv6 ? ZVI_ERROR(ZV_ERR_IW_DFC_PROTOCOL_TYPE) : ZV_status{ZV_OK};
    case 37: case 38: case 39:
        if (ipv6)
            return ZVI_ERROR(ZV_ERR_IW_DFC_PROTOCOL_TYPE);
        return (src > 32 || src % 8) ? ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_IP_ADDRESS_PREFIX_SIZE) : ZV_status{ZV_OK};
    case 40: case 41: case 42:
        if (ipv6)
            return ZVI_ERROR(ZV_ERR_IW_DFC_PROTOCOL_TYPE);
        return (dst > 32 || dst % 8) ? ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_IP_ADDRESS_PREFIX_SIZE) : ZV_status{ZV_OK};
    case 43: case 44: case 45: case 47: case 48: case 49: case 51: case 52: case 53: case 87:
        return ipv6 ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_IW_DFC_PROTOCOL_TYPE);
    case 46: case 50: {
        if (!ipv6)
            return ZVI_ERROR(ZV_ERR_IW_DFC_PROTOCOL_TYPE);
        const ZV_U32 len = id == 46 ? src : dst;
        return (len > 128 || len % 8) ? ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_IP_ADDRESS_PREFIX_SIZE) : ZV_status{ZV_OK};
    }
    case 66:
        if (c.bridging)
            return ZVI_ERROR(ZV_INVALID_IW_FIELDS_TO_BRIDGING_FILTER);
        return mfc ? ZVI_ERROR(ZV_ERR_IW_MFC_FIELD_NOT_SUPPORTED) : ZV_status{ZV_OK};
    case 67: case 68: case 69: case 84: case 85: case 88: case 89:
        return feature(c.chip, 184) ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    case 70: case 71: case 72: case 73: case 74: case 75: case 76: case 77: case 78: case 79: case 80:
        if (!feature(c.chip, 162))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        if (c.routing)
            return ZVI_ERROR(ZV_INVALID_IW_FIELDS_TO_ROUTING_FILTER);
        return mfc ? ZVI_ERROR(ZV_ERR_IW_MFC_FIELD_NOT_SUPPORTED) : ZV_status{ZV_OK};
    case 81: case 82: case 86:
        if (c.routing)
            return ZVI_ERROR(ZV_INVALID_IW_FIELDS_TO_ROUTING_FILTER);
        return ipv6 ? ZVI_ERROR(ZV_ERR_IW_DFC_PROTOCOL_TYPE) : ZV_status{ZV_OK};
    case 90:
        return feature(c.chip, 163) ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    case 91: {
        if (c.routing)
            return ZVI_ERROR(ZV_INVALID_IW_FIELDS_TO_ROUTING_FILTER);
        if (mfc)
            return ZVI_ERROR(ZV_ERR_IW_MFC_FIELD_NOT_SUPPORTED);
        const ZV_handle lpm = c.config->lpm_table;
        if (zvi::handle_class(lpm) != ZVI_HANDLE_IW_OBJECT || zvi::handle_subtype(lpm) != kLpmSubtype ||
            zvi::handle_index(lpm) >= 256)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        /* The DFC hands frames to the table's trie: only a created table,
           which the filter then keeps from being deleted. */
        if (zvi::handle_chip(lpm) != c.chip || !ZVI_IwLpmTableCreated(lpm))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        for (ZV_U32 other = 0; other < ZVI_DFC_FIELD_IDS; ++other)
            if (chosen[other] && other != 91 && other != 81 && other != 82 && other != 86)
                return ZVI_ERROR(ZV_ERR_IW_FIELD_NOT_SUPPORTED_WITH_LPM_DFC);
        return ZV_OK;
    }
    default:
        return ZV_OK;
    }
}

/* The user fields of a filter in its UPPT entry. The entry is the filter's
   own (taken or kept by the caller); the caller gives it back on failure. */
ZV_status ZVI_ClassFilterCheckAndSetUserFields(const FieldContext &c, ZVI_iw_uppt_entry *e, ZV_U32 *key, ZV_U32 *chunks)
{
    const ZV_class_filter_user_fields_config &u = c.config->user_fields;
    if (u.count > ZV_CLASS_USER_FIELDS)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_NUMBER_OF_USER_FIELDS);
    if (c.routing && u.reference_point != 2 && u.reference_point != 4)
        return ZVI_ERROR(ZV_INVALID_IW_REF_POINT);
    ZV_U8 code = 0;
    switch (u.reference_point) {
    case 1: code = 0; break;
    case 2: code = 1; break;
    case 4: code = 2; break;
    case 8: code = 3; break;
    default: return ZVI_ERROR(ZV_INVALID_IW_REF_POINT);
    }
    const ZV_U32 next = e->next;
    *e = ZVI_iw_uppt_entry{};
    e->next = next;
    e->fields = u.count;
    e->reference = code;
    for (ZV_U32 i = 0; i < u.count; ++i) {
        e->offsets[i] = u.fields[i].offset;
        e->sizes[i] = u.fields[i].size;
        if (u.fields[i].size < 1 || u.fields[i].size > 4)
            return ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELD_SIZE);
        if (i > 0 && u.fields[i].offset < u.fields[i - 1].offset)
            return ZVI_ERROR(ZV_INVALID_IW_CLASS_USER_FIELD_OFFSETS);
        *key += u.fields[i].size;
        *chunks += (u.fields[i].size * 8u + 15u) / 16u;
    }
    const ZV_U32 last = u.count - 1u;
    if (ZV_U32(u.fields[last].offset) + u.fields[last].size - u.fields[0].offset > 64)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_USER_FIELD_OFFSETS);
    return ZV_OK;
}

/* The filter's UPPT entry for its user fields: the one it holds, else the
   head of the free list (answered in `taken`, for the caller to give back). */
ZV_status ZVI_ClassFilterSetUppt(const FieldContext &c, ZVI_dfc_filter &f, ZV_U16 &taken)
{
    if (c.config->user_fields.count == 0) /* a user-field filter needs its fields */
        return ZVI_ERROR(ZV_ERR_IW_DFC_UPP_FILTER_CONFIGURATION);
    if (f.uppt == ZVI_DFC_NO_UPPT) {
        if (ZV_status s = ZVI_DfcUpptTake(c.chip, &taken); s != ZV_OK)
            return s;
        f.uppt = taken;
    }
    return ZV_OK;
}

using Chosen = std::array<bool, ZVI_DFC_FIELD_IDS>;

ZV_status ZVI_IwClassFilterFieldUnifications(const ZV_classification_filter &cfg, Chosen &chosen);

/* The firmware fields the mask's bits choose (bit 30, the field ids list,
   apart), by the DFC's IP version. */
void ZVI_IwClassFilterSortMaskFields(const FieldContext &c, Chosen &chosen)
{
    for (ZV_U32 bit = 0; bit < 32; ++bit) {
        if (bit == 30 || !(c.config->fields & (1u << bit)))
            continue;
        const ZV_U8 id = c.which == 2 ? kMaskFields[bit].ipv6 : kMaskFields[bit].ipv4;
        if (id != 0)
            chosen[id] = true;
    }
}

/* The firmware fields of the API field ids list, up to its end mark. */
ZV_status ZVI_IwClassFilterSortFieldIdsArray(const FieldContext &c, Chosen &chosen)
{
    const ZV_classification_filter *cfg = c.config;
    for (ZV_U32 i = 0; i < ZV_CLASS_FIELD_IDS && cfg->field_ids[i] != ZV_FIELD_ID_LIST_END; ++i) {
        const ZV_U8 id = ZVI_IwDfcGlobalDpsFieldIdMappingUsingApiEnum(cfg->field_ids[i], c.which);
        /* An id with no firmware field, or API id 0, whose firmware id is the
           DFC's exit: in the filter's own list it would end the whole DFC
           there, before any of the filter's fields (a zeroed list without its
           end mark reads as such ids). */
        if (id >= ZVI_DFC_FIELD_IDS || id == kExit)
            return ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_FIELDS_MASK);
        chosen[id] = true;
    }
    return ZV_OK;
}

/* The firmware fields a configuration chooses, unified. */
ZV_status choose_fields(const FieldContext &c, Chosen &chosen)
{
    ZVI_IwClassFilterSortMaskFields(c, chosen);
    if (c.config->fields & (1u << 30))
        if (ZV_status s = ZVI_IwClassFilterSortFieldIdsArray(c, chosen); s != ZV_OK)
            return s;
    return ZVI_IwClassFilterFieldUnifications(*c.config, chosen);
}

/* Chosen fields that the firmware reads as one: the whole VLAN tag, the
   inner tag's part, the IPv4 prefix fields of the configured sizes. */
ZV_status ZVI_IwClassFilterFieldUnifications(const ZV_classification_filter &cfg, Chosen &chosen)
{
    const bool vlan_id = chosen[14], vlan_priority = chosen[15], whole_tag = chosen[13];
    if (vlan_id && vlan_priority) {
        chosen[14] = chosen[15] = false;
        chosen[13] = true;
    }
    if (chosen[16]) {
        chosen[16] = false;
        if (vlan_id)
            chosen[17] = true;
        else if (vlan_priority)
            chosen[18] = true;
        else if (whole_tag)
            chosen[16] = true;
    }
    if (chosen[37]) {
        chosen[37] = false;
        switch (cfg.src_prefix_length) {
        case 8: chosen[37] = true; break;
        case 16: chosen[38] = true; break;
        case 24: chosen[39] = true; break;
        default: return ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_IP_ADDRESS_PREFIX_SIZE);
        }
    }
    if (chosen[40]) {
        chosen[40] = false;
        switch (cfg.dst_prefix_length) {
        case 8: chosen[40] = true; break;
        case 16: chosen[41] = true; break;
        case 24: chosen[42] = true; break;
        default: return ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_IP_ADDRESS_PREFIX_SIZE);
        }
    }
    return ZV_OK;
}

/* The fields a filter's list holds, its MFC marker and exit id left out. */
Chosen listed_fields(const ZVI_dfc_filter &f)
{
    Chosen chosen{};
    for (ZV_U32 i = 0; i < f.field_count && i < ZVI_DFC_FIELD_LIST; ++i)
        if (f.fields[i] != kMfcMarker && f.fields[i] != kExit && f.fields[i] < ZVI_DFC_FIELD_IDS)
            chosen[f.fields[i]] = true;
    return chosen;
}

/* The chosen fields laid out in `f` for the context's type: its field list,
   counts, key length and UPPT entry, with every check of the type. On failure
   a UPPT entry taken here is given back, and one the filter held stays as it
   was. */
ZV_status lay_out(const FieldContext &c, const Chosen &chosen, ZVI_dfc_filter &f)
{
    const ZV_classification_filter *cfg = c.config;
    const bool mfc = (c.type & ZVI_DFC_TYPE_MFC) != 0;
    std::memset(f.fields, 0, sizeof f.fields);
    ZV_U32 count = 0, key = mfc ? 0u : 1u, entry = mfc ? 2u : 1u, chunks = 0;
    if (mfc)
        f.fields[count++] = kMfcMarker;
    const ZV_U16 held = f.uppt;
    ZV_U16 taken = ZVI_DFC_NO_UPPT;
    auto fail = [&](ZV_status s) {
        if (taken != ZVI_DFC_NO_UPPT)
            ZVI_DfcUpptGive(c.chip, taken);
        f.uppt = held;
        return s;
    };
    for (ZV_U32 id = 0; id < ZVI_DFC_FIELD_IDS; ++id) {
        if (!chosen[id])
            continue;
        if (count >= ZVI_DFC_FIELD_LIST - 1) /* room for the exit id stays */
            return fail(ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELDS_COMBINATION));
        f.fields[count++] = static_cast<ZV_U8>(id);
        chunks += ZVI_DfcGetNumOfMfcFieldsByIndex(id);
        key += ZVI_DfcGetFieldSizeByIndex(id) / 8u;
        entry += has_parameter_byte(id) ? 2u : 1u;
        if (ZV_status s = ZVI_IwClassFilterSetFields(c, id, chosen); s != ZV_OK)
            return fail(s);
        if (id == ZVI_DPS_FIELD_ID_UPPT) {
            if (ZV_status s = ZVI_ClassFilterSetUppt(c, f, taken); s != ZV_OK)
                return fail(s);
            ZVI_iw_uppt_entry *e = ZVI_DfcUpptEntry(c.chip, f.uppt);
            if (e == nullptr)
                return fail(ZVI_ERROR(ZV_ERR_ZDRV));
            const ZVI_iw_uppt_entry before = *e;
            if (ZV_status s = ZVI_ClassFilterCheckAndSetUserFields(c, e, &key, &chunks); s != ZV_OK) {
                if (taken == ZVI_DFC_NO_UPPT)
                    *e = before; /* the filter keeps the entry it had, as it was */
                return fail(s);
            }
        }
        if (id == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA || id == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA) {
            const ZV_U32 len = id == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA ? cfg->src_prefix_length : cfg->dst_prefix_length;
            key += len / 8u;
            chunks += ZVI_DfcPrefixChunks(len);
        }
    }
    if (entry >= 16)
        return fail(ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELDS_COMBINATION));
    switch (c.type) {
    case 1:
        if (key > 32)
            return fail(ZVI_ERROR(ZV_INVALID_IW_EMC_FIELDS_TOTAL_LENGTH));
        break;
    case 5:
        if (key > 28)
            return fail(ZVI_ERROR(ZV_INVALID_IW_EMC_FIELDS_TOTAL_LENGTH));
        break;
    case 2:
    case 6:
        if (key > 32 || chunks > 16)
            return fail(ZVI_ERROR(ZV_INVALID_IW_MFC_FIELDS_TOTAL_LENGTH));
        break;
    default:
        break;
    }
    /* A filter that no longer names user fields gives its set back. */
    if (!chosen[ZVI_DPS_FIELD_ID_UPPT] && held != ZVI_DFC_NO_UPPT)
        f.uppt = ZVI_DFC_NO_UPPT;
    f.field_count = static_cast<ZV_U8>(count);
    f.entry_length = static_cast<ZV_U8>(entry);
    f.key_length = static_cast<ZV_U8>(key);
    f.chunks = chunks;
    return ZV_OK;
}

/* The fields of a configuration into `f`, for the context's type (see
   lay_out). */
ZV_status ZVI_ClassFilterCheckAndSetFields(const FieldContext &c, ZVI_dfc_filter &f)
{
    const ZV_classification_filter *cfg = c.config;
    if (cfg == nullptr || cfg->fields == 0)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_NO_FIELDS_DEFINED);
    Chosen chosen{};
    if (ZV_status s = choose_fields(c, chosen); s != ZV_OK)
        return s;
    return lay_out(c, chosen, f);
}

/* The positions of a rule string the filter's rules fill. */
ZV_status ZVI_ClassFilterSetRuleStringFieldsBitvector(ZVI_dfc_filter &f)
{
    std::memset(f.rule_bits, 0, sizeof f.rule_bits);
    if (f.config.fields == 0 && f.config.user_fields.count == 0)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_NO_FIELDS_DEFINED);
    auto set = [&f](ZV_U32 position) {
        if (position < ZVI_DFC_RULE_POSITIONS)
            f.rule_bits[position / 32] |= 1u << (position % 32);
    };
    auto position_of = [](ZV_U32 id) { return ZV_U32(ZVI_DfcGetFieldStringIndexByIndex(id)); };
    for (ZV_U32 i = 0; i < ZVI_DFC_FIELD_LIST; ++i) {
        const ZV_U32 id = f.fields[i];
        if (id == kExit || id == 2)
            break;
        switch (id) {
        case 3: case 81: case 82: case 86: case 91: case 4: case 25: case 26:
            break;
        /* two positions: the field's halves are read from its position
           and the next (the whole IPv6 addresses, 43 and 47, too) */
        case 13: case 27: case 28: case 43: case 47: case 60: case 63:
            set(position_of(id));
            set(position_of(id) + 1);
            break;
        case 36:
            set(position_of(33));
            set(position_of(34));
            break;
        case 37: case 38: case 39: case 46:
            set(position_of(44));
            set(position_of(45));
            break;
        case 40: case 41: case 42: case 50:
            set(position_of(48));
            set(position_of(49));
            break;
        default:
            set(position_of(id));
        }
    }
    return ZV_OK;
}

void append_exit(ZVI_dfc_filter &f)
{
    if (f.field_count < ZVI_DFC_FIELD_LIST) {
        f.fields[f.field_count++] = kExit;
        f.entry_length++;
    }
}

void drop_exit(ZVI_dfc_filter &f)
{
    if (f.field_count > 0 && f.fields[f.field_count - 1] == kExit) {
        f.fields[--f.field_count] = 0;
        f.entry_length--;
    }
}

/* The field list, count and length a slot is written with. */
struct SlotImage {
    const ZV_U8 *fields;
    ZV_U32 count;
    ZV_U32 length;
};

SlotImage slot_image(const ZVI_dfc_filter_block &b, ZV_U32 slot)
{
    static constexpr ZV_U8 kDisabledList[] = {kDisabled, kExit};
    const ZVI_dfc_filter &f = b.filters[slot];
    if (f.enabled)
        return {f.fields, f.field_count, f.entry_length};
    if (slot == 0 && b.last_enabled == 0)
        return {kDisabledList, 2, 3};
    return {kDisabledList, 1, 2};
}

ZV_U8 header_of(const ZVI_dfc_filter &f, ZV_U32 length)
{
    return static_cast<ZV_U8>((f.generation & 0x80u) | (f.no_match & 0x70u) | ((length - 1u) & 0x0Fu));
}

/* The parameter byte after a field id that carries one. */
ZV_U8 parameter_byte(const ZVI_dfc_filter &f, ZV_U32 id)
{
    switch (id) {
    case 4: return static_cast<ZV_U8>(f.uppt & 0xFF);
    case 35: return static_cast<ZV_U8>(f.config.option_prefix & 0xFF);
    case 46: return static_cast<ZV_U8>(f.config.src_prefix_length / 8);
    case 50: return static_cast<ZV_U8>(f.config.dst_prefix_length / 8);
    case 91: return static_cast<ZV_U8>(zvi::handle_index(f.config.lpm_table) & 0xFF);
    default: return 0;
    }
}

/* The UPPT chip entry of a filter's user-field set. */
void write_uppt(ZV_U32 chip, const ZVI_iw_uppt_entry &e, ZV_U16 index)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (bases == nullptr || bases[ZVI_IW_BASE_UPPT + 1] == 0 || e.fields == 0 || e.fields > 8)
        return;
    const uintptr_t at = bases[ZVI_IW_BASE_UPPT + 1] + ZV_U32(index) * 16u;
    const ZV_U32 n = e.fields;
    const ZV_U32 end = ZV_U32(e.offsets[n - 1]) + e.sizes[n - 1];
    const bool far = end > 64;
    const ZV_U32 start = far ? end - 64 : 0;
    ZV_U32 total = 0;
    std::array<ZV_U32, 2> words{};
    for (ZV_U32 i = 0; i < n; ++i) {
        total += e.sizes[i];
        const ZV_U32 byte = ((ZV_U32(e.sizes[i]) - 1u) & 0x3u) << 6 | ((e.offsets[i] - start) & 0x3Fu);
        words[i / 4] |= byte << (8 * (3 - i % 4));
    }
    zvl_be_store16(at, static_cast<uint16_t>(far ? end - 64 : end));
    zvl_be_store16(at + 2, static_cast<uint16_t>((n - 1u) | ZV_U32(e.reference & 0x3u) << 5 | (total & 0x3Fu) << 8 |
                                                 ZV_U32(far) << 14));
    zvl_be_store32(at + 4, words[0]);
    zvl_be_store32(at + 8, words[1]);
}

/* The filter slot of a filter handle, after the handle checks. */
ZV_status filter_of(ZV_handle system, ZV_handle filter, ZVI_dfc_filter_block **block, ZVI_dfc_filter **record)
{
    if (zvi::handle_class(filter) != kDfcFilterClass)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 which = zvi::handle_subtype(filter);
    if (which != 1 && which != 2)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (zvi::handle_chip(filter) != zvi::handle_chip(system))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_dfc_filter_block *b = nullptr;
    if (ZV_status s = ZVI_RegistryIwDfcFilterBlockGet(&b, system, which); s != ZV_OK)
        return s;
    const ZV_U32 slot = zvi::handle_index(filter);
    if (!b->present || slot > b->last || slot >= ZVI_DFC_MAX_FILTERS || b->filters[slot].handle != filter)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *block = b;
    *record = &b->filters[slot];
    return ZV_OK;
}

FieldContext context_of(ZV_handle system, ZV_U32 which, ZV_U32 type, const ZV_classification_filter *config)
{
    const ZV_U32 subtype = zvi::handle_subtype(system);
    return FieldContext{zvi::handle_chip(system), subtype == ZVI_IW_SYSTEM_ROUTING,
                        subtype == ZVI_IW_SYSTEM_BRIDGING_1 || subtype == ZVI_IW_SYSTEM_BRIDGING_2, which, type,
                        config};
}

} // namespace

extern "C" {

/* The rule-string positions of a filter record's fields. */
ZV_status ZVI_ClassFilterSetRuleStringFields(ZVI_dfc_filter *record)
{
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return ZVI_ClassFilterSetRuleStringFieldsBitvector(*record);
}

ZV_status ZVI_DfcFilterOf(ZV_handle system, ZV_handle filter, ZVI_dfc_filter_block **block, ZVI_dfc_filter **record)
{
    return filter_of(system, filter, block, record);
}

ZV_status ZVI_IwClassFilterAdd(ZV_handle system, const ZV_classification_filter *config, ZV_handle *handle)
{
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 which = config->ip_version == 1 ? 2u : 1u;
    ZVI_dfc_filter_block *b = nullptr;
    if (ZV_status s = ZVI_RegistryIwDfcFilterBlockGet(&b, system, which); s != ZV_OK)
        return s;
    if (ZV_U32(b->last) + 1 == ZVI_DFC_MAX_FILTERS)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_MAX_NUM_OF_FILTERS_EXCEED);
    const ZV_U32 slot = b->present ? b->last + 1u : 0u;
    if (slot > 0 && (b->filters[slot - 1].config.type & ZVI_DFC_TYPE_MFC) &&
        (config->type & (ZVI_DFC_TYPE_MFC | ZVI_DFC_TYPE_EMC)))
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_MFC_FILTER_ALREADY_EXISTS);

    ZVI_dfc_filter f{};
    f.uppt = ZVI_DFC_NO_UPPT;
    f.index = static_cast<ZV_U8>(slot);
    const FieldContext c = context_of(system, which, config->type, config);
    if (ZV_status s = ZVI_ClassFilterCheckAndSetFields(c, f); s != ZV_OK)
        return s;
    auto give_back = [&](ZV_status s) {
        if (f.uppt != ZVI_DFC_NO_UPPT)
            ZVI_DfcUpptGive(c.chip, f.uppt);
        return s;
    };
    if (ZV_status s = ZVI_ClassFilterCheckAndSetNoMatch(config->no_match_action, config->type, f.no_match); s != ZV_OK)
        return give_back(s);
    if (ZV_status s = ZVI_ClassFilterCheckAndSetType(config->type); s != ZV_OK)
        return give_back(s);
    f.config = *config;
    if (ZV_status s = ZVI_ClassFilterSetRuleStringFieldsBitvector(f); s != ZV_OK)
        return give_back(s);

    const ZV_handle h = zvi::handle_make(kDfcFilterClass, which, c.chip, slot);
    f.enabled = 1;
    f.rewrite = 1;
    f.handle = h;
    append_exit(f);
    if (slot > 0) {
        ZVI_dfc_filter &previous = b->filters[b->last_enabled];
        drop_exit(previous);
        previous.rewrite = 1;
    }
    b->filters[slot] = f;
    if (const ZV_handle lpm = lpm_table_of(f))
        (void)ZVI_IwLpmTableDfcUse(lpm, +1); /* checked with the field */
    b->kinds |= config->type;
    b->present = 1;
    b->last = static_cast<ZV_U16>(slot);
    b->last_enabled = static_cast<ZV_U16>(slot);
    if (config->type & ZVI_DFC_TYPE_MFC)
        b->mfc_filter = h;
    b->dirty = 1;
    *handle = h;
    return ZV_OK;
}

ZV_status ZVI_IwClassFilterEnable(ZV_handle system, ZV_handle filter, ZV_U32 on)
{
    ZVI_dfc_filter_block *b = nullptr;
    ZVI_dfc_filter *f = nullptr;
    if (ZV_status s = filter_of(system, filter, &b, &f); s != ZV_OK)
        return s;
    const ZV_U32 slot = zvi::handle_index(filter);
    if (!on) {
        f->enabled = 0;
        if (slot > 0 && b->last_enabled == slot) {
            drop_exit(*f);
            ZV_U32 below = 0;
            for (ZV_U32 j = slot; j-- > 0;)
                if (b->filters[j].enabled) {
                    below = j;
                    break;
                }
            b->last_enabled = static_cast<ZV_U16>(below);
            b->filters[below].rewrite = 1;
            append_exit(b->filters[below]);
        }
    } else {
        f->enabled = 1;
        if (b->last_enabled < slot) {
            drop_exit(b->filters[b->last_enabled]);
            b->filters[b->last_enabled].rewrite = 1;
            append_exit(*f);
            b->last_enabled = static_cast<ZV_U16>(slot);
        }
    }
    f->rewrite = 1;
    b->dirty = 1;
    return ZV_OK;
}

ZV_status ZVI_IwClassFilterModify(ZV_handle system, ZV_handle filter, ZV_U32 mode, ZV_U32 what,
                                  const ZV_classification_filter *config)
{
    ZVI_dfc_filter_block *b = nullptr;
    ZVI_dfc_filter *f = nullptr;
    if (ZV_status s = filter_of(system, filter, &b, &f); s != ZV_OK)
        return s;
    const ZV_U32 which = zvi::handle_subtype(filter);
    const ZV_U32 slot = zvi::handle_index(filter);
    uintptr_t dfct = 0;
    if (ZV_status s = ZVI_IwClassGetDfct(system, &dfct, which); s != ZV_OK)
        return s;
    if (what == 0)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_MODIFY);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const bool fields = (what & ZV_CLASS_FILTER_MODIFY_FIELDS) != 0;
    const bool no_match = (what & ZV_CLASS_FILTER_MODIFY_NO_MATCH) != 0;
    const bool type = (what & ZV_CLASS_FILTER_MODIFY_TYPE) != 0;
    const ZV_U32 chip = zvi::handle_chip(system);

    if (mode == 0) {
        if (fields)
            return ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_FIELDS_MODIFY_ONLY_IN_REGISTER_MODE);
        if (type)
            return ZVI_ERROR(ZV_INVALID_IW_CLASS_FILTER_TYPE_MODIFY_ONLY_IN_REGISTER_MODE);
    }

    /* Everything is checked on a copy; the slot changes only at the end. The
       user-field set the filter holds may be rewritten by the checks: a
       refusal puts it back as it was and gives back one taken here. */
    ZVI_dfc_filter next = *f;
    ZV_U16 old_uppt = ZVI_DFC_NO_UPPT;
    const bool mfc_now = (f->config.type & ZVI_DFC_TYPE_MFC) != 0;
    ZVI_iw_uppt_entry *held = f->uppt != ZVI_DFC_NO_UPPT ? ZVI_DfcUpptEntry(chip, f->uppt) : nullptr;
    const ZVI_iw_uppt_entry before = held ? *held : ZVI_iw_uppt_entry{};
    auto refuse = [&](ZV_status s) {
        if (held != nullptr)
            *held = before;
        if (next.uppt != ZVI_DFC_NO_UPPT && next.uppt != f->uppt)
            ZVI_DfcUpptGive(chip, next.uppt);
        return s;
    };
    auto has_exit = [](const ZVI_dfc_filter &x) { return x.field_count > 0 && x.fields[x.field_count - 1] == kExit; };

    if (mode != 0 && type) {
        if ((config->type & ZVI_DFC_TYPE_MFC) && slot < b->last)
            return ZVI_ERROR(ZV_INVALID_IW_CLASS_MFC_IS_ONLY_LAST_FILTER);
    }
    if (mode != 0 && fields) {
        ZV_classification_filter merged = next.config;
        merged.user_fields = config->user_fields;
        /* The copy keeps the reference point given at add; the new one is
           what the chip gets (checked below). */
        merged.user_fields.reference_point = next.config.user_fields.reference_point;
        std::memcpy(merged.field_ids, config->field_ids, sizeof merged.field_ids);
        merged.src_prefix_length = config->src_prefix_length;
        merged.dst_prefix_length = config->dst_prefix_length;
        merged.option_prefix = config->option_prefix;
        merged.lpm_table = config->lpm_table;
        ZV_classification_filter checked = merged;
        checked.fields = config->fields; /* the new choice is checked; the copy keeps the mask given at add */
        const bool kept_exit = b->last_enabled == slot;
        if (ZV_status s = ZVI_ClassFilterCheckAndSetFields(context_of(system, which, f->config.type, &checked), next); s != ZV_OK)
            return refuse(s);
        if (held != nullptr && next.uppt == ZVI_DFC_NO_UPPT)
            old_uppt = f->uppt; /* given back once the modify stands */
        if (kept_exit)
            append_exit(next);
        next.config = merged;
        if (ZV_status s = ZVI_ClassFilterSetRuleStringFieldsBitvector(next); s != ZV_OK)
            return refuse(s);
    }
    if (mode != 0 && type) {
        const ZV_U32 to = config->type;
        if (to == 5 || f->config.type == 5)
            return refuse(ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED));
        if (ZV_status s = ZVI_ClassFilterCheckAndSetType(to); s != ZV_OK)
            return refuse(s);
        /* The fields are laid out again for the new type: the MFC marker in
           or out of the list, the key length, and the new type's refusals
           (its fields, its lengths, its chunks) here rather than at a build. */
        const bool kept_exit = has_exit(next);
        next.config.type = to;
        if (ZV_status s = lay_out(context_of(system, which, to, &next.config), listed_fields(next), next);
            s != ZV_OK)
            return refuse(s);
        if (kept_exit)
            append_exit(next);
        if (!no_match && (to & ZVI_DFC_TYPE_MFC) && next.config.no_match_action == 2)
            return refuse(ZVI_ERROR(ZV_INVALID_IW_CLASS_NO_MATCH_OPERATION));
    }
    if (no_match) {
        if (ZV_status s = ZVI_ClassFilterCheckAndSetNoMatch(config->no_match_action, next.config.type, next.no_match);
            s != ZV_OK)
            return refuse(s);
        next.config.no_match_action = config->no_match_action;
    }

    /* The modify stands. */
    if (old_uppt != ZVI_DFC_NO_UPPT)
        ZVI_DfcUpptGive(chip, old_uppt);
    if (const ZV_handle was = lpm_table_of(*f), now = lpm_table_of(next); was != now) {
        if (now)
            (void)ZVI_IwLpmTableDfcUse(now, +1); /* checked with the field */
        if (was)
            (void)ZVI_IwLpmTableDfcUse(was, -1);
    }
    if (mode != 0 && type) {
        if (mfc_now && (config->type & ZVI_DFC_TYPE_EMC))
            b->mfc_filter = 0;
        else if (!mfc_now && (config->type & ZVI_DFC_TYPE_MFC))
            b->mfc_filter = filter;
        /* The build makes the tables of every kind a filter has had: a
           filter turned multi-field needs its MFC tables as an added one. */
        b->kinds |= config->type;
    }
    if (mode == 0) {
        *f = next;
        if (!f->rewrite) {
            /* The firmware walks the table in service by the lengths written
               there: filters below this one may have changed since (a
               disable not yet built), so the entry is found the same way. */
            ZV_U32 offset = 0;
            for (ZV_U32 j = 0; j < slot && offset < ZVI_DFC_HALF; ++j)
                offset += (zvl_be_load8(dfct + offset) & 0x0Fu) + 1u;
            if (offset < ZVI_DFC_HALF)
                zvl_be_store8(dfct + offset, header_of(*f, (zvl_be_load8(dfct + offset) & 0x0Fu) + 1u));
        }
        return ZV_OK;
    }
    if ((fields || type) && !f->rewrite)
        next.generation ^= 0x80;
    next.rewrite = 1;
    *f = next;
    b->dirty = 1;
    return ZV_OK;
}

void ZVI_DfcFiltersRelease(ZV_U32 chip, ZVI_dfc_filter_block *block)
{
    if (block == nullptr || block->filters == nullptr)
        return;
    for (ZV_U32 slot = 0; slot <= block->last && slot < ZVI_DFC_FILTER_SLOTS; ++slot) {
        ZVI_dfc_filter &f = block->filters[slot];
        if (f.uppt != ZVI_DFC_NO_UPPT)
            ZVI_DfcUpptGive(chip, f.uppt);
        f.uppt = ZVI_DFC_NO_UPPT;
        if (const ZV_handle lpm = lpm_table_of(f))
            (void)ZVI_IwLpmTableDfcUse(lpm, -1);
        f.field_count = 0;
    }
}

ZV_status ZVI_DfcClassFilterGet(ZV_handle system, ZV_handle filter, const ZV_classification_filter **config)
{
    ZVI_dfc_filter_block *b = nullptr;
    ZVI_dfc_filter *f = nullptr;
    if (ZV_status s = filter_of(system, filter, &b, &f); s != ZV_OK)
        return s;
    *config = &f->config;
    return ZV_OK;
}

ZV_status ZVI_IwWriteDfct(ZV_U32 chip, uintptr_t dfct, ZVI_dfc_filter_block *block)
{
    if (block == nullptr || block->filters == nullptr || dfct == 0)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 last = block->present ? block->last : 0u;
    ZV_U32 total = 0;
    for (ZV_U32 j = 0; j <= last && block->present; ++j) {
        total += slot_image(*block, j).length;
        if (block->dirty)
            block->filters[j].rewrite = 1;
    }
    if (!block->present)
        return ZV_OK;
    ZV_U32 offset = total;
    for (ZV_U32 j = last + 1; j-- > 0;) {
        ZVI_dfc_filter &f = block->filters[j];
        const SlotImage image = slot_image(*block, j);
        offset -= image.length;
        if (f.uppt != ZVI_DFC_NO_UPPT)
            if (const ZVI_iw_uppt_entry *e = ZVI_DfcUpptEntry(chip, f.uppt))
                write_uppt(chip, *e, f.uppt);
        if (!f.rewrite)
            continue;
        uintptr_t at = dfct + offset;
        zvl_be_store8(at++, header_of(f, image.length));
        for (ZV_U32 i = 0; i < image.count; ++i) {
            const ZV_U8 id = image.fields[i];
            zvl_be_store8(at++, id);
            if (f.enabled && has_parameter_byte(id))
                zvl_be_store8(at++, parameter_byte(f, id));
        }
        f.rewrite = 0;
    }
    return ZV_OK;
}

ZV_status ZVI_IwSystemUpdateDfcFilters(ZV_handle system, ZV_U32 which)
{
    uintptr_t current = 0;
    if (ZV_status s = ZVI_IwClassGetDfct(system, &current, which); s != ZV_OK)
        return s;
    ZVI_dfc_filter_block *b = nullptr;
    if (ZV_status s = ZVI_RegistryIwDfcFilterBlockGet(&b, system, which); s != ZV_OK)
        return s;
    const bool dirty = b->dirty != 0;
    uintptr_t target = current;
    if (dirty) {
        target = b->half ? current - ZVI_DFC_HALF : current + ZVI_DFC_HALF;
        b->half ^= 1u;
    }
    if (ZV_status s = ZVI_IwWriteDfct(zvi::handle_chip(system), target, b); s != ZV_OK)
        return s;
    if (dirty) {
        if (ZV_status s = ZVI_IwClassSetDfct(system, target, which); s != ZV_OK)
            return s;
        b->dirty = 0;
    }
    return ZV_OK;
}

/* ---- the public calls ------------------------------------------------------ */

ZV_handle ZV_IwClassFilterAdd(ZV_handle system, const ZV_classification_filter *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(system));
    if (!call)
        return call.status();
    ZV_handle handle = 0;
    if (ZV_status s = ZVI_IwClassFilterAdd(system, config, &handle); s != ZV_OK)
        return s;
    return handle;
}

ZV_status ZV_IwClassFilterModify(ZV_handle system, ZV_handle filter, ZV_U32 mode, ZV_U32 what,
                                 const ZV_classification_filter *config)
{
    if (zvi::handle_class(filter) != kDfcFilterClass || zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(system));
    if (!call)
        return call.status();
    return ZVI_IwClassFilterModify(system, filter, mode, what, config);
}

ZV_status ZV_IwClassFilterEnable(ZV_handle system, ZV_handle filter)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(system));
    if (!call)
        return call.status();
    return ZVI_IwClassFilterEnable(system, filter, 1);
}

ZV_status ZV_IwClassFilterDisable(ZV_handle system, ZV_handle filter)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(system));
    if (!call)
        return call.status();
    return ZVI_IwClassFilterEnable(system, filter, 0);
}

ZV_status ZV_IwClassFilterGet(ZV_handle system, ZV_handle filter, ZV_classification_filter *out)
{
    if (zvi::handle_class(filter) != kDfcFilterClass)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (out == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, zvi::handle_chip(system));
    if (!call)
        return call.status();
    const ZV_classification_filter *config = nullptr;
    if (ZV_status s = ZVI_DfcClassFilterGet(system, filter, &config); s != ZV_OK)
        return s;
    *out = *config;
    return ZV_OK;
}

} // extern "C"
