/*
 * The MFC readers: each field's text of a rule string becomes ranges of
 * chunk values, recorded as start and end rule points of the rule's label.
 * Invariants: the header.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_mfc_parser"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_mfc_parser.h"

#include "iw/classifier/zvi_iw_dfc_fields.h"
#include "iw/classifier/zvi_iw_dfc_parser.h"
#include "iw/classifier/zvi_iw_mfc.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// User value j+1 of a rule is read from entry kUserEntry + j, so the user values must stay
// directly behind the ZVI_DFC_RULE_POSITIONS ordinary positions.
constexpr ZV_U32 kUserEntry = ZVI_DFC_RULE_POSITIONS; /* pointer-table entry of user value 1 */
constexpr std::size_t kName = 32;                      /* a name's letters, NUL included */

struct Text {
    char text[ZVI_DFC_VALUE_TEXT];
};

/* A position's text (bounded: a longer one is refused). */
ZV_status position_text(const char *rule, ZV_U32 position, Text &t)
{
    return ZVI_DfcGetStringField(rule, position, t.text, sizeof t.text);
}

// The text readers test with this before they consume a character, and NUL is no digit, so a digit
// loop ends at the text's end without a separate length check.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* The chunk width of a field's high value: 255 or 0xFFFF. */
ZV_U32 chunk_high(ZV_U32 high) { return high > 255 ? 0xFFFFu : 255u; }

/* A number of ZVI_ScanNumber's forms, saturated so that no text wraps. */
int64_t scan(const char *text, const char **end)
{
    // A sign and a "0x" prefix exclude each other: "-0x10" is read as decimal -0 and stops at the
    // "x", which the caller sees through *end.
    const char *p = text;
    bool negative = false;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '-') {
        negative = true;
        ++p;
    }
    const char *digits = p;
    int64_t v = 0;
    for (;; ++p) {
        int d;
        if (is_digit(*p))
            d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        v = v * base + d;
        // The clamp keeps v small enough for the next step: at most 0x100000000 * 16 + 15, far
        // inside 64 bits. However many digits follow, the result stays above 0xFFFFFFFF, so a
        // check against a 32-bit limit still refuses it.
        if (v > 0xFFFFFFFFll)
            v = 0x100000000ll; /* saturate: too big for any field */
    }
    // A bare "0x" or "-" lands here too. *end goes back to the very start, prefix included, so
    // callers need only compare it with the text they passed to know that no number was read.
    if (p == digits) { /* no digits: not a number */
        *end = text;
        return 0;
    }
    *end = p;
    return negative ? -v : v;
}

/* A value of a numeric sentence must fit the chunk. */
ZV_status check_value(int64_t v, ZV_U32 high, const char *function, ZV_U32 line)
{
    // The comparison is done in 64 bits, so -1 is seen as negative and a saturated number as too
    // large. This has to happen before a caller narrows v to ZV_U32, where -1 would turn into
    // 0xFFFFFFFF.
    if (v < 0 || v > high)
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_ERR_IW_MFC_RULE_PARSE_ERROR);
    return ZV_OK;
}

// Expands at the point of use, so __func__ and __LINE__ name the reader that met the bad value
// rather than check_value. Like TRY it ends in an open if statement: an else written straight
// after it would bind to the macro's own if.
#define CHECK_VALUE(v, high)                                                                                \
    if (ZV_status s_ = check_value((v), (high), __func__, __LINE__); s_ != ZV_OK)                         \
    return s_

// Leaves the enclosing function with the first status that is not ZV_OK. Points recorded before
// that return are not taken back here.
#define TRY(expr)                                                                                           \
    if (ZV_status s_ = (expr); s_ != ZV_OK)                                                                 \
    return s_

ZV_status range(ZV_U32 low, ZV_U32 high, ZVI_parser_info *info) { return ZVI_InsertRangeRulePoint(low, high, info); }

/* Ranges of one sentence kept aside, for a field built from two positions. */
struct RangeList {
    // A fixed number of kept ranges; put refuses a sentence with more alternatives than fit
    // instead of dropping some.
    std::array<std::pair<ZV_U32, ZV_U32>, 32> at{};
    std::size_t count = 0;
};

/* A range of a sentence: recorded as rule points, or kept in `into`. */
ZV_status put(ZVI_parser_info *info, RangeList *into, ZV_U32 low, ZV_U32 high)
{
    // Without a list the points are recorded at once, so when a later alternative of the sentence
    // is refused, those of the earlier ones have already been inserted.
    if (into == nullptr)
        return range(low, high, info);
    // Kept ranges do not pass ZVI_InsertRangeRulePoint yet, so its order check is made here as
    // well. vlan_tag and the loops over kept ranges rely on first <= second.
    if (low > high)
        return ZVI_ERROR(ZV_ERR_IW_MFC_RANGE_PARSE_ERROR);
    if (into->count == into->at.size())
        return ZVI_ERROR(ZV_ERR_IW_MFC_INSUFFICIENT_RULE_POINTS);
    into->at[into->count++] = {low, high};
    return ZV_OK;
}

/* Records [low, high] in chunk c of the parser info, then moves on. */
ZV_status range_in(ZVI_parser_info *info, ZV_U32 chunk, ZV_U32 low, ZV_U32 high)
{
    // info->chunk stays at this chunk afterwards. Readers that fill several chunks therefore save
    // the first number beforehand and set the following chunk themselves at the end.
    info->chunk = static_cast<ZV_U16>(chunk);
    return ZVI_InsertRangeRulePoint(low, high, info);
}

/* The value named by a name, by the field it stands in. */
ZV_U16 name_value(ZV_U32 field, const char *name)
{
    // The same name can mean different values in different fields, so info->field must be set
    // before a sentence is read. tag_part does this for the two halves of the VLAN tag.
    switch (field) {
    case 12: return ZVI_GetDstMacTypeValueByName(name);
    case 30: case 52: case 65: return ZVI_GetProtocolValueByName(name);
    case 59: return ZVI_GetGreProtocolValueByName(name);
    default: return ZVI_GetValueByName(name);
    }
}

/* One numeric sentence from p (see ZVI_SpecificSentence), alternatives
   included; its ranges are recorded, or kept in `into` when given. */
ZV_status sentence(const char *p, ZVI_parser_info *info, RangeList *into)
{
    // The limit h comes from info->high_value, which the caller must have set. Alternatives are
    // handled by recursion on the remaining text, so a relation may come last but not first: with
    // h = 65535, "6 or gt 1023" gives [6,6] and [1024,65535], while "gt 1023 or 6" is refused
    // because a relation's number must end the text.
    const ZV_U32 h = info->high_value;
    if (p[0] == '*') {
        if (p[1] != '\0')
            return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR);
        return put(info, into, 0, h);
    }
    if (p[0] == '[') {
        // Both ways scan the range against the same limit; ZVI_Range records it directly, while a
        // kept range has to be scanned here so that it can go into the list.
        if (into == nullptr)
            return ZVI_Range(p, info);
        ZV_U32 low = 0, high = 0;
        TRY(ZVI_ScanRange(p, h, &low, &high));
        return put(info, into, low, high);
    }

    struct Relation {
        const char *word;
        std::size_t length;
    };
    // The switch below works on the index in this table, so the order of the entries fixes their
    // meaning. The blank belongs to the word: "eq5" matches none of them and is refused further
    // down as a misspelt relation.
    static constexpr std::array<Relation, 4> kRelations{{{"eq ", 3}, {"gt ", 3}, {"lt ", 3}, {"neq ", 4}}};
    for (std::size_t r = 0; r < kRelations.size(); ++r) {
        if (std::strncmp(p, kRelations[r].word, kRelations[r].length) != 0)
            continue;
        const char *end = nullptr;
        const char *at = p + kRelations[r].length;
        const int64_t n = scan(at, &end);
        if (end == at || *end != '\0')
            return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR);
        // Must come before the cast, or "eq -1" would wrap to a large unsigned value.
        CHECK_VALUE(n, h);
        const auto v = static_cast<ZV_U32>(n);
        switch (r) {
        case 0: return put(info, into, v, v);
        case 1:
            // Refusing here also keeps v + 1 from running past the chunk: with h = 255, "gt 255"
            // would otherwise ask for [256,255].
            if (v >= h) /* nothing above the chunk's largest value */
                return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR);
            return put(info, into, v + 1, h);
        case 2:
            if (v == 0) /* nothing below 0 */
                return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR);
            return put(info, into, 0, v - 1);
        default:
            // The complement is up to two ranges, and a side that would be empty is left out. With
            // h = 255, "neq 80" gives [0,79] and [81,255], "neq 0" only [1,255] and "neq 255" only
            // [0,254].
            if (v > 0)
                TRY(put(info, into, 0, v - 1));
            if (v < h)
                TRY(put(info, into, v + 1, h));
            return ZV_OK;
        }
    }
    if (std::isalpha(static_cast<unsigned char>(p[0])) != 0 && (p[0] < 'A' || p[0] > 'Z'))
        return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR); /* a misspelt relation */

    /* a value: a number, or a name of upper-case letters and "_" */
    const char *end = p;
    ZV_U32 value = 0;
    // NUL, blanks and most punctuation also sort at or below '9' and come this way; scan finds no
    // digits in them and they are refused. That is how a dangling separator such as "5|" ends,
    // since the recursion then starts on an empty text.
    if (static_cast<unsigned char>(p[0]) <= '9') {
        const int64_t n = scan(p, &end);
        if (end == p)
            return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR);
        CHECK_VALUE(n, h);
        value = static_cast<ZV_U32>(n);
    } else {
        char name[kName] = {};
        std::size_t k = 0;
        while ((end[0] >= 'A' && end[0] <= 'Z') || end[0] == '_') {
            // Leaves room for the NUL, which the zeroed buffer already holds, so a name may have
            // at most 31 letters.
            if (k + 1 >= kName)
                return ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELD_FORMAT);
            name[k++] = *end++;
        }
        if (k == 0)
            return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR);
        const ZV_U16 v = name_value(info->field, name);
        if (v == ZVI_DFC_NAME_NOT_FOUND) /* an unknown name matches nothing: refused */
            return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR);
        // A name's value is held to the same limit as a number: one above 255 is refused in an
        // 8-bit chunk.
        CHECK_VALUE(v, h);
        value = v;
    }
    // The value is recorded before the separator is looked at. Overlapping or repeated
    // alternatives are not merged here; "5|5" records the range [5,5] twice.
    TRY(put(info, into, value, value));
    if (*end == '\0')
        return ZV_OK;
    // Exactly one blank is expected on either side of "or". Every level of the recursion has
    // consumed a value and a separator, so it ends with the text.
    if (std::strncmp(end, " or ", 4) == 0)
        return sentence(end + 4, info, into);
    if (*end == '|')
        return sentence(end + 1, info, into);
    return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR);
}

constexpr ZV_U32 kVlanTag = 13, kVlanId = 14, kVlanPriority = 15;
constexpr ZV_U32 kPriorityShift = 13; /* the priority's place in the tag, as in the exact-match key */

/* A sentence of one part of the VLAN tag, with that part's own field and
   largest value; its ranges kept in `into`. */
ZV_status tag_part(const char *text, ZVI_parser_info *info, ZV_U32 field, RangeList *into)
{
    if (text[0] == '\0')
        return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR);
    // Overwrites the caller's field and limit, because name_value and sentence read them from
    // info. Both callers put their own values back before they look at the returned status.
    info->field = static_cast<ZV_U16>(field);
    info->high_value = ZVI_MfcGetFieldHighValue(field);
    return sentence(text, info, into);
}

bool covers(const RangeList &l, ZV_U32 high)
{
    // Looks for one range that spans everything on its own. Ranges that do so only together, such
    // as "0|[1-7]" for a priority, are not recognised, and vlan_tag then records them priority by
    // priority.
    for (std::size_t i = 0; i < l.count; ++i)
        if (l.at[i].first == 0 && l.at[i].second >= high)
            return true;
    return false;
}

/* The whole VLAN tag (field 13) in its one chunk: the id's and the priority's
   positions are read as their own sentences and combined as the exact-match
   key combines them, priority << 13 | id. Both left open match every tag. */
ZV_status vlan_tag(const char *rule, ZVI_parser_info *info)
{
    Text id_text, priority_text;
    TRY(position_text(rule, ZVI_DfcGetFieldStringIndexByIndex(kVlanId), id_text));
    TRY(position_text(rule, ZVI_DfcGetFieldStringIndexByIndex(kVlanPriority), priority_text));
    RangeList ids, priorities;
    ZV_status s = tag_part(id_text.text, info, kVlanId, &ids);
    if (s == ZV_OK)
        s = tag_part(priority_text.text, info, kVlanPriority, &priorities);
    // Restored ahead of the status check so that info describes field 13 again even when one of
    // the two sentences was refused.
    info->field = static_cast<ZV_U16>(kVlanTag);
    info->high_value = ZVI_MfcGetFieldHighValue(kVlanTag);
    if (s != ZV_OK)
        return s;
    const ZV_U32 id_high = ZVI_MfcGetFieldHighValue(kVlanId);
    const ZV_U32 priority_high = ZVI_MfcGetFieldHighValue(kVlanPriority);
    if (covers(ids, id_high) && covers(priorities, priority_high))
        return range(0, 0xFFFF, info);
    // One bit per priority, which needs priority_high to stay below 32. The ranges [1,3] and [2,4]
    // set bits 1 to 4, giving 0x1E, so priorities 2 and 3 are recorded once although they were
    // named twice.
    ZV_U32 values = 0; /* each priority once, however its ranges overlap */
    for (std::size_t i = 0; i < priorities.count; ++i)
        for (ZV_U32 v = priorities.at[i].first; v <= priorities.at[i].second && v <= priority_high; ++v)
            values |= 1u << v;
    for (ZV_U32 v = 0; v <= priority_high; ++v) {
        if (!(values & (1u << v)))
            continue;
        // An id range is contiguous only within one priority, so every priority needs its own copy
        // of it. Priority 5 with ids 100 to 200 gives 5 << 13 = 40960 and the range [41060,41160].
        // The ids must stay below 1 << 13, or they would run into the priority's bits.
        for (std::size_t i = 0; i < ids.count; ++i)
            TRY(range(v << kPriorityShift | ids.at[i].first, v << kPriorityShift | ids.at[i].second, info));
    }
    return ZV_OK;
}

/* The VLAN priority alone (field 15): its chunk holds priority << 13, as
   the key reader places it, so each priority range is recorded shifted. */
ZV_status vlan_priority(const char *rule, ZVI_parser_info *info)
{
    Text t;
    TRY(position_text(rule, ZVI_DfcGetFieldStringIndexByIndex(kVlanPriority), t));
    RangeList priorities;
    const ZV_status s = tag_part(t.text, info, kVlanPriority, &priorities);
    info->field = static_cast<ZV_U16>(kVlanPriority);
    // The chunk holds the shifted priority, so its limit is the full 16 bits and not the
    // priority's own largest value, which tag_part had put here.
    info->high_value = 0xFFFF;
    if (s != ZV_OK)
        return s;
    const ZV_U32 high = ZVI_MfcGetFieldHighValue(kVlanPriority);
    for (std::size_t i = 0; i < priorities.count; ++i) {
        // Shifting both ends keeps the order of the priorities: [3,5] becomes [24576,40960], and
        // priority 4, at 32768, falls inside it. Cutting top at the largest priority keeps the
        // shifted end within 16 bits.
        const ZV_U32 low = priorities.at[i].first, top = std::min(priorities.at[i].second, high);
        if (low <= top)
            TRY(range(low << kPriorityShift, top << kPriorityShift, info));
    }
    return ZV_OK;
}

/* A numeric sentence with the chunk's high value. */
ZV_status numeric(const char *text, ZVI_parser_info *info, ZV_U32 high)
{
    // The limit is widened to the whole chunk, so "*", "gt" and "neq" reach the chunk's top: a
    // high of 63 becomes 255 and one of 4095 becomes 65535.
    info->high_value = chunk_high(high);
    return ZVI_SpecificSentence(text, info);
}

/* One number (decimal or "0x"), for the 24- and 32-bit readers. */
ZV_status one_number(const char *text, ZV_U32 high, ZV_U32 *out, const char *function, ZV_U32 line)
{
    std::array<ZV_U32, 2> v{};
    if (!is_digit(text[0]) || ZVI_IwDfcStringParse(text, '.', ';', 1, v.data()) != 1 || v[0] > high)
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_INVALID_IW_CLASS_FIELD_IN_MFC_FLOW);
    *out = v[0];
    return ZV_OK;
}

/* Two chunks of a 24- or 32-bit number: "*" or one number. */
ZV_status two_chunks(const char *text, ZVI_parser_info *info, ZV_U32 high, ZV_U32 first_high)
{
    // Saved first because range_in rewrites info->chunk. The upper part of the number goes to
    // chunk c and its low 16 bits to c + 1: 0x123456 gives 0x12 and 0x3456.
    const ZV_U32 c = info->chunk;
    if (std::strcmp(text, "*") == 0) {
        TRY(range_in(info, c, 0, first_high));
        TRY(range_in(info, c + 1, 0, 0xFFFF));
    } else {
        ZV_U32 n = 0;
        TRY(one_number(text, high, &n, __func__, __LINE__));
        TRY(range_in(info, c, n >> 16, n >> 16));
        TRY(range_in(info, c + 1, n & 0xFFFF, n & 0xFFFF));
    }
    // Leaves info behind the two chunks used, where the next field starts.
    info->chunk = static_cast<ZV_U16>(c + 2);
    return ZV_OK;
}

/* Exact 16-bit values of byte pairs in `chunks` chunks: "*" or
   2 x chunks numbers of 0..255 separated by ".". */
ZV_status byte_pairs(const char *text, ZVI_parser_info *info, ZV_U32 chunks, ZV_U32 refusal)
{
    const ZV_U32 c = info->chunk;
    if (std::strcmp(text, "*") == 0) {
        for (ZV_U32 i = 0; i < chunks; ++i)
            TRY(range_in(info, c + i, 0, 0xFFFF));
    } else {
        // Eight slots allow at most four chunks; the callers ask for three and four.
        std::array<ZV_U32, 8> v{};
        if (!is_digit(text[0]) || ZVI_IwDfcStringParse(text, '.', ';', 2 * chunks, v.data()) != 2 * chunks)
            return ZVI_ERROR(refusal);
        // The numbers are checked before the first range is recorded, so a refused text leaves no
        // points behind.
        for (ZV_U32 i = 0; i < 2 * chunks; ++i)
            if (v[i] > 255)
                return ZVI_ERROR(refusal);
        for (ZV_U32 i = 0; i < chunks; ++i) {
            // The first number of a pair is the high byte: "18.52" gives 0x1234.
            const ZV_U32 value = (v[2 * i] << 8) | v[2 * i + 1];
            TRY(range_in(info, c + i, value, value));
        }
    }
    info->chunk = static_cast<ZV_U16>(c + chunks);
    return ZV_OK;
}

/* A decimal number below 256, optionally preceded by "-" (then read
   unsigned, so refused). */
bool mask_byte(const char *&p, ZV_U32 *out)
{
    // p is the caller's own cursor and is left behind the number on success. After a refusal its
    // place means nothing, and ZVI_ScanMask gives up at once. "-0" passes, being 0 either way.
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (!is_digit(*p))
        return false;
    ZV_U32 v = 0;
    while (is_digit(*p)) {
        v = v * 10 + static_cast<ZV_U32>(*p++ - '0');
        if (v > 255)
            return false;
    }
    if (negative && v != 0)
        return false;
    *out = v;
    return true;
}

/* Records a masked value (mask, value) at the given chunk width. */
ZV_status masked(ZVI_parser_info *info, ZV_U32 width, ZV_U32 mask, ZV_U32 value)
{
    // ZVI_Mask chooses the chunk width by info->bits and accepts only 8 and 16, so another width
    // is refused there.
    info->bits = static_cast<ZV_U8>(width);
    return ZVI_Mask(mask, value, info);
}

} // namespace

extern "C" {

/* ---- point recording --------------------------------------------------------- */

ZV_status ZVI_InsertRangeRulePoint(ZV_U32 low, ZV_U32 high, ZVI_parser_info *info)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Both bounds are part of the range, and a single value has its start and end at the same
    // number. The limit is the widest chunk, not info->high_value: keeping to a narrower field is
    // up to the callers.
    if (low > high || high > 0xFFFFu)
        return ZVI_ERROR(ZV_ERR_IW_MFC_RANGE_PARSE_ERROR);
    if (info->chunk >= ZVI_MFC_CHUNKS)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_MFC_FLOW);
    // The checks come first, so a refused range inserts neither point. The start is inserted
    // before the end.
    TRY(ZVI_InsertNewPoint(ZVI_MFC_START_POINT, low, info->label, info->chunk));
    return ZVI_InsertNewPoint(ZVI_MFC_END_POINT, high, info->label, info->chunk);
}

ZV_U32 ZVI_FindFirstZero(ZV_U32 v)
{
    // Counts the run of ones at the bottom of the mask: 0x00FF gives 8 and 0x0103 gives 2.
    // Stopping at 16 keeps the caller's 1 << n defined even for a mask of all ones.
    ZV_U32 n = 0;
    while (n < 16 && ((v >> n) & 1u) != 0)
        ++n;
    return n;
}

ZV_U32 ZVI_CountSet(ZV_U32 v)
{
    // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: four times for
    // 0xF0.
    ZV_U32 n = 0;
    for (; v != 0; v &= v - 1)
        ++n;
    return n;
}

ZV_U32 ZVI_FormVal(ZV_U32 value, ZV_U32 mask, ZV_U32 j, ZV_U32 i)
{
    // Spreads the bits of j, lowest first, over the set mask bits from bit i upwards, and keeps
    // the other bits of value. Value 0x1200, mask 0x0500, j = 2 and i = 0: bit 8 takes 0 and bit
    // 10 takes 1, giving 0x1600. Counting j from 0 to 2^g - 1 thus meets each combination of g
    // free bits once.
    ZV_U32 out = value;
    for (ZV_U32 bit = i; bit < 32; ++bit) {
        if (((mask >> bit) & 1u) == 0)
            continue;
        out = (out & ~(1u << bit)) | ((j & 1u) << bit);
        j >>= 1;
    }
    return out;
}

ZV_status ZVI_InsertMaskRulePoint(ZV_U32 mask, ZV_U32 value, ZVI_parser_info *info)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // A set mask bit means "any value". The run of free bits at the bottom makes one contiguous
    // block; each free bit above it doubles the number of blocks. Value 0x1200 with mask 0x0103
    // gives block = 4 and one further free bit, hence [0x1200,0x1203] and [0x1300,0x1303]. A mask
    // of 0xFFFF has no bit left above the run and gives the single range [0,0xFFFF].
    const ZV_U32 h = info->high_value;
    const ZV_U32 i = ZVI_FindFirstZero(mask);
    const ZV_U32 block = 1u << i;
    ZV_U32 free_bits = mask & ~(block - 1u);
    // Free bits beyond the chunk are dropped; counting through them would produce values above the
    // chunk's limit.
    for (ZV_U32 bit = 0; bit < 32; ++bit)
        if ((1ull << bit) > h)
            free_bits &= ~(1u << bit);
    const ZV_U32 g = ZVI_CountSet(free_bits);
    const ZV_U32 base = value & ~(block - 1u);
    // The number of ranges is 2^g, so masks with scattered free bits are costly: 0xFFFE has no run
    // at the bottom and takes 32768 single-value ranges.
    for (ZV_U32 j = 0; j < (1u << g); ++j) {
        const ZV_U32 m = ZVI_FormVal(base, free_bits, j, i);
        TRY(ZVI_InsertRangeRulePoint(m, m + block - 1u, info));
    }
    return ZV_OK;
}

ZV_U32 ZVI_GetCurrentHighValueOfRange(ZV_U32 chunk)
{
    // Works on the holder last set by ZVI_MfcStringRuleParse. A 0 may be a real bound or stand for
    // a missing holder or a chunk out of range; the setters below ignore those two cases silently
    // and keep only 16 bits of the value.
    return g_mfc_holder != nullptr && chunk < ZVI_MFC_CHUNKS ? g_mfc_holder->high[chunk] : 0;
}
ZV_U32 ZVI_GetCurrentLowValueOfRange(ZV_U32 chunk)
{
    return g_mfc_holder != nullptr && chunk < ZVI_MFC_CHUNKS ? g_mfc_holder->low[chunk] : 0;
}
void ZVI_SetCurrentHighValueOfRange(ZV_U32 chunk, ZV_U32 value)
{
    if (g_mfc_holder != nullptr && chunk < ZVI_MFC_CHUNKS)
        g_mfc_holder->high[chunk] = static_cast<ZV_U16>(value);
}
void ZVI_SetCurrentLowValueOfRange(ZV_U32 chunk, ZV_U32 value)
{
    if (g_mfc_holder != nullptr && chunk < ZVI_MFC_CHUNKS)
        g_mfc_holder->low[chunk] = static_cast<ZV_U16>(value);
}

/* ---- text readers ----------------------------------------------------------------- */

ZV_S32 ZVI_ScanNumber(const char *text, const char **end)
{
    // A null text gives 0 with *end null. The result is a 32-bit pattern, so 4294967295 comes back
    // as -1; whether a number was read at all is told by *end alone.
    const char *e = text;
    const int64_t v = text != nullptr ? scan(text, &e) : 0;
    if (end != nullptr)
        *end = e;
    return static_cast<ZV_S32>(v);
}

ZV_S32 ZVI_ScanDecimalNumber(const char *text, const char **end)
{
    // On a refusal *end is set to the text itself, the same sign of "no number" that scan gives.
    return text != nullptr && (is_digit(text[0]) || text[0] == '-') ? ZVI_ScanNumber(text, end)
                                                                     : (end ? (*end = text, 0) : 0);
}

ZV_S32 ZVI_ScanHexNumber(const char *text, const char **end)
{
    return text != nullptr && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? ZVI_ScanNumber(text, end)
                                                                                   : (end ? (*end = text, 0) : 0);
}

ZV_status ZVI_ScanRange(const char *text, ZV_U32 high, ZV_U32 *low_out, ZV_U32 *high_out)
{
    if (text == nullptr || low_out == nullptr || high_out == nullptr || text[0] != '[')
        return ZVI_ERROR(ZV_ERR_IW_MFC_RANGE_PARSE_ERROR);
    const char *p = text + 1;
    std::array<int64_t, 2> bound{};
    // The first pass expects "-" behind its number and the second "]", so the text has the form
    // "[10-20]". The bounds are decimal only. A sign is accepted by the syntax and refused by the
    // check after the loop.
    for (std::size_t b = 0; b < 2; ++b) {
        const bool negative = *p == '-';
        if (negative)
            ++p;
        if (!is_digit(*p))
            return ZVI_ERROR(ZV_ERR_IW_MFC_RANGE_PARSE_ERROR);
        int64_t v = 0;
        while (is_digit(*p)) {
            v = v * 10 + (*p++ - '0');
            // Refused inside the loop, before further digits could overflow v.
            if (v > 0xFFFFFFFFll)
                return ZVI_ERROR(ZV_ERR_IW_MFC_RANGE_PARSE_ERROR);
        }
        bound[b] = negative ? -v : v;
        if (*p != (b == 0 ? '-' : ']'))
            return ZVI_ERROR(ZV_ERR_IW_MFC_RANGE_PARSE_ERROR);
        ++p;
    }
    /* a negative bound read unsigned is above any chunk; an inverted range
       holds nothing */
    if (bound[0] < 0 || bound[1] < 0 || bound[0] > high || bound[1] > high || bound[0] > bound[1])
        return ZVI_ERROR(ZV_ERR_IW_MFC_RANGE_PARSE_ERROR);
    *low_out = static_cast<ZV_U32>(bound[0]);
    *high_out = static_cast<ZV_U32>(bound[1]);
    return ZV_OK;
}

ZV_status ZVI_ScanMask(const char *text, ZV_U32 *value, ZV_U32 *mask)
{
    if (text == nullptr || value == nullptr || mask == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    if (std::strcmp(text, "*") == 0) {
        *value = 0;
        *mask = 0xFFFF;
        return ZV_OK;
    }
    // The forms are "a.b/c.d" and "a/c", the first part in the high byte. "192.168/0.255" gives
    // value 49320 and mask 255, which ZVI_InsertMaskRulePoint turns into [49152,49407]. In the
    // short form "10/0" the value is 2560, and ZVI_Mask shifts it back to 10 for an 8-bit chunk.
    const char *p = text;
    ZV_U32 a = 0, b = 0, c = 0, d = 0;
    if (!mask_byte(p, &a))
        return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    const bool pair = *p == '.';
    // The comma steps over the "." before the second number is read; without a pair, b and d stay
    // 0.
    if (pair && (++p, !mask_byte(p, &b)))
        return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    if (*p++ != '/' || !mask_byte(p, &c))
        return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    if (pair && (*p++ != '.' || !mask_byte(p, &d)))
        return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    if (*p != '\0')
        return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    *value = a * 256 + b;
    *mask = c * 256 + d;
    return ZV_OK;
}

ZV_status ZVI_ScanMaskV6(const char *text, ZV_U32 values[4], ZV_U32 masks[4])
{
    if (text == nullptr || values == nullptr || masks == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    // The prefix stands once, at the front, and makes hexadecimal of every group that follows,
    // those of the mask included.
    const bool hex = std::strlen(text) >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *p = hex ? text + 2 : text;
    auto group = [&](ZV_U32 *out) {
        ZV_U32 v = 0;
        const char *start = p;
        for (;; ++p) {
            ZV_U32 d;
            if (is_digit(*p))
                d = static_cast<ZV_U32>(*p - '0');
            else if (hex && *p >= 'a' && *p <= 'f')
                d = static_cast<ZV_U32>(*p - 'a' + 10);
            else if (hex && *p >= 'A' && *p <= 'F')
                d = static_cast<ZV_U32>(*p - 'A' + 10);
            else
                break;
            // Checked after each digit, so v never exceeds 0xFFFF * 16 + 15 and cannot wrap.
            v = v * (hex ? 16 : 10) + d;
            if (v > 0xFFFF)
                return false;
        }
        *out = v;
        // An empty group is refused, so the "::" shorthand is not understood.
        return p != start;
    };
    // The value part may have fewer than four groups; the missing ones at the end keep this 0. The
    // mask part must have exactly four.
    for (ZV_U32 g = 0; g < 4; ++g)
        values[g] = masks[g] = 0;
    for (ZV_U32 g = 0;; ++g) {
        // g == 4 is tested first, so a fifth group is refused before values[4] could be written.
        if (g == 4 || !group(&values[g]))
            return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
        if (*p == '/')
            break;
        if (*p++ != ':')
            return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    }
    ++p;
    for (ZV_U32 g = 0; g < 4; ++g) {
        if (!group(&masks[g]))
            return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
        if (g < 3 && *p++ != ':')
            return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    }
    if (*p != '\0')
        return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    return ZV_OK;
}

/* ---- sentence readers ------------------------------------------------------------- */

ZV_status ZVI_SpecificSentence(const char *text, ZVI_parser_info *info)
{
    if (text == nullptr || info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (text[0] == '\0')
        return ZVI_ERROR(ZV_ERR_IW_MFC_RELATION_PARSE_ERROR);
    return sentence(text, info, nullptr);
}

ZV_status ZVI_Range(const char *text, ZVI_parser_info *info)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 low = 0, high = 0;
    TRY(ZVI_ScanRange(text, info->high_value, &low, &high));
    return ZVI_InsertRangeRulePoint(low, high, info);
}

ZV_status ZVI_Mask(ZV_U32 mask, ZV_U32 value, ZVI_parser_info *info)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // ZVI_ScanMask puts a lone byte in the upper half, and an 8-bit chunk takes that half: value
    // 0x0A00 with mask 0x0F00 becomes 10 and 15, recorded as [0,15]. high_value has to be set
    // first, since ZVI_InsertMaskRulePoint cuts the mask by it.
    if (info->bits == 16) {
        info->high_value = 0xFFFF;
        return ZVI_InsertMaskRulePoint(mask, value, info);
    }
    if (info->bits == 8) {
        info->high_value = 255;
        return ZVI_InsertMaskRulePoint(mask >> 8, value >> 8, info);
    }
    return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
}

ZV_status ZVI_Protocol(const char *text, ZVI_parser_info *info) { return ZVI_SpecificSentence(text, info); }
ZV_status ZVI_Permit(const char *text, ZVI_parser_info *info) { return ZVI_SpecificSentence(text, info); }

ZV_status ZVI_MfcGetUppFieldFromRule(const char *rule, ZV_U32 position, ZVI_parser_info *info, ZV_U32 size)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    Text t;
    TRY(position_text(rule, position, t));
    if (t.text[0] == '\0' || t.text[0] == ' ')
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELD_FORMAT);
    // Sizes 1 and 2 fill one chunk, use the limit the caller left in info->high_value and do not
    // move info->chunk. Sizes 3 and 4 fill two chunks, the first holding 8 or 16 bits, and move it
    // on by two.
    switch (size) {
    case 1: case 2: return ZVI_SpecificSentence(t.text, info);
    case 3: return two_chunks(t.text, info, 0xFFFFFF, 255);
    case 4: return two_chunks(t.text, info, 0xFFFFFFFF, 0xFFFF);
    default: return ZVI_ERROR(ZV_ERR_ZDRV);
    }
}

/* ---- the readers of the field vocabulary ----------------------------------------- */

ZV_status ZVI_MfcParseNumber(const char *rule, ZV_U32 field, uintptr_t, ZVI_parser_info *info, ZV_U32)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 high = ZVI_MfcGetFieldHighValue(field);
    // A wider field does not fit one chunk and belongs to ZVI_MfcParseNumber32. Unlike that
    // reader, this one leaves info->chunk where it was.
    if (high > 0xFFFF)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (field == kVlanTag)
        return vlan_tag(rule, info);
    if (field == kVlanPriority)
        return vlan_priority(rule, info);
    Text t;
    TRY(position_text(rule, ZVI_DfcGetFieldStringIndexByIndex(field), t));
    return numeric(t.text, info, high);
}

ZV_status ZVI_MfcParseNumber32(const char *rule, ZV_U32 field, uintptr_t, ZVI_parser_info *info, ZV_U32)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 high = ZVI_MfcGetFieldHighValue(field);
    Text t;
    TRY(position_text(rule, ZVI_DfcGetFieldStringIndexByIndex(field), t));
    // The upper chunk's limit follows from the field's: 0xFFFFFF gives 255 and 0xFFFFFFFF gives
    // 65535.
    return two_chunks(t.text, info, high, high >> 16);
}

ZV_status ZVI_Number64(const char *rule, ZV_U32 field, uintptr_t, ZVI_parser_info *info, ZV_U32)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    Text t;
    TRY(position_text(rule, ZVI_DfcGetFieldStringIndexByIndex(field), t));
    return byte_pairs(t.text, info, 4, ZV_ERR_IW_MFC_RULE_PARSE_ERROR);
}

ZV_status ZVI_Mac(const char *rule, ZV_U32 field, uintptr_t, ZVI_parser_info *info, ZV_U32)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    Text t;
    TRY(position_text(rule, ZVI_DfcGetFieldStringIndexByIndex(field), t));
    return byte_pairs(t.text, info, 3, ZV_ERR_IW_MFC_MAC_PARSE_ERROR);
}

ZV_status ZVI_Ipv4Mask(const char *rule, ZV_U32 field, uintptr_t, ZVI_parser_info *info, ZV_U32)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 size = ZVI_DfcGetFieldSizeByIndex(field);
    const ZV_U32 position = ZVI_DfcGetFieldStringIndexByIndex(field);
    const ZV_U32 c = info->chunk;
    Text t;
    TRY(position_text(rule, position, t));
    ZV_U32 value = 0, mask = 0;
    TRY(ZVI_ScanMask(t.text, &value, &mask));
    // Sizes are in bits: from 16 up the first chunk is 16 wide, and from 24 up a second one takes
    // the rest, read from the next position. With size 32, "10.1/0.0" followed by "2.0/0.255"
    // gives 0x0A01 exactly and then [0x0200,0x02FF].
    TRY(masked(info, size > 15 ? 16 : size, mask, value));
    info->chunk = static_cast<ZV_U16>(c + 1);
    if (size > 23) {
        TRY(position_text(rule, position + 1, t));
        TRY(ZVI_ScanMask(t.text, &value, &mask));
        info->chunk = static_cast<ZV_U16>(c + 1);
        TRY(masked(info, size - 16, mask, value));
        info->chunk = static_cast<ZV_U16>(c + 2);
    }
    return ZV_OK;
}

ZV_status ZVI_MaskIPv6Address(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info, ZV_U32)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool programmable = field == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA || field == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA;
    const ZV_U32 size = programmable ? static_cast<ZV_U32>(parameter) : ZVI_DfcGetFieldSizeByIndex(field);
    // Also bounds the arrays below: 128 bits are eight groups, and parameter comes straight from
    // the caller.
    if (size > 128)
        return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    const ZV_U32 position = ZVI_DfcGetFieldStringIndexByIndex(field);
    const ZV_U32 wide = size / 16;
    const bool narrow = size % 16 == 8;
    /* four groups per position: the second half of a longer address comes
       from the next position */
    std::array<ZV_U32, 8> values{}, masks{};
    const ZV_U32 groups = wide + (narrow ? 1 : 0);
    // Every text is read before the first range is recorded. A size of 72 has four full groups and
    // a narrow fifth, so two positions are read; the fifth group then contributes only its upper
    // byte, as ZVI_Mask takes it.
    for (ZV_U32 part = 0; part * 4 < groups; ++part) {
        Text t;
        TRY(position_text(rule, position + part, t));
        TRY(ZVI_ScanMaskV6(t.text, &values[4 * part], &masks[4 * part]));
    }
    ZV_U32 c = info->chunk;
    for (ZV_U32 g = 0; g < groups; ++g) {
        info->chunk = static_cast<ZV_U16>(c++);
        TRY(masked(info, g < wide ? 16 : 8, masks[g], values[g]));
    }
    info->chunk = static_cast<ZV_U16>(c);
    return ZV_OK;
}

ZV_status ZVI_MfcParseUppt(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info, ZV_U32)
{
    const auto *uppt = reinterpret_cast<const ZVI_iw_uppt_entry *>(parameter);
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Without an entry there is nothing to record, and info->chunk stays as it was.
    if (uppt == nullptr)
        return ZV_OK;
    ZV_U32 c = info->chunk;
    for (ZV_U32 j = 0; j < uppt->fields && j < ZVI_DFC_USER_FIELDS; ++j) {
        static constexpr std::array<ZV_U32, 5> kHigh{0, 255, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
        static constexpr std::array<ZV_U8, 5> kBits{0, 8, 16, 24, 32};
        const ZV_U32 size = uppt->sizes[j];
        // Also guards the two tables, which are indexed by the size.
        if (size < 1 || size > 4)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_DfcSetParserInfo(info, kHigh[size], static_cast<ZV_U16>(c), static_cast<ZV_U16>(field), info->which,
                             kBits[size]);
        TRY(ZVI_MfcGetUppFieldFromRule(rule, kUserEntry + j, info, size));
        // Chunks are counted here and not taken from info->chunk, because
        // ZVI_MfcGetUppFieldFromRule moves that only for sizes 3 and 4. Sizes 1, 4, 2 starting at
        // chunk 2 use chunk 2, chunks 3 and 4, and chunk 5, and leave info at 6.
        c += size <= 2 ? 1 : 2;
    }
    info->chunk = static_cast<ZV_U16>(c);
    return ZV_OK;
}

ZV_status ZVI_MfcParseIwPort(const char *, ZV_U32, uintptr_t parameter, ZVI_parser_info *info, ZV_U32 default_flag)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 h = info->high_value;
    // The rule's text plays no part here: either the port's tag is matched exactly or, for a
    // default rule or a handle of all ones, the whole chunk.
    const auto port = static_cast<ZV_handle>(parameter);
    if (default_flag != 0 || port == 0xFFFFFFFFu)
        return range(0, h, info);
    ZV_U32 tag = 0;
    TRY(ZVI_IwPortGetTag(port, &tag));
    if (tag > h)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELD_IN_MFC_FLOW);
    return range(tag, tag, info);
}

/* ---- a whole rule -------------------------------------------------------------------- */

ZV_status ZVI_MfcStringRuleParse(ZVI_mfc_holder *holder, ZV_handle system, const ZV_U32 part[3], ZV_U32 default_flag,
                                 const char *rule, ZVI_parser_info *info, const ZV_U8 *codes, ZV_U32 which)
{
    (void)codes;
    // Set before the rule is read, because the accessors of the current range bounds take the
    // holder from this global. It stays set after the return.
    g_mfc_holder = holder;
    ZV_U8 *key = nullptr;
    const ZV_status s = ZVI_DfcGenerateKey(system, part, rule, info, default_flag, &key, which);
    // Only the status and what was recorded on the way are wanted, so the key is dropped on
    // success and failure alike; free accepts the null it keeps if none was made.
    std::free(key);
    return s;
}

ZV_status ZVI_MfcFillRemainingChunks(ZVI_parser_info *info, ZV_U32 used)
{
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Up to eight used chunks the rule is filled to 8, beyond that to ZVI_MFC_CHUNKS. With used =
    // 5, chunks 5 to 7 get the full range and so match any value; with used = 8 nothing is added.
    const ZV_U32 last = used < 9 ? 8u : ZVI_MFC_CHUNKS;
    for (ZV_U32 k = used; k < last; ++k)
        TRY(range_in(info, k, 0, 0xFFFF));
    return ZV_OK;
}

} // extern "C"
