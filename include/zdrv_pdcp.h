/*
 * PDCP: the chip's packet data convergence protocol support, run by the
 * firmware on flow aggregations of type 25 (ZV_IW_FLOW_AGG_PDCP) and tested
 * with aggregations of type 26 (ZV_IW_FLOW_AGG_PDCP_TESTER).
 *
 *   ZV_PdcpSystemCreate (before ZV_SysCommit)  the chip's PDCP tables and
 *       timer clients; the commit then builds the handover buffers and
 *       entries and the release chain of deleted aggregations
 *   ZV_IwFlowAggregationCreate(chip, 25, ZV_iw_agg_pdcp *)   one bearer
 *   ZV_HostCommand(ZV_CMD_PDCP_HO, ZV_cmd_pdcp_ho *)         handover data
 *   ZV_HostCommand(ZV_CMD_PDCP_TESTER, ZV_cmd_pdcp_tester *) tester steps
 *   ZV_IwFlowStatistics(aggregation, ZV_IW_STAT_PDCP, ZV_iw_pdcp_stats *)
 *   ZV_IwFlowStatistics(tester, ZV_IW_STAT_PDCP_TESTER, ZV_iw_pdcp_tester_stats *)
 *
 * GTP/PDCP statistics groups sum the traffic of the GTP (type 10) and PDCP
 * aggregations that name them: ZV_IwGtpPdcpGroupStatsSystemCreate before the
 * commit, then groups created, read and deleted after it.
 *
 * Counters are 64-bit totals held as {high, low} that the caller passes
 * back on the next read. Record layouts are fixed: each size is asserted for
 * the 32-bit target.
 */
#ifndef ZDRV_PDCP_H
#define ZDRV_PDCP_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- system ------------------------------------------------------------------ */

/* ZV_PdcpSystemCreate's configuration. */
typedef struct ZV_pdcp_system {
    ZV_U32 buffers;      /* handover buffers made at commit; non-zero, fewer than 32 made 32 */
    ZV_handle qnode2;    /* queue node whose pool the firmware's global record gets at commit */
    ZV_handle qnode;     /* queue node of PDCP host traffic (its FBP; firmware feature 235) */
} ZV_pdcp_system;

/* Lays out the chip's PDCP state table, index table and aggregation bitmap
   and registers the firmware's two PDCP millisecond-timer clients; a second
   call changes only the configuration.
   @return ZV_ERR_CONFIG for a chip above 3, a NULL record or no buffers,
           a time-stamp clock below 2,000 Hz
   @return ZV_ERR_ZDRV without a driver, ZV_ERR_MST_UNAVAILABLE,
           ZV_ERR_MST_ALL_USED (fewer than two clients free; nothing laid out),
           ZV_ERR_ALLOCATION, ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZV_PdcpSystemCreate(ZV_U32 chip, const ZV_pdcp_system *config);

/* ---- aggregations (type 25) ------------------------------------------------------ */

/* Mode bits (`mode`). */
#define ZV_PDCP_MODE_UPLINK 0x1u          /* clear: downlink */
#define ZV_PDCP_MODE_SIGNALING 0x2u       /* signalling plane, 5-bit sequence numbers */
#define ZV_PDCP_MODE_SN12 0x4u            /* user plane, 12-bit sequence numbers (neither: 7-bit) */
#define ZV_PDCP_MODE_WINDOW 0x80u         /* uplink window mode: COUNT - 1 kept */

/* Header options (`header_options`). */
#define ZV_PDCP_HEADER_L2_EXTRACT 0x1u    /* FIWT byte 17 bit 1 */
#define ZV_PDCP_HEADER_IPUDP_EXTRACT 0x2u /* FIWT byte 17 bit 0 */
#define ZV_PDCP_HEADER_IPUDP_INSERT 0x8u  /* FIWT byte 17 bit 2; needs a non-zero insert_length */

/* Modify command bits of a PDCP aggregation (with the common ones of
   zdrv_iw_flow_agg.h; 0x4, 0x10 and 0x2000000 are refused). */
#define ZV_PDCP_CMD_COMPRESSOR 0x200u     /* the ROHC compressor */
#define ZV_PDCP_CMD_BYTE_21 0x800u        /* FIWT byte 21 */
#define ZV_PDCP_CMD_COUNT 0x1000u         /* HFN and SN */
#define ZV_PDCP_CMD_UDP_PORTS 0x2000u
#define ZV_PDCP_CMD_EXPECTED_COUNT 0x4000u
#define ZV_PDCP_CMD_GROUP_A 0x8000u
#define ZV_PDCP_CMD_GROUP_B 0x10000u
#define ZV_PDCP_CMD_EXT_WORD_20 0x40000u
#define ZV_PDCP_CMD_HANDOVER 0xD80000u    /* 0x80000, 0x100000, 0x400000, 0x800000: handover entry sent */

/* The handover extension (required at create). */
typedef struct ZV_iw_agg_pdcp_ho_ext {
    ZV_U32 flags;           /* handover flags, bits 0-5 */
    ZV_U32 timer_ms;        /* handover timer (flag bit 0) */
    ZV_U32 timer_value;     /* extended half-word 8 (flag bit 0) */
    ZV_U32 window_guard;    /* FIWT half-word 32, at least 2 */
    ZV_U32 hold_value;      /* FIWT half-word 44 (flag bits 1-5) */
    ZV_U32 uplink_window;   /* extended half-word 38 (uplink without window mode) */
    ZV_U32 expected_count;  /* COUNT expected next on the uplink (command ZV_PDCP_CMD_EXPECTED_COUNT) */
    ZV_U32 merge_value;     /* extended half-word 8 (flag bits 3, 4) */
    ZV_U32 step_value;      /* extended half-word 12 (flag bits 2-5) */
    ZV_handle qnode;        /* queue node whose FBP numbers the aggregation uses */
} ZV_iw_agg_pdcp_ho_ext;

/* PDCP aggregation (type 25). Bytes 0-27 are the common part. */
typedef struct ZV_iw_agg_pdcp {
    ZV_U32 tag;                 /* 0 */
    ZV_handle txfunc;           /* 4: destination */
    ZV_handle iw_port;          /* 8: input interworking port or 0 */
    ZV_U8 interruptqueue;       /* 12 */
    ZV_U8 intmode;              /* 13 (not taken for the second pool) */
    ZV_U8 statmode;             /* 14 */
    ZV_U8 timestamp_mode;       /* 15 */
    ZV_U8 ov_pool_mode;         /* 16 */
    ZV_U8 err_pkt_mode;         /* 17 */
    ZV_U16 mtu;                 /* 18 */
    ZV_U32 fbp_drop_threshold;  /* 20 */
    ZV_U8 reserved_24[3];       /* 24 */
    ZV_U8 pool_selector;        /* 27: 0 first pool, 1 second pool */
    ZV_U32 header_options;      /* 28: ZV_PDCP_HEADER_* */
    ZV_U8 insert_length;        /* 32: FIWT byte 23 */
    ZV_U8 extract_length;       /* 33: FIWT byte 20 */
    ZV_U16 ip_udp_template[7];  /* 34: IP/UDP header template */
    ZV_U32 ip_source;           /* 48 */
    ZV_U32 ip_destination;      /* 52 */
    ZV_U16 udp_source;          /* 56 */
    ZV_U16 udp_destination;     /* 58 */
    ZV_U32 mode;                /* 60: ZV_PDCP_MODE_* */
    ZV_handle compressor;       /* 64: ROHC compressor (downlink user plane) or 0 */
    ZV_U32 reserved_68;
    ZV_U8 byte_21;              /* 72: FIWT byte 21 */
    ZV_U8 reserved_73[3];
    ZV_U32 hfn;                 /* 76: initial hyper-frame number */
    ZV_U32 sn;                  /* 80: initial sequence number */
    const ZV_iw_agg_pdcp_ho_ext *handover; /* 84: required at create */
    ZV_handle group_stats_a;    /* 88: GTP/PDCP statistics group or 0 */
    ZV_handle group_stats_b;    /* 92 */
    ZV_U32 reserved_96;
    ZV_U32 ext_word_20;         /* 100: extended word 20 */
} ZV_iw_agg_pdcp;

/* PDCP tester aggregation (type 26). Bytes 0-27 as in ZV_iw_agg_pdcp. */
typedef struct ZV_iw_agg_pdcp_tester {
    ZV_U32 tag;
    ZV_handle txfunc;
    ZV_handle iw_port;
    ZV_U8 interruptqueue;
    ZV_U8 intmode;
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;
    ZV_U8 ov_pool_mode;
    ZV_U8 err_pkt_mode;
    ZV_U16 mtu;
    ZV_U32 fbp_drop_threshold;
    ZV_U16 primary;             /* 24: primary aggregation (0 or 1), FIWT word 8 bit 14 */
    ZV_U8 reserved_26;
    ZV_U8 pool_selector;        /* 27 */
    ZV_U32 header_options;      /* 28 */
    ZV_U8 insert_length;        /* 32 */
    ZV_U8 extract_length;       /* 33 */
    ZV_U16 ip_udp_template[7];  /* 34 */
    ZV_U32 ip_source;           /* 48 */
    ZV_U32 ip_destination;      /* 52 */
    ZV_U16 udp_source;          /* 56 */
    ZV_U16 udp_destination;     /* 58 */
    ZV_U16 command_udp_source;  /* 60 */
    ZV_U16 command_udp_destination; /* 62 */
    ZV_U32 mode;                /* 64: uplink, signalling (refused), 12-bit SN */
    ZV_U16 held_max;            /* 68: FIWT half-word 52 */
    ZV_U16 value_44;            /* 70: FIWT half-word 44 */
    ZV_U32 reserved_72;
    ZV_handle qnode;            /* 76 */
} ZV_iw_agg_pdcp_tester;

/* ---- host commands ------------------------------------------------------------------ */

/* ZV_cmd_pdcp_ho command types: 0-19; those named here are the ones with
   work of their own. */
typedef enum ZV_cmd_pdcp_ho_type {
    ZV_PDCP_HO_CMD_LINK = 0,           /* data: the second handle's index */
    ZV_PDCP_HO_CMD_BUFFER_3 = 3,       /* 3, 4, 9: a handover buffer with the payload */
    ZV_PDCP_HO_CMD_BUFFER_4 = 4,
    ZV_PDCP_HO_CMD_GTP_6 = 6,          /* 6, 13: the second handle is a GTP aggregation */
    ZV_PDCP_HO_CMD_BUFFER_9 = 9,
    ZV_PDCP_HO_CMD_ENTRY = 10,         /* a handover entry with the record's 26 bytes */
    ZV_PDCP_HO_CMD_RELEASE = 11,       /* sent by the aggregation delete */
    ZV_PDCP_HO_CMD_GTP_13 = 13,
    ZV_PDCP_HO_CMD_STATUS_REPORT = 15, /* sent by ZV_PdcpUplinkPdcpStatusReport */
    ZV_PDCP_HO_CMD_MODIFY = 16,        /* a handover entry with the record's 16 bytes */
    ZV_PDCP_HO_CMD_VALUE = 17,         /* data: `value` */
    ZV_PDCP_HO_CMD_ONE = 19,           /* data: 1 */
    ZV_PDCP_HO_CMD_TYPES = 20
} ZV_cmd_pdcp_ho_type;

#define ZV_PDCP_HO_PAYLOAD_MAX 512u

/* ZV_HostCommand ZV_CMD_PDCP_HO. */
typedef struct ZV_cmd_pdcp_ho {
    ZV_U32 type;                /* ZV_cmd_pdcp_ho_type */
    ZV_handle aggregation;      /* the PDCP aggregation (type 25) */
    ZV_handle second;           /* type 0: any aggregation; 6, 13: a GTP aggregation */
    ZV_U16 parameter;           /* stored with a buffer's payload */
    ZV_U16 length;              /* payload bytes, at most ZV_PDCP_HO_PAYLOAD_MAX */
    const void *payload;        /* types 3, 4, 9 */
    union {
        const void *record;     /* types 10 (26 bytes) and 16 (16 bytes) */
        ZV_U32 bus_offset;      /* type 15 */
    } entry;
    ZV_U16 value;               /* type 17 */
} ZV_cmd_pdcp_ho;

/* ZV_HostCommand ZV_CMD_PDCP_TESTER: command types 0-15. */
typedef struct ZV_cmd_pdcp_tester {
    ZV_U32 type;
    ZV_handle aggregation;      /* a tester aggregation (type 26) */
    ZV_U16 value;               /* 8 */
    ZV_U16 reserved_10;
    ZV_U32 flag_12;             /* type 7: non-zero sets data bit 16 */
    ZV_U16 value_16;            /* type 1: the data's low half-word */
    ZV_U16 reserved_18;
    ZV_U32 flag_20;             /* type 1: non-zero sets data bit 16 */
    ZV_U32 flag_24;             /* type 7: non-zero sets data bit 17 */
} ZV_cmd_pdcp_tester;

#define ZV_PDCP_TESTER_CMD_TYPES 16u

/* ---- COUNT readers and statistics ------------------------------------------------------ */

/* The uplink status report at `report`, which lies in virtual bus 3's memory.
   @return ZV_ERR_HANDLE for another handle, ZV_ERR_CONFIG for a report
           outside virtual bus 3, the host command's failure */
ZV_status ZV_PdcpUplinkPdcpStatusReport(ZV_handle aggregation, const void *report);
/* The aggregation's COUNT (an uplink aggregation in window mode keeps COUNT - 1).
   @return ZV_ERR_HANDLE, ZV_ERR_NULL_PTR, ZV_ERR_INCORRECT_REGISTRY_STATE */
ZV_status ZV_PdcpCountGet(ZV_handle aggregation, ZV_U32 *count);
ZV_status ZV_PdcpUplinkExpectedCountGet(ZV_handle aggregation, ZV_U32 *count);
ZV_status ZV_PdcpX2RecentSequenceNumberGet(ZV_handle aggregation, ZV_U16 *sequence);

/* ZV_IwFlowStatistics ZV_IW_STAT_PDCP: counter k at counter[k]. */
typedef struct ZV_iw_pdcp_stats {
    ZV_U32 counter[18][2];
} ZV_iw_pdcp_stats;

/* ZV_IwFlowStatistics ZV_IW_STAT_PDCP_TESTER (no reset). */
typedef struct ZV_iw_pdcp_tester_stats {
    ZV_U32 counter[7][2];
} ZV_iw_pdcp_tester_stats;

/* ---- GTP/PDCP statistics groups ---------------------------------------------------------- */

#define ZV_GTP_PDCP_GROUP_STATS_PDCP 25u /* ZV_IwGtpPdcpGroupStatsRetrieve kind of a PDCP record */

/* Kind 25. */
typedef struct ZV_iw_pdcp_group_stats {
    ZV_U32 counter[5][2];
    ZV_U32 difference[5];       /* since the previous read */
    ZV_U32 reserved;
    ZV_U32 elapsed[2];          /* {0, time since the previous read} */
} ZV_iw_pdcp_group_stats;

/* Any other kind. */
typedef struct ZV_iw_gtp_group_stats {
    ZV_U32 counter[4][2];
    ZV_U32 difference[4];
    ZV_U32 elapsed[2];
} ZV_iw_gtp_group_stats;

/* `count` groups (chip 0's; before ZV_SysCommit).
   @return ZV_ERR_ZELVANE, ZV_ERR_CONFIG (count 0), ZV_ERR_INCORRECT_REGISTRY_STATE,
           ZV_ERR_IW_GLOBAL_UNDEFINED, ZV_ERR_GTP_PDCP_GROUP_STATS_SYSTEM_ALREADY_CREATED,
           ZV_ERR_GTP_PDCP_GROUP_STATS_ALLOC_FAILED */
ZV_status ZV_IwGtpPdcpGroupStatsSystemCreate(ZV_U32 chip, ZV_U32 count);
/* A group of the chip in bits 19-18 of `chip_word` (after the commit).
   @return the handle (class 43), or ZV_ERR_NO_GTP_PDCP_GROUP_STATS,
           ZV_ERR_GTP_PDCP_GROUP_STATS_IW_NOT_ENABLED, ZV_ERR_INCORRECT_REGISTRY_STATE */
ZV_handle ZV_IwGtpPdcpGroupStatsCreate(ZV_U32 chip_word);
/* @return ZV_ERR_HANDLE, ZV_ERR_GTP_PDCP_GROUP_STATS_FLOW_AGGS_NOT_DELETED while named */
ZV_status ZV_IwGtpPdcpGroupStatsDelete(ZV_handle group);
/* Kind ZV_GTP_PDCP_GROUP_STATS_PDCP into a ZV_iw_pdcp_group_stats, any other
   into a ZV_iw_gtp_group_stats. */
ZV_status ZV_IwGtpPdcpGroupStatsRetrieve(ZV_handle group, ZV_U32 kind, void *stats);

#ifdef __cplusplus
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_iw_agg_pdcp) == 104, "ZV_iw_agg_pdcp on a 32-bit host");
static_assert(sizeof(ZV_cmd_pdcp_ho) == 28, "ZV_cmd_pdcp_ho on a 32-bit host");
#endif
static_assert(sizeof(ZV_pdcp_system) == 12, "ZV_pdcp_system");
static_assert(sizeof(ZV_iw_agg_pdcp_ho_ext) == 40, "ZV_iw_agg_pdcp_ho_ext");
static_assert(sizeof(ZV_iw_agg_pdcp_tester) == 80, "ZV_iw_agg_pdcp_tester");
static_assert(sizeof(ZV_cmd_pdcp_tester) == 28, "ZV_cmd_pdcp_tester");
static_assert(sizeof(ZV_iw_pdcp_stats) == 144, "ZV_iw_pdcp_stats");
static_assert(sizeof(ZV_iw_pdcp_tester_stats) == 56, "ZV_iw_pdcp_tester_stats");
static_assert(sizeof(ZV_iw_pdcp_group_stats) == 72, "ZV_iw_pdcp_group_stats");
static_assert(sizeof(ZV_iw_gtp_group_stats) == 56, "ZV_iw_gtp_group_stats");
#endif

#ifdef __cplusplus
}
#endif

#endif
