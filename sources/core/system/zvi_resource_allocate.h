/*
 * Hardware resource allocation at system commit: TGU/BRG requests, grants and
 * programming, ZMM FIFOs, then the serial-arbiter resources, once per chip.
 */
#ifndef ZVI_RESOURCE_ALLOCATE_H
#define ZVI_RESOURCE_ALLOCATE_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called by the system commit once per initialised chip, lock held. */
ZV_status ZVI_HwResourceAllocate(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
