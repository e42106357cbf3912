/*
 * Time stamps and delays from the chip's 64-bit free-running counter.
 *
 * Invariants:
 *  1. zvli_time_factor (counter ticks per microsecond) is never 0: a clock
 *     slower than (prescaler + 1) MHz counts as one tick per microsecond.
 *  2. ZVL_Delay never sleeps or yields; ZVL_Wait always sleeps (through the
 *     operating-system seam).
 */
#include <stdio.h>

#include "zvl_access.h"
#include "zvl_os.h"
#include "zvl_platform.h"

extern "C" uintptr_t zvli_rif_base_peek(void);

static ZV_U32 zvli_is_init;
static ZV_U32 zvli_time_factor;

void zvli_time_reset()
{
    zvli_is_init = 0;
    zvli_time_factor = 0;
}

static uintptr_t rif()
{
    uintptr_t base = zvli_rif_base_peek();
    if (base == 0)
        ZVLI_BusesRifBaseGet(&base);
    return base;
}

extern "C" {

ZV_status ZVL_TimeInit(void)
{
    const uintptr_t base = rif();
    const ZV_U32 p = ZVL_RegRead32(base + ZVL_TS_PRESCALER);
    ZV_U32 factor = ZVL_GetProcessorSpeed() / ((p + 1) * 1000000u);
    zvli_time_factor = factor == 0 ? 1 : factor;
    zvli_is_init = 1;
    return 0;
}

ZV_U32 ZVLI_TimeFactorGet(void) { return zvli_time_factor; }

ZV_status ZVL_TimestampGet(ZV_U32 stamp[2])
{
    if (zvli_is_init == 0)
        ZVL_TimeInit();
    if (stamp == nullptr) {
        printf("PLATFORM error - o_time is a NULL pointer");
        return ZVL_ERR_BAD_ARGUMENT;
    }
    const uintptr_t base = rif();
    ZV_U32 high = ZVL_RegRead32(base + ZVL_TS_COUNTER_HIGH);
    const ZV_U32 low = ZVL_RegRead32(base + ZVL_TS_COUNTER_LOW);
    if (low < 0x7FFFFFFFu) /* the low word may have wrapped after the first read */
        high = ZVL_RegRead32(base + ZVL_TS_COUNTER_HIGH);
    const ZV_U64 us = (((ZV_U64)high << 32) | low) / zvli_time_factor;
    stamp[0] = (ZV_U32)(us / 1000000u);
    stamp[1] = (ZV_U32)(us % 1000000u);
    return 0;
}

ZV_status ZVL_Delay(ZV_U32 microseconds) { return ZVLI_Delay(microseconds); }

ZV_status ZVLI_Delay(ZV_U32 microseconds)
{
    ZV_U32 now[2] = {0, 0};
    ZVL_TimestampGet(now);
    const ZV_U32 sum = microseconds + now[1];
    const ZV_U32 end_s = now[0] + sum / 1000000u;
    const ZV_U32 end_u = sum % 1000000u;
    if (end_s < now[0])
        return 0;
    while (now[0] < end_s || (now[0] == end_s && now[1] < end_u))
        ZVL_TimestampGet(now);
    return 0;
}

ZV_status ZVL_Wait(ZV_U32 microseconds)
{
    zvl_os->usleep(microseconds == 0 ? 1 : microseconds);
    return 0;
}

} // extern "C"
