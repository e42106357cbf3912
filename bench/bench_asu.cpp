// ATM hierarchical-shaping key analysis: an ATM device's queue keys turned
// into shaping groups (order of first appearance, counts, dominant key), at
// 1k, 16k and 64k keys (65,535: the key count is 16 bits) with 1, 64 and
// 4,096 distinct keys. A key finds its group through a lookup, so the time
// per key should stay flat across both the key count and the number of
// groups (a scan of the group list per key would grow with the groups).
// The figure "time_per_key" is the one to compare.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "core/scheduler/zvi_asu.h"

namespace {

void KeyAnalysis(benchmark::State &state)
{
    const auto keys = static_cast<ZV_U32>(state.range(0));
    const auto distinct = static_cast<ZV_U32>(state.range(1));
    std::vector<ZV_U16> list(keys + 1);
    for (ZV_U32 i = 0; i < keys; i++)
        list[i] = static_cast<ZV_U16>((i * 7919u) % distinct); /* every group spread over the queues */
    list[keys] = ZVI_ASU_KEY_END;

    ZVI_atm_device_head device{};
    device.device.queue_mode = 1;
    device.hier.key_capacity = static_cast<ZV_U16>(keys);
    if (ZVI_AsuHierShapingRegister(0, &device, list.data()) != ZV_OK) {
        state.SkipWithError("register");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (ZVI_AsuHierShapingTableAnalyze(0, &device) != ZV_OK) {
            state.SkipWithError("analyse");
            break;
        }
        benchmark::DoNotOptimize(device.hier.group_count);
    }
    state.counters["groups"] = device.hier.group_count;
    state.counters["time_per_key"] = benchmark::Counter(static_cast<double>(keys) * state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ZVI_AsuHierResourceFree(0, 0, &device);
}

BENCHMARK(KeyAnalysis)
    ->ArgsProduct({{1024, 16384, 65535}, {1, 64, 4096}})
    ->ArgNames({"keys", "distinct"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
