/*
 * What a circuit-emulation channel (the adaptation row) asks of the
 * transparent channel it joins (the transparent row): the channel's record
 * is the transparent row's, so the adaptation row reads and changes it only
 * through `channel_services.trans_ces_channel` with one of the operations
 * below on this view.
 *
 *   ZVI_TRANS_CES_READ     fills the "read" half from the channel and its device, and
 *                          `ring` with the ring its direction's entry holds
 *   ZVI_TRANS_CES_BIND     the channel takes `ring` (with `pool_bits`) and, on a
 *                          ZMUX device, `cas_entry` and the transmit control bits
 *                          (`control_set`); its direction's entry is rewritten
 *   ZVI_TRANS_CES_CONTROL  transmit control word := (word & ~control_clear) | control_set,
 *                          written to the entry (ZMUX: word 2; TDM port: word 2 bits 11..10)
 *   ZVI_TRANS_CES_RING     the direction's entry takes `ring` again (after a ring rewrite)
 *
 * Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_TRANS_CES_H
#define ZVI_TRANS_CES_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_TRANS_CES_READ 0u
#define ZVI_TRANS_CES_BIND 1u
#define ZVI_TRANS_CES_CONTROL 2u
#define ZVI_TRANS_CES_RING 3u

/* The transparent side of a CES channel. */
typedef struct ZVI_trans_ces_view {
    /* read */
    ZV_U32 zmux;           /* 1: a ZMUX transparent device's channel; 0: a TDM port's */
    ZV_U32 tx;             /* 1: a transmit channel */
    ZV_U32 enabled;        /* 1: the channel is enabled */
    ZV_U32 line;           /* ZMUX: the DS1 index; TDM port: the port number */
    ZV_U32 unframed;       /* 1: the channel carries an unframed line */
    ZV_U32 slots;          /* slots per frame */
    ZV_U32 first_slot;     /* the lowest slot of its slot map */
    ZV_U32 cas;            /* 1: the channel carries CAS */
    ZV_U32 frames;         /* frames per structure (1 without CAS) */
    ZV_U32 per_structure;  /* BDs per structure */
    ZV_U32 cas_bytes;      /* CAS bytes at the end of a structure */
    ZV_U32 bytes_per_bd;
    ZV_U32 slot_word;      /* word 2 of an ATM-to-TDM descriptor without the slot (ZMUX: slot field << 16;
                              TDM port: the channel's descriptor word) */
    ZV_U32 cell;           /* ZMUX: the CDV cell index (the device's table index) */
    ZV_U32 device_mode;    /* ZMUX: the device's mode byte */
    ZV_U32 tx_control;     /* the direction's entry control word as the driver keeps it */
    ZV_U32 packet_frames;  /* ZMUX transmit: frames per packet (0: none) */
    /* bind, control and ring */
    ZV_U32 ring;           /* chip address of the ring's first BD (read: the one the channel holds) */
    ZV_U32 pool_bits;      /* BD pool bus | buffer pool bus << 2 */
    ZV_U32 cas_entry;      /* ZMUX: chip address of the line's CAS frame slot; 0: none */
    ZV_U32 control_set, control_clear;
} ZVI_trans_ces_view;

#ifdef __cplusplus
}
#endif

#endif
