/*
 * The routing module's row of the module table:
 *
 *   services.iw_system_type          routing systems (type 0): entries, create, blocks, modify, delete
 *   services.iw_flow_type            route flows (flow types 0 and 1)
 *   services.iw_flow_agg_type        routing aggregations (0, 20, 21) and protection nodes (29)
 *   services.iw_routing_port_table   the port table of a routing system
 *   services.iw_routing_port_modify  ZVI_IwRoutingPortModify
 *   services.iw_routing_rx_bind      the routing receive binding's L2IWT entry
 *   services.iw_routing_options      a routing system's part-enable bits and option bytes
 *   services.iw_routing_next_hop     the next-hop index of a routing system
 *   services.iw_protection_1plus1    ZVI_IsIwProtectionHierarchy1Plus1
 *
 * The public calls of its own: ZV_IwSystemSpecifyDefault, ZV_IwFlowRouteGet
 * (zdrv_iw_routing.h).
 */
#ifndef ZVI_ROUTING_MODULE_H
#define ZVI_ROUTING_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_RoutingModule;

#ifdef __cplusplus
}
#endif

#endif
