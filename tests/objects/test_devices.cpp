// The generic device layer and the creation per port kind: where each device
// lands in the resource table, the create's refusals, the entry's state bits
// through enable, disable and delete, allocation before the create, the
// dispatch of flush, statistics and modify to the device's family, the G.999
// swap and streams, the device commit's stages, channel counting and the
// rate-limit feature, on the real UPI POS, TDI HDLC and Ethernet families
// (class devices and G.999 streams: tests/enet_multi_class).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/system/zvi_module_records.h"
#include "core/zvi_capability.h"
#include "core/zvi_display.h"
#include "core/zvi_registry_call.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/tdi/zvi_tdi_serial.h"
#include "objects_fixture.h"
#include "zsim_upi.h"
#include "zvl_access.h"

namespace {

using objects_test::DeviceConfig;
using objects_test::hex;
using objects_test::PortConfig;
using objects_test::saw;

/* An EFM-bonding link's flush, as its installer hands it to the record. */
ZV_status link_flush(ZV_U32 word)
{
    // Logs the word it is given, so a test can tell that the device's link_word was passed on.
    saw("flush " + std::to_string(word));
    return ZV_OK;
}

class Devices : public ObjectsTest {
protected:
    void TearDown() override
    {
        // The table belongs to this fixture. Its entry is emptied before the base teardown, so
        // that nothing there works on a table it does not own.
        if (state() != ZVI_STATE_NONE && table_)
            entry(ZVI_RES_ENET_MULTI_CLASS).object = nullptr;
        ObjectsTest::TearDown();
    }

    /* A multi-class table whose row of `port` has `physical` as its device. */
    ZVI_class_block &multi_class_row(ZV_U32 port, ZV_handle physical)
    {
        // The table is made on first use and stays the same for later rows. Rows count from
        // ZVI_CLASS_PORT_FIRST, so the port must not be lower than that.
        if (!table_) {
            table_ = std::make_unique<ZVI_class_table>();
            entry(ZVI_RES_ENET_MULTI_CLASS).object = table_.get();
        }
        ZVI_class_block &row = table_->block[port - ZVI_CLASS_PORT_FIRST];
        row.physical = physical;
        return row;
    }

    std::unique_ptr<ZVI_class_table> table_;
};

/* Devices on the real UPI, TDI and Ethernet modules. */
class RealDevices : public Devices {};

DeviceConfig config;

// The index follows from port and PHY. UPI: 107 + 288 x port + PHY, so port 3 PHY 127 is 107 + 864
// + 127 = 1098. TDI HDLC: 1271 + port. Ethernet: 1307 + (port - 20) + 16 x PHY, so port 31 PHY 7
// is 1307 + 11 + 112 = 1430.
TEST_F(RealDevices, EachDeviceLandsAtItsIndex)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle tdi4 = port(4), tdi19 = port(19);
    PortConfig eight_phys;
    eight_phys.interface_mode = 4; /* an odd port's PHYs 0-7 */
    const ZV_handle enet20 = port(20), enet31 = port(31, eight_phys);
    PortConfig ten_gigabit;
    ten_gigabit.flow_mode = 3;
    ten_gigabit.interface_mode = 17;
    const ZV_handle xgi36 = port(36, ten_gigabit);
    PortConfig multi;
    multi.upi_mode = 1;
    // A multi-PHY port, needed for a PHY as high as 127.
    multi.upi_characteristics = ZV_UPI_MULTI_PHY;
    const ZV_handle upi3 = port(3, multi);
    struct Case {
        const char *what;
        ZV_handle port;
        ZV_U32 phy, type, index;
        void *config;
    };
    const Case cases[] = {
        {"TDI 4 HDLC", tdi4, 0, 1, 1275, tdm_hdlc_config()},
        {"TDI 19 HDLC", tdi19, 0, 1, 1290, tdm_hdlc_config()},
        {"Ethernet 20, PHY 0", enet20, 0, 3, 1307, device_config(enet20)},
        {"Ethernet 31, PHY 7", enet31, 7, 3, 1430, device_config(enet31)},
        {"XGI 36, its one PHY", xgi36, 0, 3, 1435, device_config(xgi36)},
        {"UPI 3 POS, PHY 127", upi3, 127, 1, 1098, &upi_pos_},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZV_handle h = ZV_DeviceCreate(c.port, c.phy, c.type, c.config);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        EXPECT_EQ(c.index, zvi::handle_index(h));
        // Only the bits of this mask are compared, so other state bits do not matter here.
        EXPECT_EQ(ZVI_DEVICE_STATE_NEW, entry(c.index).state & ZVI_DEVICE_STATE_NEW);
        ASSERT_NE(nullptr, record(c.index));
        EXPECT_EQ(h, record(c.index)->handle);
        EXPECT_EQ(255u, record(c.index)->field_255);
    }
    /* Ethernet devices are the Ethernet family's. */
    for (ZV_U32 k : {1307u, 1430u, 1435u})
        EXPECT_EQ(&ZVI_EnetDeviceFamily, record(k)->family) << k;

    /* A PHY outside the port's range never reaches an entry. */
    EXPECT_EQ(err(ZV_ERR_PHY), ZV_DeviceCreate(upi3, 1024, 0, &upi_pos_));
    // PHY 288 is the first one past the range. Unchecked it would give 107 + 864 + 288 = 1259, the
    // entry of TDI port 4's ATM device.
    EXPECT_EQ(err(ZV_ERR_PHY), ZV_DeviceCreate(upi3, 288, 1, &upi_pos_));
    // The range depends on the type as well: PHY 127 was accepted for type 1 above and is refused
    // for type 14.
    EXPECT_EQ(err(ZV_ERR_PHY), ZV_DeviceCreate(upi3, 127, 14, &upi_pos_));
    EXPECT_EQ(err(ZV_ERR_PHY), try_device(enet20, 8, 3)); /* would be port 36's entry */
    // The refusals too must have given the registry lock back.
    EXPECT_TRUE(lock_free());
}

TEST_F(RealDevices, CreateRefusals)
{
    // Called before the bring-up, so the port handle is written out; the state check has to answer
    // before the port is looked up.
    const ZV_handle before_init = ZV_DeviceCreate(0x0C200004u, 0, 0, &config);
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), before_init);
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle tdi = port(4), enet = port(20);
    struct Case {
        const char *what;
        ZV_handle port;
        ZV_U32 type;
        void *config;
        ZV_handle expect;
        const char *raiser;
    };
    // The raiser tells which layer refused: the common create checks type, handle, port and
    // configuration, and the per-port creates check whether the type suits the port. In 0x0C200014
    // the subtype is 2 (TDI) but the index is 20, an Ethernet port, so the two disagree.
    const Case cases[] = {
        {"type 5", tdi, 5, &config, err(ZV_ERR_NOT_SUPPORTED_ANYMORE), "ZV_DeviceCreate"},
        {"type 7", tdi, 7, &config, err(ZV_ERR_CONFIG), "ZV_DeviceCreate"},
        {"type 17", tdi, 17, &config, err(ZV_ERR_CONFIG), "ZV_DeviceCreate"},
        {"type 60 on a port", tdi, 60, &config, err(ZV_ERR_HANDLE), "ZVI_VirtualDeviceCreate"},
        {"a channel handle", 0x08000004u, 2, &config, err(ZV_ERR_HANDLE), "ZV_DeviceCreate"},
        {"a port not created", 0x0C200005u, 2, &config, err(ZV_ERR_PORT), "ZV_DeviceCreate"},
        {"a TDI subtype on Ethernet port 20", 0x0C200014u, 2, &config, err(ZV_ERR_PORT), "ZV_DeviceCreate"},
        {"no configuration", tdi, 2, nullptr, err(ZV_ERR_CONFIG), "ZV_DeviceCreate"},
        {"type 8 on a TDI port", tdi, 8, &config, err(ZV_ERR_NODE), "ZVI_DeviceCreateOverTdi"},
        {"ATM without the ATM module", tdi, 0, &config, err(ZV_ERR_CONFIG), "ZVI_DeviceCreateOverTdi"},
        {"HDLC on Ethernet", enet, 1, &config, err(ZV_ERR_DEVICE), "ZVI_DeviceCreateOverEnet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        EXPECT_EQ(c.expect, ZV_DeviceCreate(c.port, 0, c.type, c.config));
        // A refusal is raised once, where it is found; the callers pass the error on without
        // raising it again.
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ(c.raiser, raised()[0].function);
        EXPECT_TRUE(lock_free());
    }
    /* The host port's device is a constant, for any type. */
    EXPECT_EQ(0x11100000u, ZV_DeviceCreate(0x0C400026u, 0, 3, &config));
    /* Nothing was made on the ports by the refusals. */
    EXPECT_EQ(nullptr, entry(1259).object);
    // The entries the refused types would have used on these two ports: 1275 for TDI port 4's HDLC
    // device, 1307 for Ethernet port 20.
    EXPECT_EQ(nullptr, entry(1275).object);
    EXPECT_EQ(nullptr, entry(1307).object);
    /* A second create of a device is refused, the first stays. */
    const ZV_handle hdlc = ZV_DeviceCreate(tdi, 0, ZVI_DEV_HDLC, tdm_hdlc_config());
    ASSERT_EQ(0x10900000u | 1275u, hdlc);
    // Kept to show that the refused duplicate leaves the first device's record in place. A failed
    // create normally empties the entry, which here would destroy a working device.
    ZVI_device_record *const first = record(1275);
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_DeviceCreate(tdi, 0, ZVI_DEV_HDLC, tdm_hdlc_config()));
    EXPECT_EQ(ZVI_DEVICE_STATE_NEW, entry(1275).state & ZVI_DEVICE_STATE_NEW);
    EXPECT_EQ(first, record(1275));
    EXPECT_EQ(hdlc, first->handle);
}

TEST_F(RealDevices, FirmwareWithoutTheFeatureRefusesTheType)
{
    // The firmware image has to be chosen before the bring-up, which loads it.
    zvdps::ImageBuilder b = zvdps::standin();
    b.feature(6, false).feature(8, false);
    image_ = b.image();
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle tdi = port(4);
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), try_device(tdi, 0, 0)); /* feature 6 */
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), try_device(tdi, 0, 6)); /* feature 8 of TDI ATM */
    EXPECT_EQ(nullptr, entry(1259).object);
    /* feature 28 is there: the TDI HDLC family makes the device */
    EXPECT_EQ(0x10900000u | 1275u, ZV_DeviceCreate(tdi, 0, ZVI_DEV_HDLC, tdm_hdlc_config()));
    EXPECT_TRUE(lock_free());
}

TEST_F(RealDevices, AFailedCreateLeavesNothingBehind)
{
    ASSERT_TRUE(up()) << std::hex << status();
    /* A record the generic layer allocated for the family (the Ethernet
       device's) goes with the family's refusal: the entry is empty again,
       and the next create takes it afresh. */
    const ZV_handle enet = port(20);
    // The entry and record already exist when the family looks at the channel count, so this
    // refusal exercises the undoing of the generic layer's allocation.
    DeviceConfig many;
    many.tx_channels = 100; /* more than the port's eight */
    EXPECT_EQ(err(ZV_ERR_ENET_DEV_TX_CHANNELS_OVERFLOW), try_device(enet, 0, 3, many));
    // State 0 and no record is the condition of an entry never used; anything left over could make
    // the create below fail as a duplicate.
    EXPECT_EQ(0u, entry(1307).state);
    EXPECT_EQ(nullptr, record(1307));
    const ZV_handle made = device(enet, 0, 3);
    EXPECT_EQ(1307u, zvi::handle_index(made));
    ASSERT_NE(nullptr, record(1307));
    EXPECT_EQ(made, record(1307)->handle);

    /* A family that makes its own record (the TDI HDLC device's) leaves nothing. */
    const ZV_handle tdi = port(4);
    // Only this configuration is spoiled. The later call of tdm_hdlc_config() must yield a valid
    // one again, since the create with it succeeds.
    ZV_device_tdm_hdlc *bad = tdm_hdlc_config();
    bad->n_flags = 9; /* the TDI HDLC family refuses more than eight */
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceCreate(tdi, 0, ZVI_DEV_HDLC, bad));
    EXPECT_EQ(0u, entry(1275).state);
    EXPECT_EQ(nullptr, record(1275));
    EXPECT_EQ(ZVI_TDI_MODE_NONE, ZVI_TdiPortRecord(0, 4)->protocol_mode) << "the line's slots stay free";
    EXPECT_EQ(0x10900000u | 1275u, ZV_DeviceCreate(tdi, 0, ZVI_DEV_HDLC, tdm_hdlc_config()));
    EXPECT_TRUE(lock_free());
}

TEST_F(RealDevices, AllocThenCreateShareOneRecord)
{
    ASSERT_TRUE(up()) << std::hex << status();
    PortConfig multi;
    multi.upi_mode = 1;
    multi.upi_characteristics = ZV_UPI_MULTI_PHY;
    const ZV_handle tdi = port(4), enet = port(20), upi = port(0, multi);
    // The reservation returns a handle of another class (0x68900000, class 26) with the same
    // subtype 9 and index 1275. The create then returns the device handle 0x10900000 for the same
    // entry.
    const ZV_handle reserved = ZV_DeviceAlloc(tdi, 0, ZVI_DEV_HDLC, tdm_hdlc_config());
    EXPECT_EQ(0x68900000u | 1275u, reserved);
    // State 1 means that a record is allocated but no device has been created in it yet.
    EXPECT_EQ(1u, entry(1275).state);
    const ZVI_device_record *r = record(1275);
    ASSERT_NE(nullptr, r);
    const ZV_handle made = ZV_DeviceCreate(tdi, 0, ZVI_DEV_HDLC, tdm_hdlc_config());
    EXPECT_EQ(0x10900000u | 1275u, made);
    // The create must take over the reserved record, since pointers to it may already be held;
    // only its handle changes to the device's.
    EXPECT_EQ(r, record(1275));
    EXPECT_EQ(made, r->handle);
    EXPECT_EQ(ZVI_TDI_MODE_HDLC, ZVI_TdiPortRecord(0, 4)->protocol_mode);

    struct Case {
        const char *what;
        ZV_handle port;
        ZV_U32 type;
        ZV_handle expect;
        void *config;
    };
    // The allocation supports far fewer kinds than the create. Ethernet and UPI type 1, which the
    // create accepts, are answered here with ZV_ERR_UNIMPLEMENTED.
    for (const Case &c : {Case{"Ethernet", enet, 3, err(ZV_ERR_UNIMPLEMENTED), device_config(enet)},
                          Case{"UPI type 1", upi, 1, err(ZV_ERR_UNIMPLEMENTED), &upi_pos_},
                          Case{"UPI type 3", upi, 3, err(ZV_ERR_DEVICE), &upi_pos_},
                          Case{"host port", 0x0C400026u, 0, err(ZV_ERR_HANDLE), &config},
                          Case{"multichannel", tdi, 10, err(ZV_ERR_NOT_IMPLEMENTED), &config},
                          Case{"TDI type 7", tdi, 7, err(ZV_ERR_DEVICE), &config}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, ZV_DeviceAlloc(c.port, 0, c.type, c.config));
        EXPECT_TRUE(lock_free());
    }
    EXPECT_EQ(nullptr, entry(ZVI_DEVICE_FIRST).object) << "the refused UPI allocation made no record";
}

// Direction 0 is receive, 1 is transmit and 2 is both. The entry's state is 5 for a created device
// and 7 with the enabled bit, which follows the receive side alone: enabling transmit leaves it at
// 5.
TEST_F(RealDevices, EnableAndDisableKeepTheEnabledBitForReceive)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle tdi = port(4);
    const ZV_handle hdlc = ZV_DeviceCreate(tdi, 0, ZVI_DEV_HDLC, tdm_hdlc_config());
    ASSERT_EQ(0x10900000u | 1275u, hdlc);
    // Enabling is refused until the system commit has run, even though the device already exists.
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_DeviceEnable(hdlc, 2));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_tdi_port_record &line = *ZVI_TdiPortRecord(0, 4);
    auto &serial = *static_cast<ZVI_tdi_serial_device *>(entry(1275).object);

    /* The family's refusal (no receive channel yet) leaves the bit. */
    EXPECT_EQ(err(ZV_ERR_PKT_RX_CHANNEL_UNINITIALIZED), ZV_DeviceEnable(hdlc, 0));
    // The bit may be set only after the family has agreed; set earlier, a failed enable would
    // leave the device marked as running.
    EXPECT_EQ(5u, entry(1275).state);
    EXPECT_EQ(0u, line.enrx_hdlc);

    /* As a receive channel on the device leaves it. */
    serial.s.rx_channel = 0x08000001u;
    struct Step {
        ZV_status (*call)(ZV_handle, ZV_U32);
        ZV_U32 direction;
        ZV_U32 state_after;
        ZV_U8 tx, rx; /* the line's switches the family left */
    };
    // Each step starts from the state the one before left. Disabling transmit while receive runs
    // keeps 7, and disabling receive brings it back to 5.
    for (const Step &s : {Step{ZV_DeviceEnable, 1, 5, 1, 0}, Step{ZV_DeviceEnable, 2, 7, 1, 1},
                          Step{ZV_DeviceDisable, 1, 7, 0, 1}, Step{ZV_DeviceDisable, 0, 5, 0, 0},
                          Step{ZV_DeviceEnable, 0, 7, 0, 1}}) {
        EXPECT_EQ(ZV_OK, s.call(hdlc, s.direction));
        EXPECT_EQ(s.state_after, entry(1275).state);
        EXPECT_EQ(s.tx, line.entx_hdlc);
        EXPECT_EQ(s.rx, line.enrx_hdlc);
    }
    // Takes the planted channel away again, so the device is left without one for the rest of the
    // test and the teardown.
    serial.s.rx_channel = ZVI_SERIAL_NO_CHANNEL;
    struct Case {
        const char *what;
        ZV_status (*call)(ZV_handle, ZV_U32);
        ZV_handle handle;
        ZV_U32 direction;
        ZV_status expect;
    };
    // The host device 0x11100000 accepts both calls without an entry of its own. The entries that
    // count as devices begin at 107 and end before 12397, so indices 50 and 12397 fall just
    // outside the range in purpose, one below and one at its end.
    const Case cases[] = {
        {"host device enable", ZV_DeviceEnable, 0x11100000u, 2, ZV_OK},
        {"host device disable", ZV_DeviceDisable, 0x11100000u, 2, ZV_OK},
        {"a port handle", ZV_DeviceEnable, tdi, 2, err(ZV_ERR_HANDLE)},
        {"an index below the devices", ZV_DeviceEnable, 0x10000000u | 50, 2, err(ZV_ERR_DEVICE)},
        {"the hardware-device entry", ZV_DeviceDisable, 0x10000000u | 12397, 2, err(ZV_ERR_DEVICE)},
        {"an empty entry", ZV_DeviceEnable, 0x10400000u | 1260, 2, err(ZV_ERR_DEVICE)},
        {"class device on receive", ZV_DeviceEnable, 0x63C00000u | 1, 0, err(ZV_ERR_DIRECTION)},
        {"multilink device not there", ZV_DeviceEnable, 0x60C00000u | 2000, 1, err(ZV_ERR_DEVICE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, c.call(c.handle, c.direction));
        EXPECT_TRUE(lock_free());
    }
}

TEST_F(RealDevices, DeleteNeedsNoChannelsAndAnOperationAndKeepsTheRecord)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle tdi = port(4), enet = port(20);
    const ZV_handle hdlc = ZV_DeviceCreate(tdi, 0, ZVI_DEV_HDLC, tdm_hdlc_config());
    ASSERT_EQ(0x10900000u | 1275u, hdlc);
    const ZV_handle eth = device(enet, 0, 3);
    ASSERT_TRUE(commit()) << std::hex << status();

    EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), ZV_DeviceDelete(eth)) << "the Ethernet family has no delete";
    // One assigned channel is enough to block the delete, and unassigning it lifts the block.
    ASSERT_EQ(ZV_OK, ZVI_DeviceAssignChannel(hdlc, 0x08000001u));
    EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_DELETED), ZV_DeviceDelete(hdlc));
    ASSERT_EQ(ZV_OK, ZVI_DeviceUnassignChannel(hdlc, 0x08000001u));
    // Kept to show that the delete leaves the same record in the entry.
    ZVI_device_record *r = record(1275);
    EXPECT_EQ(ZVI_TDI_MODE_HDLC, ZVI_TdiPortRecord(0, 4)->protocol_mode) << "the refusals left the line's slots";
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(hdlc));
    EXPECT_EQ(ZVI_TDI_MODE_NONE, ZVI_TdiPortRecord(0, 4)->protocol_mode) << "the family gave the slots back";
    // State 1 is also what ZV_DeviceAlloc leaves, so a deleted device looks like a reserved one
    // and can be created again.
    EXPECT_EQ(1u, entry(1275).state) << "the record stays for a later create";
    EXPECT_EQ(r, record(1275));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_DeviceDelete(tdi));
    EXPECT_TRUE(lock_free());
}

TEST_F(RealDevices, ChannelsAreCountedByDirection)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle hdlc = ZV_DeviceCreate(port(4), 0, ZVI_DEV_HDLC, tdm_hdlc_config());
    ASSERT_EQ(0x10900000u | 1275u, hdlc);
    // The direction comes from the channel handle's class: 0x08000000 is transmit and 0x04000000
    // is receive, so these are two transmit channels and one receive channel.
    for (ZV_handle ch : {0x08000001u, 0x08000002u, 0x04000003u})
        ASSERT_EQ(ZV_OK, ZVI_DeviceAssignChannel(hdlc, ch));
    const ZVI_device_record *r = record(1275);
    EXPECT_EQ(3u, r->channels);
    EXPECT_EQ(2u, r->tx_channels);
    EXPECT_EQ(1u, r->rx_channels);
    ASSERT_EQ(ZV_OK, ZVI_DeviceUnassignChannel(hdlc, 0x04000003u));
    EXPECT_EQ(0u, r->rx_channels);
    // The counter is the total over both directions, here the two transmit channels that remain.
    EXPECT_EQ(2u, ZVI_DeviceGetChCounter(r));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_DeviceAssignChannel(0x10400000u | 1260, 0x08000001u));
}

TEST_F(RealDevices, StatisticsAndFlushDispatchByClassAndSubtype)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle tdi = port(4);
    const ZV_handle hdlc = ZV_DeviceCreate(tdi, 0, ZVI_DEV_HDLC, tdm_hdlc_config());
    ASSERT_EQ(0x10900000u | 1275u, hdlc);
    ASSERT_TRUE(commit()) << std::hex << status();
    // A plain int is enough for the cases that are refused, because they end before any statistics
    // are written. The one that succeeds gets the real structure.
    int stats = 0;
    ZV_stats_tdi_hdlc line{};
    struct Case {
        const char *what;
        std::function<ZV_status()> call;
        ZV_status expect;
        const char *raiser;
    };
    // A null raiser marks a case that succeeds, for which the list of raised errors is not looked
    // at.
    const Case cases[] = {
        {"statistics of an IMA group that names no group", [&] { return ZV_DeviceStatistics(0x50000000u | 1259, &stats); },
         err(ZV_ERR_DEVICE), "group_statistics"},
        {"statistics without a record", [&] { return ZV_DeviceStatistics(hdlc, nullptr); }, err(ZV_ERR_STATISTICS),
         "ZV_DeviceStatistics"},
        {"statistics of a port", [&] { return ZV_DeviceStatistics(tdi, &stats); }, err(ZV_ERR_HANDLE),
         "ZV_DeviceStatistics"},
        {"TDI HDLC statistics through the family", [&] { return ZV_DeviceStatistics(hdlc, &line); }, ZV_OK, nullptr},
        {"reset of a TDI packet device", [&] { return ZV_DeviceStatisticsReset(hdlc, &line); }, err(ZV_ERR_DEVICE),
         "ZV_DeviceStatisticsReset"},
        {"flush of a ZMUX transparent device", [&] { return ZV_DeviceFlush(0x11900000u | 1300); }, err(ZV_ERR_DEVICE),
         "ZV_DeviceFlush"},
        {"flush of an HDLC device", [&] { return ZV_DeviceFlush(hdlc); }, ZV_OK, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        EXPECT_EQ(c.expect, c.call());
        if (c.raiser) {
            ASSERT_EQ(1u, raised().size());
            EXPECT_EQ(c.raiser, raised()[0].function);
        }
        EXPECT_TRUE(lock_free());
    }

    /* A bonding-link HDLC device flushes through its installer's flush. */
    ZVI_hdlc_device_record *r = zvi::device_record<ZVI_hdlc_device_record>(record(1275));
    // With bonding_link set, the flush goes to the function stored in the record and passes
    // link_word along.
    r->bonding_link = 1;
    r->link_word = 9;
    r->bonding_flush = link_flush;
    calls().clear();
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(hdlc));
    EXPECT_EQ(std::vector<std::string>{"flush 9"}, calls());
    // A bonding device without a flush function must give an error rather than call through a null
    // pointer.
    r->bonding_flush = nullptr;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_DeviceFlush(hdlc));
    // Makes it an ordinary HDLC device again, so that nothing later goes looking for the missing
    // flush function.
    r->bonding_link = 0;
}

/* A fast Ethernet device takes no transmit-queue FIFOs. The four its port's
   number names (port 20: 4 x 20 - 32 = 48 to 51, virtual bus 14) are those
   PHY 0 of a fast POS port 2 took ((0 + 4 x (2 + 1)) x 4 = 48): the Ethernet
   device's flush leaves that device's queued FTDs where they are, the
   owner's flush returns them. */
TEST_F(RealDevices, EnetFlushLeavesTheFifosOfAnotherOwner)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_HDLC_TX_QUEUE_MODE, 0));
    ZV_port_upi fast = upi_port_config(1, ZV_UPI_MULTI_PHY | ZV_UPI_FAST);
    // Only the transmit side of the port is fast; receive stays plain multi-PHY.
    fast.rx_characteristics = ZV_UPI_MULTI_PHY;
    const ZV_handle upi = ZV_PortCreate(0, 2, &fast);
    ASSERT_FALSE(ZV_ERROR_P(upi)) << std::hex << upi;
    const ZV_handle pos = ZV_DeviceCreate(upi, 0, ZVI_DEV_HDLC, &upi_pos_);
    ASSERT_FALSE(ZV_ERROR_P(pos)) << std::hex << pos;
    const ZV_handle eth = device(port(20), 0, ZVI_DEV_ENET);
    ASSERT_TRUE(commit()) << std::hex << status();

    // The FIFO calls want the physical bus, which the chip's memory map gives for virtual bus 14.
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 14);
    const ZVI_psu &psu = *zvi::find<zvi::slot::Psu>(0);
    ASSERT_NE(0u, psu.ftd_area);
    // One FTD of 64 bytes for each FIFO, counted from 48: FIFO 48 uses the start of the area and
    // FIFO 51 offset 192.
    const auto ftd = [&](ZV_U32 f) { return psu.ftd_area + 64 * (f - 48); };
    // Bit 0x80 of the big-endian halfword at offset 6 of an FTD's host copy marks it as queued.
    const auto queued = [&](ZV_U32 f) { return (zvl_be_load16(psu.ftd_host_offset + ftd(f) + 6) & 0x80u) != 0; };
    const auto held = [&](ZV_U32 f) {
        // Starts at 99, a value no check expects, so a state call that wrote nothing cannot pass
        // for an empty or filled FIFO.
        ZV_U32 n = 99;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, bus, f, &n)) << f;
        return n;
    };
    // Marks each FTD as queued before putting it in its FIFO, so a flush can be seen twice: in the
    // FIFO's count and in the mark.
    for (ZV_U32 f = 48; f < 52; f++) {
        zvl_be_store16(psu.ftd_host_offset + ftd(f) + 6, 0x80);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, f, ftd(f), 0, 0)) << f;
    }
    // Were the flush to go by the port number alone, it would empty FIFOs 48 to 51 and take the
    // POS device's FTDs with them.
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(eth));
    for (ZV_U32 f = 48; f < 52; f++) {
        EXPECT_EQ(1u, held(f)) << f;
        EXPECT_TRUE(queued(f)) << f;
    }
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(pos));
    for (ZV_U32 f = 48; f < 52; f++) {
        EXPECT_EQ(0u, held(f)) << f;
        EXPECT_FALSE(queued(f)) << f;
    }
}

/* A first device of an Ethernet port outside the fast and hierarchical flow
   modes gets its port's four FIFOs from the commit's allocation (port 22:
   4 x 22 - 32 = 56 to 59, virtual bus 14). No create makes one (the ports
   accept only those two modes): the created device is given flow mode 1
   before the commit, and the allocation, not the test, records what it took.
   Its flush empties those four and no other. */
TEST_F(RealDevices, EnetFlushEmptiesTheFifosItsAllocationTook)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle eth = device(port(22), 0, ZVI_DEV_ENET);
    ASSERT_FALSE(ZV_ERROR_P(eth));
    // Must happen before the commit, since the allocation there looks at the flow mode to decide
    // whether the device gets FIFOs.
    record(zvi::handle_index(eth))->flow_mode = 1;
    ASSERT_TRUE(commit()) << std::hex << status();

    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 14);
    const ZVI_psu &psu = *zvi::find<zvi::slot::Psu>(0);
    ASSERT_NE(0u, psu.ftd_area);
    // The FTDs are counted from 55 here, so that the neighbouring FIFO gets the first one and the
    // device's four get the next.
    const auto ftd = [&](ZV_U32 f) { return psu.ftd_area + 64 * (f - 55); };
    const auto queued = [&](ZV_U32 f) { return (zvl_be_load16(psu.ftd_host_offset + ftd(f) + 6) & 0x80u) != 0; };
    const auto held = [&](ZV_U32 f) {
        ZV_U32 n = 99;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, bus, f, &n)) << f;
        return n;
    };
    /* FIFO 55 is the one before the device's: free, so taken here. */
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, bus, 55, 0, 0, 0, 0xFFFF, 2, 0));
    for (ZV_U32 f = 55; f < 60; f++) {
        zvl_be_store16(psu.ftd_host_offset + ftd(f) + 6, 0x80);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, bus, f, ftd(f), 0, 0)) << f;
    }
    EXPECT_EQ(ZV_OK, ZV_DeviceFlush(eth));
    // The neighbour keeps its FTD, which shows that the flush starts at the device's first FIFO
    // and not one too early.
    EXPECT_EQ(1u, held(55));
    EXPECT_TRUE(queued(55));
    for (ZV_U32 f = 56; f < 60; f++) {
        EXPECT_EQ(0u, held(f)) << f;
        EXPECT_FALSE(queued(f)) << f;
    }
}

TEST_F(RealDevices, ModifyNeedsNoCommit)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle hdlc = ZV_DeviceCreate(port(4), 0, ZVI_DEV_HDLC, tdm_hdlc_config());
    ASSERT_EQ(0x10900000u | 1275u, hdlc);
    ZV_device_tdm_hdlc *m = tdm_hdlc_config();
    m->max_sdu = 1024;
    // The system has not been committed yet: a device on a port can be modified before that, while
    // the class 24 handle below is refused for the same state.
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(hdlc, ZV_TDM_HDLC_MODIFY_MAX_SDU, m));
    EXPECT_EQ(1024u, static_cast<ZVI_tdi_serial_device *>(entry(1275).object)->s.tx_max_sdu)
        << "the TDI HDLC family took the field";
    // Index 1260 has no device, and the modify has to notice this before it looks for a family.
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_DeviceModify(0x10400000u | 1260, 3, m));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_DeviceModify(0x60A00000u | 1300, 3, m))
        << "devices on devices need the commit";
    EXPECT_TRUE(lock_free());
}

TEST_F(RealDevices, SwapToEthernetWaitsForTheStreamsToGo)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle enet = port(20);
    const ZV_handle eth = device(enet, 0, 3);
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_EQ(ZV_OK, ZV_PortEnable(enet, ZV_DIRECTION_BOTH));
    /* The port carries multi-class devices from here (the serial arbiter
       would want their table at the commit), and the device runs as G.999. */
    ZVI_enet_port_record *p = enet_port(20);
    p->head.multi_class = 1;
    ZVI_class_block &row = multi_class_row(20, eth);
    // One remaining stream is what must hold the swap back; setting it to 0 further down lets it
    // through.
    row.g999_streams = 1;
    ZVI_enet_device_record *r = zvi::device_record<ZVI_enet_device_record>(record(1307));
    r->g999 = r->g999_tx = 1;
    r->enet.g999_encap = 1;
    // Any value but 0 will do: the swap has to clear this word, and the check at the end shows
    // that it did.
    p->head.swap_word = 5;

    /* A second create of the device on a multi-class port is the Ethernet
       family's swap create: it marks the record for the swap, so the
       high-speed create keeps the device's FMU record and MAC set-up, and
       leaves the swap pending; the swap itself waits for the next enable. */
    ZVI_fmu_device *const fmu = r->head.fmu;
    // On an ordinary port a second create is refused as a duplicate; here it returns the handle of
    // the existing device.
    EXPECT_EQ(eth, device(enet, 0, 3));
    EXPECT_EQ(1u, r->enet.swapped);
    EXPECT_EQ(1u, r->enet.swap_mark);
    EXPECT_EQ(1u, r->swap_pending);
    EXPECT_EQ(fmu, r->head.fmu) << "no second FMU record";
    raised().clear();
    EXPECT_EQ(err(ZV_ERR_ENET_G999_STREAMS_SHOULD_BE_DELETED_PRIOR_SWAPPING_TO_ENET), ZV_DeviceEnable(eth, 2));
    EXPECT_EQ("ZVI_DeviceG999AndEnetSwap", raised()[0].function);
    // The refused swap does not stay pending, so the caller has to ask for it again; the device
    // goes on as G.999.
    EXPECT_EQ(0u, r->swap_pending) << "the pending swap is cleared";
    EXPECT_EQ(1u, r->g999);

    row.g999_streams = 0;
    // Set by hand because the refusal above cleared it; this stands for a repeated swap create.
    r->swap_pending = 1;
    // Enabling transmit alone is enough to carry out the swap, and it clears both the common and
    // the transmit G.999 mark.
    const ZV_status s = ZV_DeviceEnable(eth, 1);
    EXPECT_EQ(0u, r->g999);
    EXPECT_EQ(0u, r->g999_tx);
    EXPECT_EQ(0u, r->swap_pending);
    EXPECT_EQ(0u, p->head.swap_word);
    EXPECT_EQ(ZV_OK, s) << std::hex << s;
    EXPECT_TRUE(lock_free());
}

/* The device commit's positions log themselves. */
/* The Ethernet family's commit reaches each device's hardware half: the
   recorder notes whether the UPI stage had loaded port 0's state machines by
   then, and may fail. */
std::function<bool()> upi_loaded;
// The answer the recorder gives. It is shared by the whole file, so the test sets it at the start
// and puts ZV_OK back at the end.
ZV_status enet_answer = ZV_OK;
ZV_status enet_device_commit(ZV_U32, ZVI_device_record *, ZV_U32 index, ZV_U32 modify)
{
    // Calls upi_loaded without testing it. An empty std::function throws when called, so it has to
    // be set before a commit can reach this recorder.
    saw("enet " + std::to_string(index) + " " + std::to_string(modify) + (upi_loaded() ? " after upi" : ""));
    return enet_answer;
}
TEST_F(RealDevices, CommitVisitsTheFamiliesStageByStage)
{
    enet_answer = ZV_OK;
    ASSERT_TRUE(up()) << std::hex << status();
    PortConfig multi;
    multi.upi_mode = 1;
    multi.upi_characteristics = ZV_UPI_MULTI_PHY;
    ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceCreate(port(0, multi), 0, ZVI_DEV_HDLC, &upi_pos_)));
    device(port(21), 0, 3); /* entry 1308 */
    ASSERT_TRUE(commit()) << std::hex << status();
    // Installed after the real commit, so that one ran the port's own function and only the step
    // repeated below is recorded.
    enet_port(21)->hw.device_commit = enet_device_commit;
    zsim::Upi &upi = chip.block<zsim::Upi>();
    // The first commit has already written to the UPI block, so only writes beyond this count show
    // that the stage ran again.
    const std::uint64_t before = upi.data_writes(0);
    upi_loaded = [&] { return upi.data_writes(0) > before; };
    calls().clear();
    {
        /* the step as the system commit runs it, under the lock */
        zvi::RegistryCall call(zvi::Site{"tests/objects", "ZVI_DeviceCommit", 0}, zvi::Phase::AfterSysCommit);
        // Without the call object the step would run outside the lock. The braces end its life,
        // and with it the hold on the registry, before the next attempt begins.
        ASSERT_TRUE(call);
        EXPECT_EQ(ZV_OK, ZVI_DeviceCommit(0));
    }
    EXPECT_EQ((std::vector<std::string>{"enet 1308 0 after upi"}), calls());
    /* The first failure ends the step. */
    enet_answer = err(ZV_ERR_ZDRV);
    calls().clear();
    {
        zvi::RegistryCall call(zvi::Site{"tests/objects", "ZVI_DeviceCommit", 0}, zvi::Phase::AfterSysCommit);
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_DeviceCommit(0));
    }
    EXPECT_EQ((std::vector<std::string>{"enet 1308 0 after upi"}), calls());
    enet_answer = ZV_OK;
    // The function holds references to locals of this test and must not outlive them.
    upi_loaded = nullptr;
}

TEST_F(RealDevices, QueriesOfTheChannelLayer)
{
    ASSERT_TRUE(up()) << std::hex << status();
    PortConfig hier;
    hier.flow_mode = 3;
    const ZV_handle hdlc = ZV_DeviceCreate(port(4), 0, ZVI_DEV_HDLC, tdm_hdlc_config());
    ASSERT_EQ(0x10900000u | 1275u, hdlc);
    const ZV_handle eth = device(port(20, hier), 0, 3);
    EXPECT_EQ(1u, ZVI_GetDeviceFlowmode(hdlc));
    EXPECT_EQ(3u, ZVI_GetDeviceFlowmode(eth));
    // An empty entry is answered with all ones instead of a flow mode, so callers have to check
    // for it.
    EXPECT_EQ(0xFFFFFFFFu, ZVI_GetDeviceFlowmode(0x10400000u | 1260));
    // Starts at 9, so the check that follows proves the query wrote its answer.
    ZV_U32 fast = 9;
    ASSERT_EQ(ZV_OK, ZVI_DeviceIsFast(eth, &fast));
    EXPECT_EQ(1u, fast);
    ASSERT_EQ(ZV_OK, ZVI_DeviceIsFast(hdlc, &fast));
    EXPECT_EQ(0u, fast);
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_DeviceIsFast(0x63C00001u, &fast));
    ZV_U32 queue = 0;
    // Planted directly, as the query only reads the field. It answers for the hierarchical
    // Ethernet device and refuses the HDLC device, which has no queue of its own.
    record(1307)->hw_queue = 44;
    ASSERT_EQ(ZV_OK, ZVI_DeviceHwqGet(eth, &queue));
    EXPECT_EQ(44u, queue);
    EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED), ZVI_DeviceHwqGet(hdlc, &queue));
    EXPECT_EQ(1u, ZVI_DeviceGetType(record(1275)));
    EXPECT_EQ(0xFFFFu, ZVI_DeviceGetType(nullptr));
    // The subtype depends on the device type and on the kind of port: type 3 on an Ethernet port
    // gives 10, but on the host port 0, and type 4 on a UPI port gives 21.
    EXPECT_EQ(10u, ZVI_DeviceHandleSubtype(3, 0x0C300025u));
    EXPECT_EQ(26u, ZVI_DeviceHandleSubtype(16, 0x0C300014u));
    EXPECT_EQ(21u, ZVI_DeviceHandleSubtype(4, 0x0C100003u));
    EXPECT_EQ(0u, ZVI_DeviceHandleSubtype(3, 0x0C400026u));
}

TEST_F(RealDevices, UpiPortsRaiseTheirHighestPhyOnlyForAPhyThatPassed)
{
    ASSERT_TRUE(up()) << std::hex << status();
    PortConfig multi;
    multi.upi_mode = 1;
    multi.upi_characteristics = ZV_UPI_MULTI_PHY;
    const ZV_handle upi = port(0, multi);
    ZVI_port_head &head = ZVI_UpiPortRecord(0, 0)->head;
    // PHY 300 is out of range. Were the highest PHY raised before the check, it would stay at 300
    // and the 12 below could not show.
    EXPECT_EQ(err(ZV_ERR_PHY), ZV_DeviceCreate(upi, 300, ZVI_DEV_HDLC, &upi_pos_));
    EXPECT_EQ(0u, head.highest_phy);
    ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceCreate(upi, 12, ZVI_DEV_HDLC, &upi_pos_)));
    EXPECT_EQ(12u, head.highest_phy);
    ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceCreate(upi, 5, ZVI_DEV_HDLC, &upi_pos_)));
    // A lower PHY must not pull the value down: it is a maximum over the created devices, not the
    // last one.
    EXPECT_EQ(12u, head.highest_phy);

    /* Per-PHY ports: the module makes the device (or refuses it), this layer no entry. */
    PortConfig per_phy;
    per_phy.upi_mode = 13;
    const ZV_handle upi1 = port(1, per_phy);
    ZV_DeviceCreate(upi1, 7, ZVI_DEV_HDLC, &upi_pos_);
    // The entry a device on PHY 7 of port 1 would have: 107 + 288 + 7 = 402. The result of the
    // create is ignored, because only the untouched entry matters here.
    EXPECT_EQ(0u, entry(ZVI_DEVICE_FIRST + ZVI_UPI_PHYS + 7).state);
    EXPECT_EQ(nullptr, entry(ZVI_DEVICE_FIRST + ZVI_UPI_PHYS + 7).object);
    EXPECT_TRUE(lock_free());
}

TEST_F(RealDevices, RateLimitFeatureByClassAndType)
{
    ASSERT_TRUE(up()) << std::hex << status();
    PortConfig multi;
    multi.upi_mode = 1;
    multi.upi_characteristics = ZV_UPI_MULTI_PHY;
    const ZV_handle upi = port(2, multi);
    const ZV_handle pos = ZV_DeviceCreate(upi, 4, ZVI_DEV_HDLC, &upi_pos_);
    ASSERT_FALSE(ZV_ERROR_P(pos)) << std::hex << pos;
    const ZV_handle hdlc = ZV_DeviceCreate(port(4), 0, ZVI_DEV_HDLC, tdm_hdlc_config());
    ASSERT_EQ(0x10900000u | 1275u, hdlc);
    ZV_feature_sw_phy_rate_limit on{1, 0, 0};
    struct Case {
        const char *what;
        ZV_U32 handle;
        ZV_status expect;
    };
    // The error shows how far each call got: the UPI device reaches its family's own check, the
    // TDI device has no such feature, and the other handles are refused before any family is
    // asked.
    for (const Case &c : {Case{"UPI HDLC device: the POS family's own check", pos,
                               err(ZV_ERR_UPI_SLOW_PHY_FEATURE_NOT_INITIALIZED)},
                          Case{"a TDI device", hdlc, err(ZV_ERR_NOT_IMPLEMENTED)},
                          Case{"an empty entry", 0x10700000u | 1300, err(ZV_ERR_DEVICE)},
                          Case{"a bonding group without G.bond", 0x80000000u, err(ZV_ERR_INCORRECT_REGISTRY_STATE)},
                          Case{"a port", upi, err(ZV_ERR_HANDLE)}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, ZV_FeatureInit(c.handle, ZV_FEATURE_DEVICE_RATE_LIMIT, &on));
        EXPECT_TRUE(lock_free());
    }
}

TEST_F(RealDevices, DisplayCountsTheDeviceEntries)
{
    ASSERT_TRUE(up()) << std::hex << status();
    PortConfig four_phys;
    four_phys.interface_mode = 4; /* PHYs 0-3 of port 20 */
    ASSERT_EQ(0x10900000u | 1275u, ZV_DeviceCreate(port(4), 0, ZVI_DEV_HDLC, tdm_hdlc_config()));
    device(port(20, four_phys), 1, 3);
    reg().display->show_counts = 1;
    // Adds one line per device handle to the two count lines.
    reg().display->show_handles = 1;
    char buffer[1024] = {};
    const ZV_display_destination d = {0, nullptr, buffer, sizeof buffer};
    ZVI_DumpInitialize(&d);
    ZVI_DevicesDisplay(0, 0);
    // Points the output away from the local buffer before the test returns; later output would
    // otherwise be written to a dead stack frame.
    const ZV_display_destination nowhere = {0, nullptr, nullptr, 0};
    ZVI_DumpInitialize(&nowhere);
    // The allocated count covers the table's whole device range, 107 to 12396, which is 12290 or
    // 0x3002 entries, while the initialized count is the two created here. In the handles 0x4fb is
    // 1275, and 0x52b is 1323 = 1307 + 16, PHY 1 of port 20.
    EXPECT_EQ(std::string(" Number of allocated devices: 0x00003002\n"
                          " Number of initialized devices: 0x00000002\n"
                          " Device handle: 0x109004fb\n"
                          " Device handle: 0x10a0052b\n"),
              buffer);
}

} // namespace
