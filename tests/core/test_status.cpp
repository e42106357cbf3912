// Status words, error names, error spaces and the debug-callback slots.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/zvi_status.h"
#include "support/error_capture.h"
#include "zvl_platform.h"

namespace {

// The debug slots and the error table are globals shared by the whole process, so each test starts
// with empty slots and a freshly set up table. Teardown empties the slots again, or a callback
// left by one test would still be called in the next.
class Status : public ::testing::Test {
protected:
    void SetUp() override
    {
        zvi_debug_registry = {};
        ZVI_ErrorSpaceInit();
    }
    void TearDown() override { zvi_debug_registry = {}; }
};

TEST_F(Status, DebugCallbackReturnsTheErrorStatusAndTellsSlotZero)
{
    zdrv_test::ErrorCapture heard;
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, nullptr)); /* slot 0 empty */
    // 1048 is 0x418, and the status is that code under the six set top bits, 0xFC000000. The
    // status comes back the same whether or not slot 0 holds a callback.
    EXPECT_EQ(0xFC000418u, ZVI_DebugCallback("../sources/core/x", "f", 12, 1048));
    EXPECT_EQ(0u, heard.size());
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, zdrv_test::ErrorCapture::callback()));
    EXPECT_EQ(0xFC000418u, ZVI_DebugCallback("../sources/core/x", "f", 12, 1048));
    EXPECT_EQ(1u, heard.size());
    EXPECT_EQ("../sources/core/x", heard.last().file);
    EXPECT_EQ("f", heard.last().function);
    EXPECT_EQ(12u, heard.last().line);
    EXPECT_EQ(1048u, heard.last().code);
    /* A code with a space: the low 26 bits pass into status and callback. */
    EXPECT_EQ(0xFC300005u, ZVI_DebugCallback("a", "b", 1, (3u << 20) | 5));
    EXPECT_EQ((3u << 20) | 5, heard.last().code);
    // Even code 0 gives an error status, so a caller cannot take the result for ZV_OK.
    EXPECT_TRUE(ZV_ERROR_P(ZVI_DebugCallback("a", "b", 1, 0)));
}

TEST_F(Status, ErrorStringNamesRegisteredCodesAndFallsBackOtherwise)
{
    struct Case {
        ZV_status status;
        const char *name;
    };
    // The space number starts at bit 20 and the code sits below bit 18: 0xFC100044 is code 0x44 of
    // space 1. The fallback text prints both parts, the code as eight hex digits.
    const Case cases[] = {
        {ZV_OK, "ZV_OK"},
        {0xFC000011u, "ZV_ERR_ZDRV"},
        {0xFC000418u, "ZV_ERR_INCORRECT_REGISTRY_STATE"},
        {0xFC000938u, "ZV_ERR_PCE_RULE_RESULT_FLOW_MIRROR_ILLEGAL_VALUE"},
        {0xFC000939u, "ERROR I0:0x00000939"}, /* the sentinel is not a code */
        {0xFC100044u, "ZVI_REGISTRY_PRECEDENCE_LOCK_LAST"},
        {0xFC100045u, "ERROR I1:0x00000045"},
        {0xFC500003u, "ERROR I5:0x00000003"}, /* space not registered */
        {0xFC0C0011u, "ZV_ERR_ZDRV"},         /* bits 19-18 are ignored */
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.name, ZV_ErrorString(c.status)) << std::hex << c.status;
}

TEST_F(Status, RegisteredSpaceNamesOnlyItsOwnCodes)
{
    // Static because the table keeps the pointer to this array and can outlive the test body.
    static const char *const names[] = {"APP_A", "APP_B", "APP_C"};
    ZVI_error_spaces *spaces = ZVI_ErrorSpacesGet();
    // Three names cover codes 0 to 2, so code 3 equals the count and must fall back rather than
    // read past the array. The registered count of 3 is what brings index 2 into use.
    spaces->space[2] = {3, names};
    spaces->registered = 3;
    EXPECT_STREQ("APP_C", ZV_ErrorString(0xFC200002u));
    EXPECT_STREQ("ERROR I2:0x00000003", ZV_ErrorString(0xFC200003u));
}

/* A reader without the lock while the table is set up again (every driver
   init does): a driver code is named throughout, and a registered space's
   code is named by its own table or not at all. */
TEST_F(Status, NamesStayWholeWhileTheTableIsSetUpAgain)
{
    static const char *const names[] = {"APP_A", "APP_B", "APP_C"};
    ZVI_ErrorSpaceInit();
    std::atomic<bool> stop{false};
    std::atomic<unsigned> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            if (std::string(ZV_ErrorString(0xFC00090Bu)) != "ZV_ERR_LOCK")
                torn++;
            // Both answers are right here, because the lookup can fall between the fresh set-up
            // and the moment space 2 is published again. Another name or a mixed text counts as
            // torn.
            const std::string app = ZV_ErrorString(0xFC200001u);
            if (app != "APP_B" && app != "ERROR I2:0x00000001")
                torn++;
            reads++;
        }
    });
    // Goes on past 20000 rounds until the reader has made 1000 passes, so a reader thread that
    // starts late cannot let the test pass without any overlap.
    for (int i = 0; i < 20000 || reads < 1000; i++) {
        ZVI_ErrorSpaceInit();
        ZVI_error_spaces *spaces = ZVI_ErrorSpacesGet();
        /* As ZV_ErrorRegister publishes a space: the entry, then the count. */
        std::atomic_ref<ZV_U32>(spaces->space[2].count).store(3);
        std::atomic_ref<const char *const *>(spaces->space[2].names).store(names);
        // Stored last, so a reader that sees three spaces finds the entry already filled. The
        // stores are atomic because the reader may load the same words at that moment.
        std::atomic_ref<ZV_U32>(spaces->registered).store(3);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(0u, torn.load());
}

TEST_F(Status, FallbackTextBelongsToTheCallingThread)
{
    const char *mine = ZV_ErrorString(0xFC700001u);
    std::string theirs_text;
    const char *theirs = nullptr;
    std::thread t([&] {
        theirs = ZV_ErrorString(0xFC700002u);
        // Copied inside the thread, since its text may be gone once the thread ends. After the
        // join the pointer is only compared, not read through.
        theirs_text = theirs;
    });
    t.join();
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ("ERROR I7:0x00000001", mine);
    EXPECT_EQ("ERROR I7:0x00000002", theirs_text);
}

TEST_F(Status, ControlRegisterTakesDebugSlotsAnyTimeAndRefusesBadTypes)
{
    const ZV_callback f = zdrv_test::ErrorCapture::callback();
    // Types 36 to 43 map to slots 0 to 7 by subtracting 36, so type 40 below is slot 4.
    for (ZV_callback_id t = 36; t <= 43; t++) {
        EXPECT_EQ(ZV_OK, ZV_ControlRegister(t, f));
        EXPECT_EQ(f, zvi_debug_registry.slot[t - 36]);
    }
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(40, nullptr));
    EXPECT_EQ(nullptr, zvi_debug_registry.slot[4]);
    // Empties the slots so the refusals below do not reach the callback just stored.
    zvi_debug_registry = {};
    /* Every other type needs an initialised driver: the state is checked
       before the type, so refused types are refused for the state first. */
    const ZV_callback_id event_types[] = {0, 18, 29, 32, 44, 1000};
    for (ZV_callback_id t : event_types)
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ControlRegister(t, f)) << t;
}

TEST_F(Status, DefaultsFillOnlyEmptySlots)
{
    const ZV_callback mine = zdrv_test::ErrorCapture::callback();
    // A callback set before the defaults are filled in must survive. Slots 4 and 7 have no default
    // and stay empty.
    zvi_debug_registry.slot[0] = mine;
    ZVI_RegisterDebugCallbacks();
    EXPECT_EQ(mine, zvi_debug_registry.slot[0]);
    EXPECT_EQ(reinterpret_cast<ZV_callback>(ZVL_CallTraceCallback), zvi_debug_registry.slot[1]);
    EXPECT_EQ(reinterpret_cast<ZV_callback>(ZVL_AllocationCallback), zvi_debug_registry.slot[2]);
    EXPECT_EQ(reinterpret_cast<ZV_callback>(ZVL_MessageLogCallback), zvi_debug_registry.slot[3]);
    EXPECT_EQ(nullptr, zvi_debug_registry.slot[4]);
    EXPECT_EQ(reinterpret_cast<ZV_callback>(ZVI_TraceInitDefault), zvi_debug_registry.slot[5]);
    EXPECT_EQ(reinterpret_cast<ZV_callback>(ZVL_DebugAreaCallback), zvi_debug_registry.slot[6]);
    EXPECT_EQ(nullptr, zvi_debug_registry.slot[7]);
}

TEST_F(Status, ForwardersCallTheirSlotOrDoNothing)
{
    EXPECT_EQ(0u, ZVI_ZdrvNcmErrorCallback(1, 2, 3, 4));
    EXPECT_EQ(0u, ZVI_ZdrvAttachCallback("f", "g", 1));
    // Static, because a lambda turned into a plain function pointer cannot capture a local. It is
    // reset by hand since it keeps its value if the test runs again in the same process.
    static int ncm_calls;
    ncm_calls = 0;
    zvi_debug_registry.slot[7] = reinterpret_cast<ZV_callback>(+[](ZV_U32 a, ZV_U32, ZV_U32, ZV_U32 d) -> ZV_U32 {
        // Adds the first and last arguments, 1 + 4 = 5, to show that they arrive in their places.
        // The 99 returned must not reach the forwarder's caller.
        ncm_calls += (int)(a + d);
        return 99;
    });
    EXPECT_EQ(0u, ZVI_ZdrvNcmErrorCallback(1, 2, 3, 4)); /* always 0 */
    EXPECT_EQ(5, ncm_calls);
}

TEST(DefaultCallbacks, ErrorCallbackIsSilentForRoutineCodesAndNamesTheRest)
{
    testing::internal::CaptureStdout();
    ZVL_FileLineErrorCallback("p", "f", 3, ZV_ERR_EVENT_QUEUE_EMPTY);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    testing::internal::CaptureStdout();
    ZVL_FileLineErrorCallback("../sources/core/zvi_registry", "ZVI_X", 77, 1048);
    EXPECT_EQ("\nZVI_ERROR in...File = ../sources/core/zvi_registry \nFunction = ZVI_X \nLine = 77 \nError_Id = 1048 "
              "\nError Name:  ZV_ERR_INCORRECT_REGISTRY_STATE\n",
              testing::internal::GetCapturedStdout());
}

TEST(DefaultCallbacks, DebugAreaPrintsWholeWordsFourToALine)
{
    // Bytes 0 to 19 make the word order visible: the first word prints as 00010203, lowest address
    // first, on any host. Twenty bytes are five words, so four fill the first line and the fifth
    // starts a second one at address a + 16.
    alignas(4) unsigned char area[20];
    for (int i = 0; i < 20; i++)
        area[i] = (unsigned char)i;
    const uintptr_t a = reinterpret_cast<uintptr_t>(area);
    char head[128], l1[32], l2[32];
    snprintf(head, sizeof head, "\n Zelvane 0, start of debug block 0x%8.8x, size 0x14 bytes\n", (unsigned)a);
    snprintf(l1, sizeof l1, "\n%8.8x: ", (unsigned)a);
    snprintf(l2, sizeof l2, "\n%8.8x: ", (unsigned)(a + 16));
    testing::internal::CaptureStdout();
    ZVL_DebugAreaCallback(0, 20, a);
    EXPECT_EQ(std::string(head) + l1 + "00010203 04050607 08090a0b 0c0d0e0f " + l2 + "10111213 \n",
              testing::internal::GetCapturedStdout());
    testing::internal::CaptureStdout();
    // Six bytes hold one whole word; the two left over are not printed.
    ZVL_DebugAreaCallback(0, 6, a);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(": 00010203 \n"));
}

TEST(DefaultCallbacks, LogAnnouncesOnceAndPrintsOnlyLevelTwo)
{
    testing::internal::CaptureStdout();
    ZVL_MessageLogCallback(1, "quiet");
    ZVL_MessageLogCallback(2, "loud");
    ZVL_MessageLogCallback(2, "er");
    // Three calls give one heading, the level 1 text is dropped, and "loud" and "er" join because
    // no line break is added between messages.
    EXPECT_EQ("\nZDRV Log Messages Enabled\nlouder", testing::internal::GetCapturedStdout());
}

} // namespace
