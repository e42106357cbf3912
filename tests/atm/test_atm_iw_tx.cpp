// Transmit bindings of AAL5 channels made for interworking: the QAT entry of
// the ATM port group that a plain binding writes, the queue depth read from
// it, a threshold modify, the enable that waits for the binding, and the
// refusal of a channel made for the host.
#include <array>

#include "atm/atm_channel_fixture.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_bundle.h"
#include "iw/core/zvi_iw_tx_binding.h"
#include "support/error_capture.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_bundle.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

using zdrv_test::ErrorCapture;

class AtmIwTxBindingTest : public AtmChannelTest {
protected:
    /* The chip with an interworking queue node next to the host one. */
    ::testing::AssertionResult ready_iw()
    {
        Setup s;
        s.before_commit = [this] {
            iw_qnode_ = iw_qnode(2048);
            return ZV_ERROR_P(iw_qnode_) ? ZV_status{iw_qnode_} : ZV_status{ZV_OK};
        };
        return ready(s);
    }
    /* An unshaped AAL5 transmit channel; `iw` 1 takes its buffers from the
       interworking queue node. */
    ZV_handle tx(ZV_U16 vci, ZV_U8 iw)
    {
        ZV_ch_aal5 &c = aal5(0, vci);
        c.iw_mode = iw;
        return ZV_ChannelCreate(0, device_handle(), iw ? iw_qnode_ : qnode_, 1, ZV_CHANNEL_AAL5, &c);
    }
    static uintptr_t qat(ZV_handle ch) { return atm()->qat.host + 32u * zvi::handle_index(ch); }
    static std::array<ZV_U32, 8> words(ZV_handle ch)
    {
        std::array<ZV_U32, 8> w{};
        for (ZV_U32 k = 0; k < 8; k++)
            w[k] = zvl_be_load32(qat(ch) + 4 * k);
        return w;
    }
    static ZVI_channel_record &record(ZV_handle ch) { return *zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(ch)); }

    ZV_handle iw_qnode_ = 0;
    ZV_tx_binding plain_{0, 0, 0, 0, 0x10, nullptr};
};

/* The channel's own entry of the ATM core's QAT: queue word 1, no flow
   descriptor words (its cells come from its CTD), the threshold x 256 and
   no flags; the firmware's counter is what the queue depth reads. */
TEST_F(AtmIwTxBindingTest, AnInterworkingChannelBindsItsOwnEntry)
{
    ASSERT_TRUE(ready_iw());
    const ZV_handle ch = tx(40, 1);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(ZVI_IwQatEntry(ch), qat(ch)) << "port group 0's QAT, at the channel's index";
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZV_ChannelEnable(ch)) << "not before its binding";
    }

    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &plain_));
    EXPECT_EQ((std::array<ZV_U32, 8>{1, 0, 0, 0x10u << 8, 0, 0, 0, 0}), words(ch));
    EXPECT_TRUE(record(ch).state & ZVI_ATM_CH_BOUND);
    EXPECT_EQ(0u, record(ch).drop_mode);

    zvl_be_store32(qat(ch), 5); /* the firmware's count of queued frames */
    ZV_U32 depth = 0;
    EXPECT_EQ(ZV_OK, ZV_ChannelQDepth(ch, &depth));
    EXPECT_EQ(5u, depth);

    /* A threshold modify rewrites bytes 12-15 only. */
    auto before = words(ch);
    ZV_tx_binding higher = plain_;
    higher.max_threshold = 0x20;
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingModify(ch, ZV_IW_TX_BIND_MOD_THRESHOLD, ZV_IW_TX_BINDING_PLAIN, &higher));
    before[3] = 0x20u << 8;
    EXPECT_EQ(before, words(ch));
    {
        ErrorCapture errors;
        higher.max_threshold = ZV_IW_TX_THRESHOLD_LIMIT;
        EXPECT_EQ(err(ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE),
                  ZV_IwTxBindingModify(ch, ZV_IW_TX_BIND_MOD_THRESHOLD, ZV_IW_TX_BINDING_PLAIN, &higher));
        EXPECT_EQ(before, words(ch)) << "a refused modify writes nothing";
    }

    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(ch)) << "bound: the enable goes on";
}

/* On a packet-scheduled device the words are the flow descriptors the
   channel's context keeps: for a multi-priority channel its slot of the
   device's shared block, which its record's descriptor set does not name
   (the record of the block's first channel holds the block). */
TEST_F(AtmIwTxBindingTest, TheWordsAreTheContextsFlowDescriptors)
{
    ASSERT_TRUE(ready_iw());
    const ZV_handle ch = tx(43, 1);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    constexpr ZV_U32 kBlock = 0x4000;
    record(ch).ftd_set[ZVI_CH_FTD_ATM] = ZVI_channel_ftd{kBlock, 0xFFFFFFFFu, nullptr};
    ctx(ch).ftd = kBlock + 2 * 64, ctx(ch).ftd2 = kBlock + 3 * 64;
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &plain_));
    EXPECT_EQ(kBlock + 2 * 64, zvl_be_load32(qat(ch) + 4));
    EXPECT_EQ(kBlock + 3 * 64, zvl_be_load32(qat(ch) + 8));

    /* No second descriptor: 0, as for a packet channel without one. */
    ctx(ch).ftd2 = 0xFFFFFFFFu;
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingModify(ch, ZV_IW_TX_BIND_MOD_QUEUE, ZV_IW_TX_BINDING_PLAIN, &plain_));
    EXPECT_EQ(kBlock + 2 * 64, zvl_be_load32(qat(ch) + 4));
    EXPECT_EQ(0u, zvl_be_load32(qat(ch) + 8));
    ctx(ch).ftd = ctx(ch).ftd2 = 0; /* the channel's delete finds no descriptor of its own */
    record(ch).ftd_set[ZVI_CH_FTD_ATM] = ZVI_channel_ftd{};
}

/* The delete of a channel of a statistics bundle takes the frames it still
   held queued off the bundle's count: every end of frame it drained, one
   less when the firmware was sending the first (word 8 bit 16 clear). */
TEST_F(AtmIwTxBindingTest, ADeleteTakesItsQueuedFramesOffItsBundle)
{
    iw_config_.max_stat_bundles = 2;
    ASSERT_TRUE(ready_iw());
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(iw_qnode_)->fifo;
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(0);
    ASSERT_NE(nullptr, g);
    struct Case {
        const char *what;
        ZV_U32 flags;
        ZV_U32 left; /* of 5 */
    } const cases[] = {
        {"bit 16: both frames", 1u << 16, 3},
        {"without bit 16: the frame being sent is not counted", 0, 4},
    };
    ZV_U16 vci = 44;
    for (const Case &c : cases) {
        ZV_handle ch = tx(vci++, 1);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << c.what << std::hex << " " << ch;
        ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &plain_)) << c.what;
        const ZV_handle bundle = ZV_IwStatisticsBundleCreate(&ch, 1);
        ASSERT_FALSE(ZV_ERROR_P(bundle)) << c.what << std::hex << " " << bundle;
        const ZV_U32 index = bundle & 0x3FFFu;
        zvl_be_store16(g->iw_bases[ZVI_IW_BASE_PHY_STAT + 1] + 64u * index + 2, 5); /* the firmware's count */
        /* Two frames queued behind the channel's descriptor. */
        const uintptr_t e = atm()->tcpt.host + 32u * zvi::handle_index(ch);
        const ZV_U32 head = zvl_be_load32(e + 16);
        ZV_U32 d[2] = {};
        for (ZV_U32 &x : d) {
            uintptr_t host = 0;
            ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo, 0, 0, 1, &x, &host)) << c.what;
            zvi::fbp::Info::last.update(host, 1);
        }
        zvi::fbp::Link::store(base + head, d[0]);
        zvi::fbp::Link::store(base + d[0], d[1]);
        zvl_be_store32(e + 8, zvl_be_load32(e + 8) | c.flags);

        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch)) << c.what;
        ZV_U32 count = 0;
        ASSERT_EQ(ZV_OK, ZVI_IwBundleFrameCountByBundle(0, index, &count)) << c.what;
        EXPECT_EQ(c.left, count) << c.what;
    }
}

/* A channel made for the host is no binding target: nothing is written or
   marked, and its interworking neighbour is unchanged. */
TEST_F(AtmIwTxBindingTest, AHostChannelIsRefusedAndTakesNothing)
{
    ASSERT_TRUE(ready_iw());
    const ZV_handle host = tx(41, 0), iw = tx(42, 1);
    ASSERT_FALSE(ZV_ERROR_P(host) || ZV_ERROR_P(iw)) << std::hex << host << " " << iw;
    EXPECT_FALSE(record(host).mode_word & 0x0800u);
    EXPECT_TRUE(record(iw).mode_word & 0x0800u) << "the record's flag word shows the interworking mode";
    record(host).drop_mode = 9; /* a mark the refusal must leave */
    const auto entry = words(host), other = words(iw);
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_NOT_IW_CHANNEL), ZV_IwTxBindingCreate(host, ZV_IW_TX_BINDING_PLAIN, &plain_));
        EXPECT_EQ(err(ZV_ERR_NOT_IW_CHANNEL),
                  ZV_IwTxBindingModify(host, ZV_IW_TX_BIND_MOD_THRESHOLD, ZV_IW_TX_BINDING_PLAIN, &plain_));
    }
    EXPECT_EQ(entry, words(host));
    EXPECT_EQ(other, words(iw));
    EXPECT_FALSE(record(host).state & ZVI_ATM_CH_BOUND);
    EXPECT_EQ(9u, record(host).drop_mode);
    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(host)) << "a host channel needs no binding";
}

} // namespace
