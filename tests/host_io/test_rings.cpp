// Indirect and direct descriptor rings: what creation writes into chip
// memory, what deletion gives back, and that a failed creation keeps nothing.
#include "host_io/host_io_fixture.h"

#include <set>

namespace {

using zvi::bd::Control;

// Creates and deletes rings on a chip brought up by the fixture and judges the result two ways: by
// the descriptor words read back from ring memory, and by the free counts of the pools that supply
// ring blocks and buffers. A test brings the chip up first and takes its counts before the calls
// it measures, since later checks compare against them. A transmit ring starts without buffers, so
// the tests of its deletion plant buffer words, shadows and indices by hand to imitate unfinished
// sends. A receive ring takes one buffer per descriptor at creation, and deletion has to return
// them.
class Rings : public HostIoTest {};

// The creator's control word reaches every descriptor except for its ready bit, and the interval
// of 4 leaves no trace. The create call gets no buffer pool, which a transmit ring does not need.
TEST_F(Rings, TransmitRingStartsEmptyWithLinkedDescriptorsAndNoBuffers)
{
    ASSERT_TRUE(up());
    const ZV_U32 before = descriptors()->free;
    ZVI_ind_ring ring{};
    ZV_U32 block = 0;
    /* A ready bit in the creator's word must not hand empty descriptors to the chip. */
    ASSERT_EQ(ZV_OK, ZVI_IndRingCreate(&ring, ZVI_RING_TX, descriptors(), nullptr, 0,
                                       ZVI_BD_READY | ZVI_BD_RING_FLAG | ZVI_BD_LAST, 0xC1D00000u, 4, &block));
    ZVI_host_ring &r = *ring.tx;
    EXPECT_EQ(kRingLength, r.size);
    EXPECT_EQ(kRingLength, r.free);
    EXPECT_EQ(0u, r.put);
    EXPECT_EQ(0u, r.recovery);
    EXPECT_EQ(descriptors(), r.descriptor_pool);
    // block is the address the descriptors' links are built from; adding the pool's uncached_base
    // turns it into the address the host uses for the same memory.
    EXPECT_EQ(descriptors()->uncached_base + block, r.descriptors);
    // The descriptor pool counts whole rings, so eight descriptors cost one unit.
    EXPECT_EQ(before - 1, descriptors()->free);
    for (ZV_U32 i = 0; i < kRingLength; i++) {
        SCOPED_TRACE(i);
        // The modulo closes the ring: descriptor 7 gives (7 + 1) % 8 = 0 and so links back to
        // block itself.
        EXPECT_EQ(block + ZVI_BD_BYTES * ((i + 1) % kRingLength), link(r.descriptors, i));
        EXPECT_EQ(ZVI_BD_RING_FLAG | ZVI_BD_LAST, control(r.descriptors, i)); /* no interval on transmit rings */
        EXPECT_EQ(0xC1D00000u, protocol(r.descriptors, i));
        EXPECT_EQ(0u, buffer(r.descriptors, i));
    }
    ASSERT_EQ(ZV_OK, ZVI_IndRingDelete(&ring, ZVI_RING_TX));
    EXPECT_EQ(nullptr, ring.tx);
    EXPECT_EQ(before, descriptors()->free);
}

// Repeats create, inspect and delete for a table of intervals. Interval 3 over eight descriptors
// marks 0, 3 and 6 and adds no mark on 7; interval 0 marks none unless the creator's own word
// already carries the interrupt bit.
TEST_F(Rings, ReceiveRingInterruptBitsFollowTheInterval)
{
    ASSERT_TRUE(up());
    struct Case {
        ZV_U32 control;
        ZV_U32 interval;
        // Indices of the descriptors that must have the interrupt bit set; it must be clear on the
        // others.
        std::set<ZV_U32> with_bit_30;
    };
    const Case cases[] = {
        {ZVI_BD_RING_FLAG, 0, {}},
        {ZVI_BD_RING_FLAG, 4, {0, 4}},
        {0, 3, {0, 3, 6}},
        {0, 8, {0, 7}},  /* interval >= size: the first and the last */
        {0, 100, {0, 7}},
        {0, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
        {ZVI_BD_INTERRUPT, 0, {0, 1, 2, 3, 4, 5, 6, 7}}, /* the creator asks on every descriptor */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        // Taken anew for each case, so a ring that fails to return its buffers is caught in its
        // own pass.
        const ZV_U32 free_buffers = buffers()->free;
        ZVI_ind_ring ring{};
        ZV_U32 block = 0;
        ASSERT_EQ(ZV_OK, ZVI_IndRingCreate(&ring, ZVI_RING_RX, descriptors(), buffers(), buffers_, c.control, 7,
                                           c.interval, &block));
        ZVI_host_rx_ring &r = *ring.rx;
        EXPECT_EQ(kRingLength, r.size);
        EXPECT_EQ(0u, r.next);
        EXPECT_EQ(1u, r.marker);
        EXPECT_EQ(0u, r.frame_start);
        EXPECT_EQ(0u, r.state);
        EXPECT_EQ(kBufferSize, r.buffer_size);
        EXPECT_EQ(buffers_, r.buffer_pool_handle);
        EXPECT_EQ(free_buffers - kRingLength, buffers()->free);
        // A nonzero buffer word would not reveal one buffer given to two descriptors; eight
        // distinct values do.
        std::set<ZV_U32> distinct;
        for (ZV_U32 i = 0; i < kRingLength; i++) {
            SCOPED_TRACE(i);
            const ZV_U32 w = control(r.descriptors, i);
            EXPECT_EQ(c.with_bit_30.count(i) ? 1u : 0u, Control::interrupt.get(w));
            EXPECT_EQ(0u, Control::ready.get(w));
            EXPECT_EQ(c.control & ZVI_BD_RING_FLAG, w & ZVI_BD_RING_FLAG);
            EXPECT_EQ(block + ZVI_BD_BYTES * ((i + 1) % kRingLength), link(r.descriptors, i));
            EXPECT_EQ(7u, protocol(r.descriptors, i));
            EXPECT_NE(0u, buffer(r.descriptors, i));
            distinct.insert(buffer(r.descriptors, i));
        }
        EXPECT_EQ(kRingLength, distinct.size());
        ASSERT_EQ(ZV_OK, ZVI_IndRingDelete(&ring, ZVI_RING_RX));
        EXPECT_EQ(free_buffers, buffers()->free); /* every buffer back */
    }
}

// Provokes three failures in turn, each at a later stage of creation: the pool's settings, the
// ring block, then the buffers. With 12 buffers and a single ring, one leaked block or buffer
// shows up in the counts.
TEST_F(Rings, FailedCreatesKeepNothing)
{
    ASSERT_TRUE(up(/*buffers*/ 12, /*ring pools*/ 1));
    // Has to exist before the first failing call, because the final check expects exactly one code
    // per failure, in call order.
    zdrv_test::ErrorCapture errors;
    ZVI_ind_ring ring{};
    ZV_U32 block = 0xB10C;

    /* A pool offering no descriptors per ring. */
    ZVI_npool &d = *descriptors();
    const ZV_U16 entries = d.entries;
    // The live pool record is altered, so the saved value must be put back before the next create.
    d.entries = 0;
    EXPECT_EQ(status_of(ZV_ERR_CONFIG), ZVI_IndRingCreate(&ring, ZVI_RING_TX, &d, nullptr, 0, 0, 0, 0, &block));
    d.entries = entries;

    /* The one ring of the pool is out: no block. */
    ZVI_ind_ring held{};
    ASSERT_EQ(ZV_OK, ZVI_IndRingCreate(&held, ZVI_RING_TX, &d, nullptr, 0, 0, 0, 0, &block));
    // The successful create above overwrote block. Setting the marker again lets the check at the
    // end show that the two later failures left the caller's variable alone.
    block = 0xB10C;
    EXPECT_EQ(status_of(ZV_ERR_NO_FREE_RING), ZVI_IndRingCreate(&ring, ZVI_RING_TX, &d, nullptr, 0, 0, 0, 0, &block));
    ASSERT_EQ(ZV_OK, ZVI_IndRingDelete(&held, ZVI_RING_TX));

    /* A receive ring finds 4 of its 8 buffers: the block and those 4 go back. */
    ZV_U32 taken[8];
    // Taking 8 of the 12 buffers leaves 4, half of what the receive ring needs.
    for (ZV_U32 &t : taken)
        t = ZVI_NpoolAlloc(buffers());
    EXPECT_EQ(status_of(ZV_ERR_NO_FREE_BUFFER),
              ZVI_IndRingCreate(&ring, ZVI_RING_RX, &d, buffers(), buffers_, 0, 0, 0, &block));
    EXPECT_EQ(4u, buffers()->free);
    EXPECT_EQ(1u, d.free);
    for (ZV_U32 t : taken)
        ASSERT_EQ(ZV_OK, ZVI_NpoolFree(buffers(), t));

    EXPECT_EQ(nullptr, ring.rx);
    EXPECT_EQ(0xB10Cu, block);
    EXPECT_EQ((std::vector<ZV_U32>{ZV_ERR_CONFIG, ZV_ERR_NO_FREE_RING, ZV_ERR_NO_FREE_BUFFER}), errors.codes());
    for (const auto &e : errors) {
        EXPECT_EQ("../sources/core/host_io/zvi_host_io", e.file);
        EXPECT_EQ("ZVI_IndRingCreate", e.function);
    }

    /* With the buffers back the same ring builds. */
    EXPECT_EQ(ZV_OK, ZVI_IndRingCreate(&ring, ZVI_RING_RX, &d, buffers(), buffers_, 0, 0, 0, &block));
    EXPECT_EQ(ZV_OK, ZVI_IndRingDelete(&ring, ZVI_RING_RX));
    EXPECT_EQ(12u, buffers()->free);
}

// Three outstanding descriptors 6, 7, 0 of a ring whose recovery index is 6:
// each buffer goes back at its start (buffer word - displacement) to the pool
// its shadow names; descriptor 1 holds a buffer but is not outstanding.
TEST_F(Rings, DeletingATransmitRingReturnsJustTheOutstandingBuffers)
{
    ASSERT_TRUE(up());
    ZVI_ind_ring ring{};
    ZV_U32 block = 0;
    ASSERT_EQ(ZV_OK, ZVI_IndRingCreate(&ring, ZVI_RING_TX, descriptors(), nullptr, 0, 0, 0, 0, &block));
    ZVI_host_ring &r = *ring.tx;

    // Counted before the four allocations, so all - 1 after the delete means three came back and
    // start[3] is still out.
    const ZV_U32 all = buffers()->free;
    /* 600 lies past the end of a 512-byte buffer: only buffer word minus
       displacement names the right block. */
    const ZV_S32 displacement[3] = {16, 0, 600};
    ZV_U32 start[4];
    for (ZV_U32 &s : start)
        s = ZVI_NpoolAlloc(buffers());
    const ZV_U32 outstanding[3] = {6, 7, 0};
    for (ZV_U32 k = 0; k < 3; k++) {
        const ZV_U32 j = outstanding[k];
        zvi::bd::Buffer::store(bd(r.descriptors, j), start[k] + (ZV_U32)displacement[k]);
        r.shadows[j] = ZVI_bd_shadow{buffers_, displacement[k], start[k] + (ZV_U32)displacement[k]};
    }
    zvi::bd::Buffer::store(bd(r.descriptors, 1), start[3]); /* sent and already recovered: not the ring's */
    // The indices must agree with each other: 8 - 5 = 3 descriptors are outstanding from 6
    // onwards, and (6 + 3) % 8 = 1 is the next one to fill.
    r.recovery = 6;
    r.put = 1;
    r.free = kRingLength - 3;
    // Must be read before the delete, which moves the tail. The first word of the old tail block
    // is where the first returned buffer gets linked.
    const ZV_U32 tail = buffers()->tail;

    ASSERT_EQ(ZV_OK, ZVI_IndRingDelete(&ring, ZVI_RING_TX));
    EXPECT_EQ(all - 1, buffers()->free);
    EXPECT_EQ(descriptors()->count, descriptors()->free);
    /* Appended at the pool's tail in ring order, each at its start. */
    const uintptr_t view = buffers()->uncached_base;
    EXPECT_EQ(start[0], zvl_be_load32(view + tail));
    EXPECT_EQ(start[1], zvl_be_load32(view + start[0]));
    EXPECT_EQ(start[2], zvl_be_load32(view + start[1]));
    EXPECT_EQ(start[2], buffers()->tail);
}

// Recovery index 2 with three descriptors outstanding covers 2, 3 and 4. Descriptor 3 still has
// the zero buffer word from creation, so deletion returns a and ends there; b stays out although
// its descriptor and shadow are filled in.
TEST_F(Rings, TransmitRingDeleteStopsAtTheFirstOutstandingDescriptorWithoutBuffer)
{
    ASSERT_TRUE(up());
    ZVI_ind_ring ring{};
    ZV_U32 block = 0;
    ASSERT_EQ(ZV_OK, ZVI_IndRingCreate(&ring, ZVI_RING_TX, descriptors(), nullptr, 0, 0, 0, 0, &block));
    ZVI_host_ring &r = *ring.tx;
    const ZV_U32 all = buffers()->free;
    const ZV_U32 a = ZVI_NpoolAlloc(buffers()), b = ZVI_NpoolAlloc(buffers());
    zvi::bd::Buffer::store(bd(r.descriptors, 2), a);
    zvi::bd::Buffer::store(bd(r.descriptors, 4), b); /* behind the gap at 3 */
    r.shadows[2] = ZVI_bd_shadow{buffers_, 0, a};
    r.shadows[4] = ZVI_bd_shadow{buffers_, 0, b};
    r.recovery = 2;
    r.free = kRingLength - 3;
    ASSERT_EQ(ZV_OK, ZVI_IndRingDelete(&ring, ZVI_RING_TX));
    EXPECT_EQ(all - 1, buffers()->free);
}

// Runs both kinds over a pool of one ring, so the second kind can only be built if the first
// delete returned the block. The interval of 5 makes no difference: every entry carries the
// interrupt bit.
TEST_F(Rings, DirectRingEntriesLinkOneStrideApartAndAllAskForAnInterrupt)
{
    ASSERT_TRUE(up(32, /*ring pools*/ 1));
    ZVI_npool &e = *entries();
    const ZV_U32 stride = e.entry_size;
    ASSERT_EQ(64u, stride);
    for (const ZV_U16 kind : {ZVI_RING_TX, ZVI_RING_RX}) {
        SCOPED_TRACE(kind);
        /* The block the ring will get, marked beyond each entry's first two words. */
        const uintptr_t host = e.uncached_base + e.head;
        for (ZV_U32 i = 0; i < kRingLength; i++)
            zvl_be_store32(host + i * stride + 8, 0xA5A50000u | i);
        ZVI_direct_ring *ring = nullptr;
        ZV_U32 block = 0;
        ZVI_npool second{};
        ASSERT_EQ(ZV_OK, ZVI_DirectRingCreate(&ring, kind, &e, 0x1234, &second, ZVI_BD_RING_FLAG, 5, &block));
        EXPECT_EQ(kRingLength, ring->size);
        EXPECT_EQ(host, ring->entries);
        EXPECT_EQ(&e, ring->entry_pool);
        if (kind == ZVI_RING_TX) {
            EXPECT_EQ(kRingLength, ring->free);
            EXPECT_EQ(0u, ring->put);
            // The second pool was passed for this kind too, but only a receive ring records it,
            // along with the word 0x1234.
            EXPECT_EQ(nullptr, ring->second_pool);
        } else {
            EXPECT_EQ(0u, ring->next);
            EXPECT_EQ(0x1234u, ring->word);
            EXPECT_EQ(&second, ring->second_pool);
        }
        for (ZV_U32 i = 0; i < kRingLength; i++) {
            SCOPED_TRACE(i);
            const uintptr_t entry = host + i * stride;
            // Entries are 64 bytes apart: entry 0 links to block + 64, and entry 7 wraps round to
            // block.
            EXPECT_EQ(block + stride * ((i + 1) % kRingLength), zvi::bd::Link::load(entry));
            EXPECT_EQ(ZVI_BD_RING_FLAG | ZVI_BD_INTERRUPT, zvi::bd::Control::load(entry));
            // The marker in the third word must survive, which shows that creation left that word
            // as it was.
            EXPECT_EQ(0xA5A50000u | i, zvl_be_load32(entry + 8));
        }
        ASSERT_EQ(ZV_OK, ZVI_DirectRingDelete(&ring, kind));
        EXPECT_EQ(nullptr, ring);
        EXPECT_EQ(1u, e.free);
    }
}

// The direct calls report other codes than the indirect ones: ZV_ERR_ZDRV for a pool with no
// entries per ring and ZV_ERR_POOL for an exhausted pool.
TEST_F(Rings, DirectRingCreateFailures)
{
    ASSERT_TRUE(up(32, 1));
    zdrv_test::ErrorCapture errors;
    ZVI_npool &e = *entries();
    ZVI_direct_ring *ring = nullptr;
    ZV_U32 block = 0;

    const ZV_U16 n = e.entries;
    e.entries = 0;
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_DirectRingCreate(&ring, ZVI_RING_TX, &e, 0, nullptr, 0, 0, &block));
    e.entries = n;

    // Holds the pool's only ring, so the next create finds no block and must leave ring null.
    ZVI_direct_ring *held = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_DirectRingCreate(&held, ZVI_RING_TX, &e, 0, nullptr, 0, 0, &block));
    EXPECT_EQ(status_of(ZV_ERR_POOL), ZVI_DirectRingCreate(&ring, ZVI_RING_RX, &e, 0, nullptr, 0, 0, &block));
    EXPECT_EQ(nullptr, ring);
    EXPECT_EQ((std::vector<ZV_U32>{ZV_ERR_ZDRV, ZV_ERR_POOL}), errors.codes());
    ASSERT_EQ(ZV_OK, ZVI_DirectRingDelete(&held, ZVI_RING_TX));
}

} // namespace
