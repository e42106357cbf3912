/*
 * Generic (type 27) and internal-switching (type 35) flow aggregations,
 * created with ZV_IwFlowAggregationCreate.
 *
 * A generic aggregation sends frames to a transmit channel, an FMU layer-2
 * group or a PCE object, optionally through a v2 policer, a PECS of the
 * generic processing engine with per-flow information (zdrv_gpe.h) and a
 * generic priority mapping table (zdrv_iw_gpmt.h). An internal-switching
 * aggregation names an internal-switch Ethernet channel and cannot be
 * modified. ZV_IwFlowStatistics type 13 reads a generic aggregation's
 * counters into a ZV_iw_generic_flow_stats.
 */
#ifndef ZDRV_IW_GENERIC_AGG_H
#define ZDRV_IW_GENERIC_AGG_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Command bits of a generic modify, beyond the common tag (0x1), MTU (0x40),
   txfunc (0x200000) and input port (0x2000000). */
#define ZV_IW_GENERIC_CMD_RFCS 0x2u
#define ZV_IW_GENERIC_CMD_MODES 0x8u
#define ZV_IW_GENERIC_CMD_POLICER 0x8000000u
#define ZV_IW_GENERIC_CMD_PECS 0x10000000u
#define ZV_IW_GENERIC_CMD_GLOBAL_INFO 0x20000000u
#define ZV_IW_GENERIC_CMD_GPMT 0x80000000u

#define ZV_IW_GENERIC_FLOW_INFO_MAX 100u /* 36 in the FIWT entry, the rest in its extension */

typedef struct ZV_iw_agg_generic {
    ZV_U32 tag;
    ZV_handle txfunc;          /* transmit channel (class 2), FMU layer-2 group (42/3) or PCE object (47/9) */
    ZV_handle iw_port;         /* input interworking port (class 18) or 0 */
    ZV_U8 rfcs;                /* 0 or 1 */
    ZV_U8 interruptqueue;      /* 0-3 */
    ZV_U8 err_pkt_mode;        /* 0 or 1 */
    ZV_U8 intmode;             /* 0 or 1 */
    ZV_U8 statmode;            /* 0 or 1 */
    ZV_U8 timestamp_mode;      /* must be 0 */
    ZV_U16 mtu;
    ZV_U32 pool_selector;      /* must be 0 */
    ZV_handle policer;         /* v2 policer (class 36, subtype 4) or 0 */
    ZV_handle pecs;            /* PECS handle or 0 */
    void *pecs_flow_info;      /* the PECS' per-flow parameters, or NULL */
    ZV_handle pecs_global_info; /* PECS global-information handle or 0 */
    ZV_handle gpmt;            /* GPMT handle or 0 */
} ZV_iw_agg_generic;

typedef struct ZV_iw_agg_intsw {
    ZV_U32 tag;
    ZV_handle txfunc;          /* an internal-switch Ethernet transmit channel */
    ZV_U32 reserved;           /* not read */
    ZV_U32 intsw_reserved;     /* must be 0 */
} ZV_iw_agg_intsw;

/* Running totals of a generic aggregation's thirteen counters, each as two
   halves, high first. */
typedef struct ZV_iw_generic_flow_stats {
    ZV_U32 counter[13][2];
} ZV_iw_generic_flow_stats;

#ifdef __cplusplus
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_iw_agg_generic) == 44, "ZV_iw_agg_generic on a 32-bit host");
#endif
static_assert(sizeof(ZV_iw_agg_intsw) == 16, "ZV_iw_agg_intsw");
static_assert(sizeof(ZV_iw_generic_flow_stats) == 104, "ZV_iw_generic_flow_stats");
#endif

#ifdef __cplusplus
}
#endif

#endif
