// ZV_ControlEvents: the transmit-completion bits of the firmware's event word
// by selector and action; ZV_ControlRegister's state before its type.
#define ZVI_SOURCE "../tests/events/test_event_control"
#include <gtest/gtest.h>

#include "core/features/zvi_dps_global.h"
#include "core/zvi_registry_slots.h"
#include "system/system_fixture.h"
#include "zdrv_events.h"

namespace {

// Runs ZV_ControlEvents on a committed chip and reads the effect back from that chip's event word,
// then makes calls before any driver exists to show which error wins. status_of turns a bare error
// code into the status form the calls return.
constexpr ZV_status status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class ControlEvents : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_TRUE(commit()) << std::hex << status();
    }
    ZV_U32 word() { return zvi::find<zvi::slot::DpsGlobal>(0)->event_word; }
};

TEST_F(ControlEvents, SelectorsAndActions)
{
    struct Step {
        ZV_U32 event, selector, action;
        ZV_U32 code; /* 0: ZV_OK */
        ZV_U32 word; /* the class-16 and class-21 bits after the call */
    };
    // The word carries over from row to row, so order matters: selector 16 drives bit 31, 21
    // drives bit 30 and 0 drives both. After both are set, {19, 16, 0} leaves 0x40000000. Refused
    // rows repeat the previous word.
    const Step steps[] = {
        {19, 0, 0, 0, 0},
        {19, 16, 1, 0, 0x80000000u},
        {19, 21, 1, 0, 0xC0000000u},
        {19, 16, 0, 0, 0x40000000u},
        {19, 5, 1, 0, 0x40000000u}, /* another selector changes nothing */
        {19, 0, 2, ZV_ERR_INVALID_EVENT_ACTION, 0x40000000u},
        {18, 16, 1, ZV_ERR_INVALID_EVENT, 0x40000000u},
        {19, 0, 1, 0, 0xC0000000u},
        {19, 21, 0, 0, 0x80000000u},
        {19, 0, 0, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "event " << s.event << " selector " << s.selector << " action " << s.action);
        EXPECT_EQ(s.code ? status_of(s.code) : ZV_status{ZV_OK}, ZV_ControlEvents(0, s.event, s.selector, s.action));
        EXPECT_EQ(s.word, word() & 0xC0000000u);
        // Checked after refused calls too, since an error return must also release the lock.
        EXPECT_TRUE(lock_free());
    }
    EXPECT_EQ(status_of(ZV_ERR_ZELVANE), ZV_ControlEvents(1, 19, 16, 1));
}

class ControlBeforeInit : public SystemTest {};

TEST_F(ControlBeforeInit, StateIsCheckedBeforeTheType)
{
    // The unary plus turns the lambda into a function pointer, which reinterpret_cast needs.
    const ZV_callback f = reinterpret_cast<ZV_callback>(+[] {});
    EXPECT_EQ(status_of(ZV_ERR_ZELVANE), ZV_ControlEvents(0, 19, 16, 1)); /* no driver: no chip */
    for (ZV_callback_id t : {0u, 18u, 44u})
        EXPECT_EQ(status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ControlRegister(t, f)) << t;
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // 18 and 29 are gaps inside the range; 32 is the first number past 31, the last type accepted.
    for (ZV_callback_id t : {18u, 29u, 32u, 44u})
        EXPECT_EQ(status_of(ZV_ERR_INVALID_EVENT), ZV_ControlRegister(t, f)) << t;
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(31, f));
    EXPECT_TRUE(lock_free());
}

} // namespace
