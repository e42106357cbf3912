/*
 * Transmit channels of packet-scheduled ATM devices (the devices of a port
 * carrying an ATM bonding group): the packet scheduler serves them through a
 * flow transmit descriptor (FTD) each, which holds the channel's AAL5 TCPT
 * at byte 24. The FTD pools, their population and the scheduler's enable
 * and disable commands are the packet channels' (core/system/zvi_enet_packet.h).
 *
 *   create:  ZVI_AtmChannelCreateTxPacket (an FTD taken and populated),
 *            then the AAL5 TCPT written inside it
 *   enable:  transmit-off bit cleared, the scheduler's FTD enable
 *   disable: transmit-off bit set
 *   delete / a failed create: ZVI_AtmChannelFtdRelease (FTD back to its list)
 *
 * A UBR+ channel takes an extended FTD: a pair, the PCR component's FTD
 * (the context's ftd2) 64 bytes behind the main one, on the wheel and TQ of
 * bytes 24 and 25 of its shaping record. Both go back together; a TQ change
 * or move rewrites both; the channel counts as enabled while either is.
 *
 * A multi-priority (enhanced-QoS) device serves its channels through one
 * shared block of eight FTDs, slot k for transmit queue k, one channel per
 * queue (the device's used-TQ map). The block is the device's from its first
 * channel's create (the device record's eqos_block; a UPI device's
 * enhanced-QoS entry names it too) and goes back to its list when the last
 * channel goes, unless the device's enhanced-QoS entry already names it:
 * then it stays with the device for its next channels.
 */
#ifndef ZVI_ATM_FTD_H
#define ZVI_ATM_FTD_H

#include <stdint.h>

#include "layer_2/atm/core/zvi_atm_channel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The TCPT of a packet-scheduled channel: this far into its FTD. */
#define ZVI_ATM_FTD_TCPT_OFFSET 24u

/* The host address of an FTD (chip offset on the FTD bus); 0 for none. */
uintptr_t ZVI_AtmFtdHost(ZV_U32 chip, ZV_U32 ftd);
/* The parameter entry of transmit channel `index`: inside its FTD on a
   packet-scheduled device, else its TCPT entry; 0 when it has none. */
uintptr_t ZVI_AtmChannelTxEntry(ZV_U32 chip, ZV_U32 index, const ZVI_atm_channel *context);

/* The transmit set-up on a packet-scheduled device: an FTD of the channel's
   shaping type (a multi-priority device: its queue's slot of the shared
   block), its calendar wheel and TQ, populated.
   @return ZV_ERR_BAD_SHAPING_TYPE (type 4 without a multi-priority FTD, any
           other type with one), ZV_ERR_BAD_TRANSMIT_QUEUE (a TQ above 7 on a
           multi-priority device), ZV_ERR_CH_ALREADY_CREATED (its TQ has a channel), ZV_ERR_FTD
           (the list is empty), the wheel's, TQ's and population's errors */
ZV_status ZVI_AtmChannelCreateTxPacket(ZVI_atm_create *c);

/* Gives a channel's FTD back to its list (nothing when it has none; a slot
   of a shared block stays the device's). */
void ZVI_AtmChannelFtdRelease(ZV_U32 chip, ZVI_channel_record *record, ZVI_atm_channel *context);
/* A failed create: the shared block it took first goes back. */
void ZVI_AtmChannelFtdGiveBack(ZVI_atm_create *c);
/* A multi-priority device whose last channel went: its shared block goes
   back unless the device's enhanced-QoS entry names it. */
void ZVI_AtmSharedFtdRelease(ZV_U32 chip, ZVI_atm_device *device);
/* A new transmit queue for the FTDs of a packet-scheduled channel on
   `device`: the UBR+ second FTD (when it has one) takes `second_tq`, the
   main FTD `tq`. The channel's TQ field is the caller's.
   @return ZV_ERR_ZDRV (no FTD, no record), the TQ lookup's errors (an FTD
           already rewritten keeps its new queue) */
ZV_status ZVI_AtmChannelFtdTqModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_channel_record *record,
                                    const ZVI_atm_channel *context, ZV_U32 tq, ZV_U32 second_tq);
/* The FTD of a packet-scheduled channel populated again with a new shaping
   record of its type (the TCPT inside it stays).
   @return ZV_ERR_ZDRV (no FTD), the wheel's, TQ's and population's errors */
ZV_status ZVI_AtmChannelFtdShapingModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_channel_record *record,
                                         ZVI_atm_channel *context, const void *shaping, ZV_U32 type,
                                         ZV_U32 selector);

/* Enable, disable and state of a packet-scheduled channel's FTD.
   @return ZV_ERR_CH_ALREADY_ENABLED, ZV_ERR_CH_ALREADY_DISABLED,
           ZV_ERR_ZDRV (no FTD), the scheduler command's errors */
ZV_status ZVI_AtmChannelFtdEnable(ZV_U32 chip, ZVI_channel_record *record, const ZVI_atm_channel *context);
ZV_status ZVI_AtmChannelFtdDisable(ZV_U32 chip, ZVI_channel_record *record, const ZVI_atm_channel *context);
ZV_U32 ZVI_AtmChannelFtdEnabled(ZV_U32 chip, const ZVI_atm_channel *context);

#ifdef __cplusplus
}
#endif

#endif
