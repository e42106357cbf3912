// The UPI state machines: the container of the 83 programs and its four
// selection tables, the selection index, and the programs a commit loads
// into each machine of the simulated UPI block (zsim::Upi).
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "upi_ports/upi_fixture.h"
#include "zvl_access.h"

namespace {

// Checks from both ends how programs are chosen and loaded. A walk over the container finds the
// program starts, and the selection tables are checked against them. The commit tests bring up the
// chip, create a port, commit, and compare the words held by a simulated machine with those
// sm_loaded rebuilds from the selected program. The remaining tests cover the index arithmetic, a
// selection that has no program, and the port validation, which is called directly on edited port
// records.
constexpr ZV_U32 ksMulti = ZV_UPI_MULTI_PHY, ksSlave = ZV_UPI_SLAVE, ksParity = ZV_UPI_PARITY,
                 ksL3 = ZV_UPI_LEVEL3, ksB17 = ZV_UPI_BIT17;

// i counts 32-bit words from p, not bytes: word 0 is a program's header, words 1 to n its code,
// word n + 1 its fill word.
ZV_U32 sm_word(const ZV_U8 *p, ZV_U32 i) { return zvl_be_load32(reinterpret_cast<uintptr_t>(p) + 4 * i); }

/* What loading program p writes: its n words, then its fill word up to the minimum length. */
std::vector<std::uint32_t> sm_loaded(const ZV_U8 *p)
{
    // With 128 in the high half of the header, a program of 100 words gets 28 fill words and one
    // of 224 words gets none.
    const ZV_U32 header = sm_word(p, 0), n = header & 0xFFFF, minimum = header >> 16;
    std::vector<std::uint32_t> w;
    for (ZV_U32 i = 0; i < n; i++)
        w.push_back(sm_word(p, 1 + i));
    while (w.size() < minimum)
        w.push_back(sm_word(p, 1 + n));
    return w;
}

/* The start of every program, walking the container. */
std::vector<const ZV_U8 *> sm_starts()
{
    std::vector<const ZV_U8 *> starts;
    const ZV_U8 *p = zvi_stm_array.data(), *end = p + zvi_stm_array.size();
    while (p < end) {
        starts.push_back(p);
        // A program takes n + 2 words: header, code and fill word. Program 45 runs from byte 10868
        // to 11480; these 612 bytes are 153 words, so n is 151.
        p += 4 * (2 + (sm_word(p, 0) & 0xFFFF));
    }
    EXPECT_EQ(end, p) << "the last program ends the container";
    return starts;
}

class UpiStateMachines : public UpiTest {};

TEST_F(UpiStateMachines, ContainerAndTables)
{
    const std::vector<const ZV_U8 *> starts = sm_starts();
    // Fatal on a mismatch, because the lines below index starts up to 46.
    ASSERT_EQ(ZVI_UPI_SM_PROGRAMS, starts.size());
    EXPECT_EQ(10208, starts[43] - zvi_stm_array.data());
    EXPECT_EQ(10868, starts[45] - zvi_stm_array.data());
    EXPECT_EQ(11480, starts[46] - zvi_stm_array.data());
    bool longest = false;
    for (const ZV_U8 *p : starts) {
        EXPECT_EQ(128u, sm_word(p, 0) >> 16);
        EXPECT_LE(sm_word(p, 0) & 0xFFFF, 224u);
        longest = longest || (sm_word(p, 0) & 0xFFFF) == 224;
    }
    EXPECT_TRUE(longest) << "a program of 224 words";
    const std::set<const ZV_U8 *> at(starts.begin(), starts.end());
    auto check = [&](const auto &table, const char *name) {
        for (std::size_t i = 0; i < table.size(); i++) {
            // A null entry stands for a combination without a program. Any other must point at a
            // header, since code words read as a header would give false lengths.
            if (table[i]) {
                EXPECT_TRUE(at.count(table[i])) << name << " " << i << " is not a program start";
            }
        }
    };
    check(zvi_stm_list_main, "main");
    check(zvi_stm_list_byte, "byte");
    check(zvi_stm_per_phy, "per-PHY");
    check(zvi_stm_list_poll, "polling");
    for (const ZV_U8 *p : zvi_stm_list_poll)
        EXPECT_NE(nullptr, p);
}

TEST_F(UpiStateMachines, SelectionIndexOfEveryCombination)
{
    std::set<ZV_U32> seen;
    for (ZV_U32 p = 0; p < 2; p++)
        for (ZV_U32 l = 0; l < 2; l++)
            for (ZV_U32 d = 0; d < 2; d++)
                for (ZV_U32 m = 0; m < 2; m++)
                    for (ZV_U32 s = 0; s < 2; s++)
                        for (ZV_U32 r = 0; r < 2; r++) {
                            // The weights 32, 16, 8, 4, 2 and 1 give each flag its own bit: (1, 1,
                            // 1, 0, 1, 0) is 32 + 16 + 8 + 2 = 58.
                            const ZV_U32 plain = p * 32 + l * 16 + (2 * d + m) * 4 + s * 2 + r;
                            EXPECT_EQ(plain, ZVI_UpiSmIndex(p, l, d, m, s, r));
                            seen.insert(ZVI_UpiSmIndex(p, l, d, m, s, r));
                        }
    EXPECT_EQ(64u, seen.size());
}

TEST_F(UpiStateMachines, SinglePhyMasterAtmPortLoadsTheTwoMainMachines)
{
    ASSERT_TRUE(up());
    ZV_port_upi atm = config(0);
    ASSERT_EQ(handle(2), ZV_PortCreate(0, 2, &atm));
    ASSERT_TRUE(commit()) << std::hex << status();
    // The third argument is 1 for the transmit side and 0 for the receive side, so the two
    // machines take entries 8 and 0 of the main table.
    EXPECT_EQ(sm_loaded(zvi_stm_list_main[ZVI_UpiSmIndex(0, 0, 1, 0, 0, 0)]), upi().machine(2, ZVI_UPI_SM_TX_MAIN));
    EXPECT_EQ(sm_loaded(zvi_stm_list_main[ZVI_UpiSmIndex(0, 0, 0, 0, 0, 0)]), upi().machine(2, ZVI_UPI_SM_RX_MAIN));
    EXPECT_TRUE(upi().machine(2, ZVI_UPI_SM_TX_POLL).empty());
    EXPECT_TRUE(upi().machine(2, ZVI_UPI_SM_RX_POLL).empty());
    // Two machines of 128 words, the minimum length; the empty polling machines add no writes.
    EXPECT_EQ(256u, upi().data_writes(2));
    EXPECT_EQ(0u, upi().data_writes(0)) << "a port not created loads nothing";
}

TEST_F(UpiStateMachines, MultiPhyPacketPortLoadsFourPollingByTheReceiveLevel)
{
    ASSERT_TRUE(up());
    /* Port 0: level-2 Rx; port 1: level-3 Rx (bit 17 required there). */
    ZV_port_upi l2 = config(5, ksMulti, ksMulti), l3 = config(5, ksMulti, ksMulti | ksL3 | ksB17);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &l2));
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &l3));
    ASSERT_TRUE(commit()) << std::hex << status();
    for (ZV_U32 port = 0; port < 2; port++) {
        SCOPED_TRACE(port);
        // Both ports have the same transmit bits, so the pair follows from the receive level,
        // which happens to match the port number here. Port 0 takes entries 4 and 5, port 1
        // entries 6 and 7, the receive program first.
        const ZV_U32 pair = 2 + port;
        EXPECT_EQ(sm_loaded(zvi_stm_list_poll[2 * pair]), upi().machine(port, ZVI_UPI_SM_RX_POLL));
        EXPECT_EQ(sm_loaded(zvi_stm_list_poll[2 * pair + 1]), upi().machine(port, ZVI_UPI_SM_TX_POLL));
        EXPECT_EQ(sm_loaded(zvi_stm_list_main[ZVI_UpiSmIndex(1, 0, 1, 1, 0, 0)]), upi().machine(port, ZVI_UPI_SM_TX_MAIN));
    }
    EXPECT_EQ(sm_loaded(zvi_stm_list_byte[ZVI_UpiSmIndex(1, 1, 0, 1, 0, 0)]), upi().machine(1, ZVI_UPI_SM_RX_MAIN))
        << "a side with bit 17 takes the byte table";
}

TEST_F(UpiStateMachines, ALongProgramIsWrittenWholeWithoutFill)
{
    ASSERT_TRUE(up());
    /* A single-PHY slave level-3 Tx side with bit 17 on a POS port. */
    ZV_port_upi pos = config(1, ksL3 | ksB17 | ksSlave, 0);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &pos));
    // Entry 58 of the byte table. Its length is checked before the commit, so a changed table
    // fails here and not as a wrong load.
    const ZV_U8 *p = zvi_stm_list_byte[ZVI_UpiSmIndex(1, 1, 1, 0, 1, 0)];
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(224u, sm_word(p, 0) & 0xFFFF);
    ASSERT_TRUE(commit()) << std::hex << status();
    const std::vector<std::uint32_t> written = upi().machine(0, ZVI_UPI_SM_TX_MAIN);
    ASSERT_EQ(224u, written.size());
    // Word 0 is the header, so word 224 is the last code word and word 225 the fill word.
    EXPECT_EQ(sm_word(p, 224), written.back());
    EXPECT_NE(sm_word(p, 225), written.back()) << "no fill word";
}

/* A chip has one ZMUX interface: each bus width on a chip of its own. */
TEST_F(UpiStateMachines, ZmuxPortsTakeTheirFixedPrograms)
{
    struct Case {
        ZV_U32 port, tx, start;
    } cases[] = {{0, 1u << ZV_UPI_BUS_SHIFT, 43}, {1, 0, 45}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.port);
        ASSERT_TRUE(up());
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, k.port, 1));
        atm_limits_.limit[8] = 2; /* a ZMUX interface without devices fails its commit */
        ZV_port_upi c = config(8, k.tx, ksParity);
        ASSERT_EQ(handle(k.port), ZV_PortCreate(0, k.port, &c));
        ASSERT_TRUE(commit()) << std::hex << status();
        const std::vector<const ZV_U8 *> starts = sm_starts();
        // The expected programs are given by container position, not through a table. The receive
        // side takes program 46 in both cases, while the transmit program differs.
        EXPECT_EQ(sm_loaded(starts[k.start]), upi().machine(k.port, ZVI_UPI_SM_TX_MAIN));
        EXPECT_EQ(sm_loaded(starts[46]), upi().machine(k.port, ZVI_UPI_SM_RX_MAIN));
        // Ends this bring-up, so that the next case starts with a new one.
        ZV_DriverRelease();
    }
}

TEST_F(UpiStateMachines, ACombinationWithoutProgramFailsTheCommitBeforeAnyRegister)
{
    ASSERT_TRUE(up());
    /* A level-2 single-PHY ATM side with bit 17: the byte table has no program. */
    ZV_port_upi atm = config(0, ksB17, 0);
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &atm));
    // A marker in port 1's first register, planted before the commit: it survives only if the
    // missing program is noticed before that register is written.
    chip.poke(zsim::REGISTERS, zsim::Upi::kBase + zsim::Upi::kStride + 0x00, 0x12345678u);
    EXPECT_FALSE(commit());
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), status());
    EXPECT_EQ(0x12345678u, reg(1, 0x00)) << "umr1t untouched";
    EXPECT_EQ(0u, upi().data_writes(1));
}

TEST_F(UpiStateMachines, PortValidationAtCommit)
{
    ASSERT_TRUE(up());
    ZV_port_upi a = config(0), b = config(6);
    ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &a));
    ASSERT_EQ(handle(1), ZV_PortCreate(0, 1, &b));
    ZVI_resource_table *table = &zvi::ChipContext::of(0).resources();
    // Each row sets the same fields again, so rows do not depend on one another. The two conflict
    // rows differ between the ports in one field, priority or polling class; the first row differs
    // in both and passes, because neither port has ZMM queues.
    struct {
        const char *what;
        ZV_U8 zmm0, class0, prio0, zmm1, class1, prio1, unavailable;
        ZV_U32 code;
    } const cases[] = {
        {"no port with ZMM queues", 0, 0x8, 0, 0, 0x10, 1, 0, 0},
        {"one polling class, one priority", 1, 0x8, 1, 1, 0x8, 1, 0, 0},
        {"two priorities", 1, 0x8, 0, 1, 0x8, 1, 0, ZV_ERR_UPI_PORTS_PRIORITY_CLASS_CONFLICTS},
        {"two polling classes", 1, 0x8, 1, 1, 0x10, 1, 0, ZV_ERR_UPI_INVALID_PHY_CONFIG},
        {"polling class 2 is not compared", 1, 0x2, 0, 1, 0x8, 1, 0, 0},
        {"state machine unavailable", 0, 0, 0, 0, 0, 0, ZVI_UPI_SM_UNAVAILABLE, ZV_ERR_UPI_STATE_MACHINE_UNAVAILABLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        record(0).zmm_tq = c.zmm0, record(0).polling_class = c.class0, record(0).priority_class = c.prio0;
        record(1).zmm_tq = c.zmm1, record(1).polling_class = c.class1, record(1).priority_class = c.prio1;
        record(1).sm_unavailable = c.unavailable;
        // Code 0 in a row stands for ZV_OK and bypasses ZV_STATUS_OF.
        EXPECT_EQ(c.code ? ZV_STATUS_OF(c.code) : ZV_status{ZV_OK}, ZVI_HwUpiPortValidation(0, table));
    }
}

} // namespace
