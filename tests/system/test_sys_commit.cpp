// System commit: the whole road on the simulated chip, the state word, the
// order of the module steps, optional modules and their commit slots, the
// failure rule and the interrupt lines.
#define ZVI_SOURCE "../tests/system/test_sys_commit"
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/events/zvi_event_dispatch.h"
#include "core/events/zvi_event_service.h"
#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/system/zvi_driver.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "system_fixture.h"
#include "zdrv_pool.h"
#include "zsim_code_memory.h"
#include "zsim_event_queues.h"
#include "zvl_platform.h"

namespace {

/* What the commit told its observer, in order. */
struct Seen {
    ZV_U32 chip;
    std::string step;
};
std::vector<Seen> seen;
void observe(ZV_U32 chip, const char *step) { seen.push_back({chip, step}); }

std::vector<std::string> steps_of(ZV_U32 chip, size_t from, size_t count)
{
    std::vector<std::string> out;
    std::vector<std::string> all;
    for (const Seen &s : seen)
        if (s.chip == chip)
            all.push_back(s.step);
    for (size_t i = from; i < all.size() && out.size() < count; i++)
        out.push_back(all[i]);
    return out;
}

/* Operation records of optional modules: the commit records its call. */
std::vector<std::string> calls;
std::string current_step; /* the commit step running */
ZV_status op_status = ZV_OK;
ZV_status commit_op(ZV_U32 chip)
{
    calls.push_back("commit chip " + std::to_string(chip) + " in " + current_step);
    return op_status;
}

/* The hooks that the resource allocation takes from the EFM-bonding, policer
   and ROHC records; every record of a test carries them, as a real module's does. */
ZV_status no_hook(ZVI_alloc_context *) { return ZV_OK; }
ZV_status no_phase_hook(ZVI_alloc_context *, ZV_U32) { return ZV_OK; }

/* A record of each optional kind with the given commit and the allocation
   hooks its kind must have. */
ZVI_link_aggregation_ops lag_ops;
ZVI_efm_bonding_ops efm_ops;
ZVI_rohc_ops rohc_ops;
ZVI_mmb_iphc_ops mmb_ops;
ZVI_policer_ops policer_ops;
ZVI_commit_only_ops commit_only_ops;
ZVI_ptp_ops ptp_ops;
void *lag_record(ZVI_chip_op commit)
{
    lag_ops = {};
    lag_ops.commit = commit;
    return &lag_ops;
}
void *efm_record(ZVI_chip_op commit)
{
    efm_ops = {};
    efm_ops.commit = commit;
    efm_ops.rx_fifos = efm_ops.request = efm_ops.program = no_hook;
    return &efm_ops;
}
void *rohc_record(ZVI_chip_op commit) { return &(rohc_ops = {commit, no_hook, no_hook}); }
void *mmb_record(ZVI_chip_op commit) { return &(mmb_ops = {commit}); }
void *policer_record(ZVI_chip_op commit) { return &(policer_ops = {commit, no_phase_hook}); }
void *commit_only_record(ZVI_chip_op commit) { return &(commit_only_ops = {commit}); }
void *ptp_record(ZVI_chip_op commit)
{
    ptp_ops = {};
    ptp_ops.commit = commit;
    return &ptp_ops;
}

class SysCommit : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        seen.clear();
        calls.clear();
        op_status = ZV_OK;
    }
    void TearDown() override
    {
        /* The test's module records are not the driver's to free. */
        if (state() != ZVI_STATE_NONE)
            for (ZV_U32 e : {ZVI_RES_LINK_AGGREGATION, ZVI_RES_EFM_BONDING_ENET, ZVI_RES_PTP})
                ZVI_RegistryResourceEntryGet(0, e)->object = nullptr;
        SystemTest::TearDown();
    }

    zsim::CodeMemory &code_memory() { return chip.block<zsim::CodeMemory>(); }
};

TEST_F(SysCommit, BridgedemoContextCommitsTheChip)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    EXPECT_EQ(ZVI_STATE_DRIVER_INIT, state());
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
    EXPECT_TRUE(lock_free());

    /* Firmware in code memory: group 0 starts with the image's first word. */
    ASSERT_FALSE(code_memory().code(0).empty());
    EXPECT_EQ(zvdps::kPadWord, code_memory().word(0, zvdps::standin_pc(5)));
    /* Agent arbiter and CFU on. */
    EXPECT_EQ(1, ZVI_IsSaEnabled(0));
    EXPECT_EQ(1u, chip.peek(zsim::REGISTERS, 0x6000) & 1);
    EXPECT_EQ(1u, chip.peek(zsim::REGISTERS, 0x6100) & 1);
    /* Interrupt kinds wired to the driver's handlers; no SGMII record, so
       the auto-negotiation line stays unconnected. */
    EXPECT_EQ(&ZVI_IntEventService, zdrv_callback_ptrs[ZVL_INT_SERVICE]);
    EXPECT_EQ(&ZVI_ReportEventOverrun, zdrv_callback_ptrs[ZVL_INT_OVERRUN]);
    EXPECT_EQ(&ZVI_ReportEventBusError, zdrv_callback_ptrs[ZVL_INT_BUS_ERROR]);
    EXPECT_EQ(nullptr, zdrv_callback_ptrs[ZVL_INT_SGMII_AN]);

    /* A second commit changes nothing. */
    EXPECT_FALSE(commit());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), status());
    EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
    EXPECT_TRUE(lock_free());
}

TEST_F(SysCommit, HostCommandRecordGetsItsTguAndBlocks)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    auto *record = zvi::find<zvi::slot::HostCmd>(0);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(ZVI_HOST_CMD_TGU_UNSET, record->tgu);
    EXPECT_EQ(0u, record->param_block);

    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(4u, record->tgu);
    EXPECT_EQ(ZVI_HOST_CMD_VBUS, record->vbus);
    ASSERT_NE(0u, record->param_block);
    ASSERT_NE(0u, record->dma_block);
    EXPECT_EQ(0u, record->param_block % 8);
    EXPECT_EQ(0u, record->dma_block % 8);
    EXPECT_GE(record->dma_block, record->param_block + ZVI_HOST_CMD_PARAM_BYTES);
    for (ZV_U32 at = 0; at < ZVI_HOST_CMD_PARAM_BYTES; at += 4)
        EXPECT_EQ(0u, chip_word(ZVI_HOST_CMD_VBUS, record->param_block + at)) << at;
    for (ZV_U32 at = 0; at < ZVI_HOST_CMD_DMA_BYTES; at += 4)
        EXPECT_EQ(0u, chip_word(ZVI_HOST_CMD_VBUS, record->dma_block + at)) << at;
}

TEST_F(SysCommit, HostCommandBlocksThatDoNotFitFailTheCommit)
{
    for (ZV_U32 successes : {0u, 1u}) {
        SCOPED_TRACE(successes); /* 0: the parameter block, 1: the DMA block */
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        raised().clear();
        /* Only the host-command step may meet the full bank. */
        static ZV_U32 fail_after;
        fail_after = successes;
        ZVI_SysCommitObserverSet([](ZV_U32, const char *step) {
            if (std::string(step) == "ZVI_HostCmdCommit")
                ZVI_MemoryTestFailAfter(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_HOST_CMD_VBUS),
                                        fail_after);
        });
        EXPECT_FALSE(commit());
        ZVI_SysCommitObserverSet(nullptr);
        ZVI_MemoryTestFailReset();
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_RESOURCE_ALLOCATION), status());
        EXPECT_EQ(ZVI_STATE_COMMIT_FAILED, state());
        EXPECT_TRUE(lock_free());
        ASSERT_FALSE(raised().empty());
        EXPECT_EQ(successes == 0 ? "ZVI_HostCmdCommit" : "ZVI_DmaHostCmdCommit", raised().back().function);
        EXPECT_EQ(ZV_ERR_RESOURCE_ALLOCATION, raised().back().code);
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

TEST_F(SysCommit, ModuleStepsRunInTheirOrder)
{
    ZVI_SysCommitObserverSet(observe);
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    const std::vector<std::string> channel_phase = {
        "ZVI_SysChannelsCommit", "ZVI_SysAbrChannelsCommit", "ZVI_CreatePQPools",
        "ZVI_CreateMQPools",     "ZVI_Aal1ChannelsInit",     "ZVI_ChannelBlocksInit"};
    /* The 39 steps (BRG and TGU share one). */
    const std::vector<std::string> module_phase = {
        "ZVI_DriverLinkAggregationCommit", "ZVI_DriverEfmBondingEnetCommit", "ZVI_HwResourceAllocate",
        "ZVI_DpsCommit", "ZVI_DebugCommit", "ZVI_TaTrsCommit", "ZVI_HostCmdCommit", "ZVI_AtmCommit",
        "ZVI_DpsGlobalCommit", "ZVI_TrsPropParamsCommit", "ZVI_AbrChannelsCommit", "ZVI_PktCommit",
        "ZVI_HsposCommit", "ZVI_TransCommit", "ZVI_IwCommit", "ZVI_PhsCommit", "ZVI_DriverRohcCommit",
        "ZVI_DriverMmbIphcCommit", "ZVI_MillisecondTimerCommit", "ZVI_SchedCommit", "ZVI_DriverPolicerCommit",
        "ZVI_BrgCommit", "ZVI_TguCommit", "ZVI_EventQueueCommit", "ZVI_PortCommit", "ZVI_MiiMgmtCommit",
        "ZVI_HwDeviceCommit", "ZVI_DeviceCommit", "ZVI_EthernetFinalCommit", "ZVI_TptCommit",
        "ZVI_DeviceCommitZmux", "ZVI_DriverCongestionCommit", "ZVI_IwGenericPriorityMapCommit",
        "ZVI_SwTimestampCommit", "ZVI_DriverPceCommit", "ZVI_DriverPtpCommit", "ZVI_ZelcoreTsCommit",
        "ZVI_DriverGpeCommit", "ZVI_TaCommit", "ZVI_SaCommit"};
    EXPECT_EQ(channel_phase, steps_of(0, 0, channel_phase.size()));
    EXPECT_EQ(module_phase, steps_of(0, channel_phase.size(), module_phase.size()));
    EXPECT_EQ((std::vector<std::string>{"interrupts"}),
              steps_of(0, channel_phase.size() + module_phase.size(), 99));
}

TEST_F(SysCommit, WithoutInitialisedChipsOnlyTheInterruptsAreWired)
{
    ZVI_SysCommitObserverSet(observe);
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("interrupts", seen[0].step);
    EXPECT_EQ(&ZVI_IntEventService, zdrv_callback_ptrs[ZVL_INT_SERVICE]);
    EXPECT_EQ(&ZVI_ReportEventOverrun, zdrv_callback_ptrs[ZVL_INT_OVERRUN]);
    EXPECT_EQ(&ZVI_ReportEventBusError, zdrv_callback_ptrs[ZVL_INT_BUS_ERROR]);
}

TEST_F(SysCommit, WithoutEventQueuesTheCommitFails)
{
    ZV_context ctx = default_context();
    ctx.int_queue_data = nullptr;
    ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
    EXPECT_FALSE(commit());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INT_QUEUE_NOT_INITIALIZED), status());
    EXPECT_EQ(ZVI_STATE_COMMIT_FAILED, state());
    EXPECT_TRUE(lock_free());
    /* Neither a second commit nor a second system init is accepted. */
    EXPECT_FALSE(commit());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), status());
    EXPECT_EQ(ZVI_STATE_COMMIT_FAILED, state());
    EXPECT_FALSE(sys_init(default_context()));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), status());
}

/* Installs a case's record in its slot (each slot has its own record type). */
template <typename Slot> ZV_status install_as(ZV_U32 chip, void *record)
{
    return zvi::install<Slot>(ZVI_SITE, chip, static_cast<typename Slot::record *>(record));
}

/* An installed module whose required commit slot is empty. */
TEST_F(SysCommit, InstalledModuleWithoutCommitOperationFailsTheCommit)
{
    struct Case {
        ZV_status (*install)(ZV_U32, void *);
        void *(*record)(ZVI_chip_op commit);
        const char *name;
    };
    const Case cases[] = {{install_as<zvi::slot::PolicerHead>, policer_record, "ZVI_DriverPolicerCommit"},
                          {install_as<zvi::slot::Congestion>, commit_only_record, "ZVI_DriverCongestionCommit"},
                          {install_as<zvi::slot::Pce>, commit_only_record, "ZVI_DriverPceCommit"},
                          {install_as<zvi::slot::Gpe>, commit_only_record, "ZVI_DriverGpeCommit"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_EQ(ZV_OK, c.install(0, c.record(nullptr)));
        raised().clear();
        EXPECT_FALSE(commit());
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), status());
        ASSERT_FALSE(raised().empty());
        EXPECT_EQ(c.name, raised().back().function);
        EXPECT_EQ(ZV_ERR_ZDRV, raised().back().code);
        EXPECT_EQ(ZVI_STATE_COMMIT_FAILED, state());
        EXPECT_TRUE(lock_free());
        ASSERT_EQ(ZV_OK, c.install(0, nullptr));
        ASSERT_EQ(ZV_OK, ZV_DriverRelease()); /* a failed commit is released */
        EXPECT_EQ(ZVI_STATE_NONE, state());
    }
}

/* Each optional module's commit operation is called with the chip, at its
   place among the steps; a failing one ends the commit. */
TEST_F(SysCommit, OptionalModulesCommitThroughTheirSlot)
{
    struct Case {
        ZV_status (*install)(ZV_U32, void *);
        void *(*record)(ZVI_chip_op commit);
        ZV_U32 entry;
        const char *step;
    };
    const Case cases[] = {
        {install_as<zvi::slot::LinkAggregation>, lag_record, ZVI_RES_LINK_AGGREGATION,
         "ZVI_DriverLinkAggregationCommit"},
        {install_as<zvi::slot::EfmBondingEnet>, efm_record, ZVI_RES_EFM_BONDING_ENET, "ZVI_DriverEfmBondingEnetCommit"},
        {install_as<zvi::slot::RohcHead>, rohc_record, ZVI_RES_ROHC, "ZVI_DriverRohcCommit"},
        {install_as<zvi::slot::MmbIphcHead>, mmb_record, ZVI_RES_MMB_IPHC, "ZVI_DriverMmbIphcCommit"},
        {install_as<zvi::slot::PolicerHead>, policer_record, ZVI_RES_POLICER, "ZVI_DriverPolicerCommit"},
        {install_as<zvi::slot::Congestion>, commit_only_record, ZVI_RES_CONGESTION, "ZVI_DriverCongestionCommit"},
        {install_as<zvi::slot::Pce>, commit_only_record, ZVI_RES_PCE, "ZVI_DriverPceCommit"},
        {install_as<zvi::slot::Ptp>, ptp_record, ZVI_RES_PTP, "ZVI_DriverPtpCommit"},
        {install_as<zvi::slot::Gpe>, commit_only_record, ZVI_RES_GPE, "ZVI_DriverGpeCommit"},
    };
    ZVI_SysCommitObserverSet([](ZV_U32, const char *step) { current_step = step; });
    for (ZV_status result : {ZV_status(ZV_OK), ZV_STATUS_OF(ZV_ERR_CONFIG)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.step) + (result == ZV_OK ? " succeeds" : " fails"));
            calls.clear();
            op_status = result;
            ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
            /* Only the commit is recorded: the record's other operations
               (resource requests and the like) are not this test's. */
            ASSERT_EQ(ZV_OK, c.install(0, c.record(commit_op)));
            const bool ok = commit();
            /* Called once, with the chip, in its own step. */
            EXPECT_EQ((std::vector<std::string>{std::string("commit chip 0 in ") + c.step}), calls);
            EXPECT_EQ(result == ZV_OK, ok);
            EXPECT_EQ(result, status());
            EXPECT_EQ(result == ZV_OK ? ZVI_STATE_SYS_COMMIT : ZVI_STATE_COMMIT_FAILED, state());
            EXPECT_TRUE(lock_free());
            if (result != ZV_OK) {
                EXPECT_EQ(c.step, current_step); /* nothing after it ran */
            }
            ZVI_RegistryResourceEntryGet(0, c.entry)->object = nullptr;
            ASSERT_EQ(ZV_OK, ZV_DriverRelease());
        }
    }
}

/* An event that the chip raises while the commit still holds the registry
   lock (its lines just enabled) is served right after the commit. */
TEST_F(SysCommit, EventDuringCommitIsServedAfterIt)
{
    static std::vector<ZV_U32> heard;
    static bool inside = false;
    heard.clear();
    ZVI_event_callback hear = [](ZV_U32, ZV_U32, ZV_U32 data) { heard.push_back(data); };
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_IRQ, reinterpret_cast<ZV_callback>(hear)));
    ZVI_SysCommitObserverSet([](ZV_U32, const char *step) {
        if (std::string(step) != "interrupts")
            return;
        inside = true;
        zsim::Chip::instance().block<zsim::EventQueues>().post(0, 0, 0x5A5A);
        EXPECT_TRUE(heard.empty()); /* not while the commit holds the lock */
        inside = false;
    });
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ((std::vector<ZV_U32>{0x5A5A}), heard);
    EXPECT_TRUE(lock_free());
    EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
    (void)inside;
}


TEST_F(SysCommit, PoolsCreatedBeforeTheCommitServeAfterIt)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZV_pool_buffer_data d{};
    d.num_buffers = 2;
    d.size = 64;
    d.bus = ZV_BUS_PARAM;
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(nullptr, ZV_PoolAlloc(h)); /* nothing moves before the commit */

    ASSERT_TRUE(commit()) << std::hex << status();
    void *first = ZV_PoolAlloc(h);
    void *second = ZV_PoolAlloc(h);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(nullptr, ZV_PoolAlloc(h));
    EXPECT_EQ(ZV_OK, ZV_PoolFree(h, first));
    EXPECT_EQ(ZV_OK, ZV_PoolFree(h, second));
    /* The block held back at the tail comes first, then the ones given back
       in their order; the last one given back is the new tail. */
    void *held = ZV_PoolAlloc(h);
    ASSERT_NE(nullptr, held);
    EXPECT_NE(first, held);
    EXPECT_NE(second, held);
    EXPECT_EQ(first, ZV_PoolAlloc(h));
    EXPECT_EQ(nullptr, ZV_PoolAlloc(h));
    EXPECT_TRUE(lock_free());
}

/* When the operating system shares chip 0's Ethernet, system init takes the
   bus of its interface from the board and the commit wires only the chip's
   service and overrun lines with their handlers. */
TEST_F(SysCommit, OperatingSystemSharingTheEthernet)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    reg().os_enet_usage = 1;
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    EXPECT_EQ(0u, reg().os_enet_bus);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
    EXPECT_EQ(&ZVI_IntEventService, zdrv_callback_ptrs[ZVL_INT_SERVICE]);
    EXPECT_EQ(&ZVI_ReportEventOverrun, zdrv_callback_ptrs[ZVL_INT_OVERRUN]);
    EXPECT_EQ(&ZVI_ReportEventBusError, zdrv_callback_ptrs[ZVL_INT_BUS_ERROR]);
    EXPECT_TRUE(lock_free());
    reg().os_enet_usage = 0;
}

} // namespace
