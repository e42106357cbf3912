// The per-frame steps of PTP on a committed chip with the PTP module (an
// external timestamp logic) and one port:
//
// BM_PtpDataReturnAdjust: the timestamp of a returned loopback frame read
// from the frame, decoded and corrected by the port's offset, over 1 k, 64 k
// and 1 M frames whose timestamps differ (each correction borrows a second).
// The step allocates nothing and reads the frame, the port entry and its
// registry slot: the time per frame should stay flat.
//
// BM_PtpTxAdjust: the transmit words and the 12-byte in-band command of a
// frame sent on the port, over the same frame counts; the loopback channel's
// queue-address lookup is the step's largest part. Flat per frame as well.
//
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's work plus the simulated memory accesses.
#define ZVI_SOURCE "../bench/bench_ptp"
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_module_records.h"
#include "core/zvi_capability.h"
#include "core/zvi_channel.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_ptp.h"
#include "zsim.h"

namespace {

constexpr ZV_U32 kDeviceEntry = 1301, kEnetGroup = 10, kHostGroup = 17, kFeature = 192;
constexpr ZV_U32 kFrameBytes = 128, kOffset = 64;

/* The chip, the module, one domain and one port (loopback host channel with
   a queue-address entry, receive channel with an RCPT entry). */
class PtpChip {
public:
    PtpChip()
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        iw_ = bench_iw_base();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        ctx.iw_data = &iw_;
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g); r && r->feature_bitmap)
                r->feature_bitmap[kFeature / 32] |= 1u << (kFeature % 32);
        (void)ZVI_CapabilitySet(0, ZVI_CAP_PTP, 0);
        ZV_ptp_system s{4, {0x10000000, 0x100, 0x40, 2, 1, ZV_PTP_NON_CONSEC_MULTIPLE_READS, 2}};
        if (ZV_ModuleInit(0, ZVI_PtpModuleInit, &s) != ZV_OK || ZV_SysCommit() != ZV_OK)
            return;
        ZV_ptp_clock_domain d{ZV_PTP_CLOCK_DCO, 0, 125000000, 8000, 0, 0, 0, 0, 125000000};
        const ZV_handle domain = ZV_PtpClockDomainCreate(0, &d);
        ok_ = !ZV_ERROR_P(domain) && plant() && make_port(domain);
    }
    ~PtpChip()
    {
        if (auto c = zvi::ChipContext::of(0))
            c.entry(kDeviceEntry).object = nullptr;
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZV_handle port() const { return port_; }
    const ZVI_ptp_ops &ops() const { return *zvi::find<zvi::slot::Ptp>(0); }

private:
    bool plant()
    {
        auto c = zvi::ChipContext::of(0);
        ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
        const ZV_U32 host = c.block().tx_channels.group[kHostGroup].base;
        ZVI_channel_record *loop = zvi::find<zvi::slot::TxChannel>(0, host);
        ZVI_channel_record *rx = zvi::find<zvi::slot::RxChannel>(0, 0);
        if (!groups || !loop || !rx || c.entry(kDeviceEntry).object)
            return false;
        enet_.head.type = ZVI_DEV_ENET;
        c.entry(kDeviceEntry).object = &enet_;
        c.entry(kDeviceEntry).state |= 1u;
        const ZV_handle device = zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, kDeviceEntry);
        loop->state = ZVI_CH_STATE_EXISTS | kHostGroup << ZVI_CH_STATE_GROUP_SHIFT;
        loop_ = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_IW_HOST, 0, host);
        if (groups[kHostGroup].qat == 0)
            groups[kHostGroup].qat = ZVI_host_malloc(0, 23, 64, 32);
        rx->state = ZVI_CH_STATE_EXISTS | kEnetGroup << ZVI_CH_STATE_GROUP_SHIFT;
        rx->device = device;
        rx_ = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_ENET, 0, 0);
        groups[kEnetGroup].l2pi_rcpt = {1, reinterpret_cast<uintptr_t>(rcpt_.data()), 1};
        return groups[kHostGroup].qat != 0;
    }
    bool make_port(ZV_handle domain)
    {
        ZV_ptp_port p{ZV_PTP_MASTER, 0, domain, 0, loop_, loop_, rx_, 100, 200};
        port_ = ZV_PtpPortCreate(0, &p);
        return !ZV_ERROR_P(port_);
    }

    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_iw_global iw_{};
    ZVI_enet_device_record enet_{};
    alignas(4) std::array<ZV_U8, ZVI_L2PI_RCPT_BYTES> rcpt_{};
    ZV_handle loop_ = 0, rx_ = 0, port_ = 0;
    bool ok_ = false;
};

/* One frame of kFrameBytes in host memory. */
struct Frame {
    alignas(4) std::array<ZV_U8, kFrameBytes> bytes{};
    ZV_data_segment seg{};
    ZV_data_unit du{};
    Frame()
    {
        seg.size = kFrameBytes;
        seg.data = bytes.data();
        du.segment = &seg;
        du.segments = du.used = 1;
        du.size = kFrameBytes;
    }
};

void BM_PtpDataReturnAdjust(benchmark::State &state)
{
    PtpChip chip;
    if (!chip.ok()) {
        state.SkipWithError("chip up");
        return;
    }
    Frame f;
    ZV_ptp_data_return ts{};
    ZV_iw_data_return ret{};
    ret.ptp = &ts;
    const auto frames = static_cast<ZV_U32>(state.range(0));
    const ZVI_ptp_ops &ops = chip.ops();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        for (ZV_U32 n = 0; n < frames; n++) {
            /* The timestamp sits in the frame's last 10 bytes: n seconds, n % 64 ns. */
            f.bytes[kFrameBytes - 8] = static_cast<ZV_U8>(n >> 24);
            f.bytes[kFrameBytes - 5] = static_cast<ZV_U8>(n);
            f.bytes[kFrameBytes - 1] = static_cast<ZV_U8>(n & 63);
            if (ops.data_return_adjust(0, &ret, 0, &f.du, 0, 0) != ZV_OK) {
                state.SkipWithError("data return");
                return;
            }
        }
        benchmark::DoNotOptimize(ts);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_PtpDataReturnAdjust)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_PtpTxAdjust(benchmark::State &state)
{
    PtpChip chip;
    if (!chip.ok()) {
        state.SkipWithError("chip up");
        return;
    }
    Frame f;
    const auto frames = static_cast<ZV_U32>(state.range(0));
    const ZVI_ptp_ops &ops = chip.ops();
    ZV_U32 a = 0, b = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        for (ZV_U32 n = 0; n < frames; n++) {
            f.du.control = ZV_PTP_DU_TRANSMIT | ZV_PTP_DU_LOOPBACK | kOffset;
            if (ZV_ERROR_P(ops.tx_adjust(chip.port(), &f.du, &a, &b))) {
                state.SkipWithError("transmit adjust");
                return;
            }
        }
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_PtpTxAdjust)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
