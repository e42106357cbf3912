// The transmit PHY table's commit on a chip brought up with bridgedemo's
// context, every entry of the layout reserved: the smallest layout (2,384
// entries, no sizing features) and the largest (9,200 entries, features 66,
// 34, 52 and 140). The commit places the table and clears every allocated
// entry, so its time per entry should not grow with the table.
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's own work plus the simulated memory accesses.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_tpt.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

/* An initialised chip whose layout ends at `entries`, all of them reserved. */
class Reserved {
public:
    explicit Reserved(int64_t entries)
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        for (unsigned f : {66u, 34u, 52u, 72u, 33u, 140u})
            b.feature(f, entries == 9200);
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        ctx.bus_bank[ZVI_TPT_VBUS].bus = 0; /* the parameter bus holds the largest table */
        ok_ = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK;
        tpt_ = ok_ ? ZVI_TptGet(0) : nullptr;
        ok_ = tpt_ && tpt_->base[ZVI_TPT_SLOT_END] == entries;
        for (int64_t i = 0; ok_ && i < entries; i++)
            tpt_->status[i] = ZVI_TPT_ALLOCATED;
    }
    ~Reserved()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZVI_tpt &tpt() { return *tpt_; }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZVI_tpt *tpt_ = nullptr;
    bool ok_ = false;
};

void BM_TptCommit(benchmark::State &state)
{
    const int64_t entries = state.range(0);
    Reserved chip(entries);
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (ZVI_TptCommit(0) != ZV_OK) {
            state.SkipWithError("commit failed");
            break;
        }
        bus.pause();
        state.PauseTiming();
        (void)ZVI_host_free(0, ZVI_TPT_VBUS, chip.tpt().table_host); /* the next commit places it again */
        state.ResumeTiming();
        bus.resume();
    }
    state.SetItemsProcessed(state.iterations() * entries);
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations() * entries),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_TptCommit)->Arg(2384)->Arg(9200)->Unit(benchmark::kMicrosecond);

} // namespace
