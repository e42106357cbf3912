// The ZMUX interface's bookkeeping on the host:
//  - a device number taken from the head of its pool and given back at the
//    tail, on pools of 2,048 and 8,064 numbers (flat: one link each way,
//    whatever the pool's size);
//  - the commit's fill of the port lookup table, for 1 k to 16 k entries
//    (linear in the entries).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "layer_1/upi/zvi_upi_zmux.h"

namespace {

void BM_ZmuxNumberCycle(benchmark::State &state)
{
    const auto n = static_cast<ZV_U32>(state.range(0));
    std::vector<ZV_U32> links(n);
    for (ZV_U32 i = 0; i < n; i++)
        links[i] = i + 1 < n ? i + 1 : ZVI_ZMUX_POOL_END;
    ZVI_zmux_pool pool{0, n - 1, n, links.data()};
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZV_U32 number = 0;
        if (ZVI_ZmuxPoolTake(&pool, &number) != ZV_OK) {
            state.SkipWithError("empty pool");
            return;
        }
        benchmark::DoNotOptimize(number);
        ZVI_ZmuxPoolGive(&pool, number);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZmuxNumberCycle)->Arg(2048)->Arg(8064);

void BM_ZmuxLookupTableFill(benchmark::State &state)
{
    const auto n = static_cast<ZV_U32>(state.range(0));
    std::vector<ZV_U32> table(n);
    const auto base = reinterpret_cast<uintptr_t>(table.data());
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZVI_ZmuxLookupTableFill(base, n);
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ZmuxLookupTableFill)->RangeMultiplier(4)->Range(1024, ZVI_ZMUX_LOOKUP_ENTRIES)->Complexity(benchmark::oN);

} // namespace
