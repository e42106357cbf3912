/*
 * ATM channels: the configuration records of AAL5 and AAL0 channels
 * (ZV_ChannelCreate types 5 and 0; type 18 an AAL0 group channel, receive
 * only; type 19 an AAL0 channel configured with a ZV_ch_aal5 record that
 * carries whole AAL5 PDUs), the AAL0 CPP feature record (ZV_FeatureInit
 * type 2) and the statistics records of ZV_ChannelStatistics on ATM channels.
 *
 * Statistics records are read and written: each counter is a 64-bit total in
 * two halves {high, low} that the caller hands back on the next read, so one
 * record per channel, kept across reads, carries the totals since its last
 * reset. ZV_ChannelStatisticsReset zeroes the record and the chip's counters.
 */
#ifndef ZDRV_ATM_CHANNEL_H
#define ZDRV_ATM_CHANNEL_H

#include <stdint.h>

#include "zdrv_atm.h"
#include "zdrv_line_stats.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_ATM_VCI_VP_LEVEL 0x80000000u /* AAL0: every VCI of the VPI */
#define ZV_ATM_VCI_BYPASS 0x40000000u   /* AAL0: the device's bypass channel */
#define ZV_ATM_VPI_DEFAULT 0x8000u      /* AAL5 on a G.999 device: the default channel (VPI and VCI 0 else) */
#define ZV_ATM_NO_SHAPING 255u
#define ZV_ATM_NO_HIER_GROUP 0xFFFFu

/* Statistics modes of an AAL5 channel. */
#define ZV_AAL5_STATS_OFF 0u
#define ZV_AAL5_STATS_BYTES 3u /* bytes in place of CLP0 cells */

/* An AAL5 channel. */
typedef struct ZV_ch_aal5 {
    ZV_U16 vpi;              /* ZV_ATM_VPI_DEFAULT: see above; the create clears the bit in this record */
    ZV_U16 vci;
    ZV_U8 interrupt_mode;    /* 0 or 1 */
    ZV_U8 iw_mode;           /* 1: buffers of an interworking queue node */
    ZV_U8 stats_mode;        /* 0-3 */
    ZV_U8 mode_bit;
    ZV_handle pq_block;      /* transmit: priority-queue block, 0 none */
    ZV_U16 pq_index;
    ZV_U8 shaping_type;      /* transmit: ZV_ATM_SHAPING_*, ZV_ATM_NO_SHAPING */
    ZV_U8 pad0;
    const void *shaping;     /* transmit: the record of that type */
    ZV_U16 hier_group;       /* transmit: ZV_ATM_NO_HIER_GROUP none */
    ZV_U8 ext_header[10];    /* transmit, extended-header mode: the first ten header bytes */
    ZV_U16 lookup_value;     /* receive, direct lookup by value; also header bytes 11-12 */
    ZV_U8 tx_option;
    ZV_U8 ras_timestamp;     /* receive: 1 checks reassembly time-outs */
    ZV_U16 max_sdu;          /* receive: bytes, at most 65,528 */
    ZV_U8 pad1[2];
    ZV_handle mq_block;      /* transmit: multi-queue block, 0 none (wins over the priority queue) */
    ZV_U8 mq_queue;
    ZV_U8 pad2;
    ZV_U16 mq_weight;
    ZV_U8 calendar_selector; /* transmit */
    ZV_U8 tq;                /* transmit queue */
    ZV_U8 pad3[2];
    const ZV_atm_mq_shaping_pcr *mq_shaping; /* transmit: a shaped multi-queue's record */
} ZV_ch_aal5;

/* An AAL0 channel (raw cells). */
typedef struct ZV_ch_aal0 {
    ZV_U16 vpi;
    ZV_U8 pad0[2];
    ZV_U32 vci;              /* or ZV_ATM_VCI_VP_LEVEL, ZV_ATM_VCI_BYPASS */
    ZV_U8 interrupt;         /* bit 0 interrupt mode; bits 7-1 receive interrupt period (2 or more) */
    ZV_U8 iw_mode;           /* 1: buffers of an interworking queue node */
    ZV_U8 stats_mode;        /* 0 or 1 */
    ZV_U8 mode_bit;
    ZV_handle pq_block;      /* transmit */
    ZV_U16 pq_index;
    ZV_U8 shaping_type;      /* transmit */
    ZV_U8 pad1;
    const void *shaping;
    ZV_U16 hier_group;
    ZV_U8 tx_option;
    ZV_U8 ext_header[12];    /* transmit, extended-header mode; bytes 10-11: the receive lookup value */
    ZV_U8 rx_option_a;       /* receive: 0-7 */
    ZV_U8 rx_option_b;       /* receive: 0 or 1 */
    ZV_U8 option_c;
    ZV_U8 pad2[2];
    ZV_handle mq_block;      /* transmit */
    ZV_U8 mq_queue;
    ZV_U8 pad3;
    ZV_U16 mq_weight;
    ZV_U8 rx_option_d;
    ZV_U8 pad4;
    ZV_U16 cells_per_buffer; /* interworking receive: below 256 */
    ZV_U8 calendar_selector; /* transmit */
    ZV_U8 tq;
    ZV_U8 single_cell;       /* receive: 1 only with one cell per buffer */
    ZV_U8 pad5;
    ZV_U16 single_cell_value;
    ZV_U8 packing_mode;      /* 1 or 2 */
    ZV_U8 ras_timeout_enable; /* receive */
    ZV_U32 ras_timeout;      /* receive: time-out value */
    const ZV_atm_mq_shaping_pcr *mq_shaping;
} ZV_ch_aal0;

/* ZV_FeatureInit type 2 on an interworking AAL0 transmit channel (disabled). */
typedef struct ZV_ch_aal0_cpp {
    ZV_U32 enable;
} ZV_ch_aal0_cpp;

/* ---- statistics (see above) ---- */

typedef struct ZV_stats_aal0_rx {
    ZV_U32 rx_cells[2];
    ZV_U32 counter_8[2];
    ZV_U32 counter_12[2];
    ZV_U32 total_16_28[2];   /* counter_16 + counter_28 */
    ZV_U32 counter_20[2];
    ZV_U32 ras_timeouts[2];  /* AAL5 PDU mode: reassembly time-outs; else the chip's counter at word 4 */
    ZV_U16 mode;             /* the statistics entry's half-word 24 */
    ZV_U8 pad[6];
    ZV_U32 counter_16[2];
    ZV_U32 counter_28[2];
} ZV_stats_aal0_rx;

typedef struct ZV_stats_aal1_rx {
    ZV_U32 counter_0[2];
    ZV_U32 counter16[10][2]; /* half-words 4, 6, ..., 22 */
    ZV_U32 counter_24[2];
    ZV_U32 counter_28[2];
} ZV_stats_aal1_rx;

typedef struct ZV_stats_aal2_rx {
    ZV_U32 counter_0[2];
    ZV_U32 counter_20[2];
    ZV_U32 counter_26[2];
    ZV_U32 counter16[8][2];  /* half-words 4, 6, ..., 18 */
    ZV_U32 counter_28[2];
    ZV_U8 byte_31;
    ZV_U8 pad[7];
    ZV_U32 counter_22[2];
} ZV_stats_aal2_rx;

typedef struct ZV_stats_aal2u_sssar_rx {
    ZV_U32 rcpt_counter[2];  /* word 12 of the channel's parameter entry */
    ZV_U32 counter16[4][2];  /* half-words 0, 2, 4, 6 */
} ZV_stats_aal2u_sssar_rx;

typedef struct ZV_stats_aal2u_sw_rx {
    ZV_U32 counter32[3][2];  /* words 0, 4, 8 */
    ZV_U32 counter16[4][2];  /* half-words 12, 14, 16, 18 */
} ZV_stats_aal2u_sw_rx;

typedef struct ZV_stats_atmsw_rx {
    ZV_U32 counter_0[2];
    ZV_U32 counter_4[2];
    ZV_U32 counter_12[2];
    ZV_U32 counter_16[2];
    ZV_U32 counter_20[2];
    ZV_U32 total_8_24[2];    /* counter_8 + counter_24 */
    ZV_U32 counter_8[2];
    ZV_U32 counter_24[2];
    ZV_U8 indication_31;     /* sticky indications, cleared by the read */
    ZV_U8 indication_30;
    ZV_U8 pad[6];
} ZV_stats_atmsw_rx;

typedef struct ZV_stats_aal0_tx {
    ZV_U32 tx_cells[2];      /* counter_4 + counter_0 */
    ZV_U32 counter_4[2];
    ZV_U32 counter_0[2];
    ZV_U32 counter32[3][2];  /* words 8, 12, 16 */
    ZV_U32 counter16[3][2];  /* half-words 20, 22, 24 */
} ZV_stats_aal0_tx;

/* AAL1, AAL2 and AAL2 switching transmit channels. */
typedef struct ZV_stats_aal_tx {
    ZV_U32 counter32[2];     /* AAL1: word 28; AAL2 and AAL2 switching: word 0 */
    ZV_U32 counter16[3][2];  /* half-words 20, 22, 24 */
} ZV_stats_aal_tx;

typedef struct ZV_stats_aal2u_sssar_tx {
    ZV_U32 tcpt_counter[2];  /* word 20 of the channel's parameter entry */
} ZV_stats_aal2u_sssar_tx;

/* An AAL5 transmit channel made from an AAL0 configuration. */
typedef struct ZV_stats_aal5_tx_converted {
    ZV_stats_aal5_tx aal5;   /* tx_bytes, tx_clp1_frames and tx_counter_20 stay 0 */
    ZV_U32 tx_counter_24[2];
} ZV_stats_aal5_tx_converted;

typedef struct ZV_stats_atmsw_tx {
    ZV_U32 counter32[4][2];  /* words 0, 4, 8, 12 */
    ZV_U32 counter16[3][2];  /* half-words 20, 22, 24 */
} ZV_stats_atmsw_tx;

#ifdef __cplusplus
static_assert(sizeof(ZV_stats_aal0_rx) == 72, "ZV_stats_aal0_rx");
static_assert(sizeof(ZV_stats_aal1_rx) == 104, "ZV_stats_aal1_rx");
static_assert(sizeof(ZV_stats_aal2_rx) == 112, "ZV_stats_aal2_rx");
static_assert(sizeof(ZV_stats_aal2u_sssar_rx) == 40, "ZV_stats_aal2u_sssar_rx");
static_assert(sizeof(ZV_stats_aal2u_sw_rx) == 56, "ZV_stats_aal2u_sw_rx");
static_assert(sizeof(ZV_stats_atmsw_rx) == 72, "ZV_stats_atmsw_rx");
static_assert(sizeof(ZV_stats_aal0_tx) == 72, "ZV_stats_aal0_tx");
static_assert(sizeof(ZV_stats_aal_tx) == 32, "ZV_stats_aal_tx");
static_assert(sizeof(ZV_stats_aal2u_sssar_tx) == 8, "ZV_stats_aal2u_sssar_tx");
static_assert(sizeof(ZV_stats_aal5_tx_converted) == 72, "ZV_stats_aal5_tx_converted");
static_assert(sizeof(ZV_stats_atmsw_tx) == 56, "ZV_stats_atmsw_tx");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_ch_aal5) == 56 && __builtin_offsetof(ZV_ch_aal5, mq_shaping) == 52, "ZV_ch_aal5");
static_assert(__builtin_offsetof(ZV_ch_aal5, lookup_value) == 32 && __builtin_offsetof(ZV_ch_aal5, max_sdu) == 36,
              "ZV_ch_aal5");
static_assert(sizeof(ZV_ch_aal0) == 72 && __builtin_offsetof(ZV_ch_aal0, mq_shaping) == 68, "ZV_ch_aal0");
static_assert(__builtin_offsetof(ZV_ch_aal0, cells_per_buffer) == 54 && __builtin_offsetof(ZV_ch_aal0, rx_option_a) == 39,
              "ZV_ch_aal0");
#endif
}
#endif

#endif
