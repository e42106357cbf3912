// The ZMUX interface: its device-number pools, the port create's limits and
// the one interface of a chip, the commit's lookup table, the lookup entries
// of its ATM devices through create, enable, disable, modify and delete, and
// the interface's statistics.
#include <gtest/gtest.h>

#include "zdrv_upi_devices.h"

#include "core/memory/zvi_memory.h"
#include "support/error_capture.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_system.h"

namespace {

class UpiZmux : public UpiAtmTest {
protected:
    /* Port `port` in mode 8 (lookup mode 1) with room for `atm` ATM and
       `packets` packet devices, on firmware without `missing`. */
    bool zmux_port(ZV_U32 port, ZV_U16 atm, ZV_U16 packets, const std::vector<unsigned> &missing = {})
    {
        if (!atm_up(missing))
            return false;
        if (ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, port, 1) != ZV_OK)
            return false;
        atm_limits_.limit[8] = atm;
        pkt_limits_.max_phys = packets;
        atm_.lookup_mode = 1;
        ZV_port_upi c = config(8, 0, ZV_UPI_PARITY);
        return ZV_PortCreate(0, port, &c) == handle(port);
    }
    static ZV_U32 line(ZV_U32 device, ZV_U32 phy) { return device << 11 | phy; }
    static uintptr_t entry_of(ZV_U32 device, ZV_U32 phy)
    {
        uintptr_t e = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmuxPortLookupEntryGet(0, phy, device, &e));
        return e;
    }
    ZV_device_zmux_atm zmux_cfg_{1000, 1000000, 0, 0, 0, nullptr, 1, nullptr, 0, 0, 0, 255, 0, 0};
};

TEST(UpiZmuxPool, NumbersComeFromTheHeadAndGoBackToTheTail)
{
    ZV_U32 phy = 0, device = 0;
    ZVI_ZmuxPhyAndDeviceGet(0x3FFF, &phy, &device);
    EXPECT_EQ(2047u, phy);
    EXPECT_EQ(7u, device);

    ZV_U32 links[8] = {1, 2, 3, 4, 5, 6, 7, ZVI_ZMUX_POOL_END};
    ZVI_zmux_pool pool{0, 7, 8, links};
    ZV_U32 n = 99;
    ASSERT_EQ(ZV_OK, ZVI_ZmuxPoolTake(&pool, &n));
    ASSERT_EQ(0u, n);
    ASSERT_EQ(ZV_OK, ZVI_ZmuxPoolTake(&pool, &n));
    ASSERT_EQ(1u, n);
    ZVI_ZmuxPoolGive(&pool, 0);
    std::vector<ZV_U32> order;
    while (ZVI_ZmuxPoolTake(&pool, &n) == ZV_OK)
        order.push_back(n);
    EXPECT_EQ((std::vector<ZV_U32>{2, 3, 4, 5, 6, 7, 0}), order);
    /* An empty pool takes a returned number as its head. */
    ZVI_ZmuxPoolGive(&pool, 5);
    ASSERT_EQ(ZV_OK, ZVI_ZmuxPoolTake(&pool, &n));
    EXPECT_EQ(5u, n);
}

TEST_F(UpiZmux, PortCreateLimitsAndOneInterfacePerChip)
{
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_FALSE(zmux_port(0, 0, 2049, {140}));
        EXPECT_EQ(1u, errors.count(ZV_ERR_DEVICE));
        EXPECT_EQ(nullptr, ZVI_ZmuxRecord(0)) << "a refused port keeps no ZMUX record";
        ZV_DriverRelease();
    }
    ASSERT_TRUE(zmux_port(0, 0, 8064)) << "with the firmware's large interfaces";
    const ZVI_zmux_record *r = ZVI_ZmuxRecord(0);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(8064u, r->packet.count);
    EXPECT_EQ(ZVI_ZMUX_POOL_END, r->atm.head) << "no ATM devices: an empty pool";
    /* A second interface on the chip is refused before anything is made. */
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 1, 1));
    ZV_port_upi c = config(8, 0, ZV_UPI_PARITY);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_PortCreate(0, 1, &c));
    EXPECT_EQ(0u, entry(1).state);
    EXPECT_EQ(r, ZVI_ZmuxRecord(0));
}

TEST_F(UpiZmux, CommitNeedsDevicesAndFillsTheTable)
{
    {
        ASSERT_TRUE(zmux_port(0, 0, 0));
        zdrv_test::ErrorCapture errors;
        EXPECT_FALSE(commit());
        EXPECT_EQ(err(ZV_ERR_ZMUX_PORT_NOT_INIT), status());
        ZV_DriverRelease();
    }
    ASSERT_TRUE(zmux_port(0, 4, 0));
    /* a block of the application's on the peripheral bus */
    const uintptr_t block = ZVI_host_malloc(0, 18, 12, 12);
    ASSERT_NE(0u, block);
    ZV_peripheral_zmux peripheral{ZVI_get_zelbus_from_host(0, 18, block)};
    ASSERT_EQ(ZV_OK, ZV_SysPeripheralInit(handle(0), ZV_PERIPHERAL_ZMUX, &peripheral));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_zmux_record *r = ZVI_ZmuxRecord(0);
    ASSERT_NE(0u, r->table);
    EXPECT_EQ(peripheral.word, r->peripheral);
    for (ZV_U32 i : {0u, 1u, 8191u, 16383u})
        EXPECT_EQ(ZVI_ZMUX_ENTRY_UNUSED, zvl_be_load32(r->table + 4 * i)) << i;
    EXPECT_EQ(0u, ZVI_ZmuxPortLookupEntryBusy(entry_of(7, 2047)));
}

/* An ATM device through its life: its entry written at the commit, switched
   by its protocol byte, modified and deleted; the next device after the
   commit enters the table at once. */
TEST_F(UpiZmux, AtmDeviceEntries)
{
    ASSERT_TRUE(zmux_port(0, 4, 0));
    const ZV_handle h = ZV_DeviceCreate(handle(0), line(2, 5), ZVI_DEV_ATM, &zmux_cfg_);
    ASSERT_EQ(zmux_handle(0, 0), h) << std::hex << h;
    EXPECT_EQ(0x10000000u | 3229u, h);
    /* The device names its line (framer device, PHY) and takes the ZMUX number as its PHY index; the PHY
       it is made on is 0. */
    const auto *d = static_cast<const ZVI_device_record *>(entry(ZVI_DEVICE_ZMUX_ATM).object);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0x80000000u | 5u | 2u << 16, d->multi_phy);
    EXPECT_EQ(0u, d->zmux_phy);
    EXPECT_EQ(0u, d->phy);
    {
        zdrv_test::ErrorCapture errors;
        ZV_device_upi_hspos hspos{};
        EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceCreate(handle(0), line(2, 6), ZVI_DEV_HSPOS, &hspos))
            << "high-speed POS does not run on ZMUX";
    }
    ASSERT_TRUE(commit()) << std::hex << status();
    const uintptr_t e = entry_of(2, 5);
    EXPECT_EQ(0x80FFu, zvl_be_load32(e)) << "in use, not yet enabled";

    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(h, ZV_DIRECTION_BOTH));
    EXPECT_EQ(0x8000u, zvl_be_load32(e) & 0xFFFF80FFu) << "number 0, in use, protocol ATM";
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMUX_DEVICE_ALREADY_ENABLED), ZV_DeviceEnable(h, ZV_DIRECTION_RX));
    }
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(h, ZV_DIRECTION_BOTH));
    EXPECT_EQ(0x80FFu, zvl_be_load32(e));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_DISABLED), ZV_DeviceDisable(h, ZV_DIRECTION_TX));
        /* A transparent line's entry is not this device's to switch. */
        zvl_be_store32(e, 0x8004u);
        EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_DeviceDisable(h, ZV_DIRECTION_TX));
        EXPECT_EQ(0x8004u, zvl_be_load32(e));
        zvl_be_store32(e, 0x80FFu);
        EXPECT_EQ(err(ZV_ERR_HIERARCHICAL_SHAPING_DISABLED), ZV_DeviceModify(h, ZV_UPI_ATM_MOD_HIER_TABLE, &zmux_cfg_));
    }
    ZV_device_zmux_atm a = zmux_cfg_;
    a.zmux_field_a = 1;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_UPI_ATM_MOD_ZMUX_FIELD_A, &a));
    EXPECT_EQ(0x100u, zvl_be_load32(e) & 0x100u);

    /* A device made after the commit is written at once; the deleted number goes to the tail. */
    const ZV_handle h2 = ZV_DeviceCreate(handle(0), line(0, 9), ZVI_DEV_ATM, &zmux_cfg_);
    ASSERT_EQ(zmux_handle(0, 1), h2) << std::hex << h2;
    EXPECT_EQ(1u, ZVI_ZmuxPortLookupEntryBusy(entry_of(0, 9)));
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(h));
    EXPECT_EQ(0u, ZVI_ZmuxPortLookupEntryBusy(e));
    EXPECT_EQ(0u, ZVI_ZmuxRecord(0)->atm.tail);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZVI_ZmuxDeviceDelete(0, static_cast<ZVI_device_record *>(
                                                                        entry(ZVI_DEVICE_ZMUX_ATM).object)))
            << "an entry no longer in use";
    }
    /* The configuration's checks, in order. */
    struct Case {
        const char *what;
        ZV_U8 rx_slave, tx_slave, field_a;
        bool list;
    } cases[] = {
        {"receive slave", 1, 0, 0, false},
        {"transmit slave", 0, 1, 0, false},
        {"a VP/VC list", 0, 0, 0, true},
        {"field a above 1", 0, 0, 2, false},
    };
    for (const Case &k : cases) {
        ZV_device_zmux_atm c = zmux_cfg_;
        c.rx_slave_address = k.rx_slave, c.tx_slave_address = k.tx_slave, c.zmux_field_a = k.field_a;
        c.vp_vc_blocks = k.list ? ranges_ : nullptr;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_ZmuxAtmDeviceParam(0, &c)) << k.what;
    }
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_ZmuxFrDeviceParam(0, &zmux_cfg_));
}

/* An HDLC device's entry: in use at the commit, protocol 3 once enabled. */
TEST_F(UpiZmux, HdlcDeviceEntry)
{
    ASSERT_TRUE(zmux_port(0, 0, 4));
    ZV_device_upi_pos pos{1000, 1000000, 0, 1, 1600, 1, 0, 1, 0, 7, 8, 9, {0, 0, 0, 0}, 0};
    const ZV_handle h = ZV_DeviceCreate(handle(0), line(1, 3), ZVI_DEV_HDLC, &pos);
    ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, 5, 0, ZVI_DEVICE_ZMUX_PKT), h) << std::hex << h;
    ASSERT_TRUE(commit()) << std::hex << status();
    const uintptr_t e = entry_of(1, 3);
    EXPECT_EQ(0x80FFu, zvl_be_load32(e));
    ASSERT_EQ(ZV_OK, ZVI_ZmuxDeviceEnable(0, static_cast<ZVI_device_record *>(entry(ZVI_DEVICE_ZMUX_PKT).object)));
    EXPECT_EQ(0x8003u, zvl_be_load32(e));
}

TEST_F(UpiZmux, PortStatistics)
{
    ZV_stats_zmux st{};
    {
        ASSERT_TRUE(zmux_port(0, 0, 2));
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ZmuxPortStatistics(&st, handle(0)));
    }
    ASSERT_TRUE(commit()) << std::hex << status();
    const uintptr_t block = ZVI_ZmuxRecord(0)->stats;
    ASSERT_NE(0u, block);
    zvl_be_store16(block + 2 * 3, 0xFFF0); /* the record's counter 0 */
    zvl_be_store16(block + 2 * 0, 7);      /* its counter 4 */
    ASSERT_EQ(ZV_OK, ZV_ZmuxPortStatistics(&st, handle(0)));
    zvl_be_store16(block + 2 * 3, 0x0010);
    ASSERT_EQ(ZV_OK, ZV_ZmuxPortStatistics(&st, handle(0)));
    EXPECT_EQ(0u, st.counter[0][0]);
    EXPECT_EQ(0xFFF0u + 0x20u, st.counter[0][1]);
    EXPECT_EQ(7u, st.counter[4][1]);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_ZmuxPortStatistics(nullptr, handle(0)));
    EXPECT_EQ(err(ZV_ERR_ZMUX_PORT_NOT_INIT), ZV_ZmuxPortStatistics(&st, handle(1)));
}

/* Packet devices made after the commit enter their line's entry at once; a
   Frame Relay device's enable carries its DLCI lookup mode in bits 15-8. */
TEST_F(UpiZmux, PacketDevicesAfterTheCommit)
{
    ASSERT_TRUE(zmux_port(0, 0, 4));
    ZV_pool_buffer_data buffers{64, 64, 1024, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &buffers);
    ZV_qnode_fr_hostq q{2, 8, pool};
    const ZV_handle fr_queue = ZV_QNodeCreate(0, ZV_QNODE_FR_HOST, &q);
    ASSERT_FALSE(ZV_ERROR_P(pool) || ZV_ERROR_P(fr_queue)) << std::hex << pool << " " << fr_queue;
    ZV_device_upi_pos pos{1000, 1000000, 0, 1, 1600, 1, 0, 1, 0, 7, 8, 9, {0, 0, 0, 0}, 0};
    ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceCreate(handle(0), line(1, 3), ZVI_DEV_HDLC, &pos)));
    ASSERT_TRUE(commit()) << std::hex << status();
    /* without statistics: the chip's counter tables were sized for the lines the commit saw */
    pos.tx_statistics = pos.rx_statistics = 0;
    const ZV_handle hdlc = ZV_DeviceCreate(handle(0), line(2, 5), ZVI_DEV_HDLC, &pos);
    ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, 5, 0, ZVI_DEVICE_ZMUX_PKT + 1), hdlc) << std::hex << hdlc;
    EXPECT_EQ(0x80FFu, zvl_be_load32(entry_of(2, 5))) << "in use before its enable";

    const struct {
        ZV_U32 phy;
        ZV_U8 lookup_mode;
        ZV_U32 enabled;
    } fr[] = {{6, 2, 0x8201u}, {7, 1, 0x8101u}};
    for (const auto &t : fr) {
        SCOPED_TRACE(t.phy);
        ZV_device_upi_fr c{1000, 1000000, 0, 0, 1600, 0, 0, 0, 0, 0, 0, t.lookup_mode, 0, 0, 1024, fr_queue, {0, 0, 0, 0}, 0};
        const ZV_handle h = ZV_DeviceCreate(handle(0), line(0, t.phy), ZVI_DEV_FR, &c);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        const uintptr_t e = entry_of(0, t.phy);
        EXPECT_EQ(0x80FFu, zvl_be_load32(e));
        auto *d = static_cast<ZVI_device_record *>(entry(zvi::handle_index(h)).object);
        ASSERT_EQ(ZV_OK, ZVI_ZmuxDeviceEnable(0, d));
        const ZV_U32 number = zvi::handle_index(h) - ZVI_DEVICE_ZMUX_PKT;
        EXPECT_EQ(number << 16 | t.enabled, zvl_be_load32(e));
        ASSERT_EQ(ZV_OK, ZVI_ZmuxDeviceDisable(0, d));
        EXPECT_EQ(0x80FFu, zvl_be_load32(e)) << "the disable drops the lookup byte with the protocol";
    }
}

} // namespace
