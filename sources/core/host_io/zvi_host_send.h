/*
 * Host send and recovery workers: frames, cells and buffers placed on
 * transmit rings, descriptor chains handed to channel queues, interworking
 * transmit FIFOs and hardware queues, and the buffers of sent frames taken
 * back. The public calls are in zdrv_host_send.h; the formats in
 * core/host_io/zvi_bd.h.
 *
 * Invariants:
 *  1. Everything a send checks (segments, pools, room, gap, priority) is
 *     checked before the first descriptor is written or taken, so a refused
 *     frame leaves the ring, the FIFOs and the pools as they were.
 *  2. The chip sees a ring frame only when its first control word is
 *     written, last of all; a chain only when the old tail's link word is
 *     written or its first descriptor is put on a FIFO, after every other
 *     word of the chain.
 *  3. A chain sender that fails after taking descriptors gives every one of
 *     them back to its FIFO and exchanges no buffer: ZV_ERR_ZMM_FIFO_GET /
 *     PUT mean the application still owns its buffers.
 *  4. Recovery takes back only descriptors the chip has released (bit 31
 *     clear), oldest first, and rebuilds each segment from its shadow.
 *  5. The send and recovery paths of rings and interworking chains allocate
 *     no host memory.
 */
#ifndef ZVI_HOST_SEND_H
#define ZVI_HOST_SEND_H

#include "core/host_io/zvi_bd.h"
#include "core/zvi_channel.h"
#include "core/zvi_node.h"
#include "zdrv_host_send.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An AAL2 transmit CID's queue: its rings and its notification bit. */
typedef struct ZVI_host_cid_queue {
    ZVI_host_ring *ring;          /* SSSAR and SSTED frames */
    ZVI_direct_ring *direct;      /* CPS packets */
    ZV_U8 bit;                    /* notification register bit q: 0x80000000 >> q */
} ZVI_host_cid_queue;

/* The head of an AAL2 transmit CID entry, as the ATM adaptation module lays it. */
typedef struct ZVI_host_cid {
    ZVI_host_cid_queue *queue;    /* NULL: none */
    ZV_U32 notify;                /* the notification address word */
    ZV_U8 min_last;               /* SSSAR/SSTED: least bytes of a frame's last segment */
    ZV_U8 cid;                    /* the CID value */
    ZV_U8 active;                 /* 1: the CID is active */
} ZVI_host_cid;

/* The chip's interworking transmit-channel block. */
typedef struct ZVI_iw_tx_block {
    ZV_U16 count;                 /* interworking transmit channels; 0: none */
    ZV_U16 doorbell_fifo;         /* the doorbell FIFO, on the bus of virtual bus 2 */
    ZV_U16 first_fifo;            /* transmit FIFO of priority 0 on virtual bus 15; 1-3 follow */
    ZV_U32 doorbell;              /* the value put on the doorbell FIFO after a frame */
} ZVI_iw_tx_block;

#define ZVI_ZMM_HOST_CMD_NOTIFY 0xA0200000u /* ZMM host command of the CID and CTD notifications */
#define ZVI_VBUS_DOORBELL 2u                /* the bus of the interworking doorbell FIFO */
#define ZVI_VBUS_CTD_NOTIFY 10u
#define ZVI_VBUS_CID_NOTIFY 29u
#define ZVI_DPS_FEATURE_MATRIX 149u         /* matrix chaining of free-buffer-pool descriptors */
#define ZVI_HST_IW_PRIORITIES 4u

/* ---- ring senders (the caller holds the registry lock) ------------------------ */

/* Frame mode: one descriptor per segment from the put index, bit 28 and the
   unit's control bits 31-16 on the last, the type's transmit hook over the
   first and last words, the first control word written last. flag: bit 26 on
   every descriptor.
   @return ZV_ERR_HST_COULD_NOT_ENQUEUE_DU when fewer descriptors are free
   @return ZV_ERR_POOL for a segment whose pool is not a live pool of `chip`
   @return the hook's error (nothing written) */
ZV_status ZVI_SendFrame(ZV_U32 chip, ZVI_host_ring *ring, ZV_data_unit *du, ZV_U32 flag);
/* Buffer mode: every segment its own buffer, handed over at once; the
   interrupt bit on every N-th (N = control bits 15-8) and on the last when N
   is at least used. The statuses of ZVI_SendFrame. */
ZV_status ZVI_SendBuffer(ZV_U32 chip, ZVI_host_ring *ring, ZV_data_unit *du);
/* Direct-ring copy (AAL2 CPS): each segment copied into one entry by the
   type's hook. @return ZV_ERR_HST_COULD_NOT_ENQUEUE_DU when entries are short
   or a segment does not fit an entry (nothing written) */
ZV_status ZVI_SendBufferCopy(ZVI_direct_ring *ring, ZV_data_unit *du);
/* Counts the entries the chip has released back as free. */
void ZVI_RecoverDirectBuffers(ZVI_direct_ring *ring);
/* Recovery walk (invariant 4). ZV_OK, or ZV_ERR_ZDRV for a shadow whose
   pool is gone (the walk stops before that descriptor). */
ZV_status ZVI_RecoverBuffers(ZVI_host_ring *ring, ZV_data_unit *du);

/* ---- descriptor-chain senders ------------------------------------------------------ */

/* A Frame Relay frame appended behind *tail (host address of the
   descriptor that ends the queue), from FIFO `fifo` with buffers exchanged
   into `fbp_pool`; *tail_out gets the new end (the header for a
   multi-segment frame).
   @return ZV_ERR_HST_INVALID_INPUT, ZV_ERR_POOL, ZV_ERR_DATA_UNIT_INCOMPATIBLE,
           ZV_ERR_DPS_FEATURE_UNAVAILABLE, ZV_ERR_HST_IW_DU_INVALID_DISPLACEMENT_OR_OFFSET
           (all before any descriptor is taken), the FIFO's status */
ZV_status ZVI_SendFrameDirect(ZV_U32 chip, uintptr_t tail, ZVI_npool *fbp_pool, ZV_U32 fifo, ZV_data_unit *du,
                              ZV_U32 protocol, uintptr_t *tail_out);
/* The same for a channel of an MFR bundle: a plain linked chain, no header. */
ZV_status ZVI_MfrSendFrameDirect(ZV_U32 chip, uintptr_t tail, ZVI_npool *fbp_pool, ZV_U32 fifo, ZV_data_unit *du,
                                 ZV_U32 protocol, uintptr_t *tail_out);
/* An interworking unit put on the interworking transmit FIFO of its priority
   (control bits 31-28), then the doorbell.
   @return ZV_ERR_INVALID_PRIORITY, ZV_ERR_QNODE, ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE,
           ZV_ERR_DATA_UNIT_INCOMPATIBLE, ZV_ERR_ZDRV (no transmit channels), the
           FIFO's status (descriptors given back) */
ZV_status ZVI_SendFrameIw(ZV_U32 chip, ZV_U32 tag, ZVI_qnode_record *qnode, ZV_data_unit *du, ZV_U32 ready_flag,
                          ZV_U32 port_mode, ZV_U32 port_word);
/* A fast channel's frame (types 6-8) handed to its device's hardware queue;
   tag1 and tag2 are a PTP transmit adjustment's words (0 otherwise). */
ZV_status ZVI_HspiHostSend(ZV_handle channel, ZV_data_unit *du, ZV_U32 tag1, ZV_U32 tag2);

/* The transmit kicks. */
ZV_status ZVI_ReissueCtdEnable(ZVI_channel_record *record, ZV_handle channel);
ZV_status ZVI_ReissueFtdEnable(ZVI_channel_record *record, ZV_handle channel);

#ifdef __cplusplus
}
#endif

#endif
