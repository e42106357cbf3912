/*
 * The set-up steps of the interworking sub-modules that the global
 * initialisation and the commit run: aggregation pools and the deny
 * aggregation, the interworking-port list, the DFC and MFC records, the
 * UPPT list, the policers, the LPM tables, the flow-rule statistics and
 * indirect-action tables, the v1 congestion table and the learning table.
 *
 * All run under the registry lock their caller holds. Host records made
 * here are given back by ZVI_IwInitPartsRelease / ZVI_IwClassifierRecordsRelease
 * at driver release; chip memory stays with its banks.
 */
#ifndef ZVI_IW_INIT_PARTS_H
#define ZVI_IW_INIT_PARTS_H

#include <stdint.h>

#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_port.h"
#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_DENY_AGGREGATION 15u
#define ZVI_FIWT_ENTRY 64u
#define ZVI_IW_UPPT_MAX 256u
#define ZVI_IW_UPPT_NAMED 255u /* the largest index a DFCT parameter byte names */
#define ZVI_IW_PORT_STATS_ENTRY 96u
#define ZVI_IW_PORT_COUNTER_ENTRY 32u
#define ZVI_IW_LPM_MAX_TABLES 256u
#define ZVI_CONG_V1_PROFILES 2048u
#define ZVI_CONG_V1_TABLE 16384u

/* The chip's DFC record: the DFCT areas of routing/NAT and bridging systems. */
typedef struct ZVI_dfc_module {
    ZV_U32 routing_bus;
    ZV_U32 routing_host;  /* host address (32 bits kept, as the chip's DFC words) */
    ZV_U32 bridging_bus;
    ZV_U32 bridging_host;
    uintptr_t routing_host_ptr;  /* the same host addresses at host width */
    uintptr_t bridging_host_ptr;
} ZVI_dfc_module;

/* The chip's MFC record. */
typedef struct ZVI_mfc_module {
    ZV_U32 word0;
    ZV_U32 mfcpt_bus;
    uintptr_t mfcpt_host;
    void *build_area;          /* 20,971,520 bytes of host memory, or NULL */
    ZVI_linked_pool pool;      /* 128 blocks of 163,840 bytes when there is no build area */
    ZV_U16 *routing_active;
    ZV_U16 *bridging_active;
} ZVI_mfc_module;

/* The chip's LPM tables (LPM-DFC) and their free list; index 0 never given. */
typedef struct ZVI_lpm_table_record {
    ZV_U32 word0;
    ZV_U32 flags;               /* bit 1: created */
    ZV_S32 next;                /* not used: the free list links are the classifier's */
    ZV_U32 dfc_users;           /* non-zero while a class filter uses the table */
    ZV_U32 default_aggregation;
    ZV_U32 flows;               /* prefix flows of the table */
    ZV_U8 api_created;          /* 1: made by ZV_IwLpmTableCreate (refuses generic aggregations) */
} ZVI_lpm_table_record;

typedef struct ZVI_classifier {
    ZV_U32 initialised;
    ZV_S32 head; /* -1 when empty */
    ZV_S32 tail;
    ZV_U32 count;
    ZVI_lpm_table_record *tables;
    ZV_S32 *links;             /* next free index per index, -1 ends */
    ZV_U32 flows;              /* LPM-DFC flows the tables share */
    struct ZVI_lpm_flow_block *lpm_flows; /* their records (iw/classifier/zvi_iw_lpm.h) */
} ZVI_classifier;

/* Makes an aggregation pool of `count` entries with indices first .. count - 1
   free in order; count 0 leaves the pool absent.
   @return ZV_ERR_FIWT_REG_ALLOC_FAILED */
ZV_status ZVI_IwFiwtInitialize(ZVI_flow_agg_pool *pool, ZV_U32 count, ZV_U32 first);

/* FIWT entry 15 cleared with its FBP drop threshold 0xFFFF (a disabled
   entry that drops). @return ZV_ERR_IW_GLOBAL_UNDEFINED without a FIWT */
ZV_status ZVI_IwDenyFlowAggregationCreate(ZV_U32 chip);

/* The chip's interworking-port list (indices 1 .. count - 1 free) and its
   statistics, counter and extension tables.
   @return ZV_ERR_BPORT_REG_ALLOC_FAILED, ZV_ERR_IW_PORT_STATISTICS_ALLOCATION,
           ZV_ERR_IW_PORT_EXT_ALLOCATION */
ZV_status ZVI_IwPortInitialize(ZV_U32 chip, ZV_U32 count);

/* The chip's DFC / MFC record. @return ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_DfcAllocate(ZV_U32 chip);
ZV_status ZVI_MfcAllocate(ZV_U32 chip);

/* The UPPT free list of count entries (indices 1 .. count).
   @return ZV_INVALID_IW_PROGRAMMABLE_FILTERS_EXCEEDED above 256
   @return ZV_ERR_IW_GLOBAL_UNDEFINED, ZV_ERR_UPPT_REG_ALLOC_FAILED */
ZV_status ZVI_IwUpptInitialize(ZV_U32 chip, ZV_U32 count);

/* The policer limits from the configuration and the policer modes bits.
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE for a policer count without
           firmware feature 42 */
ZV_status ZVI_IwPolicerInitialize(ZV_U32 chip, ZVI_iw_global_record *record, const ZV_iw_global *config);

/* The policer records and, with policers enabled, their chip areas on
   virtual bus 23 (TA 221). Nothing without the record.
   @return ZV_ERR_IW_POLICER_REG_ALLOC_FAILED, ZV_ERR_IW_POLICER_ALLOCATION */
ZV_status ZVI_IwPolicerCommit(ZV_U32 chip);

/* The LPM table records: `reserved` (routing systems, counted only with an
   IPv4 LPM mode) + `tables`, with `flows` LPM-DFC flows.
   @return ZV_ERR_IW_LPM_ALLOCATION */
ZV_status ZVI_IwLpmInitialize(ZV_U32 chip, ZV_U32 reserved, ZV_U32 tables, ZV_U32 flows, ZV_U32 options);

/* Flow-rule statistics and DFC indirect actions: sized at init (entries
   0 .. max - 1 free, only with their modes bit), their chip tables at commit
   (virtual bus 25, TA 217; virtual bus 21, TA 224).
   @return ZV_ERR_ILLEGAL_MAX_FLOW_RULE_STAT for a maximum with bit 15
   @return ZV_ERR_IW_FLOW_RULE_STAT_ALLOCATION / ZV_ERR_IW_INDIRECT_ACTION_ALLOCATION */
ZV_status ZVI_IwFlowRuleStatInitialize(ZVI_iw_global_record *record, ZV_U32 max, ZV_U32 modes);
ZV_status ZVI_IwFlowRuleStatCommit(ZV_U32 chip);
ZV_status ZVI_IwDfcIndirectActionInitialize(ZVI_iw_global_record *record, ZV_U32 max, ZV_U32 modes);
ZV_status ZVI_IwDfcIndirectActionTableCommit(ZV_U32 chip);

/* The v1 congestion table: 16,384 bytes on virtual bus 17, cleared, base
   words 23/24, TA 200. @return ZV_ERR_IW_CONG_PT_ALLOCATION */
ZV_status ZVI_CongestionV1Allocate(ZV_U32 chip);


/* The learning table: one 8-byte entry per bridging system on virtual bus 18
   (base words of TA 212); nothing without bridging systems.
   @return ZV_ERR_IW_LEARNING_QUEUE_ALLOCATION */
ZV_status ZVI_IwLearningQueueAlloc(ZV_U32 chip);

/* A system's port table: ZVI_IwSystemPortsAlloc / ZVI_IwSystemPortsDelete (iw/core/zvi_iw_port.h). */
/* The bridge-port pool of a bridging system: count 64-byte records, all
   free in index order (first word = next index, -1 ends).
   @return ZV_ERR_BPORT_REG_ALLOC_FAILED */
ZV_status ZVI_IwBPortInitialize(ZV_handle system, ZV_U32 count);
ZV_status ZVI_IwRoutingPortInitialize(ZV_handle system, ZV_U32 count);

/* ZV_OK when the bridging system's forwarding (member-set) hash is absent or
   holds no entry; a bucket holding one entry directly counts as an entry.
   @return ZV_ERR_IW_SYSTEM_NOT_EMPTY, ZV_ERR_HANDLE for no such system */
ZV_status ZVI_IwCheckForwardingHash(ZV_U32 chip, ZV_handle system);
ZV_status ZVI_IwCheckMembersetHash(ZV_U32 chip, ZV_handle system);

/* Frees the learning ring of a bridging system entry by entry (16 bytes
   each on virtual bus 18), following the link words from the ring's first
   entry in the learning table; a free's failure is returned at once. */
ZV_status ZVI_FreeLearningQueue(ZV_U32 chip, ZV_handle system);

/* Host records of these steps given back. */
void ZVI_IwInitPartsRelease(ZVI_iw_global_record *record);
void ZVI_IwClassifierRecordsRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
