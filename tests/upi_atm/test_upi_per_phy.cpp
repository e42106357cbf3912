// Devices of per-PHY UPI ports: the ATM and POS halves of a mode-13 PHY
// through the public calls (the slot they share, the ATM-over-POS bits, the
// POS device's HDLC record, delete), and mode 11's ATM and IMA-link records
// and PHY entry.
#include <gtest/gtest.h>

#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "support/error_capture.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_psu.h"
#include "zdrv_upi_devices.h"
#include "zsim_cfu.h"

namespace {

class UpiPerPhy : public UpiAtmTest {
protected:
    /* Port 0 in mode 13 (an ordinary port on this chip whose devices are made per PHY). */
    bool per_phy_port()
    {
        if (!atm_up())
            return false;
        atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
        ZV_port_upi c = config(13, kMulti, kMulti);
        return ZV_PortCreate(0, 0, &c) == handle(0);
    }
    static ZV_handle alloc_handle(ZV_U32 k) { return 0x68000000u | (ZVI_DEVICE_FIRST + k); }
    ZVI_registry_resource_entry &slot(ZV_U32 k) { return entry(ZVI_DEVICE_FIRST + k); }
    ZVI_upi_per_phy_device &phy(ZV_U32 k)
    {
        return *reinterpret_cast<ZVI_upi_per_phy_device *>(static_cast<ZVI_device_record *>(slot(k).object));
    }
    std::uint32_t run(ZV_U32 word, bool second) { return reg(0, (second ? 0x48u : 0x24u) + 4 * word); }
    /* Word 0 of the device's CFU receive port and static word 0 of its
       transmit port, as the chip holds them, and their UPI level bits 22-20. */
    zsim::Cfu &cfu() { return chip.block<zsim::Cfu>(); }
    std::uint32_t rx_word(const ZVI_device_record &d)
    {
        return cfu().entry(zsim::Cfu::kRxPort, d.sa_device->rx_entry->cfu_port_num * 8u);
    }
    std::uint32_t tx_word(const ZVI_device_record &d)
    {
        return cfu().entry(zsim::Cfu::kTxPortStatic, d.sa_device->tx_entry->cfu_port_num * 4u);
    }
    std::uint32_t rx_level(const ZVI_device_record &d) { return rx_word(d) >> 20 & 7u; }
    std::uint32_t tx_level(const ZVI_device_record &d) { return tx_word(d) >> 20 & 7u; }
    /* The device's transmit port in its agent's port-enable mask: the serial arbiter's transmit side. */
    std::uint32_t tx_open(const ZVI_device_record &d)
    {
        const ZVI_cfu_tx_entry &tx = *d.sa_device->tx_entry;
        return cfu().entry(zsim::Cfu::kTxAgentPortsEnable, tx.agent_num) >> tx.cfu_port_num % 32 & 1u;
    }
    /* The PHY record behind a slot: the ATM record on it, or the POS record naming the HDLC device on it. */
    ZVI_upi_per_phy_device &pos_phy(ZV_U32 k)
    {
        auto **heads = static_cast<ZVI_upi_per_phy_device **>(record(0).per_phy_records);
        return *heads[k]->pos;
    }
    static ZV_device_upi_pos pos_cfg(ZV_U8 flow_mode, bool transmits)
    {
        ZV_device_upi_pos c{};
        c.tx_param = transmits ? 1u : 0u;
        c.tx_bit_rate = transmits ? 2'000'000u : 0u;
        c.tx_max_sdu = 1536;
        c.rx_param = 1;
        c.flow_mode = flow_mode;
        return c;
    }
    ZV_device_upi_atm tx_only()
    {
        ZV_device_upi_atm c = atm_cfg_;
        c.rx_param = 0;
        c.vp_vc_blocks = nullptr;
        return c;
    }
};

/* An ATM PHY's create sets bit 17 of the port's per-PHY receive word when
   OAM fault management does not run in host mode (no fault management at
   all counts as host mode). */
TEST_F(UpiPerPhy, AtmPhyMarksFaultManagementOutsideHostMode)
{
    const struct {
        const char *what;
        std::vector<unsigned> missing;
        ZV_U32 bit17;
    } cases[] = {{"host mode", {}, 0}, {"reduced mode", {55}, 1u << 17}, {"no fault management", {55, 62}, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(atm_up(k.missing));
        atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
        ZV_port_upi p = config(13, kMulti, kMulti);
        ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &p));
        ZV_device_upi_atm c = tx_only();
        ASSERT_EQ(alloc_handle(3), ZV_DeviceAlloc(handle(0), 3, ZVI_DEV_ATM, &c));
        ASSERT_EQ(device_handle(0, 3), ZV_DeviceCreate(handle(0), 3, ZVI_DEV_ATM, &c));
        EXPECT_EQ(k.bit17, record(0).per_phy_rx_word & (1u << 17));
        TearDown();
        SetUp();
    }
}

TEST_F(UpiPerPhy, PosAtmPhyThroughThePublicCalls)
{
    ASSERT_TRUE(per_phy_port()) << std::hex << status();
    ZV_device_upi_atm c = tx_only();
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_PHY), ZV_DeviceAlloc(handle(0), 287, ZVI_DEV_ATM, &c)) << "the PHY no device takes";
        /* A refused pre-allocation leaves the slot as it was. */
        ZV_device_upi_atm bad = c;
        bad.shaping_mode = 3;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceAlloc(handle(0), 33, ZVI_DEV_ATM, &bad));
        EXPECT_EQ(nullptr, slot(33).object);
        EXPECT_EQ(0u, slot(33).state);
    }
    ASSERT_EQ(alloc_handle(3), ZV_DeviceAlloc(handle(0), 3, ZVI_DEV_ATM, &c));
    const ZV_handle h = ZV_DeviceCreate(handle(0), 3, ZVI_DEV_ATM, &c);
    ASSERT_EQ(device_handle(0, 3), h) << std::hex << h;
    EXPECT_EQ(1u, phy(3).kind);
    EXPECT_EQ(&phy(3), phy(3).first_atm);
    ASSERT_TRUE(commit()) << std::hex << status();
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_CREATED), ZV_DeviceCreate(handle(0), 5, ZVI_DEV_HDLC, &c))
            << "a PHY without a POS record";
        EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_CREATED), ZV_DeviceCreate(handle(0), 3, ZVI_DEV_ATM, &c));
    }

    const ZVI_device_record &atm = phy(3).dev.atm.head.device;
    ASSERT_NE(nullptr, atm.sa_device) << "the commit gave the PHY its CFU ports";
    EXPECT_EQ(0u, tx_open(atm));
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(h, ZV_DIRECTION_BOTH));
    EXPECT_EQ(1u, tx_open(atm)) << "the serial arbiter's transmit side opens with the device";
    EXPECT_EQ(1u, phy(3).rx_enabled);
    EXPECT_EQ(1u, phy(3).tx_enabled);
    EXPECT_EQ(1u << 3, run(0, false) & (1u << 3)) << "an ATM PHY on a level-2 transmit side";
    EXPECT_EQ(1u << 3, run(0, true) & (1u << 3));
    /* The ports' status-2 bits carry the kind, 1, as level 1 of a port of level and type 2: bit 20. */
    EXPECT_EQ(1u, rx_level(atm));
    EXPECT_EQ(1u, tx_level(atm));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_ENABLED), ZV_DeviceEnable(h, ZV_DIRECTION_RX));
        EXPECT_EQ(err(ZV_ERR_DIRECTION), ZVI_DeviceDisablePerPhyPosAtm(0, &slot(3), 3));
    }
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(h, ZV_DIRECTION_BOTH));
    EXPECT_EQ(0u, phy(3).tx_enabled);
    EXPECT_EQ(0u, rx_level(atm));
    EXPECT_EQ(0u, tx_level(atm));
    EXPECT_EQ(0u, tx_open(atm));
    /* On a level-3 transmit side the enable clears the PHY's bit, and level 1
       of a port of level 1 sets all three bits. */
    record(0).tx.level3 = 1;
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(h, ZV_DIRECTION_TX));
    EXPECT_EQ(0u, run(0, false) & (1u << 3));
    EXPECT_EQ(7u, tx_level(atm));
    EXPECT_EQ(0u, rx_level(atm)) << "a transmit enable leaves the receive port";
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(h, ZV_DIRECTION_TX));

    ASSERT_EQ(0u, tx_open(atm));
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(h, ZV_DIRECTION_RX));
    ASSERT_EQ(1u, rx_level(atm));
    EXPECT_EQ(1u, tx_open(atm)) << "a receive enable opens the transmit side too";
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(h));
    EXPECT_EQ(0u, phy(3).kind);
    EXPECT_EQ(0u, rx_level(atm)) << "the delete writes 0 into both";
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_CREATED), ZVI_DeviceDeletePerPhyPosAtm(h));
}

/* An ATM device of a mode-13 PHY is of the per-PHY kind 13 and stands for
   the PHY's ATM device, its first ATM record: enhanced QoS (asked through a
   bonding port, whose devices carry the packet port group's subtype) goes
   there, once. */
TEST_F(UpiPerPhy, EnhancedQosOfAPerPhyDevice)
{
    ASSERT_TRUE(atm_up()) << std::hex << status();
    ZV_feature_psu psu{0, 0, 1536, 0}; /* a bonding port's packet scheduling */
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_PSU, &psu));
    atm_.flags = ZV_UPI_ATM_BONDING;
    atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
    atm_limits_.limit[9] = 6; /* the bonding port's own limit */
    ZV_port_upi p = config(13, kMulti, kMulti);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &p));
    ZV_device_upi_atm c = tx_only();
    c.shaping_mode = 3; /* packet-scheduled, as a bonding port's devices are */
    const ZV_handle alloc = ZV_DeviceAlloc(handle(0), 3, ZVI_DEV_ATM, &c);
    ASSERT_FALSE(ZV_ERROR_P(alloc)) << std::hex << alloc;
    const ZV_handle h = ZV_DeviceCreate(handle(0), 3, ZVI_DEV_ATM, &c);
    ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, 5, 0, ZVI_DEVICE_FIRST + 3), h) << std::hex << h;
    ZVI_atm_device &d = phy(3).dev.atm;
    EXPECT_EQ(13u, d.kind);
    ASSERT_EQ(&phy(3).first_atm->dev.atm, d.atm_device);

    ASSERT_EQ(ZV_OK, ZV_FeatureInit(h, ZV_FEATURE_ATM_ENHANCED_QOS, nullptr));
    EXPECT_EQ(1u, d.atm_device->multi_priority_ftd);
    EXPECT_EQ(0u, d.atm_device->priority_map);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FEATURE_ALREADY_INITIALIZED), ZV_FeatureInit(h, ZV_FEATURE_ATM_ENHANCED_QOS, nullptr));
}

/* Packet enhanced QoS on a mode-13 port goes to the PHY's POS record (its
   packet sub-device), once; a PHY without one has no packet sub-device. */
TEST_F(UpiPerPhy, PacketEnhancedQosOfAPerPhyPosDevice)
{
    ASSERT_TRUE(per_phy_port()) << std::hex << status();
    ZV_device_upi_pos multi = pos_cfg(1, true);
    const ZV_handle pos = ZV_DeviceAlloc(handle(0), 6, ZVI_DEV_HDLC, &multi);
    ASSERT_FALSE(ZV_ERROR_P(pos)) << std::hex << pos;
    auto *hdlc = static_cast<ZVI_device_record *>(slot(6).object);
    ASSERT_NE(nullptr, hdlc);
    ZV_device_upi_atm c = tx_only();
    const ZV_handle atm = ZV_DeviceAlloc(handle(0), 3, ZVI_DEV_ATM, &c);
    ASSERT_FALSE(ZV_ERROR_P(atm)) << std::hex << atm;

    ASSERT_EQ(ZV_OK, ZV_FeatureInit(pos, ZV_FEATURE_PKT_ENHANCED_QOS, nullptr));
    EXPECT_EQ(1, hdlc->eqos_mode);
    EXPECT_EQ(1u, ZVI_RegistryPacketGlobal(0)->eqos_blocks);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FEATURE_ALREADY_INITIALIZED), ZV_FeatureInit(pos, ZV_FEATURE_PKT_ENHANCED_QOS, nullptr));
    /* The ATM PHY's record asked for through a packet subtype (its own
       allocation handle carries none). */
    const ZV_handle atm_as_packet = zvi::handle_make(zvi::handle_class(atm), 5, 0, zvi::handle_index(atm));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_FeatureInit(atm_as_packet, ZV_FEATURE_PKT_ENHANCED_QOS, nullptr))
        << "an ATM PHY has no packet sub-device";
    EXPECT_EQ(1u, ZVI_RegistryPacketGlobal(0)->eqos_blocks);
}

/* Mode 11's records and PHY entry, on a port whose hardware offers per-PHY
   ports (this chip does not: the test gives the port its table). */
TEST_F(UpiPerPhy, AtmAndImaLinkOnOnePhy)
{
    ASSERT_TRUE(per_phy_port()) << std::hex << status();
    record(0).mode = 11;
    record(0).head.upi_mode = 11;
    ASSERT_EQ(ZV_OK, ZVI_PortCreateUpiPerPhy(0, 0, &record(0)));
    ZV_device_upi_atm c = tx_only();
    ASSERT_EQ(alloc_handle(4), ZVI_DeviceCreatePerPhyAtmIma(handle(0), 4, ZVI_DEV_ATM, &c, 0));
    ASSERT_EQ(alloc_handle(4), ZVI_DeviceCreatePerPhyAtmIma(handle(0), 4, ZVI_DEV_ATM_NO_TPT, &c, 0));
    ZVI_upi_per_phy_device &atm_record = phy(4);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_PHY), ZVI_DeviceCreatePerPhyAtmIma(handle(0), 287, ZVI_DEV_ATM, &c, 0));
        EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_DeviceCreatePerPhyAtmIma(handle(0), 4, ZVI_DEV_ATM_UPI, &c, 0));
    }
    const ZV_handle h = ZVI_DeviceCreatePerPhyAtmIma(handle(0), 4, ZVI_DEV_ATM_NO_TPT, &c, 1);
    ASSERT_EQ(device_handle(0, 4), h) << std::hex << h;
    ZVI_upi_per_phy_device &ima = phy(4);
    EXPECT_NE(&atm_record, &ima) << "the IMA-link record is the slot's now";
    EXPECT_EQ(&atm_record, ima.first_atm);
    const uintptr_t e = reinterpret_cast<uintptr_t>(record(0).per_phy_table) + 16 * 4;
    EXPECT_EQ(0x50000000u, zvl_be_load32(e));
    EXPECT_EQ(0x50000000u, zvl_be_load32(e + 8));

    ASSERT_EQ(ZV_OK, ZVI_DeviceEnablePerPhyAtmIma(0, &slot(4), ZV_DIRECTION_RX));
    EXPECT_EQ(0x50000001u, zvl_be_load32(e));
    EXPECT_EQ(0x50000000u, zvl_be_load32(e + 8));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_ENABLED), ZVI_DeviceEnablePerPhyAtmIma(0, &slot(4), ZV_DIRECTION_BOTH));
        EXPECT_EQ(0x50000000u, zvl_be_load32(e + 8)) << "a refused enable changes nothing";
    }
    ASSERT_EQ(ZV_OK, ZVI_DeviceDisablePerPhyAtmIma(0, &slot(4), ZV_DIRECTION_BOTH));
    EXPECT_EQ(0x50000000u, zvl_be_load32(e));
    ASSERT_EQ(ZV_OK, ZVI_DeviceDeletePerPhyAtmIma(h));
    EXPECT_EQ(0u, zvl_be_load32(e));
    EXPECT_EQ(0u, zvl_be_load32(e + 8));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_CREATED), ZVI_DeviceDeletePerPhyAtmIma(h));
    }

    /* On a port whose feature-201 flag is 1 both words carry 0x100. */
    record(0).feature201 = 1;
    const ZV_handle flagged = ZVI_DeviceCreatePerPhyAtmIma(handle(0), 5, ZVI_DEV_ATM, &c, 1);
    ASSERT_EQ(device_handle(0, 5), flagged) << std::hex << flagged;
    const uintptr_t e5 = reinterpret_cast<uintptr_t>(record(0).per_phy_table) + 16 * 5;
    EXPECT_EQ(0x10000100u, zvl_be_load32(e5));
    EXPECT_EQ(0x10000100u, zvl_be_load32(e5 + 8));
    /* A mode-11 device has an ATM part and no packet part. */
    EXPECT_EQ(&phy(5).dev.atm.head.device, ZVI_AtmDevice(&record(0), &slot(5)));
    EXPECT_EQ(nullptr, ZVI_PktDevice(&record(0), &slot(5)));
}

/* A PHY pre-allocated before the commit but created only after it: the
   commit gives it its service-agent device like any other (it used to fail
   with ZV_ERR_DEVICE), and the create after the commit turns the record
   into a working device. */
TEST_F(UpiPerPhy, PhyOnlyPreAllocatedAtTheCommit)
{
    ASSERT_TRUE(per_phy_port()) << std::hex << status();
    ZV_device_upi_atm c = tx_only();
    ASSERT_EQ(alloc_handle(9), ZV_DeviceAlloc(handle(0), 9, ZVI_DEV_ATM, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle h = ZV_DeviceCreate(handle(0), 9, ZVI_DEV_ATM, &c);
    ASSERT_EQ(device_handle(0, 9), h) << std::hex << h;
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(h, ZV_DIRECTION_TX));
    EXPECT_EQ(1u, phy(9).tx_enabled);
    EXPECT_EQ(1u << 9, run(0, false) & (1u << 9));
}

/* A POS device of a PHY: its HDLC record becomes the slot's record (so the
   packet calls find their own), while the PHY record keeps the kind and the
   enabled bytes the per-PHY enable and disable switch. */
TEST_F(UpiPerPhy, PosPhyThroughThePublicCalls)
{
    ASSERT_TRUE(per_phy_port()) << std::hex << status();
    ZV_device_upi_pos single = pos_cfg(0, true);
    {
        zdrv_test::ErrorCapture errors;
        ZV_device_upi_pos bad = single;
        bad.flow_mode = 2;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceAlloc(handle(0), 6, ZVI_DEV_HDLC, &bad));
        EXPECT_EQ(nullptr, slot(6).object) << "a refused pre-allocation leaves the slot as it was";
        EXPECT_EQ(0u, slot(6).state);
    }
    const ZV_handle pg = ZVI_pg_pkt[0];
    ASSERT_EQ(0x68000000u | pg << 20 | (ZVI_DEVICE_FIRST + 6), ZV_DeviceAlloc(handle(0), 6, ZVI_DEV_HDLC, &single))
        << "a POS device's subtype is its port's packet group";
    auto *hdlc = static_cast<ZVI_device_record *>(slot(6).object);
    ASSERT_NE(nullptr, hdlc);
    EXPECT_EQ(ZVI_DEV_HDLC, hdlc->type);
    EXPECT_EQ(hdlc, pos_phy(6).pos_record);
    EXPECT_EQ(6u, record(0).per_phy_pos_phy) << "a transmitting POS PHY raises the port's highest";
    ASSERT_TRUE(commit()) << std::hex << status();

    const ZV_handle h = ZV_DeviceCreate(handle(0), 6, ZVI_DEV_HDLC, &single);
    ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_DEVICE, pg, 0, ZVI_DEVICE_FIRST + 6), h) << std::hex << h;
    EXPECT_EQ(hdlc, slot(6).object);
    EXPECT_EQ(h, hdlc->handle);
    ZVI_upi_per_phy_device &p = pos_phy(6);
    EXPECT_EQ(2u, p.kind);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED), ZV_DeviceEnable(h, ZV_DIRECTION_BOTH))
            << "a single-flow POS device transmits only through its transmit channel";
        EXPECT_EQ(0u, p.rx_enabled);
        EXPECT_EQ(0u, p.tx_enabled);
    }
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(h, ZV_DIRECTION_RX));
    EXPECT_EQ(1u, p.rx_enabled);
    EXPECT_EQ(2u, rx_level(*hdlc)) << "a POS PHY's kind, 2, as it stands";
    EXPECT_EQ(0u, run(0, false) & (1u << 6)) << "a POS PHY carries no ATM";
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_ENABLED), ZV_DeviceEnable(h, ZV_DIRECTION_RX));
    }
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(h, ZV_DIRECTION_RX));
    EXPECT_EQ(0u, p.rx_enabled);
    EXPECT_EQ(0u, rx_level(*hdlc));
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(h));
    EXPECT_EQ(0u, p.kind);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_CREATED), ZVI_DeviceDeletePerPhyPosAtm(h));
}

/* The transmit enable of a POS PHY by the device's flow mode: a multi-flow
   device transmits through its channels' own entries (its TPT entry starts
   clear), a single-flow device only through its one transmit channel,
   whether or not its transmit words are set. */
TEST_F(UpiPerPhy, PosTransmitEnableByFlowMode)
{
    struct Case {
        const char *what;
        ZV_U8 flow_mode;
        bool transmits;
        ZV_U32 code;
    } const cases[] = {
        {"multi-flow without a channel", 1, true, 0},
        {"single-flow transmitting", 0, true, ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED},
        {"single-flow not transmitting", 0, false, ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(per_phy_port()) << std::hex << status();
        ZV_device_upi_pos c = pos_cfg(k.flow_mode, k.transmits);
        ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceAlloc(handle(0), 6, ZVI_DEV_HDLC, &c)));
        ASSERT_TRUE(commit()) << std::hex << status();
        const ZV_handle h = ZV_DeviceCreate(handle(0), 6, ZVI_DEV_HDLC, &c);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(k.code ? err(k.code) : ZV_status{ZV_OK}, ZV_DeviceEnable(h, ZV_DIRECTION_TX));
        }
        EXPECT_EQ(k.code ? 0u : 1u, pos_phy(6).tx_enabled);
        TearDown();
        SetUp();
    }
}

/* An ATM and a POS device pre-allocated on one PHY share its slot; the one
   created becomes the slot's device and the other cannot be created beside it. */
TEST_F(UpiPerPhy, AtmAndPosShareAPhy)
{
    ASSERT_TRUE(per_phy_port()) << std::hex << status();
    ZV_device_upi_atm atm = tx_only();
    ZV_device_upi_pos pos = pos_cfg(1, false);
    ASSERT_EQ(alloc_handle(2), ZV_DeviceAlloc(handle(0), 2, ZVI_DEV_ATM, &atm));
    ASSERT_FALSE(ZV_ERROR_P(ZV_DeviceAlloc(handle(0), 2, ZVI_DEV_HDLC, &pos)));
    ZVI_upi_per_phy_device &first = phy(2);
    EXPECT_EQ(&first, first.first_atm);
    ASSERT_NE(nullptr, first.pos);
    EXPECT_EQ(ZVI_DEV_HDLC, first.pos->pos_record->type);
    /* The UPI port code asks for each part of the slot's device. */
    EXPECT_EQ(first.pos->pos_record, ZVI_PktDevice(&record(0), &slot(2)));
    EXPECT_EQ(&first.dev.atm.head.device, ZVI_AtmDevice(&record(0), &slot(2)));
    ASSERT_TRUE(commit()) << std::hex << status();

    const ZV_handle h = ZV_DeviceCreate(handle(0), 2, ZVI_DEV_ATM, &atm);
    ASSERT_EQ(device_handle(0, 2), h) << std::hex << h;
    EXPECT_EQ(&first.dev.atm.head.device, slot(2).object);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_CREATED), ZV_DeviceCreate(handle(0), 2, ZVI_DEV_HDLC, &pos));
    /* Once the ATM device is deleted, the POS device takes the PHY. */
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(h));
    const ZV_handle p = ZV_DeviceCreate(handle(0), 2, ZVI_DEV_HDLC, &pos);
    ASSERT_FALSE(ZV_ERROR_P(p)) << std::hex << p;
    EXPECT_EQ(first.pos->pos_record, slot(2).object);
    EXPECT_EQ(2u, first.pos->kind);
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(p, ZV_DIRECTION_BOTH)) << "a multi-flow device needs no transmit channel";
    EXPECT_EQ(1u, first.pos->tx_enabled);
    EXPECT_EQ(0u, run(0, false) & (1u << 2));
}

/* The UPI level bits of a device's CFU ports, on the chip: bits 22-20 of
   the words by the level given and the level (transmit) or type (receive)
   of the device's port; the other bits and the host copies stay. */
TEST_F(UpiPerPhy, UpiLevelBitsOfTheDevicesCfuPorts)
{
    ASSERT_TRUE(per_phy_port()) << std::hex << status();
    ZV_device_upi_atm c = tx_only();
    ASSERT_EQ(alloc_handle(3), ZV_DeviceAlloc(handle(0), 3, ZVI_DEV_ATM, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_device_record &d = *static_cast<ZVI_device_record *>(slot(3).object);
    ASSERT_NE(nullptr, d.sa_device);
    const ZV_U32 rx_port = d.sa_device->rx_entry->cfu_port_num * 8u;
    const ZV_U32 tx_port = d.sa_device->tx_entry->cfu_port_num * 4u;
    const ZV_U32 rx_host = d.sa_device->rx_entry->user_defined, tx_host = d.sa_device->tx_entry->user_defined;
    const ZV_U32 others = 0xFF8FFFFFu; /* every bit outside 22-20 set */
    struct Case {
        const char *what;
        ZV_U32 level;
        ZV_U8 tx_level3, rx_level3; /* the port's level and type */
        ZV_U32 rx_bits, tx_bits;
    } cases[] = {
        {"level 3: bit 20 on receive, 3 on transmit", 3, 0, 0, 1, 3},
        {"level 1 on a port of level and type 2", 1, 0, 0, 1, 1},
        {"level 1 on a port of type 1", 1, 0, 1, 7, 1},
        {"level 1 on a port of level 1", 1, 1, 0, 1, 7},
        {"level 2 as it stands", 2, 1, 1, 2, 2},
        {"level 0 clears them", 0, 1, 1, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        record(0).tx.level3 = k.tx_level3;
        record(0).rx.level3 = k.rx_level3;
        cfu().set_entry(zsim::Cfu::kRxPort, rx_port, others | 0x500000u);
        cfu().set_entry(zsim::Cfu::kTxPortStatic, tx_port, others | 0x500000u);
        ASSERT_EQ(ZV_OK, ZVI_Status2RxPerPhyBitSet(0, &d, k.level));
        ASSERT_EQ(ZV_OK, ZVI_Status2TxPerPhyBitSet(0, &d, k.level));
        EXPECT_EQ(others | k.rx_bits << 20, cfu().entry(zsim::Cfu::kRxPort, rx_port));
        EXPECT_EQ(others | k.tx_bits << 20, cfu().entry(zsim::Cfu::kTxPortStatic, tx_port));
    }
    EXPECT_EQ(rx_host, d.sa_device->rx_entry->user_defined) << "the host copies stay";
    EXPECT_EQ(tx_host, d.sa_device->tx_entry->user_defined);

    zdrv_test::ErrorCapture errors;
    /* Level 3 on a port of type 1 is refused and writes nothing. */
    record(0).rx.level3 = 1;
    cfu().set_entry(zsim::Cfu::kRxPort, rx_port, 0x12345678u);
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED), ZVI_Status2RxPerPhyBitSet(0, &d, 3));
    EXPECT_EQ(0x12345678u, cfu().entry(zsim::Cfu::kRxPort, rx_port));
    /* The port must exist: the port query's answer comes back, nothing written. */
    ZVI_device_record elsewhere = d;
    elsewhere.port = handle(2);
    EXPECT_EQ(err(ZV_ERR_PORT), ZVI_Status2RxPerPhyBitSet(0, &elsewhere, 2));
    EXPECT_EQ(err(ZV_ERR_PORT), ZVI_Status2TxPerPhyBitSet(0, &elsewhere, 1));
    EXPECT_EQ(0x12345678u, cfu().entry(zsim::Cfu::kRxPort, rx_port));
    EXPECT_EQ(ZV_OK, ZVI_Status2TxPerPhyBitSet(0, &elsewhere, 2)) << "the transmit side asks the port for level 1 only";
    ZV_U8 level = 9, type = 9;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_UpiLevelTypeGet(ZVI_CHIPS_MAX, &d, &level, &type)) << "no registry for the chip";
}

/* The ATM-over-POS runs have a bit for PHYs 0-255 only (word PHY / 32 of
   eight): setting the bit of a higher PHY is refused and writes nothing,
   and the hardware enable of such an ATM PHY is refused before anything
   changes; there is no bit to clear. (A record of the port's PHY stands for
   a device: the transmit PHY table keeps ATM devices far below PHY 256.) */
TEST_F(UpiPerPhy, AtmOverPosBitsEndAtPhy255)
{
    ASSERT_TRUE(per_phy_port()) << std::hex << status();
    const auto words = [&] {
        std::vector<std::uint32_t> w; /* both runs and the words behind them */
        for (std::uint32_t off = 0x24; off < 0x70; off += 4)
            w.push_back(reg(0, off));
        return w;
    };
    ZVI_device_record d{};
    d.port = handle(0);
    d.phy = 255;
    ASSERT_EQ(ZV_OK, ZVI_AtmOverPosRegisterSet(0, &d, 1));
    EXPECT_EQ(0x80000000u, run(7, false));
    EXPECT_EQ(0x80000000u, run(7, true));
    const std::vector<std::uint32_t> before = words();

    zdrv_test::ErrorCapture errors;
    for (ZV_U32 phy : {256u, 286u}) {
        SCOPED_TRACE(phy);
        d.phy = phy;
        EXPECT_EQ(err(ZV_ERR_PHY), ZVI_AtmOverPosRegisterSet(0, &d, 1));
        EXPECT_EQ(ZV_OK, ZVI_AtmOverPosRegisterSet(0, &d, 0));
        EXPECT_EQ(before, words());
    }
    ZVI_upi_per_phy_device p{};
    p.kind = 1; /* an ATM PHY */
    EXPECT_EQ(err(ZV_ERR_PHY), ZVI_HwDeviceEnablePerPhyPosAtm(0, &d, &p, ZV_DIRECTION_BOTH));
    EXPECT_EQ(0u, p.tx_enabled + p.rx_enabled);
    EXPECT_EQ(before, words());
}

} // namespace
