// Congestion profiles on a chip brought up with bridgedemo's context. The
// profile table is read the way the firmware finds it: through words 23/24
// of the interworking base block and TA base 200.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_congestion.h"
#include "iw/core/zvi_iw.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_congestion.h"
#include "zvl_access.h"

namespace {

// Loads congestion profiles into a running driver and compares the raw table bytes, read through
// the interworking base words, with the expected encodings. A table comes into being in one of two
// ways: system init loads records from the configuration, or a module registered after init builds
// its table at the commit. The format capability, set before the module is registered, decides
// whether that table takes version 1 or version 2 records. The tests therefore keep the order
// system init, capability, module init, commit, and release the driver before a second bring-up.
// The rest covers entry bounds, refused records, running statistics and calls made too early.
constexpr ZV_status congestion_err(ZV_U32 code) { return ZV_STATUS_OF(code); }
// Or'ed into the drop field, this makes the number a percentage; without it the number is a
// divisor. So kPercent | 100 is encoded as 0xFF, while a bare 4 means one in four and gives 63.
constexpr ZV_U32 kPercent = ZV_CONG_DROP_PERCENT;

using Bytes = std::array<ZV_U8, 8>;

// Gives the tests raw views of the profile table and the bring-up sequences they share. The
// helpers that use ASSERT end only themselves on a failure, so the calling test runs on to its own
// next check.
class Congestion : public SystemTest {
protected:
    ZVI_iw_global_record &global() { return *zvi::find<zvi::slot::IwGlobal>(0); }
    ZV_U32 ta(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
    // The base words come as a pair: the first holds the bus address, which TA 200 repeats, and
    // the second the host address used here. It is read anew on each call because a version 2
    // commit moves the pair to another table.
    uintptr_t table() { return global().iw_bases[ZVI_IW_BASE_CONGESTION_V1 + 1]; }
    // Copies one 8-byte entry in the table's byte order, so the expected arrays show the
    // big-endian thresholds from left to right.
    Bytes entry(ZV_U32 i)
    {
        Bytes b{};
        for (ZV_U32 k = 0; k < 8; k++)
            b[k] = zvl_be_load8(table() + 8 * i + k);
        return b;
    }
    // Word w of entry i; word(3, 1), for instance, is read at byte 8 * 3 + 4 = 28 of the table.
    ZV_U32 word(ZV_U32 i, ZV_U32 w) { return zvl_be_load32(table() + 8 * i + 4 * w); }

    /* System init with the 2,048 profiles of `profiles_` loaded. */
    void init_with_v1_table()
    {
        // The configuration takes a bare pointer with no count, so the array behind it must hold
        // all 2,048 records and stay in place during the init.
        iw_config_.congestion_profiles = profiles_.data();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    }
    /* bridgedemo's context with virtual bus 43 (the version-2 tables) on bus 1. */
    ZV_context v2_context()
    {
        ZV_context c = default_context();
        // Only the version 2 tables need this bus; a commit that builds them fails without it,
        // while version 1 works on the default context.
        c.bus_bank[ZVI_CONG_V2_BUS] = ZV_bus_bank{1, 0};
        return c;
    }
    /* System init, capability 34 = format, the module with `count` profiles. */
    void init_module(ZV_U32 format, ZV_U16 count, bool v2_bus = true)
    {
        ASSERT_TRUE(sys_init(v2_bus ? v2_context() : default_context())) << std::hex << status();
        // The format has to be in place before the module is registered: 0 gives a version 1
        // table, 1 and 2 give the two version 2 word layouts.
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_FMU_WRED, format));
        ZV_module_congestion m{count};
        ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_CongestionModuleInit, &m));
    }
    // Type 0 selects version 1 records and type 1 version 2. The index is passed on in full 32
    // bits, which the out-of-range tests depend on.
    ZV_status set_v1(ZV_U32 i, ZV_cong_profile_entry_v1 r) { return ZV_CongestionProfileEntrySet(0, 0, i, &r); }
    ZV_status set_v2(ZV_U32 i, ZV_cong_profile_entry_v2 r) { return ZV_CongestionProfileEntrySet(0, 1, i, &r); }

    // Value-initialized, so a record the test does not fill is the empty one: both thresholds 0,
    // no drop value, no tail drop.
    std::vector<ZV_cong_profile_entry_v1> profiles_ = std::vector<ZV_cong_profile_entry_v1>(2048);
};

/* ---- version 1 ---------------------------------------------------------------------------- */

TEST_F(Congestion, VersionOneEncodings)
{
    init_with_v1_table();
    EXPECT_EQ(ZVI_IW_MODE_CONGESTION_V1, global().iw_modes & ZVI_IW_MODE_CONGESTION_V1);
    EXPECT_EQ(ta(200), global().iw_bases[ZVI_IW_BASE_CONGESTION_V1]);
    // All zeros is accepted although a zero divisor is refused once thresholds are given. The
    // result has the equal-threshold form: 0x21 in the last byte and 0xFF as the drop byte.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0x21}), entry(0)) << "the empty record";
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0x21}), entry(2047));

    struct Case {
        const char *what;
        // Field order is maximum, minimum, drop value, tail-drop flag: the maximum comes first
        // here but second in the entry's bytes.
        ZV_cong_profile_entry_v1 record;
        ZV_U32 code; /* 0: accepted with `bytes` */
        Bytes bytes = {};
    };
    // Bytes 0-2 hold the minimum, 3-5 the maximum, 6 the drop value, 7 the threshold distance. For
    // 0x1000 and 0x800 the distance is 2^11, and the last byte is 32 - 11 = 21 = 0x15; equal
    // thresholds give 33. A divisor d becomes 256 / d - 1, so 4 gives 63 and 2 gives 127, and 3 is
    // refused as no power of two. Tail drop sets 0x80 and ignores minimum and divisor, which is
    // why 0x123 and 3 pass there. Thresholds end at 0x7FFFF, 19 bits.
    const Case cases[] = {
        {"difference 0x800, 100 %", {0x1000, 0x800, kPercent | 100, 0}, 0, {0, 8, 0, 0, 0x10, 0, 0xFF, 0x15}},
        {"difference 0x700", {0x1000, 0x900, kPercent | 100, 0}, ZV_ERR_CONG_PROF_MAXT_MINUS_MINT_MUST_BE_POWER_OF_TWO},
        {"101 %", {0x1000, 0x800, kPercent | 101, 0}, ZV_ERR_CONG_PROF_DROP_PROB_CANNOT_BE_MORE_THAN_100},
        {"0 %", {0x1000, 0x800, kPercent, 0}, ZV_ERR_CONG_PROF_DROP_PROB},
        {"divisor 4", {0x1000, 0x800, 4, 0}, 0, {0, 8, 0, 0, 0x10, 0, 63, 0x15}},
        {"divisor 3", {0x1000, 0x800, 3, 0}, ZV_ERR_CONG_PROF_DROP_PROB},
        {"divisor 0 with thresholds", {0x1000, 0x800, 0, 0}, ZV_ERR_CONG_PROF_DROP_PROB},
        {"equal thresholds", {0x400, 0x400, 2, 0}, 0, {0, 4, 0, 0, 4, 0, 127, 33}},
        {"tail drop 0x7FFFF", {0x7FFFF, 0x123, 3, 1}, 0, {0, 0, 0, 7, 0xFF, 0xFF, 0, 0x80}},
        {"maximum 0x80000", {0x80000, 0, 1, 1}, ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE},
        {"minimum 0x80000", {0x7FFFF, 0x80000, 1, 0}, ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE},
        {"minimum above the maximum", {0x800, 0x1000, 1, 0}, ZV_ERR_CONG_PROF_MAXT_MINUS_MINT_MUST_BE_POWER_OF_TWO},
    };
    zdrv_test::ErrorCapture errors;
    // The cases share entry 5 and run in order, so a refused record is compared with what the last
    // accepted one left there.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const Bytes before = entry(5);
        if (k.code) {
            EXPECT_EQ(congestion_err(k.code), set_v1(5, k.record));
            EXPECT_EQ(before, entry(5)) << "a refused set leaves the entry";
        } else {
            EXPECT_EQ(ZV_OK, set_v1(5, k.record));
            EXPECT_EQ(k.bytes, entry(5));
        }
    }
}

TEST_F(Congestion, TheLoadedTableAndTheEntryBound)
{
    // One record that differs from the empty ones shows that the load keeps the array's order and
    // uses the same encoding as the setter.
    profiles_[7] = {0x1000, 0x800, kPercent | 100, 0};
    init_with_v1_table();
    EXPECT_EQ((Bytes{0, 8, 0, 0, 0x10, 0, 0xFF, 0x15}), entry(7));
    zdrv_test::ErrorCapture errors;
    ZV_cong_profile_entry_v1 r{0x1000, 0x800, 4, 0};
    // 2048 is the first index past the table. 65536 and 65536 + 7 would turn into 0 and 7 if the
    // index were cut to 16 bits before the bound check.
    for (ZV_U32 i : {2048u, 65536u, 65536u + 7})
        EXPECT_EQ(congestion_err(ZV_ERR_CONG_PROF_TABLE_ENTRY), set_v1(i, r)) << i;
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0x21}), entry(0)) << "65,536 does not reach entry 0";
    EXPECT_EQ(ZV_OK, set_v1(2047, r));
    // One wrong argument per call, each with its own code: a type that is neither 0 nor 1, a null
    // record, a chip that is not there, and version 2 without a version 2 table.
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_TYPE), ZV_CongestionProfileEntrySet(0, 2, 0, &r));
    EXPECT_EQ(congestion_err(ZV_ERR_CONFIG), ZV_CongestionProfileEntrySet(0, 0, 0, nullptr));
    EXPECT_EQ(congestion_err(ZV_ERR_ZELVANE), ZV_CongestionProfileEntrySet(1, 0, 0, &r));
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED), set_v2(0, {}));

    /* A refused record stops the load at system init. */
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    // The distance is 0x1000 - 0x900 = 0x700, not a power of two. A single such record among 2,048
    // fails the whole system init with the setter's own error code.
    profiles_[9] = {0x1000, 0x900, 4, 0};
    iw_config_.congestion_profiles = profiles_.data();
    EXPECT_FALSE(sys_init(default_context()));
    EXPECT_EQ(congestion_err(ZV_ERR_CONG_PROF_MAXT_MINUS_MINT_MUST_BE_POWER_OF_TWO), status());
}

TEST_F(Congestion, SetsBeforeAnyTableAreRefused)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    // Without configured profiles system init leaves no table, so the set is refused before its
    // index or record matters.
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED), set_v1(0, {}));
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_FMU_WRED, 0));
    ZV_module_congestion m{16};
    ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_CongestionModuleInit, &m));
    EXPECT_EQ(congestion_err(ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED), ZV_ModuleInit(0, ZVI_CongestionModuleInit, &m));
    EXPECT_EQ(congestion_err(ZV_ERR_CONFIG), ZV_ModuleInit(0, ZVI_CongestionModuleInit, nullptr));
    // Registering the module is not enough; the table exists from the commit on.
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED), set_v1(0, {})) << "before the commit";
    ASSERT_TRUE(commit()) << std::hex << status();
    // With a count of 16 the last settable entry is 15, yet the commit fills all 2,048 entries
    // with the empty encoding, as entry 2047 shows.
    EXPECT_EQ(ZV_OK, set_v1(15, {}));
    EXPECT_EQ(congestion_err(ZV_ERR_CONG_PROF_TABLE_ENTRY), set_v1(16, {})) << "the module's count bounds version 1";
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0x21}), entry(2047)) << "the commit's fill";
}

TEST_F(Congestion, AModuleOfNoProfilesHasNoSetters)
{
    // A count of 0 is accepted by both the module init and the commit, but leaves neither version
    // with a table to set.
    init_module(2, 0);
    ASSERT_TRUE(commit()) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED), set_v1(0, {}));
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED), set_v2(0, {}));
}

/* ---- version 2 ---------------------------------------------------------------------------- */

TEST_F(Congestion, VersionTwoEncodingsOnBothLayouts)
{
    // Expected words hold for one layout each, so a case names the format it belongs to and is
    // skipped on the other.
    struct Case {
        const char *what;
        ZV_U32 format;
        ZV_cong_profile_entry_v2 record;
        ZV_U32 code;
        ZV_U32 word0 = 0, word1 = 0;
    };
    // Records read mode, flag, drop in 1/10000, maximum, minimum. Thresholds start at bit 13, and
    // modes 0 and 1 count them in units of 256: 512 becomes 2 and gives 0x4000, 1024 becomes 4 and
    // gives 0x8000. Mode 3 stores the maximum unscaled, so 4 gives the same 0x8000. A drop of
    // 10000 is 0x1FFF in format 2 and 0xFF in format 1. Modes 1 and 3 leave word 0 at zero
    // whatever drop and minimum say. 300 and 400 are refused although 300 is smaller: both come to
    // 1 in units of 256.
    const Case cases[] = {
        {"WRED, format 2", 2, {0, 0, 10000, 1024, 512}, 0, 0x00005FFFu, 0x000082C0u},
        {"WRED with the flag", 2, {0, 1, 5000, 1024, 512}, 0, 0x00004FFFu, 0x000083C0u},
        {"WRED, format 1", 1, {0, 0, 10000, 1024, 512}, 0, 0x000040FFu, 0x000080C0u},
        {"mode 1", 2, {1, 0, 10000, 1024, 512}, 0, 0, 0x000080C0u},
        {"mode 3", 2, {3, 1, 10000, 4, 512}, 0, 0, 0x00008140u},
        {"mode 3 at 0x7FFFF", 1, {3, 0, 0, 0x7FFFF, 0}, 0, 0, 0xFFFFE040u},
        {"mode 4", 2, {4, 0, 0, 1024, 512}, ZV_ERR_CONGESTION_WRONG_MODE},
        {"300 and 400", 2, {0, 0, 0, 400, 300}, ZV_ERR_CONGESTION_MINT_MORE_THAN_MAXT},
        {"drop 10001", 2, {0, 0, 10001, 1024, 512}, ZV_ERR_CONG_PROF_V2_DROP_FIELD_CANNOT_BE_MORE_THAN_10000},
        {"maximum 0x80000 x 256", 2, {0, 0, 0, 0x8000000, 512}, ZV_ERR_CONGESTION_TOO_LARGE_THRESHOLD},
        {"mode 1 too large", 2, {1, 0, 0, 0x8000000, 0}, ZV_ERR_CONGESTION_TOO_LARGE_THRESHOLD},
        {"mode 3 too large", 2, {3, 0, 0, 0x80000, 0}, ZV_ERR_CONGESTION_TOO_LARGE_THRESHOLD},
    };
    for (ZV_U32 format : {1u, 2u}) {
        init_module(format, 8);
        ASSERT_TRUE(commit()) << std::hex << status();
        zdrv_test::ErrorCapture errors;
        for (const Case &k : cases) {
            if (k.format != format)
                continue;
            SCOPED_TRACE(k.what);
            // Taken before the set, so that a refused record can be shown to change neither half
            // of the entry.
            const ZV_U32 w0 = word(3, 0), w1 = word(3, 1);
            if (k.code) {
                EXPECT_EQ(congestion_err(k.code), set_v2(3, k.record));
                EXPECT_EQ(w0, word(3, 0));
                EXPECT_EQ(w1, word(3, 1));
            } else {
                EXPECT_EQ(ZV_OK, set_v2(3, k.record));
                EXPECT_EQ(k.word0, word(3, 0)) << std::hex << word(3, 0);
                EXPECT_EQ(k.word1, word(3, 1)) << std::hex << word(3, 1);
            }
        }
        // The next format needs a fresh system init, so the driver is released inside the loop.
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

TEST_F(Congestion, FiveThousandProfilesOnBothChipKinds)
{
    /* A version-2 chip: its own table, version 1 refused once it is in use. */
    init_module(2, 5000);
    ASSERT_TRUE(commit()) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    const ZV_cong_profile_entry_v2 r{0, 0, 100, 1024, 512};
    // The first and last of the 5,000 entries; the bound is the module's own count, well past the
    // 2,048 of version 1.
    EXPECT_EQ(ZV_OK, set_v2(0, r));
    EXPECT_EQ(ZV_OK, set_v2(4999, r));
    EXPECT_EQ(0x000082C0u, word(4999, 1));
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_V2_MAXIMUM_EXCEEDED), set_v2(5000, r));
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_V2_MAXIMUM_EXCEEDED), set_v2(65536, r));
    // The answer differs from the one for a missing table: with version 2 in use, version 1 is
    // refused as a wrong type.
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_TYPE), set_v1(0, {}));
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());

    /* A version-1 chip: 2,048 entries, no version 2. */
    init_module(0, 5000);
    ASSERT_TRUE(commit()) << std::hex << status();
    // The module asked for 5,000, but a version 1 table ends at 2,048 entries whatever the count.
    EXPECT_EQ(ZV_OK, set_v1(2047, {0x1000, 0x800, 4, 0}));
    EXPECT_EQ(congestion_err(ZV_ERR_CONG_PROF_TABLE_ENTRY), set_v1(2048, {}));
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED), set_v2(0, r));
    ZV_cong_profile_stats s{};
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED), ZV_CongestionProfileStatistics(0, 1, 0, &s));
}

TEST_F(Congestion, TheVersionTwoCommitReplacesTheInitTable)
{
    // Set before the system init inside init_module, so that a version 1 table already stands when
    // the version 2 commit runs.
    iw_config_.congestion_profiles = profiles_.data();
    init_module(2, 4);
    const uintptr_t v1 = table();
    ASSERT_NE(0u, v1);
    EXPECT_EQ(ta(200), global().iw_bases[ZVI_IW_BASE_CONGESTION_V1]);
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_congestion_v2_state &v2 = *ZVI_CongestionModule(0)->state->v2;
    // Version 2 reuses the same pair of base words and the same mode bit; what changes at the
    // commit is where they point.
    EXPECT_EQ(v2.profiles_host, table());
    EXPECT_EQ(v2.profiles_bus, global().iw_bases[ZVI_IW_BASE_CONGESTION_V1]);
    /* The TA commit marks the committed shadows in their low bits. */
    EXPECT_EQ(v2.profiles_bus, ta(200) & ~7u) << "TA 200 moved to the version-2 table";
    EXPECT_EQ(v2.stats_bus, ta(409) & ~7u);
    EXPECT_EQ(ZVI_IW_MODE_CONGESTION_V1, global().iw_modes & ZVI_IW_MODE_CONGESTION_V1);
    // Cleared means plain zero words here, unlike the 0xFF 0x21 ending that version 1 writes for
    // an empty record.
    EXPECT_EQ(0u, word(3, 0));
    EXPECT_EQ(0u, word(3, 1)) << "the version-2 table starts cleared";
}

TEST_F(Congestion, TheVersionTwoCommitNeedsItsBus)
{
    // System init and module init both succeed on the default context; the missing bus shows first
    // at the commit, when the tables are allocated.
    init_module(2, 4, false);
    zdrv_test::ErrorCapture errors;
    EXPECT_FALSE(commit());
    EXPECT_EQ(congestion_err(ZV_ERR_IW_CONG_PT_ALLOCATION), status());
}

TEST_F(Congestion, StatisticsKeepRunningTotals)
{
    init_module(2, 4);
    ASSERT_TRUE(commit()) << std::hex << status();
    // A statistics entry is four 32-bit counters, 16 bytes, so entry 2 starts at byte 32. The test
    // writes there in place of the firmware.
    const uintptr_t e = ZVI_CongestionModule(0)->state->v2->stats_host + 16 * 2;
    auto counters = [&](std::array<ZV_U32, 4> v) {
        for (ZV_U32 k = 0; k < 4; k++)
            zvl_be_store32(e + 4 * k, v[k]);
    };
    ZV_cong_profile_stats s{};
    counters({0xFFFFFFF0u, 10, 0xFFFFFFFFu, 3});
    ASSERT_EQ(ZV_OK, ZV_CongestionProfileStatistics(0, 1, 2, &s));
    counters({5, 20, 0, 2});
    ASSERT_EQ(ZV_OK, ZV_CongestionProfileStatistics(0, 1, 2, &s));
    counters({6, 1, 1, 1});
    ASSERT_EQ(ZV_OK, ZV_CongestionProfileStatistics(0, 1, 2, &s));
    // Each pair is the number of wraps and the latest reading; a reading below the one before
    // counts as a wrap. Counter 0 reads 0xFFFFFFF0, 5, 6: one wrap, then 6. Counter 1 reads 10,
    // 20, 1 and wraps at the last step. Counter 3 reads 3, 2, 1 and so wraps twice.
    const ZV_U32 expected[4][2] = {{1, 6}, {1, 1}, {1, 1}, {2, 1}};
    for (ZV_U32 k = 0; k < 4; k++) {
        EXPECT_EQ(expected[k][0], s.counter[k][0]) << k;
        EXPECT_EQ(expected[k][1], s.counter[k][1]) << k;
    }

    ASSERT_EQ(ZV_OK, ZV_CongestionProfileStatisticsReset(0, 1, 2, &s));
    for (ZV_U32 k = 0; k < 4; k++)
        EXPECT_EQ(0u, zvl_be_load32(e + 4 * k));
    EXPECT_EQ(0u, s.counter[3][1]) << "the caller's record is cleared too";
    // Counter 0 last read 6. Had the reset kept that value, the 1 written now would count as a
    // wrap.
    counters({1, 1, 1, 1});
    ASSERT_EQ(ZV_OK, ZV_CongestionProfileStatistics(0, 1, 2, &s));
    for (ZV_U32 k = 0; k < 4; k++)
        EXPECT_EQ(0u, s.counter[k][0]) << "no wrap counted after a reset";

    zdrv_test::ErrorCapture errors;
    // Statistics exist for type 1 alone, so type 0 is refused as well as the unknown type 2. Entry
    // 4 is the first past a module of four profiles.
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_TYPE), ZV_CongestionProfileStatistics(0, 0, 2, &s));
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_TYPE), ZV_CongestionProfileStatistics(0, 2, 2, &s));
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_V2_MAXIMUM_EXCEEDED), ZV_CongestionProfileStatistics(0, 1, 4, &s));
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_V2_MAXIMUM_EXCEEDED), ZV_CongestionProfileStatisticsReset(0, 1, 4, &s));
    EXPECT_EQ(congestion_err(ZV_ERR_CONFIG), ZV_CongestionProfileStatistics(0, 1, 2, nullptr));
}

TEST_F(Congestion, StatisticsWithoutTheModuleOrBeforeTheCommit)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    ZV_cong_profile_stats s{};
    // Without the module the call fails with a general driver error; once the module is registered
    // but not committed, the answer changes to the undefined registry.
    EXPECT_EQ(congestion_err(ZV_ERR_ZDRV), ZV_CongestionProfileStatistics(0, 1, 0, &s));
    ZV_module_congestion m{4};
    ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_CongestionModuleInit, &m));
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED), ZV_CongestionProfileStatistics(0, 1, 0, &s));
    EXPECT_EQ(congestion_err(ZV_ERR_CONGESTION_REGISTRY_UNDEFINED), set_v2(0, {}));
}

/* The entry display prints nothing and answers ZV_OK whatever it is given:
   a committed profile, an entry past the table, a chip the driver does not
   have, and before any driver. */
TEST_F(Congestion, EntryDisplayPrintsNothing)
{
    struct Row {
        ZV_U32 chip, kind, entry;
    };
    // In order: a real entry on a real chip, the largest possible index, and a chip number the
    // driver does not have. The first run uses the same rows with no driver up at all.
    const Row rows[] = {{0, 1, 2}, {0, 1, 0xFFFFFFFFu}, {7, 0, 0}};
    auto quiet = [&](const char *when) {
        for (const Row &r : rows) {
            SCOPED_TRACE(when);
            // Both streams are captured anew for each row, so output from one row cannot be taken
            // for another's.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EXPECT_EQ(ZV_OK, ZV_CongestionProfileEntryDisplay(r.chip, r.kind, r.entry)) << r.chip << " " << r.entry;
            EXPECT_EQ("", testing::internal::GetCapturedStdout());
            EXPECT_EQ("", testing::internal::GetCapturedStderr());
        }
    };
    quiet("before the driver");
    init_module(2, 4);
    ASSERT_TRUE(commit()) << std::hex << status();
    quiet("after the commit");
}

} // namespace
