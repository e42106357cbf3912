// The shared fixtures' steps, compiled once for every test program:
// SimTest (zsim_fixture.h), DriverTest (registry/driver_fixture.h),
// MemoryTest (memory/memory_fixture.h) and SystemTest
// (system/system_fixture.h).
#include <initializer_list>

#include "system/system_fixture.h"

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"

/* ---- SimTest ------------------------------------------------------------------ */

void SimTest::SetUp() { zsim::install_and_reset(); }

void SimTest::TearDown() { chip.reset(); }

/* ---- DriverTest ---------------------------------------------------------------- */

void DriverTest::SetUp()
{
    SimTest::SetUp();
    // Cleared before the capture is made, since the capture registers itself in this registry and
    // would be wiped out by a later clear.
    zvi_debug_registry = {};
    errors_.emplace();
}

void DriverTest::TearDown()
{
    ZVI_DriverBoardAnswersSet(nullptr);
    // Released while the capture still lives, so errors raised by the release are recorded. The
    // capture then puts back the callback it displaced before the registry is cleared.
    EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    errors_.reset();
    zvi_debug_registry = {};
    SimTest::TearDown();
}

::testing::AssertionResult DriverTest::fill_capabilities(ZV_U32 c)
{
    struct Step {
        const char *name;
        ZV_status (*fill)(ZV_U32);
    };
    static constexpr Step steps[] = {{"ZVI_CapabilityCreate", ZVI_CapabilityCreate},
                                     {"ZVI_CapabilityPlatform", ZVI_CapabilityPlatform},
                                     {"ZVI_CapabilityHwDevice", ZVI_CapabilityHwDevice}};
    // Stops at the first step that fails and names it in the assertion message, so later steps do
    // not run.
    for (const Step &step : steps)
        if (ZV_status s = step.fill(c); s != ZV_OK)
            return ::testing::AssertionFailure() << step.name << ": 0x" << std::hex << s;
    return ::testing::AssertionSuccess();
}

/* ---- MemoryTest ------------------------------------------------------------------ */

MemoryTest::Table MemoryTest::default_table()
{
    Table t{};
    // Virtual buses 0 to 3 map to the bus of the same number and the rest to bus 1: 2 gives bus 2,
    // 9 gives bus 1. Entry 28 is then overwritten with bus 5.
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
        t[v] = ZV_bus_bank{static_cast<ZV_U8>(v < 4 ? v : 1), 0};
    t[28] = ZV_bus_bank{5, 0};
    return t;
}

void MemoryTest::SetUp()
{
    DriverTest::SetUp();
    ZVI_MemoryTestFailReset();
}

void MemoryTest::TearDown()
{
    // Lifted before the base tear-down, so the driver release runs with no bank refusal armed.
    ZVI_MemoryTestFailReset();
    DriverTest::TearDown();
}

::testing::AssertionResult MemoryTest::bring_up(const Table &table)
{
    // The driver is initialised first, then the table is set; a failure of either is reported with
    // its status in hex.
    if (ZV_status s = ZV_DriverInit(); s != ZV_OK)
        return ::testing::AssertionFailure() << "ZV_DriverInit: " << std::hex << s;
    if (ZV_status s = ZVI_MemoryVirtualBusesSet(map(), table.data()); s != ZV_OK)
        return ::testing::AssertionFailure() << "ZVI_MemoryVirtualBusesSet: " << std::hex << s;
    return ::testing::AssertionSuccess();
}

/* ---- SystemTest ------------------------------------------------------------------ */

void SystemTest::SetUp()
{
    MemoryTest::SetUp();
    // The image and table are kept in members because default_context hands out raw pointers to
    // them.
    const zvdps::ImageBuilder standin = zvdps::standin();
    image_ = standin.image();
    pc_table_ = standin.pc_table();
    for (ZV_int_queue_entry &q : queues_.queue)
        q = ZV_int_queue_entry{10, 1};
    iw_config_ = bridgedemo_iw();
    ZVI_SysCommitObserverSet(nullptr);
}

void SystemTest::TearDown()
{
    ZVI_SysCommitObserverSet(nullptr);
    MemoryTest::TearDown();
}

std::vector<ZV_U32> SystemTest::banks_left()
{
    // Banks are numbered from 1, so element 0 holds what bank 1 has left.
    std::vector<ZV_U32> left;
    for (ZV_U32 v = 1; v <= ZVI_RegistryMemoryNvBanksGet(); v++)
        left.push_back(ZVI_MemoryVbankLeft(v));
    return left;
}

// Runs a trial bring-up of chip 0 and releases the driver again, so it is meant for a moment when
// no driver state is needed. An empty answer means either that a step failed or that no bank
// changed.
std::vector<ZV_U32> SystemTest::banks_taking(ZV_context ctx, bool committed)
{
    std::vector<ZV_U32> taking;
    if (ZV_DriverInit() != ZV_OK)
        return taking;
    const std::vector<ZV_U32> left = banks_left();
    if (ZV_SysInit(0, &ctx) == ZV_OK && (!committed || ZV_SysCommit() == ZV_OK)) {
        const std::vector<ZV_U32> after = banks_left();
        // Turns positions back into bank numbers: 100 and 50 left before, 100 and 40 after, gives
        // bank 2 alone.
        for (ZV_U32 k = 0; k < left.size() && k < after.size(); k++)
            if (after[k] != left[k])
                taking.push_back(k + 1);
    }
    (void)ZV_DriverRelease();
    return taking;
}

std::array<ZV_bus_bank, ZV_VIRTUAL_BUSES> SystemTest::bridgedemo_buses()
{
    // The lists and the two loops below name each virtual bus from 0 to 54 exactly once. An index
    // left out would silently stay on bus 0, bank 0.
    std::array<ZV_bus_bank, ZV_VIRTUAL_BUSES> t{};
    auto put = [&t](ZV_U8 bus, std::initializer_list<unsigned> vbuses) {
        for (unsigned v : vbuses)
            t[v] = ZV_bus_bank{bus, 0};
    };
    put(0, {0, 10, 12, 13, 14, 15, 18, 20, 22, 23});
    for (unsigned v = 44; v <= 54; v++)
        t[v] = ZV_bus_bank{0, 0};
    put(1, {1, 16, 17, 21, 25, 26, 32, 35});
    put(2, {2, 8, 9, 19, 24, 28});
    put(3, {3, 4, 5, 11});
    put(5, {6, 7, 27, 29, 30, 31, 33, 34});
    for (unsigned v = 36; v <= 43; v++)
        t[v] = ZV_bus_bank{5, 0};
    return t;
}

ZV_iw_sys_bridging SystemTest::small_bridging()
{
    ZV_iw_sys_bridging c{};
    c.max_flows = 16;
    c.fdb_hash_size = 10;
    c.member_set_hash_size = 10;
    c.gap_size = 64;
    c.max_bridge_ports = 4;
    return c;
}

ZV_iw_sys_bridging SystemTest::classifying_bridging(ZV_dfc_sys_info *dfc, ZV_U32 rules)
{
    ZV_iw_sys_bridging c = small_bridging();
    c.classification_mode = 2;
    // Without classifier info the classifier fields stay zero and rules is ignored. The pointer is
    // stored, not the record, so dfc must outlive the use of the result.
    if (dfc) {
        c.classifier_type = 2;
        c.max_class_rules = rules;
        c.dfc_info = dfc;
    }
    return c;
}

ZV_iw_global SystemTest::bridgedemo_iw()
{
    // Fields not set here stay zero, among them host_port_limits 1 and 2.
    ZV_iw_global iw{};
    iw.max_aggs = 40;
    iw.max_bridging_systems = 1;
    iw.max_vlan_priority_maps = 1;
    iw.iw_bkgd_entries = 1000;
    iw.host_port_limits[0] = 1;
    iw.host_port_limits[3] = 1;
    iw.policer_mode = 1;
    iw.stat_bundles_enable = 1;
    iw.flow_stat_enable = 1;
    iw.fiwst_enable = 1;
    iw.mfc_enable = 1;
    iw.learning_mode = 1;
    iw.port_flow_mode = 1;
    iw.max_iw_ports = 4;
    iw.max_mc_groups = 1;
    iw.max_mc_members = 8;
    iw.uppt_entries = 32;
    iw.max_policers = 1;
    return iw;
}

// The context points into this fixture: image, table, queues and interworking settings must
// outlive its use, and a test that edits queues_ or iw_config_ afterwards changes what the context
// refers to. SetUp must have filled them first.
ZV_context SystemTest::default_context()
{
    ZV_context ctx{};
    ctx.max_qnodes = 3;
    const auto buses = bridgedemo_buses();
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
        ctx.bus_bank[v] = buses[v];
    // Both image slots share one image, and both table slots one table.
    ctx.dps_image[0] = ctx.dps_image[1] = image_.data();
    ctx.dps_pc_table[0] = ctx.dps_pc_table[1] = pc_table_.data();
    ctx.int_queue_data = &queues_;
    ctx.max_pools = 4;
    ctx.atm_data = nullptr;
    ctx.iw_data = &iw_config_;
    ctx.dps_image_select = 0;
    return ctx;
}

bool SystemTest::sys_init(ZV_context ctx, ZV_U32 chip_index)
{
    // Initialises the driver only when the registry is in its none state, so a call after bring_up
    // or for a second chip keeps the existing driver. On failure last_ holds the status of the
    // step that failed.
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE) {
        last_ = ZV_DriverInit();
        if (last_ != ZV_OK)
            return false;
    }
    last_ = ZV_SysInit(chip_index, &ctx);
    return last_ == ZV_OK;
}

bool SystemTest::commit()
{
    last_ = ZV_SysCommit();
    return last_ == ZV_OK;
}
