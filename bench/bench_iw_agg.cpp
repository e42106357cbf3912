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

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_iw.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_qos.h"
#include "zdrv_system.h"
#include "zsim.h"

namespace {

ZV_iw_global policer_iw(ZV_U16 max_policers)
{
    ZV_iw_global iw = bench_iw_base();
    iw.policer_mode = 1;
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
    benchbus::Scope bus(state);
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

/* ---- flow aggregations ---------------------------------------------------------
   One host-queue aggregation created and deleted on a first pool of 1k, 16k
   and 65k entries that is otherwise full. Taking and giving back an index
   are free-list operations at the list's ends, so the time per create +
   delete should stay flat as the pool grows. */

constexpr ZV_handle kPlainTarget = 0xBC000000u; /* an output the binding takes as it is */

ZV_iw_global aggregation_iw(ZV_U16 max_aggs)
{
    ZV_iw_global iw{};
    iw.max_aggs = max_aggs;
    iw.max_bridging_systems = 1;
    iw.iw_bkgd_entries = 1000;
    iw.host_port_limits[0] = 1;
    iw.host_port_limits[3] = 1;
    iw.fiwst_enable = 1;
    iw.max_iw_ports = 4;
    iw.uppt_entries = 32;
    return iw;
}

ZV_iw_agg_hq host_queue()
{
    ZV_iw_agg_hq r{};
    r.txfunc = kPlainTarget;
    r.hq_index = ZV_IW_AGG_HQ_INDEX_POOL;
    r.mtu = 1536;
    r.fbp_drop_threshold = 0x80;
    return r;
}

void BM_HostQueueAggCreateDelete(benchmark::State &state)
{
    zsim::install_and_reset();
    zsim::Chip::instance().set_write_log_limit(0);
    const zvdps::ImageBuilder standin = zvdps::standin();
    std::vector<ZV_U8> image = standin.image();
    std::vector<ZV_U16> pcs = standin.pc_table();
    ZV_int_queue_table queues{};
    ZV_iw_global iw = aggregation_iw(static_cast<ZV_U16>(state.range(0)));
    ZV_context ctx = bridgedemo_context(image, pcs, queues, reinterpret_cast<unsigned char *>(&iw));
    if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK) {
        ZV_DriverRelease();
        state.SkipWithError("system init failed");
        return;
    }
    ZV_iw_agg_hq r = host_queue();
    ZV_U32 free_aggs = 0;
    (void)ZV_IwFlowAggPoolStats(0, &free_aggs, nullptr);
    /* All but one index taken: the pair below works at the list's far end. */
    for (ZV_U32 i = 1; i < free_aggs; i++)
        if (ZV_ERROR_P(ZV_IwFlowAggregationCreate(0, 6, &r))) {
            state.SkipWithError("filling the pool failed");
            break;
        }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_handle h = ZV_IwFlowAggregationCreate(0, 6, &r);
        if (ZV_ERROR_P(h) || ZV_IwFlowAggregationDelete(h) != ZV_OK) {
            state.SkipWithError("create or delete failed");
            break;
        }
    }
    bus.pause(); /* the release and the chip's reset are not the loop's */
    ZV_DriverRelease();
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_HostQueueAggCreateDelete)->ArgName("max_aggs")->Arg(1000)->Arg(16000)->Arg(65000);

} // namespace
