/*
 * The interworking chip tables: laid out once at system init by ZVI_IwAlloc,
 * each on its virtual bus, cleared unless said otherwise, its bus and host
 * address kept in the global record's base block and its bus address handed
 * to the firmware through its thread-arbiter base register.
 *
 * Notation: N = max_ext_aggs + 32 + max_aggs (every aggregation index),
 * R = routing + NAT systems, B = bridging systems, P = max_iw_ports + 1,
 * D = 2 with dfc_options bit 0 else 1, K = (R + B) x 4 x D with MFC else 0.
 *
 * Invariants:
 *  1. A table that is absent reads {0, 0} in the base block, and its TA
 *     register is written 0.
 *  2. Sizes are computed in 64 bits: a table that does not fit a 32-bit
 *     size is refused with its own allocation error.
 *  3. The TA registers are written last, all together, and only when every
 *     table was made.
 */
#ifndef ZVI_IW_TABLES_H
#define ZVI_IW_TABLES_H

#include "iw/core/zvi_iw.h"
#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_SERST_ENTRIES 96u
#define ZVI_IW_SERST_ENTRY 32u
#define ZVI_IW_SYS_INFO_ENTRY 64u
#define ZVI_IW_MACLOOKUP_ENTRY 64u
#define ZVI_IW_MFC_BLOCKS 128u
#define ZVI_IW_MFC_BLOCK 163840u
#define ZVI_IW_MFC_BLOCK_ALIGN 28u
#define ZVI_IW_MFC_HOST_AREA 20971520u
#define ZVI_IW_MFC_VBUS 35u
#define ZVI_IW_FIWT_BEFORE_WORD 2u   /* the 16 words of the entry before the FIWT base */

/* The table layout of ZVI_IwGlobalInit (after the sub-modules' set-up,
   before the congestion profiles are loaded).
   @return the allocation error of the first table that cannot be made
           (tables before it stay; no TA register is written) */
ZV_status ZVI_IwAlloc(ZV_U32 chip, ZVI_iw_global_record *record, const ZV_iw_global *config);

/* The index free lists of the map tables (indices 1 .. count - 1). */
#ifdef __cplusplus
}
#endif

ZV_status ZVI_IwMapListInitialize(ZVI_iw_free_list *block, ZV_U32 count);
ZV_status ZVI_IwDscpListInitialize(ZVI_iw_dscp_list *block, ZV_U32 count);

#endif
