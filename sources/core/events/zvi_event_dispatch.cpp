/*
 * Event dispatch (the class table and invariants are in zvi_event_dispatch.h).
 */
#include "core/events/zvi_event_dispatch.h"

#include <atomic>

#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"

namespace {

/* The callback types that stand for each role on one path. */
struct PathTypes {
    ZV_U32 status;
    ZV_U32 class0;
};

constexpr PathTypes kInterruptPath{ZVI_EVENT_TYPE_STATUS_IRQ, ZVI_EVENT_TYPE_CLASS0_IRQ};
constexpr PathTypes kPolledPath{ZVI_EVENT_TYPE_STATUS_POLL, ZVI_EVENT_TYPE_CLASS0_POLL};

void call(ZV_U32 type, ZV_U32 who, ZV_U32 event, ZV_U32 data)
{
    if (ZVI_event_callback callback = ZVI_EventCallbackGet(type))
        callback(who, event, data);
}

} // namespace

extern "C" {

ZVI_event_callback ZVI_EventCallbackGet(ZV_U32 type)
{
    if (type >= ZVI_EVENT_CALLBACKS)
        return nullptr;
    ZV_callback &entry = ZVI_RegistryGlobalLockGet()->event_callbacks[type];
    return reinterpret_cast<ZVI_event_callback>(std::atomic_ref<ZV_callback>(entry).load(std::memory_order_acquire));
}

ZV_U32 ZVI_IntDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 source)
{
    const PathTypes &path = source == ZVI_DISPATCH_INTERRUPT ? kInterruptPath : kPolledPath;
    switch (zvi::event_queue::kClass.get(word0)) {
    case 0:
        call(path.class0, chip, word0, word1);
        return 0;
    case 1:
    case 2:
    case 5:
        call(path.status, 0, word0, 0);
        return 0;
    default:
        return ZVI_IntDispatchObjectEvent(chip, word0, word1, source);
    }
}

ZV_U32 ZVI_IntDispatchObjectEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 source)
{
    (void)chip;
    (void)word0;
    (void)word1;
    (void)source;
    return 0;
}

} // extern "C"
