// The whole life cycle of one chip on the simulated chip, as bridgedemo runs
// it: ZV_DriverInit, ZV_SysInit with bridgedemo's context (three queue nodes,
// four pools, four event queues of {10, 1}, its virtual-bus table, the
// stand-in firmware), ZV_SysCommit, ZV_DriverRelease. CPU time per cycle;
// the simulator's virtual time does not advance the wall clock, so the
// figure is the driver's own work plus the simulated register accesses.
// BM_LifeCyclePhase times one phase at a time (the others run untimed) and
// prints the simulated chip's share of that phase.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

#include "bench_context.h"
#include "bench_model_share.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_system.h"
#include "zsim.h"

namespace {

void BM_LifeCycle(benchmark::State &state)
{
    zsim::install_and_reset();
    const zvdps::ImageBuilder standin = zvdps::standin();
    std::vector<ZV_U8> image = standin.image();
    std::vector<ZV_U16> pcs = standin.pc_table();
    ZV_int_queue_table queues{};
    alignas(8) unsigned char iw_config[256] = {};
    ZV_context ctx = bridgedemo_context(image, pcs, queues, iw_config);
    for (auto _ : state) {
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK || ZV_SysCommit() != ZV_OK) {
            ZV_DriverRelease();
            state.SkipWithError("life cycle failed");
            break;
        }
        ZV_DriverRelease();
    }
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_LifeCycle)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

enum Phase { kDriverInit, kSysInit, kSysCommit, kDriverRelease };

void BM_LifeCyclePhase(benchmark::State &state)
{
    const int timed = static_cast<int>(state.range(0));
    zsim::install_and_reset();
    zsim::Chip::instance().set_write_log_limit(0);
    const zvdps::ImageBuilder standin = zvdps::standin();
    std::vector<ZV_U8> image = standin.image();
    std::vector<ZV_U16> pcs = standin.pc_table();
    ZV_int_queue_table queues{};
    alignas(8) unsigned char iw_config[256] = {};
    ZV_context ctx = bridgedemo_context(image, pcs, queues, iw_config);
    benchcycles::PerOp clock;
    benchcycles::ModelShare share;
    const bool profile = state.range(1) != 0;
    /* Phase p runs; timed (and profiled) when it is the one asked for. */
    auto run = [&](int p, auto &&call) {
        if (p != timed)
            return call();
        state.ResumeTiming();
        if (profile)
            share.start();
        clock.start();
        const ZV_status s = call();
        clock.stop();
        if (profile)
            share.stop();
        state.PauseTiming();
        return s;
    };
    for (auto _ : state) {
        state.PauseTiming();
        bool ok = run(kDriverInit, [] { return ZV_DriverInit(); }) == ZV_OK &&
                  run(kSysInit, [&] { return ZV_SysInit(0, &ctx); }) == ZV_OK &&
                  run(kSysCommit, [] { return ZV_SysCommit(); }) == ZV_OK;
        run(kDriverRelease, [] { return ZV_DriverRelease(); });
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("life cycle failed");
            break;
        }
    }
    clock.report(state, static_cast<double>(state.iterations()));
    if (profile)
        share.report(state, static_cast<double>(state.iterations()));
    zsim::Chip::instance().reset();
}
/* Arguments: the phase timed (0 driver init, 1 system init, 2 commit, 3
   driver release); 1 to profile the model (slower: two time stamps per
   register access). */
BENCHMARK(BM_LifeCyclePhase)
    ->ArgNames({"phase", "profiled"})
    ->ArgsProduct({{kDriverInit, kSysInit, kSysCommit, kDriverRelease}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
