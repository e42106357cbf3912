// The core dump: one chip written to an ELF file in a temporary directory,
// without and with the memory buses, on parameter and packet buses of 1, 16
// and 64 MiB. Without the buses the time is the registers' and indirect
// groups' (fixed); with them it grows with the buses' bytes, written in
// 256-byte chunks straight from the chip (no host copy of a bus).
//
// Counters: bus_mib = each of the two buses' size; bytes = the file's bytes.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_bus_counts.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_core.h"
#include "zsim.h"

namespace {

int discard(const char *) { return 0; }

void BM_CoreDump(benchmark::State &state)
{
    const auto mib = static_cast<std::uint32_t>(state.range(0));
    const bool memories = state.range(1) != 0;
    zsim::install_and_reset();
    zsim::Chip &chip = zsim::Chip::instance();
    chip.set_write_log_limit(0);
    for (unsigned bus : {zsim::PARAMETER, zsim::PACKET})
        chip.layout().bus[bus].size = mib << 20;
    ChangeDumpFunction(discard);
    char dir[] = "/tmp/zdrv-bench-core-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string line = std::string("core ") + dir + "/d.elf -size 0" + (memories ? " -memories" : "");
    g_IsMemories = 0;
    struct stat st {};
    benchbus::Scope bus(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVU_ZeltoolsCall(line.c_str()));
    if (stat((std::string(dir) + "/d.elf").c_str(), &st) == 0)
        state.counters["bytes"] = static_cast<double>(st.st_size);
    state.counters["bus_mib"] = mib;
    g_IsMemories = 0;
    g_MaxFileSize = 0x3200000;
    ChangeDumpFunction(nullptr);
    std::system((std::string("rm -rf ") + dir).c_str());
    chip.reset();
}
BENCHMARK(BM_CoreDump)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({64, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
