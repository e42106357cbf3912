// IP reassembly and payload header suppression on the simulated chip.
//
// BM_DefragLastDelete: the delete of a hash pool's last reassembly group,
// with 2,048 to 65,536 buckets and 1 k to 64 k contexts held in them (as the
// firmware leaves them): every chain is checked, then every context goes
// back to its FIFO. Its time should grow with the contexts (and a little
// with the buckets walked), items_per_second (contexts given back per
// second) staying about the same.
//
// BM_PhsChurn: one PHS rule added to and deleted from a downlink
// aggregation: a rule entry taken at the head and given back at the tail,
// the time flat per pair.
//
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's work plus the simulated memory accesses.
#define ZVI_SOURCE "../bench/bench_ipfrag"
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "iw/ip_fragmentation/zvi_iw_ip_frag.h"
#include "zdrv.h"
#include "zdrv_iw_routing.h"
#include "zsim.h"
#include "zsim_zmm.h"

namespace {

constexpr ZV_U32 kHashSizes = 6;       /* size values 6 to 11 */
constexpr ZV_U32 kContexts = 65536;
constexpr ZV_handle kSystem = 0x9400005Cu;

class FragChip {
public:
    FragChip()
    {
        zsim::install_and_reset();
        zsim::Chip &chip = zsim::Chip::instance();
        chip.set_write_log_limit(0);
        chip.layout() = zsim::Layout::large_tables();
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        iw_ = bench_iw_base();
        iw_.max_aggs = 16;
        iw_.ext_fiwt_enable = 1;
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        for (ZV_U32 v = 4; v < ZV_VIRTUAL_BUSES; v++)
            ctx.bus_bank[v] = ZV_bus_bank{0, 0};
        ctx.iw_data = &iw_;
        ok_ = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK;
        if (!ok_)
            return;
        ZV_pool_buffer_data d{4, 0, 2048, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
        ZV_qnode_iwq q{0, 10, pool};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        const ZV_iw_ip_fragmentation_system f{0, kHashSizes, 1, kHashSizes, 1};
        ok_ = !ZV_ERROR_P(qnode_) && ZV_IwIpFragmentationSystemCreate(0, &f) == kSystem;
        for (ZV_U32 k = 0; ok_ && k < kHashSizes; k++) {
            const ZV_iw_ip_defrag_hash h{6 + k};
            hashes_.push_back(ZV_IwIpDefragHashPoolCreate(kSystem, &h));
            ok_ = !ZV_ERROR_P(hashes_.back());
        }
        const ZV_iw_ip_defrag_context c{kContexts};
        contexts_ = ok_ ? ZV_IwIpDefragContextPoolCreate(kSystem, &c) : 0;
        const ZV_phs_system p{0, 64, 0, 0};
        ok_ = ok_ && !ZV_ERROR_P(contexts_) && ZV_PhsSystemCreate(0, &p) == 0x8C800000u && ZV_SysCommit() == ZV_OK;
        for (ZV_U32 k = 0; ok_ && k < kHashSizes; k++) {
            ZV_iw_agg_ipv4_routing r{};
            r.txfunc = 0xBC000000u;
            r.mtu = 1500;
            aggs_.push_back(ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV4_ROUTING_B, &r));
            ok_ = !ZV_ERROR_P(aggs_.back());
        }
        ZV_iw_agg_wimax_transport w{};
        w.txfunc = 0xBC000000u;
        w.mtu = 1500;
        w.encap_mode = 4;
        w.phs_direction = 1;
        w.phs_highest = 63;
        wimax_ = ok_ ? ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_WIMAX_TRANSPORT, &w) : 0;
        ok_ = ok_ && !ZV_ERROR_P(wimax_);
    }
    ~FragChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }

    /* A reassembly group on hash pool k with `held` contexts spread over its
       buckets, as the firmware leaves them. */
    ZV_handle group_with(ZV_U32 k, ZV_U32 held)
    {
        const ZV_iw_ip_defrag_group r{contexts_, hashes_[k], qnode_, 0, 64, 2, 0, 1500, 0};
        const ZV_handle g = ZV_IwIpDefragGroupCreate(kSystem, aggs_[k], &r);
        if (ZV_ERROR_P(g))
            return g;
        const ZVI_ip_frag_module *m = zvi::find<zvi::slot::IpFrag>(0);
        const ZVI_ip_defrag_context_pool &c = m->contexts.records[0];
        const ZVI_ip_defrag_hash_pool &h = m->hashes.records[zvi::handle_index(hashes_[k])];
        zsim::Zmm &zmm = zsim::Chip::instance().block<zsim::Zmm>();
        const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_IP_FRAG_VBUS);
        for (ZV_U32 n = 0; n < held; n++) {
            ZV_U32 ctx = 0;
            if (!zmm.take(bus, c.fifo, ctx))
                return ZV_STATUS_OF(ZV_ERR_ZDRV);
            const uintptr_t bucket = h.bucket_host + 4 * uintptr_t{n % h.buckets};
            zvl_be_store32(c.host + (ctx - c.address), zvl_be_load32(bucket));
            zvl_be_store32(bucket, ctx);
        }
        return g;
    }
    ZV_handle wimax() const { return wimax_; }

private:
    ZV_iw_global iw_{};
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_handle qnode_ = 0, contexts_ = 0, wimax_ = 0;
    std::vector<ZV_handle> hashes_, aggs_;
    bool ok_ = false;
};

FragChip &frag_chip()
{
    static FragChip chip;
    return chip;
}

void BM_DefragLastDelete(benchmark::State &state)
{
    FragChip &chip = frag_chip();
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    const auto k = static_cast<ZV_U32>(state.range(0)) - 6;
    const auto held = static_cast<ZV_U32>(state.range(1));
    benchbus::Scope bus(state);
    for (auto _ : state) {
        state.PauseTiming();
        const ZV_handle g = chip.group_with(k, held);
        if (ZV_ERROR_P(g)) {
            state.SkipWithError("group failed");
            return;
        }
        state.ResumeTiming();
        if (ZV_IwIpDefragGroupDelete(g) != ZV_OK) {
            state.SkipWithError("delete failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * held);
}
BENCHMARK(BM_DefragLastDelete)
    ->ArgsProduct({{6, 8, 11}, {1024, 8192, 65536}})
    ->Unit(benchmark::kMillisecond);

void BM_PhsChurn(benchmark::State &state)
{
    FragChip &chip = frag_chip();
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    ZV_U8 field[64] = {}, mask[8] = {0xF0, 0xFF, 0, 0, 0, 0, 0, 0x01};
    ZV_U8 phsi = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_phs_rule r{phsi, 64, 1, field, mask};
        if (ZV_PhsAdd(0, chip.wimax(), &r) != ZV_OK || ZV_PhsDelete(0, chip.wimax(), phsi) != ZV_OK) {
            state.SkipWithError("rule failed");
            return;
        }
        phsi = static_cast<ZV_U8>((phsi + 1) % 64);
    }
}
BENCHMARK(BM_PhsChurn);

} // namespace
