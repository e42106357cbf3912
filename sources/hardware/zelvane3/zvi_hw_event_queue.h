/*
 * Event queues and interrupt controller. So far: the bus-error report that
 * driver release keeps connected while the chips wind down.
 */
#ifndef ZVI_HW_EVENT_QUEUE_H
#define ZVI_HW_EVENT_QUEUE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bus-error handler (interrupt kind 8); chip and cause as the platform
   passes them. */
void ZVI_ReportEventBusError(ZV_U32 chip, ZV_U32 cause);

#ifdef __cplusplus
}
#endif

#endif
