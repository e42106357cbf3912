// Circuit emulation over TDM, as an application plays it on a committed
// chip running iTDM (the chip's TDM lines, CES devices, queue nodes, the
// CESoP system with clock recovery and the iTDM system were made before the
// commit): the Ethernet objects the pseudowire leads to, a PWE3 transmit and
// receive channel on the CES device, a PSN2TDM aggregation that is the
// clock-recovery master and a TDM2PSN aggregation, their CESoP bindings, an
// iTDM transmit channel with its aggregations and flow; the channels
// enabled and disabled, then everything deleted in reverse. Played twice in
// one process: the second round answers as the first did, and after each
// every FIFO, pool, bank and heap count is back.
#include <gtest/gtest.h>

#include "roads/road_counts.h"
#include "support/full_road.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

class TdmRoad : public zdrv_roads::CommittedRoad<zdrv_test::FullRoad::Variant::Itdm> {
protected:
    void play(zdrv_roads::Log &log)
    {
        for (Family f : {Family::Enet, Family::Trans, Family::Itdm})
            EXPECT_TRUE(road().build(f, log.answer()));
        const zdrv_test::FullRoad::Handles &r = road().h;
        for (ZV_handle ch : {r.pw_tx, r.pw_rx, r.itdm_tx})
            log("channel enable", ZV_ChannelEnable(ch));
        for (ZV_handle ch : {r.itdm_tx, r.pw_rx, r.pw_tx})
            log("channel disable", ZV_ChannelDisable(ch));
        for (Family f : {Family::Itdm, Family::Trans, Family::Enet})
            EXPECT_TRUE(road().tear_down(f, log.answer()));
    }
};

TEST_F(TdmRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    zdrv_roads::play_twice([this](zdrv_roads::Log &log) { play(log); });
}

} // namespace
