// UPI ports through ZV_SysCommit on the simulated chip: the register words
// of the four blocks and their dumps, the devices' serial-arbiter words, an
// ATM bonding group's port, port modify, enable and disable, the PHY
// bookkeeping of the devices (ZVI_UpiRegConfig), the Frame Relay range check
// of the device commit, the FIFO flush and the positions the UPI device code
// will fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "upi_devices/upi_pkt_fixture.h"
#include "upi_ports/upi_fixture.h"
#include "zsim_tgu.h"

namespace {

namespace R = zvi::upi;

ZV_status upic_err(ZV_U32 code) { return code ? ZV_STATUS_OF(code) : ZV_status{ZV_OK}; }

constexpr ZV_U32 kcMulti = ZV_UPI_MULTI_PHY, kcSlave = ZV_UPI_SLAVE, kcParity = ZV_UPI_PARITY, kcL3 = ZV_UPI_LEVEL3,
                 kcB17 = ZV_UPI_BIT17;

class UpiCommit : public UpiTest {
protected:
    bool committed()
    {
        const bool ok = commit();
        EXPECT_TRUE(ok) << std::hex << status();
        return ok;
    }
    std::uint32_t umr1t(ZV_U32 p) { return reg(p, 0x00); }
    std::uint32_t umr1r(ZV_U32 p) { return reg(p, 0x08); }
    std::uint32_t word8(ZV_U32 p) { return reg(p, 0x20); }
};

TEST_F(UpiCommit, RegisterWordsFromTheRecord)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 1, 1));
    /* 0: ATM, level-3 Tx and level-2 Rx, lookup mode 12. */
    atm_.lookup_mode = 12;
    atm_.tx_ext_header = 4;
    atm_.flags = ZV_UPI_ATM_CELL_FLAG | ZV_UPI_ATM_RICD;
    ZV_port_upi atm = config(0, kcL3 | kcMulti, kcMulti);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &atm));
    /* 1: ZMUX mode 8 on level-2 sides, lookup mode 4, room for two ATM devices (a ZMUX interface
       without any fails its commit). */
    atm_.lookup_mode = 4;
    atm_limits_.limit[8] = 2;
    atm_.tx_ext_header = 0;
    ZV_port_upi zmux = config(8, 0, kcParity);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &zmux));
    /* 2: POS with a Tx data-unit code of 2, receive parity; 3: mode 5, data-unit code 1. */
    ZV_port_upi pos = config(1, ZV_UPI_DU_2, kcParity), pkt = config(5, ZV_UPI_DU_1, ZV_UPI_DU_1);
    ASSERT_EQ(handle(2), ZV_PortCreate(0, 2, &pos));
    ASSERT_EQ(handle(3), ZV_PortCreate(0, 3, &pkt));
    ASSERT_TRUE(committed());

    EXPECT_EQ(1u, R::Umr1t::mode.get(umr1t(0)));
    EXPECT_EQ(1u, R::Umr1r::mode.get(umr1r(0))) << "an ATM port's receive side follows the Tx level";
    EXPECT_EQ(3u, R::Umr1t::dus.get(umr1t(0)));
    EXPECT_EQ(4u, R::Umr1t::ehs.get(umr1t(0)));
    EXPECT_EQ(3u, R::Umr1t::two_bit.get(umr1t(0)));
    EXPECT_EQ(1u, R::Umr1r::two_bit.get(umr1r(0)));
    EXPECT_EQ(1u, R::Umr2r::ricd.get(reg(0, 0x0C)));
    EXPECT_EQ(0u, R::Umrg::base.get(reg(0, 0x10)));
    EXPECT_EQ(R::Word8::pack(R::Word8::ext_header(1), R::Word8::hash(1), R::Word8::cell_crc(1), R::Word8::uni(1),
                             R::Word8::vp(1)),
              word8(0));
    EXPECT_EQ(R::Word7::pack(R::Word7::tx_ehs(4), R::Word7::ehs_on(1), R::Word7::cell_crc(1)), reg(0, 0x1C));
    EXPECT_EQ(0x7000u, reg(0, 0x04)) << "PSA of a port that is not ZMUX";

    EXPECT_EQ(4u, R::Umr1t::mode.get(umr1t(1)));
    EXPECT_EQ(4u, R::Umr1r::mode.get(umr1r(1)));
    EXPECT_EQ(0u, reg(1, 0x04)) << "no PSA word on a ZMUX port";
    EXPECT_EQ(R::Word8::pack(R::Word8::hash(1), R::Word8::cell_crc(1), R::Word8::uni(1), R::Word8::vp(1)), word8(1))
        << "ZMUX lookup: VP and UNI on, hash for lookup mode 4";
    EXPECT_EQ(4u, R::Umrg::base.get(reg(1, 0x10)));
    /* The ZMUX port's serial device: class 0, kind none; its receive word the TA base. */
    const ZVI_device_record *zd = record(1).head.port_device;
    ASSERT_TRUE(zd && zd->sa_device && zd->sa_device->tx_entry && zd->sa_device->rx_entry);
    EXPECT_EQ(0x1C000u, zd->sa_device->tx_entry->user_defined);
    EXPECT_EQ(4u << 24, zd->sa_device->rx_entry->user_defined);

    EXPECT_EQ(2u, R::Umr1t::mode.get(umr1t(2)));
    EXPECT_EQ(15u, R::Umr1t::dus.get(umr1t(2)));
    EXPECT_EQ(3u, R::Umr1r::dus.get(umr1r(2)));
    EXPECT_EQ(1u, R::Word8::parity16.get(word8(2)));
    EXPECT_EQ(7u, R::Umr1t::dus.get(umr1t(3)));
    EXPECT_EQ(7u, R::Umr1r::dus.get(umr1r(3)));
    EXPECT_EQ(40u, R::Umrg::base.get(reg(2, 0x10)));
    EXPECT_EQ(44u, R::Umrg::base.get(reg(3, 0x10)));

    /* The register view reads the same words back. */
    ZVI_upi_register_view v{};
    ASSERT_EQ(ZV_OK, ZVI_HwUpiRegisterGet(0, 2, &v));
    EXPECT_EQ(15u, v.tx.dus);
    EXPECT_EQ(40u, v.base);

    /* An unknown data-unit code writes nothing. */
    ZVI_upi_port_record &r = record(3);
    r.tx.du_code = 3;
    const std::uint32_t before = umr1t(3);
    r.tx.enable = 1;
    EXPECT_EQ(upic_err(ZV_ERR_DATA_UNIT_INCOMPATIBLE), ZVI_HwUpiRegisterSet(0, 3, &r));
    EXPECT_EQ(before, umr1t(3));
}

/* Ports with the devices ZV_DeviceCreate makes on them (the packet devices'
   fixture) and the register words the commit checks. */
class UpiCommitDevices : public UpiPktTest {
protected:
    bool committed()
    {
        const bool ok = commit();
        EXPECT_TRUE(ok) << std::hex << status();
        return ok;
    }
    std::uint32_t umr1t(ZV_U32 p) { return reg(p, 0x00); }
};

/* Each device of a port that is not ZMUX gets its serial-arbiter words at the
   commit: class and kind from its hardware part, its PHY in the top byte. */
TEST_F(UpiCommitDevices, DevicesGetTheirSerialWordsByPhy)
{
    ASSERT_TRUE(pos_port());
    const ZV_handle first = ZV_DeviceCreate(handle(0), 0, ZVI_DEV_HDLC, &pos_);
    const ZV_handle second = ZV_DeviceCreate(handle(0), 2, ZVI_DEV_HDLC, &pos_);
    ASSERT_EQ(device_handle(0, 0), first) << std::hex << first;
    ASSERT_EQ(device_handle(0, 2), second) << std::hex << second;
    /* A POS device's part has class 0 and kind 0; the second device's part
       is given class 1, kind 6 and a word of its own. */
    ZVI_upi_device_part &part = device_of(second).part;
    part.serial_class = 1;
    part.serial_kind = 6;
    part.serial_word = 0x5;
    ASSERT_TRUE(committed());
    const ZVI_device_record &plain = device_of(first).serial.head;
    const ZVI_device_record &with_part = device_of(second).serial.head;
    ASSERT_TRUE(plain.sa_device && plain.sa_device->tx_entry && plain.sa_device->rx_entry);
    ASSERT_TRUE(with_part.sa_device && with_part.sa_device->tx_entry && with_part.sa_device->rx_entry);
    EXPECT_EQ(0x10000u | 0xC000u, plain.sa_device->tx_entry->user_defined) << "class 0, any other kind, PHY 0";
    EXPECT_EQ(0u, plain.sa_device->rx_entry->user_defined);
    EXPECT_EQ(2u << 24 | 0x30000u | 0x8000u | 0x5u, with_part.sa_device->tx_entry->user_defined);
    EXPECT_EQ(2u << 24, with_part.sa_device->rx_entry->user_defined);
    EXPECT_EQ(0x7000u, reg(0, 0x04)) << "the lowest polled PHY stays 0";
    EXPECT_EQ(2u, R::Umr2r::highest.get(reg(0, 0x0C)));
}

/* An ATM bonding group on a port: its refusals, the record and limit entry it
   leaves, and the TA word the commit writes for it. */
TEST_F(UpiCommit, AnAtmBondingGroupPort)
{
    ASSERT_TRUE(up());
    atm_.flags = ZV_UPI_ATM_BONDING;
    ZV_port_upi bonding = config(0), fast = config(0, ZV_UPI_FAST);
    EXPECT_EQ(upic_err(ZV_ERR_PSU_FEATURE_NOT_INITIALIZED), ZV_PortCreate(0, 1, &bonding));
    ZV_feature_psu psu{0, 0, 1536, 0};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_PSU, &psu));
    EXPECT_EQ(upic_err(ZV_ERR_LIMITS), ZV_PortCreate(0, 1, &bonding)) << "no bonding count (limit 9)";
    atm_limits_.limit[9] = 6;
    atm_limits_.limit[6] = 1;
    EXPECT_EQ(upic_err(ZV_ERR_MQ_NOT_SUPPORTED), ZV_PortCreate(0, 1, &bonding));
    atm_limits_.limit[6] = 0;
    EXPECT_EQ(upic_err(ZV_ERR_UPI_PORT_TYPE_MUST_BE_SLOW_MODE), ZV_PortCreate(0, 1, &fast));
    EXPECT_EQ(nullptr, find(1));

    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &bonding));
    EXPECT_EQ(2u, record(1).bonding_mode);
    EXPECT_EQ(1u, record(1).packet_devices) << "a bonding group carries packet devices";
    EXPECT_EQ(ZVI_UPI_TX_SM_BONDING, record(1).tx_sm);
    EXPECT_EQ(6u, limit(1).word[9]);
    EXPECT_EQ(6u, limit(1).word[25]);
    ASSERT_TRUE(committed());
    const ZVI_port_group &group = zvi::find<zvi::slot::PortGroup>(0)[ZVI_pg_pkt[1]];
    EXPECT_EQ(group.gtcpt_pkt_bus, ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 1 * 32 + 1))
        << "hardware port 1: TA word 33 holds its packet group's global TCPT";
}

/* The register dumps print the four blocks under their port numbers from 1. */
TEST_F(UpiCommit, RegisterDumpsOfTheFourBlocks)
{
    ASSERT_TRUE(up());
    ZV_port_upi pos = config(1, ZV_UPI_DU_2, kcParity);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &pos));
    ASSERT_TRUE(committed());
    std::vector<char> text(32768, '\0');
    const auto dump = [&](void (*print)(ZV_U32, ZV_U32)) {
        std::fill(text.begin(), text.end(), '\0');
        ZV_display_destination to{0, nullptr, text.data(), static_cast<ZV_U32>(text.size())};
        ZVI_DumpInitialize(&to);
        print(0, 0);
        ZVI_DumpInitialize(nullptr);
        /* the labels of each port's lines, by port heading */
        std::vector<std::vector<std::string>> ports;
        std::istringstream in(text.data());
        for (std::string line; std::getline(in, line);) {
            const std::size_t colon = line.find(": ");
            const std::string label = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
            if (label.rfind("Zelbus UPI ", 0) == 0)
                ports.push_back({label});
            else if (!ports.empty())
                ports.back().push_back(label);
        }
        return ports;
    };
    const auto formatted = dump(ZVI_HwUpiDumpRegistersFormatted);
    ASSERT_EQ(4u, formatted.size());
    EXPECT_EQ("Zelbus UPI 1", formatted[0][0]);
    EXPECT_EQ("Zelbus UPI 4", formatted[3][0]);
    const std::vector<std::string> labels = {
        "Zelbus UPI 2", "umr1t:TMODE", "umr1t:TSLV",   "umr1t:TMPY", "umr1t:TMCLAV", "umr1t:TPR",    "umr1t:TWT_VAL",
        "umr1t:TBUS",   "umr1t:TPRT",  "umr1t:TENB",   "umr1t:TEHS", "umr1t:TDUS",   "umr2t:PSA",    "umrg:LB",
        "umrg:BASE",    "umr1r:RMODE", "umr1r:RSLV",   "umr1r:RMPY", "umr1r:RMCLAV", "umr1r:RPR",    "umr1r:RWT_VAL",
        "umr1r:RBUS",   "umr1r:RPRT",  "umr1r:RENB",   "umr1r:REHS", "umr1r:RDUS",   "umr2r:RICD",   "umr2r:RPSA",
    };
    EXPECT_EQ(labels, formatted[1]);
    EXPECT_NE(nullptr, std::strstr(text.data(), "umr1t:TDUS: 0x0000000f")) << "the POS port's data-unit code 2";
    EXPECT_NE(nullptr, std::strstr(text.data(), "umrg:BASE: 0x00000004"));

    const auto raw = dump(ZVI_HwUpiDumpRegistersUnformatted);
    ASSERT_EQ(4u, raw.size());
    EXPECT_EQ((std::vector<std::string>{"Zelbus UPI 2", "umr1t", "umr2t", "umrg", "umr1r", "umr2r"}), raw[1]);
    char umr1t_line[64];
    std::snprintf(umr1t_line, sizeof umr1t_line, "umr1t: 0x%08x", static_cast<unsigned>(umr1t(1)));
    EXPECT_NE(nullptr, std::strstr(text.data(), umr1t_line));
}

TEST_F(UpiCommit, LookupModesOfLayoutOne)
{
    ASSERT_TRUE(up());
    struct {
        ZV_U8 mode;
        ZV_U32 word8;
    } const cases[] = {
        {0, 0},
        {2, R::Word8::pack(R::Word8::lcn(1))},
        {9, R::Word8::pack(R::Word8::lcn(1))},
        {7, R::Word8::pack(R::Word8::uni(1), R::Word8::hash(1))},
        {11, R::Word8::pack(R::Word8::ext_header(1), R::Word8::vp(1))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        atm_.lookup_mode = c.mode;
        ZV_port_upi atm = config(0);
        ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &atm));
        EXPECT_EQ(c.mode == 2 || c.mode == 9 ? c.mode : (c.mode == 11 ? 1u : 0u), record(0).lookup_vp);
        ASSERT_EQ(ZV_OK, ZVI_HwUpiRegisterSet(0, 0, &record(0)));
        EXPECT_EQ(c.word8, word8(0));
        ZVI_UpiPortsRelease(0);
    }
}

TEST_F(UpiCommit, ModifyTakesItsBitsInOrderAndRewritesTheRegisters)
{
    ASSERT_TRUE(up());
    atm_.lookup_mode = 2; /* the LCN filter on */
    ZV_port_upi atm = config(0), pos = config(1);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &atm));
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &pos));
    ASSERT_TRUE(committed());
    const std::uint64_t loads = upi().data_writes(1);

    /* Bits with nothing to take, and refused bits. */
    const std::uint32_t words = umr1t(1);
    ZV_port_upi next = config(1, kcSlave | ZV_UPI_PRT | ZV_UPI_PR | (1u << ZV_UPI_BUS_SHIFT));
    EXPECT_EQ(ZV_OK, ZV_PortModify(handle(1), 0x4, &next));
    EXPECT_EQ(words, umr1t(1));
    EXPECT_EQ(loads, upi().data_writes(1)) << "no state machine reloaded";
    EXPECT_EQ(upic_err(ZV_ERR_UNIMPLEMENTED), ZV_PortModify(handle(1), 0x2, &next));
    EXPECT_EQ(upic_err(ZV_ERR_UNIMPLEMENTED), ZV_PortModify(handle(1), 0x8 | 0x100000, &next));
    EXPECT_EQ(0u, record(1).tx.slave);

    /* An ATM-only bit on a POS port: the bits before it stay applied, no register is written. */
    EXPECT_EQ(upic_err(ZV_ERR_CONFIG), ZV_PortModify(handle(1), 0x8 | 0x10 | 0x20 | 0x80, &next));
    EXPECT_EQ(1u, record(1).tx.slave);
    EXPECT_EQ(0u, record(1).tx.prt);
    EXPECT_EQ(1u, record(1).tx.pr);
    EXPECT_EQ(0u, record(1).tx.bus_width);
    EXPECT_EQ(words, umr1t(1));

    /* The Rx header size is checked before the port's kind, the Tx one after it. */
    atm_.rx_ext_header = 13;
    next.atm_ext = &atm_;
    raised().clear();
    EXPECT_EQ(upic_err(ZV_ERR_CONFIG), ZV_PortModify(handle(1), 0x8000, &next));
    atm_.rx_ext_header = 0;
    atm_.tx_ext_header = 13;
    EXPECT_EQ(upic_err(ZV_ERR_CONFIG), ZV_PortModify(handle(0), 0x100, &next));

    /* On the ATM port: the bus width and loopback. */
    ZV_port_upi loop = config(0, kcSlave | (1u << ZV_UPI_BUS_SHIFT), 0, 1);
    atm_.tx_ext_header = 2;
    loop.atm_ext = &atm_;
    ASSERT_EQ(ZV_OK, ZV_PortModify(handle(0), 0x1 | 0x8 | 0x80 | 0x100, &loop));
    EXPECT_EQ(1u, R::Umr1t::bus.get(umr1t(0)));
    EXPECT_EQ(2u, R::Umr1t::ehs.get(umr1t(0)));
    EXPECT_EQ(0u, R::Umr1t::slave.get(umr1t(0))) << "TSLV is 0 in loopback";
    EXPECT_EQ(1u, R::Umr1r::slave.get(umr1r(0))) << "RSLV is 1 in loopback";
    EXPECT_EQ(1u, R::Umrg::loopback.get(reg(0, 0x10)));
    ZV_port_upi both = config(0, 0, 0, 1);
    EXPECT_EQ(upic_err(ZV_ERR_CONFIG), ZV_PortModify(handle(0), 0x8 | 0x1, &both)) << "both sides master";

    /* An LCN filter switched off stays off through a later modify. */
    EXPECT_EQ(1u, R::Word8::lcn.get(word8(0)));
    ASSERT_EQ(ZV_OK, ZVI_HwUpiDisableLcnFilter(0, 0, &record(0)));
    EXPECT_EQ(0u, R::Word8::lcn.get(word8(0)));
    ASSERT_EQ(ZV_OK, ZV_PortModify(handle(0), 0x10, &loop));
    EXPECT_EQ(0u, R::Word8::lcn.get(word8(0)));
    /* Loopback set alone is lost at the next full write. */
    ASSERT_EQ(ZV_OK, ZV_PortModify(handle(0), 0x1, &atm));
    ASSERT_EQ(ZV_OK, ZVI_HwUpiSetLoopback(0, 0));
    EXPECT_EQ(1u, R::Umrg::loopback.get(reg(0, 0x10)));
    EXPECT_EQ(0u, record(0).loopback);
    ASSERT_EQ(ZV_OK, ZV_PortModify(handle(0), 0x10, &atm));
    EXPECT_EQ(0u, R::Umrg::loopback.get(reg(0, 0x10)));
}

TEST_F(UpiCommit, ModifyWithoutAProgramLeavesTheRegistersAlone)
{
    ASSERT_TRUE(up());
    /* A level-2 single-PHY ATM side with bit 17 has no program in the byte table. */
    ZV_port_upi atm = config(0, 0, 0);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &atm));
    ASSERT_TRUE(committed());
    ASSERT_EQ(ZV_OK, ZV_PortEnable(handle(0), 2));
    const std::uint32_t t = umr1t(0), r = umr1r(0);
    ASSERT_EQ(1u, R::Umr1t::enable.get(t));
    record(0).tx.bit17 = 1;
    ZV_port_upi same = config(0);
    EXPECT_EQ(upic_err(ZV_ERR_CONFIG), ZV_PortModify(handle(0), 0x10, &same));
    EXPECT_EQ(t, umr1t(0)) << "the enables are kept";
    EXPECT_EQ(r, umr1r(0));
}

TEST_F(UpiCommit, EnableAndDisableByDirection)
{
    ASSERT_TRUE(up());
    ZV_port_upi atm = config(0);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &atm));
    ASSERT_TRUE(committed());
    EXPECT_EQ(ZV_OK, ZV_PortEnable(handle(0), 1));
    EXPECT_EQ(1u, R::Umr1t::enable.get(umr1t(0)));
    EXPECT_EQ(0u, R::Umr1r::enable.get(umr1r(0)));
    EXPECT_EQ(ZVI_UPI_PORT_CREATED, entry(0).state) << "the transmit direction does not mark the port enabled";
    EXPECT_EQ(ZV_OK, ZV_PortEnable(handle(0), 0));
    EXPECT_EQ(ZVI_UPI_PORT_CREATED | ZVI_UPI_PORT_ENABLED, entry(0).state);
    EXPECT_EQ(1u, record(0).rx.enable);
    EXPECT_EQ(ZV_OK, ZV_PortDisable(handle(0), 0));
    EXPECT_EQ(0u, R::Umr1r::enable.get(umr1r(0)));
    EXPECT_EQ(1u, R::Umr1t::enable.get(umr1t(0)));
    EXPECT_EQ(ZVI_UPI_PORT_CREATED, entry(0).state);
    EXPECT_EQ(ZV_OK, ZV_PortDisable(handle(0), 2));
    EXPECT_EQ(0u, R::Umr1t::enable.get(umr1t(0)));
    /* A full write keeps the switched state. */
    ASSERT_EQ(ZV_OK, ZV_PortEnable(handle(0), 2));
    ASSERT_EQ(ZV_OK, ZV_PortModify(handle(0), 0x10, &atm));
    EXPECT_EQ(1u, R::Umr1t::enable.get(umr1t(0)));
    EXPECT_EQ(1u, R::Umr1r::enable.get(umr1r(0)));
    EXPECT_EQ(upic_err(ZV_ERR_DEVICE), ZV_PortEnable(handle(1), 2)) << "a port that does not exist";
}

/* The device checks of the enable, by the port's mode: a POS port (mode 1)
   checks that a transmitting single-flow device has its transmit channel,
   a Frame Relay port (mode 5) enables without device checks. */
TEST_F(UpiCommitDevices, EnableChecksTheDevicesUnlessTheModeSkipsThem)
{
    ASSERT_TRUE(fr_port());
    ZV_port_upi pos = config(1, kMulti, kMulti);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &pos));
    ZV_device_upi_pos single = pos_;
    single.flow_mode = 0;
    ASSERT_EQ(device_handle(0, 0), ZV_DeviceCreate(handle(0), 0, ZVI_DEV_FR, &fr_));
    ASSERT_EQ(device_handle(1, 0), ZV_DeviceCreate(handle(1), 0, ZVI_DEV_HDLC, &single));
    ASSERT_TRUE(committed());

    EXPECT_EQ(ZV_OK, ZV_PortEnable(handle(1), ZV_DIRECTION_RX)) << "a POS device receives without a check";
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED), ZV_PortEnable(handle(1), ZV_DIRECTION_TX));
    }
    EXPECT_EQ(0u, R::Umr1t::enable.get(umr1t(1))) << "a refused enable leaves the transmit side off";
    EXPECT_EQ(ZV_OK, ZV_PortEnable(handle(0), ZV_DIRECTION_BOTH)) << "mode 5 enables without device checks";
    EXPECT_EQ(1u, R::Umr1t::enable.get(umr1t(0)));
}

/* Frame Relay devices with and without range lookup (a DLCI table) on one
   port: the device commit refuses the mix. */
class UpiFrRange : public UpiCommitDevices {
protected:
    ZV_status fr_commit(ZV_U8 first, ZV_U8 second)
    {
        if (!fr_port())
            return status();
        ZV_device_upi_fr a = fr_, b = fr_;
        a.lookup_mode = first;
        b.lookup_mode = second;
        if (ZV_DeviceCreate(handle(0), 1, ZVI_DEV_FR, &a) != device_handle(0, 1) ||
            ZV_DeviceCreate(handle(0), 2, ZVI_DEV_FR, &b) != device_handle(0, 2))
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
        zdrv_test::ErrorCapture errors;
        (void)commit();
        return status();
    }
};

TEST_F(UpiFrRange, MixedLookupIsRefused)
{
    EXPECT_EQ(err(ZV_ERR_FR_RANGE_LOOKUP_NOT_ALLOWED), fr_commit(ZVI_FR_LOOKUP_DIRECT, ZVI_FR_LOOKUP_HASH));
}

TEST_F(UpiFrRange, AgreeingDevicesCommit)
{
    EXPECT_EQ(ZV_OK, fr_commit(ZVI_FR_LOOKUP_DIRECT, ZVI_FR_LOOKUP_DIRECT));
}

TEST_F(UpiCommit, RegConfigKeepsThePhysOfEachSide)
{
    ASSERT_TRUE(up());
    ZV_port_upi single = config(1, 0, 0), slave = config(1, kcSlave | kcMulti, kcSlave), master = config(0, kcMulti, kcMulti);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &single));
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &slave));
    ASSERT_EQ(handle(2), ZV_PortCreate(0, 2, &master));
    struct {
        const char *what;
        ZV_U32 port, phy, tx, rx, tx_address, rx_address;
        ZV_U32 code;
    } const refusals[] = {
        {"PHY 1 on a single-PHY Tx side", 0, 1, 1, 0, 0, 0, ZV_ERR_UPI_SINGLE_PHY_DEVICE_MUST_BE_ZERO},
        {"PHY 1 on a single-PHY Rx side", 0, 1, 0, 1, 0, 0, ZV_ERR_UPI_SINGLE_PHY_DEVICE_MUST_BE_ZERO},
        {"PHY 3 on a slave multi-PHY Tx side", 1, 3, 1, 0, 0, 0, ZV_ERR_UPI_SLAVE_CONFIG},
        {"slave address 64", 1, 0, 1, 0, 64, 0, ZV_ERR_UPI_SLAVE_ADDR_TOO_LARGE},
        {"Rx slave address 64", 1, 0, 0, 1, 0, 64, ZV_ERR_UPI_SLAVE_ADDR_TOO_LARGE},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(upic_err(c.code), ZVI_UpiRegConfig(c.phy, 1, &record(c.port), c.tx, c.rx, c.tx_address, c.rx_address));
    }
    ASSERT_EQ(ZV_OK, ZVI_UpiRegConfig(0, 1, &record(1), 1, 1, 63, 33));
    EXPECT_EQ(63u | 0x100u, record(1).tx.lowest_phy) << "a multi-PHY slave Tx side";
    EXPECT_EQ(63u, record(1).tx.highest_phy);
    EXPECT_EQ(31u, record(1).tx.lowest_mod32);
    EXPECT_EQ(33u, record(1).rx.lowest_phy);
    EXPECT_EQ(1u, record(1).rx.highest_mod32);

    ZVI_upi_port_record &m = record(2);
    for (const ZV_U32 phy : {5u, 2u, 40u})
        ASSERT_EQ(ZV_OK, ZVI_UpiRegConfig(phy, 1, &m, 1, phy != 40, 0, 0));
    EXPECT_EQ(0u, m.tx.lowest_phy);
    EXPECT_EQ(40u, m.tx.highest_phy);
    EXPECT_EQ(8u, m.tx.highest_mod32);
    EXPECT_EQ(2u, m.tx.lowest_mod32);
    EXPECT_EQ(5u, m.rx.highest_phy) << "PHY 40 does not use the receive side";
    EXPECT_EQ((std::vector<ZV_U8>{0, 0, 1, 0}), std::vector<ZV_U8>(m.phy_present, m.phy_present + 4));

    /* The packet channels' PHY counts follow. */
    ZV_U16 tx = 0, rx = 0;
    ASSERT_EQ(1u, ZVI_UpiPacketPhys(0, 2, &tx, &rx));
    EXPECT_EQ(41u, tx);
    EXPECT_EQ(6u, rx);
    ASSERT_EQ(1u, ZVI_UpiPacketPhys(0, 1, &tx, &rx));
    EXPECT_EQ(1u, tx) << "a slave side counts one PHY";
    EXPECT_EQ(0u, ZVI_UpiPacketPhys(0, 3, &tx, &rx));
}

TEST_F(UpiCommit, FlushOfAPortsFifos)
{
    ASSERT_TRUE(up());
    ZV_port_upi prio = config(1, ZV_UPI_PRIORITY_CLASS);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &prio));
    ASSERT_TRUE(committed());
    ZVI_device_record &d = device(0, 0, ZVI_DEV_HDLC);
    EXPECT_EQ(upic_err(ZV_ERR_DEVICE), ZVI_HwUpiFifoFlush(0, &d, 20, 3)) << "no FMU record, subtype 3";
    ZVI_fmu_device fmu{};
    d.fmu = &fmu;
    d.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, 5, 0, ZVI_DEVICE_FIRST);
    const std::size_t before = chip.block<zsim::Tgu>().host_commands().size();
    ASSERT_EQ(ZV_OK, ZVI_HwUpiFifoFlush(0, &d, 20, 5));
    const auto &log = chip.block<zsim::Tgu>().host_commands();
    ASSERT_EQ(before + 4, log.size()) << "four queues with the priority class";
    EXPECT_EQ(0x46000000u | 0x80000000u, log.back().command);
    EXPECT_EQ(3u, log.back().data) << "queue 3 of L2 group 0";
    d.fmu = nullptr;
}

/* The device enable and disable of the UPI device families, by the port's
   mode: a POS port's device switches through the POS hardware; an empty slot
   of a port is refused. (The ZMUX devices and the per-PHY devices switch
   through ZV_DeviceEnable in their own tests.) */
TEST_F(UpiCommitDevices, DeviceSwitchByThePortsMode)
{
    ASSERT_TRUE(pos_port());
    ZV_port_upi atm = config(0, kMulti, kMulti);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &atm));
    ASSERT_EQ(device_handle(0, 0), ZV_DeviceCreate(handle(0), 0, ZVI_DEV_HDLC, &pos_));
    ASSERT_TRUE(committed());
    EXPECT_EQ(ZV_OK, ZVI_DeviceEnableUpi(0, &slot(0, 0), ZV_DIRECTION_BOTH)) << "a POS device without capability 78";
    EXPECT_EQ(ZV_OK, ZVI_DeviceDisableUpi(0, &slot(0, 0), ZV_DIRECTION_BOTH));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_DeviceEnableUpi(0, &slot(1, 0), ZV_DIRECTION_BOTH)) << "an empty slot";
}

TEST_F(UpiCommit, HardwareChecksAndAnswers)
{
    ASSERT_TRUE(up());
    struct {
        ZV_U32 queue, mode, code;
    } const queues[] = {{3, 1, 0}, {4, 1, ZV_ERR_BAD_TRANSMIT_QUEUE}, {7, 7, 0}, {8, 7, ZV_ERR_BAD_TRANSMIT_QUEUE}};
    for (const auto &q : queues)
        EXPECT_EQ(upic_err(q.code), ZVI_HwUpiHdlcTqCheck(q.queue, q.mode)) << q.queue << " in mode " << q.mode;
    struct {
        ZV_U32 mode, bonding, slow_only, fast, code;
    } const tq[] = {
        {9, 1, 1, 0x20, ZV_ERR_UPI_PORT_TYPE_MUST_BE_SLOW_MODE}, {9, 1, 1, 0, 0},
        {0, 2, 0, 0x20, ZV_ERR_UPI_PORT_TYPE_MUST_BE_SLOW_MODE}, {0, 1, 0, 0x20, 0},
        {13, 1, 1, 0x20, ZV_ERR_UPI_PORT_TYPE_MUST_BE_SLOW_MODE}, {13, 2, 1, 0x20, 0},
    };
    for (const auto &t : tq)
        EXPECT_EQ(upic_err(t.code), ZVI_HwUpiTqModeCheck(t.mode, t.bonding, t.slow_only, t.fast)) << t.mode;

    ZV_port_upi fast = config(0, ZV_UPI_FAST);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &fast));
    ZVI_upi_device_part part{};
    ZVI_device_record d{};
    EXPECT_EQ(ZV_OK, ZVI_HwUpiAtmDeviceValidation(287, &d, &record(0)));
    EXPECT_EQ(32u, d.queue_mode) << "the port's fast flag: the device's queues are the UPI FIFOs";
    EXPECT_EQ(ZVI_UPI_POLLING_CLASS_ATM, record(0).polling_class);
    EXPECT_EQ(upic_err(ZV_ERR_UPI_INVALID_PHY_CONFIG), ZVI_HwUpiAtmDeviceValidation(288, &d, &record(0)));

    /* The serial type of a device for its transmit-queue FIFOs. */
    d.type = ZVI_DEV_ATM_UPI;
    EXPECT_EQ(ZV_U32{ZVI_DEV_ATM_UPI}, ZVI_HwUpiDeviceTypeGet(&record(0), &d, &part));
    /* This watches the type lookup alone: the queue-mode byte is the one the
       device validation above (ZVI_HwUpiAtmDeviceValidation, and the POS and
       HS-POS creates) copies from the port's fast flag; 0 stands for a device
       of a slow port, and 32 puts back what the validation wrote. */
    d.queue_mode = 0;
    EXPECT_EQ(ZVI_UPI_NO_TYPE, ZVI_HwUpiDeviceTypeGet(&record(0), &d, &part)) << "not in fast mode";
    d.queue_mode = 32;
    EXPECT_EQ(ZVI_UPI_NO_TYPE, ZVI_HwUpiDeviceTypeGet(&record(0), &d, nullptr));
    record(0).mode = 13;
    EXPECT_EQ(ZV_U32{ZVI_DEV_HDLC}, ZVI_HwUpiDeviceTypeGet(&record(0), &d, &part));
    record(0).mode = 11;
    EXPECT_EQ(ZV_U32{ZVI_DEV_ATM_NO_TPT}, ZVI_HwUpiDeviceTypeGet(&record(0), &d, &part));
    record(0).mode = 0;
    record(0).fbp = 1;
    record(0).tq_demand = 0;
    EXPECT_EQ(ZVI_UPI_NO_TYPE, ZVI_HwUpiDeviceTypeGet(&record(0), &d, &part)) << "free-buffer-pool port without demand";
    record(0).fbp = 0;
    record(0).zmux_kind = 1;
    EXPECT_EQ(ZVI_UPI_NO_TYPE, ZVI_HwUpiDeviceTypeGet(&record(0), &d, &part)) << "a ZMUX port";
    record(0).zmux_kind = 0;

    EXPECT_EQ(0xC0000800u, ZVI_HwUpiAtmTxExtHeaderIndication(12));
    EXPECT_EQ(0u, ZVI_HwUpiAtmTxExtHeaderIndication(0));
    EXPECT_EQ(0x800u, ZVI_HwUpiAtmRxExtHeaderIndication(3));

    /* The HDLC rate of a device without FMU record needs a rate in force. */
    EXPECT_EQ(upic_err(ZV_ERR_FEATURE_UNINITIALIZED), ZVI_HwUpiHdlcDeviceRateModify(&d, nullptr, 0, 1000000));
    part.rate = 0;
    EXPECT_EQ(upic_err(ZV_ERR_FEATURE_UNINITIALIZED), ZVI_HwUpiHdlcDeviceRateModify(&d, &part, 0, 1000000));
}

/* The positions the UPI device code fills: the packet devices' (served through
   the packet row), the ATM devices' (the ATM row), the ZMUX interface's and
   the per-PHY devices'. */
TEST_F(UpiCommit, DeviceOperationsOfTheDeviceCode)
{
    const ZVI_upi_device_ops &o = ZVI_UpiDeviceOps;
    const std::vector<std::tuple<const char *, bool, bool>> slots = {
        {"part", o.part != nullptr, true},
        {"zmux_port_create", o.zmux_port_create != nullptr, true},
        {"zmux_port_remove", o.zmux_port_remove != nullptr, true},
        {"per_phy_port_commit", o.per_phy_port_commit != nullptr, true},
        {"atm_hw_commit", o.atm_hw_commit != nullptr, true},
        {"atm_fw_commit", o.atm_fw_commit != nullptr, true},
        {"pkt_commit", o.pkt_commit != nullptr, true},
        {"fr_range_lookup", o.fr_range_lookup != nullptr, true},
        {"atm_route_check", o.atm_route_check != nullptr, true},
        {"atm_tx_enable", o.atm_tx_enable != nullptr, true},
        {"pos_tx_enable", o.pos_tx_enable != nullptr, true},
        {"zmux_device_switch", o.zmux_device_switch != nullptr, true},
        {"per_phy_atm_ima_switch", o.per_phy_atm_ima_switch != nullptr, true},
        {"per_phy_pos_atm_switch", o.per_phy_pos_atm_switch != nullptr, true},
        {"per_phy_atm", o.per_phy_atm != nullptr, true},
        {"per_phy_pkt", o.per_phy_pkt != nullptr, true},
    };
    EXPECT_EQ(sizeof(ZVI_upi_device_ops) / sizeof(void *), slots.size()) << "a slot this table does not list";
    for (const auto &[name, filled, served] : slots)
        EXPECT_EQ(served, filled) << name << (filled ? ": served now; list it as served" : ": must be served");
}

} // namespace
