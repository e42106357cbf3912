/*
 * Time stamps and delays from the chip's 64-bit free-running counter.
 *
 * Invariants:
 *  1. zvli_time_factor (counter ticks per microsecond) is never 0: a clock
 *     slower than (prescaler + 1) MHz counts as one tick per microsecond.
 *  2. ZVL_Delay never sleeps or yields; ZVL_Wait always sleeps (through the
 *     operating-system seam).
 *  3. A delay always ends. Its callers often hold the registry lock (a
 *     hardware semaphore every process shares), so a counter that stops must
 *     not keep them spinning: when kStallReads reads in a row return the same
 *     counter value, the delay gives up with ZVL_ERR_CLOCK_STOPPED. The value
 *     it gave up on is kept, and a later delay that finds the counter still
 *     there gives it only kRecheckReads reads to move, so a poll of many short
 *     delays ends soon too, while a counter started again is seen to run. A
 *     running counter changes between any two reads far sooner than either
 *     count of reads takes; the reads of a running delay are those it always
 *     made.
 */
#include <stdio.h>

#include <atomic>

#include "zvl_access.h"
#include "zvl_os.h"
#include "zvl_platform.h"

extern "C" uintptr_t zvli_rif_base_peek(void);

static ZV_U32 zvli_is_init;
static ZV_U32 zvli_time_factor;

namespace {

constexpr ZV_U32 kStallReads = 100000;
constexpr ZV_U32 kRecheckReads = 1000;

/* The counter value of the last delay that gave up (the counter was stuck
   there), and whether there is one. Any thread or handler may delay, so these
   are lock-free words (a 64-bit atomic is not, on the 32-bit target). */
std::atomic<ZV_U32> stalled_high{0};
std::atomic<ZV_U32> stalled_low{0};
std::atomic<bool> stalled{false};
static_assert(std::atomic<ZV_U32>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

bool stalled_at(ZV_U64 ticks)
{
    return stalled.load() && stalled_high.load() == (ZV_U32)(ticks >> 32) && stalled_low.load() == (ZV_U32)ticks;
}

/* One reading of the counter: the raw ticks and the stamp made of them. */
struct Reading {
    ZV_U64 ticks;
    ZV_U32 s, us;
};

} // namespace

void zvli_time_reset()
{
    zvli_is_init = 0;
    zvli_time_factor = 0;
    stalled.store(false);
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
    /* The divisor is widened: in 32 bits a prescaler of 0xFFFFFFFF or
       0x03FFFFFF wraps it to 0. Such a prescaler only means a very slow
       counter, which invariant 1 already covers. */
    const ZV_U64 factor = ZVL_GetProcessorSpeed() / ((ZV_U64{p} + 1) * 1000000u);
    zvli_time_factor = factor == 0 ? 1 : (ZV_U32)factor;
    zvli_is_init = 1;
    return 0;
}

ZV_U32 ZVLI_TimeFactorGet(void) { return zvli_time_factor; }

static Reading read_counter()
{
    const uintptr_t base = rif();
    ZV_U32 high = ZVL_RegRead32(base + ZVL_TS_COUNTER_HIGH);
    const ZV_U32 low = ZVL_RegRead32(base + ZVL_TS_COUNTER_LOW);
    if (low < 0x7FFFFFFFu) /* the low word may have wrapped after the first read */
        high = ZVL_RegRead32(base + ZVL_TS_COUNTER_HIGH);
    const ZV_U64 ticks = ((ZV_U64)high << 32) | low;
    const ZV_U64 us = ticks / zvli_time_factor;
    return {ticks, (ZV_U32)(us / 1000000u), (ZV_U32)(us % 1000000u)};
}

ZV_status ZVL_TimestampGet(ZV_U32 stamp[2])
{
    if (zvli_is_init == 0)
        ZVL_TimeInit();
    if (stamp == nullptr) {
        printf("PLATFORM error - o_time is a NULL pointer");
        return ZVL_ERR_BAD_ARGUMENT;
    }
    const Reading r = read_counter();
    stamp[0] = r.s;
    stamp[1] = r.us;
    return 0;
}

ZV_status ZVL_Delay(ZV_U32 microseconds) { return ZVLI_Delay(microseconds); }

ZV_status ZVLI_Delay(ZV_U32 microseconds)
{
    if (zvli_is_init == 0)
        ZVL_TimeInit();
    Reading now = read_counter();
    ZV_U32 allowed = kStallReads;
    if (stalled_at(now.ticks))
        allowed = kRecheckReads; /* still where the last delay gave up */
    else
        stalled.store(false);
    const ZV_U32 sum = microseconds + now.us;
    const ZV_U32 end_s = now.s + sum / 1000000u;
    const ZV_U32 end_u = sum % 1000000u;
    if (end_s < now.s)
        return 0;
    ZV_U32 same = 0;
    while (now.s < end_s || (now.s == end_s && now.us < end_u)) {
        const ZV_U64 before = now.ticks;
        now = read_counter();
        if (now.ticks != before) {
            same = 0;
            allowed = kStallReads;
            stalled.store(false);
        } else if (++same >= allowed) {
            stalled_high.store((ZV_U32)(now.ticks >> 32));
            stalled_low.store((ZV_U32)now.ticks);
            stalled.store(true);
            return ZVL_ERR_CLOCK_STOPPED;
        }
    }
    return 0;
}

ZV_status ZVL_Wait(ZV_U32 microseconds)
{
    zvl_os->usleep(microseconds == 0 ? 1 : microseconds);
    return 0;
}

} // extern "C"
