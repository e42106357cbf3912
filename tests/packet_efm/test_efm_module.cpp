// The EFM-bonding modules: init refusals and the one-variant-per-chip rule,
// what the commit lays out (free groups, receive tables, table bases), the
// receive FIFO and timers of the resource allocation, and the event
// dispatch of class 41.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "packet_efm/efm_fixture.h"
#include "support/error_capture.h"
#include "zsim_zmm.h"

namespace {

using zvi::efm::rbnt::Word56;

class EfmModule : public EfmTest {
protected:
    static ZV_module_efm_bonding_over_enet enet_config(ZV_U8 groups, ZV_U16 links, ZV_U8 per_group)
    {
        ZV_module_efm_bonding_over_enet m{};
        m.max_groups = groups;
        m.max_links = links;
        m.max_links_per_group = per_group;
        m.ras_table_size = 256;
        return m;
    }
    const ZVI_tgu_request *request(const char *name) const
    {
        const ZVI_tgu_registry *t = zvi::find<zvi::slot::Tgu>(0);
        for (ZV_U32 r = 0; t && r < t->request_count; r++)
            if (std::string(t->request[r].name) == name)
                return &t->request[r];
        return nullptr;
    }
};

TEST_F(EfmModule, InitRefusesBadConfigurationsAndLeavesNothing)
{
    ASSERT_TRUE(pos_port());
    struct Case {
        const char *what;
        void (*change)(ZV_module_efm_bonding &);
    };
    const Case cases[] = {
        {"no groups", [](ZV_module_efm_bonding &m) { m.max_groups = 0; }},
        {"no links", [](ZV_module_efm_bonding &m) { m.max_links = 0; }},
        {"no transmit SDU", [](ZV_module_efm_bonding &m) { m.max_tx_sdu = 0; }},
        {"sequence table 0", [](ZV_module_efm_bonding &m) { m.seq_table_size = 0; }},
        {"sequence table 48", [](ZV_module_efm_bonding &m) { m.seq_table_size = 48; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ZV_module_efm_bonding m = module_config();
        k.change(m);
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, &m));
        EXPECT_EQ(nullptr, zvi::find<zvi::slot::EfmBonding>(0));
    }
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, nullptr));
    /* A corrected init after the refusals works: sequence tables of 64. */
    ZV_module_efm_bonding m = module_config();
    ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, &m));
    ASSERT_NE(nullptr, module());
    const ZVI_port_limit &limit = zvi::find<zvi::slot::PortLimit>(0)[ZVI_EFM_PORT];
    EXPECT_EQ(4u, limit.word[ZVI_LIMIT_PKT_RX]) << "one receive channel per group";
    EXPECT_EQ(8u, limit.word[ZVI_LIMIT_PKT_TX]);
}

TEST_F(EfmModule, SecondInitAndTheOtherVariantAreRefused)
{
    ASSERT_TRUE(pos_port());
    ZV_module_efm_bonding m = module_config();
    ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, &m));
    const ZVI_efm_module *first = module();
    ZV_module_efm_bonding other = module_config();
    other.max_groups = 9;
    EXPECT_EQ(err(ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED), ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, &other));
    EXPECT_EQ(first, module());
    EXPECT_EQ(4u, module()->max_groups);
    /* Both variants program the same table bases: one per chip. */
    ZV_module_efm_bonding_over_enet e = enet_config(4, 8, 4);
    EXPECT_EQ(err(ZV_ERR_RESOURCE_CONFLICT), ZV_ModuleInit(0, ZVI_EfmBondingOverEnetModuleInit, &e));
    EXPECT_EQ(nullptr, ZVI_EfmEnetModule(0));
}

TEST_F(EfmModule, OverEnetLimits)
{
    ASSERT_TRUE(pos_port());
    struct Case {
        ZV_U8 groups;
        ZV_U16 links;
        ZV_U8 per_group;
        ZV_U16 ras;
        ZV_U32 code;
    };
    const Case cases[] = {
        {0, 8, 4, 256, ZV_ERR_EFM_BONDING_OVER_ENET_MAX_GROUPS_CONFIG},
        {4, 0, 4, 256, ZV_ERR_EFM_BONDING_OVER_ENET_MAX_LINKS_CONFIG},
        {129, 8, 4, 256, ZV_ERR_EFM_BONDING_OVER_ENET_MAX_GROUPS_CONFIG},
        {128, 161, 4, 256, ZV_ERR_EFM_BONDING_OVER_ENET_MAX_LINKS_CONFIG},
        {128, 160, 33, 256, ZV_ERR_EFM_BONDING_OVER_ENET_MAX_LINKS_PER_GROUP_CONFIG},
        {128, 160, 32, 100, ZV_ERR_EFM_BONDING_OVER_ENET_MAX_RAS_TABLE_SIZE_CONFIG},
        {128, 160, 32, 256, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.groups) + " groups, " + std::to_string(k.links) + " links");
        ZV_module_efm_bonding_over_enet e = enet_config(k.groups, k.links, k.per_group);
        e.ras_table_size = k.ras;
        EXPECT_EQ(k.code ? err(k.code) : ZV_status{ZV_OK}, ZV_ModuleInit(0, ZVI_EfmBondingOverEnetModuleInit, &e));
    }
    ASSERT_NE(nullptr, ZVI_EfmEnetModule(0));
    const ZVI_port_limit &limit = zvi::find<zvi::slot::PortLimit>(0)[ZVI_EFM_ENET_PORT];
    EXPECT_EQ(128u, limit.word[ZVI_LIMIT_PKT_RX]);
    EXPECT_EQ(1024u, limit.word[ZVI_LIMIT_PKT_TX]) << "eight transmit classes per group";
    ZV_module_efm_bonding m = module_config();
    EXPECT_EQ(err(ZV_ERR_RESOURCE_CONFLICT), ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, &m));
}

/* Only more than 32 links per group is refused. */
TEST_F(EfmModule, OverEnetTakesNoLinksPerGroup)
{
    ASSERT_TRUE(pos_port());
    ZV_module_efm_bonding_over_enet e = enet_config(4, 8, 0);
    e.ras_table_size = 256;
    EXPECT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_EfmBondingOverEnetModuleInit, &e));
}

TEST_F(EfmModule, CommitLaysOutGroupsTablesAndBases)
{
    ZV_module_efm_bonding m = module_config();
    m.seq_table_size = 256;
    m.timeout_enable = 1;
    ASSERT_TRUE(efm_up(0, m)) << std::hex << status();
    const ZVI_efm_module *e = module();
    ASSERT_NE(nullptr, e);
    /* Free groups 0, 1, 2, 3 in this order. */
    std::vector<ZV_S32> order;
    for (ZV_S32 n = e->free_group_head; n >= 0 && order.size() < 8; n = e->groups[n].next_free)
        order.push_back(n);
    EXPECT_EQ((std::vector<ZV_S32>{0, 1, 2, 3}), order);
    EXPECT_EQ(3, e->free_group_tail);
    /* The TOPT's last entry alone carries the end marker. */
    for (ZV_U32 n = 0; n < 4; n++)
        EXPECT_EQ(n == 3 ? 1u : 0u, zvi::efm::topt::Word3::last.load(e->topt.host + 16 * n)) << n;
    /* The firmware finds the tables through the thread-arbiter bases (the bus in the low bits). */
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    ASSERT_NE(nullptr, ta);
    EXPECT_EQ(e->rbnt.bus, ZVI_TaResBGet(ta, ZVI_EFM_TA_RBNT) & ~7u);
    EXPECT_EQ(e->topt.bus, ZVI_TaResBGet(ta, ZVI_EFM_TA_TOPT) & ~7u);
    EXPECT_EQ(e->stats.bus, ZVI_TaResBGet(ta, ZVI_EFM_TA_STATS) & ~7u);
    EXPECT_EQ(e->l2iwt.bus, ZVI_TaResBGet(ta, ZVI_EFM_TA_L2IWT) & ~7u);
    EXPECT_EQ(e->bftd.bus, ZVI_TaResBGet(ta, ZVI_EFM_TA_BFTD) & ~7u);
    /* The first group created is group 0. */
    EXPECT_EQ(group_handle(0), ZV_EfmBondingGroupCreate(0, &group_));
}

/* The groups' software receive queues are made at the commit, before any
   receive channel: one 32-byte descriptor per group on virtual bus 15 (its
   base in table-base register 105), nothing waiting, its anchor a
   descriptor taken from FIFO 14 with link 0. FIFO 14 is filled from the
   HSPI receive node: without that node it holds nothing and the commit
   answers the empty FIFO's refusal; with fewer descriptors than groups the
   commit is refused the same way and the descriptors it took go back. */
TEST_F(EfmModule, CommitMakesTheGroupsReceiveQueuesFromFifo14)
{
    ASSERT_TRUE(efm_up(0)) << std::hex << status();
    const ZVI_efm_module *e = module();
    ASSERT_NE(nullptr, e);
    ASSERT_NE(0u, e->rx_queues.host);
    ASSERT_NE(nullptr, e->rx_anchors);
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    ASSERT_NE(nullptr, ta);
    EXPECT_EQ(e->rx_queues.bus & ~7u, ZVI_TaResBGet(ta, 105) & ~7u);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    const std::vector<ZV_U32> in14 = chip.block<zsim::Zmm>().elements(zmm, 14);
    std::set<ZV_U32> anchors;
    for (ZV_U32 n = 0; n < 4; n++) {
        const uintptr_t q = e->rx_queues.host + 32 * n;
        const ZV_U32 a = e->rx_anchors[n];
        EXPECT_NE(0u, a) << n;
        EXPECT_EQ(0u, zvl_be_load32(q)) << n << ": nothing waiting";
        EXPECT_EQ(a, zvl_be_load32(q + 8)) << n;
        EXPECT_EQ(0u, zvl_be_load32(offset + a)) << n << ": the anchor's link";
        EXPECT_EQ(in14.end(), std::find(in14.begin(), in14.end(), a)) << n << ": taken off FIFO 14";
        anchors.insert(a);
    }
    EXPECT_EQ(4u, anchors.size()) << "one anchor per group";
    EXPECT_EQ(16u - 4u, in14.size());
    TearDown();
    SetUp();

    hspi_buffers_ = 0;
    EXPECT_FALSE(efm_up(0));
    EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_GET), status());
    TearDown();
    SetUp();

    hspi_buffers_ = 3;
    EXPECT_FALSE(efm_up(0));
    EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_GET), status());
    EXPECT_EQ(3u, chip.block<zsim::Zmm>().elements(zmm, 14).size()) << "the three taken go back";
}

/* The sequence table's size reaches RBNT byte 59 as 16 - log2(size). */
TEST_F(EfmModule, SequenceShiftOfTheRbnt)
{
    for (const auto &[size, shift] : {std::pair{256u, 8u}, std::pair{64u, 10u}}) {
        SCOPED_TRACE(size);
        ZV_module_efm_bonding m = module_config();
        m.seq_table_size = static_cast<ZV_U16>(size);
        ASSERT_TRUE(efm_up(0, m)) << std::hex << status();
        const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
        ZV_ch_efm_bonding ch{};
        ZV_handle rx = 0;
        ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelCreate(&rx, 7, g, qnode_, 0, &ch));
        EXPECT_EQ(shift, Word56::seq_shift.load(rbnt(0)));
        TearDown();
        SetUp();
    }
}

TEST_F(EfmModule, ReceiveTimersFollowTheModes)
{
    struct Case {
        ZV_U8 bkgnd, timeout;
        bool rx, to;
    };
    for (const Case &k : {Case{0, 0, false, false}, Case{1, 1, true, true}}) {
        SCOPED_TRACE(int(k.bkgnd));
        ZV_module_efm_bonding m = module_config();
        m.rx_bkgnd_mode = k.bkgnd;
        m.timeout_enable = k.timeout;
        m.timeout_period = 1000;
        ASSERT_TRUE(efm_up(0, m)) << std::hex << status();
        EXPECT_EQ(k.rx, request("efm_bonding_rx") != nullptr);
        EXPECT_EQ(k.to, request("efm_bonding_timeout") != nullptr);
        EXPECT_EQ(k.rx ? 1u : ZVI_EFM_NONE, module()->rx_fifo);
        if (k.rx) {
            const ZVI_tgu_registry *t = zvi::find<zvi::slot::Tgu>(0);
            EXPECT_NE(0u, t->entry[module()->rx_thread].owner) << "the receive thread's TGU is programmed";
            EXPECT_NE(0u, t->entry[module()->timeout_tgu].owner);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(EfmModule, TimersRefusedWhenTheTgusRunOut)
{
    ZV_module_efm_bonding m = module_config();
    m.rx_bkgnd_mode = 1;
    m.timeout_enable = 1;
    ASSERT_TRUE(pos_port());
    ASSERT_EQ(ZV_OK, ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, &m));
    /* Fifteen requests already filed: the second of the module's is refused. */
    ZVI_tgu_registry t{};
    t.request_count = 15;
    ZVI_alloc_context a{};
    a.chip = 0;
    a.tgu = &t;
    EXPECT_EQ(err(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS), ZVI_EfmBondingRxTguAllocate(&a));
    EXPECT_EQ(16u, t.request_count);
}

/* ---- events ---------------------------------------------------------------------------- */

struct EfmHeard {
    static inline std::vector<std::vector<ZV_U32>> calls;
    static void rx(ZV_U32 tag, ZV_U32 w0, ZV_U32 w1) { calls.push_back({1, tag, w0, w1}); }
    static void st(ZV_U32 tag, ZV_U32 w0, ZV_U32 w1) { calls.push_back({2, tag, w0, w1}); }
};

TEST_F(EfmModule, EventsReachTheGroupsCallbacks)
{
    ASSERT_TRUE(efm_up(0)) << std::hex << status();
    const auto rx = reinterpret_cast<ZV_callback>(EfmHeard::rx), st = reinterpret_cast<ZV_callback>(EfmHeard::st);
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0), g);
    EfmHeard::calls.clear();
    /* No receive channel: the status callback with tag -1. */
    ZVI_EfmBondingDispatchEvent(0, 0x29008000u, 0x00000001u, 0, nullptr, rx, st);
    ZV_ch_efm_bonding ch{};
    ZV_handle channel = 0;
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelCreate(&channel, 0x77, g, qnode_, 0, &ch));
    /* With the channel: bit 15 of word 0 picks the receive indication. */
    ZVI_EfmBondingDispatchEvent(0, 0x29008000u, 0x00000002u, 0, nullptr, rx, st);
    ZVI_EfmBondingDispatchEvent(0, 0x29000000u, 0x00000003u, 0, nullptr, rx, st);
    /* A group not created has no receive channel either, nor has a number past the module's groups: the
       status callback with tag -1, whatever bit 15 says. */
    ZVI_EfmBondingDispatchEvent(0, 0x29008000u, 0x00010000u, 0, nullptr, rx, st);
    ZVI_EfmBondingDispatchEvent(0, 0x29008000u, 0x00040000u, 0, nullptr, rx, st);
    /* A missing callback is skipped. */
    ZVI_EfmBondingDispatchEvent(0, 0x29008000u, 0x00000004u, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ((std::vector<std::vector<ZV_U32>>{{2, 0xFFFFFFFFu, 0x29008000u, 1},
                                                {1, 0x77, 0x29008000u, 2},
                                                {2, 0x77, 0x29000000u, 3},
                                                {2, 0xFFFFFFFFu, 0x29008000u, 0x00010000u},
                                                {2, 0xFFFFFFFFu, 0x29008000u, 0x00040000u}}),
              EfmHeard::calls);
}

} // namespace
