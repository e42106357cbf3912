/*
 * Host send and recovery: handing frames, cells and buffers to the chip and
 * getting the buffers of sent frames back.
 *
 * The application fills a ZV_data_unit (zdrv_data_unit.h) whose first
 * `used` segments carry the frame, with buffers from ZV_PoolAlloc. After a
 * successful send the buffers belong to the driver and the chip until
 * ZV_HostRecover hands them back (ring channels), or, for descriptor-chain
 * channels (Frame Relay, interworking, fast and device-queue sends), until the
 * chip frees them into their pools itself: those sends exchange buffers with
 * the chip's free-buffer pools and never return them.
 */
#ifndef ZDRV_HOST_SEND_H
#define ZDRV_HOST_SEND_H

#include "zdrv_data_unit.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the unit's first `used` segments on a transmit channel (class 2),
   an interworking host channel (class 1, subtype 26), an AAL2 transmit CID
   (class 8), an MFR link (31), a bonding link (33), a PTP port (41, its PTP
   request in the unit's control word: zdrv_ptp.h) or a link-aggregation
   group (46). The method follows the unit's type. Nothing is
   sent when `used` is 0. Needs the system committed.
   @return ZV_ERR_HST_INVALID_INPUT for a NULL unit, too few segments or a
           segment without data
   @return ZV_ERR_POOL for a segment whose pool is not a live pool of the
           channel's chip (nothing placed)
   @return ZV_ERR_HST_COULD_NOT_ENQUEUE_DU when the ring lacks room (nothing
           placed); on a disabled channel the channel is re-enabled first
   @return ZV_ERR_HST_INVALID_CHANNEL for a channel or CID not in use
   @return ZV_ERR_HANDLE for a handle of another class
   @return ZV_ERR_ZDRV for a type above 11, or a channel without ring
   @return ZV_ERR_NUM_OF_CELLS_NEQ_ONE for a cell sent as a frame with more
           than one segment or too many bytes
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_ZMM_FIFO_PUT or ZV_ERR_ZMM_FIFO_GET when an interworking
           frame was not queued: its buffers are still the caller's
   @return ZV_ERR_ZMM_HOST_CMD_FAILED when an interworking frame was queued
           but its doorbell failed: its buffers are the firmware's, and must
           not be freed
   @return the statuses of the descriptor-chain senders, of the module that
           sends for the handle, and of the transmit kick */
ZV_status ZV_HostSend(ZV_handle handle, ZV_data_unit *data_unit);

/* Hands back, in the unit's segments, the buffers of frames sent on a
   transmit channel, an AAL2 transmit CID or a bonding link that the chip has
   released, oldest first, at most `segments`; `used` gives the count.
   Each segment gets its pool and its buffer start (displacement 0).
   @return ZV_ERR_HST_INVALID_INPUT for a NULL unit or a chain shorter than
           `segments`
   @return ZV_ERR_HANDLE for an interworking channel or another class
   @return ZV_ERR_HST_INVALID_CHANNEL for a channel not in use, a Frame Relay
           channel or a CPS CID
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit */
ZV_status ZV_HostRecover(ZV_handle handle, ZV_data_unit *data_unit);

/* Sends an interworking unit (type 9) to hardware queue `queue` of a device,
   with descriptors of queue node `qnode`. The segments are read as
   consecutive records from the first (their next pointers are not followed).
   @return ZV_ERR_HST_INVALID_INPUT, ZV_ERR_POOL, ZV_ERR_HANDLE, ZV_ERR_QNODE,
           ZV_ERR_DEVICE_NOT_DIRECT_QUEUED, ZV_ERR_INVALID_PRIORITY (queue 4 or
           more; 8 or more on an HSPI device), ZV_ERR_DATA_UNIT_INCOMPATIBLE,
           ZV_ERR_ZMM_FIFO_GET (descriptors given back)
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit */
ZV_status ZV_HostSendDirect(ZV_handle device, ZV_U32 queue, ZV_handle qnode, ZV_data_unit *data_unit);

#ifdef __cplusplus
}
#endif

#endif
