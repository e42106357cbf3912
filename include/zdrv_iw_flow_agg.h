/*
 * Flow aggregations: the forwarding targets of the interworking layer.
 *
 * An aggregation is created by type (ZV_IwFlowAggregationCreate) from the
 * type's configuration record, modified under a command mask, enabled,
 * disabled and deleted. Its handle is class 13 (first pool) or 14 (second
 * pool) with the aggregation type as subtype and the aggregation index in
 * the low 18 bits.
 *
 * Records here are the ones of the types the interworking core serves
 * itself (host queue 6, GTP 10, inter-system 18), the GTP handover command
 * and read-outs (priority maps: zdrv_iw_priority_map.h). Record layouts are fixed: each size
 * is asserted for the 32-bit target.
 */
#ifndef ZDRV_IW_FLOW_AGG_H
#define ZDRV_IW_FLOW_AGG_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZV_policer_v1; /* interworking policer parameters (zdrv_iw_qos.h) */

/* Aggregation types (the handle's subtype). */
typedef enum ZV_iw_flow_agg_type {
    ZV_IW_FLOW_AGG_IPV4_ROUTING = 0,
    ZV_IW_FLOW_AGG_BRIDGING_HOST = 1,
    ZV_IW_FLOW_AGG_BRIDGING = 2,
    ZV_IW_FLOW_AGG_MPLS = 3,
    ZV_IW_FLOW_AGG_SWITCHING = 4,
    ZV_IW_FLOW_AGG_FR_SWITCHING = 5,
    ZV_IW_FLOW_AGG_HOST_QUEUE = 6,
    ZV_IW_FLOW_AGG_SWITCHING_B = 7,
    ZV_IW_FLOW_AGG_NAT = 8,
    ZV_IW_FLOW_AGG_MULTICAST = 9,
    ZV_IW_FLOW_AGG_GTP = 10,
    ZV_IW_FLOW_AGG_CESOP = 12,
    ZV_IW_FLOW_AGG_ITDM = 13,
    ZV_IW_FLOW_AGG_ITDM_B = 14,
    ZV_IW_FLOW_AGG_PPP_SWITCHING = 17,
    ZV_IW_FLOW_AGG_INTER_SYSTEM = 18,
    ZV_IW_FLOW_AGG_PWE3 = 19,
    ZV_IW_FLOW_AGG_IPV6_ROUTING = 20,
    ZV_IW_FLOW_AGG_IPV4_ROUTING_B = 21,
    ZV_IW_FLOW_AGG_WIMAX_TRANSPORT = 22,
    ZV_IW_FLOW_AGG_BFD = 23,
    ZV_IW_FLOW_AGG_MPLS_LAYER2 = 24,
    ZV_IW_FLOW_AGG_PDCP = 25,
    ZV_IW_FLOW_AGG_PDCP_TESTER = 26,
    ZV_IW_FLOW_AGG_GENERIC = 27,
    ZV_IW_FLOW_AGG_MULTICAST_B = 28,
    ZV_IW_FLOW_AGG_PROTECTION_SWITCHING = 29,
    ZV_IW_FLOW_AGG_PTP = 30,
    ZV_IW_FLOW_AGG_HEADER_COMPRESSION = 31, /* 31-34 */
    ZV_IW_FLOW_AGG_INTERNAL_SWITCHING = 35,
    ZV_IW_FLOW_AGG_TYPES = 36
} ZV_iw_flow_agg_type;

/* Command mask bits of a modify (a create uses all ones). */
#define ZV_IW_FLOW_AGG_CMD_TAG 0x1u
#define ZV_IW_FLOW_AGG_CMD_PREFIX_MODE 0x4u
#define ZV_IW_FLOW_AGG_CMD_MODES 0x8u
#define ZV_IW_FLOW_AGG_CMD_OV_POOL 0x10u
#define ZV_IW_FLOW_AGG_CMD_FBP_THRESHOLD 0x20u
#define ZV_IW_FLOW_AGG_CMD_MTU 0x40u
#define ZV_IW_FLOW_AGG_CMD_PREFIX_LENGTH 0x80u
#define ZV_IW_FLOW_AGG_CMD_ENHANCED_STATS 0x100u
#define ZV_IW_FLOW_AGG_CMD_CONG_THRESH_1 0x200u
#define ZV_IW_FLOW_AGG_CMD_CONG_THRESH_2 0x400u
#define ZV_IW_FLOW_AGG_CMD_CONG_THRESH_3 0x800u
#define ZV_IW_FLOW_AGG_CMD_POLICER_PARAMS 0xDF000u /* bits 12-16, 18, 19 */
#define ZV_IW_FLOW_AGG_CMD_GTP_GROUP_A 0x4000u     /* GTP types: first statistics group (same bit) */
#define ZV_IW_FLOW_AGG_CMD_GTP_GROUP_B 0x8000u     /* GTP: second statistics group */
#define ZV_IW_FLOW_AGG_CMD_GTP_FIRST_IND 0x10000u  /* GTP: wait for the first indication */
#define ZV_IW_FLOW_AGG_CMD_POLICER_ENABLE 0x100000u
#define ZV_IW_FLOW_AGG_CMD_TXFUNC 0x200000u
#define ZV_IW_FLOW_AGG_CMD_IW_PORT 0x2000000u

/* Congestion thresholds of an aggregation (each below 0x10000000). */
typedef struct ZV_iw_flow_agg_cong_thresh_param {
    ZV_U32 threshold[3];
} ZV_iw_flow_agg_cong_thresh_param;

/* Policing of an aggregation (`policer_enable`). */
typedef enum ZV_iw_flow_agg_policer_enable {
    ZV_IW_FLOW_AGG_POLICER_NONE = 0,
    ZV_IW_FLOW_AGG_POLICER_PRIVATE = 1,  /* a policer of its own, from `policer_config` */
    ZV_IW_FLOW_AGG_POLICER_EXTERNAL = 2  /* policing done elsewhere */
} ZV_iw_flow_agg_policer_enable;

/* Host-queue `hq_index` values besides a fixed index 0-31. */
#define ZV_IW_AGG_HQ_INDEX_POOL 0xFFu      /* an index from the pool selector's pool */
#define ZV_IW_AGG_HQ_INDEX_VIOLATION 0x80u /* 0x81-0x86: first pool and violation slot 1-6 */

/* Host-queue aggregation (type 6). */
typedef struct ZV_iw_agg_hq {
    ZV_U32 tag;
    ZV_U32 txfunc;            /* host queue's channel, PQ block, device, aggregation or system */
    ZV_U8 hq_index;           /* fixed index 0-31, 0xFF pool, 0x81-0x86 violation slot */
    ZV_U16 mtu;
    ZV_U8 interruptqueue;
    ZV_U8 intmode;            /* not taken for the second pool */
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;
    ZV_U8 ov_pool_mode;
    ZV_U32 fbp_drop_threshold;
    ZV_U8 hq_option_a;        /* FIWT mode bit 11 */
    ZV_U8 hq_option_b;        /* FIWT mode bit 10; 1 selects `next_hop` */
    ZV_U8 hq_option_c;        /* FIWT mode bit 9 */
    ZV_U8 hq_option_d;        /* FIWT mode bit 8 */
    ZV_U32 next_hop;          /* routing system handle, with hq_option_b 1 */
    ZV_U32 pool_selector;     /* 0 first pool, 1 second pool (low byte) */
    ZV_U32 monitor_queue;     /* non-zero: a NAT monitor queue with this parameter */
    ZV_U32 iw_port;           /* input interworking port */
    ZV_U8 hq_mode;            /* 2, 4 or 5: host termination flags */
    ZV_U8 policer_enable;     /* ZV_iw_flow_agg_policer_enable */
    ZV_U32 external_policer;  /* with policer_enable 2: low 16 bits to FIWT bytes 4-5 */
} ZV_iw_agg_hq;

/* GTP aggregation (type 10). */
typedef struct ZV_iw_agg_gtp {
    ZV_U32 tag;
    ZV_U32 txfunc;
    ZV_U8 prefix_mode;
    ZV_U8 gtp_option_a;       /* system flags bit 15 */
    ZV_U8 gtp_mode;           /* non-zero: system flags bit 14; 2: header length of IP and UDP only */
    ZV_U8 gtp_version;        /* 0 or 1 */
    ZV_U8 sequence_number_mode; /* 1: version-1 header with the 4 optional bytes */
    ZV_U8 udp_checksum_mode;  /* non-zero: prepare the UDP partial checksum */
    ZV_U8 header_mode;        /* 0 UDP header only, 1 UDP and GTP header */
    ZV_U8 interruptqueue;
    ZV_U8 err_pkt_mode;
    ZV_U8 intmode;
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;
    ZV_U8 ov_pool_mode;
    ZV_U32 fbp_drop_threshold;
    ZV_U16 mtu;
    ZV_U8 prefix_length;
    ZV_U8 gtp_priority;       /* FIWT mode from bit 22 up */
    ZV_U8 specific[16];       /* FIWT bytes 28-43 */
    ZV_U8 ip_header[40];      /* IPv4 (20 bytes) or IPv6 (40), by the version nibble */
    ZV_U8 udp_header[8];
    ZV_U8 gtp_header[24];     /* version 0: 20 bytes; version 1: 8 or 12 */
    ZV_U8 policer_enable;
    const struct ZV_policer_v1 *policer_config; /* with policer_enable 1 */
    ZV_U32 pool_selector;
    ZV_U32 iw_port;
    ZV_U8 gtp_option_b;       /* system flags bit 8 */
    ZV_U8 gtp_option_c;       /* FIWT prefix word bits 23-16 */
    ZV_U32 group_stats_a;     /* GTP/PDCP statistics group handle or 0 */
    ZV_U32 group_stats_b;
    ZV_U32 first_indication;  /* bit 0: wait for the first indication */
} ZV_iw_agg_gtp;

/* Inter-system aggregation (type 18): into a bridging system. */
typedef struct ZV_iw_agg_inter_system {
    ZV_U32 tag;
    ZV_U32 txfunc;            /* bridging system (subtype 1 or 2) */
    ZV_U32 iw_port;
    ZV_U8 interruptqueue;
    ZV_U8 intmode;
    ZV_U8 statmode;
    ZV_U8 policer_enable;
    const struct ZV_policer_v1 *policer_config;
    ZV_U8 sys_bind_option;
    ZV_U8 preserve_inport;
    ZV_U8 ov_pool_mode;
} ZV_iw_agg_inter_system;

/* GTP handover (ZV_HostCommand, ZV_CMD_GTP_HO). */
typedef struct ZV_cmd_gtp_ho {
    ZV_U32 aggregation;       /* GTP aggregation handle */
    ZV_U32 value;             /* low 18 bits used */
    ZV_U32 qnode;             /* queue node handle */
} ZV_cmd_gtp_ho;

/* ZV_IwGtpFirstIndication's answer. */
typedef struct ZV_iw_gtp_first_indication_info {
    ZV_U32 state;             /* 2 while waiting; else 1 for IPv6, 0 for IPv4 */
    ZV_U32 info_word;         /* FIWT word 15 (IPv6) or 12 (IPv4) */
    ZV_U32 address[4];        /* IPv6: FIWT words 11-14; IPv4: word 11 in address[0] */
} ZV_iw_gtp_first_indication_info;

#ifdef __cplusplus
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_iw_agg_gtp) == 152, "ZV_iw_agg_gtp on a 32-bit host");
static_assert(sizeof(ZV_iw_agg_inter_system) == 24, "ZV_iw_agg_inter_system on a 32-bit host");
#endif
static_assert(sizeof(ZV_iw_agg_hq) == 52, "ZV_iw_agg_hq");
static_assert(sizeof(ZV_cmd_gtp_ho) == 12, "ZV_cmd_gtp_ho");
static_assert(sizeof(ZV_iw_gtp_first_indication_info) == 24, "ZV_iw_gtp_first_indication_info");
static_assert(sizeof(ZV_iw_flow_agg_cong_thresh_param) == 12, "ZV_iw_flow_agg_cong_thresh_param");
#endif

/* Creates an aggregation of `type` on `chip` from the type's record.
   @return the handle (class 13 or 14, subtype = type)
   @return ZV_ERR_CONFIG for a null record or a bad pool selector
   @return ZV_ERR_FEATURE_DEPRECATED for type 11, ZV_ERR_INVALID_IW_TYPE from 36
   @return 0xFFFFFFFF for types 15 and 16 (nothing created)
   @return ZV_ERR_NO_FREE_FIWT when the pool is empty
   @return ZV_ERR_UNIMPLEMENTED for the types whose module is not built
   @return the common part's and the creator's errors (index given back) */
ZV_handle ZV_IwFlowAggregationCreate(ZV_U32 chip, ZV_U32 type, void *config);

/* Rebuilds the common part under `command` and hands the rest to the type's
   modify; `binding_command` goes to the type and to the binding.
   @return ZV_ERR_HANDLE, ZV_ERR_CONFIG (null record)
   @return ZV_ERR_IW_FLOW_AGG_UNINITIALIZED for an index not in use
   @return ZV_ERR_INVALID_IW_TYPE for a type without modify */
ZV_status ZV_IwFlowAggregationModify(ZV_handle aggregation, ZV_U32 ignored, ZV_U32 binding_command, ZV_U32 command,
                                     void *config);
ZV_status ZV_IwFlowAggregationModifyCmd(ZV_handle aggregation, ZV_U32 binding_command, ZV_U32 command, void *config);

/* @return ZV_ERR_IW_FLOW_AGG_NOT_EMPTY while flows or rules use it, or a bridge
   port sends to it,
   ZV_ERR_IW_FLOW_AGG_USED_BY_PCE_RESULTS while PCE results name it,
   ZV_ERR_IW_FLOW_AGG_UNINITIALIZED for an index not in use */
ZV_status ZV_IwFlowAggregationDelete(ZV_handle aggregation);

/* @return ZV_ERR_IW_FLOW_AGG_ENABLE_FAILED when already enabled */
ZV_status ZV_IwFlowAggregationEnable(ZV_handle aggregation);
/* @return ZV_ERR_IW_FLOW_AGG_DISABLE_FAILED when the FIWT holds another code */
ZV_status ZV_IwFlowAggregationDisable(ZV_handle aggregation);

/* Free entries of each pool; either out pointer may be null. */
ZV_status ZV_IwFlowAggPoolStats(ZV_U32 chip, ZV_U32 *first_pool, ZV_U32 *second_pool);

/* GTP read-outs (first-pool GTP aggregations). */
ZV_status ZV_IwGtpSequenceNumber(ZV_handle aggregation, ZV_U32 *sequence);
ZV_status ZV_IwGtpFirstIndication(ZV_handle aggregation, ZV_iw_gtp_first_indication_info *info);

#ifdef __cplusplus
}
#endif

#endif
