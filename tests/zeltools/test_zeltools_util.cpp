// Utilisation: the measurement against the simulated monitors (knob rows by
// monitor and control word), the engines' busy counters over the time
// counter's window, the running-figure rules, and the "sysu" and "zcu"
// screens as golden transcripts (transcripts/sysu.txt, zcu.txt), stopped by a
// SIGINT the output sink raises after a given number of screens.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue_fixture.h"
#include "zsim_code_memory.h"
#include "zsim_identity.h"
#include "zsim_pce_monitor.h"
#include "zsim_time.h"
#include "zsim_utilisation.h"

namespace util_tests {

using Monitors = zsim::UtilisationMonitors;

/* Control words of the measurements. */
constexpr std::uint32_t kSiu4x = 0x1BA333EA, kOneEvent4 = 0x088113EA, kOneEvent8 = 0x110223EA, kBus = 0x0440CFEA,
                        kFill = 0x1102ABEA, kEmpty = 0x132267EA, kController = 0x622F77EA, kZmm3 = 0x1982ABEA,
                        kZmm5 = 0x1FE3BBEA, kFmu = 0x1BA267EA;
/* Counts that give the percentage p over a reference of 100. */
constexpr std::uint32_t pct(std::uint32_t p) { return p * 1024; }

/* The screens' sink: the text kept, and SIGINT raised once the given number
   of Zelcore screens ("ZBUS" lines) were printed; a hook runs after each. */
struct Screens {
    // Collects what the command printed over all runs since the last reset; a new run adds to it.
    std::string text;
    unsigned screens = 0;
    unsigned stop_after = 1;
    void (*after_screen)(unsigned) = nullptr;
};
// The output function is called without any context argument, so the sink's state has to be
// global. SetUp() resets it for each test.
Screens screens;

int screen_sink(const char *text)
{
    screens.text += text;
    // Each call's text is searched by itself, so a screen counts only when the newline and "ZBUS "
    // arrive in the same call.
    if (std::strstr(text, "\nZBUS ")) {
        ++screens.screens;
        // The hook comes before the stop test, so it also runs after the last screen.
        if (screens.after_screen)
            screens.after_screen(screens.screens);
        // Equality raises one signal per run even if more text follows. raise() returns only after
        // the handler has run, so the interrupt falls at the same point of the output each time.
        if (screens.screens == screens.stop_after)
            std::raise(SIGINT);
    }
    return static_cast<int>(std::strlen(text));
}

// Turns true only if a SIGINT reaches the application's handler instead of the one the command
// installs for itself.
bool interrupted_application = false;
void application_handler(int) { interrupted_application = true; }

class ZeltoolsUtil : public ZeltoolsDialogueTest {
protected:
    void SetUp() override
    {
        ZeltoolsDialogueTest::SetUp();
        screens = Screens{};
    }

    Monitors &monitors() { return chip.block<Monitors>(); }
    ZVU_util_record measure(ZV_U32 operation)
    {
        ZVU_util_record r;
        // Every byte starts as 0xEE, so a zero in a result proves that the operation wrote it, and
        // a remaining 0xEEEEEEEE proves that it left the entry alone.
        std::memset(&r, 0xEE, sizeof r);
        EXPECT_EQ(ZV_OK, ZVU_UTIL(0, 0, operation, &r));
        return r;
    }

    /* A command run until `count` screens, its output and status. */
    std::string run_screens(const std::string &line, unsigned count, ZV_status *status = nullptr)
    {
        screens.stop_after = count;
        // The sink replaces the fixture's capture() and stays installed afterwards, so take() gets
        // nothing more in the same test.
        ChangeDumpFunction(screen_sink);
        const ZV_status s = call(line);
        if (status)
            *status = s;
        return screens.text;
    }

    void expect_golden(const std::string &name, const std::string &out)
    {
        const std::string path = std::string(ZVU_TRANSCRIPT_DIR) + "/" + name + ".txt";
        // When the variable starts with a 1, the file is rewritten and nothing is compared, so
        // such a run cannot fail on a difference.
        if (const char *update = std::getenv("ZDRV_UPDATE_TRANSCRIPTS"); update && *update == '1') {
            std::ofstream(path, std::ios::binary) << out;
            return;
        }
        // Binary mode here and in the write above keeps the carriage returns and escape sequences
        // of the screens byte for byte.
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        std::ostringstream golden;
        golden << file.rdbuf();
        EXPECT_EQ(golden.str(), out);
    }

    static std::size_t count_of(const std::string &text, const std::string &what)
    {
        std::size_t n = 0;
        // The search goes on behind each hit, so overlapping occurrences are not counted twice.
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            n++;
        return n;
    }
};

TEST_F(ZeltoolsUtil, TheAllBusOperationTurnsEachMonitorPairIntoItsFigure)
{
    monitors().set(Monitors::kSiu4x, kSiu4x, pct(50), 0, pct(30), 100); /* a reference of 0 gives 0 */
    monitors().set(Monitors::kZse1, kOneEvent4, 0, 0, pct(85), 100);
    monitors().set(Monitors::kZse2, kOneEvent4, 0, 0, pct(90), 100);
    monitors().set(Monitors::kInternal, kOneEvent8, 0, 0, pct(79), 100);
    // The first pair's figure ends in the third byte of the bus triple and the second pair's in
    // the middle byte, both times the bus factor; the first byte is their sum. For siu1 with
    // factor 2 that is 10 x 2 = 20, 20 x 2 = 40 and 60.
    monitors().set(Monitors::kSiu1, kBus, pct(10), 100, pct(20), 100);
    monitors().set(Monitors::kSiu1, kFill, pct(5), 100, pct(6), 100);
    monitors().set(Monitors::kSiu1, kEmpty, 0, 0, pct(7), 100);
    monitors().set(Monitors::kSiu1, kController, pct(100), 100, pct(200), 100);
    monitors().set(Monitors::kSiu4d, kBus, pct(30), 100, pct(40), 100);
    chip.poke(zsim::REGISTERS, 0x10A00, 0x2); /* siu4d's width word: bits 3-1 = 1, the wide bus */
    // With a period of 10, a parser count of 2560 is a quarter of 10 x 1024, hence 25, and a
    // classifier count of 5120 is half of it, hence 50.
    chip.block<zsim::PceMonitor>().set_period(10);
    chip.block<zsim::PceMonitor>().set_parser_count(2560);
    chip.block<zsim::PceMonitor>().set_classifier_count(5120);

    const ZVU_util_record r = measure(ZVU_UTIL_ALL_BUS);
    EXPECT_EQ(30u, r.siu4x);
    EXPECT_EQ(85u, r.zse1);
    EXPECT_EQ(90u, r.zse2);
    EXPECT_EQ(79u, r.internal);
    const ZV_U8 siu1_bus[] = {60, 40, 20}, siu4d_bus[] = {24, 160, 120}; /* factor 2; factor 4 (280 mod 256) */
    EXPECT_EQ(0, std::memcmp(siu1_bus, r.bus, 3));
    EXPECT_EQ(0, std::memcmp(siu4d_bus, r.bus + 6, 3));
    // The last three bytes are the fill word's second figure (6), its first figure (5) and the
    // empty word's second figure (7).
    const ZV_U8 siu1[] = {44, 200, 100, 6, 5, 7}; /* total (200 + 100) mod 256 */
    EXPECT_EQ(0, std::memcmp(siu1, r.controller, 6));
    // siu2 and the controller bytes behind siu1's were given no counts. Their zeros must have been
    // written, because measure() filled the record with 0xEE.
    const ZV_U8 zero[6] = {};
    EXPECT_EQ(0, std::memcmp(zero, r.bus + 3, 3));
    EXPECT_EQ(0, std::memcmp(zero, r.controller + 6, 6));
    EXPECT_EQ(25u, r.parser);
    EXPECT_EQ(50u, r.classifier);
    EXPECT_EQ(0, std::memcmp(zero, r.internal_block, 6)); /* cleared, not measured */
    // Pins the order of the four measurements on this monitor as well as their control words.
    EXPECT_EQ((std::vector<std::uint32_t>{kBus, kFill, kEmpty, kController}), monitors().controls(Monitors::kSiu1));
    EXPECT_EQ(0xC00u, reg(0x58E8) & 0xC00u); /* both PCE counters on */
}

TEST_F(ZeltoolsUtil, TheBusFactorComesFromTheWidthWords)
{
    monitors().set(Monitors::kSiu2, kBus, pct(10), 100, pct(20), 100);
    // The read figure is 20, so 40 means factor 2 and 80 means factor 4. Factor 4 needs either the
    // value 1 in bits 3-1 of the first word (0x2 has it, 0xE holds 7 there) or bit 15 of the
    // second word, which suffices with 0 and with 0x4 in the first.
    struct Case {
        std::uint32_t config, mode;
        ZV_U8 read;
    } cases[] = {{0, 0, 40}, {0x2, 0, 80}, {0xE, 0, 40}, {0, 0x8000, 80}, {0x4, 0x8000, 80}};
    for (const Case &c : cases) {
        // Both words are rewritten for each case, so no width carries over from the case before.
        chip.poke(zsim::REGISTERS, 0x10400, c.config);
        chip.poke(zsim::REGISTERS, 0x10408, c.mode);
        // siu2's triple follows siu1's in the array and so starts at index 3.
        EXPECT_EQ(c.read, measure(ZVU_UTIL_ALL_BUS).bus[3 + ZVU_UTIL_READ]) << c.config << " " << c.mode;
    }
}

TEST_F(ZeltoolsUtil, APeriodOfZeroLeavesParserAndClassifierAtZero)
{
    // The count is set but the period is not, so computing a figure would mean dividing by zero.
    // Both fields must still be written, or measure()'s 0xEE would show.
    chip.block<zsim::PceMonitor>().set_parser_count(2560);
    const ZVU_util_record r = measure(ZVU_UTIL_ALL_BUS);
    EXPECT_EQ(0u, r.parser);
    EXPECT_EQ(0u, r.classifier);
}

TEST_F(ZeltoolsUtil, TheInternalBlocksAreMeasuredOnTheInternalMonitor)
{
    monitors().set(Monitors::kInternal, kZmm3, pct(10), 100, pct(20), 100);
    monitors().set(Monitors::kInternal, kZmm5, pct(30), 100, pct(40), 100);
    monitors().set(Monitors::kInternal, kFmu, pct(200), 100, pct(100), 100);
    // A nonzero start value is needed to tell setting bit 31 apart from overwriting the whole
    // register.
    chip.poke(zsim::REGISTERS, Monitors::kInternal + 4, 0x5);
    const ZVU_util_record r = measure(ZVU_UTIL_INTERNAL);
    // Each triple is the sum, the second figure and the first, with no bus factor: 10 + 20 = 30 in
    // the first block, while 200 + 100 = 300 wraps to 44 in the last.
    const ZV_U8 blocks[] = {30, 20, 10, 70, 40, 30, 44, 100, 200};
    EXPECT_EQ(0, std::memcmp(blocks, r.internal_block, 9));
    EXPECT_EQ(0x80000005u, reg(Monitors::kInternal + 4)); /* bit 31 set, the rest kept */
    EXPECT_EQ((std::vector<std::uint32_t>{kZmm3, kZmm5, kFmu}), monitors().controls(Monitors::kInternal));
}

TEST_F(ZeltoolsUtil, OtherOperationsAndChipsAreRefusedUnmeasured)
{
    ZVU_util_record r{};
    EXPECT_EQ("ZV_ERR_ZELTOOLS_INIT", status_name(ZVU_UTIL(0, 0, 1, &r)));
    EXPECT_EQ("ZV_ERR_ZELTOOLS_INIT", status_name(ZVU_UTIL(0, 0, 5, &r)));
    EXPECT_EQ("ZV_ERR_NULL_PTR", status_name(ZVU_UTIL(0, 0, ZVU_UTIL_ALL_BUS, nullptr)));
    EXPECT_EQ("ZV_ERR_ZELTOOLS_INVALID_PARAMETER", status_name(ZVU_UTIL(1, 0, ZVU_UTIL_ALL_BUS, &r)));
    // The empty list shows that the refusals came before siu1's monitor was given any control
    // word.
    EXPECT_TRUE(monitors().controls(Monitors::kSiu1).empty());
}

TEST_F(ZeltoolsUtil, EngineFiguresAreBusyCyclesOverTheTimeCounterWindow)
{
    auto &engines = chip.block<zsim::CodeMemory>();
    const std::uint32_t busy[ZVU_UTIL_ENGINES] = {40, 85, 90, 79, 0, 100, 1, 2, 3, 50, 60, 70};
    for (unsigned e = 0; e < ZVU_UTIL_ENGINES; e++)
        engines.set_busy(e, busy[e]);

    /* Every engine fitted: four groups. */
    ZVU_util_record r = measure(ZVU_UTIL_ZELCORES);
    // The count is that of the engines read, in groups of three, not of the engines fitted: the
    // last step below reports 6 with only two bits clear in the mask.
    EXPECT_EQ(12u, r.zelcore_count);
    for (unsigned e = 0; e < ZVU_UTIL_ENGINES; e++)
        EXPECT_EQ(busy[e], r.zelcore[e]) << e;

    /* Engines 1 and 2 only: group 0 alone is read, the rest left as they were. */
    chip.block<zsim::Identity>().set_function_disable(0xFF8);
    // A set bit disables an engine. 0xFF8 leaves bits 0 to 2 clear, so no group but the first has
    // an engine to measure.
    r = measure(ZVU_UTIL_ZELCORES);
    EXPECT_EQ(3u, r.zelcore_count);
    EXPECT_EQ(40u, r.zelcore[0]);
    EXPECT_EQ(90u, r.zelcore[2]);
    for (unsigned e = 3; e < ZVU_UTIL_ENGINES; e++)
        EXPECT_EQ(0xEEEEEEEEu, r.zelcore[e]) << e;

    /* Engine 4 alone of group 1: engines 3 and 5 are read but keep their
       busy cycles (101 microseconds of a 450 MHz clock). */
    chip.block<zsim::Identity>().set_function_disable(0xFEE);
    // 0xFEE leaves bits 0 and 4 clear, one in each of the first two groups, so both groups are
    // read and the count is 2 x 3 = 6.
    r = measure(ZVU_UTIL_ZELCORES);
    EXPECT_EQ(6u, r.zelcore_count);
    EXPECT_EQ(40u, r.zelcore[0]);
    // The window is 101 x 450 = 45450 cycles. 79 percent of that is 35905.5, and the counter shows
    // the next whole cycle, 35906, hence the + 1.
    EXPECT_EQ(45450u * 79 / 100 + 1, r.zelcore[3]);
    EXPECT_EQ(0u, r.zelcore[4]);
    EXPECT_EQ(45450u, r.zelcore[5]);
}

TEST_F(ZeltoolsUtil, AStoppedTimeCounterLeavesTheRawBusyCounts)
{
    chip.block<zsim::CodeMemory>().set_busy(0, 40);
    // Without a running counter there is no elapsed time to divide by, so the entry holds 18180
    // cycles, 40 percent of 45450, instead of 40.
    chip.block<zsim::TimeCounter>().stop(true);
    const ZVU_util_record r = measure(ZVU_UTIL_ZELCORES);
    EXPECT_EQ(45450u * 40 / 100, r.zelcore[0]);
}

TEST_F(ZeltoolsUtil, RunningFigureRules)
{
    // On cycle 1 the figure replaces the entry, so the start value 255 cannot survive as a
    // maximum. Later averages weigh the old entry by cycles - 1 and round down: (90 x 1 + 45) / 2
    // = 67 and (90 x 2 + 0) / 3 = 60. Entries are bytes, so a figure of 300 is stored as 44. A
    // cycle count of 0 must not lead to a division.
    struct Case {
        ZV_U8 (*update)(ZV_U8 *, ZV_U32, ZV_U32);
        ZV_U8 entry;
        ZV_U32 figure, cycles;
        ZV_U8 after;
    } cases[] = {
        {ZVUI_UpdateMinUtil, 255, 300, 1, 44}, {ZVUI_UpdateMinUtil, 50, 60, 2, 50}, {ZVUI_UpdateMinUtil, 50, 40, 2, 40},
        {ZVUI_UpdateMaxUtil, 255, 7, 1, 7},    {ZVUI_UpdateMaxUtil, 50, 60, 2, 60}, {ZVUI_UpdateMaxUtil, 50, 40, 2, 50},
        {ZVUI_UpdateAvgUtil, 255, 90, 1, 90},  {ZVUI_UpdateAvgUtil, 90, 45, 2, 67}, {ZVUI_UpdateAvgUtil, 90, 0, 3, 60},
        {ZVUI_UpdateAvgUtil, 200, 200, 0, 200},
    };
    for (const Case &c : cases) {
        // The rules write through the pointer, so each case gets a copy, and both the returned and
        // the stored value are checked.
        ZV_U8 entry = c.entry;
        EXPECT_EQ(c.after, c.update(&entry, c.figure, c.cycles)) << int(c.entry) << " " << c.figure;
        EXPECT_EQ(c.after, entry);
    }
    ZVU_zbus_util z = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    ZVUI_Update_Zbus_Util(&z, 30, 1);
    EXPECT_EQ(30u, z.minimum);
    EXPECT_EQ(30u, z.maximum);
    EXPECT_EQ(30u, z.average);
    // This makes the average (30 + 60) / 2 = 45, which the next call weighs double.
    ZVUI_Update_Zbus_Util(&z, 60, 2);
    ZVUI_Update_Zbus_Util(&z, 0, 3);
    EXPECT_EQ(0u, z.minimum);
    EXPECT_EQ(60u, z.maximum);
    EXPECT_EQ(30u, z.average); /* (45 x 2 + 0) / 3 */
    ZV_U32 e[3];
    // The engines' minimum and maximum rules get no cycle number, so all-ones itself has to mark
    // an entry without a figure; a plain maximum would stay at 0xFFFFFFFF instead of becoming 9.
    ZVUI_InitializeArray(e, 3, 0xFFFFFFFFu);
    EXPECT_EQ(9u, ZVUI_UpdateZCMinUtil(&e[0], 9));
    EXPECT_EQ(9u, ZVUI_UpdateZCMaxUtil(&e[1], 9));
    EXPECT_EQ(9u, ZVUI_UpdateZCAvgUtil(&e[2], 9, 1));
    EXPECT_EQ(6u, ZVUI_UpdateZCAvgUtil(&e[2], 3, 2));
}

/* The second screen's figures: zse1 and an engine move, so the running
   average, minimum and maximum part from the figure. */
void change_figures(unsigned screen)
{
    // The hook is called after every screen, but the figures move just once, between the first
    // screen and the second.
    if (screen != 1)
        return;
    // A free function has no access to the fixture's chip member, hence the lookup of the
    // instance.
    zsim::Chip &c = zsim::Chip::instance();
    c.block<Monitors>().set(Monitors::kZse1, kOneEvent4, 0, 0, pct(45), 100);
    c.block<zsim::CodeMemory>().set_busy(0, 20);
}

TEST_F(ZeltoolsUtil, SysuRedrawsTheSystemAndZelcoreScreensUntilInterrupted)
{
    monitors().set(Monitors::kZse1, kOneEvent4, 0, 0, pct(85), 100);
    monitors().set(Monitors::kZse2, kOneEvent4, 0, 0, pct(90), 100);
    monitors().set(Monitors::kInternal, kOneEvent8, 0, 0, pct(79), 100);
    monitors().set(Monitors::kSiu1, kController, pct(10), 100, pct(20), 100);
    monitors().set(Monitors::kInternal, kZmm3, pct(1), 100, pct(2), 100);
    chip.block<zsim::CodeMemory>().set_busy(0, 40);
    chip.block<zsim::CodeMemory>().set_busy(4, 95);
    screens.after_screen = change_figures;

    struct sigaction mine{}, before{}, after{};
    mine.sa_handler = application_handler;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGINT, &mine, &before);
    ZV_status s = ZV_OK;
    const std::string out = run_screens("sysu", 2, &s);
    // Puts back the action from before the test and, in the same call, fetches into `after` what
    // the command left installed.
    sigaction(SIGINT, &before, &after);
    EXPECT_EQ(ZV_OK, s);
    EXPECT_EQ(application_handler, after.sa_handler); /* the application's action is back */
    EXPECT_FALSE(interrupted_application);
    // Two screens make one redraw, so the cursor climbs the 55 lines once, ahead of the second
    // screen.
    EXPECT_EQ(55u, count_of(out, "\033[1A\r"));
    EXPECT_NE(std::string::npos, out.find("\033[33m 85\033[0m")); /* yellow */
    EXPECT_NE(std::string::npos, out.find("\033[31m 90\033[0m")); /* red */
    EXPECT_NE(std::string::npos, out.find("\033[32m 79\033[0m")); /* green */
    expect_golden("sysu", out);
}

TEST_F(ZeltoolsUtil, SysuShortViewRedrawsTwentySevenLines)
{
    const std::string out = run_screens("sysu -short", 2);
    EXPECT_EQ(27u, count_of(out, "\033[1A\r"));
    EXPECT_NE(std::string::npos, out.find("||  siu1 |  siu2 | siu4d | Internal |"));
    EXPECT_EQ(std::string::npos, out.find("DDR Utilization"));
}

TEST_F(ZeltoolsUtil, ZcuGoesOnWithTheRunningFiguresOfAnEarlierRun)
{
    chip.block<zsim::CodeMemory>().set_busy(0, 40);
    chip.block<zsim::CodeMemory>().set_busy(4, 95);
    // The figures checked at the end count on these two screens being the first that zcu draws in
    // the process, because the library keeps its running figures between commands.
    std::string out = run_screens("zcu", 2);
    EXPECT_EQ(14u, count_of(out, "\033[1A\r"));
    expect_golden("zcu", out);

    // Drops the sink's text and screen count, which would otherwise carry over into the second
    // run; the library's running figures are untouched.
    screens = Screens{};
    chip.block<zsim::CodeMemory>().set_busy(0, 10);
    out = run_screens("zcu", 1);
    // The cursor moves up only between screens of one run, so a single screen has no such sequence
    // even though its figures continue the earlier ones.
    EXPECT_EQ(0u, count_of(out, "\033[1A\r"));
    /* Third screen of the process: average (40 x 2 + 10) / 3, minimum 10, maximum 40. */
    EXPECT_NE(std::string::npos, out.find("\nZH0         || \033[32m 10 \033[0m  |  30    10    40 ||"));
}

TEST_F(ZeltoolsUtil, TheChipNumberMustNameAChip)
{
    EXPECT_EQ("ZV_ERR_ZELTOOLS_INVALID_PARAMETER", status_name(call("zcu -zv_no 1")));
    EXPECT_EQ("ERROR: Invalid Zelvane Number!\n", take());
    EXPECT_EQ("ZV_ERR_ZELTOOLS_INVALID_PARAMETER", status_name(call("sysu -short -zv_no 1")));
    EXPECT_EQ("ERROR: Invalid Zelvane Number!\n", take());
    EXPECT_EQ("ZV_ERR_OUT_OF_RANGE", status_name(call("zcu -x")));
    EXPECT_NE(std::string::npos, take().find("ERROR: Parsing Failed"));
    // Starts as an error, so that ZV_OK can only come from the command. This run is last because
    // it diverts the output from the capture that take() reads.
    ZV_status s = ZV_ERR_ZELTOOLS;
    run_screens("zcu -zv_no", 1, &s); /* no value: chip 0 */
    EXPECT_EQ(ZV_OK, s);
}

} // namespace util_tests
