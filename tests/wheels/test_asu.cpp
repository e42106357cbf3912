// The ATM scheduling unit: hierarchical shaping keys, groups and rate
// tables of an ATM device, the key modify handed to the firmware, and the
// flushes of transmit queues, over the chip's committed transmit PHY table
// (its hierarchical entries taken and returned) and a CTD area in host memory.
#define ZVI_SOURCE "../tests/wheels/test_asu"
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zsim_tgu.h"
#include "system/system_fixture.h"
#include "zdrv_atm.h"
#include "zdrv_scheduler.h"

namespace {

constexpr ZV_status asu_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }
constexpr ZV_U16 E = 0xFFFF; /* end of a key list */
constexpr ZV_U16 S = 0xFFFE; /* a shared-entry queue */

/* The ATM configuration's hierarchical-shaping groups: the commit makes
   TPT entries 1-6 hierarchical. Entry 0 is free, yet never one of them: a
   rate-table word of 0 names the device's own entry. */
constexpr ZV_U32 kHier = 6;

/* CTDs: 64 of 16 bytes at chip address 0x100000, held in host memory. */
constexpr ZV_U32 kCtdBase = 0x100000;
constexpr ZV_U32 kCtds = 64;

/* An ATM device on TDI port 4 over the chip's own transmit PHY table: its
   own entry reserved before the commit, the hierarchical entries made by it,
   rate tables on the packet bus (bridgedemo keeps virtual bus 9 internal). */
class Asu : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ZV_context ctx = default_context();
        for (unsigned v : {5u, 6u, 25u, 29u, 33u}) /* the ATM tables' buses, on bridgedemo's "no bus" */
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        atm_config_.hier_groups = kHier;
        ctx.atm_data = &atm_config_;
        ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
        ZVI_memory_map *m = map();
        ZVI_MemorySetBusOfVirtualBus(m, 9, ZVI_MemoryBusOfVirtualBus(m, 1));
        ZVI_MemorySetVbankOfVirtualBus(m, 9, ZVI_MemoryVbankOfVirtualBus(m, 1));
        ZVI_MemorySetOffsetOfVirtualBus(m, 9, ZVI_MemoryOffsetOfVirtualBus(m, 1));
        own_ = ZVI_TptIndexAtm(0, tpt(), 4, 0, 0, 0);
        ASSERT_EQ(ZV_OK, ZVI_TptAllocateTdi(tpt(), 0, 0));
        ASSERT_TRUE(commit()) << std::hex << status();
        ASSERT_EQ(own_, tpt()->highest);
        /* Entries as the memory might hold them: only what the unit clears is 0. */
        for (ZV_U32 e = 0; e <= own_; e++)
            for (ZV_U32 w = 0; w < 16; w++)
                set(e, w, 0xA5A5A5A5u);
        ZVI_AsuCtdAreaSet(0, kCtdBase, reinterpret_cast<uintptr_t>(ctds_.data()), sizeof ctds_);
        dev_.device.type = ZVI_DEV_ATM;
        dev_.device.port = zvi::handle_make(ZVI_HANDLE_PORT, 2, 0, 4);
        /* The unit is watched alone here, on a device record of the test. Its
           queue-mode byte is what the ATM device creates write on every device
           that registers keys: 0 (TDM, IMA and G.bond groups write none; the
           UPI validation copies the port's fast flag, and a fast port refuses
           hierarchical shaping). */
        dev_.device.queue_mode = 0;
        dev_.hier.key_capacity = 8;
        raised().clear();
    }
    void TearDown() override
    {
        ZVI_AsuHierResourceFree(0, 0, &dev_);
        if (entry_)
            *entry_ = saved_;
        SystemTest::TearDown();
    }

    ZVI_tpt *tpt() { return ZVI_TptGet(0); }
    /* The statuses of entries 1 to kHier. */
    std::vector<ZV_U8> statuses() { return {tpt()->status + 1, tpt()->status + 1 + kHier}; }
    /* Entries other than those given are taken by someone else. */
    void leave_free(std::vector<ZV_U32> free)
    {
        for (ZV_U32 e = 1; e <= kHier; e++)
            if (tpt()->status[e] == ZVI_TPT_HIER_FREE && std::find(free.begin(), free.end(), e) == free.end()) {
                ASSERT_EQ(ZV_OK, ZVI_TptRegister(tpt(), e, ZVI_TPT_HIER_USED));
            }
    }
    /* The chip's TPT entry words, as the firmware reads them. */
    uintptr_t host(ZV_U32 e) { return ZVI_TptEntryHost(0, e); }
    void set(ZV_U32 e, ZV_U32 w, ZV_U32 v) { zvl_be_store32(host(e) + 4 * w, v); }
    ZV_U32 get(ZV_U32 e, ZV_U32 w) { return zvl_be_load32(host(e) + 4 * w); }
    /* Entry e as a clear of `kind` with value 0 leaves it. */
    bool cleared(ZV_U32 e, ZV_U32 kind)
    {
        for (ZV_U32 w = 0; w < 16; w++)
            if (get(e, w) != (w == 0 ? kind << 29 : 0u))
                return false;
        return true;
    }

    /* The device as a class-4 device of resource entry 1255 + 4 (TDI ATM). */
    ZV_handle install_device()
    {
        entry_ = ZVI_RegistryResourceEntryGet(0, ZVI_DEVICE_TDI_ATM + 4);
        saved_ = *entry_;
        entry_->object = &dev_;
        entry_->state = 5;
        return zvi::handle_make(ZVI_HANDLE_DEVICE, 0, 0, ZVI_DEVICE_TDI_ATM + 4);
    }
    ZV_status configure(std::vector<ZV_U16> keys)
    {
        if (ZV_status s = ZVI_AsuHierShapingRegister(0, &dev_, keys.data()); s != ZV_OK)
            return s;
        return ZVI_AsuHierShapingConfig(0, &dev_);
    }
    std::vector<ZV_U16> groups() const
    {
        return {dev_.hier.group_keys, dev_.hier.group_keys + dev_.hier.group_count};
    }
    std::vector<ZV_U16> entries() const
    {
        return {dev_.hier.group_tpt, dev_.hier.group_tpt + dev_.hier.group_count};
    }
    std::vector<ZV_U32> rate_table(uintptr_t host, ZV_U32 n)
    {
        std::vector<ZV_U32> v;
        for (ZV_U32 i = 0; i < n; i++)
            v.push_back(zvl_be_load32(host + 4 * i));
        return v;
    }

    /* CTD i: chip address, and its queued bit and link. */
    static ZV_U32 ctd(ZV_U32 i) { return kCtdBase + 16 * i; }
    void queue(ZV_U32 i, ZV_U32 link)
    {
        zvl_be_store32(host_of(i), link);
        zvl_be_store32(host_of(i) + 4, 0x80);
    }
    bool queued(ZV_U32 i) { return (zvl_be_load32(host_of(i) + 4) & 0x80) != 0; }
    uintptr_t host_of(ZV_U32 i) { return (area_host_ ? area_host_ : reinterpret_cast<uintptr_t>(ctds_.data())) + 16 * i; }
    /* TQ t of entry e holds CTDs first..last. */
    void tq(ZV_U32 e, ZV_U32 t, ZV_U32 first, ZV_U32 last)
    {
        set(e, 0, get(e, 0) | 1u << (27 - t));
        set(e, 1 + t, first);
        set(e, 5 + t, last);
    }

    ZV_atm_global atm_config_{};
    ZV_U32 own_ = 0;
    ZVI_atm_device_head dev_{};
    alignas(16) std::array<ZV_U32, kCtds * 4> ctds_{};
    uintptr_t area_host_ = 0; /* CTDs in chip memory instead, where a test needs the memory manager */
    ZVI_registry_resource_entry *entry_ = nullptr;
    ZVI_registry_resource_entry saved_{};
};

/* ---- keys, groups, rate table ---------------------------------------------------------- */

TEST_F(Asu, KeysGroupsAndRateTable)
{
    struct Case {
        ZV_U8 dominant_mode;
        ZV_U16 dominant;
        std::vector<ZV_U32> table; /* entry x 64 */
    } cases[] = {
        /* shared entries 1 and 2 are taken first, then 5 -> 3, 7 -> 4; only
           the dominant key's queues read 0 */
        {1, 5, {0, 4 * 64, 0, 1 * 64, 0}},
        {0, 0xFFFF, {3 * 64, 4 * 64, 3 * 64, 1 * 64, 3 * 64}},
    };
    ZVI_scheduler *sched = zvi::find<zvi::slot::Scheduler>(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.dominant_mode));
        /* mode 1 is set only here: no ATM device create writes the dominant-key
           mode (see the fixture), so this case watches the unit's branch alone */
        dev_.device.queue_mode = c.dominant_mode;
        ASSERT_EQ(ZV_OK, configure({5, 7, 5, S, 5, E}));
        EXPECT_EQ(5u, dev_.rate_table_length);
        EXPECT_EQ((std::vector<ZV_U16>{5, 7}), groups());
        EXPECT_EQ((std::vector<ZV_U16>{3, 1}),
                  std::vector<ZV_U16>(dev_.hier.group_counts, dev_.hier.group_counts + 2));
        EXPECT_EQ((std::vector<ZV_U16>{3, 4}), entries());
        EXPECT_EQ(c.dominant, dev_.hier.dominant_key);
        EXPECT_EQ((std::vector<ZV_U8>{3, 3, 3, 3, 2, 2}), statuses());
        EXPECT_EQ(0u, tpt()->status[0]) << "entry 0: free";
        /* the shared entries are cleared with kinds 0 and 1, the groups' with the device's */
        EXPECT_TRUE(cleared(1, 0));
        EXPECT_TRUE(cleared(2, 1));
        EXPECT_TRUE(cleared(3, 0));
        EXPECT_TRUE(cleared(4, 0));
        EXPECT_EQ(0xA5A5A5A5u, get(5, 0));

        std::array<ZV_U32, 5> table{};
        dev_.rate_table_host = reinterpret_cast<uintptr_t>(table.data());
        ASSERT_EQ(ZV_OK, ZVI_AsuHierRateTableInit(0, &dev_));
        EXPECT_EQ(c.table, rate_table(dev_.rate_table_host, 5));
        dev_.rate_table_host = 0;

        /* the groups' entries go back; the shared ones are the chip's */
        ASSERT_EQ(ZV_OK, ZVI_AsuHierResourceFree(0, 0, &dev_));
        EXPECT_EQ((std::vector<ZV_U8>{3, 3, 2, 2, 2, 2}), statuses());
        ZVI_TptFreeHier(tpt(), sched->asu_shared[0]);
        ZVI_TptFreeHier(tpt(), sched->asu_shared[1]);
        sched->asu_shared[0] = sched->asu_shared[1] = 0xFFFF;
    }
}

TEST_F(Asu, KeyCapacity)
{
    dev_.hier.key_capacity = 4;
    std::vector<ZV_U16> five{1, 2, 3, 4, 5, E};
    EXPECT_EQ(asu_status_of(ZV_ERR_HIER_TABLE_EXCEEDS_DEVICE_LIMIT), ZVI_AsuHierShapingRegister(0, &dev_, five.data()));
    /* no end marker: nothing read past capacity + 1 keys */
    std::vector<ZV_U16> unended{1, 2, 3, 4, 5};
    EXPECT_EQ(asu_status_of(ZV_ERR_HIER_TABLE_EXCEEDS_DEVICE_LIMIT),
              ZVI_AsuHierShapingRegister(0, &dev_, unended.data()));
    std::vector<ZV_U16> four{1, 2, 3, 4, E};
    EXPECT_EQ(ZV_OK, ZVI_AsuHierShapingRegister(0, &dev_, four.data()));
    EXPECT_EQ(4u, dev_.rate_table_length);
}

TEST_F(Asu, TooFewEntriesGiveBackWhatWasTaken)
{
    leave_free({1, 2, 3});
    EXPECT_EQ(asu_status_of(ZV_ERR_TPT_UNAVAILABLE), configure({1, 2, 3, 4, E}));
    EXPECT_EQ((std::vector<ZV_U8>{2, 2, 2, 3, 3, 3}), statuses());
    /* the shared pair needs two entries at once: one is not taken alone */
    leave_free({1});
    EXPECT_EQ(asu_status_of(ZV_ERR_TPT_UNAVAILABLE), configure({S, E}));
    EXPECT_EQ(ZVI_TPT_HIER_FREE, tpt()->status[1]);
    EXPECT_EQ(0xFFFFu, zvi::find<zvi::slot::Scheduler>(0)->asu_shared[0]);
}

/* ---- modify and group flush ------------------------------------------------------------- */

TEST_F(Asu, ModifyKeepsKeptKeysAndFlushesAnOldGroup)
{
    const ZV_handle device = install_device();
    dev_.tpt_kind = 1;
    dev_.device.multi_phy = 0x04000000u; /* idle-cell format 1 */
    ASSERT_EQ(ZV_OK, configure({5, 7, E}));
    ASSERT_EQ((std::vector<ZV_U16>{1, 2}), entries());

    zsim::Tgu &tgu = chip.block<zsim::Tgu>();
    const size_t before = tgu.host_commands().size();
    std::vector<ZV_U16> next{7, 9, E};
    ASSERT_EQ(ZV_OK, ZVI_AsuHierShapingTableModify(0, &dev_, next.data()));
    EXPECT_EQ((std::vector<ZV_U16>{7, 9}), groups());
    EXPECT_EQ((std::vector<ZV_U16>{2, 3}), entries()); /* 7 keeps its entry, 9 takes one */
    EXPECT_TRUE(cleared(3, 1));
    EXPECT_EQ((std::vector<ZV_U8>{2, 3, 3, 2, 2, 2}), statuses()); /* 5's is returned */
    ASSERT_EQ(2u, dev_.hier.prev_count);
    EXPECT_EQ(5u, dev_.hier.prev_keys[0]);
    EXPECT_EQ(1u, dev_.hier.prev_tpt[0]);

    /* the new table, handed over by host command 0x4C with the staging entry */
    EXPECT_EQ(1u, dev_.hier.rate_table_flag);
    EXPECT_EQ((std::vector<ZV_U32>{2 * 64, 3 * 64}), rate_table(dev_.rate_table_host, 2));
    ASSERT_EQ(before + 1, tgu.host_commands().size());
    EXPECT_EQ(0x4C000000u | own_, tgu.host_commands()[before].command & 0x7FFFFFFFu);
    EXPECT_EQ(tpt()->staging, tgu.host_commands()[before].data);
    const uintptr_t staging = tpt()->staging_host;
    EXPECT_EQ(0x80000000u | 1u << 29 | 1u << 22, zvl_be_load32(staging));
    EXPECT_EQ(dev_.rate_table, zvl_be_load32(staging + 4));
    EXPECT_EQ(dev_.rate_table, zvl_be_load32(staging + 8));
    EXPECT_EQ(dev_.rate_table + 4, zvl_be_load32(staging + 12));

    /* old group 5: a one-CTD TQ gives back exactly that CTD */
    queue(1, ctd(2));
    queue(2, 0);
    tq(1, 0, ctd(1), ctd(1));
    EXPECT_EQ(ZV_OK, ZV_SysAsuHierGroupFlush(device, 5));
    EXPECT_FALSE(queued(1));
    EXPECT_TRUE(queued(2));
    EXPECT_TRUE(cleared(1, 1));
    EXPECT_EQ(asu_status_of(ZV_ERR_BAD_SHAPING_GROUP), ZV_SysAsuHierGroupFlush(device, 3));
    EXPECT_EQ(asu_status_of(ZV_ERR_BAD_SHAPING_GROUP), ZV_SysAsuHierGroupFlush(device, 9)); /* a current group */
    EXPECT_EQ(asu_status_of(ZV_ERR_HANDLE),
              ZV_SysAsuHierGroupFlush(zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 0, 0, ZVI_DEVICE_TDI_ATM + 4), 5));
    dev_.device.type = ZVI_DEV_HDLC;
    EXPECT_EQ(asu_status_of(ZV_ERR_DEVICE), ZV_SysAsuHierGroupFlush(device, 5));
    dev_.device.type = ZVI_DEV_ATM;
}

/* The modify gives the old group's entry back; a group that takes it later
   owns it. The old group's flush then leaves the taker's queue alone. */
TEST_F(Asu, AnOldGroupsFlushLeavesItsEntryToTheGroupThatTookIt)
{
    const ZV_handle device = install_device();
    ASSERT_EQ(ZV_OK, configure({5, 7, E}));
    ASSERT_EQ((std::vector<ZV_U16>{1, 2}), entries());
    std::vector<ZV_U16> next{7, 9, E};
    ASSERT_EQ(ZV_OK, ZVI_AsuHierShapingTableModify(0, &dev_, next.data()));
    ASSERT_EQ(ZVI_TPT_HIER_FREE, tpt()->status[1]) << "5's entry is back";

    ZVI_atm_device_head other{};
    other.device.type = ZVI_DEV_ATM;
    other.hier.key_capacity = 8;
    std::vector<ZV_U16> keys{4, E};
    ASSERT_EQ(ZV_OK, ZVI_AsuHierShapingRegister(0, &other, keys.data()));
    ASSERT_EQ(ZV_OK, ZVI_AsuHierShapingConfig(0, &other));
    ASSERT_EQ(1u, other.hier.group_tpt[0]) << "the lowest free entry: 5's old one";
    queue(1, 0);
    tq(1, 0, ctd(1), ctd(1)); /* the taker's queue */

    EXPECT_EQ(ZV_OK, ZV_SysAsuHierGroupFlush(device, 5));
    EXPECT_TRUE(queued(1)) << "the taker's CTD stays queued";
    EXPECT_EQ(0x08000000u, get(1, 0));
    EXPECT_EQ(ctd(1), get(1, 1));
    ASSERT_EQ(ZV_OK, ZVI_AsuHierResourceFree(0, 0, &other));

    /* Given back again, the entry is flushed as the old group's. */
    queue(1, 0);
    tq(1, 0, ctd(1), ctd(1));
    EXPECT_EQ(ZV_OK, ZV_SysAsuHierGroupFlush(device, 5));
    EXPECT_FALSE(queued(1));
    EXPECT_TRUE(cleared(1, 0));
}

/* The rate table ZVI_RtptInit gives a device is the device's: a table modify
   and the resource free give it back, so the bank's free space comes back
   whole. */
TEST_F(Asu, TheTransmitSetUpsRateTableGoesBackWithTheDevice)
{
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(map(), 9);
    const ZV_U32 before = ZVI_MemoryVbankLeft(vbank);
    ASSERT_NE(0u, before);
    struct Case {
        const char *what;
        bool modify_first;
    };
    for (const Case &c : {Case{"freed with the device", false}, Case{"replaced by a modify, then freed", true}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ZV_OK, configure({5, 7, E}));
        ASSERT_EQ(ZV_OK, ZVI_RtptInit(0, own_, &dev_));
        EXPECT_EQ(1u, dev_.hier.rate_table_flag) << "the device owns the table";
        EXPECT_LT(ZVI_MemoryVbankLeft(vbank), before);
        if (c.modify_first) {
            std::vector<ZV_U16> next{7, 9, E};
            ASSERT_EQ(ZV_OK, ZVI_AsuHierShapingTableModify(0, &dev_, next.data()));
        }
        ASSERT_EQ(ZV_OK, ZVI_AsuHierResourceFree(0, 0, &dev_));
        EXPECT_EQ(before, ZVI_MemoryVbankLeft(vbank));
        EXPECT_EQ(0u, dev_.rate_table);
        EXPECT_EQ(0u, dev_.hier.rate_table_flag);
    }
}

TEST_F(Asu, FailedModifyKeepsTheDeviceAsItWas)
{
    ASSERT_EQ(ZV_OK, configure({5, 7, E}));
    leave_free({3}); /* room for one new group, not two */
    zsim::Tgu &tgu = chip.block<zsim::Tgu>();
    const size_t before = tgu.host_commands().size();
    std::vector<ZV_U16> next{7, 8, 9, E};
    EXPECT_EQ(asu_status_of(ZV_ERR_TPT_UNAVAILABLE), ZVI_AsuHierShapingTableModify(0, &dev_, next.data()));
    EXPECT_EQ((std::vector<ZV_U16>{5, 7}), groups());
    EXPECT_EQ((std::vector<ZV_U16>{1, 2}), entries());
    EXPECT_EQ(2u, dev_.rate_table_length);
    EXPECT_EQ(5u, dev_.hier.keys[0]);
    EXPECT_EQ(ZVI_TPT_HIER_FREE, tpt()->status[3]); /* the entry it took is back */
    EXPECT_EQ(0u, dev_.hier.prev_count);
    EXPECT_EQ(before, tgu.host_commands().size());
}

TEST_F(Asu, ModifyRefusesRateTablesOnTheInternalBus)
{
    ASSERT_EQ(ZV_OK, configure({5, 7, E}));
    ZVI_memory_map *m = map();
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(m, 9);
    ZVI_MemorySetBusOfVirtualBus(m, 9, 2);
    std::vector<ZV_U16> next{7, 9, E};
    EXPECT_EQ(asu_status_of(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE),
              ZVI_AsuHierShapingTableModify(0, &dev_, next.data()));
    EXPECT_EQ((std::vector<ZV_U16>{5, 7}), groups());
    ZVI_MemorySetBusOfVirtualBus(m, 9, bus);
}

/* A free refused for a rate table on the internal bus gives nothing back:
   the groups keep their keys and TPT entries, the device its table and its
   hierarchical queues, so its shaping goes on working. Once the table can
   go, the same free gives everything back. */
TEST_F(Asu, AFreeRefusedForTheRateTableLeavesTheShapingWhole)
{
    ASSERT_EQ(ZV_OK, configure({5, 7, E}));
    ASSERT_EQ(ZV_OK, ZVI_RtptInit(0, own_, &dev_));
    dev_.hier_shaping = 1;
    ZVI_memory_map *m = map();
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(m, 9);
    const ZV_U32 left = ZVI_MemoryVbankLeft(vbank);
    const ZV_U32 table = dev_.rate_table;
    const std::vector<ZV_U32> words = rate_table(dev_.rate_table_host, 2);
    const std::vector<ZV_U8> taken = statuses();
    ASSERT_EQ((std::vector<ZV_U16>{1, 2}), entries());

    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(m, 9);
    ZVI_MemorySetBusOfVirtualBus(m, 9, 2);
    EXPECT_EQ(asu_status_of(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE), ZVI_AsuHierResourceFree(0, 0, &dev_));
    EXPECT_EQ(taken, statuses()) << "the groups' entries stay taken";
    EXPECT_EQ((std::vector<ZV_U16>{5, 7}), groups());
    EXPECT_EQ((std::vector<ZV_U16>{1, 2}), entries());
    ASSERT_NE(nullptr, dev_.hier.keys);
    EXPECT_EQ(5u, dev_.hier.keys[0]);
    EXPECT_EQ(2u, dev_.rate_table_length);
    EXPECT_EQ(1u, dev_.hier.rate_table_flag);
    EXPECT_EQ(table, dev_.rate_table);
    EXPECT_EQ(words, rate_table(dev_.rate_table_host, 2));
    EXPECT_EQ(1u, dev_.hier_shaping);
    EXPECT_EQ(left, ZVI_MemoryVbankLeft(vbank));

    ZVI_MemorySetBusOfVirtualBus(m, 9, bus);
    ASSERT_EQ(ZV_OK, ZVI_AsuHierResourceFree(0, 0, &dev_));
    EXPECT_EQ(ZVI_TPT_HIER_FREE, tpt()->status[1]);
    EXPECT_EQ(ZVI_TPT_HIER_FREE, tpt()->status[2]);
    EXPECT_EQ(0u, dev_.hier.group_count);
    EXPECT_EQ(nullptr, dev_.hier.keys);
    EXPECT_EQ(0u, dev_.rate_table);
    EXPECT_EQ(0u, dev_.hier_shaping);
    EXPECT_GT(ZVI_MemoryVbankLeft(vbank), left) << "the table went back";
}

/* ---- flushes ------------------------------------------------------------------------------ */

TEST_F(Asu, SoftwareTqFlushWalks)
{
    struct Case {
        const char *what;
        std::vector<std::array<ZV_U32, 3>> tqs; /* TQ, first CTD, last CTD */
        std::vector<std::pair<ZV_U32, ZV_U32>> links;
        ZV_status status;
        std::vector<ZV_U32> returned;
    } cases[] = {
        {"two TQs", {{0, 1, 3}, {3, 5, 5}}, {{1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 6}}, ZV_OK, {1, 2, 3, 5}},
        {"a link of 0 ends the TQ", {{1, 1, 9}}, {{1, 2}, {2, 0}}, ZV_OK, {1, 2}},
        {"a loop", {{0, 1, 9}}, {{1, 2}, {2, 1}}, asu_status_of(ZV_ERR_ZDRV), {1, 2}},
        {"a link outside the area", {{0, 1, 9}}, {{1, kCtds + 5}}, asu_status_of(ZV_ERR_ZDRV), {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ctds_.fill(0);
        for (ZV_U32 w = 0; w < 16; w++)
            set(4, w, 0);
        for (const auto &[i, next] : c.links)
            queue(i, next < kCtds ? (next ? ctd(next) : 0) : kCtdBase + 16 * next);
        for (const auto &t : c.tqs)
            tq(4, t[0], ctd(t[1]), ctd(t[2]));
        EXPECT_EQ(c.status, ZVI_AsuSwTqFlush(0, &dev_, 4, 0, 0));
        std::vector<ZV_U32> returned;
        for (const auto &[i, next] : c.links)
            if (!queued(i))
                returned.push_back(i);
        EXPECT_EQ(c.returned, returned);
        EXPECT_EQ(c.status == ZV_OK, cleared(4, 0));
    }
    /* an entry outside the committed table */
    EXPECT_EQ(asu_status_of(ZV_ERR_ZDRV), ZVI_AsuSwTqFlush(0, &dev_, own_ + 1, 0, 0));
}

TEST_F(Asu, HierarchicalFlushStaysInsideTheRateTable)
{
    std::array<ZV_U32, 3> table{};
    const ZV_U32 base = 0x2000;
    dev_.rate_table = base;
    dev_.rate_table_host = reinterpret_cast<uintptr_t>(table.data());
    dev_.rate_table_length = 3;
    zvl_be_store32(dev_.rate_table_host + 4, 2 * 64);
    zvl_be_store32(dev_.rate_table_host + 8, 3 * 64);
    queue(1, 0);
    queue(2, 0);
    set(2, 0, 0);
    set(3, 0, 0);
    tq(2, 0, ctd(1), ctd(1));
    tq(3, 2, ctd(2), ctd(2));
    set(own_, 2, base + 4);
    set(own_, 3, base + 8);
    EXPECT_EQ(ZV_OK, ZVI_HierTqFlush(0, &dev_, own_));
    EXPECT_FALSE(queued(1));
    EXPECT_FALSE(queued(2));
    EXPECT_TRUE(cleared(2, 0));
    EXPECT_TRUE(cleared(3, 0));

    for (auto [from, to] : {std::pair{base, base + 12}, {base - 4, base}, {base + 2, base + 8}, {base + 8, base + 4}}) {
        SCOPED_TRACE(to);
        set(own_, 2, from);
        set(own_, 3, to);
        EXPECT_EQ(asu_status_of(ZV_ERR_ZDRV), ZVI_HierTqFlush(0, &dev_, own_));
    }
    dev_.rate_table = 0;
    dev_.rate_table_host = 0;
    dev_.rate_table_length = 0;
}

/* A rate-table word of 0 is the dominant key's: it names the device's own
   entry, never TPT entry 0, which is another PHY's. The flush gives back the
   groups' CTDs and leaves entry 0's queue and the own entry's rate-table
   words as they were; a word that names no whole entry stops the flush
   before any CTD goes back. */
TEST_F(Asu, HierarchicalFlushReadsAZeroWordAsTheDevicesOwnEntry)
{
    std::array<ZV_U32, 3> table{};
    const ZV_U32 base = 0x2000;
    dev_.rate_table = base;
    dev_.rate_table_host = reinterpret_cast<uintptr_t>(table.data());
    dev_.rate_table_length = 3;
    /* queues 0 and 2: the dominant key; queue 1: the group on entry 2 */
    zvl_be_store32(dev_.rate_table_host + 4, 2 * 64);
    for (ZV_U32 e : {0u, 2u})
        for (ZV_U32 w = 0; w < 16; w++)
            set(e, w, 0);
    queue(1, 0);
    queue(3, 0);
    tq(2, 0, ctd(1), ctd(1));
    tq(0, 1, ctd(3), ctd(3)); /* the other PHY's queue */
    set(0, 11, 0x1234);
    std::vector<ZV_U32> entry0;
    for (ZV_U32 w = 0; w < 16; w++)
        entry0.push_back(get(0, w));
    set(own_, 1, base);
    set(own_, 2, base);
    set(own_, 3, base + 8);

    EXPECT_EQ(ZV_OK, ZVI_HierTqFlush(0, &dev_, own_));
    EXPECT_FALSE(queued(1));
    EXPECT_TRUE(cleared(2, 0));
    EXPECT_TRUE(queued(3)) << "entry 0's CTD is not the device's";
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(entry0[w], get(0, w)) << "entry 0 word " << w;
    EXPECT_EQ(base, get(own_, 1));
    EXPECT_EQ(base, get(own_, 2));
    EXPECT_EQ(base + 8, get(own_, 3));

    /* A word inside an entry, or past the committed table, flushes nothing. */
    for (ZV_U32 bad : {2u * 64u + 4u, (own_ + 1) * 64}) {
        SCOPED_TRACE(bad);
        queue(1, 0);
        tq(2, 0, ctd(1), ctd(1));
        zvl_be_store32(dev_.rate_table_host + 8, bad);
        EXPECT_EQ(asu_status_of(ZV_ERR_ZDRV), ZVI_HierTqFlush(0, &dev_, own_));
        EXPECT_TRUE(queued(1)) << "no CTD went back";
    }
    dev_.rate_table = 0;
    dev_.rate_table_host = 0;
    dev_.rate_table_length = 0;
}

TEST_F(Asu, HardwareTqFlushEmptiesFourFifos)
{
    /* The memory manager links the CTDs through their word 0: they live in chip memory. */
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map(), 10);
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(map(), 10);
    const ZV_U32 area = ZVI_memalloc(vbank, 16 * kCtds, 16);
    ASSERT_NE(0u, area);
    area_host_ = area + ZVI_MemoryOffsetOfVirtualBus(map(), 10);
    ZVI_AsuCtdAreaSet(0, area, area_host_, 16 * kCtds);
    auto ctd = [area](ZV_U32 i) { return area + 16 * i; };
    for (ZV_U32 f = 40; f < 45; f++)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, bus, f, 0, 0, 0, 64, 7, 0));
    for (ZV_U32 i : {1u, 2u, 3u, 4u})
        queue(i, 0);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, 40, ctd(1), 0, 0));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, 40, ctd(2), 0, 0));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, 43, ctd(3), 0, 0));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, 44, ctd(4), 0, 0)); /* the next group's */
    EXPECT_EQ(ZV_OK, ZVI_AsuHwTqFlush(0, 40));
    EXPECT_FALSE(queued(1));
    EXPECT_FALSE(queued(2));
    EXPECT_FALSE(queued(3));
    EXPECT_TRUE(queued(4));
    ZV_U32 left = 0;
    EXPECT_EQ(asu_status_of(ZV_ERR_ZMM_FIFO_GET), ZVI_ZmmFifoGet(0, bus, 40, &left));
}

TEST_F(Asu, IdleFormat)
{
    set(own_, 0, 0x0F000000);
    EXPECT_EQ(ZV_OK, ZVI_HierIdleFormatModify(&dev_, 2));
    EXPECT_EQ(0x0F800000u, get(own_, 0));
    EXPECT_EQ(asu_status_of(ZV_ERR_CONFIG), ZVI_HierIdleFormatModify(&dev_, 4));
    EXPECT_EQ(0x0F800000u, get(own_, 0));
}

} // namespace
