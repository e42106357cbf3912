// POS (HDLC) devices of UPI ports: the create and its refusals, modify, the
// enhanced-QoS enable and the rate limit, the packet commit's entries.
#include <gtest/gtest.h>

#include <array>

#include "core/scheduler/zvi_psu.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "core/scheduler/zvi_tpt.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "upi_devices/upi_pkt_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_serial.h"
#include "zdrv_system.h"
#include "zsim_tgu.h"
#include "zvl_access.h"

namespace {

class UpiPos : public UpiPktTest {
protected:
    /* Port 0 in mode 1 with HDLC devices on PHYs 0 and 1 (flow modes 0 and 1), committed. */
    bool committed_pair()
    {
        if (!pos_port())
            return false;
        pos_.flow_mode = 0;
        if (ZV_DeviceCreate(handle(0), 0, ZVI_DEV_HDLC, &pos_) != device_handle(0, 0))
            return false;
        pos_.flow_mode = 1;
        if (ZV_DeviceCreate(handle(0), 1, ZVI_DEV_HDLC, &pos_) != device_handle(0, 1))
            return false;
        const bool ok = commit();
        EXPECT_TRUE(ok) << std::hex << status();
        return ok;
    }
    ZVI_port_group &group(ZV_U32 g) { return zvi::find<zvi::slot::PortGroup>(0)[g]; }
    ZVI_serial_group &serial_group(ZV_U32 g) { return zvi::find<zvi::slot::PacketGlobal>(0)->serial[g]; }
    uintptr_t gtcpt(ZV_U32 phy) { return group(5).gtcpt_pkt + ZVI_GTCPT_ENTRY_BYTES * phy; }
    static ZV_U32 half(uintptr_t e, ZV_U32 offset) { return zvl_be_load16(e + offset); }
};

TEST_F(UpiPos, CreateGivesTheHandleOfThePhyAndItsRecord)
{
    ASSERT_TRUE(pos_port());
    const ZV_handle h = ZV_DeviceCreate(handle(0), 2, ZVI_DEV_HDLC, &pos_);
    ASSERT_EQ(device_handle(0, 2), h) << std::hex << h;
    ZVI_upi_pkt_device &d = device_of(h);
    const ZVI_serial_device &s = d.serial;
    EXPECT_EQ(ZVI_DEV_HDLC, s.head.type);
    EXPECT_EQ(1u, s.head.flow_mode);
    EXPECT_EQ(2u, s.head.phy);
    EXPECT_EQ(handle(0), s.head.port);
    EXPECT_EQ(ZVI_SERIAL_NO_CHANNEL, s.rx_channel);
    EXPECT_EQ(ZVI_SERIAL_NO_CHANNEL, s.tx_channel);
    EXPECT_EQ((std::array<ZV_U16, 3>{7, 8, 9}), (std::array<ZV_U16, 3>{s.rx_value[0], s.rx_value[1], s.rx_value[2]}));
    EXPECT_EQ(1600u, s.tx_max_sdu);
    EXPECT_EQ(&ZVI_UpiPosFamily, s.head.family);
    /* A transmitting multi-flow device takes its queue types. */
    EXPECT_EQ(1u, s.head.tq_types[2]);
    EXPECT_EQ(2u, record(0).tx.highest_phy) << "the port's highest transmitting PHY";
    EXPECT_EQ(&d.part, ZVI_UpiDeviceOps.part(&d.serial.head)) << "the UPI port code reaches the device's hardware part";
}

/* The refusals of the configuration leave the slot as it was, and a
   corrected create then succeeds. The port runs in fast mode, so in demand
   mode until a transmitting multi-flow device stands on it. */
TEST_F(UpiPos, RefusedCreateLeavesTheSlot)
{
    ASSERT_TRUE(pos_port(kMulti | ZV_UPI_FAST));
    ASSERT_EQ(1u, record(0).tq_demand);
    struct Case {
        const char *what;
        ZV_U8 flow_mode;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"flow mode 2", 2, ZV_ERR_CONFIG},
        {"flow mode 0 on a demand-mode port", 0, ZV_ERR_SINGLE_FLOW_CANNOT_USE_TQ_DEMAND},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ZV_device_upi_pos c = pos_;
        c.flow_mode = k.flow_mode;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(k.code), ZV_DeviceCreate(handle(0), 3, ZVI_DEV_HDLC, &c));
        EXPECT_EQ(1u, errors.count(k.code));
        EXPECT_EQ(nullptr, slot(0, 3).object);
        EXPECT_EQ(0u, slot(0, 3).state);
        EXPECT_EQ(1u, record(0).tq_demand);
    }
    EXPECT_EQ(device_handle(0, 3), ZV_DeviceCreate(handle(0), 3, ZVI_DEV_HDLC, &pos_));
    EXPECT_EQ(0u, record(0).tq_demand) << "a transmitting multi-flow device turns demand mode off";
    /* Reserved again (as a delete leaves it) and created again: the kept record is reused. */
    ZVI_device_record *kept = static_cast<ZVI_device_record *>(slot(0, 3).object);
    slot(0, 3).state = ZVI_DEVICE_STATE_RECORD;
    ZV_device_upi_pos bad = pos_;
    bad.flow_mode = 2;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceCreate(handle(0), 3, ZVI_DEV_HDLC, &bad));
    }
    EXPECT_EQ(kept, slot(0, 3).object) << "a refused create keeps the reserved record";
    EXPECT_EQ(device_handle(0, 3), ZV_DeviceCreate(handle(0), 3, ZVI_DEV_HDLC, &pos_));
    EXPECT_EQ(kept, slot(0, 3).object);
}

TEST_F(UpiPos, PacketCommitWritesAGlobalEntryPerTransmittingPhy)
{
    ASSERT_TRUE(committed_pair());
    ASSERT_NE(0u, group(5).gtcpt_pkt);
    /* A fresh entry of each device (bit 10 of the control word); a multi-flow
       device's made whole, serving no channel yet. */
    EXPECT_EQ(1u, zvi::gtcpt::QueueControl::fresh.load(gtcpt(0)));
    EXPECT_EQ(1u, zvi::gtcpt::QueueControl::fresh.load(gtcpt(1)));
    EXPECT_EQ(ZVI_GTCPT_NO_CHANNEL, zvi::gtcpt::Channel::number.load(gtcpt(1)));
}

/* The flush of a multi-flow device on a fast POS port empties the four ZMM
   FIFOs its allocation took on virtual bus 14, on a chip whose virtual bus
   10 lies on another bus: every FTD the chip left in them comes back with
   its queued bit (bit 7 of the halfword at 6) clear. */
TEST_F(UpiPos, FlushEmptiesTheFifosOnTheBusTheyWereTakenOn)
{
    ZV_context ctx = default_context();
    ctx.bus_bank[38] = ZV_bus_bank{0, 0};
    ctx.bus_bank[10] = ZV_bus_bank{1, 0};
    ASSERT_TRUE(sys_init(ctx)) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, 0));
    ZV_port_upi p = config(1, kMulti | ZV_UPI_FAST, kMulti);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &p));
    const ZV_handle h = ZV_DeviceCreate(handle(0), 2, ZVI_DEV_HDLC, &pos_);
    ASSERT_EQ(device_handle(0, 2), h) << std::hex << h;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 14);
    ASSERT_NE(bus, ZVI_MemoryBusOfVirtualBus(map, 10));
    const ZVI_psu &psu = *zvi::find<zvi::slot::Psu>(0);
    ASSERT_NE(0u, psu.ftd_area);
    const auto queued = [&](ZV_U32 ftd) { return (zvl_be_load16(psu.ftd_host_offset + ftd + 6) & 0x80u) != 0; };
    /* PHY 2 of port 0: FIFOs (2 + 4 x (0 + 1)) x 4 = 24 to 27. */
    const struct {
        ZV_U32 fifo, ftd;
    } left[] = {{24, 0}, {24, 1}, {26, 2}, {27, 3}};
    for (const auto &l : left) {
        const ZV_U32 ftd = psu.ftd_area + 64 * l.ftd;
        zvl_be_store16(psu.ftd_host_offset + ftd + 6, 0x80);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, l.fifo, ftd, 0, 0)) << l.fifo;
    }
    ASSERT_EQ(ZV_OK, ZV_DeviceFlush(h));
    for (ZV_U32 f = 24; f < 28; f++) {
        ZV_U32 n = 99;
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoState(0, bus, f, &n));
        EXPECT_EQ(0u, n) << f;
    }
    for (const auto &l : left)
        EXPECT_FALSE(queued(psu.ftd_area + 64 * l.ftd)) << l.ftd;
}

/* A single-flow device of a fast POS port keeps the port's fast queue mode
   but takes no transmit-queue FIFOs. The FIFOs its PHY's number names (PHY 0
   of port 1: (0 + 4 x 2) x 4 = 32 to 35) are those PHY 4 of port 0 took:
   its flush leaves that device's queued FTDs where they are; the owner's
   flush returns them. */
TEST_F(UpiPos, FlushLeavesTheFifosOfAnotherDevice)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, 0));
    for (ZV_U32 port : {0u, 1u}) {
        ZV_port_upi p = config(1, kMulti | ZV_UPI_FAST, kMulti);
        ASSERT_EQ(handle(port), ZV_PortCreate(0, port, &p));
    }
    /* Transmitting multi-flow devices turn both ports' demand mode off. */
    ASSERT_EQ(device_handle(0, 4), ZV_DeviceCreate(handle(0), 4, ZVI_DEV_HDLC, &pos_));
    ASSERT_EQ(device_handle(1, 1), ZV_DeviceCreate(handle(1), 1, ZVI_DEV_HDLC, &pos_));
    ZV_device_upi_pos single = pos_;
    single.flow_mode = 0;
    const ZV_handle h = ZV_DeviceCreate(handle(1), 0, ZVI_DEV_HDLC, &single);
    ASSERT_EQ(device_handle(1, 0), h) << std::hex << h;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 14);
    ASSERT_EQ(32u, device_of(device_handle(0, 4)).part.tq_fifo);
    ASSERT_EQ(bus + 1u, device_of(device_handle(0, 4)).part.tq_fifo_bus);
    ASSERT_EQ(0u, device_of(h).part.tq_fifo_bus) << "a single-flow device takes no FIFOs";

    const ZVI_psu &psu = *zvi::find<zvi::slot::Psu>(0);
    ASSERT_NE(0u, psu.ftd_area);
    const auto queued = [&](ZV_U32 ftd) { return (zvl_be_load16(psu.ftd_host_offset + ftd + 6) & 0x80u) != 0; };
    for (ZV_U32 f = 32; f < 36; f++) {
        const ZV_U32 ftd = psu.ftd_area + 64 * (f - 32);
        zvl_be_store16(psu.ftd_host_offset + ftd + 6, 0x80);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, f, ftd, 0, 0)) << f;
    }
    const auto held = [&](ZV_U32 f) {
        ZV_U32 n = 99;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, bus, f, &n)) << f;
        return n;
    };
    ASSERT_EQ(ZV_OK, ZV_DeviceFlush(h));
    for (ZV_U32 f = 32; f < 36; f++) {
        EXPECT_EQ(1u, held(f)) << f;
        EXPECT_TRUE(queued(psu.ftd_area + 64 * (f - 32))) << f;
    }
    ASSERT_EQ(ZV_OK, ZV_DeviceFlush(device_handle(0, 4)));
    for (ZV_U32 f = 32; f < 36; f++) {
        EXPECT_EQ(0u, held(f)) << f;
        EXPECT_FALSE(queued(psu.ftd_area + 64 * (f - 32))) << f;
    }
}

TEST_F(UpiPos, ModifyBits)
{
    ASSERT_TRUE(committed_pair());
    ZVI_upi_pkt_device &single = *find_device(0, 0), &multi = *find_device(0, 1);
    /* Bits that are not offered. */
    for (ZV_U32 bit : {0x001u, 0x004u, 0x010u, 0x040u, 0x100u}) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), ZV_DeviceModify(device_handle(0, 1), bit, &pos_)) << bit;
    }
    /* The receive values go only with the receive statistics bit. */
    ZV_device_upi_pos c = pos_;
    c.rx_table_value_1 = 0x1111;
    c.rx_statistics = 0;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 1), ZV_UPI_POS_MOD_RX_VALUE_1, &c));
    EXPECT_EQ(7u, multi.serial.rx_value[0]);
    EXPECT_EQ(1u, multi.serial.rx_stats);
    /* With it: stored, and written to the PHY's receive entry while the device has a receive channel. */
    multi.serial.rx_channel = 0x12345678; /* stands for its receive channel */
    const uintptr_t rx = serial_group(5).hdlc_rcpt.host + ZVI_HDLC_RCPT_BYTES * 1;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 1), ZV_UPI_POS_MOD_RX_STATISTICS | ZV_UPI_POS_MOD_RX_VALUE_1, &c));
    EXPECT_EQ(0x1111u, multi.serial.rx_value[0]);
    EXPECT_EQ(0x1111u, half(rx, 28));
    EXPECT_EQ(0u, half(rx, 36) & 0x8) << "receive statistics bit";
    /* The third value is written only while the first is not 0. */
    c.rx_table_value_1 = 0;
    c.rx_table_value_3 = 0x3333;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 1),
                                     ZV_UPI_POS_MOD_RX_STATISTICS | ZV_UPI_POS_MOD_RX_VALUE_1 | ZV_UPI_POS_MOD_RX_VALUE_3,
                                     &c));
    EXPECT_EQ(0x3333u, multi.serial.rx_value[2]);
    EXPECT_NE(0x3333u, half(rx, 32));
    multi.serial.rx_channel = ZVI_SERIAL_NO_CHANNEL;

    /* Transmit statistics: flow mode 0 in the device's global entry. */
    c.tx_statistics = 1;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 0), ZV_UPI_POS_MOD_TX_STATISTICS, &c));
    EXPECT_EQ(0x8u, half(gtcpt(0), 48) & 0x8);
    c.tx_statistics = 0;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 0), ZV_UPI_POS_MOD_TX_STATISTICS, &c));
    EXPECT_EQ(0u, half(gtcpt(0), 48) & 0x8);
    EXPECT_EQ(0u, single.serial.tx_stats);

    /* A bonding link takes neither statistics nor receive values. */
    multi.serial.hdlc.bonding_link = 1;
    for (ZV_U32 bits : {ZV_UPI_POS_MOD_TX_STATISTICS, ZV_UPI_POS_MOD_RX_STATISTICS, ZV_UPI_POS_MOD_RX_VALUE_2}) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceModify(device_handle(0, 1), bits, &c)) << bits;
    }
    multi.serial.hdlc.bonding_link = 0;
}

/* The transmit statistics flag of a single-flow device: modified before the
   commit, the commit writes the new value into bit 3 of the u16 at 48 of
   the device's global entry; modified after it, back and forth, that bit
   follows and no other word of the entry moves. */
TEST_F(UpiPos, ModifyThenCommitTheGlobalEntryHoldsOnlyTheNewField)
{
    ASSERT_TRUE(pos_port());
    pos_.flow_mode = 0;
    ASSERT_EQ(device_handle(0, 0), ZV_DeviceCreate(handle(0), 0, ZVI_DEV_HDLC, &pos_));
    ZV_device_upi_pos c = pos_;
    c.tx_statistics = 0;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 0), ZV_UPI_POS_MOD_TX_STATISTICS, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(0u, half(gtcpt(0), 48) & 0x8) << "the commit wrote the modified flag";
    const auto entry = [&] {
        std::array<ZV_U16, ZVI_GTCPT_ENTRY_BYTES / 2> e{};
        for (ZV_U32 i = 0; i < e.size(); i++)
            e[i] = static_cast<ZV_U16>(half(gtcpt(0), 2 * i));
        return e;
    };
    const auto first = entry();
    for (ZV_U8 flag : {1, 0, 1}) {
        SCOPED_TRACE(flag);
        c.tx_statistics = flag;
        ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 0), ZV_UPI_POS_MOD_TX_STATISTICS, &c));
        auto expected = first;
        expected[24] = static_cast<ZV_U16>((first[24] & ~0x8u) | (flag ? 0x8u : 0u));
        EXPECT_EQ(expected, entry());
    }
}

/* A POS device on a port whose transmit queues run in fast mode takes the
   port's fast flag (0x20) as its queue mode: its queues are the UPI FIFOs,
   so its global TCPT entry names no TPT queue. Where UPI HDLC devices queue
   in the FMU (capability 78) the entry is fed by the device's FMU L2 group:
   control 0x0C00, queue word (L2 group x 8) << 2, 0x20 in the halfword at
   0x30; otherwise control 0x0400 and queue word 0. */
class UpiPosFast : public UpiPos {
protected:
    void check(ZV_U32 cap78)
    {
        ASSERT_TRUE(pos_port(kMulti | ZV_UPI_FAST)) << std::hex << status();
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, cap78));
        pos_.flow_mode = 1;
        pos_.tx_param = 0; /* the high half of its 64-bit rate: 1 Mb/s */
        for (ZV_U32 phy : {0u, 1u}) {
            const ZV_handle h = ZV_DeviceCreate(handle(0), phy, ZVI_DEV_HDLC, &pos_);
            ASSERT_EQ(device_handle(0, phy), h) << std::hex << h;
            EXPECT_EQ(32u, device_of(h).serial.head.queue_mode);
        }
        ASSERT_TRUE(commit()) << std::hex << status();
        for (ZV_U32 phy : {0u, 1u}) {
            SCOPED_TRACE(phy);
            const uintptr_t e = gtcpt(phy);
            if (cap78) {
                const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(device_handle(0, phy));
                ASSERT_LT(l2, 2048u) << "the device's FMU L2 group";
                EXPECT_EQ(0x0C00u, half(e, 6));
                EXPECT_EQ((l2 * 8) << 2, half(e, 4));
                EXPECT_EQ(0x20u, half(e, 0x30));
                if (phy == 1) {
                    /* Its flush is the FMU flush of its L2 group's eight FIFOs. */
                    const auto &log = chip.block<zsim::Tgu>().host_commands();
                    const std::size_t before = log.size();
                    ASSERT_EQ(ZV_OK, ZV_DeviceFlush(device_handle(0, phy)));
                    ASSERT_EQ(before + 8, log.size());
                    EXPECT_EQ(0x46000000u | 0x80000000u, log.back().command);
                    EXPECT_EQ(8 * l2 + 7, log.back().data);
                }
            } else {
                EXPECT_EQ(0x0400u, half(e, 6));
                EXPECT_EQ(0u, half(e, 4));
                EXPECT_EQ(0u, half(e, 0x30));
            }
        }
    }
};

TEST_F(UpiPosFast, WithoutFmuQueuesTheGlobalEntryNamesNoQueue) { check(0); }
TEST_F(UpiPosFast, WithFmuQueuesTheGlobalEntryIsFedByTheL2Group) { check(1); }

/* A POS device's CFU entries, made at the commit, wait by its transmit rate
   (the wait nearest clock x 512 / rate among 641 x 0, 1, 2, 4, 8, 16, 32,
   64) and keep statistics as its statistics bytes say (a packet port has
   the mode-1 parameter). */
TEST_F(UpiPos, CfuEntriesTakeTheDevicesRateAndStatisticsBytes)
{
    ASSERT_TRUE(pos_port());
    const ZV_U64 clock = ZVI_RegistrySystemClock();
    ASSERT_NE(0u, clock);
    struct Case {
        ZV_U32 wait; /* clock x 512 / rate */
        ZV_U8 tx_statistics, rx_statistics;
        ZV_U8 wait_entry;
    } const cases[] = {{2564, 1, 0, 3}, {10256, 0, 1, 5}, {700, 1, 1, 1}};
    for (ZV_U32 phy = 0; phy < 3; phy++) {
        ZV_device_upi_pos c = pos_;
        c.tx_bit_rate = static_cast<ZV_U32>(clock * 512 / cases[phy].wait);
        c.tx_statistics = cases[phy].tx_statistics;
        c.rx_statistics = cases[phy].rx_statistics;
        ASSERT_EQ(device_handle(0, phy), ZV_DeviceCreate(handle(0), phy, ZVI_DEV_HDLC, &c)) << phy;
    }
    ASSERT_TRUE(commit()) << std::hex << status();
    for (ZV_U32 phy = 0; phy < 3; phy++) {
        SCOPED_TRACE(phy);
        const ZVI_sa_device *sa = device_of(device_handle(0, phy)).serial.head.sa_device;
        ASSERT_NE(nullptr, sa);
        ASSERT_NE(nullptr, sa->tx_entry);
        ASSERT_NE(nullptr, sa->rx_entry);
        EXPECT_EQ(cases[phy].wait_entry, sa->tx_entry->wait_entry);
        EXPECT_EQ(cases[phy].tx_statistics, sa->tx_entry->tx_stats_en);
        EXPECT_EQ(cases[phy].rx_statistics, sa->rx_entry->rx_stats_en);
    }
}

/* The rate limit: its TPT word by the device's mode, the per-PHY mark of the
   global entry, and the enhanced-QoS start at the port's transmit enable.
   PHY 1 runs without enhanced QoS; PHY 2 has it from the feature call, and
   its shared block from its first transmit channel. */
TEST_F(UpiPos, RateLimitAndEnhancedQos)
{
    ASSERT_TRUE(pos_port());
    /* HDLC transmit queues in the PSU (FTDs), where the shared block lives. */
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, 0));
    const ZV_U32 max_rate = 622000000;
    ASSERT_EQ(ZV_OK, ZVI_FeatureInitUpiMaxTxBitRate(handle(0), &max_rate));
    pos_.flow_mode = 1;
    ZV_device_upi_pos quiet = pos_; /* PHY 1 sends nothing: the port's enable asks no channel of it */
    quiet.tx_param = 0, quiet.tx_bit_rate = 0;
    ASSERT_EQ(device_handle(0, 1), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_HDLC, &quiet));
    ASSERT_EQ(device_handle(0, 2), ZV_DeviceCreate(handle(0), 2, ZVI_DEV_HDLC, &pos_));
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(device_handle(0, 2), ZV_FEATURE_PKT_ENHANCED_QOS, nullptr));
    ZV_pool_ring_data rings{4, 8, 1, 0};
    ZV_pool_buffer_data buffers{16, 0, 2000, 0, 3, 0};
    const ZV_handle ring_pool = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
    const ZV_handle buffer_pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
    ASSERT_FALSE(ZV_ERROR_P(ring_pool) || ZV_ERROR_P(buffer_pool));
    ZV_qnode_hostq q{buffer_pool, ring_pool, 0};
    const ZV_handle host = ZV_QNodeCreate(0, ZV_QNODE_HOST, &q);
    ASSERT_FALSE(ZV_ERROR_P(host)) << std::hex << host;
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_upi_pkt_device &d = *find_device(0, 1);
    ZVI_upi_pkt_device &eq = *find_device(0, 2);
    ASSERT_EQ(1, eq.serial.head.eqos_mode) << "set by the feature";
    const ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(0);
    ASSERT_TRUE(tpt && tpt->table_host);
    const auto word_of = [&](const ZVI_upi_pkt_device &x, ZV_U32 w) {
        return zvl_be_load32(tpt->table_host + ZVI_TPT_ENTRY_SIZE * ZVI_TptIndexPkt(0, tpt, 0, x.serial.head.phy,
                                                                                    x.serial.head.zmux_phy) +
                             4 * w);
    };
    ZV_feature_sw_phy_rate_limit on{1, 0, 0}, off{0, 0, 0};

    /* A rate below the scheduler's least is refused before anything is written. */
    d.tx_bit_rate = 31;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CIR_LESS_THAN_MIN), ZVI_FeatureInitUpiHdlcRateLimit(0, &slot(0, 1), &d, &on));
    }
    EXPECT_EQ(0u, d.part.rate);
    /* Without enhanced QoS: word 11 and bit 12 of the global entry's control halfword. */
    d.tx_bit_rate = 1000000;
    ASSERT_EQ(ZV_OK, ZVI_FeatureInitUpiHdlcRateLimit(0, &slot(0, 1), &d, &on));
    ZV_U32 interval = 0;
    ASSERT_EQ(ZV_OK, ZVI_PsuHierShapingConfig(0, 1000000, &interval));
    EXPECT_EQ(interval, word_of(d, 11));
    EXPECT_EQ(1000000u, d.part.rate);
    EXPECT_EQ(0u, d.tx_param);
    EXPECT_EQ(0x1000u, half(gtcpt(1), 6) & 0x1000);
    ASSERT_EQ(ZV_OK, ZVI_FeatureInitUpiHdlcRateLimit(0, &slot(0, 1), &d, &off));
    EXPECT_EQ(0u, half(gtcpt(1), 6) & 0x1000);
    EXPECT_EQ(0u, d.part.rate);
    d.tx_bit_rate = 0;
    /* With enhanced QoS: word 5. */
    eq.tx_bit_rate = 1000000;
    ASSERT_EQ(ZV_OK, ZVI_FeatureInitUpiHdlcRateLimit(0, &slot(0, 2), &eq, &on));
    EXPECT_EQ(interval, word_of(eq, 5));

    /* The port's transmit enable starts it: not before its shared block exists. */
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED), ZV_PortEnable(handle(0), ZV_DIRECTION_TX));
    }
    ZV_U32 weight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    ZV_ch_hdlc tx{0, 0, 0, 0, 0, ZV_CH_HDLC_SHAPING_SHARED, weight, 0, 0, 2};
    const ZV_handle ch = ZV_ChannelCreate(1, device_handle(0, 2), host, ZV_DIRECTION_TX, ZVI_CH_HDLC, &tx);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZV_U32 block = eq.serial.head.eqos_block;
    ASSERT_NE(0u, block) << "the first channel took the device's block";
    ASSERT_EQ(ZV_OK, ZV_PortEnable(handle(0), ZV_DIRECTION_TX));
    EXPECT_EQ(0x10080000u, word_of(eq, 0)) << "a rate in word 5";
    EXPECT_EQ(block, word_of(eq, 1));
    EXPECT_EQ(interval, word_of(eq, 5));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_ENABLED), ZVI_DeviceEnableUpiHdlc(0, &slot(0, 2)));
    }

    /* A rate modify of a device the table places no entry for (a PHY at the
       UPI stride) writes nothing: refused, the rate in force kept. */
    const ZV_U32 phy = eq.serial.head.phy;
    eq.serial.head.phy = tpt->base[ZVI_TPT_SLOT_UPI_NEXT] - tpt->base[ZVI_TPT_SLOT_UPI];
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwUpiHdlcDeviceRateModify(&eq.serial.head, &eq.part, 0, 2000000));
    }
    EXPECT_EQ(1000000u, eq.part.rate);
    eq.serial.head.phy = phy;
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
}

/* A rate modify of a single-flow device whose PHY lies beyond the port's
   PHYs in the transmit PHY table (no entry of its own) is refused and
   writes nothing: the table has no entry to take the rate. */
TEST_F(UpiPos, RateModifyOfAPhyWithoutATptEntryIsRefused)
{
    ASSERT_TRUE(pos_port());
    const ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(0);
    ASSERT_NE(nullptr, tpt);
    /* the first PHY past the port's */
    const ZV_U32 phy = tpt->base[ZVI_TPT_SLOT_UPI_NEXT] - tpt->base[ZVI_TPT_SLOT_UPI];
    ASSERT_LT(phy, 287u);
    const ZV_U32 max_rate = 622000000;
    ASSERT_EQ(ZV_OK, ZVI_FeatureInitUpiMaxTxBitRate(handle(0), &max_rate));
    ASSERT_EQ(device_handle(0, 1), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_HDLC, &pos_)) << "a device with a TPT entry";
    ZV_device_upi_pos single = pos_;
    single.flow_mode = 0;
    ASSERT_EQ(device_handle(0, phy), ZV_DeviceCreate(handle(0), phy, ZVI_DEV_HDLC, &single));
    ZVI_upi_pkt_device &d = *find_device(0, phy);
    ZV_feature_sw_phy_rate_limit on{1, 0, 0};
    ASSERT_EQ(ZV_OK, ZVI_FeatureInitUpiHdlcRateLimit(0, &slot(0, phy), &d, &on)) << "before the commit: nothing written";
    ASSERT_EQ(1000000u, d.part.rate);
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_NE(0u, tpt->table_host);

    ZV_device_upi_pos faster = single;
    faster.tx_bit_rate = 2000000;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_DeviceModify(device_handle(0, phy), ZV_UPI_POS_MOD_TX_RATE, &faster));
    }
    EXPECT_EQ(1000000u, d.part.rate) << "the rate in force stays";
    EXPECT_EQ(1000000u, d.tx_bit_rate);
}

} // namespace
