// Software host receive queues: building a queue from a FIFO, taking frames
// behind an entry's anchor with and without matrix chaining, and the pool of
// a descriptor's buffer by queue-node kind.
#include "host_receive/host_receive_fixture.h"

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_sw_queue.h"
#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_port_group.h"
#include "layer_1/enet/zvi_enet.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "support/error_capture.h"

namespace {

using namespace zvi::fbp;

class SwQueue : public ChainTest {
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        counter_host_ = ZVI_host_malloc(0, ZVI_VBUS_FBP, 32, 32);
        ASSERT_NE(0u, counter_host_);
        counter_ = ZVI_get_zelbus_from_host(0, ZVI_VBUS_FBP, counter_host_);
        zvl_be_store32(counter_host_, 10);
        feature(ZVI_DPS_FEATURE_MATRIX, false);
        describe(0, 0, 0);
        anchor_ = offset_[0];
    }
    ZV_status take(ZV_U16 n)
    {
        du_ = ZV_data_unit{};
        du_.type = ZV_DATA_TYPE_ENET;
        du_.segment = segments_.data();
        du_.segments = n;
        return ZVI_SwQueueHostReceive(0, map_, ZVI_VBUS_FBP, counter_, zmm_, &anchor_, &du_, qnode_handle_);
    }
    ZV_U32 waiting() const { return zvl_be_load32(counter_host_); }
    /* A FIFO number of the descriptors' ZMM that no one allocated. */
    ZV_U32 unallocated_fifo()
    {
        for (ZV_U32 f = 1; f < 16; f++)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f))
                return f;
        ADD_FAILURE() << "every FIFO is allocated";
        return 0;
    }
    /* Descriptor i names FIFO f, nothing else changed. */
    void name_fifo(ZV_U32 i, ZV_U32 f) { Info::store(host(i), (Info::load(host(i)) & ~Info::fifo.mask()) | Info::pack(Info::fifo(f))); }
    ZV_status take_iw(ZV_U32 from, ZV_U16 segments)
    {
        du_ = ZV_data_unit{};
        du_.type = ZV_DATA_TYPE_IW;
        du_.segment = segments_.data();
        du_.segments = segments;
        return ZVI_SwQueueMatrixIwHostReceive(0, map_, base_, fifo_[0], &du_, qnode_, from, buffers());
    }

    uintptr_t counter_host_ = 0;
    ZV_U32 counter_ = 0;
    ZV_U32 anchor_ = 0;
};

TEST_F(SwQueue, NothingQueuedChangesNothing)
{
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_HST_NO_DATA_TO_GET), take(2));
    EXPECT_TRUE(errors.all().empty());
    EXPECT_EQ(0u, du_.used);
    EXPECT_EQ(10u, waiting());
    EXPECT_EQ(offset_[0], anchor_);
}

TEST_F(SwQueue, WithoutMatrixAFrameLongerThanTheUnitContinuesAsItsOwn)
{
    /* 0 (anchor) -> 1 -> 2 -> 3 (last). */
    describe(1, 0, 100, 0, offset_[2]);
    describe(2, 0, 200, 0, offset_[3]);
    describe(3, 0, 30, ZVI_BD_LAST);
    Link::store(host(0), offset_[1]);
    ASSERT_EQ(ZV_OK, take(2));
    EXPECT_EQ((std::vector<ZV_U16>{100, 200}), sizes());
    EXPECT_EQ(300u, du_.size);
    EXPECT_EQ(offset_[2], anchor_);
    EXPECT_EQ(8u, waiting()); /* one per descriptor */
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[1]}), on_fifo(0));
    free_received();
    ASSERT_EQ(ZV_OK, take(2));
    EXPECT_EQ((std::vector<ZV_U16>{30}), sizes());
    EXPECT_EQ(offset_[3], anchor_);
    free_received();
    EXPECT_EQ(status_of(ZV_ERR_HST_NO_DATA_TO_GET), take(2));
}

/* A FIFO that refuses the previous anchor: nothing is taken, the frame
   stays queued behind the anchor with its buffer, and the waiting count
   stays as it was; once the FIFO takes descriptors again the frame comes
   and is counted once. */
TEST_F(SwQueue, RefusedReturnLeavesTheFrameQueuedAndCounted)
{
    describe(1, 0, 100, ZVI_BD_LAST);
    Link::store(host(0), offset_[1]);
    const ZV_U32 buffer = Buffer::load(host(1));
    zmm_model().force_full(zmm_, fifo_[0], true);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), take(2));
    }
    zmm_model().force_full(zmm_, fifo_[0], false);
    EXPECT_EQ(0u, du_.used);
    EXPECT_EQ(offset_[0], anchor_);
    EXPECT_EQ(buffer, Buffer::load(host(1)));
    EXPECT_EQ(10u, waiting());
    ASSERT_EQ(ZV_OK, take(2));
    EXPECT_EQ((std::vector<ZV_U16>{100}), sizes());
    EXPECT_EQ(9u, waiting());
    free_received();
}

/* The main walk follows the chip's links from the anchor: a link that names
   no descriptor of the buffer memory, the anchor itself or a descriptor met
   before is refused before anything is taken, counted or given back, and
   the anchor stays where it was. */
TEST_F(SwQueue, CorruptedChainBehindTheAnchorTakesNothing)
{
    constexpr ZV_U32 kOut = 0xFFFFFFF0u;
    const struct {
        const char *what;
        ZV_U32 anchor_link; /* a descriptor number or kOut */
        ZV_U32 link_of_1;   /* 1 is not the last; its link (0: 1 is the last) */
    } rows[] = {
        {"the anchor links past the buffer memory", kOut, 0},
        {"the anchor links to itself", 0, 0},
        {"a frame links past the buffer memory", 1, kOut},
        {"a frame links back to the anchor", 1, 0 + 100},
        {"a cycle of two descriptors", 1, 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        describe(0, 0, 0);
        anchor_ = offset_[0];
        describe(2, 0, 50, 0, offset_[1]);
        ZV_U32 link_of_1 = r.link_of_1 == kOut ? kOut : r.link_of_1 == 100 ? offset_[0] : offset_[r.link_of_1];
        describe(1, 0, 40, r.link_of_1 == 0 ? ZVI_BD_LAST : 0, r.link_of_1 == 0 ? 0 : link_of_1);
        Link::store(host(0), r.anchor_link == kOut ? kOut : offset_[r.anchor_link]);
        const ZV_U32 free_before = buffers()->free;
        const ZV_U32 info[] = {Info::load(host(0)), Info::load(host(1)), Info::load(host(2))};
        zdrv_test::ErrorCapture errors;
        for (const ZV_U16 segments : {ZV_U16{1}, ZV_U16{4}}) {
            EXPECT_EQ(status_of(ZV_ERR_ZDRV), take(segments)) << segments;
            EXPECT_EQ(0u, du_.used);
            EXPECT_EQ(offset_[0], anchor_);
            EXPECT_TRUE(on_fifo(0).empty()) << "nothing given back";
            EXPECT_EQ(10u, waiting()) << "nothing counted";
            EXPECT_EQ(free_before, buffers()->free) << "no fresh buffer taken";
            EXPECT_EQ(info[0], Info::load(host(0)));
            EXPECT_EQ(info[1], Info::load(host(1)));
            EXPECT_EQ(info[2], Info::load(host(2)));
        }
    }
    /* Mended, the same queue gives its frame. */
    describe(1, 0, 40, ZVI_BD_LAST);
    Link::store(host(0), offset_[1]);
    ASSERT_EQ(ZV_OK, take(2));
    EXPECT_EQ((std::vector<ZV_U16>{40}), sizes());
    free_received();
}

/* A descriptor the receive would give back naming a FIFO that takes no put
   refuses the receive with the put's status before anything is taken,
   counted or given back; one that stays as the anchor is not asked. */
TEST_F(SwQueue, FifoNoPutTakesRefusesTheWholeReceive)
{
    /* 0 (anchor) -> 1 -> 2 -> 3 (last); 2 names a FIFO no one allocated. */
    describe(1, 0, 100, 0, offset_[2]);
    describe(2, 0, 200, 0, offset_[3]);
    describe(3, 0, 30, ZVI_BD_LAST);
    Link::store(host(0), offset_[1]);
    name_fifo(2, unallocated_fifo());
    const ZV_U32 free_before = buffers()->free;
    const ZV_U32 buffer[] = {Buffer::load(host(1)), Buffer::load(host(2))};
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), take(3));
    }
    EXPECT_EQ(0u, du_.used);
    EXPECT_TRUE(on_fifo(0).empty()) << "nothing given back";
    EXPECT_EQ(offset_[0], anchor_);
    EXPECT_EQ(10u, waiting());
    EXPECT_EQ(free_before, buffers()->free);
    EXPECT_EQ(buffer[0], Buffer::load(host(1)));
    EXPECT_EQ(buffer[1], Buffer::load(host(2)));
    EXPECT_EQ(offset_[1], Link::load(host(0)));
    /* Two segments give back 0 and 1 only; 2 stays as the anchor. */
    ASSERT_EQ(ZV_OK, take(2));
    EXPECT_EQ((std::vector<ZV_U16>{100, 200}), sizes());
    EXPECT_EQ(offset_[2], anchor_);
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[1]}), on_fifo(0));
    free_received();
}

/* The rest of an interworking frame goes back whole, taken into segments or
   dropped for want of them: a FIFO no put takes anywhere in it refuses it
   before any of it goes; a full FIFO leaves the refused descriptor as it
   was, still linked to the rest of the frame. */
TEST_F(SwQueue, InterworkingRestChecksEveryFifoAndKeepsItsLinkOnARefusedPut)
{
    for (const ZV_U16 segments : {ZV_U16{1}, ZV_U16{4}}) {
        SCOPED_TRACE(segments == 1 ? "dropped" : "taken");
        describe(2, 0, 10, 0, offset_[3]);
        describe(3, 0, 20, 0, offset_[4]);
        describe(4, 0, 30, ZVI_BD_LAST);
        name_fifo(4, unallocated_fifo());
        const ZV_U32 free_before = buffers()->free;
        const ZV_U32 info[] = {Info::load(host(2)), Info::load(host(3))};
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), take_iw(offset_[2], segments));
        }
        EXPECT_TRUE(on_fifo(0).empty()) << "nothing given back";
        EXPECT_EQ(0u, du_.used);
        EXPECT_EQ(free_before, buffers()->free);
        EXPECT_EQ(info[0], Info::load(host(2)));
        EXPECT_EQ(info[1], Info::load(host(3)));
        EXPECT_EQ(offset_[3], Link::load(host(2)));

        describe(4, 0, 30, ZVI_BD_LAST);
        const ZV_U32 buffer = Buffer::load(host(2));
        zmm_model().force_full(zmm_, fifo_[0], true);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), take_iw(offset_[2], segments));
        }
        zmm_model().force_full(zmm_, fifo_[0], false);
        EXPECT_EQ(offset_[3], Link::load(host(2))) << "the rest of the frame is still reached";
        EXPECT_EQ(info[0], Info::load(host(2)));
        EXPECT_EQ(buffer, Buffer::load(host(2)));
        EXPECT_EQ(offset_[4], Link::load(host(3)));
        EXPECT_EQ(free_before, buffers()->free);
    }
}

class SwQueueMatrix : public SwQueue {
protected:
    void SetUp() override
    {
        SwQueue::SetUp();
        feature(ZVI_DPS_FEATURE_MATRIX, true);
        ASSERT_EQ(1u, ZVI_DpsFeatureCheckStatus(0, 0, 0, ZVI_DPS_FEATURE_MATRIX));
    }
    void TearDown() override
    {
        feature(ZVI_DPS_FEATURE_MATRIX, false);
        SwQueue::TearDown();
    }
    /* Anchor 0 -> first 1, paired with 4 -> 5 (last). */
    void matrix_frame()
    {
        describe(1, 0, 999, ZVI_BD_MATRIX, 0, pair(1, 4, 40));
        describe(4, 0, 300, 0, offset_[5]);
        describe(5, 0, 20, ZVI_BD_LAST);
        Link::store(host(0), offset_[1]);
    }
    static constexpr ZV_U32 ZVI_BD_MATRIX = 1u << 29;
};

/* A frame is handed over whole or not at all: with fewer free refill
   buffers than the descriptors the unit takes of the next frame, the
   receive refuses it (ZV_ERR_HST_ADJUNCT_POOL_EMPTY) before anything is
   taken, counted or given back; with the buffers back, the same frame comes
   whole. Without matrix chaining a unit shorter than the frame needs only
   a buffer per segment (the rest comes as a frame of its own). */
TEST_F(SwQueueMatrix, AFrameTheRefillPoolCannotRefillWholeIsRefusedAndKept)
{
    struct Case {
        const char *what;
        bool matrix;
        ZV_U16 segments;
        ZV_U32 room;               /* free refill buffers left */
        std::vector<ZV_U16> sizes; /* then, with the buffers back */
    };
    const Case cases[] = {
        {"a matrix frame of three, two buffers", true, 4, 2, {40, 300, 20}},
        {"a matrix frame of three, none", true, 4, 0, {40, 300, 20}},
        {"a linked frame of three, two buffers", false, 4, 2, {100, 200, 30}},
        {"a linked frame of three into two segments, one buffer", false, 2, 1, {100, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* the queue as a fresh one: the descriptors off their FIFO, the anchor and the count back */
        for (std::uint32_t e = 0; zmm_model().take(zmm_, fifo_[0], e);) {
        }
        anchor_ = offset_[0];
        zvl_be_store32(counter_host_, 10);
        describe(0, 0, 0);
        feature(ZVI_DPS_FEATURE_MATRIX, c.matrix);
        if (c.matrix) {
            matrix_frame();
        } else {
            describe(1, 0, 100, 0, offset_[2]);
            describe(2, 0, 200, 0, offset_[3]);
            describe(3, 0, 30, ZVI_BD_LAST);
            Link::store(host(0), offset_[1]);
        }
        std::vector<ZV_U32> held;
        while (buffers()->free > c.room)
            held.push_back(ZVI_NpoolAlloc(buffers()));
        std::vector<ZV_U32> words;
        for (ZV_U32 i = 0; i < 6; i++)
            for (ZV_U32 o = 0; o < 16; o += 4)
                words.push_back(zvl_be_load32(host(i) + o));
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(status_of(ZV_ERR_HST_ADJUNCT_POOL_EMPTY), take(c.segments));
        }
        EXPECT_EQ(0u, du_.used) << "nothing handed over";
        EXPECT_EQ(offset_[0], anchor_);
        EXPECT_EQ(10u, waiting()) << "nothing counted";
        EXPECT_EQ(c.room, buffers()->free) << "no fresh buffer taken";
        EXPECT_TRUE(on_fifo(0).empty()) << "nothing given back";
        std::vector<ZV_U32> after;
        for (ZV_U32 i = 0; i < 6; i++)
            for (ZV_U32 o = 0; o < 16; o += 4)
                after.push_back(zvl_be_load32(host(i) + o));
        EXPECT_EQ(words, after) << "the frame's descriptors as they were";
        for (ZV_U32 b : held) {
            ASSERT_EQ(ZV_OK, ZVI_NpoolFree(buffers(), b));
        }
        ASSERT_EQ(ZV_OK, take(c.segments));
        EXPECT_EQ(c.sizes, sizes()) << "the same frame, whole";
        free_received();
    }
}

TEST_F(SwQueueMatrix, WholeFrameLeavesItsFirstDescriptorAsTheAnchor)
{
    matrix_frame();
    ASSERT_EQ(ZV_OK, take(4));
    /* The first segment's size comes from the pair word, not from word +8. */
    EXPECT_EQ((std::vector<ZV_U16>{40, 300, 20}), sizes());
    EXPECT_EQ(offset_[1], anchor_);
    EXPECT_EQ(9u, waiting()); /* once per frame */
    /* Everything behind the first descriptor went back, the old anchor first. */
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[4], offset_[5]}), on_fifo(0));
    free_received();
}

/* A whole matrix frame whose last descriptor a full FIFO refuses: the
   frame is the application's, and the anchor still goes back to the frame's
   first descriptor, from which the next frame is reached. */
TEST_F(SwQueueMatrix, RefusedLastDescriptorLeavesTheAnchorOnTheFirst)
{
    matrix_frame();
    describe(5, 1, 20, ZVI_BD_LAST);
    describe(2, 0, 50, ZVI_BD_LAST);
    Link::store(host(1), offset_[2]);
    zmm_model().force_full(zmm_, fifo_[1], true);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), take(4));
    }
    zmm_model().force_full(zmm_, fifo_[1], false);
    EXPECT_EQ((std::vector<ZV_U16>{40, 300, 20}), sizes());
    EXPECT_EQ(offset_[1], anchor_);
    EXPECT_EQ(9u, waiting());
    free_received();

    ASSERT_EQ(ZV_OK, take(4));
    EXPECT_EQ((std::vector<ZV_U16>{50}), sizes());
    EXPECT_EQ(offset_[2], anchor_);
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[4], offset_[1]}), on_fifo(0));
    free_received();
}

/* A full FIFO refusing a descriptor in the middle of a matrix frame: what
   was taken is the application's, and the anchor goes back to the frame's
   first descriptor, from which the next frame is reached (the frame's tail
   never comes as a frame of its own). */
TEST_F(SwQueueMatrix, RefusedMiddleDescriptorLeavesTheAnchorOnTheFirst)
{
    matrix_frame();
    describe(4, 1, 300, 0, offset_[5]);
    describe(2, 0, 50, ZVI_BD_LAST);
    Link::store(host(1), offset_[2]);
    zmm_model().force_full(zmm_, fifo_[1], true);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), take(4));
    }
    zmm_model().force_full(zmm_, fifo_[1], false);
    EXPECT_EQ((std::vector<ZV_U16>{40, 300}), sizes());
    EXPECT_EQ(offset_[1], anchor_);
    free_received();

    ASSERT_EQ(ZV_OK, take(4));
    EXPECT_EQ((std::vector<ZV_U16>{50}), sizes());
    EXPECT_EQ(offset_[2], anchor_);
    free_received();
}

TEST_F(SwQueueMatrix, FrameCutShortGoesBackButItsFirstDescriptor)
{
    matrix_frame();
    /* The firmware has linked the next frame (6, a single descriptor) behind
       this frame's last one: the drop stops at 5 and leaves 6 as it is. */
    Link::store(host(5), offset_[6]);
    describe(6, 0, 70, ZVI_BD_LAST);
    const ZV_U32 next_frame = Info::load(host(6));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_HST_INSUFFICIENT_SEGMENTS_IN_DATA_UNIT), take(2));
    EXPECT_EQ(2u, du_.used);
    EXPECT_EQ(offset_[1], anchor_);
    /* The old anchor, the second and the third (reset) descriptors are back. */
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[4], offset_[5]}), on_fifo(0));
    EXPECT_EQ(Info::pack(Info::fifo(fifo_[0]), Info::bus(buffers()->bus)), Info::load(host(5)));
    EXPECT_EQ(next_frame, Info::load(host(6))) << "the next frame's descriptor is not reset";
    free_received();
}

/* A cut frame's drop gives back every descriptor of the frame but its
   first: one naming a FIFO no put takes refuses the receive before anything
   goes back. A put a full FIFO refuses in the middle of the drop leaves the
   rest of the frame linked behind the refused descriptor, which the anchor
   names, never a descriptor already back on its FIFO. */
TEST_F(SwQueueMatrix, DropOfACutFrameChecksEveryFifoAndKeepsTheRestOnARefusedPut)
{
    /* Anchor 0 -> first 1, paired with 4 -> 5 -> 6 (last). */
    describe(1, 0, 999, ZVI_BD_MATRIX, 0, pair(1, 4, 40));
    describe(4, 0, 300, 0, offset_[5]);
    describe(5, 1, 20, 0, offset_[6]);
    describe(6, 0, 10, ZVI_BD_LAST);
    Link::store(host(0), offset_[1]);
    name_fifo(6, unallocated_fifo());
    const ZV_U32 info6 = Info::load(host(6));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), take(2));
    }
    EXPECT_TRUE(on_fifo(0).empty()) << "nothing given back";
    EXPECT_TRUE(on_fifo(1).empty());
    EXPECT_EQ(0u, du_.used);
    EXPECT_EQ(offset_[0], anchor_);
    EXPECT_EQ(10u, waiting());
    EXPECT_EQ(offset_[6], Link::load(host(5)));
    EXPECT_EQ(info6, Info::load(host(6)));

    /* Sound FIFOs, but 5's is full: 0 and 4 go back, 5 stays linked to 6.
       The next frame hangs off the first descriptor, which the anchor names
       again. */
    describe(6, 0, 10, ZVI_BD_LAST);
    describe(2, 0, 50, ZVI_BD_LAST);
    Link::store(host(1), offset_[2]);
    const ZV_U32 whole6 = Info::load(host(6));
    zmm_model().force_full(zmm_, fifo_[1], true);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), take(2));
    }
    zmm_model().force_full(zmm_, fifo_[1], false);
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[4]}), on_fifo(0));
    EXPECT_EQ(offset_[1], anchor_) << "the anchor names the frame's first descriptor";
    EXPECT_EQ(offset_[6], Link::load(host(5)));
    EXPECT_EQ(whole6, Info::load(host(6))) << "the descriptor after the refused one is not reset";
    free_received();

    ASSERT_EQ(ZV_OK, take(2));
    EXPECT_EQ((std::vector<ZV_U16>{50}), sizes());
    EXPECT_EQ(offset_[2], anchor_);
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[4], offset_[1]}), on_fifo(0));
    free_received();
}

/* The chain a cut frame's drop would follow is the chip's: a link that
   names no descriptor of the buffer memory, the frame's first descriptor
   (kept as the anchor) or a descriptor met before is refused before
   anything of the frame is taken or goes back, and nothing walks for ever. */
TEST_F(SwQueueMatrix, DropOfACutFrameRefusesACorruptedChain)
{
    struct Row {
        const char *what;
        ZV_U32 link_of_4; /* descriptor 4's link (the frame goes on from there) */
        bool five_to_six; /* 5 is not the last and links to 6, which links back to 5 */
    };
    const Row rows[] = {
        {"a link past the buffer memory", 0xFFFFFFF0u, false},
        {"a link off a word", 0, false},
        {"a link back to the frame's first descriptor", 1, false},
        {"a cycle of two descriptors", 5, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        describe(0, 0, 0);
        anchor_ = offset_[0];
        matrix_frame();
        ZV_U32 link = r.link_of_4;
        if (r.link_of_4 == 0)
            link = offset_[5] + 2;
        else if (r.link_of_4 < kDescriptors)
            link = offset_[r.link_of_4];
        Link::store(host(4), link);
        if (r.five_to_six) {
            describe(5, 0, 20, 0, offset_[6]);
            describe(6, 0, 20, 0, offset_[5]);
        }
        const ZV_U32 first_pair = Pair::load(host(1));
        const ZV_U32 info[] = {Info::load(host(5)), Info::load(host(6))};
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), take(2));
        EXPECT_TRUE(on_fifo(0).empty()) << "the walk is refused before anything goes back";
        EXPECT_EQ(0u, du_.used);
        EXPECT_EQ(offset_[0], anchor_);
        EXPECT_EQ(first_pair, Pair::load(host(1))) << "the frame's first descriptor is not reset";
        EXPECT_EQ(info[0], Info::load(host(5)));
        EXPECT_EQ(info[1], Info::load(host(6)));
        free_received();
        std::uint32_t taken = 0;
        while (zmm_model().take(zmm_, fifo_[0], taken)) {
        }
    }
}

/* The same for the rest of an interworking frame, taken into segments or
   dropped for want of them: nothing is taken from the pool, filled or given
   back from a chain that leaves the buffer memory or names a descriptor
   twice, and the walk ends. */
TEST_F(SwQueue, InterworkingRestRefusesACorruptedChain)
{
    constexpr ZV_U32 kOut = 0xFFFFFFF0u;
    const struct {
        const char *what;
        ZV_U32 link_of_3; /* 2 -> 3 -> this (a descriptor number or kOut) */
    } rows[] = {
        {"3 links past the buffer memory", kOut},
        {"3 links back to 2", 2},
        {"3 links to itself", 3},
    };
    for (const auto &r : rows) {
        for (const ZV_U16 segments : {ZV_U16{1}, ZV_U16{4}}) {
            SCOPED_TRACE(std::string(r.what) + (segments == 1 ? ", dropped" : ", taken"));
            describe(2, 0, 10, 0, offset_[3]);
            describe(3, 0, 10, 0, r.link_of_3 < kDescriptors ? offset_[r.link_of_3] : r.link_of_3);
            const ZV_U32 info[] = {Info::load(host(2)), Info::load(host(3))};
            const ZV_U32 buffer[] = {Buffer::load(host(2)), Buffer::load(host(3))};
            const ZV_U32 free_before = buffers()->free;
            du_ = ZV_data_unit{};
            du_.type = ZV_DATA_TYPE_IW;
            du_.segment = segments_.data();
            du_.segments = segments;
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(status_of(ZV_ERR_ZDRV),
                      ZVI_SwQueueMatrixIwHostReceive(0, map_, base_, fifo_[0], &du_, qnode_, offset_[2], buffers()));
            EXPECT_TRUE(on_fifo(0).empty());
            EXPECT_EQ(0u, du_.used);
            EXPECT_EQ(free_before, buffers()->free);
            EXPECT_EQ(info[0], Info::load(host(2)));
            EXPECT_EQ(info[1], Info::load(host(3)));
            EXPECT_EQ(buffer[0], Buffer::load(host(2)));
            EXPECT_EQ(buffer[1], Buffer::load(host(3)));
        }
    }
}

TEST_F(SwQueueMatrix, ChainEndingInsideAFrameIsAPartialPacket)
{
    describe(1, 0, 999, ZVI_BD_MATRIX, 0, pair(1, 4, 40));
    describe(4, 0, 300, 0, 0); /* no last descriptor yet */
    Link::store(host(0), offset_[1]);
    EXPECT_EQ(status_of(ZV_ERR_HST_PARTUAL_PACKET), take(4));
    EXPECT_EQ(2u, du_.used);
    EXPECT_EQ(offset_[1], anchor_);
    EXPECT_EQ((std::vector<std::uint32_t>{offset_[0], offset_[4]}), on_fifo(0));
    free_received();
}

/* ZV_HostReceive on an Ethernet channel takes the frames waiting in its
   device's entry (PHY 1) of Ethernet group 10's receive queue: with the
   L2PI the group's host-queue table and the device's read position,
   without it the software receive queue and the group's anchor word. */
TEST_F(SwQueue, EthernetChannelReceivesFromItsDevicesQueueEntry)
{
    constexpr ZV_U32 kDevice = 1313;
    constexpr ZV_handle kDeviceHandle = 0x10A00521u;
    const uintptr_t queue = ZVI_host_malloc(0, ZVI_VBUS_FBP, 2 * ZVI_SW_QUEUE_ENTRY_BYTES, 32);
    ASSERT_NE(0u, queue);
    const ZV_U32 queue_bus = ZVI_get_zelbus_from_host(0, ZVI_VBUS_FBP, queue);
    zvl_be_store32(queue, 0);
    zvl_be_store32(queue + ZVI_SW_QUEUE_ENTRY_BYTES, 2);

    ZVI_enet_device_record record{};
    ZVI_device_record &device = record.head;
    device.type = ZVI_DEV_ENET;
    device.port = 0x0C30001Au;
    device.phy = 1;
    record.enet.rx_position = offset_[0];
    ZVI_registry_resource_entry &entry = *ZVI_RegistryResourceEntryGet(0, kDevice);
    const ZVI_registry_resource_entry saved = entry;
    entry.object = &device;
    entry.state = ZVI_DEVICE_STATE_RECORD | ZVI_DEVICE_STATE_CREATED;
    ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[10];
    const ZVI_port_group saved_group = g;
    g.l2pi_host_queue = ZVI_pg_table{queue_bus | zmm_, queue, 2};

    /* Two frames behind the anchor: 1 (100 bytes), then 2 (60 bytes). */
    describe(1, 0, 100, ZVI_BD_LAST, offset_[2]);
    describe(2, 0, 60, ZVI_BD_LAST);
    Link::store(host(0), offset_[1]);
    record_->device = kDeviceHandle;
    record_->qnode = qnode_handle_; /* ZV_ChannelCreate writes the node it was given */
    handle_ = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_ENET, 0, kChannel);
    record_->handle = handle_;

    ASSERT_EQ(ZV_OK, receive(2, ZV_DATA_TYPE_ENET));
    EXPECT_EQ((std::vector<ZV_U16>{100}), sizes());
    EXPECT_EQ(offset_[1], record.enet.rx_position);
    EXPECT_EQ(1u, zvl_be_load32(queue + ZVI_SW_QUEUE_ENTRY_BYTES)) << "the device's entry counts down";
    EXPECT_EQ(0u, zvl_be_load32(queue));
    free_received();

    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 0));
    ZV_U32 anchors[2] = {0, offset_[1]};
    g.sw_queue = queue_bus | zmm_;
    g.sw_anchors = reinterpret_cast<uintptr_t>(anchors);
    g.hspi_rcpt.entries = 2;
    ASSERT_EQ(ZV_OK, receive(2, ZV_DATA_TYPE_ENET));
    EXPECT_EQ((std::vector<ZV_U16>{60}), sizes());
    EXPECT_EQ(offset_[2], anchors[1]);
    EXPECT_EQ(offset_[1], record.enet.rx_position) << "the L2PI's word is left alone";
    free_received();
    EXPECT_EQ(status_of(ZV_ERR_HST_NO_DATA_TO_GET), receive(2, ZV_DATA_TYPE_ENET));

    /* No entry for the device's PHY; a class device behind the channel. */
    device.phy = 2;
    EXPECT_EQ(status_of(ZV_ERR_PHY), receive(2, ZV_DATA_TYPE_ENET));
    record_->device = zvi::handle_make(ZVI_HANDLE_DEVICE_2, ZVI_DEV_CLASS, 0, 0);
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), receive(2, ZV_DATA_TYPE_ENET));

    record_->device = 0;
    record_->qnode = 0;
    g = saved_group;
    entry = saved;
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 1));
}

TEST_F(SwQueue, QueueAllocation)
{
    uintptr_t host_out = 0;
    ZV_U32 bus_out = 0;
    ZV_U32 *anchors = nullptr;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_SW_QUEUE_ALLOCATION),
              ZVI_SwHostReceiveQueueAlloc(0, 256, 100, (ZV_U8)fifo_[0], 0, &host_out, &bus_out, &anchors));
    /* Three descriptors for four entries: everything goes back. */
    for (ZV_U32 i = 6; i < 9; i++) {
        describe(i, 0, 0);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, fifo_[0], offset_[i], host(i), 1));
    }
    EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_GET),
              ZVI_SwHostReceiveQueueAlloc(0, 4, 100, (ZV_U8)fifo_[0], 0, &host_out, &bus_out, &anchors));
    EXPECT_EQ(3u, on_fifo(0).size());
    EXPECT_EQ(nullptr, anchors);

    ASSERT_EQ(ZV_OK, ZVI_SwHostReceiveQueueAlloc(0, 3, 100, (ZV_U8)fifo_[0], 7, &host_out, &bus_out, &anchors));
    EXPECT_EQ(zmm_, bus_out & 7u);
    EXPECT_EQ(0u, host_out % 32);
    for (ZV_U32 i = 0; i < 3; i++) {
        const uintptr_t entry = host_out + 32 * i;
        EXPECT_EQ(0u, zvl_be_load32(entry));
        EXPECT_EQ(7u << 16, zvl_be_load32(entry + 4));
        EXPECT_EQ(offset_[6 + i], zvl_be_load32(entry + 8));
        EXPECT_EQ(offset_[6 + i], anchors[i]);
        EXPECT_EQ(0u, Link::load(host(6 + i)));
    }
    free(anchors);
}

TEST_F(SwQueue, PoolOfADescriptorByQueueKind)
{
    ZVI_qnode_record weighted{};
    weighted.kind = ZVI_QNODE_KIND_IW_WEIGHTED;
    ZVI_npool other = *buffers();
    other.bus = (ZV_U8)(buffers()->bus ^ 1);
    weighted.body.weighted.count = 2;
    weighted.body.weighted.slot[0] = &other;
    weighted.body.weighted.pool[0] = 0x111;
    weighted.body.weighted.slot[1] = buffers();
    weighted.body.weighted.pool[1] = 0x222;
    ZVI_npool *pool = nullptr;
    ZV_handle handle = 0;
    const ZV_U32 info = Info::pack(Info::bus(buffers()->bus), Info::fifo(3));
    ASSERT_EQ(ZV_OK, ZVI_GetAdjPoolFromBd(info, &weighted, &pool, &handle));
    EXPECT_EQ(buffers(), pool);
    EXPECT_EQ(0x222u, handle);
    weighted.body.weighted.count = 1;
    EXPECT_EQ(status_of(ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE), ZVI_GetAdjPoolFromBd(info, &weighted, &pool, &handle));

    ZVI_qnode_record hier{};
    hier.kind = ZVI_QNODE_KIND_IW_HIER;
    hier.body.hier.groups = 2;
    hier.body.hier.group[1].count = 1;
    hier.body.hier.group[1].fifo[0] = 3;
    hier.body.hier.group[1].data_slot[0] = &other;
    hier.body.hier.group[1].bd_pool[0] = 0x333;
    ASSERT_EQ(ZV_OK, ZVI_GetAdjPoolFromBd(info, &hier, &pool, &handle));
    EXPECT_EQ(&other, pool);
    EXPECT_EQ(0x333u, handle);

    /* A node under L1 group 0 has its pools in L3 groups 48-55; their
       descriptors carry the groups' low four bits. */
    ZVI_npool data[2][3] = {};
    ZVI_qnode_record two{};
    two.kind = ZVI_QNODE_KIND_IW_HIER;
    two.body.hier.groups = 2;
    two.body.hier.group[0].count = 3;
    two.body.hier.group[1].count = 1;
    const ZV_U8 l3[2][3] = {{48, 49, ZVI_QNODE_FIFO_NONE}, {52}};
    for (ZV_U32 g = 0; g < 2; g++)
        for (ZV_U32 k = 0; k < two.body.hier.group[g].count; k++) {
            two.body.hier.group[g].fifo[k] = l3[g][k];
            two.body.hier.group[g].data_slot[k] = &data[g][k];
            two.body.hier.group[g].bd_pool[k] = 0x500 + g * 4 + k;
        }
    struct Case {
        ZV_U32 fifo_field;
        ZV_status status;
        const ZVI_npool *pool;
        ZV_handle handle;
    };
    const ZV_status none = status_of(ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE);
    const Case cases[] = {
        {0, ZV_OK, &data[0][0], 0x500},
        {1, ZV_OK, &data[0][1], 0x501},
        {4, ZV_OK, &data[1][0], 0x504},
        {2, none, nullptr, 0},
        {15, none, nullptr, 0}, /* a pool without a group matches nothing */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fifo_field);
        pool = nullptr;
        handle = 0;
        EXPECT_EQ(c.status, ZVI_GetAdjPoolFromBd(Info::pack(Info::fifo(c.fifo_field), Info::bus(1)), &two, &pool,
                                                 &handle));
        EXPECT_EQ(c.pool, pool);
        EXPECT_EQ(c.handle, handle);
    }

    ASSERT_EQ(ZV_OK, ZVI_GetAdjPoolFromBd(info, qnode_, &pool, &handle));
    EXPECT_EQ(buffers(), pool);
    EXPECT_EQ(buffers_, handle);
}

} // namespace
