/*
 * Ethernet hardware common helpers. So far: the device shutdown of driver
 * release.
 */
#ifndef ZVI_HW_ENET_COMMON_H
#define ZVI_HW_ENET_COMMON_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nothing to do on this chip. */
void ZVI_HwEnetDevicesDisable(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
