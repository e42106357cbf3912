/*
 * Bridging and MPLS layer-2 flow aggregations, the bridging receive binding
 * record and VLAN priority maps.
 *
 * Aggregations of types 1 (host termination of a bridging system), 2
 * (bridging output) and 24 (MPLS layer 2) are created with
 * ZV_IwFlowAggregationCreate (zdrv_iw_flow_agg.h) from the records below and
 * changed with ZV_IwFlowAggregationModify, whose binding command is the
 * bridging mask (ZV_IW_BRIDGING_MASK_*). The application clears a record
 * before filling it.
 *
 * Record layouts are fixed: byte positions of the 32-bit target are
 * asserted below (records holding pointers are larger on a 64-bit host).
 */
#ifndef ZDRV_IW_BRIDGING_H
#define ZDRV_IW_BRIDGING_H

#include <stddef.h>
#include <stdint.h>

#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_priority_map.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* VLAN tag mode bits (ZV_iw_agg_bridging::vlan_tag_mode). */
#define ZV_IW_VLAN_TAG_MODE_STRIP 0x01u      /* word 2 bit 19 */
#define ZV_IW_VLAN_TAG_MODE_REPLACE 0x02u    /* word 2 bit 30 */
#define ZV_IW_VLAN_TAG_MODE_REPLACE_PRI 0x04u /* word 2 bits 30 and 29 */
#define ZV_IW_VLAN_TAG_MODE_ADD 0x08u        /* external tag: first VLAN tag, no internal prefix room */
#define ZV_IW_VLAN_TAG_MODE_EXTRACT 0x10u    /* alone: header extraction of the tag */
#define ZV_IW_VLAN_TAG_MODE_STRIP_B 0x20u    /* word 2 bit 19 and byte 14 bit 4 */
#define ZV_IW_VLAN_TAG_MODE_ADD_SECOND 0x40u /* second VLAN tag, no internal prefix room */

/* MAC replacement bits (ZV_iw_agg_bridging::mac_replacement). */
#define ZV_IW_MAC_REPLACE_SOURCE 0x01u
#define ZV_IW_MAC_REPLACE_DESTINATION 0x02u
#define ZV_IW_MAC_INSERT_UNDER_HEADER 0x04u

/* Bridging mask: the binding command of a bridging modify. */
#define ZV_IW_BRIDGING_MASK_EXTRACTION 0x01u   /* header extraction word */
#define ZV_IW_BRIDGING_MASK_LENGTH_UPDATE 0x02u /* length update mode */
#define ZV_IW_BRIDGING_MASK_IPV4_OFFSET 0x04u  /* IPv4 header offset */
#define ZV_IW_BRIDGING_MASK_FIRST_VLAN 0x08u
#define ZV_IW_BRIDGING_MASK_SECOND_VLAN 0x10u
#define ZV_IW_BRIDGING_MASK_PREFIX_REMARK 0x20u
#define ZV_IW_BRIDGING_MASK_MARKER 0x40u

/* Bridging-specific command bits of ZV_IwFlowAggregationModify (besides
   the common ones of zdrv_iw_flow_agg.h). */
#define ZV_IW_BRIDGING_CMD_EXTRACTION_ALLOWED 0x2u
#define ZV_IW_BRIDGING_CMD_TIME_STAMP 0x8u
#define ZV_IW_BRIDGING_CMD_MAC_REPLACEMENT 0x20000u
#define ZV_IW_BRIDGING_CMD_POLICING 0x400000u
#define ZV_IW_BRIDGING_CMD_OUTPUT_VLAN_PRIORITY 0x800000u
#define ZV_IW_BRIDGING_CMD_OUTPUT_VLAN_ID 0x1000000u
#define ZV_IW_BRIDGING_CMD_VLAN_TAG_MODE 0x4000000u
#define ZV_IW_BRIDGING_CMD_PRIORITY_MODE 0x8000000u
#define ZV_IW_BRIDGING_CMD_OUTPUT_VLAN 0x10000000u
#define ZV_IW_BRIDGING_CMD_BYTE15 0x20000000u
#define ZV_IW_BRIDGING_CMD_PRIORITY_REMARK 0x40000000u
#define ZV_IW_BRIDGING_CMD_SECOND_REMARK 0x80000000u

#define ZV_IW_BRIDGING_PREFIX_MAX 64u
#define ZV_IW_BRIDGING_NO_IW_PORT 0xFFFFFFFEu /* MPLS layer 2: no input port */

/* Bridging aggregation (types 1 and 2), 188 bytes on the 32-bit target. */
typedef struct ZV_iw_agg_bridging {
    ZV_U32 tag;                 /* 0 */
    ZV_U32 txfunc;              /* 4: output; a transmit channel or system sets word 2 bit 10 */
    ZV_U32 iw_port;             /* 8: input bridge port (class 18) */
    ZV_U8 extraction_allowed;   /* 12: bit 0; header extraction needs 1 */
    ZV_U8 header_insertion;     /* 13: non-zero: the frame gets the prefix */
    ZV_U8 interruptqueue;       /* 14 */
    ZV_U8 err_pkt_mode;         /* 15 */
    ZV_U32 vlan_tag_mode;       /* 16: ZV_IW_VLAN_TAG_MODE_* */
    ZV_U32 fbp_drop_threshold;  /* 20 */
    ZV_U8 time_stamp;           /* 24: 2 time-stamped output */
    ZV_U8 intmode;              /* 25 */
    ZV_U8 statmode;             /* 26 */
    ZV_U8 timestamp_mode;       /* 27 */
    ZV_U32 user_info;           /* 28: kept in the host entry */
    ZV_U8 priority_mode;        /* 32: bits 1-0 */
    ZV_U8 ov_pool_mode;         /* 33 */
    ZV_U16 output_vlan;         /* 34: FIWT u16 at 62 */
    ZV_U32 byte15_value;        /* 36: low byte to FIWT byte 15 */
    ZV_U16 mtu;                 /* 40 */
    ZV_U8 prefix_length;        /* 42: at most 64 */
    ZV_U8 prefix[ZV_IW_BRIDGING_PREFIX_MAX]; /* 43 */
    ZV_U8 policer_enable;       /* 107: 1 private policer, 2 the policer of `policer` */
    ZV_U32 pool_selector;       /* 108: 0 first pool, 1 second pool */
    const ZV_U32 *extension;    /* 112: non-null: three words for the extension table */
    const struct ZV_policer_v1 *policer_config;  /* 116: with policer_enable 1 */
    const ZV_iw_flow_agg_cong_thresh_param *cong_thresh; /* 120: with cong_thresh_mode 1 */
    ZV_U8 policing_action;      /* 124: 0, 1, 2, 4 or 8 */
    ZV_U8 cong_thresh_mode;     /* 125 */
    ZV_U8 reserved_index;       /* 126: 0 from the pool, 5-10 that reserved index */
    ZV_U8 unused_127;
    ZV_U16 policing_value;      /* 128: FIWT u16 at 6 for actions 1 and 8 */
    ZV_U16 unused_130;
    ZV_U8 priority_remark;      /* 132: 1 with command bit 30 */
    ZV_U8 priority_remark_value; /* 133 */
    ZV_U8 second_remark;        /* 134: 1 with command bit 31 */
    ZV_U8 second_remark_value;  /* 135 */
    ZV_U8 unused_136;
    ZV_U8 host_bytes[2];        /* 137: kept in the host entry */
    ZV_U8 mac_replacement;      /* 139: ZV_IW_MAC_* */
    ZV_U8 destination_mac[6];   /* 140 */
    ZV_U8 source_mac[6];        /* 146 */
    ZV_U8 fiwt_option;          /* 152: 1 (creation only) word 2 bit 22 */
    ZV_U8 unused_153[3];
    ZV_U32 extraction;          /* 156: header extraction word */
    ZV_U32 policer;             /* 160: policer handle with policer_enable 2 */
    ZV_U8 byte61_mode;          /* 164: 0-3 */
    ZV_U8 prefix_remark_offset; /* 165: offset into the prefix */
    ZV_U8 prefix_remark_count;  /* 166: 0 no prefix remarking, else 1 (the offset above) */
    ZV_U8 unused_167[3];
    ZV_U8 remark_vlan;          /* 170: 1 FIWT byte 61 bit 5 */
    ZV_U8 remark_dscp;          /* 171: 1 FIWT byte 61 bit 7 */
    ZV_U16 first_vlan_tag;      /* 172: with VLAN tag mode bit 3 */
    ZV_U16 second_vlan_tag;     /* 174: with VLAN tag mode bit 6 */
    ZV_U8 length_update_mode;   /* 176: 0 none, 3 IPv4 header update */
    ZV_U8 ipv4_offset;          /* 177: the IPv4 header's offset in the prefix */
    ZV_U8 marker;               /* 178: bit 0 with firmware feature 163 */
    ZV_U8 marker_value;         /* 179 */
    ZV_U8 propagate;            /* 180: 1 needs the propagated-parameter area */
    ZV_U8 word5_option;         /* 181: 1 (creation only) word 5 bit 31 */
    ZV_U8 oam_mode;             /* 182: 0, 1 or 2 with firmware feature 247 */
    ZV_U8 oam_flag;             /* 183 */
    ZV_U8 oam_value;            /* 184 */
    ZV_U8 unused_185[3];
} ZV_iw_agg_bridging;

/* MPLS layer-2 aggregation flags (ZV_iw_agg_mpls_l2::operations). */
#define ZV_IW_MPLS_L2_PUSH 0x1u
#define ZV_IW_MPLS_L2_POP 0x2u
#define ZV_IW_MPLS_L2_SWAP 0x4u
#define ZV_IW_MPLS_L2_SWAP_IMPLICIT_NULL 0x8u
#define ZV_IW_MPLS_L2_LABELS 5u
#define ZV_IW_MPLS_L2_HEADER_MAX 64u

/* MPLS layer-2 aggregation (type 24), 148 bytes. */
typedef struct ZV_iw_agg_mpls_l2 {
    ZV_U32 tag;                 /* 0 */
    ZV_U32 txfunc;              /* 4 */
    ZV_U32 iw_port;             /* 8: class 18, or ZV_IW_BRIDGING_NO_IW_PORT */
    ZV_U8 interruptqueue;       /* 12 */
    ZV_U8 err_pkt_mode;         /* 13 */
    ZV_U8 intmode;              /* 14 */
    ZV_U8 statmode;             /* 15 */
    ZV_U32 fbp_drop_threshold;  /* 16 */
    ZV_U16 mtu;                 /* 20 */
    ZV_U8 timestamp_mode;       /* 22 */
    ZV_U8 ov_pool_mode;         /* 23 */
    ZV_U32 user_info;           /* 24: kept in the host entry */
    ZV_U8 policer_enable;       /* 28: 0 or 2 (the policer of `policer`) */
    ZV_U8 prefix_mode;          /* 29 */
    ZV_U8 fiwt_option;          /* 30: 1 word 2 bit 22 */
    ZV_U8 pool_selector;        /* 31: 0 first pool, 1 second pool */
    ZV_U32 policer;             /* 32: class 36 subtype 1, or 0 */
    ZV_U8 header_present;       /* 36: word 2 bit 21 */
    ZV_U8 header_length;        /* 37 */
    ZV_U8 header[ZV_IW_MPLS_L2_HEADER_MAX]; /* 38 */
    ZV_U8 unused_102[2];
    ZV_U32 operations;          /* 104: ZV_IW_MPLS_L2_* */
    ZV_U8 push_count;           /* 108: labels pushed, 1-5 with ZV_IW_MPLS_L2_PUSH */
    ZV_U8 pop_count;            /* 109: at most 5 */
    ZV_U8 unused_110[2];
    ZV_U32 swap_label;          /* 112 */
    ZV_U32 labels[ZV_IW_MPLS_L2_LABELS]; /* 116: label stack entries pushed, first outermost */
    ZV_U8 fiwt_option_b;        /* 136: 1 word 2 bit 20 */
    ZV_U8 unused_137[3];
    ZV_U32 flags;               /* 140: bit 0 word 2 bit 23, bit 1 bit 29, bit 2 bit 28 */
    ZV_U8 prefix_remark_offset; /* 144 */
    ZV_U8 prefix_remark_count;  /* 145: 0 none, else 1 */
    ZV_U8 unused_146[2];
} ZV_iw_agg_mpls_l2;

/* Bridging receive binding (ZV_IwRxBindingCreate/Modify to a bridging
   system), 16 bytes. */
typedef struct ZV_rx_binding_bridging {
    ZV_U8 encapsulation_mode;   /* 0-5 (odd: encapsulated); channel subtype 21: 64 */
    ZV_U16 mru;                 /* L2IWT u16 8 */
    ZV_U8 priority;             /* channel subtypes 5 and 21 */
    ZV_U32 input_bport;         /* input bridge port (class 18) */
    ZV_U32 pce_interface;       /* 0: none */
} ZV_rx_binding_bridging;

#ifdef __cplusplus
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_iw_agg_bridging) == 188, "ZV_iw_agg_bridging on a 32-bit host");
static_assert(offsetof(ZV_iw_agg_bridging, policing_action) == 124);
static_assert(offsetof(ZV_iw_agg_bridging, extraction) == 156);
#endif
static_assert(offsetof(ZV_iw_agg_bridging, prefix) == 43);
static_assert(offsetof(ZV_iw_agg_bridging, policer_enable) == 107);
static_assert(offsetof(ZV_iw_agg_bridging, pool_selector) == 108);
static_assert(sizeof(ZV_iw_agg_mpls_l2) == 148, "ZV_iw_agg_mpls_l2");
static_assert(offsetof(ZV_iw_agg_mpls_l2, labels) == 116 && offsetof(ZV_iw_agg_mpls_l2, flags) == 140);
static_assert(sizeof(ZV_rx_binding_bridging) == 16, "ZV_rx_binding_bridging");
static_assert(offsetof(ZV_rx_binding_bridging, input_bport) == 8);
#endif

/* VLAN priority maps (class 40, subtype 2): handle 0xA0200000 | chip << 18
   | index. Each map's 16 entries come from the 8 records given twice. */

/* @return the map's handle
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before driver initialisation,
           ZV_ERR_ZELVANE_UNINITIALIZED for a chip not initialised,
           ZV_ERR_IW_GLOBAL_UNDEFINED without interworking,
           ZV_ERR_CONFIG without records, ZV_ERR_NO_FREE_VPMT when full */
ZV_handle ZV_IwVlanPriorityMapCreate(ZV_U32 unused, ZV_U32 chip, const ZV_priority_vpmt_entry *records);
/* Rewrites all 16 entries.
   @return ZV_ERR_HANDLE for a handle that is not a created VLAN map of
           subtype 2, ZV_ERR_CONFIG without records */
ZV_status ZV_IwVlanPriorityMapModify(ZV_handle map, ZV_U32 mode, const ZV_priority_vpmt_entry *records);
/* Resets the 16 entries to {4, 0}; the index is reused after every other
   free index.
   @return the handle on success
   @return ZV_ERR_HANDLE as for modify */
ZV_status ZV_IwVlanPriorityMapDelete(ZV_handle map);

#ifdef __cplusplus
}
#endif

/* Listing the forwarding table, member sets, learning and aging. */
#include "zdrv_iw_fdb.h"

#endif
