// The time service: chip 0's time-stamp counter, differences in microseconds
// (across a wrap, 32 and 64 bits), the system clock on a baud-rate generator
// and its commit, and the Synchronous Ethernet selectors.
#include <functional>
#include <map>
#include <string>

#include "core/utility/zvi_service.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "registry/driver_fixture.h"
#include "zdrv_time.h"
#include "zsim_time.h"

namespace {

// Drives the clock services against a simulated chip: a test sets the model's counter or
// registers, makes the driver call and compares the result, the errors raised and the words the
// model received. Readings and differences need just the driver initialised, while the clock
// generators need ready(), which prepares chip 0 further. The model's counter moves on as it is
// read, so tests either allow a margin or freeze it. Several tests alter shared registry state,
// such as the lock state, the tick period or the timing pointer, and put back what later steps
// depend on.
constexpr ZV_status time_service_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

// timing() and brg() hand out the live registry records, so a value planted through them is what
// the driver uses next. timing() dereferences its pointer unchecked and may be called only while
// chip 0 has a timing record; brg() is indexed after ready() has created the generators.
class TimeService : public DriverTest {
protected:
    zsim::TimeCounter &counter() { return chip.block<zsim::TimeCounter>(); }
    ZVI_timing &timing() { return *reg().chips[0].timing; }

    /* Driver initialised and chip 0 prepared as ZV_SysInit leaves it for the
       clock calls: capabilities, the BRG record, the chip-initialised bit. */
    ::testing::AssertionResult ready()
    {
        if (ZV_status s = ZV_DriverInit(); s != ZV_OK)
            return ::testing::AssertionFailure() << "ZV_DriverInit " << std::hex << s;
        if (ZVI_CapabilityCreate(0) != ZV_OK || ZVI_CapabilityHwDevice(0) != ZV_OK)
            return ::testing::AssertionFailure() << "capabilities";
        if (ZVI_BrgInitialize(0) != ZV_OK)
            return ::testing::AssertionFailure() << "ZVI_BrgInitialize";
        // Stands in for a finished ZV_SysInit: ZV_SysClockCreate refuses a chip that is not marked
        // initialised. Chip 1 is left unmarked, which a later test relies on.
        reg().resources[0].chip_state |= 1;
        return ::testing::AssertionSuccess();
    }
    ZVI_brg_entry *brg() { return zvi::find<zvi::slot::Brg>(0); }
};

/* ---- time stamps --------------------------------------------------------------- */

TEST_F(TimeService, TimeReadIsChip0sCounterAfterDriverInitOnly)
{
    // The counter is nonzero before the driver exists, so the 0 that follows can come only from
    // the refusal and not from the clock.
    counter().set_counter(0x0000000712345678ull);
    EXPECT_EQ(0u, ZV_TimeRead()); /* no driver */
    EXPECT_TRUE(raised().empty());

    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    /* The low word, a little later than set: reading the clock lets time pass. */
    counter().set_counter(0x0000000712345678ull);
    const ZV_time t1 = ZV_TimeRead();
    // The unsigned difference checks both sides at once: a reading even one tick below 0x12345678
    // would wrap to 0xFFFFFFFF and fail the bound.
    EXPECT_LT(t1 - 0x12345678u, 100000u);
    EXPECT_LE(t1, (ZV_U32)counter().counter());
    // Reading the time must keep working during the system commit; only the failed-commit state
    // further down turns the answer into 0, and it does so without raising an error.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
    counter().set_counter(0x00000007FFFFFF00ull);
    const ZV_time t2 = ZV_TimeRead();
    // The margin may carry the low word past zero, as 0xFFFFFF00 is 256 ticks from the wrap. The
    // difference modulo 2^32 stays small even then.
    EXPECT_LT(t2 - 0xFFFFFF00u, 100000u);
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_COMMIT_FAILED);
    EXPECT_EQ(0u, ZV_TimeRead());
    EXPECT_TRUE(raised().empty());
    EXPECT_TRUE(lock_free());
}

TEST_F(TimeService, TimeReadAnswersZeroWhenTheRegistersAreGone)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // Marks the register mapping as absent while the driver stays initialised, so the failure
    // arises in the register access itself. The flag is set back below, before the fixture has to
    // use the registers again.
    reg().chips[0].register_base.valid = 0;
    EXPECT_EQ(0u, ZV_TimeRead());
    ASSERT_EQ(1u, raised().size()); /* the register accessor's own report */
    EXPECT_EQ(time_service_status_of(ZV_ERR_RIF_BUS_UNINITIALIZED), ZV_STATUS_OF(raised()[0].code));
    reg().chips[0].register_base.valid = 1;
    EXPECT_TRUE(lock_free());
}

TEST_F(TimeService, SixtyFourBitReadingIsConsistent)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // Stops time from passing with register reads, so both words can be compared exactly instead
    // of within a margin.
    chip.set_cycles_per_read(0);
    counter().set_counter(0x00000007FFFFFFF0ull);
    ZVI_time64 t{};
    ASSERT_EQ(ZV_OK, ZVI_Time64Read(&t));
    EXPECT_EQ(7u, t.high);
    EXPECT_EQ(0xFFFFFFF0u, t.low);

    /* The low word wraps between the two low readings: the high word is read again. */
    counter().set_counter(0x00000007FFFFFFF0ull);
    // Makes the next low reading return 2, as if the counter had just passed 0x00000007FFFFFFFF.
    // Pairing that 2 with the earlier high word 7 would give a time 2^32 ticks too early.
    counter().wrap_next_low_read(0x00000002u);
    ASSERT_EQ(ZV_OK, ZVI_Time64Read(&t));
    EXPECT_EQ(8u, t.high);
    EXPECT_EQ(2u, t.low);
    chip.set_cycles_per_read(zsim::Chip::kDefaultPerRead); /* release waits on the clock */
}

TEST_F(TimeService, DeltaInMicroseconds)
{
    EXPECT_EQ(0u, ZV_TimeDelta(10, 0)); /* no driver, no period */
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    /* The period of driver init: floor(10^6 * 2^32 / clock). */
    const ZV_U32 clock = reg().system_clock;
    // The period is microseconds per tick as a 32-bit binary fraction. At 450 MHz it is 9,544,371,
    // rounded down from 9,544,371.77.
    EXPECT_EQ((ZV_U32)((1000000ull << 32) / clock), timing().tick_period);
    // Rounding the period down shows in the result: at 450 MHz, 4,500 ticks x 9,544,371 is just
    // short of 10 x 2^32, so the answer is 9 and not 10.
    EXPECT_EQ(9u, ZV_TimeDelta(clock / 100000, 0)); /* 10 us of ticks, rounded down */

    struct Case {
        ZV_U32 period, end, start, us;
    };
    // Each result is (end - start) x period / 2^32, rounded down, with the tick difference taken
    // modulo 2^32. The product needs 64 bits: in the last row 1000 x 0xFFFFFFFF shifted down by 32
    // leaves 999.
    const Case cases[] = {
        {0x80000000u, 10, 0xFFFFFFF6u, 10},        /* 0.5 us a tick, 20 ticks across the wrap */
        {0x80000000u, 0xFFFFFFFFu, 0, 0x7FFFFFFFu},
        {0x40000000u, 7, 0, 1},                     /* 1.75 us */
        {0x00000001u, 0xFFFFFFFFu, 0, 0},
        {0xFFFFFFFFu, 1000, 0, 999},
    };
    for (const Case &c : cases) {
        // Planting the period makes the rows independent of the simulated clock rate.
        timing().tick_period = c.period;
        EXPECT_EQ(c.us, ZV_TimeDelta(c.end, c.start)) << c.period << " " << c.end << " " << c.start;
    }
    EXPECT_TRUE(lock_free());
}

TEST_F(TimeService, SixtyFourBitDelta)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    struct Case {
        ZV_U32 period;
        ZVI_time64 end, start, out;
    };
    // The subtraction must borrow from the high word: {1, 0} less {0, 0xFFFFFFFF} is a single
    // tick, which at half a microsecond rounds down to 0. In the last row 80 ticks at a quarter of
    // a microsecond give 20.
    const Case cases[] = {
        {0x80000000u, {1, 0}, {0, 0xFFFFFFFFu}, {0, 0}},           /* one tick across the low word */
        {0xFFFFFFFFu, {1, 0}, {0, 0xFFFFFFFFu}, {0, 0}},
        {0x80000000u, {1, 5}, {0, 0}, {0, 0x80000002u}},           /* (2^32 + 5) / 2 */
        {0x80000000u, {3, 0}, {0, 0}, {0, 0x80000000u}},           /* 3 * 2^31, low 32 bits */
        {0x40000000u, {0, 100}, {0, 20}, {0, 20}},
    };
    for (const Case &c : cases) {
        timing().tick_period = c.period;
        // Nonzero start values prove that the call writes both output words, including a high word
        // of 0.
        ZVI_time64 out{0xDEAD, 0xBEEF};
        ASSERT_EQ(ZV_OK, ZVI_Time64Delta(&out, &c.end, &c.start));
        EXPECT_EQ(c.out.high, out.high);
        EXPECT_EQ(c.out.low, out.low) << c.end.high << ":" << c.end.low;
    }
    /* Without a timing record the outputs stay untouched. */
    ZVI_timing *saved = reg().chips[0].timing;
    // Takes the record away while the driver stays initialised. The saved pointer has to go back
    // at the end, since the registry still refers to the record through it.
    reg().chips[0].timing = nullptr;
    ZV_U32 us = 77;
    EXPECT_EQ(time_service_status_of(ZV_ERR_TS_UNINITIALIZED), ZVI_TimeDelta(&us, 5, 1));
    EXPECT_EQ(77u, us);
    reg().chips[0].timing = saved;
}

/* ---- the system clock -------------------------------------------------------------- */

TEST_F(TimeService, SysClockCreateTable)
{
    struct Case {
        const char *what;
        ZV_U32 index, source, divider;
        ZV_U32 code;     /* 0: OK */
        ZV_U32 divisor;  /* stored on success */
        bool claimed;    /* the generator's state afterwards is 1 */
    };
    // Indices count from 0 and the names from 1, so index 7 is generator 8. The stored word is the
    // source selection in the top bits with the divider below: source 1 and divider 100 give
    // 0xE0000000 | 0x64. The selection bits depend on the generator too, as 0xA0000000 is source 2
    // on generator 3 but source 4 on generator 6. A divider of 0 is accepted; 65,535 is the
    // largest.
    const Case cases[] = {
        {"source 0", 0, 0, 100, 0, 0x80000064u, true},
        {"source 1 on generator 8", 7, 1, 100, 0, 0xE0000064u, true},
        {"source 2 on generator 3", 2, 2, 5, 0, 0xA0000005u, true},
        {"source 3 on generator 5", 4, 3, 65535, 0, 0xC000FFFFu, true},
        {"source 4 on generator 6", 5, 4, 1, 0, 0xA0000001u, true},
        {"source 5 on generator 10", 9, 5, 0, 0, 0xC0000000u, true},
        {"source 4 on generator 2", 1, 4, 5, ZV_ERR_BRG_CLOCK_SOURCE_ILLEGAL_FOR_BRG_1_TO_5, 0, true},
        {"source 3 on generator 7", 6, 3, 5, ZV_ERR_BRG_CLOCK_SOURCE_ILLEGAL_FOR_BRG_6_TO_10, 0, true},
        {"source 6", 3, 6, 5, ZV_ERR_BAD_BRG_SRC, 0, true},
        {"divider 65,536", 8, 0, 65536, ZV_ERR_CLOCK_DIVIDER_OUT_OF_RANGE, 0, true},
        {"generator 11", 10, 0, 5, ZV_ERR_OUT_OF_RANGE, 0, false},
    };
    ASSERT_TRUE(ready());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one driver, so errors left by the previous row must go before this row's
        // are counted.
        raised().clear();
        const ZV_status s = ZV_SysClockCreate(0, c.index, c.source, c.divider);
        if (c.code == 0) {
            EXPECT_EQ(ZV_OK, s);
            EXPECT_TRUE(raised().empty());
        } else {
            EXPECT_EQ(time_service_status_of(c.code), s);
            ASSERT_EQ(1u, raised().size());
            EXPECT_EQ("../sources/core/utility/zvi_service", raised()[0].file);
            EXPECT_EQ("ZV_SysClockCreate", raised()[0].function);
        }
        // Index 10 lies past the last generator record, so it must not be used to index brg().
        if (c.index < ZVI_BRG_COUNT) {
            // The generator is claimed before source and divider are checked. A row refused for
            // either therefore ends with state 1 and divisor 0.
            EXPECT_EQ(c.claimed ? 1u : 0u, brg()[c.index].state);
            EXPECT_EQ(c.divisor, brg()[c.index].divisor);
            /* Claimed stays claimed, also after a refusal. */
            EXPECT_EQ(time_service_status_of(ZV_ERR_BRG_UNAVAILABLE), ZV_SysClockCreate(0, c.index, 0, 1));
        }
        EXPECT_TRUE(lock_free());
    }
}

TEST_F(TimeService, SysClockCreatePhasesAndChips)
{
    EXPECT_EQ(time_service_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SysClockCreate(0, 0, 0, 1));
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(time_service_status_of(ZV_ERR_ZELVANE_UNINITIALIZED), ZV_SysClockCreate(0, 0, 0, 1)); /* no ZV_SysInit */
    // ready() runs ZV_DriverInit itself, so the first initialisation is released before it.
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());

    ASSERT_TRUE(ready());
    EXPECT_EQ(time_service_status_of(ZV_ERR_ZELVANE_UNINITIALIZED), ZV_SysClockCreate(1, 0, 0, 1));
    brg()[9].state = ZVI_BRG_STATE_BOARD; /* kept by the board */
    EXPECT_EQ(time_service_status_of(ZV_ERR_BRG_UNAVAILABLE), ZV_SysClockCreate(0, 9, 0, 1));
    EXPECT_EQ(ZVI_BRG_STATE_BOARD, brg()[9].state);
    // The registry state is checked before a generator is claimed, so generator index 0 must still
    // be free after the refusal.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
    EXPECT_EQ(time_service_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SysClockCreate(0, 0, 0, 1));
    EXPECT_EQ(0u, brg()[0].state);
    EXPECT_TRUE(lock_free());
}

TEST_F(TimeService, CommitWritesTheGeneratorsInUseOnly)
{
    ASSERT_TRUE(ready());
    ASSERT_EQ(ZV_OK, ZV_SysClockCreate(0, 1, 0, 10));
    ASSERT_EQ(ZV_OK, ZV_SysClockCreate(0, 7, 1, 20));
    (void)ZV_SysClockCreate(0, 3, 9, 30); /* claimed, refused: divisor 0 */
    // A board-owned generator is given a recognisable divisor, so a commit that wrote it by
    // mistake would show up as 0x1234 at index 8.
    brg()[8].state = ZVI_BRG_STATE_BOARD;
    brg()[8].divisor = 0x1234;
    // Drops the writes made during setup, so the log holds just what ZVI_BrgCommit sends.
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_BrgCommit(0));
    std::map<ZV_U32, ZV_U32> written;
    for (const auto &w : chip.writes())
        if (w.bus == zsim::REGISTERS && w.offset >= 0xC200 && w.offset < 0xC228)
            written[(w.offset - 0xC200) / 4] = w.value;
    // Comparing the whole map also proves what is absent: free generators and the board's one are
    // not written. Index 3 is written as 0, because a claimed generator counts as in use even
    // though its settings were refused.
    EXPECT_EQ((std::map<ZV_U32, ZV_U32>{{1, 0x8000000Au}, {3, 0u}, {7, 0xE0000014u}}), written);

    /* The TGU allocation sees the generators left: pair 4, singles 0, 2, 6 and 9. */
    ZVI_tgu_registry record{};
    // Stale counts of 5 check that the inventory empties these two lists rather than leaving them
    // alone or appending.
    record.list[0].count = record.list[1].count = 5;
    ASSERT_EQ(ZV_OK, ZVI_BrgInventory(0, &record));
    EXPECT_EQ(0u, record.list[0].count);
    EXPECT_EQ(0u, record.list[1].count);
    // A pair is listed by its lower index. Generators 4 and 5 are both free and make pair 4, while
    // 0, 2, 6 and 9 have the neighbours 1, 3, 7 and 8 in use and are left as singles.
    const ZVI_tgu_list &pairs = record.list[ZVI_TGU_LIST_BRG_PAIRS];
    const ZVI_tgu_list &singles = record.list[ZVI_TGU_LIST_SINGLE_BRGS];
    ASSERT_EQ(1u, pairs.count);
    EXPECT_EQ(4u, pairs.member[0]);
    ASSERT_EQ(4u, singles.count);
    EXPECT_EQ(0u, singles.member[0]);
    EXPECT_EQ(2u, singles.member[1]);
    EXPECT_EQ(6u, singles.member[2]);
    EXPECT_EQ(9u, singles.member[3]);
}

/* ---- Synchronous Ethernet --------------------------------------------------------- */

TEST_F(TimeService, TimeStampSource)
{
    EXPECT_EQ(time_service_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SyncEthTimeStampSourceSelect(0, 1));
    ASSERT_TRUE(ready());
    constexpr ZV_U32 kMux = 0x25620;
    // Starting from all ones shows that the call writes the whole word: the register then reads
    // exactly 1, not 0xFFFFFFFF with one bit changed.
    chip.poke(zsim::REGISTERS, kMux, 0xFFFFFFFFu);
    EXPECT_EQ(ZV_OK, ZV_SyncEthTimeStampSourceSelect(0, 0x101)); /* only the low byte counts */
    EXPECT_EQ(1u, chip.peek(zsim::REGISTERS, kMux));
    // The low byte of 0x102 is 2, beyond the two selections 0 and 1. The refusal must leave the
    // earlier selection in the register.
    EXPECT_EQ(time_service_status_of(ZV_ERR_OUT_OF_RANGE), ZV_SyncEthTimeStampSourceSelect(0, 0x102));
    EXPECT_EQ(1u, chip.peek(zsim::REGISTERS, kMux));
    EXPECT_EQ(ZV_OK, ZV_SyncEthTimeStampSourceSelect(0, 0));
    EXPECT_EQ(0u, chip.peek(zsim::REGISTERS, kMux));
    // Unlike ZV_SysClockCreate, which is refused in this state, the selector may still be changed.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT); /* run time too */
    EXPECT_EQ(ZV_OK, ZV_SyncEthTimeStampSourceSelect(0, 1));
    EXPECT_TRUE(lock_free());
}

TEST_F(TimeService, SerdesClockOutput)
{
    const ZV_sync_eth_config ok{1, 2, 0x123, 1};
    EXPECT_EQ(time_service_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SyncEthSerdesClockOutSelect(0, &ok));
    ASSERT_TRUE(ready());
    ZV_U32 serdes = 0;
    ASSERT_EQ(ZV_OK, ZVI_CapabilityRead(0, ZVI_CAP_SYNCE_CLOCK_OUT_MAX, &serdes));
    constexpr ZV_U32 kOut0 = 0x8288, kOut1 = 0x828C;

    EXPECT_EQ(ZV_OK, ZV_SyncEthSerdesClockOutSelect(0, &ok));
    // The register packs bit 31 for the last member, the third member from bit 4 up and the second
    // in the low four bits: 0x80000000 | 0x123 << 4 | 2. The first member picks the register.
    EXPECT_EQ(0x80001232u, chip.peek(zsim::REGISTERS, kOut1));
    const ZV_sync_eth_config off{0, 3, 0xFFFF, 0};
    EXPECT_EQ(ZV_OK, ZV_SyncEthSerdesClockOutSelect(0, &off));
    EXPECT_EQ(0x000FFFF3u, chip.peek(zsim::REGISTERS, kOut0));

    struct Case {
        const char *what;
        ZV_sync_eth_config c;
        ZV_U32 code;
    };
    // The chip's own limit is read from its capabilities, so that row follows the simulated chip
    // instead of a fixed number.
    const Case refused[] = {
        {"serdes 6", {0, 6, 1, 1}, ZV_ERR_RESOURCE_ALLOCATION},
        {"serdes 7", {0, 7, 1, 1}, ZV_ERR_RESOURCE_ALLOCATION},
        {"serdes beyond the chip", {0, (ZV_U8)(serdes + 1), 1, 1}, ZV_ERR_RESOURCE_ALLOCATION},
        {"output 2", {2, 1, 1, 1}, ZV_ERR_OUT_OF_RANGE},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        chip.clear_writes();
        EXPECT_EQ(time_service_status_of(c.code), ZV_SyncEthSerdesClockOutSelect(0, &c.c));
        // Both outputs are checked, because a refused call must not write the selected register or
        // fall back to the other.
        EXPECT_TRUE(chip.writes_to(zsim::REGISTERS, kOut0).empty());
        EXPECT_TRUE(chip.writes_to(zsim::REGISTERS, kOut1).empty());
        EXPECT_TRUE(lock_free());
    }
    EXPECT_EQ(time_service_status_of(ZV_ERR_NULL_PTR), ZV_SyncEthSerdesClockOutSelect(0, nullptr));
}

/* The delay check of creations: the part of the delay still missing is
   waited (busy, in virtual time here), unless strict delays were asked for
   with feature 7; then it is refused and nothing waits. */
TEST_F(TimeService, DelayCheckWaitsTheRestOrRefusesWhenStrict)
{
    EXPECT_EQ(time_service_status_of(ZV_ERR_ZDRV), ZVI_DelayTimestampCheck(0, 0, 1000));
    ASSERT_TRUE(ready());
    const ZV_U32 per_us = reg().system_clock / 1000000u; /* prescaler 1 */
    // The expected times below rest on this rate: 450,000 ticks at 450 a microsecond are 1,000
    // microseconds, inside the 990 to 1,010 window.
    ASSERT_EQ(450u, per_us);
    counter().set_counter(0x100000000ull + 5000);

    struct Case {
        const char *what;
        ZV_time start;
        ZV_U32 delay;
        ZV_U32 min_us, max_us; /* virtual time the check takes */
    };
    // Starts are given for a counter whose low word is 5000. In the second row 5000 - 0xFFFFFFF0
    // is 5,016 ticks modulo 2^32, well over the 16 asked for, so nothing is waited.
    const Case cases[] = {
        {"already passed", 5000 - 2000, 1000, 0, 5},
        {"passed across the low word's wrap", 0xFFFFFFF0u, 0x10, 0, 5},
        {"a millisecond missing", 5000 + 0, 450000, 990, 1010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZV_time now = ZV_TimeRead();
        // Moves the start by as much as the counter has drifted from 5000, so the elapsed ticks of
        // the row stay as written.
        const ZV_time start = c.start + (now - 5000); /* the counter moves as it is read */
        const uint64_t before = chip.elapsed_us();
        EXPECT_EQ(ZV_OK, ZVI_DelayTimestampCheck(0, start, c.delay));
        EXPECT_GE(chip.elapsed_us() - before, c.min_us);
        EXPECT_LE(chip.elapsed_us() - before, c.max_us);
        // The wait has advanced the counter; setting it back gives the next row the same starting
        // point.
        counter().set_counter(0x100000000ull + 5000);
    }

    ZV_feature_delay_enforcement strict{1};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_DELAY_ENFORCEMENT, &strict));
    const uint64_t before = chip.elapsed_us();
    EXPECT_EQ(time_service_status_of(ZV_ERR_INSUFFICIENT_DELAY), ZVI_DelayTimestampCheck(0, ZV_TimeRead(), 450000));
    EXPECT_LT(chip.elapsed_us() - before, 10u);
    EXPECT_EQ(ZV_OK, ZVI_DelayTimestampCheck(0, ZV_TimeRead() - 5000, 450)); /* passed: no refusal */

    /* A counter that stops while the check waits ends the wait with an error. */
    strict.strict = 0;
    // Waiting has to be switched on again, as the strict setting would refuse at once and the
    // stopped counter would never be noticed.
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_DELAY_ENFORCEMENT, &strict));
    counter().stop(true);
    EXPECT_EQ(time_service_status_of(ZV_ERR_TS_TIMER_DISABLED), ZVI_DelayTimestampCheck(0, ZV_TimeRead(), 450000));
    // Time must run again before the fixture releases the driver, which waits on the clock.
    counter().stop(false);
    EXPECT_TRUE(lock_free());
}

} // namespace
