/*
 * CESoP questions of the serial arbiter. Pseudowire emulation is not built
 * yet: clock recovery never runs in socket mode.
 */
#ifndef ZVI_PWE3_SA_H
#define ZVI_PWE3_SA_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* flag = 1 when CESoP clock recovery runs in socket-framer mode. */
ZV_status ZVI_RegistryIwModesCheckCesopClockRecSocketModeEnabled(ZV_U32 chip, ZV_U32 *flag);

#ifdef __cplusplus
}
#endif

#endif
