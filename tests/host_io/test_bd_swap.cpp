// The receive buffer exchange: a frame's buffers handed to the data unit's
// segments, fresh buffers handed back to the chip, the length spread over the
// segments, the receive hook by data-unit type; and the cases in which it must
// change nothing.
#include "host_io/host_io_fixture.h"

#include "layer_2/atm/core/zvi_atm_bd_hooks.h"

namespace {

using zvi::bd::Control;

constexpr ZV_U32 kFlags = 0x03FF0000u; /* bits 25-16 the chip reports */

class BdSwap : public HostIoTest {
protected:
    void SetUp() override
    {
        HostIoTest::SetUp();
        ASSERT_TRUE(up());
        ZV_U32 block = 0;
        ASSERT_EQ(ZV_OK, ZVI_IndRingCreate(&ring_, ZVI_RING_RX, descriptors(), buffers(), buffers_, ZVI_BD_RING_FLAG,
                                           0x55, 0, &block));
        for (ZV_U32 i = 0; i < kSegments; i++) {
            segments_[i] = ZV_data_segment{0xEEEE, 3, 0xDEAD, &marker_, 0x1F0, i + 1 < kSegments ? &segments_[i + 1] : nullptr};
        }
        du_ = ZV_data_unit{ZV_DATA_TYPE_AAL5, segments_, kSegments, 0, 0, 0x1F0, 0, 0};
    }
    void TearDown() override
    {
        EXPECT_EQ(ZV_OK, ZVI_IndRingDelete(&ring_, ZVI_RING_RX));
        HostIoTest::TearDown();
    }

    uintptr_t ring() const { return ring_.rx->descriptors; }

    /* The chip fills descriptors first..last with a frame of `length` bytes
       (the length in the last; first and last bits; the flags given). */
    void deliver(ZV_U32 first, ZV_U32 last, ZV_U32 length, ZV_U32 flags = 0, ZV_U32 protocol = 0x55)
    {
        for (ZV_U32 i = first;; i = (i + 1) % kRingLength) {
            ZV_U32 w = (control(ring(), i) & ZVI_BD_RING_FLAG) | ZVI_BD_READY;
            if (i == first)
                w |= ZVI_BD_FIRST;
            if (i == last) {
                w |= ZVI_BD_LAST | flags | length;
                zvi::bd::Protocol::store(bd(ring(), i), protocol);
            } else {
                w |= kBufferSize;
            }
            Control::store(bd(ring(), i), w);
            if (i == last)
                break;
        }
    }

    std::vector<ZV_U32> buffer_words()
    {
        std::vector<ZV_U32> v;
        for (ZV_U32 i = 0; i < kRingLength; i++)
            v.push_back(buffer(ring(), i));
        return v;
    }

    static constexpr ZV_U32 kSegments = 5;
    ZVI_ind_ring ring_{};
    ZV_data_segment segments_[kSegments]{};
    ZV_data_unit du_{};
    int marker_ = 0;
};

TEST_F(BdSwap, FrameLengthSpreadsOverTheSegments)
{
    struct Case {
        ZV_U32 first, last, length;
        std::vector<ZV_U16> sizes;
    };
    const Case cases[] = {
        {0, 2, 1030, {512, 512, 6}},
        {0, 2, 1020, {512, 508, 0}}, /* the last buffer is empty: the one before gives up the difference */
        {0, 2, 1536, {512, 512, 512}},
        {6, 0, 1030, {512, 512, 6}}, /* wraps */
        {3, 3, 100, {100}},
        {3, 3, 0, {0}},
        {4, 5, 513, {512, 1}},
        {7, 3, 5 * 512, {512, 512, 512, 512, 512}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last << " length " << c.length);
        deliver(c.first, c.last, c.length, 0x01230000u);
        const ZV_U32 n = static_cast<ZV_U32>(c.sizes.size());
        const std::vector<ZV_U32> before = buffer_words();
        const ZV_U32 free_buffers = buffers()->free;
        const ZV_U32 last_control = control(ring(), c.last);

        ASSERT_EQ(ZV_OK, ZVI_BdSwapBuffers(ring_.rx, c.first, c.last, &du_));
        EXPECT_EQ(n, du_.used);
        EXPECT_EQ(c.length, du_.size);
        EXPECT_EQ(last_control & 0xFFFF0000u, du_.status);
        EXPECT_EQ(free_buffers - n, buffers()->free);
        for (ZV_U32 k = 0; k < n; k++) {
            SCOPED_TRACE(k);
            const ZV_U32 j = (c.first + k) % kRingLength;
            const ZV_data_segment &s = segments_[k];
            EXPECT_EQ(c.sizes[k], s.size);
            EXPECT_EQ(buffers_, s.pool);
            EXPECT_EQ(pointer_of(buffers(), before[j]), s.data);
            EXPECT_EQ(3, s.displacement); /* displacements are not written */
            EXPECT_NE(before[j], buffer(ring(), j));
            EXPECT_EQ(ZVI_BD_RING_FLAG, control(ring(), j)); /* back to the chip, ring flag kept */
        }
        for (ZV_U32 k = n; k < kSegments; k++)
            EXPECT_EQ(0xEEEEu, segments_[k].size) << "segment " << k << " is beyond the frame";
        /* The application gives the buffers back as they came. */
        for (ZV_U32 k = 0; k < n; k++)
            EXPECT_EQ(ZV_OK, ZV_PoolFree(segments_[k].pool, segments_[k].data));
        EXPECT_EQ(free_buffers, buffers()->free);
        for (ZV_data_segment &s : segments_)
            s.size = 0xEEEE;
    }
}

// A length that n full buffers cannot add up to: the frame is dropped before
// any buffer changes hands, its descriptors go back to the chip as they are.
TEST_F(BdSwap, ImpossibleLengthsHandTheDescriptorsBackUntouched)
{
    struct Case {
        ZV_U32 first, last, length;
    };
    const Case cases[] = {
        {0, 2, 512},      /* <= (n - 2) x 512: the last two buffers would be empty */
        {0, 2, 100},
        {0, 2, 1537},     /* more than three buffers hold */
        {0, 1, 0},
        {5, 5, 513},
        {6, 1, 4 * 512 + 1},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last << " length " << c.length);
        deliver(c.first, c.last, c.length);
        const std::vector<ZV_U32> before = buffer_words();
        const ZV_U32 free_buffers = buffers()->free;
        EXPECT_EQ(status_of(ZV_ERR_HST_DU_NO_END), ZVI_BdSwapBuffers(ring_.rx, c.first, c.last, &du_));
        EXPECT_EQ(before, buffer_words());
        EXPECT_EQ(free_buffers, buffers()->free);
        for (ZV_U32 i = 0; i < kRingLength; i++)
            EXPECT_EQ(ZVI_BD_RING_FLAG, control(ring(), i)) << i;
        EXPECT_EQ(0u, du_.used);
        EXPECT_EQ(0xEEEEu, segments_[0].size);
    }
    EXPECT_TRUE(errors.empty()) << "a dropped frame is a status value, not a raised error";
}

TEST_F(BdSwap, RefusalsChangeNothing)
{
    zdrv_test::ErrorCapture errors;
    deliver(2, 4, 1100);
    const std::vector<ZV_U32> before = buffer_words();
    const ZV_U32 last_control = control(ring(), 4);

    /* Two fresh buffers for three descriptors. */
    ZVI_npool &pool = *buffers();
    std::vector<ZV_U32> held;
    while (pool.free > 2)
        held.push_back(ZVI_NpoolAlloc(&pool));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_BdSwapBuffers(ring_.rx, 2, 4, &du_));
    EXPECT_EQ(2u, pool.free);
    for (ZV_U32 b : held)
        ASSERT_EQ(ZV_OK, ZVI_NpoolFree(&pool, b));

    /* A chain of two segments for three descriptors. */
    segments_[1].next = nullptr;
    EXPECT_EQ(status_of(ZV_ERR_HST_DESCR_TOO_SMALL), ZVI_BdSwapBuffers(ring_.rx, 2, 4, &du_));
    segments_[1].next = &segments_[2];

    /* Indexes outside the ring. */
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_BdSwapBuffers(ring_.rx, kRingLength, 4, &du_));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_BdSwapBuffers(ring_.rx, 2, kRingLength, &du_));

    EXPECT_EQ(before, buffer_words());
    EXPECT_EQ(last_control, control(ring(), 4));
    EXPECT_EQ(0u, du_.used);
    EXPECT_EQ(&marker_, segments_[0].data);
    EXPECT_EQ(4u, errors.size());

    /* Nothing was lost on the way: the frame is still there to take. */
    EXPECT_EQ(ZV_OK, ZVI_BdSwapBuffers(ring_.rx, 2, 4, &du_));
    EXPECT_EQ(1100u, du_.size);
}

// The receive hook of the unit's type (the module rows' own) sees the last
// descriptor's words as the chip wrote them and adds what its protocol
// reports to the unit's status; the exchange itself is done whatever the type.
TEST_F(BdSwap, ReceiveHookByDataUnitType)
{
    constexpr ZV_U32 kProtocol = 0xABCD0102u, kFlags2 = 0x00050000u;
    constexpr ZV_U32 kCid = kProtocol >> 24, kUntouched = 0x1F0;
    struct Case {
        const char *what;
        ZV_U32 type;
        ZV_U32 added;        /* the hook's bits over the control word's high half */
        bool replaces;       /* the hook writes the status itself */
        ZV_U32 info;         /* every filled segment's info afterwards */
    };
    const Case cases[] = {
        /* ATM row: CPCS-UU/CPI byte, then bits 16 and 18 of the protocol word */
        {"AAL5", ZV_DATA_TYPE_AAL5, 0x0100u | 1u | 2u, false, kUntouched},
        /* AAL row: the CID into every segment, the UUI bits */
        {"AAL2 SSSAR", ZV_DATA_TYPE_AAL2_SSSAR, (kProtocol >> 13) & 0xF8u, false, kCid},
        {"AAL2 SSTED", ZV_DATA_TYPE_AAL2_SSTED, kProtocol & 0xFF03u, false, kCid},
        /* packet row: frame relay's bits in place of the status */
        {"frame relay", ZV_DATA_TYPE_FR, kProtocol & 0x00070100u, true, kUntouched},
        /* rows whose hook reports nothing more */
        {"AAL0 cell", ZV_DATA_TYPE_AAL0, 0, false, kUntouched},
        {"HDLC", ZV_DATA_TYPE_HDLC, 0, false, kUntouched},
        {"transparent", ZV_DATA_TYPE_TRANS, 0, false, kUntouched},
        /* no row's hook: the status is the control word's */
        {"none", ZV_DATA_TYPE_NONE, 0, false, kUntouched},
        {"beyond the table", 40, 0, false, kUntouched},
    };
    EXPECT_EQ(&ZVI_RxBdReportAal5, ZVI_RxBdReport[ZV_DATA_TYPE_AAL5]); /* the ATM row's own */
    EXPECT_EQ(&ZVI_RxBdReportAal0, ZVI_RxBdReport[ZV_DATA_TYPE_AAL0]); /* a cell reports nothing more */
    EXPECT_EQ(nullptr, ZVI_TxBdAdjust[ZV_DATA_TYPE_AAL0]);
    ZV_U32 at = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (ZV_data_segment &g : segments_)
            g.info = kUntouched;
        du_.type = c.type;
        const ZV_U32 first = at, last = (at + 1) % kRingLength;
        deliver(first, last, 600, kFlags2, kProtocol);
        const ZV_U32 last_control = control(ring(), last);
        ASSERT_EQ(ZV_OK, ZVI_BdSwapBuffers(ring_.rx, first, last, &du_));
        EXPECT_EQ(600u, du_.size);
        EXPECT_EQ(2u, du_.used);
        EXPECT_EQ(c.replaces ? c.added | (last_control & 0x2FC00000u) : (last_control & 0xFFFF0000u) | c.added,
                  du_.status);
        EXPECT_EQ(c.info, segments_[0].info);
        EXPECT_EQ(c.info, segments_[1].info);
        EXPECT_EQ(kUntouched, segments_[2].info) << "a segment the frame does not fill";
        at = (at + 2) % kRingLength;
    }
}

} // namespace
