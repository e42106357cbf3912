// The MFC tables on chip memory, read back the way the firmware reads them:
// for random rule sets of 2, 4, 8 and 16 chunks, rebuilt several times with
// rules inserted, deleted and kept, every key must resolve to the first rule
// in list order whose ranges hold it (the default rule last). Also the
// worked cases of one chunk's classes, a group table's shape, the chunk
// codes of a filter's fields, numbering and a failed build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "iw/classifier/zvi_iw_mfc.h"
#include "iw/classifier/zvi_iw_mfc_system.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "support/error_capture.h"
#include "support/mfc_lookup.h"
#include "system/system_fixture.h"
#include "zvl_access.h"

namespace {

// Builds MFC tables from lists of rules, walks them for a key and compares the answer with a plain
// scan of the same rules. build() numbers the rules, writes the chunk codes into one of two MFCPT
// entries, runs ZVI_BuildMfcTables with parse() as the source of ranges, and commits the points
// only on success. lookup() walks the tables in chip memory while reference() scans the list.
// Points and labels are shared through the global holder, so loops that start a new rule set call
// forget_points() first, and a rebuild depends on the old numbers the last good build left in the
// rules.
ZV_status tables_code(ZV_U32 c) { return c == ZV_OK ? ZV_status{ZV_OK} : ZV_STATUS_OF(c); }

using Ranges = std::vector<std::pair<ZV_U32, ZV_U32>>;
using Key = std::array<ZV_U32, 16>;

/* A rule of the reference: per chunk, the ranges it accepts (empty: the
   chunk is not one of the filter's, nothing recorded). */
struct Rule {
    std::array<Ranges, 16> chunks;
    // word is the first half of the action entry, with the action code in the low five bits and
    // the parameter in bits 15-5; value is the second half.
    ZV_U16 word = 6, value = 0;
    // The marker stays until a build succeeds, so after a failed build the rule is still handed
    // over as new.
    ZV_U32 old = ZVI_MFC_NEW_RULE; /* its number in the last good build */
};

struct Layout {
    std::array<ZV_U8, 16> codes{}; /* 1: 8-bit chunk, 2: 16-bit chunk */
    ZV_U32 used = 8;               /* chunks the rules fill (8 or 16 forms) */
    bool sixteen() const { return used > 8; }
    ZV_U32 maximum(ZV_U32 k) const { return codes[k] == 1 ? 255u : 65535u; }
};

class MfcTables : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        mfc_ = zvi::find<zvi::slot::Mfc>(0);
        ASSERT_NE(nullptr, mfc_);
        ASSERT_NE(0u, mfc_->mfcpt_host);
        points_ = ZVI_IwMfcRulePointArraysAllocate(1000);
        ASSERT_NE(nullptr, points_);
        mfc_holder.points = points_;
        // build() writes the new rule numbers into label_array, so the holder must point at that
        // same array.
        mfc_holder.labels = label_array;
    }
    void TearDown() override
    {
        // Results are ignored because a test may have deleted an entry's tables already.
        for (ZV_U32 d = 0; d < 2; ++d)
            (void)ZVI_MfcDeleteAll(0, entry(d), nullptr);
        // Action tables are deleted from the list build() keeps, after the tables that lead to
        // them.
        for (ZV_U32 t : action_tables_)
            (void)ZVI_MfcDeleteRuleActionPtr(t, 0);
        ZVI_IwMfcRulePointArraysFree(points_);
        mfc_holder.points = nullptr;
        SystemTest::TearDown();
    }

    /* A class block without rules yet. */
    void forget_points()
    {
        ZVI_MfcDropNewPoints(points_);
        // Dropping the new points leaves the merged ones of the last committed build; unless their
        // counts are zeroed too, the next case would inherit its rules.
        for (auto &p : points_->kept)
            p.start_count = p.end_count = 0;
    }

    uintptr_t entry(ZV_U32 d) const { return mfc_->mfcpt_host + d * ZVI_MFCPT_ENTRY; }

    static void write_codes(uintptr_t e, const Layout &l)
    {
        ZV_U16 low = 0, high = 0;
        for (ZV_U32 k = 0; k < 8; ++k) {
            // Two bits per chunk with chunk 0 at the top: shift 14 for chunk 0, shift 0 for chunk
            // 7. Sixteen-bit chunks throughout give 0xAAAA, and an 8-bit chunk 0 makes it 0x6AAA.
            low = static_cast<ZV_U16>(low | (l.codes[k] << (14 - 2 * k)));
            high = static_cast<ZV_U16>(high | (l.codes[k + 8] << (14 - 2 * k)));
        }
        zvl_be_store16(e + 6, low);
        // In the 8-chunk form this word is zero even if codes holds values for the upper chunks.
        zvl_be_store16(e + 70, l.sixteen() ? high : 0);
    }

    struct Source {
        const std::vector<Rule> *rules;
        const Layout *layout;
    };
    static ZV_status parse(void *context, ZV_U32 rule, ZVI_parser_info *info, ZV_U32 default_flag)
    {
        const auto *s = static_cast<const Source *>(context);
        for (ZV_U32 k = 0; k < s->layout->used; ++k) {
            // The chunk in info decides where a range is recorded, so it is set before the
            // inserts.
            info->chunk = static_cast<ZV_U16>(k);
            const Ranges all{{0, s->layout->maximum(k)}};
            // For the default rule the index is not used, since no entry of the list stands for
            // that rule; it gets the full range of each used chunk.
            const Ranges &ranges = default_flag ? all : (*s->rules)[rule].chunks[k];
            for (auto [low, high] : ranges)
                if (ZV_status st = ZVI_InsertRangeRulePoint(low, high, info); st != ZV_OK)
                    return st;
        }
        return ZV_OK;
    }

    /* One build of `rules` (removed: old numbers of the rules deleted since
       the last good build) into MFCPT entry d. On success the rules take
       their new numbers and the points their merged form. */
    ZV_status build(std::vector<Rule> &rules, const std::vector<ZV_U32> &removed, const Layout &l, ZV_U32 d,
                    ZV_U32 *table, bool extended = false)
    {
        // Labels left from an earlier build would pass for numbers or deletions of this one, so
        // the array is zeroed before the deleted old numbers are marked.
        std::fill(std::begin(label_array), std::end(label_array), ZV_U16{0});
        for (ZV_U32 o : removed)
            label_array[o] = ZVI_MFC_NO_LABEL;
        std::vector<ZV_U32> old;
        std::vector<ZV_U8> fresh;
        for (ZV_U32 i = 0; i < rules.size(); ++i) {
            old.push_back(rules[i].old);
            fresh.push_back(rules[i].old == ZVI_MFC_NEW_RULE);
            // These arrays are indexed by rule number, so slot i must belong to the rule at place
            // i of the new list.
            cntr_array[i] = rules[i].word;
            fiwt_array[i] = rules[i].value;
            first_ext_result_array[i] = static_cast<ZV_U16>(0x1000 + i);
            second_ext_result_array[i] = static_cast<ZV_U16>(0x2000 + i);
        }
        // Renumbering fills label_array from old number to new place. It runs before the tables
        // are built, because the kept points still carry the old numbers.
        if (ZV_status s = ZVI_MfcRenumber(old.data(), static_cast<ZV_U32>(old.size()), label_array); s != ZV_OK)
            return s;
        ZVI_IwMfcInit(&mfc_holder, mfc_->build_area, mfc_->build_area ? nullptr : &mfc_->pool);
        mfc_holder.extended = extended;
        // ZVI_BuildMfcTables is given no layout, so the chunk codes have to be in the entry before
        // it runs.
        write_codes(entry(d), l);
        Source src{&rules, &l};
        const ZVI_mfc_rule_source source{static_cast<ZV_U32>(rules.size()), fresh.data(), parse, &src};
        ZVI_mfc_build_result result{};
        const ZV_status s = ZVI_BuildMfcTables(&mfc_holder, 0, &source, entry(d), &result);
        // Returning here skips the commit and leaves the rules' old numbers as they were, so the
        // same list can be tried again.
        if (s != ZV_OK)
            return s;
        // The merged points become the kept ones, and the rules take their new numbers in the same
        // step: the two must agree at the next build.
        ZVI_MfcCommitPoints(points_);
        for (ZV_U32 i = 0; i < rules.size(); ++i)
            rules[i].old = i;
        *table = result.action_table;
        action_tables_.push_back(result.action_table);
        return ZV_OK;
    }

    /* The firmware's walk over entry d's tables for a key. */
    ZV_U32 lookup(ZV_U32 d, const Key &key) const { return zdrv_test::mfc_rule_of(0, entry(d), key); }

    // The first rule whose used chunks all accept the key wins. With no match the result is
    // rules.size(), which is the default rule's number in the built tables. A chunk with no ranges
    // accepts nothing.
    static ZV_U32 reference(const std::vector<Rule> &rules, const Layout &l, const Key &key)
    {
        for (ZV_U32 i = 0; i < rules.size(); ++i) {
            bool all = true;
            for (ZV_U32 k = 0; k < l.used && all; ++k)
                all = std::any_of(rules[i].chunks[k].begin(), rules[i].chunks[k].end(),
                                  [&](auto r) { return key[k] >= r.first && key[k] <= r.second; });
            if (all)
                return i;
        }
        return static_cast<ZV_U32>(rules.size());
    }

    ZVI_mfc_module *mfc_ = nullptr;
    ZVI_mfc_rule_point_arrays *points_ = nullptr;
    std::vector<ZV_U32> action_tables_;
};

/* ---- random rule sets against the reference ---------------------------------- */

struct Generator {
    std::mt19937 rng;
    Layout layout;
    std::array<std::vector<ZV_U32>, 16> values; /* a few values per chunk, so rules overlap */
    int wildcard_percent;

    ZV_U32 pick(ZV_U32 k) { return values[k][rng() % values[k].size()]; }

    Rule rule(ZV_U16 id)
    {
        Rule r;
        // id 8 gives (1 << 5) | 6 = 0x26: code 6 with parameter 1. The parameter repeats after
        // seven rules, but the value 100 + id still tells them apart.
        r.word = static_cast<ZV_U16>((id % 7) << 5 | 6);
        r.value = static_cast<ZV_U16>(100 + id);
        for (ZV_U32 k = 0; k < layout.used; ++k) {
            const ZV_U32 m = layout.maximum(k);
            const int dice = static_cast<int>(rng() % 100);
            ZV_U32 a = pick(k), b = pick(k);
            if (a > b)
                std::swap(a, b);
            // The shares follow wildcard_percent: with 10, a tenth are wildcards, a fifth exact, a
            // fifth ranges and half exclusions or masked values; with 70, wildcards and exact
            // values leave 10 percent for ranges and nothing for the rest. The masked form serves
            // a at either end of the chunk: a = 0 gives 0-3 and 64-67, while a = 255 in an 8-bit
            // chunk gives 252-255 twice, so duplicate ranges occur too.
            if (dice < wildcard_percent)
                r.chunks[k] = {{0, m}};
            else if (dice < wildcard_percent + 20)
                r.chunks[k] = {{a, a}};
            else if (dice < wildcard_percent + 40)
                r.chunks[k] = {{a, b}};
            else if (a > 0 && a < m) /* neq a */
                r.chunks[k] = {{0, a - 1}, {a + 1, m}};
            else /* a masked value: aligned blocks */
                r.chunks[k] = {{a & ~3u, (a & ~3u) + 3}, {(a & ~3u) | 0x40, ((a & ~3u) | 0x40) + 3}},
                std::sort(r.chunks[k].begin(), r.chunks[k].end());
            // hi is limited first and lo to it, so lo <= hi holds and key() can count on hi - lo +
            // 1 being at least 1.
            for (auto &[lo, hi] : r.chunks[k]) /* keep inside the chunk */
                hi = std::min(hi, m), lo = std::min(lo, hi);
        }
        return r;
    }

    // Keys aim at one rule: about three chunks in four take a value from its ranges, so full
    // matches do occur, and one chunk may be pushed to a range edge. The other chunks take a
    // pooled or a random value. Without rules there is no target and the whole key is drawn that
    // way.
    Key key(const std::vector<Rule> &rules)
    {
        Key key{};
        const Rule *target = rules.empty() ? nullptr : &rules[rng() % rules.size()];
        const ZV_U32 nudge = rng() % layout.used;
        for (ZV_U32 k = 0; k < layout.used; ++k) {
            const ZV_U32 m = layout.maximum(k);
            if (target != nullptr && rng() % 4 != 0) {
                const auto &ranges = target->chunks[k];
                // Each used chunk must hold a range here, or the modulo would divide by zero;
                // rule() fills all of them.
                const auto [lo, hi] = ranges[rng() % ranges.size()];
                key[k] = lo + static_cast<ZV_U32>(rng() % (hi - lo + 1));
                if (k == nudge) { /* the edges: low - 1, low, high, high + 1 */
                    // Signed 64-bit values, since low - 1 at 0 would wrap to a large unsigned
                    // number; the clamp brings -1 back to 0 and m + 1 back to m.
                    const std::array<int64_t, 4> edges{int64_t{lo} - 1, lo, hi, int64_t{hi} + 1};
                    key[k] = static_cast<ZV_U32>(std::clamp<int64_t>(edges[rng() % 4], 0, m));
                }
            } else {
                key[k] = rng() % 2 ? pick(k) : static_cast<ZV_U32>(rng() % (m + 1));
            }
        }
        return key;
    }
};

struct OracleCase {
    ZV_U32 chunks; /* chunks the rules fill; the others are wildcards */
    ZV_U32 rules;
    int wildcard_percent;
};

TEST_F(MfcTables, EveryKeyFindsTheFirstMatchingRuleAcrossRebuilds)
{
    const std::vector<OracleCase> cases = {{2, 40, 10}, {4, 40, 30}, {8, 30, 50}, {16, 14, 70}};
    for (const OracleCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.chunks << " chunks");
        forget_points();
        // The seed is fixed by the chunk count, so a failing case repeats exactly.
        Generator gen{std::mt19937(c.chunks * 7919u), {}, {}, c.wildcard_percent};
        gen.layout.used = c.chunks <= 8 ? 8 : 16;
        for (ZV_U32 k = 0; k < 16; ++k) {
            gen.layout.codes[k] = k < c.chunks && k % 3 == 1 ? 1 : 2;
            const ZV_U32 m = gen.layout.maximum(k);
            // A small pool with both ends of the chunk makes rules share values and touch the
            // limits.
            gen.values[k] = {0, 1, 5, m - 1, m};
            for (int i = 0; i < 5; ++i)
                gen.values[k].push_back(static_cast<ZV_U32>(gen.rng() % (m + 1)));
        }
        /* chunks past the filter's are wildcards for every rule */
        auto widen = [&](Rule &r) {
            for (ZV_U32 k = c.chunks; k < gen.layout.used; ++k)
                r.chunks[k] = {{0, gen.layout.maximum(k)}};
        };
        std::vector<Rule> rules;
        ZV_U16 id = 0;
        for (ZV_U32 i = 0; i < c.rules; ++i) {
            rules.push_back(gen.rule(id++));
            widen(rules.back());
        }
        ZV_U32 d = 0;
        std::vector<ZV_U32> removed;
        // Build 0 sees new rules alone; the later ones mix kept, deleted and inserted rules, so
        // points merged earlier have to be relabelled correctly.
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << "build " << round);
            ZV_U32 table = 0;
            ASSERT_EQ(ZV_OK, build(rules, removed, gen.layout, d, &table));
            const uintptr_t actions = ZVI_MfcTableHost(0, table);
            for (int n = 0; n < 1500; ++n) {
                const Key key = gen.key(rules);
                const ZV_U32 expected = reference(rules, gen.layout, key);
                const ZV_U32 got = lookup(d, key);
                ASSERT_EQ(expected, got) << "key chunk 0 " << key[0] << " chunk 1 " << key[1];
                const ZV_U16 word = zvl_be_load16(actions + 4 * got), value = zvl_be_load16(actions + 4 * got + 2);
                // got equals rules.size() for the default rule, whose entry follows those of the
                // ordered rules.
                if (got < rules.size()) {
                    ASSERT_EQ(rules[got].word, word);
                    ASSERT_EQ(rules[got].value, value);
                } else {
                    ASSERT_EQ(2u, word);
                    ASSERT_EQ(0xFFFFu, value);
                }
            }
            /* the old tables go, the next set is built in the other entry */
            ASSERT_EQ(ZV_OK, ZVI_MfcDeleteAll(0, entry(d), nullptr));
            d ^= 1;
            /* delete a few, insert before old rules, keep the rest */
            removed.clear();
            for (int x = 0; x < 3 && rules.size() > 2; ++x) {
                const std::size_t at = gen.rng() % rules.size();
                // Deleted rules are reported by their number in the last good build, not by their
                // place in the list, since build() marks label_array by old number.
                if (rules[at].old != ZVI_MFC_NEW_RULE)
                    removed.push_back(rules[at].old);
                rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(at));
            }
            for (int x = 0; x < 4; ++x) {
                Rule r = gen.rule(id++);
                widen(r);
                rules.insert(rules.begin() + static_cast<std::ptrdiff_t>(gen.rng() % (rules.size() + 1)), r);
            }
        }
    }
}

TEST_F(MfcTables, NoOrderedRulesGivesTheDefaultRuleAlone)
{
    Layout l;
    l.codes.fill(2);
    l.codes[0] = 1;
    std::vector<Rule> none;
    ZV_U32 table = 0;
    ASSERT_EQ(ZV_OK, build(none, {}, l, 0, &table));
    const uintptr_t actions = ZVI_MfcTableHost(0, table);
    EXPECT_EQ(2u, zvl_be_load16(actions));
    EXPECT_EQ(0xFFFFu, zvl_be_load16(actions + 2));
    EXPECT_EQ(2u, zvl_be_load16(actions + 4));
    EXPECT_EQ(0u, zvl_be_load16(actions + 6));
    for (ZV_U32 k = 0; k < 8; ++k) { /* one class: low = high = the chunk's maximum */
        EXPECT_EQ(l.maximum(k), zvl_be_load16(entry(0) + 8 + 4 * k)) << k;
        EXPECT_EQ(l.maximum(k), zvl_be_load16(entry(0) + 10 + 4 * k)) << k;
    }
    EXPECT_EQ(0u, zvl_be_load16(entry(0) + 2) & 0x8000); /* the 8-chunk form */
    EXPECT_EQ(0u, lookup(0, Key{}));
    EXPECT_EQ(0u, lookup(0, Key{255, 65535, 7}));
}

TEST_F(MfcTables, ExtendedEntriesCarryTheirResultsAndTheFormFlag)
{
    for (const ZV_U32 used : {8u, 16u}) {
        SCOPED_TRACE(used);
        forget_points();
        Layout l;
        l.codes.fill(2);
        l.used = used;
        std::vector<Rule> rules(2);
        for (ZV_U32 k = 0; k < used; ++k) {
            // Chunk 0 alone tells the two rules apart: 7 takes rule 0, anything else falls to rule
            // 1, and the default is never reached.
            rules[0].chunks[k] = k == 0 ? Ranges{{7, 7}} : Ranges{{0, 65535}};
            rules[1].chunks[k] = {{0, 65535}};
        }
        rules[0].word = 6, rules[0].value = 40;
        rules[1].word = 4, rules[1].value = 41;
        ZV_U32 table = 0;
        ASSERT_EQ(ZV_OK, build(rules, {}, l, 0, &table, true));
        const uintptr_t a = ZVI_MfcTableHost(0, table);
        // An extended entry is four 16-bit words: word, value and the two extended results.
        // Sixteen words cover the two rules, the default and the filler.
        const std::vector<ZV_U16> expected = {6, 40, 0x1000, 0x2000, 4, 41, 0x1001, 0x2001,
                                              2, 0xFFFF, 0, 0, 2, 0, 0, 0};
        for (ZV_U32 i = 0; i < expected.size(); ++i)
            EXPECT_EQ(expected[i], zvl_be_load16(a + 2 * i)) << i;
        const bool sixteen = used > 8;
        // Bit 15 marks the form in different places: the extended 8-chunk form sets it in the word
        // at 0, the 16-chunk form in those at 2 and 64.
        EXPECT_EQ(sixteen ? 0x8000u : 0u, zvl_be_load16(entry(0) + 2) & 0x8000);
        EXPECT_EQ(sixteen ? 0u : 0x8000u, zvl_be_load16(entry(0)) & 0x8000);
        EXPECT_EQ(sixteen ? 0x8000u : 0u, zvl_be_load16(entry(0) + 64) & 0x8000);
        Key key{};
        key[0] = 7;
        EXPECT_EQ(0u, lookup(0, key));
        key[0] = 8;
        EXPECT_EQ(1u, lookup(0, key));
        ASSERT_EQ(ZV_OK, ZVI_MfcDeleteAll(0, entry(0), nullptr));
    }
}

TEST_F(MfcTables, ActionWritesChangeOneRulesEntryOfTheTableInService)
{
    Layout l;
    l.codes.fill(2);
    std::vector<Rule> rules(2);
    for (Rule &r : rules)
        for (ZV_U32 k = 0; k < 8; ++k)
            r.chunks[k] = {{0, 65535}};
    rules[0].word = (3 << 5) | 6, rules[0].value = 40;
    rules[1].word = 4, rules[1].value = 41;
    ZV_U32 bus = 0;
    ASSERT_EQ(ZV_OK, build(rules, {}, l, 0, &bus));
    const uintptr_t t = ZVI_MfcTableHost(0, bus);
    const ZV_U32 entries = 4; /* two rules, the default and the filler */
    auto entry_of = [&](ZV_U32 r) { return std::pair{zvl_be_load16(t + 4 * r), zvl_be_load16(t + 4 * r + 2)}; };

    /* 0xFFE0: the parameter bits 15-5 alone */
    ASSERT_EQ(ZV_OK, ZVI_MfcActionEntryWrite(t, entries, 0, 0xFFE0, 9, 0, 0, 0, ZVI_MFC_KIND_MFC));
    EXPECT_EQ((std::pair<ZV_U16, ZV_U16>{(9 << 5) | 6, 40}), entry_of(0));
    /* any other selector: code and value, the parameter kept */
    ASSERT_EQ(ZV_OK, ZVI_MfcActionEntryWrite(t, entries, 0, 30, 8, 77, 0, 0, ZVI_MFC_KIND_MFC));
    // Parameter 9 survives from the write before while code and value change: (9 << 5) | 8 =
    // 0x128.
    EXPECT_EQ((std::pair<ZV_U16, ZV_U16>{(9 << 5) | 8, 77}), entry_of(0));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(tables_code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), ZVI_MfcActionEntryWrite(t, entries, 1, 30, 7, 1, 0, 0, 2));
    /* the default and filler entries, and beyond, are not a rule's */
    for (ZV_U32 r : {2u, 3u, 100u})
        EXPECT_EQ(tables_code(ZV_ERR_IW_MFC_OUT_OF_RANGE), ZVI_MfcActionEntryWrite(t, entries, r, 30, 6, 1, 0, 0, 2)) << r;
    // Read back to show that the refused writes left rule 1 and the default as they were.
    EXPECT_EQ((std::pair<ZV_U16, ZV_U16>{4, 41}), entry_of(1));
    EXPECT_EQ((std::pair<ZV_U16, ZV_U16>{2, 0xFFFF}), entry_of(2));
}

/* One chunk's table: low, high and the class of each value. */
struct ChunkCase {
    const char *name;
    std::vector<Ranges> rules; /* chunk 0 of rules 0.. (the default last) */
    // Values outside low to high belong to class 0; table gives the class of each value from low
    // on. With wildcards alone, both bounds are the chunk's maximum.
    ZV_U32 low, high;
    std::vector<ZV_U16> table;
    ZV_U32 classes;
};

TEST_F(MfcTables, ChunkClassesNumberTheOutsideValuesZero)
{
    // [10, 20] and [15, 30] cut the values into 10-14 (rule 0), 15-20 (both) and 21-30 (rule 1),
    // which become classes 1, 2 and 3; with class 0 for the rest that makes four. Overlapping
    // ranges of one rule make no cut: the same rule matches all of 1-9, so one class covers them.
    const std::vector<ChunkCase> cases = {
        {"every rule a wildcard", {{{0, 65535}}, {{0, 65535}}}, 65535, 65535, {0}, 1},
        {"exact 5", {{{5, 5}}}, 5, 5, {1}, 2},
        {"[10, 20] and [15, 30]",
         {{{10, 20}}, {{15, 30}}},
         10,
         30,
         {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
         4},
        {"from 0: the default's class comes first", {{{0, 3}}}, 0, 3, {1, 1, 1, 1}, 2},
        {"one rule's ranges overlap", {{{1, 5}, {5, 9}, {3, 4}}}, 1, 9, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 2},
    };
    Layout l;
    l.codes.fill(2);
    for (const ChunkCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Rule> rules;
        for (const Ranges &r : c.rules) {
            Rule rule;
            rule.chunks[0] = r;
            for (ZV_U32 k = 1; k < 8; ++k)
                rule.chunks[k] = {{0, 65535}};
            rules.push_back(rule);
        }
        forget_points();
        ZV_U32 table = 0;
        ASSERT_EQ(ZV_OK, build(rules, {}, l, 0, &table));
        EXPECT_EQ(c.low, zvl_be_load16(entry(0) + 8));
        EXPECT_EQ(c.high, zvl_be_load16(entry(0) + 10));
        EXPECT_EQ(c.classes, ZVI_GetNumberOfClassesOfField(mfc_holder.lists, 0));
        // The word at 40 leads to chunk 0's table, which is indexed by value minus low.
        const uintptr_t level0 = ZVI_MfcTableHost(0, zvl_be_load32(entry(0) + 40));
        for (ZV_U32 i = 0; i < c.table.size(); ++i)
            EXPECT_EQ(c.table[i], zvl_be_load16(level0 + 2 * i)) << "value " << c.low + i;
        ASSERT_EQ(ZV_OK, ZVI_MfcDeleteAll(0, entry(0), nullptr));
    }
}

TEST_F(MfcTables, GroupShiftWordAndSizeFollowTheClassCounts)
{
    /* class counts 3, 5, 3, 2 in chunks 0-3 */
    Layout l;
    l.codes.fill(2);
    std::vector<Rule> rules(4);
    // -1 stands for a wildcard. The distinct exact values plus one class for all other values give
    // the counts: chunk 0 has 5 and 7, hence 3; chunk 1 has 1 to 4, hence 5.
    const std::array<std::array<int, 4>, 4> exact = {{{5, 1, 1, 1}, {7, 2, 2, -1}, {-1, 3, -1, -1}, {-1, 4, -1, -1}}};
    for (ZV_U32 i = 0; i < 4; ++i)
        for (ZV_U32 k = 0; k < 8; ++k) {
            const int v = k < 4 ? exact[i][k] : -1;
            rules[i].chunks[k] = v < 0 ? Ranges{{0, 65535}} : Ranges{{ZV_U32(v), ZV_U32(v)}};
        }
    ZV_U32 table = 0;
    ASSERT_EQ(ZV_OK, build(rules, {}, l, 0, &table));
    // Class numbers of chunks 1 to 3 need 3, 2 and 1 bits, so chunks 0 to 2 are shifted by 6, 3
    // and 1. Packed five bits apart that is (6 << 10) | (3 << 5) | 1 = 0x1861.
    EXPECT_EQ(0x1861u, zvl_be_load16(entry(0)));
    // The highest index is 2 * 64 + 4 * 8 + 2 * 2 + 1 = 165, so 166 entries are enough.
    EXPECT_EQ(166u, mfc_holder.group_size[0]);
    std::array<ZV_U32, 3> strides{};
    const std::array<ZV_U32, 4> counts{3, 5, 3, 2};
    EXPECT_EQ(166u, ZVI_MfcGroupTableEntries(counts.data(), strides.data()));
    // The strides are those shifts as powers of two; the last chunk has stride 1 and is not
    // listed.
    EXPECT_EQ((std::array<ZV_U32, 3>{64, 8, 2}), strides);
}

/* ---- chunk codes ------------------------------------------------------------------ */

struct CodesCase {
    const char *name;
    std::vector<ZV_U8> fields; /* after the MFC marker */
    ZV_U32 status;
    ZV_U32 used;
    std::array<ZV_U8, 16> codes;
};

TEST(MfcChunkCodes, FieldsTakeTheirChunksInKeyOrder)
{
    // Protocol takes an 8-bit chunk, the 24-bit prefix a 16-bit and an 8-bit one, the flow label
    // an 8-bit and a 16-bit one: 1, 2, 1, 1, 2, five in all. Codes past the used chunks are 2.
    // Fields 43 and 47 take eight chunks each and fill the key, so one more field is refused.
    const std::vector<CodesCase> cases = {
        {"six 16-bit fields", {54, 55, 21, 22, 23, 24}, ZV_OK, 6, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"MAC and IPv6 address", {10, 47}, ZV_OK, 11, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"protocol, 24-bit prefix, flow label",
         {30, 39, 53},
         ZV_OK,
         5,
         {1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"17 chunks", {43, 10, 47}, ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_MFC_FLOW, 0, {}},
        {"a field past chunk 15", {43, 47, 54}, ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_MFC_FLOW, 0, {}},
        {"a field with no chunks", {81}, ZV_ERR_IW_MFC_FIELD_NOT_SUPPORTED, 0, {}},
    };
    for (const CodesCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::array<ZV_U8, 15> fields{};
        fields[0] = 3;
        std::copy(c.fields.begin(), c.fields.end(), fields.begin() + 1);
        std::array<ZV_U8, 16> codes{};
        ZV_U32 used = 0;
        zdrv_test::ErrorCapture errors;
        ASSERT_EQ(tables_code(c.status), ZVI_MfcChunkCodes(fields.data(), nullptr, 0, 0, 0, codes.data(), &used));
        if (c.status == ZV_OK) {
            EXPECT_EQ(c.used, used);
            EXPECT_EQ(c.codes, codes);
        }
    }
    /* user fields of 1..4 bytes and a 56-bit programmable prefix */
    std::array<ZV_U8, 15> fields{3, 4, 46};
    // One byte gives code 1, two give 2, three give 1 then 2, four give 2 twice: six chunks. The
    // 56-bit prefix adds three 16-bit chunks and an 8-bit one, ten in all.
    const std::array<ZV_U8, 4> sizes{1, 2, 3, 4};
    std::array<ZV_U8, 16> codes{};
    ZV_U32 used = 0;
    ASSERT_EQ(ZV_OK, ZVI_MfcChunkCodes(fields.data(), sizes.data(), 4, 56, 0, codes.data(), &used));
    EXPECT_EQ(10u, used);
    EXPECT_EQ((std::array<ZV_U8, 16>{1, 2, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2}), codes);
}

/* ---- basic action entries ------------------------------------------------------ */

TEST(MfcBasicAction, EntriesFollowTheSystemTypeAndActionBits)
{
    // Where WRED applies it adds 3 << 5 = 0x60 to the action code: type 2 with bit 0x2 gives 0x60
    // | 6 = 0x66, and the value 0x21 is the low part of the aggregation identifier. Two bits at
    // once, as in 0x22, are refused. Type 2 also refuses having no bit set, while type 0 then
    // falls back to aggregation.
    struct Case {
        ZV_U32 type, disabled, bits;
        ZV_U32 status;
        ZV_U16 word, value;
    };
    /* WRED 3; aggregation 0x..0021, policer 0x..0005, indirect action 0x..0009 */
    const std::vector<Case> cases = {
        {2, 1, 0x2, ZV_OK, 2, 0},          {2, 0, 0x1, ZV_OK, 2, 0},
        {2, 0, 0x2, ZV_OK, 0x66, 0x21},    {2, 0, 0x8, ZV_OK, 0x68, 5},
        {2, 0, 0x800, ZV_OK, 0x7A, 9},     {1, 0, 0x10, ZV_OK, 0x60, 0},
        {2, 0, 0x4, ZV_OK, 0x64, 0x8805},  {2, 0, 0x0, ZV_ERR_FLOW_TYPE_INCOMPATIBLE, 0, 0},
        {2, 0, 0x22, ZV_ERR_FLOW_TYPE_INCOMPATIBLE, 0, 0},
        {0, 1, 0x2, ZV_OK, 0x62, 0},       {0, 0, 0x0, ZV_OK, 0x66, 0x21},
        {8, 0, 0x1, ZV_OK, 0x62, 0},       {0, 0, 0x10, ZV_ERR_FLOW_TYPE_INCOMPATIBLE, 0, 0},
        {0, 0, 0x40, ZV_OK, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " bits " << c.bits << " disabled " << c.disabled);
        ZVI_mfc_action_input in{c.disabled, c.bits, 3, 5, 3, 0x01, 0x34000021u, 0x90000005u, 0x78000009u};
        // A pattern that no accepted case expects, so an output left unwritten shows up.
        ZV_U16 word = 0xEEEE, value = 0xEEEE;
        zdrv_test::ErrorCapture errors;
        ASSERT_EQ(tables_code(c.status), ZVI_MfcBasicAction(c.type, &in, &word, &value));
        if (c.status == ZV_OK) {
            EXPECT_EQ(c.word, word);
            EXPECT_EQ(c.value, value);
        }
    }
    EXPECT_EQ(0x8007u, ZVI_MfcPriorityWord(7, 2, 0));
    EXPECT_EQ(0x2000u | 0x200u | 0x800u | 5u, ZVI_MfcPriorityWord(5, 1, 0x05));
    EXPECT_EQ(0x4000u | 5u, ZVI_MfcPriorityWord(5, 1, 0x08));
    EXPECT_EQ(0x400u | 0x200u | 0x800u | 1u, ZVI_MfcPriorityWord(1, 1, 0x30));
}

/* ---- numbering and failures ----------------------------------------------------- */

TEST(MfcRenumber, OldRulesKeepTheirOrderAroundNewAndDeletedOnes)
{
    std::vector<ZV_U16> labels(16, 0);
    labels[1] = ZVI_MFC_NO_LABEL; /* old rule 1 deleted */
    const ZV_U32 n = ZVI_MFC_NEW_RULE;
    // labels is indexed by old number and receives the place in the new list: old rule 2 stays at
    // place 2 because a new rule fills the gap of the deleted one.
    const std::vector<ZV_U32> list = {0, n, 2, 3, n};
    ASSERT_EQ(ZV_OK, ZVI_MfcRenumber(list.data(), 5, labels.data()));
    EXPECT_EQ(0u, labels[0]);
    EXPECT_EQ(2u, labels[2]);
    EXPECT_EQ(3u, labels[3]);

    zdrv_test::ErrorCapture errors;
    std::vector<ZV_U16> fresh(16, 0);
    // Kept rules have to appear in ascending old order; 1 before 0 is refused.
    const std::vector<ZV_U32> swapped = {1, 0};
    EXPECT_EQ(tables_code(ZV_ERR_ZDRV), ZVI_MfcRenumber(swapped.data(), 2, fresh.data()));
    std::vector<ZV_U16> missing(16, 0); /* old rule 0 neither kept nor deleted */
    const std::vector<ZV_U32> skips = {1};
    EXPECT_EQ(tables_code(ZV_ERR_ZDRV), ZVI_MfcRenumber(skips.data(), 1, missing.data()));
}

TEST_F(MfcTables, AFailedBuildLeavesTheOldTablesAndTheNextBuildSucceeds)
{
    Layout l;
    l.codes.fill(2);
    std::vector<Rule> rules(6);
    // Rule i is narrow in chunk i alone, from 10 * i + 10 to 10 * i + 15: rule 1 takes 20-25 in
    // chunk 1.
    for (ZV_U32 i = 0; i < rules.size(); ++i)
        for (ZV_U32 k = 0; k < 8; ++k)
            rules[i].chunks[k] = k == i % 8 ? Ranges{{10 * i + 10, 10 * i + 15}} : Ranges{{0, 65535}};
    ZV_U32 table = 0;
    ASSERT_EQ(ZV_OK, build(rules, {}, l, 0, &table));
    // 22 in chunk 1 fits rule 1, while 0 in chunk 0 lies outside rule 0's 10-15.
    const Key hit{0, 22, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(1u, reference(rules, l, hit));
    ASSERT_EQ(1u, lookup(0, hit));

    /* a rebuild with a new first rule fails on chip memory, then on the pool */
    std::vector<Rule> next = rules;
    // This rule takes the same key, so the number found tells the sets apart: 1 from the old
    // tables, 0 from the new ones.
    Rule first;
    for (ZV_U32 k = 0; k < 8; ++k)
        first.chunks[k] = k == 1 ? Ranges{{22, 22}} : Ranges{{0, 65535}};
    next.insert(next.begin(), first);
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_MFC_TABLE_VBUS);
    // Failing after 0, 2 and 4 successful requests breaks the build off at different depths, with
    // different amounts to give back.
    for (ZV_U32 successes : {0u, 2u, 4u}) {
        SCOPED_TRACE(successes);
        zdrv_test::ErrorCapture errors;
        ZVI_MemoryTestFailAfter(vbank, successes);
        std::vector<Rule> attempt = next;
        EXPECT_NE(ZV_OK, build(attempt, {}, l, 1, &table));
        ZVI_MemoryTestFailReset();
        EXPECT_EQ(1u, lookup(0, hit));
        for (ZV_U32 offset : {40u, 44u, 48u, 52u, 60u}) /* nothing of it stays */
            EXPECT_EQ(0u, zvl_be_load32(entry(1) + offset)) << offset;
    }
    if (mfc_->build_area == nullptr) {
        std::vector<void *> held;
        // Emptying the pool leaves the build no block to take; the blocks are held so that they
        // can be returned for the last build.
        while (void *b = ZVI_PoolAlloc(&mfc_->pool))
            held.push_back(b);
        zdrv_test::ErrorCapture errors;
        std::vector<Rule> attempt = next;
        EXPECT_EQ(tables_code(ZV_ERR_IW_MFC_INTERNAL_ALLOCATION), build(attempt, {}, l, 1, &table));
        for (void *b : held)
            (void)ZVI_PoolFree(&mfc_->pool, b);
        EXPECT_EQ(1u, lookup(0, hit));
    }
    // The failed attempts committed nothing, so the kept points and the old numbers in next still
    // match the first build.
    ASSERT_EQ(ZV_OK, build(next, {}, l, 1, &table));
    EXPECT_EQ(0u, lookup(1, hit));
    EXPECT_EQ(ZV_OK, ZVI_MfcDeleteAll(0, entry(0), nullptr));
}

TEST_F(MfcTables, RulePointsBeyondTheCapacityAreRefused)
{
    // points_ takes over the smaller arrays, so TearDown frees these in place of the first ones.
    ZVI_IwMfcRulePointArraysFree(points_);
    points_ = ZVI_IwMfcRulePointArraysAllocate(1); /* 6 points per array */
    ASSERT_NE(nullptr, points_);
    ASSERT_EQ(6u, points_->capacity);
    mfc_holder.points = points_;
    g_mfc_holder = &mfc_holder;
    ZVI_parser_info info{};
    zdrv_test::ErrorCapture errors;
    // Six inserts fill the array exactly; the seventh is refused.
    for (ZV_U32 i = 0; i < 6; ++i)
        ASSERT_EQ(ZV_OK, ZVI_InsertRangeRulePoint(i, i, &info));
    EXPECT_EQ(tables_code(ZV_ERR_IW_MFC_INSUFFICIENT_RULE_POINTS), ZVI_InsertRangeRulePoint(7, 7, &info));
    // These six points would otherwise count against the build below.
    ZVI_MfcDropNewPoints(points_);

    /* the merge refuses when kept and new points together reach it */
    Layout l;
    l.codes.fill(2);
    std::vector<Rule> rules(2); /* 2 + 3 + the default's 1 = 6 points a chunk */
    for (ZV_U32 k = 0; k < 8; ++k) {
        rules[0].chunks[k] = {{1, 2}, {4, 5}};
        rules[1].chunks[k] = {{1, 2}, {4, 5}, {7, 8}};
    }
    ZV_U32 table = 0;
    // The inserts accept a sixth point, but the merge needs the total to stay below the capacity,
    // so this error comes from the merge.
    EXPECT_EQ(tables_code(ZV_ERR_IW_MFC_INSUFFICIENT_RULE_POINTS), build(rules, {}, l, 0, &table));
}

} // namespace
