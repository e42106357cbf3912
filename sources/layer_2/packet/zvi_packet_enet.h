/*
 * The packet module's record of the services the Ethernet layer uses
 * (core/system/zvi_enet_packet.h), filled in its row.
 */
#ifndef ZVI_PACKET_ENET_H
#define ZVI_PACKET_ENET_H

#include "core/system/zvi_enet_packet.h"

extern const ZVI_enet_packet_ops ZVI_PacketEnetOps;

#endif
