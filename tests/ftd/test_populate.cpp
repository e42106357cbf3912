// FTD population: rate conversion on the packet wheels, the FTD fields of
// each shaping type (plain and over shaping groups), the wheel lookup and the
// transmit-queue rules.
#include <functional>
#include <optional>

#include "core/scheduler/zvi_sched.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "ftd/ftd_fixture.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "support/error_capture.h"
#include "zdrv_psu.h"

namespace {

// Index of the packet set in a record's ftd_set. MixedFtds reads and rewrites the extension
// through it; an ATM channel type uses the other set.
constexpr ZV_U32 kPopulatePkt = ZVI_CH_FTD_PKT;
// Divided by a rate in bytes per second to give Q, whose upper part is the interval and low byte
// the fraction. 64000 b/s is 8000 bytes/s, so Q is 1000 = 0x3E8: interval 3, fraction 0xE8. These
// two values recur in the tests below.
constexpr ZV_U32 kN = 8000000; /* the wheels' rate constant */

/* A packet wheel group of the fixture: wheel indices 0 (id 5) and 1 (id 6). */
ZVI_cw_group packet_group(ZV_U32 min = 1000, ZV_U32 max = 1000000)
{
    ZVI_cw_group g{};
    g.kind = ZVI_CW_KIND_PACKET;
    g.count = 2;
    // Both slots belong to wheel 1, so a lookup by id has two candidates in one wheel group;
    // WheelLookup gives them the same id to see which one is chosen.
    g.wheel[0] = g.wheel[1] = 1;
    g.id[0] = 5;
    g.id[1] = 6;
    g.slot_rate = 777;
    g.fine_rate = kN;
    // The limits are in bits per second and inclusive: with the defaults 1000 and 1000000 are
    // accepted, 999 and 1000001 refused.
    for (ZV_U32 i = 0; i < 2; i++) {
        g.min_rate[i] = min;
        g.max_rate[i] = max;
        g.slots[i] = 64;
    }
    return g;
}

// Puts one packet wheel group, held by the test itself, in place of the scheduler's groups, and
// prepares an HDLC device on TDM port 5, phy 2. Tests take an FTD from the area, populate it
// through its host address and read the fields back. They may change group_ and device_ directly,
// since the scheduler points at group_ and the calls get device_ by address.
class Populate : public FtdTest {
protected:
    void SetUp() override
    {
        FtdTest::SetUp();
        sched_ = zvi::find<zvi::slot::Scheduler>(0);
        // The copy has to be taken before the next two assignments, as TearDown puts the whole
        // scheduler record back from it.
        saved_ = *sched_;
        sched_->groups = &group_;
        // A count of zero makes the wheel lookup fail with ZV_ERR_SCHED_NOT_INITIALIZED, whatever
        // groups points at.
        sched_->pkt_wheels = 1;
        device_.type = ZVI_DEV_HDLC;
        device_.queue_mode = ZVI_QUEUE_MODE_UPI_FIFO;
        device_.port = zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_TDM, 0, 5);
        device_.phy = 2;
        // An unset queue takes its type from the first channel put on it, so each test starts with
        // no queue bound to WFQ or rate shaping.
        for (ZV_U8 &t : device_.tq_types)
            t = ZVI_TQ_UNSET;
        // 32 channels less 4 pairs leaves 28 regular FTDs and no enhanced-QoS block. Tests do not
        // give FTDs back, so this is also the budget of a single test.
        ASSERT_EQ(ZV_OK, area(32, 0, 4));
    }
    void TearDown() override
    {
        *sched_ = saved_; /* the fixture's group is not the scheduler's to free */
        // The rounding flag is in the global lock record, not in the fixture. A RateVectors case
        // that stops at its assertion can leave it at 1, which would turn round-up into truncation
        // for later conversions.
        ZVI_RegistryGlobalLockGet()->rate_rounding = 0;
        FtdTest::TearDown();
    }
    // FTD fields are big-endian in chip memory. The ftd argument is a host address, as take() or
    // host() gives it, not the chip address ZVI_GetFTD returns.
    ZV_U16 half(uintptr_t ftd, ZV_U32 offset) { return zvl_be_load16(ftd + offset); }
    ZV_U32 word(uintptr_t ftd, ZV_U32 offset) { return zvl_be_load32(ftd + offset); }
    /* An FTD of `shaping`'s kind for rec, its host address. */
    uintptr_t take(ZVI_channel_record &rec, ZV_U8 shaping)
    {
        // The HDLC type makes this fill the packet set of rec, including the extension for shaping
        // type 3. CIR/EIR population later finds the extension through that record.
        const ZV_U32 a = ZVI_GetFTD(&rec, ZVI_CH_HDLC, shaping);
        EXPECT_NE(0u, a);
        return host(a);
    }
    // Fixed arguments the tests look for again: 0x1234 lands at offset 0x10, 0x0040 is merged into
    // the control word at 0x06, and 104 with 1 becomes 104 << 2 | 1 = 0x1A1 at 0x04. 104 is TQ 0
    // of the fixture's device, 16 * 5 + 4 * 2 + 16. Wheel id 5 selects slot 0, and nibble goes to
    // the top four bits of the control word for types 0 and 3.
    ZV_status populate(ZVI_channel_record &rec, uintptr_t ftd, ZV_U8 shaping, const ZV_U32 *params, ZV_U32 rate = 0,
                       ZV_U8 nibble = 0)
    {
        return ZVI_PopulateFtd(0, &device_, ftd, 0x1234, &rec, rate, 104, 1, 1, 0x0040, shaping, params, 5,
                               ZVI_DEV_HDLC, nibble);
    }
    ZV_status psu_on()
    {
        // 1536 is the maximum SDU that WFQ multiplies by the weight when the rate is 0. CIR/EIR
        // population is refused until this feature has been initialized.
        ZV_feature_psu r{0, 4, 1536, 0};
        return ZV_FeatureInit(0, ZV_FEATURE_PSU, &r);
    }

    // Must outlive the scheduler's use of it: sched_->groups points here from SetUp until TearDown
    // restores the saved record.
    ZVI_cw_group group_ = packet_group();
    ZVI_scheduler *sched_ = nullptr;
    ZVI_scheduler saved_{};
    ZVI_device_record device_{};
};

/* ---- rate conversion ---------------------------------------------------------------- */

TEST_F(Populate, RateVectors)
{
    // A minimum of 0 lets rates such as 8 b/s through, which are needed to reach a Q of 0x400000;
    // the cases that test the lower limit set their own minimum.
    ZVI_cw_group low = packet_group(0, 1000000);
    ZVI_scheduler s{};
    s.groups = &low;
    // Expected values follow Q = n / (rate / 8), rounded up unless truncating, then held between 1
    // and 0x400000. For 24 b/s and n 1000, 1000 / 3 gives 334 = 0x14E, so interval 1 and fraction
    // 0x4E. The burst is Q x burst >> 17: 1000 x 4096 >> 17 = 31. The largest burst needs a 64-bit
    // product: 0x400000 x 0xFFFFFFFF >> 17 is 0x1FFFFFFFE0, of which the low 16 bits, 0xFFE0, are
    // kept.
    struct Case {
        const char *what;
        ZV_U32 rate, burst, n, multiplier;
        ZV_U32 code;
        ZV_U16 interval;
        ZV_U8 fraction;
        ZV_U16 burst_out;
        bool truncate = false;
        ZV_U32 min = 0;
    } cases[] = {
        {"N 1000, D 3: Q 334 rounded up", 24, 0, 1000, 1, ZV_OK, 1, 0x4E, 0},
        {"with truncation Q 333", 24, 0, 1000, 1, ZV_OK, 1, 0x4D, 0, true},
        {"Q 0", 8000, 0, 0, 1, ZV_OK, 0, 1, 0},
        {"Q above 0x400000", 8, 0, 0x400001, 1, ZV_OK, 0x4000, 0, 0},
        {"Q exactly 0x400000", 8, 0, 0x400000, 1, ZV_OK, 0x4000, 0, 0},
        {"burst: (I x 256 + F) x burst >> 17", 64000, 4096, kN, 1, ZV_OK, 3, 0xE8, 31},
        {"a burst whose product passes 32 bits", 8, 0xFFFFFFFFu, 0x400000, 1, ZV_OK, 0x4000, 0, 0xFFE0},
        {"multiplier 3", 15000, 0, kN, 3, ZV_OK, 0x0F, 0xA0, 0}, /* D = 2000, Q = 4000 */
        {"7 b/s: less than a byte per second", 7, 0, kN, 1, ZV_ERR_RATE_OUT_OF_RANGE, 0, 0, 0},
        {"the slot minimum", 1000, 0, kN, 1, ZV_OK, 0xFA, 0x00, 0, false, 1000},
        {"one below it", 999, 0, kN, 1, ZV_ERR_RATE_OUT_OF_RANGE, 0, 0, 0, false, 1000},
        {"the slot maximum", 1000000, 0, kN, 1, ZV_OK, 0, 0x40, 0},
        {"one above it", 1000001, 0, kN, 1, ZV_ERR_RATE_OUT_OF_RANGE, 0, 0, 0},
    };
    for (const Case &c : cases) {
        low.min_rate[0] = c.min;
        ZVI_RegistryGlobalLockGet()->rate_rounding = c.truncate ? 1 : 0;
        // The 0xAA patterns show whether an output was written; a refused rate has to leave the
        // interval as it was.
        ZV_U16 interval = 0xAAAA, burst = 0xAAAA;
        ZV_U8 fraction = 0xAA;
        zdrv_test::ErrorCapture errors;
        ASSERT_EQ(status_of(c.code),
                  ZVI_PsuConvertRate(&s, 0, c.rate, c.burst, 0, c.n, c.multiplier, &interval, &fraction, &burst, 1))
            << c.what;
        if (c.code != ZV_OK) {
            EXPECT_EQ(1u, errors.size()) << c.what;
            EXPECT_EQ(0xAAAA, interval) << c.what;
            continue;
        }
        EXPECT_EQ(c.interval, interval) << c.what;
        EXPECT_EQ(c.fraction, fraction) << c.what;
        EXPECT_EQ(c.burst_out, burst) << c.what;
    }
    ZV_U16 i = 0;
    ZV_U8 f = 0;
    // The group has slots 0 and 1, so index 2 is the first one past its count.
    EXPECT_EQ(status_of(ZV_ERR_CW_NOT_FOUND), ZVI_PsuConvertRate(&s, 2, 8000, 0, 0, kN, 1, &i, &f, nullptr, 1));
    // The numerator is given as a high and a low word, here 1 and 0. 2^32 / 1000 is 4294967, above
    // 0x400000, so the interval is capped at 0x4000; using the low word alone would give Q 0 and
    // interval 0. A null burst pointer is accepted.
    EXPECT_EQ(ZV_OK, ZVI_PsuConvertRate(&s, 0, 8000, 0, 1, 0, 1, &i, &f, nullptr, 1)); /* numerator 2^32 */
    EXPECT_EQ(0x4000, i);
}

TEST_F(Populate, WheelLookup)
{
    ZV_U32 slot = 9, wheel = 9;
    // Id 6 is in slot 1 only, so this shows that the slot returned is the index within the group;
    // the 9s show that both outputs are written.
    ASSERT_EQ(ZV_OK, ZVI_MapPktChToCw(0, &slot, &wheel, 6));
    EXPECT_EQ(1u, slot);
    EXPECT_EQ(1u, wheel);
    group_.id[1] = 5; /* a later matching slot of the same wheel group wins */
    ASSERT_EQ(ZV_OK, ZVI_MapPktChToCw(0, &slot, &wheel, 5));
    EXPECT_EQ(1u, slot);
    EXPECT_EQ(777u, ZVI_PktScheduledRate(0, 1, 5));
    // With 0 as the second argument the unknown id 99 still yields the slot rate; with 1 the id
    // has to be on a wheel, and the result is 0 when it is not.
    EXPECT_EQ(777u, ZVI_PktScheduledRate(0, 0, 99));
    EXPECT_EQ(0u, ZVI_PktScheduledRate(0, 1, 99));

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_CW_NOT_FOUND), ZVI_MapPktChToCw(0, &slot, &wheel, 99));
    // The id still matches, but a group of another kind is passed over, so a packet channel is
    // never mapped to an ATM wheel.
    group_.kind = ZVI_CW_KIND_ATM;
    EXPECT_EQ(status_of(ZV_ERR_CW_NOT_FOUND), ZVI_MapPktChToCw(0, &slot, &wheel, 5));
    sched_->pkt_wheels = 0;
    EXPECT_EQ(status_of(ZV_ERR_SCHED_NOT_INITIALIZED), ZVI_MapPktChToCw(0, &slot, &wheel, 5));
    EXPECT_EQ(0u, ZVI_PktScheduledRate(0, 0, 5));
}

/* ---- plain FTDs ------------------------------------------------------------------------ */

TEST_F(Populate, WeightedFairQueueing)
{
    ZVI_channel_record rec = channel();
    const uintptr_t ftd = take(rec, 0);
    // The weight is a whole part and a 32-bit binary fraction: 0x80000000 / 2^32 is one half. With
    // the rate argument 1000 the field at 0x08 becomes 1000 x 3.5 = 3500.
    const ZV_U32 wfq[2] = {3, 0x80000000u}; /* weight 3.5 */
    ASSERT_EQ(ZV_OK, populate(rec, ftd, 0, wfq, 1000, 0x2));
    EXPECT_EQ(104u << 2 | 1, half(ftd, 0x04));
    EXPECT_EQ(0x2000 | 0x40 | 0x300, half(ftd, 0x06));
    EXPECT_EQ(3500, half(ftd, 0x08));
    EXPECT_EQ(0, half(ftd, 0x0A));
    EXPECT_EQ(0u, word(ftd, 0x0C));
    EXPECT_EQ(0x1234, half(ftd, 0x10));
    EXPECT_EQ(0, half(ftd, 0x12));
    EXPECT_EQ(0u, word(ftd, 0x14));
    EXPECT_EQ(ZVI_CH_MODE_FTD_POPULATED, rec.mode_word);
    EXPECT_EQ(3u, rec.shaping_pkt[0]);
    EXPECT_EQ(0x80000000u, rec.shaping_pkt[1]);

    /* Rate 0: the PSU's maximum SDU; the weight keeps its low 16 bits. */
    ASSERT_EQ(ZV_OK, psu_on());
    // 1536 x 43 = 66048 = 0x10200, which does not fit the field, so 0x200 is what remains. The
    // mixed FTD refuses such a product instead.
    const ZV_U32 big[2] = {43, 0};
    ASSERT_EQ(ZV_OK, populate(rec, ftd, 0, big));
    EXPECT_EQ((1536u * 43) & 0xFFFF, half(ftd, 0x08));
}

TEST_F(Populate, RateAndBurst)
{
    ZVI_channel_record rec = channel();
    const uintptr_t ftd = take(rec, 2);
    // Rate, second rate and burst. The first gives Q 0x3E8, split between 0x12 (3) and 0x08
    // (0xE8); 128000 b/s gives 8000000 / 16000 = 500 = 0x1F4, kept at 0x14 as a whole interval
    // rounded up to 2.
    const ZV_U32 rate_burst[3] = {64000, 128000, 4096};
    ASSERT_EQ(ZV_OK, populate(rec, ftd, 2, rate_burst));
    EXPECT_EQ(0x40, half(ftd, 0x06));
    EXPECT_EQ(0xE8, half(ftd, 0x08)); /* byte 0 and the fraction */
    EXPECT_EQ(31, half(ftd, 0x0A));
    EXPECT_EQ(3, half(ftd, 0x12));
    EXPECT_EQ(2, half(ftd, 0x14)); /* 1.F4: one more for the fraction */
    EXPECT_EQ(0, half(ftd, 0x16));
    // Has to be checked before the second populate on the same record: type 2 leaves the mode word
    // at 0, while type 1 below sets the populated flag.
    EXPECT_EQ(0, rec.mode_word);

    // Type 1 carries no burst, and its field at 0x0A reads 0xFFFF rather than 0. All ones as the
    // second rate means none, so 0x14 is 0.
    const ZV_U32 one_rate[2] = {64000, 0xFFFFFFFFu}; /* no second rate */
    ASSERT_EQ(ZV_OK, populate(rec, ftd, 1, one_rate));
    EXPECT_EQ(0x140, half(ftd, 0x06));
    EXPECT_EQ(0xFFFF, half(ftd, 0x0A));
    EXPECT_EQ(0, half(ftd, 0x14));
    EXPECT_EQ(ZVI_CH_MODE_FTD_POPULATED, rec.mode_word);
}

TEST_F(Populate, CommittedAndExcessRate)
{
    ZVI_channel_record rec = channel();
    const ZV_U32 a = ZVI_GetFTD(&rec, ZVI_CH_HDLC, 3);
    ASSERT_NE(0u, a);
    const uintptr_t ftd = host(a), ext = host(a + 64);
    // Committed rate, second rate, burst, excess rate, a word that must be negative, excess burst,
    // and a word used as bytes. The excess part gives 8000000 / 4000 = 2000 = 0x7D0, so interval 7
    // and fraction 0xD0, and its burst is 2000 x 2048 >> 17 = 31.
    ZV_U32 cir_eir[7] = {64000, 128000, 4096, 32000, 0xFFFFFFFFu, 2048, 0};
    // Wheel id and queue are the first two bytes in memory, not bits of the word's value, so they
    // are written through a byte pointer and do not depend on the host's byte order.
    reinterpret_cast<ZV_U8 *>(&cir_eir[6])[0] = 6; /* excess on wheel id 6 (index 1), TQ 1 */
    reinterpret_cast<ZV_U8 *>(&cir_eir[6])[1] = 1;

    zdrv_test::ErrorCapture errors;
    // The same arguments succeed once the PSU is on, so the refusal comes from the missing feature
    // alone.
    EXPECT_EQ(status_of(ZV_ERR_PSU_FEATURE_NOT_INITIALIZED), populate(rec, ftd, 3, cir_eir));
    ASSERT_EQ(ZV_OK, psu_on());
    // Leftover content in the extension: population has to clear the FTD beyond the fields it
    // writes, and 0x30 is read back as 0 below.
    zvl_be_store16(ext + 0x30, 0xBEEF);
    ASSERT_EQ(ZV_OK, populate(rec, ftd, 3, cir_eir, 0, 0x1));
    EXPECT_EQ(0u, word(ftd, 0x00));
    EXPECT_EQ(0x1040, half(ftd, 0x06));
    EXPECT_EQ(0xE8, half(ftd, 0x08));
    EXPECT_EQ(31, half(ftd, 0x0A));
    EXPECT_EQ(2, half(ftd, 0x14));
    EXPECT_EQ(0, half(ftd, 0x16));
    /* The extension: the excess queue (TQ 1 + 104) on slot 1, linked to byte 24 of its main FTD. */
    EXPECT_EQ(0u, word(ext, 0x00));
    EXPECT_EQ(105u << 2 | 1, half(ext, 0x04));
    EXPECT_EQ(0x1000 | 0x100 | 0x800 | 0x2000, half(ext, 0x06));
    EXPECT_EQ(0xD0, half(ext, 0x08));
    EXPECT_EQ(31, half(ext, 0x0A));
    EXPECT_EQ(0x1234, half(ext, 0x10));
    EXPECT_EQ(7, half(ext, 0x12));
    // The link holds a chip address, a + 24, though population was given host addresses.
    EXPECT_EQ(a + 24, word(ext, 0x14));
    EXPECT_EQ(0, half(ext, 0x30));
    // The excess queue was unset; populating the extension claims it for rate shaping, so a WFQ
    // channel on TQ 1 would then be refused.
    EXPECT_EQ(ZVI_TQ_RATE, device_.tq_types[1]);
    EXPECT_EQ(ZVI_CH_MODE_FTD_POPULATED, rec.mode_word);
    EXPECT_EQ(cir_eir[6], rec.shaping_pkt[6]);
}

TEST_F(Populate, RefusedPopulations)
{
    // Without the PSU the CIR/EIR cases would stop at ZV_ERR_PSU_FEATURE_NOT_INITIALIZED before
    // reaching the error each one is about.
    ASSERT_EQ(ZV_OK, psu_on());
    const ZV_U32 zero_weight[2] = {0, 0};
    ZV_U32 cir_eir[7] = {64000, 128000, 4096, 32000, 0xFFFFFFFFu, 2048, 0};
    reinterpret_cast<ZV_U8 *>(&cir_eir[6])[0] = 6;
    // Each copy differs from the valid CIR/EIR set in one value, so the code returned can only
    // come from that value.
    ZV_U32 no_second[7], positive[7], far_wheel[7];
    memcpy(no_second, cir_eir, sizeof cir_eir);
    no_second[1] = 0xFFFFFFFFu;
    memcpy(positive, cir_eir, sizeof cir_eir);
    positive[4] = 1;
    memcpy(far_wheel, cir_eir, sizeof cir_eir);
    reinterpret_cast<ZV_U8 *>(&far_wheel[6])[0] = 99;
    const ZV_U32 slow[2] = {999, 0};
    struct Case {
        const char *what;
        ZV_U8 shaping;
        const ZV_U32 *params;
        // Usually the kind that fits the shaping type. The case without its extension takes a
        // regular FTD for type 3, which leaves the record's extension at none.
        ZV_U8 kind; /* the FTD taken */
        ZV_U32 code;
    } cases[] = {
        {"type 5", 5, zero_weight, 0, ZV_ERR_BAD_SHAPING_TYPE},
        {"WFQ without parameters", 0, nullptr, 0, ZV_ERR_BAD_SHAPING_PARAMS},
        {"weight 0", 0, zero_weight, 0, ZV_ERR_WFQ_WEIGHT_MUST_BE_GREATER_THAN_OR_EQUAL_TO_ONE},
        {"a rate below the wheel's", 1, slow, 0, ZV_ERR_RATE_OUT_OF_RANGE},
        {"CIR/EIR without a second rate", 3, no_second, 3, ZV_ERR_NOT_IMPLEMENTED},
        {"CIR/EIR without its extension", 3, cir_eir, 0, ZV_ERR_FTD},
        {"CIR/EIR whose fifth word is not negative", 3, positive, 3, ZV_ERR_NOT_IMPLEMENTED},
        {"CIR/EIR on an unknown wheel", 3, far_wheel, 3, ZV_ERR_CW_NOT_FOUND},
    };
    for (const Case &c : cases) {
        // A new record for each case, so no extension carries over from the last. FTDs are not
        // given back: the cases use 5 regular FTDs and 3 of the 4 pairs, so a table with more than
        // one further pair case needs a larger area in SetUp.
        ZVI_channel_record rec = channel();
        const uintptr_t ftd = take(rec, c.kind);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(c.code), populate(rec, ftd, c.shaping, c.params)) << c.what;
        EXPECT_EQ(1u, errors.size()) << c.what;
    }
}

TEST_F(Populate, AtmExcessQueueIsFoundByTheAtmCore)
{
    ASSERT_EQ(ZV_OK, psu_on());
    ZVI_channel_record rec = channel();
    const ZV_U32 a = ZVI_GetFTD(&rec, ZVI_CH_AAL5, 3); /* the ATM set */
    ASSERT_NE(0u, a);
    /* An ATM device of a TDM port: its queues are TQ 0-3, so the excess part's TQ 5 is refused. */
    ZVI_atm_device atm{};
    // Copied so that the ATM device keeps the TDM port, which decides its range of queues; only
    // the type is changed.
    atm.head.device = device_;
    atm.head.device.type = ZVI_DEV_ATM;
    ZV_U32 cir_eir[7] = {64000, 128000, 4096, 32000, 0xFFFFFFFFu, 2048, 0};
    reinterpret_cast<ZV_U8 *>(&cir_eir[6])[0] = 6;
    reinterpret_cast<ZV_U8 *>(&cir_eir[6])[1] = 5;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_BAD_TRANSMIT_QUEUE),
              ZVI_PopulateFtd(0, &atm.head.device, host(a), 1, &rec, 0, 3, 0, 0, 0, 3, cir_eir, 5, ZVI_DEV_ATM, 0));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("ZVI_TqIndexFind", errors.last().function);
    // The parameters are in the record even though the call was refused: they are copied before
    // the excess queue is looked up, so a failed population does not leave the record untouched.
    EXPECT_EQ(cir_eir[3], rec.shaping_atm[3]); /* the ATM copy of the parameters */
}

TEST_F(Populate, EnhancedQosFtd)
{
    ZVI_channel_record rec = channel();
    // The fixture's area has no enhanced-QoS blocks, so a regular FTD stands for one inside a
    // block; population works on the host address it is given.
    const uintptr_t ftd = take(rec, 0);
    zvl_be_store32(ftd + 0x08, 0xFFFFFFFFu);
    // Type 4 needs no parameters, hence the null. The control word comes out as 0x100 alone:
    // neither the nibble 3 nor the 0x0040 passed in appears in it.
    ASSERT_EQ(ZV_OK, populate(rec, ftd, 4, nullptr, 0, 0x3));
    EXPECT_EQ(0x100, half(ftd, 0x06));
    EXPECT_EQ(0u, word(ftd, 0x08));
    EXPECT_EQ(0x1234, half(ftd, 0x10));
    EXPECT_EQ(ZVI_CH_MODE_FTD_POPULATED, rec.mode_word);
}

/* ---- FTDs over shaping groups -------------------------------------------------------------- */

TEST_F(Populate, MixedFtds)
{
    const ZV_handle group = zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, 3);
    ZVI_channel_record rec = channel();
    // A pair is taken so that the extension exists for the excess-rate steps. Its address is kept
    // in a, because the WFQ and the CIR-only populations set the record's extension to none.
    const ZV_U32 a = ZVI_GetFTD(&rec, ZVI_CH_ENET, 3);
    const uintptr_t ftd = host(a), ext = host(a + 64);

    /* WFQ: the weight must fit 16 bits here (the plain FTD would keep 0). */
    const ZV_U32 wfq[2] = {1, 0};
    zdrv_test::ErrorCapture errors;
    // With weight 1 the product is the rate argument itself: 65536 is the first value past 16 bits
    // and is refused, 65535 the last that fits.
    EXPECT_EQ(status_of(ZV_ERR_CHANNEL_WEIGHT_TOO_LARGE),
              ZVI_PopulateMixedFtd(0, ftd, 7, &rec, 65536, 9, 2, 0, 0x4800, 0, wfq, ZVI_DEV_ENET, group, 0));
    ASSERT_EQ(ZV_OK, ZVI_PopulateMixedFtd(0, ftd, 7, &rec, 65535, 9, 2, 0, 0x4800, 0, wfq, ZVI_DEV_ENET, group, 0));
    EXPECT_EQ(0xFFFF, half(ftd, 0x08));
    EXPECT_EQ(0xFFFFu, word(ftd, 0x0C));
    EXPECT_EQ(0x4B00, half(ftd, 0x06));
    EXPECT_EQ(ZVI_FTD_NONE, rec.ftd_set[kPopulatePkt].extension);
    EXPECT_EQ(status_of(ZV_ERR_BAD_SHAPING_TYPE),
              ZVI_PopulateMixedFtd(0, ftd, 7, &rec, 0, 9, 2, 0, 0x4800, 1, wfq, ZVI_DEV_ENET, group, 0));

    /* CIR/EIR without excess rate: no extension afterwards. */
    rec.ftd_set[kPopulatePkt].extension = a + 64;
    // A second rate of 0 is accepted here, unlike all ones in a plain CIR/EIR FTD, and an excess
    // rate of 0 asks for no extension. The burst goes to 0x16 in a mixed FTD, not to 0x0A.
    ZV_U32 cir_eir[7] = {64000, 0, 4096, 0, 0xFFFFFFFFu, 2048, 0};
    ASSERT_EQ(ZV_OK, ZVI_PopulateMixedFtd(0, ftd, 7, &rec, 0, 9, 2, 0, 0x4800, 3, cir_eir, ZVI_DEV_ENET, group, 0));
    EXPECT_EQ(ZVI_FTD_NONE, rec.ftd_set[kPopulatePkt].extension);
    EXPECT_EQ(9u << 2 | 2, half(ftd, 0x04));
    EXPECT_EQ(0x4800, half(ftd, 0x06));
    EXPECT_EQ(0xE8, half(ftd, 0x08));
    EXPECT_EQ(3, half(ftd, 0x12));
    EXPECT_EQ(0xFFFF, half(ftd, 0x14));
    EXPECT_EQ(31, half(ftd, 0x16));

    /* With an excess rate: the extension on the group's FIFO of the excess queue. */
    rec.ftd_set[kPopulatePkt].extension = a + 64;
    cir_eir[3] = 32000;
    reinterpret_cast<ZV_U8 *>(&cir_eir[6])[0] = 6;
    reinterpret_cast<ZV_U8 *>(&cir_eir[6])[1] = 2;
    ASSERT_EQ(ZV_OK, ZVI_PopulateMixedFtd(0, ftd, 7, &rec, 0, 9, 2, 0, 0x4800, 3, cir_eir, ZVI_DEV_ENET, group, 0));
    // A group has eight FIFOs, so those of group 3 start at 24 and excess queue 2 is FIFO 26.
    EXPECT_EQ((8u * 3 + 2) << 2 | 1, half(ext, 0x04));
    EXPECT_EQ(0x6900, half(ext, 0x06));
    EXPECT_EQ(0xD0, half(ext, 0x08));
    EXPECT_EQ(7, half(ext, 0x12));
    EXPECT_EQ(0xFFFF, half(ext, 0x14));
    EXPECT_EQ(31, half(ext, 0x16));

    /* Update only: the rates change, the control words stay. */
    zvl_be_store16(ftd + 0x06, 0x1111);
    cir_eir[0] = 128000;
    ASSERT_EQ(ZV_OK, ZVI_PopulateMixedFtd(0, ftd, 7, &rec, 0, 9, 2, 0, 0x4800, 3, cir_eir, ZVI_DEV_ENET, group, 1));
    EXPECT_EQ(0x1111, half(ftd, 0x06));
    EXPECT_EQ(1, half(ftd, 0x12));

    rec.ftd_set[kPopulatePkt].extension = ZVI_FTD_NONE;
    EXPECT_EQ(status_of(ZV_ERR_FTD),
              ZVI_PopulateMixedFtd(0, ftd, 7, &rec, 0, 9, 2, 0, 0x4800, 3, cir_eir, ZVI_DEV_ENET, group, 0));
}

/* ---- transmit queues --------------------------------------------------------------------------- */

TEST_F(Populate, QueueTypes)
{
    // Both refused sets differ in their first two entries, while 0 beside 1 in the last two is
    // accepted. Only four types are passed in; on success the upper four queues of the device are
    // set to unset.
    struct Case {
        ZV_U8 types[4];
        ZV_U32 code;
    } cases[] = {
        {{0, 0, 1, 1}, ZV_OK},
        {{0xFF, 0xFF, 0, 1}, ZV_OK},
        {{0, 1, 0, 1}, ZV_ERR_CONFIG},
        {{1, 0xFF, 1, 1}, ZV_ERR_CONFIG},
    };
    for (const Case &c : cases) {
        ZVI_device_record d{};
        EXPECT_EQ(status_of(c.code), ZVI_PktTqTypeCopy(c.types, &d));
        if (c.code == ZV_OK) {
            EXPECT_EQ((std::vector<ZV_U8>{c.types[0], c.types[1], c.types[2], c.types[3], 0xFF, 0xFF, 0xFF, 0xFF}),
                      std::vector<ZV_U8>(d.tq_types, d.tq_types + 8));
        }
    }
    ZVI_device_record d{};
    EXPECT_EQ(status_of(ZV_ERR_CONFIG), ZVI_PktTqTypeCopy(nullptr, &d));

    /* The first channel on an unset queue decides its type. */
    const ZV_U8 types[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(ZV_OK, ZVI_PktTqTypeCopy(types, &d));
    EXPECT_EQ(ZV_OK, ZVI_PktTqCheck(0, 2, &d));
    EXPECT_EQ(ZVI_TQ_WFQ, d.tq_types[2]);
    // The type fixed by the first channel is binding in both directions: rate shaping is refused
    // on a WFQ queue here, and WFQ on a rate queue below.
    EXPECT_EQ(status_of(ZV_ERR_INCOMPATIBLE_TRANSMIT_QUEUE), ZVI_PktTqCheck(1, 2, &d));
    EXPECT_EQ(ZV_OK, ZVI_PktTqCheck(3, 5, &d));
    EXPECT_EQ(ZVI_TQ_RATE, d.tq_types[5]);
    EXPECT_EQ(status_of(ZV_ERR_INCOMPATIBLE_TRANSMIT_QUEUE), ZVI_PktTqCheck(0, 5, &d));
    EXPECT_EQ(status_of(ZV_ERR_BAD_SHAPING_TYPE), ZVI_PktTqCheck(4, 0, &d));
    // A device has eight queue types, 0 to 7, so 8 is the first index outside the table.
    EXPECT_EQ(status_of(ZV_ERR_BAD_TRANSMIT_QUEUE), ZVI_PktTqCheck(0, 8, &d));
}

TEST_F(Populate, QueueConversion)
{
    // All bases are zero, so a converted PSU queue shows just the offset added to the base. The
    // vector owns the memory and has to outlive tpt, which only points into it.
    std::vector<ZV_U16> bases(ZVI_TPT_SLOT_END + 1, 0);
    ZVI_tpt tpt{};
    tpt.base = bases.data();
    struct Case {
        const char *what;
        ZV_U16 type;
        ZV_U8 queue_mode;
        ZV_U32 port;
        ZV_U32 code, tq;
        ZV_U16 control;
    } cases[] = {
        {"MFR bundles", ZVI_DEV_HDLC, 32, 42, ZV_OK, 0xFFFFFFFFu, 0},
        {"HDLC on UPI port 1", ZVI_DEV_HDLC, 32, 1, ZV_OK, ((1 + 1) * 4 + 2) * 4 + 3, 0x800},
        {"HDLC on a TDM port", ZVI_DEV_HDLC, 32, 5, ZV_OK, 3 + 16 * 5 + 4 * 2 + 16, 0x800},
        {"Frame Relay", ZVI_DEV_FR, 32, 7, ZV_OK, 3 + 16 * 7 + 4 * 2 + 16, 0x800},
        {"another device: the port's first FIFO", ZVI_DEV_ENET, 32, 22, ZV_OK, 4 * 22 - 32 + 3, 0x800},
        {"an odd port has no FIFOs of its own", ZVI_DEV_ENET, 32, 23, ZV_ERR_ENET_PORT_UNSUPPORTED_HW_FIFO, 3, 0xAAAA},
        {"PSU queue: the TPT entry", ZVI_DEV_HDLC, 0, 6, ZV_OK, 2 * 2 + 1, (2 * 2 + 1) << 14 & 0xFFFF},
        {"no TPT entry", ZVI_DEV_HDLC, 0, 22, ZV_ERR_ZDRV, 3, 0xAAAA},
    };
    for (const Case &c : cases) {
        ZVI_device_record d = device_;
        d.type = c.type;
        d.queue_mode = c.queue_mode;
        // The queue is both input and output, so it is set anew for each case. On failure it stays
        // 3 and the control word stays 0xAAAA. For HDLC on TDM port 5, phy 2, it becomes 3 + 80 +
        // 8 + 16 = 107.
        ZV_U32 tq = 3;
        ZV_U16 control = 0xAAAA;
        EXPECT_EQ(status_of(c.code), ZVI_PktConvertTq(0, &tpt, &tq, &control, &d, c.port)) << c.what;
        EXPECT_EQ(c.tq, tq) << c.what;
        EXPECT_EQ(c.control, control) << c.what;
    }
}

TEST_F(Populate, QueueModifyKeepsTheSlot)
{
    ZVI_channel_record rec = channel();
    const uintptr_t ftd = take(rec, 2);
    // The low two bits, here 3, are the part that has to survive; the queue above them is replaced
    // by 4 + 104 = 108, giving 108 << 2 | 3 = 0x1B3.
    zvl_be_store16(ftd + 0x04, 0x0402 | 3);
    zvl_be_store16(ftd + 0x06, 0xC123);
    // The new queue is checked against the shaping type kept in the record. Type 2 binds the unset
    // TQ 4 to rate shaping, which is why mode 0 is refused on it afterwards.
    rec.packet_mode = 2;
    ASSERT_EQ(ZV_OK, ZVI_PktTqModify(0, &device_, &rec, ftd, 4));
    EXPECT_EQ((4u + 16 * 5 + 4 * 2 + 16) << 2 | 3, half(ftd, 0x04));
    EXPECT_EQ(0x0123, half(ftd, 0x06)); /* the class bits of an FMU queue: 0 */
    EXPECT_EQ(ZVI_TQ_RATE, device_.tq_types[4]);
    rec.packet_mode = 0; /* WFQ on a rate-shaped queue */
    EXPECT_EQ(status_of(ZV_ERR_INCOMPATIBLE_TRANSMIT_QUEUE), ZVI_PktTqModify(0, &device_, &rec, ftd, 4));
}

TEST_F(Populate, UpiFieldsOfAnFtdPair)
{
    ZVI_channel_record rec = channel();
    const ZV_U32 a = ZVI_GetFTD(&rec, ZVI_CH_HDLC, 3);
    const uintptr_t first = host(a), second = host(a + 64);
    zvl_be_store16(first + 0x16, 0x5555);
    // Without a second FTD neither 7 nor 8 is used: the field at 0x0A is set to all ones and the
    // old value at 0x16 is cleared. With the pair, 7 goes to the first FTD and 8 to the second.
    ZVI_HwUpiPosPopulateFtd(0, &device_, first, 0, 1, 7, 8);
    EXPECT_EQ(0xFFFF, half(first, 0x0A));
    EXPECT_EQ(0, half(first, 0x16));
    ZVI_HwUpiPosPopulateFtd(0, &device_, first, second, 3, 7, 8);
    EXPECT_EQ(7, half(first, 0x0A));
    EXPECT_EQ(8, half(second, 0x0A));
    EXPECT_EQ(a + 24, word(second, 0x14));
}

} // namespace
