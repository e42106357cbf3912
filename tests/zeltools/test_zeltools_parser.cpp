// The generic option parser of the command handlers: each kind of item, the
// value checks and conversions, and what a failure prints and leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools_fixture.h"

namespace {

// Runs the generic parser over small hand-made item lists and checks its status, the item fields
// it fills and the exact text it prints. Several tests pass one list to a run of calls, so they
// also rely on a parse clearing what the previous one set. Output is fetched with take() between
// cases, which ties a message to the call that printed it.
class ZeltoolsParser : public ZeltoolsTest {
protected:
    /* Parses `words` (after a command word) against the items. */
    ZV_status parse(std::vector<ZVU_parse_item> &items, std::vector<std::string> words)
    {
        // The command word goes in before any pointer is taken: inserting later would move the
        // strings and leave `argv` pointing at old storage. `words` dies on return, so a text
        // value read afterwards must be the item's own copy.
        words.insert(words.begin(), "cmd");
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        return ZVUI_Generic_Parsing(items.data(), static_cast<ZV_U32>(items.size()), argv.data(),
                                    static_cast<ZV_U32>(argv.size()));
    }
};

const ZV_status kFailed = ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);

// These texts are compared whole, so their spelling and line breaks must match the parser's output
// exactly.
std::string hex_message(const std::string &w) { return "\nERROR: Ilegal Argumet ,<" + w + "> Should Be HexaDecimal \n"; }
std::string decimal_message(const std::string &w) { return "\nERROR: Ilegal Argumet ,<" + w + "> Should Be Decimal \n"; }
std::string no_match(const std::string &w) { return "\nERROR: Argument <" + w + "> Has No Match !\n"; }

TEST_F(ZeltoolsParser, APositionalValueAndAFlag)
{
    std::vector<ZVU_parse_item> items = {zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_HEX),
                                         zvu::item(ZVU_ITEM_FLAG, "-p")};
    // The flag comes first here although its item is listed second: words need not follow the
    // order of the items.
    EXPECT_EQ(ZV_OK, parse(items, {"-p", "1F"}));
    EXPECT_EQ(1u, items[0].present);
    EXPECT_EQ(0x1Fu, items[0].values[0].value);
    EXPECT_EQ(1u, items[1].present);
    EXPECT_EQ("", take());

    EXPECT_EQ(kFailed, parse(items, {"zz"}));
    // Two messages for one word: the hex check rejects "zz" for the positional item, then no other
    // item takes it.
    EXPECT_EQ(hex_message("zz") + no_match("zz"), take());
    EXPECT_EQ(0u, items[0].present);

    /* The one positional item is used up: a second value has no match. */
    EXPECT_EQ(kFailed, parse(items, {"1F", "0x20"}));
    EXPECT_EQ(no_match("0x20"), take());
    EXPECT_EQ(1u, items[0].present); /* what was filled before the failure stays */
    EXPECT_EQ(0x1Fu, items[0].values[0].value);

    EXPECT_EQ(ZV_OK, parse(items, {}));
    EXPECT_EQ(0u, items[0].present + items[1].present);
}

TEST_F(ZeltoolsParser, AnOptionalValueThatIsNotLegalStaysForTheNextItem)
{
    std::vector<ZVU_parse_item> items = {zvu::item(ZVU_ITEM_VALUES, "-o", 1, ZVU_VALUE_HEX, true),
                                         zvu::item(ZVU_ITEM_FLAG, "-x")};
    EXPECT_EQ(ZV_OK, parse(items, {"-o", "-x"}));
    // The message is printed even though the parse succeeds: "-x" is tried as the hex value,
    // rejected, and then matched as the flag.
    EXPECT_EQ(hex_message("-x"), take());
    EXPECT_EQ(1u, items[0].present);
    EXPECT_EQ(0u, items[0].optional_given);
    EXPECT_EQ(1u, items[1].present);

    EXPECT_EQ(ZV_OK, parse(items, {"-o", "0X2a"}));
    EXPECT_EQ(1u, items[0].optional_given);
    // The prefix may be "0X" and the digits lower case: 2 * 16 + 10 = 42 = 0x2A.
    EXPECT_EQ(0x2Au, items[0].values[0].value);
    EXPECT_EQ(ZV_OK, parse(items, {"-o"})); /* no word left: the value is left out */
    EXPECT_EQ(0u, items[0].optional_given);
}

TEST_F(ZeltoolsParser, ARequiredValueMustFollowItsFlag)
{
    std::vector<ZVU_parse_item> items = {zvu::item(ZVU_ITEM_VALUES, "-b", 2, ZVU_VALUE_DECIMAL)};
    EXPECT_EQ(ZV_OK, parse(items, {"-b", "7", "8"}));
    EXPECT_EQ(7u, items[0].values[0].value);
    EXPECT_EQ(8u, items[0].values[1].value);
    EXPECT_EQ(kFailed, parse(items, {"-b", "7"}));
    EXPECT_EQ("\nERROR: Required Arg Not Found For Flag <-b>\n", take());
    EXPECT_EQ(kFailed, parse(items, {"-b", "7", "x"}));
    // An illegal word in a required place gives its value message first, then the same complaint
    // as a missing word.
    EXPECT_EQ(decimal_message("x") + "\nERROR: Required Arg Not Found For Flag <-b>\n", take());
}

TEST_F(ZeltoolsParser, APrefixItemTakesTheRestOfItsWord)
{
    std::vector<ZVU_parse_item> items = {zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_TEXT),
                                         zvu::item(ZVU_ITEM_PREFIX, ":", 0, ZVU_VALUE_DECIMAL)};
    EXPECT_EQ(ZV_OK, parse(items, {"start", ":16"}));
    EXPECT_EQ(16u, items[1].values[0].value);
    EXPECT_STREQ("start", items[0].values[0].text);
    // The text item is free and listed first, yet a word starting with ":" still goes to the
    // prefix item and fails there, without a no-match message.
    for (const char *rest : {"0x10", "", "-1"}) {
        SCOPED_TRACE(rest);
        EXPECT_EQ(kFailed, parse(items, {std::string(":") + rest}));
        // The message quotes what follows the prefix, so ":" alone is reported as an empty
        // argument.
        EXPECT_EQ(decimal_message(rest), take());
    }
}

/* Values that do not fit 32 bits are not legal: nothing overflows. */
TEST_F(ZeltoolsParser, ValuesAreCheckedToThirtyTwoBits)
{
    struct Case {
        ZV_U32 type;
        const char *word;
        bool legal;
        ZV_U32 value;
    } cases[] = {
        {ZVU_VALUE_DECIMAL, "4294967295", true, 0xFFFFFFFFu},
        {ZVU_VALUE_DECIMAL, "4294967296", false, 0},
        {ZVU_VALUE_DECIMAL, "99999999999", false, 0},
        {ZVU_VALUE_DECIMAL, "+5", false, 0},
        {ZVU_VALUE_HEX, "FFFFFFFF", true, 0xFFFFFFFFu},
        {ZVU_VALUE_HEX, "0x0000000000000001", true, 1},
        {ZVU_VALUE_HEX, "0x100000000", false, 0},
        {ZVU_VALUE_HEX, "0x", false, 0},
        {ZVU_VALUE_HEX, "x1", false, 0},
        {ZVU_VALUE_HEX, "-1", false, 0},
    };
    // The edge is the value, not the digit count: sixteen hex digits with leading zeros are legal,
    // while 4294967296 is one too many and would wrap to 0 in 32 bits.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<ZVU_parse_item> items = {zvu::item(ZVU_ITEM_POSITIONAL, "", 0, c.type)};
        EXPECT_EQ(c.legal ? ZV_status{ZV_OK} : kFailed, parse(items, {c.word}));
        // A refused word says nothing about the stored value, so `value` counts for legal rows
        // alone.
        if (c.legal) {
            EXPECT_EQ(c.value, items[0].values[0].value);
        }
        take();
    }
}

TEST_F(ZeltoolsParser, ATextValueHoldsFortyNineCharacters)
{
    std::vector<ZVU_parse_item> items = {zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_TEXT)};
    // Forty-nine characters plus the terminating zero take 50 bytes.
    const std::string word(49, 'w');
    EXPECT_EQ(ZV_OK, parse(items, {word}));
    EXPECT_EQ(word, items[0].values[0].text);
    /* Both line entries refuse a longer word before it is parsed
       (ZeltoolsShell's word-limit tests). */
}

TEST_F(ZeltoolsParser, TheHelpPrinterWantsARecord)
{
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INIT), ZVUI_Help(nullptr, 1));
    EXPECT_EQ("", take());
    const ZVU_cmd_record bare = {"x", "x", "does x", nullptr, 0, 0, "x things"};
    EXPECT_EQ(ZV_OK, ZVUI_Help(&bare, 1));
    // The short description "x things" does not appear, and without options there is no OPTIONS
    // heading. The text ends in one newline; the dispatcher adds a second when help is asked for
    // through a command line.
    EXPECT_EQ("\nNAME\n\tx\n\nSYNOPSIS\n\tx\n\nDESCRIPTION\n\tdoes x\n", take());
}

} // namespace
