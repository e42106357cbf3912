/*
 * Statistics bundles (public calls in zdrv_iw_bundle.h).
 *
 *   free (in the chip's free list) --create--> in use, with members
 *   in use --remove--> free again, appended at the tail of the free list
 *
 * Invariants:
 *  1. A bundle entry is in use exactly while its handle word is non-zero;
 *     only such bundles take members, and a free bundle is never freed
 *     twice.
 *  2. A channel is a member of at most one bundle: its QAT entry's bundle
 *     index names the bundle whose list holds it, 0 while it is in none.
 *  3. A member list is kept in ascending channel-handle order; a new member
 *     goes behind the members with an equal or smaller handle.
 *  4. A failed insert changes neither the list nor the QAT entry; a failed
 *     create gives back every insert it made and its bundle.
 *
 * Everything runs under the registry lock of the public call (or of the
 * caller of the internal entry points).
 */
#ifndef ZVI_IW_BUNDLE_H
#define ZVI_IW_BUNDLE_H

#include <stdint.h>

#include "iw/core/zvi_iw.h"
#include "zdrv_iw_bundle.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_BUNDLE_STATS_BYTES 64u

/* ZV_IwStatistics of a class-15 handle: the bundle's counters merged into
   `stats`. ZV_ERR_HANDLE for a bundle not in use. */
ZV_status ZVI_IwBundleStatistics(ZV_handle bundle, ZV_iw_statistics_bundle_stats *stats);

/* A transmit channel's delete: the channel leaves its bundle, and with
   frames (low 16 bits) the bundle's queued-frame count is lowered by them
   through the memory manager. ZV_OK when the channel is in no bundle. */
ZV_status ZVI_IwBundleChannelDelete(ZV_handle channel, ZV_U32 frames);

/* The bundle index of a channel: 0 when none (or when the channel record's
   flags bit 1 is set). @return ZV_ERR_ZDRV without a record or QAT entry */
ZV_status ZVI_IwBundleGetBundleByChannel(ZV_handle channel, ZV_U32 *index);

/* The queued-frame count of a bundle (index 0: *count untouched), or of a
   channel's bundle. */
ZV_status ZVI_IwBundleFrameCountByBundle(ZV_U32 chip, ZV_U32 index, ZV_U32 *count);
ZV_status ZVI_IwBundleFrameCountByChannel(ZV_handle channel, ZV_U32 *count);

/* The address of a bundle's statistics record: host view for view 1, chip
   view for view 0. @return ZV_ERR_IW_GLOBAL_UNDEFINED without the table */
ZV_status ZVI_IwBundleGetEnhancedPhyStats(ZV_U32 index, uintptr_t *address, ZV_U32 view, ZV_U32 chip);

/* Driver release: every bundle's member nodes. */
void ZVI_IwBundleRelease(ZVI_iw_bundle_list *list);

#ifdef __cplusplus
}
#endif

#endif
