// Bonding, as an application plays it on the bonding road's committed chip
// (EFM bonding in place of multilink Frame Relay), whose UPI ports, packet
// devices, EFM bonding module and G.bond system were made before the
// commit: an EFM bonding group with a link on each of two HDLC devices, a
// G.bond group with a link on an ATM PHY, and the ZMUX transparent device
// with its PWE3 channels; then everything deleted in reverse. Played twice
// in one process: the second round answers as the first did, and after each
// every FIFO, pool, bank and heap count is back.
// The variation combines objects: ATM channels of a VP on the G.bond group
// (ATM channels are made on a group as on any ATM device), a cell sent from
// the host on the transmit one, both deleted before the group.
#include <gtest/gtest.h>

#include <string>

#include "roads/road_counts.h"
#include "support/full_road.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

enum class BondingVariation { Straight, CellOnAnAtmChannelOfTheGroup };

struct BondingRoadRow {
    const char *name;
    BondingVariation variation;
};

class BondingRoad : public zdrv_roads::CommittedRoad<zdrv_test::FullRoad::Variant::Bonding>,
                    public ::testing::WithParamInterface<BondingRoadRow> {
protected:
    void play(zdrv_roads::Log &log, BondingVariation v)
    {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        EXPECT_TRUE(road().build(Family::Upi, log.answer()));
        if (v == BondingVariation::CellOnAnAtmChannelOfTheGroup)
            cell_on_the_group(log);
        EXPECT_TRUE(road().tear_down(Family::Upi, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    }

    void cell_on_the_group(zdrv_roads::Log &log)
    {
        const zdrv_test::FullRoad::Handles &r = road().h;
        ZV_atm_shaping_unshaped unshaped{1};
        ZV_ch_aal0 vp{};
        vp.vpi = 7, vp.vci = ZV_ATM_VCI_VP_LEVEL;
        vp.cells_per_buffer = 1;
        vp.shaping_type = ZV_ATM_SHAPING_UNSHAPED, vp.shaping = &unshaped;
        vp.hier_group = ZV_ATM_NO_HIER_GROUP;
        const ZV_handle rx = log.made("AAL0 receive channel on the G.bond group",
                                      ZV_ChannelCreate(0x41, r.gbond_group, r.host_qnode, 0, ZV_CHANNEL_AAL0, &vp));
        const ZV_handle tx = log.made("AAL0 transmit channel on the G.bond group",
                                      ZV_ChannelCreate(0x42, r.gbond_group, r.host_qnode, 1, ZV_CHANNEL_AAL0, &vp));
        log("AAL0 receive enable", ZV_ChannelEnable(rx));
        log("AAL0 transmit enable", ZV_ChannelEnable(tx));
        ZV_data_segment seg{};
        seg.pool = r.host_pool;
        seg.data = ZV_PoolAlloc(r.host_pool);
        ASSERT_NE(nullptr, seg.data);
        seg.size = 48;
        ZV_data_unit du{};
        du.type = ZV_DATA_TYPE_AAL0;
        du.segment = &seg;
        du.segments = du.used = 1;
        du.size = 48;
        if (log.quiet("a cell from the host on the group's channel", [&] { return ZV_HostSend(tx, &du); }) != ZV_OK)
            (void)ZV_PoolFree(r.host_pool, seg.data);
        /* the transmit disable waits for the scheduler to let the channel
           go, by which time the firmware has confirmed the receive disable */
        log("AAL0 receive disable", ZV_ChannelDisable(rx));
        log("AAL0 transmit disable", ZV_ChannelDisable(tx));
        log("AAL0 receive delete", ZV_ChannelDelete(rx));
        log("AAL0 transmit delete", ZV_ChannelDelete(tx));
    }
};

TEST_P(BondingRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    const BondingVariation v = GetParam().variation;
    zdrv_roads::play_twice([this, v](zdrv_roads::Log &log) { play(log, v); });
}

const BondingRoadRow kBondingRoadRows[] = {
    {"Straight", BondingVariation::Straight},
    {"CellOnAnAtmChannelOfTheGroup", BondingVariation::CellOnAnAtmChannelOfTheGroup},
};

INSTANTIATE_TEST_SUITE_P(Rows, BondingRoad, ::testing::ValuesIn(kBondingRoadRows),
                         [](const ::testing::TestParamInfo<BondingRoadRow> &i) { return std::string(i.param.name); });

} // namespace
