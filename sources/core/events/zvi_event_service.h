/*
 * The handlers that the chip's event interrupts run (service and overrun).
 *
 * Both may run in a signal handler that interrupted a thread holding the
 * registry lock; they begin with ZVI_RegistryLockDefer (core/zvi_registry.h)
 * so that they then run right after that thread's release instead.
 */
#ifndef ZVI_EVENT_SERVICE_H
#define ZVI_EVENT_SERVICE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void ZVI_IntEventService(ZV_U32 chip, ZV_U32 cause);
void ZVI_ReportEventOverrun(ZV_U32 chip, ZV_U32 cause);

#ifdef __cplusplus
}
#endif

#endif
