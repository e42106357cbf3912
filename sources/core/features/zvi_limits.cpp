// Answers limit queries by kind from constants, hardware counts, capability reads or a feature
// test. The image limit comes from matching the code-memory size against a small table, and the
// TDI line count is the same value as the virtual TDI base. Results go through the caller's
// pointer, and the returned status tells whether they are usable.
#define ZVI_SOURCE "../sources/core/features/zvi_limits"
#include "core/zvi_status.h"

#include "core/features/zvi_limits.h"

#include "core/zvi_capability.h"
#include "core/features/zvi_dps.h"
#include "hardware/zelvane3/zvi_hw_debug.h"

namespace {

constexpr ZV_U32 kFeatureExtendedTpt = 66;

/* Largest program image, in words, for each code-memory size. */
struct ImageLimit {
    // Wider than the limit beside it, since 0x10000 does not fit in 16 bits.
    ZV_U32 code_memory;
    ZV_U16 image;
};
// Matched by equality, so row order does not matter and a size between two rows is refused rather
// than rounded.
constexpr ImageLimit kImageLimits[] = {
    {0xC000, 0xB800},   /* 49,152 -> 47,104 */
    {0x10000, 0xEE00},  /* 65,536 -> 60,928 */
    {0x8000, 0x8000},   /* 32,768 -> 32,768 */
};

} // namespace

extern "C" {

static ZV_status ZVI_LimitDpsImage(ZV_U32 chip, ZV_U16 *value)
{
    *value = 0;
    ZV_U32 size = 0;
    ZV_status status = ZVI_CapabilityRead(chip, ZVI_CAP_RAM_LIMIT, &size);
    if (ZV_ERROR_P(status))
        return status;
    for (const ImageLimit &l : kImageLimits) {
        if (l.code_memory == size) {
            *value = l.image;
            return ZV_OK;
        }
    }
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_Limits(ZV_U32 chip, ZV_U32 kind, ZV_U16 *value)
{
    switch (kind) {
    case ZVI_LIMIT_ENET_PORTS:
        *value = static_cast<ZV_U16>(ZVI_HwEnetMaxNumGet());
        return ZV_OK;
    case ZVI_LIMIT_XGI_PORTS:
        *value = static_cast<ZV_U16>(ZVI_HwXgiMaxNumGet());
        return ZV_OK;
    case ZVI_LIMIT_UPI_PHYS:
        *value = 128;
        return ZV_OK;
    case ZVI_LIMIT_TDI_PORTS:
        return ZVI_VirtualTdiBase(chip, value);
    case ZVI_LIMIT_4:
        *value = 32;
        return ZV_OK;
    // A failed read leaves *value as it was, unlike the image limit, which zeroes it first.
    case ZVI_LIMIT_ZELHIVES: {
        ZV_U32 groups = 0;
        ZV_status status = ZVI_CapabilityRead(chip, ZVI_CAP_ZELHIVE_LIMIT, &groups);
        if (ZV_ERROR_P(status))
            return status;
        *value = static_cast<ZV_U16>(groups);
        return ZV_OK;
    }
    case ZVI_LIMIT_DPS_IMAGE:
        return ZVI_LimitDpsImage(chip, value);
    default:
        return ZVI_ERROR(ZV_ERR_LIMITS);
    }
}

/* The TPT mode check of the scheduler answers exactly this feature test. */
static ZV_U32 extended_tpt_mode(ZV_U32 chip)
{
    // Both base functions use the answer only as zero or nonzero.
    return ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureExtendedTpt);
}

ZV_status ZVI_VirtualUpiBase(ZV_U32 chip, ZV_U16 *base)
{
    *base = extended_tpt_mode(chip) ? 128 : 64;
    return ZV_OK;
}

ZV_status ZVI_VirtualTdiBase(ZV_U32 chip, ZV_U16 *base)
{
    *base = extended_tpt_mode(chip) ? 16 : 8;
    return ZV_OK;
}

} // extern "C"
