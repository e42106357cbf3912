// The menu with scripted standard input.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "bridgedemo_fixture.h"
#include "core/zvi_registry.h"

namespace {

constexpr const char *kMenuFirst = "Enter: Enet->HierarchicalEnet: 1-EnetPortDev,";
constexpr const char *kQuit = "************************* Exiting with Driver Release ********************* \n";
constexpr const char *kKill = "************************* Exiting Driver Still Running! ******************* \n";

std::size_t count(const std::string &s, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size()))
        n++;
    return n;
}

class Menu : public BridgedemoTest {
protected:
    void SetUp() override
    {
        BridgedemoTest::SetUp();
        start_up();
    }
};

TEST_F(Menu, QReleasesTheDriverAndEndsTheMenu)
{
    std::string out = menu("q\n");
    EXPECT_EQ(1u, count(out, kMenuFirst));
    EXPECT_EQ(1u, count(out, kQuit));
    EXPECT_EQ(0u, ZVI_RegistryGlobalLockState());

    ASSERT_EQ(0u, out.size() - out.find(kQuit) - std::string(kQuit).size()) << "nothing after the heading";
}

TEST_F(Menu, KLeavesTheDriverRunning)
{
    const std::string out = menu("k\nq\n");
    EXPECT_EQ(1u, count(out, kKill));
    EXPECT_EQ(0u, count(out, kQuit)) << "the menu ended at k";
    EXPECT_EQ(0x20000001u, ZVI_RegistryGlobalLockState());
}

/* An empty line, an unlisted key, a line longer than the key buffer (only
   its first character counts, the rest is dropped whole), then end of
   input, which acts as q. */
TEST_F(Menu, WrongKeysLongLinesAndEndOfInput)
{
    const std::string long_line = "x" + std::string(600, 'q') + "\n";
    const std::string out = menu("\nx\n" + long_line);
    EXPECT_EQ(3u, count(out, "Wrong Key.\n\n"));
    EXPECT_EQ(4u, count(out, kMenuFirst)) << "three wrong keys, then the end of input";
    EXPECT_EQ(1u, count(out, kQuit)) << "end of input is q";
    EXPECT_EQ(0u, ZVI_RegistryGlobalLockState());
}

TEST_F(Menu, MemoryLeftPerBus)
{
    const std::string out = menu("s\n");
    const char *lines[] = {"Packet bus bytes left = ", "Param bus bytes left = ", "Internal bus bytes left = ",
                           "Host bus bytes left = "};
    std::size_t at = out.find("********************* ZVE_ShowAvailableBusesMemory **********************   \n");
    ASSERT_NE(std::string::npos, at);
    for (const char *l : lines) {
        const std::size_t p = out.find(l, at);
        ASSERT_NE(std::string::npos, p) << l;
        at = p;
    }
}

/* The driver displays need a module this build does not carry: each writes
   its note and raises, and the menu carries on. */
TEST_F(Menu, DriverDisplaysReportTheMissingModule)
{
    const std::string out = menu("a\nl\nm\nn\no\np\nr\nk\n");
    EXPECT_EQ(7u, count(out, "ZV_Display requires MODULE_DUMP"));
    EXPECT_EQ(7u, count(out, " - ZV_ERR_DISPLAY_REQUIRE_MODULES_DUMP_AND_DISPLAY\n"));
    EXPECT_EQ(1u, count(out, "********************* ZV_DISPLAY **********************   \n"));
    EXPECT_EQ(1u, count(out, "************************* Hier device FMU ******************* \n"));
    EXPECT_NE(std::string::npos, std::string(charbuff).find("ZV_Display requires MODULE_DUMP"))
        << "the destination's buffer holds the note";
}

/* The receive event's signal interrupts the menu's read: the read is
   retried and the keys after it still count. */
TEST_F(Menu, AnInterruptedReadIsRetried)
{
    int p[2];
    ASSERT_EQ(0, pipe(p));
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
    const pthread_t menu_thread = pthread_self();
    const pid_t tid = gettid();
    std::thread poker([&] {
        /* Wait until the menu sleeps in its read, then signal it. */
        const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
        for (int i = 0; i < 20000; i++) {
            std::ifstream f(stat);
            std::string all;
            std::getline(f, all);
            const std::size_t close_paren = all.rfind(')');
            if (close_paren != std::string::npos && all.size() > close_paren + 2 && all[close_paren + 2] == 'S')
                break;
            usleep(100);
        }
        pthread_kill(menu_thread, ZVE_EVENT_SIGNAL);
        usleep(1000);
        const char keys[] = "x\nk\n";
        (void)!write(p[1], keys, sizeof keys - 1);
        close(p[1]);
    });
    const std::string out = captured([] { ZVE_CLI(); });
    poker.join();
    EXPECT_EQ(1u, count(out, "Wrong Key.\n"));
    EXPECT_EQ(1u, count(out, kKill));
}

/* A flow display prints its eleven counters whatever the read answered. */
TEST_F(Menu, FlowStatisticsOfTheHostAggregation)
{
    const std::string out = menu("8\nk\n");
    EXPECT_EQ(1u, count(out, "************************* Host FlowAgg Stats ****************************** \n"));
    EXPECT_EQ(1u, count(out, "\nAggregation flow statistics of flow (0) (0)\n"));
    for (const char *label : {"Forward Packet:          ", "FBP Drop Packets:        ", "Bad Policer Packets:     "})
        EXPECT_EQ(1u, count(out, std::string(label) + "0000000000000000\n")) << label;
}

using SendDeathTest = Menu;

/* The test frame as dumped before the send: the destination, then the
   template's source address, EtherType and IPv4 header; then its size. A
   send the driver refuses ends the program. */
TEST_F(SendDeathTest, TheDumpPrecedesTheSend)
{
    GTEST_FLAG_SET(death_test_style, "fast"); /* re-exec is not available under qemu-user */
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            ZVE_Send_HostData(0, ZV_DATA_TYPE_IW, 0, enet_dst_mac);
        },
        ::testing::ExitedWithCode(1),
        "^ZV_HostSend \n\n"
        "0x00 0x00 0x00 0x0a 0x00 0x00 0x00 0x00 0x00 0x22 0x22 0x22 0x08 0x00 0x45 0x00 \n"
        "0x00 0x32 0x00 0x00 0x00 0x00 0x40 0x11 0xec 0x57 0x0a 0x00 0x00 0x2c 0x6e 0x17 \n"
        "0x16 0x21 0x04 0x00 0x96 0x50 0x00 0x1e 0xd6 0xfd 0x00 0x00 0x00 0x00 0x00 0x00 \n"
        "(0x00 ){16}\n Data Size = 64 \n"
        "ERR [^\n]+\n ZV_HostSend IW\\(\\)\n ZV_ERR_[A-Z_]+\n$");
}

} // namespace
