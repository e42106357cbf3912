/*
 * Event service and overrun report.
 *
 * The event queues are created at system init and commit; until those are
 * built no chip has an event queue, so there is nothing to serve.
 */
#define ZVI_SOURCE "../sources/core/events/zvi_event_service"
#include "core/zvi_status.h"

#include "core/events/zvi_event_service.h"
#include "core/zvi_registry.h"

extern "C" {

void ZVI_IntEventService(ZV_U32 chip, ZV_U32 cause)
{
    if (ZVI_RegistryLockDefer(ZVI_IntEventService, chip, cause))
        return;
}

void ZVI_ReportEventOverrun(ZV_U32 chip, ZV_U32 cause)
{
    if (ZVI_RegistryLockDefer(ZVI_ReportEventOverrun, chip, cause))
        return;
}

} // extern "C"
