/*
 * Interworking ports: the points through which frames enter and leave an
 * interworking system. A bridging system's ports are bridge ports (created
 * from a ZV_bridge_port); a routing or NAT system's ports are routing ports
 * (created from a ZV_iw_route_port).
 *
 * A port handle is 0x48000000 | system type << 20 | chip << 18 | index, so
 * the handle tells the port's system type: 0 routing, 1 or 2 bridging, 8 NAT.
 * Index 0 never names a port. Each port carries an application tag below
 * 65,536; the chip maps every tag to the port index that carries it (the
 * last port created with a tag takes the tag over).
 *
 * Statistics are running totals: every counter is a 64-bit value kept as two
 * 32-bit halves, high first, extended from the chip's narrower counters.
 * Keep the record between calls and zero it before the first (or let
 * ZV_IwPortStatisticsReset zero it). Record layouts are fixed: each size is
 * asserted for the 32-bit target.
 */
#ifndef ZDRV_IW_PORT_H
#define ZDRV_IW_PORT_H

#include <stdint.h>

#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- bridge ports ----------------------------------------------------------------- */

/* Command-mask bits of ZV_IwBridgingPortModify / ZV_IwPortModify on a bridge
   port (a create applies every field; bit 0 is honoured on modify only). */
#define ZV_BPORT_CMD_TAG 0x00000001u
#define ZV_BPORT_CMD_FORWARDING_MODE 0x00000002u
#define ZV_BPORT_CMD_FLOW_AGG 0x00000004u
#define ZV_BPORT_CMD_LEARNING 0x00000010u
#define ZV_BPORT_CMD_OPTION_A 0x00000020u
#define ZV_BPORT_CMD_OPTION_B 0x00000040u     /* VLAN-aware systems only */
#define ZV_BPORT_CMD_DEFAULT_VLAN 0x00000080u /* VLAN-aware systems only */
#define ZV_BPORT_CMD_MAX_MAC 0x00000100u
#define ZV_BPORT_CMD_PORT_GROUP 0x00000200u
#define ZV_BPORT_CMD_GROUP_FILTER_MODE 0x00000400u
#define ZV_BPORT_CMD_OPTION_D 0x00000800u
#define ZV_BPORT_CMD_OPTION_E 0x00001000u
#define ZV_BPORT_CMD_OPTION_F 0x00002000u
#define ZV_BPORT_CMD_FILTER_MASK_1 0x00004000u
#define ZV_BPORT_CMD_FILTER_MASK_2 0x00008000u
#define ZV_BPORT_CMD_VLAN_TUNNEL 0x00010000u  /* VLAN-aware systems only */
#define ZV_BPORT_CMD_OPTION_H 0x00020000u
#define ZV_BPORT_CMD_OPTION_C 0x00040000u     /* VLAN-aware systems only */
#define ZV_BPORT_CMD_OPTION_G 0x00080000u
#define ZV_BPORT_CMD_OPTION_I 0x00100000u
#define ZV_BPORT_CMD_FLAG 0x00200000u         /* bport_flag (also with 0x00800000) */
#define ZV_BPORT_CMD_HT_MODE 0x00400000u      /* ht_mode and res_mc_action_table (also with 0x00800000) */
#define ZV_BPORT_CMD_PARSING_MODE 0x00800000u /* parsing_mode, and bport_flag and ht_mode with it */
#define ZV_BPORT_CMD_ENET_OAM 0x01000000u
#define ZV_BPORT_CMD_STAG_ETYPE 0x02000000u
#define ZV_BPORT_CMD_LOG 0x04000000u
#define ZV_BPORT_CMD_MIRROR_INGRESS 0x08000000u
#define ZV_BPORT_CMD_MIRROR_EGRESS 0x10000000u
#define ZV_BPORT_CMD_PORT_WORD 0x20000000u
#define ZV_BPORT_CMD_ALL 0xFFFFFFFFu

#define ZV_IW_PORT_MIRROR_INGRESS 0x1u /* mirror_flags */
#define ZV_IW_PORT_MIRROR_EGRESS 0x2u
#define ZV_IW_PORT_RES_MC_ENTRIES 10u  /* res_mc_action_table */
#define ZV_IW_PORT_MAX_TAG 65535u

/* A bridge port's configuration. Fields marked "VLAN-aware" are ignored on a
   VLAN-unaware (type 1) system. */
typedef struct ZV_bridge_port {
    ZV_U32 tag;                 /* below 65,536 */
    ZV_U8 forwarding_mode;      /* nonzero: forward by the forwarding hash; a system without one accepts only 1 */
    ZV_U8 reserved_1;
    ZV_U16 reserved_2;
    ZV_U32 flow_agg;            /* destination flow aggregation (class 13) */
    ZV_U8 reserved_3;
    ZV_U8 learning;             /* 1: learn source addresses (needs learning in the IW modes and the system) */
    ZV_U8 bport_option_a;
    ZV_U8 reserved_4;
    ZV_U8 bport_option_b;       /* VLAN-aware */
    ZV_U16 default_vlan;        /* VLAN-aware: the VLAN of untagged received frames */
    ZV_U8 vlan_tunnel;          /* VLAN-aware; 1 refused when the firmware logs DFC */
    ZV_U8 bport_option_c;       /* VLAN-aware */
    ZV_U16 stag_vlan_etype;     /* S-tag Ethernet type; nonzero needs the S-tag IW mode */
    ZV_U16 max_mac_addresses;   /* forwarding entries the port may hold; not below the current count */
    ZV_U16 port_group;          /* port-group tag: bit 15 clear single group 0-4095, set two 5-bit groups */
    ZV_U8 group_filter_mode;    /* 0, 1, 2, 0x89, 0x8A, 0x91 or 0x92 */
    ZV_U8 bport_option_d;
    ZV_U8 bport_option_e;
    ZV_U8 bport_option_f;
    ZV_U32 filter_mask_1;       /* with the port-filtering IW mode and a port flow mapping table */
    ZV_U32 filter_mask_2;
    ZV_U32 port_word;           /* 1: frames received on the port are marked for the aggregation binding */
    ZV_U8 bport_option_g;
    ZV_U8 bport_option_h;
    ZV_U8 bport_option_i;
    ZV_U8 bport_flag;
    ZV_U32 ht_mode;             /* reserved-multicast table: 1 and 0 predefined tables, others the own */
    ZV_U32 parsing_mode;        /* bits 5-2 kept; nonzero needs a DFC-classifying system */
    ZV_U32 res_mc_action_table[ZV_IW_PORT_RES_MC_ENTRIES]; /* 2-bit actions */
    void *enet_oam_params;      /* first byte 1: hand to the Ethernet OAM module */
    ZV_U8 log;                  /* 1 needs the logging IW mode */
    ZV_U32 mirror_flags;        /* ZV_IW_PORT_MIRROR_* */
    ZV_U32 mirror_ingress_agg;  /* aggregation of mirrored received frames */
    ZV_U32 mirror_egress_agg;   /* aggregation of mirrored transmitted frames */
    ZV_U32 mirror_qnode;        /* queue node (class 5) of mirrored frames */
} ZV_bridge_port;

/* ---- routing and NAT ports ---------------------------------------------------------- */

/* Command-mask bits of ZV_IwPortModify on a routing or NAT port. */
#define ZV_ROUTE_PORT_CMD_TAG 0x00000001u
#define ZV_ROUTE_PORT_CMD_FORWARDING_MODE 0x00000002u
#define ZV_ROUTE_PORT_CMD_FLOW_AGG 0x00000004u
#define ZV_ROUTE_PORT_CMD_FILTER_MASK_1 0x00004000u
#define ZV_ROUTE_PORT_CMD_FILTER_MASK_2 0x00008000u
#define ZV_ROUTE_PORT_CMD_MIRROR_INGRESS 0x08000000u
#define ZV_ROUTE_PORT_CMD_MIRROR_EGRESS 0x10000000u
#define ZV_ROUTE_PORT_CMD_INPUT_FLAG 0x20000000u

/* A routing or NAT port's configuration. */
typedef struct ZV_iw_route_port {
    ZV_U32 tag;                 /* below 65,536 */
    ZV_U32 filter_mask_1;
    ZV_U32 filter_mask_2;
    ZV_U32 input_flag;          /* 1: receive bindings on the port mark their entries */
    ZV_U8 forwarding_mode;      /* bit 0 LPM, bit 1 DFC, bit 2 fixed aggregation, bit 3 MPLS */
    ZV_U32 flow_agg;            /* fixed target aggregation */
    ZV_U8 port_option;          /* create only */
    ZV_U32 port_option_flags;   /* create only; low byte kept */
    ZV_U32 mirror_flags;        /* ZV_IW_PORT_MIRROR_* */
    ZV_U32 ingress_mirror_agg;
    ZV_U32 egress_mirror_agg;
    ZV_U32 mirror_qnode;
} ZV_iw_route_port;

/* ---- statistics ----------------------------------------------------------------------- */

#define ZV_IW_PORT_DFC_FILTERS 32u
#define ZV_IW_PORT_PCE_FILTERS 256u

/* A bridge port's running totals (310 counters). `discard_bridge_classifier`
   is the sum of the 32 `discard_dfc_filter` counters after every read;
   `pce_filter_counters` belong to the classification-engine module. */
typedef struct ZV_bport_stats {
    ZV_U32 rx_valid_packets[2];
    ZV_U32 discard_vlan_acceptable_filter[2];
    ZV_U32 discard_ingress_filter[2];
    ZV_U32 discard_bridge_classifier[2];
    ZV_U32 discard_unk_macsa[2];
    ZV_U32 deny_mac_sa[2];
    ZV_U32 deny_mac_da[2];
    ZV_U32 rx_bc_valid_packets[2];
    ZV_U32 rx_mc_valid_packets[2];
    ZV_U32 forwarded_uc_packets[2];
    ZV_U32 forwarded_bc_packets[2];
    ZV_U32 forwarded_mc_packets[2];
    ZV_U32 protocol_error[2];
    ZV_U32 chip_counter_72[2];
    ZV_U32 discard_dfc_filter[ZV_IW_PORT_DFC_FILTERS][2];
    ZV_U32 chip_counter_78[2];
    ZV_U32 chip_counter_80[2];
    ZV_U32 chip_counter_82[2];
    ZV_U32 chip_counter_84[2];
    ZV_U32 pce_filter_counters[ZV_IW_PORT_PCE_FILTERS][2];
    ZV_U32 chip_counter_92[2];
    ZV_U32 chip_counter_88[2];
    ZV_U32 chip_counter_86[2];
    ZV_U32 chip_counter_94[2];
} ZV_bport_stats;

/* A routing or NAT port's running totals (304 counters). Counters named by
   the byte offset of their chip counter in the port's statistics entry
   (chip_counter_N) or counter entry (counter_entry_N). `discard_classifier`
   is `chip_counter_74` plus the sum of the 32 `discard_dfc_filter` counters. */
typedef struct ZV_route_port_stats {
    ZV_U32 rx_valid_packets[2];
    ZV_U32 chip_counter_0[2];
    ZV_U32 chip_counter_66[2];
    ZV_U32 chip_counter_68[2];
    ZV_U32 counter_entry_4[2];
    ZV_U32 chip_counter_70[2];
    ZV_U32 chip_counter_72[2];
    ZV_U32 discard_classifier[2];
    ZV_U32 chip_counter_76[2];
    ZV_U32 counter_entry_8[2];
    ZV_U32 chip_counter_78[2];
    ZV_U32 chip_counter_80[2];
    ZV_U32 chip_counter_74[2];
    ZV_U32 discard_dfc_filter[ZV_IW_PORT_DFC_FILTERS][2];
    ZV_U32 pce_filter_counters[ZV_IW_PORT_PCE_FILTERS][2];
    ZV_U32 chip_counter_92[2];
    ZV_U32 chip_counter_82[2];
    ZV_U32 chip_counter_94[2];
} ZV_route_port_stats;

#ifdef __cplusplus
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_bridge_port) == 120, "ZV_bridge_port on a 32-bit host");
#endif
static_assert(sizeof(ZV_iw_route_port) == 48, "ZV_iw_route_port");
static_assert(sizeof(ZV_bport_stats) == 2480, "ZV_bport_stats");
static_assert(sizeof(ZV_route_port_stats) == 2432, "ZV_route_port_stats");
#endif

/* ---- calls ------------------------------------------------------------------------------ */

/* Creates a port of an interworking system: a bridge port of a bridging
   system (types 1, 2; `config` a ZV_bridge_port), a routing port of a
   routing or NAT system (types 0, 8; `config` a ZV_iw_route_port).
   @return the port handle
   @return ZV_ERR_HANDLE for a handle not of class 16
   @return ZV_ERR_NULL_PTR without a configuration
   @return ZV_ERR_UNIMPLEMENTED for other system types
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return the refusals of ZV_IwBridgingPortCreate, or for routing ports
           ZV_ERR_NO_FREE_IW_PORT, ZV_ERR_MAX_TAG_64K, ZV_ERR_NO_FREE_ROUTE_PORT
           and the routing module's refusals; a refused create leaves nothing */
ZV_handle ZV_IwPortCreate(ZV_handle iw_system, void *config);

/* Changes the fields of a port that `command_mask` selects (bridge ports:
   ZV_BPORT_CMD_*, routing ports: ZV_ROUTE_PORT_CMD_*).
   @return ZV_OK
   @return ZV_ERR_HANDLE for a handle not of class 18, a port index the chip
           does not have, a port not created or deleted
   @return ZV_ERR_NULL_PTR without a configuration
   @return ZV_ERR_UNIMPLEMENTED for a port of another system type
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return the type's refusals (see ZV_IwBridgingPortModify); a modify stops at
           the first refused field, those before it stay applied */
ZV_status ZV_IwPortModify(ZV_handle port, ZV_U32 command_mask, void *config);

/* Deletes a port: its tag is unmapped, its system record and index go back
   to their free lists (handed out again after every other free one).
   @return ZV_OK
   @return ZV_ERR_HANDLE for a handle not of class 18, a port the chip does
           not have, a port not created or deleted already
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without interworking on the chip
   @return ZV_ERR_IW_PORT_NOT_EMPTY when the Ethernet OAM module still counts
           uses of a bridge port
   @return ZV_ERR_IW_PORT_USED_BY_PCE_RESULTS while classification results
           point at the port
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit */
ZV_status ZV_IwPortDelete(ZV_handle port);

/* Brings `stats` (a ZV_bport_stats for a bridge port, a ZV_route_port_stats
   for a routing or NAT port) up to date with the port's chip counters.
   @return ZV_OK
   @return ZV_ERR_HANDLE for a handle not of class 18, a port index the chip
           does not have, or a port not created or deleted; ZV_ERR_ZELVANE for
           a chip the driver does not have
   @return ZV_ERR_NULL_PTR without a record
   @return ZV_ERR_UNIMPLEMENTED for a port of another system type
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without interworking on the chip
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit */
ZV_status ZV_IwPortStatistics(ZV_handle port, void *stats);

/* Zeroes `stats` and the port's chip counters (its statistics entry and the
   counters of its counter entry; the port-group word stays).
   @return as ZV_IwPortStatistics */
ZV_status ZV_IwPortStatisticsReset(ZV_handle port, void *stats);

/* Sets filter mask 1 (`which` 1) or 2 (any other value) of a port in its
   port flow mapping entry and its host copy.
   @return ZV_OK
   @return ZV_ERR_HANDLE for a handle not of class 18 or a port not created
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without interworking on the chip
   @return ZV_ERR_IW_PORT_FILTERING_DISABLED when the chip has no port flow
           mapping table (nothing written)
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit */
ZV_status ZV_IwPortSetFilterMask(ZV_handle port, ZV_U32 which, ZV_U32 mask);

/* Reads filter mask 1 (`which` 1) or 2 (any other value) from the port.
   @return ZV_OK
   @return ZV_ERR_HANDLE for a handle not of class 18 or a port not created
   @return ZV_ERR_NULL_PTR without `mask`
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit */
ZV_status ZV_IwPortGetFilterMask(ZV_handle port, ZV_U32 which, ZV_U32 *mask);

/* Creates a bridge port of a bridging system.
   @return the port handle (0x48000000 | system type << 20 | chip << 18 | index)
   @return ZV_ERR_HANDLE for a system handle not of class 16 (or not a created
           bridging system), a `flow_agg` not of class 13
   @return ZV_ERR_NULL_PTR without a configuration
   @return ZV_ERR_NO_FREE_IW_PORT when the chip has no free port index
   @return ZV_ERR_MAX_TAG_64K for a tag of 65,536 or more
   @return ZV_ERR_NO_FREE_BRIDGE_PORT when the system has no free bridge port
   @return the refusals of ZV_IwBridgingPortModify for the fields
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   A refused create gives back the index, the bridge-port record and the
   tag's earlier mapping. */
ZV_handle ZV_IwBridgingPortCreate(ZV_handle iw_system, ZV_bridge_port *config);

/* Changes the fields of a bridge port that `command_mask` selects
   (ZV_BPORT_CMD_*); bit 0 moves the port to a new tag.
   @return ZV_OK
   @return ZV_ERR_HANDLE for handles of other classes, a port the chip does
           not have, a port not created or deleted
   @return ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS for a port of another system
   @return ZV_ERR_NULL_PTR without a configuration
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without interworking on the chip
   @return ZV_ERR_MAX_TAG_64K for a new tag of 65,536 or more (nothing changed)
   @return ZV_ERR_IW_SYS_NO_FORWARDING_TABLE, ZV_ERR_IW_MODES_LEARNING_DISABLED,
           ZV_ERR_IW_SYS_LEARNING_DISABLED, ZV_ERR_IW_DFC_LOG_AND_VLAN_TUNNEL_CANNOT_COEXIST,
           ZV_ERR_IW_PORT_STAG_ETYPE_DISABLED, ZV_ERR_IW_LOG_MODULE_IS_DISABLED,
           ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG,
           ZV_ERR_IW_MODES_MC_ADDRESS_TBL_ALLOC_DISABLE, ZV_ERR_BAD_PARSING_MODE,
           ZV_ERR_BPORT_MAX_MAC, ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM,
           ZV_ERR_IW_PROTECTION_SWITCH_1_PLUS_1_CANT_BE_POINTED_DIRECTLY and the
           mirroring refusals (ZV_ERR_IW_MIRROR_*) for the field they name;
           the fields before the refused one stay applied
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit */
ZV_status ZV_IwBridgingPortModify(ZV_handle iw_system, ZV_handle port, ZV_U32 command_mask, ZV_bridge_port *config);

/* Deletes a bridge port: the tag is unmapped, the bridge-port record and
   the index go back to their free lists and the port's entry is cleared.
   Forwarding entries and member lists naming the port are not touched.
   @return ZV_OK
   @return ZV_ERR_HANDLE, ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS as for modify
   @return ZV_ERR_IW_PORT_NOT_EMPTY, ZV_ERR_IW_PORT_USED_BY_PCE_RESULTS as for
           ZV_IwPortDelete
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit */
ZV_status ZV_IwBridgingPortDelete(ZV_handle iw_system, ZV_handle port);

#ifdef __cplusplus
}
#endif

#endif
