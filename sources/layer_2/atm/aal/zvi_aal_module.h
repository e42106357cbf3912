/*
 * The ATM adaptation row of the module table. So far: the AAL2 descriptor
 * hooks of host I/O (zvi_aal2_bd_hooks.h).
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
