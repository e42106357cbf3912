// A bridging system create that runs out of memory at any point gives back
// everything it took: each host allocation of the create is failed in turn,
// then each chip allocation of each bank, and after every refusal the host
// heap and every chip heap hold what they held before, and a later create
// still succeeds with the same index; the same for a member-set flow.
//
// Host allocations are failed through the linker: this program is linked
// with the C allocation functions wrapped (CMakeLists.txt), so every call
// the driver makes reaches the harness's counter first (support/alloc_faults.h).
#define ZVI_SOURCE "../tests/iw_systems/test_iw_system_faults"
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "support/alloc_faults.h"
#include "support/invariants.h"
#include "iw_routing/routing_fixture.h"
#include "system/system_fixture.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_nat.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_system.h"

namespace {

using zdrv_test::alloc_faults::fail_each_bank;
using zdrv_test::alloc_faults::fail_host;
using zdrv_test::alloc_faults::fail_subject;
using zdrv_test::alloc_faults::Subject;

/* The systems a fault may hit: a VLAN-aware one with its DFC and exact match
   hash, and a plain one. */
struct Kind {
    const char *name;
    ZV_U32 type;
    bool dfc;
    bool learning = false;
};

class IwSystemFaults : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    }
    void TearDown() override
    {
        zdrv_test::alloc_faults::disarm();
        SystemTest::TearDown();
    }

    ZV_iw_sys_bridging config(const Kind &k)
    {
        dfc_ = ZV_dfc_sys_info{6, 1, 0, 0};
        ZV_iw_sys_bridging c = k.dfc ? classifying_bridging(&dfc_, 4) : small_bridging();
        if (k.learning) {
            /* bridgedemo's: learning into a queue of 100 entries */
            c.learning = 1;
            c.learning_mode = 1;
            c.learning_queue_size = 100;
            c.learning_int_mode = 1;
            c.learning_int_rate = 1;
        }
        return c;
    }

    ZV_U32 fail_each(const Kind &k, const std::function<void(ZV_U32)> &arm)
    {
        ZV_iw_sys_bridging cfg = config(k);
        return fail_subject(Subject{k.name, [&cfg, &k] { return ZV_IwSystemCreate(0, k.type, &cfg); },
                                    ZV_IwSystemDelete},
                         arm);
    }

    ZV_dfc_sys_info dfc_{};
};

const Kind kKinds[] = {
    {"VLAN-aware with DFC", 2, true},
    {"plain", 1, false},
    {"VLAN-aware with DFC and learning, as bridgedemo's", 2, true, true},
};

TEST_F(IwSystemFaults, EachHostAllocationFailedInTurnGivesEverythingBack)
{
    for (const Kind &k : kKinds) {
        const ZV_U32 refused = fail_each(
            k,
            zdrv_test::alloc_faults::arm_host);
        EXPECT_GT(refused, 0u) << k.name << ": the create makes host allocations";
    }
}

TEST_F(IwSystemFaults, EachChipAllocationFailedInTurnGivesEverythingBack)
{
    /* Only the banks the create allocates from reach the knob; a bank it
       never uses lets the first try succeed. */
    ZV_U32 banks_used = 0;
    for (const Kind &k : kKinds)
        for (ZV_U32 vbank = 1; vbank < ZVI_VBANKS; vbank++) {
            SCOPED_TRACE(testing::Message() << "bank " << vbank);
            zdrv_test::alloc_faults::disarm();
            const ZV_U32 refused = fail_each(k, [vbank](ZV_U32 step) { ZVI_MemoryTestFailAfter(vbank, step); });
            banks_used += refused > 0 ? 1 : 0;
        }
    EXPECT_GT(banks_used, 0u);
}

/* The other interworking create that takes memory of its own, failed at
   every host allocation and at every chip allocation of every bank in
   turn: a member-set flow (its two list nodes). (Bridge ports, flow
   aggregations and LPM tables take entries of the tables the system init
   laid out and allocate nothing at their create.) A deleted flow's entry
   goes to the end of the free list, so the index is not compared. */
TEST_F(IwSystemFaults, OtherCreatesGiveEverythingBackAtEachFault)
{
    ZV_iw_sys_bridging sys_cfg = small_bridging();
    const ZV_handle sys = ZV_IwSystemCreate(0, 2, &sys_cfg);
    ASSERT_FALSE(ZV_ERROR_P(sys)) << std::hex << sys;
    ZV_iw_agg_bridging host{};
    host.txfunc = 0xBC000000u; /* a target the binding takes as it stands */
    host.mtu = 1536;
    const ZV_handle destination = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING_HOST, &host);
    ASSERT_FALSE(ZV_ERROR_P(destination)) << std::hex << destination;
    ZV_bridge_port port_cfg{};
    port_cfg.tag = 5;
    port_cfg.flow_agg = destination;
    port_cfg.default_vlan = 1;
    port_cfg.max_mac_addresses = 100;
    port_cfg.port_group = 4095;
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &port_cfg);
    ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
    ZV_iw_agg_hq hq{};
    hq.tag = 0x51;
    hq.txfunc = 0xBC000000u; /* a target the binding takes as it stands */
    hq.hq_index = ZV_IW_AGG_HQ_INDEX_POOL;
    hq.mtu = 1536;
    const ZV_handle agg = ZV_IwFlowAggregationCreate(0, 6, &hq);
    ASSERT_FALSE(ZV_ERROR_P(agg)) << std::hex << agg;
    ZV_bport_learning_rule member{port, 5, agg};
    const Subject subjects[] = {
        {"member-set flow", [&] { return ZV_IwFlowAdd(sys, ZV_FLOW_BPORT_MEMBER_SET, &member); },
         [&](ZV_handle h) { return ZV_IwFlowDelete(sys, h); }, false},
    };
    for (const Subject &subject : subjects) {
        const ZV_U32 host_refused = fail_host(subject);
        const ZV_U32 chip_refused = fail_each_bank(subject);
        EXPECT_GT(host_refused + chip_refused, 0u) << subject.name << ": the create takes memory";
    }
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg));
}

/* The creates the families other than bridging make through their own
   system operations, failed the same way: a routing system with an IPv4
   DFC, and a NAT system with its DFC, session tables and ICMP ring. */
class IwServiceSystemFaults : public RoutingTest {
protected:
    void TearDown() override
    {
        zdrv_test::alloc_faults::disarm();
        RoutingTest::TearDown();
    }
};

TEST_F(IwServiceSystemFaults, EachAllocationFailedInTurnGivesEverythingBack)
{
    ASSERT_TRUE(up(24, false, [](zvdps::ImageBuilder &, ZV_iw_global &iw) { iw.max_nat_systems = 2; }));
    ZV_dfc_sys_info routing_dfc{6, 1, 0, 0};
    v4_.dfc_info = &routing_dfc;
    ZV_iw_sys_routing routing_cfg = ipv4_lpm();
    ZV_dfc_sys_info nat_dfc{-1, 0, 0, 0};
    ZV_iw_sys_nat nat_cfg{};
    nat_cfg.max_class_rules = 4;
    nat_cfg.max_sessions = 8;
    nat_cfg.classification_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
    nat_cfg.parsing_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
    nat_cfg.aging_multiplier = 10;
    nat_cfg.address_bindings = "10.0.0.1/2";
    nat_cfg.port_bindings = "192.168.0.1/1000/3";
    nat_cfg.max_icmp_sessions = 2;
    nat_cfg.dfc_sys_info = &nat_dfc;
    nat_cfg.max_iw_ports = 2;
    const Subject subjects[] = {
        {"routing with an IPv4 DFC", [&] { return ZV_IwSystemCreate(0, ZVI_IW_SYSTEM_ROUTING, &routing_cfg); },
         ZV_IwSystemDelete, false},
        {"NAT", [&] { return ZV_IwSystemCreate(0, ZV_IW_SYSTEM_NAT, &nat_cfg); }, ZV_IwSystemDelete, false},
    };
    for (const Subject &subject : subjects) {
        EXPECT_GT(fail_host(subject), 0u) << subject.name << ": the create makes host allocations";
        (void)fail_each_bank(subject);
    }
}

} // namespace
