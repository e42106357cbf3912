/*
 * Packet-layer questions of the serial arbiter. The packet layer is not
 * built yet: without its global record every configuration bit reads 0.
 */
#ifndef ZVI_PACKET_SA_H
#define ZVI_PACKET_SA_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packet port group of a port identifier (0-46); 32767 = none. */
ZV_U16 ZVI_PgPkt(ZV_U32 identifier);
/* A configuration bit of the chip's packet global record for a port group;
   0 without the record and for unknown kinds. */
ZV_U32 ZVI_PacketConfiguration(ZV_U32 chip, ZV_U32 group, ZV_U32 kind);

#ifdef __cplusplus
}
#endif

#endif
