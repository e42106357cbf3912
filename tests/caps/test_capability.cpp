// The capability record: access rules, the fill for each revision, the display.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "caps_fixture.h"
#include "core/zvi_registry_slots.h"
#include "support/error_capture.h"
#include "zdrv_driver.h"
#include "zv_errors.h"

namespace {

// Turns an error code into the ZV_status that the capability calls return, so expected and actual
// values are compared in the same type.
constexpr ZV_status capability_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

// Decides which family of accessors an id accepts; using another family on it yields
// ZV_ERR_CAPABILITY_ATTRIBUTE.
enum class Form { plain, indexed, doubly };

/* Every id with its form and bounds. */
struct Shape {
    Form form;
    // Both bounds are exclusive, so a bound of 4 allows 0 to 3. A bound is 0 where the form has no
    // such index.
    ZV_U32 bound1;
    ZV_U32 bound2;
};

// The tests' own statement of the record's layout, which set(), get() and the sweeps over all ids
// rely on. An id in the wrong branch makes them call an accessor of the wrong form. Ids that no
// branch names count as plain, so a new indexed id needs a branch here.
Shape shape_of(ZV_U32 id)
{
    if (id <= 1)
        return {Form::indexed, 8, 0};
    if (id == 8 || id == 29)
        return {Form::indexed, 4, 0};
    if (id >= 13 && id <= 22)
        return {Form::doubly, 16, 192};
    if (id == 32)
        return {Form::indexed, 12, 0};
    if (id >= 53 && id <= 58)
        return {Form::indexed, 16, 0};
    // Id 64 lies inside this span but is plain, and 65 and 66 are doubly indexed, hence the gap in
    // the condition.
    if (id == 62 || id == 63 || (id >= 67 && id <= 77))
        return {Form::indexed, 4, 0};
    if (id == 65 || id == 66)
        return {Form::doubly, 4, 256};
    if (id == 90)
        return {Form::indexed, 38, 0};
    return {Form::plain, 0, 0};
}

// Gives chip 0 an empty record. Chips 1 to 3 are in the registry but have none, which the failure
// tests depend on. Records are released by the base fixture's TearDown, which walks all chips.
class CapabilityAccess : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_EQ(ZVI_CapabilityCreate(0), 0u);
    }

    // Copies the record, so the result is a snapshot that later sets don't alter. The chip must
    // have a record: after a release, find returns null and there is nothing to copy.
    std::vector<ZV_U8> bytes(ZV_U32 chip = 0)
    {
        auto *rec = reinterpret_cast<const ZV_U8 *>(zvi::find<zvi::slot::Capability>(chip));
        return std::vector<ZV_U8>(rec, rec + sizeof(ZVI_capability_record));
    }

    // Picks the setter by the id's form and hands back its status for the caller to check. Indices
    // that the form doesn't use are ignored.
    ZV_status set(ZV_U32 id, ZV_U32 i, ZV_S32 j, ZV_U32 v)
    {
        switch (shape_of(id).form) {
        case Form::plain:
            return ZVI_CapabilitySet(0, id, v);
        case Form::indexed:
            return ZVI_CapabilitySetIndexed(0, id, i, v);
        default:
            return ZVI_CapabilitySetDoublyIndexed(0, id, i, j, v);
        }
    }

    ZV_U32 get(ZV_U32 id, ZV_U32 i = 0, ZV_S32 j = 0)
    {
        // Starts from a value that no test expects, so a read that reports success without writing
        // can't pass for a 0 or a 1.
        ZV_U32 v = 0xDEADBEEF;
        ZV_status s;
        switch (shape_of(id).form) {
        case Form::plain:
            s = ZVI_CapabilityRead(0, id, &v);
            break;
        case Form::indexed:
            s = ZVI_CapabilityReadIndexed(0, id, i, &v);
            break;
        default:
            s = ZVI_CapabilityReadDoublyIndexed(0, id, i, j, &v);
            break;
        }
        // Has to be an EXPECT, because gtest's ASSERT macros return without a value and so don't
        // compile in a function that returns one.
        EXPECT_EQ(s, 0u) << "id " << id;
        return v;
    }
};

// Checks the raw bytes, padding included, and then goes through the accessors, with the very last
// element of id 13 as the far corner.
TEST_F(CapabilityAccess, CreatedRecordReadsZero)
{
    for (ZV_U8 b : bytes())
        ASSERT_EQ(b, 0);
    EXPECT_EQ(get(33), 0u);
    EXPECT_EQ(get(13, 15, 191), 0u);
}

// Shows the two ways a value is narrowed. Number fields keep their low bits, so 0x12345 in the u16
// of id 35 reads 0x2345. Flags turn any nonzero value into 1, so 7 reads 1, and so does
// 0x80000000, whose low bit is clear.
TEST_F(CapabilityAccess, FlagsStoreOneBitValuesTheirFieldWidth)
{
    struct Case {
        ZV_U32 id, value, reads;
    };
    const Case cases[] = {
        {31, 0x104, 4},               /* u8 */
        {45, 7, 1},                   /* flag */
        {45, 0, 0},
        {33, 0xFFFFFFFF, 0xFFFFFFFF}, /* u32 */
        {27, 0x12345678, 0x12345678}, /* u32 */
        {35, 0x12345, 0x2345},        /* u16 */
        {36, 0x1FFFF, 0xFFFF},        /* u16 */
        {28, 0x10002, 2},             /* u16 */
        {30, 0x10200, 0x200},         /* u16 */
        {34, 0x1FF, 0xFF},            /* u8 */
        {41, 0x102, 2},               /* u8 */
        {60, 0x301, 1},               /* u8 */
        {37, 0x120, 0x20},            /* u8 */
        {82, 0x102, 2},               /* u8 */
        {88, 0x10F, 0x0F},            /* u8 */
        {91, 0x101, 1},               /* u8 */
        {92, 0x80000000, 1},          /* flag in a u32 field */
    };
    // All rows work on one record, so each id is read back right after its set. Id 45 comes twice
    // in a row, which also shows that a flag can be cleared again.
    for (const Case &c : cases) {
        ASSERT_EQ(ZVI_CapabilitySet(0, c.id, c.value), 0u);
        EXPECT_EQ(get(c.id), c.reads) << "id " << c.id;
    }
    ASSERT_EQ(ZVI_CapabilitySetIndexed(0, 29, 3, 0x10030), 0u); /* u16 per bus */
    EXPECT_EQ(get(29, 3), 0x30u);
    ASSERT_EQ(ZVI_CapabilitySetIndexed(0, 90, 37, 0x1FE), 0u); /* u8 per port */
    EXPECT_EQ(get(90, 37), 0xFEu);
    // The last element of id 65 is a flag as well: 42 is stored as 1.
    ASSERT_EQ(ZVI_CapabilitySetDoublyIndexed(0, 65, 3, 255, 42), 0u);
    EXPECT_EQ(get(65, 3, 255), 1u);
}

TEST_F(CapabilityAccess, EveryElementOfEveryIdIsItsOwn)
{
    /* Set every element of every id to all ones, one after another; each must
       change only bits that no earlier element changed, and read back. */
    std::vector<ZV_U8> owned(sizeof(ZVI_capability_record), 0);
    for (ZV_U32 id = 0; id < ZVI_CAPABILITY_IDS; id++) {
        const Shape s = shape_of(id);
        // An absent dimension counts as one pass, so the same two loops serve all three forms and
        // a plain id is set once.
        const ZV_U32 n1 = s.form == Form::plain ? 1 : s.bound1;
        const ZV_U32 n2 = s.form == Form::doubly ? s.bound2 : 1;
        for (ZV_U32 i = 0; i < n1; i++) {
            for (ZV_U32 j = 0; j < n2; j++) {
                // The snapshots before and after a single set isolate the bits which that set
                // changed. Earlier elements stay at all ones throughout, so the record only fills
                // up.
                const auto before = bytes();
                ASSERT_EQ(set(id, i, static_cast<ZV_S32>(j), 0xFFFFFFFF), 0u) << "id " << id;
                const auto after = bytes();
                unsigned changed = 0;
                for (size_t b = 0; b < before.size(); b++) {
                    const ZV_U8 diff = before[b] ^ after[b];
                    if (diff == 0)
                        continue;  // most bytes: nothing to check, and an assertion per byte costs a minute
                    // Catches a set that disturbs an earlier element. As those bits are already
                    // one, a change to them means they were cleared.
                    ASSERT_EQ(diff & owned[b], 0) << "id " << id << " [" << i << "][" << j << "] overlaps";
                    owned[b] |= diff;
                    changed += static_cast<unsigned>(__builtin_popcount(diff));
                }
                // Catches an element that lies wholly within bits set earlier: writing ones over
                // ones changes nothing, so the count stays 0.
                ASSERT_GT(changed, 0u) << "id " << id;
                const ZV_U32 v = get(id, i, static_cast<ZV_S32>(j));
                // The number of changed bits gives the field's width and so the value expected
                // back: 8 bits give 0xFF, 16 give 0xFFFF. A u8 sharing four bits with an earlier
                // element would change only four and read 0xFF where 0xF is expected. Width 32 is
                // handled apart because shifting a 32-bit one by 32 is undefined.
                ASSERT_EQ(v, changed == 1 ? 1u : (changed == 32 ? 0xFFFFFFFFu : (1u << changed) - 1)) << "id " << id;
            }
        }
    }
}

// Keeps two failures apart: an id used with the wrong form, or past the last id, 92, gives the
// attribute error, while a proper id with an index outside its bounds gives the index error.
TEST_F(CapabilityAccess, IdsOfAnotherFormAndIndicesOutOfBoundFail)
{
    const ZV_status attribute = capability_status_of(ZV_ERR_CAPABILITY_ATTRIBUTE);
    const ZV_status index = capability_status_of(ZV_ERR_CAPABILITY_INDEX);
    // A marker that shows whether a failing read touched the output.
    ZV_U32 v = 0x5A5A5A5A;

    EXPECT_EQ(ZVI_CapabilityRead(0, 13, &v), attribute);        /* doubly indexed */
    EXPECT_EQ(ZVI_CapabilityRead(0, 32, &v), attribute);        /* indexed */
    EXPECT_EQ(ZVI_CapabilityRead(0, 93, &v), attribute);
    EXPECT_EQ(ZVI_CapabilityRead(0, 0xFFFFFFFF, &v), attribute);
    EXPECT_EQ(ZVI_CapabilityReadIndexed(0, 33, 0, &v), attribute); /* plain */
    EXPECT_EQ(ZVI_CapabilityReadIndexed(0, 65, 0, &v), attribute); /* doubly */
    EXPECT_EQ(ZVI_CapabilityReadIndexed(0, 91, 0, &v), attribute); /* plain, and above the indexed range */
    EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, 12, 0, 0, &v), attribute);
    EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, 67, 0, 0, &v), attribute);
    EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, 32, 0, 0, &v), attribute);

    EXPECT_EQ(ZVI_CapabilityReadIndexed(0, 32, 12, &v), index);
    // The largest unsigned index must be refused too; a bound check done in signed arithmetic
    // would take it for -1 and let it through.
    EXPECT_EQ(ZVI_CapabilityReadIndexed(0, 32, 0xFFFFFFFF, &v), index);
    EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, 65, 3, 255, &v), 0u);
    EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, 65, 4, 0, &v), index);
    EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, 65, 0, 256, &v), index);
    // The second index is signed, so it needs a check at its lower end as well as at its upper
    // one.
    EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, 13, 0, -1, &v), index);
    EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, 13, 0, 192, &v), index);
    EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, 13, 16, 0, &v), index);
    // Must stay ahead of the loop below, whose successful reads write to v again. The 0 comes from
    // the read of element 3, 255 of id 65, which is still empty.
    EXPECT_EQ(v, 0u); /* only the successful read wrote */

    /* The last index of every indexed id is in, the bound is out. */
    for (ZV_U32 id = 0; id < ZVI_CAPABILITY_IDS; id++) {
        // Plain ids fall through both branches, as they have no index to push out of bounds.
        const Shape s = shape_of(id);
        if (s.form == Form::indexed) {
            EXPECT_EQ(ZVI_CapabilityReadIndexed(0, id, s.bound1 - 1, &v), 0u) << id;
            EXPECT_EQ(ZVI_CapabilityReadIndexed(0, id, s.bound1, &v), index) << id;
        } else if (s.form == Form::doubly) {
            // Reads the far corner first and then exceeds one index at a time with the other at 0,
            // so a failure tells which bound is off.
            EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, id, s.bound1 - 1, static_cast<ZV_S32>(s.bound2 - 1), &v), 0u);
            EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, id, s.bound1, 0, &v), index) << id;
            EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(0, id, 0, static_cast<ZV_S32>(s.bound2), &v), index) << id;
        }
    }
}

// Compares all bytes of chip 0's record and not just the addressed ids, so a stray write anywhere
// in it is noticed. That includes the set meant for chip 1, should it land in chip 0's record.
TEST_F(CapabilityAccess, FailedSetsWriteNothing)
{
    const auto before = bytes();
    EXPECT_EQ(ZVI_CapabilitySet(0, 13, 1), capability_status_of(ZV_ERR_CAPABILITY_ATTRIBUTE));
    EXPECT_EQ(ZVI_CapabilitySetIndexed(0, 32, 12, 1), capability_status_of(ZV_ERR_CAPABILITY_INDEX));
    EXPECT_EQ(ZVI_CapabilitySetIndexed(0, 8, 4, 1), capability_status_of(ZV_ERR_CAPABILITY_INDEX));
    EXPECT_EQ(ZVI_CapabilitySetDoublyIndexed(0, 13, 0, -1, 1), capability_status_of(ZV_ERR_CAPABILITY_INDEX));
    EXPECT_EQ(ZVI_CapabilitySetDoublyIndexed(0, 65, 4, 0, 1), capability_status_of(ZV_ERR_CAPABILITY_INDEX));
    EXPECT_EQ(ZVI_CapabilitySetIndexed(0, 33, 0, 1), capability_status_of(ZV_ERR_CAPABILITY_ATTRIBUTE));
    EXPECT_EQ(ZVI_CapabilitySet(1, 33, 1), capability_status_of(ZV_ERR_CAPABILITY)); /* chip 1 has no record */
    EXPECT_EQ(bytes(), before);
}

// Chips 1 and 3 are in the registry but have no record; 4 and 0xFFFFFFFF are beyond it. The
// accessors answer both cases with the same error, while creating a record tells them apart.
TEST_F(CapabilityAccess, ChipsWithoutARecord)
{
    const ZV_status none = capability_status_of(ZV_ERR_CAPABILITY);
    ZV_U32 v = 0x5A;
    for (ZV_U32 chip : {1u, 3u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ZVI_CapabilityRead(chip, 33, &v), none) << chip;
        EXPECT_EQ(ZVI_CapabilitySetIndexed(chip, 8, 0, 1), none) << chip;
        EXPECT_EQ(ZVI_CapabilityReadDoublyIndexed(chip, 13, 0, 0, &v), none) << chip;
    }
    // None of the failed reads may have written its output.
    EXPECT_EQ(v, 0x5Au);
    /* A chip the registry does not have gets no record at all. */
    EXPECT_EQ(ZVI_CapabilityCreate(4), capability_status_of(ZV_ERR_ZELVANE));
    ZVI_RegistryNZelvanesSet(2);
    // Chip 2 was valid under the count of four, so this failure shows that creation follows the
    // registry's current count. Chip 1 is now the last one that can get a record.
    EXPECT_EQ(ZVI_CapabilityCreate(2), capability_status_of(ZV_ERR_ZELVANE));
    EXPECT_EQ(ZVI_CapabilityCreate(1), 0u);
    EXPECT_EQ(ZVI_CapabilityRead(1, 33, &v), 0u);
    // Puts back the count that the fixture set, before TearDown walks all kChips chips.
    ZVI_RegistryNZelvanesSet(kChips);
}

TEST_F(CapabilityAccess, CreatingAgainStartsAFreshRecordAndReleaseUninstalls)
{
    // Needs a nonzero value first, or the zero read after the second create would prove nothing.
    ASSERT_EQ(ZVI_CapabilitySet(0, 33, 4), 0u);
    ASSERT_EQ(ZVI_CapabilityCreate(0), 0u); /* the old record is freed (ASan would see a leak) */
    EXPECT_EQ(get(33), 0u);
    ASSERT_EQ(ZVI_CapabilityRelease(0), 0u);
    EXPECT_EQ(zvi::find<zvi::slot::Capability>(0), nullptr);
    ZV_U32 v;
    EXPECT_EQ(ZVI_CapabilityRead(0, 33, &v), capability_status_of(ZV_ERR_CAPABILITY));
    // Releasing a chip whose record is already gone succeeds. The fixture's TearDown relies on
    // this, since it releases all four chips whether they have a record or not.
    EXPECT_EQ(ZVI_CapabilityRelease(0), 0u);
}

TEST_F(CapabilityAccess, PlatformPopulatesTheFourBuses)
{
    // Runs before the successful call, so the zeros read next also show that a refused chip leaves
    // chip 0's bus flags alone.
    EXPECT_EQ(ZVI_CapabilityPlatform(4), capability_status_of(ZV_ERR_CAPABILITY_PLATFORM));
    for (ZV_U32 bus = 0; bus < 4; bus++)
        EXPECT_EQ(get(8, bus), 0u);
    EXPECT_EQ(ZVI_CapabilityPlatform(0), 0u);
    for (ZV_U32 bus = 0; bus < 4; bus++)
        EXPECT_EQ(get(8, bus), 1u);
    // Chip 1 is accepted as a chip, but has nowhere to store the flags, so the error is the one
    // for a missing record and not the platform one.
    EXPECT_EQ(ZVI_CapabilityPlatform(1), capability_status_of(ZV_ERR_CAPABILITY)); /* no record yet */
}

/* ---- the fill -------------------------------------------------------------- */

bool reduced(ZV_U32 revision) { return revision >= 5; }

/* Plain ids after the fill without disabled engines: revisions 2, 3, 4 and
   the reduced ones (5-7). Id 33 is the revision itself. */
struct Expected {
    // Should be a plain id: get() picks the accessor from shape_of, so an indexed id here would
    // have just its first element checked.
    ZV_U32 id;
    ZV_U32 rev2, rev3, rev4, reduced;
};

// Lists each plain id except 33. Ids 31 and 80 also depend on the function-disable word, so their
// values hold only while that word disables nothing; FunctionDisableWord covers the rest. When a
// plain id is added, it needs a row, as nothing reports one that is absent.
const Expected kPlain[] = {
    {2, 0, 0, 0, 0},         {3, 0, 0, 0, 0},         {4, 0, 0, 0, 0},         {5, 0, 0, 0, 0},
    {6, 1, 1, 1, 1},         {7, 1, 1, 1, 1},         {9, 0, 0, 0, 0},         {10, 1, 1, 1, 1},
    {11, 1, 1, 1, 1},        {12, 0, 0, 0, 0},        {23, 1, 1, 1, 1},        {24, 1, 1, 1, 1},
    {25, 0, 0, 0, 0},        {26, 1, 1, 1, 1},        {27, 49152, 65536, 65536, 65536},
    {28, 1, 1, 1, 1},        {30, 512, 512, 512, 512}, {31, 4, 4, 4, 2},       {34, 1, 2, 2, 1},
    {35, 16384, 16384, 16384, 4096},                  {36, 4096, 4096, 4096, 3072},
    {37, 32, 32, 32, 16},    {38, 0, 0, 1, 0},        {39, 1, 0, 1, 1},        {40, 1, 1, 1, 1},
    {41, 0, 1, 1, 2},        {42, 1, 1, 1, 1},        {43, 0, 0, 0, 0},        {44, 0, 0, 0, 0},
    {45, 1, 1, 1, 1},        {46, 1, 1, 1, 1},        {47, 1, 1, 1, 1},        {48, 1, 1, 1, 1},
    {49, 1, 1, 1, 1},        {50, 1, 1, 1, 1},        {51, 1, 1, 1, 1},        {52, 1, 1, 1, 1},
    {59, 1, 1, 1, 1},        {60, 1, 1, 1, 1},        {61, 1, 1, 1, 1},        {64, 0, 0, 0, 0},
    {78, 1, 1, 1, 1},        {79, 1, 1, 1, 1},        {80, 1, 1, 1, 1},        {81, 1, 1, 1, 1},
    {82, 2, 2, 2, 1},        {83, 1, 1, 1, 1},        {84, 1, 1, 1, 1},        {85, 1, 1, 1, 1},
    {86, 1, 1, 1, 1},        {87, 1, 1, 1, 1},        {88, 15, 15, 15, 5},     {89, 0, 1, 1, 0},
    {91, 0, 0, 0, 0},        {92, 1, 1, 1, 1},
};

// Any revision other than 2, 3 or 4 gets the reduced column, even an unsupported one, so callers
// must pass 2 to 7.
ZV_U32 expected_plain(const Expected &e, ZV_U32 revision)
{
    switch (revision) {
    case 2:
        return e.rev2;
    case 3:
        return e.rev3;
    case 4:
        return e.rev4;
    default:
        return e.reduced;
    }
}

/* The Ethernet interface-mode table, written out port by port. */
bool enet_mode(ZV_U32 id, ZV_U32 e, ZV_U32 phy, ZV_U32 revision)
{
    // Revisions 2 to 4 follow the full column of each rule and 5 to 7 the reduced one.
    const bool full = !reduced(revision);
    const bool even = e % 2 == 0;
    auto in = [e](std::initializer_list<ZV_U32> ports) {
        for (ZV_U32 p : ports)
            if (p == e)
                return true;
        return false;
    };
    // Answers whether flag id is set for port e and phy. The reduced lists aren't simply the full
    // ones cut short: ids 13 and 14 both lose ports, but 8 and 9 stay on for id 14 and go off for
    // id 13.
    switch (id) {
    case 13:
        return phy == 0 && (full ? (e <= 3 || (e >= 8 && e <= 11)) : in({0, 1, 10, 11}));
    case 14:
    case 16:
        return phy == 0 && (full ? e <= 11 : in({0, 1, 8, 9, 10, 11}));
    // The one mode with entries that is the same on all revisions.
    case 18:
        return phy <= 3 && e <= 1;
    case 19:
    case 20:
        if (full)
            return e <= 11 && phy <= (even ? 3u : 7u);
        return (in({0, 8, 10}) && phy <= 3) || (in({1, 9, 11}) && phy <= 7);
    case 21:
        // With the full set, this mode covers all 16 ports, where the modes above end at port 11
        // or earlier.
        return phy == 0 && (full ? true : in({0, 1, 8, 9, 10, 11}));
    case 22:
        return phy == 0 && (full ? even && e <= 14 : in({0, 8, 10}));
    default: /* 15 tbi, 17 mii */
        return false;
    }
}

// Prepares chip 0 for ZVI_CapabilityHwDevice without running it, so each test can first choose the
// revision and the disable word that the fill will read.
class CapabilityFill : public CapabilityAccess {
protected:
    void SetUp() override
    {
        CapabilityAccess::SetUp();
        // The fill reads the chip through this window; on a chip without one it ends with
        // ZV_ERR_RIF_BUS_UNINITIALIZED.
        install_register_window();
        ASSERT_EQ(ZVI_CapabilityPlatform(0), 0u);
    }

    /* The whole record against the tables of the revision. */
    void expect_filled(ZV_U32 revision)
    {
        // Adds the revision to each failure message, since the same checks run for several
        // revisions in turn.
        SCOPED_TRACE("revision " + std::to_string(revision));
        const bool red = reduced(revision);
        EXPECT_EQ(get(33), revision);
        for (const Expected &e : kPlain)
            EXPECT_EQ(get(e.id), expected_plain(e, revision)) << "id " << e.id;
        for (ZV_U32 i = 0; i < 8; i++)
            EXPECT_EQ(get(0, i) | get(1, i), 0u);
        for (ZV_U32 bus = 0; bus < 4; bus++) {
            // These flags come from ZVI_CapabilityPlatform and not from the fill, so a test that
            // creates the record anew must call that again before it gets here.
            EXPECT_EQ(get(8, bus), 1u);
            EXPECT_EQ(get(29, bus), 48u);
        }
        // Assumes a disable word that switches no engine off; reduced chips then have engines 0 to
        // 5 and the others all twelve.
        for (ZV_U32 k = 0; k < 12; k++)
            EXPECT_EQ(get(32, k), (!red || k <= 5) ? 1u : 0u) << "engine " << k;
        for (ZV_U32 t = 0; t < 16; t++) {
            for (ZV_U32 id = 53; id <= 57; id++)
                EXPECT_EQ(get(id, t), 1u);
            EXPECT_EQ(get(58, t), 0u);
        }
        for (ZV_U32 u = 0; u < 4; u++) {
            const bool fitted = !red || u <= 1;
            for (ZV_U32 id : {67u, 68u, 70u, 73u, 74u, 77u})
                EXPECT_EQ(get(id, u), fitted ? 1u : 0u) << "id " << id << " upi " << u;
            // Id 62 doesn't follow the fitted rule: on a full chip it stops at upi 2, although upi
            // 3 is fitted. Id 69 is narrower still, with upis 0 and 1 of full chips only.
            EXPECT_EQ(get(62, u), (red ? u <= 1 : u <= 2) ? 1u : 0u) << "upi " << u;
            EXPECT_EQ(get(69, u), (!red && u <= 1) ? 1u : 0u) << "upi " << u;
            for (ZV_U32 id : {63u, 71u, 72u, 75u, 76u})
                EXPECT_EQ(get(id, u), 0u);
            for (ZV_S32 phy = 0; phy < 256; phy++) {
                // Asserts here and in the Ethernet loops, so that one wrong rule ends the check at
                // its first element and doesn't print a failure for each of hundreds of phys.
                ASSERT_EQ(get(65, u, phy), fitted ? 1u : 0u) << "upi " << u << " phy " << phy;
                ASSERT_EQ(get(66, u, phy), 0u);
            }
        }
        for (ZV_U32 port = 0; port < 38; port++) {
            // A reduced chip lacks 14 of the 38 ports: 2, 3, 22 to 27 and 32 to 37. The other 24
            // read 1.
            const bool absent = red && (port == 2 || port == 3 || (port >= 22 && port <= 27) ||
                                        (port >= 32 && port <= 35) || port >= 36);
            EXPECT_EQ(get(90, port), absent ? 0u : 1u) << "port " << port;
        }
        for (ZV_U32 id = 13; id <= 22; id++)
            for (ZV_U32 e = 0; e < 16; e++)
                for (ZV_U32 phy = 0; phy < 192; phy++)
                    ASSERT_EQ(get(id, e, static_cast<ZV_S32>(phy)), enet_mode(id, e, phy, revision) ? 1u : 0u)
                        << "id " << id << " port " << e << " phy " << phy;
    }
};

// Takes the whole path, from the simulated chip's identity through the register window to the
// record.
TEST_F(CapabilityFill, EachSimulatedRevision)
{
    for (ZV_U32 revision = 3; revision <= 7; revision++) {
        identity().set_revision(revision);
        // Starts each round with an empty record, so no value of the previous revision can hide
        // one that the fill forgot. This wipes the bus flags too, hence the platform call that
        // follows.
        ASSERT_EQ(ZVI_CapabilityCreate(0), 0u);
        ASSERT_EQ(ZVI_CapabilityPlatform(0), 0u);
        ASSERT_EQ(ZVI_CapabilityHwDevice(0), 0u);
        expect_filled(revision);
    }
}

TEST_F(CapabilityFill, RevisionTwo)
{
    // Hands the revision straight to fill, so the simulated chip's identity plays no part.
    ASSERT_EQ(zvi::capability::fill(0, 2, 0), 0u);
    expect_filled(2);
}

// Leaves the identity untouched, so the revision read back is the simulator's default. It must be
// one of the full-size ones.
TEST_F(CapabilityFill, DefaultSimulatedChipIsAFullSizeRevision)
{
    ASSERT_EQ(ZVI_CapabilityHwDevice(0), 0u);
    EXPECT_EQ(get(33), zsim::Identity::kDefaultRevision);
    EXPECT_FALSE(reduced(zsim::Identity::kDefaultRevision));
}

// Bits 1 to 11 of the word each remove the engine of that number, and bit 28 clears id 80. For
// 0x0E00, bits 9, 10 and 11 are set, so 0xFFF shrinks to 0x1FF. Engine 0 can't be removed, and
// reduced chips start from 0x03F.
TEST_F(CapabilityFill, FunctionDisableWord)
{
    struct Case {
        ZV_U32 revision, word;
        ZV_U32 engines; /* bit k: engine k present */
        // The expected id 31 is the number of engines left, divided by three and rounded up: 9
        // engines give 3, 10 give 4, and on a reduced chip 5 give 2 and 3 give 1.
        ZV_U32 zelhives, cap80;
    };
    const Case cases[] = {
        {3, 0x0E00, 0x1FF, 3, 1},          /* engines 9-11 fused off */
        {3, 0x10000000, 0xFFF, 4, 0},      /* bit 28: 80 cleared */
        {4, 0x0FFE, 0x001, 1, 1},          /* only engine 0 */
        {4, 0x0002, 0xFFD, 4, 1},          /* 11 engines: 4 groups */
        {4, 0x0006, 0xFF9, 4, 1},          /* 10 engines */
        {4, 0x000E, 0xFF1, 3, 1},          /* 9 engines */
        {4, 0x0001, 0xFFF, 4, 1},          /* bit 0 is not an engine */
        {4, 0xFFFFF000u & ~0x10000000u, 0xFFF, 4, 1},
        {5, 0x0FFE, 0x001, 1, 1},
        {5, 0x0020, 0x01F, 2, 1},          /* engine 5 off: 5 engines */
        {5, 0x0030, 0x00F, 2, 1},          /* 4 engines */
        {6, 0x0038, 0x007, 1, 1},          /* 3 engines */
        {7, 0x0FC0, 0x03F, 2, 0x1},        /* bits above 5 do not matter on the reduced chips */
        {7, 0x1000003E, 0x001, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("revision " + std::to_string(c.revision) + " word " + std::to_string(c.word));
        identity().set_revision(c.revision);
        identity().set_function_disable(c.word);
        // A new record per row keeps the previous row's engines out of the result. The bus flags
        // aren't looked at here, so the platform call can be left out.
        ASSERT_EQ(ZVI_CapabilityCreate(0), 0u);
        ASSERT_EQ(ZVI_CapabilityHwDevice(0), 0u);
        // Runs over all twelve engines on reduced chips as well, where 6 to 11 must read 0
        // whatever the word says.
        for (ZV_U32 k = 0; k < 12; k++)
            EXPECT_EQ(get(32, k), (c.engines >> k) & 1u) << "engine " << k;
        EXPECT_EQ(get(31), c.zelhives);
        EXPECT_EQ(get(80), c.cap80);
    }
}

// The fill isn't all or nothing: it stores the revision and the common values, and only then
// refuses. A caller that gets this error is left with a partly filled record.
TEST_F(CapabilityFill, UnsupportedRevisionStopsAfterTheCommonValues)
{
    EXPECT_EQ(zvi::capability::fill(0, 9, 0), capability_status_of(ZV_ERR_UNSUPPORTED_HW_DEVICE));
    EXPECT_EQ(get(33), 9u);
    EXPECT_EQ(get(7), 1u);      /* common values are in */
    EXPECT_EQ(get(90, 37), 1u);
    EXPECT_EQ(get(32, 0), 1u);
    // The record was new before the fill, so a zero here means that the value was never set.
    EXPECT_EQ(get(87), 0u);     /* the values of supported revisions are not */
    EXPECT_EQ(get(42), 0u);
    EXPECT_EQ(get(27), 0u);
    // Revisions 1 and 8 are the neighbours of the supported range, 2 to 7.
    EXPECT_EQ(zvi::capability::fill(0, 1, 0), capability_status_of(ZV_ERR_UNSUPPORTED_HW_DEVICE));
    EXPECT_EQ(zvi::capability::fill(0, 8, 0), capability_status_of(ZV_ERR_UNSUPPORTED_HW_DEVICE));
}

// Each case removes one precondition while the others hold, so that each status can be traced to a
// single cause.
TEST_F(CapabilityFill, FillFailures)
{
    EXPECT_EQ(ZVI_CapabilityHwDevice(4), capability_status_of(ZV_ERR_CAPABILITY_FAMILY));
    /* Chip 1 has no register window installed. */
    ASSERT_EQ(ZVI_CapabilityCreate(1), 0u);
    // Chip 1 was just given a record, so only the missing window can be the reason.
    EXPECT_EQ(ZVI_CapabilityHwDevice(1), capability_status_of(ZV_ERR_RIF_BUS_UNINITIALIZED));
    /* No record: the first set fails and ends the fill. */
    ASSERT_EQ(ZVI_CapabilityRelease(0), 0u);
    // Here the window is in place and the record is gone. The error of the failing set is passed
    // on unchanged, both from the whole fill and from the common part called by itself.
    EXPECT_EQ(ZVI_CapabilityHwDevice(0), capability_status_of(ZV_ERR_CAPABILITY));
    EXPECT_EQ(ZVI_CapabilityZV3Common(0, 0), capability_status_of(ZV_ERR_CAPABILITY));
}

/* ---- the display ----------------------------------------------------------- */

std::string display(ZV_U32 chip)
{
    // Capturing has to end before the next capture can start, as gtest allows one at a time. The
    // status is therefore checked with an EXPECT, and the function always reaches the line that
    // ends the capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZVI_CapabilityDisplay(chip), 0u);
    return testing::internal::GetCapturedStdout();
}

// Each flag brings its own leading blank, so flags must start with one. The phy lists are fixed,
// which suits only ports with all phys on and no mc phys.
std::string upi_port_lines(int port, const std::string &flags)
{
    return "upi " + std::to_string(port) + " -" + flags + " .\n" + "upi phy - 0-191 .\n" + "upi mc phy - .\n" + " .\n";
}

TEST_F(CapabilityFill, DisplayOfTheFullRevisionB2)
{
    identity().set_revision(4);
    ASSERT_EQ(ZVI_CapabilityHwDevice(0), 0u);

    // Compares the entire output, so an added, moved or respaced line fails. The numbers agree
    // with the revision 4 tables: 0x10000 is the 65536 of id 27, and 0x30 is the 48 that id 29
    // holds per bus. The blank before the dot after the device id belongs partly to the name,
    // which ends in one itself.
    std::string want = "bugfix - cam order debug .\n"
                       "hw - crc-revb hbm-extended-status zmm-shaping zmm-ios .\n"
                       "hw - ram-limit 0x10000 ta-base-limit 512 zelhive-limit 4 .\n"
                       "hw - device_id ZVI_ZV_REV_3_B2  .\n"
                       " hw fmu wred enabled .\n"
                       " hw fmu fifo limit 16384 .\n"
                       "hw fifo - (0, 0x30) (1, 0x30) (2, 0x30) (3, 0x30) .\n"
                       "hw zelcores available - 0 1 2 3 4 5 6 7 8 9 10 11 .\n"
                       "clk rec - timestamp logic enabled zelcore timestamp enabled .\n"
                       "brg -\n";
    for (int brg = 0; brg < 8; brg++)
        want += " " + std::to_string(brg) + " .\n";
    want += "bus available - 0 1 2 3 .\n"
            "upi - disable-pla tx-on-demand rev-b-sm .\n";
    const std::string upi_flags = " width-8 width-16 width-32 qbx2 pos-2 pos-slave pos-mib utopia-2 pos-mib";
    // The display shows upis 0 and 1 only, although the record has room for four.
    want += upi_port_lines(0, upi_flags) + upi_port_lines(1, upi_flags);
    want += "tdi - hdlc-flag-shared multi-frame-mode .\n"
            " atm-alignmnet-mode .\n"
            " atm-sync-mode .\n"
            " atm-dclp .\n"
            " trans-prog-tx-threshold .\n"
            " trans-prog-tx-fifo-size .\n"
            " trans-only .\n";
    for (int t = 0; t < 16; t++)
        want += " tdi " + std::to_string(t) + " - 6-pin 8-pin cas ct-only ct-cas .\n";
    want += "enet - .\n"
            "SGMII AN workaround - enabled in interrupt mode.\n"
            "cfu-pce interface - enabled .\n"
            "pce - enabled .\n"
            "gpe - .\n";
    // Only ports 0 and 1 with phys 0 to 11 are printed, out of 16 ports and 192 phys in the
    // record.
    for (int port = 0; port < 2; port++) {
        want += "enet " + std::to_string(port) + "\n";
        for (int phy = 0; phy < 12; phy++) {
            want += "   phy " + std::to_string(phy) + " -";
            // Agrees with enet_mode: phy 0 has the most modes, phys 1 to 3 keep three, and beyond
            // that only the odd port goes on, up to phy 7. Phys 8 to 11 print no mode, just the
            // closing dot.
            if (phy == 0)
                want += " gmii rgmii rmii rtbi smii ss-smii";
            else if (phy <= 3)
                want += " rmii smii ss-smii";
            else if (port == 1 && phy <= 7)
                want += " smii ss-smii";
            want += " .\n";
        }
    }
    want += " DPS BD bus inside BD 1 .\n";
    EXPECT_EQ(display(0), want);
}

/* The lines of the display that start with `prefix`. */
std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix)
{
    // Returns all matches, so comparing with a one-element list also proves that the line occurs
    // exactly once.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // If the text doesn't end in a newline, end is npos and the length is huge; substr cuts it
        // to what is left, so the last line is kept.
        std::string line = text.substr(at, end - at);
        // With a start position of 0, rfind can match only at the beginning of the line, which
        // makes this a prefix test.
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// Checks the lines that differ from the full revision: width-32 is gone from the upi flags, six
// zelcores are left, the fifo limit falls from 16384 to 4096, and the SGMII text follows id 41,
// which is 2 here and 1 on revision 4.
TEST_F(CapabilityFill, DisplayOfAReducedRevision)
{
    identity().set_revision(5);
    ASSERT_EQ(ZVI_CapabilityHwDevice(0), 0u);
    const std::string text = display(0);
    EXPECT_EQ(lines_starting(text, "upi 0 -"),
              (std::vector<std::string>{"upi 0 - width-8 width-16 qbx2 pos-2 pos-slave pos-mib utopia-2 pos-mib ."}));
    EXPECT_EQ(lines_starting(text, "upi 1 -"),
              (std::vector<std::string>{"upi 1 - width-8 width-16 qbx2 pos-2 pos-slave pos-mib utopia-2 pos-mib ."}));
    EXPECT_EQ(lines_starting(text, "hw - device_id"), (std::vector<std::string>{"hw - device_id ZVI_ZV_REV_3_SLB  ."}));
    EXPECT_EQ(lines_starting(text, "hw zelcores"), (std::vector<std::string>{"hw zelcores available - 0 1 2 3 4 5 ."}));
    EXPECT_EQ(lines_starting(text, "SGMII"), (std::vector<std::string>{"SGMII AN workaround - enabled in tgu mode."}));
    EXPECT_EQ(lines_starting(text, " hw fmu fifo"), (std::vector<std::string>{" hw fmu fifo limit 4096 ."}));
}

TEST_F(CapabilityFill, DisplayNamesEveryRevision)
{
    // Indexed by revision minus one. Each name ends in a blank, so two blanks stand before the
    // dot.
    const char *const names[] = {"ZVI_ZV_REV_2_A ",  "ZVI_ZV_REV_3_A ",    "ZVI_ZV_REV_3_B1 ", "ZVI_ZV_REV_3_B2 ",
                                 "ZVI_ZV_REV_3_SLB ", "ZVI_ZV_REV_3_SLB1 ", "ZVI_ZV_REV_3_SPO "};
    // Sets id 33 directly and doesn't go through the fill, because revision 1 has a name but the
    // fill refuses it.
    for (ZV_U32 revision = 1; revision <= 7; revision++) {
        ASSERT_EQ(ZVI_CapabilitySet(0, 33, revision), 0u);
        EXPECT_EQ(lines_starting(display(0), "hw - device_id"),
                  (std::vector<std::string>{std::string("hw - device_id ") + names[revision - 1] + " ."}));
    }
    /* An unsupported revision is stored before the fill gives up, and shown. */
    EXPECT_EQ(zvi::capability::fill(0, 9, 0), capability_status_of(ZV_ERR_UNSUPPORTED_HW_DEVICE));
    const std::string text = display(0);
    // Unknown revisions show their number and, unlike the names, have a single blank before the
    // dot.
    EXPECT_EQ(lines_starting(text, "hw - device_id"), (std::vector<std::string>{"hw - device_id UNKNOWN (9) ."}));
    ASSERT_EQ(ZVI_CapabilitySet(0, 33, 0), 0u);
    EXPECT_EQ(lines_starting(display(0), "hw - device_id"), (std::vector<std::string>{"hw - device_id UNKNOWN (0) ."}));
}

TEST_F(CapabilityFill, DisplayTextsOfValues)
{
    struct Case {
        ZV_U32 id, value;
        const char *prefix, *line;
    };
    const Case cases[] = {
        {28, 0, "hw - crc", "hw - crc-reva ."},
        {28, 7, "hw - crc", "hw - crc-x ."},
        {60, 0, "upi -", "upi - rev-a-sm ."},
        {60, 2, "upi -", "upi - rev-?-sm ."},
        {41, 0, "SGMII", "SGMII AN workaround - disabled"},
        {41, 3, "SGMII", "SGMII AN workaround - disabled"},
        {35, 0, " hw fmu fifo", " hw fmu fifo limit ."},
        {34, 0, " hw fmu wred", " hw fmu wred ."},
    };
    for (const Case &c : cases) {
        // Each row starts from an empty record, so its line depends on one value alone. Values
        // outside the known ones still get a text: 7 in id 28 prints x, 2 in id 60 prints a
        // question mark, and 3 in id 41 counts as disabled.
        ASSERT_EQ(ZVI_CapabilityCreate(0), 0u);
        ASSERT_EQ(ZVI_CapabilitySet(0, c.id, c.value), 0u);
        EXPECT_EQ(lines_starting(display(0), c.prefix), (std::vector<std::string>{c.line})) << c.id;
    }
}

// Without a record the display still returns 0, which display() checks, and prints values as if
// they were zero.
TEST_F(CapabilityFill, DisplayWithoutARecordStillPrints)
{
    ASSERT_EQ(ZVI_CapabilityRelease(0), 0u);
    const std::string text = display(0);
    EXPECT_EQ(lines_starting(text, "hw - device_id"), (std::vector<std::string>{"hw - device_id UNKNOWN (0) ."}));
    EXPECT_EQ(lines_starting(text, " DPS BD"), (std::vector<std::string>{" DPS BD bus inside BD 0 ."}));
}

TEST_F(CapabilityFill, UpiPhyRuns)
{
    // The printer writes to stdout, so each call gets its own capture. Note the order of its
    // arguments: chip, port, then the id whose flags are listed.
    auto runs = [](ZV_U32 port, ZV_U32 id) {
        testing::internal::CaptureStdout();
        print_upi_phy_ver(0, port, id);
        return testing::internal::GetCapturedStdout();
    };
    ASSERT_EQ(ZVI_CapabilityCreate(0), 0u);
    EXPECT_EQ(runs(0, 65), "");
    for (ZV_S32 phy = 0; phy < 256; phy++)
        ASSERT_EQ(ZVI_CapabilitySetDoublyIndexed(0, 65, 2, phy, 1), 0u);
    // All 256 flags are set, but the listing ends at phy 191.
    EXPECT_EQ(runs(2, 65), " 0-191");
    for (ZV_S32 phy : {0, 2, 3, 4, 9, 190, 191})
        ASSERT_EQ(ZVI_CapabilitySetDoublyIndexed(0, 66, 1, phy, 1), 0u);
    ASSERT_EQ(ZVI_CapabilitySetDoublyIndexed(0, 66, 1, 192, 1), 0u); /* not shown */
    // Neighbouring phys merge into a run, even when there are just two: 2, 3 and 4 become 2-4,
    // while 0 and 9 stand alone. The last run is closed at 191 although flag 192 is set.
    EXPECT_EQ(runs(1, 66), " 0 2-4 9 190-191");
    // Port 1 has nothing in id 65, whose flags were set for port 2 only, so ports and ids don't
    // mix.
    EXPECT_EQ(runs(1, 65), "");
}

/* ---- with the driver's life cycle ------------------------------------------ */

class CapabilityWithDriver : public SimTest {
protected:
    // Starts from a cleared debug registry and captures errors from before the first driver call,
    // so those of driver init count as well.
    void SetUp() override
    {
        SimTest::SetUp();
        zvi_debug_registry = {};
        errors_.emplace();
    }
    void TearDown() override
    {
        // The record goes before the driver it was created under. Tests that have released both
        // already pass through here again, so both calls must succeed when repeated.
        ZVI_CapabilityRelease(0);
        EXPECT_EQ(ZV_DriverRelease(), 0u);
        // Capturing ends only after the driver's release, so errors raised during that call are
        // still caught.
        errors_.reset();
        zvi_debug_registry = {};
        SimTest::TearDown();
    }
    // The reference is valid between SetUp and TearDown only, as the capture object is destroyed
    // there.
    zdrv_test::ErrorCapture &raised() { return *errors_; }

private:
    std::optional<zdrv_test::ErrorCapture> errors_;
};

TEST_F(CapabilityWithDriver, FilledOverTheWindowThatDriverInitInstalls)
{
    // Repeats the full cycle in one process, going from a reduced revision to full ones, so
    // anything that survives a release would show up in the next round.
    for (ZV_U32 revision : {5u, 3u, 4u}) {
        chip.block<zsim::Identity>().set_revision(revision);
        // No window is installed by hand here: the fill further down can work only because driver
        // init did it.
        ASSERT_EQ(ZV_DriverInit(), 0u);
        ASSERT_EQ(ZVI_CapabilityCreate(0), 0u);
        ASSERT_EQ(ZVI_CapabilityPlatform(0), 0u);
        ASSERT_EQ(ZVI_CapabilityHwDevice(0), 0u);
        ZV_U32 v = 0;
        EXPECT_EQ(ZVI_CapabilityRead(0, 33, &v), 0u);
        EXPECT_EQ(v, revision);
        EXPECT_EQ(ZVI_CapabilityReadIndexed(0, 8, 3, &v), 0u);
        EXPECT_EQ(v, 1u);
        // Undoes the steps in reverse order, so that the next round starts without a record or a
        // driver.
        ASSERT_EQ(ZVI_CapabilityRelease(0), 0u);
        ASSERT_EQ(ZV_DriverRelease(), 0u);
    }
    // A clean cycle raises no error at all, not even one that a returned status fails to show.
    EXPECT_TRUE(raised().empty());
}

// Each failure must be raised once, by the function that the caller called, and be returned as a
// status too.
TEST_F(CapabilityWithDriver, FailuresAreRaisedWhereTheyAreFound)
{
    ASSERT_EQ(ZV_DriverInit(), 0u);
    ZV_U32 v;
    // Comes before the create, so the missing record is what fails.
    EXPECT_EQ(ZVI_CapabilityRead(0, 33, &v), capability_status_of(ZV_ERR_CAPABILITY));
    ASSERT_EQ(ZVI_CapabilityCreate(0), 0u);
    EXPECT_EQ(ZVI_CapabilityReadIndexed(0, 32, 12, &v), capability_status_of(ZV_ERR_CAPABILITY_INDEX));
    EXPECT_EQ(ZVI_CapabilityPlatform(4), capability_status_of(ZV_ERR_CAPABILITY_PLATFORM));
    EXPECT_EQ(ZVI_CapabilityHwDevice(4), capability_status_of(ZV_ERR_CAPABILITY_FAMILY));
    // Asserts the count, because the loop below runs to raised().size() and would read past the
    // end of want if there were more than four.
    ASSERT_EQ(raised().size(), 4u);
    // Listed in the order of the calls above, as the errors are compared by position.
    const zdrv_test::RaisedError want[] = {
        {"../sources/core/zvi_capability", "ZVI_CapabilityRead", ZV_ERR_CAPABILITY},
        {"../sources/core/zvi_capability", "ZVI_CapabilityReadIndexed", ZV_ERR_CAPABILITY_INDEX},
        {"../board/zeb_zelvane3/zvi_platform", "ZVI_CapabilityPlatform", ZV_ERR_CAPABILITY_PLATFORM},
        {"../sources/core/zvi_capability", "ZVI_CapabilityHwDevice", ZV_ERR_CAPABILITY_FAMILY},
    };
    for (size_t i = 0; i < raised().size(); i++) {
        EXPECT_EQ(raised()[i].file, want[i].file) << i;
        EXPECT_EQ(raised()[i].function, want[i].function) << i;
        EXPECT_EQ(raised()[i].code, want[i].code) << i;
    }
}

} // namespace
