// Keyed locks: private words and the chip's hardware semaphores.
#include <atomic>
#include <chrono>
#include <thread>

#include "zsim_fixture.h"
#include "zsim_semaphores.h"
#include "zvl_platform.h"

namespace {

class PlatformLocks : public SimTest {
protected:
    zsim::HwSemaphores &sem = chip.block<zsim::HwSemaphores>();
    ZV_U32 word = 0;
    void map() { ASSERT_EQ(0u, ZVL_LockKeyInit(0x80400000u, &word)); }
};

TEST_F(PlatformLocks, KeysChooseTheSemaphoreRegisterOrTheWord)
{
    map();
    struct Case {
        ZV_U32 key;
        int semaphore; /* -1: private */
    };
    const Case cases[] = {{0x80400000u, 4}, {0x40700000u, 7}, {0xC0000000u, 0}, {0x00400000u, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        chip.clear_writes();
        word = 0;
        ASSERT_EQ(0u, ZVL_Lock(c.key, &word));
        if (c.semaphore >= 0) {
            EXPECT_TRUE(sem.held(c.semaphore));
            EXPECT_EQ(0u, word);
        } else {
            EXPECT_EQ(1u, word & 1);
            for (int n = 0; n < 8; n++)
                EXPECT_FALSE(sem.held(n));
        }
        ASSERT_EQ(0u, ZVL_Unlock(c.key, &word));
        EXPECT_EQ(0u, word & 1);
        if (c.semaphore >= 0) {
            EXPECT_FALSE(sem.held(c.semaphore));
            auto w = chip.writes_to(zsim::REGISTERS, ZVL_HW_SEMAPHORE_BASE + 4 * c.semaphore);
            ASSERT_EQ(1u, w.size());
            EXPECT_EQ(1u, w[0].value);
        } else {
            EXPECT_TRUE(chip.writes().empty());
        }
    }
}

TEST_F(PlatformLocks, SemaphoreNumbersAboveSevenAreRefusedEverywhere)
{
    map();
    chip.clear_writes();
    EXPECT_EQ(0xFC00002Bu, ZVL_Lock(0x80800000u, &word));
    EXPECT_EQ(0xFC00002Bu, ZVL_Unlock(0x80800000u, &word));
    EXPECT_EQ(0xFC00002Bu, ZVL_LockDestroy(0x40800000u, &word));
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(PlatformLocks, LockBeforeAnyMappingFailsEvenForAPrivateKey)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(0xFC000024u, ZVL_Lock(0x00400000u, &word));
    EXPECT_EQ(0xFC000024u, ZVL_Lock(0x80400000u, &word));
    /* A semaphore's release with no window writes nowhere (not through 0). */
    EXPECT_EQ(0xFC000024u, ZVL_Unlock(0x80400000u, &word));
    EXPECT_EQ(0u, ZVL_Unlock(0x00400000u, &word)); /* a private key needs no window */
    EXPECT_EQ("PLATFORM error - zvl_rif_base was not initialized"
              "PLATFORM error - zvl_rif_base was not initialized"
              "PLATFORM error - zvl_rif_base was not initialized",
              testing::internal::GetCapturedStdout());
    map();
    EXPECT_EQ(0u, ZVL_Lock(0x00400000u, &word));
}

TEST_F(PlatformLocks, DestroyReleasesTheSemaphoreOnlyForBitThirty)
{
    map();
    word = 0x55;
    ASSERT_EQ(0u, ZVL_Lock(0x80400000u, &word));
    chip.clear_writes();
    EXPECT_EQ(0u, ZVL_LockDestroy(0x80400000u, &word)); /* bit 31 alone: word cleared */
    EXPECT_EQ(0u, word);
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_TRUE(sem.held(4));

    word = 0x55;
    EXPECT_EQ(0u, ZVL_LockDestroy(0x40400000u, &word));
    EXPECT_EQ(0x55u, word);
    EXPECT_FALSE(sem.held(4));
}

TEST_F(PlatformLocks, WaitsForAnotherHolderInTenMicrosecondSleeps)
{
    map();
    sem.release(4).answer_after(3);
    sem.hold_by_other(4);
    const auto before = chip.elapsed_us();
    ASSERT_EQ(0u, ZVL_Lock(0x80400000u, &word));
    EXPECT_TRUE(sem.held(4));
    EXPECT_EQ(4u, sem.polls(4)); /* three refusals, then taken */
    EXPECT_EQ(1u, sem.takes(4)); /* one lock round */
    EXPECT_EQ(30u, zsim::os_slept_us());
    EXPECT_GE(chip.elapsed_us() - before, 30u);
}

/* A semaphore that a killed process still holds: the wait gives up after 30
   seconds (virtual time here) with the lock-failure status, polling every
   10 us for its first 10 ms, then every millisecond. */
TEST_F(PlatformLocks, WaitForASemaphoreNobodyReleasesEnds)
{
    map();
    sem.release(4).never();
    sem.hold_by_other(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZVL_ERR_LOCK_TIMEOUT, ZVL_Lock(0x80400000u, &word));
    EXPECT_EQ("PLATFORM error - hardware semaphore 4 stayed held for 30 seconds\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(0xFC00090Bu, ZVL_ERR_LOCK_TIMEOUT); /* ZV_ERR_LOCK */
    const unsigned long long slept = zsim::os_slept_us();
    EXPECT_GE(slept, 30000000ull);
    EXPECT_LT(slept, 30100000ull);
    EXPECT_EQ(1000u + 29990u + 1u, sem.polls(4));
    EXPECT_TRUE(sem.held(4)); /* still the other holder's */
}

/* The registry lock takes and gives its semaphore through the register it
   keeps: the same bounded wait for another holder, the same semaphore named
   when the wait gives up, and a give that writes 1 to it. */
TEST_F(PlatformLocks, TheKeptRegisterWaitsAndGivesUpAsTheKeyDoes)
{
    map();
    const uintptr_t reg = ZVL_LockRegister(0x80400000u);
    ASSERT_NE(0u, reg);

    sem.release(4).answer_after(3);
    sem.hold_by_other(4);
    ASSERT_EQ(0u, ZVL_LockAt(reg));
    EXPECT_TRUE(sem.held(4));
    EXPECT_EQ(4u, sem.polls(4)); /* three refusals, then taken */
    EXPECT_EQ(1u, sem.takes(4));
    EXPECT_EQ(30u, zsim::os_slept_us());
    chip.clear_writes();
    ZVL_UnlockAt(reg);
    EXPECT_FALSE(sem.held(4));
    auto w = chip.writes_to(zsim::REGISTERS, ZVL_HW_SEMAPHORE_BASE + 4 * 4);
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(1u, w[0].value);

    sem.release(4).never();
    sem.hold_by_other(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZVL_ERR_LOCK_TIMEOUT, ZVL_LockAt(reg));
    EXPECT_EQ("PLATFORM error - hardware semaphore 4 stayed held for 30 seconds\n",
              testing::internal::GetCapturedStdout());
    EXPECT_TRUE(sem.held(4)); /* still the other holder's */
}

/* Two threads race for one semaphore of the model many times: its
   test-and-set read is atomic, so the two never hold it together. (The model
   is driven directly: what is tested is the model, not the register bus.) */
TEST_F(PlatformLocks, TwoThreadsNeverHoldTheSemaphoreTogether)
{
    constexpr std::uint32_t kSem4 = 4 * 4;
    std::atomic<int> inside{0};
    std::atomic<unsigned> overlaps{0};
    auto worker = [&] {
        for (int i = 0; i < 100000; i++) {
            while (sem.read(kSem4, 4) != 0) {
            }
            if (inside.fetch_add(1) != 0)
                overlaps++;
            inside.fetch_sub(1);
            sem.write(kSem4, 4, 1);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(0u, overlaps.load());
    EXPECT_FALSE(sem.held(4));
}

/* A thread of this process holds the semaphore for a while of real time
   without sleeping through the driver: the other thread's bounded wait
   follows the holder, not its own polls, and takes the lock once it is let
   go (with its own clock the waiter would have spent its 30 seconds long
   before). The real hold is kept short; what is measured is the model. */
TEST_F(PlatformLocks, AWaitForAnotherThreadCountsTheHoldersTimeNotItsOwnPolls)
{
    map();
    chip.set_threaded(true);
    std::atomic<bool> taken{false};
    std::thread holder([&] {
        ASSERT_EQ(0u, ZVL_Lock(0x80400000u, &word));
        taken = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(0u, ZVL_Unlock(0x80400000u, &word));
    });
    while (!taken)
        std::this_thread::yield();
    const auto before = chip.elapsed_us();
    ZV_U32 mine = 0;
    EXPECT_EQ(0u, ZVL_Lock(0x80400000u, &mine));
    holder.join();
    EXPECT_LT(chip.elapsed_us() - before, 1000u) << "the waiter's sleeps moved no time of their own";
    EXPECT_EQ(0u, ZVL_Unlock(0x80400000u, &mine));
    chip.set_threaded(false);
}

TEST_F(PlatformLocks, SoftwareSemaphoreAndBitHelpers)
{
    ZV_U32 w = 1;
    EXPECT_EQ(1u, zvv_swsem_acquire(&w, 1));
    EXPECT_EQ(0x200u, zvv_swsem_acquire(&w, 2));
    EXPECT_EQ(1u, w);
    zvv_swsem_release(&w);
    EXPECT_EQ(0u, zvv_swsem_acquire(&w, 1));
    EXPECT_EQ(0u, zvv_swsem_acquire(&(w = 0), 0));
    ZV_U32 words[2] = {0, 0};
    EXPECT_EQ(0u, zvv_test_and_set_bit(33, words));
    EXPECT_EQ(1u, zvv_test_and_set_bit(33, words));
    EXPECT_EQ(2u, words[1]);
}

TEST_F(PlatformLocks, SystemVSemaphoreWrappers)
{
    ZV_SEM_ID id = -1;
    ASSERT_EQ(0u, ZVL_SemInit(&id));
    EXPECT_EQ(0u, ZVL_SemIncrement(&id, 2));
    EXPECT_EQ(0u, ZVL_SemDecrement(&id, 2));
    EXPECT_EQ(0u, ZVL_SemDestroy(&id));
    EXPECT_EQ(0xFC000032u, ZVL_SemDestroy(&id));
    EXPECT_EQ(0xFC000030u, ZVL_SemIncrement(&id, 1));
    EXPECT_EQ(0xFC000031u, ZVL_SemDecrement(&id, 1));
}

TEST_F(PlatformLocks, SystemVSemaphoreWrappersRefuseAMissingIdentifier)
{
    EXPECT_EQ(0xFC00002Bu, ZVL_SemInit(nullptr));
    EXPECT_EQ(0xFC00002Bu, ZVL_SemIncrement(nullptr, 1));
    EXPECT_EQ(0xFC00002Bu, ZVL_SemDecrement(nullptr, 1));
    EXPECT_EQ(0xFC00002Bu, ZVL_SemDestroy(nullptr));
}

TEST_F(PlatformLocks, SingleStepsOfEachKind)
{
    map();
    EXPECT_EQ(0u, ZVLI_SharedLockInit());
    for (int n = 0; n < 8; n++)
        EXPECT_FALSE(sem.held(n));

    ASSERT_EQ(0u, ZVLI_SharedLock(4));
    EXPECT_TRUE(sem.held(4));
    EXPECT_EQ(0u, ZVLI_SharedUnlock(4));
    EXPECT_FALSE(sem.held(4));
    ASSERT_EQ(0u, ZVLI_SharedLock(7));
    EXPECT_EQ(0u, ZVLI_SharedLockDestroy(7));
    EXPECT_FALSE(sem.held(7));

    chip.clear_writes();
    EXPECT_EQ(0xFC00002Bu, ZVLI_SharedLock(8));
    EXPECT_EQ(0xFC00002Bu, ZVLI_SharedUnlock(8));
    EXPECT_EQ(0xFC00002Bu, ZVLI_SharedLockDestroy(8));
    EXPECT_EQ(0u, chip.writes().size());

    ZV_U32 w = 0xEEEEEEEFu;
    EXPECT_EQ(0u, ZVLI_PrivateLockInit(0, &w));
    EXPECT_EQ(0u, w);
    ZVLI_PrivateLock(&w);
    EXPECT_EQ(1u, w);
    ZVLI_PrivateUnlock(&w);
    EXPECT_EQ(0u, w);
    w = 1;
    ZVLI_PrivateLockDestroy(&w);
    EXPECT_EQ(0u, w);
}

} // namespace
