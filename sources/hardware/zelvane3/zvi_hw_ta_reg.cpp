/*
 * Register accessors of the thread arbiter.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_ta_reg"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"

extern "C" {

uintptr_t ZVI_TaRegBaseGet(uintptr_t window) { return window + ZVI_HW_TA_OFFSET; }

ZV_boolean ZVI_TaIsTsEnable(uintptr_t regs)
{
    return (ZVL_RegRead32(regs + ZVI_TA_REG_TS_PRESCALER) & ZVI_TA_TS_STOP) ? 0 : 1;
}

} // extern "C"
