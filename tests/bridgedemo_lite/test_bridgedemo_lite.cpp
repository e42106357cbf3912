// bridgedemo-lite on the reduced variant's simulated board: the same
// transcript as bridgedemo's, the packet side on the parameter bus, ports 28
// and 29, the board's capability and the utility library's chip type and
// serial count.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bridgedemo_fixture.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "zsim_board_serdes.h"
#include "zvx_board_internal.h"

#include "zeltools/zelvane3/zvu_aa.h"

extern "C" ZV_U32 ZVUI_GetChipType(void);

namespace {

class Lite : public BridgedemoTest {};

TEST_F(Lite, TheKeysPrintBridgedemosTranscriptWithOneFigureForPacketAndParameterBus)
{
    const std::string golden = ZVE_TestReadFile(std::string(ZVE_GOLDEN_DIR) + "/f_z_1_s_a_x_q.txt");
    ASSERT_FALSE(golden.empty());
    for (const char *keys : {"f\nz\n1\ns\na\nx\nq\n", "f\nz\n1\ns\na\nx\n"}) {
        SCOPED_TRACE(keys);
        int status = -1;
        const std::string out = run_main(keys, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(golden, ZVE_TestNormalised(out));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Packet bus bytes left = (\d+)\nParam bus bytes left = (\d+)\n)")));
        EXPECT_EQ(m[1], m[2]);
        EXPECT_NE("0", m[1].str());
    }
}

/* The reduced board's context: bus 0 for the virtual buses the development
   board keeps on the packet bus; only virtual bus 1 names bus 1. */
TEST_F(Lite, TheContextPlacesThePacketSideOnTheParameterBus)
{
    EXPECT_EQ("\n", start_up()); /* the default trace enable's blank line */
    const ZV_context &c = ZVE_SystemContext();
    const std::vector<std::pair<ZV_U8, std::vector<ZV_U32>>> table = {
        {0, {0, 10, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 25, 26, 32, 35,
             44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54}},
        {1, {1}},
        {2, {2, 8, 9, 19, 24, 28}},
        {3, {3, 4, 5, 11}},
        {5, {6, 7, 27, 29, 30, 31, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43}},
    };
    unsigned seen = 0;
    for (const auto &[bus, vbuses] : table)
        for (ZV_U32 v : vbuses) {
            SCOPED_TRACE(v);
            EXPECT_EQ(bus, c.bus_bank[v].bus);
            EXPECT_EQ(0, c.bus_bank[v].bank);
            seen++;
        }
    EXPECT_EQ(ZV_VIRTUAL_BUSES, seen);
    EXPECT_EQ(3u, c.max_qnodes);
    EXPECT_EQ(4u, c.max_pools);
}

TEST_F(Lite, PortsTwentyEightAndTwentyNineOnTheSingleLaneSerdes)
{
    EXPECT_EQ("\n", start_up()); /* the default trace enable's blank line */
    EXPECT_EQ(0x0C30001Cu, port_enet);
    EXPECT_EQ(0x0C30001Du, port_hier_enet);
    EXPECT_FALSE(ZV_ERROR_P(dev_enet));
    EXPECT_FALSE(ZV_ERROR_P(dev_hier_enet));
    EXPECT_EQ(11u, current_configuration);
    EXPECT_EQ(1, serdes_loopback_mode[0]); /* the fast port's lane in loopback */
    EXPECT_EQ(0, serdes_loopback_mode[1]);

    /* The board without a packet bus: the bus-available capability says so. */
    for (const auto &[bus, available] : {std::pair<ZV_U32, ZV_U32>{0, 1}, {1, 0}, {2, 1}, {3, 1}}) {
        ZV_U32 v = 0xFF;
        ASSERT_EQ(ZV_OK, ZVI_CapabilityReadIndexed(0, ZVI_CAP_BUS_AVAILABLE, bus, &v));
        EXPECT_EQ(available, v) << bus;
    }
    EXPECT_EQ(8u, ZVUI_GetChipType());
    ZVUI_UpdateNumOfSerials();
    EXPECT_EQ(94u, zvu_serials_number) << "the chip lacks ZSE2";
}

using LiteDeathTest = Lite;

TEST_F(LiteDeathTest, ARefusedBoardConfigurationEndsTheProgramReleased)
{
    GTEST_FLAG_SET(death_test_style, "fast"); /* re-exec is not available under qemu-user */
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            setvbuf(stdout, nullptr, _IONBF, 0);
            std::atexit([] { std::fprintf(stderr, "[driver state %x]\n", ZVI_RegistryGlobalLockState()); });
            zsim::Chip::instance().block<zsim::Serdes>().quad_ready(2).never();
            ZVE_StartUp();
        },
        ::testing::ExitedWithCode(1),
        "ERR [^\n]+zvx_serdes:ZVX_SerdesSetQuadLane:[0-9]+ - ZV_ERR_SERDES_INIT\n"
        " ZVX_CONFIGURE_2UPI_1XGI_10SGMII\\(\\)\n ZV_ERR_SERDES_INIT\n\\[driver state 0\\]\n");
}

} // namespace
