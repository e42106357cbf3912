/*
 * System-init hooks of the queueing and scheduling module: the engine
 * time-stamp record (resource entry 59) and the TPT record (85), installed
 * cleared (time-stamp source 0, no table); the scheduler records (89, 90)
 * are core/scheduler/zvi_sched.h's.
 */
#ifndef ZVI_SCHED_INIT_H
#define ZVI_SCHED_INIT_H

#include "core/scheduler/zvi_sched.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The engine time-stamp record: its first word is the source selector. */
typedef struct ZVI_zc_ts_record {
    ZV_U32 source;
    ZV_U32 word[3];
} ZVI_zc_ts_record;

/* The TPT record (85). */
typedef struct ZVI_tpt_record {
    ZV_U32 table;   /* bus address of the TPT, 0 until commit */
    ZV_U32 entries;
} ZVI_tpt_record;

/* @return ZV_OK, or ZV_ERR_RESOURCE_ALLOCATION without host memory */
ZV_status ZVI_ZelcoreTsInit(ZV_U32 chip);
/* @return ZV_OK, or ZV_ERR_RESOURCE_ALLOCATION without host memory */
ZV_status ZVI_TptInitialize(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
