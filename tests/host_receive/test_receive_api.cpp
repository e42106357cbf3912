// ZV_HostReceive's checks and dispatch, the direct Frame Relay chain receive
// and ZV_HostReceiveDirect over descriptors of virtual bus 15.
#include "host_receive/host_receive_fixture.h"

#include <algorithm>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_registry.h"
#include "support/error_capture.h"

namespace {

using namespace zvi::fbp;

class ReceiveApi : public ReceiveTest {};

TEST_F(ReceiveApi, Refusals)
{
    ZVI_channel_record *idle = zvi::find<zvi::slot::RxChannel>(0, kChannel + 1);
    ASSERT_NE(nullptr, idle);
    idle->state &= ~ZVI_CH_STATE_EXISTS;
    const ZV_handle rx = handle_, rx_idle = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_AAL5, 0, kChannel + 1);
    const ZV_handle tx_hdlc = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_HDLC, 0, 1);
    const ZV_handle tx_iw = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_IW_HOST, 0, 1);
    struct Case {
        const char *name;
        ZV_handle handle;
        ZV_U32 type;
        ZV_U16 segments; /* the unit's count; the chain has 2 */
        ZV_U32 code;
    };
    const Case cases[] = {
        {"no segments", rx, ZV_DATA_TYPE_AAL5, 0, ZV_ERR_HST_INVALID_INPUT},
        {"chain shorter than the count", rx, ZV_DATA_TYPE_AAL5, 3, ZV_ERR_HST_INVALID_INPUT},
        {"queue-node handle", zvi::handle_make(ZVI_HANDLE_QNODE, 1, 0, 0), ZV_DATA_TYPE_AAL5, 2, ZV_ERR_HANDLE},
        {"channel not created", rx_idle, ZV_DATA_TYPE_AAL5, 2, ZV_ERR_CH_NOT_INITIALIZED},
        {"interworking unit on an Rx channel", rx, ZV_DATA_TYPE_IW, 2, ZV_ERR_NOT_IMPLEMENTED},
        {"CID type on an Rx channel", rx, ZV_DATA_TYPE_AAL2_CPS, 2, ZV_ERR_ZDRV},
        {"no such type", rx, 13, 2, ZV_ERR_ZDRV},
        {"log type on another channel", rx, ZV_DATA_TYPE_NONE, 2, ZV_ERR_HANDLE},
        {"Tx channel other than IW host", tx_hdlc, ZV_DATA_TYPE_IW, 2, ZV_ERR_HANDLE},
        {"IW host channel with a frame type", tx_iw, ZV_DATA_TYPE_AAL5, 2, ZV_ERR_HST_INVALID_INPUT},
        {"CID group without its module", zvi::handle_make(ZVI_HANDLE_CID_GROUP, 0, 0, 0), ZV_DATA_TYPE_AAL2_SSSAR, 2,
         ZV_ERR_ZDRV},
        {"multilink link without its module", zvi::handle_make(ZVI_HANDLE_MFR, 0, 0, 0), ZV_DATA_TYPE_FR, 2,
         ZV_ERR_HANDLE},
    };
    segments_[1].next = nullptr;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zdrv_test::ErrorCapture errors;
        du_ = ZV_data_unit{};
        du_.type = c.type;
        du_.segment = segments_.data();
        du_.segments = c.segments;
        EXPECT_EQ(status_of(c.code), ZV_HostReceive(c.handle, &du_));
        EXPECT_EQ(1u, errors.count(c.code));
        EXPECT_EQ(0u, du_.used);
    }
    EXPECT_EQ(status_of(ZV_ERR_HST_INVALID_INPUT), ZV_HostReceive(rx, nullptr));
}

TEST(ReceiveBeforeCommit, RefusedOutsideTheCommittedState)
{
    ZV_data_segment s{};
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_AAL5;
    du.segment = &s;
    du.segments = 1;
    EXPECT_EQ(status_of(ZV_ERR_INCORRECT_REGISTRY_STATE),
              ZV_HostReceive(zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, 5, 0, 0), &du));
    /* The direct receive too: the state answers before the chip its device
       handle names (chip 3 is one no driver of these tests has). */
    du.type = ZV_DATA_TYPE_IW;
    for (const ZV_U32 chip : {0u, 3u})
        EXPECT_EQ(status_of(ZV_ERR_INCORRECT_REGISTRY_STATE),
                  ZV_HostReceiveDirect(zvi::handle_make(ZVI_HANDLE_DEVICE, 10, chip, 0), &du))
            << "chip " << chip;
}

// ---- direct Frame Relay receive ---------------------------------------------------

class FrameRelayDirect : public ChainTest {
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        record_->state |= ZVI_CH_STATE_EXISTS;
        ZVI_channel_host_io &io = record_->host_io;
        /* Descriptor 0 is the anchor; the waiting count lives on virtual bus 14. */
        describe(0, 0, 0);
        Info::busy.update(host(0), 0);
        io = ZVI_channel_host_io{};
        io.ring = host(0);
        io.fr_previous_anchor = host(0);
        io.fr_fifo = fifo_[0];
        io.fr_refill = buffers();
        io.fr_segment_pool = buffers_;
        io.fr_chip_handle = handle_;
        counter_host_ = ZVI_host_malloc(0, ZVI_VBUS_FR_COUNTERS, 8, 8);
        ASSERT_NE(0u, counter_host_);
        io.fr_counter = ZVI_get_zelbus_from_host(0, ZVI_VBUS_FR_COUNTERS, counter_host_);
        zvl_be_store32(counter_host_, 0x00050000u); /* the 16-bit count in the upper half */
        handle_ = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_FR, 0, kChannel);
        record_->handle = handle_;
    }
    /* A FIFO of the pool with room for one descriptor (small_, already
       holding elsewhere_), for the puts a full FIFO refuses. */
    void room_for_one()
    {
        for (ZV_U32 f = 1; f < 16 && small_ == 0; f++)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f))
                small_ = f;
        ASSERT_NE(0u, small_);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm_, small_, 0, 0, 0, 2, ZVI_FIFO_OWNER_POOL,
                                             reinterpret_cast<uintptr_t>(buffers())));
        elsewhere_ = offset_[9];
        ASSERT_TRUE(zmm_model().give(zmm_, small_, elsewhere_));
    }
    std::vector<std::uint32_t> given_back() { return zmm_model().elements(zmm_, small_); }
    /* Frame 1 -> 2 -> 3 queued behind anchor 0 and small_ full from the
       start: the receive refuses with the put's status and nothing moves
       (descriptor words, anchor, pool, counter). buffers_before gets the
       three descriptors' buffer and info words; the answer is the pool's free count. */
    ZV_U32 full_fifo_moves_nothing(ZV_U32 (&buffers_before)[3], ZV_U32 (&info_before)[3])
    {
        const ZVI_channel_host_io &io = record_->host_io;
        for (ZV_U32 i = 1; i <= 3; i++) {
            buffers_before[i - 1] = Buffer::load(host(i));
            info_before[i - 1] = Info::load(host(i));
        }
        const ZV_U32 free_before = buffers()->free;

        zmm_model().force_full(zmm_, small_, true);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), receive(4, ZV_DATA_TYPE_FR));
        }
        zmm_model().force_full(zmm_, small_, false);
        EXPECT_EQ(0u, du_.used);
        EXPECT_EQ(free_before, buffers()->free);
        EXPECT_EQ((std::vector<std::uint32_t>{elsewhere_}), given_back());
        EXPECT_EQ(host(0), io.ring);
        EXPECT_EQ(host(0), io.fr_previous_anchor);
        EXPECT_EQ(0u, io.fr_count);
        EXPECT_EQ(offset_[1], Link::load(host(0))) << "the anchor still links the frame";
        for (ZV_U32 i = 1; i <= 3; i++) {
            EXPECT_EQ(buffers_before[i - 1], Buffer::load(host(i))) << "descriptor " << i;
            EXPECT_EQ(info_before[i - 1], Info::load(host(i))) << "descriptor " << i;
        }
        EXPECT_EQ(0x00050000u, zvl_be_load32(counter_host_));
        return free_before;
    }
    void make_room()
    {
        std::uint32_t taken = 0;
        while (zmm_model().take(zmm_, small_, taken)) {
        }
    }
    uintptr_t counter_host_ = 0;
    ZV_U32 small_ = 0;
    std::uint32_t elsewhere_ = 0;
};

TEST_F(FrameRelayDirect, LinkedFrameTakenWholeOnceTheUnitFits)
{
    /* Anchor 0 -> 1 -> 2 -> 3 (last). */
    describe(1, 0, 100, 0, offset_[2]);
    describe(2, 0, 200, 0, offset_[3]);
    describe(3, 0, 30, ZVI_BD_LAST);
    Link::store(host(0), offset_[1]);
    const ZV_U32 old_buffers[] = {Buffer::load(host(1)), Buffer::load(host(2)), Buffer::load(host(3))};

    EXPECT_EQ(status_of(ZV_ERR_HST_DESCR_TOO_SMALL), receive(2, ZV_DATA_TYPE_FR));
    EXPECT_EQ(host(0), record_->host_io.ring);
    EXPECT_EQ(0u, record_->host_io.fr_count);
    EXPECT_TRUE(on_fifo(0).empty());

    ASSERT_EQ(ZV_OK, receive(3, ZV_DATA_TYPE_FR));
    EXPECT_EQ((std::vector<ZV_U16>{100, 200, 30}), sizes());
    EXPECT_EQ(330u, du_.size);
    for (ZV_U32 k = 0; k < 3; k++) {
        EXPECT_EQ(buffers()->host_offset + old_buffers[k], reinterpret_cast<uintptr_t>(segments_[k].data));
        EXPECT_NE(old_buffers[k], Buffer::load(host(k + 1)));
    }
    /* The last descriptor is the new anchor; the old anchor and the others went back. */
    EXPECT_EQ(host(3), record_->host_io.ring);
    EXPECT_EQ(host(3), record_->host_io.fr_previous_anchor);
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[1], offset_[2]}), on_fifo(0));
    EXPECT_EQ(0x00040000u, zvl_be_load32(counter_host_));
    free_received();
    /* Nothing behind the new anchor yet. */
    EXPECT_EQ(status_of(ZV_ERR_HST_NO_DATA_TO_GET), receive(3, ZV_DATA_TYPE_FR));
}

/* The chain's offsets are words the chip wrote: one that names no descriptor
   of the buffer memory is refused before the host reads through it (under
   ASan such a read is caught), and the frame is still there once the word
   is right. */
TEST_F(FrameRelayDirect, CorruptedChainOffsetIsNotFollowed)
{
    const ZVI_vbank *bank = ZVI_RegistryVBank(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP));
    ASSERT_NE(nullptr, bank);
    struct Row {
        const char *what;
        bool in_anchor; /* the anchor's link word, else descriptor 1's */
        ZV_U32 offset;
    } rows[] = {
        {"anchor link past the buffer memory", true, 0xFFFFFFF0u},
        {"anchor link at the bank's end", true, bank->end},
        {"next link past the buffer memory", false, 0xFFFFFFF0u},
        {"next link off a word", false, offset_[2] + 2},
        {"next link below the bank", false, bank->base - 16},
    };
    describe(1, 0, 100, 0, offset_[2]);
    describe(2, 0, 30, ZVI_BD_LAST);
    const ZV_U32 buffers_before[] = {Buffer::load(host(1)), Buffer::load(host(2))};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Link::store(host(0), r.in_anchor ? r.offset : offset_[1]);
        Link::store(host(1), r.in_anchor ? offset_[2] : r.offset);
        EXPECT_TRUE(ZV_ERROR_P(receive(3, ZV_DATA_TYPE_FR)));
        EXPECT_EQ(host(0), record_->host_io.ring);
        EXPECT_EQ(0u, record_->host_io.fr_count);
        EXPECT_TRUE(on_fifo(0).empty());
        EXPECT_EQ(buffers_before[0], Buffer::load(host(1)));
        EXPECT_EQ(buffers_before[1], Buffer::load(host(2)));
        EXPECT_EQ(0x00050000u, zvl_be_load32(counter_host_));
    }
    Link::store(host(0), offset_[1]);
    Link::store(host(1), offset_[2]);
    ASSERT_EQ(ZV_OK, receive(3, ZV_DATA_TYPE_FR));
    EXPECT_EQ((std::vector<ZV_U16>{100, 30}), sizes());
    free_received();
}

/* A chain that names one descriptor twice (a link back to itself, to an
   earlier descriptor of the frame or to the anchor; a matrix pair that comes
   back to the frame's first descriptor) is refused before anything moves: no
   fresh buffer leaves the refill pool, nothing goes back to the FIFO, the
   anchor and the waiting count stay, for the plain and the multilink
   receive. The frame is taken whole once its words are right. */
TEST_F(FrameRelayDirect, ChainNamingADescriptorTwiceIsRefusedWithoutLoss)
{
    constexpr ZV_U32 kMatrixFirst = 1u << 29;
    constexpr ZV_U32 kNone = 9; /* no link */
    struct Row {
        const char *what;
        bool matrix;
        ZV_U32 anchor_link, anchor_bits;
        ZV_U32 link[4], bits[4], pair_to[4]; /* descriptors 1-4: link to (0 the anchor), bits, pair to (0: none) */
    };
    const Row rows[] = {
        {"a descriptor linking to itself", false, 1, 0, {1, kNone, kNone, kNone}, {}, {}},
        {"a link back to an earlier descriptor", false, 1, 0, {2, 3, 2, kNone}, {}, {}},
        {"a link back to the anchor", false, 1, 0, {2, 0, kNone, kNone}, {}, {}},
        {"the anchor naming itself as the frame", false, 0, ZVI_BD_LAST, {kNone, kNone, kNone, kNone}, {}, {}},
        {"a matrix pair coming back to the first descriptor", true, 1, 0, {3, kNone, kNone, 1},
         {kMatrixFirst, 0, ZVI_BD_LAST, 0}, {4, 0, 0, 0}},
    };
    ZV_data_unit &du = du_;
    for (const Row &r : rows) {
        for (const bool multilink : {false, true}) {
            if (multilink && r.matrix)
                continue; /* the multilink receive knows no matrix pairs */
            SCOPED_TRACE(std::string(r.what) + (multilink ? ", multilink" : ""));
            feature(ZVI_DPS_FEATURE_MATRIX, r.matrix);
            describe(0, 0, 0, r.anchor_bits, offset_[r.anchor_link]);
            for (ZV_U32 i = 1; i <= 4; i++)
                describe(i, 0, 10 * i, r.bits[i - 1], r.link[i - 1] == kNone ? 0 : offset_[r.link[i - 1]],
                         r.pair_to[i - 1] ? pair(i, r.pair_to[i - 1], 5) : 0);
            ZVI_channel_host_io &io = record_->host_io;
            io.ring = io.fr_previous_anchor = host(0);
            io.fr_count = 0;
            ZV_U32 buffers_before[5];
            for (ZV_U32 i = 0; i <= 4; i++)
                buffers_before[i] = Buffer::load(host(i));
            const ZV_U32 free_before = buffers()->free;

            du = ZV_data_unit{};
            du.type = ZV_DATA_TYPE_FR;
            du.segment = segments_.data();
            du.segments = 8;
            const ZV_status s = multilink ? ZVI_MfrReceiveFrameDirect(0, &io, &du) : receive(8, ZV_DATA_TYPE_FR);
            EXPECT_EQ(status_of(ZV_ERR_ZDRV), s);
            EXPECT_EQ(free_before, buffers()->free);
            EXPECT_EQ(0u, du.used);
            EXPECT_TRUE(on_fifo(0).empty());
            EXPECT_EQ(host(0), io.ring);
            EXPECT_EQ(host(0), io.fr_previous_anchor);
            EXPECT_EQ(0u, io.fr_count);
            for (ZV_U32 i = 0; i <= 4; i++)
                EXPECT_EQ(buffers_before[i], Buffer::load(host(i))) << "descriptor " << i;
            EXPECT_EQ(0x00050000u, zvl_be_load32(counter_host_));
        }
    }
    feature(ZVI_DPS_FEATURE_MATRIX, false);

    /* Mended: anchor 0 -> 1 -> 2 (last), taken whole, nothing lost. */
    describe(0, 0, 0, 0, offset_[1]);
    describe(1, 0, 100, 0, offset_[2]);
    describe(2, 0, 30, ZVI_BD_LAST);
    const ZV_U32 free_before = buffers()->free;
    ASSERT_EQ(ZV_OK, receive(8, ZV_DATA_TYPE_FR));
    EXPECT_EQ((std::vector<ZV_U16>{100, 30}), sizes());
    EXPECT_EQ(free_before - 2, buffers()->free);
    free_received();
    EXPECT_EQ(free_before, buffers()->free);
}

/* The multilink receive returns the old anchor and the frame's descriptors
   but the last to the FIFO the last descriptor names: a number no put takes
   refuses the frame with the put's status before anything changes hands,
   and the frame is taken once the word is right. */
TEST_F(FrameRelayDirect, MultilinkFifoNoPutTakesLeavesTheFrameQueued)
{
    ZV_U32 unallocated = 0;
    for (ZV_U32 f = 1; f < 16 && unallocated == 0; f++)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f))
            unallocated = f;
    ASSERT_NE(0u, unallocated);
    describe(1, 0, 100, 0, offset_[2]);
    describe(2, 0, 30, ZVI_BD_LAST);
    Info::store(host(2), (Info::load(host(2)) & ~Info::fifo.mask()) | Info::pack(Info::fifo(unallocated)));
    Link::store(host(0), offset_[1]);
    ZVI_channel_host_io &io = record_->host_io;
    const ZV_U32 buffers_before[] = {Buffer::load(host(1)), Buffer::load(host(2))};
    const ZV_U32 free_before = buffers()->free;
    du_ = ZV_data_unit{};
    du_.type = ZV_DATA_TYPE_FR;
    du_.segment = segments_.data();
    du_.segments = 4;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), ZVI_MfrReceiveFrameDirect(0, &io, &du_));
    }
    EXPECT_EQ(0u, du_.used);
    EXPECT_EQ(free_before, buffers()->free);
    EXPECT_TRUE(on_fifo(0).empty());
    EXPECT_EQ(host(0), io.ring);
    EXPECT_EQ(host(0), io.fr_previous_anchor);
    EXPECT_EQ(0u, io.fr_count);
    EXPECT_EQ(buffers_before[0], Buffer::load(host(1)));
    EXPECT_EQ(buffers_before[1], Buffer::load(host(2)));
    EXPECT_EQ(0x00050000u, zvl_be_load32(counter_host_));

    describe(2, 0, 30, ZVI_BD_LAST);
    ASSERT_EQ(ZV_OK, ZVI_MfrReceiveFrameDirect(0, &io, &du_));
    EXPECT_EQ((std::vector<ZV_U16>{100, 30}), sizes());
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[1]}), on_fifo(0));
    EXPECT_EQ(host(2), io.ring);
    free_received();
}

/* A full FIFO can still refuse the multilink receive's puts after every
   check passed. Refused at the old anchor, nothing is taken and the frame
   stays queued whole. Refused further on (a FIFO with room for one), the
   head of the frame is the application's, the descriptor the FIFO refused
   is the anchor and still links the rest, which the next call takes as a
   frame of its own: every descriptor goes back once, every buffer is
   handed out once, and the waiting count goes down once. */
TEST_F(FrameRelayDirect, MultilinkPutAFullFifoRefusesLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(room_for_one());
    const ZV_U32 small = small_;
    const std::uint32_t elsewhere = elsewhere_;
    /* Anchor 0 -> 1 -> 2 -> 3 (last, naming the FIFO with room for one). */
    describe(1, 0, 100, 0, offset_[2]);
    describe(2, 0, 200, 0, offset_[3]);
    describe(3, 0, 30, ZVI_BD_LAST);
    Info::store(host(3), (Info::load(host(3)) & ~Info::fifo.mask()) | Info::pack(Info::fifo(small)));
    Link::store(host(0), offset_[1]);
    ZVI_channel_host_io &io = record_->host_io;
    const ZV_U32 buffers_before[] = {Buffer::load(host(1)), Buffer::load(host(2)), Buffer::load(host(3))};
    const ZV_U32 free_before = buffers()->free;
    const auto receive_mfr = [&] {
        du_ = ZV_data_unit{};
        du_.type = ZV_DATA_TYPE_FR;
        du_.segment = segments_.data();
        du_.segments = 4;
        return ZVI_MfrReceiveFrameDirect(0, &io, &du_);
    };

    zmm_model().force_full(zmm_, small, true);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), receive_mfr());
    }
    zmm_model().force_full(zmm_, small, false);
    EXPECT_EQ(0u, du_.used);
    EXPECT_EQ(free_before, buffers()->free);
    EXPECT_EQ((std::vector<std::uint32_t>{elsewhere}), given_back());
    EXPECT_EQ(host(0), io.ring);
    EXPECT_EQ(host(0), io.fr_previous_anchor);
    EXPECT_EQ(offset_[1], Link::load(host(0))) << "the anchor still links the frame";
    for (ZV_U32 i = 1; i <= 3; i++)
        EXPECT_EQ(buffers_before[i - 1], Buffer::load(host(i))) << "descriptor " << i;
    EXPECT_EQ(0x00050000u, zvl_be_load32(counter_host_));

    /* Room for one: the old anchor goes back, descriptor 1's put is refused. */
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), receive_mfr());
    }
    EXPECT_EQ((std::vector<ZV_U16>{100}), sizes());
    EXPECT_EQ(buffers()->host_offset + buffers_before[0], reinterpret_cast<uintptr_t>(segments_[0].data));
    EXPECT_EQ((std::vector<std::uint32_t>{elsewhere, offset_[0]}), given_back());
    EXPECT_EQ(host(1), io.ring);
    EXPECT_EQ(host(1), io.fr_previous_anchor);
    EXPECT_EQ(0u, io.fr_count);
    EXPECT_EQ(offset_[2], Link::load(host(1))) << "the held descriptor links the rest";
    EXPECT_EQ(buffers_before[1], Buffer::load(host(2)));
    EXPECT_EQ(0x00050000u, zvl_be_load32(counter_host_)) << "the frame is not through yet";
    free_received();

    /* Room again: the rest comes as a frame, and the descriptor held goes back. */
    make_room();
    ASSERT_EQ(ZV_OK, receive_mfr());
    EXPECT_EQ((std::vector<ZV_U16>{200, 30}), sizes());
    EXPECT_EQ(buffers()->host_offset + buffers_before[1], reinterpret_cast<uintptr_t>(segments_[0].data));
    EXPECT_EQ(buffers()->host_offset + buffers_before[2], reinterpret_cast<uintptr_t>(segments_[1].data));
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[1], offset_[2]}), given_back());
    EXPECT_EQ(host(3), io.ring);
    EXPECT_EQ(0x00040000u, zvl_be_load32(counter_host_)) << "once for the frame";
    free_received();
    EXPECT_EQ(free_before, buffers()->free) << "one fresh buffer for each old one handed out";
}

/* The plain receive gives its descriptors back to the channel's FIFO. A full
   one refuses the old anchor: nothing is taken and the frame stays queued
   whole. With room for one, the old anchor goes back, the head of the frame
   is the application's, the descriptor the FIFO refused is the anchor and
   still links the rest, which the next call takes as a frame of its own:
   every descriptor goes back once, every buffer is handed out once, and the
   waiting count goes down once. */
TEST_F(FrameRelayDirect, LinkedPutAFullFifoRefusesLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(room_for_one());
    ZVI_channel_host_io &io = record_->host_io;
    io.fr_fifo = small_;
    /* Anchor 0 -> 1 -> 2 -> 3 (last). */
    describe(1, 0, 100, 0, offset_[2]);
    describe(2, 0, 200, 0, offset_[3]);
    describe(3, 0, 30, ZVI_BD_LAST);
    Link::store(host(0), offset_[1]);
    ZV_U32 buffers_before[3], info_before[3];
    const ZV_U32 free_before = full_fifo_moves_nothing(buffers_before, info_before);

    /* Room for one: the old anchor goes back, descriptor 1's put is refused. */
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), receive(4, ZV_DATA_TYPE_FR));
    }
    EXPECT_EQ((std::vector<ZV_U16>{100}), sizes());
    EXPECT_EQ(buffers()->host_offset + buffers_before[0], reinterpret_cast<uintptr_t>(segments_[0].data));
    EXPECT_EQ((std::vector<std::uint32_t>{elsewhere_, offset_[0]}), given_back());
    EXPECT_EQ(host(1), io.ring);
    EXPECT_EQ(host(1), io.fr_previous_anchor);
    EXPECT_EQ(0u, io.fr_count);
    EXPECT_EQ(offset_[2], Link::load(host(1))) << "the held descriptor links the rest";
    EXPECT_EQ(buffers_before[1], Buffer::load(host(2)));
    EXPECT_EQ(info_before[1], Info::load(host(2)));
    EXPECT_EQ(0x00050000u, zvl_be_load32(counter_host_)) << "the frame is not through yet";
    free_received();

    /* Room again: the rest comes as a frame, and the descriptor held goes back. */
    make_room();
    ASSERT_EQ(ZV_OK, receive(4, ZV_DATA_TYPE_FR));
    EXPECT_EQ((std::vector<ZV_U16>{200, 30}), sizes());
    EXPECT_EQ(buffers()->host_offset + buffers_before[1], reinterpret_cast<uintptr_t>(segments_[0].data));
    EXPECT_EQ(buffers()->host_offset + buffers_before[2], reinterpret_cast<uintptr_t>(segments_[1].data));
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[1], offset_[2]}), given_back());
    EXPECT_EQ(host(3), io.ring);
    EXPECT_EQ(0x00040000u, zvl_be_load32(counter_host_)) << "once for the frame";
    free_received();
    EXPECT_EQ(free_before, buffers()->free) << "one fresh buffer for each old one handed out";
}

/* A matrix-chained frame's first descriptor becomes the anchor: the next
   frame hangs off its link. A full FIFO refuses the old anchor before
   anything changes hands: the frame stays queued whole, its words as the
   chip wrote them. With room for one, the old anchor goes back and the frame
   is the application's, whole and once: its first descriptor is the anchor,
   the descriptor the FIFO refused keeps its link, and the next call takes
   the next frame, not this one again and no fresh buffer as data. */
TEST_F(FrameRelayDirect, MatrixPutAFullFifoRefusesHandsNothingOutTwice)
{
    constexpr ZV_U32 kMatrixFirst = 1u << 29;
    ASSERT_NO_FATAL_FAILURE(room_for_one());
    feature(ZVI_DPS_FEATURE_MATRIX, true);
    ZVI_channel_host_io &io = record_->host_io;
    io.fr_fifo = small_;
    /* Anchor 0 -> 1 (first, 50 bytes), paired with 2 -> 3 (last). */
    describe(1, 0, 100, kMatrixFirst, 0, pair(1, 2, 50));
    describe(2, 0, 200, 0, offset_[3]);
    describe(3, 0, 30, ZVI_BD_LAST);
    Link::store(host(0), offset_[1]);
    ZV_U32 buffers_before[3], info_before[3];
    (void)full_fifo_moves_nothing(buffers_before, info_before);

    /* Room for one: the old anchor goes back, descriptor 2's put is refused. */
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), receive(4, ZV_DATA_TYPE_FR));
    }
    EXPECT_EQ((std::vector<ZV_U16>{50, 200, 30}), sizes());
    for (ZV_U32 k = 0; k < 3; k++)
        EXPECT_EQ(buffers()->host_offset + buffers_before[k], reinterpret_cast<uintptr_t>(segments_[k].data)) << k;
    EXPECT_EQ((std::vector<std::uint32_t>{elsewhere_, offset_[0]}), given_back());
    EXPECT_EQ(host(1), io.ring);
    EXPECT_EQ(host(1), io.fr_previous_anchor);
    EXPECT_EQ(0u, io.fr_count);
    EXPECT_EQ(offset_[3], Link::load(host(2))) << "the refused descriptor keeps its link";
    EXPECT_EQ(0x00040000u, zvl_be_load32(counter_host_)) << "the frame is taken";
    free_received();

    /* The next frame, behind the first descriptor: it alone is handed out. */
    describe(4, 0, 40, ZVI_BD_LAST);
    Link::store(host(1), offset_[4]);
    const ZV_U32 buffer4 = Buffer::load(host(4));
    make_room();
    ASSERT_EQ(ZV_OK, receive(4, ZV_DATA_TYPE_FR));
    EXPECT_EQ((std::vector<ZV_U16>{40}), sizes());
    EXPECT_EQ(buffers()->host_offset + buffer4, reinterpret_cast<uintptr_t>(segments_[0].data));
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[1]}), given_back());
    EXPECT_EQ(host(4), io.ring);
    EXPECT_EQ(0x00030000u, zvl_be_load32(counter_host_));
    free_received();
    feature(ZVI_DPS_FEATURE_MATRIX, false);
}

/* A matrix-chained frame takes a fresh buffer for each of its descriptors
   before any changes hands. A refill pool whose chain (its link words in
   chip memory) runs out before its free count does fails as an empty pool:
   nothing goes back to the FIFO, no descriptor is refilled, the anchor and
   the waiting count stay, and the frame is taken whole once the pool's chain
   is whole again. */
TEST_F(FrameRelayDirect, MatrixPoolRunningOutEarlyMovesNothing)
{
    constexpr ZV_U32 kMatrixFirst = 1u << 29;
    feature(ZVI_DPS_FEATURE_MATRIX, true);
    ZVI_channel_host_io &io = record_->host_io;
    /* Anchor 0 -> 1 (first, 50 bytes), paired with 2 -> 3 (last). */
    describe(1, 0, 100, kMatrixFirst, 0, pair(1, 2, 50));
    describe(2, 0, 200, 0, offset_[3]);
    describe(3, 0, 30, ZVI_BD_LAST);
    Link::store(host(0), offset_[1]);
    const ZV_U32 buffers_before[] = {Buffer::load(host(1)), Buffer::load(host(2)), Buffer::load(host(3))};
    const ZV_U32 info_before[] = {Info::load(host(1)), Info::load(host(2)), Info::load(host(3))};
    const std::vector<std::uint32_t> queued = zmm_model().elements(zmm_, fifo_[0]);
    ZVI_npool &pool = *buffers();
    const ZV_U32 free_before = pool.free;
    ASSERT_GE(free_before, 3u);

    /* The first free block's link names the pool's tail: one buffer comes
       out, the next alloc finds the pool empty. */
    const ZV_U32 second = zvl_be_load32(pool.uncached_base + pool.head);
    zvl_be_store32(pool.uncached_base + pool.head, pool.tail);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_HST_ADJUNCT_POOL_EMPTY), receive(4, ZV_DATA_TYPE_FR));
    }
    EXPECT_EQ(0u, du_.used);
    EXPECT_EQ(free_before, pool.free) << "the buffer taken went back";
    EXPECT_EQ(queued, zmm_model().elements(zmm_, fifo_[0])) << "the old anchor did not go back";
    EXPECT_EQ(host(0), io.ring);
    EXPECT_EQ(host(0), io.fr_previous_anchor);
    EXPECT_EQ(0u, io.fr_count);
    EXPECT_EQ(offset_[1], Link::load(host(0)));
    for (ZV_U32 i = 1; i <= 3; i++) {
        EXPECT_EQ(buffers_before[i - 1], Buffer::load(host(i))) << "descriptor " << i;
        EXPECT_EQ(info_before[i - 1], Info::load(host(i))) << "descriptor " << i;
    }
    EXPECT_EQ(0x00050000u, zvl_be_load32(counter_host_));

    /* The chain made whole: the block given back sits at the tail, the rest
       of the chain follows from the block the corrupted link had hidden. */
    pool.head = second;
    ASSERT_EQ(ZV_OK, receive(4, ZV_DATA_TYPE_FR));
    EXPECT_EQ((std::vector<ZV_U16>{50, 200, 30}), sizes());
    for (ZV_U32 k = 0; k < 3; k++)
        EXPECT_EQ(pool.host_offset + buffers_before[k], reinterpret_cast<uintptr_t>(segments_[k].data)) << k;
    EXPECT_EQ(host(1), io.ring);
    EXPECT_EQ(0x00040000u, zvl_be_load32(counter_host_));
    free_received();
    EXPECT_EQ(free_before, pool.free);
    feature(ZVI_DPS_FEATURE_MATRIX, false);
}

TEST_F(FrameRelayDirect, ChainWithoutEndAndDryPool)
{
    describe(1, 0, 100, 0, 0);
    Link::store(host(0), offset_[1]);
    EXPECT_EQ(status_of(ZV_ERR_FRAME_WITH_NO_END), receive(3, ZV_DATA_TYPE_FR));
    describe(1, 0, 100, ZVI_BD_LAST);
    std::vector<void *> held;
    while (buffers()->free > 0)
        held.push_back(ZV_PoolAlloc(buffers_));
    EXPECT_EQ(status_of(ZV_ERR_HST_ADJUNCT_POOL_EMPTY), receive(3, ZV_DATA_TYPE_FR));
    EXPECT_EQ(0u, du_.used);
    EXPECT_EQ(host(0), record_->host_io.ring);
    for (void *p : held)
        ASSERT_EQ(ZV_OK, ZV_PoolFree(buffers_, p));
    ASSERT_EQ(ZV_OK, receive(3, ZV_DATA_TYPE_FR));
    EXPECT_EQ(1u, du_.used);
    free_received();
}

// ---- ZV_HostReceiveDirect -----------------------------------------------------------

class ReceiveDirect : public ChainTest {
protected:
    /* A device record of `type` in a free device entry of the resource table. */
    ZV_handle device(ZV_U16 type)
    {
        const zvi::ChipContext c = zvi::ChipContext::of(0);
        for (ZV_U32 k = kUpiEntry;; k++) {
            ZVI_registry_resource_entry &e = c.entry(k);
            if (e.object == nullptr) {
                device_ = ZVI_device_record{};
                device_.type = type;
                device_.direct_fifo = (ZV_U8)fifo_[0];
                e.object = &device_;
                entry_ = &e;
                return zvi::handle_make(ZVI_HANDLE_DEVICE, 0, 0, k);
            }
        }
    }
    void TearDown() override
    {
        if (entry_)
            entry_->object = nullptr;
        ChainTest::TearDown();
    }
    ZV_status receive_direct(ZV_handle d, ZV_U16 n)
    {
        du_ = ZV_data_unit{};
        du_.type = ZV_DATA_TYPE_IW;
        du_.segment = segments_.data();
        du_.segments = n;
        return ZV_HostReceiveDirect(d, &du_);
    }
    static constexpr ZV_U32 kUpiEntry = 107;
    ZVI_device_record device_{};
    ZVI_registry_resource_entry *entry_ = nullptr;
};

TEST_F(ReceiveDirect, RefusalsAndEmptyQueue)
{
    EXPECT_EQ(status_of(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED), receive_direct(device(ZVI_DEV_HDLC), 2));
    entry_->object = nullptr;
    const ZV_handle enet = device(ZVI_DEV_ENET);
    EXPECT_EQ(status_of(ZV_ERR_HANDLE), receive_direct(handle_, 2));
    du_.type = ZV_DATA_TYPE_AAL5;
    EXPECT_EQ(status_of(ZV_ERR_HST_INVALID_INPUT), ZV_HostReceiveDirect(enet, &du_));
    EXPECT_EQ(status_of(ZV_ERR_HST_NO_DATA_TO_GET), receive_direct(enet, 2));
}

TEST_F(ReceiveDirect, LinkedBuffersUntilTheChainEnds)
{
    const ZV_handle enet = device(ZVI_DEV_ENET);
    describe(4, 0, 64, 0, offset_[5]);
    describe(5, 0, 65, 0, 0);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, fifo_[0], offset_[4], host(4), 0));
    const ZV_U32 old4 = Buffer::load(host(4));
    /* Two descriptors for four segments: the chain's end ends the frame, OK. */
    ASSERT_EQ(ZV_OK, receive_direct(enet, 4));
    EXPECT_EQ((std::vector<ZV_U16>{64, 65}), sizes());
    EXPECT_EQ(129u, du_.size);
    EXPECT_EQ(buffers()->host_offset + old4, reinterpret_cast<uintptr_t>(segments_[0].data));
    EXPECT_EQ(buffers_, segments_[0].pool);
    /* Each went back to its FIFO with a fresh buffer and only its FIFO and bus in word +8. */
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[4], offset_[5]}), on_fifo(0));
    EXPECT_EQ(Info::pack(Info::fifo(fifo_[0]), Info::bus(buffers()->bus)), Info::load(host(5)));
    free_received();
}

/* The chain behind a direct-queue descriptor is the chip's: a walk that
   names a descriptor of the frame again (a link to itself or back to an
   earlier one; with matrix chaining a pair naming its own descriptor, or
   the second descriptor's link back to the first) or leaves the buffer
   memory is refused with ZV_ERR_ZDRV before any descriptor changes: no
   fresh buffer leaves the pool, nothing is counted, and the frame is dropped
   with its sound descriptors going back to their FIFO once each, holding
   the buffers they came with. */
TEST_F(ReceiveDirect, ChainNamingADescriptorTwiceIsRefusedWithoutLoss)
{
    constexpr ZV_U32 kMatrixFirst = 1u << 29;
    constexpr ZV_U32 kNone = 0, kOut = 99; /* no link; a link past the buffer memory */
    struct Row {
        const char *what;
        bool matrix;
        ZV_U32 link[3], bits[3], pair_to[3]; /* descriptors 4-6: link to, bits, pair to (kNone: none) */
        std::vector<ZV_U32> back;            /* the descriptors given back, in order */
    };
    const Row rows[] = {
        {"a descriptor linking to itself", false, {4, kNone, kNone}, {}, {}, {4}},
        {"a link back to the first", false, {5, 4, kNone}, {}, {}, {4, 5}},
        {"a link back to an earlier descriptor", false, {5, 6, 5}, {}, {}, {4, 5, 6}},
        {"a link past the buffer memory", false, {5, kOut, kNone}, {}, {}, {4, 5}},
        {"a matrix pair naming its own descriptor", true, {kNone, kNone, kNone}, {kMatrixFirst, 0, 0}, {4, 0, 0},
         {4}},
        {"a matrix pair whose link comes back to the first", true, {kNone, 4, kNone}, {kMatrixFirst, 0, 0},
         {5, 0, 0}, {4, 5}},
    };
    const ZV_handle enet = device(ZVI_DEV_ENET);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        feature(ZVI_DPS_FEATURE_MATRIX, r.matrix);
        for (ZV_U32 i = 4; i <= 6; i++) {
            const ZV_U32 to = r.link[i - 4];
            describe(i, 0, 10 * i, r.bits[i - 4], to == kOut ? 0xFFFFFFF0u : to == kNone ? 0 : offset_[to],
                     r.pair_to[i - 4] ? pair(i, r.pair_to[i - 4], 5) : 0);
        }
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, fifo_[0], offset_[4], host(4), 0));
        ZV_U32 buffers_before[3], info_before[3];
        for (ZV_U32 i = 4; i <= 6; i++) {
            buffers_before[i - 4] = Buffer::load(host(i));
            info_before[i - 4] = Info::load(host(i));
        }
        const ZV_U32 free_before = buffers()->free;

        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), receive_direct(enet, 8));
        EXPECT_EQ(0u, du_.used);
        EXPECT_EQ(0u, du_.size);
        EXPECT_EQ(free_before, buffers()->free) << "no fresh buffer taken";
        std::vector<std::uint32_t> back;
        for (const ZV_U32 i : r.back)
            back.push_back(offset_[i]);
        EXPECT_EQ(back, on_fifo(0)) << "each sound descriptor once";
        for (ZV_U32 i = 4; i <= 6; i++) {
            EXPECT_EQ(buffers_before[i - 4], Buffer::load(host(i))) << "descriptor " << i << " keeps its buffer";
            const bool given = std::find(r.back.begin(), r.back.end(), i) != r.back.end();
            EXPECT_EQ(given ? info_before[i - 4] & 0x3F0000u : info_before[i - 4], Info::load(host(i)))
                << "descriptor " << i;
        }
        std::uint32_t taken = 0;
        while (zmm_model().take(zmm_, fifo_[0], taken)) {
        }
    }
    feature(ZVI_DPS_FEATURE_MATRIX, false);

    /* Mended: 4 -> 5, the chain's end, taken whole. */
    describe(4, 0, 40, 0, offset_[5]);
    describe(5, 0, 50, 0, 0);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, fifo_[0], offset_[4], host(4), 0));
    const ZV_U32 free_before = buffers()->free;
    ASSERT_EQ(ZV_OK, receive_direct(enet, 8));
    EXPECT_EQ((std::vector<ZV_U16>{40, 50}), sizes());
    EXPECT_EQ(free_before - 2, buffers()->free);
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[4], offset_[5]}), on_fifo(0));
    free_received();
}

/* Each descriptor of a direct-queue frame names, in word +8, the FIFO it goes
   back to and whose pool refills it; the number is the chip's. One in the
   middle of the frame that no put takes, or that no pool serves, drops the
   frame before any of it is handed over: the descriptors whose put is sound
   go back once each with the buffers they hold, the unsound one stays as it
   was (there is nowhere to give it back), no fresh buffer is taken, nothing
   is counted, and the next frame on the direct queue comes normally. */
TEST_F(ReceiveDirect, FrameNamingAFifoNoPutTakesIsDroppedWhole)
{
    const ZVI_fifo_manager *manager = zvi::find<zvi::slot::Fifo>(0);
    const auto free_fifo = [&] {
        for (ZV_U32 f = 1; f < 16; f++)
            if (!ZVI_FifoBusy(manager, zmm_, f))
                return f;
        ADD_FAILURE() << "every FIFO is allocated";
        return 0u;
    };
    const ZV_U32 unallocated = free_fifo();
    ASSERT_NE(0u, unallocated);
    struct Row {
        const char *what;
        ZV_U32 owner; /* 0: the FIFO stays unallocated */
        ZV_U32 code;
        bool middle_back; /* the middle descriptor goes back to its own FIFO */
    };
    const Row rows[] = {
        {"a FIFO never allocated", 0, ZV_ERR_ZMM_FIFO_PUT, false},
        {"the board support's FIFO", ZVI_FIFO_OWNER_BSP, ZV_ERR_ZMM_FIFO_IN_USE_BY_BSP, false},
        {"a FIFO that serves no pool", ZVI_FIFO_OWNER_UPI_TQ, ZV_ERR_ZDRV, true},
    };
    const ZV_handle enet = device(ZVI_DEV_ENET);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ZV_U32 odd = unallocated;
        if (r.owner != 0) {
            odd = free_fifo();
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm_, odd, 0, 0, 0, 64, r.owner, 0));
        }
        /* Frame 4 -> 5 -> 6, 5 naming the odd FIFO; the next frame 7 -> 8. */
        describe(4, 1, 40, 0, offset_[5]);
        describe(5, 1, 50, 0, offset_[6]);
        Info::store(host(5), (Info::load(host(5)) & ~Info::fifo.mask()) | Info::pack(Info::fifo(odd)));
        describe(6, 1, 60, 0, 0);
        describe(7, 1, 70, 0, offset_[8]);
        describe(8, 1, 80, 0, 0);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, fifo_[0], offset_[4], host(4), 0));
        ZV_U32 buffer[3], info[3];
        for (ZV_U32 i = 4; i <= 6; i++) {
            buffer[i - 4] = Buffer::load(host(i));
            info[i - 4] = Info::load(host(i));
        }
        const ZV_U32 free_before = buffers()->free;
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(status_of(r.code), receive_direct(enet, 8));
        }
        EXPECT_EQ(0u, du_.used);
        EXPECT_EQ(0u, du_.size);
        EXPECT_EQ(free_before, buffers()->free) << "no fresh buffer taken";
        EXPECT_EQ((std::vector<std::uint32_t>{offset_[4], offset_[6]}), on_fifo(1)) << "the sound ones, once each";
        EXPECT_EQ(r.middle_back ? std::vector<std::uint32_t>{offset_[5]} : std::vector<std::uint32_t>{},
                  zmm_model().elements(zmm_, odd));
        for (ZV_U32 i = 4; i <= 6; i++) {
            EXPECT_EQ(buffer[i - 4], Buffer::load(host(i))) << "descriptor " << i << " keeps its buffer";
            const bool back = i != 5 || r.middle_back;
            EXPECT_EQ(back ? info[i - 4] & 0x3F0000u : info[i - 4], Info::load(host(i))) << "descriptor " << i;
        }
        EXPECT_TRUE(on_fifo(0).empty());

        /* The FIFO links its elements through their first word, so the next
           frame is queued once the first is off. */
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, fifo_[0], offset_[7], host(7), 0));

        ASSERT_EQ(ZV_OK, receive_direct(enet, 8));
        EXPECT_EQ((std::vector<ZV_U16>{70, 80}), sizes());
        EXPECT_EQ(free_before - 2, buffers()->free);
        EXPECT_EQ((std::vector<std::uint32_t>{offset_[4], offset_[6], offset_[7], offset_[8]}), on_fifo(1));
        free_received();
        std::uint32_t taken = 0;
        while (zmm_model().take(zmm_, fifo_[1], taken)) {
        }
        while (zmm_model().take(zmm_, odd, taken)) {
        }
    }
}

/* With the refill pool empty the frame's descriptors go back to their FIFO
   with their buffers (none is left off the queue) and nothing is counted.
   When a full FIFO refuses a taken descriptor, the call still goes on: the
   whole frame is handed over, the rest of its descriptors go back refilled,
   and the refusal answers. */
TEST_F(ReceiveDirect, FrameCutShortGivesBackItsRest)
{
    const ZV_handle enet = device(ZVI_DEV_ENET);
    describe(4, 1, 40, 0, offset_[5]);
    describe(5, 1, 50, 0, offset_[6]);
    describe(6, 1, 60, 0, 0);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, fifo_[0], offset_[4], host(4), 0));
    std::vector<void *> held;
    while (buffers()->free > 0)
        held.push_back(ZV_PoolAlloc(buffers_));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_HST_ADJUNCT_POOL_EMPTY), receive_direct(enet, 8));
    }
    for (void *p : held)
        ASSERT_EQ(ZV_OK, ZV_PoolFree(buffers_, p));
    EXPECT_EQ(0u, du_.used);
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[4], offset_[5], offset_[6]}), on_fifo(1));
    std::uint32_t taken = 0;
    while (zmm_model().take(zmm_, fifo_[1], taken)) {
    }

    /* Descriptor 4 goes back to the direct queue's FIFO, which is full when
       its put comes; 5 and 6 go to the other one. */
    describe(4, 0, 40, 0, offset_[5]);
    describe(5, 1, 50, 0, offset_[6]);
    describe(6, 1, 60, 0, 0);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, fifo_[0], offset_[4], host(4), 0));
    const ZV_U32 buffer[] = {Buffer::load(host(5)), Buffer::load(host(6))};
    zmm_model().force_full(zmm_, fifo_[0], true);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), receive_direct(enet, 8));
    }
    zmm_model().force_full(zmm_, fifo_[0], false);
    EXPECT_EQ((std::vector<ZV_U16>{40, 50, 60}), sizes());
    EXPECT_EQ(150u, du_.size);
    EXPECT_EQ(buffers()->host_offset + buffer[0], reinterpret_cast<uintptr_t>(segments_[1].data));
    EXPECT_EQ(buffers()->host_offset + buffer[1], reinterpret_cast<uintptr_t>(segments_[2].data));
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[5], offset_[6]}), on_fifo(1));
    EXPECT_NE(buffer[0], Buffer::load(host(5)));
    EXPECT_NE(buffer[1], Buffer::load(host(6)));
    EXPECT_TRUE(on_fifo(0).empty()) << "the refused descriptor stays off its FIFO";
    free_received();
}

/* A refill pool that cannot refill the whole frame refuses it before any
   buffer changes hands: the unit counts nothing, every descriptor goes back
   to its FIFO with the buffer it holds, and no fresh buffer is taken. Two
   FIFOs of the frame drawing on one pool ask it for their sum. */
TEST_F(ReceiveDirect, PoolShortOfTheFrameRefusesItWhole)
{
    ZV_U32 other = 0;
    for (ZV_U32 f = 1; f < 16 && other == 0; f++)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f))
            other = f;
    ASSERT_NE(0u, other);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm_, other, 0, 0, 0, 64, ZVI_FIFO_OWNER_POOL,
                                         reinterpret_cast<uintptr_t>(buffers())));
    const ZV_handle enet = device(ZVI_DEV_ENET);
    struct Row {
        const char *what;
        ZV_U32 room; /* free buffers left in the pool */
        bool taken;
    };
    const Row rows[] = {{"one buffer short", 2, false}, {"room for the frame", 3, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        /* Frame 4 -> 5 -> 6: 4 and 6 go back to the queue node's FIFO, 5 to the other one. */
        describe(4, 1, 40, 0, offset_[5]);
        describe(5, 1, 50, 0, offset_[6]);
        Info::store(host(5), (Info::load(host(5)) & ~Info::fifo.mask()) | Info::pack(Info::fifo(other)));
        describe(6, 1, 60, 0, 0);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, fifo_[0], offset_[4], host(4), 0));
        ZV_U32 buffer[3];
        for (ZV_U32 i = 4; i <= 6; i++)
            buffer[i - 4] = Buffer::load(host(i));
        std::vector<void *> held;
        while (buffers()->free > r.room)
            held.push_back(ZV_PoolAlloc(buffers_));
        ZV_status got = ZV_OK;
        {
            zdrv_test::ErrorCapture errors;
            got = receive_direct(enet, 8);
        }
        const ZV_U32 room_after = buffers()->free;
        for (void *p : held)
            ASSERT_EQ(ZV_OK, ZV_PoolFree(buffers_, p));
        EXPECT_EQ((std::vector<std::uint32_t>{offset_[4], offset_[6]}), on_fifo(1));
        EXPECT_EQ((std::vector<std::uint32_t>{offset_[5]}), zmm_model().elements(zmm_, other));
        if (r.taken) {
            EXPECT_EQ(ZV_OK, got);
            EXPECT_EQ((std::vector<ZV_U16>{40, 50, 60}), sizes());
            EXPECT_EQ(0u, room_after);
            free_received();
        } else {
            EXPECT_EQ(status_of(ZV_ERR_HST_ADJUNCT_POOL_EMPTY), got);
            EXPECT_EQ(0u, du_.used);
            EXPECT_EQ(0u, du_.size);
            EXPECT_EQ(r.room, room_after) << "no fresh buffer taken";
            for (ZV_U32 i = 4; i <= 6; i++)
                EXPECT_EQ(buffer[i - 4], Buffer::load(host(i))) << "descriptor " << i << " keeps its buffer";
        }
        std::uint32_t taken = 0;
        while (zmm_model().take(zmm_, fifo_[1], taken)) {
        }
        while (zmm_model().take(zmm_, other, taken)) {
        }
    }
}

} // namespace
