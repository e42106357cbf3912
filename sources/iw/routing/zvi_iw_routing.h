/*
 * Routing systems (interworking system type 0): their entries, route flow
 * tables, the LPM first levels they own, routing ports, the routing receive
 * binding, routing flow aggregations (types 0, 21, 20) and route flows (flow
 * types 0 and 1). Public records: zdrv_iw_routing.h.
 *
 * A routing system's index i owns IPv4 LPM first level i (32 KB of chip
 * memory on virtual bus 21, 4096 entries) and IPv6 first level i (512 KB,
 * 65536 entries), the MPLS label table of slot i when it has its MPLS part,
 * and SYS_INFO entry i with its DFC entries.
 *
 * Invariants:
 *  1. A route flow table is a general flow block (iw/core/zvi_iw_flow.h):
 *     flags bit 0 initialised, bit 1 built (the LPM first level laid out);
 *     entry i's route information block is block i of the table's `side`.
 *  2. An entry's installed key is the one in the LPM tree while it is
 *     written (0x2); its requested key is what the next write puts there.
 *     Both are in the part's key index while the entry is in use, each
 *     under the hash of its current value (relinked wherever either one is
 *     set), so a prefix that another flow holds is found without a walk.
 *  3. The aggregation counters: a route with an installed aggregation holds
 *     one committed use of it, a route with a pending one a pending use.
 *  4. A refused system create gives back its index, its tables and its
 *     storage; its handle word holds the refusal.
 */
#ifndef ZVI_IW_ROUTING_H
#define ZVI_IW_ROUTING_H

#include <stdint.h>

#include "core/utility/zvi_key_index.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/classifier/zvi_iw_lpm.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/mpls/zvi_iw_mpls.h"
#include "zdrv_iw_routing.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ROUTE_TABLE_BUILT 0x2u  /* route flow table flags: the LPM first level is laid out */
#define ZVI_ROUTE_NO_DEFAULT 0xFFFFFFFFu
#define ZVI_ROUTE_LPM_FLAGS 0x0042u  /* first-level flags written at create */

/* The route information blocks (a route flow's type-specific record). */
typedef struct ZVI_route_info_ipv4 {
    ZV_U32 word0;
    ZV_U32 dst;          /* requested */
    ZV_U32 mask;
    ZV_U8 mode;
    ZV_U32 inst_dst;     /* installed */
    ZV_U32 inst_mask;
    ZV_U8 inst_mode;
} ZVI_route_info_ipv4;

typedef struct ZVI_route_info_ipv6 {
    ZV_U8 address_mode;
    ZV_U8 dst[16];       /* requested; the last 8 bytes zero unless address mode 1 */
    ZV_U8 mask[8];
    ZV_U8 mode;
    ZV_U8 inst_dst[16];  /* installed */
    ZV_U8 inst_mask[8];
    ZV_U8 inst_mode;
} ZVI_route_info_ipv6;

/* One address family of a routing system. */
typedef struct ZVI_route_part {
    ZV_handle default_agg;      /* ZVI_ROUTE_NO_DEFAULT: none */
    ZV_U16 max_flows;
    ZV_U32 ipv6_option;
    ZV_U8 lpm_flags;            /* ZV_IW_ROUTING_LPM, ZV_IW_ROUTING_DFC */
    ZVI_dfc_filter_block dfc;
    ZVI_iw_general_flow_block flows; /* the route flow table */
    ZVI_key_index keys;         /* the prefixes its flows hold: slot 2i entry i's requested key, 2i + 1 its installed one */
} ZVI_route_part;

/* A routing system's entry (one per routing index of the chip). */
typedef struct ZVI_iw_routing_system {
    ZVI_iw_system_entry head;
    ZV_U32 cleared[2];
    ZV_U8 buffer_gap;
    ZV_U32 max_class_rules;
    ZV_U8 routing_modes;        /* ZV_IW_ROUTING_* */
    ZVI_route_part ipv4;
    ZVI_route_part ipv6;
    ZVI_lpm_ipv6_system ipv6_lpm; /* the IPv6 first level and host-route hash */
    ZVI_iw_mpls_part mpls;
    ZVI_iw_class_block classes;
    ZV_U8 lpm_present;          /* 1 when the chip has IPv4 or IPv6 LPM memory */
    ZV_U16 iw_ports;
    ZVI_iw_port_table ports;    /* the routing ports' records */
} ZVI_iw_routing_system;

/* The entry of a routing system handle (index inside the chip's table),
   NULL otherwise. */
ZVI_iw_routing_system *ZVI_IwRoutingEntry(ZV_handle system);

/* ---- systems -------------------------------------------------------------------------- */

ZV_U32 ZVI_IwRoutePropSize(void);
/* The worker of ZV_IwSystemCreate (chip, 0, config). The handle word is
   written before anything can fail.
   @return ZV_ERR_NO_FREE_IW_SYS (also in *system), ZV_ERR_IW_MODES_MPLS_ALLOC_DISABLE,
           ZV_ERR_IW_MODES_IPV6_ALLOC_DISABLE, ZV_ERR_DPS_FEATURE_UNAVAILABLE,
           ZV_ERR_IW_MAX_CLASS_RULES, the parts' refusals; a refused create gives
           back the index and everything it took */
ZV_status ZVI_IwRouteSystemCreate(ZV_handle *system, ZV_U32 chip, ZV_U32 type, const ZV_iw_sys_routing *config);
ZV_status ZVI_IwRouteIPv4SystemCreate(ZV_handle system, const ZV_iw_sys_routing *config);
ZV_status ZVI_IwRouteIPv6SystemCreate(ZV_handle system, const ZV_iw_sys_routing *config);
/* A route flow table of n entries, all free in order (n 0: reset, no storage).
   @return ZV_ERR_FREE_GENERAL_REG_ALLOC_FAILED, ZV_ERR_ROUTE_REG_ALLOC_FAILED */
ZV_status ZVI_IwRouteIPv4Initialize(ZVI_iw_general_flow_block *table, ZV_U32 max_flows);
ZV_status ZVI_IwRouteIPv6Initialize(ZVI_iw_general_flow_block *table, ZV_U32 max_flows);
/* The build callback and its parts.
   @return ZV_ERR_MUST_SPECIFY_DEFAULT_LPM_TREATMENT, ZV_ERR_IW_LPM_ERROR,
           the classifier builds' and the flow list's refusals */
ZV_status ZVI_CreateRoutingFeatures(ZV_handle system);
ZV_status ZVI_CreateIPv4SysRoutingFeatures(ZV_handle system);
ZV_status ZVI_CreateIPv6SysRoutingFeatures(ZV_handle system);

/* The LPM memory of a chip (laid out by the interworking allocation): the
   first levels of its routing systems and the node pools.
   @return ZV_ERR_IW_LPM_ALLOCATION */
ZV_status ZVI_IwRouteIPv4LpmInit(ZV_U32 chip);
ZV_status ZVI_IwRouteIPv6LPMInit(ZV_U32 chip);
ZV_status ZVI_IwRouteInitLpmPool(ZV_U32 chip, ZV_U32 slots, ZV_U32 nodes);

/* The first levels of routing system `index`. */
ZV_status ZVI_IwRouteIPv4Trie(ZV_U32 chip, ZV_U32 index, ZVI_lpm_trie *out);
ZV_status ZVI_IwRouteIPv6Trie(ZV_U32 chip, ZV_U32 index, ZVI_lpm_trie *out);

/* The family operations (position iw_system_type) of routing systems. */
extern const ZVI_iw_system_type_ops ZVI_IwRoutingSystemType;
/* Position iw_routing_options: [0] the routing modes (part-enable bits),
   [1] and [2] the IPv4 and IPv6 LPM flags. @return ZV_ERR_HANDLE */
ZV_status ZVI_IwRoutingOptions(ZV_U32 chip, ZV_handle system, ZV_U8 *options);
/* Position iw_routing_next_hop: the system's index when its IPv4 part is on
   with its LPM. @return ZV_ERR_IW_FLOW_AGG_INVALID_NEXT_HOP */
ZV_status ZVI_IwRoutingNextHop(ZV_U32 chip, ZV_handle system, ZV_U32 *index);

/* ---- ports and binding ------------------------------------------------------------------- */

/* Position iw_routing_port_table. */
ZV_status ZVI_IwRoutingPortTable(ZV_handle system, ZVI_iw_port_table **table, ZV_U8 *flag);
/* The routing fields of a routing or NAT port (mask all ones at create).
   @return ZV_ERR_IW_PROTECTION_SWITCH_1_PLUS_1_CANT_BE_POINTED_DIRECTLY,
           ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE, the filter mask's and the
           mirroring refusals (ZV_ERR_IW_MIRROR_*); the fields before a refusal
           stay applied */
ZV_status ZVI_IwRoutingPortModify(ZV_handle system, ZV_U32 mask, ZVI_iw_port_entry *port, const void *config,
                                  ZV_U32 create);
/* The receive binding's 16-byte image of a routing or NAT system (dfc
   indicator 4 when the system classifies by DFC); image as eight half-words.
   @return ZV_ERR_UNIMPLEMENTED, ZV_ERR_NOT_SUPPORTED_NATIVE_PROTOCOL,
           ZV_ERR_NOT_SUPPORTED_NATIVE_ENCAPSULATION, ZV_ERR_BAD_ENCAP_MODE,
           ZV_ERR_BAD_L3_PROTOCOL, ZV_ERR_IW_INVALID_DECOMP_HANDLE, the gap
           refusals, ZV_ERR_NO_FREE_IW_PORT, ZV_ERR_INPUT_IWPORT_HANDLE,
           ZV_ERR_IW_INVALID_FORWARDING_MODE */
ZV_status ZVI_IwRouteRxBindingCreate(ZV_U32 dfc_indicator, ZV_handle rx, ZV_U32 queue_value, ZV_handle system,
                                     ZV_U32 value_4_7, ZV_U32 value_0_1, ZV_U8 gap, ZV_U16 image[8], ZV_U32 mask,
                                     bool create, const ZV_rx_binding_routing *config);
/* Position iw_routing_rx_bind. */
ZV_status ZVI_IwRoutingRxBind(ZVI_iw_rx_bind *bind);

/* ---- aggregations -------------------------------------------------------------------------- */

/* The specific shadows serve the creators (`create` true) and the modify
   callbacks; a modify's mask, all ones included, never makes it a create. */

ZV_status ZVI_IwRouteIPv4FlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                       ZVI_fiwt_image *enhanced, const ZV_iw_agg_ipv4_routing *config,
                                       ZV_U32 command);
ZV_status ZVI_IwRouteIPv6FlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                       ZVI_fiwt_image *enhanced, const ZV_iw_agg_ipv6_routing *config,
                                       ZV_U32 command);
ZV_status ZVI_IwRoutingIPv4SpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 *extension, ZVI_iw_flow_agg_entry *entry,
                                          ZVI_fiwt_image *ext, ZV_U32 command, const ZV_iw_agg_ipv4_routing *config,
                                          ZVI_fiwt_image *enhanced, ZV_U32 feature_163, ZVI_fiwt_image *fiwt,
                                          bool create);
ZV_status ZVI_IwRoutingIPv6SpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 *extension, ZVI_iw_flow_agg_entry *entry,
                                          ZVI_fiwt_image *ext, ZV_U32 command, const ZV_iw_agg_ipv6_routing *config,
                                          ZVI_fiwt_image *enhanced, ZVI_fiwt_image *fiwt, bool create);
ZV_status ZVI_IwRouteIPv4FlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                       ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                       ZV_U32 binding_command, ZV_U32 command);
ZV_status ZVI_IwRouteIPv6FlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                       ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                       ZV_U32 binding_command, ZV_U32 command);
/* The IP-fragmentation check of a routing aggregation whose FIWT names a
   fragmentation group (0 IPv4, 1 IPv6). */
ZV_status ZVI_IwRoutingIpFragGroupCheck(ZV_U32 chip, uintptr_t fiwt_entry, const ZVI_iw_flow_agg_entry *entry,
                                        ZV_U32 ipv6, const void *config, ZV_U32 command);
/* Copies the half-word at byte 12 of the policer's entry in the chip's
   policer table into the record's half-word at byte 12. */
void ZVI_GetPolicerConfig(ZV_handle policer, void *record);
/* Position iw_flow_agg_type: types 0, 20, 21 and 29. */
const ZVI_flow_agg_type_ops *ZVI_IwRoutingFlowAggType(ZV_U32 type);

/* ---- route flows -------------------------------------------------------------------------- */

/* Create (flow 255, mode 255, mask all ones) or modify (mode 0 now, 1
   scheduled) of a route flow. @return the flow handle, or the refusal */
ZV_handle ZVI_IwRouteIPv4FlowModify(ZV_handle system, ZV_handle flow, ZV_U32 type, ZV_U32 mode, ZV_U32 command,
                                    ZV_flow_route_ipv4 *rule);
ZV_handle ZVI_IwRouteIPv6FlowModify(ZV_handle system, ZV_handle flow, ZV_U32 type, ZV_U32 mode, ZV_U32 command,
                                    ZV_flow_route_ipv6 *rule);
/* Position iw_flow_type: flow types 0 and 1. */
const ZVI_iw_flow_type_ops *ZVI_IwRouteFlowType(ZV_U32 type);

/* ---- the aggregation counters (routes and MPLS flows) -------------------------------------- */

/* One committed (installed) or pending use of an aggregation more or less;
   a count never goes below 0. */
void ZVI_IwRouteUseCommitted(ZV_handle aggregation, ZV_S32 delta);
void ZVI_IwRouteUsePending(ZV_handle aggregation, ZV_S32 delta);

#ifdef __cplusplus
}
#endif

#endif
