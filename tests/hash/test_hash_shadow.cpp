// The host copy beside the chip's hash tables. Each sequence of inserts,
// updates, finds and removes runs twice from the same fresh driver: once
// with the copy, once with the plain walk of chip memory (the copy off).
// Both must give the same statuses, the same entries and chip addresses, and
// leave the same chip-memory image; the firmware's flag changes between
// steps must reach both. Then what a find, an insert and a remove read of
// the chip, and the copy's memory.
#define ZVI_SOURCE "../tests/hash/test_hash_shadow"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/hash/zvi_hash_shadow.h"
#include "core/hash/zvi_hash_table.h"
#include "core/hash/zvi_new_hash_table.h"
#include "hash/iw_fixture.h"
#include "zsim.h"

namespace {

/* What a run left: one record per step, then the chip bytes of every
   address the run touched. */
struct ShadowRun {
    std::vector<std::uint64_t> steps;
    std::vector<std::uint8_t> image;
};

/* The image's run against the walk's: the same outcome at every step, the
   same chip image at the end. */
void hash_shadow_expect_same_run(const ShadowRun &walk, const ShadowRun &with)
{
    ASSERT_EQ(walk.steps.size(), with.steps.size());
    for (size_t i = 0; i < walk.steps.size(); i++)
        ASSERT_EQ(walk.steps[i], with.steps[i]) << "step " << i;
    EXPECT_TRUE(walk.image == with.image);
}

class HashShadow : public IwTest {
protected:
    void TearDown() override
    {
        zvi::hash::shadow::enable(true);
        IwTest::TearDown();
    }
    /* A fresh driver with the copy on or off. */
    void fresh(bool copy)
    {
        IwTest::TearDown();
        IwTest::SetUp();
        zvi::hash::shadow::enable(copy);
        ASSERT_TRUE(iw_up());
    }
    /* The chip bytes of vbus 21 from `low` to the highest address seen. */
    std::vector<std::uint8_t> image(ZV_U32 low, ZV_U32 high)
    {
        const std::uint8_t *p = chip_bytes(ZVI_HASH_VBUS, low);
        return std::vector<std::uint8_t>(p, p + (high - low));
    }
    std::uint64_t reads() { return chip.bus_counts().memory_reads(); }
};

/* ---- 16-byte-entry tables ------------------------------------------------- */

struct ShadowCase {
    const char *name;
    friend void PrintTo(const ShadowCase &c, std::ostream *os) { *os << c.name; }
    ZV_U32 kind;
    ZV_U32 insert_mode, create_mode, remove_mode;
    bool short_key;
    /* MAC kind: each step's key form drawn (a short key's bytes are a full
       key's with key0 0 or not). */
    bool mixed = false;
    /* MAC kind: the value 0 (the empty value) stored now and then; such an
       entry reads empty while its bucket still counts it, so the table's
       structure is not checked, only that both runs leave the same. */
    bool zero_values = false;
};

class HashShadowTable : public HashShadow, public ::testing::WithParamInterface<ShadowCase> {
protected:
    /* 32 buckets, 300 steps over 160 keys that share a few slots: buckets
       become blocks, slots lists, and both fold back. */
    ShadowRun run(bool copy)
    {
        fresh(copy);
        const ShadowCase &c = GetParam();
        ShadowRun out;
        ZV_U32 bus = 0;
        uintptr_t host = 0;
        EXPECT_EQ(ZV_OK, ZVI_HashAllocate(0, 32, &bus, &host, 1));
        if (c.kind == ZVI_HASH_KIND_CIRCUIT)
            ZVI_HashClear(host, 32, ZVI_HASH_CIRCUIT_EMPTY);
        const ZVI_hash_place place{{host, 31}, 0, c.kind};
        const std::uintptr_t offset = host - bus;
        ZV_U32 high = bus + 32 * 16;
        std::mt19937 rng(7);
        for (int step = 0; step < 300; step++) {
            const ZV_U32 id = rng() % 160;
            ZVI_hash_entry k{};
            const bool short_key = c.mixed ? rng() % 2 == 0 : c.short_key;
            if (c.mixed) {
                /* Short: stored as (0, id & 7, id >> 3); full: the same
                   bytes behind a key0 of 0 or of 1 to 3. */
                k.key0 = short_key ? 0 : rng() % 4;
                k.key1 = static_cast<ZV_U16>(short_key ? 0 : id & 7);
                k.key2 = static_cast<ZV_U16>(short_key ? id & 7 : id >> 3);
                k.result = static_cast<ZV_U16>(short_key ? id >> 3 : 1 + rng() % 5);
                k.tag = static_cast<ZV_U16>(2 + rng() % 4);
            } else if (c.zero_values) {
                k.key0 = 0x02000000u | (id >> 3);
                k.key1 = static_cast<ZV_U16>(id & 7);
                k.key2 = static_cast<ZV_U16>(id >> 3);
                k.result = static_cast<ZV_U16>(1 + rng() % 5);
                k.tag = static_cast<ZV_U16>(rng() % 8 == 0 ? 0 : 2 + rng() % 4);
            } else {
                k.key0 = c.short_key ? 0 : 0x02000000u | (id >> 3);
                k.key1 = static_cast<ZV_U16>(id & 7); /* eight keys to a slot */
                k.key2 = static_cast<ZV_U16>(c.short_key ? id : id >> 3);
                k.result = static_cast<ZV_U16>(c.short_key ? id * 3 : 1 + rng() % 5);
                k.tag = static_cast<ZV_U16>(c.kind == ZVI_HASH_KIND_CIRCUIT && rng() % 8 == 0 ? 0xFFFF : 2 + rng() % 4);
            }
            k.link = c.kind == ZVI_HASH_KIND_CIRCUIT ? 0 : (rng() % 2 ? ZVI_HASH_FLAG_STATIC : 0);
            const ZV_U32 op = rng() % 8;
            uintptr_t entry = 0;
            ZV_status s;
            if (op < 3) {
                const ZV_U32 mode = short_key && c.mixed ? ZVI_HASH_MODE_MEMBER_INSERT
                                    : op == 0         ? c.create_mode
                                                      : c.insert_mode;
                s = ZVI_HashPlaceInsert(&place, &k, mode, &entry);
            } else if (op < 6) {
                ZVI_hash_entry full = k;
                if (short_key) { /* the stored bytes of a short key, searched whole */
                    full.key0 = 0;
                    full.key1 = k.key2;
                    full.key2 = k.result;
                }
                s = ZVI_HashPlaceInsert(&place, &full, ZVI_HASH_MODE_SEARCH, &entry);
            } else {
                s = ZVI_HashPlaceRemove(&place, &k,
                                        short_key && c.mixed ? ZVI_HASH_MODE_MEMBER_REMOVE : c.remove_mode);
            }
            const ZV_U32 at = entry ? static_cast<ZV_U32>(entry - offset) : 0;
            if (at)
                high = std::max(high, at + 16);
            out.steps.push_back((std::uint64_t{static_cast<ZV_U32>(s)} << 32) | at);
            /* The firmware marks a stored entry seen: bit 0 of its link. */
            if (c.kind != ZVI_HASH_KIND_CIRCUIT && at && step % 5 == 0)
                chip.memory(bus_of(ZVI_HASH_VBUS), at)[3] |= ZVI_HASH_FLAG_ACTIVE;
        }
        for (ZV_U32 type : {ZVI_IW_FREE_LIST_MAC_BLOCKS, ZVI_IW_FREE_LIST_MAC_NODES})
            for (ZV_U32 a : queued(type)) {
                high = std::max(high, a + 128);
                out.steps.push_back(a);
            }
        const oracle::Table t = table_oracle(bus, 32, c.kind);
        std::vector<std::string> errors;
        for (const oracle::Found &f : t.walk(&errors))
            high = std::max(high, f.bus + 16);
        if (!c.zero_values) {
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        out.image = image(bus, high);
        return out;
    }
};

TEST_P(HashShadowTable, SameOutcomesAddressesAndImageAsTheWalk)
{
    const ShadowRun with = run(true);
    hash_shadow_expect_same_run(run(false), with);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HashShadowTable,
                         ::testing::Values(ShadowCase{"Forwarding", ZVI_HASH_KIND_BRIDGING, ZVI_HASH_MODE_MAC_INSERT,
                                                      ZVI_HASH_MODE_MAC_INSERT, ZVI_HASH_MODE_MAC_REMOVE, false},
                                           ShadowCase{"MemberSet", ZVI_HASH_KIND_BRIDGING, ZVI_HASH_MODE_MEMBER_INSERT,
                                                      ZVI_HASH_MODE_MEMBER_INSERT, ZVI_HASH_MODE_MEMBER_REMOVE, true},
                                           ShadowCase{"Circuit", ZVI_HASH_KIND_CIRCUIT, ZVI_HASH_MODE_ATM_INSERT,
                                                      ZVI_HASH_MODE_ATM_CREATE, ZVI_HASH_MODE_ATM_REMOVE, false},
                                           ShadowCase{"MixedForms", ZVI_HASH_KIND_BRIDGING, ZVI_HASH_MODE_MAC_INSERT,
                                                      ZVI_HASH_MODE_MAC_INSERT, ZVI_HASH_MODE_MAC_REMOVE, false, true},
                                           ShadowCase{"ZeroValues", ZVI_HASH_KIND_BRIDGING, ZVI_HASH_MODE_MAC_INSERT,
                                                      ZVI_HASH_MODE_MAC_INSERT, ZVI_HASH_MODE_MAC_REMOVE, false, false,
                                                      true}),
                         [](const ::testing::TestParamInfo<ShadowCase> &i) { return std::string(i.param.name); });

/* A find reads only the hit's result and value; a miss reads nothing; an
   insert or remove reads at most the link flags it keeps (a remove from a
   list of two: its predecessor's, the remaining node's and, when the
   bucket folds, the slot's). */
TEST_F(HashShadow, FindsReadNoChain)
{
    ASSERT_TRUE(iw_up());
    ZV_U32 bus = 0;
    uintptr_t host = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, 32, &bus, &host, 1));
    const ZVI_hash_place place{{host, 31}, 0, ZVI_HASH_KIND_BRIDGING};
    auto key = [](ZV_U32 id) {
        ZVI_hash_entry k{};
        k.key0 = 0x02000000u | id;
        k.key1 = 5; /* one slot in every bucket: lists grow */
        k.result = static_cast<ZV_U16>(id);
        k.tag = 2;
        return k;
    };
    std::uint64_t most_insert = 0;
    for (ZV_U32 id = 0; id < 200; id++) {
        const ZVI_hash_entry k = key(id);
        uintptr_t entry = 0;
        const std::uint64_t before = reads();
        ASSERT_EQ(ZV_OK, ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_MAC_INSERT, &entry));
        most_insert = std::max(most_insert, reads() - before);
    }
    EXPECT_LE(most_insert, 1u);
    for (ZV_U32 id = 0; id < 200; id++) {
        ZVI_hash_entry k = key(id);
        uintptr_t entry = 0;
        std::uint64_t before = reads();
        EXPECT_EQ((2u << 16) | id, static_cast<ZV_U32>(ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_SEARCH, &entry)));
        EXPECT_NE(0u, entry);
        EXPECT_EQ(1u, reads() - before) << id;
        k.key0 |= 0x00800000u;
        before = reads();
        EXPECT_EQ(0, ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_SEARCH, &entry));
        EXPECT_EQ(0u, entry);
        EXPECT_EQ(0u, reads() - before) << id;
    }
    for (ZV_U32 id = 0; id < 200; id++) {
        const ZVI_hash_entry k = key(id);
        const std::uint64_t before = reads();
        ASSERT_EQ(ZV_OK, ZVI_HashPlaceRemove(&place, &k, ZVI_HASH_MODE_MAC_REMOVE));
        EXPECT_LE(reads() - before, 3u) << id;
    }
}

/* The copy holds memory only for what the tables touched, gives a table's
   back with it and all of it back at release; with its memory refused the
   engine reads the chip and answers the same. */
TEST_F(HashShadow, MemoryFollowsTheTables)
{
    ASSERT_TRUE(iw_up());
    ZV_U32 bus = 0;
    uintptr_t host = 0;
    const uintptr_t before = ZVI_HashShadowBytes();
    ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, 4096, &bus, &host, 1));
    using zvi::hash::shadow::kChunkTableBytes;
    using zvi::hash::shadow::Page;
    const uintptr_t table = ZVI_HashShadowBytes() - before;
    EXPECT_GE(table, 4096u * 16);
    EXPECT_LE(table, 4096u * 16 + 2 * sizeof(Page) + 2 * kChunkTableBytes);
    ZVI_HashRelease(host, 4096);
    EXPECT_LE(ZVI_HashShadowBytes(), before + 2 * sizeof(Page));
    ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, 4096, &bus, &host, 1));
    EXPECT_GT(ZVI_HashShadowBytes(), 0u);
    IwTest::TearDown(); /* the driver's release */
    EXPECT_EQ(0u, ZVI_HashShadowBytes());
    IwTest::SetUp();
}

/* Memory given back and written past the engine (a user clearing it with
   plain writes) is read from the chip the next time the engine reaches it. */
TEST_F(HashShadow, ForgottenEntriesComeFromTheChip)
{
    ASSERT_TRUE(iw_up());
    ZV_U32 bus = 0;
    uintptr_t host = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, 32, &bus, &host, 1));
    const ZVI_hash_place place{{host, 31}, 0, ZVI_HASH_KIND_BRIDGING};
    ZVI_hash_entry k{};
    k.key0 = 0x02000001u;
    k.tag = 2;
    uintptr_t entry = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_MAC_INSERT, &entry));
    ZVI_HashRelease(host, 32);
    std::memset(chip_bytes(ZVI_HASH_VBUS, bus), 0, 32 * 16);
    EXPECT_EQ(0, ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_SEARCH, &entry));
    EXPECT_EQ(0u, entry);
    ASSERT_EQ(ZV_OK, ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_MAC_INSERT, &entry));
    EXPECT_EQ(2u << 16, static_cast<ZV_U32>(ZVI_HashPlaceInsert(&place, &k, ZVI_HASH_MODE_SEARCH, &entry)));
}

/* ---- the two-level engine ---------------------------------------------------- */

ZV_U32 shadow_bucket(const ZV_U8 *key, const ZVI_hash_params *, ZV_U32 *context)
{
    *context = 0x100u | key[1];
    return key[0];
}

ZV_U32 shadow_slot(const ZV_U8 *key, const ZVI_hash_params *, ZV_U32 *context)
{
    return *context ? (*context & 7u) : (key[1] & 7u);
}

struct EngineShadowCase {
    const char *name;
    friend void PrintTo(const EngineShadowCase &c, std::ostream *os) { *os << c.name; }
    ZV_U32 entry, key_size, key_offset, data_offset;
    ZVI_hash_state empty, pointer;
    ZV_U16 count;
    ZV_U32 link_mask, base_mask, usage;
};

class HashShadowEngine : public HashShadow, public ::testing::WithParamInterface<EngineShadowCase> {
protected:
    ZVI_hash_params params()
    {
        const EngineShadowCase &c = GetParam();
        ZVI_hash_params p{};
        p.size_code = 0;
        p.entry_size = c.entry;
        p.key_size = c.key_size;
        p.data_size = 4;
        p.key_offset = c.key_offset;
        p.data_offset = c.data_offset;
        p.empty_state = c.empty;
        p.pointer_state = c.pointer;
        p.count_offset = c.count;
        p.link_mask = c.link_mask;
        p.base_mask = c.base_mask;
        p.level1_hash = shadow_bucket;
        p.level2_hash = shadow_slot;
        p.usage = c.usage;
        p.node_free_list = &free_list(ZVI_IW_FREE_LIST_HASH_NODES);
        p.block_free_list = &free_list(ZVI_IW_FREE_LIST_HASH_BLOCKS);
        return p;
    }
    /* 400 steps over 96 keys in 4 buckets: every shape and every fold. Now
       and then a key is placed without its bytes and its caller writes them,
       and a user marks an entry placed in its state byte, past the engine. */
    ShadowRun run(bool copy)
    {
        fresh(copy);
        ShadowRun out;
        const ZVI_hash_params p = params();
        ZVI_hash_holder *t = ZVI_HashCreate(&p, ZVI_HASH_VBUS, 0);
        EXPECT_NE(nullptr, t);
        if (!t)
            return out;
        const ZV_U32 low = static_cast<ZV_U32>(t->base & p.base_mask);
        ZV_U32 high = low + 32 * p.entry_size;
        std::mt19937 rng(11);
        for (int step = 0; step < 400; step++) {
            const ZV_U32 id = rng() % 96;
            std::vector<ZV_U8> key(p.key_size, 0);
            key[0] = static_cast<ZV_U8>(id % 4);
            key[1] = static_cast<ZV_U8>(0x10 | ((id / 4) % 3));
            key[2] = static_cast<ZV_U8>(id);
            key[p.key_size - 1] = static_cast<ZV_U8>(0xA0 + id);
            const ZV_U32 data = 0x12340000u | (rng() % 4);
            const ZV_U32 op = rng() % 9;
            ZV_U32 outcome = 0;
            uintptr_t entry = 0;
            ZV_status s;
            if (op < 3) {
                const bool bytes = op != 0;
                s = ZVI_HashInsertEntry(t, key.data(), &data, &outcome, &entry, bytes ? 1 : 0);
                if (s == ZV_OK && outcome == ZVI_HASH_OUTCOME_PLACED) {
                    const uintptr_t m = ZVI_HashHostAddress(t, entry);
                    if (!bytes) { /* its caller writes key and data itself */
                        for (ZV_U32 i = 0; i < p.key_size; i++)
                            zvl_be_store8(m + p.key_offset + i, key[i]);
                        zvl_be_store32(m + p.data_offset, data);
                    }
                    if (p.usage == ZVI_HASH_USAGE_LPM) /* the LPM marks it placed */
                        zvl_be_store8(m + p.empty_state.offset + 1, 1);
                }
            } else if (op < 6) {
                s = ZVI_HashGetEntryPtr(t, key.data(), &entry);
            } else {
                s = ZVI_HashRemoveEntry(t, key.data(), &outcome);
            }
            if (entry)
                high = std::max(high, static_cast<ZV_U32>(entry) + p.entry_size);
            out.steps.push_back((std::uint64_t{static_cast<ZV_U32>(s)} << 32) ^ (std::uint64_t{outcome} << 8) ^
                                entry);
        }
        for (ZV_U32 type : {ZVI_IW_FREE_LIST_HASH_BLOCKS, ZVI_IW_FREE_LIST_HASH_NODES})
            for (ZV_U32 a : queued(type)) {
                high = std::max(high, a + 8 * p.entry_size);
                out.steps.push_back(a);
            }
        out.image = image(low, high);
        for (int id = 0; id < 96; id++) { /* emptied before it goes */
            std::vector<ZV_U8> key(p.key_size, 0);
            key[0] = static_cast<ZV_U8>(id % 4);
            key[1] = static_cast<ZV_U8>(0x10 | ((id / 4) % 3));
            key[2] = static_cast<ZV_U8>(id);
            key[p.key_size - 1] = static_cast<ZV_U8>(0xA0 + id);
            ZV_U32 outcome = 0;
            (void)ZVI_HashRemoveEntry(t, key.data(), &outcome);
        }
        EXPECT_EQ(ZV_OK, ZVI_HashDelete(t));
        return out;
    }
};

TEST_P(HashShadowEngine, SameOutcomesAddressesAndImageAsTheWalk)
{
    const ShadowRun with = run(true);
    hash_shadow_expect_same_run(run(false), with);
}

INSTANTIATE_TEST_SUITE_P(Users, HashShadowEngine,
                         ::testing::Values(EngineShadowCase{"LPM", 32, 16, 8, 4, {30, 0}, {30, 0}, 16, 0xFFFFFFF0,
                                                            0xFFFFFFF0, ZVI_HASH_USAGE_LPM},
                                           EngineShadowCase{"DFC", 40, 32, 8, 4, {8, 0}, {8, 0}, 16, 0xFFFFFFFF,
                                                            0xFFFFFFF0, ZVI_HASH_USAGE_DFC}),
                         [](const ::testing::TestParamInfo<EngineShadowCase> &i) { return std::string(i.param.name); });

/* A look-up reads only the state of the entry where it ends; the copy goes
   with its table. */
TEST_P(HashShadowEngine, LookupsReadNoChain)
{
    ASSERT_TRUE(iw_up());
    const ZVI_hash_params p = params();
    ZVI_hash_holder *t = ZVI_HashCreate(&p, ZVI_HASH_VBUS, 0);
    ASSERT_NE(nullptr, t);
    ASSERT_NE(nullptr, t->shadow);
    auto key = [&](ZV_U32 id) {
        std::vector<ZV_U8> k(p.key_size, 0);
        k[0] = static_cast<ZV_U8>(id % 2);
        k[1] = 0x13; /* one slot: lists */
        k[2] = static_cast<ZV_U8>(id);
        return k;
    };
    const ZV_U32 data = 0x12340001u;
    for (ZV_U32 id = 0; id < 40; id++) {
        ZV_U32 outcome = 0;
        uintptr_t entry = 0;
        ASSERT_EQ(ZV_OK, ZVI_HashInsertEntry(t, key(id).data(), &data, &outcome, &entry, 1));
        if (p.usage == ZVI_HASH_USAGE_LPM)
            zvl_be_store8(ZVI_HashHostAddress(t, entry) + p.empty_state.offset + 1, 1);
    }
    for (ZV_U32 id = 0; id < 40; id++) {
        uintptr_t entry = 0;
        std::uint64_t before = reads();
        EXPECT_EQ(ZV_OK, ZVI_HashGetEntryPtr(t, key(id).data(), &entry));
        EXPECT_LE(reads() - before, 1u) << id;
        before = reads();
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), ZVI_HashGetEntryPtr(t, key(id + 100).data(), &entry));
        EXPECT_LE(reads() - before, 1u) << id;
    }
    for (ZV_U32 id = 0; id < 40; id++) {
        ZV_U32 outcome = 0;
        ASSERT_EQ(ZV_OK, ZVI_HashRemoveEntry(t, key(id).data(), &outcome));
        EXPECT_EQ(ZVI_HASH_OUTCOME_REMOVED, outcome);
    }
    EXPECT_EQ(ZV_OK, ZVI_HashDelete(t));
}

} // namespace
