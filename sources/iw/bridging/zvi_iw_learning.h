/*
 * The learning ring of a bridging system and aging.
 *
 * The firmware fills one 16-byte ring entry per new source address and sets
 * its bit 0; ZV_IwLearningQueueService turns each valid entry, from the read
 * position on, into a ZV_l2_forward record and clears the bit, so the
 * firmware may fill it again. ZV_IwAgingUpdate walks the forwarding hash once.
 *
 * Invariants:
 *  1. The read position only moves over entries that were valid and have been
 *     handed out; the host writes an entry's first word only while its bit 0
 *     is set, and writes it whole.
 *  2. The bridge-port and aggregation indexes the firmware wrote are checked
 *     against their tables before they are used.
 */
#ifndef ZVI_IW_LEARNING_H
#define ZVI_IW_LEARNING_H

#include "zdrv_iw.h"
#include "zdrv_iw_bridging.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The worker of ZV_IwLearningQueueService (registry lock held). */
ZV_status ZVI_IwLearningQueueService(ZV_handle system, ZV_l2_forward *entries, ZV_U32 max, ZV_U32 *count);

#ifdef __cplusplus
}
#endif

#endif
