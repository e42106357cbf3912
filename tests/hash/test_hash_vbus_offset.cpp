// The forwarding lookups reach chip memory through the host offset of virtual
// bus 21 that the registry keeps beside the chip's memory map. A search must
// follow the map wherever it changes: an offset set again, another map
// installed, the driver released and brought up with the bus elsewhere.
#define ZVI_SOURCE "../tests/hash/test_hash_vbus_offset"
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/zvi_registry_slots.h"
#include "hash/hash_helpers.h"
#include "hash/iw_fixture.h"
#include "iw/core/zvi_iw_hash.h"

using hashtest::key_of;
using hashtest::rule;

namespace {

class HashVbusOffset : public IwTest {
protected:
    static constexpr ZV_U32 kBuckets = 32;
    static constexpr std::uint64_t kMac = 0x00A0B0C0D0E1ull;

    /* A bridging system of 32 buckets holding one key behind tag 12: the
       key's entry is its bucket, in the level-1 table. */
    void one_key()
    {
        sys_ = bridging_system(0, 2, 0);
        port_ = bridge_port(12, 100);
        rule_ = rule(kMac, 7, 12);
        ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys_, &rule_));
        oracle::Found f;
        ASSERT_TRUE(fdb(sys_).lookup(key_of(rule_), &f));
        ASSERT_EQ(f.bus, fdb(sys_).bucket_bus(fdb(sys_).bucket_of(key_of(rule_))));
        entry_bus_ = f.bus;
        table_bus_ = bridging(sys_).fdb_hash & ~0xFu;
    }
    /* The search's entry address and word. */
    struct Found {
        uintptr_t entry = 0;
        ZV_status word = 0;
    };
    Found find()
    {
        Found f;
        f.word = ZVI_IwMacAddressFind(sys_, &rule_, &f.entry, 0);
        return f;
    }
    /* The level-1 table copied into host memory, and the bus-21 offset that
       makes the table's bus addresses land in the copy. The copy's stored
       result is changed, so a search that reads it can be told apart. */
    uintptr_t copy_of_table()
    {
        copy_.assign(kBuckets * ZVI_HASH_ENTRY_SIZE + 16, 0);
        const uintptr_t at = (reinterpret_cast<uintptr_t>(copy_.data()) + 15) & ~uintptr_t{15};
        std::memcpy(reinterpret_cast<void *>(at), chip_bytes(ZVI_HASH_VBUS, table_bus_), kBuckets * 16);
        const uintptr_t offset = at - table_bus_;
        zvl_be_store16(offset + entry_bus_ + ZVI_HASH_OFF_RESULT, kMovedResult);
        return offset;
    }
    static constexpr ZV_U16 kMovedResult = 0x0BAD;
    /* The search word of the key: the value DIRECT over the stored result. */
    static ZV_status word_of(ZV_U16 result) { return (ZV_U32{2} << 16) | result; }

    /* The interworking records taken off the chip before a release, as the
       fixture's teardown does (the driver would free them). */
    void records_off()
    {
        (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, nullptr);
        ZVI_registry_chip *c = ZVI_RegistryChipBlockGet(0);
        ASSERT_NE(nullptr, c);
        c->fiwt = nullptr;
        c->iw_ports = nullptr;
        c->iw_systems = nullptr;
    }

    ZV_handle sys_ = 0;
    ZV_U16 port_ = 0;
    ZV_l2_forward rule_{};
    ZV_U32 entry_bus_ = 0;
    ZV_U32 table_bus_ = 0;
    std::vector<std::uint8_t> copy_;
};

/* The offset of bus 21 set again in the installed map (and set back): the
   next search reads where the map now points, every time. */
TEST_F(HashVbusOffset, SearchFollowsAnOffsetSetInTheMap)
{
    ASSERT_TRUE(iw_up());
    ASSERT_NO_FATAL_FAILURE(one_key());
    const uintptr_t original = ZVI_MemoryOffsetOfVirtualBus(map(), ZVI_HASH_VBUS);
    Found f = find();
    EXPECT_EQ(original + entry_bus_, f.entry);
    EXPECT_EQ(word_of(port_), f.word);

    const uintptr_t moved = copy_of_table();
    ZVI_MemorySetOffsetOfVirtualBus(map(), ZVI_HASH_VBUS, moved);
    EXPECT_EQ(moved, zvi::vbus_offset(0, ZVI_HASH_VBUS));
    f = find();
    EXPECT_EQ(moved + entry_bus_, f.entry);
    EXPECT_EQ(word_of(kMovedResult), f.word);

    ZVI_MemorySetOffsetOfVirtualBus(map(), ZVI_HASH_VBUS, original);
    f = find();
    EXPECT_EQ(original + entry_bus_, f.entry);
    EXPECT_EQ(word_of(port_), f.word);
    /* A map that is not installed changes nothing the lookups read. */
    ZVI_memory_map loose = *map();
    ZVI_MemorySetOffsetOfVirtualBus(&loose, ZVI_HASH_VBUS, moved);
    EXPECT_EQ(original + entry_bus_, find().entry);
}

/* Another map installed in the chip's slot, then the first one again. */
TEST_F(HashVbusOffset, SearchFollowsTheInstalledMap)
{
    ASSERT_TRUE(iw_up());
    ASSERT_NO_FATAL_FAILURE(one_key());
    ZVI_memory_map *own = map();
    const uintptr_t original = ZVI_MemoryOffsetOfVirtualBus(own, ZVI_HASH_VBUS);
    ZVI_memory_map other = *own;
    const uintptr_t moved = copy_of_table();
    other.offset_of_vbus[ZVI_HASH_VBUS] = moved; /* filled before it is installed */
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Memory>(ZVI_SITE, 0, &other));
    Found f = find();
    EXPECT_EQ(moved + entry_bus_, f.entry);
    EXPECT_EQ(word_of(kMovedResult), f.word);
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Memory>(ZVI_SITE, 0, own));
    f = find();
    EXPECT_EQ(original + entry_bus_, f.entry);
    EXPECT_EQ(word_of(port_), f.word);
}

/* The driver released and brought up again while bus 21 pointed elsewhere
   (the simulated board's chip buses all have offset 0, so the offset is moved
   by hand): the registry's copy goes with the driver, and the new driver's
   searches use the new map. */
TEST_F(HashVbusOffset, SearchAfterReleaseAndInitUsesTheNewMap)
{
    ASSERT_TRUE(iw_up());
    ASSERT_NO_FATAL_FAILURE(one_key());
    const uintptr_t moved = copy_of_table();
    ZVI_MemorySetOffsetOfVirtualBus(map(), ZVI_HASH_VBUS, moved);
    EXPECT_EQ(moved + entry_bus_, find().entry);

    ASSERT_NO_FATAL_FAILURE(records_off());
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    for (ZV_U32 c = 0; c < ZVI_CHIPS_MAX; c++)
        for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
            ASSERT_EQ(0u, zvi::vbus_offset(c, v)) << c << " " << v;

    ASSERT_TRUE(iw_up());
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
        ASSERT_EQ(ZVI_MemoryOffsetOfVirtualBus(map(), v), zvi::vbus_offset(0, v)) << v;
    const uintptr_t after = ZVI_MemoryOffsetOfVirtualBus(map(), ZVI_HASH_VBUS);
    ASSERT_NE(moved, after);
    ASSERT_NO_FATAL_FAILURE(one_key());
    const Found f = find();
    EXPECT_EQ(after + entry_bus_, f.entry);
    EXPECT_EQ(word_of(port_), f.word);
}

/* The map's slot is entry 52 with an install of its own: the record goes in
   the entry (found again, nothing raised) and the registry's copy follows it,
   to nothing when the slot is emptied. */
TEST_F(HashVbusOffset, TheMapSlotKeepsTheCopyWithItsRecord)
{
    ASSERT_TRUE(bring_up());
    ZVI_memory_map *own = map();
    ZVI_memory_map other = *own;
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
        other.offset_of_vbus[v] = 0x1000u * (v + 1);
    raised().clear();
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Memory>(ZVI_SITE, 0, &other));
    EXPECT_EQ(static_cast<void *>(&other), reg().resources[0].entry[ZVI_RES_MEMORY].object);
    EXPECT_EQ(&other, zvi::find<zvi::slot::Memory>(0));
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
        ASSERT_EQ(0x1000u * (v + 1), zvi::vbus_offset(0, v)) << v;
    EXPECT_EQ(0u, zvi::vbus_offset(1, ZVI_HASH_VBUS)); /* another chip keeps its own */

    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Memory>(ZVI_SITE, 0, nullptr));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Memory>(0));
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
        ASSERT_EQ(0u, zvi::vbus_offset(0, v)) << v;
    EXPECT_TRUE(raised().empty());
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Memory>(ZVI_SITE, 0, own));
}

} // namespace
