// ZV_DeviceModify of Ethernet devices: the phase rules of the main and
// extended bits, the order they apply in and their refusals.
#define ZVI_SOURCE "tests/enet_modify"
#include <gtest/gtest.h>

#include <string>

#include "core/zvi_device_enet.h"
#include "mc_fixture.h"
#include "zsim.h"
#include "zsim_zelwire.h"

namespace {

class EnetDeviceModify : public MultiClassTest {
protected:
    static ZVI_enet_device_record &record(ZV_handle dev)
    {
        return *zvi::enet_device(ZVI_DeviceRecordGet(dev));
    }
};

/* Before the system commit: the main bits wait for the commit, the extended
   ones outside the after-commit set apply. */
TEST_F(EnetDeviceModify, BeforeTheCommitOnlyExtendedBitsApply)
{
    const ZV_handle dev = enet_device(20);
    ZV_device_enet_ex ex{};
    ex.duplex = 0;
    ZV_device_enet cfg = device_config();
    cfg.mac_addr[0] = 0x11;
    cfg.extended = &ex;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(dev, ZV_ENET_MOD_MAC_ADDR, &cfg));
    EXPECT_EQ(0xAA, record(dev).enet.mac[0]) << "the MAC address waits for the commit";
    EXPECT_EQ(err(ZV_ERR_ENET_REGULAR_MODIFY_BEFORE_SYSCOMMIT),
              ZV_DeviceModify(dev, ZV_ENET_MOD_MAC_ADDR | ZV_ENET_MOD_DUPLEX, &cfg));
    EXPECT_EQ(1, record(dev).enet.duplex);
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(dev, ZV_ENET_MOD_DUPLEX, &cfg));
    EXPECT_EQ(0, record(dev).enet.duplex);
    cfg.extended = nullptr;
    EXPECT_EQ(err(ZV_ERR_EXTENDED_PARAM_IS_NULL), ZV_DeviceModify(dev, ZV_ENET_MOD_DUPLEX, &cfg));
}

/* After the commit a main bit applies and the device is committed again;
   a larger maximum SDU changes nothing, a smaller one replaces it. */
TEST_F(EnetDeviceModify, AfterTheCommitMainBitsApply)
{
    const ZV_handle dev = enet_device(20);
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_device_enet cfg = device_config();
    cfg.mac_addr[5] = 0x42;
    cfg.max_sdu = 4096;
    cfg.mac_option = 3;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(dev, ZV_ENET_MOD_MAC_ADDR | ZV_ENET_MOD_MAX_SDU | ZV_ENET_MOD_MAC_OPTION, &cfg));
    EXPECT_EQ(0x42, record(dev).enet.mac[5]);
    EXPECT_EQ(2048, record(dev).enet.max_sdu) << "raising the maximum SDU does nothing";
    EXPECT_EQ(3, record(dev).enet.mac_option);
    cfg.max_sdu = 1500;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(dev, ZV_ENET_MOD_MAX_SDU, &cfg));
    EXPECT_EQ(1500, record(dev).enet.max_sdu);
    EXPECT_EQ(err(ZV_ERR_ENET_BAD_INTERFACE_MODE), ZV_DeviceModify(dev, ZV_ENET_MOD_SPEED, &cfg))
        << "the speed only on interface mode 1";
}

/* The extended bits' refusals, each on a fresh device. */
TEST_F(EnetDeviceModify, ExtendedBitsRefuseWhatTheDeviceCannotTake)
{
    struct Case {
        const char *what;
        bool committed;
        bool enabled;
        ZV_U32 mask;
        ZV_device_enet_ex ex;
        ZV_status expected;
    };
    ZV_device_enet_ex tx2{};
    tx2.tx_flow_control = 2;
    ZV_device_enet_ex ts_types{};
    ts_types.tx_ts_type = 16;
    ZV_device_enet_ex ts_tx2{};
    ts_tx2.tx_ts_type = 2;
    ZV_device_enet_ex long_packet{};
    long_packet.long_packet = 1;
    ZV_device_enet_ex assemblers{};
    assemblers.rx_assemblers = 1;
    const Case cases[] = {
        {"transmit flow control 2 off multi-class", false, false, ZV_ENET_MOD_TX_FLOW_CONTROL, tx2,
         err(ZV_ERR_ENET_TX_FLOW_CONTROL_VALID_ONLY_IN_MULTI_CLASS_MODE)},
        {"timestamp types on an enabled device", true, true, ZV_ENET_MOD_TS_TYPES, ts_types,
         err(ZV_ERR_DEVICE_NOT_DISABLED)},
        {"timestamp type 2 without timestamps", false, false, ZV_ENET_MOD_TS_TYPES, ts_tx2,
         err(ZV_ERR_TS_INVALID_TYPE)},
        {"long packets on a MAC port", false, false, ZV_ENET_MOD_LONG_PACKET, long_packet, err(ZV_ERR_UNSUPPORTED)},
        {"long packets after the commit", true, false, ZV_ENET_MOD_LONG_PACKET, long_packet,
         err(ZV_ERR_INCORRECT_REGISTRY_STATE)},
        {"receive assemblers without capability 38", false, false, ZV_ENET_MOD_RX_ASSEMBLERS, assemblers,
         err(ZV_ERR_PCE_IF_INTERNAL_SWITCHING_UNSUPPORTED)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 38, 0));
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 87, 0));
        const ZV_handle dev = enet_device(20);
        if (c.committed) {
            ASSERT_TRUE(commit()) << std::hex << status();
        }
        if (c.enabled) {
            zvi::ChipContext::of(0).entry(zvi::handle_index(dev)).state |= ZVI_DEVICE_STATE_ENABLED;
        }
        EXPECT_EQ(c.expected, modify(dev, c.mask, c.ex));
        TearDown();
        SetUp();
    }
}

/* With timestamps (capability 87) the PHY and the types are checked. */
TEST_F(EnetDeviceModify, TimestampTypesWithTheCapability)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 87, 1));
    const ZV_handle dev = enet_device(20);
    ZV_device_enet_ex ex{};
    ex.rx_ts_type = 16;
    EXPECT_EQ(err(ZV_ERR_TS_INVALID_TYPE), modify(dev, ZV_ENET_MOD_TS_TYPES, ex));
    ex.rx_ts_type = 2;
    ex.tx_ts_type = 3;
    EXPECT_EQ(ZV_OK, modify(dev, ZV_ENET_MOD_TS_TYPES, ex));
    record(dev).enet.phy_index = 1;
    EXPECT_EQ(err(ZV_ERR_TS_UNSUPPORTED_PHY), modify(dev, ZV_ENET_MOD_TS_TYPES, ex));
}

/* Bits apply in their order: a refused bit keeps the ones before it. */
TEST_F(EnetDeviceModify, ARefusedBitKeepsTheBitsBeforeIt)
{
    const ZV_handle dev = enet_device(20);
    ZV_device_enet_ex ex{};
    ex.duplex = 0;
    ex.rx_flow_control = 0;
    ex.tx_flow_control = 3; /* refused: not multi-class */
    ex.rx_option4 = 0;      /* after it: not applied */
    EXPECT_EQ(err(ZV_ERR_ENET_TX_FLOW_CONTROL_VALID_ONLY_IN_MULTI_CLASS_MODE),
              modify(dev, ZV_ENET_MOD_DUPLEX | ZV_ENET_MOD_RX_FLOW_CONTROL | ZV_ENET_MOD_TX_FLOW_CONTROL |
                              ZV_ENET_MOD_RX_OPTION4,
                     ex));
    EXPECT_EQ(0, record(dev).enet.duplex);
    EXPECT_EQ(0, record(dev).enet.rx_flow_control);
    EXPECT_EQ(1, record(dev).enet.tx_flow_control);
    EXPECT_EQ(1, record(dev).enet.rx_option4);
    /* On a multi-class device the mode goes to the port's classes. */
    ASSERT_EQ(ZV_OK, make_multi_class(dev, 2));
    EXPECT_EQ(ZV_OK, modify(dev, ZV_ENET_MOD_TX_FLOW_CONTROL, ex));
    EXPECT_EQ(3u, state(20).mode);
}

/* The shaping share counts once in the port's sum (capability 83). */
TEST_F(EnetDeviceModify, ShapingShareReplacesTheDevicesOldShare)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 83, 1));
    const ZV_handle dev = enet_device(20);
    ZV_device_enet_ex ex{};
    ex.shaping_share = 100;
    EXPECT_EQ(ZV_OK, modify(dev, ZV_ENET_MOD_SHAPING_SHARE, ex));
    EXPECT_EQ(ZV_OK, modify(dev, ZV_ENET_MOD_SHAPING_SHARE, ex));
    EXPECT_EQ(100u, zvi::enet::port_record(0, 20)->shaping_sum);
    ex.shaping_share = 30;
    EXPECT_EQ(ZV_OK, modify(dev, ZV_ENET_MOD_SHAPING_SHARE, ex));
    EXPECT_EQ(30u, zvi::enet::port_record(0, 20)->shaping_sum);
}

/* A modify after the commit, then the device commit it runs, on a Zelwire
   device (port 20, interface mode 12: block 0, PHY 0): mac1 bits 8 and up
   are the MAC option byte, bit 4 receive flow control (0 for 2 and 3),
   sa0/sa1 the station address. Each step changes one field and the rest of
   mac1 stays as the commit left it. */
TEST_F(EnetDeviceModify, ModifyThenCommitReplacesTheMacFields)
{
    const ZV_handle dev = enet_device(20);
    ASSERT_TRUE(commit()) << std::hex << status();
    zsim::Zelwire &mac = zsim::Chip::instance().block<zsim::Zelwire>();
    using W = zsim::Zelwire::Word;
    const ZV_U32 base = mac.reg(0, W::MAC1) & ~0xFF10u; /* without the option byte and receive flow control */
    ASSERT_EQ(0x10u, mac.reg(0, W::MAC1) & 0xFF10u) << "option 0, receive flow control 1 at create";

    struct Step {
        const char *what;
        ZV_U32 mask;
        ZV_U8 option, rx_flow, mac0;
        ZV_U32 mac1, sa1;
    } steps[] = {
        {"option 6", ZV_ENET_MOD_MAC_OPTION, 6, 1, 0xAA, base | 0x0610u, 0xAAAA0000u},
        {"option 0", ZV_ENET_MOD_MAC_OPTION, 0, 1, 0xAA, base | 0x0010u, 0xAAAA0000u},
        {"option 0x81", ZV_ENET_MOD_MAC_OPTION, 0x81, 1, 0xAA, base | 0x8110u, 0xAAAA0000u},
        {"option 2", ZV_ENET_MOD_MAC_OPTION, 2, 1, 0xAA, base | 0x0210u, 0xAAAA0000u},
        {"receive flow control 2", ZV_ENET_MOD_RX_FLOW_CONTROL, 2, 2, 0xAA, base | 0x0200u, 0xAAAA0000u},
        {"receive flow control 1", ZV_ENET_MOD_RX_FLOW_CONTROL, 2, 1, 0xAA, base | 0x0210u, 0xAAAA0000u},
        {"station address", ZV_ENET_MOD_MAC_ADDR, 2, 1, 0x12, base | 0x0210u, 0xAA120000u},
        {"station address back", ZV_ENET_MOD_MAC_ADDR, 2, 1, 0xAA, base | 0x0210u, 0xAAAA0000u},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        ZV_device_enet_ex ex{};
        ex.rx_flow_control = st.rx_flow;
        ZV_device_enet cfg = device_config();
        cfg.mac_option = st.option;
        cfg.mac_addr[0] = st.mac0;
        cfg.extended = &ex;
        ASSERT_EQ(ZV_OK, ZV_DeviceModify(dev, st.mask, &cfg));
        EXPECT_EQ(st.mac1, mac.reg(0, W::MAC1)) << std::hex << mac.reg(0, W::MAC1);
        EXPECT_EQ(st.sa1, mac.reg(0, W::SA1)) << std::hex << mac.reg(0, W::SA1);
    }
}

/* The main modify of a G.999 device reads its G.999 record: the MAC option
   byte it carries applies (mask 0x800). */
TEST_F(EnetDeviceModify, G999DeviceTakesItsMacOptionByte)
{
    for (ZV_U32 g = 0; g < 4; g++) /* firmware feature 243: G.999 */
        if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
            if (r->feature_bitmap && r->bitmap_words > 243 / 32)
                r->feature_bitmap[243 / 32] |= 1u << (243 % 32);
    ZV_port_enet p{{8, 8, 0, 0, 255}, 3, 12, 0};
    const ZV_handle port = ZV_PortCreate(0, 20, &p);
    ZV_device_enet_g999 g{};
    g.rx_channels = 4;
    g.g999_param = 64;
    const ZV_handle dev = ZV_DeviceCreate(port, 0, 16, &g);
    ASSERT_FALSE(ZV_ERROR_P(dev)) << std::hex << dev;
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_device_enet_g999_ex gx{};
    gx.stream_mode = 1;
    g.extended = &gx;
    g.mac_option = 5;
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(dev, ZV_ENET_MOD_MAC_OPTION, &g));
    EXPECT_EQ(5, record(dev).enet.mac_option);
    zsim::Zelwire &mac = zsim::Chip::instance().block<zsim::Zelwire>();
    EXPECT_EQ(0x0500u, mac.reg(0, zsim::Zelwire::Word::MAC1) & 0xFF00u);
}

} // namespace
