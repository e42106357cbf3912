/*
 * Interworking host channels (channel type 26): the generic channel create
 * hands them here through the interworking row's `iw_channel_create`; delete
 * and modify come back through the operation set the create installs.
 *
 *   transmit (direction not 0, a class-1 record of the host group):
 *     create: checks, entry image, record, HIIT entry at the record's
 *             position, created --delete--> released (the HIIT entry stays;
 *             an automatic number is never handed back)
 *   receive (direction 0, a class-2 record of the host group or of a PQ block):
 *     create: checks, record, one element of the queue node's FIFO, transmit
 *             binding, created --delete--> the element chain back on its
 *             FIFOs, released
 *
 * Invariants:
 *  1. A create that fails leaves the channels, the FIFO and the automatic
 *     number as they were: it gives back the element and the record it took
 *     and restores the caller's handle word, so the generic create has
 *     nothing left to free.
 *  2. A channel's context (ZVI_iw_host_channel) lies in the record's protocol
 *     area behind the host-send head; `element` is 0 for a channel without a
 *     FIFO element.
 *  3. Delete walks the element chain only after checking the whole chain:
 *     every element inside virtual bus 15's memory, the walk bounded by the
 *     queue node's buffers; a bad chain gives nothing back (ZV_ERR_ZDRV).
 *  4. Everything runs under the registry lock of the public channel call.
 */
#ifndef ZVI_IW_CHANNEL_H
#define ZVI_IW_CHANNEL_H

#include <stddef.h>
#include <stdint.h>

#include "core/zvi_channel.h"
#include "core/zvi_family.h"
#include "zdrv_iw_channel.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_CH_FLAG 0x0800u            /* mode_word: an interworking channel */
#define ZVI_IW_CH_KIND_LAG 0x3C000000u     /* state word of a receive channel on a link-aggregation device */
#define ZVI_IW_CH_KIND_IW_DEVICE 0x28000000u /* and on an interworking device */
#define ZVI_IW_HIIT_ENTRY 16u             /* bytes of a HIIT entry */

/* What an interworking host channel keeps in its record's protocol area. */
typedef struct ZVI_iw_host_channel {
    ZVI_channel_host_iw head; /* read by host send: tag = the HIIT position, iw_port = the input port */
    ZV_U16 number;            /* transmit: the channel number */
    ZV_U16 position;          /* the record's place in its channel group */
    ZV_U8 system_type;        /* transmit: the system's type */
    ZV_U8 cleared;            /* transmit: 0 */
    ZV_handle system;         /* transmit: the system */
    ZV_U32 element;           /* receive: offset of its FIFO element on virtual bus 15's bus; 0: none */
    uintptr_t element_host;   /* its host address */
} ZVI_iw_host_channel;

#ifdef __cplusplus
static_assert(offsetof(ZVI_iw_host_channel, head) == 0, "host send reads the head first");
static_assert(sizeof(ZVI_iw_host_channel) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS,
              "the context fits the record's protocol area");
#endif

/* The context of a host channel's record. */
ZVI_iw_host_channel *ZVI_IwHostChannelContext(ZVI_channel_record *record);

/* The worker of ZV_ChannelCreate for type 26 (registry lock held): *channel
   gets the handle as soon as a record is taken, and its old value back when
   the create fails.
   @return ZV_OK
   @return ZV_ERR_CONFIG for a null configuration or (receive) binding record
   @return ZV_ERR_QNODE for a queue node not created, not of kind 2, 14 or 15,
           or (receive) of kind 14
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without the chip's interworking record
   @return ZV_ERR_HANDLE (transmit) for a system handle that is not a system
           of the chip, or a bridging system not created
   @return ZV_ERR_IW_INVALID_TX_GROUP (transmit) for a number at or above the
           chip's channel numbers, or no automatic number left
   @return ZV_ERR_IW_PORT (transmit) for an input port that is not a live
           port of the system, or none on a routing or bridging system
   @return ZV_ERR_IW_INVALID_FORWARDING_MODE (transmit, routing) for a port
           mode the system's options do not carry
   @return ZV_ERR_ZDRV (transmit) for system types 5, 6 and 8 to 11 and 13 and
           up, or a record beyond the HIIT
   @return ZV_ERR_ZMM_FIFO_GET (receive) when the node's FIFO is empty
   @return the failures of the record allocation (ZVI_ChannelAllocate,
           ZVI_IwPQChAllocate), of the FIFO, of the bridging entry builder and
           of the transmit binding */
/* The interworking host channel family (type 26). */
extern const ZVI_channel_family ZVI_IwHostChannelFamily;

ZV_status ZVI_IwChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                              ZV_U32 type, void *config);

/* Operation-set delete: the receive channel's FIFO elements back on their
   FIFOs (a channel without one: ZV_OK).
   @return ZV_ERR_ZDRV for a chain that leaves virtual bus 15's memory or
           loops (nothing given back)
   @return the FIFO put's failure (the elements before it are back) */
ZV_status ZVI_IwChannelDelete(ZV_handle channel, ZVI_channel_record *record, ZV_U32 tx);

/* Operation-set modify: an interworking transmit channel (class 1) with
   command bit 0x01 only.
   @return ZV_ERR_HANDLE for a receive channel
   @return ZV_ERR_CH_MOD_INVALID_COMMAND without bit 0x01 */
ZV_status ZVI_IwChannelModify(ZV_handle channel, ZVI_channel_record *record, ZV_U32 command, void *config);

#ifdef __cplusplus
}
#endif

#endif
