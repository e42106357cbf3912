// The index beside a MAC table: where each stored key lies. First the index
// on its own (keys that share a home slot, a removal inside their run,
// growth, a long churn), then through the table's workers: keys of one
// bucket, a table grown from nothing to thousands of keys, misses after a
// long churn and a table cleared only in part. Entries the workers report
// are checked against the firmware's own look-up of the chip image.
#define ZVI_SOURCE "../tests/hash/test_hash_index"
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/hash/zvi_hash_shadow.h"
#include "core/hash/zvi_hash_table.h"
#include "hash/iw_fixture.h"

namespace {

using zvi::hash::index::Index;
using zvi::hash::index::Slot;

/* ---- the index on its own ------------------------------------------------------ */

/* Adds a key the index does not hold. */
void hash_index_add(Index &ix, std::uint64_t key, ZV_U32 crc, ZV_U32 where)
{
    bool found = true;
    Slot *s = ix.probe(key, crc, &found);
    ASSERT_NE(nullptr, s);
    ASSERT_FALSE(found);
    ix.fill(s, key, where, crc);
}

ZV_U32 hash_index_where(const Index &ix, std::uint64_t key, ZV_U32 crc)
{
    const Slot *s = ix.find(key, crc);
    return s ? s->where : 0;
}

/* A CRC whose home is `home` in the first 64 slots (the run's keys all
   share it, so they lie one after the other from there). */
ZV_U32 hash_index_crc_at(ZV_U32 home)
{
    ZV_U32 crc = 1;
    while (Index::home_of(crc, 6) != home)
        crc++;
    return crc;
}

/* Six keys of one home (a seventh of the next home in the middle of their
   run), one removed: every other key is still found at its entry, the
   removed one is not, and it can be stored again. The run lies inside the
   slots or wraps past the last one. */
TEST(HashIndex, RemovalInARunKeepsTheRestFindable)
{
    struct Case {
        const char *name;
        ZV_U32 home;
        size_t removed;
    };
    const Case cases[] = {
        {"first of a run", 10, 0},           {"middle of a run", 10, 2},
        {"last of a run", 10, 6},            {"the other home's key", 10, 3},
        {"middle of a run that wraps", 61, 2}, {"first of a run that wraps", 63, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Index ix;
        const ZV_U32 crc = hash_index_crc_at(c.home);
        const ZV_U32 next = hash_index_crc_at((c.home + 1) % 64);
        std::vector<std::uint64_t> keys;
        std::vector<ZV_U32> crcs;
        for (ZV_U32 i = 0; i < 7; i++) {
            keys.push_back(0x020000000000ull + i);
            crcs.push_back(i == 3 ? next : crc);
            hash_index_add(ix, keys[i], crcs[i], 0x1000u + 16u * i);
        }
        ix.erase(ix.find(keys[c.removed], crcs[c.removed]));
        EXPECT_EQ(0u, hash_index_where(ix, keys[c.removed], crcs[c.removed]));
        for (size_t i = 0; i < keys.size(); i++) {
            if (i != c.removed) {
                EXPECT_EQ(0x1000u + 16u * i, hash_index_where(ix, keys[i], crcs[i])) << i;
            }
        }
        hash_index_add(ix, keys[c.removed], crcs[c.removed], 0x2000u);
        EXPECT_EQ(0x2000u, hash_index_where(ix, keys[c.removed], crcs[c.removed]));
        EXPECT_EQ(7u, ix.size());
    }
}

/* Growing from its first slots to 100,000 keys (a thousand of them on one
   CRC) keeps every key at its entry; a key moved is found at its new entry;
   keys never added are not found. */
TEST(HashIndex, GrowthKeepsEveryKey)
{
    Index ix;
    constexpr ZV_U32 kKeys = 100000;
    auto key = [](ZV_U32 i) { return (std::uint64_t{0x02000000u | i} << 32) | (i * 7919u & 0xFFFFu); };
    auto crc = [](ZV_U32 i) { return i < 1000 ? 0xABCDu : i * 2654435761u; };
    for (ZV_U32 i = 0; i < kKeys; i++)
        hash_index_add(ix, key(i), crc(i), 16u * (i + 1));
    EXPECT_EQ(kKeys, ix.size());
    ix.move(key(500), crc(500), 0x40u);
    for (ZV_U32 i = 0; i < kKeys; i++)
        ASSERT_EQ(i == 500 ? 0x40u : 16u * (i + 1), hash_index_where(ix, key(i), crc(i))) << i;
    for (ZV_U32 i = kKeys; i < 2 * kKeys; i++)
        ASSERT_EQ(0u, hash_index_where(ix, key(i), crc(i))) << i;
}

/* A long churn on one CRC (every key added and removed again, 24 live at a
   time): a miss still ends, and the live keys are found. */
TEST(HashIndex, MissAfterManyRemovalsEnds)
{
    Index ix;
    constexpr size_t kAdded = 5000, kLive = 24;
    for (size_t i = 0; i < kAdded; i++) {
        hash_index_add(ix, 0x0300000000ull + i, 77u, 16u * static_cast<ZV_U32>(i + 1));
        if (i >= kLive)
            ix.erase(ix.find(0x0300000000ull + i - kLive, 77u));
    }
    EXPECT_EQ(kLive, ix.size());
    for (size_t i = kAdded - kLive; i < kAdded; i++)
        EXPECT_EQ(16u * (i + 1), hash_index_where(ix, 0x0300000000ull + i, 77u)) << i;
    for (size_t i = 0; i + kLive < kAdded; i++)
        ASSERT_EQ(0u, hash_index_where(ix, 0x0300000000ull + i, 77u)) << i;
    for (ZV_U32 i = 0; i < 4096; i++)
        ASSERT_EQ(0u, hash_index_where(ix, 0x7700000000ull + i, i)) << i;
}

/* ---- through the table's workers ----------------------------------------------- */

class HashIndexTable : public IwTest {
protected:
    static constexpr ZV_U32 kBuckets = 32;

    void SetUp() override
    {
        IwTest::SetUp();
        ASSERT_TRUE(iw_up());
        ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, kBuckets, &bus, &host, 1));
        place = ZVI_hash_place{{host, kBuckets - 1}, 0, ZVI_HASH_KIND_BRIDGING};
    }

    static ZVI_hash_entry key(ZV_U32 key0, ZV_U16 key1, ZV_U16 key2, ZV_U16 result)
    {
        return ZVI_hash_entry{ZVI_HASH_FLAG_ACTIVE, key0, key1, key2, result, 40};
    }
    ZV_status insert(const ZVI_hash_entry &k)
    {
        uintptr_t entry = 0;
        return ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_MAC_INSERT, &entry);
    }
    ZV_status remove(const ZVI_hash_entry &k) { return ZVI_HashPlaceRemove(&place, &k, ZVI_HASH_MODE_MAC_REMOVE); }
    /* A search: its status and the entry it names (bus address, 0 none). */
    std::pair<ZV_U32, ZV_U32> search(const ZVI_hash_entry &k)
    {
        uintptr_t entry = 0;
        const ZV_status s = ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_SEARCH, &entry);
        return {static_cast<ZV_U32>(s), entry ? static_cast<ZV_U32>(entry - (host - bus)) : 0u};
    }
    /* A stored key is found where the firmware finds it, with its value and
       result; an absent one is found nowhere, by either. */
    void expect_found(const ZVI_hash_entry &k, bool stored)
    {
        const oracle::Table t = table_oracle(bus, kBuckets, ZVI_HASH_KIND_BRIDGING);
        oracle::Found f{};
        const bool firmware = t.lookup(oracle::Key{k.key0, k.key1, k.key2}, &f);
        const auto [status, at] = search(k);
        EXPECT_EQ(stored, firmware);
        if (stored) {
            EXPECT_EQ((ZV_U32{k.tag} << 16) | k.result, status);
            EXPECT_EQ(f.bus, at);
        } else {
            EXPECT_EQ(0u, status);
            EXPECT_EQ(0u, at);
        }
    }

    ZV_U32 bus = 0;
    uintptr_t host = 0;
    ZVI_hash_place place{};
};

/* `n` keys of one bucket of a 32-bucket table: a few in each level-2 slot,
   so the bucket leads to a block and the slots to lists. */
std::vector<ZVI_hash_entry> hash_index_one_bucket(size_t n)
{
    std::vector<ZVI_hash_entry> keys;
    ZV_U32 target = ~0u;
    for (ZV_U32 m = 0; keys.size() < n; m++) {
        const ZVI_hash_entry k{ZVI_HASH_FLAG_ACTIVE, 0x02000000u | (m >> 4), static_cast<ZV_U16>(m & 0xF), 7,
                               static_cast<ZV_U16>(1 + m % 9), 40};
        const std::uint8_t bytes[8] = {static_cast<std::uint8_t>(k.key0 >> 24), static_cast<std::uint8_t>(k.key0 >> 16),
                                       static_cast<std::uint8_t>(k.key0 >> 8), static_cast<std::uint8_t>(k.key0),
                                       0, static_cast<std::uint8_t>(k.key1), 0, 7};
        const ZV_U32 bucket = oracle::crc32(bytes, 8) & 31u;
        if (target == ~0u)
            target = bucket;
        if (bucket == target)
            keys.push_back(k);
    }
    return keys;
}

/* Every key of one bucket is found at the entry the firmware finds, reading
   one chip word (a miss none); removed from the middle, the front and the
   end of their lists, the others stay found; each is refused a second
   remove; the table ends empty. */
TEST_F(HashIndexTable, KeysOfOneBucketAllFound)
{
    const auto keys = hash_index_one_bucket(40);
    for (const auto &k : keys)
        ASSERT_EQ(ZV_OK, insert(k));
    for (const auto &k : keys) {
        const std::uint64_t before = chip.bus_counts().memory_reads();
        expect_found(k, true);
        EXPECT_EQ(1u, chip.bus_counts().memory_reads() - before);
    }
    const ZVI_hash_entry absent = key(0x7F000000u, 3, 7, 1);
    const std::uint64_t before = chip.bus_counts().memory_reads();
    EXPECT_EQ(std::make_pair(0u, 0u), search(absent));
    EXPECT_EQ(0u, chip.bus_counts().memory_reads() - before);

    std::vector<bool> stored(keys.size(), true);
    for (size_t step : {20u, 0u, 39u, 21u, 8u, 1u, 30u, 31u, 2u}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(ZV_OK, remove(keys[step]));
        stored[step] = false;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), remove(keys[step]));
        for (size_t i = 0; i < keys.size(); i++)
            expect_found(keys[i], stored[i]);
    }
    for (size_t i = 0; i < keys.size(); i++) {
        if (stored[i]) {
            ASSERT_EQ(ZV_OK, remove(keys[i])) << i;
        }
    }
    std::vector<std::string> errors;
    EXPECT_TRUE(table_oracle(bus, kBuckets, ZVI_HASH_KIND_BRIDGING).walk(&errors).empty());
    EXPECT_TRUE(errors.empty());
}

/* 3,000 keys into 32 buckets (the index grows many times over): every one
   found where the firmware finds it, 3,000 others not; after all are
   removed again, a long churn (24 live keys) leaves misses that end and
   the live keys found. */
TEST_F(HashIndexTable, GrowthKeepsEveryKeyAndMissesEndAfterChurn)
{
    std::mt19937_64 rng(5);
    auto random_key = [&] {
        const std::uint64_t r = rng();
        return key(static_cast<ZV_U32>(r), static_cast<ZV_U16>(r >> 32), static_cast<ZV_U16>((r >> 48) & 0xFFF),
                   static_cast<ZV_U16>(1 + (r >> 60)));
    };
    std::vector<ZVI_hash_entry> keys, others;
    for (int i = 0; i < 3000; i++)
        keys.push_back(random_key());
    for (int i = 0; i < 3000; i++)
        others.push_back(random_key());
    for (const auto &k : keys)
        ASSERT_EQ(ZV_OK, insert(k));
    for (const auto &k : keys)
        expect_found(k, true);
    for (const auto &k : others)
        ASSERT_EQ(std::make_pair(0u, 0u), search(k));
    for (const auto &k : keys)
        ASSERT_EQ(ZV_OK, remove(k));

    std::vector<ZVI_hash_entry> live;
    for (int i = 0; i < 6000; i++) {
        live.push_back(random_key());
        ASSERT_EQ(ZV_OK, insert(live.back()));
        if (live.size() > 24) {
            ASSERT_EQ(ZV_OK, remove(live.front()));
            live.erase(live.begin());
        }
    }
    for (const auto &k : live)
        expect_found(k, true);
    for (const auto &k : others)
        ASSERT_EQ(std::make_pair(0u, 0u), search(k));
    for (const auto &k : keys)
        ASSERT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), remove(k));
}

/* A table cleared only in its first four buckets: keys stored in the other
   buckets are still found, those of the cleared buckets are not. */
TEST_F(HashIndexTable, PartlyClearedTableKeepsItsOtherKeys)
{
    std::vector<ZVI_hash_entry> keys;
    for (ZV_U32 id = 0; id < 12; id++) {
        keys.push_back(key(0x02000000u | (id * 0x10101u), static_cast<ZV_U16>(id), 0, static_cast<ZV_U16>(id + 1)));
        ASSERT_EQ(ZV_OK, insert(keys.back()));
    }
    std::vector<ZV_U32> where;
    for (const auto &k : keys)
        where.push_back(search(k).second);
    ZVI_HashClear(host, 4, 0);
    size_t kept = 0;
    for (size_t i = 0; i < keys.size(); i++) {
        if (where[i] < bus || where[i] >= bus + kBuckets * 16)
            continue; /* below a pointer bucket: reachable only through it */
        const bool gone = where[i] < bus + 4 * 16;
        kept += !gone;
        expect_found(keys[i], !gone);
    }
    EXPECT_GT(kept, 0u);
}

} // namespace
