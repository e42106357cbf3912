/*
 * The interworking module: the chip's interworking global record (resource
 * entry 71, zvi::slot::IwGlobal; its get answers ZV_ERR_IW_GLOBAL_UNDEFINED
 * while the chip has none). Other modules reach its blocks through the
 * accessors of iw/core/zvi_registry_iw.h.
 *
 * Declared so far: the limits, the base block, the MPLS label lists, the
 * port-tag table, the modes word, the VLAN priority-map free list, the host
 * transmit-channel block and the PWE3 egress hash; the interworking module
 * completes the record. Host pointers are uintptr_t.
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

/* The interworking limits. */
typedef struct ZVI_iw_max {
    ZV_U16 max_aggs;
    ZV_U32 max_ext_aggs;
    ZV_U16 routing_systems;
    ZV_U16 bridging_systems;
    ZV_U16 switching_systems;
    ZV_U16 mpls_systems;
    ZV_U16 vlan_priority_maps;
    ZV_U16 nat_systems;
    ZV_U16 lpm_bridging_limit;
    ZV_U32 lpm_dfc_size;
    ZV_U16 iw_ports;
    ZV_U8 dscp_maps;
    ZV_U32 max_wred_stats;
    ZV_U16 uppt_entries;
    ZV_U32 lpm_ipv4_size;
    ZV_U32 lpm_ipv6_size;
} ZVI_iw_max;

typedef struct ZVI_iw_mpls_llst {
    ZV_U32 lists;
    ZV_U32 list_words;
    ZVI_linked_pool pool;
} ZVI_iw_mpls_llst;

typedef struct ZVI_iw_free_list {
    ZV_U32 word0;
    ZV_U32 word1;
    ZV_U32 head;
    ZV_U32 tail;
    void *entries;
} ZVI_iw_free_list;

/* The interworking host transmit channels. */
typedef struct ZVI_iw_tx_channels {
    ZV_U32 word0;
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

typedef struct ZVI_iw_global_record {
    ZVI_iw_max iw_max;
    uintptr_t iw_bases[ZVI_IW_BASE_WORDS];
    ZVI_iw_mpls_llst iw_mpls_llst;
    ZV_U16 iw_port_tag2h[ZVI_IW_PORT_TAGS];
    ZV_U32 iw_modes;
    ZVI_iw_free_list vpmt_block;
    ZVI_iw_tx_channels iw_tx_channels;
    ZVI_iw_pwe3_hash *pwe3_hash; /* the PWE3 egress hash, NULL until made */
} ZVI_iw_global_record;

#ifdef __cplusplus
}
#endif

#endif
