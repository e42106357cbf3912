/*
 * Header-compression services of the system commit's resource allocation.
 * IP reassembly and PDCP are not built yet: no context pool or PDCP system
 * exists, so each answers ZV_OK without touching anything.
 */
#ifndef ZVI_PDCP_ALLOC_H
#define ZVI_PDCP_ALLOC_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FIFOs of the IP reassembly contexts. */
ZV_status ZVI_FifoAllocIwIpDefragContexts(ZV_U32 chip, ZV_U32 *free_fifos);

/* The PDCP free-buffer pools. */
ZV_status ZVI_AllocPdcpFbps(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
