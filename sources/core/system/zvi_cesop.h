/*
 * What CESoP interworking (the PWE3 row) and the PWE3 transparent channels
 * (channel type 30, the transparent row) ask of each other. Neither sees the
 * other's headers: the transparent row serves `services.pwe3_channel`, the
 * PWE3 row `services.iw_cesop_pwe3_table` (items below), and the CESoP bindings
 * mark the channel in its generic record, where the channel's enable reads
 * the marks.
 *
 *   CESoP receive binding made    ZVI_channel_record.flags |= ZVI_CH_FLAG_CESOP_RX
 *   CESoP transmit binding made   ZVI_channel_record.flags |= ZVI_CH_FLAG_CESOP_TX
 *
 * The marks go when the record is released (ZVI_ChannelHandleFree clears
 * the flags). Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_CESOP_H
#define ZVI_CESOP_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_CH_FLAG_CESOP_RX 0x4u /* channel record flags: CESoP receive binding made */
#define ZVI_CH_FLAG_CESOP_TX 0x8u /* channel record flags: CESoP transmit binding made */

/* Port interfaces of CESoP and of a PWE3 channel. */
#define ZVI_CESOP_IF_NONE 0u
#define ZVI_CESOP_IF_FRAMER 1u /* the channel's device is a ZMUX transparent device */
#define ZVI_CESOP_IF_TDM 2u    /* the channel's device is a transparent device of a TDM port */

#define ZVI_CESOP_NO_INDEX 0xFFFFFFFFu /* a channel's OOBC index: none held */

/* A PWE3 channel as CESoP reads it. */
typedef struct ZVI_pwe3_channel_view {
    ZV_U32 port_interface;     /* ZVI_CESOP_IF_* by the device kind */
    ZV_U32 qat_index;          /* framer: the ZMUX PHY; TDM: 32 x port number + TSAT number */
    ZV_U32 created;            /* 1 once the create finished */
    ZV_U32 enabled;
    ZV_U32 jitter_buffer_size; /* transmit: descriptors in the ring */
    ZV_U32 jitter_option;      /* transmit: the option bit of the configured size */
    ZV_U32 first_bd;           /* transmit: chip address of the ring's first descriptor */
    ZV_U32 spare_bd;           /* transmit: chip address of the spare buffer */
    ZV_U32 payload_size;       /* TDM interface: payload bytes; framer: 0 */
    ZV_U32 framed;             /* 1 for a framed line */
    ZV_U32 unframed_mode;      /* framer: 1 when the channel runs the line unframed */
    ZV_U32 line_type;          /* 0 T1, 1 E1, 2 DS3, 3 E3 */
    ZV_U32 slots;              /* number of time slots */
    ZV_U32 cas_size;
    ZV_U32 cas_ptr;            /* chip address of the channel's CAS entry */
    ZV_U32 cas_bitmap;
    ZV_U32 cas_trans_size;
    ZV_U32 ds1_index_valid;    /* clock recovery: the channel has a DS1 index */
    ZV_handle flow_agg;        /* transmit: the PSN2TDM aggregation it remembers, 0 none */
    ZV_U32 oobc_index;         /* receive: the OOBC index it holds, ZVI_CESOP_NO_INDEX none */
    /* clock recovery */
    ZV_U32 tx_du_size;         /* transmit data-unit size */
    ZV_U32 dco_id;             /* the line's DCO, 0xFFFFFFFF none */
    ZV_U32 clock_rec_enabled;  /* 1 while the firmware runs clock recovery on the channel */
} ZVI_pwe3_channel_view;

/* What CESoP asks of a PWE3 channel (the transparent row). Each answers
   ZV_ERR_ZDRV for a handle without a PWE3 channel record. */
typedef struct ZVI_pwe3_channel_ops {
    ZV_status (*view)(ZV_handle channel, ZVI_pwe3_channel_view *out);
    /* PSN2TDM create: the payload size (and OOBC) kept with the channel */
    ZV_status (*set_payload)(ZV_handle channel, ZV_U32 payload_size, ZV_U32 oobc);
    /* the jitter max threshold: from the transmit binding (value, binding 1), or the aggregation that
       feeds the channel (its FIWT entry, binding 0); written into the FIWT once both exist */
    ZV_status (*set_jitter_max_threshold)(ZV_handle channel, ZV_U32 value, ZV_handle aggregation, ZV_U32 binding);
    /* the aggregation feeding the channel is deleted or replaced */
    ZV_status (*clear_flow_agg)(ZV_handle channel);
    /* receive binding: queue node, buffer gap, aggregation, INTM, INTT, OOBC flag, OOBC aggregation */
    ZV_status (*rx_update)(ZV_handle channel, ZV_handle qnode, ZV_U32 gap, ZV_handle aggregation, ZV_U32 intm,
                           ZV_U32 intt, ZV_U32 oobc, ZV_handle oobc_aggregation);
    ZV_status (*clear_rx_timing)(ZV_handle channel);
    /* timing: timestamp constant, interface id, timing mode bits, receive 1 / transmit 0 */
    ZV_status (*set_timing)(ZV_handle channel, ZV_U32 ts_const, ZV_U32 if_id, ZV_U32 mode, ZV_U32 rx);
    ZV_status (*ts_params_clear)(ZV_handle channel);
    /* the OOBC index element a receive binding took (it holds its index): kept by the channel, whose delete
       gives the index back (ZVI_CESOP_PW_OOBC_FREE); NULL: the channel forgets it (a refused binding) */
    ZV_status (*keep_oobc_element)(ZV_handle channel, void *element);
    /* payload-size modify: framer (transmit entry rewrite) and TDM interface (QAT payload) */
    ZV_status (*update_tcpt)(ZV_handle channel, ZV_U32 payload_size, ZV_U32 oobc);
    ZV_status (*tdi_payload_modify)(ZV_handle channel, ZV_U32 payload_size);
    /* framer: 1 when the channel's ZMUX port runs the interworking background */
    ZV_U32 (*iw_bkgnd)(ZV_handle channel);
    /* clock recovery: the back end's host command (enable 1 / 0) for interface `if_id` */
    ZV_status (*clock_rec_enable)(ZV_handle channel, ZV_U32 if_id, ZV_U32 enable);
    /* clock recovery: the back end's check of the payload size of a master */
    ZV_status (*clock_rec_check)(ZV_handle channel, ZV_U32 payload_size);
    /* the PWE3 host command word pair of the channel (send-last-CAS); a ZMUX channel's command takes the
       low two bits of the half-word at byte 24 of the aggregation's chip entry (host address) */
    ZV_status (*commands_set)(ZV_U32 chip, ZV_handle channel, uintptr_t aggregation_entry, ZV_U32 *command,
                              ZV_U32 *parameter);
    /* adaptive clock-recovery master: the timestamp offset in the buffer gap into aggregation's FIWT entry */
    ZV_status (*set_ts_offset_in_gap)(ZV_handle channel, ZV_handle aggregation, ZV_U32 offset);
    /* CES shaping's receive binding: delta-timestamp timing of a ZMUX receive channel (its RCPT) */
    ZV_status (*zmux_delta_ts)(ZV_handle channel);
} ZVI_pwe3_channel_ops;

/* Items of what the PWE3 channels ask of CESoP's tables (service iw_cesop_pwe3_table, the PWE3 row); items 0-3
   answer 0 on an interface without CESoP. */
#define ZVI_CESOP_PW_QAT_BASE 0u    /* chip address of the interface's QAT */
#define ZVI_CESOP_PW_L2IWT_BASE 1u  /* chip address of the TDM interface's L2IWT */
#define ZVI_CESOP_PW_QAT_ENTRY 2u   /* host address of QAT entry `index` */
#define ZVI_CESOP_PW_L2IWT_ENTRY 3u /* host address of L2IWT entry `index` (TDM interface) */
#define ZVI_CESOP_PW_OOBC_FREE 4u   /* OOBC index `index`, which a receive binding took, back on its list */
#define ZVI_CESOP_PW_ABS_FREE 5u    /* ABS index `index` back on its list */
#define ZVI_CESOP_PW_ABS_TAKE 6u    /* an ABS index taken from its list into *value */
#define ZVI_CESOP_PW_ABS_SET 7u     /* ABS entry `index` written from the ZVI_cesop_abs_fill at *value */
#define ZVI_CESOP_PW_JITTER_MAX 8u  /* jitter max threshold `index` into the FIWT entry of aggregation *value */
#define ZVI_CESOP_PW_CAS_BASE 9u    /* chip address of the OOBC (CAS) table; answers while CESoP is on */
#define ZVI_CESOP_PW_TS_OFFSET 10u  /* timestamp offset in gap `index` into the FIWT entry of aggregation *value */
#define ZVI_CESOP_PW_RTPT_INIT 11u  /* clock recovery's RTP timestamp entry `index` initialised */
#define ZVI_CESOP_PW_TX_TS_SET 12u  /* clock recovery's transmit timestamp entry `index` from the ZVI_cesop_tx_ts at
                                       *value */

/* What a receive channel's ABS timing writes into its ABS entry. */
typedef struct ZVI_cesop_abs_fill {
    ZV_U32 framed;
    ZV_U32 line_type; /* 0 T1, 1 E1, 2 DS3, 3 E3 */
    ZV_U32 ts_const;
    ZV_U32 payload_size;
    ZV_U32 slots;
} ZVI_cesop_abs_fill;

/* What a ZMUX channel's transmit timing writes into its transmit timestamp entry. */
typedef struct ZVI_cesop_tx_ts {
    ZV_U32 upi_mode;   /* of the ZMUX port: 8, 15 or 18; 0 clears the entry's first word only */
    ZV_U32 index;      /* the timing index */
    ZV_U32 mode;       /* the timing mode (not 0: bit 12 of the second word) */
    ZV_U32 ts_const;
    ZV_U32 phy;        /* the device's ZMUX PHY number */
} ZVI_cesop_tx_ts;

#ifdef __cplusplus
}
#endif

#endif
