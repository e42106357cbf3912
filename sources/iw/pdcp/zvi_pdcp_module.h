/*
 * The PDCP module's row of the module table: so far the two queue nodes of
 * the chip's PDCP system, which the firmware global block records
 * (commit.dps_global).
 */
#ifndef ZVI_PDCP_MODULE_H
#define ZVI_PDCP_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_PdcpModule;

#ifdef __cplusplus
}
#endif

#endif
