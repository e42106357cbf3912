// IMA groups: the create's checks, handle and index reuse, the 4-KB block
// against its formulas, the ASU loop limit, the operations' commands,
// reconfiguration, the group device's modify, and the reassembly time-out
// bit of the channels on a group.
#include <cstring>

#include "ima/ima_fixture.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/scheduler/zvi_tpt.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_ras.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/ima/zvi_ima_common_data.h"
#include "support/error_capture.h"
#include "zdrv_atm_channel.h"
#include "zdrv_channel.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_upi.h"
#include "zdrv_upi_atm.h"
#include "zsim_tgu.h"

namespace {

class ImaGroupTest : public ImaTest {
protected:
    ZV_handle make_group()
    {
        ZV_ima_group c = group_config();
        return ZV_ImaGroupCreate(system(), &c);
    }
    /* Up with room for hierarchical shaping; rate tables go on the internal
       bus (virtual bus 9 here), which no free can give back. */
    void up_with_internal_rate_tables()
    {
        atm_global_.hier_groups = 4;
        ASSERT_TRUE(up());
        ASSERT_EQ(2u, ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 9)) << "the internal bus";
    }
    /* Groups made from now on are shaped hierarchically (shaping group 5). */
    void shape_new_groups()
    {
        atm_device_.shaping_mode = 1;
        atm_device_.shaping_group = 5;
    }
    /* Group 0 shaped hierarchically with a rate table no free can give
       back, and one link; *g is the group. */
    void make_unfreeable_shaped_group_with_link(ZV_handle *g)
    {
        ASSERT_NO_FATAL_FAILURE(up_with_internal_rate_tables());
        shape_new_groups();
        *g = make_group();
        ASSERT_EQ(group_handle(0), *g);
        ZV_ima_link l = link_config();
        ASSERT_EQ(link_handle(0), ZV_ImaLinkAdd(*g, device(0), device(0), &l));
    }
    /* The commit lays out the TDM port group's PHY tables for the lines of the TDM ports; the test
       lays them out for the IMA PHYs too (32-byte counters, 64-byte external entries) and returns
       the external table. */
    uintptr_t tdm_tables_for_ima_phys()
    {
        const ZV_U32 entries = ima().phy_base + 4u;
        const uintptr_t counters = ZVI_host_malloc(0, 11, entries * 32u, 32);
        const uintptr_t ext = ZVI_host_malloc(0, 11, entries * 64u, 64);
        if (!counters || !ext)
            return 0;
        ZVI_atm_group &pg = atm()->group[4];
        pg.phy_stats = {ZVI_get_zelbus_from_host(0, 11, counters), counters};
        pg.phy_ext_stats = {ZVI_get_zelbus_from_host(0, 11, ext), ext};
        pg.ext_stats = 1;
        atm()->phy_count[4] = entries;
        return ext;
    }
    /* The last command posted to group g. */
    static std::uint32_t last_command(ZV_U32 g)
    {
        const ZV_U32 w = ima().groups[g].write_index;
        return slot_word(g, (w + 31) % 32);
    }
};

TEST_F(ImaGroupTest, CreateRefusals)
{
    ASSERT_TRUE(up());
    const struct {
        const char *what;
        std::function<void(ZV_ima_group &)> tweak;
        ZV_U32 code;
    } cases[] = {
        {"version 2", [](ZV_ima_group &c) { c.version = 2; }, ZV_ERR_IMA_ILLEGAL_VERSION},
        {"alternative 1.0 on 1.1", [](ZV_ima_group &c) { c.flags = ZV_IMA_GROUP_FLAG_ALT_1_0; },
         ZV_ERR_IMA_ILLEGAL_ALT_1_0_CONFIGURATION},
        {"clock 2", [](ZV_ima_group &c) { c.tx_clock = 2; }, ZV_ERR_IMA_ILLEGAL_TX_MODE},
        {"symmetry 3", [](ZV_ima_group &c) { c.symmetry = 3; }, ZV_ERR_IMA_ILLEGAL_SYMMETRY},
        {"minimum 33", [](ZV_ima_group &c) { c.min_tx_links = c.min_rx_links = 33; }, ZV_ERR_IMA_ILLEGAL_MIN_LINKS},
        {"symmetric 4/3", [](ZV_ima_group &c) { c.min_tx_links = 4, c.min_rx_links = 3; },
         ZV_ERR_IMA_ILLEGAL_TX_RX_LINKS},
        {"frame length 4", [](ZV_ima_group &c) { c.frame_length = 4; }, ZV_ERR_PARAMETER},
        {"gamma 9", [](ZV_ima_group &c) { c.gamma = 9; }, ZV_ERR_PARAMETER},
        {"no ATM device", [](ZV_ima_group &c) { c.atm_device = nullptr; }, ZV_ERR_CONFIG},
        {"no whole microsecond", [](ZV_ima_group &c) { c.cell_period = 0xFFFF; }, ZV_ERR_IMA_ILLEGAL_CELL_PERIOD},
        {"delay above the system's", [](ZV_ima_group &c) { c.max_delay = 26; }, ZV_ERR_IMA_ILLEGAL_MAX_DELAY},
    };
    for (const auto &k : cases) {
        ZV_ima_group c = group_config();
        k.tweak(c);
        EXPECT_EQ(err(k.code), ZV_ImaGroupCreate(system(), &c)) << k.what;
    }
    ZV_ima_atm_device mode2{0, 0, 0, 2, 0, 0};
    ZV_ima_group c = group_config();
    c.atm_device = &mode2;
    EXPECT_EQ(err(ZV_ERR_BAD_LOOKUP_MODE), ZV_ImaGroupCreate(system(), &c));
    c = group_config();
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaGroupCreate(group_handle(0), &c)) << "a group handle is no system";
    EXPECT_EQ(0u, ima().group_set[0]) << "no refusal took a group";
}

TEST_F(ImaGroupTest, CreateBeforeTheCommitIsRefused)
{
    ASSERT_TRUE(init());
    ZV_ima_system s = system_config();
    ASSERT_EQ(system(), ZV_ImaSystemCreate(0, &s));
    EXPECT_EQ(err(ZV_ERR_IMA_SYS_COMMIT_NOT_DONE), make_group()) << "the engine memory is not laid out yet";
}

TEST_F(ImaGroupTest, HandlesIndicesAndTheDevice)
{
    ASSERT_TRUE(up());
    const ZV_handle g0 = make_group(), g1 = make_group();
    EXPECT_EQ(0x50000000u | 4u << 20 | 1437u, g0);
    EXPECT_EQ(g0 + 1, g1);
    const ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, 1437);
    ASSERT_NE(nullptr, e->object) << "the group device is in the device table";
    EXPECT_EQ(ZVI_DEV_IMA_GROUP, static_cast<const ZVI_device_record *>(e->object)->type);
    EXPECT_EQ(0xC0000000u, ima().group_set[0]);
    EXPECT_EQ(0xC0000000u, word(ima().global, 8));
    EXPECT_EQ(0xC0000000u, word(ima().global, 2760));
    ASSERT_EQ(ZV_OK, ZV_ImaGroupDelete(system(), g0));
    EXPECT_EQ(0x40000000u, word(ima().global, 8));
    EXPECT_EQ(nullptr, ZVI_RegistryResourceEntryGet(0, 1437)->object);
    EXPECT_EQ(err(ZV_ERR_IMA_GROUP_NOT_INITIALIZED), ZV_ImaGroupStartup(g0));
    EXPECT_EQ(g0, make_group()) << "index 0 is taken again";
    ZV_handle h = 0;
    ASSERT_EQ(ZV_OK, ZV_ImaGroupHandle(system(), 1, &h));
    EXPECT_EQ(g1, h);
    EXPECT_EQ(err(ZV_ERR_IMA_ILLEGAL_N_GROUPS), ZV_ImaGroupHandle(system(), 4, &h));
    const ZV_handle third = make_group();
    const ZV_handle fourth = make_group();
    EXPECT_EQ(third + 1, fourth);
    EXPECT_EQ(err(ZV_ERR_IMA_OUT_OF_GROUPS), make_group());
}

/* An IMA group is an ATM device: AAL5 channels of both directions are
   created on it (here a group in table mode, VCI 40 of VPI 1 in its range)
   and name it as their device. */
TEST_F(ImaGroupTest, AtmChannelsAreCreatedOnAGroup)
{
    static const ZV_ima_vc_range kRange[] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    ZV_handle qnode = 0;
    ASSERT_TRUE(up([&qnode](ZV_ima_system &c) {
        c.vc_range_list_count = 1, c.vc_range_lists = kRange;
        ZV_pool_ring_data rings{16, 8, 1, 0};
        ZV_pool_buffer_data buffers{64, 0, 1536, 0, 3, 0};
        ZV_qnode_hostq q{ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers), ZV_PoolCreate(0, ZV_POOL_RING_16, &rings),
                         0};
        qnode = ZV_QNodeCreate(0, 1, &q);
    }));
    ASSERT_FALSE(ZV_ERROR_P(qnode)) << std::hex << qnode;
    atm_device_.lookup_mode = 0;
    ZV_ima_group gc = group_config();
    gc.vc_ranges = kRange;
    const ZV_handle g = ZV_ImaGroupCreate(system(), &gc);
    ASSERT_EQ(group_handle(0), g);
    ZV_atm_shaping_unshaped unshaped{1};
    for (const ZV_U16 direction : {ZV_U16{0}, ZV_U16{1}}) {
        SCOPED_TRACE(direction);
        ZV_ch_aal5 c{};
        c.vpi = 1, c.vci = 40;
        c.max_sdu = 1500;
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping = &unshaped;
        c.hier_group = ZV_ATM_NO_HIER_GROUP;
        const ZV_handle ch = ZV_ChannelCreate(0x77, g, qnode, direction, ZV_CHANNEL_AAL5, &c);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        EXPECT_EQ(direction ? ZVI_HANDLE_TX_CHANNEL : ZVI_HANDLE_RX_CHANNEL, zvi::handle_class(ch));
        EXPECT_EQ(ZVI_CH_AAL5, zvi::handle_subtype(ch));
        ZV_U32 device = 0;
        ASSERT_EQ(ZV_OK, ZV_ChannelStatus(ch, ZV_CHANNEL_STATUS_DEVICE, &device));
        EXPECT_EQ(g, device);
    }
}

/* The ATM calls that address a channel's port by its thread-arbiter base
   reach an IMA group's port: the base of the IMA system's interface (the
   TDM lines here, base 8). */
TEST_F(ImaGroupTest, AGroupsPortHasTheInterfacesThreadArbiterBase)
{
    ASSERT_TRUE(up());
    const ZV_handle g = make_group();
    ASSERT_FALSE(ZV_ERROR_P(g));
    ZV_U32 base = 0xDEAD;
    ASSERT_EQ(ZV_OK, ZVI_AtmPortTaBaseGet(0, zvi::handle_index(g), &base));
    EXPECT_EQ(8u, base);
}

TEST_F(ImaGroupTest, BlockAgainstItsFormulas)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(group_handle(0), make_group());
    const uintptr_t b = block(0);
    const ZVI_ima_system &s = ima();
    /* The cell period in the engine's clock: the system's cell-period scale
       (9,914,309 on the simulated chip's 450-MHz clock) times the group's
       220-us period (16.16), >> 28. */
    const ZV_U32 t = 532506u;
    for (ZV_U32 off : {12u, 16u, 48u, 104u, 124u, 128u, 1308u, 1312u, 1316u, 1320u})
        EXPECT_EQ(t, word(b, off)) << off;
    /* M = 128 (k = 2): s = 64 - 16 = 48; common clock */
    EXPECT_EQ(127u | 48u << 16 | 48u << 8, word(b, 24));
    EXPECT_EQ((s.phy_base + 0u) | 2u << 16, word(b, 28));
    EXPECT_EQ(0x2000001Fu, word(b, 36));
    EXPECT_EQ(1u << 24 | 1u << 16, word(b, 56));
    EXPECT_EQ(7u << 16 | 3u << 14 | 1u << 10, word(b, 60)) << "group 0, IMA ID 7, symmetric, version 1.1";
    EXPECT_EQ((28160u / 220u) >> 7, word(b, 72));
    EXPECT_EQ(2u << 24 | ZV_U32{s.shift} << 16 | s.mask, word(b, 80));
    EXPECT_EQ(0x02000000u, word(b, 84));
    EXPECT_EQ(127u, word(b, 112));
    EXPECT_EQ((128u * 128u - 1) << 16 | 64u * 128u, word(b, 116));
    EXPECT_EQ(ZV_U32{s.shift} << 16, word(b, 140));
    EXPECT_EQ(ZV_U32{20u * 1000u / 220u} << 16 | s.mask, word(b, 156));
    EXPECT_EQ(32u, word(b, 184)) << "one receive link is enough";
    EXPECT_EQ(7u << 16 | 0x100u, word(b, 188));
    EXPECT_EQ(1u << 30 | (~0x1410u & 0x3FFFFFFFu), word(b, 200)) << "event queue 1, only 0x1410 reported";
    /* ICP template and filler */
    EXPECT_EQ(0x0000000Bu, word(b, 504));
    EXPECT_EQ(0x03800000u, word(b, 508)) << "OAM label of 1.1, ICP cell";
    EXPECT_EQ(0x07000000u | 7u << 8 | 2u, word(b, 512));
    EXPECT_EQ(0x20000000u, word(b, 516)) << "common transmit clock";
    EXPECT_EQ(0x03006A6Au, word(b, 612));
    EXPECT_EQ(0x100u, word(b, 608 + 52));
    /* queue */
    EXPECT_EQ(0x40000000u, word(b, 1296));
    /* time table: entry (n - 1) * 4 + k */
    EXPECT_EQ(549683u, word(b, 1324)) << "M 32, one link: t x 1,082,401 >> 20";
    EXPECT_EQ(16706u, word(b, 1324 + 4 * (31 * 4 + 3)))
        << "M 256, 32 links";
    /* synchronisation: alpha 2, beta 2, gamma 1 patched, the rest as delivered */
    EXPECT_EQ(zvi_ima_iefsm_table[0], word(b, 1836));
    EXPECT_EQ(7u << 4 | 4u, word(b, 1840));
    EXPECT_EQ(6u << 8 | 6u << 12 | 9u, word(b, 2108));
    EXPECT_EQ(6u << 8 | 6u << 12 | 0x6Bu, word(b, 2288));
    EXPECT_EQ((32768u - (3u << 8)) << 16 | 2u, word(b, 2428));
    EXPECT_EQ(6u << 12 | 0x6Bu, word(b, 2580));
    EXPECT_EQ(0x6Bu, word(b, 2592));
}

TEST_F(ImaGroupTest, AsuLoopLimitOfThreeLinks)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(group_handle(0), make_group());
    ZVI_ima_group &g = ima().groups[0];
    g.tx_count = 3;
    ZVI_ImaSetAsuLoopLimit(&ima(), &g);
    const uint64_t v = 210ull << 16;
    EXPECT_EQ(static_cast<ZV_U32>(((v * ima().ts_clock) >> 32) >> 4), word(block(0), 204));
    g.cell_period = 0x90000; /* below 0xA0000: no loop */
    ZVI_ImaSetAsuLoopLimit(&ima(), &g);
    EXPECT_EQ(0u, word(block(0), 204));
}

TEST_F(ImaGroupTest, OperationsPostTheirCommands)
{
    ASSERT_TRUE(up());
    const ZV_handle g = make_group();
    engine().stall(true);
    ASSERT_EQ(ZV_OK, ZV_ImaGroupModifyScci(g, 0x40000012u));
    EXPECT_EQ(0x8D000000u | 0x12u << 12 | 2u, last_command(0));
    EXPECT_EQ(err(ZV_ERR_IMA_INVALID_SCCI_MODIFIER), ZV_ImaGroupModifyScci(g, 0x100));
    ASSERT_EQ(ZV_OK, ZV_ImaGroupStartup(g));
    EXPECT_EQ(0x80000000u | 16u << 12, last_command(0));
    EXPECT_EQ(1u, ima().groups[0].lasr_state);
    ASSERT_EQ(ZV_OK, ZV_ImaGroupInhibit(system(), g));
    EXPECT_EQ(0x86000000u, last_command(0));
    EXPECT_EQ(1u, ima().groups[0].inhibited);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaGroupUninhibit(0x50040028u, g)) << "a system handle of another chip";
    ASSERT_EQ(ZV_OK, ZV_ImaGroupUninhibit(system(), g));
    EXPECT_EQ(0u, ima().groups[0].inhibited);
    ASSERT_EQ(ZV_OK, ZV_ImaGroupLasr(system(), g, 0x30000000u, 1));
    EXPECT_EQ(0x80000000u | 144u << 12, last_command(0));
    EXPECT_EQ(0x30000000u, word(block(0), 924 + 12 * ((ima().groups[0].write_index + 31) % 32) + 4));
    EXPECT_EQ(0x30000000u, ima().groups[0].lasr_links & 0x30000000u);
    ASSERT_EQ(ZV_OK, ZV_ImaGroupTestEnd(g));
    EXPECT_EQ(0x89000000u | 255u << 12 | 255u, last_command(0));
    EXPECT_EQ(err(ZV_ERR_IMA_LINK_NOT_INITIALIZED), ZV_ImaGroupTest(g, link_handle(255), 3));

    ASSERT_EQ(ZV_OK, ZV_ImaGroupEventEnable(g, 0x00000003u));
    EXPECT_EQ(1u << 30 | (~0x1413u & 0x3FFFFFFFu), word(block(0), 200));
    ASSERT_EQ(ZV_OK, ZV_ImaGroupEventEnable(g, 0));
    EXPECT_EQ(1u << 30 | (~0x1410u & 0x3FFFFFFFu), word(block(0), 200));
}

TEST_F(ImaGroupTest, Reconfigure)
{
    ASSERT_TRUE(up());
    const ZV_handle g = make_group();
    engine().stall(true);
    ZV_ima_group_reconfig none;
    std::memset(&none, 0xFF, sizeof none);
    none.flags = ZV_IMA_NONE, none.cell_period = ZV_IMA_NONE;
    ASSERT_EQ(ZV_OK, ZV_ImaGroupReconfigure(g, &none));
    EXPECT_EQ(0u, ima().groups[0].write_index) << "nothing given, nothing posted";

    ZV_ima_group_reconfig r = none;
    r.alpha = 1;
    ASSERT_EQ(ZV_OK, ZV_ImaGroupReconfigure(g, &r));
    EXPECT_EQ(7u << 8 | 6u << 12 | 9u, word(block(0), 2108)) << "the new alpha with the kept beta";
    EXPECT_EQ(7u << 8 | 6u << 12 | 0x0Bu, word(block(0), 2568));
    r = none;
    r.beta = 6;
    EXPECT_EQ(err(ZV_ERR_PARAMETER), ZV_ImaGroupReconfigure(g, &r));
    r = none;
    r.gamma = 3;
    ASSERT_EQ(ZV_OK, ZV_ImaGroupReconfigure(g, &r));
    EXPECT_EQ(0x7E000002u - (3u << 24), word(block(0), 2428));
    EXPECT_EQ(5u << 4 | 6u, word(block(0), 1968));

    r = none;
    r.min_tx_links = 3;
    EXPECT_EQ(err(ZV_ERR_IMA_ILLEGAL_TX_RX_LINKS), ZV_ImaGroupReconfigure(g, &r)) << "a symmetric group";
    r.min_rx_links = 3;
    ASSERT_EQ(ZV_OK, ZV_ImaGroupReconfigure(g, &r));
    EXPECT_EQ(3u << 24 | 3u << 16, word(block(0), 56));
    EXPECT_EQ(0x8A000000u, slot_word(0, 0));

    r = none;
    r.tx_clock = 0;
    ASSERT_EQ(ZV_OK, ZV_ImaGroupReconfigure(g, &r));
    EXPECT_EQ(0u, word(block(0), 36));
    r = none;
    r.frame_length = 4;
    EXPECT_EQ(err(ZV_ERR_PARAMETER), ZV_ImaGroupReconfigure(g, &r));
}

TEST_F(ImaGroupTest, ReconfigureResetsTheGroup)
{
    ASSERT_TRUE(up());
    const ZV_handle g = make_group();
    static ZV_U32 resets, group;
    resets = 0, group = 99;
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_EVENT_IMA_GROUP_RESET, reinterpret_cast<ZV_callback>(+[](ZV_U32, ZV_U32 gi, ZV_U32) {
                                             resets++, group = gi;
                                         })));
    ZV_ima_group_reconfig r;
    std::memset(&r, 0xFF, sizeof r);
    r.flags = ZV_IMA_NONE, r.cell_period = ZV_IMA_NONE;
    r.ima_id = 9;
    ASSERT_EQ(ZV_OK, ZV_ImaGroupReconfigure(g, &r));
    EXPECT_EQ(1u, resets);
    EXPECT_EQ(0u, group);
    EXPECT_EQ(9u << 16, word(block(0), 60) & 0x00FF0000u) << "the block is set up again";
    EXPECT_EQ(3u, ima().groups[0].lasr_state);
    EXPECT_EQ(0x80000000u | 16u << 12, slot_word(0, 0)) << "start-up after the reset";
    (void)ZV_ControlRegister(ZV_EVENT_IMA_GROUP_RESET, nullptr);
}

TEST_F(ImaGroupTest, DeviceModifyThroughTheGenericCall)
{
    ASSERT_TRUE(up());
    const ZV_handle g = make_group();
    ZV_ima_atm_device a{0, 0, 0, 6, 0, 0};
    ZV_ima_group c = group_config();
    c.atm_device = &a;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(g, 4, &c));
    EXPECT_EQ(0x5u, word(block(0), 152) & 0x5u) << "first and second lookup flags";
    EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), ZV_DeviceModify(g, 1, &c));
    EXPECT_EQ(err(ZV_ERR_HIERARCHICAL_SHAPING_DISABLED), ZV_DeviceModify(g, 2, &c));
    a.lookup_mode = 0;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceModify(g, 4, &c)) << "lookup mode 0 needs bit 3";
    a.lookup_mode = 9;
    EXPECT_EQ(err(ZV_ERR_BAD_LOOKUP_MODE), ZV_DeviceModify(g, 4, &c));
    set_word(block(0), 84, 5 << 8);
    EXPECT_EQ(err(ZV_ERR_IMA_GROUP_NOT_INHIBITED), ZV_DeviceModify(g, 4, &c)) << "an operational group";
    EXPECT_EQ(err(ZV_ERR_IMA_GROUP_NOT_INITIALIZED), ZV_DeviceModify(group_handle(3), 4, &c));
}

/* A modify refused for its range list (a system created without VC ranges
   keeps no copy of any) leaves the group as it was: its lookup control
   word, its lookup flags and mode, and, when the shaping bit comes with
   the lookup bits, its shaping. */
TEST_F(ImaGroupTest, ARefusedDeviceModifyLeavesTheGroupAsItWas)
{
    atm_global_.hier_groups = 4;
    ASSERT_TRUE(up());
    shape_new_groups();
    const ZV_handle g = make_group();
    ASSERT_EQ(group_handle(0), g);
    const ZVI_ima_group_device &d = ima().group_devices[0];
    const ZVI_ima_group_device before = d;
    const ZV_U32 lookup = word(block(0), 152);
    const ZV_ima_vc_range ranges[2] = {{1, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    ZV_ima_atm_device a{1, 77, 5, 0, 0, 0}; /* table lookup (mode 0), shaping parameter 77 */
    ZV_ima_group c = group_config();
    c.atm_device = &a;
    c.vc_ranges = ranges;
    for (ZV_U32 flags : {4u | 8u, 2u | 4u | 8u}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(err(ZV_ERR_ATM_RANGE), ZV_DeviceModify(g, flags, &c));
        EXPECT_EQ(lookup, word(block(0), 152));
        EXPECT_EQ(before.first_lookup, d.first_lookup);
        EXPECT_EQ(before.second_lookup, d.second_lookup);
        EXPECT_EQ(before.third_lookup, d.third_lookup);
        EXPECT_EQ(before.atm.lookup_mode, d.atm.lookup_mode);
        EXPECT_EQ(before.shaping_param, d.shaping_param);
        ASSERT_NE(nullptr, d.atm.head.hier.keys);
        EXPECT_EQ(5u, d.atm.head.hier.keys[0]);
    }
}

TEST_F(ImaGroupTest, ExternalStatisticsNeedThePortGroupsTable)
{
    ASSERT_TRUE(up());
    ZVI_atm_group &pg = atm()->group[4];
    ASSERT_EQ(0u, pg.ext_stats) << "no TDM device asked for external statistics";
    atm_device_.ext_stats = 1;
    EXPECT_EQ(err(ZV_ERR_CONFIG), make_group());
    EXPECT_EQ(0u, ima().group_set[0]) << "the refusal took no group";

    const uintptr_t ext = tdm_tables_for_ima_phys();
    ASSERT_NE(0u, ext);
    const uintptr_t entry = ext + uintptr_t{ima().phy_base} * 64u;
    for (ZV_U32 k = 0; k < 64; k += 4)
        set_word(entry, k, 0xA5A5A5A5u);
    ASSERT_EQ(group_handle(0), make_group());
    for (ZV_U32 k = 0; k < 64; k += 4)
        EXPECT_EQ(0u, word(entry, k)) << "the group PHY's entry is cleared at " << k;
}

TEST_F(ImaGroupTest, AFailedCreateGivesItsShapingRegistrationBack)
{
    ASSERT_TRUE(up());
    /* Hierarchical shaping mode 1 with an empty key list: the registration is taken, then the
       transmit set-up of the group device fails. */
    atm_device_.shaping_mode = 1;
    atm_device_.shaping_group = 0xFFFF;
    EXPECT_TRUE(ZV_ERROR_P(make_group()));
    EXPECT_EQ(0u, ima().group_set[0]);
    EXPECT_EQ(nullptr, ima().group_devices[0].atm.head.hier.keys) << "the registration is freed";
}

/* Lookup control word (+152) bit 17: set only when OAM fault management does
   not run in host mode. The full OAM feature (55) runs it in host mode, the
   reduced one (62) alone in reduced mode; with neither there is no fault
   management, which counts as host mode. */
TEST_F(ImaGroupTest, LookupWordMarksFaultManagementOutsideHostMode)
{
    const struct {
        const char *what;
        std::vector<unsigned> missing;
        ZV_U32 bit17;
    } cases[] = {{"host mode", {}, 0}, {"reduced mode", {55}, 1u << 17}, {"no fault management", {55, 62}, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        missing_ = k.missing;
        ASSERT_TRUE(up());
        ASSERT_EQ(group_handle(0), make_group());
        /* the first receive link writes the word */
        ZV_ima_link l = link_config();
        ASSERT_EQ(link_handle(0), ZV_ImaLinkAdd(group_handle(0), device(0), device(0), &l));
        EXPECT_EQ(k.bit17, word(block(0), 152) & (1u << 17));
        TearDown();
        SetUp();
    }
}

/* A group in table mode (lookup mode 0) resolves VPI/VCI through the VC
   resolution table its create set up: the TDM ports' VPRT entry of its
   virtual PHY, TDI base (16 on the simulated chip) + g, not an entry of
   UPI port 0's tables or of a TDM port. */
TEST_F(ImaGroupTest, TableModeGroupsResolveThroughTheirOwnVcTable)
{
    static const ZV_ima_vc_range kRange[] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    ASSERT_TRUE(up([](ZV_ima_system &c) { c.vc_range_list_count = 1, c.vc_range_lists = kRange; }));
    atm_device_.lookup_mode = 0;
    ZV_ima_group c = group_config();
    c.vc_ranges = kRange;
    ASSERT_EQ(group_handle(0), ZV_ImaGroupCreate(system(), &c));
    ASSERT_EQ(group_handle(1), ZV_ImaGroupCreate(system(), &c));
    ZVI_atm_record *a = atm();
    const ZVI_atm_device &d = ima().group_devices[1].atm;
    EXPECT_EQ(4u, d.lookup_group) << "the TDM ports' lookup group";
    /* its VP and hash keys follow the TDM lines' 0-15 in the group's shared tables */
    EXPECT_EQ(16u + 1u, ZVI_AtmDeviceKey(&d, 0));
    EXPECT_EQ(16u + 1u, ZVI_AtmDeviceKey(&d, 1));

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_OK, ZVI_AtmVpiVciLookUp(0, &d, 1, 40));
    EXPECT_EQ(err(ZV_ERR_VCRANGE), ZVI_AtmVpiVciLookUp(0, &d, 1, 64));
    EXPECT_EQ(err(ZV_ERR_VPRANGE), ZVI_AtmVpiVciLookUp(0, &d, 2, 40));
    ASSERT_EQ(ZV_OK, ZVI_AtmLookupTableInsert(0, a, &d, 1, 40, 5));

    /* VPI 1 is the second level-1 entry; VCI 40 the ninth halfword of its block */
    const uintptr_t vbus12 = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 12);
    const auto channel_at = [&](ZV_U32 phy) {
        const uintptr_t level1 = zvl_be_load32(a->vprt[4] + phy * 8u + 4) + vbus12 + 1 * 8u;
        return zvl_be_load16(zvl_be_load32(level1 + 4) + vbus12 + (40 - 32) * 2u);
    };
    EXPECT_EQ(5u, channel_at(16 + 1)) << "group 1's table";
    EXPECT_EQ(0xFFFFu, channel_at(16 + 0)) << "group 0's table is untouched";
}

/* Hierarchical shaping mode 1 registers the group's shaping-group parameter
   as its one key. */
TEST_F(ImaGroupTest, HierarchicalShapingRegistersTheGroupsKey)
{
    atm_global_.hier_groups = 4; /* hierarchical TPT entries for the groups' keys */
    ASSERT_TRUE(up());
    shape_new_groups();
    ASSERT_EQ(group_handle(0), make_group());
    const ZVI_atm_device_head &h = ima().group_devices[0].atm.head;
    ASSERT_EQ(1u, h.rate_table_length);
    ASSERT_NE(nullptr, h.hier.keys);
    EXPECT_EQ(5u, h.hier.keys[0]);
    EXPECT_EQ(1u, h.hier.rate_table_flag);
    EXPECT_EQ(1u, h.hier_shaping) << "its queues are the groups': the flush follows the rate table";
}

/* ZV_DeviceFlush of a group empties the queues of the group's own shaping
   entry (keyed by the group's index, 1437 + g), or, hierarchically shaped,
   of the entries its rate table names while its own keeps the rate table;
   never the entry of the port key the group record carries (0, a port the
   group does not stand on). A deleted group's handle names no device. */
TEST_F(ImaGroupTest, DeviceFlushEmptiesTheGroupsOwnShapingEntries)
{
    atm_global_.hier_groups = 4;
    ASSERT_TRUE(up());
    constexpr ZV_U32 kMarker = 0x5A5A5A5Au;
    const ZVI_tpt *tpt = ZVI_TptGet(0);
    const auto entry = [&](ZV_U32 key, const ZVI_device_record &d) {
        return ZVI_TptEntryHost(0, ZVI_TptIndexAtm(0, tpt, key, d.phy, d.multi_phy, d.zmux_phy));
    };
    const ZV_handle flat = make_group();
    ASSERT_EQ(group_handle(0), flat);
    const ZVI_device_record &fd = ima().group_devices[0].atm.head.device;
    const uintptr_t own = entry(1437, fd), port0 = entry(0, fd);
    ASSERT_NE(0u, own);
    ASSERT_NE(0u, port0);
    ASSERT_NE(own, port0);
    set_word(own, 36, kMarker);
    set_word(port0, 36, kMarker);
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(flat));
    EXPECT_EQ(0u, word(own, 36)) << "the group's own entry is flushed and cleared";
    EXPECT_EQ(kMarker, word(port0, 36)) << "the port-0 entry belongs to no group";

    shape_new_groups();
    const ZV_handle hier = make_group();
    ASSERT_EQ(group_handle(1), hier);
    const ZVI_atm_device_head &h = ima().group_devices[1].atm.head;
    ASSERT_EQ(1u, h.hier_shaping);
    ASSERT_EQ(1u, h.hier.group_count);
    const uintptr_t own1 = entry(1438, h.device), shaped = ZVI_TptEntryHost(0, h.hier.group_tpt[0]);
    ASSERT_NE(0u, own1);
    ASSERT_NE(0u, shaped);
    const ZV_U32 w0 = word(own1, 0);
    set_word(shaped, 36, kMarker);
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(hier));
    EXPECT_EQ(0u, word(shaped, 36)) << "the shaping group's entry is flushed and cleared";
    EXPECT_EQ(w0, word(own1, 0)) << "the own entry keeps its rate-table words";
    EXPECT_EQ(h.rate_table, word(own1, 4));

    ASSERT_EQ(ZV_OK, ZV_ImaGroupDelete(system(), flat));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceFlush(flat));
}

/* A hierarchically shaped group whose rate table lies on the internal bus
   (virtual bus 9 here) cannot give that table back: its delete answers
   ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE and leaves the group whole (in
   the set and the global words, its key, its device entry, its link). */
TEST_F(ImaGroupTest, ADeleteThatCannotFreeTheRateTableLeavesTheGroupWhole)
{
    ZV_handle g = 0;
    ASSERT_NO_FATAL_FAILURE(make_unfreeable_shaped_group_with_link(&g));
    const ZVI_ima_group &group = ima().groups[0];
    const ZV_U32 tx_links = group.tx_links, rx_links = group.rx_links;
    for (int attempt = 0; attempt < 2; attempt++) {
        SCOPED_TRACE(attempt);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE), ZV_ImaGroupDelete(system(), g));
        EXPECT_EQ(0x80000000u, ima().group_set[0]);
        EXPECT_EQ(0x80000000u, word(ima().global, 8));
        EXPECT_EQ(0x80000000u, word(ima().global, 2760));
        EXPECT_EQ(1u, group.in_use);
        EXPECT_EQ(tx_links, group.tx_links);
        EXPECT_EQ(rx_links, group.rx_links);
        ASSERT_NE(nullptr, ima().group_devices[0].atm.head.hier.keys);
        EXPECT_EQ(5u, ima().group_devices[0].atm.head.hier.keys[0]);
        EXPECT_NE(nullptr, ZVI_RegistryResourceEntryGet(0, 1437)->object);
    }
}

/* The system delete meets the same refusal for such a group and leaves it
   whole as well: in the set with its link, its keys, its shaping groups and
   their TPT entries still taken, its rate table its own. */
TEST_F(ImaGroupTest, ASystemDeleteRefusedForTheRateTableLeavesTheShapingWhole)
{
    ZV_handle g = 0;
    ASSERT_NO_FATAL_FAILURE(make_unfreeable_shaped_group_with_link(&g));
    const ZVI_ima_group &group = ima().groups[0];
    const ZV_U32 rx_links = group.rx_links;
    const ZVI_atm_device_head &h = ima().group_devices[0].atm.head;
    ASSERT_EQ(1u, h.hier.rate_table_flag) << "the group owns a rate table";
    ASSERT_EQ(1u, h.hier.group_count);
    ASSERT_NE(nullptr, h.hier.group_tpt);
    const ZV_U16 entry = h.hier.group_tpt[0];
    const ZVI_tpt *tpt = ZVI_TptGet(0);
    ASSERT_EQ(ZVI_TPT_HIER_USED, tpt->status[entry]);
    const ZV_U32 table = h.rate_table;

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE), ZV_ImaSystemDelete(system()));
    EXPECT_EQ(0x80000000u, ima().group_set[0]);
    EXPECT_EQ(rx_links, group.rx_links);
    EXPECT_EQ(1u, ima().created);
    ASSERT_NE(nullptr, h.hier.keys);
    EXPECT_EQ(5u, h.hier.keys[0]);
    ASSERT_EQ(1u, h.hier.group_count);
    ASSERT_NE(nullptr, h.hier.group_keys);
    EXPECT_EQ(5u, h.hier.group_keys[0]);
    ASSERT_NE(nullptr, h.hier.group_tpt);
    EXPECT_EQ(entry, h.hier.group_tpt[0]);
    EXPECT_EQ(ZVI_TPT_HIER_USED, tpt->status[entry]) << "the group's TPT entry stays taken";
    EXPECT_EQ(1u, h.rate_table_length);
    EXPECT_EQ(1u, h.hier.rate_table_flag);
    EXPECT_EQ(table, h.rate_table);
}

/* The refusal comes from a later group of the set (a pending command slot,
   then a rate table that cannot be given back): the system delete stops
   before it takes any group apart, so the plain group first in the set
   keeps its place and its link. */
TEST_F(ImaGroupTest, ASystemDeleteRefusedByALaterGroupTakesNoGroupApart)
{
    ASSERT_NO_FATAL_FAILURE(up_with_internal_rate_tables());
    const ZV_handle plain = make_group();
    ASSERT_EQ(group_handle(0), plain);
    ZV_ima_link l = link_config();
    ASSERT_EQ(link_handle(0), ZV_ImaLinkAdd(plain, device(0), device(0), &l));
    const ZVI_ima_group &group = ima().groups[0];
    const ZV_U32 rx_links = group.rx_links;
    const ZV_U32 state = ima().links[0].state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX);
    ASSERT_NE(0u, state);
    const auto group_zero_whole = [&] {
        EXPECT_EQ(1u, ima().created);
        EXPECT_EQ(rx_links, group.rx_links);
        EXPECT_EQ(state, ima().links[0].state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX))
            << "the plain group's link still belongs to it";
    };

    /* group 1 with all 32 command slots pending */
    const ZV_handle busy = make_group();
    ASSERT_EQ(group_handle(1), busy);
    engine().stall(true);
    for (ZV_U32 i = 0; i < 32; i++)
        ASSERT_EQ(ZV_OK, ZV_ImaGroupModifyScci(busy, i)) << i;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_IMA_CMD_QUEUE_FULL), ZV_ImaSystemDelete(system()));
    }
    EXPECT_EQ(0xC0000000u, ima().group_set[0]) << "both groups stay in the set";
    group_zero_whole();
    engine().stall(false);
    chip.advance_us(10); /* the engine takes the slots */

    /* group 2 shaped, its rate table on the internal bus */
    shape_new_groups();
    ASSERT_EQ(group_handle(2), make_group());
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE), ZV_ImaSystemDelete(system()));
    }
    EXPECT_EQ(0xE0000000u, ima().group_set[0]) << "the three groups stay in the set";
    group_zero_whole();
}

/* A channel on a group reaches the group's device record until its own
   delete (its hash key, its disable): neither the group's delete nor the
   system's takes the group apart under it, and both go through once the
   channel is gone. */
TEST_F(ImaGroupTest, TheGroupOutlivesItsChannels)
{
    ZV_handle qnode = 0;
    ASSERT_TRUE(up([&qnode](ZV_ima_system &) {
        ZV_pool_ring_data rings{16, 8, 1, 0};
        ZV_pool_buffer_data buffers{64, 0, 1536, 0, 3, 0};
        ZV_qnode_hostq q{ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers), ZV_PoolCreate(0, ZV_POOL_RING_16, &rings),
                         0};
        qnode = ZV_QNodeCreate(0, 1, &q);
    }));
    ASSERT_FALSE(ZV_ERROR_P(qnode)) << std::hex << qnode;
    const ZV_handle g = make_group();
    ASSERT_EQ(group_handle(0), g);
    ZV_ch_aal5 c{};
    c.vpi = 1, c.vci = 40;
    c.max_sdu = 1500;
    const ZV_handle ch = ZV_ChannelCreate(0x77, g, qnode, 0, ZV_CHANNEL_AAL5, &c);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_CHANNELS_EXIST), ZV_ImaGroupDelete(system(), g));
        EXPECT_EQ(err(ZV_ERR_DEVICE_CHANNELS_EXIST), ZV_ImaSystemDelete(system()));
    }
    EXPECT_EQ(1u, ima().groups[0].in_use);
    EXPECT_EQ(1u, ima().created);
    EXPECT_EQ(0x80000000u, ima().group_set[0]) << "the group stays in the set";
    ZV_U32 device = 0;
    ASSERT_EQ(ZV_OK, ZV_ChannelStatus(ch, ZV_CHANNEL_STATUS_DEVICE, &device));
    EXPECT_EQ(g, device);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(ZV_OK, ZV_ImaGroupDelete(system(), g));
    EXPECT_EQ(0u, ima().groups[0].in_use);
}

TEST_F(ImaGroupTest, DeviceStatisticsResetNamesTheSerialOfTheImaTimer)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(group_handle(0), make_group());
    ASSERT_NE(0u, tdm_tables_for_ima_phys());
    const ZV_U32 line = ima().phy_base, t = ima().head.tgu;
    const zsim::Tgu &tgu = chip.block<zsim::Tgu>();
    const size_t logged = tgu.host_commands().size();
    ZV_stats_tdi_atm st{};

    /* Serial 96, the group's first, has no profile in this configuration:
       the reset is refused before anything is cleared. */
    const uintptr_t counters = atm()->group[4].phy_stats.host + uintptr_t{line} * 32u;
    const uintptr_t ext = atm()->group[4].phy_ext_stats.host + uintptr_t{line} * 64u;
    set_word(counters, 12, 1234);
    set_word(ext, 0, 0x5678);
    std::memset(&st, 0x5A, sizeof st);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_INVALID_SERIAL_INDEX), ZV_DeviceStatisticsReset(group_handle(0), &st));
    }
    EXPECT_EQ(1234u, word(counters, 12)) << "the line's counters are kept";
    EXPECT_EQ(0x5678u, word(ext, 0));
    for (size_t k = 0; k < sizeof st; k++)
        ASSERT_EQ(0x5A, reinterpret_cast<const ZV_U8 *>(&st)[k]) << "the caller's record is kept, byte " << k;
    EXPECT_EQ(logged, tgu.host_commands().size()) << "no command";

    /* With a profile of its own (the timer's) the reset goes through. */
    ZVI_sa_registry *sa = zvi::find<zvi::slot::Sa>(0);
    sa->serial_profile[96] = sa->serial_profile[76 + t];
    ASSERT_EQ(ZV_OK, ZV_DeviceStatisticsReset(group_handle(0), &st));
    EXPECT_EQ(0u, word(counters, 12));
    EXPECT_EQ(0u, word(ext, 0));
    ASSERT_EQ(logged + 1, tgu.host_commands().size());
    const auto &cmd = tgu.host_commands().back();
    EXPECT_EQ(0x20000000u | 8u << 19, cmd.command & 0x7FFFFFFFu);
    EXPECT_EQ(line, cmd.data & 0xFFFFu);
    ZV_U32 serial = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwSerialIndex(0, (cmd.data >> 16) & 0xFFu, &serial));
    EXPECT_EQ(76u + t, serial) << "the serial of the IMA engine's first timer";

    zvi::find<zvi::slot::Tgu>(0)->entry[t].owner = 0; /* no TGU of kind 3 left */
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_DeviceStatisticsReset(group_handle(0), &st));

    /* A group handle that names no group names no device. */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceStatistics(group_handle(1), &st));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceStatisticsReset(group_handle(1), &st));
}

/* An IMA system over UPI port 0 in mode 9 (IMA), the port's extension flag
   (interworking extension flag bit 0) given to upi_up(). */
class ImaUpiTest : public ImaTest {
protected:
    ::testing::AssertionResult upi_up(ZV_U32 iw_flags, const ZV_atm_global &g = {},
                                      const std::function<ZV_status()> &before_commit = {})
    {
        if (!AtmTest::up(&g))
            return ::testing::AssertionFailure() << "system init " << std::hex << status();
        upi_limits_.limit[0] = upi_limits_.limit[1] = 8;
        iw_.flags = iw_flags;
        ZV_port_upi c{};
        c.upi_mode = 9;
        c.tx_characteristics = c.rx_characteristics = ZV_UPI_MULTI_PHY;
        c.atm_ext = &upi_atm_;
        c.packet_ext = &packet_;
        c.iw_ext = &iw_;
        if (ZV_handle h = ZV_PortCreate(0, 0, &c); h != 0x0C100000u)
            return ::testing::AssertionFailure() << "UPI port " << std::hex << h;
        ZV_ima_system s = system_config();
        s.port_interface = 0;
        if (ZV_handle h = ZV_ImaSystemCreate(0, &s); h != system())
            return ::testing::AssertionFailure() << "IMA system " << std::hex << h;
        if (before_commit)
            if (ZV_status st = before_commit(); st != ZV_OK)
                return ::testing::AssertionFailure() << "before the commit " << std::hex << st;
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    ZV_port_atm_limits upi_limits_{};
    ZV_port_upi_atm_ext upi_atm_{0, ZVI_UPI_DEFAULT_CLOCK, &upi_limits_, 0, 0, 1, 0};
    ZV_port_pkt_limits pkt_limits_{4, 4, 0, 0, 0};
    ZV_port_upi_packet_ext packet_{0, 0, &pkt_limits_};
    ZV_port_upi_iw_ext iw_{0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};
};

class ImaUpiGroupTest : public ImaUpiTest, public ::testing::WithParamInterface<std::pair<ZV_U32, ZV_U16>> {};

TEST_P(ImaUpiGroupTest, TheFirstGroupSetsTheUpiModeWord)
{
    const auto [flags, word] = GetParam();
    ASSERT_TRUE(upi_up(flags));
    EXPECT_EQ(0u, ima().upi_mode_word);
    ZV_ima_group c = group_config();
    ASSERT_EQ(0x50000000u | 1437u, ZV_ImaGroupCreate(system(), &c)) << "group 0 of UPI port 1";
    EXPECT_EQ(word, ima().upi_mode_word);
}

INSTANTIATE_TEST_SUITE_P(ExtensionFlag, ImaUpiGroupTest,
                         ::testing::Values(std::pair<ZV_U32, ZV_U16>{ZV_UPI_IW_BKGND, 257},
                                           std::pair<ZV_U32, ZV_U16>{0, 1}));

/* The firmware's reassembly time-out timer scans UPI port 0, the IMA
   system's port. A channel on the IMA group keeps the group's own port id
   (1437 + group) in its state word, and its receive entry carries the
   timer's time-out bit only when the timer scans that port id: the scan of
   port 0 leaves the group's AAL5 (word 8 bit 17) and AAL0 (word 8 bit 16)
   receive channels out, at the create as at a modify. */
TEST_F(ImaUpiTest, GroupChannelsAreScannedByTheGroupsPortIdNotByALine)
{
    ZV_atm_global g{};
    g.timeout_mode = ZV_ATM_TIMEOUT_TIMER;
    ZV_handle qnode = 0, line = 0;
    ZV_vp_vc_block ranges[2] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    ASSERT_TRUE(upi_up(0, g, [&qnode, &line, &ranges]() -> ZV_status {
        /* an IMA link device on PHY 0 of the port */
        ZV_device_upi_atm d{1000, 1000000, 0, 0, 0, nullptr, 1, ranges, 0, 0, 0, 255, 0, 0};
        line = ZV_DeviceCreate(0x0C100000u, 0, ZVI_DEV_ATM, &d);
        if (ZV_ERROR_P(line))
            return line;
        ZV_pool_ring_data rings{8, 8, 1, 0};
        ZV_pool_buffer_data buffers{32, 0, 2000, 0, 3, 0};
        ZV_qnode_hostq q{ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers), ZV_PoolCreate(0, ZV_POOL_RING_16, &rings), 0};
        qnode = ZV_QNodeCreate(0, 1, &q);
        if (ZV_ERROR_P(qnode))
            return qnode;
        return ZV_TguRasTimeoutInitTimeout(0, 2000, 5000, 0, 0);
    }));
    const auto *timeouts = static_cast<const ZVI_ras_timeout *>(atm()->timeout);
    ASSERT_NE(nullptr, timeouts);
    ASSERT_EQ(1u, timeouts->port_enable[0]) << "the timer scans UPI port 0";

    ZV_ima_group gc = group_config();
    const ZV_handle group = ZV_ImaGroupCreate(system(), &gc);
    ASSERT_EQ(0x50000000u | 1437u, group);
    ZV_atm_shaping_unshaped unshaped{};
    ZV_ch_aal5 c5{};
    c5.vpi = 1, c5.vci = 40;
    c5.max_sdu = 1500;
    c5.ras_timestamp = 1;
    c5.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    c5.shaping = &unshaped;
    c5.hier_group = ZV_ATM_NO_HIER_GROUP;
    ZV_ch_aal0 c0{};
    c0.vpi = 1, c0.vci = 41;
    c0.cells_per_buffer = 4;
    c0.ras_timeout_enable = 1;
    c0.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    c0.shaping = &unshaped;
    c0.hier_group = ZV_ATM_NO_HIER_GROUP;
    const ZV_handle aal5 = ZV_ChannelCreate(0x61, group, qnode, 0, ZV_CHANNEL_AAL5, &c5);
    const ZV_handle aal0 = ZV_ChannelCreate(0x62, group, qnode, 0, ZV_CHANNEL_AAL0, &c0);
    /* a VP-level AAL0 channel of the link device on the scanned port */
    ZV_ch_aal0 vp = c0;
    vp.vpi = 5, vp.vci = ZV_ATM_VCI_VP_LEVEL;
    vp.cells_per_buffer = 1;
    vp.ras_timeout_enable = 0;
    const ZV_handle on_line = ZV_ChannelCreate(0x63, line, qnode, 0, ZV_CHANNEL_AAL0, &vp);
    ASSERT_FALSE(ZV_ERROR_P(on_line)) << std::hex << on_line;
    ASSERT_FALSE(ZV_ERROR_P(aal5)) << std::hex << aal5;
    ASSERT_FALSE(ZV_ERROR_P(aal0)) << std::hex << aal0;

    const auto word8 = [](ZV_handle ch) { return zvl_be_load32(atm()->rcpt.host + 32u * zvi::handle_index(ch) + 8u); };
    for (const ZV_handle ch : {aal5, aal0}) {
        const ZVI_channel_record *r = zvi::ChipContext::of(0).find<zvi::slot::RxChannel>(zvi::handle_index(ch));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(1437u, (r->state >> 8) & 0xFFFFu) << "the group's own port id";
    }
    EXPECT_EQ(1u << 16, word8(on_line) & (1u << 16)) << "AAL0 on the link device of port 0";
    EXPECT_EQ(0u, word8(aal5) & (1u << 17)) << "AAL5 on the group";
    EXPECT_EQ(0u, word8(aal0) & (1u << 16)) << "AAL0 on the group";
    c0.interrupt = 1;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(aal0, 1u << 30, &c0));
    EXPECT_EQ(0u, word8(aal0) & (1u << 16)) << "the modify agrees with the create";
}

} // namespace
