/*
 * The routing module's row (see zvi_routing_module.h).
 */
#include "iw/routing/zvi_routing_module.h"

#include "iw/nat/zvi_iw_nat.h"
#include "iw/protection/zvi_iw_protection.h"
#include "iw/routing/zvi_iw_routing.h"

namespace {

// Answers for two system types: NAT and routing each get their own operations table. Any other
// type gives null, so this module offers nothing for it.
const ZVI_iw_system_type_ops *system_type(ZV_U32 type)
{
    if (type == ZVI_IW_SYSTEM_NAT)
        return &ZVI_IwNatSystemType;
    return type == ZVI_IW_SYSTEM_ROUTING ? &ZVI_IwRoutingSystemType : nullptr;
}

// Asks the routing, NAT and protection lookups in that order and returns the first table found.
// The order decides if two lookups should both know a type; the last answer is returned as it is,
// null included.
const ZVI_flow_agg_type_ops *flow_agg_type(ZV_U32 type)
{
    if (const ZVI_flow_agg_type_ops *ops = ZVI_IwRoutingFlowAggType(type))
        return ops;
    if (const ZVI_flow_agg_type_ops *ops = ZVI_IwNatFlowAggType(type))
        return ops;
    return ZVI_IwProtectionFlowAggType(type);
}

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_RoutingModule = zvi::module_record("routing", [](ZVI_module_ops &m) {
    m.services.iw_system_type = system_type;
    m.services.iw_flow_type = ZVI_IwRouteFlowType;
    m.services.iw_flow_agg_type = flow_agg_type;
    m.services.iw_routing_port_table = ZVI_IwRoutingPortTable;
    m.services.iw_routing_port_modify = ZVI_IwRoutingPortModify;
    m.services.iw_routing_rx_bind = ZVI_IwRoutingRxBind;
    m.services.iw_routing_options = ZVI_IwRoutingOptions;
    m.services.iw_routing_next_hop = ZVI_IwRoutingNextHop;
    m.services.iw_protection_1plus1 = ZVI_IsIwProtectionHierarchy1Plus1;
    m.services.iw_nat_monitor_queue_create = ZVI_IwNatMonitorQueueCreate;
    m.services.iw_nat_monitor_queue_delete = ZVI_IwNatMonitorQueueDelete;
    // The one entry outside services: the monitor queues behind the two NAT slots above also get a
    // release hook here.
    m.release.chip_storage = ZVI_IwNatMonitorQueuesRelease;
});

} // extern "C"
