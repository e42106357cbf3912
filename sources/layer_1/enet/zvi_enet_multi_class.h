/*
 * Multi-class Ethernet devices: the chip's multi-class table (resource entry
 * 102, ZVI_RegistryEnetMultiClassGet; NULL without the module).
 *
 * One block per Ethernet port, indexed by port - 16. A class device (class 24,
 * subtype 60 or 61) of handle index i sits in block i / n, slot i % n, with
 * n = ZVI_HwEnetMultiClassMaxNumGet() (256).
 *
 * So far only what the chip core reads is declared; the multi-class module
 * completes the records.
 */
#ifndef ZVI_ENET_MULTI_CLASS_H
#define ZVI_ENET_MULTI_CLASS_H

#include "core/zvi_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ENET_MULTI_CLASS_DEVICES 256u
#define ZVI_ENET_MULTI_CLASS_PORT_FIRST 16u
#define ZVI_ENET_MULTI_CLASS_BLOCKS 22u /* ports 16-37 */

typedef struct ZVI_enet_multi_class_block {
    ZVI_device_record *device[ZVI_ENET_MULTI_CLASS_DEVICES]; /* class devices by slot; NULL when absent */
    ZV_U32 first_class;      /* first and last class number, both inclusive */
    ZV_U32 last_class;
    ZV_handle physical;      /* handle of the physical device */
} ZVI_enet_multi_class_block;

typedef struct ZVI_enet_multi_class {
    ZVI_enet_multi_class_block block[ZVI_ENET_MULTI_CLASS_BLOCKS];
} ZVI_enet_multi_class;

#ifdef __cplusplus
}
#endif

#endif
