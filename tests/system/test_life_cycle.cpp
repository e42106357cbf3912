// Whole life cycles: what a release gives back, and a release racing the
// event service that runs on another thread.
#define ZVI_SOURCE "../tests/system/test_life_cycle"
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/events/zvi_event_dispatch.h"
#include "core/events/zvi_event_service.h"
#include "core/system/zvi_module_records.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "system_fixture.h"
#include "zsim_event_queues.h"
#include "zsim_time.h"

namespace {

class LifeCycle : public SystemTest {
protected:
    /* Driver init, system init of chip 0 and commit. */
    ::testing::AssertionResult up()
    {
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "system init: " << std::hex << status();
        if (!commit())
            return ::testing::AssertionFailure() << "commit: " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    /* An event of queue 0 for the class-0 callback, as the firmware writes it. */
    void post_quietly(ZV_U32 data) { chip.block<zsim::EventQueues>().write_entry(0, 0, data); }
    static constexpr ZV_U32 kQueue0Service = 0x100000u;
    /* The overrun of queue 0, reported as signal 36's handler reports it
       (called here outside a signal: a callback of these tests calls the
       driver, which allocates and frees host memory, something a signal
       handler may not do under ThreadSanitizer). */
    static constexpr ZV_U32 kQueue0Overrun = 0x4000u;
};

/* Three cycles in one process: each release gives back the chip (device
   nodes, mappings, the lock) and the driver's storage, so the next init
   starts as the first did. The memory check of scripts/valgrind-life-cycles
   runs this test. */
TEST_F(LifeCycle, ThreeWholeCyclesLeaveNothingBehind)
{
    for (int cycle = 0; cycle < 3; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(up());
        EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
        EXPECT_EQ(ZVI_STATE_NONE, state());
        EXPECT_TRUE(lock_free());
        EXPECT_EQ(nullptr, reg().malloc_descriptor.veneer_heap);
    }
}

/* A receiver thread serves a posted event whose callback is slow; meanwhile
   the main thread releases the driver. The release must wait for the run: the
   run still writes the queue's record after its callback returns. */
TEST_F(LifeCycle, ReleaseWaitsForAServiceRunOnAnotherThread)
{
    static std::atomic<bool> entered, left;
    entered = false;
    left = false;
    ZVI_event_callback slow = [](ZV_U32, ZV_U32, ZV_U32) {
        entered = true;
        /* Long enough for an unguarded release to finish meanwhile. */
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (ZVI_RegistryGlobalLockState() != ZVI_STATE_NONE && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        left = true;
    };
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_IRQ, reinterpret_cast<ZV_callback>(slow)));
    post_quietly(0x5A5A);
    std::thread receiver([] { ZVI_IntEventService(0, kQueue0Service); });
    while (!entered)
        std::this_thread::yield();
    EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    EXPECT_TRUE(left) << "the release returned while a callback was still running";
    receiver.join();
    EXPECT_EQ(ZVI_STATE_NONE, state());
    EXPECT_TRUE(lock_free());

    /* After the release no run starts: nothing is served, nothing touched. */
    entered = false;
    ZVI_IntEventService(0, kQueue0Service);
    EXPECT_FALSE(entered);
}

/* A callback that releases the driver itself: its own run stops at once and
   touches none of the records the release freed; the next driver serves its
   own events only. */
TEST_F(LifeCycle, CallbackThatReleasesTheDriverEndsItsRun)
{
    static std::vector<ZV_U32> heard;
    heard.clear();
    ZVI_event_callback release_on_first = [](ZV_U32, ZV_U32, ZV_U32 data) {
        heard.push_back(data);
        if (heard.size() == 1) {
            EXPECT_EQ(ZV_OK, ZV_DriverRelease());
        }
    };
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_IRQ, reinterpret_cast<ZV_callback>(release_on_first)));
    post_quietly(1);
    post_quietly(2);
    ZVI_IntEventService(0, kQueue0Service);
    EXPECT_EQ(std::vector<ZV_U32>{1}, heard);
    EXPECT_EQ(ZVI_STATE_NONE, state());
    EXPECT_TRUE(lock_free());

    ASSERT_TRUE(up());
    EXPECT_EQ(std::vector<ZV_U32>{1}, heard); /* the old driver's causes are gone */
}

/* A callback whose release of the driver is refused (its first step, the
   chip's PTP module release, fails): the driver stays as it was, so the run
   that called the callback goes on as if nothing had happened. The service
   serves every valid entry in ring order and leaves current after them, so
   the next run serves the next event; the overrun treatment dispatches the
   whole ring and the overrun callback hears the queue's first overrun. */
TEST_F(LifeCycle, CallbackWhoseReleaseIsRefusedLeavesItsRunGoingOn)
{
    static std::vector<ZV_U32> heard;
    static std::vector<ZV_U32> overruns;
    heard.clear();
    overruns.clear();
    static const ZVI_ptp_ops refusing = [] {
        ZVI_ptp_ops ops{};
        ops.release = [](ZV_U32) { return ZV_STATUS_OF(ZV_ERR_ZDRV); };
        return ops;
    }();
    ZVI_event_callback release_on_first = [](ZV_U32, ZV_U32, ZV_U32 data) {
        heard.push_back(data);
        if (heard.size() == 1 || data == 11) {
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_DriverRelease());
        }
    };
    ZVI_event_callback overrun = [](ZV_U32, ZV_U32, ZV_U32 count) { overruns.push_back(count); };
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ptp>(ZVI_SITE, 0, &refusing));
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_IRQ, reinterpret_cast<ZV_callback>(release_on_first)));
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_OVERRUN, reinterpret_cast<ZV_callback>(overrun)));
    for (ZV_U32 d = 1; d <= 3; d++)
        post_quietly(d);
    ZVI_IntEventService(0, kQueue0Service);
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 3}), heard);
    EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
    EXPECT_TRUE(lock_free());
    post_quietly(4);
    ZVI_IntEventService(0, kQueue0Service);
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 3, 4}), heard) << "the run after the refused release";

    heard.clear();
    for (ZV_U32 d = 11; d <= 13; d++)
        post_quietly(d);
    ZVI_ReportEventOverrun(0, kQueue0Overrun);
    EXPECT_EQ((std::vector<ZV_U32>{11, 12, 13}), heard);
    EXPECT_EQ(std::vector<ZV_U32>{1}, overruns);
    EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ptp>(ZVI_SITE, 0, nullptr));
}

/* A service run on another thread is in its first entry's callback when the
   main thread's release closes the event service's gate; the release waits
   for the run, which stops after that entry, and is then refused (a release
   step fails). The driver is the same, and its queue is left whole: the
   next run serves the entries the stopped run left, in ring order. */
TEST_F(LifeCycle, ARunStoppedByAReleaseRefusedOnAnotherThreadLeavesItsQueueWhole)
{
    static std::atomic<bool> entered, releasing;
    static std::vector<ZV_U32> heard;
    entered = false;
    releasing = false;
    heard.clear();
    static const ZVI_ptp_ops refusing = [] {
        ZVI_ptp_ops ops{};
        ops.release = [](ZV_U32) { return ZV_STATUS_OF(ZV_ERR_ZDRV); };
        return ops;
    }();
    ZVI_event_callback hold_first = [](ZV_U32, ZV_U32, ZV_U32 data) {
        heard.push_back(data);
        if (data != 1)
            return;
        entered = true;
        while (!releasing)
            std::this_thread::yield();
        /* The release closes the gate right after it sets out: give it the
           moment (it then waits for this run). */
        for (int i = 0; i < 10000; i++)
            std::this_thread::yield();
    };
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ptp>(ZVI_SITE, 0, &refusing));
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_IRQ, reinterpret_cast<ZV_callback>(hold_first)));
    for (ZV_U32 d = 1; d <= 3; d++)
        post_quietly(d);
    std::thread receiver([] { ZVI_IntEventService(0, kQueue0Service); });
    while (!entered)
        std::this_thread::yield();
    releasing = true;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_DriverRelease());
    receiver.join();
    EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
    ZVI_IntEventService(0, kQueue0Service);
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 3}), heard);
    EXPECT_TRUE(lock_free());
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ptp>(ZVI_SITE, 0, nullptr));
}

/* An overrun of queue 0 whose first entry's callback releases the driver:
   the treatment of the overrun stops there. It dispatches nothing more,
   leaves signal 36 as the release left it (ignored) and calls no overrun
   callback of the released driver. */
TEST_F(LifeCycle, CallbackThatReleasesTheDriverEndsTheOverrunTreatment)
{
    static std::vector<ZV_U32> heard;
    static int overruns;
    heard.clear();
    overruns = 0;
    ZVI_event_callback release_on_first = [](ZV_U32, ZV_U32, ZV_U32 data) {
        heard.push_back(data);
        if (heard.size() == 1) {
            EXPECT_EQ(ZV_OK, ZV_DriverRelease());
        }
    };
    ZVI_event_callback overrun = [](ZV_U32, ZV_U32, ZV_U32) { overruns++; };
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_IRQ, reinterpret_cast<ZV_callback>(release_on_first)));
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_OVERRUN, reinterpret_cast<ZV_callback>(overrun)));
    for (ZV_U32 d = 1; d <= 4; d++)
        post_quietly(d);
    ZVI_ReportEventOverrun(0, kQueue0Overrun);
    EXPECT_EQ(1u, heard.size());
    EXPECT_EQ(0, overruns);
    struct sigaction sa {};
    ASSERT_EQ(0, sigaction(36, nullptr, &sa));
    EXPECT_TRUE(sa.sa_handler == SIG_IGN) << "the overrun handler was installed again after the release";
    EXPECT_EQ(ZVI_STATE_NONE, state());
    EXPECT_TRUE(lock_free());
}

/* A commit that fails after the event queues are built (a GPE record without
   its commit operation ends it), a service run on another thread still in its
   callback, and ZV_DriverInit, which frees the failed driver's records: like
   a release, it waits for the run first. */
TEST_F(LifeCycle, InitAfterAFailedCommitWaitsForAServiceRunOnAnotherThread)
{
    static std::atomic<bool> entered, left;
    entered = false;
    left = false;
    ZVI_event_callback slow = [](ZV_U32, ZV_U32, ZV_U32) {
        entered = true;
        /* Long enough for an init that does not wait to finish meanwhile. */
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        left = true;
    };
    static const ZVI_commit_only_ops no_commit{};
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_IRQ, reinterpret_cast<ZV_callback>(slow)));
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Gpe>(ZVI_SITE, 0, &no_commit));
    EXPECT_FALSE(commit());
    ASSERT_EQ(ZVI_STATE_COMMIT_FAILED, state());
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Gpe>(ZVI_SITE, 0, nullptr));
    post_quietly(0x77);
    std::thread receiver([] { ZVI_IntEventService(0, kQueue0Service); });
    while (!entered)
        std::this_thread::yield();
    EXPECT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_TRUE(left) << "the init freed the failed driver's records while a callback was still running";
    receiver.join();
    EXPECT_EQ(ZVI_STATE_DRIVER_INIT, state());
    EXPECT_TRUE(lock_free());
}

/* The chip's time-stamp counter stops after system init: the commit's
   delays (clearing the debug area) cannot end, so the commit fails with the
   stopped-timer status instead of spinning with the registry lock held, and
   the driver can still be released. */
TEST_F(LifeCycle, CommitOnAStoppedCounterFailsWithTheLockFree)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    chip.block<zsim::TimeCounter>().stop(true);
    EXPECT_FALSE(commit());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TS_TIMER_DISABLED), status());
    EXPECT_TRUE(lock_free());
    chip.block<zsim::TimeCounter>().stop(false);
    EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    EXPECT_TRUE(lock_free());
}

} // namespace
