// Calls on other threads while the driver is released: what they read of
// the registry without its lock (the state word, the chip count, the event
// callbacks) is never torn by the release's clearing.
#define ZVI_SOURCE "../tests/races/test_races"
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/events/zvi_event_dispatch.h"
#include "core/events/zvi_event_service.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "system/system_fixture.h"
#include "zsim_event_queues.h"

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

/* The chip in its threaded model, a callback registered and events posted:
   a second thread serves queue 0 over and over, and treats its overrun (the
   whole ring walked, the chip's registers read and written), and, as the
   chip's side does, reads the queue's ring, while the main thread releases
   the driver,
   whose unmappings re-install the chip-memory tap that every chip-memory
   read consults (under ThreadSanitizer: no race is reported). Each release
   ends with the lock free, every event heard once at most, and the next
   cycle comes up as the first. */
TEST_F(Races, ReleaseAgainstEventServiceOnAnotherThread)
{
    static std::atomic<unsigned> heard{0};
    constexpr ZV_U32 kQueue0Service = 0x100000u;
    constexpr ZV_U32 kQueue0Overrun = 0x4000u;
    ZVI_event_callback count = [](ZV_U32, ZV_U32, ZV_U32) { heard.fetch_add(1); };
    for (int cycle = 0; cycle < 3; cycle++) {
        SCOPED_TRACE(cycle);
        heard = 0;
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_TRUE(commit()) << std::hex << status();
        ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_IRQ, reinterpret_cast<ZV_callback>(count)));
        auto &queues = chip.block<zsim::EventQueues>();
        for (ZV_U32 data = 1; data <= 4; data++)
            queues.write_entry(0, 0, data);
        const unsigned ring_bus = queues.bus_of(0);
        const ZV_U32 ring = queues.start(0);
        chip.set_threaded(true);
        std::atomic<bool> stop{false};
        std::atomic<unsigned> runs{0};
        std::thread server([&] {
            while (!stop.load()) {
                ZVI_IntEventService(0, kQueue0Service);
                ZVI_ReportEventOverrun(0, kQueue0Overrun);
                (void)chip.mem32(ring_bus, ring);
                runs.fetch_add(1);
            }
        });
        while (heard.load() == 0)
            std::this_thread::yield();
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());
        const unsigned released_at = runs.load();
        while (runs.load() < released_at + 2) /* runs after the release find no driver */
            std::this_thread::yield();
        stop.store(true);
        server.join();
        chip.set_threaded(false);
        EXPECT_LE(heard.load(), 4u);
        EXPECT_EQ(ZVI_STATE_NONE, state());
        EXPECT_TRUE(lock_free());
    }
}

} // namespace
