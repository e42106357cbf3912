/*
 * The Ethernet module's row of the module table: the Ethernet port and
 * device creates, commits, enable and disable, the transmit-queue FIFOs, the
 * final commit, the channel-record choice of fast and hierarchical devices,
 * the release of the port records and the serial arbiter's view of the
 * ports (sa.port).
 */
#ifndef ZVI_ENET_MODULE_H
#define ZVI_ENET_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_EnetModule;

#ifdef __cplusplus
}
#endif

#endif
