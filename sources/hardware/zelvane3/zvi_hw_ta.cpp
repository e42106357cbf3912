/*
 * Thread arbiter: the release step (the initialisation and commit of the
 * arbiter are built with the chip core's system init and commit).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_ta"
#include "core/zvi_status.h"

#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"

extern "C" {

ZV_status ZVI_TaDecommit(ZV_U32 chip)
{
    ZVI_register_base *rb = nullptr;
    if (ZV_status s = ZVI_RegistryRegisterBaseGet(1, &rb, chip); s != ZV_OK)
        return s;
    const uintptr_t regs = ZVI_TaRegBaseGet(rb->window);
    for (ZV_U32 w = 0; w < ZVI_TA_ORDER_WORDS; w++)
        ZVL_RegWrite32(regs + ZVI_TA_REG_ORDER + 4 * w, 0);
    return ZVI_RegistryRegisterBaseRelease(0, &rb);
}

} // extern "C"
