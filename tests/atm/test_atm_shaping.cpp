// ATM shaping: the scheduler values of each shaping type, checked as a table
// of the contract's edges and against a reference model of the rate
// conversion for random CBR rates.
#include <gtest/gtest.h>

#include <cstdint>

#include "atm/atm_fixture.h"
#include "core/scheduler/zvi_sched.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "support/error_capture.h"

namespace {

// Compares the scheduler values computed for a shaping record with fixed edge cases and with a
// small integer model of the rate conversion. The fixture builds its own scheduler and wheel
// group, and a helper passes them to the calculation and gathers every output in one struct, so
// tests can change a wheel limit between calls. The constants set the wheel's limits and also feed
// the model, so both sides work from the same numbers. Only the wheel lookup test goes through the
// registered scheduler, which it saves and restores.
constexpr ZV_U32 kSlotRate = 100000;
constexpr ZV_U64 kK = uint64_t{kSlotRate} * 32; /* increments of 256 / slot at the slot rate */
constexpr ZV_U32 kMaxIncrement = 8192;
constexpr ZV_U32 kMinRate = 10;
constexpr ZV_U32 kMaxRate = 8 * kSlotRate;

/* What the conversion gives by the rules of the scheduler: cells per slot,
   increment and fraction of one rate (computed cells-per-slot mode, CDVT mode
   off, rounding up). */
struct Ref {
    ZV_U32 cps;
    ZV_U16 inc;
    ZV_U8 frac;
};
// Works in 1/256 of a slot: the spacing is 256 * slot rate * cells per slot / rate, rounded up.
// For a rate of 250000, u is 3 and 76800000 / 250000 = 307.2 becomes 308, which is increment 1 and
// fraction 52.
Ref reference(ZV_U32 rate, ZV_U32 cdvt)
{
    ZV_U32 u;
    if (rate > kSlotRate) {
        u = (rate + kSlotRate - 1) / kSlotRate;
    } else if (rate == kSlotRate) {
        // The slot rate needs a case of its own, since the formula below divides by kSlotRate -
        // rate.
        u = 8;
    } else {
        // A larger CDVT allows more cells per slot. At rate 50000 a CDVT of 4000 gives 4000 * 50 /
        // 50000 = 4; small results are raised to 1 and large ones are cut to 8 further down.
        const ZV_U32 v = cdvt * (rate / (100000000u / kSlotRate)) / (kSlotRate - rate);
        u = v < 1 ? 1 : v;
        u = u < rate / kSlotRate ? rate / kSlotRate : u;
    }
    u = u > 8 ? 8 : u;
    if (rate / u < kMinRate)
        u = rate / kMinRate;
    // The product is taken in 64 bits; at 8 cells per slot it is 204800000.
    const ZV_U64 num = kK * 8 * u;
    ZV_U64 w = num / rate + (num % rate ? 1 : 0);
    Ref r{u, 0, 0};
    if (w == 0)
        r.frac = 1;
    else if (w > 0x400000)
        r.inc = 0x4000;
    else
        r.inc = ZV_U16(w >> 8), r.frac = ZV_U8(w & 0xFF);
    // The wheel cannot hold a spacing beyond its slots, so the fraction is dropped along with the
    // excess. With these constants this happens for rates 10 to 12; rate 10 would need increment
    // 10000.
    if (r.inc >= kMaxIncrement)
        r.inc = kMaxIncrement, r.frac = 0;
    return r;
}

class AtmShaping : public AtmTest {
protected:
    void SetUp() override
    {
        AtmTest::SetUp();
        ASSERT_TRUE(up(nullptr)) << std::hex << status();
        group_.kind = ZVI_CW_KIND_ATM;
        group_.count = 4;
        for (ZV_U32 w = 0; w < 4; w++) {
            group_.wheel[w] = 1;
            group_.slots[w] = kMaxIncrement;
            group_.min_rate[w] = kMinRate;
            group_.max_rate[w] = kMaxRate;
        }
        group_.slot_rate = kSlotRate;
        group_.fine_rate = kK;
        sched_.atm_wheels = 1;
        sched_.groups = &group_;
    }

    struct Out {
        ZV_status status;
        ZV_U16 flags, pcr, scr, exponent, limit_high, cdvt, mode;
        ZV_U32 rate_word, burst;
    };
    // The outputs start at zero, so a value the calculation leaves unset reads as 0. The last
    // argument selects the second component of a high-speed record.
    Out calc(ZV_U32 type, const void *record, ZV_U32 cps_mode = ZVI_CPS_COMPUTED, ZV_U8 no_auto = 0, ZV_U32 second = 0)
    {
        Out o{};
        o.status = ZVI_CalcAtmShapingParams(&sched_, 0, type, record, 0, cps_mode, &o.flags, &o.rate_word, no_auto,
                                            second, &o.pcr, &o.scr, &o.exponent, &o.limit_high, &o.cdvt, &o.mode,
                                            &o.burst);
        return o;
    }

    ZVI_cw_group group_{};
    ZVI_scheduler sched_{};
};

TEST_F(AtmShaping, ContractEdges)
{
    // The wheel's maximum is eight cells in every slot, so it passes with computed cells per slot
    // and is refused with one cell per slot.
    const ZV_atm_shaping_pcr at_max{kMaxRate, 0, 1000};
    const ZV_atm_shaping_pcr above_max{kMaxRate + 1, 0, 1000};
    const ZV_atm_shaping_pcr at_slot_rate{kSlotRate, 0, 1000};
    const ZV_atm_shaping_pcr zero{0, 0, 1000};
    const ZV_atm_shaping_pcr forbidden{1000, 0, ZV_ATM_NO_POLLING};
    const ZV_atm_shaping_unshaped w8{8}, w9{9}, w0{0};
    const ZV_atm_shaping_scr mbs0{2000, 1000, 0, 0, 100};
    const ZV_atm_shaping_hi_speed one{400000, 1000, 1, {}};
    struct Case {
        const char *what;
        ZV_U32 type;
        const void *record;
        ZV_U32 cps_mode;
        ZV_U8 no_auto;
        ZV_U32 code;
    } cases[] = {
        {"CBR at the wheel's maximum", 1, &at_max, 1, 0, 0},
        {"one cell per second more", 1, &above_max, 1, 0, ZV_ERR_RATE_OUT_OF_RANGE},
        {"CBR at the slot rate", 1, &at_slot_rate, 1, 0, 0},
        {"a rate of 0 on a wheel without minimum", 1, &zero, 1, 0, ZV_ERR_RATE_OUT_OF_RANGE},
        {"above the slot rate with one cell per slot", 1, &at_max, 0, 0, ZV_ERR_RATE_OUT_OF_RANGE},
        {"a cells-per-slot mode that does not exist", 1, &at_slot_rate, 3, 0, ZV_ERR_BAD_SHAPING_PARAMS},
        {"no polling where deactivation is prohibited", 1, &forbidden, 1, 1, ZV_ERR_AUTODEACTIVATE_PROHIBITED},
        {"weight 8", 0, &w8, 1, 0, 0},
        {"weight 9", 0, &w9, 1, 0, ZV_ERR_ILLEGAL_ASU_WEIGHT},
        {"weight 0", 0, &w0, 1, 0, ZV_ERR_ILLEGAL_ASU_WEIGHT},
        {"VBR with MBS 0", 2, &mbs0, 1, 0, ZV_ERR_BAD_SHAPING_PARAMS},
        {"high speed of one component", 4, &one, 1, 0, ZV_ERR_BAD_SHAPING_PARAMS},
        {"shaping type 5", 5, &w8, 1, 0, ZV_ERR_BAD_SHAPING_TYPE},
    };
    for (const Case &c : cases) {
        // With the minimum lowered to 0 the range check alone would let a rate of 0 through, so
        // this case shows that it is refused anyway. The minimum is put back after each case.
        if (c.record == &zero)
            group_.min_rate[0] = 0;
        zdrv_test::ErrorCapture errors;
        const Out o = calc(c.type, c.record, c.cps_mode, c.no_auto);
        group_.min_rate[0] = kMinRate;
        EXPECT_EQ(c.code ? err(c.code) : ZV_status{ZV_OK}, o.status) << c.what;
        EXPECT_EQ(c.code ? 1u : 0u, errors.size()) << c.what;
    }

    // The low three flag bits hold the cells per slot less one, so 7 stands for 8.
    EXPECT_EQ(7u, calc(1, &at_slot_rate).flags & 7u); /* 8 cells per slot at the slot rate */
    const Out weighted = calc(0, &w8);
    EXPECT_EQ(0x307u, weighted.flags);
    EXPECT_EQ(0xFFFFu, weighted.cdvt); /* no CDVT limit for a weighted channel */
    EXPECT_EQ(4u, weighted.mode & 4u);
    // The same record that was refused above is accepted when deactivation is allowed, and then
    // sets flag 0x100.
    const Out none = calc(1, &forbidden);
    EXPECT_EQ(0x100u, none.flags & 0x100u);
}

TEST_F(AtmShaping, IncrementSaturates)
{
    /* w beyond 0x400000: 0x4000 with fraction 0, when the wheel allows it */
    group_.slots[0] = 0x8000;
    // 6400000 * 8 / 10 = 5120000 exceeds 0x400000, which is 4194304. The wheel has 0x8000 slots
    // here so that its own limit does not cut the increment first.
    group_.fine_rate = 2 * kK; /* w = 5,120,000 at the minimum rate */
    const ZV_atm_shaping_pcr slow{kMinRate, 0, 1000};
    Out o = calc(1, &slow);
    ASSERT_EQ(ZV_OK, o.status);
    EXPECT_EQ(0x4000u, o.pcr);
    EXPECT_EQ(0u, o.rate_word >> 24);
    /* and at the wheel's maximum increment */
    group_.slots[0] = 100;
    o = calc(1, &slow);
    EXPECT_EQ(100u, o.pcr);
    EXPECT_EQ(0u, o.rate_word >> 24);
}

TEST_F(AtmShaping, VbrBurstLimitAndHighSpeedComponents)
{
    // The largest burst size overruns the limit field, so its 15 low bits and 10 high bits all
    // read as ones, while the burst output still gives the full value.
    const ZV_atm_shaping_scr big{200000, 1000, 0xFFFFFFu, 0, 100};
    Out o = calc(2, &big);
    ASSERT_EQ(ZV_OK, o.status);
    EXPECT_EQ(0x7FFFu, o.rate_word & 0x7FFFu);
    EXPECT_EQ(0x3FFu, o.limit_high);
    EXPECT_EQ(0x40u, o.flags & 0x40u);
    // Cell spacings in 1/256 slot: 25600 at the sustained rate and 128 at the peak rate. The sum
    // needs 64 bits, but after the shift the burst is 1669332992 and fits in 32.
    const ZV_U64 ts = uint64_t{kSlotRate} * 256 / 1000, tp = uint64_t{kSlotRate} * 256 / 200000;
    EXPECT_EQ(ZV_U32((2 * ts - tp + (ts - tp) * (0xFFFFFFu - 1)) >> 8), o.burst);

    const ZV_atm_shaping_hi_speed two{400000, 1000, 2, {}};
    o = calc(4, &two);
    ASSERT_EQ(ZV_OK, o.status);
    EXPECT_EQ(0x100u, o.flags & 0x100u); /* the first component never polls */
    EXPECT_EQ(0u, o.exponent);
    o = calc(4, &two, 1, 0, 1);
    ASSERT_EQ(ZV_OK, o.status);
    EXPECT_EQ(0u, o.flags & 0x100u);
}

TEST_F(AtmShaping, RandomRatesAgainstTheModel)
{
    // A fixed seed makes each run use the same 200 rates, so a failure can be repeated. The
    // modulus includes both ends of the wheel's range.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 200; i++) {
        const ZV_U32 rate = kMinRate + next() % (kMaxRate - kMinRate + 1);
        const ZV_U32 cdvt = next() % 5000;
        const ZV_atm_shaping_pcr r{rate, cdvt, (ZV_S32)(next() % 100000)};
        const Out o = calc(1, &r);
        ASSERT_EQ(ZV_OK, o.status) << rate;
        const Ref want = reference(rate, cdvt);
        EXPECT_EQ(want.cps - 1, o.flags & 7u) << rate;
        EXPECT_EQ(want.inc, o.pcr) << rate;
        EXPECT_EQ(want.frac, o.rate_word >> 24) << rate;
        // The model has no exponent, so only its upper bound is checked.
        EXPECT_LE(o.exponent, 16u) << rate;
    }
}

TEST_F(AtmShaping, CalendarWheelOfASelector)
{
    ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(0);
    const ZVI_scheduler saved = *s;
    // Wheels 1 and 3 both carry selector 7 and the lookup returns 3, so the last valid match wins.
    group_.id[1] = 7;
    group_.id[3] = 7;
    group_.wheel[2] = 0;
    group_.id[2] = 7; /* not valid: no match */
    s->groups = &group_;
    s->atm_wheels = 1;
    ZV_U32 w1 = 9, w2 = 9;
    EXPECT_EQ(ZV_OK, ZVI_MapAtmChToCw(0, &w1, &w2, 7));
    EXPECT_EQ(3u, w1);
    EXPECT_EQ(3u, w2);
    EXPECT_EQ(kSlotRate, ZVI_AtmScheduledRate(0, 7));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CW_NOT_FOUND), ZVI_MapAtmChToCw(0, &w1, &w2, 8));
        // With no ATM wheels the lookup fails with a different code even for selector 7, which
        // matched before, and the rate query answers 0.
        s->atm_wheels = 0;
        EXPECT_EQ(err(ZV_ERR_SCHED_NOT_INITIALIZED), ZVI_MapAtmChToCw(0, &w1, &w2, 7));
        EXPECT_EQ(0u, ZVI_AtmScheduledRate(0, 7));
    }
    *s = saved;
}

} // namespace
