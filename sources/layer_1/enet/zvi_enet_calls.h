/*
 * Entry points of the multi-class ports that the Ethernet port and device
 * code calls (what it asks of the packet interfaces is
 * layer_1/enet/zvi_enet_packet_calls.h).
 */
#ifndef ZVI_ENET_CALLS_H
#define ZVI_ENET_CALLS_H

#include "core/zvi_device.h"
#include "core/zvi_port_group.h"
#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Multi-class initialisation of a port that gets a G.999 device. */
ZV_status ZVI_EnetMultiClassPortInit(ZV_U32 chip, ZVI_enet_port_record *record, ZV_handle port, ZV_handle device,
                                     ZV_U32 rx_channels, ZV_U32 flag);

#ifdef __cplusplus
}
#endif

#endif
