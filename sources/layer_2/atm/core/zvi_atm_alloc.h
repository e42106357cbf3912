/*
 * ATM-core services of the system commit's resource allocation. OAM fault
 * management, reassembly time-outs and cell switching are not built yet:
 * nothing asks for a TGU or FIFO, so each answers ZV_OK without touching
 * anything.
 */
#ifndef ZVI_ATM_ALLOC_H
#define ZVI_ATM_ALLOC_H

#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The OAM fault-management TGU: phase 0 requests, phase 1 programs. */
ZV_status ZVI_OamFmTguAlloc(ZV_U32 chip, void *oam_fm, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg, ZV_U32 *ctx,
                            ZV_U32 phase);

/* Requests the reassembly time-out TGU. */
ZV_status ZVI_TguRasTimeoutAllocTGU(ZV_U32 chip, ZVI_tgu_registry *tgu, ZV_U32 *ctx);

/* Programs the reassembly time-out TGU. */
ZV_status ZVI_TguRasTimeoutInitTGU(ZV_U32 chip, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg, ZV_U32 ctx);

/* The ATM-switching FIFOs. */
ZV_status ZVI_FifoAllocAtmSwitch(ZV_U32 chip, ZV_U32 *free_fifos);

#ifdef __cplusplus
}
#endif

#endif
