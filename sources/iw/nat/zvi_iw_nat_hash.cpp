/*
 * The NAT session hash (see zvi_iw_nat.h): one two-level table per NAT
 * system in host memory, 2048 level-1 entries of 32 bytes, 24-byte keys
 * hashed by CRC-32/MPEG-2 (bucket: the low 11 bits, level-2 way: the top 3),
 * a 4-byte reference as data.
 */
#define ZVI_SOURCE "../sources/iw/nat/zvi_iw_nat_hash"
#include "core/zvi_status.h"

#include <cstdlib>

#include "core/memory/zvi_heap.h"
#include "core/utility/zvi_utility.h"
#include "iw/nat/zvi_iw_nat.h"

namespace {

constexpr ZV_U32 kSizeCode = 6; /* 2^(6 + 5) = 2048 buckets */
constexpr ZV_U32 kEntry = 32, kKeyOffset = 8, kDataOffset = 4;
constexpr ZV_U32 kCrcInitial = 0xFFFFFFFFu;

uintptr_t host_alloc(ZV_U32 size, ZV_U32, ZV_U32) { return reinterpret_cast<uintptr_t>(ZVI_dirty_malloc(size)); }
void host_free(uintptr_t address) { std::free(reinterpret_cast<void *>(address)); }

ZV_U32 key_crc(const ZV_U8 *key, const ZVI_hash_params *p)
{
    return ZVI_GetCrc32(kCrcInitial, key, p ? p->key_size : ZVI_NAT_KEY_BYTES);
}

} // namespace

extern "C" {

ZV_U32 ZVI_HashFunctionNatLevel1(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *crc)
{
    const ZV_U32 c = key_crc(key, params);
    if (crc)
        *crc = c;
    return c & ((1u << (kSizeCode + 5)) - 1);
}

ZV_U32 ZVI_HashFunctionNatLevel2(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *crc)
{
    if (crc && *crc != 0)
        return *crc >> 29;
    if (!key)
        return 0;
    return key_crc(key, params) >> 29;
}

ZVI_hash_holder *ZVI_IwNatHashCreate(ZV_U32 chip)
{
    ZVI_hash_params p{};
    p.size_code = kSizeCode;
    p.entry_size = kEntry;
    p.key_size = ZVI_NAT_KEY_BYTES;
    p.data_size = 4;
    p.key_offset = kKeyOffset;
    p.data_offset = kDataOffset;
    p.empty_state = {4, 0xDDDD};
    p.pointer_state = {4, 0xDEAF};
    p.count_offset = 8;
    p.link_offset = 0;
    p.link_mask = 0xFFFFFFFFu;
    p.base_mask = 0xFFFFFFFFu;
    p.level1_hash = ZVI_HashFunctionNatLevel1;
    p.level2_hash = ZVI_HashFunctionNatLevel2;
    p.alloc_fn = host_alloc;
    p.free_fn = host_free;
    /* host-memory tables give their blocks straight back: no free lists */
    p.usage = ZVI_HASH_USAGE_NAT;
    return ZVI_HashCreate(&p, ZVI_HASH_BUS_HOST, chip);
}

void ZVI_IwNatKey(ZV_U8 key[ZVI_NAT_KEY_BYTES], ZV_U32 w0, ZV_U32 w1, ZV_U32 w2, ZV_U32 w3)
{
    const ZV_U32 w[6] = {w0, w1, w2, w3, 0, 0};
    for (ZV_U32 i = 0; i < 6; i++)
        for (ZV_U32 b = 0; b < 4; b++)
            key[4 * i + b] = static_cast<ZV_U8>(w[i] >> (24 - 8 * b));
}

ZV_status ZVI_IwNatHashGetData(ZVI_hash_holder *table, const ZV_U8 *key, ZV_U32 *data)
{
    /* an insert answers where an existing key is without reporting a
       missing one as an error (session creates look up absent keys all the
       time); a key placed by the look-up is taken out again */
    *data = 0;
    ZV_U32 none = 0, outcome = 0;
    uintptr_t entry = 0;
    if (ZV_status s = ZVI_HashInsertEntry(table, key, &none, &outcome, &entry, 1); ZV_ERROR_P(s))
        return s;
    if (outcome == ZVI_HASH_OUTCOME_PLACED) {
        ZV_U32 removed = 0;
        return ZVI_HashRemoveEntry(table, key, &removed);
    }
    *data = ZVI_HashNewReadLongPtr(table, entry + kDataOffset);
    return ZV_OK;
}

ZV_status ZVI_IwNatHashInsert(ZVI_hash_holder *table, const ZV_U8 *key, ZV_U32 data, ZV_U32 *outcome)
{
    uintptr_t entry = 0;
    return ZVI_HashInsertEntry(table, key, &data, outcome, &entry, 1);
}

ZV_status ZVI_IwNatHashRemove(ZVI_hash_holder *table, const ZV_U8 *key)
{
    ZV_U32 outcome = 0;
    const ZV_status s = ZVI_HashRemoveEntry(table, key, &outcome);
    if (ZV_ERROR_P(s))
        return s;
    return outcome == ZVI_HASH_OUTCOME_REMOVED ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_IW_NAT_HASH);
}

} // extern "C"
