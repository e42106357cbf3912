/*
 * TDM-interface FIFO service of the system commit's resource allocation. The
 * TDM port module is not built yet: no Frame Relay device of option 1 asks
 * for a ring FIFO, so it answers ZV_OK without touching anything.
 */
#ifndef ZVI_TDI_ALLOC_H
#define ZVI_TDI_ALLOC_H

#include "core/memory/zvi_memory.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ring FIFOs of the Frame Relay devices of option 1 on TDM ports. */
ZV_status ZVI_FifoAllocTdmX3(ZV_U32 chip, ZVI_memory_map *mem);

#ifdef __cplusplus
}
#endif

#endif
