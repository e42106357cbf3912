/*
 * The receive channel of a high-speed POS device (type 4 on a UTOPIA/POS-PHY
 * port of mode 2): an HDLC channel (type 21) whose frames come through the
 * high-speed packet interface, set up by the L2PI receive create on a chip
 * that uses the L2PI and by the HSPI receive create otherwise. Its transmit
 * channels and the receive channel's delete are those of the HDLC channels.
 *
 *   ZV_ChannelCreate --HDLC family--> ZVI_PktChannelCreate (direction 0, device type 4,
 *                                     interworking node) --> ZVI_HsposRxChannelCreate
 *
 * Invariants:
 *  1. A device has one receive channel: a second is refused before a record
 *     is taken.
 *  2. A create that fails after the record was taken leaves the device
 *     without a receive channel (its words back to none); the generic
 *     create frees the record.
 *  3. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_HSPOS_CHANNEL_H
#define ZVI_HSPOS_CHANNEL_H

#include "zdrv_serial.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_qnode_record;

/* *channel gets the handle once the record is taken.
   @return ZV_ERR_ZDRV, ZV_ERR_DEVICE, ZV_ERR_CONFIG, ZV_ERR_DIRECTION,
           ZV_ERR_QNODE (a node other than an interworking node, or the HSPI's
           check), ZV_ERR_HDLC_CH_ALREADY_INITIALIZED, ZV_ERR_HANDLE, the
           L2PI's or the HSPI's receive create failures (invariant 2) */
ZV_status ZVI_HsposRxChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_U32 kind,
                                   struct ZVI_qnode_record *node, ZV_U16 direction, ZV_U16 type,
                                   const ZV_ch_hdlc *config);

#ifdef __cplusplus
}
#endif

#endif
