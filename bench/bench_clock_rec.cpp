// Clock recovery's integer arithmetic and table initialisation. The 32.32
// shift-subtract division runs 64 steps whatever its operands; beside it the
// compiler's wide division (unsigned __int128, where the target has it) as
// the peer. The DCO divisor calculation is two such divisions. The table
// initialisation of every interface of a TDM-interface registry (64) and of
// a socket framer's (1,344) is linear in the interfaces.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "zdrv.h"
#include "zdrv_clock_rec.h"
#include "zdrv_iw_cesop.h"
#include "zsim.h"

namespace {

struct CrOperands {
    std::vector<ZV_U32> dividends;
    std::vector<ZV_U64> divisors;
    CrOperands()
    {
        std::mt19937_64 rng(70);
        for (int k = 0; k < 1024; k++) {
            dividends.push_back(static_cast<ZV_U32>(rng()));
            divisors.push_back((rng() >> (k % 40)) | 1u);
        }
    }
};

void BM_ClockRecDivision(benchmark::State &state)
{
    const CrOperands ops;
    std::size_t k = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZV_U32 i = 0, f = 0;
        (void)ZVI_ClockRec64BitDivisionCalculation(ops.dividends[k], ops.divisors[k], &i, &f);
        benchmark::DoNotOptimize(i);
        benchmark::DoNotOptimize(f);
        k = (k + 1) % ops.dividends.size();
    }
}
BENCHMARK(BM_ClockRecDivision);

#ifdef __SIZEOF_INT128__
void BM_ClockRecDivisionWidePeer(benchmark::State &state)
{
    const CrOperands ops;
    std::size_t k = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const unsigned __int128 q = (static_cast<unsigned __int128>(ops.dividends[k]) << 32) / ops.divisors[k];
        benchmark::DoNotOptimize(q);
        k = (k + 1) % ops.dividends.size();
    }
}
BENCHMARK(BM_ClockRecDivisionWidePeer);
#endif

void BM_ClockRecDcoDivisor(benchmark::State &state)
{
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZV_U32 i = 0, f = 0, l = 0;
        (void)ZVI_ClockRecDcoDivisorCalc(1544000, 100000000, 100, &i, &f, &l, nullptr, 0);
        benchmark::DoNotOptimize(l);
    }
}
BENCHMARK(BM_ClockRecDcoDivisor);

/* A committed chip whose TDM interface runs clock recovery on `n` interfaces (above 64 the registry
   is turned into a socket framer's before the commit, which is how so many exist), every interface
   with a saved differential master. */
class ClockRecChip {
public:
    explicit ClockRecChip(ZV_U32 n)
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        iw_ = bench_iw_base();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, reinterpret_cast<unsigned char *>(&iw_));
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        ZV_port_enet port{{1, 1, 0, 0, 255}, 2, 12, 0};
        ZV_device_enet d{1, 2048, 255, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0, 1000000000, 0, nullptr};
        const ZV_handle enet = ZV_PortCreate(0, 26, &port);
        const ZV_handle input = ZV_ERROR_P(enet) ? enet : ZV_DeviceCreate(enet, 0, 3, &d);
        if (ZV_ERROR_P(input))
            return;
        ZV_feature_iw_cesop f{};
        f.port_interface = ZV_CESOP_PORT_IF_TDM;
        f.clock_rec_interfaces = static_cast<ZV_U16>(n > 64 ? 64 : n);
        f.input_devices_num = 1;
        f.input_devices[0] = input;
        f.clocks = &clocks_;
        if (ZV_FeatureInit(0, ZV_FEATURE_IW_CESOP, &f) != ZV_OK)
            return;
        reg_ = ZVI_ClockRecRegistryGet(0, ZV_CESOP_PORT_IF_TDM);
        if (!reg_)
            return;
        if (n > 64) {
            reg_->kind = ZVI_CLOCK_REC_SOCKET;
            reg_->clock_rec_interfaces = static_cast<ZV_U16>(n);
        }
        if (ZV_SysCommit() != ZV_OK)
            return;
        for (ZV_U32 id = 0; id < n; id++) {
            ZV_clock_rec_params &p = reg_->interfaces[id].params;
            p.op_mode = ZV_CLOCK_REC_DIFFERENTIAL, p.master = 1, p.interface_id = static_cast<ZV_U16>(id);
            p.direct_factor = 5, p.integration_factor = 9, p.average_divisor_factor = 3;
            p.divisor_update_period = 16, p.allowed_dummy_packets = 1024;
        }
        ok_ = true;
    }
    ~ClockRecChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_iw_global iw_{};
    ZV_clock_rec_clocks clocks_{100000000, 0, 100000000};
    ZVI_clock_rec_registry *reg_ = nullptr;
    bool ok_ = false;
};

void BM_ClockRecTableInit(benchmark::State &state)
{
    const auto n = static_cast<ZV_U32>(state.range(0));
    ClockRecChip chip(n);
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state)
        for (ZV_U32 id = 0; id < n; id++)
            if (ZVI_ClockRecTableInit(0, id, 32, 1, 1, 1, 1, 0xFFFFFFFFu, 1, ZV_CESOP_PORT_IF_TDM) != ZV_OK) {
                state.SkipWithError("table initialisation failed");
                return;
            }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ClockRecTableInit)->Arg(64)->Arg(1344)->Complexity(benchmark::oN);

} // namespace
