/*
 * IPv4 and IPv6 routing: routing systems (interworking system type 0), their
 * routing flow aggregations (types 0 and 21 IPv4, 20 IPv6), route flows
 * (flow types 0 and 1), the routing receive binding and the two calls of
 * their own, ZV_IwSystemSpecifyDefault and ZV_IwFlowRouteGet.
 *
 * A routing system forwards the packets of its bound receive channels by a
 * longest-prefix match on the destination address (LPM), by DFC class
 * filters or straight to a fixed aggregation, and may carry an MPLS label
 * table (zdrv_iw_mpls.h). Its ports are routing ports (ZV_iw_route_port,
 * zdrv_iw_port.h). Its LPM first level is laid out at its first build
 * (ZV_IwSystemBuild), with the default aggregation named before by
 * ZV_IwSystemSpecifyDefault; route flows added before the build reach the
 * chip then, later ones at the next build or at once (ZV_IwFlowModify mode
 * 0 on an installed flow).
 *
 * Handles: systems 0x40000000 | chip << 18 | index; route flows
 * 0x30000000 | flow type << 20 | chip << 18 | index.
 */
#ifndef ZDRV_IW_ROUTING_H
#define ZDRV_IW_ROUTING_H

#include <stdint.h>

#include "zdrv_iw.h"
#include "zdrv_iw_flow_agg.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZV_policer_v1;
struct ZV_iw_mpls_sys_info; /* zdrv_iw_mpls.h */

/* ---- routing systems ------------------------------------------------------------------ */

/* routing_modes bits. */
#define ZV_IW_ROUTING_IPV4 0x1u
#define ZV_IW_ROUTING_IPV6 0x2u
#define ZV_IW_ROUTING_MPLS 0x4u

/* lpm_flags bits of an address family. */
#define ZV_IW_ROUTING_LPM 0x1u /* route by longest-prefix match (firmware feature 44) */
#define ZV_IW_ROUTING_DFC 0x2u /* classify by DFC class filters (firmware feature 61) */

typedef struct ZV_iw_ipv4_sys_info {
    ZV_U8 lpm_flags;
    ZV_U16 max_flows;          /* IPv4 route flows */
    ZV_dfc_sys_info *dfc_info; /* the IPv4 DFC; may be NULL */
} ZV_iw_ipv4_sys_info;

typedef struct ZV_iw_ipv6_sys_info {
    ZV_U8 lpm_flags;
    ZV_U16 max_flows;          /* IPv6 route flows */
    ZV_U32 ipv6_option;        /* with LPM: the host-route hash's size code, 0-15 for 2^(code + 5) buckets,
                                  0xFFFFFFFF for none */
    ZV_dfc_sys_info *dfc_info; /* the IPv6 DFC; may be NULL */
} ZV_iw_ipv6_sys_info;

/* ZV_IwSystemCreate (chip, 0, config). */
typedef struct ZV_iw_sys_routing {
    ZV_U8 buffer_gap;         /* within the chip's IW gap limits at receive binding */
    ZV_U16 max_iw_ports;      /* routing ports of the system */
    ZV_U16 max_class_rules;   /* classifier rules; not 0 when a family classifies by DFC */
    ZV_U32 routing_modes;     /* ZV_IW_ROUTING_*; the low byte is kept */
    ZV_iw_ipv4_sys_info *ipv4_sys_info; /* required with ZV_IW_ROUTING_IPV4 */
    ZV_iw_ipv6_sys_info *ipv6_sys_info; /* required with ZV_IW_ROUTING_IPV6 */
    struct ZV_iw_mpls_sys_info *mpls_sys_info; /* required with ZV_IW_ROUTING_MPLS */
} ZV_iw_sys_routing;

/* Selectors of ZV_IwSystemSpecifyDefault. */
#define ZV_IW_DEFAULT_IPV6 20u
#define ZV_IW_DEFAULT_IPV4 21u

/* Names the aggregation (class 13) a routing system's IPv4 (selector 21) or
   IPv6 (selector 20) LPM sends what no route matches; read at the build.
   @return ZV_OK
   @return ZV_ERR_INVALID_IW_SYSTEM_TYPE for a system handle of another type
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE for an aggregation not of class 13
   @return ZV_ERR_BAD_L3_PROTOCOL for another selector
   @return ZV_ERR_IW_SYSTEM_NOT_INITIALIZED for a system not created */
ZV_status ZV_IwSystemSpecifyDefault(ZV_handle system, ZV_handle aggregation, ZV_U32 selector);

/* The first IPv4 route flow in use whose requested destination and mask are
   `destination` and `mask`.
   @return the flow handle (0x30000000 | chip << 18 | index)
   @return ZV_ERR_FLOW_TYPE_INCOMPATIBLE for another system type or a system
           without IPv4 route flows
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_HANDLE when no flow matches */
ZV_handle ZV_IwFlowRouteGet(ZV_handle system, ZV_U32 destination, ZV_U32 mask);

/* ---- receive binding --------------------------------------------------------------------- */

/* l3_protocol bits. */
#define ZV_IW_ROUTING_NATIVE 0x40u  /* bits 0-5 hold a native protocol number 0, 1, 2, 4 or 8 */
#define ZV_IW_ROUTING_DECOMP 0x80u  /* decomp_group names a decompression group */

/* ZV_IwRxBindingCreate on a routing (or NAT) system. */
typedef struct ZV_rx_binding_routing {
    ZV_U8 encap_mode;       /* 0-5: 1, 3, 5 keep l3_protocol, 0, 2, 4 translate its bit */
    ZV_U32 l3_protocol;     /* one bit 0x1-0x20, or a native protocol with ZV_IW_ROUTING_NATIVE */
    ZV_U16 binding_value;   /* kept in the binding and in the channel or device */
    ZV_U8 priority_code;    /* bits 11-12 of the entry's last half-word */
    ZV_U32 input_port;      /* routing port (class 18) with command bit 0x80 */
    ZV_U32 decomp_group;    /* class 30 subtype 4, with ZV_IW_ROUTING_DECOMP */
    ZV_U32 pce_interface;   /* a classification-engine interface holding the channel, or 0 */
} ZV_rx_binding_routing;

/* ---- routing flow aggregations (types 0, 21: IPv4; 20: IPv6) ------------------------------ */

/* Command bits of ZV_IwFlowAggregationModify (low word) a routing aggregation
   takes besides the common ones (ZV_IW_FLOW_AGG_CMD_*). */
#define ZV_IW_ROUTING_CMD_L2_INSERT 0x4u          /* l2_header_insert / prefix_is_ethernet */
#define ZV_IW_ROUTING_CMD_MTU 0x40u
#define ZV_IW_ROUTING_CMD_PREFIX 0x80u            /* l2_prefix_length and l2_prefix */
#define ZV_IW_ROUTING_CMD_PORT_VALUE 0x100000u    /* port_value_mode, port_value */
#define ZV_IW_ROUTING_CMD_TXFUNC 0x200000u
#define ZV_IW_ROUTING_CMD_REMARK 0x400000u        /* remark_count, remark_offsets */
#define ZV_IW_ROUTING_CMD_HEADER_FLAGS 0x4000000u /* header_flags; IPv6: header_extract(_value) */
#define ZV_IW_ROUTING_CMD_HEADER_BYTE 0x8000000u
#define ZV_IW_ROUTING_CMD_LENGTH_UPDATE 0x10000000u
#define ZV_IW_ROUTING_CMD_TOP_BYTE 0x20000000u
#define ZV_IW_ROUTING_CMD_MODE_FLAG 0x40000000u   /* IPv4 mode_flag; IPv6 the extended parameters */
#define ZV_IW_ROUTING_CMD_VALUE 0x80000000u       /* value_mode, value_byte */

#define ZV_IW_ROUTING_IPV4_PREFIX_MAX 48u
#define ZV_IW_ROUTING_IPV6_PREFIX_MAX 68u

/* The common fields of a routing aggregation (the same in both records). */
#define ZV_IW_ROUTING_AGG_COMMON                                                                                   \
    ZV_U32 tag;                 /* handed back with the aggregation's events */                                  \
    ZV_U32 txfunc;              /* output */                                                                     \
    ZV_U32 iw_port;             /* input interworking port, or 0 */                                              \
    ZV_U8 interruptqueue;                                                                                        \
    ZV_U8 intmode;                                                                                               \
    ZV_U8 statmode;                                                                                              \
    ZV_U8 timestamp_mode;                                                                                        \
    ZV_U8 ov_pool_mode;                                                                                          \
    ZV_U8 err_pkt_mode;                                                                                          \
    ZV_U8 policer_enable;       /* ZV_iw_flow_agg_policer_enable */                                              \
    ZV_U8 cong_thresh_mode;                                                                                      \
    ZV_U32 fbp_drop_threshold;                                                                                   \
    ZV_U32 pool_selector;       /* 0 first pool, 1 second pool */                                                \
    const struct ZV_policer_v1 *policer_config; /* with policer_enable 1 */                                     \
    const ZV_iw_flow_agg_cong_thresh_param *cong_thresh; /* with cong_thresh_mode 1 */                           \
    ZV_U16 mtu;                 /* also the IP-fragmentation check's size */

/* IPv4 routing aggregation (types 0 and 21). */
typedef struct ZV_iw_agg_ipv4_routing {
    ZV_IW_ROUTING_AGG_COMMON
    ZV_U8 header_flags;         /* bit 0: L2 header extraction; bit 1 clear: FIWT bit 7 */
    ZV_U8 l2_header_insert;     /* non-zero: the L2 prefix is inserted */
    ZV_U32 host_value;          /* kept in the host entry */
    ZV_U8 header_byte;          /* FIWT byte 14 */
    ZV_U8 l2_prefix_length;     /* 0-48 */
    ZV_U8 insert_flag;          /* 1: FIWT bit 22 (create) */
    ZV_U8 l2_prefix[ZV_IW_ROUTING_IPV4_PREFIX_MAX];
    ZV_U8 port_value_mode;      /* 2: FIWT half-word 4 = port_value */
    ZV_U8 param_copy;           /* 1: the congestion words to the aggregation's parameter entry (create) */
    ZV_U8 length_update_mode;   /* 0, 1 or 2 */
    ZV_U8 top_byte_value;       /* FIWT word 20 bits 24-31 */
    ZV_U8 route_code;           /* FIWT word 8 from bit 11 (create) */
    ZV_U32 host_value_2;        /* kept in the host entry */
    ZV_U32 compression_group;   /* 0, or class 30 subtype 3 (create) */
    ZV_U8 mode_flag;            /* 1: FIWT bit 23 */
    ZV_U32 byte15_value;        /* low byte to FIWT byte 15 (create) */
    ZV_U8 host_byte_1;
    ZV_U8 host_byte_2;
    ZV_U32 l2_prefix_vlan_mode; /* 0, 1 or 2 tags (create) */
    ZV_U32 port_value;
    ZV_U8 mark_flag;            /* 1: FIWT bit 28 (create) */
    ZV_U8 remark_count;         /* prefix-remarking entries (firmware feature 163) */
    ZV_U8 remark_offsets[4];
    ZV_U8 option_flags;         /* bit 2: FIWT bit 9; needs the L2 prefix of 12 bytes or more (create) */
    ZV_U32 special_flags;       /* bit 0: FIWT bits 29 and 8; bit 1: FIWT bit 29 (create) */
    ZV_U8 value_mode;           /* 1: FIWT bit 30; 2: bits 30 and 31 */
    ZV_U8 value_byte;           /* FIWT byte 7 with value_mode 1 or 2 */
} ZV_iw_agg_ipv4_routing;

/* The extended parameters of an IPv6 routing aggregation's modify. */
typedef struct ZV_iw_agg_ipv6_ex {
    ZV_U8 reserved[6];
    ZV_U8 mode_flag;            /* byte 6: 1 sets FIWT bit 23, anything else clears it */
    ZV_U8 port_value_mode;      /* byte 7: 2 takes port_value, 0 clears FIWT half-word 4 */
    ZV_U8 reserved_8[6];
    ZV_U16 port_value;          /* byte 14 */
} ZV_iw_agg_ipv6_ex;

/* IPv6 routing aggregation (type 20). */
typedef struct ZV_iw_agg_ipv6_routing {
    ZV_IW_ROUTING_AGG_COMMON
    ZV_U32 host_value_2;        /* kept in the host entry */
    ZV_U32 host_value;
    ZV_U8 insert_flag;          /* 1: FIWT bit 22 (create) */
    ZV_U32 dscp_map;            /* a DSCP priority map (class 40 subtype 1), or any other value: none */
    ZV_U8 prefix_is_ethernet;   /* 1: the prefix is an Ethernet header */
    ZV_U16 l2_prefix_length;    /* 0-68 */
    ZV_U8 l2_prefix[ZV_IW_ROUTING_IPV6_PREFIX_MAX];
    ZV_U8 length_update_flags;  /* bit 0: L2 length at l2_length_offset; bit 1: L3 length at l3_offset */
    ZV_U32 l2_length_offset;
    ZV_U32 l3_offset;           /* not below l2_length_offset with both updates */
    ZV_U8 header_extract;       /* 1: L2 header extraction */
    ZV_U8 header_extract_value; /* FIWT byte 14 */
    ZV_U8 tunnel_mode;          /* 0, 1 or 2; needs an Ethernet prefix of 20 bytes or more (create) */
    ZV_U8 header_mod_value;     /* non-zero: header modification (create) */
    ZV_U32 length_update_type;  /* 0-6; non-zero needs the L3 length update */
    ZV_U8 host_byte_1;
    ZV_U8 host_byte_2;
    ZV_U32 l2_prefix_vlan_mode; /* 0, 1 (16-byte prefix) or 2 (20 bytes); both need an Ethernet prefix */
    ZV_iw_agg_ipv6_ex *extended; /* NULL at create; the modify's parameters of bits 0x40000000, 0x100000 */
} ZV_iw_agg_ipv6_routing;

/* ---- route flows (flow types 0 and 1) ----------------------------------------------------- */

/* Command bits of ZV_IwFlowModify on a route flow. */
#define ZV_ROUTE_CMD_AGGREGATION 0x1u
#define ZV_ROUTE_CMD_DESTINATION 0x2u
#define ZV_ROUTE_CMD_MASK 0x4u
#define ZV_ROUTE_CMD_PROCESS_MODE 0x8u

/* process_mode values. */
#define ZV_ROUTE_FORWARD 1u   /* to flow_agg; 0 is taken as 1 (and written back) */
#define ZV_ROUTE_NO_AGG 2u    /* matched without an aggregation */

typedef struct ZV_flow_route_ipv4 {
    ZV_U32 flow_agg;      /* class 13 with process mode 1 */
    ZV_U32 dst_address;
    ZV_U32 dst_mask;      /* a network mask */
    ZV_U8 process_mode;
} ZV_flow_route_ipv4;

#define ZV_ROUTE_IPV6_FULL_ADDRESS 1u /* address_mode: all 16 bytes; any other value the first 8 */

typedef struct ZV_flow_route_ipv6 {
    ZV_U32 flow_agg;
    ZV_U8 address_mode;   /* kept from the create */
    ZV_U8 dst_address[16];
    ZV_U8 dst_mask[8];    /* over the first 8 address bytes */
    ZV_U8 process_mode;
} ZV_flow_route_ipv6;

#ifdef __cplusplus
static_assert(sizeof(ZV_flow_route_ipv4) == 16, "ZV_flow_route_ipv4");
static_assert(sizeof(ZV_flow_route_ipv6) == 32, "ZV_flow_route_ipv6");
static_assert(sizeof(ZV_rx_binding_routing) == 24, "ZV_rx_binding_routing");
static_assert(sizeof(ZV_iw_agg_ipv6_ex) == 16, "ZV_iw_agg_ipv6_ex");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_iw_sys_routing) == 24, "ZV_iw_sys_routing on a 32-bit host");
static_assert(sizeof(ZV_iw_ipv6_sys_info) == 12, "ZV_iw_ipv6_sys_info on a 32-bit host");
static_assert(sizeof(ZV_iw_agg_ipv4_routing) == 144, "ZV_iw_agg_ipv4_routing on a 32-bit host");
static_assert(sizeof(ZV_iw_agg_ipv6_routing) == 160, "ZV_iw_agg_ipv6_routing on a 32-bit host");
#endif
}
#endif

#endif
