// The whole life cycle of one chip on the simulated chip, as bridgedemo runs
// it: ZV_DriverInit, ZV_SysInit with bridgedemo's context (three queue nodes,
// four pools, four event queues of {10, 1}, its virtual-bus table, the
// stand-in firmware), ZV_SysCommit, ZV_DriverRelease. CPU time per cycle;
// the simulator's virtual time does not advance the wall clock, so the
// figure is the driver's own work plus the simulated register accesses.
// BM_LifeCyclePhase times one phase at a time (the others run untimed) and
// prints the simulated chip's share of that phase, and the phase's bus
// traffic (register and chip-memory reads and writes, host commands).
// BM_BridgedemoCalls runs bridgedemo's own routines (built with every call
// into the driver and the board library metered, bench_road_meter.h) and
// prints the bus traffic of each call as the rows of a markdown table:
// docs/bus-traffic.md is made from them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "bench_model_share.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_system.h"
#include "zsim.h"
#include "zsim_cfu.h"
#include "zsim_code_memory.h"
#include "zsim_fmu.h"
#ifdef ZDRV_BENCH_ROAD
#include "bench_road_meter.h"
#include "zve_app.h"
#include "zve_sim.h"
#endif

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
    /* Every cycle on a freshly reset chip (the reset untimed and unmetered),
       so the bus counts are one cycle's exactly, not a mean over cycles that
       each find what the last one left. */
    benchbus::Meter meter;
    for (auto _ : state) {
        state.PauseTiming();
        zsim::install_and_reset();
        state.ResumeTiming();
        meter.start();
        const bool ok = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK && ZV_SysCommit() == ZV_OK;
        ZV_DriverRelease();
        meter.stop();
        if (!ok) {
            state.SkipWithError("life cycle failed");
            break;
        }
    }
    meter.report(state, static_cast<double>(state.iterations()));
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
    benchbus::Meter meter; /* the timed phase's bus traffic */
    const bool profile = state.range(1) != 0;
    /* Phase p runs; timed (and profiled) when it is the one asked for. */
    auto run = [&](int p, auto &&call) {
        if (p != timed)
            return call();
        state.ResumeTiming();
        if (profile)
            share.start();
        meter.start();
        clock.start();
        const ZV_status s = call();
        clock.stop();
        meter.stop();
        if (profile)
            share.stop();
        state.PauseTiming();
        return s;
    };
    for (auto _ : state) {
        state.PauseTiming();
        /* a fresh chip per cycle: the phase's counts are one cycle's exactly */
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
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
    meter.report(state, static_cast<double>(state.iterations()));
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
   rest of the FMU, the CFU's table ports, the engines' code memory,
   everything else; and its reads.
   One system init per iteration, the write log on. Argument 1: bridgedemo's
   own call (its routine, with its interworking configuration) in place of
   the benchmarks' context. */
void BM_SysInitWritesByWindow(benchmark::State &state)
{
    [[maybe_unused]] const bool own = state.range(0) != 0;
#ifdef ZDRV_BENCH_ROAD
    if (own)
        ZVE_SimStart();
    else
#endif
        zsim::install_and_reset();
    zsim::Chip &chip = zsim::Chip::instance();
    chip.set_write_log_limit(std::size_t{1} << 22);
    const zvdps::ImageBuilder standin = zvdps::standin();
    std::vector<ZV_U8> image = standin.image();
    std::vector<ZV_U16> pcs = standin.pc_table();
    ZV_int_queue_table queues{};
    alignas(8) unsigned char iw_config[256] = {};
    ZV_context ctx = bridgedemo_context(image, pcs, queues, iw_config);
    enum { kL1, kL2, kL3, kFmu, kCfu, kCode, kOther, kKinds };
    static const char *const names[kKinds] = {"fmu_l1_window", "fmu_l2_window", "fmu_l3_window", "fmu_other",
                                              "cfu_tables",    "code_memory",   "other_writes"};
    double writes[kKinds] = {};
    double reads = 0;
    benchbus::Meter meter; /* the system init's own bus traffic */
    for (auto _ : state) {
        if (ZV_DriverInit() != ZV_OK) {
            state.SkipWithError("driver init failed");
            break;
        }
        chip.clear_writes();
        const zsim::BusCounts before = chip.bus_counts();
        meter.start();
        ZV_status s = ZV_OK;
#ifdef ZDRV_BENCH_ROAD
        if (own)
            ZVE_SysInit(); /* ends the program on an error */
        else
#endif
            s = ZV_SysInit(0, &ctx);
        meter.stop();
        reads += static_cast<double>(chip.bus_counts().since(before).register_reads());
        for (const zsim::Access &a : chip.writes()) {
            const std::uint32_t off = a.offset - zsim::Fmu::kBase;
            int k = kOther;
            if (a.bus == zsim::REGISTERS && off < zsim::Fmu::kSize)
                k = off >= zsim::Fmu::kL3 && off < zsim::Fmu::kGlobals ? kL3
                    : off >= zsim::Fmu::kL2 && off < zsim::Fmu::kL3    ? kL2
                    : off >= zsim::Fmu::kL1 && off < zsim::Fmu::kL2    ? kL1
                                                                       : kFmu;
            else if (a.bus == zsim::REGISTERS && a.offset - zsim::Cfu::kBase < zsim::Cfu::kSize)
                k = kCfu;
            else if (a.bus == zsim::REGISTERS && a.offset - zsim::CodeMemory::kBase < zsim::CodeMemory::kStride * zsim::CodeMemory::kGroups)
                k = kCode;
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
    meter.report(state, n);
#ifdef ZDRV_BENCH_ROAD
    if (own)
        ZVE_SimStop();
#endif
    chip.reset();
}
BENCHMARK(BM_SysInitWritesByWindow)
    ->ArgNames({"bridgedemo"})
    ->Arg(0)
#ifdef ZDRV_BENCH_ROAD
    ->Arg(1)
#endif
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1); /* exact counts, the first system init on a fresh chip, as the table's */

#ifdef ZDRV_BENCH_ROAD
/* The menu keys the table's run presses, in order: every statistics and
   driver display, the forwarding table, the bus memory, eight frames sent
   from the host, and q (the driver released). */
constexpr char kMenuKeys[] = "1\n2\n3\n4\n5\n6\n7\n8\na\nf\nl\nm\nn\no\np\nr\ns\nz\nq\n";

/* While one lives the program's standard output goes nowhere and its
   standard input holds `keys` (then ends). */
class Redirected {
public:
    explicit Redirected(const char *keys)
    {
        std::fflush(stdout);
        out_ = dup(STDOUT_FILENO);
        in_ = dup(STDIN_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
        int p[2];
        if (pipe(p) == 0) {
            const std::string text = keys;
            ok_ = write(p[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            close(p[1]);
            dup2(p[0], STDIN_FILENO);
            close(p[0]);
        }
    }
    ~Redirected()
    {
        std::fflush(stdout);
        if (out_ >= 0) {
            dup2(out_, STDOUT_FILENO);
            close(out_);
        }
        if (in_ >= 0) {
            dup2(in_, STDIN_FILENO);
            close(in_);
        }
    }
    Redirected(const Redirected &) = delete;
    Redirected &operator=(const Redirected &) = delete;
    bool ok() const { return ok_; }

private:
    int out_ = -1, in_ = -1;
    bool ok_ = false;
};

std::string grouped(std::uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

void add(zsim::BusCounts &sum, const zsim::BusCounts &t)
{
    for (int b = 0; b < 2; b++)
        sum.reg_reads[b] += t.reg_reads[b], sum.reg_writes[b] += t.reg_writes[b];
    for (int b = 0; b < 5; b++)
        sum.mem_reads[b] += t.mem_reads[b], sum.mem_writes[b] += t.mem_writes[b];
    sum.host_commands += t.host_commands;
}

bool same_traffic(const zsim::BusCounts &a, const zsim::BusCounts &b)
{
    return a.register_reads() == b.register_reads() && a.register_writes() == b.register_writes() &&
           a.memory_reads() == b.memory_reads() && a.memory_writes() == b.memory_writes() &&
           a.host_commands == b.host_commands;
}

bool same_call(const benchroad::Call &a, const benchroad::Call &b)
{
    return std::string(a.name) == b.name && std::string(a.caller) == b.caller && a.depth == b.depth &&
           same_traffic(a.traffic, b.traffic) && a.cycles == b.cycles;
}

void row(const std::string &call, const std::string &from, const std::string &times, const zsim::BusCounts &t,
         std::uint64_t cycles, std::uint64_t cycles_per_us)
{
    std::fprintf(stderr, "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", call.c_str(), from.c_str(), times.c_str(),
                grouped(t.register_reads()).c_str(), grouped(t.register_writes()).c_str(),
                grouped(t.memory_reads()).c_str(), grouped(t.memory_writes()).c_str(),
                grouped(t.host_commands).c_str(), grouped((cycles + cycles_per_us / 2) / cycles_per_us).c_str());
}

/* The calls of one stretch of the road, a row each. A run of the same
   calls (one, or two to four different ones in turn: same function, same
   routine, same traffic) shares its rows: the counts are per call, "calls"
   says how many times the run went round ("in turn" when rows alternate). */
void rows(const std::vector<benchroad::Call> &calls, std::size_t from, std::size_t to, std::uint64_t cycles_per_us)
{
    for (std::size_t i = from; i < to;) {
        std::size_t block = 1, rounds = 1;
        for (std::size_t k = 1; k <= 4 && i + 2 * k <= to; k++) {
            /* a block whose neighbours repeat reads better as runs */
            bool distinct = true;
            for (std::size_t m = 0; m + 1 < k && distinct; m++)
                distinct = !same_call(calls[i + m], calls[i + m + 1]);
            if (!distinct)
                continue;
            std::size_t r = 1;
            while (i + (r + 1) * k <= to) {
                bool same = true;
                for (std::size_t m = 0; m < k && same; m++)
                    same = same_call(calls[i + m], calls[i + r * k + m]);
                if (!same)
                    break;
                r++;
            }
            if (r > 1) {
                block = k, rounds = r;
                break;
            }
        }
        for (std::size_t m = 0; m < block; m++) {
            const benchroad::Call &c = calls[i + m];
            const std::string name =
                std::string(c.depth > 0 ? "(within the call above) `" : "`") + c.name + "`";
            const std::string times = std::to_string(rounds) + (block > 1 ? ", in turn" : "");
            row(name, std::string("`") + c.caller + "`", times, c.traffic, c.cycles, cycles_per_us);
        }
        i += block * rounds;
    }
}

/* bridgedemo from start to end on a fresh simulated chip, every call it
   makes metered: the start-up to the commit, the bridge's objects, rules,
   build and enable, then the menu (kMenuKeys). Prints the table's rows once
   (the counts are exact: the chip is deterministic); the time is the whole
   run's. The program's own output goes nowhere: a call that fails ends the
   run as it ends bridgedemo, with exit status 1. */
void BM_BridgedemoCalls(benchmark::State &state)
{
    benchroad::Log &log = benchroad::log();
    std::size_t commit = 0, road = 0;
    zsim::BusCounts total, outside;
    std::uint64_t total_cycles = 0, outside_cycles = 0, per_us = 1;
    bool printed = false;
    for (auto _ : state) {
        ZVE_SimStart();
        ZVE_ResetState();
        log.calls.clear();
        {
            Redirected io(kMenuKeys);
            if (!io.ok()) {
                state.SkipWithError("the menu keys could not be fed");
                break;
            }
            zsim::Chip &chip = zsim::Chip::instance();
            const zsim::BusCounts start = chip.bus_counts();
            const std::uint64_t start_cycles = chip.cycles();
            per_us = std::max<std::uint64_t>(1, chip.layout().clock_hz / 1000000u);
            log.on = true;
            ZVE_EventSignalBlock();
            ZVE_StartUp();
            commit = log.calls.size();
            ZVE_PostCommit();
            road = log.calls.size();
            ZVE_CLI();
            log.on = false;
            total = chip.bus_counts().since(start);
            total_cycles = chip.cycles() - start_cycles;
        }
        ZVE_EventSignalUnblock();
        ZVE_SimStop();
        zsim::Chip::instance().reset();
        /* What no metered call accounts for: 0 unless the road reaches the
           driver where the meter cannot see it (through a function
           pointer). */
        zsim::BusCounts in_calls;
        std::uint64_t in_call_cycles = 0;
        for (const benchroad::Call &c : log.calls)
            if (c.depth == 0) {
                add(in_calls, c.traffic);
                in_call_cycles += c.cycles;
            }
        outside = total.since(in_calls);
        outside_cycles = total_cycles - in_call_cycles;
        if (printed)
            continue;
        printed = true;
        std::fprintf(stderr, "| call | made from | calls | register reads | register writes | chip-memory reads | "
                    "chip-memory writes | host commands | chip time (µs) |\n");
        std::fprintf(stderr, "|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
        std::fprintf(stderr, "| **start-up, to the commit** | | | | | | | | |\n");
        rows(log.calls, 0, commit, per_us);
        std::fprintf(stderr, "| **the bridge, after the commit** | | | | | | | | |\n");
        rows(log.calls, commit, road, per_us);
        std::fprintf(stderr, "| **the menu: %zu keys, q last** | | | | | | | | |\n", (sizeof kMenuKeys - 1) / 2);
        rows(log.calls, road, log.calls.size(), per_us);
        row("outside every call above", "", "", outside, outside_cycles, per_us);
        row("**whole run**", "", std::to_string(log.calls.size()), total, total_cycles, per_us);
        std::fflush(stderr);
    }
    /* the whole run's traffic (the table's last row), the same in every run */
    state.counters["reg_rd/op"] = static_cast<double>(total.register_reads());
    state.counters["reg_wr/op"] = static_cast<double>(total.register_writes());
    state.counters["mem_rd/op"] = static_cast<double>(total.memory_reads());
    state.counters["mem_wr/op"] = static_cast<double>(total.memory_writes());
    state.counters["cmds/op"] = static_cast<double>(total.host_commands);
    state.counters["calls"] = static_cast<double>(log.calls.size());
    state.counters["unmetered_accesses"] =
        static_cast<double>(outside.registers() + outside.memory_reads() + outside.memory_writes());
    log.calls.clear();
}
BENCHMARK(BM_BridgedemoCalls)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

} // namespace
