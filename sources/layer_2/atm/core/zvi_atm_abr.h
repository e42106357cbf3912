/*
 * ABR channels: the host records of the pairs, the three chip tables the
 * firmware reads by ATM channel index (receive entries of 16 bytes, transmit
 * entries of 64, statistics of 64 on virtual bus 26), the rate format and
 * the calls of the channel modify.
 *
 * A record is free (on the free list, taken at the head and given back at
 * the tail), created, connected (2), enabled (3), disabled (4) or suspended
 * (5, between the halves of a shaping modify). A handle names a record only
 * while it is in use: a deleted handle is refused (ZV_ERR_HANDLE).
 */
#ifndef ZVI_ATM_ABR_H
#define ZVI_ATM_ABR_H

#include "layer_2/atm/core/zvi_atm.h"
#include "zdrv_abr.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ABR_RX_ENTRY_BYTES 16u
#define ZVI_ABR_TX_ENTRY_BYTES 64u
#define ZVI_ABR_STATS_BYTES 64u
#define ZVI_ABR_STATS_VBUS 26u
#define ZVI_ABR_STATE_CONNECTED 2u
#define ZVI_ABR_STATE_ENABLED 3u
#define ZVI_ABR_STATE_DISABLED 4u
#define ZVI_ABR_STATE_SUSPENDED 5u
#define ZVI_ABR_END 0xFFFFFFFFu

typedef struct ZVI_abr_record {
    ZV_U32 next;          /* free list: the next free record, ZVI_ABR_END last */
    ZV_U8 in_use;
    ZV_U8 type;
    ZV_U8 shift;          /* receive type 1 */
    ZV_U8 switching;      /* transmit on a cell-switching channel */
    ZV_U8 shaping_type;   /* transmit: the ATM channel's */
    ZV_U32 rate;          /* transmit: the PCR (type 1) or the channel's rate (type 2) */
    ZV_U32 switch_word;   /* transmit type 2 */
    ZV_U32 initial_rate;  /* transmit type 1 */
    ZV_U16 channel_index; /* indexes the chip tables */
    ZV_handle partner;
    ZV_U32 state;
    ZV_handle channel;    /* the ATM channel */
    ZV_handle mq;
} ZVI_abr_record;

typedef struct ZVI_abr_pool {
    ZVI_abr_record *record;
    ZV_U32 count;
    ZV_U32 head, tail;    /* ZVI_ABR_END: empty */
    ZV_U32 entries;       /* of each chip table */
    ZVI_atm_table rx, tx, stats;
} ZVI_abr_pool;

/* The rate format. */
ZV_U16 ZVI_Int2AbrFloat(ZV_U32 rate);
ZV_U32 ZVI_AbrFloat2Int(ZV_U16 value);
/* The first set bit counted from bit 31 (0 for bit 31); 0x8000 for 0. */
ZV_U32 ZVI_FindFirstSet(ZV_U32 word);

/* System commit: the host records (2 x min(T, R)). @return ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_SysAbrChannelsCommit(ZV_U32 chip);
/* System commit, with the ABR mode: the chip tables and their TA slots.
   @return ZV_ERR_ATM_RCPT_ALLOCATION, ZV_ERR_ATM_TCPT_ALLOCATION, ZV_ERR_ATM_STATS_ALLOCATION */
ZV_status ZVI_AbrChannelsCommit(ZV_U32 chip);
/* Around a shaping change of an ATM channel: suspend 1 disables the pair,
   0 gives it the new rate and enables it again. ZV_OK without ABR. */
ZV_status ZVI_AbrAssoChannelStatus(ZV_handle channel, ZV_U32 suspend, const void *shaping, ZV_U32 type);
/* The current allowed rate of a transmit entry.
   @return ZV_ERR_ABR_NOT_SET_IN_ATM_GLOBAL, ZV_ERR_CONFIG, ZV_ERR_HANDLE */
ZV_status ZVI_GetAcrValue(ZV_handle abr, ZV_U16 *value);
/* Whether `rate` converts to a CTD increment on the channel's calendar wheel
   at the cells per slot of its main CTD: the conversion's status. */
struct ZVI_atm_channel;
ZV_status ZVI_GetCtdMlValue(ZV_U32 chip, const struct ZVI_atm_channel *context, ZV_U32 rate);

#ifdef __cplusplus
}
#endif

#endif
