// ATM over a TDM line with IMA, as an application plays it on a committed
// chip: the device enabled, a VC group shaping an AAL5 channel, AAL5, AAL0
// and AAL2 channels with a CID group and a CID, a UPC table policing the
// AAL5 receive channel, the OAM receive channel, an IMA group over two
// lines' ATM devices; channels enabled, then everything stopped and deleted
// in reverse. Played twice in one process: the second round answers as the
// first did, and after each every FIFO, pool, bank and heap count is back.
// The variations are orders an application may choose: the VC group and
// the UPC table deleted while a channel still uses them (refused, then
// deleted once the channel lets go), AAL5 channels on the IMA group, and an
// AAL2 channel on the IMA group whose CID group's queue release reaches the
// thread-arbiter base its own transmit enable reached.
//
// ATM over UPI without IMA (UpiAtmRoad): AAL5 and AAL0 channels on a hash
// and a table device, an AAL0 group with members on both, a UPC table, an
// ABR pair, unicast and multicast cell switching, the device's turnaround
// channel and a receive channel turning cells around into it, and AAL2 with
// a CID group that a switching channel and a switched CID feed; enabled,
// disabled, deleted in reverse; played twice with every count back. Its
// variations: the named objects deleted first (each refused while its
// dependent lives, nothing changed, then deleted in the order that works),
// and every enable and disable given twice with the VC and modify refusals
// an application meets (a second channel or a move onto a held VC, the
// single-cell bits on a host channel, a UPC table on a group with a
// table-lookup member).
#include <gtest/gtest.h>

#include <string>

#include "roads/road_counts.h"
#include "roads/upi_atm_road.h"
#include "support/full_road.h"
#include "zsim_atm.h"

namespace {

enum class AtmVariation { Straight, SharedObjectsFirst, ChannelsOnTheImaGroup, Aal2OnTheImaGroup };

/* Bits 25-19 of an ATM host command word: the thread-arbiter base of the
   channel's port. */
ZV_U32 ta_base_of(ZV_U32 command) { return (command >> 19) & 0x7Fu; }

struct AtmRow {
    const char *name;
    AtmVariation variation;
};

class AtmRoad : public zdrv_roads::CommittedRoad<>, public ::testing::WithParamInterface<AtmRow> {
protected:
    void play(zdrv_roads::Log &log, AtmVariation v)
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
        log("the IMA engine takes the link adds", zdrv_test::FullRoad::ima_commands_done(ima_group));

        for (ZV_handle ch : {aal5_tx, aal5_rx, aal0_tx, aal0_rx, oam_rx})
            log("channel enable", ZV_ChannelEnable(ch));
        for (ZV_handle ch : {oam_rx, aal0_rx, aal0_tx, aal5_rx, aal5_tx})
            log("channel disable", ZV_ChannelDisable(ch));

        if (v == AtmVariation::ChannelsOnTheImaGroup) {
            ZV_ch_aal5 g5 = c5;
            g5.vpi = 1, g5.vci = 40;
            ZV_handle on_group[2] = {};
            for (ZV_U32 direction : {1u, 0u})
                on_group[direction] = log.made("AAL5 channel on the IMA group",
                                               ZV_ChannelCreate(0x5A + direction, ima_group, r.atm_qnode, direction,
                                                                ZV_CHANNEL_AAL5, &g5));
            for (ZV_handle ch : {on_group[1], on_group[0]})
                log("IMA group channel enable", ZV_ChannelEnable(ch));
            for (ZV_handle ch : {on_group[0], on_group[1]})
                log("IMA group channel disable", ZV_ChannelDisable(ch));
            for (ZV_handle ch : {on_group[0], on_group[1]})
                log("IMA group channel delete", ZV_ChannelDelete(ch));
        }
        if (v == AtmVariation::Aal2OnTheImaGroup) {
            /* Every host command of a channel on the group names the group's
               port: the transmit enable's CTD command and the CID group's
               queue release alike. */
            zsim::AtmFirmware &fw = zsim::Chip::instance().block<zsim::AtmFirmware>();
            const size_t ctds = fw.ctd_commands().size(), releases = fw.aal2_commands().size();
            ZV_ch_aal2 g2 = tx2;
            g2.vpi = 3, g2.vci = 47;
            const ZV_handle on_group = log.made("AAL2 CPS transmit channel on the IMA group",
                                                ZV_ChannelCreate(0x5C, ima_group, r.cid_qnode, 1, ZV_CHANNEL_AAL2_CPS, &g2));
            log("IMA group AAL2 channel enable", ZV_ChannelEnable(on_group));
            const ZV_handle group_cids = log.made("CID group on the IMA group's AAL2 channel",
                                                  ZV_CidGroupCreate(on_group, r.cid_qnode, r.cps_qnode, ZV_CID_CPS, &cps));
            log("CID group delete", ZV_CidGroupDelete(group_cids));
            log("IMA group AAL2 channel disable", ZV_ChannelDisable(on_group));
            log("IMA group AAL2 channel delete", ZV_ChannelDelete(on_group));
            EXPECT_GT(fw.ctd_commands().size(), ctds);
            EXPECT_GT(fw.aal2_commands().size(), releases);
            if (fw.ctd_commands().size() > ctds && fw.aal2_commands().size() > releases) {
                EXPECT_EQ(ta_base_of(fw.ctd_commands()[ctds].command), ta_base_of(fw.aal2_commands()[releases].command))
                    << "the queue release reached another port's thread-arbiter base than the channel's enable";
            }
        }
        if (v == AtmVariation::SharedObjectsFirst) {
            log.refused("VC group delete while it shapes a channel", ZV_STATUS_OF(ZV_ERR_CHANNEL_NOT_DELETED),
                        ZV_VcGroupDelete(vc_group));
            log.refused("UPC table delete while a channel polices through it", ZV_STATUS_OF(ZV_ERR_IW_POLICER_IN_USE),
                        ZV_UpcTableDelete(upc_table));
        }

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

TEST_P(AtmRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    const AtmVariation v = GetParam().variation;
    zdrv_roads::play_twice([this, v](zdrv_roads::Log &log) { play(log, v); });
}

const AtmRow kAtmRows[] = {
    {"Straight", AtmVariation::Straight},
    {"SharedObjectsDeletedFirst", AtmVariation::SharedObjectsFirst},
    {"ChannelsOnTheImaGroup", AtmVariation::ChannelsOnTheImaGroup},
    {"Aal2OnTheImaGroup", AtmVariation::Aal2OnTheImaGroup},
};

INSTANTIATE_TEST_SUITE_P(Rows, AtmRoad, ::testing::ValuesIn(kAtmRows),
                         [](const ::testing::TestParamInfo<AtmRow> &i) { return std::string(i.param.name); });

/* ---- ATM over UPI without IMA ---- */

enum class UpiAtmVariation { Straight, NamedObjectsFirst, RepeatsAndRefusals };

struct UpiAtmRow {
    const char *name;
    UpiAtmVariation variation;
};

std::string PrintToString(const UpiAtmRow &r) { return r.name; }

/* ZV_ChannelModify bits of the ATM receive channels used here. */
constexpr ZV_U32 kUpiModVpiVci = 1u << 4;
constexpr ZV_U32 kUpiModSingleCell = 1u << 12, kUpiModCellValue = 1u << 13;

class UpiAtmRoadTest : public zdrv_roads::UpiAtmRoad, public ::testing::WithParamInterface<UpiAtmRow> {
protected:
    void play(zdrv_roads::Log &log, UpiAtmVariation v)
    {
        const ZV_handle hash = dev_[kHash0], hash1 = dev_[kHash1], table = dev_[kTable];
        auto channel = [&](const char *what, ZV_handle device, ZV_handle qnode, ZV_U16 direction, ZV_U16 type,
                           void *config) {
            return log.made(what, ZV_ChannelCreate(0x60, device, qnode, direction, type, config));
        };
        /* AAL5 and AAL0 on both lookups; one VC on each device */
        const ZV_handle tx5 = channel("AAL5 transmit", hash, qnode_, 1, ZV_CHANNEL_AAL5, &aal5(1, 40));
        const ZV_handle rx5 = channel("AAL5 receive, hash device", hash, qnode_, 0, ZV_CHANNEL_AAL5, &aal5(1, 40));
        const ZV_handle rx5t = channel("AAL5 receive, table device", table, qnode_, 0, ZV_CHANNEL_AAL5, &aal5(1, 40));
        ZV_ch_aal0 &host0 = aal0(1, 50);
        const ZV_handle rx0 = channel("AAL0 host receive", table, qnode_, 0, ZV_CHANNEL_AAL0, &host0);
        /* an AAL0 group with members on both devices: counted, rewritten, plain */
        const ZV_handle group = channel("AAL0 group", hash, qnode_, 0, 18, &aal0(0, 0));
        ZV_aal0_group_member *m[3] = {&member(1, 60, 1), &member(1, 62, 0, 1), &member(2, 63)};
        const ZV_handle on[3] = {hash, hash, table};
        for (int k = 0; k < 3; k++)
            log("AAL0 group member add", ZV_Aal0GroupMemberAdd(group, on[k], m[k]));
        /* a UPC table policing the hash device's AAL5 receive channel */
        ZV_atm_upc_cbr u{1000, 50, 1, 0, 0};
        const ZV_handle upc = log.made("UPC table", ZV_UpcTableCreate(0, 0, &u));
        log("UPC table attach", ZV_UpcTableAttach(rx5, upc));
        /* an ABR pair on the second hash device */
        const ZV_handle abr_tx = channel("ABR's AAL5 transmit", hash1, qnode_, 1, ZV_CHANNEL_AAL5, &cbr5(2, 41));
        const ZV_handle abr_rx = channel("ABR's AAL5 receive", hash1, qnode_, 0, ZV_CHANNEL_AAL5, &aal5(2, 41));
        const ZV_handle arx = log.made("ABR receive", ZV_AbrChannelCreate(abr_rx, ZV_ABR_SOURCE_DESTINATION, &abr_rx_));
        const ZV_handle atx =
            log.made("ABR transmit", ZV_AbrChannelCreate(abr_tx, ZV_ABR_SOURCE_DESTINATION, &abr_tx_sd()));
        ZV_abr_sd_ch_connection pair{arx, atx};
        log("ABR connect", ZV_AbrChannelConnect(ZV_ABR_CONNECT_SD, &pair));
        /* cell switching: unicast on one device, multicast from one port to the other */
        const ZV_handle uni_rx =
            channel("unicast switched receive", hash1, sw_unicast_, 0, ZV_CHANNEL_ATM_SWITCHING, &atmsw(2, 70));
        const ZV_handle uni_tx = channel("unicast switched transmit", hash1, sw_unicast_, 1, ZV_CHANNEL_ATM_SWITCHING,
                                         &atmsw(2, 71, uni_rx));
        const ZV_handle mc_rx =
            channel("multicast switched receive", hash1, sw_multicast_, 0, ZV_CHANNEL_ATM_SWITCHING, &atmsw(2, 72));
        const ZV_handle mc_tx = channel("multicast switched transmit", table, sw_multicast_, 1,
                                        ZV_CHANNEL_ATM_SWITCHING, &atmsw(2, 73, mc_rx));
        /* the hash device's turnaround channel, and cells of rx5 turned around into it */
        const ZV_handle ta = channel("turnaround channel", hash, sw_unicast_, 0, ZV_CHANNEL_ATM_SWITCHING_2, &atmsw(0, 0));
        ZV_atm_turnaround turn{0x0003, 5, 100};
        log("turnaround enable", ZV_AtmTurnaroundEnable(rx5, &turn));
        /* AAL2: a CPS pair, a CID group on queue 3, a switching channel and a switched CID feeding it */
        const ZV_handle cps_t = channel("CPS transmit", hash1, cid_qnode_, 1, ZV_CHANNEL_AAL2_CPS, &cps_tx(45));
        const ZV_handle cps_r = channel("CPS receive", hash1, cid_qnode_, 0, ZV_CHANNEL_AAL2_CPS, &cps_rx(46));
        const ZV_handle cids =
            log.made("CID group", ZV_CidGroupCreate(cps_t, cid_qnode_, cps_qnode_, ZV_CID_CPS, &cid_cps(3)));
        const ZV_handle sw_rx = channel("AAL2 switching receive", hash1, aal2_sw_qnode_, 0, ZV_CHANNEL_AAL2_SWITCHING,
                                        &switching_rx(100, cps_t, 3));
        const ZV_handle cid =
            log.made("switched CID", ZV_CidCreate(cps_r, cid_qnode_, aal2_sw_qnode_, ZV_CID_SW, 9, &cid_sw(cps_t, 3)));

        /* A unicast switched transmit channel changes state while its
           receive channel is disabled (the two share the queue's head). */
        const ZV_handle running[] = {tx5, rx5, rx5t, rx0, group, abr_tx, abr_rx, uni_tx, uni_rx, mc_rx, mc_tx, cps_t,
                                     cps_r, sw_rx};
        for (ZV_handle ch : running)
            log.quiet("channel enable", [&] { return ZV_ChannelEnable(ch); });
        if (v == UpiAtmVariation::RepeatsAndRefusals)
            for (ZV_handle ch : running)
                if (ch != uni_tx)
                    log.quiet("second channel enable", [&] { return ZV_ChannelEnable(ch); });
        log("ABR enable", ZV_AbrEnable(arx, atx));

        if (v == UpiAtmVariation::NamedObjectsFirst) {
            const ZV_status not_disabled = ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED);
            log.refused("ABR receive delete, pair enabled", not_disabled, ZV_AbrChannelDelete(arx));
            log.refused("ABR transmit delete, pair enabled", not_disabled, ZV_AbrChannelDelete(atx));
        }
        if (v == UpiAtmVariation::RepeatsAndRefusals) {
            const ZV_status taken = ZV_STATUS_OF(ZV_ERR_CH_ALREADY_CREATED);
            log.refused("a second receive channel on an enabled VC, hash", taken,
                        ZV_ChannelCreate(0x61, hash, qnode_, 0, ZV_CHANNEL_AAL0, &aal0(1, 40)));
            log.refused("a second receive channel on an enabled VC, table", taken,
                        ZV_ChannelCreate(0x61, table, qnode_, 0, ZV_CHANNEL_AAL5, &aal5(1, 50)));
            log.refused("a UPC table on a group with a table-lookup member", ZV_STATUS_OF(ZV_ERR_ATM_LOOKUP_INCOMPATIBLE),
                        ZV_UpcTableAttach(group, upc));
        }
        log("ABR disable", ZV_AbrDisable(arx, atx));
        for (ZV_handle ch : {sw_rx, cps_r, cps_t, mc_tx, mc_rx, uni_rx, uni_tx, abr_rx, abr_tx, group, rx0, rx5t, rx5, tx5})
            log.quiet("channel disable", [&] { return ZV_ChannelDisable(ch); });
        if (v == UpiAtmVariation::RepeatsAndRefusals) {
            for (ZV_handle ch : running)
                log.quiet("second channel disable", [&] { return ZV_ChannelDisable(ch); });
            log.refused("a move onto a held VC", ZV_STATUS_OF(ZV_ERR_CH_ALREADY_CREATED),
                        ZV_ChannelModify(rx0, kUpiModVpiVci, &aal0(1, 40)));
            log("a move onto a free VC", ZV_ChannelModify(rx0, kUpiModVpiVci, &aal0(1, 51)));
            log.refused("a second receive channel on a disabled VC", ZV_STATUS_OF(ZV_ERR_CH_ALREADY_CREATED),
                        ZV_ChannelCreate(0x61, table, qnode_, 0, ZV_CHANNEL_AAL5, &aal5(1, 51)));
            host0.single_cell = 1, host0.single_cell_value = 0x1234;
            log.refused("single-cell bits on a host AAL0 channel", ZV_STATUS_OF(ZV_ERR_CH_MOD_INVALID_COMMAND),
                        ZV_ChannelModify(rx0, kUpiModSingleCell | kUpiModCellValue, &host0));
        }
        if (v == UpiAtmVariation::NamedObjectsFirst) {
            const ZV_status named = ZV_STATUS_OF(ZV_ERR_CHANNEL_NOT_DELETED);
            const ZV_status active = ZV_STATUS_OF(ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE);
            log.refused("ATM channel under its ABR channel", named, ZV_ChannelDelete(abr_rx));
            log.refused("multicast receive under its transmit channel", named, ZV_ChannelDelete(mc_rx));
            log.refused("turnaround channel an entry names", named, ZV_ChannelDelete(ta));
            log.refused("CID group switched traffic feeds", active, ZV_CidGroupDelete(cids));
            log.refused("CPS transmit a switching channel feeds", active, ZV_ChannelDelete(cps_t));
            log.refused("UPC table a channel polices through", ZV_STATUS_OF(ZV_ERR_IW_POLICER_IN_USE),
                        ZV_UpcTableDelete(upc));
        }

        log("switched CID delete", ZV_CidDelete(cid));
        log("AAL2 switching receive delete", ZV_ChannelDelete(sw_rx));
        log("CID group delete", ZV_CidGroupDelete(cids));
        log("CPS receive delete", ZV_ChannelDelete(cps_r));
        log("CPS transmit delete", ZV_ChannelDelete(cps_t));
        log("turnaround disable", ZV_AtmTurnaroundDisable(rx5, &turn));
        log("turnaround channel delete", ZV_ChannelDelete(ta));
        log("multicast switched transmit delete", ZV_ChannelDelete(mc_tx));
        log("multicast switched receive delete", ZV_ChannelDelete(mc_rx));
        log("unicast switched transmit delete", ZV_ChannelDelete(uni_tx));
        log("unicast switched receive delete", ZV_ChannelDelete(uni_rx));
        log("ABR transmit delete", ZV_AbrChannelDelete(atx));
        log("ABR receive delete", ZV_AbrChannelDelete(arx));
        log("ABR's AAL5 receive delete", ZV_ChannelDelete(abr_rx));
        log("ABR's AAL5 transmit delete", ZV_ChannelDelete(abr_tx));
        log("UPC table detach", ZV_UpcTableDetach(rx5));
        log("UPC table delete", ZV_UpcTableDelete(upc));
        for (int k = 2; k >= 0; k--)
            log("AAL0 group member delete", ZV_Aal0GroupMemberDelete(group, on[k], m[k]));
        for (ZV_handle ch : {group, rx0, rx5t, rx5, tx5})
            log("channel delete", ZV_ChannelDelete(ch));
    }
};

TEST_P(UpiAtmRoadTest, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    const UpiAtmVariation v = GetParam().variation;
    zdrv_roads::play_twice([this, v](zdrv_roads::Log &log) { play(log, v); });
}

const UpiAtmRow kUpiAtmRows[] = {
    {"Straight", UpiAtmVariation::Straight},
    {"NamedObjectsDeletedFirst", UpiAtmVariation::NamedObjectsFirst},
    {"RepeatsAndRefusals", UpiAtmVariation::RepeatsAndRefusals},
};

INSTANTIATE_TEST_SUITE_P(Rows, UpiAtmRoadTest, ::testing::ValuesIn(kUpiAtmRows),
                         [](const ::testing::TestParamInfo<UpiAtmRow> &i) { return std::string(i.param.name); });

} // namespace
