// A bridging system create that runs out of memory at any point gives back
// everything it took: each host allocation of the create is failed in turn,
// then each chip allocation of each bank, and after every refusal the host
// heap and every chip heap hold what they held before, and a later create
// still succeeds with the same index; the same for a member-set flow.
//
// Host allocations are failed through the linker: this program is linked
// with the C allocation functions wrapped (CMakeLists.txt), so every call
// the driver makes reaches the counter below first.
#define ZVI_SOURCE "../tests/iw_systems/test_iw_system_faults"
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "support/error_capture.h"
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

#if defined(__SANITIZE_ADDRESS__)
#define IW_FAULTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IW_FAULTS_ASAN 1
#endif
#endif

#if defined(IW_FAULTS_ASAN)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

namespace {

/* Armed: `left` more allocations are served, then every one fails. */
struct HostFaults {
    bool armed = false;
    bool armed_once = false; /* the host faults were armed for this try */
    std::size_t left = 0;
    bool failed = false;
} g_host;

bool serve()
{
    if (!g_host.armed)
        return true;
    if (g_host.left == 0) {
        g_host.failed = true;
        return false;
    }
    g_host.left--;
    return true;
}

std::size_t host_bytes()
{
#if defined(IW_FAULTS_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

} // namespace

extern "C" {
void *__real_malloc(std::size_t);
void *__real_calloc(std::size_t, std::size_t);
void *__real_realloc(void *, std::size_t);
void *__wrap_malloc(std::size_t n) { return serve() ? __real_malloc(n) : nullptr; }
void *__wrap_calloc(std::size_t n, std::size_t size) { return serve() ? __real_calloc(n, size) : nullptr; }
void *__wrap_realloc(void *p, std::size_t n) { return serve() ? __real_realloc(p, n) : nullptr; }
}

namespace {

constexpr ZV_U32 kLastStep = 200; /* far more allocations than a create makes */

/* The systems a fault may hit: a VLAN-aware one with its DFC and exact match
   hash, and a plain one. */
struct Kind {
    const char *name;
    ZV_U32 type;
    bool dfc;
    bool learning = false;
};

/* A create and the delete that undoes it. */
struct Subject {
    std::string name;
    std::function<ZV_handle()> create;
    std::function<ZV_status(ZV_handle)> remove;
    bool same_index = true; /* a deleted object's index is the next create's */
};

/* Creates with `arm` set before each try, step 0, 1, ... until one
   succeeds; every refusal must leave the heaps as they were. Answers
   the number of refused tries. */
ZV_U32 fail_subject(const Subject &subject, const std::function<void(ZV_U32)> &arm)
{
    const char *name = subject.name.c_str();
    ZV_handle first = 0;
    {
        const ZV_handle h = subject.create();
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        first = h;
        EXPECT_EQ(ZV_OK, subject.remove(h));
    }
    for (ZV_U32 step = 0; step < kLastStep; step++) {
        SCOPED_TRACE(testing::Message() << name << ", fault at step " << step);
        const zdrv_test::HeapUsage chip_before = zdrv_test::heap_usage();
        const std::size_t host_before = host_bytes();
        ZV_handle h = 0;
        {
            zdrv_test::ErrorCapture quiet;
            arm(step);
            h = subject.create();
            g_host.armed = false;
            ZVI_MemoryTestFailReset();
        }
        if (!ZV_ERROR_P(h)) {
            EXPECT_FALSE(g_host.failed) << "a served create after a failed host allocation";
            if (subject.same_index) {
                EXPECT_EQ(first, h) << "every refused create gave its index back";
            }
            EXPECT_EQ(ZV_OK, subject.remove(h));
            return step;
        }
        if (g_host.armed_once) {
            EXPECT_TRUE(g_host.failed) << "refused without a failed allocation: " << std::hex << h;
        }
#if defined(IW_FAULTS_ASAN)
        // The sanitizer counts live allocations exactly; the C library's
        // counter takes freed chunks waiting in its per-thread cache for
        // chunks in use (valgrind finds every block of this test freed).
        EXPECT_EQ(host_before, host_bytes()) << "host heap bytes kept by the refused create";
#else
        (void)host_before;
#endif
        EXPECT_TRUE(zdrv_test::heaps_balanced(chip_before));
        EXPECT_TRUE(zdrv_test::registry_lock_free());
    }
    ADD_FAILURE() << name << ": no create succeeded";
    return kLastStep;
}


class IwSystemFaults : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    }
    void TearDown() override
    {
        g_host = HostFaults{};
        ZVI_MemoryTestFailReset();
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
            [](ZV_U32 step) {
                g_host = HostFaults{};
                g_host.armed = g_host.armed_once = true;
                g_host.left = step;
            });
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
            g_host = HostFaults{};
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
    ZV_bridge_port port_cfg{};
    port_cfg.tag = 5;
    port_cfg.flow_agg = 0x34100020u;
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
        const ZV_U32 host_refused = fail_subject(subject, [](ZV_U32 step) {
            g_host = HostFaults{};
            g_host.armed = g_host.armed_once = true;
            g_host.left = step;
        });
        g_host = HostFaults{};
        ZV_U32 chip_refused = 0;
        for (ZV_U32 vbank = 1; vbank < ZVI_VBANKS; vbank++) {
            SCOPED_TRACE(testing::Message() << "bank " << vbank);
            chip_refused += fail_subject(subject, [vbank](ZV_U32 step) { ZVI_MemoryTestFailAfter(vbank, step); });
        }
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
        g_host = HostFaults{};
        ZVI_MemoryTestFailReset();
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
        const ZV_U32 host_refused = fail_subject(subject, [](ZV_U32 step) {
            g_host = HostFaults{};
            g_host.armed = g_host.armed_once = true;
            g_host.left = step;
        });
        EXPECT_GT(host_refused, 0u) << subject.name << ": the create makes host allocations";
        g_host = HostFaults{};
        for (ZV_U32 vbank = 1; vbank < ZVI_VBANKS; vbank++) {
            SCOPED_TRACE(testing::Message() << "bank " << vbank);
            (void)fail_subject(subject, [vbank](ZV_U32 step) { ZVI_MemoryTestFailAfter(vbank, step); });
        }
    }
}

} // namespace
