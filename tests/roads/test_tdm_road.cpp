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
// The variations are orders an application may choose and objects it may
// combine: an iTDM receive channel bound to the road's flow while the flow's
// delete is tried (refused until the channel has gone); iTDM channels of
// both directions disabled, bound again to the same flow and enabled again;
// a second CESoP transmit binding of the disabled pseudowire after the
// firmware has played an underrun; a PSN2TDM aggregation moved to another
// PWE3 channel, which is then bound and enabled; the road's TDM-to-packet
// aggregation moved to another transparent channel and back.
#include <gtest/gtest.h>

#include <string>

#include "core/zvi_node.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "roads/road_counts.h"
#include "support/full_road.h"
#include "zvl_access.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

enum class TdmVariation {
    Straight,
    FlowDeleteWhileAReceiveChannelIsBound,
    ItdmChannelsEnabledAgainAfterADisable,
    SecondTransmitBindingAfterAnUnderrun,
    AggregationMovedToAnotherPseudowire,
    IngressAggregationMovedAndBack,
};

struct TdmRoadRow {
    const char *name;
    TdmVariation variation;
};

/* Channel types of ZV_ChannelCreate. */
constexpr ZV_U32 kTdmRoadTrans = 23, kTdmRoadPwe3 = 30;

class TdmRoad : public zdrv_roads::CommittedRoad<zdrv_test::FullRoad::Variant::Itdm>,
                public ::testing::WithParamInterface<TdmRoadRow> {
protected:
    void play(zdrv_roads::Log &log, TdmVariation v)
    {
        for (Family f : {Family::Enet, Family::Trans, Family::Itdm})
            EXPECT_TRUE(road().build(f, log.answer()));
        const zdrv_test::FullRoad::Handles &r = road().h;
        for (ZV_handle ch : {r.pw_tx, r.pw_rx, r.itdm_tx})
            log("channel enable", ZV_ChannelEnable(ch));
        if (v == TdmVariation::SecondTransmitBindingAfterAnUnderrun)
            firmware_plays_an_underrun(r.pw_tx);
        for (ZV_handle ch : {r.itdm_tx, r.pw_rx, r.pw_tx})
            log("channel disable", ZV_ChannelDisable(ch));
        switch (v) {
        case TdmVariation::Straight: break;
        case TdmVariation::FlowDeleteWhileAReceiveChannelIsBound: receive_channel_holds_the_flow(log); break;
        case TdmVariation::ItdmChannelsEnabledAgainAfterADisable: itdm_channels_enabled_again(log); break;
        case TdmVariation::SecondTransmitBindingAfterAnUnderrun: second_transmit_binding(log); break;
        case TdmVariation::AggregationMovedToAnotherPseudowire: aggregation_moved(log); break;
        case TdmVariation::IngressAggregationMovedAndBack: ingress_moved_and_back(log); break;
        }
        for (Family f : {Family::Itdm, Family::Trans, Family::Enet})
            EXPECT_TRUE(road().tear_down(f, log.answer()));
    }

    /* An iTDM channel on the road's iTDM device. */
    ZV_handle itdm_channel(ZV_U32 tx, ZV_U8 slots, ZV_U8 first, ZV_U16 location, ZV_U32 id)
    {
        ZV_ch_trans_itdm c{};
        c.num_slots = slots, c.first_slot = first, c.location = location, c.channel_id = id;
        return ZV_ChannelCreate(tx ? 0x24 : 0x25, road().h.itdm_channel_device, road().h.iw_qnode, tx, ZV_CHANNEL_ITDM, &c);
    }
    ZV_status bind_itdm_rx(ZV_handle ch)
    {
        ZV_rx_binding_itdm b{road().h.itdm_in};
        return ZV_IwRxBindingCreate(ch, road().h.itdm, road().h.iw_qnode, &b);
    }
    ZV_status bind_itdm_tx(ZV_handle ch)
    {
        ZV_tx_binding_itdm b{road().h.itdm_flow};
        return ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_ITDM, &b);
    }

    /* The firmware fills a bound receive channel's buffers from the flow:
       the flow stays while the channel is bound, enabled or not. */
    void receive_channel_holds_the_flow(zdrv_roads::Log &log)
    {
        const ZV_handle flow = road().h.itdm_flow;
        const ZV_handle rx = log.made("iTDM receive channel", itdm_channel(0, 4, 2, 8, 0x56));
        log("iTDM receive binding", bind_itdm_rx(rx));
        log.refused("flow delete while a receive channel is bound", ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_CHANNELS_EXIST),
                    ZV_IwItdmFlowDelete(flow));
        log("iTDM receive enable", ZV_ChannelEnable(rx));
        log.refused("flow delete while a receive channel runs", ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_CHANNELS_EXIST),
                    ZV_IwItdmFlowDelete(flow));
        log("iTDM receive disable", ZV_ChannelDisable(rx));
        log("iTDM receive delete", ZV_ChannelDelete(rx));
    }

    /* A disable leaves each channel in its flow's tables: bound again to the
       same flow, each is enabled again. */
    void itdm_channels_enabled_again(zdrv_roads::Log &log)
    {
        const ZV_handle tx = log.made("iTDM transmit channel", itdm_channel(1, 3, 5, 20, 0x55));
        const ZV_handle rx = log.made("iTDM receive channel", itdm_channel(0, 4, 2, 8, 0x56));
        for (int pass = 1; pass <= 2; pass++) {
            const std::string when = pass == 1 ? "" : " again";
            log("iTDM transmit binding" + when, bind_itdm_tx(tx));
            log("iTDM receive binding" + when, bind_itdm_rx(rx));
            log("iTDM transmit enable" + when, ZV_ChannelEnable(tx));
            log("iTDM receive enable" + when, ZV_ChannelEnable(rx));
            log("iTDM receive disable" + when, ZV_ChannelDisable(rx));
            log("iTDM transmit disable" + when, ZV_ChannelDisable(tx));
        }
        log("iTDM receive delete", ZV_ChannelDelete(rx));
        log("iTDM transmit delete", ZV_ChannelDelete(tx));
    }

    /* The firmware plays an underrun from the buffer its QAT entry names
       (word 24) and swaps that buffer with a ring buffer; the stand-in chip
       plays no TDM, so the round does what the firmware does: the underrun
       buffer and the buffer of the ring's first descriptor change places. */
    void firmware_plays_an_underrun(ZV_handle tx)
    {
        ZVI_pwe3_channel_view v{};
        ASSERT_EQ(ZV_OK, ZVI_CesopChannelView(tx, &v));
        const uintptr_t qat = ZVI_RegistryIwCesopQatGet(0, &v);
        const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(road().h.trans_tx_qnode);
        ASSERT_TRUE(qat && node && node->body.host.ring_slot);
        const uintptr_t bd = node->body.host.ring_slot->host_offset + v.first_bd;
        const ZV_U32 ring_buffer = zvl_be_load32(bd);
        zvl_be_store32(bd, zvl_be_load32(qat + 24));
        zvl_be_store32(qat + 24, ring_buffer);
    }

    /* The pseudowire, disabled, is bound again with another start threshold
       and runs again. */
    void second_transmit_binding(zdrv_roads::Log &log)
    {
        ZV_iw_tx_binding_cesop t{};
        t.tx_start_threshold = 5;
        t.switchover_threshold = 9;
        t.jitter_max_threshold = 6;
        t.lops_mode = 1;
        t.in_sync_threshold = 3;
        t.out_of_sync_threshold = 5;
        log("second CESoP transmit binding", ZV_IwTxBindingCreate(road().h.pw_tx, ZV_IW_TX_BINDING_CESOP, &t));
        log("PWE3 transmit enable again", ZV_ChannelEnable(road().h.pw_tx));
        log("PWE3 transmit disable again", ZV_ChannelDisable(road().h.pw_tx));
    }

    /* A PSN2TDM aggregation made toward one PWE3 channel and moved to
       another: the new channel is bound and runs, the old one goes first. */
    void aggregation_moved(zdrv_roads::Log &log)
    {
        const zdrv_test::FullRoad::Handles &r = road().h;
        ZV_U32 slot_a[1] = {5}, slot_b[1] = {6};
        ZV_ch_trans_pwe3 c{};
        c.num_slots = 1;
        c.jitter_buffer_size = 8;
        c.payload_size = 32;
        c.slots = slot_a;
        const ZV_handle from = log.made("PWE3 transmit channel on slot 5",
                                        ZV_ChannelCreate(0x33, r.trans_device, r.trans_tx_qnode, 1, kTdmRoadPwe3, &c));
        c.slots = slot_b;
        const ZV_handle to = log.made("PWE3 transmit channel on slot 6",
                                      ZV_ChannelCreate(0x34, r.trans_device, r.trans_tx_qnode, 1, kTdmRoadPwe3, &c));
        ZV_iw_agg_cesop a{};
        a.tag = 0x14;
        a.txfunc = from;
        a.interruptqueue = 2;
        a.mtu = 1536;
        a.cw_mode = 1;
        a.payload_size = 32;
        a.rtp_header = 1;
        a.rtp_header_offset = 40;
        const ZV_handle agg = log.made("PSN2TDM aggregation", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &a));
        a.txfunc = to;
        log("PSN2TDM aggregation moved to the slot 6 channel",
            ZV_IwFlowAggregationModify(agg, 0, 0, ZV_IW_FLOW_AGG_CMD_TXFUNC, &a));
        ZV_iw_tx_binding_cesop t{};
        t.tx_start_threshold = 4;
        t.switchover_threshold = 9;
        t.jitter_max_threshold = 6;
        log("CESoP transmit binding of the slot 6 channel", ZV_IwTxBindingCreate(to, ZV_IW_TX_BINDING_CESOP, &t));
        log("slot 6 channel enable", ZV_ChannelEnable(to));
        log("slot 6 channel disable", ZV_ChannelDisable(to));
        log("slot 5 channel delete", ZV_ChannelDelete(from));
        log("PSN2TDM aggregation delete", ZV_IwFlowAggregationDelete(agg));
        log("slot 6 channel delete", ZV_ChannelDelete(to));
    }

    /* The road's TDM-to-packet aggregation moved to another transparent
       transmit channel and back: its chip entry keeps its own "Retrans,
       Reaffirm, Index" word (the road's retransmit threshold 5 in bits
       12-15) and "FBP Drop Threshold" word (the road's 0x1234) whatever
       the binding to each channel writes. */
    void ingress_moved_and_back(zdrv_roads::Log &log)
    {
        const zdrv_test::FullRoad::Handles &r = road().h;
        const uintptr_t fiwt = ZVI_RegistryGetDpsFiwt(r.itdm_in);
        ASSERT_NE(0u, fiwt);
        const ZV_U32 retrans = zvl_be_load32(fiwt + 8);
        EXPECT_EQ(5u, retrans >> 12 & 0xFu);
        EXPECT_EQ(0x1234u, zvl_be_load32(fiwt + 20));
        ZV_U32 slots[2] = {4, 5};
        ZV_ch_trans t{};
        t.n_slots = 2;
        t.slots = slots;
        const ZV_handle other = log.made("transparent transmit channel on slots 4 and 5",
                                         ZV_ChannelCreate(9, r.itdm_device, r.ces_qnode, 1, kTdmRoadTrans, &t));
        ZV_iw_agg_itdm a{};
        for (ZV_handle to : {other, r.itdm_tx}) {
            a.txfunc = to;
            log(to == other ? "TDM-to-packet aggregation moved" : "TDM-to-packet aggregation moved back",
                ZV_IwFlowAggregationModify(r.itdm_in, 0, 0, ZV_IW_FLOW_AGG_CMD_TXFUNC, &a));
            EXPECT_EQ(retrans, zvl_be_load32(fiwt + 8));
            EXPECT_EQ(0x1234u, zvl_be_load32(fiwt + 20));
        }
        log("transparent transmit channel delete", ZV_ChannelDelete(other));
    }
};

TEST_P(TdmRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    const TdmVariation v = GetParam().variation;
    zdrv_roads::play_twice([this, v](zdrv_roads::Log &log) { play(log, v); });
}

const TdmRoadRow kTdmRoadRows[] = {
    {"Straight", TdmVariation::Straight},
    {"FlowDeleteWhileAReceiveChannelIsBound", TdmVariation::FlowDeleteWhileAReceiveChannelIsBound},
    {"ItdmChannelsEnabledAgainAfterADisable", TdmVariation::ItdmChannelsEnabledAgainAfterADisable},
    {"SecondTransmitBindingAfterAnUnderrun", TdmVariation::SecondTransmitBindingAfterAnUnderrun},
    {"AggregationMovedToAnotherPseudowire", TdmVariation::AggregationMovedToAnotherPseudowire},
    {"IngressAggregationMovedAndBack", TdmVariation::IngressAggregationMovedAndBack},
};

INSTANTIATE_TEST_SUITE_P(Rows, TdmRoad, ::testing::ValuesIn(kTdmRoadRows),
                         [](const ::testing::TestParamInfo<TdmRoadRow> &i) { return std::string(i.param.name); });

} // namespace
