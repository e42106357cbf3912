/*
 * ATM-adaptation service of the system commit's resource allocation. AAL2
 * switching is not built yet: nothing asks for a FIFO, so it answers ZV_OK
 * without touching anything.
 */
#ifndef ZVI_AAL_ALLOC_H
#define ZVI_AAL_ALLOC_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The AAL2-switching FIFOs. */
ZV_status ZVI_FifoAllocAal2Switch(ZV_U32 chip, ZV_U32 *free_fifos);

#ifdef __cplusplus
}
#endif

#endif
