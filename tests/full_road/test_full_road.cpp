// Every subsystem brought up together on one simulated chip, run and
// released: the road comes up, a frame and an event pass, the release
// leaves the registry consistent, and the same road comes up again with the
// same handles and gives back every host block the driver took for it
// (watched where the build can watch).
#define ZVI_SOURCE "../tests/full_road/test_full_road"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/error_capture.h"
#include "support/full_road.h"
#include "support/invariants.h"
#include "zdrv_iw_fdb.h"
#include "zsim.h"
#include "zsim_ima.h"

namespace {

class FullRoadLife : public FullRoadTest {};

TEST_F(FullRoadLife, ComesUpRunsAndReleasesWithNothingKept)
{
    ASSERT_TRUE(road().up());
    const zdrv_test::FullRoad::Handles first = road().h;
    ASSERT_TRUE(road().run());
    /* The PTP, PDCP and PWE3 objects answer on the running chip. */
    const zdrv_test::FullRoad::Handles &h = road().h;
    ZV_ptp_port_stats ps{};
    EXPECT_EQ(ZV_OK, ZV_PtpStatistics(h.ptp_port, &ps));
    ZV_U32 count = 99;
    EXPECT_EQ(ZV_OK, ZV_PdcpCountGet(h.pdcp_agg, &count));
    EXPECT_EQ(0u, count) << "no PDU yet";
    ZV_pwe3_hash_member m{1, 40, 7};
    EXPECT_EQ(ZV_OK, ZV_Pwe3EgressHashMemberAdd(h.pwe3_agg, h.aal0_tx, &m));
    EXPECT_EQ(ZV_OK, ZV_Pwe3EgressHashMemberDelete(h.pwe3_agg, &m));
    ZV_stats_zmux_trans_pwe3_rx zs{};
    EXPECT_EQ(ZV_OK, ZV_TransPwe3ChannelRxStatisticsDebug(h.zmux_device, &zs));
    EXPECT_EQ(97u, zs.counter[0][1]) << "the receive hook's test value";
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    zsim::install_and_reset();

    /* The second road is watched: what the driver keeps for good it took
       on the first (tables resolved once, containers that keep their room). */
    zdrv_test::FullRoad again;
    zdrv_test::HostBlockWatch watch;
    ASSERT_TRUE(again.up());
    EXPECT_EQ(0, std::memcmp(&first, &again.h, sizeof first)) << "the same road gives the same handles";
    ASSERT_TRUE(again.run());
    ASSERT_TRUE(again.release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    EXPECT_EQ("", watch.kept()) << "host blocks the driver kept after its release";
}

/* The bonding road carries EFM bonding in place of multilink Frame Relay
   (the two point the same firmware table bases at their tables) and G.bond
   in place of IMA (the same for the IMA engine's table bases). */
TEST_F(FullRoadLife, TheBondingRoadComesUpWithEfmBondingAndGbondWithoutMultilinkFrameRelayAndIma)
{
    use(zdrv_test::FullRoad::Variant::Bonding);
    ASSERT_TRUE(road().up());
    ASSERT_TRUE(road().run());
    const zdrv_test::FullRoad::Handles &h = road().h;
    EXPECT_EQ(0u, h.mfr_system);
    EXPECT_EQ(0u, h.mfr_bundle);
    EXPECT_EQ(0u, h.ima_system);
    EXPECT_EQ(0u, h.ima_group);
    ZV_efm_bonding_group_stats es{};
    EXPECT_EQ(ZV_OK, ZV_EfmBondingGroupStatistics(h.efm_group, &es));
    ZV_U32 state = 99;
    EXPECT_EQ(ZV_OK, ZV_GbondAtmLinkState(h.gbond_link, &state));
    EXPECT_EQ(0u, state) << "a new G.bond link is inhibited both ways";
    /* A host-mode transmit channel of the group, still there at the
       release: its frames go through the host calls on its ring, and the
       ring goes with the driver. */
    zdrv_test::HostBlockWatch watch;
    ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    ZV_ch_efm_bonding txc{1, 0, 0, 0, 0, 0, 0, 0, 0, wfq, 0, 2, {0, 0}};
    const ZV_handle tx = ZV_ChannelCreate(31, h.efm_group, h.host_qnode, 1, ZV_CHANNEL_L2_CODE, &txc);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    ZV_data_segment seg{};
    seg.size = 100;
    seg.pool = h.host_pool;
    seg.data = ZV_PoolAlloc(h.host_pool);
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_ENET;
    du.segment = &seg;
    du.segments = du.used = 1;
    EXPECT_EQ(ZV_OK, ZV_HostSend(tx, &du));
    ZV_data_segment back{};
    ZV_data_unit out{};
    out.type = ZV_DATA_TYPE_ENET;
    out.segment = &back;
    out.segments = 1;
    EXPECT_EQ(ZV_OK, ZV_HostRecover(tx, &out));
    EXPECT_EQ(0u, out.used) << "the chip still holds the frame";
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    EXPECT_EQ("", watch.kept()) << "host blocks the driver kept after its release";
}

/* The road's IMA step waits for the engine to take the link adds it posts:
   an engine that executes nothing (stalled here, as one that cannot find
   its memory) stops the build at that step. */
TEST_F(FullRoadLife, AnImaEngineThatExecutesNothingStopsTheBuildAtTheImaStep)
{
    ASSERT_TRUE(road().init());
    ASSERT_TRUE(road().prepare());
    ASSERT_TRUE(road().commit());
    zsim::ImaEngine &engine = zsim::Chip::instance().block<zsim::ImaEngine>();
    engine.stall(true);
    const ::testing::AssertionResult built = road().build();
    engine.stall(false);
    ASSERT_FALSE(built);
    const std::string why = built.message();
    EXPECT_NE(std::string::npos, why.find("\"IMA group and links\"")) << why;
    EXPECT_NE(std::string::npos, why.find("ZV_ERR_IMA_CMD_QUEUE_EMPTY_CHECK")) << why;
    ASSERT_TRUE(road().release());
}

/* The iTDM road carries the main road's objects and the iTDM ones besides,
   and releases as cleanly. */
TEST_F(FullRoadLife, TheItdmRoadComesUpRunsAndReleasesWithNothingKept)
{
    use(zdrv_test::FullRoad::Variant::Itdm);
    ASSERT_TRUE(road().up());
    ASSERT_TRUE(road().release());
    zsim::install_and_reset();

    /* watched the second time, as above */
    use(zdrv_test::FullRoad::Variant::Itdm);
    zdrv_test::HostBlockWatch watch;
    ASSERT_TRUE(road().up());
    for (ZV_handle x : {road().h.itdm, road().h.itdm_tx, road().h.itdm_in, road().h.itdm_out, road().h.itdm_flow})
        EXPECT_NE(0u, x);
    EXPECT_NE(0u, road().h.pw_tx) << "the main road's objects are there too";
    ZV_U32 pending = 1;
    EXPECT_EQ(ZV_OK, ZV_IwItdmCmdPending(road().h.itdm_flow, &pending));
    EXPECT_EQ(0u, pending) << "no reliable command sent yet";
    ASSERT_TRUE(road().run());
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    EXPECT_EQ("", watch.kept()) << "host blocks the driver kept after its release";
}

/* The multilink objects taken apart in reverse on the running road, as an
   application takes them apart, with the stand-in firmware answering: a
   multilink Frame Relay bundle device with a DLCI channel never enabled,
   the links and the bundle; the PPPmux groups, the multilink PPP links
   (never enabled) and their bundle. Then made again and
   taken apart again: the second round answers as the first and leaves the
   chip's heaps where the first left them. */
TEST_F(FullRoadLife, MultilinkComesApartAndTogetherAgain)
{
    ASSERT_TRUE(road().up());
    ASSERT_TRUE(road().run());
    zdrv_test::FullRoad::Handles &h = road().h;
    using Answers = std::vector<std::pair<std::string, ZV_status>>;
    ZV_mfr_slot_range slots{0, 23};

    /* what the road made, made again (the road's own configurations) */
    auto make = [&](Answers &a) {
        ZV_mfr_bundle b{};
        b.tx_qnode = b.rx_qnode = h.fr_host_qnode;
        b.host_adjunct_pool = h.mfr_adjunct[0];
        b.iw_adjunct_pool = h.mfr_adjunct[1];
        b.max_sdu = 1600;
        h.mfr_bundle = ZV_MfrBundleCreate(h.mfr_system, &b);
        a.emplace_back("ZV_MfrBundleCreate", ZV_ERROR_P(h.mfr_bundle) ? h.mfr_bundle : ZV_status{ZV_OK});
        for (ZV_U32 k = 0; k < 2; k++) {
            ZV_mfr_link_tdm l{};
            l.tag = 7 + k;
            l.slot_range_count = 1;
            l.slot_ranges = &slots;
            l.hdlc_param_a = 2;
            l.max_tx_ctrl_frames = 2;
            l.rx_ctrl_word = 0x1234;
            h.mfr_links[k] = ZV_MfrLinkAdd(h.mfr_bundle, 0x0C200000u | zdrv_test::FullRoad::kMfrPorts[k], 0, &l);
            a.emplace_back("ZV_MfrLinkAdd", ZV_ERROR_P(h.mfr_links[k]) ? h.mfr_links[k] : ZV_status{ZV_OK});
        }
        ZV_device_mp_bundle c = zdrv_test::road_mp_bundle(h.iw_qnode);
        h.mp_bundle = ZV_MpBundleCreate(0x0C200000u | zdrv_test::FullRoad::kMpPorts[0], &c);
        a.emplace_back("ZV_MpBundleCreate", ZV_ERROR_P(h.mp_bundle) ? h.mp_bundle : ZV_status{ZV_OK});
        for (ZV_handle d : h.mp_devices) {
            ZV_mp_link l{};
            l.link_word = 0x1234;
            l.ring_bds = 2;
            a.emplace_back("ZV_MpLinkInit", ZV_MpLinkInit(h.mp_bundle, d, &l));
        }
        ZV_pppmux_tx_group t{};
        t.bundle = h.mp_bundle;
        t.max_subframe = 64;
        t.max_mux_frame = 512;
        t.tx_word_a = 0x11;
        t.tx_word_b = 0x22;
        t.qnode = h.iw_qnode;
        t.tx_flag_a = 1;
        h.pppmux_tx = ZV_PPPMuxTxGroupCreate(h.pppmux_system, &t);
        a.emplace_back("ZV_PPPMuxTxGroupCreate", ZV_ERROR_P(h.pppmux_tx) ? h.pppmux_tx : ZV_status{ZV_OK});
        ZV_pppmux_rx_group r{h.mp_bundle, 64, 512, 0x33, 0x44, 1, 0, 1, 0};
        h.pppmux_rx = ZV_PPPMuxRxGroupCreate(h.pppmux_system, &r);
        a.emplace_back("ZV_PPPMuxRxGroupCreate", ZV_ERROR_P(h.pppmux_rx) ? h.pppmux_rx : ZV_status{ZV_OK});
    };
    auto take_apart = [&](Answers &a) {
        /* the Frame Relay bundle's device with a DLCI channel never enabled, its links used and inhibited again */
        a.emplace_back("ZV_MfrLinkUninhibit", ZV_MfrLinkUninhibit(h.mfr_links[0], ZV_MFR_DIRECTION_BOTH));
        ZV_device_mfr_fr dc{};
        dc.tq_types[0] = dc.tq_types[1] = dc.tq_types[2] = dc.tq_types[3] = 1;
        dc.max_sdu = 1600;
        dc.rx_qnode = h.fr_host_qnode;
        const ZV_handle device = ZV_DeviceCreate(h.mfr_bundle, 0, 12, &dc);
        a.emplace_back("ZV_DeviceCreate (bundle device)", ZV_ERROR_P(device) ? device : ZV_status{ZV_OK});
        ZV_ch_fr fc{};
        fc.dlci = 100;
        fc.rx_queue_depth = 8;
        const ZV_handle rx = ZV_ChannelCreate(5, device, h.fr_host_qnode, 0, ZV_CHANNEL_FR, &fc);
        a.emplace_back("ZV_ChannelCreate (DLCI)", ZV_ERROR_P(rx) ? rx : ZV_status{ZV_OK});
        a.emplace_back("ZV_ChannelDelete (DLCI, never enabled)", ZV_ChannelDelete(rx));
        a.emplace_back("ZV_DeviceDelete (bundle device)", ZV_DeviceDelete(device));
        a.emplace_back("ZV_MfrLinkInhibit", ZV_MfrLinkInhibit(h.mfr_links[0], ZV_MFR_DIRECTION_BOTH));
        for (ZV_handle l : h.mfr_links)
            a.emplace_back("ZV_MfrLinkDelete", ZV_MfrLinkDelete(l));
        a.emplace_back("ZV_MfrBundleDelete", ZV_MfrBundleDelete(h.mfr_bundle));
        a.emplace_back("ZV_PPPMuxTxGroupDelete", ZV_PPPMuxTxGroupDelete(h.pppmux_tx));
        a.emplace_back("ZV_PPPMuxRxGroupDelete", ZV_PPPMuxRxGroupDelete(h.pppmux_rx));
        for (ZV_handle d : h.mp_devices)
            a.emplace_back("ZV_MpLinkDelete (never enabled)", ZV_MpLinkDelete(h.mp_bundle, d));
        a.emplace_back("ZV_MpBundleDelete", ZV_MpBundleDelete(h.mp_bundle));
    };

    Answers first;
    take_apart(first);
    for (const auto &[step, st] : first)
        EXPECT_EQ(ZV_OK, st) << step << ": " << ZV_ErrorString(st);
    const zdrv_test::HeapUsage after_first = zdrv_test::heap_usage();

    Answers again;
    make(again);
    for (const auto &[step, st] : again)
        ASSERT_EQ(ZV_OK, st) << step << ": " << ZV_ErrorString(st);
    Answers second;
    take_apart(second);
    EXPECT_EQ(first, second) << "the second round answers as the first";
    EXPECT_TRUE(zdrv_test::heaps_balanced(after_first));
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
}

/* A forwarding-rule walk whose callback releases the driver and brings a new
   one up: the walk notices that the driver it began on is gone and ends with
   an error at once, touching nothing of the released driver's table (the
   new driver is as much after its init as the old one was). */
zdrv_test::FullRoad *g_walk_next = nullptr;
int g_walk_calls = 0;
void walk_releases(const ZV_l2_forward *)
{
    if (g_walk_calls++ != 0)
        return;
    EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    EXPECT_TRUE(g_walk_next->init());
}

TEST_F(FullRoadLife, AForwardingRuleWalkEndsWhenItsCallbackReleasedTheDriver)
{
    ASSERT_TRUE(road().up());
    /* entries in several buckets */
    for (ZV_U8 k = 1; k <= 6; k++) {
        ZV_l2_forward r{};
        const ZV_U8 mac[6] = {0x00, 0x11, 0x22, 0x33, static_cast<ZV_U8>(0x40 + k), static_cast<ZV_U8>(0x55 * k)};
        std::memcpy(r.mac, mac, sizeof r.mac);
        r.vlan = 1;
        r.static_flag = 1;
        r.forward_type = ZV_L2_FORWARD_PASS;
        r.bport_tag = 12;
        r.aggregation = road().h.agg_enet;
        ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(road().h.bridge, &r));
    }
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, reinterpret_cast<ZV_callback>(walk_releases)));
    zdrv_test::FullRoad next;
    g_walk_next = &next;
    g_walk_calls = 0;
    ZV_l2_forward any{};
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwForwardingRuleFindAll(road().h.bridge, &any, 0));
    EXPECT_EQ(1, g_walk_calls) << "the walk went on over the released driver's table";
    EXPECT_TRUE(zdrv_test::registry_lock_free());
    g_walk_next = nullptr;
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, nullptr));
    EXPECT_TRUE(next.release());
}

} // namespace
