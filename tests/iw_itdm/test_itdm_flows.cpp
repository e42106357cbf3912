// iTDM flows: attaching a flow to its packet-to-TDM side, modify, delete and
// slot reuse, the reliable command channel as the application reads it, and
// the statistics of types 5, 6 and 7.
#include <gtest/gtest.h>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "itdm_fixture.h"
#include "support/error_capture.h"
#include "support/fifo_knobs.h"

namespace {

class ItdmFlow : public ItdmTest {
protected:
    /* A flow made and attached; its two aggregations in in_ / out_. */
    ZV_handle attached(ZV_U32 flow_id)
    {
        in_ = tdm2sfp(ingress(flow_id));
        ZV_iw_itdm_egress_flow f = egress(in_, out_, flow_id);
        return ZV_IwItdmFlowCreate(0, 14, &f);
    }
    ZV_handle in_ = 0, out_ = 0;
};

TEST_F(ItdmFlow, CreateFillsTheQueueEntry)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm(1, 3);
    const ZV_handle flow = attached(kMinFlowId + 2);
    ASSERT_FALSE(ZV_ERROR_P(flow)) << std::hex << flow;
    const uintptr_t q = qat(flow);
    EXPECT_EQ(0x10000u | 0x40u | 3u, word(q, 0));
    EXPECT_NE(0u, word(q, 1));
    EXPECT_EQ(word(q, 1), word(q, 4));
    EXPECT_EQ(0x4001u, word(q, 2));
    EXPECT_EQ(zvi::handle_index(in_) << 16, word(q, 3));
    EXPECT_EQ(record().table[ZVI_ITDM_CMD].bus + 64 * zvi::handle_index(flow) + 32, word(q, 6));
    EXPECT_EQ(3u << 8 | 9u, word(q, 7));
    /* without shared labels the aggregation's first word names the flow */
    EXPECT_EQ(zvi::handle_index(flow), word(ZVI_RegistryGetDpsFiwt(out_), 0));
    EXPECT_EQ(1u, record().egress_flows);
    EXPECT_EQ(0xC0DEu, record().flow[zvi::handle_index(flow)].context);
}

TEST_F(ItdmFlow, RefusedConfigurations)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    in_ = tdm2sfp(ingress(kMinFlowId));
    struct Case {
        const char *what;
        ZV_U32 type;
        void (*change)(ZV_iw_itdm_egress_flow &);
        ZV_U32 error;
    };
    const Case cases[] = {
        {"type 13", 13, [](auto &) {}, ZV_ERR_IW_ITDM_FLOW_CONFIG_TYPE},
        {"id beyond the last", 14, [](auto &f) { f.flow_id = kMinFlowId + 9; }, ZV_ERR_IW_ITDM_FLOW_CONFIG_FLOW_ID},
        {"thresholds equal", 14, [](auto &f) { f.tx_threshold = f.maxt_tx_threshold; },
         ZV_ERR_IW_ITDM_FLOW_CONFIG_MAXT_TX_THRESHOLD},
        {"ingress is packet-to-TDM", 14, [](auto &f) { f.ingress_flow_agg = f.egress_flow_agg; },
         ZV_ERR_IW_ITDM_FLOW_CONFIG_INGRESS_FLOW_AGG},
        {"egress is TDM-to-packet", 14, [](auto &f) { f.egress_flow_agg = f.ingress_flow_agg; },
         ZV_ERR_IW_ITDM_FLOW_CONFIG_EGRESS_FLOW_AGG},
        {"statmode 2", 14, [](auto &f) { f.statmode = 2; }, ZV_ERR_IW_ITDM_FLOW_CONFIG_STATMODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_iw_itdm_egress_flow f = egress(in_, out_, kMinFlowId);
        c.change(f);
        EXPECT_EQ(ZV_STATUS_OF(c.error), ZV_IwItdmFlowCreate(0, c.type, &f));
        EXPECT_EQ(0u, record().egress_flows);
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_IwItdmFlowCreate(0, 14, nullptr));
    /* attached once; a second attach of the same flow is refused */
    ZV_iw_itdm_egress_flow f = egress(in_, out_, kMinFlowId);
    ASSERT_EQ(flow_of(in_), ZV_IwItdmFlowCreate(0, 14, &f));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_CONFIG_INGRESS_FLOW_AGG), ZV_IwItdmFlowCreate(0, 14, &f));
    EXPECT_EQ(1u, ZVI_IwFlowAggEntry(out_)->circuit_words[0]);
}

/* An id is bounded from above only; without shared labels it is not looked up, so an id below the lowest
   one is accepted. With shared labels such an id has no MIFL entry and is refused. */
TEST_F(ItdmFlow, IdsBelowTheLowestNeedNoLookup)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    const ZV_handle flow = attached(kMinFlowId - 100);
    ASSERT_FALSE(ZV_ERROR_P(flow)) << std::hex << flow;
    EXPECT_EQ(zvi::handle_index(flow), word(ZVI_RegistryGetDpsFiwt(out_), 0));
    EXPECT_EQ(1u, record().egress_flows);
}

TEST_F(ItdmFlow, SharedLabelsRefuseAnIdWithoutALookupEntry)
{
    feature_.flows_per_mpls = 2;
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_CONFIG_FLOW_ID), attached(kMinFlowId - 1));
    EXPECT_EQ(0u, record().egress_flows);
}

TEST_F(ItdmFlow, SharedLabelsLookTheFlowUpByItsId)
{
    feature_.flows_per_mpls = 2;
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    /* the last id has its own MIFL entry, one past max_flows */
    const ZV_handle flow = attached(kMinFlowId + 8);
    ASSERT_FALSE(ZV_ERROR_P(flow)) << std::hex << flow;
    const uintptr_t mifl = record().table[ZVI_ITDM_MIFL].host;
    EXPECT_EQ(zvi::handle_index(flow), zvl_be_load16(mifl + 2 * 8));
    EXPECT_EQ(record().table[ZVI_ITDM_MIFL].bus, word(ZVI_RegistryGetDpsFiwt(out_), 0));
    /* a new id moves the lookup; without shared labels there is none to move */
    ZV_iw_itdm_egress_flow f = egress(in_, out_, kMinFlowId + 5);
    EXPECT_EQ(ZV_OK, ZV_IwItdmFlowModify(flow, ZV_ITDM_FLOW_CMD_FLOW_ID, &f));
    EXPECT_EQ(zvi::handle_index(flow), zvl_be_load16(mifl + 2 * 5));
}

TEST_F(ItdmFlow, ModifyAppliesBitsInOrderUntilOneIsRefused)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    const ZV_handle flow = attached(kMinFlowId);
    ASSERT_FALSE(ZV_ERROR_P(flow));
    const uintptr_t q = qat(flow);
    ZV_iw_itdm_egress_flow f = egress(in_, out_, kMinFlowId);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_INVALID_COMMAND), ZV_IwItdmFlowModify(flow, 0, &f));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_INVALID_COMMAND), ZV_IwItdmFlowModify(flow, 0x20, &f));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_MIFL_NOT_USED), ZV_IwItdmFlowModify(flow, ZV_ITDM_FLOW_CMD_FLOW_ID, &f));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_HANDLE), ZV_IwItdmFlowModify(in_, ZV_ITDM_FLOW_CMD_CONTEXT, &f));
    f.context = 0x77;
    f.maxt_tx_threshold = 20;
    f.tx_threshold = 12;
    f.statmode = 1;
    EXPECT_EQ(ZV_OK, ZV_IwItdmFlowModify(flow, 0x1D, &f));
    EXPECT_EQ(12u << 8 | 20u, word(q, 7));
    EXPECT_EQ(0x80u, word(q, 0) & 0x80u);
    EXPECT_EQ(0x77u, record().flow[zvi::handle_index(flow)].context);
    /* a maximum at or below the threshold in force stops the call; the context before it stays */
    f.context = 0x78;
    f.maxt_tx_threshold = 12;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_CONFIG_MAXT_TX_THRESHOLD),
              ZV_IwItdmFlowModify(flow, ZV_ITDM_FLOW_CMD_CONTEXT | ZV_ITDM_FLOW_CMD_MAXT_TX_THRESHOLD, &f));
    EXPECT_EQ(0x78u, record().flow[zvi::handle_index(flow)].context);
    EXPECT_EQ(12u << 8 | 20u, word(q, 7));
}

TEST_F(ItdmFlow, DeletedFlowsGiveTheirSlotAndBuffersBack)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    ZV_handle flows[3];
    ZV_handle ins[3];
    for (ZV_U32 k = 0; k < 3; k++) {
        flows[k] = attached(kMinFlowId + k);
        ins[k] = in_;
        ASSERT_EQ(0x9CE00000u | k, flows[k]);
    }
    EXPECT_EQ(ZV_OK, ZV_IwItdmFlowDelete(flows[0]));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_HANDLE), ZV_IwItdmFlowDelete(flows[0]));
    EXPECT_EQ(2u, record().egress_flows);
    EXPECT_EQ(2u, ZVI_IwFlowAggEntry(out_)->circuit_words[0]);
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(ins[0]));
    /* the next flow takes the first slot; the others keep theirs */
    const ZV_handle again = attached(kMinFlowId + 4);
    EXPECT_EQ(0x9CE00000u, again);
    EXPECT_EQ(3u, record().slot_high_water);
    /* a flow whose transmit channels are still bound stays */
    record().flow[1].tx_channel_count = 1;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_CHANNELS_EXIST), ZV_IwItdmFlowDelete(flows[1]));
    record().flow[1].tx_channel_count = 0;
    /* the last slot going lowers the high-water mark */
    EXPECT_EQ(ZV_OK, ZV_IwItdmFlowDelete(flows[2]));
    EXPECT_EQ(2u, record().slot_high_water);
}

TEST_F(ItdmFlow, TheFlowDisplayNamesItsQueueEntry)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    const ZV_handle flow = attached(kMinFlowId);
    ASSERT_FALSE(ZV_ERROR_P(flow));
    testing::internal::CaptureStdout();
    ZVI_IwItdmFlowSfp2TdmDisplay(0, flow);
    const std::string all = testing::internal::GetCapturedStdout();
    std::size_t at = 0;
    for (const char *text : {"DPS ITDM IW SFP TO TDM Flow", "NPQ, Control", "Next BD Ptr", "Last TS: 0x00004001",
                             "Fiwt Index, Counters", "First Queue Ptr", "Last Ptr Jitter Buffer", "Cmd Ptr",
                             "Stat Index, Jitter Buffer Size, Maxt"}) {
        const std::size_t found = all.find(text, at);
        ASSERT_NE(std::string::npos, found) << text;
        at = found;
    }
}

TEST_F(ItdmFlow, ABrokenDescriptorChainEndsWithAnError)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    const ZV_handle flow = attached(kMinFlowId);
    ASSERT_FALSE(ZV_ERROR_P(flow));
    /* the next-BD word names a descriptor the chain from the first never reaches */
    zvl_be_store32(qat(flow) + 4, 0x40);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_RETURN_BD_TO_FBP_FAILED), ZV_IwItdmFlowDelete(flow));
}

/* The flow's queued chain as the firmware leaves it: a descriptor `bd2`
   taken from the node's FIFO queued before the flow's own (QAT word 4 ->
   bd2 -> the one QAT word 1 names). */
class ItdmFlowChain : public ItdmFlow {
protected:
    void SetUp() override
    {
        ItdmFlow::SetUp();
        ASSERT_TRUE(bring_up());
        out_ = sfp2tdm();
        const ZVI_qnode_record *n = ZVI_RegistryQnodeGet(iw_node_);
        ASSERT_NE(nullptr, n);
        zmm_ = static_cast<ZV_U8>(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP));
        node_fifo_ = n->fifo;
        pool_bus_ = n->pool->bus;
    }
    /* A flow of `flow_id` with bd2 queued before its own descriptor. */
    ::testing::AssertionResult queued(ZV_U32 flow_id)
    {
        flow_ = attached(flow_id);
        if (ZV_ERROR_P(flow_))
            return ::testing::AssertionFailure() << "flow " << std::hex << flow_;
        own_ = word(qat(flow_), 1);
        if (ZV_status s = ZVI_BdAllocateFromFbp(0, node_fifo_, pool_bus_, 0, 1, &bd2_, nullptr); s != ZV_OK)
            return ::testing::AssertionFailure() << "descriptor " << std::hex << s;
        zvi::fbp::Link::store(bd(bd2_), own_);
        zvl_be_store32(qat(flow_) + 16, bd2_);
        return ::testing::AssertionSuccess();
    }
    uintptr_t bd(ZV_U32 offset) { return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP) + offset; }
    /* How often `e` sits on FIFO f. */
    size_t times(ZV_U32 f, ZV_U32 e)
    {
        const auto v = chip.block<zsim::Zmm>().elements(zmm_, f);
        return static_cast<size_t>(std::count(v.begin(), v.end(), e));
    }
    ZV_handle flow_ = 0;
    ZV_U8 zmm_ = 0;
    ZV_U32 node_fifo_ = 0, pool_bus_ = 0, own_ = 0, bd2_ = 0;
};

/* Each queued descriptor's FIFO number (word 8) is the chip's word: one no
   put takes refuses the delete before anything goes back (the put's
   status), so no descriptor reaches its FIFO twice. Mended, the delete
   gives each back once; left broken, a later delete leaves the chain and
   the flow goes. */
TEST_F(ItdmFlowChain, AFifoNumberNoPutTakesRefusesTheDeleteBeforeAnythingGoesBack)
{
    ZV_U32 id = kMinFlowId;
    for (const bool mended : {true, false}) {
        SCOPED_TRACE(mended ? "mended" : "left broken");
        ASSERT_TRUE(queued(id++));
        const ZV_U32 none = zdrv_test::unallocated_fifo(0, zmm_);
        ASSERT_NE(0u, none);
        zvi::fbp::Info::fifo.update(bd(own_), none);
        const size_t before = chip.block<zsim::Zmm>().elements(zmm_, node_fifo_).size();
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT), ZV_IwItdmFlowDelete(flow_));
        }
        EXPECT_EQ(before, chip.block<zsim::Zmm>().elements(zmm_, node_fifo_).size()) << "nothing given back";
        EXPECT_EQ(bd2_, word(qat(flow_), 4)) << "the chain as it was";
        if (mended)
            zvi::fbp::Info::fifo.update(bd(own_), node_fifo_);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(ZV_OK, ZV_IwItdmFlowDelete(flow_));
        }
        EXPECT_EQ(mended ? 1u : 0u, times(node_fifo_, bd2_));
        EXPECT_EQ(mended ? 1u : 0u, times(node_fifo_, own_));
    }
}

/* A put the checks pass but a full FIFO refuses interrupts the give-back
   after bd2 went back: QAT word 4 then names the refused descriptor, and
   the retried delete gives back only it. Each descriptor reaches its FIFO
   once. */
TEST_F(ItdmFlowChain, AFullFifoInterruptsTheDeleteAndTheRetryGivesBackTheRest)
{
    ASSERT_TRUE(queued(kMinFlowId));
    const ZV_U32 other = zdrv_test::spare_fifo(0, zmm_);
    ASSERT_NE(0u, other);
    zvi::fbp::Info::fifo.update(bd(own_), other);
    {
        zdrv_test::FullFifo full(zmm_, other);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT), ZV_IwItdmFlowDelete(flow_));
    }
    EXPECT_EQ(1u, times(node_fifo_, bd2_)) << "bd2 back";
    EXPECT_EQ(own_, word(qat(flow_), 4)) << "the chain starts at the refused descriptor";
    EXPECT_EQ(ZV_OK, ZV_IwItdmFlowDelete(flow_));
    EXPECT_EQ(1u, times(node_fifo_, bd2_)) << "bd2 not again";
    EXPECT_EQ(1u, times(other, own_));
}

class ItdmCommands : public ItdmFlow {
protected:
    /* What the firmware leaves when the far end announces: the waiting bit
       and CMD words 8-9. */
    void far_end(ZV_handle flow, ZV_U32 w8, ZV_U32 w9)
    {
        zvl_be_store32(cmd(flow) + 32, w8);
        zvl_be_store32(cmd(flow) + 36, w9);
        zvl_be_store32(qat(flow), word(qat(flow), 0) | 0x8000u);
    }
};

TEST_F(ItdmCommands, ParseReportsWhatTheFarEndAnnounced)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    const ZV_handle flow = attached(kMinFlowId);
    ASSERT_FALSE(ZV_ERROR_P(flow));
    ZV_U32 op = 9, value = 0, pending = 7;
    ZV_U16 location = 0, second = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_CMD_BIT_IS_CLEARED),
              ZV_IwItdmReliableCommandParse(flow, &op, &value, &location, &second));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_CMD_BIT_IS_CLEARED), ZV_IwItdmDiscardPendingCommand(flow));
    ASSERT_EQ(ZV_OK, ZV_IwItdmCmdPending(flow, &pending));
    EXPECT_EQ(0u, pending);
    const struct {
        ZV_U32 w8, w9;
        ZV_U32 op, value;
        ZV_U16 location, second;
    } cases[] = {
        {0x1ABCDEFu, 0x0012'0004u, ZV_ITDM_RECEIVED_ADDED, 0xABCDEF, 0x12, 0},
        {0x2000005u, 0x01FF'0020u, ZV_ITDM_RECEIVED_REMOVED, 5, 0x1FF, 0},
        {0x3000006u, 0x0010'0100u, ZV_ITDM_RECEIVED_MODIFIED, 6, 0x10, 0x100},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.w8);
        far_end(flow, c.w8, c.w9);
        ASSERT_EQ(ZV_OK, ZV_IwItdmReliableCommandParse(flow, &op, &value, &location, &second));
        EXPECT_EQ(c.op, op);
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.location, location);
        EXPECT_EQ(c.second, second);
    }
    far_end(flow, 0x4000001u, 0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_INVALID_RELIABLE_COMMAND),
              ZV_IwItdmReliableCommandParse(flow, &op, &value, &location, &second));
    /* parsing leaves the command waiting; discarding clears only the waiting bit */
    ASSERT_EQ(ZV_OK, ZV_IwItdmCmdPending(flow, &pending));
    EXPECT_EQ(1u, pending);
    const ZV_U32 before = word(qat(flow), 0);
    EXPECT_EQ(ZV_OK, ZV_IwItdmDiscardPendingCommand(flow));
    EXPECT_EQ(before & ~0x8000u, word(qat(flow), 0));
    ASSERT_EQ(ZV_OK, ZV_IwItdmCmdPending(flow, &pending));
    EXPECT_EQ(0u, pending);
}

TEST_F(ItdmCommands, RecoverClearsOnlyAFailedAnnouncement)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    in_ = tdm2sfp(ingress(kMinFlowId));
    ASSERT_FALSE(ZV_ERROR_P(in_));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_CMD_FAILED_BIT_IS_CLEARED), ZV_IwItdmIngressCommandRecover(in_));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOW_AGG), ZV_IwItdmIngressCommandRecover(out_));
    const uintptr_t e = ZVI_RegistryGetDpsFiwt(in_);
    const ZV_U32 w3 = word(e, 3);
    zvl_be_store32(e + 12, w3 | 1u << 27 | 1u << 26);
    EXPECT_EQ(ZV_OK, ZV_IwItdmIngressCommandRecover(in_));
    EXPECT_EQ(w3 | 1u << 26, word(e, 3));
}

class ItdmStatistics : public ItdmFlow {};

TEST_F(ItdmStatistics, CountersExtendAcrossWraps)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    const ZV_handle flow = attached(kMinFlowId);
    ASSERT_FALSE(ZV_ERROR_P(flow));
    const uintptr_t stat = record().table[ZVI_ITDM_STAT].host + 32 * zvi::handle_index(flow);
    /* type 7: the u32 at 24, then the u16 at 16, 18, 14, 20, 22, 28, 30 */
    ZV_stats_itdm_sfp2tdm_flow s7{};
    zvl_be_store32(stat + 24, 0xFFFFFFF0u);
    zvl_be_store16(stat + 16, 0xFFF0);
    zvl_be_store16(stat + 30, 7);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(flow, ZV_IW_STAT_ITDM_FLOW_SFP_TDM, &s7));
    zvl_be_store32(stat + 24, 0x10);
    zvl_be_store16(stat + 16, 0x0010);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(flow, ZV_IW_STAT_ITDM_FLOW_SFP_TDM, &s7));
    EXPECT_EQ(1u, s7.counter[0][0]);
    EXPECT_EQ(0x10u, s7.counter[0][1]);
    EXPECT_EQ(0u, s7.counter[1][0]);
    EXPECT_EQ(0x10010u, s7.counter[1][1]); /* 0xFFF0 -> 0x0010 adds 0x20 */
    EXPECT_EQ(7u, s7.counter[7][1]);
    /* type 5 reads the flow's ingress counters through its aggregation */
    ZV_stats_itdm_tdm2sfp_flow_agg s5{};
    zvl_be_store32(stat + 0, 42);
    zvl_be_store16(stat + 12, 9);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(in_, ZV_IW_STAT_ITDM_AGG_TDM_SFP, &s5));
    EXPECT_EQ(42u, s5.counter[0][1]);
    EXPECT_EQ(9u, s5.counter[5][1]);
    /* type 5 of the wrong side is refused */
    EXPECT_TRUE(ZV_ERROR_P(ZV_IwFlowStatistics(out_, ZV_IW_STAT_ITDM_AGG_TDM_SFP, &s5)));
}

/* Each reset clears exactly what its type reads: type 7 the packet-to-TDM counters (bytes 14-31 of the
   flow's STAT entry), type 5 the TDM-to-packet ones (bytes 0-13), so the next read of the reset type starts
   from 0 and the other type keeps its totals. */
TEST_F(ItdmStatistics, EachResetClearsWhatItsTypeReads)
{
    ASSERT_TRUE(bring_up());
    out_ = sfp2tdm();
    const ZV_handle flow = attached(kMinFlowId);
    ASSERT_FALSE(ZV_ERROR_P(flow));
    const uintptr_t stat = record().table[ZVI_ITDM_STAT].host + 32 * zvi::handle_index(flow);
    const auto fill = [stat] {
        for (ZV_U32 b = 0; b < 32; b += 2)
            zvl_be_store16(stat + b, static_cast<ZV_U16>(0x100 + b));
    };
    const auto read7 = [&] {
        ZV_stats_itdm_sfp2tdm_flow s{};
        EXPECT_EQ(ZV_OK, ZV_IwFlowStatistics(flow, ZV_IW_STAT_ITDM_FLOW_SFP_TDM, &s));
        return s;
    };
    const auto read5 = [&] {
        ZV_stats_itdm_tdm2sfp_flow_agg s{};
        EXPECT_EQ(ZV_OK, ZV_IwFlowStatistics(in_, ZV_IW_STAT_ITDM_AGG_TDM_SFP, &s));
        return s;
    };

    fill();
    ZV_stats_itdm_sfp2tdm_flow s7 = read7();
    s7.counter[2][1] = 0xDEAD;
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(flow, ZV_IW_STAT_ITDM_FLOW_SFP_TDM, &s7));
    EXPECT_EQ(0u, s7.counter[2][1]) << "the record";
    for (ZV_U32 b = 14; b < 32; b += 2)
        EXPECT_EQ(0u, zvl_be_load16(stat + b)) << "byte " << b;
    const ZV_stats_itdm_sfp2tdm_flow after7 = read7();
    for (ZV_U32 i = 0; i < 8; i++)
        EXPECT_EQ(0u, after7.counter[i][1]) << "type 7 counter " << i;
    /* the ingress counters type 5 reads stay */
    const ZV_stats_itdm_tdm2sfp_flow_agg kept = read5();
    EXPECT_EQ(0x01000102u, kept.counter[0][1]);
    EXPECT_EQ(0x10Cu, kept.counter[5][1]);

    fill();
    ZV_stats_itdm_tdm2sfp_flow_agg s5 = read5();
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(in_, ZV_IW_STAT_ITDM_AGG_TDM_SFP, &s5));
    EXPECT_EQ(0u, s5.counter[0][1]) << "the record";
    const ZV_stats_itdm_tdm2sfp_flow_agg after5 = read5();
    for (ZV_U32 i = 0; i < 6; i++)
        EXPECT_EQ(0u, after5.counter[i][1]) << "type 5 counter " << i << ": the old totals do not come back";
    EXPECT_EQ(0x10Eu, zvl_be_load16(stat + 14)) << "type 7's counters stay";
    EXPECT_EQ(0x0118011Au, zvl_be_load32(stat + 24));
}

} // namespace
