// The engine groups' trace buffers: reading every active group's ring
// (ZVU_ZH operation 1, which pauses and restores tracing) and "tb dump"
// (the read and the 256 lines of eight entries a group prints), for 1, 2
// and 4 active groups. Both are linear in the groups: one ring is 4,096
// data-register reads and 2,048 read-pointer reads.
//
// Counters: groups = the active groups; entries = the ring entries read.
//
// Beside them, the agent arbiter's information (ZVU_AA kind 0) with 0, 60
// and 121 CFU serials mapped, four port-map entries each, on both
// directions: bounded by the 121 serials and 512 entries of each
// direction's tables, whatever they hold (reg_rd/op is its register reads).
#include <benchmark/benchmark.h>

#include "bench_bus_counts.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_aa.h"
#include "zeltools/zelvane3/zvu_tb.h"
#include "zsim.h"
#include "zsim_cfu.h"
#include "zsim_identity.h"

namespace {

/* The engines' disable word that leaves `groups` groups active. */
ZV_U32 disable_word(int groups)
{
    switch (groups) {
    case 1:
        return 0xFF8;
    case 2:
        return 0xFC0;
    default:
        return 0x000;
    }
}

void setup(int groups)
{
    zsim::install_and_reset();
    zsim::Chip::instance().block<zsim::Identity>().set_function_disable(disable_word(groups));
}

int discard(const char *) { return 0; }

ZVU_tb_data record;

void BM_ReadRings(benchmark::State &state)
{
    const int groups = static_cast<int>(state.range(0));
    setup(groups);
    (void)ZVU_ZH(0, 0, ZVU_ZH_GROUPS, &record);
    benchbus::Scope bus(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVU_ZH(0, 0, ZVU_ZH_DATA, &record));
    state.counters["groups"] = groups;
    state.counters["entries"] = benchmark::Counter(static_cast<double>(state.iterations()) * groups * ZVU_TRACE_ENTRIES,
                                                   benchmark::Counter::kAvgIterations);
    bus.pause();
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_ReadRings)->Arg(1)->Arg(2)->Arg(4);

void BM_TbDump(benchmark::State &state)
{
    const int groups = static_cast<int>(state.range(0));
    setup(groups);
    ChangeDumpFunction(discard);
    benchbus::Scope bus(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVU_ZeltoolsCall("tb dump"));
    ChangeDumpFunction(nullptr);
    state.counters["groups"] = groups;
    bus.pause();
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_TbDump)->Arg(1)->Arg(2)->Arg(4);

ZVU_aa_info info;

void BM_ArbiterInfo(benchmark::State &state)
{
    const auto serials = static_cast<ZV_U32>(state.range(0));
    setup(4);
    zsim::Cfu &cfu = zsim::Chip::instance().block<zsim::Cfu>();
    for (zsim::Cfu::Table t : {zsim::Cfu::kRxSerMap, zsim::Cfu::kTxSerMap, zsim::Cfu::kRxPortMap, zsim::Cfu::kTxPortMap})
        for (ZV_U32 i = 0; i < cfu.table_size(t); i++)
            cfu.set_entry(t, i, 0x1FF);
    for (ZV_U32 k = 0; k < serials; k++)
        for (zsim::Cfu::Table t : {zsim::Cfu::kRxSerMap, zsim::Cfu::kTxSerMap}) {
            cfu.set_entry(t, k, 4 * k);
            const zsim::Cfu::Table ports = t == zsim::Cfu::kRxSerMap ? zsim::Cfu::kRxPortMap : zsim::Cfu::kTxPortMap;
            for (ZV_U32 e = 4 * k; e < 4 * k + 4; e++)
                cfu.set_entry(ports, e, e);
        }
    benchbus::Meter meter;
    meter.start();
    benchbus::ReadTally tally("an arbiter information call");
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVU_AA(0, 0, ZVU_AA_FILL, &info));
    tally.print(static_cast<double>(state.iterations()));
    meter.stop();
    meter.report(state, static_cast<double>(state.iterations()));
    state.counters["serials"] = serials;
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_ArbiterInfo)->Arg(0)->Arg(60)->Arg(121)->Unit(benchmark::kMicrosecond);

} // namespace
