// ATM shaping: rate conversion on a calendar wheel, the five shaping types,
// the transmit queue of a channel and the multi-queue QTD shaping.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_shaping"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_shaping.h"

#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/scheduler/zvi_tpt.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_vc_group.h"

namespace {

// Turns cell rates into the increments, fractions and cell counts a calendar wheel works with, and
// picks the transmit entry a channel queues in. ZVI_CalcAtmShapingParams and
// ZVI_CalcQtdShapingParams first fetch the wheel's slot rate and constant, then send every rate
// through ZVI_AsuConvertRate. The ATM form converts the peak rate first, because the polling step
// and the sustained rate build on its cells per slot. The wheel number comes from the mapping
// functions, which search the scheduler's wheel groups by kind and selector.
constexpr ZV_U32 kTicksPerSecond = 100000000u; /* CDVT unit: 10 ns */
constexpr ZV_U32 kMaxCps = 8;
// Compared with the increment before its 8 fraction bits are split off: 0x400000 >> 8 is 0x4000,
// the largest increment.
constexpr ZV_U64 kIncrementSaturation = 0x400000u;
constexpr ZV_U16 kIncrementMax = 0x4000u;
constexpr ZV_U16 kNoCdvtLimit = 0xFFFFu;
// The limit is stored in two parts, 15 bits in the rate word and the upper 10 in limit_high.
constexpr ZV_U32 kBurstLimitMax = 0x1FFFFFFu; /* 25 bits */
constexpr ZV_U32 kExponentCap = 17;

/* What a conversion on the channel's wheel gives. */
struct Conv {
    ZV_U16 increment = 0;
    ZV_U8 fraction = 0;
    // Also an input: with ZVI_CPS_KEEP the conversion starts from this count instead of working
    // one out.
    ZV_U32 cps = 1;
};

/* The wheel's rates, as every conversion of one calculation takes them. */
struct Wheel {
    // slot_rate, k and max_increment are filled by ZVI_FindSchedRate before the first convert;
    // left at 0, a conversion fails on the zero slot rate.
    const ZVI_scheduler *s;
    ZV_U32 wheel;
    ZV_U32 slot_rate;
    ZV_U64 k;
    ZV_U32 max_increment;
    ZV_U32 kind;

    ZV_status convert(ZV_U32 rate, ZV_U32 cdvt, ZV_U32 mode, ZV_U32 limit, ZV_U32 second, ZV_U32 clamp,
                      ZV_U32 cdvt_flag, Conv &out, ZV_U16 *cdvt_limit) const
    {
        return ZVI_AsuConvertRate(s, wheel, rate, cdvt, slot_rate, 0, (ZV_U32)(k >> 32), (ZV_U32)k, mode,
                                  max_increment, limit, second, clamp, &out.increment, &out.fraction, &out.cps,
                                  cdvt_flag, cdvt_limit, kind);
    }
};

/* The polling exponent: how many doublings of the base reach the polling increment. */
ZV_U16 exponent_of(ZV_U32 base, ZV_U32 polling, ZV_U32 max_increment)
{
    // Finds the largest n with base * 2^n not above polling. Base 10 and polling 50: m goes 20,
    // 40, 80 and n reaches 3; 80 is past 50, so n drops to 2, which stands for 40. Polling 0 gives
    // 0. Callers replace a base of 0 with 1, since doubling 0 gets nowhere.
    ZV_U32 n = 0;
    ZV_U64 m = base;
    while (m < polling) {
        m *= 2;
        // Stops before counting a doubling that would exceed the wheel's largest increment. The
        // shift is done in 64 bits, so it cannot overflow with n held below the cap.
        if ((ZV_U64)max_increment < ((ZV_U64)base << (n + 1)))
            break;
        n++;
        if (n == kExponentCap) {
            n = 15;
            break;
        }
    }
    if (m > polling && n > 0)
        n--;
    return (ZV_U16)n;
}

/* The first ATM (kind 1) or multi-queue (kind 3) wheel group with a valid
   wheel of that selector: the last such wheel of it. */
ZV_status map_to_wheel(const ZVI_scheduler *s, ZV_U8 initialised, ZV_U32 kind, ZV_U32 selector, ZV_U32 *w1,
                       ZV_U32 *w2)
{
    // The callers pass 0 as the flag when there is no scheduler, so a missing one and one without
    // wheels of this kind give the same error.
    if (!s || !initialised)
        return ZVI_ERROR(ZV_ERR_SCHED_NOT_INITIALIZED);
    for (const ZVI_cw_group *g = s->groups; g; g = g->next) {
        if (g->kind != kind)
            continue;
        bool found = false;
        ZV_U32 match = 0;
        // Does not stop at the first match, so the highest matching index wins. An id counts only
        // where wheel[i] is 1.
        for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++)
            if (g->wheel[i] == 1 && g->id[i] == selector)
                found = true, match = i;
        if (found) {
            // Both outputs receive the same wheel, and either may be null, as in
            // ZVI_AtmScheduledRate, which needs only the first.
            if (w1)
                *w1 = match;
            if (w2)
                *w2 = match;
            return ZV_OK;
        }
    }
    return ZVI_ERROR(ZV_ERR_CW_NOT_FOUND);
}

} // namespace

extern "C" {

ZV_status ZVI_AsuConvertRate(const ZVI_scheduler *scheduler, ZV_U32 wheel, ZV_U32 rate, ZV_U32 cdvt, ZV_U32 S,
                             ZV_U32 ignored, ZV_U32 k_high, ZV_U32 k_low, ZV_U32 cps_mode, ZV_U32 max_increment,
                             ZV_U32 limit_by_second, ZV_U32 second_rate, ZV_U32 clamp, ZV_U16 *increment,
                             ZV_U8 *fraction, ZV_U32 *cps, ZV_U32 cdvt_limit_flag, ZV_U16 *cdvt_limit, ZV_U32 kind)
{
    (void)ignored;
    const ZVI_registry *registry = ZVI_RegistryGlobalLockGet();
    if (!registry || !scheduler)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (cps_mode > ZVI_CPS_KEEP)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
    ZV_U32 minimum = 0, maximum = 0;
    if (ZV_status s = ZVI_FindMinMaxRate(scheduler, wheel, kind, &minimum, &maximum); ZV_ERROR_P(s))
        return s;
    // Too high a rate is refused, while one that is too low may be raised to the minimum when
    // clamp is 1. Only the polling step asks for that; a contracted rate below the wheel's range
    // has to fail.
    if (rate > maximum)
        return ZVI_ERROR(ZV_ERR_RATE_OUT_OF_RANGE);
    if (rate < minimum) {
        if (clamp != 1)
            return ZVI_ERROR(ZV_ERR_RATE_OUT_OF_RANGE);
        rate = minimum;
    }
    /* every step below divides by the rate */
    if (rate == 0 || S == 0)
        return ZVI_ERROR(ZV_ERR_RATE_OUT_OF_RANGE);
    const bool cdvt_mode = scheduler->cdvt_mode != 0;

    ZV_U32 u = 1;
    // Above the slot rate one cell per slot is not enough, so the cells per slot are rate / S
    // rounded up: 250000 on a wheel of 100000 slots a second gives 3. The count stops at 8. A mode
    // that neither computes nor keeps a count is refused here.
    if (rate > S) {
        if (cps_mode == ZVI_CPS_COMPUTED) {
            u = rate / S + (rate % S ? 1u : 0u);
            if (u > kMaxCps)
                u = kMaxCps;
        } else if (cps_mode == ZVI_CPS_KEEP) {
            u = cps ? *cps : 1u;
        } else {
            return ZVI_ERROR(ZV_ERR_RATE_OUT_OF_RANGE);
        }
    } else if (!cdvt_mode) {
        if (cps_mode == ZVI_CPS_COMPUTED) {
            // Handled apart because the formula below divides by S - rate.
            if (rate == S) {
                u = kMaxCps;
            } else {
                const ZV_U32 ticks_per_slot = kTicksPerSecond / S;
                // The CDVT decides how many cells may go out together. With S 100000 a slot is
                // 1000 ticks; rate 50000 and CDVT 2000 give 2000 * 50 / 50000 = 2 cells.
                const ZV_U32 v = ticks_per_slot ? cdvt * (rate / ticks_per_slot) / (S - rate) : 0u;
                u = v;
                if (u < 1)
                    u = 1;
                if (u < rate / S)
                    u = rate / S;
                if (u > kMaxCps)
                    u = kMaxCps;
            }
        } else if (cps_mode == ZVI_CPS_KEEP) {
            u = cps ? *cps : 1u;
        }
    }
    if (u == 0)
        u = 1;
    // The wheel schedules groups at rate / u, which must not fall below its minimum: rate 1000
    // with u 8 gives 125, so for a minimum of 200 u becomes 5.
    if (minimum && rate / u < minimum)
        u = rate / minimum;
    // The same bound for the second rate: VBR passes its sustained rate, so the count chosen for
    // the peak rate also suits the slower one. A second rate below the minimum makes u 0, which is
    // raised to 1 next.
    if (limit_by_second && minimum && second_rate / u < minimum)
        u = second_rate / minimum;
    if (u == 0)
        u = 1;

    const ZV_U64 k = ((ZV_U64)k_high << 32) | k_low;
    // The increment grows with the cells per slot and shrinks with the rate. It is kept in 1/256
    // steps until the split into increment and fraction.
    const ZV_U64 product = k * 8u * u;
    ZV_U64 w = product / rate;
    // Rounding up makes the increment longer, so the channel runs slightly below the requested
    // rate rather than above it.
    if (registry->rate_rounding == 0 && product % rate)
        w++;
    ZV_U16 inc = 0;
    ZV_U8 frac = 0;
    // An increment and fraction both 0 would be no step at all, so the smallest fraction is used.
    if (w == 0) {
        inc = 0, frac = 1;
    } else if (w > kIncrementSaturation) {
        inc = kIncrementMax, frac = 0;
    } else {
        // The upper bits are whole steps and the low 8 bits the fraction: 0x280 gives increment 2
        // and fraction 0x80, two and a half.
        inc = (ZV_U16)(w >> 8), frac = (ZV_U8)(w & 0xFFu);
    }
    // Capped at the wheel's largest increment. The fraction goes to 0 as well, since any fraction
    // on top would pass the cap.
    if (inc >= max_increment) {
        inc = (ZV_U16)max_increment;
        frac = 0;
    }
    *increment = inc;
    *fraction = frac;
    // A multi-queue wheel gets no cell count back; the caller's value is left as it was.
    if (kind != ZVI_CW_KIND_MQ && cps)
        *cps = u;

    if (cdvt_limit_flag != 1 || !cdvt_limit)
        return ZV_OK;
    // Outside cdvt_mode the CDVT has already been used for the cell count, and a CDVT of 0 means
    // none was given. Both store the no-limit value.
    if (!cdvt_mode || cdvt == 0) {
        *cdvt_limit = kNoCdvtLimit;
        return ZV_OK;
    }
    // The u cells of one slot leave together, so the last is early by u - 1 cell intervals, and
    // the CDVT must exceed that. Rate 200000 is 500 ticks a cell; with u 3, CDVT 1000 is refused
    // and 1001 passes.
    if (u > 1 && (ZV_U64)(kTicksPerSecond / rate) * (u - 1) >= cdvt)
        return ZVI_ERROR(ZV_ERR_CDVT_TOO_LOW_FOR_THIS_PCR);
    // Converts 10 ns ticks into whole slots: CDVT 2500 at 100000 slots a second is 2.5, stored as
    // 2. Less than one slot becomes 1, and a result that does not fit 16 bits becomes the no-limit
    // value.
    const ZV_U64 q = (ZV_U64)cdvt * S / kTicksPerSecond;
    *cdvt_limit = q == 0 ? (ZV_U16)1 : q > 0xFFFFu ? kNoCdvtLimit : (ZV_U16)q;
    return ZV_OK;
}

ZV_status ZVI_CalcAtmShapingParams(const ZVI_scheduler *scheduler, ZV_U32 wheel, ZV_U32 type, const void *record,
                                   ZV_U32 wheel2, ZV_U32 cps_mode, ZV_U16 *flags, ZV_U32 *rate_word,
                                   ZV_U8 no_auto_deactivate, ZV_U32 second, ZV_U16 *pcr_increment,
                                   ZV_U16 *scr_increment, ZV_U16 *exponent, ZV_U16 *limit_high, ZV_U16 *cdvt_limit,
                                   ZV_U16 *mode_word, ZV_U32 *burst)
{
    (void)wheel2;
    if (!record || !flags || !rate_word || !pcr_increment || !scr_increment || !exponent || !limit_high ||
        !cdvt_limit || !mode_word || !burst)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (type > ZV_ATM_SHAPING_HI_SPEED)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);

    Wheel w{scheduler, wheel, 0, 0, 0, ZVI_CW_KIND_ATM};
    // An unshaped channel has a weight instead of a rate, so it needs no valid wheel.
    if (type != ZV_ATM_SHAPING_UNSHAPED) {
        if (ZV_status s = ZVI_FindSchedRate(scheduler, wheel, ZVI_CW_KIND_ATM, &w.slot_rate, &w.k, &w.max_increment);
            ZV_ERROR_P(s))
            return s;
    }
    // Everything is worked out in local copies and stored at the end, so a failure leaves the
    // caller's words untouched. Flags and mode word keep the bits they came with; the steps below
    // only add some, apart from the cell-count field.
    ZV_U16 f = *flags;
    ZV_U16 mode = *mode_word;
    Conv pcr;
    // The flag word stores the cells per slot less one, so a field of 2 means 3 cells.
    if (cps_mode == ZVI_CPS_KEEP)
        pcr.cps = (f & ZVI_CTD_FLAG_CPS_MASK) + 1u;
    ZV_U16 scr_inc = 0, lim_high = 0, cdvt_lim = *cdvt_limit;
    ZV_U32 rword = 0, bword = 0;
    ZV_U32 base = 1, polling_increment = 0;

    /* The polling step: the polling rate per cell as an increment; or none. */
    auto polling_step = [&](ZV_U32 polling, ZV_U32 base_increment) -> ZV_status {
        // A poll covers the whole group of cells, so the rate is divided by the peak's cells per
        // slot; the peak conversion must therefore come first. The clamp raises a very low polling
        // rate, 0 included, to the wheel's minimum.
        Conv p;
        p.cps = 1;
        if (ZV_status s = w.convert(polling / pcr.cps, 0, ZVI_CPS_KEEP, 0, 0, 1, 0, p, nullptr); ZV_ERROR_P(s))
            return s;
        polling_increment = p.increment;
        base = base_increment ? base_increment : 1u;
        return ZV_OK;
    };
    auto no_polling = [&]() {
        // A polling increment of 0 makes exponent_of return 0, and the channel deactivates itself
        // instead of being polled.
        polling_increment = 0;
        f |= ZVI_CTD_FLAG_AUTO_DEACT;
        mode |= ZVI_ATM_MODE_WORD_AUTO_DEACT;
        lim_high = 0, bword = 0;
        base = pcr.increment ? pcr.increment : 1u;
    };
    /* A CBR or VBR polling rate: negative means none (the CTD deactivates). */
    auto polling_of = [&](ZV_S32 p, ZV_U32 *out) -> ZV_status {
        if (p < 0) {
            if (no_auto_deactivate)
                return ZVI_ERROR(ZV_ERR_AUTODEACTIVATE_PROHIBITED);
            // Sets auto-deactivation in both the flags and the mode word. The low 16 bits of the
            // negative number still go on as the polling rate, -1 as 65535, so the callers run
            // polling_step in either case.
            f |= ZVI_CTD_FLAG_AUTO_DEACT;
            mode |= ZVI_ATM_MODE_WORD_AUTO_DEACT;
            *out = (ZV_U32)p & 0xFFFFu;
        } else {
            *out = (ZV_U32)p;
        }
        return ZV_OK;
    };

    switch (type) {
    case ZV_ATM_SHAPING_UNSHAPED: {
        const ZV_U8 weight = static_cast<const ZV_atm_shaping_unshaped *>(record)->weight;
        f |= ZVI_CTD_FLAG_AUTO_DEACT | ZVI_CTD_FLAG_WEIGHTED;
        mode |= ZVI_ATM_MODE_WORD_AUTO_DEACT;
        // The weight takes the place of the cells per slot and shares its field, stored less one:
        // weights 1-8 become 0-7.
        if (weight < 1 || weight > kMaxCps)
            return ZVI_ERROR(ZV_ERR_ILLEGAL_ASU_WEIGHT);
        pcr.increment = 0;
        pcr.cps = weight;
        /* no CDVT applies to a weighted channel */
        cdvt_lim = kNoCdvtLimit;
        base = 1;
        break;
    }
    case ZV_ATM_SHAPING_CBR: {
        const auto *r = static_cast<const ZV_atm_shaping_pcr *>(record);
        if (ZV_status s = w.convert(r->pcr, r->cdvt, cps_mode, 0, 0, 0, 1, pcr, &cdvt_lim); ZV_ERROR_P(s))
            return s;
        // The peak fraction sits in the top byte of the rate word; VBR puts the sustained fraction
        // in the byte below.
        rword = (ZV_U32)pcr.fraction << 24;
        ZV_U32 p = 0;
        if (ZV_status s = polling_of(r->polling_rate, &p); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = polling_step(p, pcr.increment); ZV_ERROR_P(s))
            return s;
        break;
    }
    case ZV_ATM_SHAPING_VBR: {
        const auto *r = static_cast<const ZV_atm_shaping_scr *>(record);
        if (r->pcr == 0 || r->scr == 0)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
        // Passes the sustained rate as second rate, so the cell count is lowered until that rate
        // too stays on the wheel.
        if (ZV_status s = w.convert(r->pcr, r->cdvt, cps_mode, 1, r->scr, 0, 1, pcr, &cdvt_lim); ZV_ERROR_P(s))
            return s;
        Conv scr;
        // Starts from the peak's cell count, as both increments describe the same groups of cells.
        scr.cps = pcr.cps;
        if (ZV_status s = w.convert(r->scr, r->cdvt, ZVI_CPS_KEEP, 0, 0, 0, 0, scr, nullptr); ZV_ERROR_P(s))
            return s;
        // Checked before mbs - 1 is formed, which would wrap to a huge unsigned burst at 0.
        if (r->mbs == 0)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
        scr_inc = scr.increment;
        // ts and tp are the sustained and peak cell intervals in 1/256 slots. Slot rate 100000,
        // SCR 25000, PCR 50000 and MBS 10 give ts 1024, tp 512 and bt 1536 + 512 * 9 = 6144. The
        // burst word is then 24 slots, and the limit, in units of four slots, is 6.
        const ZV_S64 ts = (ZV_S64)((ZV_U64)w.slot_rate * 256u / r->scr);
        const ZV_S64 tp = (ZV_S64)((ZV_U64)w.slot_rate * 256u / r->pcr);
        const ZV_S64 bt = 2 * ts - tp + (ts - tp) * (ZV_S64)(r->mbs - 1u);
        bword = (ZV_U32)(bt >> 8);
        ZV_S64 l = bt >> 10;
        // An SCR above the PCR can make the tolerance negative; it then takes the largest limit,
        // as does one too big for 25 bits.
        if (l < 0 || l > (ZV_S64)kBurstLimitMax)
            l = kBurstLimitMax;
        // The limit's low 15 bits go in the rate word and the rest in limit_high: 0x12345 is
        // stored as 0x2345 and 2.
        rword = (ZV_U32)pcr.fraction << 24 | (ZV_U32)scr.fraction << 16 | ((ZV_U32)l & 0x7FFFu);
        lim_high = (ZV_U16)((ZV_U32)l >> 15);
        f |= ZVI_CTD_FLAG_DUAL_BUCKET;
        ZV_U32 p = 0;
        if (ZV_status s = polling_of(r->polling_rate, &p); ZV_ERROR_P(s))
            return s;
        // The polling exponent doubles from the sustained increment here, not from the peak one as
        // for CBR.
        if (ZV_status s = polling_step(p, scr_inc); ZV_ERROR_P(s))
            return s;
        break;
    }
    case ZV_ATM_SHAPING_UBR_PLUS: {
        const auto *r = static_cast<const ZV_atm_shaping_ubr_plus *>(record);
        ZV_U32 rate = r->mcr;
        ZV_S32 polling = r->mcr_polling_rate;
        // UBR+ is shaped as two components. The first carries the MCR, the second what is left up
        // to the PCR: MCR 1000 and PCR 5000 leave 4000. Equal rates leave 0, which the conversion
        // refuses.
        if (second) {
            if (r->pcr < r->mcr)
                return ZVI_ERROR(ZV_ERR_UBRPLUS_MCR_GREATER_THAN_PCR);
            rate = r->pcr - r->mcr;
            if (r->pcr_polling_rate >= 0) {
                if (r->pcr_polling_rate < r->mcr_polling_rate)
                    return ZVI_ERROR(ZV_ERR_UBRPLUS_MCR_POLLING_GREATER_THAN_PCR_POLLING);
                // The first component already polls at the MCR's polling rate, so the second adds
                // only the difference.
                polling = r->pcr_polling_rate - r->mcr_polling_rate;
            } else {
                polling = r->pcr_polling_rate;
            }
        }
        if (ZV_status s = w.convert(rate, r->cdvt, cps_mode, 0, 0, 0, 1, pcr, &cdvt_lim); ZV_ERROR_P(s))
            return s;
        rword = (ZV_U32)pcr.fraction << 24;
        if (polling >= 0) {
            if (ZV_status s = polling_step((ZV_U32)polling, pcr.increment); ZV_ERROR_P(s))
                return s;
        } else {
            // Only the second component may stop polling; the first has to stay scheduled to keep
            // up the minimum rate.
            if (!second || no_auto_deactivate)
                return ZVI_ERROR(ZV_ERR_AUTODEACTIVATE_PROHIBITED);
            no_polling();
        }
        break;
    }
    case ZV_ATM_SHAPING_HI_SPEED: {
        const auto *r = static_cast<const ZV_atm_shaping_hi_speed *>(record);
        const ZV_U32 n = r->components;
        // At least two components are needed, because the polling rate may be shared among n - 1
        // of them.
        if (n < 2)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
        ZV_S32 polling = ZV_ATM_NO_POLLING;
        // When no component may deactivate, all n share the polling rate; otherwise only the
        // second kind polls. With 900 and n = 4 that is 225 each, or 300 each for three.
        if (no_auto_deactivate)
            polling = (ZV_S32)(r->polling_rate / n);
        else if (second)
            polling = (ZV_S32)(r->polling_rate / (n - 1));
        // Every component gets an equal whole share, the remainder being dropped. A CDVT of 0
        // makes the conversion store the no-limit value.
        if (ZV_status s = w.convert(r->total_rate / n, 0, cps_mode, 0, 0, 0, 1, pcr, &cdvt_lim); ZV_ERROR_P(s))
            return s;
        rword = (ZV_U32)pcr.fraction << 24;
        if (polling >= 0) {
            if (ZV_status s = polling_step((ZV_U32)polling, pcr.increment); ZV_ERROR_P(s))
                return s;
        } else {
            no_polling();
        }
        break;
    }
    default:
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    }

    *exponent = exponent_of(base, polling_increment, w.max_increment);
    *flags = (ZV_U16)(f | ((pcr.cps - 1u) & ZVI_CTD_FLAG_CPS_MASK));
    *rate_word = rword;
    *pcr_increment = pcr.increment;
    *scr_increment = scr_inc;
    *limit_high = lim_high;
    *cdvt_limit = cdvt_lim;
    *mode_word = mode;
    *burst = bword;
    return ZV_OK;
}

ZV_status ZVI_TqIndexFind(ZV_U32 chip, ZVI_atm_device *device, ZV_U32 tq, ZV_U32 hier_group, ZV_U32 second,
                          ZV_U16 *flags, ZV_U16 *queue)
{
    if (!ZVI_RegistryGlobalLockGet() || !device || !flags || !queue)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The highest queue number depends on the device: 3 by default, 7 with multi-priority, and
    // otherwise for non-zero port kinds by the port's queue mode.
    ZV_U32 tq_last = 3;
    if (device->multi_priority_ftd)
        tq_last = 7;
    else if (device->port_kind != 0)
        tq_last = device->port_tq_mode == 1 ? 3u : 7u;
    if (tq > tq_last)
        return ZVI_ERROR(ZV_ERR_BAD_TRANSMIT_QUEUE);
    ZV_U16 f = (ZV_U16)(*flags & ~ZVI_CTD_FLAG_TQ);
    if (tq)
        f |= ZVI_CTD_FLAG_TQ;
    ZV_U32 mode = device->shaping_mode;
    // A channel with no group, or the second component of a channel, has no place in a VC group's
    // entry, so it queues as on a flat device.
    if (mode == ZVI_ATM_SHAPING_VC_GROUP && (hier_group == ZVI_ATM_NO_HIER_GROUP || second == 1))
        mode = ZVI_ATM_SHAPING_FLAT;

    // Holds an entry number; the queue word takes it times 4, so entry 43 adds 172. The value is
    // ORed in, so the caller must pass *queue with those bits clear.
    ZV_U32 tpt = 0;
    switch (mode) {
    case ZVI_ATM_SHAPING_ASU_HIER:
        if (device->port_kind == ZVI_ATM_PORT_KIND_UPI && device->hier_group == hier_group) {
            // The device's own group on a UPI port is computed rather than searched: queue 3, port
            // 1 and device index 2 give 3 + 16 + 8 + 16 = 43. Other groups are looked up by key.
            tpt = tq + device->port_index * 16u + device->index * 4u + 16u;
            f |= ZVI_CTD_FLAG_UPI;
        } else {
            const ZVI_asu_hier &h = device->head.hier;
            ZV_U16 entry = 0;
            if (!h.group_keys || !h.group_tpt ||
                ZVI_AsuHierTqFind((ZV_U16)hier_group, h.group_count, h.group_keys, h.group_tpt, &entry) != 0)
                return ZVI_ERROR(ZV_ERR_BAD_SHAPING_GROUP);
            tpt = entry;
        }
        break;
    case ZVI_ATM_SHAPING_VC_GROUP: {
        /* the channel queues in its VC group's own TPT entry */
        if (!zvi::find<zvi::slot::Atm>(chip))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        const ZVI_vc_group *g = ZVI_VcGroupOfKey(chip, hier_group);
        // A key may name a group of another device, whose transmit entry this channel must not
        // use.
        if (!g || g->device != device->head.device.handle)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_GROUP);
        tpt = g->tpt;
        break;
    }
    case ZVI_ATM_SHAPING_FLAT:
    case ZVI_ATM_SHAPING_PACKET:
        if (device->port_kind == ZVI_ATM_PORT_KIND_UPI) {
            // The call takes a pointer to the queue number, so it gets a copy; the flags below
            // still need the caller's tq.
            ZV_U32 q = tq;
            ZVI_HwUpiTqIndexFind(&tpt, &q, device->port_index, &device->head.device);
            f |= ZVI_CTD_FLAG_UPI;
        } else {
            tpt = ZVI_TptIndexAtm(chip, zvi::find<zvi::slot::Tpt>(chip), device->port_id, device->index,
                                  device->head.device.multi_phy, device->head.device.zmux_phy);
            if (tpt == ZVI_TPT_NO_INDEX)
                return ZVI_ERROR(ZV_ERR_ZDRV); /* no transmit PHY table entry to name */
        }
        break;
    default:
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    *flags = (ZV_U16)(f | (tq << ZVI_CTD_TQ_SHIFT));
    *queue = (ZV_U16)(*queue | (tpt * 4u));
    return ZV_OK;
}

ZV_status ZVI_CalcQtdShapingParams(const ZVI_scheduler *mq_scheduler, ZV_U32 wheel, ZV_U32 ignored,
                                   const ZV_atm_mq_shaping_pcr *record, ZV_U32 wheel2, ZV_U8 *fraction,
                                   ZV_U16 *increment, ZV_U16 *cdvt_limit)
{
    (void)ignored, (void)wheel2;
    if (!record || !fraction || !increment || !cdvt_limit)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    Wheel w{mq_scheduler, wheel, 0, 0, 0, ZVI_CW_KIND_MQ};
    if (ZV_status s = ZVI_FindSchedRate(mq_scheduler, wheel, ZVI_CW_KIND_MQ, &w.slot_rate, &w.k, &w.max_increment);
        ZV_ERROR_P(s))
        return s;
    Conv c;
    // One cell per slot is fixed for this kind, so a rate above the wheel's slot rate is refused.
    // The conversion writes cdvt_limit straight to the caller, unlike the ATM form, which holds it
    // back until the end.
    if (ZV_status s = w.convert(record->pcr, record->cdvt, ZVI_CPS_ONE, 0, 0, 0, 1, c, cdvt_limit); ZV_ERROR_P(s))
        return s;
    *increment = c.increment;
    *fraction = c.fraction;
    return ZV_OK;
}

ZV_status ZVI_MapAtmChToCw(ZV_U32 chip, ZV_U32 *wheel, ZV_U32 *wheel2, ZV_U32 selector)
{
    // Looks in the ATM scheduler's slot and its own wheel flag; the multi-queue form below has a
    // separate slot, flag and wheel kind.
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    return map_to_wheel(s, s ? s->atm_wheels : 0, ZVI_CW_KIND_ATM, selector, wheel, wheel2);
}

ZV_status ZVI_MapMqShapedChToCw(ZV_U32 chip, ZV_U32 *wheel, ZV_U32 *wheel2, ZV_U32 selector)
{
    const ZVI_scheduler *s = zvi::find<zvi::slot::MqScheduler>(chip);
    return map_to_wheel(s, s ? s->mq_wheels : 0, ZVI_CW_KIND_MQ, selector, wheel, wheel2);
}

ZV_U32 ZVI_AtmScheduledRate(ZV_U32 chip, ZV_U32 selector)
{
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    if (!s || !s->atm_wheels)
        return 0;
    // Any failure gives 0, the same as no ATM wheels, so a caller must treat 0 as no rate known.
    ZV_U32 wheel = 0;
    if (ZV_ERROR_P(ZVI_MapAtmChToCw(chip, &wheel, nullptr, selector)))
        return 0;
    // Searches again for the group whose range holds the wheel, since the mapping returns only the
    // number: first 4 and count 4 cover wheels 4-7.
    for (const ZVI_cw_group *g = s->groups; g; g = g->next)
        if (g->kind == ZVI_CW_KIND_ATM && wheel >= g->first && wheel < (ZV_U32)g->first + g->count &&
            g->wheel[wheel] == 1)
            return g->slot_rate;
    return 0;
}

} // extern "C"
