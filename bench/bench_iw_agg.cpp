// Interworking policers at pool sizes 1k, 16k and 65k (max_policers of
// bridgedemo's interworking record), on a chip brought up with bridgedemo's
// context and committed: a create/delete cycle of a plain two-rate policer
// through the public calls, with half the pool already in use. The free lists
// take at the head and give back at the tail, so the time per cycle should
// stay flat as the pool grows. The simulator's virtual time does not advance
// the wall clock; the figures are the driver's work plus the simulated memory
// accesses.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_iw.h"
#include "zdrv_iw_qos.h"
#include "zdrv_system.h"
#include "zsim.h"

namespace {

ZV_iw_global policer_iw(ZV_U16 max_policers)
{
    ZV_iw_global iw{};
    iw.max_aggs = 40;
    iw.max_bridging_systems = 1;
    iw.max_vlan_priority_maps = 1;
    iw.iw_bkgd_entries = 1000;
    iw.host_port_limits[0] = 1;
    iw.host_port_limits[3] = 1;
    iw.policer_mode = 1;
    iw.max_iw_ports = 4;
    iw.uppt_entries = 32;
    iw.max_policers = max_policers;
    return iw;
}

/* A committed chip with `max_policers` interworking policers, half of them
   in use; released on destruction. */
class PolicerChip {
public:
    explicit PolicerChip(ZV_U16 max_policers) : iw_(policer_iw(max_policers))
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        ctx.iw_data = &iw_;
        ok_ = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK && ZV_SysCommit() == ZV_OK;
        for (ZV_U32 i = 0; ok_ && i < max_policers / 2u; i++)
            ok_ = !ZV_ERROR_P(ZV_IwPolicerCreate(0, &config_));
    }
    ~PolicerChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZV_policer_v1 *config() { return &config_; }

private:
    ZV_iw_global iw_;
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_policer_buckets_v1 buckets_{2000, 3000, 8000};
    ZV_policer_v1 config_{&buckets_, 4000, 9, ZV_POLICER_V1_TWO_RATES, 0, nullptr};
    bool ok_ = false;
};

void BM_IwPolicerCreateDelete(benchmark::State &state)
{
    PolicerChip chip(static_cast<ZV_U16>(state.range(0)));
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    for (auto _ : state) {
        const ZV_handle h = ZV_IwPolicerCreate(0, chip.config());
        if (ZV_ERROR_P(h) || ZV_IwPolicerDelete(h) != ZV_OK) {
            state.SkipWithError("create or delete failed");
            break;
        }
    }
    state.counters["cycles_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IwPolicerCreateDelete)->ArgName("policers")->Arg(1000)->Arg(16000)->Arg(65000)->Unit(
    benchmark::kMicrosecond);

} // namespace
