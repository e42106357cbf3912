// The serial maps and the agent arbiter's information (ZVU_AA), the serial
// name lookup, and what stands on them: "tb init -serial" / "tb status" and
// the serial-arbiter commands "smap", "trsa" and "trsu", against the
// simulated chip's CFU tables and the registers the serials live in.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "zeltools/zelvane3/zvu_aa.h"
#include "zeltools/zelvane3/zvu_ecc.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_serial_map.h"
#include "zeltools_fixture.h"
#include "zsim_cfu.h"
#include "zsim_identity.h"
#include "zvl_os.h"

namespace {

using zsim::Cfu;
using zsim::REGISTERS;

// Fixture for the tests that run against the CFU tables and the serial registers. Its helpers
// write raw words into the simulated chip, and the tests then call the library or a command line
// and compare what it decoded with the values planted here. SetUp leaves the CFU maps empty, so a
// test sees just the serials it maps itself. ZeltoolsSa derives from it and adds a ready arbiter
// configuration.
class ZeltoolsAa : public ZeltoolsTest {
protected:
    // The base class goes first because the register base and the CFU block are taken from the
    // chip it prepares. The base is kept in `window`, since the serial map holds absolute register
    // addresses while the tests name offsets: UPI1_RX is expected at window + 0xC608.
    void SetUp() override
    {
        ZeltoolsTest::SetUp();
        window = ZVUI_ZelvaneRegBaseGet(0);
        ASSERT_NE(0u, window);
        /* The CFU's maps as the driver leaves them before any port: every
           serial unmapped, every entry free. */
        for (Cfu::Table t : {Cfu::kRxSerMap, Cfu::kTxSerMap, Cfu::kRxPortMap, Cfu::kTxPortMap})
            for (ZV_U32 i = 0; i < cfu().table_size(t); i++)
                cfu().set_entry(t, i, 0x1FF);
    }
    Cfu &cfu() { return chip.block<Cfu>(); }
    void reg(ZV_U32 offset, ZV_U32 value) { chip.reg_write(REGISTERS, offset, value); }
    /* CFU serial k's entries start at `first`, holding these ports. */
    void map(bool receive, ZV_U32 serial, ZV_U32 first, std::initializer_list<ZV_U32> ports)
    {
        cfu().set_entry(receive ? Cfu::kRxSerMap : Cfu::kTxSerMap, serial, first);
        ZV_U32 e = first;
        for (ZV_U32 p : ports)
            cfu().set_entry(receive ? Cfu::kRxPortMap : Cfu::kTxPortMap, e++, p);
    }
    /* Word 5 of receive port p names its agent (0-31). */
    void rx_agent(ZV_U32 port, ZV_U32 agent) { cfu().set_entry(Cfu::kRxPort, port * 8 + 5, agent << 3); }
    /* The TRS count byte of limit class 16 a + s. */
    void trs_count(ZV_U32 a, ZV_U32 s, ZV_U8 count)
    {
        // The counts are bytes packed four to a register with the lowest offset in the top byte.
        // For a = 0, s = 2 the offset is 0x7C02, so the word is 0x7C00 and the shift is 24 - 16 =
        // 8. For a = 2, s = 3 it is 0x7C23, giving word 0x7C20 and shift 0. The other three bytes
        // are read back and kept, so counts of neighbouring classes can be set one after another.
        const ZV_U32 off = 0x7C00 + 16 * a + s, word = off & ~3u, shift = 24 - 8 * (off & 3);
        chip.poke(REGISTERS, word, (chip.peek(REGISTERS, word) & ~(0xFFu << shift)) | ZV_U32{count} << shift);
    }

    uintptr_t window = 0;
    // One record shared by the tests of this fixture and of those derived from it, so its contents
    // outlive a test. A test must fill it before reading it, and one that cares about untouched
    // fields first overwrites it with a pattern.
    static ZVU_aa_info info;
};

ZVU_aa_info ZeltoolsAa::info;

// Checks sample rows from each family of serials instead of the whole table. The rows chosen also
// pin the spacing of the registers: TDI1 at 0x12080 and TDI9 at 0x12880 are eight steps of 0x100
// apart, and TGU16 at 0x63E8 lies fifteen steps of 0x20 above TGU1 at 0x6208.
TEST_F(ZeltoolsAa, SerialMapsDescribeEveryRow)
{
    const ZVU_hw_serial_entry *hw = ZVUI_HwSerialMapTable(0);
    ASSERT_NE(nullptr, hw);
    struct Row {
        ZV_U32 row;
        const char *name;
        ZV_U32 enable, mask, field, none;
        ZV_U8 low, high, group, agent;
    };
    const Row rows[] = {
        {0, "UPI1_RX", 0xC608, 0x00800000, 0xC608, 0x08000000, 19, 0, 0, 0},
        {7, "UPI4_TX", 0xC900, 0x00800000, 0xC900, 0x08000000, 19, 0, 0, 0},
        {9, "ETH1_TX", 0x14080, 0x5, 0x14004, 0x7, 0, 0, 0, 0},
        {14, "ETH4_RX", 0x16090, 0x5, 0x16004, 0x38, 3, 0, 0, 0},
        {41, "XGI_1_TX", 0xD07C, 0x1, 0, 0, 0, 0, 0, 0},
        {42, "XGI_2_RX", 0xD27C, 0x1, 0, 0, 0, 0, 0, 0},
        {44, "TDI1_RX", 0x12080, 0x55, 0x12088, 0xFFF, 6, 11, 4, 0},
        {61, "TDI9_TX", 0x12880, 0xAA, 0x12888, 0xFFF, 0, 5, 5, 1},
        {91, "TGU16", 0x63E8, 0x80000000, 0x63E8, 0x3F, 0, 5, 3, 15},
        {95, "ZSE2_TX", 0x25100, 0x1, 0x25100, 0x3F0000, 16, 21, 6, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const ZVU_hw_serial_entry &e = hw[r.row];
        EXPECT_STREQ(r.name, e.name);
        EXPECT_EQ(window + r.enable, e.enable_reg);
        EXPECT_EQ(r.mask, e.enable_mask);
        // A row without a field register holds 0 there, not the window base plus 0, so the two XGI
        // rows must be compared with a plain 0.
        EXPECT_EQ(r.field == 0 ? 0 : window + r.field, e.field_reg);
        EXPECT_EQ(r.none, e.none_value);
        EXPECT_EQ(r.low, e.low_bit);
        EXPECT_EQ(r.high, e.high_bit);
        EXPECT_EQ(r.group, e.agent_group);
        EXPECT_EQ(r.agent, e.agent);
    }
    /* A rebuild puts every serial value back. */
    ZVUI_HwSerialMapTable(0)[50].serial_value = 0x123;
    // The call in this line does the rebuilding: the 0x123 was stored through the pointer of the
    // call before it. Values kept in this table therefore last only until the next call, unlike
    // those in the CFU table below.
    EXPECT_EQ(0u, ZVUI_HwSerialMapTable(0)[50].serial_value);
    EXPECT_EQ(nullptr, ZVUI_HwSerialMapTable(7)) << "no such chip";

    ZVU_cfu_serial_entry *cfu = ZVUI_HwCfuSerialMapTable();
    EXPECT_STREQ("UPI4_RX", cfu[6].name);
    EXPECT_EQ(6u, cfu[6].index);
    // In this table a row maps to a span of CFU serials. UPI4_RX has the single serial 4, while
    // row 32 covers 89 to 92, four serials, and has a timestamp serial of its own.
    EXPECT_EQ(4u, cfu[6].first_cfu_serial);
    EXPECT_EQ(4u, cfu[6].last_cfu_serial);
    EXPECT_EQ(89u, cfu[32].first_cfu_serial);
    EXPECT_EQ(92u, cfu[32].last_cfu_serial);
    EXPECT_EQ(101u, cfu[32].ts_serial);
    EXPECT_EQ(89u, cfu[33].last_cfu_serial) << "ETH13_TX spans one CFU serial";
    EXPECT_EQ(0u, cfu[33].ts_serial);
    EXPECT_STREQ("XGI_2_TX", cfu[43].name);
    /* Built once: a later call returns the same table as it stands. */
    cfu[43].ts_serial = 99;
    EXPECT_EQ(cfu, ZVUI_HwCfuSerialMapTable());
    EXPECT_EQ(99u, ZVUI_HwCfuSerialMapTable()[43].ts_serial);
    ZVUI_HwCfuSerialMapTableFirst();
}

// A regular serial's code is its slot number plus a base for the direction: receive slot 5 becomes
// 0x400 + 5 = 0x405 and transmit slot 7 becomes 0x600 + 7 = 0x607. The TGU serials use the 0x600
// base as well, so slot 9 gives 0x609. A slot field of all ones (63) means that no slot is
// assigned, and then the serial is not valid even though its enable bits are set.
TEST_F(ZeltoolsAa, RegularSerialsTakeTheirCodeFromTheirOwnRegister)
{
    // The count has to be set before the loop, because the fill compares its index with it: with
    // 96 serials the last row is 95, and index 96 is refused further down.
    ZVUI_UpdateNumOfSerials();
    EXPECT_EQ(96u, zvu_serials_number) << "chip type 4";
    struct Case {
        const char *what;
        ZV_U32 offset, value, index;
        ZV_U32 valid, code, group, agent;
    };
    // The rows run in order on the same chip and each replaces its whole register. In the receive
    // and transmit rows of TDI1 the two directions share 0x12088, with the receive slot in bits
    // 6-11 and the transmit slot in bits 0-5. Where `valid` is 0 the code must stay 0, but index,
    // group and agent are still filled in.
    const Case cases[] = {
        {"TDI1 receive slot 5", 0x12088, 5u << 6, 44, 1, 0x405, 4, 0},
        {"TDI1 transmit slot 7", 0x12088, 7u, 45, 1, 0x607, 4, 1},
        {"TDI1 receive without a slot", 0x12088, 63u << 6, 44, 0, 0, 4, 0},
        {"TGU1 slot 9", 0x6208, 0x80000009u, 76, 1, 0x609, 3, 0},
        {"TGU1 disabled", 0x6208, 0x00000009u, 76, 0, 0, 3, 0},
        {"ZSE1 receive slot 2", 0x25000, 0x201u, 92, 1, 0x402, 6, 0},
    };
    reg(0x12080, 0xFF); /* TDI1 enabled both ways */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reg(c.offset, c.value);
        ZVU_regular_serial_info out{};
        ZVUI_API_FillRegularSerialInfo(0, &out, c.index);
        EXPECT_EQ(c.valid, out.valid);
        EXPECT_EQ(c.index, out.serial_index);
        EXPECT_EQ(c.code, out.serial_code);
        EXPECT_EQ(c.group, out.agent_group);
        EXPECT_EQ(c.agent, out.agent);
    }
    ZVU_regular_serial_info untouched{};
    // The 7 is a value the fill would not store itself, so finding it afterwards shows that the
    // two refused calls returned without writing. Row 43 is the last CFU row; the regular serials
    // start at 44.
    untouched.valid = 7;
    ZVUI_API_FillRegularSerialInfo(0, &untouched, 43);
    ZVUI_API_FillRegularSerialInfo(0, &untouched, 96);
    EXPECT_EQ(7u, untouched.valid) << "CFU rows and rows past the count are not regular serials";
    EXPECT_EQ(0x0000FF00u, ZVUI_GenMask(8, 15));
    // A first bit above the last gives an empty mask. The full range is tested next because a mask
    // built by shifting a 32-bit value by 32 would be undefined in C.
    EXPECT_EQ(0u, ZVUI_GenMask(9, 8));
    EXPECT_EQ(0xFFFFFFFFu, ZVUI_GenMask(0, 31));
}

// Follows the mapping in two stages: first the run of port entries that belongs to each CFU
// serial, then the ports themselves with the name row and agent that serve them. Serial 5 starts
// at entry 0 and serial 6 at entry 2, so serial 5 ends at 1. Serial 1 starts at 3 and ends there
// because entry 4 is free.
TEST_F(ZeltoolsAa, SerialWalkGivesEachSerialItsRunOfEntries)
{
    map(true, 5, 0, {0x10, 0x11});
    map(true, 6, 2, {0x12});
    map(true, 1, 3, {0x40}); /* entry 4 stays free */
    rx_agent(0x10, 20);
    ZVUI_serial_range ranges[ZVU_CFU_SERIALS];
    ASSERT_EQ(ZV_OK, ZVUI_API_FillPortRxMappingTableEntryRange(0, ranges));
    EXPECT_EQ(1, ranges[5].mapped);
    EXPECT_EQ(0u, ranges[5].first);
    EXPECT_EQ(1u, ranges[5].last);
    EXPECT_EQ(2u, ranges[6].first);
    EXPECT_EQ(2u, ranges[6].last);
    EXPECT_EQ(3u, ranges[1].first);
    EXPECT_EQ(3u, ranges[1].last);
    EXPECT_EQ(0, ranges[2].mapped);

    ZVU_port_info ports[ZVU_AA_PORTS];
    ASSERT_EQ(ZV_OK, ZVUI_API_FillRxPortInfo(0, ports));
    for (ZV_U32 p : {0x10u, 0x11u, 0x12u}) {
        EXPECT_EQ(1u, ports[p].valid) << p;
        EXPECT_EQ(8u, ports[p].cfu_row) << "ETH1_RX owns CFU serials 5-8";
    }
    // Receive agents are numbered across two groups of sixteen: agent 20 is agent 20 - 16 = 4 of
    // group 1.
    EXPECT_EQ(1u, ports[0x10].agent_group) << "receive agent 20";
    EXPECT_EQ(4u, ports[0x10].agent);
    EXPECT_EQ(0u, ports[0x40].cfu_row) << "UPI1_RX owns CFU serial 1";
    EXPECT_EQ(0u, ports[0x13].valid);

    // The transmit maps are separate tables, so entry 0 can be used again without disturbing the
    // receive runs. No agent is written for these ports: on the transmit side the fill works it
    // out from the port number, giving agent 2 for port 64 and agent 0 for port 3.
    map(false, 9, 0, {64, 3});
    ASSERT_EQ(ZV_OK, ZVUI_API_FillTxPortInfo(0, ports));
    EXPECT_EQ(11u, ports[64].cfu_row) << "ETH2_TX";
    EXPECT_EQ(2u, ports[64].agent_group);
    EXPECT_EQ(2u, ports[64].agent);
    EXPECT_EQ(0u, ports[3].agent);

    /* A serial whose first entry a later serial shares has no run: the
       tables are inconsistent, and a fill stops there. */
    map(true, 7, 2, {});
    // Serial 7 now starts at entry 2, where serial 6 already starts, so one of them would have an
    // empty run. The full ZVU_AA fill passes the same error on to its caller.
    EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS, ZVUI_API_FillRxPortInfo(0, ports));
    EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS, ZVU_AA(0, 0, ZVU_AA_FILL, &info));
}

// Group, agent and limit class are looked up in a chain. The group's nibble gives its address, the
// address picks the selector registers, an agent's nibble there picks its class, and the class
// picks the limit, the allowed mask and the count. The addresses differ from the group number for
// group 6, so using the group number by mistake would be noticed.
TEST_F(ZeltoolsAa, AgentGroupsReadTheirClassesAtTheirOwnAddress)
{
    /* Group 2 at address 2, group 6 at address 5; the others off. */
    reg(0x7D24, 0xA00u | 0xDu << 24);
    /* Address 2: agents 0 and 1 share class 3, agent 9 uses class 4. */
    reg(0x7D2C + 8 * 2, 0x33);
    // Agents 0-7 have their nibbles in the word at 0x7D2C and agents 8-15 in the one at 0x7D28, so
    // agent 9 is the second nibble here and 0x40 gives it class 4.
    reg(0x7D28 + 8 * 2, 0x40);
    // The register holds the limit less one, so 4 must be reported as 5. The next class stores
    // 255, whose increment does not fit in the 8-bit result and comes out as 0.
    reg(0x7800 + 0x40 * 2 + 4 * 3, 4);
    reg(0x7800 + 0x40 * 2 + 4 * 4, 255);
    // The allowed TRSs form a 64-bit mask in two registers, the high word first. Classes are 8
    // bytes apart and addresses 0x80 apart, so this one is at 0x7000 + 0x100 + 0x18 = 0x7118.
    reg(0x7000 + 0x80 * 2 + 8 * 3, 0xF0000000u);
    reg(0x7004 + 0x80 * 2 + 8 * 3, 0x0000000Fu);
    trs_count(2, 3, 6);
    reg(0x7D04, 0x3F000000u | 2u << 16 | 3u << 8 | 4u);
    map(false, 9, 0, {64}); /* transmit port 64: agent 2 of group 2 */

    // The pattern separates fields the fill wrote, even with 0, from fields it skipped. The last
    // group has agents 0-3 only, since 6 * 16 + 3 = 99, and agent 4 must still hold 0xEEEEEEEE.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(ZV_OK, ZVU_AA(0, 0, ZVU_AA_FILL, &info));
    // A reference into the record, not a copy, so the later refreshes show through it without
    // being fetched again.
    const ZVU_agent_group_info &g2 = info.groups[2];
    EXPECT_EQ(1u, g2.enabled);
    EXPECT_EQ(2u, g2.priority);
    EXPECT_STREQ("CFU_Tx 0-15", g2.name);
    for (int n : {0, 1}) {
        EXPECT_EQ(3, g2.agents[n].selector) << n;
        EXPECT_EQ(5, g2.agents[n].max_trs) << n;
        EXPECT_EQ(0xF0000000u, g2.agents[n].allowed_high) << n;
        EXPECT_EQ(0x0000000Fu, g2.agents[n].allowed_low) << n;
        EXPECT_EQ(6, g2.agents[n].current_trs) << n;
    }
    EXPECT_EQ(4, g2.agents[9].selector);
    EXPECT_EQ(0, g2.agents[9].max_trs) << "STC 255 wraps to 0";
    // Having a class is not enough to be enabled. Agent 0 has a selector and a limit but serves no
    // port, while agent 2 is enabled by transmit port 64 alone.
    EXPECT_EQ(1u, g2.agents[2].enabled) << "serves transmit port 64";
    EXPECT_EQ(0u, g2.agents[0].enabled);
    EXPECT_EQ(0u, info.groups[0].enabled);
    EXPECT_STREQ("CFU_Rx 0-15", info.groups[0].name) << "names whatever the enable bits";
    EXPECT_EQ(0u, info.groups[0].agents[0].current_trs);
    EXPECT_EQ(5u, info.groups[6].priority);
    EXPECT_NE(0xEEEEEEEEu, info.groups[6].agents[3].allowed_low);
    EXPECT_EQ(0xEEEEEEEEu, info.groups[6].agents[4].allowed_low) << "agents past 99 do not exist";
    EXPECT_EQ(1u, info.cfu[11].enabled) << "ETH2_TX has a port";
    EXPECT_EQ(0u, info.cfu[10].enabled);
    // The four figures come from the four bytes of 0x7D04, highest first: 0x3F is 63 for the first
    // and the lowest byte gives 4 for the last.
    EXPECT_EQ(63, info.zh_trs[0]);
    EXPECT_EQ(4, info.zh_trs[3]);

    /* Kinds 1 and 2 refresh the counts only; another kind touches nothing. */
    reg(0x7D04, 1u << 24);
    // Both sources change before the first refresh. The count still reading 6 after the ZelHive
    // refresh, and 9 only after the agents' one, proves that the two kinds do not touch each
    // other's figures.
    trs_count(2, 3, 9);
    ASSERT_EQ(ZV_OK, ZVU_AA(0, 0, ZVU_AA_ZELHIVE_UTIL, &info));
    EXPECT_EQ(1, info.zh_trs[0]);
    EXPECT_EQ(6, g2.agents[0].current_trs);
    ASSERT_EQ(ZV_OK, ZVU_AA(0, 0, ZVU_AA_AGENTS_UTIL, &info));
    EXPECT_EQ(9, g2.agents[1].current_trs);
    EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS_INVALID_PARAMETER, ZVU_AA(0, 0, 3, &info));
    EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS_INVALID_PARAMETER, ZVU_AA(7, 0, ZVU_AA_FILL, &info));
    EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_NULL_PTR, ZVU_AA(0, 0, ZVU_AA_FILL, nullptr));
}

// The result says whether the name is known, not whether a code was found: a known serial that
// cannot be traced gives 0, prints its reason and leaves the code alone. Callers must therefore
// look at the code as well. An unknown or overlong name gives 2 and prints nothing.
TEST_F(ZeltoolsAa, SerialNamesGiveTheirCodes)
{
    reg(0x14080, 0x5);  /* ETH1 enabled, mode 0 */
    reg(0x14088, 0x5);  /* its interface 2 */
    reg(0x12080, 0x55); /* TDI1 receive */
    reg(0x12088, 5u << 6);
    reg(0xC608, 0x00800000); /* UPI1 receive, single PHY */
    // ETH1_RX owns CFU serials 5-8, one for each interface, so interface 2 is serial 5 + 2 = 7.
    // Its timestamp serial is 17, outside that span. Interface 1 is left without its enable bits
    // for the refusal below.
    map(true, 17, 10, {0x23});      /* ETH1_RX's timestamp serial */
    map(true, 7, 12, {0x31});       /* ETH1_RX interface 2 */
    // The same word means different things by direction. 0x5FF is 0x400 with 0x1FF: on receive it
    // is a used entry with the NO_CFU bit, on transmit it counts as inactive.
    map(true, 1, 14, {0x5FF});      /* UPI1_RX: the NO_CFU bit; a receive entry is free only as 0x1FF itself */
    map(false, 5, 20, {0x5FF});     /* ETH1_TX: inactive */
    reg(0x14080, 0x5);
    struct Case {
        const char *name;
        int result;
        ZV_U32 code; /* 0xFFFFFFFF: none stored */
        const char *printed;
    };
    const Case cases[] = {
        {"ETH1_RX:TS", 0, 0x23, ""},
        {"ETH1_RX:2", 0, 0x31, ""},
        {"TDI1_RX", 0, 0x405, ""},
        {"TDI1_TX", 0, 0xFFFFFFFF, ""}, /* known, without a slot */
        {"ETH1_TX:TS", 0, 0xFFFFFFFF, "ERROR: Trace by Timestamp unavailable on this port\n"},
        {"ETH1_RX", 0, 0xFFFFFFFF, "ERROR: Not operating under GigE mode, please specify interface index\n"},
        {"ETH1_RX:4", 0, 0xFFFFFFFF, "ERROR: Interface Index too large\n"},
        {"ETH1_RX:-1", 0, 0xFFFFFFFF, "ERROR: Interface Index too large\n"},
        {"ETH1_RX:1", 0, 0xFFFFFFFF, "ERROR: Port ETH1_RX not enabled\n"},
        {"ETH1_TX:0", 0, 0xFFFFFFFF, "ERROR: Port is Inactive\n"},
        {"UPI1_RX:1", 0, 0xFFFFFFFF, "ERROR: Operating under Single-phy mode, must use phy_num = 0\n"},
        {"UPI1_RX", 0, 0xFFFFFFFF, "ERROR: NO_CFU bit set for CFU port\n"},
        {"XGI_1_RX:1", 0, 0xFFFFFFFF, "ERROR: Interface Index too large\n"},
        {"ETH99_RX", 2, 0xFFFFFFFF, ""},
        {"ETH1_RX:TS_and_more_text", 2, 0xFFFFFFFF, ""}, /* 24 characters */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous row printed, so that a row expecting no output is not failed by
        // its predecessor.
        take();
        ZV_U32 code = 0xFFFFFFFF;
        EXPECT_EQ(c.result, ZVUI_CheckSerialName(c.name, &code));
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.printed, take());
    }
    /* Multi-PHY UPI: a PHY is required, and it indexes the serial's entries. */
    reg(0xC608, 0x08800000);
    map(true, 1, 14, {0x50, 0x51});
    ZV_U32 code = 0xFFFFFFFF;
    EXPECT_EQ(0, ZVUI_CheckSerialName("UPI1_RX:1", &code));
    EXPECT_EQ(0x51u, code);
    EXPECT_EQ(0, ZVUI_CheckSerialName("UPI1_RX", &code));
    EXPECT_EQ("ERROR: Operating under Multi-phy mode, please specify phy_num\n", take());
    EXPECT_EQ(0, ZVUI_CheckSerialName("UPI1_RX:600", &code));
    EXPECT_EQ("ERROR: Interface Index too large\n", take()) << "past the port map";
}

// The trace register packs three serial codes: 11 bits for the first, 11 for the second and just
// 10 for the third. A regular code such as 0x405 needs the eleventh bit and cannot go third, which
// is why the command reorders the serials or refuses them.
TEST_F(ZeltoolsAa, TraceBySerialProgramsTheCodesAndNamesThem)
{
    chip.block<zsim::Identity>().set_function_disable(0xE00); /* three groups */
    const ZV_U32 dtcr1 = 0x6400 + 0x1C, dtcr3 = 0x6400 + 0x38;
    reg(0x14080, 0x5);
    reg(0x14004, 0x3); /* ETH1 in gigabit mode: the name alone will do */
    reg(0x12080, 0x55);
    reg(0x12088, 5u << 6);
    map(true, 5, 0, {0x10});
    map(false, 5, 4, {0x20});
    rx_agent(0x10, 1);

    ASSERT_EQ(ZV_OK, call("tb init -serial ETH1_RX"));
    EXPECT_EQ(1u, chip.peek(REGISTERS, dtcr1) >> 21 & 1);
    // Places that were not named are filled with ones, so the register holds 0x10 in bits 0-10 and
    // ones above. The shift by 22 cuts the last value down to the ten bits that remain.
    EXPECT_EQ(0x10u | 0x7FFu << 11 | 0xFFFFFFFFu << 22, chip.peek(REGISTERS, dtcr3));

    /* A regular serial third is exchanged with the first CFU serial. */
    take();
    ASSERT_EQ(ZV_OK, call("tb init -serial ETH1_RX ETH1_TX TDI1_RX"));
    EXPECT_NE(std::string::npos, take().find("\nWARNING: Trace Serial #3 may overwrite other traces\n"));
    // The order given was 0x10, 0x220, 0x405. The third and first change places, so 0x405 lands in
    // bits 0-10 and 0x10 in bits 22-31. ETH1_TX's port 0x20 appears as 0x220 because transmit
    // ports are offset by 0x200.
    EXPECT_EQ(0x405u | 0x220u << 11 | 0x10u << 22, chip.peek(REGISTERS, dtcr3));
    // The status command reads the codes back from the chip and turns them into names, so it lists
    // the serials in their exchanged order, not as they were typed.
    ASSERT_EQ(ZV_OK, call("tb status"));
    const std::string status = take();
    EXPECT_NE(std::string::npos, status.find("\nTracing serials are:\n\t\tTDI1_RX\n\t\tETH1_TX\n\t\tETH1_RX")) << status;

    struct Refusal {
        const char *line;
        const char *printed;
    };
    // With three regular serials there is no CFU serial to exchange the third with, so the first
    // line cannot be met by reordering.
    const Refusal refusals[] = {
        {"tb init -serial TDI1_RX TDI1_RX TDI1_RX", "\nERROR: last serial can be only a CFU serial\n"},
        {"tb init -serial NOT_A_SERIAL", "\nERROR: <NOT_A_SERIAL> Not A Valid Serial Name\n"},
        {"tb init -trace_all -serial ETH1_RX", "\nERROR: cannot activate the serial condition if trace all was set.\n"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.line);
        // A marker put in before each refused line. A command that wrote part of its work before
        // finding the error would replace it.
        chip.poke(REGISTERS, dtcr3, 0x1234);
        take();
        EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS_INVALID_PARAMETER, call(r.line));
        EXPECT_NE(std::string::npos, take().find(r.printed));
        EXPECT_EQ(0x1234u, chip.peek(REGISTERS, dtcr3)) << "nothing written";
    }
    // Here the conflict spans two commands: the first succeeds and leaves its setting behind, and
    // the second must notice it. The refusal above covers both options on one line.
    ASSERT_EQ(ZV_OK, call("tb init -trace_all"));
    take();
    EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS_INVALID_PARAMETER, call("tb init -serial ETH1_RX"));
    EXPECT_NE(std::string::npos,
              take().find("\nERROR: 'trace by serial' cannot be configured since 'trace all' was configured before.\n"));
}

} // namespace

namespace {

// Numbers are padded to two characters, and neighbouring bits join into a range even when there
// are just two: 0x60000000 in the high word is bits 61 and 62, hence "61-62". A run may cross from
// the low word into the high one, as " 0-63" shows. The blank at the end appears when the high
// word is 0 and some low bit is set.
TEST(ZeltoolsAllowedTrs, MaskTexts)
{
    struct Case {
        ZV_U32 high, low;
        const char *text;
    };
    const Case cases[] = {
        {0, 0, ""},
        {0, 0x1, " 0 "},
        {0, 0xFFFF, " 0-15 "},
        {0xFFFFFFFF, 0xFFFFFFFF, " 0-63"},
        {0x40000000, 0, "62"},
        {0x60000000, 0, "61-62"},
        {0x80000000, 0, "63"},
        {0x80000000, 0x1, " 0,63"},
        {0, 0x0F0F, " 0- 3, 8-11 "},
        {0xC0000000, 0x80000000, "31,62-63"},
        {0x55555555, 0x55555555,
         " 0, 2, 4, 6, 8,10,12,14,16,18,20,22,24,26,28,30,32,34,36,38,40,42,44,46,48,50,52,54,56,58,60,62"},
    };
    for (const Case &c : cases) {
        char text[ZVU_BITWISE_TEXT];
        // The buffer starts without a terminator, so the comparison fails if the function does not
        // write one itself, above all for the empty mask. The alternating mask gives 32 numbers
        // and 31 commas, 95 characters before the terminator.
        std::memset(text, 'x', sizeof text);
        ZVUI_GetBitWiseAsString(c.high, c.low, text);
        EXPECT_STREQ(c.text, text) << std::hex << c.high << ' ' << c.low;
    }
}

class ZeltoolsSa : public ZeltoolsAa {
protected:
    /* Group 0 at address 0 serves receive ports 1 and 2 through agents 3
       and 7, which share limit class 2 (count 4, TRSs 0-15); group 2 at
       address 1 serves transmit port 64 (agent 2, class 0). */
    void arbiter()
    {
        reg(0x7D00, 0xB0000000u);
        reg(0x7D24, 0x8u | 0x9u << 8);
        reg(0x7D2C, 0x2u << 12 | 0x2u << 28);
        reg(0x7800 + 4 * 2, 4);
        reg(0x7004 + 8 * 2, 0x0000FFFFu);
        reg(0x7004 + 0x80, 0x00000003u);
        trs_count(0, 2, 3);
        map(true, 5, 0, {1, 2});
        rx_agent(1, 3);
        rx_agent(2, 7);
        map(false, 9, 2, {64});
    }
};

// The group table prints one block for each shared class: agents 3 and 7 get a line each, but the
// limit 5 stands on the first line alone. The regular serials' table must be absent at first,
// since no such serial is enabled yet.
TEST_F(ZeltoolsSa, SmapShowsGroupsSharedClassesAndSerials)
{
    arbiter();
    ASSERT_EQ(ZV_OK, call("smap"));
    const std::string out = take();
    EXPECT_NE(std::string::npos, out.find("GMR: 0xb0000000 Enabled agent group polling addresses: [0-3]\n\r"
                                          "Round Robin Enabled\n\rPriority Enabled\n\n\r"))
        << out;
    EXPECT_NE(std::string::npos, out.find("AA Group - CFU_Rx 0-15    \t\tEnabled With Priority 0\n"
                                          "AA Group - CFU_Rx 16-31   \t\tDisabled \n"
                                          "AA Group - CFU_Tx 0-15    \t\tEnabled With Priority 1\n"));
    const std::string dashes(59, '-');
    EXPECT_NE(std::string::npos, out.find(dashes + "\n| CFU_Rx 0-15  |    3    |    5    |     0-15 \n"
                                                   "|              |    7    |         |     0-15 \n" +
                                          dashes + "\n| CFU_Tx 0-15  |    2    |    1    |     0- 1 \n"))
        << out;
    EXPECT_EQ(std::string::npos, out.find("Regular Serials Info")) << "no regular serial is valid";
    EXPECT_NE(std::string::npos, out.find("\tETH1_RX        \t|\tRx Port:  1     |\tCFU_Rx 0-15    \t|\t 3\t|\n"
                                          "\t               \t|\tRx Port:  2     |\tCFU_Rx 0-15    \t|\t 7\t|\n"
                                          "\t               \t\r\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("\tETH2_TX        \t|\tTx Port: 64     |\tCFU_Tx 0-15    \t|\t 2\t|\n"));

    /* A regular serial in use brings its table. */
    reg(0x12080, 0x55);
    reg(0x12088, 5u << 6);
    reg(0x7D24, 0x8u | 0x9u << 8 | 0xAu << 16);
    ASSERT_EQ(ZV_OK, call("smap"));
    EXPECT_NE(std::string::npos, take().find("\tTDI1_RX        \t|\tTDI1-TDI8      \t|\t 0\t|\n"));

    /* An enabled CFU serial without ports keeps its row. */
    ASSERT_EQ(ZV_OK, ZVU_AA(0, 0, ZVU_AA_FILL, &info));
    // Set by hand in the filled record, because the fill enables a CFU serial by finding ports for
    // it. Printing the record directly keeps the change; running the command would fill it afresh.
    info.cfu[3].enabled = 1;
    take();
    ZVUI_PrintCFUSerialInfo(&info);
    EXPECT_NE(std::string::npos, take().find("\tUPI2_TX        \t|\t\t\t|\t\t\t|\t\t|\n"));
    // The result is a bit mask of the agents that share a class, including the one asked about:
    // bits 3 and 7 make 0x08 + 0x80 = 0x88.
    EXPECT_EQ(0x88u, ZVUI_GetSharedAgents(3, 0, &info));
}

// The count belongs to the limit class, so agents 3 and 7 both print the 3 planted for class 2.
// Agents that serve no port are left out, and agent 2 of the transmit group prints 0 because its
// count was not set.
TEST_F(ZeltoolsSa, TrsaPrintsEachAgentsCurrentCount)
{
    arbiter();
    reg(0x7D04, 2u << 24 | 11u);
    ASSERT_EQ(ZV_OK, call("trsa"));
    EXPECT_EQ("\nTRS Agent allocations: Max TRS ZH1:  2 Max TRS ZH2:  0 Max TRS ZH3:  0 Max TRS ZH4: 11\n\n"
              "[CFU_Rx 0-15     -  3] \t 3\n"
              "[CFU_Rx 0-15     -  7] \t 3\n"
              "[CFU_Tx 0-15     -  2] \t 0\n"
              "\n\n",
              take());
    map(true, 6, 0, {}); /* a serial sharing serial 5's first entry: inconsistent tables */
    EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS, call("trsa"));
    EXPECT_NE(std::string::npos, take().find("ERROR: Did Not Managed To Map The Serials !"));
}

/* The refresh's sleep: the second raises Ctrl-C, the first changes the count. */
int sleeps = 0;
std::function<void()> on_sleep;
// Stands in for the library's sleep, so the refresh loop runs without waiting and the test can act
// between two rounds. The counter is raised before the hook runs, so the hook sees 1 on the first
// sleep.
int counting_sleep(unsigned int)
{
    sleeps++;
    if (on_sleep)
        on_sleep();
    return 0;
}
int earlier_interrupts = 0;
void earlier_handler(int) { earlier_interrupts++; }

// Drives an endless command to a known end. Round one shows count 3, the first sleep raises it to
// 4, round two shows that, and the second sleep sends the signal. The loop sleeps once more before
// it ends, hence three sleeps.
TEST_F(ZeltoolsSa, TrsuRefreshesUntilCtrlCAndGivesTheHandlerBack)
{
    arbiter();
    reg(0x7D04, 5u << 24 | 6u << 16 | 9u << 8 | 10u);
    const ZVL_os_ops *before = zvl_os;
    // The table is copied and one entry replaced, so other system calls keep working as before.
    // The copy is local, and the earlier table must be installed again before the test returns.
    ZVL_os_ops ops = *before;
    ops.usleep = counting_sleep;
    ZVL_OsOpsInstall(&ops);
    struct sigaction earlier {}, previous {};
    earlier.sa_handler = earlier_handler;
    sigemptyset(&earlier.sa_mask);
    // The test's own handler is in place before the command runs, so that there is something
    // recognisable to give back. `previous` keeps the process's real setting for the end of the
    // test.
    ASSERT_EQ(0, sigaction(SIGINT, &earlier, &previous));
    sleeps = 0;
    on_sleep = [this] {
        if (sleeps == 1)
            trs_count(0, 2, 4);
        else if (sleeps == 2)
            std::raise(SIGINT);
    };

    take();
    EXPECT_EQ(ZV_OK, call("trsu"));
    const std::string out = take();
    // The hook captured this test object, so it is cleared as soon as the command has returned and
    // cannot be run after the object is gone.
    on_sleep = nullptr;
    ZVL_OsOpsInstall(before);
    EXPECT_EQ(3, sleeps) << "two refreshes redrawn, the third one seen stopped";
    // The colours follow the load: 5 is green, 6 and 9 are yellow and 10 is red, which places the
    // steps at 6 and 10.
    EXPECT_NE(std::string::npos, out.find("TRS Serial allocations: TRS ZH1: \033[32m 5\033[0m TRS ZH2: \033[33m 6\033[0m "
                                          "TRS ZH3: \033[33m 9\033[0m TRS ZH4: \033[31m10\033[0m\n"));
    EXPECT_NE(std::string::npos, out.find("[CFU_Rx 0-15     -  3] \t\033[32m 3\033[0m \t 3.0 \t 3 \t 3\n"));
    // The columns are the current count, the average, the lowest and the highest. After counts of
    // 3 and 4 the average is 7 / 2 = 3.5, with 3 and 4 as the extremes. These figures build up
    // over the rounds of one run.
    EXPECT_NE(std::string::npos, out.find("[CFU_Rx 0-15     -  3] \t\033[32m 4\033[0m \t 3.5 \t 3 \t 4\n"));
    // To redraw in place the command moves the cursor up one line at a time. The number of moves
    // must match the lines printed, 8 fixed ones and one for each of the three agents, or the
    // screen would drift.
    std::string up;
    for (int i = 0; i < 8 + 3; i++)
        up += "\033[1A\r";
    EXPECT_NE(std::string::npos, out.find("\n" + up)) << "8 lines and three agents";

    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(reinterpret_cast<void *>(earlier_handler), reinterpret_cast<void *>(now.sa_handler));
    // The signal raised during the run went to the command's handler and not to this one. The stop
    // flag must also be clear again, or a later run could end at once.
    EXPECT_EQ(0, earlier_interrupts);
    EXPECT_EQ(0, stop_util);
    sigaction(SIGINT, &previous, nullptr);

    struct Case {
        const char *line;
        ZV_status status;
        const char *printed;
    };
    const Case refusals[] = {
        {"trsu -zv_no 1", ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS_INVALID_PARAMETER, "ERROR: Invalid Zelvane Number!"},
        {"trsu -bogus", ZV_STATUS_ERROR_BITS | ZV_ERR_OUT_OF_RANGE, "ERROR: Parsing Failed"},
        {"smap -bogus", ZV_STATUS_ERROR_BITS | ZV_ERR_OUT_OF_RANGE, "\nERROR: Parsing Failed\n"},
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.status, call(c.line));
        EXPECT_NE(std::string::npos, take().find(c.printed));
    }
}

} // namespace

namespace {

// Fixture for the checks that need no serial maps. The tests plant registers, and for the FIFO
// lists also linked entries in the chip's memory, then compare the printed report.
class ZeltoolsChecks : public ZeltoolsTest {
protected:
    void reg(ZV_U32 offset, ZV_U32 value) { chip.reg_write(REGISTERS, offset, value); }
    ZV_U32 peek(ZV_U32 offset) { return chip.peek(REGISTERS, offset); }
    /* FIFO f of ZMM n: its registers. */
    void fifo(ZV_U32 n, ZV_U32 f, ZV_U32 start, ZV_U32 end, ZV_U32 counter, ZV_U32 max)
    {
        const ZV_U32 block = 0x3000 + 0x800 * n + 4 * f;
        chip.poke(REGISTERS, block, start);
        chip.poke(REGISTERS, block + 0x100, end);
        chip.poke(REGISTERS, block + 0x200, counter);
        chip.poke(REGISTERS, block + 0x300, max);
    }
    /* The entry at chip address `at` links to `next` (big-endian word 0). */
    void link(ZV_U32 at, ZV_U32 next)
    {
        std::uint8_t *p = window(at);
        p[0] = static_cast<std::uint8_t>(next >> 24), p[1] = static_cast<std::uint8_t>(next >> 16);
        p[2] = static_cast<std::uint8_t>(next >> 8), p[3] = static_cast<std::uint8_t>(next);
    }
};

// Reads the same counters twice, through the API and through the command. The junk in the upper
// half of the SIU registers must be dropped: 0xAAAA0003 counts as 3 and 0xBBBB0022 as 0x22 = 34.
TEST_F(ZeltoolsChecks, EccPrintsEveryCounterAndEachEngineGroup)
{
    chip.block<zsim::Identity>().set_function_disable(0xE00); /* three groups */
    reg(0x102F0, 0xAAAA0003);
    reg(0x10AF0, 4);
    reg(0x108AC, 5);
    reg(0x10648, 6);
    reg(0x5880, 7);
    reg(0x588C, 8);
    // Engine group 1 lies 0x100 above group 0. The word holds the address in its upper half and
    // the counter in its lower half, so it gives 0x12 and 9, and the command prints the address in
    // decimal as 18.
    reg(0x6454 + 0x100, 0x00120009u);
    ZVU_ecc_data record{};
    ASSERT_EQ(ZV_OK, ZVU_ECC(0, 0, 0, &record));
    EXPECT_EQ(4, record.siu4d);
    EXPECT_EQ(9, record.zh[1].counter);
    EXPECT_EQ(0x12, record.zh[1].address);
    EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS, ZVU_ECC(0, 0, 1, &record));

    reg(0x104F0, 0xBBBB0022);
    ASSERT_EQ(ZV_OK, call("ecc"));
    const std::string eq(94, '='), dash(95, '-');
    const std::string rest = "\nSIU4D \t4\n" + dash + "\nSIU4X \t5\n" + dash + "\nSIU3  \t6\n" + dash + "\nCFU RX\t0\n" +
                             dash +
                             "\nPCE:     Hash 1 bit:  7 |    Hash 2 bits:  0   |    EM 1 bit:  0   |    EM 2 bits:  8\n" +
                             dash +
                             "\nZH0: \tcounter\t0\t|\tAddress\t0\nZH1: \tcounter\t9\t|\tAddress\t18\n"
                             "ZH2: \tcounter\t0\t|\tAddress\t0\n" +
                             eq + "\n\n";
    EXPECT_EQ("Ecc Counters: \n" + eq + "\nSIU1  \t3\n" + dash + "\nSIU2  \t34\n" + dash + rest, take());
}

TEST_F(ZeltoolsChecks, EccLeavesTheCounterOfABusThatIsNotMapped)
{
    // A size of 0 takes the bus away, and it has to be done before the first library call maps the
    // chip. The call still succeeds: SIU2 keeps the 0 from the cleared record although its
    // register holds 0x22, while SIU1 on another bus is read normally.
    chip.layout().bus[zsim::PACKET].size = 0; /* before the platform maps the chip */
    reg(0x102F0, 0x3);
    reg(0x104F0, 0x22);
    ZVU_ecc_data record{};
    ASSERT_EQ(ZV_OK, ZVU_ECC(0, 0, 0, &record));
    EXPECT_EQ(3, record.siu1);
    EXPECT_EQ(0, record.siu2);
}

TEST_F(ZeltoolsChecks, FmumReportsTheLatchedAddressError)
{
    ASSERT_EQ(ZV_OK, call("fmum"));
    EXPECT_EQ("\nNo address errors in the fifo manager unit\n\n", take());
    reg(0xA298, 0xFFFF1234u);
    // The reported address joins two registers: 0x5 from bits 16 and up of this one and 0x1234
    // from the lower half of the other, giving 0x00051234. The low bits 0x25 are FIFO 37. The
    // upper half 0xFFFF of the first register is ignored.
    reg(0xA29C, 1u << 26 | 0x50000u | 0x25u);
    ASSERT_EQ(ZV_OK, call("fmum"));
    EXPECT_EQ("\nFMU address error on FIFO 37 \nPC 0x1234 Address 0x00051234 TRS 37 Base 6\n\n", take());
    reg(0xA29C, 0x25u);
    ASSERT_EQ(ZV_OK, call("fmum"));
    EXPECT_EQ("\nNo address errors in the fifo manager unit\n\n", take()) << "bit 26 clear";
}

// The walk follows the links for as many rounds as the counter says. The list is sound when the
// end address is met in exactly the last round; meeting it sooner, or not meeting it there, is
// reported as corruption.
TEST_F(ZeltoolsChecks, ZfcListWalksTheLinksAndStopsAtCorruption)
{
    const std::string regs = "\nList Check:\nZMM: \t\t1\nFIFO: \t\t3\nStart Address: \t0x00001000\n"
                             "End Address: \t0x00001040\n";
    /* Counter 0: the registers, no walk. */
    fifo(1, 3, 0x1000, 0x1040, 0, 8);
    ASSERT_EQ(ZV_OK, call("zfc list 1 3"));
    EXPECT_EQ(regs + "Counter: \t0\nMax Size: \t8\n\n", take());

    /* Five entries whose third lies at the end address. */
    link(0x1000, 0x1010);
    link(0x1010, 0x1040);
    link(0x1040, 0x1050);
    // With a counter of 5 the last round is 4, but 0x1040 is already reached in round 2, so the
    // list ends too early. The same links with a counter of 3 are accepted in the next step.
    fifo(1, 3, 0x1000, 0x1040, 5, 8);
    ASSERT_EQ(ZV_OK, call("zfc list 1 3"));
    EXPECT_EQ(regs + "Counter: \t5\nMax Size: \t8\n\n0\n 0x00001000 ->\n1\n 0x00001010 ->\n2\nFIFO corrupted\n\n",
              take());

    /* A sound list of three. */
    fifo(1, 3, 0x1000, 0x1040, 3, 8);
    ASSERT_EQ(ZV_OK, call("zfc list 1 3"));
    EXPECT_EQ(regs + "Counter: \t3\nMax Size: \t8\n\n0\n 0x00001000 ->\n1\n 0x00001010 ->\n2\n 0x00001040 ->\n",
              take());

    /* A counter beyond the maximum is reported and the walk still goes to
       the counter, with its verdict. */
    link(0x1000, 0x1010);
    link(0x1010, 0x1020);
    link(0x1020, 0x1030);
    link(0x1030, 0x1040);
    link(0x1040, 0x1050);
    fifo(1, 3, 0x1000, 0x1040, 5, 3);
    ASSERT_EQ(ZV_OK, call("zfc list 1 3"));
    EXPECT_EQ(regs + "Counter: \t5\nMax Size: \t3\nInvalid FIFO size 3\n\n0\n 0x00001000 ->\n1\n 0x00001010 ->"
                     "\n2\n 0x00001020 ->\n3\n 0x00001030 ->\n4\n 0x00001040 ->\n",
              take());
    // Just the end address moves. The fifth entry is still at 0x1040, so round 4 finishes the
    // count without having reached 0x1050.
    fifo(1, 3, 0x1000, 0x1050, 5, 3);
    ASSERT_EQ(ZV_OK, call("zfc list 1 3"));
    EXPECT_NE(std::string::npos, take().find("Invalid FIFO size 3\n\n0\n 0x00001000 ->\n1\n 0x00001010 ->\n2\n "
                                             "0x00001020 ->\n3\n 0x00001030 ->\n4\nFIFO corrupted\n"));

    /* A link back to an entry already passed ends the walk however large
       the counter: a self-link, and a loop of two. */
    link(0x1000, 0x1000);
    // With such a counter a walk bounded by the count alone would run for two thousand million
    // rounds, so it is the check for a repeated entry that has to stop it.
    fifo(1, 3, 0x1000, 0x1040, 0x7FFFFFFF, 2);
    ASSERT_EQ(ZV_OK, call("zfc list 1 3"));
    EXPECT_NE(std::string::npos,
              take().find("Invalid FIFO size 2\n\n0\n 0x00001000 ->\n1\nFIFO corrupted\n\n"));
    link(0x1000, 0x1010);
    link(0x1010, 0x1000);
    fifo(1, 3, 0x1000, 0x1040, 0xFFFFFFFF, 8);
    ASSERT_EQ(ZV_OK, call("zfc list 1 3"));
    const std::string looped = take();
    EXPECT_NE(std::string::npos, looped.find("FIFO corrupted\n"));
    EXPECT_EQ(std::string::npos, looped.find("\n6\n")) << "the loop is left within a few rounds";
    link(0x1000, 0xFFFFFFF0u);
    fifo(1, 3, 0x1000, 0x1040, 3, 8);
    // The bad address is printed before the mapping is tried, so the output shows which link
    // failed. This is a failure of the command, unlike a corrupted list, which is reported with
    // ZV_OK.
    EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS_INIT, call("zfc list 1 3"));
    EXPECT_NE(std::string::npos, take().find("\n1\n 0xfffffff0 ->Failed mapping physical address fffffff0\n"));

    const struct {
        const char *line;
        const char *printed;
    } refusals[] = {
        {"zfc list 4 3", "Wrong ZMM specified\n"},
        {"zfc list 1 48", "Wrong FIFO specified for ZMM1\n"},
        {"zfc", "Invalid Arguments!\n"},
        {"zfc base 1 x 5", "ERROR: Illigal Fifo Number !"},
        {"zfc offset 1 7 5", "Only fifos 8 - 15 Available for debugging"},
        {"zfc base 4 9 5", "Invalid ZMM ID\n"},
    };
    // The refused lines share one status, so only the printed text tells which check turned them
    // down.
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS_INIT, call(r.line));
        EXPECT_NE(std::string::npos, take().find(r.printed));
    }
}

// The base values start at 0x4A0 and the offsets at 0x4E0 within a ZMM's block, 4 bytes for each
// of FIFOs 8-15. With "all" the value goes to the eight registers in turn: in ZMM 1 from 0x3CA0
// for FIFO 8 to 0x3CBC for FIFO 15.
TEST_F(ZeltoolsChecks, ZfcSetsTheCorruptionChecksAndReadsTheLatch)
{
    ASSERT_EQ(ZV_OK, call("zfc base 1 all 5"));
    const std::string out = take();
    for (ZV_U32 f = 8; f <= 15; f++) {
        EXPECT_EQ(5u, peek(0x3800 + 0x4A0 + 4 * (f - 8))) << f;
        EXPECT_NE(std::string::npos,
                  out.find("\nchange base zmm = 1, fifo_no = " + std::to_string(f) + ", new value = 5\n"));
    }
    EXPECT_NE(std::string::npos, out.find("reg = 0x5\n"));
    ASSERT_EQ(ZV_OK, call("zfc offset 2 9 7"));
    EXPECT_EQ("\nOffset Set:\nreg = 0x7\n\n", take());
    EXPECT_EQ(7u, peek(0x4000 + 0x4E0 + 4));
    EXPECT_EQ(0u, peek(0x4000 + 0x4E0)) << "FIFO 9 alone";

    ASSERT_EQ(ZV_OK, call("zfc reg 0"));
    EXPECT_EQ("\nRegister Check:\nthere wasn't any fifo corruption in ZMM 0\n\n", take());
    reg(0x3500 + 0x800 * 3, 0x00101234u);
    // The low bits hold the FIFO and the TRS starts at bit 6, so 5 << 6 with 12 is read back as
    // TRS 5 and FIFO 12. ZMM 3 is used so that a wrong block stride of the latch registers would
    // miss these values.
    reg(0x3504 + 0x800 * 3, 1u << 11 | 5u << 6 | 12u);
    ASSERT_EQ(ZV_OK, call("zfc reg 3"));
    EXPECT_EQ("\nRegister Check:\nthe first fifo corruption in zmm 3:\nfifo 12\ntrs 5\naddress 0x101234\n"
              "the command initiator was host\n\n",
              take());
}

} // namespace
