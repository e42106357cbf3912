// The driver's bus traffic beside a benchmark's time: the simulated chip's
// counters (zsim::BusCounts) over the measured stretch, per operation:
// register reads and writes (both windows), chip-memory reads and writes
// through the big-endian accessors (buses 0-3), the same accessors' reads
// and writes of host memory (host_rd/op, host_wr/op: no bus access on a
// board) and host-command round trips.
// On a board each of these crosses the chip's bus uncached, so they are the
// first measure of a call's cost there. Counting costs the model's own time
// only: the figures can be taken in the timed pass.
#ifndef ZDRV_BENCH_BUS_COUNTS_H
#define ZDRV_BENCH_BUS_COUNTS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "zsim.h"
#include "zvl_access.h"

namespace benchbus {

class Meter {
public:
    /* Start (or resume) counting; stop adds what happened since start. A
       chip that several threads call is not metered (its counts are the
       model's single-threaded state). */
    void start()
    {
        zsim::Chip &chip = zsim::Chip::instance();
        on_ = !chip.threaded();
        if (on_)
            from_ = chip.bus_counts();
    }
    /* Start as of the chip's last reset (the counters were zero then): for
       a stretch that begins with the reset, metered from inside it. */
    void start_at_reset()
    {
        on_ = !zsim::Chip::instance().threaded();
        from_ = zsim::BusCounts{};
    }
    void stop()
    {
        if (!on_)
            return;
        spans_++;
        const zsim::BusCounts now = zsim::Chip::instance().bus_counts();
        /* A chip reset inside the stretch cleared the counters: what was
           counted before it is lost, and a difference would wrap. */
        if (now.register_reads() < from_.register_reads() || now.register_writes() < from_.register_writes() ||
            now.memory_reads() < from_.memory_reads() || now.memory_writes() < from_.memory_writes() ||
            now.host_commands < from_.host_commands) {
            reset_inside_ = true;
            return;
        }
        const zsim::BusCounts d = now.since(from_);
        reg_reads_ += d.register_reads();
        reg_writes_ += d.register_writes();
        for (unsigned b = 0; b < kBuses; b++)
            mem_reads_ += d.mem_reads[b], mem_writes_ += d.mem_writes[b];
        host_reads_ += d.mem_reads[kBuses];
        host_writes_ += d.mem_writes[kBuses];
        commands_ += d.host_commands;
    }
    void report(benchmark::State &state, double ops) const
    {
        if (ops <= 0 || spans_ == 0 || state.threads() > 1)
            return;
        if (reset_inside_) {
            state.SkipWithError("the simulated chip was reset inside a metered stretch: no bus counts");
            return;
        }
        state.counters["reg_rd/op"] = static_cast<double>(reg_reads_) / ops;
        state.counters["reg_wr/op"] = static_cast<double>(reg_writes_) / ops;
        state.counters["mem_rd/op"] = static_cast<double>(mem_reads_) / ops;
        state.counters["mem_wr/op"] = static_cast<double>(mem_writes_) / ops;
        state.counters["host_rd/op"] = static_cast<double>(host_reads_) / ops;
        state.counters["host_wr/op"] = static_cast<double>(host_writes_) / ops;
        state.counters["cmds/op"] = static_cast<double>(commands_) / ops;
    }

private:
    /* the chip's memory buses; the counters' last slot is the big-endian
       accessors' reach outside every bus: host memory, which on a board
       crosses no bus (host-memory tables such as the NAT session hash) */
    static constexpr unsigned kBuses = ZVL_MEM_BUSES;
    zsim::BusCounts from_;
    bool on_ = false;
    bool reset_inside_ = false;
    std::uint64_t spans_ = 0;
    std::uint64_t reg_reads_ = 0, reg_writes_ = 0, mem_reads_ = 0, mem_writes_ = 0, commands_ = 0;
    std::uint64_t host_reads_ = 0, host_writes_ = 0;
};

/* The bus traffic of a benchmark's whole timed loop, reported per iteration
   when the scope ends: declared just before the loop; the benchmark's own
   paused stretches (set-up between PauseTiming and ResumeTiming) are left out
   with pause() and resume() around them. */
class Scope {
public:
    /* a benchmark run by several threads is not metered (each thread would
       read the chip's one set of counters) */
    explicit Scope(benchmark::State &state) : state_(state), on_(state.threads() == 1)
    {
        if (on_)
            meter_.start();
        running_ = on_;
    }
    ~Scope()
    {
        pause();
        if (on_)
            meter_.report(state_, static_cast<double>(state_.iterations()));
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
    void pause()
    {
        if (running_)
            meter_.stop();
        running_ = false;
    }
    void resume()
    {
        if (on_ && !running_) {
            meter_.start();
            running_ = true;
        }
    }

private:
    benchmark::State &state_;
    Meter meter_;
    bool on_;
    bool running_ = false;
};

/* The register reads of a stretch by register, for accounting them: with
   ZDRV_BENCH_READ_TALLY set in the environment, the chip tallies every
   register read while one lives, and its end prints the registers read
   (window, offset, reads per operation), most read first, on standard
   error. Without the variable it does nothing. */
class ReadTally {
public:
    /* `what` names the stretch; none: nothing tallied */
    explicit ReadTally(const char *what)
        : what_(what), on_(what != nullptr && std::getenv("ZDRV_BENCH_READ_TALLY") != nullptr)
    {
        if (on_)
            zsim::Chip::instance().set_read_tally(true);
    }
    ~ReadTally() { print(); }
    ReadTally(const ReadTally &) = delete;
    ReadTally &operator=(const ReadTally &) = delete;
    bool on() const { return on_; }
    /* Prints the tally per `ops` operations and stops it (once). */
    void print(double ops = 1)
    {
        if (!on_)
            return;
        on_ = false;
        zsim::Chip &chip = zsim::Chip::instance();
        std::vector<std::pair<std::uint64_t, std::uint64_t>> t(chip.read_tally().begin(), chip.read_tally().end());
        chip.set_read_tally(false);
        std::sort(t.begin(), t.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        std::uint64_t total = 0;
        for (const auto &e : t)
            total += e.second;
        std::fprintf(stderr, "register reads of %s: %.1f per operation\n", what_, static_cast<double>(total) / ops);
        for (const auto &e : t)
            std::fprintf(stderr, "  bus %u offset 0x%05X: %.1f\n", static_cast<unsigned>(e.first >> 32),
                         static_cast<unsigned>(e.first & 0xFFFFFFFFu), static_cast<double>(e.second) / ops);
    }

private:
    const char *what_;
    bool on_;
};

} // namespace benchbus

#endif
