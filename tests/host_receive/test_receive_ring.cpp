// Receive over an indirect ring: frame collection through its states (the
// simulated chip writes the descriptor sequences), the buffer-by-buffer
// receive, and the deliveries that must leave the ring as it was.
#include "host_receive/host_receive_fixture.h"

#include "core/zvi_channel.h"
#include "support/error_capture.h"

namespace {

using Code = zsim::HostIoRx::Code;
using zvi::bd::Control;

struct Call {
    ZV_U16 segments;
    ZV_status status;
    std::vector<ZV_U16> sizes; /* of the segments filled */
    ZV_U8 state;               /* the ring's state afterwards */
};
struct Sequence {
    const char *name;
    std::vector<zsim::HostIoRx::Coded> codes;
    std::vector<Call> calls;
};

class RingReceive : public ReceiveTest {};

TEST_F(RingReceive, DescriptorSequences)
{
    constexpr ZV_U16 B = kBufferSize;
    const ZV_status ok = ZV_OK, none = status_of(ZV_ERR_HST_NO_DATA_TO_GET),
                    no_begin = status_of(ZV_ERR_HST_DU_NO_BEGINNING), no_end = status_of(ZV_ERR_HST_DU_NO_END),
                    neither = status_of(ZV_ERR_HST_DU_NO_BEGINNING_OR_END),
                    too_small = status_of(ZV_ERR_HST_DESCR_TOO_SMALL);
    const Sequence sequences[] = {
        {"first, middle, last",
         {{Code::First, B}, {Code::Middle, B}, {Code::Last, 2 * B + 100}},
         {{4, ok, {B, B, 100}, ZVI_RX_IDLE}, {4, none, {}, ZVI_RX_IDLE}}},
        {"middle, last, then first and last",
         {{Code::Middle, B}, {Code::Last, 700}, {Code::FirstLast, 60}},
         {{4, no_begin, {}, ZVI_RX_IDLE}, {4, ok, {60}, ZVI_RX_IDLE}, {4, none, {}, ZVI_RX_IDLE}}},
        {"first, then first and last: the single frame waits for the next call",
         {{Code::First, B}, {Code::FirstLast, 77}},
         {{4, no_end, {}, ZVI_RX_SINGLE_PENDING}, {4, ok, {77}, ZVI_RX_IDLE}, {4, none, {}, ZVI_RX_IDLE}}},
        {"three descriptors into two segments, then three",
         {{Code::First, B}, {Code::Middle, B}, {Code::Last, 2 * B + 1}},
         {{2, too_small, {}, ZVI_RX_IDLE}, {3, ok, {B, B, 1}, ZVI_RX_IDLE}}},
        {"a middle alone is dropped and the drop carries over",
         {{Code::Middle, B}},
         {{4, no_begin, {}, ZVI_RX_DISCARDING_CARRIED}, {4, none, {}, ZVI_RX_DISCARDING_CARRIED}}},
        {"discarding ends at a first descriptor",
         {{Code::Middle, B}, {Code::Middle, B}, {Code::FirstLast, 9}},
         {{4, no_begin, {}, ZVI_RX_DISCARDING}, {4, neither, {}, ZVI_RX_SINGLE_PENDING}, {4, ok, {9}, ZVI_RX_IDLE}}},
        {"a length longer than the buffers is dropped whole",
         {{Code::First, B}, {Code::Last, 2 * B + 1}, {Code::FirstLast, 5}},
         {{4, no_end, {}, ZVI_RX_IDLE}, {4, ok, {5}, ZVI_RX_IDLE}}},
        {"a length the last buffer does not reach is dropped whole",
         {{Code::First, B}, {Code::Middle, B}, {Code::Last, B}, {Code::FirstLast, 5}},
         {{4, no_end, {}, ZVI_RX_IDLE}, {4, ok, {5}, ZVI_RX_IDLE}}},
    };
    for (const Sequence &q : sequences) {
        SCOPED_TRACE(q.name);
        make_ring();
        ASSERT_TRUE(rx().deliver_codes(ring_id_, q.codes));
        const ZV_U32 free_before = buffers()->free;
        zdrv_test::ErrorCapture errors;
        for (std::size_t c = 0; c < q.calls.size(); c++) {
            SCOPED_TRACE(c);
            const Call &call = q.calls[c];
            EXPECT_EQ(call.status, receive(call.segments));
            EXPECT_EQ(call.sizes, sizes());
            EXPECT_EQ(call.state, ring_.rx->state);
            if (call.status == ZV_OK) {
                ZV_U32 total = 0;
                for (ZV_U16 s : call.sizes)
                    total += s;
                EXPECT_EQ(total, du_.size);
            }
            free_received();
        }
        /* Statuses that only say "nothing whole to take" are not reported;
           the unit too small is. */
        EXPECT_EQ(errors.count(ZV_ERR_HST_DESCR_TOO_SMALL), errors.size());
        /* Every buffer handed out came back, and every descriptor is the chip's again. */
        EXPECT_EQ(free_before, buffers()->free);
        for (ZV_U32 i = 0; i < kRingLength; i++)
            EXPECT_EQ(0u, control(ring_.rx->descriptors, i) & ZVI_BD_READY) << i;
    }
}

TEST_F(RingReceive, FramesWrapAroundTheRingAndTheModelWaitsForTheHost)
{
    /* Frames of 3 buffers on a ring of 8: the third wraps from 6 to 0. */
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(rx().deliver(ring_id_, 2 * kBufferSize + 10));
        ASSERT_EQ(ZV_OK, receive(4));
        EXPECT_EQ((std::vector<ZV_U16>{kBufferSize, kBufferSize, 10}), sizes());
        free_received();
    }
    /* The host holds what the chip filled: the next frame does not fit and is dropped. */
    ASSERT_TRUE(rx().deliver(ring_id_, 3 * kBufferSize));
    ASSERT_TRUE(rx().deliver(ring_id_, 3 * kBufferSize));
    EXPECT_FALSE(rx().deliver(ring_id_, 3 * kBufferSize));
    EXPECT_EQ(1u, rx().drops(ring_id_));
}

TEST_F(RingReceive, DeliveryThatCannotCompleteChangesNothing)
{
    ASSERT_TRUE(rx().deliver(ring_id_, 3 * kBufferSize));
    /* The pool cannot refill three descriptors. */
    std::vector<void *> held;
    while (buffers()->free > 2)
        held.push_back(ZV_PoolAlloc(buffers_));
    const auto before = std::make_tuple(ring_.rx->state, ring_.rx->frame_start, ring_.rx->next);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_HST_INSUFFICIENT_BUFFERS_IN_POOL), receive(4));
    EXPECT_EQ(1u, errors.count(ZV_ERR_HST_INSUFFICIENT_BUFFERS_IN_POOL));
    EXPECT_EQ(before, std::make_tuple(ring_.rx->state, ring_.rx->frame_start, ring_.rx->next));
    EXPECT_EQ(0u, du_.used);
    for (void *p : held)
        ASSERT_EQ(ZV_OK, ZV_PoolFree(buffers_, p));
    EXPECT_EQ(ZV_OK, receive(4));
    EXPECT_EQ(3u, du_.used);
    free_received();
}

TEST_F(RingReceive, BufferByBufferTakesWhatTheUnitOffers)
{
    /* Four cells: a unit of two takes two of 52 bytes and leaves the rest. */
    ASSERT_TRUE(rx().deliver_codes(ring_id_, {{Code::FirstLast, 48},
                                              {Code::FirstLast, 48},
                                              {Code::FirstLast, 48},
                                              {Code::FirstLast, 48}}));
    EXPECT_EQ(ZV_OK, receive(2, ZV_DATA_TYPE_AAL0));
    EXPECT_EQ((std::vector<ZV_U16>{52, 52}), sizes());
    EXPECT_EQ(52u, du_.size);
    EXPECT_EQ(2u, ring_.rx->next);
    /* Handed back with bits 30, 29 and 27 kept, without the ready bit. */
    EXPECT_EQ(ZVI_BD_RING_FLAG | ZVI_BD_FIRST, control(ring_.rx->descriptors, 0));
    free_received();
    /* Transparent buffers carry their own length. */
    EXPECT_EQ(ZV_OK, receive(4, ZV_DATA_TYPE_TRANS));
    EXPECT_EQ((std::vector<ZV_U16>{48, 48}), sizes());
    free_received();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_HST_NO_DATA_TO_GET), receive(4, ZV_DATA_TYPE_AAL0));
    EXPECT_EQ(1u, errors.count(ZV_ERR_HST_NO_DATA_TO_GET)); /* reported on this path */
}

// OAM cells name their channel in the descriptor's low half (an index into the
// chip's receive channels): the ATM row's report gives the cell that
// channel's tag. A cell naming no channel ends the receive with the report's
// error, but the cell taken stays counted and the ring moves on.
TEST_F(RingReceive, OamReportErrorKeepsWhatWasTaken)
{
    /* Type 1 always reads the chip's first Rx record. */
    ZVI_channel_record *first = zvi::find<zvi::slot::RxChannel>(0, 0);
    ASSERT_NE(nullptr, first);
    const ZVI_channel_block *block = zvi::find<zvi::slot::RxChannels>(0);
    ASSERT_TRUE(block && block->slots);
    ASSERT_LT(ZV_U32{block->group[0].base} + 2, block->count);
    ASSERT_LT(block->count, 0xFFFFu);
    const ZVI_channel_record saved = *first;
    first->state |= ZVI_CH_STATE_EXISTS;
    first->host_io.ring = reinterpret_cast<uintptr_t>(ring_.rx);
    ASSERT_TRUE(rx().deliver_codes(ring_id_, {{Code::FirstLast, 2}, {Code::FirstLast, 0xFFFF}}));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), receive(2, ZV_DATA_TYPE_AAL0_OAM));
    EXPECT_EQ(1u, errors.count(ZV_ERR_ZDRV));
    EXPECT_EQ(2u, du_.used);
    EXPECT_EQ(2u, ring_.rx->next);
    EXPECT_EQ(block->slots[block->group[0].base + 2].tag, segments_[0].info);
    free_received();
    *first = saved;
}

TEST_F(RingReceive, AalFiveHookReportsTheTrailerBits)
{
    ASSERT_TRUE(rx().deliver_codes(ring_id_, {{Code::FirstLast, 40}}));
    zvi::bd::Protocol::store(bd(ring_.rx->descriptors, 0), 0x0005AB00u); /* bits 18, 16 and 15-8 */
    ASSERT_EQ(ZV_OK, receive(1));
    EXPECT_EQ(0xAB03u, du_.status & 0xFFFFu);
    free_received();
}

} // namespace
