// Per-frame figures of the host I/O benchmarks (bench_host_io.cpp,
// bench_host_io_rx.cpp), taken the same way for sends, recoveries and
// receives so that the two sides can be added up:
//   driver_cycles/frame, driver_ns/frame  the driver's public calls, less
//       the time the chip model spends answering inside them (register
//       accesses, the semaphore, ZMM commands and what they start);
//   model_cycles/frame   the model's share: its steps between the calls
//       (the transmitter sending, the receiver delivering) and its time
//       inside the calls;
//   driver_allocs/frame, model_allocs/frame  host allocations inside the
//       driver's calls and inside the model's steps (both expected 0);
//   lock_rounds/frame    takes of the registry lock's hardware semaphore;
//   desc_wr/frame, desc_rd/frame  chip-memory words the driver writes and
//       reads (descriptor words, buffer words, doorbell cells);
//   doorbells/frame      host commands the driver issues (ZMM FIFO puts and
//       notifications that tell the firmware to look);
//   reg_rd/frame, reg_wr/frame  register accesses (the lock's included).
// Cycles are the time-stamp counter's where the host has one (else
// nanoseconds); driver_ns/frame converts them by the steady clock over the
// same run.
#ifndef ZDRV_BENCH_HOST_FRAME_H
#define ZDRV_BENCH_HOST_FRAME_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bench_allocations.h"
#include "bench_cycles.h"
#include "zsim.h"
#include "zsim_semaphores.h"

namespace benchframe {

class Frames {
public:
    static constexpr unsigned kRegistrySemaphore = 4; /* the registry lock's hardware semaphore */

    /* Switches the model's profiling on: its time inside the calls is then
       counted apart. */
    Frames()
    {
        zsim::Chip &chip = zsim::Chip::instance();
        chip.set_profiling(true);
        chip.clear_profile();
        clock0_ = std::chrono::steady_clock::now();
        ticks0_ = benchcycles::ticks();
    }
    ~Frames() { zsim::Chip::instance().set_profiling(false); }
    Frames(const Frames &) = delete;
    Frames &operator=(const Frames &) = delete;

    /* One public call of the driver (or a few that make one step, such as a
       receive and its buffers' frees). */
    template <typename Call> void driver(Call call)
    {
        zsim::Chip &chip = zsim::Chip::instance();
        const zsim::HwSemaphores &sem = chip.block<zsim::HwSemaphores>();
        const zsim::BusCounts b0 = chip.bus_counts();
        const unsigned l0 = sem.takes(kRegistrySemaphore);
        const std::uint64_t m0 = chip.model_ticks();
        const std::uint64_t a0 = benchalloc::count();
        const std::uint64_t t0 = benchcycles::ticks();
        call();
        const std::uint64_t t1 = benchcycles::ticks();
        const std::uint64_t model = chip.model_ticks() - m0;
        driver_allocs_ += benchalloc::count() - a0;
        const zsim::BusCounts b = chip.bus_counts().since(b0);
        locks_ += sem.takes(kRegistrySemaphore) - l0;
        reg_reads_ += b.register_reads(), reg_writes_ += b.register_writes();
        mem_reads_ += b.memory_reads(), mem_writes_ += b.memory_writes();
        commands_ += b.host_commands;
        driver_ += (t1 - t0) - model;
        model_ += model;
    }

    /* A step of the model between the driver's calls. */
    template <typename Step> auto model(Step step)
    {
        const std::uint64_t a0 = benchalloc::count();
        const std::uint64_t t0 = benchcycles::ticks();
        auto result = step();
        model_ += benchcycles::ticks() - t0;
        model_allocs_ += benchalloc::count() - a0;
        return result;
    }

    void frame() { frames_++; }

    void report(benchmark::State &state) const
    {
        const double f = frames_ ? static_cast<double>(frames_) : 1.0;
        const double ticks = static_cast<double>(benchcycles::ticks() - ticks0_);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - clock0_).count();
        const double ns_per_tick = ticks > 0 ? ns / ticks : 0.0;
        state.counters["driver_cycles/frame"] = static_cast<double>(driver_) / f;
        state.counters["driver_ns/frame"] = static_cast<double>(driver_) * ns_per_tick / f;
        state.counters["model_cycles/frame"] = static_cast<double>(model_) / f;
        state.counters["driver_allocs/frame"] = static_cast<double>(driver_allocs_) / f;
        state.counters["model_allocs/frame"] = static_cast<double>(model_allocs_) / f;
        state.counters["lock_rounds/frame"] = static_cast<double>(locks_) / f;
        state.counters["desc_wr/frame"] = static_cast<double>(mem_writes_) / f;
        state.counters["desc_rd/frame"] = static_cast<double>(mem_reads_) / f;
        state.counters["doorbells/frame"] = static_cast<double>(commands_) / f;
        state.counters["reg_rd/frame"] = static_cast<double>(reg_reads_) / f;
        state.counters["reg_wr/frame"] = static_cast<double>(reg_writes_) / f;
    }

private:
    std::chrono::steady_clock::time_point clock0_;
    std::uint64_t ticks0_ = 0;
    std::uint64_t frames_ = 0, driver_ = 0, model_ = 0, driver_allocs_ = 0, model_allocs_ = 0;
    std::uint64_t locks_ = 0, reg_reads_ = 0, reg_writes_ = 0, mem_reads_ = 0, mem_writes_ = 0, commands_ = 0;
};

} // namespace benchframe

#endif
