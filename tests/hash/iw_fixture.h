// A simulated chip with the driver initialised, the chip-0 memory map filled,
// the delayed-reuse free lists set as system init sets them, and the least
// interworking records that the hash tables read: the interworking global
// record (tag-to-port map, port counter table), interworking ports with
// bridge-port records, bridging systems and flow-aggregation entries.
//
//     class MyTest : public IwTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(iw_up());
//         ZV_handle sys = bridging_system(0, 2, 0);     // type 2, 32 buckets
//         ZV_U16 port = bridge_port(12, 100);           // tag 12, limit 100
//         auto table = fdb(sys);                         // oracle over its table
//     }
#ifndef HASH_IW_FIXTURE_H
#define HASH_IW_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <vector>

#include "iw/core/zvi_iw_hash.h"
#include "core/zvi_handle.h"
#include "iw/core/zvi_registry_iw.h"
#include "hash/hash_oracle.h"
#include "core/memory/zvi_mem_free_list.h"
#include "memory/memory_fixture.h"
#include "core/zvi_registry_slots.h"

class IwTest : public MemoryTest {
protected:
    static constexpr ZV_U32 kPorts = 16;
    static constexpr ZV_U32 kSystems = 4;
    static constexpr ZV_U16 kMaxAggs = 64;

    void TearDown() override
    {
        if (global) {
            (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, nullptr);
            if (ZVI_registry_chip *c = ZVI_RegistryChipBlockGet(0)) {
                c->fiwt = nullptr;
                c->iw_ports = nullptr;
                c->iw_systems = nullptr;
            }
        }
        for (void *p : owned_)
            std::free(p);
        owned_.clear();
        global = nullptr;
        MemoryTest::TearDown();
    }

    template <typename T> T *zeroed(size_t count = 1)
    {
        void *p = std::calloc(count, sizeof(T));
        owned_.push_back(p);
        return static_cast<T *>(p);
    }

    /* Driver up, memory map filled, free lists 1-15 set as system init sets
       them, and the chip's interworking records with no port or system yet. */
    ::testing::AssertionResult iw_up()
    {
        if (auto r = bring_up(); !r)
            return r;
        for (ZV_U32 type = 1; type <= 15; type++) {
            ZVI_mem_free_list *list = zvi::find<zvi::slot::FreeList>(0, type);
            if (list == nullptr)
                return ::testing::AssertionFailure() << "free list " << type;
            *list = ZVI_mem_free_list{};
            list->threshold = type <= 2 ? 1 : type == 3 ? 2 : 10;
        }
        global = zeroed<ZVI_iw_global_record>();
        std::memset(global->iw_port_tag2h, 0xFF, sizeof(global->iw_port_tag2h));
        global->iw_max.max_aggs = kMaxAggs;
        global->iw_max.bridging_systems = kSystems;
        global->iw_max.iw_ports = kPorts;
        if (zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, global) != ZV_OK)
            return ::testing::AssertionFailure() << "install the interworking global record";
        const uintptr_t counters = ZVI_host_malloc(0, 25, kPorts * ZVI_HASH_PORT_COUNTER_ENTRY, 32);
        if (!counters)
            return ::testing::AssertionFailure() << "port counter table";
        std::memset(reinterpret_cast<void *>(counters), 0, kPorts * ZVI_HASH_PORT_COUNTER_ENTRY);
        global->iw_bases[ZVI_IW_BASE_IW_PORT_COUNTERS] = ZVI_get_zelbus_from_host(0, 25, counters);
        global->iw_bases[ZVI_IW_BASE_IW_PORT_COUNTERS + 1] = counters;

        ZVI_registry_chip *c = ZVI_RegistryChipBlockGet(0);
        ports = zeroed<ZVI_iw_port_list>();
        ports->count = kPorts;
        ports->entries = zeroed<ZVI_iw_port_entry>(kPorts);
        ports->initialised = 1;
        c->iw_ports = ports;
        systems = zeroed<ZVI_iw_system_tables>();
        systems->bridging = zeroed<ZVI_iw_bridging_system>(kSystems);
        c->iw_systems = systems;
        pools = zeroed<ZVI_flow_agg_pool>(ZVI_FLOW_AGG_POOLS);
        pools[0].entries = zeroed<ZVI_iw_flow_agg_entry>(kMaxAggs + ZVI_FLOW_AGG_RESERVED);
        pools[0].initialised = 1;
        c->fiwt = pools;
        return ::testing::AssertionSuccess();
    }

    /* A created bridging system of a type at an index, with a forwarding hash
       of 2^(fdb_code + 5) buckets (0xFF: none) and, for type 2, a member-set
       hash of 2^(ms_code + 5) buckets. */
    ZV_handle bridging_system(ZV_U32 index, ZV_U32 type, ZV_U32 fdb_code, ZV_U32 ms_code = 0xFF)
    {
        ZVI_iw_bridging &b = systems->bridging[index].bridging;
        b = ZVI_iw_bridging{};
        b.head.state = ZVI_IW_SYSTEM_CREATED;
        b.vlan_aware = type == 2;
        b.fdb_size_code = static_cast<ZV_U8>(fdb_code);
        b.member_set_size_code = static_cast<ZV_U8>(ms_code);
        auto table = [](ZV_U32 code) -> ZV_U32 {
            if (code == 0xFF)
                return 0;
            ZV_U32 bus = 0;
            uintptr_t host = 0;
            EXPECT_EQ(ZV_OK, ZVI_HashAllocate(0, ZVI_HashEntriesGet(code), &bus, &host, 1));
            return bus | code;
        };
        b.fdb_hash = table(fdb_code);
        b.member_set_hash = type == 2 ? table(ms_code) & ~0xFu : 0;
        return zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, type, 0, index);
    }
    ZVI_iw_bridging &bridging(ZV_handle system) { return systems->bridging[zvi::handle_index(system)].bridging; }

    /* A bridge port with a tag and a learned-MAC limit; its index. */
    ZV_U16 bridge_port(ZV_U16 tag, ZV_U16 limit)
    {
        const ZV_U16 index = next_port_++;
        ZVI_iw_port_entry &e = ports->entries[index];
        e.state = ZVI_IW_PORT_STATE_IN_USE;
        e.tag = tag;
        auto *rec = zeroed<ZVI_iw_bport_entry>();
        rec->max_mac_addresses = limit;
        e.shadow = rec;
        global->iw_port_tag2h[tag] = index;
        return index;
    }
    ZVI_iw_bport_entry &bport(ZV_U16 index) { return *static_cast<ZVI_iw_bport_entry *>(ports->entries[index].shadow); }
    /* The MAC-limit bit of a port's counter entry, as the chip holds it. */
    bool port_full_bit(ZV_U16 index)
    {
        const ZV_U32 at = static_cast<ZV_U32>(global->iw_bases[ZVI_IW_BASE_IW_PORT_COUNTERS]) +
                          index * ZVI_HASH_PORT_COUNTER_ENTRY + ZVI_HASH_PORT_FULL_OFFSET;
        const std::uint8_t *p = chip_bytes(25, at);
        return (p[0] & 0x80) != 0;
    }

    /* A flow aggregation in use (first pool) of a type, bound to `binding`. */
    ZV_handle aggregation(ZV_U32 index, ZV_U32 type, ZV_U32 binding = 0xFFFFFFFFu)
    {
        ZVI_iw_flow_agg_entry &e = pools[0].entries[index];
        e.state = ZVI_FLOW_AGG_STATE_IN_USE;
        e.type = type;
        e.binding = static_cast<ZV_S32>(binding);
        e.handle = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, type, 0, index);
        return e.handle;
    }

    /* The oracle over a system's forwarding (or member-set) table. */
    oracle::Table fdb(ZV_handle system, bool member_set = false)
    {
        const ZVI_iw_bridging &b = bridging(system);
        const ZV_U32 code = member_set ? b.member_set_size_code : b.fdb_size_code;
        const ZV_U32 word = member_set ? b.member_set_hash : b.fdb_hash;
        return table_oracle(word & ~0xFu, ZVI_HashEntriesGet(code), ZVI_HASH_KIND_BRIDGING);
    }
    oracle::Table table_oracle(ZV_U32 table_bus, ZV_U32 buckets, unsigned kind)
    {
        const ZV_U32 bus = bus_of(ZVI_HASH_VBUS);
        return oracle::Table([this, bus](std::uint32_t a) { return chip.memory(bus, a); }, table_bus, buckets, kind);
    }

    ZVI_mem_free_list &free_list(ZV_U32 type)
    {
        ZVI_mem_free_list *list = zvi::find<zvi::slot::FreeList>(0, type);
        EXPECT_NE(nullptr, list);
        return *list;
    }
    /* The chip addresses queued on a registry free list, oldest first. */
    std::vector<ZV_U32> queued(ZV_U32 type)
    {
        std::vector<ZV_U32> v;
        for (auto *n = static_cast<ZVI_mem_free_list_node *>(free_list(type).head); n; n = n->next)
            v.push_back(n->value);
        return v;
    }

    ZVI_iw_global_record *global = nullptr;
    ZVI_iw_port_list *ports = nullptr;
    ZVI_iw_system_tables *systems = nullptr;
    ZVI_flow_agg_pool *pools = nullptr;

private:
    std::vector<void *> owned_;
    ZV_U16 next_port_ = 1; /* index 0 never becomes a port */
};

#endif
