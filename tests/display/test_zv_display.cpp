// ZV_Display: the public entry point of the displays, around the driver's
// life cycle on the simulated chip.
#include <cstring>
#include <string>
#include <vector>

#include "core/zvi_display.h"
#include "core/zvi_registry.h"
#include "support/error_capture.h"
#include "zdrv.h"
#include "zsim_fixture.h"
#include "zsim_semaphores.h"

namespace {

// Drives ZV_Display on the simulated chip before driver init, after it and in later driver states,
// checking the status, the raised errors, the text written and the release of the lock. Once the
// driver is initialised, the call selects the given destination, writes one fixed line and still
// returns an error status. The destination stays selected after the return, so tests with local
// buffers must not leave them in use.
const std::string kLine = " ZV_Display requires MODULE_DUMP: \n";
constexpr ZV_status kNeedsDumpModule = ZV_STATUS_OF(ZV_ERR_DISPLAY_REQUIRE_MODULES_DUMP_AND_DISPLAY);

class ZvDisplay : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ZVI_DumpStateDelete(nullptr);
    }
    // Release has to succeed even in the test that never initialised the driver, and it runs while
    // the simulated chip still exists.
    void TearDown() override
    {
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());
        ZVI_DumpStateDelete(nullptr);
        SimTest::TearDown();
    }
    void init()
    {
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        // Drops anything recorded during init, so raised holds just the errors of the calls under
        // test.
        raised.clear();
    }
    // Semaphore 4 is the hardware side of the lock that ZV_Display takes.
    bool lock_free() { return !chip.block<zsim::HwSemaphores>().held(4); }
    /* The errors raised during the test, in order. */
    zdrv_test::ErrorCapture raised;
};

TEST_F(ZvDisplay, BeforeDriverInitFailsWithoutTouchingTheLock)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_Display(0, 5, 0, nullptr));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    // No poll at all means the call failed before it tried the lock, rather than taking and
    // releasing it.
    EXPECT_EQ(0u, chip.block<zsim::HwSemaphores>().polls(4));
    ASSERT_EQ(1u, raised.size());
    EXPECT_EQ("../sources/core/zvi_display", raised[0].file);
    EXPECT_EQ("ZV_Display", raised[0].function);
    EXPECT_EQ(unsigned(ZV_ERR_ZDRV), raised[0].code);
}

TEST_F(ZvDisplay, AfterInitWritesItsOneLineAndReportsTheMissingModule)
{
    init();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(kNeedsDumpModule, ZV_Display(0, 5, 0, nullptr));
    EXPECT_EQ(kLine, ::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(lock_free());
    ASSERT_EQ(1u, raised.size());
    EXPECT_EQ("../sources/core/zvi_display", raised[0].file);
    EXPECT_EQ("ZV_Display", raised[0].function);
    EXPECT_EQ(unsigned(ZV_ERR_DISPLAY_REQUIRE_MODULES_DUMP_AND_DISPLAY), raised[0].code);
}

TEST_F(ZvDisplay, TheDestinationStaysInForceForLaterLines)
{
    init();
    char buffer[4096];
    // The fill has no zero byte, so the string comparisons below only end correctly if the sink
    // wrote its own zero.
    memset(buffer, 0x55, sizeof buffer);
    const ZV_display_destination destination = {1, nullptr, buffer, sizeof buffer};
    ::testing::internal::CaptureStdout();
    /* The chip, command and flags are not used: any value does. */
    EXPECT_EQ(kNeedsDumpModule, ZV_Display(3, 0x24000000, 8, &destination));
    // Called directly after ZV_Display has returned, this line still reaches both sinks and
    // follows the first one in the buffer.
    ZVI_UintDisplay(2, "Pool handle", 0x24000000);
    const std::string pool = "         Pool handle: 0x24000000\n";
    EXPECT_EQ(kLine + pool, ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(kLine + pool, std::string(buffer));

    /* Standard output off: only the buffer. */
    const ZV_display_destination quiet = {0, nullptr, buffer, sizeof buffer};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(kNeedsDumpModule, ZV_Display(0, 5, 0, &quiet));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    // Selecting the same buffer again starts at its beginning, and the new zero hides the rest of
    // the older text.
    EXPECT_EQ(kLine, std::string(buffer));
    EXPECT_EQ(kLine.size(), ZVI_DumpTerminate());
    const ZV_display_destination nowhere = {0, nullptr, nullptr, 0};
    // The buffer is local, so it is deselected before the test returns.
    ZVI_DumpInitialize(&nowhere);
}

TEST_F(ZvDisplay, ServesEveryInitialisedStateAndTheRegistryDumpRecord)
{
    init();
    ZVI_registry *r = ZVI_RegistryGlobalLockGet();
    /* The record that ZV_SysInit keeps in the registry takes over from the
       module's own state. */
    auto *record = ZVI_DumpStateNew();
    ASSERT_NE(nullptr, record);
    r->dump = record;
    char buffer[128] = {};
    const ZV_display_destination destination = {0, nullptr, buffer, sizeof buffer};
    for (ZV_U32 state : {ZVI_STATE_DRIVER_INIT, ZVI_STATE_SYS_COMMIT, ZVI_STATE_COMMIT_FAILED}) {
        SCOPED_TRACE(state);
        ZVI_RegistryGlobalLockStateSet(state);
        // Clears the text of the previous round, so a call that writes nothing cannot pass.
        buffer[0] = '\0';
        EXPECT_EQ(kNeedsDumpModule, ZV_Display(0, 5, 0, &destination));
        EXPECT_EQ(kLine, std::string(buffer));
        // The record's pointer has moved on to the ending zero, where the next line would start.
        EXPECT_EQ(buffer + kLine.size(), record->buffer);
        EXPECT_EQ(ZV_U32(kLine.size()), record->count);
        EXPECT_TRUE(lock_free());
    }
    // Puts back the state that init left, so the release in TearDown starts from there.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
    // Detached first, so the registry never points to a deleted record.
    r->dump = nullptr;
    ZVI_DumpStateDelete(record);
}

} // namespace
