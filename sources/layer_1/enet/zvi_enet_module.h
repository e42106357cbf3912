/*
 * The Ethernet module's row of the module table: the Ethernet port and
 * device creates, commits, enable and disable, the transmit-queue FIFOs, the
 * final commit, the channel-record choice of fast and hierarchical devices,
 * the release of the port records, the serial arbiter's view of the
 * ports (sa.port) and its Ethernet device summary (sa.enet_devs_num), the
 * ports' discard-short-frame setting and the offset of
 * a PHY's receive channel in its port's group (for the input channel of an
 * interworking frame).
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
