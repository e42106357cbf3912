// A chip through ZV_SysInit with bridgedemo's interworking configuration (a
// test may change it first), a bridging system and bridge ports built like
// bridgedemo's, and views of the per-port chip entries.
//
//     class MyTest : public PortTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());
//         const ZV_handle sys = system();
//         ZV_bridge_port p = bridgedemo_port(13);
//         const ZV_handle port = ZV_IwPortCreate(sys, &p);
//     }
#ifndef PORT_FIXTURE_H
#define PORT_FIXTURE_H

#include <gtest/gtest.h>

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_registry_iw.h"
#include "system/system_fixture.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

class PortTest : public SystemTest {
protected:
    static constexpr ZV_handle kAggHost = 0x34100020u; /* class 13, type 1, index 32 */
    static constexpr ZV_handle kPceOutput = 0xBC000000u; /* an aggregation's output needing no channel */

    static ZV_status code(ZV_U32 c) { return ZV_STATUS_OF(c); }

    /* System init with `ports` interworking ports (the tables get one more),
       and bridgedemo's host aggregation (kAggHost), which the bridge ports
       name as their destination: a bridge port names only an aggregation
       that exists. */
    ::testing::AssertionResult up(ZV_U16 ports = 4)
    {
        iw_config_.max_iw_ports = ports;
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        ZV_iw_agg_bridging host{};
        host.txfunc = kPceOutput;
        host.mtu = 1536;
        const ZV_handle agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING_HOST, &host);
        if (agg != kAggHost)
            return ::testing::AssertionFailure() << "host aggregation " << std::hex << agg;
        return ::testing::AssertionSuccess();
    }

    /* bridgedemo's bridging system, with learning. */
    static ZV_iw_sys_bridging bridgedemo_system()
    {
        ZV_iw_sys_bridging c{};
        c.tag = 0x77;
        c.max_flows = 16;
        c.classification_mode = 1;
        c.learning = 1;
        c.learning_mode = 1;
        c.learning_queue_size = 8;
        c.learning_int_mode = 1;
        c.learning_int_rate = 1;
        c.fdb_hash_size = 2;
        c.member_set_hash_size = 2;
        c.gap_size = 64;
        c.max_bridge_ports = 4;
        return c;
    }

    ZV_handle system(ZV_U32 type = 2, ZV_iw_sys_bridging c = bridgedemo_system())
    {
        const ZV_handle h = ZV_IwSystemCreate(0, type, &c);
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return h;
    }

    /* bridgedemo's bridge port record. */
    static ZV_bridge_port bridgedemo_port(ZV_U32 tag)
    {
        ZV_bridge_port p{};
        p.tag = tag;
        p.flow_agg = kAggHost;
        p.bport_option_a = 1;
        p.default_vlan = 1;
        p.max_mac_addresses = 2000;
        p.port_group = 4095;
        p.bport_option_d = 2;
        p.port_word = 1;
        return p;
    }

    static ZVI_iw_port_list &list() { return *zvi::find<zvi::slot::IwPorts>(0); }
    static ZVI_iw_port_entry &entry(ZV_handle port) { return list().entries[zvi::handle_index(port)]; }
    static ZVI_iw_bport_entry &record(ZV_handle port)
    {
        return *static_cast<ZVI_iw_bport_entry *>(entry(port).shadow);
    }
    static ZV_U16 tag_map(ZV_U32 tag) { return ZVI_RegistryIwGlobalIwPortTag2HGet(0)[tag]; }
    static ZVI_iw_bport_pool &pool(ZV_handle system)
    {
        return ZVI_RegistryIwBridging(0, zvi::handle_index(system))->bports;
    }
    static uintptr_t base(ZV_U32 word) { return ZVI_RegistryIwGlobalIwBasesGet(0)[word + 1]; }
    static uintptr_t stats(ZV_U32 index) { return base(ZVI_IW_BASE_IW_PORT_STATISTICS) + 96 * index; }
    static uintptr_t counters(ZV_U32 index) { return base(ZVI_IW_BASE_IW_PORT_COUNTERS) + 32 * index; }
    static uintptr_t pfmt(ZV_U32 index) { return base(ZVI_IW_BASE_PFMT) + 16 * index; }
    static ZV_U64 total(const ZV_U32 c[2]) { return (ZV_U64{c[0]} << 32) | c[1]; }

    /* The chip's free port indices, head first. */
    static std::vector<ZV_U32> free_indices()
    {
        std::vector<ZV_U32> v;
        for (ZV_U32 i = list().head; i != 0xFFFFFFFFu && v.size() <= list().count; i = list().entries[i].next_free)
            v.push_back(i);
        return v;
    }
};

#endif
