/*
 * System-commit hooks of the driver-object module; see zvi_objects_commit.h.
 */
#define ZVI_SOURCE "../sources/core/objects/zvi_objects_commit"
#include "core/zvi_status.h"

#include "core/objects/zvi_objects_commit.h"

extern "C" {

ZV_status ZVI_SysChannelsCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_CreatePQPools(ZV_U32 chip, ZVI_registry_chip *block)
{
    (void)chip;
    (void)block;
    return ZV_OK;
}

ZV_status ZVI_CreateMQPools(ZV_U32 chip, ZVI_resource_table *resources, ZVI_registry_chip *block)
{
    (void)chip;
    (void)resources;
    (void)block;
    return ZV_OK;
}

ZV_status ZVI_ChannelBlocksInit(ZVI_resource_table *resources, ZVI_registry_chip *block)
{
    (void)resources;
    (void)block;
    return ZV_OK;
}

ZV_status ZVI_HostCmdCommit(ZV_U32 chip)
{
    if (!ZVI_RegistryHostCmd(chip))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return ZV_OK;
}

ZV_status ZVI_PortCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_DeviceCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

} // extern "C"
