// The interworking module's init on the simulated chip: bridgedemo's
// interworking record with max_aggs of 1k, 16k and 65k, the module's init
// (records, pools, every chip table, the deny aggregation) timed alone, the
// rest of system init untimed. The per-aggregation figure should stay flat
// as the count grows: the pools are linked once and only the 32 reserved
// FIWT entries are cleared beyond the tables' own clearing.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "iw/core/zvi_iw_global.h"
#include "zdrv.h"
#include "zdrv_iw.h"
#include "zdrv_system.h"
#include "zsim.h"

namespace {

ZV_iw_global bridgedemo_iw(ZV_U16 max_aggs)
{
    ZV_iw_global iw{};
    iw.max_aggs = max_aggs;
    iw.max_bridging_systems = 1;
    iw.max_vlan_priority_maps = 1;
    iw.iw_bkgd_entries = 1000;
    iw.host_port_limits[0] = 1;
    iw.host_port_limits[3] = 1;
    iw.policer_mode = 1;
    iw.stat_bundles_enable = 1;
    iw.flow_stat_enable = 1;
    iw.fiwst_enable = 1;
    iw.mfc_enable = 1;
    iw.learning_mode = 1;
    iw.port_flow_mode = 1;
    iw.max_iw_ports = 4;
    iw.max_mc_groups = 1;
    iw.max_mc_members = 8;
    iw.uppt_entries = 32;
    iw.max_policers = 1;
    return iw;
}

void BM_IwGlobalInit(benchmark::State &state)
{
    zsim::install_and_reset();
    zsim::Chip::instance().set_write_log_limit(0);
    const zvdps::ImageBuilder standin = zvdps::standin();
    std::vector<ZV_U8> image = standin.image();
    std::vector<ZV_U16> pcs = standin.pc_table();
    ZV_int_queue_table queues{};
    ZV_context ctx = bridgedemo_context(image, pcs, queues, nullptr);
    ctx.iw_data = nullptr;
    const ZV_iw_global iw = bridgedemo_iw(static_cast<ZV_U16>(state.range(0)));
    benchbus::Scope bus(state);
    for (auto _ : state) {
        bus.pause();
        state.PauseTiming();
        /* each cycle on a fresh chip, so the counts are one init's exactly */
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK) {
            ZV_DriverRelease();
            state.SkipWithError("system init failed");
            break;
        }
        state.ResumeTiming();
        bus.resume();
        const ZV_status s = ZVI_IwGlobalInit(0, &iw);
        bus.pause();
        state.PauseTiming();
        ZV_DriverRelease();
        state.ResumeTiming();
        bus.resume();
        if (s != ZV_OK) {
            state.SkipWithError("interworking init failed");
            break;
        }
    }
    bus.pause();
    state.counters["time_per_aggregation"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_IwGlobalInit)->ArgName("max_aggs")->Arg(1000)->Arg(16000)->Arg(65000)->Unit(benchmark::kMillisecond);

} // namespace
