/*
 * The interworking module: the chip's interworking global record (resource
 * entry 71, zvi::slot::IwGlobal; its get answers ZV_ERR_IW_GLOBAL_UNDEFINED
 * while the chip has none). Other modules reach its blocks through the
 * accessors of iw/core/zvi_registry_iw.h.
 *
 * The record holds the limits, the base block, the MPLS label lists, the
 * port-tag table, the modes word, the map and bundle free lists, the host
 * transmit-channel block and the blocks of the sub-modules (UPPT, policers,
 * flow-rule statistics, indirect actions, WRED statistics, logging and
 * time-stamp information). Host pointers are uintptr_t.
 *
 * The base block holds, for each interworking chip table, its bus address
 * and host pointer (a few tables a third word), in the order of
 * ZVI_iw_base_word; an absent table reads {0, 0}.
 */
#ifndef ZVI_IW_H
#define ZVI_IW_H

#include <stdint.h>

#include "core/zvi_pool.h"
#include "iw/pwe3/zvi_iw_pwe3.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_PORT_TAGS 65536u
#define ZVI_IW_PORT_TAG_NONE 0xFFFFu

/* Word index of each table's bus address in the base block (its host pointer
   follows). */
typedef enum ZVI_iw_base_word {
    ZVI_IW_BASE_FIWT = 0,
    ZVI_IW_BASE_FIWST = 2,
    ZVI_IW_BASE_GT_FIWST = 4,
    ZVI_IW_BASE_AGG_WORDS = 6,
    ZVI_IW_BASE_LPM_IPV4 = 8,        /* three words */
    ZVI_IW_BASE_LPM_IPV6 = 11,       /* three words */
    ZVI_IW_BASE_UPPT = 14,
    ZVI_IW_BASE_MAC_LOOKUP = 16,     /* three words */
    ZVI_IW_BASE_VLAN_MAPPING = 19,
    ZVI_IW_BASE_SERST = 21,
    ZVI_IW_BASE_CONGESTION_V1 = 23,
    ZVI_IW_BASE_LEARNING = 25,       /* TA 212 */
    ZVI_IW_BASE_MPLS = 27,
    ZVI_IW_BASE_EXT_FIWT = 29,
    ZVI_IW_BASE_PHY_STAT = 31,
    ZVI_IW_BASE_FLOW_STAT = 33,
    ZVI_IW_BASE_FR_TX_STATS = 35,
    ZVI_IW_BASE_SYS_INFO = 37,       /* three words */
    ZVI_IW_BASE_IW_PORT_STATISTICS = 40, /* TA 270 */
    ZVI_IW_BASE_IW_PORT_COUNTERS = 42, /* TA 213 */
    ZVI_IW_BASE_PFMT = 44,
    ZVI_IW_BASE_POLICER_ENTRIES = 46, /* TA 221 */
    ZVI_IW_BASE_DSCP_MAPPING = 48,
    ZVI_IW_BASE_IW_PORT_EXT = 50, /* TA 416: 64 bytes per interworking port */
    ZVI_IW_BASE_WORDS = 52
} ZVI_iw_base_word;

/* The interworking limits (filled once at system init). */
typedef struct ZVI_iw_max {
    ZV_U16 max_aggs;           /* first pool, after the feature-188 adjustment */
    ZV_U32 max_ext_aggs;       /* second pool */
    ZV_U16 routing_systems;
    ZV_U16 bridging_systems;
    ZV_U16 switching_systems;  /* both switching counts */
    ZV_U16 mpls_systems;
    ZV_U16 vlan_priority_maps; /* max_vlan_priority_maps + 1 */
    ZV_U16 nat_systems;
    ZV_U16 lpm_bridging_limit;
    ZV_U32 lpm_dfc_size;
    ZV_U16 iw_ports;           /* max_iw_ports + 1 */
    ZV_U8 dscp_maps;           /* max_dscp_maps + 1, on 8 bits */
    ZV_U32 max_wred_stats;
    ZV_U16 uppt_entries;
    ZV_U32 lpm_ipv4_size;      /* lpm_dfc_size + lpm_ipv4_size */
    ZV_U32 lpm_ipv6_size;
} ZVI_iw_max;

typedef struct ZVI_iw_mpls_llst {
    ZV_U32 lists;
    ZV_U32 list_words;
    ZVI_linked_pool pool;
} ZVI_iw_mpls_llst;

/* A host entry of the VLAN and DSCP map tables: its third word links the
   free list. */
typedef struct ZVI_iw_map_entry {
    ZV_U32 word0;
    ZV_U32 word1;
    ZV_U32 next; /* next free index, 0xFFFFFFFF ends */
} ZVI_iw_map_entry;

/* The VLAN priority-map free list. Entry 0 is never free. */
typedef struct ZVI_iw_free_list {
    ZV_U32 word0;
    ZV_U32 word1;
    ZV_U32 head; /* 0xFFFFFFFF when empty */
    ZV_U32 tail;
    ZVI_iw_map_entry *entries;
} ZVI_iw_free_list;

/* The DSCP-map free list. Entry 0 is never free. */
typedef struct ZVI_iw_dscp_list {
    ZV_U32 initialised;
    ZV_U32 word1;
    ZV_U32 word2;
    ZV_U32 head; /* 0xFFFFFFFF when empty */
    ZV_U32 tail;
    ZVI_iw_map_entry *entries;
} ZVI_iw_dscp_list;

/* The interworking host transmit channels. */
typedef struct ZVI_iw_tx_channels {
    ZV_U32 word0;           /* the doorbell value: the HIIT control block's bus address */
    ZV_U16 count;           /* host transmit channels (HIIT entries) */
    ZV_U16 numbers;         /* explicit channel numbers lie below it */
    ZV_U16 tgu;             /* the TGU of the host transmit task, set at commit */
    ZV_U16 next_number;     /* next automatic channel number */
    ZV_U16 fifo;            /* the FIFO given to that TGU */
    ZV_U16 first_fifo;      /* first interworking host transmit FIFO */
    ZV_U32 hiit;            /* HIIT: bus address, host pointer */
    uintptr_t hiit_host;
    ZV_U32 hiit_control;    /* HIIT control block: bus address, host pointer */
    uintptr_t hiit_control_host;
} ZVI_iw_tx_channels;

/* A member of a statistics bundle (host memory), in channel-handle order. */
typedef struct ZVI_stats_bundle_member {
    ZV_handle channel;
    struct ZVI_stats_bundle_member *next;
} ZVI_stats_bundle_member;

/* A statistics bundle's host entry. */
typedef struct ZVI_stats_bundle_entry {
    ZV_S32 next;                      /* next free index, -1 ends */
    ZVI_stats_bundle_member *members; /* first member node */
    ZV_handle handle;                 /* the bundle's handle while in use, else 0 */
    ZV_U32 group;                     /* the members' port group (the handle keeps its low 4 bits) */
} ZVI_stats_bundle_entry;

/* The statistics-bundle free list: indices 1 to max_stat_bundles. */
typedef struct ZVI_iw_bundle_list {
    ZV_U32 initialised;
    ZV_S32 head; /* -1 when empty */
    ZV_S32 tail;
    ZVI_stats_bundle_entry *entries;
    ZV_U32 count;  /* bundles: entries 1 to count */
} ZVI_iw_bundle_list;

/* A set of user-programmable fields (32 bytes): indices 1 to count. */
typedef struct ZVI_iw_uppt_entry {
    ZV_U32 next;        /* next free entry, 0xFFFF ends */
    ZV_U8 fields;       /* user fields n, 1..8 */
    ZV_U8 offsets[8];   /* bytes from the reference point */
    ZV_U8 sizes[8];     /* 1..4 bytes each */
    ZV_U8 reference;    /* reference point code, 0..3 */
    ZV_U8 reserved[10];
} ZVI_iw_uppt_entry;

typedef struct ZVI_iw_uppt_block {
    ZV_U32 initialised;
    ZV_U16 head; /* 0xFFFF when empty */
    ZV_U16 tail;
    ZV_U16 count;
    ZVI_iw_uppt_entry *entries; /* count + 1 */
} ZVI_iw_uppt_block;

/* A policer's host record. */
typedef struct ZVI_iw_policer {
    ZV_S32 next;        /* next free index, -1 ends */
    ZV_S32 color_table;
    ZV_U32 uses[2];     /* flow-rule and classifier references */
    ZV_U32 cir;
    ZV_U32 eir;
} ZVI_iw_policer;

/* A colour table's free-list node. */
typedef struct ZVI_tcm_table_node {
    ZV_S32 next;
} ZVI_tcm_table_node;

/* One size of colour tables. */
typedef struct ZVI_iw_tcm_tables {
    ZV_U32 ready;
    ZV_S32 head; /* -1 when empty */
    ZV_S32 tail;
    ZV_U32 bus;
    uintptr_t host;
    ZV_U16 count;
    ZVI_tcm_table_node *nodes;
} ZVI_iw_tcm_tables;

/* The interworking policers: limits from init, records from commit. */
typedef struct ZVI_iw_policer_block {
    ZV_U32 initialised; /* 1 after commit */
    ZV_S32 head;        /* -1 when empty */
    ZV_S32 tail;
    ZV_U16 count;       /* P */
    ZVI_iw_policer *policers; /* P + T16 + T64 + 1 */
    ZVI_iw_tcm_tables tables_64;
    ZVI_iw_tcm_tables tables_16;
} ZVI_iw_policer_block;

/* WRED statistics list, built at commit. */
typedef struct ZVI_iw_wred_stat_block {
    ZV_U32 word0;
    ZV_U32 word1;
    ZV_U32 first;           /* bus address of the first entry, 0 without any */
    uintptr_t host_offset;  /* the virtual bus's host offset */
} ZVI_iw_wred_stat_block;

/* A statistics-entry or indirect-action host entry. */
typedef struct ZVI_iw_indexed_entry {
    ZV_U32 word0;
    ZV_S32 next; /* next free index, -1 ends */
    ZV_U32 uses;
    ZV_U32 pending_uses;   /* indirect actions: rules whose pending side names it */
    ZV_handle aggregation; /* indirect actions: forward target (one committed use), or 0 */
    ZV_handle stats;       /* indirect actions: statistics entry (one use), or 0 */
} ZVI_iw_indexed_entry;

/* Flow-rule statistics entries and DFC indirect actions: sized at init,
   their chip table made at commit. */
typedef struct ZVI_iw_indexed_block {
    ZV_S32 head; /* -1 when empty */
    ZV_S32 tail;
    ZV_U16 max;
    ZVI_iw_indexed_entry *entries;
    ZV_U32 bus;             /* the chip table, 0 before commit */
    uintptr_t host_offset;  /* the virtual bus's host offset */
} ZVI_iw_indexed_block;

/* The interworking global information record, made at commit. */
typedef struct ZVI_iw_logging_info {
    ZV_U32 word0;
    ZV_U32 word1;
    ZV_U32 bus;             /* word 0 of the record: the logging word */
    uintptr_t host_offset;
    ZV_U32 word4;
} ZVI_iw_logging_info;

typedef struct ZVI_iw_bridge_time_stamp_info {
    ZV_U32 word0;
    ZV_U8 value;            /* time_stamp_value */
    ZV_U32 bus;             /* word 1 of the record: the time-stamp word */
    uintptr_t host_offset;
    ZV_U8 divider;          /* time_stamp_divider */
} ZVI_iw_bridge_time_stamp_info;

/* The interworking background tasks (resource entry, zvi::slot::IwBackground). */
#define ZVI_IW_BKGND_IW 0x1u   /* the IW background task is requested */
#define ZVI_IW_BKGND_IWGP 0x2u /* the generic-processing background task is requested */

typedef struct ZVI_iw_bkgnd_task {
    ZV_U8 tgu;
    ZV_U16 entries;          /* work-list entries */
    uintptr_t first;         /* host view of the first work-list entry */
    ZV_U8 empty_fifo;
    ZV_U8 work_fifo;
} ZVI_iw_bkgnd_task;

typedef struct ZVI_iw_background_module {
    ZV_U8 flags; /* ZVI_IW_BKGND_* */
    ZVI_iw_bkgnd_task iw;
    ZVI_iw_bkgnd_task iwgp;
} ZVI_iw_background_module;

/* The interworking overflow queue (zvi::slot::IwOverflow). */
typedef struct ZVI_iw_overflow_module {
    ZV_U8 enabled;           /* 0 at init */
    void *qnode;             /* the overflow queue node, NULL at init */
    ZV_U32 ring_bus;         /* its descriptor ring */
    uintptr_t ring_host;
} ZVI_iw_overflow_module;

struct ZVI_iw_gtp_pdcp_group_stats;
struct ZVI_iw_gpmt_block;

/* The chip's interworking global record (resource entry 71): made at system
   init when the context carries an interworking configuration, kept for the
   life of the driver. */
typedef struct ZVI_iw_global_record {
    ZVI_iw_max iw_max;
    uintptr_t iw_bases[ZVI_IW_BASE_WORDS];
    ZVI_iw_mpls_llst iw_mpls_llst;
    ZV_U16 iw_port_tag2h[ZVI_IW_PORT_TAGS];
    ZV_U32 iw_modes;
    ZVI_iw_free_list vpmt_block;
    ZVI_iw_tx_channels iw_tx_channels;
    ZVI_iw_bundle_list bundles;
    ZVI_iw_uppt_block iw_uppt_block;
    ZVI_iw_policer_block iw_policer_block;
    ZVI_iw_pwe3_hash *pwe3_hash; /* the PWE3 egress hash, NULL until made */
    struct ZVI_iw_cesop *cesop[2]; /* the CESoP records, framer interface first; NULL until initialised */
    struct ZVI_iw_itdm_record *itdm; /* the iTDM record, NULL until its feature init */
    ZVI_iw_dscp_list dscp_block;
    ZVI_iw_wred_stat_block wred_stat_block;
    ZVI_iw_indexed_block iw_flow_rule_stat_block;
    ZVI_iw_indexed_block iw_indirect_action_block;
    ZVI_iw_logging_info iw_logging_info;
    ZVI_iw_bridge_time_stamp_info iw_bridge_time_stamp_info;
    struct ZVI_iw_gtp_pdcp_group_stats *gtp_pdcp_group_stats;
    struct ZVI_iw_gpmt_block *iw_gpmt_block;
    void *bpressure;             /* the back-pressure system, NULL until made */
    ZV_U32 tail_words[3];        /* cleared at the end of init */
} ZVI_iw_global_record;

/* IW modes bits. */
#define ZVI_IW_MODE_FIWST 0x1u
#define ZVI_IW_MODE_FR_TX_STATS 0x2u
#define ZVI_IW_MODE_POLICER 0xCu         /* policer_mode << 2 */
#define ZVI_IW_MODE_POLICER_TCM 0x8u
#define ZVI_IW_MODE_FLOW_STAT 0x10u
#define ZVI_IW_MODE_STAT_BUNDLES 0x20u
#define ZVI_IW_MODE_LEARNING 0x180u      /* learning_mode << 7 */
#define ZVI_IW_MODE_ENHANCED_MC_STATS 0x200u
#define ZVI_IW_MODE_DFC_DOUBLE 0x400u
#define ZVI_IW_MODE_MPLS_ROUTING 0x800u
#define ZVI_IW_MODE_PORT_FLOW_EXT 0x1000u
#define ZVI_IW_MODE_PORT_FLOW 0x2000u
#define ZVI_IW_MODE_S_TAG 0x4000u
#define ZVI_IW_MODE_FLOW_RULE_STATS 0x8000u
#define ZVI_IW_MODE_INDIRECT_ACTIONS 0x10000u
#define ZVI_IW_MODE_LOGGING 0x20000u
#define ZVI_IW_MODE_BRIDGE_TIME_STAMP 0x40000u
#define ZVI_IW_MODE_CONGESTION_V1 0x80000u
#define ZVI_IW_MODE_CESOP 0x300000u
#define ZVI_IW_MODE_HIIT 0x400000u

#ifdef __cplusplus
}
#endif

#endif
