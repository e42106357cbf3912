/*
 * Frame Relay and PPP switching: switching systems (interworking system
 * types 4, 5, 7 and 17) forward the frames of a bound channel straight to a
 * flow aggregation: Frame Relay switching aggregations (type 5), switching
 * aggregations (types 4 and 7) and PPP switching aggregations (type 17);
 * switching flows (flow types 4 and 5) on systems of types 4, 5 and 7;
 * ZV_IwFlowAggConnect, which pairs two Frame Relay aggregations; and the LCP
 * forwarding of a PPP-switching receive channel (ZV_FeatureInit type 21).
 */
#ifndef ZDRV_IW_SWITCHING_H
#define ZDRV_IW_SWITCHING_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ZV_IwSystemCreate (chip, 4, 5, 7 or 17, config). */
typedef struct ZV_iw_sys_fr_switching {
    ZV_U16 max_flows;
    ZV_U8 buffer_gap;
} ZV_iw_sys_fr_switching;
typedef ZV_iw_sys_fr_switching ZV_iw_sys_ppp_switching;

/* Flow types 4 and 5: a channel's frames to flow_agg. */
typedef struct ZV_flow_fr_sw {
    ZV_U32 flow_agg; /* class 13, not a generic aggregation */
} ZV_flow_fr_sw;

#define ZV_IW_SWITCHING_PREFIX_MAX 68u

/* Command bits of ZV_IwFlowAggregationModify (low word) of the switching
   aggregations besides the common ones. */
#define ZV_IW_SWITCHING_CMD_FLAG_23 0x2u
#define ZV_IW_SWITCHING_CMD_PORT_VALUE 0x100000u
#define ZV_IW_SWITCHING_CMD_PFC 0x800000u          /* PPP */
#define ZV_IW_SWITCHING_CMD_ACFC 0x1000000u        /* PPP */
#define ZV_IW_SWITCHING_CMD_WORD20 0x2000000u      /* word20_value; PPP: also cisco_hdlc_mode */
#define ZV_IW_SWITCHING_CMD_FR_VALUES 0x4000000u   /* Frame Relay: fr_value_1, fr_value_2 */
#define ZV_IW_SWITCHING_CMD_LENGTH_UPDATE 0x8000000u /* switching; Frame Relay: fr_header_mode */
#define ZV_IW_SWITCHING_CMD_TOP_BYTE 0x10000000u   /* switching; Frame Relay: fr_bit6 */
#define ZV_IW_SWITCHING_CMD_FR_BIT5 0x20000000u    /* Frame Relay */

/* Frame Relay switching aggregation (type 5). */
typedef struct ZV_iw_agg_fr_switching {
    ZV_U32 tag;
    ZV_U32 txfunc;
    ZV_U8 flag_23;
    ZV_U8 interruptqueue;
    ZV_U8 intmode;
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;
    ZV_U8 ov_pool_mode;
    ZV_U8 err_pkt_mode;
    ZV_U8 word20_value;   /* FIWT word 20 bits 16-23 */
    ZV_U32 host_value;    /* kept in the host entry */
    ZV_U16 mtu;
    ZV_U16 fr_value_1;    /* FIWT half-word 60 */
    ZV_U16 fr_value_2;    /* FIWT half-word 62 */
    ZV_U8 fr_header_mode; /* 2: bit 8; other non-zero values: value << 7 */
    ZV_U8 fr_bit6;
    ZV_U8 fr_bit5;
    ZV_U8 ecng_mode;      /* non-zero needs the Frame Relay statistics IW mode; 1 copies the congestion words */
    ZV_U8 prefix_length;  /* bytes of prefix (FIWT bytes 28-59) */
    ZV_U8 prefix[32];
    ZV_U32 fbp_drop_threshold;
    ZV_U32 pool_selector;
} ZV_iw_agg_fr_switching;

/* Switching aggregation (types 4 and 7; and what a type-17 record becomes). */
typedef struct ZV_iw_agg_switching {
    ZV_U32 tag;
    ZV_U32 txfunc;
    ZV_U8 flag_23;
    ZV_U8 interruptqueue;
    ZV_U8 intmode;
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;
    ZV_U8 ov_pool_mode;
    ZV_U8 err_pkt_mode;
    ZV_U8 reserved;
    ZV_U32 host_value;          /* kept in the host entry */
    ZV_U16 mtu;
    ZV_U8 l2_prefix_length;     /* 0-68 */
    ZV_U8 word20_value;         /* FIWT word 20 bits 16-23 */
    ZV_U8 l2_prefix[ZV_IW_SWITCHING_PREFIX_MAX];
    ZV_U8 port_value_mode;      /* 2: FIWT half-word 4 = port_value */
    ZV_U32 fbp_drop_threshold;
    ZV_U8 param_copy;           /* 1: the congestion words to the aggregation's parameter entry */
    ZV_U32 pool_selector;
    ZV_U8 length_update_mode;   /* 0, 1 or 2 */
    ZV_U8 top_byte_value;       /* FIWT word 20 bits 24-31 */
    ZV_U32 iw_port;
    ZV_U32 header_handle;       /* non-zero: FIWT half-word 14 and half-word 24 bit 10 */
    ZV_U32 host_value_2;
    ZV_U32 port_value;
} ZV_iw_agg_switching;

/* PPP switching aggregation (type 17). */
typedef struct ZV_iw_agg_ppp_switching {
    ZV_U32 tag;
    ZV_U32 txfunc;
    ZV_U8 interruptqueue;
    ZV_U8 intmode;
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;
    ZV_U8 ov_pool_mode;
    ZV_U8 err_pkt_mode;
    ZV_U8 reserved;
    ZV_U32 host_value;
    ZV_U16 mtu;
    ZV_U8 l2_prefix_length;     /* 0-68 */
    ZV_U8 word20_value;
    ZV_U8 l2_prefix[ZV_IW_SWITCHING_PREFIX_MAX];
    ZV_U8 port_value_mode;
    ZV_U32 fbp_drop_threshold;
    ZV_U8 param_copy;
    ZV_U32 pool_selector;
    ZV_U32 iw_port;
    ZV_U8 pfc;                  /* 1: protocol field compression */
    ZV_U8 acfc;                 /* 1: address and control field compression */
    ZV_U32 port_value;
    ZV_U32 host_value_2;
    ZV_U8 cisco_hdlc_mode;      /* 0 none, 1 or 2; not with pfc or acfc 1 */
} ZV_iw_agg_ppp_switching;

/* ZV_IwFlowAggConnect: two Frame Relay aggregations made with ecng_mode. */
typedef struct ZV_iw_agg_connection {
    ZV_U32 agg_a;
    ZV_U32 value_a;
    ZV_U32 agg_b;
    ZV_U32 value_b;
} ZV_iw_agg_connection;

/* Modes of ZV_IwFlowAggConnect. */
#define ZV_IW_CONNECT_BOTH 0u         /* A to B and B to A, values 0 */
#define ZV_IW_CONNECT_BOTH_VALUES 1u  /* A to B with value_a, then B to A with value_b */
#define ZV_IW_CONNECT_A_VALUE 2u      /* A to B with value_a */
#define ZV_IW_CONNECT_A 3u            /* A to B with value 0 */
#define ZV_IW_CONNECT_BOTH_VALUES_4 4u /* as 1, FIWT bits 4 and 9 */

/* Connects aggregation A to B (and B to A by the mode): FIWT word 8 bits 4
   and 9, word 56 the value, half-word 54 the partner's index. A refused
   second direction leaves the first connected.
   @return ZV_OK
   @return ZV_ERR_HANDLE for an aggregation not of class 13
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_IW_AGG_ECNG_DISABLE for an aggregation without ecng_mode
   @return ZV_ERR_UNKOWN_MODE for a mode above 4 */
ZV_status ZV_IwFlowAggConnect(ZV_iw_agg_connection *connection, ZV_U32 mode);

/* ZV_IwRxBindingCreate on a switching system of type 4, 5 or 7. */
typedef struct ZV_rx_binding_fr_switching {
    ZV_U32 flow_agg;
    ZV_U16 binding_value;
    ZV_U8 reserved;
    ZV_U8 encap_mode; /* 0 plain, 1 and 5 set bit 12 */
} ZV_rx_binding_fr_switching;

/* ZV_IwRxBindingCreate on a PPP-switching system (type 17). */
typedef struct ZV_rx_binding_ppp_switching {
    ZV_U32 reserved;
    ZV_U32 flow_agg;
    ZV_U16 binding_value;
    ZV_U8 pfc;
    ZV_U8 acfc;
    ZV_U8 option_1;
    ZV_U8 option_0;         /* channels of subtype 21 */
    ZV_U8 cisco_hdlc_mode;  /* 0 none, 1 (not with pfc or acfc 1) */
} ZV_rx_binding_ppp_switching;

/* ZV_FeatureInit (receive channel of subtype 21, 21, record). */
typedef struct ZV_feature_iw_pppsw_rx_lcp_forwarding {
    ZV_U32 reserved;
    ZV_U32 lcp_agg; /* the aggregation (class 13) that receives LCP frames */
} ZV_feature_iw_pppsw_rx_lcp_forwarding;

#ifdef __cplusplus
static_assert(sizeof(ZV_iw_sys_fr_switching) == 4, "ZV_iw_sys_fr_switching");
static_assert(sizeof(ZV_flow_fr_sw) == 4, "ZV_flow_fr_sw");
static_assert(sizeof(ZV_iw_agg_fr_switching) == 72, "ZV_iw_agg_fr_switching");
static_assert(sizeof(ZV_iw_agg_switching) == 128, "ZV_iw_agg_switching");
static_assert(sizeof(ZV_iw_agg_ppp_switching) == 128, "ZV_iw_agg_ppp_switching");
static_assert(sizeof(ZV_iw_agg_connection) == 16, "ZV_iw_agg_connection");
static_assert(sizeof(ZV_rx_binding_fr_switching) == 8, "ZV_rx_binding_fr_switching");
static_assert(sizeof(ZV_rx_binding_ppp_switching) == 16, "ZV_rx_binding_ppp_switching");
}
#endif

#endif
