// The ATM core's arithmetic and layouts on the simulated chip:
//  - the shaping calculation of one CBR or VBR contract (flat: no loop but
//    the exponent's, at most 17 steps);
//  - the commit's layout for 1 k, 16 k and 64 k channels (linear in the
//    channels: every table and free list is sized by them);
//  - a device's VCRT initialisation for 1 k and 64 k VCIs (linear in the VCIs).
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's own work plus the simulated memory accesses.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/scheduler/zvi_sched.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

/* A chip after ZV_SysInit with an ATM configuration. */
class AtmChip {
public:
    AtmChip()
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        for (unsigned v : {5u, 6u, 29u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        ctx.atm_data = &atm_;
        ok_ = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK;
    }
    ~AtmChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZV_atm_global atm_{};
    bool ok_ = false;
};

void BM_AtmShapingParams(benchmark::State &state)
{
    AtmChip chip;
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    ZVI_cw_group g{};
    g.kind = ZVI_CW_KIND_ATM;
    g.count = 1;
    g.wheel[0] = 1;
    g.slots[0] = 8192;
    g.min_rate[0] = 10;
    g.max_rate[0] = 800000;
    g.slot_rate = 100000;
    g.fine_rate = 3200000;
    ZVI_scheduler s{};
    s.atm_wheels = 1;
    s.groups = &g;
    const ZV_atm_shaping_scr vbr{200000, 1000, 64, 0, 500};
    const ZV_atm_shaping_pcr cbr{12345, 100, 1000};
    const bool is_vbr = state.range(0) == 2;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZV_U16 flags = 0, pcr = 0, scr = 0, exponent = 0, high = 0, cdvt = 0, mode = 0;
        ZV_U32 rate = 0, burst = 0;
        const ZV_status st = ZVI_CalcAtmShapingParams(&s, 0, is_vbr ? 2u : 1u, is_vbr ? (const void *)&vbr : &cbr, 0,
                                                      ZVI_CPS_COMPUTED, &flags, &rate, 0, 0, &pcr, &scr, &exponent,
                                                      &high, &cdvt, &mode, &burst);
        benchmark::DoNotOptimize(st);
        benchmark::DoNotOptimize(rate);
    }
}
BENCHMARK(BM_AtmShapingParams)->Arg(1)->Arg(2);

void BM_AtmCommitLayout(benchmark::State &state)
{
    const auto channels = static_cast<ZV_U16>(state.range(0) > 65535 ? 65535 : state.range(0));
    benchbus::Scope bus(state);
    for (auto _ : state) {
        bus.pause();
        state.PauseTiming();
        auto chip = std::make_unique<AtmChip>();
        ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
        if (!chip->ok() || !groups) {
            state.SkipWithError("bring-up failed");
            break;
        }
        groups[0].tx_channels = channels;
        groups[0].rx_channels = channels;
        state.ResumeTiming();
        bus.resume();
        if (ZVI_AtmCommit(0) != ZV_OK) {
            state.SkipWithError("commit failed");
            break;
        }
        bus.pause();
        state.PauseTiming();
        chip.reset();
        state.ResumeTiming();
        bus.resume();
    }
    state.SetItemsProcessed(state.iterations() * channels);
}
BENCHMARK(BM_AtmCommitLayout)->Arg(1024)->Arg(16384)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_AtmVcrtInit(benchmark::State &state)
{
    AtmChip chip;
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(0);
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
    if (!chip.ok() || !atm || !groups) {
        state.SkipWithError("bring-up failed");
        return;
    }
    groups[0].tx_channels = 1;
    atm->upi[0] = ZVI_atm_upi_port{1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, nullptr};
    if (ZVI_AtmCommit(0) != ZV_OK) {
        state.SkipWithError("commit failed");
        return;
    }
    const auto vcis = static_cast<ZV_U32>(state.range(0));
    /* one VPI of 1 k VCIs, or 64 VPIs of 1 k */
    const ZV_vp_vc_block range{0, static_cast<ZV_U16>(vcis / 1024 - 1), 0, 1023};
    ZVI_atm_device dev{};
    dev.ranges = &range;
    dev.range_count = 1;
    ZV_U32 size = 0;
    const uintptr_t entry = atm->vprt[0];
    if (ZVI_VcrtBlockSizeCalc(0, &dev, &size) != ZV_OK || ZVI_VcrtAlloc(0, entry, 0, size) != ZV_OK) {
        state.SkipWithError("VCRT allocation failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVI_VcrtInit(0, entry, &dev));
    state.SetItemsProcessed(state.iterations() * vcis);
}
BENCHMARK(BM_AtmVcrtInit)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

} // namespace
