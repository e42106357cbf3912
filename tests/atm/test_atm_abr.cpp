// ABR channels: the rate format, the pool and tables of the commit, the
// transmit entry of a source-destination channel, create's refusals and the
// give-back of its record, connect, enable and disable of a pair, and the
// end of a deleted handle.
#include "atm/atm_channel_fixture.h"
#include "layer_2/atm/core/zvi_atm_mq.h"
#include "core/zvi_port_group.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "layer_2/atm/core/zvi_atm_abr.h"
#include "support/error_capture.h"
#include "zdrv_abr.h"
#include "zdrv_iw_qos.h"

namespace {

TEST(AtmAbrRateFormat, ConversionsBothWays)
{
    // Bit 14 marks a nonzero rate, the exponent starts at bit 9 and the low nine bits are the
    // mantissa, so the rate is 2^e * (1 + m / 512). For 1000, e is 9 and m is 488: 512 + 488. At e
    // = 10 a mantissa step is worth 2, so 1025 comes back as 1024.
    struct Case {
        ZV_U32 rate;
        ZV_U16 format;
        ZV_U32 back;
    } cases[] = {
        {0, 0, 0},
        {1, 0x4000, 1},
        {2, 0x4200, 2},
        {1000, 0x4000 | 9 << 9 | 488, 1000},
        {1025, 0x4000 | 10 << 9 | 0, 1024}, /* the bit below the mantissa is dropped */
        {0x80000000u, 0x4000 | 31 << 9, 0x80000000u},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.format, ZVI_Int2AbrFloat(c.rate)) << c.rate;
        EXPECT_EQ(c.back, ZVI_AbrFloat2Int(c.format)) << c.rate;
    }
    EXPECT_EQ(0u, ZVI_AbrFloat2Int(0x3FFF)) << "bit 14 clear: no rate";
    // Positions count from the most significant bit: bit 31 is 0 and bit 0 is 31, and with both
    // set the higher one wins. Zero has no set bit and gives 0x8000, outside the range of valid
    // positions.
    EXPECT_EQ(0x8000u, ZVI_FindFirstSet(0));
    EXPECT_EQ(0u, ZVI_FindFirstSet(0x80000001u));
    EXPECT_EQ(31u, ZVI_FindFirstSet(1));
}

// Tests call abr_ready() first: it commits a configuration with ABR switched on, which gives
// pool() something to return, and then sets up the shaping wheels. ABR channels ride on ordinary
// ATM channels, so each test makes those first, with cbr_tx() for the shaped transmit side.
class AtmAbrTest : public AtmChannelTest {
protected:
    ::testing::AssertionResult abr_ready()
    {
        Setup s;
        s.abr = 1;
        if (auto r = ready(s); !r)
            return r;
        shaped_wheels();
        return ::testing::AssertionSuccess();
    }
    static ZVI_abr_pool *pool() { return static_cast<ZVI_abr_pool *>(atm()->abr); }
    ZV_handle cbr_tx(ZV_U16 vci)
    {
        ZV_ch_aal5 &c = aal5(0, vci);
        c.shaping_type = ZV_ATM_SHAPING_CBR, c.shaping = &cbr_;
        return create(1, ZV_CHANNEL_AAL5, &c);
    }
    // A set of parameters that create accepts: nrm is a power of two and the MCR lies below the
    // PCR. The refusal tests spoil one field at a time and start again from here.
    ZV_tx_abr_sd sd()
    {
        ZV_tx_abr_sd c{};
        c.nrm = 32, c.mcr = 1000, c.pcr = 50000, c.initial_rate = 2000, c.time_28 = 10, c.time_36 = 20;
        return c;
    }
    uintptr_t tx_entry(ZV_handle abr) const
    {
        // The handle index selects the pool record, and the record's channel_index selects the
        // 64-byte transmit entry. The two indexes are separate, so the handle index must not be
        // used on the table directly.
        return pool()->tx.host + pool()->record[zvi::handle_index(abr)].channel_index * 64u;
    }
    ZV_atm_shaping_pcr cbr_{100000, 100, 1000};
    ZV_rx_abr_sd rx_sd_{1, 0x12, 1, 0, 0x34};
};

TEST_F(AtmAbrTest, CommitMakesThePoolAndTables)
{
    ASSERT_TRUE(abr_ready());
    const ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[0];
    const ZV_U32 T = g.tx_channels, R = g.rx_channels;
    ASSERT_NE(nullptr, pool());
    // With 8 transmit and 6 receive channels this gives 12 records, two for each possible pair,
    // and tables of max(9, 6) = 9 entries.
    EXPECT_EQ(2 * std::min(T, R), pool()->count);
    EXPECT_EQ(std::max(T + 1, R), pool()->entries);
    EXPECT_EQ(0u, pool()->tx.bus % 64);
    EXPECT_EQ(0u, pool()->stats.bus % 64);
    // The untouched free list runs from record 0 to the last one. Records are taken at the head
    // and given back at the tail.
    EXPECT_EQ(0u, pool()->head);
    EXPECT_EQ(pool()->count - 1, pool()->tail);
}

TEST_F(AtmAbrTest, TransmitEntryAndCreateRefusals)
{
    ASSERT_TRUE(abr_ready());
    const ZV_handle tx = cbr_tx(40);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    zdrv_test::ErrorCapture errors;
    ZV_tx_abr_sd c = sd();
    // 3 is no power of two; 1 and 512 are, but lie outside the accepted range, so both kinds of
    // check are covered.
    for (ZV_U16 nrm : {3, 512, 1}) {
        c.nrm = nrm;
        EXPECT_EQ(err(ZV_ERR_ABR_NRM_VALUE), ZV_AbrChannelCreate(tx, 1, &c)) << nrm;
    }
    c = sd();
    c.mcr = c.pcr + 1;
    EXPECT_EQ(err(ZV_ERR_ABR_MCR_VALUE_HIGHER_THAN_PCR), ZV_AbrChannelCreate(tx, 1, &c));
    c.mcr = 0xFFFFFFFFu; /* beyond the wheel: the MCR's conversion refuses it before the PCR comparison */
    EXPECT_EQ(err(ZV_ERR_RATE_OUT_OF_RANGE), ZV_AbrChannelCreate(tx, 1, &c));
    c = sd();
    // The second argument picks the kind of ABR channel. Neither 0 nor 2 is accepted on this AAL5
    // channel, while the same parameters work with 1 below.
    EXPECT_EQ(err(ZV_ERR_ABR_NOT_SET), ZV_AbrChannelCreate(tx, 0, &c));
    EXPECT_EQ(err(ZV_ERR_ABR_CANNOT_SET_SW_IN_AAL5), ZV_AbrChannelCreate(tx, 2, &c));
    const ZV_handle unshaped = create(1, ZV_CHANNEL_AAL5, &aal5(0, 41));
    EXPECT_EQ(err(ZV_ERR_ABR_SHAPING), ZV_AbrChannelCreate(unshaped, 1, &c));

    const ZV_handle abr = ZV_AbrChannelCreate(tx, 1, &c);
    ASSERT_FALSE(ZV_ERROR_P(abr)) << std::hex << abr;
    EXPECT_EQ(ZV_U32{ZVI_HANDLE_ABR_TX}, zvi::handle_class(abr));
    EXPECT_EQ(abr, ctx(tx).abr);
    const uintptr_t e = tx_entry(abr);
    EXPECT_EQ(32u, zvl_be_load16(e + 2));
    EXPECT_EQ(0x40u, zvl_be_load8(e + 20)) << "(log2 32 - 1) << 4";
    EXPECT_EQ(ZVI_Int2AbrFloat(1000), zvl_be_load16(e + 12));
    EXPECT_EQ(ZVI_Int2AbrFloat(50000), zvl_be_load16(e + 14));
    EXPECT_EQ(0x84u, zvl_be_load8(e + 19)) << "always bit 7, AAL5 bit 2, CBR";
    // The field at offset 32 holds the partner's receive channel index. It stays at 0xFFFF until a
    // connect fills it in.
    EXPECT_EQ(0xFFFFu, zvl_be_load16(e + 32)) << "no receive side yet";
    EXPECT_EQ(ctds(tx).at(0), zvl_be_load32(e + 44));
}

TEST_F(AtmAbrTest, CreateOnAnEnabledChannelGivesTheRecordBackAtTheTail)
{
    ASSERT_TRUE(abr_ready());
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    // The create below takes the record at the head before it finds the channel enabled, so the
    // old head is remembered here. Afterwards that record must be the tail and the head must have
    // moved on; otherwise each refused create would lose a record.
    const ZV_U32 head = pool()->head;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_AbrChannelCreate(rx, 1, &rx_sd_));
    EXPECT_EQ(head, pool()->tail) << "the record it took is last now";
    EXPECT_NE(head, pool()->head);
    EXPECT_EQ(0u, ctx(rx).abr);
}

TEST_F(AtmAbrTest, PairsConnectEnableAndDisable)
{
    ASSERT_TRUE(abr_ready());
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40)), tx = cbr_tx(40), tx2 = cbr_tx(41);
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx) || ZV_ERROR_P(tx2));
    ZV_tx_abr_sd c = sd();
    const ZV_handle arx = ZV_AbrChannelCreate(rx, 1, &rx_sd_), atx = ZV_AbrChannelCreate(tx, 1, &c),
                    atx2 = ZV_AbrChannelCreate(tx2, 1, &c);
    ASSERT_FALSE(ZV_ERROR_P(arx) || ZV_ERROR_P(atx) || ZV_ERROR_P(atx2));
    zdrv_test::ErrorCapture errors;
    // Both handles are valid and in the right order, but neither has a partner yet, so enable has
    // to refuse the pair.
    EXPECT_EQ(err(ZV_ERR_ABR_RX_TX_NOT_CONNECTED), ZV_AbrEnable(arx, atx));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_AbrEnable(atx, arx)) << "receive first";

    ZV_abr_sd_ch_connection pair{arx, atx};
    ASSERT_EQ(ZV_OK, ZV_AbrChannelConnect(ZV_ABR_CONNECT_SD, &pair));
    // Receive entries are 16 bytes and indexed by the ATM channel, not by the ABR handle. Connect
    // writes each side's channel index into the other's entry: offset 14 here and offset 32 in the
    // transmit entry.
    const uintptr_t re = pool()->rx.host + zvi::handle_index(rx) * 16u;
    EXPECT_EQ(zvi::handle_index(tx), zvl_be_load16(re + 14));
    EXPECT_EQ(ZVI_Int2AbrFloat(50000 >> 1), zvl_be_load16(re + 12)) << "the PCR shifted by the receive shift";
    EXPECT_EQ(zvi::handle_index(rx), zvl_be_load16(tx_entry(atx) + 32));
    EXPECT_EQ(0x1000u, zvl_be_load16(tx_entry(atx) + 8)) << "no buffer queue";
    // atx2 is a valid transmit channel but was never connected to arx, so enable must compare the
    // partners and not just check that each handle is good.
    EXPECT_EQ(err(ZV_ERR_ABR_RX_TX_NOT_CONNECTED), ZV_AbrEnable(arx, atx2)) << "foreign partners";

    ASSERT_EQ(ZV_OK, ZV_AbrEnable(arx, atx));
    // The mode nibble is bits 8 to 11 of the halfword at offset 24 in each channel's parameter
    // table. Enable sets it to 6 on both sides and disable sets it to 5.
    EXPECT_EQ(0x6u, (zvl_be_load16(rcpt(rx) + 24) >> 8) & 0xFu);
    EXPECT_EQ(0x6u, (zvl_be_load16(tcpt(tx) + 24) >> 8) & 0xFu);
    // Enable adds 0x4000 to the 0x1000 that connect wrote; the mark for no buffer queue has to
    // survive.
    EXPECT_EQ(0x5000u, zvl_be_load16(tx_entry(atx) + 8));
    /* An enabled pair's channels stay: their mode nibbles are the pair's. */
    for (ZV_handle abr : {arx, atx})
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_AbrChannelDelete(abr)) << std::hex << abr;
    // The refused deletes must leave both nibbles at 6, so the pair keeps running as if they had
    // not been tried.
    EXPECT_EQ(0x6u, (zvl_be_load16(rcpt(rx) + 24) >> 8) & 0xFu);
    EXPECT_EQ(0x6u, (zvl_be_load16(tcpt(tx) + 24) >> 8) & 0xFu);
    ASSERT_EQ(ZV_OK, ZV_AbrDisable(arx, atx));
    EXPECT_EQ(0x5u, (zvl_be_load16(rcpt(rx) + 24) >> 8) & 0xFu);
    EXPECT_EQ(0x5u, (zvl_be_load16(tcpt(tx) + 24) >> 8) & 0xFu);

    /* Modify: a PCR below the MCR is refused; a new one reaches the receive side. */
    c.pcr = 500;
    // 500 is below the MCR of 1000 the channel was created with.
    EXPECT_EQ(err(ZV_ERR_ABR_PCR_VALUE), ZV_AbrChannelModify(atx, ZV_ABR_TX_MOD_PCR, &c));
    c.pcr = 40000;
    ASSERT_EQ(ZV_OK, ZV_AbrChannelModify(atx, ZV_ABR_TX_MOD_PCR, &c));
    // The modify names only the transmit handle, yet the connected receive entry has to follow:
    // 40000 >> 1 = 20000, with the same shift as at connect.
    EXPECT_EQ(ZVI_Int2AbrFloat(20000), zvl_be_load16(re + 12));
    EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_AbrChannelModify(atx, 0x1u, &c));

    /* A deleted handle is gone for good; the ATM channel it rode on stays
       until then. */
    EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_DELETED), ZV_ChannelDelete(tx2));
    EXPECT_EQ(atx2, ctx(tx2).abr);
    ASSERT_EQ(ZV_OK, ZV_AbrChannelDelete(atx2));
    EXPECT_EQ(0u, ctx(tx2).abr);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_AbrChannelDelete(atx2));
    ZV_stats_abr_tx st{};
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_AbrChannelStatistics(atx2, &st));
    // atx is untouched by the delete of atx2, so its statistics must still be readable.
    EXPECT_EQ(ZV_OK, ZV_AbrChannelStatistics(atx, &st));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx2));
}

/* A multi-queue block carries one ABR channel, kept in the block's entry;
   it runs on the block's first channel's tables, and its pair's enable and
   disable set the mode nibble of every channel of the block that exists. */
TEST_F(AtmAbrTest, OneAbrChannelAMultiQueueBlock)
{
    Setup s;
    s.abr = 1;
    s.channels = 24;
    s.rings = 24;
    s.mq_blocks = 2;
    ASSERT_TRUE(ready(s));
    shaped_wheels();
    const ZV_handle mq = ZV_IwMQBlockCreate(port_handle(), 0, 1);
    ASSERT_FALSE(ZV_ERROR_P(mq)) << std::hex << mq;
    // Makes a CBR-shaped transmit channel on one queue of the block. The shaping record is the
    // fixture's cbr_, shared by the channels made here.
    const auto on = [&](ZV_U8 queue, ZV_U16 vci) {
        ZV_ch_aal5 &c = aal5(1, vci);
        c.mq_block = mq, c.mq_queue = queue, c.mq_weight = 7;
        c.shaping_type = ZV_ATM_SHAPING_CBR, c.shaping = &cbr_;
        return create(1, ZV_CHANNEL_AAL5, &c);
    };
    const ZV_handle first = on(0, 60), third = on(3, 61);
    ASSERT_FALSE(ZV_ERROR_P(first) || ZV_ERROR_P(third)) << std::hex << first << " " << third;
    // A block owns consecutive channel indexes and the queue number is the offset from its first
    // one, so queue 3 lands at first + 3. The table addresses below rely on this.
    ASSERT_EQ(zvi::handle_index(first) + 3, zvi::handle_index(third));
    const ZVI_atm_mq &block = *ZVI_AtmMqState(0, mq, nullptr);

    ZV_tx_abr_sd c = sd();
    // The create names the channel on queue 3 on purpose: the parameters must still land in the
    // entry of the first channel, and the entry of queue 3 must stay zero.
    const ZV_handle atx = ZV_AbrChannelCreate(third, 1, &c);
    ASSERT_FALSE(ZV_ERROR_P(atx)) << std::hex << atx;
    EXPECT_EQ(atx, block.abr) << "the block keeps its ABR channel";
    const uintptr_t first_entry = pool()->tx.host + zvi::handle_index(first) * 64u;
    EXPECT_EQ(32u, zvl_be_load16(first_entry + 2)) << "the entry of the block's first channel";
    EXPECT_EQ(0u, zvl_be_load16(pool()->tx.host + zvi::handle_index(third) * 64u + 2));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ABR_MQ_CHANNEL_ALREADY_CREATED), ZV_AbrChannelCreate(first, 1, &c));
    }
    EXPECT_EQ(atx, block.abr) << "a refused create changes nothing";

    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 60));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    const ZV_handle arx = ZV_AbrChannelCreate(rx, 1, &rx_sd_);
    ASSERT_FALSE(ZV_ERROR_P(arx));
    ZV_abr_sd_ch_connection pair{arx, atx};
    ASSERT_EQ(ZV_OK, ZV_AbrChannelConnect(ZV_ABR_CONNECT_SD, &pair));
    // Takes a bare index because queue 1 has no channel and so no handle to pass.
    const auto nibble = [&](ZV_U32 index) { return (zvl_be_load16(atm()->tcpt.host + index * 32u + 24) >> 8) & 0xFu; };
    const ZV_U32 base = zvi::handle_index(first);
    // Read before the enable, so that the later comparison shows the unused level was not written,
    // whatever value it held.
    const ZV_U32 idle = nibble(base + 1);
    ASSERT_EQ(ZV_OK, ZV_AbrEnable(arx, atx));
    EXPECT_EQ(0x6u, nibble(base));
    EXPECT_EQ(0x6u, nibble(base + 3));
    EXPECT_EQ(idle, nibble(base + 1)) << "a level without a channel";
    ASSERT_EQ(ZV_OK, ZV_AbrDisable(arx, atx));
    EXPECT_EQ(0x5u, nibble(base));
    EXPECT_EQ(0x5u, nibble(base + 3));

    ASSERT_EQ(ZV_OK, ZV_AbrChannelDelete(atx));
    EXPECT_EQ(0u, block.abr) << "the delete clears the block's slot";
    // The slot was freed by the delete, so the block accepts a new ABR channel, this time through
    // its first channel instead of the third.
    const ZV_handle again = ZV_AbrChannelCreate(first, 1, &c);
    EXPECT_FALSE(ZV_ERROR_P(again)) << std::hex << again;
}

TEST_F(AtmAbrTest, AnInterworkingBoundReceiveSideQueuesOnItsAggregation)
{
    ASSERT_TRUE(abr_ready());
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(0);
    ASSERT_TRUE(bases && bases[ZVI_IW_BASE_FIWT]) << "the interworking tables";
    const ZV_U32 fiwt = static_cast<ZV_U32>(bases[ZVI_IW_BASE_FIWT]);
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40)), tx = cbr_tx(40);
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx));
    ZV_tx_abr_sd c = sd();
    const ZV_handle arx = ZV_AbrChannelCreate(rx, 1, &rx_sd_), atx = ZV_AbrChannelCreate(tx, 1, &c);
    ASSERT_FALSE(ZV_ERROR_P(arx) || ZV_ERROR_P(atx));
    /* What the interworking binding of an AAL5 receive channel leaves: the
       channel marked bound, its L2IWT entry forwarding to aggregation 9. */
    zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx))->state |= ZVI_ATM_CH_BOUND;
    const uintptr_t l2iwt = atm()->l2iwt.host + 16u * zvi::handle_index(rx);
    zvl_be_store16(l2iwt + 4, 9);
    // Only the head of the L2IWT entry differs between the cases; both leave aggregation 9 in it.
    // The second case must yield the address of that aggregation's 64-byte entry, 576 bytes into
    // the FIWT, and clear the 0x1000 mark; the first must yield no address and set the mark.
    struct Case {
        const char *what;
        ZV_U16 head;
        ZV_U32 queue;
        ZV_U16 no_queue;
    } cases[] = {
        {"forwarding elsewhere", 0x0300, 0, 0x1000},
        {"forwarding to an aggregation", 0x0400, fiwt + 9 * 64, 0},
    };
    ZV_abr_sd_ch_connection pair{arx, atx};
    for (const Case &k : cases) {
        zvl_be_store16(l2iwt, k.head);
        // The same disabled pair is connected once for each case, so the second connect must
        // overwrite the queue address and the mark left by the first.
        ASSERT_EQ(ZV_OK, ZV_AbrChannelConnect(ZV_ABR_CONNECT_SD, &pair)) << k.what;
        EXPECT_EQ(k.queue, zvl_be_load32(tx_entry(atx) + 40)) << k.what;
        EXPECT_EQ(k.no_queue, zvl_be_load16(tx_entry(atx) + 8) & 0x1000u) << k.what;
    }
}

TEST_F(AtmAbrTest, RateOfAShapedChannel)
{
    ASSERT_TRUE(abr_ready());
    const ZV_handle tx = cbr_tx(40);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    ZV_U32 rate = 0;
    ASSERT_EQ(ZV_OK, ZV_AbrChannelRate(tx, &rate));
    // No ABR channel is created on tx; the rate comes from its shaping alone. The result may
    // differ from the requested 100000 by up to 1000, or 1 percent, so an exact comparison would
    // be too strict.
    EXPECT_NEAR(100000.0, rate, 1000.0) << "the PCR the CTD was given";
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_TYPE), ZV_AbrChannelRate(create(1, ZV_CHANNEL_AAL5, &aal5(0, 41)), &rate));
    EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_AbrChannelRate(create(1, ZV_CHANNEL_AAL0, &aal0(0, 42)), &rate));
}

} // namespace
