// HSPI-attached Ethernet devices on the simulated chip after ZV_SysInit, on
// fixture records: the device create (handle, hardware and FMU creates, the
// G.999 swap, a failing create), the receive word, the RCPT entries of two
// devices of one port, the receive-timestamp bit and the transmit restart.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/hs_enet/zvi_hs_enet.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "system/system_fixture.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

// Drives the device create, the receive word, the receive and transmit table entries and the host
// restart command against records that the fixture owns. SetUp puts a counting stub into the port
// record's hardware hook, up() brings the system up, and device() fills a record and publishes it
// in the registry, so up() has to succeed before a test calls device(), global() or group10(). The
// tables hang on port group 10; a test allocates them itself and reads the entries back
// big-endian. TearDown takes the records out of the registry before the base teardown, because
// they die with the fixture.
ZV_status hs_enet_err(ZV_U32 code) { return ZV_STATUS_OF(code); }
constexpr ZV_handle kPort26 = 0x0C30001Au;
// Index 1313 is 0x521, the low part of the handle 0x10A00521 that the create test expects.
constexpr ZV_U32 kEntry26 = 1287 + 26; /* device number 6 of port 26 */

// The hook is a lambda without captures and can't reach fixture members, so its call count and its
// answer sit at namespace scope. SetUp resets both, or a count from one test would leak into the
// next.
int hw_creates = 0;
ZV_status hw_status = ZV_OK;

class HsEnet : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        hw_creates = 0;
        hw_status = ZV_OK;
        port_.hw.device_create = [](ZV_handle, ZV_U32, const ZV_device_enet *, ZVI_device_record *,
                                    ZVI_enet_port_record *, ZVI_resource_table *) {
            hw_creates++;
            return hw_status;
        };
        port_.interface_mode = 12;
    }
    void TearDown() override
    {
        for (ZV_U32 k : used_) {
            ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, k);
            if (e) {
                e->state = 0;
                e->object = nullptr;
            }
        }
        // The gap record is taken out when up() put it in and the driver is still up; one that
        // system init installed is left alone.
        if (gap_installed_ && state() != ZVI_STATE_NONE)
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_hs_enet", "fixture", 0}, 0, nullptr);
        SystemTest::TearDown();
        // Runs after the base teardown, so the FMU records outlive it. free takes null, which
        // covers a device whose create failed or never ran.
        for (ZVI_enet_device_record *d : {&dev_[0], &dev_[1]})
            std::free(d->head.fmu); /* the FMU hangs its record on the device; these records are the test's */
    }
    bool up()
    {
        ZV_context ctx = default_context();
        ctx.max_qnodes = 4;
        ctx.max_pools = 4;
        if (!sys_init(ctx))
            return false;
        if (!zvi::find<zvi::slot::IwGapSize>(0)) {
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_hs_enet", "fixture", 0}, 0, &gap_);
            gap_installed_ = true;
        }
        return true;
    }
    /* Device i of port 26 (entry 1313 + 16 i), created, flow mode 2. */
    ZVI_device_record &device(ZV_U32 i, ZV_U32 state = ZVI_DEVICE_STATE_NEW)
    {
        // i has to be 0 or 1, the size of dev_, and the registry entry is used unchecked, so this
        // needs a successful up(). The returned reference and the registry share one record: what
        // a test changes here is what a lookup finds.
        ZVI_device_record &d = dev_[i].head;
        d.type = ZVI_DEV_ENET;
        d.port = kPort26;
        d.phy = i;
        d.flow_mode = 2;
        d.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, kEntry26 + 16 * i);
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, kEntry26 + 16 * i);
        e->state = state;
        e->object = &d;
        used_.push_back(kEntry26 + 16 * i);
        return d;
    }
    /* The Ethernet part of a device's record. */
    static ZVI_enet_device &enet(ZVI_device_record &d) { return zvi::device_record<ZVI_enet_device_record>(&d)->enet; }
    ZVI_hspi_global &global() { return *zvi::find<zvi::slot::HspiGlobal>(0); }
    ZVI_port_group &group10() { return zvi::find<zvi::slot::PortGroup>(0)[10]; }

    ZVI_enet_port_record port_{};
    ZVI_enet_device_record dev_[2]{};
    std::vector<ZV_U32> used_;
    ZV_device_enet config_{1, 2048, 255, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0, 1000000000, 0, nullptr};
    ZVI_iw_gap_size gap_{256, 32, 128};
    bool gap_installed_ = false;
};

TEST_F(HsEnet, DeviceCreateGivesTheHandleAndTheFmuDevice)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_device_record &d = device(0, ZVI_DEVICE_STATE_RECORD);
    EXPECT_EQ(0x10A00521u, ZVI_HsEnetDeviceCreate(kPort26, 0, &config_, &d, &port_, ZVI_DEV_ENET))
        << "bridgedemo's first device";
    EXPECT_EQ(1, hw_creates);
    EXPECT_EQ(1u, enet(d).hspi_mark);
    EXPECT_NE(nullptr, d.fmu) << "the fast device's FMU record";
    EXPECT_EQ(1u, global().enet);

    /* The G.999 swap re-creates it: no hardware or FMU create, the same FMU record. */
    ZVI_fmu_device *fmu = d.fmu;
    // swap_mark selects the re-create path. hspi_mark is cleared so that the last check proves the
    // second create sets it again and doesn't just see the first one's value.
    enet(d).swap_mark = 1;
    enet(d).hspi_mark = 0;
    EXPECT_EQ(0x10A00521u, ZVI_HsEnetDeviceCreate(kPort26, 0, &config_, &d, &port_, ZVI_DEV_ENET));
    EXPECT_EQ(1, hw_creates);
    EXPECT_EQ(fmu, d.fmu);
    EXPECT_EQ(1u, enet(d).hspi_mark);
}

TEST_F(HsEnet, AFailedCreateLeavesTheHspiFlag)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_device_record &d = device(0, ZVI_DEVICE_STATE_RECORD);
    // The hook's error has to come back unchanged, and the flag and FMU record that a successful
    // create leaves behind must stay unset.
    hw_status = hs_enet_err(ZV_ERR_ENET_BAD_PHY_NUMBER);
    EXPECT_EQ(hs_enet_err(ZV_ERR_ENET_BAD_PHY_NUMBER), ZVI_HsEnetDeviceCreate(kPort26, 0, &config_, &d, &port_, 3));
    EXPECT_EQ(0u, global().enet);
    EXPECT_EQ(nullptr, d.fmu);
    port_.hw.device_create = nullptr;
    EXPECT_EQ(hs_enet_err(ZV_ERR_ZDRV), ZVI_HsEnetDeviceCreate(kPort26, 0, &config_, &d, &port_, 3)) << "no hardware slot";
}

TEST_F(HsEnet, ReceiveWordFilterBits)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_enet_device_record record{};
    ZVI_device_record &d = record.head;
    struct Case {
        ZV_U8 f1, f2;
        ZV_U32 bits;
    };
    // Each filter has an enable bit and a second bit for mode 2: filter[1] uses 0x4000 and 0x1000,
    // filter[2] uses 0x2000 and 0x0800. They combine independently, so modes 1 and 2 give 0x4000 |
    // 0x2800 = 0x6800.
    const Case cases[] = {{0, 0, 0}, {1, 0, 0x4000}, {2, 0, 0x5000}, {0, 1, 0x2000}, {1, 2, 0x4000 | 0x2800}};
    const ZV_U32 bus15 = bus_of(15) & 3;
    for (const Case &c : cases) {
        enet(d).filter[1] = c.f1;
        enet(d).filter[2] = c.f2;
        ZV_U32 w = 0;
        // The argument 1 appears twice in the word, at bits 26 and 2, as 0x04000004. The call
        // after the loop passes 0 and expects neither.
        ASSERT_EQ(ZV_OK, ZVI_HsEnetRxWord(0, &d, 1, &w));
        EXPECT_EQ(0xC0200000u | bus15 | 0x04000004u | c.bits, w) << int{c.f1} << "," << int{c.f2};
    }
    enet(d).rx_flag = 1;
    enet(d).rx_byte = 1;
    enet(d).filter[1] = enet(d).filter[2] = 0;
    ZV_U32 w = 0;
    ASSERT_EQ(ZV_OK, ZVI_HsEnetRxWord(0, &d, 0, &w));
    EXPECT_EQ(0xC0700000u | bus15, w);
    enet(d).filter[1] = 3;
    EXPECT_EQ(hs_enet_err(ZV_ERR_ENET_BAD_FILTERMODE), ZVI_HsEnetRxWord(0, &d, 0, &w)) << "filter mode 3";
}

TEST_F(HsEnet, RcptCommitWritesEveryDeviceOfThePort)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_device_record &a = device(0), &b = device(1);
    for (ZVI_device_record *d : {&a, &b}) {
        enet(*d).mac[0] = 0x00;
        enet(*d).mac[1] = 0x11;
        enet(*d).mac[2] = 0x22;
        enet(*d).mac[3] = 0x33;
        enet(*d).mac[4] = 0x44;
        // The last MAC byte differs by PHY, 0x50 and 0x51, so swapped entries would show.
        enet(*d).mac[5] = static_cast<ZV_U8>(0x50 + d->phy);
        enet(*d).rx_stats_option = 1;
    }
    ZVI_port_group &g = group10();
    g.phy_counter = 2;
    ASSERT_EQ(ZV_OK, ZVI_HspiRcptAlloc(nullptr, 0, 2, &g.hspi_rcpt.bus, &g.hspi_rcpt.host));
    // The allocator is handed just the two address fields, so the entry count has to be set by
    // hand.
    g.hspi_rcpt.entries = 2;
    EXPECT_EQ(hs_enet_err(ZV_ERR_DEDICATED_RX_HWQ_NOT_AVAILABLE), ZVI_HsEnetRcptCommit(0, nullptr, 26, 2, &g))
        << "no receive queue node bound";

    ZV_pool_buffer_data pd{4, 64, 256, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
    ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
    ZV_qnode_iwq q{5, 100, pool};
    // No class bits are set in the option, so this node binds to class 0 and gives the commit the
    // receive queue it missed above.
    ASSERT_FALSE(ZV_ERROR_P(ZV_QNodeCreate(0, 2 | ZV_QNODE_OPTION_HSPI_FBP, &q)));
    ASSERT_EQ(ZV_OK, ZVI_HsEnetRcptCommit(0, nullptr, 26, 2, &g));
    // The commit stores the number of the first free FIFO without taking it: the scan runs
    // afterwards and still finds that FIFO free. The loop has no bound and relies on one being
    // free.
    ZV_U32 free_fifo = 0;
    const ZVI_fifo_manager *m = zvi::find<zvi::slot::Fifo>(0);
    while (m->entries[bus_of(15)][free_fifo].state != ZVI_FIFO_STATE_FREE)
        free_fifo++;
    for (ZV_U32 phy : {0u, 1u}) {
        SCOPED_TRACE(phy);
        const uintptr_t e = g.hspi_rcpt.host + 64 * phy;
        EXPECT_EQ(0x00112233u, zvl_be_load32(e + 24));
        // MAC bytes 4 and 5 fill the upper half of the word: 0x44510000 for PHY 1.
        EXPECT_EQ((0x44u << 24) | (0x50u + phy) << 16, zvl_be_load32(e + 28));
        EXPECT_EQ(5u | 0x08u, zvl_be_load32(e + 20) & 0xFF) << "node flag, statistics";
        EXPECT_EQ(free_fifo << 24 | phy, zvl_be_load32(e + 36)) << "the same first free FIFO, the PHY";
        EXPECT_EQ(3u, zvl_be_load32(e + 12) >> 30) << "the receive word";
        EXPECT_EQ(free_fifo, dev_[phy].enet.rx_fifo_slot);
    }
}

TEST_F(HsEnet, TimestampBitAndTransmitRestart)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_device_record &d = device(1);
    enet(d).phy2 = 1;
    EXPECT_EQ(hs_enet_err(ZV_ERR_PHY), ZVI_HsEnetRcptRxTSSet(0, &d)) << "no RCPT";
    ZVI_port_group &g = group10();
    ASSERT_EQ(ZV_OK, ZVI_HspiRcptAlloc(nullptr, 0, 2, &g.hspi_rcpt.bus, &g.hspi_rcpt.host));
    g.hspi_rcpt.entries = 2;
    const uintptr_t e = g.hspi_rcpt.host + 64;
    // The low byte starts with all bits set, so clearing the timestamp bit alone must leave 0xFF -
    // 0x20 = 0xDF and the upper bytes as they were.
    zvl_be_store32(e + 20, 0x05DC00FF);
    enet(d).ts_enable = 0;
    ASSERT_EQ(ZV_OK, ZVI_HsEnetRcptRxTSSet(0, &d));
    EXPECT_EQ(0x05DC00DFu, zvl_be_load32(e + 20)) << "only bit 5 of byte 23";
    enet(d).ts_enable = 1;
    ASSERT_EQ(ZV_OK, ZVI_HsEnetRcptRxTSSet(0, &d));
    EXPECT_EQ(0x05DC00FFu, zvl_be_load32(e + 20));

    ZV_cmd_hs_enet_tx_restart cmd{d.handle};
    // With capability 85 at 0 the restart works on the TCPT entry, so it fails until that table
    // exists.
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 85, 0));
    EXPECT_EQ(hs_enet_err(ZV_ERR_PHY), ZVI_HsEnetHostCmdTxRestart(&cmd)) << "no TCPT";
    ASSERT_EQ(ZV_OK, ZVI_HspiTcptAlloc(nullptr, 0, 2, &g.hspi_tcpt.bus, &g.hspi_tcpt.host));
    g.hspi_tcpt.entries = 2;
    EXPECT_EQ(hs_enet_err(ZV_ERR_CMD_TX_RESTART_NOT_REQUIRED), ZVI_HsEnetHostCmdTxRestart(&cmd)) << "a running PHY";
    // TCPT entries are 32 bytes long, so this is PHY 1's halfword at offset 8. Bit 1 marks a
    // stopped PHY; the restart clears it, and when it is already clear answers that no restart is
    // required.
    zvl_be_store16(g.hspi_tcpt.host + 32 + 8, 0x0002);
    EXPECT_EQ(ZV_OK, ZVI_HsEnetHostCmdTxRestart(&cmd));
    EXPECT_EQ(0u, zvl_be_load16(g.hspi_tcpt.host + 32 + 8));
    ZV_cmd_hs_enet_tx_restart port{kPort26};
    EXPECT_EQ(hs_enet_err(ZV_ERR_CMD_BAD_PARAM), ZVI_HsEnetHostCmdTxRestart(&port));
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 85, 1));
    // The stopped bit is clear here, which was an error while capability 85 was 0.
    EXPECT_EQ(ZV_OK, ZVI_HsEnetHostCmdTxRestart(&cmd)) << "with the L2PI: nothing to restart";
}

} // namespace
