// A committed chip with an indirect receive ring (kRingLength descriptors of
// kBufferSize-byte buffers) installed in an AAL5 receive channel record, and
// the simulated chip's receive side filling it:
//
//     TEST_F(ReceiveTest, X) {
//         rx().deliver(ring_id_, 1124);               // one frame of three buffers
//         EXPECT_EQ(ZV_OK, receive(3));
//     }
#ifndef HOST_RECEIVE_FIXTURE_H
#define HOST_RECEIVE_FIXTURE_H

#include <array>
#include <stdexcept>
#include <memory>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "host_io/host_io_fixture.h"
#include "zdrv_host_rx.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zsim_host_io_rx.h"
#include "zsim_zmm.h"

/* Sets or clears firmware feature f in every engine group the chip registered. */
inline void feature(ZV_U32 f, bool on)
{
    for (ZV_U32 g = 0; g < 4; g++)
        if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g)) {
            if (on)
                r->feature_bitmap[f / 32] |= 1u << (f % 32);
            else
                r->feature_bitmap[f / 32] &= ~(1u << (f % 32));
        }
}

class ReceiveTest : public HostIoTest {
protected:
    static constexpr ZV_U32 kChannel = 3; /* the Rx record the tests use */
    static constexpr ZV_U32 kMaxSegments = 8;
    static constexpr ZV_U32 kEnetPort = 22;

    /* As HostIoTest::up, with ATM channels (group 0), the host port's
       channels (Tx group 17: the interworking host channels) and the receive
       channels of Ethernet port 22 (its packet group) laid out. */
    ::testing::AssertionResult up_with_channels()
    {
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit: " << std::hex << status();
        ZV_pool_ring_data r16{4, kRingLength, 1, 0};
        ZV_pool_ring_data r64{4, kRingLength, 1, 0};
        ZV_pool_buffer_data b{32, 0, kBufferSize, 0, 3, 0};
        descriptors_ = ZV_PoolCreate(0, ZV_POOL_RING_16, &r16);
        entries_ = ZV_PoolCreate(0, ZV_POOL_RING_64, &r64);
        buffers_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
        for (ZV_handle h : {descriptors_, entries_, buffers_})
            if (ZV_ERROR_P(h))
                return ::testing::AssertionFailure() << "ZV_PoolCreate: " << std::hex << h;
        ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(0);
        limits[0].word[ZVI_LIMIT_ATM_TX] = 8;
        limits[0].word[ZVI_LIMIT_ATM_RX] = 8;
        limits[38].word[ZVI_LIMIT_PKT_TX] = 2;
        limits[38].word[ZVI_LIMIT_PKT_RX] = 2;
        limits[kEnetPort].word[ZVI_LIMIT_PKT_RX] = 8;
        if (!commit())
            return ::testing::AssertionFailure() << "ZV_SysCommit: " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    void SetUp() override
    {
        HostIoTest::SetUp();
        ASSERT_TRUE(up_with_channels());
        record_ = zvi::find<zvi::slot::RxChannel>(0, kChannel);
        ASSERT_NE(nullptr, record_);
        record_->state |= ZVI_CH_STATE_EXISTS;
        handle_ = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_AAL5, 0, kChannel);
        record_->handle = handle_; /* the handle a created channel's record keeps */
        model_ = std::make_unique<zsim::HostIoRx>(chip);
        make_ring();
        for (ZV_U32 i = 0; i < kMaxSegments; i++)
            segments_[i].next = i + 1 < kMaxSegments ? &segments_[i + 1] : nullptr;
    }
    void TearDown() override
    {
        if (record_) {
            record_->host_io.ring = 0;
            record_->state &= ~ZVI_CH_STATE_EXISTS;
        }
        EXPECT_EQ(ZV_OK, ZVI_IndRingDelete(&ring_, ZVI_RING_RX));
        HostIoTest::TearDown();
    }

    zsim::HostIoRx &rx() { return *model_; }

    /* The memory bus on which bus address `address` shows the words at host address `host`. */
    unsigned bus_of_host(uintptr_t host, ZV_U32 address)
    {
        for (unsigned b = 0; b < 4; b++)
            try {
                /* The same words through both views (descriptor 0 links to 1, its buffer word is its own). */
                if (chip.mem32(b, address) == zvl_be_load32(host) && chip.mem32(b, address + 12) == zvl_be_load32(host + 12))
                    return b;
            } catch (const std::out_of_range &) {
            }
        ADD_FAILURE() << "no bus holds host address " << std::hex << host;
        return 0;
    }

    /* A fresh ring (the one before deleted) in the channel and the model. */
    void make_ring()
    {
        if (ring_.rx) {
            ASSERT_EQ(ZV_OK, ZVI_IndRingDelete(&ring_, ZVI_RING_RX));
        }
        ZV_U32 block = 0;
        ASSERT_EQ(ZV_OK, ZVI_IndRingCreate(&ring_, ZVI_RING_RX, descriptors(), buffers(), buffers_, ZVI_BD_RING_FLAG,
                                           0, 0, &block));
        ring_.rx->buffer_size = kBufferSize;
        record_->host_io.ring = reinterpret_cast<uintptr_t>(ring_.rx);
        ring_id_ = model_->add_ring(bus_of_host(ring_.rx->descriptors, block), block, kRingLength, kBufferSize);
    }

    /* ZV_HostReceive of a unit of n segments and the given type. */
    ZV_status receive(ZV_U16 n, ZV_U32 type = ZV_DATA_TYPE_AAL5)
    {
        du_ = ZV_data_unit{};
        du_.type = type;
        du_.segment = segments_.data();
        du_.segments = n;
        return ZV_HostReceive(handle_, &du_);
    }
    std::vector<ZV_U16> sizes() const
    {
        std::vector<ZV_U16> v;
        for (ZV_U32 i = 0; i < du_.used; i++)
            v.push_back(segments_[i].size);
        return v;
    }
    /* Every buffer the last receive handed out goes back to its pool. */
    void free_received()
    {
        for (ZV_U32 i = 0; i < du_.used; i++)
            ASSERT_EQ(ZV_OK, ZV_PoolFree(segments_[i].pool, segments_[i].data)) << i;
    }

    ZVI_ind_ring ring_{};
    ZVI_channel_record *record_ = nullptr;
    ZV_handle handle_ = 0;
    std::unique_ptr<zsim::HostIoRx> model_;
    unsigned ring_id_ = 0;
    std::array<ZV_data_segment, kMaxSegments> segments_{};
    ZV_data_unit du_{};
};

// Free-buffer-pool descriptors on virtual bus 15 for the chain receives:
// kDescriptors of them, each holding a buffer of the host buffer pool, and
// two FIFOs of the simulated ZMM whose table entries name that pool (a pool
// FIFO) and, for the interworking paths, a queue node over it.
class ChainTest : public ReceiveTest {
protected:
    static constexpr ZV_U32 kDescriptors = 12;

    void SetUp() override
    {
        ReceiveTest::SetUp();
        map_ = ZVI_MemoryMapGet(0);
        zmm_ = ZVI_MemoryBusOfVirtualBus(map_, ZVI_VBUS_FBP);
        base_ = ZVI_MemoryOffsetOfVirtualBus(map_, ZVI_VBUS_FBP);
        const uintptr_t host = ZVI_host_malloc(0, ZVI_VBUS_FBP, kDescriptors * 16, 16);
        ASSERT_NE(0u, host);
        for (ZV_U32 i = 0; i < kDescriptors; i++)
            offset_[i] = static_cast<ZV_U32>(host + 16 * i - base_);
        qnode_ = zvi::find<zvi::slot::QNode>(0, 0);
        ASSERT_NE(nullptr, qnode_);
        qnode_->in_use = ZVI_QNODE_IN_USE;
        qnode_->kind = ZVI_QNODE_KIND_IW;
        qnode_->pool = buffers();
        qnode_handle_ = zvi::handle_make(ZVI_HANDLE_QNODE, ZVI_QNODE_KIND_IW, 0, 0);
        ZV_U32 found = 0;
        for (ZV_U32 f = 15; f > 0 && found < 2; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f)) {
                ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm_, f, 0, 0, 0, 64,
                                                     found ? ZVI_FIFO_OWNER_QNODE : ZVI_FIFO_OWNER_POOL,
                                                     found ? reinterpret_cast<uintptr_t>(qnode_)
                                                           : reinterpret_cast<uintptr_t>(buffers())));
                fifo_[found++] = f;
            }
        ASSERT_EQ(2u, found);
    }

    uintptr_t host(ZV_U32 i) const { return base_ + offset_[i]; }
    zsim::Zmm &zmm_model() { return chip.block<zsim::Zmm>(); }
    std::vector<std::uint32_t> on_fifo(ZV_U32 k) { return zmm_model().elements(zmm_, fifo_[k]); }

    /* Descriptor i: a fresh buffer of the pool, FIFO fifo_[k], the bits and words given. */
    void describe(ZV_U32 i, ZV_U32 k, ZV_U32 length, ZV_U32 bits = 0, ZV_U32 link = 0, ZV_U32 pair = 0)
    {
        using namespace zvi::fbp;
        if (Buffer::load(host(i)) == 0 || !owned_[i]) {
            Buffer::store(host(i), ZVI_NpoolAlloc(buffers()));
            owned_[i] = true;
        }
        Link::store(host(i), link);
        Info::store(host(i), Info::pack(Info::busy(1), Info::fifo(fifo_[k]), Info::bus(buffers()->bus),
                                        Info::length(length)) | bits);
        Pair::store(host(i), pair);
    }
    /* A pair word from descriptor i to j. */
    ZV_U32 pair(ZV_U32 i, ZV_U32 j, ZV_U32 first_length) const
    {
        const ZV_U32 d = offset_[j] > offset_[i] ? offset_[j] - offset_[i] : offset_[i] - offset_[j];
        return zvi::fbp::Pair::pack(zvi::fbp::Pair::distance(d / 16), zvi::fbp::Pair::below(offset_[j] < offset_[i]),
                                    zvi::fbp::Pair::first_length(first_length));
    }

    ZVI_memory_map *map_ = nullptr;
    ZV_U8 zmm_ = 0;
    uintptr_t base_ = 0;
    ZV_U32 offset_[kDescriptors]{};
    bool owned_[kDescriptors]{};
    ZV_U32 fifo_[2]{}; /* fifo_[0]: the pool's, fifo_[1]: the queue node's */
    ZVI_qnode_record *qnode_ = nullptr;
    ZV_handle qnode_handle_ = 0;
};

#endif
