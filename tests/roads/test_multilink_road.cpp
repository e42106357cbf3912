// Multilink, as an application plays it on a committed chip whose TDM lines,
// devices and systems were made before the commit: an IMA group over two
// lines' ATM devices, a multilink Frame Relay bundle with two links and a
// Frame Relay device carrying a receive and a transmit DLCI channel, a
// multilink PPP bundle over two HDLC devices with PPPmux groups on it; the
// links uninhibited, the DLCI channels enabled and disabled, then everything
// deleted in reverse. Played twice in one process: the second round answers
// as the first did, and after each every FIFO, pool, bank and heap count is
// back.
//
// Multilink Frame Relay and EFM bonding point the same firmware table bases
// at their tables: a chip with both is refused at the commit.
#include <gtest/gtest.h>

#include "roads/road_counts.h"
#include "support/error_capture.h"
#include "support/full_road.h"
#include "zsim.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

class MultilinkRoad : public zdrv_roads::CommittedRoad<> {
protected:
    void play(zdrv_roads::Log &log)
    {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        EXPECT_TRUE(road().build(Family::Multilink, log.answer()));
        const zdrv_test::FullRoad::Handles &r = road().h;

        for (ZV_handle l : r.mfr_links)
            log("Frame Relay link uninhibit", ZV_MfrLinkUninhibit(l, ZV_MFR_DIRECTION_BOTH));
        ZV_device_mfr_fr d{};
        d.tq_types[0] = d.tq_types[1] = d.tq_types[2] = d.tq_types[3] = 1;
        d.max_sdu = 1600;
        d.rx_qnode = r.fr_host_qnode;
        const ZV_handle device = log.made("Frame Relay device of the bundle", ZV_DeviceCreate(r.mfr_bundle, 0, 12, &d));
        ZV_ch_fr c{};
        c.dlci = 100;
        c.rx_queue_depth = 8; /* host termination on the bundle's Frame Relay host queue */
        const ZV_handle dlci_rx =
            log.made("DLCI receive channel", ZV_ChannelCreate(5, device, r.fr_host_qnode, 0, ZV_CHANNEL_FR, &c));
        ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
        c.fragment_size = 256;
        c.tx_shaping_params = wfq;
        c.tx_tq = 1;
        const ZV_handle dlci_tx =
            log.made("DLCI transmit channel", ZV_ChannelCreate(6, device, r.fr_host_qnode, 1, ZV_CHANNEL_FR, &c));
        log("DLCI receive enable", ZV_ChannelEnable(dlci_rx));
        log("DLCI transmit enable", ZV_ChannelEnable(dlci_tx));
        log("DLCI transmit disable", ZV_ChannelDisable(dlci_tx));
        log("DLCI receive disable", ZV_ChannelDisable(dlci_rx));
        log("DLCI transmit delete", ZV_ChannelDelete(dlci_tx));
        log("DLCI receive delete", ZV_ChannelDelete(dlci_rx));
        log("Frame Relay device delete", ZV_DeviceDelete(device));
        for (ZV_handle l : {r.mfr_links[1], r.mfr_links[0]})
            log("Frame Relay link inhibit", ZV_MfrLinkInhibit(l, ZV_MFR_DIRECTION_BOTH));
        EXPECT_TRUE(road().tear_down(Family::Multilink, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    }
};

TEST_F(MultilinkRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    zdrv_roads::play_twice([this](zdrv_roads::Log &log) { play(log); });
}

class MultilinkWithBonding : public FullRoadTest {};

/* Either road with the other system added before the commit: the commit
   is refused as a configuration error. */
TEST_F(MultilinkWithBonding, AChipWithMultilinkFrameRelayAndEfmBondingIsRefusedAtTheCommit)
{
    using Variant = zdrv_test::FullRoad::Variant;
    struct Case {
        const char *what;
        Variant variant;
        ZV_status (*add)();
    } cases[] = {
        {"EFM bonding added to the multilink road", Variant::Main,
         [] {
             ZV_module_efm_bonding m = zdrv_test::road_efm_module();
             return ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, &m);
         }},
        {"multilink Frame Relay added to the bonding road", Variant::Bonding,
         [] {
             const ZV_mfr_system m = zdrv_test::road_mfr_system();
             const ZV_handle s = ZV_MfrSystemCreate(0, &m);
             return ZV_ERROR_P(s) ? s : ZV_status{ZV_OK};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use(c.variant);
        ASSERT_TRUE(road().init());
        ASSERT_TRUE(road().prepare());
        ASSERT_EQ(ZV_status{ZV_OK}, c.add());
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(ZV_status{ZV_STATUS_OF(ZV_ERR_CONFIG)}, ZV_SysCommit());
        }
        ASSERT_TRUE(road().release());
        zsim::install_and_reset();
    }
}

} // namespace
