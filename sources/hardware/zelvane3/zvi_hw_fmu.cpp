/*
 * The FMU state: its creation and register set-up at system init, the
 * commit, and the arithmetic that turns rates into register values.
 *
 * Shaping model: a shaped group gains a fixed increment of credit once per
 * period. The increment is one of eight shaping defaults (bytes, or 53-byte
 * cells); the period is (timer period) x (private divider + 1) clock cycles,
 * timer i ticking every 2048 + 16 i cycles (i <= 128) or 8192 x 2^(i - 129)
 * cycles (129-135).
 *
 * Invariants:
 *  1. The state exists only for a clock of 1 MHz or more: the defaults and
 *     the WRED weights divide by the clock in MHz.
 *  2. A timer's enable bit is set exactly while its use count is nonzero; the
 *     count saturates rather than wraps, so a timer in use never loses it.
 *  3. Requests are served at commit in filing order; a list never holds more
 *     than 255 (its count is a byte).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_capability.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "hardware/zelvane3/zvi_hw_fmu_fbp.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zv_errors.h"

using namespace zvi::fmu;

namespace {

constexpr ZV_U32 kMinClock = 1000000;
constexpr ZV_U32 kTimerPeriodMin = 2048, kTimerPeriodMax = 4096;
constexpr ZV_U32 kPeriodMin = 2048, kPeriodMax = 0x8000000, kPeriodDirect = 0x100000;
constexpr ZV_U32 kMaxPrimeFactors = 8;
constexpr ZV_U32 kTableBus = 52, kTableTaResource = 414;
constexpr ZV_U32 kQnodeBus = 15, kCtdBus = 10, kFtdBus = 14;
constexpr ZV_U32 kWredShift = 10;

/* The registry's clock, or 0 when it is below 1 MHz (no FMU arithmetic). */
ZV_U32 clock_hz()
{
    const ZV_U32 f = ZVI_RegistrySystemClock();
    return f >= kMinClock ? f : 0;
}

ZV_status defaults_compute(ZVI_fmu_state &s)
{
    const ZV_U32 f = clock_hz();
    if (!f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* a: the bits 10 Gbit/s delivers in 2048 cycles; b: 1000 x 2^27 / f. */
    const ZV_U32 a = zvi_64x32_32(2, 0x540BE400u, 2048, f);
    const ZV_U32 b = zvi_64x32_32(0, 1000, 1u << 27, f);
    const ZV_U32 step = (a / 8 + 6 - b / 8) / 7;
    for (ZV_U32 i = 0; i < ZVI_FMU_DEFAULTS; i++) {
        s.bsd[i] = static_cast<ZV_U16>(b / 8 + i * step);
        s.csd[i] = static_cast<ZV_U16>((b / 8 + 52 + i * step) / 53);
    }
    return ZV_OK;
}

ZV_U32 log2_of(ZV_U32 v)
{
    ZV_U32 n = 0;
    while (v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

/* One attempt of the divider search on P: the first exponent vector (the
   smallest prime changing fastest) whose D fits. */
bool dividers_try(const ZV_U32 *primes, ZV_U32 p, ZV_U32 *g, ZV_U32 *d)
{
    ZV_U32 pr[kMaxPrimeFactors + 1], ex[kMaxPrimeFactors + 1], n = 0;
    if (ZV_ERROR_P(ZVI_FmuPrimeDividersListGet(p, primes, pr, ex, &n)))
        return false;
    ZV_U32 c[kMaxPrimeFactors] = {};
    for (;;) {
        ZV_U64 div = 1;
        for (ZV_U32 i = 0; i < n && div <= 256; i++)
            for (ZV_U32 k = 0; k < c[i] && div <= 256; k++)
                div *= pr[i];
        if (div <= 256) {
            const ZV_U32 q = p / static_cast<ZV_U32>(div);
            if (q >= kTimerPeriodMin && q <= kTimerPeriodMax) {
                *g = q;
                *d = static_cast<ZV_U32>(div);
                return true;
            }
        }
        ZV_U32 i = 0;
        while (i < n && c[i] == ex[i])
            c[i++] = 0;
        if (i == n)
            return false;
        c[i]++;
    }
}

/* The free-buffer-pool side of the FMU: this chip generation keeps no
   tables of its own for it, so its set-up steps have nothing to write. */
void ZVI_HwFmuFbpGroupEmptyInit(ZVI_fmu_state *) {}
void ZVI_HwFmuFbpL1GCRInit(ZVI_fmu_state *) {}
void ZVI_HwFmuFbpL1RInit(ZVI_fmu_state *) {}
void ZVI_HwFmuFbpL2RInit(ZVI_fmu_state *) {}
void ZVI_HwFmuFbpL3RInit(ZVI_fmu_state *) {}

} // namespace

extern "C" {

const char *const zvi_fmu_select_mode_string[8] = {"STRICT",        "WFQ_WRR",       "MIN_MAX",   "FIX_MIN_MAX",
                                                   "1FIX_7MIN_MAX", "2FIX_6MIN_MAX", "1FIX_7WRR", "2FIX_6WRR"};

/* ---- state and registers --------------------------------------------------------------- */

void ZVI_FmuPrimeListGenerate(ZV_U32 *list, ZV_U32 count)
{
    std::vector<bool> composite(count + 1, false);
    for (ZV_U32 k = 2; k < count; k++)
        if (!composite[k])
            for (ZV_U32 m = 2 * k; m <= count; m += k)
                composite[m] = true;
    std::memset(list, 0, count * sizeof *list);
    ZV_U32 n = 0;
    for (ZV_U32 k = 2; k <= count && n + 1 < count; k++)
        if (!composite[k])
            list[n++] = k;
}

ZV_status ZVI_FmuResourceInit(ZV_U32 chip, ZVI_fmu_state **out)
{
    *out = nullptr;
    ZV_U32 fifos = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_FMU_FIFO_LIMIT, &fifos); ZV_ERROR_P(s))
        return s;
    if (fifos > ZVI_FMU_L3_GROUPS || fifos < 16)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!clock_hz())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    auto *s = static_cast<ZVI_fmu_state *>(ZVI_dirty_malloc(sizeof(ZVI_fmu_state)));
    if (!s)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    std::memset(s, 0, sizeof *s);
    s->l2_count = static_cast<ZV_U16>(fifos / ZVI_FMU_FIFOS_PER_L2);
    s->mask_count = ZVI_FMU_MASKS;
    s->l3_count = static_cast<ZV_U16>(fifos);
    s->l1_count = ZVI_FMU_L1_GROUPS;
    const uintptr_t block = *window + ZVI_FMU_BLOCK;
    s->globals = block + ZVI_FMU_GLOBALS;
    s->l1_window = block + ZVI_FMU_L1_WINDOW;
    s->l2_window = block + ZVI_FMU_L2_WINDOW;
    s->l3_window = block + ZVI_FMU_L3_WINDOW;
    ZVI_FmuPrimeListGenerate(s->primes, ZVI_FMU_PRIMES);
    s->atm_ctd_base = ZVI_FMU_NO_BASE;
    s->pkt_ftd_base = ZVI_FMU_NO_BASE;
    /* Base 0 is a real base: a queue node that took none is marked so. */
    std::memset(s->qnode_base, ZVI_FMU_NO_BASE, sizeof s->qnode_base);
    for (ZV_U32 i = 0; i < s->l3_count; i++) {
        s->l3[i].shaping_type = ZV_FMU_SHAPING_STRICT;
        s->l3[i].units = 1;
    }
    if (ZV_status st = ZVI_FmuFbpResourceInit(chip, s); ZV_ERROR_P(st)) {
        ZVI_FmuRelease(s);
        return st;
    }
    *out = s;
    return ZV_OK;
}

ZV_status ZVI_HwFmuShapingDefaultsInit(ZVI_fmu_state *state)
{
    if (ZV_status s = defaults_compute(*state); ZV_ERROR_P(s))
        return s;
    ZVI_HwFmuLxBsdCsdInit(state);
    return ZV_OK;
}

ZV_status ZVI_FmuHwInit(ZVI_fmu_state *state)
{
    if (ZV_status s = ZVI_HwFmuL1GEInit(state); ZV_ERROR_P(s))
        return s;
    ZVI_HwFmuL2GEInit(state);
    if (ZV_status s = ZVI_HwFmuL3GEInit(state); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwFmuL1GCRInit(state); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwFmuL1RInit(state); ZV_ERROR_P(s))
        return s;
    ZVI_HwFmuL2RInit(state);
    if (ZV_status s = ZVI_HwFmuL3RInit(state); ZV_ERROR_P(s))
        return s;
    ZVI_HwFmuFbpGroupEmptyInit(state);
    ZVI_HwFmuFbpL1GCRInit(state);
    ZVI_HwFmuFbpL1RInit(state);
    ZVI_HwFmuFbpL2RInit(state);
    ZVI_HwFmuFbpL3RInit(state);
    if (ZV_status s = ZVI_HwFmuShapingDefaultsInit(state); ZV_ERROR_P(s))
        return s;
    ZVI_HwFmuBasesInit(state);
    return ZV_OK;
}

ZV_status ZVI_FmuInit(ZV_U32 chip, ZVI_fmu_state **state)
{
    ZVI_fmu_state *s = nullptr;
    if (ZV_status st = ZVI_FmuResourceInit(chip, &s); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_FmuHwInit(s); ZV_ERROR_P(st)) {
        ZVI_FmuRelease(s);
        return st;
    }
    *state = s;
    return ZV_OK;
}

void ZVI_FmuRelease(ZVI_fmu_state *state)
{
    if (state)
        std::free(state->fbp);
    std::free(state);
}

ZV_status ZVI_FmuCommit(ZVI_fmu_state *state, ZV_U32 chip)
{
    if (!state)
        return ZV_OK;
    for (ZV_U32 m = 0; m < state->mask_count; m++)
        if (ZV_status s = ZVI_FmuMaskCommit(state, static_cast<ZV_U8>(m)); ZV_ERROR_P(s))
            return s;
    for (ZV_U32 i = 0; i < state->l1_request_count; i++)
        if (ZV_status s = ZVI_FmuL1GroupAlloc(state, &state->l1_requests[i]->l1_group); ZV_ERROR_P(s))
            return s;
    for (ZV_U32 i = 0; i < state->multi_l2_request_count; i++) {
        ZVI_fmu_device *r = state->multi_l2_requests[i];
        if (ZV_status s = ZVI_FmuL2GroupAlloc(state, r->l2_group_count, r->l2_group_count, &r->l2_group);
            ZV_ERROR_P(s))
            return s;
    }
    for (ZV_U32 i = 0; i < state->single_l2_request_count; i++)
        if (ZV_status s = ZVI_FmuL2GroupAlloc(state, 1, 1, &state->single_l2_requests[i]->l2_group); ZV_ERROR_P(s))
            return s;

    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_memory_map *map = c ? c.find<zvi::slot::Memory>() : nullptr;
    for (ZV_U32 b = 0; b < ZVI_FMU_BASES; b++)
        if (state->qnode_base[b] != ZVI_FMU_NO_BASE)
            (void)ZVI_HwFmuBaseBusSet(chip, state->qnode_base[b], ZVI_MemoryBusOfVirtualBus(map, kQnodeBus));
    if (state->atm_ctd_base != ZVI_FMU_NO_BASE)
        (void)ZVI_HwFmuBaseBusSet(chip, state->atm_ctd_base, ZVI_MemoryBusOfVirtualBus(map, kCtdBus));
    if (state->pkt_ftd_base != ZVI_FMU_NO_BASE)
        (void)ZVI_HwFmuBaseBusSet(chip, state->pkt_ftd_base, ZVI_MemoryBusOfVirtualBus(map, kFtdBus));

    ZVI_HwFmuSetStopZelcoresOnWrongAddress(state, 1);
    ZVI_HwFmuSetGlobalWredParameters(state, kWredShift, 1, 0);

    if (state->fifo_table_enabled == 1) {
        const ZV_U32 bytes = state->l3_count * 4u;
        const uintptr_t host = ZVI_host_malloc(chip, kTableBus, bytes, 4);
        if (!host)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        state->fifo_table = host;
        ZVI_memclr(host, bytes);
        ZVI_ta_record *ta = c ? c.find<zvi::slot::Ta>() : nullptr;
        if (ZV_status s = ZVI_TaResBSet(ta, kTableTaResource, ZVI_get_zelbus_from_host(chip, kTableBus, host));
            ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_FmuSetAlphaRange(ZV_U32 chip, ZV_U32 range)
{
    if (range < 1 || range > 31)
        return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
    ZVI_fmu_state *state = state_of(chip);
    if (!state)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_HwFmuSetGlobalWredParameters(state, range, 1, 0);
    return ZV_OK;
}

/* ---- shaping arithmetic ---------------------------------------------------------------- */

ZV_status ZVI_FmuSelectModeValueGet(ZV_U32 level, ZV_U8 type, const void *params, ZV_U32 *value)
{
    switch (type) {
    case ZV_FMU_SHAPING_STRICT:
        *value = ZVI_FMU_STRICT;
        return ZV_OK;
    case ZV_FMU_SHAPING_WFQ:
    case ZV_FMU_SHAPING_WRR:
        *value = ZVI_FMU_WFQ_WRR;
        return ZV_OK;
    case ZV_FMU_SHAPING_CIR_EIR:
        *value = strict_like(type, params) ? ZVI_FMU_FIX_MIN_MAX : ZVI_FMU_MIN_MAX;
        return ZV_OK;
    case ZV_FMU_SHAPING_STRICT_AND_SHAPED: {
        if (level != ZVI_FMU_L3 || !params)
            break;
        const auto *p = static_cast<const ZV_fmu_shaping_strict_and_shaped *>(params);
        const bool two = (p->mode & ZV_FMU_SHAPING_TWO_FIXED_FIFOS) != 0;
        if (p->inner_type == ZV_FMU_SHAPING_CIR_EIR)
            *value = two ? ZVI_FMU_2FIX_6MIN_MAX : ZVI_FMU_1FIX_7MIN_MAX;
        else if (p->inner_type == ZV_FMU_SHAPING_WFQ || p->inner_type == ZV_FMU_SHAPING_WRR)
            *value = two ? ZVI_FMU_2FIX_6WRR : ZVI_FMU_1FIX_7WRR;
        else
            break;
        return ZV_OK;
    }
    default:
        break;
    }
    return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
}

ZV_status ZVI_FmuShapingUnitsGet(ZV_handle handle, ZV_U8 *units)
{
    for (int depth = 0; depth < 3; depth++) {
        const ZV_U32 cls = zvi::handle_class(handle), chip = zvi::handle_chip(handle);
        if (cls == ZVI_HANDLE_TX_CHANNEL) {
            const zvi::ChipContext c = zvi::ChipContext::of(chip);
            const ZVI_channel_record *ch = c ? c.find<zvi::slot::TxChannel>(zvi::handle_index(handle)) : nullptr;
            if (!ch)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            handle = ch->device;
            continue;
        }
        if (cls == ZVI_HANDLE_SHAPING_GROUP) {
            ZVI_fmu_state *s = state_of(chip);
            const ZV_U32 i = group_index(handle);
            if (s && zvi::handle_subtype(handle) == ZVI_SHAPING_L1_GROUP && i < s->l1_count) {
                handle = s->l1[i].parent;
                continue;
            }
            if (s && zvi::handle_subtype(handle) == ZVI_SHAPING_L2_GROUP && i < s->l2_count) {
                handle = s->l2[i].device;
                continue;
            }
            return ZVI_ERROR(ZV_ERR_ZDRV);
        }
        if (cls != ZVI_HANDLE_DEVICE && cls != ZVI_HANDLE_DEVICE_2)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const Parent p = parent_of(handle);
        if (!p.record)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        *units = p.record->type != 0 ? 1 : 0;
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_FmuIncrementIndexGet(const ZVI_fmu_state *state, ZV_U64 rate, ZV_U8 units, ZV_U8 *index)
{
    *index = 0;
    /* Only a rate of 0 has index 0 without the computation: all ones (an
       unlimited device's implicit group) is computed like any rate. */
    if (rate == 0 || (units != 0 && units != 1))
        return ZV_OK;
    const ZV_U32 f = clock_hz();
    if (!f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 e = zvi_64x32_32(static_cast<ZV_U32>(rate >> 32), static_cast<ZV_U32>(rate), 2048, f);
    const ZV_U64 needed = units == 1 ? (ZV_U64{e} + 7) / 8 : (ZV_U64{e} + 423) / 424;
    const ZV_U16 *table = units == 1 ? state->bsd : state->csd;
    for (ZV_U32 i = 0; i < ZVI_FMU_DEFAULTS; i++)
        if (table[i] >= needed) {
            *index = static_cast<ZV_U8>(i);
            return ZV_OK;
        }
    /* Faster than the largest default can carry: no divider would bring it back. */
    return ZVI_ERROR(ZV_ERR_INVALID_RATE_SYSCLOCK_DEPENDED);
}

ZV_status ZVI_FmuDividersIndexGet(const ZVI_fmu_state *state, ZV_U64 rate, ZV_U32 increment, ZV_U32 *timer,
                                  ZV_U32 *divider)
{
    if (rate == 0 || rate == ~0ull) {
        *timer = ZVI_FMU_NO_TIMER;
        *divider = ZVI_FMU_NO_DIVIDER;
        return ZV_OK;
    }
    const ZV_U32 f = clock_hz();
    if (!f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 period = zvi_32x32_64(f, increment, static_cast<ZV_U32>(rate >> 32), static_cast<ZV_U32>(rate));
    ZV_U32 g = 0, d = 0;
    if (ZV_status s = ZVI_FmuDividersGet(state, period, &g, &d); ZV_ERROR_P(s))
        return s;
    *divider = d - 1;
    return ZVI_FmuGlobalDividerIndexGet(&g, timer);
}

ZV_status ZVI_FmuDividersGet(const ZVI_fmu_state *state, ZV_U32 period, ZV_U32 *global, ZV_U32 *local)
{
    if (period < kPeriodMin || period > kPeriodMax)
        return ZVI_ERROR(ZV_ERR_INVALID_RATE_SYSCLOCK_DEPENDED);
    if (period > kPeriodDirect) {
        ZV_U32 g = 0;
        if (ZV_status s = ZVI_FmuClosestPower2(period / 256, &g, 0); ZV_ERROR_P(s))
            return s;
        *global = g;
        *local = period / g;
        return ZV_OK;
    }
    /* Every P of 2048-4096 fits with D = 1, so the search ends there at the latest. */
    for (ZV_U32 p = period; p >= kTimerPeriodMin; p--)
        if (dividers_try(state->primes, p, global, local))
            return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_FmuGlobalDividerIndexGet(ZV_U32 *global, ZV_U32 *index)
{
    const ZV_U32 g = *global;
    if (g >= kTimerPeriodMin && g <= kTimerPeriodMax) {
        *index = (g - kTimerPeriodMin) / 16;
        *global = kTimerPeriodMin + 16 * *index;
        return ZV_OK;
    }
    if (g >= 8192 && g <= 524288 && (g & (g - 1)) == 0) {
        *index = 129 + log2_of(g / 8192);
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_DEVELOPMENT_ERROR);
}

ZV_status ZVI_FmuGlobalDividerValueGet(ZV_U32 index, ZV_U32 *global)
{
    if (index <= 128)
        *global = kTimerPeriodMin + 16 * index;
    else if (index < ZVI_FMU_TIMERS)
        *global = 8192u << (index - 129);
    else
        return ZVI_ERROR(ZV_ERR_DEVELOPMENT_ERROR);
    return ZV_OK;
}

ZV_status ZVI_FmuPrimeDividersListGet(ZV_U32 value, const ZV_U32 *primes, ZV_U32 *p, ZV_U32 *e, ZV_U32 *n)
{
    ZV_U32 k = 0;
    for (ZV_U32 i = 0; primes[i] != 0 && value != 1; i++) {
        if (value % primes[i] != 0)
            continue;
        ZV_U32 exp = 0;
        while (value % primes[i] == 0) {
            value /= primes[i];
            exp++;
        }
        if (k == kMaxPrimeFactors)
            return ZV_STATUS_OF(ZV_ERR_NO_LEGAL_DIVIDERS);
        p[k] = primes[i];
        e[k++] = exp;
    }
    if (value != 1)
        return ZV_STATUS_OF(ZV_ERR_NO_LEGAL_DIVIDERS); /* the search steps to P - 1: not an error to report */
    p[k] = 0;
    e[k] = 0;
    *n = k;
    return ZV_OK;
}

ZV_boolean ZVI_FmuDividersIsInRange(ZV_U32 period, ZV_U32 local)
{
    return local >= 1 && local <= 256 && period / local >= kTimerPeriodMin && period / local <= kTimerPeriodMax;
}

ZV_status ZVI_FmuClosestPower2(ZV_U32 value, ZV_U32 *out, ZV_U32 down)
{
    ZVI_FMU_REQUIRE(value <= 0x80000u);
    if ((value & (value - 1)) == 0) {
        *out = value;
        return ZV_OK;
    }
    const ZV_U32 low = 1u << log2_of(value);
    *out = down == 1 ? low : low << 1;
    return ZV_OK;
}

/* ---- timers ---------------------------------------------------------------------------- */

ZV_status ZVI_FmuTimerUpdate(ZVI_fmu_state *state, ZV_U32 timer, ZV_U32 increment)
{
    ZVI_FMU_REQUIRE(timer < ZVI_FMU_TIMERS);
    ZV_U16 &count = state->timer_use[timer];
    if (increment) {
        if (count == 0xFFFF)
            return ZV_OK; /* saturated: the timer stays in use */
        if (count++ == 0)
            ZVI_HwFmuFMTEEnable(state, timer, 1);
        return ZV_OK;
    }
    ZVI_FMU_REQUIRE(count > 0);
    if (--count == 0)
        ZVI_HwFmuFMTEEnable(state, timer, 0);
    return ZV_OK;
}

ZV_status ZVI_FmuTimersUseCountUpdate(ZVI_fmu_state *state, ZV_U32 timer, ZV_S32 delta, ZV_boolean *in_use)
{
    ZVI_FMU_REQUIRE(timer < ZVI_FMU_TIMERS);
    const ZV_S32 next = static_cast<ZV_S32>(state->timer_use[timer]) + delta;
    ZVI_FMU_REQUIRE(next >= 0);
    state->timer_use[timer] = static_cast<ZV_U16>(next > 0xFFFF ? 0xFFFF : next);
    if (in_use)
        *in_use = state->timer_use[timer] > 0;
    return ZV_OK;
}

ZV_boolean ZVI_FmuTimerIsInUse(const ZVI_fmu_state *state, ZV_U32 timer)
{
    return timer < ZVI_FMU_TIMERS && state->timer_use[timer] > 0;
}

ZV_U32 ZVI_FmuWredAlpha2Calc(ZV_U32 alpha1)
{
    const ZV_U32 f = clock_hz();
    if (!f) {
        (void)ZVI_ERROR(ZV_ERR_ZDRV);
        return 0;
    }
    const ZV_U32 m = f / 1000000;
    const ZV_U32 q = 2048000 / (m * 512);
    const ZV_U32 x = 0xFFFFFFFFu << ((32 - alpha1) % 32);
    ZV_U32 y = x;
    for (ZV_U32 i = 1; i < q; i++)
        y = static_cast<ZV_U32>((ZV_U64{y} * x) >> 32);
    const ZV_U32 r = y == 0 ? 1024 : (0u - y) >> 22;
    if (r >= 1024)
        return 1023;
    return r == 0 ? 1 : r;
}

/* ---- masks --------------------------------------------------------------------------- */

ZV_status ZVI_FmuMaskAlloc(ZVI_fmu_state *state, ZV_U8 *index)
{
    for (ZV_U32 m = 0; m < state->mask_count && m < ZVI_FMU_MASKS; m++)
        if (!state->masks[m].allocated) {
            state->masks[m].allocated = 1;
            *index = static_cast<ZV_U8>(m);
            return ZV_OK;
        }
    return ZVI_ERROR(ZV_ERR_FMU_MASK_ALLOCATION);
}

ZV_status ZVI_FmuConnectDeviceToMask(ZVI_fmu_state *state, ZVI_device_record *device)
{
    ZV_U8 m = 0;
    if (ZV_status s = ZVI_FmuMaskAlloc(state, &m); ZV_ERROR_P(s))
        return s;
    ZVI_fmu_device &d = *device->fmu;
    d.mask = m;
    if (m >= state->mask_count || m >= ZVI_FMU_MASKS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_mask &mask = state->masks[m];
    if (d.l1_group_count != 0) {
        if (d.l1_group >= state->l1_count || d.l1_group >= ZVI_FMU_L1_GROUPS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_fmu_l1_group &g = state->l1[d.l1_group];
        g.mask = m;
        if (g.rate_limited)
            if (ZV_status s = ZVI_FmuSetMaskRateLimit(device, &g); ZV_ERROR_P(s))
                return s;
        mask.l1_count++;
    }
    d.l1_group = ZVI_FMU_NO_L1;
    mask.select_mode = d.select_mode;
    return ZVI_HwFmuFML1MSet(state, m, d.select_mode);
}

ZV_status ZVI_FmuMaskL1GroupConnect(ZVI_fmu_state *state, ZV_U8 mask, ZV_U32 l1, ZV_U32 connect)
{
    ZVI_FMU_REQUIRE(state->l1_count <= ZVI_FMU_L1_GROUPS && state->mask_count <= ZVI_FMU_MASKS);
    ZVI_FMU_REQUIRE(l1 < state->l1_count && mask < state->mask_count);
    ZV_U32 &word = state->mask_map[mask][l1 >> 5];
    word = connect ? (word | 1u << (l1 & 31)) : (word & ~(1u << (l1 & 31)));
    return ZV_OK;
}

ZV_status ZVI_FmuSetMaskRateLimit(ZVI_device_record *device, ZVI_fmu_l1_group *group)
{
    const ZV_handle port = device->port;
    if (zvi::handle_class(port) != ZVI_HANDLE_PORT || zvi::handle_subtype(port) != ZVI_PORT_SUBTYPE_ENET)
        return ZVI_ERROR(ZV_ERR_FMU_MASK_RATE_LIMIT);
    ZVI_port_params params{};
    ZV_U32 created = 0;
    (void)zvi::for_each_module<&ZVI_sa_ops::port>([&](auto fn) {
        created = fn(zvi::handle_chip(port), zvi::handle_index(port), &params);
        return created == 0;
    });
    if (!created)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!params.listed && !params.mode13)
        return ZVI_ERROR(ZV_ERR_FMU_MASK_RATE_LIMIT);
    /* Only the MAC of an Ethernet device reads the flag. */
    if (ZVI_enet_device_record *e = zvi::enet_device(device))
        e->mask_rate_limit = 1;
    group->rate_limited = 0;
    return ZV_OK;
}

ZV_status ZVI_FmuMaskCommit(ZVI_fmu_state *state, ZV_U8 mask)
{
    if (ZV_status s = ZVI_HwFmuFML1MSet(state, mask, 0); ZV_ERROR_P(s))
        return s;
    return ZVI_HwFmuFML1MXSet(state, mask);
}

ZVI_fmu_mask *ZVI_ResFmuMaskGet(ZVI_fmu_state *state, ZV_U8 index)
{
    return index < state->mask_count && index < ZVI_FMU_MASKS ? &state->masks[index] : nullptr;
}

/* ---- requests, bases, small queries --------------------------------------------------------- */

ZV_status ZVI_FmuGroupAllocRequest(ZV_U32 chip, ZVI_fmu_device *record, ZV_U32 flags)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool l1 = flags & ZVI_FMU_REQUEST_L1;
    const bool single = flags & ZVI_FMU_REQUEST_SINGLE_L2;
    const bool multi = !single && (flags & ZVI_FMU_REQUEST_MULTI_L2);
    /* The counts are bytes: a list that holds 255 takes no more, and a
       request of two kinds is filed in both or in neither. */
    if ((l1 && s->l1_request_count == 0xFF) || (single && s->single_l2_request_count == 0xFF) ||
        (multi && s->multi_l2_request_count == 0xFF))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    if (l1)
        s->l1_requests[s->l1_request_count++] = record;
    if (single)
        s->single_l2_requests[s->single_l2_request_count++] = record;
    else if (multi)
        s->multi_l2_requests[s->multi_l2_request_count++] = record;
    return ZV_OK;
}

void ZVI_FmuGroupAllocRequestWithdraw(ZV_U32 chip, const ZVI_fmu_device *record)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !record)
        return;
    auto withdraw = [record](ZVI_fmu_device **list, ZV_U8 &count) {
        ZV_U8 kept = 0;
        for (ZV_U8 i = 0; i < count; i++)
            if (list[i] != record)
                list[kept++] = list[i];
        for (ZV_U8 i = kept; i < count; i++)
            list[i] = nullptr;
        count = kept;
    };
    withdraw(s->l1_requests, s->l1_request_count);
    withdraw(s->single_l2_requests, s->single_l2_request_count);
    withdraw(s->multi_l2_requests, s->multi_l2_request_count);
}

ZV_U32 ZVI_FmuFreeBaseGet(ZVI_fmu_state *state)
{
    for (ZV_U32 b = 0; b < ZVI_FMU_BASES; b++)
        if (!state->base_in_use[b]) {
            state->base_in_use[b] = 1;
            return b;
        }
    return ZVI_FMU_NO_BASE;
}

ZV_U32 ZVI_FmuBaseIndexGet(ZV_handle channel)
{
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (!c || zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_FMU_NO_BASE;
    const ZVI_channel_record *ch = c.find<zvi::slot::TxChannel>(zvi::handle_index(channel));
    const ZVI_qnode_record *node = ch ? c.find<zvi::slot::QNode>(zvi::handle_index(ch->qnode)) : nullptr;
    return node && node->opt_mode ? *node->opt_mode : ZVI_FMU_NO_BASE;
}

ZV_U32 ZVI_FmuMaxThresholdGet(void) { return ZVI_FMU_MAX_THRESHOLD; }
ZV_U32 ZVI_FmuTaildropBindingIsEnabled(void) { return 1; }
ZV_U32 ZVI_FmuL3ShapingIsEnabled(void) { return 1; }

ZV_U32 ZVI_FmuShapingTypeIsStrict(ZV_U8 type, const void *params)
{
    if (type == ZV_FMU_SHAPING_STRICT || type == ZV_FMU_SHAPING_STRICT_AND_SHAPED)
        return 1;
    return type == ZV_FMU_SHAPING_CIR_EIR && strict_like(type, params) ? 1 : 0;
}

} // extern "C"

/* ---- what the group files share -------------------------------------------------------- */

namespace zvi::fmu {

bool parent_kind(ZV_handle parent)
{
    const ZV_U32 cls = handle_class(parent), sub = handle_subtype(parent);
    if (cls == ZVI_HANDLE_DEVICE)
        return true;
    return cls == ZVI_HANDLE_DEVICE_2 &&
           (sub == kLagSubtype || sub == kEfmSubtype || sub == kClassSubtype || sub == kIntswClassSubtype);
}

Parent parent_of(ZV_handle parent)
{
    Parent p;
    if (!parent_kind(parent))
        return p;
    const auto h = decode(parent, class_set(ZVI_HANDLE_DEVICE) | class_set(ZVI_HANDLE_DEVICE_2));
    if (!h)
        return p;
    p.record = zvi::device::record(ChipContext::of(h->chip), *h);
    if (h->cls == ZVI_HANDLE_DEVICE_2) {
        p.lag = h->subtype == kLagSubtype;
        p.lag_or_efm = p.lag || h->subtype == kEfmSubtype;
        p.multi_class = h->subtype == kClassSubtype || h->subtype == kIntswClassSubtype;
        if (p.multi_class)
            p.class_index = h->index % ZVI_CLASS_DEVICES;
    }
    if (p.record && !p.record->fmu)
        p.record = nullptr; /* a device without an FMU record has no place in the hierarchy */
    return p;
}

template <typename G> ZV_status shaping_fill(const Site &site, ZVI_fmu_state &s, G &g, ZV_U8 type, const void *params)
{
    switch (type) {
    case ZV_FMU_SHAPING_STRICT:
        if (params)
            return raise(site, ZV_ERR_FMU_SHAPING_PARAMS_NOT_NULL);
        return ZV_OK;
    case ZV_FMU_SHAPING_WFQ:
        if (g.units != 1)
            return raise(site, ZV_ERR_UNSUPPORTED);
        [[fallthrough]];
    case ZV_FMU_SHAPING_WRR:
        g.min_timer = ZVI_FMU_NO_TIMER;
        g.increment_index = 0;
        g.units = type == ZV_FMU_SHAPING_WFQ ? 1 : 0;
        g.min_divider = static_cast<const ZV_fmu_shaping_wfq *>(params)->weight;
        return ZV_OK;
    case ZV_FMU_SHAPING_CIR_EIR: {
        const auto *p = static_cast<const ZV_fmu_shaping_cir_eir *>(params);
        /* The increment serves the larger of the rates that are on: 0 and
           all ones switch a rate off, and must not govern the other. */
        const auto on = [](ZV_U64 rate) { return rate != 0 && rate != ~0ull ? rate : 0; };
        const ZV_U64 cir = on(p->committed_rate), eir = on(p->excess_rate);
        const ZV_U64 r = cir >= eir ? cir : eir;
        ZV_U8 index = 0;
        if (ZV_status st = ZVI_FmuIncrementIndexGet(&s, r, g.units, &index); ZV_ERROR_P(st))
            return st;
        const ZV_U32 increment = g.units == 1 ? s.bsd[index] * 8u : s.csd[index] * 424u;
        ZV_U32 min_timer = 0, min_divider = 0, max_timer = 0, max_divider = 0;
        if (ZV_status st = ZVI_FmuDividersIndexGet(&s, p->committed_rate, increment, &min_timer, &min_divider);
            ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_FmuDividersIndexGet(&s, p->excess_rate, increment, &max_timer, &max_divider);
            ZV_ERROR_P(st))
            return st;
        g.increment_index = index;
        g.min_timer = min_timer;
        g.min_divider = min_divider;
        g.max_timer = max_timer;
        g.max_divider = max_divider;
        g.min_limit = p->committed_limit;
        g.max_limit = p->excess_limit;
        g.min_off = p->committed_rate == 0 || p->committed_limit == 0;
        g.max_off = p->excess_rate == 0 || p->excess_limit == 0;
        return ZV_OK;
    }
    default:
        return raise(site, ZV_ERR_BAD_SHAPING_TYPE);
    }
}

template <typename G> ZV_status shaping_write(ZVI_fmu_state &s, const G &g, ZV_U32 index, ZV_U32 level)
{
    ZV_status st = ZV_OK;
    switch (g.shaping_type) {
    case ZV_FMU_SHAPING_STRICT:
        return ZVI_HwFmuGroupCreditLimitSet(&s, index, level, ZVI_FMU_SLOT_MIN, ZVI_FMU_FIXED_LIMIT, 1);
    case ZV_FMU_SHAPING_WFQ:
    case ZV_FMU_SHAPING_WRR:
        st = ZVI_HwFmuGroupCreditLimitSet(&s, index, level, ZVI_FMU_SLOT_WEIGHT, ZVI_FMU_FIXED_LIMIT,
                                          g.shaping_type == ZV_FMU_SHAPING_WFQ ? 1 : 0);
        if (ZV_ERROR_P(st))
            return st;
        return ZVI_HwFmuGroupRateSet(&s, index, level, ZVI_FMU_SLOT_WEIGHT, g.min_timer, g.min_divider);
    case ZV_FMU_SHAPING_CIR_EIR:
        st = ZVI_HwFmuGroupCreditLimitSet(&s, index, level, ZVI_FMU_SLOT_MIN, g.min_limit, g.units);
        if (!ZV_ERROR_P(st) && !g.max_off)
            st = ZVI_HwFmuGroupCreditLimitSet(&s, index, level, ZVI_FMU_SLOT_MAX, g.max_limit, g.units);
        if (!ZV_ERROR_P(st))
            st = ZVI_HwFmuGroupRateSet(&s, index, level, ZVI_FMU_SLOT_MIN, g.min_timer, g.min_divider);
        if (!ZV_ERROR_P(st))
            st = ZVI_HwFmuGroupRateSet(&s, index, level, ZVI_FMU_SLOT_MAX, g.max_timer, g.max_divider);
        return st;
    default:
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
}

template ZV_status shaping_fill(const Site &, ZVI_fmu_state &, ZVI_fmu_l1_group &, ZV_U8, const void *);
template ZV_status shaping_fill(const Site &, ZVI_fmu_state &, ZVI_fmu_l2_group &, ZV_U8, const void *);
template ZV_status shaping_write(ZVI_fmu_state &, const ZVI_fmu_l1_group &, ZV_U32, ZV_U32);
template ZV_status shaping_write(ZVI_fmu_state &, const ZVI_fmu_l2_group &, ZV_U32, ZV_U32);
template ZV_status shaping_fill(const Site &, ZVI_fmu_state &, ZVI_fmu_l3_group &, ZV_U8, const void *);
template ZV_status shaping_write(ZVI_fmu_state &, const ZVI_fmu_l3_group &, ZV_U32, ZV_U32);

} // namespace zvi::fmu
