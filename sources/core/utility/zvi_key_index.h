/*
 * A host-side index of the keys the slots of a table hold, so that a table
 * can ask "does another slot hold this key?" without reading every slot.
 *
 * The index keeps no keys: each slot is linked, under the hash of the key
 * it holds, into one chain per bucket, and the owner compares the key of
 * each slot of a chain against its own records. Everything is laid out at
 * set-up (a chain link and a bucket number per slot, and the buckets), so
 * setting and clearing a slot never allocates and never fails.
 *
 * Invariants:
 *  1. A linked slot is on exactly one chain, the one of the bucket its
 *     `home` names; an unlinked slot's home is ZVI_KEY_INDEX_UNLINKED.
 *  2. The owner relinks a slot whenever the key it holds changes (set
 *     unlinks first), so a slot is found under the hash of its current key;
 *     a chain may still hold slots the owner has since freed, and its
 *     comparison skips those.
 *  3. An index of 0 slots (or a released one) holds nothing and finds
 *     nothing.
 *  4. Callers hold the registry lock.
 */
#ifndef ZVI_KEY_INDEX_H
#define ZVI_KEY_INDEX_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_KEY_INDEX_UNLINKED 0xFFFFFFFFu
#define ZVI_KEY_INDEX_END (-1)

typedef struct ZVI_key_index {
    ZV_U32 slots;       /* slots the index can hold */
    ZV_U32 bucket_mask; /* buckets - 1 (a power of two) */
    ZV_S32 *heads;      /* per bucket: its first slot, ZVI_KEY_INDEX_END when empty */
    ZV_S32 *next;       /* per slot: the next slot of its chain */
    ZV_U32 *home;       /* per slot: its bucket, ZVI_KEY_INDEX_UNLINKED when not linked */
} ZVI_key_index;

/* Lays out an index of `slots` slots, all unlinked, with at least as many
   buckets as slots. @return 0 when the host memory cannot be had (nothing
   kept), else 1 */
int ZVI_KeyIndexInit(ZVI_key_index *index, ZV_U32 slots);
/* Gives the index's memory back; it then holds nothing. */
void ZVI_KeyIndexRelease(ZVI_key_index *index);
/* Links `slot` under `hash` (unlinked first when it is linked). */
void ZVI_KeyIndexSet(ZVI_key_index *index, ZV_U32 slot, ZV_U32 hash);
/* Unlinks `slot` (nothing when it is not linked). */
void ZVI_KeyIndexClear(ZVI_key_index *index, ZV_U32 slot);
/* The first slot of the chain `hash` falls in, ZVI_KEY_INDEX_END when none. */
ZV_S32 ZVI_KeyIndexFirst(const ZVI_key_index *index, ZV_U32 hash);
/* The slot after `slot` on its chain, ZVI_KEY_INDEX_END at the end. */
ZV_S32 ZVI_KeyIndexNext(const ZVI_key_index *index, ZV_S32 slot);

/* A 32-bit hash of `n` words (keys are folded into words by their owner). */
ZV_U32 ZVI_KeyIndexHash(const ZV_U32 *words, ZV_U32 n);

#ifdef __cplusplus
}

namespace zvi {

/* Whether `match(slot)` holds for a slot of the chain of `hash`. */
template <class Match> bool key_index_any(const ZVI_key_index &index, ZV_U32 hash, Match match)
{
    for (ZV_S32 s = ZVI_KeyIndexFirst(&index, hash); s != ZVI_KEY_INDEX_END; s = ZVI_KeyIndexNext(&index, s))
        if (match(static_cast<ZV_U32>(s)))
            return true;
    return false;
}

} // namespace zvi
#endif

#endif
