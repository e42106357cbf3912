/*
 * Clock recovery: the TDI DCOs (see zvi_clock_rec_dco.h): a TDM line's DCO
 * when its transparent device is enabled, its reset, the public direct
 * programming, the global DCO clock, the divisor calculator and the register
 * read-back.
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_clock_rec"
#include "core/zvi_status.h"

#include "iw/pwe3/clock_rec/zvi_clock_rec_dco.h"

#include "core/zvi_capability.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_clock_rec.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"

/* Helpers and definitions sit in the file's own namespace: the folder is compiled as one unit. */
namespace zvi::clock_rec_dco {

// The line types index the registry's frequency table and go into the control word as they stand,
// so their numbers must not change. kE3 is also the upper bound that ZVI_ClockRecDcoInit tests
// before it indexes that table.
constexpr ZV_U32 kT1 = 0, kE1 = 1, kDs3 = 2, kE3 = 3;
constexpr ZV_U32 kTdmInterface = 2;

/* The capability that says the chip has the global DCO set-up (sync delay and clock selection). */
ZV_status global_dco(ZV_U32 chip, bool *present)
{
    // `*present` is written only when the capability read succeeds, so a caller must test the
    // status before it looks at the flag.
    ZV_U32 value = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_GLOBAL_DCO_INIT, &value); ZV_ERROR_P(s))
        return s;
    *present = value != 0;
    return ZV_OK;
}

// A DCO the chip does not have shows up as a missing register base. Callers answer it with ZV_OK
// and write nothing.
bool has_registers(ZV_U32 chip, ZV_U32 dco) { return ZVI_HwClockRecDcoGetBase(chip, dco) != ZVI_CLOCK_REC_NO_BASE; }

extern "C" {

ZV_U32 ZVI_ClockRecDcoControlWord(ZV_U32 line_type, ZV_U32 framed, ZV_U32 sync_mode, ZV_U32 sync_active,
                                  ZV_U32 integer, ZV_U32 fifo_bit, ZV_U32 sync_delay, ZV_U32 clock_selection)
{
    // The word starts at 0 and each setter adds its own field. Bit 31 is not set here, because
    // enabling belongs to the last write of the hardware sequence.
    ZV_U32 w = 0;
    ZVI_HwClockRecDcoSetMode(line_type, &w);
    ZVI_HwClockRecDcoSetFramed(framed, &w);
    ZVI_HwClockRecDcoSetSyncMode(sync_mode, &w);
    ZVI_HwClockRecDcoSetSyncActive(sync_active, &w);
    ZVI_HwClockRecDcoSetClkOutEn(&w);
    // The integer is handed on as the caller gave it. The +1 in the header's description is not
    // added at this level, so callers pass the plain value.
    ZVI_HwClockRecDcoSetNominalInt(integer, &w);
    ZVI_HwClockRecDcoSetFifoSize(fifo_bit, &w);
    ZVI_HwClockRecDcoSetSyncDelay(sync_delay, &w);
    ZVI_HwClockRecDcoSetClockSelect(clock_selection, &w);
    return w;
}

ZV_status ZVI_ClockRecDcoDivider(ZV_U32 fifo_option, ZV_U32 line_type, ZV_U32 framed, ZV_U32 *divider,
                                 ZV_U32 *fifo_bit)
{
    // Framing matters for T1 with option 0 only: framed T1 gives 193, while unframed T1 and framed
    // E1 both give 256. Option 1 ignores `framed`.
    const bool framed_t1 = line_type == kT1 && framed != 0;
    switch (fifo_option) {
    case 0:
        *divider = framed_t1 ? 193 : 256;
        *fifo_bit = 1;
        return ZV_OK;
    case 1:
        *divider = line_type == kE1 ? 1061 : 800;
        *fifo_bit = 0;
        return ZV_OK;
    default:
        // An unknown option leaves both outputs untouched, so they may be used only after a good
        // status.
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
}

ZV_status ZVI_ClockRecDcoInit(ZV_U32 chip, ZV_U32 dco, ZV_U32 line_type, ZV_U32 framed, ZV_U32 port_interface)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(chip, port_interface);
    if (!r)
        return zvi::raise(site, ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    // This test must stay ahead of the freq[] access below, which would otherwise read past the
    // four line types.
    if (line_type > kE3)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_clock_rec_freq &freq = r->freq[line_type];
    // The integer part sits in the top 8 bits of divisor_int: 0x05000000 gives 5. The fraction is
    // a separate word and is used whole.
    const ZV_U32 integer = freq.divisor_int >> 24, fraction = freq.divisor_frac;
    ZV_U32 divider = 0, fifo_bit = 0;
    // The divider is worked out before the register test, so a bad FIFO option is reported even
    // for a DCO that the chip does not have.
    if (ZV_status s = ZVI_ClockRecDcoDivider(r->dco_fifo_size, line_type, framed, &divider, &fifo_bit); ZV_ERROR_P(s))
        return s;
    if (!has_registers(chip, dco))
        return ZV_OK; /* invariant 2 */
    // Coming after the register test, this refuses DS3 and E3 only on a DCO that exists; on an
    // absent one they have already returned ZV_OK.
    if (line_type == kDs3 || line_type == kE3)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    const ZV_U32 control = ZVI_ClockRecDcoControlWord(line_type, framed, r->sync_mode, r->sync_active_mode, integer,
                                                      fifo_bit, r->sync_delay, r->dco_clock_selection);
    ZV_U32 divider_word = 0;
    ZVI_HwClockRecTsSetClockDivider(divider, &divider_word);
    // This is the first hardware write of the function, so every refusal above leaves the DCO as
    // it was.
    return ZVI_HwClockRecDcoInit(chip, dco, control, fraction, divider_word);
}

ZV_status ZVI_ClockRecRegClear(ZV_U32 chip, ZV_U32 dco)
{
    // The marker for "no DCO" is caught first, so it never reaches the hardware layer as a DCO
    // number.
    if (dco == ZVI_CLOCK_REC_NO_DCO)
        return ZV_OK;
    // If the DCO reset fails, the timestamp divider is left uncleared and the failure is returned.
    if (ZV_status s = ZVI_HwClockRecDcoClear(chip, dco); ZV_ERROR_P(s))
        return s;
    return ZVI_HwClockRecTsClkDivClear(chip, dco);
}

ZV_status ZV_ClockRecDcoDivisorCalc(ZV_U32 service_hz, ZV_U32 reference_hz, ZV_U32 ppm, ZV_U32 *integer,
                                    ZV_U32 *fraction, ZV_U32 *limit)
{
    const zvi::Site site = ZVI_SITE;
    if (!integer || !fraction || !limit)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    // No chip is named because the result depends on the arguments alone. By the formula below, a
    // 40,960,000 Hz reference and a 2,048,000 Hz service give 40,960,000 / 4,096,000 - 1 = 9.
    zvi::RegistryCall call(site, zvi::Phase::Initialised);
    if (!call)
        return call.status();
    /* Without a registry the calculation is the framer formula: reference / (2 x service) - 1. */
    return ZVI_ClockRecDcoDivisorCalc(service_hz, reference_hz, ppm, integer, fraction, limit, nullptr, 0);
}

ZV_status ZV_ClockRecDcoDirectInit(ZV_U32 chip, const ZV_tdi_dco_params *params,
                                   const ZV_tdi_dco_global_params *global)
{
    const zvi::Site site = ZVI_SITE;
    if (!params)
        return zvi::raise(site, ZV_ERR_CONFIG);
    bool with_global = false;
    if (ZV_status s = global_dco(chip, &with_global); ZV_ERROR_P(s))
        return s;
    // `global` is required only on a chip with the global set-up; elsewhere it may be null.
    if (with_global) {
        if (!global)
            return zvi::raise(site, ZV_ERR_CONFIG);
        if (ZV_status s = ZVI_HwClockRecDcoGlobalDirectCheck(global->sync_delay, global->clock_selection);
            ZV_ERROR_P(s))
            return s;
    }
    // The DCO id is checked here, ahead of the RegistryCall, which keeps invariant 1 of the
    // header.
    if (ZV_status s = ZVI_HwClockRecDcoDirectCheck(params->sync_mode, params->sync_active_mode, params->dco_id,
                                                   params->mode, params->framed);
        ZV_ERROR_P(s))
        return s;
    zvi::RegistryCall call(site, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    if (!has_registers(chip, params->dco_id))
        return ZV_OK;
    // Without the capability both fields are 0, even when the caller did pass a global structure.
    const ZV_U32 delay = with_global ? global->sync_delay : 0, selection = with_global ? global->clock_selection : 0;
    // This path reads no registry and so has no FIFO option: the FIFO bit is 0 here and the
    // divider word is 0 below. nominal_integer is used unshifted, unlike the registry's
    // divisor_int.
    const ZV_U32 control = ZVI_ClockRecDcoControlWord(params->mode, params->framed, params->sync_mode,
                                                      params->sync_active_mode, params->nominal_integer, 0, delay,
                                                      selection);
    if (ZV_status s = ZVI_HwClockRecDcoInit(chip, params->dco_id, control, params->nominal_fraction, 0); ZV_ERROR_P(s))
        return s;
    return ZV_OK;
}

ZV_status ZV_ClockRecDcoGlobalDirectInit(ZV_U32 chip, const ZV_tdi_dco_global_params *global)
{
    const zvi::Site site = ZVI_SITE;
    bool with_global = false;
    if (ZV_status s = global_dco(chip, &with_global); ZV_ERROR_P(s))
        return s;
    // A chip without the global set-up succeeds before `global` is looked at, so a null pointer is
    // accepted there.
    if (!with_global)
        return ZV_OK;
    if (!global)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (ZV_status s = ZVI_HwClockRecDcoGlobalDirectCheck(global->sync_delay, global->clock_selection); ZV_ERROR_P(s))
        return s;
    ZV_U8 selection = 0;
    if (ZV_status s = ZVI_HwClockRecDcoClkSelectAdjust(&selection, global->clock_selection); ZV_ERROR_P(s))
        return s;
    zvi::RegistryCall call(site, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    return ZVI_HwClockRecSetClock();
}

ZV_status ZV_ClockRecTdiDcoHwRegRead(ZV_U32 chip, ZV_U32 interface_id, ZV_U32 port_interface,
                                     ZV_clock_rec_tdi_dco_hw_reg *regs)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    const ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(chip, port_interface);
    if (!r)
        return zvi::raise(site, ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    // Ids count from 0: with 16 interfaces in the registry, 15 is the last one accepted.
    if (interface_id >= r->clock_rec_interfaces)
        return zvi::raise(site, ZV_ERR_CLOCK_REC_IF_ID_INVALID);
    return ZVI_HwClockRecTdiDcoRegDispatch(chip, interface_id, regs);
}

ZV_status ZV_ClockRecDcoHwRegistersGet(void)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised);
    if (!call)
        return call.status();
    (void)ZVI_HwClockRecDcoRegistersGet();
    // What the register read returns is dropped, so a caller sees a failure only from the
    // RegistryCall.
    return ZV_OK;
}

} // extern "C"

} // namespace zvi::clock_rec_dco
