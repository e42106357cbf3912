/*
 * IW global statistics of a port: per chip, one 32-byte entry per hardware
 * port in the SERST table, found through the port's hardware serial id.
 * The caller's ZV_iw_global_stats keeps running totals: each 16-bit chip
 * counter replaces the low 16 bits of its 64-bit total, which gains 65,536
 * when the counter went down since the last read; the 32-bit counter is
 * copied into the fourth total.
 *
 * Invariants:
 *  1. Nothing is read or written without the chip's global record and its
 *     SERST table: chip memory at address 0 is never touched.
 *  2. The workers run under the registry lock their caller holds.
 */
#ifndef ZVI_IW_STAT_H
#define ZVI_IW_STAT_H

#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_STAT_DENIED 26u          /* u16 byte offsets in a SERST entry */
#define ZVI_IW_STAT_BG_FBP_UNDERRUN 30u
#define ZVI_IW_STAT_COUNTER_3 2u
#define ZVI_IW_STAT_COUNTER_4 4u        /* u32 */

/* Merges a port's entry into `stats`.
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without a global record
   @return ZV_ERR_ZDRV without a SERST table, or for a port without an entry
   @return the serial lookup's failure (ZV_ERR_PORT for a port above 38) */
ZV_status ZVI_IwGlobalStatistics(ZV_U32 chip, ZV_U32 port, ZV_iw_global_stats *stats);

/* Clears `stats` (when given) and the port's entry; errors as above. */
ZV_status ZVI_IwGlobalStatisticsReset(ZV_U32 chip, ZV_U32 port, ZV_iw_global_stats *stats);

/* One 16-bit chip counter merged into a 64-bit total held as two halves. */
void ZVI_IwStat16Merge(ZV_U32 total[2], ZV_U16 counter);

#ifdef __cplusplus
}
#endif

#endif
