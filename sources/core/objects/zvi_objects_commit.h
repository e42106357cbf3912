/*
 * System-commit hooks of the driver-object module.
 *
 * The object module is not built yet, so no port, device, channel, priority
 * queue or multi queue can have been created before the commit: each hook
 * has nothing to lay out and answers ZV_OK, except where its record from
 * system init is missing.
 */
#ifndef ZVI_OBJECTS_COMMIT_H
#define ZVI_OBJECTS_COMMIT_H

#include "core/zvi_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel tables of the chip: none while no port has channels. ZV_OK. */
ZV_status ZVI_SysChannelsCommit(ZV_U32 chip);
/* Queue pools of the chip's ports: none yet. ZV_OK. */
ZV_status ZVI_CreatePQPools(ZV_U32 chip, ZVI_registry_chip *block);
ZV_status ZVI_CreateMQPools(ZV_U32 chip, ZVI_resource_table *resources, ZVI_registry_chip *block);
/* Channel-block group offsets: no groups yet. ZV_OK. */
ZV_status ZVI_ChannelBlocksInit(ZVI_resource_table *resources, ZVI_registry_chip *block);
/* The host-command area.
   @return ZV_ERR_RESOURCE_ALLOCATION when the chip has no host-command record */
ZV_status ZVI_HostCmdCommit(ZV_U32 chip);
/* Ports and devices of the chip: none yet. ZV_OK. */
ZV_status ZVI_PortCommit(ZV_U32 chip);
ZV_status ZVI_DeviceCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
