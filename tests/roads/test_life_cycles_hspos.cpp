// The life-cycle rows of high-speed POS channels on the full road: the
// road's HS-POS device (UPI port kHsposUpi over the HSPI, its receive queue
// fed by the HSPI's receive node) gets a receive channel, carries a frame
// each way through the stand-in chip and leaves one received frame waiting;
// on the road whose HS-POS port is in mixed shaping its hierarchical device
// gets a transmit channel over an L2 shaping group, whose frames the chip
// sends from the group's FMU FIFO; the channels are disabled and deleted,
// twice; after each round every FIFO, pool, bank and heap count is back and
// no descriptor sits in two places.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "roads/life_rows.h"
#include "roads/road_frames.h"

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/features/zvi_dps.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_pool.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "zdrv_shaping.h"
#include "support/error_capture.h"
#include "zsim_host_io.h"
#include "zsim_host_io_rx.h"
#include "zsim_zmm.h"

namespace {

using zdrv_roads::Handles;
using zdrv_roads::LifeObjects;
using zdrv_roads::LifeRow;
using zdrv_roads::life_all;
using zdrv_roads::life_made;

/* The HSPI receive node's receive channel on the device (HS-POS devices
   take no other node). */
ZV_ch_hdlc hspos_channel() { return ZV_ch_hdlc{1, 0, 0, 0, 0, ZV_CH_HDLC_SHAPING_NONE, nullptr, 1536, 0, 0}; }

/* On the device's receive channel: a frame of `bytes` chained by the chip
   into the device's entry of the port's software receive queue, taken by
   ZV_HostReceive and its buffer given back; then a second frame chained and
   left there for the delete. The queue entry's waiting count is a 32-bit
   word that stays below 65536 here: its low half (at +2) is the 16-bit
   count the chip model raises. */
ZV_status hspos_receive_two(ZV_handle rx, ZV_handle device, unsigned bytes)
{
    const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx));
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
    if (!r || !groups)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const ZVI_port_group &g = groups[zvi::handle_subtype(device)];
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const unsigned bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    /* on the L2PI road the channel's own descriptor is the anchor */
    const std::uint32_t anchor = ZVI_HdlcChannelContext(const_cast<ZVI_channel_record *>(r))->descriptor;
    if (!anchor || !g.l2pi_host_queue.bus)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const unsigned fifo = zvi::fbp::Info::fifo.get(zvi::fbp::Info::load(base + anchor));
    const std::uint32_t entry = (g.l2pi_host_queue.bus & ~7u) + r->queue_index * 32u;
    zsim::HostIoRx chip_rx(zsim::Chip::instance());
    const unsigned id = chip_rx.add_direct(bus, anchor, fifo, g.l2pi_host_queue.bus & 7u, entry + 2);
    return zdrv_roads::receive_direct_two(chip_rx, id, rx, ZV_DATA_TYPE_HDLC, bytes);
}

/* The device transmits from its hardware queues (it is direct-queued: this
   chip's HSPI takes the queue puts of the host-command FIFO): a frame of 100
   bytes in a buffer of the receive node's pool handed to queue 0, and sent
   on by the chip from that FMU FIFO, which frees the sent frame's
   descriptor as the firmware does. */
ZV_status hspos_send_one(ZV_handle device, ZV_handle qnode, ZV_handle pool)
{
    zsim::HostIo io(zsim::Chip::instance());
    io.hw_attach(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15));
    zdrv_roads::OneBuffer one(pool, ZV_DATA_TYPE_IW, 100);
    if (!one.seg.data)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    if (ZV_status st = ZV_HostSendDirect(device, 0, qnode, &one.du); st != ZV_OK) {
        (void)ZV_PoolFree(pool, one.seg.data);
        return st;
    }
    if (io.step_hw() != 1 || io.hw_sent()[0].bytes.size() != 100)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    return ZV_OK;
}

/* The device's receive channel (enabled from its create: the packet
   receive side refuses an enable or disable of its own) with a frame each
   way and one received frame left waiting at the delete. (This chip's high-speed POS devices on
   a port not in mixed shaping are direct-queued and take no transmit
   channel: their frames go to the device's hardware queues.) */
const LifeRow kRows[] = {
    {"HsposReceiveChannelAndDeviceQueue",
     [](const Handles &h, LifeObjects &o) {
         ZV_ch_hdlc c = hspos_channel();
         return life_made(o.a, ZV_ChannelCreate(40, h.hspos_device, h.hspi_qnode, 0, ZV_CHANNEL_HDLC, &c));
     },
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] { return hspos_send_one(h.hspos_device, h.hspi_qnode, h.hspi_pool); },
                          [&] { return hspos_receive_two(o.a, h.hspos_device, 300); }});
     },
     [](const Handles &, LifeObjects &o) {
         return ZV_ChannelDelete(o.a);
     }},
};

/* The shaping groups the mixed road's prepare makes on its hierarchical
   device (an L1 group and a hardware-mode L2 group of eight FIFOs under
   it); they stay for both rounds. */
ZV_handle g_l2_group = 0;

constexpr ZV_U8 kFifoSlot = 3; /* the channel's FIFO in its L2 group */

ZV_status hspos_groups(const Handles &h)
{
    static ZV_U32 wfq[2] = {10000, 0};
    ZV_shaping_group_type_packet l1{0, ZV_FMU_SHAPING_WFQ, wfq, 0, 0, 0, 0};
    const ZV_handle l1g = ZV_ShapingGroupCreate(h.hspos_device, 0, &l1);
    if (ZV_ERROR_P(l1g))
        return l1g;
    ZV_shaping_group_type_packet l2{1, ZV_FMU_SHAPING_WFQ, wfq, 8, 0, 0, ZV_MODE_HW};
    if (ZV_status st = life_made(g_l2_group, ZV_ShapingGroupCreate(l1g, 0, &l2)); st != ZV_OK)
        return st;
    if (ZV_status st = ZV_ShapingGroupEnable(l1g); st != ZV_OK)
        return st;
    return ZV_ShapingGroupEnable(g_l2_group);
}

/* An interworking transmit channel of the hierarchical device over the L2
   group: a strict FIFO, slot kFifoSlot of the group. */
ZV_ch_hdlc hspos_tx_channel()
{
    return ZV_ch_hdlc{0, 1, 0, 0, 0, ZV_FMU_SHAPING_STRICT, nullptr, 0, 0, kFifoSlot};
}

/* Two frames of 100 and 200 bytes, each in a buffer of the HSPI receive
   node's pool, sent with ZV_HostSend on the enabled channel; the chip sends
   both from the channel's FIFO of the L2 group (group index x 8 + slot) and
   frees their descriptors. */
ZV_status hspos_send_fmu(ZV_handle tx, ZV_handle pool)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    zsim::HostIo io(zsim::Chip::instance());
    io.hw_attach(ZVI_MemoryBusOfVirtualBus(map, 15));
    const unsigned sizes[2] = {100, 200};
    for (unsigned bytes : sizes) {
        zdrv_roads::OneBuffer one(pool, ZV_DATA_TYPE_HDLC, bytes);
        if (!one.seg.data)
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
        if (ZV_status st = ZV_HostSend(tx, &one.du); st != ZV_OK) {
            (void)ZV_PoolFree(pool, one.seg.data);
            return st;
        }
    }
    if (io.hw_waiting() != 2 || io.step_hw() != 2)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const std::uint32_t fifo = (zvi::handle_index(g_l2_group) & 0xFFFFu) * 8u + kFifoSlot;
    for (unsigned k = 0; k < 2; k++)
        if (io.hw_sent()[k].bytes.size() != sizes[k] || io.hw_sent()[k].queue != fifo)
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
    return ZV_OK;
}

/* The hierarchical device's transmit channel, enabled, two frames sent and
   drained, disabled. */
const LifeRow kMixedRows[] = {
    {"HsposTransmitChannelOverHardwareGroup",
     [](const Handles &h, LifeObjects &o) {
         ZV_ch_hdlc c = hspos_tx_channel();
         return life_made(o.a, ZV_ChannelCreate(41, g_l2_group, h.hspi_qnode, 1, ZV_CHANNEL_HDLC, &c));
     },
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelEnable(o.a); },
                          [&] { return hspos_send_fmu(o.a, h.hspi_pool); },
                          [&] { return ZV_ChannelDisable(o.a); }});
     },
     [](const Handles &, LifeObjects &o) { return ZV_ChannelDelete(o.a); },
     [](const Handles &h) { return hspos_groups(h); }},
};

class HsposLifeCycles : public FullRoadTest, public ::testing::WithParamInterface<LifeRow> {};

TEST_P(HsposLifeCycles, TwoRoundsGiveEverythingBack)
{
    ASSERT_TRUE(road().up());
    zdrv_roads::life_rounds(GetParam(), road().h);
}

INSTANTIATE_TEST_SUITE_P(Rows, HsposLifeCycles, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<LifeRow> &i) { return std::string(i.param.name); });

} // namespace

namespace {

class HsposMixedLifeCycles : public zdrv_roads::LifeRowsTest {};

TEST_P(HsposMixedLifeCycles, TwoRoundsGiveEverythingBack) { rounds_on(zdrv_test::FullRoad::Variant::HsposMixed); }

INSTANTIATE_TEST_SUITE_P(Rows, HsposMixedLifeCycles, ::testing::ValuesIn(kMixedRows), zdrv_roads::life_row_name);

} // namespace

namespace {

/* The road's HS-POS device with a receive channel whose software queue
   entry the stand-in chip chains matrix frames into (three buffers each:
   64 + 100 + 30 bytes), behind the channel's descriptor. */
class HsposHostQueue : public FullRoadTest {
protected:
    void SetUp() override
    {
        FullRoadTest::SetUp();
        ASSERT_TRUE(road().up());
        ASSERT_EQ(1u, ZVI_DpsFeatureCheckStatus(0, 0, 0, 149)) << "matrix chaining";
        open();
    }
    /* The receive channel and the chip's chain into its entry. */
    void open()
    {
        const auto &h = road().h;
        ZV_ch_hdlc c = hspos_channel();
        rx_ = ZV_ChannelCreate(40, h.hspos_device, h.hspi_qnode, 0, ZV_CHANNEL_HDLC, &c);
        ASSERT_FALSE(ZV_ERROR_P(rx_));
        const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx_));
        const ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[zvi::handle_subtype(h.hspos_device)];
        ASSERT_TRUE(r && g.l2pi_host_queue.bus);
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        bus_ = ZVI_MemoryBusOfVirtualBus(map, 15);
        const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
        anchor_ = ZVI_HdlcChannelContext(const_cast<ZVI_channel_record *>(r))->descriptor;
        fifo_ = zvi::fbp::Info::fifo.get(zvi::fbp::Info::load(base + anchor_));
        pool_ = ZVI_PoolSlotGet(h.hspi_pool);
        ASSERT_NE(nullptr, pool_);
        chip_rx_ = std::make_unique<zsim::HostIoRx>(zsim::Chip::instance());
        chain_ = chip_rx_->add_chain(bus_, anchor_, g.l2pi_host_queue.bus & 7u,
                                     (g.l2pi_host_queue.bus & ~7u) + r->queue_index * 32u,
                                     zvi::find<zvi::slot::IwGapSize>(0)->alignment, pool_->data_offset);
    }
    void matrix_frame()
    {
        zsim::HostIoRx::IwFrame f{};
        f.fifo = fifo_;
        f.segments = {64, 100, 30};
        f.matrix = true;
        ASSERT_TRUE(chip_rx_->chain(chain_, f));
    }
    /* ZV_HostReceive into three segments; the buffers go back to their pool. */
    ZV_status receive(ZV_U32 &used, ZV_U32 &size)
    {
        ZV_data_segment s[3]{};
        s[0].next = &s[1];
        s[1].next = &s[2];
        ZV_data_unit du{};
        du.type = ZV_DATA_TYPE_HDLC;
        du.segment = s;
        du.segments = 3;
        const ZV_status st = ZV_HostReceive(rx_, &du);
        used = du.used;
        size = du.size;
        for (ZV_U32 k = 0; k < du.used && k < 3; k++) {
            EXPECT_EQ(ZV_OK, ZV_PoolFree(s[k].pool, s[k].data));
        }
        return st;
    }
    zsim::Zmm &zmm() { return zsim::Chip::instance().block<zsim::Zmm>(); }

    ZV_handle rx_ = 0;
    unsigned bus_ = 0, fifo_ = 0, chain_ = 0;
    std::uint32_t anchor_ = 0;
    const ZVI_npool *pool_ = nullptr;
    std::unique_ptr<zsim::HostIoRx> chip_rx_;
};

/* A frame of three buffers with two free refill buffers: refused whole
   (ZV_ERR_HST_ADJUNCT_POOL_EMPTY) and kept; with the buffers back it comes
   whole. */
TEST_F(HsposHostQueue, AFrameTheRefillPoolCannotRefillWholeIsRefusedAndKept)
{
    std::vector<void *> held;
    while (pool_->free > 2)
        held.push_back(ZV_PoolAlloc(road().h.hspi_pool));
    matrix_frame();
    ZV_U32 used = 9, size = 9;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HST_ADJUNCT_POOL_EMPTY), receive(used, size));
    }
    EXPECT_EQ(0u, used) << "nothing handed over";
    EXPECT_EQ(2u, pool_->free) << "no fresh buffer taken";
    for (void *b : held) {
        EXPECT_EQ(ZV_OK, ZV_PoolFree(road().h.hspi_pool, b));
    }
    ASSERT_EQ(ZV_OK, receive(used, size));
    EXPECT_EQ(3u, used);
    EXPECT_EQ(194u, size);
}

/* After a matrix frame the channel's anchor is that frame's first
   descriptor; the receive gave the rest of the frame back already. The
   delete gives back the anchor alone and what still waits behind it (here
   a second frame: its three descriptors), each once, and nothing the chip
   holds again (it took every free descriptor of the FIFO before the
   delete). */
TEST_F(HsposHostQueue, TheDeleteAfterAMatrixFrameGivesBackTheAnchorAndWhatWaitsOnce)
{
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "a frame waiting behind the anchor" : "nothing waiting");
        if (waiting)
            open();
        matrix_frame();
        ZV_U32 used = 0, size = 0;
        ASSERT_EQ(ZV_OK, receive(used, size));
        ASSERT_EQ(3u, used);
        if (waiting)
            matrix_frame();
        std::vector<std::uint32_t> chip_holds;
        for (std::uint32_t e = 0; zmm().take(bus_, fifo_, e);)
            chip_holds.push_back(e);
        EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx_));
        const std::vector<std::uint32_t> back = zmm().elements(bus_, fifo_);
        for (std::uint32_t e : back) {
            EXPECT_EQ(0, std::count(chip_holds.begin(), chip_holds.end(), e))
                << std::hex << e << ": a descriptor the chip holds, put back";
        }
        std::vector<std::uint32_t> sorted = back;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end())) << "a descriptor back twice";
        EXPECT_EQ(waiting ? 4u : 1u, back.size()) << "the anchor, and the waiting frame's three";
        /* the chip gives its descriptors back for the next round */
        for (std::uint32_t e : chip_holds) {
            EXPECT_TRUE(zmm().give(bus_, fifo_, e));
        }
    }
}

} // namespace
