/*
 * The generic option parser and the help printer of the command handlers
 * (see zvu_shell.h for the rules).
 *
 * What holds:
 *  1. Nothing is copied past a buffer: names and texts are read and copied
 *     bounded by their fields, whatever the words or the items hold.
 *  2. A decimal or hexadecimal value that does not fit 32 bits is not a legal
 *     value: no conversion overflows.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_parse"
#include "zeltools/zelvane3/zvu_shell.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zv_errors.h"

namespace {

constexpr std::size_t kTextMax = ZVU_NAME_SIZE - 1; /* characters a text value keeps */

// The view is bounded by the field, so a name that fills it without a terminator is still read
// correctly. It points into the item and is good only as long as the item lives.
std::string_view name_of(const ZVU_parse_item &item) { return {item.name, strnlen(item.name, sizeof item.name)}; }

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Caps a count the caller set by hand, so the parser's slot loop stays inside the values array.
ZV_U32 slots_of(const ZVU_parse_item &item)
{
    return item.value_count < ZVU_PARSE_VALUES ? item.value_count : ZVU_PARSE_VALUES;
}

} // namespace

namespace zvu {

// Takes digits alone: a sign, a blank or an empty word is refused. On refusal *value is left as it
// was.
bool decimal_value(const char *word, ZV_U32 *value)
{
    if (word == nullptr || *word == '\0')
        return false;
    std::uint64_t v = 0;
    for (const char *p = word; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return false;
        // v is at most 0xFFFFFFFF before each step, so the 64-bit sum cannot wrap: 4294967295
        // passes, 4294967296 is refused at its last digit.
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    *value = static_cast<ZV_U32>(v);
    return true;
}

// The 0x prefix is optional, so "10" gives 16 just as "0x10" does. On refusal *value is left as it
// was.
bool hex_value(const char *word, ZV_U32 *value)
{
    if (word == nullptr)
        return false;
    const char *p = word;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    // Catches both the empty word and a bare "0x".
    if (*p == '\0')
        return false;
    std::uint64_t v = 0;
    for (; *p != '\0'; p++) {
        const int d = hex_digit(*p);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<std::uint64_t>(d);
        if (v > 0xFFFFFFFFu)
            return false;
    }
    *value = static_cast<ZV_U32>(v);
    return true;
}

// Builds one row for the parser. A null name leaves "", a longer one is cut to fit. The counted
// slots share one type and one optional mark, so a mix has to be set on the returned item.
ZVU_parse_item item(ZV_U32 kind, const char *name, ZV_U32 slots, ZV_U32 type, bool optional)
{
    ZVU_parse_item it{};
    it.kind = kind;
    if (name != nullptr)
        std::snprintf(it.name, ZVU_NAME_SIZE, "%s", name);
    it.value_count = slots < ZVU_PARSE_VALUES ? slots : ZVU_PARSE_VALUES;
    for (ZV_U32 s = 0; s < it.value_count; s++) {
        it.values[s].type = type;
        it.values[s].optional = optional ? 1 : 0;
    }
    if (it.value_count == 0)
        it.values[0].type = type; /* a positional or prefix value lives in slot 0 */
    return it;
}

// Scans from word 1 and answers the first help word it meets; true tells the caller that help was
// printed.
bool answered_help(const ZVU_cmd_record &record, ZV_U32 argc, char **argv)
{
    for (ZV_U32 i = 1; i < argc && argv != nullptr; i++) {
        if (argv[i] == nullptr)
            continue;
        // The second character tells the two apart: 'h' in "-help" asks for the full text, 's' in
        // "-sh" for the short line.
        if (std::strcmp(argv[i], "-help") == 0 || std::strcmp(argv[i], "-sh") == 0) {
            (void)ZVUI_Help(&record, argv[i][1] == 'h' ? 1 : 0);
            return true;
        }
    }
    return false;
}

// True lets the command run. False has two meanings, told apart by *code: 0 after help was
// printed, refusal after a parse error. The list has no positional item, so a word other than the
// two flags is such an error.
bool runs_without_words(const ZVU_cmd_record &record, ZV_U32 argc, char **argv, ZV_U32 refusal, ZV_U32 *code)
{
    enum { HELP, SHORT_HELP, ITEMS };
    ZVU_parse_item items[ITEMS] = {item(ZVU_ITEM_FLAG, "-help"), item(ZVU_ITEM_FLAG, "-sh")};
    *code = 0;
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        print("ERROR: Parsing Failed");
        *code = refusal;
        return false;
    }
    // With both flags present the full text is printed, whatever their order.
    if (items[HELP].present || items[SHORT_HELP].present) {
        (void)ZVUI_Help(&record, items[HELP].present);
        return false;
    }
    return true;
}

} // namespace zvu

extern "C" {

// Clears the results and leaves the setup (kind, name, types, optional marks). The number in a
// slot is not reset either, so a slot that gets no word keeps what it held before.
void ZVUI_Init_Structurs(ZVU_parse_item *items, ZV_U32 item_count)
{
    if (items == nullptr)
        return;
    for (ZV_U32 i = 0; i < item_count; i++) {
        items[i].present = 0;
        items[i].optional_given = 0;
        for (ZVU_parse_value &v : items[i].values)
            v.text[0] = '\0';
    }
}

int ZVUI_Find_Next_Primary(const ZVU_parse_item *items, ZV_U32 item_count, ZV_U32 from)
{
    for (ZV_U32 i = from; items != nullptr && i < item_count; i++)
        if (items[i].kind == ZVU_ITEM_POSITIONAL)
            return static_cast<int>(i);
    return -1;
}

// Prints its own message on refusal, also when the parser is just trying a word on an optional
// slot. Types other than decimal and hexadecimal accept any word.
int ZVUI_Is_Legal_Data_Type(const char *word, ZV_U32 type)
{
    ZV_U32 value;
    switch (type) {
    case ZVU_VALUE_DECIMAL:
        if (zvu::decimal_value(word, &value))
            return 1;
        zvu::print("\nERROR: Ilegal Argumet ,<%s> Should Be Decimal \n", word != nullptr ? word : "");
        return 0;
    case ZVU_VALUE_HEX:
        if (zvu::hex_value(word, &value))
            return 1;
        zvu::print("\nERROR: Ilegal Argumet ,<%s> Should Be HexaDecimal \n", word != nullptr ? word : "");
        return 0;
    default:
        return 1;
    }
}

// An empty or null word leaves the slot untouched. A number that does not convert is stored as 0,
// so callers check the word with ZVUI_Is_Legal_Data_Type first.
void ZVUI_Fill_Data(ZVU_parse_value *slot, const char *word)
{
    if (slot == nullptr || word == nullptr || *word == '\0')
        return;
    ZV_U32 value = 0;
    switch (slot->type) {
    case ZVU_VALUE_HEX:
        if (!zvu::hex_value(word, &value))
            value = 0;
        break;
    case ZVU_VALUE_DECIMAL:
        if (!zvu::decimal_value(word, &value))
            value = 0;
        break;
    case ZVU_VALUE_TEXT: {
        const std::size_t n = strnlen(word, kTextMax);
        std::memcpy(slot->text, word, n);
        slot->text[n] = '\0';
        break;
    }
    default:
        break;
    }
    slot->value = value;
}

// Offers each word to the items in array order, and the first match takes it together with its
// values. A word without a match goes to the next unused positional item, or ends the parse with
// an error. What earlier words filled in stays filled after an error.
ZV_status ZVUI_Generic_Parsing(ZVU_parse_item *items, ZV_U32 item_count, char **argv, ZV_U32 argc)
{
    // Done before the word count is looked at, so a command without words also gets cleared items.
    ZVUI_Init_Structurs(items, item_count);
    int primary = ZVUI_Find_Next_Primary(items, item_count, 0);
    if (argc < 2 || argv == nullptr)
        return ZV_OK;
    ZV_U32 i = 1;
    while (i < argc) {
        const char *word = argv[i] != nullptr ? argv[i] : "";
        bool taken = false;
        for (ZV_U32 j = 0; j < item_count && !taken; j++) {
            ZVU_parse_item &it = items[j];
            const std::string_view name = name_of(it);
            switch (it.kind) {
            case ZVU_ITEM_FLAG:
                if (name != word)
                    break;
                it.present = 1;
                i++;
                taken = true;
                break;
            case ZVU_ITEM_VALUES:
                if (name != word)
                    break;
                i++;
                // With two optional decimal slots and the words "-r 5 -v", slot 0 takes 5 and slot
                // 1 refuses "-v"; i stays on "-v", which the outer loop then offers to the items
                // afresh.
                for (ZV_U32 s = 0; s < slots_of(it); s++) {
                    ZVU_parse_value &slot = it.values[s];
                    const char *next = i < argc && argv[i] != nullptr ? argv[i] : nullptr;
                    if (!slot.optional) {
                        if (next == nullptr || !ZVUI_Is_Legal_Data_Type(next, slot.type)) {
                            zvu::print("\nERROR: Required Arg Not Found For Flag <%.*s>\n", static_cast<int>(name.size()),
                                       name.data());
                            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
                        }
                    } else if (next == nullptr || !ZVUI_Is_Legal_Data_Type(next, slot.type)) {
                        continue; /* left out: the word stays for the next try */
                    } else {
                        it.optional_given = 1;
                    }
                    ZVUI_Fill_Data(&slot, next);
                    i++;
                }
                it.present = 1;
                taken = true;
                break;
            case ZVU_ITEM_PREFIX:
                // The value is the rest of the same word: name "-c" and word "-c12" give "12". A
                // longer name that begins with the same letters must stand earlier in the array,
                // or this item takes its words.
                if (std::strncmp(word, name.data(), name.size()) != 0)
                    break;
                it.present = 1;
                if (!ZVUI_Is_Legal_Data_Type(word + name.size(), it.values[0].type))
                    return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
                ZVUI_Fill_Data(&it.values[0], word + name.size());
                i++;
                taken = true;
                break;
            default:
                break;
            }
        }
        if (taken)
            continue;
        // Positional items are filled in array order, one word each, so a surplus word fails here.
        if (primary < 0 || !ZVUI_Is_Legal_Data_Type(word, items[primary].values[0].type)) {
            zvu::print("\nERROR: Argument <%s> Has No Match !\n", word);
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
        }
        items[primary].present = 1;
        ZVUI_Fill_Data(&items[primary].values[0], word);
        primary = ZVUI_Find_Next_Primary(items, item_count, static_cast<ZV_U32>(primary) + 1);
        i++;
    }
    return ZV_OK;
}

ZV_status ZVUI_Help(const ZVU_cmd_record *record, ZV_U32 full)
{
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    // A null string must not reach %s, so unset fields of the record print as nothing.
    auto text = [](const char *s) { return s != nullptr ? s : ""; };
    if (full) {
        zvu::print("\nNAME\n\t%s", text(record->name));
        zvu::print("\n\nSYNOPSIS\n\t%s", text(record->synopsis));
        zvu::print("\n\nDESCRIPTION\n\t%s", text(record->description));
        if (record->option_count != 0 && record->options != nullptr) {
            zvu::print("\n\nOPTIONS\n");
            for (ZV_U32 i = 0; i < record->option_count; i++)
                zvu::print("%-20s %s\n", text(record->options[i].option), text(record->options[i].help));
        }
    } else {
        zvu::print("%-10s  -  %s", text(record->name), text(record->short_description));
    }
    zvu::print("\n");
    return ZV_OK;
}

} // extern "C"
