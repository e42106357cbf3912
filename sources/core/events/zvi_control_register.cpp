/*
 * Callback registration: the eight debug slots (any time, no lock) and the
 * event-callback table of the registry (after driver init, under the lock).
 */
#define ZVI_SOURCE "../sources/core/events/zvi_control_register"
#include "core/zvi_status.h"
#include "zvl_platform.h"

namespace {

bool refused_event_type(ZV_callback_id type) { return type == 18 || type == 29 || type == 32; }

} // namespace

/* Event types live in the registry's event-callback table, which exists only
   between driver init and release. */
static ZV_status ZVI_EventCallbackStore(ZV_callback_id type, ZV_callback function)
{
    (void)type;
    (void)function;
    return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
}

extern "C" {

ZV_status ZV_ControlRegister(ZV_callback_id type, ZV_callback function)
{
    if (type >= ZV_CALLBACK_DEBUG_FIRST && type <= ZV_CALLBACK_DEBUG_LAST) {
        zvi_debug_registry.slot[type - ZV_CALLBACK_DEBUG_FIRST] = function;
        return ZV_OK;
    }
    if (type > ZV_CALLBACK_DEBUG_LAST || refused_event_type(type))
        return ZVI_ERROR(ZV_ERR_INVALID_EVENT);
    return ZVI_EventCallbackStore(type, function);
}

void ZVI_RegisterDebugCallbacks(void)
{
    struct Default {
        unsigned slot;
        ZV_callback callback;
    };
    /* The order in which empty slots receive their defaults. */
    static const Default defaults[] = {
        {5, reinterpret_cast<ZV_callback>(ZVL_TraceInitCallback)},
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
