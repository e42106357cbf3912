/*
 * Event queues: the application's configuration of the four event queues of
 * a chip (passed in the system context) and the public call of the family.
 *
 * The firmware reports events into up to four rings of 8-byte entries per
 * chip. A queue whose entry count and interrupt rate are both non-zero is
 * served by interrupt (the firmware interrupts the host every `rate` entries);
 * any other queue is polled by the application.
 */
#ifndef ZDRV_EVENT_QUEUE_H
#define ZDRV_EVENT_QUEUE_H

#include "zdrv_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_EVENT_QUEUES 4u

/* One queue's configuration (2-byte aligned). */
typedef struct ZV_int_queue_entry {
    ZV_U16 entries; /* ring entries; 0 gives a ring of one entry */
    ZV_U16 rate;    /* interrupt mark every `rate` entries; 0: polled */
} ZV_int_queue_entry;

/* The four queues of a chip, queue 0 first. */
typedef struct ZV_int_queue_table {
    ZV_int_queue_entry queue[ZV_EVENT_QUEUES];
} ZV_int_queue_table;

/* Not available on this chip.
   @return ZV_ERR_NOT_IMPLEMENTED, always (reported through the error callback) */
ZV_status ZV_EventQueueFlush(void);

#ifdef __cplusplus
}
#endif

#endif
