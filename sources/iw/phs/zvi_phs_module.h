/*
 * The payload-header-suppression row of the module table: PHS and the WiMAX
 * transport aggregations that use it (type 22, their handover command and
 * statistics).
 */
#ifndef ZVI_PHS_MODULE_H
#define ZVI_PHS_MODULE_H

#include "core/system/zvi_modules.h"

extern const ZVI_module_ops ZVI_PhsModule;

#endif
