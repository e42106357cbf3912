/*
 * The packet channels' descriptor hooks, handed to host I/O through the
 * packet row's bd_hooks (core/host_io/zvi_bd.h): Ethernet (data-unit type
 * 7), HDLC (8) and Frame Relay (11).
 *
 * Each hook changes only the words it is handed; none can fail.
 */
#ifndef ZVI_PACKET_HOOKS_H
#define ZVI_PACKET_HOOKS_H

#include "core/host_io/zvi_bd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ethernet send: the first descriptor's bit 27 becomes the unit's control
   bit 27 (host send puts the unit's control bits only into the last
   descriptor); every other bit stays as host send built it. ZV_OK. */
ZV_status ZVI_TxBdAdjustEnet(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring);
/* Ethernet receive: the status and segments stay as host receive built them. ZV_OK. */
ZV_status ZVI_RxBdReportEnet(const ZVI_bd_pair *last, ZV_data_unit *du);

/* HDLC: both pass the unit through unchanged. ZV_OK. */
ZV_status ZVI_TxBdAdjustHdlc(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring);
ZV_status ZVI_RxBdReportHdlc(const ZVI_bd_pair *last, ZV_data_unit *du);

/* Frame Relay receive: the status becomes the protocol word's bits 18-16
   and 8 with the control word's bits 29 and 27-22 (whatever host receive
   had put there is replaced). ZV_OK. */
ZV_status ZVI_RxBdReportFR(const ZVI_bd_pair *last, ZV_data_unit *du);
/* Frame Relay send: the last control word gets bits 31 and 28 and the
   unit's data size ORed into its length; the first protocol word's bits
   18-16 and 8 are cleared and bit 8 taken from the unit's control. ZV_OK. */
ZV_status ZVI_TxBdAdjustFr(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring);

extern const ZVI_bd_hooks ZVI_PacketBdHooks;

#ifdef __cplusplus
}
#endif

#endif
