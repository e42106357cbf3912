#include "bridgedemo_fixture.h"

#include <unistd.h>

#include "core/zvi_registry.h"
#include "zve_sim.h"

void BridgedemoTest::SetUp()
{
    ZVE_SimStart();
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
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(p[1], text.data(), text.size()));
    close(p[1]);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
}

std::string BridgedemoTest::menu(const std::string &keys)
{
    feed_stdin(keys);
    return captured([] { ZVE_CLI(); });
}
