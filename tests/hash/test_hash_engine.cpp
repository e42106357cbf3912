// The two-level hash engine, run with the entry layouts of its four users
// (LPM, DFC exact match, header-compression classifier on chip memory, NAT
// sessions in host memory) and test hash functions: the first key byte picks
// the bucket and the second the slot, so a test places keys where it wants.
#define ZVI_SOURCE "../tests/hash/test_hash_engine"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "core/memory/zvi_heap.h"
#include "core/hash/zvi_hash_shadow.h"
#include "core/hash/zvi_new_hash_table.h"
#include "hash/iw_fixture.h"

namespace {

ZV_U32 bucket_hash(const ZV_U8 *key, const ZVI_hash_params *p, ZV_U32 *context)
{
    (void)p;
    *context = 0x100u | key[1]; /* the slot, for the level-2 function */
    return key[0];
}

ZV_U32 slot_hash(const ZV_U8 *key, const ZVI_hash_params *p, ZV_U32 *context)
{
    (void)p;
    return *context ? (*context & 7u) : (key[1] & 7u);
}

uintptr_t host_alloc(ZV_U32 size, ZV_U32 bus, ZV_U32 alignment)
{
    (void)bus;
    (void)alignment;
    return reinterpret_cast<uintptr_t>(ZVI_dirty_malloc(size));
}

int host_frees = 0;
void host_free(uintptr_t address)
{
    host_frees++;
    std::free(reinterpret_cast<void *>(address));
}

struct Layout {
    const char *name;
    friend void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }
    ZVI_hash_params params;
    ZV_U32 bus;
    ZV_U32 data_top; /* data words carry this in bits 31-16: never a state value */
};

ZVI_hash_params params(ZV_U32 entry, ZV_U32 key_size, ZV_U32 key_off, ZV_U32 data_off, ZVI_hash_state empty,
                       ZVI_hash_state pointer, ZV_U16 count, ZV_U32 link_mask, ZV_U32 base_mask, ZV_U32 usage)
{
    ZVI_hash_params p{};
    p.size_code = 0;
    p.entry_size = entry;
    p.key_size = key_size;
    p.data_size = 4;
    p.key_offset = key_off;
    p.data_offset = data_off;
    p.empty_state = empty;
    p.pointer_state = pointer;
    p.count_offset = count;
    p.link_mask = link_mask;
    p.base_mask = base_mask;
    p.level1_hash = bucket_hash;
    p.level2_hash = slot_hash;
    p.usage = usage;
    return p;
}

std::vector<Layout> layouts()
{
    ZVI_hash_params nat = params(32, 24, 8, 4, {4, 0xDDDD}, {4, 0xDEAF}, 8, 0xFFFFFFFF, 0xFFFFFFFF, 2);
    nat.alloc_fn = host_alloc;
    nat.free_fn = host_free;
    nat.size_code = 6;
    ZVI_hash_params hc = params(64, 48, 4, 60, {60, 0}, {60, 1}, 52, 0xFFFFFFFC, 0xFFFFFFFC, 3);
    hc.size_code = 11;
    return {
        {"LPM", params(32, 16, 8, 4, {30, 0}, {30, 0}, 16, 0xFFFFFFF0, 0xFFFFFFF0, 4), 21, 0x1234},
        {"DFC", params(40, 32, 8, 4, {8, 0}, {8, 0}, 16, 0xFFFFFFFF, 0xFFFFFFF0, 1), 21, 0x1234},
        {"HC", hc, 21, 0x1234},
        {"NAT", nat, ZVI_HASH_BUS_HOST, 0x1234},
    };
}

class HashEngine : public IwTest, public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override
    {
        IwTest::SetUp();
        host_frees = 0;
    }
    void TearDown() override
    {
        /* A table is deleted empty: its blocks and nodes are not walked. */
        for (const auto &k : inserted_)
            (void)remove(k);
        if (table) {
            EXPECT_EQ(ZV_OK, ZVI_HashDelete(table));
        }
        table = nullptr;
        IwTest::TearDown();
    }
    void up()
    {
        ASSERT_TRUE(iw_up());
        p = GetParam().params;
        p.node_free_list = &free_list(ZVI_IW_FREE_LIST_HASH_NODES);
        p.block_free_list = &free_list(ZVI_IW_FREE_LIST_HASH_BLOCKS);
        table = ZVI_HashCreate(&p, GetParam().bus, 0);
        ASSERT_NE(nullptr, table);
    }

    /* A key for bucket b and slot s (distinct by n). */
    std::vector<ZV_U8> key(ZV_U8 b, ZV_U8 s, ZV_U8 n = 0)
    {
        std::vector<ZV_U8> k(p.key_size, 0);
        k[0] = b;
        k[1] = static_cast<ZV_U8>(0x10 | s); /* never a zero first half-word */
        k[2] = n;
        k[p.key_size - 1] = static_cast<ZV_U8>(0xA0 + n);
        return k;
    }
    ZV_U32 data(ZV_U32 low) const { return (GetParam().data_top << 16) | (low & 0xFFFF); }

    ZV_U32 insert(const std::vector<ZV_U8> &k, ZV_U32 d, uintptr_t *entry = nullptr, ZV_status want = ZV_OK)
    {
        ZV_U32 outcome = 0;
        uintptr_t at = 0;
        EXPECT_EQ(want, ZVI_HashInsertEntry(table, k.data(), &d, &outcome, &at, 1));
        if (outcome == ZVI_HASH_OUTCOME_PLACED && p.usage == ZVI_HASH_USAGE_LPM)
            ZVI_HashMarkValid(table, at); /* the LPM user marks its entries */
        if (entry)
            *entry = at;
        inserted_.push_back(k);
        return outcome;
    }
    ZV_status remove(const std::vector<ZV_U8> &k, ZV_U32 *outcome = nullptr)
    {
        ZV_U32 o = 0;
        const ZV_status s = ZVI_HashRemoveEntry(table, k.data(), &o);
        if (outcome)
            *outcome = o;
        return s;
    }
    uintptr_t bucket(ZV_U32 b) const { return (table->base & p.base_mask) + b * p.entry_size; }
    ZV_U16 half(uintptr_t entry, ZV_U32 offset) const
    {
        return ZVI_HashNewReadShort(ZVI_HashHostAddress(table, entry + offset));
    }
    ZV_U32 word(uintptr_t entry, ZV_U32 offset) const
    {
        return ZVI_HashNewReadLong(ZVI_HashHostAddress(table, entry + offset));
    }
    bool key_at(uintptr_t entry, const std::vector<ZV_U8> &k) const
    {
        return std::memcmp(reinterpret_cast<const void *>(ZVI_HashHostAddress(table, entry + p.key_offset)), k.data(),
                           k.size()) == 0;
    }
    /* A pointer's key is zero but for the counter where it lies in the key. */
    bool zero_key(uintptr_t entry) const
    {
        const auto *k = reinterpret_cast<const ZV_U8 *>(ZVI_HashHostAddress(table, entry + p.key_offset));
        for (ZV_U32 i = 0; i < p.key_size; i++) {
            const ZV_U32 at = p.key_offset + i;
            if (at != p.count_offset && at != p.count_offset + 1u && k[i] != 0)
                return false;
        }
        return true;
    }
    uintptr_t link(uintptr_t entry, ZV_U32 mask) const { return word(entry, 0) & mask; }
    /* Blocks and nodes given back: free lists 8 and 9, or free_fn calls. */
    ZV_U32 released() { return p.alloc_fn ? host_frees : free_list(8).count + free_list(9).count; }

    ZVI_hash_params p{};
    ZVI_hash_holder *table = nullptr;

private:
    std::vector<std::vector<ZV_U8>> inserted_;
};

TEST_P(HashEngine, CreateClearsAndMarksEveryEntryEmpty)
{
    up();
    for (ZV_U32 i = 0; i < (1u << (p.size_code + 5)); i++) {
        ASSERT_EQ(p.empty_state.value, half(bucket(i), p.empty_state.offset));
        ASSERT_FALSE(ZVI_HashHighLevelIsEntryValid(table, bucket(i)));
    }
}

/* A second key in a bucket moves the first into its slot; removing either
   folds the other back and releases the block. */
TEST_P(HashEngine, SecondKeyMovesTheFirstToLevel2)
{
    up();
    for (int gone = 0; gone < 2; gone++) {
        SCOPED_TRACE(gone);
        const auto k1 = key(3, 1), k2 = key(3, 2);
        uintptr_t e1 = 0, e2 = 0;
        EXPECT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(k1, data(1), &e1));
        EXPECT_EQ(bucket(3), e1);
        EXPECT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(k2, data(2), &e2));
        const uintptr_t b = bucket(3);
        ASSERT_TRUE(ZVI_HashHighLevelIsCollision(table, b));
        EXPECT_EQ(2, ZVI_HashGetEntryCount(table, b));
        EXPECT_TRUE(zero_key(b));
        const uintptr_t block = link(b, p.link_mask);
        EXPECT_EQ(block + 2 * p.entry_size, e2);
        EXPECT_TRUE(key_at(block + 1 * p.entry_size, k1));
        EXPECT_TRUE(key_at(block + 2 * p.entry_size, k2));

        const ZV_U32 before = released();
        ZV_U32 outcome = 0;
        ASSERT_EQ(ZV_OK, remove(gone == 0 ? k1 : k2, &outcome));
        EXPECT_EQ(ZVI_HASH_OUTCOME_REMOVED, outcome);
        EXPECT_FALSE(ZVI_HashHighLevelIsCollision(table, b));
        EXPECT_TRUE(key_at(b, gone == 0 ? k2 : k1));
        EXPECT_EQ(0u, word(b, 0));
        if (p.usage == ZVI_HASH_USAGE_LPM) {
            EXPECT_EQ(1, half(b, p.empty_state.offset)); /* folded LPM entries are valid */
        }
        EXPECT_EQ(before + 1, released());
        uintptr_t found = 0;
        ASSERT_EQ(ZV_OK, ZVI_HashGetEntryPtr(table, (gone == 0 ? k2 : k1).data(), &found));
        EXPECT_EQ(b, found);
        ASSERT_EQ(ZV_OK, remove(gone == 0 ? k2 : k1));
        EXPECT_FALSE(ZVI_HashHighLevelIsEntryValid(table, b));
    }
}

/* Keys of one bucket and slot: a list of two nodes, the earlier key first;
   removing one folds the other into the slot (and, with a count of 2, into
   the bucket). */
TEST_P(HashEngine, SameSlotFormsAListThatFoldsBack)
{
    up();
    const auto k1 = key(5, 4, 1), k2 = key(5, 4, 2), other = key(5, 6, 3);
    ASSERT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(other, data(9)));
    ASSERT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(k1, data(1)));
    uintptr_t e2 = 0;
    ASSERT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(k2, data(2), &e2));
    const uintptr_t b = bucket(5);
    const uintptr_t s = link(b, p.link_mask) + 4 * p.entry_size;
    ASSERT_TRUE(ZVI_HashIsCollision(table, s));
    EXPECT_EQ(2, ZVI_HashGetEntryCount(table, s));
    EXPECT_EQ(3, ZVI_HashGetEntryCount(table, b));
    EXPECT_TRUE(zero_key(s));
    const uintptr_t n1 = link(s, p.link_mask);
    EXPECT_TRUE(key_at(n1, k1));
    EXPECT_EQ(link(n1, p.link_mask), e2);
    EXPECT_TRUE(key_at(e2, k2));
    EXPECT_EQ(0u, link(e2, p.link_mask));

    /* A third key appended at the end of the list. */
    const auto k3 = key(5, 4, 4);
    uintptr_t e3 = 0;
    ASSERT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(k3, data(3), &e3));
    EXPECT_EQ(link(e2, p.link_mask), e3);
    EXPECT_EQ(3, ZVI_HashGetEntryCount(table, s));
    EXPECT_EQ(4, ZVI_HashGetEntryCount(table, b));
    ASSERT_EQ(ZV_OK, remove(k3));
    EXPECT_EQ(2, ZVI_HashGetEntryCount(table, s));
    EXPECT_EQ(3, ZVI_HashGetEntryCount(table, b));

    ASSERT_EQ(ZV_OK, remove(k1));
    EXPECT_FALSE(ZVI_HashIsCollision(table, s));
    EXPECT_TRUE(key_at(s, k2));
    EXPECT_EQ(2, ZVI_HashGetEntryCount(table, b));
    ASSERT_EQ(ZV_OK, remove(other));
    EXPECT_TRUE(key_at(b, k2)); /* and into the bucket */
    EXPECT_FALSE(ZVI_HashHighLevelIsCollision(table, b));

    /* A list of two folding straight into the bucket. */
    ASSERT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(k1, data(1)));
    EXPECT_TRUE(ZVI_HashIsCollision(table, link(b, p.link_mask) + 4 * p.entry_size));
    ASSERT_EQ(ZV_OK, remove(k2));
    EXPECT_TRUE(key_at(b, k1));
    EXPECT_FALSE(ZVI_HashHighLevelIsCollision(table, b));
}

/* An existing key is never overwritten: 0x200000 with the same data, 168
   with other data. */
TEST_P(HashEngine, ExistingKeysKeepTheirEntry)
{
    up();
    const auto single = key(7, 1), in_slot = key(8, 2, 1), in_list = key(8, 2, 2);
    for (const auto *k : {&single, &in_slot, &in_list})
        ASSERT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(*k, data(0x55)));
    for (const auto *k : {&single, &in_slot, &in_list}) {
        uintptr_t first = 0, again = 0;
        ASSERT_EQ(ZV_OK, ZVI_HashGetEntryPtr(table, k->data(), &first));
        EXPECT_EQ(ZVI_HASH_OUTCOME_SAME_DATA, insert(*k, data(0x55), &again));
        EXPECT_EQ(first, again);
        EXPECT_EQ(ZVI_HASH_OUTCOME_OTHER_DATA, insert(*k, data(0x66), &again));
        EXPECT_EQ(first, again);
        EXPECT_EQ(data(0x55), word(again, p.data_offset));
    }
}

TEST_P(HashEngine, AbsentKeys)
{
    up();
    ASSERT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(key(9, 1), data(1)));
    ASSERT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(key(9, 2), data(2)));
    const auto absent = {key(10, 1), key(9, 1, 7), key(9, 3), key(9, 2, 5)};
    for (const auto &k : absent) {
        uintptr_t entry = 0;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), ZVI_HashGetEntryPtr(table, k.data(), &entry));
        ZV_U32 outcome = 0;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), remove(k, &outcome));
        EXPECT_EQ(ZVI_HASH_OUTCOME_ABSENT, outcome);
    }
    EXPECT_EQ(2, ZVI_HashGetEntryCount(table, bucket(9))); /* nothing placed by the look-ups */
}

/* With write 0 the key is placed but nothing written: the caller writes. */
TEST_P(HashEngine, PlacingWithoutWriting)
{
    up();
    const auto k = key(11, 3);
    const ZV_U32 d = data(4);
    ZV_U32 outcome = 0;
    uintptr_t entry = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashInsertEntry(table, k.data(), &d, &outcome, &entry, 0));
    EXPECT_EQ(ZVI_HASH_OUTCOME_PLACED, outcome);
    EXPECT_EQ(bucket(11), entry);
    EXPECT_FALSE(key_at(entry, k));
    ZVI_HashWriteData(table, entry, &d);
    ZVI_HashWriteKey(table, entry, k.data());
    if (p.usage == ZVI_HASH_USAGE_LPM)
        ZVI_HashMarkValid(table, entry);
    EXPECT_EQ(ZVI_HASH_OUTCOME_SAME_DATA, insert(k, d));
}

TEST_P(HashEngine, PropertyAgainstAModel)
{
    up();
    std::map<std::vector<ZV_U8>, ZV_U32> model;
    std::mt19937 rng(11);
    for (int step = 0; step < 3000; step++) {
        const auto k = key(static_cast<ZV_U8>(rng() % 4), static_cast<ZV_U8>(rng() % 3), static_cast<ZV_U8>(rng() % 6));
        const ZV_U32 d = data(rng());
        if (rng() % 2) {
            const bool had = model.count(k) != 0;
            const ZV_U32 outcome = insert(k, d);
            if (!had) {
                EXPECT_EQ(ZVI_HASH_OUTCOME_PLACED, outcome);
                model[k] = d;
            } else {
                EXPECT_EQ(model[k] == d ? ZVI_HASH_OUTCOME_SAME_DATA : ZVI_HASH_OUTCOME_OTHER_DATA, outcome);
            }
        } else {
            const ZV_status want = model.erase(k) ? ZV_status{ZV_OK} : ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH);
            EXPECT_EQ(want, remove(k)) << step;
        }
        if (step % 50 == 0 || step == 2999) {
            for (ZV_U8 b = 0; b < 4; b++)
                for (ZV_U8 s = 0; s < 3; s++)
                    for (ZV_U8 n = 0; n < 6; n++) {
                        const auto q = key(b, s, n);
                        uintptr_t entry = 0;
                        const ZV_status st = ZVI_HashGetEntryPtr(table, q.data(), &entry);
                        ASSERT_EQ(model.count(q) ? ZV_status{ZV_OK} : ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), st) << step;
                        if (st == ZV_OK) {
                            ASSERT_EQ(model[q], word(entry, p.data_offset));
                        }
                    }
            /* Bucket counters match the keys below them. */
            for (ZV_U8 b = 0; b < 4; b++) {
                int keys = 0;
                for (const auto &kv : model)
                    keys += kv.first[0] == b;
                if (ZVI_HashHighLevelIsCollision(table, bucket(b)))
                    ASSERT_EQ(keys, ZVI_HashGetEntryCount(table, bucket(b))) << step;
                else
                    ASSERT_LE(keys, 1) << step;
            }
        }
    }
    for (const auto &kv : model)
        ASSERT_EQ(ZV_OK, remove(kv.first));
    for (ZV_U8 b = 0; b < 4; b++)
        EXPECT_FALSE(ZVI_HashHighLevelIsEntryValid(table, bucket(b)));
}

/* The links of a chip-memory table lie where the firmware writes too. Read
   from the chip (no host copy of the table), a bucket's block link or a
   node's link that leaves the table's bus, a node linked to itself and two
   nodes linked to each other are never followed: an insert, a find and a
   remove that meet one answer ZV_ERR_ZDRV and change nothing; mended, the
   table works again. */
TEST_P(HashEngine, ABrokenLinkReadFromTheChipIsNeverFollowed)
{
    if (GetParam().bus == ZVI_HASH_BUS_HOST) {
        GTEST_SKIP() << "a host-memory table holds only the engine's own links";
    }
    struct NoCopy {
        NoCopy() { zvi::hash::shadow::enable(false); }
        ~NoCopy() { zvi::hash::shadow::enable(true); }
    } no_copy;
    up();
    /* Bucket 5, slot 4: slot -> n1 -> n2 -> n3. */
    const std::vector<ZV_U8> keys[3] = {key(5, 4, 1), key(5, 4, 2), key(5, 4, 3)};
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(ZVI_HASH_OUTCOME_PLACED, insert(keys[i], data(i + 1)));
    const uintptr_t b = bucket(5);
    const uintptr_t block = link(b, p.link_mask);
    const uintptr_t slot = block + 4 * p.entry_size;
    /* Entries move as keys join the slot: the nodes are where the list now
       leads. */
    uintptr_t node[3] = {link(slot, p.link_mask), 0, 0};
    node[1] = link(node[0], p.link_mask);
    node[2] = link(node[1], p.link_mask);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(key_at(node[i], keys[i])) << i;
    ASSERT_EQ(0u, link(node[2], p.link_mask));
    const std::vector<ZV_U8> fourth = key(5, 4, 4);
    constexpr ZV_U32 kOutside = 0xFFFFFFC0u; /* no memory of the chip's buses */

    /* Every word of the bucket, the block and the nodes, and the blocks and
       nodes given back. */
    auto state = [&] {
        std::vector<ZV_U32> v;
        auto entry = [&](uintptr_t e, ZV_U32 n) {
            for (ZV_U32 o = 0; o < n * p.entry_size; o += 4)
                v.push_back(word(e, o));
        };
        entry(b, 1);
        entry(block, 8);
        for (uintptr_t n : node)
            entry(n, 1);
        v.push_back(released());
        return v;
    };
    const struct Case {
        const char *what;
        uintptr_t at; /* the entry whose link word breaks */
        ZV_U32 to;
    } cases[] = {
        {"bucket's block out of the bus", b, kOutside},
        {"node's link out of the bus", node[0], kOutside},
        {"self-link", node[1], static_cast<ZV_U32>(node[1])},
        {"two nodes linked to each other", node[1], static_cast<ZV_U32>(node[0])},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uintptr_t w = ZVI_HashHostAddress(table, c.at);
        const ZV_U32 kept = zvl_be_load32(w);
        zvl_be_store32(w, (kept & ~p.link_mask) | (c.to & p.link_mask));
        const std::vector<ZV_U32> before = state();
        ZV_U32 outcome = 0, d = data(4);
        uintptr_t at = 0;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_HashInsertEntry(table, fourth.data(), &d, &outcome, &at, 1));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_HashGetEntryPtr(table, keys[2].data(), &at));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), remove(keys[2]));
        EXPECT_EQ(before, state()) << "nothing changed";
        zvl_be_store32(w, kept);
        ASSERT_EQ(ZV_OK, ZVI_HashGetEntryPtr(table, keys[2].data(), &at));
        EXPECT_EQ(node[2], at);
    }

    /* A remove finds its key before the broken link, then takes the link
       the walk never followed: the successor that moves up in a longer
       list, or the one node left of a list of two that folds into the
       slot. */
    auto remove_before_the_break = [&](int k, uintptr_t at) {
        const uintptr_t w = ZVI_HashHostAddress(table, at);
        const ZV_U32 kept = zvl_be_load32(w);
        zvl_be_store32(w, (kept & ~p.link_mask) | (kOutside & p.link_mask));
        const std::vector<ZV_U32> before = state();
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), remove(keys[k]));
        EXPECT_EQ(before, state()) << "nothing changed";
        zvl_be_store32(w, kept);
    };
    {
        SCOPED_TRACE("successor of the node removed out of the bus");
        remove_before_the_break(1, node[1]);
    }
    ASSERT_EQ(ZV_OK, remove(keys[2]));
    EXPECT_EQ(2, ZVI_HashGetEntryCount(table, slot));
    {
        SCOPED_TRACE("the other node of a list of two out of the bus");
        remove_before_the_break(0, node[0]);
    }
    uintptr_t at = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashGetEntryPtr(table, keys[1].data(), &at));
    EXPECT_EQ(node[1], at);
}

INSTANTIATE_TEST_SUITE_P(Users, HashEngine, ::testing::ValuesIn(layouts()),
                         [](const auto &info) { return std::string(info.param.name); });

class HashEngineChip : public IwTest {
protected:
    ZVI_hash_params dfc()
    {
        ZVI_hash_params p = layouts()[1].params;
        p.node_free_list = &free_list(ZVI_IW_FREE_LIST_HASH_NODES);
        p.block_free_list = &free_list(ZVI_IW_FREE_LIST_HASH_BLOCKS);
        return p;
    }
};

/* No block or node: 277, and the table as it was. */
TEST_F(HashEngineChip, NoBlockLeavesTheTableUnchanged)
{
    ASSERT_TRUE(iw_up());
    ZVI_hash_params p = dfc();
    ZVI_hash_holder *t = ZVI_HashCreate(&p, 21, 0);
    ASSERT_NE(nullptr, t);
    std::vector<ZV_U8> k1(32, 0), k2(32, 0);
    k1[0] = k2[0] = 2;
    k1[1] = k2[1] = 0x13;
    k2[5] = 1;
    ZV_U32 d = 0x12340000, outcome = 0;
    uintptr_t entry = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashInsertEntry(t, k1.data(), &d, &outcome, &entry, 1));
    const uintptr_t b = ZVI_HashHostAddress(t, t->base & p.base_mask) + 2 * 40;
    for (ZV_U32 served : {0u, 1u, 2u}) {
        const std::vector<ZV_U8> before(reinterpret_cast<ZV_U8 *>(b), reinterpret_cast<ZV_U8 *>(b) + 40);
        fail_vbus(21, served);
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HASH_ALLOCATION), ZVI_HashInsertEntry(t, k2.data(), &d, &outcome, &entry, 1));
        ZVI_MemoryTestFailReset();
        EXPECT_EQ(0, std::memcmp(before.data(), reinterpret_cast<ZV_U8 *>(b), 40)) << served;
    }
    ASSERT_EQ(ZV_OK, ZVI_HashInsertEntry(t, k2.data(), &d, &outcome, &entry, 1));
    EXPECT_EQ(ZVI_HASH_OUTCOME_PLACED, outcome);
    EXPECT_EQ(ZV_OK, ZVI_HashDelete(t));
}

TEST_F(HashEngineChip, CreateFailsCleanly)
{
    ASSERT_TRUE(iw_up());
    ZVI_hash_params p = dfc();
    fail_vbus(21, 0);
    EXPECT_EQ(nullptr, ZVI_HashCreate(&p, 21, 0));
    ZVI_MemoryTestFailReset();
    EXPECT_EQ(nullptr, ZVI_HashCreate(&p, 70, 0)); /* no such bus */
    p.size_code = 40;
    EXPECT_EQ(nullptr, ZVI_HashCreate(&p, 21, 0));
    EXPECT_EQ(nullptr, ZVI_HashCreate(nullptr, 21, 0));
}

/* The DFC usage record is the engine's own copy. */
TEST_F(HashEngineChip, UsageRecordIsCopied)
{
    ASSERT_TRUE(iw_up());
    ZVI_hash_params p = dfc();
    ZV_U8 record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    p.usage_record = record;
    ZVI_hash_holder *t = ZVI_HashCreate(&p, 21, 0);
    ASSERT_NE(nullptr, t);
    EXPECT_NE(static_cast<void *>(record), t->params->usage_record);
    record[0] = 9;
    EXPECT_EQ(1, static_cast<ZV_U8 *>(t->params->usage_record)[0]);
    EXPECT_EQ(ZV_OK, ZVI_HashDelete(t));
}

TEST_F(HashEngineChip, TablesOfOneShapeInOneBlock)
{
    ASSERT_TRUE(iw_up());
    ZVI_hash_params p = layouts()[2].params; /* header compression, 2,048 entries of 64 bytes */
    p.size_code = 2;
    ZVI_hash_holder *tables = ZVI_HashCreateHc(&p, 21, 0, 3);
    ASSERT_NE(nullptr, tables);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tables[0].base + i * (64u << 7), tables[i].base);
        EXPECT_NE(tables[0].params, i ? tables[i].params : nullptr);
        for (ZV_U32 e = 0; e < 128; e++)
            ASSERT_FALSE(ZVI_HashHighLevelIsEntryValid(&tables[i], tables[i].base + e * 64));
    }
    for (int i = 0; i < 3; i++)
        free(tables[i].params);
    free(tables);
}

/* NAT marks every empty entry 0xDDDD and every pointer 0xDEAF at byte 4. */
TEST_F(HashEngineChip, NatMarks)
{
    ZVI_hash_params p = layouts()[3].params;
    ZVI_hash_holder *t = ZVI_HashCreate(&p, ZVI_HASH_BUS_HOST, 0); /* host memory: no driver needed */
    ASSERT_NE(nullptr, t);
    std::vector<ZV_U8> k1(24, 0), k2(24, 0);
    k1[0] = k2[0] = 1;
    k1[1] = 0x11;
    k2[1] = 0x12;
    ZV_U32 d = 0x12340000, outcome = 0;
    uintptr_t entry = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashInsertEntry(t, k1.data(), &d, &outcome, &entry, 1));
    ASSERT_EQ(ZV_OK, ZVI_HashInsertEntry(t, k2.data(), &d, &outcome, &entry, 1));
    const uintptr_t base = t->base;
    EXPECT_EQ(0xDDDD, ZVI_HashNewReadShort(ZVI_HashHostAddress(t, base) + 4));
    EXPECT_EQ(0xDEAF, ZVI_HashNewReadShort(ZVI_HashHostAddress(t, base + 32) + 4));
    const uintptr_t block = ZVI_HashNewReadLongPtr(t, base + 32);
    for (ZV_U32 s = 0; s < 8; s++) {
        if (s != 1 && s != 2) {
            EXPECT_EQ(0xDDDD, ZVI_HashNewReadShort(ZVI_HashHostAddress(t, block + s * 32) + 4)) << s;
        }
    }
    ASSERT_EQ(ZV_OK, ZVI_HashRemoveEntry(t, k1.data(), &outcome));
    ASSERT_EQ(ZV_OK, ZVI_HashRemoveEntry(t, k2.data(), &outcome));
    EXPECT_EQ(0xDDDD, ZVI_HashNewReadShort(ZVI_HashHostAddress(t, base + 32) + 4));
    EXPECT_EQ(ZV_OK, ZVI_HashDelete(t));
}

TEST(HashEngineHelpers, CountersAndSizes)
{
    ZVI_hash_params p = layouts()[3].params;
    ZVI_hash_holder *t = ZVI_HashCreate(&p, ZVI_HASH_BUS_HOST, 0);
    ASSERT_NE(nullptr, t);
    const uintptr_t e = t->base;
    ZVI_HashCleanEntryCount(t, e);
    ZVI_HashDecreaseEntryCount(t, e);
    EXPECT_EQ(0, ZVI_HashGetEntryCount(t, e));
    ZVI_HashSetEntryCount(t, e, 0xFFFF);
    ZVI_HashIncreaseEntryCount(t, e);
    EXPECT_EQ(0, ZVI_HashGetEntryCount(t, e));
    ZVI_InitEntryCount(t, e);
    EXPECT_EQ(2, ZVI_HashGetEntryCount(t, e));
    EXPECT_EQ(0u, ZVI_HashGetSizeInLongs(6));
    EXPECT_EQ(2u, ZVI_HashGetSizeInLongs(8));
    EXPECT_EQ(0u, ZVI_HashGetSizeInWords(5));
    EXPECT_EQ(3u, ZVI_HashGetSizeInWords(6));
    EXPECT_EQ(0u, ZVI_HashNewReadLongPtr(t, 0));
    ZVI_HashNewWriteLongPtr(t, 0, 5); /* nothing */
    ZVI_HashNewWriteLongPtr(t, e, 0xFFFFFFFF);
    ZVI_HashRestoreNextPtrBits(t, e, 0);
    EXPECT_EQ(0xFFFFFFFFu, ZVI_HashNewReadLongPtr(t, e)); /* NAT links have no bits outside the mask */
    ZVI_HashClearNextPtr(t, e);
    EXPECT_EQ(0u, ZVI_HashNewReadLongPtr(t, e));
    const ZV_U8 head[4] = {0, 0, 0, 0};
    EXPECT_EQ(1, ZVI_HashIsMatch(t, e, head, 4));
    EXPECT_EQ(1, ZVI_HashIsMatch(t, e, nullptr, 0));
    EXPECT_EQ(ZV_OK, ZVI_HashDelete(t));
}

} // namespace
