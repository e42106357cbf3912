/*
 * Flow enable and disable (see zvi_iw_flow_enable.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_flow"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_flow_enable.h"

#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/system/zvi_modules.h"
#include "iw/classifier/zvi_iw_class_rule.h"
#include "iw/classifier/zvi_iw_emc.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_mpls.h"

namespace {

constexpr ZV_U32 kNatSystem = 8;
constexpr ZV_U32 kMplsEnableCommand = 8; /* the MPLS worker's disable/enable command */

/* Flag 0x200 toggled with the checks both directions share. */
ZV_status toggle(ZV_U32 &state, ZV_U32 enable)
{
    if (!enable && (state & ZVI_CLASS_RULE_DISABLED))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_NOT_ENABLED);
    if (enable && !(state & ZVI_CLASS_RULE_DISABLED))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_NOT_DISABLED);
    state ^= ZVI_CLASS_RULE_DISABLED;
    return ZV_OK;
}

ZV_status class_rule(ZV_handle system, ZV_handle flow, ZV_U32 enable)
{
    ZVI_iw_class_flow_block *b = nullptr;
    if (ZV_status s = ZVI_IwClassBlockGet(system, &b); ZV_ERROR_P(s))
        return s;
    if (!(b->flags & ZVI_IW_CLASS_ENABLED))
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    ZVI_iw_class_flow *r = nullptr;
    if (ZV_status s = ZVI_IwClassFlowGet(system, flow, &r); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = toggle(r->state, enable); ZV_ERROR_P(s))
        return s;
    /* A rule the build has not laid yet has no action entry of its own: the
       build writes it disabled or not. */
    if (!(r->state & ZVI_CLASS_RULE_BUILT))
        return ZV_OK;
    const ZV_U32 index = r->action_index & 0xFFFFu;
    if (!enable)
        return ZVI_DfcRuleActionEntryModify(system, index, ZVI_CLASS_TABLE_ACTION, ZVI_CLASS_CODE_1, 0, 0, 0, r);
    if (zvi::handle_subtype(system) == kNatSystem)
        return ZVI_DfcRuleActionEntryModify(system, index, 0, 0, 0, 0, 0, r);
    /* An extended entry's results come back with its action (a disable
       wrote them cleared). */
    ZV_U32 code = 0, operand = 0, high = 0, low = 0;
    if (ZV_status s = ZVI_DfcRuleExtendedActionCntrModify(&operand, &code, &high, &low, r, system); ZV_ERROR_P(s))
        return s;
    return ZVI_DfcRuleActionEntryModify(system, index, ZVI_CLASS_TABLE_ACTION, code, operand, high, low, r);
}

/* A route out of its LPM tree and back: the disabled mark changes before
   the tree, so a refused removal leaves the route marked disabled and still
   written. */
ZV_status route(ZV_handle system, ZVI_iw_general_flow &e, ZV_U32 type, ZV_U32 enable, const ZVI_iw_flow_type_ops &ops)
{
    if (!enable) {
        if (e.state & ZVI_IW_FLOW_DISABLED)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_NOT_ENABLED);
        e.state |= ZVI_IW_FLOW_DISABLED;
        if (!(e.state & ZVI_IW_FLOW_WRITTEN))
            return ZVI_ERROR(ZV_ERR_IW_FLOW_NOT_ACTIVE);
        if (ops.erase)
            if (ZV_status s = ops.erase(system, &e); ZV_ERROR_P(s))
                return s;
        e.state &= ~ZVI_IW_FLOW_WRITTEN;
        return ZV_OK;
    }
    if (!(e.state & ZVI_IW_FLOW_DISABLED))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_NOT_DISABLED);
    e.state &= ~ZVI_IW_FLOW_DISABLED;
    if (e.state & ZVI_IW_FLOW_WRITTEN)
        return type == ZV_FLOW_IPV6_ROUTE ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_IW_FLOW_NOT_DISABLED);
    return ops.write ? ops.write(system, &e) : ZV_status{ZV_OK};
}

/* Flow types whose operations another module gives: an MPLS flow is
   switched through its worker with command 8. */
const ZVI_iw_flow_type_ops *enable_type_ops(ZV_U32 type)
{
    const ZVI_iw_flow_type_ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::iw_flow_type>([&](auto fn) {
        found = fn(type);
        return found == nullptr; /* on to the next row while none serves the type */
    });
    return found;
}

} // namespace

extern "C" {

ZV_status ZVI_IwFlowEnable(ZV_handle system, ZV_handle flow, ZV_U32 enable)
{
    if (zvi::handle_class(flow) != ZVI_HANDLE_IW_FLOW || zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM ||
        zvi::handle_chip(flow) != zvi::handle_chip(system))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    switch (zvi::handle_subtype(system)) {
    case ZVI_IW_SYSTEM_ROUTING:
    case ZVI_IW_SYSTEM_BRIDGING_1:
    case ZVI_IW_SYSTEM_BRIDGING_2:
    case ZVI_IW_SYSTEM_MPLS:
    case kNatSystem:
        break;
    default:
        return ZV_OK; /* other families keep nothing to switch */
    }
    switch (zvi::handle_subtype(flow)) {
    case ZV_FLOW_CLASS_RULE:
        return class_rule(system, flow, enable);
    case ZV_FLOW_IPV4_ROUTE:
    case ZV_FLOW_IPV6_ROUTE:
    case ZV_FLOW_MPLS_LABEL: {
        /* Routes and MPLS flows live in the general tables of routing and
           MPLS systems, which the module serving their flow types keeps. */
        const ZV_U32 type = zvi::handle_subtype(flow);
        const ZVI_iw_flow_type_ops *ops = enable_type_ops(type);
        if (ops == nullptr || ops->modify == nullptr)
            return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
        ZVI_iw_general_flow_block *b = nullptr;
        if (ZV_status s = ZVI_IwFlowBlockGet(system, ZVI_IwFlowKind(type), &b); ZV_ERROR_P(s))
            return s;
        if (!(b->flags & ZVI_IW_FLOW_BLOCK_ENABLED))
            return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
        ZVI_iw_general_flow *e = nullptr;
        if (ZV_status s = ZVI_IwFlowGet(system, flow, &e); ZV_ERROR_P(s))
            return s;
        if (!(e->state & ZVI_IW_FLOW_IN_USE))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (type != ZV_FLOW_MPLS_LABEL)
            return route(system, *e, type, enable, *ops);
        if (ZV_status s = toggle(e->state, enable); ZV_ERROR_P(s))
            return s;
        ZV_flow_mpls record{};
        record.discard = enable ? 0u : 1u; /* a disabled flow's label discards */
        const ZV_handle r = ops->modify(flow, system, ZV_FLOW_MPLS_LABEL, 0, kMplsEnableCommand, &record);
        return ZV_ERROR_P(r) ? r : ZV_status{ZV_OK};
    }
    default:
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    }
}

ZV_status ZV_IwFlowEnable(ZV_handle system, ZV_handle flow)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(system), zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_IwFlowEnable(system, flow, 1);
}

ZV_status ZV_IwFlowDisable(ZV_handle system, ZV_handle flow)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(system), zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_IwFlowEnable(system, flow, 0);
}

} // extern "C"
