// The utility library of the reduced chip (chip type 8: no packet bus, no
// engine groups 2 and 3): siu2 and zse2 stay 0, freq shows no figure for the
// packet bus and refuses to change it, and the screens redraw their fixed
// line counts.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "dialogue_fixture.h"
#include "zsim_code_memory.h"
#include "zsim_utilisation.h"

namespace lite_tests {

using Monitors = zsim::UtilisationMonitors;

std::string screens_text;
int screens_seen = 0;

/* Keeps the text and interrupts the command after its second screen. */
int stop_at_second_screen(const char *text)
{
    screens_text += text;
    if (std::strstr(text, "\nZBUS ") && ++screens_seen == 2)
        std::raise(SIGINT);
    return static_cast<int>(std::strlen(text));
}

class ZeltoolsLite : public ZeltoolsDialogueTest {
protected:
    std::string two_screens(const std::string &line)
    {
        screens_text.clear();
        screens_seen = 0;
        ChangeDumpFunction(stop_at_second_screen);
        EXPECT_EQ(ZV_OK, call(line));
        return screens_text;
    }
    /* The lines a command moves the cursor up between two screens. */
    std::size_t lines_up(const std::string &line)
    {
        const std::string text = two_screens(line);
        std::size_t up = 0;
        for (std::size_t at = text.find("\033[1A\r"); at != std::string::npos; at = text.find("\033[1A\r", at + 1))
            up++;
        return up;
    }
};

TEST_F(ZeltoolsLite, TheReducedChipHasNoPacketBusNorSecondSecurityEngine)
{
    ASSERT_EQ(8u, ZVUI_GetChipType());
    Monitors &m = chip.block<Monitors>();
    m.set(Monitors::kZse2, 0x088113EA, 0, 0, 50 * 1024, 100);
    m.set(Monitors::kSiu2, 0x622F77EA, 10 * 1024, 100, 20 * 1024, 100);
    m.set(Monitors::kSiu1, 0x622F77EA, 10 * 1024, 100, 20 * 1024, 100);
    ZVU_util_record r;
    std::memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(ZV_OK, ZVU_UTIL(0, 0, ZVU_UTIL_ALL_BUS, &r));
    EXPECT_EQ(0u, r.zse2);
    const ZV_U8 zero[6] = {};
    EXPECT_EQ(0, std::memcmp(zero, r.controller + 6, 6));
    EXPECT_EQ(0, std::memcmp(zero, r.bus + 3, 3));
    EXPECT_EQ(30, r.controller[0]);
    EXPECT_TRUE(m.controls(Monitors::kSiu2).empty());
    EXPECT_TRUE(m.controls(Monitors::kZse2).empty());
}

TEST_F(ZeltoolsLite, FreqLeavesThePacketBusAlone)
{
    EXPECT_EQ(ZV_OK, call("freq status"));
    EXPECT_EQ("bus  PARAMETER\t: 200 Mhz\nbus  PACKET\t:bus  INTERNAL\t: 250 Mhz\nbus  MIPS\t: 400 Mhz\n"
              "bus  INTERNAL\t: 250 Mhz\n\n",
              take());
    const std::size_t writes = chip.writes().size();
    EXPECT_EQ("ZV_ERR_OUT_OF_RANGE", status_name(call("freq change 1 100")));
    EXPECT_EQ("ERROR: LITEB doesn't have PACKET bus\n", take());
    EXPECT_EQ(writes, chip.writes().size());
}

TEST_F(ZeltoolsLite, TheScreensRedrawTheirFixedLineCounts)
{
    EXPECT_EQ(40u, lines_up("sysu"));
    EXPECT_EQ(40u, lines_up("sysu -short"));
    EXPECT_EQ(10u, lines_up("zcu"));
    chip.block<zsim::CodeMemory>().set_busy(5, 60);
    const std::string zcu = two_screens("zcu");
    EXPECT_NE(std::string::npos, zcu.find("\nZH1  "));
    EXPECT_EQ(std::string::npos, zcu.find("\nZH2  "));
    EXPECT_NE(std::string::npos, zcu.find("\033[32m  60   \033[0m|"));
}

} // namespace lite_tests
