/*
 * The generic channel API's internal queries, for the interworking and
 * protocol modules (the public calls are in zdrv_channel.h). All of them run
 * under the registry lock their caller holds and take no lock themselves.
 *
 * Invariants of the generic channel calls (zvi_channel_api.cpp):
 *  1. A channel record is reached only through the registry's bounded
 *     accessors (zvi::slot::RxChannel / TxChannel); a handle whose index is
 *     beyond its direction's array names no record (ZV_ERR_HANDLE).
 *  2. Delete, modify and move act only on a record whose state bit 0 is set.
 *     Enable and disable check no state bit: the family of the handle's type
 *     answers for a record it never made (or has given back).
 *  3. Delete gives the record back (state cleared) before the lock is
 *     released: a create that follows owns the record from then on.
 *  4. A create that fails after the protocol handed out a channel handle
 *     gives that record back; nothing else of a failed create stays.
 *  5. A live record keeps the handle it was created under, and answers no
 *     other: the handle of a deleted channel whose index a channel of
 *     another type took is refused (ZV_ERR_HANDLE) by every call here, so
 *     it never reaches the channel that holds the record now.
 */
#ifndef ZVI_CHANNEL_API_H
#define ZVI_CHANNEL_API_H

#include "core/zvi_channel.h"
#include "zdrv_channel.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_QAT_ENTRY_BYTES 32u /* one queue-address-table entry */

/* Forces the software queue of an Ethernet receive channel.
   @return ZV_ERR_HANDLE for another class or a handle naming no record
   @return ZV_ERR_DEVICE when the channel's device entry holds no record
   @return ZV_ERR_PROTOCOL for a channel other than Ethernet */
ZV_status ZVI_ChannelSwQueueForce(ZV_handle channel, ZV_U32 argument);

/* The channel's index in its port group's queue address table: the record's
   index for HDLC and Frame Relay, 0 for iTDM, TDM switch, PWE3 and for
   handles that are not Tx channels, else the table index less the base of
   its port group's Tx group; the port-group lookup's error status. */
ZV_U32 ZVI_ChannelGetQatIndex(ZV_handle channel);
/* The channel's queue-address-table entry, NULL when it has none. */
void *ZVI_RegistryChannelGetQat(ZV_handle channel);

/* The layer-2 protocol code of a channel for the interworking core (kind 0,
   1 or 4 select among the codes); 0xFFFF for types without one; the device
   lookup's status for an HDLC channel without its device. */
ZV_U32 ZVI_L2ProtConvert(ZVI_channel_record *record, ZV_U32 type, ZV_U32 kind);

/* A handle of the channel's device rebuilt from the device's table index.
   @return ZV_ERR_CH_NO_DEVICE for an index outside the device ranges
   @return ZV_ERR_DEVICE for a device in the multilink range of another type
   @return ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED for a multi-class device on a
           chip without its table */
ZV_handle ZVI_ChannelDeviceHandle(ZVI_channel_record *record, ZV_U32 kind);

/* The secondary layer-2 protocol code of a handle for IW bindings. */
ZV_U32 ZVI_GetSecL2Protocol(ZV_handle handle);

#ifdef __cplusplus
}
#endif

#endif
