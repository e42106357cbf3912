// Back pressure on the committed chip of the transmit-binding fixture: its
// host group's channels bound ECN-G, a queue node and a type-5 aggregation
// laid by hand. The tables are read as the firmware reads them, from the
// global table's chip address that the timer thread is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "iw/core/zvi_iw_bpressure.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw_tx_binding/binding_fixture.h"
#include "zdrv_iw_bpressure.h"

namespace {

constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }
// The record after this one is used too: AFullQueueNodeListIsRefused lays a second node at
// kBpressureNode + 1, and AggregationsAndTheirChecks does the same with kAgg + 1.
constexpr ZV_U32 kBpressureNode = 1;
constexpr ZV_U32 kAgg = 40;

// A test calls up() first, lays its channels, node or aggregation by hand, passes them to add(),
// and then reads the result with flags(), target() and qnode_word(). Those readers start from the
// timer thread's entry, so they mean something only after an up() that created the system.
class BackPressure : public BindingTest {
protected:
    static ZV_bp_system config(ZV_U8 q = 2, ZV_U16 a = 3, ZV_U16 b = 2)
    {
        // The later table checks depend on these values: header word 0x1234, TGU parameter 3,
        // header value 0x0101 and virtual bus 1. The sample rate of 10000 sets the 40000 divisor
        // in the timer test.
        return ZV_bp_system{q, a, b, 10000, 0x1234, 3, 0x0101, 1};
    }

    /* System init, the system (unless told not to), then the commit. */
    void up(const ZV_bp_system &c, bool create = true)
    {
        iw_config_ = bridgedemo_iw();
        iw_config_.host_port_limits[0] = 8;
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ZV_U16 *l = limits()[kEnetPort].word;
        l[ZVI_LIMIT_PKT_TX] = 1;
        l[ZVI_LIMIT_PKT_RX] = 8;
        l[ZVI_LIMIT_PKT_PQ_SIZE] = 4;
        l[ZVI_LIMIT_PKT_PQ_BLOCKS] = 2;
        // The create below answers ZV_ERR_DPS_FEATURE_UNAVAILABLE while this feature is off. It
        // also has to come before the commit, after which it is refused for the registry state.
        feature(110, true);
        if (create) {
            ASSERT_EQ(0x8C000000u, ZV_BPressureSystemCreate(0, &c));
        }
        ASSERT_TRUE(commit()) << std::hex << status();
        g_ = zvi::find<zvi::slot::IwGlobal>(0);
        ASSERT_NE(nullptr, g_);
        ASSERT_EQ(create ? 1u : 0u, ZVI_BpressureIsEnabled(0, &sys_));
    }
    void TearDown() override
    {
        // node_ is null unless qnode() ran. The record goes back before the base class tears down,
        // so that teardown does not meet the hand-laid node.
        if (node_)
            *node_ = saved_node_;
        BindingTest::TearDown();
    }

    /* An ECN-G bound interworking channel of the host group. */
    ZV_handle ecng(ZV_U32 k)
    {
        const ZV_handle ch = tx_channel(k);
        ZV_tx_binding c{};
        c.max_threshold = 100;
        // EXPECT is used here because a gtest ASSERT returns without a value and so cannot stand
        // in a function that returns a handle. A failure is recorded and the test goes on with the
        // channel.
        EXPECT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_ECNG, &c));
        return ch;
    }
    /* An interworking queue node of `buffers` buffers on FIFO 9. */
    ZV_handle qnode(ZV_U32 buffers)
    {
        node_ = zvi::find<zvi::slot::QNode>(0, kBpressureNode);
        EXPECT_NE(nullptr, node_);
        // Call qnode() once per test: a second call would save the hand-laid record over the
        // original, and TearDown would put back the wrong one.
        saved_node_ = *node_;
        node_->in_use = 1;
        node_->kind = ZVI_QNODE_KIND_IW;
        node_->fifo = 9;
        node_->body.iw.num_buffers = buffers;
        return zvi::handle_make(ZVI_HANDLE_QNODE, ZVI_QNODE_KIND_IW, 0, kBpressureNode);
    }
    /* A type-5 aggregation with its congestion thresholds. */
    ZV_handle aggregation(ZV_U32 index = kAgg)
    {
        ZVI_iw_flow_agg_entry *e = ZVI_RegistryFiwt(0, index);
        EXPECT_NE(nullptr, e);
        const ZV_handle h = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 5, 0, index);
        e->state = 1;
        e->type = 5;
        e->handle = h;
        // Without this mark an add is refused with ZV_ERR_HANDLE, even for a type-5 aggregation in
        // use.
        e->cong_thresh_set = 1;
        return h;
    }
    // The default thresholds 16 and 64 suit all three kinds. For a queue node they become 2 and 8
    // in units of eight buffers, which differ as they must.
    ZV_status add(ZV_handle h, ZV_U16 target, ZV_U8 list = 0, ZV_U32 low = 16, ZV_U32 high = 64)
    {
        const ZV_bp_entry e{h, target, list, low, high};
        return ZV_BPressureAdd(0x8C000000u, &e);
    }

    /* Queue entry i, read through the global table as the firmware does. */
    uintptr_t global() const { return ZVI_get_host_from_zelbus(0, 2, sys_tgu_word()); }
    // Finds the timer thread by its owner number 17 and returns its word1, the global table's chip
    // address. The result is 0 when no entry has that owner.
    ZV_U32 sys_tgu_word() const
    {
        const ZVI_tgu_registry *t = zvi::find<zvi::slot::Tgu>(0);
        for (const ZVI_tgu_entry &e : t->entry)
            if (e.owner == 17)
                return e.word1;
        return 0;
    }
    // The word at offset 4 of the global table is the chip address of the queue entries, 16 bytes
    // each: watched address, low and high threshold, then a 16-bit target and 16-bit flags. List 0
    // starts at entry 0 and list 1 at entry A, so at 3 with the default configuration.
    uintptr_t queue(ZV_U32 i)
    {
        return ZVI_get_host_from_zelbus(0, config().vbus, zvl_be_load32(global() + 4)) + 16 * i;
    }
    // Bit 0 marks the last entry of a list, bit 1 an empty one and bit 2 a channel. So 5 is a
    // channel that ends its list, and 3 is a list with nothing in it.
    ZV_U32 flags(ZV_U32 i) { return zvl_be_load16(queue(i) + 14); }
    ZV_U32 target(ZV_U32 i) { return zvl_be_load16(queue(i) + 12); }
    // Queue node entries are 8 bytes each from offset 16. The first word holds the thresholds;
    // this second one holds the FIFO in its top byte, then a byte with the same last and empty
    // bits as a queue entry, then the target byte.
    ZV_U32 qnode_word(ZV_U32 i) { return zvl_be_load32(global() + 16 + 8 * i + 4); }

    ZVI_bp_system *sys_ = nullptr;
    ZVI_qnode_record *node_ = nullptr;
    ZVI_qnode_record saved_node_{};
};

// Does not use up(), because each refused create must happen between system init and the commit.
// Every case changes one field of a valid configuration, so the error belongs to that field.
TEST_F(BackPressure, TheConfigurationIsCheckedAndAFailedCreateLeavesNothing)
{
    iw_config_ = bridgedemo_iw();
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    feature(110, false);
    ZV_bp_system c = config();
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_BPressureSystemCreate(0, &c));
    feature(110, true);
    ZV_U32 clock = 0;
    ASSERT_EQ(ZV_OK, ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(0), &clock));
    struct Case {
        const char *what;
        // A lambda converts to a plain function pointer only if it captures nothing, so the clock
        // is passed as an argument.
        void (*change)(ZV_bp_system &, ZV_U32 clock);
        ZV_U32 code;
    };
    const Case cases[] = {
        {"Q 17", [](ZV_bp_system &s, ZV_U32) { s.qnodes = 17; }, ZV_ERR_BP_INVALID_CONFIG},
        {"rate 0", [](ZV_bp_system &s, ZV_U32) { s.sample_rate = 0; }, ZV_ERR_BP_INVALID_CONFIG},
        {"rate 2,000,001", [](ZV_bp_system &s, ZV_U32) { s.sample_rate = 2000001; }, ZV_ERR_BP_INVALID_CONFIG},
        {"header 0xFF..", [](ZV_bp_system &s, ZV_U32) { s.header_word = 0xFF00; }, ZV_ERR_BP_INVALID_CONFIG},
        {"header ..0xFF", [](ZV_bp_system &s, ZV_U32) { s.header_word = 0x00FF; }, ZV_ERR_BP_INVALID_CONFIG},
        {"TGU parameter 5", [](ZV_bp_system &s, ZV_U32) { s.tgu_parameter = 5; }, ZV_ERR_BP_INVALID_CONFIG},
        {"bus 5", [](ZV_bp_system &s, ZV_U32) { s.vbus = 5; }, ZV_ERR_BP_INVALID_CONFIG},
        {"header value 0xFFC1", [](ZV_bp_system &s, ZV_U32) { s.header_value = 0xFFC1; }, ZV_ERR_BP_INVALID_CONFIG},
        {"4f at the clock", [](ZV_bp_system &s, ZV_U32 k) { s.sample_rate = k / 4; }, ZV_ERR_BP_SAMPLE_RATE},
        {"a period above 0xFFFE", [](ZV_bp_system &s, ZV_U32) { s.sample_rate = 1; }, ZV_ERR_BP_SAMPLE_RATE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ZV_bp_system s = config();
        k.change(s, clock);
        // The case takes a quarter of the clock as its rate. With a 100 MHz clock that is
        // 25,000,000, above the 2,000,000 limit, and the answer would be ZV_ERR_BP_INVALID_CONFIG
        // instead. The case with rate 1 is not skipped.
        if (k.code == ZV_ERR_BP_SAMPLE_RATE && s.sample_rate > 2000000)
            continue; /* a clock this fast cannot be reached by a valid rate */
        EXPECT_EQ(err(k.code), ZV_BPressureSystemCreate(0, &s));
        EXPECT_EQ(0u, ZVI_BpressureIsEnabled(0, nullptr)) << "no record stays";
    }
    EXPECT_EQ(0x8C000000u, ZV_BPressureSystemCreate(0, &c)) << "a corrected create";
    EXPECT_EQ(err(ZV_ERR_BP_SYSTEM_ALREAY_INIT), ZV_BPressureSystemCreate(0, &c));
    // A system exists by now, so this answer also shows that a null configuration is noticed
    // before the duplicate.
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_BPressureSystemCreate(0, nullptr));
    EXPECT_EQ(0u, errors.count(ZV_ERR_BP_REGISTRY_NOT_INIT)) << "the emptiness check reports nothing";
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), add(0x08000001u, 1)) << "adds need the commit";
    ASSERT_TRUE(commit()) << std::hex << status();
    // The system exists and the commit is done; the answer shows that the registry state is
    // checked before the duplicate.
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_BPressureSystemCreate(0, &c));
}

TEST_F(BackPressure, TheTablesAndTheTimerThread)
{
    up(config());
    ZV_U32 clock = 0;
    ASSERT_EQ(ZV_OK, ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(0), &clock));
    // The expected period is clock / (4 x 10000), rounded to nearest, less one. For 50,000,000 the
    // quotient is 1250 with no remainder, so t becomes 1249. For 50,030,000 the remainder 30000
    // rounds up to 1251, and less one that is the 1250 already in t.
    ZV_U32 t = clock / 40000;
    if (clock % 40000 <= 20000)
        t--;
    /* The thread: its owner, parameters, entry and BRG period. */
    const ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(0);
    const ZVI_tgu_request *req = nullptr;
    // Comparing through std::string compares the characters; two char pointers would compare
    // addresses. req stays null if no request has the name, which the ASSERT below catches before
    // it is used.
    for (ZV_U32 r = 0; r < tgu->request_count; r++)
        if (std::string(tgu->request[r].name) == "back pressure_timeout")
            req = &tgu->request[r];
    ASSERT_NE(nullptr, req);
    ASSERT_TRUE(req->granted);
    const ZVI_tgu_entry &e = tgu->entry[req->tgu];
    EXPECT_EQ(17u, e.owner);
    EXPECT_EQ(3u | 1u << 2, e.tcr3) << "TGU parameter | virtual bus << 2";
    EXPECT_EQ(t | 0x80000000u, zvi::find<zvi::slot::Brg>(0)[req->brg].divisor);

    /* The global table. */
    EXPECT_EQ(0x1234u, zvl_be_load32(global()));
    EXPECT_EQ(3u, zvl_be_load16(global() + 8)) << "A";
    EXPECT_EQ(0x4040u, zvl_be_load16(global() + 10)) << "header value x 64";
    // No node is watched yet: FIFO and target are 0 and the flag byte is 3, empty and last.
    EXPECT_EQ(0x00030000u, qnode_word(0));
    EXPECT_EQ(3u, flags(0));
    EXPECT_EQ(3u, flags(3)) << "list 1 starts at entry A";
}

TEST_F(BackPressure, ChannelListsStayDense)
{
    up(config());
    const ZV_handle a = ecng(1), b = ecng(2), c = ecng(3);
    ASSERT_EQ(ZV_OK, add(a, 11));
    ASSERT_EQ(ZV_OK, add(b, 12));
    ASSERT_EQ(ZV_OK, add(c, 13));
    // Each add appends and takes the last bit from the entry before it: channel, channel, channel
    // and last.
    EXPECT_EQ((std::vector<ZV_U32>{4, 4, 5}), (std::vector<ZV_U32>{flags(0), flags(1), flags(2)}));
    const uintptr_t qat_bus = zvi::find<zvi::slot::PortGroup>(0)[kHostGroup].qat_bus;
    // The watched address lies 24 bytes into the channel's 32-byte queue table entry. Channel c is
    // number 3 of its group, so it is 120 bytes past the group's base.
    EXPECT_EQ(qat_bus + 3 * 32 + 24, zvl_be_load32(queue(2)));
    EXPECT_EQ(16u, zvl_be_load32(queue(2) + 4));
    EXPECT_EQ(64u, zvl_be_load32(queue(2) + 8));

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CHANNEL), add(a, 11)) << "already watched";
    EXPECT_EQ(err(ZV_ERR_BP_INVALID_CONFIG), add(ecng(4), 14)) << "list 0 holds A = 3";
    EXPECT_EQ(ZV_OK, add(ecng(4), 14, 1)) << "list 1 has room";

    ASSERT_EQ(ZV_OK, ZV_BPressureDelete(0x8C000000u, a));
    // Channel c moves from entry 2 to entry 0, and b at entry 1 becomes the last, so its flags go
    // from 4 to 5.
    EXPECT_EQ((std::vector<ZV_U32>{4, 5}), (std::vector<ZV_U32>{flags(0), flags(1)}));
    EXPECT_EQ(13u, target(0)) << "the last entry moved into the freed place";
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_BPressureDelete(0x8C000000u, a));
    /* The moved channel is found at its new place, position 0. */
    ASSERT_EQ(ZV_OK, ZV_BPressureDelete(0x8C000000u, c));
    // With c gone from entry 0, b moves there from entry 1 and is still the last: channel 4 plus
    // last 1.
    EXPECT_EQ(12u, target(0));
    EXPECT_EQ(5u, flags(0));
    ASSERT_EQ(ZV_OK, ZV_BPressureDelete(0x8C000000u, b));
    EXPECT_EQ(7u, flags(0)) << "the sole entry stays, empty and last, channel bit kept";
    ASSERT_EQ(ZV_OK, add(a, 21));
    // The add reuses the empty entry instead of appending: the empty bit goes and 7 becomes 5.
    EXPECT_EQ(5u, flags(0));
    EXPECT_EQ(21u, target(0));

    /* Thresholds and targets of the queue lists. */
    EXPECT_EQ(err(ZV_ERR_BP_CHANNEL_CONFIG), add(b, 1, 0, 65, 64));
    EXPECT_EQ(err(ZV_ERR_BP_CHANNEL_CONFIG), add(b, 1, 0, 0, 0xFFFFFFFFu));
    EXPECT_EQ(err(ZV_ERR_BP_INVALID_CONFIG), add(b, 0xFFFF));
    EXPECT_EQ(err(ZV_ERR_BP_INVALID_CONFIG), add(b, 1, 2));
    const ZV_handle plain_ch = tx_channel(5);
    EXPECT_EQ(err(ZV_ERR_BP_CHANNEL_NOT_ECNG), add(plain_ch, 1));
    // The channel is still not bound ECN-G, so the new error shows that the interworking check
    // comes before the binding check.
    tx_record(plain_ch).mode_word = 0;
    EXPECT_EQ(err(ZV_ERR_NOT_IW_CHANNEL), add(plain_ch, 1));
}

TEST_F(BackPressure, AggregationsAndTheirChecks)
{
    up(config());
    const ZV_handle h = aggregation();
    ASSERT_EQ(ZV_OK, add(h, 7, 1));
    // The watched address is the aggregation's 64-byte statistics record, here 40 x 64 = 2560
    // bytes past the base.
    EXPECT_EQ(g_->iw_bases[ZVI_IW_BASE_FLOW_STAT] + kAgg * 64, zvl_be_load32(queue(3)));
    EXPECT_EQ(1u, flags(3));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CHANNEL), add(h, 7, 0)) << "already in a list";
    ZVI_RegistryFiwt(0, kAgg + 1)->state = 1;
    const ZV_handle other = aggregation(kAgg + 1);
    ZVI_RegistryFiwt(0, kAgg + 1)->cong_thresh_set = 0;
    EXPECT_EQ(err(ZV_ERR_HANDLE), add(other, 7)) << "no congestion thresholds";
    EXPECT_EQ(err(ZV_ERR_HANDLE), add(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 4, 0, kAgg), 7)) << "type 4";
    // The next base slot is the host's view of the same statistics; the queue entry above holds
    // the chip address. The value written here is what ZV_BpressureGet must return.
    zvl_be_store32(g_->iw_bases[ZVI_IW_BASE_FLOW_STAT + 1] + kAgg * 64, 0x55);
    ZV_bp_get_cmd cmd{h};
    ZV_U32 v = 0;
    ASSERT_EQ(ZV_OK, ZV_BpressureGet(&cmd, &v));
    EXPECT_EQ(0x55u, v);
    ASSERT_EQ(ZV_OK, ZV_BPressureDelete(0x8C000000u, h));
    EXPECT_EQ(3u, flags(3)) << "an aggregation's sole entry: empty and last";
    // The mark has to go with the entry, or a later add of this aggregation would be refused as
    // already in a list.
    EXPECT_EQ(0u, ZVI_RegistryFiwt(0, kAgg)->bp_in_list);

    /* Without flow statistics the watched address means nothing. */
    g_->iw_modes &= ~ZVI_IW_MODE_FLOW_STAT;
    EXPECT_EQ(err(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE), add(h, 7));
    EXPECT_EQ(err(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE), ZV_BpressureGet(&cmd, &v));
    // A failed get overwrites the result with all ones, so the 0x55 read earlier does not survive.
    EXPECT_EQ(0xFFFFFFFFu, v);
}

/* Each kind's checks come in their own order: the target and list first,
   then (aggregations) the thresholds before the object, (channels) the
   object and its mark before the thresholds. */
TEST_F(BackPressure, AddChecksComeInEachKindsOrder)
{
    up(config(2));
    const ZV_handle ch = ecng(1), agg = aggregation();
    // Both objects are put in a list first, so that the rows about the mark have one to find.
    ASSERT_EQ(ZV_OK, add(ch, 11));
    ASSERT_EQ(ZV_OK, add(agg, 7, 1));
    const ZV_handle plain_ch = tx_channel(5);
    const ZV_handle type4 = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 4, 0, kAgg);
    const ZV_handle other_node = zvi::handle_make(ZVI_HANDLE_QNODE, 3, 0, kBpressureNode);
    struct Row {
        const char *what;
        ZV_handle h;
        ZV_U16 target;
        ZV_U8 list;
        ZV_U32 low, high;
        ZV_U32 error;
    };
    // Each row breaks two rules at once, and the error tells which is checked first. The channel
    // row has its mark set and a low threshold of 65 above a high of 64; ZV_ERR_CHANNEL means the
    // mark was looked at first.
    const Row rows[] = {
        {"queue node: the target before the node", other_node, 255, 0, 16, 64, ZV_ERR_BP_INVALID_CONFIG},
        {"channel: the target before the record", plain_ch, 0xFFFF, 0, 16, 64, ZV_ERR_BP_INVALID_CONFIG},
        {"channel: the list before the record", plain_ch, 1, 2, 16, 64, ZV_ERR_BP_INVALID_CONFIG},
        {"channel: its mark before the thresholds", ch, 11, 0, 65, 64, ZV_ERR_CHANNEL},
        {"aggregation: the thresholds before its type", type4, 7, 0, 65, 64, ZV_ERR_BP_CHANNEL_CONFIG},
        {"aggregation: the thresholds before its mark", agg, 7, 0, 0, 0xFFFFFFFFu, ZV_ERR_BP_CHANNEL_CONFIG},
    };
    zdrv_test::ErrorCapture errors;
    for (const Row &r : rows)
        EXPECT_EQ(err(r.error), add(r.h, r.target, r.list, r.low, r.high)) << r.what;
}

TEST_F(BackPressure, QueueNodes)
{
    up(config(2));
    const ZV_handle n = qnode(512);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_BP_QNODE_CONFIG), add(n, 1, 0, 7, 64)) << "low threshold below 8";
    EXPECT_EQ(err(ZV_ERR_BP_QNODE_CONFIG), add(n, 1, 0, 16, 513)) << "above the node's buffers";
    // 16 / 8 and 20 / 8 both give 2, and the table stores only these eighths, so the two
    // thresholds would be the same.
    EXPECT_EQ(err(ZV_ERR_BP_QNODE_CONFIG), add(n, 1, 0, 16, 20)) << "same eighths";
    EXPECT_EQ(err(ZV_ERR_BP_INVALID_CONFIG), add(n, 255));
    EXPECT_EQ(err(ZV_ERR_QNODE), add(zvi::handle_make(ZVI_HANDLE_QNODE, 3, 0, kBpressureNode), 1));
    // A high threshold equal to the node's 512 buffers is still accepted; 513 was refused above.
    ASSERT_EQ(ZV_OK, add(n, 0x42, 0, 16, 512));
    // 16 / 8 = 2 goes in the upper half and 512 / 8 = 64, or 0x40, in the lower.
    EXPECT_EQ(0x00020040u, zvl_be_load32(global() + 16)) << "low / 8, high / 8";
    EXPECT_EQ(0x09014200u, qnode_word(0)) << "FIFO, last, target";
    EXPECT_EQ(err(ZV_ERR_QNODE), add(n, 0x42)) << "already in the list";

    /* The sampled state is the FIFO's fill count. */
    ZV_bp_get_cmd cmd{n};
    ZV_U32 v = 0;
    ASSERT_EQ(ZV_OK, ZV_BpressureGet(&cmd, &v));
    EXPECT_EQ(0u, v);
    cmd.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, 1);
    EXPECT_EQ(err(ZV_ERR_BP_INVALID_CONFIG), ZV_BpressureGet(&cmd, &v));
    EXPECT_EQ(0xFFFFFFFFu, v);

    ASSERT_EQ(ZV_OK, ZV_BPressureDelete(0x8C000000u, n));
    // The delete sets only the empty bit, turning flag byte 01 into 03; FIFO 9 and target 0x42
    // stay in the word.
    EXPECT_EQ(0x09034200u, qnode_word(0)) << "empty and last";
    EXPECT_EQ(err(ZV_ERR_QNODE), ZV_BPressureDelete(0x8C000000u, n));
}

TEST_F(BackPressure, AFullQueueNodeListIsRefused)
{
    up(config(1));
    // TearDown restores only the node laid by qnode(), so this test saves and restores the second
    // record itself.
    ZVI_qnode_record *second = zvi::find<zvi::slot::QNode>(0, kBpressureNode + 1);
    ASSERT_NE(nullptr, second);
    const ZVI_qnode_record saved = *second;
    ASSERT_EQ(ZV_OK, add(qnode(512), 1));
    *second = *node_;
    zdrv_test::ErrorCapture errors;
    // The copied record makes the second node valid, so the refusal comes from the list's single
    // place being taken. EXPECT lets the restore below run even if this check fails.
    EXPECT_EQ(err(ZV_ERR_BP_INVALID_CONFIG), add(zvi::handle_make(ZVI_HANDLE_QNODE, 2, 0, kBpressureNode + 1), 2));
    *second = saved;
}

TEST_F(BackPressure, WithoutASystem)
{
    up(config(), false);
    zdrv_test::ErrorCapture errors;
    // The channel is properly bound ECN-G, so the missing system is the only reason for the
    // refusal.
    EXPECT_EQ(err(ZV_ERR_BP_REGISTRY_NOT_INIT), add(ecng(1), 1));
    EXPECT_EQ(err(ZV_ERR_BP_REGISTRY_NOT_INIT), ZV_BPressureDelete(0x8C000000u, tx_channel(1)));
    const ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(0);
    for (ZV_U32 r = 0; r < tgu->request_count; r++)
        EXPECT_NE(std::string("back pressure_timeout"), tgu->request[r].name);
}

} // namespace
