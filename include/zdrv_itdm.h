/*
 * iTDM interworking: groups of TDM time slots carried in packets between TDM
 * ports and a packet network, with a reliable command channel per flow by
 * which two ends announce channel changes to each other.
 *
 *   ZV_FeatureInit(chip, ZV_FEATURE_IW_ITDM, &feature)   before the commit
 *   ZV_IwSystemCreate(chip, ZV_IW_SYSTEM_ITDM, &system)   buffer gap 64
 *   ZV_SysCommit                                         the chip tables
 *   ZV_IwFlowAggregationCreate(chip, 13, &agg)           TDM to packet: the flow
 *   ZV_IwFlowAggregationCreate(chip, 14, &agg)           packet to TDM
 *   ZV_IwItdmFlowCreate(chip, 14, &flow)                 the flow joins its
 *                                                        packet-to-TDM side
 *
 * An iTDM flow handle is 0x9CE00000 | chip << 18 | flow index; the flow is
 * made by its TDM-to-packet aggregation and freed by ZV_IwItdmFlowDelete.
 * Statistics: ZV_IwFlowStatistics types 5 (TDM-to-packet aggregation), 6
 * (packet-to-TDM aggregation) and 7 (flow), running 64-bit totals as two
 * words, high first; keep the record between reads.
 */
#ifndef ZDRV_ITDM_H
#define ZDRV_ITDM_H

#include <stdint.h>

#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ZV_FeatureInit type 28. */
typedef struct ZV_feature_iw_itdm {
    ZV_U8 port_interface;     /* 0 (TDM ports) */
    ZV_U8 reserved0;
    ZV_U16 max_flows;         /* 1..512 */
    ZV_U32 min_flow_id;       /* flow ids run from here to min_flow_id + max_flows */
    ZV_U8 first_tdm;          /* 4..19: the first iTDM TDM port */
    ZV_U8 max_tdm;            /* 1..16 */
    ZV_U8 max_flows_per_tdm;  /* 1..32, max_tdm * max_flows_per_tdm <= max_flows */
    ZV_U8 reserved1;
    ZV_U32 multiple_mapping;  /* 0 or 1: channels of one flow, port and frame share a CPT */
    ZV_U8 multi_frame;        /* 0..3: the highest multiframe served */
    ZV_U8 reserved2;
    ZV_U16 channels_per_flow; /* 1..512 */
    ZV_U16 flows_per_mpls;    /* 1..max_flows; 2 and up: flows share labels through the MPSQ map */
    ZV_U16 mpls_labels;       /* 1..512 */
    ZV_U8 itdm_mode;          /* 0..2 */
    ZV_U8 reserved3[3];
} ZV_feature_iw_itdm;

/* ZV_IwSystemCreate type 13. */
typedef struct ZV_iw_sys_itdm_switching {
    ZV_U8 reserved[2];
    ZV_U8 buffer_gap; /* 64 */
    ZV_U8 reserved2;
} ZV_iw_sys_itdm_switching;

/* The TDM-to-packet side of ZV_iw_agg_itdm. */
typedef struct ZV_iw_agg_itdm_ingress {
    ZV_U8 retrans_threshold; /* 0..15 */
    ZV_U8 l2_length;         /* 0..28 bytes of l2_header */
    ZV_U8 l2_header[28];
    ZV_U8 reserved[2];
    ZV_U32 label;            /* the word sent after the header; key of the shared-label map */
    ZV_U32 flow_id;          /* at most 0xFFFFFF, min_flow_id .. min_flow_id + max_flows */
    ZV_handle iw_qnode;      /* interworking queue node of the chip: the flow's buffers */
} ZV_iw_agg_itdm_ingress;

/* ZV_IwFlowAggregationCreate types 13 (TDM to packet) and 14 (packet to TDM). */
typedef struct ZV_iw_agg_itdm {
    ZV_U32 tag;                /* passed to transmit-event callbacks */
    ZV_handle txfunc;          /* type 13: the transmit channel carrying the packets */
    ZV_U8 intmode;             /* 0 or 1 */
    ZV_U8 interruptqueue;      /* 0..3 */
    ZV_U8 statmode;            /* 0 or 1 */
    ZV_U8 timestamp_mode;      /* 0 */
    ZV_U8 ov_pool_mode;        /* 0 or 1 */
    ZV_U8 reserved0[3];
    ZV_U32 fbp_drop_threshold; /* low 16 bits used */
    ZV_U32 common_word;        /* handed to the interworking core unchanged */
    ZV_U8 flow_agg_type;       /* 0 */
    ZV_U8 reserved1[2];
    ZV_U8 common_byte;         /* handed to the interworking core unchanged */
    ZV_U8 itdm_op_mode;        /* 0 */
    ZV_U8 mpls_mode;           /* 0 or 1 */
    ZV_U8 reserved2[2];
    ZV_iw_agg_itdm_ingress *ingress; /* type 13 */
} ZV_iw_agg_itdm;

/* Modify command bits of the two types (ZV_IwFlowAggregationModify). */
#define ZV_ITDM_AGG_CMD_TAG 0x1u
#define ZV_ITDM_AGG_CMD_INTERRUPTS 0x8u
#define ZV_ITDM_AGG_CMD_OV_POOL 0x10u
#define ZV_ITDM_AGG_CMD_FBP_DROP 0x20u
#define ZV_ITDM_AGG_CMD_RETRANS 0x100u
#define ZV_ITDM_AGG_CMD_L2_HEADER 0x200u
#define ZV_ITDM_AGG_CMD_LABEL 0x400u
#define ZV_ITDM_AGG_CMD_TXFUNC 0x200000u

/* ZV_IwItdmFlowCreate / ZV_IwItdmFlowModify. */
typedef struct ZV_iw_itdm_egress_flow {
    ZV_U32 context;              /* passed to receive-event callbacks of the flow */
    ZV_U32 flow_id;              /* at most 0xFFFFFF, min_flow_id .. min_flow_id + max_flows */
    ZV_U8 maxt_tx_threshold;     /* above tx_threshold */
    ZV_U8 reserved0[3];
    ZV_handle ingress_flow_agg;  /* the flow's TDM-to-packet aggregation */
    ZV_handle egress_flow_agg;   /* the packet-to-TDM aggregation it joins */
    ZV_U8 tx_threshold;          /* not 0 */
    ZV_U8 statmode;              /* 0 or 1 */
    ZV_U8 reserved1[2];
} ZV_iw_itdm_egress_flow;

#define ZV_ITDM_FLOW_CMD_CONTEXT 0x1u
#define ZV_ITDM_FLOW_CMD_FLOW_ID 0x2u
#define ZV_ITDM_FLOW_CMD_MAXT_TX_THRESHOLD 0x4u
#define ZV_ITDM_FLOW_CMD_TX_THRESHOLD 0x8u
#define ZV_ITDM_FLOW_CMD_STATMODE 0x10u

/* What the far end announced (ZV_IwItdmReliableCommandParse). */
typedef enum ZV_itdm_received_command {
    ZV_ITDM_RECEIVED_ADDED = 0,
    ZV_ITDM_RECEIVED_REMOVED = 1,
    ZV_ITDM_RECEIVED_MODIFIED = 2 /* a channel moved: location is the old place, second the new */
} ZV_itdm_received_command;

/* Statistics type 5: a TDM-to-packet aggregation (its flow's ingress counters). */
typedef struct ZV_stats_itdm_tdm2sfp_flow_agg {
    ZV_U32 counter[6][2];
} ZV_stats_itdm_tdm2sfp_flow_agg;
/* Statistics type 6: a packet-to-TDM aggregation. */
typedef struct ZV_stats_itdm_sfp2tdm_flow_agg {
    ZV_U32 counter[5][2];
} ZV_stats_itdm_sfp2tdm_flow_agg;
/* Statistics type 7: a flow's egress counters. */
typedef struct ZV_stats_itdm_sfp2tdm_flow {
    ZV_U32 counter[8][2];
} ZV_stats_itdm_sfp2tdm_flow;

/* Attaches the flow of a TDM-to-packet aggregation to a packet-to-TDM one;
   `type` is 14.
   @return the flow handle, or ZV_ERR_IW_ITDM_FLOW_CONFIG_* for a field of the
           record, ZV_ERR_ITDM_MAX_FLOWS_VIOLATION, ZV_ERR_ZDRV without iTDM */
ZV_handle ZV_IwItdmFlowCreate(ZV_U32 chip, ZV_U32 type, ZV_iw_itdm_egress_flow *config);
/* Changes the fields the command bits name, in bit order; the first refused
   bit ends the call, the earlier ones stay applied. */
ZV_status ZV_IwItdmFlowModify(ZV_handle flow, ZV_U32 command, ZV_iw_itdm_egress_flow *config);
/* Frees the flow: its buffers back to their pool, its slot free for the next
   TDM-to-packet aggregation. @return ZV_ERR_IW_ITDM_FLOW_CHANNELS_EXIST while
   transmit channels are bound to it */
ZV_status ZV_IwItdmFlowDelete(ZV_handle flow);
/* The announcement the far end left waiting (its waiting bit stays set).
   @return ZV_ERR_IW_ITDM_CMD_BIT_IS_CLEARED when none waits,
           ZV_ERR_ITDM_INVALID_RELIABLE_COMMAND for an unknown operation */
ZV_status ZV_IwItdmReliableCommandParse(ZV_handle flow, ZV_U32 *operation, ZV_U32 *value, ZV_U16 *location,
                                        ZV_U16 *second_location);
/* *pending := 1 while an announcement of the far end waits. */
ZV_status ZV_IwItdmCmdPending(ZV_handle flow, ZV_U32 *pending);
/* Drops the waiting announcement. @return ZV_ERR_IW_ITDM_CMD_BIT_IS_CLEARED when none waits */
ZV_status ZV_IwItdmDiscardPendingCommand(ZV_handle flow);
/* Clears the failed mark of this end's last announcement, which blocks the
   next one. @return ZV_ERR_IW_ITDM_CMD_FAILED_BIT_IS_CLEARED when it did not fail */
ZV_status ZV_IwItdmIngressCommandRecover(ZV_handle tdm2sfp_aggregation);

/* ZV_ChannelCreate type 24 (ZV_CHANNEL_ITDM): a run of consecutive slots of
   one multiframe of a TDM port's iTDM device, carried in an iTDM flow. */
typedef enum ZV_itdm_channel_man_mode {
    ZV_ITDM_MAN_HOST = 0,     /* the driver tells the local firmware by host command */
    ZV_ITDM_MAN_RELIABLE = 1  /* signalled through the flow's command entry, announced to the far end */
} ZV_itdm_channel_man_mode;

typedef struct ZV_ch_trans_itdm {
    ZV_U8 num_slots;    /* 1..32 */
    ZV_U8 first_slot;   /* 0..31 */
    ZV_U8 frame_index;  /* at most the feature's multi_frame */
    ZV_U8 spare0;
    ZV_U16 location;    /* the first position in the flow's channel table; location + num_slots <= 512 */
    ZV_U16 spare1;
    ZV_U32 channel_id;  /* carried in the reliable commands */
    ZV_U8 man_mode;     /* ZV_itdm_channel_man_mode */
    ZV_U8 spare2[3];
} ZV_ch_trans_itdm;

/* ZV_IwRxBindingCreate of an iTDM channel to the iTDM system: its TDM-to-packet aggregation. */
typedef struct ZV_rx_binding_itdm {
    ZV_handle flow_agg;
} ZV_rx_binding_itdm;

/* ZV_IwTxBindingCreate type ZV_IW_TX_BINDING_ITDM: the flow the channel plays out. */
typedef struct ZV_tx_binding_itdm {
    ZV_handle flow;
} ZV_tx_binding_itdm;

/* ZV_ChannelModify of an iTDM channel: the new location, the new mode. */
#define ZV_ITDM_CH_MOD_LOCATION 0x10000u
#define ZV_ITDM_CH_MOD_MAN_MODE 0x20000u

#ifdef __cplusplus
static_assert(sizeof(ZV_feature_iw_itdm) == 28, "ZV_feature_iw_itdm");
static_assert(sizeof(ZV_iw_sys_itdm_switching) == 4, "ZV_iw_sys_itdm_switching");
static_assert(sizeof(ZV_iw_agg_itdm_ingress) == 44, "ZV_iw_agg_itdm_ingress");
static_assert(sizeof(void *) != 4 || sizeof(ZV_iw_agg_itdm) == 36, "ZV_iw_agg_itdm");
static_assert(sizeof(ZV_iw_itdm_egress_flow) == 24, "ZV_iw_itdm_egress_flow");
static_assert(sizeof(ZV_itdm_received_command) == 4, "ZV_itdm_received_command");
static_assert(sizeof(ZV_ch_trans_itdm) == 16, "ZV_ch_trans_itdm");
}
#endif

#endif
