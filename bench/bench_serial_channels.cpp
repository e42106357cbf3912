// HDLC and Frame Relay channels on a chip brought up with bridgedemo's context:
//   BM_SerialBdWalk           a channel delete's descriptor walk over a main
//                             chain of N = 1 ... 4,096 BDs on virtual bus 15:
//                             the soundness check, then one ZMM FIFO put per
//                             BD, so the time per BD should stay flat in N.
//   BM_SerialBdWalkSecondary  the same number of BDs, half of them in
//                             secondary chains (each main BD heads one of a
//                             single BD, alternately above and below it).
// The chain is laid again (and the FIFO emptied through the model) with the
// timer paused; only the walk is measured.
#define ZVI_SOURCE "../bench/bench_serial_channels"
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_context.h"
#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_bd_walk.h"
#include "zdrv.h"
#include "zsim.h"
#include "zsim_zmm.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kMaxBds = 4096;

/* An initialised chip with kMaxBds BDs on virtual bus 15 and a ZMM FIFO of
   that bus they go back to. */
class WalkChip {
public:
    WalkChip()
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        const auto bus = zvi::serial::bd_bus(ZVI_SITE, 0);
        if (!bus)
            return;
        bus_ = *bus;
        const uintptr_t bds = ZVI_host_malloc(0, ZVI_VBUS_FBP, kMaxBds * 16, 16);
        if (bds == 0)
            return;
        first_ = static_cast<ZV_U32>(bds - bus_.host);
        for (ZV_U32 f = 15; f > 0 && fifo_ == 0; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), bus_.zmm, f) &&
                ZVI_ZmmFifoAllocate(0, bus_.zmm, f, 0, 0, 0, 0xFFFF, 7, 0) == ZV_OK)
                fifo_ = f;
        ok_ = fifo_ != 0;
    }
    ~WalkChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    const zvi::serial::BdBus &bus() const { return bus_; }
    ZV_U32 first() const { return first_; }
    ZV_U32 fifo() const { return fifo_; }

    /* BDs 0 .. n - 1 (n even for secondary), each busy, the main chain
       starting at BD 0. Plain: one main chain. Secondary: BDs in pairs
       {2p, 2p + 1}; one of each pair is in the main chain and heads a
       secondary chain of the other: BD 2p heads with BD 2p + 1 above it for
       even p, BD 2p + 1 heads with BD 2p below it for odd p. */
    void lay(ZV_U32 n, bool secondary)
    {
        using namespace zvi::fbp;
        const auto at = [&](ZV_U32 i) { return first_ + 16 * i; };
        for (ZV_U32 i = 0; i < n; i++) {
            const uintptr_t bd = bus_.at(at(i));
            Link::store(bd, i + 1 < n ? at(i + 1) : 0);
            Info::store(bd, Info::pack(Info::busy(1), Info::fifo(fifo_), Info::length(64)));
            Pair::store(bd, 0);
        }
        if (!secondary)
            return;
        for (ZV_U32 p = 0; 2 * p + 1 < n; p++) {
            const bool below = p % 2 == 1;
            const ZV_U32 head = below ? 2 * p + 1 : 2 * p, side = below ? 2 * p : 2 * p + 1;
            const ZV_U32 next_pair = 2 * (p + 1) + 1 < n ? ((p + 1) % 2 == 1 ? 2 * p + 3 : 2 * p + 2) : 0;
            const uintptr_t h = bus_.at(at(head));
            Link::store(h, next_pair ? at(next_pair) : 0);
            Info::store(h, Info::pack(Info::busy(1), Info::matrix_first(1), Info::fifo(fifo_), Info::length(64)));
            Pair::store(h, Pair::pack(Pair::distance(1), Pair::below(below ? 1 : 0)));
            Link::store(bus_.at(at(side)), 0);
        }
    }
    /* Takes the n BDs back off the FIFO, the way the chip's engines would. */
    void drain(ZV_U32 n)
    {
        zsim::Zmm &zmm = zsim::Chip::instance().block<zsim::Zmm>();
        std::uint32_t e = 0;
        for (ZV_U32 i = 0; i < n; i++)
            (void)zmm.take(bus_.zmm, fifo_, e);
        zsim::Chip::instance().clear_writes();
    }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    zvi::serial::BdBus bus_{};
    ZV_U32 first_ = 0;
    ZV_U32 fifo_ = 0;
    bool ok_ = false;
};

void walk(benchmark::State &state, bool secondary)
{
    WalkChip chip;
    if (!chip.ok()) {
        state.SkipWithError("chip set-up failed");
        return;
    }
    const auto n = static_cast<ZV_U32>(state.range(0));
    const zvi::serial::BdWalk how{true, chip.fifo(), false};
    for (auto _ : state) {
        state.PauseTiming();
        chip.lay(n, secondary);
        state.ResumeTiming();
        if (zvi::serial::bd_walk(ZVI_SITE, chip.bus(), chip.first(), how) != ZV_OK) {
            state.SkipWithError("walk failed");
            break;
        }
        state.PauseTiming();
        chip.drain(n);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.counters["time_per_bd"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SerialBdWalk(benchmark::State &state) { walk(state, false); }
void BM_SerialBdWalkSecondary(benchmark::State &state) { walk(state, true); }
BENCHMARK(BM_SerialBdWalk)->RangeMultiplier(4)->Range(1, kMaxBds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerialBdWalkSecondary)->RangeMultiplier(4)->Range(2, kMaxBds)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
