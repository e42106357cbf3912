/*
 * AAL1 channels (ZV_ChannelCreate type 1 on an ATM device) and the
 * circuit-emulation channels that join an AAL1 channel to a transparent TDM
 * channel, with the CES queue node (ZV_QNodeCreate kind 10, ZV_qnode_ces in
 * zdrv_qnode.h) whose underrun-pattern buffers AAL1 transmit channels use.
 *
 * An AAL1 channel is made on a host queue node (frames to and from the host)
 * or on a CES queue node, whose channels carry a CES ring and, receiving, a
 * CDV cell once joined to a transparent channel. Directions: TDM to ATM
 * (transparent receive, AAL1 transmit) and ATM to TDM (AAL1 receive,
 * transparent transmit).
 */
#ifndef ZDRV_AAL1_H
#define ZDRV_AAL1_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operation modes of an AAL1 channel. */
#define ZV_AAL1_UNSTRUCTURED 0u
#define ZV_AAL1_UNSTRUCTURED_1 1u
#define ZV_AAL1_STRUCTURED 2u
#define ZV_AAL1_STRUCTURED_CAS 3u
#define ZV_AAL1_STRUCTURED_HOST_CAS 4u /* receive: CAS changes reported to the host (ZV_HostCasUpdated) */

/* Modify mask bits of an AAL1 channel (ZV_ChannelModify). */
#define ZV_AAL1_MOD_TQ 0x00000001u
#define ZV_AAL1_MOD_SHAPING 0x00000004u
#define ZV_AAL1_MOD_VPI_VCI 0x00000010u
#define ZV_AAL1_MOD_LINE 0x00001000u
#define ZV_AAL1_MOD_OPMODE 0x00002000u
#define ZV_AAL1_MOD_PFC 0x00004000u
#define ZV_AAL1_MOD_DUMMYMODE 0x00008000u
#define ZV_AAL1_MOD_UDPMODE 0x00010000u
#define ZV_AAL1_MOD_MIN_BUFFER 0x00020000u
#define ZV_AAL1_MOD_DUMMY_PAYLOAD 0x00040000u
#define ZV_AAL1_MOD_UDPATTERN 0x00080000u
#define ZV_AAL1_MOD_EXT_HEADER 0x04000000u
#define ZV_AAL1_MOD_SHAPING_ON_THE_FLY 0x08000000u
#define ZV_AAL1_MOD_STATMODE 0x20000000u
#define ZV_AAL1_MOD_INTMODE 0x40000000u

#define ZV_AAL1_DUMMY_PAYLOAD_BYTES 48u

/* An AAL1 channel. */
typedef struct ZV_ch_aal1 {
    ZV_U16 vpi;
    ZV_U16 vci;
    ZV_U8 intmode;           /* 0 or 1; a larger value keeps its lowest bit (written back here) */
    ZV_U8 iwmode;
    ZV_U8 statmode;          /* 1: per-channel statistics (the ATM module's statistics of the direction) */
    ZV_U8 opmode;            /* ZV_AAL1_* */
    ZV_U16 pfc_size;         /* payload bytes of a partially filled cell, below 48; 0: full cells */
    ZV_U16 struct_block;     /* structured modes: 1-1023 bytes */
    ZV_U8 udpmode;           /* transmit: 1 plays the underrun pattern (CES queue node and a pattern) */
    ZV_U8 mframe;            /* CAS multiframe format 0-3 */
    ZV_U8 shaping_type;      /* transmit: ZV_ATM_SHAPING_CBR */
    ZV_U8 dummymode;         /* 0 or 1; receive 1: missing cells carry dummy_payload */
    const ZV_U8 *udpattern;  /* transmit: 32 bytes (modes 0, 1) or struct_block bytes; NULL none */
    const void *shaping_params; /* transmit: the record of shaping_type */
    ZV_U16 shaping_group;    /* transmit */
    ZV_U8 ext_header[10];    /* transmit, extended-header mode */
    ZV_U16 rx_tag;           /* receive */
    ZV_U8 dummy_payload[ZV_AAL1_DUMMY_PAYLOAD_BYTES];
    ZV_U8 tdm_line;          /* below the chip's TDM lines */
    ZV_U8 cas_bytes;         /* CAS modes: signalling bytes of a structure */
    ZV_U8 cas_type;          /* CAS modes: 0, 1 or 2 (slots paired) */
    ZV_U8 shaping_weight;
    ZV_U32 cas_slots;        /* CAS modes: time-slot mask, bit 31 = slot 0 */
    ZV_U16 min_buffer;       /* receive: the queue node's buffers hold at least this */
    ZV_U8 tq;                /* transmit queue */
    ZV_U8 zmux_slots;        /* receive, CAS modes on ZMUX lines */
} ZV_ch_aal1;

/* 1 when the CAS signalling of receive AAL1 channel `channel` (mode 4)
   changed since the last call, which clears the indication; else 0 (also
   for other handles, before the commit, without host CAS in the firmware). */
ZV_U32 ZV_HostCasUpdated(ZV_handle channel);

/* States of ZV_CesChannelState. */
#define ZV_CES_STATE_NONE 0u
#define ZV_CES_STATE_RX_EVENT 1u
#define ZV_CES_STATE_TX_UNDERRUN 2u

/* The state of an AAL1 or transparent channel of a CES channel (ZV_CES_STATE_*). */
ZV_status ZV_CesChannelState(ZV_handle channel, ZV_U32 *state);
/* The measured cell delay variation of an ATM-to-TDM channel's CDV cell. */
ZV_status ZV_CesChannelGetCDV(ZV_handle channel, ZV_S16 *cdv);

/* CES modes (bits 6..0 of `opmode`); values above 2 run as mode 0. */
#define ZV_CES_MODE_PLAIN 0u
#define ZV_CES_MODE_ADAPTIVE 1u  /* fill-level timing with a threshold */
#define ZV_CES_MODE_TIMING_2 2u  /* TDM ports only: unstructured AAL1 on an unframed line */
#define ZV_CES_OPMODE_TIME_COUNT 0x80u

/* The circuit emulation of an AAL1 channel and a transparent channel. */
typedef struct ZV_ch_ces {
    ZV_U8 intmode;           /* bit 30 of every BD of the ring (0 or 1) */
    ZV_U8 opmode;            /* CES mode; bit 7 time-count mode (written back cleared) */
    ZV_U16 threshold;        /* modes 1 and 2: fill threshold, at most the BD pool's ring size */
    ZV_U16 ring_length;      /* BDs of the ring: 1 to the BD pool's ring size; TDM to ATM a whole
                                number of structures */
    ZV_U16 reserved;
    ZV_U32 cdvt;             /* time-count mode: cell delay variation tolerance (us), non-zero */
} ZV_ch_ces;

/* Masks of ZV_CesChannelModify. */
#define ZV_CES_MOD_OPMODE 0x8000u
#define ZV_CES_MOD_THRESHOLD 0x4000u
#define ZV_CES_MOD_RING_LENGTH 0x2000u
#define ZV_CES_MOD_INTMODE 0x1000u
#define ZV_CES_MOD_TIME_COUNTER 0x0800u /* ZMUX lines: also on enabled channels when alone */

/* Joins transmit AAL1 channel `aal1` (on a CES queue node) and receive
   transparent channel `trans` (TDM to ATM), or receive AAL1 and transmit
   transparent (ATM to TDM), over a ring of `qnode`'s pools. After the commit. */
ZV_status ZV_CesChannelCreate(ZV_handle aal1, ZV_handle trans, ZV_handle qnode, ZV_ch_ces *config);
/* Changes what `mask` names; both channels disabled (see ZV_CES_MOD_TIME_COUNTER). */
ZV_status ZV_CesChannelModify(ZV_handle aal1, ZV_handle trans, ZV_U32 mask, ZV_ch_ces *config);

#ifdef __cplusplus
static_assert(sizeof(void *) != 4 || sizeof(ZV_ch_aal1) == 100, "ZV_ch_aal1");
static_assert(sizeof(ZV_ch_ces) == 12, "ZV_ch_ces");
}
#endif

#endif
