// ZV_PoolCreate: block layout by type, the free list laid out in chip memory,
// handles, slots, the interworking descriptor pools' lending, and every error
// leaving nothing behind.
#define ZVI_SOURCE "../tests/pools/test_pool_create"
#include <functional>
#include <vector>

#include "pool_fixture.h"

namespace {

class PoolCreate : public PoolTest {
public:
    using PoolTest::fail_vbus; /* for the rows of the refusal table */

protected:
    ZV_U32 bump_current() { return reg().vbanks[kInternalBank].memory->current; }

    /* The chain of a fresh pool: every block's link word points at the next
       block's, the last holds 0. */
    void expect_fresh_chain(const ZVI_npool &s)
    {
        const ZV_U32 first = s.head;
        for (ZV_U32 i = 0; i < s.count; i++)
            ASSERT_EQ(first + (i + 1) * s.block_size, link_at(s, first + i * s.block_size)) << "block " << i;
        EXPECT_EQ(0u, link_at(s, first + s.count * s.block_size));
        EXPECT_EQ(first + s.count * s.block_size, s.tail);
    }
};

TEST_F(PoolCreate, HostPoolOfFourBuffersOfHundredBytes)
{
    ASSERT_TRUE(ready());
    const ZV_U32 before = bump_current();
    const ZV_pool_buffer_data d = buffers(4, 100, 0, 0, /*bus*/ 2);
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
    ASSERT_EQ(0x24000000u, h); /* class 9, type 0, chip 0, slot 0 */

    const ZVI_npool &s = slot(h);
    EXPECT_EQ(ZVI_POOL_INITIALISED, s.initialised & ZVI_POOL_INITIALISED);
    EXPECT_EQ(128u, s.block_size);
    EXPECT_EQ(100u, s.entry_size);
    EXPECT_EQ(4u, s.count);
    EXPECT_EQ(4u, s.free);
    EXPECT_EQ(4u, s.lendable);
    EXPECT_EQ(kInternalBank, s.vbank);
    EXPECT_EQ(2u, s.bus);
    EXPECT_EQ(0u, s.base % 32);
    EXPECT_EQ(s.base, s.head);
    EXPECT_EQ(s.base + 5 * 128, bump_current()); /* n + 1 blocks */
    EXPECT_LE(before, s.base);
    expect_fresh_chain(s);
    EXPECT_TRUE(raised().empty());
    EXPECT_TRUE(lock_free());
}

TEST_F(PoolCreate, BlockSizesAndPlacesByType)
{
    struct Case {
        const char *what;
        ZV_U32 type;
        ZV_pool_buffer_data b;
        ZV_pool_ring_data r;
        GapSizes gap;
        ZV_U32 block, entry, entries, data_offset, align, count, vbank, bus, mask;
    };
    const ZV_pool_buffer_data nb{};
    const ZV_pool_ring_data nr{};
    const Case cases[] = {
        {"host: size + offset + pad to 32", 0, buffers(3, 100, 30, 5, 0), nr, kGapPlain, 160, 100, 1, 30, 32, 3, kParamBank, 0, 0},
        {"host: exact multiple", 0, buffers(2, 64, 0, 0, 1), nr, kGapPlain, 64, 64, 1, 0, 32, 2, kPacketBank, 1, 0},
        {"iw: to 256 without feature 214", 1, buffers(2, 2048, 64), nr, kGapPlain, 2304, 2048, 1, 64, 256, 2, kHostBank, 3, ~255u},
        {"iw: to 512 with feature 214", 1, buffers(2, 2048, 252), nr, kGap214, 2560, 2048, 1, 252, 512, 2, kHostBank, 3, ~511u},
        {"16-byte ring to 32", 2, nb, rings(2, 3, 0), kGapPlain, 64, 16, 3, 0, 32, 2, kParamBank, 0, 0},
        {"16-byte ring already 32s", 2, nb, rings(2, 10, 3), kGapPlain, 160, 16, 10, 0, 32, 2, kHostBank, 3, 0},
        {"64-byte ring", 3, nb, rings(1, 3, 1), kGapPlain, 192, 64, 3, 0, 32, 1, kPacketBank, 1, 0},
        {"96-byte ring", 4, nb, rings(5, 3, 1), kGapPlain, 288, 96, 3, 0, 32, 5, kPacketBank, 1, 0},
        /* Type 5 ignores bus and bank: virtual bus 19 lies on the packet bus. */
        {"16-byte ring on virtual bus 19", 5, nb, rings(2, 3, 0), kGapPlain, 64, 16, 3, 0, 32, 2, kPacketBank, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ready(8, c.gap));
        const void *config = c.type <= 1 ? static_cast<const void *>(&c.b) : static_cast<const void *>(&c.r);
        const ZV_handle h = ZV_PoolCreate(0, c.type, config);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        EXPECT_EQ(c.type, (h >> 20) & 0x3F);
        const ZVI_npool &s = slot(h);
        EXPECT_EQ(c.type, s.type);
        EXPECT_EQ(c.block, s.block_size);
        EXPECT_EQ(c.entry, s.entry_size);
        EXPECT_EQ(c.entries, s.entries);
        EXPECT_EQ(c.data_offset, s.data_offset);
        EXPECT_EQ(c.count, s.count);
        EXPECT_EQ(c.count, s.free);
        EXPECT_EQ(c.vbank, s.vbank);
        EXPECT_EQ(c.bus, s.bus);
        EXPECT_EQ(c.mask, s.block_mask);
        EXPECT_EQ(0u, s.base % c.align);
        /* The link word (data start) sits at the data offset rounded up to 4. */
        EXPECT_EQ(s.base + (c.data_offset + 3) / 4 * 4, s.head);
        EXPECT_EQ(reg().vbanks[c.vbank].host_offset, s.host_offset);
        expect_fresh_chain(s);
        restart();
    }
}

TEST_F(PoolCreate, HandlesNameTypeChipAndSlot)
{
    ASSERT_TRUE(ready());
    const ZV_pool_ring_data r = rings(1, 4);
    const ZV_pool_buffer_data b = buffers(1, 64);
    std::vector<ZV_handle> handles;
    handles.push_back(ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b));
    handles.push_back(ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b));
    handles.push_back(ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b));
    handles.push_back(ZV_PoolCreate(0, ZV_POOL_RING_16, &r));
    EXPECT_EQ((std::vector<ZV_handle>{0x24000000u, 0x24000001u, 0x24000002u, 0x24200003u}), handles);
    /* The same layout on chip 1 names class 9, subtype 2, chip 1, index 3. */
    static_assert(zvi::handle_make(ZVI_HANDLE_POOL, 2, 1, 3) == 0x24240003u);
    for (ZV_handle h : handles)
        EXPECT_EQ(h, slot(h).handle);
}

TEST_F(PoolCreate, DescriptorPoolsBorrowFromTheirParent)
{
    ASSERT_TRUE(ready());
    const ZV_U32 before = bump_current();
    const ZV_pool_buffer_data b = buffers(10, 2048, 64);
    const ZV_handle parent = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &b);
    ASSERT_FALSE(ZV_ERROR_P(parent));

    const ZV_pool_iw_bd d1 = descriptors(6, parent, 2, /*bus*/ 2);
    const ZV_handle bd = ZV_PoolCreate(0, ZV_POOL_IW_BD, &d1);
    ASSERT_FALSE(ZV_ERROR_P(bd));
    EXPECT_EQ(0x24600001u, bd);
    const ZVI_npool &s = slot(bd);
    EXPECT_EQ(4u, s.count);
    EXPECT_EQ(6u, s.free);
    EXPECT_EQ(2u, s.reserve);
    EXPECT_EQ(parent, s.parent);
    EXPECT_EQ(16u, s.entry_size);
    EXPECT_EQ(32u, s.block_size);
    EXPECT_EQ(0u, s.initialised);
    EXPECT_EQ(before, bump_current()); /* no chip memory */
    EXPECT_EQ(4u, slot(parent).lendable);

    const ZV_pool_iw_bd d2 = descriptors(4, parent);
    EXPECT_FALSE(ZV_ERROR_P(ZV_PoolCreate(0, ZV_POOL_IW_BD, &d2)));
    EXPECT_EQ(0u, slot(parent).lendable);
    EXPECT_TRUE(raised().empty());
}

TEST_F(PoolCreate, RefusedCreatesTakeNothing)
{
    struct Case {
        const char *what;
        ZV_U32 code;
        std::function<ZV_handle(PoolCreate &, ZV_handle iw, ZV_handle host)> create;
        bool slot_back_at_tail = false; /* refused once the chip memory was asked for */
    };
    const Case cases[] = {
        {"no record", ZV_ERR_NULL_PTR, [](PoolCreate &, ZV_handle, ZV_handle) { return ZV_PoolCreate(0, 0, nullptr); }},
        {"type 7", ZV_ERR_POOL_TYPE,
         [](PoolCreate &, ZV_handle, ZV_handle) {
             const ZV_pool_buffer_data b = buffers(1, 64);
             return ZV_PoolCreate(0, 7, &b);
         }},
        {"iw data offset above 128", ZV_ERR_CONFIG,
         [](PoolCreate &, ZV_handle, ZV_handle) {
             const ZV_pool_buffer_data b = buffers(1, 64, 129);
             return ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &b);
         }},
        {"block without room for its link word", ZV_ERR_POOL_SIZE,
         [](PoolCreate &, ZV_handle, ZV_handle) {
             const ZV_pool_buffer_data b = buffers(1, 1, 30); /* 32-byte block, link word at 32 */
             return ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
         }},
        {"rings of no entries", ZV_ERR_POOL,
         [](PoolCreate &, ZV_handle, ZV_handle) {
             const ZV_pool_ring_data r = rings(2, 0);
             return ZV_PoolCreate(0, ZV_POOL_RING_64, &r);
         }},
        {"buffers of 0 bytes", ZV_ERR_POOL,
         [](PoolCreate &, ZV_handle, ZV_handle) {
             const ZV_pool_buffer_data b = buffers(2, 0);
             return ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
         }},
        {"reserve equal to the descriptors", ZV_ERR_ZMM_NUM_BUFFERS,
         [](PoolCreate &, ZV_handle iw, ZV_handle) {
             const ZV_pool_iw_bd d = descriptors(4, iw, 4);
             return ZV_PoolCreate(0, ZV_POOL_IW_BD, &d);
         }},
        {"parent a host pool", ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE,
         [](PoolCreate &, ZV_handle, ZV_handle host) {
             const ZV_pool_iw_bd d = descriptors(2, host);
             return ZV_PoolCreate(0, ZV_POOL_IW_BD, &d);
         }},
        {"parent a slot never created", ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE,
         [](PoolCreate &, ZV_handle, ZV_handle) {
             const ZV_pool_iw_bd d = descriptors(2, 0x24100007u);
             return ZV_PoolCreate(0, ZV_POOL_IW_BD, &d);
         }},
        {"parent not a pool handle", ZV_ERR_INVALID_POOL,
         [](PoolCreate &, ZV_handle, ZV_handle) {
             const ZV_pool_iw_bd d = descriptors(2, 0x14100000u);
             return ZV_PoolCreate(0, ZV_POOL_IW_BD, &d);
         }},
        {"parent lends too few", ZV_ERR_INSUFFICIENT_BUFFERS_IN_POOL,
         [](PoolCreate &, ZV_handle iw, ZV_handle) {
             const ZV_pool_iw_bd d = descriptors(5, iw);
             return ZV_PoolCreate(0, ZV_POOL_IW_BD, &d);
         }},
        {"wider than the bus space", ZV_ERR_POOL,
         [](PoolCreate &, ZV_handle, ZV_handle) {
             const ZV_pool_buffer_data b = buffers(0x08000000u, 32); /* 32 * (2^27 + 1) bytes */
             return ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
         },
         true},
        {"no chip memory", ZV_ERR_POOL,
         [](PoolCreate &t, ZV_handle, ZV_handle) {
             t.fail_vbus(3, 0); /* host bank */
             const ZV_pool_buffer_data b = buffers(4, 100);
             return ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ready());
        const ZV_pool_buffer_data ib = buffers(4, 256, 64);
        const ZV_pool_buffer_data hb = buffers(2, 64);
        const ZV_handle iw = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &ib);
        const ZV_handle host = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &hb);
        ASSERT_EQ(0x24100000u, iw);
        ASSERT_EQ(0x24000001u, host);
        const ZV_U32 head = block().free_head, tail = block().free_tail;
        const ZV_U32 available = left(3);
        raised().clear();

        EXPECT_EQ(pool_status_of(c.code), c.create(*this, iw, host));
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ("../sources/core/zvi_pool", raised()[0].file);
        EXPECT_EQ("ZV_PoolCreate", raised()[0].function);
        EXPECT_TRUE(lock_free());
        EXPECT_EQ(4u, slot(iw).lendable); /* nothing lent */
        ZVI_MemoryTestFailReset();
        EXPECT_EQ(available, left(3));
        if (c.slot_back_at_tail) {
            /* The slot was taken for the memory and goes back at the chain's tail. */
            EXPECT_EQ(3u, block().free_head);
            EXPECT_EQ(2u, block().free_tail);
            EXPECT_EQ(0u, slot(0x24000002u).handle);
        } else {
            EXPECT_EQ(head, block().free_head);
            EXPECT_EQ(tail, block().free_tail);
        }
        restart();
    }
}

TEST_F(PoolCreate, NoChipMemoryReturnsTheSlotToTheTail)
{
    ASSERT_TRUE(ready(3));
    const ZV_pool_buffer_data b = buffers(2, 64);
    fail_vbus(3, 0);
    EXPECT_EQ(pool_status_of(ZV_ERR_POOL), ZV_PoolCreate(0, 0, &b));
    ZVI_MemoryTestFailReset();
    /* Slot 0 went back behind 1 and 2. */
    EXPECT_EQ(0x24000001u, ZV_PoolCreate(0, 0, &b));
    EXPECT_EQ(0x24000002u, ZV_PoolCreate(0, 0, &b));
    EXPECT_EQ(0x24000000u, ZV_PoolCreate(0, 0, &b));
    EXPECT_EQ(pool_status_of(ZV_ERR_NO_FREE_POOL), ZV_PoolCreate(0, 0, &b));
}

TEST_F(PoolCreate, TooManyPools)
{
    ASSERT_TRUE(ready(2));
    const ZV_pool_ring_data r = rings(1, 2);
    EXPECT_FALSE(ZV_ERROR_P(ZV_PoolCreate(0, ZV_POOL_RING_16, &r)));
    EXPECT_FALSE(ZV_ERROR_P(ZV_PoolCreate(0, ZV_POOL_RING_16, &r)));
    EXPECT_EQ(ZVI_POOL_SLOT_NONE, block().free_head);
    EXPECT_EQ(ZVI_POOL_SLOT_NONE, block().free_tail);
    EXPECT_EQ(pool_status_of(ZV_ERR_NO_FREE_POOL), ZV_PoolCreate(0, ZV_POOL_RING_16, &r));
    /* No free slot is told before the record is looked at. */
    EXPECT_EQ(pool_status_of(ZV_ERR_NO_FREE_POOL), ZV_PoolCreate(0, 9, &r));
    EXPECT_TRUE(lock_free());
}

TEST_F(PoolCreate, OnlyBetweenDriverInitAndCommitOnAnInitialisedChip)
{
    const ZV_pool_buffer_data b = buffers(1, 64);
    EXPECT_EQ(pool_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_PoolCreate(0, 0, &b)); /* no driver */

    ASSERT_TRUE(bring_up());
    /* Driver initialised, but ZV_SysInit has not prepared the chip. */
    EXPECT_EQ(pool_status_of(ZV_ERR_ZELVANE_UNINITIALIZED), ZV_PoolCreate(0, 0, &b));
    EXPECT_EQ(pool_status_of(ZV_ERR_ZELVANE_UNINITIALIZED), ZV_PoolCreate(3, 0, &b));
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());

    ASSERT_TRUE(ready());
    EXPECT_FALSE(ZV_ERROR_P(ZV_PoolCreate(0, 0, &b)));
    commit();
    EXPECT_EQ(pool_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_PoolCreate(0, 0, &b));
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_COMMIT_FAILED);
    EXPECT_EQ(pool_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_PoolCreate(0, 0, &b));
    EXPECT_TRUE(lock_free());
}

TEST_F(PoolCreate, SlotArrayOfSystemInit)
{
    ASSERT_TRUE(bring_up());
    ZVI_object_block &b = block();
    b.max = 4;
    ASSERT_EQ(ZV_OK, ZVI_PoolBlockInitialize(&b));
    EXPECT_EQ(1u, b.initialised);
    EXPECT_EQ(sizeof(ZVI_npool), b.record_size);
    EXPECT_EQ(0u, b.free_head);
    EXPECT_EQ(3u, b.free_tail);
    const auto *slots = static_cast<const ZVI_npool *>(b.records);
    for (ZV_U32 i = 0; i < 4; i++) {
        EXPECT_EQ(i < 3 ? i + 1 : ZVI_POOL_SLOT_NONE, slots[i].next_slot);
        EXPECT_EQ(0u, slots[i].handle);
        EXPECT_EQ(0u, slots[i].initialised);
    }
    /* No pools at all: an empty chain, and creates find no slot. */
    b.max = 0;
    ASSERT_EQ(ZV_OK, ZVI_PoolBlockInitialize(&b));
    EXPECT_EQ(ZVI_POOL_SLOT_NONE, b.free_head);
    reg().resources[0].chip_state |= 1;
    const ZV_pool_buffer_data d = buffers(1, 64);
    EXPECT_EQ(pool_status_of(ZV_ERR_NO_FREE_POOL), ZV_PoolCreate(0, 0, &d));
}

} // namespace
