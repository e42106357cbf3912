// A modify with every bit of its command mask set, on live objects of the
// road's bridge: it changes the fields its mask names (or is refused as a
// modify is), it never makes a second object, and everything it touched can
// still be deleted afterwards.
#define ZVI_SOURCE "../tests/full_road/test_modify_all_ones"
#include <gtest/gtest.h>

#include <functional>

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "support/error_capture.h"
#include "support/full_road.h"

namespace {

constexpr ZV_U32 kEveryBit = 0xFFFFFFFFu;

constexpr ZV_status modify_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

class ModifyAllOnes : public FullRoadTest {
protected:
    /* A bridging aggregation toward the Ethernet transmit channel, entering
       at the Ethernet bridge port. */
    ZV_handle bridging_agg(ZV_U16 mtu = 1536)
    {
        const zdrv_test::FullRoad::Handles &h = road().h;
        ZV_iw_agg_bridging a{};
        a.txfunc = h.enet_tx;
        a.iw_port = h.bport_enet;
        a.mtu = mtu;
        return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &a);
    }
    /* A bridge port of the road's bridge with a single-group filter. */
    ZV_bridge_port port_config(ZV_U32 tag)
    {
        ZV_bridge_port b{};
        b.tag = tag;
        b.flow_agg = road().h.agg_host;
        b.default_vlan = 1;
        b.max_mac_addresses = 100;
        b.group_filter_mode = 1;
        b.port_group = 4095;
        return b;
    }
};

TEST_F(ModifyAllOnes, ChangesWhatAModifyMayAndLeavesNothingBehind)
{
    ASSERT_TRUE(road().up());
    const zdrv_test::FullRoad::Handles &h = road().h;
    const ZV_handle agg_a = bridging_agg(), agg_b = bridging_agg();
    ASSERT_FALSE(ZV_ERROR_P(agg_a));
    ASSERT_FALSE(ZV_ERROR_P(agg_b));
    ZV_bport_learning_rule first{h.bport_enet, 5, agg_a};
    const ZV_handle flow = ZV_IwFlowAdd(h.bridge, ZV_FLOW_BPORT_MEMBER_SET, &first);
    ASSERT_FALSE(ZV_ERROR_P(flow));
    ZV_bridge_port port_cfg = port_config(20);
    const ZV_handle port = ZV_IwPortCreate(h.bridge, &port_cfg);
    ASSERT_FALSE(ZV_ERROR_P(port));

    ZV_bport_learning_rule moved{h.bport_enet, 6, agg_b};
    ZV_iw_agg_bridging lower_mtu{};
    lower_mtu.txfunc = h.enet_tx;
    lower_mtu.iw_port = h.bport_enet;
    lower_mtu.mtu = 1400;
    /* The dual scheme in place of the single one, with a dual-group tag. */
    ZV_bridge_port dual = port_config(20);
    dual.group_filter_mode = 0x89;
    dual.port_group = 0x8000 | 2 << 6 | 1;
    ZV_rx_binding_bridging rx{};
    rx.mru = 1500;
    rx.input_bport = h.bport_enet;

    struct Row {
        const char *what;
        std::function<ZV_status()> modify;
        ZV_status expect;
    };
    const Row rows[] = {
        {"member-set flow: its aggregation (and key) change",
         [&] { return ZV_IwFlowModify(h.bridge, flow, 1, kEveryBit, &moved); }, ZV_OK},
        {"bridging aggregation: its fields change, the same target",
         [&] { return ZV_IwFlowAggregationModifyCmd(agg_a, kEveryBit, kEveryBit, &lower_mtu); }, ZV_OK},
        {"bridge port: no switch between the single and the dual scheme",
         [&] { return ZV_IwPortModify(port, kEveryBit, &dual); },
         modify_err(ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG)},
        {"bridging receive binding: no second join",
         [&] { return ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, kEveryBit, &rx); }, ZV_OK},
    };
    zdrv_test::ErrorCapture errors;
    for (const Row &r : rows)
        EXPECT_EQ(r.expect, r.modify()) << r.what;

    /* The aggregation reads as the modify left it. */
    const ZVI_iw_flow_agg_entry *a = ZVI_IwFlowAggEntryInUse(agg_a);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1400u, a->mtu);
    EXPECT_EQ(h.enet_tx, static_cast<ZV_handle>(a->binding));

    /* The receive binding left the bridge once: a second leave is refused. */
    EXPECT_EQ(ZV_OK, ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, ZV_IW_RX_BIND_MOD_LEAVE, &rx));
    EXPECT_NE(ZV_OK, ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, ZV_IW_RX_BIND_MOD_LEAVE, &rx));
    EXPECT_EQ(ZV_OK, ZV_IwRxBindingModify(h.enet_rx, h.bridge, h.iw_qnode, ZV_IW_RX_BIND_MOD_JOIN, &rx));

    /* Nothing extra is held: the flow goes, and with it every use of both
       aggregations once the bridge is built; the port deletes. */
    EXPECT_EQ(ZV_OK, ZV_IwFlowDelete(h.bridge, flow));
    EXPECT_EQ(ZV_OK, ZV_IwSystemBuild(h.bridge));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg_a));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg_b));
    EXPECT_EQ(ZV_OK, ZV_IwPortDelete(port));
    ASSERT_TRUE(road().release());
}

} // namespace
