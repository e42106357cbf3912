// EFM bonding on a committed chip with bridgedemo's context:
//   - link churn over UPI links: 128 groups created, one of them holding 32
//     links on the HDLC devices of UPI port 0; each iteration deletes the
//     link at position 0 (the last link moves into its place) and adds it
//     again. The free lists and the move are constant work: the time should
//     not grow with the groups or links kept;
//   - the BTPT rebuild of a group over Ethernet with 1 to 32 transmit-active
//     links: one slot write per active link, linear in the links.
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's own work plus the simulated memory accesses.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/zvi_device.h"
#include "firmware/dps_image_builder.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_enet_parts.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_parts.h"
#include "zdrv.h"
#include "zdrv_efm_bonding.h"
#include "zdrv_system.h"
#include "zdrv_upi.h"
#include "zdrv_upi_devices.h"
#include "zsim.h"

namespace {

constexpr ZV_U32 kLinks = 32;
constexpr ZV_U8 kGroups = 128;

/* A committed chip with one of the two modules; released on destruction. */
class EfmChip {
public:
    explicit EfmChip(bool enet)
    {
        zsim::install_and_reset();
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        iw_ = bench_iw_base();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        ctx.iw_data = &iw_;
        ctx.bus_bank[38] = ZV_bus_bank{0, 0};
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        if (enet) {
            ZV_module_efm_bonding_over_enet m{};
            m.max_groups = 1;
            m.max_links = kLinks;
            m.max_links_per_group = kLinks;
            m.ras_table_size = 64;
            ok_ = ZV_ModuleInit(0, ZVI_EfmBondingOverEnetModuleInit, &m) == ZV_OK && ZV_SysCommit() == ZV_OK;
            return;
        }
        ZV_port_upi port{};
        port.upi_mode = 1;
        port.tx_characteristics = port.rx_characteristics = ZV_UPI_MULTI_PHY;
        port.atm_ext = &atm_;
        port.packet_ext = &packet_;
        port.iw_ext = &iw_ext_;
        if (ZV_PortCreate(0, 0, &port) != 0x0C100000u)
            return;
        for (ZV_U32 k = 0; k < kLinks; k++)
            if (ZV_ERROR_P(ZV_DeviceCreate(0x0C100000u, k, ZVI_DEV_HDLC, &pos_)))
                return;
        /* The HSPI receive node fills FIFO 14, from which the commit takes
           one receive-queue anchor per group. */
        ZV_pool_buffer_data buffers{kGroups + 1, 64, 256, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &buffers);
        ZV_qnode_iwq node{2, kGroups + 1, pool};
        if (ZV_ERROR_P(pool) || ZV_ERROR_P(ZV_QNodeCreate(0, ZV_QNODE_IW | ZV_QNODE_OPTION_HSPI_FBP, &node)))
            return;
        ZV_module_efm_bonding m{};
        m.max_groups = kGroups;
        m.max_links = kLinks + 1;
        m.seq_table_size = 64;
        m.max_tx_sdu = 1536;
        for (ZV_U16 &l : m.pkt_limits)
            l = 8;
        ok_ = ZV_ModuleInit(0, ZVI_EfmBondingModuleInit, &m) == ZV_OK && ZV_SysCommit() == ZV_OK;
    }
    ~EfmChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    static ZV_handle device(ZV_U32 k) { return 0x10500000u | (ZVI_DEVICE_FIRST + k); }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_iw_global iw_{};
    ZV_port_atm_limits atm_limits_{};
    ZV_port_pkt_limits pkt_limits_{4, 4, 0, 0, 0};
    ZV_port_upi_atm_ext atm_{0, ZVI_UPI_DEFAULT_CLOCK, &atm_limits_, 0, 0, 1, 0};
    ZV_port_upi_packet_ext packet_{0, 0, &pkt_limits_};
    ZV_port_upi_iw_ext iw_ext_{0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};
    ZV_device_upi_pos pos_{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 7, 8, 9, {0, 0, 1, 1}, 0};
    bool ok_ = false;
};

void BM_EfmLinkChurn(benchmark::State &state)
{
    EfmChip chip(false);
    if (!chip.ok()) {
        state.SkipWithError("chip not committed");
        return;
    }
    ZV_efm_bonding_group group{};
    const ZV_handle g = ZV_EfmBondingGroupCreate(0, &group);
    for (ZV_U32 n = 1; n < 128; n++)
        (void)ZV_EfmBondingGroupCreate(0, &group);
    /* Added disabled: the firmware's stop is already there, so a delete may follow at once. */
    const ZV_efm_bonding_link link{0, 0, 0, 0, ZV_EFM_BONDING_LINK_DISABLED, 0};
    std::vector<ZV_handle> links;
    for (ZV_U32 k = 0; k < kLinks; k++)
        links.push_back(ZV_EfmBondingLinkAdd(g, EfmChip::device(k), &link));
    ZV_U32 k = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZVI_efm_module *m = ZVI_EfmModule(0);
        const ZV_handle first = m->groups[0].links[0];
        const ZV_handle device = m->links[first & 0xFFFF].device;
        ZV_status s = ZV_EfmBondingLinkDelete(first);
        const ZV_handle again = ZV_EfmBondingLinkAdd(g, device, &link);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(again);
        k++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(k));
}
BENCHMARK(BM_EfmLinkChurn);

void BM_EfmBtptRebuild(benchmark::State &state)
{
    EfmChip chip(true);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(0);
    if (!chip.ok() || !m || !m->groups) {
        state.SkipWithError("chip not committed");
        return;
    }
    ZVI_efm_enet_group &g = *m->groups[0];
    g.in_use = 1;
    for (ZV_handle &l : g.links)
        l = ZVI_EFM_NONE;
    const auto active = static_cast<ZV_U32>(state.range(0));
    ZV_efm_bonding_over_enet_link cfg{0, 128, 128, 4, {1, 2, 3, 4}, 1, {}};
    for (ZV_U32 k = 0; k < active; k++) {
        const ZV_S32 n = zvi::efm::list_take(m->free_link_head, m->free_link_tail, m->links);
        ZV_handle h = 0;
        if (n < 0 || zvi::efm::enet_link_place(m, g, static_cast<ZV_U32>(n), 0x10A00000u | k, 1000000000ull, cfg, &h) != ZV_OK ||
            zvi::efm::enet_tx_enable(m, g, m->links[n]) != ZV_OK) {
            state.SkipWithError("links not placed");
            return;
        }
    }
    benchbus::Scope bus(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVI_EfmBondingOverEnetBtptLinkUpdate(&g, m));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EfmBtptRebuild)->RangeMultiplier(2)->Range(1, kLinks)->Complexity(benchmark::oN);

} // namespace
