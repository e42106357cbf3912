// High-speed POS devices of UPI ports in mode 2: the create by the port's
// shaping, modify, the receive channel, the commit's tables on the HSPI and
// the statistics.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/zvi_capability.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "firmware/dps_image_builder.h"
#include "layer_2/packet/hdlc/zvi_hspos_channel.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/hspos/zvi_hspos.h"
#include "layer_1/upi/zvi_upi.h"
#include "upi_devices/upi_pkt_fixture.h"
#include "core/memory/zvi_memory.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zdrv_channel.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "zsim_cfu.h"
#include "zsim_zmm.h"
#include "zdrv_shaping.h"
#include "core/zvi_registry_slots.h"
#include "zvl_access.h"

namespace {

class UpiHspos : public UpiPktTest {
protected:
    /* ZV_SysInit with the stand-in firmware (feature 170 when asked), the
       HSPI's class-0 receive node, and port 0 in mode 2 with these sides. */
    bool hs_port(ZV_U32 tx = kMulti | ZV_UPI_FAST, ZV_U32 rx = kMulti, bool fast_flow = false, bool l2pi = false)
    {
        auto image = zvdps::standin();
        image.feature(ZVI_HSPOS_FEATURE_FAST_FLOW, fast_flow);
        image_ = image.image();
        ZV_context ctx = default_context();
        ctx.bus_bank[38] = ZV_bus_bank{0, 0};
        if (!sys_init(ctx))
            return false;
        if (!l2pi && ZVI_CapabilitySet(0, ZVI_CAP_L2PI, 0) != ZV_OK) /* the HSPI road */
            return false;
        auto c = zvi::ChipContext::of(0);
        if (!c.find<zvi::slot::IwGapSize>()) {
            gap_ = ZVI_iw_gap_size{256, 32, 128};
            c.entry(ZVI_RES_IW_GAP_SIZE).object = &gap_;
            gap_installed_ = true;
        }
        ZV_pool_buffer_data b{8, 64, 256, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &b);
        ZV_qnode_iwq q{2, 100, pool}; /* the dedicated receive queue */
        hspi_node_ = ZV_QNodeCreate(0, ZV_QNODE_IW | ZV_QNODE_OPTION_HSPI_FBP, &q);
        ZV_port_upi p = config(2, tx, rx);
        return !ZV_ERROR_P(pool) && !ZV_ERROR_P(hspi_node_) && ZV_PortCreate(0, 0, &p) == handle(0);
    }
    ZV_handle hspos(ZV_U32 phy, ZV_device_upi_hspos c) { return ZV_DeviceCreate(handle(0), phy, ZVI_DEV_HSPOS, &c); }
    ZVI_port_group &group(ZV_U32 g) { return zvi::find<zvi::slot::PortGroup>(0)[g]; }

    ZV_handle hspi_node_ = 0;
    ZV_device_upi_hspos hs_{1000, 1000000, 1, 2, 0, {1, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 0, 0,
                            nullptr, nullptr, 1, 1600, 0};
};

TEST_F(UpiHspos, CreateByThePortsShaping)
{
    ASSERT_TRUE(hs_port()) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_UPI_HSPI, 0));
    const ZV_handle h = hspos(1, hs_);
    ASSERT_EQ(device_handle(0, 1, 18), h) << std::hex << h;
    ZVI_upi_pkt_device &d = device_of(h);
    EXPECT_EQ(0u, d.mixed_flow);
    EXPECT_EQ(0u, d.serial.head.flow_mode) << "{0, 3} by the port's mixed shaping";
    EXPECT_EQ(2u, d.tx_option_half);
    EXPECT_EQ(&ZVI_UpiHsposFamily, d.serial.head.family);

    /* All queue parameters 0 need a port in mixed shaping; a weight needs one on a chip that weighs. */
    ZV_device_upi_hspos zero = hs_;
    zero.queue_params[0] = 0;
    ZV_device_upi_hspos weighted = hs_;
    weighted.mixed_weight = 5;
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_ENET_EXTENDED, 1));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_UPI_DEVICE_CHANNELS_WORK_ONLY_WITH_MIXED_SHAPING), hspos(2, zero));
        EXPECT_EQ(err(ZV_ERR_CONFIG), hspos(3, weighted));
    }
    /* Capability 79 raises flow mode 0 to 2. */
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_UPI_HSPI, 1));
    ASSERT_EQ(device_handle(0, 4, 18), hspos(4, hs_));
    EXPECT_EQ(2u, find_device(0, 4)->serial.head.flow_mode);
}

/* A mixed-shaping port takes only mixed-flow devices; a device whose FMU
   set-up fails takes its weight back out of the port's total. */
TEST_F(UpiHspos, MixedFlowWeightIsTakenBackWhenTheSetUpFails)
{
    ASSERT_TRUE(hs_port(kMulti | ZV_UPI_MIXED_SHAPING | ZV_UPI_FAST)) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_ENET_EXTENDED, 1));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_UPI_DEVICE_CHANNELS_WORK_ONLY_WITH_MIXED_SHAPING), hspos(1, hs_));
    }
    ZV_device_upi_hspos mixed = hs_;
    mixed.queue_params[0] = 0;
    mixed.mixed_weight = 5;
    const ZV_U32 &total = zvi::find<zvi::slot::PacketGlobal>(0)->hspos_mixed_weight[0];
    for (int attempt = 0; attempt < 2; attempt++) {
        zdrv_test::ErrorCapture errors;
        const ZV_handle h = hspos(1, mixed);
        if (ZV_ERROR_P(h)) {
            EXPECT_EQ(0u, total) << "a failed create adds no weight, attempt " << attempt;
        } else {
            EXPECT_EQ(5u, total);
            EXPECT_EQ(1u, device_of(h).mixed_flow);
            EXPECT_EQ(3u, device_of(h).serial.head.flow_mode);
            break;
        }
    }
}

/* A mixed-flow device on a port in mixed shaping is hierarchical: its
   transmit channels run over its shaping groups. Over a software-mode group
   a channel's queue is a slot of the group's eight FIFOs (one past them is
   refused before anything is taken, as the modify refuses it); over a
   hardware-mode group the channel has no FTD and its shaping change goes to
   its FMU FIFO. */
TEST_F(UpiHspos, HierarchicalChannelsOverShapingGroups)
{
    ASSERT_TRUE(hs_port(kMulti | ZV_UPI_MIXED_SHAPING | ZV_UPI_FAST)) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_ENET_EXTENDED, 1));
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_UPI_HSPI, 0));
    ZV_device_upi_hspos mixed = hs_;
    mixed.queue_params[0] = 0;
    mixed.mixed_weight = 5;
    mixed.tx_param = 0; /* the high half of its 64-bit rate */
    const ZV_handle dev = hspos(1, mixed);
    ASSERT_FALSE(ZV_ERROR_P(dev)) << std::hex << dev;
    ASSERT_EQ(3u, device_of(dev).serial.head.flow_mode);
    {
        zdrv_test::ErrorCapture errors;
        ASSERT_TRUE(commit()) << std::hex << status() << " " << errors.last().function << " " << errors.last().file << ":" << std::dec << errors.last().line;
    }

    ZV_U32 wfq[2] = {10000, 0};
    ZV_shaping_group_type_packet l1{0, ZV_FMU_SHAPING_WFQ, wfq, 0, 0, 0, 0};
    const ZV_handle l1g = ZV_ShapingGroupCreate(dev, 0, &l1);
    ASSERT_FALSE(ZV_ERROR_P(l1g)) << std::hex << l1g;
    ZV_shaping_group_type_packet sw_cfg{1, ZV_FMU_SHAPING_WFQ, wfq, 8, 0, 0, ZV_MODE_SW};
    ZV_shaping_group_type_packet hw_cfg{1, ZV_FMU_SHAPING_WFQ, wfq, 8, 0, 0, ZV_MODE_HW};
    const ZV_handle sw = ZV_ShapingGroupCreate(l1g, 0, &sw_cfg);
    const ZV_handle hw = ZV_ShapingGroupCreate(l1g, 0, &hw_cfg);
    ASSERT_FALSE(ZV_ERROR_P(sw)) << std::hex << sw;
    ASSERT_FALSE(ZV_ERROR_P(hw)) << std::hex << hw;

    ZV_ch_hdlc cfg{0, 1, 0, 0, 0, 0, wfq, 0, 0, 8};
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_BAD_TRANSMIT_QUEUE), ZV_ChannelCreate(1, sw, hspi_node_, 1, ZVI_CH_HDLC, &cfg));
        EXPECT_EQ(0u, ZVI_FmuL2GroupNumOfChannelsGet(sw));
    }
    cfg.tx_tq = 7;
    const ZV_handle over_sw = ZV_ChannelCreate(1, sw, hspi_node_, 1, ZVI_CH_HDLC, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(over_sw)) << std::hex << over_sw;
    EXPECT_EQ(1u, ZVI_FmuL2GroupNumOfChannelsGet(sw));
    /* Its mixed FTD's u16 at 0x30 is the second half's QAT index: an
       interrupt-mode change leaves it and goes to the device. */
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(over_sw));
    ASSERT_NE(nullptr, r);
    const uintptr_t mixed_ftd =
        ZVI_MemoryOffsetOfVirtualBus(zvi::find<zvi::slot::Memory>(0), 14) + r->ftd_set[ZVI_CH_FTD_PKT].ftd;
    const ZV_U16 second_half = zvl_be_load16(mixed_ftd + 0x30);
    ZV_ch_hdlc intmode = cfg;
    intmode.intmode = 1;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(over_sw, ZV_CH_HDLC_MOD_INTMODE, &intmode));
    EXPECT_EQ(second_half, zvl_be_load16(mixed_ftd + 0x30));
    EXPECT_EQ(1u, device_of(dev).serial.head.if_mode);
    EXPECT_EQ(0x2u, r->mode_word & 0x2u);

    /* The device's hierarchical channels share its interrupt mode, now 1. */
    ZV_ch_hdlc hw_ch{1, 1, 0, 0, 0, ZV_FMU_SHAPING_STRICT, nullptr, 0, 0, 0};
    const ZV_handle over_hw = ZV_ChannelCreate(2, hw, hspi_node_, 1, ZVI_CH_HDLC, &hw_ch);
    ASSERT_FALSE(ZV_ERROR_P(over_hw)) << std::hex << over_hw;
    EXPECT_EQ(ZV_OK, ZV_ChannelModify(over_hw, ZV_CH_HDLC_MOD_SHAPING, &hw_ch)) << "its FMU FIFO's shaping";

    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(over_hw));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(over_sw));
}

/* On a chip with the HSPI a hierarchical device gets no FMU transmit queues
   from the commit's FIFO allocation, so the commit has no groups of it to
   set: it commits, the device keeps the FMU record of its mixed flow (no L1
   group: 304), and its shaping groups and a channel over them come after. */
TEST_F(UpiHspos, CommitLeavesAHierarchicalDeviceToItsShapingGroups)
{
    ASSERT_TRUE(hs_port(kMulti | ZV_UPI_MIXED_SHAPING | ZV_UPI_FAST)) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_ENET_EXTENDED, 1));
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_UPI_HSPI, 1));
    ZV_device_upi_hspos mixed = hs_;
    mixed.queue_params[0] = 0;
    mixed.tx_param = 0;
    const ZV_handle dev = hspos(1, mixed);
    ASSERT_FALSE(ZV_ERROR_P(dev)) << std::hex << dev;
    ASSERT_EQ(3u, device_of(dev).serial.head.flow_mode);
    {
        zdrv_test::ErrorCapture errors;
        ASSERT_TRUE(commit()) << std::hex << status() << " " << (errors.empty() ? "" : errors.last().function);
    }
    ASSERT_NE(nullptr, device_of(dev).serial.head.fmu);
    EXPECT_EQ(304u, device_of(dev).serial.head.fmu->l1_group);

    ZV_U32 wfq[2] = {10000, 0};
    ZV_shaping_group_type_packet l1{0, ZV_FMU_SHAPING_WFQ, wfq, 0, 0, 0, 0};
    const ZV_handle l1g = ZV_ShapingGroupCreate(dev, 0, &l1);
    ASSERT_FALSE(ZV_ERROR_P(l1g)) << std::hex << l1g;
    ZV_shaping_group_type_packet hw_cfg{1, ZV_FMU_SHAPING_WFQ, wfq, 8, 0, 0, ZV_MODE_HW};
    const ZV_handle hw = ZV_ShapingGroupCreate(l1g, 0, &hw_cfg);
    ASSERT_FALSE(ZV_ERROR_P(hw)) << std::hex << hw;
    ZV_ch_hdlc ch{0, 1, 0, 0, 0, ZV_FMU_SHAPING_STRICT, nullptr, 0, 0, 0};
    const ZV_handle tx = ZV_ChannelCreate(2, hw, hspi_node_, 1, ZVI_CH_HDLC, &ch);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx));
}

/* On the L2PI road a receive channel's host queue starts at a descriptor of
   its node's FIFO: the channel's delete gives it back, and frees the
   device's receive slots for the next channel. */
TEST_F(UpiHspos, L2piReceiveChannelCycleKeepsTheFifosCount)
{
    ASSERT_TRUE(hs_port(kMulti | ZV_UPI_FAST, kMulti, false, true)) << std::hex << status();
    ZV_device_upi_hspos c = hs_;
    c.tx_param = 0; /* the high half of its 64-bit rate */
    const ZV_handle dev = hspos(1, c);
    ASSERT_EQ(device_handle(0, 1, 18), dev) << std::hex << dev;
    {
        zdrv_test::ErrorCapture errors;
        ASSERT_TRUE(commit()) << std::hex << status() << " " << errors.last().function << " " << errors.last().file << ":" << std::dec << errors.last().line;
    }
    const ZVI_qnode_record &node = *ZVI_RegistryQnodeGet(hspi_node_);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(zvi::find<zvi::slot::Memory>(0), 15);
    const auto count = [&] { return chip.block<zsim::Zmm>().elements(zmm, node.fifo).size(); };
    const size_t before = count();
    ASSERT_GT(before, 0u);
    ZVI_upi_pkt_device &d = device_of(dev);
    ZV_ch_hdlc cfg{0, 1, 0, 0, 0, 255, nullptr, 1536, 0, 0};
    for (int cycle = 0; cycle < 2; cycle++) {
        const ZV_handle rx = ZV_ChannelCreate(1, dev, hspi_node_, 0, ZVI_CH_HDLC, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
        EXPECT_EQ(before - 1, count()) << cycle;
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx)) << cycle;
        EXPECT_EQ(before, count()) << cycle;
        EXPECT_EQ(ZVI_SERIAL_NO_CHANNEL, d.serial.rx_channel) << cycle;
        EXPECT_EQ(ZVI_SERIAL_NO_CHANNEL, d.serial.head.rx_channel) << cycle;
    }
}

/* The port enable's receive check: a high-speed POS device receives only
   through its receive channel (the port's enable worker, as ZV_PortEnable
   runs it after the commit). */
TEST_F(UpiHspos, PortReceiveEnableNeedsTheDevicesReceiveChannel)
{
    ASSERT_TRUE(hs_port()) << std::hex << status();
    const ZV_handle h = hspos(1, hs_);
    ASSERT_EQ(device_handle(0, 1, 18), h) << std::hex << h;
    const std::uint32_t before = reg(0, 0x08);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED), ZVI_PortEnableUpi(handle(0), ZV_DIRECTION_RX));
    EXPECT_EQ(before, reg(0, 0x08)) << "the receive side stays as it was";
}

/* The host-queue FIFOs of the high-speed POS devices of a free-buffer-pool
   port: each device takes the next free FIFO of the descriptors' bus (one
   taken by someone else is passed over) and one of the bus's FIFOs left;
   with none left the allocation is refused. A POS port's device takes none. */
TEST_F(UpiHspos, HostQueueFifosOfTheDevices)
{
    ASSERT_TRUE(hs_port()) << std::hex << status();
    const ZV_handle a = hspos(0, hs_), b = hspos(4, hs_);
    ASSERT_EQ(device_handle(0, 0, 18), a) << std::hex << a;
    ASSERT_EQ(device_handle(0, 4, 18), b) << std::hex << b;
    ZV_port_upi pos = config(1, kMulti, kMulti);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &pos));
    ASSERT_EQ(device_handle(1, 0), ZV_DeviceCreate(handle(1), 0, ZVI_DEV_HDLC, &pos_));
    ASSERT_EQ(1u, zvi::find<zvi::slot::HspiGlobal>(0)->in_use);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15);
    ZVI_fifo_manager &m = *zvi::find<zvi::slot::Fifo>(0);
    ZV_U32 first = 0;
    while (m.entries[bus][first].state != ZVI_FIFO_STATE_FREE)
        first++;
    m.entries[bus][first + 1].state = ZVI_FIFO_STATE_ALLOCATED; /* taken by someone else */
    ZV_U32 free_fifos[ZVI_ZMMS] = {5, 5, 5, 5};
    ASSERT_EQ(ZV_OK, ZVI_FifoAllocHspiHostQ(0, free_fifos));
    EXPECT_EQ(first, device_of(a).serial.head.direct_fifo);
    EXPECT_EQ(first + 2, device_of(b).serial.head.direct_fifo);
    EXPECT_EQ(0u, find_device(1, 0)->serial.head.direct_fifo);
    EXPECT_EQ(3u, free_fifos[bus]);
    EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, m.entries[bus][first].state);
    free_fifos[bus] = 0;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DIRECT_QUEUED_DEVICE_HOSTQ_FIFO_UNAVAILABLE), ZVI_FifoAllocHspiHostQ(0, free_fifos));
}

/* The serial arbiter's transmit side of a device opens at its enable,
   whatever the direction, once the device has an FMU time-of-day source
   (the FMU record of its transmit queues); a hierarchical device without one
   yet keeps it closed and leaves the opening to its L1 group's enable. */
TEST_F(UpiHspos, EnableOpensTheTransmitSideByItsTimeOfDaySource)
{
    ASSERT_TRUE(hs_port()) << std::hex << status();
    ZV_device_upi_hspos c = hs_;
    c.tx_param = 0; /* the high half of its 64-bit rate */
    const ZV_handle a = hspos(0, c), b = hspos(1, c);
    ASSERT_EQ(device_handle(0, 0, 18), a) << std::hex << a;
    ASSERT_EQ(device_handle(0, 1, 18), b) << std::hex << b;
    ASSERT_TRUE(commit()) << std::hex << status();
    const auto open = [&](ZV_handle h) {
        const ZVI_device_record &r = device_of(h).serial.head;
        const ZVI_cfu_tx_entry &tx = *r.sa_device->tx_entry;
        return (chip.block<zsim::Cfu>().entry(zsim::Cfu::kTxAgentPortsEnable, tx.agent_num) >> tx.cfu_port_num % 32) & 1u;
    };
    ZVI_device_record &with = device_of(a).serial.head, &without = device_of(b).serial.head;
    ASSERT_NE(nullptr, with.sa_device);
    ASSERT_NE(nullptr, without.sa_device);
    ASSERT_NE(nullptr, with.fmu) << "the resource allocation hung the transmit queues' FMU record";
    ASSERT_NE(nullptr, without.fmu);
    without.fmu->mask = ZVI_FMU_NO_MASK; /* no source yet: neither a mask nor an L1 group */
    without.fmu->l1_group = ZVI_FMU_NO_L1;
    without.flow_mode = 3;
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(a, ZV_DIRECTION_RX));
    EXPECT_EQ(1u, open(a));
    EXPECT_EQ(0u, with.tx_pending);
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(b, ZV_DIRECTION_RX));
    EXPECT_EQ(0u, open(b));
    EXPECT_EQ(1u, without.tx_pending);
}

/* The system commit's FIFO allocation gives them too: after ZV_SysCommit
   each device of the free-buffer-pool port holds a FIFO of the descriptors'
   bus of its own, allocated. */
TEST_F(UpiHspos, SystemCommitGivesTheDevicesTheirHostQueueFifos)
{
    ASSERT_TRUE(hs_port()) << std::hex << status();
    ZV_device_upi_hspos c = hs_;
    c.tx_param = 0, c.tx_bit_rate = 100000000; /* a rate the devices' FMU groups can run at */
    const ZV_handle a = hspos(0, c), b = hspos(4, c);
    ASSERT_EQ(device_handle(0, 0, 18), a) << std::hex << a;
    ASSERT_EQ(device_handle(0, 4, 18), b) << std::hex << b;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15);
    const ZVI_fifo_manager &m = *zvi::find<zvi::slot::Fifo>(0);
    const ZV_U32 fa = device_of(a).serial.head.direct_fifo, fb = device_of(b).serial.head.direct_fifo;
    EXPECT_NE(fa, fb);
    for (ZV_U32 f : {fa, fb}) {
        ASSERT_LT(f, m.count[bus]);
        EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, m.entries[bus][f].state) << f;
    }
}

/* A device's flush empties the HSPI FIFO its allocation took: buffers
   waiting there go back to the pool FIFO their header names (the class-0
   FIFO 14 of the receive node), once each, and ZV_OK. A device made after
   the commit took none and has nothing there to flush. */
TEST_F(UpiHspos, FlushEmptiesTheHostQueueFifoItsAllocationTook)
{
    ASSERT_TRUE(hs_port()) << std::hex << status();
    ZV_device_upi_hspos c = hs_;
    c.tx_param = 0, c.tx_bit_rate = 100000000;
    const ZV_handle a = hspos(0, c);
    ASSERT_EQ(device_handle(0, 0, 18), a) << std::hex << a;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 15);
    const ZV_U32 fa = device_of(a).serial.head.direct_fifo;
    zsim::Zmm &zmm = chip.block<zsim::Zmm>();
    const std::vector<ZV_U32> pool_before = zmm.elements(bus, 14);
    ASSERT_GE(pool_before.size(), 2u);
    /* The firmware's side: two buffers of the pool wait on the device's
       FIFO. (Nothing gives a device its host-queue depth yet, so the FIFO
       is made with room for none; the chip here is given the room a depth
       would have.) */
    zmm.set_reg(bus, zsim::Zmm::kMax + 4 * fa, 8);
    for (int k = 0; k < 2; k++) {
        ZV_U32 e = 0;
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, 14, &e));
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, fa, e, offset + e, 1));
    }
    ASSERT_EQ(2u, zmm.elements(bus, fa).size());
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(a));
    EXPECT_TRUE(errors.all().empty());
    EXPECT_TRUE(zmm.elements(bus, fa).empty());
    std::vector<ZV_U32> pool_after = zmm.elements(bus, 14), expected = pool_before;
    std::sort(pool_after.begin(), pool_after.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, pool_after) << "every buffer back once";

    const ZV_handle late = hspos(1, c);
    ASSERT_EQ(device_handle(0, 1, 18), late) << std::hex << late;
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(late));
    EXPECT_EQ(expected.size(), zmm.elements(bus, 14).size());
}

/* The high-speed POS commit on the HSPI, run as the system commit runs it,
   over a port's devices made before it; FIFO 14 holds the descriptors the
   software receive queues take. */
class UpiHsposCommit : public UpiHspos {
protected:
    bool hs_commit()
    {
        auto c = zvi::ChipContext::of(0);
        const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
        const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, 15);
        const uintptr_t bds = ZVI_host_malloc(0, 15, 16 * 16, 16);
        if (!bds)
            return false;
        const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, 15);
        /* The node's binding took the FIFO; the ZMM gets its ring as the resource allocation gives it. */
        zvi::find<zvi::slot::Fifo>(0)->entries[zmm][14].state = ZVI_FIFO_STATE_FREE;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm, 14, 0, 0, 0, 64, 7, 0));
        for (ZV_U32 i = 0; i < 16; i++)
            EXPECT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm, 14, static_cast<ZV_U32>(bds + 16 * i - offset), bds + 16 * i, 1));
        zvi::find<zvi::slot::HspiGlobal>(0)->in_use = 1;
        zdrv_test::ErrorCapture errors;
        const ZV_status s = ZVI_HsposCommit(0);
        EXPECT_EQ(ZV_OK, s) << std::hex << s << " " << errors.last().function;
        return s == ZV_OK;
    }
    /* Devices on PHYs 0 .. n - 1 (PHY 3 in fast flow, PHY 2 with receive device bits), committed. */
    bool committed(ZV_U32 n, bool fast_flow)
    {
        if (!hs_port(kMulti | ZV_UPI_FAST, kMulti, fast_flow))
            return false;
        for (ZV_U32 k = 0; k < n; k++) {
            ZV_device_upi_hspos c = hs_;
            c.tx_statistics = k & 1;
            if (hspos(k, c) != device_handle(0, k, 18))
                return false;
        }
        find_device(0, 3)->serial.head.flow_mode = 3;
        find_device(0, 2)->rate_byte = 1;
        find_device(0, 2)->mode_word = 1;
        return hs_commit();
    }
    ZV_U32 tx_control(ZV_U32 k) { return zvi::hspi::TcptControl::control.load(group(18).hspi_tcpt.host + 32 * k); }
    ZV_U32 rx_control(ZV_U32 k) { return zvi::hspi::RcptControl::load(group(18).hspi_rcpt.host + 64 * k); }
};

TEST_F(UpiHsposCommit, FastFlowMarksWithFiveTransmitPhys)
{
    ASSERT_TRUE(committed(5, true));
    EXPECT_EQ(5u, group(18).hspi_tcpt.entries);
    EXPECT_EQ(0x90u, tx_control(3) & 0x90) << "PHY 3 of five: bits 7 and 4";
    EXPECT_EQ(0u, tx_control(2) & 0x80) << "not a fast-flow device";
    EXPECT_EQ(0x8u, tx_control(1) & 0x8) << "its transmit statistics";
    EXPECT_EQ(0u, tx_control(2) & 0x8);
    /* Each PHY's receive word is its own: PHY 2's device bits stay off PHY 3. */
    EXPECT_EQ(0x500000u, rx_control(2) & 0x700000);
    EXPECT_EQ(0u, rx_control(3) & 0x700000);
    /* The packet group reads the same tables. */
    EXPECT_EQ(group(18).hspi_tcpt.bus, group(5).hspi_tcpt.bus);
    EXPECT_EQ(group(18).hspi_rcpt.bus, group(5).hspi_rcpt.bus);
    EXPECT_EQ(group(18).hspi_stats.bus, group(5).hspi_stats.bus);
    EXPECT_NE(0u, group(18).sw_queue);
}

TEST_F(UpiHsposCommit, FastFlowMarksWithFourTransmitPhys)
{
    ASSERT_TRUE(committed(4, true));
    EXPECT_EQ(0x80u, tx_control(3) & 0x90) << "PHY 3 of four: bit 7 only";
}

TEST_F(UpiHsposCommit, WithoutTheFeatureEveryDeviceIsMarked)
{
    ASSERT_TRUE(committed(4, false));
    for (ZV_U32 k = 0; k < 4; k++)
        EXPECT_EQ(0x80u, tx_control(k) & 0x80) << k;
}

TEST_F(UpiHsposCommit, SlaveReceiveSideHasOneEntry)
{
    ASSERT_TRUE(hs_port(kMulti | ZV_UPI_FAST, ZV_UPI_SLAVE));
    ASSERT_EQ(device_handle(0, 0, 18), hspos(0, hs_));
    ASSERT_TRUE(hs_commit());
    EXPECT_EQ(1u, group(18).hspi_rcpt.entries);
}

TEST_F(UpiHsposCommit, NothingWithoutAHighSpeedPort)
{
    ASSERT_TRUE(up());
    EXPECT_EQ(ZV_OK, ZVI_HsposCommit(0));
    EXPECT_EQ(0u, group(18).hspi_rcpt.bus);
    EXPECT_EQ(0u, group(5).hspi_rcpt.bus);
}

/* Modify rewrites the PHY's entries: the transmit statistics bit from the
   configuration with the option bit alone, the receive bits of byte 23 with
   its other bits kept. The transmit bits need the system commit's entries:
   before it they are refused and store nothing. */
TEST_F(UpiHsposCommit, ModifyRewritesTheEntries)
{
    ASSERT_TRUE(committed(4, false));
    const ZV_handle h = device_handle(0, 1, 18);
    ZVI_upi_pkt_device &d = *find_device(0, 1);
    {
        ZV_device_upi_hspos early = hs_;
        early.tx_statistics = 0;
        early.tx_option = 5;
        zdrv_test::ErrorCapture errors;
        for (ZV_U32 bit : {ZV_UPI_HSPOS_MOD_TX_STATISTICS, ZV_UPI_HSPOS_MOD_TX_OPTION,
                           ZV_UPI_HSPOS_MOD_TX_STATISTICS | ZV_UPI_HSPOS_MOD_RX_OPTION})
            EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_DeviceModify(h, bit, &early)) << bit;
        EXPECT_EQ(1u, d.serial.tx_stats);
        EXPECT_EQ(hs_.tx_option, d.tx_option);
        EXPECT_EQ(hs_.rx_option, d.serial.rx_option);
    }
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT); /* the state the system commit leaves */
    for (ZV_U32 bit : {0x001u, 0x008u, 0x010u, 0x020u, 0x100u, 0x200u}) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), ZV_DeviceModify(h, bit, &hs_)) << bit;
    }
    ZV_device_upi_hspos c = hs_;
    c.tx_statistics = 0;
    c.tx_option = 5;
    ASSERT_EQ(8u, tx_control(1) & 0x8);
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_UPI_HSPOS_MOD_TX_OPTION, &c));
    EXPECT_EQ(0u, tx_control(1) & 0x8) << "the statistics bit of the new configuration";
    EXPECT_EQ(0x40u, tx_control(1) & 0x40) << "the option's low bit";
    EXPECT_EQ(3u, d.tx_option_half);

    const uintptr_t rx = group(18).hspi_rcpt.host + 64 * 1;
    const ZV_U32 before = zvl_be_load8(rx + 23);
    c.rx_statistics = 0;
    c.rx_option = 1;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_UPI_HSPOS_MOD_RX_STATISTICS | ZV_UPI_HSPOS_MOD_RX_OPTION, &c));
    EXPECT_EQ((before & ~0x48u) | 0x40u, zvl_be_load8(rx + 23));
}

/* The chip's counters are added first; the serial arbiter's follow, and
   before the system commit it has no entry for the device to read. */
TEST_F(UpiHsposCommit, StatisticsOfTheHspiEntry)
{
    ASSERT_TRUE(committed(4, false));
    const ZV_handle h = device_handle(0, 2, 18);
    ZVI_upi_pkt_device &d = *find_device(0, 2);
    d.serial.tx_stats = 1;
    const uintptr_t e = group(18).hspi_stats.host + 32 * 2;
    zvl_be_store32(e + 0, 3);  /* rx_host_frames */
    zvl_be_store16(e + 30, 2); /* rx_err_phy */
    zvl_be_store32(e + 20, 6); /* tx_frames */
    zdrv_test::ErrorCapture errors;
    ZV_stats_upi_hspos st{};
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_UpiHsposStatistics(h, &st)) << "no serial entry yet";
    EXPECT_EQ(3u, st.rx_host_frames[1]);
    EXPECT_EQ(2u, st.rx_err_phy[1]);
    EXPECT_EQ(6u, st.tx_frames[1]);
    /* Both flags 0: the entry is not read. */
    d.serial.rx_stats = d.serial.tx_stats = 0;
    ZV_stats_upi_hspos none{};
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_UpiHsposStatistics(h, &none));
    EXPECT_EQ(0u, none.rx_host_frames[1] | none.tx_frames[1]);
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZVI_UpiHsposStatistics(h, nullptr));
    /* The reset clears the chip's entry and the record before the serial arbiter's turn. */
    (void)ZVI_ResetUpiHsposStatistics(h, &st);
    EXPECT_EQ(0u, zvl_be_load32(e + 20));
    EXPECT_EQ(0u, st.tx_frames[1]);
}

/* The receive channel's refusals, before a channel record is taken. */
TEST_F(UpiHsposCommit, ReceiveChannelRefusals)
{
    ASSERT_TRUE(committed(4, false));
    const ZV_handle dev = device_handle(0, 1, 18);
    ZV_ch_hdlc cfg{};
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(hspi_node_);
    ZV_handle out = 0;
    struct Case {
        const char *what;
        ZV_U32 kind;
        ZV_U16 direction;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"transmit direction", ZVI_QNODE_KIND_IW, 1, ZV_ERR_DIRECTION},
        {"host node", ZVI_QNODE_KIND_HOST, 0, ZV_ERR_QNODE},
    };
    for (const Case &k : cases) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(k.code), ZVI_HsposRxChannelCreate(&out, 1, dev, k.kind, node, k.direction, ZVI_CH_HDLC, &cfg))
            << k.what;
        EXPECT_EQ(0u, out) << k.what;
        EXPECT_EQ("ZVI_HsposRxChannelCreate", errors.last().function) << k.what;
    }
    /* A device with a receive channel takes no second one, nor a record for it. */
    ZVI_upi_pkt_device &d = *find_device(0, 1);
    d.serial.rx_channel = 0x0C000001u; /* stands for its channel */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_HDLC_CH_ALREADY_INITIALIZED),
              ZVI_HsposRxChannelCreate(&out, 1, dev, ZVI_QNODE_KIND_IW, node, 0, ZVI_CH_HDLC, &cfg));
    EXPECT_EQ(0u, out);
    EXPECT_EQ(0x0C000001u, d.serial.rx_channel);
}

} // namespace
