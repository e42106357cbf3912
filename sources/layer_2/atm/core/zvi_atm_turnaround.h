/*
 * ATM turnaround (see zvi_atm_turnaround.cpp): the commit of its table, the
 * per-channel and chip-wide modes and the reset of a deleted channel's entry.
 */
#ifndef ZVI_ATM_TURNAROUND_H
#define ZVI_ATM_TURNAROUND_H

#include "zdrv_atm_core.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry a receive channel when turnaround is on (nothing otherwise).
   @return ZV_ERR_ATM_TACNT_ALLOCATION */
ZV_status ZVI_AtmTurnaroundCommit(ZV_U32 chip, ZV_U32 rx_channels);
/* The channel's entry back to {0, 0xFFFF, 0}. */
ZV_status ZVI_AtmTurnaroundDelete(ZV_U32 chip, ZV_U32 index);
/* @return ZV_ERR_HANDLE, ZV_ERR_ZELVANE, ZV_ERR_FEATURE_UNINITIALIZED,
           ZV_ERR_NULL_PTR, ZV_ERR_CHANNEL, ZV_ERR_NO_ATM_TURNAROUND_CHANNEL */
ZV_status ZVI_AtmTurnaroundMode(ZV_handle channel, const ZV_atm_turnaround *request, ZV_U32 enable);
/* @return ZV_ERR_ZELVANE, ZV_ERR_FEATURE_UNINITIALIZED, ZV_ERR_ZDRV before the global block */
ZV_status ZVI_AtmTurnaroundGlobalMode(ZV_U32 chip, ZV_U32 enable);

#ifdef __cplusplus
}
#endif

#endif
