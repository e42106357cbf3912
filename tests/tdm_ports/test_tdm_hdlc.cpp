// HDLC and Frame Relay devices of TDM lines through the public calls: the
// create's slots, registers and rules, a failed create's clean state, the
// pre-allocated chain and the shared DLCI table at commit, enable and
// disable on the TCR, delete, the line statistics and the ring FIFOs.
#include "core/zvi_device.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/tdi/zvi_tdi_serial.h"
#include "tdm_ports/tdm_fixture.h"
#include "zdrv_device.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "core/memory/zvi_memory.h"

namespace {

constexpr ZV_U32 kTdmGroup = 9;

class TdmSerialTest : public TdmTest {
protected:
    /* The chip up, a pool and an interworking queue node for Frame Relay
       receive queues, and TDM port `port` of 24 slots in entries of 8. */
    bool port_up(ZV_U32 port = 5)
    {
        if (!up())
            return false;
        ZV_pool_buffer_data iw{64, 64, 1024, 0, 3, 0};
        pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        ZV_qnode_iwq iq{1, 64, pool_};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &iq);
        if (ZV_ERROR_P(pool_) || ZV_ERROR_P(qnode_))
            return false;
        return make_port(port);
    }
    bool make_port(ZV_U32 port)
    {
        ZV_port_tdm c = config({{1, 24}, {0, 0}});
        c.pkt_limits = {8, 8, 0, 0, 1};
        return ZV_PortCreate(0, port, &c) == handle(port);
    }

    ZV_device_tdm_hdlc hdlc(std::initializer_list<ZV_tdm_slot_range> r, ZV_U8 tx_mode = 1)
    {
        ranges_.emplace_back(r);
        ZV_device_tdm_hdlc c{};
        c.n_ranges = static_cast<ZV_U16>(ranges_.back().size());
        c.ranges = ranges_.back().data();
        c.n_flags = 2, c.tx_mode = tx_mode, c.max_sdu = 1536;
        return c;
    }
    ZV_device_tdm_fr fr(std::initializer_list<ZV_tdm_slot_range> r, ZV_U16 dlcis = 32)
    {
        ranges_.emplace_back(r);
        ZV_device_tdm_fr c{};
        c.n_ranges = static_cast<ZV_U16>(ranges_.back().size());
        c.ranges = ranges_.back().data();
        c.n_flags = 2, c.max_sdu = 1536, c.n_dlci = dlcis, c.first_dlci = 16, c.rx_max_sdu = 1536;
        c.rx_queue = qnode_;
        return c;
    }

    static ZV_handle device_handle(ZV_U32 port) { return 0x10900000u | (port + 1271); }
    ZVI_tdi_serial_device &dev(ZV_U32 port) { return *static_cast<ZVI_tdi_serial_device *>(entry(port + 1271).object); }
    ZVI_serial_group &tables() { return zvi::find<zvi::slot::PacketGlobal>(0)->serial[kTdmGroup]; }

    ZV_handle pool_ = 0, qnode_ = 0;
    std::vector<std::vector<ZV_tdm_slot_range>> ranges_;
};

TEST_F(TdmSerialTest, CreateTakesItsSlotsAndWritesTheLinesRegisters)
{
    ASSERT_TRUE(port_up());
    ZV_device_tdm_hdlc c = hdlc({{8, 15}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &c));
    const ZVI_tdi_port_record &p = record(5);
    EXPECT_EQ(ZVI_TDI_MODE_HDLC, p.protocol_mode);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{4, 8}, {2, 8}, {4, 8}}), map(p));
    EXPECT_EQ(0x9C00u, tdi().tmr(1, 0));
    EXPECT_EQ(0x5C00u, tdi().tmr(1, 1));
    EXPECT_EQ(0x9C01u, tdi().tmr(1, 2));
    EXPECT_EQ(3u, tdi().tmr_writes(1).size()) << "up to the entry flagged last";
    using P = zvi::tdi::Tpsc;
    const ZV_U32 tpsc = reg(5, 0x84);
    EXPECT_EQ(36u, P::priority_timer.get(tpsc)) << "12 x 24 / 8";
    EXPECT_EQ(128u, P::polling_rate.get(tpsc));
    EXPECT_EQ(ZV_U32{p.n_of_flags}, P::n_of_flags.get(tpsc));
    EXPECT_EQ(8u, zvi::tdi::Tcr::base.get(reg(5, 0x80)));
    EXPECT_NE(p.hdlc_rx_pc, p.hdlc_tx_pc) << "the serial arbiter's two entries";
    EXPECT_EQ(1u, dev(5).s.head.flow_mode);
    EXPECT_EQ(1u, dev(5).line);
    ASSERT_NE(nullptr, dev(5).next) << "before the commit a copy of the created record waits in the chain";
    EXPECT_EQ(ZVI_DEV_HDLC, dev(5).next->s.head.type);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DUPLICATE), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &c));
}

TEST_F(TdmSerialTest, BadConfigurationsAndFailedWalksLeaveThePortFree)
{
    ASSERT_TRUE(port_up());
    ZVI_tdi_port_record &p = record(5);
    p.cap45 = 0, p.min_flags = 2; /* a chip whose HDLC flags are not shared */
    struct Case {
        const char *what;
        ZV_U8 n_flags, tx_mode;
        ZV_tdm_slot_range range;
        ZV_U32 code;
    } cases[] = {
        {"one flag", 1, 1, {8, 15}, ZV_ERR_CONFIG},
        {"nine flags", 9, 1, {8, 15}, ZV_ERR_CONFIG},
        {"transmit mode 2", 2, 2, {8, 15}, ZV_ERR_CONFIG},
        {"a range inside an entry", 2, 1, {4, 11}, ZV_ERR_TMR_GT_START},
        {"a range ending inside an entry", 2, 1, {8, 11}, ZV_ERR_LAST_GT_END},
    };
    for (const Case &k : cases) {
        ZV_device_tdm_hdlc c = hdlc({k.range}, k.tx_mode);
        c.n_flags = k.n_flags;
        EXPECT_EQ(ZV_STATUS_OF(k.code), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &c)) << k.what;
        EXPECT_EQ(ZVI_TDI_MODE_NONE, p.protocol_mode) << k.what;
        EXPECT_EQ((std::vector<std::pair<int, int>>{{4, 8}, {4, 8}, {4, 8}}), map(p)) << k.what;
    }
    for (auto [flags, expected] : {std::pair{ZV_U8{2}, 0u}, {ZV_U8{8}, 6u}}) {
        ZV_device_tdm_hdlc c = hdlc({{8, 15}});
        c.n_flags = flags;
        ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &c)) << "a corrected create";
        EXPECT_EQ(expected, p.n_of_flags);
        EXPECT_EQ(1u, p.nof_mode);
        /* Taken apart again by hand for the next value: no commit, no delete yet. */
        ZVI_TdiSlotsFree(&p, handle(5), ZVI_TDI_PROTO_HDLC);
        p.protocol_mode = 0;
        entry(5 + 1271).state = ZVI_DEVICE_STATE_RECORD;
    }
    /* The Frame Relay create's own checks. */
    p.protocol_mode = 0;
    ZV_device_tdm_fr f = fr({{0, 7}});
    f.rx_max_sdu = 16321;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FR_MAX_SDU_TOO_LARGE), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &f));
    f = fr({{0, 7}}, 0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FR_N_DLCI_INVALID), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &f));
    f = fr({{0, 7}});
    f.rx_queue = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FR_RX_QUEUE), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &f));
    f = fr({{0, 7}});
    f.rx_max_sdu = 16320;
    EXPECT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &f));
}

TEST_F(TdmSerialTest, AtmAndHdlcExcludeEachOtherOnALine)
{
    ASSERT_TRUE(port_up());
    record(5).protocol_mode = ZVI_TDI_MODE_ATM; /* the line's TPSC belongs to an ATM device */
    ZV_device_tdm_hdlc c = hdlc({{8, 15}});
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CANNOT_CREATE_HDLC_ON_RESTRICTED_TDM), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &c));
    EXPECT_EQ(ZVI_TDI_MODE_ATM, record(5).protocol_mode);
}

TEST_F(TdmSerialTest, PreallocatedDlciNeedSizesTheSharedTableAtCommit)
{
    ASSERT_TRUE(port_up());
    ZV_device_tdm_fr big = fr({{0, 7}}, 64);
    EXPECT_EQ(ZV_handle{0x68900000u | (5 + 1271)}, ZV_DeviceAlloc(handle(5), 0, ZVI_DEV_FR, &big));
    EXPECT_EQ(ZVI_TDI_MODE_NONE, record(5).protocol_mode) << "a pre-allocation takes no slots";
    ZV_device_tdm_fr c = fr({{0, 7}}, 32);
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_tdi_serial_device &d = dev(5);
    EXPECT_EQ(64u, d.s.lookup_size);
    ASSERT_NE(0u, d.s.lookup_host);
    const ZVI_tdi_serial_device *copy = d.next->next;
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(d.s.lookup_host, copy->s.lookup_host) << "the created device and its saved copy share the table";
    EXPECT_NE(0u, d.s.rgpt);

    ZV_device_tdm_fr m = fr({{0, 7}}, 48);
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TDM_FR_MODIFY_N_DLCI, &m));
    m.n_dlci = 65;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FR_N_DLCI_INVALID), ZV_DeviceModify(device_handle(5), ZV_TDM_FR_MODIFY_N_DLCI, &m));
    d.s.head.channels = 1;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CHANNEL_NOT_DELETED), ZV_DeviceModify(device_handle(5), ZV_TDM_FR_MODIFY_CRC_TYPE, &m));
    d.s.head.channels = 0;
    m.lookup_mode = ZVI_FR_LOOKUP_HASH;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_DeviceModify(device_handle(5), ZV_TDM_FR_MODIFY_LOOKUP_MODE, &m))
        << "hash lookup needs a pre-allocated hash-mode record";
}

TEST_F(TdmSerialTest, EnableAndDisableSwitchTheLinesTcrBits)
{
    ASSERT_TRUE(port_up());
    ASSERT_TRUE(make_port(6));
    ZV_device_tdm_hdlc h = hdlc({{0, 23}});
    ZV_device_tdm_fr f = fr({{0, 23}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &h));
    ASSERT_EQ(device_handle(6), ZV_DeviceCreate(handle(6), 0, ZVI_DEV_FR, &f));
    ASSERT_TRUE(commit()) << std::hex << status();
    using T = zvi::tdi::Tcr;
    const ZV_U32 before = reg(5, 0x80);

    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED), ZV_DeviceEnable(device_handle(5), 2));
    EXPECT_EQ(0u, record(5).entx_hdlc) << "a failed enable switches nothing on, in the record either";
    EXPECT_EQ(before, reg(5, 0x80));

    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(device_handle(6), 0)) << "Frame Relay receives without a receive channel";
    EXPECT_EQ(1u, T::enrx_hdlc.get(reg(6, 0x80)));
    EXPECT_EQ(0u, T::entx_hdlc.get(reg(6, 0x80)));
    EXPECT_NE(0u, reg(6, 0x94)) << "the status paths are written with the enable";
    EXPECT_EQ(ZV_U32{record(6).hdlc_rx_pc}, zvi::tdi::Sicr2::hdlc_rx_pc.get(reg(6, 0x8C)));
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(device_handle(6), 1));
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(device_handle(6), 0));
    EXPECT_EQ(0u, T::enrx_hdlc.get(reg(6, 0x80)));
    EXPECT_EQ(1u, T::entx_hdlc.get(reg(6, 0x80))) << "direction 0 leaves the transmit enable";

    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceDelete(device_handle(6)));
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(device_handle(6), 2));
    const std::uint16_t hw = tdi().tmr(2, 0);
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(6)));
    EXPECT_EQ(ZVI_TDI_MODE_NONE, record(6).protocol_mode);
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, record(6).tmr[0].protocol);
    EXPECT_EQ(hw, tdi().tmr(2, 0)) << "the delete writes no register";
    EXPECT_EQ(0u, record(6).hdlc_rx_pc);
}

TEST_F(TdmSerialTest, StatisticsWidenTheLineCounters)
{
    ASSERT_TRUE(port_up());
    ZV_device_tdm_hdlc h = hdlc({{0, 7}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &h));
    ASSERT_TRUE(commit()) << std::hex << status();
    const uintptr_t line = tables().hdlc_stats.host + 64 * 1;
    ASSERT_NE(0u, tables().hdlc_stats.host);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_STATISTICS), ZV_DeviceStatistics(device_handle(5), nullptr));

    ZV_stats_tdi_hdlc s{};
    zvl_be_store16(line + 2, 0xFFF0);    /* counter 3: 16 bits */
    zvl_be_store32(line + 40, 0xFFFFFFF0u); /* counter 1: 32 bits */
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(device_handle(5), &s));
    EXPECT_EQ(0xFFF0u, s.counter[2][1]);
    zvl_be_store16(line + 2, 0x0010);
    zvl_be_store32(line + 40, 0x10);
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(device_handle(5), &s));
    EXPECT_EQ(0u, s.counter[2][0]);
    EXPECT_EQ(0xFFF0u + 0x20u, s.counter[2][1]) << "one wrap of the 16-bit counter";
    EXPECT_EQ(1u, s.counter[0][0]) << "a carry into the high half";
    EXPECT_EQ(0x10u, s.counter[0][1]);
}

TEST_F(TdmSerialTest, OptionOneFrameRelayLinesZeroToFourGetARingFifo)
{
    ASSERT_TRUE(port_up(4));
    ASSERT_TRUE(make_port(9));
    ZV_device_tdm_fr f = fr({{0, 7}});
    f.opmode = 1;
    ASSERT_EQ(device_handle(4), ZV_DeviceCreate(handle(4), 0, ZVI_DEV_FR, &f));
    ASSERT_EQ(device_handle(9), ZV_DeviceCreate(handle(9), 0, ZVI_DEV_FR, &f));
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 0);
    const auto busy = [&](ZV_U32 fifo) { return ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), bus, fifo) != 0; };
    std::vector<bool> before;
    for (ZV_U32 fifo = 56; fifo <= 61; fifo++)
        before.push_back(busy(fifo));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_TRUE(busy(56)) << "TDI 0";
    for (ZV_U32 fifo = 57; fifo <= 61; fifo++)
        EXPECT_EQ(before[fifo - 56], busy(fifo)) << "FIFO " << fifo << ": TDIs 1-4 have no device, TDI 5 gets none";
}

} // namespace
