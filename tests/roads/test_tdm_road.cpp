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

#include <deque>
#include <vector>

#include "core/zvi_node.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "roads/road_counts.h"
#include "support/ces_setup.h"
#include "support/full_road.h"
#include "zsim_clock_rec_fw.h"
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

/* ---- circuit emulation with CAS, and the TDM switch ---- */

/* The main road with, before its commit: a pseudowire CES device that
   carries CAS (T1 structured, TDM line 15, its line's clock recovered) with
   the pools and queue nodes of its pseudowires; the TDM switch on lines
   17-19 with an E1 switch device on lines 17 and 18; the TDM interface's
   CESoP made again with two out-of-band CAS flows; and the framer
   interface's CESoP (ZMUX lines), made after the CESoP system. Each round
   builds the Ethernet family (the TDM-to-packet aggregations send on its
   transmit channel), plays one of the ways below and takes everything down:

   - Straight: a clock-recovery master and a slave pseudowire and a receive
     pseudowire on the CAS device, their aggregations and bindings, the
     channels and the device enabled, clock recovery run, a CAS modify of the
     device, a TDM switch connection between the two switch lines; the
     deletes that would leave a name dangling refused on the way.
   - TransmitBindingFirst: the master's transmit binding before its
     aggregation.
   - MasterSwapped: the master role moved to the slave (a swap onto the
     receive side's aggregation refused first), the former master deleted as
     the slave it became.
   - ResetWhileHoldoverIsForced: the clock-recovery commands in and out of a
     forced holdover.
   - JitterBufferResized: the master's jitter buffer grown, a shrink below
     its binding's thresholds refused, and shrunk back.
   - OobcAggregationBoundInTurn: an out-of-band CAS aggregation bound by one
     receive pseudowire after another.
   - FramerPseudowire: a pseudowire pair on a ZMUX line through the framer
     interface's CESoP, its receive entry laid out with the system's gap. */
enum class CasVariation {
    Straight,
    TransmitBindingFirst,
    MasterSwapped,
    ResetWhileHoldoverIsForced,
    JitterBufferResized,
    OobcAggregationBoundInTurn,
    FramerPseudowire,
};

struct CasRoadRow {
    const char *name;
    CasVariation variation;
};
void PrintTo(const CasRoadRow &r, std::ostream *os) { *os << r.name; }

constexpr ZV_U32 kCasRoadLine = 15, kCasRoadSwitchA = 17, kCasRoadSwitchB = 18;

class CasRoad : public FullRoadTest, public ::testing::WithParamInterface<CasRoadRow> {
protected:
    void SetUp() override
    {
        FullRoadTest::SetUp();
        ASSERT_TRUE(road().init());
        ASSERT_TRUE(road().prepare());
        ASSERT_NO_FATAL_FAILURE(prepare_cas());
        ASSERT_TRUE(road().commit());
    }

    void prepare_cas()
    {
        const ZV_context &ctx = road().context();
        const ZV_U8 bus37 = ctx.bus_bank[37].bus, bus15 = ctx.bus_bank[15].bus;
        ZV_pool_buffer_data bd{96, 64, 256, 0, bus37, 0};
        buffers_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &bd);
        ZV_pool_ring_data rd{8, 32, bus15, 0};
        const ZV_handle rings = ZV_PoolCreate(0, ZV_POOL_RING_16, &rd);
        ASSERT_FALSE(ZV_ERROR_P(buffers_) || ZV_ERROR_P(rings));
        ZV_qnode_hostq tq{buffers_, rings, 1};
        tx_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &tq);
        ZV_qnode_iwq rq{0, 40, buffers_};
        rx_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &rq);
        ASSERT_FALSE(ZV_ERROR_P(tx_qnode_) || ZV_ERROR_P(rx_qnode_));
        /* line 15: 3 map entries of 8 slots, 4 channels a direction; the CAS device on slots 0-23 */
        groups_.push_back({{3, 8}, {0, 0}});
        ZV_port_tdm p{};
        p.slotgroups = groups_.back().data();
        p.trans_limits.tx[0] = p.trans_limits.rx[0] = 4;
        p.iw_bkgnd = 1;
        ASSERT_EQ(port_handle(kCasRoadLine), ZV_PortCreate(0, kCasRoadLine, &p));
        ZV_device_tdm_trans_ces &c = ces_.emplace_back();
        c.tx_bus = 1, c.tx_global_bus = bus37, c.rx_bus = 1, c.rx_second_bus = bus37;
        c.tx_cas_mode = 2, c.rx_cas_mode = 2, c.rx_option_byte = 1;
        pwe3_.options = 0x4; /* the third option: the line's clock is recovered */
        c.pwe3 = &pwe3_;
        cas_config_ = device_config({0, 23}, 17, 24, c); /* pseudowire CES, T1 structured */
        cas_device_ = ZV_DeviceCreate(port_handle(kCasRoadLine), 0, 2, &cas_config_);
        ASSERT_EQ(device_handle(kCasRoadLine), cas_device_);
        /* the TDM switch on lines 17-19 */
        ZV_feature_tdm_switch f{};
        f.max_tdm = 3;
        f.max_channels_per_tdm = 4;
        f.first_tdm = kCasRoadSwitchA;
        f.iw_qnode = road().h.iw_qnode;
        ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_TDM_SWITCH, &f));
        for (ZV_U32 line : {kCasRoadSwitchA, kCasRoadSwitchB}) {
            groups_.push_back({{4, 8}, {0, 0}});
            ZV_port_tdm sp{};
            sp.slotgroups = groups_.back().data();
            sp.trans_limits.tx[0] = sp.trans_limits.rx[0] = 4;
            ASSERT_EQ(port_handle(line), ZV_PortCreate(0, line, &sp));
            ZV_device_tdm_trans_ces &sc = ces_.emplace_back();
            sc.tx_bus = 1, sc.tx_global_bus = 1, sc.rx_bus = 1, sc.rx_second_bus = 2, sc.rx_option_byte = 1;
            ZV_device_tdm_trans sd = device_config({0, 31}, 66, 16, sc); /* TDM switch, E1 */
            ASSERT_EQ(device_handle(line), ZV_DeviceCreate(port_handle(line), 0, 2, &sd));
        }
        /* the TDM interface's CESoP again, with two out-of-band CAS flows */
        static const ZV_clock_rec_clocks clocks{100000000, 0, 100000000};
        ZV_feature_iw_cesop t{};
        t.port_interface = ZV_CESOP_PORT_IF_TDM;
        t.max_abs_pws = 2;
        t.max_oobc_flows = 2;
        t.clock_rec_interfaces = 4;
        t.input_devices_num = 1;
        t.input_devices[0] = road().h.enet_device;
        t.clocks = &clocks;
        ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_IW_CESOP, &t));
        /* the framer interface's, after the system */
        ZV_feature_iw_cesop fr{};
        fr.port_interface = ZV_CESOP_PORT_IF_FRAMER;
        ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_IW_CESOP, &fr));
    }

    static ZV_handle port_handle(ZV_U32 line) { return 0x0C200000u | line; }
    static ZV_handle device_handle(ZV_U32 line) { return 0x11600000u | (line + 1287); }
    ZV_device_tdm_trans device_config(ZV_tdm_slot_range r, ZV_U8 mode, ZV_U8 cas_frames, ZV_device_tdm_trans_ces &x)
    {
        ranges_.push_back({r});
        ZV_device_tdm_trans d{};
        d.n_ranges = 1;
        d.ranges = ranges_.back().data();
        d.mode = mode;
        d.rx_cas_frames = cas_frames;
        d.extension = &x;
        return d;
    }

    void play(zdrv_roads::Log &log, CasVariation v)
    {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        switch (v) {
        case CasVariation::Straight: straight(log); break;
        case CasVariation::TransmitBindingFirst: transmit_binding_first(log); break;
        case CasVariation::MasterSwapped: master_swapped(log); break;
        case CasVariation::ResetWhileHoldoverIsForced: reset_while_holdover_is_forced(log); break;
        case CasVariation::JitterBufferResized: jitter_buffer_resized(log); break;
        case CasVariation::OobcAggregationBoundInTurn: oobc_bound_in_turn(log); break;
        case CasVariation::FramerPseudowire: framer_pseudowire(log); break;
        }
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    }

    /* A pseudowire on `slot` of the CAS line; a transmit one is known to the firmware's clock-recovery loop. */
    ZV_handle pseudowire(zdrv_roads::Log &log, const std::string &what, ZV_U32 tx, ZV_U32 slot, ZV_U16 tag)
    {
        ZV_ch_trans_pwe3 c = pw_config(slot);
        const ZV_handle h = log.made(what, ZV_ChannelCreate(tag, cas_device_, tx ? tx_qnode_ : rx_qnode_, tx, 30, &c));
        if (tx && !ZV_ERROR_P(h)) {
            const ZVI_trans_pwe3_channel *p = ZVI_TransPwe3Context(ZVI_TransPwe3Record(h));
            const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
            zsim::Chip::instance().block<zsim::ClockRecFirmware>().channel(
                p->port, p->tsat, ZVI_MemoryBusOfVirtualBus(map, 7),
                static_cast<ZV_U32>(p->entry - ZVI_MemoryOffsetOfVirtualBus(map, 7)));
        }
        return h;
    }
    ZV_ch_trans_pwe3 pw_config(ZV_U32 slot)
    {
        slots_.push_back({slot});
        ZV_ch_trans_pwe3 c{};
        c.num_slots = 1;
        c.slots = slots_.back().data();
        c.payload_size = 8;
        c.jitter_buffer_size = 8;
        c.tx_udcas = 3;
        for (ZV_U32 k = 0; k < 32; k++)
            c.udpattern[k] = static_cast<ZV_U8>(0x10 + k), c.dummy_pattern[k] = static_cast<ZV_U8>(0x80 + k);
        return c;
    }
    /* A PSN2TDM aggregation of `tx` on clock-recovery interface 2 (its master unless `master` is 0). */
    ZV_handle psn2tdm(zdrv_roads::Log &log, const std::string &what, ZV_handle tx, ZV_U32 master, ZV_U32 tag)
    {
        params_.push_back(zdrv_test::adaptive_clock_rec(2, master));
        ZV_iw_agg_cesop a = zdrv_test::cesop_master_psn2tdm(tag, tx, 8, &params_.back());
        return log.made(what, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &a));
    }
    ZV_handle tdm2psn(zdrv_roads::Log &log, const std::string &what, ZV_U32 tag, ZV_U8 first)
    {
        ZV_iw_agg_cesop a = zdrv_test::cesop_tdm2psn(tag, road().h.enet_tx, first);
        return log.made(what, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &a));
    }
    ZV_status bind_tx(ZV_handle tx)
    {
        ZV_iw_tx_binding_cesop t = zdrv_test::cesop_tx_binding();
        return ZV_IwTxBindingCreate(tx, ZV_IW_TX_BINDING_CESOP, &t);
    }
    ZV_status bind_rx(ZV_handle rx, ZV_handle agg)
    {
        ZV_iw_rx_binding_cesop b{agg};
        return ZV_IwRxBindingCreate(rx, road().h.cesop, rx_qnode_, &b);
    }

    /* The master and slave pseudowires with their PSN2TDM aggregations on interface 2, the receive pseudowire
       with its TDM2PSN aggregation, all bound (the master's transmit binding before its aggregation when
       `binding_first`). */
    struct Pseudowires {
        ZV_handle master_tx = 0, master_agg = 0, slave_tx = 0, slave_agg = 0, rx = 0, out = 0;
    };
    Pseudowires pseudowires(zdrv_roads::Log &log, bool binding_first = false)
    {
        Pseudowires p;
        p.master_tx = pseudowire(log, "master transmit pseudowire", 1, 0, 0x601);
        if (binding_first)
            log("master transmit binding before its aggregation", bind_tx(p.master_tx));
        p.master_agg = psn2tdm(log, "PSN2TDM master", p.master_tx, 1, 0x701);
        if (!binding_first)
            log("master transmit binding", bind_tx(p.master_tx));
        p.slave_tx = pseudowire(log, "slave transmit pseudowire", 1, 1, 0x602);
        p.slave_agg = psn2tdm(log, "PSN2TDM slave", p.slave_tx, 0, 0x702);
        log("slave transmit binding", bind_tx(p.slave_tx));
        p.rx = pseudowire(log, "receive pseudowire", 0, 0, 0x603);
        p.out = tdm2psn(log, "TDM2PSN", 0x703, 0x40);
        log("receive binding", bind_rx(p.rx, p.out));
        return p;
    }
    void enable(zdrv_roads::Log &log, const Pseudowires &p)
    {
        for (ZV_handle ch : {p.master_tx, p.slave_tx, p.rx})
            log("pseudowire enable", ZV_ChannelEnable(ch));
        log("CAS device enable", ZV_DeviceEnable(cas_device_, 2));
    }
    void disable(zdrv_roads::Log &log, const Pseudowires &p)
    {
        log("CAS device disable", ZV_DeviceDisable(cas_device_, 2));
        for (ZV_handle ch : {p.rx, p.slave_tx, p.master_tx})
            log("pseudowire disable", ZV_ChannelDisable(ch));
    }
    /* The deletes, each object after everything that names it; `master` and `slave` as the roles stand. */
    void remove(zdrv_roads::Log &log, const Pseudowires &p, ZV_handle master, ZV_handle slave)
    {
        log("receive pseudowire delete", ZV_ChannelDelete(p.rx));
        log("TDM2PSN delete", ZV_IwFlowAggregationDelete(p.out));
        log("PSN2TDM slave delete", ZV_IwFlowAggregationDelete(slave));
        log("PSN2TDM master delete", ZV_IwFlowAggregationDelete(master));
        log("slave transmit pseudowire delete", ZV_ChannelDelete(p.slave_tx));
        log("master transmit pseudowire delete", ZV_ChannelDelete(p.master_tx));
    }

    void straight(zdrv_roads::Log &log)
    {
        const Pseudowires p = pseudowires(log);
        log.refused("TDM2PSN delete under its bound receive pseudowire", ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY),
                    ZV_IwFlowAggregationDelete(p.out));
        log.refused("PSN2TDM master delete under its slave", ZV_STATUS_OF(ZV_ERR_CLOCK_REC_MASTER_DELETED_SLAVE_EXIST),
                    ZV_IwFlowAggregationDelete(p.master_agg));
        log.refused("CAS device slot change under its pseudowires", ZV_STATUS_OF(ZV_ERR_CHANNEL_NOT_DELETED),
                    ZV_DeviceModify(cas_device_, ZV_TRANS_MODIFY_SLOTS_FREE | ZV_TRANS_MODIFY_SLOTS, &cas_config_));
        log("CAS device CAS modify", ZV_DeviceModify(cas_device_, ZV_TRANS_MODIFY_TX_CAS, &cas_config_));
        enable(log, p);
        log("clock recovery enable", ZV_CesopClockRecEnable(p.master_agg));
        ZV_clock_rec_state state = 99;
        log("clock recovery state", ZV_CesopClockRecStateGet(p.master_agg, &state));
        log("clock recovery disable", ZV_CesopClockRecDisable(p.master_agg));
        switch_connection(log);
        disable(log, p);
        remove(log, p, p.master_agg, p.slave_agg);
    }

    /* A connection of the TDM switch: slots 0-2 of line 17 played on slots 4-6 of line 18. */
    void switch_connection(zdrv_roads::Log &log)
    {
        ZV_ch_trans_tdm_switch_rx r{0, 8, 4, 0};
        const ZV_handle rx = log.made("TDM switch receive channel",
                                      ZV_ChannelCreate(0x51, device_handle(kCasRoadSwitchA), road().h.iw_qnode, 0,
                                                       ZV_CHANNEL_TDM_SWITCH, &r));
        ZV_U32 from[3] = {0, 1, 2}, to[3] = {4, 5, 6};
        ZV_ch_trans_tdm_switch_tx t{};
        t.frame_index = 0;
        t.num_slots = 3;
        t.rx_slots = from;
        t.tx_slots = to;
        t.rx_channel = rx;
        const ZV_handle tx = log.made("TDM switch transmit channel",
                                      ZV_ChannelCreate(0x52, device_handle(kCasRoadSwitchB), road().h.iw_qnode, 1,
                                                       ZV_CHANNEL_TDM_SWITCH, &t));
        log("TDM switch receive enable", ZV_ChannelEnable(rx));
        log("TDM switch transmit enable", ZV_ChannelEnable(tx));
        log("TDM switch transmit disable", ZV_ChannelDisable(tx));
        log("TDM switch receive disable", ZV_ChannelDisable(rx));
        log("TDM switch transmit delete", ZV_ChannelDelete(tx));
        log("TDM switch receive delete", ZV_ChannelDelete(rx));
    }

    void transmit_binding_first(zdrv_roads::Log &log)
    {
        const Pseudowires p = pseudowires(log, true);
        enable(log, p);
        disable(log, p);
        remove(log, p, p.master_agg, p.slave_agg);
    }

    void master_swapped(zdrv_roads::Log &log)
    {
        const Pseudowires p = pseudowires(log);
        enable(log, p);
        log("clock recovery enable", ZV_CesopClockRecEnable(p.master_agg));
        log.refused("master swap onto a TDM2PSN aggregation", ZV_STATUS_OF(ZV_ERR_CLOCK_REC_DISABLED_FOR_PW),
                    ZV_CesopClockRecMasterSwap(p.master_agg, p.out));
        log("master swap onto the slave", ZV_CesopClockRecMasterSwap(p.master_agg, p.slave_agg));
        log("clock recovery disable of the new master", ZV_CesopClockRecDisable(p.slave_agg));
        disable(log, p);
        log.refused("new master delete under the former master, its slave now",
                    ZV_STATUS_OF(ZV_ERR_CLOCK_REC_MASTER_DELETED_SLAVE_EXIST), ZV_IwFlowAggregationDelete(p.slave_agg));
        remove(log, p, p.slave_agg, p.master_agg);
    }

    void reset_while_holdover_is_forced(zdrv_roads::Log &log)
    {
        const Pseudowires p = pseudowires(log);
        enable(log, p);
        const ZV_handle m = p.master_agg;
        log("clock recovery enable", ZV_CesopClockRecEnable(m));
        log("holdover forced", ZV_CesopClockRecHoldoverForce(m, 0));
        log.refused("holdover forced again", ZV_STATUS_OF(ZV_ERR_CLOCK_REC_FORCE_HOLDOVER_IS_SET),
                    ZV_CesopClockRecHoldoverForce(m, 0));
        log.quiet("reset and keep holdover while forced",
                  [&] { return ZV_CesopClockRecCommand(m, ZV_CLOCK_REC_CMD_RESET_KEEP_HOLDOVER); });
        log.quiet("reset while forced", [&] { return ZV_CesopClockRecCommand(m, ZV_CLOCK_REC_CMD_RESET); });
        log("forced holdover ended", ZV_CesopClockRecHoldoverForce(m, 1));
        log.quiet("reset and keep holdover", [&] { return ZV_CesopClockRecCommand(m, ZV_CLOCK_REC_CMD_RESET_KEEP_HOLDOVER); });
        log("kept holdover ended", ZV_CesopClockRecHoldoverForce(m, 1));
        log.quiet("reset", [&] { return ZV_CesopClockRecCommand(m, ZV_CLOCK_REC_CMD_RESET); });
        log.refused("no holdover to end", ZV_STATUS_OF(ZV_ERR_CLOCK_REC_FORCE_HOLDOVER_IS_CLEARED),
                    ZV_CesopClockRecHoldoverForce(m, 1));
        log("clock recovery disable", ZV_CesopClockRecDisable(m));
        disable(log, p);
        remove(log, p, p.master_agg, p.slave_agg);
    }

    void jitter_buffer_resized(zdrv_roads::Log &log)
    {
        const Pseudowires p = pseudowires(log);
        ZV_ch_trans_pwe3 m = pw_config(0);
        for (const auto &[size, want] : {std::pair{16u, ZV_status{ZV_OK}}, std::pair{2u, ZV_STATUS_OF(ZV_ERR_CONFIG)},
                                         std::pair{8u, ZV_status{ZV_OK}}}) {
            m.jitter_buffer_size = size;
            const std::string step = "master jitter buffer to " + std::to_string(size);
            if (want == ZV_OK)
                log(step, ZV_ChannelModify(p.master_tx, ZV_TRANS_PWE3_MODIFY_JITTER, &m));
            else
                log.refused(step + ", below its start threshold 4 and maximum 6", want,
                            ZV_ChannelModify(p.master_tx, ZV_TRANS_PWE3_MODIFY_JITTER, &m));
        }
        enable(log, p);
        disable(log, p);
        remove(log, p, p.master_agg, p.slave_agg);
    }

    void oobc_bound_in_turn(zdrv_roads::Log &log)
    {
        const ZV_handle cas = tdm2psn(log, "TDM2PSN of the CAS", 0xB01, 0x10);
        ZV_iw_agg_cesop o = zdrv_test::cesop_tdm2psn(0xB02, road().h.enet_tx, 0x20);
        o.oobc = 1;
        o.oobc_flow_agg = cas;
        const ZV_handle oobc = log.made("TDM2PSN out of band", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &o));
        for (ZV_U32 slot : {0u, 1u}) {
            const ZV_handle rx = pseudowire(log, "receive pseudowire", 0, slot, static_cast<ZV_U16>(0xA00 + slot));
            log("out-of-band binding", bind_rx(rx, oobc));
            EXPECT_EQ(1u, oobc_in_use()) << "the channel holds a flow";
            log.refused("out-of-band TDM2PSN delete under its channel", ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY),
                        ZV_IwFlowAggregationDelete(oobc));
            log("receive pseudowire delete", ZV_ChannelDelete(rx));
            EXPECT_EQ(0u, oobc_in_use()) << "its flow went with it";
        }
        log("TDM2PSN out of band delete", ZV_IwFlowAggregationDelete(oobc));
        log("TDM2PSN of the CAS delete", ZV_IwFlowAggregationDelete(cas));
    }
    static ZV_U32 oobc_in_use()
    {
        ZVI_iw_cesop *rec = nullptr;
        return ZVI_RegistryIwCesopGet(&rec, 0, ZVI_CESOP_IF_TDM) == ZV_OK ? rec->oobc_in_use : 99u;
    }

    void framer_pseudowire(zdrv_roads::Log &log)
    {
        ZV_device_zmux_trans zd{3, 24, 48, 48, 0}; /* T1 with CAS */
        const ZV_handle dev = log.made("ZMUX device on PHY 2", ZV_DeviceCreate(road().h.zmux_port, 2, 2, &zd));
        ZV_ch_trans_pwe3 c{};
        c.num_slots = 24;
        c.payload_size = 48;
        c.jitter_buffer_size = 8;
        c.tx_udcas = 5;
        const ZV_handle tx = log.made("ZMUX transmit pseudowire", ZV_ChannelCreate(0x901, dev, tx_qnode_, 1, 30, &c));
        const ZV_handle rx = log.made("ZMUX receive pseudowire", ZV_ChannelCreate(0x902, dev, rx_qnode_, 0, 30, &c));
        ZV_iw_agg_cesop a = zdrv_test::cesop_master_psn2tdm(0x903, tx, 48, nullptr);
        a.timestamp_mode = 0;
        const ZV_handle agg = log.made("ZMUX PSN2TDM", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &a));
        const ZV_handle out = tdm2psn(log, "ZMUX TDM2PSN", 0x904, 0x50);
        log("ZMUX transmit binding", bind_tx(tx));
        log("ZMUX receive binding", bind_rx(rx, out));
        const ZVI_zmux_trans_device *z = ZVI_RegistryZmuxTransDeviceGetMain(dev);
        ASSERT_TRUE(z && z->rcpt);
        EXPECT_EQ(64u, zvl_be_load32(z->rcpt + 32) >> 24) << "the receive entry's buffer gap is the system's";
        for (ZV_handle ch : {tx, rx})
            log("ZMUX pseudowire enable", ZV_ChannelEnable(ch));
        log("ZMUX device enable", ZV_DeviceEnable(dev, 2));
        log.refused("ZMUX device modify while enabled", ZV_STATUS_OF(ZV_ERR_DEVICE_NOT_DISABLED),
                    ZV_DeviceModify(dev, ZV_ZMUX_TRANS_MODIFY_TX_SIZE, &zd));
        log("ZMUX device disable", ZV_DeviceDisable(dev, 2));
        for (ZV_handle ch : {rx, tx})
            log("ZMUX pseudowire disable", ZV_ChannelDisable(ch));
        log.refused("ZMUX device delete with pseudowires", ZV_STATUS_OF(ZV_ERR_ZMUX_TRANS_DEV_DELETE_CHANNELS_EXIST),
                    ZV_DeviceDelete(dev));
        log("ZMUX receive pseudowire delete", ZV_ChannelDelete(rx));
        log("ZMUX TDM2PSN delete", ZV_IwFlowAggregationDelete(out));
        log("ZMUX PSN2TDM delete", ZV_IwFlowAggregationDelete(agg));
        log("ZMUX transmit pseudowire delete", ZV_ChannelDelete(tx));
        log("ZMUX device delete", ZV_DeviceDelete(dev));
    }

    ZV_handle buffers_ = 0, tx_qnode_ = 0, rx_qnode_ = 0, cas_device_ = 0;
    ZV_device_tdm_trans cas_config_{};
    ZV_device_tdm_trans_ces_pwe3 pwe3_{};
    std::deque<std::vector<ZV_tdm_slotgroup>> groups_;
    std::deque<std::vector<ZV_tdm_slot_range>> ranges_;
    std::deque<ZV_device_tdm_trans_ces> ces_;
    std::deque<std::vector<ZV_U32>> slots_;
    std::deque<ZV_clock_rec_params> params_;
};

TEST_P(CasRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    const CasVariation v = GetParam().variation;
    zdrv_roads::play_twice([this, v](zdrv_roads::Log &log) { play(log, v); });
}

const CasRoadRow kCasRoadRows[] = {
    {"Straight", CasVariation::Straight},
    {"TransmitBindingFirst", CasVariation::TransmitBindingFirst},
    {"MasterSwapped", CasVariation::MasterSwapped},
    {"ResetWhileHoldoverIsForced", CasVariation::ResetWhileHoldoverIsForced},
    {"JitterBufferResized", CasVariation::JitterBufferResized},
    {"OobcAggregationBoundInTurn", CasVariation::OobcAggregationBoundInTurn},
    {"FramerPseudowire", CasVariation::FramerPseudowire},
};

INSTANTIATE_TEST_SUITE_P(Rows, CasRoad, ::testing::ValuesIn(kCasRoadRows),
                         [](const ::testing::TestParamInfo<CasRoadRow> &i) { return std::string(i.param.name); });

} // namespace
