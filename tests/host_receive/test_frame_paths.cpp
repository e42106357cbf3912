// The per-frame paths of send, recovery, receive and free, where what they
// keep between frames could go stale: frames that wrap the rings' ends, a
// module-table change between two frames (the descriptor hooks and the rows
// a send consults), a refused frame, and a transmit channel deleted and
// created again on another ring.
#include "host_receive/host_receive_fixture.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/system/zvi_modules.h"
#include "zdrv_host_send.h"
#include "zsim_host_io.h"

namespace {

/* What the replacement hooks saw. */
struct HostReceivePathSeen {
    unsigned rx_reports = 0;
    ZV_U32 last_control = 0;
    unsigned refusals = 0;
};
HostReceivePathSeen host_receive_path_seen;

ZV_status host_receive_path_report(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    host_receive_path_seen.rx_reports++;
    host_receive_path_seen.last_control = last->control;
    du->info = 0x5A5A;
    return ZV_OK;
}

ZV_status host_receive_path_refuse(ZV_handle, ZVI_channel_record *)
{
    host_receive_path_seen.refusals++;
    return ZV_STATUS_OF(ZV_ERR_PPPMUX_TX_REQUIRES_IW_HOST_SEND);
}

class HostReceiveFramePath : public ReceiveTest {
protected:
    static constexpr ZV_U32 kTxChannel = 2;

    void SetUp() override
    {
        ReceiveTest::SetUp();
        if (HasFatalFailure())
            return;
        host_receive_path_seen = {};
        io_ = std::make_unique<zsim::HostIo>(chip);
        out_ = zvi::find<zvi::slot::TxChannel>(0, kTxChannel);
        ASSERT_NE(nullptr, out_);
        tx_id_ = make_tx(tx_);
    }
    void TearDown() override
    {
        if (out_) {
            out_->host.tx.ring = nullptr;
            out_->state &= ~ZVI_CH_STATE_EXISTS;
        }
        for (ZVI_ind_ring *r : {&tx_, &old_tx_}) {
            if (r->tx) {
                EXPECT_EQ(ZV_OK, ZVI_IndRingDelete(r, ZVI_RING_TX));
            }
        }
        io_.reset();
        ReceiveTest::TearDown();
    }

    /* A transmit ring the model sends from, installed in the channel record. */
    unsigned make_tx(ZVI_ind_ring &ring)
    {
        ZV_U32 block = 0;
        EXPECT_EQ(ZV_OK, ZVI_IndRingCreate(&ring, ZVI_RING_TX, descriptors(), nullptr, 0, 0, 0, 0, &block));
        if (!ring.tx)
            return 0;
        unsigned bus = 0, buffer_bus = 0;
        std::uint32_t address = 0, sample = 0;
        EXPECT_TRUE(io_->locate(ring.tx->descriptors, bus, address));
        const ZV_U32 probe = ZVI_NpoolAlloc(buffers());
        EXPECT_TRUE(io_->locate(buffers()->uncached_base + probe, buffer_bus, sample));
        EXPECT_EQ(ZV_OK, ZVI_NpoolFree(buffers(), probe));
        out_->state |= ZVI_CH_STATE_EXISTS;
        out_->handle = tx_handle(ZVI_CH_HDLC); /* the handle the planted channel was created under */
        out_->host.tx.ring = ring.tx;
        return io_->add_tx_ring(bus, address, ring.tx->size, buffer_bus);
    }

    ZV_handle tx_handle(ZV_U32 subtype) const { return zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, subtype, 0, kTxChannel); }

    /* A unit of n fresh buffers of the pool, byte i of segment k = k * 16 + i. */
    ZV_data_unit fresh(ZV_U32 n, ZV_U32 type, ZV_U16 size = 100)
    {
        for (ZV_U32 k = 0; k < n; k++) {
            send_[k] = ZV_data_segment{};
            send_[k].pool = buffers_;
            send_[k].data = ZV_PoolAlloc(buffers_);
            send_[k].size = size;
            send_[k].next = k + 1 < n ? &send_[k + 1] : nullptr;
            if (send_[k].data)
                for (ZV_U32 i = 0; i < size; i++)
                    static_cast<ZV_U8 *>(send_[k].data)[i] = static_cast<ZV_U8>(k * 16 + i);
        }
        ZV_data_unit du{};
        du.type = type;
        du.segment = send_.data();
        du.segments = static_cast<ZV_U16>(n);
        du.used = static_cast<ZV_U16>(n);
        du.size = static_cast<ZV_U16>(n * size);
        return du;
    }

    /* Recovers what the chip sent on the channel into back_; the buffers recovered. */
    ZV_U32 recover(ZV_handle h, ZV_status expected = ZV_OK)
    {
        back_ = {};
        for (ZV_U32 k = 0; k + 1 < back_.size(); k++)
            back_[k].next = &back_[k + 1];
        ZV_data_unit r{};
        r.segment = back_.data();
        r.segments = kMaxSegments;
        EXPECT_EQ(expected, ZV_HostRecover(h, &r));
        return r.used;
    }
    /* The same, each buffer recovered given back to its pool. */
    ZV_U32 recover_and_free(ZV_handle h, ZV_status expected = ZV_OK)
    {
        const ZV_U32 used = recover(h, expected);
        for (ZV_U32 k = 0; k < used; k++)
            EXPECT_EQ(ZV_OK, ZV_PoolFree(back_[k].pool, back_[k].data)) << k;
        return used;
    }

    std::unique_ptr<zsim::HostIo> io_;
    ZVI_channel_record *out_ = nullptr;
    ZVI_ind_ring tx_{}, old_tx_{};
    unsigned tx_id_ = 0;
    std::array<ZV_data_segment, kMaxSegments> send_{}, back_{};
};

/* Frames of one to three buffers, more of them than either ring holds, so
   frames start and end on every descriptor and wrap both rings' ends: each
   goes out whole and in order, comes back with its own buffers, and the
   pool ends as full as it began. */
TEST_F(HostReceiveFramePath, FramesWrappingBothRingsKeepTheirBytesAndBuffers)
{
    const ZV_U32 free_before = buffers()->free;
    for (ZV_U32 round = 0; round < 3 * kRingLength; round++) {
        SCOPED_TRACE(round);
        const ZV_U32 n = 1 + round % 3;
        ZV_data_unit du = fresh(n, ZV_DATA_TYPE_HDLC);
        std::vector<void *> sent;
        for (ZV_U32 k = 0; k < n; k++)
            sent.push_back(send_[k].data);
        ASSERT_EQ(ZV_OK, ZV_HostSend(tx_handle(ZVI_CH_HDLC), &du));
        io_->clear_sent();
        ASSERT_EQ(1u, io_->step(tx_id_, 1));
        ASSERT_EQ(n * 100u, io_->sent().back().bytes.size());
        for (ZV_U32 k = 0; k < n; k++)
            EXPECT_EQ(static_cast<ZV_U8>(k * 16 + 7), io_->sent().back().bytes[k * 100 + 7]) << k;

        ASSERT_EQ(n, recover(tx_handle(ZVI_CH_HDLC)));
        for (ZV_U32 k = 0; k < n; k++) {
            EXPECT_EQ(sent[k], back_[k].data) << k;
            EXPECT_EQ(ZV_OK, ZV_PoolFree(back_[k].pool, back_[k].data)) << k;
        }

        /* The receive ring: a frame of n buffers, the last one partly full. */
        const ZV_U32 bytes = (n - 1) * kBufferSize + 40 + round;
        ASSERT_TRUE(rx().deliver(ring_id_, bytes));
        ASSERT_EQ(ZV_OK, receive(kMaxSegments));
        ASSERT_EQ(n, du_.used);
        EXPECT_EQ(bytes, du_.size);
        for (ZV_U32 k = 0; k + 1 < n; k++)
            EXPECT_EQ(kBufferSize, segments_[k].size) << k;
        EXPECT_EQ(40 + round, segments_[n - 1].size);
        free_received();
    }
    EXPECT_EQ(free_before, buffers()->free);
}

/* The receive hook table follows the module table from one frame to the
   next: a row's replacement hook reports the frame, and once the row is
   back the module's own hook does again. The replacement is a recorder in
   a copy of the real ATM row (every other slot its own): it watches the
   core re-read the table between frames; the ATM report itself is the
   ATM tests'. */
TEST_F(HostReceiveFramePath, ReceiveHookFollowsAModuleTableChangeBetweenFrames)
{
    const ZVI_module_ops *atm = ZVI_Module(ZVI_MODULE_ATM);
    ASSERT_NE(nullptr, atm);
    ASSERT_NE(nullptr, atm->services.bd_hooks);
    ASSERT_TRUE(rx().deliver(ring_id_, 60));
    ASSERT_EQ(ZV_OK, receive(kMaxSegments));
    free_received();
    EXPECT_EQ(0u, host_receive_path_seen.rx_reports);

    ZVI_bd_hooks hooks = *atm->services.bd_hooks;
    hooks.rx_bd_report[ZV_DATA_TYPE_AAL5] = host_receive_path_report;
    ZVI_module_ops row = *atm;
    row.services.bd_hooks = &hooks;
    {
        zvi::ModuleOverride guard(ZVI_MODULE_ATM, &row);
        ASSERT_TRUE(rx().deliver(ring_id_, 70));
        ASSERT_EQ(ZV_OK, receive(kMaxSegments));
        EXPECT_EQ(1u, host_receive_path_seen.rx_reports);
        EXPECT_EQ(70u, host_receive_path_seen.last_control & ZVI_BD_LENGTH);
        EXPECT_EQ(0x5A5Au, du_.info);
        free_received();
    }
    ASSERT_TRUE(rx().deliver(ring_id_, 80));
    ASSERT_EQ(ZV_OK, receive(kMaxSegments));
    EXPECT_EQ(1u, host_receive_path_seen.rx_reports);
    EXPECT_EQ(80u, du_.size);
    free_received();
}

/* A row that starts refusing HDLC sends between two frames: the refused
   frame leaves the ring as it was (no descriptor word written, put and free
   unchanged, nothing for the chip to send); with the row back the next frame
   goes out on the descriptor the refused one would have taken. The refusal
   comes from a stand-in in a copy of the real multilink PPP row (every other
   slot its own): it watches the core consult the rows at each frame and
   leave a refused frame's ring alone; when the real row refuses (a channel
   of a PPPmux bundle) is the PPPmux tests' (tests/packet_mlppp). */
TEST_F(HostReceiveFramePath, RefusedFrameAfterAModuleTableChangeLeavesTheRingUnchanged)
{
    const ZVI_module_ops *mlppp = ZVI_Module(ZVI_MODULE_MLPPP);
    ASSERT_NE(nullptr, mlppp);
    ASSERT_NE(nullptr, mlppp->services.pppmux_check_l2_host_send);
    const ZV_handle h = tx_handle(ZVI_CH_HDLC);
    ZV_data_unit du = fresh(2, ZV_DATA_TYPE_HDLC);
    ASSERT_EQ(ZV_OK, ZV_HostSend(h, &du));
    ASSERT_EQ(1u, io_->step(tx_id_, 1));
    EXPECT_EQ(2u, recover_and_free(h));

    ZVI_host_ring &ring = *tx_.tx;
    const ZV_U16 put = ring.put, free = ring.free;
    std::vector<ZV_U8> image(ring.size * ZVI_BD_BYTES);
    std::memcpy(image.data(), reinterpret_cast<const void *>(ring.descriptors), image.size());
    ZVI_module_ops row = *mlppp;
    row.services.pppmux_check_l2_host_send = host_receive_path_refuse;
    du = fresh(3, ZV_DATA_TYPE_HDLC);
    {
        zvi::ModuleOverride guard(ZVI_MODULE_MLPPP, &row);
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PPPMUX_TX_REQUIRES_IW_HOST_SEND), ZV_HostSend(h, &du));
    }
    EXPECT_EQ(1u, host_receive_path_seen.refusals);
    EXPECT_EQ(put, ring.put);
    EXPECT_EQ(free, ring.free);
    EXPECT_EQ(0, std::memcmp(image.data(), reinterpret_cast<const void *>(ring.descriptors), image.size()));
    EXPECT_EQ(0u, io_->step(tx_id_, 1));

    ASSERT_EQ(ZV_OK, ZV_HostSend(h, &du));
    EXPECT_EQ(1u, host_receive_path_seen.refusals);
    EXPECT_EQ(put, io_->next(tx_id_));
    io_->clear_sent();
    ASSERT_EQ(1u, io_->step(tx_id_, 1));
    EXPECT_EQ(300u, io_->sent().back().bytes.size());
    EXPECT_EQ(3u, recover_and_free(h));
}

/* A transmit channel record that loses its existence mark and ring between
   frames is refused by send and recovery alike; given another ring under the
   same handle, its frames go out on that ring and come back from it, while
   the first ring stays as it was left. */
TEST_F(HostReceiveFramePath, ChannelRecordGoneThenGivenAnotherRingBetweenFrames)
{
    const ZV_handle h = tx_handle(ZVI_CH_HDLC);
    ZV_data_unit du = fresh(1, ZV_DATA_TYPE_HDLC);
    ASSERT_EQ(ZV_OK, ZV_HostSend(h, &du));
    ASSERT_EQ(1u, io_->step(tx_id_, 1));
    EXPECT_EQ(1u, recover_and_free(h));

    out_->state &= ~ZVI_CH_STATE_EXISTS;
    out_->host.tx.ring = nullptr;
    du = fresh(1, ZV_DATA_TYPE_HDLC);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HST_INVALID_CHANNEL), ZV_HostSend(h, &du));
    EXPECT_EQ(0u, recover_and_free(h, ZV_STATUS_OF(ZV_ERR_HST_INVALID_CHANNEL)));

    const ZV_U16 old_put = tx_.tx->put;
    old_tx_ = tx_;
    tx_ = {};
    io_->hold(tx_id_, true);
    const unsigned second = make_tx(tx_);
    ASSERT_NE(nullptr, tx_.tx);
    ASSERT_NE(old_tx_.tx, tx_.tx);
    ASSERT_EQ(ZV_OK, ZV_HostSend(h, &du));
    EXPECT_EQ(old_put, old_tx_.tx->put);
    EXPECT_EQ(1u, tx_.tx->put);
    io_->clear_sent();
    ASSERT_EQ(1u, io_->step(second, 1));
    EXPECT_EQ(second, io_->sent().back().ring);
    EXPECT_EQ(1u, recover_and_free(h));
    EXPECT_EQ(tx_.tx->size, tx_.tx->free);
}

} // namespace
