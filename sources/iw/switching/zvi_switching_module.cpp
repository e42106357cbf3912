/*
 * The switching module's row (see zvi_switching_module.h).
 */
#include "iw/switching/zvi_switching_module.h"

#include "core/system/zvi_services.h"
#include "iw/mpls/zvi_iw_mpls.h"
#include "iw/switching/zvi_iw_fr_switching.h"

namespace {

// Fills the switching module's row of operations, through which MPLS and switching systems, flows,
// aggregations and receive bindings are reached. Three lookups turn a type number into an
// operations record: systems by a switch, flows and aggregations by asking the MPLS lookup first
// and the switching lookup when that gives null. Two adapters fit the feature calls to the row's
// signature by dropping the second argument and casting the record.
const ZVI_iw_system_type_ops *switching_system_type(ZV_U32 type)
{
    switch (type) {
    case ZVI_IW_SYSTEM_MPLS:
        return &ZVI_IwMplsSystemType;
    case 4:
    case 5:
    case 7:
    case ZVI_IW_SYSTEM_PPP_SWITCHING:
        // One record serves all four switching types, so a change to it reaches each of them.
        return &ZVI_IwSwitchSystemType;
    default:
        return nullptr;
    }
}

const ZVI_iw_flow_type_ops *switching_flow_type(ZV_U32 type)
{
    if (const ZVI_iw_flow_type_ops *ops = ZVI_IwMplsFlowType(type))
        return ops;
    return ZVI_IwSwitchFlowType(type);
}

const ZVI_flow_agg_type_ops *switching_flow_agg_type(ZV_U32 type)
{
    if (const ZVI_flow_agg_type_ops *ops = ZVI_IwMplsFlowAggType(type))
        return ops;
    return ZVI_IwSwitchFlowAggType(type);
}

ZV_status mpls_cpp(ZV_U32 aggregation, ZV_U32, void *record)
{
    // The first argument is passed on as an aggregation handle, not as a chip number.
    return ZVI_IwMplsCppWrite(aggregation, static_cast<const ZV_iw_mpls_cpp *>(record));
}

ZV_status lcp_forwarding(ZV_U32 channel, ZV_U32, void *record)
{
    return ZVI_FeatureInitPPPSwLcpForwarding(channel, static_cast<const ZV_feature_iw_pppsw_rx_lcp_forwarding *>(record));
}

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_SwitchingModule = zvi::module_record("switching", [](ZVI_module_ops &m) {
    m.services.iw_system_type = switching_system_type;
    m.services.iw_flow_type = switching_flow_type;
    m.services.iw_flow_agg_type = switching_flow_agg_type;
    m.services.iw_mpls_rx_bind = ZVI_IwMplsRxBind;
    m.services.iw_switching_rx_bind = ZVI_IwSwitchingRxBind;
    m.features.iw_mpls_cpp = mpls_cpp;
    m.features.ppp_sw_lcp = lcp_forwarding;
});

} // extern "C"
