/*
 * Serial and agent allocation at system commit: AA entries, profiles and CFU
 * entries for every created port and device.
 */
#ifndef ZVI_HW_SA_ALLOC_H
#define ZVI_HW_SA_ALLOC_H

#include "core/zvi_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called by the resource allocation with the chip's resource table. */
ZV_status ZVI_AllocSa(ZV_U32 chip, ZVI_resource_table *entries);

#ifdef __cplusplus
}
#endif

#endif
