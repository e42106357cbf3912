/*
 * The classifier-rule module's row of the module table:
 *
 *   objects.iw_flow_type   flow type 6: classifier rules (zvi_iw_class_rule.h)
 *
 * Indirect actions and flow enable/disable are public calls of their own
 * (zdrv_iw_class.h, zdrv_iw_flow.h).
 */
#ifndef ZVI_IW_CLASS_RULE_MODULE_H
#define ZVI_IW_CLASS_RULE_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_ClassRuleModule;

#ifdef __cplusplus
}
#endif

#endif
