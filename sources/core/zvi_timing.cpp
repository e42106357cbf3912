/*
 * Creation of the per-chip timing record.
 */
#define ZVI_SOURCE "../sources/core/zvi_timing"
#include "core/zvi_status.h"

#include <stdint.h>
#include <stdlib.h>

#include "core/memory/zvi_heap.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "core/utility/zvi_utility.h"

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

} // extern "C"
