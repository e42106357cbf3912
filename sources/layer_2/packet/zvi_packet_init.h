/*
 * System-init operations of the packet-channel module: the HSPI global
 * record (65) and the multichannel global record (82); the packet-layer
 * global record (81) is core/zvi_packet.h's.
 *
 * Each installs its record, cleared (no HSPI queue), so that the records
 * exist where their modules will look for them.
 */
#ifndef ZVI_PACKET_INIT_H
#define ZVI_PACKET_INIT_H

#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/hspi/zvi_hspi.h" /* the HSPI global record (65) and its init */
#include "layer_2/packet/mch/zvi_mc.h"     /* the multichannel global record (82) and its init */
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
