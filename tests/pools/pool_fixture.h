// A chip brought to the state in which pools are created and used: driver
// initialised, memory map filled, the chip's pool slots built and the chip
// marked initialised (the pool steps of ZV_SysInit), and the interworking gap
// sizes installed. commit() moves the driver to "committed": the system
// commit builds nothing for numbered pools (their chains are laid out at
// create time); what it changes for them is the phase, which lets blocks be
// taken and given back.
//
//     class MyTest : public PoolTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(ready());                 // 8 pool slots, no feature 214
//         ZV_handle h = ZV_PoolCreate(0, 0, &buffers(4, 100));
//         commit();
//         void *b = ZV_PoolAlloc(h);
//     }
#ifndef POOL_FIXTURE_H
#define POOL_FIXTURE_H

#include <cstdlib>

#include "core/zvi_pool.h"
#include "memory/memory_fixture.h"
#include "zdrv_pool.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_registry_slots.h"

class PoolTest : public MemoryTest {
protected:
    /* The interworking gap sizes: buffer alignment, 32, largest data offset. */
    using GapSizes = ZVI_iw_gap_size;
    static constexpr GapSizes kGapPlain{256, 32, 128};
    static constexpr GapSizes kGap214{512, 32, 252}; /* firmware with feature 214 */

    /* Virtual banks of the simulated board, and bus 2's (internal) bank. */
    static constexpr ZV_U32 kHostBank = 1, kParamBank = 2, kPacketBank = 3, kInternalBank = 4;
    static constexpr ZV_U32 kInternalBase = 0x1D000000;

    void TearDown() override
    {
        if (gap_) {
            zvi::install<zvi::slot::IwGapSize>(ZVI_SITE, 0, nullptr);
            std::free(gap_);
            gap_ = nullptr;
        }
        MemoryTest::TearDown();
    }

    ::testing::AssertionResult ready(ZV_U32 pools = 8, GapSizes gap = kGapPlain)
    {
        if (auto r = bring_up(); !r)
            return r;
        ZVI_object_block &block = reg().chips[0].pools;
        block.max = pools;
        if (ZV_status s = ZVI_PoolBlockInitialize(&block); s != ZV_OK)
            return ::testing::AssertionFailure() << "ZVI_PoolBlockInitialize: " << std::hex << s;
        reg().resources[0].chip_state |= 1;
        gap_ = static_cast<GapSizes *>(std::malloc(sizeof(GapSizes)));
        *gap_ = gap;
        zvi::install<zvi::slot::IwGapSize>(ZVI_SITE, 0, gap_);
        return ::testing::AssertionSuccess();
    }

    void commit() { ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT); }

    /* A fresh chip and driver, for the next row of a table. */
    void restart()
    {
        TearDown();
        SetUp();
    }

    /* Bytes left in a bank (bus, bank 0) of chip 0. */
    ZV_U32 left(ZV_U32 bus)
    {
        ZV_U32 bytes = 0;
        EXPECT_EQ(ZV_OK, ZV_MemoryAvailable(0, bus, 0, &bytes));
        return bytes;
    }

    static ZV_pool_buffer_data buffers(ZV_U32 n, ZV_U16 size, ZV_U16 offset = 0, ZV_U16 pad = 0, ZV_U8 bus = 3,
                                       ZV_U8 bank = 0)
    {
        return ZV_pool_buffer_data{n, offset, size, pad, bus, bank};
    }
    static ZV_pool_ring_data rings(ZV_U16 n, ZV_U16 length, ZV_U8 bus = 3, ZV_U8 bank = 0)
    {
        return ZV_pool_ring_data{n, length, bus, bank};
    }
    static ZV_pool_iw_bd descriptors(ZV_U32 n, ZV_handle parent, ZV_U32 reserve = 0, ZV_U8 bus = 3)
    {
        return ZV_pool_iw_bd{n, parent, bus, reserve};
    }

    ZVI_npool &slot(ZV_handle h)
    {
        return static_cast<ZVI_npool *>(reg().chips[0].pools.records)[zvi::handle_index(h)];
    }
    ZVI_object_block &block() { return reg().chips[0].pools; }

    /* A link word as the chip holds it (big-endian), by bus address. */
    ZV_U32 link_at(const ZVI_npool &s, ZV_U32 bus_address)
    {
        return zvl_be_load32(s.uncached_base + bus_address);
    }
    void set_link(const ZVI_npool &s, ZV_U32 bus_address, ZV_U32 value)
    {
        zvl_be_store32(s.uncached_base + bus_address, value);
    }
    /* The bus address behind a pointer that ZV_PoolAlloc gave. */
    static ZV_U32 bus_of_pointer(const ZVI_npool &s, void *p)
    {
        return static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(p) - s.host_offset);
    }

private:
    GapSizes *gap_ = nullptr;
};

constexpr ZV_status pool_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

#endif
