/*
 * Back pressure: a firmware task that samples the fill levels of watched
 * queue nodes, flow aggregations and ECN-G transmit channels against their
 * thresholds at a configured rate.
 *
 * One back-pressure system per chip, created between ZV_DriverInit and
 * ZV_SysCommit (it needs firmware feature 110); the commit gives it its
 * timer thread. Entries are added and deleted after the commit: queue nodes
 * in one list of the global table, aggregations and channels in the two
 * lists of the queue table. A delete keeps its list dense by moving the
 * list's last entry into the freed place.
 *
 * Every call takes the registry lock for its length.
 */
#ifndef ZDRV_IW_BPRESSURE_H
#define ZDRV_IW_BPRESSURE_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZV_bp_system {
    ZV_U8 qnodes;          /* capacity of the queue-node list, at most 16 */
    ZV_U16 list0;          /* capacity of list 0 of the queue table */
    ZV_U16 list1;          /* capacity of list 1 */
    ZV_U32 sample_rate;    /* samples per second, 1 to 2,000,000 */
    ZV_U16 header_word;    /* neither byte 0xFF */
    ZV_U8 tgu_parameter;   /* at most 4 */
    ZV_U16 header_value;   /* below 0xFFC1 */
    ZV_U8 vbus;            /* virtual bus of the queue table, at most 4 */
} ZV_bp_system;

/* A watched object: a queue node (class 5), a flow aggregation (class 13)
   or an interworking transmit channel with an ECN-G binding (class 2). */
typedef struct ZV_bp_entry {
    ZV_handle handle;
    ZV_U16 target;         /* the firmware's target number */
    ZV_U8 list;            /* 0 or 1 (aggregations and channels) */
    ZV_U32 low_threshold;
    ZV_U32 high_threshold;
} ZV_bp_entry;

typedef struct ZV_bp_get_cmd {
    ZV_handle handle;      /* the watched object; all that is read */
} ZV_bp_get_cmd;

#ifdef __cplusplus
static_assert(sizeof(ZV_bp_system) == 20, "ZV_bp_system");
static_assert(sizeof(ZV_bp_entry) == 16, "ZV_bp_entry");
#endif

/* @return the system handle, 0x8C000000 | chip << 18
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit or after ZV_SysCommit
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without interworking
   @return ZV_ERR_BP_SYSTEM_ALREAY_INIT for a second system
   @return ZV_ERR_CONFIG without a configuration
   @return ZV_ERR_MEMORY_ALLOCATION when host memory is short
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE without firmware feature 110
   @return ZV_ERR_BP_INVALID_CONFIG for a configuration outside its limits
   @return ZV_ERR_BP_Q_ALLOCATION / ZV_ERR_BP_INTERNAL_ALLOCATION when chip
           memory is short
   @return ZV_ERR_BP_SAMPLE_RATE when the clock cannot pace the rate
   A failed create leaves no system behind. */
ZV_handle ZV_BPressureSystemCreate(ZV_U32 chip, const ZV_bp_system *config);

/* Adds the entry's object at the end of its list (the system handle is not
   examined: the chip is the object's).
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_BP_REGISTRY_NOT_INIT when the chip has no system
   @return ZV_ERR_BP_INVALID_CONFIG for another class, a target number or
           list out of range, or a full list
   @return ZV_ERR_QNODE for a queue node that is not an interworking node of
           the chip or already watched
   @return ZV_ERR_BP_QNODE_CONFIG for queue-node thresholds out of order, a
           low threshold below 8 or a high one above the node's buffers
   @return ZV_ERR_BP_CHANNEL_CONFIG for aggregation or channel thresholds
           out of order or a high one of 0xFFFFFFFF
   @return ZV_ERR_IW_MODES_FLOW_STATS_DISABLE for an aggregation on a chip
           without flow statistics
   @return ZV_ERR_HANDLE for an aggregation not of type 5 or without its
           congestion thresholds, a channel that does not exist or is an
           interworking host channel
   @return ZV_ERR_NOT_IW_CHANNEL / ZV_ERR_BP_CHANNEL_NOT_ECNG for a channel
           that is not interworking / not ECN-G bound
   @return ZV_ERR_CHANNEL for an aggregation or channel already watched
   A refused add changes no list. */
ZV_status ZV_BPressureAdd(ZV_handle system, const ZV_bp_entry *entry);

/* Removes the object from its list; the statuses of ZV_BPressureAdd for the
   object, ZV_ERR_QNODE / ZV_ERR_CHANNEL when it is not watched, and
   ZV_ERR_BP_INTERNAL_DATA_STRUCT when the chip entry no longer names it. */
ZV_status ZV_BPressureDelete(ZV_handle system, ZV_handle handle);

/* The sampled state of the watched object: a queue node's FIFO state, an
   aggregation's first FLOW_STAT word, a channel's QAT word at 24. *value is
   0xFFFFFFFF on any failure.
   @return ZV_ERR_CONFIG without a command or a value
   @return ZV_ERR_BP_INVALID_CONFIG for another class
   @return the object's checks of ZV_BPressureAdd */
ZV_status ZV_BpressureGet(const ZV_bp_get_cmd *command, ZV_U32 *value);

#ifdef __cplusplus
}
#endif

#endif
