// HDLC and Frame Relay channels on a chip brought up with bridgedemo's context:
//   BM_SerialBdWalk           a channel delete's descriptor walk over a main
//                             chain of N = 1 ... 4,096 BDs on virtual bus 15:
//                             the soundness check, then one ZMM FIFO put per
//                             BD, so the time per BD should stay flat in N.
//   BM_SerialBdWalkSecondary  the same number of BDs, half of them in
//                             secondary chains (each main BD heads one of a
//                             single BD, alternately above and below it).
//   BM_FrCreateDeleteHash     one Frame Relay receive channel created and
//                             deleted on a hash-mode device that already has
//                             N = 16, 1 k or 16 k channels: the hash entry's
//                             insert and remove among N, so the time per
//                             cycle should stay flat in N.
// The chain is laid again (and the FIFO emptied through the model) with the
// timer paused; only the walk is measured.
#define ZVI_SOURCE "../bench/bench_serial_channels"
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "layer_2/packet/core/zvi_bd_walk.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "zdrv.h"
#include "zsim.h"
#include "zsim_zmm.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kMaxBds = 4096;

/* An initialised chip with kMaxBds BDs on virtual bus 15 and a ZMM FIFO of
   that bus they go back to. */
class WalkChip {
public:
    WalkChip()
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        const auto bus = zvi::serial::bd_bus(ZVI_SITE, 0);
        if (!bus)
            return;
        bus_ = *bus;
        const uintptr_t bds = ZVI_host_malloc(0, ZVI_VBUS_FBP, kMaxBds * 16, 16);
        if (bds == 0)
            return;
        first_ = static_cast<ZV_U32>(bds - bus_.host);
        for (ZV_U32 f = 15; f > 0 && fifo_ == 0; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), bus_.zmm, f) &&
                ZVI_ZmmFifoAllocate(0, bus_.zmm, f, 0, 0, 0, 0xFFFF, 7, 0) == ZV_OK)
                fifo_ = f;
        ok_ = fifo_ != 0;
    }
    ~WalkChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    const zvi::serial::BdBus &bus() const { return bus_; }
    ZV_U32 first() const { return first_; }
    ZV_U32 fifo() const { return fifo_; }

    /* BDs 0 .. n - 1 (n even for secondary), each busy, the main chain
       starting at BD 0. Plain: one main chain. Secondary: BDs in pairs
       {2p, 2p + 1}; one of each pair is in the main chain and heads a
       secondary chain of the other: BD 2p heads with BD 2p + 1 above it for
       even p, BD 2p + 1 heads with BD 2p below it for odd p. */
    void lay(ZV_U32 n, bool secondary)
    {
        using namespace zvi::fbp;
        const auto at = [&](ZV_U32 i) { return first_ + 16 * i; };
        for (ZV_U32 i = 0; i < n; i++) {
            const uintptr_t bd = bus_.at(at(i));
            Link::store(bd, i + 1 < n ? at(i + 1) : 0);
            Info::store(bd, Info::pack(Info::busy(1), Info::fifo(fifo_), Info::length(64)));
            Pair::store(bd, 0);
        }
        if (!secondary)
            return;
        for (ZV_U32 p = 0; 2 * p + 1 < n; p++) {
            const bool below = p % 2 == 1;
            const ZV_U32 head = below ? 2 * p + 1 : 2 * p, side = below ? 2 * p : 2 * p + 1;
            const ZV_U32 next_pair = 2 * (p + 1) + 1 < n ? ((p + 1) % 2 == 1 ? 2 * p + 3 : 2 * p + 2) : 0;
            const uintptr_t h = bus_.at(at(head));
            Link::store(h, next_pair ? at(next_pair) : 0);
            Info::store(h, Info::pack(Info::busy(1), Info::matrix_first(1), Info::fifo(fifo_), Info::length(64)));
            Pair::store(h, Pair::pack(Pair::distance(1), Pair::below(below ? 1 : 0)));
            Link::store(bus_.at(at(side)), 0);
        }
    }
    /* Takes the n BDs back off the FIFO, the way the chip's engines would. */
    void drain(ZV_U32 n)
    {
        zsim::Zmm &zmm = zsim::Chip::instance().block<zsim::Zmm>();
        std::uint32_t e = 0;
        for (ZV_U32 i = 0; i < n; i++)
            (void)zmm.take(bus_.zmm, fifo_, e);
        zsim::Chip::instance().clear_writes();
    }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    zvi::serial::BdBus bus_{};
    ZV_U32 first_ = 0;
    ZV_U32 fifo_ = 0;
    bool ok_ = false;
};

void walk(benchmark::State &state, bool secondary)
{
    WalkChip chip;
    if (!chip.ok()) {
        state.SkipWithError("chip set-up failed");
        return;
    }
    const auto n = static_cast<ZV_U32>(state.range(0));
    const zvi::serial::BdWalk how{true, chip.fifo(), false};
    benchbus::Scope bus(state);
    for (auto _ : state) {
        bus.pause();
        state.PauseTiming();
        chip.lay(n, secondary);
        state.ResumeTiming();
        bus.resume();
        if (zvi::serial::bd_walk(ZVI_SITE, chip.bus(), chip.first(), how) != ZV_OK) {
            state.SkipWithError("walk failed");
            break;
        }
        bus.pause();
        state.PauseTiming();
        chip.drain(n);
        state.ResumeTiming();
        bus.resume();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.counters["time_per_bd"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SerialBdWalk(benchmark::State &state) { walk(state, false); }
void BM_SerialBdWalkSecondary(benchmark::State &state) { walk(state, true); }
BENCHMARK(BM_SerialBdWalk)->RangeMultiplier(4)->Range(1, kMaxBds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerialBdWalkSecondary)->RangeMultiplier(4)->Range(2, kMaxBds)->Unit(benchmark::kMicrosecond);

/* A chip with port group 9 laid out for `channels` Frame Relay receive
   channels looked up by hash, and one hash-mode Frame Relay device (a
   device record in a free entry, as a Frame Relay device create leaves
   it) whose receive queue node is an interworking node: its channels
   are interworking channels without a descriptor ring. */
class FrChip {
public:
    static constexpr ZV_U32 kGroup = 9, kEntry = 1300;

    explicit FrChip(ZV_U32 channels)
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        ZV_pool_buffer_data iw{64, 64, 1024, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        ZV_qnode_iwq iq{1, 64, pool};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &iq);
        if (ZV_ERROR_P(pool) || ZV_ERROR_P(qnode_) || ZV_SysCommit() != ZV_OK)
            return;
        auto c = zvi::ChipContext::of(0);
        if (!c.find<zvi::slot::IwGapSize>())
            c.entry(ZVI_RES_IW_GAP_SIZE).object = &gap_;
        /* The group's receive records and tables, laid out again for the
           channels (the commit sized them by the context's limits). */
        ZVI_channel_block &rx = c.block().rx_channels;
        saved_ = rx;
        slots_.assign(channels, ZVI_channel_slot{});
        rx.slots = slots_.data();
        rx.count = channels;
        for (ZVI_channel_group &g : rx.group)
            g = ZVI_channel_group{};
        rx.group[kGroup] = ZVI_channel_group{0, 1, channels, 0, 0};
        if (ZVI_ChannelGroupInit(&rx, kGroup) != ZV_OK)
            return;
        ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[kGroup];
        g.rx_phys = 1;
        g.rx_channels = channels;
        g.tx_channels = 0;
        if (ZVI_PacketConfigureHash(0, kGroup) != ZV_OK || ZVI_FrameRelayCommit(0, kGroup) != ZV_OK)
            return;
        const ZVI_serial_group &t = zvi::find<zvi::slot::PacketGlobal>(0)->serial[kGroup];
        /* The device. */
        device_.rx_channel = device_.tx_channel = ZVI_SERIAL_NO_CHANNEL;
        ZVI_device_record &d = device_.head;
        d.type = ZVI_DEV_FR;
        d.flow_mode = 1;
        d.port = zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_TDM, 0, 4);
        d.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, kGroup, 0, kEntry);
        device_.rx_qnode = qnode_;
        device_.rx_max_sdu = 1024;
        device_.lookup_mode = ZVI_FR_LOOKUP_HASH;
        device_.lookup_size = static_cast<ZV_U16>(t.dlci_mask);
        device_.lookup_host = t.dlci_hash.host;
        device_.lookup_bus = t.dlci_hash.bus;
        if (c.entry(kEntry).object)
            return;
        c.entry(kEntry).object = &d;
        c.entry(kEntry).state = ZVI_DEVICE_STATE_NEW;
        placed_ = true;
        ok_ = ZVI_FrameRelayCreateRgpt(&d, &g, channels - 1) == ZV_OK;
    }
    ~FrChip()
    {
        if (auto c = zvi::ChipContext::of(0)) {
            if (placed_) {
                c.entry(kEntry).object = nullptr;
                c.entry(kEntry).state = 0;
            }
            if (!slots_.empty())
                c.block().rx_channels = saved_;
            if (c.entry(ZVI_RES_IW_GAP_SIZE).object == &gap_)
                c.entry(ZVI_RES_IW_GAP_SIZE).object = nullptr;
        }
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }

    /* A receive channel of `dlci`; an error status when refused. */
    ZV_handle create(ZV_U32 dlci)
    {
        ZV_ch_fr cfg{};
        cfg.iwmode = 1;
        cfg.dlci = dlci;
        return ZV_ChannelCreate(7, device_.head.handle, qnode_, 0, ZVI_CH_FR, &cfg);
    }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZVI_iw_gap_size gap_{64, 32, 256};
    std::vector<ZVI_channel_slot> slots_;
    ZVI_channel_block saved_{};
    ZVI_serial_device device_{};
    ZV_handle qnode_ = 0;
    bool placed_ = false;
    bool ok_ = false;
};

void BM_FrCreateDeleteHash(benchmark::State &state)
{
    const auto n = static_cast<ZV_U32>(state.range(0));
    /* n channels and the cycled one, beside the group's fixed first record
       and its free list's sentinel (the last, whose RCPT entry the
       device's RGPT entry takes) */
    FrChip chip(n + 3);
    if (!chip.ok()) {
        state.SkipWithError("chip set-up failed");
        return;
    }
    for (ZV_U32 i = 0; i < n; i++)
        if (ZV_ERROR_P(chip.create(100 + i))) {
            state.SkipWithError("the resident channels were refused");
            return;
        }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_handle ch = chip.create(99);
        if (ZV_ERROR_P(ch) || ZV_ChannelDelete(ch) != ZV_OK) {
            state.SkipWithError("create or delete failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FrCreateDeleteHash)->Arg(16)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

} // namespace
