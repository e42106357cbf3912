/*
 * Host receive: taking received frames out of the driver.
 *
 * The application prepares a data unit with a chain of segment records
 * (`segments` of them) and calls ZV_HostReceive with the channel, CID or
 * link handle it was told about (typically from its receive callback). The
 * driver fills the segments with the buffers the chip filled, gives the chip
 * fresh buffers in their place and returns the status. Each segment's data
 * pointer belongs to the application from then on: it gives it back with
 * ZV_PoolFree (or sends it again as it stands).
 *
 * Frames of the interworking host channels and of the interworking log
 * channel also return what the chip reported about the frame, in the record
 * the data unit's info word points to (ZV_iw_data_return,
 * ZV_iw_log_data_return).
 *
 * Statuses that only say "nothing (whole) to take" come back as status
 * values without an error report: ZV_ERR_HST_NO_DATA_TO_GET,
 * ZV_ERR_HST_DU_NO_BEGINNING, ZV_ERR_HST_DU_NO_END and
 * ZV_ERR_HST_DU_NO_BEGINNING_OR_END.
 */
#ifndef ZDRV_HOST_RX_H
#define ZDRV_HOST_RX_H

#include "zdrv_data_unit.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bit 15 of a data unit's type on an interworking host channel: fill the
   ZV_iw_data_return the info word points to. The receive clears it. */
#define ZV_DATA_TYPE_IW_INFO 0x8000u

/* valid bits of ZV_iw_data_return. */
#define ZV_IW_RETURN_FLOW_AGG 0x01u       /* flow_agg_tag (always) */
#define ZV_IW_RETURN_SECOND_FLOW 0x02u    /* second_flow_agg_tag */
#define ZV_IW_RETURN_VALUE 0x04u          /* value */
#define ZV_IW_RETURN_INPUT_CHANNEL 0x08u  /* input_channel_tag */
#define ZV_IW_RETURN_IW_PORT 0x10u        /* iw_port_tag */
#define ZV_IW_RETURN_INPUT_IFACE 0x20u    /* input_interface */
#define ZV_IW_RETURN_FRAME_FLAGS 0x40u    /* frame_flags (always) */
#define ZV_IW_RETURN_TIMESTAMP 0x80u      /* time-stamp information */
#define ZV_IW_RETURN_FLAGS_BIT9 0x100u    /* frame flags bit 9 */

struct ZV_ptp_data_return;

/* What an interworking host channel reports about a received frame. */
typedef struct ZV_iw_data_return {
    ZV_U32 valid;               /* ZV_IW_RETURN_*: the fields that hold data */
    ZV_U32 flow_agg_tag;        /* the flow aggregation's user tag */
    ZV_U32 second_flow_agg_tag; /* the second flow aggregation's tag, or 0 */
    ZV_U32 iw_port_tag;         /* the interworking port's tag, or 0 */
    ZV_U16 value;               /* the header value, or 0 */
    ZV_U32 input_channel_tag;   /* user tag of the receive channel the frame came in on, 0 when unknown */
    ZV_U8 input_interface;      /* the input interface's serial index; 255 when unknown */
    ZV_U32 frame_flags;         /* the frame flags; bits 30, 29, 31 carry header flag bits 0, 1, 2 */
    ZV_U32 reserved;            /* not written */
    ZV_U16 extra;               /* the header's extra value */
    struct ZV_ptp_data_return *ptp; /* filled for a timestamped PTP frame when not NULL (zdrv_ptp.h) */
} ZV_iw_data_return;

/* What the interworking log channel reports about a logged frame. */
typedef struct ZV_iw_log_data_return {
    ZV_U32 kind;          /* 0 a classifier filter hit, 1 another logged event */
    ZV_U32 filter_handle; /* kind 0: the filter; kind 1: bits 15-0 the logged value (bit 15 clear) */
    ZV_U32 iw_system;     /* the interworking system's handle */
    ZV_U32 iw_port;       /* the interworking port's handle */
} ZV_iw_log_data_return;

/* Takes one frame (or, for buffer-by-buffer traffic, up to `segments`
   buffers) received on a channel, CID, CID group or link handle into the data
   unit's segments. `used` and `size` say what was filled.
   @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_HST_INVALID_INPUT for a missing unit, no segments or a
           chain shorter than `segments`
   @return ZV_ERR_HST_NO_DATA_TO_GET (status value) when nothing waits
   and the statuses listed with each receive path */
ZV_status ZV_HostReceive(ZV_handle handle, ZV_data_unit *du);

/* Takes the buffers of one frame (data-unit type ZV_DATA_TYPE_IW) from an
   Ethernet or high-speed POS device's direct queue.
   @return ZV_ERR_DEVICE_NOT_DIRECT_QUEUED for another kind of device
   @return ZV_ERR_HST_NO_DATA_TO_GET when the queue is empty
   @return ZV_ERR_ZDRV for a frame whose descriptor chain leaves the buffer
           memory or names a descriptor twice: the frame is dropped (its
           descriptors go back once each with their buffers), nothing filled
   @return the put's refusal (ZV_ERR_ZMM_FIFO_PUT, ...) for a frame one of
           whose descriptors names a FIFO no put takes, ZV_ERR_ZDRV for one
           naming a FIFO that serves no buffer pool: dropped the same way,
           that descriptor excepted (there is nowhere to give it back)
   @return ZV_ERR_HST_ADJUNCT_POOL_EMPTY when a refill pool cannot refill
           the whole frame: dropped the same way, nothing filled
   @return the first put's failure when a full FIFO refuses a descriptor of
           a frame taken whole: that descriptor stays off its FIFO */
ZV_status ZV_HostReceiveDirect(ZV_handle device, ZV_data_unit *du);

#ifdef __cplusplus
}
#endif

#endif
