// The ZMUX interface: its device-number pools, the port create's limits and
// the one interface of a chip, the commit's lookup table, the lookup entries
// of its ATM devices through create, enable, disable, modify and delete, and
// the interface's statistics.
#include <gtest/gtest.h>

#include "zdrv_upi_devices.h"

#include "layer_2/packet/upi/zvi_upi_pkt.h"

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/zvi_port_group.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "zdrv_atm.h"
#include "zsim_cfu.h"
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
    /* Entry n of the global TCPT's packet half of the ZMUX port's packet group (port + 5). */
    static uintptr_t global_tcpt(ZV_U32 port, ZV_U32 n)
    {
        const ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[port + 5];
        return g.gtcpt_pkt && n < g.gtcpt_pkt_entries ? g.gtcpt_pkt + 64u * n : 0;
    }
    /* The ZMUX ATM device of line 1 / PHY 4, created hierarchically shaped
       with the keys {7}; the test commits. */
    ZVI_upi_atm_device *shaped_device(ZV_handle &h)
    {
        ZV_feature_atm_limits limits{0, 0, 0, 0, 8};
        EXPECT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_ATM_LIMITS, &limits));
        static const ZV_U16 keys[] = {7, 0xFFFF};
        ZV_device_zmux_atm c = zmux_cfg_;
        c.shaping_mode = 1;
        c.hier_shaping_table = keys;
        h = ZV_DeviceCreate(handle(0), line(1, 4), ZVI_DEV_ATM, &c);
        EXPECT_EQ(zmux_handle(0, 0), h) << std::hex << h;
        return h == zmux_handle(0, 0) ? &dev(h) : nullptr;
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
        /* An enabled line stays with its device: the delete is refused and
           changes nothing (entry, number, handle). */
        const ZV_U32 enabled = zvl_be_load32(e);
        const ZVI_zmux_pool atm = ZVI_ZmuxRecord(0)->atm;
        EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceDelete(h));
        EXPECT_EQ(enabled, zvl_be_load32(e));
        EXPECT_EQ(atm.head, ZVI_ZmuxRecord(0)->atm.head);
        EXPECT_EQ(atm.tail, ZVI_ZmuxRecord(0)->atm.tail);
        EXPECT_EQ(ZVI_DEVICE_STATE_NEW | ZVI_DEVICE_STATE_ENABLED, entry(ZVI_DEVICE_ZMUX_ATM).state);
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

/* A create the ZMUX checks refuse gives its device number back: before
   and after the commit, any number of refusals leave the pools as they
   were, and the valid creates that follow take the numbers in order. */
TEST_F(UpiZmux, RefusedCreatesGiveTheirNumbersBack)
{
    ASSERT_TRUE(zmux_port(0, 2, 2));
    const ZVI_zmux_record *r = ZVI_ZmuxRecord(0);
    ASSERT_NE(nullptr, r);
    const auto pools = [&] {
        return std::vector<ZV_U32>{r->atm.head, r->atm.tail, r->packet.head, r->packet.tail};
    };
    const std::vector<ZV_U32> full = pools();
    ZV_device_zmux_atm bad = zmux_cfg_;
    bad.tx_slave_address = 1;
    ZV_device_zmux_atm bad_field = zmux_cfg_;
    bad_field.zmux_field_a = 2;
    ZV_device_upi_pos pos{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 7, 8, 9, {0, 0, 0, 0}, 0};
    ZV_device_upi_pos bad_pos = pos;
    bad_pos.flow_mode = 2;
    {
        zdrv_test::ErrorCapture errors;
        for (ZV_U32 k = 0; k < 3; k++) {
            EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceCreate(handle(0), line(1, 10 + k), ZVI_DEV_ATM, &bad));
            EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceCreate(handle(0), line(1, 20 + k), ZVI_DEV_ATM, &bad_field));
            EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceCreate(handle(0), line(1, 30 + k), ZVI_DEV_HDLC, &bad_pos));
        }
    }
    EXPECT_EQ(full, pools()) << "before the commit";
    const ZV_handle a = ZV_DeviceCreate(handle(0), line(2, 5), ZVI_DEV_ATM, &zmux_cfg_);
    EXPECT_EQ(zmux_handle(0, 0), a) << std::hex << a;
    const ZV_handle p = ZV_DeviceCreate(handle(0), line(2, 6), ZVI_DEV_HDLC, &pos);
    EXPECT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, 5, 0, ZVI_DEVICE_ZMUX_PKT), p) << std::hex << p;
    ASSERT_TRUE(commit()) << std::hex << status();
    const std::vector<ZV_U32> taken = pools();
    {
        zdrv_test::ErrorCapture errors;
        for (ZV_U32 k = 0; k < 3; k++)
            EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceCreate(handle(0), line(1, 10 + k), ZVI_DEV_ATM, &bad));
        EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_DeviceCreate(handle(0), line(2, 5), ZVI_DEV_ATM, &zmux_cfg_))
            << "a line in use, refused after its number was taken";
    }
    EXPECT_EQ(taken, pools()) << "after the commit";
    EXPECT_EQ(zmux_handle(0, 1), ZV_DeviceCreate(handle(0), line(3, 5), ZVI_DEV_ATM, &zmux_cfg_));
}

/* An HDLC device's entry: in use at the commit, once the packet layer set
   the device up under its number (its global TCPT entry, written whole in
   flow mode 1); protocol 3 once enabled through the public calls, which
   leave the serial arbiter to the interface. */
TEST_F(UpiZmux, HdlcDeviceEntry)
{
    ASSERT_TRUE(zmux_port(0, 0, 4));
    ZV_device_upi_pos pos{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 7, 8, 9, {0, 0, 0, 0}, 0};
    const ZV_handle h = ZV_DeviceCreate(handle(0), line(1, 3), ZVI_DEV_HDLC, &pos);
    ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, 5, 0, ZVI_DEVICE_ZMUX_PKT), h) << std::hex << h;
    EXPECT_EQ(0u, static_cast<ZVI_device_record *>(entry(ZVI_DEVICE_ZMUX_PKT).object)->zmux_phy)
        << "its ZMUX PHY is its number";
    ASSERT_TRUE(commit()) << std::hex << status();
    const uintptr_t e = entry_of(1, 3);
    EXPECT_EQ(0x80FFu, zvl_be_load32(e));
    const uintptr_t t = global_tcpt(0, 0);
    ASSERT_NE(0u, t);
    EXPECT_EQ(0x0400u, zvl_be_load16(t + 6) & 0x0400u) << "the entry's control word";
    EXPECT_EQ(0xFFFFu, zvl_be_load16(t + 0x10)) << "no channel served yet";
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(h, ZV_DIRECTION_RX));
    EXPECT_EQ(0x8003u, zvl_be_load32(e));
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(h, ZV_DIRECTION_TX));
    EXPECT_EQ(0x80FFu, zvl_be_load32(e));
}

/* A hierarchically shaped ATM device (shaping mode 1, bit 30 of its ZMUX id
   beside bit 31 of every ZMUX device): modify 0x10 takes a new table, and
   the delete frees the shaping resources and clears the device's TPT entry
   (the ZMUX ATM base + its number). Command 0x1 copies the transmit fields
   into the device. (Nothing gives a device record its key capacity yet: the
   device is made without shaping and given its mode, capacity and keys as
   its create would, before the commit.) */
TEST_F(UpiZmux, HierarchicallyShapedAtmDevice)
{
    rate_tables_outside_ = true;
    ASSERT_TRUE(zmux_port(0, 4, 0));
    ZV_handle h = 0;
    ZVI_upi_atm_device *shaped = shaped_device(h);
    ASSERT_NE(nullptr, shaped);
    ZVI_upi_atm_device &d = *shaped;
    EXPECT_EQ(0xC0000000u | 1u << 16 | 4u, d.atm.head.device.multi_phy);
    const ZV_U16 other[] = {9, 0xFFFF};
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_tpt *tpt = ZVI_TptGet(0);
    const uintptr_t own = tpt->table_host + 64u * (tpt->base[ZVI_TPT_SLOT_ZMUX_ATM] + 0u);
    EXPECT_NE(0u, zvl_be_load32(own)) << "the commit set the device's entry up";

    ZV_device_zmux_atm c = zmux_cfg_;
    c.hier_shaping_table = other;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_UPI_ATM_MOD_HIER_TABLE, &c));
    ASSERT_EQ(1u, d.atm.head.hier.group_count);
    EXPECT_EQ(9u, d.atm.head.hier.group_keys[0]) << "the new table";
    c.tx_param = 7;
    c.tx_bit_rate = 2000000;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_UPI_ATM_MOD_TX, &c));
    EXPECT_EQ(7u, d.tx_param);
    EXPECT_EQ(2000000u, d.tx_bit_rate);

    ASSERT_NE(0u, d.atm.head.rate_table);
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(h));
    EXPECT_EQ(0u, d.atm.head.hier.group_count) << "the shaping resources are free";
    EXPECT_EQ(0u, d.atm.head.rate_table);
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(0u, zvl_be_load32(own + 4 * w)) << "the TPT entry, word " << w;
}

/* A hierarchically shaped device whose rate table lies on the internal bus
   (virtual bus 9 here) cannot give that table back: its delete answers
   ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE and leaves the device whole (its
   lookup entry in use, its number held, its shaping and TPT entry), so it is
   still modified, enabled and disabled, and a retry meets the same refusal
   (not a half-deleted device); once nothing refuses, the delete succeeds. */
TEST_F(UpiZmux, ADeleteThatCannotFreeTheRateTableLeavesTheDeviceWhole)
{
    ASSERT_TRUE(zmux_port(0, 4, 0));
    ASSERT_EQ(2u, ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 9)) << "the internal bus";
    ZV_handle h = 0;
    ZVI_upi_atm_device *shaped = shaped_device(h);
    ASSERT_NE(nullptr, shaped);
    ZVI_upi_atm_device &d = *shaped;
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_NE(0u, d.atm.head.rate_table);
    const ZVI_tpt *tpt = ZVI_TptGet(0);
    const uintptr_t own = tpt->table_host + 64u * (tpt->base[ZVI_TPT_SLOT_ZMUX_ATM] + 0u);
    const ZV_U32 own_word0 = zvl_be_load32(own);
    ASSERT_NE(0u, own_word0);
    const uintptr_t e = entry_of(1, 4);
    const ZV_U32 entry_before = zvl_be_load32(e);
    const ZVI_zmux_pool pool_before = ZVI_ZmuxRecord(0)->atm;

    for (int attempt = 0; attempt < 2; attempt++) {
        SCOPED_TRACE(attempt);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE), ZV_DeviceDelete(h));
        EXPECT_EQ(entry_before, zvl_be_load32(e)) << "the lookup entry stays in use";
        EXPECT_EQ(pool_before.head, ZVI_ZmuxRecord(0)->atm.head) << "the number is still the device's";
        EXPECT_EQ(pool_before.tail, ZVI_ZmuxRecord(0)->atm.tail);
        ASSERT_EQ(1u, d.atm.head.hier.group_count);
        ASSERT_NE(nullptr, d.atm.head.hier.group_keys);
        EXPECT_EQ(7u, d.atm.head.hier.group_keys[0]);
        EXPECT_NE(0u, d.atm.head.rate_table);
        EXPECT_EQ(own_word0, zvl_be_load32(own)) << "the TPT entry";
    }
    ZV_device_zmux_atm c = zmux_cfg_;
    c.tx_param = 7;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, ZV_UPI_ATM_MOD_TX, &c));
    EXPECT_EQ(7u, d.tx_param);
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(h, ZV_DIRECTION_BOTH));
    EXPECT_EQ(0x8000u, zvl_be_load32(e) & 0xFFFF80FFu) << "number 0, in use, protocol ATM";
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(h, ZV_DIRECTION_BOTH));

    /* Internal memory is never given back, so nothing on this chip lifts
       the refusal. Stand-in for a device whose table can go: it no longer
       owns one. The delete then runs whole from the state the refusals
       left. */
    d.atm.head.hier.rate_table_flag = 0;
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(h));
    EXPECT_EQ(0u, ZVI_ZmuxPortLookupEntryBusy(e));
    EXPECT_EQ(0u, ZVI_ZmuxRecord(0)->atm.tail) << "the number went back";
    EXPECT_EQ(0u, d.atm.head.hier.group_count) << "the shaping resources are free";
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(0u, zvl_be_load32(own + 4 * w)) << "the TPT entry, word " << w;
}

/* The ZMUX interface's one transmit entry: its agent serves the interface's
   requests (UPI port 1 is ZMUX interface 2: the agent's two bits hold 1). */
TEST_F(UpiZmux, CommitBindsTheInterfaceToItsTransmitAgent)
{
    ASSERT_TRUE(zmux_port(1, 4, 0));
    ASSERT_EQ(zmux_handle(1, 0), ZV_DeviceCreate(handle(1), line(0, 1), ZVI_DEV_ATM, &zmux_cfg_));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_device_record *port_device = record(1).head.port_device;
    ASSERT_NE(nullptr, port_device);
    const ZV_U32 agent = port_device->sa_device->tx_entry->cfu_port_num / 32;
    EXPECT_EQ(1u << 2 * agent, chip.block<zsim::Cfu>().reg(zsim::Cfu::kTxZmuxRequest));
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
    const uintptr_t t = global_tcpt(0, 1);
    ASSERT_NE(0u, t);
    zvl_be_store32(t + 4, 0);
    const ZV_handle hdlc = ZV_DeviceCreate(handle(0), line(2, 5), ZVI_DEV_HDLC, &pos);
    ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, 5, 0, ZVI_DEVICE_ZMUX_PKT + 1), hdlc) << std::hex << hdlc;
    EXPECT_EQ(0x80FFu, zvl_be_load32(entry_of(2, 5))) << "in use before its enable";
    EXPECT_EQ(0x0400u, zvl_be_load16(t + 6) & 0x0400u) << "set up under its number, 1, at once";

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

/* A direct-lookup Frame Relay device of a ZMUX port is set up at the commit
   twice (the packet commit and the ZMUX device create): it keeps one table,
   the one its receive parameters name. */
TEST_F(UpiZmux, FrameRelayDeviceKeepsTheTableItsRgptNames)
{
    ASSERT_TRUE(zmux_port(0, 0, 4));
    ZV_pool_buffer_data buffers{64, 64, 1024, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &buffers);
    ZV_qnode_fr_hostq q{2, 8, pool};
    const ZV_handle fr_queue = ZV_QNodeCreate(0, ZV_QNODE_FR_HOST, &q);
    ASSERT_FALSE(ZV_ERROR_P(pool) || ZV_ERROR_P(fr_queue));
    ZV_device_upi_fr c{1000, 1000000, 0, 0, 1600, 0, 0, 0, 0, 0, 0, 0, 32, 16, 1024, fr_queue, {0, 0, 0, 0}, 0};
    const ZV_handle h = ZV_DeviceCreate(handle(0), line(0, 6), ZVI_DEV_FR, &c);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_serial_device &d =
        ZVI_UpiPktDevice(static_cast<ZVI_device_record *>(entry(zvi::handle_index(h)).object))->serial;
    ASSERT_NE(0u, d.lookup_bus);
    ASSERT_NE(0u, d.rgpt);
    EXPECT_EQ(d.lookup_bus, zvl_be_load32(d.rgpt)) << "the table the receive parameters name";
}

/* The packet commit runs over a ZMUX port's packet devices up to its limit:
   device number 288 gets its global TCPT entry like number 0. */
TEST_F(UpiZmux, PacketCommitReachesDevicesBeyond288)
{
    ASSERT_TRUE(zmux_port(0, 0, 290));
    ZV_device_upi_pos pos{1000, 1000000, 0, 1, 1600, 1, 0, 1, 0, 7, 8, 9, {0, 0, 0, 0}, 0};
    for (ZV_U32 k = 0; k < 289; k++)
        ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, 5, 0, ZVI_DEVICE_ZMUX_PKT + k),
                  ZV_DeviceCreate(handle(0), line(k / 256, k % 256), ZVI_DEV_HDLC, &pos))
            << k;
    ASSERT_TRUE(commit()) << std::hex << status();
    for (ZV_U32 n : {0u, 287u, 288u}) {
        const uintptr_t t = global_tcpt(0, n);
        ASSERT_NE(0u, t) << n;
        EXPECT_EQ(0x0400u, zvl_be_load16(t + 6) & 0x0400u) << n;
    }
}

} // namespace
