/*
 * The time service and the small clock calls: the time-stamp counter of
 * chip 0, time differences in microseconds, the system clock on a baud-rate
 * generator and the Synchronous Ethernet selectors.
 */
#define ZVI_SOURCE "../sources/core/utility/zvi_service"
#include "core/zvi_status.h"

#include "core/utility/zvi_service.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"

namespace {

// Reads chip 0's time-stamp counter, turns counter differences into microseconds, and sets up a
// system clock on a baud-rate generator. The public calls each open a RegistryCall, stop if it is
// refused, and then use an internal read, a local worker or a hardware-layer call. The two counter
// reads go through chip 0's register window, while the two delta calls need the tick period from
// its timing record. Creating a system clock computes a divisor word and stores it in the
// generator's registry entry.
constexpr ZV_U32 kTimeChip = 0;

/* Chip 0's time-stamp period (0.32 fixed-point microseconds per tick). */
ZV_status ts_period_read(const zvi::Site &site, ZV_U32 *period)
{
    const auto timing = zvi::get<zvi::slot::Timing>(site, kTimeChip);
    if (!timing)
        return timing.status();
    *period = timing->tick_period;
    return ZV_OK;
}

/* ---- system clock ---------------------------------------------------------------- */

constexpr ZV_U32 kBrgEnable = 0x80000000u;
constexpr zvl::Field kBrgSourceCode{0, 29, 2};
constexpr ZV_U32 kDividerMax = 65535;

/* The divisor word of a generator, or the error code. */
ZV_U32 sys_clock_word(ZV_U32 index, ZV_U32 source, ZV_U32 divider, ZV_U32 *word)
{
    const ZV_U32 f = ZVI_HwBrgDivisorFactorGet();
    const ZV_U32 d = ZVI_HwBrgDivisorDecrement();
    // With a factor of 2 this refuses odd dividers: 7 % 2 is 1, and the integer division below
    // would drop the half.
    if (f >= 2 && divider % f == 1)
        return ZV_ERR_CLOCK_DIVIDER_MUST_BE_EVEN;
    // Keeps divider / f - d within 65535. With f = 2 and d = 1 the limit is 131072, which gives
    // exactly 65536 - 1 = 65535. The 64-bit casts keep the product from wrapping.
    if ((ZV_U64)divider > (ZV_U64)f * ((ZV_U64)d + kDividerMax))
        return ZV_ERR_CLOCK_DIVIDER_OUT_OF_RANGE;
    const bool low_generator = index < ZVI_BRG_FIRST_HIGH; /* generators 1-5 */
    ZV_U32 code;
    // Codes 1 and 2 are shared: they stand for sources 2 and 3 on the low generators and for
    // sources 4 and 5 on the high ones. The generator check therefore has to precede the mapping,
    // or a source of the wrong group would silently select another one.
    switch (source) {
    case 0:
        code = 0;
        break;
    case 1:
        code = 3;
        break;
    case 2:
    case 3:
        if (!low_generator)
            return ZV_ERR_BRG_CLOCK_SOURCE_ILLEGAL_FOR_BRG_6_TO_10;
        code = source - 1;
        break;
    case 4:
    case 5:
        if (low_generator)
            return ZV_ERR_BRG_CLOCK_SOURCE_ILLEGAL_FOR_BRG_1_TO_5;
        code = source - 3;
        break;
    default:
        return ZV_ERR_BAD_BRG_SRC;
    }
    *word = (divider / f - d) | kBrgEnable | kBrgSourceCode.of(code);
    return 0;
}

/* ZV_SysClockCreate's worker, under the lock: 0 or the error code. */
ZV_U32 sys_clock_create(ZV_U32 chip, ZV_U32 index, ZV_U32 source, ZV_U32 divider)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || !(c.resources().chip_state & 1u))
        return ZV_ERR_ZELVANE_UNINITIALIZED;
    // Guards the brg[index] access below.
    if (index >= ZVI_BRG_COUNT)
        return ZV_ERR_OUT_OF_RANGE;
    ZVI_brg_entry *brg = c.find<zvi::slot::Brg>();
    if (!brg)
        return ZV_ERR_ZDRV;
    ZVI_brg_entry &g = brg[index];
    // A claim outlives a create that failed on its divider or source, so a second create for the
    // same generator stops here as well.
    if (g.state != ZVI_BRG_STATE_FREE)
        return ZV_ERR_BRG_UNAVAILABLE;
    g.state = ZVI_BRG_STATE_IN_USE; /* claimed, whatever the checks below say */
    ZV_U32 word = 0;
    if (ZV_U32 code = sys_clock_word(index, source, divider, &word); code != 0)
        return code;
    // Reached once both divider and source have passed, so a refused create leaves the stored
    // divisor as it was.
    g.divisor = word;
    return 0;
}

} // namespace

extern "C" {

/* ---- internal reads ----------------------------------------------------------------- */

ZV_status ZVI_TimeRead(ZV_time *out)
{
    const auto window = zvi::window(ZVI_SITE, kTimeChip);
    if (!window)
        return window.status();
    *out = ZVI_TaRegisterTsTimerGet(ZVI_TaRegBaseGet(*window));
    return ZV_OK;
}

ZV_status ZVI_Time64Read(ZVI_time64 *out)
{
    const auto window = zvi::window(ZVI_SITE, kTimeChip);
    if (!window)
        return window.status();
    // Both halves are cut from one 64-bit value, so they belong to the same reading.
    const ZV_U64 t = ZVI_TaRegisterTs64TimerGet(ZVI_TaRegBaseGet(*window));
    out->high = (ZV_U32)(t >> 32);
    out->low = (ZV_U32)t;
    return ZV_OK;
}

ZV_status ZVI_TimeDelta(ZV_U32 *out, ZV_time end, ZV_time start)
{
    ZV_U32 period = 0;
    if (ZV_status s = ts_period_read(ZVI_SITE, &period); ZV_ERROR_P(s))
        return s;
    // With end = 5 and start = 0xFFFFFFF0 this is 21 ticks. At a period of 0x80000000, half a
    // microsecond, the product shifted down by 32 gives 10, the fraction being dropped.
    const ZV_U32 ticks = end - start; /* modulo 2^32: right across one wrap */
    *out = (ZV_U32)(((ZV_U64)ticks * period) >> 32);
    return ZV_OK;
}

ZV_status ZVI_Time64Delta(ZVI_time64 *out, const ZVI_time64 *end, const ZVI_time64 *start)
{
    ZV_U32 period = 0;
    if (ZV_status s = ts_period_read(ZVI_SITE, &period); ZV_ERROR_P(s))
        return s;
    const ZV_U64 d = ((ZV_U64)end->high << 32 | end->low) - ((ZV_U64)start->high << 32 | start->low);
    // A 64-bit difference times the period could need 96 bits, so the two words are scaled apart.
    // The high word counts units of 2^32 ticks, which cancels the period's scale, so it needs no
    // shift. For d = 0x100000003 and period 0x80000000, the low part gives 1 and the high part
    // 0x80000000, together 0x80000001.
    const ZV_U64 fraction = ((ZV_U64)(ZV_U32)d * period) >> 32;
    out->high = 0;
    // Cut to 32 bits, so the result wraps after 2^32 microseconds, about 71 minutes.
    out->low = (ZV_U32)(fraction + (d >> 32) * period);
    return ZV_OK;
}

/* ---- public -------------------------------------------------------------------------- */

ZV_time ZV_TimeRead(void)
{
    /* Before driver init (and after a failed commit) there is no counter to
       read: the answer is 0, and nothing is raised. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::state_quiet);
    if (!call)
        return 0;
    ZV_time t = 0;
    if (ZV_ERROR_P(ZVI_TimeRead(&t)))
        return 0;
    return t;
}

ZV_U32 ZV_TimeDelta(ZV_time end, ZV_time start)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, zvi::state_quiet);
    if (!call)
        return 0;
    // Stays 0 if the period cannot be read, since ZVI_TimeDelta leaves its output untouched on
    // failure. A result of 0 thus means either no elapsed microsecond or no answer.
    ZV_U32 us = 0;
    (void)ZVI_TimeDelta(&us, end, start);
    return us;
}

ZV_status ZV_SysClockCreate(ZV_U32 chip, ZV_U32 index, ZV_U32 source, ZV_U32 divider)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit);
    if (!call)
        return call.status();
    const ZV_U32 code = sys_clock_create(chip, index, source, divider);
    // The worker hands back a bare code so that ZVI_ERROR runs after the registry call has been
    // released.
    call.release();
    return code != 0 ? ZVI_ERROR(code) : (ZV_status)ZV_OK;
}

ZV_status ZV_SyncEthTimeStampSourceSelect(ZV_U32 chip, ZV_U32 source)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_HwSyncEthSourceForTimeStamp(chip, source);
}

ZV_status ZV_SyncEthSerdesClockOutSelect(ZV_U32 chip, const ZV_sync_eth_config *config)
{
    // Tested before the registry call, so a null config gives this error whatever state the driver
    // is in.
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_HwSyncEthSerdesClockOutSelect(chip, config);
}

} // extern "C"
