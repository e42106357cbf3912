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

#include "core/system/zvi_itdm.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv_itdm.h"
#include "zv_types.h"

/* The record: what the channels share (core/system/zvi_itdm.h), then the
   chip's one iTDM system. */
#ifdef __cplusplus
struct ZVI_iw_itdm_record : ZVI_itdm_core {
    ZVI_iw_system_entry system;
};
#endif
typedef struct ZVI_iw_itdm_record ZVI_iw_itdm_record;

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
/* services.itdm_record: the record as the transparent row reads it. */
ZVI_itdm_core *ZVI_ItdmCore(ZV_U32 chip);
struct ZVI_iw_rx_bind;
/* The iTDM receive binding (channel to a TDM-to-packet aggregation's flow)
   and transmit binding (to a flow): checks here, the channel's update in
   the transparent row. A transmit binding is never modified: the modify
   answers ZV_ERR_NOT_IMPLEMENTED whatever its mask. */
ZV_status ZVI_IwItdmRxBindingCreate(struct ZVI_iw_rx_bind *bind);
ZV_status ZVI_IwItdmTxBindingCreate(ZV_handle channel, void *config);
ZV_status ZVI_IwItdmTxBindingModify(ZV_handle channel, ZV_U32 mask, void *config);

/* Displays (level = indent): the system's buffer gap; a TDM2SFP (type 13) or
   SFP2TDM (type 14) FIWT entry at its host address, each field under its
   name and the prefix byte by byte; a flow's QAT entry; the transmit binding
   has nothing of its own to show. */
void ZVI_IwItdmSystemDisplay(ZV_U32 level, ZV_handle system);
void ZVI_IwItdmFlowAggDisplay(ZV_U32 level, ZV_U32 type, uintptr_t entry);
void ZVI_IwItdmFlowSfp2TdmDisplay(ZV_U32 level, ZV_handle flow);
void ZVI_IwItdmTxBindingDisplay(ZV_U32 level, ZV_handle channel);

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
/* Gives back what a flow without channels holds (its queued descriptors when
   attached, its four receive descriptors, its slot) and clears its record:
   the flow's delete, and the delete of a TDM-to-packet aggregation whose flow
   was never attached. A refusal changes nothing. */
ZV_status ZVI_IwItdmFlowRelease(ZVI_iw_itdm_record *r, ZV_U32 chip, ZV_handle flow);

/* Counter extension of the statistics records: a 16- or 32-bit chip counter
   into a {high, low} pair. */
void ZVI_ItdmExtend16(ZV_U32 *pair, ZV_U32 chip_value);
void ZVI_ItdmExtend32(ZV_U32 *pair, ZV_U32 chip_value);

#ifdef __cplusplus
}
#endif

#endif
