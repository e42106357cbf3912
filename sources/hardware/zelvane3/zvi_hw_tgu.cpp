/*
 * Timing units: direct control-register helpers.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_tgu"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zvl_access.h"

namespace {

/* The control word's fields, once. */
constexpr zvl::Field kEnable{0, 31, 1};
constexpr zvl::Field kMode{0, 29, 2};
constexpr zvl::Field kFlag{0, 28, 1};
constexpr zvl::Field kTop{0, 24, 4};
constexpr zvl::Field kZmm{0, 20, 4};
constexpr zvl::Field kSource{0, 16, 4};
constexpr zvl::Field kEntry{0, 8, 8};
constexpr zvl::Field kLow{0, 0, 8};

constexpr ZV_U32 kZmmSourceFirst = 10, kZmmSourceLast = 13, kZmmRequestMode = 2;

} // namespace

extern "C" {

ZV_U32 ZVI_HwTguCount(void) { return 16; }

uintptr_t ZVI_HwTguControlRegister(uintptr_t window, ZV_U32 t)
{
    return window + ZVI_HW_TGU_OFFSET + ZVI_HW_TGU_STRIDE * t + ZVI_TGU_REG_CONTROL;
}

void ZVI_HwTguDisableDirect(uintptr_t reg) { ZVL_RegWrite32(reg, ZVL_RegRead32(reg) & ~ZVI_TGU_ENABLE); }

ZV_status ZVI_HwTguThreadModeDirectSet(uintptr_t reg, ZV_U32 enable, ZV_U32 mode, ZV_U32 source, ZV_U32 flag,
                                       ZV_U32 zmm, ZV_U32 entry, ZV_U32 low, ZV_U32 top)
{
    if (source >= kZmmSourceFirst && source <= kZmmSourceLast && mode != kZmmRequestMode)
        return ZVI_ERROR(ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE);
    ZV_U32 w = 0;
    w = kEnable.put(w, enable);
    w = kMode.put(w, mode);
    w = kFlag.put(w, flag);
    w = kTop.put(w, top);
    w = kZmm.put(w, zmm * 4 + 3);
    w = kSource.put(w, source);
    w = kEntry.put(w, entry);
    w = kLow.put(w, low);
    ZVL_RegWrite32(reg, w);
    return ZV_OK;
}

} // extern "C"
