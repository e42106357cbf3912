// Multilink Frame Relay on the simulated chip.
//
// BM_MfrLinkChurn: a member link added to and deleted from a bundle of a TDI
// system while 0 to 15 other links of the system stay: the add takes a slot,
// a link record, its table entry, its chip entries and two transmit
// buffers, the delete gives them back; the time should stay flat per
// add/delete pair whatever the other links.
//
// BM_MfrEventDispatch: link and channel events dispatched to their
// callbacks; flat per event.
//
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's work plus the simulated memory accesses.
#define ZVI_SOURCE "../bench/bench_mfr"
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/system/zvi_modules.h"
#include "firmware/dps_image_builder.h"
#include "layer_2/packet/mfr/zvi_mfr.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

constexpr ZV_U32 kLinks = 16;

/* A committed chip with a TDI system of one bundle and 16 links, its TDM
   ports, the bundle and its queue node and pools. One chip serves every
   benchmark. */
class MfrChip {
public:
    MfrChip()
    {
        zsim::install_and_reset();
        zsim::Chip &chip = zsim::Chip::instance();
        chip.set_write_log_limit(0);
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        iw_ = bench_iw_base();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        ctx.bus_bank[6] = ZV_bus_bank{1, 0};
        ctx.bus_bank[36] = ZV_bus_bank{1, 0};
        ctx.iw_data = &iw_;
        ok_ = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK;
        if (!ok_)
            return;
        ZV_mfr_system s{};
        s.port_interface = ZV_MFR_PORT_INTERFACE_TDI;
        s.max_bundles = 1;
        s.max_links = kLinks;
        s.max_rx_channels = 4;
        s.max_tx_channels = 4;
        s.max_sdu = 1600;
        s.seq_table_size = 64;
        s.hash_size = 3;
        s.tlpt_code = 1;
        ok_ = !ZV_ERROR_P(ZV_MfrSystemCreate(0, &s));
        groups_ = {{1, 24}, {0, 0}};
        for (ZV_U32 p = 4; ok_ && p < 4 + kLinks; p++) {
            ZV_port_tdm c{};
            c.slotgroups = groups_.data();
            ok_ = !ZV_ERROR_P(ZV_PortCreate(0, p, &c));
        }
        ZV_pool_buffer_data buffers{64, 64, 1024, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &buffers);
        ZV_pool_buffer_data adjunct{2 * kLinks + 2, 64, 1024, 0, 3, 0};
        const ZV_handle a1 = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &adjunct);
        const ZV_handle a2 = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &adjunct);
        ZV_qnode_fr_hostq q{2, 2 * kLinks + 8, pool};
        const ZV_handle node = ZV_QNodeCreate(0, ZV_QNODE_FR_HOST, &q);
        ok_ = ok_ && !ZV_ERROR_P(pool) && !ZV_ERROR_P(a1) && !ZV_ERROR_P(a2) && !ZV_ERROR_P(node) &&
              ZV_SysCommit() == ZV_OK;
        if (!ok_)
            return;
        ZV_mfr_bundle b{};
        b.tx_qnode = b.rx_qnode = node;
        b.host_adjunct_pool = a1;
        b.iw_adjunct_pool = a2;
        b.max_sdu = 1600;
        bundle_ = ZV_MfrBundleCreate(0x7C000001u, &b);
        ok_ = !ZV_ERROR_P(bundle_);
    }
    ~MfrChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZV_handle add(ZV_U32 n)
    {
        static constexpr ZV_mfr_slot_range kAll = {0, 23};
        ZV_mfr_link_tdm c{};
        c.tag = n;
        c.slot_range_count = 1; /* the port's 24 slots */
        c.slot_ranges = &kAll;
        c.hdlc_param_a = 2;     /* flags between frames */
        c.max_tx_ctrl_frames = 2;
        return ZV_MfrLinkAdd(bundle_, 0x0C200000u | (4 + n), 0, &c);
    }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_iw_global iw_{};
    std::vector<ZV_tdm_slotgroup> groups_;
    ZV_handle bundle_ = 0;
    bool ok_ = false;
};

MfrChip &chip()
{
    static MfrChip c;
    return c;
}

void BM_MfrLinkChurn(benchmark::State &state)
{
    MfrChip &c = chip();
    if (!c.ok()) {
        state.SkipWithError("the chip did not come up");
        return;
    }
    const ZV_U32 others = static_cast<ZV_U32>(state.range(0));
    std::vector<ZV_handle> kept;
    for (ZV_U32 n = 1; n <= others; n++)
        kept.push_back(c.add(n));
    benchbus::Scope bus(state);
    benchbus::ReadTally tally("a link add and delete");
    for (auto _ : state) {
        const ZV_handle l = c.add(0);
        if (ZV_ERROR_P(l) || ZV_MfrLinkDelete(l) != ZV_OK) {
            state.SkipWithError("add or delete failed");
            break;
        }
    }
    tally.print(static_cast<double>(state.iterations()));
    for (ZV_handle l : kept)
        (void)ZV_MfrLinkDelete(l);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MfrLinkChurn)->Arg(0)->Arg(7)->Arg(11); /* a bundle holds 12 links */

ZV_U32 g_calls = 0;
void count(ZV_U32, ZV_U32, ZV_U32) { g_calls++; }

void BM_MfrEventDispatch(benchmark::State &state)
{
    MfrChip &c = chip();
    if (!c.ok()) {
        state.SkipWithError("the chip did not come up");
        return;
    }
    const ZV_handle l = c.add(3);
    const ZVI_event_roles roles{count, count, count};
    ZV_U32 k = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        /* a receive event of the link at TDM port 3, then a channel event */
        benchmark::DoNotOptimize(ZVI_MfrDispatchEvent(0, 0x8800, 3u << 16, 44 + (k & 15), &roles));
        benchmark::DoNotOptimize(ZVI_MfrDispatchEvent(0, 0x8000, (k & 3) << 16, 0, &roles));
        k++;
    }
    (void)ZV_MfrLinkDelete(l);
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_MfrEventDispatch)->Iterations(50000);

} // namespace
