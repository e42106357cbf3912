// Per-operation figures for the benchmarks: nanoseconds and host cycles per
// operation. Cycles come from the time-stamp counter where the host has one
// (x86); elsewhere the counter is nanoseconds of the steady clock and
// "cycles_per_op" repeats the time. Only the spans between start() and
// stop() are counted, so set-up done with the timing paused stays out.
// The driver's bus traffic over the same spans is printed beside them
// (bench_bus_counts.h), except in a program without the simulated chip
// (ZDRV_BENCH_NO_CHIP: the peer program, which crosses no chip bus).
#ifndef ZDRV_BENCH_CYCLES_H
#define ZDRV_BENCH_CYCLES_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#ifndef ZDRV_BENCH_NO_CHIP
#include "bench_bus_counts.h"
#endif

namespace benchcycles {

inline std::uint64_t ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
#endif
}

/* Ticks one time stamp costs: the median difference of two taken back to
   back, measured once. A span timed by two stamps holds this much of their
   own work besides what it times. */
inline std::uint64_t stamp_ticks()
{
    static const std::uint64_t cost = [] {
        std::uint64_t d[63];
        for (std::uint64_t &x : d) {
            const std::uint64_t t0 = ticks();
            x = ticks() - t0;
        }
        std::nth_element(d, d + 31, d + 63);
        return d[31];
    }();
    return cost;
}

class PerOp {
public:
    void start()
    {
#ifndef ZDRV_BENCH_NO_CHIP
        bus_.start();
#endif
        t0_ = ticks();
    }
    void stop()
    {
        total_ += ticks() - t0_;
#ifndef ZDRV_BENCH_NO_CHIP
        bus_.stop();
#endif
    }
    /* ops: operations done over the whole run (all iterations). */
    void report(benchmark::State &state, double ops) const
    {
        if (ops <= 0)
            return;
        state.counters["time_per_op"] = benchmark::Counter(ops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["cycles_per_op"] = static_cast<double>(total_) / ops;
#ifndef ZDRV_BENCH_NO_CHIP
        bus_.report(state, ops);
#endif
    }

    /* Ticks counted so far. */
    double cycles() const { return static_cast<double>(total_); }

private:
    std::uint64_t t0_ = 0;
    std::uint64_t total_ = 0;
#ifndef ZDRV_BENCH_NO_CHIP
    benchbus::Meter bus_;
#endif
};

/* Nanoseconds of the steady clock over the spans between start() and
   stop(): a benchmark's own passes and a reference's passes, each timed by
   one, are set beside each other on the same clock. */
class Span {
public:
    void start() { t0_ = std::chrono::steady_clock::now(); }
    void stop() { total_ += std::chrono::steady_clock::now() - t0_; }
    double ns() const { return std::chrono::duration<double, std::nano>(total_).count(); }

private:
    std::chrono::steady_clock::time_point t0_{};
    std::chrono::steady_clock::duration total_{};
};

} // namespace benchcycles

#endif
