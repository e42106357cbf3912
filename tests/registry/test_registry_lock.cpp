// Signals that land on the thread holding the registry lock: the service is
// recorded and runs right after the release, never waits for its own thread,
// and no signal is lost.
#define ZVI_SOURCE "../tests/registry/test_registry_lock"
#include <sched.h>

#include <atomic>
#include <vector>

#include "core/zvi_registry_call.h"
#include "core/events/zvi_event_service.h"
#include "driver_fixture.h"

namespace {

/* What a service saw, one entry per run. */
struct ServiceRun {
    int service;
    ZV_U32 cause;
    bool had_lock; /* semaphore 4 held by the service's own call while it ran */
};

std::vector<ServiceRun> runs;
std::atomic<int> deferred{0};
std::atomic<bool> raise_from_service_a{false};

/* Waits (bounded) until a signal has been taken by its handler. */
void raise_and_wait(zsim::Chip &chip, int signo, ZV_U32 value)
{
    const int before = deferred.load() + (int)runs.size();
    ASSERT_EQ(0, chip.raise(signo, value));
    for (int i = 0; i < 1000000 && deferred.load() + (int)runs.size() == before; i++)
        sched_yield();
}

template <int N> void service(ZV_U32 chip, ZV_U32 cause)
{
    if (ZVI_RegistryLockDefer(service<N>, chip, cause)) {
        deferred++;
        return;
    }
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised);
    const bool had = call && zsim::Chip::instance().block<zsim::HwSemaphores>().held(4);
    runs.push_back({N, cause, had});
    if (N == 1 && raise_from_service_a.exchange(false))
        raise_and_wait(zsim::Chip::instance(), 36, 5); /* lands on this service's own lock */
}

class RegistryLockSignals : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        runs.clear();
        deferred = 0;
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        ZVL_IntConnect(0, ZVL_INT_SERVICE, nullptr, service<1>);
        ZVL_IntConnect(0, ZVL_INT_OVERRUN, nullptr, service<2>);
    }
};

/* The signal arrives inside the error report of a public call that holds the
   lock (a second ZV_DriverInit). */
struct DuringCall {
    static inline int runs_seen_inside = -1;
    static inline bool held_inside = false;
    static ZV_U32 report(const char *, const char *, ZV_U32, ZV_U32 code)
    {
        if (code == ZV_ERR_ZDRV_ALREADY_INITIALIZED) {
            zsim::Chip &chip = zsim::Chip::instance();
            held_inside = chip.block<zsim::HwSemaphores>().held(4);
            raise_and_wait(chip, 35, 7);
            runs_seen_inside = (int)runs.size();
        }
        return 0;
    }
};

TEST_F(RegistryLockSignals, SignalOnTheHolderRunsAfterTheRelease)
{
    zvi_debug_registry.slot[0] = reinterpret_cast<ZV_callback>(DuringCall::report);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV_ALREADY_INITIALIZED), ZV_DriverInit());
    EXPECT_TRUE(DuringCall::held_inside);
    EXPECT_EQ(1, deferred.load());
    EXPECT_EQ(0, DuringCall::runs_seen_inside); /* not while the call held the lock */
    ASSERT_EQ(1u, runs.size());                 /* but right after it let go */
    EXPECT_EQ(1, runs[0].service);
    EXPECT_EQ(7u, runs[0].cause);
    EXPECT_TRUE(runs[0].had_lock);
    EXPECT_TRUE(lock_free());
    EXPECT_FALSE(ZVI_RegistryLockHeldByCaller());
}

TEST_F(RegistryLockSignals, SignalOnAThreadWithoutTheLockRunsAtOnce)
{
    raise_and_wait(chip, 35, 9);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(9u, runs[0].cause);
    EXPECT_TRUE(runs[0].had_lock);
    EXPECT_EQ(0, deferred.load());
    EXPECT_TRUE(lock_free());
}

TEST_F(RegistryLockSignals, EverySignalIsServedAndRepeatsAreServedOnce)
{
    {
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
        ASSERT_TRUE(call);
        raise_and_wait(chip, 35, 1);
        raise_and_wait(chip, 36, 1);
        raise_and_wait(chip, 35, 1); /* the same as a pending one */
        raise_and_wait(chip, 35, 2);
        EXPECT_TRUE(runs.empty());
    }
    EXPECT_EQ(4, deferred.load());
    ASSERT_EQ(3u, runs.size());
    EXPECT_EQ(1, runs[0].service);
    EXPECT_EQ(1u, runs[0].cause);
    EXPECT_EQ(2, runs[1].service);
    EXPECT_EQ(1, runs[2].service);
    EXPECT_EQ(2u, runs[2].cause);
    for (const ServiceRun &r : runs)
        EXPECT_TRUE(r.had_lock);
    EXPECT_TRUE(lock_free());
}

TEST_F(RegistryLockSignals, SignalOnADeferredServiceIsServedToo)
{
    raise_from_service_a = true;
    {
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
        ASSERT_TRUE(call);
        raise_and_wait(chip, 35, 100);
    }
    /* service 1 ran after the release; while it held the lock, signal 36 landed
       on it and was served after its own release. */
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(1, runs[0].service);
    EXPECT_EQ(2, runs[1].service);
    EXPECT_EQ(5u, runs[1].cause);
    EXPECT_EQ(2, deferred.load());
    EXPECT_TRUE(lock_free());
}

TEST_F(RegistryLockSignals, DeferAnswersOnlyOnTheHolder)
{
    EXPECT_EQ(0, ZVI_RegistryLockDefer(service<2>, 0, 3));
    {
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
        ASSERT_TRUE(call);
        EXPECT_EQ(1, ZVI_RegistryLockDefer(service<2>, 0, 3));
        ZVI_IntEventService(0, 1); /* the driver's own handler returns at once */
        EXPECT_TRUE(runs.empty());
    }
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(3u, runs[0].cause);
    EXPECT_TRUE(lock_free());
}

} // namespace
