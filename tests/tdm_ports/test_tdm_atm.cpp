// ATM devices of TDM lines through the public calls: the create's rules and
// registers, a failed create's clean port, the exclusion of HDLC, modify,
// the VCRT sized at commit and built at the receive enable, delete, the
// line statistics with their reset, the transmit bundle assignment of
// the TDM lines' ATM group, and the interworking background an AAL2 CPS
// receive channel on an IMA group over the TDM lines takes from its system.
#include "atm/atm_fixture.h"
#include "ima/ima_fixture.h"
#include "support/error_capture.h"
#include "zdrv_aal2.h"
#include "zdrv_upi_atm.h"
#include "zsim_tgu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_device.h"
#include "layer_2/atm/core/zvi_tdi_atm.h"
#include "tdm_ports/tdm_fixture.h"
#include "zdrv_device.h"
#include "zvl_access.h"

namespace {

class TdmAtmTest : public AtmTest {
protected:
    static ZV_handle port_handle(ZV_U32 port) { return 0x0C200000u | port; }
    static ZV_handle device_handle(ZV_U32 port) { return 0x10400000u | (port + 1255); }

    /* The chip with an ATM module and TDM port `port` of 24 slots in entries of 8. */
    bool atm_up(ZV_U32 port = 5)
    {
        ZV_atm_global g{};
        if (!up(&g))
            return false;
        groups_.push_back({{1, 24}, {0, 0}});
        ZV_port_tdm c{};
        c.slotgroups = groups_.back().data();
        c.atm_limits.limit[0] = c.atm_limits.limit[1] = 8;
        return ZV_PortCreate(0, port, &c) == port_handle(port);
    }
    ZV_device_tdm_atm config(std::initializer_list<ZV_tdm_slot_range> r, ZV_U8 lookup = 1)
    {
        ranges_.emplace_back(r);
        ZV_device_tdm_atm c{};
        c.n_ranges = static_cast<ZV_U16>(ranges_.back().size());
        c.ranges = ranges_.back().data();
        c.alpha = 7, c.delta = 6, c.lookup_mode = lookup;
        c.vp_vc = vp_vc_;
        return c;
    }
    ZVI_tdi_port_record &port(ZV_U32 p) { return *ZVI_TdiPortRecord(0, p); }
    std::uint32_t reg(ZV_U32 p, std::uint32_t off) { return chip.block<zsim::Tdi>().reg(p - 4, off); }
    ZVI_tdi_atm_device &dev(ZV_U32 p)
    {
        return *static_cast<ZVI_tdi_atm_device *>(ZVI_RegistryResourceEntryGet(0, p + 1255)->object);
    }

    ZV_vp_vc_block vp_vc_[2] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    std::vector<std::vector<ZV_tdm_slotgroup>> groups_;
    std::vector<std::vector<ZV_tdm_slot_range>> ranges_;
};

TEST_F(TdmAtmTest, CreateChecksFirstAndLeavesAFreePortWhenItFails)
{
    ASSERT_TRUE(atm_up());
    struct Case {
        const char *what;
        ZV_U8 alpha, delta, lookup;
        ZV_tdm_slot_range range;
        ZV_U32 code;
    } cases[] = {
        {"lookup mode 2", 7, 6, 2, {0, 7}, ZV_ERR_BAD_LOOKUP_MODE},
        {"lookup mode 14", 7, 6, 14, {0, 7}, ZV_ERR_BAD_LOOKUP_MODE},
        {"alpha 17", 17, 6, 1, {0, 7}, ZV_ERR_CONFIG},
        {"alpha 0 has no field value", 0, 6, 1, {0, 7}, ZV_ERR_CONFIG},
        {"delta 0", 7, 0, 1, {0, 7}, ZV_ERR_CONFIG},
        {"a range inside an entry", 7, 6, 1, {2, 7}, ZV_ERR_TMR_GT_START},
    };
    for (const Case &k : cases) {
        ZV_device_tdm_atm c = config({k.range}, k.lookup);
        c.alpha = k.alpha, c.delta = k.delta;
        EXPECT_EQ(err(k.code), ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_ATM, &c)) << k.what;
        EXPECT_EQ(ZVI_TDI_MODE_NONE, port(5).protocol_mode) << k.what;
        EXPECT_EQ(ZVI_TDI_PROTO_FREE, port(5).tmr[0].protocol) << k.what;
    }
    ZV_device_tdm_atm c = config({{0, 7}, {8, 15}}, 10);
    c.alpha = 16;
    c.rto_period = 25;
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_ATM, &c)) << "a corrected create";
    EXPECT_EQ(25u, dev(5).atm.head.rto_period) << "the reassembly time-out scan runs at the configuration's period";
    const ZVI_tdi_port_record &p = port(5);
    EXPECT_EQ(15u, p.alpha);
    EXPECT_EQ(1u, p.bip16);
    EXPECT_EQ(ZVI_TDI_MODE_ATM, p.protocol_mode);
    EXPECT_EQ(ZVI_TDI_PROTO_ATM, p.tmr[1].protocol);
    EXPECT_EQ(200u, zvi::tdi::Tpsc::polling_rate.get(reg(5, 0x84)));
    EXPECT_EQ(15u, zvi::tdi::Tpsc::alpha.get(reg(5, 0x84)));
    EXPECT_EQ(1u, zvi::tdi::Tcr::atm_lookup.get(reg(5, 0x80)));
    EXPECT_EQ(1u, dev(5).alt_entry);

    /* One packet protocol per line, both ways. */
    ZV_device_tdm_hdlc h{};
    h.n_flags = 2;
    EXPECT_EQ(err(ZV_ERR_CANNOT_CREATE_HDLC_ON_RESTRICTED_TDM), ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_HDLC, &h));
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_ATM, &c));
}

/* TCR bit 30 (status_atm_oam_fm): 1 unless OAM fault management runs in
   host mode; host mode also when the firmware has no fault management. */
TEST_F(TdmAtmTest, OamFaultManagementBitFollowsTheHostMode)
{
    const struct {
        const char *what;
        std::vector<unsigned> missing;
        ZV_U32 bit;
    } cases[] = {{"host mode", {}, 0}, {"reduced mode", {55}, 1}, {"no fault management", {55, 62}, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ZV_atm_global g{};
        ASSERT_TRUE(up(&g, k.missing));
        groups_.push_back({{1, 24}, {0, 0}});
        ZV_port_tdm p{};
        p.slotgroups = groups_.back().data();
        p.atm_limits.limit[0] = p.atm_limits.limit[1] = 8;
        ASSERT_EQ(port_handle(5), ZV_PortCreate(0, 5, &p));
        ZV_device_tdm_atm c = config({{0, 7}});
        ASSERT_EQ(device_handle(5), ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_ATM, &c));
        EXPECT_EQ(k.bit, port(5).status_atm_oam_fm);
        EXPECT_EQ(k.bit, reg(5, 0x80) >> 30 & 1u);
        TearDown();
        SetUp();
    }
}

TEST_F(TdmAtmTest, HdlcOnALineRefusesAnAtmDevice)
{
    ASSERT_TRUE(atm_up());
    ZV_device_tdm_hdlc h{};
    h.n_flags = 2, h.tx_mode = 1, h.max_sdu = 1536;
    ASSERT_EQ(ZV_handle{0x10900000u | (5 + 1271)}, ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_HDLC, &h));
    ZV_device_tdm_atm c = config({{0, 7}});
    EXPECT_EQ(err(ZV_ERR_CANNOT_CREATE_ATM_ON_RESTRICTED_TDM), ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_ATM, &c));
    EXPECT_EQ(ZVI_TDI_MODE_HDLC, port(5).protocol_mode);
}

TEST_F(TdmAtmTest, ModifyTakesItsBitsInOrder)
{
    ASSERT_TRUE(atm_up());
    ZV_device_tdm_atm c = config({{0, 15}}, 10);
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_ATM, &c));
    ZV_device_tdm_atm m = config({{0, 7}}, 10);
    EXPECT_EQ(err(ZV_ERR_BAD_LOOKUP_MODE), ZV_DeviceModify(device_handle(5), ZV_TDM_ATM_MODIFY_LOOKUP_MODE, &m))
        << "mode 10 is taken at create only";
    m.lookup_mode = 0;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceModify(device_handle(5), ZV_TDM_ATM_MODIFY_LOOKUP_MODE, &m))
        << "table lookup needs its VP/VC list";
    m.sen = 1, m.delta = 17;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceModify(device_handle(5), ZV_TDM_ATM_MODIFY_SEN | ZV_TDM_ATM_MODIFY_DELTA, &m));
    EXPECT_EQ(1u, port(5).sen) << "a value applied before the failure stays";
    EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), ZV_DeviceModify(device_handle(5), ZV_TDM_ATM_MODIFY_REFUSED, &m));
    EXPECT_EQ(err(ZV_ERR_HIERARCHICAL_SHAPING_DISABLED),
              ZV_DeviceModify(device_handle(5), ZV_TDM_ATM_MODIFY_HIER_TABLE, &m));

    const auto writes = chip.block<zsim::Tdi>().tmr_writes(1).size();
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TDM_ATM_MODIFY_SLOTS_FREE, &m));
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, port(5).tmr[0].protocol);
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, port(5).tmr[1].protocol);
    EXPECT_EQ(0x9C00u, chip.block<zsim::Tdi>().tmr(1, 0));
    EXPECT_GT(chip.block<zsim::Tdi>().tmr_writes(1).size(), writes);
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TDM_ATM_MODIFY_SLOTS, &m));
    EXPECT_EQ(ZVI_TDI_PROTO_ATM, port(5).tmr[0].protocol);
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, port(5).tmr[1].protocol);
}

TEST_F(TdmAtmTest, TheVcrtIsSizedAtCommitAndBuiltByTheReceiveEnable)
{
    ASSERT_TRUE(atm_up());
    ZV_device_tdm_atm c = config({{0, 23}}, 0);
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_ATM, &c));
    EXPECT_EQ(1u, dev(5).atm.vcrt_pending);
    EXPECT_EQ(1u, dev(5).atm.range_count);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_GT(dev(5).vcrt_size, 0u);

    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(device_handle(5), 0)) << std::hex;
    EXPECT_EQ(0u, dev(5).atm.vcrt_pending);
    EXPECT_EQ(1u, zvi::tdi::Tcr::enrx_atm.get(reg(5, 0x80)));
    EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceDelete(device_handle(5)));
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(device_handle(5), 2));
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(5)));
    const ZVI_tdi_port_record &p = port(5);
    EXPECT_EQ(ZVI_TDI_MODE_NONE, p.protocol_mode);
    EXPECT_EQ(1u, p.status_hash_lookup_atm_uni);
    EXPECT_EQ(0u, p.alpha);
    EXPECT_EQ(0u, p.atm_rx_pc);
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, p.tmr[0].protocol);

    /* The record stays for a later create, the handle does not: every
       device call through it is refused and changes nothing. */
    const ZV_handle gone = device_handle(5);
    ZV_U32 stats[64] = {};
    {
        zdrv_test::ErrorCapture errors;
        const std::pair<const char *, ZV_status> calls[] = {
            {"enable", ZV_DeviceEnable(gone, 2)},
            {"disable", ZV_DeviceDisable(gone, 2)},
            {"modify", ZV_DeviceModify(gone, ZV_TDM_ATM_MODIFY_SLOTS, &c)},
            {"statistics", ZV_DeviceStatistics(gone, stats)},
            {"flush", ZV_DeviceFlush(gone)},
            {"second delete", ZV_DeviceDelete(gone)},
        };
        for (const auto &[what, st] : calls)
            EXPECT_EQ(err(ZV_ERR_DEVICE), st) << what;
    }
    EXPECT_EQ(ZVI_TDI_MODE_NONE, port(5).protocol_mode);
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, port(5).tmr[0].protocol) << "the modify took no slots";
    EXPECT_EQ(0u, zvi::tdi::Tcr::enrx_atm.get(reg(5, 0x80))) << "the enable wrote nothing";
    /* Made again, the device answers through the same handle. */
    ASSERT_EQ(gone, ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_ATM, &c));
    EXPECT_EQ(ZV_OK, ZV_DeviceStatistics(gone, stats));
}

/* Hierarchical mode 1: the device keeps the mode, its transmit set-up gives
   its keys their groups and a rate table, and from then on its flush walks
   the rate table: the device's own entry keeps its rate-table words. On this
   fresh chip entry 0 is free, yet no group may take it: a rate-table word of
   0 names the device's own entry, so the groups start at entry 1. */
TEST_F(TdmAtmTest, HierarchicalModeOneShapesThroughGroupsAndFlushesByTheRateTable)
{
    ZV_atm_global g{};
    g.hier_groups = 2; /* hierarchical TPT entries for the keys' groups */
    ASSERT_TRUE(up(&g));
    groups_.push_back({{1, 24}, {0, 0}});
    ZV_port_tdm pc{};
    pc.slotgroups = groups_.back().data();
    pc.atm_limits.limit[0] = pc.atm_limits.limit[1] = 8;
    ASSERT_EQ(port_handle(5), ZV_PortCreate(0, 5, &pc));
    static const ZV_U16 keys[] = {5, 7, 5, 0xFFFF};
    ZV_device_tdm_atm c = config({{0, 23}});
    c.hier_mode = 1;
    c.hier_table = keys;
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_ATM, &c));
    EXPECT_EQ(1u, dev(5).atm.shaping_mode);
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(device_handle(5), 1));
    const ZVI_atm_device_head &h = dev(5).atm.head;
    EXPECT_EQ(2u, h.hier.group_count);
    EXPECT_EQ(1u, h.hier.rate_table_flag);
    EXPECT_EQ(1u, h.hier_shaping);
    /* No ATM device create sets a dominant-key mode (the queue-mode byte
       stays 0), so no key rides the device's own entry: every queue of key 5
       is shaped by key 5's group entry. */
    EXPECT_EQ(0u, h.device.queue_mode);
    EXPECT_EQ(0xFFFFu, h.hier.dominant_key);
    ASSERT_NE(0u, h.rate_table_host);
    const std::vector<ZV_U32> rates{zvl_be_load32(h.rate_table_host), zvl_be_load32(h.rate_table_host + 4),
                                    zvl_be_load32(h.rate_table_host + 8)};
    EXPECT_EQ((std::vector<ZV_U16>{1, 2}), std::vector<ZV_U16>(h.hier.group_tpt, h.hier.group_tpt + 2))
        << "keys 5 and 7 in order of first appearance, on the lowest hierarchical entries";
    EXPECT_EQ((std::vector<ZV_U32>{1 * 64, 2 * 64, 1 * 64}), rates) << "each queue names its group's entry, never 0";
    const ZV_U32 own = ZVI_TptIndexAtm(0, ZVI_TptGet(0), 5, h.device.phy, 0, 0);
    const uintptr_t entry = ZVI_TptEntryHost(0, own);
    ASSERT_NE(0u, entry);
    const std::vector<ZV_U32> words{zvl_be_load32(entry + 8), zvl_be_load32(entry + 12)};
    EXPECT_EQ(h.rate_table, words[0]) << "the rate table's current position";
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(device_handle(5)));
    EXPECT_EQ(words, (std::vector<ZV_U32>{zvl_be_load32(entry + 8), zvl_be_load32(entry + 12)}))
        << "the flush went through the groups, not over the device's own entry";
}

TEST_F(TdmAtmTest, StatisticsWidenTheLineCountersAndTheResetClearsThem)
{
    ASSERT_TRUE(atm_up());
    ZV_device_tdm_atm c = config({{0, 7}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(port_handle(5), 0, ZVI_DEV_ATM, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_atm_group &g = atm()->group[ZVI_ATM_LOOKUP_TDM];
    ASSERT_NE(0u, g.phy_stats.host);
    const uintptr_t line = g.phy_stats.host + 32 * 1;
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_DeviceStatistics(device_handle(5), nullptr));
    ZV_stats_tdi_atm s{};
    zvl_be_store16(line + 2, 0xFFF0);
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(device_handle(5), &s));
    zvl_be_store16(line + 2, 0x0010);
    zvl_be_store16(line + 4, 3);
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(device_handle(5), &s));
    EXPECT_EQ(0xFFF0u + 0x20u, s.counter[0][1]);
    EXPECT_EQ(3u, s.counter[6][1]);
    ASSERT_EQ(ZV_OK, ZV_DeviceStatisticsReset(device_handle(5), &s));
    EXPECT_EQ(0u, s.counter[0][1]);
    EXPECT_EQ(0u, zvl_be_load16(line + 2));
    EXPECT_EQ(0u, zvl_be_load16(line + 4));
}

} // namespace

namespace {

/* Statistics bundles of the TDM lines' ATM group (group 4): the transmit
   assignment of an ATM device of a TDM port and of an IMA group over the
   TDM interfaces, each a host command carrying the bundle + 1. */
class TdmAtmBundles : public ImaTest {
protected:
    ZV_U32 last_command_data() { return chip.block<zsim::Tgu>().host_commands().back().data; }
    ZV_U32 last_command() { return chip.block<zsim::Tgu>().host_commands().back().command; }
};

TEST_F(TdmAtmBundles, TransmitAssignmentOfATdmDeviceAndAnImaGroup)
{
    ASSERT_TRUE(init());
    ASSERT_EQ(ZV_OK, ZV_BundleStatisticsCreate(0x0C200004u, 4)) << "the TDM ports' table";
    ZV_ima_system s = system_config();
    ASSERT_EQ(system(), ZV_ImaSystemCreate(0, &s));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_ima_group gc = group_config();
    const ZV_handle group = ZV_ImaGroupCreate(system(), &gc);
    ASSERT_EQ(group_handle(0), group) << std::hex << group;

    for (const ZV_handle h : {device(1), group}) {
        SCOPED_TRACE(testing::Message() << std::hex << h);
        ZV_bundle_assign a{h, 0};
        ASSERT_EQ(ZV_OK, ZV_BundleStatisticsAssign(&a, ZV_BUNDLE_TX, 2));
        EXPECT_EQ(0x4E000000u | 0x80000000u, last_command() & 0xFF000000u) << "the bundle assignment";
        EXPECT_EQ(3u, last_command_data());
        ASSERT_EQ(ZV_OK, ZV_BundleStatisticsAssign(&a, ZV_BUNDLE_TX, ZV_BUNDLE_NONE));
        EXPECT_EQ(0u, last_command_data()) << "no bundle";
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED), ZV_BundleStatisticsAssign(&a, ZV_BUNDLE_TX, 4));
    }
}

} // namespace

namespace {

/* An IMA group over the TDM interfaces stands on no TDM port: its AAL2 CPS
   receive channels run the interworking background when the IMA system
   was made with it, whatever TDM port 0's record would say. */
class TdmImaAal2 : public ImaTest, public testing::WithParamInterface<ZV_U8> {
protected:
    /* The IMA system (with or without the background), AAL2 and its CID
       queue node, the commit and one group; the group's handle. */
    ZV_handle group_with(ZV_U8 iw_background)
    {
        if (!init())
            return 0;
        ZV_ima_system s = system_config();
        s.iw_background = iw_background;
        if (ZV_ImaSystemCreate(0, &s) != system())
            return 0;
        ZV_qnode_cid q{3, 0, 0x1, 4, 4, 32}; /* its third byte leaves bit 18 of RCPT word 24 free */
        cid_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &q);
        ZV_feature_aal2 f{64, 64, 0, 1, 1};
        if (ZV_ERROR_P(cid_qnode_) || ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f) != ZV_OK || !commit())
            return 0;
        ZV_ima_group gc = group_config();
        return ZV_ImaGroupCreate(system(), &gc);
    }
    ZV_handle cid_qnode_ = 0;
};

TEST_P(TdmImaAal2, ReceiveChannelsTakeTheImaSystemsBackground)
{
    const ZV_U8 background = GetParam();
    const ZV_handle group = group_with(background);
    ASSERT_EQ(group_handle(0), group) << std::hex << group << " " << status();
    ZV_ch_aal2 c{};
    c.vpi = 1, c.vci = 40;
    c.max_sdu = 45;
    c.cid_low = 0, c.cid_high = 7;
    const ZV_handle rx = ZV_ChannelCreate(0x58, group, cid_qnode_, 0, ZV_CHANNEL_AAL2_CPS, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const uintptr_t rcpt = atm()->rcpt.host + zvi::handle_index(rx) * 32u;
    EXPECT_EQ(background ? 1u << 18 : 0u, zvl_be_load32(rcpt + 24) & (1u << 18))
        << "RCPT word 24 bit 18: the device runs the interworking background";
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx));
}

INSTANTIATE_TEST_SUITE_P(Background, TdmImaAal2, testing::Values(ZV_U8{1}, ZV_U8{0}),
                         [](const testing::TestParamInfo<ZV_U8> &i) { return i.param ? "On" : "Off"; });

} // namespace
