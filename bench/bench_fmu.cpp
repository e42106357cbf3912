// The FMU's allocation-time arithmetic and group searches.
//   - ZVI_FmuDividersGet over every period P from 2,048 to the argument
//     (2^20 for the figures; a short sweep to 2^15 first, which is the case
//     the benchmark smoke check runs): the total per sweep and the worst
//     single call (the search steps P down past periods whose factors do
//     not fit: several hundred steps near P = 1,045,759), with the P it was
//     met at;
//   - L1 (round robin) and L2 (run of 1 or 4) allocations on tables 0-99 %
//     full in fragments: each search is bounded by the table size, so the
//     time per allocation should level off rather than grow past it.
// Pure host work on an FMU state built here; no chip is involved.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench_bus_counts.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"

namespace {

struct StateFree {
    void operator()(ZVI_fmu_state *s) const { std::free(s); }
};
using State = std::unique_ptr<ZVI_fmu_state, StateFree>;

State make_state()
{
    State s(static_cast<ZVI_fmu_state *>(std::calloc(1, sizeof(ZVI_fmu_state))));
    s->l1_count = ZVI_FMU_L1_GROUPS;
    s->l2_count = ZVI_FMU_L2_GROUPS;
    s->l3_count = ZVI_FMU_L3_GROUPS;
    ZVI_FmuPrimeListGenerate(s->primes, ZVI_FMU_PRIMES);
    return s;
}

double thread_ns()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

void BM_DividersSweep(benchmark::State &st)
{
    const State s = make_state();
    double worst_ns = 0;
    ZV_U32 worst_p = 0, most_steps = 0, most_steps_p = 0;
    const ZV_U32 last = static_cast<ZV_U32>(st.range(0));
    benchbus::Scope bus(st);
    for (auto _ : st) {
        for (ZV_U32 p = 2048; p <= last; p++) {
            ZV_U32 g = 0, d = 0;
            const double t0 = thread_ns();
            benchmark::DoNotOptimize(ZVI_FmuDividersGet(s.get(), p, &g, &d));
            const double ns = thread_ns() - t0;
            if (ns > worst_ns) {
                worst_ns = ns;
                worst_p = p;
            }
            /* Below 2^20 the answer is exactly the period the search stopped at. */
            if (p - g * d > most_steps) {
                most_steps = p - g * d;
                most_steps_p = p;
            }
        }
    }
    st.counters["calls"] = last - 2048 + 1;
    st.counters["worst_call_ns"] = worst_ns; /* thread CPU time, so preemption does not count */
    st.counters["worst_P"] = worst_p;
    st.counters["most_steps"] = most_steps;
    st.counters["most_steps_P"] = most_steps_p;
}
BENCHMARK(BM_DividersSweep)->Arg(1 << 15)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

/* `full` percent of the groups taken, scattered over the table. */
template <typename G> void fragment(G *groups, ZV_U32 count, int full)
{
    /* A scattered `full` percent: a multiplicative hash of the index picks them. */
    for (ZV_U32 i = 0; i < count; i++)
        groups[i].allocated = (static_cast<ZV_U64>(i) * 7919 % 100) < static_cast<ZV_U64>(full) ? 1 : 0;
}

void BM_L1Alloc(benchmark::State &st)
{
    const State s = make_state();
    fragment(s->l1, ZVI_FMU_L1_GROUPS, static_cast<int>(st.range(0)));
    benchbus::Scope bus(st);
    for (auto _ : st) {
        ZV_U32 i = 0;
        if (ZVI_FmuL1GroupAlloc(s.get(), &i) != ZV_OK)
            st.SkipWithError("no free group");
        s->l1[i].allocated = 0;
    }
    st.counters["full_pct"] = static_cast<double>(st.range(0));
}
BENCHMARK(BM_L1Alloc)->Arg(0)->Arg(50)->Arg(90)->Arg(99);

void BM_L2Alloc(benchmark::State &st)
{
    const State s = make_state();
    const ZV_U16 n = static_cast<ZV_U16>(st.range(1));
    const ZV_U32 count = s->l2_count;
    fragment(s->l2, count, static_cast<int>(st.range(0)));
    /* Keep one run of n free at the table's end so every search succeeds. */
    for (ZV_U32 i = count - n; i < count; i++)
        s->l2[i].allocated = 0;
    benchbus::Scope bus(st);
    for (auto _ : st) {
        /* A run never wraps round the table's end: each search starts at
           its head, so the cursor the last one left inside the end run
           does not end the next one at the end. */
        s->next_l2 = 0;
        ZV_U32 i = 0;
        if (ZVI_FmuL2GroupAlloc(s.get(), n, n, &i) != ZV_OK)
            st.SkipWithError("no free run");
        for (ZV_U32 g = i; g < i + n; g++)
            s->l2[g].allocated = 0;
    }
    st.counters["full_pct"] = static_cast<double>(st.range(0));
    st.counters["run"] = n;
}
BENCHMARK(BM_L2Alloc)->ArgsProduct({{0, 50, 90, 99}, {1, 4}});

} // namespace
