// PDCP, IP fragmentation and WiMAX transport, as an application plays them on
// a committed chip whose IP fragmentation system, ROHC system and PDCP
// system were made before the commit: the Ethernet objects; a routing
// aggregation with a fragmentation group and one with a reassembly group,
// each aggregation's MTU modified while its group is hooked, the groups
// deleted before their aggregations; a WiMAX transport aggregation whose
// templates are modified one at a time; an uplink PDCP bearer sending to a
// transmit channel of its own and a downlink bearer naming a ROHC
// compressor, the compressor's delete tried under the bearer, the bearers
// deleted (the firmware releases them) before the channel and the
// compressor. Played twice in one process: the second round answers as the
// first did, and after each every FIFO, pool, bank and heap count is back.
#include <gtest/gtest.h>

#include "roads/road_counts.h"
#include "roads/road_objects.h"
#include "support/full_road.h"
#include "zvl_access.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

class PdcpRoad : public zdrv_roads::CommittedRoad<> {
protected:
    static ZV_U32 fiwt8(ZV_handle a, ZV_U32 byte) { return zvl_be_load8(ZVI_RegistryGetDpsFiwt(a) + byte); }

    ZV_iw_agg_ipv4_routing routing(ZV_U16 mtu)
    {
        ZV_iw_agg_ipv4_routing a{};
        a.tag = 0x41;
        a.txfunc = road().h.enet_tx;
        a.mtu = mtu;
        a.header_flags = 0x2;
        return a;
    }
    ZV_iw_agg_pdcp pdcp(ZV_U32 mode, ZV_handle txfunc, ZV_handle compressor)
    {
        return zdrv_roads::pdcp_bearer(road().h, txfunc, mode, compressor, handover_);
    }

    void fragmentation(zdrv_roads::Log &log)
    {
        const zdrv_test::FullRoad::Handles &r = road().h;
        ZV_iw_agg_ipv4_routing a = routing(1500);
        const ZV_handle fa = log.made("routing aggregation", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV4_ROUTING_B, &a));
        const ZV_iw_ip_frag_group f{r.iw_qnode, 96, 64};
        const ZV_handle fg = log.made("fragmentation group", ZV_IwIpFragGroupCreate(r.ip_frag, fa, &f));
        a = routing(1400);
        log("its aggregation's MTU", ZV_IwFlowAggregationModify(fa, 0, 0, ZV_IW_FLOW_AGG_CMD_MTU, &a));
        log.refused("the aggregation under its group", ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY),
                    [&] { zdrv_test::ErrorCapture q; return ZV_IwFlowAggregationDelete(fa); }());
        log("fragmentation group delete", ZV_IwIpFragGroupDelete(fg));
        log("its aggregation delete", ZV_IwFlowAggregationDelete(fa));

        a = routing(1500);
        const ZV_handle da = log.made("routing aggregation", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV4_ROUTING_B, &a));
        const ZV_iw_ip_defrag_group d{r.defrag_context, r.defrag_hash, r.iw_qnode, 1, 64, 2, 2, 1500, 0};
        const ZV_handle dg = log.made("reassembly group", ZV_IwIpDefragGroupCreate(r.ip_frag, da, &d));
        a = routing(1400);
        log("its aggregation's MTU", ZV_IwFlowAggregationModify(da, 0, 0, ZV_IW_FLOW_AGG_CMD_MTU, &a));
        log("reassembly group delete", ZV_IwIpDefragGroupDelete(dg));
        log("its aggregation delete", ZV_IwFlowAggregationDelete(da));
    }

    void wimax_templates(zdrv_roads::Log &log)
    {
        ZV_iw_agg_wimax_transport w = zdrv_roads::wimax_transport(road().h, 0, 0);
        const ZV_handle a = log.made("WiMAX transport aggregation", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_WIMAX_TRANSPORT, &w));
        w.gre_header[4] = 0xD0;
        log("its GRE template", ZV_IwFlowAggregationModify(a, 0, 0, ZV_WIMAX_CMD_GRE_TEMPLATE, &w));
        w.ip_header[8] = 32;
        log("its IP template", ZV_IwFlowAggregationModify(a, 0, 0, ZV_WIMAX_CMD_IP_TEMPLATE, &w));
        EXPECT_EQ(28u, fiwt8(a, 21) & 0x3F) << "IPv4 20 + GRE with its key 8, after either template's modify";
        log("WiMAX transport aggregation delete", ZV_IwFlowAggregationDelete(a));
    }

    void bearers(zdrv_roads::Log &log)
    {
        const zdrv_test::FullRoad::Handles &r = road().h;
        const ZV_handle tx = log.made("a bearer's transmit channel, bound", zdrv_roads::spare_enet_tx(r));
        ZV_iw_agg_pdcp u = pdcp(ZV_PDCP_MODE_UPLINK, tx, 0);
        const ZV_handle uplink = log.made("uplink bearer", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PDCP, &u));

        ZV_rohc_compressor comp{};
        comp.profiles = 0x20;
        comp.max_cid = 3;
        const ZV_handle compressor = log.made("ROHC compressor", ZV_RohcCompressorCreate(r.hc_system, &comp));
        ZV_iw_agg_pdcp d = pdcp(0, r.enet_tx, compressor);
        const ZV_handle downlink = log.made("downlink bearer with the compressor", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PDCP, &d));

        log.refused("the channel under its bearer", ZV_STATUS_OF(ZV_ERR_IW_CHANNEL_BOUND),
                    [&] { zdrv_test::ErrorCapture q; return ZV_ChannelDelete(tx); }());
        log.refused("the compressor under its bearer", ZV_STATUS_OF(ZV_ERR_ROHC_COMPRESSOR_IS_ATTACHED),
                    [&] { zdrv_test::ErrorCapture q; return ZV_RohcCompressorDelete(compressor); }());
        log("uplink bearer delete", ZV_IwFlowAggregationDelete(uplink));
        log("downlink bearer delete", ZV_IwFlowAggregationDelete(downlink));
        log("the released bearer's channel delete", ZV_ChannelDelete(tx));
        log("the released bearer's compressor delete", ZV_RohcCompressorDelete(compressor));
    }

    ZV_iw_agg_pdcp_ho_ext handover_{};
};

TEST_F(PdcpRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    zdrv_roads::play_twice([this](zdrv_roads::Log &log) {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        fragmentation(log);
        wimax_templates(log);
        bearers(log);
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    });
}

/* A bearer names a compressor that exists; a modify moves the name to the
   new compressor, after which the old one deletes and the new one stays
   while the bearer lives. */
TEST_F(PdcpRoad, ABearerNamesALiveCompressorAndAModifyMovesTheName)
{
    ASSERT_TRUE(road().build(Family::Enet));
    const zdrv_test::FullRoad::Handles &r = road().h;
    ZV_rohc_compressor comp{};
    comp.profiles = 0x20;
    comp.max_cid = 3;
    const ZV_handle gone = ZV_RohcCompressorCreate(r.hc_system, &comp);
    ASSERT_FALSE(ZV_ERROR_P(gone)) << ZV_ErrorString(gone);
    ASSERT_EQ(ZV_OK, ZV_RohcCompressorDelete(gone));
    ZV_iw_agg_pdcp d = pdcp(0, r.enet_tx, gone);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PDCP, &d))
            << "a deleted compressor";
    }
    const ZV_handle first = ZV_RohcCompressorCreate(r.hc_system, &comp);
    const ZV_handle second = ZV_RohcCompressorCreate(r.hc_system, &comp);
    ASSERT_FALSE(ZV_ERROR_P(first) || ZV_ERROR_P(second));
    d = pdcp(0, r.enet_tx, first);
    const ZV_handle bearer = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PDCP, &d);
    ASSERT_FALSE(ZV_ERROR_P(bearer)) << ZV_ErrorString(bearer);
    d.compressor = second;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(bearer, 0, 0, ZV_PDCP_CMD_COMPRESSOR, &d));
    EXPECT_EQ(ZV_OK, ZV_RohcCompressorDelete(first)) << "no bearer names it any more";
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ROHC_COMPRESSOR_IS_ATTACHED), ZV_RohcCompressorDelete(second));
    }
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(bearer));
    EXPECT_EQ(ZV_OK, ZV_RohcCompressorDelete(second));
    EXPECT_TRUE(road().tear_down(Family::Enet));
}

} // namespace
