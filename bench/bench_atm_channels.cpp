// ATM channels on the simulated chip:
//  - one AAL5 transmit channel created, enabled, disabled and deleted while
//    1 k or 16 k other channels exist (flat: the create takes list heads and
//    one context entry, the delete pushes its CTD back, nothing walks the
//    existing channels);
//  - the statistics of every channel read once, for 1 k and 16 k channels
//    (linear in the channels: one 32-byte entry each).
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's own work plus the simulated memory accesses.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_atm_line.h"
#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

using atm_bench::kDevice;

/* A committed chip with an ATM device on TDM line 5 and `channels` transmit
   AAL5 channels on it. */
class AtmChannels {
public:
    explicit AtmChannels(ZV_U32 channels)
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        for (unsigned v : {5u, 6u, 29u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        ctx.atm_data = &atm_;
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        if (!line_.create(static_cast<ZV_U16>(channels + 2), 2))
            return;
        qnode_ = atm_bench::host_qnode(static_cast<ZV_U16>(channels + 2), ZV_pool_buffer_data{8, 0, 2000, 0, 3, 0});
        if (ZV_ERROR_P(qnode_) || ZV_SysCommit() != ZV_OK || ZV_DeviceEnable(kDevice, 2) != ZV_OK)
            return;
        for (ZV_U32 k = 0; k < channels; k++) {
            const ZV_handle h = create(static_cast<ZV_U16>(k));
            if (ZV_ERROR_P(h))
                return;
            handles_.push_back(h);
        }
        ok_ = true;
    }
    ~AtmChannels()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZV_handle create(ZV_U16 vci)
    {
        config_ = ZV_ch_aal5{};
        config_.vci = vci;
        config_.vpi = static_cast<ZV_U16>(vci >> 12);
        config_.stats_mode = 1;
        config_.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        config_.shaping = &unshaped_;
        config_.hier_group = ZV_ATM_NO_HIER_GROUP;
        return ZV_ChannelCreate(0, kDevice, qnode_, 1, ZV_CHANNEL_AAL5, &config_);
    }
    const std::vector<ZV_handle> &handles() const { return handles_; }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZV_atm_global atm_{};
    atm_bench::Line line_{ZV_vp_vc_block{0, 1, 32, 63}};
    ZV_atm_shaping_unshaped unshaped_{1};
    ZV_ch_aal5 config_{};
    ZV_handle qnode_ = 0;
    std::vector<ZV_handle> handles_;
    bool ok_ = false;
};

void BM_AtmChannelLife(benchmark::State &state)
{
    AtmChannels chip(static_cast<ZV_U32>(state.range(0)));
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_handle h = chip.create(0xFFF0);
        if (ZV_ERROR_P(h) || ZV_ChannelEnable(h) != ZV_OK || ZV_ChannelDisable(h) != ZV_OK ||
            ZV_ChannelDelete(h) != ZV_OK) {
            state.SkipWithError("channel cycle failed");
            return;
        }
    }
}
BENCHMARK(BM_AtmChannelLife)->Arg(1024)->Arg(16384);

void BM_AtmChannelStatistics(benchmark::State &state)
{
    AtmChannels chip(static_cast<ZV_U32>(state.range(0)));
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    std::vector<ZV_stats_aal5_tx> records(chip.handles().size());
    benchbus::Scope bus(state);
    for (auto _ : state) {
        for (size_t k = 0; k < records.size(); k++)
            benchmark::DoNotOptimize(ZV_ChannelStatistics(chip.handles()[k], &records[k]));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AtmChannelStatistics)->Arg(1024)->Arg(16384)->Complexity(benchmark::oN);

} // namespace
