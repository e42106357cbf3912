// The system-command family: each call checks its phase, takes the registry
// lock, runs one worker and lets the lock go on every path.
#define ZVI_SOURCE "../tests/sys_command/test_sys_command"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/system/zvi_driver.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_sys_command.h"
#include "core/zvi_registry_slots.h"
#include "iw/multicast/zvi_iw_multicast.h"
#include "iw/multicast/zvi_iw_multicast_features.h"
#include "system/system_fixture.h"
#include "zdrv_sa_services.h"
#include "zdrv_system.h"
#include "zv_errors.h"

namespace {

constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

constexpr ZV_handle handle(ZV_U32 cls, ZV_U32 subtype, ZV_U32 chip, ZV_U32 index)
{
    return zvi::handle_make(cls, subtype, chip, index);
}

class SysCommandTest : public SystemTest {
protected:
    void up() { ASSERT_TRUE(sys_init(default_context())) << std::hex << status(); }
    void committed()
    {
        up();
        ASSERT_TRUE(commit()) << std::hex << status();
    }
    /* The function that raised the last error. */
    std::string last_raiser() { return raised().last().function; }
};

/* ---- ZV_FeatureInit ---------------------------------------------------------------- */

TEST_F(SysCommandTest, FeatureTypesBeyondTheTableAreUnavailable)
{
    up();
    for (ZV_U32 type : {34u, 35u, 0xFFFFFFFFu})
        EXPECT_EQ(err(ZV_ERR_FEATURE_UNAVAILABLE), ZV_FeatureInit(0, type, nullptr)) << type;
    EXPECT_TRUE(lock_free());
}

TEST_F(SysCommandTest, FeatureDispatchByPhase)
{
    struct Case {
        ZV_U32 type;
        bool after_commit;
        ZV_status expect;
        const char *worker; /* the function that raises it; null: the dispatcher */
    };
    /* Most features' modules are not built: each answers as without its record;
       the device rate limit and the AAL0 CPP are built and refuse a chip word
       that names no device or channel. */
    const Case cases[] = {
        {0, false, err(ZV_ERR_CONFIG), "ZVI_OamFmInitialize"}, /* built: a record is needed */
        {0, true, err(ZV_ERR_INCORRECT_REGISTRY_STATE), "ZV_FeatureInit"},
        {2, true, err(ZV_ERR_CONFIG), "ZVI_Aal0CppWrite"}, /* built: the chip word names no AAL0 channel */
        {24, false, err(ZV_ERR_CONFIG), "ZVI_FeaturelInitPsu"}, /* built: a record is needed */
        {9, true, err(ZV_ERR_INCORRECT_REGISTRY_STATE), "ZV_FeatureInit"},
        {25, true, err(ZV_ERR_HANDLE), "ZVI_FeatureInitDeviceRateLimit"},
        {16, true, err(ZV_ERR_MLPPP_UNINITIALIZED), "ZVI_FeatureInitMpSystemMpSingleLink"},
        {32, true, err(ZV_ERR_INCORRECT_REGISTRY_STATE), "ZV_FeatureInit"},
    };
    for (bool after : {false, true}) {
        if (after)
            ASSERT_TRUE(commit()) << std::hex << status();
        else
            up();
        for (const Case &c : cases) {
            if (c.after_commit != after)
                continue;
            raised().clear();
            EXPECT_EQ(c.expect, ZV_FeatureInit(0, c.type, nullptr)) << c.type;
            EXPECT_EQ(c.worker, last_raiser()) << c.type;
            EXPECT_TRUE(lock_free()) << c.type;
        }
    }
}

/* Every type's phase rule: before commit no type is refused by the
   dispatcher; after commit exactly the "before commit" types are; after a
   failed commit device rate limit (type 25) is refused as well. */
class FeaturePhaseTest : public SysCommandTest {
protected:
    static bool before_commit_only(ZV_U32 type)
    {
        for (ZV_U32 t : {0u, 1u, 8u, 9u, 12u, 13u, 14u, 19u, 20u, 24u, 26u, 27u, 32u})
            if (t == type)
                return true;
        return false;
    }
    /* Calls every type without a record; refused() tells whether the
       dispatcher itself refused it for the phase. */
    void expect_refusals(bool (*refused)(ZV_U32), const char *phase)
    {
        for (ZV_U32 type = 0; type < ZV_FEATURE_TYPES; type++) {
            raised().clear();
            const ZV_status s = ZV_FeatureInit(0, type, nullptr);
            const bool by_dispatcher = s == err(ZV_ERR_INCORRECT_REGISTRY_STATE) && last_raiser() == "ZV_FeatureInit";
            EXPECT_EQ(refused(type), by_dispatcher) << phase << " type " << type << " " << std::hex << s;
            EXPECT_TRUE(lock_free()) << phase << " type " << type;
        }
    }
};

TEST_F(FeaturePhaseTest, BeforeAndAfterCommit)
{
    up();
    expect_refusals([](ZV_U32) { return false; }, "before commit");
    ASSERT_TRUE(commit()) << std::hex << status();
    expect_refusals(before_commit_only, "after commit");
}

TEST_F(FeaturePhaseTest, AfterAFailedCommit)
{
    ZV_context ctx = default_context();
    ctx.int_queue_data = nullptr; /* the commit fails without the event-queue table */
    ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
    ASSERT_FALSE(commit());
    ASSERT_EQ(ZVI_STATE_COMMIT_FAILED, state());
    expect_refusals([](ZV_U32 type) { return before_commit_only(type) || type == ZV_FEATURE_DEVICE_RATE_LIMIT; },
                    "after a failed commit");
}

TEST_F(SysCommandTest, FeaturesNameAChipThatDoesNotExist)
{
    up();
    /* The chip sits in bits 19-18 of the chip word; this board has chip 0 only. */
    const ZV_U32 chip1 = 1u << 18;
    for (ZV_U32 type : {ZV_FEATURE_ATM_TURNAROUND_0, ZV_FEATURE_ATM_TURNAROUND_1, ZV_FEATURE_ASU_CDVT,
                        ZV_FEATURE_EXTERNAL_ZELCORE_TS}) {
        EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_FeatureInit(chip1, type, nullptr)) << type;
        EXPECT_TRUE(lock_free()) << type;
    }
}

TEST_F(SysCommandTest, DelayEnforcementSetsTheStrictFlagInAnyPhase)
{
    committed();
    ZV_feature_delay_enforcement on{1};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_DELAY_ENFORCEMENT, &on));
    EXPECT_EQ(1, reg().strict_delay);
    ZV_feature_delay_enforcement off{0};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_DELAY_ENFORCEMENT, &off));
    EXPECT_EQ(0, reg().strict_delay);
    EXPECT_EQ(err(ZV_ERR_NULL_PTR), ZV_FeatureInit(0, ZV_FEATURE_DELAY_ENFORCEMENT, nullptr));
}

TEST_F(SysCommandTest, FeatureInitBeforeDriverInitIsRefused)
{
    ZV_feature_delay_enforcement on{1};
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_FeatureInit(0, ZV_FEATURE_DELAY_ENFORCEMENT, &on));
}

/* ---- ZV_ModuleInit ---------------------------------------------------------------------- */

struct ModuleProbe {
    std::vector<ZV_U32> init_chips, commit_chips;
    bool locked_in_init = false;
    void *configuration = nullptr;
    ZV_status init_answer = ZV_OK;
};
ModuleProbe probe;

ZV_status gpe_commit(ZV_U32 chip)
{
    probe.commit_chips.push_back(chip);
    return ZV_OK;
}
/* A generic-processing module's operation record. */
ZVI_commit_only_ops gpe_ops{gpe_commit};

ZV_status gpe_init(ZV_U32 chip, void *configuration)
{
    probe.init_chips.push_back(chip);
    probe.locked_in_init = ZVI_RegistryLockHeldByCaller();
    probe.configuration = configuration;
    if (probe.init_answer != ZV_OK)
        return probe.init_answer;
    return zvi::install<zvi::slot::Gpe>(ZVI_SITE, chip, &gpe_ops);
}

class ModuleInitTest : public SysCommandTest {
protected:
    void SetUp() override
    {
        SysCommandTest::SetUp();
        probe = ModuleProbe{};
    }
    void TearDown() override
    {
        /* The record is the test's: take it off before release frees records. */
        if (ZVI_RegistryGlobalLockState() != ZVI_STATE_NONE)
            (void)zvi::install<zvi::slot::Gpe>(ZVI_SITE, 0, nullptr);
        SysCommandTest::TearDown();
    }
};

TEST_F(ModuleInitTest, InstalledModuleIsCommittedBySysCommit)
{
    up();
    int config = 7;
    ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, gpe_init, &config));
    EXPECT_EQ(std::vector<ZV_U32>{0}, probe.init_chips);
    EXPECT_TRUE(probe.locked_in_init);
    EXPECT_EQ(&config, probe.configuration);
    EXPECT_TRUE(lock_free());
    EXPECT_TRUE(probe.commit_chips.empty());

    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(std::vector<ZV_U32>{0}, probe.commit_chips);
}

TEST_F(ModuleInitTest, TheInitFunctionsFailureIsReturned)
{
    up();
    probe.init_answer = ZVI_DebugCallback("test", "gpe_init", 1, ZV_ERR_CONFIG);
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_ModuleInit(0, gpe_init, nullptr));
    EXPECT_TRUE(lock_free());
}

TEST_F(ModuleInitTest, RefusalsRunNoInit)
{
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ModuleInit(0, gpe_init, nullptr));
    up();
    EXPECT_EQ(err(ZV_ERR_NULL_PTR), ZV_ModuleInit(0, nullptr, nullptr));
    /* The chip is bits 19-18 of the word: chip 1 on a one-chip system. */
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_ModuleInit(1u << 18, gpe_init, nullptr));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ModuleInit(0, gpe_init, nullptr));
    EXPECT_TRUE(probe.init_chips.empty());
    EXPECT_TRUE(lock_free());
}

/* ---- ZV_SysPeripheralInit ------------------------------------------------------------------ */

TEST_F(SysCommandTest, PeripheralTypes)
{
    up();
    const ZV_handle tdm_port = handle(3, 2, 0, 4);
    const ZV_handle enet_port = handle(3, 3, 0, 20);
    ZV_peripheral_zmux zmux{1};
    EXPECT_EQ(err(ZV_ERR_PERIPHERAL_UNSUPPORTED), ZV_SysPeripheralInit(tdm_port, 4, nullptr));
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_SysPeripheralInit(enet_port, ZV_PERIPHERAL_CES_SRTS, nullptr));
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_SysPeripheralInit(handle(9, 0, 0, 1), ZV_PERIPHERAL_CES_HOST_CAS, nullptr));
    /* A TDM port takes the host-CAS type only, and only when it exists. */
    EXPECT_EQ(err(ZV_ERR_PERIPHERAL_UNSUPPORTED),
              ZV_SysPeripheralInit(tdm_port, ZV_PERIPHERAL_CES_ADAPTIVE_TBL, nullptr));
    ZV_U32 words[2] = {1, 2};
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_SysPeripheralInit(tdm_port, ZV_PERIPHERAL_CES_HOST_CAS, words));
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_SysPeripheralInit(handle(3, 1, 0, 0), ZV_PERIPHERAL_CES_SRTS, words))
        << "no UTOPIA port 0";
    /* A chip without a ZMUX interface has no ZMUX record to take the block. */
    EXPECT_EQ(err(ZV_ERR_ZMUX_PORT_NOT_INIT), ZV_SysPeripheralInit(handle(25, 0, 0, 1), ZV_PERIPHERAL_ZMUX, &zmux));
    EXPECT_TRUE(lock_free());
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SysPeripheralInit(tdm_port, 4, nullptr));
}

/* ---- ZV_SysCommand ------------------------------------------------------------------------- */

TEST_F(SysCommandTest, UnsupportedCommandLetsTheLockGo)
{
    up();
    ZV_syscmd_alpha_range range{3};
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED), ZV_SysCommand(0, 8, &range));
    EXPECT_TRUE(lock_free());
    /* A following call does not wait for the lock. */
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED), ZV_SysCommand(0, 100, &range));
}

TEST_F(SysCommandTest, RunTimeCommandsNeedTheCommit)
{
    up();
    ZV_U32 record[8] = {};
    for (ZV_U32 command = 1; command <= 4; command++) {
        EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SysCommand(0, command, record)) << command;
        EXPECT_TRUE(lock_free());
    }
    /* Command 0 runs before commit: the serial arbiter judges the record. */
    ZV_syscmd_tx_buff_size buffers{handle(9, 0, 0, 1), 8};
    raised().clear();
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_SysCommand(0, ZV_SYSCMD_TX_BUFF_SIZE, &buffers));
    EXPECT_EQ("ZVI_HwBufferSizeSet", last_raiser());
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_SysCommand(0, ZV_SYSCMD_TX_BUFF_SIZE, nullptr));
    EXPECT_TRUE(lock_free());
}

TEST_F(SysCommandTest, EachCommandReachesItsOwnWorker)
{
    committed();
    /* Without a record each serial-arbiter service refuses in its own name. */
    const char *const workers[] = {"ZVI_HwBufferSizeSet", "ZVI_HwSetSmartDropThresholds",
                                   "ZVI_HwSetAutoPauseThresholds", "ZVI_HwSetDevicePriority",
                                   "ZVI_HwSetPortPriority"};
    for (ZV_U32 command = 0; command < 5; command++) {
        raised().clear();
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_SysCommand(0, command, nullptr)) << command;
        EXPECT_EQ(workers[command], last_raiser()) << command;
        EXPECT_TRUE(lock_free()) << command;
    }
}

TEST_F(SysCommandTest, TrsInfoGoesThroughTheSerialArbiter)
{
    committed();
    ZV_syscmd_trs_info info{};
    info.entry = ZV_SA_SERIALS; /* no such serial */
    EXPECT_EQ(err(ZV_ERR_WRONG_SERIAL_NAME), ZV_SysCommand(0, ZV_SYSCMD_TRS_INFO_GET, &info));
    EXPECT_EQ(err(ZV_ERR_NULL_PTR), ZV_SysCommand(0, ZV_SYSCMD_TRS_INFO_SET, nullptr));

    /* A serial that the commit gave an agent-arbiter entry. */
    ZV_sa_entry entry{};
    ZV_sa_serial serial = 0;
    while (serial < ZV_SA_SERIALS && ZV_SaEntryGet(0, serial, &entry) != ZV_OK)
        serial++;
    ASSERT_LT(serial, ZV_SA_SERIALS);

    /* What command 6 writes, the serial arbiter reads back, and so does 5. */
    info.entry = serial;
    info.contents = ZV_sa_entry{3, {0x00F0, 0, 0, 0}};
    ASSERT_EQ(ZV_OK, ZV_SysCommand(0, ZV_SYSCMD_TRS_INFO_SET, &info));
    ASSERT_EQ(ZV_OK, ZV_SaEntryGet(0, serial, &entry));
    EXPECT_EQ(3, entry.trs_limit);
    EXPECT_EQ(0x00F0, entry.trs_mask[0]);
    ZV_syscmd_trs_info back{serial, {}};
    ASSERT_EQ(ZV_OK, ZV_SysCommand(0, ZV_SYSCMD_TRS_INFO_GET, &back));
    EXPECT_EQ(3, back.contents.trs_limit);
    EXPECT_EQ(0x00F0, back.contents.trs_mask[0]);
    EXPECT_TRUE(lock_free());
}

TEST_F(SysCommandTest, AlphaRangeReachesTheFmu)
{
    up();
    ZV_syscmd_alpha_range range{3};
    EXPECT_EQ(ZV_OK, ZV_SysCommand(0, ZV_SYSCMD_ALPHA_RANGE, &range));
    range.alpha_range = 32;
    EXPECT_EQ(err(ZV_ERR_OUT_OF_RANGE), ZV_SysCommand(0, ZV_SYSCMD_ALPHA_RANGE, &range));
    EXPECT_EQ("ZVI_FmuSetAlphaRange", last_raiser());
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_SysCommand(2, ZV_SYSCMD_ALPHA_RANGE, &range));
    EXPECT_TRUE(lock_free());
}

/* ---- ZV_SysConfigGet ------------------------------------------------------------------------ */

class SysConfigTest : public SysCommandTest {
protected:
    void SetUp() override
    {
        SysCommandTest::SetUp();
        for (ZV_U32 g = 0; g < 2; g++)
            for (ZV_U32 w = 0; w < ZV_SYS_CONFIG_MC_GROUP_WORDS; w++)
                groups_[g].config[w] = 0x100 * g + w;
        for (ZV_U32 m = 0; m < 3; m++)
            for (ZV_U32 w = 0; w < ZV_SYS_CONFIG_MC_MEMBER_WORDS; w++)
                members_[m].config[w] = 0x1000 * m + w;
        block_ = ZVI_iw_multicast_block{};
        block_.groups = 2;
        block_.group = groups_;
        block_.members = 3;
        block_.member = members_;
    }
    void install()
    {
        ZVI_IwMcRelease(0); /* the tables the interworking init built give way to the test's */
        ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::IwMulticast>(ZVI_SITE, 0, &block_));
    }

    static std::vector<ZV_U32> words(uintptr_t copy, ZV_U32 n)
    {
        const auto *p = reinterpret_cast<const ZV_U32 *>(copy);
        return std::vector<ZV_U32>(p, p + n);
    }

    ZVI_iw_mc_group_record groups_[2];
    ZVI_iw_mc_member_record members_[3];
    ZVI_iw_multicast_block block_{};
};

TEST_F(SysConfigTest, GroupAndMemberCopies)
{
    committed();
    install();
    const ZV_U32 group_request[1] = {handle(27, 0, 0, 1)};
    const uintptr_t g = ZV_SysConfigGet(ZV_SYS_CONFIG_MULTICAST_GROUP, group_request);
    ASSERT_FALSE(ZV_SYS_CONFIG_ERROR_P(g));
    ASSERT_NE(0u, g);
    EXPECT_EQ(words(reinterpret_cast<uintptr_t>(groups_[1].config), 7), words(g, 7));
    EXPECT_NE(reinterpret_cast<uintptr_t>(groups_[1].config), g);
    ZV_ZdrvFree(reinterpret_cast<void *>(g));

    /* Member index 2 of subtype 0. */
    const ZV_U32 member_request[2] = {handle(27, 0, 0, 0), handle(28, 0, 0, 2)};
    const uintptr_t m = ZV_SysConfigGet(ZV_SYS_CONFIG_MULTICAST_MEMBER, member_request);
    ASSERT_FALSE(ZV_SYS_CONFIG_ERROR_P(m));
    EXPECT_EQ(words(reinterpret_cast<uintptr_t>(members_[2].config), 4), words(m, 4));
    ZV_ZdrvFree(reinterpret_cast<void *>(m));
    EXPECT_TRUE(lock_free());
}

TEST_F(SysConfigTest, IndexesAndClassesAreBounded)
{
    committed();
    install();
    struct Case {
        ZV_U32 type;
        ZV_U32 request[2];
    };
    const Case cases[] = {
        {2, {handle(9, 0, 0, 0), 0}},             /* a pool handle */
        {2, {handle(27, 0, 0, 2), 0}},            /* group index at the count */
        {2, {handle(27, 0, 0, 0x3FFFF), 0}},      /* and far beyond */
        {3, {handle(27, 0, 0, 0), handle(28, 0, 0, 3)}},
        {3, {handle(27, 0, 0, 0), handle(28, 1, 0, 0)}}, /* subtype 1: index 1 << 18 */
        {2, {handle(27, 0, 1, 0), 0}},            /* a chip without multicast tables */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(uintptr_t{err(ZV_ERR_HANDLE)}, ZV_SysConfigGet(c.type, c.request)) << std::hex << c.request[0];
        EXPECT_TRUE(lock_free());
    }
}

TEST_F(SysConfigTest, OtherTypesAndPhases)
{
    const ZV_U32 request[2] = {handle(27, 0, 0, 0), 0};
    EXPECT_EQ(0u, ZV_SysConfigGet(ZV_SYS_CONFIG_MULTICAST_GROUP, request)); /* no driver */
    up();
    EXPECT_EQ(0u, ZV_SysConfigGet(5, request));
    EXPECT_EQ(uintptr_t{err(ZV_ERR_HANDLE)}, ZV_SysConfigGet(ZV_SYS_CONFIG_MULTICAST_GROUP, request)); /* no tables */
    EXPECT_EQ(uintptr_t{err(ZV_ERR_NULL_PTR)}, ZV_SysConfigGet(ZV_SYS_CONFIG_MULTICAST_GROUP, nullptr));
}

/* ---- ZV_ZelcoreMode ------------------------------------------------------------------------- */

TEST_F(SysCommandTest, ZelcoreModeChecksItsMode)
{
    up();
    EXPECT_EQ(err(ZV_ERR_PARAMETER), ZV_ZelcoreMode(0, 4));
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_ZelcoreMode(1, 1));
    EXPECT_EQ(ZV_OK, ZV_ZelcoreMode(0, 1));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZV_OK, ZV_ZelcoreMode(0, 3)); /* no phase test */
    EXPECT_TRUE(lock_free());
}

/* Before init and after release the state is the answer, whatever the chip
   number: no chip exists then to be refused. */
TEST_F(SysCommandTest, StateIsCheckedBeforeTheChip)
{
    using Call = ZV_status (*)(ZV_U32 chip);
    const std::pair<const char *, Call> calls[] = {
        {"ZV_ZelcoreMode", [](ZV_U32 c) { return ZV_ZelcoreMode(c, 1); }},
        {"ZV_SysCommand", [](ZV_U32 c) { return ZV_SysCommand(c, ZV_SYSCMD_TX_BUFF_SIZE, nullptr); }},
        {"ZV_DebugAreaLog", [](ZV_U32 c) { return ZV_DebugAreaLog(c, 254); }},
    };
    auto refuse_all = [&](const char *when) {
        for (const auto &[name, call] : calls)
            for (ZV_U32 c : {0u, 1u, 7u})
                EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), call(c)) << name << " chip " << c << " " << when;
    };
    refuse_all("before init");
    committed();
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    refuse_all("after release");
    /* While a driver is up, a chip the board does not have is refused. */
    ASSERT_TRUE(sys_init(default_context()));
    for (const auto &[name, call] : calls)
        EXPECT_EQ(err(ZV_ERR_ZELVANE), call(1)) << name;
    EXPECT_TRUE(lock_free());
}

/* A refused call writes no register: the engine mode before the chip's system
   init (its capabilities are not read yet), a clock output on a serdes the
   chip does not have. */
TEST_F(SysCommandTest, RefusalsWriteNoRegister)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    chip.clear_writes();
    EXPECT_EQ(err(ZV_ERR_CAPABILITY), ZV_ZelcoreMode(0, 1));
    const ZV_sync_eth_config out{0, 1, 0x10, 1};
    EXPECT_TRUE(ZV_ERROR_P(ZV_SyncEthSerdesClockOutSelect(0, &out)));
    /* The registry lock's semaphore is written on every call; nothing else. */
    for (const zsim::Access &w : chip.writes())
        EXPECT_TRUE(w.offset >= ZVL_HW_SEMAPHORE_BASE && w.offset < ZVL_HW_SEMAPHORE_BASE + 32)
            << "bus " << w.bus << " offset 0x" << std::hex << w.offset;
    EXPECT_TRUE(lock_free());
}

} // namespace
