// Ethernet channels after their create: the "stopped?" question, disable,
// delete (the PSU disable it sends, what it gives back, what it keeps when
// the firmware does not stop), and the release of interworking BD chains.
#include "enet_channel_life/life_fixture.h"

#include "core/memory/zvi_memory.h"
#include "support/fifo_knobs.h"

namespace {

using namespace zvi::enet_desc;
using zdrv_test::ErrorCapture;

class EnetLife : public EnetLifeTest {
protected:
    /* An interworking chain of BDs 0 -> 1 -> 2 named by the descriptor. */
    void chain_of_three()
    {
        bd(0, bd_[1]);
        bd(1, bd_[2]);
        bd(2, 0);
    }
};

TEST_F(EnetLife, IsDisabledAnswers)
{
    ZVI_device_record &d = device(kFtdDevice, 26, 1);
    ZVI_device_record &h = device(kHierDevice, 27, 3);
    ZV_U32 a = kNone, b = kNone;

    /* A receive channel is never held by the firmware's transmit side. */
    const ZV_handle r = rx(0, d);
    rxr(0).state |= ZVI_CH_STATE_ENABLED;
    EXPECT_EQ(1u, ZVI_EnetChannelIsDisabled(r, &rxr(0), &a, &b));

    /* No FTD (flow mode 0 channels): disabled. */
    const ZV_handle none = tx(1, d);
    EXPECT_EQ(1u, ZVI_EnetChannelIsDisabled(none, &txr(1), &a, &b));

    /* An FTD: its active bit decides, and the active FTD is reported. */
    const ZV_handle t = tx(2, d);
    const uintptr_t f = take_ftd(2, 0);
    EXPECT_EQ(1u, ZVI_EnetChannelIsDisabled(t, &txr(2), &a, &b));
    Queue::active.update(f, 1);
    EXPECT_EQ(0u, ZVI_EnetChannelIsDisabled(t, &txr(2), &a, &b));
    EXPECT_EQ(txr(2).ftd_set[ZVI_CH_FTD_PKT].ftd, a);
    EXPECT_EQ(kNone, b);

    /* Shaping type 3: the extension FTD alone keeps it active. */
    a = b = kNone;
    const ZV_handle p = tx(3, d);
    take_ftd(3, 3);
    const ZVI_channel_ftd &pair = txr(3).ftd_set[ZVI_CH_FTD_PKT];
    ASSERT_EQ(pair.ftd + 64, pair.extension);
    Queue::active.update(ftd_host(pair.extension), 1);
    EXPECT_EQ(0u, ZVI_EnetChannelIsDisabled(p, &txr(3), &a, &b));
    EXPECT_EQ(kNone, a);
    EXPECT_EQ(pair.extension, b);

    /* Hierarchical: the mixed FTD's second half (u16 at 38). */
    a = b = kNone;
    const ZV_handle m = tx(4, h);
    const uintptr_t mixed = take_ftd(4, 3);
    txr(4).ftd_set[ZVI_CH_FTD_PKT].extension = txr(4).ftd_set[ZVI_CH_FTD_PKT].ftd + 32;
    SecondQueue::active.update(mixed, 1);
    EXPECT_EQ(0u, ZVI_EnetChannelIsDisabled(m, &txr(4), &a, &b));
    EXPECT_EQ(txr(4).ftd_set[ZVI_CH_FTD_PKT].extension, b);

    /* An FMU channel is active while enabled. */
    const ZV_handle fmu = tx(5, h);
    txr(5).packet_mode |= ZVI_PKT_FLAGS_FMU_CHANNEL;
    txr(5).state |= ZVI_CH_STATE_ENABLED;
    EXPECT_EQ(0u, ZVI_EnetChannelIsDisabled(fmu, &txr(5), &a, &b));
    txr(5).state &= ~ZVI_CH_STATE_ENABLED;
    EXPECT_EQ(1u, ZVI_EnetChannelIsDisabled(fmu, &txr(5), &a, &b));

    /* Through the channel status call. */
    ZV_U32 out = 7;
    ASSERT_EQ(ZV_OK, ZV_ChannelStatus(t, ZV_CHANNEL_STATUS_DISABLED, &out));
    EXPECT_EQ(0u, out);
}

TEST_F(EnetLife, EnableNeedsACreatedRecord)
{
    ZVI_device_record &d = device(kFtdDevice, 26, 1);
    const ZV_handle r = rx(0, d);
    ASSERT_EQ(ZV_OK, ZVI_EnetChannelEnable(r));
    EXPECT_TRUE(rxr(0).state & ZVI_CH_STATE_ENABLED);
    rxr(0).state = 0;
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_INITIALIZED), ZVI_EnetChannelEnable(r));
    EXPECT_EQ(1u, errors.count(ZV_ERR_CH_NOT_INITIALIZED));
}

TEST_F(EnetLife, DisableAsksOnceAndRefusesAStoppedChannel)
{
    ZVI_device_record &d = device(kFtdDevice, 26, 1);
    ZVI_device_record &h = device(kHierDevice, 27, 3);

    /* FTD channel: the stop request at 48; the firmware's answer decides the second call. */
    const ZV_handle t = tx(1, d);
    const uintptr_t f = take_ftd(1, 0);
    Queue::active.update(f, 1);
    txr(1).state |= ZVI_CH_STATE_ENABLED;
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(t));
    EXPECT_EQ(1u, Request::stop.load(f));
    EXPECT_FALSE(txr(1).state & ZVI_CH_STATE_ENABLED);
    EXPECT_TRUE(psu().requests().empty()) << "a disable only asks; it sends no PSU command";
    Queue::active.update(f, 0); /* the firmware stops it */
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_DISABLED), ZV_ChannelDisable(t));

    /* Hierarchical: the request at 30 bit 3, refused once neither half runs. */
    const ZV_handle m = tx(2, h);
    const uintptr_t mixed = take_ftd(2, 0);
    txr(2).state |= ZVI_CH_STATE_ENABLED;
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_DISABLED), ZV_ChannelDisable(m));
    EXPECT_EQ(1u, MixedWord::stop.load(mixed));
    EXPECT_FALSE(txr(2).state & ZVI_CH_STATE_ENABLED);

    /* No FTD: the device's TCPT entry gets bits 6.7 and 48.7. */
    const ZV_handle g = tx(3, d);
    const uintptr_t e = ZVI_PktGlobalTcptEntry(0, kGroup, &d);
    ASSERT_NE(0u, e);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(g));
    EXPECT_EQ(1u, Queue::active.load(e));
    EXPECT_EQ(1u, Request::stop.load(e));

    /* Shaping type 3 asks the PSU (code 17, no redirect). */
    const ZV_handle p = tx(4, d);
    take_ftd(4, 3);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(p));
    ASSERT_EQ(1u, psu().requests().size());
    EXPECT_EQ(17u, code_of(psu().requests()[0]));
    EXPECT_EQ(0u, psu().requests()[0].command & 1u);

    /* An FMU channel that must mark a QAT entry it does not have: nothing is stopped. */
    ZVI_device_record &fast = device(kFastDevice, 26, 2);
    const ZV_handle q = tx(5, fast);
    txr(5).packet_mode |= ZVI_PKT_FLAGS_FMU_CHANNEL;
    txr(5).flags |= 0x2;
    txr(5).state |= ZVI_CH_STATE_ENABLED;
    EXPECT_EQ(err(ZV_ERR_NULL_PTR), ZV_ChannelDisable(q));
    EXPECT_TRUE(txr(5).state & ZVI_CH_STATE_ENABLED);

    /* A device whose entry is not created. */
    zvi::ChipContext::of(0).entry(kFtdDevice).state = ZVI_DEVICE_STATE_RECORD;
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_ChannelDisable(t));

    /* A receive channel only loses its enabled bit. */
    const ZV_handle r = rx(0, h);
    rxr(0).state |= ZVI_CH_STATE_ENABLED;
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(r));
    EXPECT_FALSE(rxr(0).state & ZVI_CH_STATE_ENABLED);
}

TEST_F(EnetLife, DeleteStopsAnActiveChannelThenGivesEverythingBack)
{
    struct Case {
        const char *what;
        ZV_U32 entry, port;
        ZV_U8 flow;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"FTD channel", kFtdDevice, 26, 1, 17},
        {"hierarchical channel", kHierDevice, 27, 3, 24},
    };
    ZV_U32 slot = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ZVI_device_record &d = device(k.entry, k.port, k.flow);
        const ZV_handle t = tx(++slot, d);
        const uintptr_t f = take_ftd(slot, 0);
        const ZV_U32 next = pool_head();
        const ZV_U32 ftd = txr(slot).ftd_set[ZVI_CH_FTD_PKT].ftd;
        chain_of_three();
        if (k.flow == 3) {
            FirstBd::store(f, bd_[0]);
            MixedWord::fifo.update(f, fifo_);
        } else {
            Pool::store(f, Pool::pack(Pool::iw(1)) | fifo_ << 12);
            Bd::store(f, bd_[0]);
        }
        Queue::active.update(f, 1);
        txr(slot).state |= ZVI_CH_STATE_ENABLED;
        const auto requests = psu().requests().size();

        /* The firmware keeps it running: nothing is released. */
        psu().keep_enabled(true);
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(t));
        ASSERT_EQ(requests + 1, psu().requests().size());
        const zsim::Psu::Request &q = psu().requests().back();
        EXPECT_TRUE(q.disable);
        EXPECT_EQ(k.code, code_of(q));
        EXPECT_EQ(1u, q.command & 1u) << "redirecting disable";
        EXPECT_EQ(ftd, q.ftd);
        EXPECT_TRUE(txr(slot).state & ZVI_CH_STATE_EXISTS);
        EXPECT_EQ(ftd, txr(slot).ftd_set[ZVI_CH_FTD_PKT].ftd);
        EXPECT_NE(ftd, pool_head());
        EXPECT_TRUE(on_fifo().empty());
        EXPECT_EQ(2u, enet(d).tx_channels2);

        /* It stops: the BDs go back in chain order, the FTD to its list, a
           transmit channel to the device's count. */
        psu().keep_enabled(false);
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(t));
        EXPECT_EQ((std::vector<int>{0, 1, 2}), on_fifo());
        EXPECT_EQ(0u, zvi::fbp::Info::busy.load(bd_host(0)));
        EXPECT_EQ(ftd, pool_head());
        EXPECT_EQ(next, zvl_be_load32(f)) << "the FTD links to the head it went back in front of";
        EXPECT_EQ(3u, enet(d).tx_channels2);
        EXPECT_EQ(0u, txr(slot).state) << "the generic delete released the record";
        /* Empty the FIFO for the next case. */
        for (ZV_U32 n = 0; n < 3; n++) {
            ZV_U32 e = 0;
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, fifo_, &e));
        }
    }
}

TEST_F(EnetLife, DeleteOfChannelsThatNoCommandStops)
{
    ZVI_device_record &d = device(kFastDevice, 26, 2);
    /* An enabled fast (FMU) transmit channel. */
    const ZV_handle t = tx(1, d);
    txr(1).packet_mode |= ZVI_PKT_FLAGS_FMU_CHANNEL;
    txr(1).state |= ZVI_CH_STATE_ENABLED;
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(t));
    EXPECT_TRUE(psu().requests().empty());
    EXPECT_TRUE(txr(1).state & ZVI_CH_STATE_EXISTS);

    /* An enabled receive channel: refused until disabled; then its slot is free. */
    const ZV_handle r = rx(0, d);
    rxr(0).state |= ZVI_CH_STATE_ENABLED;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(r));
    EXPECT_EQ(r, enet(d).rx_channel);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(r));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(r));
    EXPECT_EQ(kNone, enet(d).rx_channel);
    EXPECT_EQ(2u, enet(d).tx_channels2) << "a receive channel counts no transmit channel";
}

TEST_F(EnetLife, DeleteOfAFlowModeZeroChannelFreesTheDeviceSlot)
{
    ZVI_device_record &d = device(kTcptDevice, 27, 0, 1);
    const ZV_handle t = tx(1, d);
    enet(d).channel2 = t;
    const uintptr_t e = ZVI_PktGlobalTcptEntry(0, kGroup, &d);
    ASSERT_NE(0u, e);
    bd(4, 0);
    Pool::store(e, Pool::pack(Pool::iw(1), Pool::no_fixed(1)));
    Bd::store(e, bd_[4]);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(t));
    EXPECT_EQ((std::vector<int>{4}), on_fifo());
    EXPECT_EQ(kNone, enet(d).channel2);
    EXPECT_EQ(3u, enet(d).tx_channels2);
}

/* ---- interworking BD chains ---- */

constexpr ZV_U32 kSubChain = 1u << 29, kMulticast = 1u << 25;

TEST_F(EnetLife, ReleaseReturnsASubChainBeforeItsBd)
{
    /* 0 -> 1 -> 2; BD 1 carries the sub-chain 5 -> 6 -> 8 (four BDs above
       it), 8 marked last (its link is not followed). BDs 6 and 2 are the two
       copies of one replicated buffer, given back through the multicast
       module: the buffer's header is named in the word after each copy's BD
       (BDs 7 and 3), and the last copy released gives the shared element
       (BD 20) back before its own BD. */
    const uintptr_t header = ZVI_host_malloc(0, zmm_, 16, 256);
    ASSERT_NE(0u, header);
    const ZV_U32 header_bus = ZVI_get_zelbus_from_host(0, zmm_, header);
    zvl_be_store32(header, fifo_ << 20);
    zvl_be_store32(header + 4, bd_[20]);
    zvl_be_store32(header + 8, 0x00020000u);
    const ZV_U32 copy = kMulticast | zvi::fbp::Info::pack(zvi::fbp::Info::bus(zmm_));
    bd(0, bd_[1]);
    bd(1, bd_[2], kSubChain, zvi::fbp::Pair::pack(zvi::fbp::Pair::distance(4)));
    bd(2, 0, copy);
    zvl_be_store32(bd_host(3), header_bus);
    bd(5, bd_[6]);
    bd(6, bd_[8], copy);
    zvl_be_store32(bd_host(7), header_bus);
    bd(8, bd_[9], 1u << 28);
    ASSERT_EQ(ZV_OK, ZVI_ReleaseAllIwBds(0, bd_[0]));
    EXPECT_EQ((std::vector<int>{0, 5, 6, 8, 1, 20, 2}), on_fifo());
    EXPECT_EQ(0x00020002u, zvl_be_load32(header + 8));
    for (ZV_U32 i : {0u, 1u, 2u, 5u, 6u, 8u})
        EXPECT_EQ(0u, zvi::fbp::Info::busy.load(bd_host(i))) << i;

    /* A sub-chain below its BD. */
    bd(12, 0, kSubChain, zvi::fbp::Pair::pack(zvi::fbp::Pair::distance(2), zvi::fbp::Pair::below(1)));
    bd(10, 0);
    ASSERT_EQ(ZV_OK, ZVI_ReleaseAllIwBds(0, bd_[12]));
    EXPECT_EQ((std::vector<int>{0, 5, 6, 8, 1, 20, 2, 10, 12}), on_fifo());
}

/* A put a full FIFO refuses partway through a transmit delete's release
   (BD 0 -> 1 -> 2, BD 1 heading a sub-chain 4 -> 5): the delete answers the
   put's status, the FTD's BD word then names the BD not given back (the
   one whose sub-chain holds the refused BD), and the retry gives back only
   what is left, that BD as it stands (the rule for the firmware's current
   BD, which drops a sub-chain and a multicast mark, is not applied to it):
   every BD reaches a FIFO once, the FTD goes back with the retry. */
TEST_F(EnetLife, AFullFifoInterruptsTheDeleteAndTheRetryGivesBackTheRestOnce)
{
    const ZV_U32 other = zdrv_test::spare_fifo(0, zmm_);
    ASSERT_NE(0u, other);
    ZVI_device_record &d = device(kFtdDevice, 26, 1);
    struct Case {
        const char *what;
        ZV_U32 refused, named; /* BD indexes */
    };
    const Case cases[] = {
        {"the first BD", 0, 0},         {"a sub-chain's first", 4, 1}, {"inside a sub-chain", 5, 1},
        {"a BD whose sub-chain went back", 1, 1}, {"the last BD", 2, 2},
    };
    ZV_U32 slot = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const ZV_handle t = tx(++slot, d);
        const uintptr_t f = take_ftd(slot, 0);
        const ZV_U32 ftd = txr(slot).ftd_set[ZVI_CH_FTD_PKT].ftd;
        bd(0, bd_[1]);
        bd(1, bd_[2], kSubChain, zvi::fbp::Pair::pack(zvi::fbp::Pair::distance(3)));
        bd(2, 0);
        bd(4, bd_[5]);
        bd(5, 0);
        zvi::fbp::Info::fifo.update(bd_host(k.refused), other);
        Pool::store(f, Pool::pack(Pool::iw(1)) | fifo_ << 12); /* a fixed FIFO: the first BD's rule applies */
        Bd::store(f, bd_[0]);
        const auto times = [&](ZV_U32 i) {
            size_t n = 0;
            for (ZV_U32 fifo : {fifo_, other}) {
                const auto e = chip.block<zsim::Zmm>().elements(zmm_, fifo);
                n += static_cast<size_t>(std::count(e.begin(), e.end(), bd_[i]));
            }
            return n;
        };
        {
            zdrv_test::FullFifo full(zmm_, other);
            ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(t));
        }
        EXPECT_EQ(bd_[k.named], Bd::load(f)) << "the word names what is left";
        EXPECT_EQ(0u, times(k.refused));
        EXPECT_EQ(ftd, txr(slot).ftd_set[ZVI_CH_FTD_PKT].ftd) << "the channel keeps its FTD";
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(t));
        for (ZV_U32 i : {0u, 1u, 2u, 4u, 5u}) {
            EXPECT_EQ(1u, times(i)) << "once: BD " << i;
        }
        EXPECT_EQ(ftd, pool_head()) << "the FTD back with the retry";
        for (ZV_U32 fifo : {fifo_, other})
            for (std::uint32_t e = 0; chip.block<zsim::Zmm>().take(zmm_, fifo, e);) {
            }
    }
}

TEST_F(EnetLife, ReleaseRefusesABadChainAndGivesNothingBack)
{
    struct Case {
        const char *what;
        void (*lay)(EnetLife &);
        ZV_U32 expected = ZV_ERR_ZDRV;
    };
    const Case cases[] = {
        {"link outside the bus", [](EnetLife &t) { t.bd(0, t.bd_[1]); t.bd(1, 0xFFFFFFF0u); }},
        /* The links sound, the last BD naming a FIFO no one allocated: its put would fail. */
        {"a FIFO no one allocated",
         [](EnetLife &t) {
             t.bd(0, t.bd_[1]);
             t.bd(1, t.bd_[2]);
             t.bd(2, 0);
             for (ZV_U32 f = 15; f > 0; f--)
                 if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), t.zmm_, f)) {
                     zvi::fbp::Info::fifo.update(t.bd_host(2), f);
                     break;
                 }
         },
         ZV_ERR_ZMM_FIFO_PUT},
        {"misaligned link", [](EnetLife &t) { t.bd(0, t.bd_[1] + 4); }},
        {"cycle onto itself", [](EnetLife &t) { t.bd(0, t.bd_[0]); }},
        {"cycle of three after two", [](EnetLife &t) {
             t.bd(0, t.bd_[1]); t.bd(1, t.bd_[2]); t.bd(2, t.bd_[3]); t.bd(3, t.bd_[4]); t.bd(4, t.bd_[2]);
         }},
        {"sub-chain cycle", [](EnetLife &t) {
             t.bd(0, 0, kSubChain, zvi::fbp::Pair::pack(zvi::fbp::Pair::distance(1)));
             t.bd(1, t.bd_[2]); t.bd(2, t.bd_[1]);
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        k.lay(*this);
        ErrorCapture errors;
        EXPECT_EQ(err(k.expected), ZVI_ReleaseAllIwBds(0, bd_[0]));
        EXPECT_EQ(1u, errors.count(k.expected));
        EXPECT_TRUE(on_fifo().empty());
        EXPECT_EQ(1u, zvi::fbp::Info::busy.load(bd_host(0)));
    }
    EXPECT_EQ(ZV_OK, ZVI_ReleaseAllIwBds(0, 0)) << "no chain";
}

} // namespace
