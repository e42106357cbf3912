// The ledger of names: counts per (named, holder) pair, the questions a delete
// asks, a holder's delete dropping what it kept, retargets, and a drop of a
// name nobody recorded (a bookkeeping fault, raised, nothing changed).
#define ZVI_SOURCE "../tests/registry/test_names"
#include <tuple>
#include <vector>

#include "core/zvi_names.h"
#include "driver_fixture.h"

namespace {

namespace names = zvi::names;
using names::Object;

// The fixture's objects are plain kind and index pairs. The ledger takes them without a real port
// or flow behind them, so each test can name what it likes.
class Names : public DriverTest {
protected:
    // The driver is initialised after the base SetUp. A failed ASSERT here makes the test
    // framework skip the test body, so no test runs on a driver that did not come up.
    void SetUp() override
    {
        DriverTest::SetUp();
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
    }

    // Flattens the ledger of a chip into (named kind, named index, holder kind, holder index,
    // count) tuples in for_each order. A test can then compare the whole ledger at once, and an
    // empty vector means that no pair is left.
    static std::vector<std::tuple<ZV_U32, ZV_U32, ZV_U32, ZV_U32, ZV_U32>> pairs(ZV_U32 chip = 0)
    {
        std::vector<std::tuple<ZV_U32, ZV_U32, ZV_U32, ZV_U32, ZV_U32>> out;
        names::for_each(chip, [&](Object n, Object h, ZV_U32 c) { out.emplace_back(n.kind, n.index, h.kind, h.index, c); });
        return out;
    }

    const Object port{ZVI_HANDLE_IW_PORT, 7};
    const Object flow_a{ZVI_HANDLE_IW_FLOW, 1};
    const Object flow_b{ZVI_HANDLE_IW_FLOW, 2};
    const Object agg{ZVI_HANDLE_IW_FLOW_AGG, 3};
};

TEST_F(Names, TakesAreCountedPerPairAndDropsUndoThemOneByOne)
{
    EXPECT_FALSE(names::held(0, port));
    // Two takes by flow_a make one pair with count 2, and agg adds a second pair with count 1. So
    // count(port, flow_a) is 2 while total(port) is 2 + 1 = 3.
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, flow_a));
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, flow_a));
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, agg));
    EXPECT_TRUE(names::held(0, port));
    EXPECT_EQ(2u, names::count(0, port, flow_a));
    EXPECT_EQ(3u, names::total(0, port));
    EXPECT_TRUE(names::held_by(0, port, ZVI_HANDLE_IW_FLOW));
    EXPECT_TRUE(names::held_by(0, port, ZVI_HANDLE_IW_FLOW_AGG));
    EXPECT_FALSE(names::held_by(0, port, ZVI_HANDLE_IW_SYSTEM));
    ASSERT_TRUE(names::a_holder(0, port).has_value());
    EXPECT_EQ(flow_a, *names::a_holder(0, port)); /* lowest kind first */

    // The first drop leaves count 1, the second ends the pair. flow_a's kind then no longer holds
    // port, yet port stays held through agg until the last drop.
    names::drop(0, port, flow_a);
    EXPECT_EQ(1u, names::count(0, port, flow_a));
    names::drop(0, port, flow_a);
    EXPECT_FALSE(names::held_by(0, port, ZVI_HANDLE_IW_FLOW));
    EXPECT_TRUE(names::held(0, port));
    names::drop(0, port, agg);
    EXPECT_FALSE(names::held(0, port));
    // A pair whose count reaches zero must leave the ledger, or for_each would still list it here
    // with count 0.
    EXPECT_TRUE(pairs().empty());
    EXPECT_TRUE(raised().empty());
}

TEST_F(Names, AHoldersDeleteDropsEveryNameItKeptAndNoOneElses)
{
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, flow_a));
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, agg, flow_a));
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, agg, flow_a));
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, agg, flow_b));
    // The result is the sum of the counts and not the number of pairs: 1 on port plus 2 on agg
    // gives 3. flow_b's name on agg is left alone.
    EXPECT_EQ(3u, names::drop_all(0, flow_a));
    EXPECT_FALSE(names::held(0, port));
    EXPECT_EQ(1u, names::total(0, agg));
    EXPECT_EQ(1u, names::count(0, agg, flow_b));
    EXPECT_EQ(0u, names::drop_all(0, flow_a));
    using P = std::tuple<ZV_U32, ZV_U32, ZV_U32, ZV_U32, ZV_U32>;
    // Reads as agg (index 3) named once by flow_b (index 2). The outer parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<P>{P{ZVI_HANDLE_IW_FLOW_AGG, 3, ZVI_HANDLE_IW_FLOW, 2, 1}}), pairs());
}

TEST_F(Names, AMoveRetargetsOneNameAndAMoveOfANameNotKeptChangesNothing)
{
    const Object other{ZVI_HANDLE_IW_PORT, 8};
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, flow_a));
    ASSERT_EQ(ZV_OK, names::move(ZVI_SITE, 0, port, other, flow_a));
    EXPECT_FALSE(names::held(0, port));
    EXPECT_EQ(1u, names::count(0, other, flow_a));
    // Moving a name onto the object it already names must leave the count at 1, neither doubled by
    // the take nor lost by the drop.
    ASSERT_EQ(ZV_OK, names::move(ZVI_SITE, 0, other, other, flow_a));
    EXPECT_EQ(1u, names::count(0, other, flow_a));
    EXPECT_TRUE(raised().empty());

    // flow_b never named port, so there is nothing to move. The total on other stays at flow_a's
    // 1, which shows that the failed move leaves no new name behind.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), names::move(ZVI_SITE, 0, port, other, flow_b));
    EXPECT_EQ(1u, names::total(0, other));
    EXPECT_EQ(1u, raised().count(ZV_ERR_ZDRV));
}

TEST_F(Names, ADropOfANameNobodyRecordedIsRaisedAndChangesNothing)
{
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, flow_a));
    // Each miss differs from the recorded pair in one half: the first has the wrong holder, the
    // second the wrong named object. The fault is read from raised(), one entry per drop.
    names::drop(0, port, flow_b);
    names::drop(0, agg, flow_a);
    EXPECT_EQ(2u, raised().count(ZV_ERR_ZDRV));
    EXPECT_EQ(1u, names::count(0, port, flow_a));
}

TEST_F(Names, KindsWithoutHandlesAndHandleClassesAreApartAndSubtypesAreNotPartOfAName)
{
    const Object map = names::of(names::kind_dscp_map, 3);
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, map, flow_a));
    EXPECT_FALSE(names::held(0, agg)); /* same index, other kind */
    // The two handles differ only in subtype, 5 and 9. Both must give one Object, or a name taken
    // through one handle would be missed when asked through the other.
    EXPECT_EQ(names::of_handle(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 5, 0, 3)),
              names::of_handle(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 9, 0, 3)));
    EXPECT_EQ(agg, names::of_handle(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 5, 0, 3)));
}

/* The classes whose subtype does choose the table: the two aggregation
   classes are one index space, interworking systems are named in their
   family's pool, interworking objects and multicast members by subtype. */
TEST_F(Names, AHandleIsNamedInTheTableItsIndexIsIn)
{
    EXPECT_EQ(agg, names::of_handle(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG_2, 27, 0, 3)));
    // Class and chip are fixed here, so a difference between two results can come only from the
    // type or the index.
    const auto system = [](ZV_U32 type, ZV_U32 index) {
        return names::of_handle(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, type, 1, index));
    };
    EXPECT_EQ(system(1, 0), system(2, 0)); /* bridging types 1 and 2: one pool */
    EXPECT_EQ(system(4, 2), system(17, 2)); /* the switching types: one pool */
    // Index 0 is used on both sides of these three checks, so only the family of the type can tell
    // the systems apart.
    EXPECT_NE(system(0, 0), system(1, 0)); /* a routing and a bridging system of index 0 */
    EXPECT_NE(system(0, 0), system(8, 0));
    EXPECT_NE(system(3, 0), system(4, 0));
    EXPECT_EQ(names::of(names::kind_lpm_table, 4), names::of_handle(zvi::handle_make(ZVI_HANDLE_IW_OBJECT, 2, 0, 4)));
    EXPECT_NE(names::of_handle(zvi::handle_make(ZVI_HANDLE_IW_OBJECT, 10, 0, 4)),
              names::of_handle(zvi::handle_make(ZVI_HANDLE_IW_OBJECT, 11, 0, 4)));
    // The subtype is folded in above the 18 index bits: subtype 1 and index 2 give 0x40000 + 2 =
    // 0x40002.
    EXPECT_EQ((Object{ZVI_HANDLE_MC_MEMBER, 0x40002u}), names::of_handle(zvi::handle_make(ZVI_HANDLE_MC_MEMBER, 1, 0, 2)));
}

TEST_F(Names, WhatAHolderKeepsOfAKindIsFoundByTheHolder)
{
    const Object other{ZVI_HANDLE_IW_PORT, 9};
    EXPECT_FALSE(names::kept(0, flow_a, ZVI_HANDLE_IW_PORT).has_value());
    // Index 9 is taken before index 7, so the answer port (7) below shows that the lowest index
    // wins and not the first take.
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, other, flow_a));
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, flow_a));
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, agg, flow_a));
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, agg, flow_b));
    EXPECT_EQ(port, names::kept(0, flow_a, ZVI_HANDLE_IW_PORT)); /* the lowest index */
    EXPECT_EQ(agg, names::kept(0, flow_b, ZVI_HANDLE_IW_FLOW_AGG));
    EXPECT_FALSE(names::kept(0, flow_b, ZVI_HANDLE_IW_PORT).has_value());
    // agg is named by both flows but holds nothing itself, so a search with agg as the holder
    // finds nothing.
    EXPECT_FALSE(names::kept(0, agg, ZVI_HANDLE_IW_FLOW_AGG).has_value());
}

/* A retarget takes the new name first, drops the old one only once the
   work is kept, and gives the new one back when it is not. */
TEST_F(Names, ARetargetKeptMovesTheNameAndOneAbandonedChangesNothing)
{
    const Object other{ZVI_HANDLE_IW_PORT, 8};
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, flow_a));
    {
        // The inner scope matters: r is destroyed without keep(), and that gives the new name
        // back. Until then both objects count as named, so neither looks free while the work is
        // undecided.
        names::Retarget r(0, flow_a, port, other);
        ASSERT_EQ(ZV_OK, r.take(ZVI_SITE));
        EXPECT_EQ(1u, names::count(0, port, flow_a));
        EXPECT_EQ(1u, names::count(0, other, flow_a));
    } /* refused: abandoned */
    EXPECT_EQ(1u, names::count(0, port, flow_a));
    EXPECT_FALSE(names::held(0, other));
    {
        names::Retarget r(0, flow_a, port, other);
        ASSERT_EQ(ZV_OK, r.take(ZVI_SITE));
        r.keep();
    }
    EXPECT_FALSE(names::held(0, port));
    EXPECT_EQ(1u, names::count(0, other, flow_a));
    {
        names::Retarget same(0, flow_a, other, other); /* the same object: nothing moves */
        ASSERT_EQ(ZV_OK, same.take(ZVI_SITE));
        same.keep();
        // Here there is an old name and no new one, so take() changes no count and the name goes
        // at keep(). cleared is destroyed before same, whose end must then touch nothing, since a
        // drop of the missing name would be raised.
        names::Retarget cleared(0, flow_a, other, std::nullopt); /* a field emptied */
        ASSERT_EQ(ZV_OK, cleared.take(ZVI_SITE));
        EXPECT_EQ(1u, names::count(0, other, flow_a));
        cleared.keep();
    }
    EXPECT_TRUE(pairs().empty());
    {
        names::Retarget filled(0, flow_b, std::nullopt, agg); /* a field set */
        ASSERT_EQ(ZV_OK, filled.take(ZVI_SITE));
        filled.keep();
    }
    EXPECT_EQ(1u, names::count(0, agg, flow_b));
    EXPECT_TRUE(raised().empty());
}

/* A back-link is listed but never holds; the named object's delete clears
   each holder's field and the back-link goes; a holder's delete drops its
   back-links with its other names. */
TEST_F(Names, ABackLinkDoesNotHoldAndTheNamedObjectsDeleteClearsIt)
{
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, names::back_link(agg)));
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, names::back_link(flow_b)));
    EXPECT_FALSE(names::held(0, port));
    EXPECT_FALSE(names::a_holder(0, port).has_value());
    EXPECT_FALSE(names::held_by(0, port, ZVI_HANDLE_IW_FLOW_AGG));
    // total and for_each count back-links, while held, held_by and a_holder pass over them. That
    // is why port has a total of 2 here and still is not held.
    EXPECT_EQ(2u, names::total(0, port));
    EXPECT_EQ(2u, pairs().size());
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, flow_a));
    EXPECT_EQ(flow_a, names::a_holder(0, port)) << "a holding name is seen before the back-links";

    std::vector<Object> cleared;
    // The walk removes each back-link it reports, taking the total from 3 to 1. The callback gets
    // the plain holder, equal to flow_b and agg without the back-link mark, and flow_b comes first
    // although agg was taken first.
    names::for_each_back_link(0, port, [&](Object holder) { cleared.push_back(holder); });
    EXPECT_EQ((std::vector<Object>{flow_b, agg}), cleared);
    EXPECT_EQ(1u, names::total(0, port)) << "the holding name stays";
    names::drop(0, port, flow_a);

    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, names::back_link(agg)));
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, flow_a, agg));
    // agg keeps one back-link on port and one ordinary name on flow_a, and both are counted in the
    // 2.
    EXPECT_EQ(2u, names::drop_all(0, agg));
    EXPECT_TRUE(pairs().empty());
    EXPECT_TRUE(raised().empty());
}

TEST_F(Names, TheReleaseAndTheNextSystemInitStartWithAnEmptyLedger)
{
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, flow_a));
    names::clear(0);
    EXPECT_FALSE(names::held(0, port));
    // The name is taken again after clear() so that the release and the new init have something to
    // remove.
    ASSERT_EQ(ZV_OK, names::take(ZVI_SITE, 0, port, flow_a));
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_FALSE(names::held(0, port));
    EXPECT_TRUE(pairs().empty());
}

} // namespace
