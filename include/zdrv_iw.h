/*
 * Interworking: the chip's interworking configuration, its global
 * statistics, the bridging system's configuration, and static forwarding
 * rules of bridging systems (and MAC entries of an Ethernet device's own
 * table).
 *
 * A rule names a MAC address and VLAN, the bridge port behind which the
 * address lives (by the port's tag) and what the data path does with frames
 * sent to it: forward to a flow aggregation or one of four fixed actions.
 */
#ifndef ZDRV_IW_H
#define ZDRV_IW_H

#include <stdint.h>

#include "zdrv_status.h"
#include "zdrv_system.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the interworking configuration of a chip ------------------------------------ */

/* IW policer modes. */
typedef enum ZV_iw_global_policer_mode {
    ZV_IW_POLICER_MODE_NONE = 0,
    ZV_IW_POLICER_MODE_1 = 1,
    ZV_IW_POLICER_MODE_2 = 2
} ZV_iw_global_policer_mode;

/* lpm_mode bits. */
#define ZV_IW_LPM_IPV4 0x02u     /* (or the value 1) IPv4 routing LPM */
#define ZV_IW_LPM_IPV6 0x04u     /* IPv6 routing LPM */
#define ZV_IW_LPM_DFC 0x18u      /* bits 4..3: LPM for DFC and bridging */

/* feature_flags bits. */
#define ZV_IW_FEATURE_INDIRECT_ACTIONS 0x01u /* DFC indirect actions */
#define ZV_IW_FEATURE_FLOW_RULE_STATS 0x02u  /* flow-rule statistics */
#define ZV_IW_FEATURE_BRIDGE_TIME_STAMP 0x04u
#define ZV_IW_FEATURE_IWGP_BKGND 0x08u       /* the generic-processing background task */
#define ZV_IW_FEATURE_GPMT 0x10u             /* generic priority mapping tables */

/* The interworking configuration of a chip (ZV_context.iw_data), read once
   by ZV_SysInit; the driver keeps no pointer to it. Zero means "none" for
   every count. */
struct ZV_iw_global {
    ZV_U16 max_aggs;               /* flow aggregations of the first pool */
    ZV_U16 max_routing_systems;    /* IPv4 and IPv6 routing share them */
    ZV_U16 max_switching_systems;  /* first part of the switching count */
    ZV_U16 max_bridging_systems;
    ZV_U16 max_mpls_systems;
    ZV_U8 max_vlan_priority_maps;  /* the chip gets one more */
    ZV_U16 iw_bkgd_entries;        /* entries of the background task's work list */
    void *congestion_profiles;     /* 2,048 v1 profiles of 16 bytes, or NULL */
    ZV_U16 host_port_limits[4];    /* the IW host port's packet limits; the fourth is also
                                      the number of IW host transmit channels */
    ZV_U16 host_ch_numbers;        /* explicit host transmit channel numbers lie below it */
    ZV_U32 mpls_label_lists;
    ZV_U32 mpls_label_list_size;   /* words per list */
    ZV_U8 policer_mode;            /* ZV_iw_global_policer_mode */
    ZV_U8 stat_bundles_enable;
    ZV_U8 ext_fiwt_enable;
    ZV_U8 flow_stat_enable;
    ZV_U8 fiwst_enable;
    ZV_U8 fr_tx_stats_enable;
    ZV_U8 mfc_enable;
    ZV_U8 learning_mode;           /* 0: no bridge learning */
    ZV_U8 port_flow_mode;
    ZV_U8 lpm_mode;                /* ZV_IW_LPM_* */
    ZV_U8 enhanced_mc_member_stats;
    ZV_U32 dfc_options;            /* bit 0: double-size DFC tables; bit 1: MPLS tables for routing too */
    ZV_U32 port_flow_ext;          /* bit 0: 4-byte port flow mapping entries */
    ZV_U8 s_tag_mode;              /* bit 0: provider tag handling */
    ZV_U32 feature_flags;          /* ZV_IW_FEATURE_* */
    ZV_U32 max_stat_bundles;
    ZV_U16 max_switching_systems_ext;
    ZV_U16 max_iw_ports;           /* tables get one more */
    ZV_U16 max_mc_groups;
    ZV_U16 max_nat_systems;
    ZV_U32 max_ext_aggs;           /* flow aggregations of the second pool */
    void *compression_limits;      /* a ZV_iw_compression_limits (zdrv_iw_comp.h), or NULL */
    ZV_U32 max_mc_members;
    ZV_U16 uppt_entries;
    ZV_U16 max_policers;           /* 0: one per flow aggregation */
    ZV_U8 max_dscp_maps;           /* the chip gets one more, on 8 bits: 255 gives none */
    ZV_U32 max_wred_stats;
    ZV_U16 policer_param_a;
    ZV_U16 policer_param_b;
    ZV_U16 max_flow_rule_stats;
    ZV_U16 max_indirect_actions;
    ZV_U32 lpm_bridging_limit;     /* low 16 bits kept */
    ZV_U32 lpm_dfc_size;
    ZV_U8 time_stamp_value;
    ZV_U8 time_stamp_divider;      /* 1 to 4 */
    ZV_U16 iwgp_bkgd_entries;
    ZV_U32 lpm_ipv4_size;
    ZV_U32 lpm_ipv6_size;
    ZV_U16 gpmt_tables;
};

/* Running totals of a port's IW global statistics: each 64-bit counter as
   two halves, high first. Keep the record between reads; zero it before the
   first. */
typedef struct ZV_iw_global_stats {
    ZV_U32 denied_packets[2];
    ZV_U32 bg_fbp_underrun[2];
    ZV_U32 counter_3[2];
    ZV_U32 counter_4[2];
} ZV_iw_global_stats;

/* Multi-buffer chaining (ZV_FeatureInit type 31): two queue-node handles,
   the first of subtype 2, the second of subtype 2 or 15. */
typedef struct ZV_iw_mbc_feature_init {
    ZV_U32 qnode;
    ZV_U32 chained_qnode;
} ZV_iw_mbc_feature_init;

/* ---- a bridging system's configuration (ZV_IwSystemCreate types 1 and 2) ---------- */

typedef struct ZV_dfc_sys_info ZV_dfc_sys_info;

/* The LPM table of a bridging system. */
typedef struct ZV_iw_bridging_lpm_info {
    ZV_U32 default_aggregation; /* default-treatment aggregation handle */
    ZV_U8 treatment_flags;
} ZV_iw_bridging_lpm_info;

#define ZV_IW_BRIDGING_NO_HASH 255u              /* fdb_hash_size / member_set_hash_size: none */
#define ZV_IW_BRIDGING_STACKED_VLAN 0x80000000u  /* vlan_tag_type bit 31 */
#define ZV_IW_BRIDGING_OPTION_FLAG_4000 0x80000000u /* option_flags bit 31 */

typedef struct ZV_iw_sys_bridging {
    ZV_U32 tag;                  /* handed back with the system's events */
    ZV_U16 max_flows;
    ZV_U8 classification_mode;   /* 2: class block of max_class_rules */
    ZV_U8 reserved_1;
    ZV_U8 classifier_type;       /* 2: DFC class filters */
    ZV_U16 max_class_rules;
    ZV_U16 option_short;
    ZV_U32 option_word;
    ZV_U8 learning;              /* 1: learning queue */
    ZV_U8 reserved_2[3];
    ZV_U8 learning_mode;
    ZV_U32 learning_queue_size;  /* 16-byte ring entries */
    ZV_U8 learning_int_mode;
    ZV_U16 learning_int_rate;    /* at least 1 with learning */
    ZV_U8 fdb_hash_size;         /* 2^(code + 5) buckets; 255: none */
    ZV_U8 member_set_hash_size;  /* type 2 only; 255: none */
    ZV_U8 gap_size;
    ZV_U16 max_bridge_ports;
    ZV_dfc_sys_info *dfc_info;   /* or NULL */
    ZV_U8 vlan_aware_option;     /* type 2 only */
    ZV_U32 vlan_tag_type;        /* bit 31 stacked VLAN; bits 15-0 Ethernet type, 0: 0x8100 */
    ZV_U32 option_flags;
    ZV_U8 log;
    ZV_U8 propagate_params;
    ZV_U8 lpm;
    ZV_iw_bridging_lpm_info *lpm_info; /* needed with lpm 1 */
} ZV_iw_sys_bridging;

#ifdef __cplusplus
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(struct ZV_iw_global) == 136, "ZV_iw_global on a 32-bit host");
static_assert(sizeof(ZV_iw_sys_bridging) == 68, "ZV_iw_sys_bridging on a 32-bit host");
#endif
static_assert(sizeof(ZV_iw_global_stats) == 32, "ZV_iw_global_stats");
#endif

/* IW global statistics of a port (class 3): the running totals of its
   entry's counters merged into `stats`; a statistics bundle (class 15):
   the bundle's counters merged into the ZV_iw_statistics_bundle_stats that
   `stats` then points to (zdrv_iw_bundle.h; ZV_ERR_HANDLE for a bundle not
   in use).
   @return ZV_ERR_HANDLE for another class
   @return ZV_ERR_NULL_PTR without a record
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_IW_GLOBAL_UNDEFINED when the chip has no interworking
   @return ZV_ERR_ZDRV when the chip has no global statistics table
   @return ZV_ERR_PORT for a port beyond the statistics entries */
ZV_status ZV_IwStatistics(ZV_handle handle, ZV_iw_global_stats *stats);

/* Clears a port's IW global statistics entry and `stats` (when given).
   @return ZV_ERR_PROTOCOL for a statistics bundle
   @return otherwise as ZV_IwStatistics */
ZV_status ZV_IwStatisticsReset(ZV_handle handle, ZV_iw_global_stats *stats);

/* What a forwarding entry does with a frame. */
typedef enum ZV_l2_forward_type {
    ZV_L2_FORWARD_PASS = 0,   /* to `aggregation` */
    ZV_L2_FORWARD_DENY = 1,   /* discard */
    ZV_L2_FORWARD_DIRECT = 2, /* to the host */
    ZV_L2_FORWARD_RES_MC = 3, /* reserved multicast */
    ZV_L2_FORWARD_SVL = 4,    /* shared-VLAN learning; `aggregation` must be 0 */
    ZV_L2_FORWARD_NONE = 255  /* nothing to do */
} ZV_l2_forward_type;

/* Address types: a broadcast or multicast rule has MAC ff:ff:ff:ff:ff:ff. */
typedef enum ZV_l2_address_type {
    ZV_L2_ADDRESS_ORDINARY = 0,
    ZV_L2_ADDRESS_BROADCAST = 1, /* unknown unicast: VLAN field bit 12 */
    ZV_L2_ADDRESS_MULTICAST = 2  /* unknown multicast: VLAN field bit 13 */
} ZV_l2_address_type;

/* A forwarding rule (24 bytes). */
typedef struct ZV_l2_forward {
    ZV_U8 mac[6];
    ZV_U16 bport_tag;    /* tag of the bridge port behind which the address lives */
    ZV_U16 vlan;         /* low 12 bits used */
    ZV_U16 reserved;
    ZV_U32 aggregation;  /* flow aggregation handle (PASS), 0 with SVL */
    ZV_U8 static_flag;   /* 1: never aged */
    ZV_U8 hit_flag;      /* initial activity flag */
    ZV_U8 forward_type;  /* ZV_l2_forward_type */
    ZV_U8 aux_flag;      /* third entry flag, passed to the data path */
    ZV_U8 address_type;  /* ZV_l2_address_type */
    ZV_U8 reserved_2[3];
} ZV_l2_forward;

#ifdef __cplusplus
static_assert(sizeof(ZV_l2_forward) == 24, "ZV_l2_forward is 24 bytes");
#endif

/* Inserts or updates a forwarding rule of a bridging system (handle class
   16, subtype 1 or 2) or a MAC entry of an Ethernet device (class 4).
   @return ZV_OK (also at once for forward_type 255)
   @return ZV_ERR_HANDLE for another handle class, or no such system
   @return ZV_ERR_NULL_PTR without a rule
   @return ZV_ERR_BROADCAST_MAC_EXPECTED for a broadcast or multicast rule
           whose MAC is not ff:ff:ff:ff:ff:ff
   @return ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE for PASS with an aggregation
           index below 4, or SVL with a non-zero aggregation
   @return ZV_ERR_INVALID_PROCESS_MODE for a forward_type outside 0-4 and 255
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_ZDRV for a system handle of another system type
   @return ZV_ERR_IW_SYS_NO_FORWARDING_TABLE when the system has none
   @return ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS for a tag no bridge port carries
   @return ZV_ERR_BPORT_MAX_MAC when the bridge port holds its limit of
           entries (also for an address already behind it)
   @return ZV_ERR_IW_FLOW_AGG_UNSUPPORTED for a generic aggregation (type 27)
   @return ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM for an
           inter-system aggregation bound to a bridging system of the other
           type
   @return ZV_ERR_IW_MACLOOKUP_ALLOCATION when the table cannot grow */
ZV_status ZV_IwMacAddressInsert(ZV_handle system, const ZV_l2_forward *rule);

/* As ZV_IwMacAddressInsert, for a rule that exists (it is inserted when it
   does not): the aggregation index must be at least 32, and a bridge port at
   its limit is refused only when the rule moves to it from another port. */
ZV_status ZV_IwMacAddressModify(ZV_handle system, const ZV_l2_forward *rule);

/* Removes a forwarding rule of a bridging system; only mac, vlan and
   address_type are read. The bridge port behind it gives back one entry.
   @return ZV_ERR_NOT_EXIST_IN_HASH when there is no such rule
   @return ZV_ERR_HANDLE, ZV_ERR_NULL_PTR, ZV_ERR_BROADCAST_MAC_EXPECTED,
           ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_ZDRV as for insert */
ZV_status ZV_IwMacAddressRemove(ZV_handle system, const ZV_l2_forward *rule);

/* What the data path's loader learns of the interworking host transmit side
   once the system is committed: 2, the first interworking host transmit FIFO
   (priority 0; priorities 1-3 follow it) on the free-buffer-pool bus, the
   FIFO given to the host transmit task's TGU (its doorbell) and the HIIT
   control block's bus address. Reads without the registry lock: call it
   when no other thread changes the driver.
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without the interworking global record */
ZV_status ZVI_ZelkiGetIwData(ZV_U32 chip, ZV_U32 *kind, ZV_U32 *first_fifo, ZV_U32 *tgu_fifo, ZV_U32 *hiit_control);

#ifdef __cplusplus
}
#endif

#endif
