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
// Beside the straight round, the variations an application meets on the same
// families, played twice the same way: a DLCI another receive channel holds
// asked for again, several transmit DLCI channels, modifies of enabled
// channels, a member link's receive disable while the firmware keeps its
// flag, the multilink PPP bundle's delete under its PPPmux groups, a
// transmit channel on a device of a port that cannot take one.
//
// Multilink Frame Relay and EFM bonding point the same firmware table bases
// at their tables: a chip with both is refused at the commit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_packet_tables.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/mfr/zvi_mfr.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"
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

class MultilinkVariations : public zdrv_roads::CommittedRoad<> {
protected:
    /* A call the round expects refused with `code`, raised once. */
    template <typename Call>
    static void refused_once(zdrv_roads::Log &log, const std::string &step, ZV_U32 code, Call &&call)
    {
        zdrv_test::ErrorCapture raised;
        const ZV_status st = call();
        EXPECT_EQ(1u, raised.size()) << step << ": raised once, where it was found";
        log.refused(step, ZV_STATUS_OF(code), st);
    }
    /* A create the round expects refused with `code`; one that is not
       refused is taken away again, so that the round can go on. */
    template <typename Create>
    static void create_refused(zdrv_roads::Log &log, const std::string &step, ZV_U32 code, Create &&create)
    {
        ZV_handle h = 0;
        refused_once(log, step, code, [&] { return h = create(); });
        if (!ZV_ERROR_P(h)) {
            EXPECT_EQ(ZV_OK, ZV_ChannelDelete(h)) << step;
        }
    }
    static ZV_ch_fr dlci_rx(ZV_U32 dlci)
    {
        ZV_ch_fr c{};
        c.dlci = dlci;
        c.rx_queue_depth = 8; /* host termination on the Frame Relay host queue */
        return c;
    }
    ZV_ch_fr dlci_tx()
    {
        ZV_ch_fr c{};
        c.fragment_size = 256;
        c.tx_shaping_params = wfq_;
        c.tx_tq = 1;
        return c;
    }
    /* The tags of the multilink hash's entries {DLCI, bundle}, as the
       firmware finds them (a receive index; 0xFFFF parked). */
    static std::vector<unsigned> steering(ZV_U32 dlci, ZV_handle bundle)
    {
        std::vector<unsigned> out;
        const ZVI_mfr_module *m = zvi::mfr::module(0);
        for (ZV_U32 e = 0; m && e < m->hash_entries; e++) {
            const uintptr_t a = m->hash.host + 16 * e;
            if (zvl_be_load32(a + 4) == dlci && zvl_be_load16(a + 10) == zvi::handle_index(bundle))
                out.push_back(zvl_be_load16(a + 14));
        }
        return out;
    }
    static unsigned rx_index(ZV_handle rx)
    {
        const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx));
        return r ? r->queue_index : 0xFFFFFFFFu;
    }

    void play_bundle_dlci(zdrv_roads::Log &log);
    void play_device_dlci(zdrv_roads::Log &log);
    void play_ppp(zdrv_roads::Log &log);
    void play_pos(zdrv_roads::Log &log);

    ZV_U32 wfq_[8] = {100, 0, 0, 0, 0, 0, 0, 0};
};

/* The bundle device: a second receive channel on DLCI 100 refused, and a
   DLCI modify onto it; three transmit DLCI channels; modifies of the
   enabled channels refused (the receive channel's goes through once it is
   disabled; a transmit channel's FTD runs until the firmware stops it). */
void MultilinkVariations::play_bundle_dlci(zdrv_roads::Log &log)
{
    const zdrv_test::FullRoad::Handles &r = road().h;
    for (ZV_handle l : r.mfr_links)
        log("Frame Relay link uninhibit", ZV_MfrLinkUninhibit(l, ZV_MFR_DIRECTION_BOTH));
    ZV_device_mfr_fr d{};
    d.tq_types[0] = d.tq_types[1] = d.tq_types[2] = d.tq_types[3] = 1;
    d.max_sdu = 1600;
    d.rx_qnode = r.fr_host_qnode;
    const ZV_handle device = log.made("Frame Relay device of the bundle", ZV_DeviceCreate(r.mfr_bundle, 0, 12, &d));
    ZV_ch_fr c100 = dlci_rx(100), c101 = dlci_rx(101), c120 = dlci_rx(120);
    const ZV_handle rx = log.made("DLCI 100 receive channel", ZV_ChannelCreate(5, device, r.fr_host_qnode, 0, ZV_CHANNEL_FR, &c100));
    log("DLCI 100 receive enable", ZV_ChannelEnable(rx));
    create_refused(log, "a second DLCI 100 receive channel", ZV_ERR_DUPLICATE,
                   [&] { return ZV_ChannelCreate(6, device, r.fr_host_qnode, 0, ZV_CHANNEL_FR, &c100); });
    const ZV_handle other = log.made("DLCI 101 receive channel", ZV_ChannelCreate(7, device, r.fr_host_qnode, 0, ZV_CHANNEL_FR, &c101));
    refused_once(log, "DLCI 101 moved onto DLCI 100", ZV_ERR_DUPLICATE,
                 [&] { return ZV_ChannelModify(other, ZV_CH_FR_MOD_DLCI, &c100); });
    EXPECT_EQ(std::vector<unsigned>{rx_index(rx)}, steering(100, r.mfr_bundle)) << "DLCI 100 steered to its channel";
    ZV_handle tx[3] = {};
    for (ZV_handle &t : tx) {
        ZV_ch_fr c = dlci_tx();
        t = log.made("DLCI transmit channel", ZV_ChannelCreate(8, device, r.fr_host_qnode, 1, ZV_CHANNEL_FR, &c));
        log("DLCI transmit enable", ZV_ChannelEnable(t));
    }
    ZV_ch_fr sized = dlci_tx();
    sized.fragment_size = 512;
    refused_once(log, "DLCI move of the enabled receive channel", ZV_ERR_CH_NOT_DISABLED,
                 [&] { return ZV_ChannelModify(rx, ZV_CH_FR_MOD_DLCI, &c120); });
    refused_once(log, "fragment size of an enabled transmit channel", ZV_ERR_CH_NOT_DISABLED,
                 [&] { return ZV_ChannelModify(tx[0], ZV_CH_FR_MOD_REFUSED_12, &sized); });
    for (ZV_handle t : tx)
        log("DLCI transmit disable", ZV_ChannelDisable(t));
    log("DLCI 100 receive disable", ZV_ChannelDisable(rx));
    log.quiet("DLCI 100 moved to 120 once disabled", [&] { return ZV_ChannelModify(rx, ZV_CH_FR_MOD_DLCI, &c120); });
    log.quiet("DLCI 101 moved onto the freed DLCI 100", [&] { return ZV_ChannelModify(other, ZV_CH_FR_MOD_DLCI, &c100); });
    for (ZV_handle t : tx)
        log("DLCI transmit delete", ZV_ChannelDelete(t));
    log("DLCI receive delete", ZV_ChannelDelete(other));
    log("DLCI receive delete", ZV_ChannelDelete(rx));
    log("Frame Relay device delete", ZV_DeviceDelete(device));
    for (ZV_handle l : {r.mfr_links[1], r.mfr_links[0]})
        log("Frame Relay link inhibit", ZV_MfrLinkInhibit(l, ZV_MFR_DIRECTION_BOTH));
}

/* The plain Frame Relay device (its direct DLCI table): the same DLCI
   refusals, and the modify of its enabled channel. */
void MultilinkVariations::play_device_dlci(zdrv_roads::Log &log)
{
    const zdrv_test::FullRoad::Handles &r = road().h;
    ZV_ch_fr c20 = dlci_rx(20), c21 = dlci_rx(21), c22 = dlci_rx(22);
    const ZV_handle rx = log.made("DLCI 20 receive channel", ZV_ChannelCreate(40, r.fr_device, r.fr_host_qnode, 0, ZV_CHANNEL_FR, &c20));
    log("DLCI 20 receive enable", ZV_ChannelEnable(rx));
    create_refused(log, "a second DLCI 20 receive channel", ZV_ERR_DUPLICATE,
                   [&] { return ZV_ChannelCreate(41, r.fr_device, r.fr_host_qnode, 0, ZV_CHANNEL_FR, &c20); });
    const ZV_handle other = log.made("DLCI 21 receive channel", ZV_ChannelCreate(42, r.fr_device, r.fr_host_qnode, 0, ZV_CHANNEL_FR, &c21));
    refused_once(log, "DLCI 21 moved onto DLCI 20", ZV_ERR_DUPLICATE,
                 [&] { return ZV_ChannelModify(other, ZV_CH_FR_MOD_DLCI, &c20); });
    refused_once(log, "DLCI move of the enabled channel", ZV_ERR_CH_NOT_DISABLED,
                 [&] { return ZV_ChannelModify(rx, ZV_CH_FR_MOD_DLCI, &c22); });
    log("DLCI 20 receive disable", ZV_ChannelDisable(rx));
    log("DLCI receive delete", ZV_ChannelDelete(other));
    log("DLCI receive delete", ZV_ChannelDelete(rx));
}

/* Multilink PPP: a member link's receive disable while the firmware keeps
   the member's flag set; the bundle's delete under its PPPmux groups,
   enabled and then disabled, once its links are gone (they join again for
   the teardown). */
void MultilinkVariations::play_ppp(zdrv_roads::Log &log)
{
    const zdrv_test::FullRoad::Handles &r = road().h;
    const ZVI_serial_group &t = zvi::find<zvi::slot::PacketGlobal>(0)->serial[zdrv_test::FullRoad::kTdmGroup];
    const ZVI_device_record *member = ZVI_DeviceRecordGet(r.mp_devices[1]);
    ASSERT_NE(nullptr, member);
    const uintptr_t flag = t.hdlc_rcpt.host + 64 * ZVI_PhyNumberGetByDevice(member) + 0x14;
    log("member link receive enable", ZV_MpLinkEnable(r.mp_bundle, r.mp_devices[1], ZV_MP_RX));
    zvl_be_store32(flag, zvl_be_load32(flag) | 0x10000u); /* the firmware's: the receive side busy */
    const zsim::Chip &chip = zsim::Chip::instance();
    const std::uint64_t started = chip.elapsed_us();
    log.quiet("member link receive disable, the flag kept",
              [&] { return ZV_MpLinkDisable(r.mp_bundle, r.mp_devices[1], ZV_MP_RX); });
    EXPECT_GE(chip.elapsed_us() - started, 1000u * 100u) << "the flag polled to its bound";
    zvl_be_store32(flag, zvl_be_load32(flag) & ~0x10000u);

    log("PPPmux transmit group enable", ZV_PPPMuxTxGroupEnable(r.pppmux_tx));
    log("PPPmux receive group enable", ZV_PPPMuxRxGroupEnable(r.pppmux_rx));
    for (ZV_handle d : {r.mp_devices[1], r.mp_devices[0]})
        log("multilink PPP link delete", ZV_MpLinkDelete(r.mp_bundle, d));
    refused_once(log, "bundle delete under enabled PPPmux groups", ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE,
                 [&] { return ZV_MpBundleDelete(r.mp_bundle); });
    log("PPPmux transmit group disable", ZV_PPPMuxTxGroupDisable(r.pppmux_tx));
    log("PPPmux receive group disable", ZV_PPPMuxRxGroupDisable(r.pppmux_rx));
    refused_once(log, "bundle delete under disabled PPPmux groups", ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE,
                 [&] { return ZV_MpBundleDelete(r.mp_bundle); });
    for (ZV_handle d : r.mp_devices) {
        ZV_mp_link l{};
        l.link_word = 0x1234;
        l.ring_bds = 2;
        log("multilink PPP link joins again", ZV_MpLinkInit(r.mp_bundle, d, &l));
    }
}

/* A transmit channel on a packet-over-SONET device of a UPI port without
   the fast flag (the HDLC transmit queues are FMU FIFOs, which such a
   device has none of): refused at the create, nothing printed. */
void MultilinkVariations::play_pos(zdrv_roads::Log &log)
{
    ZV_ch_hdlc c{1, 0, 1, 0, 0, 0, wfq_, 300, 0, 2};
    ::testing::internal::CaptureStdout();
    create_refused(log, "transmit channel on a device without transmit queues", ZV_ERR_HDLC_BAD_FLOWMODE,
                   [&] { return ZV_ChannelCreate(20, road().h.efm_devices[0], road().h.host_qnode, 1, ZV_CHANNEL_HDLC, &c); });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ("", printed);
}

TEST_F(MultilinkVariations, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    zdrv_roads::play_twice([this](zdrv_roads::Log &log) {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        EXPECT_TRUE(road().build(Family::Multilink, log.answer()));
        play_bundle_dlci(log);
        play_device_dlci(log);
        play_ppp(log);
        play_pos(log);
        EXPECT_TRUE(road().tear_down(Family::Multilink, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    });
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
