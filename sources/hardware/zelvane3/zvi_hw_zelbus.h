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

#ifdef __cplusplus
}
#endif

#endif
