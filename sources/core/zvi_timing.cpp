/*
 * The chip's time-stamp clock, the delay check, and the engines' time-stamp
 * source; see zvi_timing.h for the record's states and invariants.
 *
 * The delay check waits (busy, under the caller's registry lock) for the
 * part of the delay that has not passed yet, unless the application asked
 * for strict delays (ZV_FeatureInit type 7): then a delay found too short is
 * the caller's failure, ZV_ERR_INSUFFICIENT_DELAY, and nothing waits.
 */
#define ZVI_SOURCE "../sources/core/zvi_timing"
#include "core/zvi_status.h"

#include <stdint.h>
#include <stdlib.h>

#include "core/memory/zvi_heap.h"
#include "core/system/zvi_sys_init.h"
#include "core/utility/zvi_service.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

constexpr ZV_U32 kTimingMicroseconds = 1000000u;
constexpr ZV_U32 kPrescalerMask = 0xFFFFu;

namespace global_ts {
struct Select : zvl::Reg<Select, 0x0> {  /* first word of the global time-stamp block (RW) */
    static constexpr Field strobe{20, 1}; /* 1 loads the source select */
    static constexpr Field source{21, 3}; /* the engines' time-stamp source */
};
static_assert(Select::pack(Select::source(5), Select::strobe(1)) == 0x00B00000u);
static_assert(Select::source.mask() == ZVI_GLOBAL_TS_SOURCE_MASK && Select::strobe.mask() == ZVI_GLOBAL_TS_STROBE);
} // namespace global_ts

/* microseconds per tick as a 0.32 fraction; 0 when a tick lasts a microsecond or more */
ZV_U32 period_of(ZV_U32 prescaler, ZV_U32 clock)
{
    const ZV_U64 us = ZV_U64{prescaler} * kTimingMicroseconds;
    return us < clock ? zvi_long_divide((ZV_U32)us, clock) : 0;
}

/* The timing record of a chip block, the record frozen. */
ZVI_timing *frozen_of(ZVI_registry_chip *block)
{
    ZVI_timing *t = block ? block->timing : nullptr;
    if (t && !t->frozen)
        ZVI_TimingFreeze(t);
    return t;
}

} // namespace

extern "C" {

ZV_status ZVI_TimingCreate(ZV_U32 chip, ZV_U32 clock)
{
    auto *t = static_cast<ZVI_timing *>(ZVI_dirty_malloc(sizeof(ZVI_timing)));
    if (!t)
        return ZVI_ERROR(ZV_ERR_TS_ALLOCATION);
    if (ZV_status s = zvi::install<zvi::slot::Timing>(ZVI_SITE, chip, t); ZV_ERROR_P(s)) {
        free(t);
        return s;
    }
    t->clock = clock;
    t->tick_rate = clock;
    t->prescaler = 1;
    t->frozen = 0;
    t->tick_period = period_of(1, clock);
    return ZV_OK;
}

void ZVI_TimingFreeze(ZVI_timing *record)
{
    record->frozen = 1;
    const ZV_U32 p = record->prescaler ? record->prescaler : 1; /* never 0 (invariant 2) */
    record->tick_rate = record->clock / p;
    record->tick_period = period_of(p, record->clock);
}

ZV_status ZVI_TimingWrite(ZV_U32 chip_word, const ZV_feature_ts_prescaler *record)
{
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto t = zvi::get<zvi::slot::Timing>(ZVI_SITE, zvi::handle_chip(chip_word));
    if (!t)
        return t.status();
    ZVI_timing *timing = t.value();
    if (timing->frozen)
        return ZVI_ERROR(ZV_ERR_TS_NOT_CHANGED);
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* The freeze divides by the prescaler and the delay check by the ticks
       per microsecond: both must stay above 0. */
    const ZV_U32 p = record->prescaler & kPrescalerMask;
    if (p == 0 || p >= timing->clock / kTimingMicroseconds)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    timing->prescaler = (ZV_U16)p;
    ZVI_TimingFreeze(timing);
    ZVL_TimeInit();
    return ZV_OK;
}

ZV_status ZVI_TimingReadTsClock(ZVI_registry_chip *block, ZV_U32 *rate)
{
    const ZVI_timing *t = frozen_of(block);
    if (!t)
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    *rate = t->tick_rate;
    return ZV_OK;
}

ZV_status ZVI_TimingReadPrescaler(ZVI_registry_chip *block, ZV_U32 *prescaler)
{
    const ZVI_timing *t = frozen_of(block);
    if (!t)
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    *prescaler = t->prescaler;
    return ZV_OK;
}

ZV_status ZVI_TimingReadTsPeriod(ZV_U32 *period)
{
    const auto t = zvi::get<zvi::slot::Timing>(ZVI_SITE, 0);
    if (!t)
        return t.status();
    *period = t->tick_period;
    return ZV_OK;
}

ZV_status ZVI_DelayTimestampCheck(ZV_U32 chip, ZV_time start, ZV_U32 delay)
{
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 prescaler = 0;
    if (ZV_status s = ZVI_TimingReadPrescaler(ZVI_RegistryChipBlockGet(chip), &prescaler); ZV_ERROR_P(s))
        return s;
    ZV_time now = 0;
    if (ZV_status s = ZVI_TimeRead(&now); ZV_ERROR_P(s))
        return s;
    const ZV_U32 p = prescaler ? prescaler : 1;
    const ZV_U32 needed = delay / p;
    const ZV_U32 elapsed = now - start; /* the counter's low word wraps */
    if (elapsed >= needed)
        return ZV_OK;
    if (ZVI_RegistryGlobalLockGet()->strict_delay)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_DELAY);
    const ZV_U32 missing = needed - elapsed;
    const ZV_U32 clock = ZVI_RegistryGlobalLockGet()->system_clock;
    const ZV_U32 per_us = clock / kTimingMicroseconds / p;
    ZV_U64 us;
    if (per_us != 0) {
        us = (missing + (ZV_U64)per_us - 1) / per_us;
    } else {
        /* Only a clock of a megahertz or less: the wait from the clock itself. */
        const ZV_U64 hz = clock ? clock : 1;
        us = (ZV_U64{missing} * p * kTimingMicroseconds + hz - 1) / hz;
    }
    if (us > 0xFFFFFFFFu)
        us = 0xFFFFFFFFu;
    if (ZVL_Delay((ZV_U32)us) != 0)
        return ZVI_ERROR(ZV_ERR_TS_TIMER_DISABLED); /* the counter stopped */
    return ZV_OK;
}

/* ---- the engines' time-stamp source ------------------------------------------------- */

/* The chip's engine time-stamp record, zeroed (null when host memory is short). */
static ZVI_zc_ts_record *ZVI_ZcTsResAlloc(ZV_U32 chip)
{
    return static_cast<ZVI_zc_ts_record *>(ZVI_SysRecordInstall(chip, ZVI_RES_ZC_TS, sizeof(ZVI_zc_ts_record)));
}

ZV_status ZVI_ZelcoreTsInit(ZV_U32 chip)
{
    ZVI_zc_ts_record *record = ZVI_ZcTsResAlloc(chip);
    if (!record)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return zvi::install<zvi::slot::ZcTs>(ZVI_SITE, chip, record); /* and the chip block's copy */
}

ZV_status ZVI_ExternalZelcoreTimestampConfig(ZV_U32 chip_word, const ZV_feature_external_zelcore_ts_params *record)
{
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (!zvi::ChipContext::of(chip))
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    ZV_U32 external = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_ZELCORE_TIMESTAMP, &external); ZV_ERROR_P(s))
        return s;
    if (external == 0)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!record || record->source >= ZVI_ZC_TS_SOURCES)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_zc_ts_record *ts = zvi::find<zvi::slot::ZcTs>(chip);
    if (!ts)
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    ts->source = record->source;
    return ZV_OK;
}

ZV_status ZVI_ZelcoreTsCommit(ZV_U32 chip)
{
    ZV_U32 external = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_ZELCORE_TIMESTAMP, &external); ZV_ERROR_P(s))
        return s;
    if (external == 0)
        return ZV_OK;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_zc_ts_record *ts = c ? c.block().zc_ts : nullptr;
    if (!ts)
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    (void)ZVI_ZcTsSourceSet(ZVI_GlobalTsRegBaseGet(*window), ts->source);
    return ZV_OK;
}

uintptr_t ZVI_GlobalTsRegBaseGet(uintptr_t window) { return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_PTP); }

ZV_U32 ZVI_ZcTsSourceSet(uintptr_t reg, ZV_U32 source)
{
    using global_ts::Select;
    const ZV_U32 v = Select::put(Select::read(reg), Select::source(source), Select::strobe(0));
    Select::write(reg, v);
    const ZV_U32 loaded = Select::put(v, Select::strobe(1));
    Select::write(reg, loaded);
    return loaded;
}

} // extern "C"
