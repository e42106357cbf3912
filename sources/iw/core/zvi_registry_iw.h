/*
 * Registry accessors of the interworking records: the chip's interworking
 * global record (resource entry 71) and the blocks inside it, flow
 * aggregation host entries, interworking ports and bridging systems.
 *
 * The records belong to the interworking modules (iw/core, iw/bridging); the
 * registry only finds them: the chip block's `fiwt`, `iw_ports` and
 * `iw_systems` words hold the per-chip tables.
 *
 * Invariants:
 *  1. No accessor reads past a table: an index beyond its table, a chip
 *     beyond the chip count or a missing table gives NULL; callers test it.
 *  2. Nothing here takes the registry lock: callers hold it.
 */
#ifndef ZVI_REGISTRY_IW_H
#define ZVI_REGISTRY_IW_H

#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/pwe3/zvi_iw_pwe3.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The chip's interworking global record itself is the registry slot
   zvi::slot::IwGlobal (core/zvi_registry_slots.h). */

/* Blocks of the chip's interworking global record; NULL when it has none. */
ZVI_iw_max *ZVI_RegistryIwGlobalIwMaxGet(ZV_U32 chip);
uintptr_t *ZVI_RegistryIwGlobalIwBasesGet(ZV_U32 chip);
ZV_U16 *ZVI_RegistryIwGlobalIwPortTag2HGet(ZV_U32 chip);

ZVI_iw_mpls_llst *ZVI_RegistryIwGlobalIwMplsLlstGet(ZV_U32 chip);
ZVI_iw_free_list *ZVI_RegistryVpmtBlockGet(ZV_U32 chip);
ZVI_iw_dscp_list *ZVI_RegistryDscpBlockGet(ZV_U32 chip);
ZVI_iw_bundle_list *ZVI_RegistryIwBundleListGet(ZV_U32 chip);
ZVI_iw_tx_channels *ZVI_RegistryIwTxChannelsGet(ZV_U32 chip);
ZVI_iw_uppt_block *ZVI_RegistryIwUpptBlockGet(ZV_U32 chip);
ZVI_iw_policer_block *ZVI_RegistryIwPolicerBlockGet(ZV_U32 chip);
ZVI_iw_wred_stat_block *ZVI_RegistryWredStatBlockGet(ZV_U32 chip);
ZVI_iw_indexed_block *ZVI_RegistryIwFlowRuleStatBlockGet(ZV_U32 chip);
ZVI_iw_indexed_block *ZVI_RegistryIwIndirectActionBlockGet(ZV_U32 chip);
ZVI_iw_logging_info *ZVI_RegistryIwLoggingInfoGet(ZV_U32 chip);
ZVI_iw_bridge_time_stamp_info *ZVI_RegistryIwBridgeTimeStampInfoGet(ZV_U32 chip);

/* 1 when the chip has an interworking global record whose modes word has
   any bit of the mask, else 0. */
ZV_U32 ZVI_RegistryIwModesCheck(ZV_U32 chip, ZV_U32 mask);
/* ORs bits into the chip's modes word.
   @return ZV_ERR_ZDRV_UNINITIALIZED when the chip has no interworking global
           record */
ZV_status ZVI_RegistryIwModesSet(ZV_U32 chip, ZV_U32 bits);

/* The chip's PWE3 egress hash record, NULL when none. */
ZVI_iw_pwe3_hash *ZVI_RegistryIwPwe3Hash(ZV_U32 chip);
/* Stores the record in the chip's interworking global record.
   @return ZV_ERR_IW_GLOBAL_UNDEFINED when the chip has none */
ZV_status ZVI_RegistryIwPwe3HashInstall(ZVI_iw_pwe3_hash *table, ZV_U32 chip);

/* The host entry of flow aggregation `index`: the first pool's below
   max_aggs + 32, the second pool's below max_aggs + 32 + max_ext_aggs;
   NULL otherwise (or without the pools). */
ZVI_iw_flow_agg_entry *ZVI_RegistryFiwt(ZV_U32 chip, ZV_U32 index);

/* The chip's interworking-port entry `index`, NULL beyond the chip's list. */
ZVI_iw_port_entry *ZVI_RegistryIwPort(ZV_U32 chip, ZV_U32 index);

/* The bridging part of bridging system `index` of the chip, NULL beyond the
   chip's table of bridging systems. */
ZVI_iw_bridging *ZVI_RegistryIwBridging(ZV_U32 chip, ZV_U32 index);

/* The VLAN-aware byte (1 for type-2 systems) of the bridging system the
   handle's chip and index name; its type bits are not read, as the log
   header names a system by its index alone.
   @return ZV_ERR_HANDLE for another class or a system not created */
ZV_status ZVI_RegistryIwBridgingVlanAwareMode(ZV_handle system, ZV_U8 *mode);

#ifdef __cplusplus
}
#endif

#endif
