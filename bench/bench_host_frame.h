// Per-frame figures of the host I/O benchmarks (bench_host_io.cpp,
// bench_host_io_rx.cpp), taken the same way for sends, recoveries and
// receives so that the two sides can be added up:
//   driver_cycles/frame, driver_ns/frame  the driver's public calls, less
//       the work the chip model does answering inside them (register
//       accesses, the semaphore, ZMM commands and what they start);
//   model_cycles/frame   the model's share: its steps between the calls
//       (the transmitter sending, the receiver delivering) and its work
//       inside the calls;
//   driver_allocs/frame, model_allocs/frame  host allocations inside the
//       driver's calls and inside the model's steps (both expected 0);
//   lock_rounds/frame    takes of the registry lock's hardware semaphore;
//   desc_wr/frame, desc_rd/frame  chip-memory words the driver writes and
//       reads (descriptor words, buffer words, doorbell cells);
//   doorbells/frame      host commands the driver issues (ZMM FIFO puts and
//       notifications that tell the firmware to look);
//   reg_rd/frame, reg_wr/frame  register accesses (the lock's included).
//
// Frames take turns in threes, all running the same calls on the same path:
//   counted   with the simulated chip's chip-memory tap: the bus counts,
//             lock rounds and allocations (not timed: the tap is the
//             simulation's, a board has none);
//   profiled  without the tap, each register access timed by the model
//             from its bus entry's first work to its last: the model's
//             work inside the calls is those spans less one time stamp's
//             cost each (the part of the two stamps that falls inside);
//   plain     without the tap and without the model's stamps: the calls'
//             own time, which is the driver's share plus the model's work.
// driver_cycles/frame is a plain frame's calls less a profiled frame's model
// work. Whatever the accessors do on a board stays in it: they still test
// for an installed bus and tap, they only find none of the tap. Each span
// the benchmark times itself is taken one time stamp's cost off.
// Cycles are the time-stamp counter's where the host has one (else
// nanoseconds); driver_ns/frame converts them by the steady clock over the
// same run.
#ifndef ZDRV_BENCH_HOST_FRAME_H
#define ZDRV_BENCH_HOST_FRAME_H

#include <benchmark/benchmark.h>

#include <algorithm>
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

    Frames()
    {
        stamp_ = benchcycles::stamp_ticks();
        zsim::Chip::instance().clear_profile();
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
        const std::uint64_t a0 = benchalloc::count();
        if (kind_ == Kind::Counted)
            count_driver(call);
        else
            time_driver(call);
        driver_allocs_ += benchalloc::count() - a0;
    }

    /* A step of the model between the driver's calls. */
    template <typename Step> auto model(Step step)
    {
        const std::uint64_t a0 = benchalloc::count();
        const std::uint64_t t0 = benchcycles::ticks();
        auto result = step();
        const std::uint64_t t1 = benchcycles::ticks();
        if (kind_ == Kind::Profiled)
            steps_ += span(t0, t1);
        model_allocs_ += benchalloc::count() - a0;
        return result;
    }

    /* The frame is done: the next one is of the next kind. */
    void frame()
    {
        frames_[static_cast<unsigned>(kind_)]++;
        kind_ = kind_ == Kind::Counted ? Kind::Profiled : kind_ == Kind::Profiled ? Kind::Plain : Kind::Counted;
    }

    void report(benchmark::State &state) const
    {
        const auto per = [this](double v, Kind k) {
            const std::uint64_t n = frames_[static_cast<unsigned>(k)];
            return n ? v / static_cast<double>(n) : 0.0;
        };
        const double all = static_cast<double>(frames_[0] + frames_[1] + frames_[2]);
        const double ticks = static_cast<double>(benchcycles::ticks() - ticks0_);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - clock0_).count();
        const double ns_per_tick = ticks > 0 ? ns / ticks : 0.0;
        /* The model's work inside the calls: its spans less the stamps' part. */
        const double inside = std::max(0.0, per(static_cast<double>(spans_) - static_cast<double>(accesses_ * stamp_),
                                                Kind::Profiled));
        const double driver = std::max(0.0, per(static_cast<double>(plain_), Kind::Plain) - inside);
        state.counters["driver_cycles/frame"] = driver;
        state.counters["driver_ns/frame"] = driver * ns_per_tick;
        state.counters["model_cycles/frame"] = per(static_cast<double>(steps_), Kind::Profiled) + inside;
        state.counters["driver_allocs/frame"] = all > 0 ? static_cast<double>(driver_allocs_) / all : 0.0;
        state.counters["model_allocs/frame"] = all > 0 ? static_cast<double>(model_allocs_) / all : 0.0;
        state.counters["lock_rounds/frame"] = per(static_cast<double>(locks_), Kind::Counted);
        state.counters["desc_wr/frame"] = per(static_cast<double>(mem_writes_), Kind::Counted);
        state.counters["desc_rd/frame"] = per(static_cast<double>(mem_reads_), Kind::Counted);
        state.counters["doorbells/frame"] = per(static_cast<double>(commands_), Kind::Counted);
        state.counters["reg_rd/frame"] = per(static_cast<double>(reg_reads_), Kind::Counted);
        state.counters["reg_wr/frame"] = per(static_cast<double>(reg_writes_), Kind::Counted);
    }

private:
    enum class Kind : unsigned { Counted, Profiled, Plain };

    /* Ticks between two stamps, less the stamps' own cost. */
    std::uint64_t span(std::uint64_t t0, std::uint64_t t1) const
    {
        const std::uint64_t d = t1 - t0;
        return d > stamp_ ? d - stamp_ : 0;
    }

    template <typename Call> void time_driver(Call &call)
    {
        const zsim::Unmetered board; /* no tap: the accessors find none, as on a board */
        zsim::Chip &chip = zsim::Chip::instance();
        const bool profiled = kind_ == Kind::Profiled;
        chip.set_profiling(profiled);
        const std::uint64_t m0 = chip.model_ticks(), n0 = chip.model_accesses();
        const std::uint64_t t0 = benchcycles::ticks();
        call();
        const std::uint64_t t1 = benchcycles::ticks();
        chip.set_profiling(false);
        if (profiled) {
            spans_ += chip.model_ticks() - m0;
            accesses_ += chip.model_accesses() - n0;
        } else {
            plain_ += span(t0, t1);
        }
    }

    template <typename Call> void count_driver(Call &call)
    {
        zsim::Chip &chip = zsim::Chip::instance();
        const zsim::HwSemaphores &sem = chip.block<zsim::HwSemaphores>();
        const zsim::BusCounts b0 = chip.bus_counts();
        const unsigned l0 = sem.takes(kRegistrySemaphore);
        call();
        const zsim::BusCounts b = chip.bus_counts().since(b0);
        locks_ += sem.takes(kRegistrySemaphore) - l0;
        reg_reads_ += b.register_reads(), reg_writes_ += b.register_writes();
        mem_reads_ += b.memory_reads(), mem_writes_ += b.memory_writes();
        commands_ += b.host_commands;
    }

    std::chrono::steady_clock::time_point clock0_;
    std::uint64_t ticks0_ = 0, stamp_ = 0;
    Kind kind_ = Kind::Counted;
    std::uint64_t frames_[3] = {};
    std::uint64_t plain_ = 0, spans_ = 0, accesses_ = 0, steps_ = 0, driver_allocs_ = 0, model_allocs_ = 0;
    std::uint64_t locks_ = 0, reg_reads_ = 0, reg_writes_ = 0, mem_reads_ = 0, mem_writes_ = 0, commands_ = 0;
};

} // namespace benchframe

#endif
