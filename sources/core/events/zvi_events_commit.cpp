/*
 * Interrupt-line wrappers; see zvi_events_commit.h.
 */
#include "core/events/zvi_events_commit.h"

#include "zvl_platform.h"

extern "C" {

void ZVI_IntServiceWrapper(void)
{
    // The slot is read once, so the pointer tested is the one called; a null slot does nothing.
    if (ZVL_int_callback handler = zdrv_callback_ptrs[ZVL_INT_SERVICE])
        handler(0, ZVL_BspServiceMask());
}

void ZVI_IntOverrunWrapper(void)
{
    // Does not depend on the service slot; either may be empty.
    if (ZVL_int_callback handler = zdrv_callback_ptrs[ZVL_INT_OVERRUN])
        handler(0, ZVL_BspOverrunMask());
}

} // extern "C"
