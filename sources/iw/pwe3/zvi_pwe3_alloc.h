/*
 * iTDM services of the system commit's resource allocation. iTDM
 * interworking is not built yet: nothing asks for a TGU or FIFO, so each
 * answers ZV_OK without touching anything.
 */
#ifndef ZVI_PWE3_ALLOC_H
#define ZVI_PWE3_ALLOC_H

#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The iTDM FIFOs. */
ZV_status ZVI_FifoAllocItdm(ZV_U32 chip);

/* The iTDM receive TGU. */
ZV_status ZVI_TguAllocItdm(ZV_U32 chip, ZVI_resource_table *res, ZVI_tgu_registry *tgu, ZV_U32 *ctx, ZV_U32 phase);

#ifdef __cplusplus
}
#endif

#endif
