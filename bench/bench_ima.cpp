// The IMA tick on the simulated chip with 1, 32 and 168 groups of 8 links
// (linear in the links: the alarm timing walks every link number, the
// statistics and the audits every link of every group). The tick runs the
// one-second statistics once in ten calls (a 100-ms tick); the rings are
// empty. A system carries at most 255 link numbers, so the groups' links
// share them: each group's eight links are bound in its host record, as the
// link add leaves them, without devices.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

constexpr ZV_handle kSystem = 0x50000028u;

class ImaChip {
public:
    explicit ImaChip(ZV_U32 groups)
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        for (unsigned v : {5u, 6u, 29u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        ctx.bus_bank[27] = ZV_bus_bank{1, 0};
        ctx.atm_data = &atm_;
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        ZV_ima_system s{};
        s.port_interface = 4;
        s.max_groups = static_cast<ZV_U16>(groups);
        s.max_links = 255;
        s.max_differential_delay = 128;
        s.cell_period = 0x80000000u | 400000000u;
        s.alarm_set_time = 300;
        s.alarm_clear_time = 1000;
        s.lookup_modes = modes_;
        s.tick_period = 100;
        if (ZV_ImaSystemCreate(0, &s) != kSystem || ZV_SysCommit() != ZV_OK)
            return;
        ZV_ima_group c{};
        c.frame_length = 2;
        c.version = 1;
        c.min_tx_links = c.min_rx_links = 1;
        c.alpha = 2, c.beta = 2, c.gamma = 1;
        c.cell_period = 220u << 16;
        c.frame_time = 28160;
        c.max_delay = 20;
        c.atm_device = &modes_[0];
        ZVI_ima_system *sys = zvi::find<zvi::slot::Ima>(0);
        for (ZV_U32 g = 0; g < groups; g++) {
            if (ZV_ERROR_P(ZV_ImaGroupCreate(kSystem, &c)))
                return;
            ZVI_ima_group &r = sys->groups[g];
            for (ZV_U32 id = 0; id < 8; id++) {
                const ZV_U32 n = (8 * g + id) % 255;
                r.link_number[id] = static_cast<ZV_U16>(n);
                ZVI_ima_link_record &l = sys->links[n];
                l.number = static_cast<ZV_U16>(n), l.group = static_cast<ZV_U8>(g), l.id = static_cast<ZV_U8>(id);
                l.state = ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX;
                for (ZV_U32 a = 0; a < 3; a++)
                    l.set_threshold[a] = 3, l.clear_threshold[a] = 10;
            }
            r.tx_links = r.rx_links = 0xFF000000u;
            r.tx_count = r.rx_count = 8;
        }
        ok_ = true;
    }
    ~ImaChip()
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
    ZV_ima_atm_device modes_[2] = {{0, 0, 0, 1, 0, 0}, {255, 255, 0, 0, 0, 0}};
    bool ok_ = false;
};

void BM_ImaTick(benchmark::State &state)
{
    const auto groups = static_cast<ZV_U32>(state.range(0));
    ImaChip chip(groups);
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    const ZV_ima_event tick{ZV_IMA_EVENT_TICK};
    benchbus::Scope bus(state);
    for (auto _ : state)
        if (ZV_ImaEvent(kSystem, &tick) != ZV_OK) {
            state.SkipWithError("tick failed");
            return;
        }
    state.SetComplexityN(8 * groups);
    state.SetItemsProcessed(state.iterations() * 8 * groups);
}
BENCHMARK(BM_ImaTick)->Arg(1)->Arg(32)->Arg(168)->Complexity(benchmark::oN);

} // namespace
