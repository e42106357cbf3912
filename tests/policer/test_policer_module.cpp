// The policer module: its init and the real neighbours it hands limits to
// (the interworking and ATM rows), the
// public and internal dispatch over the three kinds, and the wrap-prevention
// thread it requests and programs at system commit.
#include <gtest/gtest.h>

#include <cstring>

#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "policer_fixture.h"
#include "zsim_semaphores.h"
#include "zsim_tgu.h"

namespace {

constexpr ZV_handle kV1Policer = 0x90100007u;
constexpr ZV_handle kV2Policer = 0x90400000u;
constexpr ZV_handle kAction = 0x90500000u;
constexpr ZV_handle kObject = 0x04000123u;

class PolicerModule : public PolicerTest {
protected:
    /* The request the policer filed, or NULL. */
    const ZVI_tgu_request *wrap_request()
    {
        const ZVI_tgu_registry *t = zvi::find<zvi::slot::Tgu>(0);
        for (ZV_U32 r = 0; t && r < t->request_count; r++)
            if (strcmp(t->request[r].name, "policer wrap prev") == 0)
                return &t->request[r];
        return nullptr;
    }
    bool raised_in(const char *function)
    {
        for (const auto &e : raised())
            if (e.function == function)
                return true;
        return false;
    }
    /* The interworking layer's V1 counts {policers, 16-entry tables, 64-entry tables}. */
    static std::vector<ZV_U32> v1_counts()
    {
        const ZVI_iw_policer_block &b = zvi::find<zvi::slot::IwGlobal>(0)->iw_policer_block;
        return {b.count, b.tables_16.count, b.tables_64.count};
    }
    /* The interworking configuration's policer mode, taken away and given back. */
    void iw_policers(bool on)
    {
        ZV_U32 &modes = zvi::find<zvi::slot::IwGlobal>(0)->iw_modes;
        if (!on && (modes & ZVI_IW_MODE_POLICER)) {
            saved_modes_ = modes & ZVI_IW_MODE_POLICER;
            modes &= ~ZVI_IW_MODE_POLICER;
        } else if (on) {
            modes |= saved_modes_;
        }
    }
    ZV_U32 saved_modes_ = 0;
};

/* ---- init ------------------------------------------------------------------------------ */

TEST_F(PolicerModule, RefusesANullRecordThenASecondInit)
{
    ASSERT_TRUE(init());
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_ModuleInit(0, ZVI_PolicerModuleInit, nullptr));
    EXPECT_EQ(nullptr, record());

    ZV_policer_limits_v2 v2{10, 0, 1};
    ASSERT_EQ(ZV_OK, start(&v2));
    ZVI_policer_module *first = record();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(err(ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED), start(&v2));
    EXPECT_EQ(first, record());
    EXPECT_TRUE(lock_free());
}

/* V2, V1, ATM in this order; the first failing step ends the init, and the
   chip is left as if the module had never been started: no record, nothing
   allocated (the sanitizer's leak check sees the rest), the interworking
   counts and software time stamps as they were (an ATM refusal comes after
   the V1 step changed them), a later init and commit run as on a fresh chip. The V1 step is the interworking row's own:
   without policers in the interworking modes it refuses. The ATM step is the
   ATM row's own: without an ATM configuration its policer record does not
   exist, and it refuses. */
TEST_F(PolicerModule, AFailingStepLeavesNoModule)
{
    struct Case {
        const char *what;
        ZV_policer_limits_v2 v2;
        bool with_v2;
        bool iw_policers;
        ZV_U32 expected;
        bool v1_reached;
        bool atm_reached;
    };
    const Case cases[] = {
        {"V2 limits refused", {8193, 0, 1}, true, true, ZV_ERR_POLICER_V2_INT_MAXIMUM_EXCEEDED, false, false},
        {"V1 refused after V2", {100, 10, 2}, true, false, ZV_ERR_IW_MODES_POLICER_DISABLE, true, false},
        {"ATM refused after V2 and V1", {100, 10, 2}, true, true, ZV_ERR_FEATURE_UNINITIALIZED, false, true},
        {"ATM refused after V1", {}, false, true, ZV_ERR_FEATURE_UNINITIALIZED, false, true},
    };
    ASSERT_TRUE(init());
    const std::vector<ZV_U32> counts = v1_counts();
    ASSERT_NE((std::vector<ZV_U32>{5, 6, 7}), counts);
    const ZV_U32 timestamps = ZVI_SwTimestampIsInitialized(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        iw_policers(c.iw_policers);
        raised().clear();
        ZV_policer_limits_v2 v2 = c.v2;
        ZV_policer_limits_v1 v1{5, 6, 7};
        ZV_policer_limits_atm atm{8, 9};
        EXPECT_EQ(err(c.expected), start(c.with_v2 ? &v2 : nullptr, &v1, &atm));
        EXPECT_EQ(nullptr, record());
        EXPECT_EQ(nullptr, zvi::find<zvi::slot::Policer>(0));
        EXPECT_EQ(c.v1_reached, raised_in("ZVI_IwPolicerSetLimits"));
        EXPECT_EQ(c.atm_reached, raised_in("ZVI_SysAtmPolicerSetLimits"));
        EXPECT_EQ(counts, v1_counts());
        EXPECT_EQ(timestamps, ZVI_SwTimestampIsInitialized(0));
    }
    iw_policers(true);
    /* Nothing of the failed inits is left: the module starts afresh. */
    ZV_policer_limits_v2 v2{100, 10, 2};
    ASSERT_EQ(ZV_OK, start(&v2));
    ASSERT_TRUE(commit()) << std::hex << status();
}

/* bridgedemo's record: no V2 limits, V1 limits {1, 0} (third 0), ATM limits
   {0, 0}, action flag 0, on bridgedemo's own context. The interworking layer
   takes the V1 limits (policer mode 1); no ATM module exists, so the ATM step
   fails; no module is left and the commit runs as if it had never been
   started. */
TEST_F(PolicerModule, BridgedemosRecordOnBridgedemosContext)
{
    ASSERT_TRUE(init_with(default_context()));
    ZV_policer_limits_v1 v1{1, 0, 0};
    ZV_U32 zero = 0;
    ZV_module_policer m{nullptr, &v1, reinterpret_cast<ZV_policer_limits_atm *>(&zero), 0};
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_ModuleInit(0, ZVI_PolicerModuleInit, &m));
    EXPECT_FALSE(raised_in("ZVI_IwPolicerSetLimits"));
    EXPECT_TRUE(raised_in("ZVI_SysAtmPolicerSetLimits"));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Policer>(0));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
    EXPECT_EQ(nullptr, wrap_request());
}

/* The limits reach the neighbours unchanged, zeros included; without an ATM
   configuration the ATM step fails: the ATM policer record does not exist,
   or, with firmware lacking feature 84, the feature is missing. */
TEST_F(PolicerModule, TheAtmStepWithoutAtmConfiguration)
{
    struct Case {
        bool feature_84;
        ZV_U32 expected;
    };
    for (const Case c : {Case{true, ZV_ERR_FEATURE_UNINITIALIZED}, Case{false, ZV_ERR_DPS_FEATURE_UNAVAILABLE}}) {
        SCOPED_TRACE(c.feature_84);
        image_ = zvdps::standin().feature(84, c.feature_84).image();
        ASSERT_TRUE(init_with(default_context()));
        ZV_policer_limits_v1 v1{1, 0, 0};
        ZV_policer_limits_atm atm{0, 0};
        EXPECT_EQ(err(c.expected), start(nullptr, &v1, &atm));
        EXPECT_TRUE(raised_in("ZVI_SysAtmPolicerSetLimits"));
        EXPECT_EQ((std::vector<ZV_U32>{1, 0, 0}), v1_counts()) << "the interworking layer took them";
        EXPECT_EQ(nullptr, record());
        ASSERT_TRUE(commit()) << std::hex << status();
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
        raised().clear();
    }
}

/* ---- dispatch ----------------------------------------------------------------------------- */

/* Kind, class and argument refusals come before the registry lock: with the
   lock held elsewhere they answer at once and never poll it. */
TEST_F(PolicerModule, RefusalsBeforeTheLock)
{
    ASSERT_TRUE(up({10, 0, 1}));
    ZV_policer_v2 c = config();
    ZV_policer_action a{};
    auto &sem = chip.block<zsim::HwSemaphores>();
    sem.hold_by_other(4);
    const unsigned polls = sem.polls(4);

    EXPECT_EQ(err(ZV_ERR_POLICER_TYPE), ZV_PolicerCreate(0, static_cast<ZV_policer_type>(3), &c));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_PolicerCreate(0, ZV_POLICER_V2, nullptr));
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED), ZV_PolicerAttach(kObject, kV2Policer));
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED), ZV_PolicerAttach(kObject, kV1Policer));
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED), ZV_PolicerDetach(kObject, 0x90300000u));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerDelete(0x0C400026u));
    EXPECT_EQ(err(ZV_ERR_POLICER_TYPE), ZV_PolicerStatisticsReset(0x90600000u));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_PolicerActionCreate(0, nullptr));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerActionModify(kV2Policer, &a));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerActionDelete(0x0C400026u));
    EXPECT_EQ(polls, sem.polls(4));

    chip.reg_write(zsim::REGISTERS, zsim::HwSemaphores::kBase + 4 * 4, 1); /* the other holder lets go */
}

TEST_F(PolicerModule, CallsOnAChipWithoutTheModule)
{
    /* No driver yet: no chip, no life-cycle state, and no lock to touch. */
    ZV_policer_v2 c = config();
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_PolicerCreate(0, ZV_POLICER_V2, &c));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_PolicerDelete(kV2Policer));

    ASSERT_TRUE(init());
    ZV_policer_action a{};
    EXPECT_EQ(err(ZV_ERR_POLICER_REGISTRY_UNDEFINED), ZV_PolicerCreate(0, ZV_POLICER_V2, &c));
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_PolicerCreate(1, ZV_POLICER_V2, &c));
    EXPECT_EQ(err(ZV_ERR_POLICER_REGISTRY_UNDEFINED), ZV_PolicerDelete(kV2Policer));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerDelete(kV2Policer | (3u << 18))); /* a chip the driver lacks */
    EXPECT_EQ(err(ZV_ERR_POLICER_REGISTRY_UNDEFINED), ZV_PolicerActionCreate(0, &a));
    EXPECT_EQ(err(ZV_ERR_POLICER_REGISTRY_UNDEFINED), ZV_PolicerActionDelete(kAction));
    EXPECT_EQ(err(ZV_ERR_POLICER_REGISTRY_UNDEFINED), ZVI_PolicerIncrementPceResCount(kV2Policer));
    EXPECT_TRUE(lock_free());
    ASSERT_TRUE(commit()) << std::hex << status();
}

/* A module with V1 limits only: the V1 kind is the interworking layer's
   (its policers: tests/iw_policers); the other kinds are not configured,
   and without V2 the allocation and the commit do nothing of the module's. */
TEST_F(PolicerModule, AModuleWithV1LimitsOnly)
{
    ASSERT_TRUE(init());
    ZV_policer_limits_v1 v1{3, 0, 0};
    ASSERT_EQ(ZV_OK, start(nullptr, &v1));
    EXPECT_EQ((std::vector<ZV_U32>{3, 0, 0}), v1_counts());
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(nullptr, wrap_request());

    ZV_policer_buckets_v1 buckets{2000, 3000, 1000};
    ZV_policer_v1 cfg{};
    cfg.buckets = &buckets;
    cfg.cir = 1000;
    cfg.mode = 8;
    const ZV_handle v1_policer = ZV_PolicerCreate(0, ZV_POLICER_V1, &cfg);
    ASSERT_EQ(0x90100001u, v1_policer);
    cfg.cir = 2000;
    EXPECT_EQ(ZV_OK, ZV_PolicerModify(v1_policer, ZV_POLICER_V1_CMD_CIR, &cfg));
    ZV_stats_policer_v1 stats{};
    EXPECT_EQ(ZV_OK, ZV_PolicerStatistics(v1_policer, &stats));
    EXPECT_EQ(ZV_OK, ZV_PolicerStatisticsReset(v1_policer));

    ZV_U32 word = 0;
    ZV_policer_action a{};
    EXPECT_EQ(err(ZV_ERR_POLICER_TYPE_UNDEFINED), ZV_PolicerCreate(0, ZV_POLICER_ATM, &word));
    EXPECT_EQ(err(ZV_ERR_POLICER_TYPE_UNDEFINED), ZV_PolicerCreate(0, ZV_POLICER_V2, &word));
    EXPECT_EQ(err(ZV_ERR_POLICER_TYPE_UNDEFINED), ZV_PolicerDelete(kV2Policer));
    EXPECT_EQ(err(ZV_ERR_POLICER_NOT_SUPPORTED), ZV_PolicerActionCreate(0, &a));
    EXPECT_EQ(err(ZV_ERR_POLICER_NOT_SUPPORTED), ZV_PolicerActionDelete(kAction));
    EXPECT_EQ(err(ZV_ERR_POLICER_FUNCTION_NOT_SUPPORTED), ZVI_PolicerIncrementPceResCount(v1_policer));
    EXPECT_EQ(err(ZV_ERR_POLICER_FUNCTION_NOT_SUPPORTED), ZVI_PolicerGetPolicerAction(v1_policer));
    ZV_U8 flc = 0;
    EXPECT_EQ(err(ZV_ERR_POLICER_TYPE), ZVI_PolicerGetFrameLengthCorrection(v1_policer, &flc));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_PolicerActionIncrementPceResCount(v1_policer));
    EXPECT_EQ(ZV_OK, ZV_PolicerDelete(v1_policer));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PolicerDelete(v1_policer)) << "the interworking layer's own answer";
}

/* ---- wrap prevention ---------------------------------------------------------------------- */

/* The time a 32-bit counter at 400 MHz takes to wrap, 10,737,418 us, shared
   among the policers per started 1,024, less 15%. */
TEST_F(PolicerModule, WrapPreventionPeriod)
{
    ASSERT_TRUE(init());
    struct Case {
        ZV_U32 internal, external, period;
    };
    const Case cases[] = {{0, 0, 9126805},     {1023, 0, 9126805}, {1024, 0, 4563402},
                          {1000, 1000, 4563402}, {2000, 0, 4563402}, {2048, 0, 3042268},
                          {16384, 49152, 140412}};
    for (const Case &c : cases) {
        ZVI_policer_v2_state s{};
        s.int_policers = c.internal;
        s.ext_policers = c.external;
        EXPECT_EQ(c.period, ZVI_PolicerWrapPrevPeriod(&s)) << c.internal << " + " << c.external;
    }
}

/* 2,000 policers at 400 MHz: the period is longer than one BRG gives
   (163 us), so the TGU is paced by a chained pair; the commit programs the
   thread (entry point 104, its parameter block as data pointer) and both
   divisors, and the TGU and BRG commits write them to the chip. */
TEST_F(PolicerModule, TheCommitProgramsTheWrapPreventionThread)
{
    ASSERT_TRUE(up({1000, 1000, 8}));
    const ZVI_tgu_request *q = wrap_request();
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(0u, q->kind);
    EXPECT_EQ(1u, q->granted);

    const ZVI_policer_v2_state &v2 = *record()->data->v2;
    EXPECT_EQ(2u, v2.brg_count);
    EXPECT_EQ(q->tgu, v2.tgu);
    EXPECT_EQ(q->brg, v2.brg);
    EXPECT_EQ(q->brg2, v2.brg2);

    const ZVI_tgu_entry &e = zvi::find<zvi::slot::Tgu>(0)->entry[v2.tgu];
    EXPECT_EQ(30u, e.owner);
    EXPECT_EQ(v2.wrap_chip, e.tcr3);
    EXPECT_EQ(0u, e.serial_id | e.word1);
    auto &tgu = chip.block<zsim::Tgu>();
    const ZV_U32 control = tgu.control(v2.tgu);
    using C = zvi::tgu::Control;
    EXPECT_EQ(1u, C::enable.get(control));
    EXPECT_EQ(1u, C::mode.get(control));
    EXPECT_EQ(v2.brg2, C::source.get(control)); /* the second generator feeds the TGU */
    EXPECT_EQ(3u * 4 + 3, C::zmm.get(control));
    EXPECT_EQ(v2.wrap_chip, tgu.tcr3(v2.tgu));

    const ZVI_brg_entry *brg = zvi::find<zvi::slot::Brg>(0);
    EXPECT_EQ(ZVI_BRG_STATE_TIMING, brg[v2.brg].state);
    EXPECT_EQ(ZVI_BRG_STATE_TIMING, brg[v2.brg2].state);
    EXPECT_EQ(0x8000FFFFu, chip.peek(zsim::REGISTERS, 0xC200 + 4 * v2.brg));
    EXPECT_EQ(0xE0000000u | 27850, chip.peek(zsim::REGISTERS, 0xC200 + 4 * v2.brg2));

    /* The parameter block as the thread reads it. */
    const std::vector<ZV_U32> block = {chip_word(2, v2.wrap_chip), chip_word(2, v2.wrap_chip + 4),
                                       chip_word(2, v2.wrap_chip + 8), chip_word(2, v2.wrap_chip + 12)};
    EXPECT_EQ((std::vector<ZV_U32>{999, (16384u + 999) << 16 | 1023, 0, 0}), block);
    EXPECT_EQ(0u, v2.wrap_chip % 16);
}

/* Without internal or external policers the block names policer 0. */
TEST_F(PolicerModule, AParameterBlockWithoutPolicers)
{
    ASSERT_TRUE(up({0, 0, 0}));
    const ZVI_policer_v2_state &v2 = *record()->data->v2;
    EXPECT_EQ(0u, chip_word(2, v2.wrap_chip));
    EXPECT_EQ(1023u, chip_word(2, v2.wrap_chip + 4));
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    for (ZV_U32 k : {401u, 402u, 403u}) /* no tables, no bases */
        EXPECT_EQ(ZVI_TA_BASE_UNSET(k), ZVI_TaResBGet(ta, k)) << k;
}

TEST_F(PolicerModule, TheAllocationSlotRefusesWhatItCannotHave)
{
    ASSERT_TRUE(init());
    ZV_policer_limits_v2 v2{10, 0, 1};
    ASSERT_EQ(ZV_OK, start(&v2));
    ZVI_alloc_context a{};
    a.chip = 0;
    a.tgu = zvi::find<zvi::slot::Tgu>(0);
    a.brg = zvi::find<zvi::slot::Brg>(0);
    ASSERT_NE(nullptr, a.tgu);

    a.tgu->request_count = 16; /* the table is full: the next index would be 16 */
    EXPECT_EQ(err(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS), ZVI_PolicerWrapPreventionTguAlloc(&a, 0));
    EXPECT_EQ(16u, a.tgu->request_count);

    a.tgu->request_count = 3;
    ASSERT_EQ(ZV_OK, ZVI_PolicerWrapPreventionTguAlloc(&a, 0));
    EXPECT_EQ(3u, a.word.policer);
    EXPECT_EQ(4u, a.tgu->request_count);
    EXPECT_STREQ("policer wrap prev", a.tgu->request[3].name);
    EXPECT_EQ(err(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS), ZVI_PolicerWrapPreventionTguAlloc(&a, 1)); /* not granted */
    a.tgu->request_count = 0;
}

} // namespace
