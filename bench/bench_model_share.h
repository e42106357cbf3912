// The simulated chip's share of a benchmark: the host time spent inside the
// register model, from the register bus's entry to its return (window and
// block look-up, the block's side effects, the write log), over the time of
// the timed loop, and the register accesses per operation. Switching the profiling on adds two time stamps per access, so
// benchmarks that print a share run it in a separate pass.
#ifndef ZDRV_BENCH_MODEL_SHARE_H
#define ZDRV_BENCH_MODEL_SHARE_H

#include <benchmark/benchmark.h>

#include "bench_cycles.h"
#include "zsim.h"

namespace benchcycles {

class ModelShare {
public:
    void start()
    {
        zsim::Chip &chip = zsim::Chip::instance();
        chip.clear_profile();
        chip.set_profiling(true);
        t0_ = zsim::host_ticks();
    }
    void stop()
    {
        zsim::Chip &chip = zsim::Chip::instance();
        total_ += zsim::host_ticks() - t0_;
        model_ += chip.model_ticks();
        accesses_ += chip.model_accesses();
        chip.set_profiling(false);
    }
    void report(benchmark::State &state, double ops) const
    {
        state.counters["model_share"] = total_ ? static_cast<double>(model_) / static_cast<double>(total_) : 0.0;
        if (ops > 0)
            state.counters["reg_accesses_per_op"] = static_cast<double>(accesses_) / ops;
    }

private:
    std::uint64_t t0_ = 0, total_ = 0, model_ = 0, accesses_ = 0;
};

} // namespace benchcycles

#endif
