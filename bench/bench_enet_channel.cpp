// Ethernet channels on a chip brought up with bridgedemo's context:
//   BM_ReleaseAllIwBds  a channel delete's release of its interworking BD
//                       chain of N = 1 ... 4,096 BDs on virtual bus 15: the
//                       check walk and the release walk, one ZMM FIFO put
//                       per BD, so the time per BD should stay flat in N.
// The chain is laid again (and the FIFO emptied through the model) with the
// timer paused; only the release is measured.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "zdrv.h"
#include "zsim.h"
#include "zsim_zmm.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kMaxBds = 4096;

/* An initialised chip with kMaxBds BDs on virtual bus 15 and a ZMM FIFO of
   that bus they belong to. */
class BdChip {
public:
    BdChip()
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        zmm_ = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        base_ = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
        const uintptr_t bds = ZVI_host_malloc(0, ZVI_VBUS_FBP, kMaxBds * 16, 16);
        if (bds == 0)
            return;
        first_ = static_cast<ZV_U32>(bds - base_);
        for (ZV_U32 f = 15; f > 0 && fifo_ == 0; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f) &&
                ZVI_ZmmFifoAllocate(0, zmm_, f, 0, 0, 0, 0xFFFF, 7, 0) == ZV_OK)
                fifo_ = f;
        ok_ = fifo_ != 0;
    }
    ~BdChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZV_U32 first() const { return first_; }

    /* BDs 0 .. n - 1 as one chain, each busy and of the FIFO. */
    void lay(ZV_U32 n)
    {
        using namespace zvi::fbp;
        for (ZV_U32 i = 0; i < n; i++) {
            const uintptr_t bd = base_ + first_ + 16 * i;
            Link::store(bd, i + 1 < n ? first_ + 16 * (i + 1) : 0);
            Info::store(bd, Info::pack(Info::busy(1), Info::fifo(fifo_), Info::length(64)));
            Pair::store(bd, 0);
        }
    }
    /* Takes the n BDs back off the FIFO, the way the chip's engines would. */
    void drain(ZV_U32 n)
    {
        zsim::Zmm &zmm = zsim::Chip::instance().block<zsim::Zmm>();
        std::uint32_t e = 0;
        for (ZV_U32 i = 0; i < n; i++)
            (void)zmm.take(zmm_, fifo_, e);
        zsim::Chip::instance().clear_writes();
    }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZV_U8 zmm_ = 0;
    uintptr_t base_ = 0;
    ZV_U32 first_ = 0;
    ZV_U32 fifo_ = 0;
    bool ok_ = false;
};

void BM_ReleaseAllIwBds(benchmark::State &state)
{
    BdChip chip;
    if (!chip.ok()) {
        state.SkipWithError("chip set-up failed");
        return;
    }
    const auto n = static_cast<ZV_U32>(state.range(0));
    benchbus::Scope bus(state);
    for (auto _ : state) {
        bus.pause();
        state.PauseTiming();
        chip.lay(n);
        state.ResumeTiming();
        bus.resume();
        if (ZVI_ReleaseAllIwBds(0, chip.first()) != ZV_OK) {
            state.SkipWithError("release failed");
            break;
        }
        bus.pause();
        state.PauseTiming();
        chip.drain(n);
        state.ResumeTiming();
        bus.resume();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.counters["time_per_bd"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReleaseAllIwBds)->RangeMultiplier(4)->Range(1, kMaxBds)->Unit(benchmark::kMicrosecond);

} // namespace
