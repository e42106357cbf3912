/*
 * AAL2: the module's feature records (ZV_FeatureInit types 6, 10, 11, 22
 * and 23).
 */
#ifndef ZDRV_AAL2_H
#define ZDRV_AAL2_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type 6, on the chip word, before the ATM commit lays the module out. */
typedef struct ZV_feature_aal2 {
    ZV_U32 rx_cids;       /* receive CID records */
    ZV_U32 tx_cids;       /* transmit CID records */
    ZV_U16 max_cids;      /* upper bound on a receive channel's CID range, below 256; 0: the queue node's */
    ZV_U8 extra_buffer;   /* 1: receive CID tables get one more 32-byte entry (receive mode 1 needs it) */
    ZV_U8 timer_cu_mode;  /* 1: transmit channels may use the timer table */
} ZV_feature_aal2;

/* Type 10, on an AAL2 CPS channel: its CID-SSSAR byte (1: SSSAR CIDs take the interworking path). */
typedef struct ZV_feature_cid_sssar {
    ZV_U8 value;
} ZV_feature_cid_sssar;

/* Types 11 and 22, on an AAL2 queue node: 11 sets the CID buffers per CID,
   22 the work-pool buffer size in 32-byte units. */
typedef struct ZV_feature_qnode_aal2 {
    ZV_U16 cid_buffers;   /* type 11 */
    ZV_U8 work_units;     /* type 22 */
} ZV_feature_qnode_aal2;

/* Type 23, on a disabled receive AAL2 CPS channel: the channel option bit. */
typedef struct ZV_feature_ch_aal2 {
    ZV_U8 value;
} ZV_feature_ch_aal2;

/* An AAL2 CPS channel (ZV_ChannelCreate type 2): the channel that carries
   the CIDs of one VC. */
typedef struct ZV_ch_aal2 {
    ZV_U16 vpi;
    ZV_U16 vci;
    ZV_U8 intmode;          /* 0 or 1 */
    ZV_U8 iwmode;           /* 1: interworking */
    ZV_U8 statmode;         /* 1: statistics */
    ZV_U8 nstfmode;         /* transmit: 1 NSTF mode (needs nstf_packets, excludes abmode) */
    ZV_U8 max_sdu;          /* receive: the longest packet, 1-255 */
    ZV_U16 rx_param;
    ZV_U8 cid_low;          /* receive: the CID range */
    ZV_U8 cid_high;
    ZV_U8 rx_mode;          /* receive: 0, 1 (CIDs without a number; needs the extra buffer) or 2 */
    ZV_U8 shaping_type;     /* transmit: ZV_ATM_SHAPING_* */
    const void *shaping_params;
    ZV_U16 shaping_group;
    ZV_U8 ext_header[10];
    ZV_U8 rx_tag[2];
    ZV_U8 nstf_packets;     /* transmit: packets per cell in NSTF mode */
    ZV_U8 tx_mode;          /* transmit: 0 or 1, else the mode field itself */
    ZV_U8 tx_param;
    ZV_U8 timer_mode;       /* transmit: 1 uses the timer table */
    ZV_U8 tx_class;
    ZV_U8 shaping_weight;
    ZV_U8 tq;
    ZV_handle pq_block;     /* transmit with iwmode 1: 16 priority-queue channels; 0 none */
    ZV_U8 abmode;
} ZV_ch_aal2;

/* An AAL2 switching channel (ZV_ChannelCreate type 11). Receive: its CIDs
   are switched by the firmware to a queue of a CPS transmit channel. */
typedef struct ZV_ch_aal2u_sw {
    ZV_U16 vpi;
    ZV_U16 vci;
    ZV_U8 intmode;          /* 0 or 1 */
    ZV_U8 statmode;
    ZV_U8 sw_flag;
    ZV_U8 rx_mode;          /* receive: 1 needs the extra buffer */
    ZV_U8 max_sdu;          /* receive: 1-48 */
    ZV_U8 rx_flag;
    ZV_U8 rx_param2;
    ZV_U16 rx_param;
    ZV_handle tx_channel;   /* receive: the CPS transmit channel switched to */
    ZV_U8 tx_queue;         /* receive: its CID queue */
    ZV_U8 shaping_type;     /* transmit */
    const void *shaping_params;
    ZV_U16 shaping_group;
    ZV_U8 ext_header[10];
    ZV_U8 rx_tag[2];
    ZV_U8 shaping_weight;
    ZV_U8 tq;
    ZV_U8 rx_no_fifo;       /* receive: 0 sets the FIFO bit */
} ZV_ch_aal2u_sw;

/* An AAL2 SSSAR channel (ZV_CHANNEL_AAL2_SSSAR): SDUs segmented and
   reassembled directly on the VC; transmit on an interworking queue node,
   whose free-buffer pool gives the channel its first descriptor. */
typedef struct ZV_ch_aal2u_sssar {
    ZV_U16 vpi;
    ZV_U16 vci;
    ZV_U8 intmode;          /* 0 or 1 */
    ZV_U8 statmode;
    ZV_U8 max_sdu;          /* receive: 1-45 */
    ZV_U8 rx_param2;
    ZV_U16 rx_param;
    ZV_U8 tx_param;
    ZV_U8 shaping_type;     /* transmit */
    const void *shaping_params;
    ZV_U16 shaping_group;
    ZV_U8 ext_header[10];
    ZV_U16 tx_tag;          /* transmit: kept with the channel */
    ZV_U8 shaping_weight;
    ZV_U8 tq;
} ZV_ch_aal2u_sssar;

/* CID types (ZV_CidGroupCreate, ZV_CidCreate; the CID handles' subtype). */
#define ZV_CID_SSSAR 0u    /* SSSAR frames (0 and 1: the number is written into the queue) */
#define ZV_CID_SSSAR_1 1u
#define ZV_CID_SW 2u       /* switched to a transmit channel's queue */
#define ZV_CID_CPS 3u      /* CPS packets to and from the host */
#define ZV_CID_CPS_IW 4u   /* interworking CPS */

/* Types 0 and 1. */
typedef struct ZV_cid_sssar {
    ZV_U8 reserved0;
    ZV_U8 bd_flag;      /* descriptor template bit 29 */
    ZV_U8 max_len;      /* transmit: packet length limit */
    ZV_U8 cid_param;
    ZV_U8 priority;     /* transmit: 0-7 */
    ZV_U8 reserved1;
    ZV_U16 queue;       /* transmit queue number */
    ZV_U32 mpdt_base;   /* the MPDT's value (channels using the timer table) */
} ZV_cid_sssar;

/* Type 3. */
typedef struct ZV_cid_cps {
    ZV_U8 ring_mode;    /* receive: the direct ring's buffer mode (0, 1; larger values halved) */
    ZV_U8 bd_flag;
    ZV_U8 cid_param;
    ZV_U8 reserved0;
    ZV_U16 queue;       /* transmit queue number */
    ZV_U16 reserved1;
    ZV_U32 mpdt_base;
} ZV_cid_cps;

/* Type 2: a transmit queue fed by a switching node's FIFO, or a receive
   queue switched to a queue of a transmit channel. */
typedef struct ZV_cid_sw {
    ZV_U16 queue;           /* transmit queue number */
    ZV_U8 cid_param;
    ZV_U8 reserved0;
    ZV_U32 mpdt_base;
    ZV_U8 sw_mode;          /* receive: 0-3 */
    ZV_U8 sw_class;         /* receive: 0-7 */
    ZV_U8 sw_param;
    ZV_U8 reserved1;
    ZV_U16 sw_threshold1;   /* receive */
    ZV_U16 sw_threshold2;
    ZV_handle tx_channel;   /* receive: an AAL2 CPS or AAL2 switching transmit channel */
    ZV_U8 tx_queue;         /* receive: the CPS channel's queue */
} ZV_cid_sw;

/* Type 4: interworking CPS; the first twelve bytes as ZV_cid_cps. */
typedef struct ZV_cid_cps_iw {
    ZV_U8 ring_mode;
    ZV_U8 bd_flag;
    ZV_U8 cid_param;
    ZV_U8 reserved0;
    ZV_U16 queue;           /* transmit queue number */
    ZV_U16 reserved1;
    ZV_U32 mpdt_base;
    ZV_U8 rx_flag;          /* receive: 1 sets the descriptor's flag */
    ZV_U8 max_len;          /* transmit: packet length limit; 0 none */
} ZV_cid_cps_iw;

/* A 64-bit counter as two halves. */
typedef struct ZV_cid_counter {
    ZV_U32 high;
    ZV_U32 low;
} ZV_cid_counter;

/* ZV_CidStatistics: the caller's record is the previous state (start it at
   zero); each call adds what the chip's counters advanced since. */
typedef struct ZV_stats_cid_sssar_rx { ZV_cid_counter packets; } ZV_stats_cid_sssar_rx;
typedef struct ZV_stats_cid_sssar_tx { ZV_cid_counter packets; } ZV_stats_cid_sssar_tx;
typedef struct ZV_stats_cid_sw_rx { ZV_cid_counter counter[2]; } ZV_stats_cid_sw_rx;
typedef struct ZV_stats_cid_sw_tx { ZV_cid_counter packets; } ZV_stats_cid_sw_tx;
typedef struct ZV_stats_cid_cps_rx { ZV_cid_counter packets; } ZV_stats_cid_cps_rx;
typedef struct ZV_stats_cid_cps_tx { ZV_cid_counter packets; } ZV_stats_cid_cps_tx;
typedef struct ZV_stats_cid_iw_rx { ZV_cid_counter counter[3]; } ZV_stats_cid_iw_rx;
typedef struct ZV_stats_cid_iw_tx { ZV_cid_counter packets; } ZV_stats_cid_iw_tx;

/* A transmit CID group on an AAL2 CPS transmit channel: one queue that
   several transmit CIDs share. After the system commit.
   @return the group handle (class 6, subtype = type), or ZV_ERR_HANDLE,
           ZV_ERR_MODE, ZV_ERR_QNODE, ZV_ERR_PROTOCOL, ZV_ERR_NO_FREE_CIDGROUP,
           ZV_ERR_INCORRECT_REGISTRY_STATE, the queue's errors */
ZV_handle ZV_CidGroupCreate(ZV_handle channel, ZV_handle aal2_qnode, ZV_handle qnode, ZV_U32 type, void *config);
/* A CID on a group (transmit) or a CPS channel (an implicit group of its
   own). CID number 0: a receive CPS CID without a number (receive mode 1).
   @return the CID handle (class 7 receive, 8 transmit), or ZV_ERR_QNODE,
           ZV_ERR_PROTOCOL, ZV_ERR_HANDLE, ZV_ERR_CIDGROUP, ZV_ERR_MODE,
           ZV_ERR_CIDNUMBER, ZV_ERR_NO_FREE_CIDGROUP, ZV_ERR_NO_FREE_AAL2CID,
           the queue's errors */
ZV_handle ZV_CidCreate(ZV_handle group_or_channel, ZV_handle aal2_qnode, ZV_handle qnode, ZV_U32 type, ZV_U32 cid,
                       void *config);
/* @return ZV_ERR_INUSE, ZV_ERR_HANDLE, ZV_ERR_PROTOCOL, ZV_ERR_CH_NOT_DISABLED_BY_DPS */
ZV_status ZV_CidDelete(ZV_handle cid);
/* @return ZV_ERR_INUSE, ZV_ERR_HANDLE, ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE, ZV_ERR_CH_NOT_DISABLED_BY_DPS */
ZV_status ZV_CidGroupDelete(ZV_handle group);
/* stats: the type's record. @return ZV_ERR_HANDLE, ZV_ERR_INUSE, ZV_ERR_NULL_PTR */
ZV_status ZV_CidStatistics(ZV_handle handle, void *stats);
/* Receive switching (type 2) groups and CIDs: a non-zero threshold is OR-ed into its field.
   @return ZV_ERR_CIDGROUP, ZV_ERR_CIDTYPE, ZV_ERR_HANDLE, ZV_ERR_PROTOCOL */
ZV_status ZV_CidConfigThresholds(ZV_handle handle, ZV_U16 threshold1, ZV_U16 threshold2);

#ifdef __cplusplus
static_assert(sizeof(ZV_feature_aal2) == 12, "ZV_feature_aal2");
static_assert(sizeof(void *) != 4 || sizeof(ZV_ch_aal2u_sssar) == 32, "ZV_ch_aal2u_sssar");
static_assert(sizeof(ZV_feature_cid_sssar) == 1 && sizeof(ZV_feature_ch_aal2) == 1, "one-byte features");
static_assert(sizeof(ZV_feature_qnode_aal2) == 4, "ZV_feature_qnode_aal2");
static_assert(sizeof(void *) != 4 || sizeof(ZV_ch_aal2) == 52, "ZV_ch_aal2");
static_assert(sizeof(void *) != 4 || sizeof(ZV_ch_aal2u_sw) == 48, "ZV_ch_aal2u_sw");
static_assert(sizeof(ZV_cid_sssar) == 12 && sizeof(ZV_cid_cps) == 12, "CID records");
static_assert(sizeof(ZV_cid_sw) == 24 && sizeof(ZV_cid_cps_iw) == 16, "FIFO-fed CID records");
static_assert(sizeof(ZV_cid_counter) == 8, "ZV_cid_counter");
static_assert(sizeof(ZV_stats_cid_sw_rx) == 16 && sizeof(ZV_stats_cid_iw_rx) == 24, "CID statistics");
}
#endif

#endif
