/*
 * MPLS interworking: MPLS systems (interworking system type 3) and the MPLS
 * part of a routing system, their label tables, MPLS flows (flow type 3),
 * MPLS flow aggregations (type 3), the MPLS receive binding and the MPLS
 * feature (ZV_FeatureInit type 3).
 *
 * The firmware looks the top label up in the system's label table: 1024
 * descriptors, one per value of label bits 10-19, each naming a block of
 * label entries for the range of bits 0-9 it covers. The table is laid out at
 * the first build from the system's label ranges and its flows; a flow's
 * label must lie in a range (or be the label of a flow present at the build).
 */
#ifndef ZDRV_IW_MPLS_H
#define ZDRV_IW_MPLS_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_MPLS_LABEL_MAX 0xFFFFFu       /* labels are 20 bits */
#define ZV_MPLS_LABEL_RANGE_END 0xFFFFFFFFu /* last_label of the entry that ends a range list */

typedef struct ZV_mpls_label_range {
    ZV_U32 first_label;
    ZV_U32 last_label;
} ZV_mpls_label_range;

/* ZV_IwSystemCreate (chip, 3, config). */
typedef struct ZV_iw_sys_mpls {
    ZV_U16 max_flows;
    ZV_U8 buffer_gap;
    ZV_U32 label_mode;                 /* only 0 */
    ZV_mpls_label_range *label_ranges; /* ends with an entry whose last_label is ZV_MPLS_LABEL_RANGE_END */
} ZV_iw_sys_mpls;

/* The MPLS part of a routing system (ZV_iw_sys_routing.mpls_sys_info). */
typedef struct ZV_iw_mpls_sys_info {
    ZV_U16 max_flows;
    ZV_mpls_label_range *label_ranges;
} ZV_iw_mpls_sys_info;

/* Flow type 3. Command bits of a modify. */
#define ZV_MPLS_CMD_AGGREGATION 0x1u
#define ZV_MPLS_CMD_LABEL 0x2u
#define ZV_MPLS_CMD_DISCARD 0x8u
#define ZV_MPLS_CMD_MODE 0x20u

typedef struct ZV_flow_mpls {
    ZV_U32 flow_agg;   /* class 13 */
    ZV_U16 mode_value; /* its low byte is kept */
    ZV_U32 label;
    ZV_U8 discard;     /* non-zero: the label's packets are discarded */
} ZV_flow_mpls;

/* MPLS flow aggregation (type 3). */
typedef struct ZV_iw_agg_mpls {
    ZV_U32 tag;
    ZV_U32 txfunc;
    ZV_U32 iw_port;
    ZV_U8 interruptqueue;
    ZV_U8 intmode;
    ZV_U8 statmode;
    ZV_U8 timestamp_mode;
    ZV_U8 ov_pool_mode;
    ZV_U8 err_pkt_mode;
    ZV_U16 mtu;
    ZV_U32 fbp_drop_threshold;
    ZV_U32 pool_selector;
    ZV_U8 exclusive_flag; /* 0 with label_flag */
    ZV_U8 edge_mode;      /* 1: operation 2 and FIWT bit 19; 2: FIWT bit 18 */
    ZV_U8 edge_byte;      /* FIWT word 20 top byte with edge_mode 1 */
    ZV_U8 label_flag;     /* bit 0: FIWT bit 8 */
    ZV_U8 operation;      /* 1: bit 6, 2: bit 7, 3: bit 4, others bit 5 */
    ZV_U8 header_length;  /* 4 or more with operation 1 or 3 or edge_mode 2 */
    ZV_U8 pop_value;      /* FIWT word 20 bits 16-23; non-zero with operation 2 or 3 or edge_mode 1 */
    ZV_U8 flag_20;
    ZV_U8 flag_23;
    ZV_U32 host_value;    /* kept in the host entry */
    ZV_U8 flag_22;
    ZV_U8 header[36];     /* FIWT bytes 28-63: the label stack and header put in front */
} ZV_iw_agg_mpls;

/* ZV_FeatureInit (aggregation, 3, record): the 4-byte header of an MPLS
   aggregation's CPP. */
typedef struct ZV_iw_mpls_cpp {
    ZV_U8 enable; /* 1 adds it, 0 removes it */
} ZV_iw_mpls_cpp;

/* ZV_IwRxBindingCreate on an MPLS system. */
typedef struct ZV_rx_binding_mpls {
    ZV_U8 encap_mode;     /* 0-5 on channels below subtype 21; 8 sets bit 12 */
    ZV_U32 l3_protocol;   /* 4 or 8 with modes 0, 2 and 4 */
    ZV_U16 binding_value;
} ZV_rx_binding_mpls;

#ifdef __cplusplus
static_assert(sizeof(ZV_mpls_label_range) == 8, "ZV_mpls_label_range");
static_assert(sizeof(ZV_flow_mpls) == 16, "ZV_flow_mpls");
static_assert(sizeof(ZV_rx_binding_mpls) == 12, "ZV_rx_binding_mpls");
static_assert(sizeof(ZV_iw_agg_mpls) == 84, "ZV_iw_agg_mpls");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_iw_sys_mpls) == 12, "ZV_iw_sys_mpls on a 32-bit host");
#endif
}
#endif

#endif
