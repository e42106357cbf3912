/*
 * The transparent layer's buffer-descriptor pieces: the receive report hook
 * of transparent data units (type 10) and the rewrite of a whole ring's
 * control words.
 */
#ifndef ZVI_TRANS_BD_H
#define ZVI_TRANS_BD_H

#include "core/host_io/zvi_bd.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The row's hooks: slot 10 (transparent) of the receive report. */
extern const ZVI_bd_hooks ZVI_TransBdHooks;

/* A transparent buffer carries no frame status: nothing to report. */
ZV_status ZVI_RxBdReportTrans(const ZVI_bd_pair *last, ZV_data_unit *du);

/* Every descriptor of the ring (the pool's descriptors per ring): control
   word `value`, word 2 cleared; *offset = the bus address of descriptor 0,
   as the ring's create gave it. kind: ZVI_RING_RX or ZVI_RING_TX.
   @return ZV_ERR_NULL_PTR (no ring, pool or offset) */
ZV_status ZVI_IndRingUpdate(const ZVI_ind_ring *ring, ZV_U16 kind, const ZVI_npool *pool, ZV_U32 value,
                            ZV_U32 *offset);

#ifdef __cplusplus
}
#endif

#endif
