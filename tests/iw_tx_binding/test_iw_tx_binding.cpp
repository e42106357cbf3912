// Transmit bindings through QAT entries of the interworking host group:
// what a plain, ECN-G and WRED binding writes, what a modify may change, the
// refusals (which leave the entry and the channel's mark as they were), the
// PQ block's count, the WRED statistics blocks and counters, and the queue
// counter that ZV_ChannelQDepth reads.
#define ZVI_SOURCE "../tests/iw_tx_binding/test_iw_tx_binding"
#include <cstring>
#include <vector>

#include "iw_tx_binding/binding_fixture.h"
#include "zdrv_channel.h"
#include "core/zvi_packet_tables.h"

namespace {

using Words = std::array<ZV_U32, 8>;
constexpr ZV_U32 kTxAll = 0xFFFFFFFFu;

ZV_tx_binding plain(ZV_U32 threshold, ZV_U8 single = 0)
{
    ZV_tx_binding c{};
    c.single_flow = single;
    c.max_threshold = threshold;
    return c;
}

ZV_tx_binding wred(ZV_U8 profile, ZV_U8 code, ZV_U8 statistics = 1)
{
    ZV_tx_binding c{};
    c.statistics = statistics;
    c.congestion_profile = profile;
    c.threshold_code = code;
    return c;
}

class TxBinding : public BindingTest {};

TEST_F(TxBinding, PlainBindingWritesTheHierarchicalChannelsEntry)
{
    bring_up();
    const ZV_handle ch = tx_channel(2);
    on_device(ch, 3);
    tx_record(ch).ftd_set[ZVI_CH_FTD_PKT] = {0x00123400u, 0x00123440u, nullptr};
    for (ZV_U32 w = 0; w < 8; w++)
        zvl_be_store32(qat(2) + 4 * w, 0xA5A5A5A5u);
    ZV_tx_binding c = plain(0xFF, 1);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &c));
    const Words w = qat_words(2);
    EXPECT_EQ(1u, w[0]) << "queue word";
    EXPECT_EQ(0x00123400u, w[1]) << "the channel's descriptor";
    EXPECT_EQ(0x00123440u, w[2]) << "and its extension";
    EXPECT_EQ(0xFF00u, w[3]) << "threshold x 256";
    EXPECT_EQ(0u, w[4]);
    EXPECT_EQ(0u, w[5]);
    EXPECT_EQ(0xA5A50000u, w[6]) << "bytes 24-25 untouched, no shaping word";
    EXPECT_EQ(0x00004000u, w[7]) << "single flow only";
    EXPECT_TRUE(tx_record(ch).state & ZVI_CH_STATE_PQ_COUNT) << "marked bound";
    EXPECT_EQ(ZVI_TX_DROP_PLAIN, tx_record(ch).drop_mode);

    /* The largest threshold, and one past it (refused before anything). */
    const ZV_handle other = tx_channel(3);
    ZV_tx_binding top = plain(0x7FFFF);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(other, ZV_IW_TX_BINDING_PLAIN, &top));
    EXPECT_EQ(0x7FFFF00u, qat_words(3)[3]);
    const ZV_handle third = tx_channel(4);
    const Words before = qat_words(4);
    ZV_tx_binding over = plain(ZV_IW_TX_THRESHOLD_LIMIT);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE), ZV_IwTxBindingCreate(third, ZV_IW_TX_BINDING_PLAIN, &over));
    EXPECT_EQ(before, qat_words(4));
    EXPECT_FALSE(tx_record(third).state & ZVI_CH_STATE_PQ_COUNT);
}

/* A packet channel's second queue word follows its device's DCI mode (the
   device's mode byte): a device with one gives the channel's flow word (its
   descriptor's extension), a device without one (single flow, or no device
   record) gives 0 and refuses a single-flow binding before anything is
   written or marked. */
TEST_F(TxBinding, TheSecondQueueWordFollowsTheDevicesDciMode)
{
    bring_up();
    struct Case {
        const char *what;
        int flow_mode; /* -1: no device record */
        ZV_U8 single;
        ZV_U32 error, second;
    } const cases[] = {
        {"hierarchical device", 3, 1, 0, 0x00123440u},
        {"multi-flow device", 1, 1, 0, 0x00123440u},
        {"single-flow device", 0, 0, 0, 0},
        {"single-flow device, single-flow binding", 0, 1, ZV_ERR_DCI_MODE_INCOMPATIBLE_WITH_SINGLE_FLOWMODE_CH, 0},
        {"no device, single-flow binding", -1, 1, ZV_ERR_DCI_MODE_INCOMPATIBLE_WITH_SINGLE_FLOWMODE_CH, 0},
    };
    ZV_U32 k = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZV_handle ch = tx_channel(k);
        if (c.flow_mode >= 0)
            on_device(ch, static_cast<ZV_U8>(c.flow_mode), k);
        tx_record(ch).ftd_set[ZVI_CH_FTD_PKT] = {0x00123400u, 0x00123440u, nullptr};
        const Words before = qat_words(k);
        ZV_tx_binding cfg = plain(0x10, c.single);
        zdrv_test::ErrorCapture errors;
        if (c.error) {
            EXPECT_EQ(err(c.error), ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &cfg));
            EXPECT_EQ(before, qat_words(k));
            EXPECT_FALSE(tx_record(ch).state & ZVI_CH_STATE_PQ_COUNT) << "not marked bound";
        } else {
            ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &cfg));
            EXPECT_EQ(0x00123400u, qat_words(k)[1]);
            EXPECT_EQ(c.second, qat_words(k)[2]);
        }
        k++;
    }
}

TEST_F(TxBinding, RefusalsLeaveEntryMarkAndLockAsTheyWere)
{
    bring_up();
    const ZV_handle ch = tx_channel(1);
    ZV_tx_binding c = plain(8);
    ZV_tx_binding_fmu f{4};
    const ZV_handle not_iw = tx_channel(2);
    tx_record(not_iw).mode_word = 0;
    struct Case {
        const char *what;
        ZV_handle channel;
        ZV_U32 type;
        void *config;
        ZV_U32 error;
    };
    const Case cases[] = {
        {"type 10", ch, 10, &c, ZV_ERR_BAD_TX_BINDING_TYPE},
        {"no configuration", ch, ZV_IW_TX_BINDING_PLAIN, nullptr, ZV_ERR_CONFIG},
        {"a receive channel", zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, 22, 0, 1), 0, &c, ZV_ERR_HANDLE},
        {"MCP on a channel that is not fast", ch, ZV_IW_TX_BINDING_MCP, &f, ZV_ERR_HANDLE},
        {"a channel not made for interworking", not_iw, ZV_IW_TX_BINDING_PLAIN, &c, ZV_ERR_NOT_IW_CHANNEL},
        {"CESoP on a channel that is not a PWE3 channel", ch, ZV_IW_TX_BINDING_CESOP, &c, ZV_ERR_ZDRV},
    };
    for (const Case &k : cases) {
        const Words before = qat_words(1);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(k.error), ZV_IwTxBindingCreate(k.channel, k.type, k.config)) << k.what;
        EXPECT_EQ(1u, errors.size()) << k.what;
        EXPECT_EQ(before, qat_words(1)) << k.what;
        EXPECT_FALSE(tx_record(ch).state & ZVI_CH_STATE_PQ_COUNT) << k.what;
        EXPECT_FALSE(tx_record(not_iw).state & ZVI_CH_STATE_PQ_COUNT) << k.what;
    }
    /* The lock was given back on every path: a binding goes through. */
    EXPECT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &c));
    /* Modify refuses what create refuses, and types it has no worker for. */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_IwTxBindingModify(ch, 0x4, ZV_IW_TX_BINDING_PLAIN, nullptr));
    EXPECT_EQ(err(ZV_ERR_BAD_TX_BINDING_TYPE), ZV_IwTxBindingModify(ch, 0x4, ZV_IW_TX_BINDING_FAST_AND_QAT, &c));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_IwTxBindingModify(ch, 0x4, ZV_IW_TX_BINDING_MCP, &f));
}

TEST_F(TxBinding, ModifyChangesOnlyWhatItsMaskNames)
{
    bring_up();
    const ZV_handle ch = tx_channel(1);
    on_device(ch, 3);
    ZV_tx_binding c = plain(0x40, 1);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &c));
    zvi::qat::Word7::flags.update(qat(1), 0x4000 | 0x1000 | 0x0800);
    const Words before = qat_words(1);

    /* Mask 0x10: flag 0x1000 follows the (absent) statistics choice; nothing else. */
    ZV_tx_binding other = plain(0x7000, 0);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingModify(ch, ZV_IW_TX_BIND_MOD_STATISTICS, ZV_IW_TX_BINDING_PLAIN, &other));
    Words expect = before;
    expect[7] = 0x4000 | 0x0800;
    EXPECT_EQ(expect, qat_words(1));

    /* Threshold and single flow: bytes 12-15 and flag 0x4000. */
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingModify(ch, ZV_IW_TX_BIND_MOD_THRESHOLD | ZV_IW_TX_BIND_MOD_SINGLE_FLOW,
                                          ZV_IW_TX_BINDING_PLAIN, &other));
    expect[3] = 0x700000;
    expect[7] = 0x0800;
    EXPECT_EQ(expect, qat_words(1));
}

/* Every bit set is a modify of every field, not a second create: bytes 0-3
   are the firmware's queue counter once the channel is bound, and stay. */
TEST_F(TxBinding, AnAllOnesModifyKeepsTheFirmwaresQueueCounter)
{
    bring_up();
    const ZV_handle ch = tx_channel(1);
    on_device(ch, 3);
    ZV_tx_binding c = plain(0x40, 1);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &c));
    zvl_be_store32(qat(1), 5); /* five frames queued, as the firmware counts them */

    ZV_tx_binding other = plain(0x70, 0);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingModify(ch, 0xFFFFFFFFu, ZV_IW_TX_BINDING_PLAIN, &other));
    EXPECT_EQ(5u, qat_words(1)[0]);
    EXPECT_EQ(0x7000u, qat_words(1)[3]) << "the threshold x 256";
    EXPECT_EQ(0u, qat_flags(1) & 0x4000) << "single flow off";
}

/* A modify changes the binding a channel has and never makes one: on a
   channel never bound every discipline's modify is refused before a QAT word,
   the bound mark, the PQ count, the drop mode or a statistics block is
   touched; once bound, the same modifies go through and count nothing. */
TEST_F(TxBinding, AModifyNeedsABindingAndNeverMakesOne)
{
    bring_up();
    const ZV_handle block = pq_block();
    const ZV_handle ch = tx_channel(1);
    on_device(ch, 3);
    tx_record(ch).pq_counter = block;
    tx_record(ch).drop_mode = 0x5A;
    for (ZV_U32 w = 0; w < 8; w++)
        zvl_be_store32(qat(1) + 4 * w, 0xA5A5A5A5u);
    const ZV_U32 free_block = ZVI_RegistryWredStatBlockGet(0)->first;
    ZV_tx_binding c = plain(0x10);
    ZV_tx_binding w = wred(3, 2);
    struct Row {
        const char *what;
        ZV_U32 type;
        ZV_tx_binding *config;
    };
    const Row rows[] = {
        {"plain", ZV_IW_TX_BINDING_PLAIN, &c},
        {"ECN-G", ZV_IW_TX_BINDING_ECNG, &c},
        {"WRED", ZV_IW_TX_BINDING_WRED, &w},
        {"WRED with statistics", ZV_IW_TX_BINDING_WRED_STATS, &w},
    };
    const Words before = qat_words(1);
    for (const Row &r : rows)
        for (const ZV_U32 mask : {ZV_IW_TX_BIND_MOD_THRESHOLD, ZV_IW_TX_BIND_MOD_QUEUE, kTxAll}) {
            SCOPED_TRACE(testing::Message() << r.what << " mask " << std::hex << mask);
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZV_IwTxBindingModify(ch, mask, r.type, r.config));
            EXPECT_EQ(before, qat_words(1));
            EXPECT_FALSE(tx_record(ch).state & ZVI_CH_STATE_PQ_COUNT);
            EXPECT_EQ(0u, pq_entry(block).bound);
            EXPECT_EQ(0x5Au, tx_record(ch).drop_mode);
            EXPECT_EQ(0u, tx_record(ch).wred_index);
            EXPECT_EQ(free_block, ZVI_RegistryWredStatBlockGet(0)->first);
        }

    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &c));
    for (const Row &r : rows)
        for (const ZV_U32 mask : {ZV_IW_TX_BIND_MOD_THRESHOLD, ZV_IW_TX_BIND_MOD_QUEUE, kTxAll}) {
            SCOPED_TRACE(testing::Message() << r.what << " mask " << std::hex << mask);
            EXPECT_EQ(ZV_OK, ZV_IwTxBindingModify(ch, mask, r.type, r.config));
            EXPECT_TRUE(tx_record(ch).state & ZVI_CH_STATE_PQ_COUNT);
            EXPECT_EQ(1u, pq_entry(block).bound);
        }
}

TEST_F(TxBinding, ThePqBlockCountsAChannelOnce)
{
    bring_up();
    const ZV_handle block = pq_block();
    const ZV_handle ch = tx_channel(1);
    tx_record(ch).pq_counter = block;
    ZV_tx_binding c = plain(0x10);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &c));
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingModify(ch, 0x4, ZV_IW_TX_BINDING_PLAIN, &c));
    {
        zdrv_test::ErrorCapture fmu;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CES_SHAPING_IW_TX_FUNC),
                  ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_FAST_AND_QAT, &c))
            << "type 9 is for CES-shaped channels";
        tx_record(ch).packet_mode |= 0x20000u; /* the CES-shaping flag of a shaped Ethernet channel */
        ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_FAST_AND_QAT, &c))
            << "its FMU step fails, the QAT binds";
    }
    EXPECT_EQ(1u, pq_entry(block).bound);

    /* A first binding refused after the channel was marked gives the count
       back: a fast channel whose FMU has no flow for it. */
    const ZV_handle fast = tx_channel(2, ZVI_CH_ENET);
    tx_record(fast).pq_counter = block;
    tx_record(fast).packet_mode = ZVI_CH_FAST;
    zdrv_test::ErrorCapture errors;
    EXPECT_TRUE(ZV_ERROR_P(ZV_IwTxBindingCreate(fast, ZV_IW_TX_BINDING_PLAIN, &c)));
    EXPECT_EQ(1u, pq_entry(block).bound);
    EXPECT_FALSE(tx_record(fast).state & ZVI_CH_STATE_PQ_COUNT);
    /* Nor a drop mode: the block's channels bound so far went through their
       QAT alone, and a refused FMU binding chooses none (10: not chosen). */
    EXPECT_EQ(10u, pq_entry(block).kind);

    /* The channel's delete gives the count back through the interworking row. */
    EXPECT_EQ(ZV_OK, ZVI_IwPQChCounterDecrement(block));
    EXPECT_EQ(0u, pq_entry(block).bound);
}

TEST_F(TxBinding, EcngBindingKeepsItsThresholdAndCounterFlag)
{
    bring_up();
    const ZV_handle ch = tx_channel(1);
    ZV_tx_binding c = plain(0x123456);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_ECNG, &c));
    EXPECT_EQ(0x123456u, qat_words(1)[3]) << "written as given";
    EXPECT_EQ(ZVI_TX_DROP_ECNG, tx_record(ch).drop_mode);
    EXPECT_EQ(0x2000u, qat_flags(1) & 0x2000);

    /* With flag 0x2000 the queue depth is bytes 24-27, else bytes 0-3. */
    zvi::qat::Word6::store(qat(1), 9);
    zvi::qat::Queue::store(qat(1), 7);
    ZV_U32 depth = 0;
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(ch, &depth));
    EXPECT_EQ(9u, depth);
    zvi::qat::Word7::ecn.update(qat(1), 0);
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(ch, &depth));
    EXPECT_EQ(7u, depth);
}

TEST_F(TxBinding, WredBindingTakesAStatisticsBlockUntilNoneIsLeft)
{
    bring_up(2);
    ZV_tx_binding c = wred(7, 3);
    const ZV_handle a = tx_channel(1), b = tx_channel(2), d = tx_channel(3);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(a, ZV_IW_TX_BINDING_WRED_STATS, &c));
    const Words w = qat_words(1);
    EXPECT_EQ(1u, w[0]);
    EXPECT_EQ(3u * 2048 << 16, w[3]) << "the threshold code x 2048 in bytes 12-13";
    EXPECT_EQ(tx_record(a).wred_index, w[4]) << "the block's offset";
    EXPECT_NE(0u, w[4]);
    EXPECT_EQ(0x8000u | 0x1000 | 0x0100 | 7, w[7]);
    EXPECT_EQ(0x2u, tx_record(a).flags & 0x2u);
    EXPECT_EQ(ZVI_TX_DROP_WRED, tx_record(a).drop_mode);

    /* Type 1 never counts; it still holds a block for the firmware. */
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(b, ZV_IW_TX_BINDING_WRED, &c));
    EXPECT_EQ(0u, qat_flags(2) & 0x1000);
    EXPECT_NE(tx_record(a).wred_index, tx_record(b).wred_index);

    const Words before = qat_words(3);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_NO_FREE_STAT_TABLE), ZV_IwTxBindingCreate(d, ZV_IW_TX_BINDING_WRED_STATS, &c));
    EXPECT_EQ(before, qat_words(3));
    EXPECT_FALSE(tx_record(d).state & ZVI_CH_STATE_PQ_COUNT);
    EXPECT_EQ(0u, tx_record(d).flags & 0x2u);

    /* A deleted channel's block goes back to the head: the next binding takes it. */
    const ZV_U32 given = tx_record(b).wred_index;
    ASSERT_EQ(ZV_OK, ZVI_IwWredEntryFree(0, given));
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(d, ZV_IW_TX_BINDING_WRED_STATS, &c));
    EXPECT_EQ(given, tx_record(d).wred_index);
}

TEST_F(TxBinding, WredNeedsItsTableAndFirmware)
{
    bring_up();
    const ZV_handle ch = tx_channel(1);
    ZV_tx_binding c = wred(1, 1);
    zdrv_test::ErrorCapture errors;
    g_->iw_modes &= ~kWredTable;
    EXPECT_EQ(err(ZV_ERR_IW_MCPT_NOT_ALLOCATED), ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_WRED, &c));
    g_->iw_modes |= kWredTable;
    feature(46, false);
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_WRED, &c));
    feature(46, true);
    EXPECT_FALSE(tx_record(ch).state & ZVI_CH_STATE_PQ_COUNT);

    /* A modify of the single-flow flag is refused on a hardware WRED flow. */
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_WRED, &c));
    tx_record(ch).flags2 |= 0x8;
    EXPECT_EQ(err(ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED_FOR_HW_WRED),
              ZV_IwTxBindingModify(ch, ZV_IW_TX_BIND_MOD_SINGLE_FLOW, ZV_IW_TX_BINDING_WRED, &c));
    /* Profile and hardware-flow flag by modify. */
    tx_record(ch).flags2 = 0;
    ZV_tx_binding p = wred(0x15, 1);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingModify(ch, ZV_IW_TX_BIND_MOD_PROFILE | ZV_IW_TX_BIND_MOD_HW_SET,
                                          ZV_IW_TX_BINDING_WRED, &p));
    EXPECT_EQ(0x8000u | 0x0100 | 0x0020 | 0x15, qat_flags(1));
}

TEST_F(TxBinding, WredStatisticsAccumulateAcrossWraps)
{
    bring_up();
    const ZV_handle ch = tx_channel(1);
    ZV_tx_binding c = wred(2, 0);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_WRED_STATS, &c));
    const uintptr_t block = g_->wred_stat_block.host_offset + tx_record(ch).wred_index;
    const auto word = [&](ZV_U32 g, ZV_U32 k) { return block + 4 * (8 * g + k); };

    ZV_iw_wred_stat s{};
    zvl_be_store32(word(7, 5), 0xFFFFFFF0u);
    zvl_be_store32(word(0, 0), 3);
    zvl_be_store32(word(1, 6), 99); /* words 6-7 of a group count nothing */
    ASSERT_EQ(ZV_OK, ZV_IwWredStatistics(ch, &s));
    EXPECT_EQ(0u, s.counter[47][0]);
    EXPECT_EQ(0xFFFFFFF0u, s.counter[47][1]);
    EXPECT_EQ(3u, s.counter[0][1]);
    zvl_be_store32(word(7, 5), 0x10);
    ASSERT_EQ(ZV_OK, ZV_IwWredStatistics(ch, &s));
    EXPECT_EQ(1u, s.counter[47][0]) << "0xFFFFFFF0 -> 0x10 adds 0x20";
    EXPECT_EQ(0x10u, s.counter[47][1]);
    for (ZV_U32 k = 6; k < 12; k++)
        EXPECT_EQ(0u, s.counter[k][1]) << k;

    /* Reset: the record zeroed, the block cleared, counting on again. */
    ASSERT_EQ(ZV_OK, ZV_IwWredStatisticsReset(ch, &s));
    EXPECT_EQ(0u, zvl_be_load32(word(7, 5)));
    EXPECT_EQ(0x1000u, qat_flags(1) & 0x1000);
    EXPECT_EQ(0u, s.counter[47][1]);

    /* A channel without statistics. */
    const ZV_handle plain_ch = tx_channel(2);
    ZV_tx_binding p = plain(4);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(plain_ch, ZV_IW_TX_BINDING_PLAIN, &p));
    std::memset(&s, 0xAB, sizeof s);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_NO_WRED_STAT), ZV_IwWredStatisticsReset(plain_ch, &s));
    EXPECT_EQ(0u, s.counter[0][0]);
    EXPECT_EQ(0u, s.counter[47][1]);
    EXPECT_EQ(err(ZV_ERR_WRED_STAT_NOT_ALLOCATED), ZV_IwWredStatistics(plain_ch, &s));
}

TEST_F(TxBinding, WithoutStatisticsBlocksAWredBindingNeverCounts)
{
    bring_up(0);
    const ZV_handle ch = tx_channel(1);
    ZV_tx_binding c = wred(3, 2, 1);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_WRED_STATS, &c));
    EXPECT_EQ(0u, qat_flags(1) & 0x1000);
    EXPECT_EQ(0u, tx_record(ch).flags & 0x2u);
    EXPECT_EQ(0u, qat_words(1)[4]);
}

} // namespace

namespace {

/* The channel's shaping in its entry's flags: the group link of an HDLC or
   Ethernet channel over a shaping group (0x0040), the device-shaped rate of
   a serial channel of port groups 5-6 (0x0080) and the own rate of a port
   group 0 channel (0x0800), each with its shaping word, by binding type. */
class TxBindingShaping : public BindingTest {
protected:
    /* Host-group record k laid out as a channel of port group `group`, of
       type `subtype`, its QAT entry in a table of our own for that group. */
    ZV_handle channel_in_group(ZV_U32 k, ZV_U32 group, ZV_U32 subtype)
    {
        const ZV_handle ch = tx_channel(k, subtype);
        ZVI_channel_record &r = tx_record(ch);
        r.state = (r.state & ~(0x3Fu << ZVI_CH_STATE_GROUP_SHIFT)) | group << ZVI_CH_STATE_GROUP_SHIFT;
        saved_ = groups()[group];
        saved_group_ = group;
        const ZV_U32 position = zvi::handle_index(ch) - tx().group[group].base;
        table_.assign((position + 1) * 32, 0);
        groups()[group].qat = reinterpret_cast<uintptr_t>(table_.data());
        groups()[group].tx_channels = position + 1;
        entry_ = groups()[group].qat + position * 32;
        return ch;
    }
    void TearDown() override
    {
        if (saved_group_ != kNone)
            groups()[saved_group_] = saved_;
        BindingTest::TearDown();
    }
    static constexpr ZV_U32 kNone = 0xFFFFFFFFu;
    std::vector<ZV_U8> table_;
    uintptr_t entry_ = 0;
    ZVI_port_group saved_{};
    ZV_U32 saved_group_ = kNone;
};

TEST_F(TxBindingShaping, GroupLinkOfAChannelOverAShapingGroup)
{
    bring_up(0); /* WRED without statistics blocks: any number of bindings */
    struct Case {
        const char *what;
        ZV_U32 subtype;
        bool over_group;
        ZV_U32 ftd;
        ZV_U32 flag;
    };
    const Case cases[] = {
        {"Ethernet, linked by its FTD", ZVI_CH_ENET, true, 0x00123400u, 0x0040},
        {"HDLC, linked by its FTD", ZVI_CH_HDLC, true, 0x00123400u, 0x0040},
        {"a hardware-mode group: no link", ZVI_CH_ENET, true, 0xFFFFFFFFu, 0},
        {"not over a group", ZVI_CH_ENET, false, 0x00123400u, 0},
        {"another type over a group", ZVI_CH_L2_CODE, true, 0x00123400u, 0},
    };
    ZV_U32 k = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (ZV_U32 type : {ZV_IW_TX_BINDING_PLAIN, ZV_IW_TX_BINDING_WRED_STATS}) {
            const ZV_handle ch = tx_channel(k, c.subtype);
            ZVI_channel_record &r = tx_record(ch);
            if (c.over_group)
                r.packet_mode |= ZVI_PKT_FLAGS_SHAPING_GROUP;
            r.ftd_set[ZVI_CH_FTD_PKT].ftd = c.ftd;
            ZV_tx_binding cfg = type == ZV_IW_TX_BINDING_PLAIN ? plain(1) : wred(3, 0, 0);
            ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, type, &cfg)) << type;
            EXPECT_EQ(c.flag, qat_flags(k) & 0x00C0u) << type;
            k = k % 5 + 1;
        }
    }
}

TEST_F(TxBindingShaping, OwnRateAndDeviceShapingByPortGroupAndBindingType)
{
    bring_up(0);
    using q = zvi::qat::Word7;
    struct Case {
        const char *what;
        ZV_U32 group, subtype, shaping, type;
        ZV_U32 flags;    /* of 0x0880 */
        ZV_U32 word6;    /* bytes 24-27 */
        ZV_U32 word3;    /* bytes 12-15 */
    };
    const ZV_U32 P = ZV_IW_TX_BINDING_PLAIN, E = ZV_IW_TX_BINDING_ECNG, W = ZV_IW_TX_BINDING_WRED_STATS;
    const ZV_U32 own = ZVI_CH_SHAPE_OWN_RATE, dev = ZVI_CH_SHAPE_BY_DEVICE;
    /* rate word 0x0123, rate byte 0x56; plain threshold 1, ECN-G threshold 7, WRED code 2 */
    const Case cases[] = {
        {"group 0, own rate, plain: the rate word x 32", 0, ZVI_CH_ENET, own, P, 0x0800, 0x0123u * 32, 0x100},
        {"group 0, own rate, ECN-G: as one word", 0, ZVI_CH_ENET, own, E, 0x0800, 0x0123u * 32, 7},
        {"group 0, own rate, WRED: its high byte beside the code", 0, ZVI_CH_ENET, own, W, 0x0800, 0,
         (2u * 2048 | 0x0100) << 16},
        {"group 0, no own rate", 0, ZVI_CH_ENET, 0, P, 0, 0, 0x100},
        {"group 0 AAL5 through its device, plain: the rate byte x 32", 0, ZVI_CH_AAL5, dev, P, 0x0080, 0x56u * 32,
         0x100},
        {"group 0 AAL5 through its device, WRED: the flag only", 0, ZVI_CH_AAL5, dev, W, 0x0080, 0, 2u * 2048 << 16},
        {"group 5 HDLC through its device", 5, ZVI_CH_HDLC, dev, P, 0x0080, 0x56u * 32, 0x100},
        {"group 6 HDLC through its device and at its own rate: the device wins", 6, ZVI_CH_HDLC, dev | own, P, 0x0080,
         0x56u * 32, 0x100},
        {"group 5 Ethernet through a device: no rule", 5, ZVI_CH_ENET, dev, P, 0, 0, 0x100},
        {"group 5 at its own rate: group 0 only", 5, ZVI_CH_HDLC, own, P, 0, 0, 0x100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZV_handle ch = channel_in_group(1, c.group, c.subtype);
        ZVI_channel_record &r = tx_record(ch);
        r.tx_shaping = static_cast<ZV_U8>(c.shaping);
        r.rate_word = 0x0123;
        r.rate_byte = 0x56;
        ZV_tx_binding cfg = c.type == P ? plain(1) : c.type == E ? plain(7) : wred(3, 2, 0);
        ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, c.type, &cfg));
        EXPECT_EQ(c.flags, q::flags.load(entry_) & 0x0880u);
        EXPECT_EQ(c.word6, zvl_be_load32(entry_ + 24));
        EXPECT_EQ(c.word3, zvl_be_load32(entry_ + 12));
        groups()[saved_group_] = saved_;
        saved_group_ = kNone;
    }
}

TEST_F(TxBindingShaping, AWredModifyOfTheProfileKeepsTheOwnRateFlag)
{
    bring_up();
    const ZV_handle ch = channel_in_group(1, 0, ZVI_CH_ENET);
    tx_record(ch).tx_shaping = ZVI_CH_SHAPE_OWN_RATE;
    tx_record(ch).rate_word = 0x0100;
    ZV_tx_binding cfg = wred(3, 1, 0);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_WRED_STATS, &cfg));
    ASSERT_EQ(0x0800u, zvi::qat::Word7::flags.load(entry_) & 0x0800u);
    ZV_tx_binding other = wred(5, 1, 0);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingModify(ch, ZV_IW_TX_BIND_MOD_PROFILE, ZV_IW_TX_BINDING_WRED_STATS, &other));
    EXPECT_EQ(0x0800u | 5u, zvi::qat::Word7::flags.load(entry_) & 0x081Fu) << "the profile changes, the rate flag stays";
}

} // namespace
