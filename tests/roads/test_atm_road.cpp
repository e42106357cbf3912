// ATM over a TDM line with IMA, as an application plays it on a committed
// chip: the device enabled, a VC group shaping an AAL5 channel, AAL5, AAL0
// and AAL2 channels with a CID group and a CID, a UPC table policing the
// AAL5 receive channel, the OAM receive channel, an IMA group over two
// lines' ATM devices; channels enabled, then everything stopped and deleted
// in reverse. Played twice in one process: the second round answers as the
// first did, and after each every FIFO, pool, bank and heap count is back.
#include <gtest/gtest.h>

#include "roads/road_counts.h"
#include "support/full_road.h"

namespace {

class AtmRoad : public zdrv_roads::CommittedRoad<> {
protected:
    void play(zdrv_roads::Log &log)
    {
        const zdrv_test::FullRoad::Handles &r = road().h;
        ZV_atm_shaping_unshaped unshaped{1};
        log("ATM device enable", ZV_DeviceEnable(r.atm_device, 2));
        ZV_atm_vc_group g{ZV_ATM_SHAPING_UNSHAPED, &unshaped, 0, 0};
        const ZV_handle vc_group = log.made("VC group", ZV_VcGroupCreate(r.atm_device, &g));

        ZV_ch_aal5 c5{};
        c5.vpi = 0, c5.vci = 40;
        c5.max_sdu = 1500;
        c5.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c5.shaping = &unshaped;
        c5.hier_group = ZV_VcGroupIndex(vc_group);
        const ZV_handle aal5_tx =
            log.made("AAL5 transmit channel", ZV_ChannelCreate(0x50, r.atm_device, r.atm_qnode, 1, ZV_CHANNEL_AAL5, &c5));
        c5.hier_group = ZV_ATM_NO_HIER_GROUP;
        const ZV_handle aal5_rx =
            log.made("AAL5 receive channel", ZV_ChannelCreate(0x51, r.atm_device, r.atm_qnode, 0, ZV_CHANNEL_AAL5, &c5));

        ZV_ch_aal0 c0{};
        c0.vpi = 0, c0.vci = 41;
        c0.cells_per_buffer = 1;
        c0.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c0.shaping = &unshaped;
        c0.hier_group = ZV_ATM_NO_HIER_GROUP;
        const ZV_handle aal0_tx =
            log.made("AAL0 transmit channel", ZV_ChannelCreate(0x52, r.atm_device, r.atm_qnode, 1, ZV_CHANNEL_AAL0, &c0));
        const ZV_handle aal0_rx =
            log.made("AAL0 receive channel", ZV_ChannelCreate(0x53, r.atm_device, r.atm_qnode, 0, ZV_CHANNEL_AAL0, &c0));

        ZV_ch_aal2 tx2{};
        tx2.vpi = 2, tx2.vci = 45;
        tx2.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        tx2.shaping_params = &unshaped;
        tx2.shaping_group = ZV_ATM_NO_HIER_GROUP;
        const ZV_handle aal2_tx = log.made("AAL2 CPS transmit channel",
                                           ZV_ChannelCreate(0x57, r.atm_device, r.cid_qnode, 1, ZV_CHANNEL_AAL2_CPS, &tx2));
        ZV_ch_aal2 rx2{};
        rx2.vpi = 1, rx2.vci = 46;
        rx2.max_sdu = 45;
        rx2.cid_low = 8, rx2.cid_high = 15;
        const ZV_handle aal2_rx = log.made("AAL2 CPS receive channel",
                                           ZV_ChannelCreate(0x58, r.atm_device, r.cid_qnode, 0, ZV_CHANNEL_AAL2_CPS, &rx2));
        ZV_cid_cps cps{0, 0, 0x21, 0, 0, 0, 0};
        const ZV_handle cid_group =
            log.made("CID group", ZV_CidGroupCreate(aal2_tx, r.cid_qnode, r.cps_qnode, ZV_CID_CPS, &cps));
        const ZV_handle cid = log.made("CID", ZV_CidCreate(aal2_rx, r.cid_qnode, r.cps_qnode, ZV_CID_CPS, 9, &cps));

        ZV_atm_upc_cbr upc{1000, 50, 1, 1, 0};
        const ZV_handle upc_table = log.made("UPC table", ZV_UpcTableCreate(0, 0, &upc));
        log("UPC table attach", ZV_UpcTableAttach(aal5_rx, upc_table));

        ZV_ch_aal0 oam = c0;
        oam.vci = 3;
        const ZV_handle oam_rx =
            log.made("OAM receive channel", ZV_ChannelCreate(0x59, r.atm_device, r.atm_qnode, 0, ZV_CHANNEL_OAM, &oam));

        ZV_ima_atm_device ima_device{0, 0, 0, 1, 0, 0};
        ZV_ima_group ic{};
        ic.ima_id = 7;
        ic.frame_length = 2;
        ic.version = 1;
        ic.tx_clock = 1;
        ic.min_tx_links = ic.min_rx_links = 1;
        ic.alpha = 2, ic.beta = 2, ic.gamma = 1;
        ic.cell_period = 220u << 16;
        ic.frame_time = 28160;
        ic.max_delay = 20;
        ic.atm_device = &ima_device;
        ic.restart_delay = 2;
        ic.far_end_time = 1;
        const ZV_handle ima_group = log.made("IMA group", ZV_ImaGroupCreate(r.ima_system, &ic));
        ZV_handle links[2] = {};
        for (ZV_U32 k = 0; k < 2; k++) {
            ZV_ima_link l{};
            l.direction = 2;
            l.link_id = ZV_IMA_LINK_ID_ANY;
            l.alarm = {ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE};
            links[k] = log.made("IMA link", ZV_ImaLinkAdd(ima_group, r.ima_devices[k], r.ima_devices[k], &l));
        }

        for (ZV_handle ch : {aal5_tx, aal5_rx, aal0_tx, aal0_rx, oam_rx})
            log("channel enable", ZV_ChannelEnable(ch));
        for (ZV_handle ch : {oam_rx, aal0_rx, aal0_tx, aal5_rx, aal5_tx})
            log("channel disable", ZV_ChannelDisable(ch));

        log("IMA link delete", ZV_ImaLinkDelete(ima_group, links[1]));
        log("IMA link delete", ZV_ImaLinkDelete(ima_group, links[0]));
        log("IMA group delete", ZV_ImaGroupDelete(r.ima_system, ima_group));
        log("OAM receive delete", ZV_ChannelDelete(oam_rx));
        log("UPC table detach", ZV_UpcTableDetach(aal5_rx));
        log("UPC table delete", ZV_UpcTableDelete(upc_table));
        log("CID delete", ZV_CidDelete(cid));
        log("CID group delete", ZV_CidGroupDelete(cid_group));
        log("AAL2 CPS receive delete", ZV_ChannelDelete(aal2_rx));
        log("AAL2 CPS transmit delete", ZV_ChannelDelete(aal2_tx));
        log("AAL0 receive delete", ZV_ChannelDelete(aal0_rx));
        log("AAL0 transmit delete", ZV_ChannelDelete(aal0_tx));
        log("AAL5 receive delete", ZV_ChannelDelete(aal5_rx));
        log("AAL5 transmit delete", ZV_ChannelDelete(aal5_tx));
        log("VC group delete", ZV_VcGroupDelete(vc_group));
        log("ATM device disable", ZV_DeviceDisable(r.atm_device, 2));
    }
};

TEST_F(AtmRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    const zdrv_roads::Counts before = zdrv_roads::Counts::take();
    ASSERT_EQ("", before.twice);
    zdrv_roads::Log first, second;
    {
        SCOPED_TRACE("round 1");
        play(first);
        EXPECT_EQ("", zdrv_roads::Counts::take().differences(before));
    }
    {
        SCOPED_TRACE("round 2");
        zdrv_test::HostBlockWatch watch;
        play(second);
        EXPECT_EQ("", zdrv_roads::Counts::take().differences(before));
        EXPECT_EQ("", watch.kept()) << "host blocks the driver kept";
    }
    EXPECT_EQ(first.answers(), second.answers());
}

} // namespace
