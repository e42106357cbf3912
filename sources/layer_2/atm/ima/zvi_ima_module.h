/*
 * The IMA row of the module table: the IMA system's commit (a step of the
 * port commit), the group devices (handle class 20) as a device family with
 * their modify, the subtype the channel layer gives their handles, the
 * handles display and the release of the chip's IMA record.
 */
#ifndef ZVI_IMA_MODULE_H
#define ZVI_IMA_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_ImaModule;

#ifdef __cplusplus
}
#endif

#endif
