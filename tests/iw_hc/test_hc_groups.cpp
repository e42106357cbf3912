// Compression and decompression groups and their contexts: the chip records
// they write, the pool they bind, the checks they make before anything is
// written, and the counters they read.
#define ZVI_SOURCE "../tests/iw_hc/test_hc_groups"
#include "hc_fixture.h"

#include <array>
#include <cstring>

namespace {

namespace cg = zvi::hc::comp_group;
namespace dg = zvi::hc::decomp_group;
namespace cx = zvi::hc::context;

// The pool made in SetUp has index 0, so pools that a test adds start at index 1. Literal handles
// in the tests depend on this order.
class HcGroups : public HcTest {
protected:
    void SetUp() override
    {
        HcTest::SetUp();
        ASSERT_TRUE(hc_up({4, 4, 3, 2, 2}));
        pool_ = make_pool(8);
        ASSERT_EQ(0x78600000u, pool_);
    }
    // The overloads let a test write create() for either kind of group; the argument's type picks
    // the driver call.
    ZV_handle create(const ZV_iw_comp_group &g) { return ZV_IwCompGroupCreate(0, &g); }
    ZV_handle create(const ZV_iw_decomp_group &g) { return ZV_IwDecompGroupCreate(0, &g); }
    /* A classifier of one pair, whose index shows in the group's record. */
    ZV_handle classifier()
    {
        static const ZV_U8 pair[] = {4, 12, 0xFF, 0xFF};
        ZV_iw_comp_classifier c{};
        // Each call makes another classifier with the same description, so the first has index 0
        // and the second index 1.
        c.lookup_keys[0] = pair;
        return ZV_IwCompClassifierCreate(0, &c);
    }
    ZV_handle pool_ = 0;
};

TEST_F(HcGroups, CompressionGroupRecords)
{
    const ZV_U32 rate = tick_rate();
    const ZV_handle c0 = classifier(), c1 = classifier();
    ASSERT_EQ(0x78500001u, c1);
    (void)c0;
    // One unit is 2^24 ticks, rounded down but at least 1, and a tick count beyond 32 bits gives
    // 0xFF. At one million ticks a second, 50331648 us would be 3 units. The period of three units
    // below adds 1 after its division, because a quotient rounded down could fall just short of
    // the third unit.
    const auto units = [&](ZV_U32 us) {
        const uint64_t ticks = uint64_t{rate} * us / 1000000;
        return ticks > 0xFFFFFFFFu ? 0xFFu : ((ticks >> 24) ? ZV_U32(ticks >> 24) : 1u);
    };
    /* The period whose ticks reach 2^24 x 3. */
    const ZV_U32 three = static_cast<ZV_U32>((uint64_t{3} << 24) * 1000000 / rate + 1);
    struct Case {
        const char *what;
        ZV_iw_comp_group g;
        ZV_U32 word0, word1;
    };
    // Every case starts from the same group on CIDs 2 to 6 and changes only what it names, so the
    // 0x300 in the expected words is the default refresh count of 3.
    auto with = [&](auto change) {
        ZV_iw_comp_group g = comp_group(pool_, 2, 6);
        change(g);
        return g;
    };
    // In the first case mode 1 gives 0x01 and the flags at bits 1, 3, 5 and 6 give 0x6A, together
    // 0x6B in the top byte. Its ext_b7 is absent from word 1, since that bit needs a classifier.
    // With classifier 1 enabled, the upper half of word 1 holds its index in place of lookup_value
    // 0x5555.
    const Case cases[] = {
        {"mode 1, every flag", with([](auto &g) { g.mode = 1, g.flag_b1 = g.flag_b3 = g.flag_b5 = g.flag_b6 = 1,
                                                 g.lookup_value = 0x1234, g.ext_b6 = 1, g.ext_b7 = 1; }),
         0x6B000300u | units(1000), 0x12344000u},
        {"mode 0 with its option", with([](auto &g) { g.mode0_option = 1; }), 0x80000300u | units(1000), 0},
        {"mode 1 ignores the option", with([](auto &g) { g.mode = 1, g.mode0_option = 1; }), 0x01000300u | units(1000),
         0},
        {"classifier 1 with ext_b7", with([&](auto &g) { g.classifier_enable = 1, g.classifier = c1, g.ext_b7 = 1,
                                                          g.lookup_value = 0x5555; }),
         0x04010300u | units(1000), 0x00018000u},
        {"a period below 2^24 ticks", with([](auto &g) { g.refresh_period = 1; }), 0x00000301u, 0},
        {"three units", with([&](auto &g) { g.refresh_period = three; }), 0x00000303u, 0},
        {"the longest period", with([](auto &g) { g.refresh_period = 0xFFFFFFFFu; }), 0x00000300u | units(0xFFFFFFFFu),
         0},
    };
    const ZVI_comp_pool_entry &p = pool_entry(pool_);
    ZV_handle classified = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The pool takes one compression group at a time, so each round deletes its group before
        // the next create.
        const ZV_handle h = create(c.g);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        if (c.g.classifier_enable)
            classified = h;
        const uintptr_t rec = comp_group_record(h);
        EXPECT_EQ(c.word0, cg::Word0::load(rec));
        EXPECT_EQ(c.word1, cg::Word1::load(rec));
        // The bases are set back by two slots so that a CID can index them directly: CID 2 lands
        // on the pool's first context, at base + 2 * 144. Timestamps and statistics use the same
        // shift with slots of 4 and 16 bytes.
        EXPECT_EQ(p.contexts - 2 * 144u, cg::ContextBase::load(rec));
        EXPECT_EQ(p.timestamps - 2 * 4u, cg::TimestampBase::load(rec));
        EXPECT_EQ(p.statistics - 2 * 16u, cg::StatisticsBase::load(rec));
        EXPECT_EQ(ZV_OK, ZV_IwCompGroupDelete(h));
    }
    /* The classifier group bound classifier 1. */
    EXPECT_EQ(classified, record().classifier[1].group);
    // Classifier 1 still names its group after the loop has deleted it, while classifier 0 was not
    // bound in any case.
    EXPECT_EQ(0u, record().classifier[0].group);
}

TEST_F(HcGroups, DecompressionGroupRecords)
{
    ZV_iw_decomp_group g = decomp_group(pool_, 0x10, 0x17);
    g.mode = 0;
    g.mode0_option_d = 2;
    g.dflag_b8 = g.dflag_b14 = g.dflag_b6 = 1;
    const ZV_handle h = create(g);
    ASSERT_EQ(0x78400000u, h);
    const uintptr_t rec = decomp_group_record(h);
    const ZVI_comp_pool_entry &p = pool_entry(pool_);
    // The option gives 0x80000000, and flags b14, b8 and b6 stand 16 bits above their numbers:
    // 0x40000000, 0x01000000 and 0x00400000.
    EXPECT_EQ(0xC1400000u, dg::Word0::load(rec));
    // The last CID fills the upper half and the first CID the lower half.
    EXPECT_EQ(0x00170010u, dg::Range::load(rec));
    EXPECT_EQ(p.contexts - 0x10 * 144u, dg::ContextBase::load(rec));
    EXPECT_EQ(p.statistics - 0x10 * 16u, dg::StatisticsBase::load(rec));
    EXPECT_EQ(ZVI_HC_KIND_DECOMP, p.kind);
    EXPECT_EQ(0x10u, p.first_cid);
    EXPECT_EQ(0x17u, p.last_cid);

    /* A second decompression group on the pool sets its range. */
    ZV_iw_decomp_group g2 = decomp_group(pool_, 0, 3);
    g2.mode = 1;
    g2.dflag_b13 = g2.dflag_b11 = g2.dflag_b7 = 1;
    const ZV_handle h2 = create(g2);
    // Unlike a compression group, a second decompression group may join a pool that is already
    // bound.
    ASSERT_EQ(0x78400001u, h2);
    EXPECT_EQ(0x2C800000u, dg::Word0::load(decomp_group_record(h2)));
    // The pool entry holds one range, that of the latest group, so 0x10 to 0x17 is replaced here.
    EXPECT_EQ(0u, p.first_cid);
    EXPECT_EQ(3u, p.last_cid);
}

TEST_F(HcGroups, RangesFitThePool)
{
    // With one context, this pool separates a range of one CID from a range of two.
    const ZV_handle one = make_pool(1);
    struct Case {
        ZV_handle pool;
        ZV_U16 first, last;
        ZV_handle expect;
    } cases[] = {
        {one, 7, 8, code(ZV_ERR_CONFIG)},      /* two CIDs */
        {one, 7, 7, 0x78300000u},              /* one CID */
        {pool_, 5, 4, 0x78300001u},            /* last + 1 = first: empty, accepted */
        {make_pool(8), 4, 2, code(ZV_ERR_CONFIG)}, /* wraps below */
    };
    // The count is last - first + 1. For 4 to 2 that is -1, which wraps to a number far above the
    // pool's eight contexts. A refused create takes no index, so the two accepted groups get
    // indexes 0 and 1.
    for (const Case &c : cases)
        EXPECT_EQ(c.expect, create(comp_group(c.pool, c.first, c.last))) << c.first << "-" << c.last;
    /* A decompression group is held to the same range. */
    EXPECT_EQ(code(ZV_ERR_CONFIG), create(decomp_group(make_pool(2), 0, 2)));
}

TEST_F(HcGroups, RefusedCreatesChangeNothing)
{
    const ZVI_comp_record &r = record();
    const ZVI_comp_pool_entry &p = pool_entry(pool_);
    const ZV_handle first = create(comp_group(pool_, 0, 7));
    ASSERT_EQ(0x78300000u, first);
    const ZV_handle fresh = make_pool(8);
    const ZVI_comp_pool_entry &q = pool_entry(fresh);
    // Pool and range are fine here and only the classifier is wrong, so this case shows whether
    // the pool is touched before the classifier has been checked.
    ZV_iw_comp_group unbound = comp_group(fresh, 1, 2);
    unbound.classifier_enable = 1;
    unbound.classifier = 0x78500001u; /* not in use */
    ZV_iw_comp_group far = comp_group(0x78600000u | 7, 0, 1);
    struct Case {
        const char *what;
        ZV_iw_comp_group g;
        ZV_handle expect;
    } cases[] = {
        {"a second group on the pool", comp_group(pool_, 0, 3), code(ZV_ERR_CONFIG)},
        {"a classifier not in use", unbound, code(ZV_ERR_IW_COMP_CLASSIFIER_UNINITIALIZED)},
        {"a pool beyond the table", far, code(ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED)},
        {"a pool of another kind of handle", comp_group(0x78300000u, 0, 1), code(ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, create(c.g));
        // One group exists, so the next index must still be 1 after each refusal.
        EXPECT_EQ(1, r.comp_groups.head);
        EXPECT_EQ(ZVI_HC_KIND_NONE, q.kind);
        EXPECT_EQ(ZVI_HC_POOL_IN_USE, q.flags);
        // Neither value can be negative, so a sum of zero means both are zero.
        EXPECT_EQ(0u, q.first_cid + q.last_cid);
        EXPECT_EQ(0u, r.classifier[1].group);
    }
    // The refused second group asked for CIDs 0 to 3; the range of the first one, 0 to 7, is kept.
    EXPECT_EQ(7u, p.last_cid);
    ZV_iw_comp_group bad_mode = comp_group(fresh, 0, 1);
    bad_mode.mode = 2;
    EXPECT_EQ(code(ZV_ERR_CONFIG), create(bad_mode));
}

TEST_F(HcGroups, APoolHoldsOneKindOfContexts)
{
    const ZVI_comp_record &r = record();
    const ZV_handle comp_pool = make_pool(4);
    ASSERT_FALSE(ZV_ERROR_P(create(comp_group(comp_pool, 0, 3))));
    /* A decompression group on a compression pool: refused before it takes
       an index. */
    const ZV_S32 head = r.decomp_groups.head;
    // The pool got its kind from the compression group created on it, not when it was made.
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CANNOT_MIX_COMP_DECOMP_CONTEXTS), create(decomp_group(comp_pool, 0, 3)));
    EXPECT_EQ(head, r.decomp_groups.head);
    /* A pool keeps its kind after its group is deleted. */
    const ZV_handle d = create(decomp_group(pool_, 0, 3));
    ASSERT_FALSE(ZV_ERROR_P(d));
    ASSERT_EQ(ZV_OK, ZV_IwDecompGroupDelete(d));
    // A deleted group counts as unused, so deleting it twice is reported and does not put its
    // index on the free list again.
    EXPECT_EQ(code(ZV_ERR_IW_DECOMP_GROUP_UNINITIALIZED), ZV_IwDecompGroupDelete(d));
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CANNOT_MIX_COMP_DECOMP_CONTEXTS), create(comp_group(pool_, 0, 3)));
    // The one compression group is that of comp_pool; the refusal on pool_ took no index.
    EXPECT_EQ(1, r.comp_groups.head);
}

TEST_F(HcGroups, DeletesCheckTheHandle)
{
    const ZV_handle g = create(comp_group(pool_, 0, 3));
    ASSERT_FALSE(ZV_ERROR_P(g));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwCompGroupDelete(0x78400000u));
    // The decompression call has its own error code for a wrong kind of handle, where the
    // compression call returns the general one.
    EXPECT_EQ(code(ZV_ERR_IW_INVALID_DECOMP_HANDLE), ZV_IwDecompGroupDelete(g));
    EXPECT_EQ(code(ZV_ERR_IW_COMP_GROUP_UNINITIALIZED), ZV_IwCompGroupDelete(0x78300003u));
    // An index past the table gives the same error as an unused one, so it has to be caught before
    // the table is read.
    EXPECT_EQ(code(ZV_ERR_IW_COMP_GROUP_UNINITIALIZED), ZV_IwCompGroupDelete(0x78300000u | 0x3FFFF));
    EXPECT_EQ(ZV_OK, ZV_IwCompGroupDelete(g));
    // With the bound flag cleared the pool can take a new compression group.
    EXPECT_EQ(0u, pool_entry(pool_).flags & ZVI_HC_POOL_BOUND);
    /* The index went to the tail; the chip record and the pool's range stay. */
    EXPECT_EQ(0, record().comp_groups.tail);
    EXPECT_EQ(3u, pool_entry(pool_).last_cid);
    // A deleted group's record can still hold addresses, so a non-zero record does not prove that
    // the group exists.
    EXPECT_NE(0u, cg::ContextBase::load(comp_group_record(g)));
}

TEST_F(HcGroups, ModifyRewritesItsFields)
{
    ZV_iw_comp_group g = comp_group(pool_, 0, 3);
    // On create, ext_b7 reaches the chip record only with a classifier enabled, so the group gets
    // one before that bit is modified.
    g.classifier_enable = 1;
    g.classifier = classifier();
    g.ext_b6 = 1;
    const ZV_handle h = create(g);
    ASSERT_FALSE(ZV_ERROR_P(h));
    const uintptr_t rec = comp_group_record(h);
    ZV_iw_comp_group m{};
    m.refresh_count = 9;
    m.refresh_period = 1;
    m.ext_b7 = 1;
    // Only fields named in the command are taken from m: the refresh count stays 3 although m
    // holds 9, and ext_b6 stays set although m has 0. The extra bit 0x100 is ignored without an
    // error.
    EXPECT_EQ(ZV_OK, ZV_IwCompGroupModify(h, ZV_IW_COMP_GROUP_MODIFY_EXT_B7 | 0x100, &m));
    EXPECT_EQ(1u, cg::Word1::ext_b7.load(rec));
    EXPECT_EQ(1u, cg::Word1::ext_b6.load(rec));
    EXPECT_EQ(3u, cg::Word0::refresh_count.load(rec));
    EXPECT_EQ(ZV_OK, ZV_IwCompGroupModify(h, ZV_IW_COMP_GROUP_MODIFY_REFRESH_COUNT |
                                                  ZV_IW_COMP_GROUP_MODIFY_REFRESH_PERIOD, &m));
    EXPECT_EQ(9u, cg::Word0::refresh_count.load(rec));
    EXPECT_EQ(1u, cg::Word0::refresh_units.load(rec));
    // The driver's own entry keeps the period as given, while the chip record holds it in units; a
    // period of 1 is below one unit and is rounded up to 1.
    EXPECT_EQ(9u, record().comp_group[0].refresh_count);
    EXPECT_EQ(1u, record().comp_group[0].refresh_period);
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwCompGroupModify(pool_, 1, &m));
    EXPECT_EQ(code(ZV_ERR_IW_COMP_GROUP_UNINITIALIZED), ZV_IwCompGroupModify(0x78300001u, 1, &m));
}

TEST_F(HcGroups, CompressionContexts)
{
    /* A pool whose range ends above CID 255 marks its contexts. */
    const ZV_handle big = make_pool(8);
    // The range has eight CIDs for eight contexts, and its end at 257 is what adds flag 0x04 to
    // each context set up in this pool.
    ZV_iw_comp_group g = comp_group(big, 250, 257);
    // With a refresh count of 0, a context that asks for refresh is refused in this pool.
    g.refresh_count = 0;
    ASSERT_FALSE(ZV_ERROR_P(create(g)));
    ASSERT_FALSE(ZV_ERROR_P(create(comp_group(pool_, 0, 7))));
    struct Case {
        const char *what;
        ZV_handle pool;
        ZV_iw_comp_context c;
        ZV_status expect;
        ZV_U32 slot, flags;
    } cases[] = {
        {"plain", pool_, {0xAA, 0, 0, 0, 0, 3}, ZV_OK, 3, 0x00},
        {"both flags and refresh", pool_, {0xBB, 1, 1, 1, 0, 7}, ZV_OK, 7, 0x13},
        {"large CIDs", big, {0xCC, 1, 0, 0, 0, 256}, ZV_OK, 6, 0x05},
        {"refresh without a refresh count", big, {0xDD, 0, 1, 0, 0, 250}, code(ZV_ERR_IW_COMP_GROUP_REFRESH_VAL_UNINITIALIZED), 0, 0},
        {"beyond the range", pool_, {0xEE, 0, 0, 0, 0, 8}, code(ZV_ERR_IW_COMP_CID_OUT_OF_RANGE), 0, 0},
        {"below the range", big, {0xEE, 0, 0, 0, 0, 249}, code(ZV_ERR_IW_COMP_CID_OUT_OF_RANGE), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The slot counts from the first CID of the range: CID 256 in the range from 250 is slot
        // 6.
        const uintptr_t ctx = context(c.pool, c.slot);
        /* Words the firmware owns, and the state bytes, hold something. */
        for (ZV_U32 k = 0; k < 144; k += 4)
            zvl_be_store32(ctx + k, 0xFFFFFFFFu);
        zvl_be_store32(pool_entry(c.pool).timestamps_host + 4 * c.slot, 0x1234);
        EXPECT_EQ(c.expect, ZV_IwCompContextInit(0, c.pool, &c.c));
        // The refused cases give slot 0 and flags 0 as fillers, so there is nothing further to
        // compare for them.
        if (c.expect != ZV_OK)
            continue;
        // The flags fill the top byte, and the rest of the word is cleared from the ones stored
        // before.
        EXPECT_EQ(c.flags << 24, cx::Word0::load(ctx));
        for (ZV_U32 k = 4; k < 16; k += 4)
            EXPECT_EQ(0u, zvl_be_load32(ctx + k));
        EXPECT_EQ(0x00010000u, zvl_be_load32(ctx + 16));
        // Storage is big-endian, so the state byte is the first of the word: bytes 24 and 64
        // become 0 and the three bytes after each keep their old value.
        EXPECT_EQ(0x00FFFFFFu, zvl_be_load32(ctx + 24));
        EXPECT_EQ(0x00FFFFFFu, zvl_be_load32(ctx + 64));
        EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(ctx + 20)); /* the firmware's */
        EXPECT_EQ(0u, zvl_be_load32(pool_entry(c.pool).timestamps_host + 4 * c.slot));
        // User words are indexed by slot as well, not by CID.
        EXPECT_EQ(c.c.user_info, pool_entry(c.pool).user_words[c.slot]);
    }
    /* Invalidation clears the two state bytes only. */
    const uintptr_t ctx = context(pool_, 3);
    zvl_be_store32(ctx + 24, 0xA1A2A3A4u);
    zvl_be_store32(ctx + 64, 0xB1B2B3B4u);
    EXPECT_EQ(ZV_OK, ZV_IwCompContextInvalidate(pool_, 3));
    EXPECT_EQ(0x00A2A3A4u, zvl_be_load32(ctx + 24));
    EXPECT_EQ(0x00B2B3B4u, zvl_be_load32(ctx + 64));
    // Cut to 16 bits, 0x10000 would be CID 0, which is in range; the refusal shows that the full
    // value is compared.
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CID_OUT_OF_RANGE), ZV_IwCompContextInvalidate(pool_, 0x10000));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwCompContextInvalidate(0x78300000u, 3));
    const ZV_iw_comp_context none{};
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwCompContextInit(0, 0x78640000u, &none)); /* a pool of chip 1 */
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED), ZV_IwCompContextInit(0, 0x78600002u, &none));
}

TEST_F(HcGroups, DecompressionContexts)
{
    ASSERT_FALSE(ZV_ERROR_P(create(decomp_group(pool_, 4, 11))));
    const ZVI_comp_pool_entry &p = pool_entry(pool_);
    // Two 16-byte slots come before those of the contexts in a decompression pool, and CID 5 is
    // the second context of a range that starts at 4.
    const uintptr_t stats = p.statistics_host + (2 + 1) * 16u; /* CID 5 */
    for (ZV_U32 k = 0; k < 16; k += 4)
        zvl_be_store32(stats + k, 0x77777777u);
    ZV_iw_decomp_context c{};
    c.user_info = 0xC1D5;
    c.dctx_flag_b5 = 1;
    // The top six bits of 0x34F00029 are 13 and the low bits 0x29 are 41. Only the index reaches
    // the context word, next to the flag bits above it.
    c.flow_aggregation = 0x34F00029u; /* class 13, index 41 */
    c.cid = 5;
    EXPECT_EQ(ZV_OK, ZV_IwDecompContextInit(0, pool_, &c));
    EXPECT_EQ(0x30000029u, cx::Word0::load(context(pool_, 1)));
    EXPECT_EQ(0x00010000u, zvl_be_load32(context(pool_, 1) + 16));
    EXPECT_EQ(0xC1D5u, p.user_words[1]);
    // Setting up a context clears its statistics slot, so a new flow does not inherit the counts
    // of an earlier one.
    for (ZV_U32 k = 0; k < 16; k += 4)
        EXPECT_EQ(0u, zvl_be_load32(stats + k));

    /* An aggregation of the second table is refused before anything is written. */
    c.flow_aggregation = 0x38F00029u;
    // The top six bits of 0x38F00029 are 14, the next class up. A new user word is given so that a
    // write made before the refusal would show.
    c.user_info = 0xBAD;
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwDecompContextInit(0, pool_, &c));
    EXPECT_EQ(0xC1D5u, p.user_words[1]);
    // The aggregation is cleared so that the CID, one past the last one at 11, is the only thing
    // left to refuse.
    c.flow_aggregation = 0;
    c.cid = 12;
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CID_OUT_OF_RANGE), ZV_IwDecompContextInit(0, pool_, &c));
}

TEST_F(HcGroups, CountersExtendOnTheirOwnWidth)
{
    const ZV_handle d = create(decomp_group(pool_, 0, 7));
    const ZV_handle c_pool = make_pool(2);
    const ZV_handle c = create(comp_group(c_pool, 10, 11));
    ASSERT_FALSE(ZV_ERROR_P(d));
    ASSERT_FALSE(ZV_ERROR_P(c));
    const uintptr_t group_slot = pool_entry(pool_).statistics_host;
    // The group's own slot is the first, and CID 6 comes after two leading slots. A compression
    // pool has none ahead, so CID 11 in the range from 10 is simply its second slot.
    const uintptr_t context_slot = group_slot + (2 + 6) * 16u;   /* CID 6 */
    const uintptr_t comp_slot = pool_entry(c_pool).statistics_host + 16u; /* CID 11 */

    // The structures live across both rounds, because each call compares the new count with the
    // total left by the one before. They must start at zero.
    ZV_iw_comp_decomp_group_stats gs{};
    ZV_iw_comp_decomp_context_stats cs{};
    ZV_iw_comp_comp_context_stats ks{};
    for (ZV_U32 value : {0xFFF0u, 0x0010u}) {
        // A counter's place follows from its width: the halfword at byte 14 is group counter 7 and
        // the one at byte 2 context counter 1. The 32-bit word at byte 12 is context counter 6,
        // and the one at byte 8 of a compression context is counter 2.
        zvl_be_store16(group_slot + 14, static_cast<ZV_U16>(value));
        zvl_be_store16(context_slot + 2, static_cast<ZV_U16>(value));
        zvl_be_store32(context_slot + 12, value == 0x10 ? 5u : 0xFFFFFFF0u);
        zvl_be_store32(comp_slot + 8, value == 0x10 ? 5u : 0xFFFFFFF0u);
        ASSERT_EQ(ZV_OK, ZV_IwDecompGroupStatistics(d, &gs));
        ASSERT_EQ(ZV_OK, ZV_IwDecompContextStatistics(d, 6, &cs));
        ASSERT_EQ(ZV_OK, ZV_IwCompContextStatistics(c, 11, &ks));
    }
    /* 0xFFF0 then 0x0010: the total grew by 0x20 across the wrap. */
    EXPECT_EQ(0u, gs.counter[7][0]);
    EXPECT_EQ(0x10010u, gs.counter[7][1]);
    EXPECT_EQ(0x10010u, cs.counter[1][1]);
    // The 32-bit counter fell from 0xFFFFFFF0 to 5, so one wrap is carried into the high word,
    // which stands first.
    EXPECT_EQ((std::array<ZV_U32, 2>{1, 5}), (std::array<ZV_U32, 2>{cs.counter[6][0], cs.counter[6][1]}));
    EXPECT_EQ((std::array<ZV_U32, 2>{1, 5}), (std::array<ZV_U32, 2>{ks.counter[2][0], ks.counter[2][1]}));

    /* A CID outside the group's range reads nothing. */
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CID_OUT_OF_RANGE), ZV_IwDecompContextStatistics(d, 8, &cs));
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CID_OUT_OF_RANGE), ZV_IwCompContextStatistics(c, 9, &ks));
    // Both handles name existing groups, but of the other kind, and each call has its own code for
    // that.
    EXPECT_EQ(code(ZV_ERR_IW_INVALID_COMP_HANDLE), ZV_IwCompContextStatistics(d, 6, &ks));
    EXPECT_EQ(code(ZV_ERR_IW_INVALID_DECOMP_HANDLE), ZV_IwDecompGroupStatistics(c, &gs));
    EXPECT_EQ(code(ZV_ERR_IW_DECOMP_GROUP_UNINITIALIZED), ZV_IwDecompGroupStatistics(0x78400003u, &gs));
}

TEST_F(HcGroups, TimestampsOfThePoolsRange)
{
    const ZV_handle g = create(comp_group(pool_, 20, 23));
    ASSERT_FALSE(ZV_ERROR_P(g));
    // All eight stamps are filled, also those beyond the group's four CIDs, so copying too many
    // would show in the buffer.
    for (ZV_U32 k = 0; k < 8; k++)
        zvl_be_store32(pool_entry(pool_).timestamps_host + 4 * k, 0x100 + k);
    ZV_U32 buffer[8] = {};
    EXPECT_EQ(ZV_OK, ZV_IwCompGroupTimestamps(g, buffer));
    // CIDs 20 to 23 are slots 0 to 3, and only those are copied, starting at buffer[0]. The
    // caller's buffer needs one word for each CID of the range.
    EXPECT_EQ((std::array<ZV_U32, 8>{0x100, 0x101, 0x102, 0x103, 0, 0, 0, 0}), std::to_array(buffer));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwCompGroupTimestamps(pool_, buffer));
    EXPECT_EQ(code(ZV_ERR_IW_COMP_GROUP_UNINITIALIZED), ZV_IwCompGroupTimestamps(0x78300002u, buffer));
}

} // namespace
