// Hardware (V2) policers: limits, rate conversion, the configuration check,
// the chip words of internal and external policers, statistics, the action
// profiles' checks and encoding, PCE counts and the handles that reach none
// of them. The chip's tables are read as the firmware finds them (through
// the thread-arbiter bases), the internal RAM through the block's model.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "policer_fixture.h"
#include "zsim_policer.h"

namespace {

class HwPolicer : public PolicerTest {
protected:
    zsim::Policers &block() { return chip.block<zsim::Policers>(); }

    /* The words of external policer table entry i. */
    std::vector<ZV_U32> ext_entry(ZV_U32 i)
    {
        const ZV_U32 at = ta_base(ZVI_HW_POLICER_TA_EXT) + 16 * i;
        return {chip_word(40, at), chip_word(40, at + 4), chip_word(40, at + 8), chip_word(40, at + 12)};
    }
    /* Colour part c of action profile i: control/value/tag, values, mask, word 3. */
    std::vector<ZV_U32> action_part(ZV_U32 i, ZV_U32 c)
    {
        const ZV_U32 at = ta_base(ZVI_HW_POLICER_TA_ACTION) + 64 * i + 16 * c;
        return {chip_word(47, at), chip_word(47, at + 4), chip_word(47, at + 8), chip_word(47, at + 12)};
    }
    /* The block writes since the last clear, as (offset, value). */
    std::vector<std::pair<ZV_U32, ZV_U32>> block_writes()
    {
        std::vector<std::pair<ZV_U32, ZV_U32>> out;
        for (const zsim::Access &a : chip.writes())
            if (a.bus == zsim::REGISTERS && a.offset >= zsim::Policers::kBase &&
                a.offset < zsim::Policers::kBase + zsim::Policers::kSize)
                out.push_back({a.offset, a.value});
        return out;
    }
};

/* ---- limits --------------------------------------------------------------------------------- */

TEST_F(HwPolicer, Limits)
{
    struct Case {
        ZV_policer_limits_v2 limits;
        ZV_U32 units;
        ZV_U32 expected;
    };
    const Case cases[] = {
        {{8192, 0, 1}, 1, ZV_OK},
        {{8193, 0, 1}, 1, ZV_ERR_POLICER_V2_INT_MAXIMUM_EXCEEDED}, /* capacity + 1 */
        {{1, 0, 1}, 0, ZV_ERR_POLICER_V2_INT_MAXIMUM_EXCEEDED},    /* no internal RAM for policers */
        {{16384, 0, 1}, 3, ZV_OK},
        {{16385, 0, 1}, 3, ZV_ERR_POLICER_V2_INT_MAXIMUM_EXCEEDED}, /* capacity 24,576, numbers end at 16,384 */
        {{0, 49152, 1}, 0, ZV_OK},
        {{0, 49153, 1}, 0, ZV_ERR_POLICER_V2_EXT_MAXIMUM_EXCEEDED},
        {{0, 0, 65535}, 0, ZV_OK},
        {{0, 0, 65536}, 0, ZV_ERR_POLICER_ACTION_PROFILE_MAXIMUM_EXCEEDED},
        {{1, 0, 0}, 1, ZV_ERR_CONFIG}, /* policers without action profiles */
        {{0, 1, 0}, 1, ZV_ERR_CONFIG},
        {{0, 0, 0}, 0, ZV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.limits.int_policers << "/" << c.limits.ext_policers << "/"
                                          << c.limits.action_profiles << " units " << c.units);
        ASSERT_TRUE(init(c.units));
        ZV_policer_limits_v2 l = c.limits;
        EXPECT_EQ(answer(c.expected), start(&l));
        EXPECT_EQ(c.expected == ZV_OK, hw() != nullptr);
        if (c.expected == ZV_OK) {
            EXPECT_EQ(c.units * 8192, hw()->capacity);
        }
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

/* ---- rate conversion --------------------------------------------------------------------------- */

TEST_F(HwPolicer, RateConversionAt400MHz)
{
    ASSERT_TRUE(init());
    struct Case {
        ZV_U32 rate, exponent, mantissa;
    };
    const Case cases[] = {{50000000, 9, 512}, {1000000, 15, 655}, {100, 28, 536}, {12, 31, 515},
                          {(1u << 29) - 1, 6, 687}};
    for (const Case &c : cases) {
        ZV_U32 e = 99, m = 99;
        ASSERT_EQ(ZV_OK, ZVI_HwPolicerCalculateRateRegs(c.rate, &e, &m)) << c.rate;
        EXPECT_EQ(c.exponent, e) << c.rate;
        EXPECT_EQ(c.mantissa, m) << c.rate;
    }
    /* Rates the 5-bit exponent or the 32-bit eightfold rate cannot hold. */
    for (ZV_U32 rate : {0u, 11u, 1u << 29, 0xFFFFFFFFu}) {
        ZV_U32 e = 99, m = 99;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_HwPolicerCalculateRateRegs(rate, &e, &m)) << rate;
        EXPECT_EQ(99u, e);
        EXPECT_EQ(99u, m);
    }
}

/* Every convertible rate comes back as mantissa x clock / 2^(exponent + 3)
   within the mantissa's precision, with a mantissa of 10 bits and its top
   bit set. */
TEST_F(HwPolicer, ConvertedRatesStayWithinTheMantissasPrecision)
{
    ASSERT_TRUE(init());
    for (double x = 12; x < (1u << 29); x *= 1.0137) {
        const ZV_U32 rate = static_cast<ZV_U32>(x);
        ZV_U32 e = 0, m = 0;
        ASSERT_EQ(ZV_OK, ZVI_HwPolicerCalculateRateRegs(rate, &e, &m)) << rate;
        ASSERT_GE(m, 512u) << rate;
        ASSERT_LT(m, 1024u) << rate;
        const double back = m * static_cast<double>(kClock400) / std::ldexp(1.0, static_cast<int>(e) + 3);
        ASSERT_NEAR(1.0, back / rate, 2.0 / 512) << rate;
    }
}

/* Just below a power-of-two fraction of the clock the truncated clock gives
   mantissa 1024, which the 10-bit field cannot hold: the same rate is
   written as 512 at the exponent below. */
TEST_F(HwPolicer, AMantissaOf1024IsWrittenAsHalfAtTheExponentBelow)
{
    chip.layout().clock_hz = 100000000;
    ASSERT_TRUE(init());
    ZV_U32 e = 0, m = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwPolicerCalculateRateRegs(12499999, &e, &m));
    EXPECT_EQ(9u, e);
    EXPECT_EQ(512u, m);
}

/* ---- configuration check ---------------------------------------------------------------------- */

TEST_F(HwPolicer, ConfigurationCheck)
{
    ASSERT_TRUE(up({16, 0, 1}));
    ZV_policer_v2 base = config();
    const ZV_handle action = 0x90500003u;
    struct Case {
        const char *what;
        void (*change)(ZV_policer_v2 &, ZV_handle);
        bool accepted;
    };
    const Case cases[] = {
        {"method 6", [](ZV_policer_v2 &c, ZV_handle) { c.method = 6; }, false},
        {"method 5", [](ZV_policer_v2 &c, ZV_handle) { c.method = 5; }, true},
        {"mode select 2", [](ZV_policer_v2 &c, ZV_handle) { c.mode_select = 2; }, false},
        {"action enable 2", [](ZV_policer_v2 &c, ZV_handle) { c.action_enable = 2; }, false},
        {"bucket1 0x20000", [](ZV_policer_v2 &c, ZV_handle) { c.bucket1 = 0x20000; }, false},
        {"bucket2 0x20000", [](ZV_policer_v2 &c, ZV_handle) { c.bucket2 = 0x20000; }, false},
        {"buckets 0x1FFFF", [](ZV_policer_v2 &c, ZV_handle) { c.bucket1 = c.bucket2 = 0x1FFFF; }, true},
        {"action of a policer", [](ZV_policer_v2 &c, ZV_handle) { c.action_enable = 1, c.action = 0x90400003u; },
         false},
        {"action handle", [](ZV_policer_v2 &c, ZV_handle a) { c.action_enable = 1, c.action = a; }, true},
        {"frame length 1", [](ZV_policer_v2 &c, ZV_handle) { c.frame_length_correction = 1; }, false},
        {"frame length 3", [](ZV_policer_v2 &c, ZV_handle) { c.frame_length_correction = 3; }, true},
        {"no rate", [](ZV_policer_v2 &c, ZV_handle) { c.rate1 = c.rate2 = 0; }, false},
        {"method 3 without rate2", [](ZV_policer_v2 &c, ZV_handle) { c.method = 3, c.rate2 = 0; }, true},
        {"method 0 without rate2", [](ZV_policer_v2 &c, ZV_handle) { c.rate2 = 0; }, false},
        {"rate1 11", [](ZV_policer_v2 &c, ZV_handle) { c.rate1 = 11; }, false},
        {"rate2 2^29", [](ZV_policer_v2 &c, ZV_handle) { c.rate2 = 1u << 29; }, false},
        {"method 3 ignores rate2", [](ZV_policer_v2 &c, ZV_handle) { c.method = 3, c.rate2 = 1u << 29; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_policer_v2 cfg = base;
        c.change(cfg, action);
        const ZV_policer_v2 given = cfg;
        block().reset();
        const ZV_handle h = ZV_PolicerCreate(0, ZV_POLICER_V2, &cfg);
        if (!c.accepted) {
            EXPECT_EQ(err(ZV_ERR_CONFIG), h);
            EXPECT_EQ(0u, memcmp(&given, &cfg, sizeof cfg)); /* a refused record is not rewritten */
            EXPECT_TRUE(block().commits().empty());      /* nothing written */
            continue;
        }
        EXPECT_EQ(0x90400000u, h); /* a refused create took no entry */
        EXPECT_EQ(1u, block().commits().size());
        ASSERT_EQ(ZV_OK, ZV_PolicerDelete(h));
    }
}

/* rate1 0 takes rate2, with bucket1 0; the caller's record comes back so. A
   record refused later in the check is left alone. */
TEST_F(HwPolicer, AMissingFirstRateIsTakenFromTheSecond)
{
    ASSERT_TRUE(up({16, 0, 1}));
    ZV_policer_v2 c = config();
    c.rate1 = 0;
    const ZV_handle h = ZV_PolicerCreate(0, ZV_POLICER_V2, &c);
    ASSERT_FALSE(ZV_ERROR_P(h));
    EXPECT_EQ(1000000u, c.rate1);
    EXPECT_EQ(0u, c.bucket1);
    using C = zvi::policer::Control;
    using R = zvi::policer::Rate;
    const zsim::Policers::Entry e = block().entry(0);
    EXPECT_EQ(15u, C::exponent1.get(e.control));
    EXPECT_EQ(655u, R::mantissa1.get(e.rate));
    EXPECT_EQ(0u, C::bucket1.get(e.control));

    ZV_policer_v2 bad = config();
    bad.rate1 = 0;
    bad.frame_length_correction = 2;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_PolicerCreate(0, ZV_POLICER_V2, &bad));
    EXPECT_EQ(0u, bad.rate1);
    EXPECT_EQ(0x1FF00u, bad.bucket1);
}

/* ---- create, modify, delete --------------------------------------------------------------------- */

/* An internal policer goes through the block: index, rate word, control word. */
TEST_F(HwPolicer, AnInternalPolicerIsWrittenThroughTheBlock)
{
    ASSERT_TRUE(up({16, 0, 1}));
    chip.clear_writes();
    ZV_policer_v2 c = config();
    ASSERT_EQ(0x90400000u, ZV_PolicerCreate(0, ZV_POLICER_V2, &c));
    ZV_policer_v2 d = config();
    d.method = 3;
    d.mode_select = 1;
    d.rate1 = 12;
    d.bucket1 = 0x1000;
    d.rate2 = 0;
    d.bucket2 = 0;
    ASSERT_EQ(0x90400001u, ZV_PolicerCreate(0, ZV_POLICER_V2, &d));

    /* Method 0 (mode 7), mode select 0, no action, rates (9, 512) and (15, 655), buckets 0x1FF and 0x100. */
    const std::vector<std::pair<ZV_U32, ZV_U32>> expected = {
        {0x283C, 0}, {0x2808, 0x3A3E00}, {0x280C, 0x807FDE9F},
        /* method 3 (mode 2), one rate (31, 515), bucket 0x10 */
        {0x283C, 1}, {0x2808, 0x300203}, {0x280C, 0x000401F2},
    };
    EXPECT_EQ(expected, block_writes());
    EXPECT_EQ((zsim::Policers::Entry{0x300203, 0x000401F2}), block().entry(1));
}

/* External policers are numbered from 16384: their handle, their table entry
   (control and rate words; the chip's words untouched) and their statistics
   entry 16384 + i. */
TEST_F(HwPolicer, ExternalPolicersAreNumberedFrom16384)
{
    ASSERT_TRUE(up({4, 8, 1}));
    chip.clear_writes();
    const ZV_handle h = create(config(ZV_POLICER_V2_EXTERNAL));
    ASSERT_EQ(0x90404000u, h);
    EXPECT_TRUE(block_writes().empty());
    EXPECT_EQ((std::vector<ZV_U32>{0, 0, 0x3A3E00, 0x807FDE9F}), ext_entry(0));

    count(16384, 0, 77);
    count(16384, 1, 88);
    ZV_stats_policer_v2 s{};
    ASSERT_EQ(ZV_OK, ZV_PolicerStatistics(h, &s));
    EXPECT_EQ((std::vector<ZV_U32>{0, 77, 0, 88}),
              (std::vector<ZV_U32>{s.counter1_high, s.counter1_low, s.counter2_high, s.counter2_low}));
    EXPECT_EQ(0x90404001u, create(config(ZV_POLICER_V2_EXTERNAL)));
}

/* The tables' places and sizes: external x 16 bytes, actions x 64 bytes,
   statistics up to the last external number; each cleared at commit. */
TEST_F(HwPolicer, TheCommitLaysTheTablesOut)
{
    ASSERT_TRUE(up({4, 8, 3}));
    const ZVI_hw_policer_registry &r = *hw();
    EXPECT_EQ(r.ext_table.chip, ta_base(401));
    EXPECT_EQ(r.action_table.chip, ta_base(402));
    EXPECT_EQ(r.stats_table.chip, ta_base(403));
    for (ZV_U32 a : {r.ext_table.chip, r.action_table.chip, r.stats_table.chip})
        EXPECT_EQ(0u, a % 16);
    /* The statistics table covers numbers 0 .. 16384 + 7 and does not overlap the external table. */
    const ZV_U32 stats_end = r.stats_table.chip + 16 * (16384 + 8);
    EXPECT_TRUE(stats_end <= r.ext_table.chip || r.ext_table.chip + 16 * 8 <= r.stats_table.chip);
    EXPECT_EQ(0u, chip_word(40, stats_end - 4));
}

/* A table that cannot be had fails the commit; the policer kind is left as
   before it (no free lists, no tables), so later calls are refused instead
   of reaching a missing table. */
struct FailAt {
    ZV_U32 vbank = 0, successes = 0;
} fail_at;
void fail_in_policer_commit(ZV_U32, const char *step)
{
    if (std::string(step) == "ZVI_DriverPolicerCommit")
        ZVI_MemoryTestFailAfter(fail_at.vbank, fail_at.successes);
}

TEST_F(HwPolicer, ATableThatCannotBeHadFailsTheCommit)
{
    struct Case {
        ZV_U32 vbus, successes, expected;
        bool tables; /* the V2 tables were made before the failure */
    };
    const Case cases[] = {
        {40, 0, ZV_ERR_POLICER_V2_EXT_TABLE_ALLOCATION, false},
        {47, 1, ZV_ERR_POLICER_ACTION_PROFILE_TABLE_ALLOCATION, false}, /* same bank as 40, after the external table */
        {40, 2, ZV_ERR_POLICER_V2_STATS_TABLE_ALLOCATION, false},
        {2, 0, ZV_ERR_POLICER_V2_WRAP_PREV_PARAMS_TABLE_ALLOCATION, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_TRUE(init());
        ZV_policer_limits_v2 l{2, 2, 1};
        ASSERT_EQ(ZV_OK, start(&l));
        fail_at = {vbank_of(c.vbus), c.successes};
        ZVI_SysCommitObserverSet(fail_in_policer_commit);
        EXPECT_FALSE(commit());
        ZVI_SysCommitObserverSet(nullptr);
        ZVI_MemoryTestFailReset();
        EXPECT_EQ(err(c.expected), status());
        ZV_policer_action a{};
        if (c.tables) {
            EXPECT_EQ(0x90404000u, create(config(ZV_POLICER_V2_EXTERNAL)));
        } else {
            EXPECT_EQ(err(ZV_ERR_POLICER_V2_NO_FREE_RESOURCES), create(config()));
            EXPECT_EQ(err(ZV_ERR_POLICER_V2_NO_FREE_RESOURCES), create(config(ZV_POLICER_V2_EXTERNAL)));
            EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerDelete(0x90400000u));
            EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_PolicerActionCreate(0, &a));
        }
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

TEST_F(HwPolicer, ModifyRewritesTheEntryWhereItWasCreated)
{
    ASSERT_TRUE(up({4, 4, 1}));
    const ZV_handle internal = create(config());
    const ZV_handle external = create(config(ZV_POLICER_V2_EXTERNAL));
    ZV_policer_v2 c = config(ZV_POLICER_V2_EXTERNAL); /* the kind stays the created one */
    c.method = 3;
    c.rate2 = 0;
    EXPECT_EQ(err(ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED), ZV_PolicerModify(internal, 1, &c));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_PolicerModify(internal, kAllFields, nullptr));
    block().reset();
    ASSERT_EQ(ZV_OK, ZV_PolicerModify(internal, kAllFields, &c));
    ASSERT_EQ(1u, block().commits().size());
    EXPECT_EQ(2u, zvi::policer::Control::mode.get(block().entry(0).control));
    EXPECT_EQ((std::vector<ZV_U32>{0, 0, 0x3A3E00, 0x807FDE9F}), ext_entry(0));

    c = config();
    c.action_enable = 1;
    c.action = 0x90500000u;
    ASSERT_EQ(ZV_OK, ZV_PolicerModify(external, kAllFields, &c));
    EXPECT_EQ(0u, zvi::policer::Rate::no_action.get(ext_entry(0)[2]));
    EXPECT_EQ(1u, block().commits().size());
    EXPECT_EQ(0x90500000u, ZVI_PolicerGetPolicerAction(external));
}

/* A delete gives the entry back once: a second delete of the same handle is
   refused, so no two policers ever share an entry. */
TEST_F(HwPolicer, DeleteGivesTheEntryBackOnce)
{
    ASSERT_TRUE(up({2, 0, 1}));
    const ZV_handle a = create(config());
    const ZV_handle b = create(config());
    EXPECT_EQ(err(ZV_ERR_LIST_LIFO_EMPTY), create(config()));
    ASSERT_EQ(ZV_OK, ZV_PolicerDelete(a));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerDelete(a));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerStatisticsReset(a));
    EXPECT_EQ(a, create(config()));
    EXPECT_EQ(err(ZV_ERR_LIST_LIFO_EMPTY), create(config()));
    EXPECT_NE(a, b);
}

/* A policer used by classification results stays until its count is back to 0. */
TEST_F(HwPolicer, PceReferenceCounts)
{
    ASSERT_TRUE(up({2, 0, 2}));
    const ZV_handle h = create(config());
    EXPECT_EQ(err(ZV_ERR_OUT_OF_RANGE), ZVI_PolicerDecrementPceResCount(h)); /* never below 0 */
    ASSERT_EQ(ZV_OK, ZVI_PolicerIncrementPceResCount(h));
    EXPECT_EQ(err(ZV_ERR_POLICER_USED_BY_PCE_RESULTS), ZV_PolicerDelete(h));
    ASSERT_EQ(ZV_OK, ZVI_PolicerDecrementPceResCount(h));
    ASSERT_EQ(ZV_OK, ZV_PolicerDelete(h));

    ZV_policer_action act{};
    const ZV_handle a = ZV_PolicerActionCreate(0, &act);
    ASSERT_EQ(0x90500000u, a);
    hw()->actions[0].pce_count = 0xFFFF;
    EXPECT_EQ(err(ZV_ERR_OUT_OF_RANGE), ZVI_PolicerActionIncrementPceResCount(a)); /* never wraps */
    EXPECT_EQ(err(ZV_ERR_POLICER_ACTION_USED_BY_PCE_RESULTS), ZV_PolicerActionDelete(a));
    hw()->actions[0].pce_count = 1;
    ASSERT_EQ(ZV_OK, ZVI_PolicerActionDecrementPceResCount(a));
    EXPECT_EQ(ZV_OK, ZV_PolicerActionDelete(a));
}

/* Handles that name no live policer of the chip's tables. */
TEST_F(HwPolicer, HandlesOutsideTheTables)
{
    ASSERT_TRUE(init());
    ZV_policer_limits_v2 l{2, 2, 1};
    ASSERT_EQ(ZV_OK, start(&l));
    /* Before the commit the tables do not exist. */
    EXPECT_EQ(err(ZV_ERR_POLICER_V2_NO_FREE_RESOURCES), create(config()));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerDelete(0x90400000u));
    ZV_policer_action act{};
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_PolicerActionCreate(0, &act));
    ASSERT_TRUE(commit()) << std::hex << status();

    const ZV_handle live = create(config());
    ASSERT_EQ(ZV_OK, ZVI_PolicerIncrementPceResCount(live));
    const ZV_handle action = ZV_PolicerActionCreate(0, &act);
    struct Case {
        const char *what;
        ZV_handle handle;
    };
    const Case cases[] = {
        {"internal number beyond the count", 0x90400002u},
        {"external number beyond the count", 0x90404002u},
        {"number between the tables", 0x90403FFFu},
        {"entry never created", 0x90400001u},
        {"a chip the driver lacks", live | (1u << 18)},
        {"an action handle", action},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_stats_policer_v2 s{};
        ZV_policer_v2 cfg = config();
        ZV_U8 flc = 0;
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerDelete(c.handle));
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerModify(c.handle, kAllFields, &cfg));
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerStatistics(c.handle, &s));
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_PolicerGetFrameLengthCorrection(c.handle, &flc));
    }
    /* Action calls with a policer's number, or an action never created. */
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerActionDelete(0x90500001u));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_PolicerActionIncrementPceResCount(0x90500001u));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_PolicerActionIncrementPceResCount(live));
    EXPECT_EQ(1u, hw()->internal[0].pce_count); /* none of them reached the live policer */
    EXPECT_TRUE(lock_free());
}

/* ---- statistics ------------------------------------------------------------------------------- */

/* The record accumulates: a chip counter below the last low word has
   wrapped; a reset clears the chip's entry, so the next read of an old
   record counts a wrap too. */
TEST_F(HwPolicer, StatisticsAccumulateAcrossWrapsAndResets)
{
    ASSERT_TRUE(up({4, 0, 1}));
    create(config());
    const ZV_handle h = create(config());
    auto read = [&](ZV_stats_policer_v2 &s) {
        EXPECT_EQ(ZV_OK, ZV_PolicerStatistics(h, &s));
        return std::vector<ZV_U32>{s.counter1_high, s.counter1_low, s.counter2_high, s.counter2_low};
    };
    ZV_stats_policer_v2 s{};
    count(1, 0, 0xFFFFFF00u);
    count(1, 1, 5);
    EXPECT_EQ((std::vector<ZV_U32>{0, 0xFFFFFF00u, 0, 5}), read(s));
    count(1, 0, 0x10);
    EXPECT_EQ((std::vector<ZV_U32>{1, 0x10, 0, 5}), read(s));
    EXPECT_EQ((std::vector<ZV_U32>{1, 0x10, 0, 5}), read(s));

    count(1, 2, 0xDEAD); /* words 2 and 3 are the chip's own */
    ASSERT_EQ(ZV_OK, ZV_PolicerStatisticsReset(h));
    EXPECT_EQ(0u, chip_word(40, ta_base(403) + 16 + 8));
    EXPECT_EQ((std::vector<ZV_U32>{2, 0, 1, 0}), read(s));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_PolicerStatistics(h, nullptr));
    EXPECT_EQ(0u, chip_word(40, ta_base(403))); /* policer 0's entry untouched throughout */
}

/* ---- action profiles -------------------------------------------------------------------------- */

ZV_policer_action_color_params part(ZV_U32 mode, std::array<ZV_U8, 4> types, std::array<ZV_U8, 4> values,
                                    ZV_U8 mode_value = 0, ZV_U16 tag = 0)
{
    ZV_policer_action_color_params p{};
    p.mode = mode;
    for (int k = 0; k < 4; k++) {
        p.remarking.type[k] = types[k];
        p.remarking.value[k] = values[k];
    }
    p.mode_value = mode_value;
    p.tag = tag;
    return p;
}

TEST_F(HwPolicer, ActionCheck)
{
    struct Case {
        const char *what;
        ZV_policer_action_color_params part;
        ZV_U32 expected;
    };
    const Case cases[] = {
        {"mode 4", part(4, {}, {}), ZV_ERR_CONFIG},
        {"type 4 in slot 1", part(2, {0, 4, 0, 0}, {}), ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_TYPE},
        {"type 7 in slot 0", part(2, {7, 0, 0, 0}, {}), ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_TYPE},
        {"type 10 in slot 2", part(2, {0, 0, 10, 0}, {}), ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_TYPE},
        {"type 14", part(2, {14, 0, 0, 0}, {}), ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_TYPE},
        {"type 10 value 64", part(2, {0, 0, 0, 10}, {0, 0, 0, 64}), ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_VALUE},
        {"type 10 value 63", part(2, {0, 0, 0, 10}, {0, 0, 0, 63}), ZV_OK},
        {"type 1 value 16", part(2, {0, 0, 1, 0}, {0, 0, 16, 0}), ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_VALUE},
        {"type 2 value 8", part(2, {2, 0, 0, 0}, {8, 0, 0, 0}), ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_VALUE},
        {"type 5 value 2", part(2, {5, 0, 0, 0}, {2, 0, 0, 0}), ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_VALUE},
        {"type 8 value 1", part(2, {0, 8, 0, 0}, {0, 1, 0, 0}), ZV_OK},
        {"type 13 any value", part(2, {0, 0, 0, 13}, {0, 0, 0, 255}), ZV_OK},
        {"empty slot, any value", part(2, {0, 0, 0, 0}, {99, 99, 99, 99}), ZV_OK},
        {"slots in order", part(2, {1, 4, 0, 0}, {16, 0, 0, 0}), ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_VALUE},
    };
    ASSERT_TRUE(up({0, 0, 4}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answer(c.expected), ZVI_HwPolicerActionCheckConfiguration(&c.part));
        /* Create and modify run the check on each colour part. */
        ZV_policer_action a{};
        a.color[2] = c.part;
        const ZV_handle h = ZV_PolicerActionCreate(0, &a);
        if (c.expected != ZV_OK) {
            EXPECT_EQ(err(c.expected), h);
            ZV_policer_action ok{};
            const ZV_handle live = ZV_PolicerActionCreate(0, &ok);
            EXPECT_EQ(err(c.expected), ZV_PolicerActionModify(live, &a));
            ASSERT_EQ(ZV_OK, ZV_PolicerActionDelete(live));
        } else {
            ASSERT_EQ(ZV_OK, ZV_PolicerActionDelete(h));
        }
    }
}

/* Each type's contribution to the value (V) and mask (M) words, in its slot. */
TEST_F(HwPolicer, ActionEncoding)
{
    struct Case {
        ZV_U8 type, slot, value;
        ZV_U32 v, m;
    };
    const Case cases[] = {
        {1, 0, 5, 0x02500000, 0x32F00000},  {2, 1, 3, 0x01060000, 0x0D0F0000}, {3, 2, 7, 0x00008E00, 0x00008F00},
        {1, 3, 15, 0x0000500F, 0x000070FF}, {4, 0, 7, 0x20E00000, 0x22E00000}, {5, 0, 1, 0x10100000, 0x12100000},
        {6, 0, 15, 0x30F00000, 0x32F00000}, {7, 1, 7, 0x080E0000, 0x090E0000}, {8, 1, 1, 0x04010000, 0x05010000},
        {9, 1, 15, 0x0C0F0000, 0x0D0F0000}, {10, 3, 63, 0x0000203F, 0x000070FF}, {11, 3, 7, 0x00003007, 0x000070FF},
        {12, 3, 7, 0x00004007, 0x000070FF}, {13, 3, 255, 0x000010FF, 0x000070FF},
    };
    for (const Case &c : cases) {
        std::array<ZV_U8, 4> types{}, values{};
        types[c.slot] = c.type;
        values[c.slot] = c.value;
        const ZV_policer_action_color_params p = part(ZV_POLICER_ACTION_REMARK, types, values);
        ASSERT_EQ(ZV_OK, ZVI_HwPolicerActionCheckConfiguration(&p)) << int(c.type);
        ZV_U32 w[3];
        ZVI_HwPolicerActionEncode(&p, 0, w);
        EXPECT_EQ((std::vector<ZV_U32>{0x40000000, c.v, c.m}), (std::vector<ZV_U32>(w, w + 3))) << int(c.type);
    }
}

/* The three colour parts of a profile in the chip's action table: control
   bits, value, tag, the ORed re-marking words, word 3 untouched; the
   module's action flag 0 sets control bit 4 in every part. */
TEST_F(HwPolicer, ActionProfilesInTheChipTable)
{
    for (ZV_U32 flag : {0u, 1u}) {
        SCOPED_TRACE(flag);
        ASSERT_TRUE(up({0, 0, 2}, 1, flag));
        ZV_policer_action a{};
        a.color[0] = part(ZV_POLICER_ACTION_SET_VALUE, {1, 0, 0, 0}, {5, 0, 0, 0}, 0x2A, 0);
        a.color[1] = part(3, {4, 9, 2, 12}, {7, 15, 3, 7}, 0x11, 0x1234);
        a.color[2] = part(ZV_POLICER_ACTION_REMARK, {}, {}, 0x77, 0);
        const ZV_handle h = ZV_PolicerActionCreate(0, &a);
        ASSERT_EQ(0x90500000u, h);
        const ZV_U32 f = flag == 0 ? 0x10000000u : 0;
        /* Colour 0: value set, no re-marking (its slots are ignored). */
        EXPECT_EQ((std::vector<ZV_U32>{0x802A0000u | f, 0, 0, 0}), action_part(0, 0));
        /* Colour 1: all four slots ORed, tag. */
        EXPECT_EQ((std::vector<ZV_U32>{0xE0111234u | f, 0x20E00000u | 0x0C0F0000u | 0x00008600u | 0x00004007u,
                                       0x22E00000u | 0x0D0F0000u | 0x00008F00u | 0x000070FFu, 0}),
                  action_part(0, 1));
        /* Colour 2: re-marking with no slot in use; the value is not written without mode bit 0. */
        EXPECT_EQ((std::vector<ZV_U32>{0x40000000u | f, 0, 0, 0}), action_part(0, 2));

        /* Modify rewrites the parts in place. */
        a.color[0] = part(0, {}, {}, 0, 0xFFFF);
        ASSERT_EQ(ZV_OK, ZV_PolicerActionModify(h, &a));
        EXPECT_EQ((std::vector<ZV_U32>{0x2000FFFFu | f, 0, 0, 0}), action_part(0, 0));
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_PolicerActionModify(h, nullptr));
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

TEST_F(HwPolicer, ActionProfilesRunOut)
{
    ASSERT_TRUE(up({0, 0, 1}));
    ZV_policer_action a{};
    const ZV_handle h = ZV_PolicerActionCreate(0, &a);
    ASSERT_EQ(0x90500000u, h);
    EXPECT_EQ(err(ZV_ERR_POLICER_ACTION_NO_FREE_RESOURCES), ZV_PolicerActionCreate(0, &a));
    ASSERT_EQ(ZV_OK, ZV_PolicerActionDelete(h));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerActionDelete(h));
    EXPECT_EQ(h, ZV_PolicerActionCreate(0, &a));
}

/* ---- the internal entry points -------------------------------------------------------------- */

TEST_F(HwPolicer, FrameLengthCorrectionAndActionOfAPolicer)
{
    ASSERT_TRUE(up({2, 0, 1}));
    ZV_policer_action act{};
    const ZV_handle action = ZV_PolicerActionCreate(0, &act);
    ZV_policer_v2 c = config();
    c.frame_length_correction = 3;
    c.action = action; /* not enabled: the policer has no action */
    const ZV_handle h = create(c);
    ZV_U8 flc = 0;
    ASSERT_EQ(ZV_OK, ZVI_PolicerGetFrameLengthCorrection(h, &flc));
    EXPECT_EQ(3u, flc);
    EXPECT_EQ(0u, ZVI_PolicerGetPolicerAction(h));
    c.action_enable = 1;
    ASSERT_EQ(ZV_OK, ZV_PolicerModify(h, kAllFields, &c));
    EXPECT_EQ(action, ZVI_PolicerGetPolicerAction(h));

    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_PolicerGetPolicerAction(0x0C400026u));
    EXPECT_EQ(err(ZV_ERR_POLICER_TYPE), ZVI_PolicerGetPolicerAction(0x90700000u));
    EXPECT_EQ(err(ZV_ERR_POLICER_TYPE), ZVI_PolicerGetFrameLengthCorrection(0x90000000u, &flc));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_PolicerGetFrameLengthCorrection(h, nullptr));
}

} // namespace
