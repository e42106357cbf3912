// Bindings of the road's bridge and the objects they name: a receive
// channel's input bridge port, and the channels an aggregation forwards to.
#define ZVI_SOURCE "../tests/full_road/test_bridge_bindings"
#include <gtest/gtest.h>

#include <functional>

#include "core/zvi_names.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/core/zvi_registry_iw.h"
#include "support/error_capture.h"
#include "support/full_road.h"
#include "zvl_access.h"

namespace {

constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

class BridgeBindings : public FullRoadTest {
protected:
    ZV_handle new_port(ZV_U32 tag)
    {
        ZV_bridge_port b{};
        b.tag = tag;
        b.flow_agg = road().h.agg_host;
        b.default_vlan = 7;
        b.max_mac_addresses = 100;
        b.port_group = 4095;
        return ZV_IwPortCreate(road().h.bridge, &b);
    }
    /* u16 10 of the channel's L2IWT entry: the VLAN word. */
    ZV_U16 vlan_word(ZV_handle rx)
    {
        uintptr_t entry = 0;
        EXPECT_EQ(ZV_OK, ZVI_GetL2iwtPtr(rx, 0, &entry, nullptr));
        return entry ? zvl_be_load16(entry + 10) : 0;
    }
};

/* A bound channel's L2IWT entry names its input bridge port by index: the
   port is not deleted while the entry names it, out of the receive list as
   well (a join without a port takes the entry's again), and deletes once
   the channel enters at another port. */
TEST_F(BridgeBindings, AChannelsInputPortIsNotDeletedUntilTheChannelEntersAtAnother)
{
    ASSERT_TRUE(road().up());
    const zdrv_test::FullRoad::Handles &h = road().h;
    const ZV_handle port = new_port(21);
    ASSERT_FALSE(ZV_ERROR_P(port));
    ZV_rx_binding_bridging rx{};
    rx.mru = 1500;
    rx.input_bport = port;
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode,
                                          ZV_IW_RX_BIND_MOD_INPUT_PORT | ZV_IW_RX_BIND_MOD_VLAN, &rx));
    EXPECT_EQ(7u, vlan_word(h.enet_rx));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_IW_PORT_NOT_EMPTY), ZV_IwPortDelete(port)) << "the bound channel enters at it";
        EXPECT_EQ(ZV_OK, ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, ZV_IW_RX_BIND_MOD_MRU, &rx));
        EXPECT_EQ(ZV_OK, ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, ZV_IW_RX_BIND_MOD_LEAVE, &rx));
        EXPECT_EQ(err(ZV_ERR_IW_PORT_NOT_EMPTY), ZV_IwPortDelete(port)) << "its entry still names the port";
        EXPECT_EQ(ZV_OK, ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, ZV_IW_RX_BIND_MOD_JOIN, &rx));
        EXPECT_EQ(7u, vlan_word(h.enet_rx)) << "the refused deletes changed nothing";
    }

    /* Another port: its default VLAN, and the first port goes. */
    rx.input_bport = h.bport_enet;
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode,
                                          ZV_IW_RX_BIND_MOD_INPUT_PORT | ZV_IW_RX_BIND_MOD_VLAN, &rx));
    EXPECT_EQ(1u, vlan_word(h.enet_rx));
    EXPECT_EQ(ZV_OK, ZV_IwRxBindingPriorityModify(h.enet_rx, h.bridge, 5));
    EXPECT_EQ(5u << 13 | 1u, vlan_word(h.enet_rx));
    EXPECT_EQ(ZV_OK, ZV_IwPortDelete(port));
    EXPECT_EQ(ZV_OK, ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, ZV_IW_RX_BIND_MOD_LEAVE, &rx));
    ASSERT_TRUE(road().release());
}

TEST_F(BridgeBindings, ATransmitChannelAnAggregationForwardsToIsNotDeleted)
{
    ASSERT_TRUE(road().up());
    const zdrv_test::FullRoad::Handles &h = road().h;
    /* A second transmit channel on the road's Ethernet device, bound. */
    ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    ZV_ch_enet ch{};
    ch.intmode = 1;
    ch.iwmode = 1;
    ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ;
    ch.tx_shaping_params = wfq;
    ch.tx_cwid = 128;
    const ZV_handle tx = ZV_ChannelCreate(18, h.enet_device, h.iw_qnode, 1, ZV_CHANNEL_ENET, &ch);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ZV_tx_binding binding{};
    binding.max_threshold = 255;
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(tx, 0, &binding));
    ZV_iw_agg_bridging a{};
    a.txfunc = tx;
    a.iw_port = h.bport_enet;
    a.mtu = 1536;
    const ZV_handle agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &a);
    ASSERT_FALSE(ZV_ERROR_P(agg)) << std::hex << agg;

    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_BOUND), ZV_ChannelDelete(tx));
        EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_BOUND), ZV_ChannelDelete(h.enet_tx));
    }
    /* The refused channel is whole: the aggregation still binds to it. */
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(agg, ZV_IW_FLOW_AGG_CMD_TXFUNC, 0, &a));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    ASSERT_TRUE(road().release());
}

/* A create or modify that would keep the handle of an object that is gone
   (deleted here through the public calls) is refused with that object's
   handle status and keeps nothing: the next object of the kind would take
   the index, and the name with it. */
TEST_F(BridgeBindings, ANameIsTakenOnlyOfALiveObject)
{
    ASSERT_TRUE(road().up());
    const zdrv_test::FullRoad::Handles &h = road().h;
    ZV_iw_agg_bridging a{};
    a.txfunc = h.host_rx;
    a.mtu = 1536;
    const ZV_handle dead_agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &a);
    ASSERT_FALSE(ZV_ERROR_P(dead_agg)) << std::hex << dead_agg;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(dead_agg));
    const ZV_handle dead_port = new_port(23);
    ASSERT_FALSE(ZV_ERROR_P(dead_port)) << std::hex << dead_port;
    ASSERT_EQ(ZV_OK, ZV_IwPortDelete(dead_port));

    struct Row {
        const char *what;
        std::function<ZV_status()> call;
        ZV_U32 code;
    };
    const Row rows[] = {
        {"a bridge port sending to a deleted aggregation",
         [&] {
             ZV_bridge_port b{};
             b.tag = 24;
             b.flow_agg = dead_agg;
             b.max_mac_addresses = 100;
             b.port_group = 4095;
             return ZV_IwPortCreate(h.bridge, &b);
         },
         ZV_ERR_HANDLE},
        {"an aggregation entering at a deleted port",
         [&] {
             ZV_iw_agg_bridging e = a;
             e.iw_port = dead_port;
             return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &e);
         },
         ZV_ERR_IW_PORT},
        {"an aggregation's input port modified to a deleted port",
         [&] {
             ZV_iw_agg_bridging e{};
             e.iw_port = dead_port;
             return ZV_IwFlowAggregationModify(h.agg_enet, 0, 0, ZV_IW_FLOW_AGG_CMD_IW_PORT, &e);
         },
         ZV_ERR_IW_PORT},
        {"a routing system's default of a deleted aggregation",
         [&] { return ZV_IwSystemSpecifyDefault(h.routing, dead_agg, ZV_IW_DEFAULT_IPV4); },
         ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"an LPM table's default of a deleted aggregation",
         [&] {
             ZV_iw_ipv4_lpm_dfc c{ZV_IW_LPM_MODE_PASS, dead_agg, 0};
             return ZV_IwLpmTableCreate(0, 0, &c);
         },
         ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"a receive binding entering at a deleted port",
         [&] {
             ZV_rx_binding_bridging rx{};
             rx.mru = 1536;
             rx.input_bport = dead_port;
             return ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, ZV_IW_RX_BIND_MOD_INPUT_PORT, &rx);
         },
         ZV_ERR_INPUT_BPORT_HANDLE},
    };
    const ZV_handle enet_port = ZVI_RegistryFiwt(0, zvi::handle_index(h.agg_enet))->iw_port;
    for (const Row &r : rows) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(r.code), r.call()) << r.what;
        EXPECT_EQ(1u, errors.count(r.code)) << r.what;
        EXPECT_FALSE(zvi::names::held(0, zvi::names::of_handle(dead_agg))) << r.what << ": nothing names it";
        EXPECT_FALSE(zvi::names::held(0, zvi::names::of_handle(dead_port))) << r.what;
    }
    EXPECT_EQ(enet_port, ZVI_RegistryFiwt(0, zvi::handle_index(h.agg_enet))->iw_port) << "the refused modify kept nothing";
    ASSERT_TRUE(road().release());
}

/* An aggregation's input bridge port is a back-link: the port's delete goes
   through while the aggregation names it, and the aggregation (its entry,
   its FIWT word) names no port from then on; the aggregation then deletes
   although the port named it as its destination. */
TEST_F(BridgeBindings, AnAggregationsInputBridgePortGoesWithThePortsDelete)
{
    ASSERT_TRUE(road().up());
    const zdrv_test::FullRoad::Handles &h = road().h;
    ZV_iw_agg_bridging a{};
    a.txfunc = h.host_rx;
    a.mtu = 1536;
    const ZV_handle agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &a);
    ASSERT_FALSE(ZV_ERROR_P(agg)) << std::hex << agg;
    ZV_bridge_port b{};
    b.tag = 25;
    b.flow_agg = agg;
    b.max_mac_addresses = 100;
    b.port_group = 4095;
    const ZV_handle port = ZV_IwPortCreate(h.bridge, &b);
    ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
    a.iw_port = port;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(agg, 0, 0, ZV_IW_FLOW_AGG_CMD_IW_PORT, &a));
    const uintptr_t fiwt = ZVI_RegistryGetDpsFiwt(agg);
    ASSERT_EQ(zvi::handle_index(port), zvi::fiwt::Word3::iw_port_index.load(fiwt));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(agg)) << "the port sends to it";
    }
    ASSERT_EQ(ZV_OK, ZV_IwPortDelete(port));
    EXPECT_EQ(0u, ZVI_RegistryFiwt(0, zvi::handle_index(agg))->iw_port);
    EXPECT_EQ(0u, zvi::fiwt::Word3::iw_port_index.load(fiwt));
    EXPECT_EQ(0u, zvi::fiwt::Mode::port_word.load(fiwt));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg));
    ASSERT_TRUE(road().release());
}

} // namespace
