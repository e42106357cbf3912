/*
 * The host-command area of the system commit: the parameter and DMA blocks
 * of the host-command record that system init installed. The commits of the
 * driver objects themselves (channels, queue pools, ports, devices) are
 * positions of the module table (core/system/zvi_modules.h).
 */
#ifndef ZVI_OBJECTS_COMMIT_H
#define ZVI_OBJECTS_COMMIT_H

#include "core/zvi_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host-command area: parameter block, DMA block and the Ethernet
   host-command mailbox.
   @return ZV_ERR_RESOURCE_ALLOCATION when the chip has no host-command record
           or chip memory for any of the blocks */
ZV_status ZVI_HostCmdCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
