/*
 * The multilink Frame Relay part of the multilink row of the module table
 * (ZVI_MODULE_MLPPP): ZVI_MfrModuleFill sets the slots multilink Frame Relay
 * serves, so the row's record can hold the multilink PPP slots beside them.
 */
#ifndef ZVI_MFR_MODULE_H
#define ZVI_MFR_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
/* Sets the slots multilink Frame Relay serves in a row's record. */
void ZVI_MfrModuleFill(ZVI_module_ops &m);
#endif

#endif
