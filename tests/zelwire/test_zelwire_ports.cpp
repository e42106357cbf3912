// Zelwire MAC ports: the create checks, what a port commit writes and in
// which order, the service tables and the frequency check, the final update,
// group enable and disable, port modify.
#define ZVI_SOURCE "../tests/zelwire/test_zelwire_ports"
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "zelwire_fixture.h"

namespace {

using W = zsim::Zelwire;
// A MAC block serves two ports counted from port 20, so the block is (id - 20) / 2: port 26 gives
// 6 / 2 = 3, and port 27 gives 7 / 2, rounded down to 3 as well.
constexpr unsigned kBlock3 = 3; /* ports 26 and 27 */

using Words = std::vector<std::pair<unsigned, std::uint32_t>>;

// Drops the time stamp of each logged write but keeps order and repeats, so a whole commit can be
// compared with a literal list; the times are checked apart from it.
Words words_of(const std::vector<W::Write> &writes)
{
    Words out;
    for (const W::Write &w : writes)
        out.push_back({w.word, w.value});
    return out;
}

// Adds nothing to the fixture; it gives the port tests their own suite name and is the base of the
// table-driven class below.
class ZelwirePorts : public ZelwireTest {};

/* bridgedemo's two ports: 26 (fast) and 27 (hierarchical), mode 12, one
   device each. Each port commit writes the merged block in its fixed order. */
TEST_F(ZelwirePorts, BridgedemoPortCommitWritesBlockThreeInOrder)
{
    ASSERT_NE(nullptr, port(26, 12, 2));
    ASSERT_NE(nullptr, port(27, 12, 3));
    ASSERT_NE(nullptr, device(26, 0, 0, 1000000000u));
    ASSERT_NE(nullptr, device(27, 0, 0, 1000000000u));
    // Creating the ports and devices must not count, so the log is emptied just before the commit
    // under test.
    mac().clear_writes();

    ASSERT_EQ(ZV_OK, port_commit(26));
    const std::vector<W::Write> w = mac().writes(kBlock3);
    // The values are the two ports' images merged. zwc2 is 0x807 from port 26 ORed with 0x838 from
    // port 27, giving 0x83F. zwc1 is 0x40000000 for the even port, 0x01000000 for the odd one and
    // 0x00010000 for two table entries less one. TS1 holds one PHY per hex digit from the top: 0,
    // then 4, the first PHY of group 1.
    const Words expected = {
        {W::ZWC2, 0x83F},         {W::tbi(0, W::kTbic), 0x8020}, {W::tbi(1, W::kTbic), 0x8020},
        {W::TS1, 0x04000000},     {W::TS2, 0},                   {W::ZWC1, 0x41010000},
        {W::ZWC1, 0x41010000},    {W::G0P, 0x320020},            {W::G1P, 0x320020},
        {W::G0FS, 0x06002000},    {W::G1FS, 0x06002000},         {W::tbi(0, W::kTcntr), 0x8040},
        {W::tbi(1, W::kTcntr), 0x8040},
    };
    EXPECT_EQ(expected, words_of(w));
    // Fatal on purpose: the indexes below would run past the end of a shorter log.
    ASSERT_EQ(13u, w.size());
    EXPECT_GE(w[3].us, w[2].us + 3) << "the service table waits 3 us after the TBI control words";
    // w[5] and w[6] are the two zwc1 writes and w[7] is the first group word after them; each has
    // to come at least 1 us after the one before.
    EXPECT_GE(w[6].us, w[5].us + 1);
    EXPECT_GE(w[7].us, w[6].us + 1);
    EXPECT_TRUE(mac().writes(2).empty() && mac().writes(4).empty()) << "only the ports' own block";

    /* The partner's commit composes the same block. */
    mac().clear_writes();
    // The log was emptied and the registers keep their values, so this shows that a commit through
    // the odd port leaves zwc1 and TS1 as the even port's commit set them.
    ASSERT_EQ(ZV_OK, port_commit(27));
    EXPECT_EQ(0x41010000u, mac().reg(kBlock3, W::ZWC1));
    EXPECT_EQ(0x04000000u, mac().reg(kBlock3, W::TS1));
}

TEST_F(ZelwirePorts, ZwcOneIsOredOntoTheChipValueBeforeItIsSet)
{
    ASSERT_NE(nullptr, port(26, 12));
    ASSERT_NE(nullptr, device(26, 0));
    // Bit 2 is in neither port image, so it shows where the chip's old value enters. The first
    // write is 0x40000000 | 0x4, the second is the image alone, and the old bit is gone
    // afterwards. With one device the entry count less one is 0 and adds nothing.
    mac().set_reg(kBlock3, W::ZWC1, 0x00000004u);
    ASSERT_EQ(ZV_OK, port_commit(26));
    EXPECT_EQ((std::vector<std::uint32_t>{0x40000004u, 0x40000000u}), mac().values(kBlock3, W::ZWC1));
}

TEST_F(ZelwirePorts, FinalUpdateWritesTheGroupWordsAndEnableClearsTheGroupOff)
{
    ASSERT_NE(nullptr, port(26, 12, 2));
    ASSERT_NE(nullptr, port(27, 12, 3));
    ASSERT_NE(nullptr, device(26, 0));
    ASSERT_NE(nullptr, device(27, 0));
    // Both port commits come first, because the final update works on blocks whose ports are
    // already set up. Clearing the log after them leaves just the final update's own writes.
    ASSERT_EQ(ZV_OK, port_commit(26));
    ASSERT_EQ(ZV_OK, port_commit(27));
    mac().clear_writes();
    ASSERT_EQ(ZV_OK, final_commit());
    EXPECT_EQ(0x10001000u, mac().reg(kBlock3, W::MPEM));
    for (unsigned g = 0; g < 2; g++) {
        EXPECT_EQ(0x40605060u, mac().reg(kBlock3, W::IPG0 + g));
        EXPECT_EQ(0x0016F037u, mac().reg(kBlock3, W::HD0 + g));
        EXPECT_EQ(0x600u, mac().reg(kBlock3, W::MAXF0 + g));
        EXPECT_EQ(0x1A0u, mac().reg(kBlock3, W::tbi(g, W::kTanad)));
    }
    // Block 4 belongs to ports 28 and 29, which were not made, so the final update has to skip it.
    EXPECT_TRUE(mac().writes(kBlock3 + 1).empty());

    {
        // The group calls are made directly here and not through a fixture helper, so the test
        // takes the registry lock itself.
        zvi::RegistryLock lock(zvi::quiet);
        auto *r27 = static_cast<ZVI_enet_port_record *>(ZVI_RegistryResourceEntryGet(0, 27)->object);
        // Port 27 is group 1. Enabling it clears bit 0x8000 of that group's tbic, 0x8020 becoming
        // 0x0020, and the disable below sets the bit again.
        ASSERT_EQ(ZV_OK, ZVI_HwZelwireGroupEnable(port_handle(27), 2, r27));
        EXPECT_EQ(0x0020u, mac().reg(kBlock3, W::tbi(1, W::kTbic)));
        EXPECT_EQ(0x8020u, mac().reg(kBlock3, W::tbi(0, W::kTbic))) << "the other group stays off";
        ASSERT_EQ(ZV_OK, ZVI_HwZelwireGroupDisable(port_handle(27), 0, r27));
        EXPECT_EQ(0x8020u, mac().reg(kBlock3, W::tbi(1, W::kTbic)));
    }
}

/* Service tables and the frequency check, by the ports of block 0 and the
   devices on them. */
struct TableCase {
    // Becomes the suffix of the test name, so it may hold just letters and digits, as GoogleTest
    // demands.
    const char *name;
    ZV_U8 mode20;     /* 0: no port 20 */
    ZV_U32 devices20;
    ZV_U8 mode21;     /* 0: no port 21 */
    ZV_U32 devices21;
    // Put into the registry after the ports and devices are made, so that the commit is the call
    // that meets it.
    ZV_U32 clock_hz;
    ZV_U32 error;     /* 0: the commit passes */
    ZV_U32 ts1, ts2;  /* the service table written */
    // Number of table slots in use. The failing cases leave it 0, since the test returns before it
    // subtracts 1 from it.
    ZV_U32 entries;
};

class ZelwireTables : public ZelwirePorts, public ::testing::WithParamInterface<TableCase> {};

TEST_P(ZelwireTables, CommitOfPortTwentyChoosesItsTable)
{
    const TableCase &c = GetParam();
    if (c.mode20) {
        ASSERT_NE(nullptr, port(20, c.mode20));
        for (ZV_U32 n = 0; n < c.devices20; n++)
            ASSERT_NE(nullptr, device(20, n)) << n;
    }
    if (c.mode21) {
        ASSERT_NE(nullptr, port(21, c.mode21));
        for (ZV_U32 n = 0; n < c.devices21; n++)
            ASSERT_NE(nullptr, device(21, n)) << n;
    }
    reg().system_clock = c.clock_hz;
    raised().clear();
    mac().clear_writes();
    // One commit covers the whole block, so port 20 is taken when it exists and port 21 just when
    // it stands alone.
    const ZV_status s = port_commit(c.mode20 ? 20 : 21);
    if (c.error) {
        EXPECT_EQ(ZV_STATUS_OF(c.error), s);
        ASSERT_EQ(1u, raised().size());
        // The raised code carries more than the error number, so the low 16 bits are compared.
        EXPECT_EQ(c.error, raised().last().code & 0xFFFFu);
        // The checks have to run before the first register write; otherwise a refused commit would
        // leave the block half set up.
        EXPECT_TRUE(mac().writes(0).empty()) << "nothing written";
        return;
    }
    ASSERT_EQ(ZV_OK, s);
    EXPECT_EQ(c.ts1, mac().reg(0, W::TS1));
    EXPECT_EQ(c.ts2, mac().reg(0, W::TS2));
    // Bits 16 to 19 of zwc1 hold the number of entries less one: 12 entries read back as 11.
    EXPECT_EQ(c.entries - 1, (mac().reg(0, W::ZWC1) >> 16) & 0xFu);
}

INSTANTIATE_TEST_SUITE_P(
    Block0, ZelwireTables,
    ::testing::Values(
        TableCase{"GigaThenThreeFast", 2, 1, 4, 3, 450000000, 0, 0x04050600, 0, 6},
        TableCase{"FourFastAlone", 4, 4, 0, 0, 450000000, 0, 0x01230000, 0, 4},
        TableCase{"FourAndEightFast", 4, 4, 4, 8, 450000000, 0, 0x01234567, 0x89AB0000, 12},
        TableCase{"FourFastAndGiga", 4, 4, 2, 1, 450000000, 0, 0x40414243, 0, 8},
        TableCase{"TwoGiga", 2, 1, 2, 1, 257500000, 0, 0x04000000, 0, 2},
        TableCase{"TwoGigaOneHertzShort", 2, 1, 2, 1, 257499999, ZV_ERR_ENET_TOO_MANY_PHYS_FOR_FREQ, 0, 0, 0},
        TableCase{"TwelveFastAt300MHz", 4, 4, 4, 8, 300000000, ZV_ERR_ENET_TOO_MANY_PHYS_FOR_FREQ, 0, 0, 0},
        TableCase{"Mode13NeedsItsClock", 13, 1, 0, 0, 319999999, ZV_ERR_ENET_TOO_MANY_PHYS_FOR_FREQ, 0, 0, 0},
        TableCase{"Mode13", 13, 1, 0, 0, 320000000, 0, 0x00000000, 0, 1},
        TableCase{"GroupOneOnlyGiga", 0, 0, 2, 1, 450000000, 0, 0x40000000, 0, 1},
        TableCase{"NoDevice", 2, 0, 0, 0, 450000000, ZV_ERR_ENET_PORT_WITHOUT_DEVICE, 0, 0, 0},
        TableCase{"PartnerWithoutDevice", 2, 1, 2, 0, 450000000, ZV_ERR_ENET_PORT_WITHOUT_DEVICE, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ZelwirePorts, GroupOneTablesFollowTheSpeedOfBothSides)
{
    /* Modes 15 and 16 are fast for the port itself, gigabit for the partner:
       port 21 in mode 15 with port 20 in mode 2 needs 125 + 125 + 7.5 MHz. */
    ASSERT_NE(nullptr, port(20, 2));
    ASSERT_NE(nullptr, port(21, 15));
    ASSERT_NE(nullptr, device(20, 0));
    ASSERT_NE(nullptr, device(21, 0));
    // Exactly the sum for two gigabit PHYs. Port 20 passes at this clock although port 21 is in
    // mode 15, because a commit looks at its partner by the partner rule.
    reg().system_clock = 257500000;
    EXPECT_EQ(ZV_OK, port_commit(20));
    // 125 + 25 + 7.5 MHz: port 20 counts as gigabit and port 21 as fast. The last commit repeats
    // port 20's view at this lower clock and is refused, so the answer depends on which port
    // commits.
    reg().system_clock = 157500000; /* port 21's view: its own PHY fast */
    EXPECT_EQ(ZV_OK, port_commit(21));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_TOO_MANY_PHYS_FOR_FREQ), port_commit(20));
}

/* ---- create checks ---- */

TEST_F(ZelwirePorts, CreateFillsTheImageAndAvailablePhys)
{
    // The expected words for one port on its own. Even ports are group 0 and own PHYs from bit 0
    // up, odd ports are group 1 and start at bit 4, which is why the masks are 0x00F and 0xFF0 for
    // the modes with several PHYs.
    struct Case {
        ZV_U32 id;
        ZV_U8 mode;
        ZV_U32 phys;
        ZV_U32 zwc2;
        ZV_U32 tcntr, tbic;
    } cases[] = {
        {20, 1, 0x00F, 0x802, 0xA000, 0x8030},  {21, 4, 0xFF0, 0x800, 0xA000, 0x8030},
        {23, 5, 0xFF0, 0x808, 0xA000, 0x8030},  {24, 0x8C, 0x001, 0x007, 0x8040, 0x8020},
        {25, 10, 0x010, 0x838, 0x8000, 0x8020}, {26, 16, 0x001, 0x804, 0x9200, 0x8020},
        {29, 11, 0x010, 0x838, 0xA000, 0x8020},
    };
    for (const Case &c : cases) {
        ZVI_enet_port_record *r = port(c.id, c.mode);
        ASSERT_NE(nullptr, r) << c.id;
        const ZV_U32 g = c.id & 1;
        EXPECT_EQ(c.phys, r->available_phys) << c.id;
        // Bit 7 of the mode byte is an option and not part of the mode: 0x8C is mode 12 with the
        // option set.
        EXPECT_EQ(c.mode >> 7, r->interface_option) << c.id;
        EXPECT_EQ(c.zwc2, r->image[1]) << c.id;
        // The image is indexed by register word. The TBI words of a group start at 128 + 16 * g,
        // with tcntr first and tbic 12 words on, so group 1 has them at 144 and 156.
        EXPECT_EQ(c.tcntr, r->image[128 + 16 * g]) << c.id;
        EXPECT_EQ(c.tbic, r->image[128 + 16 * g + 12]) << c.id;
        EXPECT_EQ(g ? 0x01000000u : 0x40000000u, r->image[0]) << c.id;
        EXPECT_EQ(0x06002000u, r->image[10 + g]) << c.id;
        EXPECT_EQ(0x10001000u, r->image[192]) << c.id;
    }
}

TEST_F(ZelwirePorts, ConflictsAndRefusedModes)
{
    // The refusal comes from the conflict check, which port() makes before it stores a record, so
    // port 22 stays free for all four modes and for the case further down.
    for (ZV_U8 mode : {0, 3, 9, 18}) {
        EXPECT_EQ(nullptr, port(22, mode));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_BAD_INTERFACE_MODE), status()) << int(mode);
    }
    /* Mode 13 takes the whole block: no partner either way. */
    ASSERT_NE(nullptr, port(20, 13));
    EXPECT_EQ(nullptr, port(21, 4));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS), status());
    // The same conflict in the other order, on block 1: the odd port exists first and the even one
    // then asks for mode 13.
    ASSERT_NE(nullptr, port(23, 4));
    EXPECT_EQ(nullptr, port(22, 13));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS), status());
    /* A mode the chip does not offer on the port. */
    {
        zvi::RegistryLock lock(zvi::quiet);
        // Index 8 is port 28, counted from port 20. With the capability at 0 the mode itself is
        // still known, so the answer is a conflict and not a bad interface mode.
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySetDoublyIndexed(0, ZVI_CAP_GMII, 8, 0, 0));
    }
    EXPECT_EQ(nullptr, port(28, 2));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS), status());
    /* Mode 17 is not checked here. */
    zvi::RegistryLock lock(zvi::quiet);
    // Called directly, because port() would go on past the check and build a record.
    EXPECT_EQ(ZV_OK, ZVI_HwEnetCheckPortConflicts(0, 30, 17));
}

TEST_F(ZelwirePorts, SedCheckReadsTheCodeTheOperatingSystemLeft)
{
    // With this flag set the operating system counts as a user of port 20. zwc2 code 0 then fits
    // mode 4 and code 1 fits mode 5; the crossed pairs conflict, and mode 2 is refused as in use.
    reg().os_enet_usage = 1;
    struct Case {
        ZV_U32 power_on_code;
        ZV_U8 mode;
        ZV_U32 error;
    } cases[] = {
        {0, 4, 0}, {1, 5, 0}, {1, 4, ZV_ERR_SED_IF_MODE_CONFLICT}, {0, 5, ZV_ERR_SED_IF_MODE_CONFLICT},
        {0, 2, ZV_ERR_ENET_PORT_IN_USE_BY_BSP},
    };
    for (const Case &c : cases) {
        // Sets zwc2 of block 0 in the simulated chip without going through the driver; registers
        // are four bytes wide, hence the factor on the word number.
        chip.poke(zsim::REGISTERS, W::kBase + 4 * W::ZWC2, c.power_on_code);
        zvi::RegistryLock lock(zvi::quiet);
        EXPECT_EQ(c.error ? ZV_STATUS_OF(c.error) : ZV_status{ZV_OK}, ZVI_HwEnetSedCheck(0, 20, c.mode)) << int(c.mode);
        EXPECT_EQ(ZV_OK, ZVI_HwEnetSedCheck(0, 22, 2)) << "only port 20";
    }
    /* Port 20 leaves PHY 0 to the operating system. */
    ZVI_enet_port_record *r = port(20, 4);
    ASSERT_NE(nullptr, r);
    // 0x00F without bit 0. The last case left code 0 in zwc2, which agrees with mode 4, so the
    // check inside port() lets the create go on.
    EXPECT_EQ(0x00Eu, r->available_phys);
    reg().os_enet_usage = 0;
}

/* The code the operating system set up is in zwc2 from power-on. */
class ZelwireSedPowerOn : public SystemTest {};

// Built on SystemTest and not on the Zelwire fixture, whose SetUp already initialises the driver;
// here the power-on value has to be in the chip before sys_init() runs.
TEST_F(ZelwireSedPowerOn, PortTwentyMustKeepThePowerOnCode)
{
    chip.block<zsim::Zelwire>().set_power_on_zwc2(0, 1);
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZVI_RegistryGlobalLockGet()->os_enet_usage = 1;
    zvi::RegistryLock lock(zvi::quiet);
    EXPECT_EQ(ZV_OK, ZVI_HwEnetSedCheck(0, 20, 5));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_SED_IF_MODE_CONFLICT), ZVI_HwEnetSedCheck(0, 20, 4));
    ZVI_RegistryGlobalLockGet()->os_enet_usage = 0;
}

TEST_F(ZelwirePorts, ModifyRewritesTheGroupButNotTheRecord)
{
    ZVI_enet_port_record *r = port(21, 12);
    ASSERT_NE(nullptr, r);
    ZV_port_enet config{};
    zvi::RegistryLock lock(zvi::quiet);
    config.interface_mode = 4;
    // Bit 0x2 of the command asks for the new interface mode. The image words of group 1 change as
    // checked below, while the record keeps mode 12 and its single PHY; a create in mode 4 would
    // have given 0xFF0.
    ASSERT_EQ(ZV_OK, ZVI_HwEnetPortModify(0, 21, r, 0x2, &config));
    // Bits 3 to 5 of zwc2 are group 1's mode field: 7 after the create in mode 12, 0 for mode 4.
    EXPECT_EQ(0u, (r->image[1] >> 3) & 7u);
    EXPECT_EQ(0u, r->image[128 + 16 + 0]) << "tcntr 0 for a non-serdes mode";
    EXPECT_EQ(0x8030u, r->image[128 + 16 + 12]);
    EXPECT_EQ(0x2000u, r->image[11]);
    EXPECT_EQ(0x320020u, r->image[9]);
    EXPECT_EQ(12u, r->interface_mode);
    EXPECT_EQ(0x010u, r->available_phys);

    // A create splits bit 7 off and would accept mode 4 with the option; a modify compares the
    // whole byte, so 0x84 is an unknown mode.
    config.interface_mode = 0x84; /* the option bit is part of the mode here */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_BAD_INTERFACE_MODE), ZVI_HwEnetPortModify(0, 21, r, 0x2, &config));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_BAD_PORT_NUM), ZVI_HwEnetPortModify(0, 36, r, 0x2, &config));
    const ZV_U32 before = r->image[1];
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZVI_HwEnetPortModify(0, 21, r, 0x2, nullptr));
    EXPECT_EQ(before, r->image[1]) << "no configuration: nothing read, nothing written";
    // The configuration still holds the refused mode 0x84, so success here also shows that it is
    // not examined without bit 0x2.
    EXPECT_EQ(ZV_OK, ZVI_HwEnetPortModify(0, 21, r, 0x1, &config));
    EXPECT_EQ(before, r->image[1]) << "other command bits do nothing";
}

TEST_F(ZelwirePorts, SmallQueries)
{
    // Starts at a value that neither port answers, so a call that stores nothing would be noticed.
    ZV_U16 phy = 99;
    EXPECT_EQ(ZV_OK, ZVI_HwEnetFirstPhyIndexGet(port_handle(26), &phy));
    EXPECT_EQ(0u, phy);
    EXPECT_EQ(ZV_OK, ZVI_HwEnetFirstPhyIndexGet(port_handle(35), &phy));
    EXPECT_EQ(4u, phy);
    // Both are in mode 12 and differ in bit 7 alone, so the option bit decides the answer; a null
    // record answers 0.
    ZVI_enet_port_record *plain = port(26, 12), *option = port(27, 0x8C);
    ASSERT_TRUE(plain && option);
    EXPECT_EQ(1u, ZVI_HwEnetDiscardShortFrame(plain));
    EXPECT_EQ(0u, ZVI_HwEnetDiscardShortFrame(option));
    EXPECT_EQ(0u, ZVI_HwEnetDiscardShortFrame(nullptr));
}

TEST_F(ZelwirePorts, DisplayNamesEveryRegister)
{
    ASSERT_NE(nullptr, port(26, 12));
    ASSERT_NE(nullptr, device(26, 0));
    ASSERT_EQ(ZV_OK, port_commit(26));
    // The fill pattern marks the words that the read does not store.
    std::vector<ZV_U32> regs(1024, 0xDEADBEEFu);
    {
        zvi::RegistryLock lock(zvi::quiet);
        ZVI_HwReadZelwireRegs(port_handle(26), regs.data());
    }
    // Port 26 is alone in its block, so group 1's bits 0x38 are absent from the 0x83F seen when
    // both ports exist.
    EXPECT_EQ(0x807u, regs[W::ZWC2]);
    EXPECT_EQ(0x8020u, regs[W::tbi(0, W::kTbic)]);
    EXPECT_EQ(0xDEADBEEFu, regs[5]) << "words outside the map are left";

    ::testing::internal::CaptureStdout();
    ZVI_HwZelwirePortDisplay(0, port_handle(26));
    std::fflush(stdout);
    const std::string shown = ::testing::internal::GetCapturedStdout();
    for (const char *name : {"Hw registers of enet port", "zwc1", "tbi_regs[0].tcntr", "tbi_regs[1].tbic", "mpe.mpem",
                             "mpe.cbfct_1", "Interface", "ifm", "sa1"})
        EXPECT_NE(std::string::npos, shown.find(name)) << name;
    // Emptied so that the single error counted below belongs to the read made without the lock.
    raised().clear();
    ZVI_HwReadZelwireRegs(port_handle(26), regs.data());
    EXPECT_EQ(1u, raised().count(ZV_ERR_ZDRV)) << "refused without the lock";
}

} // namespace
