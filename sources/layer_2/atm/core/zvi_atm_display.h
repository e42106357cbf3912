/*
 * Displays of ATM channels and devices (the PM tables' are in zvi_atm.h).
 */
#ifndef ZVI_ATM_DISPLAY_H
#define ZVI_ATM_DISPLAY_H

#include "layer_2/atm/core/zvi_atm_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "Vpi", and "Vci" or "ZV_ATMCH_VP" for a VP-level channel of protocol 0, 14 or 18. */
void ZVI_AtmChannelDisplay(ZV_U32 level, ZV_U32 vpi, ZV_U32 vci, ZV_U32 protocol);
/* "Number of VP-VC blocks", then each block's VPI and VCI range. */
void ZVI_AtmVpVcBlockDisplay(const ZVI_atm_device *device, ZV_U32 level);

#ifdef __cplusplus
}
#endif

#endif
