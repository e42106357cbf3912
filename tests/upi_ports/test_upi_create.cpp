// UPI port create on the simulated chip: the configuration against the mode
// table and the chip (every refusal leaves the port's entry free and its
// limit entry as it was), the record a create leaves, the receive state
// machine of a chip without capability 39, the validity rules, and the
// queries other code asks of a port.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "layer_1/upi/zvi_upi_zmux.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "upi_ports/upi_fixture.h"

namespace {

// Drives port creation through the fixture. Most tests bring the chip up, build a configuration
// with config(), call ZV_PortCreate, and then read the port's registry entry, record and limit
// words back. The extension records atm_, packet_ and iw_ and their limit tables belong to the
// fixture, so a change to them after config() still reaches the next create. One table of cases
// goes through the full create and has to undo each round, while a second calls the validity check
// directly and leaves nothing behind. The last test builds up ports step by step, and its
// statements depend on which ports exist at that point. This helper maps code 0 to ZV_OK, so a
// table can hold bare error numbers and still be compared with a status.
ZV_status upi_err(ZV_U32 code) { return code ? ZV_STATUS_OF(code) : ZV_status{ZV_OK}; }

// The bus constants are values of one shifted field, not independent flags: OR-ing kBus1 and kBus2
// on the same side would give the field value 3. A case therefore sets at most one of them per
// side.
constexpr ZV_U32 kMulti = ZV_UPI_MULTI_PHY, kSlave = ZV_UPI_SLAVE, kMclav = ZV_UPI_MCLAV, kPr = ZV_UPI_PR,
                 kFast = ZV_UPI_FAST, kParity = ZV_UPI_PARITY, kL3 = ZV_UPI_LEVEL3, kB17 = ZV_UPI_BIT17,
                 kBus2 = 2u << ZV_UPI_BUS_SHIFT, kBus1 = 1u << ZV_UPI_BUS_SHIFT;

class UpiCreate : public UpiTest {};

// One row of the create table. The tweak runs after the per-case reset and after config(), just
// before the create, so it can change the configuration, the fixture's extension records or a chip
// capability. The code is a bare error number that upi_err turns into a status.
struct UpiCreateCase {
    const char *what;
    ZV_U32 port;
    ZV_U8 mode;
    ZV_U32 tx, rx;
    ZV_U8 loopback;
    std::function<void(ZV_port_upi &)> tweak; /* may be empty */
    ZV_U32 code;                              /* 0: created */
};

TEST_F(UpiCreate, RefusalsInTheirOrderLeaveTheSlotAndTheLimitsAsTheyWere)
{
    ASSERT_TRUE(up()) << std::hex << status();
    // Shared by reference with the mode 8 case, so it has to live as long as the loop that runs
    // the tweaks.
    ZV_port_upi_zmux_ext zmux{1500, 0, 0, 0};
    // Where a row breaks several rules, the expected code shows which check comes first. Mode 8 on
    // port 0 without the ZMUX capability gives ZV_ERR_CAPABILITY, but on port 2, with the
    // capability just as absent, it gives ZV_ERR_CONFIG, so the port is matched against the mode
    // before the chip is asked. Likewise loopback in mode 7 ends in ZV_ERR_CONFIG, not in the
    // loopback error of modes 14, 15 and 18.
    const std::vector<UpiCreateCase> cases = {
        {"port 2 in ZMUX mode 8", 2, 8, 0, kParity, 0, {}, ZV_ERR_CONFIG},
        {"port 3 in mode 13", 3, 13, 0, 0, 0, {}, ZV_ERR_CONFIG},
        {"port 3 in mode 10", 3, 10, 0, 0, 0, {}, ZV_ERR_CONFIG},
        {"port 2 in ZMUX mode 18", 2, 18, 0, kParity, 0, {}, ZV_ERR_CONFIG},
        {"port 2 in mode 5", 2, 5, 0, 0, 0, {}, 0},
        {"port 3 in mode 7", 3, 7, 0, kParity, 0, {}, 0},
        {"mode above 18", 0, 19, 0, 0, 0, {}, ZV_ERR_CONFIG},
        {"Tx multi-CLAV alone", 0, 0, kMclav | kMulti, kMulti, 0, {}, ZV_ERR_UPI_CONFLICTING_RX_TX_MCLAV_MODE},
        {"Tx PR with multi-CLAV", 0, 0, kMclav | kMulti | kPr, kMclav | kMulti, 0, {},
         ZV_ERR_UPI_CONFLICTING_POLLING_MODE},
        {"Rx PR with multi-CLAV", 0, 0, kMclav | kMulti, kMclav | kMulti | kPr, 0, {},
         ZV_ERR_UPI_CONFLICTING_POLLING_MODE},
        {"Tx multi-CLAV on a single-PHY bus", 0, 0, kMclav, kMclav | kMulti, 0, {},
         ZV_ERR_UPI_CONFLICTING_POLLING_MODE},
        {"multi-CLAV on both multi-PHY sides", 0, 0, kMclav | kMulti, kMclav | kMulti, 0, {}, 0},
        {"mixed shaping without fast mode", 0, 2, ZV_UPI_MIXED_SHAPING, 0, 0, {},
         ZV_ERR_UPI_MIXED_SHAPING_WORKS_ONLY_WITH_TQ_FAST_MODE},
        {"loopback with both sides master", 0, 0, 0, 0, 1, {}, ZV_ERR_CONFIG},
        {"loopback with both sides slave", 0, 0, kSlave, kSlave, 1, {}, ZV_ERR_CONFIG},
        {"loopback with one slave side", 0, 0, kSlave, 0, 1, {}, 0},
        {"loopback in mode 14", 0, 14, kSlave, 0, 1, {}, ZV_ERR_NO_UPI_LOOPBACK_FOR_THIS_PORT_TYPE},
        {"loopback in mode 15", 0, 15, kSlave | kBus1, kParity | kBus1, 1, {}, ZV_ERR_NO_UPI_LOOPBACK_FOR_THIS_PORT_TYPE},
        {"loopback in mode 18", 0, 18, kSlave, kParity, 1, {}, ZV_ERR_NO_UPI_LOOPBACK_FOR_THIS_PORT_TYPE},
        {"loopback in ZMUX mode 7", 0, 7, kSlave, kParity, 1, {}, ZV_ERR_CONFIG},
        {"Tx extended header of 13 bytes", 0, 0, 0, 0, 0, [this](ZV_port_upi &) { atm_.tx_ext_header = 13; },
         ZV_ERR_CONFIG},
        {"Rx extended header of 13 bytes", 0, 6, 0, 0, 0, [this](ZV_port_upi &) { atm_.rx_ext_header = 13; },
         ZV_ERR_CONFIG},
        {"extended headers of 12 bytes", 0, 0, 0, 0, 0,
         [this](ZV_port_upi &) { atm_.tx_ext_header = atm_.rx_ext_header = 12; }, 0},
        {"mode 3", 0, 3, 0, 0, 0, {}, ZV_ERR_NOT_SUPPORTED_ANYMORE},
        {"mode 4", 1, 4, 0, 0, 0, {}, ZV_ERR_NOT_SUPPORTED_ANYMORE},
        {"no ATM limits", 0, 0, 0, 0, 0, [this](ZV_port_upi &) { atm_.limits = nullptr; }, ZV_ERR_LIMITS},
        {"no packet limits", 0, 1, 0, 0, 0, [this](ZV_port_upi &) { packet_.limits = nullptr; }, ZV_ERR_LIMITS},
        {"32-bit bus without the chip's wide bus", 0, 0, kBus2, 0, 0, {}, ZV_ERR_UNSUPPORTED},
        {"32-bit receive bus without the chip's wide bus", 0, 1, 0, kBus2 | kParity, 0, {}, ZV_ERR_UNSUPPORTED},
        {"32-bit bus in loopback", 0, 0, kBus2 | kSlave, 0, 1, {}, 0},
        {"32-bit bus with the chip's wide bus", 0, 0, kBus2, 0, 0,
         [](ZV_port_upi &) { ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_WIDTH_32, 0, 1); }, 0},
        {"fast mode on a slow-only mode", 0, 9, kFast, 0, 0, {}, ZV_ERR_UPI_PORT_TYPE_MUST_BE_SLOW_MODE},
        {"fast mode in mode 13", 0, 13, kFast, 0, 0, {}, ZV_ERR_UPI_PORT_TYPE_MUST_BE_SLOW_MODE},
        {"lookup mode 14", 0, 0, 0, 0, 0, [this](ZV_port_upi &) { atm_.lookup_mode = 14; }, ZV_ERR_BAD_LOOKUP_MODE},
        {"circuit-emulation chip 1 of a one-chip board", 0, 6, 0, 0, 0, [this](ZV_port_upi &) { iw_.ces_chip = 1; },
         ZV_ERR_ZELVANE},
        {"ATM bonding group in mode 1", 0, 1, 0, 0, 0, [this](ZV_port_upi &) { atm_.flags = ZV_UPI_ATM_BONDING; },
         ZV_ERR_CONFIG},
        {"ZMUX mode 8 without the chip's ZMUX", 0, 8, 0, kParity, 0, {}, ZV_ERR_CAPABILITY},
        {"ZMUX mode 8", 0, 8, 0, kParity, 0,
         [&zmux](ZV_port_upi &c) {
             // The loop has just cleared this capability, so the row must set it again itself;
             // otherwise it would end in ZV_ERR_CAPABILITY like the row before it. Index 0 goes
             // with the row's port 0, as index 1 goes with port 1 in the ZMUX removal test.
             ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 1);
             c.zmux_ext = &zmux;
         },
         0},
        {"ZMUX on a multi-PHY bus", 0, 7, kMulti, kParity, 0, {}, ZV_ERR_CONFIG},
        {"ZMUX with a slave side", 0, 7, 0, kParity | kSlave, 0, {}, ZV_ERR_CONFIG},
        {"ZMUX in fast mode", 0, 7, kFast, kParity, 0, {}, ZV_ERR_CONFIG},
        {"ZMUX with lookup mode 2", 0, 7, 0, kParity, 0, [this](ZV_port_upi &) { atm_.lookup_mode = 2; },
         ZV_ERR_CONFIG},
        {"ZMUX mode 15 on an 8-bit bus", 0, 15, kBus1, kParity, 0,
         [](ZV_port_upi &) { ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 1); }, ZV_ERR_CONFIG},
        {"ZMUX without receive parity", 0, 7, 0, 0, 0, {}, ZV_ERR_UPI_PARITY_ERROR_CHECK_UNSUPPORTED},
        {"per-PHY mode 11", 0, 11, 0, 0, 0, {}, ZV_ERR_CONFIG},
        {"per-PHY mode 14", 0, 14, 0, 0, 0, {}, ZV_ERR_CONFIG},
        {"per-PHY mode 13, an ordinary port here", 0, 13, 0, 0, 0, {}, 0},
        {"security-engine mode 16", 1, 16, 0, 0, 0, {}, 0},
    };
    for (const UpiCreateCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Tweaks write to fixture members that outlast a case. Without this reset, the null limits
        // of the "no ATM limits" row would make later ATM rows fail with ZV_ERR_LIMITS. The 1 is
        // the lookup mode.
        atm_ = ZV_port_upi_atm_ext{0, ZVI_UPI_DEFAULT_CLOCK, &atm_limits_, 0, 0, 1, 0};
        packet_ = ZV_port_upi_packet_ext{0, 0, &pkt_limits_};
        iw_ = ZV_port_upi_iw_ext{0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};
        // Both capabilities go back to off, so a row that needs one has to switch it on in its
        // tweak and the rows do not depend on their order.
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_WIDTH_32, 0, 0));
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 0));
        ZV_port_upi cfg = config(c.mode, c.tx, c.rx, c.loopback);
        // Calling an empty std::function throws, and rows that write {} have no tweak.
        if (c.tweak)
            c.tweak(cfg);
        // Each limit word gets its own value, for example 0xA005 in word 5, so a refused create
        // that clears, overwrites or shifts a word is caught and the failing index is printed. The
        // pattern is written again each round because a successful create replaces the entry.
        ZVI_port_limit before{};
        for (ZV_U32 w = 0; w < ZVI_PORT_LIMIT_WORDS; w++)
            before.word[w] = static_cast<ZV_U16>(0xA000 + w);
        limit(c.port) = before;
        // Drops whatever earlier rounds raised, so the count of one below belongs to this create
        // alone.
        raised().clear();
        const ZV_handle h = ZV_PortCreate(0, c.port, &cfg);
        if (c.code == 0) {
            EXPECT_EQ(handle(c.port), h) << std::hex << h;
            EXPECT_EQ(ZVI_UPI_PORT_CREATED, entry(c.port).state);
            EXPECT_NE(nullptr, find(c.port));
        } else {
            EXPECT_EQ(upi_err(c.code), h) << std::hex << h;
            // A caller that passes the status upwards must not raise it again; a second raise on
            // the way out would make this 2.
            EXPECT_EQ(1u, raised().size()) << "raised once, where it was found";
            EXPECT_EQ(nullptr, entry(c.port).object);
            EXPECT_EQ(0u, entry(c.port).state);
            for (ZV_U32 w = 0; w < ZVI_PORT_LIMIT_WORDS; w++)
                EXPECT_EQ(before.word[w], limit(c.port).word[w]) << "limit word " << w;
        }
        // Frees the port before the next row. Many rows share port 0, and a port left standing
        // would turn the next create there into ZV_ERR_DUPLICATE.
        ZVI_UpiPortsRelease(0);
    }
}

TEST_F(UpiCreate, RefusedModeLeavesNoDuplicateAndACreatedPortRefusesASecond)
{
    ASSERT_TRUE(up());
    ZV_port_upi old_mode = config(3), atm = config(0);
    EXPECT_EQ(upi_err(ZV_ERR_NOT_SUPPORTED_ANYMORE), ZV_PortCreate(0, 1, &old_mode));
    // Uses the same port number as the refused mode 3, so success here shows that the refusal gave
    // the entry back. The identical call that follows fails only because this one succeeded.
    EXPECT_EQ(handle(1), ZV_PortCreate(0, 1, &atm));
    EXPECT_EQ(upi_err(ZV_ERR_DUPLICATE), ZV_PortCreate(0, 1, &atm));
}

/* The ZMUX interface a create made is removed again by a later refusal: the
   chip has none afterwards, and the corrected create (one interface per
   chip) makes it anew. */
TEST_F(UpiCreate, ARefusalAfterTheZmuxPortRemovesIt)
{
    ASSERT_TRUE(up());
    // The index matches port 1, on which the ZMUX port is created below.
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 1, 1));
    ZV_port_upi_zmux_ext zmux{1500, 0, 2, 8};
    ZV_port_upi c = config(8, 0, ZV_UPI_PARITY);
    c.zmux_ext = &zmux;
    /* Circuit emulation on the ZMUX port (an AAL1 limit) with a chip index the board lacks. */
    atm_limits_.limit[5] = 4;
    iw_.ces_chip = 2;
    // The chip index is checked after the ZMUX interface has been made, which is why this error
    // exercises the undo path. A refusal by an earlier check would leave nothing to remove.
    EXPECT_EQ(upi_err(ZV_ERR_ZELVANE), ZV_PortCreate(0, 1, &c));
    EXPECT_EQ(nullptr, ZVI_ZmuxRecord(0)) << "the refused create's ZMUX interface is gone";
    EXPECT_EQ(nullptr, find(1));
    // Only the fixture's record changes. The same configuration object is passed again and sees
    // the new chip index through its pointer.
    iw_.ces_chip = 0;
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &c));
    ASSERT_NE(nullptr, ZVI_ZmuxRecord(0));
    EXPECT_EQ(1u, ZVI_ZmuxRecord(0)->port);
    ASSERT_NE(nullptr, record(1).zmux_ext);
    EXPECT_EQ(1500u, record(1).zmux_ext->max_sdu);
    EXPECT_EQ(1u, record(1).tx.zmux_protocol);
    EXPECT_EQ(1u, record(1).head.zmux_mode);
}

TEST_F(UpiCreate, NullExtensionsTakeTheDefaults)
{
    ASSERT_TRUE(up());
    // Value initialisation leaves the extension pointers null. That is different from an extension
    // whose limits pointer is null: the refusal table expects ZV_ERR_LIMITS for that, while here
    // the create succeeds and the limit words become 0.
    ZV_port_upi c{};
    c.upi_mode = 0;
    ASSERT_EQ(handle(3), ZV_PortCreate(0, 3, &c));
    const ZVI_upi_port_record &r = record(3);
    EXPECT_EQ(ZVI_UPI_DEFAULT_CLOCK, r.clock);
    EXPECT_EQ(1u, r.lookup_vp) << "lookup mode 1";
    EXPECT_EQ(1u, r.lookup.vp);
    // None of these fields can be negative, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(0u, r.lookup.hash + r.lookup.uni + r.lookup.ext_header + r.lookup.lcn);
    EXPECT_EQ(0u, r.iw_bkgnd);
    EXPECT_EQ(ZV_UPI_CES_CHIP_NONE, r.ces_chip);
    EXPECT_EQ(44u, r.ta_base);
    // Port 3 maps to hardware port 11, the same number ZVI_UpiTaPageNumGet(3) returns in the query
    // test.
    EXPECT_EQ(11u, r.hw_port);
    EXPECT_EQ(0u, r.rx_sm);
    EXPECT_EQ(29u, r.tx_sm);
    // The operations pointer refers to a table inside the record itself, so a bytewise copy of a
    // record would still point into the original.
    EXPECT_EQ(&r.port_ops, r.head.ops);
    EXPECT_EQ(&ZVI_PortModifyUpi, r.port_ops.modify);
    for (ZV_U32 w = 0; w < 17; w++)
        EXPECT_EQ(0u, limit(3).word[w]) << w;
}

TEST_F(UpiCreate, RecordAndLimitEntryFromTheConfiguration)
{
    ASSERT_TRUE(up());
    // ATM limits run from 10 to 21 and the packet limits below from 30 to 34. With no value used
    // twice, the final comparison shows which input landed in which word.
    for (ZV_U32 i = 0; i < 12; i++)
        atm_limits_.limit[i] = static_cast<ZV_U16>(10 + i);
    pkt_limits_ = ZV_port_pkt_limits{30, 31, 32, 33, 34};
    atm_.clock = 25000000;
    atm_.flags = ZV_UPI_ATM_CELL_FLAG | ZV_UPI_ATM_RICD;
    atm_.tx_ext_header = 4;
    atm_.lookup_mode = 12;
    // Index 0 is the one circuit-emulation chip of this board; the refusal table shows that index
    // 1 is turned down.
    iw_.ces_chip = 0;
    /* ATM mode 6: a multi-PHY level-3 Tx side (its two-bit value 3, Rx 1), a
       slave Rx side on a 16-bit bus, data-unit code 2 on the Tx side. */
    ZV_port_upi c = config(6, kMulti | kL3 | ZV_UPI_PRT | ZV_UPI_DU_2 | ZV_UPI_PRIORITY_CLASS,
                           kSlave | kBus1 | kPr | kParity);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &c));
    const ZVI_upi_port_record &r = record(1);
    EXPECT_EQ(6u, r.mode);
    // The mode kept in the record and the register mode are separate values: API mode 6 gives
    // register mode 1.
    EXPECT_EQ(1u, r.reg_mode);
    EXPECT_EQ(25000000u, r.clock);
    EXPECT_EQ(1u, r.priority_class);
    EXPECT_EQ(1u, r.tx.multi_phy);
    EXPECT_EQ(1u, r.tx.level3);
    EXPECT_EQ(0u, r.tx.prt) << "TPRT is the Tx bit 3 inverted";
    EXPECT_EQ(1u, r.rx.prt);
    EXPECT_EQ(2u, r.tx.du_code);
    EXPECT_EQ(3u, r.tx.two_bit);
    EXPECT_EQ(1u, r.rx.two_bit);
    EXPECT_EQ(0u, r.rx.bit22) << "ATM port, level-3 Tx, slave Rx";
    EXPECT_EQ(1u, r.rx.slave);
    EXPECT_EQ(1u, r.rx.pr);
    EXPECT_EQ(1u, r.rx_bus_width);
    EXPECT_EQ(1u, r.rx.ricd);
    EXPECT_EQ(4u, r.tx.ext_header);
    EXPECT_EQ(ZVI_UPI_LOWEST_MOD32_START, r.tx.lowest_mod32);
    EXPECT_EQ(1u, r.lookup.cell_crc);
    EXPECT_EQ(1u, r.lookup.ext_header);
    EXPECT_EQ(1u, r.lookup.hash);
    EXPECT_EQ(1u, r.lookup.uni);
    EXPECT_EQ(1u, r.lookup.vp);
    EXPECT_EQ(0u, r.tx.polling);
    EXPECT_EQ(1u, r.head.upi_mode == 6);
    const ZV_U16 *w = limit(1).word;
    // ATM limit i goes to word i, except that word 8 stays 0 and the value 18 of limit[8] does not
    // appear. Packet limits 30 to 33 fill words 12 to 15; the fifth, 34, does not appear either,
    // and word 16 is 0.
    EXPECT_EQ((std::vector<ZV_U16>{10, 11, 12, 13, 14, 15, 16, 17, 0, 19, 20, 21, 30, 31, 32, 33, 0}),
              std::vector<ZV_U16>(w, w + 17));
}

TEST_F(UpiCreate, PacketPortsPollAndQueue)
{
    ASSERT_TRUE(up());
    packet_.flags = ZV_UPI_PKT_CRC32;
    packet_.max_tx_bit_rate = 155000000;
    /* POS mode 1 in fast mode: demand mode granted; a slave Rx side polls 40. */
    ZV_port_upi pos = config(1, kFast, kSlave);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &pos));
    EXPECT_EQ(ZVI_UPI_FAST_FLAG, record(0).tq_fast);
    EXPECT_EQ(1u, record(0).tq_demand);
    EXPECT_EQ(3u, record(0).tx_sm) << "TX SM fast";
    // The master Tx side polls 63 while the slave Rx side of the same port polls 40, so the value
    // is chosen per side and not per port.
    EXPECT_EQ(63u, record(0).tx.polling);
    EXPECT_EQ(40u, record(0).rx.polling);
    EXPECT_EQ(1u, record(0).lookup.cell_crc) << "CRC-32";
    EXPECT_EQ(155000000u, record(0).max_tx_bit_rate);
    EXPECT_EQ(1u, record(0).packet_devices);
    /* Security engine: both data-unit codes 1, no demand mode. */
    ZV_port_upi ese = config(17, kFast);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &ese));
    EXPECT_EQ(1u, record(1).tx.du_code);
    EXPECT_EQ(1u, record(1).rx.du_code);
    EXPECT_EQ(0u, record(1).tq_demand);
    EXPECT_EQ(1u, record(1).head.no_atm_pos) << "no device is made on a security-engine port";
}

TEST_F(UpiCreate, ReceiveStateMachineOfAChipWithoutCapability39IsThePortsOwn)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_L2PI, 1)); /* no HSPI receive node needed */
    ZV_port_upi hs = config(2);
    // The capability is read when the port is created: with the same configuration, port 0 is
    // created with it off and gets 119, then port 1 with it on and gets 100.
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_CFU_PCE_INTERFACE, 0));
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &hs)) << std::hex << raised().last().code;
    EXPECT_EQ(119u, record(0).rx_sm);
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_CFU_PCE_INTERFACE, 1));
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &hs));
    EXPECT_EQ(100u, record(1).rx_sm) << "the table keeps 100";
    // The characteristics table is shared by the ports. If the first create had written its 119
    // there instead of into its own record, the second port would have picked it up.
    EXPECT_EQ(100u, zvi_upi_characteristics[2].rx_sm);
    EXPECT_EQ(1u, zvi::find<zvi::slot::HspiGlobal>(0) != nullptr);
}

// A row of the direct validity check. It has no port, loopback or tweak, since the check is given
// nothing but the configuration.
struct UpiValidityCase {
    const char *what;
    ZV_U8 mode;
    ZV_U32 tx, rx;
    ZV_U32 code;
};

TEST_F(UpiCreate, ValidityRules)
{
    ASSERT_TRUE(up());
    // Bit 17 works in opposite directions on multi-PHY packet level-3 sides: Tx is accepted
    // without it and refused with it, Rx is refused without it and accepted with it. Single-PHY
    // level-3 sides need it in both directions. Parity depends on the bus field too: mode 1
    // without parity passes with field 0, as in the accepted level-3 Tx rows, but fails with
    // kBus1.
    const std::vector<UpiValidityCase> cases = {
        {"ATM level-2 Tx multi-PHY with bit 17", 0, kMulti | kB17, 0, ZV_ERR_CONFIG},
        {"ATM level-2 Rx multi-PHY with bit 17", 0, 0, kMulti | kB17, ZV_ERR_CONFIG},
        {"ATM level-2 single-PHY with bit 17", 0, kB17, kB17, 0},
        {"ATM level-3 Tx with bit 17", 6, kL3 | kB17, 0, ZV_ERR_CONFIG},
        {"ATM level-3 Rx multi-PHY slave", 0, 0, kL3 | kMulti | kSlave, ZV_ERR_CONFIG},
        {"ATM level-3 multi-PHY master", 0, kL3 | kMulti, kL3 | kMulti, 0},
        {"ZMUX level-3 side", 8, kL3, kParity, ZV_ERR_CONFIG},
        {"ZMUX without parity check", 18, 0, 0, ZV_ERR_UPI_PARITY_ERROR_CHECK_UNSUPPORTED},
        {"ZMUX", 15, 0, kParity, 0},
        {"packet level-2 Tx with bit 17", 1, kB17, 0, ZV_ERR_CONFIG},
        {"packet level-2 Rx with bit 17", 5, 0, kB17, ZV_ERR_CONFIG},
        {"packet level-3 multi-PHY Tx with bit 17", 1, kL3 | kMulti | kB17, 0, ZV_ERR_CONFIG},
        {"packet level-3 multi-PHY slave Tx", 1, kL3 | kMulti | kSlave, 0, ZV_ERR_CONFIG},
        {"packet level-3 multi-PHY Tx", 1, kL3 | kMulti, 0, 0},
        {"packet level-3 single-PHY Tx without bit 17", 1, kL3, 0, ZV_ERR_CONFIG},
        {"packet level-3 single-PHY Tx with bit 17", 1, kL3 | kB17, 0, 0},
        {"packet level-3 multi-PHY Rx without bit 17", 2, 0, kL3 | kMulti, ZV_ERR_CONFIG},
        {"packet level-3 multi-PHY slave Rx", 2, 0, kL3 | kMulti | kB17 | kSlave, ZV_ERR_CONFIG},
        {"packet level-3 multi-PHY Rx with bit 17", 2, 0, kL3 | kMulti | kB17, 0},
        {"packet level-3 single-PHY Rx without bit 17", 5, 0, kL3, ZV_ERR_CONFIG},
        {"POS without parity on an 8-bit bus", 1, 0, kBus1, ZV_ERR_UPI_PARITY_ERROR_CHECK_UNSUPPORTED},
        {"mode 13 without parity on a 32-bit bus", 13, 0, kBus2, ZV_ERR_UPI_PARITY_ERROR_CHECK_UNSUPPORTED},
        {"mode 5 without parity on an 8-bit bus", 5, 0, kBus1, 0},
        {"POS with parity on an 8-bit bus", 1, 0, kBus1 | kParity, 0},
    };
    for (const UpiValidityCase &c : cases) {
        SCOPED_TRACE(c.what);
        const ZV_port_upi cfg = config(c.mode, c.tx, c.rx);
        // Called directly, so no port comes into being and no release is needed between rows. It
        // also skips the create's capability check: a 32-bit bus without parity is reported as a
        // parity error here, not as ZV_ERR_UNSUPPORTED.
        EXPECT_EQ(upi_err(c.code), ZVI_HwUpiCheckConfigurationValidity(&cfg));
    }
}

/* ---- queries ---------------------------------------------------------------------- */

TEST_F(UpiCreate, QueriesOfPortsThatExistAndDoNot)
{
    ASSERT_TRUE(up());
    ZV_U32 chip_index = 0;
    // The pointers start out non-null so that the null results below prove the call wrote them,
    // even though port 2 does not exist yet. Mind the argument order: b1 is passed before b0.
    ZV_U32 *b0 = &chip_index, *b1 = &chip_index, *b2 = &chip_index;
    EXPECT_EQ(ZV_OK, ZVI_UpiCesParameters(0, 2, &chip_index, &b1, &b0, &b2));
    EXPECT_EQ(255u, chip_index);
    EXPECT_EQ(nullptr, b0);
    EXPECT_EQ(nullptr, b1);
    EXPECT_EQ(nullptr, b2);
    // The result is a signed port number, with -1 for no such port, because 0 is a valid port.
    EXPECT_EQ(-1, ZVI_UpiEsePortGet(0));
    ZV_U32 v = 7;
    // A return of 0 means no port, and the outputs are then left alone: v keeps its 7. Callers
    // must test the return value before using any output.
    EXPECT_EQ(0u, ZVI_UpiParamsGet(0, 0, &v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(7u, v);
    EXPECT_EQ(upi_err(ZV_ERR_PORT), ZVI_UpiCesPeripheralInit(handle(0), 0, &v));

    // Ports 0, 2 and 3 are created and port 1 is left out on purpose for the missing-port checks
    // that follow. It is created only near the end, so a check that needs it absent has to stay
    // above that point.
    ZV_port_upi atm = config(10, kMulti, kMulti), ese = config(16), pos = config(1);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &atm));
    ASSERT_EQ(handle(3), ZV_PortCreate(0, 3, &ese));
    ASSERT_EQ(handle(2), ZV_PortCreate(0, 2, &pos));
    EXPECT_EQ(3, ZVI_UpiEsePortGet(0));
    // The mode comes back in the status itself, so a good result is 10 and not ZV_OK. Callers have
    // to test for an error, not compare with ZV_OK.
    EXPECT_EQ(ZV_status{10}, ZVI_UpiModeGet(handle(0)));
    EXPECT_EQ(upi_err(ZV_ERR_ZDRV), ZVI_UpiModeGet(handle(1)));
    // The page number follows from the port number alone: port 1 does not exist here and still
    // yields 1. Ports 2 and 3 jump to 10 and 11.
    EXPECT_EQ((std::vector<ZV_U32>{0, 1, 10, 11}),
              (std::vector<ZV_U32>{ZVI_UpiTaPageNumGet(0), ZVI_UpiTaPageNumGet(1), ZVI_UpiTaPageNumGet(2),
                                   ZVI_UpiTaPageNumGet(3)}));

    ZV_U32 out[8];
    ASSERT_EQ(1u, ZVI_UpiParamsGet(0, 0, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &out[7]));
    EXPECT_EQ((std::vector<ZV_U32>{0, 0, 1, 0, 0, 1, 61, 62}), std::vector<ZV_U32>(out, out + 8));
    /* The serial arbiter sees the port through them: the same eight values. */
    ZVI_port_params sa{};
    ASSERT_EQ(1u, ZVI_SaPortParams(0, 0, &sa));
    EXPECT_EQ((std::vector<ZV_U32>{0, 0, 1, 0, 0, 1, 61, 62}),
              (std::vector<ZV_U32>{sa.first, sa.stream, sa.cell, sa.extension, sa.mode1, sa.eight, sa.rx_id, sa.tx_id}));
    EXPECT_EQ(0u, ZVI_SaPortParams(0, 1, &sa)) << "no port 1";

    ZVI_device_record d{};
    d.port = handle(0);
    // Both start at 9, so the zero sum afterwards shows that both levels were written as 0.
    ZV_U8 tx_level = 9, rx_level = 9;
    EXPECT_EQ(ZV_OK, ZVI_UpiLevelTypeGet(0, &d, &tx_level, &rx_level));
    EXPECT_EQ(0u, tx_level + rx_level);
    d.port = handle(1);
    EXPECT_EQ(upi_err(ZV_ERR_PORT), ZVI_UpiLevelTypeGet(0, &d, &tx_level, &rx_level));

    /* Circuit-emulation data: allocated on first use, overwritten later;
       the public peripheral init reaches it through the CES module. */
    const ZV_U32 one[] = {0x11}, other[] = {0x31};
    ZV_U32 two[] = {0x21, 0x22};
    EXPECT_EQ(ZV_OK, ZVI_UpiCesPeripheralInit(handle(0), 0, one));
    EXPECT_EQ(ZV_OK, ZV_SysPeripheralInit(handle(0), ZV_PERIPHERAL_CES_HOST_CAS, two));
    EXPECT_EQ(ZV_OK, ZVI_UpiCesPeripheralInit(handle(0), 7, other));
    const ZV_U32 again[] = {0x12};
    // Peripheral type 0 is written a second time, so b0 must read 0x12 and not the 0x11 of the
    // first call. Types are kept apart: the host CAS data is found through b1 and type 7 through
    // b2.
    EXPECT_EQ(ZV_OK, ZVI_UpiCesPeripheralInit(handle(0), 0, again));
    EXPECT_EQ(ZV_OK, ZVI_UpiCesParameters(0, 0, &chip_index, &b1, &b0, &b2));
    ASSERT_TRUE(b0 && b1 && b2);
    EXPECT_EQ(0x12u, b0[0]);
    // Looks at the second word, since a copy that stopped after the first would still leave 0x21
    // in b1[0].
    EXPECT_EQ(0x22u, b1[1]);
    EXPECT_EQ(0x31u, b2[0]);

    /* CRC-32 on packet ports only; the maximum transmit bit rate. */
    EXPECT_EQ(upi_err(ZV_ERR_PORT), ZVI_FeatureInitPosCrc(handle(0)));
    EXPECT_EQ(upi_err(ZV_ERR_PORT), ZVI_FeatureInitPosCrc(handle(1)));
    EXPECT_EQ(ZV_OK, ZVI_FeatureInitPosCrc(handle(2)));
    // Packet ports record CRC-32 in the lookup's cell_crc field, the same field that
    // ZV_UPI_PKT_CRC32 sets at create.
    EXPECT_EQ(1u, record(2).lookup.cell_crc);
    const ZV_U32 rate = 622000000, zero = 0;
    EXPECT_EQ(upi_err(ZV_ERR_HANDLE), ZVI_FeatureInitUpiMaxTxBitRate(0x0C300014u, &rate));
    EXPECT_EQ(upi_err(ZV_ERR_CONFIG), ZVI_FeatureInitUpiMaxTxBitRate(handle(2), &zero));
    // A well-formed handle of a port that does not exist gives ZV_ERR_ZDRV here, while the CRC
    // call above answers ZV_ERR_PORT for the same handle.
    EXPECT_EQ(upi_err(ZV_ERR_ZDRV), ZVI_FeatureInitUpiMaxTxBitRate(handle(1), &rate));
    EXPECT_EQ(ZV_OK, ZVI_FeatureInitUpiMaxTxBitRate(handle(2), &rate));
    EXPECT_EQ(rate, record(2).max_tx_bit_rate);

    /* The devices of one protocol in a slot. */
    ZVI_registry_resource_entry slot{};
    ZVI_device_record dev{};
    slot.object = &dev;
    slot.state = ZVI_DEVICE_STATE_NEW;
    // The three lookups go by the device's type, not the port's mode: port 0 is an ATM port, yet
    // an HDLC device in the slot is still returned by ZVI_PktDevice. Frame Relay matches both the
    // packet and the Frame Relay lookup, and ZVI_DEV_HSPOS matches none of the three.
    for (const ZV_U16 type : {ZVI_DEV_ATM, ZVI_DEV_HDLC, ZVI_DEV_FR, ZVI_DEV_ATM_UPI, ZVI_DEV_HSPOS}) {
        dev.type = type;
        const bool atm_type = type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_UPI;
        EXPECT_EQ(atm_type ? &dev : nullptr, ZVI_AtmDevice(&record(0), &slot)) << type;
        EXPECT_EQ(type == ZVI_DEV_HDLC || type == ZVI_DEV_FR ? &dev : nullptr, ZVI_PktDevice(&record(0), &slot));
        EXPECT_EQ(type == ZVI_DEV_FR ? &dev : nullptr, ZVI_FrDevice(&record(0), &slot));
    }
    slot.state = 0;
    EXPECT_EQ(nullptr, ZVI_FrDevice(&record(0), &slot)) << "a slot not in use";

    /* On a per-PHY port the ATM and packet devices are parts of the per-PHY
       device: a record that is none has neither part (the parts of a real
       per-PHY device are checked with the per-PHY devices). */
    ZV_port_upi perphy = config(13);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &perphy));
    // The slot has to be in use again; with state 0 the null results below would come from the
    // unused slot and say nothing about the per-PHY port.
    slot.state = ZVI_DEVICE_STATE_NEW;
    dev.type = ZVI_DEV_FR;
    EXPECT_EQ(nullptr, ZVI_AtmDevice(&record(1), &slot));
    EXPECT_EQ(nullptr, ZVI_PktDevice(&record(1), &slot));
    EXPECT_EQ(nullptr, ZVI_FrDevice(&record(1), &slot)) << "no Frame Relay device of its own";
}

} // namespace
