// The interworking module at system init: bridgedemo's record laid out
// table by table, the configuration checks and limits, each table's
// allocation failure, the commit-time steps and the IW global statistics.
#define ZVI_SOURCE "../tests/iw_init/test_iw_init"
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/features/zvi_dps_global.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "core/system/zvi_modules.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_iw_features.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_global.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_stat.h"
#include "iw/core/zvi_iw_tables.h"
#include "iw/core/zvi_registry_iw.h"
#include "system/system_fixture.h"
#include "zsim_iw_stats.h"
#include "zvl_access.h"

namespace {

// Value a TA register shadow reads while nothing has been written to it: the register number goes
// into the upper bits over a fixed pattern, so 193 (0xC1) gives 0xF0C10005. It differs from 0,
// which init writes for a table the configuration leaves out, so a test can tell "never reached"
// from "reached, but absent".
constexpr ZV_U32 unset(ZV_U32 k) { return (k << 16) | 0xF0000005u; }

// Fixture for these tests. The context from default_context() refers to iw_config_, so a test
// chooses the interworking configuration by assigning that member before system init, even after
// the context was made. The firmware comes from image_ and pc_table_ in the same way. The small
// readers below look into chip 0's registry and compare what init left there.
class IwInit : public SystemTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first: bridgedemo's configuration then replaces whatever it left
        // in iw_config_, and every test starts from that record unless it assigns its own.
        SystemTest::SetUp();
        iw_config_ = bridgedemo_iw();
    }
    // Null while the chip has no interworking record, as after a refused init. base() dereferences
    // the result unchecked, so call it only once init has succeeded.
    ZVI_iw_global_record *global() { return zvi::find<zvi::slot::IwGlobal>(0); }
    ZV_U32 ta(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
    // A table takes consecutive words here: w holds its bus address and w + 1 its host address.
    // Some tables use w + 2 as well, for the host address of the extra entry behind the per-system
    // ones.
    uintptr_t base(ZV_U32 w) { return global()->iw_bases[w]; }
    // Failure injection works per memory bank, not per virtual bus. Several virtual buses can
    // share one bank, so refusing on one of them also refuses the tables of the others.
    ZV_U32 vbank(ZV_U32 vbus) { return ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), vbus); }

    /* Firmware without feature 188 (no extra aggregation). */
    void without_feature(unsigned f)
    {
        // Removes whichever feature f names, not only 188; a later test drops 204. Call it before
        // system init, and take image and table from the same builder so that they describe the
        // same firmware.
        zvdps::ImageBuilder b = zvdps::standin();
        b.feature(f, false);
        image_ = b.image();
        pc_table_ = b.pc_table();
    }

    /* System init with `iw` as the interworking configuration. */
    bool init_with(const ZV_iw_global &iw)
    {
        // The copy into the member matters: the context refers to iw_config_, so the caller's
        // structure may be a local that changes or goes away afterwards.
        iw_config_ = iw;
        return sys_init(default_context());
    }

    /* System init without interworking, then the module's init called as
       ZV_SysInit calls it (the test holds no lock: nothing else runs). */
    ZV_status direct_init(const ZV_iw_global &iw)
    {
        ZV_context ctx = default_context();
        ctx.iw_data = nullptr;
        if (!sys_init(ctx))
            return status();
        iw_config_ = iw;
        return ZVI_IwGlobalInit(0, &iw_config_);
    }
};

/* ---- bridgedemo's record ------------------------------------------------------- */

TEST_F(IwInit, BridgedemoGoldenLayout)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status() << " " << raised().last().file << " "
                                             << raised().last().function;
    ZVI_iw_global_record *g = global();
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(0x004020B5u, g->iw_modes);

    /* Limits: the stand-in firmware offers feature 188, one more aggregation. */
    EXPECT_EQ(41u, g->iw_max.max_aggs);
    // These limits count entry 0, which is never handed out. Two VLAN maps therefore leave one to
    // allocate, five ports leave 1 to 4, and one DSCP map leaves none; the free lists checked
    // further down show the same.
    EXPECT_EQ(2u, g->iw_max.vlan_priority_maps);
    EXPECT_EQ(5u, g->iw_max.iw_ports);
    EXPECT_EQ(1u, g->iw_max.dscp_maps);
    ZV_U32 max = 0;
    EXPECT_EQ(ZV_OK, ZVI_IwGetMaxFlowAggregation(0, &max));
    // 32 reserved indices plus 41 aggregations, the 41 being 40 configured and one that feature
    // 188 adds. Valid indices are thus 0 to 72.
    EXPECT_EQ(73u, max);
    // The first and the last of the 65,536 tags are checked, so a fill that stops short or starts
    // late shows up. 0xFFFF marks a tag without a port.
    EXPECT_EQ(0xFFFFu, g->iw_port_tag2h[0]);
    EXPECT_EQ(0xFFFFu, g->iw_port_tag2h[65535]);
    EXPECT_EQ(1u, g->iw_tx_channels.count);

    /* Each table: its virtual bus (bus address round trip), alignment, and
       its TA shadow, in the layout's order. */
    const ZV_U32 n = 73;
    // One row per table: ta is the register whose shadow must hold the bus address, word the index
    // of that address in iw_bases, vbus the virtual bus used to translate it, and align the
    // required alignment in bytes.
    struct Expect {
        const char *name;
        ZV_U32 ta, word, vbus, align;
    };
    const Expect tables[] = {
        {"FIWT", 193, ZVI_IW_BASE_FIWT, 23, 64},
        {"SERST", 199, ZVI_IW_BASE_SERST, 11, 32},
        {"FIWST", 198, ZVI_IW_BASE_FIWST, 26, 32},
        {"GT_FIWST", 298, ZVI_IW_BASE_GT_FIWST, 25, 8},
        {"aggregation words", 195, ZVI_IW_BASE_AGG_WORDS, 5, 4},
        {"FLOW_STAT", 208, ZVI_IW_BASE_FLOW_STAT, 11, 64},
        {"PHY_STAT", 209, ZVI_IW_BASE_PHY_STAT, 11, 64},
        {"UPPT", 196, ZVI_IW_BASE_UPPT, 24, 16},
        {"VLAN_MAPPING", 214, ZVI_IW_BASE_VLAN_MAPPING, 24, 64},
        {"DSCP_MAPPING", 194, ZVI_IW_BASE_DSCP_MAPPING, 24, 256},
        {"MACLOOKUP", 211, ZVI_IW_BASE_MAC_LOOKUP, 24, 64},
        {"learning", 212, ZVI_IW_BASE_LEARNING, 18, 8},
        {"port statistics", 270, ZVI_IW_BASE_IW_PORT_STATISTICS, 26, 32},
        {"port counters", 213, ZVI_IW_BASE_IW_PORT_COUNTERS, 25, 32},
        {"port extension", 416, ZVI_IW_BASE_IW_PORT_EXT, 53, 64},
    };
    for (const Expect &e : tables) {
        SCOPED_TRACE(e.name);
        const ZV_U32 bus = ZV_U32(base(e.word));
        ASSERT_NE(0u, bus);
        EXPECT_EQ(bus, ta(e.ta));
        // Translating the bus address back must give exactly the recorded host address. A table
        // made on another virtual bus than the row names would fail here even if both of its words
        // were filled in.
        EXPECT_EQ(base(e.word + 1), ZVI_get_host_from_zelbus(0, e.vbus, bus));
        EXPECT_EQ(0u, bus % e.align);
    }
    /* Absent tables read {0, 0} and their TA registers 0. */
    for (ZV_U32 k : {192u, 202u, 215u, 216u, 204u, 207u, 221u})
        EXPECT_EQ(0u, ta(k)) << k;
    // Or-ing the two words checks the bus and the host address together: the result is 0 only if
    // both are.
    for (ZV_U32 w : {ZVI_IW_BASE_EXT_FIWT, ZVI_IW_BASE_FR_TX_STATS, ZVI_IW_BASE_SYS_INFO, ZVI_IW_BASE_MPLS})
        EXPECT_EQ(0u, base(w) | base(w + 1)) << w;
    EXPECT_EQ(g->iw_tx_channels.hiit, ta(201));
    EXPECT_NE(0u, g->iw_tx_channels.hiit_control);
    const ZVI_mfc_module *mfc = zvi::find<zvi::slot::Mfc>(0);
    ASSERT_NE(nullptr, mfc);
    EXPECT_EQ(mfc->mfcpt_bus, ta(197));
    EXPECT_EQ(0u, mfc->mfcpt_bus % 128);
    EXPECT_EQ(nullptr, mfc->build_area); /* virtual bus 35 is chip memory: the block pool */
    EXPECT_EQ(ZVI_IW_MFC_BLOCKS, mfc->pool.free);

    /* The FIWT: base = allocation + 64, 16 words of 2 before it, entries
       0-31 cleared but for the deny entry's drop threshold. */
    const uintptr_t fiwt = base(ZVI_IW_BASE_FIWT + 1);
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(2u, zvl_be_load32(fiwt - 64 + 4 * w)) << w;
    for (ZV_U32 i = 0; i < 32; i++)
        for (ZV_U32 w = 0; w < 16; w++) {
            // Word 6 of entry 15 lies 15 x 64 + 24 = 984 bytes behind the base. It is the one word
            // of the 32 reserved entries that is not zero, so a clear that runs after the
            // threshold is written would fail here.
            const ZV_U32 expect = (i == 15 && w == 6) ? 0x0000FFFFu : 0;
            EXPECT_EQ(expect, zvl_be_load32(fiwt + i * 64 + 4 * w)) << i << "/" << w;
        }
    (void)n;

    /* MACLOOKUP (R 0, B 1, D 1, MFC): K = 4; entry 0 at 0, the extra entry at
       K + 4; word 24 the PFMT base (16-byte part only: port flow mode). */
    const uintptr_t mac = base(ZVI_IW_BASE_MAC_LOOKUP + 1);
    EXPECT_EQ(mac + 64, base(ZVI_IW_BASE_MAC_LOOKUP + 2));
    EXPECT_EQ(0u, zvl_be_load16(mac + 10));
    // With R routing and B bridging systems, K = 4 D (R + B) = 4 x 1 x (0 + 1) = 4. The extra
    // entry holds K + 4 D = 8, in the 16-bit field at byte 10 of its 64 bytes.
    EXPECT_EQ(8u, zvl_be_load16(mac + 64 + 10));
    ASSERT_NE(0u, base(ZVI_IW_BASE_PFMT));
    EXPECT_EQ(ZV_U32(base(ZVI_IW_BASE_PFMT)), zvl_be_load32(mac + 24));

    /* Free lists: VLAN maps 1, DSCP none beyond entry 0, bundles 1 .. 0 (none:
       max_stat_bundles 0 gives one entry), UPPT 1 .. 32, aggregations 32 .. 72. */
    EXPECT_EQ(1u, g->vpmt_block.head);
    EXPECT_EQ(1u, g->vpmt_block.tail);
    // An empty list has 0xFFFFFFFF as its head, here because entry 0 is the only entry. The VLAN
    // list above is different: head equal to tail means exactly one free entry.
    EXPECT_EQ(0xFFFFFFFFu, g->dscp_block.head);
    EXPECT_EQ(1u, g->iw_uppt_block.head);
    EXPECT_EQ(32u, g->iw_uppt_block.tail);
    const ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(0);
    ASSERT_NE(nullptr, pools);
    // The first pool starts behind the 32 reserved indices and ends at 32 + 41 - 1 = 72. The
    // second pool serves max_ext_aggs, and bridgedemo leaves it uninitialised.
    EXPECT_EQ(32, pools[0].head);
    EXPECT_EQ(72, pools[0].tail);
    EXPECT_EQ(0u, pools[1].initialised);
    const ZVI_iw_port_list *ports = zvi::find<zvi::slot::IwPorts>(0);
    ASSERT_NE(nullptr, ports);
    EXPECT_EQ(5u, ports->count);
    EXPECT_EQ(1u, ports->head);
    EXPECT_EQ(4u, ports->tail);
    const ZVI_iw_system_tables *systems = zvi::find<zvi::slot::IwSystems>(0);
    ASSERT_NE(nullptr, systems);
    // Head and tail both 0 mean one free bridging system, index 0. Systems have no reserved entry,
    // unlike ports and maps, so index 0 is handed out.
    EXPECT_EQ(0, systems->bridging_pool.head);
    EXPECT_EQ(0, systems->bridging_pool.tail);
    EXPECT_NE(nullptr, systems->bridging);
    EXPECT_EQ(0u, systems->routing_pool.initialised);
    /* Policers: one, limits only (records at commit). */
    EXPECT_EQ(1u, g->iw_policer_block.count);
    EXPECT_NE(nullptr, zvi::find<zvi::slot::IwBackground>(0));
    EXPECT_EQ(1000u, zvi::find<zvi::slot::IwBackground>(0)->iw.entries);
    EXPECT_NE(nullptr, zvi::find<zvi::slot::IwOverflow>(0));
}

TEST_F(IwInit, WithoutConfigurationTheChipHasNoRecord)
{
    ZV_context ctx = default_context();
    ctx.iw_data = nullptr;
    ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
    EXPECT_EQ(nullptr, global());
    // Starts at 99 so that the 0 expected below proves the call wrote its result. Without a record
    // it still succeeds and reports no aggregations.
    ZV_U32 max = 99;
    EXPECT_EQ(ZV_OK, ZVI_IwGetMaxFlowAggregation(0, &max));
    EXPECT_EQ(0u, max);
    ZV_iw_global_stats stats{};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_GLOBAL_UNDEFINED), ZV_IwStatistics(0x0C100000u, &stats));
    // Without a record, asking for modes answers "none set" for every bit, while setting one is an
    // error. Callers may therefore test a mode without first checking that interworking exists.
    EXPECT_EQ(0u, ZVI_RegistryIwModesCheck(0, 0xFFFFFFFFu));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV_UNINITIALIZED), ZVI_RegistryIwModesSet(0, 1));
    // Commit must pass over the interworking steps when the chip has no record.
    ASSERT_TRUE(commit()) << std::hex << status();
}

/* ---- the configuration -------------------------------------------------------- */

TEST_F(IwInit, NoAggregationsNoAggregationTables)
{
    // Needed for a true zero: with feature 188 the firmware adds one aggregation, the limit
    // becomes 1 and the tables are made after all.
    without_feature(ZVI_IW_FEATURE_EXTRA_AGG);
    ZV_iw_global iw = bridgedemo_iw();
    iw.max_aggs = 0;
    ASSERT_TRUE(init_with(iw)) << std::hex << status();
    for (ZV_U32 w : {ZVI_IW_BASE_FIWT, ZVI_IW_BASE_SERST, ZVI_IW_BASE_FIWST, ZVI_IW_BASE_GT_FIWST,
                     ZVI_IW_BASE_AGG_WORDS, ZVI_IW_BASE_FLOW_STAT, ZVI_IW_BASE_PHY_STAT})
        EXPECT_EQ(0u, base(w) | base(w + 1)) << w;
    for (ZV_U32 k : {193u, 199u, 198u, 298u, 195u, 208u, 209u})
        EXPECT_EQ(0u, ta(k)) << k;
    ZV_U32 max = 0;
    EXPECT_EQ(ZV_OK, ZVI_IwGetMaxFlowAggregation(0, &max));
    // The 32 reserved indices still count with no aggregation configured, so the answer is 32
    // here, but 0 on a chip without any record.
    EXPECT_EQ(32u, max);
    EXPECT_EQ(0u, global()->iw_modes & ZVI_IW_MODE_FIWST);
    /* The first pool holds the reserved indices only: nothing to hand out. */
    EXPECT_EQ(-1, zvi::find<zvi::slot::Fiwt>(0)[0].head);
    EXPECT_EQ(0u, zvi::find<zvi::slot::Fiwt>(0)[1].initialised);
    EXPECT_EQ(0u, ZVI_RegistryIwModesCheck(0, ZVI_IW_MODE_FIWST));
}

TEST_F(IwInit, MaxAggregationsAroundTheLimit)
{
    ZV_iw_global iw{};
    // The largest value that can pass. Without feature 188 the indices come to 32 + 65503 = 65535
    // and are accepted; with it they come to 65536 and are refused, so the same configuration
    // tests both sides of the limit.
    iw.max_aggs = 65503;
    ZV_context ctx = default_context();
    iw_config_ = iw;
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ILLEGAL_SIZE_OF_MAX_IW_AGGREGATION), ZV_SysInit(0, &ctx));
    EXPECT_EQ(nullptr, global()); /* refused before anything was made */
    EXPECT_EQ(ZV_OK, ZV_DriverRelease());

    // From here on the firmware adds no aggregation, so the limit recorded is exactly the
    // configured 65503.
    without_feature(ZVI_IW_FEATURE_EXTRA_AGG);
    ASSERT_TRUE(init_with(iw)) << std::hex << status();
    EXPECT_EQ(65503u, global()->iw_max.max_aggs);
}

TEST_F(IwInit, RefusedConfigurationsLeaveNoRecord)
{
    // Each case changes a fresh copy of bridgedemo's configuration in one respect, so the code
    // returned can only come from that change. The function pointer takes a captureless lambda.
    struct Case {
        const char *name;
        void (*change)(ZV_iw_global &);
        ZV_U32 code;
    };
    // The numeric cases sit just past their limits. With bridgedemo's 40 aggregations and the one
    // from feature 188, the index case comes to 32 + 41 + 0x40000 - 72 = 0x40001, one more than 18
    // bits can number. Ports get one extra entry, so 0xFFFF becomes 0x10000. The next test holds
    // the values that still pass.
    const Case cases[] = {
        {"IPv6 LPM without its size", [](ZV_iw_global &c) { c.lpm_mode = 4; }, ZV_ERR_IW_LPM_NO_FLOWS_ERROR},
        {"IPv4 LPM without its size", [](ZV_iw_global &c) { c.lpm_mode = 1; }, ZV_ERR_IW_LPM_NO_FLOWS_ERROR},
        {"DFC LPM without its size", [](ZV_iw_global &c) { c.lpm_mode = 8; }, ZV_ERR_IW_LPM_NO_FLOWS_ERROR},
        {"LPM sizes beyond 32 bits",
         [](ZV_iw_global &c) {
             c.lpm_mode = 2 | 8;
             // Together the two sizes make 0x100000000. A sum kept in 32 bits would wrap to 0 and
             // look like no LPM at all, so the check has to notice the overflow.
             c.lpm_ipv4_size = 0x80000000u;
             c.lpm_dfc_size = 0x80000000u;
         },
         ZV_ERR_CONFIG},
        {"aggregation indices beyond 18 bits", [](ZV_iw_global &c) { c.max_ext_aggs = 0x40000u - 32 - 40; },
         ZV_ERR_ILLEGAL_SIZE_OF_MAX_IW_AGGREGATION},
        {"ports at 65,535", [](ZV_iw_global &c) { c.max_iw_ports = 0xFFFF; }, ZV_ERR_CONFIG},
        {"bundles beyond 14 bits", [](ZV_iw_global &c) { c.max_stat_bundles = 0x4000; }, ZV_ERR_CONFIG},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ZV_iw_global iw = bridgedemo_iw();
        k.change(iw);
        iw_config_ = iw;
        ZV_context ctx = default_context();
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        // Calls ZV_SysInit itself, between explicit driver init and release, so that the exact
        // status can be compared and the next case starts with a fresh driver.
        EXPECT_EQ(ZV_STATUS_OF(k.code), ZV_SysInit(0, &ctx));
        EXPECT_EQ(nullptr, global());
        EXPECT_EQ(nullptr, zvi::find<zvi::slot::IwSystems>(0));
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

TEST_F(IwInit, LimitsThatJustFit)
{
    without_feature(ZVI_IW_FEATURE_EXTRA_AGG);
    /* Every index up to 0x3FFFF passes the limit; the simulated parameter
       bus then has no room for a 16 MiB FIWT. */
    ZV_iw_global iw{};
    iw.max_aggs = 8;
    iw.max_ext_aggs = 0x40000u - 32 - 8;
    ASSERT_FALSE(init_with(iw));
    // The allocation error is the proof that the limit check accepted the numbers: 32 + 8 +
    // 0x40000 - 40 = 0x40000 indices, at 64 bytes each 16 MiB. A refusal by the limit would have
    // given another code.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FIWT_ALLOCATION), status());
    EXPECT_EQ(ZV_OK, ZV_DriverRelease());

    iw.max_ext_aggs = 100;
    iw.max_iw_ports = 0xFFFE;
    iw.stat_bundles_enable = 1;
    iw.max_stat_bundles = 0x3FFF;
    iw.max_bridging_systems = 1;
    iw.max_dscp_maps = 255; /* + 1 on 8 bits: no table */
    ASSERT_TRUE(init_with(iw)) << std::hex << status();
    ZVI_iw_global_record *g = global();
    // 0xFFFE ports plus entry 0 make 0xFFFF, the most the check allows.
    EXPECT_EQ(0xFFFFu, g->iw_max.iw_ports);
    EXPECT_EQ(0u, g->iw_max.dscp_maps);
    EXPECT_EQ(0u, base(ZVI_IW_BASE_DSCP_MAPPING) | base(ZVI_IW_BASE_DSCP_MAPPING + 1));
    EXPECT_EQ(0u, ta(194));
    EXPECT_EQ(nullptr, g->dscp_block.entries);
    // Bundle 0 is kept back, so the free list runs from 1 to the largest number 14 bits hold.
    EXPECT_EQ(1, g->bundles.head);
    EXPECT_EQ(0x3FFF, g->bundles.tail);
    const ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(0);
    // The extended pool follows the first one directly: it begins at 32 + 8 = 40 and its 100
    // entries end at 139. The registry lookup must accept 139 and give null for 140.
    EXPECT_EQ(40, pools[1].head);
    EXPECT_EQ(139, pools[1].tail);
    EXPECT_NE(nullptr, ZVI_RegistryFiwt(0, 139));
    EXPECT_EQ(nullptr, ZVI_RegistryFiwt(0, 140));
}

TEST_F(IwInit, FeatureFlagsNeedTheirFirmware)
{
    struct Case {
        ZV_U32 flag;
        // All firmware features that could serve the flag. Every one of them has to be absent for
        // a refusal, because a single one is enough.
        std::vector<unsigned> missing;
        ZV_U32 mode;
    };
    const Case cases[] = {
        {ZV_IW_FEATURE_INDIRECT_ACTIONS, {205}, ZVI_IW_MODE_INDIRECT_ACTIONS},
        {ZV_IW_FEATURE_FLOW_RULE_STATS, {204, 221}, ZVI_IW_MODE_FLOW_RULE_STATS},
        {ZV_IW_FEATURE_BRIDGE_TIME_STAMP, {213}, ZVI_IW_MODE_BRIDGE_TIME_STAMP},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.flag);
        ZV_iw_global iw = bridgedemo_iw();
        iw.feature_flags = k.flag;
        iw.time_stamp_divider = 1;
        // One builder drops all the listed features. Calling without_feature() in turn would not
        // do: it starts from the full firmware each time, so only the last feature would be gone.
        zvdps::ImageBuilder b = zvdps::standin();
        for (unsigned f : k.missing)
            b.feature(f, false);
        image_ = b.image();
        pc_table_ = b.pc_table();
        iw_config_ = iw;
        ZV_context ctx = default_context();
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FEATURE_UNAVAILABLE), ZV_SysInit(0, &ctx));
        EXPECT_EQ(nullptr, global());
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());

        // The full firmware comes back while iw_config_ still holds the flag. The configuration
        // refused a moment ago must now be accepted, which ties the refusal to the firmware alone.
        image_ = zvdps::standin().image();
        pc_table_ = zvdps::standin().pc_table();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        EXPECT_EQ(k.mode, global()->iw_modes & k.mode);
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    }
    /* One of 204 and 221 is enough for flow-rule statistics. */
    ZV_iw_global iw = bridgedemo_iw();
    iw.feature_flags = ZV_IW_FEATURE_FLOW_RULE_STATS;
    iw.max_flow_rule_stats = 10;
    // Only 204 goes; 221 stays and carries the statistics. The ten counters then form a free list
    // from 0 to 9, with no reserved entry.
    without_feature(204);
    ASSERT_TRUE(init_with(iw)) << std::hex << status();
    EXPECT_EQ(0, global()->iw_flow_rule_stat_block.head);
    EXPECT_EQ(9, global()->iw_flow_rule_stat_block.tail);
}

TEST_F(IwInit, DfcOptionsAndRoutingTables)
{
    /* Routing and NAT systems without LPM: the DFCT area doubles with
       dfc_options bit 0, the bridging DFCTs do not; SYS_INFO carries K. */
    struct Case {
        ZV_U32 dfc_options;
        ZV_U8 mfc;
        // Expected doubling factor D and K = 4 D (R + B). Routing and NAT give R = 2 and the
        // bridging system B = 1, so K is 12 with D = 1 and 24 with D = 2. Without MFC the expected
        // K is 0.
        ZV_U32 d, k;
    };
    for (const Case &c : {Case{0, 1, 1, (2 + 1) * 4}, Case{1, 1, 2, (2 + 1) * 8}, Case{1, 0, 2, 0}}) {
        SCOPED_TRACE(c.dfc_options * 10 + c.mfc);
        ZV_iw_global iw = bridgedemo_iw();
        iw.max_routing_systems = 1;
        iw.max_nat_systems = 1;
        iw.dfc_options = c.dfc_options;
        iw.mfc_enable = c.mfc;
        ASSERT_TRUE(init_with(iw)) << std::hex << status();
        const ZVI_dfc_module *dfc = zvi::find<zvi::slot::Dfc>(0);
        ASSERT_NE(nullptr, dfc);
        EXPECT_NE(0u, dfc->routing_bus);
        EXPECT_NE(0u, dfc->bridging_bus);
        EXPECT_EQ(0u, dfc->routing_bus % 16);
        const uintptr_t info = base(ZVI_IW_BASE_SYS_INFO + 1);
        ASSERT_NE(0u, info);
        EXPECT_EQ(ZV_U32(base(ZVI_IW_BASE_SYS_INFO)), ta(204));
        // SYS_INFO has one 64-byte entry each for the routing and the NAT system. The extra entry
        // comes third, at byte 128, and carries K.
        EXPECT_EQ(info + 2 * 64, base(ZVI_IW_BASE_SYS_INFO + 2));
        EXPECT_EQ(c.k, zvl_be_load16(info + 2 * 64 + 10));
        if (c.mfc) {
            EXPECT_EQ(0u, zvl_be_load16(info + 10));
            // The second system starts behind the first one's 4 D entries: at 4 with D = 1, at 8
            // with D = 2.
            EXPECT_EQ(4 * c.d, zvl_be_load16(info + 64 + 10));
        }
        const ZV_U32 pfmt = ZV_U32(base(ZVI_IW_BASE_PFMT));
        EXPECT_EQ(pfmt, zvl_be_load32(info + 64 + 24));
        if (c.d == 2) {
            // With doubling, the second 32 bytes of an entry repeat the layout of the first: byte
            // 42 is 32 + 10 and byte 56 is 32 + 24. The value is K + 4, so 28 with MFC and 4
            // without.
            EXPECT_EQ(c.k + 4, zvl_be_load16(info + 2 * 64 + 42));
            EXPECT_EQ(pfmt, zvl_be_load32(info + 64 + 56));
        }
        /* MACLOOKUP of the one bridging system: 4 D (R + 0) while below K. */
        const uintptr_t mac = base(ZVI_IW_BASE_MAC_LOOKUP + 1);
        // The bridging system comes after the two in R, so its entry holds 4 D x 2: 8 or 16. The
        // extra entry holds K + 4 D, which is 12 + 4 = 16 or 24 + 8 = 32.
        EXPECT_EQ(c.mfc ? 4 * c.d * 2 : 0u, zvl_be_load16(mac + 10));
        EXPECT_EQ(c.mfc ? c.k + 4 * c.d : 0u, zvl_be_load16(mac + 64 + 10));
        EXPECT_EQ(c.dfc_options & 1 ? ZVI_IW_MODE_DFC_DOUBLE : 0u, global()->iw_modes & ZVI_IW_MODE_DFC_DOUBLE);
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

TEST_F(IwInit, PortFlowTableParts)
{
    /* The 4-byte part lies in front of the recorded base. */
    ZV_iw_global iw = bridgedemo_iw();
    iw.port_flow_ext = 1;
    iw.s_tag_mode = 1;
    ASSERT_TRUE(init_with(iw)) << std::hex << status();
    const ZV_U32 pfmt = ZV_U32(base(ZVI_IW_BASE_PFMT));
    // Only 4-byte alignment can be expected: the recorded base lies 5 x 4 = 20 bytes into the
    // allocation, behind the 4-byte part of all five ports.
    EXPECT_EQ(0u, pfmt % 4);
    EXPECT_EQ(ZVI_IW_MODE_PORT_FLOW_EXT | ZVI_IW_MODE_S_TAG,
              global()->iw_modes & (ZVI_IW_MODE_PORT_FLOW_EXT | ZVI_IW_MODE_S_TAG));
    /* A second table directly after the PFMT on its bank shows its size:
       5 ports x (4 + 16) bytes, the base 20 bytes in. */
    EXPECT_EQ(base(ZVI_IW_BASE_PFMT + 1), ZVI_get_host_from_zelbus(0, 18, pfmt));
}

/* ---- each allocation refused -------------------------------------------------- */

TEST_F(IwInit, EachTableAllocationRefused)
{
    struct Case {
        const char *name;
        ZV_U32 vbus;   /* a virtual bus on the bank that refuses */
        ZV_U32 served; /* allocations of IW init served on that bank first */
        ZV_U32 code;
    };
    // The rows depend on the order in which init allocates on each bank: a table's served count is
    // the number of allocations before it there. A new or moved allocation shifts all rows below
    // it in its group. Tables of virtual buses sharing a bank are grouped under one bus, such as
    // GT_FIWST and the port counters under 26. Some tables share a code: the aggregation words
    // report the FIWT's and the bridging DFCT the MFCPT's.
    const Case cases[] = {
        {"PFMT", 18, 0, ZV_ERR_IW_PFMT_ALLOCATION},
        {"FIWT", 18, 1, ZV_ERR_IW_FIWT_ALLOCATION},
        {"port extension", 18, 2, ZV_ERR_IW_PORT_EXT_ALLOCATION},
        {"learning", 18, 3, ZV_ERR_IW_LEARNING_QUEUE_ALLOCATION},
        {"MFC pool", 26, 0, ZV_ERR_POOL},
        {"FIWST", 26, 1, ZV_ERR_IW_FIWST_ALLOCATION},
        {"GT_FIWST", 26, 2, ZV_ERR_IW_GT_FIWST_ALLOCATION},
        {"port statistics", 26, 3, ZV_ERR_IW_PORT_STATISTICS_ALLOCATION},
        {"port counters", 26, 4, ZV_ERR_IW_PORT_STATISTICS_ALLOCATION},
        {"SERST", 11, 0, ZV_ERR_IW_SERST_ALLOCATION},
        {"aggregation words", 11, 1, ZV_ERR_IW_FIWT_ALLOCATION},
        {"FLOW_STAT", 11, 2, ZV_ERR_IW_FLOW_STAT_ALLOCATION},
        {"PHY_STAT", 11, 3, ZV_ERR_IW_PHY_STAT_ALLOCATION},
        {"MFCPT", 24, 0, ZV_ERR_IW_MFCPT_ALLOCATION},
        {"bridging DFCT", 24, 1, ZV_ERR_IW_MFCPT_ALLOCATION},
        {"UPPT", 24, 2, ZV_ERR_IW_UPPT_ALLOCATION},
        {"VLAN_MAPPING", 24, 3, ZV_ERR_IW_VLAN_MAPPING_ALLOCATION},
        {"DSCP_MAPPING", 24, 4, ZV_ERR_IW_DSCP_MAPPING_ALLOCATION},
        {"MACLOOKUP", 24, 5, ZV_ERR_IW_MACLOOKUP_ALLOCATION},
        {"HIIT", 24, 6, ZV_ERR_IW_HIIT_ALLOCATION},
        {"HIIT control", 24, 7, ZV_ERR_IW_HIIT_ALLOCATION},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ZV_context ctx = default_context();
        // System init runs without interworking first, so that its own allocations are done before
        // the counter is armed and only those of ZVI_IwGlobalInit are counted.
        ctx.iw_data = nullptr;
        ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
        ZVI_MemoryTestFailAfter(vbank(k.vbus), k.served);
        iw_config_ = bridgedemo_iw();
        iw_config_.max_mc_members = 0; /* the multicast areas come before the tables: none here */
        EXPECT_EQ(ZV_STATUS_OF(k.code), ZVI_IwGlobalInit(0, &iw_config_));
        // Disarm before the driver is released and the next case runs system init, or that init
        // could meet the refusal instead.
        ZVI_MemoryTestFailReset();
        // Registers must still be unset even for tables that were allocated before the failure,
        // and for absent ones that a finished init would set to 0. Init may therefore write the TA
        // only after the last allocation has succeeded.
        for (ZV_U32 reg : {192u, 193u, 194u, 199u, 211u, 221u, 416u})
            EXPECT_EQ(unset(reg), ta(reg)) << reg;
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

/* ---- commit-time steps -------------------------------------------------------- */

TEST_F(IwInit, GlobalInformationAndItsDivider)
{
    struct Case {
        ZV_U8 divider;
        ZV_U32 code;
        // Expected second word of the area: the divider less one in the top two bits, over the
        // time stamp value. Divider 1 with value 7 gives 0x00000007, and divider 4 gives 3 << 30 |
        // 7 = 0xC0000007. 0 and 5 fall outside 1 to 4 and leave the word 0.
        ZV_U32 word1;
    };
    for (const Case &k : {Case{0, ZV_ERR_IW_WRONG_TIME_STAMP_DIV_VALUE, 0}, Case{5, ZV_ERR_IW_WRONG_TIME_STAMP_DIV_VALUE, 0},
                          Case{1, 0, 0x00000007u}, Case{4, 0, 0xC0000007u}}) {
        SCOPED_TRACE(int(k.divider));
        ZV_iw_global iw = bridgedemo_iw();
        iw.feature_flags = ZV_IW_FEATURE_BRIDGE_TIME_STAMP;
        iw.time_stamp_divider = k.divider;
        iw.time_stamp_value = 7;
        // Init accepts a wrong divider; only the commit step below reports it.
        ASSERT_TRUE(init_with(iw)) << std::hex << status();
        const ZV_status s = ZVI_IwGlobalInfoCommit(0);
        const ZVI_iw_global_record *g = global();
        const uintptr_t host = g->iw_logging_info.host_offset + g->iw_logging_info.bus;
        ASSERT_NE(0u, g->iw_logging_info.bus);
        // Logging and time stamping share one area, the time stamp word 4 bytes behind the logging
        // word. The area exists even after a refused divider, but TA 252 is then left unwritten,
        // so the chip is not pointed at it.
        EXPECT_EQ(g->iw_logging_info.bus + 4, g->iw_bridge_time_stamp_info.bus);
        EXPECT_EQ(0u, zvl_be_load32(host));
        EXPECT_EQ(k.word1, zvl_be_load32(host + 4));
        if (k.code) {
            EXPECT_EQ(ZV_STATUS_OF(k.code), s);
            EXPECT_EQ(unset(252), ta(252));
        } else {
            EXPECT_EQ(ZV_OK, s);
            EXPECT_EQ(g->iw_logging_info.bus, ta(252));
        }
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    }
    /* Neither logging nor time stamping: nothing made. */
    iw_config_ = bridgedemo_iw();
    ASSERT_TRUE(sys_init(default_context()));
    EXPECT_EQ(ZV_OK, ZVI_IwGlobalInfoCommit(0));
    EXPECT_EQ(0u, global()->iw_logging_info.bus);
    EXPECT_EQ(unset(252), ta(252));
}

TEST_F(IwInit, WredStatisticsListAndPolicerCommit)
{
    ZV_iw_global iw = bridgedemo_iw();
    iw.max_wred_stats = 3;
    iw.policer_param_a = 2; /* 16-entry colour tables */
    ASSERT_TRUE(init_with(iw)) << std::hex << status();
    // The list is built at commit, not at init. Its blocks are 256 bytes each, and the first word
    // of each holds the bus address of the next, with 0 ending the chain after the third.
    ASSERT_EQ(ZV_OK, ZVI_IwWredStatCommit(0));
    const ZVI_iw_wred_stat_block &w = global()->wred_stat_block;
    ASSERT_NE(0u, w.first);
    EXPECT_EQ(0u, w.first % 256);
    EXPECT_EQ(w.first + 256, zvl_be_load32(w.host_offset + w.first));
    EXPECT_EQ(w.first + 512, zvl_be_load32(w.host_offset + w.first + 256));
    EXPECT_EQ(0u, zvl_be_load32(w.host_offset + w.first + 512));

    /* One policer and two colour tables: entries 1 .. 3 free, entry area of
       4 x 64 bytes on virtual bus 23 behind TA 221. */
    ASSERT_EQ(ZV_OK, ZVI_IwPolicerCommit(0));
    const ZVI_iw_policer_block &p = global()->iw_policer_block;
    EXPECT_EQ(1u, p.initialised);
    EXPECT_EQ(1, p.head);
    // One policer and two colour tables make three free entries behind entry 0, hence 1 to 3. The
    // colour tables themselves are numbered from 0, so the tail of their 16-entry list is 1.
    EXPECT_EQ(3, p.tail);
    EXPECT_EQ(1u, p.tables_16.ready);
    EXPECT_EQ(1, p.tables_16.tail);
    EXPECT_EQ(0u, p.tables_64.ready);
    EXPECT_NE(0u, p.tables_16.bus);
    const ZV_U32 area = ZV_U32(base(ZVI_IW_BASE_POLICER_ENTRIES));
    EXPECT_NE(0u, area);
    EXPECT_EQ(0u, area % 64);
    EXPECT_EQ(area, ta(221));
}

TEST_F(IwInit, PolicersStartSoftwareTimeStamps)
{
    struct Case {
        const char *what;
        ZV_U8 mode;
        bool started_before;
        ZV_U32 period; /* what the chip's time stamps run at afterwards; 0: not started */
    };
    // Either policer mode starts the time stamps at period 2500 if they are not running. The last
    // case shows that a period already chosen, 777, is kept.
    const Case cases[] = {
        {"policer mode 1", 1, false, 2500},
        {"policer mode 2", 2, false, 2500},
        {"no policers", 0, false, 0},
        {"time stamps already running", 1, true, 777},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_iw_global iw = bridgedemo_iw();
        iw.policer_mode = c.mode;
        ZV_context ctx = default_context();
        // Interworking is left out of system init so that the time stamps can be seen stopped, or
        // started by hand, before ZVI_IwGlobalInit runs.
        ctx.iw_data = nullptr;
        ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
        EXPECT_EQ(0u, ZVI_SwTimestampIsInitialized(0));
        if (c.started_before) {
            const ZV_feature_sw_timestamp ts{777};
            ASSERT_EQ(ZV_OK, ZVI_SwTimestampInit(0, &ts));
        }
        iw_config_ = iw;
        ASSERT_EQ(ZV_OK, ZVI_IwGlobalInit(0, &iw_config_));
        EXPECT_EQ(c.period != 0, ZVI_SwTimestampIsInitialized(0) == 1);
        if (const ZVI_sw_timestamp *ts = zvi::find<zvi::slot::SwTimestamp>(0); ts && c.period) {
            EXPECT_EQ(c.period, ts->period);
        }
        // Rebuilds the whole fixture between cases, so that time stamps started in one case are
        // not still running at the start of the next.
        TearDown();
        SetUp();
    }
}

// The other tests call single commit steps directly; this one runs the whole commit over
// bridgedemo's record, so it also covers their order.
TEST_F(IwInit, CommitRunsWithBridgedemosRecord)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
}

/* ---- helpers of system create and delete -------------------------------------- */

TEST_F(IwInit, BridgePortPoolOfASystem)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    const ZV_handle system = 0x40200000u; /* type 2, index 0 */
    ZV_iw_sys_bridging cfg{};
    cfg.max_bridge_ports = 3;
    ASSERT_EQ(ZV_OK, ZVI_IwSystemPortsAlloc(system, &cfg));
    // A reference into the system's record, so the checks after the delete see the same pool being
    // emptied. Three ports are linked 0, 1, 2, and 0xFFFFFFFF ends the chain.
    const ZVI_iw_bport_pool &pool = ZVI_RegistryIwBridging(0, 0)->bports;
    EXPECT_EQ(1u, pool.initialised);
    EXPECT_EQ(0, pool.head);
    EXPECT_EQ(2, pool.tail);
    EXPECT_EQ(1u, pool.ports[0].next_free);
    EXPECT_EQ(0xFFFFFFFFu, pool.ports[2].next_free);
    EXPECT_EQ(ZV_OK, ZVI_IwSystemPortsDelete(system));
    EXPECT_EQ(nullptr, pool.ports);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZVI_IwSystemPortsAlloc(0x40200001u, &cfg)) << "one bridging system";
    EXPECT_EQ(ZV_OK, ZVI_IwSystemPortsAlloc(0x40300000u, &cfg)) << "MPLS: no table";
}

TEST_F(IwInit, EmptyHashChecksCountDirectEntries)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    const ZV_handle system = 0x40200000u;
    ZVI_iw_bridging &b = *ZVI_RegistryIwBridging(0, 0);
    b.fdb_size_code = 0;
    // This value means that the system has no member-set hash, so the check for it has nothing to
    // scan and reports empty.
    b.member_set_size_code = ZVI_IW_NO_HASH;
    ZV_U32 bus = 0;
    uintptr_t host = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, ZVI_HashEntriesGet(0), &bus, &host, 1));
    b.fdb_hash = bus | 0;
    EXPECT_EQ(ZV_OK, ZVI_IwCheckForwardingHash(0, system));
    EXPECT_EQ(ZV_OK, ZVI_IwCheckMembersetHash(0, system)) << "no member-set hash";
    struct Case {
        const char *name;
        ZV_U16 tag;
    };
    for (const Case &k : {Case{"a pointer bucket", ZVI_HASH_MAC_POINTER}, Case{"one entry held directly", 0x0203}}) {
        SCOPED_TRACE(k.name);
        // Bucket 31 begins at byte 31 x 16 = 496, so a check that looks only at the first buckets
        // would miss it. Any tag other than 0 makes the system count as not empty, whether the
        // bucket points to a list or holds one entry itself.
        zvl_be_store16(host + 31 * 16 + ZVI_HASH_OFF_TAG, k.tag);
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZVI_IwCheckForwardingHash(0, system));
        // Clears the tag so that the next case, and the final check after the loop, start from an
        // empty table again.
        zvl_be_store16(host + 31 * 16 + ZVI_HASH_OFF_TAG, 0);
    }
    EXPECT_EQ(ZV_OK, ZVI_IwCheckForwardingHash(0, system));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZVI_IwCheckForwardingHash(0, 0x40200001u));
}

/* ---- multi-buffer chaining ------------------------------------------------------- */

TEST_F(IwInit, MultiBufferChainingBytesReachTheFirmwareBlock)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZV_pool_buffer_data d{4, 0, 128, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
    ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
    ZV_qnode_iwq cfg{0, 10, pool};
    const ZV_handle a = ZV_QNodeCreate(0, ZV_QNODE_IW, &cfg);
    const ZV_handle b = ZV_QNodeCreate(0, ZV_QNODE_IW, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b));

    struct Case {
        const char *name;
        ZV_U32 chip;
        ZV_iw_mbc_feature_init record;
    };
    // Clears bits 25 to 20 of the handle and sets them to 1. Index and chip stay those of a real
    // node, so only the kind can cause the refusal.
    const ZV_handle host_kind = (a & ~0x03F00000u) | (1u << 20); /* the same node as if of kind 1 */
    // Each record breaks one condition. The third replaces the 18 low index bits with 7, and the
    // last sets bit 18, which moves the node to chip 1.
    for (const Case &k : {Case{"first not a queue node", 0, {pool, b}},
                          Case{"second of another kind", 0, {a, host_kind}},
                          Case{"beyond the node table", 0, {a, (b & ~0x3FFFFu) | 7}},
                          Case{"a node on another chip", 0, {a, b | (1u << 18)}}}) {
        SCOPED_TRACE(k.name);
        ZV_iw_mbc_feature_init r = k.record;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZVI_IwMbcFeatureInit(k.chip, &r));
    }
    // The null record shows that the chip number is checked before the record is read.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZVI_IwMbcFeatureInit(4, nullptr));
    EXPECT_EQ(0u, ZVI_RegistryGlobalLockGet()->iw_mbc);

    /* The chip word is read as a handle carries the chip (bits 19-18), as
       every other feature reads it: a word with other bits set is chip 0. */
    ZV_iw_mbc_feature_init r{a, b};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0x24000003u, 31, &r));
    EXPECT_EQ(1u, ZVI_RegistryGlobalLockGet()->iw_mbc);
    // The feature init only records the request; the firmware block is checked after commit.
    ASSERT_TRUE(commit()) << std::hex << status();
    const uintptr_t block = zvi::find<zvi::slot::DpsGlobal>(0)->block;
    ASSERT_NE(0u, block);
    const ZV_U8 pool_index = static_cast<ZV_U8>(pool & 0x3FFFFu);
    // The five bytes from offset 52 of the block. The buffer size is given in units of 64 bytes,
    // so 128 becomes 2, and the pool appears as the low 18 bits of its handle cut to one byte.
    const ZV_U8 expect[5] = {255, pool_index, 255, 128 / 64, pool_index};
    for (ZV_U32 i = 0; i < 5; i++)
        EXPECT_EQ(expect[i], zvl_be_load8(block + 52 + i)) << i;
}

/* ---- IW global statistics ---------------------------------------------------------- */

class IwStatistics : public IwInit {
protected:
    // Host address of the port's 32-byte entry in the SERST. The index is the hardware id looked
    // up for the port, not the port number. Commit has to run first, since the host port's id
    // depends on its TGU.
    uintptr_t entry(ZV_U32 port)
    {
        ZV_U32 id = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwDeviceIwGlobalStatisticsOffset(port, 0, &id));
        return base(ZVI_IW_BASE_SERST + 1) + id * 32;
    }
    static constexpr ZV_handle kPort0 = 0x0C400026u; /* the host port: its transmit TGU gives the entry */
};

TEST_F(IwStatistics, SixteenBitCountersExtendAcrossWraps)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status(); /* the host port's TGU is known */
    const uintptr_t e = entry(38);
    ZV_iw_global_stats stats{};
    zvl_be_store16(e + 26, 0xFFF0);
    zvl_be_store16(e + 30, 5);
    zvl_be_store16(e + 2, 0xFFFF);
    zvl_be_store32(e + 4, 0x89ABCDEFu);
    // The first reading starts from a zeroed record, so the raw 16-bit values come through as they
    // are. counter_4 is 32 bits wide on the chip and is copied whole.
    ASSERT_EQ(ZV_OK, ZV_IwStatistics(kPort0, &stats));
    EXPECT_EQ(0u, stats.denied_packets[0]);
    EXPECT_EQ(0xFFF0u, stats.denied_packets[1]);
    EXPECT_EQ(0x89ABCDEFu, stats.counter_4[1]);

    zvl_be_store16(e + 26, 0x0010); /* wrapped once: 32 more */
    zvl_be_store16(e + 2, 0x0000);
    ASSERT_EQ(ZV_OK, ZV_IwStatistics(kPort0, &stats));
    // 0x0010 is below the low half 0xFFF0 read before, so one wrap is assumed: 0xFFF0 + 0x20 =
    // 0x10010. An unchanged counter adds nothing, which is why the underrun stays 5. Two wraps
    // between readings could not be told from one, so reading must keep pace with the counters.
    EXPECT_EQ(0x10010u, stats.denied_packets[1]);
    EXPECT_EQ(0x10000u, stats.counter_3[1]);
    EXPECT_EQ(5u, stats.bg_fbp_underrun[1]);

    /* A carry into the high half. */
    stats.denied_packets[0] = 0;
    stats.denied_packets[1] = 0xFFFFFFF0u;
    // The pair is one 64-bit count, high word first. From 0xFFF0 to 0x0001 is 0x11 more, so
    // 0xFFFFFFF0 becomes 0x1_00000001 and the carry has to reach element 0.
    ZVI_IwStat16Merge(stats.denied_packets, 0x0001);
    EXPECT_EQ(1u, stats.denied_packets[0]);
    EXPECT_EQ(0x00000001u, stats.denied_packets[1]);

    /* The reset clears the record and the chip entry. */
    ASSERT_EQ(ZV_OK, ZV_IwStatisticsReset(kPort0, &stats));
    EXPECT_EQ(0u, stats.denied_packets[1] | stats.counter_4[1]);
    for (ZV_U32 w = 0; w < 8; w++)
        EXPECT_EQ(0u, zvl_be_load32(e + 4 * w));
}

TEST_F(IwStatistics, Refusals)
{
    ZV_iw_global_stats stats{};
    // This call comes before system init on purpose: an uninitialised registry is reported before
    // the handle is looked at.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwStatistics(kPort0, &stats));
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwStatistics(0x08000000u, &stats));      /* a channel */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwStatisticsReset(0x08000000u, &stats)); /* a channel */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PROTOCOL), ZV_IwStatisticsReset(0x3C000001u, &stats)); /* a bundle */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PORT), ZV_IwStatistics(0x0C100027u, &stats));          /* port 39 */
    /* TDM port 4's serial 44 has the hardware id 96, past the table's 96
       entries: the port has no entry. */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwStatistics(0x0C200004u, &stats));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwStatisticsReset(0x0C200004u, &stats));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZV_IwStatistics(kPort0, nullptr));
}

/* The firmware counts a port's frames in the entry of its receive serial's
   hardware id (the profile the commit gave the serial), not of its serial
   number: the statistics read what it counted there. */
TEST_F(IwStatistics, APortReadsWhatTheFirmwareCountsByItsSerialsHardwareId)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_U32 serial = 76 + global()->iw_tx_channels.tgu; /* the host port's: its transmit TGU's */
    const ZV_U32 hw_id = zvi::find<zvi::slot::Sa>(0)->serial_profile[serial];
    ASSERT_LT(hw_id, 96u);
    ASSERT_NE(serial, hw_id) << "the two numbers must differ for the test to tell";

    zsim::IwGlobalStats firmware(chip);
    firmware.attach(bus_of(11));
    // Different counts go into the two entries, so the result names the entry that was read: 3 for
    // the hardware id, 5 for the serial number.
    ASSERT_TRUE(firmware.deny(hw_id, 3));
    ASSERT_TRUE(firmware.deny(serial, 5)); /* another serial's entry */
    ZV_iw_global_stats stats{};
    ASSERT_EQ(ZV_OK, ZV_IwStatistics(kPort0, &stats));
    EXPECT_EQ(3u, stats.denied_packets[1]);
    ASSERT_EQ(ZV_OK, ZV_IwStatisticsReset(kPort0, &stats));
    // One frame after the reset must read as 1. A reset that left the chip entry alone would give
    // 4.
    ASSERT_TRUE(firmware.deny(hw_id));
    ASSERT_EQ(ZV_OK, ZV_IwStatistics(kPort0, &stats));
    EXPECT_EQ(1u, stats.denied_packets[1]);
    EXPECT_FALSE(firmware.deny(96)) << "a TDM serial's id has no entry";
}

TEST_F(IwStatistics, WithoutTheStatisticsTableNothingIsTouched)
{
    // Feature 188 has to go as well, or its extra aggregation would bring the statistics table
    // back.
    without_feature(ZVI_IW_FEATURE_EXTRA_AGG);
    ZV_iw_global iw = bridgedemo_iw();
    iw.max_aggs = 0;
    ASSERT_TRUE(init_with(iw)) << std::hex << status();
    ZV_iw_global_stats stats{};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwStatistics(kPort0, &stats));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwStatisticsReset(kPort0, &stats));
    /* The reset of a port create has nothing to clear. */
    const ZVI_module_ops *iw_row = ZVI_Module(ZVI_MODULE_IW);
    ASSERT_NE(nullptr, iw_row);
    ASSERT_NE(nullptr, iw_row->services.iw_port_statistics_reset);
    // The same lack of a table is an error for the public calls above but success for this
    // service, so creating a port does not fail on a chip without statistics.
    EXPECT_EQ(ZV_OK, iw_row->services.iw_port_statistics_reset(0, 0));
}

} // namespace
