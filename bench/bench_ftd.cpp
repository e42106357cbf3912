// FTD pools and rate conversion of the packet layer on a chip brought up with
// bridgedemo's context:
//   BM_FtdGetFree   one ZVI_GetFTD and one ZVI_FreeFTD per iteration on a
//                   regular list of 1k, 16k and 64k FTDs: list operations at
//                   the head, so the time per pair should not grow with N;
//   BM_FtdLayout    threading the free list of an FTD area of N = 1k ...
//                   65,536 slots (the commit's layout): linear in N, so the
//                   time per slot should stay flat;
//   BM_PsuConvertRate  one rate conversion on a packet wheel: constant.
// The FTD area here is host memory seen through the list's host offset, so
// the figures are the driver's own work.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/scheduler/zvi_sched.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "firmware/dps_image_builder.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

constexpr ZV_U32 kBase = 0x1000; /* chip address of the first slot */

/* An initialised chip and an FTD area of `slots` 64-byte slots in host memory. */
class Chip {
public:
    explicit Chip(int64_t slots) : area_(static_cast<size_t>(slots) * ZVI_FTD_BYTES + 64)
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        ok_ = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK && ZVI_FtdPoolGet(0);
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(area_.data()) + 63) & ~uintptr_t{63};
        offset_ = aligned - kBase;
    }
    ~Chip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    uintptr_t offset() const { return offset_; }

private:
    std::vector<unsigned char> area_;
    uintptr_t offset_ = 0;
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    bool ok_ = false;
};

void BM_FtdGetFree(benchmark::State &state)
{
    const int64_t n = state.range(0);
    Chip chip(n);
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    ZVI_ftd_pool &pool = *ZVI_FtdPoolGet(0);
    ZVI_FtdInitialize(&pool.regular, kBase, chip.offset(), static_cast<ZV_U32>(n), 1);
    pool.area = kBase;
    pool.area_bytes = static_cast<ZV_U32>(n) * ZVI_FTD_BYTES;
    ZVI_channel_record r{};
    r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ENET, 0, 1);
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_U32 ftd = ZVI_GetFTD(&r, ZVI_CH_ENET, 1);
        benchmark::DoNotOptimize(ftd);
        ZVI_FreeFTD(&r, ZVI_CH_ENET);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FtdGetFree)->Arg(1024)->Arg(16384)->Arg(65536);

void BM_FtdLayout(benchmark::State &state)
{
    const int64_t n = state.range(0);
    Chip chip(n);
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    ZVI_ftd_list list{};
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZVI_FtdInitialize(&list, kBase, chip.offset(), static_cast<ZV_U32>(n), 1);
        benchmark::DoNotOptimize(list.head);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["per_slot"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FtdLayout)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMicrosecond);

void BM_PsuConvertRate(benchmark::State &state)
{
    ZVI_cw_group g{};
    g.kind = ZVI_CW_KIND_PACKET;
    g.wheel[0] = 1;
    g.min_rate[0] = 1000;
    g.max_rate[0] = 100000000;
    ZVI_scheduler s{};
    s.groups = &g;
    ZV_U32 rate = 1000;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZV_U16 interval = 0, burst = 0;
        ZV_U8 fraction = 0;
        rate = rate >= 99000000 ? 1000 : rate + 7919;
        benchmark::DoNotOptimize(
            ZVI_PsuConvertRate(&s, 0, rate, 4096, 0, 800000000, 1, &interval, &fraction, &burst, 1));
        benchmark::DoNotOptimize(interval);
    }
}
BENCHMARK(BM_PsuConvertRate);

} // namespace
