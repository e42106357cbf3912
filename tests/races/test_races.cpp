// Calls on other threads while the driver is released: what they read of
// the registry without its lock (the state word, the chip count, the event
// callbacks) is never torn by the release's clearing.
#define ZVI_SOURCE "../tests/races/test_races"
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "system/system_fixture.h"

namespace {

class Races : public SystemTest {};

/* A callback of a type the release clears. */
void racesCallback(ZV_U32, ZV_U32, ZV_U32) {}
constexpr ZV_U32 kClearedType = 0;

/* A reader thread asks what any call asks before it takes the lock while
   the main thread brings the driver up and releases it, three times. The
   words it reads are only ever stored whole: each read is a value the
   driver did hold (under ThreadSanitizer: no race is reported). */
TEST_F(Races, LockFreeReadsDuringReleaseSeeWholeValues)
{
    std::atomic<bool> stop{false};
    std::atomic<unsigned> reads{0};
    std::atomic<bool> torn{false};
    std::thread reader([&] {
        const ZV_handle qnode = zvi::handle_make(ZVI_HANDLE_QNODE, 2, 0, 0);
        while (!stop.load()) {
            const ZV_U32 state = ZVI_RegistryGlobalLockState();
            const ZV_U32 chips = ZVI_RegistryGlobalLockNZelvanes();
            const ZV_callback cb = ZVI_RegistryGlobalLockEventCallback(kClearedType);
            const bool known = state == ZVI_STATE_NONE || state == ZVI_STATE_DRIVER_INIT ||
                               state == ZVI_STATE_SYS_COMMIT || (state & ZVI_STATE_BIT_ERROR);
            if (!known || chips > ZVI_CHIPS_MAX || (cb != nullptr && cb != reinterpret_cast<ZV_callback>(&racesCallback)))
                torn.store(true);
            (void)zvi::decode(qnode, zvi::class_set(ZVI_HANDLE_QNODE));
            reads.fetch_add(1);
        }
    });
    for (int cycle = 0; cycle < 3; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_EQ(ZV_OK, ZV_ControlRegister(kClearedType, reinterpret_cast<ZV_callback>(&racesCallback)));
        ASSERT_TRUE(commit()) << std::hex << status();
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
        EXPECT_EQ(ZVI_STATE_NONE, state());
    }
    while (reads.load() < 100)
        std::this_thread::yield();
    stop.store(true);
    reader.join();
    EXPECT_FALSE(torn.load());
    EXPECT_TRUE(lock_free());
}

} // namespace
