// Routing and MPLS on the simulated chip, through the public calls on a
// committed chip:
//  - ZV_IwSystemCreate of a routing system with IPv4 LPM (4,096 first-level
//    entries marked) or IPv6 LPM (65,536), the delete untimed;
//    counter per_entry (time / first-level entries): flat means the create
//    costs what its slice costs;
//  - the first build of an MPLS system (ZV_IwSystemBuild) whose ranges cover
//    1, 64 or 1,024 descriptors, with 0, 1 k or 8 k flows added before it;
//    counters per_descriptor and per_flow: the build should grow linearly;
//  - ZV_IwFlowAdd of 1 k, 16 k and 64 k route flows on one routing system,
//    then (after an untimed build installs them) ZV_IwFlowModify of each to
//    a new pending aggregation; counter per_call: flat across the sizes (a
//    flow is taken from the free list's head, never searched for).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/zvi_handle.h"
#include "firmware/dps_image_builder.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_mpls.h"
#include "zdrv_iw_routing.h"
#include "zdrv_iw_system.h"
#include "zsim.h"

namespace {

ZV_U32 routing_bench_quiet(const char *, const char *, ZV_U32, ZV_U32) { return 0; }

constexpr ZV_U32 kRouteFlowsMax = 65535;

/* The driver brought up once with two routing systems (IPv4 and IPv6 LPM),
   one MPLS system of 1,024 label blocks and two aggregations laid by hand,
   as their create leaves them. */
class RoutingChip {
public:
    static RoutingChip &instance()
    {
        static RoutingChip c;
        return c;
    }
    bool ok() const { return ok_; }
    const char *why() const { return why_; }
    ZV_handle agg(ZV_U32 k) const { return aggs_[k]; }

private:
    RoutingChip()
    {
        ZV_DriverRelease();
        zsim::install_and_reset();
        zsim::Chip &chip = zsim::Chip::instance();
        chip.set_write_log_limit(0);
        chip.layout().bus[zsim::PACKET].size = 0x10000000u;
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        iw_ = bench_iw_base();
        iw_.max_routing_systems = 2;
        iw_.lpm_mode = ZV_IW_LPM_IPV4 | ZV_IW_LPM_IPV6;
        iw_.lpm_ipv4_size = 16384; /* nodes for 64 k /24 routes under one /8 */
        iw_.lpm_ipv6_size = 64;
        iw_.dfc_options = 0x3;
        iw_.max_mpls_systems = 1;
        iw_.mpls_label_lists = 1024;
        iw_.mpls_label_list_size = 1024;
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        ctx.iw_data = &iw_;
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK || ZV_SysCommit() != ZV_OK) {
            why_ = "bring-up failed";
            return;
        }
        (void)ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(routing_bench_quiet));
        for (ZV_handle &a : aggs_) {
            a = ZVI_GetFlowAggHandle(0, 0, ZV_IW_FLOW_AGG_IPV4_ROUTING);
            ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(a);
            if (!e) {
                why_ = "no aggregation";
                return;
            }
            e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
            e->type = ZV_IW_FLOW_AGG_IPV4_ROUTING;
        }
        ok_ = true;
    }
    bool ok_ = false;
    const char *why_ = "no simulated chip";
    ZV_iw_global iw_{};
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_handle aggs_[2]{};
};

/* ---- routing system create ------------------------------------------------------------ */

void BM_RoutingSystemCreate(benchmark::State &state)
{
    const bool ipv6 = state.range(0) == 6;
    RoutingChip &chip = RoutingChip::instance();
    if (!chip.ok())
        return state.SkipWithError(chip.why());
    ZV_iw_ipv4_sys_info v4{ZV_IW_ROUTING_LPM, 8, nullptr};
    ZV_iw_ipv6_sys_info v6{ZV_IW_ROUTING_LPM, 8, 0xFFFFFFFFu, nullptr};
    ZV_iw_sys_routing c{};
    c.buffer_gap = 64;
    c.routing_modes = ipv6 ? ZV_IW_ROUTING_IPV6 : ZV_IW_ROUTING_IPV4;
    c.ipv4_sys_info = &v4;
    c.ipv6_sys_info = &v6;
    bool ok = true;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_handle s = ZV_IwSystemCreate(0, 0, &c);
        bus.pause();
        state.PauseTiming();
        ok &= !ZV_ERROR_P(s) && ZV_IwSystemDelete(s) == ZV_OK;
        state.ResumeTiming();
        bus.resume();
    }
    if (!ok)
        state.SkipWithError("a create or delete was refused");
    const double entries = ipv6 ? 65536.0 : 4096.0;
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * entries,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RoutingSystemCreate)->ArgName("family")->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond)->UseRealTime();

/* ---- MPLS build ----------------------------------------------------------------------- */

void BM_MplsBuild(benchmark::State &state)
{
    const ZV_U32 descriptors = static_cast<ZV_U32>(state.range(0));
    const ZV_U32 flows = static_cast<ZV_U32>(state.range(1));
    RoutingChip &chip = RoutingChip::instance();
    if (!chip.ok())
        return state.SkipWithError(chip.why());
    ZV_mpls_label_range ranges[] = {{0, descriptors * 1024 - 1}, {0, ZV_MPLS_LABEL_RANGE_END}};
    ZV_iw_sys_mpls c{static_cast<ZV_U16>(flows ? flows : 1), 64, 0, ranges};
    std::vector<ZV_handle> made;
    bool ok = true;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        bus.pause();
        state.PauseTiming();
        const ZV_handle s = ZV_IwSystemCreate(0, ZVI_IW_SYSTEM_MPLS, &c);
        ok &= !ZV_ERROR_P(s);
        made.clear();
        for (ZV_U32 i = 0; i < flows && ok; i++) {
            ZV_flow_mpls r{chip.agg(i & 1), 3, (i * 7) % (descriptors * 1024), 0};
            made.push_back(ZV_IwFlowAdd(s, ZV_FLOW_MPLS_LABEL, &r));
            ok &= !ZV_ERROR_P(made.back());
        }
        state.ResumeTiming();
        bus.resume();
        ok &= ZV_IwSystemBuild(s) == ZV_OK;
        bus.pause();
        state.PauseTiming();
        for (ZV_handle f : made)
            ok &= ZV_IwFlowDelete(s, f) == ZV_OK;
        ok &= ZV_IwSystemBuild(s) == ZV_OK && ZV_IwSystemDelete(s) == ZV_OK;
        state.ResumeTiming();
        bus.resume();
        if (!ok)
            break;
    }
    if (!ok)
        state.SkipWithError("a create, flow, build or delete was refused");
    const auto inverse = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    state.counters["per_descriptor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * descriptors, inverse);
    if (flows)
        state.counters["per_flow"] = benchmark::Counter(static_cast<double>(state.iterations()) * flows, inverse);
}
BENCHMARK(BM_MplsBuild)
    ->ArgNames({"descriptors", "flows"})
    ->Args({1, 0})
    ->Args({64, 0})
    ->Args({1024, 0})
    ->Args({1024, 1024})
    ->Args({1024, 8192})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/* ---- route flow create and modify ------------------------------------------------------ */

void BM_RouteFlowCreateModify(benchmark::State &state)
{
    const ZV_U32 n = static_cast<ZV_U32>(state.range(0));
    RoutingChip &chip = RoutingChip::instance();
    if (!chip.ok())
        return state.SkipWithError(chip.why());
    ZV_iw_ipv4_sys_info v4{ZV_IW_ROUTING_LPM, static_cast<ZV_U16>(n), nullptr};
    ZV_iw_sys_routing c{};
    c.buffer_gap = 64;
    c.routing_modes = ZV_IW_ROUTING_IPV4;
    c.ipv4_sys_info = &v4;
    const ZV_handle s = ZV_IwSystemCreate(0, 0, &c);
    if (ZV_ERROR_P(s))
        return state.SkipWithError("system create refused");
    std::vector<ZV_handle> flows(n);
    bool ok = ZV_IwSystemSpecifyDefault(s, chip.agg(0), ZV_IW_DEFAULT_IPV4) == ZV_OK;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        for (ZV_U32 i = 0; i < n; i++) {
            ZV_flow_route_ipv4 r{chip.agg(0), 0x0A000000u | i << 8, 0xFFFFFF00u, ZV_ROUTE_FORWARD};
            flows[i] = ZV_IwFlowAdd(s, ZV_FLOW_IPV4_ROUTE, &r);
        }
        bus.pause();
        state.PauseTiming();
        ok &= ZV_IwSystemBuild(s) == ZV_OK; /* installed: now they can be modified */
        state.ResumeTiming();
        bus.resume();
        for (ZV_U32 i = 0; i < n; i++) {
            ZV_flow_route_ipv4 r{chip.agg(1), 0, 0, ZV_ROUTE_FORWARD};
            ok &= ZV_IwFlowModify(s, flows[i], ZV_IW_FLOW_UPDATE_DEFERRED, ZV_ROUTE_CMD_AGGREGATION, &r) == ZV_OK;
        }
        bus.pause();
        state.PauseTiming();
        for (ZV_handle f : flows)
            ok &= ZV_IwFlowDelete(s, f) == ZV_OK;
        ok &= ZV_IwSystemBuild(s) == ZV_OK;
        state.ResumeTiming();
        bus.resume();
        if (!ok)
            break;
    }
    (void)ZV_IwSystemDelete(s);
    if (!ok)
        state.SkipWithError("a create, modify or delete answered otherwise");
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2.0 * n,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RouteFlowCreateModify)
    ->ArgName("flows")
    ->Arg(1000)
    ->Arg(16000)
    ->Arg(kRouteFlowsMax)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
