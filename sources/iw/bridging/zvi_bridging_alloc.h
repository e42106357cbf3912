/*
 * Bridging services of the system commit's resource allocation. Back pressure
 * and the interworking log module are not built yet: nothing asks for a TGU
 * or FIFO, so each answers ZV_OK without touching anything.
 */
#ifndef ZVI_BRIDGING_ALLOC_H
#define ZVI_BRIDGING_ALLOC_H

#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Requests the back-pressure TGU. */
ZV_status ZVI_TguBPressureAllocTGU(ZV_U32 chip, ZVI_tgu_registry *tgu, ZV_U32 *ctx);

/* Programs the back-pressure TGU. */
ZV_status ZVI_TguBPressureInitTGU(ZV_U32 chip, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg, ZV_U32 ctx);

/* FIFO and buffers of the interworking log module. */
ZV_status ZVI_FifoAllocLogIw(ZV_U32 chip, ZV_U32 *free_fifos);

#ifdef __cplusplus
}
#endif

#endif
