/*
 * System-commit hooks of the Ethernet module; see zvi_enet_commit.h.
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet_commit"
#include "core/zvi_status.h"

#include "core/zvi_registry.h"
#include "layer_1/enet/zvi_enet_commit.h"

extern "C" {

ZV_status ZVI_MiiMgmtCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_EthernetFinalCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_DeviceCommitZmux(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_HwEnetSgmiiAnWaModeGet(ZV_U32 chip, ZV_U8 *mode)
{
    (void)chip;
    if (!mode)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *mode = ZVI_SGMII_AN_WA_NONE;
    return ZV_OK;
}

void ZVI_HwZelwireSgmiiAnProceed(ZV_U32 chip, ZV_U32 cause)
{
    if (ZVI_RegistryLockDefer(ZVI_HwZelwireSgmiiAnProceed, chip, cause))
        return;
    /* No SGMII port is configured: nothing to proceed with. */
}

} // extern "C"
