/*
 * Multi-class Ethernet devices: the chip's multi-class table (resource entry
 * 102, zvi::slot::EnetMultiClass; absent without the module).
 *
 * One block per port 16-37, indexed by port - 16. A class device (class 24,
 * subtype 60 or 61) of handle index i sits in block i / 256, slot i % 256.
 * The table is the class table the driver core and the serial arbiter read
 * (ZVI_class_table, core/zvi_port.h): the module keeps nothing else in it.
 */
#ifndef ZVI_ENET_MULTI_CLASS_H
#define ZVI_ENET_MULTI_CLASS_H

#include "core/zvi_device.h"
#include "core/zvi_port.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ENET_MULTI_CLASS_DEVICES ZVI_CLASS_DEVICES
#define ZVI_ENET_MULTI_CLASS_PORT_FIRST ZVI_CLASS_PORT_FIRST
#define ZVI_ENET_MULTI_CLASS_BLOCKS ZVI_CLASS_BLOCKS

typedef ZVI_class_block ZVI_enet_multi_class_block;
typedef ZVI_class_table ZVI_enet_multi_class;

#ifdef __cplusplus
}
#endif

#endif
