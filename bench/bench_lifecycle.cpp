// The whole life cycle of one chip on the simulated chip, as bridgedemo runs
// it: ZV_DriverInit, ZV_SysInit with bridgedemo's context (three queue nodes,
// four pools, four event queues of {10, 1}, its virtual-bus table, the
// stand-in firmware), ZV_SysCommit, ZV_DriverRelease. CPU time per cycle;
// the simulator's virtual time does not advance the wall clock, so the
// figure is the driver's own work plus the simulated register accesses.
// BM_LifeCyclePhase times one phase at a time (the others run untimed) and
// prints the simulated chip's share of that phase, and the phase's bus
// traffic (register and chip-memory reads and writes, host commands).
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "bench_model_share.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_system.h"
#include "zsim.h"
#include "zsim_cfu.h"
#include "zsim_fmu.h"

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
    benchbus::Scope bus(state);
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
    benchbus::Scope bus(state);
    for (auto _ : state) {
        bus.pause();
        state.PauseTiming();
        bool ok = run(kDriverInit, [] { return ZV_DriverInit(); }) == ZV_OK &&
                  run(kSysInit, [&] { return ZV_SysInit(0, &ctx); }) == ZV_OK &&
                  run(kSysCommit, [] { return ZV_SysCommit(); }) == ZV_OK;
        run(kDriverRelease, [] { return ZV_DriverRelease(); });
        state.ResumeTiming();
        bus.resume();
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

/* ZV_SysInit's register writes by the window they go to: the FMU's L1, L2
   and L3 address/data windows (group fields, bitmaps, child maps), the
   rest of the FMU, the CFU's table ports, everything else; and its reads.
   One system init per iteration, the write log on. */
void BM_SysInitWritesByWindow(benchmark::State &state)
{
    zsim::install_and_reset();
    zsim::Chip &chip = zsim::Chip::instance();
    chip.set_write_log_limit(std::size_t{1} << 22);
    const zvdps::ImageBuilder standin = zvdps::standin();
    std::vector<ZV_U8> image = standin.image();
    std::vector<ZV_U16> pcs = standin.pc_table();
    ZV_int_queue_table queues{};
    alignas(8) unsigned char iw_config[256] = {};
    ZV_context ctx = bridgedemo_context(image, pcs, queues, iw_config);
    enum { kL1, kL2, kL3, kFmu, kCfu, kOther, kKinds };
    static const char *const names[kKinds] = {"fmu_l1_window", "fmu_l2_window", "fmu_l3_window",
                                              "fmu_other",     "cfu_tables",    "other_writes"};
    double writes[kKinds] = {};
    double reads = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (ZV_DriverInit() != ZV_OK) {
            state.SkipWithError("driver init failed");
            break;
        }
        chip.clear_writes();
        const zsim::BusCounts before = chip.bus_counts();
        const ZV_status s = ZV_SysInit(0, &ctx);
        reads += static_cast<double>(chip.bus_counts().since(before).register_reads());
        for (const zsim::Access &a : chip.writes()) {
            const std::uint32_t off = a.offset - zsim::Fmu::kBase;
            int k = kOther;
            if (a.bus == zsim::REGISTERS && off < zsim::Fmu::kSize)
                k = off >= zsim::Fmu::kL3 && off < zsim::Fmu::kGlobals ? kL3
                    : off >= zsim::Fmu::kL2 && off < zsim::Fmu::kL3    ? kL2
                    : off >= zsim::Fmu::kL1 && off < zsim::Fmu::kL2    ? kL1
                                                                       : kFmu;
            else if (a.bus == zsim::REGISTERS && a.offset - zsim::Cfu::kBase < 0x200)
                k = kCfu;
            writes[k] += 1;
        }
        ZV_DriverRelease();
        if (s != ZV_OK) {
            state.SkipWithError("system init failed");
            break;
        }
    }
    const double n = static_cast<double>(state.iterations());
    for (int k = 0; k < kKinds && n > 0; k++)
        state.counters[names[k]] = writes[k] / n;
    if (n > 0)
        state.counters["reads"] = reads / n;
    chip.reset();
}
BENCHMARK(BM_SysInitWritesByWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
