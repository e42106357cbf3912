/*
 * Clock recovery: the table entries of an interface, filled from its
 * master's parameters and the PWE3 channel, and the integer arithmetic that
 * turns frequencies into DCO divisors and sample counts (see zvi_clock_rec.h).
 *
 * Clock-recovery table entry (128 bytes, by interface id):
 *   0  control bits 1: 31-26 output ratio, 25 holdover expired (firmware), 24 force holdover,
 *      23 statistics, 22 interrupt mode, 21 debug, 17-12 ALPHA, 11-6 GAMA, 5-2 average divisor
 *      low factor, 1-0 interrupt queue
 *   4  holdover: 31-27 log2 of the counter limit        8  tx counter: 30-25 state, 4-0 limit
 *   12 adaptive PM thresholds / differential DCO used-bit factor
 *   16 adaptive convergence / differential input timestamp
 *   20, 24  phase error, phase constant / output timestamp, last divisor low
 *   28 average divisor low   32-40 accumulated phase error   44 dummy event limit (15-0)
 *   48-56 Cai   60 control bits 2 (firmware: 31 convergence, 30 first phase error, 9 end of
 *      setup, 6 holdover; host: 16 adaptive, 15 type B, 26 external differential, 3-2, 1-0)
 *   64-92 socket framers: phase gap, PHY and last divisor, updates factor, N socket
 * Extension entry (32 bytes): 0 nominal integer, 4 nominal fraction, 8 clock-recovery base,
 *   12 deviation, 16 phase error threshold / samples factor, 20 service clocks per packet,
 *   24 delta timestamp limits and reference-clock ratio, 28 ratio fraction high word.
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_clock_rec"
#include "core/zvi_status.h"

#include "iw/pwe3/clock_rec/zvi_clock_rec.h"

#include "core/system/zvi_cesop.h"
#include "hardware/zelvane3/zvi_hw_clock_rec.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "zvl_access.h"

namespace zvi_crtab {
namespace {

// Frequencies are divided by these before multiplication to keep products small. The checks that
// they are exact multiples ensure that nothing is lost by it.
constexpr ZV_U32 kModulo = 1000, kClockModulo = 10000;
// Line types double as indexes into zvi_tdm_service_clock and the registry's frequency rows, so
// their values and order must match those arrays.
constexpr ZV_U32 kT1 = 0, kE1 = 1, kDs3 = 2, kE3 = 3;
constexpr ZV_U32 kNoDco = 0xFFFFFFFFu;

/* log2 rounded down; 0 for 0. */
ZV_U32 cr_log2(ZV_U64 v)
{
    ZV_U32 l = 0;
    while (v > 1) {
        v >>= 1;
        l++;
    }
    return l;
}

// Clearing the lowest set bit leaves 0 for a power of two; 0 itself needs the separate test.
bool cr_power_of_two(ZV_U64 v) { return v != 0 && (v & (v - 1)) == 0; }

/* Shift-subtract division of a 32-bit dividend by a 64-bit divisor: `steps` quotient bits, most
   significant first; the dividend's bits come in during the first 32 steps, zeros after. */
template <ZV_U32 Steps> void cr_divide(ZV_U32 dividend, ZV_U64 divisor, ZV_U32 (&q)[Steps / 32])
{
    // The first 32 quotient bits are the integer part and the rest the fraction, truncated rather
    // than rounded: 3 / 2 over 64 steps gives 1 and 0x80000000. The divisor must not be 0, which
    // both callers check.
    ZV_U64 rem = 0;
    for (ZV_U32 k = 0; k < Steps / 32; k++)
        q[k] = 0;
    for (ZV_U32 i = 0; i < Steps; i++) {
        const ZV_U32 bit = i < 32 ? (dividend >> (31 - i)) & 1u : 0u;
        /* a remainder whose top bit shifts out is above any 64-bit divisor: the subtraction wraps back */
        const bool carry = (rem >> 63) != 0;
        rem = rem << 1 | bit;
        ZV_U32 &word = q[i / 32];
        word <<= 1;
        if (carry || rem >= divisor) {
            rem -= divisor;
            word |= 1u;
        }
    }
}

// An entry's host address with big-endian word writes. An address of 0 means there is no table,
// and put() does not test for it, so ZVI_ClockRecTableInit checks both entries before its first
// write.
struct CrEntry {
    uintptr_t at;
    void put(ZV_U32 offset, ZV_U32 value) const { zvl_be_store32(at + offset, value); }
};

ZV_U64 cr_gcd(ZV_U64 a, ZV_U64 b)
{
    while (b != 0) {
        const ZV_U64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

/* The differential words of the extension entry (16, 20, 24, 28). */
ZV_status cr_differential(const ZVI_clock_rec_registry &r, ZV_U32 id, const ZV_clock_rec_params &p, ZV_U32 pay,
                          ZV_U32 framed, ZV_U32 slots, ZV_U32 line, const CrEntry &x)
{
    /* a. */
    if (r.diff_ref_clock == 0)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DIFFERENTIAL_REF_CLOCK_UNDEFINED);
    const ZV_U32 rate = zvi_tdm_service_clock[line];
    // A configured sample distance wins; 0 means it is derived from the payload. The derivation
    // returns 0 when the payload does not fit the framing, and the samples test below refuses
    // that.
    const ZV_U32 a = p.service_clocks_between_samples != 0
                         ? p.service_clocks_between_samples
                         : ZVI_ClockRecNumServiceClockBetweenSamplesCalculate(pay, framed, slots, line);
    /* b. */
    ZV_U32 integer = 0, factor = 0;
    // The stored factor is the fraction part of line rate / (a x reference clock). For E1 with a =
    // 2048 and a 19.44 MHz reference this is 2048 / (2048 x 19440), or 220934 in units of 2^-32.
    const ZV_U64 samples = ZV_U64{a} * (r.diff_ref_clock / kModulo);
    if (samples == 0 || ZV_ERROR_P(ZVI_ClockRec64BitDivisionCalculation(rate / kModulo, samples, &integer, &factor)) ||
        factor == 0)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_NUMBER_OF_SAMPLES);
    x.put(16, factor);
    /* c. An interface that would divide by a zero clock (or by a ratio below one) is refused. */
    if (r.diff_ref_clock % kClockModulo || r.ext_dco_clock % kClockModulo || r.reg_dco_clock % kClockModulo)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_NUMBER_OF_SERV_CLOCKS);
    const ZV_U64 rr = r.diff_ref_clock / kClockModulo, e = r.ext_dco_clock / kClockModulo,
                 g = r.reg_dco_clock / kClockModulo;
    const bool ext = r.kind == ZVI_CLOCK_REC_SBI && id >= ZVI_CLOCK_REC_EXT_DIFF_FIRST;
    if (ext) {
        // A zero external clock fails the first test, since rr is at least 1 here, so the division
        // by e / rr cannot be by zero. With rr = 1944 and e = 7776 the ratio is 4, and a must be a
        // multiple of 4.
        if (e < rr || (2 * e) % rr != 0 || !cr_power_of_two(e / rr) || a % (e / rr) != 0)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_NUMBER_OF_SERV_CLOCKS);
    } else if (g == 0) {
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_NUMBER_OF_SERV_CLOCKS);
    }
    ZV_U64 k = 1;
    if (line == kDs3 || line == kE3) {
        if (a % 2 != 0)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_NUMBER_OF_SERV_CLOCKS);
        k = 4;
    }
    ZV_U64 q = 0;
    if (ext) {
        if ((2 * rr * a) % e != 0)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_NUMBER_OF_SERV_CLOCKS);
        q = 2 * rr * a / e;
    } else {
        // Ordinary interfaces round up where external ones demand an exact result: rr = 1944, a =
        // 193 and g = 7776 give 96.5, stored as 97.
        q = (2 * rr * a + g - 1) / g;
    }
    const ZV_U64 per_packet = q / k;
    if (per_packet == 0)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_NUMBER_OF_SERV_CLOCKS);
    x.put(20, static_cast<ZV_U32>(per_packet));
    /* d. */
    const ZV_U64 delta = (10 * rr * a) / (per_packet * (rate / kModulo));
    const ZV_U64 lo = delta * 9 / 10, hi = delta * 11 / 10;
    if (lo > 255 || hi > 255)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DELTA_TS_VAL);
    ZV_U32 w24 = static_cast<ZV_U32>(lo << 24 | hi << 16);
    /* e. */
    ZV_U32 w28 = 0;
    if (p.remote_diff_ref_clock != 0) {
        const auto in_range = [](ZV_U32 v) { return v >= 15000000u && v <= 600000000u; };
        if (!in_range(p.remote_diff_ref_clock) || !in_range(r.diff_ref_clock))
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_DIFFERENTIAL_REF_CLOCK_NOT_IN_RANGE);
        if (p.remote_diff_ref_clock % kClockModulo)
            return ZVI_ERROR(ZV_ERR_CONFIG_FREQ_MODULO_1000);
        ZV_U32 ri = 0, f1 = 0, f2 = 0;
        (void)ZVI_ClockRec96BitDivisionCalculation(r.diff_ref_clock, p.remote_diff_ref_clock, &ri, &f1, &f2);
        if (ri > 15)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_DRC_RATIO);
        if (f2 & (1u << 20))
            f2 += 1u << 21;
        // Within the frequency range enforced above, this is 0 exactly when both reference clocks
        // are equal. A remote clock of 0 skips the whole block and leaves the ratio fields and the
        // flag at 0.
        const ZV_U32 valid = (f1 == 0 && ri <= 1) ? 0u : 1u;
        w24 |= ri << 12 | (f2 >> 21 & 0x7FFu) << 1 | valid;
        w28 = f1;
    }
    x.put(24, w24);
    x.put(28, w28);
    return ZV_OK;
}

} // namespace
} // namespace zvi_crtab

using namespace zvi_crtab;

extern "C" {

// Gives dividend / divisor as 32.32 fixed point. The outputs are untouched if the divisor is 0.
ZV_status ZVI_ClockRec64BitDivisionCalculation(ZV_U32 dividend, ZV_U64 divisor, ZV_U32 *integer, ZV_U32 *fraction)
{
    if (divisor == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U32 q[2];
    cr_divide<64>(dividend, divisor, q);
    *integer = q[0];
    *fraction = q[1];
    return ZV_OK;
}

ZV_status ZVI_ClockRec96BitDivisionCalculation(ZV_U32 dividend, ZV_U64 divisor, ZV_U32 *integer, ZV_U32 *fraction_high,
                                               ZV_U32 *fraction_low)
{
    if (divisor == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U32 q[3];
    cr_divide<96>(dividend, divisor, q);
    *integer = q[0];
    *fraction_high = q[1];
    *fraction_low = q[2];
    return ZV_OK;
}

ZV_status ZVI_ClockRecDcoDivisorCalc(ZV_U32 service, ZV_U32 reference, ZV_U32 ppm, ZV_U32 *integer, ZV_U32 *fraction,
                                     ZV_U32 *limit, const ZVI_clock_rec_registry *registry, ZV_U32 line_type)
{
    /* 1. */
    if (service % kModulo || reference % kModulo)
        return ZVI_ERROR(ZV_ERR_CONFIG_FREQ_MODULO_1000);
    ZV_U32 i = 0, f = 0, di = 0, dev = 0;
    if (!registry || registry->kind != ZVI_CLOCK_REC_SOCKET) {
        /* 2. */
        if (ZV_status s = ZVI_ClockRec64BitDivisionCalculation(reference, 2 * ZV_U64{service}, &i, &f); ZV_ERROR_P(s))
            return s;
        // The hardware form of the divisor is reference / (2 x service) less one: 77760000 /
        // 3088000 is 25.18, so 24 is stored with the fraction unchanged.
        i -= 1;
        // The deviation is the divisor times ppm / |10^6 - ppm|, of which the fraction alone is
        // kept. A ppm of exactly 1000000 makes the band 0 and the division returns an error.
        const ZV_U32 band = ppm > 1000000u ? ppm - 1000000u : 1000000u - ppm;
        if (ZV_status s = ZVI_ClockRec64BitDivisionCalculation((reference / kModulo) * ppm,
                                                               ZV_U64{band} * 2 * (service / kModulo), &di, &dev);
            ZV_ERROR_P(s))
            return s;
    } else {
        /* 3. */
        if (line_type > kE3)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 rate = zvi_tdm_service_clock[line_type];
        // Socket framers ignore service and ppm: the rate comes from the line type, the divisor is
        // neither halved nor reduced by one, and the deviation is fixed at 100 ppm.
        if (ZV_status s = ZVI_ClockRec64BitDivisionCalculation(reference, rate, &i, &f); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_ClockRec64BitDivisionCalculation((reference / kModulo) * 100,
                                                               ZV_U64{999900} * (rate / kModulo), &di, &dev);
            ZV_ERROR_P(s))
            return s;
    }
    *integer = i;
    *fraction = f;
    *limit = dev;
    /* 4. */
    if (f - dev > f || f + dev < f)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DCO_PARAMS_INVALID);
    return ZV_OK;
}

ZV_U32 ZVI_ClockRecNumServiceClockBetweenSamplesCalculate(ZV_U32 payload, ZV_U32 framed, ZV_U32 slots,
                                                          ZV_U32 line_type)
{
    if (!framed)
        return payload * 8;
    // Framed T1 and E1 count whole frames: 192 bytes over 24 slots are 8 frames, and 8 x 193 =
    // 1544 clocks. DS3 and E3 add one overhead bit per 84 or 128 payload bits, so 1050 bytes on
    // DS3 give 8400 + 100 = 8500. A result of 0 means the payload does not fit.
    if (line_type == kT1 || line_type == kE1)
        return slots == 0 ? 0u : (payload / slots) * (line_type == kT1 ? 193u : 256u);
    const ZV_U32 b = payload * 8, d = line_type == kDs3 ? 84u : 128u;
    return b % d == 0 ? b + b / d : 0u;
}

ZV_status ZVI_ClockRecTableInit(ZV_U32 chip, ZV_U32 id, ZV_U32 pay, ZV_U32 slots, ZV_U32 du, ZV_U32 line,
                                ZV_U32 framed, ZV_U32 dco, ZV_U32 reset, ZV_U32 port_interface)
{
    ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(chip, port_interface);
    if (!r)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    if (ZV_status s = ZVI_ClockRecValidIfIDCheck(id, r); ZV_ERROR_P(s))
        return s;
    const CrEntry t{ZVI_ClockRecTableEntry(r, id)}, x{ZVI_ClockRecExtEntry(r, id)};
    if (!t.at || !x.at || du == 0 || line > kE3)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_clock_rec_interface &itf = r->interfaces[id];
    const ZV_clock_rec_params &p = itf.params;
    const bool socket = r->kind == ZVI_CLOCK_REC_SOCKET;
    const bool ext = !socket && id >= ZVI_CLOCK_REC_EXT_DIFF_FIRST;
    /* 1. */
    ZV_U32 ni = 0, nf = 0, limit = 0;
    if (!socket) {
        // These divisors were computed beforehand and sit in one row per line type, with a second
        // group for external differential ids. The integer part is held in the top byte.
        const ZV_clock_rec_freq &f = r->freq[line + (ext ? ZVI_CLOCK_REC_FREQ_EXT_DIFF : 0u)];
        ni = f.divisor_int >> 24;
        nf = f.divisor_frac;
        limit = f.divisor_dev;
    } else if (ZV_status s = ZVI_ClockRecDcoDivisorCalc(0, r->diff_ref_clock, 0, &ni, &nf, &limit, r, line);
               ZV_ERROR_P(s)) {
        return s;
    }
    /* 2. */
    const ZV_U32 ratio = (pay / du) & 0x3Fu;
    t.put(0, ratio << 26 | (p.statistics_enable & 1u) << 23 | (p.interrupt_mode & 1u) << 22 |
                 (p.debug_enable & 1u) << 21 | (p.direct_factor & 0x3Fu) << 12 | (p.integration_factor & 0x3Fu) << 6 |
                 (p.average_divisor_factor & 0xFu) << 2 | (p.interrupt_queue & 3u));
    // The limit is stored as a rounded-down logarithm, so 1000 becomes 9; 0 is stored as all ones
    // instead.
    t.put(4, (p.holdover_counter_limit == 0 ? 0x1Fu : cr_log2(p.holdover_counter_limit) & 0x1Fu) << 27);
    const bool adaptive = (p.op_mode & 1u) != 0;
    ZV_U32 l = 0;
    if (adaptive) {
        /* 3. */
        const ZV_U32 rate = zvi_tdm_service_clock[line];
        // big_d / b is the number of packets in an update period, counted in frames at 8000 a
        // second if framed and in bits at the line rate otherwise.
        const ZV_S64 big_d = framed ? ZV_S64{p.divisor_update_period} * 8000 : ZV_S64{p.divisor_update_period} * rate;
        const ZV_S64 b = framed ? (slots ? pay / slots : 0u) : ZV_S64{pay} * 8;
        if (b == 0)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_S64 q = (2 * big_d + b) / (2 * b), truncated = big_d / b;
        l = q > 0 ? cr_log2(static_cast<ZV_U64>(q)) : 0u;
        // Picks the nearer power of two, the higher one on a tie. A period of 1 with 192 bytes
        // over 24 slots gives 8000 / 8 = 1000 packets; 1000 is 488 above 512 but 24 below 1024, so
        // l goes from 9 to 10.
        if (truncated - (ZV_S64{1} << l) >= (ZV_S64{1} << (l + 1)) - truncated)
            l++;
        t.put(8, (l & 0x1Fu) | ratio << 25);
        t.put(12, (p.pm_threshold & 0x3Fu) << 26 | (p.max_pm_threshold & 0x3Fu) << 14);
        const ZV_U32 periods = p.divisor_update_period ? p.freq_error_period / p.divisor_update_period : 0u;
        t.put(16, (cr_log2(periods) & 0xFu) << 28 | p.pm_error_threshold);
        t.put(20, 0);
        t.put(24, 0);
        // The running average restarts from the nominal divisor on a reset alone; otherwise the
        // value already learned is kept. The same goes for the divisors in the differential branch
        // and the Cai words below.
        if (reset)
            t.put(28, nf);
    } else if (p.op_mode & 0x10u) {
        /* 4. */
        l = cr_log2(p.divisor_update_period);
        t.put(8, l & 0x1Fu);
        t.put(12, socket || ext ? 1u : 0u);
        t.put(16, 0);
        t.put(20, 0);
        if (reset) {
            t.put(24, nf);
            t.put(28, nf);
        }
    } else {
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    /* 5. */
    ZV_U32 dummy = 0;
    // Scales the allowance, given per 1024 packets, to an update period of 2^l packets: 100
    // becomes 50 for l = 9 and 400 for l = 12. The field has 16 bits, so the widening branch caps
    // it at 0xFFFF.
    if (l < 10)
        dummy = ZV_U32{p.allowed_dummy_packets} >> (10 - l);
    else {
        const ZV_U64 wide = ZV_U64{p.allowed_dummy_packets} << (l - 10);
        dummy = wide > 0xFFFFu ? 0xFFFFu : static_cast<ZV_U32>(wide);
    }
    t.put(44, dummy);
    t.put(32, 0);
    t.put(36, 0);
    t.put(40, 0);
    if (reset) {
        t.put(48, 0);
        t.put(52, 0);
        t.put(56, 0);
    }
    /* 6. */
    ZV_U32 cb2 = (r->clock_rec_bustype & 3u) | (r->clock_rec_portsize & 3u) << 2;
    if (adaptive)
        cb2 |= 0x10000u | (p.op_mode == ZV_CLOCK_REC_ADAPTIVE_TYPE_B ? 0x8000u : 0u);
    if (ext)
        cb2 |= 0x4000000u;
    // The whole word is overwritten, which also clears the firmware's state bits such as end of
    // setup and holdover.
    t.put(60, cb2);
    /* 7. */
    if (socket) {
        // The last divisor starts at the nominal one, so the statistics report an offset of 0 ppb
        // until it is updated.
        t.put(72, nf);
        t.put(68, id << 21 | (ni & 0xFFu));
        t.put(92, ZVI_ClockRecNumServiceClockBetweenSamplesCalculate(pay, framed, slots, line) << 16 | 9720u);
        // The product exceeds 32 bits, so it is formed in 64 and reduced by the common divisor: T1
        // ends as 243 / 19300 and E1 as 243 / 25600.
        const ZV_U64 s = ZV_U64{line == kE1 ? 2048000u : 1544000u} * 4860u, n = 94478400u, g = cr_gcd(n, s);
        if (n / g > 0xFFFFFFFFu || s / g > 0xFFFFFFFFu)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_INTERNAL_TYPE_OVERFLOW);
        t.put(84, static_cast<ZV_U32>(n / g));
        t.put(88, static_cast<ZV_U32>(s / g));
    }
    /* 8. */
    x.put(0, ni & 0xFFu);
    x.put(4, nf);
    x.put(12, limit);
    if (adaptive) {
        x.put(16, p.phase_error_threshold);
    } else if (ZV_status s = cr_differential(*r, id, p, pay, framed, slots, line, x); ZV_ERROR_P(s)) {
        return s;
    }
    /* 9. */
    if (!socket) {
        // The default address gives each id 8 << portsize bytes, so with a portsize of 2, id 3
        // lies 96 bytes above logic_base. A DCO that reports its own base overrides this.
        ZV_U32 base = r->logic_base + id * (8u << r->clock_rec_portsize);
        if (dco != kNoDco)
            if (const ZV_U32 b = ZVI_HwClockRecDcoGetBase(chip, dco); b != ZVI_CLOCK_REC_NO_BASE)
                base = b;
        x.put(8, base);
    } else if (p.physical_clock == 1) {
        if (r->logic_base == 0 || r->clock_rec_bustype > 4 || r->clock_rec_portsize < 1 || r->clock_rec_portsize > 3)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_PHYSICAL_CLOCK_PARAMS);
        if (p.physical_clock_id > 1)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_PHYSICAL_CLOCK_ID);
        if (!reset && r->physical_clock_owner[p.physical_clock_id] != ZVI_CLOCK_REC_NO_OWNER)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_PHYSICAL_MAX_REACHED);
        x.put(8, r->logic_base + p.physical_clock_id * (4u << r->clock_rec_portsize));
        r->physical_clock_owner[p.physical_clock_id] = static_cast<ZV_U16>(id);
    }
    /* 10. */
    itf.nominal_int = static_cast<ZV_U8>(ni);
    itf.nominal_frac = nf;
    return ZV_OK;
}

ZV_status ZVI_ClockRecTableResetFrom(ZV_U32 chip, ZV_U32 id, const ZVI_clock_rec_channel *c, ZV_U32 reset)
{
    if (!c || c->payload_size == 0 || c->slots == 0 || c->tx_du_size == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (c->port_interface == ZVI_CESOP_IF_NONE)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_PORT_INTERFACE);
    if (ZV_status s = ZVI_ClockRecTableInit(chip, id, c->payload_size, c->slots, c->tx_du_size, c->line_type,
                                            c->framed, c->dco_id, reset, c->port_interface);
        ZV_ERROR_P(s))
        return s;
    // The counters are cleared only after the entry was filled successfully. That success also
    // proves that the registry exists and the id is valid, which this call relies on.
    return ZVI_ClockRecStatisticsReset(ZVI_ClockRecRegistryGet(chip, c->port_interface), id);
}

ZV_status ZVI_ClockRecTableReset(ZV_U32 chip, ZV_U32 id, ZV_handle channel, ZV_U32 reset)
{
    const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
    ZVI_pwe3_channel_view v{};
    if (!ops || !ops->view || ZV_ERROR_P(ops->view(channel, &v)) || !v.created)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The fields are matched by position, so their order must follow the declaration of
    // ZVI_clock_rec_channel.
    const ZVI_clock_rec_channel c{v.payload_size, v.slots, v.tx_du_size, v.line_type,
                                  v.framed,       v.dco_id, v.port_interface};
    return ZVI_ClockRecTableResetFrom(chip, id, &c, reset);
}

} // extern "C"
