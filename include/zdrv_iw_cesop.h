/*
 * CESoP: structure-aware circuit emulation of TDM lines over a packet
 * network. The time slots of PWE3 transparent channels (channel type 30)
 * travel in packets; CESoP is set up per chip and per port interface:
 *
 *   1 the framer interface (external framers behind ZMUX ports),
 *   2 the TDM interface (the chip's own TDM-interface ports).
 *
 *   ZV_FeatureInit (chip, 15, ZV_feature_iw_cesop)      between ZV_SysInit and ZV_SysCommit
 *   ZV_IwSystemCreate (chip, 12, ZV_iw_sys_cesop)       one CESoP system per chip
 *   ZV_SysCommit                                        CESoP's chip tables
 *   ZV_IwFlowAggregationCreate (chip, 12, ZV_iw_agg_cesop)
 *        a PWE3 transmit channel as transmit function: PSN2TDM, else TDM2PSN
 *   ZV_IwRxBindingCreate (rx channel, system, qnode, ZV_iw_rx_binding_cesop)
 *   ZV_IwTxBindingCreate (tx channel, 3, ZV_iw_tx_binding_cesop)
 *   ZV_ChannelEnable of the PWE3 channels (each needs its binding first)
 *
 * Statistics: ZV_IwFlowStatistics (aggregation, 2, ZV_stats_iw_cesop_tdm2psn)
 * and (aggregation, 3, ZV_stats_iw_cesop_psn2tdm); the caller's record holds
 * the running totals and is passed again on every read.
 */
#ifndef ZDRV_IW_CESOP_H
#define ZDRV_IW_CESOP_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_CESOP_PORT_IF_FRAMER 1u
#define ZV_CESOP_PORT_IF_TDM 2u
#define ZV_CESOP_MAX_ABS_PWS 8064u

/* The receive-timestamp generator of an interface (clock recovery). */
typedef struct ZV_cesop_rx_ts_params {
    ZV_U32 ts_base;         /* non-zero */
    ZV_U16 max_ts_gen;      /* timestamp generators */
    ZV_U16 max_ext_diff_ts; /* external differential timestamps */
    ZV_U8 bus_type;         /* 0, 1 or 3 */
    ZV_U8 port_size;        /* 1-3 */
} ZV_cesop_rx_ts_params;

/* The transmit timestamps of an interface (clock recovery). */
typedef struct ZV_cesop_tx_ts_params {
    ZV_U32 ts_counter_base; /* non-zero */
    ZV_U8 ratio_mode;       /* 0-2 */
} ZV_cesop_tx_ts_params;

/* ZV_FeatureInit (chip, 15, record), once or more per port interface. The
   fields after max_abs_pws configure clock recovery; they are kept with the
   record for it. */
typedef struct ZV_feature_iw_cesop {
    ZV_U16 max_oobc_flows;  /* out-of-band CAS flows; 0 none */
    ZV_U8 port_interface;   /* ZV_CESOP_PORT_IF_FRAMER or ZV_CESOP_PORT_IF_TDM */
    ZV_U16 max_abs_pws;     /* receive pseudowires with absolute timestamps, 0..8064 */
    /* clock recovery */
    const ZV_cesop_rx_ts_params *rx_ts_params; /* NULL: no timestamp generator */
    ZV_U8 dco_fifo_size;
    ZV_U8 tdi_ts_clock_source;
    const ZV_cesop_tx_ts_params *tx_ts_params; /* NULL: no transmit timestamps */
    ZV_U32 logic_base;
    ZV_U8 clock_rec_bustype;
    ZV_U8 clock_rec_portsize;
    const void *freq[4];          /* T1, E1, DS3, E3 DCO frequency records; NULL: default */
    const void *ext_diff_freq[4]; /* the same for external differential interfaces */
    ZV_U16 clock_rec_interfaces;
    ZV_U16 max_clock_rec_ext_diff_interfaces;
    ZV_U8 input_devices_num;
    ZV_handle input_devices[4];
    ZV_U8 sync_delay;
    ZV_U8 dco_clock_selection;
    ZV_U8 sync_mode;
    ZV_U8 sync_active_mode;
    const void *clocks;
    const void *ces_shaping;
} ZV_feature_iw_cesop;

/* ZV_IwSystemCreate (chip, 12, record). */
typedef struct ZV_iw_sys_cesop {
    ZV_U16 reserved;
    ZV_U8 buffer_gap; /* must be 64 */
} ZV_iw_sys_cesop;

/* ZV_IwRxBindingCreate on a CESoP system: the TDM2PSN aggregation. */
typedef struct ZV_iw_rx_binding_cesop {
    ZV_handle flow_agg;
} ZV_iw_rx_binding_cesop;

/* ZV_IwTxBindingCreate (channel, 3, record) and ZV_IwTxBindingModify. */
typedef struct ZV_iw_tx_binding_cesop {
    ZV_U16 tx_start_threshold;    /* 1 .. jitter buffer size - 1 */
    ZV_U8 switchover_threshold;
    ZV_U8 reserved;
    ZV_U16 jitter_max_threshold;  /* bounded by the channel's jitter buffer size */
    ZV_U8 lops_mode;              /* 0 off, 1 on */
    ZV_U8 in_sync_threshold;      /* LOPS on: 1..10 */
    ZV_U8 out_of_sync_threshold;  /* LOPS on: 1..15 */
} ZV_iw_tx_binding_cesop;

/* Command bits of ZV_IwTxBindingModify (type 3). */
#define ZV_CESOP_TX_MOD_START_THRESHOLD 0x200u
#define ZV_CESOP_TX_MOD_SWITCHOVER 0x400u
#define ZV_CESOP_TX_MOD_JITTER_MAX 0x800u
#define ZV_CESOP_TX_MOD_LOPS 0x1000u

/* ZV_IwFlowAggregationCreate (chip, 12, record) and ZV_IwFlowAggregationModify. */
typedef struct ZV_iw_agg_cesop {
    ZV_U32 tag;
    ZV_handle txfunc;            /* a PWE3 transmit channel: PSN2TDM; anything else: TDM2PSN */
    ZV_U8 intmode;
    ZV_U8 interruptqueue;        /* 0-3 */
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;        /* 1: RTP timestamps in use */
    ZV_U8 ov_pool_mode;
    ZV_U8 oobc;                  /* 1: out-of-band CAS aggregation */
    ZV_U32 fbp_drop_threshold;
    ZV_U16 mtu;
    ZV_U8 reserved1[5];
    ZV_U8 pool_selector;
    ZV_U8 l3_protocol;           /* 0 IPv4, 1 other */
    ZV_U8 cw_offset;             /* 0..60 */
    ZV_U8 rtp_header;            /* 1: packets carry an RTP header */
    ZV_U8 rtp_header_offset;     /* 0..64 */
    ZV_U16 payload_size;         /* PSN2TDM: TDM payload bytes per packet */
    ZV_U8 reserved2[2];
    ZV_handle oobc_flow_agg;     /* TDM2PSN with oobc 1: a CESoP aggregation */
    ZV_U8 prefix_length;         /* 0..64 */
    ZV_U8 prefix[64];
    ZV_U8 l2_length_update;
    ZV_U8 l2_length_offset;      /* 0..64 */
    ZV_U8 l3_header_offset;      /* 0..64 */
    ZV_U8 l4_length_update;
    ZV_U8 l4_length_offset;      /* 0..64 */
    ZV_U8 reserved3;
    ZV_U8 last_packet_cw_length; /* 6 bits */
    ZV_U16 last_packet_ip_checksum;
    ZV_U16 initial_seq_number;
    ZV_U8 extraction_length;     /* PSN2TDM: 0..64 */
    ZV_U8 cas_location;          /* PSN2TDM: 0 high nibble, 1 low */
    ZV_U8 cw_mode;               /* PSN2TDM: 1 */
    ZV_U8 payload_type_check;
    ZV_U8 payload_type;
    ZV_U8 oobc_payload_type;
    ZV_U8 ssrc_check;
    ZV_U8 reserved4;
    ZV_U32 ssrc;
    ZV_U32 oobc_ssrc;
    ZV_U8 ts_type;               /* TDM2PSN: 0 absolute, 1 differential */
    ZV_U8 reserved5;
    ZV_U16 diff_if_id;           /* differential clock-recovery interface, below 400 */
    ZV_U32 ts_const;             /* timestamp units per TDM frame; PSN2TDM 1..0x7FFFF */
    const void *clock_rec_params; /* PSN2TDM: clock-recovery parameters or NULL */
    ZV_U8 payload_suppression;   /* TDM2PSN: 0 or 1 */
    ZV_U8 priority_remark_count; /* TDM2PSN: 0..3 */
    ZV_U8 priority_values[3];    /* each 0..7 */
    ZV_U8 ts_offset_in_gap;      /* adaptive clock-recovery master: 32..128, a multiple of 32 */
    ZV_U8 ces_shaping;           /* TDM2PSN: 1 CES shaping */
    ZV_U8 reserved6;
} ZV_iw_agg_cesop;

/* Command bits of ZV_IwFlowAggregationModify (type 12) besides the common ones. */
#define ZV_CESOP_CMD_L3_PROTOCOL 0x100u
#define ZV_CESOP_CMD_CW_OFFSET 0x200u
#define ZV_CESOP_CMD_RTP 0x400u
#define ZV_CESOP_CMD_PAYLOAD_SIZE 0x800u
#define ZV_CESOP_CMD_PREFIX 0x1000u
#define ZV_CESOP_CMD_L2_LENGTH 0x2000u
#define ZV_CESOP_CMD_L3_HEADER 0x4000u
#define ZV_CESOP_CMD_L4_LENGTH 0x8000u
#define ZV_CESOP_CMD_LAST_CW_LENGTH 0x20000u
#define ZV_CESOP_CMD_LAST_IP_CHECKSUM 0x40000u
#define ZV_CESOP_CMD_EXTRACTION 0x80000u /* PSN2TDM; TDM2PSN: priority remarking */
#define ZV_CESOP_CMD_PAYLOAD_TYPE 0x200000u
#define ZV_CESOP_CMD_SSRC 0x400000u
#define ZV_CESOP_CMD_TIMING 0x800000u
#define ZV_CESOP_CMD_CLOCK_REC 0x7F800000u
#define ZV_CESOP_CMD_PAYLOAD_SUPPRESSION 0x80000000u

/* Statistics type 3: sixteen 64-bit counters, two u32 each, high first. */
typedef struct ZV_stats_iw_cesop_psn2tdm {
    ZV_U32 counter[16][2];
} ZV_stats_iw_cesop_psn2tdm;

/* Statistics type 2: four counters, then the CES shaping statistics. */
typedef struct ZV_stats_iw_cesop_tdm2psn {
    ZV_U32 counter[4][2];
    ZV_U32 ces_shaping[12];
} ZV_stats_iw_cesop_tdm2psn;

#ifdef __cplusplus
static_assert(sizeof(ZV_stats_iw_cesop_psn2tdm) == 128, "sixteen counters");
static_assert(sizeof(ZV_stats_iw_cesop_tdm2psn) == 80, "80 bytes in all");
static_assert(sizeof(ZV_iw_tx_binding_cesop) == 10, "ten bytes");
static_assert(sizeof(ZV_cesop_rx_ts_params) == 12, "ZV_cesop_rx_ts_params");
static_assert(sizeof(ZV_cesop_tx_ts_params) == 8, "ZV_cesop_tx_ts_params");
static_assert(sizeof(ZV_iw_sys_cesop) == 4, "ZV_iw_sys_cesop");
static_assert(sizeof(ZV_iw_rx_binding_cesop) == 4, "ZV_iw_rx_binding_cesop");
static_assert(sizeof(void *) != 4 || sizeof(ZV_feature_iw_cesop) == 96, "ZV_feature_iw_cesop");
static_assert(sizeof(void *) != 4 || sizeof(ZV_iw_agg_cesop) == 152, "ZV_iw_agg_cesop");
}
#endif

#endif
