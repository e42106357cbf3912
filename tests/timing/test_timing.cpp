// The chip's time-stamp clock (the prescaler, once, before anything reads
// it; the tick rate and period every module uses), the delay check, and the
// engines' time-stamp source written to the global time-stamp register.
#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "system/system_fixture.h"
#include "zdrv_time.h"
#include "zsim_global_ts.h"
#include "zsim_time.h"

namespace {

constexpr ZV_status timing_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }
constexpr ZV_U32 kClock = 400000000;

class Timing : public SystemTest {
protected:
    /* A chip clocked at 400 MHz, initialised. */
    ::testing::AssertionResult up()
    {
        chip.layout().clock_hz = kClock;
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "sys_init " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    ZVI_timing &timing() { return *reg().chips[0].timing; }
    ZV_U32 tick_rate()
    {
        ZV_U32 rate = 0;
        EXPECT_EQ(ZV_OK, ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(0), &rate));
        return rate;
    }
    ZV_status prescaler(ZV_U32 p)
    {
        ZV_feature_ts_prescaler r{p};
        return ZV_FeatureInit(0, ZV_FEATURE_TIMING, &r);
    }
    zsim::GlobalTimeStamp &global_ts() { return chip.block<zsim::GlobalTimeStamp>(); }
};

TEST_F(Timing, PrescalerSetOnceBeforeAnyRead)
{
    ZV_feature_ts_prescaler four{4};
    EXPECT_EQ(timing_status_of(ZV_ERR_ZDRV), ZVI_TimingWrite(0, &four)); /* no driver */
    ASSERT_TRUE(up());
    /* At creation: the processor clock; a tick of 0.0025 us. */
    EXPECT_EQ(kClock, timing().tick_rate);
    EXPECT_EQ((ZV_U32)(0.0025 * 4294967296.0), timing().tick_period);
    EXPECT_EQ(0, timing().frozen);

    ASSERT_EQ(ZV_OK, prescaler(4));
    EXPECT_EQ(100000000u, tick_rate());
    EXPECT_EQ((ZV_U32)(0.01 * 4294967296.0), timing().tick_period);
    ZV_U32 period = 0, p = 0;
    ASSERT_EQ(ZV_OK, ZVI_TimingReadTsPeriod(&period));
    EXPECT_EQ(timing().tick_period, period);
    ASSERT_EQ(ZV_OK, ZVI_TimingReadPrescaler(ZVI_RegistryChipBlockGet(0), &p));
    EXPECT_EQ(4u, p);

    /* A second prescaler is refused: the first one stands. */
    EXPECT_EQ(timing_status_of(ZV_ERR_TS_NOT_CHANGED), prescaler(2));
    EXPECT_EQ(100000000u, tick_rate());
    EXPECT_TRUE(lock_free());
}

TEST_F(Timing, AReadFreezesTheClock)
{
    ASSERT_TRUE(up());
    EXPECT_EQ(kClock, tick_rate());
    EXPECT_EQ(1, timing().frozen);
    EXPECT_EQ(timing_status_of(ZV_ERR_TS_NOT_CHANGED), prescaler(4));
    EXPECT_EQ(kClock, tick_rate());

    ZV_U32 out = 7;
    EXPECT_EQ(timing_status_of(ZV_ERR_TS_UNINITIALIZED), ZVI_TimingReadTsClock(nullptr, &out));
    EXPECT_EQ(7u, out);
}

/* Prescalers the arithmetic cannot serve are refused and leave the clock open. */
TEST_F(Timing, UnservablePrescalersAreRefused)
{
    ASSERT_TRUE(up());
    EXPECT_EQ(timing_status_of(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_TIMING, nullptr));
    for (ZV_U32 p : {0u, 0x10000u /* low 16 bits 0 */, 400u /* ticks of a microsecond */, 1000u}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(timing_status_of(ZV_ERR_CONFIG), prescaler(p));
        EXPECT_EQ(0, timing().frozen);
        EXPECT_EQ(1, timing().prescaler);
    }
    EXPECT_EQ(ZV_OK, prescaler(0x10000u + 399u)); /* the low 16 bits count */
    EXPECT_EQ(kClock / 399u, tick_rate());
    EXPECT_TRUE(lock_free());
}

TEST_F(Timing, DelayCheckWaitsTheMissingTicksRoundedUp)
{
    ASSERT_TRUE(up());
    chip.set_cycles_per_read(1); /* a tick per reading: the check's own reading costs one */
    const ZV_time now = ZV_TimeRead();
    const uint64_t before = chip.elapsed_us();
    /* 999 ticks missing at 400 ticks per microsecond: 3 us, not 2. */
    ASSERT_EQ(ZV_OK, ZVI_DelayTimestampCheck(0, now, 1000));
    EXPECT_GE(chip.elapsed_us() - before, 3u);
    EXPECT_LT(chip.elapsed_us() - before, 4u);

    ZV_feature_delay_enforcement strict{1};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_DELAY_ENFORCEMENT, &strict));
    EXPECT_EQ(timing_status_of(ZV_ERR_INSUFFICIENT_DELAY), ZVI_DelayTimestampCheck(0, ZV_TimeRead(), 1000));
    EXPECT_EQ(ZV_OK, ZVI_DelayTimestampCheck(0, ZV_TimeRead() - 1000, 1000)); /* passed */
    chip.set_cycles_per_read(zsim::Chip::kDefaultPerRead);
}

/* Feature 33 and the commit: the source goes into bits 23-21 of the global
   time-stamp register, written with the strobe clear, then set. */
TEST_F(Timing, EngineSourceWrittenAtCommit)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_ZELCORE_TIMESTAMP, 1));
    chip.poke(zsim::REGISTERS, zsim::GlobalTimeStamp::kBase, 0xFF1FFFFFu); /* other bits kept */
    ZV_feature_external_zelcore_ts_params bad{8};
    EXPECT_EQ(timing_status_of(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_EXTERNAL_ZELCORE_TS, &bad));
    EXPECT_EQ(timing_status_of(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_EXTERNAL_ZELCORE_TS, nullptr));
    ZV_feature_external_zelcore_ts_params five{5};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_EXTERNAL_ZELCORE_TS, &five));
    global_ts().reset();
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ((std::vector<std::uint32_t>{0xFFAFFFFFu, 0xFFBFFFFFu}), global_ts().writes());
    EXPECT_EQ(5, global_ts().source());
}

TEST_F(Timing, NoExternalSourceNoRegisterWrite)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_ZELCORE_TIMESTAMP, 0));
    ZV_feature_external_zelcore_ts_params three{3};
    EXPECT_EQ(timing_status_of(ZV_ERR_ZELVANE), ZV_FeatureInit(0, ZV_FEATURE_EXTERNAL_ZELCORE_TS, &three));
    EXPECT_EQ(0u, zvi::find<zvi::slot::ZcTs>(0)->source);
    global_ts().reset();
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_TRUE(global_ts().writes().empty());
}

} // namespace
