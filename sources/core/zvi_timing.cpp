/*
 * The per-chip timing record, and the delay check of the creations that must
 * leave the chip time between two writes.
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
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "core/utility/zvi_service.h"
#include "core/utility/zvi_utility.h"
#include "zvl_platform.h"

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
    /* A clock of a megahertz or less has ticks a fraction cannot hold. */
    t->tick_period = clock > 1000000u ? zvi_long_divide(1000000u, clock) : 0;
    return ZV_OK;
}

ZV_status ZVI_TimingReadPrescaler(ZVI_timing *record, ZV_U32 *prescaler)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    /* Once the chip has been given the prescaler it must not change. */
    record->frozen = 1;
    *prescaler = record->prescaler;
    return ZV_OK;
}

ZV_status ZVI_DelayTimestampCheck(ZV_U32 chip, ZV_time start, ZV_U32 delay)
{
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto timing = zvi::get<zvi::slot::Timing>(ZVI_SITE, chip);
    if (!timing)
        return timing.status();
    ZV_U32 prescaler = 0;
    if (ZV_status s = ZVI_TimingReadPrescaler(timing.value(), &prescaler); ZV_ERROR_P(s))
        return s;
    ZV_time now = 0;
    if (ZV_status s = ZVI_TimeRead(&now); ZV_ERROR_P(s))
        return s;
    /* A prescaler of 0 never reaches the counter as a divisor of 0. */
    const ZV_U32 p = prescaler ? prescaler : 1;
    const ZV_U32 needed = delay / p;
    const ZV_U32 elapsed = now - start; /* the counter's low word wraps */
    if (elapsed >= needed)
        return ZV_OK;
    if (ZVI_RegistryGlobalLockGet()->strict_delay)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_DELAY);
    const ZV_U32 missing = needed - elapsed;
    const ZV_U32 per_us = ZVI_RegistryGlobalLockGet()->system_clock / 1000000u / p;
    ZV_U64 us;
    if (per_us != 0) {
        us = (missing + per_us - 1) / per_us;
    } else {
        /* Ticks of a microsecond or longer: their length from the clock itself. */
        const ZV_U64 clock = ZVI_RegistryGlobalLockGet()->system_clock ? ZVI_RegistryGlobalLockGet()->system_clock : 1;
        us = (ZV_U64{missing} * p * 1000000u + clock - 1) / clock;
    }
    if (us > 0xFFFFFFFFu)
        us = 0xFFFFFFFFu;
    if (ZVL_Delay((ZV_U32)us) != 0)
        return ZVI_ERROR(ZV_ERR_TS_TIMER_DISABLED); /* the counter stopped */
    return ZV_OK;
}

} // extern "C"
