// Host send paths on the committed simulated chip, through the public calls
// (registry lock included):
//   - ring: ZV_HostSend of one frame of 1, 3 or 8 segments, the chip sends
//     just that frame, ZV_HostRecover takes its buffers back; rings of 64,
//     256, 1,024 and 4,096 descriptors;
//   - interworking chain: ZV_HostSend of 1 or 3 segments on an interworking
//     host channel over descriptor FIFOs of 1,024 and 65,536 descriptors (the
//     chip takes the frame at the doorbell and frees its descriptors);
//   - device queue: ZV_HostSendDirect of 1 or 3 segments.
// Figures per frame as bench_host_frame.h takes them (the driver's share with
// the model's time left out, the model's share, allocations of each, lock
// rounds, descriptor words, doorbells). Expected flat in ring and FIFO size,
// linear in segments, no host allocation on either side.
#define ZVI_SOURCE "../bench/bench_host_io"
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_context.h"
#include "bench_allocations.h"
#include "bench_cycles.h"
#include "bench_host_frame.h"
#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_host_send.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zdrv.h"
#include "zsim.h"
#include "zsim_host_io.h"
#include "zsim_semaphores.h"
#include "zsim_zmm.h"

namespace {


// Segment sizes stay small enough for the 16-bit total in Unit: 8 segments of 64 bytes give 512.
constexpr ZV_U16 kBufferSize = 64;
constexpr ZV_U16 kHeadroom = 32;
// Must exceed the largest FIFO, since fbp() takes one buffer for each descriptor. With 65,536
// descriptors, 4,464 buffers remain for the frames the benchmark sends.
constexpr ZV_U32 kBuffers = 70000;

/* The interworking transmit block the interworking core will hand over. */
ZVI_iw_tx_block iw_block;
// Ignores the chip number and copies iw_block as it stands at the call, so iw_channel() fills the
// block before it installs this function.
ZV_status iw_tx(ZV_U32, ZVI_iw_tx_block *out)
{
    *out = iw_block;
    return ZV_OK;
}

/* A committed chip with one ring pool of `ring_length`, a buffer pool, a
   transmit channel and an interworking host channel of the bench's own. */
class System {
public:
    // Any failed step returns with ok_ still false. The benchmarks therefore ask ok() before they
    // make a channel, and the destructor still runs.
    explicit System(ZV_U16 ring_length)
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
        // The image and its PC table go into members, so the storage handed to the context
        // outlives this constructor and the driver's release.
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        const ZV_pool_ring_data r{1, ring_length, 3, 0};
        const ZV_pool_buffer_data b{kBuffers, kHeadroom, kBufferSize, 0, 3, 0};
        descriptors_ = ZV_PoolCreate(0, ZV_POOL_RING_16, &r);
        buffers_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
        // A failed ZV_PoolCreate is reported in the handle itself. The commit comes last in the
        // condition, so it is not tried when either pool is missing.
        if (ZV_ERROR_P(descriptors_) || ZV_ERROR_P(buffers_) || ZV_SysCommit() != ZV_OK)
            return;
        auto c = zvi::ChipContext::of(0);
        // Sets the matrix feature's bit in the records that have a bitmap. The word is the number
        // divided by 32 and the bit is the remainder; feature 37, for example, would be bit 5 of
        // word 1.
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *rec = c.find<zvi::slot::Zelhive>(g); rec && rec->feature_bitmap)
                rec->feature_bitmap[ZVI_DPS_FEATURE_MATRIX / 32] |= 1u << (ZVI_DPS_FEATURE_MATRIX % 32);
        // The driver's own channel tables are kept here so that the destructor can put them back
        // before the release.
        saved_tx_ = {c.block().tx_channels.slots, c.block().tx_channels.count};
        saved_rx_ = {c.block().rx_channels.slots, c.block().rx_channels.count};
        // From here the chip has one transmit and one receive slot, both owned by this object.
        // Channel handles made below must therefore use index 0.
        c.block().tx_channels.slots = tx_.data(), c.block().tx_channels.count = 1;
        c.block().rx_channels.slots = rx_.data(), c.block().rx_channels.count = 1;
        saved_q_ = c.block().qnodes;
        // The queue node table becomes the single node_, so a queue node handle of index 0 leads
        // to it. The maximum and the record size change together with the pointer.
        c.block().qnodes.records = &node_, c.block().qnodes.max = 1, c.block().qnodes.record_size = sizeof node_;
        ok_ = true;
    }
    ~System()
    {
        // The host model was built on the chip instance, so it goes before the chip is reset.
        io_.reset();
        // The tables must point at the driver's storage again before ZV_DriverRelease runs, or the
        // release would work on arrays that belong to this object.
        if (auto c = zvi::ChipContext::of(0)) {
            c.block().tx_channels.slots = saved_tx_.first, c.block().tx_channels.count = saved_tx_.second;
            c.block().rx_channels.slots = saved_rx_.first, c.block().rx_channels.count = saved_rx_.second;
            c.block().qnodes = saved_q_;
            // device_ is a member, so the entry would be left pointing at dead storage.
            c.entry(kDeviceEntry).object = nullptr;
        }
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZVI_npool *buffers() const { return ZVI_PoolSlotGet(buffers_); }
    ZV_handle buffer_pool() const { return buffers_; }
    zsim::HostIo &io() { return *io_; }

    /* A transmit HDLC channel on a ring of the ring pool; the chip model
       sends from it. */
    ZV_handle ring_channel(unsigned *ring_id)
    {
        ZVI_ind_ring ring{};
        ZV_U32 block = 0;
        // A transmit ring is made without a buffer pool, as its buffers come from the frames sent.
        if (ZVI_IndRingCreate(&ring, ZVI_RING_TX, ZVI_PoolSlotGet(descriptors_), nullptr, 0, 0, 0, 0, &block) != ZV_OK)
            return 0;
        io_ = std::make_unique<zsim::HostIo>(zsim::Chip::instance());
        unsigned bus = 0, buffer_bus = 0;
        std::uint32_t address = 0, sample = 0;
        io_->locate(ring.tx->descriptors, bus, address);
        // One buffer is borrowed only to learn which bus the pool's buffers are on. The model
        // needs that bus for the ring; the address in sample is not used, and the buffer goes
        // straight back.
        const ZV_U32 probe = ZVI_NpoolAlloc(buffers());
        io_->locate(buffers()->uncached_base + probe, buffer_bus, sample);
        (void)ZVI_NpoolFree(buffers(), probe);
        *ring_id = io_->add_tx_ring(bus, address, ring.tx->size, buffer_bus);
        // The channel is made by filling its record by hand. The handle's index 0 has to match
        // tx_[0], and host.tx.ring ties it to the ring just given to the model.
        ZVI_channel_record &r = tx_[0].record;
        r.state = ZVI_CH_STATE_EXISTS;
        r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_HDLC, 0, 0);
        r.host.tx.ring = ring.tx;
        return r.handle;
    }

    /* A FIFO of virtual bus 15 holding n descriptors with buffers of the pool. */
    bool fbp(ZV_U32 n, ZV_U32 *fifo_out)
    {
        // Fails with false when there is no free FIFO, no memory or a refused put; *fifo_out is
        // written only on success.
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        // Descriptors are passed to the FIFO as offsets from this base, not as host addresses.
        const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
        ZV_U32 fifo = 0;
        // Searches downwards from 15 and stops at the first free FIFO. Zero means none was found,
        // so FIFO 0 is never chosen.
        for (ZV_U32 f = 15; f > 0 && !fifo; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm, f))
                fifo = f;
        // The FIFO gets 16 entries more than the descriptors put in, for example 1,040 for 1,024.
        if (!fifo || ZVI_ZmmFifoAllocate(0, zmm, fifo, 0, 0, 0, n + 16, 7, 0) != ZV_OK)
            return false;
        // Each descriptor takes 16 bytes, so 65,536 of them need 1 MiB.
        const uintptr_t host = ZVI_host_malloc(0, ZVI_VBUS_FBP, n * 16, 16);
        if (!host)
            return false;
        for (ZV_U32 i = 0; i < n; i++) {
            // Descriptor 3, for example, lies 48 bytes after the first.
            const ZV_U32 off = static_cast<ZV_U32>(host + 16 * i - base);
            zvi::fbp::Buffer::store(base + off, ZVI_NpoolAlloc(buffers()));
            // The descriptor carries the number of its own FIFO and the bus of its buffer.
            zvi::fbp::Info::store(base + off, zvi::fbp::Info::pack(zvi::fbp::Info::fifo(fifo),
                                                                   zvi::fbp::Info::bus(buffers()->bus)));
            // The put comes after both words are stored, because a descriptor can be taken as soon
            // as it is in the FIFO.
            if (ZVI_ZmmFifoPut(0, zmm, fifo, off, 0, 0) != ZV_OK)
                return false;
        }
        *fifo_out = fifo;
        return true;
    }

    /* An interworking host channel whose frames the chip takes at the doorbell. */
    ZV_handle iw_channel(ZV_U32 descriptors)
    {
        ZV_U32 fifo = 0;
        if (!fbp(descriptors, &fifo))
            return 0;
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        const ZV_U8 bell_zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_DOORBELL);
        ZV_U32 first = 0, bell = 0;
        // Looks for four free FIFOs in a row. Starting at 60 keeps the last of them, f + 3, at 63
        // or below; first stays 0 when no run is free.
        for (ZV_U32 f = 60; f >= 16 && !first; f--) {
            bool free4 = true;
            for (ZV_U32 k = 0; k < 4; k++)
                free4 = free4 && !ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm, f + k);
            if (free4)
                first = f;
        }
        // The run is allocated before the doorbell FIFO is searched for. If both virtual buses lie
        // on the same memory bus, these four then show as busy and cannot be picked again.
        for (ZV_U32 k = 0; first && k < 4; k++)
            (void)ZVI_ZmmFifoAllocate(0, zmm, first + k, 0, 0, 0, 64, 7, 0);
        for (ZV_U32 f = 63; f >= 16 && !bell; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), bell_zmm, f))
                bell = f;
        // The searches are tested first, so nothing is allocated for a doorbell FIFO of 0.
        if (!first || !bell || ZVI_ZmmFifoAllocate(0, bell_zmm, bell, 0, 0, 0, 64, 7, 0) != ZV_OK)
            return 0;
        const uintptr_t cell = ZVI_host_malloc(0, ZVI_VBUS_DOORBELL, 16, 16);
        // The block names the first FIFO of the run and the doorbell FIFO; the cell is given as an
        // offset from the doorbell bus's base.
        iw_block = ZVI_iw_tx_block{4, static_cast<ZV_U16>(bell), static_cast<ZV_U16>(first),
                                   static_cast<ZV_U32>(cell - ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_DOORBELL))};
        row_.name = "bench iw";
        row_.services.iw_tx_channels = iw_tx;
        // iw_block and row_ are complete before the override makes them reachable by the driver.
        guard_ = std::make_unique<zvi::ModuleOverride>(ZVI_MODULE_BRIDGING, &row_);
        io_ = std::make_unique<zsim::HostIo>(zsim::Chip::instance());
        // The model is attached to the same FIFOs the driver was given in iw_block, so that it
        // sees the driver's doorbells.
        io_->iw_attach(zmm, first, bell_zmm, bell);
        // Cleared first so that no field is left from an earlier use. The node joins the filled
        // FIFO to the pool its buffers came from.
        node_ = ZVI_qnode_record{};
        node_.in_use = ZVI_QNODE_IN_USE;
        node_.kind = ZVI_QNODE_KIND_IW;
        node_.fifo = static_cast<ZV_U8>(fifo);
        node_.pool = buffers();
        // Although the benchmark sends on it, this channel has a receive channel handle, so its
        // record is rx_[0]. Its qnode handle has index 0, which is node_.
        ZVI_channel_record &r = rx_[0].record;
        r.state = ZVI_CH_STATE_EXISTS;
        r.handle = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_IW_HOST, 0, 0);
        r.qnode = zvi::handle_make(ZVI_HANDLE_QNODE, ZVI_QNODE_KIND_IW, 0, 0);
        r.host.iw.tag = 7;
        return r.handle;
    }

    /* An Ethernet device whose hardware queue 0 is an empty FIFO; *queue_fifo
       and *pool_fifo name the FIFOs to drain and refill. */
    ZV_handle device_queue(ZV_U32 descriptors, ZV_handle *qnode, ZV_U32 *pool_fifo, ZV_U32 *queue_fifo)
    {
        // fbp() runs first and allocates its FIFO, so the search below skips it. With 15 and 14
        // both free, the pool takes 15 and the queue 14.
        if (!fbp(descriptors, pool_fifo))
            return 0;
        const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
        ZV_U32 q = 0;
        for (ZV_U32 f = 15; f > 0 && !q; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm, f))
                q = f;
        // The queue has room for every descriptor of the pool at once, with 16 entries to spare.
        if (!q || ZVI_ZmmFifoAllocate(0, zmm, q, 0, 0, 0, descriptors + 16, 7, 0) != ZV_OK)
            return 0;
        *queue_fifo = q;
        device_ = ZVI_device_record{};
        device_.type = 3;
        device_.hw_queue = static_cast<ZV_U16>(q);
        // The driver finds the device through this table entry, so the handle returned below
        // carries the same index.
        zvi::ChipContext::of(0).entry(kDeviceEntry).object = &device_;
        node_ = ZVI_qnode_record{};
        node_.in_use = ZVI_QNODE_IN_USE;
        node_.kind = ZVI_QNODE_KIND_IW;
        node_.fifo = static_cast<ZV_U8>(*pool_fifo);
        node_.pool = buffers();
        *qnode = zvi::handle_make(ZVI_HANDLE_QNODE, ZVI_QNODE_KIND_IW, 0, 0);
        return zvi::handle_make(ZVI_HANDLE_DEVICE, 1, 0, kDeviceEntry);
    }

private:
    // Used three times: to enter the device, to make its handle and to clear the entry in the
    // destructor.
    static constexpr ZV_U32 kDeviceEntry = 1300;
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZV_handle descriptors_ = 0, buffers_ = 0;
    std::array<ZVI_channel_slot, 1> tx_{}, rx_{};
    std::pair<ZVI_channel_slot *, ZV_U32> saved_tx_{}, saved_rx_{};
    ZVI_object_block saved_q_{};
    ZVI_qnode_record node_{};
    ZVI_device_record device_{};
    ZVI_module_ops row_{};
    // Declared after row_, so it is destroyed first and never outlives the table it was given. It
    // still exists while the destructor body releases the driver.
    std::unique_ptr<zvi::ModuleOverride> guard_;
    std::unique_ptr<zsim::HostIo> io_;
    bool ok_ = false;
};

/* One unit of n segments of 64 bytes from the pool. */
struct Unit {
    // du.segment and the next pointers point into seg. A copied Unit would still point into the
    // source's vector, so use it in place.
    ZV_data_unit du{};
    std::vector<ZV_data_segment> seg;
    // With alloc false the data pointers start as null: a recover fills them in, or the benchmark
    // sets them before each send.
    Unit(ZV_U32 n, ZV_U32 type, ZV_handle pool, bool alloc)
    {
        // The vector gets its full size before any address is taken, since later growth could move
        // the segments and break the links.
        seg.resize(n);
        for (ZV_U32 i = 0; i < n; i++) {
            seg[i].size = kBufferSize;
            seg[i].pool = pool;
            seg[i].data = alloc ? ZV_PoolAlloc(pool) : nullptr;
            // The last segment ends the chain with null; with n of 1 that is also the first.
            seg[i].next = i + 1 < n ? &seg[i + 1] : nullptr;
        }
        du.type = type;
        du.segment = seg.data();
        du.segments = static_cast<ZV_U16>(n);
        du.used = static_cast<ZV_U16>(n);
        // The total must fit 16 bits, which holds up to 1,023 segments of 64 bytes.
        du.size = static_cast<ZV_U16>(n * kBufferSize);
    }
};

// Each iteration is a full round trip: the driver queues a frame, the model sends it, and the
// driver takes its buffers back. The ring is thus empty again before the next send, whatever its
// length.
void BM_RingSendRecover(benchmark::State &state)
{
    const auto ring_length = static_cast<ZV_U16>(state.range(0));
    const auto segments = static_cast<ZV_U32>(state.range(1));
    System sys(ring_length);
    unsigned ring = 0;
    const ZV_handle ch = sys.ok() ? sys.ring_channel(&ring) : 0;
    if (!ch) {
        state.SkipWithError("set-up failed");
        return;
    }
    // These buffers are allocated once and sent again in every iteration, which works because the
    // recover has taken them back by then.
    Unit send(segments, ZV_DATA_TYPE_HDLC, sys.buffer_pool(), true);
    Unit back(segments, 0, 0, false);
    benchframe::Frames fig;
    for (auto _ : state) {
        ZV_status s = ZV_OK;
        fig.driver([&] { s = ZV_HostSend(ch, &send.du); });
        const unsigned sent = fig.model([&] { return sys.io().step(ring, 1); });
        // The status is or-ed in, so a failed send is not hidden by a recover that succeeds.
        fig.driver([&] { s |= ZV_HostRecover(ch, &back.du); });
        // The recover must return the whole frame: a 3-segment send has to come back with 3
        // segments used.
        if (s != ZV_OK || sent != 1 || back.du.used != segments) {
            state.SkipWithError("send or recover failed");
            return;
        }
        // Clearing the model's list of sent frames stays outside both timed parts.
        sys.io().clear_sent();
        fig.frame();
    }
    fig.report(state);
}

void BM_IwChainSend(benchmark::State &state)
{
    const auto descriptors = static_cast<ZV_U32>(state.range(0));
    const auto segments = static_cast<ZV_U32>(state.range(1));
    // The ring length has no bearing here, as no ring channel is made.
    System sys(64);
    const ZV_handle ch = sys.ok() ? sys.iw_channel(descriptors) : 0;
    if (!ch) {
        state.SkipWithError("set-up failed");
        return;
    }
    benchframe::Frames fig;
    Unit u(segments, ZV_DATA_TYPE_IW, sys.buffer_pool(), false);
    for (auto _ : state) {
        /* The application's fresh buffers (not timed: a pool call). */
        for (ZV_data_segment &s : u.seg)
            s.data = ZV_PoolAlloc(sys.buffer_pool());
        ZV_status s = ZV_OK;
        fig.driver([&] { s = ZV_HostSend(ch, &u.du); }); /* the doorbell runs inside the model's share */
        // The model must have taken exactly one frame by the time the send returns. This relies on
        // the list being cleared at the end of each iteration; otherwise the second frame would
        // make the size 2.
        if (s != ZV_OK || sys.io().iw_sent().size() != 1) {
            state.SkipWithError("send failed");
            return;
        }
        sys.io().clear_iw_sent();
        fig.frame();
    }
    fig.report(state);
}

void BM_DeviceQueueSend(benchmark::State &state)
{
    const auto segments = static_cast<ZV_U32>(state.range(0));
    System sys(64);
    ZV_handle qnode = 0;
    ZV_U32 pool_fifo = 0, queue_fifo = 0;
    // The pool FIFO is fixed at 1,024 descriptors, so only the number of segments varies.
    const ZV_handle dev = sys.ok() ? sys.device_queue(1024, &qnode, &pool_fifo, &queue_fifo) : 0;
    if (!dev) {
        state.SkipWithError("set-up failed");
        return;
    }
    // The benchmark itself plays the hardware queue, through the simulated FIFO manager of the bus
    // that holds the descriptors.
    zsim::Zmm &zmm = zsim::Chip::instance().block<zsim::Zmm>();
    const unsigned n = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    benchframe::Frames fig;
    Unit u(segments, ZV_DATA_TYPE_IW, sys.buffer_pool(), false);
    for (auto _ : state) {
        for (ZV_data_segment &s : u.seg)
            s.data = ZV_PoolAlloc(sys.buffer_pool());
        ZV_status s = ZV_OK;
        fig.driver([&] { s = ZV_HostSendDirect(dev, 0, qnode, &u.du); });
        if (s != ZV_OK) {
            state.SkipWithError("send failed");
            return;
        }
        /* The hardware queue sends the chain: its descriptors go back (the model's share). */
        fig.model([&] {
            std::uint32_t head = 0;
            // Takes chain heads until the queue is empty, so the next iteration starts with an
            // empty queue and its descriptors back in the pool FIFO. Without this the pool would
            // run dry.
            while (zmm.take(n, queue_fifo, head)) {
                std::uint32_t d = head;
                for (ZV_U32 k = 0; k < segments && d; k++) {
                    // The info word and the next address are read before the descriptor is given
                    // back, as from then on it belongs to the FIFO again.
                    const ZV_U32 info = zvi::fbp::Info::load(base + d);
                    // In a chain of several segments the second descriptor is found by calculation
                    // from the first; later ones follow the link word. With 3 segments the order
                    // is head, calculated address, then that one's link.
                    const ZV_U32 next = k == 0 && segments > 1
                                            ? static_cast<ZV_U32>(ZVI_CalculateSecondBdAddress(base + d, d))
                                            : zvi::fbp::Link::load(base + d);
                    (void)zmm.give(n, pool_fifo, d);
                    // The walk ends at a descriptor with this bit set, at a zero link or after the
                    // frame's number of segments, whichever comes first.
                    d = (info & 0x10000000u) ? 0 : next;
                }
            }
            return true;
        });
        fig.frame();
    }
    fig.report(state);
}

/* The model's steps alone: the chip sends a frame the bench marks ready. */
void BM_ModelRingStep(benchmark::State &state)
{
    const auto segments = static_cast<ZV_U32>(state.range(0));
    // One ring length is enough here, as only the segments vary.
    System sys(256);
    unsigned ring = 0;
    const ZV_handle ch = sys.ok() ? sys.ring_channel(&ring) : 0;
    if (!ch) {
        state.SkipWithError("set-up failed");
        return;
    }
    Unit send(segments, ZV_DATA_TYPE_HDLC, sys.buffer_pool(), true);
    Unit back(segments, 0, 0, false);
    // Counts only what lies between start and stop, apart from the benchmark library's own loop
    // time, which also covers the send and the recover.
    benchcycles::PerOp per;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        if (ZV_HostSend(ch, &send.du) != ZV_OK) {
            state.SkipWithError("send failed");
            return;
        }
        per.start();
        (void)sys.io().step(ring, 1);
        // The recover below is not counted but is needed: the same buffers are sent next time, and
        // the ring's descriptors must be freed.
        per.stop();
        (void)ZV_HostRecover(ch, &back.du);
        sys.io().clear_sent();
        frames++;
    }
    // The counted cost is reported per frame, over the frames that completed the loop.
    per.report(state, static_cast<double>(frames));
}

// Runs each of the four ring lengths with each of the three segment counts, 12 cases in all.
BENCHMARK(BM_RingSendRecover)->ArgsProduct({{64, 256, 1024, 4096}, {1, 3, 8}});
// The second FIFO size sets the lower bound for kBuffers.
BENCHMARK(BM_IwChainSend)->ArgsProduct({{1024, 65536}, {1, 3}});
BENCHMARK(BM_DeviceQueueSend)->Arg(1)->Arg(3);
BENCHMARK(BM_ModelRingStep)->Arg(1)->Arg(3)->Arg(8);

} // namespace
