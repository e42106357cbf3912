// UPC tables and the host scan of reassembly time-outs on the simulated chip:
//  - one UPC table created and deleted while 1 k or 64 k others exist (flat:
//    the create takes the free list's head, the delete appends at its tail);
//  - one host scan of a device's time-out list of 1 k or 16 k receive
//    channels (linear in the channels: one time stamp and one state word each).
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's own work plus the simulated memory accesses.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_atm_line.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

using atm_bench::kDevice;
constexpr ZV_U32 kVcisPerVpi = 4064; /* VCIs 32-4095 */

/* A committed chip with an ATM device on TDM line 5: `tables` UPC tables of
   cell switching, `channels` enabled AAL5 receive channels with reassembly
   time-stamps (host-scanned time-outs). */
class AtmUpcChip {
public:
    AtmUpcChip(ZV_U32 tables, ZV_U32 channels)
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        for (unsigned v : {5u, 6u, 29u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        atm_.policer_limit_1 = static_cast<ZV_U16>(tables);
        atm_.timeout_mode = ZV_ATM_TIMEOUT_HOST;
        ctx.atm_data = &atm_;
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        if (!line_.create(2, static_cast<ZV_U16>(channels + 2)))
            return;
        /* every receive ring fills its entries with buffers: small ones */
        qnode_ = atm_bench::host_qnode(static_cast<ZV_U16>(channels + 2), ZV_pool_buffer_data{4 * (channels + 2), 0, 64, 0, 3, 0});
        if (ZV_ERROR_P(qnode_) || ZV_SysCommit() != ZV_OK || ZV_DeviceEnable(kDevice, 2) != ZV_OK)
            return;
        for (ZV_U32 k = 0; k < channels; k++) {
            config_ = ZV_ch_aal5{};
            config_.vpi = static_cast<ZV_U16>(k / kVcisPerVpi);
            config_.vci = static_cast<ZV_U16>(32 + k % kVcisPerVpi);
            config_.max_sdu = 1500;
            config_.ras_timestamp = 1;
            config_.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
            config_.shaping = &unshaped_;
            config_.hier_group = ZV_ATM_NO_HIER_GROUP;
            const ZV_handle h = ZV_ChannelCreate(0, kDevice, qnode_, 0, ZV_CHANNEL_AAL5, &config_);
            if (ZV_ERROR_P(h) || ZV_ChannelEnable(h) != ZV_OK)
                return;
        }
        ok_ = true;
    }
    ~AtmUpcChip()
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
    atm_bench::Line line_{ZV_vp_vc_block{0, 7, 32, 4095}};
    ZV_atm_shaping_unshaped unshaped_{1};
    ZV_ch_aal5 config_{};
    ZV_handle qnode_ = 0;
    bool ok_ = false;
};

void BM_UpcTableChurn(benchmark::State &state)
{
    const ZV_U32 tables = static_cast<ZV_U32>(state.range(0));
    AtmUpcChip chip(tables, 0);
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    ZV_atm_upc_vbr vbr{1000, 50, 300, 10, 0, 0, 0};
    for (ZV_U32 k = 1; k < tables; k++)
        if (ZV_ERROR_P(ZV_UpcTableCreate(0, 2, &vbr))) {
            state.SkipWithError("filling the tables failed");
            return;
        }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_handle h = ZV_UpcTableCreate(0, 2, &vbr);
        if (ZV_ERROR_P(h) || ZV_UpcTableDelete(h) != ZV_OK) {
            state.SkipWithError("table cycle failed");
            return;
        }
    }
}
BENCHMARK(BM_UpcTableChurn)->Arg(1024)->Arg(65535);

void BM_HostReassemblyScan(benchmark::State &state)
{
    AtmUpcChip chip(0, static_cast<ZV_U32>(state.range(0)));
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZV_ScanReassemblyTimeout(kDevice, 5));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HostReassemblyScan)->Arg(1024)->Arg(16384)->Complexity(benchmark::oN);

} // namespace
