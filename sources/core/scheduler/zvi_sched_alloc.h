/*
 * Scheduling, shaping and timing services that the system commit's resource
 * allocation calls. The scheduling module is not built yet: no calendar wheel
 * has rates to program, and no token thread, millisecond timer or software
 * time stamp exists to ask for a TGU, FIFO or pool, so each answers ZV_OK
 * without touching anything.
 */
#ifndef ZVI_SCHED_ALLOC_H
#define ZVI_SCHED_ALLOC_H

#include "core/memory/zvi_memory.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Programs the TGUs of the calendar wheels (which = 1 scheduler, 2 multi-queue). */
ZV_status ZVI_CwConfig(ZV_U32 chip, ZV_U32 which);

/* Files the millisecond timer's TGU request when the timer has clients. */
ZV_status ZVI_MillisecondTimerRequest(ZV_U32 chip, ZVI_memory_map *mem, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg,
                                      ZV_U32 *ctx);

/* Programs the millisecond timer's granted TGU. */
ZV_status ZVI_MillisecondTimerGrant(ZV_U32 chip, ZVI_memory_map *mem, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg,
                                    ZV_U32 *ctx);

/* The software time-stamp TGU: phase 0 requests, phase 1 programs. */
ZV_status ZVI_SwTimestampTguAlloc(ZV_U32 chip, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg, ZV_U32 *ctx, ZV_U32 phase);

/* The token thread's two TGUs: phase 0 requests, phase 1 records them. */
ZV_status ZVI_TguAllocTokenThread(ZV_U32 chip, ZVI_memory_map *mem, ZVI_tgu_registry *tgu, ZV_U32 *ctx, ZV_U32 phase);

/* One ZMM FIFO per token-thread TGU. */
ZV_status ZVI_FifoAllocTokenThreadFifo(ZV_U32 chip, ZVI_memory_map *mem);

/* The token pool's FIFO; free_fifos: free FIFOs per ZMM, lowered as taken. */
ZV_status ZVI_FifoAllocTokenThreadFbp(ZV_U32 chip, ZV_U32 *free_fifos);

/* Publishes the token-thread word and programs the token TGUs. */
ZV_status ZVI_CommitTokenThread(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
