// ATM channel modify and move through ZV_ChannelModify and ZV_ChannelMove:
// the accepted command bits per protocol and direction, the entry fields each
// bit rewrites, the CTD shaping and transmit-queue changes, the settling wait
// after a receive disable, and a transmit channel's move to another device.
#include <array>
#include <cstring>

#include "atm/atm_channel_fixture.h"
#include "core/utility/zvi_service.h"
#include "core/zvi_registry.h"
#include "core/zvi_timing.h"
#include "layer_2/atm/core/zvi_atm_modify.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "support/error_capture.h"

namespace {

namespace ctd = zvi::atm_ctd;

// Loads the 32 bytes at host address e as eight big-endian words, so that two snapshots compare
// with one ==. Word k covers bytes 4k to 4k+3: a change to the field at byte 28 shows in word 7,
// and anything beyond byte 31 goes unnoticed.
std::array<ZV_U32, 8> entry_words(uintptr_t e)
{
    std::array<ZV_U32, 8> w{};
    for (ZV_U32 k = 0; k < 8; k++)
        w[k] = zvl_be_load32(e + 4 * k);
    return w;
}

// The entry is big-endian, so the half word at byte 24 is the upper half of word 6. Bit 3 of the
// result (0x08) carries the statistics setting and bit 6 (0x40) the interrupt setting.
ZV_U32 mode_half_of(uintptr_t e) { return zvl_be_load16(e + 24); }

std::array<ZV_U32, 8> ctd_words(uintptr_t c)
{
    std::array<ZV_U32, 8> w{};
    for (ZV_U32 k = 0; k < 8; k++)
        w[k] = zvl_be_load32(c + 4 * k);
    return w;
}

class AtmModifyTest : public AtmChannelTest {
protected:
    ZV_handle rx5(ZV_U16 vci) { return create(0, ZV_CHANNEL_AAL5, &aal5(0, vci)); }
    ZV_handle tx5(ZV_ch_aal5 &c) { return create(1, ZV_CHANNEL_AAL5, &c); }
    uintptr_t entry(ZV_handle ch) { return zvi::handle_class(ch) == ZVI_HANDLE_TX_CHANNEL ? tcpt(ch) : rcpt(ch); }
    // The last value is a positive polling rate. Raising pcr to 200000 keeps the channel in its
    // class, while a polling rate of -1 moves it to auto-deactivation, which is the difference the
    // on-the-fly test relies on.
    ZV_atm_shaping_pcr cbr_{100000, 100, 1000};
};

// A modify checks the whole mask before it writes. Each refused mask here joins a bit the channel
// does not accept with the valid interrupt bit, and the valid half must not take effect. The
// accepted set depends on protocol and direction: 0x1 is accepted for AAL5 transmit and refused
// for AAL5 receive.
TEST_F(AtmModifyTest, BitsOutsideTheProtocolsSetAreRefusedBeforeAnyChange)
{
    ASSERT_TRUE(ready());
    shaped_wheels();
    ZV_ch_aal5 &a5 = aal5(0, 40);
    ZV_ch_aal0 &a0 = aal0(0, 41);
    const ZV_handle chans[] = {create(0, ZV_CHANNEL_AAL5, &a5), create(1, ZV_CHANNEL_AAL5, &a5),
                               create(0, ZV_CHANNEL_AAL0, &a0), create(1, ZV_CHANNEL_AAL0, &a0)};
    for (ZV_handle h : chans)
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    a5.interrupt_mode = 1, a0.interrupt = 1;
    struct Case {
        const char *what;
        ZV_handle ch;
        void *config;
        ZV_U32 mask;
    } cases[] = {
        {"AAL5 receive, bit 1", chans[0], &a5, 0x2u},
        {"AAL5 transmit, bit 1", chans[1], &a5, 0x2u},
        {"AAL0 receive, bit 1", chans[2], &a0, 0x2u},
        {"AAL0 transmit, bit 1", chans[3], &a0, 0x2u},
        {"AAL5 receive, a transmit bit (TQ)", chans[0], &a5, 0x1u},
        {"AAL5 receive, AAL0's bit 12", chans[0], &a5, 0x1000u},
        {"AAL0 host receive, the single-cell bits 12 and 13", chans[2], &a0, 0x3000u},
        {"AAL0 host receive, the single-cell value (bit 13)", chans[2], &a0, 0x2000u},
        {"AAL0 receive, shaping", chans[2], &a0, 0x4u},
        {"AAL0 transmit, AAL5's bit 15", chans[3], &a0, 0x8000u},
        {"AAL5 transmit, bit 31", chans[1], &a5, 0x80000000u},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        const auto before = entry_words(entry(c.ch));
        const auto mode_word = ctx(c.ch).mode_word;
        EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(c.ch, c.mask | ZVI_ATM_MOD_INTERRUPT, c.config))
            << c.what;
        EXPECT_EQ(before, entry_words(entry(c.ch))) << c.what << ": the interrupt bit is not applied either";
        EXPECT_EQ(mode_word, ctx(c.ch).mode_word) << c.what;
    }
    /* Every bit of the accepted sets that needs no multi-queue passes. */
    struct Accepted {
        ZV_handle ch;
        void *config;
        ZV_U32 mask;
    } accepted[] = {
        {chans[0], &a5, ZVI_ATM_MOD_VPI_VCI | 0x2000u | 0x4000u | ZVI_ATM_MOD_STATS | ZVI_ATM_MOD_INTERRUPT},
        {chans[1], &a5, 0x1u | 0x4u | 0x10u | 0x8000u | 0x04000000u | 0x08000000u | 0x20000000u | 0x40000000u},
        {chans[2], &a0, 0x10u | 0x4000u | 0x20000u | 0x20000000u | 0x40000000u},
        {chans[3], &a0, 0x1u | 0x4u | 0x10u | 0x04000000u | 0x08000000u | 0x20000000u | 0x40000000u},
    };
    a5.vci = 50, a0.vci = 51;
    for (const Accepted &a : accepted)
        EXPECT_EQ(ZV_OK, ZV_ChannelModify(a.ch, a.mask, a.config)) << std::hex << a.ch << " mask " << a.mask;
    EXPECT_EQ(1u, (mode_half_of(entry(chans[1])) >> 6) & 1u) << "the interrupt bit of the last accepted mask";
}

TEST_F(AtmModifyTest, StatisticsAndInterruptBitsFollowTheModules)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = rx5(40);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ZV_ch_aal5 c = aal5(0, 40);
    zdrv_test::ErrorCapture errors;
    c.interrupt_mode = 2;
    EXPECT_EQ(err(ZV_ERR_INTPERIOD_NOT_ALLOWED), ZV_ChannelModify(rx, ZVI_ATM_MOD_INTERRUPT, &c));

    // The refusals below are provoked by clearing module mode bits directly. The saved value has
    // to go back before the valid modifies further down, or those would be refused for the same
    // reason.
    const ZV_U32 modes = atm()->modes;
    atm()->modes &= ~ZVI_ATM_MODE_RX_STATS;
    c.stats_mode = 1;
    EXPECT_EQ(err(ZV_ERR_ATM_STAT_DISABLE), ZV_ChannelModify(rx, ZVI_ATM_MOD_STATS, &c));
    c.stats_mode = ZV_AAL5_STATS_BYTES;
    EXPECT_EQ(err(ZV_ERR_ATM_STAT_DISABLE), ZV_ChannelModify(rx, ZVI_ATM_MOD_STATS, &c));
    c.stats_mode = 0;
    EXPECT_EQ(ZV_OK, ZV_ChannelModify(rx, ZVI_ATM_MOD_STATS, &c)) << "switching off needs no statistics";
    atm()->modes = modes;

    c.stats_mode = ZV_AAL5_STATS_BYTES, c.interrupt_mode = 1;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZVI_ATM_MOD_STATS | ZVI_ATM_MOD_INTERRUPT, &c));
    EXPECT_EQ(0x48u, mode_half_of(rcpt(rx)) & 0x48u) << "statistics bit 3 and interrupt bit 6";
    EXPECT_EQ(0x2u, ctx(rx).mode_word & 0x2u);
    EXPECT_EQ(ZVI_ATM_PW_STATS | ZVI_ATM_PW_BYTE_STATS,
              ctx(rx).protocol_word & (ZVI_ATM_PW_STATS | ZVI_ATM_PW_BYTE_STATS))
        << "the statistics reads count bytes now";

    /* Extended headers need the module's table. */
    ZV_ch_aal5 &t = aal5(0, 41);
    const ZV_handle tx = tx5(t);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    atm()->modes &= ~ZVI_ATM_MODE_EXT_HEADER;
    EXPECT_EQ(err(ZV_ERR_ATM_EXTHEADER_DISABLE), ZV_ChannelModify(tx, ZVI_ATM_MOD_EXT_HEADER, &t));
    atm()->modes = modes;
    // The ten header bytes become A0 to A9, so each position can be told apart in the stored
    // words. The lookup value follows them as bytes 10 and 11, which gives A8 A9 BE EF for the
    // word at offset 8.
    for (ZV_U8 i = 0; i < 10; i++)
        t.ext_header[i] = static_cast<ZV_U8>(0xA0 + i);
    t.lookup_value = 0xBEEF;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(tx, ZVI_ATM_MOD_EXT_HEADER, &t));
    // The header table holds 16 bytes per transmit channel, found by the channel's own index:
    // index 3 starts at byte 48.
    const uintptr_t h = atm()->ext_header.host + zvi::handle_index(tx) * 16u;
    EXPECT_EQ(0xA0A1A2A3u, zvl_be_load32(h));
    EXPECT_EQ(0xA8A9BEEFu, zvl_be_load32(h + 8)) << "the lookup value closes the header";
}

TEST_F(AtmModifyTest, Aal0ReceiveFields)
{
    ASSERT_TRUE(ready());
    ZV_ch_aal0 &c = aal0(0, 40);
    c.iw_mode = 1; /* the single-cell fields are an interworking channel's */
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL0, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    const uintptr_t e = rcpt(rx);

    /* Bits 12 and 13 are dropped when any of bits 16-30 comes with them. */
    c.single_cell = 1, c.single_cell_value = 0x1234, c.stats_mode = 1;
    const ZV_U32 control = zvl_be_load32(e + 8), word0 = zvl_be_load32(e);
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, 0x1000u | 0x2000u | ZVI_ATM_MOD_STATS, &c));
    EXPECT_EQ(control, zvl_be_load32(e + 8));
    EXPECT_EQ(word0, zvl_be_load32(e));
    EXPECT_EQ(0x8u, mode_half_of(e) & 0x8u) << "only the statistics change";
    // The same two bits alone are applied: single_cell goes to bit 21 of the word at byte 8, and
    // the value 0x1234 to the upper half of word 0, which then reads 0x12340000.
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, 0x1000u | 0x2000u, &c));
    EXPECT_EQ(1u, (zvl_be_load32(e + 8) >> 21) & 1u);
    EXPECT_EQ(0x12340000u, zvl_be_load32(e));

    zdrv_test::ErrorCapture errors;
    /* A host channel's word 0 is its ring's address: the single-cell bits
       are refused there, alone or with others, and nothing changes. */
    ZV_ch_aal0 &h = aal0(0, 41);
    const ZV_handle host = create(0, ZV_CHANNEL_AAL0, &h);
    ASSERT_FALSE(ZV_ERROR_P(host));
    h.single_cell = 1, h.single_cell_value = 0x1234, h.stats_mode = 1;
    const auto host_words = entry_words(rcpt(host));
    ASSERT_NE(0u, host_words[0]) << "the ring's address";
    // The last mask carries a statistics bit, which on the interworking channel above made the
    // call succeed with the single-cell bits dropped. Here it is still refused, so the host check
    // has to come before the dropping.
    for (ZV_U32 mask : {0x1000u, 0x2000u, 0x3000u, 0x3000u | ZVI_ATM_MOD_STATS})
        EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(host, mask, &h)) << std::hex << mask;
    EXPECT_EQ(host_words, entry_words(rcpt(host)));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(host)) << "the channel still runs on its ring";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(host));

    // The rows run on one channel and build on each other. 255 cells are stored in byte 6; 256
    // does not fit a byte and leaves 255. One-cell packing with 2 cells is refused and leaves 255
    // again, yet bit 11 of the word at byte 8 is already set, since the packing is written before
    // the count is checked. With 1 cell the byte becomes 1.
    struct Case {
        const char *what;
        ZV_U8 packing;
        ZV_U16 cells;
        ZV_U32 code;
    } cases[] = {
        {"255 cells", 1, 255, ZV_OK},
        {"256 cells", 1, 256, ZV_ERR_NUM_OF_CELLS_TOO_MUCH},
        {"one-cell packing, 2 cells", 2, 2, ZV_ERR_NUM_OF_CELLS_NEQ_ONE},
        {"one-cell packing, 1 cell", 2, 1, ZV_OK},
    };
    for (const Case &k : cases) {
        c.packing_mode = k.packing, c.cells_per_buffer = k.cells;
        const ZV_U8 cells = zvl_be_load8(e + 6);
        EXPECT_EQ(k.code == ZV_OK ? ZV_status{ZV_OK} : err(k.code), ZV_ChannelModify(rx, 0x20000u | 0x4000u, &c))
            << k.what;
        EXPECT_EQ(k.code == ZV_OK ? static_cast<ZV_U8>(k.cells) : cells, zvl_be_load8(e + 6)) << k.what;
        EXPECT_EQ(k.packing == 2 ? 1u : 0u, (zvl_be_load32(e + 8) >> 11) & 1u) << k.what << ": the packing goes first";
    }
}

TEST_F(AtmModifyTest, Aal5ReceiveMaximumSduAndTimeOut)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = rx5(40);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ZV_ch_aal5 c = aal5(0, 40);
    zdrv_test::ErrorCapture errors;
    // The entry holds the maximum plus 7: 1536 gives 1543, and 65528 gives 65535, the largest
    // 16-bit value. 65529 would need 65536, so it is refused and the 65535 of the row before
    // stays, which makes the row order matter. Zero is stored as zero, without the 7.
    for (auto [sdu, written, code] : {std::tuple<ZV_U16, ZV_U32, ZV_U32>{0, 0, ZV_OK},
                                      {1536, 1543, ZV_OK},
                                      {65528, 65535, ZV_OK},
                                      {65529, 65535, ZV_ERR_CONFIG}}) {
        c.max_sdu = sdu;
        EXPECT_EQ(code == ZV_OK ? ZV_status{ZV_OK} : err(code), ZV_ChannelModify(rx, ZVI_ATM_MOD_AAL5_MAX_SDU, &c))
            << sdu;
        EXPECT_EQ(written, zvl_be_load16(rcpt(rx) + 28)) << sdu;
        EXPECT_EQ(written, ctx(rx).aal_option & 0xFFFFu) << sdu;
    }
    c.ras_timestamp = 1;
    const ZV_U32 modes = atm()->modes;
    atm()->modes &= ~ZVI_ATM_MODE_RX_TIMESTAMP;
    EXPECT_EQ(err(ZV_ERR_ATM_MODES_TIMESTAMP_DISABLE), ZV_ChannelModify(rx, ZVI_ATM_MOD_AAL5_RAS, &c));
    atm()->modes = modes | ZVI_ATM_MODE_RX_TIMESTAMP;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZVI_ATM_MOD_AAL5_RAS, &c));
    EXPECT_EQ(1u, (zvl_be_load32(rcpt(rx) + 8) >> 20) & 1u);
    c.ras_timestamp = 0;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZVI_ATM_MOD_AAL5_RAS, &c));
    EXPECT_EQ(0u, (zvl_be_load32(rcpt(rx) + 8) >> 20) & 1u);
    atm()->modes = modes;
}

TEST_F(AtmModifyTest, ReceiveVpiVciMovesTheLookupEntry)
{
    ASSERT_TRUE(ready());
    const ZV_handle enabled = rx5(40);
    const ZV_handle disabled = rx5(41);
    ASSERT_FALSE(ZV_ERROR_P(enabled) || ZV_ERROR_P(disabled));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(enabled));
    ZV_ch_aal5 c = aal5(0, 50);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelModify(enabled, ZVI_ATM_MOD_VPI_VCI, &c))
        << "the public call takes a new pair on a disabled receive channel only";
    /* The module moves an enabled channel's entry too. */
    EXPECT_EQ(ZV_OK, ZVI_AtmChannelModify(enabled, nullptr, ZVI_ATM_MOD_VPI_VCI, &c));
    c.vci = 51;
    EXPECT_EQ(ZV_OK, ZV_ChannelModify(disabled, ZVI_ATM_MOD_VPI_VCI, &c));
    EXPECT_EQ(50u, ctx(enabled).vci);
    EXPECT_EQ(51u, ctx(disabled).vci);
    // Enabled before the probe below, since a create is refused for a pair that an enabled channel
    // holds; a disabled owner would not make VCI 51 count as taken.
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(disabled));
    /* The lookup is the oracle: a new channel takes a pair no enabled channel holds. */
    for (ZV_U16 vci : {50, 51})
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), rx5(vci)) << vci << " is taken";
    for (ZV_U16 vci : {40, 41})
        EXPECT_FALSE(ZV_ERROR_P(rx5(vci))) << vci << " was given up";
    // The delete has to remove the lookup entry under the pair the channel moved to. If it looked
    // under the old VCI 40, the entry for 50 would stay behind and the last create would be
    // refused.
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(enabled));
    chip.advance_us(1000);
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(enabled)) << "the entry goes under its new pair";
    EXPECT_FALSE(ZV_ERROR_P(rx5(50)));
}

TEST_F(AtmModifyTest, ShapingChangesTheCtdsOrRefusesOnTheFly)
{
    ASSERT_TRUE(ready());
    shaped_wheels();
    ZV_ch_aal5 &c = aal5(0, 40);
    c.shaping_type = ZV_ATM_SHAPING_CBR, c.shaping = &cbr_;
    const ZV_handle tx = tx5(c);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const uintptr_t d = ctd_host(ctds(tx).at(0));
    const auto before = ctd_words(d);

    zdrv_test::ErrorCapture errors;
    ZV_ch_aal5 wrong = c;
    wrong.shaping_type = ZV_ATM_SHAPING_UNSHAPED, wrong.shaping = &unshaped_;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_ChannelModify(tx, ZVI_ATM_MOD_SHAPING, &wrong)) << "the channel is CBR";

    ZV_atm_shaping_pcr deactivating = cbr_;
    deactivating.polling_rate = -1; /* sets the auto-deactivation class bit */
    ZV_ch_aal5 fly = c;
    fly.shaping = &deactivating;
    // The on-the-fly form accepts a new rate but not a new class. Going from polling rate 1000 to
    // -1 changes the class bit, so it is refused here and accepted further down by the plain
    // shaping modify.
    EXPECT_EQ(err(ZV_ERR_ILLEGAL_DYNAMIC_SHAPING_CHANGE), ZV_ChannelModify(tx, ZVI_ATM_MOD_SHAPING_ON_THE_FLY, &fly));
    EXPECT_EQ(before, ctd_words(d)) << "the CTD is left alone";

    ZV_atm_shaping_pcr faster = cbr_;
    faster.pcr = 200000;
    fly.shaping = &faster;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(tx, ZVI_ATM_MOD_SHAPING_ON_THE_FLY, &fly));
    const auto after = ctd_words(d);
    EXPECT_EQ(before[1], after[1]) << "queue and flags kept";
    EXPECT_NE(before[5], after[5]) << "new increments";

    /* A full recomputation takes the class change. */
    fly.shaping = &deactivating;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(tx, ZVI_ATM_MOD_SHAPING, &fly));
    EXPECT_NE(0u, ctd::Queue::flags.load(d) & ZVI_CTD_FLAG_AUTO_DEACT);
    // The mask drops the low half of word 1 from the comparison, because the class flag that has
    // just changed lies among this word's flags.
    EXPECT_EQ(before[1] & 0xFFFF0000u, ctd_words(d)[1] & 0xFFFF0000u) << "same queue and wheel";
}

TEST_F(AtmModifyTest, TransmitQueueKeepsTheOldOneOnARefusal)
{
    ASSERT_TRUE(ready());
    ZV_ch_aal5 &c = aal5(0, 40);
    const ZV_handle tx = tx5(c);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    const uintptr_t d = ctd_host(ctds(tx).at(0));
    // The CTD names the device's queue in one field and keeps the tq number in the flags, from
    // ZVI_CTD_TQ_SHIFT up. A change of tq within a device therefore rewrites the flags and leaves
    // the queue field alone.
    const ZV_U32 queue0 = ctd::Queue::queue.load(d);
    ASSERT_EQ(0u, ctd::Queue::flags.load(d) >> ZVI_CTD_TQ_SHIFT);
    c.tq = 2;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(tx, ZVI_ATM_MOD_TQ, &c));
    EXPECT_EQ(2u, ctx(tx).tq);
    EXPECT_EQ(queue0, ctd::Queue::queue.load(d)) << "the device's TPT entry";
    EXPECT_EQ(2u, ctd::Queue::flags.load(d) >> ZVI_CTD_TQ_SHIFT);
    EXPECT_NE(0u, ctd::Queue::flags.load(d) & ZVI_CTD_FLAG_TQ);
    // Taken after the successful change, so the refusal below has to leave queue 2 in place and
    // not fall back to the 0 of the create.
    const auto words = ctd_words(d);
    zdrv_test::ErrorCapture errors;
    c.tq = 200;
    EXPECT_TRUE(ZV_ERROR_P(ZV_ChannelModify(tx, ZVI_ATM_MOD_TQ, &c)));
    EXPECT_EQ(2u, ctx(tx).tq);
    EXPECT_EQ(words, ctd_words(d));
}

TEST_F(AtmModifyTest, AModifySoonAfterAReceiveDisableWaitsTheRest)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = rx5(40);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ZV_U32 prescaler = 0;
    ASSERT_EQ(ZV_OK, ZVI_TimingReadPrescaler(ZVI_RegistryChipBlockGet(0), &prescaler));
    // The settle constant is divided by the prescaler to get ticks of the time stamp: a prescaler
    // twice as large halves the count. A prescaler of 0 counts as 1, which avoids a division by
    // zero.
    const ZV_U32 needed = ZVI_ATM_MODIFY_SETTLE / (prescaler ? prescaler : 1);
    ZV_time now = 0;
    ASSERT_EQ(ZV_OK, ZVI_TimeRead(&now));
    // Without this check the test could pass with no wait at all, if enough time had gone by on
    // its own. The unsigned 32-bit difference also holds across a wrap: 0x5 minus 0xFFFFFFFB is
    // 10.
    ASSERT_LT(static_cast<ZV_U32>(now - ctx(rx).disable_time), needed) << "the modify comes early";
    ZV_ch_aal5 c = aal5(0, 40);
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(rx, ZVI_ATM_MOD_INTERRUPT, &c));
    ASSERT_EQ(ZV_OK, ZVI_TimeRead(&now));
    EXPECT_GE(static_cast<ZV_U32>(now - ctx(rx).disable_time), needed);
}

TEST_F(AtmModifyTest, MoveReassignsTheCtdsAgainstTheNewDevice)
{
    Setup setup;
    setup.second_port = true;
    ASSERT_TRUE(ready(setup));
    const ZV_handle port2 = port_handle() + 1, dev2 = device2_;
    ZV_ch_aal5 &c = aal5(0, 40);
    c.tq = 1;
    const ZV_handle tx = tx5(c);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    const uintptr_t d = ctd_host(ctds(tx).at(0));
    const ZV_U32 queue = ctd::Queue::queue.load(d);
    const ZVI_channel_record *r = zvi::ChipContext::of(0).find<zvi::slot::TxChannel>(zvi::handle_index(tx));
    ASSERT_NE(nullptr, r);

    /* A queue the new device cannot give keeps the channel where it is. */
    zdrv_test::ErrorCapture errors;
    // Written straight into the context, since a modify would refuse 200 and keep the old number.
    // The move takes the number from there when it asks the new device for a queue, and its
    // failure must leave the device and the CTD as they were.
    ctx(tx).tq = 200;
    EXPECT_TRUE(ZV_ERROR_P(ZV_ChannelMove(dev2, tx)));
    EXPECT_EQ(device_handle(), ctx(tx).device);
    EXPECT_EQ(queue, ctd::Queue::queue.load(d));
    ctx(tx).tq = 1;

    ASSERT_EQ(ZV_OK, ZV_ChannelMove(dev2, tx));
    EXPECT_EQ(dev2, ctx(tx).device);
    EXPECT_EQ(dev2, r->device);
    // The state word carries an 18-bit index of the port, not of the device, so a move has to
    // rewrite it along with the record's device.
    EXPECT_EQ(zvi::handle_index(port2), (r->state >> ZVI_CH_STATE_DEVICE_SHIFT) & 0x3FFFFu)
        << "the state word names the new port";
    EXPECT_NE(queue, ctd::Queue::queue.load(d)) << "the new device's TPT entry";
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(tx, nullptr, nullptr, nullptr)) << "moved disabled";
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_ChannelMove(port2, tx)) << "a port is no device";
}

} // namespace
