// The generic channel API: handle and state checks ahead of the protocol,
// create with its device accounting and its undo, delete with its refusals
// and its give-backs, the dispatch of enable, disable, modify, move,
// statistics, queue depth and status to the family of the channel's type or
// a module's position, and the internal channel queries.
#include <gtest/gtest.h>

#include <functional>

#include "channel_api_fixture.h"
#include "zdrv_iw_channel.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

using channel_test::calls;
using channel_test::knobs;

class ChannelApi : public ChannelApiTest {};

TEST_F(ChannelApi, CreateChecksItsHandlesFirstAndNeedsTheCommit)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle atm = place_device(ZVI_HANDLE_DEVICE, 0, 107, ZVI_DEV_ATM);
    struct Case {
        const char *what;
        ZV_handle device, qnode;
        ZV_status expect;
    };
    const Case cases[] = {
        {"a port as device", 0x0C100000u, kQnode, err(ZV_ERR_DEVICE)},
        {"a device as queue node", atm, atm, err(ZV_ERR_QNODE)},
        {"an error status as device", err(ZV_ERR_CONFIG), kQnode, err(ZV_ERR_DEVICE)},
        {"valid handles before the commit", atm, kQnode, err(ZV_ERR_INCORRECT_REGISTRY_STATE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, ZV_ChannelCreate(1, c.device, c.qnode, 0, ZVI_CH_AAL5, &config_));
    }
    EXPECT_TRUE(calls().empty()) << "no protocol reached";
}

TEST_F(ChannelApi, CreateCountsTheChannelOnItsDeviceAndSetsTheGenericFields)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle rx_ch = create(atm_, 0, ZVI_CH_AAL5);
    const ZV_handle tx_ch = create(atm_, 1, ZVI_CH_AAL5);
    ASSERT_EQ(0x04500001u, rx_ch) << "Rx group 0 after its OAM record";
    ASSERT_EQ(0x08500000u, tx_ch);
    EXPECT_EQ("create 1000006B 5 tag 42", calls()[0]);

    const ZVI_channel_record &r = record_of(rx_ch);
    EXPECT_EQ(kQnode, r.qnode);
    EXPECT_EQ(255u, r.rx_field);
    EXPECT_EQ(0x3Cu, r.flags) << "Rx: only bit 1 cleared";
    EXPECT_EQ(0u, r.wred_index);
    const ZVI_channel_record &t = record_of(tx_ch);
    EXPECT_EQ(0x20u, t.flags) << "Tx: bits 1-4 cleared";
    EXPECT_EQ(0u, t.rx_field);
    const ZVI_device_record &d = device_record(atm_);
    EXPECT_EQ((std::vector<ZV_U32>{2, 1, 1}), (std::vector<ZV_U32>{d.channels, d.tx_channels, d.rx_channels}));
}

TEST_F(ChannelApi, AFailedCreateLeavesNoRecordBehind)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    knobs().create = err(ZV_ERR_CONFIG); /* the protocol fails after taking its record */
    EXPECT_EQ(err(ZV_ERR_CONFIG), create(atm_, 0, ZVI_CH_AAL5));
    const ZVI_channel_record &r = rx().slots[1].record;
    EXPECT_EQ(0u, r.state);
    EXPECT_EQ(ZVI_CH_DEVICE_RELEASED, r.device);
    EXPECT_EQ(0u, device_record(atm_).channels) << "never counted";

    knobs() = {};
    knobs().fail_before_allocation = true;
    EXPECT_EQ(err(ZV_ERR_CONFIG), create(atm_, 0, ZVI_CH_AAL5));
    knobs() = {};
    /* The group still hands out its four: records 2-4 and the former
       sentinel 5; the released record 1 is the sentinel now. */
    for (ZV_U32 i : {2u, 3u, 4u, 5u})
        EXPECT_EQ(0x04500000u | i, create(atm_, 0, ZVI_CH_AAL5));
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), create(atm_, 0, ZVI_CH_AAL5));

    /* A device whose family has no channel create, of a type whose family has
       none either, refuses; so does a device without a record. */
    device_family_.channel_create = nullptr;
    EXPECT_EQ(err(ZV_ERR_PROTOCOL), create(atm_, 1, ZVI_CH_AAL5));
    EXPECT_EQ(err(ZV_ERR_DEVICE), create(zvi::handle_make(ZVI_HANDLE_DEVICE, 0, 0, 108), 1, ZVI_CH_AAL5));
    EXPECT_EQ(err(ZV_ERR_ZDRV), create(zvi::handle_make(ZVI_HANDLE_DEVICE_2, 60, 0, 4 * 256 + 1), 1, ZVI_CH_ENET))
        << "a class device without its record";
}

TEST_F(ChannelApi, IwHostChannelsLiveOnlyOnTheHostDeviceAndAreNeverCounted)
{
    /* The interworking module's host channels: an interworking
       configuration with host records, an interworking queue node. */
    iw_config_ = bridgedemo_iw();
    iw_config_.host_port_limits[0] = 4;
    iw_config_.host_port_limits[3] = 4;
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZV_pool_buffer_data pd{8, 64, 2048, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
    ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
    ZV_qnode_iwq q{0, 8, pool};
    const ZV_handle iwq = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
    ASSERT_FALSE(ZV_ERROR_P(iwq)) << std::hex << iwq;
    ASSERT_TRUE(commit()) << std::hex << status();
    host_ = place_device(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_HOST, 1436, ZVI_DEV_HDLC);
    enet_ = place_device(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_ENET, 1307, ZVI_DEV_ENET);

    EXPECT_EQ(err(ZV_ERR_DEVICE), create(enet_, 0, ZVI_CH_IW_HOST));
    EXPECT_EQ(err(ZV_ERR_DEVICE), create(enet_, 0, ZVI_CH_IW_LOG));
    EXPECT_TRUE(calls().empty());

    ZV_ch_iw_tx cfg{zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 3, 0, 2), 0, ZV_IW_CH_NUMBER_AUTO, 0, 0};
    const ZV_handle host_ch = ZV_ChannelCreate(7, host_, iwq, 1, ZVI_CH_IW_HOST, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(host_ch)) << std::hex << host_ch;
    EXPECT_TRUE(calls().empty()) << "no stand-in reached";
    EXPECT_EQ(0u, device_record(host_).channels);
    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(host_ch)) << "the firmware drives it: nothing to do";
    EXPECT_EQ(ZV_OK, ZV_ChannelDisable(host_ch));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(host_ch));
    EXPECT_EQ(0u, device_record(host_).channels) << "not uncounted either";
    EXPECT_EQ(err(ZV_ERR_CH_NOT_INITIALIZED), ZV_ChannelDelete(host_ch));
}

TEST_F(ChannelApi, AChannelOverAShapingGroupIsCountedOnTheGroupsDevice)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    knobs().l2_owner = atm_;
    const ZV_handle group = zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, 5);
    const ZV_handle ch = create(group, 1, ZVI_CH_AAL5);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ("create " + objects_test::hex(group) + " 5 tag 42", calls()[0]) << "the slot gets the group";
    EXPECT_EQ(1u, device_record(atm_).tx_channels);
    EXPECT_EQ(err(ZV_ERR_HANDLE), create(zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 2, 0, 5), 1, ZVI_CH_AAL5))
        << "not an L2 group";
}

TEST_F(ChannelApi, DeleteRefusesWhatItMustAndGivesEverythingBack)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle ch = create(atm_, 1, ZVI_CH_AAL5);
    ZVI_channel_record &r = record_of(ch);

    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_ChannelDelete(atm_));
    r.flags |= 1; /* bound to an IW system */
    EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_BOUND), ZV_ChannelDelete(ch));
    EXPECT_TRUE(r.state & ZVI_CH_STATE_EXISTS) << "intact";
    EXPECT_TRUE(calls().size() == 1) << "the protocol was not asked";

    r.flags = 2;            /* holds WRED entry 9 */
    r.wred_index = 9;
    r.pq_counter = 0x77;    /* and a priority-queue count */
    r.state |= ZVI_CH_STATE_PQ_COUNT;
    calls().clear();
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ((std::vector<std::string>{"remove " + objects_test::hex(ch) + " 1", "wred free 9", "pq decrement 77"}),
              calls());
    EXPECT_EQ(0u, r.state) << "cleared before the lock was released";
    EXPECT_EQ(0u, device_record(atm_).channels);

    /* A deleted channel's operation set never runs again. */
    calls().clear();
    EXPECT_EQ(err(ZV_ERR_CH_NOT_INITIALIZED), ZV_ChannelEnable(ch));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_INITIALIZED), ZV_ChannelDisable(ch));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_INITIALIZED), ZV_ChannelModify(ch, 0, nullptr));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_INITIALIZED), ZV_ChannelMove(atm_, ch));
    EXPECT_TRUE(calls().empty());

    /* A protocol refusal ends the delete with the channel kept. */
    const ZV_handle again = create(atm_, 1, ZVI_CH_AAL5);
    knobs().op = err(ZV_ERR_CH_NOT_DISABLED);
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(again));
    EXPECT_TRUE(record_of(again).state & ZVI_CH_STATE_EXISTS);
    EXPECT_EQ(1u, device_record(atm_).channels);
}

TEST_F(ChannelApi, CallsReachTheFamilyOfTheType)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle aal5 = create(atm_, 1, ZVI_CH_AAL5);
    const ZV_handle trans = create(atm_, 1, ZVI_CH_TRANS);
    const ZV_handle cps = create(atm_, 1, ZVI_CH_AAL2_CPS); /* a protocol without operations */
    /* The log channel is the bridging module's: without interworking its
       create refuses, so a record of the host group stands for one. */
    raised().clear();
    EXPECT_EQ(err(ZV_ERR_IW_LOG_MODULE_IS_DISABLED), create(host_, 0, ZVI_CH_IW_LOG));
    ASSERT_FALSE(raised().empty());
    EXPECT_EQ("ZVI_IwLogChannelCreate", raised().back().function);
    ZV_handle log = 0;
    ASSERT_EQ(ZV_OK, channel_test::allocate(&log, host_, 0, ZVI_CH_IW_LOG));
    for (ZV_handle h : {aal5, trans, log, cps})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const std::string H = objects_test::hex(aal5), T = objects_test::hex(trans);

    struct Case {
        const char *what;
        std::function<ZV_status()> call;
        ZV_status expect;
        std::string reached; /* "" nothing */
    };
    const Case cases[] = {
        {"enable", [&] { return ZV_ChannelEnable(aal5); }, ZV_OK, "enable " + H},
        {"disable", [&] { return ZV_ChannelDisable(aal5); }, ZV_OK, "disable " + H},
        {"transparent enable", [&] { return ZV_ChannelEnable(trans); }, ZV_OK, "trans enable " + T},
        {"transparent disable (no module worker)", [&] { return ZV_ChannelDisable(trans); }, err(ZV_ERR_PROTOCOL),
         ""},
        {"log channel enable: the bridging module's host command", [&] { return ZV_ChannelEnable(log); }, ZV_OK,
         ""},
        {"no operation set", [&] { return ZV_ChannelEnable(cps); }, err(ZV_ERR_PROTOCOL), ""},
        {"modify without its slot", [&] { return ZV_ChannelModify(cps, 0, nullptr); },
         err(ZV_ERR_CH_MOD_INVALID_COMMAND), ""},
        {"a port as channel", [&] { return ZV_ChannelEnable(0x0C100004u); }, err(ZV_ERR_HANDLE), ""},
        {"an index beyond the array", [&] { return ZV_ChannelEnable(0x08500000u | 0x3FFFF); }, err(ZV_ERR_HANDLE),
         ""},
        {"transparent delete", [&] { return ZV_ChannelDelete(trans); }, ZV_OK, "trans delete " + T},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls().clear();
        EXPECT_EQ(c.expect, c.call());
        EXPECT_EQ(c.reached.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reached}, calls());
    }
}

/* HDLC and Frame Relay channels reach the packet module's own verbs, which
   refuse a channel of a device that is none of theirs; a refused delete
   keeps the channel. */
TEST_F(ChannelApi, HdlcAndFrameRelayReachThePacketModule)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle hdlc = create(atm_, 1, ZVI_CH_HDLC);
    const ZV_handle fr = create(atm_, 1, ZVI_CH_FR);
    const ZV_handle fr_rx = create(atm_, 0, ZVI_CH_FR);
    for (ZV_handle h : {hdlc, fr, fr_rx})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    struct Packet {
        const char *what;
        std::function<ZV_status()> call;
        const char *function; /* the packet module's function that refused */
    };
    const Packet packet[] = {
        {"HDLC delete", [&] { return ZV_ChannelDelete(hdlc); }, "ZVI_HdlcChannelDelete"},
        {"HDLC disable", [&] { return ZV_ChannelDisable(hdlc); }, "ZVI_HdlcChannelDisable"},
        {"Frame Relay modify", [&] { return ZV_ChannelModify(fr, 1, nullptr); }, "ZVI_FrChannelModify"},
        {"Frame Relay receive enable", [&] { return ZV_ChannelEnable(fr_rx); }, "ZVI_FrChannelEnable"},
        {"Frame Relay receive delete", [&] { return ZV_ChannelDelete(fr_rx); }, "ZVI_FrRxChannelDelete"},
    };
    for (const Packet &c : packet) {
        SCOPED_TRACE(c.what);
        raised().clear();
        calls().clear();
        EXPECT_TRUE(ZV_ERROR_P(c.call()));
        ASSERT_FALSE(raised().empty());
        EXPECT_EQ(c.function, raised().back().function);
        EXPECT_TRUE(calls().empty()) << "no stand-in asked";
    }
    for (ZV_handle h : {hdlc, fr_rx})
        EXPECT_TRUE(record_of(h).state & ZVI_CH_STATE_EXISTS) << "a refused delete keeps the channel";
}

TEST_F(ChannelApi, ModifyOfAnEnabledChannel)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle aal5 = create(atm_, 1, ZVI_CH_AAL5);
    const ZV_handle rx5 = create(atm_, 0, ZVI_CH_AAL5);
    const ZV_handle hdlc = create(atm_, 1, ZVI_CH_HDLC);
    const ZV_handle tdm = create(atm_, 1, ZVI_CH_TDM_SWITCH);
    const std::string H = objects_test::hex(aal5);
    knobs().disabled = 0; /* every channel reports itself enabled */

    struct Case {
        const char *what;
        ZV_handle channel;
        ZV_U32 command;
        ZV_status expect;
        std::vector<std::string> reached;
    };
    const Case cases[] = {
        {"a command that needs no disabled channel", aal5, 0x10000, ZV_OK, {"modify " + H + " 10000"}},
        {"forced disable first", aal5, 0x1, ZV_OK, {"brute force " + H, "modify " + H + " 1"}},
        {"bit 31 with bit 4 on an ATM Tx channel: bit 31 dropped", aal5, 0x80000010u, ZV_OK,
         {"modify " + H + " 10"}},
        {"bit 31 without bit 4", aal5, 0x80000001u, err(ZV_ERR_CH_MOD_CHANNEL_NOT_DISABLED), {}},
        {"bit 31 with bit 4 on an Rx channel", rx5, 0x80000010u, err(ZV_ERR_CH_MOD_CHANNEL_NOT_DISABLED), {}},
        {"HDLC modifies enabled: the family's answer, not the disabled check's", hdlc, 0x1,
         err(ZV_ERR_CH_MOD_INVALID_COMMAND), {}},
        {"TDM switch channels never modify", tdm, 0x10000, err(ZV_ERR_TDM_SWITCH_NO_CH_MODIFY), {}},
        {"an error status as handle comes back", err(ZV_ERR_NO_FREE_CHANNEL), 0, err(ZV_ERR_NO_FREE_CHANNEL), {}},
        {"any other handle", atm_, 0, err(ZV_ERR_HANDLE), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls().clear();
        EXPECT_EQ(c.expect, ZV_ChannelModify(c.channel, c.command, nullptr));
        EXPECT_EQ(c.reached, calls());
    }
    raised().clear();
    (void)ZV_ChannelModify(err(ZV_ERR_NO_FREE_CHANNEL), 0, nullptr);
    EXPECT_TRUE(raised().empty()) << "handed on, not raised again";

    /* The forced disable's refusal ends the modify. */
    knobs().op = err(ZV_ERR_CH_NOT_DISABLED);
    calls().clear();
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelModify(aal5, 1, nullptr));
    EXPECT_EQ((std::vector<std::string>{"brute force " + H}), calls());
}

TEST_F(ChannelApi, MoveTakesDisabledTransmitChannels)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle aal5 = create(atm_, 1, ZVI_CH_AAL5);
    const ZV_handle rx5 = create(atm_, 0, ZVI_CH_AAL5);
    const ZV_handle coded = create(atm_, 1, ZVI_CH_L2_CODE);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelMove(enet_, atm_)) << "not a channel";
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_ChannelMove(enet_, rx5));
    knobs().disabled = 0;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelMove(enet_, aal5));
    knobs().disabled = 1;
    calls().clear();
    EXPECT_EQ(ZV_OK, ZV_ChannelMove(enet_, aal5));
    EXPECT_EQ((std::vector<std::string>{"atm move " + objects_test::hex(enet_) + " " + objects_test::hex(aal5)}),
              calls());
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_ChannelMove(enet_, coded)) << "a type that does not move";
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_ChannelMove(enet_, err(ZV_ERR_CONFIG)));
}

TEST_F(ChannelApi, StatisticsByTypeAndClass)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle cps = create(atm_, 1, ZVI_CH_AAL2_CPS);
    const ZV_handle aal5 = create(atm_, 0, ZVI_CH_AAL5);
    const ZV_handle itdm = create(atm_, 1, ZVI_CH_ITDM);
    const ZV_handle hdlc = create(atm_, 1, ZVI_CH_HDLC);
    const ZV_handle agg = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 0, 0, 3);
    int stats = 0;
    calls().clear();
    struct Case {
        const char *what;
        std::function<ZV_status()> call;
        ZV_status expect;
    };
    const Case cases[] = {
        {"AAL2 CPS statistics", [&] { return ZV_ChannelStatistics(cps, &stats); }, ZV_OK},
        {"AAL2 CPS has no reset", [&] { return ZV_ChannelStatisticsReset(cps, 0); }, err(ZV_ERR_PROTOCOL)},
        {"ATM statistics", [&] { return ZV_ChannelStatistics(aal5, &stats); }, ZV_OK},
        {"ATM reset", [&] { return ZV_ChannelStatisticsReset(aal5, 0); }, ZV_OK},
        {"iTDM", [&] { return ZV_ChannelStatistics(itdm, &stats); }, err(ZV_ERR_ITDM_NO_CHANNEL_STATISTICS)},
        {"HDLC", [&] { return ZV_ChannelStatistics(hdlc, &stats); }, err(ZV_ERR_PROTOCOL)},
        {"a pool handle", [&] { return ZV_ChannelStatistics(0x24000000u, &stats); }, err(ZV_ERR_CHANNEL)},
        /* (aggregations with outputs: iw_flow_agg, on the interworking core) */
        {"an aggregation that does not exist", [&] { return ZV_ChannelStatistics(agg, &stats); }, err(ZV_ERR_HANDLE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, c.call());
    }
    EXPECT_EQ((std::vector<std::string>{"cps statistics " + objects_test::hex(cps),
                                        "atm statistics " + objects_test::hex(aal5),
                                        "atm reset " + objects_test::hex(aal5)}),
              calls());
}

TEST_F(ChannelApi, QueueDepthWritesOnlyOnSuccess)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZV_U32 depth = 0xABCD;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelQDepth(0x04500001u, &depth)) << "Rx AAL5, before the state";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelMaxQDepth(0x08500001u, &depth)) << "only CIDs";
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ChannelQDepth(0x04E00001u, &depth)) << "Rx ATM switching";
    limits()[0].word[ZVI_LIMIT_ATM_TX] = 1;
    ASSERT_TRUE(commit()) << std::hex << status();
    atm_ = place_device(ZVI_HANDLE_DEVICE, 0, 107, ZVI_DEV_ATM);

    const ZV_handle aal5 = ZV_ChannelCreate(1, atm_, kQnode, 1, ZVI_CH_AAL5, nullptr);
    ASSERT_FALSE(ZV_ERROR_P(aal5)) << std::hex << aal5;
    knobs().depth = 17;
    EXPECT_EQ(ZV_OK, ZV_ChannelQDepth(aal5, &depth));
    EXPECT_EQ(17u, depth);
    knobs().op = err(ZV_ERR_IW_GLOBAL_UNDEFINED);
    depth = 0xABCD;
    EXPECT_EQ(err(ZV_ERR_IW_GLOBAL_UNDEFINED), ZV_ChannelQDepth(aal5, &depth));
    EXPECT_EQ(0xABCDu, depth);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelMaxQDepth(0x18000001u, &depth)) << "no AAL2 module: no CID exists";
    EXPECT_EQ(0xABCDu, depth);
}

TEST_F(ChannelApi, StatusItems)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle aal5 = create(atm_, 1, ZVI_CH_AAL5);
    const ZV_handle hdlc = create(atm_, 1, ZVI_CH_HDLC);
    ZV_U32 out = 0x5555;
    EXPECT_EQ(ZV_OK, ZV_ChannelStatus(aal5, 5, &out));
    EXPECT_EQ(0x5555u, out) << "item 5 leaves the word";
    EXPECT_EQ(ZV_OK, ZV_ChannelStatus(aal5, 0, &out));
    EXPECT_EQ(1u, out) << "disabled, with both words preset";
    EXPECT_EQ(ZV_OK, ZV_ChannelStatus(aal5, 1, &out));
    EXPECT_EQ(atm_, out);
    EXPECT_EQ(ZV_OK, ZV_ChannelStatus(aal5, 3, &out));
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_ChannelStatus(hdlc, 3, &out));
    EXPECT_EQ(err(ZV_ERR_CH_STATUS_BAD_CHANNEL), ZV_ChannelStatus(atm_, 0, &out));
    EXPECT_EQ(err(ZV_ERR_CH_STATUS_BAD_CHANNEL), ZV_ChannelStatus(0x08500003u, 0, &out)) << "never created";

    /* Item 4 of a channel that is not fast is refused by the FMU, and the lock is free after it. */
    raised().clear();
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_ChannelStatus(aal5, 4, &out));
    EXPECT_EQ("ZVI_FmuHwGetInfo", raised().back().function);
    EXPECT_EQ(ZV_OK, ZV_ChannelStatus(aal5, 0, &out)) << "a second call takes the lock";
}

TEST_F(ChannelApi, DeviceHandleOfAChannelByDeviceIndex)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    place_device(ZVI_HANDLE_DEVICE, 0, 2205, 12);
    place_device(ZVI_HANDLE_DEVICE, 0, 2206, ZVI_DEV_MC_FR);
    place_device(ZVI_HANDLE_DEVICE, 0, 2207, ZVI_DEV_HDLC);
    struct Case {
        ZV_U32 index;
        ZV_U32 group; /* the state word's port group */
        ZV_handle expect;
    };
    const Case cases[] = {
        {106, 0, err(ZV_ERR_CH_NO_DEVICE)},
        {107, 0, 0x1000006Bu},               /* UPI range, subtype by index */
        {1258, 0, 0x10100000u | 1258},        /* subtype 1 */
        {1259, 0, 0x10400000u | 1259},       /* subtype 4 */
        {1300, 9, 0x10900000u | 1300},       /* the state's port group */
        {1437, 0, 0x50700000u | 1437},       /* IMA: class 20, the IMA module's subtype */
        {1693, 0, 0x80100000u | 1693},       /* bonding group kind 2: subtype 1 */
        {1949, 0, err(ZV_ERR_CH_NO_DEVICE)},
        {2205, 0, 0x60C00000u | 2205},       /* multilink Frame Relay bundle device (the multilink row) */
        {2206, 0, 0x60B00000u | 2206},       /* multichannel, kind 1 */
        {2207, 0, err(ZV_ERR_DEVICE)},
        {2300, 0, err(ZV_ERR_DEVICE)},       /* no record */
        {3229, 0, 0x10000000u | 3229},       /* as it is */
        {11628, 0, 0x10000000u | 11628},
        {11629, 0, err(ZV_ERR_CH_NO_DEVICE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        ZVI_channel_record r{};
        r.device = zvi::handle_make(ZVI_HANDLE_DEVICE, 0, 0, c.index);
        r.state = c.group << ZVI_CH_STATE_GROUP_SHIFT;
        EXPECT_EQ(c.expect, ZVI_ChannelDeviceHandle(&r, 1)) << std::hex << ZVI_ChannelDeviceHandle(&r, 1);
    }
    ZVI_channel_record zmux{};
    zmux.device = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_ZMUX_TRANS, 0, 50);
    EXPECT_EQ(zmux.device, ZVI_ChannelDeviceHandle(&zmux, 1)) << "a ZMUX transparent device as it is";
    ZVI_channel_record klass{};
    klass.device = zvi::handle_make(ZVI_HANDLE_DEVICE_2, 60, 0, 4 * 256 + 1);
    EXPECT_EQ(err(ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED), ZVI_ChannelDeviceHandle(&klass, 1))
        << "a class device's main device needs the chip's class table";
}

TEST_F(ChannelApi, LayerTwoCodes)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle hspos = place_device(ZVI_HANDLE_DEVICE, 18, 200, ZVI_DEV_HSPOS);
    ZVI_channel_record r{};
    r.l2_protocol = 0x1234;
    struct Case {
        ZV_U32 type, kind;
        ZV_handle device;
        ZV_U32 packet_mode;
        ZV_U32 expect;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 10},        {18, 9, 0, 0, 10},      {1, 1, 0, 0, 2},         {14, 4, 0, 0, 3},
        {16, 2, 0, 0, 0xFFFF},   {5, 0, 0, 0, 5},        {10, 3, 0, 0, 2},        {21, 1, hspos, 0, 18},
        {21, 0, hspos, 0, 9},    {21, 1, atm_, 0, 1},    {22, 1, 11885 + 255, 0, 22},
        {22, 1, 11885 + 256, 0, 18}, {22, 1, 11884, 0, 18}, {22, 0, 0, 0x10, 8}, {22, 0, 0, 0, 0},
        {23, 0, 0, 0, 4},        {30, 0, 0, 0, 4},       {26, 0, 0, 0, 7},        {27, 0, 0, 0, 11},
        {28, 0, 0, 0, 0x1234},   {29, 0, 0, 0, 0xFFFF},  {31, 1, 0, 0, 0xFFFF},   {3, 0, 0, 0, 0xFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " kind " << c.kind);
        r.device = c.device;
        r.packet_mode = c.packet_mode;
        r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, c.type, 0, 1);
        EXPECT_EQ(c.expect, ZVI_L2ProtConvert(&r, c.type, c.kind));
    }
    r.device = zvi::handle_make(ZVI_HANDLE_DEVICE, 9, 0, 1299); /* no record there */
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_L2ProtConvert(&r, 21, 1));
}

TEST_F(ChannelApi, QueueAddressTableAndSecondaryCodes)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle aal5 = create(atm_, 1, ZVI_CH_AAL5);
    const ZV_handle hdlc = create(atm_, 1, ZVI_CH_HDLC);
    const ZV_handle pwe3 = create(atm_, 1, ZVI_CH_PWE3_TRANS);
    record_of(hdlc).queue_index = 6;
    alignas(8) static unsigned char table[8 * ZVI_QAT_ENTRY_BYTES];
    groups()[0].qat = reinterpret_cast<uintptr_t>(table);

    EXPECT_EQ(zvi::handle_index(aal5) - tx().group[0].base, ZVI_ChannelGetQatIndex(aal5));
    EXPECT_EQ(6u, ZVI_ChannelGetQatIndex(hdlc));
    EXPECT_EQ(0u, ZVI_ChannelGetQatIndex(pwe3));
    EXPECT_EQ(0u, ZVI_ChannelGetQatIndex(0x04500001u)) << "not a Tx channel";
    EXPECT_EQ(table + 6 * ZVI_QAT_ENTRY_BYTES, ZVI_RegistryChannelGetQat(hdlc));
    EXPECT_EQ(nullptr, ZVI_RegistryChannelGetQat(pwe3));
    groups()[0].qat = 0;
    EXPECT_EQ(nullptr, ZVI_RegistryChannelGetQat(hdlc)) << "the group has no table";

    EXPECT_EQ(11u, ZVI_GetSecL2Protocol(0x20B00000u)) << "class 8: its subtype";
    EXPECT_EQ(0u, ZVI_GetSecL2Protocol(hdlc)) << "not over a shaping group";
    EXPECT_EQ(0u, ZVI_GetSecL2Protocol(aal5));
    EXPECT_EQ(0u, ZVI_GetSecL2Protocol(0x28000005u)) << "no priority-queue table";
}

TEST_F(ChannelApi, SoftwareQueueForceNeedsAnEthernetReceiveChannelOnALiveDevice)
{
    ASSERT_TRUE(bring_up()) << std::hex << status();
    const ZV_handle rx5 = create(atm_, 0, ZVI_CH_AAL5);
    const ZV_handle tx5 = create(atm_, 1, ZVI_CH_AAL5);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_ChannelSwQueueForce(tx5, 0));
    EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZVI_ChannelSwQueueForce(rx5, 0));
    entry(107).state = 0;
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_ChannelSwQueueForce(rx5, 0));
    entry(107).state = ZVI_DEVICE_STATE_NEW;
}

} // namespace
