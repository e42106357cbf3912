// Bit sets, class hashing and the build pool of the MFC build: sets made by
// setting bits and by intersection, their sparse and dense forms, equality,
// the hash of small sets, finding a class again, and pool requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "iw/classifier/zvi_iw_mfc.h"
#include "support/error_capture.h"

namespace {

// Checks bit sets, class lookup and the build pool against standard containers and small worked
// values. The fixture gives the holder one malloc'd area from which sets are cut, so they are not
// freed singly and vanish together in TearDown. dense() makes a set by setting bits, result() an
// empty one for ZVI_BsAnd to fill, and members() reads either form back through ZVI_BsTestBit. A
// set's state tells its form: 0 for empty, negative for a sparse list, positive for a dense
// bitmap.
class MfcSets : public testing::Test {
protected:
    void SetUp() override
    {
        area_ = std::malloc(ZVI_MFC_AREA);
        ASSERT_NE(nullptr, area_);
        ZVI_IwMfcInit(&mfc_holder, area_, nullptr);
    }
    void TearDown() override { std::free(area_); }

    ZVI_BitSet *dense(const std::vector<ZV_U32> &bits, ZV_U32 capacity = 100)
    {
        ZVI_BitSet *s = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_BsNew(&mfc_holder, &s, capacity, 0));
        for (ZV_U32 b : bits)
            ZVI_BsSetBit(s, b, 1);
        return s;
    }
    ZVI_BitSet *result(ZV_U32 capacity = 100) { return dense({}, capacity); }
    static std::set<ZV_U32> members(const ZVI_BitSet *s, ZV_U32 capacity = 100)
    {
        std::set<ZV_U32> out;
        for (ZV_U32 b = 0; b < capacity; ++b)
            if (ZVI_BsTestBit(s, b))
                out.insert(b);
        return out;
    }

    void *area_ = nullptr;
};

TEST_F(MfcSets, IntersectionFormsFollowTheirSize)
{
    struct Case {
        const char *name;
        std::vector<ZV_U32> a, b;
        // The magnitude is the number of common bits and a minus sign marks the sparse list, which
        // holds at most eight: eight common bits give -8, nine give 9.
        ZV_S32 state;
    };
    const std::vector<Case> cases = {
        {"nothing in common", {1, 2}, {3, 4}, 0},
        {"eight common bits: sparse", {0, 1, 2, 3, 4, 5, 6, 7, 50}, {0, 1, 2, 3, 4, 5, 6, 7, 60}, -8},
        {"nine common bits in one word: dense by bit count", {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
        {"one bit in each of nine words: dense by word count",
         {0, 32, 64, 96, 128, 160, 192, 224, 256, 257},
         {0, 32, 64, 96, 128, 160, 192, 224, 256, 258},
         9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Capacity 300 takes ten 32-bit words, so bits 0, 32 and so on up to 256 lie in nine
        // different ones.
        ZVI_BitSet *a = dense(c.a, 300), *b = dense(c.b, 300), *r = result(300);
        ZVI_BsAnd(r, a, b);
        EXPECT_EQ(c.state, r->state);
        std::set<ZV_U32> expected;
        for (ZV_U32 x : c.a)
            if (members(b, 300).count(x))
                expected.insert(x);
        EXPECT_EQ(expected, members(r, 300));
    }
}

TEST_F(MfcSets, ASetMadeByIntersectionEqualsItsClone)
{
    /* sets made by setting bits and by intersection agree once both are
       brought to their canonical form the way a class lookup does */
    std::mt19937 rng(5);
    for (int n = 0; n < 200; ++n) {
        ZVI_BitSet *a = result(), *b = result();
        for (ZV_U32 bit = 0; bit < 100; ++bit) {
            // A bit enters one set with chance 1 in 5 and both with 1 in 25, so about four of the
            // 100 are common and most rounds end sparse.
            if (rng() % 5 == 0)
                ZVI_BsSetBit(a, bit, 1);
            if (rng() % 5 == 0)
                ZVI_BsSetBit(b, bit, 1);
        }
        ZVI_BitSet *both = result();
        ZVI_BsAnd(both, a, b);
        ZVI_BitSet *direct = result();
        for (ZV_U32 bit : members(both))
            ZVI_BsSetBit(direct, bit, 1);
        EXPECT_EQ(members(both), members(direct));
        ZVI_BitSet x{}, y{};
        ASSERT_EQ(ZV_OK, ZVI_BsClone(&mfc_holder, both, &x));
        ASSERT_EQ(ZV_OK, ZVI_BsClone(&mfc_holder, direct, &y));
        // Equality and hash are compared up to eight members, the sizes that fit the sparse form.
        if (members(both).size() <= 8) {
            EXPECT_TRUE(ZVI_BsIsEqual(&x, &y));
            EXPECT_EQ(ZVI_MfcHashGetKey1(&x), ZVI_MfcHashGetKey1(&y));
        }
        ZV_U32 lowest = 0;
        const bool any = !members(both).empty();
        // ZVI_BsAndTestBit gets no result set, yet must agree with the intersection on emptiness
        // and on the smallest common bit.
        EXPECT_EQ(any ? 1u : 0u, ZVI_BsAndTestBit(a, b, &lowest));
        if (any) {
            EXPECT_EQ(*members(both).begin(), lowest);
        }
    }
}

TEST_F(MfcSets, SparseOperandsIntersectInOrder)
{
    ZVI_BitSet *d = dense({2, 5, 9, 40}), *r = result();
    ZVI_BitSet s{}, t{};
    ASSERT_EQ(ZV_OK, ZVI_BsClone(&mfc_holder, dense({1, 5, 40, 77}), &s)); /* state 4: sparse copy */
    ASSERT_EQ(-4, s.state);
    ZVI_BsAnd(r, d, &s);
    // {2, 5, 9, 40} and {1, 5, 40, 77} share 5 and 40: two members, hence -2.
    EXPECT_EQ(-2, r->state);
    EXPECT_EQ((std::set<ZV_U32>{5, 40}), members(r));
    ASSERT_EQ(ZV_OK, ZVI_BsClone(&mfc_holder, dense({5, 77, 90}), &t));
    // r is used again as the result, so its former members must be replaced, not added to.
    ZVI_BsAnd(r, &s, &t);
    EXPECT_EQ((std::set<ZV_U32>{5, 77}), members(r));
    ZV_U32 bit = 0;
    EXPECT_EQ(1u, ZVI_BsAndTestBit(&s, &t, &bit));
    EXPECT_EQ(5u, bit);
    // A zeroed set has state 0 and counts as empty.
    ZVI_BitSet empty{};
    ZVI_BsAnd(r, &empty, d);
    EXPECT_EQ(0, r->state);
}

TEST_F(MfcSets, HashOfSmallSets)
{
    ZVI_BitSet empty{};
    EXPECT_EQ(0u, ZVI_MfcHashGetKey1(nullptr));
    EXPECT_EQ(0u, ZVI_MfcHashGetKey1(&empty));
    /* three numbers: only the first two (one whole word) enter */
    ZVI_BitSet three{}, two{};
    three.state = -3;
    three.bits[0] = 4, three.bits[1] = 9, three.bits[2] = 30;
    two.state = -2;
    two.bits[0] = 4, two.bits[1] = 9;
    EXPECT_EQ(ZVI_MfcHashGetKey1(&two), ZVI_MfcHashGetKey1(&three));
    EXPECT_LT(ZVI_MfcHashGetKey1(&two), 1024u);
    // The first member sits in the upper half of the word, so 4 and 9 give 0x00040009.
    const ZV_U32 word = (4u << 16) | 9u;
    EXPECT_EQ(ZVI_UpdateCrc10ByBytes(1576, &word, 4), ZVI_MfcHashGetKey1(&two));
}

TEST_F(MfcSets, AClassIsFoundAgainAndNumberedInOrder)
{
    mfc_holder.hash_table = 3;
    mfc_holder.classes[3] = 0; /* a list starts empty in each build step */
    ZVI_EquivClass *a = nullptr, *b = nullptr, *again = nullptr, *none = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_FindClass(&mfc_holder, dense({1, 2}), 3, &a));
    ASSERT_EQ(ZV_OK, ZVI_FindClass(&mfc_holder, dense({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 3, &b));
    // The order of setting bits leaves no trace, so {2, 1} has to return the same class object as
    // {1, 2} and add none: the count below stays 2.
    ASSERT_EQ(ZV_OK, ZVI_FindClass(&mfc_holder, dense({2, 1}), 3, &again));
    // A null set is no error: the call succeeds and hands back a null class.
    ASSERT_EQ(ZV_OK, ZVI_FindClass(&mfc_holder, nullptr, 3, &none));
    EXPECT_EQ(0u, a->number);
    EXPECT_EQ(1u, b->number);
    EXPECT_EQ(a, again);
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(2u, ZVI_GetNumberOfClassesOfField(mfc_holder.lists, 3));
}

TEST_F(MfcSets, PoolRequestsAreAlignedAndBounded)
{
    void *a = ZVI_MfcMalloc(&mfc_holder, 3);
    void *b = ZVI_MfcMalloc(&mfc_holder, 1);
    ASSERT_NE(nullptr, a);
    // A request of 3 bytes is rounded up to 8, so the next block starts 8 bytes later.
    EXPECT_EQ(8, static_cast<char *>(b) - static_cast<char *>(a));
    EXPECT_EQ(nullptr, ZVI_MfcMalloc(nullptr, 8));
    // Sixteen bytes are already taken, so a request for the full area size cannot fit.
    EXPECT_EQ(nullptr, ZVI_MfcMalloc(&mfc_holder, ZVI_MFC_AREA)); /* past the area */
    ZVI_MfcFree(&mfc_holder);
    EXPECT_EQ(a, ZVI_MfcMalloc(&mfc_holder, 8)); /* the area is used from its start again */

    /* without an area, blocks come from a pool; a block-sized request is refused */
    ZVI_IwMfcInit(&mfc_holder, nullptr, nullptr);
    EXPECT_EQ(nullptr, ZVI_MfcMalloc(&mfc_holder, 8)); /* no pool */
}

} // namespace
