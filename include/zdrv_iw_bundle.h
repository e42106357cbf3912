/*
 * Statistics bundles: the transmit counters of several interworking
 * transmit channels of one port group gathered into one 64-byte record in
 * chip memory. A member channel's queue address table entry names its
 * bundle; the firmware counts the channel into it while counting is
 * enabled for it.
 *
 * Bundles need statistics bundles in the interworking configuration
 * (stat_bundles_enable, max_stat_bundles); member channels must carry a
 * transmit binding. Bundles are handed out first in, first out. The
 * bundle's counters are read with ZV_IwStatistics, whose record pointer
 * then names a ZV_iw_statistics_bundle_stats.
 *
 * Every call takes the registry lock for its length and needs ZV_DriverInit.
 */
#ifndef ZDRV_IW_BUNDLE_H
#define ZDRV_IW_BUNDLE_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Running totals of a bundle's ten counters, each as two halves, high
   first. Keep the record between reads; zero it before the first. */
typedef struct ZV_iw_statistics_bundle_stats {
    ZV_U32 counter[10][2];
} ZV_iw_statistics_bundle_stats;

#ifdef __cplusplus
static_assert(sizeof(ZV_iw_statistics_bundle_stats) == 80, "ZV_iw_statistics_bundle_stats");
#endif

/* A bundle of the `count` channels (class 2, bound, of the first channel's
   chip and port group).
   @return the bundle handle: class 15, the first channel's subtype, chip and
           port group, the bundle index
   @return ZV_ERR_CONFIG for a count of 0 or no array; after the lock, for a
           count above the chip's transmit channels (nothing past the first
           handle is read then)
   @return ZV_ERR_HANDLE for a first handle of another class (before the
           lock), for a later one once the count is known to fit
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_IW_GLOBAL_UNDEFINED / ZV_ERR_IW_MODES_ENHANCED_STAT_OR_FR_STAT_DISABLE
           without interworking or without statistics bundles
   @return ZV_ERR_ZDRV for a channel that does not exist (or has no QAT entry)
   @return ZV_ERR_IW_CHANNEL_NOT_BOUND for a channel without a transmit binding
   @return ZV_ERR_NO_FREE_STATISTIC_BUNDLE when every bundle is taken
   @return ZV_ERR_STATISTIC_BUNDLE_CHANNEL_ADD_FAILED for a channel of another
           chip or port group, or one already in a bundle
   @return ZV_ERR_STATISTIC_BUNDLE_REG_ALLOC_FAILED when host memory is short
   A failed create takes nothing: its channels and its bundle stay free. */
ZV_handle ZV_IwStatisticsBundleCreate(const ZV_handle *channels, ZV_U32 count);

/* Adds a channel to the bundle (listed in handle order); the statuses of the
   create, and ZV_ERR_HANDLE for a bundle handle that names no bundle in use. */
ZV_status ZV_IwStatisticsBundleAdd(ZV_handle bundle, ZV_handle channel);

/* Removes every member and frees the bundle (its counters stay until the
   next create).
   @return ZV_ERR_HANDLE for a bundle not in use
   @return ZV_ERR_ZDRV when a member had no QAT entry left (it is taken out
           all the same, the bundle freed) */
ZV_status ZV_IwStatisticsBundleRemove(ZV_handle bundle);

/* @return ZV_ERR_ZDRV for a channel without a QAT entry
   @return ZV_ERR_STATISTIC_BUNDLE_CHANNEL_REMOVE_FAILED for a channel not in the bundle */
ZV_status ZV_IwStatisticsBundleChannelRemove(ZV_handle bundle, ZV_handle channel);

/* Counting of a member on or off (only its counting bit changes).
   @return ZV_ERR_HANDLE for a channel not in the bundle
   @return ZV_ERR_ZDRV for a channel without a QAT entry */
ZV_status ZV_IwStatisticsBundleChannelEnable(ZV_handle bundle, ZV_handle channel);
ZV_status ZV_IwStatisticsBundleChannelDisable(ZV_handle bundle, ZV_handle channel);

#ifdef __cplusplus
}
#endif

#endif
