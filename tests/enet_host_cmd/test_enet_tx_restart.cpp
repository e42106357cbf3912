// The transmit restart of an Ethernet channel whose port group the firmware
// stopped (ZV_HostCommand 4): the group's transmit state, and the ring
// drained back to a frame boundary into the application's segments.
#include <gtest/gtest.h>

#include "core/host_io/zvi_bd.h"
#include "core/zvi_channel.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "host_send/host_send_fixture.h"
#include "layer_1/enet/zvi_enet_host_cmd.h"
#include "zdrv_host_cmd.h"

namespace {

// Plays the chip's part by hand to test the restart: frames are sent into a host ring, READY bits
// are cleared to mark descriptors as sent, stop bits are set in the group's transmit state, and
// the restart command is issued. Its effect is read from the ring's recovery index, free count and
// last control, from the descriptors, and from the segments handed back to the caller. An
// interrupted frame comes back to the application while the frame behind it stays queued. The
// group's stop bits go away only once the ring is at a frame boundary or the stop was a clean one.
constexpr ZV_U32 kGroup = 10; /* the Ethernet port group */
constexpr ZV_U32 kStopped = ZVI_PG_TX_STOPPED | ZVI_PG_TX_STOP_NOTED;

class EnetTxRestart : public HostSendTest {
protected:
    void SetUp() override
    {
        HostSendTest::SetUp();
        ring_ = tx_ring();
        ASSERT_NE(nullptr, ring_);
        ch_ = tx_channel(ZVI_CH_ENET, ring_);
        // The restart finds the port group through this field of the channel state. The OR relies
        // on the field still being zero.
        tx_record().state |= kGroup << ZVI_CH_STATE_GROUP_SHIFT;
    }

    // Returns a reference to the live record, so tests both set the stop through it and read what
    // the restart left.
    static ZV_U32 &state() { return zvi::find<zvi::slot::PortGroup>(0)[kGroup].tx_state; }

    /* Frames of one to three buffers written to the ring, all the chip's. */
    void send(std::initializer_list<int> frames)
    {
        for (int n : frames) {
            const ZV_U32 t = ZV_DATA_TYPE_HDLC;
            // A frame takes one descriptor for each buffer, which is where the descriptor numbers
            // in the tests come from: send({3, 2}) fills 0 to 2 and 3 to 4. The units are kept so
            // that returned buffers can be compared with those sent.
            sent_.push_back(n == 1 ? unit(t, {40}) : n == 2 ? unit(t, {40, 41}) : unit(t, {40, 41, 42}));
            ASSERT_EQ(ZV_OK, ZVI_SendFrame(0, ring_, &sent_.back().du, 0));
        }
    }
    /* The chip sent descriptor j (then stopped, or went on). */
    void chip_sent(ZV_U32 j)
    {
        const uintptr_t d = bd(ring_->descriptors, j);
        zvi::bd::Control::store(d, zvi::bd::Control::load(d) & ~ZVI_BD_READY);
    }
    ZV_U32 control(ZV_U32 j) const { return zvi::bd::Control::load(bd(ring_->descriptors, j)); }
    ZV_U32 buffer(ZV_U32 j) const { return zvi::bd::Buffer::load(bd(ring_->descriptors, j)); }

    ZV_status restart(ZV_data_unit *du, ZV_handle channel = 0)
    {
        // A channel of 0 means the fixture's own channel, so handle 0 itself cannot be tested
        // through this helper.
        ZV_cmd_enet_tx_restart r{channel ? channel : ch_, du};
        return ZV_HostCommand(ZV_CMD_ENET_TX_RESTART, &r);
    }
    static Empty segments(ZV_U32 n)
    {
        Empty e = empty(n);
        e.du.type = ZV_DATA_TYPE_ENET;
        // A marker: it survives when the restart leaves the unit alone, and becomes 0 when the
        // restart ran but had nothing to hand back.
        e.du.used = 0xEE;
        return e;
    }

    ZVI_host_ring *ring_ = nullptr;
    ZV_handle ch_ = 0;
    std::vector<Unit> sent_;
};

TEST_F(EnetTxRestart, RefusalsChangeNothing)
{
    send({2});
    Empty e = segments(4);
    Empty hdlc = segments(4);
    hdlc.du.type = ZV_DATA_TYPE_HDLC;
    Empty none = segments(0);
    const ZV_handle hdlc_channel = tx_channel(ZVI_CH_HDLC, ring_, 1);
    struct Case {
        const char *what;
        ZV_U32 state;
        ZV_handle channel;
        ZV_data_unit *du;
        ZV_U32 code;
    } cases[] = {
        {"group running", 0, ch_, &e.du, ZV_ERR_CMD_TX_RESTART_NOT_REQUIRED},
        {"only the clean-stop bit", ZVI_PG_TX_CLEAN_STOP, ch_, &e.du, ZV_ERR_CMD_TX_RESTART_NOT_REQUIRED},
        {"an HDLC channel", kStopped, hdlc_channel, &e.du, ZV_ERR_CMD_BAD_PARAM},
        {"a receive channel", kStopped, zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_ENET, 0, 0), &e.du,
         ZV_ERR_CMD_BAD_PARAM},
        {"channel not created", kStopped, zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ENET, 0, 5), &e.du,
         ZV_ERR_HST_INVALID_CHANNEL},
        {"not an Ethernet unit", kStopped, ch_, &hdlc.du, ZV_ERR_CMD_BAD_PARAM},
        {"no segments", kStopped, ch_, &none.du, ZV_ERR_CMD_BAD_PARAM},
        {"no unit", kStopped, ch_, nullptr, ZV_ERR_CMD_BAD_PARAM},
    };
    chip_sent(0); /* a frame cut short, so a restart would drain */
    // A copy taken once serves all cases, since none of them may move the ring.
    const ZVI_host_ring before = *ring_;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        state() = c.state;
        ErrorCapture errors;
        EXPECT_EQ(status_of(c.code), restart(c.du, c.channel));
        EXPECT_EQ(c.state, state());
        EXPECT_EQ(before.recovery, ring_->recovery);
        EXPECT_EQ(before.free, ring_->free);
        // Descriptor 1 is the one a drain would empty, so its buffer address must still be there.
        EXPECT_NE(0u, buffer(1));
        EXPECT_EQ(0xEE, e.du.used);
    }
}

TEST_F(EnetTxRestart, CleanStopOnlyClearsTheStop)
{
    send({2});
    chip_sent(0);
    // The ring holds half a frame, as in a drain, but the clean-stop bit makes the restart skip
    // it. The extra 0x1 shows that only the two stop bits are cleared.
    state() = kStopped | ZVI_PG_TX_CLEAN_STOP | 0x1;
    Empty e = segments(4);
    ASSERT_EQ(ZV_OK, restart(&e.du));
    EXPECT_EQ(ZVI_PG_TX_CLEAN_STOP | 0x1, state());
    EXPECT_EQ(0u, ring_->recovery) << "ring untouched";
    EXPECT_EQ(0xEE, e.du.used);
}

TEST_F(EnetTxRestart, NothingToDrainAtAFrameBoundary)
{
    /* An empty ring; then a ring whose sent frames were recovered, the chip
       having stopped before the next one; then one where it stopped between
       frames without a recovery: the sent frame comes back, the next stays. */
    Empty e = segments(4);
    state() = kStopped;
    ASSERT_EQ(ZV_OK, restart(&e.du));
    EXPECT_EQ(0u, e.du.used);
    EXPECT_EQ(0u, state());

    // The frames occupy descriptors 0 to 1 and 2 to 4, so after both sent buffers are recovered
    // the index stands at 2, the start of the next frame.
    send({2, 3});
    chip_sent(0), chip_sent(1);
    Empty rec = empty(4);
    ASSERT_EQ(ZV_OK, ZV_HostRecover(ch_, &rec.du));
    ASSERT_EQ(2u, rec.du.used);
    state() = kStopped;
    // A leftover value, to prove that the restart resets it even with nothing to drain.
    ring_->last_control = 0x1234;
    ASSERT_EQ(ZV_OK, restart(&e.du));
    EXPECT_EQ(0u, e.du.used);
    EXPECT_EQ(2u, ring_->recovery);
    EXPECT_EQ(0u, ring_->last_control);
    EXPECT_NE(0u, control(2) & ZVI_BD_READY) << "the next frame stays the chip's";
    EXPECT_EQ(0u, state());

    chip_sent(2), chip_sent(3), chip_sent(4);
    // This frame starts at descriptor 5. The restart must hand back 2 to 4 and stop there.
    send({2});
    state() = kStopped;
    ASSERT_EQ(ZV_OK, restart(&e.du));
    ASSERT_EQ(3u, e.du.used) << "the sent, unrecovered frame";
    EXPECT_EQ(sent_[1].seg[2].data, e.seg[2].data);
    EXPECT_EQ(5u, ring_->recovery);
    EXPECT_NE(0u, control(5) & ZVI_BD_READY);
}

TEST_F(EnetTxRestart, FrameCutShortIsDrainedUpToTheNextFrame)
{
    send({3, 2});
    chip_sent(0); /* the stop came after the first buffer */
    Empty rec = empty(4);
    ASSERT_EQ(ZV_OK, ZV_HostRecover(ch_, &rec.du));
    ASSERT_EQ(1u, rec.du.used);
    const ZV_U16 free_before = ring_->free;

    state() = kStopped;
    // More segments than needed: with 2 of 6 used, it is the frame boundary that ended the drain
    // and not a lack of room.
    Empty e = segments(6);
    ASSERT_EQ(ZV_OK, restart(&e.du));
    ASSERT_EQ(2u, e.du.used);
    for (ZV_U32 i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent_[0].seg[i + 1].data, e.seg[i].data) << "the buffer's start";
        EXPECT_EQ(0, e.seg[i].displacement);
        EXPECT_EQ(buffers_, e.seg[i].pool);
        EXPECT_EQ(0u, buffer(i + 1));
        EXPECT_EQ(0u, control(i + 1) & ZVI_BD_READY) << "no longer the chip's";
    }
    EXPECT_EQ(3u, ring_->recovery);
    // Both drained descriptors count as free again, which goes together with their cleared buffer
    // and READY bit.
    EXPECT_EQ(free_before + 2, ring_->free);
    EXPECT_EQ(0u, ring_->last_control);
    EXPECT_NE(0u, control(3) & ZVI_BD_READY) << "the next frame is sent after the restart";
    EXPECT_EQ(0u, state());

    /* The chip then sends the next frame, and recovery goes on from there. */
    chip_sent(3), chip_sent(4);
    ASSERT_EQ(ZV_OK, ZV_HostRecover(ch_, &rec.du));
    ASSERT_EQ(2u, rec.du.used);
    EXPECT_EQ(sent_[1].seg[0].data, rec.seg[0].data);
}

TEST_F(EnetTxRestart, SegmentsRunningOutLeaveTheGroupStoppedUntilTheRestIsTaken)
{
    send({3, 1});
    chip_sent(0);
    Empty rec = empty(1);
    ASSERT_EQ(ZV_OK, ZV_HostRecover(ch_, &rec.du));

    state() = kStopped;
    // Descriptors 1 and 2 are left of the frame but there is room for one, so the restart hands
    // over descriptor 1 and reports an error. The caller must still take the segment it got.
    Empty one = segments(1);
    EXPECT_EQ(status_of(ZV_ERR_CMD_FRAGMENT_NOT_FLUSHED), restart(&one.du));
    ASSERT_EQ(1u, one.du.used);
    EXPECT_EQ(sent_[0].seg[1].data, one.seg[0].data);
    EXPECT_EQ(2u, ring_->recovery);
    // The drain cleared READY in the ring, while the saved word was read before that, so the bit
    // is added back for the comparison.
    EXPECT_EQ(control(1) | ZVI_BD_READY, ring_->last_control) << "the last control taken";
    EXPECT_EQ(kStopped, state());

    // The second call goes on from recovery index 2 and fills its unit from segment 0. Two of its
    // three segments stay unused because descriptor 3 starts another frame.
    Empty more = segments(3);
    ASSERT_EQ(ZV_OK, restart(&more.du));
    ASSERT_EQ(1u, more.du.used) << "only the rest of the frame";
    EXPECT_EQ(sent_[0].seg[2].data, more.seg[0].data);
    EXPECT_EQ(3u, ring_->recovery);
    EXPECT_EQ(0u, state());
}

TEST_F(EnetTxRestart, NeedsTheRegistryLock)
{
    state() = kStopped;
    Empty e = segments(1);
    ZV_cmd_enet_tx_restart r{ch_, &e.du};
    ErrorCapture errors;
    // Calls the internal function directly, as the restart() helper goes through ZV_HostCommand,
    // which works without the caller holding the lock.
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_EnetHostCmdTxRestart(&r));
    EXPECT_EQ(kStopped, state());
}

} // namespace
