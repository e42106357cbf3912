// Serial arbiter core: engine-group masks and TRS limit words, serial numbers
// and hardware ids, the public entry get/set, and init, commit and decommit
// of the SA with its AA and CFU records.
#define ZVI_SOURCE "../tests/sa/test_sa"
#include <gtest/gtest.h>

#include <vector>

#include "core/zvi_display.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "sa_fixture.h"
#include "zsim_cfu.h"

namespace aa = zvi::aa;

namespace {

// Adds no setup of its own, so each test starts without a serial arbiter record. Those that need
// one call ZVI_SaInitialize, and several check what happens before that.
class SaCore : public SaTest {};

/* ---- engine groups and limit words -------------------------------------------------- */

TEST_F(SaCore, ZelhiveMaskUsesTheLowByteOfTheGroup)
{
    struct Case {
        ZV_U32 group, mask;
    };
    // Even groups own the low sixteen TRSs and odd groups the high sixteen. Only the low byte of
    // the number counts, so 256 acts as group 0 and 0x103 as group 3, while 4 is no group and has
    // an empty mask.
    for (const Case &c : std::vector<Case>{{0, 0x0000FFFF},
                                           {1, 0xFFFF0000},
                                           {2, 0x0000FFFF},
                                           {3, 0xFFFF0000},
                                           {4, 0},
                                           {256, 0x0000FFFF},
                                           {0x103, 0xFFFF0000}})
        EXPECT_EQ(c.mask, ZVI_ZelhiveTrsMask(c.group)) << c.group;
}

TEST_F(SaCore, LimitWordsFollowTheEnginesPresent)
{
    struct Case {
        ZV_U32 engines;
        std::vector<ZV_U16> masks;
    };
    // A group counts three engines. Six engines therefore fill groups 0 and 1, and a single engine
    // is enough to give group 0 its full mask.
    for (const Case &c : std::vector<Case>{{12, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
                                           {6, {0xFFFF, 0xFFFF, 0, 0}},
                                           {1, {0xFFFF, 0, 0, 0}}}) {
        engines(c.engines);
        // The limit words are computed from the capability record when this is called, so it has
        // to run again after each change of the engine count.
        ASSERT_EQ(ZV_OK, ZVI_SetTrsStl(0));
        EXPECT_EQ(c.engines, ZVI_ZelcoreNumGet(0));
        ZV_U16 masks[4];
        ZVI_TrsAllocationMasksGet(&trs(), ZVI_TRS_WORD_DEFAULT_MASK, masks);
        EXPECT_EQ(c.masks, std::vector<ZV_U16>(masks, masks + 4)) << c.engines;
        for (ZV_U32 w = 2; w < ZVI_TRS_ALLOCATION_WORDS; w++) {
            const ZV_U32 k = ZVI_TrsLimitWeight(w);
            if (k == 0)
                continue;
            // All three branches are the weight scaled by engines / 12, rounded up and stored less
            // one. With 6 engines a weight of 5 gives (30 + 11) / 12 - 1 = 2. With one engine,
            // weights up to 12 give 0 and larger ones 1.
            const ZV_U32 expected = c.engines == 12 ? k - 1 : c.engines == 1 ? (k <= 12 ? 0 : 1) : (6 * k + 11) / 12 - 1;
            EXPECT_EQ(expected, trs().word[w]) << c.engines << " engines, word " << w;
        }
    }
    /* The Part's own figures for 6 engines. */
    engines(6);
    ASSERT_EQ(ZV_OK, ZVI_SetTrsStl(0));
    // These are fixed numbers that do not go through ZVI_TrsLimitWeight. The loop above takes its
    // expectation from that function and so could not notice a wrong weight.
    EXPECT_EQ(5u, trs().word[3]);
    EXPECT_EQ(0u, trs().word[24]);
}

TEST_F(SaCore, NoEngineIsRefusedWithoutTouchingTheRecord)
{
    // A copy by value, so the comparison at the end covers every word of the record. Changing the
    // engine count touches the capabilities only.
    const ZVI_trs_allocation before = trs();
    engines(0);
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_SetTrsStl(0));
    EXPECT_EQ(0, std::memcmp(&before, &trs(), sizeof before));
}

TEST_F(SaCore, EntryPointMasksAreLeftToTheProfileInstalls)
{
    // Recognisable values are planted in two words that ZVI_SetTrsStl must skip. If it rebuilt
    // them, masks set by a profile install would be lost.
    trs().word[53] = 0x12345678;
    trs().word[56] = 0x9ABCDEF0;
    ASSERT_EQ(ZV_OK, ZVI_SetTrsStl(0));
    EXPECT_EQ(0x12345678u, trs().word[53]);
    EXPECT_EQ(0x9ABCDEF0u, trs().word[56]);
}

TEST_F(SaCore, GroupMasksMustNameTrsOfGroupsWithEngines)
{
    engines(6); /* groups 0 and 1 */
    ZV_U32 words[2] = {};
    const ZV_U16 ok[4] = {0x0001, 0x8000, 0, 0};
    EXPECT_EQ(ZV_OK, ZVI_GroupMaskToTrsMask(0, words, ok));
    EXPECT_EQ(0u, words[0]);
    // The second word holds groups 1 and 0 and the first word groups 3 and 2, with the higher
    // group in the upper half: 0x8000 and 0x0001 make 0x80000001.
    EXPECT_EQ(0x80000001u, words[1]);
    const ZV_U16 bad[4] = {0, 0, 0, 0x0100};
    // Bit 8 of the last mask names a TRS of group 3, which has no engine here. Callers must not
    // use the words after a refusal, since they have already been overwritten.
    EXPECT_EQ(sa_status_of(ZV_ERR_TRS_SET_NOT_VALID_IN_CHIP_FAMILY), ZVI_GroupMaskToTrsMask(0, words, bad));
    EXPECT_EQ(0x01000000u, words[0]); /* written before the check */
}

/* ---- serials ------------------------------------------------------------------------- */

TEST_F(SaCore, SerialsOfApiPorts)
{
    struct Case {
        ZV_U32 port, rx, tx, rx_type, tx_type;
    };
    // The rows fit three runs of ports: 0-3 start at serial 0, 4-19 at serial 44 and 20-37 at
    // serial 8, with two serials per port. Port 37 gives 8 + 2 x 17 = 42 for receive and 43 for
    // transmit.
    for (const Case &c : std::vector<Case>{{0, 0, 1, 0, 1},
                                           {3, 6, 7, 0, 1},
                                           {4, 44, 45, 2, 2},
                                           {19, 74, 75, 2, 2},
                                           {20, 8, 9, 0, 1},
                                           {37, 42, 43, 0, 1},
                                           {0x10014, 8, 9, 0, 1}, /* only the low 16 bits count */
                                           {39, 999, 117, 999, 1},
                                           {40, 999, 118, 999, 1},
                                           {41, 999, 117, 999, 1}}) {
        // 999 marks an output that was not written. Ports 39 to 41 only transmit, so their receive
        // values must still be 999 after the call.
        ZV_U32 rx = 999, tx = 999, rt = 999, tt = 999;
        ASSERT_EQ(ZV_OK, ZVI_SaSerialGet(c.port, &rx, &tx, &rt, &tt)) << c.port;
        EXPECT_EQ(std::vector<ZV_U32>({c.rx, c.tx, c.rx_type, c.tx_type}), std::vector<ZV_U32>({rx, tx, rt, tt}))
            << c.port;
    }
    // Each output is optional, so a caller may pass null for those it does not need.
    EXPECT_EQ(ZV_OK, ZVI_SaSerialGet(5, nullptr, nullptr, nullptr, nullptr));
    for (ZV_U32 port : {38u, 42u, 0xFFFFu})
        EXPECT_EQ(sa_status_of(ZV_ERR_UNIMPLEMENTED), ZVI_SaSerialGet(port, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(SaCore, HardwareIdsAndSerialNumbers)
{
    ZV_U32 id = 0;
    /* TDI serials have fixed ids, even with no SA record at all. */
    EXPECT_EQ(ZV_OK, ZVI_HwSerialId(0, 44, &id));
    // The fixed ids are 96 + (serial - 44), so serials 44 to 75 cover ids 96 to 127.
    EXPECT_EQ(96u, id);
    EXPECT_EQ(ZV_OK, ZVI_HwSerialId(0, 75, &id));
    EXPECT_EQ(127u, id);
    // An Ethernet serial gets its id from the profile assigned in the record, so without a record
    // there is nothing to look up.
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_HwSerialId(0, 8, &id));

    ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
    EXPECT_EQ(sa_status_of(ZV_ERR_INVALID_SERIAL_INDEX), ZVI_HwSerialId(0, 137, &id));
    // The id is reset so that the 255 seen after the next call must come from that call. A serial
    // without a profile is refused, yet the output is still written.
    id = 0;
    EXPECT_EQ(sa_status_of(ZV_ERR_INVALID_SERIAL_INDEX), ZVI_HwSerialId(0, 8, &id));
    EXPECT_EQ(255u, id);

    ZV_U32 p = 0, p2 = 0;
    // One install serves a pair: serial 8 gets the first returned profile and serial 9, its
    // transmit partner, the second. The lookups below rely on both.
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 100, 101, 2, 8, &p, &p2, nullptr)); /* Ethernet port 20 */
    EXPECT_EQ(ZV_OK, ZVI_HwSerialId(0, 9, &id));
    EXPECT_EQ(p2, id);

    ZV_U32 serial = 0, port = 0;
    // The reverse of the fixed mapping: 127 - 96 + 44 = 75. Ids below 96 are looked up through the
    // profiles instead.
    EXPECT_EQ(ZV_OK, ZVI_HwSerialIndex(0, 127, &serial));
    EXPECT_EQ(75u, serial);
    EXPECT_EQ(ZV_OK, ZVI_HwSerialIndex(0, p2, &serial));
    EXPECT_EQ(9u, serial);
    EXPECT_EQ(sa_status_of(ZV_ERR_INVALID_SERIAL_ID), ZVI_HwSerialIndex(0, 128, &serial));
    EXPECT_EQ(sa_status_of(ZV_ERR_INVALID_SERIAL_ID), ZVI_HwSerialIndex(0, 50, &serial)); /* a free profile */

    EXPECT_EQ(ZV_OK, ZVI_ApiPortIndex(0, p, &port));
    EXPECT_EQ(20u, port);
    EXPECT_EQ(ZV_OK, ZVI_ApiPortIndex(0, 96 + 31, &port)); /* serial 75: TDI port 19 transmit */
    EXPECT_EQ(19u, port);
    ZV_U32 tgu = 0;
    // Serial 79 is installed alone, without a second profile. It has a valid id, so the refusal
    // below comes from the lack of a port and not from an unknown id.
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 35, 0, 1, 76 + 3, &tgu, nullptr, nullptr));
    EXPECT_EQ(sa_status_of(ZV_ERR_INVALID_SERIAL_ID), ZVI_ApiPortIndex(0, tgu, &port)); /* a TGU has no port */
}

/* ---- life cycle ------------------------------------------------------------------------ */

TEST_F(SaCore, InitialiseCreatesTheAgentArbiterAndTheCfu)
{
    ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
    ZVI_sa_registry *r = sa();
    ASSERT_NE(nullptr, r);
    ASSERT_NE(nullptr, r->aa);
    ASSERT_NE(nullptr, r->cfu);
    EXPECT_EQ(r->cfu, ZVI_SaCfuResourcesGet(r));
    // 255 means that nothing is assigned, in both directions: a serial without a profile and a
    // profile without a serial.
    for (ZV_U32 s = 0; s < ZVI_SA_SERIALS; s++)
        ASSERT_EQ(255u, r->serial_profile[s]);
    for (const ZVI_sa_profile &p : r->profile) {
        ASSERT_EQ(0u, p.in_use);
        ASSERT_EQ(255, p.serial);
    }
    for (ZVI_aa_entry *e : r->serial_entry)
        ASSERT_EQ(nullptr, e);

    /* The CFU maps are all ones and the free-buffer pool is one ring. */
    zsim::Cfu &cfu = chip.block<zsim::Cfu>();
    // The last entry of each map is checked, which shows that the fill reached the end.
    EXPECT_EQ(0xFFFFFFFFu, cfu.entry(zsim::Cfu::kRxSerMap, 127));
    EXPECT_EQ(0xFFFFFFFFu, cfu.entry(zsim::Cfu::kTxPortMap, 511));
    // Each buffer links to the next and the last one back to 0. The two registers hold the last
    // buffer, n - 1, and the number of buffers, n.
    const ZV_U32 n = r->cfu->rx->buffers;
    ASSERT_GT(n, 0u);
    EXPECT_EQ(0u, cfu.entry(zsim::Cfu::kRxBufLink, n - 1));
    EXPECT_EQ(1u, cfu.entry(zsim::Cfu::kRxBufLink, 0));
    EXPECT_EQ(n - 1, chip.peek(zsim::REGISTERS, kCfuRx + 0x34));
    EXPECT_EQ(n, chip.peek(zsim::REGISTERS, kCfuRx + 0x38));

    /* A second system init replaces the record. */
    ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
    // The record is fetched again because the earlier pointer refers to the one that was replaced
    // and must not be used any more.
    EXPECT_NE(nullptr, sa());
}

TEST_F(SaCore, FailedInitialiseLeavesNoRecord)
{
    // The CFU takes its buffer counts from the device record. With that gone initialisation fails
    // part way, and it must not leave a partly built record registered.
    ZVI_HwDeviceRelease(0); /* the CFU cannot size its buffers */
    EXPECT_TRUE(ZV_ERROR_P(ZVI_SaInitialize(0)));
    EXPECT_EQ(nullptr, sa());
}

TEST_F(SaCore, CommitInstallsProfile95AndEnablesArbiterAndCfu)
{
    ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
    ZVI_sa_registry *r = sa();
    // The CFU is configured before the commit, which then enables both of its halves.
    ASSERT_EQ(ZV_OK, ZVI_CfuConfig(r->cfu));
    /* One receive serial with one agent: group 0 gets polling order 0. */
    ZVI_aa_entry *rx = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_AaEntryCreate(r->aa, ZVI_AA_TYPE_CFU_RX, &rx, 0));
    const ZVI_aa_entry_config c{7, 0xFFFFFFFF, 0xFFFFFFFF};
    ASSERT_EQ(ZV_OK, ZVI_AaEntryConfig(r->aa, rx, &c));
    ASSERT_EQ(ZV_OK, ZVI_AaEntryAlloc(r->aa, rx, 1, 0));
    // The entry is tied to its serial by hand, so that commit has one allocated and configured
    // entry to write.
    r->serial_entry[8] = rx;

    ASSERT_EQ(ZV_OK, ZVI_SaCommit(0));
    // Nothing in the test installs profile 95. The commit does it, binding the profile to serial
    // 97 and recording the link in both directions.
    EXPECT_EQ(1u, r->profile[95].in_use);
    EXPECT_EQ(97, r->profile[95].serial);
    EXPECT_EQ(95u, r->serial_profile[97]);
    /* Entry point of id 95 in every group: 0x100 + 190. */
    EXPECT_EQ(0x01BE01BEu, aa_reg(aa::pct_word(95, 0)));
    // 190 is 0xBE, so the entry point is 0x1BE, and it appears twice because each word holds two
    // groups.
    EXPECT_EQ(0x01BE01BEu, aa_reg(aa::pct_word(95, 1)));
    // Only one group is in use, yet the group field is 3, its smallest value for an enabled
    // arbiter.
    EXPECT_EQ(0xB3000000u, aa_reg(ZVI_AA_REG_GMR));
    EXPECT_EQ(7u, aa_reg(aa::stc(0)));
    EXPECT_EQ(1u, chip.peek(zsim::REGISTERS, kCfuTx) & 1);
    EXPECT_EQ(1u, chip.peek(zsim::REGISTERS, kCfuRx) & 1);
    EXPECT_EQ(1, ZVI_IsSaEnabled(0));

    ASSERT_EQ(ZV_OK, ZVI_SaDecommit(0));
    EXPECT_EQ(0u, aa_reg(ZVI_AA_REG_GMR));
    EXPECT_EQ(0u, aa_reg(aa::stc(0)));
    EXPECT_EQ(0, ZVI_IsSaEnabled(0));
}

TEST_F(SaCore, CommitWithoutRecordIsRefused)
{
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_SaCommit(0));
    // The refusal is also raised, exactly once and under the name of the function that was called.
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("ZVI_SaCommit", raised()[0].function);
}

TEST_F(SaCore, AssemblersModeReachesTheCfu)
{
    // The mode is kept in the CFU part of the record, so it can be set only after initialisation.
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_SaRxAssemblersModeSet(0));
    ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
    ASSERT_EQ(ZV_OK, ZVI_SaRxAssemblersModeSet(0));
    EXPECT_EQ(1u, sa()->cfu->rx->assembler_mode);
}

/* ---- ZV_SaEntryGet / ZV_SaEntrySet ------------------------------------------------------ */

class SaEntry : public SaTest {
protected:
    // The entries are allocated but not configured, so a read is refused until a first set
    // succeeds. The commit state is only declared and ZVI_SaCommit does not run, so the rule
    // values the tests read come from the set calls.
    void SetUp() override
    {
        SaTest::SetUp();
        ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
        r = sa();
        /* Serial 8 (Ethernet port 20 receive) and 117 have allocated entries. */
        for (ZV_U32 s : {8u, 117u}) {
            ZVI_aa_entry *e = nullptr;
            ASSERT_EQ(ZV_OK, ZVI_AaEntryCreate(r->aa, s == 8 ? ZVI_AA_TYPE_CFU_RX : ZVI_AA_TYPE_CFU_TX, &e, 0));
            ASSERT_EQ(ZV_OK, ZVI_AaEntryAlloc(r->aa, e, 1, 0));
            r->serial_entry[s] = e;
        }
        commit_state();
        raised().clear();
    }

    ZVI_sa_registry *r = nullptr;
};

TEST_F(SaEntry, LimitsZeroToSixtyFourRoundTrip)
{
    struct Case {
        ZV_U8 limit;
        ZV_U16 masks[4];
        ZV_U8 read_limit;
        ZV_U16 read_masks[4];
        ZV_U32 stc;
    };
    // The register holds the limit less one, so 16 is stored as 15 and 64 as 63. A limit of 0 has
    // no encoding of its own: it is stored as 0 and reads back as 1, and the empty mask is what
    // keeps the serial from using any TRS.
    const std::vector<Case> cases = {
        {0, {0xFFFF, 1, 2, 3}, 1, {0, 0, 0, 0}, 0}, /* no TRS: empty mask whatever was given */
        {1, {0x0001, 0, 0, 0}, 1, {0x0001, 0, 0, 0}, 0},
        {16, {0x00FF, 0xFF00, 0x1234, 0x8001}, 16, {0x00FF, 0xFF00, 0x1234, 0x8001}, 15},
        {64, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 64, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 63},
    };
    for (const Case &c : cases) {
        ZV_sa_entry in{};
        in.trs_limit = c.limit;
        std::memcpy(in.trs_mask, c.masks, sizeof in.trs_mask);
        ASSERT_EQ(ZV_OK, ZV_SaEntrySet(0, 8, &in)) << int(c.limit);
        ZV_sa_entry out{};
        ASSERT_EQ(ZV_OK, ZV_SaEntryGet(0, 8, &out));
        EXPECT_EQ(c.read_limit, out.trs_limit);
        EXPECT_EQ(0, std::memcmp(c.read_masks, out.trs_mask, sizeof out.trs_mask)) << int(c.limit);
        // Serial 8 was the first receive entry allocated, so its rule is number 0.
        EXPECT_EQ(c.stc, aa_reg(aa::stc(0))) << int(c.limit);
    }
    // Checked after all the sets and gets, since a path that kept the lock would block the next
    // caller.
    EXPECT_TRUE(lock_free());
    EXPECT_TRUE(raised().empty());
}

TEST_F(SaEntry, RefusalsCarryTheirCodes)
{
    ZV_sa_entry e{};
    e.trs_limit = 4;
    e.trs_mask[0] = 0x000F;
    ZV_sa_entry too_many = e;
    too_many.trs_limit = 65;
    ZV_sa_entry other_group = e;
    other_group.trs_mask[3] = 1;

    struct Case {
        const char *what;
        ZV_status status;
    };
    // The calls run while this list is built, in the order written, so all of them see twelve
    // engines. The engine count is lowered only after their statuses are stored.
    const std::vector<Case> cases = {
        {"limit 65", ZV_SaEntrySet(0, 8, &too_many)},
        {"serial 118", ZV_SaEntrySet(0, 118, &e)},
        {"serial 117", ZV_SaEntrySet(0, 117, &e)},
        {"serial without entry", ZV_SaEntrySet(0, 9, &e)},
        {"null entry", ZV_SaEntrySet(0, 8, nullptr)},
        {"chip 3", ZV_SaEntrySet(3, 8, &e)},
    };
    // Serial 117 is accepted because the setup gave it an entry. 118 is refused by its number,
    // whereas 9 is a proper serial that merely has no entry.
    const std::vector<ZV_status> expected = {
        sa_status_of(ZV_ERR_TRS_LIMIT_TOO_HIGH), sa_status_of(ZV_ERR_WRONG_SERIAL_NAME), ZV_OK,
        sa_status_of(ZV_ERR_SERIAL_NOT_ALLOC),   sa_status_of(ZV_ERR_NULL_PTR),          sa_status_of(ZV_ERR_ZELVANE),
    };
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(expected[i], cases[i].status) << cases[i].what;

    // Six engines leave groups 0 and 1, so the mask for group 3 now names TRSs that the chip does
    // not have.
    engines(6);
    EXPECT_EQ(sa_status_of(ZV_ERR_TRS_SET_NOT_VALID_IN_CHIP_FAMILY), ZV_SaEntrySet(0, 8, &other_group));
    /* Serial 8's entry was never configured. */
    ZV_sa_entry out{};
    // None of the refused sets on serial 8 may count as a configuration, so the read still fails.
    EXPECT_EQ(sa_status_of(ZV_ERR_AA_ENTRY_WRONG_STATE), ZV_SaEntryGet(0, 8, &out));
    EXPECT_TRUE(lock_free());
}

TEST_F(SaEntry, BeforeCommitBothAreRefused)
{
    // Puts the global state back to the one before commit, although the entries are already there.
    // The refusal thus depends on the state alone.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
    ZV_sa_entry e{};
    e.trs_limit = 1;
    e.trs_mask[0] = 1;
    EXPECT_EQ(sa_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SaEntrySet(0, 8, &e));
    EXPECT_EQ(sa_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SaEntryGet(0, 8, &e));
    // The internal function checks the state itself, so calling it without the public wrapper does
    // not get past the rule.
    EXPECT_EQ(sa_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZVI_SaEntrySet(0, 8, &e));
    EXPECT_EQ(0u, aa_reg(aa::stc(0)));
    EXPECT_TRUE(lock_free());
}

TEST_F(SaEntry, DisplayPrintsTheNonEmptyRules)
{
    ZV_sa_entry e{};
    e.trs_limit = 3;
    e.trs_mask[1] = 0x00F0;
    ASSERT_EQ(ZV_OK, ZV_SaEntrySet(0, 8, &e));
    char buffer[64 * 1024];
    ZV_display_destination to{};
    to.buffer = buffer;
    to.limit = sizeof buffer;
    ZVI_DumpInitialize(&to);
    ASSERT_EQ(ZV_OK, ZVI_SaHwDisplay(0, 0, reg().chips[0].register_base.window));
    ZVI_DumpTerminate();
    ZVI_DumpInitialize(nullptr);
    const std::string text(buffer);
    /* The titles are strings of the display: label, ": ", nothing. */
    EXPECT_NE(std::string::npos, text.find(" Zelbus Agent Arbiter: \n"));
    EXPECT_NE(std::string::npos, text.find(" STL and STC tables: \n"));
    EXPECT_NE(std::string::npos, text.find(" Program counters table: \n"));
    EXPECT_NE(std::string::npos, text.find(" Profile ID table: \n"));
    /* The CFU's own display ends it. */
    const size_t cfu = text.find("Zelbus Central FIFO UNIT");
    EXPECT_NE(std::string::npos, cfu);
    // The position of the CFU title is checked first because a missing title would make this
    // comparison pass. A missing profile row makes it fail, since npos is the largest value.
    EXPECT_LT(text.find("Profile Table[95] count id"), cfu);
    EXPECT_NE(std::string::npos, text.find("Agent group 6 stcl map 0x0 0\n"));
    // The display shows the stored value, so the limit of 3 appears as 2. Rule 1 is empty and must
    // not be printed at all.
    EXPECT_NE(std::string::npos, text.find("TRS limit[ 0]: 0x00000002"));
    EXPECT_EQ(std::string::npos, text.find("TRS limit[ 1]"));
    EXPECT_NE(std::string::npos, text.find("PC Table[95] zelhive1"));
    EXPECT_NE(std::string::npos, text.find("Profile Table[ 0] count id"));
}

} // namespace
