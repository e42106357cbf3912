// Frame Relay devices of UPI ports: the create's refusals in their order,
// the lookup at the commit, modify and the statistics of POS devices.
#include <gtest/gtest.h>

#include <array>

#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "upi_devices/upi_pkt_fixture.h"
#include "zvl_access.h"

namespace {

class UpiFr : public UpiPktTest {
protected:
    ZVI_serial_group &serial_group(ZV_U32 g) { return zvi::find<zvi::slot::PacketGlobal>(0)->serial[g]; }
};

/* Each configuration fault, the earlier ones corrected one by one: the
   refusals come in their order and none takes the slot. */
TEST_F(UpiFr, CreateRefusalsInTheirOrder)
{
    ASSERT_TRUE(fr_port());
    ZV_device_upi_fr c = fr_;
    c.operation_mode = 1;
    c.header_type = 2;
    c.n_dlci = 0;
    c.rx_max_sdu = ZV_UPI_FR_MAX_SDU + 1;
    c.rx_queue = 0x12345678;
    struct Step {
        ZV_U32 code;
        void (*correct)(ZV_device_upi_fr &, ZV_handle);
    };
    const Step steps[] = {
        {ZV_ERR_FRCH_OPMODE_INVALID, [](ZV_device_upi_fr &f, ZV_handle) { f.operation_mode = 0; }},
        {ZV_ERR_FRCH_HEADER_TYPE_INVALID, [](ZV_device_upi_fr &f, ZV_handle) { f.header_type = 1; }},
        {ZV_ERR_FR_N_DLCI_INVALID, [](ZV_device_upi_fr &f, ZV_handle) { f.lookup_mode = 3; }},
        {ZV_ERR_BAD_LOOKUP_MODE, [](ZV_device_upi_fr &f, ZV_handle) { f.lookup_mode = 2; }},
        {ZV_ERR_FR_MAX_SDU_TOO_LARGE, [](ZV_device_upi_fr &f, ZV_handle) { f.rx_max_sdu = ZV_UPI_FR_MAX_SDU; }},
        {ZV_ERR_FR_RX_QUEUE, [](ZV_device_upi_fr &f, ZV_handle node) { f.rx_queue = node; }},
    };
    for (const Step &k : steps) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(k.code), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_FR, &c)) << k.code;
        EXPECT_EQ(nullptr, slot(0, 1).object) << k.code;
        k.correct(c, iw_node_);
    }
    ASSERT_EQ(device_handle(0, 1), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_FR, &c));
    const ZVI_serial_device &s = find_device(0, 1)->serial;
    EXPECT_EQ(ZVI_FR_LOOKUP_SINGLE, s.lookup_mode);
    EXPECT_EQ(0u, s.lookup_size);
    EXPECT_EQ(1u, s.header_type);
    EXPECT_EQ(1u, s.head.flow_mode) << "Frame Relay devices are multi-flow";
    EXPECT_EQ(iw_node_, s.rx_qnode);
}

/* A port's mode says which packet devices its group carries: a POS port
   (mode 1) carries HDLC only and gets no Frame Relay tables, so a Frame
   Relay device on it is refused at its create, before anything is taken,
   and the commit of the chip goes through; the Frame Relay port beside it
   takes the same configuration. */
TEST_F(UpiFr, AFrameRelayDeviceOnAPortWithoutFrameRelayIsRefusedAtItsCreate)
{
    ASSERT_TRUE(fr_port());
    ZV_port_upi pos = config(1, kMulti, kMulti);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &pos));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_UPI_PORT_CONFIG_AND_DEVICE_INCOMPATIBLE), ZV_DeviceCreate(handle(1), 0, ZVI_DEV_FR, &fr_));
    }
    EXPECT_EQ(0u, slot(1, 0).state);
    EXPECT_EQ(nullptr, slot(1, 0).object);
    EXPECT_EQ(device_handle(1, 0), ZV_DeviceCreate(handle(1), 0, ZVI_DEV_HDLC, &pos_)) << "HDLC is the port's";
    EXPECT_EQ(device_handle(0, 0), ZV_DeviceCreate(handle(0), 0, ZVI_DEV_FR, &fr_));
    EXPECT_TRUE(commit()) << std::hex << status();
}

TEST_F(UpiFr, CommitLaysOutTheLookupAndModifyShrinksIt)
{
    ASSERT_TRUE(fr_port());
    ASSERT_EQ(device_handle(0, 0), ZV_DeviceCreate(handle(0), 0, ZVI_DEV_FR, &fr_));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_upi_pkt_device &d = *find_device(0, 0);
    ZVI_serial_device &s = d.serial;
    ASSERT_NE(0u, s.lookup_bus);
    ASSERT_NE(0u, s.lookup_host);
    EXPECT_NE(0u, s.rgpt) << "the device's receive table entry";
    for (ZV_U32 i = 0; i < 32; i++)
        ASSERT_EQ(0u, zvl_be_load16(s.lookup_host + 2 * i)) << i;

    /* After the commit a hash-mode device needs the port's hash. */
    ZV_device_upi_fr hash = fr_;
    hash.lookup_mode = ZVI_FR_LOOKUP_HASH;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_BAD_LOOKUP_MODE), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_FR, &hash));
    }

    const ZV_handle h = device_handle(0, 0);
    ZV_device_upi_fr m = fr_;
    struct Case {
        const char *what;
        ZV_U32 mask;
        void (*set)(ZV_device_upi_fr &);
        ZV_U32 code;
    };
    const Case refused[] = {
        {"a larger table", ZV_UPI_FR_MOD_N_DLCI, [](ZV_device_upi_fr &f) { f.n_dlci = 33; }, ZV_ERR_FR_N_DLCI_INVALID},
        {"no table", ZV_UPI_FR_MOD_N_DLCI, [](ZV_device_upi_fr &f) { f.n_dlci = 0; }, ZV_ERR_FR_N_DLCI_INVALID},
        {"direct to hash", ZV_UPI_FR_MOD_LOOKUP_MODE, [](ZV_device_upi_fr &f) { f.lookup_mode = 1; },
         ZV_ERR_BAD_LOOKUP_MODE},
        {"mode 3", ZV_UPI_FR_MOD_LOOKUP_MODE, [](ZV_device_upi_fr &f) { f.lookup_mode = 3; }, ZV_ERR_BAD_LOOKUP_MODE},
        {"CRC type 2", ZV_UPI_FR_MOD_CRC_TYPE, [](ZV_device_upi_fr &f) { f.crc_type = 2; }, ZV_ERR_FR_CRCTYPE},
        {"operation mode", ZV_UPI_FR_MOD_OPERATION_MODE, [](ZV_device_upi_fr &f) { f.operation_mode = 1; },
         ZV_ERR_FRCH_OPMODE_INVALID},
    };
    for (const Case &k : refused) {
        ZV_device_upi_fr f = fr_;
        k.set(f);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(k.code), ZV_DeviceModify(h, k.mask, &f)) << k.what;
    }
    EXPECT_EQ(32u, s.lookup_size);
    EXPECT_EQ(0u, s.lookup_mode);

    /* The same size zeroes the table; a smaller one is taken. */
    zvl_be_store16(s.lookup_host + 6, 0xBEEF);
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_UPI_FR_MOD_N_DLCI, &m));
    EXPECT_EQ(0u, zvl_be_load16(s.lookup_host + 6));
    m.n_dlci = 8;
    m.dlci_base = 100;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_UPI_FR_MOD_N_DLCI | ZV_UPI_FR_MOD_DLCI_BASE, &m));
    EXPECT_EQ(8u, s.lookup_size);
    EXPECT_EQ(100u, s.lookup_base);

    /* A CRC change with channels on the device. */
    s.head.channels = 1;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_DELETED), ZV_DeviceModify(h, ZV_UPI_FR_MOD_CRC_TYPE, &m));
    }
    s.head.channels = 0;
    /* On an enabled device only the bits below 0x10000. */
    slot(0, 0).state |= ZVI_DEVICE_STATE_ENABLED;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceModify(h, ZV_UPI_FR_MOD_RX_STATISTICS, &m));
    }
    m.tx_statistics = 0;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_UPI_FR_MOD_TX_STATISTICS, &m));
    EXPECT_EQ(0u, s.tx_stats);
    slot(0, 0).state &= ~ZVI_DEVICE_STATE_ENABLED;
    /* Direct to none: the table goes; none takes no base. */
    m.lookup_mode = ZVI_FR_LOOKUP_SINGLE;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_UPI_FR_MOD_LOOKUP_MODE, &m));
    EXPECT_EQ(0u, s.lookup_bus);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED), ZV_DeviceModify(h, ZV_UPI_FR_MOD_DLCI_BASE, &m));
    }
}

/* A modify of a field the device's RGPT entry carries, after the commit,
   rewrites the entry: the field takes the new value, back and forth, and no
   other word of the entry moves. Mode word (0x0A): bit 11 header type, bit
   10 receive statistics, bits 7-0 maximum SDU / 64; bits 15-12 of 0x16 the
   FR option. */
TEST_F(UpiFr, ModifyThenRgptHoldsOnlyTheNewField)
{
    ASSERT_TRUE(fr_port());
    ASSERT_EQ(device_handle(0, 0), ZV_DeviceCreate(handle(0), 0, ZVI_DEV_FR, &fr_));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_serial_device &s = find_device(0, 0)->serial;
    ASSERT_NE(0u, s.rgpt);
    const auto entry = [&] {
        std::array<ZV_U16, 16> e{};
        for (ZV_U32 i = 0; i < 16; i++)
            e[i] = static_cast<ZV_U16>(zvl_be_load16(s.rgpt + 2 * i));
        return e;
    };
    const auto first = entry();
    ASSERT_EQ(0x8000u | 0x200u | 0x400u | 1024u / 64, first[5]) << std::hex << first[5];
    struct Step {
        const char *what;
        ZV_U32 mask;
        void (*set)(ZV_device_upi_fr &);
        ZV_U32 half;  /* the halfword that changes */
        ZV_U16 value; /* and its value after */
    } steps[] = {
        {"receive statistics off", ZV_UPI_FR_MOD_RX_STATISTICS, [](ZV_device_upi_fr &f) { f.rx_statistics = 0; }, 5,
         0x8200u | 16u},
        {"receive statistics on", ZV_UPI_FR_MOD_RX_STATISTICS, [](ZV_device_upi_fr &f) { f.rx_statistics = 1; }, 5,
         0x8600u | 16u},
        {"header type 1", ZV_UPI_FR_MOD_HEADER_TYPE, [](ZV_device_upi_fr &f) { f.header_type = 1; }, 5,
         0x8E00u | 16u},
        {"header type 0", ZV_UPI_FR_MOD_HEADER_TYPE, [](ZV_device_upi_fr &f) { f.header_type = 0; }, 5,
         0x8600u | 16u},
        {"maximum SDU 640", ZV_UPI_FR_MOD_RX_MAX_SDU, [](ZV_device_upi_fr &f) { f.rx_max_sdu = 640; }, 5,
         0x8600u | 10u},
        {"maximum SDU 1024", ZV_UPI_FR_MOD_RX_MAX_SDU, [](ZV_device_upi_fr &f) { f.rx_max_sdu = 1024; }, 5,
         0x8600u | 16u},
        {"FR option 5", ZV_UPI_FR_MOD_FR_OPTION, [](ZV_device_upi_fr &f) { f.fr_option = 5; }, 11,
         static_cast<ZV_U16>(5u << 12 | (first[11] & 0x0FFFu))},
        {"FR option 0", ZV_UPI_FR_MOD_FR_OPTION, [](ZV_device_upi_fr &f) { f.fr_option = 0; }, 11, first[11]},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        ZV_device_upi_fr m = fr_;
        st.set(m);
        const auto before = entry();
        ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 0), st.mask, &m));
        const auto after = entry();
        for (ZV_U32 i = 0; i < 16; i++) {
            if (i == st.half) {
                EXPECT_EQ(st.value, after[i]) << std::hex << after[i];
            } else if (i < 6 || (i >= 10 && i < 13)) { /* the words the entry's writer owns */
                EXPECT_EQ(before[i], after[i]) << "halfword " << i;
            }
        }
    }
    EXPECT_EQ(first, entry()) << "back where it started";
}

/* The chip's counters are added to the caller's totals with 16- and 32-bit
   widening, only the rows whose flag is set; a reset clears the chip's. */
TEST_F(UpiFr, StatisticsWidenTheChipCounters)
{
    ASSERT_TRUE(fr_port());
    ASSERT_EQ(device_handle(0, 0), ZV_DeviceCreate(handle(0), 0, ZVI_DEV_FR, &fr_));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle h = device_handle(0, 0);
    const uintptr_t rx = serial_group(5).fr_rx_stats.host, tx = serial_group(5).fr_tx_stats.host;
    ASSERT_TRUE(rx && tx);
    zvl_be_store32(rx + 0, 5);       /* counter 1 */
    zvl_be_store16(rx + 24, 0x0003); /* counter 7 */
    zvl_be_store32(rx + 36, 0xABCD); /* the status word */
    zvl_be_store16(tx + 26, 9);      /* transmit counter 7 */
    ZV_stats_pos_fr st{};
    st.rx_count[0][0] = 0, st.rx_count[0][1] = 0xFFFFFFF0; /* a 32-bit counter wrapped since */
    st.rx_count[6][1] = 0xFFF0;                            /* a 16-bit one too */
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(h, &st));
    EXPECT_EQ(1u, st.rx_count[0][0]);
    EXPECT_EQ(5u, st.rx_count[0][1]);
    EXPECT_EQ(0x10003u, st.rx_count[6][1]);
    EXPECT_EQ(0xABCDu, st.rx_status_word);
    EXPECT_EQ(9u, st.tx_count[6][1]);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_DeviceStatistics(h, nullptr));
    }
    /* Reset: the record (when given; the public call asks for one) and the chip's entries. */
    ASSERT_EQ(ZV_OK, ZVI_UpiFrStatisticsReset(h, nullptr));
    EXPECT_EQ(0u, zvl_be_load32(rx + 0));
    EXPECT_EQ(0u, zvl_be_load16(tx + 26));
    ASSERT_EQ(ZV_OK, ZV_DeviceStatisticsReset(h, &st));
    EXPECT_EQ(0u, st.rx_count[6][1]);
}

class UpiHdlcStats : public UpiPktTest {};

TEST_F(UpiHdlcStats, FlagsChooseTheRowsAndABondingLinkHasNone)
{
    ASSERT_TRUE(pos_port());
    ASSERT_EQ(device_handle(0, 1), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_HDLC, &pos_));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle h = device_handle(0, 1);
    ZVI_upi_pkt_device &d = *find_device(0, 1);
    const uintptr_t e = zvi::find<zvi::slot::PacketGlobal>(0)->serial[5].hdlc_stats.host + ZVI_HDLC_STATS_BYTES * 1;
    zvl_be_store16(e + 2, 4);    /* rx_err_crc */
    zvl_be_store32(e + 40, 10);  /* rx_frames */
    zvl_be_store32(e + 56, 12);  /* tx_frames */
    ZV_stats_upi_hdlc st{};
    st.rx_err_phy[1] = 77; /* fed by no chip counter */
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(h, &st));
    EXPECT_EQ(4u, st.rx_err_crc[1]);
    EXPECT_EQ(10u, st.rx_frames[1]);
    EXPECT_EQ(12u, st.tx_frames[1]);
    EXPECT_EQ(77u, st.rx_err_phy[1]);
    /* Both flags 0: the chip's rows are not read. */
    d.serial.rx_stats = d.serial.tx_stats = 0;
    ZV_stats_upi_hdlc none{};
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(h, &none));
    EXPECT_EQ(0u, none.rx_frames[1] | none.tx_frames[1] | none.rx_err_crc[1]);
    d.serial.rx_stats = d.serial.tx_stats = 1;
    /* A reset without a record clears the PHY's entry. */
    ASSERT_EQ(ZV_OK, ZVI_UpiHdlcStatisticsReset(h, nullptr));
    EXPECT_EQ(0u, zvl_be_load32(e + 40));
    /* A bonding link's counters are its installer's. */
    d.serial.hdlc.bonding_link = 1;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceStatistics(h, &st));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceStatisticsReset(h, &st));
    d.serial.hdlc.bonding_link = 0;
}

} // namespace
