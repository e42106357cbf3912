// The jitter buffer of a PWE3 transmit channel on the simulated chip: the
// ring built and given back with the channel (create and delete), and a
// ring resized to half and back, at 1, 64 and 1024 descriptors. Both are
// linear in the descriptors and take no host memory per descriptor. The
// channel's QAT entry, which a resize rewrites, comes from a host table
// served in the pseudowire row's place.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

constexpr ZV_U32 kPort = 5;
constexpr ZV_handle kPortHandle = 0x0C200000u | kPort;
// Port 5 gives device entry 5 + 1287 = 1292, so the handle is 0x1160050C. The set-up compares the
// handles the driver returns with this one and kPortHandle, so kPort and both bases must agree
// with the driver's handle layout.
constexpr ZV_handle kDevice = 0x11600000u | (kPort + 1287);

alignas(8) ZV_U8 g_qat[32 * 1024];

// Item 2 alone is served; another item gets an error and leaves *value unset. The index wraps at
// 1024 to stay inside g_qat: index 1025 gives byte offset 32, the same entry as index 1.
ZV_status bench_qat(ZV_U32, ZV_U32, ZV_U32 item, ZV_U32 index, uintptr_t *value)
{
    if (item != 2)
        return ZV_ERR_ZDRV;
    *value = reinterpret_cast<uintptr_t>(g_qat + 32 * (index % 1024));
    return ZV_OK;
}

// The constructor returns at the first step that fails and leaves ok_ false, so a caller must test
// ok() before create(). The destructor runs in either case and undoes whatever was brought up.
class Pwe3Chip {
public:
    Pwe3Chip()
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        iw_ = bench_iw_base();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, reinterpret_cast<unsigned char *>(&iw_));
        for (unsigned v : {6u, 7u, 37u})
            ctx.bus_bank[v] = ZV_bus_bank{2, 0};
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        ZV_port_tdm port{};
        port.slotgroups = groups_;
        port.trans_limits.tx[0] = port.trans_limits.rx[0] = 2;
        port.iw_bkgnd = 1;
        if (ZV_PortCreate(0, kPort, &port) != kPortHandle)
            return;
        ZV_pool_buffer_data buffers{1100, 64, 256, 0, 2, 0};
        ZV_pool_ring_data rings{2, 1024, 0, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &buffers);
        const ZV_handle ring = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        ZV_qnode_hostq q{pool, ring, 1};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &q);
        if (ZV_ERROR_P(pool) || ZV_ERROR_P(ring) || ZV_ERROR_P(qnode_))
            return;
        ZV_device_tdm_trans_ces ext{};
        ext.tx_bus = ext.rx_bus = 1, ext.tx_global_bus = ext.rx_second_bus = 2, ext.rx_option_byte = 1;
        ZV_device_tdm_trans d{};
        d.n_ranges = 1, d.ranges = ranges_, d.mode = 19, d.rx_cas_frames = 16, d.extension = &ext;
        if (ZV_DeviceCreate(kPortHandle, 0, 2, &d) != kDevice || ZV_SysCommit() != ZV_OK)
            return;
        // The module's row is copied whole and one service replaced, so its other entries stay as
        // they were. The override is given the address of row_, which therefore has to live as
        // long as cesop_.
        row_ = *ZVI_Module(ZVI_MODULE_PWE3);
        row_.services.iw_cesop_pwe3_table = bench_qat;
        cesop_ = std::make_unique<zvi::ModuleOverride>(ZVI_MODULE_PWE3, &row_);
        ok_ = true;
    }
    ~Pwe3Chip()
    {
        // The override goes first, while row_ and the driver are both still there. After a failed
        // set-up the pointer is empty and the reset does nothing.
        cesop_.reset();
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    // Returns the driver's handle or its error value unchanged; the payload is set only for a good
    // handle, since an error value holds no index into the channel slots.
    ZV_handle create(ZV_U32 jitter)
    {
        ZV_ch_trans_pwe3 c{};
        c.num_slots = 1, c.slots = &slot_, c.jitter_buffer_size = jitter;
        const ZV_handle h = ZV_ChannelCreate(1, kDevice, qnode_, 1, ZVI_CH_PWE3_TRANS, &c);
        if (!ZV_ERROR_P(h)) {
            /* the payload the CESoP aggregation gives it, which the QAT entry carries */
            const ZVI_channel_block &b = zvi::ChipContext::of(0).block().tx_channels;
            ZVI_TransPwe3TxChannelSetPayload(&b.slots[zvi::handle_index(h)].record, 32, 0);
        }
        return h;
    }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_iw_global iw_{};
    ZV_tdm_slotgroup groups_[2] = {{4, 8}, {0, 0}};
    ZV_tdm_slot_range ranges_[1] = {{0, 31}};
    ZV_U32 slot_ = 1;
    ZV_handle qnode_ = 0;
    ZVI_module_ops row_{};
    std::unique_ptr<zvi::ModuleOverride> cesop_;
    bool ok_ = false;
};

// The chip is brought up once, outside the timed loop. An item is one descriptor, so a cycle at n
// = 64 counts as 64 items and the item rate can be compared across sizes.
void BM_Pwe3RingBuildAndDelete(benchmark::State &state)
{
    const auto n = static_cast<ZV_U32>(state.range(0));
    Pwe3Chip chip;
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    // Declared after the chip, so it is destroyed before the chip's teardown begins.
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_handle h = chip.create(n);
        // The delete is tried only on a good handle, and it must succeed before the next cycle
        // creates the channel again on the same device.
        if (ZV_ERROR_P(h) || ZV_ChannelDelete(h) != ZV_OK) {
            state.SkipWithError("create or delete failed");
            return;
        }
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}
// The times of the three sizes are fitted to a line in n, the value given to SetComplexityN.
BENCHMARK(BM_Pwe3RingBuildAndDelete)->Arg(1)->Arg(64)->Arg(1024)->Complexity(benchmark::oN);

void BM_Pwe3RingResize(benchmark::State &state)
{
    const auto n = static_cast<ZV_U32>(state.range(0));
    Pwe3Chip chip;
    // A failed bring-up is turned into an error handle, so one check covers both it and a failed
    // create.
    const ZV_handle h = chip.ok() ? chip.create(n) : static_cast<ZV_handle>(ZV_ERR_ZDRV);
    if (ZV_ERROR_P(h)) {
        state.SkipWithError("bring-up failed");
        return;
    }
    ZV_ch_trans_pwe3 c{};
    benchbus::Scope bus(state);
    for (auto _ : state)
        for (ZV_U32 size : {n > 1 ? n / 2 : 1u, n}) {
            c.jitter_buffer_size = size;
            if (ZV_ChannelModify(h, ZV_TRANS_PWE3_MODIFY_JITTER, &c) != ZV_OK) {
                state.SkipWithError("resize failed");
                return;
            }
        }
    state.SetComplexityN(n);
    // A pair of resizes counts as n items, the descriptors of the full ring.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Pwe3RingResize)->Arg(1)->Arg(64)->Arg(1024)->Complexity(benchmark::oN);

} // namespace
