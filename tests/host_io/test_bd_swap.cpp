// The receive buffer exchange: a frame's buffers handed to the data unit's
// segments, fresh buffers handed back to the chip, the length spread over the
// segments, the receive hook by data-unit type; and the cases in which it must
// change nothing.
#include "host_io/host_io_fixture.h"

#include <optional>

#include "core/system/zvi_modules.h"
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

// The receive hook of the unit's type sees the last descriptor's words as the
// chip wrote them; its answer is the exchange's answer.
struct HookSeen {
    ZVI_bd_pair pair{};
    int calls = 0;
    ZV_status answer = ZV_OK;
};
HookSeen seen;
ZV_status report_aal5(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    seen.pair = *last;
    seen.calls++;
    du->status |= 0x3u;
    return seen.answer;
}
ZV_status report_other(const ZVI_bd_pair *, ZV_data_unit *) { return ZV_STATUS_OF(ZV_ERR_ZDRV); }

TEST_F(BdSwap, ReceiveHookByDataUnitType)
{
    static ZVI_bd_hooks first{}, second{};
    first.rx_bd_report[ZV_DATA_TYPE_AAL5] = report_aal5;
    second.rx_bd_report[ZV_DATA_TYPE_AAL5] = report_other; /* a later row: the earlier one serves the type */
    const ZVI_module_ops atm = zvi::module_record("atm", [](ZVI_module_ops &m) { m.services.bd_hooks = &first; });
    const ZVI_module_ops aal = zvi::module_record("aal", [](ZVI_module_ops &m) { m.services.bd_hooks = &second; });
    EXPECT_EQ(&ZVI_RxBdReportAal5, ZVI_RxBdReport[ZV_DATA_TYPE_AAL5]); /* the ATM row's own */
    std::optional<zvi::ModuleOverride> g1, g2;
    g1.emplace(ZVI_MODULE_ATM, &atm);
    g2.emplace(ZVI_MODULE_AAL, &aal);
    seen = {};

    deliver(0, 1, 600, 0x00050000u, 0xABCD0102u);
    const ZV_U32 last_control = control(ring(), 1);
    ASSERT_EQ(ZV_OK, ZVI_BdSwapBuffers(ring_.rx, 0, 1, &du_));
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(last_control, seen.pair.control); /* ready and last still set, as received */
    EXPECT_EQ(0xABCD0102u, seen.pair.protocol);
    EXPECT_EQ((last_control & 0xFFFF0000u) | 3u, du_.status);

    /* The hook's error is the answer; the exchange itself is done. */
    seen.answer = ZV_STATUS_OF(ZV_ERR_HST_INVALID_INPUT);
    deliver(2, 2, 60);
    EXPECT_EQ(status_of(ZV_ERR_HST_INVALID_INPUT), ZVI_BdSwapBuffers(ring_.rx, 2, 2, &du_));
    EXPECT_EQ(60u, du_.size);

    /* A type no row serves, and one beyond the table, call nothing. */
    for (ZV_U32 type : {ZV_U32{ZV_DATA_TYPE_HDLC}, ZV_U32{ZV_DATA_TYPE_NONE}, ZV_U32{40}}) {
        du_.type = type;
        deliver(3, 3, 10);
        EXPECT_EQ(ZV_OK, ZVI_BdSwapBuffers(ring_.rx, 3, 3, &du_)) << type;
    }
    EXPECT_EQ(2, seen.calls);
    EXPECT_EQ(nullptr, ZVI_TxBdAdjust[ZV_DATA_TYPE_AAL5]);
    EXPECT_EQ(&report_aal5, ZVI_RxBdReport[ZV_DATA_TYPE_AAL5]);

    /* The tables follow the rows: a row without the type leaves it to the
       later row; with the ATM row back, its own hook serves again. */
    static const ZVI_bd_hooks none{};
    const ZVI_module_ops bare = zvi::module_record("atm", [](ZVI_module_ops &m) { m.services.bd_hooks = &none; });
    g1.emplace(ZVI_MODULE_ATM, &bare);
    EXPECT_EQ(&report_other, ZVI_RxBdReport[ZV_DATA_TYPE_AAL5]);
    g1.reset();
    EXPECT_EQ(&ZVI_RxBdReportAal5, ZVI_RxBdReport[ZV_DATA_TYPE_AAL5]);
    g2.reset();
    EXPECT_EQ(&ZVI_RxBdReportAal5, ZVI_RxBdReport[ZV_DATA_TYPE_AAL5]);
}

} // namespace
