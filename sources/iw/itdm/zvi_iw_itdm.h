/*
 * iTDM interworking: the chip's iTDM record, its feature, system, commit,
 * receive thread and events (zvi_iw_itdm.cpp), its two flow-aggregation
 * types (zvi_iw_itdm_agg.cpp) and its flows with the reliable command channel
 * (zvi_iw_itdm_flow.cpp).
 *
 * One record per chip hangs off the chip's interworking global record from
 * the feature init on; the chip tables are laid out by the interworking
 * commit. Every entry runs under the registry lock of the public call that
 * leads here; the event handler runs in the event service's context and only
 * reads.
 */
#ifndef ZVI_IW_ITDM_H
#define ZVI_IW_ITDM_H

#include <stdint.h>

#include "iw/core/zvi_iw_system.h"
#include "zdrv_itdm.h"
#include "zv_types.h"

#define ZVI_ITDM_MAX_FLOWS 512u
#define ZVI_ITDM_LOCATIONS 512u
#define ZVI_ITDM_PORTS 16u
#define ZVI_ITDM_FRAMES 4u
#define ZVI_ITDM_CPTS_PER_FLOW 16u
#define ZVI_ITDM_NONE 0xFFu

/* Chip tables, in the order the commit lays them out. */
enum ZVI_itdm_table_id {
    ZVI_ITDM_TRBD,
    ZVI_ITDM_GTPT,
    ZVI_ITDM_GCPT,
    ZVI_ITDM_QAT,
    ZVI_ITDM_LFCT,
    ZVI_ITDM_MTSM,
    ZVI_ITDM_MPSQ,
    ZVI_ITDM_MIFL,
    ZVI_ITDM_STAT,
    ZVI_ITDM_CMD,
    ZVI_ITDM_ACK,
    ZVI_ITDM_TABLES
};

/* Bytes of one flow's entry in the per-flow tables. */
#define ZVI_ITDM_TRBD_ENTRY 64u
#define ZVI_ITDM_QAT_ENTRY 32u
#define ZVI_ITDM_LFCT_ENTRY 2048u
#define ZVI_ITDM_STAT_ENTRY 32u
#define ZVI_ITDM_CMD_ENTRY 64u
#define ZVI_ITDM_ACK_ENTRY 8u

typedef struct ZVI_itdm_table {
    ZV_U32 bus;     /* chip bus address; 0 until the commit */
    uintptr_t host; /* host view */
} ZVI_itdm_table;

/* One entry of the shared-label (MPSQ) map. */
typedef struct ZVI_itdm_mpsq_entry {
    ZV_U32 in_use;
    ZV_U32 label;
    ZV_U16 flows;
} ZVI_itdm_mpsq_entry;

typedef struct ZVI_itdm_flow_slot {
    ZV_U32 in_use;
    ZV_handle flow;
} ZVI_itdm_flow_slot;

/* Where a flow sits on one TDM port and multiframe. */
typedef struct ZVI_itdm_mapping {
    ZV_U8 rx_cpt; /* the receive CPT's index in its group; ZVI_ITDM_NONE */
    ZV_U8 rx_channels;
    ZV_U8 tx_cpt;
    ZV_U8 tx_channels;
} ZVI_itdm_mapping;

/* A flow, indexed by its slot. */
typedef struct ZVI_itdm_flow {
    ZVI_itdm_mapping map[ZVI_ITDM_PORTS][ZVI_ITDM_FRAMES];
    ZV_handle rx_channels[ZVI_ITDM_LOCATIONS]; /* by location; ZVI_ITDM_FREE_LOCATION */
    ZV_handle tx_channels[ZVI_ITDM_LOCATIONS];
    ZV_U32 context;          /* the application's value for receive events */
    ZV_U32 egress_agg;       /* index of the packet-to-TDM aggregation it joined */
    ZV_U32 bds[4];           /* the four receive descriptors (offsets) */
    uintptr_t bd_host[4];    /* and their host views */
    ZV_handle iw_qnode;      /* the queue node the buffers come from */
    ZV_handle ingress_agg;   /* the TDM-to-packet aggregation that made the flow */
    ZV_handle egress_handle; /* the packet-to-TDM aggregation; 0 until ZV_IwItdmFlowCreate */
    ZV_U16 rx_high_water;
    ZV_U16 rx_cpts[ZVI_ITDM_CPTS_PER_FLOW];
    ZV_U16 rx_cpt_ids;       /* bitmap of the CPT ids in use */
    ZV_U16 tx_cpts[ZVI_ITDM_CPTS_PER_FLOW];
    ZV_U16 tx_cpt_count;
    ZV_U16 rx_channel_count;
    ZV_U16 tx_channel_count;
    ZV_U16 rx_end;
    ZV_U8 rx_cpt_count;
    ZV_U8 tx_cpt_list_length;
    ZV_U32 pending_first_command;
} ZVI_itdm_flow;

#define ZVI_ITDM_FREE_LOCATION 0xFFFFFFFFu

typedef struct ZVI_iw_itdm_record {
    ZVI_itdm_table table[ZVI_ITDM_TABLES];
    ZVI_itdm_mpsq_entry mpsq[ZVI_ITDM_MAX_FLOWS];
    ZVI_itdm_flow_slot slot[ZVI_ITDM_MAX_FLOWS];
    ZVI_itdm_flow flow[ZVI_ITDM_MAX_FLOWS];
    ZV_U32 fifo, fifo_bus, tgu; /* the receive thread's ZMM FIFO, its bus, its TGU */
    ZV_U16 mpsq_high_water, mpsq_in_use;
    ZV_U16 slot_high_water, slots_in_use;
    ZV_U16 egress_aggs;         /* packet-to-TDM aggregations */
    ZV_U16 egress_flows;        /* flows attached by ZV_IwItdmFlowCreate */
    ZV_U8 buffer_gap;
    ZV_U8 devices;              /* committed iTDM devices */
    ZV_feature_iw_itdm feature;
    ZVI_iw_system_entry system; /* the chip's one iTDM system */
} ZVI_iw_itdm_record;

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_alloc_context;
struct ZVI_event_roles;
struct ZVI_iw_system_type_ops;
struct ZVI_flow_agg_type_ops;

/* The chip's iTDM record; NULL without the interworking global record or
   before the feature init. Takes no lock. */
ZVI_iw_itdm_record *ZVI_RegistryIwItdmGet(ZV_U32 chip);
ZV_U32 ZVI_ItdmInitialized(ZV_U32 chip);

/* ZV_FeatureInit type 28 (chip in bits 18-19 of chip_word). */
ZV_status ZVI_IwItdmInit(ZV_U32 chip_word, const ZV_feature_iw_itdm *feature);
/* System type 13; NULL for other types. */
const struct ZVI_iw_system_type_ops *ZVI_IwItdmSystemType(ZV_U32 type);
/* The interworking commit's iTDM step: ZV_OK without iTDM. */
ZV_status ZVI_IwItdmCommit(ZV_U32 chip);
/* Resource allocation: the receive thread's ZMM FIFO, then its TGU (phase 0
   reserves, phase 1 programs). Nothing without iTDM. */
ZV_status ZVI_FifoAllocItdm(struct ZVI_alloc_context *a);
ZV_status ZVI_TguAllocItdm(struct ZVI_alloc_context *a, ZV_U32 phase);
/* Event class 29: 1 when the chip runs iTDM (the callbacks it named were
   called), 0 otherwise. */
ZV_U32 ZVI_ItdmDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 serial,
                             const struct ZVI_event_roles *roles);

/* Aggregation types 13 and 14; NULL for others. */
const struct ZVI_flow_agg_type_ops *ZVI_IwItdmFlowAggType(ZV_U32 type);
/* ZV_IwFlowStatistics (reset 0) and ZV_IwFlowStatisticsReset (reset 1) of
   types 5, 6 and 7; NULL for other types. */
typedef ZV_status (*ZVI_itdm_stats_fn)(ZV_handle handle, void *stats);
ZVI_itdm_stats_fn ZVI_IwItdmFlowStatistics(ZV_U32 type, ZV_U32 reset);

/* Flow-slot bookkeeping shared by the aggregation and flow files. */
ZV_status ZVI_IwItdmFlowHandleGet(ZVI_iw_itdm_record *r, ZV_U32 chip, ZV_handle *flow);
ZV_status ZVI_IwItdmFlowHandlePut(ZVI_iw_itdm_record *r, ZV_handle flow);
/* The flow of a flow handle (class 39, subtype 14, in use); NULL otherwise. */
ZVI_itdm_flow *ZVI_IwItdmFlowOf(ZVI_iw_itdm_record *r, ZV_handle flow);

/* Counter extension of the statistics records: a 16- or 32-bit chip counter
   into a {high, low} pair. */
void ZVI_ItdmExtend16(ZV_U32 *pair, ZV_U32 chip_value);
void ZVI_ItdmExtend32(ZV_U32 *pair, ZV_U32 chip_value);

#ifdef __cplusplus
}
#endif

#endif
