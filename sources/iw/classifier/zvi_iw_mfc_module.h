/*
 * The multi-field classifier's row of the module table:
 *
 *   objects.iw_mfc_action_entry     a built rule's action written through to
 *                                   the action table in service
 *   objects.iw_mfc_extended_result  its extended results likewise
 *
 * The build itself is called by the systems' build callbacks
 * (zvi_iw_mfc_system.h).
 */
#ifndef ZVI_IW_MFC_MODULE_H
#define ZVI_IW_MFC_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_MfcModule;

#ifdef __cplusplus
}
#endif

#endif
