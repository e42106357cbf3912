/*
 * The interworking module of a chip: its global record (resource entry 71)
 * built at ZV_SysInit from the application's ZV_iw_global, the queries other
 * modules make of it, and the global-information step of the commit.
 *
 * Every function runs under the registry lock its caller holds.
 *
 * Invariants:
 *  1. A chip has an interworking global record exactly when its system
 *     context carried an interworking configuration and the record's
 *     configuration checks passed; without it every call needing it answers
 *     ZV_ERR_IW_GLOBAL_UNDEFINED.
 *  2. The configuration is checked whole before anything is installed: a
 *     refused configuration leaves the chip without the record.
 *  3. Host records made here (the global record, the system pools and
 *     tables, the aggregation pools, the port list, the DFC and MFC records,
 *     the background and overflow records) are given back at driver release
 *     (ZVI_IwGlobalRelease); chip memory stays with its banks. A system init
 *     refused after this module's step gives them back too, and the chip
 *     memory they name goes back with the refused call's.
 */
#ifndef ZVI_IW_GLOBAL_H
#define ZVI_IW_GLOBAL_H

#include <stdint.h>

#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Firmware features the module asks about. */
#define ZVI_IW_FEATURE_EXTRA_AGG 188u       /* one more first-pool aggregation */
#define ZVI_IW_FEATURE_INDIRECT_ACTIONS 205u
#define ZVI_IW_FEATURE_FLOW_RULE_STATS 204u
#define ZVI_IW_FEATURE_FLOW_RULE_STATS_B 221u
#define ZVI_IW_FEATURE_BRIDGE_TIME_STAMP 213u
#define ZVI_IW_FEATURE_POLICERS 42u

#define ZVI_IW_MAX_AGGS_LIMIT 0xFFE0u      /* first-pool aggregations stay below it */
#define ZVI_IW_AGG_INDEX_SPACE 0x40000u    /* 18 index bits of a handle */
#define ZVI_IW_BUNDLE_INDEX_SPACE 0x4000u  /* 14 index bits of a bundle handle */
#define ZVI_IW_GLOBAL_INFO_TA 252u

/* Host entry sizes of the system families. */
#define ZVI_IW_ROUTE_PROP_SIZE 412u
#define ZVI_IW_NAT_PROP_SIZE 324u
#define ZVI_IW_SWITCH_PROP_SIZE 48u
#define ZVI_IW_MPLS_PROP_SIZE 76u

/* Builds the chip's interworking records and tables from the configuration
   (ZV_SysInit, after free lists 1 and 2 are set).
   @return ZV_ERR_NULL_PTR without a configuration
   @return ZV_ERR_IW_LPM_NO_FLOWS_ERROR for an LPM mode without its size
   @return ZV_ERR_ILLEGAL_SIZE_OF_MAX_IW_AGGREGATION when max_aggs (plus one
           with firmware feature 188) reaches 0xFFE0, or all aggregation
           indices do not fit a handle's 18 index bits
   @return ZV_ERR_CONFIG for an LPM size sum beyond 32 bits, max_iw_ports of
           65,535, or statistics bundles beyond a bundle handle's 14 bits
   (all the above before anything is made)
   @return ZV_ERR_RESOURCE_ALLOCATION without host memory for the record
   @return ZV_ERR_FEATURE_UNAVAILABLE for a feature flag the firmware lacks
   @return the first failing step's status (earlier steps stay) */
ZV_status ZVI_IwGlobalInit(ZV_U32 chip, const ZV_iw_global *config);

/* Prepares one system pool: {initialised 0, head -1, tail -1}; with a count
   an array of first + count entries of entry_size bytes and as many handles
   (cleared), indices first .. first + count - 1 linked in order.
   @return ZV_ERR_IW_SYS_REG_ALLOC_FAILED without host memory (nothing kept) */
ZV_status ZVI_IwSystemInitialize(ZV_U32 count, ZV_U32 first, ZVI_iw_system_pool *pool, void **array,
                                 ZV_U32 entry_size);

/* The background-task record: IWGP requested with the flag; the work-list
   sizes. @return ZV_ERR_MEMORY_ALLOCATION without host memory */
ZV_status ZVI_IwBackgroundInit(ZV_U32 chip, ZV_U32 iwgp, ZV_U16 iw_entries, ZV_U16 iwgp_entries);

/* The overflow record, disabled. @return ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_IwOverflowAllocate(ZV_U32 chip);

/* *out = max_aggs + max_ext_aggs + 32 with the record, else 0; ZV_OK. */
ZV_status ZVI_IwGetMaxFlowAggregation(ZV_U32 chip, ZV_U32 *out);

/* 1 for a transmit channel handle of subtype 0, 5, 21, 22 or 27. */
ZV_U32 ZVI_IwBufferChainingIsTxChannelSupported(ZV_handle handle);

/* ZVI_ZelkiGetIwData, what the data path's loader learns of the interworking
   host transmit side: include/zdrv_iw.h. */

/* Links count 256-byte WRED statistics entries from `first` (word 0 = the
   next entry's bus address, 0 in the last) and records the list. */
void ZVI_IwWredStatInitialize(ZVI_iw_wred_stat_block *block, ZV_U32 first, uintptr_t host_offset, ZV_U32 count);

/* The WRED statistics list of the commit: max_wred_stats entries of 256
   bytes on virtual bus 26. Nothing without the record or entries.
   @return ZV_ERR_WRED_STAT_ALLOCATION */
ZV_status ZVI_IwWredStatCommit(ZV_U32 chip);

/* The interworking global information record of the commit (with IW mode
   logging or bridge time stamping): 8 bytes on virtual bus 2, TA 252.
   @return ZV_ERR_IW_WRONG_TIME_STAMP_DIV_VALUE for a divider outside 1-4
           (the record cleared, TA 252 unwritten)
   @return ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_IwGlobalInfoCommit(ZV_U32 chip);

/* Host records of the chip's interworking module given back (driver release,
   a refused system init). */
void ZVI_IwGlobalRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
