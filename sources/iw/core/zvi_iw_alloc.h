/*
 * Interworking-core services of the system commit's resource allocation. The
 * interworking background, overflow, generic-processing and host-transmit
 * FIFO work is not built yet: no record asks for a TGU or FIFO, so each
 * answers ZV_OK without touching anything. (The host-transmit TGU itself is
 * ZVI_TguAllocIwHostTx of the chip core.)
 */
#ifndef ZVI_IW_ALLOC_H
#define ZVI_IW_ALLOC_H

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* TGUs of the interworking background tasks. */
ZV_status ZVI_TguAllocIwBkgnd(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem, ZVI_tgu_registry *tgu,
                              ZV_U32 *ctx, ZV_U32 phase);

/* FIFOs of the interworking background tasks. */
ZV_status ZVI_FifoAllocIwBkgnd(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem);

/* Background FIFOs of UPI ports in background mode. */
ZV_status ZVI_FifoAllocL2Bkgnd(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem);

/* The interworking overflow ring. */
ZV_status ZVI_FifoAllocIwOverflow(ZV_U32 chip, ZVI_resource_table *res);

/* FIFOs of the generic-processing background tasks. */
ZV_status ZVI_FifoAllocIwgpBkgnd(ZV_U32 chip, ZV_U32 *free_fifos);

/* The interworking engine's FIFOs on each memory bus. */
ZV_status ZVI_FifoAllocIw(ZV_U32 chip, ZV_U32 *free_fifos);

/* FIFOs of the interworking host-transmit channels. */
ZV_status ZVI_FifoAllocIwHostTx(ZV_U32 chip, ZV_U32 *free_fifos, ZVI_tgu_registry *tgu);

#ifdef __cplusplus
}
#endif

#endif
