/*
 * ZV_PollEvents: the application drains one polled event queue itself.
 *
 * The drain runs under the registry lock, so the polled callbacks run with it
 * held. The lock is not re-entrant: a driver call from such a callback that
 * needs it is refused at once with ZV_ERR_LOCK (core/zvi_registry_lock.cpp),
 * and a service interrupt arriving on this thread is served right after the
 * release. A polled queue has this call as its only consumer; current is
 * written once, after the loop.
 */
#define ZVI_SOURCE "../sources/core/events/zvi_event_poll"
#include "core/zvi_status.h"

#include "core/events/zvi_event_dispatch.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "zdrv_events.h"

namespace {

using namespace zvi::event_queue;

/* Takes and dispatches up to max valid entries from the queue's current one
   (polled path); answers how many. */
ZV_U32 drain(ZV_U32 chip, ZVI_event_queue &queue, uintptr_t offset, ZV_U32 max)
{
    const Ring ring(queue);
    if (!ring.holds(queue.current))
        return 0;
    ZV_U32 address = queue.current;
    ZV_U32 taken = 0;
    ZV_U32 w0 = 0, w1 = 0;
    while (taken < max && take(address + offset, w0, w1)) {
        (void)ZVI_IntDispatchEvent(chip, w0, w1, ZVI_DISPATCH_POLLED);
        address = ring.next(address);
        taken++;
    }
    queue.current = address;
    return taken;
}

} // namespace

extern "C" {

ZV_status ZV_PollEvents(ZV_U32 chip, ZV_U8 queue, ZV_U32 max_events)
{
    if (queue >= ZVI_EVENT_QUEUES)
        return ZVI_ERROR(ZV_ERR_BAD_QUEUE_ID);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip);
    if (!call)
        return call.status();
    const zvi::ChipContext &c = call.chip();
    if (!(c.resources().chip_state & 1u))
        return ZVI_ERROR(ZV_ERR_ZELVANE_UNINITIALIZED);
    ZVI_event_queue *records = c.find<zvi::slot::InterruptQueue>();
    if (!records)
        return ZVI_ERROR(ZV_ERR_INT_QUEUE_NOT_INITIALIZED);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map || ZVI_MemoryVbankOfVirtualBus(map, ZVI_EVENT_QUEUE_VBUS) == 0)
        return ZVI_ERROR(ZV_ERR_INT_QUEUE_INVALID_VBANK);
    ZVI_event_queue &q = records[queue];
    if (q.mode != ZVI_EVENT_QUEUE_MODE_POLLED)
        return ZVI_ERROR(ZV_ERR_QUEUE_NOT_POLLED);
    const ZV_U32 dispatched = drain(chip, q, ZVI_MemoryOffsetOfVirtualBus(map, ZVI_EVENT_QUEUE_VBUS), max_events);
    call.release();
    if (dispatched == 0)
        return ZVI_ERROR(ZV_ERR_EVENT_QUEUE_EMPTY);
    return ZV_OK;
}

} // extern "C"
