// Multilink, as an application plays it on a committed chip whose TDM lines,
// devices and systems were made before the commit: an IMA group over two
// lines' ATM devices, a multilink Frame Relay bundle with two links and a
// Frame Relay device carrying a receive and a transmit DLCI channel, a
// multilink PPP bundle over two HDLC devices with PPPmux groups on it; the
// links uninhibited, the DLCI channels enabled, a frame sent and one
// received on them and one each way left waiting, the channels disabled,
// then everything deleted in reverse. Played twice in one process: the
// second round answers as the first did, and after each every FIFO, pool,
// bank and heap count is back.
//
// Multilink Frame Relay and EFM bonding point the same firmware table bases
// at their tables: a chip with both is refused at the commit.
#include <gtest/gtest.h>

#include <string>

#include "roads/road_counts.h"
#include "roads/road_frames.h"
#include "support/error_capture.h"
#include "support/full_road.h"
#include "zsim.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

/* Orders an application may choose for the bundle's links: uninhibited
   before the DLCI channels are made (and inhibited after they are gone),
   uninhibited once the channels run (and inhibited while they still do),
   or never uninhibited (the channels are made, enabled, disabled and
   deleted on a bundle that never carried a frame). */
enum class Links { FirstUpLastDown, UpAfterTheChannels, NeverUp };

struct MultilinkRow {
    const char *name;
    Links links;
};

class MultilinkRoad : public zdrv_roads::CommittedRoad<>, public ::testing::WithParamInterface<MultilinkRow> {
protected:
    void play(zdrv_roads::Log &log, Links links)
    {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        EXPECT_TRUE(road().build(Family::Multilink, log.answer()));
        const zdrv_test::FullRoad::Handles &r = road().h;

        auto links_up = [&] {
            for (ZV_handle l : r.mfr_links)
                log("Frame Relay link uninhibit", ZV_MfrLinkUninhibit(l, ZV_MFR_DIRECTION_BOTH));
        };
        auto links_down = [&] {
            for (ZV_handle l : {r.mfr_links[1], r.mfr_links[0]})
                log("Frame Relay link inhibit", ZV_MfrLinkInhibit(l, ZV_MFR_DIRECTION_BOTH));
        };
        if (links == Links::FirstUpLastDown)
            links_up();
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
        if (links == Links::UpAfterTheChannels)
            links_up();
        if (links != Links::NeverUp) {
            log.quiet("DLCI frames sent, one left waiting", [&] { return zdrv_roads::send_two_queued(dlci_tx); });
            log.quiet("DLCI frames received, one left waiting",
                      [&] { return zdrv_roads::receive_two_queued(dlci_rx, 300); });
        }
        if (links == Links::UpAfterTheChannels)
            links_down();
        log("DLCI transmit disable", ZV_ChannelDisable(dlci_tx));
        log("DLCI receive disable", ZV_ChannelDisable(dlci_rx));
        log("DLCI transmit delete", ZV_ChannelDelete(dlci_tx));
        log("DLCI receive delete", ZV_ChannelDelete(dlci_rx));
        log("Frame Relay device delete", ZV_DeviceDelete(device));
        if (links == Links::FirstUpLastDown)
            links_down();
        EXPECT_TRUE(road().tear_down(Family::Multilink, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    }
};

TEST_P(MultilinkRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    const Links links = GetParam().links;
    zdrv_roads::play_twice([this, links](zdrv_roads::Log &log) { play(log, links); });
}

const MultilinkRow kMultilinkRows[] = {
    {"LinksFirstUpLastDown", Links::FirstUpLastDown},
    {"LinksUpAfterTheChannels", Links::UpAfterTheChannels},
    {"LinksNeverUp", Links::NeverUp},
};

INSTANTIATE_TEST_SUITE_P(Rows, MultilinkRoad, ::testing::ValuesIn(kMultilinkRows),
                         [](const ::testing::TestParamInfo<MultilinkRow> &i) { return std::string(i.param.name); });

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
