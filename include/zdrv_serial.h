/*
 * HDLC and Frame Relay channels: the configuration records that
 * ZV_ChannelCreate and ZV_ChannelModify take for channel types 21 (HDLC,
 * PPP and POS) and 27 (Frame Relay), the modify command bits of each, and
 * the Frame Relay statistics records of ZV_ChannelStatistics.
 *
 * Statistics counters are 64 bits wide, kept as two u32 halves, high half
 * first; a read adds what the chip counted since the previous read into
 * the record, so keep the record between reads and zero it before the
 * first.
 */
#ifndef ZDRV_SERIAL_H
#define ZDRV_SERIAL_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An HDLC channel (type 21); the leading fields are those of ZV_ch_enet. */
typedef struct ZV_ch_hdlc {
    ZV_U8 intmode;           /* interrupt mode, 0 or 1 */
    ZV_U8 iwmode;            /* 1: interworking; 0: host termination (1 over a shaping group) */
    ZV_U8 mode_bit;          /* bit 0 of the channel's mode word; host rings get descriptor bit 29 */
    ZV_handle pq_block;      /* transmit: priority-queue block, 0 for none */
    ZV_U16 pq_index;         /* transmit: the channel's queue in that block */
    ZV_U8 tx_shaping_type;   /* transmit: packet shaping type; 255 none; 4 on a shared-FTD device */
    void *tx_shaping_params; /* transmit: the type's parameter record */
    ZV_U16 rx_limit;         /* receive: written to the receive entry */
    ZV_U8 tx_cwid;           /* transmit: calendar wheel of shaping types 1-3 */
    ZV_U8 tx_tq;             /* transmit: traffic queue; on a shared-FTD device its FTD slot (0-7) */
} ZV_ch_hdlc;

#define ZV_CH_HDLC_SHAPING_NONE 255u
#define ZV_CH_HDLC_SHAPING_SHARED 4u

/* ZV_ChannelModify command bits of an HDLC channel. */
#define ZV_CH_HDLC_MOD_TQ 0x00000001u       /* traffic queue of a channel with an FTD */
#define ZV_CH_HDLC_MOD_RX_LIMIT 0x00010000u /* receive limit */
#define ZV_CH_HDLC_MOD_SHAPING 0x08000000u  /* transmit shaping (type, parameters) */
#define ZV_CH_HDLC_MOD_INTMODE 0x40000000u  /* interrupt mode */
#define ZV_CH_HDLC_MOD_TX_ONLY 0x8000FFFFu  /* bits only a transmit channel with an FTD takes */

/* A Frame Relay channel (type 27): one DLCI of a Frame Relay device. */
typedef struct ZV_ch_fr {
    ZV_U8 intmode;           /* interrupt mode, 0 or 1 */
    ZV_U8 stats_mode;        /* 1: the channel is counted */
    ZV_U8 iwmode;            /* 1: interworking; 0: host termination */
    ZV_U32 dlci;             /* receive: the DLCI */
    ZV_U16 rx_queue_depth;   /* receive: 0-1023; not 0 for a host-termination channel */
    ZV_U8 opmode;            /* transmit: operating mode, 0 */
    ZV_U8 header_type;       /* transmit: 0 or 1 */
    ZV_U32 fragment_size;    /* transmit on an MFR bundle: 1-65535 */
    ZV_handle pq_block;      /* transmit: priority-queue block, 0 for none */
    ZV_U16 pq_index;         /* transmit: the channel's queue in that block */
    ZV_U8 tx_shaping_type;   /* transmit: packet shaping type; 1-3 use a calendar wheel */
    void *tx_shaping_params; /* transmit: the type's parameter record */
    ZV_U8 tx_cwid;           /* transmit: calendar wheel of shaping types 1-3 */
    ZV_U8 tx_tq;             /* transmit: traffic queue */
} ZV_ch_fr;

/* ZV_ChannelModify command bits of a Frame Relay channel. */
#define ZV_CH_FR_MOD_TQ 0x00000001u         /* transmit: traffic queue */
#define ZV_CH_FR_MOD_SHAPING 0x00000800u    /* transmit: shaping type and parameters */
#define ZV_CH_FR_MOD_REFUSED_12 0x00001000u /* no longer supported */
#define ZV_CH_FR_MOD_HEADER 0x00002000u     /* transmit: descriptors reset with a new header type */
#define ZV_CH_FR_MOD_REFUSED_14 0x00004000u /* no longer supported */
#define ZV_CH_FR_MOD_DLCI 0x00008000u       /* receive: the DLCI of a disabled channel */
#define ZV_CH_FR_MOD_STATS 0x20000000u      /* statistics mode */
#define ZV_CH_FR_MOD_INTMODE 0x40000000u    /* interrupt mode */

/* Frame Relay statistics: counter k (from 0) as the chip keeps it for the channel. */
#define ZV_STATS_FR_RX_COUNTERS 12u
#define ZV_STATS_FR_TX_COUNTERS 7u
typedef struct ZV_stats_fr_rx {
    ZV_U32 counter[ZV_STATS_FR_RX_COUNTERS][2];
} ZV_stats_fr_rx;
typedef struct ZV_stats_fr_tx {
    ZV_U32 counter[ZV_STATS_FR_TX_COUNTERS][2];
} ZV_stats_fr_tx;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_ch_hdlc) == 20, "ZV_ch_hdlc on a 32-bit host");
static_assert(sizeof(ZV_ch_fr) == 32, "ZV_ch_fr on a 32-bit host");
#endif
#ifdef __cplusplus
static_assert(sizeof(ZV_stats_fr_rx) == 96 && sizeof(ZV_stats_fr_tx) == 56, "statistics records");
#endif

#ifdef __cplusplus
}
#endif

#endif
