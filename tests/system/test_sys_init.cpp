// System init of a chip: state and chip checks, the virtual-bus table, the
// records it builds, the free-list thresholds, and a retry after a failure.
#define ZVI_SOURCE "../tests/system/test_sys_init"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug/zvi_handles_display.h"
#include "core/features/zvi_dps.h"
#include "core/zvi_display.h"
#include "zdrv_pool.h"
#include "core/zvi_node.h"
#include "iw/core/zvi_iw_init.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "core/zvi_registry.h"
#include "system_fixture.h"
#include "core/zvi_registry_slots.h"
#include "core/memory/zvi_memory.h"
#include "support/error_capture.h"
#include "support/invariants.h"
#include "core/system/zvi_modules.h"
#include "zdrv_iw_comp.h"

namespace {

class SysInit : public SystemTest {
protected:
    ZV_U32 chip_state(ZV_U32 c = 0) { return ZVI_RegistryGlobalLockResourcesState(c); }
    ZVI_mem_free_list &list(ZV_U32 type) { return ZVI_RegistryChipBlockGet(0)->free_lists[type - 1]; }
};

TEST_F(SysInit, RefusedOutsideItsPhaseOrForABadChip)
{
    ZV_context ctx = default_context();
    /* Before driver init: no lock exists yet. */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_GLOBAL_UNINITIALIZED), ZV_SysInit(0, &ctx));

    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELVANE), ZV_SysInit(1, &ctx)); /* a one-chip board */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZV_SysInit(0, nullptr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELVANE), ZV_SysInit(1, nullptr)); /* the chip before the context */
    EXPECT_EQ(0u, chip_state());
    EXPECT_TRUE(lock_free());

    ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
    EXPECT_EQ(1u, chip_state() & 1);

    /* A second init of a live chip is refused before anything of it is
       rebuilt: its capability record and firmware records stay. */
    void *caps = zvi::find<zvi::slot::Capability>(0);
    void *group0 = zvi::find<zvi::slot::Zelhive>(0, 0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV_ALREADY_INITIALIZED), ZV_SysInit(0, &ctx));
    EXPECT_EQ(caps, zvi::find<zvi::slot::Capability>(0));
    EXPECT_EQ(group0, zvi::find<zvi::slot::Zelhive>(0, 0));
    EXPECT_TRUE(lock_free());

    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SysInit(0, &ctx));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SysInit(1, nullptr)); /* the state first */
    EXPECT_TRUE(lock_free());
    EXPECT_EQ(ZVI_STATE_SYS_COMMIT, state());
}

TEST_F(SysInit, VirtualBusTable)
{
    struct Case {
        const char *what;
        unsigned vbus;
        ZV_bus_bank entry;
        ZV_status expected;
    };
    const Case cases[] = {
        {"virtual bus 1 on bus 0", 1, {0, 0}, ZV_STATUS_OF(ZV_ERR_BAD_BUS_NUMBER)},
        {"virtual bus 3 on bus 5", 3, {5, 0}, ZV_STATUS_OF(ZV_ERR_BAD_BUS_NUMBER)},
        {"bus 6", 12, {6, 0}, ZV_STATUS_OF(ZV_ERR_BAD_BUS_NUMBER)},
        {"a bank outside the bus's slots", 12, {0, 200}, ZV_STATUS_OF(ZV_ERR_BAD_BUS_NUMBER)},
    };
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    for (const Case &c : cases) {
        ZV_context ctx = default_context();
        ctx.bus_bank[c.vbus] = c.entry;
        EXPECT_EQ(c.expected, ZV_SysInit(0, &ctx)) << c.what;
        EXPECT_EQ(0u, chip_state() & 1) << c.what;
        EXPECT_TRUE(lock_free()) << c.what;
    }

    /* Bus 5 leaves a virtual bus unmapped; virtual bus 28 at bus 5 follows
       virtual bus 2. */
    ZV_context ctx = default_context();
    ctx.bus_bank[7] = {5, 0};
    ctx.bus_bank[28] = {5, 0};
    /* A bank the board does not have: virtual bank 0, no memory, and the
       init goes on. */
    ctx.bus_bank[16] = {1, 2};
    ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
    EXPECT_EQ(0u, vbank_of(7));
    EXPECT_EQ(0u, ZVI_MemoryOffsetOfVirtualBus(map(), 7));
    EXPECT_EQ(1u, bus_of(16));
    EXPECT_EQ(0u, vbank_of(16));
    EXPECT_EQ(0u, ZVI_host_malloc(0, 16, 64, 4));
    EXPECT_EQ(2u, bus_of(28));
    EXPECT_EQ(vbank_of(2), vbank_of(28));
    EXPECT_NE(0u, vbank_of(28));
    EXPECT_EQ(1u, bus_of(1));
}

TEST_F(SysInit, FreeListThresholds)
{
    for (bool with_iw : {true, false}) {
        SCOPED_TRACE(with_iw ? "interworking configured" : "no interworking");
        ZV_context ctx = default_context();
        if (!with_iw)
            ctx.iw_data = nullptr;
        ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
        for (ZV_U32 type : {1u, 2u}) {
            EXPECT_EQ(with_iw ? 1u : 0u, list(type).threshold) << type;
            EXPECT_EQ(nullptr, list(type).head);
            EXPECT_EQ(0u, list(type).count);
        }
        EXPECT_EQ(2u, list(3).threshold);
        for (ZV_U32 type = 4; type <= 15; type++)
            EXPECT_EQ(10u, list(type).threshold) << type;
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

TEST_F(SysInit, RecordsOfTheChip)
{
    ZV_context ctx = default_context();
    ASSERT_TRUE(sys_init(ctx)) << std::hex << status();

    /* Queue-node and pool tables of the context's sizes, all free. */
    ZVI_object_block *nodes = zvi::find<zvi::slot::QNodes>(0);
    ASSERT_NE(nullptr, nodes);
    EXPECT_EQ(1u, nodes->initialised);
    EXPECT_EQ(3u, nodes->max);
    EXPECT_EQ(0u, nodes->free_head);
    EXPECT_EQ(2u, nodes->free_tail);
    auto *records = static_cast<ZVI_qnode_record *>(nodes->records);
    EXPECT_EQ(1, records[0].link);
    EXPECT_EQ(2, records[1].link);
    EXPECT_EQ(-1, records[2].link);
    EXPECT_EQ(0u, records[1].in_use);
    EXPECT_EQ(4u, ZVI_RegistryChipBlockGet(0)->pools.max);
    EXPECT_EQ(1u, ZVI_RegistryChipBlockGet(0)->pools.initialised);

    /* The stand-in firmware offers feature 214: the wide interworking gaps. */
    auto *gap = zvi::find<zvi::slot::IwGapSize>(0);
    ASSERT_NE(nullptr, gap);
    EXPECT_EQ(512u, gap->alignment);
    EXPECT_EQ(32u, gap->second);
    EXPECT_EQ(252u, gap->max_data_offset);

    /* The context's interworking configuration gives the chip its global record. */
    EXPECT_EQ(ZV_OK, zvi::get<zvi::slot::IwGlobal>(ZVI_SITE, 0).status());

    /* Event queues, dump and display records; chip 0 has no OS Ethernet. */
    EXPECT_NE(nullptr, zvi::find<zvi::slot::InterruptQueue>(0));
    EXPECT_NE(nullptr, reg().dump);
    EXPECT_NE(nullptr, reg().display);
    EXPECT_EQ(5u, reg().os_enet_bus);
    for (ZV_U32 entry : {ZVI_RES_PORT_GROUP, ZVI_RES_PORT_LIMIT, ZVI_RES_PRIORITY_QUEUE, ZVI_RES_MULTI_QUEUE,
                         ZVI_RES_HOST_CMD, ZVI_RES_PACKET_GLOBAL, ZVI_RES_HSPI_GLOBAL, ZVI_RES_MCH_GLOBAL,
                         ZVI_RES_TPT, ZVI_RES_SCHEDULER, ZVI_RES_MQ_SCHEDULER, ZVI_RES_ZC_TS})
        EXPECT_TRUE(ZVI_RegistryResourceEntryValidCheck(0, entry)) << entry;
    EXPECT_FALSE(ZVI_RegistryResourceEntryValidCheck(0, ZVI_RES_ATM));
}

TEST_F(SysInit, AtmConfigurationGivesTheChipItsAtmRecord)
{
    ZV_context ctx = default_context();
    ZV_atm_global atm{};
    atm.pm_entries = 3;
    ctx.atm_data = &atm;
    ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
    EXPECT_TRUE(ZVI_RegistryResourceEntryValidCheck(0, ZVI_RES_ATM));
    const ZVI_atm_record *record = zvi::find<zvi::slot::Atm>(0);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(3u, record->pm_entries);
    EXPECT_TRUE(lock_free());
}

TEST_F(SysInit, RetryAfterAFailureBuildsTheChipAfresh)
{
    /* Fails late in the table check, after the capability and firmware
       records were built; then again after the modules were set up. */
    ZV_context bad_bus = default_context();
    bad_bus.bus_bank[40] = {6, 0};
    EXPECT_FALSE(sys_init(bad_bus));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_BAD_BUS_NUMBER), status());
    EXPECT_EQ(0u, chip_state() & 1);

    ZV_context bad_node_table = default_context();
    bad_node_table.max_qnodes = 0xFFFFFFFFu;
    EXPECT_FALSE(sys_init(bad_node_table));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NODE_REG_ALLOC_FAILED), status());
    EXPECT_EQ(0u, chip_state() & 1);
    EXPECT_TRUE(lock_free());

    /* The retry succeeds, and the commit after it; release (at teardown)
       frees everything both runs built (the sanitiser build checks). */
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    EXPECT_EQ(1u, chip_state() & 1);
    EXPECT_EQ(3u, zvi::find<zvi::slot::QNodes>(0)->max);
    ASSERT_TRUE(commit()) << std::hex << status();
}


/* A system init refused at a chip allocation (with this context they are
   all the interworking module's; the second of each bank, so that the MFC
   build pool's 20 MiB were taken before one of them) gives back the chip
   memory its steps took and the interworking records that name it: every
   bank has as much left as before the call and the chip has no
   interworking record. The same call, made again, goes through, and the
   commit after it. (tests/alloc_faults_b refuses each allocation of a whole
   life in turn.) */
TEST_F(SysInit, ARefusalAtAChipAllocationGivesBackWhatItsStepsTook)
{
    ZV_context ctx = default_context();
    const std::vector<ZV_U32> taking = banks_taking(ctx, false);
    ASSERT_FALSE(taking.empty());
    ZV_U32 refusals = 0;
    for (ZV_U32 v : taking) {
        SCOPED_TRACE(testing::Message() << "bank " << v);
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        const std::vector<ZV_U32> left = banks_left();
        const zdrv_test::HeapUsage heaps = zdrv_test::heap_usage();
        ZVI_MemoryTestFailAfter(v, 1);
        const ZV_status first = ZV_SysInit(0, &ctx);
        ZVI_MemoryTestFailReset();
        if (first != ZV_OK) {
            refusals++;
            EXPECT_EQ(0u, chip_state() & 1);
            EXPECT_EQ(left, banks_left()) << "chip memory kept by the refused init";
            EXPECT_TRUE(zdrv_test::heaps_balanced(heaps));
            EXPECT_EQ(nullptr, zvi::find<zvi::slot::IwGlobal>(0));
            EXPECT_EQ(ZV_OK, ZV_SysInit(0, &ctx));
            EXPECT_TRUE(commit()) << std::hex << status();
        }
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
    EXPECT_GT(refusals, 0u);
}

TEST_F(SysInit, HandleDisplayListsThePoolsUnderItsTitle)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZV_pool_buffer_data d{};
    d.num_buffers = 1;
    d.size = 64;
    d.bus = ZV_BUS_PARAM;
    ASSERT_FALSE(ZV_ERROR_P(ZV_PoolCreate(0, 0, &d)));

    char text[512] = {};
    const ZV_display_destination to_memory{0, nullptr, text, sizeof text};
    ZVI_DumpInitialize(&to_memory);
    ZVI_HandlesDisplay(1, 0);
    ZVI_DumpInitialize(nullptr);

    const std::string out = text;
    const size_t title = out.find("ZDRV handles");
    const size_t pools = out.find("Number of initialized pools: 1");
    ASSERT_NE(std::string::npos, title) << out;
    ASSERT_NE(std::string::npos, pools) << out;
    EXPECT_LT(title, pools);
    /* The pools' line sits one level deeper than the title. */
    const auto indent_of = [&out](size_t at) {
        const size_t line = out.rfind('\n', at);
        return at - (line == std::string::npos ? 0 : line + 1);
    };
    EXPECT_GT(indent_of(pools), indent_of(title)) << out;
}

} // namespace
