// The utility library beside a running driver: after bridgedemo's system
// init and commit, lines typed on standard input are run one by one through
// ZVU_ZeltoolsCall with the library's default sink (standard output), as a
// debug console would; they read the chip through the same mapping the driver
// uses and find what the commit wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "system/system_fixture.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zsim.h"

namespace {

class ZeltoolsOnTheDriver : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ZVUI_OutputTestReset(); /* no sink: standard output */
        saved_stdin_ = dup(STDIN_FILENO);
    }

    void TearDown() override
    {
        if (saved_stdin_ >= 0) {
            dup2(saved_stdin_, STDIN_FILENO);
            close(saved_stdin_);
        }
        clearerr(stdin);
        ZVUI_OutputTestReset();
        SystemTest::TearDown();
    }

    /* Standard input from a pipe holding `text`, then closed. */
    void type(const std::string &text)
    {
        int p[2];
        ASSERT_EQ(0, pipe(p));
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(p[1], text.data(), text.size()));
        close(p[1]);
        dup2(p[0], STDIN_FILENO);
        close(p[0]);
        clearerr(stdin);
    }

    /* Every line of standard input through ZVU_ZeltoolsCall: "zeltools> <line>",
       what the command printed on standard output, and its status in hex. */
    static std::string run_stdin()
    {
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        std::string statuses;
        char line[256];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            line[std::strcspn(line, "\n")] = '\0';
            std::printf("zeltools> %s\n", line);
            const ZV_status s = ZVU_ZeltoolsCall(line);
            std::printf("[%08x]\n", static_cast<unsigned>(s));
        }
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    int saved_stdin_ = -1;
};

TEST_F(ZeltoolsOnTheDriver, TypedLinesReadWhatTheCommitWrote)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZVL_RegBaseGet(0), ZVUI_ZelvaneRegBaseGet(0));

    /* A thread-arbiter base the commit published. */
    ZV_U32 n = 0;
    while (n < 512 && chip.peek(zsim::REGISTERS, 0x1000 + 4 * n) == 0)
        n++;
    ASSERT_LT(n, 512u) << "the commit published no base";
    const ZV_U32 base = chip.peek(zsim::REGISTERS, 0x1000 + 4 * n);
    const ZV_U32 registers = chip.layout().bus[zsim::REGISTERS].start;
    const ZV_U32 word = registers + 0x1000 + 4 * n;

    char lines[256];
    std::snprintf(lines, sizeof lines, "md b%u :4\nmc b%u 0x%x ffffffff\nmc 0x%x 0 ffffffff\nmap MAP_TA_BASE_RAM\n", n, n,
                  base, word);
    type(lines);

    char expected[1024];
    std::snprintf(expected, sizeof expected,
                  "zeltools> md b%u :4\n"
                  "\n0x%08x:  0x%08x\n\n"
                  "[00000000]\n"
                  "zeltools> mc b%u 0x%x ffffffff\n"
                  "\nAddr: 0x%08x  Value: 0x%08x  Mask: 0xffffffff  PASSED\n\n\n"
                  "[00000000]\n"
                  "zeltools> mc 0x%x 0 ffffffff\n"
                  "\nAddr: 0x%08x  Value: 0x00000000  Mask: 0xffffffff  FAILED 0x%08x\n\n\n"
                  "[00000000]\n"
                  "zeltools> map MAP_TA_BASE_RAM\n"
                  "MAP_TA_BASE_RAM - 0x%08x\n\n"
                  "[00000000]\n",
                  n, word, base, n, base, word, base, word, word, base, registers + 0x1000);
    EXPECT_EQ(expected, run_stdin());
}

TEST_F(ZeltoolsOnTheDriver, ACoreDumpOfTheLiveChipLeavesTheLockFree)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_TRUE(lock_free());

    char dir[] = "/tmp/zeltools_core_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string name = std::string(dir) + "/live.elf";
    type("core " + name + "\n");
    const std::string said = run_stdin();
    EXPECT_NE(std::string::npos, said.find("\n\nCore Dump finished successfully !\n\n")) << said.substr(0, 400);
    EXPECT_NE(std::string::npos, said.find("[00000000]\n"));
    std::remove(name.c_str());
    rmdir(dir);

    /* The dump takes no driver lock: it leaves the registry lock free, and
       the next driver call goes through at once. */
    ASSERT_TRUE(lock_free()) << "the registry lock is still held after the dump";
    ZV_U32 bytes = 0;
    EXPECT_EQ(ZV_OK, ZV_MemoryAvailable(0, 1, 0, &bytes));
    EXPECT_TRUE(lock_free());
}

} // namespace
