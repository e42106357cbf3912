/*
 * The chip's internal bus towards the packet engines. Nothing on this chip
 * needs programming here; the hooks exist for the callers that would.
 */
#ifndef ZVI_HW_ZELBUS_H
#define ZVI_HW_ZELBUS_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called after a FIFO's corruption protection is programmed; does nothing. */
void ZVI_HwZelbusZelcoreFunctionEnable(ZV_U32 chip);

/* The Zelbus state of the hardware-device record: nothing to set up or
   commit on this chip (the state is not written). ZV_OK. */
ZV_status ZVI_ZelbusInit(ZV_U32 chip, void **state);
ZV_status ZVI_ZelbusCommit(void *state);

#ifdef __cplusplus
}
#endif

#endif
