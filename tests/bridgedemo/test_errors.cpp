// The error discipline: a failing call prints the driver's ERR line, the
// step's text and the error's name, releases the driver and exits with 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "bridgedemo_fixture.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_sys_commit.h"
#include "core/zvi_registry.h"

namespace {

/* In a death test's child: the program's output to standard error (where
   the test reads it), and the driver state told at exit. */
void watch_exit()
{
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::atexit([] { std::fprintf(stderr, "[driver state %x]\n", ZVI_RegistryGlobalLockState()); });
}

void fail_allocations(ZV_U32, const char *)
{
    for (ZV_U32 vbank = 0; vbank < 64; vbank++)
        ZVI_MemoryTestFailAfter(vbank, 0);
}

using ErrorsDeathTest = BridgedemoTest;

TEST_F(ErrorsDeathTest, AFailingCallEndsTheProgramReleased)
{
    GTEST_FLAG_SET(death_test_style, "fast"); /* re-exec is not available under qemu-user */
    struct Case {
        const char *what;
        void (*run)();
        const char *expected; /* after the ERR line */
    };
    const Case cases[] = {
        {"ZV_DriverInit",
         [] {
             (void)ZV_DriverInit();
             ZVE_StartUp();
         },
         " ZV_DriverInit\\(\\)\n ZV_ERR_ZDRV_ALREADY_INITIALIZED\n"},
        {"ZV_SysCommit",
         [] {
             ZVI_SysCommitObserverSet(fail_allocations);
             ZVE_StartUp();
         },
         " ZV_SysCommit\n ZV_ERR_[A-Z_]+\n"},
        {"ZV_ChannelCreate",
         [] {
             ZVE_StartUp();
             dev_enet = port_enet; /* not a device */
             ZVE_CreateFastEnetRxTxChannel();
         },
         " ZV_Channel_Create\\(\\) Fast RX\n ZV_ERR_[A-Z_]+\n"},
        {"ZV_IwSystemBuild",
         [] {
             ZVE_StartUp();
             iw_sys = port_enet; /* not a system */
             ZVE_BuildSystem();
         },
         " ZV_IwSystemBuild\n ZV_ERR_[A-Z_]+\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                watch_exit();
                c.run();
            },
            ::testing::ExitedWithCode(1),
            std::string("ERR [^\n]+:[A-Za-z_0-9]+:[0-9]+ - ZV_ERR_[A-Z_]+\n(ERR [^\n]*\n)*") + c.expected +
                "\\[driver state 0\\]\n");
    }
}

TEST_F(ErrorsDeathTest, TheSecondCheckAbortsTheTest)
{
    GTEST_FLAG_SET(death_test_style, "fast"); /* re-exec is not available under qemu-user */
    EXPECT_EXIT(
        {
            watch_exit();
            ZVE_StartUp();
            ZVE_TerminateOnErrorL(ZV_STATUS_OF(ZV_ERR_NULL_PTR), "ZV_IwPortStatistics()");
        },
        ::testing::ExitedWithCode(1),
        "^\nTest Abort ZV_IwPortStatistics\\(\\) ZV_ERR_NULL_PTR 0x[0-9a-f]+\nTest Failed\n\\[driver state 0\\]\n$");
}

/* A status of another error space has a code beyond the driver's name
   table: it is named by the driver's status text. */
TEST_F(ErrorsDeathTest, AStatusOfAnotherSpaceIsNamedByItsStatusText)
{
    GTEST_FLAG_SET(death_test_style, "fast"); /* re-exec is not available under qemu-user */
    EXPECT_EQ(std::string("ZV_ERR_NULL_PTR"), ZVE_ErrorName(ZV_STATUS_OF(ZV_ERR_NULL_PTR)));
    EXPECT_EQ(std::string(ZV_ErrorString(0xFC100044u)), ZVE_ErrorName(0xFC100044u));
    const std::string expected = std::string("^ step\n ") + ZV_ErrorString(0xFC100044u) + "\n\\[driver state 0\\]\n$";
    EXPECT_EXIT(
        {
            watch_exit();
            terminate_on_error(0xFC100044u, "step");
        },
        ::testing::ExitedWithCode(1), expected);
}

TEST_F(ErrorsDeathTest, AStatusWithoutTheTopSixBitsPasses)
{
    for (ZV_status s : {0u, 1u, 0x7C000000u, 0xF8FFFFFFu, 0xFBFFFFFFu, 0x0C30001Au}) {
        const std::string out = captured([s] {
            terminate_on_error(s, "step");
            ZVE_TerminateOnErrorL(s, "step");
        });
        EXPECT_EQ("", out) << std::hex << s;
    }
}

} // namespace
