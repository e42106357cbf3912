// G.bond on the simulated chip: the system over an ATM port of UPI port 1
// (and port 2), its commit's tables, groups and links through the real
// module table.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "zvl_access.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_ftd.h"
#include "layer_2/atm/gbond/zvi_gbond.h"
#include "zdrv_upi_atm.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_atm_channel.h"
#include "zdrv_system.h"
#include "zdrv_channel.h"
#include "zdrv_gbond.h"
#include "zdrv_host_send.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_system.h"
#include "zsim_atm.h"
#include "zsim_tgu.h"

namespace {

constexpr ZV_U32 kAtmMode = 10;

class GbondTest : public UpiAtmTest {
protected:
    static ZV_gbond_atm_system system_config()
    {
        ZV_gbond_atm_system s{};
        s.max_groups = 4;
        s.max_links = 4;
        s.seq_table_mode = 1;
        s.upi_ports = 1;
        s.fbp_buffers = 16;
        s.timeout_period = 1000;
        return s;
    }

    /* ZV_SysInit with an ATM module and the ATM ports the system bonds over (VP lookup, mode 1). */
    bool ports(ZV_U32 upi_ports = 1, ZV_U32 tx_bits = 0)
    {
        if (!atm_up())
            return false;
        atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
        atm_.lookup_mode = 1;
        for (ZV_U32 p = 0; p < 2; p++) {
            if (!(upi_ports & (1u << p)))
                continue;
            ZV_port_upi c = config(port_mode_, kMulti | tx_bits, kMulti);
            if (ZV_PortCreate(0, p, &c) != handle(p))
                return false;
        }
        return true;
    }

    /* ports(), the system of `s` and the commit. */
    ::testing::AssertionResult up(const ZV_gbond_atm_system &s = system_config())
    {
        if (!ports(s.upi_ports))
            return ::testing::AssertionFailure() << "ports";
        if (with_device_ && ZV_ERROR_P(ZV_DeviceCreate(handle(device_port_), 2, ZVI_DEV_ATM, &atm_cfg_)))
            return ::testing::AssertionFailure() << "ZV_DeviceCreate";
        if (ext_bundles_ && ZV_BundleStatisticsCreate(handle(0), ext_bundles_) != ZV_OK)
            return ::testing::AssertionFailure() << "ZV_BundleStatisticsCreate";
        if (ZV_handle h = ZV_GbondAtmSystemCreate(0, &s); h != kSystem)
            return ::testing::AssertionFailure() << "system " << std::hex << h;
        ZV_pool_ring_data rings{4, 8, 1, 0};
        ZV_pool_buffer_data buffers{64, 0, 128, 0, 3, 0};
        const ZV_handle ring_pool = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        buffer_pool_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        ZV_qnode_hostq q{buffer_pool_, ring_pool, 0};
        qnode_ = ZV_QNodeCreate(0, 1, &q);
        if (ZV_ERROR_P(ring_pool) || ZV_ERROR_P(buffer_pool_) || ZV_ERROR_P(qnode_))
            return ::testing::AssertionFailure() << "pools";
        link_.qnode = qnode_;
        if (before_commit_)
            before_commit_();
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    static ZVI_gbond_record &rec() { return *ZVI_RegistryGbond(0); }
    static std::uint32_t word(uintptr_t base, std::uint32_t off) { return zvl_be_load32(base + off); }
    static uintptr_t link_word(ZV_U32 port, ZV_U32 phy, ZV_U32 w)
    {
        return rec().port[port].link_table.host + 16u * phy + 4u * w;
    }
    static ZV_handle group_handle(ZV_U32 g, ZV_U32 subtype = 0)
    {
        return 0x80000000u | subtype << 20 | (1693 + g);
    }
    static ZV_handle link_handle(ZV_U32 n) { return 0x84E00000u | n; }

    static constexpr ZV_handle kSystem = 0x8C100029u;
    ZV_gbond_atm_group group_{0, 1000, 0, {}, nullptr, 0};
    ZV_gbond_atm_link link_{77, 0, 0, 0, {}};
    ZV_handle qnode_ = 0, buffer_pool_ = 0;
    bool with_device_ = false; /* an ATM device on PHY 2 of UPI port 1: the port carries ATM */
    ZV_U32 ext_bundles_ = 0;   /* non-zero: UPI port 1 keeps external PHY statistics */
    ZV_U32 device_port_ = 0;   /* the UPI port of with_device_'s device */
    ZV_U32 port_mode_ = kAtmMode; /* the bonding ports' UPI mode */
    std::function<void()> before_commit_; /* last set-up before the commit */
};

TEST_F(GbondTest, SystemCreateChecksItsRecordAndPhase)
{
    ASSERT_TRUE(ports());
    struct Case {
        const char *what;
        void (*tweak)(ZV_gbond_atm_system &);
    };
    const Case cases[] = {
        {"no groups", [](ZV_gbond_atm_system &s) { s.max_groups = 0; }},
        {"126 groups", [](ZV_gbond_atm_system &s) { s.max_groups = 126; }},
        {"126 links", [](ZV_gbond_atm_system &s) { s.max_links = 126; }},
        {"sequence mode 3", [](ZV_gbond_atm_system &s) { s.seq_table_mode = 3; }},
        {"no port", [](ZV_gbond_atm_system &s) { s.upi_ports = 0; }},
        {"port 3", [](ZV_gbond_atm_system &s) { s.upi_ports = 4; }},
        {"no buffers", [](ZV_gbond_atm_system &s) { s.fbp_buffers = 0; }},
        {"0x10000 buffers", [](ZV_gbond_atm_system &s) { s.fbp_buffers = 0x10000; }},
        {"no time-out period", [](ZV_gbond_atm_system &s) { s.timeout_period = 0; }},
    };
    for (const Case &c : cases) {
        ZV_gbond_atm_system s = system_config();
        c.tweak(s);
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_GbondAtmSystemCreate(0, &s)) << c.what;
        EXPECT_EQ(nullptr, zvi::find<zvi::slot::Gbond>(0)) << c.what;
    }
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_GbondAtmSystemCreate(0, nullptr));

    ZV_gbond_atm_system s = system_config();
    ASSERT_EQ(kSystem, ZV_GbondAtmSystemCreate(0, &s));
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_GbondAtmSystemCreate(0, &s));
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_ModuleInit(0, ZVI_GbondAtmModuleInit, &s));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_GbondAtmSystemCreate(0, &s));
}

TEST_F(GbondTest, TheCommitPublishesOneTableSetPerPort)
{
    ZV_gbond_atm_system s = system_config();
    s.upi_ports = 3;
    ASSERT_TRUE(up(s));
    ZVI_gbond_record &r = rec();
    EXPECT_EQ(1u, r.committed);
    for (ZV_U32 p = 0; p < 2; p++) {
        EXPECT_NE(0u, r.port[p].link_table.host) << p;
        EXPECT_NE(0u, r.port[p].ring_table.host) << p;
        EXPECT_NE(0u, r.port[p].link_stats.host) << p;
    }
    EXPECT_NE(r.port[0].link_table.bus, r.port[1].link_table.bus);
    /* The free lists run in index order. */
    EXPECT_EQ(1693u, r.group_head);
    EXPECT_EQ(1696u, r.group_tail);
    EXPECT_EQ(0u, r.link_head);
    EXPECT_EQ(3u, r.link_tail);
}

/* The time-out timer's period in microseconds, and whether its BRG divisor saturates. */
struct TimerCase {
    ZV_U32 period_us;
    bool saturated;
};

class GbondTimerTest : public GbondTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(GbondTimerTest, TheTimeoutTimerRunsAtItsPeriodAndLongPeriodsSaturate)
{
    ZV_gbond_atm_system s = system_config();
    s.timeout_period = GetParam().period_us;
    ASSERT_TRUE(up(s));
    const ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(0);
    const ZVI_gbond_record &r = rec();
    ASSERT_LT(r.timeout_request, ZV_U32{tgu->request_count});
    const ZVI_tgu_request &q = tgu->request[r.timeout_request];
    EXPECT_STREQ("gbond_timeout", q.name);
    EXPECT_STREQ("gbond_rx_bg", tgu->request[r.rx_request].name);
    EXPECT_EQ(0x8004u, tgu->entry[q.tgu].word1) << "the groups the timer walks";
    const ZV_U32 divisor = zvi::find<zvi::slot::Brg>(0)[q.brg].divisor;
    if (GetParam().saturated)
        EXPECT_EQ(0x8000FFFFu, divisor);
    else
        EXPECT_LT(divisor, 0x8000FFFFu);
    EXPECT_NE(0u, divisor & 0x80000000u);
}

INSTANTIATE_TEST_SUITE_P(Periods, GbondTimerTest,
                         ::testing::Values(TimerCase{100, false}, TimerCase{100000000, true},
                                           TimerCase{0xFFFFFFFFu, true}));

TEST_F(GbondTest, BothPortsMustAgreeInKindAndTcptMode)
{
    ZV_gbond_atm_system s = system_config();
    s.upi_ports = 3;
    ASSERT_TRUE(atm_up());
    atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
    atm_.lookup_mode = 1;
    ZV_port_upi c = config(kAtmMode, kMulti, kMulti);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &c));
    ZV_port_upi other = config(0, kMulti, kMulti); /* ATM cells, but not a bonding mode */
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &other));
    ASSERT_EQ(kSystem, ZV_GbondAtmSystemCreate(0, &s));
    EXPECT_FALSE(commit());
    EXPECT_EQ(err(ZV_ERR_GBOND_INVALID_UPI_CONFIGURATION), status());
}

TEST_F(GbondTest, TheSystemHandleCarriesTheChipAndThePortInterfaceServesTheLookups)
{
    EXPECT_EQ(0x8C140029u, zvi::handle_make(ZVI_HANDLE_MISC, 1, 1, 41));
    ZV_gbond_atm_system s = system_config();
    s.upi_ports = 2;
    ASSERT_TRUE(up(s));
    EXPECT_EQ(2u, ZVI_GbondPortInterfaceGet(0));
    EXPECT_EQ(4u, ZVI_GbondMaxGroupsGet(0));
    /* A group on UPI port 2 gets subtype 1. */
    EXPECT_EQ(group_handle(0, 1), ZV_GbondAtmGroupCreate(0, &group_));
}

TEST_F(GbondTest, GroupCreateWritesItsTablesAndRegistersItsDevice)
{
    ASSERT_TRUE(up());
    group_.group_flags = 0x0200;
    ASSERT_EQ(group_handle(0), ZV_GbondAtmGroupCreate(0, &group_));
    ZVI_gbond_record &r = rec();
    const uintptr_t e = r.group16.host;
    EXPECT_EQ(r.seq.bus | 1u | 8u, word(e, 4));
    /* 1,000 us at the simulated 450 MHz time-stamp clock. */
    EXPECT_EQ(450000u, word(e, 12));
    const ZVI_registry_resource_entry &slot = entry(1693);
    ASSERT_NE(nullptr, slot.object);
    EXPECT_EQ(ZVI_DEV_ATM_UPI, static_cast<const ZVI_device_record *>(slot.object)->type);
    EXPECT_EQ(1694u, r.group_head);
    /* The second group's sequence table follows the first's 128 entries. */
    group_.group_flags = 0;
    ASSERT_EQ(group_handle(1), ZV_GbondAtmGroupCreate(0, &group_));
    EXPECT_EQ((r.seq.bus + 512u) | 1u, word(e, 16 + 4));
}

TEST_F(GbondTest, GroupCreateRefusals)
{
    ASSERT_TRUE(up());
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_GbondAtmGroupCreate(0, nullptr));
    ZV_gbond_atm_group packet = group_;
    packet.shaping_mode = ZV_GBOND_SHAPING_PACKET;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_GbondAtmGroupCreate(0, &packet));
    ZV_gbond_atm_group hier = group_;
    hier.shaping_mode = ZV_GBOND_SHAPING_HIER;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_GbondAtmGroupCreate(0, &hier));
    ZV_gbond_atm_group long_timeout = group_;
    long_timeout.timeout_us = 0xFFFFFFFFu; /* above 32 bits of ticks at 450 MHz */
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_GbondAtmGroupCreate(0, &long_timeout));
    /* None of them took a group. */
    EXPECT_EQ(1693u, rec().group_head);
    for (ZV_U32 g = 0; g < 4; g++)
        ASSERT_EQ(group_handle(g), ZV_GbondAtmGroupCreate(0, &group_));
    EXPECT_EQ(err(ZV_ERR_GBOND_NO_FREE_GROUP), ZV_GbondAtmGroupCreate(0, &group_));
    /* Delete-then-create takes the freed group last. */
    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupDelete(group_handle(1)));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_GbondAtmGroupDelete(group_handle(1)));
    EXPECT_EQ(group_handle(1), ZV_GbondAtmGroupCreate(0, &group_));
}

/* A hierarchically shaped group takes its shaping groups' TPT entries and a
   rate table (on the internal bus here, which is never given back); its
   delete gives back what can go (the entries and the keys), so a group
   made after it finds the same entries free. */
TEST_F(GbondTest, AHierarchicallyShapedGroupsDeleteGivesItsEntriesBack)
{
    atm_global_.hier_groups = 2;
    ASSERT_TRUE(up());
    ASSERT_EQ(2u, ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 9)) << "the internal bus";
    static const ZV_U16 keys[] = {5, 7, 5, 0xFFFF};
    ZV_gbond_atm_group hier = group_;
    hier.shaping_mode = ZV_GBOND_SHAPING_HIER;
    hier.shaping_table = keys;
    const ZVI_tpt *tpt = ZVI_TptGet(0);
    /* Entries 1 and 2: entry 0 is free, but a rate-table word of 0 would name
       the group's own entry, so no shaping group takes it. */
    const auto statuses = [&] { return std::vector<ZV_U8>(tpt->status + 1, tpt->status + 3); };
    ASSERT_EQ((std::vector<ZV_U8>{ZVI_TPT_HIER_FREE, ZVI_TPT_HIER_FREE}), statuses());
    ASSERT_EQ(0u, tpt->status[0]);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(group_handle(round), ZV_GbondAtmGroupCreate(0, &hier));
        const ZVI_atm_device_head &h = rec().group_devices[round].atm.head;
        EXPECT_EQ(1u, h.hier.rate_table_flag);
        EXPECT_EQ(1u, h.hier_shaping) << "the group's flush follows its rate table";
        EXPECT_EQ(2u, h.hier.group_count);
        EXPECT_EQ((std::vector<ZV_U8>{ZVI_TPT_HIER_USED, ZVI_TPT_HIER_USED}), statuses());
        ASSERT_NE(0u, h.rate_table_host);
        EXPECT_EQ((std::vector<ZV_U32>{1 * 64, 2 * 64, 1 * 64}),
                  (std::vector<ZV_U32>{zvl_be_load32(h.rate_table_host), zvl_be_load32(h.rate_table_host + 4),
                                       zvl_be_load32(h.rate_table_host + 8)}))
            << "each queue names its group's entry, never 0";
        ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupDelete(group_handle(round)));
        EXPECT_EQ((std::vector<ZV_U8>{ZVI_TPT_HIER_FREE, ZVI_TPT_HIER_FREE}), statuses());
        EXPECT_EQ(nullptr, h.hier.keys);
        EXPECT_EQ(0u, h.hier.group_count);
        EXPECT_EQ(0u, h.hier_shaping);
    }
}

/* ZV_DeviceFlush of a group empties the queues of the group's own shaping
   entry (keyed by the group's index, 1693 + g), or, hierarchically shaped
   (the create sets the device's hierarchical flag), of the entries its rate
   table names. A deleted group's handle, or the handle of a group with
   another subtype, names no device. */
TEST_F(GbondTest, DeviceFlushEmptiesTheGroupsOwnShapingEntries)
{
    atm_global_.hier_groups = 2;
    ASSERT_TRUE(up());
    constexpr ZV_U32 kMarker = 0x5A5A5A5Au;
    const ZVI_tpt *tpt = ZVI_TptGet(0);
    ASSERT_EQ(group_handle(0), ZV_GbondAtmGroupCreate(0, &group_));
    const ZVI_device_record &fd = rec().group_devices[0].atm.head.device;
    const uintptr_t own = ZVI_TptEntryHost(0, ZVI_TptIndexAtm(0, tpt, 1693, fd.phy, fd.multi_phy, fd.zmux_phy));
    ASSERT_NE(0u, own);
    zvl_be_store32(own + 36, kMarker);
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(group_handle(0)));
    EXPECT_EQ(0u, word(own, 36)) << "the group's own entry is flushed and cleared";
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceFlush(group_handle(0, 1))) << "another subtype names no group";

    static const ZV_U16 keys[] = {5, 7, 0xFFFF};
    ZV_gbond_atm_group hier = group_;
    hier.shaping_mode = ZV_GBOND_SHAPING_HIER;
    hier.shaping_table = keys;
    ASSERT_EQ(group_handle(1), ZV_GbondAtmGroupCreate(0, &hier));
    const ZVI_atm_device_head &h = rec().group_devices[1].atm.head;
    ASSERT_EQ(1u, h.hier_shaping);
    ASSERT_EQ(2u, h.hier.group_count);
    std::vector<uintptr_t> shaped;
    for (ZV_U32 k = 0; k < 2; k++) {
        shaped.push_back(ZVI_TptEntryHost(0, h.hier.group_tpt[k]));
        ASSERT_NE(0u, shaped.back());
        zvl_be_store32(shaped.back() + 36, kMarker);
    }
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(group_handle(1)));
    for (uintptr_t e : shaped)
        EXPECT_EQ(0u, word(e, 36)) << "each shaping group's entry is flushed and cleared";

    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupDelete(group_handle(0)));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceFlush(group_handle(0)));
}

TEST_F(GbondTest, GroupCallsBeforeTheCommit)
{
    ASSERT_TRUE(ports());
    ZV_gbond_atm_system s = system_config();
    ASSERT_EQ(kSystem, ZV_GbondAtmSystemCreate(0, &s));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_GbondAtmGroupCreate(0, &group_));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_GbondAtmLinkAdd(group_handle(0), handle(0), 0, &link_));
}

TEST_F(GbondTest, RateLimitModifyNeedsTheFeature)
{
    ASSERT_TRUE(up());
    group_.rate_limit = 1000000;
    const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0), g);
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_GbondAtmGroupModify(g, ZV_GBOND_GROUP_RATE_LIMIT, &group_));
    ZV_U8 on = 1;
    EXPECT_EQ(err(ZV_ERR_UPI_SLOW_PHY_FEATURE_NOT_INITIALIZED), ZV_FeatureInit(g, 25, &on));
    EXPECT_EQ(0u, rec().groups[0].rate_in_force);
    record(0).max_tx_bit_rate = 155000000; /* the port's slow-PHY transmit rate */
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(g, 25, &on));
    EXPECT_EQ(1000000u, rec().groups[0].rate_in_force);
    EXPECT_EQ(ZV_OK, ZV_GbondAtmGroupModify(g, ZV_GBOND_GROUP_RATE_LIMIT, &group_));
    /* A new time-out alone rewrites only the time-out word. */
    group_.timeout_us = 2000;
    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupModify(g, ZV_GBOND_GROUP_TIMEOUT, &group_));
    EXPECT_EQ(900000u, word(rec().group16.host, 12));
    EXPECT_EQ(1000000u, rec().groups[0].rate_in_force);
    /* Every command bit (the create's own word included) is a modify of each
       field it names: the firmware's group word and the rate in force stay. */
    const ZV_U32 group_word = word(rec().group16.host, 4);
    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupModify(g, ZV_GBOND_GROUP_ALL, &group_));
    EXPECT_EQ(group_word, word(rec().group16.host, 4));
    EXPECT_EQ(1000000u, rec().groups[0].rate_in_force);
    EXPECT_EQ(900000u, word(rec().group16.host, 12));
    ZV_U8 off = 0;
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(g, 25, &off));
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_GbondAtmGroupModify(g, ZV_GBOND_GROUP_RATE_LIMIT, &group_));
}

TEST_F(GbondTest, LinkWordsAndStates)
{
    ASSERT_TRUE(up());
    const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0), g);
    const ZV_handle l = ZV_GbondAtmLinkAdd(g, handle(0), 5, &link_);
    ASSERT_EQ(link_handle(0), l) << std::hex << l;
    const ZV_U32 b = rec().port[0].ta_block, G = 128;
    EXPECT_EQ(0x08000000u | 0x40000000u | G << 16 | b << 13, word(link_word(0, 5, 0), 0));
    EXPECT_EQ(b << 21, word(link_word(0, 5, 1), 0));
    EXPECT_EQ(0x04000000u | 0x40000000u | G << 16 | b << 13, word(link_word(0, 5, 2), 0));
    EXPECT_EQ(b << 21 | 0x200u, word(link_word(0, 5, 3), 0));
    EXPECT_NE(0u, word(rec().port[0].ring_table.host, 8 * 5));

    struct Step {
        ZV_status (*call)(ZV_handle, ZV_U32);
        ZV_U32 direction, state;
    };
    const Step steps[] = {
        {ZV_GbondAtmLinkUninhibit, 2, 3}, {ZV_GbondAtmLinkInhibit, 1, 1}, {ZV_GbondAtmLinkInhibit, 0, 0},
        {ZV_GbondAtmLinkUninhibit, 1, 2}, {ZV_GbondAtmLinkUninhibit, 0, 3}, {ZV_GbondAtmLinkInhibit, 2, 0},
    };
    ZV_U32 state = 99;
    ASSERT_EQ(ZV_OK, ZV_GbondAtmLinkState(l, &state));
    EXPECT_EQ(0u, state);
    for (const Step &s : steps) {
        ASSERT_EQ(ZV_OK, s.call(l, s.direction));
        ASSERT_EQ(ZV_OK, ZV_GbondAtmLinkState(l, &state));
        EXPECT_EQ(s.state, state) << s.direction;
        EXPECT_EQ((s.state & 1) == 0, (word(link_word(0, 5, 0), 0) & 0x08000000u) != 0);
        EXPECT_EQ((s.state & 2) == 0, (word(link_word(0, 5, 2), 0) & 0x04000000u) != 0);
    }
    EXPECT_EQ(err(ZV_ERR_GBOND_WRONG_DIRECTION_VALUE), ZV_GbondAtmLinkInhibit(l, 3));
    EXPECT_EQ(err(ZV_ERR_GBOND_WRONG_DIRECTION_VALUE), ZV_GbondAtmLinkUninhibit(l, 3));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_GbondAtmLinkState(link_handle(1), &state));

    /* The link option sets bit 24 of both control words and keeps the inhibits. */
    link_.link_option = 1;
    ASSERT_EQ(ZV_OK, ZV_GbondAtmLinkModify(l, ZV_GBOND_LINK_LINK_OPTION, &link_));
    EXPECT_EQ(0x09000000u, word(link_word(0, 5, 0), 0) & 0x0F000000u);
    EXPECT_EQ(0x05000000u, word(link_word(0, 5, 2), 0) & 0x0F000000u);
}

/* On a port whose devices are made per PHY, the PHY's device entry
   (107 + PHY on UPI port 1) reads 6 while the link is added and 3 once it is
   removed; the link words take the per-PHY form, word 1 with | 9 where the
   port keeps external PHY statistics. */
TEST_F(GbondTest, APerPhyPortsPhyDeviceFollowsItsLink)
{
    const struct {
        ZV_U32 ext_bundles, word1_low;
    } cases[] = {{0, 1}, {4, 9}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.ext_bundles);
        port_mode_ = 13;
        ext_bundles_ = k.ext_bundles;
        ASSERT_TRUE(up());
        const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
        ASSERT_EQ(group_handle(0), g);
        const ZV_handle l = ZV_GbondAtmLinkAdd(g, handle(0), 5, &link_);
        ASSERT_EQ(link_handle(0), l) << std::hex << l;
        EXPECT_EQ(6u, entry(107 + 5).state);
        EXPECT_EQ(0u, entry(107 + 6).state) << "only the link's PHY";
        const ZV_U32 b = rec().port[0].ta_block;
        EXPECT_EQ(b << 21 | k.word1_low, word(link_word(0, 5, 1), 0));
        EXPECT_EQ(b << 21 | 0x80200u | 0x200u, word(link_word(0, 5, 3), 0));
        ASSERT_EQ(ZV_OK, ZV_GbondAtmLinkDelete(l));
        EXPECT_EQ(3u, entry(107 + 5).state);
        EXPECT_EQ(b << 21 | 0x80000u, word(link_word(0, 5, 3), 0)) << "bit 9 cleared";
        TearDown();
        SetUp();
    }
}

TEST_F(GbondTest, LinkAddRefusalsTakeNothing)
{
    ASSERT_TRUE(up());
    const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0), g);
    ASSERT_EQ(link_handle(0), ZV_GbondAtmLinkAdd(g, handle(0), 5, &link_));
    ZV_gbond_atm_link no_qnode = link_;
    no_qnode.qnode = 0;
    struct Case {
        const char *what;
        ZV_handle group, port;
        ZV_U32 phy;
        const ZV_gbond_atm_link *config;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"same port and PHY", g, handle(0), 5, &link_, ZV_ERR_GBOND_LINK_IS_ALREADY_USED},
        {"PHY 128", g, handle(0), 128, &link_, ZV_ERR_PHY},
        {"a port that does not bond", g, handle(1), 6, &link_, ZV_ERR_PORT},
        {"not a port", g, g, 6, &link_, ZV_ERR_PORT},
        {"not a group", handle(0), handle(0), 6, &link_, ZV_ERR_HANDLE},
        {"a free group", group_handle(1), handle(0), 6, &link_, ZV_ERR_HANDLE},
        {"no configuration", g, handle(0), 6, nullptr, ZV_ERR_CONFIG},
        {"no queue node", g, handle(0), 6, &no_qnode, ZV_ERR_QNODE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(err(c.code), ZV_GbondAtmLinkAdd(c.group, c.port, c.phy, c.config)) << c.what;
        EXPECT_EQ(1u, rec().link_head) << c.what;
        EXPECT_EQ(1u, rec().groups[0].links) << c.what;
    }
}

TEST_F(GbondTest, AGroupWithALinkIsNotDeletedAndTheLinkGoesBackLast)
{
    ASSERT_TRUE(up());
    const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
    const ZV_handle l = ZV_GbondAtmLinkAdd(g, handle(0), 3, &link_);
    ASSERT_EQ(link_handle(0), l);
    EXPECT_EQ(err(ZV_ERR_GBOND_BUNDLE_LINKS_EXIST), ZV_GbondAtmGroupDelete(g));
    EXPECT_EQ(err(ZV_ERR_GBOND_BUNDLE_LINKS_EXIST), ZV_GbondAtmSystemDelete(kSystem));
    ZV_U32 tag = 0;
    EXPECT_EQ(1u, ZVI_GbondAtmGetLinkTag(0, 3, 0, &tag));
    EXPECT_EQ(77u, tag);
    EXPECT_EQ(0u, ZVI_GbondAtmGetLinkTag(0, 4, 0, &tag));

    ASSERT_EQ(ZV_OK, ZV_GbondAtmLinkDelete(l));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_GbondAtmLinkDelete(l));
    EXPECT_EQ(0u, ZVI_GbondAtmGetLinkTag(0, 3, 0, &tag));
    EXPECT_EQ(0x10000000u, word(link_word(0, 3, 0), 0));
    EXPECT_EQ(0x10000000u, word(link_word(0, 3, 2), 0));
    /* FIFO order: the freed link comes after the three never used. */
    EXPECT_EQ(link_handle(1), ZV_GbondAtmLinkAdd(g, handle(0), 3, &link_));
    EXPECT_EQ(0u, rec().link_tail);
    ASSERT_EQ(ZV_OK, ZV_GbondAtmLinkDelete(link_handle(1)));
    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupDelete(g));
    EXPECT_EQ(nullptr, entry(1693).object);
    const auto &deletes = chip.block<zsim::AtmFirmware>().gbond_deletes();
    ASSERT_EQ(1u, deletes.size());
    EXPECT_EQ(0x38000080u, deletes[0].command) << "the firmware's group 128";
    EXPECT_EQ(ZV_OK, ZV_GbondAtmSystemDelete(kSystem));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Gbond>(0));
    EXPECT_EQ(err(ZV_ERR_GBOND_SYSTEM_NOT_INITIALIZED), ZV_GbondAtmSystemDelete(kSystem));
}

TEST_F(GbondTest, ASendQueuesTheCellAndCountsItInWordTwo)
{
    ASSERT_TRUE(up());
    const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
    const ZV_handle l = ZV_GbondAtmLinkAdd(g, handle(0), 2, &link_);
    ASSERT_EQ(link_handle(0), l);
    const ZV_U32 before = word(link_word(0, 2, 2), 0);
    ZV_data_segment seg{};
    seg.pool = buffer_pool_;
    seg.data = ZV_PoolAlloc(buffer_pool_);
    ASSERT_NE(nullptr, seg.data);
    seg.size = 52;
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_AAL0;
    du.segment = &seg;
    du.segments = 1;
    du.used = 1;
    du.size = 52;
    ASSERT_EQ(ZV_OK, ZV_HostSend(l, &du));
    EXPECT_EQ(before + 1, word(link_word(0, 2, 2), 0));
    ZVI_host_ring *ring = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_GbondBdBlockGet(l, &ring));
    ASSERT_NE(nullptr, ring);
    EXPECT_EQ(ring->size - 1u, ring->free);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_GbondBdBlockGet(g, &ring));
}

TEST_F(GbondTest, StatisticsReadTheFirmwareCountersAndResetClearsThem)
{
    ASSERT_TRUE(up());
    const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
    const ZV_handle l = ZV_GbondAtmLinkAdd(g, handle(0), 1, &link_);
    ASSERT_EQ(link_handle(0), l);
    zvl_be_store32(rec().group_stats.host, 0x00050006u);
    const uintptr_t ls = rec().port[0].link_stats.host + 32;
    zvl_be_store32(ls + 16, 11);
    zvl_be_store32(ls + 24, 13);
    ZV_stats_atm_gbond_group gs{};
    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupStatistics(g, &gs));
    EXPECT_EQ(5u, gs.counter[0].low);
    EXPECT_EQ(6u, gs.counter[1].low);
    ZV_stats_atm_gbond_link s{};
    ASSERT_EQ(ZV_OK, ZV_GbondAtmLinkStatistics(l, &s));
    EXPECT_EQ(0u, s.counter[0].low);
    EXPECT_EQ(11u, s.counter[2].low);
    EXPECT_EQ(13u, s.counter[4].low);
    ASSERT_EQ(ZV_OK, ZV_GbondAtmLinkStatisticsReset(l, &s));
    EXPECT_EQ(0u, word(ls, 16));
    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupStatisticsReset(g, &gs));
    EXPECT_EQ(0u, word(rec().group_stats.host, 0));
    EXPECT_EQ(err(ZV_ERR_INIT), ZV_GbondAtmLinkStatistics(l, nullptr));
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_GbondAtmGroupStatisticsReset(g, nullptr));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_GbondAtmGroupStatistics(l, &gs));
}

/* A bonding port that keeps external PHY statistics: the receive timer
   and the group device know it, the group's PHY starts from zero, and the
   group's statistics carry its PHY's UPI ATM counters. */
TEST_F(GbondTest, ExternalPhyStatisticsOfTheBondingPort)
{
    with_device_ = true;
    ext_bundles_ = 4;
    ASSERT_TRUE(up());
    ZVI_gbond_record &r = rec();
    const ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(0);
    const ZV_U32 block = zvi::port_record<ZVI_upi_port_record>(0, 0)->ta_base;
    EXPECT_EQ(block << 2 | 9u, tgu->entry[tgu->request[r.rx_request].tgu].word1) << "parameter 2 with | 9";

    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(0);
    const ZV_U32 phy = r.upi_base; /* group 0's PHY */
    const ZVI_atm_group &pg = atm->group[0];
    ASSERT_NE(0u, pg.phy_ext_stats.host);
    ASSERT_LT(phy, pg.phy_ext_entries);
    ASSERT_LT(phy, atm->phy_count[0]);
    const uintptr_t ext = pg.phy_ext_stats.host + uintptr_t{phy} * 64u;
    for (ZV_U32 k = 0; k < 64; k += 4)
        zvl_be_store32(ext + k, 0xA5A5A5A5u);
    {
        /* A create its shaping refuses (a key table with no end) leaves the entry whole. */
        const std::vector<ZV_U16> endless(0x10000, 5);
        ZV_gbond_atm_group hier = group_;
        hier.shaping_mode = ZV_GBOND_SHAPING_HIER;
        hier.shaping_table = endless.data();
        EXPECT_TRUE(ZV_ERROR_P(ZV_GbondAtmGroupCreate(0, &hier)));
        for (ZV_U32 k = 0; k < 64; k += 4)
            EXPECT_EQ(0xA5A5A5A5u, zvl_be_load32(ext + k)) << "byte " << k;
    }
    const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0), g);
    EXPECT_EQ(1u, r.group_devices[0].atm.ext_stats);
    for (ZV_U32 k = 0; k < 64; k += 4)
        EXPECT_EQ(0u, zvl_be_load32(ext + k)) << "the group's 64-byte entry, byte " << k;

    /* the PHY statistics entry of the group's PHY */
    const uintptr_t e = pg.phy_stats.host + uintptr_t{phy} * ZVI_ATM_PHY_ENTRY_BYTES;
    zvl_be_store16(e, 3);
    zvl_be_store16(e + 2, 4);
    zvl_be_store32(e + 12, 5);
    zvl_be_store32(r.group_stats.host, 0x00070000u);
    ZV_stats_atm_gbond_group gs{};
    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupStatistics(g, &gs));
    EXPECT_EQ(3u, gs.phy.rx_err_slc[1]) << "low half";
    EXPECT_EQ(4u, gs.phy.rx_err_parity[1]);
    EXPECT_EQ(5u, gs.phy.rx_err_addr_mismatch[1]);
    EXPECT_EQ(7u, gs.counter[0].low);
    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupStatisticsReset(g, &gs));
    EXPECT_EQ(0u, zvl_be_load16(e));
    EXPECT_EQ(0u, zvl_be_load32(e + 12));
    EXPECT_EQ(0u, word(r.group_stats.host, 0));
}

/* Without external statistics parameter 2 carries | 1 only. Bonding over
   UPI port 2 alone adds serial 2's id to parameter 1 once the serial has
   its profile: one placed before the commit (a stand-in for an earlier
   set-up) is there when the timer starts; the one an ATM device on the port
   gets at the commit's serial allocation, after the timer started, reaches
   the word (and the timer's register) by the system commit. Without either,
   parameter 1 is the thread's own serial. */
TEST_F(GbondTest, TheReceiveTimersParameters)
{
    constexpr ZV_U32 kPlacedProfile = 90; /* stands for a profile an earlier set-up gave serial 2 */
    enum class Serial2 { None, Placed, ByTheCommit };
    for (Serial2 row : {Serial2::None, Serial2::Placed, Serial2::ByTheCommit}) {
        SCOPED_TRACE(row == Serial2::None     ? "serial 2 without a profile"
                     : row == Serial2::Placed ? "serial 2 placed"
                                              : "serial 2 given its profile by the commit");
        ZV_gbond_atm_system s = system_config();
        s.upi_ports = 2;
        with_device_ = row == Serial2::ByTheCommit;
        device_port_ = 1;
        before_commit_ = [row] {
            if (row == Serial2::Placed)
                zvi::find<zvi::slot::Sa>(0)->serial_profile[2] = kPlacedProfile;
        };
        ASSERT_TRUE(up(s));
        const ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(0);
        const ZVI_tgu_request &q = tgu->request[rec().rx_request];
        const ZVI_tgu_entry &t = tgu->entry[q.tgu];
        const ZV_U32 block = zvi::port_record<ZVI_upi_port_record>(0, 1)->ta_base;
        EXPECT_EQ(block << 2 | 1u, t.word1);
        ZV_U32 own = 0, second = 0;
        ASSERT_EQ(ZV_OK, ZVI_HwSerialId(0, q.tgu + 76, &own));
        if (row != Serial2::None) {
            ASSERT_EQ(ZV_OK, ZVI_HwSerialId(0, 2, &second));
            EXPECT_NE(0u, second);
        }
        if (row == Serial2::Placed) {
            EXPECT_EQ(kPlacedProfile, second);
        }
        EXPECT_EQ(ZVI_TguTcr2SerialId(own) | second << 8, t.serial_id);
        EXPECT_EQ(t.serial_id, chip.block<zsim::Tgu>().serial_id(q.tgu)) << "the timer's register";
        EXPECT_EQ(15u, t.owner);
        TearDown();
        SetUp();
    }
}

TEST_F(GbondTest, AtmChannelsOnAGroup)
{
    with_device_ = true;
    ASSERT_TRUE(up());
    /* The group's virtual PHY lies past the port's own: the commit made
       the port's VP lookup reach the last group. */
    const ZVI_atm_record *a = atm();
    EXPECT_EQ(rec().upi_base + 4u, a->vp_keys[0]);
    EXPECT_EQ(rec().upi_base + 4u, a->phy_count[0]);
    const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0), g);
    ZV_atm_shaping_unshaped unshaped{1};
    ZV_ch_aal0 vp{};
    vp.vpi = 7, vp.vci = ZV_ATM_VCI_VP_LEVEL;
    vp.cells_per_buffer = 1;
    vp.shaping_type = ZV_ATM_SHAPING_UNSHAPED, vp.shaping = &unshaped;
    vp.hier_group = ZV_ATM_NO_HIER_GROUP;
    const ZV_handle rx = ZV_ChannelCreate(0x41, g, qnode_, 0, ZV_CHANNEL_AAL0, &vp);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZV_handle tx = ZV_ChannelCreate(0x42, g, qnode_, 1, ZV_CHANNEL_AAL0, &vp);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const ZVI_device_record &d = *static_cast<const ZVI_device_record *>(entry(1693).object);
    EXPECT_EQ(2u, d.channels);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    /* Enabled, the VP entry of the group's PHY names the channel. */
    const uintptr_t vp_entry = a->vp[0] + (uintptr_t{rec().upi_base} * 4096u + 7u) * 4u;
    EXPECT_NE(0xFFFFFFFFu, zvl_be_load32(vp_entry));

    /* A cell sent on the group's transmit channel is queued on its ring. */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    ZV_data_segment seg{};
    seg.pool = buffer_pool_;
    seg.data = ZV_PoolAlloc(buffer_pool_);
    ASSERT_NE(nullptr, seg.data);
    seg.size = 48;
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_AAL0;
    du.segment = &seg;
    du.segments = du.used = 1;
    du.size = 48;
    EXPECT_EQ(ZV_OK, ZV_HostSend(tx, &du));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));

    /* The group stays while it carries channels, and its rate with them. */
    EXPECT_EQ(err(ZV_ERR_DEVICE_CHANNELS_EXIST), ZV_GbondAtmGroupDelete(g));
    ZV_U8 on = 1;
    record(0).max_tx_bit_rate = 155000000;
    EXPECT_EQ(err(ZV_ERR_DEVICE_CHANNELS_EXIST), ZV_FeatureInit(g, 25, &on));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupDelete(g));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_ChannelCreate(0x43, g, qnode_, 0, ZV_CHANNEL_AAL0, &vp))
        << "no channel on a deleted group";
}

/* A bonding port: packet-scheduled, its global TCPT holding each group's entry. */
class GbondPacketPortTest : public GbondTest {
protected:
    ::testing::AssertionResult bonding_up()
    {
        if (!atm_up())
            return ::testing::AssertionFailure() << "ZV_SysInit";
        ZV_feature_psu psu{0, 0, 1536, 0};
        if (ZV_FeatureInit(0, ZV_FEATURE_PSU, &psu) != ZV_OK)
            return ::testing::AssertionFailure() << "the packet scheduler";
        atm_.flags = ZV_UPI_ATM_BONDING;
        atm_.lookup_mode = 1;
        atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
        atm_limits_.limit[9] = 6;
        packet_.max_tx_bit_rate = 155000000;
        ZV_port_upi p = config(kAtmMode, kMulti, kMulti);
        if (ZV_PortCreate(0, 0, &p) != handle(0))
            return ::testing::AssertionFailure() << "ZV_PortCreate";
        ZV_device_upi_atm c = atm_cfg_;
        c.shaping_mode = 3;
        if (ZV_ERROR_P(ZV_DeviceCreate(handle(0), 2, ZVI_DEV_ATM, &c)))
            return ::testing::AssertionFailure() << "ZV_DeviceCreate";
        ZV_gbond_atm_system s = system_config();
        if (ZV_GbondAtmSystemCreate(0, &s) != kSystem)
            return ::testing::AssertionFailure() << "system";
        if (with_qnode_) {
            ZV_pool_ring_data rings{4, 8, 1, 0};
            ZV_pool_buffer_data buffers{64, 0, 128, 0, 3, 0};
            ZV_qnode_hostq q{ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers), ZV_PoolCreate(0, ZV_POOL_RING_16, &rings), 0};
            qnode_ = ZV_QNodeCreate(0, 1, &q);
            if (ZV_ERROR_P(qnode_))
                return ::testing::AssertionFailure() << "queue node " << std::hex << qnode_;
        }
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    bool with_qnode_ = false; /* a host queue node (qnode_) for the groups' channels */
    static const ZVI_port_group &port_group() { return zvi::find<zvi::slot::PortGroup>(0)[ZVI_pg_pkt[0]]; }
    static uintptr_t gtcpt(ZV_U32 n) { return port_group().gtcpt_atm + 64u * n; }
};

/* The rate limit of the port's ATM device marks the PHY's 64-byte entry in
   the ATM half of the UPI port's packet group: bit 12 of the u16 at 6, set
   with a rate and cleared without. */
TEST_F(GbondPacketPortTest, DeviceRateLimitMarksThePhysEntry)
{
    ASSERT_TRUE(bonding_up());
    const ZV_handle h = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_pg_pkt[0], 0, ZVI_DEVICE_FIRST + 2);
    const ZV_U16 before = zvl_be_load16(gtcpt(2) + 6);
    ZV_feature_sw_phy_rate_limit on{1, 0, 0}, off{0, 0, 0};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(h, ZV_FEATURE_DEVICE_RATE_LIMIT, &on));
    EXPECT_EQ(before | 0x1000u, zvl_be_load16(gtcpt(2) + 6));
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(h, ZV_FEATURE_DEVICE_RATE_LIMIT, &off));
    EXPECT_EQ(before & ~0x1000u, zvl_be_load16(gtcpt(2) + 6));
}

TEST_F(GbondPacketPortTest, EachGroupHasItsGlobalTcptEntry)
{
    ASSERT_TRUE(bonding_up());
    const ZV_U32 base = rec().upi_base;
    EXPECT_EQ(base + 4u, port_group().gtcpt_atm_entries) << "the port's PHYs, then the four groups";
    for (ZV_U32 g = 0; g < 4; g++) {
        const ZV_U32 t = ZVI_TptIndexPkt(0, ZVI_TptGet(0), 1693 + g, base + g, 0);
        EXPECT_EQ((t << 2) << 16 | 0x0400u, zvl_be_load32(gtcpt(base + g) + 4)) << g;
        EXPECT_EQ(0xFFFFu, zvl_be_load16(gtcpt(base + g) + 16)) << g;
        EXPECT_EQ(0u, zvl_be_load32(gtcpt(base + g))) << g;
    }
    /* The port's own device keeps its entry. */
    EXPECT_EQ(0x0400u, zvl_be_load16(gtcpt(2) + 6) & 0x0400u);

    /* A packet-scheduled group; its rate limit marks its entry. */
    group_.shaping_mode = ZV_GBOND_SHAPING_PACKET;
    group_.rate_limit = 1000000;
    ZV_gbond_atm_group flat = group_;
    flat.shaping_mode = 0;
    EXPECT_EQ(err(ZV_ERR_NOT_IMPLEMENTED), ZV_GbondAtmGroupCreate(0, &flat));
    const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0, 5), g);
    ZV_U8 on = 1, off = 0;
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(g, 25, &on));
    EXPECT_EQ(0x1000u, zvl_be_load16(gtcpt(base) + 6) & 0x1000u);
    EXPECT_EQ(0u, zvl_be_load16(gtcpt(base + 1) + 6) & 0x1000u) << "only the group's own";
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(g, 25, &off));
    EXPECT_EQ(0u, zvl_be_load16(gtcpt(base) + 6) & 0x1000u);
}

/* ZV_DeviceFlush of a group on the packet-scheduled bonding port (subtype
   5) flushes it as a packet device: the group's own entry (keyed by its
   index, 1693 + g, as its global TCPT entry names it) is emptied and
   cleared, with the shaping word of the rate limit in force, or none
   without one. A deleted group's handle names no device. */
TEST_F(GbondPacketPortTest, DeviceFlushEmptiesThePacketGroupsOwnEntry)
{
    ASSERT_TRUE(bonding_up());
    constexpr ZV_U32 kMarker = 0x5A5A5A5Au;
    group_.shaping_mode = ZV_GBOND_SHAPING_PACKET;
    group_.rate_limit = 1000000;
    const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
    ASSERT_EQ(group_handle(0, 5), g);
    const uintptr_t own = ZVI_TptEntryHost(0, ZVI_TptIndexPkt(0, ZVI_TptGet(0), 1693, rec().upi_base, 0));
    ASSERT_NE(0u, own);
    ZV_U8 on = 1, off = 0;
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(g, 25, &on));
    const ZV_U32 shaping = word(own, 44);
    ASSERT_NE(0u, shaping) << "the rate limit's shaping word";
    zvl_be_store32(own + 36, kMarker);
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(g));
    EXPECT_EQ(0u, word(own, 36)) << "the group's own entry is flushed and cleared";
    EXPECT_EQ(shaping, word(own, 44)) << "the rate limit in force keeps its shaping word";

    ASSERT_EQ(ZV_OK, ZV_FeatureInit(g, 25, &off));
    zvl_be_store32(own + 36, kMarker);
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(g));
    EXPECT_EQ(0u, word(own, 36));
    EXPECT_EQ(0u, word(own, 44)) << "no rate limit in force: no shaping word";

    ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupDelete(g));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceFlush(g));
}

/* A packet-scheduled group's transmit channel lives in an FTD whose control
   half-word (offset 6) carries the rate-limit flag, bit 12, while the
   group's rate limit is in force and not otherwise; the shaping modify
   writes the FTD again with the same flag. */
TEST_F(GbondPacketPortTest, TheGroupsRateLimitMarksItsChannelsFtd)
{
    with_qnode_ = true;
    ASSERT_TRUE(bonding_up());
    group_.shaping_mode = ZV_GBOND_SHAPING_PACKET;
    group_.rate_limit = 1000000;
    struct Case {
        const char *what;
        ZV_U8 rate_limit;
        ZV_U16 flag;
    } const cases[] = {{"the rate limit in force", 1, 0x1000}, {"no rate limit", 0, 0}};
    ZV_U32 weights[8] = {4, 0, 0, 0, 0, 0, 0, 0};
    for (const Case &k : cases) {
        const ZV_handle g = ZV_GbondAtmGroupCreate(0, &group_);
        ASSERT_FALSE(ZV_ERROR_P(g)) << k.what << std::hex << " " << g;
        ZV_U8 enable = k.rate_limit;
        ASSERT_EQ(ZV_OK, ZV_FeatureInit(g, 25, &enable)) << k.what;
        ZV_ch_aal5 c{};
        c.vpi = 7, c.vci = 40;
        c.max_sdu = 1500;
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping = weights;
        c.hier_group = ZV_ATM_NO_HIER_GROUP;
        const ZV_handle tx = ZV_ChannelCreate(0x42, g, qnode_, 1, ZV_CHANNEL_AAL5, &c);
        ASSERT_FALSE(ZV_ERROR_P(tx)) << k.what << std::hex << " " << tx;
        ZV_U32 device = 0;
        ASSERT_EQ(ZV_OK, ZV_ChannelStatus(tx, ZV_CHANNEL_STATUS_DEVICE, &device)) << k.what;
        EXPECT_EQ(g, device) << k.what << ": the channel's device is its group, subtype 5";
        const uintptr_t ftd = ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(tx)->ftd);
        ASSERT_NE(0u, ftd) << k.what;
        EXPECT_EQ(k.flag, zvl_be_load16(ftd + 6) & 0x1000u) << k.what;
        ASSERT_EQ(ZV_OK, ZV_ChannelModify(tx, 1u << 2, &c)) << k.what;
        EXPECT_EQ(k.flag, zvl_be_load16(ftd + 6) & 0x1000u) << k.what << ", after a shaping modify";
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx)) << k.what;
        ASSERT_EQ(ZV_OK, ZV_GbondAtmGroupDelete(g)) << k.what;
    }
}

} // namespace
