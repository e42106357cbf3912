// Interworking hash tables: keys and hashing, the bucket / level-2 / list
// state machine, bridge-port accounting, kind-1 parking and the circuit
// users, each checked through the oracle that reads the chip as the
// firmware does.
#define ZVI_SOURCE "../tests/hash/test_hash_table"
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "iw/core/zvi_iw_hash.h"
#include "core/zvi_device.h"
#include "core/zvi_registry.h"
#include "hash/hash_helpers.h"
#include "hash/iw_fixture.h"
#include "core/zvi_registry_slots.h"
#include "core/system/zvi_module_records.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_hash.h"
#include "layer_2/atm/ima/zvi_ima.h"

using hashtest::key_of;
using hashtest::pick_macs;
using hashtest::rule;

namespace {

class HashTable : public IwTest {
protected:
    /* Everything a look-up may touch: the table's bytes, the blocks and
       nodes below it and the free lists. */
    struct Snapshot {
        std::vector<std::uint8_t> bytes;
        std::vector<ZV_U32> lists;
        bool operator==(const Snapshot &o) const { return bytes == o.bytes && lists == o.lists; }
    };
    Snapshot snapshot(const oracle::Table &t, ZV_U32 table_bus, ZV_U32 buckets)
    {
        Snapshot s;
        auto grab = [&](ZV_U32 bus, ZV_U32 n) {
            const std::uint8_t *p = chip_bytes(ZVI_HASH_VBUS, bus);
            s.bytes.insert(s.bytes.end(), p, p + n);
        };
        grab(table_bus, buckets * 16);
        for (ZV_U32 i = 0; i < buckets; i++) {
            const ZV_U32 b = t.bucket_bus(i);
            if (!t.pointer(b))
                continue;
            grab(t.next(b), 128);
            for (ZV_U32 sl = 0; sl < 8; sl++)
                if (t.pointer(t.next(b) + sl * 16))
                    for (ZV_U32 n = t.next(t.next(b) + sl * 16); n; n = t.next(n))
                        grab(n, 16);
        }
        for (ZV_U32 type = 1; type <= 15; type++)
            s.lists.push_back(free_list(type).count);
        return s;
    }
    void expect_sound(const oracle::Table &t, size_t keys)
    {
        std::vector<std::string> errors;
        const auto all = t.walk(&errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(keys, all.size());
    }
};

TEST_F(HashTable, GoldenKeyHashesToItsBucketAndSlot)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle sys = bridging_system(0, 2, 5); /* 1,024 buckets */
    const ZV_U16 port = bridge_port(12, 100);
    const ZV_U8 key_bytes[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF3, 0x00, 0x05};
    EXPECT_EQ(0x899C6711u, oracle::crc32(key_bytes, 8));
    EXPECT_EQ(0x899C6711u, ZVI_update_crc32(key_bytes));

    ZV_l2_forward r = rule(0xAABBCCDDEEF3ull, 5, 12);
    r.static_flag = 1;
    r.hit_flag = 1;
    ZVI_hash_entry key{};
    key.key0 = 0xAABBCCDD;
    key.key1 = 0xEEF3;
    key.key2 = 5;
    uintptr_t table = 0;
    ZV_U32 kind = 9, bucket = 0, slot = 0;
    ZVI_iw_bridging *owner = &bridging(sys);
    ASSERT_EQ(ZV_OK, ZVI_GetHashParams(sys, &key, &table, &kind, &bucket, &slot, ZVI_HASH_MODE_MAC_INSERT, owner));
    EXPECT_EQ(ZVI_HASH_KIND_BRIDGING, kind);
    EXPECT_EQ(0x311u, bucket);
    EXPECT_EQ(3u, slot);

    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r));
    const std::uint8_t expected[16] = {0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0xDD,
                                       0xEE, 0xF3, 0x00, 0x05, 0x00, static_cast<std::uint8_t>(port), 0x00, 0x02};
    const ZV_U32 entry_bus = (bridging(sys).fdb_hash & ~0xFu) + 0x311 * 16;
    EXPECT_EQ(0, std::memcmp(expected, chip_bytes(ZVI_HASH_VBUS, entry_bus), 16));
}

TEST_F(HashTable, EntriesOfASizeCode)
{
    const std::array<std::pair<ZV_U32, ZV_U32>, 5> cases{{{0, 32}, {5, 1024}, {10, 32768}, {15, 1048576}, {16, 0}}};
    for (auto [code, entries] : cases)
        EXPECT_EQ(entries, ZVI_HashEntriesGet(code)) << "code " << code;
    EXPECT_EQ(0u, ZVI_HashEntriesGet(0xFF));
}

TEST_F(HashTable, AllocateClearsAndReportsNoMemory)
{
    ASSERT_TRUE(iw_up());
    ZV_U32 bus = 0;
    uintptr_t host = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, 64, &bus, &host, 1));
    EXPECT_EQ(0u, bus % 16);
    EXPECT_EQ(ZVI_get_host_from_zelbus(0, ZVI_HASH_VBUS, bus), host);
    for (ZV_U32 i = 0; i < 64 * 4; i++)
        ASSERT_EQ(0u, chip_word(ZVI_HASH_VBUS, bus + 4 * i));

    /* A kind-1 table cleared with 0xFFFF reads empty in every bucket. */
    ZVI_HashClear(host, 64, ZVI_HASH_CIRCUIT_EMPTY);
    const oracle::Table t = table_oracle(bus, 64, ZVI_HASH_KIND_CIRCUIT);
    for (ZV_U32 i = 0; i < 64; i++)
        ASSERT_TRUE(t.empty(t.bucket_bus(i)));

    fail_vbus(ZVI_HASH_VBUS, 0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MEMORY_ALLOCATION), ZVI_HashAllocate(0, 64, &bus, &host, 1));
}

/* A link word read from chip memory becomes a host address only when its
   address bits name an entry of virtual bus 21's bank; flags stay. */
TEST_F(HashTable, LinkWordsReadBackAreBounded)
{
    ASSERT_TRUE(iw_up());
    ZV_U32 bus = 0;
    uintptr_t host = 0;
    ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, 4, &bus, &host, 1));
    struct Case {
        const char *what;
        ZV_U32 link;
        uintptr_t expected; /* 0: refused (or the empty link) */
        bool raised;
    };
    const Case cases[] = {
        {"empty", 0, 0, false},
        {"an entry of the table", bus + 16, host + 16, false},
        {"an entry with flags", bus + 32 + 3, host + 32 + 3, false},
        {"outside the bank", 0xFFFFFFF0u, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zvl_be_store32(host, c.link);
        raised().clear();
        EXPECT_EQ(c.expected, ZVI_HashReadLongPtr(0, host));
        EXPECT_EQ(c.raised ? 1u : 0u, raised().size());
        if (c.raised && !raised().empty()) {
            EXPECT_EQ(ZV_ERR_ZDRV, raised()[0].code);
        }
    }
}

/* Two keys in one bucket, different slots: a pointer with count 2 and two
   mask bits; removing either pops the other back and frees the block. */
TEST_F(HashTable, TwoSlotsOfOneBucketFoldBackWhenOneGoes)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle sys = bridging_system(0, 2, 0); /* 32 buckets */
    bridge_port(12, 100);
    const oracle::Table t = fdb(sys);
    const auto macs = pick_macs(t, 1, 2, [&](const auto &chosen, const oracle::Key &k) {
        return chosen.empty() || (t.bucket_of(k) == t.bucket_of(chosen[0]) && t.slot_of(k) != t.slot_of(chosen[0]));
    });
    ASSERT_EQ(2u, macs.size());
    std::vector<ZV_U32> freed_blocks;
    for (int gone = 0; gone < 2; gone++) {
        SCOPED_TRACE(gone);
        ZV_l2_forward r0 = rule(macs[0], 1, 12), r1 = rule(macs[1], 1, 12);
        r1.static_flag = 1; /* flags follow the entry when it moves */
        ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r0));
        ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r1));
        const ZV_U32 b = t.bucket_bus(t.bucket_of(key_of(r0)));
        ASSERT_TRUE(t.pointer(b));
        EXPECT_EQ(2u, t.u16(b + 8));
        EXPECT_EQ((1u << t.slot_of(key_of(r0))) | (1u << t.slot_of(key_of(r1))), t.u32(b + 4));
        EXPECT_EQ(0u, t.link(b) & 0xF);
        expect_sound(t, 2);
        const ZV_U32 block = t.next(b);

        const ZV_l2_forward &removed = gone == 0 ? r0 : r1;
        const ZV_l2_forward &kept = gone == 0 ? r1 : r0;
        ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &removed));
        ASSERT_FALSE(t.pointer(b));
        oracle::Found f;
        ASSERT_TRUE(t.lookup(key_of(kept), &f));
        EXPECT_EQ(b, f.bus);
        EXPECT_EQ(kept.static_flag ? 2u : 0u, f.flags);
        EXPECT_FALSE(t.lookup(key_of(removed)));
        freed_blocks.push_back(block);
        EXPECT_EQ(freed_blocks, queued(ZVI_IW_FREE_LIST_MAC_BLOCKS));
        expect_sound(t, 1);
        ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &kept));
        expect_sound(t, 0);
    }
}

/* Keys of one bucket and slot: a list of two (the new key first), a third
   appended at the end; removals fold the list and then the block back. */
TEST_F(HashTable, OneSlotGrowsAListAndFoldsBack)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle sys = bridging_system(0, 2, 0);
    bridge_port(12, 100);
    const oracle::Table t = fdb(sys);
    const auto macs = pick_macs(t, 1, 3, [&](const auto &chosen, const oracle::Key &k) {
        return chosen.empty() || (t.bucket_of(k) == t.bucket_of(chosen[0]) && t.slot_of(k) == t.slot_of(chosen[0]));
    });
    ASSERT_EQ(3u, macs.size());
    const ZV_l2_forward r[3] = {rule(macs[0], 1, 12), rule(macs[1], 1, 12), rule(macs[2], 1, 12)};
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r[0]));
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r[1]));
    const ZV_U32 b = t.bucket_bus(t.bucket_of(key_of(r[0])));
    const ZV_U32 s = t.next(b) + t.slot_of(key_of(r[0])) * 16;
    ASSERT_TRUE(t.pointer(b));
    EXPECT_EQ(1u << t.slot_of(key_of(r[0])), t.u32(b + 4));
    ASSERT_TRUE(t.pointer(s));
    EXPECT_EQ(2u, t.u16(s + 8));
    EXPECT_TRUE(t.key(t.next(s)) == key_of(r[1]));          /* the new key first */
    EXPECT_TRUE(t.key(t.next(t.next(s))) == key_of(r[0]));  /* the old one second */

    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r[2]));
    EXPECT_EQ(3u, t.u16(s + 8));
    EXPECT_EQ(3u, t.u16(b + 8));
    EXPECT_TRUE(t.key(t.next(t.next(t.next(s)))) == key_of(r[2])); /* appended at the end */
    expect_sound(t, 3);

    ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &r[1]));
    EXPECT_EQ(2u, t.u16(s + 8));
    EXPECT_EQ(2u, t.u16(b + 8));
    EXPECT_EQ(1u, queued(ZVI_IW_FREE_LIST_MAC_NODES).size());
    expect_sound(t, 2);

    ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &r[0]));
    oracle::Found f;
    ASSERT_TRUE(t.lookup(key_of(r[2]), &f));
    EXPECT_EQ(b, f.bus); /* list folded into the slot, the slot into the bucket */
    EXPECT_EQ(3u, queued(ZVI_IW_FREE_LIST_MAC_NODES).size());
    EXPECT_EQ(1u, queued(ZVI_IW_FREE_LIST_MAC_BLOCKS).size());
    expect_sound(t, 1);
}

/* A search or remove that misses leaves the table and the free lists as
   they were: on an empty level-2 slot, and on a stored bucket of another key
   of the same slot. */
TEST_F(HashTable, MissChangesNothing)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle sys = bridging_system(0, 2, 0);
    bridge_port(12, 100);
    const oracle::Table t = fdb(sys);
    const ZV_U32 table_bus = bridging(sys).fdb_hash & ~0xFu;
    /* a, b share a bucket (different slots); c shares it with a's slot empty
       elsewhere: c's slot differs from both. d shares e's bucket and slot. */
    const auto abc = pick_macs(t, 1, 3, [&](const auto &chosen, const oracle::Key &k) {
        if (chosen.empty())
            return true;
        if (t.bucket_of(k) != t.bucket_of(chosen[0]))
            return false;
        for (const auto &o : chosen)
            if (t.slot_of(k) == t.slot_of(o))
                return false;
        return true;
    });
    ASSERT_EQ(3u, abc.size());
    const auto de = pick_macs(t, 1, 2, [&](const auto &chosen, const oracle::Key &k) {
        if (t.bucket_of(k) == t.bucket_of(key_of(rule(abc[0], 1, 12))))
            return false;
        return chosen.empty() || (t.bucket_of(k) == t.bucket_of(chosen[0]) && t.slot_of(k) == t.slot_of(chosen[0]));
    });
    ASSERT_EQ(2u, de.size());
    for (std::uint64_t m : {abc[0], abc[1], de[0]}) {
        const ZV_l2_forward r = rule(m, 1, 12);
        ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r));
    }
    const Snapshot before = snapshot(t, table_bus, 32);
    for (std::uint64_t miss : {abc[2], de[1]}) {
        const ZV_l2_forward r = rule(miss, 1, 12);
        uintptr_t entry = 1;
        EXPECT_EQ(ZV_OK, ZVI_IwMacAddressFind(sys, &r, &entry, 0));
        EXPECT_EQ(0u, entry);
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), ZV_IwMacAddressRemove(sys, &r));
        EXPECT_TRUE(before == snapshot(t, table_bus, 32));
    }
    expect_sound(t, 3);
}

TEST_F(HashTable, NoBlockOrNodeLeavesTheTableAsItWas)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle sys = bridging_system(0, 2, 0);
    bridge_port(12, 100);
    const oracle::Table t = fdb(sys);
    const auto same_slot = pick_macs(t, 1, 2, [&](const auto &chosen, const oracle::Key &k) {
        return chosen.empty() || (t.bucket_of(k) == t.bucket_of(chosen[0]) && t.slot_of(k) == t.slot_of(chosen[0]));
    });
    const ZV_l2_forward r0 = rule(same_slot[0], 1, 12), r1 = rule(same_slot[1], 1, 12);
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r0));
    const ZV_U32 table_bus = bridging(sys).fdb_hash & ~0xFu;
    /* The block, the block and one node: each time the last piece fails. */
    for (ZV_U32 served : {0u, 1u, 2u}) {
        SCOPED_TRACE(served);
        const std::vector<std::uint8_t> table(chip_bytes(ZVI_HASH_VBUS, table_bus),
                                              chip_bytes(ZVI_HASH_VBUS, table_bus) + 32 * 16);
        fail_vbus(ZVI_HASH_VBUS, served);
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MACLOOKUP_ALLOCATION), ZV_IwMacAddressInsert(sys, &r1));
        ZVI_MemoryTestFailReset();
        EXPECT_EQ(0, std::memcmp(table.data(), chip_bytes(ZVI_HASH_VBUS, table_bus), table.size()));
        EXPECT_EQ(1, bport(1).mac_count);
        expect_sound(t, 1);
    }
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r1));
    expect_sound(t, 2);
}

/* Learned-MAC accounting of bridge ports: moves, the limit (365, also for a
   key already behind the port) and the MAC-limit bit in chip memory. */
TEST_F(HashTable, BridgePortAccounting)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle sys = bridging_system(0, 2, 4);
    const ZV_U16 a = bridge_port(12, 2);
    const ZV_U16 b = bridge_port(13, 1);
    const oracle::Table t = fdb(sys);
    const ZV_l2_forward x = rule(0x001122334455ull, 3, 12), y = rule(0x001122334466ull, 3, 12);

    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &x));
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressModify(sys, &x)); /* same port: the count stays */
    EXPECT_EQ(1, bport(a).mac_count);
    EXPECT_FALSE(port_full_bit(a));
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &y));
    EXPECT_EQ(2, bport(a).mac_count);
    EXPECT_TRUE(port_full_bit(a));

    /* At the limit: a new key, and the same key again, are refused by insert. */
    const ZV_l2_forward z = rule(0x001122334477ull, 3, 12);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_BPORT_MAX_MAC), ZV_IwMacAddressInsert(sys, &z));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_BPORT_MAX_MAC), ZV_IwMacAddressInsert(sys, &x));
    EXPECT_FALSE(t.lookup(key_of(z)));
    EXPECT_EQ(ZV_OK, ZV_IwMacAddressModify(sys, &x));
    EXPECT_EQ(2, bport(a).mac_count);

    /* Moving x to port b: one count goes across. */
    ZV_l2_forward x_b = x;
    x_b.bport_tag = 13;
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressModify(sys, &x_b));
    EXPECT_EQ(1, bport(a).mac_count);
    EXPECT_FALSE(port_full_bit(a));
    EXPECT_EQ(1, bport(b).mac_count);
    EXPECT_TRUE(port_full_bit(b));
    oracle::Found f;
    ASSERT_TRUE(t.lookup(key_of(x), &f));
    EXPECT_EQ(b, f.result);

    /* Moving y to the full port b is refused with nothing changed. */
    ZV_l2_forward y_b = y;
    y_b.bport_tag = 13;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_BPORT_MAX_MAC), ZV_IwMacAddressModify(sys, &y_b));
    ASSERT_TRUE(t.lookup(key_of(y), &f));
    EXPECT_EQ(a, f.result);
    EXPECT_EQ(1, bport(a).mac_count);
    EXPECT_EQ(1, bport(b).mac_count);

    ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &x));
    EXPECT_EQ(0, bport(b).mac_count);
    EXPECT_FALSE(port_full_bit(b));
    expect_sound(t, 1);
}

TEST_F(HashTable, APortWithoutItsRecordIsAConfigurationError)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle sys = bridging_system(0, 2, 4);
    const ZV_U16 a = bridge_port(12, 5);
    const ZV_l2_forward x = rule(0x001122334455ull, 3, 12);
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &x));
    ports->entries[a].shadow = nullptr;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_IwMacAddressRemove(sys, &x));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_IwMacAddressModify(sys, &x));
    EXPECT_TRUE(fdb(sys).lookup(key_of(x))); /* nothing was removed */
}

/* Member-set entries: short keys {VLAN, bridge port} in the member-set table. */
TEST_F(HashTable, MemberSetEntriesUseTheShortKey)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle sys = bridging_system(0, 2, 4, 0);
    ZVI_hash_entry key{};
    key.key2 = 7;      /* VLAN */
    key.result = 3;    /* bridge port */
    key.tag = 40;      /* aggregation index */
    uintptr_t entry = 0;
    ASSERT_EQ(ZV_OK, ZVI_IwMacAddressInsert(sys, &key, ZVI_HASH_MODE_MEMBER_INSERT, &entry, &bridging(sys)));
    const oracle::Table t = fdb(sys, true);
    const oracle::Key stored{0, 7, 3};
    oracle::Found f;
    ASSERT_TRUE(t.lookup(stored, &f));
    EXPECT_EQ(40, f.tag);
    EXPECT_EQ(0, f.result);
    EXPECT_FALSE(fdb(sys).lookup(stored)); /* not in the forwarding table */
    ASSERT_EQ(ZV_OK, ZVI_IwMacAddressRemove(sys, &key, ZVI_HASH_MODE_MEMBER_REMOVE, &bridging(sys)));
    EXPECT_FALSE(t.lookup(stored));
}

TEST_F(HashTable, TableLookupRefusals)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle sys = bridging_system(0, 2, 4);
    ZVI_device_record device{};
    device.type = ZVI_DEV_HSPOS; /* no MAC table */
    struct Case {
        ZV_handle handle;
        ZV_U32 mode;
        void *owner;
        ZV_U32 code;
    };
    const Case cases[] = {
        {zvi::handle_make(ZVI_HANDLE_DEVICE, 14, 0, 1), 0, &device, ZV_ERR_HANDLE},
        {zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 18, 0, 40), 3, global, ZV_ERR_HANDLE},
        {zvi::handle_make(ZVI_HANDLE_QNODE, 0, 0, 1), 0, global, ZV_ERR_HANDLE},
        {zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 0, 0, 0), 1, &bridging(sys), ZV_ERR_ZDRV},
        {sys, ZVI_HASH_MODE_ATM_INSERT, &bridging(sys), ZV_ERR_ZDRV},    /* no table for the mode */
        {sys, ZVI_HASH_MODE_MEMBER_INSERT, &bridging(sys), ZV_ERR_ZDRV}, /* no member-set hash */
        {zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, 1), 1, &device, ZV_ERR_ZDRV},
        {zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 19, 0, 40), 3, global, ZV_ERR_ZDRV}, /* no PWE3 hash yet */
        /* a port's VP/VC tables are the ATM module's (ZVI_AtmHashEntryInsert) */
        {zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, 40), 3, nullptr, ZV_ERR_HANDLE},
    };
    for (const Case &c : cases) {
        ZVI_hash_entry key{};
        uintptr_t entry = 0;
        EXPECT_EQ(ZV_STATUS_OF(c.code), ZVI_IwMacAddressInsert(c.handle, &key, c.mode, &entry, c.owner))
            << std::hex << c.handle;
    }
}

/* Kind 1 through the PWE3 egress hash: parking with 0xFFFF, mode 131. */
class CircuitHash : public HashTable {
protected:
    ZV_handle pwe3_up(ZV_U32 entries)
    {
        hash_record = zeroed<ZVI_iw_pwe3_hash>();
        hash_record->size = entries;
        EXPECT_EQ(ZV_OK, ZVI_RegistryIwPwe3HashInstall(hash_record, 0));
        EXPECT_EQ(ZV_OK, ZVI_HashAllocate(0, entries, &hash_record->chip_offset, &hash_record->host, 0));
        ZVI_HashClear(hash_record->host, entries, ZVI_HASH_CIRCUIT_EMPTY);
        return aggregation(40, ZVI_FLOW_AGG_TYPE_PWE3);
    }
    oracle::Table pwe3() { return table_oracle(hash_record->chip_offset, hash_record->size, ZVI_HASH_KIND_CIRCUIT); }
    static ZVI_atm_hash_param param(ZV_U32 word, ZV_U16 value)
    {
        return ZVI_atm_hash_param{word, 0x0040, 0x1234, 0x0011, value};
    }
    ZVI_iw_pwe3_hash *hash_record = nullptr;
};

TEST_F(CircuitHash, ParkedEntriesAreReactivatedByCreate)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle agg = pwe3_up(8192);
    const oracle::Table t = pwe3();
    const ZVI_atm_hash_param p = param(0x00010020, 0x0055);
    const oracle::Key k{p.key_word, p.key_ext, p.key_half};

    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &p, 0)); /* mode 131 */
    oracle::Found f;
    ASSERT_TRUE(t.lookup(k, &f));
    EXPECT_EQ(0x55, f.tag);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_ALREADY_CREATED), ZVI_IwPwe3HashEntryInsert(agg, &p, 0));

    /* Parking: the value 0xFFFF stored by an update. */
    const ZVI_atm_hash_param parked = param(p.key_word, 0xFFFF);
    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &parked, 1));
    const ZV_U32 b = t.bucket_bus(t.bucket_of(k));
    EXPECT_EQ(0xFFFF, t.tag(b));
    EXPECT_EQ(p.key_word, t.u32(b + 4));
    EXPECT_FALSE(t.lookup(k));

    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &p, 0)); /* reactivated */
    ASSERT_TRUE(t.lookup(k, &f));
    EXPECT_EQ(0x55, f.tag);

    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryRemove(agg, &p));
    EXPECT_FALSE(t.lookup(k));
    EXPECT_EQ(ZV_OK, ZVI_IwPwe3HashEntryRemove(agg, &p)); /* absent: not an error */
}

TEST_F(CircuitHash, Level2BlocksStartEmptyAndKeepParkedEntriesCounted)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle agg = pwe3_up(8192);
    const oracle::Table t = pwe3();
    /* Three keys of one bucket in three slots (slot = key0 & 7). */
    std::vector<ZVI_atm_hash_param> keys;
    for (ZV_U32 w = 0x100; keys.size() < 3 && w < 0x1000000; w++) {
        const ZVI_atm_hash_param p = param(w, 0x20);
        const oracle::Key k{p.key_word, p.key_ext, p.key_half};
        bool fits = true;
        for (const auto &o : keys) {
            const oracle::Key ok{o.key_word, o.key_ext, o.key_half};
            fits = fits && t.bucket_of(ok) == t.bucket_of(k) && t.slot_of(ok) != t.slot_of(k);
        }
        if (fits)
            keys.push_back(p);
    }
    ASSERT_EQ(3u, keys.size());
    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &keys[0], 1));
    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &keys[1], 1));
    const ZV_U32 b = t.bucket_bus(t.bucket_of({keys[0].key_word, keys[0].key_ext, keys[0].key_half}));
    ASSERT_EQ(0xFFFE, t.tag(b));
    for (ZV_U32 s = 0; s < 8; s++) {
        if (s != (keys[0].key_word & 7) && s != (keys[1].key_word & 7)) {
            EXPECT_EQ(0xFFFF, t.tag(t.next(b) + s * 16)) << "slot " << s;
        }
    }

    /* Park key 1 in its slot, then create it again: still two keys below. */
    const ZVI_atm_hash_param parked = param(keys[1].key_word, 0xFFFF);
    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &parked, 1));
    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &keys[1], 0));
    EXPECT_EQ(2, t.u16(b + 8));
    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &keys[2], 1));
    EXPECT_EQ(3, t.u16(b + 8));
    std::vector<std::string> errors;
    EXPECT_EQ(3u, t.walk(&errors).size());
    EXPECT_TRUE(errors.empty());
}

/* A parked key is still in the table: its remove takes it out, and a
   bucket left with one key folds back into a plain entry (the level-2 block
   to its free list); a parked key alone in its bucket leaves it empty. */
TEST_F(CircuitHash, ParkedKeysAreRemovedAndTheirBucketFoldsBack)
{
    ASSERT_TRUE(iw_up());
    const ZV_handle agg = pwe3_up(8192);
    const oracle::Table t = pwe3();
    std::vector<ZVI_atm_hash_param> keys;
    for (ZV_U32 w = 0x100; keys.size() < 2 && w < 0x1000000; w++) {
        const ZVI_atm_hash_param p = param(w, 0x20 + static_cast<ZV_U16>(keys.size()));
        const oracle::Key k{p.key_word, p.key_ext, p.key_half};
        if (keys.empty() || (t.bucket_of({keys[0].key_word, keys[0].key_ext, keys[0].key_half}) == t.bucket_of(k) &&
                             (keys[0].key_word & 7) != (w & 7)))
            keys.push_back(p);
    }
    ASSERT_EQ(2u, keys.size());
    for (const auto &k : keys)
        ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &k, 1));
    const ZV_U32 b = t.bucket_bus(t.bucket_of({keys[0].key_word, keys[0].key_ext, keys[0].key_half}));
    ASSERT_EQ(0xFFFE, t.tag(b));
    const ZV_U32 block = t.next(b);
    auto remove = [&](const ZVI_atm_hash_param &p) {
        const ZVI_hash_entry k = ZVI_HashAtmKey(&p);
        return ZVI_IwMacAddressRemove(agg, &k, ZVI_HASH_MODE_ATM_REMOVE, global);
    };

    /* The second key parked, then removed: the first folds back. */
    const ZVI_atm_hash_param parked1 = param(keys[1].key_word, 0xFFFF);
    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &parked1, 1));
    ASSERT_EQ(ZV_OK, remove(keys[1]));
    EXPECT_EQ(0x20, t.tag(b));
    EXPECT_EQ(keys[0].key_word, t.u32(b + 4));
    const std::vector<ZV_U32> blocks = queued(ZVI_IW_FREE_LIST_MAC_BLOCKS);
    EXPECT_NE(blocks.end(), std::find(blocks.begin(), blocks.end(), block));
    EXPECT_FALSE(t.lookup({keys[1].key_word, keys[1].key_ext, keys[1].key_half}));

    /* The first parked in the bucket itself, then removed: the bucket empty. */
    const ZVI_atm_hash_param parked0 = param(keys[0].key_word, 0xFFFF);
    ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &parked0, 1));
    ASSERT_EQ(ZV_OK, remove(keys[0]));
    EXPECT_EQ(0xFFFF, t.tag(b));
    EXPECT_EQ(0u, t.u32(b + 4));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), remove(keys[0]));
}

/* The ATM owner: a port handle picks its VP/VC table by port index; a
   Frame Relay device its DLCI table and mask. */
TEST_F(CircuitHash, AtmPortsFindTheirTables)
{
    ASSERT_TRUE(iw_up());
    ZVI_atm_record atm{};
    ZV_U32 bus[6];
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, 65536, &bus[i], &atm.vpvc[i], 0));
        ZVI_HashClear(atm.vpvc[i], 65536, ZVI_HASH_CIRCUIT_EMPTY);
    }
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Atm>(ZVI_SITE, 0, &atm));
    const std::pair<ZV_U32, int> ports[] = {{0, 0}, {3, 3}, {4, 4}, {19, 4}, {20, 5}, {35, 5}};
    for (auto [index, table] : ports) {
        const ZV_handle port = zvi::handle_make(ZVI_HANDLE_PORT, 1, 0, index);
        const ZVI_atm_hash_param p{0x00200000u | index, 0, 5, 1, 0x30};
        ASSERT_EQ(ZV_OK, ZVI_AtmHashEntryInsert(port, &p, 1));
        /* The VP/VC tables are used with a 16-bit mask: 65,536 buckets. */
        const oracle::Table t = table_oracle(bus[table], 65536, ZVI_HASH_KIND_CIRCUIT);
        EXPECT_TRUE(t.lookup({p.key_word, p.key_ext, p.key_half})) << "port " << index;
    }
    ZVI_atm_hash_param p{1, 0, 1, 1, 1};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_AtmHashEntryInsert(zvi::handle_make(ZVI_HANDLE_PORT, 1, 0, 36), &p, 1));
    (void)zvi::install<zvi::slot::Atm>(ZVI_SITE, 0, nullptr);

    /* Frame Relay devices' DLCI tables: tests/packet_serial (FrLife). */
}

ZV_U32 bonding_on_t0(ZV_U32) { return 1; }
ZV_U32 bonding_on_t1(ZV_U32) { return 0; }

/* IMA and bonding groups find their VP/VC table through their own modules'
   records: the IMA system's table number (after the head whose first byte,
   the UPI port, the allocation fills), the G.bond record's port interface.
   The table number is set by hand here to watch the hash layer alone; the
   IMA system create writes it (the lookup group of its port interface), and
   the ATM road's channels on an IMA group reach it through the public calls. */
TEST_F(CircuitHash, ImaAndBondingGroupsFindTheirTablesThroughTheirModules)
{
    ASSERT_TRUE(iw_up());
    ZVI_atm_record atm{};
    ZV_U32 bus[ZVI_ATM_VPVC_TABLES];
    for (ZV_U32 i = 0; i < ZVI_ATM_VPVC_TABLES; i++) {
        ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, 65536, &bus[i], &atm.vpvc[i], 0));
        ZVI_HashClear(atm.vpvc[i], 65536, ZVI_HASH_CIRCUIT_EMPTY);
    }
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Atm>(ZVI_SITE, 0, &atm));
    ZVI_ima_system ima{};
    ima.head.port_interface = 3;
    ima.vpvc_table = 2;
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ima>(ZVI_SITE, 0, &ima));
    ZVI_gbond_ops on_t0{}, on_t1{};
    on_t0.port_interface = bonding_on_t0;
    on_t1.port_interface = bonding_on_t1;
    const ZVI_gbond_ops without{};

    struct Case {
        const char *what;
        ZV_U32 cls;
        const ZVI_gbond_ops *gbond;
        int table; /* -1: no table, refused */
    };
    const Case cases[] = {
        {"IMA group", ZVI_HANDLE_IMA_GROUP, nullptr, 2},
        {"bonding group on T0", ZVI_HANDLE_BONDING_GROUP, &on_t0, 0},
        {"bonding group on T1", ZVI_HANDLE_BONDING_GROUP, &on_t1, 1},
        {"bonding record without its port interface", ZVI_HANDLE_BONDING_GROUP, &without, -1},
    };
    ZV_U32 key = 0x00300000u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Gbond>(ZVI_SITE, 0, c.gbond));
        const ZVI_atm_hash_param p{++key, 0, 5, 1, 0x30};
        const ZV_status s = ZVI_AtmHashEntryInsert(zvi::handle_make(c.cls, 0, 0, 0), &p, 1);
        if (c.table < 0) {
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), s);
            continue;
        }
        ASSERT_EQ(ZV_OK, s);
        for (int t = 0; t < int(ZVI_ATM_VPVC_TABLES); t++) {
            const oracle::Table table = table_oracle(bus[t], 65536, ZVI_HASH_KIND_CIRCUIT);
            EXPECT_EQ(t == c.table, table.lookup({p.key_word, p.key_ext, p.key_half})) << "table " << t;
        }
    }
    for (ZV_U32 k : {ZVI_RES_ATM, ZVI_RES_IMA, ZVI_RES_GBOND})
        ZVI_RegistryResourceEntryGet(0, k)->object = nullptr;
}

} // namespace
