/*
 * The host-side key index (zvi_key_index.h): chains per bucket, linked
 * through per-slot arrays laid out once.
 */
#include "core/utility/zvi_key_index.h"

#include <cstdlib>

extern "C" {

// Slots are strung into singly linked chains, one per hash bucket: heads holds each chain's first
// slot and next the link onward. Init lays out the arrays, Set pushes a slot onto the front of its
// chain, and First and Next walk a chain. home keeps each slot's bucket, so Clear finds the chain
// without being told the hash. Init overwrites the struct without freeing what it held, so Release
// comes before a second Init.
int ZVI_KeyIndexInit(ZVI_key_index *index, ZV_U32 slots)
{
    *index = ZVI_key_index{};
    if (slots == 0)
        return 1;
    ZV_U32 buckets = 1;
    // Rounds up to a power of two so that a mask can pick the bucket: 5 slots get 8 buckets and
    // mask 7. The second condition stops the doubling at 2^31, where one more shift would give 0.
    while (buckets < slots && buckets < 0x80000000u)
        buckets <<= 1;
    auto *heads = static_cast<ZV_S32 *>(std::malloc(sizeof(ZV_S32) * buckets));
    auto *next = static_cast<ZV_S32 *>(std::malloc(sizeof(ZV_S32) * slots));
    auto *home = static_cast<ZV_U32 *>(std::malloc(sizeof(ZV_U32) * slots));
    if (!heads || !next || !home) {
        std::free(heads);
        std::free(next);
        std::free(home);
        return 0;
    }
    for (ZV_U32 b = 0; b < buckets; b++)
        heads[b] = ZVI_KEY_INDEX_END;
    for (ZV_U32 s = 0; s < slots; s++) {
        next[s] = ZVI_KEY_INDEX_END;
        home[s] = ZVI_KEY_INDEX_UNLINKED;
    }
    index->slots = slots;
    index->bucket_mask = buckets - 1;
    index->heads = heads;
    index->next = next;
    index->home = home;
    return 1;
}

void ZVI_KeyIndexRelease(ZVI_key_index *index)
{
    std::free(index->heads);
    std::free(index->next);
    std::free(index->home);
    *index = ZVI_key_index{};
}

void ZVI_KeyIndexClear(ZVI_key_index *index, ZV_U32 slot)
{
    if (slot >= index->slots || index->home[slot] == ZVI_KEY_INDEX_UNLINKED)
        return;
    // `at` points at the link itself, in heads or in next, so the first slot and a later one are
    // removed by the same write. In the chain 7, 3, 5, clearing 3 writes 5 into next[7].
    ZV_S32 *at = &index->heads[index->home[slot]];
    while (*at != ZVI_KEY_INDEX_END && *at != static_cast<ZV_S32>(slot))
        at = &index->next[*at];
    if (*at != ZVI_KEY_INDEX_END)
        *at = index->next[slot];
    // A walk standing on this slot would now end, so a caller that clears while walking fetches
    // the next slot first.
    index->next[slot] = ZVI_KEY_INDEX_END;
    index->home[slot] = ZVI_KEY_INDEX_UNLINKED;
}

void ZVI_KeyIndexSet(ZVI_key_index *index, ZV_U32 slot, ZV_U32 hash)
{
    if (slot >= index->slots)
        return;
    // Must come before next[slot] is overwritten, as unlinking needs the old link to join up the
    // old chain.
    ZVI_KeyIndexClear(index, slot);
    const ZV_U32 bucket = hash & index->bucket_mask;
    index->next[slot] = index->heads[bucket];
    index->heads[bucket] = static_cast<ZV_S32>(slot);
    index->home[slot] = bucket;
}

ZV_S32 ZVI_KeyIndexFirst(const ZVI_key_index *index, ZV_U32 hash)
{
    if (index->slots == 0)
        return ZVI_KEY_INDEX_END;
    return index->heads[hash & index->bucket_mask];
}

ZV_S32 ZVI_KeyIndexNext(const ZVI_key_index *index, ZV_S32 slot)
{
    if (slot < 0 || static_cast<ZV_U32>(slot) >= index->slots)
        return ZVI_KEY_INDEX_END;
    return index->next[slot];
}

ZV_U32 ZVI_KeyIndexHash(const ZV_U32 *words, ZV_U32 n)
{
    /* each word folded in, then mixed so that neighbouring prefixes spread
       over the buckets (the low bits pick the bucket) */
    ZV_U32 h = 0x9E3779B9u ^ n;
    for (ZV_U32 i = 0; i < n; i++) {
        ZV_U32 k = words[i] * 0xCC9E2D51u;
        k = (k << 15 | k >> 17) * 0x1B873593u;
        h ^= k;
        h = (h << 13 | h >> 19) * 5u + 0xE6546B64u;
    }
    // Brings the high bits down into the low ones, which are the bits the bucket mask keeps.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

} // extern "C"
