// Bonding, as an application plays it on the bonding road's committed chip
// (EFM bonding in place of multilink Frame Relay), whose UPI ports, packet
// devices, EFM bonding module and G.bond system were made before the commit: an EFM bonding group with a link on each of two HDLC devices, a
// G.bond group with a link on an ATM PHY, and the ZMUX transparent device
// with its PWE3 channels; then everything deleted in reverse. Played twice
// in one process: the second round answers as the first did, and after each
// every FIFO, pool, bank and heap count is back.
#include <gtest/gtest.h>

#include "roads/road_counts.h"
#include "support/full_road.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

class BondingRoad : public zdrv_roads::CommittedRoad<zdrv_test::FullRoad::Variant::Bonding> {
protected:
    void play(zdrv_roads::Log &log)
    {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        EXPECT_TRUE(road().build(Family::Upi, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Upi, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    }
};

TEST_F(BondingRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    zdrv_roads::play_twice([this](zdrv_roads::Log &log) { play(log); });
}

} // namespace
