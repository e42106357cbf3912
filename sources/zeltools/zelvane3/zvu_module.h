/*
 * The utility library's row of the module table: the dumps of the bus-error
 * report (display.bus_error), made of the library's own commands.
 */
#ifndef ZVU_MODULE_H
#define ZVU_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_ZeltoolsModule;

#ifdef __cplusplus
}
#endif

#endif
