// Multilink PPP bundles: creation and what a failed one gives back, the
// class records, modify, enable and disable, state, statistics, delete.
#include <algorithm>

#include <gtest/gtest.h>

#include "mlppp_fixture.h"

namespace {

using namespace zvi::mp;

class MpBundle : public MpTest {
protected:
    ZV_U8 ticks(ZV_handle b) { return zvl_be_load8(rec(b).cls[0].record + rec::kTimeout); }
    ZV_U32 seq_word(ZV_handle b, ZV_U32 cls = 0) { return zvl_be_load32(zvi::mp::seq_word(sys(), cls, rec(b).slot)); }
    bool slot_used(ZV_U32 n) { return zvi::mp::slot_used(sys(), n); }
};

TEST_F(MpBundle, CreateFillsTheClassRecords)
{
    const ZV_handle b = bundle();
    ASSERT_EQ(0x10900000u | 1949u, b);
    const ZVI_mlppp_bundle &r = rec(b);
    const ZVI_mp_class &c = r.cls[0];
    EXPECT_EQ(first_phy_, r.head.phy);
    /* The record at slot 0 of class 0, its high-performance copy 12 bytes lower. */
    EXPECT_EQ(sys().state.host + 4 + 18432, c.record);
    EXPECT_EQ(1u, zvl_be_load8(c.record + rec::kRxOption)) << "rx_option 0";
    EXPECT_EQ(1500u, zvl_be_load16(c.record + rec::kMaxRxUnit));
    EXPECT_EQ(1500u, zvl_be_load16(c.hp + rec::kMaxRxUnit - rec::kHp));
    /* A fresh sequence window: its block in the high-performance table, the
       record's sequence fields reset. */
    ASSERT_NE(0u, c.seq_bus);
    EXPECT_EQ(c.seq_bus, seq_word(b));
    EXPECT_EQ(0xFFu, zvl_be_load8(c.record + rec::kSeqReset));
    EXPECT_EQ(0x00FFFFFFu, zvl_be_load32(c.hp + rec::kSeqNext - rec::kHp));
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(c.hp + rec::kSeqWord72 - rec::kHp));
    EXPECT_EQ(kSeqBds, zvl_be_load32(c.hp + rec::kSeqBds - rec::kHp));
    EXPECT_EQ(c.seq_bus + kSeqBds, zvl_be_load32(c.hp + rec::kSeqEnd - rec::kHp));
    /* Class-22 events name the bundle by its device_info. */
    ZV_U32 tag = 0;
    EXPECT_EQ(ZV_OK, zvi::module_call<&ZVI_event_ops::mlppp_bundle_tag>(ZV_status{1}, 0u, 0u, &tag));
    EXPECT_EQ(0xB0u, tag);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE),
              zvi::module_call<&ZVI_event_ops::mlppp_bundle_tag>(ZV_status{1}, 0u, 1u, &tag));
}

TEST_F(MpBundle, TimeoutTicks)
{
    const ZV_handle b = bundle();
    /* The system's base: 8,000,000 / (1 x 8). */
    struct Case {
        ZV_U32 rate;
        ZV_U8 ticks;
    };
    for (const Case k : {Case{0, 0}, Case{1000000, 1}, Case{2000000, 1}, Case{10000, 100}, Case{1000, 255}}) {
        ZV_device_mp_bundle c = bundle_config();
        c.timeout_rate = k.rate;
        ASSERT_EQ(ZV_OK, ZV_MpBundleModify(b, ZV_MP_BUNDLE_MODIFY_TIMEOUT_RATE, &c));
        EXPECT_EQ(k.ticks, ticks(b)) << k.rate;
    }
}

TEST_F(MpBundle, FailedCreateGivesBackItsSlot)
{
    zdrv_test::ErrorCapture errors;
    ZV_device_mp_bundle c = bundle_config();
    c.flow_mode = 1;
    c.tq_types[0] = 1; /* a rate-shaped queue after a weighted one */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), bundle(c));
    EXPECT_FALSE(slot_used(0));
    EXPECT_EQ(nullptr, ZVI_MpBundleOf(0, 0));
    EXPECT_EQ(0u, zvi::ChipContext::of(0).entry(1949).state);
    const ZV_U32 seq_free = sys().seq_pool.free;
    c.seq_bds = 65; /* beyond max_seq_bds */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_SEQ_BDS_EXCEED_SYSTEM_LIMIT), bundle(c));
    EXPECT_EQ(seq_free, sys().seq_pool.free);
    ZV_device_mp_bundle g = bundle_config();
    g.gap_size = 63;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BUNDLE_BUFFER_INSUFFICIENT_GAP_SIZE), bundle(g));
    g.gap_size = 255; /* above the interworking gap-size limit */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BUNDLE_BUFFER_GAP_SIZE_EXCEEDED), bundle(g));
    /* Nothing was kept: the first good create takes slot 0. */
    EXPECT_EQ(bundle_handle(0), bundle());
    for (ZV_U32 n = 1; n < kBundles; n++)
        EXPECT_EQ(bundle_handle(n), bundle());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_OUT_OF_BUNDLES), bundle());
}

TEST_F(MpBundle, SequenceWindowNeedsTheLinksReceiveOff)
{
    const ZV_handle b = bundle();
    const ZV_handle d = member(0);
    ZV_mp_link l = link();
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, d, &l));
    ASSERT_EQ(ZV_OK, ZV_MpLinkEnable(b, d, ZV_MP_RX));
    const ZV_U32 old = seq_word(b);
    ZV_device_mp_bundle c = bundle_config();
    c.seq_bds = 32;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_LINKS_NOT_DISABLED), ZV_MpBundleModify(b, ZV_MP_BUNDLE_MODIFY_SEQ_BDS, &c));
        EXPECT_EQ(old, seq_word(b)) << "the old block stays";
        /* With the bundle's receive side on, the bundle itself is refused first. */
        ASSERT_FALSE(ZV_ERROR_P(bundle_rx(b)));
        ASSERT_EQ(ZV_OK, ZV_MpBundleEnable(b, ZV_MP_RX));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BUNDLE_NOT_DISABLED), ZV_MpBundleModify(b, ZV_MP_BUNDLE_MODIFY_SEQ_BDS, &c));
    }
    ASSERT_EQ(ZV_OK, ZV_MpBundleDisable(b, ZV_MP_RX));
    ASSERT_EQ(ZV_OK, ZV_MpLinkDisable(b, d, ZV_MP_RX));
    /* A descriptor the old window holds goes back to its FIFO on the renewal. */
    const ZVI_mp_class &cl = rec(b).cls[0];
    ZV_U32 bd_taken = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &bd_taken)) << "one descriptor the firmware took";
    zvl_be_store8(cl.seq_host + 3, 1);
    zvl_be_store32(cl.seq_host + kSeqBds + 12, bd_taken);
    const ZV_U32 before = fifo_count(iw_fifo_);
    EXPECT_EQ(ZV_OK, ZV_MpBundleModify(b, ZV_MP_BUNDLE_MODIFY_SEQ_BDS, &c));
    EXPECT_EQ(before + 1, fifo_count(iw_fifo_));
    EXPECT_EQ(32u, zvl_be_load32(cl.hp + rec::kSeqBds - rec::kHp));
    ZV_stats_mp_bundle st{};
    ASSERT_EQ(ZV_OK, ZV_MpBundleStatistics(b, &st));
    EXPECT_EQ(1u, st.counter[8][1]) << "the returned descriptors";
}

/* The window's offsets and the FIFO numbers of the descriptors they name
   are the firmware's words: a bad entry behind a sound one refuses the
   renewal before either goes back or is counted. An offset outside the
   buffer memory, or one an earlier entry already names, is refused with
   ZV_ERR_ZDRV and dropped, so the next renewal gives the sound entry back
   once; a FIFO no one allocated answers the put's status and keeps the
   window, which gives both back once the word is mended. */
TEST_F(MpBundle, ABadWindowEntryGivesNothingBack)
{
    ZV_U32 none = 0;
    for (ZV_U32 f = 15; f > 0 && !none; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f))
            none = f;
    ASSERT_NE(0u, none);
    enum Row { OutsideTheMemory, Repeated, FifoNone };
    for (const Row row : {OutsideTheMemory, Repeated, FifoNone}) {
        SCOPED_TRACE(row);
        const ZV_handle b = bundle();
        ASSERT_FALSE(ZV_ERROR_P(b));
        const ZVI_mp_class &cl = rec(b).cls[0];
        ZV_U32 bd[2] = {};
        for (ZV_U32 &x : bd)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &x)) << "descriptors the firmware took";
        const ZV_U32 before = fifo_count(iw_fifo_);
        const uintptr_t word8 = bd_host(bd[1]) + 8;
        const ZV_U32 sound8 = zvl_be_load32(word8);
        zvl_be_store8(cl.seq_host + 3, 1);
        zvl_be_store32(cl.seq_host + kSeqBds + 4 * 3, bd[0]);
        zvl_be_store8(cl.seq_host + 5, 1);
        ZV_status refused = ZV_STATUS_OF(ZV_ERR_ZDRV);
        switch (row) {
        case OutsideTheMemory:
            zvl_be_store32(cl.seq_host + kSeqBds + 4 * 5, 0x7FFFFFF0u);
            break;
        case Repeated:
            zvl_be_store32(cl.seq_host + kSeqBds + 4 * 5, bd[0]);
            break;
        case FifoNone:
            zvl_be_store32(cl.seq_host + kSeqBds + 4 * 5, bd[1]);
            zvl_be_store32(word8, (sound8 & ~0x003C0000u) | none << 18);
            refused = ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT);
            break;
        }
        ZV_device_mp_bundle c = bundle_config();
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(refused, ZV_MpBundleModify(b, ZV_MP_BUNDLE_MODIFY_SEQ_BDS, &c));
        }
        EXPECT_EQ(before, fifo_count(iw_fifo_)) << "nothing back";
        EXPECT_EQ(0u, rec(b).returned) << "nothing counted";
        ZV_U32 back = 1;
        if (row == FifoNone) {
            zvl_be_store32(word8, sound8);
            back = 2;
        }
        EXPECT_EQ(ZV_OK, ZV_MpBundleModify(b, ZV_MP_BUNDLE_MODIFY_SEQ_BDS, &c));
        EXPECT_EQ(before + back, fifo_count(iw_fifo_)) << "each descriptor back once";
        EXPECT_EQ(back, rec(b).returned);
        ASSERT_EQ(ZV_OK, ZV_MpBundleDelete(b));
        if (row != FifoNone) {
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, iw_fifo_, bd[1], bd_host(bd[1]), 1));
        }
    }
}

TEST_F(MpBundle, DeleteNeedsTransmitOffAndFreesTheSlot)
{
    const ZV_handle b = bundle();
    const ZV_handle b1 = bundle();
    ASSERT_EQ(ZV_OK, ZV_MpBundleEnable(b, ZV_MP_TX));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BUNDLE_NOT_DISABLED), ZV_MpBundleDelete(b));
    }
    ASSERT_EQ(ZV_OK, ZV_MpBundleDisable(b, ZV_MP_BOTH));
    {
        /* All flags are a modify of every field through its checks: the
           sequence block is renewed and the old one given back. */
        ZV_device_mp_bundle all = bundle_config();
        const ZV_U32 free = sys().seq_pool.free;
        ASSERT_EQ(ZV_OK, ZV_MpBundleModify(b, 0xFFFFFFFFu, &all));
        EXPECT_EQ(free, sys().seq_pool.free) << "one block taken, one given back";
    }
    const ZV_U32 seq_free = sys().seq_pool.free;
    ASSERT_EQ(ZV_OK, ZV_MpBundleDelete(b));
    EXPECT_EQ(seq_free + 1, sys().seq_pool.free);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BUNDLE_UNINITIALIZED), ZV_MpBundleDelete(b));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE), ZV_MpBundleEnable(b, ZV_MP_TX));
    }
    EXPECT_EQ(b, bundle()) << "the slot is taken again";
    EXPECT_NE(b, b1);
}

/* A bundle deleted with its receive side enabled leaves no mark: the next
   bundle in its slot loads no receive mask until it is enabled itself. */
TEST_F(MpBundle, TheNextBundleInASlotStartsWithReceiveOff)
{
    const ZV_handle b = bundle();
    const ZV_handle rx = bundle_rx(b);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    ASSERT_EQ(ZV_OK, ZV_MpBundleEnable(b, ZV_MP_RX));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    ASSERT_EQ(ZV_OK, ZV_MpBundleDelete(b));
    const ZV_handle again = bundle();
    ASSERT_EQ(b, again) << "the same slot";
    /* The link's own enable loads the class's receive mask only on a
       receive-enabled bundle; the bundle's enable that follows is refused
       for want of a receive channel. */
    ZV_mp_link l = link();
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BUNDLE_RX_CHANNEL_UNINITIALIZED), ZV_MpLinkAdd(again, member(0), &l));
    }
    const ZVI_mp_class &c = rec(again).cls[0];
    EXPECT_EQ(0u, zvl_be_load16(c.hp + rec::kRxMask - rec::kHp)) << "no receive mask before the bundle's enable";
    ASSERT_FALSE(ZV_ERROR_P(bundle_rx(again)));
    ASSERT_EQ(ZV_OK, ZV_MpBundleEnable(again, ZV_MP_RX));
    EXPECT_EQ(0x8000u, zvl_be_load16(c.hp + rec::kRxMask - rec::kHp));
}

TEST_F(MpBundle, EnableLoadsTheMasksAndStateReportsThem)
{
    const ZV_handle b = bundle();
    const ZV_handle d = member(1);
    ZV_mp_link l = link();
    ASSERT_FALSE(ZV_ERROR_P(bundle_rx(b)));
    ASSERT_EQ(ZV_OK, ZV_MpLinkAdd(b, d, &l));
    const ZVI_mp_class &c = rec(b).cls[0];
    EXPECT_EQ(0x8000u, zvl_be_load16(c.record + rec::kTxMask));
    EXPECT_EQ(0x8000u, zvl_be_load16(c.hp + rec::kRxMask - rec::kHp));
    {
        /* All flags on an enabled bundle: refused, the record kept. */
        const ZV_U32 seq = c.seq_bus, free = sys().seq_pool.free;
        ZV_device_mp_bundle all = bundle_config();
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BUNDLE_NOT_DISABLED), ZV_MpBundleModify(b, 0xFFFFFFFFu, &all));
        EXPECT_EQ(seq, c.seq_bus);
        EXPECT_EQ(free, sys().seq_pool.free);
        EXPECT_EQ(0x8000u, zvl_be_load16(c.record + rec::kTxMask));
    }
    ZV_mp_bundle_state st{};
    ASSERT_EQ(ZV_OK, ZV_MpBundleState(b, &st));
    EXPECT_EQ(d, st.tx_links[0].link);
    EXPECT_EQ(1u, st.tx_links[0].valid);
    EXPECT_EQ(1u, st.rx_links[0].valid);
    EXPECT_EQ(0u, st.rx_links[1].valid);
    EXPECT_EQ(0xFFFFFFFFu, st.rx_link_words[0]);
    EXPECT_EQ(3u, st.state & 3u);
    EXPECT_EQ(0x00FFFFFFu, st.sequence);
    ASSERT_EQ(ZV_OK, ZV_MpBundleDisable(b, ZV_MP_BOTH));
    EXPECT_EQ(0u, zvl_be_load16(c.record + rec::kTxMask));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER), ZV_McmpBundleState(b, 1, &st));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_LINKS_NOT_DELETED), ZV_MpBundleDelete(b));
}

TEST_F(MpBundle, OneReceiveAndOneTransmitChannel)
{
    const ZV_handle b = bundle();
    const ZV_handle rx = bundle_rx(b);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    ZV_ch_hdlc cfg = hdlc_cfg();
    const ZV_handle tx = ZV_ChannelCreate(5, b, host_, 1, ZVI_CH_HDLC, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const ZVI_mp_class &c = rec(b).cls[0];
    EXPECT_NE(0u, zvl_be_load32(c.record + rec::kRxRing)) << "the receive ring for the firmware";
    EXPECT_EQ(zvl_be_load32(c.record + rec::kRxRing), zvl_be_load32(c.hp + rec::kRxRing - rec::kHp));
    EXPECT_EQ(0x8000u, zvl_be_load16(c.record + rec::kControl) & 0x8000u) << "receive not interworking";
    EXPECT_EQ(2u, rec(b).head.channels);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HDLC_CH_ALREADY_INITIALIZED), bundle_rx(b));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HDLC_CH_ALREADY_INITIALIZED), ZV_ChannelCreate(5, b, host_, 1, ZVI_CH_HDLC, &cfg));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CHANNEL_NOT_DELETED), ZV_MpBundleDelete(b));
    }
    const ZV_U32 used = in_use(true) + in_use(false);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(used - 2, in_use(true) + in_use(false));
    EXPECT_EQ(ZV_OK, ZV_MpBundleDelete(b));
}

/* The receive channel's create sets, in every class's control word, bit 15
   (not interworking), or bit 14 (interworking on the background), and
   0x1000 | mode << 8 with an interrupt mode (the node's mode value in its two
   bits: bit 11 is the links' single-link bit); a channel made again in the
   other mode carries only its own bits. */
TEST_F(MpBundle, AReceiveChannelMadeAgainCarriesOnlyItsOwnControlBits)
{
    const ZV_handle b = bundle(); /* the system runs on the interworking background */
    ASSERT_FALSE(ZV_ERROR_P(b)) << std::hex << b;
    const ZVI_mp_class &cl = rec(b).cls[0];
    const ZV_U16 before = zvl_be_load16(cl.record + rec::kControl);
    ZV_ch_hdlc host = hdlc_cfg(); /* interrupt mode 1, host termination */
    const ZV_handle rx = ZV_ChannelCreate(3, b, rx_host_, 0, ZVI_CH_HDLC, &host);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    EXPECT_EQ(0x9100u, zvl_be_load16(cl.record + rec::kControl) & 0xFF00u) << "not interworking, interrupts, mode 1";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(before, zvl_be_load16(cl.record + rec::kControl)) << "the create's bits go with the channel";
    ZV_ch_hdlc iw = hdlc_cfg(1);
    iw.intmode = 0;
    const ZV_handle again = ZV_ChannelCreate(3, b, rx_host_, 0, ZVI_CH_HDLC, &iw);
    ASSERT_FALSE(ZV_ERROR_P(again)) << std::hex << again;
    EXPECT_EQ(0x4000u, zvl_be_load16(cl.record + rec::kControl) & 0xF000u) << "interworking on the background only";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(again));
}

/* A bundle's receive index is its slot plus half the distance from the
   TPT's multilink PPP base to its multilink Frame Relay base (0 in the
   chip's own layout, where both start together). */
TEST_F(MpBundle, ReceiveIndexIsTheSlotPlusHalfTheMultilinkBaseDistance)
{
    ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(0);
    ASSERT_NE(nullptr, tpt);
    const ZV_U16 mfr = tpt->base[ZVI_TPT_SLOT_MFR];
    ASSERT_EQ(tpt->base[ZVI_TPT_SLOT_MLPPP], mfr);
    const ZV_handle b0 = bundle(), b1 = bundle();
    ASSERT_EQ(bundle_handle(1), b1);
    const ZV_handle rx0 = bundle_rx(b0);
    ASSERT_FALSE(ZV_ERROR_P(rx0)) << std::hex << rx0;
    EXPECT_EQ(0u, record_of(rx0).queue_index);
    tpt->base[ZVI_TPT_SLOT_MFR] = static_cast<ZV_U16>(tpt->base[ZVI_TPT_SLOT_MLPPP] + 6);
    const ZV_handle rx1 = bundle_rx(b1);
    tpt->base[ZVI_TPT_SLOT_MFR] = mfr;
    ASSERT_FALSE(ZV_ERROR_P(rx1)) << std::hex << rx1;
    EXPECT_EQ(1u + 3u, record_of(rx1).queue_index);
}

/* A committed-and-excess (type 3) transmit channel keeps its excess part on
   its own queue: byte 25 of the shaping record must name the channel's
   queue. */
TEST_F(MpBundle, CommittedAndExcessShapingNeedsTheChannelsQueue)
{
    const ZV_handle b = bundle();
    ZV_U32 record[8] = {};
    auto *bytes = reinterpret_cast<ZV_U8 *>(record);
    ZV_ch_hdlc cfg = hdlc_cfg();
    cfg.tx_shaping_type = 3;
    {
        zdrv_test::ErrorCapture errors;
        bytes[25] = static_cast<ZV_U8>(cfg.tx_tq + 1);
        cfg.tx_shaping_params = record;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_BAD_SHAPING_PARAMS), ZV_ChannelCreate(5, b, host_, 1, ZVI_CH_HDLC, &cfg));
        cfg.tx_shaping_params = nullptr;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_BAD_SHAPING_PARAMS), ZV_ChannelCreate(5, b, host_, 1, ZVI_CH_HDLC, &cfg));
    }
    EXPECT_EQ(ZVI_MP_NONE, rec(b).tx_channel) << "nothing taken";
    bytes[25] = cfg.tx_tq;
    cfg.tx_shaping_params = record;
    const ZV_handle tx = ZV_ChannelCreate(5, b, host_, 1, ZVI_CH_HDLC, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    EXPECT_EQ(tx, rec(b).tx_channel);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
}

TEST_F(MpBundle, StatisticsExtendTheClassCounters)
{
    const ZV_handle b = bundle();
    const uintptr_t counters = rec(b).cls[0].hp + rec::kCounters - rec::kHp;
    for (ZV_U32 k = 0; k < 8; k++)
        zvl_be_store32(counters + 4 * k, 100 + k);
    ZV_stats_mp_bundle st{};
    st.counter[5][1] = 200; /* the total the caller passed back: chip counter 7 wrapped */
    ASSERT_EQ(ZV_OK, ZV_MpBundleStatistics(b, &st));
    /* Chip counters 0-7 go to statistics 0, 1, 2, 3, 4, 7, 5, 6. */
    const ZV_U32 low[8] = {100, 101, 102, 103, 104, 106, 107, 105};
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(low[k], st.counter[k][1]) << k;
    EXPECT_EQ(1u, st.counter[5][0]);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_STATISTICS), ZV_MpBundleStatistics(b, nullptr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_MpBundleStatistics(port(), &st));
}

/* A multiclass system of five classes. */
class McmpBundle : public MpBundle {
protected:
    ZV_U32 classes() const override { return 5; }
    ZV_pppmux_system pppmux() const override { return ZV_pppmux_system{4, 0, 0, {}}; }
    ZV_device_mcmp_bundle mcmp(ZV_U32 n, ZV_U8 long_seq, ZV_U32 poll = 16)
    {
        ZV_device_mcmp_bundle c{};
        c.mp = bundle_config();
        c.mp.long_seq = long_seq;
        c.num_classes = n;
        c.tx_poll_rate = poll;
        c.prefixes[2].length = 2;
        c.prefixes[2].prefix[0] = 0xAB;
        c.prefixes[2].prefix[1] = 0xCD;
        return c;
    }
};

TEST_F(McmpBundle, ClassesAndPollRate)
{
    {
        zdrv_test::ErrorCapture errors;
        struct Case {
            ZV_U32 classes;
            ZV_U8 long_seq;
            ZV_U32 poll;
            ZV_U32 code;
        };
        for (const Case k : {Case{5, 0, 16, ZV_ERR_MP_MORE_THAN_FOUR_MCMP_CLASSES_WITH_SHORT_SEQUENCE_NUMBER},
                             Case{6, 1, 16, ZV_ERR_MP_BAD_MCMP_NUM_CLASSES}, Case{0, 1, 16, ZV_ERR_MP_BAD_MCMP_NUM_CLASSES},
                             Case{5, 1, 3, ZV_ERR_MP_BAD_MCMP_TX_POLLING_RATE},
                             Case{5, 1, 32, ZV_ERR_MP_BAD_MCMP_TX_POLLING_RATE}}) {
            ZV_device_mcmp_bundle c = mcmp(k.classes, k.long_seq, k.poll);
            EXPECT_EQ(ZV_STATUS_OF(k.code), ZV_McmpBundleCreate(port(), &c)) << k.classes << " " << k.poll;
        }
    }
    ZV_device_mcmp_bundle c = mcmp(5, 1, 16);
    const ZV_handle b = ZV_McmpBundleCreate(port(), &c);
    ASSERT_EQ(bundle_handle(0), b);
    for (ZV_U32 k = 0; k < 5; k++) {
        const ZVI_mp_class &cl = rec(b).cls[k];
        EXPECT_EQ(sys().state.host + 4 + k * 149504 + 18432, cl.record) << k;
        const ZV_U16 control = zvl_be_load16(cl.record + rec::kControl);
        EXPECT_EQ(15u, control & 0xFu) << "poll rate 16";
        EXPECT_EQ(4u, (control >> 4) & 0xFu) << "five classes";
        EXPECT_EQ(cl.seq_bus, seq_word(b, k)) << k;
    }
    const uintptr_t prefix = sys().prefix.host + 2 * 256;
    EXPECT_EQ(2u, zvl_be_load8(prefix));
    EXPECT_EQ(0xABu, zvl_be_load8(prefix + 1));
    EXPECT_EQ(0u, zvl_be_load8(prefix + 3));
    ZV_stats_mp_bundle st{};
    EXPECT_EQ(ZV_OK, ZV_McmpBundleStatistics(b, 4, &st));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER), ZV_McmpBundleStatistics(b, 5, &st));
    /* A modify to a poll rate outside 1-16 changes nothing. */
    c.tx_poll_rate = 3;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BAD_MCMP_TX_POLLING_RATE),
              ZV_McmpBundleModify(b, ZV_MP_BUNDLE_MODIFY_TX_POLL_RATE, &c));
    EXPECT_EQ(15u, zvl_be_load16(rec(b).cls[0].record + rec::kControl) & 0xFu);
}

/* A window change renews every class's block: each class gives its old
   block back with the window that block was made for, though the bundle's
   window changed at class 0. A descriptor held in class 1's window goes
   back to its FIFO once; class 1's other offsets are not read. */
TEST_F(McmpBundle, WindowChangeGivesEachClassItsOwnOldBlockBack)
{
    for (const ZV_U32 window : {32u, 8u}) {
        SCOPED_TRACE(window);
        ZV_device_mcmp_bundle c = mcmp(5, 1, 16);
        const ZV_handle b = ZV_McmpBundleCreate(port(), &c);
        ASSERT_EQ(bundle_handle(0), b);
        const ZVI_mp_class &cl = rec(b).cls[1];
        ZV_U32 bd = 0;
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &bd)) << "one descriptor the firmware took";
        zvl_be_store8(cl.seq_host + 3, 1);
        zvl_be_store32(cl.seq_host + kSeqBds + 4 * 3, bd);
        c.mp.seq_bds = window;
        ASSERT_EQ(ZV_OK, ZV_McmpBundleModify(b, ZV_MP_BUNDLE_MODIFY_SEQ_BDS, &c));
        const auto on_fifo = chip.block<zsim::Zmm>().elements(zmm_, iw_fifo_);
        EXPECT_EQ(1, std::count(on_fifo.begin(), on_fifo.end(), bd));
        EXPECT_EQ(1u, rec(b).returned);
        for (ZV_U32 k = 0; k < 5; k++)
            EXPECT_EQ(window, zvl_be_load32(rec(b).cls[k].hp + rec::kSeqBds - rec::kHp)) << k;
        ASSERT_EQ(ZV_OK, ZV_MpBundleDelete(b));
    }
}

/* The offsets of a window are the firmware's: one outside the buffer memory
   is refused before the host reads through it, and the next change of the
   window completes. */
TEST_F(McmpBundle, WindowOffsetOutsideTheBufferMemoryIsRefused)
{
    ZV_device_mcmp_bundle c = mcmp(5, 1, 16);
    const ZV_handle b = ZV_McmpBundleCreate(port(), &c);
    ASSERT_EQ(bundle_handle(0), b);
    const ZVI_mp_class &cl = rec(b).cls[2];
    zvl_be_store8(cl.seq_host + 5, 1);
    zvl_be_store32(cl.seq_host + kSeqBds + 4 * 5, 0x7FFFFFF0u);
    c.mp.seq_bds = 32;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_McmpBundleModify(b, ZV_MP_BUNDLE_MODIFY_SEQ_BDS, &c));
    }
    EXPECT_EQ(ZV_OK, ZV_McmpBundleModify(b, ZV_MP_BUNDLE_MODIFY_SEQ_BDS, &c));
    EXPECT_EQ(0u, rec(b).returned);
    EXPECT_EQ(ZV_OK, ZV_MpBundleDelete(b));
}

/* A class's transmit channels must share one queue while any lives; the
   class's count falls when one is deleted, in flow mode 0 too, so that a
   later channel of the class may take another queue. */
TEST_F(McmpBundle, ADeletedChannelLeavesItsClass)
{
    ZV_device_mcmp_bundle c = mcmp(5, 1, 16);
    const ZV_handle b = ZV_McmpBundleCreate(port(), &c);
    ASSERT_EQ(bundle_handle(0), b);
    ZV_ch_hdlc_mcmp ch{hdlc_cfg(0, 0, 2), 1};
    const ZV_handle tx = ZV_ChannelCreate(5, b, host_, 1, ZVI_CH_HDLC, &ch);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    ch.hdlc.tx_tq = 3;
    const ZV_handle other = ZV_ChannelCreate(5, b, host_, 1, ZVI_CH_HDLC, &ch);
    EXPECT_FALSE(ZV_ERROR_P(other)) << std::hex << other << ": class 1 has no channel left";
    if (!ZV_ERROR_P(other)) {
        EXPECT_EQ(ZV_OK, ZV_ChannelDelete(other));
    }
}

} // namespace
