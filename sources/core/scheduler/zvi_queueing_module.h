/*
 * The queueing row of the module table: what the FMU serves at the core's
 * positions (the CFU transmit side's group request during the resource
 * allocation, the WRED alpha range of system command 7).
 */
#ifndef ZVI_QUEUEING_MODULE_H
#define ZVI_QUEUEING_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_QueueingModule;

#ifdef __cplusplus
}
#endif

#endif
