/*
 * Event dispatch: one event-queue entry becomes a call of the application
 * callback (or the module handler) its class names.
 *
 * The callback of a role depends on the path: the interrupt path (source 1)
 * and the polled path (any other source) have their own callback types.
 *
 *   role                          interrupt  polled
 *   RX  receive indication            0         7
 *   TX  transmit indication           1         8
 *   ST  status, unexpected events     2         9
 *   GEN class-0 events                3        10
 *   BS  bridging-system events        6        11
 *   BND multilink PPP bundles        13        14
 *   C14 class-14 events              28        29 (never registered)
 *   HC  header-compression contexts  17        18 (never registered)
 *   B31 class 48 with bit 13         31        none
 *
 * Word 0 of an entry: bits 29-24 the class, 23-16 the serial number s of the
 * port side that raised it, 15-0 flags; word 1: bits 31-16 the object number
 * n, 15-0 a value k. Per-object callbacks take (tag, word 0, data), the tag
 * the application gave the object (a channel's tag is word 0 of its slot in
 * the channel block); chip-level ones (chip, word 0, data). The class table
 * is the dispatcher's own (zvi_event_dispatch.cpp); the objects of modules
 * not in the core are reached through the module table's event positions
 * (core/system/zvi_modules.h).
 *
 * Invariants:
 *  1. Word 0 is passed as read, valid bit included.
 *  2. The event-callback table is read without the lock, one atomic load per
 *     entry, afresh for every event and once for it, when its dispatch
 *     begins: a callback that changes the table changes the next event's
 *     calls, not those left of its own; an empty entry drops the event
 *     silently.
 *  3. Nothing here allocates or locks: it runs in signal context (or under
 *     the polling caller's lock).
 *  4. Every index taken from an entry is bounded before it reaches a table:
 *     n by its channel group's record count (and the block's), a serial or
 *     port by its lookup, whose failure ends the dispatch without a call.
 *  5. A pending-completion count at 0 stays 0: the completion callback is
 *     then called for every completion event.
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
#define ZVI_EVENT_TYPE_RX_IRQ 0u
#define ZVI_EVENT_TYPE_TX_IRQ 1u
#define ZVI_EVENT_TYPE_STATUS_IRQ 2u
#define ZVI_EVENT_TYPE_CLASS0_IRQ 3u
#define ZVI_EVENT_TYPE_BRIDGING_IRQ 6u
#define ZVI_EVENT_TYPE_RX_POLL 7u
#define ZVI_EVENT_TYPE_TX_POLL 8u
#define ZVI_EVENT_TYPE_STATUS_POLL 9u
#define ZVI_EVENT_TYPE_CLASS0_POLL 10u
#define ZVI_EVENT_TYPE_BRIDGING_POLL 11u
#define ZVI_EVENT_TYPE_OVERRUN 12u
#define ZVI_EVENT_TYPE_BUNDLE_IRQ 13u
#define ZVI_EVENT_TYPE_BUNDLE_POLL 14u
#define ZVI_EVENT_TYPE_CLASS25_RX 15u
#define ZVI_EVENT_TYPE_CLASS25_CHIP 16u
#define ZVI_EVENT_TYPE_HC_IRQ 17u
#define ZVI_EVENT_TYPE_HC_POLL 18u
#define ZVI_EVENT_TYPE_TX_COMPLETE 19u
#define ZVI_EVENT_TYPE_FA_55 20u
#define ZVI_EVENT_TYPE_CLOCK_REC 21u
#define ZVI_EVENT_TYPE_BFD 22u
#define ZVI_EVENT_TYPE_FA_59 23u
#define ZVI_EVENT_TYPE_FA_63 24u
#define ZVI_EVENT_TYPE_OAM_12 25u
#define ZVI_EVENT_TYPE_OAM_11 26u
#define ZVI_EVENT_TYPE_MESSAGE_QUEUE 27u
#define ZVI_EVENT_TYPE_CLASS14_IRQ 28u
#define ZVI_EVENT_TYPE_CLASS14_POLL 29u
#define ZVI_EVENT_TYPE_FA_62 30u
#define ZVI_EVENT_TYPE_B31_IRQ 31u

/* The call shapes of the event callbacks: (tag or chip, event word, data),
   and the four-word shape of the flow-aggregation events. */
typedef void (*ZVI_event_callback)(ZV_U32 who, ZV_U32 event, ZV_U32 data);
typedef void (*ZVI_event_callback4)(ZV_U32 who, ZV_U32 a, ZV_U32 b, ZV_U32 c);

/* The registered callback of an event type 0-35 (NULL when none or beyond). */
ZVI_event_callback ZVI_EventCallbackGet(ZV_U32 type);

/* Decodes one entry and calls at most one callback or module handler (class
   48 up to three) on the path of `source`. Returns 0; the result is not used. */
ZV_U32 ZVI_IntDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 source);

/* Board-support entries: one entry the board software read from its own
   queue, dispatched on the interrupt path; the overrun of queue 0. */
void ZVI_IntDispatchBspQueueEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1);
void ZVI_IntDispatchBspQueueOverrun(ZV_U32 chip);
/* Nothing to simulate on this platform. */
void ZVI_SimulateInterrupts(void);

#ifdef __cplusplus
}
#endif

#endif
