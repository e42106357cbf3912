// iTDM on the simulated chip: the system commit of a chip running iTDM with
// 1, 64 and 512 flows (the LFCT the commit fills is 2 KB a flow, 1 MB at
// 512: linear in the flows), a receive channel's life on one flow
// (create, bind, enable, disable, delete), which fills the flow's 512 LFCT
// words at every first enable and so stays flat in the flows of the chip,
// and the same life of a channel joining a CPT that 0, 15 or 31 channels of
// the flow already share (its MTSM block's search walks at most 32 words, so
// the life stays flat in the channels of the CPT).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_itdm.h"
#include "zsim.h"

namespace {

constexpr ZV_handle kPort4 = 0x0C200000u | 4, kPort5 = 0x0C200000u | 5;
constexpr ZV_handle kItdmDevice = 0x11600000u | (4 + 1287), kCesDevice = 0x11600000u | (5 + 1287);

class ItdmChip {
public:
    /* shared: the feature allows multiple mapping and port 4 takes 40 channels a multiframe */
    explicit ItdmChip(ZV_U16 flows, bool shared = false)
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        iw_ = bench_iw_base();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, reinterpret_cast<unsigned char *>(&iw_));
        for (unsigned v : {6u, 7u})
            ctx.bus_bank[v] = ZV_bus_bank{2, 0};
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        for (ZV_handle p : {kPort4, kPort5}) {
            ZV_port_tdm port{};
            port.slotgroups = groups_;
            for (ZV_U32 m = 0; m < 2; m++)
                port.trans_limits.tx[m] = port.trans_limits.rx[m] = shared && p == kPort4 ? 40 : 4;
            if (ZV_PortCreate(0, p & 0xFF, &port) != p)
                return;
        }
        ZV_pool_buffer_data pd{64, 64, 1024, 0, 3, 0};
        ZV_qnode_iwq q{0, 64, ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd)};
        iw_node_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        ZV_pool_buffer_data hb{64, 0, 256, 0, 1, 0};
        ZV_pool_ring_data rings{8, 16, 1, 0};
        ZV_qnode_hostq hq{ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &hb), ZV_PoolCreate(0, ZV_POOL_RING_16, &rings), 1};
        const ZV_handle host_node = ZV_QNodeCreate(0, ZV_QNODE_HOST, &hq);
        ZV_feature_iw_itdm f{};
        f.max_flows = flows, f.min_flow_id = 100, f.first_tdm = 4, f.max_tdm = 2, f.max_flows_per_tdm = 4;
        f.multi_frame = 1, f.channels_per_flow = 16, f.flows_per_mpls = 1, f.mpls_labels = 4;
        f.multiple_mapping = shared ? 1 : 0;
        ZV_iw_sys_itdm_switching sys{};
        sys.buffer_gap = 64;
        if (ZV_ERROR_P(iw_node_) || ZV_ERROR_P(host_node) || ZV_FeatureInit(0, ZV_FEATURE_IW_ITDM, &f) != ZV_OK)
            return;
        system_ = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_ITDM, &sys);
        if (ZV_ERROR_P(system_))
            return;
        ZV_device_tdm_trans_ces ces{};
        ces.tx_bus = ces.tx_global_bus = ces.rx_bus = 1, ces.rx_second_bus = 2, ces.rx_option_byte = 1;
        ZV_device_tdm_trans d{};
        d.n_ranges = 1, d.ranges = ranges_, d.mode = 3, d.rx_cas_frames = 16, d.extension = &ces;
        ZV_device_tdm_trans_itdm x{0, 0, 0, 0, 2};
        ZV_device_tdm_trans i = d;
        i.mode = 35, i.multiframes = 1, i.extension = &x;
        if (ZV_DeviceCreate(kPort5, 0, 2, &d) != kCesDevice || ZV_DeviceCreate(kPort4, 0, 2, &i) != kItdmDevice)
            return;
        committed_ = ZV_SysCommit() == ZV_OK;
        if (!committed_)
            return;
        ZV_U32 slots[] = {0, 1};
        ZV_ch_trans t{};
        t.n_slots = 2, t.slots = slots;
        const ZV_handle tx = ZV_ChannelCreate(8, kCesDevice, host_node, 1, ZV_CHANNEL_TRANS, &t);
        ZV_iw_agg_itdm_ingress in{};
        in.retrans_threshold = 5, in.l2_length = 4, in.label = 0x12345678u, in.flow_id = 101, in.iw_qnode = iw_node_;
        ZV_iw_agg_itdm a{};
        a.txfunc = tx, a.ingress = &in;
        agg_ = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_ITDM, &a);
        ok_ = !ZV_ERROR_P(tx) && !ZV_ERROR_P(agg_);
    }
    ~ItdmChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool committed() const { return committed_; }
    bool ok() const { return ok_; }

    /* One receive channel's whole life on the flow. */
    bool channel_life(ZV_U8 slots = 4, ZV_U16 location = 0, ZV_U8 frame = 0)
    {
        const ZV_handle ch = enabled(slots, location, frame);
        return !ZV_ERROR_P(ch) && ZV_ChannelDisable(ch) == ZV_OK && ZV_ChannelDelete(ch) == ZV_OK;
    }
    /* A receive channel made, bound to the flow and enabled. */
    ZV_handle enabled(ZV_U8 slots, ZV_U16 location, ZV_U8 frame)
    {
        ZV_ch_trans_itdm c{};
        c.num_slots = slots, c.first_slot = 0, c.location = location, c.frame_index = frame;
        const ZV_handle ch = ZV_ChannelCreate(1, kItdmDevice, iw_node_, 0, ZV_CHANNEL_ITDM, &c);
        ZV_rx_binding_itdm b{agg_};
        if (ZV_ERROR_P(ch) || ZV_IwRxBindingCreate(ch, system_, iw_node_, &b) != ZV_OK || ZV_ChannelEnable(ch) != ZV_OK)
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
        return ch;
    }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_iw_global iw_{};
    ZV_tdm_slotgroup groups_[2] = {{4, 8}, {0, 0}};
    ZV_tdm_slot_range ranges_[1] = {{0, 31}};
    ZV_handle iw_node_ = 0, agg_ = 0, system_ = 0;
    bool committed_ = false, ok_ = false;
};

void BM_ItdmCommit(benchmark::State &state)
{
    const auto flows = static_cast<ZV_U16>(state.range(0));
    state.SetComplexityN(flows);
    /* each bring-up starts with the chip's reset: its traffic is counted
       from there to the commit, before the next reset clears it */
    benchbus::Meter meter;
    for (auto _ : state) {
        meter.start_at_reset();
        ItdmChip chip(flows);
        meter.stop();
        if (!chip.committed()) {
            state.SkipWithError("bring-up failed");
            return;
        }
    }
    meter.report(state, static_cast<double>(state.iterations()));
}
/* 8 flows: the fewest that the feature's two TDM ports of 4 flows each take */
BENCHMARK(BM_ItdmCommit)->Arg(8)->Arg(64)->Arg(512)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_ItdmReceiveChannelLife(benchmark::State &state)
{
    ItdmChip chip(static_cast<ZV_U16>(state.range(0)));
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state)
        if (!chip.channel_life()) {
            state.SkipWithError("channel life failed");
            return;
        }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ItdmReceiveChannelLife)->Arg(8)->Arg(512)->Complexity(benchmark::o1);

/* A one-slot channel's life on a CPT that n - 1 one-slot channels of the
   flow share (n = 1: the CPT is direct; n = 32: the channel takes the
   block's last word). A channel on the other multiframe holds the flow's
   first CPT, so no life refills the flow's LFCT. */
void BM_ItdmSharedCptChannelLife(benchmark::State &state)
{
    const auto n = static_cast<ZV_U16>(state.range(0));
    ItdmChip chip(8, true);
    if (!chip.ok() || ZV_ERROR_P(chip.enabled(1, 100, 1))) {
        state.SkipWithError("bring-up failed");
        return;
    }
    for (ZV_U16 k = 0; k + 1 < n; k++)
        if (ZV_ERROR_P(chip.enabled(1, k, 0))) {
            state.SkipWithError("sharing channels failed");
            return;
        }
    benchbus::Scope bus(state);
    for (auto _ : state)
        if (!chip.channel_life(1, static_cast<ZV_U16>(n - 1), 0)) {
            state.SkipWithError("channel life failed");
            return;
        }
    state.SetComplexityN(n);
}
BENCHMARK(BM_ItdmSharedCptChannelLife)->Arg(1)->Arg(16)->Arg(32)->Complexity(benchmark::o1);

} // namespace
