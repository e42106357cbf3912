/*
 * The timestamp-unit calls of a clock domain and the simulated hardware
 * timestamps (see zvi_ptp.h). The unit of a domain is its clock_domain_id
 * (bits 7-4 of its handle); the chip's timestamp logic writes the registers
 * (hardware/zelvane3/zvi_hw_ptp.h).
 */
#define ZVI_SOURCE "../sources/iw/ptp/zvi_ptp"
#include "core/zvi_status.h"

#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_ptp.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/ptp/zvi_ptp.h"
#include "zvl_access.h"

namespace {

ZV_U32 unit_of(ZV_handle domain) { return (domain >> 4) & 0xF; }

/* The checks before the lock: a domain handle on a chip with its own logic. */
ZV_status unit_handle(ZV_handle domain)
{
    if (zvi::handle_class(domain) != ZVI_HANDLE_PTP_DOMAIN || zvi::handle_subtype(domain) != ZVI_PTP_SUBTYPE_DOMAIN)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE);
    return ZVI_PTPInternalSupportCheck(zvi::handle_chip(domain));
}

/* The checks under the lock: the module and the domain in use. */
ZV_status unit_domain(ZV_handle domain)
{
    ZVI_ptp_module *m = nullptr;
    if (ZV_status s = ZVI_RegistryPtpGet(&m, zvi::handle_chip(domain)); ZV_ERROR_P(s))
        return s;
    const ZV_U32 i = domain & 0xF;
    if (i >= m->domain_count || !m->domains)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_HANDLE);
    if (!m->domains[i].in_use || m->domains[i].handle != domain)
        return ZVI_ERROR(ZV_ERR_PTP_CLOCK_DOMAIN_UNINITIALIZED);
    return ZV_OK;
}

/* Runs `hw` on the domain's unit after every check, under the lock. */
template <typename F> ZV_status on_unit(ZV_handle domain, F hw)
{
    if (ZV_status s = unit_handle(domain); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(domain);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    if (ZV_status s = unit_domain(domain); ZV_ERROR_P(s))
        return s;
    return hw(chip, unit_of(domain));
}

} // namespace

extern "C" {

ZV_status ZVI_PTPInternalSupportCheck(ZV_U32 chip)
{
    ZV_U32 v = 0;
    if (ZV_ERROR_P(ZVI_CapabilityRead(chip, ZVI_CAP_PTP, &v)) || v == 0)
        return ZVI_ERROR(ZV_ERR_PTP_INTERNAL_HW_NOT_SUPPORTED);
    return ZV_OK;
}

ZV_status ZVI_DebugBaseAddrGet(ZV_U32 chip, ZV_U32 *address, uintptr_t *host)
{
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    /* The base is read back from the chip: the whole area it names must lie
       in the bank of its virtual bus (0 before the commit lays it out). */
    const ZV_U32 base = ZVI_TaRegisterBGet(chip, ZVI_TaRegBaseGet(*window), ZVI_PTP_DEBUG_TA);
    uintptr_t at = 0;
    if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_PTP_DEBUG_VBUS, base, ZVI_DebugDumpSizeGet(), &at); ZV_ERROR_P(s))
        return s;
    *address = base;
    *host = at;
    return ZV_OK;
}

ZV_status ZV_PTPTSRead(ZV_handle domain, ZV_U16 *seconds_high, ZV_U32 *seconds_low, ZV_U32 *nanoseconds)
{
    return on_unit(domain, [&](ZV_U32 chip, ZV_U32 unit) {
        return ZVI_HwPTPTSRead(chip, unit, seconds_high, seconds_low, nanoseconds);
    });
}

ZV_status ZV_PTPTimestampControl(ZV_handle domain, ZV_U32 command, ZV_U16 seconds_high, ZV_U32 seconds_low,
                                 ZV_U32 nanoseconds)
{
    if (nanoseconds >= ZV_PTP_NS_PER_SECOND)
        return ZVI_ERROR(ZV_ERR_PTP_TS_NS_VALUE);
    return on_unit(domain, [&](ZV_U32 chip, ZV_U32 unit) {
        return ZVI_HwPTPTimestampControl(chip, unit, command, seconds_high, seconds_low, nanoseconds);
    });
}

ZV_status ZV_PTPTimestampControlDone(ZV_handle domain, ZV_U32 *done)
{
    if (!done)
        return ZVI_ERROR(ZV_ERR_PTP_NULL_PTR);
    return on_unit(domain, [&](ZV_U32 chip, ZV_U32 unit) { return ZVI_HwPTPTimestampControlDone(chip, unit, done); });
}

ZV_status ZV_PTPDCODividerSet(ZV_handle domain, ZV_U16 integer, ZV_U32 fraction)
{
    return on_unit(domain,
                   [&](ZV_U32 chip, ZV_U32 unit) { return ZVI_HwPTPDCODividerSet(chip, unit, integer, fraction); });
}

ZV_status ZV_PTPTSMatchMaskSet(ZV_handle domain, ZV_U16 match_seconds_high, ZV_U32 match_seconds_low,
                               ZV_U32 match_nanoseconds, ZV_U16 mask_seconds_high, ZV_U32 mask_seconds_low,
                               ZV_U32 mask_nanoseconds)
{
    /* The match and mask registers need no domain entry: straight to the unit. */
    if (ZV_status s = unit_handle(domain); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(domain);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    return ZVI_HwPTPTSMatchMaskSet(chip, unit_of(domain), match_seconds_high, match_seconds_low, match_nanoseconds,
                                   mask_seconds_high, mask_seconds_low, mask_nanoseconds);
}

ZV_status ZV_PtpHwTsSimulate(ZV_U32 chip, ZV_ptp_hw_ts_sim_params *params)
{
    if (!params)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZV_U32 address = 0;
    uintptr_t host = 0;
    if (ZV_status s = ZVI_DebugBaseAddrGet(chip, &address, &host); ZV_ERROR_P(s))
        return s;
    /* Every record inside the area: a record is 34 bytes at its 4,096-byte step. */
    const ZV_U64 first = params->offset & ~ZV_U32{3};
    const ZV_U64 end = params->count == 0
                           ? 0
                           : first + ZV_U64{params->count - 1} * ZV_PTP_SIM_RECORD_STRIDE + 34;
    if (end > ZVI_DebugDumpSizeGet())
        return ZVI_ERROR(ZV_ERR_CONFIG);
    for (ZV_U32 n = 1; n <= params->count; n++) {
        const uintptr_t r = host + static_cast<uintptr_t>(first) + uintptr_t{n - 1} * ZV_PTP_SIM_RECORD_STRIDE;
        zvl_be_store16(r, static_cast<ZV_U16>(params->step * n));
        zvl_be_store16(r + 8, params->value1);
        zvl_be_store16(r + 16, params->value2);
        zvl_be_store16(r + 24, params->value3);
        zvl_be_store16(r + 32, params->value4);
    }
    return ZV_OK;
}

} // extern "C"
