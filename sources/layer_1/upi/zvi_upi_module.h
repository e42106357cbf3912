/*
 * The UPI module's row of the module table: so far the serial arbiter's view
 * of its ports (sa.port).
 */
#ifndef ZVI_UPI_MODULE_H
#define ZVI_UPI_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_UpiModule;

#ifdef __cplusplus
}
#endif

#endif
