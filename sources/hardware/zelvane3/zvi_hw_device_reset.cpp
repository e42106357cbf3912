/*
 * The host-bus reset of driver release.
 *
 * The reset quiesces what system init and commit started (engine modes, bus
 * monitors, TRSs). Until those are built, release has started nothing on the
 * chip, so there is nothing to reset beyond checking the register window.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_device"
#include "core/zvi_status.h"

#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_device_reset.h"

extern "C" {

ZV_status ZVI_HwZelbusReset(ZV_U32 chip)
{
    ZVI_register_base *rb = nullptr;
    if (ZV_status s = ZVI_RegistryRegisterBaseGet(1, &rb, chip); s != ZV_OK)
        return s;
    return ZVI_RegistryRegisterBaseRelease(0, &rb);
}

} // extern "C"
