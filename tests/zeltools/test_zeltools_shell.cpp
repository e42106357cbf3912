// The zeltools shell: the line entries (ZVU_ZeltoolsCall, ZVUI_RunVXW), the
// dispatcher and its command list, every command's record, the line limits
// and the signals a command runs under.
#define ZVI_SOURCE "../tests/zeltools/test_zeltools_shell"
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools_fixture.h"

namespace {

// Drives the shell through its line entries and, in places, through handlers called directly, then
// compares status and printed text. Expected help is built from the same records the shell prints,
// so those checks cover layout, while a separate table of literals pins names, option counts and
// short descriptions. The limit tests run a line at its limit and again one step over it. The
// signal tests replace the output function with hooks, which lets them look at, or interrupt, a
// command while it is running.
class ZeltoolsShell : public ZeltoolsTest {};

// The name is padded to ten columns but never cut, so "map" gets seven blanks before the
// separator. The menu's own "help" line further down is spelled out with the same padding.
std::string short_line(const ZVU_cmd_record &r)
{
    char line[512];
    std::snprintf(line, sizeof line, "%-10s  -  %s\n", r.name, r.short_description);
    return line;
}

// Rebuilds the long help in the order name, synopsis, description, options. An option line already
// ends in a newline, so the last one added leaves a blank line after the options, but only ends
// the line when there are none.
std::string full_help(const ZVU_cmd_record &r)
{
    std::string s = std::string("\nNAME\n\t") + r.name + "\n\nSYNOPSIS\n\t" + r.synopsis + "\n\nDESCRIPTION\n\t" +
                    r.description;
    // The test is needed for the heading, not for the loop, which would do nothing at a count of
    // zero.
    if (r.option_count != 0) {
        s += "\n\nOPTIONS\n";
        for (ZV_U32 i = 0; i < r.option_count; i++) {
            char line[512];
            std::snprintf(line, sizeof line, "%-20s %s\n", r.options[i].option, r.options[i].help);
            s += line;
        }
    }
    return s + "\n";
}

TEST_F(ZeltoolsShell, ALineWithoutACommandWordAsksForOne)
{
    // An empty line and a line of blanks both split into no words, so they must get the same
    // answer.
    for (const char *line : {"", "    "}) {
        SCOPED_TRACE(std::string("'") + line + "'");
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INIT), call(line));
        EXPECT_EQ("zeltools must get an argument.\nTry `zeltools --help' for more information.\n\n", take());
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INIT), ZVU_ZeltoolsCall(nullptr));
    // A count of one with no word array must be refused before the array is read.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INIT), ZcuMain(1, nullptr));
}

TEST_F(ZeltoolsShell, TheThreeHelpWordsPrintTheCommandListWithVerAfterZcu)
{
    std::string list;
    for (const char *word : {"--help", "-help", "-h"}) {
        SCOPED_TRACE(word);
        ASSERT_EQ(ZV_OK, call(word));
        const std::string out = take();
        // The first word's output becomes the reference that the other two must repeat, and the
        // layout is then checked once on it.
        if (list.empty())
            list = out;
        EXPECT_EQ(list, out);
    }
    /* The build's date in the compiler's form: "Jun 28 2011". */
    const std::regex head_form("ZelTools Build Number -  1468\tCompilation date: "
                               "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4}\n");
    const std::string head = list.substr(0, list.find('\n') + 1);
    // The build date changes, so the first line is matched by form: a one-digit day is padded with
    // a blank, as in "Jun  8 2011".
    ASSERT_TRUE(std::regex_match(head, head_form)) << head;
    // This is the index of the first line's newline; the comparison below starts one past it, at
    // "Options:".
    const std::size_t options = head.size() - 1;

    std::string expected = "Options:\n\t";
    // The menu order differs from the command table in one place: the table has "ver" after
    // "taom", the menu after "zcu". A new command needs an entry here as well as in the table of
    // rows below.
    const std::vector<std::string> order = {"dmap", "bmap", "hbm",  "core", "zfc",  "map", "mc",   "md",  "mf",
                                            "mm",   "trsu", "trsa", "smap", "tab",  "taom", "taot", "tast", "tb",
                                            "trs",  "zcu",  "ver",  "fmum", "sysu", "freq", "ecc", "pce"};
    for (std::size_t i = 0; i < order.size(); i++) {
        // The lookup goes by word, so a name that is not in the table adds no line and makes the
        // final comparison fail.
        for (const zvu::Command &c : zvu::commands)
            if (order[i] == c.word)
                expected += short_line(*c.record);
        // A tab opens the next command's line. The last command gets none, because the "help" line
        // brings its own.
        if (i + 1 < order.size())
            expected += "\t";
    }
    expected += "\thelp        -  display this menu\n";
    EXPECT_EQ(expected, list.substr(options + 1));
}

TEST_F(ZeltoolsShell, AWordThatNamesNoCommandIsRefused)
{
    // Command words are case-sensitive: "map" exists, "Map" does not.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INIT), call("Map"));
    EXPECT_EQ("Map is not a valid argument.\nTry zeltools '--help' for more information\n", take());
    // The refused word is echoed, so it must be printed as data. Used as a format string, "%s" and
    // "%n" would read and write through arguments that were not passed.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INIT), call("--%s%n"));
    EXPECT_EQ("--%s%n is not a valid argument.\nTry zeltools '--help' for more information\n", take());
}

/* Every record as the command table gives it: its word, the count of its
   option pairs and its short line; and what each handler answers. */
TEST_F(ZeltoolsShell, EveryCommandAnswersItsHelpFromItsRecord)
{
    // `body` says what a bare call of the command should do: BUILT rows stop after the help
    // checks, SILENT expects success with no output of its own, and LATER expects the out-of-scope
    // status.
    struct Row {
        const char *word;
        ZV_U32 options;
        const char *short_description;
        enum { BUILT, SILENT, LATER } body;
    };
    const Row rows[] = {
        {"dmap", 0, "Prints the device mapping table", Row::BUILT},
        {"bmap", 0, "Displays the mapping of buses to memory areas", Row::BUILT},
        {"hbm", 0, "Displays the Zelcore bus monitor registers", Row::BUILT},
        {"core", 5, "Dump partitions of memory to remote output file", Row::BUILT},
        {"zfc", 4, "check the fifo's for corruption and initializes the HW checks registers.", Row::BUILT},
        {"map", 1, "display the list of Zelvane internal register mappings", Row::BUILT},
        {"mc", 3, "Check the value of a memory location", Row::BUILT},
        {"md", 5, "Display the contents of memory locations", Row::BUILT},
        {"mf", 3, "Fill a block of memory with a constant value", Row::BUILT},
        {"mm", 3, "Modify the value of memory contents", Row::BUILT},
        {"trsu", 1, "Prints number of threads allocated for each working serial", Row::BUILT},
        {"trsa", 0, "Prints the number of TRSs currently allocated for each Agent", Row::BUILT},
        {"smap", 0, "Prints the serial arbiter TRS limits registers.", Row::BUILT},
        {"tab", 2, "Prints the thread arbiter base registers", Row::BUILT},
        {"taom", 1, "Check the order monitor for order or coherency problems", Row::BUILT},
        {"ver", 0, "Prints the ZDRV and DPS version number", Row::BUILT},
        {"taot", 0, "Prints the thread arbiter order registers", Row::BUILT},
        {"tast", 0, "Prints the current status of the TRSs", Row::BUILT},
        {"tb", 23, "Trace buffer initialization options, dump command, prescalar setting and \n\r\t\t\tstatus prints",
         Row::BUILT},
        {"trs", 3, "Prints the values of a specific TRS registers", Row::BUILT},
        {"zcu", 1, "Shows the Zelcore utilization", Row::BUILT},
        {"fmum", 0, "Checks for address errors in the fifo manager unit", Row::BUILT},
        {"sysu", 2, "Shows the buses, zelcore, zse engines and pce utilization", Row::BUILT},
        {"freq", 1, "changes the bus frequency.", Row::BUILT},
        {"ecc", 0, "Displays the ECC counters", Row::BUILT},
        {"pce", 0, "initializes, config and display the PCE monitor options", Row::BUILT},
    };
    // Rows and commands are paired by index, so the counts must agree before the loop or it would
    // read past `rows`. The rows must also keep the table's order.
    ASSERT_EQ(zvu::kCommands, sizeof rows / sizeof rows[0]);
    for (std::size_t i = 0; i < zvu::kCommands; i++) {
        const Row &row = rows[i];
        const zvu::Command &c = zvu::commands[i];
        const ZVU_cmd_record &r = *c.record;
        SCOPED_TRACE(row.word);
        EXPECT_STREQ(row.word, c.word);
        EXPECT_STREQ(row.word, r.name);
        EXPECT_EQ(row.options, r.option_count);
        // The pointer is null exactly when the count is zero, which ties the two fields together.
        EXPECT_EQ(row.options == 0, r.options == nullptr);
        EXPECT_STREQ(row.short_description, r.short_description);
        EXPECT_EQ(0u, r.reserved);

        EXPECT_EQ(ZV_OK, call(std::string(row.word) + " -sh"));
        // The extra newline comes from the dispatcher, after the handler's own text.
        EXPECT_EQ(short_line(r) + "\n", take());
        EXPECT_EQ(ZV_OK, call(std::string(row.word) + " -help"));
        EXPECT_EQ(full_help(r) + "\n", take());
        if (row.body == Row::BUILT)
            continue;
        const ZV_status s = call(row.word);
        EXPECT_EQ("\n", take()); /* the dispatcher's newline alone */
        EXPECT_EQ(row.body == Row::SILENT ? ZV_status{ZV_OK} : ZV_STATUS_OF(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE), s);
    }
}

TEST_F(ZeltoolsShell, TheCommandsOfTheBusErrorReportTakeNoWords)
{
    // The handlers are called without the dispatcher, with a count of zero and no array, so they
    // must not touch their arguments.
    for (ZVU_cmd_handler h : {ZVU_ZVer, ZVU_BusMonitorDump, ZVU_OrdMonReg}) {
        EXPECT_EQ(ZV_OK, h(0, nullptr));
    }
    // One take() gathers the three reports in call order: the version opens the text, and the bus
    // monitor's result is directly followed by the order monitor's.
    const std::string reports = take();
    EXPECT_EQ(0u, reports.find("\nZDRV Build: "));
    EXPECT_NE(std::string::npos, reports.find("\nNo Errors ...\n\nNo ordering error.\n"));
    // Handlers take `char *` words, so these are writable arrays, not string literals.
    char trs[] = "trs", n[] = "5", stuck[] = "trs_stuck", tb[] = "tb", dump[] = "dump";
    char *trs_words[] = {trs, n, stuck};
    char *tb_words[] = {tb, dump};
    EXPECT_EQ(ZV_OK, ZVU_TRSDump(3, trs_words));
    // Comparing the position with 0 checks how the report begins and leaves the register values
    // after it open.
    EXPECT_EQ(0u, take().find("\n--------------------------------- TRS 5 ---------------------------------\n[0x000] r0  : "));
    EXPECT_EQ(ZV_OK, ZVU_TraceBuffer(2, tb_words));
    EXPECT_EQ(0u, take().find("\n<TDUMP Rev=\"A\" prescalar=\"1\">\n<ZH number=\"0\" "));
}

/* A line over a limit is refused whole, before any command runs; at the
   limit it runs. */
TEST_F(ZeltoolsShell, LinesOverTheirLimitsAreRefusedWhole)
{
    // "map ZMM0" has 8 characters, and 119 blanks bring it to 127. Trailing blanks count towards
    // the limit, so one more blank is enough for a refusal.
    const std::string at_limit = "map ZMM0" + std::string(127 - 8, ' ');
    ASSERT_EQ(127u, at_limit.size());
    EXPECT_EQ(ZV_OK, call(at_limit));
    EXPECT_NE(std::string::npos, take().find("MAP_ZMM0_OFFSET"));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INVALID_PARAMETER), call(at_limit + " "));
    EXPECT_EQ("\nERROR: Command Line Too Long, At Most 127 Characters !\n", take());

    /* Nine words after the command word reach the command (its parse refuses
       the second pattern); a tenth is refused by the shell. */
    std::string words = "map";
    for (int i = 0; i < 9; i++)
        words += " w" + std::to_string(i);
    // The words are w0 to w8: w0 is taken as the pattern and w1 is the first without a match. This
    // status comes from the command's parse, unlike the shell's own refusal of w9.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_OUT_OF_RANGE), call(words));
    EXPECT_EQ("\nERROR: Argument <w1> Has No Match !\nERROR: Parsing Failed\n", take());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INVALID_PARAMETER), call(words + " w9"));
    EXPECT_EQ("\nERROR: Too Many Arguments, At Most 9 After The Command !\n", take());

    const std::string word49(49, 'Q');
    EXPECT_EQ(ZV_OK, call("map " + word49));
    EXPECT_EQ("\n", take()); /* no name holds it */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INVALID_PARAMETER), call("map " + word49 + "Q"));
    EXPECT_EQ("\nERROR: Argument <" + word49 + "Q> Too Long, At Most 49 Characters !\n", take());
}

TEST_F(ZeltoolsShell, RunVxwTakesTheProgramWordFirstAndSplitsAtQuotesAndBraces)
{
    ASSERT_EQ(ZV_OK, call("map ZMM0"));
    // The plain call's output is the reference for the other ways of writing the same line.
    const std::string direct = take();
    // Quotes and braces act as separators like blanks and need not be paired: the last line opens
    // two braces and closes none.
    for (const char *line : {"zeltools map ZMM0", "zeltools 'map' \"ZMM0\"", "{zeltools {map  ZMM0"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ZV_OK, ZVUI_RunVXW(line));
        EXPECT_EQ(direct, take());
    }
    EXPECT_EQ(ZV_OK, ZVUI_RunZelMon("zeltools map ZMM0"));
    EXPECT_EQ(direct, take());
    // The first word is dropped as the program's name, so here no command word is left.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INIT), ZVUI_RunVXW("zeltools"));
    take();

    /* Its own limit: 511 characters. */
    const std::string long_line = "zeltools map ZMM0" + std::string(494, ' ');
    ASSERT_EQ(511u, long_line.size());
    EXPECT_EQ(ZV_OK, ZVUI_RunVXW(long_line.c_str()));
    EXPECT_EQ(direct, take());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INVALID_PARAMETER), ZVUI_RunVXW((long_line + "Q").c_str()));
    EXPECT_EQ("\nERROR: Command Line Too Long, At Most 511 Characters !\n", take());
}

TEST_F(ZeltoolsShell, RunVxwRefusesAWordOfMoreThanFortyNineCharacters)
{
    /* 49 characters reach the command whole. */
    const std::string word49(49, 'Q');
    EXPECT_EQ(ZV_OK, ZVUI_RunVXW(("zeltools map " + word49).c_str()));
    EXPECT_EQ("\n", take());

    /* A longer word is never cut to another one: an address of 53
       characters whose first 49 read as 0 writes nothing anywhere. */
    *window(0) = 0x5A;
    *window(0x1000) = 0x5A;
    // "0x" and 47 zeros fill the first 49 characters; the digits that matter, "1000", come after
    // them.
    const std::string address = "0x" + std::string(47, '0') + "1000";
    ASSERT_EQ(53u, address.size());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INVALID_PARAMETER),
              ZVUI_RunVXW(("zeltools mm " + address + " 0xABCDEF01").c_str()));
    EXPECT_EQ("\nERROR: Argument <" + address + "> Too Long, At Most 49 Characters !\n", take());
    EXPECT_EQ(0x5A, *window(0));
    EXPECT_EQ(0x5A, *window(0x1000));
}

TEST_F(ZeltoolsShell, RunVxwWithoutAWordBlockRunsNothingAndKeepsNoBlock)
{
    // The line has three words, and a run granted 0, 1 or 2 blocks must fail with nothing printed,
    // so the command has not started.
    for (ZV_U32 granted : {0u, 1u, 2u}) {
        SCOPED_TRACE(granted);
        ZVUI_RunVxwTestFailAfter(granted);
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INTERNAL), ZVUI_RunVXW("zeltools map ZMM0"));
        EXPECT_EQ("", take()); /* the blocks it had are freed: the leak check would say */
    }
    ZVUI_RunVxwTestFailReset();
    // The same line succeeds once the failure is switched off, so the errors above came from the
    // blocks and not from the line.
    EXPECT_EQ(ZV_OK, ZVUI_RunVXW("zeltools map ZMM0"));
}

/* ---- signals ---- */

void application_handler(int) {}

// A null new action makes sigaction() report the current one without changing it.
struct sigaction action_of(int sig)
{
    struct sigaction sa{};
    sigaction(sig, nullptr, &sa);
    return sa;
}

// A global, because the output hook is a plain function and can carry no state of its own.
std::vector<void (*)(int)> during_command;

// Stands in for the output function and drops the text. Each call adds four entries in the order
// of the signal list, so a command that prints several times leaves several groups of four.
int record_handlers(const char *)
{
    for (int sig : {SIGINT, SIGALRM, SIGSEGV, SIGBUS})
        during_command.push_back(action_of(sig).sa_handler);
    return 0;
}

TEST_F(ZeltoolsShell, TheApplicationsActionsAreBackWhenACommandReturns)
{
    struct sigaction app{};
    app.sa_handler = application_handler;
    sigemptyset(&app.sa_mask);
    struct sigaction before[2];
    // The previous actions are kept in `before` and put back at the end, so that later tests in
    // this process do not inherit this handler.
    sigaction(SIGINT, &app, &before[0]);
    sigaction(SIGALRM, &app, &before[1]);
    const auto segv = action_of(SIGSEGV).sa_handler;

    during_command.clear();
    ChangeDumpFunction(record_handlers);
    EXPECT_EQ(ZV_OK, call("map -sh"));
    // Must stay ahead of the loop, which takes four entries: the hook adds four at a time, so a
    // list that is not empty has enough.
    ASSERT_FALSE(during_command.empty());
    for (auto h : std::vector<void (*)(int)>(during_command.begin(), during_command.begin() + 4))
        EXPECT_EQ(reinterpret_cast<void (*)(int)>(signal_handler), h);

    // SIGINT and SIGALRM must return to the handler set here, while SIGSEGV, which the test never
    // sets, must return to whatever it was before.
    EXPECT_EQ(application_handler, action_of(SIGINT).sa_handler);
    EXPECT_EQ(application_handler, action_of(SIGALRM).sa_handler);
    EXPECT_EQ(segv, action_of(SIGSEGV).sa_handler);
    /* A signal outside any command reaches the application, and nothing jumps. */
    EXPECT_EQ(0, raise(SIGALRM));
    sigaction(SIGINT, &before[0], nullptr);
    sigaction(SIGALRM, &before[1], nullptr);
}

bool interrupted_once;

int interrupt_then_print(const char *text)
{
    // The flag is set before the signal is raised, so any later printing, such as the shell's
    // message about the signal, does not raise it again.
    if (!interrupted_once) {
        interrupted_once = true;
        raise(SIGINT);
    }
    // The text goes to standard error because that is the stream a death test matches.
    std::fputs(text, stderr);
    return 0;
}

using ZeltoolsShellDeathTest = ZeltoolsShell;

TEST_F(ZeltoolsShellDeathTest, ASignalDuringACommandEndsTheProcessWithItsNumber)
{
    // The statement runs in a child process, so the flag and the replaced output function do not
    // reach the other tests. The process must exit by itself with code 2, SIGINT's number, not be
    // killed by the signal.
    EXPECT_EXIT(
        {
            interrupted_once = false;
            ChangeDumpFunction(interrupt_then_print);
            (void)ZVU_ZeltoolsCall("map -sh");
        },
        ::testing::ExitedWithCode(SIGINT), "\n\n\n\nInterrupted \\(2\\)\n");
}

} // namespace
