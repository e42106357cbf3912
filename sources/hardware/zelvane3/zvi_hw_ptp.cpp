/*
 * PTP timestamp units: register layout and writers.
 *
 * The units' registers lie in register block 35. Unit 1's DCO control word
 * is the chip's global time-stamp register (core/zvi_timing.h): its bits
 * 23-16 belong to the time-stamp source selections and are kept by every
 * write here.
 *
 * Invariants:
 *  1. A unit other than 1 or 2 is refused before anything is read or written.
 *  2. Field values are masked to their widths: no value spills into the next
 *     field (a clock mode of 8 leaves bit 31 alone).
 *  3. A refused command writes nothing.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_ptp"
#include "hardware/zelvane3/zvi_hw_ptp.h"

#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_reg.h"

namespace zvi::ptp {

using zvl::RO;
using zvl::RW;

inline constexpr ZV_U32 kUnits = 2;
inline constexpr ZV_U32 kDcoStride = 0x08, kGroupStride = 0x48;

/* [u] the DCO of unit u + 1 (RW) */
struct DcoControl : zvl::Reg<DcoControl, 0x00, RW, kUnits, kDcoStride> {
    static constexpr Field integer_divider{0, 16};
    static constexpr Field kept{16, 8};          /* the global time-stamp selections (unit 1) */
    static constexpr Field enable{24, 1};
    static constexpr Field clock_source{25, 3};
    static constexpr Field clock_mode{28, 3};
    static constexpr Field dco_mode2{31, 1};     /* the DCO runs in mode 2 */
    static constexpr Field upper{16, 16};
};
static_assert(DcoControl::pack(DcoControl::dco_mode2(1), DcoControl::clock_mode(7), DcoControl::clock_source(7),
                               DcoControl::enable(1)) == 0xFF000000u);
struct DcoFraction : zvl::Reg<DcoFraction, 0x04, RW, kUnits, kDcoStride> {}; /* [u] fractional divider (RW) */

/* [u] the register group of unit u + 1 */
struct Parameter16 : zvl::Reg<Parameter16, 0x10, RW, kUnits, kGroupStride> {}; /* a 16-bit clock parameter */
struct Parameter : zvl::Reg<Parameter, 0x14, RW, kUnits, kGroupStride> {};     /* a clock parameter / 256 */
struct TsCommand : zvl::Reg<TsCommand, 0x18, RW, kUnits, kGroupStride> {};     /* timestamp control command */
struct TsStatus : zvl::Reg<TsStatus, 0x1C, RO, kUnits, kGroupStride> {         /* timestamp control status */
    static constexpr Field done{0, 1};
};
struct TsHigh : zvl::Reg<TsHigh, 0x20, RW, kUnits, kGroupStride> {};     /* control time: seconds 47-32 */
struct TsMiddle : zvl::Reg<TsMiddle, 0x24, RW, kUnits, kGroupStride> {}; /* control time: seconds 31-0 */
struct TsLow : zvl::Reg<TsLow, 0x28, RW, kUnits, kGroupStride> {};       /* control time: nanoseconds */
struct CapHigh : zvl::Reg<CapHigh, 0x2C, RO, kUnits, kGroupStride> {};   /* captured: seconds 47-32 */
struct CapMiddle : zvl::Reg<CapMiddle, 0x30, RO, kUnits, kGroupStride> {}; /* captured: seconds 31-0 */
struct CapLow : zvl::Reg<CapLow, 0x34, RO, kUnits, kGroupStride> {};     /* captured: nanoseconds */
struct MatchLow : zvl::Reg<MatchLow, 0x3C, RW, kUnits, kGroupStride> {};
struct MatchMiddle : zvl::Reg<MatchMiddle, 0x40, RW, kUnits, kGroupStride> {};
struct MatchHigh : zvl::Reg<MatchHigh, 0x44, RW, kUnits, kGroupStride> {};
struct MaskLow : zvl::Reg<MaskLow, 0x48, RW, kUnits, kGroupStride> {};
struct MaskMiddle : zvl::Reg<MaskMiddle, 0x4C, RW, kUnits, kGroupStride> {};
struct MaskHigh : zvl::Reg<MaskHigh, 0x50, RW, kUnits, kGroupStride> {};
struct PpsWidth : zvl::Reg<PpsWidth, 0x54, RW, kUnits, kGroupStride> {}; /* 1PPS pulse width */
static_assert(PpsWidth::at(1) == 0x10 + 0x48 + 0x44 && MaskHigh::at(0) == 0x10 + 0x40);

inline constexpr ZV_U32 kHalfWidth = 500000000u; /* a square pulse: written as 0 */
inline constexpr ZV_U32 kParameterScale = 256;
inline constexpr ZV_U32 kDcoMode2 = 2;

} // namespace zvi::ptp

namespace {

using namespace zvi::ptp;

/* Invariant 1: the unit's index (0 or 1) and the block, or the refusal. */
struct PtpUnit {
    ZV_status status = ZV_OK;
    uintptr_t block = 0;
    ZV_U32 index = 0;
};

PtpUnit ptp_unit(const zvi::Site &site, ZV_U32 chip, ZV_U32 unit)
{
    PtpUnit u;
    if (unit < ZVI_PTP_UNIT_FIRST || unit > ZVI_PTP_UNIT_LAST) {
        u.status = zvi::raise(site, ZV_ERR_PTP_CLOCK_DOMAIN_ID);
        return u;
    }
    const auto window = zvi::window(site, chip);
    if (!window) {
        u.status = window.status();
        return u;
    }
    u.block = *window + ZVI_HwBaseGet(ZVI_HW_BLOCK_PTP);
    u.index = unit - ZVI_PTP_UNIT_FIRST;
    return u;
}

bool ptp_divider_refused(ZV_U32 integer_divider, ZV_U32 fraction)
{
    return integer_divider == 0 || (integer_divider == 1 && fraction != 0);
}

} // namespace

extern "C" {

ZV_status ZVI_HwPTP1PPSWidthSet(ZV_U32 chip, ZV_U32 unit, ZV_U32 width)
{
    const PtpUnit u = ptp_unit(ZVI_SITE, chip, unit);
    if (ZV_ERROR_P(u.status))
        return u.status;
    if (width >= ZVI_PTP_1PPS_WIDTH_LIMIT)
        return ZVI_ERROR(ZV_ERR_PTP_1PPS_WIDTH_VAL);
    if (width == 0 || width == kHalfWidth) {
        (void)PpsWidth::read(u.block, u.index);
        PpsWidth::write(u.block, u.index, 0);
        return ZV_OK;
    }
    PpsWidth::write(u.block, u.index, width * 2 + 1);
    return ZV_OK;
}

ZV_status ZVI_HwPTPTSMatchMaskSet(ZV_U32 chip, ZV_U32 unit, ZV_U16 match_high, ZV_U32 match_middle,
                                  ZV_U32 match_low, ZV_U16 mask_high, ZV_U32 mask_middle, ZV_U32 mask_low)
{
    const PtpUnit u = ptp_unit(ZVI_SITE, chip, unit);
    if (ZV_ERROR_P(u.status))
        return u.status;
    MatchLow::write(u.block, u.index, match_low);
    MatchMiddle::write(u.block, u.index, match_middle);
    MatchHigh::write(u.block, u.index, match_high);
    MaskLow::write(u.block, u.index, mask_low);
    MaskMiddle::write(u.block, u.index, mask_middle);
    MaskHigh::write(u.block, u.index, mask_high);
    return ZV_OK;
}

ZV_status ZVI_HwPTPGlobalDCOClockSet(ZV_U32 chip, ZV_U32 unit, ZV_U32 clock_source, ZV_U32 dco_mode,
                                     ZV_U32 clock_mode, ZV_U16 integer_divider, ZV_U32 fraction,
                                     ZV_U16 parameter16, ZV_U32 parameter, ZV_U32 bypass)
{
    const PtpUnit u = ptp_unit(ZVI_SITE, chip, unit);
    if (ZV_ERROR_P(u.status))
        return u.status;
    if (bypass) {
        if (clock_source == ZVI_PTP_SOURCE_SYSTEM)
            return ZVI_ERROR(ZV_ERR_PTP_DCO_CANT_BYPASS_SYSTEM);
        integer_divider = 0;
        fraction = 0;
    } else if (ptp_divider_refused(integer_divider, fraction)) {
        return ZVI_ERROR(ZV_ERR_PTP_DCO_VALUE);
    }
    /* Invariant 2: the kept bits and the old enable stay; the rest is new. */
    const ZV_U32 old = DcoControl::read(u.block, u.index);
    const ZV_U32 control =
        DcoControl::put(old & (DcoControl::kept.mask() | DcoControl::enable.mask()),
                        DcoControl::integer_divider(integer_divider), DcoControl::clock_source(clock_source & 7u),
                        DcoControl::clock_mode(clock_mode & 7u), DcoControl::dco_mode2(dco_mode == kDcoMode2));
    DcoControl::write(u.block, u.index, control);
    DcoFraction::write(u.block, u.index, fraction);
    Parameter16::write(u.block, u.index, parameter16);
    Parameter::write(u.block, u.index, parameter / kParameterScale);
    DcoControl::write(u.block, u.index, DcoControl::put(control, DcoControl::enable(1)));
    return ZV_OK;
}

ZV_status ZVI_HwPTPDCODividerSet(ZV_U32 chip, ZV_U32 unit, ZV_U16 integer_divider, ZV_U32 fraction)
{
    const PtpUnit u = ptp_unit(ZVI_SITE, chip, unit);
    if (ZV_ERROR_P(u.status))
        return u.status;
    if (ptp_divider_refused(integer_divider, fraction))
        return ZVI_ERROR(ZV_ERR_PTP_DCO_VALUE);
    const ZV_U32 old = DcoControl::read(u.block, u.index);
    DcoControl::write(u.block, u.index, DcoControl::put(old, DcoControl::integer_divider(integer_divider)));
    DcoFraction::write(u.block, u.index, fraction);
    return ZV_OK;
}

ZV_status ZVI_HwPTPTimestampControl(ZV_U32 chip, ZV_U32 unit, ZV_U32 kind, ZV_U16 high, ZV_U32 middle,
                                    ZV_U32 low)
{
    const PtpUnit u = ptp_unit(ZVI_SITE, chip, unit);
    if (ZV_ERROR_P(u.status))
        return u.status;
    static constexpr ZV_U32 kCommand[] = {0, 3, 7, 1, 2}; /* by kind 1-4 */
    if (kind == 0 || kind >= sizeof kCommand / sizeof kCommand[0])
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND); /* invariant 3 */
    TsCommand::write(u.block, u.index, kCommand[kind]);
    TsHigh::write(u.block, u.index, high);
    TsMiddle::write(u.block, u.index, middle);
    TsLow::write(u.block, u.index, low);
    return ZV_OK;
}

ZV_status ZVI_HwPTPTimestampControlDone(ZV_U32 chip, ZV_U32 unit, ZV_U32 *done)
{
    const PtpUnit u = ptp_unit(ZVI_SITE, chip, unit);
    if (ZV_ERROR_P(u.status))
        return u.status;
    if (!done)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *done = TsStatus::done.read(u.block, u.index);
    return ZV_OK;
}

ZV_status ZVI_HwPTPTSRead(ZV_U32 chip, ZV_U32 unit, ZV_U16 *high, ZV_U32 *middle, ZV_U32 *low)
{
    const PtpUnit u = ptp_unit(ZVI_SITE, chip, unit);
    if (ZV_ERROR_P(u.status))
        return u.status;
    if (!high || !middle || !low)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *high = static_cast<ZV_U16>(CapHigh::read(u.block, u.index));
    *middle = CapMiddle::read(u.block, u.index);
    *low = CapLow::read(u.block, u.index);
    return ZV_OK;
}

} // extern "C"
