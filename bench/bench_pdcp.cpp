// PDCP on the simulated chip.
//
// BM_PdcpRestore: the create of a PDCP aggregation after 10 to 10,000
// aggregations were deleted and linked by the firmware behind the release
// tail: the create first gives every released index back to its pool, so
// its time should grow linearly with the chain and items_per_second
// (released aggregations reclaimed per second) stay about the same.
//
// BM_PdcpBufferCommand: one handover-buffer host command (a 64-byte
// payload) whose buffer the firmware gives back at once: a buffer taken at
// the head and returned at the tail, the time flat per command.
//
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's work plus the simulated memory accesses.
#define ZVI_SOURCE "../bench/bench_pdcp"
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

constexpr ZV_U16 kAggregations = 10100;

/* A committed chip with room for 10,100 aggregations, a PDCP system and one
   aggregation for the commands. One chip serves every benchmark. */
class PdcpChip {
public:
    PdcpChip()
    {
        zsim::install_and_reset();
        zsim::Chip &chip = zsim::Chip::instance();
        chip.set_write_log_limit(0);
        chip.layout() = zsim::Layout::large_tables();
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        iw_ = bench_iw_base();
        iw_.max_aggs = kAggregations;
        iw_.ext_fiwt_enable = 1;
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        for (ZV_U32 v = 4; v < ZV_VIRTUAL_BUSES; v++)
            ctx.bus_bank[v] = ZV_bus_bank{0, 0};
        ctx.iw_data = &iw_;
        ok_ = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK;
        if (!ok_)
            return;
        ZV_pool_buffer_data d{4, 0, 128, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
        ZV_qnode_iwq q{0, 10, pool};
        ho_.qnode = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        ho_.window_guard = 4;
        const ZV_pdcp_system s{32, ho_.qnode, ho_.qnode};
        ok_ = !ZV_ERROR_P(ho_.qnode) && ZV_PdcpSystemCreate(0, &s) == ZV_OK && ZV_SysCommit() == ZV_OK;
        aggregation_ = create();
        ok_ = ok_ && !ZV_ERROR_P(aggregation_);
    }
    ~PdcpChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZV_handle aggregation() const { return aggregation_; }
    ZV_handle create()
    {
        ZV_iw_agg_pdcp r{};
        r.txfunc = 0xBC000000u;
        r.mtu = 1500;
        r.handover = &ho_;
        return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PDCP, &r);
    }

private:
    ZV_iw_global iw_{};
    ZV_iw_agg_pdcp_ho_ext ho_{};
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_handle aggregation_ = 0;
    bool ok_ = false;
};

PdcpChip &pdcp_chip()
{
    static PdcpChip chip;
    return chip;
}

void BM_PdcpRestore(benchmark::State &state)
{
    PdcpChip &chip = pdcp_chip();
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    const auto n = static_cast<ZV_U32>(state.range(0));
    std::vector<ZV_handle> made(n);
    benchbus::Scope bus(state);
    for (auto _ : state) {
        bus.pause();
        state.PauseTiming();
        for (ZV_handle &h : made)
            h = chip.create();
        for (ZV_handle h : made)
            (void)ZV_IwFlowAggregationDelete(h);
        state.ResumeTiming();
        bus.resume();
        const ZV_handle h = chip.create(); /* reclaims the n released */
        bus.pause();
        state.PauseTiming();
        if (ZV_ERROR_P(h)) {
            state.SkipWithError("create failed");
            return;
        }
        (void)ZV_IwFlowAggregationDelete(h);
        state.ResumeTiming();
        bus.resume();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_PdcpRestore)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PdcpBufferCommand(benchmark::State &state)
{
    PdcpChip &chip = pdcp_chip();
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    ZV_U8 payload[64] = {};
    ZV_cmd_pdcp_ho c{};
    c.type = ZV_PDCP_HO_CMD_BUFFER_3;
    c.aggregation = chip.aggregation();
    c.length = sizeof payload;
    c.payload = payload;
    benchbus::Scope bus(state);
    for (auto _ : state)
        if (ZV_HostCommand(ZV_CMD_PDCP_HO, &c) != ZV_OK) {
            state.SkipWithError("command failed");
            return;
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PdcpBufferCommand);

} // namespace
