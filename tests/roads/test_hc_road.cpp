// Header compression and payload header suppression, as an application
// plays them on a committed chip whose ROHC system and PHS system were made
// before the commit: the Ethernet objects, a ROHC compressor and
// decompressor restarted and read, an uplink and a downlink WiMAX transport
// aggregation with PHS toward the Ethernet transmit channel, a rule added
// to each; then the rules, aggregations and compression objects deleted.
// Played twice in one process: the second round answers as the first did,
// and after each every FIFO, pool, bank and heap count is back.
#include <gtest/gtest.h>

#include "roads/road_counts.h"
#include "roads/road_objects.h"
#include "support/full_road.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

class HcRoad : public zdrv_roads::CommittedRoad<> {
protected:
    ZV_handle wimax(ZV_U8 direction)
    {
        ZV_iw_agg_wimax_transport a = zdrv_roads::wimax_transport(road().h, direction, 3);
        return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_WIMAX_TRANSPORT, &a);
    }

    void play(zdrv_roads::Log &log)
    {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        const zdrv_test::FullRoad::Handles &r = road().h;

        ZV_rohc_compressor comp{};
        comp.profiles = 0x20;
        comp.max_cid = 3;
        const ZV_handle compressor = log.made("ROHC compressor", ZV_RohcCompressorCreate(r.hc_system, &comp));
        ZV_rohc_decompressor decomp{};
        decomp.profiles = 0x20;
        decomp.max_cid = 3;
        const ZV_handle decompressor = log.made("ROHC decompressor", ZV_RohcDecompressorCreate(r.hc_system, &decomp));
        log("ROHC compressor restart", ZV_RohcCompressorRestart(compressor));
        ZV_U32 counters[32] = {};
        log("ROHC compressor statistics", ZV_RohcCompressorStatistics(compressor, 0x20, counters));
        log("ROHC decompressor statistics", ZV_RohcDecompressorStatistics(decompressor, 0x20, counters));

        const ZV_handle uplink = log.made("uplink WiMAX aggregation with PHS", wimax(ZV_PHS_UPLINK));
        const ZV_handle downlink = log.made("downlink WiMAX aggregation with PHS", wimax(1));
        const ZV_U8 field[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
        const ZV_U8 mask[8] = {0xA0};
        const ZV_phs_rule rule{1, 4, 1, field, mask};
        log("uplink PHS rule", ZV_PhsAdd(0, uplink, &rule));
        log("downlink PHS rule", ZV_PhsAdd(0, downlink, &rule));

        log("downlink PHS rule delete", ZV_PhsDelete(0, downlink, 1));
        log("uplink PHS rule delete", ZV_PhsDelete(0, uplink, 1));
        log("downlink aggregation delete", ZV_IwFlowAggregationDelete(downlink));
        log("uplink aggregation delete", ZV_IwFlowAggregationDelete(uplink));
        log("ROHC decompressor delete", ZV_RohcDecompressorDelete(decompressor));
        log("ROHC compressor delete", ZV_RohcCompressorDelete(compressor));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    }
};

TEST_F(HcRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    zdrv_roads::play_twice([this](zdrv_roads::Log &log) { play(log); });
}

} // namespace
