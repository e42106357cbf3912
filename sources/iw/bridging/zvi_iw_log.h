/*
 * The interworking log channel and the two small state blocks of the
 * bridging module kept in the interworking global record.
 *
 * With interworking mode 0x20000 the firmware copies frames that ask for
 * logging into the log queue node (kind 13); the host reads them through
 * the log channel (type 29) on the host device.
 *
 *   commit      ZVI_FifoAllocLogIw: the node's FIFO with its descriptor ring,
 *               and the channel's own FIFO (logging info word 1)
 *   create      ZVI_IwLogChannelCreate: the node into the logging info, the
 *               log control word written with its enable bit clear
 *   enable      host command 0x60000100 with the channel FIFO
 *   disable     clears bit 31 of the log control word, nothing else
 *
 * Invariants:
 *  1. The log control word is reached only through the logging info's
 *     {offset, base}, filled by the IW global information commit.
 *  2. FIFOs and memory taken before a failure stay taken (the commit stops).
 */
#ifndef ZVI_IW_LOG_H
#define ZVI_IW_LOG_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_alloc_context;
struct ZVI_qnode_record;
struct ZVI_iw_logging_info;
struct ZVI_iw_bridge_time_stamp_info;

#define ZVI_IW_LOG_ENABLE_COMMAND 0x60000100u
#define ZVI_IW_LOG_CHANNEL_TYPE 29u
#define ZVI_IW_LOG_DEVICE_SUBTYPE 17u
#define ZVI_IW_LOG_FIFO_KIND_QNODE 9u
#define ZVI_IW_LOG_FIFO_KIND_CHANNEL 32u
#define ZVI_IW_LOG_BD_SIZE 16u
#define ZVI_IW_LOG_BUFFER_ALIGN 32u
#define ZVI_IW_LOG_VBUS 15u

/* The logging info (ZVI_iw_logging_info) and the bridge time-stamp info
   (ZVI_iw_bridge_time_stamp_info) are blocks of the interworking global
   record (iw/core/zvi_iw.h). Logging info: word1 the log channel's FIFO,
   {bus, host_offset} the log control word (word 0 of the IW global
   information), word4 the log queue node's handle. */

/* Clears the logging info. ZV_OK. */
ZV_status ZVI_IwLoggingInitialize(struct ZVI_iw_logging_info *info);
/* Clears the time-stamp info, then bits 31-24 of `word` go to `value` and
   bits 23-16 to `divider`. ZV_OK. */
ZV_status ZVI_IwBridgeTimeStampInitialize(struct ZVI_iw_bridge_time_stamp_info *info, ZV_U32 word);

/* The log FIFOs (commit's resource allocation); nothing without the
   interworking record or without mode 0x20000.
   @return ZV_ERR_ZDRV without a log queue node
   @return ZV_ERR_INSUFFICIENT_FIFOS when the bus has no FIFO left for it
   @return ZV_ERR_RESOURCE_ALLOCATION when chip memory runs out */
ZV_status ZVI_FifoAllocLogIw(struct ZVI_alloc_context *a);

/* @return ZV_ERR_IW_LOG_MODULE_IS_DISABLED without mode 0x20000
   @return ZV_ERR_QNODE for a queue node that is not a log node
   @return ZV_ERR_DEVICE for a device of another subtype than 17
   @return the channel allocation's failure */
ZV_status ZVI_IwLogChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode);
/* @return ZV_ERR_IW_GLOBAL_UNDEFINED without the record; the host command's failure */
ZV_status ZVI_IwLogChannelEnable(ZV_handle channel);
/* @return ZV_ERR_IW_GLOBAL_UNDEFINED without the record, ZV_ERR_ZDRV before
   the control word exists */
ZV_status ZVI_IwLogChannelDisable(ZV_handle channel);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::iw::log {
/* The log control word (chip memory). */
struct Control : zvl::Reg<Control, 0> {
    static constexpr Field node_fifo{0, 8};     /* the log queue node's FIFO */
    static constexpr Field channel_fifo{8, 8};  /* low byte of the log channel's FIFO */
    static constexpr Field buffer_size{16, 8};  /* the node's pool buffer size / 32 */
    static constexpr Field byte13{24, 2};       /* byte 13 of the node's record */
    static constexpr Field byte14{26, 6};       /* byte 14 of the node's record; bit 31 enables */
    static constexpr Field enable{31, 1};
};
static_assert(Control::pack(Control::byte14(0x21), Control::byte13(1), Control::buffer_size(0x40),
                            Control::channel_fifo(5), Control::node_fifo(9)) == 0x85400509u);
} // namespace zvi::iw::log

#endif

#endif
