// The multichannel lookup tables: the time to build one table of each kind
// (0 and 2: the receive tables of 0xC000 words, 1 and 3: the transmit tables
// of 0x4000 words) into host memory, one pass per iteration. The build is
// one pass over the words, linear in their number; the commit builds each
// wanted table once.
//
// Counters: time_per_word (time / words, seconds), words.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "layer_2/packet/mch/zvi_mc.h"

namespace {

void BM_MchLookupCreate(benchmark::State &state)
{
    const ZV_U32 kind = static_cast<ZV_U32>(state.range(0));
    const ZV_U32 words = ZVI_MchLookupWords(kind);
    std::vector<ZV_U32> table(words);
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZVI_MchLookupCreate(reinterpret_cast<uintptr_t>(table.data()), kind);
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
    state.counters["words"] = words;
    state.counters["time_per_word"] =
        benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * words);
}
BENCHMARK(BM_MchLookupCreate)->ArgName("kind")->DenseRange(0, 3);

} // namespace
