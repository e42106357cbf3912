// HDLC and Frame Relay devices of TDM lines through the public calls: the
// create's slots, registers and rules, a failed create's clean state, the
// pre-allocated chain and the shared DLCI table at commit, enable and
// disable on the TCR, delete, the line statistics and the ring FIFOs.
#include "core/features/zvi_dps.h"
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

/* A refused create leaves the line as it was: the port record, the slot's
   entry and its records (none on port 5, port 6's pre-allocated Frame Relay
   record), so the commit that follows succeeds and a corrected create works,
   before the commit and after it. */
TEST_F(TdmSerialTest, BadConfigurationsAndFailedWalksLeaveThePortFree)
{
    ASSERT_TRUE(port_up());
    ASSERT_TRUE(make_port(6));
    ZVI_tdi_port_record &p = record(5);
    p.cap45 = 0, p.min_flags = 2; /* a chip whose HDLC flags are not shared */
    ZV_device_tdm_fr pre = fr({{0, 7}}, 64);
    ASSERT_EQ(ZV_handle{0x68900000u | (6 + 1271)}, ZV_DeviceAlloc(handle(6), 0, ZVI_DEV_FR, &pre));
    ZVI_registry_resource_entry &held = entry(6 + 1271);
    const void *const held_record = held.object;
    const ZV_U32 held_state = held.state;
    const ZVI_tdi_serial_device *const held_chain = dev(6).next;
    const auto untouched = [&](const char *what) {
        EXPECT_EQ(ZVI_TDI_MODE_NONE, record(5).protocol_mode) << what;
        EXPECT_EQ(ZVI_TDI_MODE_NONE, record(6).protocol_mode) << what;
        EXPECT_EQ((std::vector<std::pair<int, int>>{{4, 8}, {4, 8}, {4, 8}}), map(record(5))) << what;
        EXPECT_EQ((std::vector<std::pair<int, int>>{{4, 8}, {4, 8}, {4, 8}}), map(record(6))) << what;
        EXPECT_EQ(nullptr, entry(5 + 1271).object) << what;
        EXPECT_EQ(0u, entry(5 + 1271).state) << what;
        EXPECT_EQ(held_record, held.object) << what;
        EXPECT_EQ(held_state, held.state) << what;
        EXPECT_EQ(1u, dev(6).placeholder) << what;
        EXPECT_EQ(held_chain, dev(6).next) << what;
        EXPECT_EQ(nullptr, dev(6).next->next) << what << ": no copy of a refused device";
    };

    struct HdlcCase {
        const char *what;
        ZV_U8 n_flags, tx_mode;
        ZV_tdm_slot_range range;
        ZV_U32 code;
    } const hdlc_cases[] = {
        {"one flag", 1, 1, {8, 15}, ZV_ERR_CONFIG},
        {"nine flags", 9, 1, {8, 15}, ZV_ERR_CONFIG},
        {"transmit mode 2", 2, 2, {8, 15}, ZV_ERR_CONFIG},
        {"a range inside an entry", 2, 1, {4, 11}, ZV_ERR_TMR_GT_START},
        {"a range ending inside an entry", 2, 1, {8, 11}, ZV_ERR_LAST_GT_END},
    };
    for (const HdlcCase &k : hdlc_cases) {
        ZV_device_tdm_hdlc c = hdlc({k.range}, k.tx_mode);
        c.n_flags = k.n_flags;
        EXPECT_EQ(ZV_STATUS_OF(k.code), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &c)) << k.what;
        untouched(k.what);
    }
    struct FrCase {
        const char *what;
        ZV_U32 port;
        void (*edit)(ZV_device_tdm_fr &);
        ZV_U32 code;
    } const fr_cases[] = {
        {"a range inside an entry", 5, [](ZV_device_tdm_fr &c) { c.ranges[0] = {4, 11}; }, ZV_ERR_TMR_GT_START},
        {"a range inside an entry, over a pre-allocated record", 6,
         [](ZV_device_tdm_fr &c) { c.ranges[0] = {4, 11}; }, ZV_ERR_TMR_GT_START},
        {"receive max SDU 16321", 5, [](ZV_device_tdm_fr &c) { c.rx_max_sdu = 16321; }, ZV_ERR_FR_MAX_SDU_TOO_LARGE},
        {"table lookup of no DLCIs", 6, [](ZV_device_tdm_fr &c) { c.n_dlci = 0; }, ZV_ERR_FR_N_DLCI_INVALID},
        {"no receive queue", 5, [](ZV_device_tdm_fr &c) { c.rx_queue = 0; }, ZV_ERR_FR_RX_QUEUE},
        {"channel operation mode 1", 6, [](ZV_device_tdm_fr &c) { c.ch_opmode = 1; }, ZV_ERR_FRCH_OPMODE_INVALID},
        {"CRC type 2", 5, [](ZV_device_tdm_fr &c) { c.crc_type = 2; }, ZV_ERR_FR_CRCTYPE},
    };
    for (const FrCase &k : fr_cases) {
        ZV_device_tdm_fr c = fr({{0, 7}});
        k.edit(c);
        EXPECT_EQ(ZV_STATUS_OF(k.code), ZV_DeviceCreate(handle(k.port), 0, ZVI_DEV_FR, &c)) << k.what;
        untouched(k.what);
    }
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(64u, dev(6).next->s.lookup_size) << "the pre-allocated record's table";

    /* After the commit: a corrected create, by its number of flags (port 5 has
       no packet TPT entry: transmit mode 0), and a refused one between them. */
    for (auto [flags, expected] : {std::pair{ZV_U8{2}, 0u}, {ZV_U8{8}, 6u}}) {
        ZV_device_tdm_hdlc c = hdlc({{8, 15}}, 0);
        c.n_flags = flags;
        ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &c)) << "a corrected create";
        EXPECT_EQ(expected, p.n_of_flags);
        EXPECT_EQ(1u, p.nof_mode);
        ASSERT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(5)));
        const ZV_U32 state = entry(5 + 1271).state;
        ZV_device_tdm_hdlc bad = hdlc({{4, 11}}, 0);
        bad.max_sdu = 999;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TMR_GT_START), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &bad));
        EXPECT_EQ(ZVI_TDI_MODE_NONE, p.protocol_mode);
        EXPECT_EQ(state, entry(5 + 1271).state);
        EXPECT_EQ(1536u, dev(5).s.tx_max_sdu) << "the deleted device's record as it was";
    }
    ZV_device_tdm_fr f = fr({{0, 7}}, 32);
    f.rx_max_sdu = 16320;
    ASSERT_EQ(device_handle(6), ZV_DeviceCreate(handle(6), 0, ZVI_DEV_FR, &f)) << "on the pre-allocated table";
    EXPECT_EQ(64u, dev(6).s.lookup_size);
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

/* A device that looks its DLCIs up by hash has the lines' packet group set
   up its DLCI hash, which the commit hands to the device. */
TEST_F(TdmSerialTest, HashLookupTakesTheGroupsDlciHash)
{
    ASSERT_TRUE(port_up());
    ZV_device_tdm_fr c = fr({{0, 7}}, 32);
    c.lookup_mode = ZVI_FR_LOOKUP_HASH;
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_pg_table &hash = tables().dlci_hash;
    ASSERT_NE(0u, hash.host);
    ASSERT_NE(0u, hash.entries);
    EXPECT_EQ(hash.bus, dev(5).s.lookup_bus);
    EXPECT_EQ(hash.host, dev(5).s.lookup_host);
    EXPECT_EQ(hash.entries, dev(5).s.lookup_size);
}

/* A pre-allocated hash-mode record sets the hash up too: a device created
   with a table switches to hash lookup after the commit. */
TEST_F(TdmSerialTest, PreallocatedHashRecordLetsAModifySwitchToHash)
{
    ASSERT_TRUE(port_up());
    ZV_device_tdm_fr hashed = fr({{0, 7}}, 32);
    hashed.lookup_mode = ZVI_FR_LOOKUP_HASH;
    ASSERT_EQ(ZV_handle{0x68900000u | (5 + 1271)}, ZV_DeviceAlloc(handle(5), 0, ZVI_DEV_FR, &hashed));
    ZV_device_tdm_fr c = fr({{0, 7}}, 32);
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_NE(0u, tables().dlci_hash.host);
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TDM_FR_MODIFY_LOOKUP_MODE, &hashed));
    EXPECT_EQ(ZVI_FR_LOOKUP_HASH, dev(5).s.lookup_mode);
    EXPECT_EQ(tables().dlci_hash.host, dev(5).s.lookup_host);
    EXPECT_EQ(tables().dlci_hash.entries, dev(5).s.lookup_size);
}

/* The receive max SDU of a modify (multiples of 64, as the receive
   parameters take them): any value with firmware feature 58; without it at
   most the receive queue's buffer size (1,024 here) unless the firmware has
   feature 149. */
TEST_F(TdmSerialTest, ModifiedReceiveSduFitsTheQueuesBuffers)
{
    ASSERT_TRUE(port_up());
    ZV_device_tdm_fr c = fr({{0, 7}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    const auto feature = [](ZV_U32 f, bool on) {
        auto cc = zvi::ChipContext::of(0);
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = cc.find<zvi::slot::Zelhive>(g); r && r->feature_bitmap)
                r->feature_bitmap[f / 32] = on ? r->feature_bitmap[f / 32] | (1u << (f % 32))
                                               : r->feature_bitmap[f / 32] & ~(1u << (f % 32));
    };
    struct Case {
        bool f58, f149;
        ZV_U16 sdu;
        ZV_U32 code;
    } const cases[] = {
        {false, false, 1024, 0},
        {false, false, 1088, ZV_ERR_FR_MAX_SDU_TOO_LARGE},
        {false, true, 4096, 0},
        {true, false, 19968, 0},
    };
    for (const Case &k : cases) {
        feature(58, k.f58);
        feature(149, k.f149);
        ZV_device_tdm_fr m = c;
        m.rx_max_sdu = k.sdu;
        const ZV_U16 before = dev(5).s.rx_max_sdu;
        const ZV_status s = ZV_DeviceModify(device_handle(5), ZV_TDM_FR_MODIFY_RX_MAX_SDU, &m);
        EXPECT_EQ(k.code ? ZV_STATUS_OF(k.code) : ZV_status{ZV_OK}, s) << k.sdu;
        EXPECT_EQ(k.code ? before : k.sdu, dev(5).s.rx_max_sdu) << k.sdu;
    }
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

/* Switched to hash lookup after the commit and back to table lookup, a
   Frame Relay device looks its DLCIs up in its own table again: the shared
   hash of the TDM lines keeps the entries of the other hash-mode devices. */
TEST_F(TdmSerialTest, BackToTableLookupTakesTheDevicesOwnTableAgain)
{
    ASSERT_TRUE(port_up());
    ZV_device_tdm_fr hashed = fr({{0, 7}}, 32);
    hashed.lookup_mode = ZVI_FR_LOOKUP_HASH;
    ASSERT_EQ(ZV_handle{0x68900000u | (5 + 1271)}, ZV_DeviceAlloc(handle(5), 0, ZVI_DEV_FR, &hashed));
    ZV_device_tdm_fr c = fr({{0, 7}}, 32);
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    const uintptr_t own = dev(5).s.lookup_host;
    const ZVI_pg_table hash = tables().dlci_hash;
    ASSERT_NE(0u, own);
    ASSERT_NE(0u, hash.host);
    ASSERT_NE(own, hash.host);
    /* an entry another hash-mode device of the lines owns */
    zvl_be_store16(hash.host, 0x1234);

    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TDM_FR_MODIFY_LOOKUP_MODE, &hashed));
    ASSERT_EQ(hash.host, dev(5).s.lookup_host);
    zvl_be_store16(own, 0x0011); /* a stale DLCI of the device's own table */
    ZV_device_tdm_fr back = fr({{0, 7}}, 24);
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TDM_FR_MODIFY_LOOKUP_MODE, &back));
    EXPECT_EQ(ZVI_FR_LOOKUP_DIRECT, dev(5).s.lookup_mode);
    EXPECT_EQ(own, dev(5).s.lookup_host) << "its own table";
    EXPECT_EQ(32u, dev(5).s.lookup_size);
    EXPECT_EQ(24u, dev(5).n_dlci);
    EXPECT_EQ(0u, zvl_be_load16(own)) << "the implied DLCI-count step clears the device's own table";
    EXPECT_EQ(0x1234u, zvl_be_load16(hash.host)) << "the shared hash is not the device's to clear";
}

/* A device created in hash mode has no table of its own: going to table
   lookup after the commit is refused with nothing changed. */
TEST_F(TdmSerialTest, TableLookupWithoutAnOwnTableIsRefused)
{
    ASSERT_TRUE(port_up());
    ZV_device_tdm_fr c = fr({{0, 7}}, 32);
    c.lookup_mode = ZVI_FR_LOOKUP_HASH;
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_FR, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_pg_table hash = tables().dlci_hash;
    zvl_be_store16(hash.host, 0x1234);
    ZV_device_tdm_fr back = fr({{0, 7}}, 32);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_DeviceModify(device_handle(5), ZV_TDM_FR_MODIFY_LOOKUP_MODE, &back));
    EXPECT_EQ(ZVI_FR_LOOKUP_HASH, dev(5).s.lookup_mode);
    EXPECT_EQ(hash.host, dev(5).s.lookup_host);
    EXPECT_EQ(0x1234u, zvl_be_load16(hash.host));
}

/* A new transmit mode is written into the line's global transmit entry,
   which the system commit lays out: before the commit the modify is
   refused, and stores nothing, not even the bits before it in the mask; the
   commit then goes through with the created mode, and after it the same
   modify applies. */
TEST_F(TdmSerialTest, ATransmitModeModifyWaitsForTheCommit)
{
    ASSERT_TRUE(port_up());
    ZV_device_tdm_hdlc h = hdlc({{0, 7}}, 1);
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &h));
    const ZV_U32 flags_before = record(5).n_of_flags;
    ZV_device_tdm_hdlc m = h;
    m.tx_mode = 0;
    m.n_flags = 4;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE),
                  ZV_DeviceModify(device_handle(5), ZV_TDM_HDLC_MODIFY_TX_MODE, &m));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE),
                  ZV_DeviceModify(device_handle(5), ZV_TDM_HDLC_MODIFY_N_FLAGS | ZV_TDM_HDLC_MODIFY_TX_MODE, &m));
    }
    EXPECT_EQ(1u, dev(5).s.head.flow_mode);
    EXPECT_EQ(flags_before, record(5).n_of_flags);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TDM_HDLC_MODIFY_TX_MODE, &m));
    EXPECT_EQ(0u, dev(5).s.head.flow_mode);
}

/* In transmit mode 0 the transmit bit is bit 3 of the halfword at 48 of the
   line's own entry of the group's global transmit parameters: the device of
   line 1 (port 5) leaves line 0's (port 4) as it was, back and forth. */
TEST_F(TdmSerialTest, TransmitBitOfASingleFlowDeviceIsItsOwnLines)
{
    ASSERT_TRUE(port_up(4));
    ASSERT_TRUE(make_port(5));
    ZV_device_tdm_hdlc h = hdlc({{0, 7}}, 0);
    ASSERT_EQ(device_handle(4), ZV_DeviceCreate(handle(4), 0, ZVI_DEV_HDLC, &h));
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_HDLC, &h));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[kTdmGroup];
    ASSERT_NE(0u, g.gtcpt_pkt);
    ASSERT_GE(g.gtcpt_pkt_entries, 2u);
    const uintptr_t line0 = g.gtcpt_pkt + 48, line1 = g.gtcpt_pkt + 64 + 48;
    const ZV_U16 before0 = zvl_be_load16(line0), before1 = zvl_be_load16(line1);
    for (ZV_U8 bit : {1, 0, 1}) {
        SCOPED_TRACE(int{bit});
        h.tx_bit = bit;
        ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TDM_HDLC_MODIFY_TX_BIT, &h));
        EXPECT_EQ((before1 & ~0x8u) | ZV_U32{bit} << 3, zvl_be_load16(line1));
        EXPECT_EQ(before0, zvl_be_load16(line0));
    }
}

} // namespace
