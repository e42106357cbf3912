/*
 * The ATM adaptation row of the module table: the AAL2 descriptor hooks of
 * host I/O (zvi_aal2_bd_hooks.h); the AAL1 indexes of the commit's channel
 * phase and the AAL1 tables after the ATM commit (zvi_aal1.h); the CES queue
 * node (zvi_ces.h).
 */
#ifndef ZVI_AAL_MODULE_H
#define ZVI_AAL_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_AalModule;

#ifdef __cplusplus
}
#endif

#endif
