/*
 * The classifier-rule module's row (see zvi_iw_class_rule_module.h).
 */
#include "iw/classifier/zvi_iw_class_rule_module.h"

#include "iw/classifier/zvi_iw_class_rule.h"
#include "iw/core/zvi_iw_flow.h"

namespace {

// Supplies the flow-type operations for classifier rules: the module record installs a lookup that
// answers ZV_FLOW_CLASS_RULE with kRules and other types with null. The modify adapter swaps flow
// and system for its worker; both are ZV_handle, so a wrong order would still compile.
ZV_handle rule_modify(ZV_handle flow, ZV_handle system, ZV_U32, ZV_U32 mode, ZV_U32 command, void *config)
{
    return ZVI_IwFlowClassRuleModify(system, flow, mode, command, static_cast<const ZV_flow_class_rule *>(config));
}

constexpr ZVI_iw_flow_type_ops kRules = {rule_modify, ZVI_IwFlowClassRuleDelete, ZVI_IwClassRuleSchedule, nullptr, nullptr,
                                         0};

const ZVI_iw_flow_type_ops *flow_type(ZV_U32 type) { return type == ZV_FLOW_CLASS_RULE ? &kRules : nullptr; }

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_ClassRuleModule = zvi::module_record("class rules", [](ZVI_module_ops &m) {
    m.services.iw_flow_type = flow_type;
});

} // extern "C"
