/*
 * The driver objects' row of the module table: the channel layout, the PQ
 * and MQ pools, the free lists, the port and device commits, the port,
 * device and queue-pool displays, the device rate-limit feature and the
 * release of what the object layer keeps per chip.
 */
#ifndef ZVI_OBJECTS_MODULE_H
#define ZVI_OBJECTS_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_ObjectsModule;

#ifdef __cplusplus
}
#endif

#endif
