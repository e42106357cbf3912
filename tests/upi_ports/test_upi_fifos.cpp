// The FIFO allocators of the resource allocation for UPI ports: the
// transmit-queue FIFOs of the devices (FMU or ZMM) and the transmit state
// machine of an ATM port whose devices queue in the FMU, the HSPI transmit
// check of the high-speed POS ports, the HSPI receive FIFOs over their
// descriptor rings, and the search for a block of free FIFOs.
#include <gtest/gtest.h>

#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "upi_atm/upi_atm_fixture.h"
#include "upi_ports/upi_fixture.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"
#include "zdrv_upi_devices.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zsim_zmm.h"

namespace {

ZV_status upif_err(ZV_U32 code) { return code ? ZV_STATUS_OF(code) : ZV_status{ZV_OK}; }

class UpiFifos : public UpiTest {
protected:
    ZVI_fifo_manager &fifos() { return *zvi::find<zvi::slot::Fifo>(0); }
    ZVI_hspi_global &hspi() { return *zvi::find<zvi::slot::HspiGlobal>(0); }
};

/* The transmit-queue FIFOs of the devices ZV_DeviceCreate makes: an ATM
   device of a fast ATM port queues in the FMU, a multi-flow POS device of a
   fast POS port in four ZMM FIFOs, a device of a port not in fast mode in
   none. */
class UpiTqFifos : public UpiAtmTest {
protected:
    ZVI_fifo_manager &fifos() { return *zvi::find<zvi::slot::Fifo>(0); }
};

TEST_F(UpiTqFifos, TransmitQueueFifosByTheDevicesKind)
{
    ASSERT_TRUE(atm_up()) << std::hex << status();
    atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
    ZV_port_upi atm = config(0, kMulti | ZV_UPI_FAST, kMulti), pos = config(1, kMulti | ZV_UPI_FAST, kMulti),
                slow = config(1, kMulti, kMulti);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &atm));
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &pos));
    ASSERT_EQ(handle(2), ZV_PortCreate(0, 2, &slow));
    ASSERT_EQ(device_handle(0, 3), ZV_DeviceCreate(handle(0), 3, ZVI_DEV_ATM, &atm_cfg_));
    ZV_device_upi_pos multi{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 0, 0, 0, {0, 0, 1, 1}, 0};
    const ZV_handle hdlc_handle = ZV_DeviceCreate(handle(1), 2, ZVI_DEV_HDLC, &multi);
    const ZV_handle slow_handle = ZV_DeviceCreate(handle(2), 0, ZVI_DEV_HDLC, &multi);
    ASSERT_FALSE(ZV_ERROR_P(hdlc_handle)) << std::hex << hdlc_handle;
    ASSERT_FALSE(ZV_ERROR_P(slow_handle)) << std::hex << slow_handle;
    ZVI_device_record &cell = dev(device_handle(0, 3)).atm.head.device;
    ZVI_upi_pkt_device &hdlc = *ZVI_UpiPktDevice(ZVI_DeviceRecordGet(hdlc_handle));
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, 0));

    ASSERT_EQ(ZV_OK, ZVI_FifoAllocUpiTq(0, &zvi::ChipContext::of(0).resources(), ZVI_MemoryMapGet(0)));
    EXPECT_NE(nullptr, cell.fmu) << "an ATM device queues in the FMU";
    EXPECT_EQ(1u, record(0).fmu_tq);
    EXPECT_EQ(ZVI_UPI_TX_SM_FMU_ATM, record(0).tx_sm) << "its mode-0 port takes transmit state machine 78";
    /* The HDLC device without capability 78: four ZMM FIFOs from (PHY + 4 x (port + 1)) x 4. */
    EXPECT_EQ(nullptr, hdlc.serial.head.fmu);
    EXPECT_EQ(1u, record(1).zmm_tq);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 14);
    EXPECT_EQ((2u + 4u * 2u) * 4u, hdlc.part.tq_fifo);
    EXPECT_EQ(bus + 1u, hdlc.part.tq_fifo_bus);
    for (ZV_U32 f = 40; f < 44; f++)
        EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, fifos().entries[bus][f].state) << f;
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, fifos().entries[bus][44].state);
    EXPECT_EQ(0u, record(2).zmm_tq + record(2).fmu_tq) << "a port not in fast mode";
    EXPECT_EQ(3u, record(1).tx_sm) << "a POS port keeps its fast state machine";
    /* The FMU record the allocation hung on the ATM device goes with the driver's release. */
}

/* A high-speed POS port in fast mode runs in demand mode. A receive-only
   multi-flow POS device leaves it on; a transmitting one is created and turns
   it off. The port queues through its free-buffer pool, so its devices can
   have no transmit-queue FIFOs without demand mode: the system commit refuses
   it (ZV_ERR_ZDRV) and none of its devices has taken a FIFO; both devices
   stay created for the driver's release. */
TEST_F(UpiTqFifos, FreeBufferPoolPortLeftWithoutDemandModeIsRefusedAtCommit)
{
    ASSERT_TRUE(atm_up()) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_L2PI, 1));
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, 0));
    ZV_port_upi hs = config(2, kMulti | ZV_UPI_FAST, kMulti);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &hs));
    ASSERT_EQ(1u, record(1).tq_demand) << "a fast high-speed POS port runs in demand mode";
    ZV_device_upi_pos multi{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 0, 0, 0, {0, 0, 1, 1}, 0};
    ZV_device_upi_pos receive_only = multi;
    receive_only.tx_param = receive_only.tx_bit_rate = 0;
    const ZV_U32 first = ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * 1;
    const ZV_handle rx = ZV_DeviceCreate(handle(1), 1, ZVI_DEV_HDLC, &receive_only);
    ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, 1 + 5, 0, first + 1), rx) << std::hex << rx; /* subtype: port + 5 */
    EXPECT_EQ(1u, record(1).tq_demand) << "a receive-only device leaves demand mode on";
    const ZV_handle tx = ZV_DeviceCreate(handle(1), 0, ZVI_DEV_HDLC, &multi);
    ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, 1 + 5, 0, first), tx) << std::hex << tx;
    EXPECT_EQ(0u, record(1).tq_demand) << "a transmitting multi-flow device turns demand mode off";

    {
        zdrv_test::ErrorCapture errors;
        EXPECT_FALSE(commit());
        EXPECT_EQ(upif_err(ZV_ERR_ZDRV), status());
        EXPECT_EQ(1u, errors.count(ZV_ERR_ZDRV));
    }
    EXPECT_EQ(ZVI_STATE_COMMIT_FAILED, state());
    EXPECT_EQ(0u, record(1).tq_demand);
    EXPECT_EQ(0u, record(1).zmm_tq + record(1).fmu_tq) << "the port's devices took no transmit-queue FIFOs";
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 14);
    for (ZV_handle h : {rx, tx}) {
        const ZV_U32 k = zvi::handle_index(h);
        EXPECT_EQ(5u, entry(k).state) << k; /* created */
        const ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(static_cast<ZVI_device_record *>(entry(k).object));
        ASSERT_NE(nullptr, d) << k;
        EXPECT_EQ(0u, d->part.tq_fifo_bus) << k;
    }
    for (ZV_U32 f = 32; f < 40; f++) /* (PHY + 4 x (port + 1)) x 4 for PHYs 0 and 1 */
        EXPECT_EQ(ZVI_FIFO_STATE_FREE, fifos().entries[bus][f].state) << f;
}

/* With demand mode left on, the receive-only multi-flow device passes the
   check and gets its four ZMM FIFOs on virtual bus 14. */
TEST_F(UpiTqFifos, ReceiveOnlyMultiFlowPosDeviceKeepsDemandModeAndItsFifos)
{
    ASSERT_TRUE(atm_up()) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_L2PI, 1));
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, 0));
    ZV_port_upi hs = config(2, ZV_UPI_FAST, 0);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &hs));
    ZV_device_upi_pos receive_only{0, 0, 0, 1, 1600, 1, 0, 1, 1, 0, 0, 0, {0, 0, 1, 1}, 0};
    const ZV_handle h = ZV_DeviceCreate(handle(1), 0, ZVI_DEV_HDLC, &receive_only);
    ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, 1 + 5, 0, ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * 1), h) << std::hex << h;
    EXPECT_EQ(1u, record(1).tq_demand);
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocHspiTq(0, nullptr));
    ASSERT_EQ(ZV_OK, ZVI_FifoAllocUpiTq(0, &zvi::ChipContext::of(0).resources(), ZVI_MemoryMapGet(0)));
    const ZVI_upi_pkt_device &d = *ZVI_UpiPktDevice(ZVI_DeviceRecordGet(h));
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 14);
    EXPECT_EQ((0u + 4u * 2u) * 4u, d.part.tq_fifo);
    EXPECT_EQ(bus + 1u, d.part.tq_fifo_bus);
    for (ZV_U32 f = 32; f < 36; f++)
        EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, fifos().entries[bus][f].state) << f;
}

TEST_F(UpiFifos, HighSpeedPosDevicesNeedDemandMode)
{
    ASSERT_TRUE(up());
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocHspiTq(0, nullptr)) << "nothing to check while the HSPI is not used";
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_L2PI, 1));
    /* Port 1 slow; port 2 fast, so in demand mode from its create. */
    ZV_port_upi hs = config(2), fast = config(2, ZV_UPI_FAST);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &hs));
    EXPECT_EQ(1u, hspi().in_use) << "marked once the port stands";
    ASSERT_EQ(handle(2), ZV_PortCreate(0, 2, &fast));
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocHspiTq(0, nullptr)) << "no device yet";
    device(2, 0, ZVI_DEV_HSPOS);
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocHspiTq(0, nullptr)) << "a device of the port in demand mode";
    device(1, 0, ZVI_DEV_HSPOS);
    EXPECT_EQ(upif_err(ZV_ERR_ZDRV), ZVI_FifoAllocHspiTq(0, nullptr)) << "a device of the slow port";
}

TEST_F(UpiFifos, HighSpeedPosPortNeedsADedicatedReceiveNode)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_L2PI, 0));
    ZV_port_upi hs = config(2);
    EXPECT_EQ(upif_err(ZV_ERR_DEDICATED_RX_HWQ_QNODE_NOT_CREATED), ZV_PortCreate(0, 0, &hs));
    EXPECT_EQ(0u, hspi().in_use) << "a refused port leaves the HSPI unused";
}

class UpiHspiFifos : public UpiFifos {
protected:
    void TearDown() override
    {
        if (gap_installed_ && state() != ZVI_STATE_NONE)
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_upi_fifos", "fixture", 0}, 0, nullptr);
        UpiFifos::TearDown();
    }
    bool hspi_up()
    {
        ZV_context ctx = default_context();
        ctx.max_qnodes = 8;
        ctx.max_pools = 8;
        if (!sys_init(ctx))
            return false;
        if (!zvi::find<zvi::slot::IwGapSize>(0)) {
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_upi_fifos", "fixture", 0}, 0, &gap_);
            gap_installed_ = true;
        }
        return true;
    }
    /* A dedicated interworking queue node of `buffers` on HSPI class c. */
    ZV_handle node(ZV_U32 c, ZV_U32 buffers)
    {
        ZV_pool_buffer_data d{buffers, 64, 4560, 0, 3, 0};
        const ZV_handle p = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
        EXPECT_FALSE(ZV_ERROR_P(p)) << std::hex << p;
        ZV_qnode_iwq cfg{0x3, buffers, p};
        return ZV_QNodeCreate(0, 2 | ZV_QNODE_OPTION_HSPI_FBP | c << 10, &cfg);
    }
    ZVI_iw_gap_size gap_{256, 32, 128};
    bool gap_installed_ = false;
};

TEST_F(UpiHspiFifos, HighSpeedPosPortRefusesAReceiveNodeWithoutADedicatedQueue)
{
    ASSERT_TRUE(hspi_up());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_L2PI, 0));
    ZV_pool_buffer_data d{2, 64, 4560, 0, 3, 0};
    const ZV_handle p = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
    ZV_qnode_iwq cfg{0x1, 2, p};
    ASSERT_FALSE(ZV_ERROR_P(ZV_QNodeCreate(0, 2 | ZV_QNODE_OPTION_HSPI_FBP, &cfg)));
    ZV_port_upi hs = config(2);
    EXPECT_EQ(upif_err(ZV_ERR_DEDICATED_RX_HWQ_NOT_AVAILABLE), ZV_PortCreate(0, 0, &hs));
}

TEST_F(UpiHspiFifos, ReceiveFifosOverDescriptorRings)
{
    ASSERT_TRUE(hspi_up());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_L2PI, 0)); /* the HSPI road */
    const ZV_handle n0 = node(0, 3), n2 = node(2, 2);
    ASSERT_FALSE(ZV_ERROR_P(n0) || ZV_ERROR_P(n2)) << std::hex << n0 << " " << n2;
    ASSERT_EQ(1u, hspi().dedicated);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15);
    EXPECT_EQ(ZV_OK, ZVI_FifoAllocHspiRxQueue(0)) << "nodes bound but no high-speed POS port";
    EXPECT_NE(ZVI_FIFO_STATE_ALLOCATED, fifos().entries[bus][14].state) << "the interworking allocator's FIFO";
    ZV_port_upi hs = config(2);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &hs)) << "the class-0 node is dedicated";
    ASSERT_EQ(ZV_OK, ZVI_FifoAllocHspiRxQueue(0));

    const struct {
        ZV_U32 cls, fifo, buffers;
    } bound[] = {{0, 14, 3}, {2, 12, 2}};
    for (const auto &b : bound) {
        SCOPED_TRACE(b.cls);
        const ZVI_qnode_record *q = hspi().class_node[b.cls];
        ASSERT_NE(nullptr, q);
        const ZV_U32 ring = hspi().class_ring[b.cls].bus;
        const uintptr_t host = hspi().class_ring[b.cls].host;
        ASSERT_NE(0u, ring);
        EXPECT_EQ(ZVI_get_host_from_zelbus(0, 15, ring), host);
        EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, fifos().entries[bus][b.fifo].state);
        const std::vector<ZV_U32> elements = chip.block<zsim::Zmm>().elements(bus, b.fifo);
        ASSERT_EQ(b.buffers, elements.size());
        for (ZV_U32 i = 0; i < b.buffers; i++) {
            const uintptr_t d = host + 16 * i;
            EXPECT_EQ(ring + 16 * i, elements[i]);
            EXPECT_EQ(i + 1 < b.buffers ? ring + 16 * (i + 1) : 0u, zvi::fbp::Link::load(d)) << i;
            EXPECT_EQ(zvi::fbp::Buffer::load(host) + i * q->pool->block_size, zvi::fbp::Buffer::load(d));
            EXPECT_EQ(zvi::fbp::Info::pack(zvi::fbp::Info::fifo(b.fifo), zvi::fbp::Info::bus(q->pool->bus)),
                      zvi::fbp::Info::load(d));
        }
        EXPECT_EQ(0u, zvi::fbp::Buffer::load(host) % gap_.alignment);
    }
    EXPECT_EQ(0u, hspi().class_ring[1].bus) << "a class without a node";
}

TEST_F(UpiFifos, FindABlockOfFreeFifos)
{
    ASSERT_TRUE(up());
    ZVI_fifo_manager table{};
    for (const ZV_U32 busy : {1u, 9u, 20u, 61u})
        table.entries[2][busy].state = ZVI_FIFO_STATE_ALLOCATED;
    struct {
        ZV_U32 first, last, size, row;
        ZV_U32 found, index;
    } const cases[] = {
        {0, 63, 4, 2, 1, 4},     /* 0-3 holds a busy FIFO */
        {0, 63, 8, 2, 1, 24},    /* 0-7, 8-15, 16-23 each hold one */
        {0, 63, 4, 1, 1, 0},     /* another row */
        {8, 16, 8, 2, 0, 0},     /* the last index rounds down to 16: only 8-15, busy */
        {56, 63, 4, 2, 1, 56},
        {60, 64, 4, 2, 0, 0},    /* 60-63 holds 61 */
        {60, 200, 4, 1, 1, 60},  /* never past the row's 64 entries */
        {62, 200, 4, 1, 0, 0},   /* 62-65 would leave the row */
        {0, 6, 4, 3, 1, 0},      /* last 6 rounds down to 4 */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(c.size));
        ZV_U32 found = 9, index = 9;
        ZVI_FindHspiTqBlock(c.first, c.last, &table, c.row, &found, &index, c.size);
        EXPECT_EQ(c.found, found);
        EXPECT_EQ(c.index, index);
    }
}

} // namespace
