// iTDM devices of TDM ports and iTDM channels (type 24): the device kind's
// checks and table entries, the channel configuration, the bindings to a
// flow, and enable, disable and delete with their CPT words and commands.
#include <gtest/gtest.h>

#include <functional>

#include "itdm_channel_fixture.h"
#include "zsim_tgu.h"

namespace {

class ItdmDevices : public ItdmTest {
protected:
    void SetUp() override
    {
        ItdmTest::SetUp();
        itdm_port_ = true;
    }
};

TEST_F(ItdmDevices, DeviceChecksThenTableEntriesAfterTheCommit)
{
    ASSERT_TRUE(bring_up());
    struct Case {
        const char *what;
        ZV_device_tdm_trans_itdm x;
        ZV_U8 multiframes;
        ZV_U32 error;
    } cases[] = {
        {"transmit operation mode", {1, 0, 0, 0, 2}, 1, ZV_ERR_ITDM_ILLEGAL_OPMODE},
        {"receive operation mode", {0, 0, 1, 0, 2}, 1, ZV_ERR_ITDM_ILLEGAL_OPMODE},
        {"receive interrupt queue", {0, 0, 0, 1, 2}, 1, ZV_ERR_ITDM_ILLEGAL_INTERRUPT_QUEUE},
        {"no flows", {0, 0, 0, 0, 0}, 1, ZV_ERR_ITDM_FEATURE_MAX_FLOWS_CONFIG},
        {"more flows than a port has", {0, 0, 0, 0, 5}, 1, ZV_ERR_ITDM_FEATURE_MAX_FLOWS_CONFIG},
        {"multiframes beyond the feature", {0, 0, 0, 0, 2}, 2, ZV_ERR_ITDM_FEATURE_MULTI_FRAME_CONFIG},
    };
    for (const Case &c : cases) {
        ZV_device_tdm_trans d = itdm_device(c.x, c.multiframes);
        EXPECT_EQ(ZV_STATUS_OF(c.error), ZV_DeviceCreate(handle(4), 0, ZVI_DEV_TRANS, &d)) << c.what;
    }
    ZV_device_tdm_trans none = itdm_device();
    none.extension = nullptr;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_DeviceCreate(handle(4), 0, ZVI_DEV_TRANS, &none));
    EXPECT_EQ(0u, record().devices);

    /* after the system commit a device is committed at once */
    ZV_device_tdm_trans d = itdm_device();
    ASSERT_EQ(device_handle(4), ZV_DeviceCreate(handle(4), 0, ZVI_DEV_TRANS, &d));
    EXPECT_EQ(2u, dev(4)->commit_state);
    EXPECT_EQ(1u, record().devices);
    /* port 4 is the first: B 0; one 8-CPT group (4 flows per port); multiframes 1 */
    const uintptr_t gtpt = record().table[ZVI_ITDM_GTPT].host;
    EXPECT_EQ(record().fifo << 29 | 1u | 1u << 18, word(gtpt, 0));
    EXPECT_EQ(0x100u | 1u | 1u << 18, word(gtpt, 2));
    EXPECT_EQ(record().table[ZVI_ITDM_MTSM].bus, word(gtpt, 1));
    /* each multiframe's row marks its last CPT (4 - 1) in both halves */
    const uintptr_t gcpt = record().table[ZVI_ITDM_GCPT].host;
    for (ZV_U32 row : {0u, 1u}) {
        EXPECT_EQ(0x30000u, word(gcpt + 128 * row, 3)) << row;
        EXPECT_EQ(0x30000u, word(gcpt + 128 * row, 19)) << row;
        EXPECT_EQ(0u, word(gcpt + 128 * row, 7)) << row;
    }
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(4)));
    EXPECT_EQ(0u, record().devices);
}

TEST_F(ItdmChannels, ConfigurationsAreRefused)
{
    ASSERT_TRUE(ready());
    struct Case {
        const char *what;
        std::function<void(ZV_ch_trans_itdm &)> change;
        ZV_U32 direction, error;
    } cases[] = {
        {"no slots", [](auto &c) { c.num_slots = 0; }, 0, ZV_ERR_CONFIG},
        {"33 slots", [](auto &c) { c.num_slots = 33; }, 1, ZV_ERR_CONFIG},
        {"first slot 32", [](auto &c) { c.first_slot = 32; }, 0, ZV_ERR_CONFIG},
        {"frame beyond the feature", [](auto &c) { c.frame_index = 2; }, 0, ZV_ERR_CONFIG},
        {"location past the table", [](auto &c) { c.location = 509; }, 1, ZV_ERR_CONFIG},
        {"mode 2", [](auto &c) { c.man_mode = 2; }, 0, ZV_ERR_CONFIG},
        {"direction 2 before the record", [](auto &c) { c.num_slots = 0; }, 2, ZV_ERR_MODE},
    };
    for (const Case &c : cases) {
        ZV_ch_trans_itdm cfg = config();
        c.change(cfg);
        EXPECT_EQ(ZV_STATUS_OF(c.error), channel(c.direction, cfg)) << c.what;
    }
    ZV_ch_trans_itdm cfg = config();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_QNODE), ZV_ChannelCreate(1, device_handle(4), host_node_, 0, ZV_CHANNEL_ITDM, &cfg));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_QNODE), ZV_ChannelCreate(1, device_handle(4), host_node_, 1, ZV_CHANNEL_ITDM, &cfg));
    /* a device of another kind */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE), ZV_ChannelCreate(1, device_handle(5), iw_node_, 0, ZV_CHANNEL_ITDM, &cfg));
    EXPECT_EQ(0u, dev(4)->res.rx_channels[0] + dev(4)->res.tx_channels[0]);
    /* the last location the table has */
    const ZV_handle last = channel(1, config(2, 0, 0, 510));
    EXPECT_FALSE(ZV_ERROR_P(last)) << std::hex << last;
    EXPECT_EQ(1u, dev(4)->res.tx_channels[0]);
}

TEST_F(ItdmChannels, BindingsNameTheirFlow)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = channel(0, config());
    const ZV_handle tx = channel(1, config());
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx));
    /* unbound channels do not enable */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_RX_BINDING), ZV_ChannelEnable(rx));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_TX_BINDING), ZV_ChannelEnable(tx));
    const ZV_handle out = sfp2tdm();
    ASSERT_FALSE(ZV_ERROR_P(out));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_AGG), bind_rx(rx, out));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_HANDLE), bind_tx(tx, agg_));
    EXPECT_EQ(0u, flow().rx_channel_count + flow().tx_channel_count);
    ASSERT_EQ(ZV_OK, bind_rx(rx, agg_));
    ASSERT_EQ(ZV_OK, bind_tx(tx, flow_));
    EXPECT_EQ(1u, flow().rx_channel_count);
    EXPECT_EQ(1u, flow().tx_channel_count);
    /* a transmit binding is never modified, whatever the mask: nothing is bound again */
    for (const ZV_U32 mask : {0x1u, 0xFFFFFFFFu}) {
        ZV_tx_binding_itdm b{flow_};
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_IMPLEMENTED), ZV_IwTxBindingModify(tx, mask, ZV_IW_TX_BINDING_ITDM, &b))
            << std::hex << mask;
        EXPECT_EQ(1u, flow().tx_channel_count);
    }

    /* a second receive channel of the port and frame, once the first holds the mapping */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    const ZV_handle again = channel(0, config(2, 8, 0, 40));
    ASSERT_FALSE(ZV_ERROR_P(again));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_FLOW_MAPPING_ALREADY_EXISTS), bind_rx(again, agg_));
    /* an aggregation that still has channels stays */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_CHANNELS_EXIST), ZV_IwFlowAggregationDelete(agg_));
    /* a channel bound but never enabled holds no place: its delete drops the binding */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    EXPECT_EQ(0u, flow().tx_channel_count);
    EXPECT_EQ(0u, dev(4)->res.tx_channels[0]);
}

TEST_F(ItdmChannels, AReceiveModifyNeverBindsAChannel)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = channel(0, config());
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ZV_rx_binding_itdm b{agg_};
    /* an unbound channel has no binding to modify, whatever the mask names */
    for (const ZV_U32 mask : {0xFFFFFFFFu, ZV_IW_RX_BIND_MOD_INPUT_WORD, ZV_IW_RX_BIND_MOD_BUFFER}) {
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZV_IwRxBindingModify(rx, system_, iw_node_, mask, &b))
            << std::hex << mask;
        EXPECT_EQ(0u, flow().rx_channel_count) << std::hex << mask;
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_RX_BINDING), ZV_ChannelEnable(rx));

    /* bound, the modify keeps the one binding: the flow counts the channel once */
    ASSERT_EQ(ZV_OK, bind_rx(rx, agg_));
    for (const ZV_U32 mask : {0xFFFFFFFFu, ZV_IW_RX_BIND_MOD_INPUT_WORD, ZV_IW_RX_BIND_MOD_BUFFER}) {
        EXPECT_EQ(ZV_OK, ZV_IwRxBindingModify(rx, system_, iw_node_, mask, &b)) << std::hex << mask;
        EXPECT_EQ(1u, flow().rx_channel_count) << std::hex << mask;
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(0u, flow().rx_channel_count);
}

/* The receive binding looks at the queue node before the aggregation: a weighted node (kind 15, which the
   generic binding lets through) is refused as a queue node whatever the aggregation, and only an
   interworking node (kind 2) gets as far as the aggregation's subtype. Nothing is bound by a refusal. */
TEST_F(ItdmChannels, AReceiveBindingChecksTheQueueNodeBeforeTheAggregation)
{
    with_weighted_node_ = true;
    ASSERT_TRUE(ready());
    const ZV_handle out = sfp2tdm();
    ASSERT_FALSE(ZV_ERROR_P(out)) << std::hex << out;
    const ZV_handle weighted = weighted_node_;
    const ZV_handle rx = channel(0, config());
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    struct Case {
        const char *what;
        ZV_handle qnode, agg;
        ZV_U32 error;
    };
    const Case cases[] = {
        {"a weighted node and a packet-to-TDM aggregation", weighted, out, ZV_ERR_QNODE},
        {"a weighted node and a TDM-to-packet aggregation", weighted, agg_, ZV_ERR_QNODE},
        {"an interworking node and a packet-to-TDM aggregation", iw_node_, out, ZV_ERR_IW_ITDM_FLOW_AGG},
    };
    for (const Case &k : cases) {
        ZV_rx_binding_itdm b{k.agg};
        EXPECT_EQ(ZV_STATUS_OF(k.error), ZV_IwRxBindingCreate(rx, system_, k.qnode, &b)) << k.what;
        EXPECT_EQ(0u, flow().rx_channel_count) << k.what;
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_RX_BINDING), ZV_ChannelEnable(rx));
    EXPECT_EQ(ZV_OK, bind_rx(rx, agg_));
}

/* A modify of a bound receive channel takes only the buffer and input words (any other bit is refused and
   changes nothing); with the input word it moves the channel to another flow's aggregation, whose flow
   then counts and places it. A disable drops the binding, so a modify after it has nothing to change until
   a new binding is made. */
TEST_F(ItdmChannels, AReceiveModifyOfABoundChannel)
{
    ASSERT_TRUE(ready());
    const ZV_handle other_agg = tdm2sfp(ingress(kMinFlowId + 2));
    ASSERT_FALSE(ZV_ERROR_P(other_agg)) << std::hex << other_agg;
    const ZVI_itdm_flow &other = record().flow[zvi::handle_index(flow_of(other_agg))];
    const ZV_handle rx = channel(0, config(4, 0, 0, 8));
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    ASSERT_EQ(ZV_OK, bind_rx(rx, agg_));
    ZV_rx_binding_itdm to_other{other_agg};

    for (const ZV_U32 mask : {ZV_IW_RX_BIND_MOD_MRU, ZV_IW_RX_BIND_MOD_INPUT_PORT, ZV_IW_RX_BIND_MOD_JOIN,
                              ZV_IW_RX_BIND_MOD_INPUT_WORD | ZV_IW_RX_BIND_MOD_SYSTEM}) {
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNSUPPORTED_COMMAND),
                  ZV_IwRxBindingModify(rx, system_, iw_node_, mask, &to_other))
            << std::hex << mask;
        EXPECT_EQ(1u, flow().rx_channel_count) << std::hex << mask;
        EXPECT_EQ(0u, other.rx_channel_count) << std::hex << mask;
    }

    ASSERT_EQ(ZV_OK, ZV_IwRxBindingModify(rx, system_, iw_node_, ZV_IW_RX_BIND_MOD_INPUT_WORD, &to_other));
    EXPECT_EQ(0u, flow().rx_channel_count);
    EXPECT_EQ(1u, other.rx_channel_count);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(rx, other.rx_channels[8]) << "placed in the flow of its new aggregation";
    EXPECT_EQ(ZVI_ITDM_FREE_LOCATION, flow().rx_channels[8]);
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg_)) << "the first aggregation has no channel left";

    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    for (const ZV_U32 mask : {ZV_IW_RX_BIND_MOD_INPUT_WORD, ZV_IW_RX_BIND_MOD_BUFFER}) {
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CHANNEL_NOT_BOUND),
                  ZV_IwRxBindingModify(rx, system_, iw_node_, mask, &to_other))
            << std::hex << mask;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_RX_BINDING), ZV_ChannelEnable(rx)) << std::hex << mask;
        EXPECT_EQ(1u, other.rx_channel_count) << std::hex << mask;
    }
    ASSERT_EQ(ZV_OK, bind_rx(rx, other_agg));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(0u, other.rx_channel_count);
}

TEST_F(ItdmChannels, ReceiveChannelLifeLeavesTheFlowAsBefore)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = channel(0, config(4, 2, 1, 8));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ASSERT_EQ(ZV_OK, bind_rx(rx, agg_));
    const size_t before = tgu().host_commands().size();
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    /* port offset 0, frame 1: group 8; its CPT 0, CPT id 0 */
    const ZV_U32 w = 4u | 0x40000u | 8u << 7 | 2u << 26;
    EXPECT_EQ(w, word(cpt(8, false), 0));
    const uintptr_t c = cmd(flow_);
    const ZV_U32 index = zvi::handle_index(flow_);
    EXPECT_EQ(0x50000000u | 8u, word(c, 2));
    EXPECT_EQ(0u << 28 | (zvi::handle_index(agg_) & 0xFFFFu), word(c, 3) & ~kReady);
    EXPECT_EQ(12u | 0x10000000u | index << 16, word(c, 4));
    EXPECT_EQ(w, word(c, 5));
    ASSERT_EQ(before + 1, tgu().host_commands().size());
    EXPECT_EQ(0x3a000000u, tgu().host_commands().back().command & 0x7FFFFFFFu);
    EXPECT_EQ(cmd_bus(2), tgu().host_commands().back().data);
    EXPECT_EQ(kReady, word(c, 3) & kReady); /* the firmware took it */
    /* the flow's first CPT fills its LFCT and names its command entry in the aggregation */
    const uintptr_t lfct = record().table[ZVI_ITDM_LFCT].host + 2048 * index;
    EXPECT_EQ(3u << 3 | 0xFFFFFF00u, word(lfct, 511));
    EXPECT_EQ(cmd_bus(0), word(flow().ingress_fiwt, 6));
    EXPECT_EQ(12u, flow().rx_high_water);
    EXPECT_EQ(rx, flow().rx_channels[8]);
    EXPECT_EQ(rx, flow().rx_channels[11]);
    EXPECT_EQ(0u, flow().map[0][1].rx_cpt);

    /* disable drops the binding: a new enable needs a new one */
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_RX_BINDING), ZV_ChannelEnable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(0x90000000u | 8u, word(c, 2));
    EXPECT_EQ(ZVI_ITDM_FREE_LOCATION, flow().rx_channels[8]);
    EXPECT_EQ(0u, word(cpt(8, false), 0) & 0x7Fu);
    EXPECT_EQ(ZVI_ITDM_NONE, flow().map[0][1].rx_cpt);
    EXPECT_EQ(0u, flow().rx_cpt_ids);
    EXPECT_EQ(0u, flow().rx_cpt_count);
    EXPECT_EQ(0u, flow().rx_high_water);
    EXPECT_EQ(1u, flow().pending_first_command);
    EXPECT_EQ(0u, flow().rx_channel_count);
    EXPECT_EQ(0u, dev(4)->res.rx_channels[1]);
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg_));
}

TEST_F(ItdmChannels, TransmitChannelLifeLeavesTheFlowAsBefore)
{
    ASSERT_TRUE(ready());
    const ZV_handle tx = channel(1, config(3, 5, 0, 20));
    ASSERT_FALSE(ZV_ERROR_P(tx));
    ASSERT_EQ(ZV_OK, bind_tx(tx, flow_));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    const ZV_U32 w = 3u | 0x40000u | 20u << 7 | 5u << 26;
    EXPECT_EQ(w, word(cpt(0, true), 0));
    const uintptr_t c = cmd(flow_);
    const ZV_U32 index = zvi::handle_index(flow_);
    EXPECT_EQ(0x40000000u, word(c, 10));
    EXPECT_EQ(index | 0x10000000u | index << 16, word(c, 12));
    EXPECT_EQ(w, word(c, 13));
    EXPECT_EQ(cmd_bus(8), word(qat(flow_), 6));
    EXPECT_EQ(cmd_bus(10), tgu().host_commands().back().data);
    EXPECT_EQ(1u, flow().tx_cpt_count);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(tx));

    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    EXPECT_EQ(0x80000000u, word(c, 10));
    EXPECT_EQ(0u, word(cpt(0, true), 0) & 0x7Fu);
    EXPECT_EQ(0x30000u, word(cpt(3, true), 0)); /* the row mark of the group's last CPT stays */
    EXPECT_EQ(0u, flow().tx_cpt_count);
    EXPECT_EQ(ZVI_ITDM_NONE, flow().map[0][0].tx_cpt);
    EXPECT_EQ(ZVI_ITDM_FREE_LOCATION, flow().tx_channels[20]);
    EXPECT_EQ(0u, flow().tx_channel_count);
    EXPECT_EQ(0u, dev(4)->res.tx_channels[0]);
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(4)));
}

/* A channel holds its place in the flow it was enabled in until its delete
   takes it out (the remove command, its locations, its CPT): enabled, or
   disabled and still placed, it takes no binding to another flow, in either
   direction. The flows keep their counts, and the delete still takes each
   channel out of its own flow, whose aggregation then goes. */
TEST_F(ItdmChannels, APlacedChannelTakesNoOtherBinding)
{
    ASSERT_TRUE(ready());
    const ZV_handle other_agg = tdm2sfp(ingress(kMinFlowId + 2));
    ASSERT_FALSE(ZV_ERROR_P(other_agg)) << std::hex << other_agg;
    const ZV_handle other_flow = flow_of(other_agg);
    const ZVI_itdm_flow &other = record().flow[zvi::handle_index(other_flow)];
    const ZV_handle rx = channel(0, config(4, 0, 0, 8));
    const ZV_handle tx = channel(1, config(4, 0, 0, 20));
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx));
    ASSERT_EQ(ZV_OK, bind_rx(rx, agg_));
    ASSERT_EQ(ZV_OK, bind_tx(tx, flow_));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED), bind_rx(rx, other_agg));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED), bind_tx(tx, other_flow));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_LOCATION_OCCUPIED), bind_rx(rx, other_agg));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_LOCATION_OCCUPIED), bind_tx(tx, other_flow));
    EXPECT_EQ(1u, flow().rx_channel_count);
    EXPECT_EQ(1u, flow().tx_channel_count);
    EXPECT_EQ(0u, other.rx_channel_count + other.tx_channel_count);

    const uintptr_t c = cmd(flow_);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(0x90000000u, word(c, 2)) << "the receive remove command of CPT 0 of group 0 (port offset 0, frame 0)";
    EXPECT_EQ(ZVI_ITDM_FREE_LOCATION, flow().rx_channels[8]);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    EXPECT_EQ(0x80000000u, word(c, 10)) << "the transmit remove command";
    EXPECT_EQ(ZVI_ITDM_FREE_LOCATION, flow().tx_channels[20]);
    EXPECT_EQ(0u, flow().rx_channel_count + flow().tx_channel_count);
    EXPECT_EQ(0u, flow().rx_cpt_count + flow().tx_cpt_count);
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg_));
}

/* A disable tells the firmware nothing and drops only the binding bit: the channel stays in its flow's
   tables, so bound again to the same flow it is enabled again without a second add (its CPT, locations
   and the flow's counts as before), and its delete still takes it out. */
TEST_F(ItdmChannels, ADisabledChannelIsEnabledAgainInItsFlow)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = channel(0, config(4, 0, 0, 8));
    const ZV_handle tx = channel(1, config(4, 0, 0, 20));
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx));
    ASSERT_EQ(ZV_OK, bind_rx(rx, agg_));
    ASSERT_EQ(ZV_OK, bind_tx(tx, flow_));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx)) << round;
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx)) << round;
        const size_t commands = tgu().host_commands().size();
        ASSERT_EQ(ZV_OK, bind_rx(rx, agg_)) << round;
        ASSERT_EQ(ZV_OK, bind_tx(tx, flow_)) << round;
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx)) << round;
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx)) << round;
        EXPECT_EQ(commands, tgu().host_commands().size()) << round;
        EXPECT_EQ(1u, flow().rx_channel_count);
        EXPECT_EQ(1u, flow().tx_channel_count);
        EXPECT_EQ(1u, flow().rx_cpt_count);
        EXPECT_EQ(1u, flow().tx_cpt_count);
        EXPECT_EQ(rx, flow().rx_channels[8]);
        EXPECT_EQ(tx, flow().tx_channels[20]);
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    EXPECT_EQ(0u, flow().rx_channel_count + flow().tx_channel_count);
    EXPECT_EQ(0u, flow().rx_cpt_count + flow().tx_cpt_count);
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg_));
}

/* The firmware fills a bound receive channel's buffers and the channel holds a receive CPT: its flow
   stays while it is bound, enabled or not, and goes once the channel has gone. */
TEST_F(ItdmChannels, AFlowWithABoundReceiveChannelStays)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = channel(0, config(4, 0, 0, 8));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ASSERT_EQ(ZV_OK, bind_rx(rx, agg_));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_CHANNELS_EXIST), ZV_IwItdmFlowDelete(flow_));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_CHANNELS_EXIST), ZV_IwItdmFlowDelete(flow_));
    EXPECT_EQ(1u, flow().rx_cpt_count);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(ZV_OK, ZV_IwItdmFlowDelete(flow_));
}

/* In reliable mode the flow's first receive CPT goes out by host command without the reliable bits; word 4
   gains bit 27 and, for the first CPT, bit 29 once the firmware has taken the entry. */
TEST_F(ItdmChannels, TheFirstReliableAddGetsItsReliableBitsOnceTaken)
{
    ASSERT_TRUE(ready());
    const uintptr_t c = cmd(flow_);
    const ZV_U32 index = zvi::handle_index(flow_);
    const ZV_handle rx = channel(0, config(4, 0, 0, 8, 1));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ASSERT_EQ(ZV_OK, bind_rx(rx, agg_));
    tgu().command_entry().never();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_COMMAND_NOT_READY), ZV_ChannelEnable(rx));
    EXPECT_EQ(cmd_bus(2), tgu().host_commands().back().data);
    EXPECT_EQ(12u | 0x10000000u | index << 16, word(c, 4)) << "the command went without the reliable bits";
    tgu().command_entry().answer_now();
    zvl_be_store32(c + 12, kReady);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(12u | 0x10000000u | index << 16 | 1u << 27 | 1u << 29, word(c, 4));
    EXPECT_EQ(0x55u | 0x1000000u, word(c, 0));
    EXPECT_EQ(8u << 16 | 4u, word(c, 1));
}

TEST_F(ItdmChannels, EnableRefusalsChangeNothing)
{
    ASSERT_TRUE(ready());
    const uintptr_t c = cmd(flow_);
    /* transmit: the previous egress command not yet taken */
    const ZV_handle tx = channel(1, config(2, 0, 0, 0, 1));
    ASSERT_EQ(ZV_OK, bind_tx(tx, flow_));
    zvl_be_store32(c + 44, 0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_COMMAND_NOT_READY), ZV_ChannelEnable(tx));
    zvl_be_store32(c + 44, kReady);
    /* reliable mode: the flow's previous egress command still pending */
    zvl_be_store32(qat(flow_), zvl_be_load32(qat(flow_)) | 1u << 14);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_PREVIOUS_EGRESS_COMMAND_NOT_FINISHED), ZV_ChannelEnable(tx));
    EXPECT_EQ(0u, flow().tx_cpt_count);
    EXPECT_EQ(ZVI_ITDM_FREE_LOCATION, flow().tx_channels[0]);
    zvl_be_store32(qat(flow_), zvl_be_load32(qat(flow_)) & ~(1u << 14));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    EXPECT_NE(0u, word(qat(flow_), 0) & 1u << 14); /* signalled through the pending bit */

    /* receive: the ready bit does not come back within the waits */
    const ZV_handle rx = channel(0, config(4, 0, 0, 0));
    ASSERT_EQ(ZV_OK, bind_rx(rx, agg_));
    tgu().command_entry().never();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_COMMAND_NOT_READY), ZV_ChannelEnable(rx));
    EXPECT_EQ(0u, flow().rx_cpt_ids);

    /* two receive channels of the flow whose locations overlap */
    tgu().command_entry().answer_now();
    zvl_be_store32(c + 12, kReady);
    const ZV_handle other = channel(0, config(4, 0, 1, 2));
    ASSERT_EQ(ZV_OK, bind_rx(other, agg_));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(other));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_LOCATION_OCCUPIED), ZV_ChannelEnable(rx));
    EXPECT_EQ(1u, flow().rx_cpt_count);
}

} // namespace
