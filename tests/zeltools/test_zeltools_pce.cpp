// The PCE monitor: its data interface against the simulated monitor block
// (every field to and from its bits, masked to its width; the refusals), and
// the "pce" dialogue driven through standard input, as golden transcripts
// (transcripts/pce_*.txt; ZDRV_UPDATE_TRANSCRIPTS=1 rewrites them) and by what
// it loads into the chip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "dialogue_fixture.h"
#include "zsim_pce_monitor.h"

namespace pce_tests {

class ZeltoolsPce : public ZeltoolsDialogueTest {
protected:
    zsim::PceMonitor &pce() { return chip.block<zsim::PceMonitor>(); }

    /* "pce" run on what is typed; its status. */
    ZV_status dialogue(const std::string &typed)
    {
        type(typed);
        return call("pce");
    }

    /* The dialogue's output must read as transcripts/<name>.txt. */
    void expect_golden(const std::string &name, const std::string &out)
    {
        const std::string path = std::string(ZVU_TRANSCRIPT_DIR) + "/" + name + ".txt";
        if (const char *update = std::getenv("ZDRV_UPDATE_TRANSCRIPTS"); update && *update == '1') {
            std::ofstream(path, std::ios::binary) << out;
            return;
        }
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        std::ostringstream golden;
        golden << file.rdbuf();
        EXPECT_EQ(golden.str(), out);
    }
};

TEST_F(ZeltoolsPce, EveryEventFieldGoesToItsBitsMaskedToItsWidthAndBack)
{
    ZVU_pce_mon r{};
    r.events[2] = {1, 6, 3, 0xBEEF, 7, 2, 1, 3, 0x3FF};
    r.events[5] = {0, 9, 2, 0x1234, 9, 3, 0, 2, 0x0A5}; /* access item and outcome beyond their widths */
    ASSERT_EQ(ZV_OK, ZVU_PCE_MON(0, 0, ZVU_PCE_SET_EVENTS, &r));
    EXPECT_EQ(0x1DAFBBFDu, pce().event_low(2)); /* 1<<28 | 6<<25 | 3<<23 | 0xBEEF<<6 | 7<<3 | 2<<1 | 1 */
    EXPECT_EQ(0x5FFu, pce().event_high(2));     /* CFU number cut to 9 bits; bit 10 for "is not" */
    EXPECT_EQ(0x03048D0Eu, pce().event_low(5)); /* 1<<25 | 2<<23 | 0x1234<<6 | 1<<3 | 3<<1 */
    EXPECT_EQ(0x4A5u, pce().event_high(5));
    for (unsigned n : {0u, 1u, 3u, 4u, 6u, 7u})
        EXPECT_EQ(0u, pce().event_low(n) | pce().event_high(n)) << n;
    EXPECT_EQ(0u, pce().global());

    ZVU_pce_mon back{};
    ASSERT_EQ(ZV_OK, ZVU_PCE_MON(0, 2, ZVU_PCE_GET_EVENT, &back));
    const ZVU_pce_event &e = back.events[2];
    EXPECT_EQ(1u, e.kind);
    EXPECT_EQ(6u, e.access_item);
    EXPECT_EQ(3u, e.address_mode);
    EXPECT_EQ(0xBEEF, e.address);
    EXPECT_EQ(7u, e.outcome);
    EXPECT_EQ(2u, e.order_mode);
    EXPECT_EQ(1u, e.single);
    EXPECT_EQ(2u, e.cfu_mode); /* "is" and "is not" load alike */
    EXPECT_EQ(0x1FF, e.cfu_number);
    EXPECT_EQ(0u, back.events[5].kind); /* only the event asked for */
}

TEST_F(ZeltoolsPce, TheGlobalWordStaysOnOnceOn)
{
    ZVU_pce_mon r{};
    ASSERT_EQ(ZV_OK, ZVU_PceEventsSet(0, &r, 3, 3));
    EXPECT_EQ(0u, pce().global());
    r.enable = 1;
    ASSERT_EQ(ZV_OK, ZVU_PceEventsSet(0, &r, 3, 3));
    EXPECT_EQ(1u, pce().global());
    r.enable = 0; /* the chip has it on: a load keeps it */
    ASSERT_EQ(ZV_OK, ZVU_PceEventsSet(0, &r, 3, 3));
    EXPECT_EQ(1u, pce().global());
    ZVU_pce_mon back{};
    ASSERT_EQ(ZV_OK, ZVU_PceEventsGet(0, &back, 0, 7));
    EXPECT_EQ(1u, back.enable);
}

TEST_F(ZeltoolsPce, PairsAndCountersMoveWholeThroughTheirWords)
{
    ZVU_pce_mon r{};
    r.pairs[1] = {1, {2, 4, 0, 0, 0}, {17, 3, 12, 0, 0}}; /* event 17 and function 12 beyond their widths */
    ASSERT_EQ(ZV_OK, ZVU_PCE_MON(0, 0, ZVU_PCE_SET_MONITORS, &r));
    EXPECT_EQ(0x86210820u, pce().command(1)); /* bit 5 | 2<<10 | 4<<14 | 1<<21 | 3<<25 | 4<<29 */
    EXPECT_EQ(0u, pce().command(0));
    EXPECT_EQ(0u, pce().command2(1));

    pce().set_freeze(2, 11, 22, 33, 44);
    ZVU_pce_mon back{};
    ASSERT_EQ(ZV_OK, ZVU_PCE_MON(0, 0, ZVU_PCE_GET_MONITORS, &back));
    ASSERT_EQ(ZV_OK, ZVU_PCE_MON(0, 0, ZVU_PCE_GET_COUNTERS, &back));
    EXPECT_EQ(1u, back.pairs[1].enabled);
    EXPECT_EQ(2, back.pairs[1].first.event1);
    EXPECT_EQ(4, back.pairs[1].first.event2);
    EXPECT_EQ(1, back.pairs[1].second.event1);
    EXPECT_EQ(3, back.pairs[1].second.event2);
    EXPECT_EQ(4u, back.pairs[1].second.function);
    EXPECT_EQ(11u, back.pairs[2].first.events);
    EXPECT_EQ(22u, back.pairs[2].first.cycles);
    EXPECT_EQ(33u, back.pairs[2].second.events);
    EXPECT_EQ(44u, back.pairs[2].second.cycles);
}

TEST_F(ZeltoolsPce, RequestsOutsideTheMonitorAreRefusedUntouched)
{
    ZVU_pce_mon r{};
    r.events[0].kind = 1;
    struct Case {
        const char *name;
        ZV_status status;
        const char *expected;
    };
    const Case cases[] = {
        {"operation 7", ZVU_PCE_MON(0, 0, 7, &r), "ZV_ERR_ZELTOOLS_INIT"},
        {"operation 10", ZVU_PCE_MON(0, 0, 10, &r), "ZV_ERR_ZELTOOLS_INIT"},
        {"event 8", ZVU_PCE_MON(0, 8, ZVU_PCE_SET_EVENT, &r), "ZV_ERR_ZELTOOLS_INVALID_PARAMETER"},
        {"no record", ZVU_PCE_MON(0, 0, ZVU_PCE_SET_EVENTS, nullptr), "ZV_ERR_NULL_PTR"},
        {"range past 7", ZVU_PceEventsSet(0, &r, 0, 8), "ZV_ERR_ZELTOOLS_INVALID_PARAMETER"},
        {"range reversed", ZVU_PceEventsGet(0, &r, 4, 3), "ZV_ERR_ZELTOOLS_INVALID_PARAMETER"},
        {"unmapped chip", ZVU_PCE_MON(1, 0, ZVU_PCE_SET_EVENTS, &r), "ZV_ERR_ZELTOOLS_INVALID_PARAMETER"},
        {"unmapped chip's pairs", ZVU_PceMonitorsSet(1, &r), "ZV_ERR_ZELTOOLS_INVALID_PARAMETER"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, status_name(c.status)) << c.name;
    EXPECT_EQ(0u, pce().event_low(0));
    EXPECT_EQ(0u, pce().global());
}

TEST_F(ZeltoolsPce, OnlyTheOneEventOperationsReadTheEventNumber)
{
    ZVU_pce_mon r{};
    for (ZV_U32 operation : {ZVU_PCE_GET_EVENTS, ZVU_PCE_SET_EVENTS, ZVU_PCE_SET_MONITORS, ZVU_PCE_GET_MONITORS,
                             ZVU_PCE_GET_COUNTERS}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(ZV_OK, ZVU_PCE_MON(0, 8, operation, &r));
        EXPECT_EQ(ZV_OK, ZVU_PCE_MON(0, 0xFFFFFFFFu, operation, &r));
    }
    EXPECT_EQ("ZV_ERR_ZELTOOLS_INVALID_PARAMETER", status_name(ZVU_PCE_MON(0, 8, ZVU_PCE_GET_EVENT, &r)));
}

TEST_F(ZeltoolsPce, AClassifierEventComposedInTheDialogueIsLoadedIntoItsWord)
{
    EXPECT_EQ(ZV_OK, dialogue("2\n1\n1\n"   /* main menu, set-up, events */
                              "1\n9\n1\n"   /* event number: 9 asks again, 1 */
                              "1\n2\n"      /* classifier */
                              "2\n3\n"      /* access item 3: index 2 */
                              "5 0\n5 16\n" /* address 0 refused, then 0x10 */
                              "11\n"        /* the current event */
                              "^\n3\n"      /* load all events */
                              "2\n"));      /* what was configured */
    EXPECT_EQ(0x14000400u, pce().event_low(0));
    EXPECT_EQ(0u, pce().event_high(0));
    for (unsigned n = 1; n < ZVU_PCE_EVENTS; n++)
        EXPECT_EQ(0u, pce().event_low(n) | pce().event_high(n)) << n;
    expect_golden("pce_event", take());
}

TEST_F(ZeltoolsPce, MonitorFourWithEventsThreeAndFiveAndAandBFillsPairOnesSecondMonitor)
{
    EXPECT_EQ(ZV_OK, dialogue("2\n1\n2\n" /* main menu, set-up, monitors */
                              "1\n4\n"    /* monitor 4: pair 1 enabled */
                              "1\n3\n"    /* event #1 = 3 */
                              "2\n5\n"    /* event #2 = 5 */
                              "3\n5\n"    /* function AandB */
                              "4\n"       /* the current monitor */
                              "^\n3\n"    /* load all monitors */
                              "2\n"       /* what was configured */
                              "!\n2\n5\n" /* what the chip holds */
                              "6\n"));    /* the counters */
    const std::uint32_t w = pce().command(1);
    EXPECT_EQ(2u, (w >> 21) & 0xF);
    EXPECT_EQ(4u, (w >> 25) & 0xF);
    EXPECT_EQ(4u, w >> 29);
    EXPECT_EQ(1u, (w >> 5) & 1);
    EXPECT_EQ(0x88400020u, w);
    EXPECT_EQ(0u, pce().command(0));
    EXPECT_EQ(0u, pce().command(2));
    expect_golden("pce_monitor", take());
}

TEST_F(ZeltoolsPce, TheChipPromptOffersEveryChipAndAsksAgainOutsideThem)
{
    /* Event 1 of chip 0 is a classifier event: the hardware display of the
       chip chosen tells which chip it read (the second is not mapped and
       leaves the cleared record). */
    chip.poke(zsim::REGISTERS, zsim::PceMonitor::kEvents + 4, 1u << 28);
    ZVUI_PceTestChips(2);
    EXPECT_EQ(ZV_OK, dialogue("1\n3\n0\n2\n4\n"));
    std::string out = take();
    std::size_t prompts = 0;
    for (std::size_t at = out.find("Enter Zelvane number 1 - 2 \n"); at != std::string::npos;
         at = out.find("Enter Zelvane number 1 - 2 \n", at + 1))
        prompts++;
    EXPECT_EQ(3u, prompts);
    EXPECT_NE(std::string::npos, out.find(" Display all events HW configurations "));
    EXPECT_NE(std::string::npos, out.find("event number 1:\nParser event\n"));

    EXPECT_EQ(ZV_OK, dialogue("1\n1\n4\n"));
    out = take();
    EXPECT_NE(std::string::npos, out.find("event number 1:\nClassifier event\n"));
}

TEST_F(ZeltoolsPce, TheEndOfInputEndsTheDialogueAndEveryPrompt)
{
    for (const char *typed : {"", "2\n1\n1\n1\n", "2\n1\n2\n1\n", "2\n1\n2\n1\n1\n1\n", "1\n"}) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(ZV_OK, dialogue(typed));
        take();
    }
}

TEST_F(ZeltoolsPce, HelpAndWordsOfTheCommand)
{
    EXPECT_EQ(ZV_OK, call("pce -sh"));
    EXPECT_NE(std::string::npos, take().find("initializes, config and display the PCE monitor options"));
    EXPECT_EQ("ZV_ERR_OUT_OF_RANGE", status_name(call("pce now")));
    EXPECT_NE(std::string::npos, take().find("ERROR: Parsing Failed"));
}

TEST_F(ZeltoolsPce, TheQuitItemEndsTheProcessWithStatusOne)
{
    EXPECT_EXIT(
        {
            type("3\n");
            call("pce");
        },
        testing::ExitedWithCode(1), "");
}

} // namespace pce_tests
