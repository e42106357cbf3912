/*
 * Ethernet FIFO service of the system commit's resource allocation. The
 * Ethernet port module is not built yet: no port asks for transmit-queue
 * FIFOs, so it answers ZV_OK without touching anything.
 */
#ifndef ZVI_ENET_ALLOC_H
#define ZVI_ENET_ALLOC_H

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Four transmit-queue FIFOs for each qualifying Ethernet port. */
ZV_status ZVI_EnetTqFifoAlloc(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem);

#ifdef __cplusplus
}
#endif

#endif
