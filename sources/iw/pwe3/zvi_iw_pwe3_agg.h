/*
 * PWE3 flow aggregations (type 19), the PWE3 egress hash and the PWE3
 * rewrites of ATM channel parameters (public records: zdrv_iw_pwe3.h).
 *
 * The ATM channels and their TCPT and RCPT entries are the ATM core's; PWE3
 * reaches them through the service atm_pwe3_channel (no ATM channel exists
 * without that module, and every rewrite then answers ZV_ERR_CHANNEL).
 *
 * Host entry of an aggregation: circuit_words[0] the mode word (bits 0-2
 * encapsulation, 3-5 header replace, 6-7 cell relay, 8-9 queue mode, 10-11
 * egress hash mode), circuit_words[1] the receive value (direction 0).
 *
 * FIWT record ("Control Bits 1" is word 8, "Control Bits 2" word 20):
 *
 *   word 8   8 queued; 9 encapsulation 3, 4; 10, 20 control word; 11 tail; 12 direction 1;
 *            18, 19 IP checksum; 21 direction 0; 22 encapsulation 5; 23 option byte;
 *            25 prefix continues in the extension; 28-31 queue, remarking, hash modes
 *   h-w 16   bits 4-12 three priority values, 14-15 the hash size code
 *   word 20  24-31 IP header offset, 16-23 offset byte, 0-7 prefix length
 *   28-59    the prefix (direction 0); direction 1: 52-59 port group 0's two ATM table addresses
 *   60-63    tail: half-word 1, the tail byte twice
 *
 *   egress hash: ZV_FeatureInit 30 (size) --commit--> table (TA 257) --members added and deleted
 *
 * Invariants:
 *  1. A hash size is a non-zero multiple of 8192; the first size a chip is
 *     given stays.
 *  2. An ATM channel's parameters are rewritten only while it is disabled.
 *  3. An IPv4 header whose checksum is prepared lies wholly inside the prefix.
 */
#ifndef ZVI_IW_PWE3_AGG_H
#define ZVI_IW_PWE3_AGG_H

#include <stdint.h>

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_iw_pwe3.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_PWE3_HASH_UNIT 8192u
#define ZVI_PWE3_TA_HASH 257u
#define ZVI_PWE3_STAT_COUNTERS 13u

/* Items of the service atm_pwe3_channel. */
enum {
    ZVI_ATM_PWE3_DISABLED = 0,
    ZVI_ATM_PWE3_PARAMETERS = 1,  /* TCPT (transmit) or RCPT (receive) entry */
    ZVI_ATM_PWE3_HEADER = 2,      /* the cell-header word */
    ZVI_ATM_PWE3_VPVC = 3,
    ZVI_ATM_PWE3_IW_BKGND = 4,
    ZVI_ATM_PWE3_MODULE_OPTIONS = 5,
    ZVI_ATM_PWE3_OPTIONS = 6,     /* host address of the channel's option word */
    ZVI_ATM_PWE3_BOUND = 7,       /* host address of the bound aggregation word */
    ZVI_ATM_PWE3_TX_TABLE = 8,
    ZVI_ATM_PWE3_GROUP0_WORD16 = 9,
    ZVI_ATM_PWE3_GROUP0_WORD30 = 10
};

/* ZV_FeatureInit type 30. @return ZV_ERR_CONFIG (no record), ZV_ERR_PWE3_HASH_CONFIG
   (size 0 or not a multiple of 8192), ZV_ERR_IW_GLOBAL_UNDEFINED, ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_IwPwe3HashInit(ZV_U32 chip_word, const ZV_feature_pwe3_hash *record);
/* The table at commit (none without a hash record).
   @return ZV_ERR_MEMORY_ALLOCATION, ZV_ERR_ZDRV (no TA record) */
ZV_status ZVI_IwPwe3HashCommit(ZV_U32 chip);

/* The firmware feature of a record: 130 for encapsulation 5 or 6, else 129. */
ZV_U32 ZVI_Pwe3DpsFeature(const ZV_iw_agg_pwe3 *config);
/* The common part: the checks of encapsulation, direction, output and
   prefix, and the common fields. */
ZV_status ZVI_IwPwe3FlowAggCommon(ZVI_common_fiwt *common, const ZV_iw_agg_pwe3 *config);
/* The creator (the core has taken the handle and built the common shadow);
   the caller's prefix is rewritten when its IPv4 checksum is prepared.
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE, ZV_ERR_PWE3_CONTROL_WORD_MODE, ZV_ERR_CONFIG,
           ZV_ERR_QNODE, ZV_ERR_HASH_ALLOCATION, ZV_ERR_IW_PWE_FLOW_AGG_PREFIX_REMARK_LIMIT_EXCEEDED,
           ZV_ERR_IW_PWE_FLOW_AGG_PRIORITY_VALUE_SIZE_EXCEEDED,
           ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED, the ATM rewrite's refusals */
ZV_status ZVI_IwPwe3FlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZV_iw_agg_pwe3 *config);
ZV_status ZVI_IwPwe3FlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                  ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                  ZV_U32 binding_command, ZV_U32 command);
/* Statistics kind 1 from the aggregation's 16-bit (FIWST) and 32-bit
   (GT_FIWST) counters, extended into the record's running totals. ZV_OK. */
ZV_status ZVI_IwPwe3FlowStatistics(uintptr_t counters_16, uintptr_t counters_32, ZV_iw_pwe3_stats *stats);
void ZVI_IwPwe3FlowAggDisplay(void);
/* Prefix bytes 32 on into the extension entry, zero-filled.
   @return ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED */
ZV_status ZVI_IwPwe3ExtFlowAggregationWrite(ZV_handle aggregation, const ZV_iw_agg_pwe3 *config);
/* The folded 16-bit sum (end-around carry, not inverted) of an IPv4 header
   whose total-length and checksum fields count as zero; written into bytes
   10-11, zero into bytes 2-3. @return ZV_ERR_CONFIG when the header (offset
   + 4 x IHL) does not lie inside the prefix */
ZV_status ZVI_IwPwe3IpChecksumPrepare(ZV_U8 *prefix, ZV_U32 prefix_length, ZV_U32 offset);

/* The ATM channel rewrites. @return ZV_ERR_CHANNEL, ZV_ERR_CH_NOT_DISABLED, ZV_ERR_CONFIG,
   ZV_ERR_PWE3_HEADER_REPLACE_MODE, ZV_ERR_PWE3_ENCAPSULATION_MODE (and, receive:
   ZV_ERR_PWE3_ENCAPSULATION_NOT_MATCH, ZV_ERR_RAS_TIMEOUT, ZV_ERR_PWE3_CELL_RELAY_REQUIRES_IW_BKGND) */
ZV_status ZVI_IwPwe3AtmAal0TcptUpdate(ZV_handle channel, ZV_U32 encapsulation, ZV_U32 header_replace);
ZV_status ZVI_IwPwe3AtmAal0RcptUpdate(ZV_handle channel, ZV_U32 encapsulation, ZV_U32 header_replace,
                                      ZV_U32 cell_relay, ZV_U32 queue_mode, ZV_U32 value);
ZV_status ZVI_IwPwe3AtmAal5RcptUpdate(ZV_handle channel);
/* The receive side of a channel bound to a PWE3 aggregation (channel types
   0 and 18; others need nothing). @return ZV_ERR_ZDRV, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE,
   the receive rewrite's refusals */
ZV_status ZVI_IwPwe3RxBindingUpdate(ZV_handle channel, ZV_handle aggregation);

/* Position iw_flow_agg_type: type 19. */
const ZVI_flow_agg_type_ops *ZVI_IwPwe3FlowAggType(ZV_U32 type);

#ifdef __cplusplus
}
#endif

#endif
