// Time stamps and delays on the chip's free-running counter.
#include "zsim_fixture.h"
#include "zsim_time.h"
#include "zvl_platform.h"

namespace {

class PlatformTime : public SimTest {
protected:
    zsim::TimeCounter &counter = chip.block<zsim::TimeCounter>();
    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_NE(ZVL_NO_ADDRESS, ZVL_RegBaseGet(0));
    }
    std::pair<ZV_U32, ZV_U32> stamp()
    {
        ZV_U32 s[2] = {0, 0};
        EXPECT_EQ(0u, ZVL_TimestampGet(s));
        return {s[0], s[1]};
    }
};

TEST_F(PlatformTime, StampsDivideTheCounterByTicksPerMicrosecond)
{
    chip.set_cycles_per_read(0); /* frozen clock */
    ASSERT_EQ(0u, ZVL_TimeInit());
    EXPECT_EQ(450u, ZVLI_TimeFactorGet());
    struct Case {
        uint64_t ticks;
        ZV_U32 s, us;
    };
    const Case cases[] = {{450000000ull, 1, 0}, {450000449ull, 1, 0}, {450000450ull, 1, 1}, {0, 0, 0},
                          {4770000000ull, 10, 600000}};
    for (const Case &c : cases) {
        counter.set_counter(c.ticks);
        EXPECT_EQ(std::make_pair(c.s, c.us), stamp()) << c.ticks;
    }
}

TEST_F(PlatformTime, PrescalerDividesTheClock)
{
    /* 450 MHz clock; the last two prescalers make (p + 1) x 1,000,000 a
       multiple of 2^32, so a 32-bit divisor would be 0. */
    const std::pair<ZV_U32, ZV_U32> cases[] = {{0, 450}, {4, 90}, {449, 1}, {0xFFFFFFFFu, 1}, {0x03FFFFFFu, 1}};
    for (const auto &[p, factor] : cases) {
        chip.poke(zsim::REGISTERS, ZVL_TS_PRESCALER, p);
        ASSERT_EQ(0u, ZVL_TimeInit()) << p;
        EXPECT_EQ(factor, ZVLI_TimeFactorGet()) << p;
        ZV_U32 s[2];
        EXPECT_EQ(0u, ZVL_TimestampGet(s)) << p;
    }
}

TEST_F(PlatformTime, SlowClockCountsOneTickPerMicrosecond)
{
    zsim::install_and_reset();
    chip.layout().clock_hz = 500000; /* below 1 MHz: the factor would be 0 */
    ASSERT_NE(ZVL_NO_ADDRESS, ZVL_RegBaseGet(0));
    chip.set_cycles_per_read(0);
    ASSERT_EQ(0u, ZVL_TimeInit());
    EXPECT_EQ(1u, ZVLI_TimeFactorGet());
    counter.set_counter(2500000);
    EXPECT_EQ(std::make_pair(2u, 500000u), stamp());
}

TEST_F(PlatformTime, LowWordBelowHalfIsPairedWithAFreshHighWord)
{
    chip.set_cycles_per_read(0);
    ASSERT_EQ(0u, ZVL_TimeInit());
    counter.set_counter((1ull << 32) | 0xFFFFFFF0u);
    counter.wrap_next_low_read(0x10);
    const unsigned highs = counter.high_reads();
    auto s = stamp();
    EXPECT_EQ(highs + 2, counter.high_reads());
    const uint64_t us = ((2ull << 32) | 0x10) / 450;
    EXPECT_EQ(std::make_pair(ZV_U32(us / 1000000), ZV_U32(us % 1000000)), s);

    counter.set_counter((5ull << 32) | 0x80000000u);
    const unsigned highs2 = counter.high_reads();
    stamp();
    EXPECT_EQ(highs2 + 1, counter.high_reads());
}

TEST_F(PlatformTime, DelayBusyWaitsToItsEndAcrossSecondBoundaries)
{
    ASSERT_EQ(0u, ZVL_TimeInit());
    counter.set_counter(4770000000ull); /* {10, 600000} */
    chip.set_cycles_per_read(450 * 100); /* 100 us pass per clock read */
    ASSERT_EQ(0u, ZVL_Delay(2500000));
    chip.set_cycles_per_read(0);
    auto end = stamp();
    EXPECT_EQ(13u, end.first);
    EXPECT_GE(end.second, 100000u);
    EXPECT_LT(end.second, 100000u + 300u);
    EXPECT_EQ(0u, zsim::os_slept_us()); /* a delay never sleeps */
}

TEST_F(PlatformTime, DelayOfZeroTakesOneStamp)
{
    ASSERT_EQ(0u, ZVL_TimeInit());
    const unsigned reads = counter.low_reads();
    ASSERT_EQ(0u, ZVL_Delay(0));
    EXPECT_EQ(reads + 1, counter.low_reads());
}

/* A counter that stops: a delay gives up with its own status instead of
   spinning for ever, and a later delay that finds the counter still where it
   stopped gives up sooner. Once the counter runs again, delays wait as
   before. */
TEST_F(PlatformTime, DelayOnAStoppedCounterEnds)
{
    ASSERT_EQ(0u, ZVL_TimeInit());
    counter.stop(true);
    EXPECT_EQ(ZVL_ERR_CLOCK_STOPPED, ZVL_Delay(10));
    EXPECT_EQ(0xFC00046Cu, ZVL_ERR_CLOCK_STOPPED); /* ZV_ERR_TS_TIMER_DISABLED */
    const unsigned reads = counter.low_reads();
    EXPECT_EQ(ZVL_ERR_CLOCK_STOPPED, ZVL_Delay(10));
    EXPECT_LE(counter.low_reads() - reads, 1001u);

    counter.stop(false);
    const uint64_t before = chip.elapsed_us();
    EXPECT_EQ(0u, ZVL_Delay(10));
    EXPECT_GE(chip.elapsed_us() - before, 10u);
    EXPECT_EQ(0u, zsim::os_slept_us());
}

TEST_F(PlatformTime, WaitSleepsAtLeastOneMicrosecond)
{
    ZVL_Wait(0);
    EXPECT_EQ(1u, zsim::os_slept_us());
    ZVL_Wait(250);
    EXPECT_EQ(251u, zsim::os_slept_us());
    EXPECT_GE(chip.elapsed_us(), 251u);
}

TEST_F(PlatformTime, NullStampIsRefused)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(0xFC00002Bu, ZVL_TimestampGet(nullptr));
    EXPECT_EQ("PLATFORM error - o_time is a NULL pointer", testing::internal::GetCapturedStdout());
}

TEST_F(PlatformTime, MemoryManagerHookNeverCarriesOutACommand)
{
    ZV_U32 c = 1, d = 2, a = 3;
    EXPECT_EQ(0u, ZVL_ZmmHostCmd(0, 1, &c, &d, &a));
}

} // namespace
