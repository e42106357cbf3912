// The agent arbiter: agent allocation from the bottom and the top, entry
// configuration and commit, the PCT copy, the arbiter commit (group order map
// and GMR) and decommit, read back from the simulated registers.
#define ZVI_SOURCE "../tests/sa/test_aa"
#include <gtest/gtest.h>

#include <vector>

#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "sa_fixture.h"

namespace aa = zvi::aa;

namespace {

// Every test works on one arbiter record made for chip 0. The tests change it through the ZVI_Aa
// calls, or edit its fields directly, and then check both the record and the simulated registers
// behind it.
class AaTest : public SaTest {
protected:
    // The base SetUp initialises the driver and fills the chip records before the arbiter record
    // is made. The write log is cleared again afterwards, because ZVI_AaInitialize writes
    // registers itself.
    void SetUp() override
    {
        SaTest::SetUp();
        ASSERT_EQ(ZV_OK, ZVI_AaInitialize(0, &a));
        chip.clear_writes();
    }
    // The arbiter record belongs to the test, so it is released here while the driver set up by
    // the base class is still in place.
    void TearDown() override
    {
        ZVI_AaRelease(a);
        SaTest::TearDown();
    }

    // Uses EXPECT because the ASSERT macros return void and cannot be used in a function that
    // returns a pointer. A failed creation is therefore reported, but the caller still gets a
    // pointer back, which may be null.
    ZVI_aa_entry *entry(ZV_U32 type, ZV_U32 intsw = 0)
    {
        ZVI_aa_entry *e = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_AaEntryCreate(a, type, &e, intsw));
        return e;
    }

    /* Start agent of the entry's block after a successful allocation, else -1. */
    int alloc(ZVI_aa_entry *e, ZV_U32 count, ZV_U32 from_top)
    {
        // Every refusal is folded into -1, and the block is read only after success because a
        // refused entry has none. Tests that need the exact status call ZVI_AaEntryAlloc
        // themselves.
        if (ZVI_AaEntryAlloc(a, e, count, from_top) != ZV_OK)
            return -1;
        return e->block->start_index;
    }

    ZVI_aa *a = nullptr;
};

TEST_F(AaTest, InitialiseClearsTheRulesAndLeavesTheArbiterOff)
{
    // Each rule is filled with a non-zero value first, so reading 0 afterwards proves that
    // initialisation wrote it and not merely that the register started out clear.
    for (ZV_U32 r = 0; r < ZVI_AA_RULES; r++)
        aa_poke(aa::stl_high(r), 0xDEAD);
    ZVI_aa *fresh = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_AaInitialize(0, &fresh));
    for (ZV_U32 r = 0; r < ZVI_AA_RULES; r++)
        ASSERT_EQ(0u, aa_reg(aa::stl_high(r))) << r;
    // Bit 31, the enable bit, is clear and the group field in bits 28-30 is 0. Only the mode field
    // holds its value 3.
    EXPECT_EQ(0x03000000u, aa_reg(ZVI_AA_REG_GMR));
    EXPECT_EQ(ZVI_AA_PTL_DEFAULT, fresh->ptl[95]);
    // The marks bound the free indexes of a group, both ends included: low is the next one taken
    // from the bottom and high the next one taken from the top. 0 and 15 mean that all 16 are
    // free.
    for (const ZVI_aa_group &g : fresh->groups) {
        EXPECT_EQ(0, g.low);
        EXPECT_EQ(15, g.high);
        EXPECT_EQ(ZVI_AA_POLLING_NONE, g.polling_order);
    }
    ZVI_AaRelease(fresh);
}

TEST_F(AaTest, ReceiveAgentsFromTheBottomFillGroupsZeroAndOneThenFail)
{
    // Receive entries may use groups 0 and 1. Agents 0-15 come from the first and 16-31 from the
    // second, so the 33rd request finds no index left.
    for (int agent = 0; agent < 32; agent++)
        ASSERT_EQ(agent, alloc(entry(ZVI_AA_TYPE_CFU_RX), 1, 0));
    ZVI_aa_entry *e33 = entry(ZVI_AA_TYPE_CFU_RX);
    EXPECT_EQ(-1, alloc(e33, 1, 0));
    // The same entry is tried again to see the status itself. A refusal leaves the entry
    // unallocated, so the second attempt fails for lack of room and not for a wrong state.
    EXPECT_EQ(sa_status_of(ZV_ERR_AA_ENTRY_ALLOCATION_FAILED), ZVI_AaEntryAlloc(a, e33, 1, 0));
    EXPECT_EQ(nullptr, e33->block);
    EXPECT_FALSE(e33->state & ZVI_AA_ENTRY_ALLOCATED);
    // A low mark of 16 is one past the last index, which is how a full group looks.
    EXPECT_EQ(16, a->groups[0].low);
    EXPECT_EQ(16, a->groups[1].low);
    /* Each block is a rule of its group; the groups got orders 0 and 1. */
    EXPECT_EQ(16, a->groups[0].blocks);
    EXPECT_EQ(0, a->groups[0].polling_order);
    EXPECT_EQ(1, a->groups[1].polling_order);
    EXPECT_EQ(2, a->groups_ordered);
    // The index comes from creation and not from allocation: 32 entries were made before this one,
    // and it has index 32 although it never got a block.
    EXPECT_EQ(32, e33->index);
}

TEST_F(AaTest, BlocksFromTheTopStayInTheUpperHalf)
{
    /* Type 1 lives in group 2 alone (agents 32-47). */
    EXPECT_EQ(32 + 12, alloc(entry(ZVI_AA_TYPE_CFU_TX), 4, 1));
    // The first block took indexes 12-15 and moved the high mark to 11. This one takes 8-11 and
    // leaves the mark at 7.
    EXPECT_EQ(32 + 8, alloc(entry(ZVI_AA_TYPE_CFU_TX), 4, 1));
    ZVI_aa_entry *third = entry(ZVI_AA_TYPE_CFU_TX);
    // Another four from the top would start at index 4, below the limit of 8, so they are refused
    // even though indexes 0-7 are free.
    EXPECT_EQ(sa_status_of(ZV_ERR_AA_ENTRY_ALLOCATION_FAILED), ZVI_AaEntryAlloc(a, third, 4, 1));
    EXPECT_EQ(7, a->groups[2].high);
    /* The bottom still has indexes 0-7. */
    EXPECT_EQ(32, alloc(third, 8, 0));
    // The eight agents just taken from the bottom met the high mark, so the group is full and even
    // one agent is refused.
    EXPECT_EQ(-1, alloc(entry(ZVI_AA_TYPE_CFU_TX), 1, 0));
}

TEST_F(AaTest, AllocationRefusesWhatCannotFit)
{
    struct Case {
        ZV_U32 count, from_top;
        int start; /* -1: refused */
    };
    // With a fresh group a block from the top starts at index 16 - count. A count of 8 gives 8,
    // agent 40, the lowest start allowed; 16 gives 0 and is refused; 17 would give -1, which an
    // unsigned index would turn into a huge value. A count of zero is refused as well.
    const std::vector<Case> cases = {
        {16, 0, 32}, {16, 1, -1}, /* a block from the top never reaches below index 8 */
        {8, 1, 40},  {17, 1, -1}, /* more than a group: refused, not wrapped */
        {17, 0, -1}, {0, 0, -1},
    };
    for (const Case &c : cases) {
        // A copy of the whole record is taken, but only group 2 is put back from it after the
        // case. Entries created in the loop stay in the live record.
        ZVI_aa fresh_marks = *a;
        ZVI_aa_entry *e = entry(ZVI_AA_TYPE_CFU_TX);
        EXPECT_EQ(c.start, alloc(e, c.count, c.from_top)) << c.count << (c.from_top ? " from top" : "");
        /* Each case on a fresh group 2. */
        a->groups[2] = fresh_marks.groups[2];
    }
}

TEST_F(AaTest, SpecificAgentMustLieInTheGroupsOfTheType)
{
    ZVI_aa_entry *tdi = entry(ZVI_AA_TYPE_TDI);
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_AaEntrySpecificAlloc(a, tdi, 48));
    // Agent 48 belongs to group 3 (48 / 16), which is not a TDI group. Agent 69 is index 5 of
    // group 4, which is.
    EXPECT_EQ(ZV_OK, ZVI_AaEntrySpecificAlloc(a, tdi, 64 + 5));
    EXPECT_EQ(69, tdi->block->start_index);
    EXPECT_EQ(1, tdi->block->block_size);
    EXPECT_EQ(0, a->groups[4].low); /* marks untouched */
    // Agent 70 would be acceptable, but the entry already holds a block, and an entry can take
    // only one.
    EXPECT_EQ(sa_status_of(ZV_ERR_AA_ENTRY_WRONG_STATE), ZVI_AaEntrySpecificAlloc(a, tdi, 70));
    ZVI_aa_entry *tgu = entry(ZVI_AA_TYPE_TGU);
    EXPECT_EQ(ZV_OK, ZVI_AaEntrySpecificAlloc(a, tgu, 48 + 15));
}

TEST_F(AaTest, ConfigurationAcceptsSixtyFourTrsAndNotMore)
{
    ZVI_aa_entry *e = entry(ZVI_AA_TYPE_CFU_RX);
    const ZVI_aa_entry_config too_many{65, 0, 0xFFFF};
    EXPECT_EQ(sa_status_of(ZV_ERR_TRS_LIMIT_TOO_HIGH), ZVI_AaEntryConfig(a, e, &too_many));
    EXPECT_FALSE(e->state & ZVI_AA_ENTRY_CONFIGURED);
    // 64 is the largest limit accepted. The entry has no block here, so configuring does not
    // depend on allocation having come first.
    const ZVI_aa_entry_config all{64, 0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(ZV_OK, ZVI_AaEntryConfig(a, e, &all));
    EXPECT_TRUE(e->state & ZVI_AA_ENTRY_CONFIGURED);
}

TEST_F(AaTest, EntryCommitWritesItsRuleAndItsAgents)
{
    ZVI_aa_entry *first = entry(ZVI_AA_TYPE_CFU_TX);
    ZVI_aa_entry *second = entry(ZVI_AA_TYPE_CFU_TX);
    // The fields are the limit, the high mask word and the low mask word, in that order.
    const ZVI_aa_entry_config c{5, 0x00FF0001, 0x80000003};
    ASSERT_EQ(ZV_OK, ZVI_AaEntryConfig(a, second, &c));
    EXPECT_EQ(sa_status_of(ZV_ERR_AA_ENTRY_WRONG_STATE), ZVI_AaEntryCommit(a, second, 1)); /* not allocated */
    ASSERT_EQ(32, alloc(first, 2, 0));
    ASSERT_EQ(34, alloc(second, 3, 0)); /* rule 1 of group 2, polling order 0 */
    // The last argument is the rule to write. The agent map has a nibble per agent, so the block's
    // three agents, indexes 2 to 4, put a 1 into nibbles 2, 3 and 4: 0x00011100.
    ASSERT_EQ(ZV_OK, ZVI_AaEntryCommit(a, second, 1));

    EXPECT_EQ(0x00FF0001u, aa_reg(aa::stl_high(1)));
    EXPECT_EQ(0x80000003u, aa_reg(aa::stl_low(1)));
    EXPECT_EQ(5u, aa_reg(aa::stc(1)));
    /* Agents 2, 3, 4 of order 0 name rule 1; agents 0-1 still rule 0. */
    EXPECT_EQ(0x00011100u, aa_reg(aa::stcl(0, 1)));
    EXPECT_EQ(0u, aa_reg(aa::stcl(0, 0)));

    ZV_U8 limit = 0;
    // The masks come back as half words, lowest first: 0x80000003 gives 0x0003 and 0x8000, then
    // 0x00FF0001 gives 0x0001 and 0x00FF.
    ZV_U16 masks[4] = {};
    ASSERT_EQ(ZV_OK, ZVI_AaEntryConfigGet(a, second, &limit, masks));
    EXPECT_EQ(5, limit);
    EXPECT_EQ(0x0003, masks[0]);
    EXPECT_EQ(0x8000, masks[1]);
    EXPECT_EQ(0x0001, masks[2]);
    EXPECT_EQ(0x00FF, masks[3]);
}

TEST_F(AaTest, LimitsAboveTheFieldAreSaturatedNotWrapped)
{
    ZVI_aa_entry *e = entry(ZVI_AA_TYPE_CFU_RX);
    const ZVI_aa_entry_config c{64, 0, 1};
    ASSERT_EQ(ZV_OK, ZVI_AaEntryConfig(a, e, &c));
    ASSERT_EQ(0, alloc(e, 1, 0));
    ASSERT_EQ(ZV_OK, ZVI_AaEntryCommit(a, e, 0));
    // This path writes the limit as it stands, 5 as 5 in the test above, and caps it at 63.
    // Without the cap, 64 cut to six bits would become 0.
    EXPECT_EQ(63u, aa_reg(aa::stc(0)));

    struct Case {
        ZV_U8 before, after;
    };
    // Doubling stops at 63: 31 gives 62, while 32 and 40 give 63. Values already above 63 stay as
    // they are. The field is set directly because configuration would refuse 200.
    for (const Case &k : std::vector<Case>{{0, 0}, {5, 10}, {31, 62}, {32, 63}, {40, 63}, {64, 64}, {200, 200}}) {
        e->max_trs = k.before;
        ZVI_AaDoubleTrsNumber(e);
        EXPECT_EQ(k.after, e->max_trs) << int(k.before);
    }
}

TEST_F(AaTest, CommitWritesOrderMapAndGmrByTheGroupsOrdered)
{
    struct Case {
        ZV_U32 groups_used;
        ZV_U32 gmr;
    };
    // Bits 28-30 hold the number of ordered groups less one, but at least 3 once any group is in
    // use. Two and four groups both give 3, hence 0xB with the enable bit, and five give 4, hence
    // 0xC. With no group the arbiter stays off.
    for (const Case &c : std::vector<Case>{{0, 0x03000000}, {2, 0xB3000000}, {4, 0xB3000000}, {5, 0xC3000000}}) {
        ZVI_aa *fresh = nullptr;
        ASSERT_EQ(ZV_OK, ZVI_AaInitialize(0, &fresh));
        /* Types whose groups are taken in this order: 0 (group 0), 1 (2), 3 (3), 2 (4), 4 (6). */
        const ZV_U32 types[] = {ZVI_AA_TYPE_CFU_RX, ZVI_AA_TYPE_CFU_TX, ZVI_AA_TYPE_TGU, ZVI_AA_TYPE_TDI,
                                ZVI_AA_TYPE_SPARE};
        for (ZV_U32 i = 0; i < c.groups_used; i++) {
            ZVI_aa_entry *e = nullptr;
            ASSERT_EQ(ZV_OK, ZVI_AaEntryCreate(fresh, types[i], &e, 0));
            ASSERT_EQ(ZV_OK, ZVI_AaEntryAlloc(fresh, e, 1, 0));
        }
        // Commit also writes the order map, a nibble per group holding 8 + order, or 7 for a group
        // without one. In the last case group 0 gives 8, group 2 gives 9, groups 3, 4 and 6 give
        // A, B and C, and the other three 7.
        ASSERT_EQ(ZV_OK, ZVI_AaCommit(0, fresh, nullptr));
        EXPECT_EQ(c.gmr, aa_reg(ZVI_AA_REG_GMR)) << c.groups_used;
        EXPECT_EQ(c.gmr >> 31, ZV_U32(ZVI_IsAaEnabled(fresh->registers)));
        ZVI_AaRelease(fresh);
    }
    /* Last case: groups 0, 2, 3, 4, 6 have orders 0-4; 1 and 5 and nibble 7 none. */
    EXPECT_EQ(0x7C7BA978u, aa_reg(ZVI_AA_REG_AGENT_ADDR));
}

TEST_F(AaTest, CommitWritesOnlyEntriesThatAreAllocatedAndConfigured)
{
    ZVI_aa_entry *ready = entry(ZVI_AA_TYPE_CFU_RX);
    ZVI_aa_entry *unconfigured = entry(ZVI_AA_TYPE_CFU_RX);
    const ZVI_aa_entry_config c{3, 0, 0x0000FFFF};
    ASSERT_EQ(ZV_OK, ZVI_AaEntryConfig(a, ready, &c));
    ASSERT_EQ(0, alloc(ready, 1, 0));
    ASSERT_EQ(1, alloc(unconfigured, 1, 0));
    // Each table word pairs two groups with the lower one in the upper half. Group 0's 0x120 thus
    // appears as 0x01200000 in word 0, and group 3's 0x124 in the low half of word 1.
    a->pct[0][7] = 0x120;
    a->pct[3][7] = 0x124;
    // The value 2 is placed at bit 8, 0x200, and joins the default of 2048. Profile 95 is not
    // updated and keeps the bare default.
    ASSERT_EQ(ZV_OK, ZVI_AaSpecificAgentPtlUpdate(7, 2, a));
    ASSERT_EQ(ZV_OK, ZVI_AaCommit(0, a, nullptr));
    EXPECT_EQ(0x0000FFFFu, aa_reg(aa::stl_low(0)));
    EXPECT_EQ(3u, aa_reg(aa::stc(0)));
    EXPECT_EQ(0u, aa_reg(aa::stc(1)));
    EXPECT_EQ(0x01200000u, aa_reg(aa::pct_word(7, 0)));
    EXPECT_EQ(0x00000124u, aa_reg(aa::pct_word(7, 1)));
    EXPECT_EQ(2048u | 0x200u, aa_reg(aa::ptl(7)));
    EXPECT_EQ(2048u, aa_reg(aa::ptl(95)));
    // Profiles run from 0 to 95, so 96 is the first one refused.
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_AaSpecificAgentPtlUpdate(96, 1, a));
}

TEST_F(AaTest, DecommitClearsRulesAndSwitchesOff)
{
    ZVI_aa_entry *e = entry(ZVI_AA_TYPE_CFU_RX);
    const ZVI_aa_entry_config c{3, 0, 1};
    ASSERT_EQ(ZV_OK, ZVI_AaEntryConfig(a, e, &c));
    ASSERT_EQ(0, alloc(e, 1, 0));
    ASSERT_EQ(ZV_OK, ZVI_AaCommit(0, a, nullptr));
    ASSERT_EQ(1, ZVI_IsSaEnabled(0));
    ASSERT_EQ(ZV_OK, ZVI_AaDecommit(reg().chips[0].register_base.window));
    // Decommit clears the whole register, mode field included, whereas initialisation leaves
    // 0x03000000 there.
    EXPECT_EQ(0u, aa_reg(ZVI_AA_REG_GMR));
    EXPECT_EQ(0u, aa_reg(aa::stl_low(0)));
    EXPECT_EQ(0u, aa_reg(aa::stc(0)));
    EXPECT_EQ(0, ZVI_IsSaEnabled(0));
}

TEST_F(AaTest, ProfileEntryPointsKeepTheFirstNonZeroValue)
{
    const ZV_U16 pcs[4] = {0x120, 0x120, 0, 0x120};
    const ZV_U16 other[4] = {0x120, 0x130, 0x140, 0x120};
    const ZV_U16 pcs2[4] = {0x200, 0x200, 0x200, 0x200};
    // Profile 3 takes its entry points from the first table and profile 4 from the second. Later
    // calls pass -1 with a null second table to set one profile alone.
    ASSERT_EQ(ZV_OK, ZVI_AaProfilePcSet(0, a, pcs, pcs2, 3, 4, 2));
    EXPECT_EQ(0x200, a->pct[2][4]);
    /* Group 1 differs from its non-zero value: nothing stored, group 2 included. */
    EXPECT_EQ(sa_status_of(ZV_ERR_SA_PCT_FULL), ZVI_AaProfilePcSet(0, a, other, nullptr, 3, -1, 1));
    // The second call offered 0x140 for group 2, which was still free. It was not stored, because
    // the clash in group 1 (0x130 against 0x120) refuses the call before anything changes.
    EXPECT_EQ(0, a->pct[2][3]);
    EXPECT_EQ(0x120, a->pct[1][3]);
    EXPECT_EQ(sa_status_of(ZV_ERR_SA_PCT_FULL), ZVI_AaProfilePcSet(0, a, nullptr, nullptr, 3, -1, 1));
    EXPECT_EQ(sa_status_of(ZV_ERR_SA_PCT_FULL), ZVI_AaProfilePcSet(0, a, pcs, nullptr, 96, -1, 1));
    /* Before commit only the record changes; after it the row is written at once. */
    EXPECT_EQ(0u, aa_reg(aa::pct_word(3, 0)));
    commit_state();
    // The table is the one stored by the first call, so the record does not change and the visible
    // effect is the register write alone.
    ASSERT_EQ(ZV_OK, ZVI_AaProfilePcSet(0, a, pcs, nullptr, 3, -1, 1));
    EXPECT_EQ(0x01200120u, aa_reg(aa::pct_word(3, 0)));
    EXPECT_EQ(0x00000120u, aa_reg(aa::pct_word(3, 1)));
}

TEST_F(AaTest, InternalSwitchEntryCarriesItsRecord)
{
    ZVI_aa_entry *e = entry(ZVI_AA_TYPE_CFU_RX, 1);
    ASSERT_NE(nullptr, e->intsw_record);
    EXPECT_EQ(1u, e->intsw);
    EXPECT_EQ(0u, e->intsw_record->word[0]);
    ZVI_aa_entry *bad = nullptr;
    // Type 5 is not a valid entry type. The call fails and leaves the output pointer null.
    EXPECT_EQ(sa_status_of(ZV_ERR_ZDRV), ZVI_AaEntryCreate(a, 5, &bad, 0));
    EXPECT_EQ(nullptr, bad);
}

TEST_F(AaTest, RegisterAccessorsReadTheFieldsBack)
{
    // 0xB is binary 1011: enable 1, then group field 3. The following nibble 3 is the mode, and
    // 0xC sets bits 23 and 22.
    aa_poke(ZVI_AA_REG_GMR, 0xB3C00000);
    ZV_U8 enable = 0, groups = 0, mode = 0, f23 = 0, f22 = 0;
    ZVI_AaRegisterGmrGet(a->registers, &enable, &groups, &mode);
    ZVI_AaRegisterGmrWatchdogGet(a->registers, &f23, &f22);
    EXPECT_EQ(1, enable);
    EXPECT_EQ(3, groups);
    EXPECT_EQ(3, mode);
    EXPECT_EQ(1, f23);
    EXPECT_EQ(1, f22);
    aa_poke(ZVI_AA_REG_AGENT_CNT + 4, 0x11223344);
    // Counts are one byte per agent with the lowest agent in the top byte. The word at offset 4
    // covers agents 4-7 as 0x11, 0x22, 0x33 and 0x44, so agent 6 reads 0x33.
    EXPECT_EQ(0x33, ZVI_AaRegisterSerCntsGet(a->registers, 6));
    aa_poke(ZVI_AA_REG_TRS_PRSCL, 0xABCD1234);
    ZV_U16 high = 0, low = 0;
    ZVI_AaRegisterTopcGet(a->registers, &high, &low);
    EXPECT_EQ(0xABCD, high);
    EXPECT_EQ(0x1234, low);
    // In 0x4A5 bit 10 is the mask flag and the low eight bits, 0xA5, are the count.
    aa_poke(aa::ptl(9), 0x4A5);
    ZV_U8 mask = 0, count = 0;
    ZVI_AaRegisterPtlGet(a->registers, 9, &mask, &count);
    EXPECT_EQ(1, mask);
    EXPECT_EQ(0xA5, count);
}

/* The serial arbiter's counter reads are the agent arbiter's registers: an
   agent's count byte, and the engine-group counter word at 0xD04. */
TEST_F(AaTest, SerialArbiterCounterReadsForwardToTheAgentArbiter)
{
    aa_poke(ZVI_AA_REG_AGENT_CNT + 4, 0x11223344);
    aa_poke(0xD04, 0xCAFE0042);
    EXPECT_EQ(0x33, ZVI_SaRegisterSerCntsGet(a->registers, 6));
    EXPECT_EQ(0xCAFE0042u, ZVI_SaRegisterWfCntsGet(a->registers));
}

} // namespace
