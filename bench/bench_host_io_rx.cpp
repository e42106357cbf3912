// Host receive on the simulated chip, through the public calls (registry lock
// included):
//   - one frame of 1, 3 or 8 buffers over an indirect ring of 64 ... 4,096
//     descriptors: the model fills the descriptors (descriptor words only),
//     ZV_HostReceive takes the frame, ZV_PoolFree gives every buffer back;
//   - one interworking frame of 1 or 3 buffers (a matrix pair) on an
//     interworking host channel whose descriptors come from a FIFO of 1,024
//     or 65,536 descriptors.
// Printed per frame as bench_host_frame.h takes them, as for the sends: the
// driver's share (the receive and its buffers' frees, the model's time inside
// them left out), the model's share (its delivery), allocations of each, lock
// rounds, descriptor words, doorbells. Flat in ring and FIFO size, linear in
// buffers, no host allocation on either side.
#define ZVI_SOURCE "../bench/bench_host_io_rx"
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_allocations.h"
#include "bench_bus_counts.h"
#include "bench_cycles.h"
#include "bench_host_frame.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/zvi_capability.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_driver.h"
#include "core/zvi_handle.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv.h"
#include "zdrv_host_rx.h"
#include "zsim.h"
#include "zsim_host_io_rx.h"
#include "zsim_zmm.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kBuffer = 2048;  /* ring buffers */
constexpr ZV_U32 kIwBuffer = 128; /* interworking buffers (the FIFO of 65,536 holds one each) */

/* A driver on the simulated chip in the committed state, with a pool block of
   four slots, its own receive and transmit channel records, and the model. */
/* The timed loop of a receive benchmark: the model delivers a frame (its
   time kept apart), the driver receives it into `offered` segments and gives
   each buffer back; a frame not received whole in `buffers` buffers marks
   the run. */
template <typename Deliver>
void receive_frames(benchmark::State &state, Deliver deliver, ZV_handle channel, ZV_U32 type, ZV_U16 offered,
                    unsigned buffers)
{
    std::vector<ZV_data_segment> segments(offered);
    for (std::size_t i = 0; i + 1 < segments.size(); i++)
        segments[i].next = &segments[i + 1];
    ZV_data_unit du{};
    benchframe::Frames fig;
    bool failed = false;
    for (auto _ : state) {
        const bool delivered = fig.model(deliver);
        ZV_status s = ZV_OK;
        fig.driver([&] {
            du.type = type;
            du.segment = segments.data();
            du.segments = offered;
            s = ZV_HostReceive(channel, &du);
            for (ZV_U32 k = 0; k < du.used; k++)
                ZV_PoolFree(segments[k].pool, segments[k].data);
        });
        fig.frame();
        failed |= !delivered || s != ZV_OK || du.used != buffers;
    }
    fig.report(state);
    if (failed)
        state.SkipWithError("a frame was not received whole");
}

class Rig {
public:
    Rig()
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
        if (ZV_DriverInit() != ZV_OK)
            return;
        std::array<ZV_bus_bank, ZV_VIRTUAL_BUSES> table{};
        for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
            table[v] = ZV_bus_bank{static_cast<ZV_U8>(v < 4 ? v : 1), 0};
        if (ZVI_MemoryVirtualBusesSet(ZVI_MemoryMapGet(0), table.data()) != ZV_OK)
            return;
        /* The capabilities and FIFO manager a system init would make: the
           interworking benchmark allocates its pool FIFO through them. */
        if (ZVI_CapabilityCreate(0) != ZV_OK || ZVI_CapabilityPlatform(0) != ZV_OK ||
            ZVI_CapabilityHwDevice(0) != ZV_OK || ZVI_FifoInitialize(0) != ZV_OK)
            return;
        ZVI_registry &reg = *ZVI_RegistryGlobalLockGet();
        reg.chips[0].pools.max = 4;
        if (ZVI_PoolBlockInitialize(&reg.chips[0].pools) != ZV_OK)
            return;
        reg.resources[0].chip_state |= 1;
        for (ZVI_channel_block *b : {&reg.chips[0].rx_channels, &reg.chips[0].tx_channels}) {
            *b = ZVI_channel_block{};
            b->count = 4;
        }
        reg.chips[0].rx_channels.slots = rx_.data();
        reg.chips[0].tx_channels.slots = tx_.data();
        model_ = std::make_unique<zsim::HostIoRx>(zsim::Chip::instance());
        ok_ = true;
    }
    ~Rig()
    {
        ZVI_registry &reg = *ZVI_RegistryGlobalLockGet();
        reg.chips[0].rx_channels = ZVI_channel_block{};
        reg.chips[0].tx_channels = ZVI_channel_block{};
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    void commit() { ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT); }
    bool ok() const { return ok_; }
    zsim::HostIoRx &model() { return *model_; }
    ZVI_channel_record &rx(ZV_U32 i) { return rx_[i].record; }
    ZVI_channel_record &tx(ZV_U32 i) { return tx_[i].record; }

    /* The memory bus on which `address` shows the words at `host`. */
    static unsigned bus_of(uintptr_t host, ZV_U32 address)
    {
        zsim::Chip &chip = zsim::Chip::instance();
        for (unsigned b = 0; b < 4; b++)
            try {
                if (chip.mem32(b, address) == zvl_be_load32(host) &&
                    chip.mem32(b, address + 12) == zvl_be_load32(host + 12))
                    return b;
            } catch (...) {
            }
        return 0;
    }

private:
    bool ok_ = false;
    std::array<ZVI_channel_slot, 4> rx_{}, tx_{};
    std::unique_ptr<zsim::HostIoRx> model_;
};

/* A frame of `buffers` buffers over a ring of `size`. */
void BM_RingReceive(benchmark::State &state)
{
    const ZV_U32 buffers = static_cast<ZV_U32>(state.range(0));
    const ZV_U32 size = static_cast<ZV_U32>(state.range(1));
    Rig rig;
    ZV_handle ring_pool = 0, buffer_pool = 0;
    ZVI_ind_ring ring{};
    ZV_U32 block = 0;
    if (rig.ok()) {
        const ZV_pool_ring_data r{1, static_cast<ZV_U16>(size), 1, 0};
        const ZV_pool_buffer_data b{size + 16, 0, kBuffer, 0, 3, 0};
        ring_pool = ZV_PoolCreate(0, ZV_POOL_RING_16, &r);
        buffer_pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
    }
    if (!rig.ok() || ZV_ERROR_P(ring_pool) || ZV_ERROR_P(buffer_pool) ||
        ZVI_IndRingCreate(&ring, ZVI_RING_RX, ZVI_PoolSlotGet(ring_pool), ZVI_PoolSlotGet(buffer_pool), buffer_pool,
                          ZVI_BD_RING_FLAG, 0, 0, &block) != ZV_OK) {
        state.SkipWithError("set-up failed");
        return;
    }
    rig.commit();
    ring.rx->buffer_size = kBuffer;
    ZVI_channel_record &record = rig.rx(1);
    record.state = ZVI_CH_STATE_EXISTS;
    record.host_io.ring = reinterpret_cast<uintptr_t>(ring.rx);
    const ZV_handle channel = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_AAL5, 0, 1);
    record.handle = channel; /* the handle a created channel's record keeps */
    const unsigned id = rig.model().add_ring(Rig::bus_of(ring.rx->descriptors, block), block, size, kBuffer);
    const unsigned bytes = (buffers - 1) * kBuffer + 100;
    receive_frames(state, [&] { return rig.model().deliver(id, bytes); }, channel, ZV_DATA_TYPE_AAL5, 8, buffers);
    ZVI_IndRingDelete(&ring, ZVI_RING_RX);
}
BENCHMARK(BM_RingReceive)
    ->ArgNames({"buffers", "ring"})
    ->ArgsProduct({{1, 3, 8}, {64, 256, 1024, 4096}});

/* An interworking frame of `buffers` buffers (3: a matrix pair and a link)
   on a host channel fed from a FIFO of `fifo_size` descriptors. */
void BM_IwChainReceive(benchmark::State &state)
{
    const ZV_U32 buffers = static_cast<ZV_U32>(state.range(0));
    const ZV_U32 fifo_size = static_cast<ZV_U32>(state.range(1));
    Rig rig;
    ZV_handle pool = 0;
    if (rig.ok()) {
        const ZV_pool_buffer_data b{fifo_size + 64, 0, kIwBuffer, 0, 3, 0};
        pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
    }
    if (!rig.ok() || ZV_ERROR_P(pool)) {
        state.SkipWithError("set-up failed");
        return;
    }
    ZVI_npool *slot = ZVI_PoolSlotGet(pool);
    ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
    /* The queue node over the pool, registered with the FIFO. */
    static ZVI_qnode_record qnode{};
    qnode = ZVI_qnode_record{};
    qnode.in_use = ZVI_QNODE_IN_USE;
    qnode.kind = ZVI_QNODE_KIND_IW;
    qnode.pool = slot;
    const ZV_U32 fifo = 5;
    const uintptr_t descriptors = ZVI_host_malloc(0, ZVI_VBUS_FBP, (fifo_size + 1) * 16, 16);
    const uintptr_t waiting = ZVI_host_malloc(0, ZVI_VBUS_IW_WAITING, 32, 32);
    if (descriptors == 0 || waiting == 0 ||
        ZVI_ZmmFifoAllocate(0, zmm, fifo, 0, 0, 0, fifo_size + 1, ZVI_FIFO_OWNER_QNODE,
                            reinterpret_cast<uintptr_t>(&qnode)) != ZV_OK) {
        state.SkipWithError("FIFO set-up failed");
        return;
    }
    using namespace zvi::fbp;
    for (ZV_U32 i = 0; i <= fifo_size; i++) {
        const uintptr_t bd = descriptors + 16 * i;
        Link::store(bd, 0);
        Buffer::store(bd, ZVI_NpoolAlloc(slot));
        Info::store(bd, Info::pack(Info::fifo(fifo), Info::bus(slot->bus)));
        Pair::store(bd, 0);
        if (i > 0 && ZVI_ZmmFifoPut(0, zmm, fifo, static_cast<ZV_U32>(bd - base), bd, 1) != ZV_OK) {
            state.SkipWithError("FIFO fill failed");
            return;
        }
    }
    /* The interworking records a receive looks the frame's flow aggregation
       up in (this rig makes no interworking init): a global record and one
       table of a few aggregations, taken back before the rig's release. */
    constexpr ZV_U32 kAggs = 4;
    static ZVI_iw_global_record global;
    static std::array<ZVI_iw_flow_agg_entry, kAggs + ZVI_FLOW_AGG_RESERVED> aggs;
    static std::array<ZVI_flow_agg_pool, ZVI_FLOW_AGG_POOLS> pools;
    global = ZVI_iw_global_record{};
    global.iw_max.max_aggs = kAggs;
    aggs.fill(ZVI_iw_flow_agg_entry{});
    pools.fill(ZVI_flow_agg_pool{});
    pools[0].entries = aggs.data();
    pools[0].initialised = 1;
    ZVI_registry_chip *chip = ZVI_RegistryChipBlockGet(0);
    if (!chip || zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, &global) != ZV_OK) {
        state.SkipWithError("interworking records");
        return;
    }
    chip->fiwt = pools.data();
    struct Taken {
        ZVI_registry_chip *chip;
        ~Taken()
        {
            chip->fiwt = nullptr;
            (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, nullptr);
        }
    } taken{chip};
    rig.commit();
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
    if (groups) {
        /* The waiting counts are the IW host group's queue address table,
           which the interworking commit lays out (this rig makes none). */
        ZVI_port_group &g = groups[ZVI_PORT_GROUP_IW_HOST];
        g.qat = waiting;
        g.qat_bus = ZVI_get_zelbus_from_host(0, ZVI_VBUS_IW_WAITING, waiting);
        if (g.tx_channels == 0)
            g.tx_channels = 1;
    }
    ZVI_channel_record &record = rig.tx(0);
    record.state = ZVI_CH_STATE_EXISTS;
    record.host_io.ring = descriptors; /* descriptor 0: the anchor */
    const ZV_handle channel = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_IW_HOST, 0, 0);
    record.handle = channel;
    const unsigned chain = rig.model().add_chain(zmm, static_cast<ZV_U32>(descriptors - base),
                                                 ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_IW_WAITING),
                                                 ZVI_get_zelbus_from_host(0, ZVI_VBUS_IW_WAITING, waiting), 1, 0);
    zsim::HostIoRx::IwFrame frame{};
    frame.fifo = fifo;
    frame.segments.assign(buffers, 100);
    frame.matrix = buffers > 1;
    receive_frames(state, [&] { return rig.model().chain(chain, frame); }, channel, ZV_DATA_TYPE_IW, 4, buffers);
}
BENCHMARK(BM_IwChainReceive)->ArgNames({"buffers", "fifo"})->ArgsProduct({{1, 3}, {1024, 65536}});

} // namespace
