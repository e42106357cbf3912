/*
 * "sysu" and "zcu": live utilisation screens, redrawn in place (the cursor
 * moved back up with ANSI escapes) until Ctrl-C.
 *
 * Invariants:
 *  1. Each command puts its own interrupt handler in place for its loop and
 *     gives the application's SIGINT action back when it ends. The handler
 *     only sets the command's stop flag (a volatile sig_atomic_t) and leaves
 *     SIGINT at its default action, so a second Ctrl-C ends the process; the
 *     screen being drawn is completed first.
 *  2. The running figures (average, minimum, maximum) are set up at the first
 *     screen of the process and go on across later runs of the commands.
 *  3. Figures are coloured by level: red at 90 and above, green below 80,
 *     yellow between.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_util"
#include <csignal>
#include <cstring>

#include "core/zvi_status.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools/zelvane3/zvu_util.h"
#include "zv_errors.h"
#include "zvl_platform.h"

namespace zvu {

namespace util_screen {

// Both option tables point at this one text, so a change here shows in the help of "zcu" and
// "sysu" alike.
constexpr const char *kZvNoHelp = "optional - Zelvane number who's zelcore's utilization is showed (starts from 0).  "
                                  "\n\t if not entered, the zelcores that are showing are of Zelvane 0.";
const ZVU_option_help util_options[] = {
    {"-zv_no <zv_no>", kZvNoHelp},
};
const ZVU_option_help bus_util_options[] = {
    {"-short", "optional - displays a short version of utilization display"},
    {"-zv_no <zv_no>", kZvNoHelp},
};

const char *const kScreenReverse = "\033[7m";
const char *const kScreenNormal = "\033[0m";
const char *const kScreenRed = "\033[31m";
const char *const kScreenGreen = "\033[32m";
const char *const kScreenYellow = "\033[33m";
// Moves the cursor up one line and back to the first column without erasing anything. A redrawn
// line covers the old one only as far as its own text reaches, which is why the row formats use
// fixed column widths.
const char *const kScreenLineUp = "\033[1A\r";
// Length of the rules that line_of draws; the table rows are laid out by their own format strings
// and do not follow it.
constexpr int kLineWidth = 94;
// Marks an 8-bit running entry that has no figure yet. Zero cannot serve, because 0 percent is an
// ordinary figure.
constexpr ZV_U8 kNoFigure8 = 255;
constexpr ZV_U32 kNoFigure = 0xFFFFFFFFu;
// Waited once, before the interrupt handler goes in and the first measurement starts.
constexpr ZV_U32 kStartUs = 500;
// Waited between two screens. The measurements bring their own, longer waits, so this value has
// little effect on the refresh rate.
constexpr ZV_U32 kPauseUs = 10;

/* The system tables' entries. */
enum SysEntry { SIU1, SIU2, SIU4D, INTERNAL, SIU4X, ZSE1, ZSE2, PARSER, CLASSIFIER, SYS_ENTRIES };

/* The screens' state (invariant 2). */
struct Display {
    // Set again by each "sysu" run. Besides the layout it decides whether ZVUI_PrintUtil updates
    // the SIU1, SIU2 and SIU4D entries at all.
    ZV_U8 isShortView = 0;
    // System screens drawn since load, which is the divisor of the running average. It must go on
    // as long as the tables do: starting it again alone would give old averages the weight of a
    // single screen.
    ZV_U32 numOfCycles = 0;
    // False until the first system screen has filled the three tables with kNoFigure8. Their zeros
    // from load would otherwise pass for a real minimum of 0.
    bool sys_started = false;
    ZV_U8 sysAvgUtil[SYS_ENTRIES] = {};
    ZV_U8 sysMinUtil[SYS_ENTRIES] = {};
    ZV_U8 sysMaxUtil[SYS_ENTRIES] = {};
    // Counted apart from numOfCycles because the Zelcore screen is drawn by both commands, while
    // the system screen belongs to "sysu" alone.
    ZV_U32 zc_cycles = 0;
    bool zc_started = false;
    ZV_U32 zc_min_util[ZVU_UTIL_ENGINES] = {};
    ZV_U32 zc_max_util[ZVU_UTIL_ENGINES] = {};
    ZV_U32 zc_avg_util[ZVU_UTIL_ENGINES] = {};
    // Starts out empty by its initialiser, so unlike the Zelcore arrays it needs no filling at the
    // first screen.
    ZVU_zbus_util zbus_util = {kNoFigure, kNoFigure, kNoFigure};
};
// One set of figures for the whole process, whichever chip is shown.
Display state;

/* The stop flags, one per command (invariant 1). */
volatile sig_atomic_t stop_sysu = 0;
volatile sig_atomic_t stop_zcu = 0;

namespace sysu {
void ex_program(int)
{
    // The flag is set before the default action comes back. SIGINT stays blocked while this
    // handler runs, so a second Ctrl-C arriving now is delivered after it returns and meets the
    // default action.
    stop_sysu = 1;
    std::signal(SIGINT, SIG_DFL);
}
} // namespace sysu

namespace zcu {
void ex_program(int)
{
    stop_zcu = 1;
    std::signal(SIGINT, SIG_DFL);
}
} // namespace zcu

// The colour stays in force on the terminal until kScreenNormal is printed, so each coloured
// figure in the rows is followed by that string.
const char *colour(ZV_U32 v) { return v >= 90 ? kScreenRed : v < 80 ? kScreenGreen : kScreenYellow; }

void line_of(char c)
{
    // One byte more than the rule, for the terminator that "%s" needs.
    char text[kLineWidth + 1];
    std::memset(text, c, kLineWidth);
    text[kLineWidth] = '\0';
    print("%s", text);
}
void equals() { line_of('='); }
void dashes() { line_of('-'); }

// Same chip types as reduced_type in the measurement. The screens need it because these chips take
// fewer lines, which changes how far the cursor goes back up.
bool reduced() { return ZVUI_GetChipType() == 8 || ZVUI_GetChipType() == 16; }

// Gives the variadic print calls the int that "%d" expects.
int fig(ZV_U32 v) { return static_cast<int>(v); }

/* The figure behind each system entry. */
ZV_U32 sys_figure(const ZVU_util_record &r, int entry)
{
    // The bus array holds three figures per controller, so SIU2 reads index 3 * 1 + 0 = 3 and
    // SIU4D index 6. The remaining entries have a field of their own.
    switch (entry) {
    case SIU1:
        return r.bus[3 * ZVU_UTIL_SIU1 + ZVU_UTIL_TOTAL];
    case SIU2:
        return r.bus[3 * ZVU_UTIL_SIU2 + ZVU_UTIL_TOTAL];
    case SIU4D:
        return r.bus[3 * ZVU_UTIL_SIU4D + ZVU_UTIL_TOTAL];
    case INTERNAL:
        return r.internal;
    case SIU4X:
        return r.siu4x;
    case ZSE1:
        return r.zse1;
    case ZSE2:
        return r.zse2;
    case PARSER:
        return r.parser;
    default:
        return r.classifier;
    }
}

// The long view's lower part. The record is not const because on chip type 4 the internal blocks
// are measured into it halfway through the printing.
void print_ddr_tables(ZV_U32 chip, ZVU_util_record *r)
{
    print("\t\t\t\t%sDDR Utilization (in percents) :%s \n", kScreenReverse, kScreenNormal);
    equals();
    print("\n");
    print("\r            ||        Controller Utilization          ||           Bus Utilization          \n");
    equals();
    print("\n");
    print("\r            ||    siu1    |    siu2    |     siu4d    ||    siu1    |    siu2    |    siu4d \n");
    dashes();
    print("\n");
    const ZV_U8 *c = r->controller, *b = r->bus;
    // Controller figures lie six to a controller and bus figures three: ct(2, ZVU_UTIL_EMPTY) is
    // index 17, the last of 18, and bt(2, ZVU_UTIL_WRITE) is index 8, the last of 9.
    auto ct = [&](ZV_U32 s, ZV_U32 f) { return fig(c[6 * s + f]); };
    auto bt = [&](ZV_U32 s, ZV_U32 f) { return fig(b[3 * s + f]); };
    print("Total       ||    %s%3d%s     |    %s%3d%s     |      %s%3d%s     ||    %s%3d%s     |    %s%3d%s     |     "
          "%s%3d%s      \n",
          colour(ct(0, 0)), ct(0, 0), kScreenNormal, colour(ct(1, 0)), ct(1, 0), kScreenNormal, colour(ct(2, 0)), ct(2, 0), kScreenNormal,
          colour(bt(0, 0)), bt(0, 0), kScreenNormal, colour(bt(1, 0)), bt(1, 0), kScreenNormal, colour(bt(2, 0)), bt(2, 0), kScreenNormal);
    dashes();
    print("\n");
    // The screen shows write above read, while the record stores read first; the named indexes
    // keep the two orders apart.
    print("Write       ||    %3d     |    %3d     |      %3d     ||    %3d     |    %3d     |     %3d      \n",
          ct(0, ZVU_UTIL_WRITE), ct(1, ZVU_UTIL_WRITE), ct(2, ZVU_UTIL_WRITE), bt(0, ZVU_UTIL_WRITE),
          bt(1, ZVU_UTIL_WRITE), bt(2, ZVU_UTIL_WRITE));
    dashes();
    print("\n");
    print("Read        ||    %3d     |    %3d     |      %3d     ||    %3d     |    %3d     |     %3d      \n",
          ct(0, ZVU_UTIL_READ), ct(1, ZVU_UTIL_READ), ct(2, ZVU_UTIL_READ), bt(0, ZVU_UTIL_READ), bt(1, ZVU_UTIL_READ),
          bt(2, ZVU_UTIL_READ));
    dashes();
    print("\n");
    // Full, half and empty exist for the controllers only, so these rows end where the bus columns
    // would begin.
    print("Full        ||    %3d     |    %3d     |      %3d     ||\n", ct(0, ZVU_UTIL_FULL), ct(1, ZVU_UTIL_FULL),
          ct(2, ZVU_UTIL_FULL));
    dashes();
    print("\n");
    print("Half        ||    %3d     |    %3d     |      %3d     ||\n", ct(0, ZVU_UTIL_HALF), ct(1, ZVU_UTIL_HALF),
          ct(2, ZVU_UTIL_HALF));
    dashes();
    print("\n");
    print("Empty       ||    %3d     |    %3d     |      %3d     ||\n", ct(0, ZVU_UTIL_EMPTY), ct(1, ZVU_UTIL_EMPTY),
          ct(2, ZVU_UTIL_EMPTY));
    // This block prints eleven more lines, which is the difference between the cursor counts 55
    // and 44 in ZVU_BusesUtil. The status is dropped: if the measurement is refused,
    // internal_block keeps what it held. The operation does not touch r->internal, so the last
    // column still shows the figure of the all-bus operation.
    if (ZVUI_GetChipType() == 4) {
        (void)ZVU_UTIL(chip, 0, ZVU_UTIL_INTERNAL, r);
        const ZV_U8 *i = r->internal_block;
        auto it = [&](ZV_U32 k, ZV_U32 f) { return fig(i[3 * k + f]); };
        print("\n");
        equals();
        print("\n");
        print("\t\t\t\t%sInternal Utilization (in percents) :%s \n", kScreenReverse, kScreenNormal);
        equals();
        print("\n");
        print("\r            ||    ZMM3    |    ZMM5    |      FMU     ||    Internal\n");
        dashes();
        print("\n");
        print("Total       ||    %s%3d%s     |    %s%3d%s     |     %s%3d%s      ||     %s%3d%s      \n",
              colour(it(0, 0)), it(0, 0), kScreenNormal, colour(it(1, 0)), it(1, 0), kScreenNormal, colour(it(2, 0)), it(2, 0),
              kScreenNormal, colour(r->internal), fig(r->internal), kScreenNormal);
        dashes();
        print("\n");
        print("Write       ||    %3d     |    %3d     |     %3d      \n", it(0, ZVU_UTIL_WRITE), it(1, ZVU_UTIL_WRITE),
              it(2, ZVU_UTIL_WRITE));
        dashes();
        print("\n");
        print("Read        ||    %3d     |    %3d     |     %3d      \n", it(0, ZVU_UTIL_READ), it(1, ZVU_UTIL_READ),
              it(2, ZVU_UTIL_READ));
    }
    equals();
    print("\n");
}

/* Chip 0, or the "-zv_no" value; false (after the message) for a chip
   that is not there. */
bool chosen_chip(const ZVU_parse_item &zv_no, ZV_U32 *chip)
{
    *chip = zv_no.present && zv_no.optional_given ? zv_no.values[0].value : 0;
    // The value is unsigned, so one upper bound is enough: with two chips, 0 and 1 pass and 2 is
    // refused. *chip has been written by then, so callers must go by the result and not by the
    // value.
    if (*chip >= ZVU_GetNumOfZelvanes()) {
        print("ERROR: Invalid Zelvane Number!");
        return false;
    }
    return true;
}

/* SIGINT to `handler` for the loop; the earlier action kept in `saved`. */
void catch_interrupt(void (*handler)(int), struct sigaction *saved)
{
    // Zeroed flags mean the action is not one-shot and interrupted system calls are not restarted.
    // The empty mask blocks no further signals during the handler; SIGINT itself is blocked by the
    // system.
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, saved);
}

// n must equal the newlines printed since the top of the screen. One too few and the picture
// creeps down with each pass; one too many and it climbs over earlier output.
void lines_up(int n)
{
    for (int i = 0; i < n; i++)
        print("%s", kScreenLineUp);
}

} // namespace util_screen

using util_screen::util_options;
using util_screen::bus_util_options;

// The 1 after the table equals the number of rows in util_options, as the 2 in bus_util_cmd does
// for bus_util_options; a new option changes both places.
const ZVU_cmd_record util_cmd = {"zcu", "zcu [-zv_no <zv_no>]", "ZCU = ZelCore Utilization\n\r\tShows the Zelcore utilization",
                                 util_options, 1, 0, "Shows the Zelcore utilization"};

const ZVU_cmd_record bus_util_cmd = {"sysu", "sysu [-short]",
                                     "SYSU = SYStem Utilization\n\r\tShows the buses, zelcore, zse engines and pce utilization",
                                     bus_util_options, 2, 0, "Shows the buses, zelcore, zse engines and pce utilization"};

} // namespace zvu

extern "C" {

// Takes a cycle count it has no use for, so that it fits ZVU_util_update and can be handed to
// ZVUI_PrintUtil like the average rule.
ZV_U8 ZVUI_UpdateMinUtil(ZV_U8 *entry, ZV_U32 figure, ZV_U32 cycles)
{
    (void)cycles;
    // Only the low 8 bits count: a figure of 300 is taken as 44.
    const ZV_U8 f = static_cast<ZV_U8>(figure);
    if (*entry == zvu::util_screen::kNoFigure8 || f < *entry)
        *entry = f;
    return *entry;
}

ZV_U8 ZVUI_UpdateMaxUtil(ZV_U8 *entry, ZV_U32 figure, ZV_U32 cycles)
{
    (void)cycles;
    const ZV_U8 f = static_cast<ZV_U8>(figure);
    // The test for 255 is essential here: the marker is the largest 8-bit value, so no figure
    // could exceed it and the entry would stay empty for good.
    if (*entry == zvu::util_screen::kNoFigure8 || f > *entry)
        *entry = f;
    return *entry;
}

ZV_U8 ZVUI_UpdateAvgUtil(ZV_U8 *entry, ZV_U32 figure, ZV_U32 cycles)
{
    const ZV_U8 f = static_cast<ZV_U8>(figure);
    // An empty entry takes the figure as it is, whatever the cycle count. This matters for the bus
    // entries, which may get their first figure in a short view after many long screens. The zero
    // test keeps the division below defined and cycles - 1 from wrapping.
    if (*entry == zvu::util_screen::kNoFigure8 || cycles == 0)
        *entry = f;
    else
        *entry = static_cast<ZV_U8>((ZV_U64{cycles - 1} * *entry + f) / cycles);
    return *entry;
}

void ZVUI_Update_Zbus_Util(ZVU_zbus_util *record, ZV_U32 figure, ZV_U32 cycles)
{
    // Testing the minimum is enough, because the three fields receive their first figure together.
    if (record->minimum == zvu::util_screen::kNoFigure) {
        record->minimum = record->maximum = record->average = figure;
        return;
    }
    if (figure < record->minimum)
        record->minimum = figure;
    if (figure > record->maximum)
        record->maximum = figure;
    // Runs after the first figure only, so the average is never empty here and the call takes its
    // weighting branch unless cycles is 0.
    record->average = ZVUI_UpdateZCAvgUtil(&record->average, figure, cycles);
}

ZV_U32 ZVUI_UpdateZCMinUtil(ZV_U32 *entry, ZV_U32 figure)
{
    if (*entry == zvu::util_screen::kNoFigure || figure < *entry)
        *entry = figure;
    return *entry;
}

ZV_U32 ZVUI_UpdateZCMaxUtil(ZV_U32 *entry, ZV_U32 figure)
{
    if (*entry == zvu::util_screen::kNoFigure || figure > *entry)
        *entry = figure;
    return *entry;
}

// Same weighting as the 8-bit rule, but the figure is not cut to 8 bits. The product is formed in
// 64 bits, since a large cycle count times the entry may not fit 32.
ZV_U32 ZVUI_UpdateZCAvgUtil(ZV_U32 *entry, ZV_U32 figure, ZV_U32 cycles)
{
    if (*entry == zvu::util_screen::kNoFigure || cycles == 0)
        *entry = figure;
    else
        *entry = static_cast<ZV_U32>((ZV_U64{cycles - 1} * *entry + figure) / cycles);
    return *entry;
}

// The count is in entries and not in bytes; a count of 0 writes nothing.
void ZVUI_InitializeArray(ZV_U32 *entries, ZV_U32 count, ZV_U32 value)
{
    for (ZV_U32 i = 0; i < count; i++)
        entries[i] = value;
}

// Updating and printing are one step: each call moves the table on by one screen, so a row must be
// printed exactly once per screen. The callback decides whether the row is an average, a minimum
// or a maximum.
void ZVUI_PrintUtil(ZV_U8 *table, const ZVU_util_record *record, ZV_U32 cycles, ZVU_util_update update)
{
    using namespace zvu;
    using namespace zvu::util_screen;
    print("         ||  ");
    // In the long view the three bus entries are neither shown nor updated, so they keep the state
    // of the last short run.
    if (state.isShortView) {
        int bus[3];
        // Uses the enum values as indexes into bus, so SIU1 to SIU4D must remain 0 to 2.
        for (int e = SIU1; e <= SIU4D; e++)
            bus[e] = update(&table[e], sys_figure(*record, e), cycles);
        print("%3d  |  %3d  |  %3d   |", bus[0], bus[1], bus[2]);
    }
    // Indexed by SysEntry like the table; the slots below INTERNAL stay 0 and are not printed.
    int v[SYS_ENTRIES] = {};
    for (int e = INTERNAL; e <= CLASSIFIER; e++)
        v[e] = update(&table[e], sys_figure(*record, e), cycles);
    print(" %3d     | %3d   | %3d   | %3d   |  %3d   |  %3d", v[INTERNAL], v[SIU4X], v[ZSE1], v[ZSE2], v[PARSER],
          v[CLASSIFIER]);
}

void ZVUI_PrintBusUtil(ZV_U32 chip, ZVU_util_record *record)
{
    using namespace zvu;
    using namespace zvu::util_screen;
    if (!record)
        return;
    // Raised before the rows are drawn, so the first screen divides by 1. A null record has
    // returned already and does not count as a screen.
    state.numOfCycles++;
    if (!state.sys_started) {
        // memset works on bytes, which suits these tables because each entry is one byte.
        std::memset(state.sysAvgUtil, kNoFigure8, sizeof state.sysAvgUtil);
        std::memset(state.sysMinUtil, kNoFigure8, sizeof state.sysMinUtil);
        std::memset(state.sysMaxUtil, kNoFigure8, sizeof state.sysMaxUtil);
        state.sys_started = true;
    }
    if (ZVU_GetNumOfZelvanes() == 1)
        print("\t\t\t\t%sSystem utilization (in percents):%s \n", kScreenReverse, kScreenNormal);
    else
        print("\t\t\t\t%sSystem utilization for Zelvane%d (in percents):%s \n", kScreenReverse, fig(chip), kScreenNormal);
    const ZVU_util_record &r = *record;
    equals();
    print("\n");
    if (state.isShortView) {
        print("            ||  siu1 |  siu2 | siu4d | Internal | siu4x |  zse1 |  zse2 | Parser | Classifier\n");
        equals();
        const ZV_U32 s1 = sys_figure(r, SIU1), s2 = sys_figure(r, SIU2), s4 = sys_figure(r, SIU4D);
        print("\n\rTotal       ||  %s%3d%s  |  %s%3d%s  |  %s%3d%s  |", colour(s1), fig(s1), kScreenNormal, colour(s2), fig(s2),
              kScreenNormal, colour(s4), fig(s4), kScreenNormal);
    } else {
        print("            ||  Internal | siu4x |  zse1 |  zse2 | Parser | Classifier\n");
        equals();
        print("\n\rTotal       || ");
    }
    // Finishes the Total row for both views; each branch above has printed only the start of it.
    print("  %s%3d%s     | %s%3d%s   | %s%3d%s   | %s%3d%s   |  %s%3d%s   |  %s%3d%s ", colour(r.internal), fig(r.internal),
          kScreenNormal, colour(r.siu4x), fig(r.siu4x), kScreenNormal, colour(r.zse1), fig(r.zse1), kScreenNormal, colour(r.zse2),
          fig(r.zse2), kScreenNormal, colour(r.parser), fig(r.parser), kScreenNormal, colour(r.classifier), fig(r.classifier),
          kScreenNormal);
    // One value for the three rows, so that they describe the same screen.
    const ZV_U32 cycles = state.numOfCycles;
    print("\n");
    dashes();
    print("\n");
    print("\rAvg");
    ZVUI_PrintUtil(state.sysAvgUtil, record, cycles, ZVUI_UpdateAvgUtil);
    print("\n");
    dashes();
    print("\n");
    print("\rMin");
    ZVUI_PrintUtil(state.sysMinUtil, record, cycles, ZVUI_UpdateMinUtil);
    print("\n");
    dashes();
    print("\n");
    print("\rMax");
    ZVUI_PrintUtil(state.sysMaxUtil, record, cycles, ZVUI_UpdateMaxUtil);
    print("\n");
    equals();
    print("\n");
    // The short screen ends here after 13 lines. ZVU_BusesUtil counts on that number, so a line
    // added to this function changes its cursor counts too.
    if (state.isShortView) {
        equals();
        print("\n");
        return;
    }
    print_ddr_tables(chip, record);
}

void ZVUI_PrintZelCoreUtil(ZV_U32 chip, ZVU_util_record *record)
{
    using namespace zvu;
    using namespace zvu::util_screen;
    if (!record)
        return;
    // Done here and not in the commands, because either of them may be the first to draw this
    // screen.
    if (!state.zc_started) {
        ZVUI_InitializeArray(state.zc_min_util, ZVU_UTIL_ENGINES, kNoFigure);
        ZVUI_InitializeArray(state.zc_max_util, ZVU_UTIL_ENGINES, kNoFigure);
        ZVUI_InitializeArray(state.zc_avg_util, ZVU_UTIL_ENGINES, kNoFigure);
        state.zc_started = true;
    }
    const ZV_U32 cycles = ++state.zc_cycles;
    if (ZVU_GetNumOfZelvanes() == 1)
        print("\t\t\t\t%sZelcore utilization (in percents):%s \n", kScreenReverse, kScreenNormal);
    else
        print("\t\t\t\t%sZelcore utilization for Zelvane%d (in percents):%s \n", kScreenReverse, fig(chip), kScreenNormal);
    equals();
    print("\n            || total | avg   min   max || total | avg   min   max || total | avg   min   max ");
    // One format per column of an engine group. The third leaves out the closing bars because it
    // ends the row. The three take the same arguments in the same order, so the loop can pick one
    // by k.
    static const char *const formats[3] = {" %s %2d %s  |  %2d    %2d    %2d ||", "%s  %2d   %s|  %2d    %2d    %2d ||",
                                           "%s  %2d   %s|  %2d    %2d    %2d "};
    // The bound keeps the loop inside the record's array and the three running arrays, which hold
    // ZVU_UTIL_ENGINES entries each.
    const ZV_U32 count = record->zelcore_count <= ZVU_UTIL_ENGINES ? record->zelcore_count : ZVU_UTIL_ENGINES;
    ZV_U64 sum = 0;
    for (ZV_U32 g = 0; g < count / 3; g++) {
        print("\n");
        dashes();
        print("\nZH%-2d        ||", fig(g));
        for (ZV_U32 k = 0; k < 3; k++) {
            // Engine k of group g: group 2, engine 1 is entry 7 in the record and in the running
            // arrays.
            const ZV_U32 e = 3 * g + k, v = record->zelcore[e];
            const ZV_U32 avg = ZVUI_UpdateZCAvgUtil(&state.zc_avg_util[e], v, cycles);
            const ZV_U32 min = ZVUI_UpdateZCMinUtil(&state.zc_min_util[e], v);
            const ZV_U32 max = ZVUI_UpdateZCMaxUtil(&state.zc_max_util[e], v);
            print(formats[k], colour(v), fig(v), kScreenNormal, fig(avg), fig(min), fig(max));
            sum += v;
        }
    }
    // The ZBUS row shows the mean of the engine figures and not a measurement of its own: 90, 60
    // and 30 give 60. Without engines it is 0 and nothing is divided.
    const ZV_U32 load = count ? static_cast<ZV_U32>(sum / count) : 0;
    ZVUI_Update_Zbus_Util(&state.zbus_util, load, cycles);
    print("\n");
    dashes();
    print("\nZBUS        ||%s  %2d   %s|  %2d    %2d    %2d ||\n", colour(load), fig(load), kScreenNormal,
          fig(state.zbus_util.average), fig(state.zbus_util.minimum), fig(state.zbus_util.maximum));
    equals();
    print("\n");
}

ZV_status ZVU_BusesUtil(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    using namespace zvu::util_screen;
    // The names index items, so their order must match the initialiser below.
    enum { ZV_NO, SHORT, HELP, SHORT_HELP, ITEMS };
    ZVU_parse_item items[ITEMS] = {item(ZVU_ITEM_VALUES, "-zv_no", 1, ZVU_VALUE_DECIMAL, true),
                                   item(ZVU_ITEM_FLAG, "-short"), item(ZVU_ITEM_FLAG, "-help"),
                                   item(ZVU_ITEM_FLAG, "-sh")};
    // The view outlives a run, so it is cleared before parsing; otherwise a plain "sysu" after
    // "sysu -short" would stay short.
    state.isShortView = 0;
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        print("ERROR: Parsing Failed");
        return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
    }
    if (items[SHORT].present)
        state.isShortView = 1;
    // Help comes before the chip check, so it is shown even with a chip number that does not
    // exist.
    if (items[HELP].present || items[SHORT_HELP].present)
        return ZVUI_Help(&bus_util_cmd, items[HELP].present);
    ZV_U32 chip = 0;
    if (!chosen_chip(items[ZV_NO], &chip))
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    const ZV_U32 type = ZVUI_GetChipType();
    // Lines of one full pass, traced for four engine groups. The Zelcore screen has 6 fixed lines
    // and 2 per group, so 14. The short system screen has 13, giving 27; the long one has 30,
    // giving 44; chip type 4 adds 11 for the internal table, giving 55.
    const int up = reduced() ? 40 : state.isShortView ? 27 : type == 4 ? 55 : 44;
    (void)ZVL_Wait(kStartUs);
    struct sigaction saved{};
    // Comes after the last early return, so no error path has to give the application's action
    // back.
    catch_interrupt(sysu::ex_program, &saved);
    static ZVU_util_record record;
    for (;;) {
        (void)ZVU_UTIL(chip, 0, ZVU_UTIL_ALL_BUS, &record);
        // The all-bus operation clears the whole record, so it has to run before the Zelcore
        // operation and not between that and its screen.
        ZVUI_PrintBusUtil(chip, &record);
        (void)ZVU_UTIL(chip, 0, ZVU_UTIL_ZELCORES, &record);
        ZVUI_PrintZelCoreUtil(chip, &record);
        // Tested after both screens and before the cursor moves, so the last picture stays
        // complete with the cursor below it.
        if (stop_sysu)
            break;
        lines_up(up);
        (void)ZVL_Wait(kPauseUs);
    }
    // Cleared at the end and not at the start: a flag left set would end the next run after one
    // pass, and a flag set before the call does just that.
    stop_sysu = 0;
    // Also replaces the default action that the handler left behind.
    sigaction(SIGINT, &saved, nullptr);
    return ZV_OK;
}

ZV_status ZVU_Util(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    using namespace zvu::util_screen;
    enum { ZV_NO, HELP, SHORT_HELP, ITEMS };
    ZVU_parse_item items[ITEMS] = {item(ZVU_ITEM_VALUES, "-zv_no", 1, ZVU_VALUE_DECIMAL, true),
                                   item(ZVU_ITEM_FLAG, "-help"), item(ZVU_ITEM_FLAG, "-sh")};
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        print("ERROR: Parsing Failed");
        return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
    }
    if (items[HELP].present || items[SHORT_HELP].present)
        return ZVUI_Help(&util_cmd, items[HELP].present);
    ZV_U32 chip = 0;
    if (!chosen_chip(items[ZV_NO], &chip))
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    // Fixed lines plus two per group: 6 + 2 * 2 = 10 for two groups and 6 + 2 * 4 = 14 for four.
    const int up = reduced() ? 10 : 14;
    (void)ZVL_Wait(kStartUs);
    // Printed once outside the loop, so it is not part of the redrawn lines that `up` counts.
    print("\n");
    struct sigaction saved{};
    catch_interrupt(zcu::ex_program, &saved);
    // Separate from the record of "sysu"; only the engine fields are filled here.
    static ZVU_util_record record;
    for (;;) {
        (void)ZVU_UTIL(chip, 0, ZVU_UTIL_ZELCORES, &record);
        ZVUI_PrintZelCoreUtil(chip, &record);
        if (stop_zcu)
            break;
        lines_up(up);
        (void)ZVL_Wait(kPauseUs);
    }
    stop_zcu = 0;
    sigaction(SIGINT, &saved, nullptr);
    return ZV_OK;
}

#ifdef ZDRV_TEST_HOOKS
void ZVUI_UtilTestReset(void)
{
    // A fresh Display clears both started flags along with the counts, so the next screen of
    // either kind fills its tables with the markers again. The stop flags live outside it and need
    // their own reset.
    zvu::util_screen::state = zvu::util_screen::Display{};
    zvu::util_screen::stop_sysu = 0;
    zvu::util_screen::stop_zcu = 0;
}
#endif

} // extern "C"
