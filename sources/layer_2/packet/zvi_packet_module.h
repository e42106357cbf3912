/*
 * The packet-channel module's row of the module table: so far the records it
 * installs at system init (zvi_packet_init.h).
 */
#ifndef ZVI_PACKET_MODULE_H
#define ZVI_PACKET_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_PacketModule;

#ifdef __cplusplus
}
#endif

#endif
