// The two-level hash engine on keys whose size is not a multiple of the
// word the engine compares and copies them in, at offsets that are not
// word-aligned. Every key hashes to bucket 0 and slot 0, so a few keys walk
// every place a key can be: the bucket, a slot of a level-2 block, the
// nodes of the slot's list, and back up through the folds. The keys of a set
// differ in one byte only: the first, one in the middle, or the last (which
// for most sizes lies in the bytes past the last whole word).
#define ZVI_SOURCE "../tests/hash/test_hash_engine_keys"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory/zvi_heap.h"
#include "hash/iw_fixture.h"
#include "core/hash/zvi_new_hash_table.h"

namespace {

ZV_U32 one_bucket(const ZV_U8 *, const ZVI_hash_params *, ZV_U32 *context)
{
    *context = 0x100u; /* slot 0 */
    return 0;
}

ZV_U32 one_slot(const ZV_U8 *, const ZVI_hash_params *, ZV_U32 *) { return 0; }

uintptr_t keys_host_alloc(ZV_U32 size, ZV_U32, ZV_U32) { return reinterpret_cast<uintptr_t>(ZVI_dirty_malloc(size)); }
void keys_host_free(uintptr_t address) { std::free(reinterpret_cast<void *>(address)); }

struct KeyCase {
    const char *name;
    ZV_U32 key_size;
    ZV_U32 key_offset;
    ZV_U32 bus;
    friend void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }
};

/* Entry layout around the key: link word at 0, the data word at 4 (its
   first half-word is the state, as in the session tables), the key, the
   entry rounded up to whole words. The counter lies in the key. */
ZVI_hash_params layout(const KeyCase &c)
{
    ZVI_hash_params p{};
    p.size_code = 0;
    p.key_size = c.key_size;
    p.key_offset = c.key_offset;
    p.data_offset = 4;
    p.data_size = 4;
    p.entry_size = (c.key_offset + c.key_size + 3) & ~3u;
    p.empty_state = {4, 0xDDDD};
    p.pointer_state = {4, 0xDEAF};
    p.count_offset = static_cast<ZV_U16>(c.key_offset);
    p.link_mask = 0xFFFFFFFFu;
    p.base_mask = 0xFFFFFFFFu;
    p.level1_hash = one_bucket;
    p.level2_hash = one_slot;
    p.usage = ZVI_HASH_USAGE_NAT;
    if (c.bus == ZVI_HASH_BUS_HOST) {
        p.alloc_fn = keys_host_alloc;
        p.free_fn = keys_host_free;
    }
    return p;
}

class HashEngineKeys : public IwTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    void SetUp() override
    {
        IwTest::SetUp();
        ASSERT_TRUE(iw_up());
        p = layout(GetParam());
        p.node_free_list = &free_list(ZVI_IW_FREE_LIST_HASH_NODES);
        p.block_free_list = &free_list(ZVI_IW_FREE_LIST_HASH_BLOCKS);
        table = ZVI_HashCreate(&p, GetParam().bus, 0);
        ASSERT_NE(nullptr, table);
    }
    void TearDown() override
    {
        if (table) {
            EXPECT_EQ(ZV_OK, ZVI_HashDelete(table));
        }
        IwTest::TearDown();
    }

    /* A base key and keys that differ from it in one byte: the first, the
       middle one, the last. */
    std::vector<std::vector<ZV_U8>> keys() const
    {
        std::vector<ZV_U8> base(p.key_size);
        for (ZV_U32 i = 0; i < p.key_size; i++)
            base[i] = static_cast<ZV_U8>(0x31 + 7 * i);
        std::vector<std::vector<ZV_U8>> all{base};
        for (ZV_U32 at : {0u, p.key_size / 2, p.key_size - 1}) {
            auto k = base;
            k[at] ^= 0x80;
            bool seen = false;
            for (const auto &o : all)
                seen |= o == k;
            if (!seen)
                all.push_back(k);
        }
        return all;
    }
    static ZV_U32 data_of(size_t i) { return 0x12340000u | static_cast<ZV_U32>(i); }

    /* The entry that holds k: its key bytes and its data word as inserted. */
    void expect_found(const std::vector<ZV_U8> &k, ZV_U32 data)
    {
        uintptr_t entry = 0;
        ASSERT_EQ(ZV_OK, ZVI_HashGetEntryPtr(table, k.data(), &entry));
        const uintptr_t host = ZVI_HashHostAddress(table, entry);
        EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void *>(host + p.key_offset), k.data(), k.size()));
        EXPECT_EQ(data, ZVI_HashNewReadLong(host + p.data_offset));
    }
    void expect_absent(const std::vector<ZV_U8> &k)
    {
        uintptr_t entry = 0;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), ZVI_HashGetEntryPtr(table, k.data(), &entry));
    }

    ZVI_hash_params p{};
    ZVI_hash_holder *table = nullptr;
};

/* Keys one byte apart are told apart wherever they lie, and each keeps its
   own bytes as it is copied down into the block and list and folded back. */
TEST_P(HashEngineKeys, KeysOneByteApartStayApart)
{
    const auto all = keys();
    for (size_t i = 0; i < all.size(); i++) {
        ZV_U32 d = data_of(i), outcome = 0;
        uintptr_t entry = 0;
        ASSERT_EQ(ZV_OK, ZVI_HashInsertEntry(table, all[i].data(), &d, &outcome, &entry, 1));
        ASSERT_EQ(ZVI_HASH_OUTCOME_PLACED, outcome) << i;
        for (size_t j = 0; j <= i; j++)
            expect_found(all[j], data_of(j));
        for (size_t j = i + 1; j < all.size(); j++)
            expect_absent(all[j]);
    }
    /* Present keys answer with their own data, or report other data. */
    for (size_t i = 0; i < all.size(); i++) {
        ZV_U32 same = data_of(i), other = data_of(i) ^ 0x100, outcome = 0;
        uintptr_t entry = 0;
        ASSERT_EQ(ZV_OK, ZVI_HashInsertEntry(table, all[i].data(), &same, &outcome, &entry, 1));
        EXPECT_EQ(ZVI_HASH_OUTCOME_SAME_DATA, outcome) << i;
        ASSERT_EQ(ZV_OK, ZVI_HashInsertEntry(table, all[i].data(), &other, &outcome, &entry, 1));
        EXPECT_EQ(ZVI_HASH_OUTCOME_OTHER_DATA, outcome) << i;
    }
    /* Removing from the middle of the list, then the rest: the keys that
       stay are still found, with their bytes, after each fold. */
    std::vector<size_t> order;
    for (size_t i = 1; i < all.size(); i += 2)
        order.push_back(i);
    for (size_t i = 0; i < all.size(); i += 2)
        order.push_back(i);
    std::vector<bool> gone(all.size(), false);
    for (size_t i : order) {
        ZV_U32 outcome = 0;
        ASSERT_EQ(ZV_OK, ZVI_HashRemoveEntry(table, all[i].data(), &outcome));
        EXPECT_EQ(ZVI_HASH_OUTCOME_REMOVED, outcome);
        gone[i] = true;
        for (size_t j = 0; j < all.size(); j++) {
            if (gone[j])
                expect_absent(all[j]);
            else
                expect_found(all[j], data_of(j));
        }
    }
    EXPECT_FALSE(ZVI_HashHighLevelIsEntryValid(table, table->base));
}

/* A key written into an entry lands on its own bytes only: the link and
   data words before it and the padding after it keep their values, and a
   removed key leaves the entry as the table's clear left it. */
TEST_P(HashEngineKeys, KeyBytesStayInTheirPlace)
{
    const uintptr_t host = ZVI_HashHostAddress(table, table->base);
    const std::vector<ZV_U8> empty(reinterpret_cast<const ZV_U8 *>(host),
                                   reinterpret_cast<const ZV_U8 *>(host) + p.entry_size);
    const auto k = keys()[0];
    ZV_U32 d = 0xA1B2C3D4u, outcome = 0;
    uintptr_t entry = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashInsertEntry(table, k.data(), &d, &outcome, &entry, 1));
    std::vector<ZV_U8> want = empty;
    std::memcpy(&want[p.key_offset], k.data(), k.size());
    const ZV_U8 data_bytes[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    std::memcpy(&want[p.data_offset], data_bytes, 4);
    EXPECT_EQ(0, std::memcmp(want.data(), reinterpret_cast<const void *>(host), p.entry_size));
    ASSERT_EQ(ZV_OK, ZVI_HashRemoveEntry(table, k.data(), &outcome));
    EXPECT_EQ(0, std::memcmp(empty.data(), reinterpret_cast<const void *>(host), p.entry_size));
}

INSTANTIATE_TEST_SUITE_P(Sizes, HashEngineKeys,
                         ::testing::Values(KeyCase{"one_byte", 1, 9, 21}, KeyCase{"three_bytes", 3, 10, 21},
                                           KeyCase{"five_bytes", 5, 9, 21}, KeyCase{"seven_bytes", 7, 11, 21},
                                           KeyCase{"nine_bytes", 9, 10, 21}, KeyCase{"thirteen_bytes", 13, 11, 21},
                                           KeyCase{"twelve_bytes_host", 12, 10, ZVI_HASH_BUS_HOST},
                                           KeyCase{"fifteen_bytes_host", 15, 9, ZVI_HASH_BUS_HOST}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
