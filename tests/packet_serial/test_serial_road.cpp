// The main road of HDLC and Frame Relay transmit channels on devices made by
// ZV_DeviceCreate, on a TDM line and on a UPI port of the committed chip,
// through the real module table: the channel is created, enabled (the PSU
// starts its FTD), carries one frame from the host, is disabled (its FTD's
// disable request) and deleted (the PSU stops the FTD). The PSU requests are
// checked against the mailbox index and command word of the transmit enable
// and disable.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/host_io/zvi_bd.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/fr/zvi_fr_channel.h"
#include "layer_2/packet/fr/zvi_fr_parts.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "roads/road_frames.h"
#include "tdm_ports/tdm_fixture.h"
#include "upi_devices/upi_pkt_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_host_send.h"
#include "zdrv_serial.h"
#include "zsim_psu.h"
#include "zsim_zmm.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kRoadStop = 18u << 3;     /* the disable code of an HDLC and a Frame Relay channel delete */
constexpr ZV_U32 kRoadRedirect = 1;         /* a delete's disable redirects */
constexpr ZV_U16 kRoadRunning = 0x80;       /* FTD control word: the PSU serves it */

/* The queue nodes both roads take, made before the commit: host buffers
   with a ring pool behind a host node (HDLC), and an interworking pool
   behind a Frame Relay host node (Frame Relay). */
struct RoadNodes {
    ZV_handle host_pool = 0, host = 0, iw_pool = 0, fr_host = 0;
    ZVI_iw_gap_size gap{64, 32, 256};
    bool gap_installed = false;

    bool make()
    {
        if (auto c = zvi::ChipContext::of(0); !c.find<zvi::slot::IwGapSize>()) {
            c.entry(ZVI_RES_IW_GAP_SIZE).object = &gap;
            gap_installed = true;
        }
        ZV_pool_buffer_data host_buffers{16, 0, 1024, 0, 3, 0};
        ZV_pool_ring_data rings{8, 16, 3, 0};
        ZV_pool_buffer_data iw{64, 64, 1024, 0, 3, 0};
        host_pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &host_buffers);
        const ZV_handle ring_pool = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        iw_pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        if (ZV_ERROR_P(host_pool) || ZV_ERROR_P(ring_pool) || ZV_ERROR_P(iw_pool))
            return false;
        ZV_qnode_hostq hq{host_pool, ring_pool, 1};
        ZV_qnode_fr_hostq fq{2, 8, iw_pool};
        host = ZV_QNodeCreate(0, ZV_QNODE_HOST, &hq);
        fr_host = ZV_QNodeCreate(0, ZV_QNODE_FR_HOST, &fq);
        return !ZV_ERROR_P(host) && !ZV_ERROR_P(fr_host);
    }
    void release()
    {
        if (gap_installed)
            if (auto c = zvi::ChipContext::of(0))
                c.entry(ZVI_RES_IW_GAP_SIZE).object = nullptr;
    }
};

/* Weighted fair queueing on transmit queue 2, which the devices below type
   so (with queue 3: the weighted queues are the last ones). */
constexpr ZV_U8 kRoadQueue = 2;
ZV_ch_hdlc road_hdlc(ZV_U32 *wfq) { return ZV_ch_hdlc{1, 0, 1, 0, 0, 0, wfq, 300, 0, kRoadQueue}; }
ZV_ch_fr road_fr(ZV_U32 *wfq)
{
    ZV_ch_fr c{};
    c.intmode = 1;
    c.tx_shaping_type = 0;
    c.tx_shaping_params = wfq;
    c.tx_tq = kRoadQueue;
    return c;
}

/* What the PSU requests of a device's channels name: the mailbox index and
   serial of an enable, and the index, serial and kind bits of a disable. */
struct RoadPsu {
    ZV_U32 index, serial;
    ZV_U32 stop_index, stop_serial, kind;
};

/* The road itself, on the device `device`. */
class RoadCheck {
public:
    RoadCheck(zsim::Chip &chip, ZV_handle device, RoadPsu psu)
        : psu_(chip.block<zsim::Psu>()), device_(device), expected_(psu)
    {
    }

    /* Create, enable, send one frame, disable, delete. */
    void run(ZV_U32 type, ZV_handle node, void *config, ZV_handle pool, ZV_U32 du_type)
    {
        const ZV_handle tx = ZV_ChannelCreate(5, device_, node, 1, type, config);
        ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
        ASSERT_EQ(ZVI_HANDLE_TX_CHANNEL, zvi::handle_class(tx));
        ZVI_channel_record &r = record(tx);
        const ZV_U32 ftd = r.ftd_set[ZVI_CH_FTD_PKT].ftd;
        ASSERT_TRUE(ftd != 0 && ftd != 0xFFFFFFFFu) << "a multi-flow channel has its FTD";
        const uintptr_t f = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 14) + ftd;
        const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 14);

        /* Enable: a transmit enable of the channel's FTD, its line's index. */
        const size_t before = psu_.requests().size();
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
        ASSERT_EQ(before + 1, psu_.requests().size());
        const zsim::Psu::Request &on = psu_.requests().back();
        EXPECT_FALSE(on.disable);
        EXPECT_EQ(ftd, on.ftd);
        EXPECT_EQ(expected_.index, on.index);
        EXPECT_EQ(0x2A000000u | bus << 16 | expected_.serial << 8, on.command) << std::hex << on.command;
        EXPECT_EQ(kRoadRunning, zvl_be_load16(f + 6) & kRoadRunning) << "the PSU serves the FTD";
        EXPECT_TRUE(r.state & ZVI_CH_STATE_ENABLED);

        /* One frame from the host. */
        zdrv_roads::OneBuffer frame(pool, du_type, 100);
        ASSERT_NE(nullptr, frame.seg.data);
        if (type == ZVI_CH_HDLC) {
            const ZVI_host_ring &ring = *r.host.tx.ring;
            const uintptr_t bd = ring.descriptors + std::uintptr_t{ring.put} * ZVI_BD_BYTES;
            ASSERT_EQ(ZV_OK, ZV_HostSend(tx, &frame.du));
            const ZV_U32 control = zvi::bd::Control::load(bd);
            EXPECT_NE(0u, control & ZVI_BD_READY) << "handed to the chip";
            EXPECT_EQ(100u, control & 0xFFFFu);
        } else {
            /* The channel's transmit descriptor links the frame's. */
            const uintptr_t tail = ZVI_FrChannelContext(&r)->host.tx.fr_tail;
            ASSERT_NE(0u, tail);
            ASSERT_EQ(ZV_OK, ZV_HostSend(tx, &frame.du));
            const ZV_U32 first = zvl_be_load32(tail);
            ASSERT_NE(0u, first);
            const uintptr_t bd = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 15) + first;
            EXPECT_EQ(100u, zvl_be_load32(bd + 8) & 0xFFFFu) << "the frame's length";
        }

        /* Disable: the FTD's disable request (bit 7 of its mode halfword),
           no PSU command. */
        const size_t enabled = psu_.requests().size();
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
        EXPECT_EQ(enabled, psu_.requests().size());
        EXPECT_EQ(kRoadRunning, zvl_be_load16(f + 0x30) & kRoadRunning) << "the disable request";
        EXPECT_FALSE(r.state & ZVI_CH_STATE_ENABLED);

        /* Delete: the FTD the firmware still serves is stopped by a
           redirecting PSU disable (code 18), then everything goes back. */
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
        ASSERT_EQ(enabled + 1, psu_.requests().size());
        const zsim::Psu::Request &off = psu_.requests().back();
        EXPECT_TRUE(off.disable);
        EXPECT_EQ(ftd, off.ftd);
        EXPECT_EQ(expected_.stop_index, off.index);
        EXPECT_EQ(0x2A040000u | kRoadStop | kRoadRedirect | bus << 16 | expected_.stop_serial << 8 | expected_.kind,
                  off.command)
            << std::hex << off.command;
        EXPECT_EQ(0u, zvl_be_load16(f + 6) & kRoadRunning) << "the PSU stopped the FTD";
        EXPECT_FALSE(r.state & ZVI_CH_STATE_EXISTS);
        if (frame.seg.data && type == ZVI_CH_HDLC)
            (void)ZV_PoolFree(pool, frame.seg.data);
    }

private:
    static ZVI_channel_record &record(ZV_handle ch)
    {
        return zvi::ChipContext::of(0).block().tx_channels.slots[zvi::handle_index(ch)].record;
    }
    zsim::Psu &psu_;
    ZV_handle device_;
    RoadPsu expected_;
};

/* ---- on a TDM line ---- */

class SerialRoadTdm : public TdmTest {
protected:
    static constexpr ZV_U32 kPort = 5;
    static ZV_handle device_handle() { return 0x10900000u | (kPort + 1271); }

    void TearDown() override
    {
        nodes_.release();
        TdmTest::TearDown();
    }
    /* TDM port 5 of 24 slots in entries of 8 and the queue nodes. */
    bool port_up()
    {
        if (!up() || !nodes_.make())
            return false;
        ZV_port_tdm c = config({{1, 24}, {0, 0}});
        c.pkt_limits = {8, 8, 0, 0, 1};
        return ZV_PortCreate(0, kPort, &c) == handle(kPort);
    }
    /* The serial of the line, as the PSU requests name it. */
    static ZV_U32 serial()
    {
        ZV_U32 id = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwSerialId(0, 2 * kPort + 37, &id));
        return id;
    }

    ZV_tdm_slot_range slots_[1] = {{8, 15}};
    RoadNodes nodes_;
    ZV_U32 wfq_[8] = {100, 0, 0, 0, 0, 0, 0, 0};
};

TEST_F(SerialRoadTdm, HdlcChannel)
{
    ASSERT_TRUE(port_up()) << std::hex << status();
    ZV_device_tdm_hdlc c{};
    c.n_ranges = 1, c.ranges = slots_;
    c.n_flags = 2, c.tx_mode = 1, c.max_sdu = 1536;
    c.tq_types[2] = c.tq_types[3] = 1;
    ASSERT_EQ(device_handle(), ZV_DeviceCreate(handle(kPort), 0, ZVI_DEV_HDLC, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_ch_hdlc cfg = road_hdlc(wfq_);
    const ZV_U32 line = kPort - 4;
    RoadCheck(chip, device_handle(), {line, serial(), line, serial(), 0x600000u})
        .run(ZVI_CH_HDLC, nodes_.host, &cfg, nodes_.host_pool, ZV_DATA_TYPE_HDLC);
}

TEST_F(SerialRoadTdm, FrameRelayChannel)
{
    ASSERT_TRUE(port_up()) << std::hex << status();
    ZV_device_tdm_fr c{};
    c.n_ranges = 1, c.ranges = slots_;
    c.n_flags = 2, c.max_sdu = 1536, c.n_dlci = 32, c.first_dlci = 16, c.rx_max_sdu = 1024;
    c.rx_queue = nodes_.fr_host;
    c.tq_types[2] = c.tq_types[3] = 1;
    ASSERT_EQ(device_handle(), ZV_DeviceCreate(handle(kPort), 0, ZVI_DEV_FR, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_ch_fr cfg = road_fr(wfq_);
    const ZV_U32 line = kPort - 4;
    RoadCheck(chip, device_handle(), {line, serial(), line, serial(), 0x600000u})
        .run(ZVI_CH_FR, nodes_.fr_host, &cfg, nodes_.iw_pool, ZV_DATA_TYPE_FR);
}

/* A receive channel of a Frame Relay device gives its create's descriptor
   back with the first frame the host takes and keeps that frame's last
   descriptor as its anchor; its delete gives back the anchor it holds then,
   so that the node's FIFO ends as it began, each descriptor in it once. */
TEST_F(SerialRoadTdm, FrameRelayReceiveAndDeleteLeaveTheFifoWhole)
{
    namespace fbp = zvi::fbp;
    ASSERT_TRUE(port_up()) << std::hex << status();
    ZV_device_tdm_fr c{};
    c.n_ranges = 1, c.ranges = slots_;
    c.n_flags = 2, c.max_sdu = 1536, c.n_dlci = 32, c.first_dlci = 16, c.rx_max_sdu = 1024;
    c.rx_queue = nodes_.fr_host;
    c.tq_types[2] = c.tq_types[3] = 1;
    ASSERT_EQ(device_handle(), ZV_DeviceCreate(handle(kPort), 0, ZVI_DEV_FR, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(nodes_.fr_host);
    ASSERT_NE(nullptr, node);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    auto held = [&] { return chip.block<zsim::Zmm>().elements(bus, node->fifo); };
    const size_t before = held().size();

    ZV_ch_fr cfg{};
    cfg.dlci = 20;
    cfg.rx_queue_depth = 8;
    const ZV_handle rx = ZV_ChannelCreate(5, device_handle(), nodes_.fr_host, 0, ZVI_CH_FR, &cfg);
    ASSERT_EQ(ZVI_HANDLE_RX_CHANNEL, zvi::handle_class(rx)) << std::hex << rx;
    const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx));
    ASSERT_NE(nullptr, r);
    ASSERT_NE(0u, r->host_io.ring) << "the create's descriptor is the first anchor";
    const ZV_U32 created = static_cast<ZV_U32>(r->host_io.ring - base);

    /* The firmware's frame: one descriptor of the node's FIFO behind the anchor. */
    ZV_U32 frame = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, node->fifo, &frame));
    fbp::Link::store(base + frame, 0);
    fbp::Info::store(base + frame, (fbp::Info::load(base + frame) & 0x003F0000u) | 1u << 28 | 40u);
    fbp::Link::store(r->host_io.ring, frame);
    ZV_data_segment seg{};
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_FR;
    du.segment = &seg;
    du.segments = 1;
    ASSERT_EQ(ZV_OK, ZV_HostReceive(rx, &du));
    EXPECT_EQ(40u, du.size);
    EXPECT_EQ(base + frame, r->host_io.ring) << "the frame's descriptor is the new anchor";

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    const std::vector<ZV_U32> after = held();
    EXPECT_EQ(before, after.size()) << "every descriptor back, none twice";
    EXPECT_EQ(1, std::count(after.begin(), after.end(), frame)) << "the anchor went back";
    EXPECT_EQ(1, std::count(after.begin(), after.end(), created)) << "the create's descriptor once";
}

/* A maximum-SDU modify gives each weighted (WFQ) transmit channel of the
   device the halfword at 8 of its FTD = max SDU x its weight, down and back
   up; a channel shaped by rate keeps its rate fields. */
TEST_F(SerialRoadTdm, MaxSduModifyReweighsTheWeightedChannels)
{
    struct Case {
        const char *what;
        ZV_U32 type, channel, mask;
    } const cases[] = {
        {"HDLC", ZVI_DEV_HDLC, ZVI_CH_HDLC, ZV_TDM_HDLC_MODIFY_MAX_SDU},
        {"Frame Relay", ZVI_DEV_FR, ZVI_CH_FR, ZV_TDM_FR_MODIFY_MAX_SDU},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(port_up()) << std::hex << status();
        ZV_device_tdm_hdlc h{};
        h.n_ranges = 1, h.ranges = slots_;
        h.n_flags = 2, h.tx_mode = 1, h.max_sdu = 1536;
        h.tq_types[2] = h.tq_types[3] = 1;
        ZV_device_tdm_fr f{};
        f.n_ranges = 1, f.ranges = slots_;
        f.n_flags = 2, f.max_sdu = 1536, f.n_dlci = 32, f.first_dlci = 16, f.rx_max_sdu = 1024;
        f.rx_queue = nodes_.fr_host;
        f.tq_types[2] = f.tq_types[3] = 1;
        void *device_cfg = k.type == ZVI_DEV_HDLC ? static_cast<void *>(&h) : static_cast<void *>(&f);
        ASSERT_EQ(device_handle(), ZV_DeviceCreate(handle(kPort), 0, k.type, device_cfg));
        ASSERT_TRUE(commit()) << std::hex << status();
        ZV_U32 weight2[8] = {2, 0, 0, 0, 0, 0, 0, 0};
        ZV_ch_hdlc hc = road_hdlc(weight2);
        ZV_ch_fr fc = road_fr(weight2);
        const ZV_handle tx = ZV_ChannelCreate(5, device_handle(), k.type == ZVI_DEV_HDLC ? nodes_.host : nodes_.fr_host, 1,
                                              k.channel, k.type == ZVI_DEV_HDLC ? static_cast<void *>(&hc)
                                                                                : static_cast<void *>(&fc));
        ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
        const ZV_U32 ftd = zvi::ChipContext::of(0).block().tx_channels.slots[zvi::handle_index(tx)].record
                               .ftd_set[ZVI_CH_FTD_PKT].ftd;
        const uintptr_t at = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 14) + ftd + 8;
        for (ZV_U16 sdu : {1000, 1536}) {
            h.max_sdu = f.max_sdu = sdu;
            ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(), k.mask, device_cfg));
            EXPECT_EQ(2u * sdu, zvl_be_load16(at)) << sdu;
        }
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
        TearDown();
        SetUp();
    }
}

/* ---- on a UPI port ---- */

class SerialRoadUpi : public UpiPktTest {
protected:
    static constexpr ZV_U32 kPhy = 2;

    void TearDown() override
    {
        nodes_.release();
        UpiPktTest::TearDown();
    }
    /* UPI port 0's requests: an enable names the port's serial id and the
       PHY within the port, a disable the serial's index and the device's
       index past the first UPI device (the same on port 0), no kind bits. */
    static RoadPsu psu()
    {
        ZV_U32 id = 0, index = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwSerialId(0, 1, &id));
        EXPECT_EQ(ZV_OK, ZVI_HwSerialIndex(0, 1, &index));
        return {kPhy, id, kPhy, index, 0};
    }

    RoadNodes nodes_;
    ZV_U32 wfq_[8] = {100, 0, 0, 0, 0, 0, 0, 0};
};

/* A POS port whose HDLC devices queue in the FMU (capability 78 with the
   port's transmit-queue fast mode). */
TEST_F(SerialRoadUpi, PosHdlcChannel)
{
    ASSERT_TRUE(pos_port(kMulti | ZV_UPI_FAST, kMulti)) << std::hex << status();
    ASSERT_TRUE(nodes_.make());
    pos_.flow_mode = 1;
    pos_.tx_param = 0, pos_.tx_bit_rate = 100000000; /* the device's FMU group runs at 100 Mbit/s */
    ASSERT_EQ(device_handle(0, kPhy), ZV_DeviceCreate(handle(0), kPhy, ZVI_DEV_HDLC, &pos_));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_ch_hdlc cfg = road_hdlc(wfq_);

    /* The port's FMU FIFO group takes queues 0-3 in mode 1: 4 and up are
       refused before anything is taken. */
    const ZVI_channel_group &group = zvi::ChipContext::of(0).block().tx_channels.group[5];
    const ZV_U32 head = group.head;
    for (ZV_U8 tq : {ZV_U8{4}, ZV_U8{7}}) {
        ZV_ch_hdlc bad = road_hdlc(wfq_);
        bad.tx_shaping_type = 1; /* a rate queue: untyped past queue 3 */
        bad.tx_tq = tq;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_BAD_TRANSMIT_QUEUE), ZV_ChannelCreate(5, device_handle(0, kPhy), nodes_.host, 1,
                                                                   ZVI_CH_HDLC, &bad))
            << int{tq};
        EXPECT_EQ(head, group.head) << "no channel record taken";
    }
    RoadCheck(chip, device_handle(0, kPhy), psu())
        .run(ZVI_CH_HDLC, nodes_.host, &cfg, nodes_.host_pool, ZV_DATA_TYPE_HDLC);
}

/* A queue change on the same port stays inside the port mode's queues as
   the create does: queue 4 would name the next PHY's first FIFO. */
TEST_F(SerialRoadUpi, PosHdlcQueueModifyStaysInsideThePortsQueues)
{
    ASSERT_TRUE(pos_port(kMulti | ZV_UPI_FAST, kMulti)) << std::hex << status();
    ASSERT_TRUE(nodes_.make());
    pos_.flow_mode = 1;
    pos_.tx_param = 0, pos_.tx_bit_rate = 100000000;
    ASSERT_EQ(device_handle(0, kPhy), ZV_DeviceCreate(handle(0), kPhy, ZVI_DEV_HDLC, &pos_));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_ch_hdlc cfg = road_hdlc(wfq_);
    const ZV_handle tx = ZV_ChannelCreate(5, device_handle(0, kPhy), nodes_.host, 1, ZVI_CH_HDLC, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    for (ZV_U8 tq : {ZV_U8{4}, ZV_U8{7}}) {
        cfg.tx_tq = tq;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_BAD_TRANSMIT_QUEUE), ZV_ChannelModify(tx, ZV_CH_HDLC_MOD_TQ, &cfg)) << int{tq};
    }
    cfg.tx_tq = 3;
    EXPECT_EQ(ZV_OK, ZV_ChannelModify(tx, ZV_CH_HDLC_MOD_TQ, &cfg));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx));
}

/* A multi-flow channel on a device of a port in transmit-queue fast mode
   (its queues are the port's FIFOs): the FTD's queue word (bits 15-2) names
   the FIFO, its control word carries the FIFO's class in bits 15-14 and bit
   11 (0x800), and WFQ adds 0x300. A POS device whose queues are FMU FIFOs
   (capability 78) names its L2 group's FIFO, L2 group x 8 + queue, class 1;
   a POS device whose queues are not FMU FIFOs names ((port + 1) x 4 + PHY)
   x 4 + queue, class 0; a Frame Relay device queue + 16 x port + 4 x PHY +
   16, class 0. */
class SerialRoadUpiFast : public SerialRoadUpi {
protected:
    struct Words {
        ZV_U32 queue, control;
    };
    /* The first two halfwords of the FTD of a WFQ channel on queue 2 of the
       device of PHY 2 of UPI port 0, made by the public calls. */
    void words(ZV_U32 type, ZV_U32 cap78, Words &out)
    {
        if (type == ZVI_DEV_HDLC) {
            ASSERT_TRUE(pos_port(kMulti | ZV_UPI_FAST, kMulti)) << std::hex << status();
            ASSERT_TRUE(nodes_.make());
            pos_.flow_mode = 1;
            pos_.tx_param = 0, pos_.tx_bit_rate = 100000000;
        } else {
            ASSERT_TRUE(fr_port(kMulti | ZV_UPI_FAST)) << std::hex << status();
            fr_.tq_types[2] = fr_.tq_types[3] = 1;
        }
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, cap78));
        const ZV_handle device = device_handle(0, kPhy);
        ASSERT_EQ(device, ZV_DeviceCreate(handle(0), kPhy, type, type == ZVI_DEV_HDLC ? static_cast<void *>(&pos_)
                                                                                     : static_cast<void *>(&fr_)));
        ASSERT_TRUE(commit()) << std::hex << status();
        ZV_ch_hdlc hc = road_hdlc(wfq_);
        ZV_ch_fr fc = road_fr(wfq_);
        const ZV_handle tx = type == ZVI_DEV_HDLC ? ZV_ChannelCreate(5, device, nodes_.host, 1, ZVI_CH_HDLC, &hc)
                                                  : ZV_ChannelCreate(5, device, fr_host_, 1, ZVI_CH_FR, &fc);
        ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
        const ZV_U32 ftd = zvi::ChipContext::of(0).block().tx_channels.slots[zvi::handle_index(tx)].record
                               .ftd_set[ZVI_CH_FTD_PKT].ftd;
        ASSERT_TRUE(ftd != 0 && ftd != 0xFFFFFFFFu);
        const uintptr_t f = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 14) + ftd;
        out = {zvl_be_load16(f + 4), zvl_be_load16(f + 6)};
        EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    }
};

TEST_F(SerialRoadUpiFast, PosDeviceQueuingInTheFmuNamesItsL2GroupsFifo)
{
    Words w{};
    ASSERT_NO_FATAL_FAILURE(words(ZVI_DEV_HDLC, 1, w));
    const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(device_handle(0, kPhy));
    ASSERT_LT(l2, 2048u) << "the device's FMU L2 group, taken at the commit";
    EXPECT_EQ((l2 * 8 + kRoadQueue) << 2, w.queue);
    EXPECT_EQ(1u << 14 | 0x800u | 0x300u, w.control) << std::hex << w.control;
}

TEST_F(SerialRoadUpiFast, PosDeviceOutsideTheFmuNamesThePhysFifo)
{
    Words w{};
    ASSERT_NO_FATAL_FAILURE(words(ZVI_DEV_HDLC, 0, w));
    EXPECT_EQ(((1u * 4 + kPhy) * 4 + kRoadQueue) << 2, w.queue);
    EXPECT_EQ(0x800u | 0x300u, w.control) << std::hex << w.control;
}

TEST_F(SerialRoadUpiFast, FrameRelayDeviceNamesThePhysFifo)
{
    Words w{};
    ASSERT_NO_FATAL_FAILURE(words(ZVI_DEV_FR, 1, w));
    EXPECT_EQ((kRoadQueue + 16u * 0 + 4u * kPhy + 16) << 2, w.queue);
    EXPECT_EQ(0x800u | 0x300u, w.control) << std::hex << w.control;
}

TEST_F(SerialRoadUpi, FrameRelayChannel)
{
    /* The port's fixture makes the Frame Relay host node (the device's receive queue). */
    ASSERT_TRUE(fr_port()) << std::hex << status();
    fr_.tq_types[2] = fr_.tq_types[3] = 1;
    ASSERT_EQ(device_handle(0, kPhy), ZV_DeviceCreate(handle(0), kPhy, ZVI_DEV_FR, &fr_));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_ch_fr cfg = road_fr(wfq_);
    const ZV_handle pool = ZVI_RegistryQnodeGet(fr_host_)->body.fr_host.pool;
    RoadCheck(chip, device_handle(0, kPhy), psu())
        .run(ZVI_CH_FR, fr_host_, &cfg, pool, ZV_DATA_TYPE_FR);
}

} // namespace
