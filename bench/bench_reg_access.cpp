// The cost of the register seam: one register read and write through the
// simulated chip's register bus, and one big-endian chip-memory access.
#include <benchmark/benchmark.h>

#include "zsim.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

uintptr_t mapped_base()
{
    zsim::install_and_reset();
    return ZVL_RegBaseGet(0);
}

void BM_RegisterRoundTrip(benchmark::State &state)
{
    const uintptr_t base = mapped_base();
    const uintptr_t reg = base + 0x10000; /* a plain-storage register */
    uint32_t v = 0;
    for (auto _ : state) {
        ZVL_RegWrite32(reg, v + 1);
        v = ZVL_RegRead32(reg);
        benchmark::DoNotOptimize(v);
    }
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_RegisterRoundTrip);

void BM_ModelledRegisterRead(benchmark::State &state)
{
    const uintptr_t base = mapped_base();
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVL_RegRead32(base + ZVL_TS_COUNTER_HIGH));
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_ModelledRegisterRead);

void BM_ChipMemoryBigEndian(benchmark::State &state)
{
    mapped_base();
    ZVL_bus_mapping e;
    ZVL_GetVbank(1, &e);
    const uintptr_t host = e.start + e.cached_offset;
    uint32_t v = 0;
    for (auto _ : state) {
        zvl_be_store32(host + 64, v + 1);
        v = zvl_be_load32(host + 64);
        benchmark::DoNotOptimize(v);
    }
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_ChipMemoryBigEndian);

} // namespace

BENCHMARK_MAIN();
