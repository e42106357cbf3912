// Descriptor-chain sends: Frame Relay chains behind a channel's queue tail,
// interworking frames on the transmit FIFOs of their priority (taken by the
// simulated chip at the doorbell), fast-channel and device-queue sends with
// the transmit-completion counter, and what every failure leaves behind.
#include "host_send/host_send_fixture.h"

#include "core/objects/zvi_objects_init.h"
#include "core/zvi_port.h"
#include "zsim_enet_mailbox.h"

namespace {

using namespace zvi::fbp;

// These four flags are bits 31 to 28 of a descriptor's info word. A frame of one segment carries
// kReady and kLast and no kHeader. In a longer frame the first descriptor has kHeader and the
// final one kLast. Interworking frames use the word differently: kReady is absent unless the
// channel asks for it, and bit 28 is set on request rather than to mark the end.
constexpr ZV_U32 kReady = 0x80000000u, kInterrupt = 0x40000000u, kHeader = 0x20000000u, kLast = 0x10000000u;

// Base for all the chain tests. It turns matrix chaining on, which frames of several segments
// need, and reads descriptor words straight from chip memory, so that a test compares what the
// sender wrote and not only the status it returned.
class ChainSend : public HostSendTest {
protected:
    void SetUp() override
    {
        HostSendTest::SetUp();
        offer_feature(ZVI_DPS_FEATURE_MATRIX, true);
        ASSERT_EQ(1u, ZVI_DpsFeatureCheckStatus(0, 0, 0, ZVI_DPS_FEATURE_MATRIX));
        // The 64 is the limit that a segment's start within its block plus its displacement is
        // checked against. The second value is compared with the pool's data offset on
        // interworking sends, and 0 keeps that check from refusing anything until
        // NodeAndModuleRefusals raises it.
        gap(64, 0);
    }

    /* A Frame Relay channel whose queue ends at a descriptor of its own. */
    ZV_handle fr_channel(const FbpFifo &f)
    {
        // The queue needs an end before the first send, because a frame is queued by writing its
        // offset into the link of the current tail. The link starts at 0, so a test can tell an
        // untouched queue (still 0) from one that gained a frame.
        tail_ = ZVI_host_malloc(0, ZVI_VBUS_FBP, 16, 16);
        Link::store(tail_, 0);
        const ZV_handle ch = tx_channel(ZVI_CH_FR, nullptr);
        // A send moves fr_tail on to the new frame, while tail_ keeps the address of the original
        // end so that its link can still be read afterwards.
        tx_record().host.tx.fr_tail = tail_;
        tx_record().host.tx.fbp_pool = buffers();
        tx_record().host.tx.fbp_fifo = static_cast<ZV_U8>(f.fifo);
        return ch;
    }
    // The address expected in a descriptor's buffer word on Frame Relay sends: the data's bus
    // address plus the segment's displacement. Device-queue sends leave the displacement out, so
    // their tests call bus_of directly.
    ZV_U32 bus(const Unit &u, ZV_U32 i) const
    {
        return bus_of(ZVI_PoolSlotGet(u.seg[i].pool), u.seg[i].data) + u.seg[i].displacement;
    }
    /* Descriptor words by offset. */
    ZV_U32 info(ZV_U32 off) const { return Info::load(fbp_host(off)); }
    // The pair word has two uses. In a frame of one segment it holds the channel's protocol word.
    // In a header it holds the distance to the second descriptor, in units of 16 bytes, and the
    // first segment's size in the low 11 bits.
    ZV_U32 pair(ZV_U32 off) const { return Pair::load(fbp_host(off)); }
    ZV_U32 link(ZV_U32 off) const { return Link::load(fbp_host(off)); }
    ZV_U32 buf(ZV_U32 off) const { return zvi::fbp::Buffer::load(fbp_host(off)); }

    uintptr_t tail_ = 0;
};

TEST_F(ChainSend, OneSegmentFrameRelayFrameBecomesTheNewTail)
{
    FbpFifo f = fbp_fifo(4);
    const ZV_handle ch = fr_channel(f);
    Unit u = unit(ZV_DATA_TYPE_FR, {60});
    // Read after the unit is built, so that the buffers the unit took are not counted as part of
    // the send's effect.
    const ZV_U32 pool_free = buffers()->free;
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du));
    const ZV_U32 d = f.offsets[0];
    EXPECT_EQ(kReady | kLast | Info::pack(Info::bus(buffers()->bus), Info::fifo(f.fifo), Info::length(60)), info(d));
    EXPECT_EQ(0u, pair(d)); /* the channel's protocol word */
    EXPECT_EQ(0u, link(d));
    EXPECT_EQ(bus(u, 0), buf(d));
    // The old tail now links to the frame and fr_tail points at it, so the next frame will be
    // linked behind this one. Both must move together or the queue would break at this point.
    EXPECT_EQ(d, Link::load(tail_));
    EXPECT_EQ(fbp_host(d), tx_record().host.tx.fr_tail);
    EXPECT_EQ(pool_free + 1, buffers()->free); /* the descriptor's old buffer, exchanged */
    // One of the four descriptors is in use. It is not back on its FIFO, since nothing in this
    // test plays the chip and completes the frame.
    EXPECT_EQ(3u, on_fifo(f.fifo).size());
}

/* A descriptor that carries no buffer of the exchange pool yet (fresh from
   the commit, or one of another pool) has nothing to give back: the send
   works and raises nothing, and the pool's count does not move. */
TEST_F(ChainSend, ADescriptorWithoutAPoolBufferExchangesNothing)
{
    FbpFifo f = fbp_fifo(4);
    const ZV_handle ch = fr_channel(f);
    const struct {
        const char *what;
        ZV_U32 old;
    } rows[] = {
        {"no buffer yet", 0},
        {"a buffer outside the pool", buffers()->base - 64},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The front entry is the one the next send takes, so the old buffer word has to be planted
        // there before sending. The FIFO is read again for each row because the previous row used
        // up its front descriptor.
        const ZV_U32 d = on_fifo(f.fifo).front();
        zvi::fbp::Buffer::store(fbp_host(d), r.old);
        Unit u = unit(ZV_DATA_TYPE_FR, {60});
        const ZV_U32 pool_free = buffers()->free;
        ErrorCapture errors;
        ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du));
        EXPECT_TRUE(errors.all().empty()) << "a send that works raises nothing";
        EXPECT_EQ(pool_free, buffers()->free);
        EXPECT_EQ(bus(u, 0), buf(d));
    }
}

// Checks the layout of a chain of 100, 200 and 50 bytes. The header's info word holds the total,
// 350, and its pair word holds the first segment's 100. The two descriptors after it carry their
// own sizes, 200 and 50.
TEST_F(ChainSend, ThreeSegmentDirectFrameHasAHeaderPairedToItsSecond)
{
    FbpFifo f = fbp_fifo(4);
    const ZV_handle ch = fr_channel(f);
    Unit u = unit(ZV_DATA_TYPE_FR, {100, 200, 50});
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du));
    const ZV_U32 h = f.offsets[0], d1 = f.offsets[1], d2 = f.offsets[2];
    const ZV_U32 fields = Info::pack(Info::bus(buffers()->bus), Info::fifo(f.fifo));
    EXPECT_EQ(kReady | kHeader | fields | 350u, info(h));
    EXPECT_EQ(Pair::pack(Pair::distance((d1 - h) / 16)) | 100u, pair(h));
    // The header's link stays 0 although two descriptors follow, because the second is found
    // through the pair distance. The link is kept for the next frame, which is why fr_tail names
    // the header and not the last descriptor.
    EXPECT_EQ(0u, link(h));
    EXPECT_EQ(kReady | fields | 200u, info(d1));
    EXPECT_EQ(d2, link(d1));
    EXPECT_EQ(kReady | kLast | fields | 50u, info(d2));
    EXPECT_EQ(0u, link(d2));
    for (ZV_U32 i = 0; i < 3; i++)
        EXPECT_EQ(bus(u, i), buf(f.offsets[i]));
    EXPECT_EQ(fbp_host(h), tx_record().host.tx.fr_tail);
    /* The paired descriptor is where the pair arithmetic says. */
    EXPECT_EQ(fbp_host(d1), ZVI_CalculateSecondBdAddress(fbp_host(h), fbp_host(h)));

    /* Without matrix chaining a multi-segment direct frame is refused. */
    offer_feature(ZVI_DPS_FEATURE_MATRIX, false);
    ErrorCapture errors;
    Unit again = unit(ZV_DATA_TYPE_FR, {10, 10});
    EXPECT_EQ(status_of(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_HostSend(ch, &again.du));
}

// Four descriptors are exactly enough: each of the two accepted rows takes two, and the refused
// rows must take none. A further accepted row would need a larger FIFO. With the gap at 64, 60 + 8
// = 68 is refused and 60 + 2 = 62 passes.
TEST_F(ChainSend, GapRuleAndHeaderSizeAreCheckedBeforeAnythingIsTaken)
{
    FbpFifo f = fbp_fifo(4);
    const ZV_handle ch = fr_channel(f);
    struct Case {
        const char *what;
        ZV_U16 start;        /* bytes into the 64-byte block */
        ZV_S16 displacement;
        ZV_U16 first_size;
        // The size limit follows from the header's pair word, where the first segment's size has
        // 11 bits: 2047 is the largest value that fits, and 2048 would run into the bits above.
        ZV_U32 code;         /* 0: accepted */
    } cases[] = {
        {"60 + 8 past the gap", 60, 8, 4, ZV_ERR_HST_IW_DU_INVALID_DISPLACEMENT_OR_OFFSET},
        {"60 + 2 inside", 60, 2, 2, 0},
        {"first segment of 2048 in a chain", 0, 0, 2048, ZV_ERR_HST_INVALID_INPUT},
        {"first segment of 2047", 0, 0, 2047, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Unit u = unit(ZV_DATA_TYPE_FR, {10, 10});
        /* Segment 0 starts `start` bytes into a 64-aligned buffer; its size
           is only counted, never read here. */
        ASSERT_EQ(0u, bus_of(buffers(), u.seg[0].data) % 64);
        u.seg[0].data = static_cast<ZV_U8 *>(u.seg[0].data) + c.start;
        u.seg[0].displacement = c.displacement;
        u.seg[0].size = c.first_size;
        const std::vector<std::uint32_t> before = on_fifo(f.fifo);
        ErrorCapture errors;
        const ZV_status s = ZV_HostSend(ch, &u.du);
        if (c.code) {
            EXPECT_EQ(status_of(c.code), s);
            // The whole list is compared, not just its length, so a refusal that took descriptors
            // and returned them in another order would fail as well.
            EXPECT_EQ(before, on_fifo(f.fifo));
        } else {
            EXPECT_EQ(ZV_OK, s);
            EXPECT_EQ(before.size() - 2, on_fifo(f.fifo).size());
        }
    }
}

// With two descriptors for three segments, the send fails when it already holds two. Everything it
// touched must then read as before: the order on the FIFO, both buffer words, the pool's count and
// the queue's link.
TEST_F(ChainSend, AnEmptyFifoAtTheThirdDescriptorChangesNothing)
{
    FbpFifo f = fbp_fifo(2);
    const ZV_handle ch = fr_channel(f);
    const std::vector<std::uint32_t> before = on_fifo(f.fifo);
    const ZV_U32 buffer0 = buf(f.offsets[0]), buffer1 = buf(f.offsets[1]);
    Unit u = unit(ZV_DATA_TYPE_FR, {10, 10, 10});
    const ZV_U32 pool_free = buffers()->free;
    {
        ErrorCapture errors;
        EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_GET), ZV_HostSend(ch, &u.du));
    }
    EXPECT_EQ(before, on_fifo(f.fifo));
    EXPECT_EQ(buffer0, buf(f.offsets[0]));
    EXPECT_EQ(buffer1, buf(f.offsets[1]));
    EXPECT_EQ(pool_free, buffers()->free);
    // The failed frame was never linked. A link left here would lead the queue to descriptors that
    // are free again.
    EXPECT_EQ(0u, Link::load(tail_));
    /* The application still owns its buffers. */
    for (const ZV_data_segment &s : u.seg)
        EXPECT_EQ(ZV_OK, ZV_PoolFree(s.pool, s.data));
}

/* Port default aggregations as the interworking row would name them. */
ZVI_module_ops chain_port_defaults;

// Adds the chip's side of interworking sends. The simulated chip empties the transmit FIFOs when
// the doorbell rings and records each frame in iw_sent, so these tests check what the chip
// received. The pool's descriptors return to their FIFO afterwards, so a test can send many frames
// with only four.
class IwSend : public ChainSend {
protected:
    void SetUp() override
    {
        ChainSend::SetUp();
        /* The committed chip's interworking transmit-channel block, as the
           interworking row hands it to host send: four priority FIFOs and
           the doorbell FIFO the chip model watches. */
        ASSERT_EQ(ZV_OK, zvi::module_call<&ZVI_service_ops::iw_tx_channels>(
                             [] { return ZV_STATUS_OF(ZV_ERR_ZDRV); }, ZV_U32{0}, &iw_block_));
        ASSERT_NE(0u, iw_block_.count);
        Zmm_ = &chip.block<zsim::Zmm>();
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        doorbell_zmm_ = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_DOORBELL);
        // The simulated chip has to know both sets of FIFOs before the first send, otherwise
        // frames would stay on the transmit FIFOs and iw_sent would remain empty.
        io->iw_attach(fbp_zmm(), iw_block_.first_fifo, doorbell_zmm_, iw_block_.doorbell_fifo);
        f_ = fbp_fifo(4);
        node_ = qnode(0, ZVI_QNODE_KIND_IW, static_cast<ZV_U8>(f_.fifo));
        // 0x55 is the value the tests look for in the upper half of the pair word, as 0x55 << 16,
        // with the low half of the unit's control beneath it.
        ch_ = iw_channel(node_, 0x55);
    }
    ZV_U8 fbp_zmm()
    {
        return ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    }

    ZVI_iw_tx_block iw_block_{};
    zsim::Zmm *Zmm_ = nullptr;
    ZV_U8 doorbell_zmm_ = 0;
    FbpFifo f_;
    ZV_handle node_ = 0, ch_ = 0;
};

// The priority is the top four bits of the control word, so 0 to 15 can be expressed but only the
// four FIFOs' 0 to 3 are accepted. Priority 3 gives control 0x30000123, and the chip then sees
// pair word 0x00550123: the priority is not copied there.
TEST_F(IwSend, PriorityChoosesTheTransmitFifoAndTheChipFreesTheFrame)
{
    struct Case {
        ZV_U32 priority;
        ZV_U32 code;
    } cases[] = {{0, 0}, {3, 0}, {4, ZV_ERR_INVALID_PRIORITY}, {15, ZV_ERR_INVALID_PRIORITY}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.priority);
        // Forgets the frames of earlier rows, so that entry 0 is this row's frame and an empty
        // list proves a refusal.
        io->clear_iw_sent();
        Unit u = unit(ZV_DATA_TYPE_IW, {64});
        u.du.control = (c.priority << 28) | 0x0123u;
        ErrorCapture errors;
        const ZV_status s = ZV_HostSend(ch_, &u.du);
        if (c.code) {
            EXPECT_EQ(status_of(c.code), s);
            EXPECT_TRUE(io->iw_sent().empty());
            continue;
        }
        ASSERT_EQ(ZV_OK, s);
        ASSERT_EQ(1u, io->iw_sent().size());
        const zsim::HostIo::IwFrame &fr = io->iw_sent()[0];
        EXPECT_EQ(c.priority, fr.priority);
        EXPECT_EQ(bytes_of(u), fr.bytes);
        EXPECT_EQ((0x55u << 16) | 0x0123u, fr.pair);
        EXPECT_EQ(Info::pack(Info::bus(buffers()->bus), Info::fifo(f_.fifo), Info::length(64)), fr.info);
        /* The firmware put the descriptor back on its pool's FIFO. */
        EXPECT_EQ(4u, on_fifo(f_.fifo).size());
    }
}

// One row for each rule that turns control bits and channel settings into the info and pair words.
// Bits 27 and 25 are copied as they are, while bit 26 is not copied but sets bits 28 and 24 in its
// place.
TEST_F(IwSend, FirstDescriptorWords)
{
    struct Case {
        const char *what;
        ZV_U32 control;
        ZV_U8 ready;
        ZV_U32 port_mode;
        ZV_U32 info_bits; /* beyond bus, FIFO and size */
        ZV_U32 pair;
    } cases[] = {
        {"plain", 0x00000077u, 0, 0, 0, (0x55u << 16) | 0x77u},
        {"ready", 0, 1, 0, kReady, 0x55u << 16},
        {"time stamp and multicast kept", 0x0A000000u, 0, 0, 0x0A000000u, 0x55u << 16},
        {"bit 26 asks for bits 28 and 24", 0x04000000u, 0, 0, kLast | 0x01000000u, 0x55u << 16},
        {"port value into an untagged frame", 0x02000000u, 0, 2, 0x02000000u, (0x55u << 16) | 0x0999u},
        {"port value not with a tag", 0x02000011u, 0, 2, 0x02000000u, (0x55u << 16) | 0x11u},
        {"port value not in mode 3", 0x02000000u, 0, 3, 0x02000000u, 0x55u << 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The settings stay in the channel's record between rows, so each row writes them all. The
        // port value is 0x0999 even where it must not be used, so a wrong use shows up in the pair
        // word. It belongs there only in the row with port mode 2 and a zero low half of control:
        // 0x00550999.
        rx_record().host.iw.ready = c.ready;
        rx_record().host.iw.port_mode = c.port_mode;
        rx_record().host.iw.port_value = 0x0999;
        io->clear_iw_sent();
        Unit u = unit(ZV_DATA_TYPE_IW, {30});
        u.du.control = c.control;
        ASSERT_EQ(ZV_OK, ZV_HostSend(ch_, &u.du));
        ASSERT_EQ(1u, io->iw_sent().size());
        EXPECT_EQ(c.info_bits | Info::pack(Info::bus(buffers()->bus), Info::fifo(f_.fifo), Info::length(30)),
                  io->iw_sent()[0].info);
        EXPECT_EQ(c.pair, io->iw_sent()[0].pair);
    }
}

// A chain's pair word is taken up by the distance and the first size, so the word that a single
// descriptor keeps there moves to the second descriptor. Control 0x20000042 gives priority 2 and
// the flags word 0x00550042.
TEST_F(IwSend, ChainOfThreeCarriesTheFlagsWordOnItsSecond)
{
    Unit u = unit(ZV_DATA_TYPE_IW, {100, 200, 50});
    u.du.control = 0x20000042u;
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch_, &u.du));
    ASSERT_EQ(1u, io->iw_sent().size());
    const zsim::HostIo::IwFrame &fr = io->iw_sent()[0];
    EXPECT_EQ(2u, fr.priority);
    EXPECT_EQ(bytes_of(u), fr.bytes);
    EXPECT_EQ(kHeader | Info::pack(Info::bus(buffers()->bus), Info::fifo(f_.fifo), Info::length(350)), fr.info);
    EXPECT_EQ(100u, fr.pair & 0x7FFu);
    EXPECT_EQ((0x55u << 16) | 0x42u, fr.flags);
    EXPECT_EQ(3u, fr.descriptors.size());

    /* Without matrix chaining the interworking sender takes one segment only. */
    offer_feature(ZVI_DPS_FEATURE_MATRIX, false);
    ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_HST_INVALID_INPUT), ZV_HostSend(ch_, &u.du));
}

// Three failures at successively later points of a send: while collecting descriptors, at the
// transmit FIFO, and at the doorbell. The first two must undo everything. After the third the
// frame is already queued and must stay so.
TEST_F(IwSend, FailuresGiveEveryDescriptorBack)
{
    /* The FIFO runs dry at the third descriptor. */
    std::uint32_t sink = 0;
    // Leaves two descriptors, one too few for the three segments of the first unit but enough for
    // the single-segment unit used after it.
    while (on_fifo(f_.fifo).size() > 2)
        ASSERT_TRUE(Zmm_->take(fbp_zmm(), f_.fifo, sink));
    const std::vector<std::uint32_t> before = on_fifo(f_.fifo);
    Unit u = unit(ZV_DATA_TYPE_IW, {10, 10, 10});
    Unit one = unit(ZV_DATA_TYPE_IW, {10});
    const ZV_U32 pool_free = buffers()->free;
    ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_GET), ZV_HostSend(ch_, &u.du));
    EXPECT_EQ(before, on_fifo(f_.fifo));
    EXPECT_EQ(pool_free, buffers()->free);

    /* The transmit FIFO refuses the frame: the descriptors come back with
       buffers of the pool, the application keeps its own. */
    Zmm_->force_full(fbp_zmm(), iw_block_.first_fifo, true);
    EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_PUT), ZV_HostSend(ch_, &one.du));
    Zmm_->force_full(fbp_zmm(), iw_block_.first_fifo, false);
    EXPECT_EQ(before.size(), on_fifo(f_.fifo).size());
    // The count is unchanged because two moves cancel out: the exchange gives the descriptor's old
    // buffer to the pool (+1), and undoing it takes a buffer from the pool for the descriptor
    // (-1).
    EXPECT_EQ(pool_free, buffers()->free);
    // A descriptor still naming the application's buffer would let a later frame use memory that
    // the application also holds.
    for (std::uint32_t d : on_fifo(f_.fifo))
        EXPECT_NE(bus_of(buffers(), one.seg[0].data), buf(d));
    EXPECT_TRUE(io->iw_sent().empty());

    /* The frame is on its transmit FIFO but the doorbell put fails: not the
       refusal above, since the firmware owns the frame's buffer now; the
       descriptor stays queued. */
    const std::size_t queued = on_fifo(iw_block_.first_fifo).size();
    Zmm_->force_full(doorbell_zmm_, iw_block_.doorbell_fifo, true);
    const ZV_status rung = ZV_HostSend(ch_, &one.du);
    Zmm_->force_full(doorbell_zmm_, iw_block_.doorbell_fifo, false);
    EXPECT_EQ(status_of(ZV_ERR_ZMM_HOST_CMD_FAILED), rung);
    // The two codes must differ, since a caller decides by them who owns the buffer: after
    // ZV_ERR_ZMM_FIFO_PUT it may send or free it, after a failed doorbell it may not.
    EXPECT_NE(status_of(ZV_ERR_ZMM_FIFO_PUT), rung);
    EXPECT_EQ(queued + 1, on_fifo(iw_block_.first_fifo).size()) << "the frame stays queued";
    EXPECT_EQ(bus_of(buffers(), one.seg[0].data), buf(on_fifo(iw_block_.first_fifo).back()));
}

TEST_F(IwSend, NodeAndModuleRefusals)
{
    ErrorCapture errors;
    Unit u = unit(ZV_DATA_TYPE_IW, {10});
    // Each refusal is set up by changing one condition and then putting it back, so the next check
    // starts from a good state. The send at the end succeeds with the same unit, which shows that
    // the refusals took nothing from it.
    qnode_record(0).kind = ZVI_QNODE_KIND_HOST;
    EXPECT_EQ(status_of(ZV_ERR_QNODE), ZV_HostSend(ch_, &u.du));
    qnode_record(0).kind = ZVI_QNODE_KIND_IW;
    // One byte more than the pool's data offset can provide, the smallest value that must be
    // refused.
    gap(64, static_cast<ZV_U16>(buffers()->data_offset + 1));
    EXPECT_EQ(status_of(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE), ZV_HostSend(ch_, &u.du));
    gap(64, 0);
    EXPECT_EQ(ZV_OK, ZV_HostSend(ch_, &u.du));
}

TEST_F(IwSend, PortWithGenericDefaultAggregationIsRefusedUntilReady)
{
    /* The interworking row names each port's default aggregation; a frame
       for a port that defaults to a first-pool generic aggregation is
       refused unless the channel says the frame is ready. */
    chain_port_defaults = *ZVI_Module(ZVI_MODULE_IW);
    chain_port_defaults.services.iw_port_flow_agg = [](ZV_U32, ZV_handle port) -> ZV_handle {
        // Port index 3 answers with the aggregation that the sender refuses, and every other port
        // with one it accepts. The rows choose between them through the port handle's last
        // argument.
        return zvi::handle_index(port) == 3 ? zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 27, 0, 0x20)
                                            : zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 2, 0, 0x21);
    };
    const zvi::ModuleOverride defaults(ZVI_MODULE_IW, &chain_port_defaults);
    struct Case {
        const char *what;
        ZV_handle port;
        ZV_U8 ready;
        ZV_status expected;
    } cases[] = {
        {"generic default", zvi::handle_make(ZVI_HANDLE_IW_PORT, 0, 0, 3), 0, status_of(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED)},
        {"generic default, frame ready", zvi::handle_make(ZVI_HANDLE_IW_PORT, 0, 0, 3), 1, ZV_OK},
        {"bridging default", zvi::handle_make(ZVI_HANDLE_IW_PORT, 0, 0, 2), 0, ZV_OK},
        {"no port", 0, 0, ZV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rx_record().host.iw.iw_port = c.port;
        rx_record().host.iw.ready = c.ready;
        io->clear_iw_sent();
        Unit u = unit(ZV_DATA_TYPE_IW, {10});
        ErrorCapture errors;
        EXPECT_EQ(c.expected, ZV_HostSend(ch_, &u.du));
        EXPECT_EQ(c.expected == ZV_OK ? 1u : 0u, io->iw_sent().size());
    }
}

// Device-queue sends have two exits: straight onto the queue's FIFO, here hw_, or as a put command
// to the firmware's mailbox. The fixture watches both. Nothing completes these frames, so their
// descriptors stay in use and f_ starts with 16 to last a whole test.
class DeviceQueueSend : public ChainSend {
protected:
    void SetUp() override
    {
        ChainSend::SetUp();
        f_ = fbp_fifo(16);
        hw_ = fbp_fifo(0);
        /* Sends through the host-command FIFO reach the firmware's Ethernet
           mailbox, which the commit made. */
        const ZVI_host_cmd_record *hc = zvi::find<zvi::slot::HostCmd>(0);
        ASSERT_TRUE(hc && hc->enet_mailbox);
        mailbox().set_mailbox(hc->enet_mailbox);
        node_ = qnode(0, ZVI_QNODE_KIND_IW, static_cast<ZV_U8>(f_.fifo));
        dev_ = device(3);
        // hw_queue is the device's first queue, and a send's queue number is added to it. Queue 0
        // therefore lands on hw_.
        device_.hw_queue = static_cast<ZV_U16>(hw_.fifo);
    }
    zsim::EnetMailbox &mailbox() { return chip.block<zsim::EnetMailbox>(); }
    /* The FIFO puts the firmware read: the queue (word 0's low half), the
       first descriptor and the frame's size. */
    struct Command {
        ZV_U32 queue, first, size;
        bool operator==(const Command &) const = default;
    };
    // Lists the puts in the order the mailbox received them and skips its other requests, so the
    // count and the last entry can be compared around a send.
    std::vector<Command> commands()
    {
        std::vector<Command> v;
        for (const zsim::EnetMailbox::Request &r : mailbox().requests())
            if (r.command == zsim::EnetMailbox::kPut)
                v.push_back({r.word0 & 0xFFFFu, r.word1, r.word3});
        return v;
    }
    FbpFifo f_, hw_;
    ZV_handle node_ = 0, dev_ = 0;
};

TEST_F(DeviceQueueSend, OneSegmentGoesOnTheQueueFifo)
{
    Unit u = unit(ZV_DATA_TYPE_IW, {60});
    u.seg[0].displacement = 6; /* not part of a device-queue send's address */
    ASSERT_EQ(ZV_OK, ZV_HostSendDirect(dev_, 0, node_, &u.du));
    ASSERT_EQ((std::vector<std::uint32_t>{f_.offsets[0]}), on_fifo(hw_.fifo));
    const ZV_U32 d = f_.offsets[0];
    EXPECT_EQ(kReady | kLast | Info::pack(Info::bus(buffers()->bus), Info::fifo(f_.fifo), Info::length(60)), info(d));
    EXPECT_EQ(bus_of(buffers(), u.seg[0].data), buf(d));
    EXPECT_EQ(0u, pair(d));
}

// Checks the last accepted and first refused queue: 3 and 4 for type 3, 7 and 8 for type 4. Type 9
// takes queue 1 with flow mode 2 and is refused with flow mode 0.
TEST_F(DeviceQueueSend, QueueLimitsByDeviceType)
{
    struct Case {
        ZV_U16 type;
        ZV_U8 flow_mode;
        ZV_U32 queue;
        ZV_U32 code;
    } cases[] = {
        {3, 0, 3, 0},
        {3, 0, 4, ZV_ERR_INVALID_PRIORITY},
        {4, 0, 7, 0}, /* through the host-command FIFO */
        {4, 0, 8, ZV_ERR_INVALID_PRIORITY},
        {9, 2, 1, 0},
        {9, 0, 1, ZV_ERR_DEVICE_NOT_DIRECT_QUEUED},
    };
    ZV_U32 cap = 0;
    ASSERT_EQ(ZV_OK, ZVI_CapabilityRead(0, 79, &cap));
    ASSERT_NE(0u, cap); /* HSPI device queues go through the host-command FIFO */
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " queue " << c.queue);
        device_.type = c.type;
        device_.flow_mode = c.flow_mode;
        // Shifts the base so that base plus queue is hw_.fifo in every row. For queue 3 the base
        // is hw_.fifo - 3, and the frame still arrives on the FIFO being watched.
        device_.hw_queue = static_cast<ZV_U16>(hw_.fifo - c.queue);
        Unit u = unit(ZV_DATA_TYPE_IW, {20});
        ErrorCapture errors;
        // Both exits are added up, so the loop need not know which one a device type uses. The
        // check after the loop settles that: only the type 4 row went through the mailbox.
        const size_t queued = on_fifo(hw_.fifo).size() + commands().size();
        const ZV_status s = ZV_HostSendDirect(dev_, c.queue, node_, &u.du);
        if (c.code) {
            EXPECT_EQ(status_of(c.code), s);
            EXPECT_EQ(queued, on_fifo(hw_.fifo).size() + commands().size());
        } else {
            EXPECT_EQ(ZV_OK, s);
            EXPECT_EQ(queued + 1, on_fifo(hw_.fifo).size() + commands().size());
        }
    }
    ASSERT_EQ(1u, commands().size());
    EXPECT_EQ(hw_.fifo, commands()[0].queue);
    EXPECT_EQ(20u, commands()[0].size);
}

// The interval is 6, but a reload sets the counter to 4. Starting at 1, frame 1 is marked and
// reloads 4; frames 2 to 4 count down to 3, 2 and 1; frame 5 is marked and reloads 4; frame 6
// leaves 3.
TEST_F(DeviceQueueSend, CounterMarksEveryFourthFrameAfterReload)
{
    device_.tx_int_interval = 6;
    device_.tx_int_counter = 1;
    std::vector<bool> marked;
    for (int i = 0; i < 6; i++) {
        Unit u = unit(ZV_DATA_TYPE_IW, {20});
        ASSERT_EQ(ZV_OK, ZV_HostSendDirect(dev_, 0, node_, &u.du));
        marked.push_back(info(on_fifo(hw_.fifo).back()) & kInterrupt);
    }
    EXPECT_EQ((std::vector<bool>{true, false, false, false, true, false}), marked);
    EXPECT_EQ(3u, device_.tx_int_counter);

    /* A counter at 0 never asks; the unit's own bit 30 always does. */
    device_.tx_int_counter = 0;
    Unit u = unit(ZV_DATA_TYPE_IW, {20});
    ASSERT_EQ(ZV_OK, ZV_HostSendDirect(dev_, 0, node_, &u.du));
    EXPECT_FALSE(info(on_fifo(hw_.fifo).back()) & kInterrupt);
    u = unit(ZV_DATA_TYPE_IW, {20, 20});
    u.du.control = kInterrupt;
    ASSERT_EQ(ZV_OK, ZV_HostSendDirect(dev_, 0, node_, &u.du));
    const ZV_U32 h = on_fifo(hw_.fifo).back();
    EXPECT_TRUE(info(h) & kInterrupt);
    // The second argument sets the base of the answer: given the header's offset, the function
    // returns an offset; given its host address, a host address. The mark must be on the second
    // descriptor as well as on the header.
    EXPECT_TRUE(info(ZVI_CalculateSecondBdAddress(fbp_host(h), h)) & kInterrupt);
}

TEST_F(DeviceQueueSend, SegmentsAreConsecutiveRecords)
{
    Unit u = unit(ZV_DATA_TYPE_IW, {30, 40});
    // With the pointer cut, the send can reach the second segment only by its position in the
    // array. Frame Relay chains use linked units, so this is a rule of device-queue sends.
    u.seg[0].next = nullptr;
    ASSERT_EQ(ZV_OK, ZV_HostSendDirect(dev_, 0, node_, &u.du));
    const ZV_U32 h = on_fifo(hw_.fifo).back();
    EXPECT_EQ(kReady | kHeader | Info::pack(Info::bus(buffers()->bus), Info::fifo(f_.fifo), Info::length(70)),
              info(h));
    EXPECT_EQ(30u, pair(h) & 0x7FFu);
    const ZV_U32 second = static_cast<ZV_U32>(ZVI_CalculateSecondBdAddress(fbp_host(h), h));
    EXPECT_EQ(kReady | kLast | Info::pack(Info::bus(buffers()->bus), Info::fifo(f_.fifo), Info::length(40)),
              info(second));
    EXPECT_EQ(bus_of(buffers(), u.seg[1].data), buf(second));
}

// The device-queue counterpart of the Frame Relay case: two descriptors are already taken when the
// third get fails. Both return in their old order and the queue's FIFO sees nothing.
TEST_F(DeviceQueueSend, EmptyFifoAtTheThirdGivesTheTwoBack)
{
    std::uint32_t sink = 0;
    while (on_fifo(f_.fifo).size() > 2)
        ASSERT_TRUE(chip.block<zsim::Zmm>().take(fbp_zmm_, f_.fifo, sink));
    const std::vector<std::uint32_t> before = on_fifo(f_.fifo);
    Unit u = unit(ZV_DATA_TYPE_IW, {10, 10, 10});
    ErrorCapture errors;
    EXPECT_EQ(status_of(ZV_ERR_ZMM_FIFO_GET), ZV_HostSendDirect(dev_, 0, node_, &u.du));
    EXPECT_EQ(before, on_fifo(f_.fifo));
    EXPECT_TRUE(on_fifo(hw_.fifo).empty());
}

// A fast channel uses the mailbox even for the device whose direct sends go straight onto the
// FIFO. The queue is the device's base plus the channel's offset, 40 + 2 = 42, and the command's
// size is the whole frame, 60 + 30 = 90.
TEST_F(DeviceQueueSend, FastChannelFramesGoThroughTheCommandFifo)
{
    const ZV_handle ch = tx_channel(ZVI_CH_ENET, nullptr, 0, dev_);
    tx_record().packet_mode = ZVI_CH_FAST;
    tx_record().qnode = node_;
    tx_record().host.tx.queue_offset = 2;
    device_.hw_queue = 40;
    device_.tx_int_interval = 6;
    device_.tx_int_counter = 1;
    Unit u = unit(ZV_DATA_TYPE_ENET, {60, 30});
    u.seg[1].displacement = 4; /* not part of the address */
    ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du));
    ASSERT_EQ(1u, commands().size());
    EXPECT_EQ(42u, commands()[0].queue);
    EXPECT_EQ(90u, commands()[0].size);
    const ZV_U32 h = commands()[0].first;
    const ZV_U32 fields = Info::pack(Info::bus(buffers()->bus), Info::fifo(f_.fifo));
    EXPECT_EQ(kReady | kInterrupt | kHeader | fields | 90u, info(h));
    const ZV_U32 second = static_cast<ZV_U32>(ZVI_CalculateSecondBdAddress(fbp_host(h), h));
    EXPECT_EQ(kReady | kInterrupt | kLast | fields | 30u, info(second));
    EXPECT_EQ(bus_of(buffers(), u.seg[1].data), buf(second));
    // The counter counts frames, not segments: this frame of two descriptors used up the 1 and
    // reloaded 4, just as frames of one segment do.
    EXPECT_EQ(4u, device_.tx_int_counter);

    /* The firmware refuses the put: its error, the descriptors back on
       their FIFO, the counter as it was. */
    mailbox().refuse(2);
    const ZV_status answer = status_of(ZV_ERR_HOST_CMD_FAILED);
    const size_t before = on_fifo(f_.fifo).size();
    Unit v = unit(ZV_DATA_TYPE_ENET, {60, 30, 20});
    ErrorCapture errors;
    EXPECT_EQ(answer, ZV_HostSend(ch, &v.du));
    EXPECT_EQ(before, on_fifo(f_.fifo).size());
    // A frame that never left must not count, or the next completion interrupt would come one
    // frame early. Had it been counted, the value would be 3.
    EXPECT_EQ(4u, device_.tx_int_counter);
    for (std::uint32_t d : on_fifo(f_.fifo))
        for (const ZV_data_segment &s : v.seg)
            EXPECT_NE(bus_of(buffers(), s.data), buf(d));
}

/* A transmit channel of a class device sends on the queues of the class's
   physical device. The multi-class table here is a stand-in row that only
   names the physical device (the fixture's device is one too). */
TEST_F(DeviceQueueSend, ClassDeviceChannelsSendOnTheirPhysicalDevice)
{
    // The index combines a port and a class: 2 * ZVI_CLASS_DEVICES + 5 is class 5 of port 2. The
    // sender therefore looks in the block 2 + ZVI_CLASS_BLOCK_FIRST, which is the one the rows
    // fill in.
    const ZV_handle klass = zvi::handle_make(ZVI_HANDLE_DEVICE_2, 60, 0, 2 * ZVI_CLASS_DEVICES + 5);
    const ZV_handle ch = tx_channel(ZVI_CH_ENET, nullptr, 0, klass);
    tx_record().packet_mode = ZVI_CH_FAST;
    tx_record().qnode = node_;
    tx_record().host.tx.queue_offset = 1;
    device_.hw_queue = 40;
    // Static, because the registry entry keeps a pointer to it. It is cleared on the next line
    // since a static object would carry its contents into a repeated run.
    static ZVI_class_table table{};
    table = ZVI_class_table{};
    ZVI_registry_resource_entry &e = zvi::ChipContext::of(0).entry(ZVI_RES_ENET_MULTI_CLASS);
    const ZVI_registry_resource_entry saved = e;
    e.object = &table;
    struct Row {
        const char *what;
        ZV_handle physical;
        ZV_status expected;
    } rows[] = {
        {"a port without a multi-class row", 0, status_of(ZV_ERR_HANDLE)},
        {"the row's physical device", dev_, ZV_OK},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        table.block[2 + ZVI_CLASS_BLOCK_FIRST].physical = r.physical;
        const size_t before = commands().size();
        Unit u = unit(ZV_DATA_TYPE_ENET, {60});
        ErrorCapture errors;
        EXPECT_EQ(r.expected, ZV_HostSend(ch, &u.du));
        EXPECT_EQ(before + (r.expected == ZV_OK ? 1u : 0u), commands().size());
    }
    ASSERT_FALSE(commands().empty());
    EXPECT_EQ(41u, commands().back().queue) << "the physical device's queue base plus the channel's offset";
    EXPECT_EQ(60u, commands().back().size);
    e = saved;
}

// Each row has a single wrong input and names the code for it. The last row passes a genuine pool
// whose size does not suit the node, which is told apart from a handle that is no pool at all.
TEST_F(DeviceQueueSend, InputRefusals)
{
    ErrorCapture errors;
    Unit u = unit(ZV_DATA_TYPE_IW, {10});
    struct Case {
        const char *what;
        ZV_handle device;
        ZV_handle node;
        ZV_U32 type;
        ZV_handle pool;
        ZV_U32 code;
    } cases[] = {
        {"wrong type", dev_, node_, ZV_DATA_TYPE_ENET, buffers_, ZV_ERR_HST_INVALID_INPUT},
        {"pool handle not a pool", dev_, node_, ZV_DATA_TYPE_IW, node_, ZV_ERR_POOL},
        {"not a device", node_, node_, ZV_DATA_TYPE_IW, buffers_, ZV_ERR_HANDLE},
        {"not a queue node", dev_, dev_, ZV_DATA_TYPE_IW, buffers_, ZV_ERR_QNODE},
        {"another pool size", dev_, node_, ZV_DATA_TYPE_IW, descriptors_, ZV_ERR_DATA_UNIT_INCOMPATIBLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Type and pool are written in every row, so nothing wrong is left over from the row
        // before. One unit serves them all, since no refusal takes its buffer.
        u.du.type = c.type;
        u.seg[0].pool = c.pool;
        EXPECT_EQ(status_of(c.code), ZV_HostSendDirect(c.device, 0, c.node, &u.du));
    }
    EXPECT_TRUE(on_fifo(hw_.fifo).empty());
}

} // namespace
