/*
 * ABR (available bit rate) channels: a second handle bound to an AAL5 or
 * cell-switching ATM channel that hands the firmware the connection's ABR
 * parameters; it adapts the channel's cell rate from resource-management
 * cells. A receive and a transmit ABR channel are connected into a pair,
 * enabled and disabled together. Type 1: source and destination behaviour
 * (ZV_tx_abr_sd, ZV_rx_abr_sd); type 2: switch behaviour (ZV_tx_abr_sw).
 * ABR needs the ATM global record's abr byte.
 *
 * Rates in the ABR rate format: bit 14 non-zero, bits 13-9 exponent e,
 * bits 8-0 mantissa m: 2^e x (1 + m / 512) cells per second.
 */
#ifndef ZDRV_ABR_H
#define ZDRV_ABR_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_ABR_SOURCE_DESTINATION 1u
#define ZV_ABR_SWITCH 2u

/* ZV_AbrChannelConnect kinds. */
#define ZV_ABR_CONNECT_SD 0u /* a ZV_abr_sd_ch_connection */
#define ZV_ABR_CONNECT_SW 1u /* a ZV_abr_sw_ch_connection */

typedef struct ZV_tx_abr_sd {
    ZV_U16 nrm;          /* cells between RM cells: a power of two, 2-256 */
    ZV_U8 pad0[2];
    ZV_U32 word_4;
    ZV_U32 initial_rate; /* cells per second */
    ZV_U32 word_12;
    ZV_U32 mcr;          /* cells per second */
    ZV_U32 pcr;          /* cells per second */
    ZV_U8 flag_24;
    ZV_U8 flag_25;
    ZV_U8 pad1[2];
    ZV_U32 time_28;      /* milliseconds */
    ZV_U8 byte_32;
    ZV_U8 pad2[3];
    ZV_U32 time_36;      /* milliseconds */
    ZV_U8 flag_40;
    ZV_U8 pad3[3];
} ZV_tx_abr_sd;

typedef struct ZV_tx_abr_sw {
    ZV_U32 switch_word;
} ZV_tx_abr_sw;

typedef struct ZV_rx_abr_sd {
    ZV_U8 shift;  /* the transmit rate the receive side is given, shifted right by this */
    ZV_U8 byte_1;
    ZV_U8 byte_2; /* 0 or 1 */
    ZV_U8 byte_3; /* 0 or 1 */
    ZV_U8 byte_4;
} ZV_rx_abr_sd;

typedef struct ZV_abr_sd_ch_connection {
    ZV_handle rx;
    ZV_handle tx;
} ZV_abr_sd_ch_connection;

typedef struct ZV_abr_sw_ch_connection {
    ZV_abr_sd_ch_connection pair[2];
} ZV_abr_sw_ch_connection;

typedef struct ZV_stats_abr_rx {
    ZV_U32 counter[4][2]; /* {high, low} */
} ZV_stats_abr_rx;

typedef struct ZV_stats_abr_tx {
    ZV_U32 counter[2][2];
} ZV_stats_abr_tx;

/* ZV_AbrChannelModify flags of a receive channel. */
#define ZV_ABR_RX_MOD_BYTE_4 0x01000000u
#define ZV_ABR_RX_MOD_BYTE_3 0x02000000u
#define ZV_ABR_RX_MOD_BYTE_1 0x04000000u
#define ZV_ABR_RX_MOD_SHIFT 0x08000000u
#define ZV_ABR_RX_MOD_BYTE_2 0x10000000u
/* ... of a transmit channel. */
#define ZV_ABR_TX_MOD_TIME_36 0x00020000u
#define ZV_ABR_TX_MOD_BYTE_32 0x00040000u
#define ZV_ABR_TX_MOD_TIME_28 0x00080000u
#define ZV_ABR_TX_MOD_FLAG_24 0x00100000u
#define ZV_ABR_TX_MOD_PCR 0x00200000u
#define ZV_ABR_TX_MOD_MCR 0x00400000u
#define ZV_ABR_TX_MOD_WORD_12 0x00800000u
#define ZV_ABR_TX_MOD_INITIAL_RATE 0x01000000u
#define ZV_ABR_TX_MOD_WORD_4 0x02000000u
#define ZV_ABR_TX_MOD_NRM 0x08000000u      /* type 2: the switch word */
#define ZV_ABR_TX_MOD_FLAG_25 0x10000000u
#define ZV_ABR_TX_MOD_FLAG_40 0x20000000u

/* @return the ABR handle, or ZV_ERR_ABR_NOT_SET, ZV_ERR_CONFIG,
           ZV_ERR_ABR_NOT_SET_IN_ATM_GLOBAL, ZV_ERR_HANDLE, ZV_ERR_NO_FREE_ABR,
           ZV_ERR_CH_NOT_DISABLED, ZV_ERR_ABR_SHAPING, ZV_ERR_ABR_CANNOT_SET_SW_IN_AAL5,
           ZV_ERR_ABR_TYPE_NOT_SUPPORTED, ZV_ERR_ABR_PROTOCOL_NOT_SUPORTTED, the
           transmit entry's errors (ZV_ERR_ABR_NRM_VALUE, ...) */
ZV_handle ZV_AbrChannelCreate(ZV_handle channel, ZV_U32 type, const void *config);
ZV_status ZV_AbrChannelConnect(ZV_U32 kind, const void *connection);
ZV_status ZV_AbrEnable(ZV_handle rx, ZV_handle tx);
ZV_status ZV_AbrDisable(ZV_handle rx, ZV_handle tx);
ZV_status ZV_AbrChannelModify(ZV_handle abr, ZV_U32 flags, const void *config);
ZV_status ZV_AbrChannelDelete(ZV_handle abr);
/* A ZV_stats_abr_rx or ZV_stats_abr_tx by the handle's direction. */
ZV_status ZV_AbrChannelStatistics(ZV_handle abr, void *statistics);
/* The ATM channel's shaped rate in cells per second, from its main CTD. */
ZV_status ZV_AbrChannelRate(ZV_handle channel, ZV_U32 *rate);

#ifdef __cplusplus
static_assert(sizeof(ZV_tx_abr_sd) == 44, "ZV_tx_abr_sd");
static_assert(sizeof(ZV_rx_abr_sd) == 5, "ZV_rx_abr_sd");
}
#endif

#endif
