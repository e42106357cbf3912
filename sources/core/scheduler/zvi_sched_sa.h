/*
 * The list of scheduler nodes that begins the scheduler record (ZVI_scheduler
 * of zvi_sched_init.h, resource entry 89, zvi::slot::Scheduler), as the
 * serial arbiter walks it. A node of type 2 with its transmit-entry flag set
 * transmits through a CFU transmit entry of its own, made at system commit
 * on the scheduler's serial.
 *
 * So far only what the chip core reads is declared; the scheduler module
 * completes the nodes.
 */
#ifndef ZVI_SCHED_SA_H
#define ZVI_SCHED_SA_H

#include "core/zvi_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_SCHED_NODE_CFU 2u

typedef struct ZVI_sched_node {
    ZV_U8 type;                    /* 2: transmits through the CFU */
    ZV_U32 tx_entry;               /* 1: needs a CFU transmit entry */
    ZVI_device_record *device;     /* the node's device record */
    struct ZVI_sched_node *next;
} ZVI_sched_node;

typedef struct ZVI_sched_nodes {
    ZVI_sched_node *first;
} ZVI_sched_nodes;

#ifdef __cplusplus
}
#endif

#endif
