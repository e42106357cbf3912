/*
 * Ethernet and XGI ports: what the serial arbiter learns of a port record
 * (ZVI_enet_port_record, hardware/zelvane3/zvi_hw_enet_port.h).
 *
 * Mode classes of a plain Ethernet port by interface mode:
 *   class 0: 0, 1, 4, 5, 6   class 1: 2, 3, 7, 8, 9, 12, 14, 15, 16   class 2: 13
 *   class 3 (ZVI_PORT_MODE_CLASS_NONE): any other mode, and XGI ports
 * A port of interface mode 13 or 17 that is not multi-class takes the L2PI
 * PB path for its devices (unless a device is excluded from it).
 *
 * Invariant: the record starts with the port head (ZVI_port_head); the serial
 * arbiter never reads past it and gets the rest through the module's sa.port
 * operation (ZVI_EnetPortParams).
 */
#ifndef ZVI_ENET_SA_H
#define ZVI_ENET_SA_H

#include <stddef.h>

#include "core/zvi_port.h"
#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The sa.port operation of the Ethernet module: 1 and the port's parameters
   for an Ethernet or XGI port whose entry is in use; 0 otherwise. */
ZV_U32 ZVI_EnetPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *params);

#ifdef __cplusplus
}
#endif

#endif
