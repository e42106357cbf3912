/*
 * The host-bus (Zelbus) reset of driver release.
 */
#ifndef ZVI_HW_DEVICE_RESET_H
#define ZVI_HW_DEVICE_RESET_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resets the host-bus interface blocks of a chip at driver release; only the
   register window's failure is returned. */
ZV_status ZVI_HwZelbusReset(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
