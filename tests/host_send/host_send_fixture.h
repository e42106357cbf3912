// A committed chip ready for host sends: the pools of HostIoTest, channel
// record arrays of the test's own (installed in the chip's channel blocks for
// the test), device records in free resource entries, data units built from
// pool buffers, descriptor rings the simulated chip transmits from
// (zsim::HostIo), and free-buffer-pool descriptors on ZMM FIFOs of virtual
// bus 15 for the chain senders.
//
//     class MyTest : public HostSendTest {};
//     TEST_F(MyTest, X) {
//         ZVI_host_ring *ring = tx_ring();
//         ZV_handle ch = tx_channel(ZVI_CH_HDLC, ring);
//         Unit u = unit(ZV_DATA_TYPE_HDLC, {100, 200});
//         ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du));
//         io.step();                                   // the chip sends it
//     }
#ifndef HOST_SEND_FIXTURE_H
#define HOST_SEND_FIXTURE_H

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_host_send.h"
#include "core/scheduler/zvi_asu.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "host_io/host_io_fixture.h"
#include "zdrv_host_send.h"
#include "zsim_host_io.h"
#include "zsim_zmm.h"

using zdrv_test::ErrorCapture;

class HostSendTest : public HostIoTest {
protected:
    static constexpr ZV_U32 kChannels = 8;
    static constexpr ZV_U32 kDeviceEntry = 1300; /* a resource entry that holds devices; free in these tests */

    void SetUp() override
    {
        HostIoTest::SetUp();
        ASSERT_TRUE(up(64, 8));
        auto c = zvi::ChipContext::of(0);
        ZVI_channel_block &tx = c.block().tx_channels;
        ZVI_channel_block &rx = c.block().rx_channels;
        saved_tx_ = {tx.slots, tx.count};
        saved_rx_ = {rx.slots, rx.count};
        tx_slots_.assign(kChannels, ZVI_channel_slot{});
        rx_slots_.assign(kChannels, ZVI_channel_slot{});
        tx.slots = tx_slots_.data(), tx.count = kChannels;
        rx.slots = rx_slots_.data(), rx.count = kChannels;
        ZVI_object_block &q = c.block().qnodes;
        saved_qnodes_ = q;
        qnodes_.assign(2, ZVI_qnode_record{});
        q.records = qnodes_.data(), q.max = 2, q.record_size = sizeof(ZVI_qnode_record);
        ASSERT_EQ(nullptr, c.entry(kDeviceEntry).object);
        io = std::make_unique<zsim::HostIo>(chip);
    }

    void TearDown() override
    {
        io.reset();
        if (auto c = zvi::ChipContext::of(0)) {
            c.block().tx_channels.slots = saved_tx_.first, c.block().tx_channels.count = saved_tx_.second;
            c.block().rx_channels.slots = saved_rx_.first, c.block().rx_channels.count = saved_rx_.second;
            c.entry(kDeviceEntry).object = nullptr;
            c.block().qnodes = saved_qnodes_;
            if (gap_installed_)
                c.entry(ZVI_RES_IW_GAP_SIZE).object = saved_gap_;
        }
        for (ZVI_host_ring *r : rings_) {
            ZVI_ind_ring ring{};
            ring.tx = r;
            (void)ZVI_IndRingDelete(&ring, ZVI_RING_TX);
        }
        HostIoTest::TearDown();
    }

    /* ---- rings ---- */

    /* A transmit ring the simulated chip sends from, held until step(). */
    ZVI_host_ring *tx_ring(ZV_U32 control = 0, bool buffer_mode = false)
    {
        ZVI_ind_ring ring{};
        ZV_U32 block = 0;
        EXPECT_EQ(ZV_OK, ZVI_IndRingCreate(&ring, ZVI_RING_TX, descriptors(), nullptr, 0, control, 0, 0, &block));
        if (!ring.tx)
            return nullptr;
        rings_.push_back(ring.tx);
        unsigned bus = 0, buffer_bus = 0;
        std::uint32_t address = 0, sample = 0;
        EXPECT_TRUE(io->locate(ring.tx->descriptors, bus, address));
        const ZV_U32 probe = ZVI_NpoolAlloc(buffers());
        EXPECT_TRUE(io->locate(buffers()->uncached_base + probe, buffer_bus, sample));
        (void)ZVI_NpoolFree(buffers(), probe);
        ring_ids_.push_back(io->add_tx_ring(bus, address, ring.tx->size, buffer_bus, buffer_mode));
        return ring.tx;
    }
    unsigned ring_id(const ZVI_host_ring *r) const
    {
        for (size_t i = 0; i < rings_.size(); i++)
            if (rings_[i] == r)
                return ring_ids_[i];
        return ~0u;
    }

    /* ---- channels and devices ---- */

    ZV_handle tx_channel(ZV_U32 subtype, ZVI_host_ring *ring, ZV_U32 index = 0, ZV_handle device = 0)
    {
        ZVI_channel_record &r = tx_slots_.at(index).record;
        r.state = ZVI_CH_STATE_EXISTS;
        r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, subtype, 0, index);
        r.device = device;
        r.host.tx.ring = ring;
        return r.handle;
    }
    ZVI_channel_record &tx_record(ZV_U32 index = 0) { return tx_slots_.at(index).record; }

    ZV_handle iw_channel(ZV_handle qnode, ZV_U32 tag, ZV_U32 index = 0)
    {
        ZVI_channel_record &r = rx_slots_.at(index).record;
        r.state = ZVI_CH_STATE_EXISTS;
        r.handle = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_IW_HOST, 0, index);
        r.qnode = qnode;
        r.host.iw.tag = (ZV_U16)tag;
        return r.handle;
    }
    ZVI_channel_record &rx_record(ZV_U32 index = 0) { return rx_slots_.at(index).record; }

    /* Queue node `index` (0 or 1) of the test's table: created, of `kind`,
       with the host buffer pool and FIFO `fifo`. */
    ZV_handle qnode(ZV_U32 index, ZV_U16 kind, ZV_U8 fifo)
    {
        ZVI_qnode_record &n = qnodes_.at(index);
        n = ZVI_qnode_record{};
        n.in_use = ZVI_QNODE_IN_USE;
        n.kind = kind;
        n.fifo = fifo;
        n.pool = buffers();
        return zvi::handle_make(ZVI_HANDLE_QNODE, kind, 0, index);
    }
    ZVI_qnode_record &qnode_record(ZV_U32 index) { return qnodes_.at(index); }

    /* A device record in a free resource entry, and its handle. */
    ZV_handle device(ZV_U16 type)
    {
        device_ = ZVI_device_record{};
        device_.type = type;
        zvi::ChipContext::of(0).entry(kDeviceEntry).object = &device_;
        return zvi::handle_make(ZVI_HANDLE_DEVICE, 1, 0, kDeviceEntry);
    }
    /* An ATM device's record (type 0) in the same entry, and its handle. */
    ZV_handle atm_device()
    {
        atm_device_ = ZVI_atm_device_head{};
        atm_device_.device.type = ZVI_DEV_ATM;
        zvi::ChipContext::of(0).entry(kDeviceEntry).object = &atm_device_.device;
        return zvi::handle_make(ZVI_HANDLE_DEVICE, 1, 0, kDeviceEntry);
    }

    /* ---- data units ---- */

    struct Unit {
        ZV_data_unit du{};
        std::vector<ZV_data_segment> seg;
    };
    /* One segment per size, each a fresh pool buffer filled with a pattern
       (byte k of segment i: i * 16 + k), linked in order. */
    Unit unit(ZV_U32 type, std::initializer_list<ZV_U16> sizes, ZV_S16 displacement = 0)
    {
        Unit u;
        u.seg.resize(sizes.size());
        ZV_U32 i = 0, total = 0;
        for (ZV_U16 size : sizes) {
            ZV_data_segment &s = u.seg[i];
            s.size = size;
            s.displacement = displacement;
            s.pool = buffers_;
            s.data = ZV_PoolAlloc(buffers_);
            EXPECT_NE(nullptr, s.data);
            if (s.data)
                for (ZV_U32 k = 0; k < size; k++)
                    static_cast<ZV_U8 *>(s.data)[displacement + k] = static_cast<ZV_U8>(i * 16 + k);
            total += size;
            i++;
        }
        for (ZV_U32 k = 0; k + 1 < u.seg.size(); k++)
            u.seg[k].next = &u.seg[k + 1];
        u.du.type = type;
        u.du.segment = u.seg.empty() ? nullptr : u.seg.data();
        u.du.segments = static_cast<ZV_U16>(u.seg.size());
        u.du.used = static_cast<ZV_U16>(u.seg.size());
        u.du.size = static_cast<ZV_U16>(total);
        return u;
    }
    /* The bytes a unit carries, as the chip should send them. */
    static std::vector<std::uint8_t> bytes_of(const Unit &u)
    {
        std::vector<std::uint8_t> b;
        for (ZV_U32 i = 0; i < u.du.used; i++) {
            const auto *p = static_cast<const std::uint8_t *>(u.seg[i].data) + u.seg[i].displacement;
            b.insert(b.end(), p, p + u.seg[i].size);
        }
        return b;
    }
    /* An empty chain of n segments for recovery. */
    struct Empty {
        ZV_data_unit du{};
        std::vector<ZV_data_segment> seg;
    };
    static Empty empty(ZV_U32 n)
    {
        Empty e;
        e.seg.resize(n);
        for (ZV_U32 k = 0; k + 1 < n; k++)
            e.seg[k].next = &e.seg[k + 1];
        e.du.segment = n ? e.seg.data() : nullptr;
        e.du.segments = static_cast<ZV_U16>(n);
        return e;
    }

    /* ---- firmware features and the interworking gap ---- */

    /* Offers (or withdraws) a firmware feature on every registered engine group. */
    void offer_feature(ZV_U32 feature, bool on)
    {
        auto c = zvi::ChipContext::of(0);
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = c.find<zvi::slot::Zelhive>(g); r && r->feature_bitmap)
                r->feature_bitmap[feature / 32] = on ? r->feature_bitmap[feature / 32] | (1u << (feature % 32))
                                                     : r->feature_bitmap[feature / 32] & ~(1u << (feature % 32));
    }
    void gap(ZV_U16 size, ZV_U16 headroom)
    {
        auto c = zvi::ChipContext::of(0);
        if (!gap_installed_)
            saved_gap_ = c.entry(ZVI_RES_IW_GAP_SIZE).object;
        gap_installed_ = true;
        gap_ = ZVI_iw_gap_size{size, headroom, 0};
        c.entry(ZVI_RES_IW_GAP_SIZE).object = &gap_;
    }

    /* ---- free-buffer-pool descriptors on virtual bus 15 ---- */

    /* A ZMM FIFO of virtual bus 15 no one uses, holding n descriptors, each
       with a buffer of the host buffer pool (word +8: its FIFO and bus). */
    struct FbpFifo {
        ZV_U32 fifo = 0;
        std::vector<ZV_U32> offsets;
    };
    FbpFifo fbp_fifo(ZV_U32 n, ZV_U32 first_free = 15)
    {
        FbpFifo f;
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        fbp_zmm_ = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        fbp_base_ = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
        for (ZV_U32 fifo = first_free; fifo > 0; fifo--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), fbp_zmm_, fifo) &&
                std::find(used_fifos_.begin(), used_fifos_.end(), fifo) == used_fifos_.end()) {
                EXPECT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, fbp_zmm_, fifo, 0, 0, 0, 1024, 7, 0));
                f.fifo = fifo;
                used_fifos_.push_back(fifo);
                break;
            }
        EXPECT_NE(0u, f.fifo);
        const uintptr_t host = n ? ZVI_host_malloc(0, ZVI_VBUS_FBP, n * 16, 16) : 0;
        for (ZV_U32 i = 0; i < n; i++) {
            const ZV_U32 off = static_cast<ZV_U32>(host + 16 * i - fbp_base_);
            zvi::fbp::Buffer::store(fbp_host(off), ZVI_NpoolAlloc(buffers()));
            zvi::fbp::Info::store(fbp_host(off), zvi::fbp::Info::pack(zvi::fbp::Info::fifo(f.fifo),
                                                                      zvi::fbp::Info::bus(buffers()->bus)));
            EXPECT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, fbp_zmm_, f.fifo, off, 0, 0));
            f.offsets.push_back(off);
        }
        return f;
    }
    uintptr_t fbp_host(ZV_U32 offset) const { return fbp_base_ + offset; }
    std::vector<std::uint32_t> on_fifo(ZV_U32 fifo) { return chip.block<zsim::Zmm>().elements(fbp_zmm_, fifo); }

    std::unique_ptr<zsim::HostIo> io;
    std::vector<ZVI_channel_slot> tx_slots_, rx_slots_;
    std::vector<ZVI_qnode_record> qnodes_;
    ZVI_object_block saved_qnodes_{};
    std::pair<ZVI_channel_slot *, ZV_U32> saved_tx_{}, saved_rx_{};
    ZVI_device_record device_{};
    ZVI_atm_device_head atm_device_{};
    std::vector<ZVI_host_ring *> rings_;
    std::vector<unsigned> ring_ids_;
    ZVI_iw_gap_size gap_{};
    void *saved_gap_ = nullptr;
    bool gap_installed_ = false;
    ZV_U8 fbp_zmm_ = 0;
    uintptr_t fbp_base_ = 0;
    std::vector<ZV_U32> used_fifos_;
};

#endif
