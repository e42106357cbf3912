// The Ethernet bridge as an application plays it on a committed chip: host
// channels, bridge ports, Ethernet channels, bindings, aggregations and a
// static forwarding entry are made, traffic passes both ways (a frame sent
// from the host into the bridge, frames the chip chains to the host channel,
// one taken by ZV_HostReceive and one left waiting), and everything is torn
// down in reverse. Played twice in one process: each round answers as the
// first did, and after each every FIFO, pool, bank and heap count is back.
// The variations are orders an application may choose: a static entry
// added to the running bridge, a bridge port deleted while a forwarding
// entry still names it (refused, then deleted once the entry is gone), the
// frame of three buffers the one left waiting at the channel's delete.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/host_io/zvi_host_receive.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "roads/road_counts.h"
#include "support/full_road.h"
#include "zsim_host_io.h"
#include "zsim_host_io_rx.h"

namespace {

enum class Variation { Straight, EntryAddedToTheRunningBridge, PortDeletedBeforeItsEntry, LongFrameWaiting };

struct BridgingRow {
    const char *name;
    Variation variation;
};

class BridgingRoad : public FullRoadTest, public ::testing::WithParamInterface<BridgingRow> {
protected:
    void SetUp() override
    {
        FullRoadTest::SetUp();
        ASSERT_TRUE(road().init());
        ASSERT_TRUE(road().prepare());
        ASSERT_TRUE(road().commit());
        /* The port is the chip's, made before the commit: it stays up
           across the rounds. */
        ASSERT_EQ(ZV_OK, ZV_PortEnable(road().h.enet_port, 2));
    }

    /* One round: build, carry traffic, tear down. */
    void play(zdrv_roads::Log &log, Variation v)
    {
        const zdrv_test::FullRoad::Handles &r = road().h;
        ZV_tx_binding host_binding{0, 0, 0, 0, 255, nullptr};
        ZV_ch_iw_rx hrx{0, 0, 0, &host_binding};
        const ZV_handle host_rx = log.made("host receive channel",
                                           ZV_ChannelCreate(0, r.host_device, r.iw_qnode, 0, ZV_CHANNEL_IW_HOST, &hrx));
        ZV_iw_agg_bridging a{};
        a.txfunc = host_rx;
        a.interruptqueue = 1;
        a.intmode = 1;
        a.statmode = 1;
        a.mtu = 1536;
        const ZV_handle agg_host = log.made("host aggregation", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING_HOST, &a));
        const ZV_handle bport_host = log.made("host bridge port", bridge_port(r.bridge, agg_host, 13));
        ZV_iw_agg_bridging port{};
        port.iw_port = bport_host;
        log("host aggregation's port", ZV_IwFlowAggregationModify(agg_host, 0, 0, ZV_IW_FLOW_AGG_CMD_IW_PORT, &port));
        ZV_ch_iw_tx htx{r.bridge, 0, 0xFFFF, bport_host, 0};
        const ZV_handle host_tx = log.made("host transmit channel",
                                           ZV_ChannelCreate(1, r.host_device, r.iw_qnode, 1, ZV_CHANNEL_IW_HOST, &htx));
        const ZV_handle bport_enet = log.made("Ethernet bridge port", bridge_port(r.bridge, agg_host, 12));
        ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
        ZV_ch_enet ch{};
        ch.intmode = 1;
        ch.iwmode = 1;
        ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ;
        ch.tx_shaping_params = wfq;
        ch.rx_limit = 2048;
        ch.tx_cwid = 128;
        ch.rx_word = 10;
        const ZV_handle enet_rx = log.made("Ethernet receive channel",
                                           ZV_ChannelCreate(34, r.enet_device, r.iw_qnode, 0, ZV_CHANNEL_ENET, &ch));
        const ZV_handle enet_tx = log.made("Ethernet transmit channel",
                                           ZV_ChannelCreate(17, r.enet_device, r.iw_qnode, 1, ZV_CHANNEL_ENET, &ch));
        ZV_rx_binding_bridging rxb{};
        rxb.mru = 1536;
        rxb.input_bport = bport_enet;
        log("receive binding", ZV_IwRxBindingCreate(enet_rx, r.bridge, r.iw_qnode, &rxb));
        ZV_tx_binding txb{};
        txb.single_flow = 1;
        txb.max_threshold = 255;
        log("transmit binding", ZV_IwTxBindingCreate(enet_tx, 0, &txb));
        ZV_iw_agg_bridging e{};
        e.txfunc = enet_tx;
        e.iw_port = bport_enet;
        e.fbp_drop_threshold = 1;
        e.interruptqueue = 1;
        e.statmode = 1;
        e.mtu = 1536;
        const ZV_handle agg_enet = log.made("Ethernet aggregation", ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &e));
        ZV_l2_forward rule{};
        rule.vlan = 1;
        rule.static_flag = 1;
        rule.forward_type = ZV_L2_FORWARD_PASS;
        const ZV_U8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(rule.mac, mac, sizeof rule.mac);
        rule.bport_tag = 12;
        rule.aggregation = agg_enet;
        const bool entry_late = v == Variation::EntryAddedToTheRunningBridge;
        if (!entry_late)
            log("forwarding entry", ZV_IwMacAddressInsert(r.bridge, &rule));
        log("bridge build", ZV_IwSystemBuild(r.bridge));
        log("Ethernet transmit enable", ZV_ChannelEnable(enet_tx));
        log("Ethernet receive enable", ZV_ChannelEnable(enet_rx));
        log("Ethernet device enable", ZV_DeviceEnable(r.enet_device, 2));
        if (entry_late)
            log("forwarding entry on the running bridge", ZV_IwMacAddressInsert(r.bridge, &rule));

        send_into_bridge(log, host_tx);
        receive_from_bridge(log, host_rx, v == Variation::LongFrameWaiting);

        log("Ethernet device disable", ZV_DeviceDisable(r.enet_device, 2));
        log("Ethernet receive disable", ZV_ChannelDisable(enet_rx));
        log("Ethernet transmit disable", ZV_ChannelDisable(enet_tx));
        if (v == Variation::PortDeletedBeforeItsEntry)
            log.refused("Ethernet bridge port delete while the entry names it", ZV_STATUS_OF(ZV_ERR_IW_PORT_NOT_EMPTY),
                        ZV_IwPortDelete(bport_enet));
        log("forwarding entry remove", ZV_IwMacAddressRemove(r.bridge, &rule));
        log("Ethernet aggregation delete", ZV_IwFlowAggregationDelete(agg_enet));
        log("receive binding leaves the bridge",
            ZV_IwRxBindingModify(enet_rx, r.bridge, r.iw_qnode, ZV_IW_RX_BIND_MOD_LEAVE, &rxb));
        log("Ethernet receive delete", ZV_ChannelDelete(enet_rx));
        log("Ethernet transmit delete", ZV_ChannelDelete(enet_tx));
        log("Ethernet bridge port delete", ZV_IwPortDelete(bport_enet));
        log("host transmit delete", ZV_ChannelDelete(host_tx));
        log("host bridge port delete", ZV_IwPortDelete(bport_host));
        log("host aggregation delete", ZV_IwFlowAggregationDelete(agg_host));
        log("host receive delete (a frame waiting)", ZV_ChannelDelete(host_rx));
    }

    static ZV_handle bridge_port(ZV_handle bridge, ZV_handle agg, ZV_U32 tag)
    {
        ZV_bridge_port b{};
        b.tag = tag;
        b.flow_agg = agg;
        b.bport_option_a = 1;
        b.default_vlan = 1;
        b.max_mac_addresses = 2000;
        b.port_group = 4095;
        b.bport_option_d = 2;
        b.port_word = 1;
        return ZV_IwPortCreate(bridge, &b);
    }

    /* A frame from the host into the bridge: the firmware takes it off the
       transmit FIFOs and frees its descriptors. */
    void send_into_bridge(zdrv_roads::Log &log, ZV_handle host_tx)
    {
        const ZV_handle pool = road().h.iw_pool;
        auto *buffer = static_cast<ZV_U8 *>(ZV_PoolAlloc(pool));
        ASSERT_NE(nullptr, buffer);
        std::memset(buffer, 0, 64);
        const ZV_U8 header[14] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x08, 0x00};
        std::memcpy(buffer, header, sizeof header);
        ZV_data_segment seg{};
        seg.size = 64;
        seg.pool = pool;
        seg.data = buffer;
        ZV_data_unit du{};
        du.type = ZV_DATA_TYPE_IW;
        du.segment = &seg;
        du.segments = 1;
        du.used = 1;
        du.size = 64;
        du.control = 0x2000000;
        road().host_io()->clear_iw_sent();
        if (log.quiet("host send", [&] { return ZV_HostSend(host_tx, &du); }) != ZV_OK)
            (void)ZV_PoolFree(pool, buffer);
        EXPECT_EQ(1u, road().host_io()->iw_sent().size());
    }

    /* Two frames the chip chains to the host channel (one of three buffers,
       one of one, or the other way round when `long_waits`): the first is
       taken and its buffers given back to the pool, the second waits for
       the channel's delete. */
    void receive_from_bridge(zdrv_roads::Log &log, ZV_handle host_rx, bool long_waits)
    {
        ZV_U32 anchor = 0;
        ASSERT_EQ(ZV_OK, ZVI_HostReceiveBd(host_rx, &anchor));
        const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(road().h.iw_qnode);
        const ZVI_npool *pool = ZVI_PoolSlotGet(road().h.iw_pool);
        const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
        const ZVI_iw_gap_size *gap = zvi::find<zvi::slot::IwGapSize>(0);
        ASSERT_TRUE(node && pool && groups && gap);
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        /* The channel's waiting count: its word in the IW host group's queue address table. */
        const ZVI_channel_block *tx = zvi::find<zvi::slot::TxChannels>(0);
        ASSERT_TRUE(tx && groups[ZVI_PORT_GROUP_IW_HOST].qat_bus);
        const ZV_U32 waiting = groups[ZVI_PORT_GROUP_IW_HOST].qat_bus +
                               32 * (zvi::handle_index(host_rx) - tx->group[ZVI_PORT_GROUP_IW_HOST].base);
        zsim::HostIoRx chip_rx(zsim::Chip::instance());
        const unsigned chain =
            chip_rx.add_chain(ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP), anchor,
                              ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_IW_WAITING), waiting, gap->alignment, pool->data_offset);
        const std::vector<ZV_U16> long_frame{64, 64, 64}, short_frame{64};
        for (const std::vector<ZV_U16> &segments :
             {long_waits ? short_frame : long_frame, long_waits ? long_frame : short_frame}) {
            zsim::HostIoRx::IwFrame f{};
            f.fifo = node->fifo;
            f.segments = segments;
            f.matrix = segments.size() > 1;
            ASSERT_TRUE(chip_rx.chain(chain, f));
        }
        ZV_data_segment seg[3]{};
        seg[0].next = &seg[1];
        seg[1].next = &seg[2];
        ZV_iw_data_return info{};
        ZV_data_unit du{};
        du.type = ZV_DATA_TYPE_IW;
        du.segment = seg;
        du.segments = 3;
        du.info = reinterpret_cast<uintptr_t>(&info);
        log.quiet("host receive", [&] { return ZV_HostReceive(host_rx, &du); });
        EXPECT_EQ(long_waits ? 1u : 3u, du.used);
        for (ZV_U32 i = 0; i < du.used && i < 3; i++)
            log("receive buffer back", ZV_PoolFree(seg[i].pool, seg[i].data));
    }
};

TEST_P(BridgingRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    const Variation v = GetParam().variation;
    zdrv_roads::play_twice([this, v](zdrv_roads::Log &log) { play(log, v); });
}

const BridgingRow kBridgingRows[] = {
    {"Straight", Variation::Straight},
    {"EntryAddedToTheRunningBridge", Variation::EntryAddedToTheRunningBridge},
    {"PortDeletedBeforeItsEntry", Variation::PortDeletedBeforeItsEntry},
    {"LongFrameWaitingAtTheDelete", Variation::LongFrameWaiting},
};

INSTANTIATE_TEST_SUITE_P(Rows, BridgingRoad, ::testing::ValuesIn(kBridgingRows),
                         [](const ::testing::TestParamInfo<BridgingRow> &i) { return std::string(i.param.name); });

} // namespace
