// The host side of the bridge on the simulated chip: the z key's frames
// leave through the interworking transmit FIFOs and come back to the queue
// node's free-buffer FIFO; a frame the chip chains to the host channel is
// received, printed and its buffer given back.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "bridgedemo_fixture.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "zsim_host_io.h"
#include "zsim_host_io_rx.h"
#include "zsim_zmm.h"
#include "zve_sim.h"

namespace {

class HostIo : public BridgedemoTest {
protected:
    void SetUp() override
    {
        BridgedemoTest::SetUp();
        start_up();
        const std::string out = post_commit();
        ASSERT_EQ(std::string::npos, out.find("ERR")) << out;
        node_ = ZVI_RegistryQnodeGet(iw_qnode);
        pool_ = ZVI_PoolSlotGet(adjunct_buffer_pool);
        ASSERT_TRUE(node_ && pool_);
        zmm_ = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    }
    std::size_t free_descriptors() { return chip.block<zsim::Zmm>().elements(zmm_, node_->fifo).size(); }

    const ZVI_qnode_record *node_ = nullptr;
    ZVI_npool *pool_ = nullptr;
    ZV_U8 zmm_ = 0;
};

/* Eight frames to 00:00:00:0a:00:00 ... :07, twice: sixteen frames on the
   wire with the template's IPv4 checksum; the pool and the free-buffer FIFO
   end as full as they began (each send exchanges the application's buffer
   for the descriptor's). */
TEST_F(HostIo, TheZKeySendsEightFramesEachTime)
{
    const ZV_U32 pool_free = pool_->free;
    const std::size_t descriptors = free_descriptors();
    ASSERT_NE(0u, descriptors);
    const std::string out = menu("z\nz\nk\n");
    EXPECT_EQ(std::string::npos, out.find("ERR")) << out;
    EXPECT_EQ(std::string::npos, out.find("empty")) << out;

    const auto sent = ZVE_SimHostIo().iw_sent();
    ASSERT_EQ(16u, sent.size());
    for (std::size_t i = 0; i < sent.size(); i++) {
        SCOPED_TRACE(i);
        const std::vector<ZV_U8> &b = sent[i].bytes;
        ASSERT_EQ(64u, b.size());
        const std::vector<ZV_U8> dst(b.begin(), b.begin() + 6);
        EXPECT_EQ((std::vector<ZV_U8>{0, 0, 0, 0x0a, 0, static_cast<ZV_U8>(i % 8)}), dst);
        EXPECT_EQ(0xECu, b[24]);
        EXPECT_EQ(0x57u, b[25]);
    }
    EXPECT_EQ(pool_free, pool_->free);
    EXPECT_EQ(descriptors, free_descriptors());
}

/* A frame the chip chains to the host channel: "Receive Packet", and its
   buffer (one of the ring's) goes back to the pool the application owns. */
TEST_F(HostIo, AReceivedFrameIsPrintedAndItsBufferGivenBack)
{
    ZV_U32 anchor = 0;
    ASSERT_EQ(ZV_OK, ZVI_HostReceiveBd(rx_host_channel, &anchor));
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
    ASSERT_NE(nullptr, groups);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    /* The channel's waiting count: its word in the IW host group's queue
       address table (0 when the configuration lays none out). */
    const ZVI_channel_block *tx = zvi::find<zvi::slot::TxChannels>(0);
    ASSERT_NE(nullptr, tx);
    const ZV_U32 waiting = groups[ZVI_PORT_GROUP_IW_HOST].qat_bus
                               ? groups[ZVI_PORT_GROUP_IW_HOST].qat_bus +
                                     32 * (zvi::handle_index(rx_host_channel) - tx->group[ZVI_PORT_GROUP_IW_HOST].base)
                               : 0;
    const ZVI_iw_gap_size *gap = zvi::find<zvi::slot::IwGapSize>(0);
    ASSERT_NE(nullptr, gap);
    zsim::HostIoRx rx(chip);
    const unsigned chain = rx.add_chain(zmm_, anchor, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_IW_WAITING),
                                        waiting,
                                        gap->alignment, pool_->data_offset);

    const ZV_U32 pool_free = pool_->free;
    const std::size_t descriptors = free_descriptors();
    zsim::HostIoRx::IwFrame f{};
    f.fifo = node_->fifo;
    f.segments = {64};
    ASSERT_TRUE(rx.chain(chain, f));
    EXPECT_EQ(descriptors - 1, free_descriptors());

    const std::string out = captured([] { ZVE_Receive_HostData(rx_host_channel, ZV_DATA_TYPE_IW); });
    EXPECT_EQ("Receive Packet", out);
    EXPECT_EQ(pool_free, pool_->free) << "the ring's buffer in, a fresh one out";
    /* Nothing more to take: silence. */
    EXPECT_EQ("", captured([] { ZVE_Receive_HostData(rx_host_channel, ZV_DATA_TYPE_IW); }));
}

/* The receive indication: the event's callback takes what waits (nothing:
   silence). A receive that fails in the callback does not end the program
   there; the menu ends it before it reads its next key, released. */
TEST_F(HostIo, TheReceiveIndicationTakesWhatWaits)
{
    EXPECT_EQ("", captured([] { ZVE_Receive_HostData_IRQ(); }));
    EXPECT_FALSE(ZVE_FatalPending());
}

using HostIoDeathTest = HostIo;

TEST_F(HostIoDeathTest, AFailedReceiveInTheCallbackEndsTheProgramFromTheMenu)
{
    GTEST_FLAG_SET(death_test_style, "fast"); /* re-exec is not available under qemu-user */
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            rx_host_channel = 0x12345678; /* no channel: the receive fails */
            ZVE_Receive_HostData_IRQ();
            std::printf("callback returned\n");
            std::fflush(stdout);
            feed_stdin("s\n");
            ZVE_CLI();
        },
        ::testing::ExitedWithCode(1),
        "- ZV_ERR_HANDLE\ncallback returned\n(.|\n)* ZV_HostReceive Error\\(\\)\n ZV_ERR_HANDLE\n$");
}

} // namespace
