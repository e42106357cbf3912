/*
 * Events: the firmware's reports reach the application's callbacks, by
 * interrupt (the callbacks run in the signal handler, without the driver's
 * lock) or by polling (ZV_PollEvents: the callbacks run in its caller, with
 * the driver's lock held).
 *
 * The callbacks are registered with ZV_ControlRegister by type. Per-object
 * callbacks take (tag, event word, data): the tag is the one the application
 * gave the object, or 0 / 0xFFFFFFFF where no object is known; chip-level
 * ones take (chip, event word, data). The event word is the entry's word 0
 * as the firmware wrote it (bit 31 set).
 *
 * A polled callback runs while ZV_PollEvents holds the driver's lock, which
 * is not re-entrant: a driver call made from it that needs the lock fails at
 * once with ZV_ERR_LOCK.
 */
#ifndef ZDRV_EVENTS_H
#define ZDRV_EVENTS_H

#include "zdrv_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callback types of the event table (ZV_ControlRegister). */
enum {
    ZV_EVENT_RX_IRQ = 0,          /* receive indication, interrupt path */
    ZV_EVENT_TX_IRQ = 1,          /* transmit indication */
    ZV_EVENT_STATUS_IRQ = 2,      /* status and unexpected events */
    ZV_EVENT_GENERAL_IRQ = 3,     /* class-0 events */
    ZV_EVENT_BRIDGING_IRQ = 6,    /* bridging-system events */
    ZV_EVENT_RX_POLL = 7,         /* the same roles on the polled path */
    ZV_EVENT_TX_POLL = 8,
    ZV_EVENT_STATUS_POLL = 9,
    ZV_EVENT_GENERAL_POLL = 10,
    ZV_EVENT_BRIDGING_POLL = 11,
    ZV_EVENT_QUEUE_OVERRUN = 12,  /* both paths: (chip, queue, overrun count) */
    ZV_EVENT_MP_BUNDLE_IRQ = 13,
    ZV_EVENT_MP_BUNDLE_POLL = 14,
    ZV_EVENT_TX_COMPLETE = 19,    /* transmit completion (both paths) */
    ZV_EVENT_CLASS48_BIT13_IRQ = 31
};

/* ZV_ControlEvents: the one event it switches, and its selectors. */
#define ZV_EVENT_TX_COMPLETION 19u
#define ZV_EVENT_SELECT_BOTH 0u
#define ZV_EVENT_SELECT_CLASS16 16u
#define ZV_EVENT_SELECT_CLASS21 21u

/* Drains up to max_events entries of polled queue `queue` (low 8 bits count)
   of a chip, calling the polled-path callbacks; needs the system committed.
   @return ZV_OK when at least one entry was dispatched
   @return ZV_ERR_EVENT_QUEUE_EMPTY when none was (max_events 0 included)
   @return ZV_ERR_BAD_QUEUE_ID for a queue above 3
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_ZELVANE_UNINITIALIZED for a chip without ZV_SysInit
   @return ZV_ERR_INT_QUEUE_NOT_INITIALIZED without event queues
   @return ZV_ERR_INT_QUEUE_INVALID_VBANK when the queues' bus has no bank
   @return ZV_ERR_QUEUE_NOT_POLLED for a queue served by interrupt */
ZV_status ZV_PollEvents(ZV_U32 chip, ZV_U8 queue, ZV_U32 max_events);

/* Switches the firmware's transmit-completion events of a chip on (action 1)
   or off (0): selector 16 the class-16 events, 21 the class-21 events, 0
   both; another selector changes nothing. Needs ZV_DriverInit.
   @return ZV_ERR_ZELVANE, ZV_ERR_INCORRECT_REGISTRY_STATE
   @return ZV_ERR_INVALID_EVENT for an event other than 19
   @return ZV_ERR_INVALID_EVENT_ACTION for an action other than 0 and 1 */
ZV_status ZV_ControlEvents(ZV_U32 chip, ZV_U32 event, ZV_U32 selector, ZV_U32 action);

#ifdef __cplusplus
}
#endif

#endif
