// A MAC table whose host index cannot have its memory: the index gives
// itself up and the table goes on by walking the chip structure. Every
// insert still succeeds, every key is found where the firmware finds it,
// misses and removes answer as before; a table cleared whole afterwards
// works again. The host allocator of the index is wrapped at link time.
#define ZVI_SOURCE "../tests/hash/test_hash_index_memory"
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "core/hash/zvi_hash_table.h"
#include "hash/iw_fixture.h"

/* Armed (>= 0): that many more allocations are served, then none. */
static int paged_left = -1;
static int paged_refused = 0;
extern "C" void *__real_ZVI_paged_calloc(size_t size);
extern "C" void *__wrap_ZVI_paged_calloc(size_t size)
{
    if (paged_left == 0) {
        paged_refused++;
        return nullptr;
    }
    if (paged_left > 0)
        --paged_left;
    return __real_ZVI_paged_calloc(size);
}

namespace {

struct Case {
    const char *name;
    int served; /* index allocations served before the refusals */
};

class HashIndexMemory : public IwTest, public ::testing::WithParamInterface<Case> {
protected:
    static constexpr ZV_U32 kBuckets = 32;

    void SetUp() override
    {
        IwTest::SetUp();
        paged_left = -1;
        paged_refused = 0;
        ASSERT_TRUE(iw_up());
        ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, kBuckets, &bus, &host, 1));
        place = ZVI_hash_place{{host, kBuckets - 1}, 0, ZVI_HASH_KIND_BRIDGING};
    }
    void TearDown() override
    {
        paged_left = -1;
        IwTest::TearDown();
    }

    static ZVI_hash_entry key(ZV_U32 id)
    {
        return ZVI_hash_entry{ZVI_HASH_FLAG_ACTIVE, 0x02000000u | (id * 0x10301u), static_cast<ZV_U16>(id * 7),
                              static_cast<ZV_U16>(id & 3), static_cast<ZV_U16>(1 + id % 9), 40};
    }
    ZV_status insert(const ZVI_hash_entry &k)
    {
        uintptr_t entry = 0;
        return ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_MAC_INSERT, &entry);
    }
    ZV_status remove(const ZVI_hash_entry &k) { return ZVI_HashPlaceRemove(&place, &k, ZVI_HASH_MODE_MAC_REMOVE); }
    /* A stored key is found where the firmware finds it, with value 40 and
       its result in the search word; an absent one is found by neither. */
    void expect_found(const ZVI_hash_entry &k, bool stored)
    {
        const oracle::Table t = table_oracle(bus, kBuckets, ZVI_HASH_KIND_BRIDGING);
        oracle::Found f{};
        EXPECT_EQ(stored, t.lookup(oracle::Key{k.key0, k.key1, k.key2}, &f));
        uintptr_t entry = 0;
        const ZV_status s = ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_SEARCH, &entry);
        if (stored) {
            EXPECT_EQ((ZV_U32{40} << 16) | k.result, s);
            EXPECT_EQ(f.bus, static_cast<ZV_U32>(entry - (host - bus)));
        } else {
            EXPECT_EQ(0u, s);
            EXPECT_EQ(0u, entry);
        }
    }

    ZV_U32 bus = 0;
    uintptr_t host = 0;
    ZVI_hash_place place{};
};

/* 80 keys into 32 buckets (buckets, level-2 slots and lists) with the
   index's memory refused at its first allocation or at its first growth
   (past 32 keys): all are stored and found, the table's structure is what
   the firmware reads, removes of every other key leave the rest found, a
   second remove is refused; cleared whole, the table takes keys again. */
TEST_P(HashIndexMemory, RefusedIndexLeavesAWorkingTable)
{
    std::vector<ZVI_hash_entry> keys;
    for (ZV_U32 id = 0; id < 80; id++)
        keys.push_back(key(id));
    paged_left = GetParam().served;
    for (const auto &k : keys)
        ASSERT_EQ(ZV_OK, insert(k));
    EXPECT_GT(paged_refused, 0);
    for (const auto &k : keys)
        expect_found(k, true);
    std::vector<std::string> errors;
    EXPECT_EQ(keys.size(), table_oracle(bus, kBuckets, ZVI_HASH_KIND_BRIDGING).walk(&errors).size());
    EXPECT_TRUE(errors.empty()) << errors.front();

    for (size_t i = 0; i < keys.size(); i += 2)
        ASSERT_EQ(ZV_OK, remove(keys[i]));
    for (size_t i = 0; i < keys.size(); i++)
        expect_found(keys[i], i % 2 != 0);
    for (size_t i = 0; i < keys.size(); i += 2)
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), remove(keys[i]));

    paged_left = -1;
    ZVI_HashClear(host, kBuckets, 0);
    for (size_t i = 0; i < keys.size(); i++)
        expect_found(keys[i], false);
    for (size_t i = 0; i < 40; i++)
        ASSERT_EQ(ZV_OK, insert(keys[i]));
    for (size_t i = 0; i < keys.size(); i++)
        expect_found(keys[i], i < 40);
}

INSTANTIATE_TEST_SUITE_P(Refusals, HashIndexMemory,
                         ::testing::Values(Case{"AtFirst", 0}, Case{"AtGrowth", 1}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
