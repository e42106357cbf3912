// OAM fault management and cell switching on the simulated chip:
//  - OAM generation started and stopped on one transmit channel while 1 k or
//    16 k transmit channels exist (flat per call: the OTCT entry comes off a
//    free list and goes back to it, the last-entry mark moves only at the end);
//  - the system commit with 16 and 1,024 cell-switching queue nodes of 16
//    FIFO keys (linear in the nodes: each is visited a fixed number of times
//    to give out the keys' FIFOs, its EBM group and the group's thresholds).
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's own work plus the simulated memory accesses.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_atm_line.h"
#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_atm_switch.h"
#include "zdrv_oam_fm.h"
#include "zsim.h"

namespace {

using atm_bench::kDevice;
constexpr ZV_U32 kSendMask = 0x84000000u;
constexpr ZV_U32 kFifoKeys = 16;

/* A chip with an ATM device on TDM line 5: `tx` AAL5 transmit channels with
   OAM generation in the firmware, or `switch_nodes` unicast cell-switching
   queue nodes committed with it. */
class AtmOamChip {
public:
    AtmOamChip(ZV_U32 tx, ZV_U32 switch_nodes)
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        for (unsigned v : {5u, 6u, 25u, 29u, 33u}) /* 33: the OAM query results */
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        ctx.atm_data = &atm_;
        ctx.max_qnodes = switch_nodes + 1;
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        if (!line_.create(static_cast<ZV_U16>(tx + 2), 2))
            return;
        qnode_ = atm_bench::host_qnode(static_cast<ZV_U16>(tx + 2), ZV_pool_buffer_data{8, 0, 2000, 0, 3, 0});
        if (ZV_ERROR_P(qnode_))
            return;
        /* Group-threshold nodes: one EBM group each, kFifoKeys FIFOs in all. */
        for (ZV_U32 k = 0; k < switch_nodes; k++) {
            ZV_qnode_atmsw s{1, 0, 0, 1, 4, k, static_cast<ZV_U8>(k % kFifoKeys), 1, 4, {100, 0, 200, 0}, 0};
            if (ZV_ERROR_P(ZV_QNodeCreate(0, 6, &s)))
                return;
        }
        if (tx) {
            for (ZV_U32 &w : oam_.parameter)
                w = 0x11110000u;
            oam_.options = 1;
            oam_.mode = 0; /* generation in the firmware */
            if (ZV_FeatureInit(0, 0, &oam_) != ZV_OK)
                return;
        }
        ok_ = ZV_SysCommit() == ZV_OK && ZV_DeviceEnable(kDevice, 2) == ZV_OK && make(tx);
    }
    ~AtmOamChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    const std::vector<ZV_handle> &handles() const { return handles_; }

private:
    bool make(ZV_U32 tx)
    {
        for (ZV_U32 k = 0; k < tx; k++) {
            config_ = ZV_ch_aal5{};
            config_.vci = static_cast<ZV_U16>(k & 0xFFF);
            config_.vpi = static_cast<ZV_U16>(k >> 12);
            config_.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
            config_.shaping = &unshaped_;
            config_.hier_group = ZV_ATM_NO_HIER_GROUP;
            const ZV_handle h = ZV_ChannelCreate(0, kDevice, qnode_, 1, ZV_CHANNEL_AAL5, &config_);
            if (ZV_ERROR_P(h))
                return false;
            handles_.push_back(h);
        }
        return true;
    }

    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZV_atm_global atm_{};
    ZV_feature_oam_fm oam_{};
    atm_bench::Line line_{ZV_vp_vc_block{0, 1, 32, 63}};
    ZV_atm_shaping_unshaped unshaped_{1};
    ZV_ch_aal5 config_{};
    ZV_handle qnode_ = 0;
    std::vector<ZV_handle> handles_;
    bool ok_ = false;
};

void BM_AtmOamOtctChurn(benchmark::State &state)
{
    AtmOamChip chip(static_cast<ZV_U32>(state.range(0)), 0);
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    /* The others generate too: the churned entry is not the table's only one. */
    for (size_t k = 1; k < chip.handles().size(); k++)
        if (ZV_OamSendEnable(chip.handles()[k], 0, kSendMask) != ZV_OK) {
            state.SkipWithError("send enable failed");
            return;
        }
    const ZV_handle h = chip.handles().front();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (ZV_OamSendEnable(h, 0, kSendMask) != ZV_OK || ZV_OamSendDisable(h) != ZV_OK) {
            state.SkipWithError("OTCT cycle failed");
            return;
        }
    }
}
BENCHMARK(BM_AtmOamOtctChurn)->Arg(1024)->Arg(16384);

void BM_AtmSwitchCommit(benchmark::State &state)
{
    const ZV_U32 nodes = static_cast<ZV_U32>(state.range(0));
    benchbus::Scope bus(state);
    for (auto _ : state) {
        AtmOamChip chip(0, nodes);
        if (!chip.ok()) {
            state.SkipWithError("commit failed");
            return;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AtmSwitchCommit)->Arg(16)->Arg(1024)->Complexity(benchmark::oN);

} // namespace
