/*
 * Event dispatch: one event-queue entry becomes a call of the application
 * callback registered for its class.
 *
 * The callback of a role depends on the path: the interrupt path (source 1)
 * and the polled path (any other source) have their own callback types.
 *
 *   class 0        class-0 callback (3 / 10) with (chip, word 0, word 1)
 *   class 1, 2, 5  status callback (2 / 9) with (0, word 0, 0)
 *   other classes  ZVI_IntDispatchObjectEvent: classes whose callback names
 *                  an object of the application (a channel, device, bundle,
 *                  bridging system, flow aggregation) or a module's handler
 *
 * Invariants:
 *  1. Word 0 is passed as read, valid bit included.
 *  2. The event-callback table is read without the lock, one atomic load per
 *     entry, afresh for every event; an empty entry drops the event silently.
 *  3. Nothing here allocates, locks or reports: it runs in signal context.
 */
#ifndef ZVI_EVENT_DISPATCH_H
#define ZVI_EVENT_DISPATCH_H

#include "zdrv_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DISPATCH_INTERRUPT 1u /* the service routine and the overrun recovery */
#define ZVI_DISPATCH_POLLED 2u

/* Event-callback types read by the dispatch and the overrun report. */
#define ZVI_EVENT_TYPE_STATUS_IRQ 2u
#define ZVI_EVENT_TYPE_CLASS0_IRQ 3u
#define ZVI_EVENT_TYPE_STATUS_POLL 9u
#define ZVI_EVENT_TYPE_CLASS0_POLL 10u
#define ZVI_EVENT_TYPE_OVERRUN 12u

/* The call shape of the event callbacks: (tag or chip, event word, data). */
typedef void (*ZVI_event_callback)(ZV_U32 who, ZV_U32 event, ZV_U32 data);

/* The registered callback of an event type 0-35 (NULL when none or beyond). */
ZVI_event_callback ZVI_EventCallbackGet(ZV_U32 type);

/* Decodes one entry (class in word 0 bits 29-24) and calls the callback of
   its class on the path of `source`. Returns 0; the result is not used. */
ZV_U32 ZVI_IntDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 source);

/* The classes that name an object of the application or a module's handler.
   Their decoding needs the records of the modules that create those objects;
   until those exist an entry of such a class is consumed without a call. */
ZV_U32 ZVI_IntDispatchObjectEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 source);

#ifdef __cplusplus
}
#endif

#endif
