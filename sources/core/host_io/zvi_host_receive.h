/*
 * Host receive: the paths behind ZV_HostReceive and ZV_HostReceiveDirect.
 *
 *   ZV_HostReceive(handle, unit)
 *     class 1 Rx channel  types 0, 1, 2, 10  ZVI_ReceiveBuffer   (indirect ring, buffer by buffer)
 *                         types 6, 8         ZVI_ReceiveFrame    (indirect ring, frame collection)
 *                         types 7, 8 (HSPI)  ZVI_HspiHostReceive (software receive queues)
 *                         type 11            ZVI_ReceiveFrameDirect / ZVI_MfrReceiveFrameDirect
 *                         type 12            ZVI_IwLoggingHostReceive
 *     class 2 Tx channel  type 9             ZVI_HostReceiveIw   (interworking host channel)
 *     class 6, 7 CIDs     type 3             ZVI_ReceiveBufferCopy (direct ring)
 *                         types 4, 5         ZVI_ReceiveFrame
 *     class 31 MFR link                      the multilink module's receive
 *
 * Frame collection keeps per ring a small state machine (ZVI_host_rx_ring's
 * state, frame_start and next):
 *
 *     idle (0) --first--> in frame (4) --last--> idle, frame delivered
 *     idle --first+last--> frame delivered
 *     in frame --first+last--> single pending (16): the partial frame is
 *         dropped, the complete one-descriptor frame is delivered by the next call
 *     idle --middle--> discarding (8) --(ring empty)--> discarding, carried over (12)
 *
 * Invariants:
 *  1. A descriptor is handed back to the chip by one store of its control
 *     word (bit 29 kept, ready cleared) after its buffer word, or by a ZMM
 *     FIFO put, always as the last step of its handling.
 *  2. A delivery that cannot complete (too few segments, too few fresh
 *     buffers) changes nothing in the ring's state: the same frame is
 *     delivered by a later call.
 *  3. The data unit is written only as far as used and size say.
 *  4. Everything runs under the registry lock the public call takes.
 */
#ifndef ZVI_HOST_RECEIVE_H
#define ZVI_HOST_RECEIVE_H

#include "core/host_io/zvi_bd.h"
#include "core/zvi_channel.h"
#include "core/zvi_node.h"
#include "zdrv_host_rx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frame-collection states of a receive ring. */
#define ZVI_RX_IDLE 0u
#define ZVI_RX_IN_FRAME 4u
#define ZVI_RX_DISCARDING 8u
#define ZVI_RX_DISCARDING_CARRIED 12u
#define ZVI_RX_SINGLE_PENDING 16u

/* Firmware feature that links the buffers of a frame in matrix pairs. */
#define ZVI_DPS_FEATURE_MATRIX 149u
/* Firmware feature that puts the interworking receive header at the 256-byte boundary. */
#define ZVI_DPS_FEATURE_IW_HEADER_256 57u

#define ZVI_VBUS_FR_COUNTERS 14u  /* direct Frame Relay channels' waiting-frame counts */
#define ZVI_VBUS_IW_WAITING 23u   /* interworking host channels' waiting counts */
#define ZVI_PORT_GROUP_IW_HOST 17u /* port group and Tx channel group of the IW host channels */
#define ZVI_IW_WAITING_STRIDE 32u
#define ZVI_IW_HEADER_BYTES 16u
#define ZVI_IW_LOG_HEADER_BYTES 8u

/* Owners of ZMM FIFO-table entries (virtual bus 15) whose parameter names the
   buffer pool behind the FIFO's descriptors: a queue node (ZVI_qnode_record,
   its first pool) or a pool itself (ZVI_npool). */
#define ZVI_FIFO_OWNER_QNODE 9u   /* a queue node's ring FIFO (the parameter: its record), as the commit marks it */
#define ZVI_FIFO_OWNER_POOL 31u

/* The receive paths of one AAL2 CID group or Rx CID, as its module keeps them. */
typedef struct ZVI_cid_rx {
    ZVI_host_rx_ring *frames;   /* types 4, 5 (SSSAR, SSTED); NULL: none */
    ZVI_direct_ring *copies;    /* type 3 (CPS); NULL: none */
    ZV_U8 flags;                /* an Rx CID's group part: bit 1 set once the CID receives */
} ZVI_cid_rx;

/* An interworking flow aggregation as the receive reads it. */
typedef struct ZVI_iw_flow_view {
    ZV_U32 valid; /* 1 when the aggregation is in use */
    ZV_U32 tag;
    ZV_U32 type;  /* the aggregation's type (ZVI_IwFlowAggHostTermType's index) */
} ZVI_iw_flow_view;

/* An interworking port as the receive reads it. */
typedef struct ZVI_iw_port_view {
    ZV_U32 tag;
    ZV_handle port;   /* the port's own handle */
    ZV_handle system; /* its interworking system's handle */
} ZVI_iw_port_view;

/* What the interworking modules tell the host receive (the IW row's
   objects.iw_rx; every lookup is bounded by its table). */
typedef struct ZVI_iw_rx_ops {
    /* Flow aggregation `index` of the chip's tables; ZV_ERR_NULL_PTR beyond them. */
    ZV_status (*flow)(ZV_U32 chip, ZV_U32 index, ZVI_iw_flow_view *out);
    /* Interworking port `index`; beyond the chip's list all three are 0. ZV_OK. */
    ZV_status (*port)(ZV_U32 chip, ZV_U32 index, ZVI_iw_port_view *out);
    /* The chip's logging FIFO (on virtual bus 15's bus) and logging queue node;
       ZV_ERR_ZDRV_MODULE_UNINITIALIZED without the log channel's record. */
    ZV_status (*logging)(ZV_U32 chip, ZV_U32 *fifo, ZV_handle *qnode);
    /* The VLAN-aware mode byte of a bridging system. */
    ZV_status (*vlan_aware_mode)(ZV_handle system, ZV_U8 *mode);
    /* Filter `number` of a classifier. */
    ZV_status (*dfc_filter)(ZV_handle classifier, ZV_U32 number, ZV_handle *filter);
} ZVI_iw_rx_ops;

/* Flow aggregation type -> kind of value for the data unit's control word. */
extern const ZV_U8 ZVI_IwFlowAggHostTermType[36];

/* ---- ZV_HostReceive and its paths -------------------------------------------- */

/* Dispatch by handle class and data-unit type (the unit already checked). */
ZV_status ZVI_HostReceive(ZV_handle handle, ZV_data_unit *du);
/* Frame collection over an indirect receive ring. */
ZV_status ZVI_ReceiveFrame(ZVI_host_rx_ring *ring, ZV_data_unit *du);
/* One buffer per segment from an indirect receive ring. */
ZV_status ZVI_ReceiveBuffer(ZVI_host_rx_ring *ring, ZV_data_unit *du, ZV_U32 chip);
/* Copies of direct-ring entries into buffers of the ring's copy pool. */
ZV_status ZVI_ReceiveBufferCopy(ZVI_direct_ring *ring, ZV_data_unit *du);
/* Direct Frame Relay frame receive over the channel's anchor chain; every
   put goes to the channel's FIFO. A linked frame is taken as the multilink
   variant takes it (below). A matrix-chained frame's first descriptor
   becomes the anchor: a put a full FIFO refuses at the old anchor takes
   nothing; one refused further on (the frame already taken whole) ends the
   give-back, the refused descriptor keeping its link to those behind it.
   Its fresh buffers are all taken before the old anchor goes back: a refill
   pool that runs short fails as an empty one with nothing moved. */
ZV_status ZVI_ReceiveFrameDirect(ZV_U32 chip, ZVI_channel_host_io *io, ZV_data_unit *du);
/* The multilink variant: each descriptor keeps its own FIFO; the old anchor
   and a frame's descriptors but the last go back to the FIFO the last one
   names, and the last one becomes the anchor. A put a full FIFO refuses
   leaves the descriptor it refused as the anchor and answers its status:
   at the old anchor nothing is taken; further on the frame's head is handed
   over and the next call takes the rest as a frame of its own. */
ZV_status ZVI_MfrReceiveFrameDirect(ZV_U32 chip, ZVI_channel_host_io *io, ZV_data_unit *du);
/* Receive on channels of HSPI-attached devices (types 21 and 22). */
ZV_status ZVI_HspiHostReceive(ZV_handle handle, ZV_data_unit *du, ZV_U32 hspi, ZVI_channel_record *record);
/* Offset on virtual bus 15 of the descriptor a Tx channel's ring word holds.
   @return ZV_ERR_INUSE without a record */
ZV_status ZVI_HostReceiveBd(ZV_handle channel, ZV_U32 *offset);
/* The AAL1 receive hook: nothing to add. */
ZV_status ZVI_RxBdReportAal1(const ZVI_bd_pair *last, ZV_data_unit *du);

/* ---- interworking host channel and log channel --------------------------------- */

/* One frame of an interworking host channel (data-unit type 9); info: the
   caller's bit 15 of the type. */
ZV_status ZVI_HostReceiveIw(ZV_handle channel, ZV_U32 info, ZV_data_unit *du);
/* One logged frame of the interworking log channel (data-unit type 12). */
ZV_status ZVI_IwLoggingHostReceive(ZV_handle channel, ZV_data_unit *du);

#ifdef __cplusplus
}
#endif

#endif
