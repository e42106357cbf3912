/*
 * Flows and rules of interworking systems, and the statistics of flow
 * aggregations and classifier-rule statistics entries.
 *
 * A flow is one rule of a system (a route, an MPLS label, a member-set flow
 * of a bridge, a switching connection, a classifier rule, a prefix of an LPM
 * table) that sends the frames it matches to a flow aggregation. Flows are
 * recorded in host tables when added or changed and reach the chip when the
 * system is built (ZV_IwSystemBuild), except LPM prefix flows, which enter
 * their trie at once.
 *
 * A flow handle is 0x30000000 | subtype << 20 | chip << 18 | index; member-set
 * flows of types 2 and 7 both carry subtype 2.
 *
 * Statistics calls return running totals: every counter of a record is a
 * 64-bit value held as two 32-bit words, high word first, extended from the
 * chip's narrower counters. Keep the record between reads and zero it before
 * the first.
 */
#ifndef ZDRV_IW_FLOW_H
#define ZDRV_IW_FLOW_H

#include <stdint.h>

#include "zdrv_iw_bridging.h"
#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flow types (the type argument of ZV_IwFlowAdd / ZV_IwFlowInsert). */
typedef enum ZV_flow_type {
    ZV_FLOW_IPV4_ROUTE = 0,       /* routing system */
    ZV_FLOW_IPV6_ROUTE = 1,       /* routing system */
    ZV_FLOW_BPORT_MEMBER_SET = 2, /* bridging system: ZV_bport_learning_rule */
    ZV_FLOW_MPLS_LABEL = 3,       /* MPLS or routing system */
    ZV_FLOW_SWITCHING = 4,        /* switching systems */
    ZV_FLOW_SWITCHING_B = 5,
    ZV_FLOW_CLASS_RULE = 6,       /* routing, bridging or NAT system */
    ZV_FLOW_AGG_MEMBER_SET = 7,   /* bridging system: ZV_agg_learning_rule */
    ZV_FLOW_LPM_PREFIX = 8,       /* LPM table (class 30, subtype 2) */
    ZV_FLOW_LPM_PREFIX_BRIDGING = 9, /* bridging system with its own LPM table */
    ZV_FLOW_TYPES = 10
} ZV_flow_type;

/* Update modes of ZV_IwFlowModify. */
#define ZV_IW_FLOW_UPDATE_WRITE_THROUGH 0u /* written into the chip at once */
#define ZV_IW_FLOW_UPDATE_DEFERRED 1u      /* written at the next system build */

/* Command mask of a modify: all ones is a create. Member-set, switching and
   LPM prefix flows change only their destination aggregation. */
#define ZV_IW_FLOW_CMD_ALL 0xFFFFFFFFu
#define ZV_IW_FLOW_CMD_AGGREGATION 0x1u

/* The records of member-set flows (types 2 and 7), ZV_bport_learning_rule and
   ZV_agg_learning_rule, are in zdrv_iw_bridging.h. */

/* Statistics types of ZV_IwFlowStatistics / ZV_IwFlowStatisticsReset. */
typedef enum ZV_iw_stat_type {
    ZV_IW_STAT_FLOW = 0,            /* per-aggregation FLOW_STAT record: ZV_iw_flow_stats */
    ZV_IW_STAT_FLOW_AGG = 1,        /* general aggregation counters: ZV_iw_flow_stats */
    ZV_IW_STAT_CESOP_TDM_PSN = 2,
    ZV_IW_STAT_CESOP_PSN_TDM = 3,
    ZV_IW_STAT_PHS = 4,
    ZV_IW_STAT_ITDM_AGG_TDM_SFP = 5,
    ZV_IW_STAT_ITDM_AGG_SFP_TDM = 6,
    ZV_IW_STAT_ITDM_FLOW_SFP_TDM = 7,
    ZV_IW_STAT_BFD = 8,
    ZV_IW_STAT_FLOW_RULE = 9,       /* flow-rule statistics entry: ZV_iw_flow_rule_stats */
    ZV_IW_STAT_PDCP = 10,
    ZV_IW_STAT_PDCP_TESTER = 11,
    ZV_IW_STAT_ENET_OAM_LM = 12,    /* loss-measurement entry: ZV_iw_flow_rule_enet_oam_stats */
    ZV_IW_STAT_GENERIC_AGG = 13,
    ZV_IW_STAT_PROTECTION_SWITCHING = 14, /* read: ZV_iw_flow_stats; reset as type 1 */
    ZV_IW_STAT_HEADER_COMPRESSION = 15,
    ZV_IW_STAT_TYPES = 16
} ZV_iw_stat_type;

/* Statistics tables of ZV_IwFlowStatisticsTableCreate / Delete. */
#define ZV_IW_FLOW_STAT_TABLE_RULE 0u    /* flow-rule table: handles 0x78000000 | chip << 18 | index */
#define ZV_IW_FLOW_STAT_TABLE_ENET_OAM 1u /* loss-measurement table: 0x78900000 | chip << 18 | index */

/* Statistics types 0, 1 and 14 (counters numbered from 1 in the comments). */
typedef struct ZV_iw_flow_stats {
    ZV_U32 forward_packets[2];      /* 1 */
    ZV_U32 fbp_drop_packets[2];     /* 2 */
    ZV_U32 mtu_drop_packets[2];     /* 3 */
    ZV_U32 ttl_drop_packets[2];     /* 4 */
    ZV_U32 tx_queue_drop_packets[2]; /* 5 */
    ZV_U32 mpls_drop[2];            /* 6 */
    ZV_U32 denied_packets[2];       /* 7 */
    ZV_U32 group_filtered_packets[2]; /* 8 */
    ZV_U32 forwarded_bytes[2];      /* 9 */
    ZV_U32 gtp_bad_headers[2];      /* 10 */
    ZV_U32 bad_policer_packets[2];  /* 11 */
    ZV_U32 bridging_counter_12[2];  /* 12: bridging aggregations, else 0 */
    ZV_U32 bridging_counter_13[2];  /* 13-15: bridging aggregations, else left as they are */
    ZV_U32 bridging_counter_14[2];
    ZV_U32 bridging_counter_15[2];
} ZV_iw_flow_stats;

/* Statistics type 9: a flow-rule statistics entry. */
typedef struct ZV_iw_flow_rule_stats {
    ZV_U32 counter_1[2];
    ZV_U32 counter_2[2];
} ZV_iw_flow_rule_stats;

/* Statistics type 12: an Ethernet OAM loss-measurement entry. */
typedef struct ZV_iw_flow_rule_enet_oam_stats {
    ZV_U32 counter_1[2];
    ZV_U32 counter_2[2];
} ZV_iw_flow_rule_enet_oam_stats;

#ifdef __cplusplus
static_assert(sizeof(ZV_iw_flow_stats) == 120, "ZV_iw_flow_stats");
static_assert(sizeof(ZV_iw_flow_rule_stats) == 16, "ZV_iw_flow_rule_stats");
static_assert(sizeof(ZV_iw_flow_rule_enet_oam_stats) == 16, "ZV_iw_flow_rule_enet_oam_stats");
#endif

/* ---- flows ----------------------------------------------------------------------- */

/* Creates a flow of `type` on a system (class 16) or, for type 8, an LPM
   table (class 30, subtype 2), and queues it for the system's next build.
   @return the flow handle (class 12)
   @return ZV_ERR_HANDLE for another handle class, for a system of type 12,
           13 or 14, or for an LPM table given for a flow type other than 8
   @return ZV_ERR_CONFIG for a NULL config
   @return ZV_ERR_BAD_FLOW_TYPE for a type of 10 or more
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_UNIMPLEMENTED for flow types whose systems are not built
           (routes, MPLS, switching, classifier rules)
   @return the worker's refusal (member sets: ZV_ERR_IW_SYS_NO_MEMBER_SET,
           ZV_ERR_IW_BPORT_INVALID_VLAN, ZV_ERR_NO_FREE_FLOW, ...) */
ZV_handle ZV_IwFlowAdd(ZV_handle system, ZV_U32 type, void *config);

/* Creates a flow as ZV_IwFlowAdd and places it before the flow `before`
   (classifier rules keep their order; other flows are appended).
   @return the flow handle
   @return ZV_ERR_CONFIG for a system of type 12, 13 or 14 or a NULL config
   @return ZV_ERR_FLOW_TYPE_INCOMPATIBLE for types 8 and 9: the flow is
           created and stays (delete it with ZV_IwFlowDelete)
   @return the errors of ZV_IwFlowAdd */
ZV_handle ZV_IwFlowInsert(ZV_handle system, ZV_handle before, ZV_U32 type, void *config);

/* Changes the fields of `command` (ZV_IW_FLOW_CMD_*) of a flow; `mode` 0
   writes the chip at once, 1 at the next build.
   @return ZV_OK
   @return ZV_ERR_CONFIG for a NULL config
   @return ZV_ERR_HANDLE for a flow handle not of class 12, a system not of
           class 16 (or LPM table), a flow index outside its table or not in use
   @return ZV_ERR_UNSUPPORTED_COMMAND for a command bit the flow type lacks
   @return the worker's refusal */
ZV_status ZV_IwFlowModify(ZV_handle system, ZV_handle flow, ZV_U32 mode, ZV_U32 command, void *config);

/* Deletes a flow: it leaves its tables now and the chip at the next build.
   @return ZV_OK
   @return ZV_ERR_HANDLE as for ZV_IwFlowModify
   @return ZV_ERR_IW_FLOW_UNINITIALIZED for a flow not in use (a second delete)
   @return ZV_ERR_FLOW_TYPE_INCOMPATIBLE when the system has no table of the kind
   @return ZV_ERR_BAD_FLOW_TYPE for a subtype of 10 or more */
ZV_status ZV_IwFlowDelete(ZV_handle system, ZV_handle flow);

/* ---- statistics ------------------------------------------------------------------- */

/* Adds the chip counters of an aggregation (class 13, 14) or statistics
   entry (class 30, subtype 0 or 9) to the caller's running totals.
   @return ZV_OK
   @return ZV_ERR_HANDLE for another handle
   @return ZV_ERR_CONFIG for a NULL record
   @return ZV_ERR_PROTOCOL for a type of 16 or more
   @return ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE for types 9 and 12 with a
           handle of another kind
   @return ZV_ERR_IW_FLOW_AGG_UNINITIALIZED for an aggregation not in use
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit, and for a
           statistics entry before ZV_SysCommit (its table is made there)
   @return ZV_ERR_ZDRV_MODULE_UNINITIALIZED for types 8 and 12 without their module
   @return ZV_ERR_UNIMPLEMENTED for the types of modules not built */
ZV_status ZV_IwFlowStatistics(ZV_handle handle, ZV_U32 type, void *stats);

/* Clears the chip counters and the caller's record.
   @return as ZV_IwFlowStatistics; type 11 ZV_ERR_PROTOCOL */
ZV_status ZV_IwFlowStatisticsReset(ZV_handle handle, ZV_U32 type, void *stats);

/* Takes an entry of a chip's statistics table (ZV_IW_FLOW_STAT_TABLE_*).
   @return the statistics handle
   @return ZV_ERR_BAD_IW_STAT_TYPE for another table
   @return ZV_ERR_IW_NO_FREE_FLOW_STAT_HANDLE when the table is full (or has no entries)
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit */
ZV_handle ZV_IwFlowStatisticsTableCreate(ZV_U32 chip, ZV_U32 table);

/* Gives an entry back, its chip counters cleared.
   @return ZV_OK
   @return ZV_ERR_BAD_IW_STAT_TYPE for another table
   @return ZV_ERR_HANDLE for a handle not of the table's class and subtype, an
           index outside the table or an entry not taken
   @return ZV_ERR_DFC_RULES_NOT_DELETED_FOR_THIS_STAT_HANDLE while a rule or
           indirect action uses it */
ZV_status ZV_IwFlowStatisticsTableDelete(ZV_handle handle, ZV_U32 table);

/* Takes a written flow out of service (ZV_IwFlowDisable) or puts it back
   (ZV_IwFlowEnable) without deleting it: classifier rules get their chip
   action rewritten; a rule the build has not laid into the chip yet only
   changes its state, which the build then respects.
   @return ZV_OK (also for systems other than routing, bridging, MPLS, NAT)
   @return ZV_ERR_HANDLE for a flow not of class 12 or a system not of class
           16, another chip, an index outside the table or a flow not in use
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_IW_FLOW_NOT_ENABLED disabling a disabled flow
   @return ZV_ERR_IW_FLOW_NOT_DISABLED enabling a flow that is not disabled
   @return ZV_ERR_FLOW_TYPE_INCOMPATIBLE when the system has no table of the kind
   @return ZV_ERR_UNIMPLEMENTED for member-set and LPM prefix flows, and for
           routes and MPLS flows (their systems are not built) */
ZV_status ZV_IwFlowEnable(ZV_handle system, ZV_handle flow);
ZV_status ZV_IwFlowDisable(ZV_handle system, ZV_handle flow);

#ifdef __cplusplus
}
#endif

#endif
