/*
 * Payload header suppression (PHS) and WiMAX transport aggregations.
 *
 * A WiMAX transport aggregation (type 22, ZV_IW_FLOW_AGG_WIMAX_TRANSPORT)
 * carries one WiMAX service flow: it may add or remove an IP (v4 or v6) and
 * GRE tunnel header, suppress repeated header bytes with PHS rules, and take
 * part in a handover.
 *
 *   ZV_PhsSystemCreate (before ZV_SysCommit)   the chip's rule and table pools
 *   ZV_IwFlowAggregationCreate(chip, 22, ZV_iw_agg_wimax_transport *)
 *       attaches PHS when the record's direction is non-zero
 *   ZV_PhsAdd / ZV_PhsDelete (after commit)    rules of one aggregation
 *   ZV_HostCommand(ZV_CMD_WIMAX_TRANSPORT_HANDOVER, ZV_cmd_wimax_transport_handover *)
 *   ZV_HandoverStatus, ZV_IwMcGreSequenceNumber   flags the FIWT entry keeps
 *   ZV_IwFlowStatistics(aggregation, ZV_IW_STAT_FLOW_AGG, ZV_iw_wimax_transport_stats *)
 *   ZV_IwFlowStatistics(aggregation, ZV_IW_STAT_PHS, ZV_iw_flow_stats_phs *)
 *
 * Counters are 64-bit totals held as {high, low} that the caller passes back
 * on the next read. Record layouts are fixed: each size is asserted for the
 * 32-bit target.
 */
#ifndef ZDRV_PHS_H
#define ZDRV_PHS_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- payload header suppression ----------------------------------------------- */

/* ZV_PhsSystemCreate's configuration. */
typedef struct ZV_phs_system {
    ZV_U16 ul_rules;        /* uplink rule entries */
    ZV_U16 dl_rules;        /* downlink rule entries */
    ZV_U16 ul_tables;       /* uplink PHSI tables, one per uplink aggregation */
    ZV_U16 table_entries;   /* PHSIs per uplink table */
} ZV_phs_system;

#define ZV_PHS_MAX_SIZE 64u   /* PHSF bytes a rule covers at most */
#define ZV_PHS_UPLINK 2u      /* ZV_iw_agg_wimax_transport.phs_direction; 0 none, other values downlink */

/* One rule: its index, how many header bytes it covers, whether the far side
   verifies the suppressed bytes; the field (size bytes) and its mask (one bit
   per byte, most significant bit first; 1: the byte is suppressed). */
typedef struct ZV_phs_rule {
    ZV_U8 phsi;
    ZV_U8 size;
    ZV_U8 phsv;
    const ZV_U8 *phsf;
    const ZV_U8 *phsm;
} ZV_phs_rule;

/* ZV_IwFlowStatistics ZV_IW_STAT_PHS: counter k at counter[k]. */
typedef struct ZV_iw_flow_stats_phs {
    ZV_U32 counter[10][2];
} ZV_iw_flow_stats_phs;

/* Returns the system handle; between ZV_DriverInit and ZV_SysCommit, once per chip. */
ZV_handle ZV_PhsSystemCreate(ZV_U32 chip, const ZV_phs_system *config);
/* A rule on a WiMAX transport aggregation with PHS; after the commit. The
   first argument is not used. */
ZV_status ZV_PhsAdd(ZV_U32 unused, ZV_handle aggregation, const ZV_phs_rule *rule);
/* Removes rule `phsi` once no classifier rule uses it. */
ZV_status ZV_PhsDelete(ZV_U32 unused, ZV_handle aggregation, ZV_U32 phsi);

/* ---- WiMAX transport aggregations ---------------------------------------------- */

/* Command mask bits of ZV_IwFlowAggregationModify on type 22 (a create applies all). */
#define ZV_WIMAX_CMD_PRIORITY_MAP 0x200u
#define ZV_WIMAX_CMD_BYTE_20 0x400u
#define ZV_WIMAX_CMD_ENCAP_MODE 0x800u
#define ZV_WIMAX_CMD_DECAP_MODE 0x1000u
#define ZV_WIMAX_CMD_FLAG_46 0x2000u
#define ZV_WIMAX_CMD_FLAG_47 0x4000u
#define ZV_WIMAX_CMD_FLAG_48 0x8000u
#define ZV_WIMAX_CMD_BYTE_14 0x10000u
#define ZV_WIMAX_CMD_IP_TEMPLATE 0x80000u
#define ZV_WIMAX_CMD_GRE_TEMPLATE 0x100000u
#define ZV_WIMAX_CMD_L2_TEMPLATE 0x200000u
#define ZV_WIMAX_CMD_MC_GRE_SEQUENCE 0x400000u
#define ZV_WIMAX_CMD_IW_PORT 0x2000000u

#define ZV_WIMAX_L2_TEMPLATE_MAX 36u      /* FIWT room without PHS */
#define ZV_WIMAX_L2_TEMPLATE_MAX_PHS 30u  /* with PHS */

/* Type 22's record. Bytes 0-27 and 43 are the common part. */
typedef struct ZV_iw_agg_wimax_transport {
    ZV_U32 tag;                 /* 0 */
    ZV_handle txfunc;           /* 4: destination */
    ZV_handle iw_port;          /* 8: input interworking port (class 18) or 0 */
    ZV_U8 interruptqueue;       /* 12 */
    ZV_U8 intmode;              /* 13 */
    ZV_U8 statmode;             /* 14 */
    ZV_U8 timestamp_mode;       /* 15 */
    ZV_U8 ov_pool_mode;         /* 16 */
    ZV_U8 err_pkt_mode;         /* 17 */
    ZV_U16 mtu;                 /* 18 */
    ZV_U16 fbp_drop_threshold;  /* 20 */
    ZV_U16 reserved_22;
    ZV_handle priority_map;     /* 24: class 40 subtype 3, or 0 */
    ZV_U8 reserved_28[2];
    ZV_U8 l2_length;            /* 30: L2 header template length */
    ZV_U8 byte_20;              /* 31: FIWT byte 20 */
    ZV_U8 reserved_32[11];
    ZV_U8 pool_selector;        /* 43: 0 first pool, 1 second pool */
    ZV_U8 encap_mode;           /* 44: 0-7 */
    ZV_U8 decap_mode;           /* 45: 1 decapsulate */
    ZV_U8 flag_46;              /* 46: bit 0 */
    ZV_U8 flag_47;              /* 47: bit 0 */
    ZV_U8 flag_48;              /* 48: low 4 bits */
    ZV_U8 byte_14;              /* 49: FIWT byte 14 */
    ZV_U8 phs_direction;        /* 50: 0 none, ZV_PHS_UPLINK, other values downlink */
    ZV_U8 phs_highest;          /* 51: highest PHSI */
    ZV_U8 l2_template[30];      /* 52 */
    ZV_U8 ip_header[40];        /* 82: IPv4 (first 20 bytes, first nibble 4) or IPv6 (first nibble 6) */
    ZV_U8 gre_header[16];       /* 122: 4 base bytes, then checksum, key and sequence words as flagged */
    ZV_U8 mc_gre_sequence;      /* 138: bit 0 */
    ZV_U8 reserved_139;
} ZV_iw_agg_wimax_transport;

/* ZV_HostCommand ZV_CMD_WIMAX_TRANSPORT_HANDOVER. */
typedef struct ZV_cmd_wimax_transport_handover {
    ZV_handle aggregation;      /* type 22 */
    ZV_handle device;           /* class 4 */
    ZV_U32 type;                /* 0-8 */
    ZV_U8 value_a;
    ZV_U8 value_b;
    ZV_U8 flag;
} ZV_cmd_wimax_transport_handover;

/* ZV_IwFlowStatistics ZV_IW_STAT_FLOW_AGG of a type-22 aggregation. */
typedef struct ZV_iw_wimax_transport_stats {
    ZV_U32 counter[15][2];
} ZV_iw_wimax_transport_stats;

/* The firmware's handover flag of the aggregation; selector 0 only. */
ZV_status ZV_HandoverStatus(ZV_handle aggregation, ZV_U32 selector, ZV_U32 *status);
/* Whether the aggregation numbers its multicast GRE packets. */
ZV_status ZV_IwMcGreSequenceNumber(ZV_handle aggregation, ZV_U32 *on);

#ifdef __cplusplus
}
static_assert(sizeof(ZV_phs_system) == 8, "ZV_phs_system layout");
static_assert(sizeof(ZV_iw_agg_wimax_transport) == 140, "ZV_iw_agg_wimax_transport layout");
static_assert(sizeof(ZV_iw_flow_stats_phs) == 80, "ZV_iw_flow_stats_phs layout");
static_assert(sizeof(ZV_iw_wimax_transport_stats) == 120, "ZV_iw_wimax_transport_stats layout");
static_assert(sizeof(ZV_cmd_wimax_transport_handover) == 16, "ZV_cmd_wimax_transport_handover layout");
#endif

#endif
