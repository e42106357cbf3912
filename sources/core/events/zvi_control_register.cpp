/*
 * Callback registration: the eight debug slots (any time, no lock) and the
 * event-callback table of the registry (after driver init, under the lock);
 * the switch of the firmware's transmit-completion events.
 *
 * Invariants:
 *  1. Debug slots are single-word stores, made without the lock in any state.
 *  2. An event callback is stored only while a driver is initialised (not
 *     after a failed commit), under the registry lock; the dispatcher reads
 *     the table without the lock, so each entry is one atomic word store.
 */
#define ZVI_SOURCE "../sources/core/events/zvi_control_register"
#include "core/zvi_status.h"

#include <atomic>

#include "core/features/zvi_dps_global.h"
#include "core/zvi_registry.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_registry_call.h"
#include "zdrv_events.h"
#include "zvl_platform.h"

namespace {

bool refused_event_type(ZV_callback_id type) { return type == 18 || type == 29 || type == 32; }

void store(ZV_callback &entry, ZV_callback function)
{
    std::atomic_ref<ZV_callback>(entry).store(function, std::memory_order_release);
}

} // namespace

extern "C" {

ZV_status ZV_ControlRegister(ZV_callback_id type, ZV_callback function)
{
    if (type >= ZV_CALLBACK_DEBUG_FIRST && type <= ZV_CALLBACK_DEBUG_LAST) {
        zvi_debug_registry.slot[type - ZV_CALLBACK_DEBUG_FIRST] = function;
        return ZV_OK;
    }
    /* The state is checked before the type: before driver init every event
       type is refused as out of state. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    if (type > ZV_CALLBACK_DEBUG_LAST || refused_event_type(type))
        return ZVI_ERROR(ZV_ERR_INVALID_EVENT);
    store(call.registry().event_callbacks[type], function);
    return ZV_OK;
}

ZV_status ZV_ControlEvents(ZV_U32 chip, ZV_U32 event, ZV_U32 selector, ZV_U32 action)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    if (event != ZV_EVENT_TX_COMPLETION)
        return ZVI_ERROR(ZV_ERR_INVALID_EVENT);
    return ZVI_DpsConfigureEvents(chip, selector, action);
}

ZV_status ZVI_EventCallBackInitialize(ZVI_registry *registry)
{
    for (ZV_U32 t = 0; t < ZVI_EVENT_CALLBACKS_CLEARED; t++)
        store(registry->event_callbacks[t], nullptr);
    return ZV_OK;
}

ZV_status ZVI_IwBridgeCallBackInitialize(ZVI_registry *registry)
{
    for (ZV_U32 t = ZVI_EVENT_CALLBACKS_CLEARED; t < ZVI_EVENT_CALLBACKS; t++)
        store(registry->event_callbacks[t], nullptr);
    return ZV_OK;
}

ZV_U32 ZVI_TraceInitDefault(ZV_U32 chip)
{
    /* The utility library's default when it is part of the driver (its row
       serves the position); the platform's callback otherwise. */
    return zvi::module_call<&ZVI_display_ops::trace_init>([chip] { return ZV_status{ZVL_TraceInitCallback(chip)}; },
                                                         chip);
}

void ZVI_RegisterDebugCallbacks(void)
{
    struct Default {
        unsigned slot;
        ZV_callback callback;
    };
    /* The order in which empty slots receive their defaults. */
    static const Default defaults[] = {
        {5, reinterpret_cast<ZV_callback>(ZVI_TraceInitDefault)},
        {0, reinterpret_cast<ZV_callback>(ZVL_FileLineErrorCallback)},
        {3, reinterpret_cast<ZV_callback>(ZVL_MessageLogCallback)},
        {2, reinterpret_cast<ZV_callback>(ZVL_AllocationCallback)},
        {1, reinterpret_cast<ZV_callback>(ZVL_CallTraceCallback)},
        {6, reinterpret_cast<ZV_callback>(ZVL_DebugAreaCallback)},
    };
    for (const Default &d : defaults)
        if (!zvi_debug_registry.slot[d.slot])
            zvi_debug_registry.slot[d.slot] = d.callback;
}

} // extern "C"
