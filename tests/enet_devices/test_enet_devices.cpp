// Ethernet devices: create (budget, fast-port limit, G.999 checks, what a
// failure gives back), enable and disable, the device commit, and the
// common helpers that number devices, PHYs and channel records.
#include "enet_ports/enet_fixture.h"
#include "layer_1/enet/zvi_enet_family.h"

#include <memory>

#include "core/zvi_channel.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"

namespace {

// A create returns either a handle or a status in the same value, so the expected error is put in
// status form and can be compared directly with what the create gave back.
ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

// Adds the two-port setup to the common Ethernet fixture. The numbering and small-service tests
// further down use plain TEST instead, because the helpers they call need neither a unit nor a
// port.
class EnetDevices : public EnetTest {
protected:
    // Brings the unit up and creates port 26 as a fast port and port 27 as a hierarchical one. It
    // returns a bool because a fatal assertion inside a helper would end the helper and not the
    // test; callers wrap it in ASSERT_TRUE.
    bool ports()
    {
        if (!up())
            return false;
        ZV_port_enet fast = bridgedemo_fast(), hier = bridgedemo_hier();
        // The low byte of a port handle is the port number: 0x1A is 26 and 0x1B is 27. If the
        // first create fails, the second is not tried.
        return ZV_PortCreate(0, 26, &fast) == 0x0C30001Au && ZV_PortCreate(0, 27, &hier) == 0x0C30001Bu;
    }
};

TEST_F(EnetDevices, BridgedemoDevicesThroughTheHspiAttachedCreate)
{
    ASSERT_TRUE(ports());
    // The argument is the number of transmit channels the device asks for: 1 on the fast port, 8
    // on the hierarchical one.
    ZV_device_enet d1 = bridgedemo_device(1), d8 = bridgedemo_device(8);
    // The low digits of a device handle are its resource entry: 0x521 is 1313. Device 0 of port p
    // sits at entry 1307 + (p - 20), so port 26 gives 1313 and port 27 gives 1314.
    EXPECT_EQ(0x10A00521u, ZV_DeviceCreate(0x0C30001Au, 0, 3, &d1));
    EXPECT_EQ(0x10A00522u, ZV_DeviceCreate(0x0C30001Bu, 0, 3, &d8));
    EXPECT_EQ(2u, mac.hs_creates);

    const ZVI_device_record *a = device(1313), *b = device(1314);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    const ZVI_enet_device &ae = enet_record(1313)->enet, &be = enet_record(1314)->enet;
    EXPECT_EQ(ZVI_DEVICE_STATE_NEW, entry(1313).state);
    EXPECT_EQ(0x0C30001Au, a->port);
    EXPECT_EQ(2, a->flow_mode);
    EXPECT_EQ(3, b->flow_mode);
    EXPECT_EQ(0u, ae.phy_index); /* MAC PHYs 0 and 4 of block 3 */
    EXPECT_EQ(4u, be.phy_index);
    EXPECT_EQ(0u, ae.first_tx);
    EXPECT_EQ(1u, be.first_tx); /* after the first device's channel */
    // The group total is the sum of both devices' channels, 1 + 8. Each device's first_tx is the
    // total as it stood before that device was added.
    EXPECT_EQ(9u, group10().tx_total);
    // A create subtracts its channels from the port's budget. Port 27 started with 8 and its
    // device took all 8, so neither port has room for another channel.
    EXPECT_EQ(0, port(26)->tx_budget);
    EXPECT_EQ(0, port(27)->tx_budget);
    EXPECT_EQ(2048, ae.max_sdu);
    EXPECT_EQ(0xAA, ae.mac[5]);
    EXPECT_EQ(1000000000u, a->rate_limit_low);
    /* create defaults */
    EXPECT_EQ(1, ae.duplex);
    EXPECT_EQ(1, ae.rx_flow_control);
    EXPECT_EQ(1, ae.filter[2]);
    // All ones means "none" in these fields. Enable depends on it: a PTP FIFO other than 0xFFFF
    // calls for the PTP module, and a device without a receive channel cannot be enabled for
    // receiving.
    EXPECT_EQ(0xFFFF, ae.ptp_fifo);
    EXPECT_EQ(0xFFFFFFFFu, ae.rx_channel);
    EXPECT_EQ(0xFF, a->if_mode);
    EXPECT_EQ(0xFF, ae.ch_byte[3]);
    EXPECT_EQ(ZVI_ENET_PORT_KIND, ae.port_kind);
    EXPECT_EQ(&ZVI_EnetDeviceFamily, a->family);
    EXPECT_EQ(&port(26)->hw, ae.hw);

    /* PHY numbers at port commit: entry order */
    EXPECT_EQ(ZV_OK, ZVI_PortCommitEnet(0));
    // The PHY number is separate from the MAC PHY index checked above: the second device has index
    // 4 but gets PHY 1, the next free number in entry order.
    EXPECT_EQ(0u, a->phy);
    EXPECT_EQ(1u, b->phy);
    EXPECT_EQ(2u, group10().phy_counter);
}

TEST_F(EnetDevices, TransmitChannelBudgetSurvivesAFailedCreate)
{
    ASSERT_TRUE(up());
    // Both ports have a budget of 20 transmit channels and differ in flow mode, so 17 channels fit
    // either budget and a refusal on the fast port must come from its own limit.
    ZV_port_enet fast{{20, 20, 0, 0, 8}, 2, 4, 0}, hier{{20, 20, 0, 0, 8}, 3, 4, 0};
    ASSERT_EQ(0x0C300014u, ZV_PortCreate(0, 20, &fast));
    ASSERT_EQ(0x0C300015u, ZV_PortCreate(0, 21, &hier));
    ZV_device_enet d = bridgedemo_device(17);
    EXPECT_EQ(err(ZV_ERR_ENET_DEV_TX_CHANNELS_OVERFLOW), ZV_DeviceCreate(0x0C300014u, 0, 3, &d)); /* fast: 16 */
    EXPECT_EQ(0u, entry(1307).state & ZVI_DEVICE_STATE_CREATED);
    d.tx_channels = 17;
    ASSERT_EQ(0x10A0051Cu, ZV_DeviceCreate(0x0C300015u, 0, 3, &d)) << "hierarchical: the budget only";
    // 20 - 17 leaves 3.
    EXPECT_EQ(3, port(21)->tx_budget);

    /* The hardware create refuses the next device: the budget and the group
       total it took come back, so a retry is numbered as if it never ran. */
    d.tx_channels = 2;
    // Sets the status the hardware create will return, so this create fails after the software
    // side has already taken its channels.
    mac.device_create = err(ZV_ERR_ENET_BAD_PHY_NUMBER);
    EXPECT_EQ(err(ZV_ERR_ENET_BAD_PHY_NUMBER), ZV_DeviceCreate(0x0C300015u, 1, 3, &d));
    // Without the give-back the budget would read 3 - 2 = 1 and the group total 17 + 2 = 19.
    EXPECT_EQ(3, port(21)->tx_budget);
    EXPECT_EQ(17u, group10().tx_total);
    mac.device_create = ZV_OK;
    d.tx_channels = 3;
    ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceCreate(0x0C300015u, 1, 3, &d)));
    // The retry starts at channel 17, directly after the first device's channels 0 to 16. Had the
    // failed create kept its two, this would be 19.
    EXPECT_EQ(17u, enet_record(ZVI_HwEnetDeviceIndexGet(21, 1))->enet.first_tx);
    d.tx_channels = 1;
    // The retry used the last 3 channels, so even one more is refused. This refusal also leaves
    // the budget at 0 and the total at 17 + 3 = 20.
    EXPECT_EQ(err(ZV_ERR_ENET_DEV_TX_CHANNELS_OVERFLOW), ZV_DeviceCreate(0x0C300015u, 2, 3, &d));
    EXPECT_EQ(0, port(21)->tx_budget);
    EXPECT_EQ(20u, group10().tx_total);
}

TEST_F(EnetDevices, CreateRefusals)
{
    ASSERT_TRUE(up());
    ZV_port_enet flow4{{4, 4, 0, 0, 4}, 4, 12, 0}, fast{{4, 4, 0, 0, 4}, 2, 12, 0};
    // Creating a port in flow mode 4 succeeds; the mode is refused later, when a device is created
    // on it.
    ASSERT_EQ(0x0C300014u, ZV_PortCreate(0, 20, &flow4));
    ASSERT_EQ(0x0C300016u, ZV_PortCreate(0, 22, &fast));
    ZV_device_enet d = bridgedemo_device(1);
    EXPECT_EQ(err(ZV_ERR_ENET_BAD_FLOWMODE), ZV_DeviceCreate(0x0C300014u, 0, 3, &d)); /* no flow mode 4 */
    char extended = 0;
    // Just one byte lies behind this pointer, so the create has to refuse it for being non-null
    // and must not read a structure through it.
    d.extended = reinterpret_cast<ZV_device_enet_ex *>(&extended);
    EXPECT_EQ(err(ZV_ERR_EXTENDED_PARAMETER), ZV_DeviceCreate(0x0C300016u, 0, 3, &d));
    // The budget is still the port's full 4: neither refusal took a channel.
    EXPECT_EQ(4, port(22)->tx_budget);
    EXPECT_EQ(0u, group10().tx_total);
}

TEST_F(EnetDevices, G999CreateChecksLeaveThePortAsItWas)
{
    ASSERT_TRUE(ports());
    // Each step below corrects the value that was refused before it, so the next create gets as
    // far as a later check. The parameter is refused at 63 and 449, while 64 passes on to the
    // channel count.
    ZV_device_enet_g999 g{};
    g.rx_channels = 1;
    g.g999_param = 63;
    EXPECT_EQ(err(ZV_ERR_ENET_G999_CONFIGURATION), ZV_DeviceCreate(0x0C30001Bu, 0, 16, &g));
    g.g999_param = 449;
    EXPECT_EQ(err(ZV_ERR_ENET_G999_CONFIGURATION), ZV_DeviceCreate(0x0C30001Bu, 0, 16, &g));
    g.g999_param = 64;
    g.rx_channels = 9; /* the port has 8 */
    EXPECT_EQ(err(ZV_ERR_ENET_G999_NOT_ENOUGH_RX_CHANNELS_ON_ENET_PORT), ZV_DeviceCreate(0x0C30001Bu, 0, 16, &g));
    g.rx_channels = 8;
    g.flags = ZV_ENET_G999_ATM; /* without its ATM part */
    EXPECT_EQ(err(ZV_ERR_ENET_G999_CONFIGURATION), ZV_DeviceCreate(0x0C30001Bu, 0, 16, &g));
    g.flags = 0;
    // Everything in the request is acceptable by now, so the switched-off feature is what refuses
    // it.
    feature(243, false);
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_DeviceCreate(0x0C30001Bu, 0, 16, &g));
    // None of the five refusals may mark the port as multi-class or G.999 or take from its budget
    // of 8; otherwise a later ordinary device would find a changed port.
    EXPECT_EQ(0u, port(27)->head.multi_class);
    EXPECT_EQ(0u, port(27)->g999);
    EXPECT_EQ(8, port(27)->tx_budget);
}

TEST_F(EnetDevices, EnableNeedsAReceiveChannelForReceiving)
{
    ASSERT_TRUE(ports());
    ZV_device_enet d = bridgedemo_device(1);
    ASSERT_EQ(0x10A00521u, ZV_DeviceCreate(0x0C30001Au, 0, 3, &d));
    // Drops what setup and create logged, so the comparison below sees the enable and disable
    // calls alone.
    mac.calls.clear();
    ZVI_registry_resource_entry &e = entry(1313);
    // The last argument picks the direction: 0 is both, 1 transmit, 2 receive. No receive channel
    // is attached, so 0 and 2 are refused and 1 goes through.
    EXPECT_EQ(err(ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED), ZVI_EnetDeviceEnable(0, &e, 0));
    EXPECT_EQ(err(ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED), ZVI_EnetDeviceEnable(0, &e, 2));
    EXPECT_EQ(ZV_OK, ZVI_EnetDeviceEnable(0, &e, 1));
    // Disabling the receive side needs no receive channel, unlike enabling it.
    EXPECT_EQ(ZV_OK, ZVI_EnetDeviceDisable(0, &e, 2));
    // Two entries for four calls: the refused enables stopped before reaching the hardware.
    EXPECT_EQ((std::vector<std::string>{"device_enable:0:1", "device_disable:0:2"}), mac.calls);

    /* a PTP FIFO needs the PTP module */
    enet_record(1313)->enet.ptp_fifo = 5;
    EXPECT_EQ(err(ZV_ERR_PTP_MODULE_UNINITIALIZED), ZVI_EnetDeviceEnable(0, &e, 1));
    // Back to "none", so that the refusals below come from the missing record and the missing
    // hardware pointer, not from the PTP check.
    enet_record(1313)->enet.ptp_fifo = 0xFFFF;

    // A zeroed entry has no device record behind it; enable reports that as an error and does not
    // follow the null pointer.
    ZVI_registry_resource_entry none{};
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_EnetDeviceEnable(0, &none, 1));
    enet_record(1313)->enet.hw = nullptr;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_EnetDeviceEnable(0, &e, 1));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_EnetDeviceDisable(0, &e, 1));
}

TEST_F(EnetDevices, CommitSkipsUncreatedEntriesAndEndsInTheHardwareCommit)
{
    ASSERT_TRUE(ports());
    ZV_device_enet d = bridgedemo_device(1);
    ASSERT_EQ(0x10A00521u, ZV_DeviceCreate(0x0C30001Au, 0, 3, &d));
    mac.calls.clear();
    ZVI_resource_table *t = ZVI_RegistryResourceTableGet(0);
    // Port 27 exists but has no device, so its entry 1314 is passed over with OK and leaves
    // nothing in the call log.
    EXPECT_EQ(ZV_OK, ZVI_EnetDeviceCommit(0, t, 1314, 0)); /* nothing there */
    EXPECT_EQ(ZV_OK, ZVI_EnetDeviceCommit(0, t, 1313, 1));
    EXPECT_EQ((std::vector<std::string>{"device_commit:1313:1"}), mac.calls);
}

/* ---- the common helpers ------------------------------------------------- */

TEST(EnetNumbering, DeviceNumbersAndEntries)
{
    // For ports 20 to 35 the entry is 1307 + (port - 20) + 16 * device. Port 35, device 7 gives
    // 1307 + 15 + 112 = 1434, the last of 128 entries.
    EXPECT_EQ(1307u, ZVI_HwEnetDeviceIndexGet(20, 0));
    EXPECT_EQ(1434u, ZVI_HwEnetDeviceIndexGet(35, 7));
    // Ports 36 and 37 have one device each, placed after those 128. The device number does not
    // count here: device 3 of port 36 still gives 1307 + 128 = 1435.
    EXPECT_EQ(1435u, ZVI_HwEnetDeviceIndexGet(36, 3));
    EXPECT_EQ(1436u, ZVI_HwEnetDeviceIndexGet(37, 0));
    // First, maximum and offset are the start, the exclusive end and the step of a walk over one
    // port's devices, counted from entry 1307. Port 25 visits 5, 21, 37 and so on up to 117; port
    // 36 visits 128 alone.
    EXPECT_EQ(128u, ZVI_HwEnetDeviceFirst(36));
    EXPECT_EQ(129u, ZVI_HwEnetMaxDeviceNumber(36));
    EXPECT_EQ(1u, ZVI_HwEnetDeviceOffset(37));
    EXPECT_EQ(5u, ZVI_HwEnetDeviceFirst(25));
    EXPECT_EQ(128u, ZVI_HwEnetMaxDeviceNumber(25));
    EXPECT_EQ(16u, ZVI_HwEnetDeviceOffset(25));
    EXPECT_EQ(48u, ZVI_HwEnetMultiClassNumGet(35));
    EXPECT_EQ(256u, ZVI_HwEnetMultiClassNumGet(37));
}

TEST(EnetHelpers, SmallServices)
{
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_BAD_FLOWMODE), ZVI_HwEnetFlowmodeCheck(1));
    EXPECT_EQ(ZV_OK, ZVI_HwEnetFlowmodeCheck(2));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNSUPPORTED), ZVI_HwEnetRxRestart(nullptr));
    ZVI_enet_port_record r{};
    // Tries each mode from 0 to 19, so the gaps around the nine accepted modes are checked as
    // well; the mode is printed on a mismatch.
    for (ZV_U32 m = 0; m < 20; m++) {
        r.interface_mode = m;
        const bool ok = m == 2 || m == 7 || m == 8 || (m >= 12 && m <= 17);
        EXPECT_EQ(ok ? ZV_status{ZV_OK} : ZV_STATUS_OF(ZV_ERR_UNSUPPORTED), ZVI_HwEnetMultiClassPortCheck(&r)) << m;
    }
    /* 10-gigabit ports: no half-duplex flow control, nothing to enable */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNSUPPORTED), ZVI_HwEnetHalfduplexFC(0x0C300024u, 1));
    EXPECT_EQ(ZV_OK, ZVI_HwEnetPortEnable(0x0C300025u, 2, nullptr));
    EXPECT_EQ(ZV_OK, ZVI_HwEnetPortDisable(0x0C300024u, 2, nullptr));
}

TEST_F(EnetDevices, ChannelRecordChoice)
{
    // The group owns four records starting at table slot 2, that is slots 2 to 5. Head, tail and
    // link are counted within the group, so head 1 means slot 3.
    std::vector<ZVI_channel_slot> table(8);
    ZVI_channel_group g{};
    g.base = 2;
    g.limit = 4;
    g.head = 1;
    g.tail = 3;
    table[3].record.link = 2;
    table[4].record.link = 3; /* the chain ends at the tail */
    ZVI_enet_device_record record{};
    ZVI_device_record &d = record.head;
    ZV_U32 slot = 0;
    // With the third argument 1 the record comes from the free list: slot 2 + 1 = 3 is handed out
    // and the head moves to that record's link, 2. The next call takes slot 4 and moves the head
    // to 3, which is the tail.
    EXPECT_EQ(ZV_OK, ZVI_HwEnetChannelAllocate(&d, 0, 1, 2, table.data(), &g, &slot));
    EXPECT_EQ(3u, slot);
    EXPECT_EQ(2, g.head);
    EXPECT_EQ(ZV_OK, ZVI_HwEnetChannelAllocate(&d, 0, 1, 2, table.data(), &g, &slot));
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), ZVI_HwEnetChannelAllocate(&d, 0, 1, 2, table.data(), &g, &slot)); /* head == tail */

    // With the third argument 0 the device's PHY picks the record and the free list plays no part:
    // PHY 1 gives slot 2 + 1 = 3, although the list has just run out.
    d.phy = 1;
    EXPECT_EQ(ZV_OK, ZVI_HwEnetChannelAllocate(&d, 0, 0, 2, table.data(), &g, &slot));
    EXPECT_EQ(3u, slot);
    // Choosing a record does not mark it as used, which is why slot 3 could be given out twice. A
    // non-zero state is what makes it unavailable.
    table[3].record.state = 1;
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), ZVI_HwEnetChannelAllocate(&d, 0, 0, 2, table.data(), &g, &slot));
    d.phy = 4; /* past the group's four records */
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), ZVI_HwEnetChannelAllocate(&d, 0, 0, 2, table.data(), &g, &slot));

    /* A G.999 device's own receive channel takes the device's PHY, as any
       Ethernet device's does (its streams take their class PHYs). */
    table[3].record.state = 0;
    d.phy = 1;
    record.g999 = 1;
    const ZV_handle own = zvi::handle_make(ZVI_HANDLE_DEVICE, 26, 0, ZVI_ENET_DEVICE_ENTRY_FIRST);
    EXPECT_EQ(ZV_OK, ZVI_HwEnetChannelAllocate(&d, own, 0, 2, table.data(), &g, &slot));
    EXPECT_EQ(3u, slot);
}

TEST_F(EnetDevices, PhyNumberingStopsAt255)
{
    ASSERT_TRUE(up());
    ZV_port_enet hier{{100, 100, 0, 0, 8}, 3, 12, 0};
    ASSERT_EQ(0x0C300014u, ZV_PortCreate(0, 20, &hier));
    ZV_device_enet d = bridgedemo_device(1);
    ASSERT_EQ(0x10A0051Bu, ZV_DeviceCreate(0x0C300014u, 0, 3, &d));
    ZVI_device_record *main = device(1307);
    // Set by hand to turn the ordinary device into a multi-class one, so that numbering goes on to
    // the port's row in the class table.
    enet_record(1307)->enet.multi_class = 1;
    enet_record(1307)->enet.copy_phy = 1;

    /* a class table whose port-20 row holds n class devices */
    auto table = std::make_unique<ZVI_class_table>();
    std::vector<ZVI_enet_device_record> classes(256);
    ZVI_class_block &row = table->block[20 - ZVI_CLASS_PORT_FIRST];
    row.first_class = 0;
    row.last_class = 255;
    for (ZVI_enet_device_record &c : classes)
        c.head.port = 0x0C300014u;
    // The registry now points at memory owned by this test. From here to the removal at the end
    // the checks are EXPECTs, which do not return early, so the pointer is taken out before the
    // table is freed.
    zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, table.get());

    // Fills classes 0 to 253. The row spans 0 to 255, and the two empty places at its end are
    // skipped.
    for (ZV_U32 k = 0; k < 254; k++)
        row.device[k] = &classes[k].head;
    EXPECT_EQ(ZV_OK, ZVI_HwEnetPortPgPhyAlloc(0, 0)); /* 1 + 254 = 255 PHYs */
    EXPECT_EQ(0u, main->phy);
    EXPECT_EQ(0u, enet_record(1307)->enet.phy2);
    // The main device takes PHY 0 and the classes follow in order, so class k gets 1 + k and class
    // 253 gets 254.
    EXPECT_EQ(1u, classes[0].head.phy);
    EXPECT_EQ(254u, classes[253].head.phy);
    // Three separate counts: class PHYs without the main device (254), all PHYs of the group
    // (255), and devices, where classes are not counted (1).
    EXPECT_EQ(254u, table->class_phys);
    EXPECT_EQ(255u, group10().phy_counter);
    EXPECT_EQ(1u, group10().devices);

    row.device[254] = &classes[254].head;
    // 1 + 255 = 256 PHYs is one too many.
    EXPECT_EQ(err(ZV_ERR_ENET_EXCEEDS_MAX_PHYS), ZVI_HwEnetPortPgPhyAlloc(0, 0));

    // Takes the count back to 255, so the limit is met again and the foreign port handle is what
    // fails the next call.
    row.device[254] = nullptr;
    classes[3].head.port = 0x0C300015u; /* a class record of another port */
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwEnetPortPgPhyAlloc(0, 0));
    zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, nullptr);
}

TEST_F(EnetDevices, L2piPbPathAndPhyIndex)
{
    ASSERT_TRUE(up());
    ZV_port_enet m13{{4, 4, 0, 0, 4}, 2, 13, 0}, m12{{4, 4, 0, 0, 4}, 2, 12, 0};
    ASSERT_EQ(0x0C300014u, ZV_PortCreate(0, 20, &m13));
    ASSERT_EQ(0x0C300016u, ZV_PortCreate(0, 22, &m12));
    ZV_device_enet d = bridgedemo_device(1);
    const ZV_handle h = ZV_DeviceCreate(0x0C300014u, 0, 3, &d);
    ASSERT_EQ(0x10A0051Bu, h);
    ZVI_device_record *r = device(1307);
    // The device is on a mode-13 port, has no exclusion and its port is not G.999. Each of the
    // three is broken in turn below and restored, and any one of them is enough to take the device
    // off the PB path.
    EXPECT_EQ(1, ZVI_HwL2piUsesPB(0, r));
    enet_record(1307)->pb_exclude = 1;
    EXPECT_EQ(0, ZVI_HwL2piUsesPB(0, r));
    enet_record(1307)->pb_exclude = 0;
    port(20)->g999 = 1;
    EXPECT_EQ(0, ZVI_HwL2piUsesPB(0, r));
    port(20)->g999 = 0;
    // The port is found through the handle in the device record, so changing that handle is enough
    // to move the device to the mode-12 port.
    r->port = 0x0C300016u; /* mode 12 */
    EXPECT_EQ(0, ZVI_HwL2piUsesPB(0, r));
    r->port = 0x0C300014u;

    r->phy = 7;
    ZV_U32 a = 0, b = 0;
    // For an ordinary device both outputs receive the same PHY.
    EXPECT_EQ(ZV_OK, ZVI_HwEnetPhyIndexGet(h, &a, &b));
    EXPECT_EQ(7u, a);
    EXPECT_EQ(7u, b);
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwEnetPhyIndexGet(h, nullptr, nullptr));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwEnetPhyIndexGet(0x10A00520u, &a, nullptr)); /* no device there */
}

/* A device of a mode-13 port runs on the L2PI PB path: each frame is one
   CFU data unit of its largest frame in units of 64 bytes, rounded up (1500
   bytes: 24), and its transmit FIFO is 7 data units; a device of a mode-12
   port beside it keeps the 7-unit data unit and 24 buffers plus the
   active-request workaround's 8. */
TEST_F(EnetDevices, AModeThirteenDeviceTakesItsTransmitFifoFromItsLargestFrame)
{
    ASSERT_TRUE(up());
    ZV_port_enet m13{{1, 1, 0, 0, 255}, 2, 13, 0}, m12{{1, 1, 0, 0, 255}, 2, 12, 0};
    ASSERT_EQ(0x0C30001Au, ZV_PortCreate(0, 26, &m13));
    ASSERT_EQ(0x0C30001Cu, ZV_PortCreate(0, 28, &m12));
    ZV_device_enet d = bridgedemo_device(1);
    d.max_sdu = 1500;
    const ZV_handle pb = ZV_DeviceCreate(0x0C30001Au, 0, 3, &d);
    const ZV_handle plain = ZV_DeviceCreate(0x0C30001Cu, 0, 3, &d);
    ASSERT_FALSE(ZV_ERROR_P(pb) || ZV_ERROR_P(plain)) << std::hex << pb << " " << plain;
    // The transmit entries read below are worked out by the commit, so they cannot be looked at
    // before it.
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_cfu_tx_entry *on = ZVI_DeviceRecordGet(pb)->sa_device->tx_entry;
    const ZVI_cfu_tx_entry *off = ZVI_DeviceRecordGet(plain)->sa_device->tx_entry;
    ASSERT_TRUE(on && off);
    EXPECT_EQ(24u, on->du_size);
    // 1500 / 64 rounds up to 24 units, and seven of those make a FIFO of 168.
    EXPECT_EQ(7u * 24u, on->fifo_size);
    EXPECT_EQ(0u, on->active_requests);
    EXPECT_EQ(7u, off->du_size);
    // The workaround's 8 is one 7-unit data unit plus 1, giving 32. It goes with the active
    // request checked next, which the PB device does not have.
    EXPECT_EQ(24u + 7u + 1u, off->fifo_size);
    EXPECT_EQ(1u, off->active_requests);
}

TEST_F(EnetDevices, DevicesSummaryForTheSerialArbiter)
{
    ASSERT_TRUE(up());
    ZV_port_enet m4{{8, 8, 0, 0, 8}, 3, 4, 0}, m12{{8, 8, 0, 0, 8}, 3, 12, 0}, m13{{8, 8, 0, 0, 8}, 3, 13, 0};
    ASSERT_EQ(0x0C300015u, ZV_PortCreate(0, 21, &m4));
    ASSERT_EQ(0x0C300016u, ZV_PortCreate(0, 22, &m12));
    ASSERT_EQ(0x0C300018u, ZV_PortCreate(0, 24, &m13));
    ZV_device_enet d = bridgedemo_device(1);
    // All three devices go on port 21. Ports 22 and 24 stay empty, which shows that the port
    // counts below do not depend on devices.
    for (ZV_U32 n = 0; n < 3; n++)
        ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceCreate(0x0C300015u, n, 3, &d))) << n;
    ZVI_enet_devs_num s;
    // The pattern shows which fields the call leaves alone; the port counters start from zero
    // instead.
    std::memset(&s, 0x77, sizeof s);
    s.kind_ports[0] = s.kind_ports[1] = s.kind_ports[2] = 0;
    s.xgi_class_ports = s.xgi_plain_ports = 0;
    {
        /* As the serial-arbiter allocation asks it: through the module table. */
        zvi::RegistryLock lock(zvi::quiet);
        ASSERT_EQ(ZV_OK, zvi::module_call<&ZVI_sa_ops::enet_devs_num>(ZV_status{ZV_ERR_ZDRV}, 0u, &s));
    }
    EXPECT_EQ(1, s.kind_ports[0]);
    EXPECT_EQ(1, s.kind_ports[1]);
    EXPECT_EQ(1, s.kind_ports[2]);
    // The arrays are indexed by port - 20: index 1 is port 21 with its three devices, and index 0
    // is port 20, which was not created.
    EXPECT_EQ(3, s.devices[1]);
    EXPECT_EQ(0, s.devices[0]);
    // Mode 4 gives kind 0, mode 12 kind 1 and mode 13 kind 2, for ports 21, 22 and 24. Kind 3
    // marks a port that does not exist.
    EXPECT_EQ(0, s.kind[1]);
    EXPECT_EQ(1, s.kind[2]);
    EXPECT_EQ(2, s.kind[4]);
    EXPECT_EQ(3, s.kind[0]);
    EXPECT_EQ(0x77, s.devices[16]); /* left as they were */
    // An existing port without classes reports 0, while a missing one reports 0xFFFF, so the two
    // can be told apart.
    EXPECT_EQ(0, s.classes[1]);
    EXPECT_EQ(0xFFFF, s.classes[0]);
}

} // namespace
