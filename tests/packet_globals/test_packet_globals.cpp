// The packet layer's per-chip record: the protocol notes of the port and
// device creates and what the packet commit reads back, the port limit
// merge, the PSU and enhanced-QoS features, the 10-gigabit long-packet
// registry and the channel layout's PHY counts of packet ports.
#include <functional>
#include <vector>

#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_psu.h"

namespace {

// Exercises the packet layer's record of chip 0 by calling its configure, feature and registry
// functions directly and reading the record back. Each test starts on a fresh system init. Where a
// function looks up a port or device, the test hangs its own record in a resource entry, and those
// entries have to be put back before the driver is released or torn down. Refusals are run under
// an error capture, so that both the returned status and the number of reported errors are
// checked. The enhanced-QoS tests build on the same fixture with a port and a device already hung.
constexpr ZV_status globals_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class PacketGlobals : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    }
    ZVI_packet_global &g() { return *ZVI_RegistryPacketGlobal(0); }

    /* A record hung in resource entry k (state bit 0), owned by the test. */
    template <typename T> T *hang(ZV_U32 k, T &record)
    {
        ZVI_registry_resource_entry &e = zvi::ChipContext::of(0).entry(k);
        // The entry is copied before it is overwritten, so that unhang can restore exactly what
        // the driver had there.
        saved_.push_back({k, e});
        e.object = &record;
        e.state = 1 | 4;
        return &record;
    }
    /* The entries as they were (before the driver goes: it must not free them). */
    void unhang()
    {
        // Newest first: if a test hangs the same entry twice, the oldest copy is written last and
        // the driver's own contents win.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            zvi::ChipContext::of(0).entry(it->first) = it->second;
        saved_.clear();
    }
    void TearDown() override
    {
        // Records that were locals of the test body are already gone at this point; unhang only
        // copies entries back and does not touch the records themselves.
        unhang();
        SystemTest::TearDown();
    }
    std::vector<std::pair<ZV_U32, ZVI_registry_resource_entry>> saved_;
};

TEST_F(PacketGlobals, UpiModesSetTheirPortsProtocolFlags)
{
    // Without an extension the call gets a null pointer. With one, the second halfword picks the
    // protocols: 0x4 gives HDLC, 0x6 gives HDLC and Frame Relay, and {0x6, 0} leaves ZMUX alone.
    struct Case {
        ZV_U32 port, mode;
        std::vector<ZV_U16> extension; /* empty: none */
        ZV_U8 flags;
    } cases[] = {
        {0, 7, {}, ZVI_PKT_UPI_ZMUX | ZVI_PKT_UPI_FR}, /* ZMUX without extension: Frame Relay, not HDLC */
        {1, 8, {0, 0x4}, ZVI_PKT_UPI_ZMUX | ZVI_PKT_UPI_HDLC},
        {2, 15, {0, 0x6}, ZVI_PKT_UPI_ZMUX | ZVI_PKT_UPI_HDLC | ZVI_PKT_UPI_FR},
        {3, 18, {0x6, 0}, ZVI_PKT_UPI_ZMUX}, /* only the second halfword counts */
        {0, 13, {}, ZVI_PKT_UPI_HDLC},
        {1, 5, {}, ZVI_PKT_UPI_FR},
        {2, 3, {}, 0},
    };
    for (const Case &c : cases) {
        // Ports 0, 1 and 2 each appear in two cases, and the comparison is exact, so flags left by
        // an earlier case must not show in a later one.
        g().upi_flags[c.port] = 0;
        ASSERT_EQ(ZV_OK, ZVI_PacketConfigureUpi(0, c.port, c.mode, c.extension.empty() ? nullptr : c.extension.data()));
        EXPECT_EQ(c.flags, g().upi_flags[c.port]) << "mode " << c.mode;
    }
    zdrv_test::ErrorCapture errors;
    // The cases above use ports 0 to 3; port 4 is refused, with one error reported.
    EXPECT_EQ(globals_status_of(ZV_ERR_ZDRV), ZVI_PacketConfigureUpi(0, 4, 1, nullptr));
    EXPECT_EQ(1u, errors.size());
}

TEST_F(PacketGlobals, ConfigurationAnswersEachQueryFromItsBit)
{
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureUpi(0, 1, 7, nullptr)); /* group 6: ZMUX + Frame Relay */
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureHash(0, 6));
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureTdiDevice(0, 1)); /* HDLC on TDM */
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureMfr(0, 6));
    // UPI port n answers as group n + 5, so port 1 configured above is group 6, while the TDM
    // flags answer as group 9. No call here configures group 5, hence its 0.
    struct Case {
        ZV_U32 group, query, answer;
    } cases[] = {
        {6, 0, 1}, {6, 3, 1}, {6, 4, 0}, {6, 5, 1}, {6, 1, 1}, {6, 6, 1}, {6, 7, 0},
        {6, 2, 0}, {6, 8, 0}, /* no such queries */
        {9, 0, 0}, {9, 1, 1}, {5, 5, 0},
        {4, 1, 0}, {10, 6, 0}, /* outside groups 5-9: nothing */
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.answer, ZVI_PacketConfiguration(0, c.group, c.query)) << c.group << " " << c.query;

    // These calls add to the TDM flags and do not replace them: the HDLC bit from device type 1 is
    // still set beside the new Frame Relay and hash bits.
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureTdiDevice(0, 9));
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureHash(0, 9));
    ASSERT_EQ(ZV_OK, ZVI_PacketConfigureMfr(0, 7));
    EXPECT_EQ(ZVI_PKT_TDI_HASH | ZVI_PKT_TDI_HDLC | ZVI_PKT_TDI_FR, g().tdi_flags);
    EXPECT_EQ(1u, ZVI_PacketConfiguration(0, 9, 7));

    // The whole record is kept, so that a refused call which had already written some field would
    // be caught by the comparison at the end.
    const ZVI_packet_global before = g();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(globals_status_of(ZV_ERR_ZDRV), ZVI_PacketConfigureTdiDevice(0, 3));
    EXPECT_EQ(globals_status_of(ZV_ERR_ZDRV), ZVI_PacketConfigureMfr(0, 5));
    // Hash configuration took groups 6 and 9 above; 10 and 4 lie just outside groups 5 to 9 on
    // either side.
    EXPECT_EQ(globals_status_of(ZV_ERR_ZDRV), ZVI_PacketConfigureHash(0, 10));
    EXPECT_EQ(globals_status_of(ZV_ERR_ZDRV), ZVI_PacketConfigureHash(0, 4));
    EXPECT_EQ(4u, errors.size());
    EXPECT_EQ(0, memcmp(&before, &g(), sizeof before)); /* refusals change nothing */
}

TEST_F(PacketGlobals, PortLimitsRiseToTheLargerOfTheFirstFour)
{
    // Entry by entry: max(4, 8) = 8, max(9, 2) = 9, max(0, 0xFFFF) = 0xFFFF and max(3, 3) = 3. The
    // fifth stays 7 although its limit is 100, because the merge stops after four.
    ZV_U16 port[5] = {4, 9, 0, 3, 7};
    const ZV_U16 limits[5] = {8, 2, 0xFFFF, 3, 100};
    ZVI_SetPktLimits(port, limits);
    EXPECT_EQ((std::vector<ZV_U16>{8, 9, 0xFFFF, 3, 7}), std::vector<ZV_U16>(port, port + 5));
}

TEST_F(PacketGlobals, PsuFeatureNotesItsReservationAndSdu)
{
    // The last three values differ from each other, so a mix-up between the fields they are stored
    // in would show.
    ZV_feature_psu psu{0, 8, 2048, 0x12345678};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_PSU, &psu));
    EXPECT_EQ(8u, g().cir_eir_channels);
    EXPECT_EQ(2048u, g().max_sdu);
    EXPECT_EQ(0x12345678u, g().psu_word);
    // An exact comparison: the PSU bit is set and no other feature bit comes with it.
    EXPECT_EQ(ZVI_PKT_FEATURE_PSU, g().features);
}

TEST_F(PacketGlobals, LongPacketRegistry)
{
    zdrv_test::ErrorCapture errors;
    ZV_U8 mode = 0, tgu = 0, fifo = 0;
    EXPECT_EQ(0u, ZVI_10GLongPktInitialized(0));
    EXPECT_EQ(globals_status_of(ZV_ERR_ZDRV), ZVI_10GLongPacketRegistryGet(0, 0, &mode, &tgu, &fifo)); /* no record yet */
    EXPECT_EQ(globals_status_of(ZV_ERR_ZDRV), ZVI_10GLongPacketRegistrySetTgu(0, 0, 3));

    ZVI_enet_device_record e{};
    ZVI_device_record &d = e.head;
    d.type = ZVI_DEV_ENET;
    // The registry index is the port number less 36, so port 37 is index 1 and port 36 is index 0.
    d.port = zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_ENET, 0, 37);
    e.long_packet_10g = 0;
    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetMode(0, &d)); /* disabling without a record creates none */
    EXPECT_EQ(0u, ZVI_10GLongPktInitialized(0));
    // The first enabling creates the record. Its bytes start at 0xFF, meaning not set, and only
    // the mode of this port's index is written.
    e.long_packet_10g = 1;
    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetMode(0, &d));
    EXPECT_EQ(1u, ZVI_10GLongPktInitialized(0));
    const ZVI_long_packet_10g &r = *g().long_packet;
    EXPECT_EQ(0xFF, r.mode[0]); /* port 36 untouched */
    EXPECT_EQ(1, r.mode[1]);
    EXPECT_EQ(0xFF, r.tgu[0]);
    EXPECT_EQ(0xFF, r.fifo[1]);

    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetTgu(0, 1, 9));
    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetFifo(0, 1, 42));
    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistryGet(0, 1, &mode, &tgu, &fifo));
    EXPECT_EQ((std::vector<ZV_U8>{1, 9, 42}), (std::vector<ZV_U8>{mode, tgu, fifo}));
    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistryGet(0, 0, nullptr, &tgu, nullptr)); /* outputs may be skipped */
    EXPECT_EQ(0xFF, tgu);

    // With the record in place, disabling stores 0, which stays distinct from the 0xFF of a port
    // that was never configured.
    e.long_packet_10g = 0;
    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetMode(0, &d));
    EXPECT_EQ(0, r.mode[1]);

    // Clears the errors of the calls made before the record existed, so the count of 3 covers only
    // the range refusals: index 2 twice, then port 35, which is below the first registry port.
    errors.clear();
    EXPECT_EQ(globals_status_of(ZV_ERR_ZDRV), ZVI_10GLongPacketRegistrySetFifo(0, 2, 1));
    EXPECT_EQ(globals_status_of(ZV_ERR_ZDRV), ZVI_10GLongPacketRegistryGet(0, 2, &mode, nullptr, nullptr));
    d.port = zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_ENET, 0, 35);
    EXPECT_EQ(globals_status_of(ZV_ERR_ZDRV), ZVI_10GLongPacketRegistrySetMode(0, &d));
    EXPECT_EQ(3u, errors.size());

    /* After a driver release the next system init starts without it (the
       release freed it: the heap check of the fixture would see a leak). */
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    // The reference r points into the freed record, so from here on the state may only be read
    // through a new lookup.
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    EXPECT_EQ(0u, ZVI_10GLongPktInitialized(0));
}

/* An HDLC device (entry 107 + PHY) on UPI port 0 in mode 1. */
class EnhancedQos : public PacketGlobals {
protected:
    void SetUp() override
    {
        // The system init has to come first, since hang writes into the chip's resource entries.
        PacketGlobals::SetUp();
        port_.upi_mode = 1;
        hang(0, port_);
        device_.type = ZVI_DEV_HDLC;
        device_.flow_mode = 1;
        // Index 0 in this handle leads from the device to port_, hung in entry 0; that is how the
        // port's mode takes part in the feature's checks.
        device_.port = zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_UPI, 0, 0);
        hang(ZVI_DEVICE_FIRST + 2, device_);
    }
    // The defaults name the hung device in the form the feature accepts; the refusal table
    // replaces one or more of them.
    ZV_status init(ZV_U32 cls = ZVI_HANDLE_DEVICE, ZV_U32 subtype = 5, ZV_U32 index = ZVI_DEVICE_FIRST + 2)
    {
        return ZV_FeatureInit(zvi::handle_make(cls, subtype, 0, index), ZV_FEATURE_PKT_ENHANCED_QOS, nullptr);
    }

public: /* the refusal table's arrangements change them */
    ZVI_port_head port_{};
    ZVI_device_record device_{};
};

TEST_F(EnhancedQos, OnOnceCountingOneBlock)
{
    // Starts non-zero so that the clearing of the mask by the feature can be seen.
    device_.eqos_mask = 0x5;
    ASSERT_EQ(ZV_OK, init());
    EXPECT_EQ(1, device_.eqos_mode);
    EXPECT_EQ(0, device_.eqos_mask);
    EXPECT_EQ(1u, g().eqos_blocks);
    // A second init is refused and must not count the block again.
    EXPECT_EQ(globals_status_of(ZV_ERR_FEATURE_ALREADY_INITIALIZED), init());
    EXPECT_EQ(1u, g().eqos_blocks);
}

TEST_F(EnhancedQos, RefusalsChangeNothing)
{
    // Each row starts from an arrangement that init accepts and spoils it through the records or
    // the handle. The last row also shows that the allocation class with subtype 6 gets past the
    // handle checks, since it is the guard that refuses it.
    struct Case {
        const char *what;
        std::function<void(EnhancedQos &)> arrange;
        ZV_U32 cls, subtype, index;
        ZV_U32 code;
    } cases[] = {
        {"a port handle", [](EnhancedQos &) {}, ZVI_HANDLE_PORT, 5, ZVI_DEVICE_FIRST + 2, ZV_ERR_HANDLE},
        {"subtype 4", [](EnhancedQos &) {}, ZVI_HANDLE_DEVICE, 4, ZVI_DEVICE_FIRST + 2, ZV_ERR_NOT_IMPLEMENTED},
        {"no record", [](EnhancedQos &) {}, ZVI_HANDLE_DEVICE, 5, ZVI_DEVICE_FIRST + 3, ZV_ERR_DEVICE},
        {"Frame Relay in mode 1", [](EnhancedQos &t) { t.device_.type = ZVI_DEV_FR; }, ZVI_HANDLE_DEVICE, 5,
         ZVI_DEVICE_FIRST + 2, ZV_ERR_NOT_IMPLEMENTED},
        {"mode 0", [](EnhancedQos &t) { t.port_.upi_mode = 0; }, ZVI_HANDLE_DEVICE, 5, ZVI_DEVICE_FIRST + 2,
         ZV_ERR_NOT_IMPLEMENTED},
        {"flow mode 0", [](EnhancedQos &t) { t.device_.flow_mode = 0; }, ZVI_HANDLE_DEVICE, 5,
         ZVI_DEVICE_FIRST + 2, ZV_ERR_HDLC_BAD_FLOWMODE},
        {"guarded", [](EnhancedQos &t) { t.device_.eqos_guard = 1; }, ZVI_HANDLE_DEVICE_ALLOC, 6,
         ZVI_DEVICE_FIRST + 2, ZV_ERR_FEATURE_ALREADY_INITIALIZED},
    };
    for (const Case &c : cases) {
        // The entries point at these two members, so copying the old values back after the row is
        // enough and nothing needs to be hung again.
        const ZVI_device_record keep_device = device_;
        const ZVI_port_head keep_port = port_;
        c.arrange(*this);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(globals_status_of(c.code), init(c.cls, c.subtype, c.index)) << c.what;
        EXPECT_EQ(1u, errors.size()) << c.what;
        EXPECT_EQ(0, device_.eqos_mode) << c.what;
        EXPECT_EQ(0u, g().eqos_blocks) << c.what;
        device_ = keep_device;
        port_ = keep_port;
    }
}

TEST_F(EnhancedQos, NeedsTheFirmwareFeature)
{
    zvdps::ImageBuilder b = zvdps::standin();
    b.feature(173, false);
    image_ = b.image();
    // The release must not meet the test's own records. Unhanging also empties the saved list, so
    // TearDown cannot write entries of the first init over those of the second.
    unhang();
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    hang(0, port_);
    hang(ZVI_DEVICE_FIRST + 2, device_);
    EXPECT_EQ(globals_status_of(ZV_ERR_DPS_FEATURE_UNAVAILABLE), init());
    EXPECT_EQ(0, device_.eqos_mode);
}

TEST_F(PacketGlobals, LastPhyCountsByPortKind)
{
    // 77 is an answer none of these ports gives, so an output that was not written stands out.
    ZV_U16 a = 77, b = 77;
    ZVI_PacketPortGetLastPhy(0, 0, &a, &b); /* a UPI port that does not exist: nothing */
    EXPECT_EQ((std::vector<ZV_U16>{77, 77}), (std::vector<ZV_U16>{a, b}));
    ZVI_PacketPortGetLastPhy(0, 22, &a, &b);
    EXPECT_EQ((std::vector<ZV_U16>{1, 1}), (std::vector<ZV_U16>{a, b}));
    ZVI_PacketPortGetLastPhy(0, 38, &a, &b);
    EXPECT_EQ((std::vector<ZV_U16>{0, 0}), (std::vector<ZV_U16>{a, b}));

    /* TDM ports: the highest line whose packet device is in use. */
    ZVI_PacketPortGetLastPhy(0, 4, &a, &b);
    EXPECT_EQ((std::vector<ZV_U16>{0, 0}), (std::vector<ZV_U16>{a, b}));
    ZVI_device_record d3{}, d7{};
    // The answer is the highest line number in use, max(3, 7) = 7, and not the number of devices,
    // which is 2.
    hang(ZVI_DEVICE_TDI_HDLC + ZVI_PORT_TDI_FIRST + 2, d3); /* line 3 */
    hang(ZVI_DEVICE_TDI_HDLC + ZVI_PORT_TDI_FIRST + 6, d7); /* line 7 */
    ZVI_PacketPortGetLastPhy(0, 9, &a, &b);
    EXPECT_EQ((std::vector<ZV_U16>{7, 7}), (std::vector<ZV_U16>{a, b}));

    /* A ZMUX port: its PHY limit. */
    ZVI_port_head zmux{};
    zmux.zmux_mode = 1;
    hang(2, zmux);
    // The limits are indexed by port. Only the transmit PHY limit is written here, yet both
    // outputs report 48.
    zvi::find<zvi::slot::PortLimit>(0)[2].word[ZVI_LIMIT_PKT_TX + ZVI_PKT_LIMIT_PHYS] = 48;
    ZVI_PacketPortGetLastPhy(0, 2, &a, &b);
    EXPECT_EQ((std::vector<ZV_U16>{48, 48}), (std::vector<ZV_U16>{a, b}));
}

} // namespace
