/*
 * Rule strings: the number-list reader, the check of a rule string against
 * its filter, and the EMC value readers. Invariants: the header.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_dfc_parser"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_dfc_parser.h"

#include "core/zvi_handle.h"
#include "iw/classifier/zvi_iw_dfc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <cstdlib>

// Turns the text of a classifier rule, values separated by ";", into key bytes for exact-match
// filters or reader calls for multi-field ones, and builds a filter's default rule text.
// ZVI_DfcCheckRuleStringValidity compares the rule with the positions the filter uses and records
// where each value starts in one shared pointer table. The field readers then take their text from
// that table, so the check must run first and the rule string must stay alive and unchanged until
// the last reader is done. The table holds one rule at a time, so work on two rules must not be
// interleaved. ZVI_DfcGenerateKey drives this sequence, and ZVI_DfcGenerateHashEntry wraps its key
// into a 40-byte image.
static_assert(sizeof(ZVI_iw_uppt_entry) == 32);

// Entries point into the caller's rule string and are not copies. Fixed positions come first, user
// values follow from kUserEntry, and null marks a position the rule did not give.
const char *zvi_dfc_rule_first_char_ptr[ZVI_DFC_RULE_POINTERS] = {};

namespace {

constexpr ZV_U32 kUserEntry = ZVI_DFC_RULE_POSITIONS; /* pointer-table entry of user value 1 */

/* A value's text, copied from the rule up to ";" or the end. */
struct ValueText {
    // The size includes the NUL, so the longest value has one character less than
    // ZVI_DFC_VALUE_TEXT.
    char text[ZVI_DFC_VALUE_TEXT];
};

// The minus sign counts as a start because ZVI_IwDfcStringParse reads negative numbers. A text
// starting with a separator, such as ".5", is kept away from that parser, which would read an
// empty first piece as 0.
bool digit_start(char c) { return (c >= '0' && c <= '9') || c == '-'; }

/* Copies the text of pointer-table entry `entry` into `out`. */
ZV_status copy_text(const char *function, ZV_U32 line, ZV_U32 entry, std::span<char> out)
{
    // An entry outside the table and one left null by the rule check ("n" in the rule) get the
    // same refusal.
    const char *p = entry < ZVI_DFC_RULE_POINTERS ? zvi_dfc_rule_first_char_ptr[entry] : nullptr;
    if (p == nullptr || out.empty())
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_INVALID_IW_CLASS_FIELD_FORMAT);
    std::size_t n = 0;
    while (p[n] != '\0' && p[n] != ';') {
        // A value that is too long is refused, not cut, since a cut number would be a different
        // valid number. With 8 bytes, 7 characters fit and the eighth is refused at n = 7.
        if (n + 1 >= out.size()) /* no room for it and its NUL */
            return ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_INVALID_IW_CLASS_FIELD_FORMAT);
        out[n] = p[n];
        ++n;
    }
    out[n] = '\0';
    return ZV_OK;
}

/* The common first steps of every reader that reads text: the value text of
   `entry`, refused when empty, starting with a space, or a wildcard
   (`wildcard` is the refusal: EMC keys have no wildcards). */
ZV_status value_text(const char *function, ZV_U32 line, const char *rule, ZV_U32 entry, ValueText &v,
                     ZV_U32 wildcard = ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW)
{
    // `rule` is only tested for null. The text comes from the pointer table, so what is read is
    // the rule that was checked last, whichever string is passed here.
    if (rule == nullptr)
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_ERR_IW_CLASS_FIELD_MASK_PARSE_ERROR);
    if (ZV_status s = copy_text(function, line, entry, v.text); s != ZV_OK)
        return s;
    // For an empty value the copy stops at its ";" at once and leaves only the NUL. Spaces further
    // inside the text pass here and are skipped by the number parser.
    if (v.text[0] == '\0' || v.text[0] == ' ')
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_INVALID_IW_CLASS_FIELD_FORMAT);
    // Only the first character is looked at, so any text that begins with "*" is refused as a
    // wildcard.
    if (v.text[0] == '*')
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, wildcard);
    return ZV_OK;
}

// Returns from the function that uses it when the text is refused. Being a macro, it passes that
// function's own name and line to the debug callback. __VA_OPT__ adds the comma only when a
// wildcard status is given.
#define VALUE_TEXT(rule, entry, v, ...)                                                                     \
    if (ZV_status s_ = value_text(__func__, __LINE__, (rule), (entry), (v) __VA_OPT__(, ) __VA_ARGS__);     \
        s_ != ZV_OK)                                                                                        \
    return s_

/* Writes the low `bytes` bytes of v, most significant first. */
void put_be(ZV_U8 *out, ZV_U32 bytes, ZV_U32 v)
{
    // For 2 bytes and 0x1234 the shifts are 8 and 0, giving 12 34. Bits above the written bytes
    // are dropped silently, so the caller has to check the range first. `bytes` may be at most 4,
    // as a shift by 32 or more is undefined.
    for (ZV_U32 i = 0; i < bytes; ++i)
        out[i] = static_cast<ZV_U8>(v >> (8 * (bytes - 1 - i)));
}

const ZVI_dfc_field_mapping *field_record(ZV_U32 id)
{
    // The id is tested before it indexes the mapping; the readers turn the null into ZV_ERR_ZDRV.
    return id < ZVI_DFC_FIELD_IDS ? &ZVI_DfcGetGlobalFieldsMapping()[id] : nullptr;
}

// Positions 0 to 31 are bits of the first word and 32 to 63 of the second, so position 40 is bit 8
// of bits[1]. Every position from 64 on reads bit 0 of the third word.
bool bit_of(const ZV_U32 bits[3], ZV_U32 position)
{
    if (position < 32)
        return (bits[0] >> position) & 1u;
    if (position < 64)
        return (bits[1] >> (position - 32)) & 1u;
    return bits[2] & 1u;
}

/* One number or a name of `lookup`'s map (name first). The refusals of the
   protocol-like readers: more than one number `many`, an unknown name or no
   number `ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW`, above `high` `too_big`. */
ZV_status name_or_number(const char *function, ZV_U32 line, const char *text, ZV_U16 (*lookup)(const char *),
                         ZV_U32 high, ZV_U32 many, ZV_U32 too_big, ZV_U32 *value)
{
    // The map is asked before the text is parsed, so a text the map knows is never treated as a
    // number.
    if (ZV_U16 named = lookup(text); named != ZVI_DFC_NAME_NOT_FOUND) {
        *value = named;
        return ZV_OK;
    }
    std::array<ZV_U32, 1> v{};
    // With room for one value the parser returns 2 as soon as it meets a separator, so "6.7" gives
    // `many`. A text that is neither a known name nor a number start counts as 0 values.
    const ZV_U32 n = digit_start(text[0]) ? ZVI_IwDfcStringParse(text, '.', ';', 1, v.data()) : 0;
    if (n == 0)
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW);
    if (n != 1)
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, many);
    // This also stops negative numbers: "-1" arrives as 0xFFFFFFFF, which is above both limits
    // used here, 255 and 0xFFFF.
    if (v[0] > high)
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, too_big);
    *value = v[0];
    return ZV_OK;
}

/* How a reader of one number or a name of a map refuses and how wide it
   writes the value. */
struct NamedValue {
    // Returns ZVI_DFC_NAME_NOT_FOUND for a text that is not in its map.
    ZV_U16 (*lookup)(const char *);
    // `high` is the largest number accepted; `many` and `too_big` are the statuses returned for
    // more than one number and for a number above `high`.
    ZV_U32 high, many, too_big;
    // Must be wide enough for `high`, because put_be drops the upper bits: 1 byte goes with 255
    // and 2 with 0xFFFF.
    ZV_U32 bytes;
};

/* The readers of a protocol, destination MAC type or GRE protocol: the
   field's text read as a name or one number, written in `how.bytes` bytes. */
ZV_status named_value(const char *function, const char *rule, ZV_U32 field, const NamedValue &how, ZV_U32 *length,
                      ZV_U8 *out)
{
    // `function` is the public reader's name, so a refusal is reported under that reader, with a
    // line inside this helper.
    const ZVI_dfc_field_mapping *f = field_record(field);
    if (f == nullptr || length == nullptr || out == nullptr)
        return ZVI_DebugCallback(ZVI_SOURCE, function, __LINE__, ZV_ERR_ZDRV);
    ValueText t;
    if (ZV_status s = value_text(function, __LINE__, rule, f->position, t); s != ZV_OK)
        return s;
    ZV_U32 value = 0;
    if (ZV_status s = name_or_number(function, __LINE__, t.text, how.lookup, how.high, how.many, how.too_big, &value);
        s != ZV_OK)
        return s;
    put_be(out, how.bytes, value);
    *length = how.bytes;
    return ZV_OK;
}

} // namespace

extern "C" {

// Returns the number of values, 0 when the text is refused, and max + 1 when there are too many,
// so callers compare with the exact count. An empty piece counts as the value 0: "1..2" gives 1,
// 0, 2, and an empty text gives one 0.
ZV_U32 ZVI_IwDfcStringParse(const char *text, char separator, char terminator, ZV_U32 max, ZV_U32 out[])
{
    if (text == nullptr || out == nullptr || max == 0)
        return 0;
    const char *p = text;
    ZV_U32 base = 10;
    // The base is chosen once from the start of the text and holds for all pieces: in "0x10:20"
    // both are hexadecimal, 16 and 32. A bare "0x" is too short for a prefix and is refused at its
    // "x".
    if (std::strlen(text) >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        p += 2;
    }
    bool negative = false;
    // The sign is accepted only here, after any prefix, and applies to every piece: "-1.2" gives
    // -1 and -2. A minus sign further on is refused as a non-digit.
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Negation is done in unsigned arithmetic and wraps as defined: 5 becomes 0xFFFFFFFB.
    auto signed_value = [negative](uint64_t v) { return negative ? 0u - static_cast<ZV_U32>(v) : ZV_U32(v); };
    ZV_U32 count = 0;
    uint64_t value = 0;
    for (;; ++p) {
        const char c = *p;
        // Spaces are skipped without ending a number, so "1 2" reads as 12.
        if (c == ' ')
            continue;
        if (c == '\0' || c == ';' || c == terminator)
            break;
        if (c == separator) {
            out[count++] = signed_value(value);
            value = 0;
            // A separator after the last allowed value already means too many, even with nothing
            // behind it: with max 2, "1.2." returns 3. Returning here also keeps later writes
            // inside `out`.
            if (count == max)
                return max + 1;
            continue;
        }
        ZV_U32 d;
        if (c >= '0' && c <= '9')
            d = static_cast<ZV_U32>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<ZV_U32>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<ZV_U32>(c - 'A' + 10);
        else
            return 0;
        value = value * base + d;
        // Testing after each digit keeps `value` within 32 bits before the next step, so the
        // 64-bit multiplication cannot overflow. "4294967296" is refused at its last digit.
        if (value > 0xFFFFFFFFull) /* refused, not wrapped */
            return 0;
    }
    // The last piece has no separator behind it and is stored here. The loop returns once count
    // reaches max, so this index is always below max.
    out[count] = signed_value(value);
    return count + 1;
}

// Walks the fixed positions in step with `bits` and demands an exact match both ways: a used
// position needs a value and an unused one needs "n". A refusal can leave the pointer table partly
// filled, so it may be used only after ZV_OK.
ZV_status ZVI_DfcCheckRuleStringValidity(const char *rule, const ZV_U32 bits[3], const ZVI_iw_uppt_entry *uppt)
{
    if (rule == nullptr)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELD_FORMAT);
    if (bits == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Clears the pointers of the previous rule, whose string may be gone by now.
    std::ranges::fill(zvi_dfc_rule_first_char_ptr, nullptr);

    const char *s = rule;
    ZV_U32 position = 0;
    while (*s != '\0' && *s != '#' && position < ZVI_DFC_RULE_POSITIONS) {
        // "n" counts as not given only when it is the whole value, so a name that merely begins
        // with n is still a value.
        const bool not_given = s[0] == 'n' && (s[1] == ';' || s[1] == '\0');
        const bool wanted = bit_of(bits, position);
        if (not_given && wanted)
            return ZVI_ERROR(ZV_ERR_IW_DFC_EXPECTED_FIELD_IN_FLOW_MISSING);
        if (!not_given && !wanted)
            return ZVI_ERROR(ZV_ERR_IW_DFC_UNEXPECTED_FIELD_IN_FLOW);
        if (!not_given)
            zvi_dfc_rule_first_char_ptr[position] = s;
        ++position;
        const char *semi = std::strchr(s, ';');
        // A last value without ";" moves `s` to the NUL, which ends the loop.
        s = semi != nullptr ? semi + 1 : s + std::strlen(s);
    }

    // The user values follow "#;" and may come before all fixed positions are listed. A rule
    // without this section is not refused here; its user entries stay null, and copy_text refuses
    // them when they are read.
    if (*s == '#') {
        if (uppt == nullptr || s[1] != ';')
            return ZVI_ERROR(ZV_ERR_IW_DFC_UNEXPECTED_FIELD_IN_FLOW);
        const ZV_U32 wanted = uppt->fields;
        ZV_U32 values = 0;
        for (const char *v = s + 2; *v != '\0';) {
            // The count is tested before the store, so a surplus value never gets an entry in the
            // table.
            if (values >= wanted || values >= ZVI_DFC_USER_FIELDS)
                return ZVI_ERROR(ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_FLOW);
            zvi_dfc_rule_first_char_ptr[kUserEntry + values++] = v;
            const char *semi = std::strchr(v, ';');
            // A ";" behind the last value ends the walk and adds no empty value: "#;5;6;" holds
            // two.
            v = semi != nullptr ? semi + 1 : v + std::strlen(v);
        }
        if (values != wanted)
            return ZVI_ERROR(ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_FLOW);
    }

    // A rule may stop early as long as the positions it leaves out are unused. When the filter
    // uses positions 0 and 1, "1;" is refused here at position 1.
    for (; position < ZVI_DFC_RULE_POSITIONS; ++position)
        if (bit_of(bits, position))
            return ZVI_ERROR(ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_FLOW);
    return ZV_OK;
}

ZV_status ZVI_DfcParseNumber(const char *rule, ZV_U32 field, uintptr_t, ZV_U32 *length, ZV_U8 *out)
{
    const ZVI_dfc_field_mapping *f = field_record(field);
    if (f == nullptr || length == nullptr || out == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ValueText t;
    VALUE_TEXT(rule, f->position, t);
    std::array<ZV_U32, 1> v{};
    // Anything but 1 covers both a malformed number (0) and a list such as "1.2" (2).
    if (ZVI_IwDfcStringParse(t.text, '.', ';', 1, v.data()) != 1)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW);
    if (v[0] > f->high_value)
        return ZVI_ERROR(ZV_INVALID_CLASS_FIELD_SIZE_IN_EMC_FLOW);
    // The range check above applies to the plain priority, so the shift has to come after it.
    // Priority 5 becomes 0xA000, the top three bits of a 16-bit VLAN tag.
    const ZV_U32 value = field == ZVI_DPS_FIELD_ID_VLAN_PRIORITY ? v[0] << 13 : v[0];
    *length = f->bits / 8u;
    put_be(out, *length, value);
    return ZV_OK;
}

// Reads eight byte values separated by dots, not one large number: "1.2.3.4.5.6.7.8" gives the
// bytes 01 to 08. After a refusal `out` may be partly written, while `length` is still untouched.
ZV_status ZVI_DfcParseNumber64(const char *rule, ZV_U32 field, uintptr_t, ZV_U32 *length, ZV_U8 *out)
{
    const ZVI_dfc_field_mapping *f = field_record(field);
    if (f == nullptr || length == nullptr || out == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ValueText t;
    VALUE_TEXT(rule, f->position, t);
    std::array<ZV_U32, 8> v{};
    if (ZVI_IwDfcStringParse(t.text, '.', ';', 8, v.data()) != 8)
        return ZVI_ERROR(ZV_ERR_IW_MFC_MAC_PARSE_ERROR);
    for (ZV_U32 i = 0; i < 8; ++i) {
        if (v[i] > 255)
            return ZVI_ERROR(ZV_ERR_IW_MFC_RULE_PARSE_ERROR);
        out[i] = static_cast<ZV_U8>(v[i]);
    }
    *length = 8;
    return ZV_OK;
}

// The six bytes are decimal unless the text starts with "0x", which makes all of them hexadecimal:
// "0x0.11.22.33.44.55" gives 00 11 22 33 44 55.
ZV_status ZVI_DfcParseMac(const char *rule, ZV_U32 field, uintptr_t, ZV_U32 *length, ZV_U8 *out)
{
    const ZVI_dfc_field_mapping *f = field_record(field);
    if (f == nullptr || length == nullptr || out == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ValueText t;
    VALUE_TEXT(rule, f->position, t);
    std::array<ZV_U32, 6> v{};
    if (ZVI_IwDfcStringParse(t.text, '.', ';', 6, v.data()) != 6)
        return ZVI_ERROR(ZV_ERR_IW_MFC_MAC_PARSE_ERROR);
    for (ZV_U32 i = 0; i < 6; ++i) {
        if (v[i] > 255)
            return ZVI_ERROR(ZV_ERR_IW_MFC_MAC_PARSE_ERROR);
        out[i] = static_cast<ZV_U8>(v[i]);
    }
    *length = 6;
    return ZV_OK;
}

// An address takes two neighbouring rule positions, a.b and c.d, and the field's width decides how
// many are read and how many bytes are kept.
ZV_status ZVI_DfcParseIPv4(const char *rule, ZV_U32 field, uintptr_t, ZV_U32 *length, ZV_U8 *out)
{
    const ZVI_dfc_field_mapping *f = field_record(field);
    // `address` has four bytes, so a wider field must be refused before the copy.
    if (f == nullptr || length == nullptr || out == nullptr || f->bits > 32)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    std::array<ZV_U8, 4> address{};
    // A 24-bit field reads both positions, four numbers, but copies only three bytes, so d is
    // checked and then dropped. An 8-bit field likewise has to give both a and b.
    const ZV_U32 parts = f->bits > 16 ? 2 : 1; /* a.b, and c.d for 24 and 32 bits */
    for (ZV_U32 part = 0; part < parts; ++part) {
        ValueText t;
        VALUE_TEXT(rule, f->position + part, t);
        std::array<ZV_U32, 2> v{};
        // The parser stops at "/", so "10.1/255.255" yields 10 and 1 and the mask does not enter
        // the key.
        if (ZVI_IwDfcStringParse(t.text, '.', '/', 2, v.data()) != 2 || v[0] > 255 || v[1] > 255)
            return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
        address[2 * part] = static_cast<ZV_U8>(v[0]);
        address[2 * part + 1] = static_cast<ZV_U8>(v[1]);
    }
    *length = f->bits / 8u;
    std::memcpy(out, address.data(), *length);
    return ZV_OK;
}

ZV_status ZVI_DfcParseIPv6Address(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length,
                                  ZV_U8 *out)
{
    const ZVI_dfc_field_mapping *f = field_record(field);
    if (f == nullptr || length == nullptr || out == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // For the two programmable prefixes the width is the filter's prefix length, passed in
    // `parameter`; for other fields it comes from the field record.
    const bool programmable = field == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA || field == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA;
    const uintptr_t bits = programmable ? parameter : f->bits;
    // Keeps the copy below within the 16 bytes of `address`.
    if (bits > 128)
        return ZVI_ERROR(ZV_ERR_IW_DFC_IPV6_ADDRESS_PARSE_ERROR);
    std::array<ZV_U8, 16> address{};
    // Each position holds four 16-bit groups, so a second one is needed only above 64 bits. A
    // 48-bit prefix still has to give four groups, of which the first 6 bytes are copied.
    const ZV_U32 parts = bits > 64 ? 2 : 1;
    for (ZV_U32 part = 0; part < parts; ++part) {
        ValueText t;
        VALUE_TEXT(rule, f->position + part, t);
        std::array<ZV_U32, 4> v{};
        // Each position is parsed on its own, so each half needs its own "0x" for its groups to be
        // read as hexadecimal.
        if (ZVI_IwDfcStringParse(t.text, ':', '/', 4, v.data()) < 4)
            return ZVI_ERROR(ZV_ERR_IW_DFC_IPV6_ADDRESS_PARSE_ERROR);
        for (ZV_U32 g = 0; g < 4; ++g) {
            if (v[g] > 0xFFFF)
                return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
            // Group 2 of the second half goes to offset 8 + 4 = 12.
            put_be(&address[8 * part + 2 * g], 2, v[g]);
        }
    }
    *length = static_cast<ZV_U32>(bits / 8);
    std::memcpy(out, address.data(), *length);
    return ZV_OK;
}

// Joins the values of two rule positions into one 16-bit tag; the positions come from the priority
// and id fields and not from the field argument.
ZV_status ZVI_DfcParseExternalVlanTag(const char *rule, ZV_U32, uintptr_t, ZV_U32 *length, ZV_U8 *out)
{
    if (length == nullptr || out == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ValueText priority_text, id_text;
    VALUE_TEXT(rule, ZVI_DfcGetFieldStringIndexByIndex(ZVI_DPS_FIELD_ID_VLAN_PRIORITY), priority_text);
    VALUE_TEXT(rule, ZVI_DfcGetFieldStringIndexByIndex(ZVI_DPS_FIELD_ID_VLAN_ID), id_text);
    std::array<ZV_U32, 1> priority{}, id{};
    if (ZVI_IwDfcStringParse(priority_text.text, '.', ';', 1, priority.data()) != 1 ||
        ZVI_IwDfcStringParse(id_text.text, '.', ';', 1, id.data()) != 1 || priority[0] > 7 || id[0] > 4095)
        return ZVI_ERROR(ZV_ERR_IW_MFC_MASK_PARSE_ERROR);
    // Priority 5 and id 291 (0x123) give 5 * 32 + 1 = 0xA1 and then 0x23. The limits of 7 and 4095
    // keep the two parts from overlapping, and bit 4 of the first byte stays 0.
    out[0] = static_cast<ZV_U8>(priority[0] * 32 + (id[0] >> 8));
    out[1] = static_cast<ZV_U8>(id[0] & 0xFF);
    *length = 2;
    return ZV_OK;
}

// Takes the port handle from `parameter`; neither the rule text nor the pointer table is read.
ZV_status ZVI_DfcParseIwPort(const char *, ZV_U32, uintptr_t parameter, ZV_U32 *length, ZV_U8 *out)
{
    if (length == nullptr || out == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto port = static_cast<ZV_handle>(parameter);
    // A handle of 0 means no port was given, and an exact key needs a definite one.
    if (port == 0)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW);
    ZV_U32 tag = 0;
    if (ZV_status s = ZVI_IwPortGetTag(port, &tag); s != ZV_OK)
        return s;
    put_be(out, 2, tag);
    *length = 2;
    return ZV_OK;
}

ZV_status ZVI_DfcParseProtocol(const char *rule, ZV_U32 field, uintptr_t, ZV_U32 *length, ZV_U8 *out)
{
    // Written as one byte, so a number may be at most 255.
    return named_value(__func__, rule, field, {ZVI_GetProtocolValueByName, 255, ZV_ERR_IW_CLASS_FIELD_MASK_PARSE_ERROR,
                                               ZV_ERR_IW_MFC_RULE_PARSE_ERROR, 1},
                       length, out);
}

ZV_status ZVI_DfcParseDstMacType(const char *rule, ZV_U32 field, uintptr_t, ZV_U32 *length, ZV_U8 *out)
{
    return named_value(__func__, rule, field, {ZVI_GetDstMacTypeValueByName, 255,
                                               ZV_ERR_IW_CLASS_FIELD_MASK_PARSE_ERROR, ZV_ERR_IW_MFC_RULE_PARSE_ERROR, 1},
                       length, out);
}

ZV_status ZVI_DfcParseGREProtocol(const char *rule, ZV_U32 field, uintptr_t, ZV_U32 *length, ZV_U8 *out)
{
    /* A protocol type is 16 bits: a larger number would be cut in the key. */
    return named_value(__func__, rule, field, {ZVI_GetGreProtocolValueByName, 0xFFFF, ZV_ERR_IW_MFC_MAC_PARSE_ERROR,
                                               ZV_INVALID_CLASS_FIELD_SIZE_IN_EMC_FLOW, 2},
                       length, out);
}

// `entry` is an index into the whole pointer table, starting at kUserEntry, and not the number of
// the user value.
ZV_status ZVI_DfcGetUppFieldFromRule(const char *rule, ZV_U32 entry, ZV_U32 size, ZV_U8 *out)
{
    if (out == nullptr || entry < kUserEntry || entry >= ZVI_DFC_RULE_POINTERS || size < 1 || size > 4)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ValueText t;
    VALUE_TEXT(rule, entry, t, ZV_INVALID_IW_CLASS_FIELD_IN_MFC_FLOW);
    std::array<ZV_U32, 1> v{};
    if (ZVI_IwDfcStringParse(t.text, '.', ';', 1, v.data()) != 1)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW);
    // Size 2 allows up to (1 << 16) - 1 = 65535. Size 4 is left out because a shift by 32 is
    // undefined and every parsed value fits in 4 bytes anyway.
    if (size < 4 && v[0] > (1u << (8 * size)) - 1)
        return ZVI_ERROR(ZV_INVALID_CLASS_FIELD_SIZE_IN_EMC_FLOW);
    put_be(out, size, v[0]);
    return ZV_OK;
}

// `parameter` carries a pointer to the filter's user field entry. The values are written one after
// another without gaps: sizes 2 and 1 with the values 258 and 7 give 01 02 07. `out` needs room
// for the sum of the sizes.
ZV_status ZVI_DfcParseUppt(const char *rule, ZV_U32, uintptr_t parameter, ZV_U32 *length, ZV_U8 *out)
{
    const auto *uppt = reinterpret_cast<const ZVI_iw_uppt_entry *>(parameter);
    if (uppt == nullptr || length == nullptr || out == nullptr || uppt->fields > ZVI_DFC_USER_FIELDS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 written = 0;
    for (ZV_U32 i = 0; i < uppt->fields; ++i) {
        if (ZV_status s = ZVI_DfcGetUppFieldFromRule(rule, kUserEntry + i, uppt->sizes[i], out + written);
            s != ZV_OK)
            return s;
        written += uppt->sizes[i];
    }
    *length = written;
    return ZV_OK;
}

ZV_status ZVI_DfcGetStringField(const char *rule, ZV_U32 position, char *out, ZV_U32 capacity)
{
    if (rule == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_CLASS_FIELD_MASK_PARSE_ERROR);
    if (out == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Uses copy_text directly, so empty values and wildcards are returned as text where the key
    // readers would refuse them.
    return copy_text(__func__, __LINE__, position, std::span(out, capacity));
}

ZV_status ZVI_IwPortGetTag(ZV_handle port, ZV_U32 *tag)
{
    if (tag == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The class is tested first, because the index of another kind of handle would look like a
    // valid tag.
    if (zvi::handle_class(port) != ZVI_HANDLE_IW_PORT)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *tag = zvi::handle_index(port);
    return ZV_OK;
}

void ZVI_DfcSetParserInfo(ZVI_parser_info *info, ZV_U32 high_value, ZV_U16 chunk, ZV_U16 field, ZV_U8 which,
                          ZV_U8 bits)
{
    // ZVI_DfcGenerateHashEntry passes no info, and a multi-field filter reaches this function
    // through it.
    if (info == nullptr)
        return;
    info->high_value = high_value;
    info->chunk = chunk;
    info->field = field;
    info->which = which;
    info->bits = bits;
}

ZV_status ZVI_EmcAddFieldToKey(const ZV_U8 *source, ZV_U8 *key, ZV_U32 length, ZV_U32 index)
{
    // `index` is checked first so that the subtraction cannot wrap; testing index + length instead
    // could overflow and let a large length through.
    if (source == nullptr || key == nullptr || index > ZVI_DFC_EMC_KEY_BYTES ||
        length > ZVI_DFC_EMC_KEY_BYTES - index)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    std::memcpy(key + index, source, length);
    return ZV_OK;
}

} // extern "C"

/* ---- keys, hash-entry images and default rules ---------------------------------- */

namespace {

/* The parameter a field's reader takes from the filter and the rule. */
uintptr_t reader_parameter(ZV_U32 id, const ZVI_dfc_filter &f, const ZVI_iw_uppt_entry *uppt, const ZV_U32 part[3])
{
    // part[1] is the in port and part[2] the out port, while part[0] is the filter itself. Fields
    // without a parameter get 0.
    switch (id) {
    case ZVI_DPS_FIELD_ID_UPPT: return reinterpret_cast<uintptr_t>(uppt);
    case ZVI_DPS_FIELD_ID_OUT_PORT: return part[2];
    case ZVI_DPS_FIELD_ID_IN_PORT: return part[1];
    case ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA: return f.config.src_prefix_length;
    case ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA: return f.config.dst_prefix_length;
    default: return 0;
    }
}

} // namespace

extern "C" {

// For an exact-match filter *key receives a buffer the caller must free, even on an error, since a
// reader may fail after the allocation. For a multi-field filter it stays null and the result goes
// through `info`.
ZV_status ZVI_DfcGenerateKey(ZV_handle system, const ZV_U32 part[3], const char *rule, ZVI_parser_info *info,
                             ZV_U32 argument, ZV_U8 **key, ZV_U32 which)
{
    if (part == nullptr || key == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *key = nullptr;
    ZVI_dfc_filter_block *block = nullptr;
    ZVI_dfc_filter *f = nullptr;
    if (ZV_status s = ZVI_DfcFilterOf(system, part[0], &block, &f); s != ZV_OK)
        return s;
    const ZVI_iw_uppt_entry *uppt =
        f->uppt != ZVI_DFC_NO_UPPT ? ZVI_DfcUpptEntry(zvi::handle_chip(system), f->uppt) : nullptr;
    if (rule == nullptr)
        return ZVI_ERROR(ZV_INVALID_IW_CLASS_FIELD_FORMAT);
    // Must come before any reader, as it fills the pointer table they read.
    if (ZV_status s = ZVI_DfcCheckRuleStringValidity(rule, f->rule_bits, uppt); s != ZV_OK)
        return s;

    if (f->config.type & ZVI_DFC_TYPE_EMC) {
        // Zeroed, so the bytes behind the last field have a fixed value and equal rules give equal
        // keys.
        auto *k = static_cast<ZV_U8 *>(std::calloc(ZVI_DFC_EMC_KEY_BYTES, 1));
        if (k == nullptr)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        *key = k;
        // The first byte sets filters apart when their field values are equal: index 3 gives 4, or
        // 36 when the generation is 0x80.
        k[0] = static_cast<ZV_U8>(f->index + 1u + (f->generation == 0x80 ? 32u : 0u));
        ZV_U32 used = 1;
        for (ZV_U32 i = 0; i < ZVI_DFC_FIELD_LIST; ++i) {
            const ZV_U32 id = f->fields[i];
            ZVI_emc_reader reader = ZVI_DfcEmcGetFieldFromRuleFpByIndex(id);
            // A list entry without an exact-match reader adds no bytes to the key.
            if (reader == nullptr)
                continue;
            std::array<ZV_U8, ZVI_DFC_EMC_KEY_BYTES> value{};
            ZV_U32 length = 0;
            if (ZV_status s = reader(rule, id, reader_parameter(id, *f, uppt, part), &length, value.data());
                s != ZV_OK)
                return s;
            // Fields are packed in list order, and the helper refuses one that would run past the
            // end of the key.
            if (ZV_status s = ZVI_EmcAddFieldToKey(value.data(), k, length, used); s != ZV_OK)
                return s;
            used += length;
        }
        return ZV_OK;
    }

    /* A multi-field filter: each field's ranges go to the multi-field
       readers, chunk by chunk. */
    ZV_U32 chunks = 0;
    // Starts at entry 1, unlike the exact-match loop above, which starts at 0.
    for (ZV_U32 i = 1; i < ZVI_DFC_FIELD_LIST; ++i) {
        const ZV_U32 id = f->fields[i];
        ZVI_mfc_reader reader = ZVI_DfcMfcGetFieldFromRuleFpByIndex(id);
        if (reader == nullptr)
            continue;
        const ZV_U32 bits = ZVI_DfcGetFieldSizeByIndex(id);
        // Has to run before `chunks` is advanced, because the reader needs the number of this
        // field's first chunk.
        ZVI_DfcSetParserInfo(info, ZVI_MfcGetFieldHighValue(id), static_cast<ZV_U16>(chunks),
                             static_cast<ZV_U16>(id), static_cast<ZV_U8>(which), static_cast<ZV_U8>(bits));
        if (id == ZVI_DPS_FIELD_ID_UPPT && uppt != nullptr) {
            // A user value of up to 2 bytes takes one 16-bit chunk and a larger one two: sizes 1,
            // 2 and 4 take 1 + 1 + 2 = 4.
            for (ZV_U32 u = 0; u < uppt->fields && u < ZVI_DFC_USER_FIELDS; ++u)
                chunks += uppt->sizes[u] <= 2 ? 1u : 2u;
        } else if (id == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA || id == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA) {
            chunks += ZVI_DfcPrefixChunks(ZV_U32(reader_parameter(id, *f, uppt, part)));
        } else {
            // Rounds up to whole 16-bit chunks: 8 bits take 1, 24 take 2 and 128 take 8.
            chunks += (bits + 15u) / 16u;
        }
        if (ZV_status s = reader(rule, id, reader_parameter(id, *f, uppt, part), info, argument); s != ZV_OK)
            return s;
    }
    /* the chunks no field uses match every value */
    return ZVI_MfcFillRemainingChunks(info, chunks);
}

ZV_status ZVI_DfcGenerateHashEntry(ZV_handle system, const ZV_U32 part[3], const char *rule, ZV_U8 image[40],
                                   ZV_U32 key_length)
{
    if (image == nullptr || part == nullptr || key_length > ZVI_DFC_EMC_KEY_BYTES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Bytes 0 to 7 stay zero here; the key follows from byte 8, which leaves 32 of the 40 bytes
    // for it.
    std::memset(image, 0, 40);
    const ZV_U32 which = zvi::handle_subtype(part[0]) == 2 ? 2u : 1u;
    ZV_U8 *key = nullptr;
    const ZV_status s = ZVI_DfcGenerateKey(system, part, rule, nullptr, 0, &key, which);
    if (s == ZV_OK && key != nullptr)
        std::memcpy(image + 8, key, key_length);
    // Runs for failures too, since ZVI_DfcGenerateKey can return an error with the key allocated;
    // freeing null does nothing.
    std::free(key);
    if (s == ZV_OK && key == nullptr) /* not an exact-match filter */
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return s;
}

// Collects the field ids the filter uses, then writes one value per rule position, with "n" where
// no used field maps to it. `text` must have room for ZVI_DFC_DEFAULT_RULE_TEXT bytes.
ZV_status ZVI_DfcGenerateDefaultStringRule(ZV_handle system, ZV_handle filter, char *text)
{
    if (text == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    std::memset(text, 0, ZVI_DFC_DEFAULT_RULE_TEXT);
    ZVI_dfc_filter_block *block = nullptr;
    ZVI_dfc_filter *f = nullptr;
    if (ZV_status s = ZVI_DfcFilterOf(system, filter, &block, &f); s != ZV_OK)
        return s;
    std::array<bool, ZVI_DFC_FIELD_IDS> uses{};
    for (ZV_U32 i = 0; i < ZVI_DFC_FIELD_LIST; ++i) {
        const ZV_U32 id = f->fields[i];
        // Entries behind this id do not count as fields of the filter.
        if (id == ZVI_DPS_FIELD_ID_EXIT_DFC)
            break;
        // The bound keeps a stray id from writing outside `uses`.
        if (id != ZVI_DPS_FIELD_ID_MFC && id < ZVI_DFC_FIELD_IDS)
            uses[id] = true;
    }
    const ZV_U32 which = zvi::handle_subtype(filter) == 2 ? 2u : 1u;
    const bool ipv6 = which == 2;
    // Several field ids can share a rule position, so a position is filled when at least one of
    // them is used.
    auto any = [&uses](std::initializer_list<ZV_U32> ids) {
        for (ZV_U32 id : ids)
            if (uses[id])
                return true;
        return false;
    };
    constexpr const char *kV4 = "0.0/255.255";
    constexpr const char *kV6 = "0x0:0:0:0/ffff:ffff:ffff:ffff";
    std::string out;
    for (ZV_U32 p = 0; p < ZVI_DFC_RULE_POSITIONS; ++p) {
        const char *value = "n";
        switch (p) {
        case 0: case 1:
            // Positions 0 and 1 are the two halves of an IPv4 address, and any of these fields
            // fills both. For IPv6, fields 43 and 46 fill both halves, while 44 fills only
            // position 0 and 45 only position 1.
            if (!ipv6 && any({27, 37, 38, 39}))
                value = kV4;
            else if (ipv6 && (p == 0 ? any({43, 44, 46}) : any({43, 45, 46})))
                value = kV6;
            break;
        case 4: case 5:
            if (!ipv6 && any({28, 40, 41, 42}))
                value = kV4;
            else if (ipv6 && (p == 4 ? any({47, 48, 50}) : any({47, 49, 50})))
                value = kV6;
            break;
        case 3: value = any({29, 51}) ? "*" : "n"; break;
        case 7: value = any({30, 52}) ? "*" : "n"; break;
        // Field 13 fills positions 10 and 11 together; 14 and 15 fill one each.
        case 10: value = any({13, 14}) ? "*" : "n"; break;
        case 11: value = any({13, 15}) ? "*" : "n"; break;
        case 20: value = any({16, 17, 18}) ? "*" : "n"; break;
        case 48: value = uses[35] ? "0/255" : "n"; break;
        // Listed so that they stay "n" without going through the lookup in the default case.
        case 24: case 25: case 26: case 27: case 42: value = "n"; break;
        default: {
            // The remaining positions are looked up by filter kind; an id outside the table also
            // gives "n".
            const ZV_U32 id = ZVI_IwDfcGlobalDpsFieldIdMappingUsingStringIndex(which, p);
            value = id < ZVI_DFC_FIELD_IDS && uses[id] ? "*" : "n";
        }
        }
        out += value;
        out += ';';
    }
    if (uses[ZVI_DPS_FIELD_ID_UPPT]) {
        const ZVI_iw_uppt_entry *uppt =
            f->uppt != ZVI_DFC_NO_UPPT ? ZVI_DfcUpptEntry(zvi::handle_chip(system), f->uppt) : nullptr;
        if (uppt == nullptr)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        // Same form the rule check expects: two user fields give "#;*;*;".
        out += "#;";
        for (ZV_U32 u = 0; u < uppt->fields; ++u)
            out += "*;";
    }
    // An equal size is refused too, as the NUL needs a byte; `text` is then still all zeros.
    if (out.size() >= ZVI_DFC_DEFAULT_RULE_TEXT)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // No NUL is copied; the zeros written at the start end the text.
    std::memcpy(text, out.data(), out.size());
    return ZV_OK;
}

} // extern "C"
