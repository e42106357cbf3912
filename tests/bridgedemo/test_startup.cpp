// The start-up road up to the commit, and the part of the post-commit road
// the driver runs today.
#include <gtest/gtest.h>

#include "bridgedemo_fixture.h"
#include "core/zvi_registry.h"
#include "iw/classifier/zvi_iw_class_rule.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "zdrv_status.h"
#include "zdrv_iw_fdb.h"
#include "zsim_board_serdes.h"
#include "zsim_learning.h"

#include <cstring>
#include <vector>

namespace {

constexpr ZV_U32 kCommitted = 0x20000001;

class StartUp : public BridgedemoTest {};

TEST_F(StartUp, BringsTheChipToTheCommitSilently)
{
    const std::string out = start_up();
    /* No ERR line: only the blank line of the default trace enable, which
       switches the engine groups' tracing on at the end of ZV_SysInit. */
    EXPECT_EQ("\n", out);
    EXPECT_EQ(kCommitted, ZVI_RegistryGlobalLockState());
    /* Ports 26 and 27 and their devices; the host port 38. */
    EXPECT_EQ(0x0C30001Au, port_enet);
    EXPECT_EQ(0x0C30001Bu, port_hier_enet);
    EXPECT_EQ(0x10A00521u, dev_enet);
    EXPECT_EQ(0x10A00522u, dev_hier_enet);
    struct Handle {
        const char *what;
        ZV_handle h;
        ZV_U32 cls;
    };
    const Handle handles[] = {
        {"iw_sys", iw_sys, 16},          {"adjunct_buffer_pool", adjunct_buffer_pool, 9}, {"pool_host", pool_host, 9},
        {"iw_qnode", iw_qnode, 5},       {"qnode_host", qnode_host, 5},                  {"qnode_mc", qnode_mc, 5},
        {"port_host", port_host, 3},     {"dev_host", dev_host, 4},
    };
    for (const Handle &h : handles) {
        SCOPED_TRACE(h.what);
        EXPECT_FALSE(ZV_ERROR_P(h.h));
        EXPECT_EQ(h.cls, h.h >> 26);
    }
    EXPECT_EQ(2u, (iw_sys >> 20) & 0x3F) << "a bridging system";
}

/* The fast port's lane (single serdes 1) never comes ready: the start-up
   says so and goes on to the commit with both ports and devices. */
TEST_F(StartUp, ALaneThatNeverComesReadyDoesNotStopTheStartUp)
{
    chip.block<zsim::Serdes>().single_ready(1).never();
    const std::string out = start_up();
    EXPECT_NE(std::string::npos, out.find(" ZVX_BoardSerdesInit 7()\n ZV_ERR_SERDES_INIT\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("ZVX_BoardSerdesInit 8()")) << out;
    EXPECT_EQ(kCommitted, ZVI_RegistryGlobalLockState());
    EXPECT_FALSE(ZV_ERROR_P(dev_enet));
    EXPECT_FALSE(ZV_ERROR_P(dev_hier_enet));
}

/* The error callback registered before the driver existed survives
   ZV_DriverInit: one line per raise, with the code's name. */
TEST_F(StartUp, TheErrorCallbackOutlivesDriverInit)
{
    start_up();
    ZV_pool_buffer_data pool{2, 0, 2048, 0, 3, 0};
    const std::string out = captured([&] { EXPECT_TRUE(ZV_ERROR_P(ZV_PoolCreate(0, 0, &pool))); });
    EXPECT_EQ(1u, std::count(out.begin(), out.end(), '\n')) << out;
    EXPECT_EQ(0u, out.rfind("ERR ", 0)) << out;
    EXPECT_NE(std::string::npos, out.find(":ZV_PoolCreate:")) << out;
    EXPECT_NE(std::string::npos, out.find(" - ZV_ERR_INCORRECT_REGISTRY_STATE\n")) << out;
}

/* The hierarchical device's shaping: one L1 group in a block of one, two
   L2 groups under it, all enabled. */
TEST_F(StartUp, ShapingGroupsOfTheHierarchicalDevice)
{
    start_up();
    const std::string out = captured([] {
        ZVE_CreateL1FMUGroups();
        ZVE_CreateL2FMUGroups();
    });
    EXPECT_EQ("", out);
    for (ZV_handle h : {l1_shaping_block, l1_group_hier, l2_group_hier[0], l2_group_hier[1]})
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_NE(l2_group_hier[0], l2_group_hier[1]);
    EXPECT_NE(l1_group_hier, l2_group_hier[0]);
}

} // namespace

namespace {

/* The classification the road leaves out, run after it: the exact-match
   filter (field 29 with a 24-bit prefix), one rule, and a build that lays
   the rule into the chip. */
TEST_F(StartUp, BasicFilterAndRuleReachTheBuild)
{
    start_up();
    ASSERT_EQ(std::string::npos, post_commit().find("ERR"));
    const std::string out = captured([] {
        ZVE_AddBasicFilters();
        ZVE_AddBasicRules();
        EXPECT_EQ(ZV_OK, ZV_IwSystemBuild(iw_sys));
    });
    EXPECT_EQ("", out);
    EXPECT_EQ(29u, emc_filter_handle >> 26) << std::hex << emc_filter_handle;
    EXPECT_EQ(0x30600000u, flow_rule_handle[0]);
    ZVI_iw_class_flow *rule = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_IwClassFlowGet(iw_sys, flow_rule_handle[0], &rule));
    EXPECT_TRUE(rule->state & ZVI_CLASS_RULE_BUILT) << std::hex << rule->state;
}

} // namespace

namespace {

std::vector<ZV_l2_forward> g_startup_listed;
void startup_listed(const ZV_l2_forward *r) { g_startup_listed.push_back(*r); }

/* An address the data path learned on the fast Ethernet bridge port comes
   back from the learning queue and stays as a static entry; a drained queue
   inserts nothing more. */
TEST_F(StartUp, LearningIstMakesLearnedAddressesStatic)
{
    start_up();
    ASSERT_EQ(std::string::npos, post_commit().find("ERR"));
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(0);
    ASSERT_NE(nullptr, g);
    zsim::Learning fw{chip};
    const ZV_U32 index = zvi::handle_index(iw_sys);
    fw.attach_ring(index, ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_IW_LEARNING_VBUS),
                   static_cast<ZV_U32>(g->iw_bases[ZVI_IW_BASE_LEARNING]));
    zsim::Learning::Address a;
    const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x42};
    std::memcpy(a.mac, mac, 6);
    a.vlan_word = 1;
    a.bport = static_cast<std::uint16_t>(zvi::handle_index(bport_enet));
    a.aggregation = static_cast<std::uint16_t>(zvi::handle_index(agg_enet[0]));
    ASSERT_TRUE(fw.learn(index, a));

    EXPECT_EQ("", captured([] { ZVE_LearningIST(); }));
    EXPECT_EQ("", captured([] { ZVE_LearningIST(); })) << "the queue is drained";

    g_startup_listed.clear();
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, reinterpret_cast<ZV_callback>(startup_listed)));
    ZV_l2_forward q{};
    std::memcpy(q.mac, mac, 6);
    q.static_flag = 1;
    EXPECT_EQ(ZV_OK, ZV_IwForwardingRuleFindAll(iw_sys, &q, ZV_FDB_MATCH_MAC | ZV_FDB_MATCH_STATIC));
    ASSERT_EQ(1u, g_startup_listed.size());
    EXPECT_EQ(1, g_startup_listed[0].static_flag);
}

} // namespace
