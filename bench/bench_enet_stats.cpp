// Ethernet channels and devices on a committed chip (bridgedemo's context).
// Statistics: one ZV_DeviceStatistics of a fast Ethernet device: 43 MAC
// registers, the packet interface's entries where the chip uses them and
// the serial arbiter's counters, added into the record. A call reads the
// same registers whatever the totals hold, so its time should be flat
// across calls (the figure is per call; the record keeps growing).
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's own work plus the simulated register accesses.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_enet.h"
#include "zsim.h"

namespace {

/* A committed chip with bridgedemo's fast port 26 and its device. */
class EnetDevice {
public:
    EnetDevice()
    {
        zsim::install_and_reset();
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        ZV_port_enet port{{1, 1, 0, 0, 255}, 2, 12, 0};
        const ZV_handle p = ZV_PortCreate(0, 26, &port);
        ZV_device_enet d{};
        d.tx_channels = 1;
        d.max_sdu = 2048;
        d.operating_speed = 255;
        std::memset(d.mac_addr, 0xAA, sizeof d.mac_addr);
        d.max_tx_rate_low = 1000000000u;
        device_ = ZV_DeviceCreate(p, 0, 3, &d);
        ok_ = !ZV_ERROR_P(p) && !ZV_ERROR_P(device_) && ZV_SysCommit() == ZV_OK;
    }
    ~EnetDevice()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZV_handle device() const { return device_; }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZV_handle device_ = 0;
    bool ok_ = false;
};

void BM_EnetDeviceStatistics(benchmark::State &state)
{
    EnetDevice chip;
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    ZV_stats_enet stats{};
    ZV_status last = ZV_OK;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        last = ZV_DeviceStatistics(chip.device(), &stats);
        benchmark::DoNotOptimize(stats);
    }
    if (last != ZV_OK)
        state.SkipWithError("ZV_DeviceStatistics failed");
    state.SetItemsProcessed(state.iterations());
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/* Repetitions of 1,000 and 100,000 calls on one record: the per-call figure
   should not move with the count. */
BENCHMARK(BM_EnetDeviceStatistics)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnetDeviceStatistics)->Iterations(100000)->Unit(benchmark::kMicrosecond);

} // namespace
