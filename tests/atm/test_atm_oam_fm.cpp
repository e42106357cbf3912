// OAM fault management: the modes the firmware allows, the feature record,
// the commit's tables and timer, the OTCT entries and their marks as
// transmit channels start and stop generation, the chip-wide switch, the
// parameter modify and the state query.
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/atm/core/zvi_atm_oam_fm.h"
#include "support/error_capture.h"
#include "zsim_brg.h"

namespace {

// Drives the driver's OAM generation on a simulated chip and compares the tables it leaves in host
// memory with the record behind oam(), so most expected addresses and sizes come from the driver's
// own bookkeeping. Most tests start with generating(), which commits chip 0 with the feature
// record held in the fixture; the rest stop at up() or commit without that record. Channels are
// created after the commit, and a transmit channel gets an OTCT entry through ZV_OamSendEnable.
// The later tests then follow that entry through disable, enable, free and reuse.
constexpr ZV_U32 kMask = 0x84000000u; /* two send kinds of bits 31-26 */

// Gives all parameters one recognizable word, so a test can check any parameter slot against
// 0x11110000. Fields not set here, such as report and queue, stay zero from the value
// initialization, and the tests change just the field they are about.
ZV_feature_oam_fm firmware_mode()
{
    ZV_feature_oam_fm f{};
    for (ZV_U32 &p : f.parameter)
        p = 0x11110000u;
    f.options = 1;
    f.mode = ZVI_OAM_FM_MODE_FIRMWARE;
    return f;
}

class AtmOamFmTest : public AtmChannelTest {
protected:
    /* The chip committed with OAM generation in the firmware and `channels` channels a side. */
    ::testing::AssertionResult generating(ZV_U16 channels = 8)
    {
        // Setup receives the address of oam_, not a copy, so the record is a member that outlives
        // this call.
        oam_ = firmware_mode();
        Setup s;
        s.channels = channels;
        // Eight rings more than channels: 8 channels get 16 rings, 40 get 48. The sum is an int
        // and is cast back to the 16-bit field.
        s.rings = static_cast<ZV_U16>(channels + 8);
        s.extra_ctds = 0;
        s.oam = &oam_;
        return ready(s);
    }
    // Looks the record up again at each call. The result is null when the firmware has neither OAM
    // feature, so a test that removes features must check it before use.
    static ZVI_oam_fm_record *oam() { return ZVI_OamFmRecord(0); }
    // Entries are big-endian words of 4 bytes, so entry 32 lies at byte 128. There is no range
    // check, and the table must exist: in host mode its host address is null.
    static ZV_U32 otct(ZV_U32 i) { return zvl_be_load32(oam()->otct.host + 4 * i); }
    ZV_handle tx(ZV_U16 vci) { return create(1, ZV_CHANNEL_AAL5, &aal5(0, vci)); }

    ZV_feature_oam_fm oam_{};
};

TEST_F(AtmOamFmTest, TheFirmwareDecidesTheMode)
{
    struct Case {
        const char *what;
        std::vector<unsigned> missing;
        bool record;
        ZV_U32 mode;
    } cases[] = {
        {"full OAM firmware: host mode until configured", {}, true, ZVI_OAM_FM_MODE_HOST},
        {"the reduced form only", {ZVI_OAM_FM_FEATURE_FULL}, true, ZVI_OAM_FM_MODE_REDUCED},
        {"neither", {ZVI_OAM_FM_FEATURE_FULL, ZVI_OAM_FM_FEATURE_REDUCED}, false, 0},
    };
    for (const Case &c : cases) {
        // The framework has already run SetUp for this test, so each round closes the running
        // driver before opening a new one. After the last round one SetUp is left open, which the
        // framework's own TearDown closes.
        TearDown(); /* a new driver for each firmware */
        SetUp();
        ZV_atm_global g{};
        ASSERT_TRUE(up(&g, c.missing)) << c.what << std::hex << " " << status();
        // Fetched after this round's bring-up; a pointer from the round before would belong to a
        // driver that is gone.
        const ZVI_oam_fm_record *r = oam();
        ASSERT_EQ(c.record, r != nullptr) << c.what;
        if (r) {
            EXPECT_EQ(c.mode, r->mode_word & 3u) << c.what;
            // No feature record was given, so the parameters still hold their default of all ones.
            EXPECT_EQ(0xFFFFFFFFu, r->parameter[3]) << c.what;
            EXPECT_EQ(1u << 28 | c.mode, r->mode_word) << c.what << ": option bit 0 by default";
        }
        // A missing record counts as host mode too: ZVI_OamFmHostMode must accept null and answer
        // nonzero.
        EXPECT_EQ(r == nullptr || c.mode == ZVI_OAM_FM_MODE_HOST, ZVI_OamFmHostMode(r) != 0) << c.what;
    }
}

TEST_F(AtmOamFmTest, FeatureRecordRefusals)
{
    ZV_atm_global g{};
    ASSERT_TRUE(up(&g));
    ZVI_event_queue *queues = zvi::slot::InterruptQueue::installed(zvi::ChipContext::of(0));
    ASSERT_NE(nullptr, queues);
    queues[2].entries = 0; /* a queue the application did not size */
    {
        // The braces end this capture before the driver is torn down for the second half of the
        // test.
        zdrv_test::ErrorCapture errors;
        // The refused records come first and the accepted one last, because the check after the
        // loop reads the mode word that the last case left.
        struct Case {
            const char *what;
            ZV_U8 mode, report, queue;
            ZV_U32 code;
        } cases[] = {
            {"the reduced mode with the full firmware", 1, 0, 0, ZV_ERR_CONFIG},
            {"mode 3", 3, 0, 0, ZV_ERR_CONFIG},
            {"report 2", 0, 2, 0, ZV_ERR_CONFIG},
            {"queue 4", 0, 0, 4, ZV_ERR_CONFIG},
            {"reporting to a queue without room", 0, 1, 2, ZV_ERR_OAM_FM_LB_INTQ_NOT_INITIALIZED},
            {"mode 0 with bit 4", 0x10, 0, 3, ZV_OK},
        };
        for (const Case &c : cases) {
            ZV_feature_oam_fm f = firmware_mode();
            // Starts from a valid record each time and replaces these three fields, so a refusal
            // can come from nothing else.
            f.mode = c.mode, f.report = c.report, f.queue = c.queue;
            EXPECT_EQ(c.code == ZV_OK ? ZV_status{ZV_OK} : err(c.code), ZV_FeatureInit(0, 0, &f)) << c.what;
        }
        // Shows where the fields land: options 1 gives bit 28, bit 4 of mode moves to bit 24,
        // queue 3 fills bits 30-29 and the low two bits keep mode 0. Together that is 0x71000000.
        EXPECT_EQ(1u << 28 | 1u << 24 | 3u << 29 | 0u, oam()->mode_word) << "the last, accepted record";
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_FeatureInit(0, 0, nullptr));
    }
    // The second half needs firmware without the full feature, and the firmware is chosen at
    // bring-up, so the driver is started anew.
    TearDown();
    SetUp();
    ASSERT_TRUE(up(&g, {ZVI_OAM_FM_FEATURE_FULL})) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    ZV_feature_oam_fm f = firmware_mode();
    // The code differs from the one for mode 1 on full firmware: there the record is a
    // configuration error, here the feature itself is unavailable.
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_FeatureInit(0, 0, &f)) << "the reduced firmware takes mode 1 only";
    f.mode = 1;
    EXPECT_EQ(ZV_OK, ZV_FeatureInit(0, 0, &f));
}

TEST_F(AtmOamFmTest, CommitLaysOutTheTablesAndStartsTheTimer)
{
    ASSERT_TRUE(generating());
    const ZVI_oam_fm_record *r = oam();
    ASSERT_NE(nullptr, r);
    const ZV_U32 T1 = atm()->tx_channels + 1, R = atm()->rx_channels;
    // R - 1 below is unsigned and would wrap to a huge index if the device had no receive
    // channels.
    ASSERT_GT(R, 0u);
    EXPECT_EQ(T1, r->otct_entries);
    EXPECT_EQ(ZVI_OTCT_EMPTY, otct(0));
    // Query space comes in blocks of 128 bytes, one per 64 receive channels or part of them: R = 8
    // gives 128 bytes, R = 65 gives 256.
    EXPECT_EQ(128u * (((R - 1) >> 6) + 1), r->query_length);
    // The parameter area holds the four parameters in bytes 0-15, then the OTCT bus address, the
    // shadow bus address and the mode word. The query area follows at byte 32.
    const uintptr_t p = r->parameters.host;
    EXPECT_EQ(0x11110000u, zvl_be_load32(p));
    EXPECT_EQ(r->otct.bus, zvl_be_load32(p + 16));
    EXPECT_EQ(r->shadow.bus, zvl_be_load32(p + 20));
    // The low two bits, which hold the mode, stay in the driver's record and are cleared in the
    // word the firmware reads.
    EXPECT_EQ(r->mode_word & ~3u, zvl_be_load32(p + 24));
    EXPECT_EQ(r->parameters.bus + 32, r->query.bus);
    EXPECT_EQ(r->query.bus, zvl_be_load32(r->descriptor.host));
    // The descriptor's third word is the last channel index rounded up to a full block of 64: R =
    // 8 gives 63, R = 65 gives 127.
    EXPECT_EQ(((R - 1) >> 6) * 64 + 63, zvl_be_load32(r->descriptor.host + 8));
    EXPECT_EQ(0u, r->result.bus % 128);
    EXPECT_EQ(r->parameters.bus, ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 73) & ~7u)
        << "the TDM ports' slot (the thread arbiter adds the bus code)";
    // The generator and TGU numbers read below mean something only if the commit took a timer, so
    // the test stops here without one.
    ASSERT_EQ(1u, r->timer);
    EXPECT_EQ(11u, zvi::find<zvi::slot::Tgu>(0)->entry[r->tgu].owner);
    auto &brgs = chip.block<zsim::Brgs>();
    // The mask looks at bit 31, the one the global switch turns off and on below, and at the low
    // 16 bits; bits 30-16 are left unchecked.
    EXPECT_EQ(0x8000FFFFu, brgs.count(r->brg_b) & 0x8000FFFFu) << "generation runs after the commit";
    EXPECT_EQ(0xE0000000u, brgs.count(r->brg_a) & 0xE0000000u);

    ASSERT_EQ(ZV_OK, ZV_OamGlobalGenerationDisable(0));
    EXPECT_EQ(0u, brgs.count(r->brg_b) >> 31);
    ASSERT_EQ(ZV_OK, ZV_OamGlobalGenerationEnable(0));
    EXPECT_EQ(1u, brgs.count(r->brg_b) >> 31);
    zdrv_test::ErrorCapture errors;
    // Bits 19-18 select the chip, so this word names chip 3, which the driver does not have.
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_OamGlobalGenerationEnable(3u << 18));
}

TEST_F(AtmOamFmTest, OtctMarksFollowTheLastEntry)
{
    // 40 channels a side leave room for the 33 used here. 33 is the smallest number that puts an
    // entry beyond the first block of 32.
    ASSERT_TRUE(generating(40));
    std::vector<ZV_handle> chans;
    // Keeps the VPI/VCI pairs distinct: k = 0 gives 0/40, k = 19 gives 0/59 and k = 32 gives 1/52.
    for (ZV_U16 k = 0; k < 33; k++)
        chans.push_back(create(1, ZV_CHANNEL_AAL5, &aal5(static_cast<ZV_U16>(k / 20), static_cast<ZV_U16>(40 + k % 20))));
    for (ZV_handle h : chans)
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    ASSERT_EQ(ZV_OK, ZV_OamSendEnable(chans[0], 1, kMask));
    // An entry combines the send mask, the type in bit 25, the last mark and the channel index in
    // the low 16 bits.
    EXPECT_EQ(kMask | 1u << 25 | zvi::handle_index(chans[0]) | ZVI_OTCT_LAST, otct(0)) << "the first is the last";
    for (size_t k = 1; k < chans.size(); k++)
        ASSERT_EQ(ZV_OK, ZV_OamSendEnable(chans[k], 0, kMask)) << k;
    // The block end mark is part of the bits of ZVI_OTCT_LAST, so this one mask tells three cases
    // apart: no mark, block end at entry 31 and the full last mark at entry 32.
    for (ZV_U32 i = 0; i <= 32; i++) {
        const ZV_U32 marks = otct(i) & ZVI_OTCT_LAST;
        EXPECT_EQ(i == 32 ? ZVI_OTCT_LAST : i == 31 ? ZVI_OTCT_BLOCK_END : 0u, marks) << "entry " << i;
        // Indexes were handed out in ascending order from 0, so entry i belongs to chans[i].
        EXPECT_EQ(zvi::handle_index(chans[i]), otct(i) & 0xFFFFu);
    }
    /* The last goes: the block end of entry 31 becomes the last mark too. */
    ASSERT_EQ(ZV_OK, ZV_OamSendDisable(chans[32]));
    EXPECT_EQ(ZVI_OTCT_LAST, otct(31) & ZVI_OTCT_LAST);
    EXPECT_EQ(ZVI_OTCT_EMPTY, otct(32));
}

TEST_F(AtmOamFmTest, TransmitChannelsRecordTheirFirstCtdInTheShadow)
{
    ASSERT_TRUE(generating());
    const ZV_handle a = tx(40), b = tx(41);
    ASSERT_FALSE(ZV_ERROR_P(a));
    ASSERT_FALSE(ZV_ERROR_P(b));
    for (ZV_handle h : {a, b}) {
        // The shadow has 8 bytes per channel and is indexed by the channel, not by an OTCT entry.
        // Creating the channel fills it; no ZV_OamSendEnable has run here.
        const uintptr_t e = oam()->shadow.host + zvi::handle_index(h) * 8u;
        EXPECT_EQ(atm()->ctd_bus, zvl_be_load16(e + 2)) << "the CTD bus, no MQ flag";
        EXPECT_EQ(ctds(h).front(), zvl_be_load32(e + 4));
    }
    EXPECT_NE(zvl_be_load32(oam()->shadow.host + zvi::handle_index(a) * 8u + 4),
              zvl_be_load32(oam()->shadow.host + zvi::handle_index(b) * 8u + 4));
}

TEST_F(AtmOamFmTest, FreedEntriesAndTheLastMark)
{
    ASSERT_TRUE(generating());
    const ZV_handle a = tx(40), b = tx(41), c = tx(42);
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b) || ZV_ERROR_P(c));
    for (ZV_handle h : {a, b, c})
        ASSERT_EQ(ZV_OK, ZV_OamSendEnable(h, 0, kMask));
    ASSERT_EQ(ZV_OK, ZV_OamSendDisable(b));
    // The whole word is 0x0000FFFF: the send mask is gone along with the channel index. A disabled
    // channel's entry keeps its mask bits, which is the difference between the two.
    EXPECT_EQ(0xFFFFu, otct(1)) << "a free entry inside the table";
    EXPECT_EQ(ZVI_OTCT_LAST, otct(2) & ZVI_OTCT_LAST);
    ASSERT_EQ(ZV_OK, ZV_OamSendDisable(c));
    EXPECT_EQ(ZVI_OTCT_LAST, otct(0) & ZVI_OTCT_LAST) << "the mark skips the free middle entry";
    EXPECT_EQ(0u, oam()->last);
    EXPECT_EQ(ZVI_OTCT_EMPTY, otct(2));
    /* The most recently freed index comes back first. */
    ASSERT_EQ(ZV_OK, ZV_OamSendEnable(b, 0, kMask));
    // b was freed first from entry 1 and c afterwards from entry 2, so b now returns to 2 instead
    // of its old entry.
    EXPECT_EQ(2u, ctx(b).oam_tx_entry);
    EXPECT_EQ(ZVI_OTCT_LAST, otct(2) & ZVI_OTCT_LAST);
    EXPECT_EQ(0u, otct(0) & ZVI_OTCT_LAST) << "entry 0 gave its mark up";

    /* Disable and enable blank and restore the index; delete frees the entry. */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(b));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(b));
    // Disabling replaces just the channel index in the low half; the next check finds the send
    // mask unchanged.
    EXPECT_EQ(0xFFFFu, otct(2) & 0xFFFFu);
    EXPECT_EQ(kMask, otct(2) & kMask) << "the entry stays allocated";
    chip.advance_us(100);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(b));
    EXPECT_EQ(zvi::handle_index(b), otct(2) & 0xFFFFu);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(b));
    chip.advance_us(1000);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(b));
    EXPECT_EQ(ZVI_OTCT_EMPTY, otct(2));
    // Deleting b freed entry 2, so the last mark again passes over free entry 1 and lands on entry
    // 0.
    EXPECT_EQ(ZVI_OTCT_LAST, otct(0) & ZVI_OTCT_LAST);

    zdrv_test::ErrorCapture errors;
    // c gave its entry back above and did not ask for another, so a second disable is refused and
    // does not free an index twice.
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_OamSendDisable(c)) << "no entry left to give";
}

/* A disabled channel's entry reads 0xFFFF but is still the channel's: when
   the entry holding the last mark is freed, the mark moves to it, so that the
   firmware goes on generating its OAM once the channel is enabled again. */
TEST_F(AtmOamFmTest, TheLastMarkStaysPastADisabledChannelsEntry)
{
    ASSERT_TRUE(generating());
    const ZV_handle a = tx(40), b = tx(41), c = tx(42);
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b) || ZV_ERROR_P(c));
    for (ZV_handle h : {a, b, c})
        ASSERT_EQ(ZV_OK, ZV_OamSendEnable(h, 0, kMask));
    // b has to be enabled first so that the disable has an index to blank. c still holds the last
    // mark in entry 2 at this point.
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(b));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(b));
    ASSERT_EQ(0xFFFFu, otct(1) & 0xFFFFu) << "b's entry blanked, still allocated";
    ASSERT_EQ(ZV_OK, ZV_OamSendDisable(c));
    EXPECT_EQ(1u, oam()->last);
    EXPECT_EQ(ZVI_OTCT_LAST, otct(1) & ZVI_OTCT_LAST);
    chip.advance_us(100);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(b));
    EXPECT_EQ(zvi::handle_index(b), otct(1) & 0xFFFFu);
    EXPECT_EQ(ZVI_OTCT_LAST, otct(1) & ZVI_OTCT_LAST) << "the firmware's scan reaches b again";
}

/* The channel's OAM generation starts last on an enable and stops first on a
   disable; its refusal is the call's answer and the channel keeps its state.
   The refusal is made here by an OTCT index past the table (ZV_ERR_CHANNEL). */
TEST_F(AtmOamFmTest, ChannelEnableAndDisableAnswerTheOamRefusal)
{
    ASSERT_TRUE(generating());
    const ZV_handle t = tx(40);
    ASSERT_FALSE(ZV_ERROR_P(t));
    ASSERT_EQ(ZV_OK, ZV_OamSendEnable(t, 0, kMask));
    // The real index is kept because the test overwrites it twice and has to restore it each time.
    const ZV_U32 entry = ctx(t).oam_tx_entry;
    const ZVI_channel_record &record = *zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(t));
    zdrv_test::ErrorCapture errors;

    // Valid indexes run from 0 to otct_entries - 1, so this is the first one out of range.
    ctx(t).oam_tx_entry = oam()->otct_entries;
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_ChannelEnable(t));
    EXPECT_EQ(0u, record.state & ZVI_ATM_CH_ENABLED) << "not enabled";

    ctx(t).oam_tx_entry = entry;
    firmware_serves_ctds();
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(t));
    const uintptr_t ctd = ctd_host(ctds(t).front());
    // The CTD must be running here, or the later check that nobody asked it to stop would prove
    // nothing.
    ASSERT_EQ(1u, zvi::atm_ctd::Queue::active.load(ctd));
    ctx(t).oam_tx_entry = oam()->otct_entries;
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_ChannelDisable(t));
    EXPECT_EQ(ZVI_ATM_CH_ENABLED, record.state & ZVI_ATM_CH_ENABLED) << "still enabled";
    // Shows the order inside the disable: OAM generation is tried first, so its refusal returns
    // before any request reaches the CTD.
    EXPECT_EQ(0u, zvi::atm_ctd::Rate::disable_request.load(ctd)) << "its CTD not asked to stop";
    EXPECT_EQ(zvi::handle_index(t), otct(entry) & ZVI_OTCT_NO_CHANNEL) << "its OAM cells still sent";
    // Puts the valid index back so that the fixture's teardown meets a consistent channel.
    ctx(t).oam_tx_entry = entry;
}

TEST_F(AtmOamFmTest, SendEnableChecks)
{
    ASSERT_TRUE(generating());
    const ZV_handle t = tx(40), rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(t) || ZV_ERROR_P(rx));
    zdrv_test::ErrorCapture errors;
    // Bit 18 is accepted with type 1 and without bit 26, which kMask contains. The two accepted
    // cases come last and use the same channel, because the checks after the loop depend on what
    // they leave behind.
    struct Case {
        const char *what;
        ZV_handle ch;
        ZV_U32 type, mask, code;
    } cases[] = {
        {"a receive channel", rx, 0, kMask, ZV_ERR_CHANNEL},
        {"type 2", t, 2, kMask, ZV_ERR_CONFIG},
        {"an empty mask", t, 0, 0, ZV_ERR_CONFIG},
        {"a bit outside the kinds", t, 0, 0x1u, ZV_ERR_CONFIG},
        {"bit 18 with type 0", t, 0, 0x00040000u, ZV_ERR_CONFIG},
        {"bit 18 with bit 26", t, 1, 0x04040000u, ZV_ERR_CONFIG},
        {"bit 18 with type 1", t, 1, 0x00040000u, ZV_OK},
        {"the same channel again keeps its entry", t, 0, kMask, ZV_OK},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.code == ZV_OK ? ZV_status{ZV_OK} : err(c.code), ZV_OamSendEnable(c.ch, c.type, c.mask)) << c.what;
    // The last call had type 0 and kMask, so bit 25 and bit 18 from the call before must be gone:
    // the entry is rewritten, not merged. The last mark is masked out since this is the sole entry
    // in use.
    EXPECT_EQ(kMask | zvi::handle_index(t), otct(ctx(t).oam_tx_entry) & ~ZVI_OTCT_LAST) << "the later record wins";
    // Two accepted calls for one channel count as one busy entry.
    EXPECT_EQ(1u, oam()->busy_count);
}

TEST_F(AtmOamFmTest, HostModeRefusesGenerationButTakesModify)
{
    Setup s;
    ASSERT_TRUE(ready(s)); /* no feature record: host mode */
    const ZV_handle t = tx(40);
    ASSERT_FALSE(ZV_ERROR_P(t));
    zdrv_test::ErrorCapture errors;
    // Generation on a channel and the state query answer that the feature is unavailable, while
    // the chip-wide switch answers that it is uninitialized.
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNAVAILABLE), ZV_OamSendEnable(t, 0, kMask));
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_OamGlobalGenerationEnable(0));
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_OamGlobalGenerationDisable(0));
    ZV_oam_fm_query q{1, {}};
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNAVAILABLE), ZV_OamStateQuery(0, &q));
    ZV_feature_oam_fm f = firmware_mode();
    EXPECT_EQ(ZV_OK, ZV_OamFmModify(0, ZV_OAM_FM_MODIFY_PARAMETERS | ZV_OAM_FM_MODIFY_QUEUE, &f));
    // Byte 12 is the fourth parameter, so the whole set was copied. The parameter table exists in
    // host mode although the OTCT does not.
    EXPECT_EQ(0x11110000u, zvl_be_load32(oam()->parameters.host + 12));
    EXPECT_EQ(nullptr, reinterpret_cast<void *>(oam()->otct.host)) << "no OTCT in host mode";
}

TEST_F(AtmOamFmTest, ModifyRefusalsChangeNothing)
{
    ASSERT_TRUE(generating());
    // A copy by value, since oam() points at the live record that a faulty modify would change.
    const ZVI_oam_fm_record before = *oam();
    ZV_feature_oam_fm f = firmware_mode();
    for (ZV_U32 &p : f.parameter)
        p = 0x22220000u;
    zdrv_test::ErrorCapture errors;
    f.queue = 4;
    // 7 asks for several changes in one call, so the checks below also show that the parameters
    // are not written before the queue and report have been checked.
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_OamFmModify(0, 7, &f));
    // Each step mends the previous refusal and brings up the next: queue 1 is in range but report
    // 2 is not, then report 1 is valid but queue 1 has no entries.
    f.queue = 1, f.report = 2;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_OamFmModify(0, 7, &f));
    f.report = 1;
    zvi::slot::InterruptQueue::installed(zvi::ChipContext::of(0))[1].entries = 0;
    EXPECT_EQ(err(ZV_ERR_OAM_FM_LB_INTQ_NOT_INITIALIZED), ZV_OamFmModify(0, 7, &f));
    EXPECT_EQ(before.parameter[0], oam()->parameter[0]);
    EXPECT_EQ(before.mode_word, oam()->mode_word);
    EXPECT_EQ(0x11110000u, zvl_be_load32(oam()->parameters.host)) << "the table untouched";
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_OamFmModify(0, 1, nullptr));

    f.report = 0, f.queue = 2;
    // The same record passes once the report is off and the queue is in range, which shows that
    // the earlier refusals left the driver usable.
    ASSERT_EQ(ZV_OK, ZV_OamFmModify(0, ZV_OAM_FM_MODIFY_PARAMETERS | ZV_OAM_FM_MODIFY_QUEUE, &f));
    EXPECT_EQ(0x22220000u, zvl_be_load32(oam()->parameters.host + 4));
    EXPECT_EQ(2u, oam()->mode_word >> 29 & 3u);
    EXPECT_EQ(oam()->mode_word & ~3u, zvl_be_load32(oam()->parameters.host + 24));
}

/* Modify checks the chip (bits 19-18 of its chip word) before the registry
   state: with no driver every chip is one the driver does not have. */
TEST_F(AtmOamFmTest, ModifyAnswersTheChipBeforeTheState)
{
    ZV_feature_oam_fm f = firmware_mode();
    const ZV_U32 chip1 = 1u << 18;
    zdrv_test::ErrorCapture errors;
    // 4 sets bit 2, outside the chip field, so it names chip 0 just as 0 does.
    for (const ZV_U32 chip : {0u, 4u, chip1})
        EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_OamFmModify(chip, ZV_OAM_FM_MODIFY_PARAMETERS, &f))
            << "before driver init, chip word " << chip;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_OamFmModify(chip1, ZV_OAM_FM_MODIFY_PARAMETERS, nullptr)) << "the record first";

    ZV_atm_global g{};
    ASSERT_TRUE(up(&g)) << std::hex << status();
    // After driver init chip 0 exists, so its answer changes to the registry state, while chip 1
    // is still unknown.
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_OamFmModify(chip1, ZV_OAM_FM_MODIFY_PARAMETERS, &f)) << "before the commit";
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_OamFmModify(0, ZV_OAM_FM_MODIFY_PARAMETERS, &f))
        << "chip 0 before the commit";
}

TEST_F(AtmOamFmTest, StateQueryAndTheChannelsState)
{
    ASSERT_TRUE(generating());
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    const ZVI_oam_fm_record *r = oam();
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 33);
    // The kind sits in the low two bits and the bus number starts at bit 2. The simulator is given
    // the code without bit 31, which the issued command carries in addition.
    const ZV_U32 code = 0x32000000u | bus << 2 | 2u;
    /* The firmware answers kind 2 with a state per receive channel. */
    tgu().on_host_command(code, [r](std::uint32_t descriptor) {
        // The firmware gets the descriptor's bus address and finds the result area through the
        // second word of the descriptor.
        EXPECT_EQ(r->descriptor.bus, descriptor);
        const std::uint32_t result = zvl_be_load32(r->descriptor.host + 4);
        EXPECT_EQ(r->result.bus, result);
        for (ZV_U32 i = 0; i < r->rx_channels; i++)
            zvl_be_store16(r->result.host + 2 * i, static_cast<ZV_U16>(0x100 + i));
    });
    ZV_oam_fm_query q{2, {}};
    ASSERT_EQ(ZV_OK, ZV_OamStateQuery(0, &q));
    EXPECT_EQ(0x80000000u | code, tgu().host_commands().back().command);
    ZV_U16 state = 0;
    ASSERT_EQ(ZV_OK, ZV_OamState(rx, &state));
    // The state comes from the result area the query filled, indexed by receive channel: index 0
    // reads 0x100, index 3 would read 0x103.
    EXPECT_EQ(0x100u + zvi::handle_index(rx), state);
    zdrv_test::ErrorCapture errors;
    // Kind 4 does not fit the two kind bits and would run into the bus number.
    q.kind = 4;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_OamStateQuery(0, &q));
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_OamState(tx(41), &state)) << "a transmit channel has no state";
}

} // namespace
