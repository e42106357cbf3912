// The BRG and TGU inventories and the grants of ZVI_AllocateTgusBrgs: which
// request gets which TGU and BRG, and the shortages that stop the commit.
#include <gtest/gtest.h>

#include <string>

#include "tgu_fixture.h"

namespace {

using V = std::vector<ZV_U32>;

// Each test follows the same path: file() queues a request and returns its index, inventory()
// builds the free lists, grant() hands out TGUs and BRGs, and request() and list() read the
// outcome back. The lists are a snapshot, so owners and BRG states have to be set before
// inventory() runs. List order is part of what is checked, because units are taken from the end of
// a list.
class Allocation : public TguTest {
protected:
    // Call this before inventory(), which reads the states. With BRGs 8 and 9 out, four pairs
    // remain: 0, 2, 4 and 6.
    void reserve_board_brgs()
    {
        brg()[8].state = ZVI_BRG_STATE_BOARD;
        brg()[9].state = ZVI_BRG_STATE_BOARD;
    }
    ZV_status grant() { return ZVI_AllocateTgusBrgs(0, &tgu()); }
};

TEST_F(Allocation, InitialisedRecordsAreFreeAndTheBoardKeepsNothingHere)
{
    for (ZV_U32 t = 0; t < ZVI_TGU_COUNT; t++) {
        const ZVI_tgu_entry &e = tgu().entry[t];
        // The fields are ORed together so that one comparison with zero catches a bit left set in
        // any of them.
        EXPECT_EQ(0u, e.owner | e.serial_id | e.word1 | e.control | e.spare | e.thread | e.tcr3 | e.reserved[0] |
                          e.reserved[1])
            << t;
    }
    /* The platform lets the driver have BRGs 8 and 9. */
    for (ZV_U32 i = 0; i < ZVI_BRG_COUNT; i++)
        EXPECT_EQ(ZVI_BRG_STATE_FREE, brg()[i].state) << i;
    EXPECT_EQ(16u, ZVI_HwTguCount());
}

TEST_F(Allocation, BrgInventorySortsFreeGeneratorsIntoPairsAndSingles)
{
    // A pair is listed by its even BRG. In the third case BRG 1 is in use, which leaves 0 as a
    // single, and BRG 4 is in use, which leaves 5; pairs 2, 6 and 8 stay whole. Any nonzero state
    // counts as taken, whether 1, 4, 7 or 16.
    struct Case {
        const char *name;
        std::vector<std::pair<ZV_U32, ZV_U32>> states; /* (brg, state) */
        V pairs, singles;
    } cases[] = {
        {"all free", {}, {0, 2, 4, 6, 8}, {}},
        {"board keeps 8 and 9", {{8, 16}, {9, 16}}, {0, 2, 4, 6}, {}},
        {"one of a pair in use", {{1, 1}, {4, 4}}, {2, 6, 8}, {0, 5}},
        {"both of a pair taken", {{2, 1}, {3, 16}, {9, 7}}, {0, 4, 6}, {8}},
    };
    for (const Case &c : cases) {
        // The cases share one BRG record, so the states of the case before have to go first.
        for (ZV_U32 i = 0; i < ZVI_BRG_COUNT; i++)
            brg()[i].state = 0;
        for (auto [i, s] : c.states)
            brg()[i].state = s;
        tgu().list[0].count = 5; /* stale counts of the lists this clears */
        tgu().list[1].count = 5;
        ASSERT_EQ(ZV_OK, ZVI_BrgInventory(0, &tgu()));
        EXPECT_EQ(c.pairs, list(ZVI_TGU_LIST_BRG_PAIRS)) << c.name;
        EXPECT_EQ(c.singles, list(ZVI_TGU_LIST_SINGLE_BRGS)) << c.name;
        EXPECT_EQ(0u, tgu().list[0].count + tgu().list[1].count) << c.name;
    }
}

TEST_F(Allocation, TguInventoryListsUnownedTgusInIndexOrder)
{
    // Any nonzero owner keeps a TGU off the free list; the values 7 and 40 themselves do not
    // matter.
    tgu().entry[3].owner = 7;
    tgu().entry[12].owner = 40;
    // Lists 5 to 8 get a false count of 3 so that the zeroes checked below can only come from the
    // inventory.
    for (ZV_U32 l = 5; l < 9; l++)
        tgu().list[l].count = 3;
    ASSERT_EQ(ZV_OK, ZVI_HwTguInventory(nullptr, &tgu()));
    EXPECT_EQ((V{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15}), list(ZVI_TGU_LIST_FREE_TGUS));
    for (ZV_U32 l = 5; l < 9; l++)
        EXPECT_EQ(0u, tgu().list[l].count) << l;
}

TEST_F(Allocation, FixedTguKeepsItsUnitAndTheNextRequestTakesTheHighestLeft)
{
    inventory();
    // Kind 3 names the TGU it wants, here 0; the kind 4 request takes whatever is at the end of
    // the list.
    const ZV_U32 fixed = file(3, 0);
    const ZV_U32 plain = file(4);
    ASSERT_EQ(ZV_OK, grant());
    EXPECT_EQ(1, request(fixed).granted);
    EXPECT_EQ(0, request(fixed).tgu);
    /* TGU 0 left the list by having the last member take its place. */
    EXPECT_EQ(1, request(plain).granted);
    EXPECT_EQ(14, request(plain).tgu);
    // The list starts as 0 to 15. Granting TGU 0 moves 15 into its place, so 14 is now last;
    // granting 14 then just shortens the list, which leaves 15, 1, 2 and so on up to 13.
    EXPECT_EQ((V{15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), list(ZVI_TGU_LIST_FREE_TGUS));
}

TEST_F(Allocation, PairRequestsTakeTheHighestPairsAndTheRestAreSplit)
{
    reserve_board_brgs();
    inventory();
    // Requests of one kind are served from the last filed to the first, so the second one gets
    // pair 6/7 and TGU 15, and the first gets pair 4/5 and TGU 14.
    const ZV_U32 first = file(0), second = file(0);
    ASSERT_EQ(ZV_OK, grant());
    EXPECT_EQ(6, request(second).brg);
    EXPECT_EQ(7, request(second).brg2);
    EXPECT_EQ(15, request(second).tgu);
    EXPECT_EQ(4, request(first).brg);
    EXPECT_EQ(5, request(first).brg2);
    EXPECT_EQ(14, request(first).tgu);
    // The pairs left over, 0 and 2, are split from the end of the pair list, so 2 and 3 come
    // before 0 and 1.
    EXPECT_EQ((V{2, 3, 0, 1}), list(ZVI_TGU_LIST_SINGLE_BRGS));
    EXPECT_TRUE(list(ZVI_TGU_LIST_BRG_PAIRS).empty());
}

TEST_F(Allocation, TwinRequestGoesBeforeSingleOnesAndTakesTwoTgus)
{
    inventory();
    const ZV_U32 twin = file(2), single = file(1);
    ASSERT_EQ(ZV_OK, grant());
    EXPECT_EQ(15, request(twin).tgu);
    EXPECT_EQ(14, request(twin).tgu2);
    EXPECT_EQ(13, request(single).tgu);
    /* Pairs 8, 6, 4, 2, 0 split into 8 9 6 7 4 5 2 3 0 1; singles go from the end. */
    EXPECT_EQ(1, request(twin).brg);
    EXPECT_EQ(0, request(single).brg);
    // The bitwise AND is 1 only when both requests are marked granted.
    EXPECT_EQ(1, request(twin).granted & request(single).granted);
}

TEST_F(Allocation, KindsFourToEightAreServedInKindOrderBeforeTwinsAndSingles)
{
    inventory();
    // The requests are filed out of kind order on purpose. TGUs go out from 15 downwards, so the
    // number each request receives tells its place in the serving order: 4, 5, 7, 8, then the twin
    // with two TGUs, then the single.
    const ZV_U32 single = file(1), k8 = file(8), k5 = file(5), k4 = file(4), twin = file(2), k7 = file(7);
    ASSERT_EQ(ZV_OK, grant());
    EXPECT_EQ(15, request(k4).tgu);
    EXPECT_EQ(14, request(k5).tgu);
    EXPECT_EQ(13, request(k7).tgu);
    EXPECT_EQ(12, request(k8).tgu);
    EXPECT_EQ(11, request(twin).tgu);
    EXPECT_EQ(10, request(twin).tgu2);
    EXPECT_EQ(9, request(single).tgu);
}

TEST_F(Allocation, SeventeenTgusNeededFailsBeforeAnythingIsGranted)
{
    inventory();
    // Fifteen requests for one TGU and a twin for two make 17, one more than the 16 on the free
    // list.
    for (int i = 0; i < 15; i++)
        file(4);
    file(2);
    EXPECT_EQ(tgu_status_of(ZV_ERR_TGU_UNAVAILABLE), grant());
    // The total is compared with the supply before the first grant, so a failure leaves every
    // request ungranted and the free list whole.
    for (ZV_U32 r = 0; r < 16; r++)
        EXPECT_EQ(0, request(r).granted) << r;
    EXPECT_EQ(16u, list(ZVI_TGU_LIST_FREE_TGUS).size());
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("ZVI_AllocateTgusBrgs", raised()[0].function);
    EXPECT_EQ("../../sources/hardware/zelvane3/zvi_hw_tgu_reg", raised()[0].file);
}

TEST_F(Allocation, ShortagesOfBrgsAndFixedTgus)
{
    // The first two cases fail on the BRG total, before any grant. The last two pass the totals
    // and fail while serving, so one request stays granted. In "no pair" the free BRGs are 1, 3,
    // 5, 7 and 9: five cover the two a pair needs, but no two of them are partners.
    struct Case {
        const char *name;
        std::vector<std::pair<ZV_U32, ZV_U32>> brg_states;
        std::vector<ZV_U32> owned_tgus;
        std::vector<std::pair<ZV_U32, ZV_U32>> requests; /* (kind, fixed TGU) */
        ZV_U32 code;
        ZV_U32 granted; /* requests granted when it fails */
    } cases[] = {
        /* Three BRGs left (a pair and a single); two pairs asked for. */
        {"brgs short",
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {7, 1}},
         {},
         {{0, 0}, {0, 0}},
         ZV_ERR_ALLOCATION_INSUFFICIENT_BRGS,
         0},
        {"single brg short", {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}},
         {}, {{1, 0}}, ZV_ERR_ALLOCATION_INSUFFICIENT_BRGS, 0},
        /* Five single BRGs, no pair: enough BRGs in number, but no pair. */
        {"no pair", {{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}}, {}, {{3, 5}, {0, 0}}, ZV_ERR_BRG_UNAVAILABLE, 1},
        /* TGU 4 belongs to a module already: a fixed request for it fails
           after the fixed request for TGU 6 was served. */
        {"fixed tgu taken", {}, {4}, {{3, 4}, {3, 6}}, ZV_ERR_ALLOCATING_FIXED_TGU, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run on the same records, so BRG states, TGU owners and the request count are
        // reset for each one.
        for (ZV_U32 i = 0; i < ZVI_BRG_COUNT; i++)
            brg()[i].state = 0;
        for (auto [i, s] : c.brg_states)
            brg()[i].state = s;
        for (ZV_U32 t = 0; t < ZVI_TGU_COUNT; t++)
            tgu().entry[t].owner = 0;
        for (ZV_U32 t : c.owned_tgus)
            tgu().entry[t].owner = 9;
        tgu().request_count = 0;
        for (auto [kind, fixed] : c.requests)
            file(kind, fixed);
        // This has to follow the setting of states and owners, or the grant would work from the
        // lists of the case before.
        inventory();
        // Errors of earlier cases are dropped here, so the single error expected below belongs to
        // this grant.
        raised().clear();
        EXPECT_EQ(tgu_status_of(c.code), grant());
        ZV_U32 granted = 0;
        for (ZV_U32 r = 0; r < tgu().request_count; r++)
            granted += request(r).granted;
        EXPECT_EQ(c.granted, granted);
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ(c.code, raised()[0].code);
    }
}

TEST_F(Allocation, FixedRequestAlreadyGrantedNeedsNoFreeUnit)
{
    // An owned TGU 4 is not on the free list, and a fresh fixed request for it would fail with
    // ZV_ERR_ALLOCATING_FIXED_TGU.
    tgu().entry[4].owner = 7;
    inventory();
    const ZV_U32 r = file(3, 4);
    // Marking the request granted by hand makes the grant pass over it; the 15 free TGUs stay on
    // the list.
    request(r).granted = 1;
    EXPECT_EQ(ZV_OK, grant());
    EXPECT_EQ(15u, list(ZVI_TGU_LIST_FREE_TGUS).size());
}

TEST_F(Allocation, UnknownKindIsRefused)
{
    inventory();
    file(4);
    // Kind 9 fails the whole call, and the valid kind 4 request filed before it stays ungranted
    // too.
    file(9);
    EXPECT_EQ(tgu_status_of(ZV_ERR_ZDRV), grant());
    EXPECT_EQ(0, request(0).granted);
}

TEST_F(Allocation, MoreRequestsThanTheTableHoldsAreRefused)
{
    inventory();
    // The count is one above the table's capacity and no records are filed to match it, so the
    // refusal rests on the count alone.
    tgu().request_count = ZVI_TGU_REQUESTS + 1;
    EXPECT_EQ(tgu_status_of(ZV_ERR_ZDRV), grant());
}

TEST_F(Allocation, NoRequestIsFine)
{
    inventory();
    EXPECT_EQ(ZV_OK, grant());
}

/* ---- BRG commit and constants ------------------------------------------------ */

TEST_F(Allocation, BrgCommitWritesOnlyGeneratorsInUse)
{
    // States 0 (free) and 16 (kept by the board) must not be written. That leaves BRGs 1, 2, 5 and
    // 9, whose states are 1, 4, 7 and 2.
    const ZV_U32 states[ZVI_BRG_COUNT] = {0, 1, 4, 16, 0, 7, 0, 0, 16, 2};
    for (ZV_U32 i = 0; i < ZVI_BRG_COUNT; i++) {
        brg()[i].state = states[i];
        // The divisor carries the BRG's own index, so a value landing in the wrong register shows:
        // BRG 5 must write 0x80000105 at byte offset 20.
        brg()[i].divisor = 0x80000000u | (0x100 + i);
    }
    ASSERT_EQ(ZV_OK, ZVI_BrgCommit(0));
    std::vector<ZV_U32> written;
    for (const zsim::Access &a : chip.writes())
        if (a.bus == zsim::REGISTERS && a.offset >= kBrgBlock && a.offset < kBrgBlock + 40) {
            written.push_back((a.offset - kBrgBlock) / 4);
            EXPECT_EQ(0x80000100u + (a.offset - kBrgBlock) / 4, a.value);
        }
    EXPECT_EQ((V{1, 2, 5, 9}), written);
}

TEST_F(Allocation, BrgCommitWithoutRecordFails)
{
    // With the record released, both the commit and the inventory answer ZV_ERR_DEVICE, and no
    // register is touched.
    ZVI_BrgRelease(0);
    EXPECT_EQ(tgu_status_of(ZV_ERR_DEVICE), ZVI_BrgCommit(0));
    EXPECT_EQ(tgu_status_of(ZV_ERR_DEVICE), ZVI_BrgInventory(0, &tgu()));
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(Allocation, BrgArithmeticOfThisChip)
{
    EXPECT_EQ(1u, ZVI_HwBrgDivisorFactorGet());
    EXPECT_EQ(1u, ZVI_HwBrgSysClockDivisorFactorGet());
    EXPECT_EQ(0u, ZVI_HwBrgDivisorDecrement());
    /* 65,535 cycles of the registry's system clock, in microseconds. */
    const ZV_U32 clock = ZVI_RegistrySystemClock();
    // This stops the test before the division below can divide by zero.
    ASSERT_NE(0u, clock);
    // The product, 65,535,000,000, does not fit in 32 bits, hence the 64-bit constants. The
    // division rounds down: a 100 MHz clock would give 655.
    EXPECT_EQ(static_cast<ZV_U32>(65535ull * 1000000ull / clock), ZVI_BrgMaxPeriod());
}

} // namespace
