// V2 policers with 1k, 16k and 64k policers configured (1,024 internal;
// 16,384 internal; 16,384 internal and 49,152 external), on a chip brought up
// with bridgedemo's context and the policer module, committed:
//   - a create/delete cycle through the public calls (internal policers; and
//     external ones with 64k): the free lists are LIFOs and the rate
//     conversion takes at most 32 steps, so the time per cycle should not
//     grow with the table;
//   - a statistics sweep over every configured policer, all created: time
//     per policer read, which should not grow either.
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's own work plus the simulated register and memory accesses.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_policer.h"
#include "zdrv_system.h"
#include "zsim.h"
#include "zsim_hw_device.h"

extern "C" ZV_status ZVI_PolicerModuleInit(ZV_U32 zvid, void *module);

namespace {

constexpr ZV_U32 kPartitionUnits = 2; /* 16,384 internal policers */

struct Sizes {
    ZV_U32 internal, external;
};
Sizes sizes_of(int64_t arg)
{
    switch (arg) {
    case 1:
        return {1024, 0};
    case 16:
        return {16384, 0};
    default:
        return {16384, 49152};
    }
}

/* A committed chip with the policer module; released on destruction. */
class Committed {
public:
    explicit Committed(Sizes s) : sizes_(s)
    {
        zsim::install_and_reset();
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        ctx.bus_bank[40].bus = 0; /* 40 stays on the parameter bus: the policer tables */
        if (ZV_DriverInit() != ZV_OK)
            return;
        zsim::Chip::instance().block<zsim::HostBusMonitors>().set_partition(kPartitionUnits << 20);
        limits_ = ZV_policer_limits_v2{s.internal, s.external, 16};
        module_ = ZV_module_policer{&limits_, nullptr, nullptr, 0};
        ok_ = ZV_SysInit(0, &ctx) == ZV_OK && ZV_ModuleInit(0, ZVI_PolicerModuleInit, &module_) == ZV_OK &&
              ZV_SysCommit() == ZV_OK;
    }
    ~Committed()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    const Sizes &sizes() const { return sizes_; }

private:
    Sizes sizes_;
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZV_policer_limits_v2 limits_{};
    ZV_module_policer module_{};
    bool ok_ = false;
};

ZV_policer_v2 config(ZV_U32 type, ZV_U32 i)
{
    ZV_policer_v2 c{};
    i %= 4096;
    c.type = type;
    c.rate1 = 1000 + 7919 * i; /* rates spread over the range: the conversion's steps vary */
    c.bucket1 = 0x1000;
    c.rate2 = 100 + 104729 * i;
    c.bucket2 = 0x2000;
    return c;
}

/* Create and delete one policer of `type`, over and over. The simulator's
   log of register writes is emptied now and then, outside the timing, so
   its growth does not count. */
void create_delete(benchmark::State &state, ZV_U32 type)
{
    Committed c(sizes_of(state.range(0)));
    if (!c.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    ZV_U32 i = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZV_policer_v2 cfg = config(type, i);
        const ZV_handle h = ZV_PolicerCreate(0, ZV_POLICER_V2, &cfg);
        if (ZV_ERROR_P(h) || ZV_PolicerDelete(h) != ZV_OK) {
            state.SkipWithError("create/delete failed");
            break;
        }
        if (++i % 4096 == 0) {
            bus.pause();
            state.PauseTiming();
            zsim::Chip::instance().clear_writes();
            state.ResumeTiming();
            bus.resume();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["policers"] = c.sizes().internal + c.sizes().external;
}

void BM_PolicerCreateDeleteInternal(benchmark::State &state) { create_delete(state, ZV_POLICER_V2_INTERNAL); }
BENCHMARK(BM_PolicerCreateDeleteInternal)->Arg(1)->Arg(16)->Arg(64);

void BM_PolicerCreateDeleteExternal(benchmark::State &state) { create_delete(state, ZV_POLICER_V2_EXTERNAL); }
BENCHMARK(BM_PolicerCreateDeleteExternal)->Arg(64);

void BM_PolicerStatisticsSweep(benchmark::State &state)
{
    Committed c(sizes_of(state.range(0)));
    if (!c.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<ZV_handle> handles;
    for (ZV_U32 type : {0u, 1u}) {
        const ZV_U32 n = type ? c.sizes().external : c.sizes().internal;
        for (ZV_U32 i = 0; i < n; i++) {
            ZV_policer_v2 cfg = config(type, i);
            const ZV_handle h = ZV_PolicerCreate(0, ZV_POLICER_V2, &cfg);
            if (ZV_ERROR_P(h)) {
                state.SkipWithError("create failed");
                return;
            }
            handles.push_back(h);
        }
    }
    std::vector<ZV_stats_policer_v2> stats(handles.size());
    benchbus::Scope bus(state);
    for (auto _ : state) {
        for (size_t k = 0; k < handles.size(); k++)
            if (ZV_PolicerStatistics(handles[k], &stats[k]) != ZV_OK) {
                state.SkipWithError("statistics failed");
                return;
            }
        benchmark::DoNotOptimize(stats.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(handles.size()));
    state.counters["policers"] = static_cast<double>(handles.size());
}
BENCHMARK(BM_PolicerStatisticsSweep)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

} // namespace
