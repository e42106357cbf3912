/*
 * The TDI module's row of the module table: the port family of TDM ports,
 * the serial arbiter's view of them (sa.port) and their records' release.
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
