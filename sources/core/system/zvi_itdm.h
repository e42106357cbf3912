/*
 * The chip's iTDM record as the iTDM channels and devices of the transparent
 * row read and change it: the chip tables, the flows with their channel
 * tables and CPT bookkeeping, the feature. The PWE3 row owns the record (its
 * interworking part adds the iTDM system) and hands it out through
 * `services.itdm_record`; the transparent row serves the channel update the
 * iTDM bindings make (`services.itdm_channel_update`). Everything runs under
 * the registry lock of the public call.
 */
#ifndef ZVI_ITDM_H
#define ZVI_ITDM_H

#include <stdint.h>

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
    uintptr_t ingress_fiwt;  /* host address of that aggregation's chip entry */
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
    ZV_U8 chain_dropped;     /* a delete met a broken queued chain: the next one leaves it */
} ZVI_itdm_flow;

#define ZVI_ITDM_FREE_LOCATION 0xFFFFFFFFu

typedef struct ZVI_itdm_core {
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
} ZVI_itdm_core;

#endif
