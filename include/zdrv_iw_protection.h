/*
 * Protection switching: flow aggregations of type 29, the nodes of a
 * protection tree. A node holds two paths, each another flow aggregation,
 * and tells the firmware how its traffic uses them: 1+1 (configuration 1),
 * or one active path named by its state (configuration 0). Nodes stack in
 * three levels: a level-0 node points at two level-1 nodes, a level-1 node at
 * two level-2 nodes, a level-2 node at two generic aggregations (type 27).
 *
 * Created, modified and deleted through the flow-aggregation calls
 * (ZV_IwFlowAggregationCreate (chip, 29, ZV_iw_agg_protection_switch *));
 * read with ZV_IwFlowStatistics (handle, 14, ZV_iw_protection_switch_flow_stats *).
 * A tree whose root is 1+1 may not be pointed at directly by a bridge port,
 * a routing port, an LPM table or flow
 * (ZV_ERR_IW_PROTECTION_SWITCH_1_PLUS_1_CANT_BE_POINTED_DIRECTLY).
 */
#ifndef ZDRV_IW_PROTECTION_H
#define ZDRV_IW_PROTECTION_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZV_iw_protection_switch_node_level {
    ZV_IW_PROTECTION_LEVEL_0 = 0, /* the root: its paths are level-1 nodes */
    ZV_IW_PROTECTION_LEVEL_1 = 1,
    ZV_IW_PROTECTION_LEVEL_2 = 2  /* its paths are generic aggregations */
} ZV_iw_protection_switch_node_level;

typedef enum ZV_iw_protection_switch_state {
    ZV_IW_PROTECTION_PATH_0 = 0,
    ZV_IW_PROTECTION_PATH_1 = 1
} ZV_iw_protection_switch_state;

typedef enum ZV_iw_protection_switch_configuration {
    ZV_IW_PROTECTION_ONE_ACTIVE = 0, /* the path `state` names carries the traffic */
    ZV_IW_PROTECTION_1_PLUS_1 = 1
} ZV_iw_protection_switch_configuration;

/* Codes of ZV_protection_switch_egress_vlan_rule. */
typedef enum ZV_protection_switch_vlan_edit_options {
    ZV_PROTECTION_VLAN_EDIT_NONE = 0,
    ZV_PROTECTION_VLAN_EDIT_1 = 1,
    ZV_PROTECTION_VLAN_EDIT_2 = 2,
    ZV_PROTECTION_VLAN_EDIT_3 = 3
} ZV_protection_switch_vlan_edit_options;
typedef enum ZV_protection_switch_input_vlan_type {
    ZV_PROTECTION_VLAN_TYPE_NONE = 0,
    ZV_PROTECTION_VLAN_TYPE_1 = 1, /* type-word bits 10 */
    ZV_PROTECTION_VLAN_TYPE_2 = 2, /* 01 */
    ZV_PROTECTION_VLAN_TYPE_3 = 3  /* 11 */
} ZV_protection_switch_input_vlan_type;
typedef enum ZV_protection_switch_vlan_egress_rule_type {
    ZV_PROTECTION_EGRESS_RULE_0 = 0,
    ZV_PROTECTION_EGRESS_RULE_1 = 1,
    ZV_PROTECTION_EGRESS_RULE_2 = 2,
    ZV_PROTECTION_EGRESS_RULE_3 = 3
} ZV_protection_switch_vlan_egress_rule_type;
typedef enum ZV_protection_switch_vlan_etype_source_type {
    ZV_PROTECTION_ETYPE_SOURCE_0 = 0,
    ZV_PROTECTION_ETYPE_SOURCE_1 = 1,
    ZV_PROTECTION_ETYPE_SOURCE_2 = 2,
    ZV_PROTECTION_ETYPE_SOURCE_3 = 3
} ZV_protection_switch_vlan_etype_source_type;

/* The VLAN tags a node rewrites on egress. */
typedef struct ZV_protection_switch_egress_vlan_rule {
    ZV_U8 edit[6];      /* two-bit ZV_protection_switch_vlan_edit_options */
    ZV_U8 tag_code_1;   /* ZV_protection_switch_input_vlan_type */
    ZV_U16 value_1;
    ZV_U8 code_2;       /* two bits */
    ZV_U8 tag_code_2;   /* ZV_protection_switch_input_vlan_type */
    ZV_U16 value_2;
    ZV_U8 code_3;       /* two bits */
    ZV_U16 value_3;
} ZV_protection_switch_egress_vlan_rule;

/* One path of a node. */
typedef struct ZV_iw_agg_protection_switch_path {
    ZV_U32 flow_agg;     /* the path's aggregation */
    ZV_U16 options;      /* bits 0 and 1 (create only) */
    ZV_U8 data_a[4];
    ZV_U8 data_b[4];
    ZV_U32 priority_map; /* a generic priority map (class 30 subtype 8), or 0 */
    ZV_U32 policer;      /* a version-2 hardware policer (class 36 subtype 4), or 0 */
} ZV_iw_agg_protection_switch_path;

/* ZV_IwFlowAggregationCreate (chip, 29, config). */
typedef struct ZV_iw_agg_protection_switch {
    ZV_U32 tag;
    ZV_U32 agg_pool;     /* must be 0: protection nodes come from the first pool */
    ZV_U8 cw_mode;       /* bit 0: control word present; node level 0 only */
    ZV_U32 iw_port;      /* the interworking port whose group filter applies */
    ZV_U8 statmode;      /* 1: the node's flow statistics (the IW modes must allow them) */
    ZV_U8 node_level;    /* ZV_iw_protection_switch_node_level */
    ZV_U8 state;         /* ZV_iw_protection_switch_state; configuration 0 only */
    ZV_U8 configuration; /* ZV_iw_protection_switch_configuration */
    ZV_U8 node_data[4];  /* create only */
    ZV_protection_switch_egress_vlan_rule *egress_vlan_rule; /* or NULL */
    ZV_iw_agg_protection_switch_path path[2];
} ZV_iw_agg_protection_switch;

/* High-word command bits of ZV_IwFlowAggregationModify on a node (the high
   word of the 64-bit mask); of the low word only ZV_IW_FLOW_AGG_CMD_TAG,
   0x8 (statmode) and ZV_IW_FLOW_AGG_CMD_IW_PORT apply. */
#define ZV_IW_PROTECTION_CMD_STATE 0x1u
#define ZV_IW_PROTECTION_CMD_PATH_0 0x2u
#define ZV_IW_PROTECTION_CMD_PATH_1 0x4u
#define ZV_IW_PROTECTION_CMD_DATA_B_0 0x8u
#define ZV_IW_PROTECTION_CMD_DATA_B_1 0x10u
#define ZV_IW_PROTECTION_CMD_DATA_A_0 0x20u
#define ZV_IW_PROTECTION_CMD_DATA_A_1 0x40u
#define ZV_IW_PROTECTION_CMD_PRIORITY_MAP_0 0x80u
#define ZV_IW_PROTECTION_CMD_PRIORITY_MAP_1 0x100u
#define ZV_IW_PROTECTION_CMD_POLICER_0 0x200u
#define ZV_IW_PROTECTION_CMD_POLICER_1 0x400u
#define ZV_IW_PROTECTION_CMD_EGRESS_VLAN 0x800u
#define ZV_IW_PROTECTION_CMD_STATMODE 0x8u /* low word */

/* ZV_IwFlowStatistics kind 14: running 64-bit totals (two words, high first);
   keep the record between reads, zero it before the first. */
typedef struct ZV_iw_protection_switch_flow_stats {
    ZV_U32 forwarded_packets[2];
    ZV_U32 forwarded_bytes[2];
    ZV_U32 hw_counter_0[2];
    ZV_U32 hw_counter_1[2];
    ZV_U32 hw_counter_2[2];
} ZV_iw_protection_switch_flow_stats;

#ifdef __cplusplus
static_assert(sizeof(ZV_protection_switch_egress_vlan_rule) == 18, "ZV_protection_switch_egress_vlan_rule");
static_assert(sizeof(ZV_iw_agg_protection_switch_path) == 24, "ZV_iw_agg_protection_switch_path");
static_assert(sizeof(ZV_iw_protection_switch_flow_stats) == 40, "ZV_iw_protection_switch_flow_stats");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_iw_agg_protection_switch) == 76, "ZV_iw_agg_protection_switch on a 32-bit host");
#endif
}
#endif

#endif
