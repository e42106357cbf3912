/*
 * Host data units: how the application hands frames to the driver and gets
 * them back.
 *
 * A frame is described by one ZV_data_unit and a singly linked chain of
 * ZV_data_segment records, one per buffer. The application fills them for a
 * send (buffers from ZV_PoolAlloc); the driver fills them on receive and on
 * recovery of sent frames, with buffers the application gives back through
 * ZV_PoolFree. Every data pointer the driver returns can be given to
 * ZV_PoolFree or sent again as it stands.
 *
 * The driver writes a data unit only as far as the counts it returns say
 * (`used`, `size`): segments beyond `used` are left as they were.
 */
#ifndef ZDRV_DATA_UNIT_H
#define ZDRV_DATA_UNIT_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kind of traffic a data unit carries; it chooses the send and receive
   method and the protocol's descriptor hooks. */
typedef enum ZV_data_type {
    ZV_DATA_TYPE_AAL0 = 0,       /* ATM cell, sent buffer by buffer */
    ZV_DATA_TYPE_AAL0_OAM = 1,   /* OAM cell: like AAL0; a one-descriptor frame on cell-over-packet channels */
    ZV_DATA_TYPE_AAL1 = 2,       /* sent buffer by buffer */
    ZV_DATA_TYPE_AAL2_CPS = 3,   /* CPS packet, copied into a direct ring */
    ZV_DATA_TYPE_AAL2_SSSAR = 4, /* frame */
    ZV_DATA_TYPE_AAL2_SSTED = 5, /* frame */
    ZV_DATA_TYPE_AAL5 = 6,       /* frame */
    ZV_DATA_TYPE_ENET = 7,       /* frame */
    ZV_DATA_TYPE_HDLC = 8,       /* frame */
    ZV_DATA_TYPE_IW = 9,         /* interworking host traffic */
    ZV_DATA_TYPE_TRANS = 10,     /* transparent, sent buffer by buffer */
    ZV_DATA_TYPE_FR = 11,        /* Frame Relay, sent as a descriptor chain */
    ZV_DATA_TYPE_NONE = 12,      /* refused by every send */
    ZV_DATA_TYPES = 13
} ZV_data_type;

/* One buffer of a frame. */
typedef struct ZV_data_segment {
    ZV_U16 size;                  /* bytes of data in this buffer */
    ZV_S16 displacement;          /* the data begin at data + displacement */
    ZV_handle pool;               /* the buffer pool that owns the buffer (class 9) */
    void *data;                   /* the buffer's start */
    ZV_U32 info;                  /* per-buffer information some receive hooks fill (AAL2: CID) */
    struct ZV_data_segment *next; /* next buffer of the frame, or NULL */
} ZV_data_segment;

/* One frame. */
typedef struct ZV_data_unit {
    ZV_U32 type;               /* ZV_data_type */
    ZV_data_segment *segment;  /* first buffer of the chain */
    ZV_U16 segments;           /* segment records the chain offers */
    ZV_U16 used;               /* send: segments that carry the frame; receive, recovery: segments filled */
    ZV_U16 size;               /* bytes of the frame */
    uintptr_t info;            /* per-frame information some receive hooks fill (AAL0 OAM: the channel tag);
                                  interworking host and log receives: the address of the application's
                                  ZV_iw_data_return / ZV_iw_log_data_return (one 32-bit word on the target) */
    ZV_U32 control;            /* send flags: bits 31-16 go into the descriptors' control words; bits 15-8
                                  the interrupt interval of buffer-by-buffer sends; bits 15-0 also carry
                                  the protocol fields the transmit hooks move into the descriptors */
    ZV_U32 status;             /* receive: bits 31-16 of the frame's last control word and the protocol's bits */
} ZV_data_unit;

#ifdef __cplusplus
}
#endif

#endif
