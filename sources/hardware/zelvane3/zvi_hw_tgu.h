/*
 * Timing units (TGUs): the direct control-register helpers used at driver
 * release. A TGU t has its registers at window + 0x6200 + 32 t; its control
 * word is at + 8.
 */
#ifndef ZVI_HW_TGU_H
#define ZVI_HW_TGU_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_TGU_REG_CONTROL 0x8u
#define ZVI_TGU_ENABLE 0x80000000u

/* Number of timing units: 16. */
ZV_U32 ZVI_HwTguCount(void);

/* Control register of TGU t in a register window. */
uintptr_t ZVI_HwTguControlRegister(uintptr_t window, ZV_U32 t);

/* Clears the enable (bit 31) of the control word at `reg`. */
void ZVI_HwTguDisableDirect(uintptr_t reg);

/* Writes the whole control word at `reg`:
   enable << 31 | mode << 29 | flag << 28 | top << 24 | (zmm * 4 + 3) << 20 |
   source << 16 | entry << 8 | low.
   @return ZV_ERR_TGU_RMUX_BAD_ZMM_REQ_MODE for a source of 10-13 with a mode
           other than 2 (nothing written) */
ZV_status ZVI_HwTguThreadModeDirectSet(uintptr_t reg, ZV_U32 enable, ZV_U32 mode, ZV_U32 source, ZV_U32 flag,
                                       ZV_U32 zmm, ZV_U32 entry, ZV_U32 low, ZV_U32 top);

#ifdef __cplusplus
}
#endif

#endif
