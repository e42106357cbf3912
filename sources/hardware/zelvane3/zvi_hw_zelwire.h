/*
 * Zelwire MAC hardware. So far: the polling-address step of driver release.
 */
#ifndef ZVI_HW_ZELWIRE_H
#define ZVI_HW_ZELWIRE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nothing to do on this chip. */
void ZVI_HwEnetPollingAddressesClear(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
