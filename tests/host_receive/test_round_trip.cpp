// A received frame's buffers sent on as they stand, recovered once the chip
// has sent them, and given back to their pool: every pointer the receive
// hands out is one the send, the recovery and ZV_PoolFree take.
#include "host_receive/host_receive_fixture.h"

#include <array>

#include "zdrv_host_send.h"
#include "zsim_host_io.h"

namespace {

class RoundTrip : public ReceiveTest {};

TEST_F(RoundTrip, ReceivedBuffersAreSentRecoveredAndFreed)
{
    zsim::HostIo io(chip);
    ZVI_ind_ring tx{};
    ZV_U32 block = 0;
    ASSERT_EQ(ZV_OK, ZVI_IndRingCreate(&tx, ZVI_RING_TX, descriptors(), nullptr, 0, 0, 0, 0, &block));
    unsigned bus = 0, buffer_bus = 0;
    std::uint32_t address = 0, sample = 0;
    ASSERT_TRUE(io.locate(tx.tx->descriptors, bus, address));
    const ZV_U32 probe = ZVI_NpoolAlloc(buffers());
    ASSERT_TRUE(io.locate(buffers()->uncached_base + probe, buffer_bus, sample));
    ASSERT_EQ(ZV_OK, ZVI_NpoolFree(buffers(), probe));
    const unsigned tx_id = io.add_tx_ring(bus, address, tx.tx->size, buffer_bus);
    ZVI_channel_record *out = zvi::find<zvi::slot::TxChannel>(0, kChannel);
    ASSERT_NE(nullptr, out);
    out->state |= ZVI_CH_STATE_EXISTS;
    out->host.tx.ring = tx.tx;
    const ZV_handle tx_handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_AAL5, 0, kChannel);
    out->handle = tx_handle;
    const ZV_U32 free_before = buffers()->free;

    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(rx().deliver(ring_id_, 2 * kBufferSize + 40));
        ASSERT_EQ(ZV_OK, receive(4));
        ASSERT_EQ(3u, du_.used);
        std::vector<void *> received;
        for (ZV_U32 k = 0; k < 3; k++)
            received.push_back(segments_[k].data);
        /* Sent on as received. */
        ASSERT_EQ(ZV_OK, ZV_HostSend(tx_handle, &du_));
        ASSERT_EQ(1u, io.step());
        ASSERT_EQ(tx_id, io.sent().back().ring);
        EXPECT_EQ(2u * kBufferSize + 40, io.sent().back().bytes.size());
        /* Recovered: the same pointers, each freed. */
        std::array<ZV_data_segment, 4> back{};
        for (ZV_U32 k = 0; k + 1 < back.size(); k++)
            back[k].next = &back[k + 1];
        ZV_data_unit r{};
        r.type = ZV_DATA_TYPE_AAL5;
        r.segment = back.data();
        r.segments = 4;
        ASSERT_EQ(ZV_OK, ZV_HostRecover(tx_handle, &r));
        ASSERT_EQ(3u, r.used);
        for (ZV_U32 k = 0; k < 3; k++) {
            EXPECT_EQ(received[k], back[k].data) << k;
            EXPECT_EQ(ZV_OK, ZV_PoolFree(back[k].pool, back[k].data)) << k;
        }
    }
    EXPECT_EQ(free_before, buffers()->free);
    out->host.tx.ring = nullptr;
    EXPECT_EQ(ZV_OK, ZVI_IndRingDelete(&tx, ZVI_RING_TX));
}

} // namespace
