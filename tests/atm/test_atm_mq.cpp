// Transmit channels of multi-queue blocks on the TDM port's ATM device: the
// block's shared CTD and the shaping every channel must match, high-speed
// components in the 128-byte block, a shaped multi-queue's QTD entries,
// the block enabled once, the last channel giving the descriptors back, the
// shaping modify of a block, and the give-back of a refused create.
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "core/host_io/zvi_host_send.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_mq.h"
#include "layer_2/atm/core/zvi_atm_mq.h"
#include "support/error_capture.h"
#include "zdrv_host_send.h"
#include "zdrv_iw_qos.h"
#include "zsim_zmm.h"

namespace {

namespace ctd = zvi::atm_ctd;

constexpr ZV_U32 kMqPlain = 1, kMqShaped = ZVI_MQ_KIND_SHAPED;

class AtmMqTest : public AtmChannelTest {
protected:
    ::testing::AssertionResult ready_mq(ZV_U16 qtds = 1)
    {
        Setup s;
        s.channels = 40;
        s.rings = 40;
        s.mq_blocks = 2;
        s.qtds = qtds;
        s.mq_ubr_plus = 2;
        return ready(s);
    }
    ZV_handle block(ZV_U32 kind) { return ZV_IwMQBlockCreate(port_handle(), 0, kind); }
    /* An AAL5 transmit channel on queue `queue` of `mq`, with shaping type and record. */
    ZV_ch_aal5 &on(ZV_handle mq, ZV_U8 queue, ZV_U8 type, const void *shaping)
    {
        // The VCI follows the number of records made so far, 50 for the first and 51 for the next,
        // so the channels of one test do not collide on a pair. The record is returned by
        // reference and keeps the shaping pointer, so the caller's shaping record must stay alive
        // through the create.
        ZV_ch_aal5 &c = aal5(1, static_cast<ZV_U16>(50 + aal5_.size()));
        c.mq_block = mq, c.mq_queue = queue, c.mq_weight = 7;
        c.shaping_type = type, c.shaping = shaping;
        return c;
    }
    static std::vector<ZV_U32> free_list(ZV_U32 which)
    {
        // Walks the list from its head and returns the offsets in list order, so front() is the
        // descriptor the next create takes. Comparing whole vectors shows that a descriptor came
        // back to its old place, not merely that the count is right. Index 3 selects the QTD list,
        // lower ones a CTD size.
        std::vector<ZV_U32> v;
        const ZVI_atm_desc_list &l = which == 3 ? atm()->qtd : atm()->ctd[which];
        for (const ZVI_atm_desc_node *n = l.head; n; n = n->next)
            v.push_back(n->offset);
        return v;
    }
    // Reads the block's driver record on chip 0. In it a ctd or qtd of 0 means that the block
    // holds none, which the tests use to see the descriptors go back.
    static ZVI_mq_block &mq_record(ZV_handle mq) { return zvi::find<zvi::slot::MultiQueue>(0)->blocks[zvi::handle_index(mq)]; }
    /* CTD enable commands (family 0x28 without the disable bit) the firmware received so far. */
    unsigned ctd_enables()
    {
        unsigned n = 0;
        // The command list grows over the whole test, so callers compare counts taken before and
        // after a step. The family sits in bits 24 to 30; masking with 0x7F leaves bit 31 out of
        // the comparison.
        for (const auto &c : tgu().host_commands())
            if (((c.command >> 24) & 0x7Fu) == 0x28 && (c.command & 0x00040000u) == 0)
                n++;
        return n;
    }
    ZV_atm_shaping_unshaped weight1_{1}, weight2_{2};
};

// The first channel takes a CTD with its extension for the block, and later channels join it.
// Joining requires the same shaping type and values. Here queue 0 opens the block, queue 5 joins
// with the same weight, and queue 2 is refused twice.
TEST_F(AtmMqTest, ChannelsOfABlockShareItsCtdAndItsShaping)
{
    ASSERT_TRUE(ready_mq());
    const ZV_handle mq = block(kMqPlain);
    ASSERT_FALSE(ZV_ERROR_P(mq)) << std::hex << mq;
    const auto free48 = free_list(ZVI_ATM_CTD_48);
    const auto free32 = free_list(ZVI_ATM_CTD_32);
    const ZV_handle a = create(1, ZV_CHANNEL_AAL5, &on(mq, 0, ZV_ATM_SHAPING_UNSHAPED, &weight1_));
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    ASSERT_EQ(std::vector<ZV_U32>{free48.front()}, ctds(a)) << "the block's CTD from the 48-byte list";
    EXPECT_EQ(free32, free_list(ZVI_ATM_CTD_32)) << "no CTD of its own";
    EXPECT_EQ(free48.front(), mq_record(mq).ctd);
    const uintptr_t at = ctd_host(free48.front());
    EXPECT_EQ(zvi::handle_index(a) & 0xFFFFu, ctd::Value::value.load(at)) << "the block's first queue: level 0";
    EXPECT_EQ(2u, ctd::Limits::mq_mark.load(at));
    EXPECT_EQ(0x000700FFu, ctd::ExtMode::load(at)) << "a plain block in scheduling mode 1";
    // The record has VPI 1 and VCI 50, so the header word is 0x00010032 shifted left by 4, that is
    // 0x00100320.
    EXPECT_EQ((1u << 16 | 50u) << 4, ctd::ExtHeader::load(at)) << "the header lives in the extension";
    EXPECT_EQ(7u << 16 | 7u, zvl_be_load32(tcpt(a) + 28)) << "and the TCPT carries the weight";
    EXPECT_EQ(ZVI_ATM_CH_MQ, zvi::ChipContext::of(0).find<zvi::slot::TxChannel>(zvi::handle_index(a))->state & ZVI_ATM_CH_MQ);

    const ZV_handle b = create(1, ZV_CHANNEL_AAL5, &on(mq, 5, ZV_ATM_SHAPING_UNSHAPED, &weight1_));
    ASSERT_FALSE(ZV_ERROR_P(b)) << std::hex << b;
    EXPECT_EQ(zvi::handle_index(a) + 5u, zvi::handle_index(b)) << "level 5 of the block's run";
    EXPECT_EQ(ctds(a), ctds(b)) << "the same CTD";
    EXPECT_EQ(std::vector<ZV_U32>(free48.begin() + 1, free48.end()), free_list(ZVI_ATM_CTD_48)) << "taken once";

    const ZV_atm_shaping_pcr cbr{1000, 0, -1};
    struct Case {
        const char *what;
        ZV_U8 type;
        const void *record;
    } mismatches[] = {
        {"another weight", ZV_ATM_SHAPING_UNSHAPED, &weight2_},
        {"another shaping type", ZV_ATM_SHAPING_CBR, &cbr},
    };
    // A refused join has to undo its own part and no more: the channel index reserved for queue 2
    // is released, but the CTD stays because the channels on queues 0 and 5 still send through it.
    for (const Case &c : mismatches) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_SHAPING_INCONSISTENCY_WITH_MQ), create(1, ZV_CHANNEL_AAL5, &on(mq, 2, c.type, c.record)))
            << c.what;
        EXPECT_EQ(0u, zvi::ChipContext::of(0).find<zvi::slot::TxChannel>(zvi::handle_index(a) + 2)->state)
            << c.what << ": the level is free again";
        EXPECT_EQ(free48.front(), mq_record(mq).ctd) << c.what << ": the block keeps its CTD";
    }
}

TEST_F(AtmMqTest, HighSpeedBlocksHoldAtMostThreeComponents)
{
    ASSERT_TRUE(ready_mq());
    shaped_wheels();
    const ZV_handle mq = block(kMqPlain);
    ASSERT_FALSE(ZV_ERROR_P(mq));
    // The refusal comes first, while the block has no CTD, so it also shows that a failed first
    // channel leaves ctd at 0. The accepted rows each delete their channel, which empties the
    // block for the next row.
    struct Case {
        ZV_U8 components;
        ZV_U32 code;
        ZV_U32 ctd_count;
        bool slot3_used;
    } cases[] = {
        {4, ZV_ERR_MQ_HI_SPEED_COMPONENT_LIMIT_EXCEEDED, 0, false},
        {3, ZV_OK, 3, true},
        {2, ZV_OK, 2, false},
    };
    for (const Case &c : cases) {
        const auto free128 = free_list(ZVI_ATM_CTD_128);
        ZV_atm_shaping_hi_speed hs{200000, 0, c.components, {}};
        zdrv_test::ErrorCapture errors;
        const ZV_handle ch = create(1, ZV_CHANNEL_AAL5, &on(mq, 1, ZV_ATM_SHAPING_HI_SPEED, &hs));
        if (c.code != ZV_OK) {
            EXPECT_EQ(err(c.code), ch) << int(c.components);
            EXPECT_EQ(free128, free_list(ZVI_ATM_CTD_128)) << int(c.components) << ": the block went back";
            EXPECT_EQ(0u, mq_record(mq).ctd);
            continue;
        }
        ASSERT_FALSE(ZV_ERROR_P(ch)) << int(c.components) << std::hex << ch;
        ASSERT_EQ(std::vector<ZV_U32>{free128.front()}, ctds(ch)) << "from the 128-byte list";
        EXPECT_EQ(c.ctd_count, ctx(ch).ctd_count);
        const uintptr_t at = ctd_host(free128.front());
        EXPECT_EQ(3u, ctd::Limits::mq_mark.load(at));
        EXPECT_EQ(3u, ctd::Limits::mq_mark.load(at + 64)) << "the second component";
        // The components sit at offsets 0, 64 and 96 of the 128-byte block. With two components
        // the work word at 96 has to hold the unused-slot mark; with three it must hold something
        // else.
        EXPECT_EQ(c.slot3_used, ctd::Work::load(at + 96) != ZVI_CTD_UNUSED_SLOT) << int(c.components);
        ZV_U32 offsets[3] = {};
        EXPECT_EQ(c.ctd_count, ZVI_AtmMqCtds(0, &ctx(ch), offsets));
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        EXPECT_EQ(free128.size(), free_list(ZVI_ATM_CTD_128).size()) << "the last channel gives the block back";
    }
}

TEST_F(AtmMqTest, AShapedBlockGivesEachQueueItsQtdEntry)
{
    ASSERT_TRUE(ready_mq());
    mq_wheels();
    const ZV_handle mq = block(kMqShaped);
    ASSERT_FALSE(ZV_ERROR_P(mq)) << std::hex << mq;
    {
        zdrv_test::ErrorCapture errors;
        const auto free48 = free_list(ZVI_ATM_CTD_48);
        // In a shaped block each queue brings its own mq_shaping record besides the shaping of the
        // block. on() sets none, so this create has no rate for queue 3 and is refused.
        EXPECT_EQ(err(ZV_ERR_BAD_MQ_SHAPING_PARAMS),
                  create(1, ZV_CHANNEL_AAL5, &on(mq, 3, ZV_ATM_SHAPING_UNSHAPED, &weight1_)));
        EXPECT_EQ(free48, free_list(ZVI_ATM_CTD_48)) << "refused before the CTD is taken";
    }
    const auto qtds = free_list(3);
    ASSERT_EQ(1u, qtds.size());
    ZV_atm_mq_shaping_pcr pcr{1000, 0, {}, 0};
    ZV_ch_aal5 &c3 = on(mq, 3, ZV_ATM_SHAPING_UNSHAPED, &weight1_);
    c3.mq_shaping = &pcr;
    const ZV_handle ch3 = create(1, ZV_CHANNEL_AAL5, &c3);
    ASSERT_FALSE(ZV_ERROR_P(ch3)) << std::hex << ch3;
    ASSERT_NE(nullptr, ctx(ch3).qtd);
    EXPECT_EQ(qtds.front(), ctx(ch3).qtd->offset);
    EXPECT_EQ(qtds.front(), mq_record(mq).qtd);
    const uintptr_t block_at = ctd_host(ctds(ch3)[0]);
    EXPECT_EQ(0x000F00FFu, ctd::ExtMode::load(block_at));
    EXPECT_EQ(qtds.front(), ctd::ExtQtd::load(block_at)) << "the extension names the QTD";
    // The entry of queue q starts 24 * q bytes into the QTD, so queue 3 is at 72. Byte 12 of the
    // entry holds the queue's bit counted from the top: 0x80 >> 3 is 0x10 here, and queue 0, whose
    // entry is at offset 0, has 0x80.
    const uintptr_t e = atm()->qtd.host_offset + qtds.front() + 72;
    EXPECT_EQ(0x10u, zvl_be_load8(e + 12)) << "queue 3's bit";
    EXPECT_EQ(1u, (zvl_be_load32(e + 12) >> 18) & 1u);
    EXPECT_EQ(ctds(ch3)[0] + 32u, zvl_be_load32(e + 4)) << "the block's extension";
    EXPECT_NE(0u, zvl_be_load16(e + 16)) << "the increment";

    ZV_ch_aal5 &c0 = on(mq, 0, ZV_ATM_SHAPING_UNSHAPED, &weight1_);
    c0.mq_shaping = &pcr;
    const ZV_handle ch0 = create(1, ZV_CHANNEL_AAL5, &c0);
    ASSERT_FALSE(ZV_ERROR_P(ch0)) << std::hex << ch0;
    EXPECT_EQ(ctx(ch3).qtd, ctx(ch0).qtd) << "one QTD for the block";
    EXPECT_EQ(0x80u, zvl_be_load8(atm()->qtd.host_offset + qtds.front() + 12)) << "queue 0's entry";

    /* The last channel gives both back; the block can go then. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch3));
    EXPECT_TRUE(free_list(3).empty()) << "the second-to-last keeps the QTD";
    EXPECT_NE(0u, mq_record(mq).ctd);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_MQ_BLOCK_STILL_IN_USE), ZV_IwMQBlockDelete(mq));
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch0));
    EXPECT_EQ(qtds, free_list(3));
    EXPECT_EQ(0u, mq_record(mq).ctd);
    EXPECT_EQ(0u, mq_record(mq).qtd);
    EXPECT_EQ(ZV_OK, ZV_IwMQBlockDelete(mq));
}

// The CTD and the QTD come from separate lists, so a create can get the first and fail on the
// second. Whatever was taken must be returned in that case: the 48-byte list reads as before, the
// record shows no CTD and the block can be deleted.
TEST_F(AtmMqTest, ARefusedFirstChannelGivesTheBlocksCtdBack)
{
    ASSERT_TRUE(ready_mq(0)); /* no QTD to take */
    mq_wheels();
    const ZV_handle mq = block(kMqShaped);
    ASSERT_FALSE(ZV_ERROR_P(mq));
    const auto free48 = free_list(ZVI_ATM_CTD_48);
    ZV_atm_mq_shaping_pcr pcr{1000, 0, {}, 0};
    ZV_ch_aal5 &c = on(mq, 1, ZV_ATM_SHAPING_UNSHAPED, &weight1_);
    c.mq_shaping = &pcr;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_NO_FREE_QTD), create(1, ZV_CHANNEL_AAL5, &c));
    EXPECT_EQ(free48, free_list(ZVI_ATM_CTD_48));
    EXPECT_EQ(0u, mq_record(mq).ctd);
    EXPECT_EQ(ZV_OK, ZV_IwMQBlockDelete(mq)) << "nothing of the block stays taken";
}

// The enable state belongs to the block, not to the channel, since its channels share one CTD. The
// first enable sends the one command, a further enable finds the block running, and a disable
// through either channel stops the CTD for both.
TEST_F(AtmMqTest, TheBlockIsEnabledByItsFirstChannelAndDisabledByAny)
{
    ASSERT_TRUE(ready_mq());
    const ZV_handle mq = block(kMqPlain);
    ASSERT_FALSE(ZV_ERROR_P(mq));
    const ZV_handle a = create(1, ZV_CHANNEL_AAL5, &on(mq, 0, ZV_ATM_SHAPING_UNSHAPED, &weight1_));
    const ZV_handle b = create(1, ZV_CHANNEL_AAL5, &on(mq, 1, ZV_ATM_SHAPING_UNSHAPED, &weight1_));
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b));
    const unsigned before = ctd_enables();
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(a));
    EXPECT_EQ(before + 1, ctd_enables()) << "the block's CTD handed over";
    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(b));
    EXPECT_EQ(before + 1, ctd_enables()) << "the second channel finds the block enabled";
    EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(b, nullptr, nullptr, nullptr));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(b)) << "no forced disable of a block's channel";
    }
    // The enable of b sent no command of its own, yet its disable sets the request in the shared
    // CTD and marks the block disabled, so the next enable has to send the command again.
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(b));
    EXPECT_EQ(1u, ctd::Rate::disable_request.load(ctd_host(ctds(a)[0]))) << "any channel takes the CTD back";
    EXPECT_EQ(0u, ZVI_AtmMqEnabled(0, mq));
    // The test plays the firmware's part by hand: it clears the active flag and then the pending
    // disable request, so the CTD reads as released before the block is enabled again.
    ctd::Queue::active.update(ctd_host(ctds(a)[0]), 0); /* the firmware lets it go */
    ctd::Rate::disable_request.update(ctd_host(ctds(a)[0]), 0);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(a));
    EXPECT_EQ(before + 2, ctd_enables()) << "enabled again by the next enable";
}

TEST_F(AtmMqTest, AShapingModifyChangesTheBlockForEveryChannel)
{
    ASSERT_TRUE(ready_mq());
    shaped_wheels();
    const ZV_handle mq = block(kMqPlain);
    ASSERT_FALSE(ZV_ERROR_P(mq));
    ZV_atm_shaping_pcr slow{1000, 0, -1}, fast{50000, 0, -1};
    const ZV_handle a = create(1, ZV_CHANNEL_AAL5, &on(mq, 0, ZV_ATM_SHAPING_CBR, &slow));
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    EXPECT_EQ(0x4u, ctx(a).mode_word & 0x4u) << "a negative polling rate: auto-deactivation";
    const uintptr_t at = ctd_host(ctds(a)[0]);
    const ZV_U32 before = ctd::Increments::pcr.load(at);
    ZV_ch_aal5 &m = on(mq, 0, ZV_ATM_SHAPING_CBR, &fast);
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(a, 1u << 2, &m));
    EXPECT_NE(before, ctd::Increments::pcr.load(at)) << "the block's CTD";
    zdrv_test::ErrorCapture errors;
    // The modify replaces the record that joins are compared with. The block was opened at a rate
    // of 1000, but after the change to 50000 a join at 1000 is refused and one at 50000 succeeds.
    EXPECT_EQ(err(ZV_ERR_SHAPING_INCONSISTENCY_WITH_MQ), create(1, ZV_CHANNEL_AAL5, &on(mq, 1, ZV_ATM_SHAPING_CBR, &slow)))
        << "the block shapes as its new record";
    EXPECT_FALSE(ZV_ERROR_P(create(1, ZV_CHANNEL_AAL5, &on(mq, 1, ZV_ATM_SHAPING_CBR, &fast))));
}

/* The DRR weight of a channel of a block in scheduling mode 1 goes to the
   firmware as one host command whose data word is the channel's index << 16
   | the weight: the named channel is reweighted, not another. */
TEST_F(AtmMqTest, ADrrWeightModifyNamesTheChannel)
{
    ASSERT_TRUE(ready_mq());
    const ZV_handle mq = block(kMqPlain);
    ASSERT_FALSE(ZV_ERROR_P(mq));
    const ZV_handle a = create(1, ZV_CHANNEL_AAL5, &on(mq, 0, ZV_ATM_SHAPING_UNSHAPED, &weight1_));
    const ZV_handle b = create(1, ZV_CHANNEL_AAL5, &on(mq, 3, ZV_ATM_SHAPING_UNSHAPED, &weight1_));
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b)) << std::hex << a << " " << b;
    ZV_ch_aal5 &m = on(mq, 3, ZV_ATM_SHAPING_UNSHAPED, &weight1_);
    m.mq_weight = 9;
    const size_t before = tgu().host_commands().size();
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(b, 1u << 24, &m));
    ASSERT_EQ(before + 1, tgu().host_commands().size());
    const auto &c = tgu().host_commands().back();
    EXPECT_EQ(0x20u, (c.command >> 24) & 0x7Fu) << "the multi-queue weight family";
    // With a channel index of 0x13, the weight 9 gives the data word 0x00130009. The index is cut
    // to 16 bits so that it fits the upper half.
    EXPECT_EQ((zvi::handle_index(b) & 0xFFFFu) << 16 | 9u, c.data);
}

} // namespace

namespace {

/* A send hands the first CTD of an auto-deactivating channel back to the
   scheduler (its CTD stops when the queue runs empty); a CTD that polls
   needs no kick; a channel of a multi-queue also notifies its block's CTD
   with its queue's bit. */
TEST_F(AtmMqTest, SendKicksAndNotifiesTheChannelsCtds)
{
    ASSERT_TRUE(ready_mq());
    shaped_wheels();
    // Same rate, different polling: 100 keeps the CTD scheduled by itself, while -1 lets it stop
    // on an empty queue, and then a send has to start it again.
    const ZV_atm_shaping_pcr polled{1000, 0, 100}, unpolled{1000, 0, -1};
    ZV_ch_aal5 &cbr = aal5(1, 61), &deactivating = aal5(1, 60);
    cbr.shaping_type = ZV_ATM_SHAPING_CBR, cbr.shaping = &polled;
    deactivating.shaping_type = ZV_ATM_SHAPING_CBR, deactivating.shaping = &unpolled;
    const ZV_handle plain = create(1, ZV_CHANNEL_AAL5, &deactivating);
    const ZV_handle polling = create(1, ZV_CHANNEL_AAL5, &cbr);
    const ZV_handle mq = block(kMqPlain);
    ASSERT_FALSE(ZV_ERROR_P(mq));
    const ZV_handle member = create(1, ZV_CHANNEL_AAL5, &on(mq, 3, ZV_ATM_SHAPING_UNSHAPED, &weight1_));
    ASSERT_FALSE(ZV_ERROR_P(plain) || ZV_ERROR_P(polling) || ZV_ERROR_P(member))
        << std::hex << plain << " " << polling << " " << member;

    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const unsigned notify_bus = map->bus_of_vbus[ZVI_VBUS_CTD_NOTIFY];
    ASSERT_LT(notify_bus, 4u);
    zsim::Zmm &zmm = chip.block<zsim::Zmm>();
    // Builds a one-segment AAL5 unit of 40 bytes in a fresh pool buffer, with du.size equal to the
    // size of that segment. An empty pool gives ZV_ERR_POOL without a send. The payload is not
    // filled in, as the checks look at commands and not at data.
    auto send = [&](ZV_handle ch) {
        ZV_data_segment seg{};
        seg.size = 40;
        seg.pool = buffer_pool_;
        seg.data = ZV_PoolAlloc(buffer_pool_);
        ZV_data_unit du{};
        du.type = ZV_DATA_TYPE_AAL5;
        du.segment = &seg;
        du.segments = du.used = 1;
        du.size = 40;
        return seg.data ? ZV_HostSend(ch, &du) : ZV_status{ZV_ERR_POOL};
    };
    struct Case {
        const char *what;
        ZV_handle channel;
        bool kicked;
        bool notified;
    } cases[] = {
        {"CBR without polling: auto-deactivates", plain, true, false},
        {"CBR with a polling rate", polling, false, false},
        {"an unshaped channel of a multi-queue", member, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned enables = ctd_enables();
        const unsigned commands = zmm.executed(notify_bus);
        ASSERT_EQ(ZV_OK, send(c.channel));
        // An ASSERT, because the lines after it read the last host command; if this send had
        // issued none, back() would return an older one.
        ASSERT_EQ(enables + (c.kicked ? 1u : 0u), ctd_enables());
        if (c.kicked) {
            EXPECT_EQ(ctds(c.channel).front(), tgu().host_commands().back().data) << "the first CTD";
            EXPECT_EQ(zvi::handle_index(c.channel) & 0xFFFFu, tgu().host_commands().back().command & 0xFFFFu);
        }
        EXPECT_EQ(commands + (c.notified ? 1u : 0u), zmm.executed(notify_bus)) << "one per CTD of its list";
    }
}

} // namespace
