/*
 * The interrupt path of the event queues: the service routine (signal 35) and
 * the overrun report (signal 36), each entered by the platform's signal
 * handler with the chip and the cause bits the signal carried.
 *
 *   ZVI_IntEventService(chip, pending)   serves every built queue whose
 *       service bit (0x100000 << q) is in pending: from the queue's current
 *       entry, takes and dispatches valid entries in ring order up to the
 *       first one that is not valid, and leaves current there.
 *   ZVI_ReportEventOverrun(chip, pending) recovers every queue whose overrun
 *       bit (0x4000 << q) is in pending (ZVI_HwInterruptQueueTreatOverrun),
 *       then, when an overrun callback (type 12) is registered, advances the
 *       queue's overrun count and calls it with (chip, q, count).
 *
 * Invariants:
 *  1. Neither takes a lock nor allocates. Both begin with
 *     ZVI_RegistryLockDefer: on a thread that holds the registry lock they run
 *     right after its release instead, so a callback may call the driver.
 *  2. One consumer per chip at a time. A run that finds another run of the
 *     same chip in progress (nested in one of its callbacks, in a signal that
 *     interrupted it, or on another thread) hands its cause bits to that run
 *     and returns; the running one serves them before it stops. So no entry
 *     is dispatched twice, current is never written back stale, and no cause
 *     is lost.
 *  3. Only queues that commit built (mode 1 or 2) are looked at.
 *  4. Overruns are recovered before service requests of the same run.
 *  5. Nothing is served while no driver is up. Driver init opens the gate
 *     (ZVI_EventServiceResume); driver release, and a driver init that
 *     replaces a driver whose commit failed, close it and wait until no run
 *     of another thread is left (ZVI_EventServiceQuiesce) before they free
 *     the records the runs read. A run whose own callback released the
 *     driver stops at once, touching nothing, the overrun treatment within a
 *     queue's recovery too. A run of another thread that finds the gate
 *     closed stops after the entry it dispatched, leaving its queue's
 *     current after it. A release (or init) that is refused before it frees
 *     anything puts the gate back as it stood (ZVI_EventServiceReopen): the
 *     driver is the same, and so are its runs, a run in whose callback the
 *     refused call was made going on as if nothing had happened.
 */
#ifndef ZVI_EVENT_SERVICE_H
#define ZVI_EVENT_SERVICE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void ZVI_IntEventService(ZV_U32 chip, ZV_U32 pending);
void ZVI_ReportEventOverrun(ZV_U32 chip, ZV_U32 pending);

/* Lets runs start (driver init; clears the causes an earlier driver left). */
void ZVI_EventServiceResume(void);
/* Keeps new runs from starting and returns once every run of another thread
   has ended (driver release, without the registry lock: a run may be in a
   callback that calls the driver). Answers the gate as it stood, for
   ZVI_EventServiceReopen. */
ZV_U32 ZVI_EventServiceQuiesce(void);
/* The gate as it stood before a quiesce (its answer) whose call was refused
   before it freed anything: the runs of the driver still up go on, and the
   causes they were handed stay to be served. */
void ZVI_EventServiceReopen(ZV_U32 gate);

#ifdef __cplusplus
}
#endif

#endif
