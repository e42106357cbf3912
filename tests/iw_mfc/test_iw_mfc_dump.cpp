// The MFC diagnostics read back through the dump lines: a small built
// rule set's tables as the firmware walks them, single tables, bit sets,
// rule points and timers, and the class exchange that must keep every set
// findable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <string>
#include <array>
#include <vector>

#include "core/zvi_display.h"
#include "core/zvi_registry_slots.h"
#include "iw/classifier/zvi_iw_mfc.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zvl_access.h"

namespace {

// ZV_OK is returned as it is, any other code in the wrapped form in which the calls under test
// report it.
ZV_status dump_code(ZV_U32 c) { return c == ZV_OK ? ZV_status{ZV_OK} : ZV_STATUS_OF(c); }

/* What `print` sends to the dump lines. */
std::string captured(const std::function<void()> &print, std::size_t size = 16384)
{
    // Filled with zeros, so the text is terminated wherever the output ends. The size must exceed
    // the longest expected output.
    std::vector<char> buffer(size, '\0');
    const ZV_display_destination d = {0, nullptr, buffer.data(), static_cast<ZV_U32>(buffer.size())};
    ZVI_DumpInitialize(&d);
    print();
    // The buffer is gone once this function returns. The dump must be pointed away from it first,
    // or the next line printed would go into freed memory.
    const ZV_display_destination nowhere = {0, nullptr, nullptr, 0};
    ZVI_DumpInitialize(&nowhere);
    return buffer.data();
}

// Always eight digits, as in the dump: 0x2A becomes 0x0000002a.
std::string hex8(ZV_U32 v)
{
    char t[16];
    std::snprintf(t, sizeof t, "0x%08x", static_cast<unsigned>(v));
    return t;
}

class MfcDump : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        mfc_ = zvi::find<zvi::slot::Mfc>(0);
        ASSERT_NE(nullptr, mfc_);
        // Room for 16 chunks, enough for both table forms. mfc_holder is global, so it has to be
        // given this test's arrays before a build.
        points_ = ZVI_IwMfcRulePointArraysAllocate(16);
        ASSERT_NE(nullptr, points_);
        mfc_holder.points = points_;
        mfc_holder.labels = label_array;
    }
    // The tables and the action table are released while the system is still up, the base class
    // goes last. An action table of 0 means that the test built none. The points pointer is
    // cleared so that no later test finds the freed arrays.
    void TearDown() override
    {
        (void)ZVI_MfcDeleteAll(0, mfc_->mfcpt_host, nullptr);
        if (action_table_ != 0)
            (void)ZVI_MfcDeleteRuleActionPtr(action_table_, 0);
        ZVI_IwMfcRulePointArraysFree(points_);
        mfc_holder.points = nullptr;
        SystemTest::TearDown();
    }

    /* Rules 0 and 1: [10, 20] and [15, 30] on chunk 0, wildcards on chunks
       1-7 (all 16-bit); rule 2 the default. */
    static ZV_status parse(void *, ZV_U32 rule, ZVI_parser_info *info, ZV_U32 default_flag)
    {
        // The chunk number in info decides where a point is entered, so it is set before each
        // insert. A failed insert ends the loop and its status goes back to the build.
        for (ZV_U32 k = 0; k < 8; ++k) {
            info->chunk = static_cast<ZV_U16>(k);
            ZV_U32 low = 0, high = 0xFFFF;
            // Only chunk 0 of the two real rules is narrowed. The default rule keeps the full
            // range there, so it matches whatever the others do not.
            if (k == 0 && !default_flag)
                low = rule == 0 ? 10 : 15, high = rule == 0 ? 20 : 30;
            if (ZV_status s = ZVI_InsertRangeRulePoint(low, high, info); s != ZV_OK)
                return s;
        }
        return ZV_OK;
    }

    void build_two_ranges()
    {
        // The label array is global and may hold an earlier build's numbers. Both rules are marked
        // as new, so renumbering starts from nothing.
        std::fill(std::begin(label_array), std::end(label_array), ZV_U16{0});
        const std::vector<ZV_U8> fresh{1, 1};
        const ZV_U32 old[2] = {ZVI_MFC_NEW_RULE, ZVI_MFC_NEW_RULE};
        ASSERT_EQ(ZV_OK, ZVI_MfcRenumber(old, 2, label_array));
        // If the module has a build area it is used, otherwise the sets come from its pool.
        ZVI_IwMfcInit(&mfc_holder, mfc_->build_area, mfc_->build_area ? nullptr : &mfc_->pool);
        // Two bits for each chunk: 0xAAAA is binary 10 eight times, so code 2 for chunks 0 to 7.
        // The word at offset 70 does the same for chunks 8 to 15, and leaving it 0 gives the
        // 8-chunk form. Both are written before the build, which is handed the same entry.
        zvl_be_store16(mfc_->mfcpt_host + 6, 0xAAAA);
        zvl_be_store16(mfc_->mfcpt_host + 70, 0);
        const ZVI_mfc_rule_source source{2, fresh.data(), parse, nullptr};
        ZVI_mfc_build_result result{};
        ASSERT_EQ(ZV_OK, ZVI_BuildMfcTables(&mfc_holder, 0, &source, mfc_->mfcpt_host, &result));
        // Kept for TearDown(), which has to release it.
        action_table_ = result.action_table;
    }

    // Reads a big-endian word of the entry. The test takes the table addresses from here, since
    // they depend on where the build placed the tables.
    ZV_U32 word(ZV_U32 offset) const { return zvl_be_load32(mfc_->mfcpt_host + offset); }

    ZVI_mfc_module *mfc_ = nullptr;
    ZVI_mfc_rule_point_arrays *points_ = nullptr;
    ZV_U32 action_table_ = 0;
};

TEST_F(MfcDump, TheTablesOfABuiltEntryReadAsTheFirmwareWalksThem)
{
    build_two_ranges();
    // Chunk 0 needs a table from 10 to 30, which is 21 entries, with entry i standing for value 10
    // + i. Entries 0 to 4 are class 1, 5 to 10 class 2 and 11 to 20 class 3. Class 0 does not
    // occur among them: it is the set {2}, which is left for values outside the range.
    std::string expected = "MFCPT entry: 8-chunk form, basic action entries\n"
                           "  shift words: 0x0000 0x0000 0x0000 0x0000\n"
                           "  row shifts: 0 0 0\n"
                           "  chunk codes: 0xaaaa 0x0000\n"
                           "  chunk  0: code 2, low 10, high 30\n";
    for (int k = 1; k < 8; ++k)
        expected += "  chunk  " + std::to_string(k) + ": code 2, low 65535, high 65535\n";
    /* chunk 0: {0, 2} over 10..14, {0, 1, 2} over 15..20, {1, 2} over 21..30 */
    expected += "  level-0 block 0 at " + hex8(word(40)) + "\n" +
                "  chunk 0 (21 entries)\n"
                "       0:     1     1     1     1     1     2     2     2\n"
                "       8:     2     2     2     3     3     3     3     3\n"
                "      16:     3     3     3     3     3\n";
    for (int k = 1; k < 4; ++k)
        expected += "  chunk " + std::to_string(k) + " (1 entry)\n       0:     0\n";
    // The size of a group table is the product of its chunks' class counts: 4 * 1 * 1 * 1 = 4
    // here, and 1 for the group of wildcards below. The rule table then has 4 * 1 entries.
    expected += "  group table 0 at " + hex8(word(48)) + " (4 entries)\n" +
                "       0:     0     1     2     3\n"
                "  level-0 block 1 at " + hex8(word(44)) + "\n";
    for (int k = 4; k < 8; ++k)
        expected += "  chunk " + std::to_string(k) + " (1 entry)\n       0:     0\n";
    expected += "  group table 1 at " + hex8(word(52)) + " (1 entry)\n" +
                "       0:     0\n"
                /* first rule of {2}, {0, 2}, {0, 1, 2}, {1, 2} */
                "  rule table at " + hex8(word(60)) + " (4 entries)\n" +
                "       0:     2     0     0     1\n";
    ZV_status s = ZV_OK;
    EXPECT_EQ(expected, captured([&] { s = ZVI_DumpMfcTables(0, mfc_->mfcpt_host); }));
    EXPECT_EQ(ZV_OK, s);

    /* an entry without tables prints its words and says so */
    const uintptr_t spare = mfc_->mfcpt_host + ZVI_MFCPT_ENTRY;
    const std::string empty = captured([&] { (void)ZVI_DumpMfcTables(0, spare); });
    EXPECT_NE(std::string::npos, empty.find("  level-0 block 0: none\n  group table 0: none\n"));
    EXPECT_NE(std::string::npos, empty.find("  rule table: none\n"));

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(dump_code(ZV_ERR_NULL_PTR), ZVI_DumpMfcTables(0, 0));
}

/* Random values and ranges on all 16 chunks. */
ZV_status parse_random(void *context, ZV_U32 rule, ZVI_parser_info *info, ZV_U32 default_flag)
{
    const auto *ranges = static_cast<const std::vector<std::array<std::pair<ZV_U32, ZV_U32>, 16>> *>(context);
    for (ZV_U32 k = 0; k < 16; ++k) {
        info->chunk = static_cast<ZV_U16>(k);
        // The default rule comes after the listed ones and has no row in the vector. The
        // conditional indexes the vector only for the others.
        const auto [low, high] = default_flag ? std::pair<ZV_U32, ZV_U32>{0, 0xFFFF} : (*ranges)[rule][k];
        if (ZV_status s = ZVI_InsertRangeRulePoint(low, high, info); s != ZV_OK)
            return s;
    }
    return ZV_OK;
}

TEST_F(MfcDump, EveryTableOfTheSixteenChunkFormIsReadToItsBuiltSize)
{
    std::mt19937 rng(7);
    std::vector<std::array<std::pair<ZV_U32, ZV_U32>, 16>> rules(12);
    for (auto &r : rules)
        for (auto &chunk : r) {
            // Values stay within 0 to 41 and ranges are at most three wide, so twelve rules
            // overlap often. About a third of the chunks become wildcards instead.
            const ZV_U32 a = rng() % 40, b = a + rng() % 3;
            chunk = rng() % 3 == 0 ? std::pair<ZV_U32, ZV_U32>{0, 0xFFFF} : std::pair<ZV_U32, ZV_U32>{a, b};
        }
    std::fill(std::begin(label_array), std::end(label_array), ZV_U16{0});
    const std::vector<ZV_U8> fresh(rules.size(), 1);
    const std::vector<ZV_U32> old(rules.size(), ZVI_MFC_NEW_RULE);
    ASSERT_EQ(ZV_OK, ZVI_MfcRenumber(old.data(), static_cast<ZV_U32>(old.size()), label_array));
    ZVI_IwMfcInit(&mfc_holder, mfc_->build_area, mfc_->build_area ? nullptr : &mfc_->pool);
    // Code 2 for all 16 chunks. The nonzero second word is what selects the 16-chunk form.
    zvl_be_store16(mfc_->mfcpt_host + 6, 0xAAAA);
    zvl_be_store16(mfc_->mfcpt_host + 70, 0xAAAA);
    const ZVI_mfc_rule_source source{static_cast<ZV_U32>(rules.size()), fresh.data(), parse_random, &rules};
    ZVI_mfc_build_result result{};
    ASSERT_EQ(ZV_OK, ZVI_BuildMfcTables(&mfc_holder, 0, &source, mfc_->mfcpt_host, &result));
    action_table_ = result.action_table;

    // The combination tables make this output far longer than the default buffer, hence 8 MiB.
    const std::string text = captured([&] { (void)ZVI_DumpMfcTables(0, mfc_->mfcpt_host); }, 8u << 20);
    EXPECT_EQ(0u, text.find("MFCPT entry: 16-chunk form, basic action entries\n"));
    /* the entry count each table's title line gives */
    auto entries = [&](const std::string &title) -> ZV_U32 {
        // The blanks before the title and the " at " after it pin the search to the title line.
        // From "  rule table at 0x... (4 entries)" the number after the bracket is read, and stoul
        // stops at the blank. A missing table counts as 0.
        const std::size_t at = text.find("  " + title + " at ");
        if (at == std::string::npos)
            return 0;
        return static_cast<ZV_U32>(std::stoul(text.substr(text.find('(', at) + 1)));
    };
    // The builder's own sizes are the reference, so the dump has to derive the same figures from
    // the chip's entry.
    for (ZV_U32 g = 0; g < 4; ++g)
        EXPECT_EQ(mfc_holder.group_size[g], entries("group table " + std::to_string(g))) << g;
    EXPECT_EQ(mfc_holder.combination_size[0], entries("combination table 0"));
    EXPECT_EQ(mfc_holder.combination_size[1], entries("combination table 1"));
    EXPECT_EQ(mfc_holder.rule_size, entries("rule table"));
    // Guards against a trivial pass: a rule table of one entry would mean that the random rules
    // were never told apart.
    EXPECT_GT(mfc_holder.rule_size, 1u);
}

TEST_F(MfcDump, ATableWrapsEightEntriesToALine)
{
    const uintptr_t t = mfc_->mfcpt_host + ZVI_MFCPT_ENTRY; /* chip memory to write a table into */
    for (ZV_U32 i = 0; i < 10; ++i)
        zvl_be_store16(t + 2 * i, static_cast<ZV_U16>(i * 1000));
    EXPECT_EQ("group (10 entries)\n"
              "       0:     0  1000  2000  3000  4000  5000  6000  7000\n"
              "       8:  8000  9000\n",
              captured([&] { ZVI_DumpTable("group", t, 10); }));
    EXPECT_EQ("none (0 entries)\n", captured([&] { ZVI_DumpTable("none", t, 0); }));
    // Ten values of 2 bytes are 20 bytes. This is the space of the next table entry and is put
    // back to zero.
    std::memset(reinterpret_cast<void *>(t), 0, 20);
}

class MfcDumpSets : public testing::Test {
protected:
    void SetUp() override
    {
        area_ = std::malloc(ZVI_MFC_AREA);
        ASSERT_NE(nullptr, area_);
        // No system is brought up here. Sets and classes are built in plain host memory, so no
        // pool is passed.
        ZVI_IwMfcInit(&mfc_holder, area_, nullptr);
        mfc_holder.rules = 100;
    }
    // Sets and classes live in the area and go with it, none is freed singly.
    void TearDown() override { std::free(area_); }

    // Returns a value, so it can only use EXPECT: a gtest ASSERT needs a function returning void.
    ZVI_BitSet *dense(const std::vector<ZV_U32> &bits)
    {
        ZVI_BitSet *s = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_BsNew(&mfc_holder, &s, 100, 0));
        for (ZV_U32 b : bits)
            ZVI_BsSetBit(s, b, 1);
        return s;
    }

    void *area_ = nullptr;
};

TEST_F(MfcDumpSets, ABitSetPrintsItsFormAndMembers)
{
    ZVI_BitSet sparse{};
    // The sign of the state tells the form. Here -2 means two members stored as plain numbers in
    // bits[], while the dense set below has state 4 for its four set bits.
    sparse.capacity = 100;
    sparse.state = -2;
    sparse.bits[0] = 3;
    sparse.bits[1] = 70;
    ZVI_BitSet empty{};
    struct Case {
        const ZVI_BitSet *set;
        const char *text;
    };
    // The dense case takes the lowest and highest bit of a 100-bit set, and 31 and 32 on either
    // side of a word boundary.
    const std::vector<Case> cases = {
        {nullptr, "s: none\n"},
        {&empty, "s: empty, state 0, 0 bits {}\n"},
        {&sparse, "s: sparse, state -2, 2 bits {3, 70}\n"},
        {dense({0, 31, 32, 99}), "s: dense, state 4, 4 bits {0, 31, 32, 99}\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, captured([&] { ZVI_DumpBitMap("s", c.set); }));
}

TEST_F(MfcDumpSets, ExchangedClassesKeepTheirSetsFindable)
{
    constexpr ZV_U32 kList = 3;
    mfc_holder.hash_table = kList;
    mfc_holder.classes[kList] = 0; /* numbered from 0, as a build step starts a list */
    const std::vector<std::vector<ZV_U32>> sets = {{1}, {1, 2}, {2, 3, 4}};
    std::vector<ZVI_EquivClass *> made;
    for (const auto &bits : sets) {
        ZVI_EquivClass *c = nullptr;
        // None of the sets is known yet, so each call adds a class at the end of the list, with
        // numbers 0, 1 and 2.
        ASSERT_EQ(ZV_OK, ZVI_FindClass(&mfc_holder, dense(bits), kList, &c));
        made.push_back(c);
    }
    ASSERT_EQ(ZV_OK, ZVI_SwpEQClasses(&mfc_holder, kList, 0, 2));

    /* numbers still run 0, 1, 2 along the list, 0 and 2 with each other's set */
    std::vector<ZVI_EquivClass *> order;
    for (ZVI_EquivClass *c = mfc_holder.lists[kList]; c != nullptr; c = c->next)
        order.push_back(c);
    ASSERT_EQ(3u, order.size());
    for (ZV_U32 i = 0; i < 3; ++i)
        EXPECT_EQ(i, order[i]->number);
    // The class objects themselves have changed places and taken each other's number, so pointers
    // kept from before now lead to a class with a different number.
    EXPECT_EQ(made[2], order[0]);
    EXPECT_EQ(made[0], order[2]);
    // The tail is kept in the head class. This exchange replaces both ends of the list, so the new
    // head must have been given the new tail.
    EXPECT_EQ(order[2], mfc_holder.lists[kList]->tail);
    EXPECT_EQ(1u, ZVI_BsTestBit(order[0]->set, 4));

    /* the sets are found again under their new numbers, nothing is added */
    ZVI_EquivClass *c = nullptr;
    // A newly made set with the same members is passed, so the match is by content. If the
    // exchange had left the lookup out of step, a fourth class would be added and the count below
    // would show it.
    ASSERT_EQ(ZV_OK, ZVI_FindClass(&mfc_holder, dense({1}), kList, &c));
    EXPECT_EQ(2u, c->number);
    ASSERT_EQ(ZV_OK, ZVI_FindClass(&mfc_holder, dense({2, 3, 4}), kList, &c));
    EXPECT_EQ(0u, c->number);
    EXPECT_EQ(3u, mfc_holder.classes[kList]);

    zdrv_test::ErrorCapture errors;
    // Classes are numbered 0 to 2, so 3 is the first number out of range.
    EXPECT_EQ(dump_code(ZV_ERR_IW_MFC_OUT_OF_RANGE), ZVI_SwpEQClasses(&mfc_holder, kList, 1, 3));
    EXPECT_EQ(dump_code(ZV_ERR_NULL_PTR), ZVI_SwpEQClasses(&mfc_holder, ZVI_MFC_CLASS_LISTS, 0, 1));
}

TEST(MfcDumpLines, RulePointsAndTimers)
{
    // Values are printed in hexadecimal without a prefix, so 0x10 appears as 10.
    const ZVI_mfc_rule_point points[] = {{2, 0x1F}, {0x10, 0xFFFF}};
    EXPECT_EQ("-------------starts------------ (2)\n2 1f\n10 ffff\n",
              captured([&] { ZVI_PrintRulePoint("starts", points, 2); }));

    // The timers are global, so earlier builds may have left times in them. They are cleared again
    // below for the tests that follow.
    ZVI_MfcZeroTimes();
    zvi_mfc_times[0].total = 1234567;
    zvi_mfc_times[0].count = 1;
    zvi_mfc_times[4].total = 999;
    zvi_mfc_times[4].count = 12;
    const std::string text = captured(ZVI_MfcPrintTimes);
    ZVI_MfcZeroTimes();
    /* depth d: 3d + 1 blanks, the name in 24 columns, 12 - 3d blanks, the
       total in 9 columns (thousands apart), the count in 7 */
    const std::string spaces(40, ' ');
    // The parent mfc_system is at depth 0 and memset at depth 1: 3 + 1 = 4 blanks, 24 - 6 = 18 to
    // fill the name column, then 12 - 3 = 9. Only one separator is printed, before the last three
    // digits, so 1234567 reads 1234,567. memset was never set and still gets its line.
    EXPECT_EQ(0u, text.find(spaces.substr(0, 1) + "mfc_system" + spaces.substr(0, 14 + 12) + " 1234,567" +
                            "      1\n" + spaces.substr(0, 4) + "memset" + spaces.substr(0, 18 + 9) + "        0" +
                            "      0\n"));
    // Timer 4 is at depth 2: 7 blanks before the name, 24 - 11 = 13 after it, then 12 - 6 = 6. A
    // total below 1000 has no separator.
    EXPECT_NE(std::string::npos, text.find(spaces.substr(0, 7) + "parse_rules" + spaces.substr(0, 13 + 6) +
                                           "      999" + "     12\n"));
    EXPECT_EQ(24, std::count(text.begin(), text.end(), '\n'));
}

} // namespace
