// Interworking policers on a chip brought up with bridgedemo's context and
// the policer counts each test asks for. Chip entries and colour tables are
// read back the way the firmware finds them: through the thread-arbiter base
// of the entry area and the table address in each entry.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstring>
#include <vector>

#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "firmware/dps_image_builder.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_global.h"
#include "iw/core/zvi_iw_policer.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_policer.h"
#include "zvl_access.h"

namespace {

using namespace zvi::iw_policer;

// Wraps a bare error code into the status value the calls return, so a test can compare it
// directly with a result, including a create's result, which carries either a handle or a status.
constexpr ZV_status policers_err(ZV_U32 code) { return ZV_STATUS_OF(code); }
constexpr ZV_U32 kPolicersAll = 0xFFFFFFFFu;

// Handle of a policer without a colour table: the index sits in the low bits, so index 2 gives
// 0x90100002. Policers with a 16-entry table come back as 0x902xxxxx and those with a 64-entry
// table as 0x903xxxxx, while the index is drawn from the same list for all three.
constexpr ZV_handle policers_plain(ZV_U32 index) { return 0x90100000u | index; }

// Fixture state is shared between the helpers: config() and tcm() hand out structures that point
// into buckets_ and compact_, and the expected chip words are worked out from clock_ and k_. A
// test that skips bring_up() has to read the clock itself before it uses these values.
class IwPolicers : public SystemTest {
protected:
    /* System init with policer mode `mode` and the counts, then the commit. */
    void bring_up(ZV_U8 mode, ZV_U16 policers, ZV_U16 t16 = 0, ZV_U16 t64 = 0)
    {
        // The configuration has to be filled in before sys_init(), and the pools can be used only
        // after the commit. The ASSERT macros leave just this helper when they fail, so the
        // calling test would run on with clock_ and k_ still 0.
        iw_config_.policer_mode = mode;
        iw_config_.max_policers = policers;
        iw_config_.policer_param_a = t16;
        iw_config_.policer_param_b = t64;
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_TRUE(commit()) << std::hex << status();
        ASSERT_EQ(ZV_OK, ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(0), &clock_));
        // The clock divided by 1000, rounded up: 1000 gives 1 and 1001 gives 2. One unit of a
        // bucket size is expected to come to this many ticks in the chip entry.
        k_ = (clock_ - 1) / 1000 + 1;
    }

    // The record is looked up again on each use, so no reference outlives a driver release and a
    // second bring-up within one test.
    ZVI_iw_global_record &global() { return *zvi::find<zvi::slot::IwGlobal>(0); }
    ZVI_iw_policer_block &block() { return global().iw_policer_block; }
    // Entries are 64 bytes apart and the low 18 bits of the handle are the index, so 0x90100002
    // lies 128 bytes past the base. The subtype bits are masked off, which is why a bare index
    // from the free list works here too.
    uintptr_t entry(ZV_handle h) { return global().iw_bases[ZVI_IW_BASE_POLICER_ENTRIES + 1] + 64u * (h & 0x3FFFF); }
    ZV_U32 word(ZV_handle h, ZV_U32 offset) { return zvl_be_load32(entry(h) + offset); }
    // The mode word is the upper half of the big-endian word at offset 12; the lower half belongs
    // to something else and has to survive a create.
    ZV_U32 mode_word(ZV_handle h) { return word(h, 12) >> 16; }
    std::vector<ZV_U8> bytes(uintptr_t host, size_t n)
    {
        std::vector<ZV_U8> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = zvl_be_load8(host + i);
        return v;
    }
    /* The host address of the colour table an entry points to. */
    uintptr_t table_of(ZV_handle h, bool t64)
    {
        const ZVI_iw_tcm_tables &t = t64 ? block().tables_64 : block().tables_16;
        // Word 32 holds the table's bus address. Its distance from the start of the pool on the
        // bus is the same on the host side, so t64 has to name the pool the table came from, or
        // the result points nowhere useful.
        return t.host + (word(h, 32) - t.bus);
    }
    // For comparisons where only membership counts: a refused create moves its policer from the
    // head to the tail, which changes the order but not the set. The copy leaves the caller's list
    // as it was.
    static std::vector<ZV_S32> sorted(std::vector<ZV_S32> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    /* The free list of policers, head first. */
    std::vector<ZV_S32> free_list()
    {
        std::vector<ZV_S32> v;
        // A negative index ends the list. The limit of 100 stops the walk if a broken link ever
        // makes the list circular, so the test fails instead of hanging.
        for (ZV_S32 i = block().head; i >= 0 && v.size() < 100; i = block().policers[i].next)
            v.push_back(i);
        return v;
    }

    /* A plain configuration: mode value, kind, rates and buckets. */
    ZV_policer_v1 config(ZV_U8 mode, ZV_U8 kind = 0, ZV_U32 cir = 1000, ZV_U32 eir = 1000)
    {
        // Each call overwrites the one buckets_ member, so a configuration made earlier sees the
        // new values as well. Tests rely on this when they change buckets_ after building a
        // configuration.
        buckets_ = ZV_policer_buckets_v1{2000, 3000, eir};
        ZV_policer_v1 c{};
        c.buckets = &buckets_;
        c.cir = cir;
        c.mode = mode;
        c.kind = kind;
        return c;
    }
    /* A TCM configuration with the compact colour form. */
    ZV_policer_v1 tcm(ZV_U8 mode, ZV_tcm_color_config colors)
    {
        // The colour form is shared in the same way: changing compact_ later changes what an
        // earlier configuration asks for, and a second tcm() call replaces it.
        compact_ = colors;
        ZV_policer_v1 c = config(mode);
        c.color = &compact_;
        return c;
    }

    ZV_U32 clock_ = 0, k_ = 0;
    ZV_policer_buckets_v1 buckets_{};
    ZV_tcm_color_config compact_{};
};

/* ---- the free lists -------------------------------------------------------------------- */

TEST_F(IwPolicers, TwoPolicersTakenInOrderAndTheFreedOneTakenAgain)
{
    // Policer mode 1 has no colour tables. With two policers the free list starts as 1, 2; index 0
    // is not handed out.
    bring_up(1, 2);
    ZV_policer_v1 c = config(8);
    EXPECT_EQ(policers_plain(1), ZV_IwPolicerCreate(0, &c));
    EXPECT_EQ(policers_plain(2), ZV_IwPolicerCreate(0, &c));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(policers_err(ZV_ERR_NO_FREE_IW_POLICER), ZV_IwPolicerCreate(0, &c));
    // Taking the last policer has to reset the tail as well as the head, or the next give-back
    // would be linked behind a policer that is in use.
    EXPECT_EQ(-1, block().tail);
    ASSERT_EQ(ZV_OK, ZV_IwPolicerDelete(policers_plain(1)));
    EXPECT_EQ(policers_plain(1), ZV_IwPolicerCreate(0, &c));

    /* Handles that name no policer in use reach no list. */
    ASSERT_EQ(ZV_OK, ZV_IwPolicerDelete(policers_plain(2)));
    // Policer 1 is in use again and policer 2 is free at this point, so "freed twice" names a real
    // entry whose only fault is that nobody holds it.
    struct Case {
        const char *what;
        ZV_handle handle;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"freed twice", policers_plain(2), ZV_ERR_HANDLE},
        {"entry 0", policers_plain(0), ZV_ERR_HANDLE},
        {"beyond the entries", policers_plain(3), ZV_ERR_HANDLE},
        {"another subtype", 0x90200001u, ZV_ERR_HANDLE},
        {"a V2 policer", 0x90400001u, ZV_ERR_HANDLE},
        {"another class", 0x0C400026u, ZV_ERR_HANDLE},
    };
    // Delete, statistics and modify have to refuse the same handles with the same code, so each
    // case goes through all three.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(policers_err(k.code), ZV_IwPolicerDelete(k.handle));
        ZV_stats_policer_v1 s{};
        EXPECT_EQ(policers_err(k.code), ZV_IwPolicerStatistics(k.handle, &s));
        EXPECT_EQ(policers_err(k.code), ZV_IwPolicerModify(k.handle, kPolicersAll, &c));
    }
    // Policer 2 appears once: neither the second delete nor the foreign handles added anything to
    // the list.
    EXPECT_EQ((std::vector<ZV_S32>{2}), free_list());
}

/* A create refused after it took its policer gives it back at the tail of
   the free list, as every give-back does. */
TEST_F(IwPolicers, ARefusedCreateGivesItsPolicerBackAtTheTail)
{
    bring_up(1, 3);
    ASSERT_EQ((std::vector<ZV_S32>{1, 2, 3}), free_list());
    // A CIR of 99 is one below the accepted minimum of 100. The create takes policer 1 from the
    // head before it is refused, so the list goes from 1, 2, 3 to 2, 3, 1.
    ZV_policer_v1 c = config(8, 0, 99);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(policers_err(ZV_ERR_CIR_LESS_THAN_MIN), ZV_IwPolicerCreate(0, &c));
    EXPECT_EQ((std::vector<ZV_S32>{2, 3, 1}), free_list());
}

TEST_F(IwPolicers, CallsBeforeTheCommitAndWithoutConfiguration)
{
    // The two steps of bring_up() are written out here because the first calls have to fall
    // between the system init and the commit.
    iw_config_.policer_mode = 1;
    iw_config_.max_policers = 2;
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    ZV_policer_v1 c = config(8);
    EXPECT_EQ(policers_err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwPolicerCreate(0, &c));
    EXPECT_EQ(policers_err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwPolicerDelete(policers_plain(1)));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(policers_err(ZV_ERR_CONFIG), ZV_IwPolicerCreate(0, nullptr));
    EXPECT_EQ(policers_err(ZV_ERR_ZELVANE), ZV_IwPolicerCreate(1, &c));
    const ZV_handle h = ZV_IwPolicerCreate(0, &c);
    EXPECT_EQ(policers_err(ZV_ERR_CONFIG), ZV_IwPolicerStatistics(h, nullptr));
    EXPECT_EQ(policers_err(ZV_ERR_CONFIG), ZV_IwPolicerModify(h, kPolicersAll, nullptr));
    // A missing bucket structure matters only if the mask names a field kept in it. CBS is such a
    // field; the CIR lies in the configuration itself.
    c.buckets = nullptr;
    EXPECT_EQ(policers_err(ZV_ERR_CONFIG), ZV_IwPolicerModify(h, ZV_POLICER_V1_CMD_CBS, &c));
    EXPECT_EQ(ZV_OK, ZV_IwPolicerModify(h, ZV_POLICER_V1_CMD_CIR, &c)) << "no bucket field asked for";
}

TEST_F(IwPolicers, ATcmCreateWithoutAFreeTableLeavesThePolicerListAsItWas)
{
    // One 16-entry table and no 64-entry one. The tables come with policers of their own, so the
    // pool holds 2 + 1 = 3 and policers are still free when the single table is gone.
    bring_up(2, 2, 1, 0);
    ZV_policer_v1 c = tcm(4, {ZV_TCM_FLAG_RESULT_VALUE, ZV_TCM_COLOR_FIELD_VLAN_PRIORITY, 0, 1, 2, 3});
    const ZV_handle h = ZV_IwPolicerCreate(0, &c);
    EXPECT_EQ(0x90200001u, h);
    const std::vector<ZV_S32> before = free_list();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(policers_err(ZV_ERR_NO_FREE_IW_POLICER_TCM_TABLE), ZV_IwPolicerCreate(0, &c));
    // c points at compact_, so this assignment alone turns the next create into a request for a
    // 64-entry table.
    compact_.color_field = ZV_TCM_COLOR_FIELD_DSCP;
    EXPECT_EQ(policers_err(ZV_ERR_NO_FREE_IW_POLICER_TCM_TABLE), ZV_IwPolicerCreate(0, &c)) << "no 64-entry tables at all";
    compact_.color_field = 2;
    EXPECT_EQ(policers_err(ZV_ERR_IW_TCM_POLICER_INPUT_COLOR_FIELD), ZV_IwPolicerCreate(0, &c));
    c.color = nullptr;
    EXPECT_EQ(policers_err(ZV_ERR_CONFIG), ZV_IwPolicerCreate(0, &c));
    EXPECT_EQ(before, free_list());
    /* The delete gives the table back. */
    ASSERT_EQ(ZV_OK, ZV_IwPolicerDelete(h));
    // Back to the field of the 16-entry table, which is free again after the delete.
    compact_.color_field = ZV_TCM_COLOR_FIELD_VLAN_PRIORITY;
    c.color = &compact_;
    EXPECT_FALSE(ZV_ERROR_P(ZV_IwPolicerCreate(0, &c)));
}

/* ---- modes ------------------------------------------------------------------------------ */

TEST_F(IwPolicers, ModeValuesOutsideTheTableAndTcmModesWithoutTcmAreRefused)
{
    for (ZV_U8 policer_mode : {1, 2}) {
        SCOPED_TRACE(policer_mode);
        // Both rounds ask for one table of each size, so the refusals in mode 1 follow from the
        // policer mode and not from the counts.
        bring_up(policer_mode, 2, 1, 1);
        const std::vector<ZV_S32> before = free_list();
        const ZV_S32 t16 = block().tables_16.head;
        zdrv_test::ErrorCapture errors;
        // Values refused in both policer modes. 2 to 5 are the TCM values and are refused only
        // where TCM is off; 8 to 13 are the plain ones and do not appear here.
        std::vector<ZV_U8> refused = {0, 1, 6, 7, 14, 15, 127};
        if (policer_mode == 1)
            refused.insert(refused.end(), {2, 3, 4, 5});
        for (ZV_U8 mode : refused) {
            // The colour form is valid, so the mode value is the only thing left to refuse.
            ZV_policer_v1 c = tcm(mode, {0, ZV_TCM_COLOR_FIELD_VLAN_PRIORITY, 0, 0, 1, 2});
            EXPECT_EQ(policers_err(ZV_ERR_IW_POLICER_BAD_MODE), ZV_IwPolicerCreate(0, &c)) << int(mode);
        }
        EXPECT_EQ(sorted(before), sorted(free_list())) << "every take was given back (at the tail)";
        EXPECT_EQ(t16, block().tables_16.head);
        // The next round brings the driver up again with another policer mode, which needs this
        // one released first.
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

/* The chip's mode word per mode value and kind; the firmware's bits 7 and
   4-0 and the half-word beside it are kept. */
TEST_F(IwPolicers, TheModeWordOfEachModeValue)
{
    bring_up(2, 2, 1, 1);
    struct Case {
        ZV_U8 mode, kind, option;
        bool t64;
        ZV_U16 expected;
    };
    // Bit 15 marks two rates, bits 14-12 hold the action, bits 11-10 the option, bit 9 TCM and bit
    // 5 a 64-entry table. Mode 12 with kind 1 and option 1 gives 0x8000 + action 6 as 0x6000 +
    // 0x0400 + 0x40 = 0xE440. Bit 6 is in every row under policer mode 2; the command-mask test
    // below, under mode 1, reads the word without it.
    const Case cases[] = {
        {8, 0, 0, false, 0x2040},  {9, 1, 0, false, 0xB040},  {10, 0, 3, false, 0x4C40},
        {11, 0, 0, false, 0x5040}, {12, 1, 1, false, 0xE440}, {13, 0, 0, false, 0x7040},
        {2, 0, 0, false, 0x1240},  {3, 1, 0, true, 0xD260},   {4, 0, 0, false, 0x0240},
        {5, 0, 0, true, 0x4260},   {0x8C, 2, 0, false, 0xE140},
    };
    const ZV_U32 firmware = 0x009FABCDu; /* bits 7, 4-0 of the mode word, and the next half-word */
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.mode));
        // Colour field 4 selects a 64-entry table and field 1 a 16-entry one. Only modes below 8
        // take a colour form.
        ZV_policer_v1 cfg = c.mode < 8 ? tcm(c.mode, {0, static_cast<ZV_U8>(c.t64 ? 4 : 1), 0, 0, 1, 2})
                                       : config(c.mode, c.kind);
        cfg.kind = c.kind;
        cfg.option = c.option;
        // The head is the policer the next create will take, so its entry can be filled in
        // beforehand to show which bits the create keeps. Each delete puts its policer at the
        // tail, so the next case works on a different entry.
        const ZV_S32 next = block().head;
        ASSERT_GE(next, 1);
        zvl_be_store32(entry(next) + 12, firmware);
        const ZV_handle h = ZV_IwPolicerCreate(0, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        // 0x9F is what the firmware pattern left in bits 7 and 4-0. The expected values have those
        // bits clear, so the OR simply adds them.
        EXPECT_EQ(c.expected | 0x9Fu, mode_word(h)) << std::hex << mode_word(h);
        EXPECT_EQ(0xABCDu, word(h, 12) & 0xFFFF);
        ASSERT_EQ(ZV_OK, ZV_IwPolicerDelete(h));
    }
}

/* ---- rates, buckets and the coupled ratio --------------------------------------------- */

TEST_F(IwPolicers, RatesAndBucketsInClockTicks)
{
    bring_up(1, 3);
    zdrv_test::ErrorCapture errors;
    ZV_policer_v1 c = config(8, 0, 99);
    EXPECT_EQ(policers_err(ZV_ERR_CIR_LESS_THAN_MIN), ZV_IwPolicerCreate(0, &c));
    c.cir = 100;
    // With a single rate, the CIR interval goes to word 20 and the bucket to word 28, the places a
    // two-rate policer uses for its excess rate and bucket; words 16 and 24 stay zero. With a 133
    // MHz clock, the interval for a CIR of 100 would be 133000000 x 512 / 100 = 680960000.
    const ZV_handle single = ZV_IwPolicerCreate(0, &c);
    ASSERT_FALSE(ZV_ERROR_P(single));
    /* clock x 512 overflows 32 bits: the interval comes from the 64-bit product. */
    EXPECT_EQ(static_cast<ZV_U32>(uint64_t{clock_} * 512 / 100), word(single, 20));
    EXPECT_EQ(2000u * k_, word(single, 28));
    EXPECT_EQ(0u, word(single, 16));
    EXPECT_EQ(0u, word(single, 24));

    ZV_policer_v1 two = config(9, 1, 4000, 99);
    EXPECT_EQ(policers_err(ZV_ERR_EIR_LESS_THAN_MIN), ZV_IwPolicerCreate(0, &two));
    // The second create sees this rate through the pointer in its configuration. With two rates,
    // the committed pair lands in words 16 and 24 and the excess pair in words 20 and 28.
    buckets_.eir = 8000;
    const ZV_handle h = ZV_IwPolicerCreate(0, &two);
    ASSERT_FALSE(ZV_ERROR_P(h));
    EXPECT_EQ(static_cast<ZV_U32>(uint64_t{clock_} * 512 / 4000), word(h, 16));
    EXPECT_EQ(static_cast<ZV_U32>(uint64_t{clock_} * 512 / 8000), word(h, 20));
    EXPECT_EQ(2000u * k_, word(h, 24));
    EXPECT_EQ(3000u * k_, word(h, 28));

    /* The largest bucket below 2^31 ticks, then one tick's worth more. */
    const ZV_U32 largest = (0x7FFFFFFFu) / k_;
    // If k_ were 133000, the largest size would be 2147483647 / 133000 = 16146, or 2147418000
    // ticks; 16147 would come to 2147551000 and pass the limit.
    buckets_.cbs = largest;
    EXPECT_EQ(ZV_OK, ZV_IwPolicerModify(h, ZV_POLICER_V1_CMD_CBS, &two));
    EXPECT_EQ(largest * k_, word(h, 24));
    buckets_.cbs = largest + 1;
    EXPECT_EQ(policers_err(ZV_ERR_IW_POLICER_LEAKY_BUCKET_SIZE), ZV_IwPolicerModify(h, ZV_POLICER_V1_CMD_CBS, &two));
    // The CBS is valid here and only the EBS is too large. Both have to be checked before either
    // is written, or word 24 would already hold the new CBS when the call fails.
    buckets_.cbs = 10;
    buckets_.ebs = 0xFFFFFFFFu;
    EXPECT_EQ(policers_err(ZV_ERR_IW_POLICER_LEAKY_BUCKET_SIZE), ZV_IwPolicerModify(h, kPolicersAll, &two));
    EXPECT_EQ(largest * k_, word(h, 24)) << "a refused modify writes nothing";
}

TEST_F(IwPolicers, ACommandMaskWritesOnlyItsFields)
{
    bring_up(1, 1);
    ZV_policer_v1 c = config(9, 1, 4000, 8000);
    const ZV_handle h = ZV_IwPolicerCreate(0, &c);
    ASSERT_FALSE(ZV_ERROR_P(h));
    // The whole entry is saved, so a write to a field the mask did not name shows up wherever it
    // lands.
    const std::vector<ZV_U8> before = bytes(entry(h), 64);

    /* New CIR and CBS, another mode and option; only the CIR is asked for. */
    ZV_policer_v1 m = config(11, 1, 5000, 8000);
    // The new CBS, mode and option are all valid but differ from what the entry holds; if one were
    // written without being asked for, the comparison would fail.
    buckets_.cbs = 7;
    m.option = 2;
    ASSERT_EQ(ZV_OK, ZV_IwPolicerModify(h, ZV_POLICER_V1_CMD_CIR, &m));
    std::vector<ZV_U8> after = bytes(entry(h), 64);
    EXPECT_EQ(static_cast<ZV_U32>(uint64_t{clock_} * 512 / 5000), word(h, 16));
    // The old word 16 is copied over the new one, so the two images have to match in the remaining
    // 60 bytes.
    std::memcpy(after.data() + 16, before.data() + 16, 4);
    EXPECT_EQ(before, after) << "nothing but word 16";

    // Mode 11 stands for action 5, or 0x5000, and the two-rate bit 0x8000 stays from the create.
    // The option command then adds 2 in bits 11-10, which is 0x0800.
    ASSERT_EQ(ZV_OK, ZV_IwPolicerModify(h, ZV_POLICER_V1_CMD_ACTION, &m));
    EXPECT_EQ(0xD000u, mode_word(h)) << "action 5; option and two-rate bits not asked for";
    ASSERT_EQ(ZV_OK, ZV_IwPolicerModify(h, ZV_POLICER_V1_CMD_OPTION, &m));
    EXPECT_EQ(0xD800u, mode_word(h));
}

/* A modify with every bit set rewrites every field a modify names, but it is
   no create: the firmware's state words 0, 4 and 8 (its buckets and time
   stamp) stay as the firmware left them. */
TEST_F(IwPolicers, AnAllOnesModifyKeepsTheFirmwaresStateWords)
{
    bring_up(1, 1);
    ZV_policer_v1 c = config(9, 1, 4000, 8000);
    const ZV_handle h = ZV_IwPolicerCreate(0, &c);
    ASSERT_FALSE(ZV_ERROR_P(h));
    for (ZV_U32 off : {0u, 4u, 8u})
        zvl_be_store32(entry(h) + off, 0x11110000u + off); /* as the firmware runs the policer */

    ZV_policer_v1 m = config(9, 1, 5000, 8000);
    ASSERT_EQ(ZV_OK, ZV_IwPolicerModify(h, kPolicersAll, &m));
    // Each word was stored with its own offset added, so a mix-up between the three words would
    // show as well as a cleared one.
    EXPECT_EQ(0x11110000u, word(h, 0));
    EXPECT_EQ(0x11110004u, word(h, 4));
    EXPECT_EQ(0x11110008u, word(h, 8));
    EXPECT_EQ(static_cast<ZV_U32>(uint64_t{clock_} * 512 / 5000), word(h, 16)) << "the new CIR is written";
    EXPECT_EQ(ZV_OK, ZV_IwPolicerDelete(h));
}

TEST_F(IwPolicers, TheCoupledRatio)
{
    bring_up(1, 2);
    struct Case {
        ZV_U32 cir, eir;
        ZV_U32 code;
        ZV_U16 ratio;
    };
    // The ratio is CIR x 256 / EIR, cut to a whole number: 300 x 256 / 200 = 384 = 0x0180. It has
    // to fit 16 bits and must not be zero: 25600 against 100 gives 65536, one too many, and 100
    // against 25601 comes out below 1.
    const Case cases[] = {
        {1000, 1000, 0, 0x0100},      {100, 25600, 0, 0x0001},
        {300, 200, 0, 0x0180},        {25500, 100, 0, 0xFF00},
        {25600, 100, ZV_ERR_COUPLING_FLAG_CIR_EIR_RATIO_OVER_MAX, 0},
        {100, 25601, ZV_ERR_COUPLING_FLAG_CIR_EIR_RATIO_BELOW_MIN, 0},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.cir);
        ZV_policer_v1 c = config(0x8C, 2, k.cir, k.eir);
        const ZV_handle h = ZV_IwPolicerCreate(0, &c);
        // A code of 0 marks a pair that is accepted. For the others, the create returns the status
        // in place of a handle, so there is nothing to delete.
        if (k.code) {
            EXPECT_EQ(policers_err(k.code), h);
            continue;
        }
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        // The ratio is the lower half of word 36; the upper half holds the owner value of the
        // flow-aggregation policers.
        EXPECT_EQ(k.ratio, word(h, 36) & 0xFFFF);
        ASSERT_EQ(ZV_OK, ZV_IwPolicerDelete(h));
    }
    /* Coupling needs a colour-aware mode with bit 2. */
    for (ZV_U8 mode : {12, 0x89}) {
        // 12 has bit 2 but not the colour-aware bit 7, and 0x89 has bit 7 but not bit 2. 0x8C,
        // used above, has both.
        ZV_policer_v1 c = config(mode, 2);
        EXPECT_EQ(policers_err(ZV_ERR_COUPLING_FLAG_WITHOUT_TCM_OR_COLOR_AWARE_MODE), ZV_IwPolicerCreate(0, &c)) << int(mode);
    }
    /* A single-rate policer turned coupled without an excess rate: refused before dividing. */
    ZV_policer_v1 c = config(12);
    const ZV_handle h = ZV_IwPolicerCreate(0, &c);
    ZV_policer_v1 m = config(0x8C, 2);
    EXPECT_EQ(policers_err(ZV_ERR_EIR_LESS_THAN_MIN), ZV_IwPolicerModify(h, ZV_POLICER_V1_CMD_CIR, &m));
    // Naming both rates supplies the divisor: 1000 x 256 / 1000 = 0x0100.
    EXPECT_EQ(ZV_OK, ZV_IwPolicerModify(h, ZV_POLICER_V1_CMD_CIR | ZV_POLICER_V1_CMD_EIR, &m));
    EXPECT_EQ(0x0100u, word(h, 36) & 0xFFFF);
}

/* ---- statistics --------------------------------------------------------------------------- */

TEST_F(IwPolicers, StatisticsCarryTheWrapIntoTheHighWord)
{
    bring_up(1, 1);
    ZV_policer_v1 c = config(8);
    const ZV_handle h = ZV_IwPolicerCreate(0, &c);
    // The record has to start at zero and go into each read again, because the low words from the
    // last read are what the new counters are compared with. A smaller value counts as one wrap,
    // so two wraps between reads would add only one.
    ZV_stats_policer_v1 s{};
    struct Step {
        ZV_U32 a, b;
        ZV_stats_policer_v1 expected;
    };
    const Step steps[] = {
        {0xFFFFFFF0u, 7, {0, 0xFFFFFFF0u, 0, 7}},
        {5, 9, {1, 5, 0, 9}},         /* A wrapped */
        {5, 2, {1, 5, 1, 2}},         /* B wrapped, A stood still */
    };
    for (const Step &k : steps) {
        // The chip's two counters are the words at 40 and 44. The test stores them itself, as the
        // firmware would while the policer runs.
        zvl_be_store32(entry(h) + 40, k.a);
        zvl_be_store32(entry(h) + 44, k.b);
        ASSERT_EQ(ZV_OK, ZV_IwPolicerStatistics(h, &s));
        EXPECT_EQ(0, std::memcmp(&k.expected, &s, sizeof s)) << std::hex << s.a_high << " " << s.a_low << " "
                                                                 << s.b_high << " " << s.b_low;
    }
    EXPECT_EQ(5u, word(h, 40)) << "the chip's counters are not cleared by a read";

    /* The reset clears the chip's counters and statistics area, not the record. */
    for (ZV_U32 off = 36; off < 64; off += 4)
        zvl_be_store32(entry(h) + off, 0x11111111u);
    ASSERT_EQ(ZV_OK, ZVI_V1PolicerStatisticsReset(h));
    for (ZV_U32 off = 40; off < 64; off += 4)
        EXPECT_EQ(0u, word(h, off)) << off;
    // Word 36 holds the owner and the ratio, which are configuration, so the reset has to start
    // behind it.
    EXPECT_EQ(0x11111111u, word(h, 36));
    // The record keeps its old counts after a reset. Read into it again and the cleared counters
    // would look smaller than the last ones and count as a wrap, so a caller starting afresh has
    // to clear its record too.
    EXPECT_EQ(1u, s.b_high);
}

/* ---- colour tables ------------------------------------------------------------------------ */

TEST_F(IwPolicers, CompactColourTables)
{
    bring_up(2, 2, 1, 1);
    /* DSCP, 64 entries, values as indices: entry 10 green, 12 yellow, the rest red. */
    ZV_policer_v1 c = tcm(4, {ZV_TCM_FLAG_RESULT_VALUE, ZV_TCM_COLOR_FIELD_DSCP, 0, 10, 12, 14});
    const ZV_handle dscp = ZV_IwPolicerCreate(0, &c);
    ASSERT_EQ(0x90300001u, dscp);
    EXPECT_EQ(block().tables_64.bus, word(dscp, 32));
    const uintptr_t t = table_of(dscp, true);
    // A table entry is 16 bytes: the word at 0 has the entry's own colour in its low byte and one
    // flag byte per result above it, and the words at 4, 8 and 12 hold the green, yellow and red
    // results.
    for (ZV_U32 e = 0; e < 64; e++) {
        const ZV_U32 w0 = zvl_be_load32(t + 16 * e);
        EXPECT_EQ(e == 10 ? 0x80u : e == 12 ? 0x40u : 0u, w0 & 0xFF) << e;
        EXPECT_EQ(0x808080u, w0 >> 8) << "every result sets its value";
        EXPECT_EQ((std::array<ZV_U32, 3>{10, 12, 14}),
                  (std::array<ZV_U32, 3>{zvl_be_load32(t + 16 * e + 4), zvl_be_load32(t + 16 * e + 8),
                                         zvl_be_load32(t + 16 * e + 12)}));
    }

    /* VLAN priority, 16 entries, priorities remarked with the TOS precedence. */
    ZV_policer_v1 p = tcm(2, {ZV_TCM_FLAG_REMARK, ZV_TCM_COLOR_FIELD_VLAN_PRIORITY,
                              ZV_TCM_REMARK_PRIORITY | ZV_TCM_REMARK_TOS, 1, 2, 3});
    const ZV_handle vlan = ZV_IwPolicerCreate(0, &p);
    // Index 2 follows the 64-entry policer's index 1: the subtypes differ but the policers come
    // from one list.
    ASSERT_EQ(0x90200002u, vlan);
    const uintptr_t v = table_of(vlan, false);
    /* Entry 1 is green: its green action loses its remarks, the others keep theirs. */
    EXPECT_EQ(0x004A4A80u, zvl_be_load32(v + 16 * 1));
    // Entry 2 is yellow, and the cleared byte is the second from the top. The flag bytes run
    // green, yellow, red from bit 31 down to bit 8, with the entry's colour below them.
    EXPECT_EQ(0x4A004A40u, zvl_be_load32(v + 16 * 2));
    EXPECT_EQ(0x4A4A4A00u, zvl_be_load32(v + 16 * 0));
    // The priority sits in the top three bits and the precedence from bit 8: 1 << 29 plus 1 << 8
    // is 0x20000100, and the red result with 3 in both places is 0x60000300.
    EXPECT_EQ(0x20000100u, zvl_be_load32(v + 16 * 0 + 4)) << "priority 1, precedence 1";
    EXPECT_EQ(0x60000300u, zvl_be_load32(v + 16 * 0 + 12));
    EXPECT_EQ(0x0000u, mode_word(vlan) & 0x20) << "16-entry table";
    EXPECT_EQ(0x0260u, mode_word(dscp));
    /* A new action alone keeps the table and its size bit. */
    ZV_policer_v1 again = tcm(5, {ZV_TCM_FLAG_RESULT_VALUE, ZV_TCM_COLOR_FIELD_DSCP, 0, 10, 12, 14});
    ASSERT_EQ(ZV_OK, ZV_IwPolicerModify(dscp, ZV_POLICER_V1_CMD_ACTION, &again));
    // Mode 4 stands for action 0 and mode 5 for action 4, so just 0x4000 is added to 0x0260.
    EXPECT_EQ(0x4260u, mode_word(dscp));
    EXPECT_EQ(block().tables_64.bus, word(dscp, 32));
}

TEST_F(IwPolicers, EightEntriesPerPriorityInA64EntryTable)
{
    bring_up(2, 1, 0, 1);
    // With priority remarking, the three values are priorities and not entry numbers. A priority
    // covers the eight DSCP values whose upper three bits equal it, so 1 makes entries 8 to 15
    // green and 2 makes 16 to 23 yellow.
    ZV_policer_v1 c = tcm(5, {ZV_TCM_FLAG_REMARK, ZV_TCM_COLOR_FIELD_DSCP, ZV_TCM_REMARK_PRIORITY, 1, 2, 3});
    const ZV_handle h = ZV_IwPolicerCreate(0, &c);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const uintptr_t t = table_of(h, true);
    for (ZV_U32 e = 0; e < 64; e++)
        EXPECT_EQ(e >= 8 && e < 16 ? 0x80u : e >= 16 && e < 24 ? 0x40u : 0u, zvl_be_load8(t + 16 * e + 3)) << e;
}

TEST_F(IwPolicers, ARefusedColourTableIsNotWrittenAtAll)
{
    bring_up(2, 2, 1, 1);
    ZV_policer_v1 ok = tcm(4, {0, ZV_TCM_COLOR_FIELD_VLAN_PRIORITY, 0, 0, 1, 2});
    const ZV_handle h = ZV_IwPolicerCreate(0, &ok);
    ASSERT_FALSE(ZV_ERROR_P(h));
    const uintptr_t t = table_of(h, false);
    // Both images are taken before the refused calls and compared after all of them, so a partial
    // write by any one of them is seen.
    const std::vector<ZV_U8> table = bytes(t, 256), chip_entry = bytes(entry(h), 64);

    /* Full tables whose last entry is out of range. */
    static ZV_tcm_color_table_config full;
    // The table is static and keeps its contents if the test runs again in the same process, so it
    // is cleared first.
    full = ZV_tcm_color_table_config{};
    full.color_field = ZV_TCM_COLOR_FIELD_VLAN_PRIORITY;
    // The entries are valid but differ from the table in place. A modify that wrote each entry as
    // it checked it would change entries before reaching the bad last one.
    for (auto &e : full.entry)
        e.action[0] = ZV_tcm_result_action{ZV_TCM_ACTION_RESULT_VALUE, 9, 0, 0, 0};
    struct Case {
        const char *what;
        ZV_tcm_color_entry last;
        ZV_U32 code;
    };
    // The bad values are the first ones past each range: colours end at 2, DSCP at 63, precedence
    // and VLAN priority at 7. They sit in the first, second and third action in turn, so each
    // action has to be checked.
    const Case cases[] = {
        {"input colour 3", {3, {}}, ZV_ERR_IW_TCM_POLICER_BAD_INPUT_COLOR},
        {"DSCP 64", {0, {ZV_tcm_result_action{ZV_TCM_ACTION_DSCP, 0, 0, 64, 0}}}, ZV_INVALID_POLICER_TOS_VALUE},
        {"precedence 8", {0, {{}, ZV_tcm_result_action{ZV_TCM_ACTION_PRECEDENCE, 0, 0, 8, 0}}},
         ZV_INVALID_POLICER_TOS_VALUE},
        {"VLAN priority 8", {1, {{}, {}, ZV_tcm_result_action{ZV_TCM_ACTION_VLAN_PRIORITY, 0, 8, 0, 0}}},
         ZV_INVALID_POLICER_VLAN_PRIORITY_VALUE},
    };
    zdrv_test::ErrorCapture errors;
    ZV_policer_v1 f = config(0x84);
    f.color = &full;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        full.entry[15] = k.last;
        EXPECT_EQ(policers_err(k.code), ZV_IwPolicerModify(h, kPolicersAll, &f));
    }
    /* Compact values that index no entry of the table. */
    const ZV_tcm_color_config compact[] = {
        {0, ZV_TCM_COLOR_FIELD_VLAN_PRIORITY, 0, 16, 1, 2},
        {0, ZV_TCM_COLOR_FIELD_VLAN_PRIORITY, 0, 0, 200, 2},
    };
    for (const ZV_tcm_color_config &cc : compact) {
        ZV_policer_v1 c = tcm(4, cc);
        EXPECT_EQ(policers_err(ZV_ERR_CONFIG), ZV_IwPolicerModify(h, kPolicersAll, &c));
    }
    /* A table of the other size than the policer holds. */
    ZV_policer_v1 other = tcm(4, {0, ZV_TCM_COLOR_FIELD_DSCP, 0, 0, 1, 2});
    EXPECT_EQ(policers_err(ZV_ERR_IW_TCM_POLICER_INPUT_COLOR_FIELD), ZV_IwPolicerModify(h, kPolicersAll, &other));
    EXPECT_EQ(table, bytes(t, 256));
    EXPECT_EQ(chip_entry, bytes(entry(h), 64));

    /* Creates with such values give back what they took. */
    const std::vector<ZV_S32> before = free_list();
    // A priority of 8 would start at entry 8 x 8 = 64, just past the end of the table.
    ZV_policer_v1 c64 = tcm(4, {0, ZV_TCM_COLOR_FIELD_DSCP, ZV_TCM_REMARK_PRIORITY, 8, 1, 2});
    EXPECT_EQ(policers_err(ZV_ERR_CONFIG), ZV_IwPolicerCreate(0, &c64));
    EXPECT_EQ(sorted(before), sorted(free_list()));
    // Tables are numbered from 0, unlike the policers. With a single 64-entry table, a head of 0
    // means it is back on its list.
    EXPECT_EQ(0, block().tables_64.head);
}

/* ---- uses, the generic calls, the flow-aggregation policer ---------------------------------- */

TEST_F(IwPolicers, APolicerARuleNamesIsNotDeleted)
{
    bring_up(1, 1);
    ZV_policer_v1 c = config(8);
    const ZV_handle h = ZV_IwPolicerCreate(0, &c);
    // The use count is set by hand in the record, in place of a rule that names the policer. The
    // refused delete has to leave the policer in use, so that the second delete succeeds once the
    // count is back at 0.
    block().policers[1].uses[1] = 1;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(policers_err(ZV_ERR_IW_POLICER_IN_USE), ZV_IwPolicerDelete(h));
    block().policers[1].uses[1] = 0;
    EXPECT_EQ(ZV_OK, ZV_IwPolicerDelete(h));
}

TEST_F(IwPolicers, ThePolicerModuleReachesTheInterworkingPolicers)
{
    iw_config_.policer_mode = 2;
    iw_config_.max_policers = 1;
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    /* The module's limits replace the configuration's counts. */
    ZV_policer_limits_v1 v1{3, 1, 0};
    ZV_module_policer m{nullptr, &v1, nullptr, 0};
    ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_PolicerModuleInit, &m));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ((std::vector<ZV_S32>{1, 2, 3, 4}), free_list());
    // bring_up() is not used here, so the clock for the expected interval is read separately; k_
    // stays 0, and no bucket size is checked.
    ASSERT_EQ(ZV_OK, ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(0), &clock_));

    ZV_policer_v1 c = config(10);
    // The generic call returns the same handle as the interworking create would, so the helpers
    // that read the chip entry work on it unchanged.
    const ZV_handle h = ZV_PolicerCreate(0, ZV_POLICER_V1, &c);
    ASSERT_EQ(policers_plain(1), h);
    c.cir = 2000;
    EXPECT_EQ(ZV_OK, ZV_PolicerModify(h, ZV_POLICER_V1_CMD_CIR, &c));
    EXPECT_EQ(static_cast<ZV_U32>(uint64_t{clock_} * 512 / 2000), word(h, 20));
    zvl_be_store32(entry(h) + 40, 3);
    ZV_stats_policer_v1 s{};
    EXPECT_EQ(ZV_OK, ZV_PolicerStatistics(h, &s));
    EXPECT_EQ(3u, s.a_low);
    EXPECT_EQ(ZV_OK, ZV_PolicerStatisticsReset(h));
    EXPECT_EQ(0u, word(h, 40));
    EXPECT_EQ(3u, s.a_low) << "the record is the caller's";
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(policers_err(ZV_ERR_UNSUPPORTED), ZV_PolicerAttach(0x04000123u, h));
    EXPECT_EQ(ZV_OK, ZV_PolicerDelete(h));
    EXPECT_EQ(policers_err(ZV_ERR_HANDLE), ZV_PolicerDelete(h));
    /* Limits after the commit cannot resize what the commit made. */
    EXPECT_EQ(policers_err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZVI_IwPolicerSetLimits(0, &v1));
}

TEST_F(IwPolicers, LimitsNeedPolicersOnAndTheirFirmwareFeature)
{
    struct Case {
        const char *what;
        ZV_U8 mode;
        bool feature;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"policer mode 0", 0, true, ZV_ERR_IW_MODES_POLICER_DISABLE},
        {"without feature 42", 1, false, ZV_ERR_DPS_FEATURE_UNAVAILABLE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The image has to be exchanged before the system init that loads it. Each case breaks one
        // condition and keeps the other, so the code shows which check refused.
        image_ = zvdps::standin().feature(ZVI_IW_FEATURE_POLICERS, k.feature).image();
        iw_config_.policer_mode = k.mode;
        // With no policers configured, the system init goes through in both cases and the refusal
        // comes from the limits given to the module. No commit is needed to see it.
        iw_config_.max_policers = 0;
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        zdrv_test::ErrorCapture errors;
        ZV_policer_limits_v1 v1{3, 0, 0};
        ZV_module_policer m{nullptr, &v1, nullptr, 0};
        EXPECT_EQ(policers_err(k.code), ZV_ModuleInit(0, ZVI_PolicerModuleInit, &m));
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

TEST_F(IwPolicers, TheFlowAggregationsPrivatePolicer)
{
    bring_up(2, 2, 1, 0);
    ZV_handle h;
    {
        ZV_policer_v1 c = config(8);
        // The second argument is an owner value, kept in the upper half of word 36 beside the
        // ratio.
        h = ZVI_IwFlowAggPolicerCreate(0, 7, &c);
        ASSERT_EQ(policers_plain(1), h);
        EXPECT_EQ(7u, word(h, 36) >> 16);
        const std::vector<ZV_U8> before = bytes(entry(h), 64);
        // The owner is an argument of the call, so a mask that names nothing else needs no
        // configuration and may pass null.
        EXPECT_EQ(ZV_OK, ZVI_IwFlowAggPolicerModify(h, 9, ZVI_IW_POLICER_CMD_OWNER, nullptr));
        std::vector<ZV_U8> after = bytes(entry(h), 64);
        EXPECT_EQ(9u, word(h, 36) >> 16);
        // The owner takes bytes 36 and 37, high byte first, so going from 7 to 9 changes byte 37
        // alone. Copying the old byte back leaves the other 63 to be compared.
        after[37] = before[37];
        EXPECT_EQ(before, after) << "nothing but the owner value";

        zdrv_test::ErrorCapture errors;
        ZV_policer_v1 t = tcm(4, {0, ZV_TCM_COLOR_FIELD_VLAN_PRIORITY, 0, 0, 1, 2});
        EXPECT_EQ(policers_err(ZV_ERR_IW_TCM_POLICER_CONFIG_NOT_SUPPORTED_BY_FLOW_AGG), ZVI_IwFlowAggPolicerCreate(0, 1, &t));
        EXPECT_EQ(policers_err(ZV_ERR_IW_TCM_POLICER_CONFIG_NOT_SUPPORTED_BY_FLOW_AGG),
                  ZVI_IwFlowAggPolicerModify(h, 1, kPolicersAll, &t));
        EXPECT_EQ(policers_err(ZV_ERR_CONFIG), ZVI_IwFlowAggPolicerCreate(0, 1, nullptr));
        EXPECT_EQ(policers_err(ZV_ERR_HANDLE), ZVI_IwFlowAggPolicerModify(0x0C400026u, 1, kPolicersAll, &c));
        // A count is left in the entry to show that this delete clears the counters, so the
        // policer's next holder does not start with old ones.
        zvl_be_store32(entry(h) + 40, 5);
        ASSERT_EQ(ZV_OK, ZVI_IwFlowAggPolicerDelete(h));
        EXPECT_EQ(0u, word(h, 40));
        EXPECT_EQ(policers_err(ZV_ERR_HANDLE), ZVI_IwFlowAggPolicerDelete(h));
    }
    // The pool is 2 plain policers plus 1 for the table; the freed policer 1 goes behind the two
    // that were not used.
    EXPECT_EQ((std::vector<ZV_S32>{2, 3, 1}), free_list());
}

} // namespace
