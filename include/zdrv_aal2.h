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

#ifdef __cplusplus
}
#endif

#endif
