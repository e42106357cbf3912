/*
 * The walk over a bridging system's forwarding hash: finding rules for the
 * application (action 0) and aging (action 1).
 *
 *   for each bucket:   block slots 0..7 (each slot's chain first, then the
 *                      slot), then the bucket's own entry
 *   after each bucket: find: deliver the bucket's matches to callback 33
 *                      (read once, as the walk begins), the registry lock
 *                      released around each call;
 *                      age:  remove the entries collected in the bucket
 *
 * Invariants:
 *  1. A bucket's entries are all read before any is reported or removed: a
 *     removal rebuilds the bucket's block and chains, and a callback may
 *     change the table.
 *  2. While a find runs callbacks, its system is marked walked and cannot be
 *     deleted; after each callback the lock is taken again and the driver's
 *     state checked before the table is read again: a driver released by a
 *     callback (and one brought up after it) ends the walk.
 *  3. Words the firmware writes (ring indexes, entry results) are bounded
 *     before they index a host table.
 */
#ifndef ZVI_IW_FDB_WALK_H
#define ZVI_IW_FDB_WALK_H

#include <stdint.h>

#include "iw/bridging/zvi_iw_bridging.h"
#include "zdrv_iw.h"
#include "zdrv_iw_bridging.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_FDB_ACTION_FIND 0u
#define ZVI_FDB_ACTION_AGE 1u

/* Results and aging records are queued in blocks of this many records, at
   most this many blocks per bucket. */
#define ZVI_FDB_QUEUE_BLOCK 2000u
#define ZVI_FDB_QUEUE_BLOCKS 2000u

/* Forwarding-entry results. */
#define ZVI_FDB_RESULT_EMPTY 0u
#define ZVI_FDB_RESULT_LINK 1u
#define ZVI_FDB_RESULT_DIRECT 2u
#define ZVI_FDB_RESULT_DENY 3u
#define ZVI_FDB_RESULT_RES_MC 6u
#define ZVI_FDB_RESULT_SVL 15u
#define ZVI_FDB_RESULT_FIRST_AGG 32u

/* How a find lets the registry lock go around a callback and takes it back:
   take answers ZV_OK, or why the lock is not held again (the walk then ends
   without touching the registry). */
typedef struct ZVI_walk_unlock {
    void *context;
    void (*give)(void *context);
    ZV_status (*take)(void *context);
} ZVI_walk_unlock;

/* The walk over `buckets` buckets from bucket 0 at host address `first`:
   action 0 reports the entries matching `rule` under `mask` to callback 33
   (around each call `unlock`, when given, lets the lock go); action 1 ages.
   Registry lock held on entry; on return too unless `unlock->take` failed.
   @return ZV_OK or the first error (ZV_ERR_MEMORY_ALLOCATION, a lookup or
           removal error, or the status of a failed take) */
ZV_status ZVI_HashTableSearch(const ZV_l2_forward *rule, ZV_U32 mask, uintptr_t first, ZV_U32 action, ZV_U32 chip,
                              ZV_U32 buckets, ZV_handle system, const ZVI_walk_unlock *unlock);

/* The match test of one entry (host address) and its result record; 1 when
   the entry matches, 0 when not. `bport` is the index the rule's tag names
   (read only with mask 0x020). */
ZV_U32 ZVI_IwCheckValue(ZV_U32 chip, uintptr_t entry, const ZV_l2_forward *rule, ZV_U32 rule_vlan_word,
                        ZV_U32 bport, ZV_U32 mask, ZV_l2_forward *out);

#ifdef __cplusplus
}
#endif

#endif
