/*
 * System-init hooks of the queueing and scheduling module: the scheduler (89)
 * and the multi-queue scheduler (90).
 *
 * The scheduling module is not built yet: each hook installs its record,
 * cleared (no calendar wheels, scheduling units off), so
 * the resource allocation and the commit find them where they look.
 */
#ifndef ZVI_SCHED_INIT_H
#define ZVI_SCHED_INIT_H

#include "core/scheduler/zvi_sched_sa.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A calendar wheel of a scheduler. */
typedef struct ZVI_sched_wheel {
    struct ZVI_sched_wheel *next;
    ZV_U32 tgu;
    ZV_U32 brg;
    ZV_U8 slot_code[4];
} ZVI_sched_wheel;

/* The scheduler record (89) and the multi-queue scheduler record (90). It
   begins with the scheduler-node list that the serial arbiter walks
   (ZVI_sched_nodes of zvi_sched_sa.h). */
typedef struct ZVI_scheduler {
    ZVI_sched_nodes nodes;
    ZV_U32 asu_active;  /* 1: a scheduling unit is initialised */
    ZV_U32 psu_active;
    ZV_U32 enable;      /* multi-queue scheduler: enable flag */
    ZVI_sched_wheel *wheels;
} ZVI_scheduler;

/* @return ZV_OK, or ZV_ERR_SCHED_REG_ALLOC_FAILED without host memory */
ZV_status ZVI_SchedulerInitialize(ZV_U32 chip);
ZV_status ZVI_MqSchedulerInitialize(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
