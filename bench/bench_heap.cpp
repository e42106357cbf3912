// The page-and-chunk heap: chunk allocation and release in bulk and in steady
// churn, release in random order at growing sizes, mixed chunk and page
// work, and page requests among a long list of live free runs. The heaps
// manage address ranges that are never mapped: only host tables move.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_cycles.h"
#include "core/memory/zvi_heap.h"

namespace {

constexpr uintptr_t kBase = 0x10000000;
constexpr uintptr_t kPage = ZVI_HEAP_PAGE_SIZE;

struct Heap {
    ZVI_heap *h;
    explicit Heap(uintptr_t bytes) : h(ZVI_PrivateMemoryInit(kBase, kBase + bytes)) {}
    ~Heap() { ZVI_PrivateMemoryDone(h); }
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;
};

// One million chunks of one class taken, then all given back.
void BM_ChunkMillion(benchmark::State &state)
{
    const ZV_U32 size = static_cast<ZV_U32>(state.range(0));
    constexpr size_t n = 1'000'000;
    Heap heap(static_cast<uintptr_t>(n) * size + 16 * kPage);
    std::vector<uintptr_t> blocks(n);
    benchbus::Scope bus(state);
    for (auto _ : state) {
        for (auto &b : blocks)
            b = ZVI_HeapMalloc(heap.h, size);
        for (auto b : blocks)
            ZVI_HeapFree(heap.h, b);
    }
    if (blocks.back() == 0)
        state.SkipWithError("heap ran out");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * n);
}
BENCHMARK(BM_ChunkMillion)->Arg(32)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);

// Steady state: 64 Ki live chunks of mixed classes, one freed and one taken per step.
void BM_ChunkChurn(benchmark::State &state)
{
    constexpr size_t live = 1 << 16;
    Heap heap(live * 2048);
    std::mt19937 rng(7);
    std::vector<ZV_U32> sizes(4096);
    for (auto &s : sizes)
        s = 1u << (5 + rng() % 7);
    std::vector<uintptr_t> blocks(live);
    for (size_t i = 0; i < live; ++i)
        blocks[i] = ZVI_HeapMalloc(heap.h, sizes[i % sizes.size()]);
    size_t i = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        size_t k = (i * 40503u) & (live - 1);
        ZVI_HeapFree(heap.h, blocks[k]);
        blocks[k] = ZVI_HeapMalloc(heap.h, sizes[i & (sizes.size() - 1)]);
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_ChunkChurn);

// Every other page live, so the heap holds `runs` one-page free runs below a
// free tail. A two-page request fits none of the holes and walks the whole
// list to the tail; giving it back walks the list again to find its place.
void BM_PageRunsManyLive(benchmark::State &state)
{
    const uintptr_t runs = static_cast<uintptr_t>(state.range(0));
    Heap heap((2 * runs + 8) * kPage);
    std::vector<uintptr_t> pages;
    for (uintptr_t a; (a = ZVI_HeapMalloc(heap.h, kPage)) != 0;)
        pages.push_back(a);
    for (size_t i = 0; i < pages.size(); ++i)
        if (i % 2 == 0 || i >= 2 * runs)
            ZVI_HeapFree(heap.h, pages[i]);
    benchbus::Scope bus(state);
    for (auto _ : state) {
        uintptr_t big = ZVI_HeapMalloc(heap.h, 2 * kPage);
        ZVI_HeapFree(heap.h, big);
    }
    if (ZVI_HeapMalloc(heap.h, 2 * kPage) != pages[2 * runs])
        state.SkipWithError("unexpected layout");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
    state.SetComplexityN(static_cast<int64_t>(runs));
}
BENCHMARK(BM_PageRunsManyLive)->RangeMultiplier(4)->Range(256, 16384)->Complexity(benchmark::oN);

// N chunks of one size taken in order, then given back in a random order
// (the same order every run). Only the frees are timed: a free that walked
// its size's page list would grow with N.
void BM_RandomOrderFree(benchmark::State &state)
{
    const ZV_U32 size = static_cast<ZV_U32>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    Heap heap(static_cast<uintptr_t>(n) * size + 16 * kPage);
    std::vector<uintptr_t> blocks(n);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    benchcycles::PerOp clock;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto &b : blocks)
            b = ZVI_HeapMalloc(heap.h, size);
        state.ResumeTiming();
        clock.start();
        for (size_t i : order)
            ZVI_HeapFree(heap.h, blocks[i]);
        clock.stop();
    }
    if (blocks.back() == 0)
        state.SkipWithError("heap ran out");
    clock.report(state, static_cast<double>(state.iterations()) * n);
}
BENCHMARK(BM_RandomOrderFree)
    ->ArgNames({"size", "chunks"})
    ->Args({32, 16 << 10})
    ->Args({32, 64 << 10})
    ->Args({32, 256 << 10})
    ->Args({32, 1 << 20})
    ->Args({2048, 4 << 10})
    ->Args({2048, 16 << 10})
    ->Args({2048, 64 << 10})
    ->Unit(benchmark::kMillisecond);

// Mixed work at a steady live set: chunks of every class and blocks of one
// to four pages, one random block given back and one taken per operation.
void BM_MixedChunksAndPages(benchmark::State &state)
{
    const size_t live = static_cast<size_t>(state.range(0));
    Heap heap(live * 4 * kPage);
    std::mt19937 rng(5);
    std::vector<ZV_U32> sizes(4096);
    for (auto &s : sizes)
        s = rng() % 8 == 0 ? static_cast<ZV_U32>((1 + rng() % 4) * kPage) : 1 + rng() % 2048;
    std::vector<size_t> picks(4096);
    for (auto &p : picks)
        p = rng() % live;
    std::vector<uintptr_t> blocks(live);
    for (size_t i = 0; i < live; ++i)
        blocks[i] = ZVI_HeapMalloc(heap.h, sizes[i % sizes.size()]);
    size_t i = 0;
    benchcycles::PerOp clock;
    clock.start();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const size_t k = picks[i & (picks.size() - 1)];
        ZVI_HeapFree(heap.h, blocks[k]);
        blocks[k] = ZVI_HeapMalloc(heap.h, sizes[(i * 7) & (sizes.size() - 1)]);
        ++i;
    }
    clock.stop();
    clock.report(state, static_cast<double>(state.iterations()) * 2);
}
BENCHMARK(BM_MixedChunksAndPages)->ArgNames({"live"})->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10);

} // namespace
