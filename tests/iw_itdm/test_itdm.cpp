// iTDM per chip and its aggregations: the feature record's checks, the
// system, the chip tables of the commit, the receive thread, class-29 events
// and the TDM-to-packet and packet-to-TDM aggregations.
#include <gtest/gtest.h>

#include <functional>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "itdm_fixture.h"

namespace {

class ItdmFeature : public ItdmTest {};

TEST_F(ItdmFeature, EachFieldIsCheckedInTableOrder)
{
    ASSERT_TRUE(init());
    struct Case {
        const char *what;
        std::function<void(ZV_feature_iw_itdm &)> change;
        ZV_U32 error; /* 0: accepted */
    };
    const Case cases[] = {
        {"port interface 1", [](auto &f) { f.port_interface = 1; }, ZV_ERR_NOT_IMPLEMENTED},
        {"port interface 2", [](auto &f) { f.port_interface = 2; }, ZV_ERR_ITDM_FEATURE_PORT_INTERFACE_CONFIG},
        {"no flows", [](auto &f) { f.max_flows = 0; }, ZV_ERR_ITDM_FEATURE_MAX_FLOWS_CONFIG},
        {"513 flows", [](auto &f) { f.max_flows = 513; }, ZV_ERR_ITDM_FEATURE_MAX_FLOWS_CONFIG},
        {"first port 3", [](auto &f) { f.first_tdm = 3; }, ZV_ERR_ITDM_FEATURE_FIRST_TDM_CONFIG},
        {"17 ports", [](auto &f) { f.max_tdm = 17; }, ZV_ERR_ITDM_FEATURE_MAX_TDM_CONFIG},
        {"16 x 32 in 512 flows",
         [](auto &f) { f.max_tdm = 16, f.max_flows_per_tdm = 32, f.max_flows = 512; }, 0},
        {"16 x 32 in 511 flows",
         [](auto &f) { f.max_tdm = 16, f.max_flows_per_tdm = 32, f.max_flows = 511; },
         ZV_ERR_ITDM_FEATURE_MAX_FLOW_PER_TDM_CONFIG},
        {"33 per port", [](auto &f) { f.max_flows_per_tdm = 33, f.max_flows = 512; },
         ZV_ERR_ITDM_FEATURE_MAX_FLOW_PER_TDM_CONFIG},
        {"mapping 2", [](auto &f) { f.multiple_mapping = 2; }, ZV_ERR_ITDM_FEATURE_MULTIPLE_MAPPPING_CONFIG},
        {"multiframe 4", [](auto &f) { f.multi_frame = 4; }, ZV_ERR_ITDM_FEATURE_MULTI_FRAME_CONFIG},
        {"no channels", [](auto &f) { f.channels_per_flow = 0; }, ZV_ERR_ITDM_FEATURE_CHANNELS_PER_FLOW_CONFIG},
        {"labels shared beyond the flows", [](auto &f) { f.flows_per_mpls = 9; },
         ZV_ERR_ITDM_FEATURE_FLOWS_PER_MPLS_CONFIG},
        {"513 labels", [](auto &f) { f.mpls_labels = 513; }, ZV_ERR_ITDM_FEATURE_MPLS_LABELS_CONFIG},
        {"mode 3", [](auto &f) { f.itdm_mode = 3; }, ZV_ERR_ITDM_FEATURE_ITDM_MODE_CONFIG},
        /* two faults: the earlier field answers */
        {"17 ports and mode 3", [](auto &f) { f.max_tdm = 17, f.itdm_mode = 3; }, ZV_ERR_ITDM_FEATURE_MAX_TDM_CONFIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_feature_iw_itdm f = default_feature();
        c.change(f);
        EXPECT_EQ(c.error ? ZV_STATUS_OF(c.error) : ZV_status{ZV_OK}, ZV_FeatureInit(0, ZV_FEATURE_IW_ITDM, &f));
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_IW_ITDM, nullptr));
    /* The accepted record is the one kept. */
    ASSERT_NE(nullptr, ZVI_RegistryIwItdmGet(0));
    EXPECT_EQ(512u, record().feature.max_flows);
    EXPECT_EQ(32u, record().feature.max_flows_per_tdm);
}

TEST_F(ItdmFeature, SystemNeedsTheFeatureAndAGapOf64)
{
    ASSERT_TRUE(init());
    ZV_iw_sys_itdm_switching sys{};
    sys.buffer_gap = 64;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_IW_UNDEFINED), ZV_IwSystemCreate(0, ZV_IW_SYSTEM_ITDM, &sys));
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_IW_ITDM, &feature_));
    sys.buffer_gap = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_IW_SYSTEM_BUFFER_GAP_CONFIG), ZV_IwSystemCreate(0, ZV_IW_SYSTEM_ITDM, &sys));
    sys.buffer_gap = 64;
    EXPECT_EQ(0x40000000u | 13u << 20, ZV_IwSystemCreate(0, ZV_IW_SYSTEM_ITDM, &sys));
    EXPECT_EQ(64u, record().buffer_gap);
    /* the system keeps nothing of its own: its delete answers at once */
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(0x40000000u | 13u << 20));
}

class ItdmCommit : public ItdmTest {};

TEST_F(ItdmCommit, TablesArePublishedAndFilled)
{
    feature_.multiple_mapping = 1;
    feature_.flows_per_mpls = 2;
    ASSERT_TRUE(bring_up());
    ZVI_iw_itdm_record &r = record();
    for (ZV_U32 t = 0; t < ZVI_ITDM_TABLES; t++) {
        SCOPED_TRACE(t);
        EXPECT_NE(0u, r.table[t].host);
    }
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    ASSERT_NE(nullptr, ta);
    const struct {
        ZV_U32 ta, table;
    } published[] = {{248, ZVI_ITDM_TRBD}, {245, ZVI_ITDM_GTPT}, {246, ZVI_ITDM_GCPT}, {250, ZVI_ITDM_QAT},
                     {249, ZVI_ITDM_LFCT}, {247, ZVI_ITDM_MPSQ}, {251, ZVI_ITDM_STAT}};
    for (auto p : published) {
        SCOPED_TRACE(p.ta);
        /* the shadow keeps marks of its own in the low bits */
        EXPECT_EQ(r.table[p.table].bus, ZVI_TaResBGet(ta, p.ta) & ~7u);
    }
    /* every LFCT word of every flow starts as "no slot" */
    const uintptr_t lfct = r.table[ZVI_ITDM_LFCT].host;
    EXPECT_EQ(0xFFFFFF00u, word(lfct, 0));
    EXPECT_EQ(0xFFFFFF00u, word(lfct, feature_.max_flows * 512 - 1));
    /* both halves of every command entry are ready */
    for (ZV_U32 f : {0u, feature_.max_flows - 1u}) {
        EXPECT_EQ(0x10000u, word(r.table[ZVI_ITDM_CMD].host + 64 * f, 3));
        EXPECT_EQ(0x10000u, word(r.table[ZVI_ITDM_CMD].host + 64 * f, 11));
        EXPECT_EQ(0u, word(r.table[ZVI_ITDM_CMD].host + 64 * f, 2));
    }
}

TEST_F(ItdmCommit, OptionalTablesFollowTheFeature)
{
    ASSERT_TRUE(bring_up()); /* no multiple mapping, no shared labels */
    EXPECT_EQ(0u, record().table[ZVI_ITDM_MTSM].host);
    EXPECT_EQ(0u, record().table[ZVI_ITDM_MPSQ].host);
    EXPECT_EQ(0u, record().table[ZVI_ITDM_MIFL].host);
    EXPECT_NE(0u, record().table[ZVI_ITDM_ACK].host);
}

TEST_F(ItdmCommit, ReceiveThreadGetsItsFifoAndTgu)
{
    ASSERT_TRUE(bring_up());
    const ZVI_iw_itdm_record &r = record();
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15);
    EXPECT_EQ(bus, r.fifo_bus);
    EXPECT_EQ(bus == 1 ? 3u : 1u, r.fifo);
    const ZVI_tgu_registry *t = zvi::find<zvi::slot::Tgu>(0);
    ASSERT_NE(nullptr, t);
    bool named = false;
    for (ZV_U32 q = 0; q < t->request_count; q++)
        if (std::string(t->request[q].name) == "itdm_rx") {
            named = true;
            EXPECT_TRUE(t->request[q].granted);
            EXPECT_EQ(t->request[q].tgu, r.tgu);
        }
    EXPECT_TRUE(named);
    EXPECT_EQ(r.fifo, t->entry[r.tgu].spare);
}

/* Event class 29 goes to the receive, transmit or status callback. */
struct Seen {
    int role = -1;
    ZV_U32 who = 0, word0 = 0, word1 = 0;
};
Seen g_itdm_seen;
void seen_rx(ZV_U32 w, ZV_U32 a, ZV_U32 b) { g_itdm_seen = {0, w, a, b}; }
void seen_tx(ZV_U32 w, ZV_U32 a, ZV_U32 b) { g_itdm_seen = {1, w, a, b}; }
void seen_st(ZV_U32 w, ZV_U32 a, ZV_U32 b) { g_itdm_seen = {2, w, a, b}; }

TEST_F(ItdmCommit, EventsReachTheFlowOrTheAggregation)
{
    ASSERT_TRUE(bring_up());
    const ZV_handle in = tdm2sfp(ingress(kMinFlowId + 1));
    ASSERT_FALSE(ZV_ERROR_P(in)) << std::hex << in;
    const ZV_handle flow = flow_of(in);
    record().flow[zvi::handle_index(flow)].context = 0xC0FFEE;
    const ZVI_event_roles roles{seen_rx, seen_tx, seen_st};
    const struct {
        ZV_U32 word0, word1;
        int role;
        ZV_U32 who;
    } cases[] = {
        {0x8000u, zvi::handle_index(flow) << 16, 0, 0xC0FFEE},      /* receive side: the flow's context */
        {0x1000u, zvi::handle_index(in) << 16 | 7, 1, 0x7A6},       /* transmit: the aggregation's tag */
        {0x2000u, zvi::handle_index(in) << 16, 1, 0x7A6},
        {0x0100u, 0, 2, 0xFFFFFFFFu},                               /* anything else: status */
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.word0);
        g_itdm_seen = {};
        EXPECT_EQ(1u, ZVI_ItdmDispatchEvent(0, c.word0, c.word1, 0, &roles));
        EXPECT_EQ(c.role, g_itdm_seen.role);
        EXPECT_EQ(c.who, g_itdm_seen.who);
        EXPECT_EQ(c.word0, g_itdm_seen.word0);
        EXPECT_EQ(c.word1, g_itdm_seen.word1);
    }
    /* a chip without iTDM leaves the event to the dispatcher */
    EXPECT_EQ(0u, ZVI_ItdmDispatchEvent(1, 0x8000u, 0, 0, &roles));
}

class ItdmAggregation : public ItdmTest {};

TEST_F(ItdmAggregation, TdmToPacketMakesTheFlowAndItsChipEntry)
{
    ASSERT_TRUE(bring_up());
    ZV_iw_agg_itdm_ingress &in = ingress(kMinFlowId + 3, 28, 0xCAFEBABEu);
    const ZV_handle agg = tdm2sfp(in);
    ASSERT_FALSE(ZV_ERROR_P(agg)) << std::hex << agg;
    const ZV_handle flow = flow_of(agg);
    EXPECT_EQ(0x9CE00000u, flow); /* chip 0, slot 0 */
    const uintptr_t e = ZVI_RegistryGetDpsFiwt(agg);
    EXPECT_EQ(0xC000u, word(e, 1));
    EXPECT_EQ(5u << 12, word(e, 2));
    EXPECT_EQ(4u << 28 | 32u << 16, word(e, 3)); /* log2(16), 28 + 4 */
    EXPECT_EQ((kMinFlowId + 3) << 8, word(e, 4));
    EXPECT_EQ(0u, word(e, 6));
    EXPECT_EQ(record().table[ZVI_ITDM_ACK].bus, word(e, 7));
    /* a 28-byte header and the label fill the prefix exactly */
    for (ZV_U32 n = 0; n < 28; n++)
        EXPECT_EQ(0xA0u + n, zvl_be_load8(e + 32 + n)) << n;
    EXPECT_EQ(0xCAFEBABEu, word(e, 15));
    /* four receive buffers, each in the flow's TRBD entry */
    const ZVI_itdm_flow &f = record().flow[0];
    const uintptr_t trbd = record().table[ZVI_ITDM_TRBD].host;
    for (ZV_U32 b = 0; b < 4; b++) {
        SCOPED_TRACE(b);
        EXPECT_NE(0u, f.bds[b]);
        EXPECT_EQ(0x90000000u, word(trbd + 16 * b, 2) & 0xF0000000u);
        EXPECT_EQ(64u, word(trbd + 16 * b, 1) & 0x7Fu); /* the buffer gap on a 128-byte boundary */
    }
    EXPECT_EQ(ZVI_ITDM_NONE, f.map[0][0].rx_cpt);
    EXPECT_EQ(ZVI_ITDM_FREE_LOCATION, f.rx_channels[511]);
}

TEST_F(ItdmAggregation, RefusedRecordsTakeNothing)
{
    ASSERT_TRUE(bring_up());
    struct Case {
        const char *what;
        std::function<void(ZV_iw_agg_itdm &, ZV_iw_agg_itdm_ingress &)> change;
        ZV_U32 error;
    };
    const ZV_handle host = host_node_;
    const Case cases[] = {
        {"queue 4", [](auto &a, auto &) { a.interruptqueue = 4; }, ZV_ERR_IW_ITDM_FIWT_INT_QUEUE_CONFIG},
        {"time stamps", [](auto &a, auto &) { a.timestamp_mode = 1; }, ZV_ERR_IW_ITDM_FIWT_TS_MODE_CONFIG},
        {"aggregation type", [](auto &a, auto &) { a.flow_agg_type = 1; }, ZV_ERR_IW_ITDM_FIWT_FLOW_AGG_TYPE_CONFIG},
        {"operation mode", [](auto &a, auto &) { a.itdm_op_mode = 1; }, ZV_ERR_IW_ITDM_FIWT_ITDM_OP_MODE_CONFIG},
        {"queue 4 and time stamps", [](auto &a, auto &) { a.interruptqueue = 4, a.timestamp_mode = 1; },
         ZV_ERR_IW_ITDM_FIWT_INT_QUEUE_CONFIG},
        {"no ingress", [](auto &a, auto &) { a.ingress = nullptr; }, ZV_ERR_IW_ITDM_INGRESS_FIWT_PARAMS},
        {"retransmit 16", [](auto &, auto &i) { i.retrans_threshold = 16; },
         ZV_ERR_IW_ITDM_INGRESS_FIWT_RETRANS_THRESH_CONFIG},
        {"29-byte header", [](auto &, auto &i) { i.l2_length = 29; }, ZV_ERR_IW_ITDM_INGRESS_FIWT_L2_SIZE_CONFIG},
        {"25-bit flow id", [](auto &, auto &i) { i.flow_id = 0x1000000; }, ZV_ERR_IW_ITDM_INGRESS_FIWT_FLOW_ID_CONFIG},
        {"beyond the last id", [](auto &, auto &i) { i.flow_id = kMinFlowId + 8 + 1; },
         ZV_ERR_IW_ITDM_INGRESS_FIWT_FLOW_ID_CONFIG},
        {"host queue node", [host](auto &, auto &i) { i.iw_qnode = host; },
         ZV_ERR_IW_ITDM_INGRESS_FIWT_IW_QNODE_CONFIG},
        {"other chip's node", [](auto &, auto &i) { i.iw_qnode |= 1u << 18; },
         ZV_ERR_IW_ITDM_INGRESS_FIWT_IW_QNODE_CONFIG},
        {"receive channel", [](auto &a, auto &) { a.txfunc = 0x04000001u; }, ZV_ERR_IW_ITDM_FIWT_TXFUNC_CONFIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_iw_agg_itdm_ingress &in = ingress(kMinFlowId);
        ZV_iw_agg_itdm a = aggregation(&in);
        c.change(a, in);
        EXPECT_EQ(ZV_STATUS_OF(c.error), ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_ITDM, &a));
        EXPECT_EQ(0u, record().slots_in_use);
        EXPECT_EQ(0u, record().slot_high_water);
    }
    /* the id one past the lowest plus the flows is the last accepted; ids are bounded from above only */
    EXPECT_FALSE(ZV_ERROR_P(tdm2sfp(ingress(kMinFlowId + 8))));
    const ZV_handle low = tdm2sfp(ingress(kMinFlowId - 1));
    ASSERT_FALSE(ZV_ERROR_P(low)) << std::hex << low;
    EXPECT_EQ((kMinFlowId - 1) << 8, word(ZVI_RegistryGetDpsFiwt(low), 4));
}

TEST_F(ItdmAggregation, SharedLabelsCountTheirFlows)
{
    feature_.flows_per_mpls = 2;
    ASSERT_TRUE(bring_up());
    const ZV_handle a = tdm2sfp(ingress(kMinFlowId, 4, 0x111));
    const ZV_handle b = tdm2sfp(ingress(kMinFlowId + 1, 4, 0x111));
    const ZV_handle c = tdm2sfp(ingress(kMinFlowId + 2, 4, 0x222));
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b) || ZV_ERROR_P(c));
    EXPECT_EQ(0xE000u, word(ZVI_RegistryGetDpsFiwt(a), 1));
    EXPECT_EQ(0u, word(ZVI_RegistryGetDpsFiwt(b), 2) & 0xFFFu);
    EXPECT_EQ(1u, word(ZVI_RegistryGetDpsFiwt(c), 2) & 0xFFFu);
    /* a third flow on a label shared by two is one too many; it takes nothing */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_MAX_FLOWS_PER_MPLS_VIOLATION), tdm2sfp(ingress(kMinFlowId + 3, 4, 0x111)));
    EXPECT_EQ(3u, record().slots_in_use);
    EXPECT_EQ(2u, record().mpsq[0].flows);
    /* deleting a flow's aggregation frees its share; the last one frees the entry */
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(c));
    EXPECT_EQ(0u, record().mpsq[1].in_use);
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
    EXPECT_EQ(1u, record().mpsq[0].flows);
}

/* A new label moves the flow between the entries of the shared-label map, so every entry counts the flows
   that carry its label now: joining a label's entry, refused when that entry is full, a sole user relabelling
   its own entry; once every aggregation is gone no entry is left. */
TEST_F(ItdmAggregation, ALabelChangeMovesTheFlowBetweenMapEntries)
{
    feature_.flows_per_mpls = 2;
    ASSERT_TRUE(bring_up());
    const ZV_handle a = tdm2sfp(ingress(kMinFlowId, 4, 0x111));
    const ZV_handle b = tdm2sfp(ingress(kMinFlowId + 1, 4, 0x111));
    const ZV_handle c = tdm2sfp(ingress(kMinFlowId + 2, 4, 0x222));
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b) || ZV_ERROR_P(c));
    const auto relabel = [&](ZV_handle h, ZV_U32 label, ZV_U32 cmd = ZV_ITDM_AGG_CMD_LABEL) {
        ZV_iw_agg_itdm m = aggregation(&ingress(kMinFlowId, 4, label));
        return ZV_IwFlowAggregationModifyCmd(h, 0, cmd, &m);
    };
    const auto map_index = [](ZV_handle h) { return word(ZVI_RegistryGetDpsFiwt(h), 2) & 0xFFFu; };
    const auto label_of = [](ZV_handle h) { return word(ZVI_RegistryGetDpsFiwt(h), 9); }; /* after 4 header bytes */

    /* b leaves 0x111 for a label nobody carries: a new entry */
    ASSERT_EQ(ZV_OK, relabel(b, 0x333));
    EXPECT_EQ(0x333u, label_of(b));
    EXPECT_EQ(2u, map_index(b));
    EXPECT_EQ(1u, record().mpsq[0].flows);
    EXPECT_EQ(1u, record().mpsq[2].flows);
    EXPECT_EQ(0x333u, record().mpsq[2].label);
    /* c joins a's label through a new header: its old entry goes */
    ASSERT_EQ(ZV_OK, relabel(c, 0x111, ZV_ITDM_AGG_CMD_L2_HEADER));
    EXPECT_EQ(0u, map_index(c));
    EXPECT_EQ(2u, record().mpsq[0].flows);
    EXPECT_EQ(0u, record().mpsq[1].in_use);
    /* 0x111 carries two flows: b may not join; nothing changes */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_MAX_FLOWS_PER_MPLS_VIOLATION), relabel(b, 0x111));
    EXPECT_EQ(0x333u, label_of(b));
    EXPECT_EQ(2u, map_index(b));
    EXPECT_EQ(2u, record().mpsq[0].flows);
    EXPECT_EQ(1u, record().mpsq[2].flows);
    /* b alone on its entry: the entry takes the new label where it stands */
    ASSERT_EQ(ZV_OK, relabel(b, 0x444));
    EXPECT_EQ(2u, map_index(b));
    EXPECT_EQ(0x444u, record().mpsq[2].label);
    EXPECT_EQ(1u, record().mpsq[2].flows);
    EXPECT_EQ(2u, record().mpsq_in_use);

    for (ZV_handle h : {a, b, c})
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    EXPECT_EQ(0u, record().mpsq_in_use);
    EXPECT_EQ(0u, record().mpsq_high_water);
}

/* A modify that changes the transmit function and the label together is
   refused whole when either part is: the binding, the FIWT entry and the
   shared-label map stay as they were. Taken together they are made. */
TEST_F(ItdmAggregation, ARefusedRebindAndRelabelChangesNothing)
{
    feature_.flows_per_mpls = 2;
    ASSERT_TRUE(bring_up());
    slots_.emplace_back(std::vector<ZV_U32>{2, 3});
    ZV_ch_trans t{};
    t.n_slots = 2;
    t.slots = slots_.back().data();
    const ZV_handle other = ZV_ChannelCreate(9, device_handle(5), host_node_, 1, ZVI_CH_TRANS, &t);
    ASSERT_FALSE(ZV_ERROR_P(other)) << std::hex << other;
    const ZV_handle a = tdm2sfp(ingress(kMinFlowId, 4, 0x111));
    const ZV_handle b = tdm2sfp(ingress(kMinFlowId + 1, 4, 0x111));
    const ZV_handle c = tdm2sfp(ingress(kMinFlowId + 2, 4, 0x222));
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b) || ZV_ERROR_P(c));
    const uintptr_t e = ZVI_RegistryGetDpsFiwt(c);
    const auto fiwt = [e] {
        std::array<ZV_U32, 16> w{};
        for (ZV_U32 k = 0; k < 16; k++)
            w[k] = word(e, k);
        return w;
    };
    const auto modify = [&](ZV_handle txfunc, ZV_U32 label) {
        ZV_iw_agg_itdm m = aggregation(&ingress(kMinFlowId + 2, 4, label));
        m.txfunc = txfunc;
        return ZV_IwFlowAggregationModifyCmd(c, 0, ZV_ITDM_AGG_CMD_TXFUNC | ZV_ITDM_AGG_CMD_LABEL, &m);
    };
    const std::array<ZV_U32, 16> before = fiwt();
    const std::vector<ZVI_itdm_mpsq_entry> map(record().mpsq, record().mpsq + 4);
    const auto unchanged = [&](const char *what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(ZV_S32(tx_channel_), ZVI_IwFlowAggEntry(c)->binding) << "still bound to its channel";
        EXPECT_EQ(before, fiwt());
        for (ZV_U32 i = 0; i < map.size(); i++) {
            EXPECT_EQ(map[i].in_use, record().mpsq[i].in_use) << i;
            EXPECT_EQ(map[i].label, record().mpsq[i].label) << i;
            EXPECT_EQ(map[i].flows, record().mpsq[i].flows) << i;
        }
        EXPECT_EQ(2u, record().mpsq_in_use);
        EXPECT_EQ(2u, record().mpsq_high_water);
    };

    /* a new channel, but 0x111 already carries two flows */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_MAX_FLOWS_PER_MPLS_VIOLATION), modify(other, 0x111));
    unchanged("label refused");
    /* a label nobody carries, but no channel to bind to */
    EXPECT_TRUE(ZV_ERROR_P(modify(0x04000001u, 0x333)));
    unchanged("binding refused");

    /* both accepted: bound to the new channel, c alone on its entry relabels it */
    ASSERT_EQ(ZV_OK, modify(other, 0x333));
    EXPECT_EQ(ZV_S32(other), ZVI_IwFlowAggEntry(c)->binding);
    EXPECT_EQ(0x333u, word(e, 9)); /* after 4 header bytes */
    EXPECT_EQ(1u, word(e, 2) & 0xFFFu);
    EXPECT_EQ(0x333u, record().mpsq[1].label);
    EXPECT_EQ(1u, record().mpsq[1].flows);
    EXPECT_EQ(2u, record().mpsq[0].flows);
}

/* Words 2 ("Retrans, Reaffirm, Index") and 5 ("FBP Drop Threshold") of the entry are the aggregation's
   alone: neither the binding at create nor a rebind writes its own words over them, and a modify writes
   only the words its command changes. */
TEST_F(ItdmAggregation, TheAggregationAloneWritesWordsTwoAndFive)
{
    ASSERT_TRUE(bring_up());
    slots_.emplace_back(std::vector<ZV_U32>{2, 3});
    ZV_ch_trans t{};
    t.n_slots = 2;
    t.slots = slots_.back().data();
    const ZV_handle other = ZV_ChannelCreate(9, device_handle(5), host_node_, 1, ZVI_CH_TRANS, &t);
    ASSERT_FALSE(ZV_ERROR_P(other)) << std::hex << other;
    const ZV_handle a = tdm2sfp(ingress(kMinFlowId, 4, 0x111));
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    const uintptr_t e = ZVI_RegistryGetDpsFiwt(a);
    EXPECT_EQ(5u << 12, word(e, 2));
    EXPECT_EQ(0x1234u, word(e, 5));

    struct Case {
        const char *what;
        ZV_U32 cmd;
        ZV_U32 word2, word5;
    };
    const Case cases[] = {
        {"rebind only", ZV_ITDM_AGG_CMD_TXFUNC, 5u << 12, 0x1234u},
        {"rebind and retransmit threshold 9", ZV_ITDM_AGG_CMD_TXFUNC | ZV_ITDM_AGG_CMD_RETRANS, 9u << 12, 0x1234u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_iw_agg_itdm_ingress &in = ingress(kMinFlowId, 4, 0x111);
        in.retrans_threshold = 9;
        ZV_iw_agg_itdm m = aggregation(&in);
        m.txfunc = other;
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, c.cmd, &m));
        EXPECT_EQ(ZV_S32(other), ZVI_IwFlowAggEntry(a)->binding);
        EXPECT_EQ(c.word2, word(e, 2));
        EXPECT_EQ(c.word5, word(e, 5));
    }
    ZV_iw_agg_itdm m = aggregation(nullptr);
    m.fbp_drop_threshold = 0x55;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, ZV_ITDM_AGG_CMD_FBP_DROP, &m));
    EXPECT_EQ(0x55u, word(e, 5));
    EXPECT_EQ(9u << 12, word(e, 2));
}

/* The displays: the system's buffer gap; a TDM2SFP entry under its names, the prefix as 32 lines; an
   SFP2TDM entry under its names. */
TEST_F(ItdmAggregation, DisplaysNameTheEntriesFields)
{
    ASSERT_TRUE(bring_up());
    const ZV_handle in = tdm2sfp(ingress(kMinFlowId, 4, 0x111));
    const ZV_handle out = sfp2tdm();
    ASSERT_FALSE(ZV_ERROR_P(in) || ZV_ERROR_P(out));
    testing::internal::CaptureStdout();
    ZVI_IwItdmSystemDisplay(0, system_);
    ZVI_IwItdmFlowAggDisplay(0, ZV_IW_FLOW_AGG_ITDM, ZVI_RegistryGetDpsFiwt(in));
    ZVI_IwItdmFlowAggDisplay(0, ZV_IW_FLOW_AGG_ITDM_B, ZVI_RegistryGetDpsFiwt(out));
    const std::string all = testing::internal::GetCapturedStdout();
    std::size_t at = 0;
    for (const char *text : {"Buffer gap: 0x00000040", "Qat Index", "Time Stamp, Control, Frame Count",
                             "Retrans, Reaffirm, Index: 0x00005000", "Lfct Size, Command, L2PS, Ack", "Flow Id",
                             "FBP Drop Threshold: 0x00001234", "Cmd Ptr", "Ack Ptr", "L2 Prefix Header [0]",
                             "L2 Prefix Header [31]", "Qat Index, Mifl Ptr", "Control Bits", "IW Port", "Max Flow Id",
                             "L2 Protocol, IW Function", "Forwarding Option, INT, TSPE, STE", "FBP Drop Threshold",
                             "Min Flow Id"}) {
        const std::size_t found = all.find(text, at);
        ASSERT_NE(std::string::npos, found) << text;
        at = found;
    }
    EXPECT_EQ(std::string::npos, all.find("L2 Prefix Header [32]"));
}

TEST_F(ItdmAggregation, PacketToTdmEntryAndItsFlows)
{
    ASSERT_TRUE(bring_up());
    const ZV_handle out = sfp2tdm(1, 2);
    ASSERT_FALSE(ZV_ERROR_P(out)) << std::hex << out;
    const uintptr_t e = ZVI_RegistryGetDpsFiwt(out);
    EXPECT_EQ((8u + kMinFlowId) << 8, word(e, 4));
    EXPECT_EQ(0x7842u, zvl_be_load16(e + 24));
    EXPECT_EQ(0x1234u, zvl_be_load16(e + 26));
    EXPECT_EQ(kMinFlowId << 8, word(e, 7));
    EXPECT_EQ(1u, record().egress_aggs);
    /* modify: command bit 1 is no command of iTDM */
    ZV_iw_agg_itdm a = aggregation(nullptr);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_INVALID_COMMAND), ZV_IwFlowAggregationModifyCmd(out, 0, 0x2, &a));
    a.fbp_drop_threshold = 0x55;
    a.statmode = 1;
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(out, 0, ZV_ITDM_AGG_CMD_FBP_DROP | ZV_ITDM_AGG_CMD_INTERRUPTS, &a));
    EXPECT_EQ(0x55u, zvl_be_load16(e + 26));
    EXPECT_EQ(0x7808u, zvl_be_load16(e + 24));
    /* with a flow attached it stays */
    const ZV_handle in = tdm2sfp(ingress(kMinFlowId));
    ZV_iw_itdm_egress_flow f = egress(in, out, kMinFlowId);
    const ZV_handle flow = ZV_IwItdmFlowCreate(0, 14, &f);
    ASSERT_EQ(flow_of(in), flow);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_ITDM_FLOWS_EXIST), ZV_IwFlowAggregationDelete(out));
    ASSERT_EQ(ZV_OK, ZV_IwItdmFlowDelete(flow));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(out));
    EXPECT_EQ(0u, record().egress_aggs);
}

} // namespace
