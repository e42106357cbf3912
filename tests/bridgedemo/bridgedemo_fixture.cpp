/*
 * Runs the application against the simulator inside the test process, feeding its standard input
 * from a pipe and returning what it prints. SetUp keeps a duplicate of the original standard
 * input, which TearDown puts back after feed_stdin has replaced it. run_main forks instead, so its
 * redirections stay in the child.
 */
#include "bridgedemo_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/zvi_registry.h"
#include "zve_sim.h"

void BridgedemoTest::SetUp()
{
#ifdef ZVE_REDUCED_BOARD
    ZVE_SimStart(true);
#else
    ZVE_SimStart();
#endif
    ZVE_ResetState();
    saved_stdin_ = dup(STDIN_FILENO);
}

void BridgedemoTest::TearDown()
{
    (void)ZV_DriverRelease();
    (void)ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, nullptr);
    ZVE_EventSignalUnblock();
    ZVE_ResetState();
    ZVE_SimStop();
    if (saved_stdin_ >= 0) {
        dup2(saved_stdin_, STDIN_FILENO);
        close(saved_stdin_);
    }
    SimTest::TearDown();
}

std::string BridgedemoTest::start_up()
{
    return captured([] {
        ZVE_EventSignalBlock();
        ZVE_StartUp();
    });
}

std::string BridgedemoTest::post_commit()
{
    return captured([] { ZVE_PostCommit(); });
}

void BridgedemoTest::feed_stdin(const std::string &text)
{
    int p[2];
    ASSERT_EQ(0, pipe(p));
    // Nothing reads yet, so text must fit the pipe's capacity or this write blocks.
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(p[1], text.data(), text.size()));
    // Closing the write end lets the reader meet end of input after the text.
    close(p[1]);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
}

std::string BridgedemoTest::menu(const std::string &keys)
{
    feed_stdin(keys);
    return captured([] { ZVE_CLI(); });
}

std::string BridgedemoTest::run_main(const std::string &keys, int *status)
{
    char path[] = "/tmp/zve_transcript_XXXXXX";
    const int out = mkstemp(path);
    EXPECT_GE(out, 0);
    // Output still buffered here would be copied into the child and land in the transcript.
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        feed_stdin(keys);
        dup2(out, STDOUT_FILENO);
        const int rc = ZVE_Main();
        // _exit flushes no stdio buffers, so the transcript's tail would be lost without this.
        fflush(stdout);
        _exit(rc);
    }
    EXPECT_EQ(child, waitpid(child, status, 0));
    close(out);
    std::string text = ZVE_TestReadFile(path);
    unlink(path);
    return text;
}

std::string ZVE_TestReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ZVE_TestNormalised(std::string s)
{
    // "ERR a.cpp:f:123 - X" becomes "ERR a.cpp:f:N - X".
    s = std::regex_replace(s, std::regex(R"((ERR [^\n]*?:)\d+( - ))"), "$1N$2");
    return std::regex_replace(s, std::regex(R"((bytes left = )\d+)"), "$1N");
}
