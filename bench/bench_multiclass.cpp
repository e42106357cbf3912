// Multi-class class devices on the 10-gigabit pair (256 slots, 150 of them
// taken by the device), on a
// committed chip (bridgedemo's context): one create and its delete per
// iteration.
//   Strict: the class sits at its priority; flat in the classes present.
//   RoundRobin/n: n round-robin classes already allocated; the new one
//     searches down past them from the last slot, so the time grows linearly
//     with n.
// Statistics: one ZVI_HwXgiStatistics of the XGI device (31 counters, 35
// register reads added into 64-bit totals); flat per call.
#define ZVI_SOURCE "bench/bench_multiclass"
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_xgi.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

/* Every class of the device takes a transmit FIFO of 13 data units of its
   largest frame at the commit: 150 classes of 64-byte frames (one data unit
   each) take 1950 of the CFU's 2048 transmit buffers. */
constexpr ZV_U16 kClasses = 150;
constexpr ZV_U16 kLargestFrame = 64;

/* A committed chip with XGI port 36, its device made multi-class. */
class XgiClasses {
public:
    XgiClasses()
    {
        zsim::install_and_reset();
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        ZV_port_enet port{{8, 8, 0, 0, 255}, 3, 17, 0};
        const ZV_handle p = ZV_PortCreate(0, 36, &port);
        ZV_device_enet d{};
        d.tx_channels = 4;
        d.max_sdu = kLargestFrame;
        d.operating_speed = 255;
        d.max_tx_rate_high = d.max_tx_rate_low = 0xFFFFFFFFu;
        device_ = ZV_DeviceCreate(p, 0, 3, &d);
        ZV_enet_multi_class_config mc{1, kClasses, 0};
        ZV_device_enet_ex ex{};
        ex.tx_stats = ex.rx_stats = 1;
        ex.multi_class = &mc;
        d.extended = &ex;
        const ZV_U32 mask = ZV_ENET_MOD_DUPLEX | ZV_ENET_MOD_TX_STATS | ZV_ENET_MOD_RX_STATS | ZV_ENET_MOD_MULTI_CLASS;
        ok_ = !ZV_ERROR_P(p) && !ZV_ERROR_P(device_) && ZV_DeviceModify(device_, mask, &d) == ZV_OK &&
              ZV_SysCommit() == ZV_OK;
    }
    ~XgiClasses()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZV_handle device() const { return device_; }

    ZV_handle create(ZV_U32 type, ZV_U32 priority)
    {
        ZV_enet_multi_class_shaping_strict_parameters strict{priority};
        ZV_device_enet_multi_class c{type, type == 0 ? &strict : nullptr, {1, 2}};
        return ZV_DeviceCreate(device_, 0, 60, &c);
    }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZV_handle device_ = 0;
    bool ok_ = false;
};

void BM_ClassStrict(benchmark::State &state)
{
    XgiClasses chip;
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_handle h = chip.create(0, 0);
        if (ZV_ERROR_P(h) || ZV_DeviceDelete(h) != ZV_OK) {
            state.SkipWithError("create or delete failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassStrict);

void BM_ClassRoundRobin(benchmark::State &state)
{
    /* n: the classes on the device while the timed create runs, the created
       one counted (the library refuses an n of 0, and a run that ends early
       must still carry it) */
    state.SetComplexityN(state.range(0) + 1);
    XgiClasses chip;
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    for (ZV_U32 k = 0; k < static_cast<ZV_U32>(state.range(0)); k++)
        if (ZV_ERROR_P(chip.create(1, 0))) {
            state.SkipWithError("pre-fill failed");
            return;
        }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_handle h = chip.create(1, 0);
        if (ZV_ERROR_P(h) || ZV_DeviceDelete(h) != ZV_OK) {
            state.SkipWithError("create or delete failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassRoundRobin)->Arg(0)->Arg(32)->Arg(64)->Arg(128)->Arg(140)->Complexity(benchmark::oN);

void BM_XgiStatistics(benchmark::State &state)
{
    XgiClasses chip;
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    ZV_stats_enet stats{};
    zvi::RegistryLock lock(zvi::quiet);
    const uintptr_t window = *zvi::ChipContext::of(0).window(ZVI_SITE);
    ZV_status last = ZV_OK;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        last = ZVI_HwXgiStatistics(chip.device(), window, 36, &stats);
        benchmark::DoNotOptimize(stats);
    }
    if (last != ZV_OK)
        state.SkipWithError("ZVI_HwXgiStatistics failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XgiStatistics);

} // namespace
