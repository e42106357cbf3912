/*
 * The TDI module's row of the module table: so far the serial arbiter's view
 * of its ports (sa.port).
 */
#ifndef ZVI_TDI_MODULE_H
#define ZVI_TDI_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_TdiModule;

#ifdef __cplusplus
}
#endif

#endif
