// The utility library's register map: the exact-name lookup, a binary search
// of the 10,098 sorted rows (so its time grows with the log of the table, the
// same for a name at its start, middle or end, and for a name not there), and
// the pattern scan, which walks every row (so its time is the table's length
// whatever the pattern finds). Both first bring the library's copy of the bus
// map up to date, as every lookup does: BM_MapRefresh is that part alone.
//
// Counters: rows = the rows a scan walked.
#include <benchmark/benchmark.h>

#include "bench_bus_counts.h"
#include "zeltools/zelvane3/zvu_mem_map.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zsim.h"

namespace {

void setup() { zsim::install_and_reset(); }

void BM_MapRefresh(benchmark::State &state)
{
    setup();
    benchbus::Scope bus(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVUI_MmapInit());
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_MapRefresh);

/* Arg: where the name is: 0 first row, 1 middle, 2 last, 3 no such name. */
void BM_ExactName(benchmark::State &state)
{
    setup();
    const char *names[] = {mem_map_tbl[0].name, mem_map_tbl[ZVU_MEM_MAP_ROWS / 2].name,
                           mem_map_tbl[ZVU_MEM_MAP_ROWS - 1].name, "MAP_NO_SUCH_REGISTER"};
    const char *name = names[state.range(0)];
    ZV_U32 address = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZVUI_GetMemMapAddrByName(0, name, &address));
        benchmark::DoNotOptimize(address);
    }
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_ExactName)->DenseRange(0, 3);

/* Arg: 0 a pattern of two rows (ZMM0), 1 of 5,584 rows (ZW), 2 of none. */
void BM_PatternScan(benchmark::State &state)
{
    setup();
    const char *patterns[] = {"ZMM0", "MAP_ZW", "NO_SUCH"};
    const char *pattern = patterns[state.range(0)];
    ZV_U32 rows = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZV_U32 address = 0, row = 0, hits = 0;
        while (ZVUI_GetMemMapByAlias(0, pattern, &address, row, &row) != nullptr)
            hits++;
        benchmark::DoNotOptimize(hits);
        rows += ZVU_MEM_MAP_ROWS;
    }
    state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_PatternScan)->DenseRange(0, 2);

} // namespace
