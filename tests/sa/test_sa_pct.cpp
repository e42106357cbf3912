// Program-counter profiles: entry-point lookup across engine groups, profile
// choice and sharing, pairs, the full table, the token-thread masks and the
// agent arbiter's copy of the table.
#define ZVI_SOURCE "../tests/sa/test_sa_pct"
#include <gtest/gtest.h>

#include <vector>

#include "hardware/zelvane3/zvi_hw_aa.h"
#include "sa_fixture.h"

namespace aa = zvi::aa;

namespace {

// Each test starts from a freshly initialized SA registry for chip 0. Tests shape the engine
// groups' tables with firmware() and groups(), call the lookup or an install, then check both the
// returned values and the registry behind r. Tests that initialize again inside their body fetch r
// again from sa() before reading it.
class SaPct : public SaTest {
protected:
    void SetUp() override
    {
        SaTest::SetUp();
        ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
        r = sa();
        // Drops whatever setup raised, so a test sees only its own errors.
        raised().clear();
    }

    // Address the tests expect for an id in an unchanged table, the same in every group: pc(10) is
    // 0x114, pc(101) is 0x1CA. It is never 0 for the ids used here, so 0 can stand for a missing
    // entry point.
    static ZV_U16 pc(ZV_U32 id) { return ZV_U16(0x100 + 2 * id); }

    /* The standard table with some ids changed. */
    static std::vector<ZV_U16> table_with(std::vector<std::pair<ZV_U32, ZV_U16>> changes, ZV_U32 size = kIds)
    {
        std::vector<ZV_U16> t = standard_table();
        // Resizing comes before the changes: a smaller size drops the last ids, a larger one adds
        // zeros. Each changed id must be below size, since t[id] is not range-checked.
        t.resize(size);
        for (auto [id, value] : changes)
            t[id] = value;
        return t;
    }

    // Result of one lookup, with one element per engine group in e, e2 and m.
    struct Found {
        ZV_status status;
        std::vector<ZV_U16> e, e2, m;
    };
    Found find(ZV_U32 id, ZV_U32 id2, ZV_U32 mode)
    {
        // The 7s mark addresses the call never wrote, which differs from a written 0. The masks
        // start at 0, so for them an untouched group and a refused one look alike.
        ZV_U16 e[4] = {7, 7, 7, 7}, e2[4] = {7, 7, 7, 7}, m[4] = {};
        const ZV_status s = ZVI_SaPctFind(0, id, id2, mode, e, e2, m);
        return {s, {e, e + 4}, {e2, e2 + 4}, {m, m + 4}};
    }

    // Installs a single entry point (mode 1, no second id). Callers that don't need the profile
    // number leave p out and a local takes it.
    ZV_status install1(ZV_U32 id, ZV_U32 serial, ZV_U32 *p = nullptr)
    {
        ZV_U32 dummy = 0;
        return ZVI_SaPctInstall(0, id, 0, 1, ZV_U8(serial), p ? p : &dummy, nullptr, nullptr);
    }

    /* Serials that are neither TDI nor the commit serial. */
    static std::vector<ZV_U32> plain_serials()
    {
        std::vector<ZV_U32> s;
        for (ZV_U32 i = 0; i < ZVI_SA_SERIALS; i++)
            if ((i < ZVI_SERIAL_TDI_FIRST || i > ZVI_SERIAL_TDI_LAST) && i != ZVI_SERIAL_COMMIT)
                s.push_back(i);
        return s;
    }

    /* Takes profiles 0 to n - 1 with single installs of the first n plain serials
       (at most 96: serials 129-136 stay free). */
    void fill(ZV_U32 n)
    {
        // Every install uses id 20, so the check that profile i comes back also shows that equal
        // entry points are not shared and that the lowest free profile is taken. A failed ASSERT
        // here leaves only fill(), not the calling test.
        const std::vector<ZV_U32> serials = plain_serials();
        for (ZV_U32 i = 0; i < n; i++) {
            ZV_U32 p = 0;
            ASSERT_EQ(ZV_OK, install1(20, serials[i], &p));
            ASSERT_EQ(i, p);
        }
    }

    ZVI_sa_registry *r = nullptr;
};

/* ---- lookup ------------------------------------------------------------------------- */

TEST_F(SaPct, FindGivesOneAddressAndTheGroupsThatHaveIt)
{
    Found all = find(10, 0, 1);
    EXPECT_EQ(ZV_OK, all.status);
    EXPECT_EQ(std::vector<ZV_U16>(4, pc(10)), all.e);
    EXPECT_EQ(std::vector<ZV_U16>(4, 0xFFFF), all.m);
    EXPECT_EQ(std::vector<ZV_U16>(4, 7), all.e2); /* mode 1 leaves e2 alone */

    /* Group 1's firmware lacks the entry point (0); group 3 has no firmware. */
    firmware(1, table_with({{10, 0}}));
    firmware(3, {});
    Found partial = find(10, 0, 1);
    EXPECT_EQ(ZV_OK, partial.status);
    // Group 1 was asked and answered 0; group 3 was never written and keeps its 7. Both end with
    // an empty mask.
    EXPECT_EQ(std::vector<ZV_U16>({pc(10), 0, pc(10), 7}), partial.e);
    EXPECT_EQ(std::vector<ZV_U16>({0xFFFF, 0, 0xFFFF, 0}), partial.m);
}

TEST_F(SaPct, FindRefusesDisagreementAndAbsence)
{
    firmware(2, table_with({{10, 0x124}}));
    firmware(0, table_with({{10, 0x120}}));
    firmware(1, table_with({{10, 0x120}}));
    firmware(3, table_with({{10, 0x120}}));
    // Groups 0, 1 and 3 agree on 0x120 and only group 2 has 0x124; one differing group is enough
    // to refuse the lookup.
    EXPECT_EQ(sa_status_of(ZV_ERR_DPS_IMAGES_INCOMPATIBLE_ACROSS_ZELHIVES), find(10, 0, 1).status);
    /* The same disagreement on the second id of a pair. */
    firmware(2, table_with({{11, 0x130}}));
    // The new table for group 2 puts its id 10 back to normal. Id 12 is 0x118 everywhere, but id
    // 11 is 0x130 in group 2 and 0x116 elsewhere, so the error can only come from the second id.
    EXPECT_EQ(sa_status_of(ZV_ERR_DPS_IMAGES_INCOMPATIBLE_ACROSS_ZELHIVES), find(12, 11, 2).status);

    EXPECT_EQ(sa_status_of(ZV_ERR_DPS_FEATURE_UNAVAILABLE), find(kIds, 0, 1).status); /* beyond every table */
    for (ZV_U32 g = 0; g < 4; g++)
        firmware(g, table_with({{40, 0}}));
    EXPECT_EQ(sa_status_of(ZV_ERR_DPS_FEATURE_UNAVAILABLE), find(40, 0, 1).status); /* 0 everywhere */
    // Id 41 exists in every group, yet the pair fails because id 40 is 0 in all of them.
    EXPECT_EQ(sa_status_of(ZV_ERR_DPS_FEATURE_UNAVAILABLE), find(41, 40, 2).status);
    groups(0);
    EXPECT_EQ(sa_status_of(ZV_ERR_DPS_FEATURE_UNAVAILABLE), find(10, 0, 1).status);
}

TEST_F(SaPct, PairSkipsGroupsWithoutTheSecondId)
{
    firmware(1, table_with({}, 60)); /* ids 0-59 only */
    Found f = find(50, 70, 2);
    EXPECT_EQ(ZV_OK, f.status);
    // Group 1 does have id 50, but without id 70 it is skipped whole: even its first address stays
    // 7.
    EXPECT_EQ(std::vector<ZV_U16>({pc(50), 7, pc(50), pc(50)}), f.e);
    EXPECT_EQ(std::vector<ZV_U16>({pc(70), 7, pc(70), pc(70)}), f.e2);
    EXPECT_EQ(std::vector<ZV_U16>({0xFFFF, 0, 0xFFFF, 0xFFFF}), f.m);
    /* Only the chip's engine groups are asked. */
    groups(2);
    // Group 1's short table still covers id 10, so only the group count clears the last two masks.
    EXPECT_EQ(std::vector<ZV_U16>({0xFFFF, 0xFFFF, 0, 0}), find(10, 0, 1).m);
}

/* ---- installs ------------------------------------------------------------------------- */

TEST_F(SaPct, PlainSerialsNeverShareTdiSerialsDo)
{
    ZV_U32 p = 0, p2 = 0;
    /* Two Ethernet ports with the same entry points: a pair each. */
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 100, 101, 2, 8, &p, &p2, nullptr));
    EXPECT_EQ(0u, p);
    EXPECT_EQ(1u, p2);
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 100, 101, 2, 10, &p, &p2, nullptr));
    EXPECT_EQ(2u, p);
    EXPECT_EQ(3u, p2);
    // A pair on serial s also maps s + 1: serials 8 and 9 get profiles 0 and 1, serials 10 and 11
    // get 2 and 3.
    EXPECT_EQ(std::vector<ZV_U32>({0, 1, 2, 3}), std::vector<ZV_U32>(r->serial_profile + 8, r->serial_profile + 12));
    EXPECT_EQ(11, r->profile[3].serial);
    EXPECT_EQ(pc(101), r->profile[3].entry_point[2]);

    /* Two TDI ports with the same entry points share one pair. */
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 12, 13, 2, 44, &p, &p2, nullptr));
    EXPECT_EQ(4u, p);
    EXPECT_EQ(5u, p2);
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 12, 13, 2, 46, &p, &p2, nullptr));
    EXPECT_EQ(4u, p);
    EXPECT_EQ(5u, p2);
    // 255 means no profile in the map. The sharing port's serials 46 and 47 stay unmapped, and
    // profile 4 remains recorded under serial 44, which took it first.
    EXPECT_EQ(255u, r->serial_profile[46]);
    EXPECT_EQ(255u, r->serial_profile[47]);
    EXPECT_EQ(44, r->profile[4].serial);
    ZV_U32 id = 0;
    EXPECT_EQ(ZV_OK, ZVI_HwSerialId(0, 46, &id));
    EXPECT_EQ(98u, id);
    EXPECT_FALSE(r->profile[6].in_use);
}

TEST_F(SaPct, InstallingThePairAgainChangesNothing)
{
    ZV_U32 p = 9, p2 = 9;
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 30, 31, 2, 2, &p, &p2, nullptr));
    ZVI_sa_registry before = *r;
    // The registry only points to this structure, so the copy of *r would not reveal a changed
    // table row in it.
    ZVI_aa aa_before = *r->aa;
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 30, 31, 2, 2, &p, &p2, nullptr));
    EXPECT_EQ(0u, p);
    EXPECT_EQ(1u, p2);
    EXPECT_EQ(0, std::memcmp(&before, r, sizeof before));
    EXPECT_EQ(0, std::memcmp(&aa_before, r->aa, sizeof aa_before));
}

TEST_F(SaPct, CommitSerialAlwaysTakesProfile95)
{
    ZV_U32 p = 0;
    ASSERT_EQ(ZV_OK, install1(95, 97, &p));
    EXPECT_EQ(95u, p);
    // Indexed by engine group, then profile.
    EXPECT_EQ(pc(95), r->aa->pct[3][95]);
    ASSERT_EQ(ZV_OK, install1(20, 8, &p));
    EXPECT_EQ(0u, p); /* the next serial still starts at 0 */
}

TEST_F(SaPct, The97thDistinctSerialFindsTheTableFull)
{
    fill(96);
    const ZV_U32 serial = plain_serials()[96];
    EXPECT_EQ(sa_status_of(ZV_ERR_SA_PCT_FULL), install1(20, serial));
    EXPECT_EQ(255u, r->serial_profile[serial]);
    ZV_U32 p = 0;
    // Reuse must be tried before the search for a free profile, or this call would fail on the
    // full table as well.
    EXPECT_EQ(ZV_OK, install1(20, plain_serials()[5], &p)); /* a known serial still finds its own */
    EXPECT_EQ(5u, p);
}

TEST_F(SaPct, PairsNeverReachProfiles95Or96)
{
    struct Case {
        const char *what;
        ZV_U32 filled;
        bool commit_first;
    };
    // fill(94) takes profiles 0 to 93, leaving 94 and 95 free; fill(95) leaves just 95. In the
    // last case 94 is free but 95 is already held.
    for (const Case &c : std::vector<Case>{{"second would be 95", 94, false},
                                           {"first would be 95", 95, false},
                                           {"95 taken by the commit serial", 94, true}}) {
        ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
        r = sa();
        if (c.commit_first) {
            ASSERT_EQ(ZV_OK, install1(95, 97));
        }
        fill(c.filled);
        // 1000 is no profile number, so it shows whether a refused install wrote p2.
        ZV_U32 p = 1000, p2 = 1000;
        EXPECT_EQ(sa_status_of(ZV_ERR_SA_PCT_FULL), ZVI_SaPctInstall(0, 100, 101, 2, 130, &p, &p2, nullptr)) << c.what;
        EXPECT_EQ(1000u, p2) << c.what;
        EXPECT_EQ(255u, r->serial_profile[130]) << c.what;
        EXPECT_EQ(255u, r->serial_profile[131]) << c.what;
        // In the second case profile 94 is rightly in use by a filling serial, so the owner has to
        // be checked too.
        EXPECT_FALSE(r->profile[94].in_use && r->profile[94].serial == 130) << c.what;
    }
    /* A pair that ends at 94 is fine. */
    ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
    r = sa();
    // Profiles 0 to 92 are taken, so the pair gets 93 and 94.
    fill(93);
    ZV_U32 p = 0, p2 = 0;
    EXPECT_EQ(ZV_OK, ZVI_SaPctInstall(0, 100, 101, 2, 130, &p, &p2, nullptr));
    EXPECT_EQ(94u, p2);
}

/* A pair whose receive profile is taken again gets the transmit profile
   serial + 1 already has, or is refused: never a free profile nor another
   serial's. */
TEST_F(SaPct, APairOnAReusedProfileNeedsItsOwnSecond)
{
    struct Case {
        const char *what;
        ZV_U32 next_serial; /* single install after serial 8's: takes profile 1 (0: none) */
    };
    for (const Case &c : {Case{"profile 1 is serial 20's", 20}, Case{"profile 1 is free", 0}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
        r = sa();
        ZV_U32 p = 0;
        ASSERT_EQ(ZV_OK, install1(100, 8, &p)); /* serial 8 alone on profile 0 */
        ASSERT_EQ(0u, p);
        if (c.next_serial) {
            ASSERT_EQ(ZV_OK, install1(20, c.next_serial, &p));
            ASSERT_EQ(1u, p);
        }
        const ZVI_sa_registry before = *r;
        ZV_U32 p2 = 1000;
        // Serial 8 finds its profile 0 again, but serial 9 has none, so the pair has no valid
        // second half.
        EXPECT_EQ(sa_status_of(ZV_ERR_SA_PCT_FULL), ZVI_SaPctInstall(0, 100, 101, 2, 8, &p, &p2, nullptr));
        EXPECT_EQ(1000u, p2);
        EXPECT_EQ(255u, r->serial_profile[9]);
        EXPECT_EQ(0, std::memcmp(&before, r, sizeof before)) << "nothing changed";
    }

    /* A pair installed as a pair takes its own two again. */
    ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
    r = sa();
    ZV_U32 p = 0, p2 = 0;
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 100, 101, 2, 8, &p, &p2, nullptr));
    // Takes profile 2, so the repeated pair is requested with another serial's profile right
    // behind its own.
    ASSERT_EQ(ZV_OK, install1(20, 20));
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 100, 101, 2, 8, &p, &p2, nullptr));
    EXPECT_EQ(0u, p);
    EXPECT_EQ(1u, p2);
}

TEST_F(SaPct, SerialsBeyondTheMapAreRefused)
{
    ZV_U32 p = 0, p2 = 0;
    // 136 is the last valid serial; a pair starting there would need 137.
    EXPECT_EQ(sa_status_of(ZV_ERR_INVALID_SERIAL_INDEX), ZVI_SaPctInstall(0, 100, 101, 2, 136, &p, &p2, nullptr));
    EXPECT_EQ(sa_status_of(ZV_ERR_INVALID_SERIAL_INDEX), install1(20, 137));
    EXPECT_EQ(ZV_OK, install1(20, 136, &p));
    // Profile 0 is still free, so the two refused calls took nothing.
    EXPECT_EQ(0u, p);
}

TEST_F(SaPct, TokenThreadEntryPointsKeepTheirMasks)
{
    firmware(1, table_with({{93, 0}, {105, 0}}));
    firmware(2, table_with({{105, 0}}));
    ZV_U16 mask[4] = {};
    ZV_U32 p = 0;
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 93, 0, 1, 76, &p, nullptr, mask));
    EXPECT_EQ(std::vector<ZV_U16>({0xFFFF, 0, 0xFFFF, 0xFFFF}), std::vector<ZV_U16>(mask, mask + 4));
    ZV_U16 kept[4];
    ZVI_TrsAllocationMasksGet(&trs(), ZVI_TRS_WORD_EP93_MASK, kept);
    EXPECT_EQ(std::vector<ZV_U16>({0xFFFF, 0, 0xFFFF, 0xFFFF}), std::vector<ZV_U16>(kept, kept + 4));
    // No mask is asked for here, yet the TRS word must still be stored.
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 105, 0, 1, 77, &p, nullptr, nullptr));
    ZVI_TrsAllocationMasksGet(&trs(), ZVI_TRS_WORD_EP105_MASK, kept);
    EXPECT_EQ(std::vector<ZV_U16>({0xFFFF, 0, 0, 0xFFFF}), std::vector<ZV_U16>(kept, kept + 4));
}

TEST_F(SaPct, RowsReachTheChipAtCommitOrAtOnceAfterIt)
{
    ZV_U32 p = 0;
    ASSERT_EQ(ZV_OK, install1(20, 8, &p));
    // Before commit the install changes only the tables in memory; the register still reads 0.
    EXPECT_EQ(0u, aa_reg(aa::pct_word(p, 0)));
    commit_state();
    ASSERT_EQ(ZV_OK, install1(21, 9, &p));
    EXPECT_EQ(1u, p);
    // Each register holds two groups' addresses, so a profile takes two words. With pc(21) = 0x12A
    // both read 0x012A012A.
    EXPECT_EQ(ZV_U32(pc(21)) << 16 | pc(21), aa_reg(aa::pct_word(1, 0)));
    EXPECT_EQ(ZV_U32(pc(21)) << 16 | pc(21), aa_reg(aa::pct_word(1, 1)));
}

TEST_F(SaPct, AgentArbiterConflictKeepsTheProfileTaken)
{
    // Plants a foreign address in group 2's row for profile 0, the profile the next install will
    // pick.
    r->aa->pct[2][0] = 0x999;
    ZV_U32 p = 7;
    EXPECT_EQ(sa_status_of(ZV_ERR_SA_PCT_FULL), install1(20, 8, &p));
    EXPECT_EQ(0u, p);
    EXPECT_EQ(1u, r->profile[0].in_use);
    EXPECT_EQ(0x999, r->aa->pct[2][0]);
    // Group 0's row stays empty too, so the conflict in group 2 leaves no half-written profile.
    EXPECT_EQ(0, r->aa->pct[0][0]);
}

TEST_F(SaPct, ProfileIdGetFindsInstalledProfilesOnly)
{
    ZV_U32 p = 0, p2 = 0;
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 100, 101, 2, 8, &p, &p2, nullptr));
    ZV_U32 rx = 77, tx = 77;
    // The outputs are passed transmit first, although the ids go receive first.
    ASSERT_EQ(ZV_OK, ZVI_SaProfileIdGet(0, 100, 101, 2, &tx, &rx));
    EXPECT_EQ(0u, rx);
    EXPECT_EQ(1u, tx);
    rx = tx = 77;
    // No match is not an error: the call returns ZV_OK and leaves both outputs alone, so callers
    // must preset them.
    ASSERT_EQ(ZV_OK, ZVI_SaProfileIdGet(0, 102, 103, 2, &tx, &rx));
    EXPECT_EQ(77u, rx);
    EXPECT_EQ(77u, tx);
    /* A second pair with the same entry points: the later match wins. */
    ASSERT_EQ(ZV_OK, ZVI_SaPctInstall(0, 100, 101, 2, 10, &p, &p2, nullptr));
    ASSERT_EQ(ZV_OK, ZVI_SaProfileIdGet(0, 100, 101, 2, &tx, &rx));
    EXPECT_EQ(2u, rx);
    EXPECT_EQ(3u, tx);
}

TEST_F(SaPct, ProfileIdGetOnAFullTable)
{
    fill(96);
    ZV_U32 rx = 77, tx = 77;
    EXPECT_EQ(sa_status_of(ZV_ERR_SA_PCT_FULL), ZVI_SaProfileIdGet(0, 20, 0, 1, &tx, &rx));
    // All 96 profiles hold id 20 and the later match wins, hence 95. The output is valid even
    // though the status reports a full table.
    EXPECT_EQ(95u, rx); /* found all the same */
}

} // namespace
