// The CFU register block on the simulated CFU: pointer/data tables, partial
// writes, port and agent tables, the free-buffer pool, the counters and the
// two bounded waits.
#define ZVI_SOURCE "../tests/cfu/test_cfu_reg"
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "cfu_fixture.h"

namespace {

using Cfu = zsim::Cfu;

// These tests drive the simulated chip with plain register accesses and no driver code. The tests
// after them rely on its pointer stepping and byte lanes.
class CfuModel : public CfuRegTest {};

/* ---- the model's pointer/data pairs ------------------------------------------- */

TEST_F(CfuModel, EveryDataAccessMovesThePointerAndThePointerReadsBack)
{
    Cfu &m = cfu_model();
    m.tx_drain().never(); /* dynamic words are read back as written */
    /* Pointer offset of each table, in the order of the Table enum. */
    const std::uint32_t ptrs[Cfu::kTables] = {0x008, 0x010, 0x018, 0x020, 0x038, 0x048, 0x054, 0x05C, 0x064, 0x088,
                                              0x090, 0x108, 0x110, 0x128, 0x148, 0x168, 0x170, 0x178, 0x180, 0x18C,
                                              0x194, 0x19C, 0x1A4, 0x1AC, 0x1B4, 0x1E0, 0x1F0, 0x1F8};
    // For each table, two writes and two reads start one entry before the end, which shows both
    // the normal step and the wrap to 0.
    for (unsigned t = 0; t < Cfu::kTables; t++) {
        SCOPED_TRACE(t);
        const auto table = static_cast<Cfu::Table>(t);
        // A table's data register lies 4 bytes above its pointer register.
        const std::uint32_t ptr = Cfu::kBase + ptrs[t], data = ptr + 4, last = m.table_size(table) - 1;
        chip.reg_write(zsim::REGISTERS, ptr, last - 1);
        EXPECT_EQ(last - 1, chip.reg_read(zsim::REGISTERS, ptr));
        // The low digits carry the table number and the top digit tells the two entries apart, so
        // a value that reached the wrong place can be recognized.
        chip.reg_write(zsim::REGISTERS, data, 0xA0000000u + t); /* entry last - 1 */
        EXPECT_EQ(last, chip.reg_read(zsim::REGISTERS, ptr));
        chip.reg_write(zsim::REGISTERS, data, 0xB0000000u + t); /* entry last, then wraps */
        EXPECT_EQ(0u, chip.reg_read(zsim::REGISTERS, ptr));
        EXPECT_EQ(0xA0000000u + t, m.entry(table, last - 1));
        EXPECT_EQ(0xB0000000u + t, m.entry(table, last));
        chip.reg_write(zsim::REGISTERS, ptr, last - 1);
        EXPECT_EQ(0xA0000000u + t, chip.reg_read(zsim::REGISTERS, data)); /* reads move it too */
        EXPECT_EQ(0xB0000000u + t, chip.reg_read(zsim::REGISTERS, data));
        // The second read was of the last entry, so the pointer has wrapped again.
        EXPECT_EQ(0u, m.pointer(table));
        // Two writes and two reads through the data register. Pointer accesses and the direct look
        // through entry() do not count.
        EXPECT_EQ(4u, m.data_accesses(table));
    }
}

// Builds one entry from full, 16-bit and 8-bit writes: 0x11223344 becomes 0x1122AABB, then
// 0x11CCAABB and at last 0xDDCCAABB.
TEST_F(CfuModel, PartialDataWritesTakeBigEndianByteLanes)
{
    Cfu &m = cfu_model();
    const std::uint32_t ptr = Cfu::kBase + 0x178, data = ptr + 4; /* receive port configuration */
    chip.reg_write(zsim::REGISTERS, ptr, 13);
    chip.reg_write(zsim::REGISTERS, data, 0x11223344u);
    // The pointer has to be set again before each access, because the previous one moved it to 14.
    chip.reg_write(zsim::REGISTERS, ptr, 13);
    chip.reg_write(zsim::REGISTERS, data + 2, 0xAABB, 2); /* bits 15-0 */
    // Even a two-byte write moves the pointer by a whole entry. Code that writes an entry in parts
    // must set the pointer before each part.
    EXPECT_EQ(14u, m.pointer(Cfu::kRxPort));
    chip.reg_write(zsim::REGISTERS, ptr, 13);
    chip.reg_write(zsim::REGISTERS, data + 1, 0xCC, 1); /* bits 23-16 */
    chip.reg_write(zsim::REGISTERS, ptr, 13);
    chip.reg_write(zsim::REGISTERS, data, 0xDD, 1); /* bits 31-24 */
    EXPECT_EQ(0xDDCCAABBu, m.entry(Cfu::kRxPort, 13));
    chip.reg_write(zsim::REGISTERS, ptr, 13);
    EXPECT_EQ(0xCCu, chip.reg_read(zsim::REGISTERS, data + 1, 1));
}

/* ---- transmit half ------------------------------------------------------------- */

class CfuTxReg : public CfuRegTest {
protected:
    // The values differ from field to field and have bits set near both ends, so a field that is
    // shifted, cut short or swapped with another shows up.
    static ZVI_cfu_tx_entry full_entry()
    {
        ZVI_cfu_tx_entry e{};
        e.cfu_port_num = 77;
        e.user_defined = 0xDEADBEEF;
        e.tx_start_th = 5;
        e.tx_stats_en = 1;
        e.fifo_size = 0xABC;
        e.fifo_start_ptr = 0x2345;
        // 0x11 has bits 0 and 4 set, the two ends of a field that the chip splits across two
        // words.
        e.requests_limit = 0x11;
        e.wait_entry = 6;
        e.priority_profile_entry = 13;
        e.profile_id = 0x5A;
        e.du_size = 0xC3;
        // 0x1C5 splits into the low six bits 0x05 and the high three bits 7, so both parts differ
        // from 0 and from each other.
        e.phy_num = 0x1C5;
        e.serial_num = 0x55;
        e.tod_input_number = 0x1F3;
        return e;
    }
};

TEST_F(CfuTxReg, PortControlRoundTripKeepsSplitFields)
{
    const ZVI_cfu_tx_entry e = full_entry();
    ASSERT_EQ(ZV_OK, ZVI_CfuRegTxPortControlSet(tx(), &e));
    // The TOD input lives in a table of its own, so it needs a separate call. Reading the port
    // control back returns it along with the rest.
    ASSERT_EQ(ZV_OK, ZVI_CfuRegTxPortTodSet(tx(), &e));

    /* As the chip holds it: requests_limit bit 0 in word 1 bit 31, bits 4-1 in
       word 2 bits 3-0; phy bits 5-0 in word 2 bits 31-26, bits 8-6 in word 3. */
    Cfu &m = cfu_model();
    // Each port has four static words, so port 77 starts at entry 308.
    const ZV_U32 w1 = m.entry(Cfu::kTxPortStatic, 77 * 4 + 1), w2 = m.entry(Cfu::kTxPortStatic, 77 * 4 + 2),
                 w3 = m.entry(Cfu::kTxPortStatic, 77 * 4 + 3);
    EXPECT_EQ(0xDEADBEEFu, m.entry(Cfu::kTxPortStatic, 77 * 4));
    EXPECT_EQ(1u, w1 >> 31);
    // 0x11 >> 1 = 8; the remaining low bit is the one found at the top of word 1.
    EXPECT_EQ(0x8u, w2 & 0xF);
    EXPECT_EQ(0x05u, w2 >> 26);
    EXPECT_EQ(0x7u, w3 & 0x7);
    EXPECT_EQ(0x55u, (w3 >> 3) & 0x7F);
    EXPECT_EQ(5u | 1u << 4 | 0xABCu << 5 | 0x2345u << 17 | 1u << 31, w1);
    /* One pointer write streams the four words. */
    EXPECT_EQ(1u, writes_to(0x018).size());

    ZVI_cfu_tx_entry back{};
    // The port is passed by number because the entry to be filled is still empty.
    ZVI_CfuRegTxPortControlGet(tx(), &back, 77);
    EXPECT_EQ(0x11u, back.requests_limit);
    EXPECT_EQ(0x1C5u, back.phy_num);
    EXPECT_EQ(e.user_defined, back.user_defined);
    EXPECT_EQ(e.tx_start_th, back.tx_start_th);
    EXPECT_EQ(e.tx_stats_en, back.tx_stats_en);
    EXPECT_EQ(e.fifo_size, back.fifo_size);
    EXPECT_EQ(e.fifo_start_ptr, back.fifo_start_ptr);
    EXPECT_EQ(e.wait_entry, back.wait_entry);
    EXPECT_EQ(e.priority_profile_entry, back.priority_profile_entry);
    EXPECT_EQ(e.profile_id, back.profile_id);
    EXPECT_EQ(e.du_size, back.du_size);
    EXPECT_EQ(e.serial_num, back.serial_num);
    EXPECT_EQ(e.tod_input_number, back.tod_input_number);
}

// A null entry is reported as an error by both functions and is not dereferenced.
TEST_F(CfuTxReg, UserDefinedWordAndNullEntry)
{
    ZVI_cfu_tx_entry e = full_entry();
    ASSERT_EQ(ZV_OK, ZVI_CfuRegTxPortUDSet(tx(), &e));
    ZV_U32 v = 0;
    ASSERT_EQ(ZV_OK, ZVI_CfuRegTxPortUDGet(tx(), &e, &v));
    EXPECT_EQ(0xDEADBEEFu, v);
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_CfuRegTxPortUDSet(tx(), nullptr));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_CfuRegTxPortUDGet(tx(), nullptr, &v));
    // One record per refusal; the accesses that succeeded before have raised nothing.
    ASSERT_EQ(2u, raised().size());
    EXPECT_EQ(kRegSource, raised()[0].file);
    EXPECT_EQ("ZVI_CfuRegTxPortUDSet", raised()[0].function);
}

// Covers whole-agent masks made from a port count, then single ports, then the disable.
TEST_F(CfuTxReg, AgentEnableMasks)
{
    Cfu &m = cfu_model();
    // The mask has the lowest count bits set. 32 needs care, since shifting a 32-bit 1 by 32 is
    // undefined in C++; 33 does not fit an agent and is refused.
    struct Case {
        ZV_U32 count;
        ZV_status status;
        ZV_U32 mask;
    } cases[] = {{0, ZV_OK, 0}, {1, ZV_OK, 1}, {31, ZV_OK, 0x7FFFFFFF}, {32, ZV_OK, 0xFFFFFFFF},
                 {33, status_of(ZV_ERR_ZDRV), 0x12345678}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        // A recognizable old value, which has to survive the refused case unchanged.
        m.set_entry(Cfu::kTxAgentPortsEnable, 3, 0x12345678);
        chip.clear_writes();
        EXPECT_EQ(c.status, ZVI_CfuRegTxAgentEnable(tx(), 3, c.count));
        EXPECT_EQ(c.mask, m.entry(Cfu::kTxAgentPortsEnable, 3));
        if (c.status != ZV_OK) {
            EXPECT_TRUE(cfu_writes().empty());
        }
    }
    /* Single ports: read-modify-write of the agent's mask. */
    m.set_entry(Cfu::kTxAgentPortsEnable, 5, 0x1);
    // Port 5 * 32 + 9 is bit 9 of agent 5's mask, so 0x1 becomes 0x201 with the other port still
    // on.
    ZVI_CfuRegTxPortEnable(tx(), 5, 5 * 32 + 9, 1);
    EXPECT_EQ(0x201u, m.entry(Cfu::kTxAgentPortsEnable, 5));
    ZVI_CfuRegTxPortEnable(tx(), 5, 5 * 32 + 0, 2); /* anything but 1 clears */
    EXPECT_EQ(0x200u, m.entry(Cfu::kTxAgentPortsEnable, 5));
    ZVI_CfuRegTxAgentDisable(tx(), 5);
    EXPECT_EQ(0u, m.entry(Cfu::kTxAgentPortsEnable, 5));
}

// Checks that settings and enable bit share one register without disturbing each other, then the
// serial and port maps.
TEST_F(CfuTxReg, SerialArbiterEnableAndMaps)
{
    Cfu &m = cfu_model();
    m.set_reg(Cfu::kTxSerialSelMode, 0xFFFFF800u); /* bits outside the fields are kept */
    const ZVI_cfu_serial_arbiter_config c{2, 0x55, 1, 0};
    // The arbiter settings carry enable = 0, and the enable bit is set by the separate call after
    // it. Reading back then returns 1.
    ZVI_CfuRegTxSerialArbiterSet(tx(), &c);
    ZVI_CfuRegTxEnable(tx());
    EXPECT_EQ(0xFFFFF800u | 2u << 9 | 0x55u << 2 | 1u << 1 | 1u, m.reg(Cfu::kTxSerialSelMode));
    const ZVI_cfu_serial_arbiter_config back = ZVI_CfuRegTxSerialArbiterGet(tx());
    EXPECT_EQ(2u, back.mode);
    EXPECT_EQ(0x55u, back.value);
    EXPECT_EQ(1u, back.flag);
    EXPECT_EQ(1u, back.enable);
    ZVI_CfuRegTxDisable(tx());
    EXPECT_EQ(0u, m.reg(Cfu::kTxSerialSelMode) & 1);

    ZVI_CfuRegTxSerialMapInit(tx());
    // The whole map is written once, entry by entry. Together with the single pointer write below
    // this shows that the loop streams the data.
    EXPECT_EQ(128u, m.data_accesses(Cfu::kTxSerMap));
    EXPECT_EQ(512u, m.data_accesses(Cfu::kTxPortMap));
    EXPECT_EQ(1u, writes_to(0x008).size());
    EXPECT_EQ(1u, writes_to(0x010).size());
    EXPECT_EQ(0xFFFFFFFFu, m.entry(Cfu::kTxSerMap, 127));
    EXPECT_EQ(0xFFFFFFFFu, m.entry(Cfu::kTxPortMap, 511));

    /* A base above 255 keeps its ninth bit. */
    ZVI_cfu_tx_entry e{};
    e.serial_num = 123;
    e.phy_num = 4;
    e.cfu_port_num = 0x1A5;
    ZVI_CfuRegTxPortMapSet(tx(), &e, 300);
    EXPECT_EQ(300u, m.entry(Cfu::kTxSerMap, 123));
    // The port goes to position base + PHY = 300 + 4.
    EXPECT_EQ(0x1A5u, m.entry(Cfu::kTxPortMap, 304));
    ZV_U32 port = 0, base = 0;
    // Reads go the same way as the chip does: first the base from the serial map, then the port at
    // base + PHY.
    ZVI_CfuRegTxPortMapGet(tx(), &e, &port, &base);
    EXPECT_EQ(300u, base);
    EXPECT_EQ(0x1A5u, port);
}

// A port has two dynamic words, at 2 * port and 2 * port + 1. The test clears them, decodes them
// and sets the active-request count.
TEST_F(CfuTxReg, DynamicWordsInitAndClear)
{
    Cfu &m = cfu_model();
    m.tx_drain().never(); /* dynamic words are read back as written */
    // Steps of 97 dirty entries spread over the table, with even and odd indexes, so both words of
    // a port are covered.
    for (ZV_U32 i = 0; i < 1024; i += 97)
        m.set_entry(Cfu::kTxPortDynamic, i, 0xFFFFFFFF);
    ZVI_CfuRegTxPortsInit(tx());
    // ASSERT stops at the first bad entry, where EXPECT could print up to 1024 failures.
    for (ZV_U32 i = 0; i < 1024; i++)
        ASSERT_EQ(0u, m.entry(Cfu::kTxPortDynamic, i)) << i;

    // Alternating bits make neighbouring fields differ, so a field read one bit off gives another
    // value.
    m.set_entry(Cfu::kTxPortDynamic, 2 * 40, 0xAAAAAAAA);
    m.set_entry(Cfu::kTxPortDynamic, 2 * 40 + 1, 0x5555);
    const ZVI_cfu_tx_dynamic_data d = ZVI_CfuRegDynamicDataGet(tx(), 40);
    EXPECT_EQ(0xAAAu, d.data_units);
    EXPECT_EQ(0xAAAu, d.write_ptr);
    EXPECT_EQ(2u, d.state);
    // The read pointer is split: its low six bits come from the first word (0x2A) and the upper
    // six from the second (0x15).
    EXPECT_EQ(0x2Au | 0x15u << 6, d.read_ptr);
    EXPECT_EQ(0x15u, d.active_requests);
    EXPECT_EQ(0u, d.queue_full);
    EXPECT_EQ(1u, d.flag12);
    EXPECT_EQ(0u, d.flag13);
    EXPECT_EQ(1u, d.flag14);

    // The arguments are the request count and then the port. Clearing port 40 empties its first
    // word but leaves 3 requests in the second.
    ZVI_CfuRegTxPortClearDynamicData(tx(), 3, 40);
    EXPECT_EQ(0u, m.entry(Cfu::kTxPortDynamic, 80));
    EXPECT_EQ(3u << 6, m.entry(Cfu::kTxPortDynamic, 81));

    ZVI_cfu_tx_entry e{};
    e.cfu_port_num = 41;
    m.set_entry(Cfu::kTxPortDynamic, 83, 0x777);
    ZVI_CfuRegTxPortActiveReqeustsInit(tx(), &e); /* 0: the chip's value stays */
    EXPECT_EQ(0x777u, m.entry(Cfu::kTxPortDynamic, 83));
    e.active_requests = 9;
    // A non-zero count replaces the whole word and does not merge with it: nothing of 0x777 is
    // left.
    ZVI_CfuRegTxPortActiveReqeustsInit(tx(), &e);
    EXPECT_EQ(9u << 6, m.entry(Cfu::kTxPortDynamic, 83));
}

// Round trips for the wait table and the priority profiles, then the ZMUX request masks.
TEST_F(CfuTxReg, WaitPriorityAndZmuxRegisters)
{
    Cfu &m = cfu_model();
    // 200 needs all eight bits of a table entry.
    const ZV_U8 table[8] = {0, 1, 2, 4, 8, 16, 32, 200};
    ZVI_CfuRegTxWaitSet(tx(), 641, table);
    ZV_U32 basic = 0;
    ZV_U8 back[8] = {};
    ZVI_CfuRegTxWaitGet(tx(), &basic, back);
    EXPECT_EQ(641u, basic);
    EXPECT_EQ(0, std::memcmp(table, back, 8));

    ZV_U8 profiles[16][16], profiles_back[16][16] = {};
    // Adding 3 per position, modulo 16, runs through 16 different values in each profile, so two
    // swapped positions cannot go unnoticed.
    for (ZV_U32 p = 0; p < 16; p++)
        for (ZV_U32 k = 0; k < 16; k++)
            profiles[p][k] = static_cast<ZV_U8>((p + 3 * k) & 0xF);
    ZVI_CfuRegTxPriorityProfSet(tx(), profiles);
    // For profile 9 and position 11 the value is (9 + 33) & 15 = 10.
    EXPECT_EQ(profiles[9][11], m.entry(Cfu::kTxPriorityProf, 9 * 16 + 11)); /* profile * 16 + position */
    /* Written as positions 0-7 interleaved with 8-15. */
    const auto ptrs = writes_to(0x054);
    // One pointer write per entry: the interleaved order jumps by 8 each time, so the pointer's
    // own step by 1 is of no use.
    ASSERT_EQ(256u, ptrs.size());
    EXPECT_EQ(0u, ptrs[0].value);
    EXPECT_EQ(8u, ptrs[1].value);
    EXPECT_EQ(1u, ptrs[2].value);
    EXPECT_EQ(9u, ptrs[3].value);
    ZVI_CfuRegTxPriorityProfGet(tx(), profiles_back);
    EXPECT_EQ(0, std::memcmp(profiles, profiles_back, sizeof profiles));

    m.set_reg(Cfu::kTxZmuxRequest, 0xFFFFFFFF);
    ZVI_CfuRegTxZmuxRequestMaskSet(tx(), 2, 70, 0); /* not bound: nothing */
    EXPECT_EQ(0xFFFFFFFFu, m.reg(Cfu::kTxZmuxRequest));
    // Port 70 belongs to agent 70 / 32 = 2. Interface 2 is stored as 1, so bits 5-4 go from 11 to
    // 01 and the byte from 0xFF to 0xDF.
    ZVI_CfuRegTxZmuxRequestMaskSet(tx(), 2, 70, 1); /* agent 2: bits 5-4 = interface - 1 */
    EXPECT_EQ(0xFFFFFFDFu, ZVI_CfuRegTxZmuxRequestMaskGet(tx()));
}

/* ---- receive half ---------------------------------------------------------------- */

class CfuRxReg : public CfuRegTest {
protected:
    // As on the transmit side, the values differ and reach the ends of their fields, so misplaced
    // bits can be seen.
    static ZVI_cfu_rx_entry full_entry()
    {
        ZVI_cfu_rx_entry e{};
        e.cfu_port_num = 300;
        e.user_defined = 0x01234567;
        e.pce_user_defined[0] = 0x11111111;
        e.pce_user_defined[1] = 0x22222222;
        e.pce_user_defined[2] = 0x33333333;
        e.pce_user_defined[3] = 0xFF444444; /* 24 bits reach the chip */
        // 0x2C7 splits into the low byte 0xC7 for word 4 and the top two bits, 2, for word 5.
        e.pce_set_index = 0x2C7;
        e.rx_stats_en = 1;
        e.agent_num = 21;
        e.profile_id = 0x6B;
        e.pce_mode = 0;
        e.parser_start = 0xA5;
        e.pce_priority = 5;
        e.du_size = 6;
        return e;
    }
    // A receive port has eight words in its table, so port 300 starts at entry 2400.
    ZV_U32 port_word(ZV_U32 port, ZV_U32 w) { return cfu_model().entry(Cfu::kRxPort, port * 8 + w); }
};

TEST_F(CfuRxReg, PortControlRoundTrip)
{
    Cfu &m = cfu_model();
    // The data-unit table has two words per port, so port 300 uses entry 600.
    m.set_entry(Cfu::kRxPortDuAssembly, 600, 0xFFFFFFF8u); /* bits above the size code are kept */
    const ZVI_cfu_rx_entry e = full_entry();
    ASSERT_EQ(ZV_OK, ZVI_CfuRegRxPortControlSet(rx(), &e));
    EXPECT_EQ(0x01234567u, port_word(300, 0));
    // The low three bytes are user data and the top byte is the low part of the set index, which
    // is why the 0xFF of the user word cannot be kept.
    EXPECT_EQ(0x444444u | 0xC7u << 24, port_word(300, 4));
    // From bit 0 up: the top of the set index, the statistics enable, agent 21, the profile, a PCE
    // mode of 0 at bit 15 and the parser start at bit 17.
    EXPECT_EQ(0x2u | 1u << 2 | 21u << 3 | 0x6Bu << 8 | 0xA5u << 17, port_word(300, 5));
    EXPECT_EQ(5u << 8, port_word(300, 6));
    // Size code 6 replaces the low three bits: 0xFFFFFFF8 | 6.
    EXPECT_EQ(0xFFFFFFFEu, m.entry(Cfu::kRxPortDuAssembly, 600));

    ZVI_cfu_rx_entry back{};
    ZVI_CfuRegRxPortControlGet(rx(), &back, 300);
    EXPECT_EQ(e.user_defined, back.user_defined);
    // The top byte is gone after the trip through the chip, so this word cannot be compared with
    // the original as the other three are.
    EXPECT_EQ(0x444444u, back.pce_user_defined[3]);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(e.pce_user_defined[i], back.pce_user_defined[i]);
    EXPECT_EQ(e.pce_set_index, back.pce_set_index);
    EXPECT_EQ(e.rx_stats_en, back.rx_stats_en);
    EXPECT_EQ(e.agent_num, back.agent_num);
    EXPECT_EQ(e.profile_id, back.profile_id);
    EXPECT_EQ(e.pce_mode, back.pce_mode);
    EXPECT_EQ(e.parser_start, back.parser_start);
    EXPECT_EQ(e.pce_priority, back.pce_priority);
    EXPECT_EQ(e.du_size, back.du_size);
}

// The priority word is written from the entry when the PCE mode is 0. A mode of 2 leaves it 0.
TEST_F(CfuRxReg, PceModeDecidesModeAndPriorityWords)
{
    ZVI_cfu_rx_entry e = full_entry();
    e.pce_mode = 2;
    ZVI_CfuRegRxPortControlSet(rx(), &e);
    EXPECT_EQ(2u, (port_word(300, 5) >> 15) & 3);
    EXPECT_EQ(0u, port_word(300, 6)); /* the PCE sets the priority */
    // The workaround puts mode 0 into the port word although the entry says 2. The priority still
    // follows the entry's mode and stays 0.
    e.pce_workaround = 1;
    ZVI_CfuRegRxPortControlSet(rx(), &e);
    EXPECT_EQ(0u, (port_word(300, 5) >> 15) & 3);
    EXPECT_EQ(0u, port_word(300, 6));
}

// The update rewrites part of a port's control words. The rest is filled with 0xEE first, so that
// a write outside the intended part can be seen.
TEST_F(CfuRxReg, UpdateWritesWords0To4AndLow24BitsOfWord5Only)
{
    Cfu &m = cfu_model();
    ZVI_cfu_rx_entry e = full_entry();
    for (ZV_U32 w = 0; w < 8; w++)
        m.set_entry(Cfu::kRxPort, 300 * 8 + w, 0xEEEEEEEE);
    m.set_entry(Cfu::kRxPortDuAssembly, 600, 0xEEEEEEEE);
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_CfuRegRxPortControlUpdate(rx(), &e));
    EXPECT_EQ(0x01234567u, port_word(300, 0));
    EXPECT_EQ(0x33333333u, port_word(300, 3));
    // The parser start 0xA5 occupies bits 24 to 17, so its top bit lies outside the 24 bits
    // written. 0x25 arrives, and the old 0xEE stays in the top byte.
    EXPECT_EQ(0xEE000000u | 0x2u | 1u << 2 | 21u << 3 | 0x6Bu << 8 | 0x25u << 17, port_word(300, 5));
    EXPECT_EQ(0xEEEEEEEEu, port_word(300, 6));
    EXPECT_EQ(0xEEEEEEEEu, m.entry(Cfu::kRxPortDuAssembly, 600));
    EXPECT_TRUE(writes_to(0x170).empty());
    /* Word 5 goes as a 16-bit and an 8-bit write. */
    const auto data = chip.writes();
    // Collects one bit per expected write, so 3 means that both were seen, in either order. The
    // low 24 bits of word 5 are 0x4A6BAE, split into 0x6BAE for bits 15-0 and 0x4A for bits 23-16.
    unsigned partial = 0;
    for (const zsim::Access &a : data)
        if (a.offset == Cfu::kBase + 0x17E && a.width == 2 && a.value == 0x6BAEu)
            partial |= 1;
        else if (a.offset == Cfu::kBase + 0x17D && a.width == 1 && a.value == 0x4A)
            partial |= 2;
    EXPECT_EQ(3u, partial);
}

// Checks the first port word on its own, without the rest of the port control, and then the PCE
// register.
TEST_F(CfuRxReg, UserDefinedWordAndPce)
{
    Cfu &m = cfu_model();
    ZVI_cfu_rx_entry e = full_entry();
    ASSERT_EQ(ZV_OK, ZVI_CfuRegRxPortUDSet(rx(), &e));
    EXPECT_EQ(0x01234567u, port_word(300, 0));
    ZV_U32 v = 0;
    ASSERT_EQ(ZV_OK, ZVI_CfuRegRxPortUDGet(rx(), &e, &v));
    EXPECT_EQ(0x01234567u, v);
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_CfuRegRxPortUDSet(rx(), nullptr));

    m.set_reg(Cfu::kRxPceIfMode, 0xFFFFFFF8u);
    const ZVI_cfu_pce_settings s{2, 1};
    ZVI_CfuRegRxPceSet(rx(), &s); /* bit 3 kept, the rest 0 */
    // 0x8 is the kept bit 3, and mode 2 at bit 1 and the bypass in bit 0 complete it to 0xD. The
    // ones above bit 3 are gone.
    EXPECT_EQ(0x8u | 2u << 1 | 1u, m.reg(Cfu::kRxPceIfMode));
    const ZVI_cfu_pce_settings back = ZVI_CfuRegRxPceGet(rx());
    EXPECT_EQ(2u, back.mode);
    EXPECT_EQ(1u, back.bypass);
}

// The last argument of ZVI_CfuRegRxPortMapSet tells whether the PHY is enabled, which decides what
// goes into the port map.
TEST_F(CfuRxReg, PortMapsAndDisabledPhy)
{
    Cfu &m = cfu_model();
    ZVI_CfuRegRxSerialMapInit(rx());
    EXPECT_EQ(0xFFFFFFFFu, m.entry(Cfu::kRxSerMap, 0));
    EXPECT_EQ(0xFFFFFFFFu, m.entry(Cfu::kRxPortMap, 511));
    ZVI_cfu_rx_entry e = full_entry();
    e.serial_num = 120;
    e.phy_num = 7;
    ZVI_CfuRegRxPortMapSet(rx(), &e, 257, 1);
    EXPECT_EQ(257u, m.entry(Cfu::kRxSerMap, 120));
    // Position 257 + 7 = 264 holds the entry's port.
    EXPECT_EQ(300u, m.entry(Cfu::kRxPortMap, 264));
    // Disabling keeps the serial's base and puts 511 in place of the port, so the other PHYs of
    // the serial are not affected.
    ZVI_CfuRegRxPortMapSet(rx(), &e, 257, 0);
    ZV_U32 port = 0, base = 0;
    ZVI_CfuRegRxPortMapGet(rx(), &e, &port, &base);
    EXPECT_EQ(257u, base);
    EXPECT_EQ(511u, port);
}

// The pool is a linked list through all buffers, each link naming the next one. The start, end and
// count registers describe the same list.
TEST_F(CfuRxReg, FreeBufferPoolOf6144Buffers)
{
    Cfu &m = cfu_model();
    // A half filled by hand with the registers and the buffer count is enough, which allows a pool
    // size independent of the fixture's record.
    ZVI_cfu_rx half{};
    half.registers = rx();
    half.buffers = 6144;
    ASSERT_EQ(ZV_OK, ZVI_CfuRegRxFbpInit(&half));
    // 6143 links are checked here. The last buffer has no successor and is checked on its own.
    for (ZV_U32 k = 0; k < 6143; k++)
        ASSERT_EQ(k + 1, m.entry(Cfu::kRxBufLink, k)) << k;
    EXPECT_EQ(0u, m.entry(Cfu::kRxBufLink, 6143));
    EXPECT_EQ(6144u, m.data_accesses(Cfu::kRxBufLink));
    // 6144 data writes after a single pointer write: the links are streamed from buffer 0 upwards.
    EXPECT_EQ(1u, writes_to(0x128).size());
    EXPECT_EQ(0u, m.reg(Cfu::kRxFbpStart));
    EXPECT_EQ(6143u, m.reg(Cfu::kRxFbpEnd));
    EXPECT_EQ(6144u, m.reg(Cfu::kRxFbpCount));

    // The threshold field has 13 bits, so of 0xFFFF just 0x1FFF remains.
    ZVI_CfuRegRxFbpEmptyThSet(rx(), 0xFFFF);
    EXPECT_EQ(0x1FFFu, ZVI_CfuRegRxFbpEmptyThGet(rx()));
}

TEST_F(CfuRxReg, DataUnitWordsCleared)
{
    Cfu &m = cfu_model();
    m.set_entry(Cfu::kRxPortDuAssembly, 0, 7);
    m.set_entry(Cfu::kRxPortDuAssembly, 1023, 7);
    ZVI_CfuRegRxPortsInit(rx());
    EXPECT_EQ(0u, m.entry(Cfu::kRxPortDuAssembly, 0));
    EXPECT_EQ(0u, m.entry(Cfu::kRxPortDuAssembly, 1023));
    // Each of the 1024 words is written exactly once, two for each of 512 ports.
    EXPECT_EQ(1024u, m.data_accesses(Cfu::kRxPortDuAssembly));
}

// Four serials share a word, one byte each, with the lowest serial in the low byte. Serial 10 is
// byte 2 of word 2.
TEST_F(CfuRxReg, SerialPauseBytes)
{
    Cfu &m = cfu_model();
    const ZV_U8 bytes[4] = {0x01, 0x1F, 0xFF, 0x10};
    // Serials 8 to 11 are set at once, and each byte is stored whole, including bits above the
    // five that the single set changes.
    ZVI_CfuRegRxSerialPauseInit(rx(), 8, bytes);
    EXPECT_EQ(0x10FF1F01u, m.entry(Cfu::kRxSerPauseConfig, 2));
    ZVI_CfuRegRxSerialPauseSet(rx(), 10, 0x0A); /* byte 2, 5 bits replaced */
    // Byte 2 was 0xFF. Its upper three bits stay as 0xE0 and the low five become 0x0A, which gives
    // 0xEA.
    EXPECT_EQ(0x10EA1F01u, m.entry(Cfu::kRxSerPauseConfig, 2));
    // The read returns the five-bit value and leaves out the three upper bits still set in the
    // byte.
    EXPECT_EQ(0x0Au, ZVI_CfuRegRxSerialPauseGet(rx(), 10));
    EXPECT_EQ(0x1Fu, ZVI_CfuRegRxSerialPauseGet(rx(), 9));
}

TEST_F(CfuRxReg, SmartDiscardAndDisableStatus)
{
    Cfu &m = cfu_model();
    m.set_entry(Cfu::kRxPortDropDisable, 2, 0x1);
    // The table holds disable bits, so the enable argument is inverted on its way to the chip.
    // Port 95 is bit 31 of word 2.
    ZVI_CfuRegRxPortSmartDiscardEnable(rx(), 64 + 31, 0); /* disabled: bit set */
    EXPECT_EQ(0x80000001u, m.entry(Cfu::kRxPortDropDisable, 2));
    // Enabling port 64 clears bit 0 of the same word and must leave port 95 disabled.
    ZVI_CfuRegRxPortSmartDiscardEnable(rx(), 64, 1);
    EXPECT_EQ(0x80000000u, m.entry(Cfu::kRxPortDropDisable, 2));
    ZVI_CfuRegRxPortDisableDpsStatusSet(rx(), 5);
    // The port number goes in at bit 19, on top of a fixed pattern.
    EXPECT_EQ(5u << 19 | 0xC2000080u, m.reg(Cfu::kRxPortDisableDpsStatus));
}

// The two functions compute a word and touch no register, so this is a plain test without the
// simulated chip.
TEST(CfuUpiLevel, LevelBitsOfTheUserDefinedWord)
{
    using zvi::cfu_reg::rx_upi_level_word;
    using zvi::cfu_reg::tx_upi_level_word;
    // Bits 22 to 20 hold the level. The word starts with an old level of 5 to show that it is
    // replaced and not ORed with the new one.
    const ZV_U32 word = 0xFF8FFFFFu | 0x500000u; /* old level 5, other bits set */
    struct Case {
        // The two directions differ for level 3: receive refuses it with type 1 and turns it into
        // 1 with type 0, while transmit keeps it as 3. Level 1 becomes 7 in both when upi is 1.
        ZV_U32 level;
        ZV_U8 upi; /* receive: the port's type; transmit: the port's level */
        bool rx_ok;
        ZV_U32 rx_bits, tx_bits;
    } cases[] = {
        {3, 1, false, 0, 3}, {3, 0, true, 1, 3}, {1, 1, true, 7, 7}, {1, 2, true, 1, 1},
        {0, 1, true, 0, 0},  {2, 0, true, 2, 2},
    };
    for (const Case &c : cases) {
        // Both inputs go into one number for the failure message: level 3 with upi 1 prints as 31.
        SCOPED_TRACE(c.level * 10 + c.upi);
        // A marker that must still be there after a refused receive level.
        ZV_U32 out = 0xABCD;
        EXPECT_EQ(c.rx_ok, rx_upi_level_word(word, c.level, c.upi, out));
        if (c.rx_ok) {
            EXPECT_EQ(0xFF8FFFFFu | c.rx_bits << 20, out);
        } else {
            EXPECT_EQ(0xABCDu, out);
        }
        EXPECT_EQ(0xFF8FFFFFu | c.tx_bits << 20, tx_upi_level_word(word, c.level, c.upi));
    }
}

/* ---- receive agents ------------------------------------------------------------------- */

class CfuAgentReg : public CfuRegTest {
protected:
    // The first digits tell the threshold arrays apart and the last digit is the priority, so
    // 0x3313 can be read as c and a of priority 3.
    static ZVI_cfu_rx_agent block(ZV_U32 enable, ZV_U32 enable2)
    {
        ZVI_cfu_rx_agent b{};
        b.drop.drop_enable = enable;
        b.drop.drop2_enable = enable2;
        for (ZV_U8 p = 0; p < 8; p++) {
            b.drop.a[p] = static_cast<ZV_U8>(0x10 + p);
            b.drop.b[p] = static_cast<ZV_U8>(0x20 + p);
            b.drop.c[p] = static_cast<ZV_U8>(0x30 + p);
            b.drop.d[p] = static_cast<ZV_U8>(0x40 + p);
            b.drop.e[p] = static_cast<ZV_U16>(0x1500 + p);
            b.drop.f[p] = static_cast<ZV_U16>(0x1600 + p);
        }
        b.priority.value = 0xC;
        // Seven thresholds and the value share eight chip entries per agent, with the value in the
        // last.
        for (ZV_U16 i = 0; i < 7; i++)
            b.priority.thresholds[i] = static_cast<ZV_U16>(0x100 * i + 7);
        const ZV_U32 pause[6] = {0x11, 0x22, 0x33, 0x44, 0x5555, 0x6666};
        std::memcpy(b.pause, pause, sizeof pause);
        b.zmm = 5;
        b.zmm_fifo = 0x2A;
        return b;
    }
    // Each agent has 32 drop entries in four groups of eight, one entry per priority: b and d from
    // 0, a and c from 8, f from 16 and e from 24.
    ZV_U32 drop(ZV_U32 agent, ZV_U32 selector) { return cfu_model().entry(Cfu::kRxDropPriTh, agent * 32 + selector); }
};

// One call writes five tables for an agent; the test checks where the parts land and then reads
// the agent back.
TEST_F(CfuAgentReg, SetWritesConfigurationThresholdsProfileAndPause)
{
    Cfu &m = cfu_model();
    // The fields to be written start as 0 and the bits to be kept as 1, so one comparison covers
    // both.
    m.set_entry(Cfu::kRxAgentConfig, 9, 0x1FFFF8C0u); /* bits 28-11 and 7-6 are kept */
    const ZVI_cfu_rx_agent b = block(1, 1);
    ASSERT_EQ(ZV_OK, ZVI_CfuRegRxAgentSet(rx(), 9, &b));
    EXPECT_EQ(0x1FFFF8C0u | 1u << 31 | 1u << 30 | 1u << 29 | 5u << 8 | 0x2Au, m.entry(Cfu::kRxAgentConfig, 9));
    EXPECT_EQ(0x3313u, drop(9, 8 + 3)); /* (C << 8) | A */
    EXPECT_EQ(0x4323u, drop(9, 3));     /* (D << 8) | B */
    EXPECT_EQ(0x1503u, drop(9, 24 + 3));             /* E */
    EXPECT_EQ(0x1603u, drop(9, 16 + 3));             /* F */
    EXPECT_EQ(0x107u, m.entry(Cfu::kRxAgentPri, 9 * 8 + 1));
    EXPECT_EQ(0xCu, m.entry(Cfu::kRxAgentPri, 9 * 8 + 7));
    // Four pause values fit into the first word, one byte each with pause[0] at the top. The other
    // two take 16 bits each in the second word.
    EXPECT_EQ(0x11223344u, m.entry(Cfu::kRxAgentPauseInt, 9));
    EXPECT_EQ(0x55556666u, m.entry(Cfu::kRxAgentPauseExt, 9));

    const ZVI_cfu_rx_agent back = ZVI_CfuRegRxAgentGet(rx(), 9);
    // Starts at a and runs on through b, c and d, so the comparison depends on these four byte
    // arrays staying next to each other in this order.
    EXPECT_EQ(0, std::memcmp(b.drop.a, back.drop.a, sizeof b.drop.a + sizeof b.drop.b + sizeof b.drop.c +
                                                        sizeof b.drop.d));
    EXPECT_EQ(0, std::memcmp(b.drop.e, back.drop.e, sizeof b.drop.e));
    EXPECT_EQ(0, std::memcmp(b.drop.f, back.drop.f, sizeof b.drop.f));
    EXPECT_EQ(0, std::memcmp(&b.priority, &back.priority, sizeof b.priority));
    EXPECT_EQ(0, std::memcmp(b.pause, back.pause, sizeof b.pause));
}

// The a to d thresholds are written under the first enable and e and f under the second. With an
// enable off, its thresholds are left alone.
TEST_F(CfuAgentReg, EnablesDecideWhichThresholdsAreWritten)
{
    Cfu &m = cfu_model();
    // The 7 shows that any non-zero second enable counts as on and reaches the chip as a single
    // bit.
    struct Case {
        ZV_U32 enable, enable2;
    } cases[] = {{0, 0}, {1, 0}, {0, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.enable * 10 + c.enable2);
        // Thresholds from the previous case would otherwise still be in the table and look as if
        // they had been written.
        m.reset();
        m.set_entry(Cfu::kRxAgentConfig, 4, 0xFFFFFFFF);
        const ZVI_cfu_rx_agent b = block(c.enable, c.enable2);
        ZVI_CfuReqRxAgentDropThSet(rx(), 4, &b.drop);
        EXPECT_EQ(c.enable ? 0x3717u : 0u, drop(4, 8 + 7));
        EXPECT_EQ(c.enable ? 0x4727u : 0u, drop(4, 7));
        EXPECT_EQ(c.enable2 ? 0x1507u : 0u, drop(4, 24 + 7));
        EXPECT_EQ(c.enable2 ? 0x1607u : 0u, drop(4, 16 + 7));
        const ZV_U32 w = m.entry(Cfu::kRxAgentConfig, 4);
        EXPECT_EQ(c.enable ? 1u : 0u, (w >> 30) & 1);
        EXPECT_EQ(c.enable2 ? 1u : 0u, (w >> 29) & 1);
        // The mask leaves out bits 30 and 29, the two enables. The other bits were all set before
        // and must still be.
        EXPECT_EQ(0x9FFFFFFFu, w & 0x9FFFFFFFu); /* the other bits are kept */
    }
    /* Valid, ZMM and FIFO by read-modify-write. */
    m.set_entry(Cfu::kRxAgentConfig, 4, 0x7FFFFFFF);
    ZVI_CfuReqRxAgentThConfig(rx(), 4, 0, 2, 3);
    // The ZMM field in bits 10-8 becomes 2 and the FIFO in bits 5-0 becomes 3, while bits 7-6 keep
    // their ones. Together that is 0x7FFFFAC3.
    EXPECT_EQ(0x7FFFF8C3u | 2u << 8, m.entry(Cfu::kRxAgentConfig, 4));
}

/* ---- counters ------------------------------------------------------------------------------ */

class CfuCounters : public CfuRegTest {};

// The chip counts in 32 bits and the host extends this to 64. A value lower than the last one read
// is taken as one wrap and adds 1 to high.
TEST_F(CfuCounters, MirrorAcrossAWrap)
{
    Cfu &m = cfu_model();
    ZVI_cfu_port_statistics s{};
    m.set_entry(Cfu::kRxPortAcceptStatistics, 17, 0xFFFFFFF0u);
    ZVI_CfuRegRxStatistics(rx(), 17, &s);
    EXPECT_EQ(0u, s.rx_accept_port.high);
    EXPECT_EQ(0xFFFFFFF0u, s.rx_accept_port.low);
    // 5 is below 0xFFFFFFF0, so the counter must have wrapped in between.
    m.set_entry(Cfu::kRxPortAcceptStatistics, 17, 5);
    ZVI_CfuRegRxStatistics(rx(), 17, &s);
    EXPECT_EQ(1u, s.rx_accept_port.high);
    EXPECT_EQ(5u, s.rx_accept_port.low);
    // The comparison has to be strict: an idle counter would otherwise gain 2^32 on each read.
    ZVI_CfuRegRxStatistics(rx(), 17, &s); /* an equal value is no wrap */
    EXPECT_EQ(1u, s.rx_accept_port.high);
}

TEST_F(CfuCounters, EachCounterEntryFillsItsField)
{
    Cfu &m = cfu_model();
    const ZV_U32 port = 200;
    // The values 1 to 6 are given out in the order of the fields in the statistics structure, so
    // each field can be checked against its index.
    m.set_entry(Cfu::kTxPortStatistics, port + 0x200, 1);
    m.set_entry(Cfu::kTxPortStatistics, port, 2);
    m.set_entry(Cfu::kRxPortAcceptStatistics, port + 0x200, 3);
    m.set_entry(Cfu::kRxPortAcceptStatistics, port, 4);
    m.set_entry(Cfu::kRxPortDropStatistics, port, 5);
    m.set_entry(Cfu::kRxPortDropStatistics, port + 0x200, 6);
    ZVI_cfu_port_statistics s{};
    ZVI_CfuRegTxStatistics(tx(), port, &s);
    ZVI_CfuRegRxStatistics(rx(), port, &s);
    // Walks the six counters as an array from the first one on, which depends on them staying
    // adjacent and in this order.
    const ZVI_cfu_counter *c = &s.tx_port_200;
    for (ZV_U32 i = 0; i < 6; i++) {
        EXPECT_EQ(0u, c[i].high) << i;
        EXPECT_EQ(i + 1, c[i].low) << i;
    }

    /* Resets clear the counters named, and the host mirrors when given. */
    ZVI_CfuRegRxStatisticsReset(rx(), port, &s);
    // With a null mirror just the chip's counter is cleared, which is why the host value is still
    // 1 further down.
    ZVI_CfuRegTxStatisticsReset(tx(), port, nullptr);
    EXPECT_EQ(0u, m.entry(Cfu::kRxPortAcceptStatistics, port));
    EXPECT_EQ(0u, m.entry(Cfu::kRxPortDropStatistics, port));
    // The receive reset clears the entries at port and leaves those at port + 0x200, though the
    // host mirrors of the latter are set to 0 as well.
    EXPECT_EQ(3u, m.entry(Cfu::kRxPortAcceptStatistics, port + 0x200));
    EXPECT_EQ(6u, m.entry(Cfu::kRxPortDropStatistics, port + 0x200));
    // Transmit is the other way round: the entry at port + 0x200 is cleared and the one at port
    // stays.
    EXPECT_EQ(0u, m.entry(Cfu::kTxPortStatistics, port + 0x200));
    EXPECT_EQ(2u, m.entry(Cfu::kTxPortStatistics, port));
    EXPECT_EQ(1u, s.tx_port_200.low);
    EXPECT_EQ(0u, s.rx_accept_port_200.low);
    EXPECT_EQ(0u, s.rx_drop_port_200.low);
    ZVI_CfuRegTxStatisticsReset(tx(), port, &s);
    EXPECT_EQ(0u, s.tx_port_200.low);
    EXPECT_EQ(0u, s.tx_port.low);
}

// An agent has four groups of eight counters and two single ones. The groups are indexed by 8 *
// agent and the single ones by the agent itself.
TEST_F(CfuCounters, InternalSwitchCountersOfAnAgent)
{
    Cfu &m = cfu_model();
    const ZV_U32 a = 3;
    for (ZV_U32 c = 0; c < 8; c++) {
        // The numbers from 100 upwards follow the order in the host structure, so counter i must
        // come out as 100 + i whichever table it is from.
        m.set_entry(Cfu::kRxIntswStatisticsA, 8 * a + c + 0x100, 100 + c);
        m.set_entry(Cfu::kRxIntswStatisticsA, 8 * a + c, 108 + c);
        m.set_entry(Cfu::kRxIntswStatisticsB, 8 * a + c + 0x200, 116 + c);
        m.set_entry(Cfu::kRxIntswStatisticsB, 8 * a + c, 124 + c);
    }
    m.set_entry(Cfu::kRxIntswStatisticsB, a + 0x300, 132);
    m.set_entry(Cfu::kRxIntswStatisticsB, a + 0x100, 133);
    ZVI_cfu_intsw_statistics s{};
    // The chip's value for this counter is 120, less than the preset mirror, so one counter goes
    // through the wrap path as well.
    s.counter[20].low = 0xFFFFFFFF;
    ZVI_CfuIntswRxStatistics(rx(), a, &s);
    for (ZV_U32 i = 0; i < ZVI_CFU_INTSW_COUNTERS; i++)
        EXPECT_EQ(100 + i, s.counter[i].low) << i;
    EXPECT_EQ(1u, s.counter[20].high);

    ZVI_CfuIntswRxStatisticsReset(rx(), a, &s);
    // On the chip the reset reaches one group in each table and one of the two single counters.
    // The rest keep their values.
    for (ZV_U32 c = 0; c < 8; c++) {
        EXPECT_EQ(0u, m.entry(Cfu::kRxIntswStatisticsA, 8 * a + c));
        EXPECT_EQ(100 + c, m.entry(Cfu::kRxIntswStatisticsA, 8 * a + c + 0x100));
        EXPECT_EQ(0u, m.entry(Cfu::kRxIntswStatisticsB, 8 * a + c + 0x200));
        EXPECT_EQ(124 + c, m.entry(Cfu::kRxIntswStatisticsB, 8 * a + c));
    }
    EXPECT_EQ(0u, m.entry(Cfu::kRxIntswStatisticsB, a + 0x300));
    EXPECT_EQ(133u, m.entry(Cfu::kRxIntswStatisticsB, a + 0x100));
    // The host mirrors, in contrast, are all cleared, including those whose chip counters were
    // left running.
    for (const ZVI_cfu_counter &c : s.counter)
        EXPECT_EQ(0u, c.high | c.low);
}

/* ---- the two bounded waits ---------------------------------------------------------------- */

class CfuWaits : public CfuRegTest {};

TEST_F(CfuWaits, ReceivePortDisable)
{
    Cfu &m = cfu_model();
    ASSERT_EQ(ZV_OK, ZVI_CfuRegRxPortDisableCmdSet(rx(), 0x123));
    const auto cmds = writes_to(Cfu::kRxPortDisableCmd);
    ASSERT_EQ(2u, cmds.size());
    // The command is written twice, first without bit 31 and then with it, so the port number is
    // in place before the command starts.
    EXPECT_EQ(0x300123u, cmds[0].value);
    EXPECT_EQ(0x80300123u, cmds[1].value);
    // The model answers at once here, so no poll is counted.
    EXPECT_EQ(0u, m.rx_port_disable_polls());
    EXPECT_EQ(std::vector<std::uint32_t>{0x123}, m.rx_ports_disabled());

    m.reset();
    // Makes the model finish on the fifth poll, which shows that the loop ends as soon as the chip
    // answers and does not run on.
    m.rx_port_disable().answer_after(5);
    ASSERT_EQ(ZV_OK, ZVI_CfuRegRxPortDisableCmdSet(rx(), 7));
    EXPECT_EQ(5u, m.rx_port_disable_polls());
}

// The wait has to end even when the chip does not answer, with an error and after a fixed number
// of reads.
TEST_F(CfuWaits, StuckReceivePortDisableFailsAfter1000Reads)
{
    Cfu &m = cfu_model();
    m.rx_port_disable().never();
    const std::uint64_t before = chip.elapsed_us();
    EXPECT_EQ(status_of(ZV_ERR_CFU_RX_PORT_DISABLE_FAILED), ZVI_CfuRegRxPortDisableCmdSet(rx(), 7));
    EXPECT_EQ(1000u, m.rx_port_disable_polls());
    // 1000 reads spread over at least 3000 microseconds of simulated time, so each takes 3 on
    // average. A lower bound is used because register accesses may add time.
    EXPECT_GE(chip.elapsed_us() - before, 3000u);
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ(kRegSource, raised()[0].file);
    EXPECT_EQ("ZVI_CfuRegRxPortDisableCmdSet", raised()[0].function);
}

// A port counts as drained when its data units and flags are gone and the active requests equal
// the number expected by the caller.
TEST_F(CfuWaits, TransmitDrain)
{
    Cfu &m = cfu_model();
    const ZV_U32 port = 70;
    // Used again after each reset, since the reset clears the words it sets.
    auto busy = [&] {
        m.set_entry(Cfu::kTxPortDynamic, 2 * port, 12);                        /* data units */
        m.set_entry(Cfu::kTxPortDynamic, 2 * port + 1, 2u << 6 | 1u << 14);    /* 2 requests, flag 14 */
    };
    /* Drained at once when the chip answers now. */
    busy();
    EXPECT_EQ(ZV_OK, ZVI_CfuRegTxCheckTransmittFinished(tx(), 2, port));
    // What remains is the expected request count; flag 14 has been cleared.
    EXPECT_EQ(2u << 6, m.entry(Cfu::kTxPortDynamic, 2 * port + 1));

    m.reset();
    busy();
    m.tx_drain().answer_after(20);
    EXPECT_EQ(ZV_OK, ZVI_CfuRegTxCheckTransmittFinished(tx(), 2, port));
    // Each round reads both dynamic words, so 24 reads are 12 rounds. Running on long after the
    // answer would exceed this.
    EXPECT_LE(m.tx_dynamic_reads(), 24u);

    /* A port drained but with other active requests than expected never is. */
    m.reset();
    // The data units are 0 and no flag is set, so the count of 3 in place of 2 is the single
    // reason for the failure.
    m.set_entry(Cfu::kTxPortDynamic, 2 * port + 1, 3u << 6);
    m.tx_drain().never();
    EXPECT_EQ(status_of(ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE),
              ZVI_CfuRegTxCheckTransmittFinished(tx(), 2, port));
    EXPECT_EQ(200000u, m.tx_dynamic_reads());
}

TEST_F(CfuWaits, StuckTransmitDrainFailsAfter100000Rounds)
{
    Cfu &m = cfu_model();
    // One data unit left on port 5 is enough to keep the wait going until it gives up.
    m.set_entry(Cfu::kTxPortDynamic, 2 * 5, 1);
    m.tx_drain().never();
    const std::uint64_t before = chip.elapsed_us();
    EXPECT_EQ(status_of(ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE),
              ZVI_CfuRegTxCheckTransmittFinished(tx(), 0, 5));
    EXPECT_EQ(200000u, m.tx_dynamic_reads()); /* two words per round */
    // 100000 rounds in at least one second of simulated time come to 10 microseconds per round.
    EXPECT_GE(chip.elapsed_us() - before, 1000000u);
    // The failure is reported once, after the last round, and not on each of them.
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("ZVI_CfuRegTxCheckTransmittFinished", raised()[0].function);
}

} // namespace
