// The text menu engine on a small three-item menu and its sub-menu: item
// numbers, hidden items, hot keys, the help item; control strings decoded and
// replayed (or refused whole); the hexadecimal translations; the end of
// console input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialogue_fixture.h"

namespace menu_tests {

// A function-local log, because the menu calls plain functions that cannot reach the fixture. It
// outlives a single test, so SetUp must empty it.
std::vector<std::string> &calls()
{
    static std::vector<std::string> c;
    return c;
}

// Logs the exact line received, and returns 7 so that a test can tell the item's own result from
// the engine's 0.
int record(char *line)
{
    calls().push_back(std::string("top:") + line);
    return 7;
}

int record_sub(char *line)
{
    calls().push_back(std::string("sub:") + line);
    return 0;
}

// The two tables point at each other, so both are declared before either is defined. Without
// extern, a const array here would be a definition and would need its initializer at once.
extern const ZVU_menu_entry kTop[], kSub[];

// Row 0 describes the menu itself: the number of items after it, the name, and the menu "^" leads
// to, here the table itself. Item n is therefore row n, and the count must change whenever a row
// is added or removed.
const ZVU_menu_entry kTop[] = {
    {3, 1, {}, "Top", {.menu = kTop}},
    {ZVU_MENU_FUNCTION, ZVU_SHOW_TEXT_LINE, {}, "Call", {.function = record}},
    {ZVU_MENU_SUBMENU, ZVU_SHOW_TEXT, {}, "Open", {.menu = kSub}},
    {ZVU_MENU_FUNCTION, ZVU_SHOW_HIDDEN, {}, "Hidden", {.function = record}},
};
// Its row 0 names kTop as the upper menu. The help item is row 2 but is displayed and chosen as
// "?".
const ZVU_menu_entry kSub[] = {
    {2, 1, {}, "Sub", {.menu = kTop}},
    {ZVU_MENU_FUNCTION, ZVU_SHOW_TEXT, {}, "Sub call", {.function = record_sub}},
    {ZVU_MENU_FUNCTION, ZVU_SHOW_HELP, {}, "Help", {.function = record_sub}},
};

class ZeltoolsMenu : public ZeltoolsDialogueTest {
protected:
    // The log and the bound menu are set for each test, so every test starts on kTop with nothing
    // logged.
    void SetUp() override
    {
        ZeltoolsDialogueTest::SetUp();
        calls().clear();
        ZVUI_BindMenuStruct(kTop);
    }

    // The engine takes a writable line, so the literal is copied first. The copy ends with this
    // call, which is why the callbacks store text and not the pointer.
    int run(const char *text)
    {
        std::string line = text;
        return ZVUI_MenuEngine(line.data());
    }

    ZV_status replay(const std::vector<ZV_U8> &control, ZV_U32 from_current = 0)
    {
        // An empty vector may give a null data(). The address of a real byte with length 0 makes
        // the case an empty control string, not a missing one.
        static const ZV_U8 none = 0;
        return ZVUI_EvaluateControlString(control.empty() ? &none : control.data(), static_cast<ZV_U32>(control.size()),
                                          from_current);
    }
};

// Compared character for character, trailing blanks included, so a change in the engine's padding
// shows up in these tests.
const std::string kHeader = "\n\n" + std::string(73, '*') +
                            "\n  PCE monitoring menu        \n"
                            "  Hot keys: !-Main Menu ^-Upper Menu =-Display Cur Menu  p-Prev Menu    \n";

TEST_F(ZeltoolsMenu, DisplaysEachItemByItsDisplayType)
{
    // The line display type adds the rule of 73 dashes under its item. A hidden item still takes a
    // number and a line, so the items after it would keep their numbers.
    ZVUI_DisplayMenu();
    EXPECT_EQ(kHeader + "  Name: Top  \n1. Call\n" + std::string(73, '-') + "\n2. Open\n3. This option is not visible\n",
              take());
}

TEST_F(ZeltoolsMenu, NumbersOutsideTheMenuAndHiddenItemsDoNothing)
{
    // 4 is one past the last item, 0 would be the header row, 3 is the hidden item, and the long
    // number exceeds even 64 bits, so a wrapped conversion could select something by accident.
    for (const char *line : {"4", "0", "3", "", "\n", "x", "99999999999999999999"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(0, run(line));
        EXPECT_EQ("", take());
        EXPECT_EQ(kTop, ZVUI_CurrentMenu());
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(ZeltoolsMenu, AFunctionItemGetsTheWholeLineAndGivesItsResult)
{
    EXPECT_EQ(7, run("1 7\n"));
    ASSERT_EQ(1u, calls().size());
    EXPECT_EQ("top:1 7\n", calls()[0]);
}

TEST_F(ZeltoolsMenu, HotKeysMoveBetweenMenus)
{
    EXPECT_EQ(0, run("2"));
    EXPECT_EQ(kSub, ZVUI_CurrentMenu());
    EXPECT_NE(std::string::npos, take().find("  Name: Sub  \n1. Sub call\n?. Help\n"));

    // The callback receives the key as typed, "?\n", and not the item's row number.
    EXPECT_EQ(0, run("?\n")); /* the help item of the menu displayed */
    ASSERT_EQ(1u, calls().size());
    EXPECT_EQ("sub:?\n", calls()[0]);

    EXPECT_EQ(0, run("p"));
    EXPECT_EQ(kTop, ZVUI_CurrentMenu());
    EXPECT_NE(std::string::npos, take().find("  Name: Top  \n"));
    // Each move records the menu just left, so "p" twice goes from kSub to kTop and back to kSub.
    EXPECT_EQ(0, run("p")); /* the previous menu is the one left */
    EXPECT_EQ(kSub, ZVUI_CurrentMenu());
    EXPECT_EQ(0, run("^"));
    EXPECT_EQ(kTop, ZVUI_CurrentMenu());

    take();
    EXPECT_EQ(0, run("^")); /* a top menu that is its own upper menu: shown again */
    EXPECT_EQ(kTop, ZVUI_CurrentMenu());
    EXPECT_EQ(kHeader + "  Name: Top  \n1. Call\n" + std::string(73, '-') + "\n2. Open\n3. This option is not visible\n",
              take());

    run("2");
    EXPECT_EQ(0, run("!"));
    EXPECT_EQ(kTop, ZVUI_CurrentMenu());
    take();
    EXPECT_EQ(0, run("="));
    EXPECT_NE(std::string::npos, take().find("  Name: Top  \n"));
}

TEST_F(ZeltoolsMenu, AControlStringReplaysItsPathWithTheParametersOnTheLastSelection)
{
    // DD 02 DD 01 FF is the path, item 2 then item 1. DD 00 00 00 05 FF is one decimal parameter,
    // high byte first. The replay is "!", "2", "1 5", so the parameter reaches the sub-menu's
    // item.
    EXPECT_EQ(ZV_OK, replay({0xDD, 0x02, 0xDD, 0x01, 0xFF, 0xDD, 0, 0, 0, 5, 0xFF}));
    const std::string out = take();
    const std::size_t bang = out.find("Auto instruction: !\n"), two = out.find("Auto instruction: 2\n"),
                      one = out.find("Auto instruction: 1 5\n");
    // These checks must come before the order checks: npos is the largest size_t, so a missing
    // later line would still compare as coming after.
    ASSERT_NE(std::string::npos, bang);
    ASSERT_NE(std::string::npos, two);
    ASSERT_NE(std::string::npos, one);
    EXPECT_LT(bang, two);
    EXPECT_LT(two, one);
    EXPECT_EQ(std::vector<std::string>{"sub:1 5"}, calls());
}

TEST_F(ZeltoolsMenu, ParametersOfEveryFormReachTheItem)
{
    struct Case {
        std::vector<ZV_U8> parameters;
        const char *line;
    };
    // CC carries four characters, with NULs dropped; DD and EE carry four bytes, high byte first,
    // printed without leading zeros. BB carries a length, low byte first (3, 0 is 3), then its
    // text, and here needs no closing FF.
    const Case cases[] = {
        {{0xCC, 0x00, 0x00, 0x41, 0x42, 0xFF}, "top:1 AB"},
        {{0xCC, 0, 0, 0, 0, 0xDD, 0, 0, 0, 9, 0xFF}, "top:1 9"}, /* four NULs: no parameter */
        {{0xEE, 0, 0, 0x01, 0xFF, 0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "top:1 1ff 4294967295"},
        {{0xBB, 3, 0x00, 'a', 'b', 'c'}, "top:1 abc"},
        {{0xFF}, "top:1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        calls().clear();
        // SetUp runs once for all the cases, so each one clears the log, resets the engine and
        // binds kTop again before its replay.
        ZVUI_MenuTestReset();
        ZVUI_BindMenuStruct(kTop);
        std::vector<ZV_U8> control = {0xDD, 0x01, 0xFF};
        control.insert(control.end(), c.parameters.begin(), c.parameters.end());
        EXPECT_EQ(ZV_OK, replay(control));
        EXPECT_EQ(std::vector<std::string>{c.line}, calls());
    }
}

TEST_F(ZeltoolsMenu, AControlStringThatDoesNotParseOrFitReplaysNothing)
{
    const std::string path_error = "Parsing Error - separate menu indexes by dd\n";
    const std::string parameter_error = "Parsing Error - precede parameters by cc - (ZV_CHAR format),dd - (decimal format) "
                                        "or ee - (hexadecimal format)";
    std::vector<ZV_U8> ten_items;
    for (int i = 0; i < 10; i++)
        ten_items.insert(ten_items.end(), {0xDD, 0x01});
    ten_items.insert(ten_items.end(), {0xFF, 0xFF});
    // Each FFFFFFFF becomes a blank and ten digits, 11 characters, so 24 of them make 264. A row
    // starting with a one-digit item takes at most 254 more.
    std::vector<ZV_U8> long_row = {0xDD, 0x01, 0xFF}; /* 24 x 11 characters: beyond one row */
    for (int i = 0; i < 24; i++)
        long_row.insert(long_row.end(), {0xDD, 0xFF, 0xFF, 0xFF, 0xFF});
    long_row.push_back(0xFF);
    std::vector<ZV_U8> too_many = {0xFF}; /* 140 x 11 characters: beyond the parameter text */
    for (int i = 0; i < 140; i++)
        too_many.insert(too_many.end(), {0xDD, 0xFF, 0xFF, 0xFF, 0xFF});
    too_many.push_back(0xFF);

    struct Case {
        const char *name;
        std::vector<ZV_U8> control;
        std::string message;
    };
    // The message tells which half was refused: the path up to its FF, or the parameters after it.
    // Parameters that parse but do not fit get the parameter message too.
    const Case cases[] = {
        {"items not separated", {0xDD, 0x02, 0x03}, path_error},
        {"path not ended", {0xDD, 0x02}, path_error},
        {"empty", {}, path_error},
        {"ten path items", ten_items, path_error},
        {"unknown marker", {0xDD, 0x01, 0xFF, 0x12, 0, 0, 0, 1, 0xFF}, parameter_error},
        {"parameter cut short", {0xDD, 0x01, 0xFF, 0xDD, 0, 0}, parameter_error},
        {"parameters not ended", {0xDD, 0x01, 0xFF, 0xDD, 0, 0, 0, 1}, parameter_error},
        {"text longer than given", {0xDD, 0x01, 0xFF, 0xBB, 9, 0, 'a'}, parameter_error},
        {"beyond a row", long_row, parameter_error},
        {"beyond the parameter text", too_many, parameter_error},
    };
    // A refusal leaves the log empty and the menu unchanged, so the cases can follow one another
    // without a reset.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("ZV_ERR_ZELTOOLS_INVALID_PARAMETER", status_name(replay(c.control)));
        EXPECT_EQ(c.message, take());
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(kTop, ZVUI_CurrentMenu());
    }
}

TEST_F(ZeltoolsMenu, FromTheCurrentMenuTheParametersAreALineOfTheirOwn)
{
    run("2");
    take();
    // With from_current set, no "!" is replayed and item 1 is looked up in kSub. The parameter
    // keeps its leading blank, hence two blanks in the output, and the callback sees only "1".
    EXPECT_EQ(ZV_OK, replay({0xDD, 0x01, 0xFF, 0xDD, 0, 0, 0, 3, 0xFF}, 1));
    const std::string out = take();
    EXPECT_EQ(std::string::npos, out.find("Auto instruction: !"));
    EXPECT_NE(std::string::npos, out.find("Auto instruction: 1\n"));
    EXPECT_NE(std::string::npos, out.find("Auto instruction:  3\n"));
    EXPECT_EQ(std::vector<std::string>{"sub:1"}, calls());
}

TEST_F(ZeltoolsMenu, LinesComeFromTheConsoleOnceTheScriptIsDone)
{
    type("3 typed\n");
    // Two rows: the "!" that leads to the main menu, then item 01, replayed as "1" without its
    // leading zero.
    ASSERT_EQ(2u, ZVUI_FillAutomationArray("01", "", 0));
    char line[ZVU_MENU_LINE];
    ASSERT_NE(nullptr, ZVUI_Gets(line));
    EXPECT_STREQ("!", line);
    ASSERT_NE(nullptr, ZVUI_Gets(line));
    EXPECT_STREQ("1", line);
    ASSERT_NE(nullptr, ZVUI_Gets(line));
    // A console line keeps its newline, while the replayed lines above have none.
    EXPECT_STREQ("3 typed\n", line);
    EXPECT_EQ(nullptr, ZVUI_Gets(line)); /* the end of input */
    EXPECT_EQ("Auto instruction: !\nAuto instruction: 1\n", take());

    /* Replay stays off: a later script's lines come from the console too. */
    ASSERT_EQ(3u, ZVUI_FillAutomationArray("0102", "", 0));
    // The console is already at its end, so null shows that the script was not consulted; a replay
    // would have given "!".
    EXPECT_EQ(nullptr, ZVUI_Gets(line));
    EXPECT_EQ("", take());
}

TEST_F(ZeltoolsMenu, HexTranslationsRoundTripAndKeepTheLastNibbleOfABadDigit)
{
    const ZV_U8 bytes[] = {0x00, 0x7F, 0xA5, 0xFF};
    // Two digits for each of four bytes and the closing NUL make 9. The count passed to both
    // translations is in bytes, not digits.
    char text[9];
    ZVUI_TranslateHexToAscii(bytes, text, 4);
    EXPECT_STREQ("007fa5ff", text);
    ZV_U8 back[4] = {};
    ZVUI_TranslateAsciiToHex(back, text, 4);
    EXPECT_EQ(0, std::memcmp(bytes, back, 4));
    ZVUI_TranslateHexToAscii(bytes, text, 0);
    EXPECT_STREQ("", text);

    ZV_U8 odd[3] = {};
    ZVUI_TranslateAsciiToHex(odd, "1fzzA9", 3); /* z keeps the previous byte's nibbles; capitals are no digits */
    EXPECT_EQ(0x1F, odd[0]);
    EXPECT_EQ(0x1F, odd[1]);
    // The high digit "A" is refused and keeps the 1 of the byte before; the low digit 9 is taken,
    // giving 0x19.
    EXPECT_EQ(0x19, odd[2]);
}

TEST_F(ZeltoolsMenu, ScriptRowsAreRefusedWhenThePathOrTheParametersDoNotFit)
{
    // Ten two-digit items are one too many for a path. Below, "1" with 254 characters and a NUL
    // makes 256, and one character more is refused.
    EXPECT_EQ(0u, ZVUI_FillAutomationArray("01020304050607080910", "", 0));
    EXPECT_EQ(0u, ZVUI_FillAutomationArray("01", std::string(255, 'x').c_str(), 0));
    EXPECT_EQ(2u, ZVUI_FillAutomationArray("01", std::string(254, 'x').c_str(), 0));
    EXPECT_EQ(1u, ZVUI_FillAutomationArray("", " 5", 0));
}

} // namespace menu_tests
