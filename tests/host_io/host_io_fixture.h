// A committed chip with the pools that descriptor rings are built from: a
// pool of 16-byte descriptor rings, one of 64-byte direct-ring entries and a
// host buffer pool, all of kRingLength entries per ring.
//
//     class MyTest : public HostIoTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());                       // driver init, ZV_SysInit, the pools, ZV_SysCommit
//         ZVI_ind_ring ring{};
//         ZV_U32 block = 0;
//         ASSERT_EQ(ZV_OK, ZVI_IndRingCreate(&ring, ZVI_RING_RX, descriptors(), buffers(), buffers_,
//                                            0, 0, 0, &block));
//         EXPECT_EQ(0u, control(ring.rx->descriptors, 0) & ZVI_BD_READY);
//     }
//
// Descriptors are read and written through the same field declarations the
// driver uses (core/host_io/zvi_bd.h), by host address.
#ifndef HOST_IO_FIXTURE_H
#define HOST_IO_FIXTURE_H

#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/zvi_pool.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_pool.h"

class HostIoTest : public SystemTest {
protected:
    static constexpr ZV_U16 kRingLength = 8;
    static constexpr ZV_U16 kBufferSize = 512;

    /* The chip committed with ring_pools rings of each kind and n_buffers
       host buffers of kBufferSize bytes. */
    ::testing::AssertionResult up(ZV_U32 n_buffers = 32, ZV_U16 ring_pools = 4, ZV_U16 ring_length = kRingLength)
    {
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit: " << std::hex << status();
        ZV_pool_ring_data r16{ring_pools, ring_length, 1, 0};
        ZV_pool_ring_data r64{ring_pools, ring_length, 1, 0};
        ZV_pool_buffer_data b{n_buffers, 0, kBufferSize, 0, 3, 0};
        descriptors_ = ZV_PoolCreate(0, ZV_POOL_RING_16, &r16);
        entries_ = ZV_PoolCreate(0, ZV_POOL_RING_64, &r64);
        buffers_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
        for (ZV_handle h : {descriptors_, entries_, buffers_})
            if (ZV_ERROR_P(h))
                return ::testing::AssertionFailure() << "ZV_PoolCreate: " << std::hex << h;
        if (!commit())
            return ::testing::AssertionFailure() << "ZV_SysCommit: " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    ZVI_npool *descriptors() { return ZVI_PoolSlotGet(descriptors_); }
    ZVI_npool *entries() { return ZVI_PoolSlotGet(entries_); }
    ZVI_npool *buffers() { return ZVI_PoolSlotGet(buffers_); }

    /* Words of descriptor i of a ring at host address `ring`. */
    static uintptr_t bd(uintptr_t ring, ZV_U32 i) { return ring + i * ZVI_BD_BYTES; }
    static ZV_U32 link(uintptr_t ring, ZV_U32 i) { return zvi::bd::Link::load(bd(ring, i)); }
    static ZV_U32 control(uintptr_t ring, ZV_U32 i) { return zvi::bd::Control::load(bd(ring, i)); }
    static ZV_U32 protocol(uintptr_t ring, ZV_U32 i) { return zvi::bd::Protocol::load(bd(ring, i)); }
    static ZV_U32 buffer(uintptr_t ring, ZV_U32 i) { return zvi::bd::Buffer::load(bd(ring, i)); }

    /* The bus address behind an application pointer of a pool, and back. */
    static ZV_U32 bus_of(const ZVI_npool *p, const void *data)
    {
        return static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(data) - p->host_offset);
    }
    static void *pointer_of(const ZVI_npool *p, ZV_U32 bus)
    {
        return reinterpret_cast<void *>(p->host_offset + bus);
    }

    ZV_handle descriptors_ = 0, entries_ = 0, buffers_ = 0;
};

constexpr ZV_status status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

#endif
