/*
 * The generic packet channel: what every packet device (Ethernet, HDLC, POS,
 * HS-POS, Frame Relay, multichannel, MFR and MLPPP bundle devices) shares for
 * its channels.
 *
 *   ZV_ChannelCreate --device's channel_create--> ZVI_PktChannelCreate
 *                      --by type, device, queue node--> the protocol's create
 *   ZV_ChannelEnable --channel's enable--> ZVI_PktChannelEnable
 *                      fast channels:            the FMU FIFO
 *                      no own FTD (HDLC, Ethernet): bit 7 of the device's global FTD
 *                      own FTD:                  the PSU transmit enable
 *
 * Invariants:
 *  1. A transmit channel is marked enabled (state bit 1) only after its
 *     transmit side was started, or when it was found started already
 *     (ZV_ERR_CH_ALREADY_ENABLED: it stays enabled).
 *  2. The descriptor an enable acts on is one the channel owns: its own FTD,
 *     or the global TCPT entry of its own device in its own port group.
 *  3. ZVI_PktChannelFtdInit leaves the channel without FTD when it fails:
 *     the FTD it took is back at the head of the regular list.
 *
 * Everything here runs under the registry lock of the public call.
 */
#ifndef ZVI_PKT_CHANNEL_H
#define ZVI_PKT_CHANNEL_H

#include <stdint.h>

#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_fmu_channel;

/* One descriptor of free-buffer FIFO `fifo` on virtual bus 15 taken as an
   interworking transmit channel's first descriptor: its link and the low
   byte of its buffer word cleared, its info word naming the FIFO and the
   data bus. False when the FIFO gives none (the caller answers
   ZV_ERR_ZMM_FIFO_GET). */
bool ZVI_PktTxDescriptorTake(ZV_U32 chip, ZV_U32 fifo, ZV_U32 data_bus, ZV_U32 *bd);

/* ZV_ChannelCreate of a packet device: hands the request to the protocol's
   create by channel type, device and queue-node kind (the protocol's result
   is the answer).
   @return ZV_ERR_ZDRV without the chip's registry record
   @return ZV_ERR_QNODE for an HDLC channel on a chip without queue-node
           table, a queue-node kind other than 1 and 2, an interworking node
           on a receive channel (but for an HS-POS device), a host node on an
           HS-POS receive channel
   @return ZV_ERR_DEVICE for a device handle without record
   @return ZV_ERR_PROTOCOL for a channel type other than 21, 22 and 27
           (nothing is created) */
ZV_status ZVI_PktChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                               ZV_U32 type, void *config);

/* ZV_ChannelEnable of Ethernet, Frame Relay and HDLC channels.
   @return ZV_ERR_ZDRV without the registry record, or a channel that is
           neither fast, HDLC, Ethernet nor Frame Relay
   @return ZV_ERR_PKT_RX_IMPLICITLY_ENABLED for a receive channel other than
           Ethernet and Frame Relay (those go to their protocol's enable)
   @return ZV_ERR_HANDLE without the chip's transmit channel table
   @return ZV_ERR_CH_NOT_INITIALIZED for a record not created
   @return ZV_ERR_DEVICE for a fast channel whose device entry is not valid,
           or an Ethernet channel without own FTD whose device is missing
   @return ZV_ERR_IW_CHANNEL_NOT_BOUND for a channel in interworking mode
           that no transmit binding holds yet (state bit 4)
   @return ZV_ERR_CH_ALREADY_ENABLED when the descriptor runs already (the
           channel is marked enabled)
   @return the FMU enable's, the PSU transmit enable's and the MFR
           preparation's failures */
ZV_status ZVI_PktChannelEnable(ZV_handle channel);

/* FMU mode 3 (over a shaping group) sets flags bit 5; other modes change nothing. */
void ZVI_PacketChannelSetFmuMode(ZVI_channel_record *record, ZV_U32 mode);
/* ORs mode << 4 into the flags word. */
void ZVI_PacketChannelSetFmuChannelMode(ZVI_channel_record *record, ZV_U32 mode);
/* 1 when flags bit 5 is set; 0 otherwise and for NULL. */
ZV_U32 ZVI_PacketChannelOverShapingGroup(const ZVI_channel_record *record);

/* Copies the caller's shaping parameters into the channel record, as many
   words as the shaping type in flags bits 3-0 has: types 0, 1, 6, 7 two;
   2 and 9 three; 3 seven; 8 eight; 4, 5, 10-15 none.
   @return ZV_ERR_ZDRV for NULL parameters of a type that has words (types
           0-3, 6-9), or a NULL record */
ZV_status ZVI_PacketChannelShapingParamsSave(ZVI_channel_record *record, const void *params);

/* The FTD of a channel transmitting over an FMU L2 shaping group in software
   mode: a regular FTD whose second half is the extension (a mixed FTD),
   populated with TQ = 8 x the group's index + `fifo`; *ftd_host its host
   address.
   @return ZV_ERR_PRIORITY_0_UNSUPPORTED_WITH_WFQ for WFQ (kind 0) on FIFO 0
   @return ZV_ERR_FTD when the regular list is empty
   @return ZV_ERR_ZDRV without the registry record or the FTD bus
   @return the wheel lookup's and the population's failures (the FTD goes back) */
ZV_status ZVI_PktChannelFtdInit(ZV_handle group, ZV_U8 kind, ZV_U8 fifo, ZV_U32 chip, ZV_U32 port_group,
                                ZV_handle channel, ZVI_channel_record *record, ZV_U8 wheel_id, uintptr_t *ftd_host,
                                ZVI_device_record *device, const void *params);

/* Re-populates the FTD of a PSU-served ATM channel after its shaping changed
   (the old shaping type must be 0).
   @return ZV_ERR_ZDRV without the registry record, the FTD bus or an FTD
   @return ZV_ERR_NOT_IMPLEMENTED for an old shaping type other than 0
   @return the wheel lookup's, the ATM queue finder's and the population's
           failures */
ZV_status ZVI_PktShapingModify(ZV_U32 chip, void *context, ZVI_channel_record *record, ZV_U8 old_type,
                               const void *params, ZV_U8 new_type, ZV_U8 wheel_id);

/* The module-table forms of the FMU's asks (core/system/zvi_services.h):
   the context's channel record found through its handle. */
void ZVI_PktFmuModeSet(struct ZVI_fmu_channel *context, ZV_U32 mode);
void ZVI_PktFmuChannelModeSet(struct ZVI_fmu_channel *context, ZV_U32 mode);
ZV_status ZVI_PktFmuChannelFtdInit(ZV_handle group, ZV_U8 type, ZV_U8 slot, ZV_U32 chip, ZV_U32 device_value,
                                   ZV_handle channel, struct ZVI_fmu_channel *context, ZV_U8 descriptor_byte,
                                   void *ftd_argument, ZVI_device_record *device, const void *params);
ZV_U32 ZVI_PktChannelHandleOverShapingGroup(ZV_handle channel);

#ifdef __cplusplus
}
#endif

#endif
