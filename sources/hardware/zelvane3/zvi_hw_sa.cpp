/*
 * Serial arbiter: the release steps.
 *
 * Until the serial arbiter and the agent arbiter are built, switching off
 * clears the agent arbiter's enable (general mode register) only; its rules
 * are left as they are, which no one reads while it is off.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_sa"
#include "core/zvi_status.h"

#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "zvl_access.h"

namespace {

uintptr_t gmr(const ZVI_register_base *rb) { return rb->window + ZVI_HwBaseGet(ZVI_HW_BLOCK_AA) + ZVI_AA_REG_GMR; }

} // namespace

extern "C" {

ZV_boolean ZVI_IsSaEnabled(ZV_U32 chip)
{
    ZVI_register_base *rb = nullptr;
    if (ZVI_RegistryRegisterBaseGet(1, &rb, chip) != ZV_OK)
        return 0;
    const bool enabled = (ZVL_RegRead32(gmr(rb)) & ZVI_AA_GMR_ENABLE) != 0;
    if (ZVI_RegistryRegisterBaseRelease(0, &rb) != ZV_OK)
        return 0;
    return enabled ? 1 : 0;
}

ZV_status ZVI_SaDecommit(ZV_U32 chip)
{
    ZVI_register_base *rb = nullptr;
    if (ZV_status s = ZVI_RegistryRegisterBaseGet(1, &rb, chip); s != ZV_OK)
        return s;
    ZVL_RegWrite32(gmr(rb), 0);
    return ZVI_RegistryRegisterBaseRelease(0, &rb);
}

} // extern "C"
