// The library's copy of the bus map, the address checks and translations,
// the register map and its lookups, the "map" command, the program-RAM
// registers and the bus monitors' blocking bits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "zeltools/zelvane3/zvu_console.h"
#include "zeltools/zelvane3/zvu_mem_map.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools_fixture.h"
#include "zsim_hw_device.h"

namespace {

// Compares the library's view of a chip's address space with the simulated chip's layout and
// mapping. Register names resolve through mem_map_tbl to an offset, and the mapped register base
// is added to it; bus addresses are translated with the base and size of their bus. Asking for a
// base maps the chip on demand, so some tests make that call first. Chips that aren't mapped give
// 0, ZVU_NO_ADDRESS or an invalid entry.
class ZeltoolsMap : public ZeltoolsTest {};

using Monitors = zsim::HostBusMonitors;

TEST_F(ZeltoolsMap, TheTableHoldsItsNamesInByteOrderWithThreeRepeated)
{
    // The row after the last one has a null name and ends the table.
    EXPECT_EQ(nullptr, mem_map_tbl[ZVU_MEM_MAP_ROWS].name);
    std::map<std::string, int> repeated;
    for (ZV_U32 i = 0; i < ZVU_MEM_MAP_ROWS; i++) {
        const ZVU_mem_map_row &r = mem_map_tbl[i];
        ASSERT_NE(nullptr, r.name) << i;
        ASSERT_EQ(0, std::strncmp(r.name, "MAP_", 4)) << r.name;
        ASSERT_EQ(0u, r.offset % 4) << r.name;
        ASSERT_LE(r.offset, 0x25620u) << r.name;
        ASSERT_EQ(0u, r.reserved[0] | r.reserved[1] | r.reserved[2]) << r.name;
        // The first row has no row before it to compare with.
        if (i == 0)
            continue;
        const int order = std::strcmp(mem_map_tbl[i - 1].name, r.name);
        ASSERT_LE(order, 0) << r.name;
        if (order == 0) {
            // Counts the extra rows of a name, so MAP_RES with 2 stands in the table three times.
            // Rows that share a name must share the offset too, so a lookup gives the same address
            // whichever row it meets.
            repeated[r.name]++;
            EXPECT_EQ(mem_map_tbl[i - 1].offset, r.offset) << r.name; /* one register under two rows */
        }
    }
    EXPECT_EQ((std::map<std::string, int>{{"MAP_GPON_AITDR", 1}, {"MAP_GPON_PIDR", 1}, {"MAP_RES", 2}}), repeated);
    EXPECT_STREQ("MAP_AA_AGENT_ADDR", mem_map_tbl[0].name);
}

TEST_F(ZeltoolsMap, TellingRowsStandWhereTheChipHasThem)
{
    // A sample from across the table, written out by hand so that a shifted or mistyped row shows
    // up. MAP_CHCIIMT has offset 0 and must resolve to the register base itself, not count as
    // missing.
    const std::map<std::string, ZV_U32> telling = {
        {"MAP_AA_AGENT_ADDR", 0x7D24},         {"MAP_TA_BASE_RAM", 0x1000},
        {"MAP_ZH0_PRADD", 0x6400},             {"MAP_ZH0_PRDATA", 0x6404},
        {"MAP_ZELHIVE0_OFFSET", 0x6400},       {"MAP_UART_RBR", 0xC500},
        {"MAP_UART_LSR", 0xC51C},              {"MAP_FUNCTION_DISABLE_RFD", 0x10F04},
        {"MAP_SIU1_REG_HWM_MODE", 0x10290},    {"MAP_SIU2_REG_HWM_MODE", 0x10490},
        {"MAP_SIU3_REG_HWM_MODE", 0x10624},    {"MAP_SIU3I_BIU_HBM", 0x107F8},
        {"MAP_SIU4X_BIU_HBM", 0x108F8},        {"MAP_SIU4D_REG_HWM_MODE", 0x10A90},
        {"MAP_SRIO1_REG_ERROR_MODE", 0x10CF8}, {"MAP_SRIO2_REG_ERROR_MODE", 0x110F8},
        {"MAP_PCIE_REG_OF_HBM_E_MODE", 0x1151C}, {"MAP_XGI1_UD2", 0xD214},
        {"MAP_TA_TIME_STAMP_TIMER_PRESCALAR", 0x1F80}, {"MAP_ZH0_DTCR1", 0x641C},
        {"MAP_ZM2_HCR_ADD", 0x4454},           {"MAP_BRG9_CFG", 0xC224},
        {"MAP_CHCIIMT", 0x0},                  {"MAP_RES", 0x115B4},
    };
    for (const auto &[name, offset] : telling) {
        SCOPED_TRACE(name);
        ZV_U32 address = 0;
        ASSERT_EQ(0, ZVUI_GetMemMapAddrByName(0, name.c_str(), &address));
        EXPECT_EQ(registers() + offset, address);
    }
}

TEST_F(ZeltoolsMap, BaseNamesAndExactNamesResolve)
{
    // A b and a number n mean 0x1000 + 4 * n for n up to 511: b100 is 0x1000 + 0x190 = 0x1190.
    // Reading stops at the first character that isn't a digit, so b12x is b12, and beef, with no
    // digits, is b0. Other names must match in full.
    struct Case {
        const char *name;
        int found;
        ZV_U32 offset;
    } cases[] = {
        {"b3", 0, 0x100C},   {"b100", 0, 0x1190}, {"b0", 0, 0x1000},  {"b511", 0, 0x17FC},
        {"b512", -1, 0},     {"b600", -1, 0},     {"b1000", -1, 0},   {"b", 0, 0x1000},
        {"beef", 0, 0x1000}, {"b12x", 0, 0x1030}, {"b99999999999", -1, 0},
        {"MAP_UART_LSR", 0, 0xC51C}, {"MAP_UART_LS", -1, 0}, {"MAP_ZW7_ZWC2", 0, 0x22FB4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The filler value shows that a failed lookup leaves the caller's address untouched.
        ZV_U32 address = 0xDEAD;
        EXPECT_EQ(c.found, ZVUI_GetMemMapAddrByName(0, c.name, &address));
        EXPECT_EQ(c.found == 0 ? registers() + c.offset : 0xDEADu, address);
    }
}

TEST_F(ZeltoolsMap, APatternIsFoundRowByRow)
{
    ZV_U32 address = 0, next = 0;
    // The pattern may stand anywhere in a name. The fourth argument is the row to start from, and
    // next receives the row to continue with, so passing next back in walks through the matches
    // until null is returned.
    const char *name = ZVUI_GetMemMapByAlias(0, "ZMM0", &address, 0, &next);
    ASSERT_STREQ("MAP_ZMM0_OFFSET", name);
    EXPECT_EQ(registers() + 0x3000, address);
    name = ZVUI_GetMemMapByAlias(0, "ZMM0", &address, next, &next);
    ASSERT_STREQ("MAP_ZMM0_SIZE", name);
    EXPECT_EQ(registers() + 0x800, address);
    EXPECT_EQ(nullptr, ZVUI_GetMemMapByAlias(0, "ZMM0", &address, next, &next));
    // A start row beyond the end of the table gives null and isn't used as an index.
    EXPECT_EQ(nullptr, ZVUI_GetMemMapByAlias(0, "ZMM0", &address, ZVU_MEM_MAP_ROWS + 5, &next));
    /* Chips without a mapped register space count from 0. */
    EXPECT_STREQ("MAP_UART_LSR", ZVUI_GetMemMapByAlias(1, "UART_LSR", &address, 0, &next));
    EXPECT_EQ(0xC51Cu, address);
}

TEST_F(ZeltoolsMap, TheMapCommandListsEveryNameWithThePattern)
{
    EXPECT_EQ(ZV_OK, call("map ZW3_E0_CAR1"));
    std::string expected;
    // The expected order is the table's byte order, in which 10 and 11 come between 1 and 2.
    for (const char *k : {"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}) {
        ZV_U32 address = 0;
        const std::string name = std::string("MAP_ZW3_E0_CAR1_") + k;
        ASSERT_EQ(0, ZVUI_GetMemMapAddrByName(0, name.c_str(), &address));
        char line[96];
        std::snprintf(line, sizeof line, "%s - 0x%08x\n", name.c_str(), address);
        expected += line;
    }
    EXPECT_EQ(expected + "\n", take());
}

TEST_F(ZeltoolsMap, AddressesAreCheckedAgainstTheMappedBuses)
{
    const zsim::Layout &l = chip.layout();
    for (unsigned bus : {zsim::PARAMETER, zsim::PACKET, zsim::INTERNAL, zsim::HOST, zsim::REGISTERS}) {
        SCOPED_TRACE(bus);
        const ZV_U32 first = l.bus[bus].start;
        // The last byte still belongs to the bus, so both ends of the range are tested.
        const ZV_U32 last = first + l.bus[bus].size - 1;
        EXPECT_EQ(1, ZVUI_IsValidPhysicalAddress(0, first));
        EXPECT_EQ(1, ZVUI_IsValidPhysicalAddress(0, last));
        uintptr_t host = 0;
        ASSERT_EQ(ZV_OK, ZVUI_GetVirtualFromPhysical(0, last, &host));
        EXPECT_EQ(chip.mapped_at(bus) + (last - first), host);
        EXPECT_EQ(1, ZVUI_IsValidVirtualAddress(0, host));
        EXPECT_EQ(0, ZVUI_IsValidVirtualAddress(1, host));
        EXPECT_EQ(0, ZVUI_IsValidPhysicalAddress(1, first));
        EXPECT_EQ(first, ZVUI_GetPhyAddress(0, bus));
        EXPECT_EQ(l.bus[bus].size, ZVUI_GetBusSize(0, bus));
        EXPECT_EQ(chip.mapped_at(bus), ZVUI_GetVirtualAddrs(0, bus));
        // This offset is the host address minus the physical one; adding it to a physical address
        // on the same bus gives the host address.
        EXPECT_EQ(chip.mapped_at(bus) - first, ZVUI_GetUncachedOffset(0, bus));
    }
    EXPECT_EQ(chip.mapped_at(zsim::REGISTERS), ZVUI_ZelvaneRegBaseGet(0));
    EXPECT_EQ(0u, ZVUI_ZelvaneRegBaseGet(1));
    EXPECT_EQ(0u, ZVUI_ZelvaneRegBaseGet(7));

    /* One byte past the last bus (the packet bus ends highest). */
    const ZV_U32 past = l.bus[zsim::PACKET].start + l.bus[zsim::PACKET].size;
    uintptr_t host = 0;
    EXPECT_EQ(0, ZVUI_IsValidPhysicalAddress(0, past));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS), ZVUI_GetVirtualFromPhysical(0, past, &host));
    EXPECT_EQ("ERROR: 0x22000000 Is Not A Valid Physical Address !", take());
    // A null result pointer is answered with the same error status as a bad address.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS), ZVUI_GetVirtualFromPhysical(0, 0x1000, nullptr));
    EXPECT_EQ(0, ZVUI_IsValidVirtualAddress(0, 0));
}

TEST_F(ZeltoolsMap, TheBusesMappingReportsAbsentBusesAsInvalidAlone)
{
    ZVU_bus_map_entry out[ZVL_BUSES];
    // Distinct filler in each field shows what the call writes: for an absent bus it clears valid
    // and leaves the rest, so callers must check valid before they use an entry.
    for (ZVU_bus_map_entry &e : out)
        e = {0xAAAAAAAAu, 0xBBBB, 0xCCCCCCCCu, 0xDDu, 0xEE};
    ZVUI_GetBusesMappingFromMemory(0, out);
    EXPECT_EQ(0u, out[zsim::UNMAPPED].valid);
    EXPECT_EQ(0xAAAAAAAAu, out[zsim::UNMAPPED].physical_base);
    EXPECT_EQ(0xEEu, out[zsim::UNMAPPED].bus);
    for (unsigned bus : {0u, 1u, 2u, 3u, 5u, 6u}) {
        SCOPED_TRACE(bus);
        EXPECT_EQ(1u, out[bus].valid);
        EXPECT_EQ(bus, out[bus].bus);
        EXPECT_EQ(chip.layout().bus[bus].start, out[bus].physical_base);
        EXPECT_EQ(chip.layout().bus[bus].size, out[bus].size);
        EXPECT_EQ(chip.mapped_at(bus), out[bus].virtual_base);
    }
    // Chip 3 isn't there, so the entries that were valid a moment ago must all turn invalid.
    ZVUI_GetBusesMappingFromMemory(3, out);
    for (const ZVU_bus_map_entry &e : out)
        EXPECT_EQ(0u, e.valid);
}

/* A map the platform makes anew after a release is the one the library uses. */
TEST_F(ZeltoolsMap, TheCopyFollowsThePlatformsMap)
{
    const uintptr_t first = ZVUI_ZelvaneRegBaseGet(0); /* maps the chip */
    ASSERT_EQ(chip.mapped_at(zsim::REGISTERS), first);
    ZVLI_BusesClose();
    EXPECT_EQ(0u, chip.mapped_at(zsim::REGISTERS));
    const uintptr_t again = ZVUI_ZelvaneRegBaseGet(0); /* maps the chip again */
    EXPECT_NE(0u, again);
    // The second mapping may land at another address, so the base is compared with the chip's
    // current mapping and not with the first one.
    EXPECT_EQ(chip.mapped_at(zsim::REGISTERS), again);
}

TEST_F(ZeltoolsMap, AChipThePlatformCannotMapFailsEveryCheck)
{
    // Has to come before the first call that maps the chip.
    chip.fail_open(3, ENOENT);
    /* The platform says why, each time it is asked. */
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, ZVUI_MmapInit());
    EXPECT_EQ(0, ZVUI_IsValidPhysicalAddress(0, 0x1000));
    EXPECT_EQ(0u, ZVUI_ZelvaneRegBaseGet(0));
    EXPECT_EQ(ZVU_NO_ADDRESS, ZVUI_PRAMReadPtrAddr(0, 0));
    EXPECT_EQ(0, ZVUI_SysIO_CheckForInput());
    // The status is kept and checked after both captures have ended, so a failure message isn't
    // swallowed by them.
    const ZV_status s = call("md 0x1000");
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELTOOLS), s);
    EXPECT_EQ("ERROR: Illegal Start Address!\n", take());
}

TEST_F(ZeltoolsMap, ProgramRamRegistersOfTheFourGroups)
{
    const uintptr_t regs = ZVUI_ZelvaneRegBaseGet(0);
    // The groups' register blocks are 0x100 apart, with the data register 4 bytes after the read
    // pointer: group 3 has 0x6700 and 0x6704.
    for (ZV_U32 g = 0; g < 4; g++) {
        EXPECT_EQ(regs + 0x6400 + 0x100 * g, ZVUI_PRAMReadPtrAddr(0, g));
        EXPECT_EQ(regs + 0x6404 + 0x100 * g, ZVUI_PRAMDataAddr(0, g));
    }
    // Group 4 is one past the last, and chip 2 isn't mapped; both give ZVU_NO_ADDRESS and not a
    // plausible address.
    EXPECT_EQ(ZVU_NO_ADDRESS, ZVUI_PRAMReadPtrAddr(0, 4));
    EXPECT_EQ(ZVU_NO_ADDRESS, ZVUI_PRAMDataAddr(0, 4));
    EXPECT_EQ(ZVU_NO_ADDRESS, ZVUI_PRAMDataAddr(2, 0));
    EXPECT_EQ(4u, ZVUI_GetChipType());
    EXPECT_EQ(1u, ZVU_GetNumOfZelvanes());
}

TEST_F(ZeltoolsMap, BlockingBitsAreSetAndClearedInEveryModeWordTheChipHas)
{
    // Maps the chip, so the calls below have registers to work on.
    ASSERT_NE(0u, ZVUI_ZelvaneRegBaseGet(0));
    auto &monitors = chip.block<Monitors>();
    // Bit 0 is set in each mode word beforehand, so the comparisons show that changing the
    // blocking bits keeps the others.
    for (std::uint32_t w : Monitors::kModeWord)
        chip.poke(zsim::REGISTERS, w, chip.peek(zsim::REGISTERS, w) | 0x1u);
    std::uint32_t before[9];
    for (unsigned m = 0; m < 9; m++)
        before[m] = monitors.mode_word(Monitors::ModeWord(m));

    // Disable sets the kBlocking bits and Enable clears them, so a set bit means that blocking is
    // off.
    ZVUI_DisableZmmBlocking(0);
    for (unsigned m = 0; m < 9; m++)
        EXPECT_EQ(before[m] | Monitors::kBlocking, monitors.mode_word(Monitors::ModeWord(m))) << m;
    ZVUI_EnableZmmBlocking(0);
    for (unsigned m = 0; m < 9; m++)
        EXPECT_EQ(before[m] & ~Monitors::kBlocking, monitors.mode_word(Monitors::ModeWord(m))) << m;

    /* The reduced chips have no packet-bus monitor and no SRIO blocks. */
    for (ZV_U32 type : {8u, 16u}) {
        // The type is passed in directly, which tests the reduced chips' choice of registers on
        // this full chip. The three words they lack must stay clear while the other six are set.
        zvu::zmm_blocking(0, type, true);
        for (unsigned m = 0; m < 9; m++) {
            const bool absent = m == Monitors::MODE_BUS1 || m == Monitors::MODE_A0 || m == Monitors::MODE_A1;
            EXPECT_EQ(absent ? 0u : Monitors::kBlocking, monitors.mode_word(Monitors::ModeWord(m)) & Monitors::kBlocking)
                << m;
        }
        // Type 4 reaches all nine words, so the next round starts with the bits clear again.
        zvu::zmm_blocking(0, 4, false);
    }
    // Empties the log, so that any write found afterwards comes from the call for chip 1.
    chip.clear_writes();
    ZVUI_DisableZmmBlocking(1); /* no register space: nothing */
    EXPECT_TRUE(chip.writes().empty());
}

} // namespace
