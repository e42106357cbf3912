// Ethernet hardware services. Here: the SED query.
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_enet"
#include "hardware/zelvane3/zvi_hw_enet.h"

#include "core/zvi_registry.h"
#include "core/zvi_status.h"

extern "C" ZV_status ZVI_SedIsEnabled(ZV_U32 chip, ZV_U32 *enabled)
{
    /* The answer is recorded at driver init: before it there is none. */
    if (!ZVI_RegistryGlobalLockGet() || ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* Only chip 0's Ethernet can be the operating system's. */
    *enabled = (chip == 0 && ZVI_RegistryGlobalLockOsEnetUsage() == 1) ? 1 : 0;
    return ZV_OK;
}

extern "C" ZV_U32 ZVI_HwEnetMultiClassMaxNumGet(void) { return 256; }
